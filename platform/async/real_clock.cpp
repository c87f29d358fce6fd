#include "async/real_clock.h"

#include <QDateTime>
#include <QTimer>

namespace async {

RealClock::RealClock() = default;

RealClock::~RealClock() {
    // The timers are children of m_context and go with it; pending callbacks never run.
}

qint64 RealClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

Clock::TimerId RealClock::singleShot(Millis delay, std::function<void()> callback) {
    const TimerId id = m_nextId++;
    auto *timer = new QTimer(&m_context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &m_context, [this, id, timer, callback = std::move(callback)] {
        m_timers.remove(id);
        timer->deleteLater();
        callback();
    });
    m_timers.insert(id, timer);
    timer->start(std::max<qint64>(0, delay.count()));
    return id;
}

void RealClock::cancel(TimerId id) {
    if (QTimer *timer = m_timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

} // namespace async
