#pragma once

#include "async/clock.h"

#include <QObject>
#include <QHash>

class QTimer;

namespace async {

// The production clock: system time and Qt's precise timers on the calling (GUI) thread.
class RealClock final : public Clock {
public:
    RealClock();
    ~RealClock() override;

    qint64 nowMs() const override;
    TimerId singleShot(Millis delay, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    QObject m_context;
    QHash<TimerId, QTimer *> m_timers;
    TimerId m_nextId = 1;
};

} // namespace async
