#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

namespace async {

// Carries calls from other threads to the thread this object lives on, run there in the order
// they were posted. The calls wait in a queue of its own under a standard mutex and one signal
// without arguments wakes the receiving thread, so what a call captured is published by that
// mutex: a hand-over a thread checker sees, unlike the locks inside Qt's own event queue.
// Calls still waiting when the object goes are dropped unrun, as queued calls to a destroyed
// object are; the threads that post must have stopped before it is destroyed.
class Handover : public QObject {
    Q_OBJECT
public:
    explicit Handover(QObject *parent = nullptr);

    void post(std::function<void()> call); // from any thread

Q_SIGNALS:
    void arrived(QPrivateSignal);

private:
    void runArrived();

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_calls;
};

} // namespace async
