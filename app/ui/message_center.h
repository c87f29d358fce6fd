#pragma once

#include "async/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The one snack bar message of the window. A new message replaces the one on screen at once;
// each stays for `shownForMs` of the app's clock, so tests see it go in virtual time.
class MessageCenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app's root holds the one message center.")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    static constexpr qint64 shownForMs = 4000;

    explicit MessageCenter(QObject *parent = nullptr);
    ~MessageCenter() override;

    // Held weakly: the screens may be torn down after the services that own the clock.
    void setClock(std::weak_ptr<async::Clock> clock);

    QString text() const { return m_text; }
    bool shown() const { return m_shown; }

public Q_SLOTS:
    void show(const QString &text);
    void dismiss();

Q_SIGNALS:
    void changed();

private:
    void _cancelTimer();

    std::weak_ptr<async::Clock> m_clock;
    async::Clock::TimerId m_timer = 0;
    QString m_text;
    bool m_shown = false;
};
