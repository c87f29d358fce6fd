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
    // Answers are kept until their asker takes them: the signal wakes askers later (queued),
    // so an answer may come while its asker is between two waits.
    while (!m_answers.contains(question)) {
        auto waiting = qCoro(this, &DialogCenter::answered);
        co_await waiting;
    }
    co_return m_answers.take(question);
}

void DialogCenter::answer(bool confirmed) {
    if (!m_open)
        return;
    m_open = false;
    m_answers.insert(m_question, confirmed);
    Q_EMIT changed();
    Q_EMIT answered(m_question, confirmed);
}
