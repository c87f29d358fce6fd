#include "downloads_fixture.h"

#include "downloads/engine/download_engine.h"
#include "ui/support/quick_test_setup.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

namespace {

// What the Downloads tests make and read on the fake services besides what FakeServices offers.
class DownloadsProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE QString addWaitingJob(testing_support::FakeAppServices *fake, const QString &title, int page) {
        return testing_support::addWaitingJob(*fake, title, page);
    }
    // A file in the fake's Downloads folder, or in the app's own folder.
    Q_INVOKABLE QString writeFile(testing_support::FakeAppServices *fake, const QString &name, bool insideTheApp) {
        const QString folder =
            insideTheApp ? fake->services()->privateFiles().folder().value_or(QString()) : fake->downloadsFolder();
        return testing_support::writeFile(folder, name);
    }
    // What the transport answers from now on: files open; pausing works or is refused.
    Q_INVOKABLE void openFilesSucceed(testing_support::FakeAppServices *fake) {
        fake->transport().openFileAnswers.byDefault(true);
    }
    Q_INVOKABLE void pausesSucceed(testing_support::FakeAppServices *fake, bool succeed) {
        fake->transport().pauseAnswers.byDefault(succeed);
    }
    // The job's transfer breaks: it waits to reconnect, still downloading.
    Q_INVOKABLE void breakTransfer(testing_support::FakeAppServices *fake, const QString &id) {
        fake->transport().emitStatus(TransportStatusEvent(id, TransportStatus::failed));
        fake->advance(0);
    }
    // The service takes the next download asked for at once; its file is ready.
    Q_INVOKABLE void acceptNextStart(testing_support::FakeAppServices *fake, const QString &serverId) {
        fake->api().startDownloadAnswers.answer(StartedDownload{
            serverId, JobPhase::ready, QStringLiteral("https://files.tarvik.example/d/file-of-%1-0123456789").arg(serverId)});
    }
    Q_INVOKABLE QStringList openedFiles(testing_support::FakeAppServices *fake) const {
        QStringList paths;
        for (const auto &call : fake->transport().callsTo(QStringLiteral("openFile")))
            paths << call.path;
        return paths;
    }
    Q_INVOKABLE QStringList shownFiles(testing_support::FakeAppServices *fake) const { return fake->shell().shown; }
    // The job's state as the engine holds it; "gone" once it left the list.
    Q_INVOKABLE QString stateOf(testing_support::FakeAppServices *fake, const QString &id) const {
        const Job job = fake->services()->engine()->byId(id);
        return job ? jobStateName(job->state) : QStringLiteral("gone");
    }
};

class DownloadsQuickTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine) {
        m_shared.qmlEngineAvailable(engine);
        qmlRegisterType<DownloadsProbe>("Tarvik.DownloadsTesting", 1, 0, "DownloadsProbe");
    }

private:
    testing_support::QuickTestSetup m_shared;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(ui_downloads, DownloadsQuickTestSetup)

#include "quick_main.moc"
