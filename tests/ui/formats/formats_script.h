#pragma once

#include "ui/support/fake_app_services.h"

#include <QObject>
#include <QString>

namespace testing_support {

// What the Formats page's Quick tests script on the fake web service (`FormatsScript`, import
// Tarvik.FormatsTesting): the next lookup's answer or failure, after `delayMs` of virtual time.
class FormatsScript : public QObject {
    Q_OBJECT
    Q_PROPERTY(FakeAppServices *fake READ fake WRITE setFake)
public:
    using QObject::QObject;

    FakeAppServices *fake() const { return m_fake; }
    // Also holds every server job the engine starts in preparation: these tests end where the
    // Downloads tab starts.
    void setFake(FakeAppServices *fake);

    // A video titled `title` with `count` video formats, best first after normalising: rows
    // alternate 1080p, 720p and 480p at falling sizes, each with its own reference.
    Q_INVOKABLE void answerVideo(const QString &title, int count, int delayMs = 0);
    Q_INVOKABLE void failLookup(int statusCode, const QString &message, bool retryable, int delayMs = 0);
    // How many server jobs were asked for through the engine so far: the jobs it holds.
    Q_INVOKABLE int jobCount() const;
    Q_INVOKABLE QString firstJobQuality() const;

private:
    FakeAppServices *m_fake = nullptr;
};

} // namespace testing_support
