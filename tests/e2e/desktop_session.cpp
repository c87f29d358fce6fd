/*
 * Brings up a private desktop step by step (X server, session bus, accessibility launcher) and
 * then drives it with short tool runs. Each step adds to m_environment what the next process
 * needs; a child gets the environment as it stands at its launch, so the order of inserts and
 * starts matters. Long-lived processes go through _startDaemon into m_daemons, which the
 * destructor empties from the back, while runTool waits for a tool and returns its output. start()
 * has to succeed before clicks, keys, clipboard or screenshots are used.
 */
#include "desktop_session.h"

#include "wait_until.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Counts for one wait, not for the whole start: start() has three such waits in a row, so it can
// take a minute or so before it reports failure.
constexpr int startLimitMs = 20'000;
const QStringList requiredTools{QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xclip"),
                                QStringLiteral("dbus-daemon")};
const QString busLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

// The first line a daemon prints (its display number, its bus address), or nothing in time.
QString firstLine(QProcess &process) {
    // Collected over several looks, because a line may arrive in pieces. A process that has ended,
    // or could not be started, stops the wait at once instead of using up the limit; text without
    // a line end then counts as nothing.
    QByteArray output;
    const bool printed = waitUntil(
        [&] {
            output += process.readAllStandardOutput();
            return output.contains('\n') || process.state() == QProcess::NotRunning;
        },
        startLimitMs);
    if (!printed || !output.contains('\n'))
        return {};
    return QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();
}

} // namespace

QStringList DesktopSession::missingTools() {
    QStringList missing;
    for (const QString &tool : requiredTools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    if (!QFile::exists(busLauncher))
        missing << busLauncher;
    return missing;
}

DesktopSession::DesktopSession(QString shotsFolder) : m_shots(std::move(shotsFolder)) {}

DesktopSession::~DesktopSession() {
    m_x.reset();
    // The clipboard owner and the buses go before the display they are clients of.
    while (!m_daemons.empty()) {
        // Ended as a group before the QProcess is deleted, because the QProcess destructor would
        // kill the one process and not what it started.
        _endDaemon(m_daemons.back().get());
        m_daemons.pop_back();
    }
}

QString DesktopSession::downloadsFolder() const {
    return QDir(m_home.path()).filePath(QStringLiteral("Downloads/Tarvik"));
}

QString DesktopSession::runtimeFolder() const {
    return QDir(m_home.path()).filePath(QStringLiteral("runtime"));
}

QProcess *DesktopSession::_startDaemon(const QString &program, const QStringList &arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    // A group of its own: whatever it starts in turn (the accessibility bus and registry) ends with it.
    process->setChildProcessModifier([] { ::setsid(); });
    process->start(program, arguments);
    // The pointer stays good while m_daemons grows, as the vector moves the unique_ptr and not the
    // process behind it; it ends when that entry is removed. A failed start shows later, as a
    // process that is not running.
    QProcess *started = process.get();
    m_daemons.push_back(std::move(process));
    return started;
}

void DesktopSession::_endDaemon(QProcess *process) {
    if (process->state() == QProcess::NotRunning)
        return;
    // setsid() made the child's pid its group id too, so the negative number reaches the whole
    // group: pid 1234 becomes kill(-1234). The early return above matters here: processId() is 0
    // for a process that is not running, and kill(0) would signal the test's own group.
    const pid_t group = static_cast<pid_t>(process->processId());
    ::kill(-group, SIGTERM);
    if (!process->waitForFinished(3'000)) {
        ::kill(-group, SIGKILL);
        process->waitForFinished(3'000);
    }
}

bool DesktopSession::start(QString &error) {
    if (!m_home.isValid()) {
        error = QStringLiteral("no temporary folder for the home");
        return false;
    }
    const QDir home(m_home.path());
    for (const char *folder : {"config", "data", "cache", "runtime"})
        home.mkpath(QLatin1String(folder));
    QFile::setPermissions(runtimeFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(m_shots);

    // A clean environment: nothing of the caller's desktop, buses or Qt settings leaks in.
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    for (const char *kept : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (outer.contains(QLatin1String(kept)))
            m_environment.insert(QLatin1String(kept), outer.value(QLatin1String(kept)));
    m_environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    m_environment.insert(QStringLiteral("HOME"), m_home.path());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());

    // The server picks a free display and prints its number.
    QProcess *server = _startDaemon(QStringLiteral("Xvfb"),
                                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // -displayfd 1 makes the server write its number to standard output once it takes connections,
    // so this wait also covers its startup.
    const QString number = firstLine(*server);
    if (number.isEmpty()) {
        error = QStringLiteral("Xvfb printed no display: ") + QString::fromLocal8Bit(server->readAllStandardError());
        return false;
    }
    // A printed 7 becomes ":7". It has to be in the environment before the later daemons start, as
    // they inherit it from there.
    m_display = u':' + number;
    m_environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_x = std::make_unique<XDisplay>(m_display);
    if (!m_x->isOpen()) {
        error = QStringLiteral("cannot connect to display ") + m_display;
        return false;
    }

    QProcess *bus =
        _startDaemon(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--address=unix:path=") + QDir(runtimeFolder()).filePath("bus"),
                      QStringLiteral("--print-address=1")});
    // --nofork keeps the bus the direct child that _endDaemon can signal, and --print-address=1
    // sends the address to the output read here.
    const QString sessionBus = firstLine(*bus);
    if (sessionBus.isEmpty()) {
        error = QStringLiteral("the session bus printed no address: ") +
                QString::fromLocal8Bit(bus->readAllStandardError());
        return false;
    }
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);

    // The accessibility bus, as a desktop session has it; the programs find it through the session bus.
    _startDaemon(busLauncher, {QStringLiteral("--launch-immediately")});
    // Qt keeps connections by name for the whole process, so the display number sets this one
    // apart from another session's: display ":7" gives "e2e-session:7".
    const QString connectionName = QStringLiteral("e2e-session") + m_display;
    QDBusConnection session = QDBusConnection::connectToBus(sessionBus, connectionName);
    const bool answered = waitUntil(
        [&] {
            // The call may fail until the launcher has taken its name on the bus; an invalid reply
            // counts as not yet, and the next look comes 100 ms later.
            const QDBusReply<QString> address = session.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
            if (address.isValid())
                m_accessibilityBus = address.value();
            return !m_accessibilityBus.isEmpty();
        },
        startLimitMs, 100);
    QDBusConnection::disconnectFromBus(connectionName);
    if (!answered) {
        error = QStringLiteral("the accessibility bus did not start");
        return false;
    }

    // The programs draw on this display, with Qt's accessibility bridge on as a screen reader turns it on.
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return true;
}

QString DesktopSession::screenshot(const QString &name) const {
    const QImage screen = m_x ? m_x->grabScreen() : QImage();
    const QString path = QDir(m_shots).filePath(name + QStringLiteral(".png"));
    if (screen.isNull() || !screen.save(path))
        return {};
    return path;
}

std::optional<QByteArray> DesktopSession::runTool(const QString &program, const QStringList &arguments,
                                                  int limitMs) const {
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.start(program, arguments);
    // False also when the program could not be started, in which case there is nothing to kill.
    // After a timeout the second wait lets the killed tool finish before its QProcess goes.
    if (!tool.waitForFinished(limitMs)) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

bool DesktopSession::click(QPoint point) const {
    // Point (640, 400) runs "mousemove --sync 640 400 click 1"; --sync holds the click back until
    // the pointer has moved.
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                    QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

bool DesktopSession::key(const QString &keys) const {
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys})
        .has_value();
}

bool DesktopSession::setClipboard(const QString &text) {
    if (m_clipboardOwner) {
        _endDaemon(m_clipboardOwner);
        std::erase_if(m_daemons, [this](const auto &daemon) { return daemon.get() == m_clipboardOwner; });
        m_clipboardOwner = nullptr;
    }
    // In the foreground, so that it is ours to end; it serves the text until then.
    m_clipboardOwner = _startDaemon(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                              QStringLiteral("clipboard"), QStringLiteral("-in")});
    m_clipboardOwner->write(text.toUtf8());
    // The end of input tells xclip that the text is complete; until then it goes on reading and
    // does not offer it.
    m_clipboardOwner->closeWriteChannel();
    // Reads the text back through a second xclip, so that a paste right after this finds the new
    // text. A failed or differing read is tried again until the limit.
    return waitUntil(
        [&] {
            const auto held =
                runTool(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 2'000);
            return held && QString::fromUtf8(*held) == text;
        },
        startLimitMs, 100);
}
