#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// One run of a program on the test's desktop, its output (standard output and error) read line by
// line as it comes.
class ProgramRun {
public:
    ProgramRun(QString binary, QProcessEnvironment environment, QStringList arguments = {});
    // Ends a program still running (SIGKILL: a test's end is no moment to wait for a clean exit).
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    bool start(int limitMs);
    qint64 pid() const { return m_pid; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Every line that matches `pattern` among those read so far (they are read while the test's
    // event loop runs).
    QList<QRegularExpressionMatch> linesMatching(const QRegularExpression &pattern) const;
    // The last `count` lines, for failure messages.
    QString lastLines(int count = 25) const;

    // SIGKILL, as a crash or a power cut ends it, and waits until it is gone.
    void kill();
    // Waits for its end: true when it ended by itself within the limit.
    bool waitForExit(int limitMs);
    int exitCode() const { return m_process.exitCode(); }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }

private:
    void _read();

    QProcess m_process;
    QString m_binary;
    QStringList m_arguments;
    qint64 m_pid = 0;
    QByteArray m_partial;
    QStringList m_lines;
};
