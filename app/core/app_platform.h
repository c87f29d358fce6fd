#pragma once

// The free-desktop side of PlatformBridge (Linux and other XDG desktops).

#include "core/platform_bridge.h"

#include <QStringList>

#include <functional>
#include <optional>

// Starts a program without waiting for it; answers whether it started.
using StartDetached = std::function<bool(const QString &program, const QStringList &arguments)>;

bool startDetachedProcess(const QString &program, const QStringList &arguments);

// Default programs through xdg-open (started, never waited for); "show in folder" through the
// file manager's D-Bus interface, falling back to opening the folder when no file manager answers.
class XdgDesktopShell final : public DesktopShell {
public:
    explicit XdgDesktopShell(StartDetached start = startDetachedProcess);

    QCoro::Task<bool> openFile(QString path) const override;
    QCoro::Task<bool> showInFolder(QString path) const override;
    QCoro::Task<bool> openLink(QUrl link) const override;

private:
    bool _openWithDefaultProgram(const QString &path) const;

    StartDetached _start;
};

// The bytes free to this user on the file system of `folder`, asking its nearest existing
// ancestor when the folder does not exist yet; none (logged) when the system cannot tell. Blocks
// for as long as the file system does (a network mount may hang): call it on a worker.
std::optional<qint64> statvfsFreeBytes(const QString &folder);
