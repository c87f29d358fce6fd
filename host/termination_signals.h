#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (the session ending, `kill`, Ctrl+C in a terminal) into a signal on the
// event loop, so that the program quits in order instead of dying with its socket and its
// transfers left as they were. The handler only writes the signal's number to a pipe whose other
// end the event loop watches. Once one has come, the system's own handling is back: another ends
// the process at once. At most one object at a time (the handler finds its pipe in one place).
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override; // restores the handling there was before

    // False when the pipe or a handler could not be set up (logged): the signals end the process.
    bool installed() const { return m_installed; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void _read();
    void _restore();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
    bool m_installed = false;
    bool m_handling = false;
};
