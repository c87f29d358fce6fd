#include "ui/dialog_center.h"

#include <QCoroSignal>

DialogCenter::DialogCenter(QObject *parent) : QObject(parent) {}

QCoro::Task<bool> DialogCenter::confirm(QString title, QString message, QString confirmLabel) {
    if (m_open)
        answer(false);
    const quint64 question = ++m_question;
    m_open = true;
    m_title = std::move(title);
    m_message = std::move(message);
    m_confirmLabel = std::move(confirmLabel);
    Q_EMIT changed();
    for (;;) {
        auto waiting = qCoro(this, &DialogCenter::answered);
        const auto [which, confirmed] = co_await waiting;
        if (which == question)
            co_return confirmed;
    }
}

void DialogCenter::answer(bool confirmed) {
    if (!m_open)
        return;
    m_open = false;
    Q_EMIT changed();
    Q_EMIT answered(m_question, confirmed);
}
