#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <chrono>
#include <sys/types.h>
#include <sys/wait.h>

namespace transfer_test {

// A program a transfer test starts and watches: this test program again, or a tool from PATH.
//
// It is started with posix_spawn, not QProcess. Qt starts a program from a child that shares the
// parent's memory until its exec and calls libc from there; under ThreadSanitizer those calls go
// through the checker and change the parent's own records of its threads and file descriptors,
// which then fails the parent with reports of races that never happened. glibc's posix_spawn
// makes only internal calls before the exec, which no checker sees.
//
// The output goes to a file, so a child never waits on a pipe nobody reads.
class ChildProgram {
public:
    using Environment = QList<QPair<QString, QString>>;

    // `program` without a slash is looked up in PATH. `environment` is set on top of this
    // process's own.
    ChildProgram(const QString &program, const QStringList &arguments, const Environment &environment = {});
    ~ChildProgram(); // kills and reaps a child still running

    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

    bool started() const { return m_pid > 0; }
    bool isRunning();
    // True once the child has ended, at the latest after `limit`.
    bool waitForFinished(std::chrono::milliseconds limit);
    void kill(); // SIGKILL: nothing of the child runs any more

    bool exitedNormally() const { return m_ended && WIFEXITED(m_status); }
    int exitCode() const { return exitedNormally() ? WEXITSTATUS(m_status) : -1; }
    QByteArray output() const; // what it wrote to stdout and stderr so far

private:
    bool reap(bool block);

    QTemporaryFile m_output;
    pid_t m_pid = -1;
    int m_pidFd = -1;
    bool m_ended = false;
    int m_status = 0;
};

} // namespace transfer_test
