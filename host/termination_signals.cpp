#include "termination_signals.h"

#include "core/debug_log.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The write end of the pipe of the one TerminationSignals object; -1 while there is none.
volatile std::sig_atomic_t writeEnd = -1;

void onTermination(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // Non-blocking: a full pipe already holds a signal the loop will read.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
    if (writeEnd != -1) {
        logFailure(QStringLiteral("handling termination signals"), QStringLiteral("another object handles them"));
        return;
    }
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logFailure(QStringLiteral("making the termination signal pipe"), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::_read);
    writeEnd = m_pipe[1];

    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_handling = true; // from here on, whatever was set is undone on failure
    if (::sigaction(SIGTERM, &action, &m_previousTerm) != 0 || ::sigaction(SIGINT, &action, &m_previousInt) != 0) {
        logFailure(QStringLiteral("handling termination signals"), QString::fromLocal8Bit(std::strerror(errno)));
        _restore();
        return;
    }
    m_installed = true;
}

TerminationSignals::~TerminationSignals() {
    _restore();
    for (const int end : m_pipe) {
        if (end != -1)
            ::close(end);
    }
}

void TerminationSignals::_read() {
    unsigned char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(m_pipe[0], numbers, sizeof numbers)) > 0) {
        // The first asks for the orderly quit; from then on a signal ends the process as usual.
        _restore();
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(numbers[i]);
    }
}

void TerminationSignals::_restore() {
    if (m_handling) {
        ::sigaction(SIGTERM, &m_previousTerm, nullptr);
        ::sigaction(SIGINT, &m_previousInt, nullptr);
        m_handling = false;
    }
    if (writeEnd == m_pipe[1] && m_pipe[1] != -1)
        writeEnd = -1;
}
