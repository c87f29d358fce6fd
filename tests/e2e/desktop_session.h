#pragma once

#include "x_display.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

// A desktop of the test's own: an X server on a free display, a private session bus with its
// accessibility bus, and a private home (Downloads, XDG folders, runtime folder) for the programs
// started on it. Input goes in as real X events (xdotool), the clipboard is held by xclip, and
// screenshots are grabs of the whole screen. Everything it starts ends with it.
class DesktopSession {
public:
    // The programs a session needs that are not on this machine, empty when all are there.
    static QStringList missingTools();

    // `shotsFolder` receives the screenshots (created when missing).
    explicit DesktopSession(QString shotsFolder);
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Starts the X server, the session bus and the accessibility bus; false with `error` set when
    // one of them does not come up within its limit.
    bool start(QString &error);

    // What a program started on this desktop runs with: the display, the private buses and
    // folders, the X platform and its accessibility bridge on.
    QProcessEnvironment environment() const { return m_environment; }
    QString display() const { return m_display; }
    QString accessibilityBusAddress() const { return m_accessibilityBus; }
    QString homePath() const { return m_home.path(); }
    QString downloadsFolder() const; // <home>/Downloads/Tarvik
    QString runtimeFolder() const;

    // Saves the whole screen as <shots>/<name>.png and answers its path (empty when the grab failed).
    QString screenshot(const QString &name) const;

    // Real input: the pointer moves to `point` (screen coordinates), then a left click.
    bool click(QPoint point) const;
    // A key or chord in xdotool's names ("ctrl+v", "Escape").
    bool key(const QString &keys) const;
    // Makes `text` the clipboard's content, held by a clipboard owner that lives with the session.
    bool setClipboard(const QString &text);

    // Runs a tool of the desktop (xdotool, xclip) on this display; its output, or nothing when it
    // failed or ran past its limit.
    std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments, int limitMs = 10'000) const;

    // The test's own connection to the display (screen grabs, focus, windows).
    XDisplay &x() const { return *m_x; }

private:
    QProcess *_startDaemon(const QString &program, const QStringList &arguments);
    void _endDaemon(QProcess *process);

    QString m_shots;
    QTemporaryDir m_home;
    QString m_display;
    QString m_accessibilityBus;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_daemons; // in start order; ended in reverse
    QProcess *m_clipboardOwner = nullptr;
    std::unique_ptr<XDisplay> m_x;
};
