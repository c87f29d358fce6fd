#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// The part of the desktop that shows files to the user. PlatformBridge checks every path before
// it gets here; tests put a recording shell in its place so that nothing is launched.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Opens a media file (resolved, plain) with its default program.
    virtual QCoro::Task<bool> openFile(QString path) const = 0;
    // Shows a plain file (resolved) selected in a file manager window.
    virtual QCoro::Task<bool> showInFolder(QString path) const = 0;
    // Opens a web link (checked: http or https with a host) in the default browser.
    virtual QCoro::Task<bool> openLink(QUrl link) const = 0;
};

// The two known folders that free space is asked about. Each answers the empty text when the
// system gives none.
struct PlatformFolders {
    std::function<QString()> downloads;
    std::function<QString()> appData;

    static PlatformFolders system();
};

// The application's one gate to operating-system services. Every operation answers a plain value
// and absorbs operating-system failures (logged) as false or none.
class PlatformBridge {
public:
    PlatformBridge();
    PlatformBridge(std::shared_ptr<const DesktopShell> shell, PlatformFolders folders);

    // The bytes free to this user on the drive of the Downloads folder (`shared`) or of the
    // application-support folder; none when that cannot be told. Asked on a worker thread (the
    // folder lookups too): a drive that hangs, a network mount say, never holds the caller up,
    // so a time limit around the answer holds.
    QCoro::Task<std::optional<qint64>> freeBytes(bool shared) const;

    // Opens a saved media file with its default program; anything that is not a plain media file
    // (after following links) answers false and starts nothing.
    QCoro::Task<bool> openFile(QString path) const;
    // Shows a saved file selected in its folder; false when it is not a plain file.
    QCoro::Task<bool> showInFolder(QString path) const;

    // Opens a web page in the default browser. Only http and https links with a host are
    // passed on; anything else (mail, local files, other programs' schemes) answers false.
    QCoro::Task<bool> openLink(QUrl link) const;

    // Ends the app through the action set below (the entry point sets one that stops the
    // services in order); without one, the event loop ends.
    void exitApp() const;
    void setExitAction(std::function<void()> action) { _exitAction = std::move(action); }

    // Hiding the app from the system's recent-items lists is not offered here: does nothing.
    bool setRecentsHidden(bool hidden) const;

    // Windows: major.minor.build, or empty when it cannot be read. Elsewhere: the kernel release.
    QString osVersion() const;

private:
    // What `freeBytes` answers, asked on the calling thread (it blocks on the disk).
    static std::optional<qint64> _freeBytesNow(const PlatformFolders &folders, bool shared);

    std::shared_ptr<const DesktopShell> _shell;
    PlatformFolders _folders;
    std::function<void()> _exitAction;
};

// An http or https link with a host: the only links the app hands to a browser.
bool isWebLink(const QUrl &link);

// "major.minor.build" out of a text that contains "10.0 (Build 19045)"; empty without a match.
QString windowsVersion(const QString &text);

// The shell that the running system offers (Explorer on Windows, the desktop's file manager and
// default programs elsewhere).
std::shared_ptr<const DesktopShell> systemDesktopShell();
