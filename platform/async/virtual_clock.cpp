/*
 * Simulates time with a map of callbacks sorted by due time and id, next to a second map from id
 * to due time that lets cancel() rebuild the sorted key. The two maps must change together. run(),
 * advance() and runUntil() all go through fireNext(), which waits for real work to settle, moves
 * now to the earliest due time, calls that timer and delivers posted events before the next one.
 */
#include "async/virtual_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <stdexcept>

namespace async {

VirtualClock::VirtualClock(qint64 startMs) : m_nowMs(startMs) {}

Clock::TimerId VirtualClock::singleShot(Millis delay, std::function<void()> callback) {
    const TimerId id = m_nextId++;
    if (isShutDown())
        return id;
    const qint64 due = saturatingAdd(m_nowMs, delay);
    m_queue.emplace(Key{due, id}, std::move(callback));
    m_dueById.emplace(id, due);
    return id;
}

void VirtualClock::cancel(TimerId id) {
    const auto it = m_dueById.find(id);
    if (it == m_dueById.end())
        return;
    m_queue.erase(Key{it->second, id});
    m_dueById.erase(it);
}

void VirtualClock::_dropAllTimers() {
    m_queue.clear();
    m_dueById.clear();
}

qint64 VirtualClock::nextDueMs() const {
    return m_queue.empty() ? -1 : m_queue.begin()->first.first;
}

void VirtualClock::drainPostedEvents() {
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents();
}

void VirtualClock::waitUntilSettled() {
    if (!m_settled)
        return;
    QElapsedTimer real;
    real.start();
    while (!m_settled()) {
        if (real.elapsed() > 10'000)
            throw std::runtime_error("VirtualClock: real work did not settle within 10 s");
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool VirtualClock::fireNext(qint64 limitMs) {
    waitUntilSettled();
    if (m_queue.empty() || m_queue.begin()->first.first > limitMs)
        return false;
    // Taken out of both maps before the call, so the callback can arm new timers or cancel any id,
    // its own included, without disturbing the entry being run.
    auto node = m_queue.extract(m_queue.begin());
    m_dueById.erase(node.key().second);
    m_nowMs = std::max(m_nowMs, node.key().first);
    node.mapped()();
    drainPostedEvents();
    return true;
}

int VirtualClock::run(int maxSteps) {
    drainPostedEvents();
    int fired = 0;
    while (fireNext(std::numeric_limits<qint64>::max())) {
        if (++fired >= maxSteps)
            throw std::runtime_error("VirtualClock::run: too many steps, a timer keeps rearming itself");
    }
    return fired;
}

int VirtualClock::advance(Millis span) {
    drainPostedEvents();
    const qint64 target = saturatingAdd(m_nowMs, span);
    int fired = 0;
    while (fireNext(target))
        ++fired;
    // The last timer fired may be due before the target: from 1000, advancing by 500 with one
    // timer at 1200 fires it and still ends at 1500.
    m_nowMs = target;
    return fired;
}

bool VirtualClock::runUntil(const std::function<bool()> &done, Millis realLimit) {
    QElapsedTimer real;
    real.start();
    drainPostedEvents();
    while (!done()) {
        if (fireNext(std::numeric_limits<qint64>::max()))
            continue;
        // Counted from the start of runUntil(), so real time spent firing timers uses up the limit
        // too, though it is checked only once no timer is left to fire.
        if (real.elapsed() >= realLimit.count())
            return false;
        // Nothing parked: let work finishing on other threads post back for a moment.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace async
