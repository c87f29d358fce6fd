#include "async/real_clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace async {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

SteadyTime saturatingDue(SteadyTime now, Millis delay) {
    const auto room = std::chrono::duration_cast<Millis>(SteadyTime::max() - now);
    if (delay >= room)
        return SteadyTime::max();
    return now + delay;
}

// Whole milliseconds until `due`, rounded up so that a timer never ends before it.
int msUntil(SteadyTime due) {
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= left.zero())
        return 0;
    return static_cast<int>(std::min(std::chrono::ceil<Millis>(left), RealClock::longestTimer).count());
}

} // namespace

RealClock::RealClock(Millis maxTimerSpan)
    : m_maxTimerSpan(std::clamp(maxTimerSpan, Millis(1), longestTimer)) {}

RealClock::~RealClock() {
    // The timers are children of m_context and go with it; pending callbacks never run.
}

qint64 RealClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

Clock::TimerId RealClock::singleShot(Millis delay, std::function<void()> callback) {
    const TimerId id = m_nextId++;
    if (isShutDown())
        return id;
    delay = std::max(delay, Millis(0));
    Pending pending;
    pending.timer = new QTimer(&m_context);
    pending.timer->setSingleShot(true);
    pending.timer->setTimerType(Qt::PreciseTimer);
    // The number of full links is fixed now, so a chain always has the same length; the last
    // link then waits for whatever is left until the due time.
    pending.linksLeft = (delay.count() - 1) / m_maxTimerSpan.count();
    pending.due = saturatingDue(std::chrono::steady_clock::now(), delay);
    pending.callback = std::move(callback);
    QObject::connect(pending.timer, &QTimer::timeout, &m_context, [this, id] { _linkEnded(id); });
    m_timers.insert(id, std::move(pending));
    _startLink(id);
    return id;
}

void RealClock::_startLink(TimerId id) {
    Pending &pending = m_timers[id];
    const int span = pending.linksLeft > 0 ? static_cast<int>(m_maxTimerSpan.count()) : msUntil(pending.due);
    ++m_timersStarted;
    pending.timer->start(span);
}

void RealClock::_linkEnded(TimerId id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    if (it->linksLeft > 0) {
        --it->linksLeft;
        _startLink(id);
        return;
    }
    Pending pending = m_timers.take(id);
    pending.timer->deleteLater();
    pending.callback();
}

void RealClock::cancel(TimerId id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->timer->stop();
    it->timer->deleteLater();
    m_timers.erase(it);
}

void RealClock::_dropAllTimers() {
    for (const Pending &pending : std::as_const(m_timers)) {
        pending.timer->stop();
        pending.timer->deleteLater();
    }
    m_timers.clear();
}

} // namespace async
