// The screens on the real services over HTTPS against the fake Tarvik service: a link typed into
// Home's field is looked up on the Formats page and its download becomes a job that the app
// fetches, checks and saves into Downloads/Tarvik.

#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "fake_service.h"
#include "support/task_runner.h"
#include "ui/downloader_app.h"
#include "ui/formats_backend.h"
#include "ui/home_backend.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace fake_service;
using testing_support::runTask;

namespace {

const std::string pageUrl = "https://video.example/watch?v=screens";

TEST(ScreensEndToEnd, ALinkTypedOnHomeBecomesASavedFile) {
    Scenario scenario;
    scenario.lookups[pageUrl] = {jsonAnswer(allShapesLookup("Harbour at dawn", pageUrl))};
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file.size = 3 * 1024 * 1024;
    scenario.defaultJob = plan;
    FakeTarvikService service(scenario);
    service.start();

    QTemporaryDir dir;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
    environment.appDataFolder = dir.filePath(QStringLiteral("data"));
    environment.downloadsFolder = dir.filePath(QStringLiteral("Downloads"));
    environment.networkSeams.connectTo = service.connectTo();
    environment.networkSeams.extraCaFile = service.caFile();
    const std::unique_ptr<AppServices> services = runTask(AppServices::create(environment));
    runTask(services->start());

    DownloaderApp app;
    app.setServices(services.get());
    app.setPagesReady(true);
    QSignalSpy formatsAsked(&app, &DownloaderApp::formatsRequested);
    QSignalSpy pagesClosed(&app, &DownloaderApp::pagesCloseRequested);

    // Home: the link is taken out of the sentence it was pasted with.
    HomeBackend home;
    home.setApp(&app);
    home.setText(QStringLiteral("look at this: %1 (so calm).").arg(QString::fromStdString(pageUrl)));
    ASSERT_TRUE(home.submit());
    ASSERT_EQ(formatsAsked.size(), 1);
    const QString link = formatsAsked.at(0).at(0).toString();
    EXPECT_EQ(link, QString::fromStdString(pageUrl));

    // Formats: the service's answer, the first row chosen, then the download.
    auto formats = std::make_unique<FormatsBackend>();
    formats->setApp(&app);
    formats->setLink(link);
    formats->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !formats->loading(); }, 20'000));
    ASSERT_FALSE(formats->hasError()) << formats->errorText().toStdString();
    EXPECT_EQ(formats->title(), QStringLiteral("Harbour at dawn"));
    ASSERT_TRUE(formats->canDownload());
    formats->download();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pagesClosed.size() == 1; }, 20'000));
    EXPECT_EQ(services->tabIndex(), 1) << "the user lands on Downloads";

    ASSERT_EQ(services->engine()->jobs().size(), 1u);
    const Job job = services->engine()->jobs().front();
    EXPECT_EQ(job->pageUrl, link);
    EXPECT_EQ(job->title, QStringLiteral("Harbour at dawn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return isFinished(job->state); }, 60'000))
        << "still " << jobStateName(job->state).toStdString();
    EXPECT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
    ASSERT_TRUE(job->filePath);
    EXPECT_TRUE(job->filePath->startsWith(QDir(environment.downloadsFolder.value()).filePath(QStringLiteral("Tarvik"))));
    EXPECT_EQ(QFileInfo(*job->filePath).size(), plan.file.size);
    runTask(services->shutdown());
}

} // namespace
