#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The window's confirmation dialog. A backend awaits confirm(); the QML dialog shows the
// request and answers through answer(), so tests can answer in virtual time. One question at a
// time: a new one answers the open one false first.
class DialogCenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app's root holds the one dialog center.")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
public:
    explicit DialogCenter(QObject *parent = nullptr);

    // True when the user chose the confirm button; false for "Cancel", Escape, a click outside
    // the dialog, or a newer question taking its place.
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel);

    bool isOpen() const { return m_open; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString confirmLabel() const { return m_confirmLabel; }

public Q_SLOTS:
    void answer(bool confirmed);

Q_SIGNALS:
    void changed();
    void answered(quint64 question, bool confirmed);

private:
    quint64 m_question = 0;
    QHash<quint64, bool> m_answers; // by question, until the asker takes its answer
    bool m_open = false;
    QString m_title;
    QString m_message;
    QString m_confirmLabel;
};
