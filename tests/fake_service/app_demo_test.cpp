// The real app (engine, transfer service, history) on the demo service: a documented link's
// broken connections, and the app and the service both restarted in the middle of a transfer, as
// with tarvik-demo, where the new service (new port, new certificate, the same address key)
// serves the old file address and the app finishes the file by range under the same entity tag.

#include "demo_media.h"
#include "fake_service.h"
#include "named_scenarios.h"

#include "api/tarvik_api.h"
#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "formats/format_logic.h"

#include "api/qstring_printer.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace fake_service;
using testing_support::runTask;

namespace {

const QString anyLink = QStringLiteral("https://clips.example/v/restarted");

// The demo, its files ready at the first poll and dripping at `pace`; none: as fast as loopback
// goes.
Scenario demoAt(std::optional<Pace> pace) {
    Scenario scenario = demoScenario();
    for (DownloadRule &rule : scenario.downloads) {
        rule.job->steps = {JobStep::ready()};
        rule.job->file.pace = pace;
    }
    return scenario;
}

class AppDemoTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (app)
            runTask(app->shutdown());
    }

    void startService(std::optional<Pace> pace) {
        ServiceOptions options;
        options.addressKey = demoAddressKey;
        service = std::make_unique<FakeTarvikService>(demoAt(pace), options);
        service->start();
    }

    void startApp() {
        AppEnvironment environment;
        environment.preferencesFile = dir.filePath("prefs.ini");
        environment.appDataFolder = dir.filePath("data");
        environment.downloadsFolder = dir.filePath("Downloads");
        environment.networkSeams.connectTo = service->connectTo();
        environment.networkSeams.extraCaFile = service->caFile();
        app = runTask(AppServices::create(environment));
        runTask(app->start());
    }

    Job enqueue720p(const QString &link = anyLink) {
        auto &api = app->api();
        const RouteResult route = runTask(api.route(link));
        const auto rows = normalizeFormats(runTask(api.extract(link, route)).formats);
        const auto hd = std::find_if(rows.begin(), rows.end(), [](const FormatChoice &row) { return row.title() == "720p"; });
        EXPECT_NE(hd, rows.end());
        return runTask(app->engine()->enqueue(*hd, [] {}, link, std::nullopt, QStringLiteral("Demo")));
    }

    void expectSaved720p(const Job &job) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return isFinished(job->state); }, 60'000)) << jobStateName(job->state).toStdString();
        ASSERT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
        QFile saved(*job->filePath);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().toStdString() == demoMediaFile(demo720pFile).value_or(""));
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeTarvikService> service;
    std::unique_ptr<AppServices> app;
};

TEST_F(AppDemoTest, UnsteadyConnectionIsFinishedByRangeAfterBreakingTwice) {
    startService(std::nullopt);
    startApp();
    expectSaved720p(enqueue720p(QString::fromLatin1(demo_links::unsteadyConnection)));
    const std::vector<LoggedRequest> answers = service->requests("/d/");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].fault, "cut");
    EXPECT_EQ(answers[1].fault, "cut");
    for (const LoggedRequest &resumed : {answers[1], answers[2]}) {
        EXPECT_EQ(resumed.status, 206);
        EXPECT_TRUE(resumed.hasHeader("If-Range"));
    }
}

TEST_F(AppDemoTest, RestartedAppAndServiceFinishThe720pFileByRangeFromTheSameAddress) {
    // First run: slow enough that the quit below always comes while the file is on its way.
    startService(Pace{8 * 1024, std::chrono::milliseconds(100)});
    startApp();
    const Job first = enqueue720p();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->fileBytesSent() >= 64 * 1024; }, 30'000));
    runTask(app->shutdown());
    EXPECT_EQ(first->state, JobState::downloading) << "quitting is not a failure";
    app.reset();
    const std::vector<LoggedRequest> before = service->requests("/d/");
    ASSERT_EQ(before.size(), 1u);
    const std::string address = before[0].path;
    service.reset();

    startService(std::nullopt);
    startApp();
    ASSERT_EQ(app->engine()->jobs().size(), 1u);
    expectSaved720p(app->engine()->jobs().front());
    const std::vector<LoggedRequest> after = service->requests("/d/");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].path, address);
    EXPECT_EQ(after[0].status, 206);
    EXPECT_TRUE(after[0].hasHeader("If-Range"));
    EXPECT_TRUE(after[0].header("Range").starts_with("bytes=")) << after[0].header("Range");
    EXPECT_NE(after[0].header("Range"), "bytes=0-");
}

} // namespace
