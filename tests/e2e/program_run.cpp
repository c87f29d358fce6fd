/*
 * Runs one program and cuts its merged output into lines. Bytes go through _read() into m_partial
 * and, once a line end has come, into m_lines. The signal drives this while an event loop runs,
 * and kill() and waitForExit() call it once more for what came last.
 */
#include "program_run.h"

ProgramRun::ProgramRun(QString binary, QProcessEnvironment environment, QStringList arguments)
    : m_binary(std::move(binary)), m_arguments(std::move(arguments)) {
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
}

ProgramRun::~ProgramRun() {
    if (isRunning())
        kill();
}

bool ProgramRun::start(int limitMs) {
    m_process.start(m_binary, m_arguments);
    if (!m_process.waitForStarted(limitMs))
        return false;
    m_pid = m_process.processId();
    return true;
}

void ProgramRun::_read() {
    m_partial += m_process.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        // Cut as bytes and decoded afterwards, so a UTF-8 character split between two reads stays
        // whole: "ab\ncd" adds "ab" and leaves "cd" waiting.
        m_lines << QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

QList<QRegularExpressionMatch> ProgramRun::linesMatching(const QRegularExpression &pattern) const {
    QList<QRegularExpressionMatch> found;
    for (const QString &line : m_lines) {
        QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            found << match;
    }
    return found;
}

QString ProgramRun::lastLines(int count) const {
    // With 10 lines and a count of 25 the start would be -15, so it is held at 0.
    const QStringList last = m_lines.mid(std::max<qsizetype>(0, m_lines.size() - count));
    QString text = QStringLiteral("last lines of %1 (pid %2):\n").arg(m_binary).arg(m_pid);
    for (const QString &line : last)
        text += QStringLiteral("  | ") + line + u'\n';
    if (!m_partial.isEmpty())
        text += QStringLiteral("  | ") + QString::fromUtf8(m_partial) + u'\n';
    return text;
}

void ProgramRun::kill() {
    m_process.kill();
    m_process.waitForFinished(10'000);
    _read();
}

bool ProgramRun::waitForExit(int limitMs) {
    const bool ended = m_process.waitForFinished(limitMs);
    _read();
    return ended;
}
