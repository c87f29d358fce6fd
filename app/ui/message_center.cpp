/*
 * Holds one message and hides it when a one-shot timer on the clock runs out; without a clock it
 * stays until dismiss() or the next show().
 */
#include "ui/message_center.h"

MessageCenter::MessageCenter(QObject *parent) : QObject(parent) {}

MessageCenter::~MessageCenter() {
    _cancelTimer();
}

void MessageCenter::setClock(std::weak_ptr<async::Clock> clock) {
    // The timer id belongs to the old clock, so it is canceled before the clock is replaced.
    _cancelTimer();
    m_clock = std::move(clock);
}

void MessageCenter::show(const QString &text) {
    _cancelTimer();
    m_text = text;
    m_shown = true;
    if (const auto clock = m_clock.lock())
        m_timer = clock->singleShot(async::Millis(shownForMs), [this] {
            // This timer has fired; clearing its id keeps dismiss() from canceling it.
            m_timer = 0;
            dismiss();
        });
    Q_EMIT changed();
}

void MessageCenter::dismiss() {
    _cancelTimer();
    if (!m_shown)
        return;
    m_shown = false;
    Q_EMIT changed();
}

void MessageCenter::_cancelTimer() {
    const auto clock = m_clock.lock();
    if (clock && m_timer)
        clock->cancel(m_timer);
    m_timer = 0;
}
