#include "ui/message_center.h"

MessageCenter::MessageCenter(QObject *parent) : QObject(parent) {}

MessageCenter::~MessageCenter() {
    _cancelTimer();
}

void MessageCenter::setClock(async::Clock *clock) {
    _cancelTimer();
    m_clock = clock;
}

void MessageCenter::show(const QString &text) {
    _cancelTimer();
    m_text = text;
    m_shown = true;
    if (m_clock)
        m_timer = m_clock->singleShot(async::Millis(shownForMs), [this] {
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
    if (m_clock && m_timer)
        m_clock->cancel(m_timer);
    m_timer = 0;
}
