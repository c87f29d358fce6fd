#include "transfer/child_program.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace transfer_test {
namespace {

std::vector<std::string> environmentWith(const ChildProgram::Environment &changes) {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto &change) {
            return text.rfind(change.first.toStdString() + '=', 0) == 0;
        });
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto &[name, value] : changes)
        entries.push_back(name.toStdString() + '=' + value.toStdString());
    return entries;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (auto &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProgram::ChildProgram(const QString &program, const QStringList &arguments, const Environment &environment) {
    if (!m_output.open())
        return;
    const QByteArray outputPath = QFile::encodeName(m_output.fileName());
    std::vector<std::string> argumentTexts{QFile::encodeName(program).toStdString()};
    for (const QString &argument : arguments)
        argumentTexts.push_back(argument.toStdString());
    std::vector<std::string> environmentTexts = environmentWith(environment);
    std::vector<char *> argv = pointersTo(argumentTexts);
    std::vector<char *> envp = pointersTo(environmentTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.constData(), O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int failed = program.contains(u'/')
                           ? posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                           : posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        m_pid = -1;
        return;
    }
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
}

ChildProgram::~ChildProgram() {
    if (isRunning()) {
        kill();
        reap(/*block=*/true);
    }
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

bool ChildProgram::isRunning() {
    return started() && !reap(/*block=*/false);
}

bool ChildProgram::waitForFinished(std::chrono::milliseconds limit) {
    if (!started())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reap(/*block=*/false)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The pid file descriptor wakes us when the child ends; without one, look again soon.
        pollfd ended{m_pidFd, POLLIN, 0};
        ::poll(m_pidFd >= 0 ? &ended : nullptr, m_pidFd >= 0 ? 1 : 0,
               static_cast<int>(m_pidFd >= 0 ? left.count() : std::min<long long>(left.count(), 10)));
    }
    return true;
}

void ChildProgram::kill() {
    if (started() && !m_ended)
        ::kill(m_pid, SIGKILL);
}

QByteArray ChildProgram::output() const {
    QFile file(m_output.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ChildProgram::reap(bool block) {
    if (m_ended)
        return true;
    pid_t answer;
    do {
        answer = ::waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
    } while (answer < 0 && errno == EINTR);
    if (answer < 0)
        m_status = -1; // not ours to wait for any more: ended, with nothing to tell
    m_ended = answer == m_pid || answer < 0;
    return m_ended;
}

} // namespace transfer_test
