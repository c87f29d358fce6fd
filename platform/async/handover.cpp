#include "async/handover.h"

#include <QPointer>

namespace async {

Handover::Handover(QObject *parent) : QObject(parent) {
    connect(this, &Handover::arrived, this, &Handover::runArrived, Qt::QueuedConnection);
}

void Handover::post(std::function<void()> call) {
    std::lock_guard lock(m_mutex);
    const bool idle = m_calls.empty();
    m_calls.push_back(std::move(call));
    // One wake-up per batch. Emitted under the lock, so that the event Qt makes for it is
    // published together with the call it announces.
    if (idle)
        Q_EMIT arrived(QPrivateSignal());
}

void Handover::runArrived() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        calls.swap(m_calls);
    }
    const QPointer<Handover> alive(this);
    for (auto &call : calls) {
        call();
        if (!alive)
            return; // a call ended the receiver: the rest go unrun
    }
}

} // namespace async
