// The list model takes its engine and clock from the app's services, as the screens give them,
// and lets go of both when the services go.
#include "ui/job_list_model.h"

#include "async/virtual_clock.h"
#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "downloads/support/fake_file_transport.h"
#include "support/task_runner.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class JobListModelServicesTest : public ::testing::Test {
protected:
    JobListModelServicesTest() {
        AppEnvironment environment;
        environment.preferencesFile = m_dir.filePath(QStringLiteral("prefs.ini"));
        environment.appDataFolder = m_dir.filePath(QStringLiteral("data"));
        environment.clock = clock;
        environment.transport = [](const TransportContext &) { return std::make_unique<testing_support::FakeFileTransport>(); };
        services = testing_support::runTask(AppServices::create(environment));
    }

    // A job that waits ten seconds of the services' time.
    Job waitingJob() const {
        auto job = std::make_shared<DownloadRecord>();
        job->id = QStringLiteral("job");
        job->qualityLabel = QStringLiteral("720p");
        job->notBeforeMs = clock->nowMs() + 10'000;
        return job;
    }

    static QString statusOf(const JobListModel &model) {
        return model.data(model.index(0, 0), JobListModel::StatusTextRole).toString();
    }

    QTemporaryDir m_dir;
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    std::unique_ptr<AppServices> services;
};

TEST_F(JobListModelServicesTest, TakesTheEngineAndTheClockOfTheServicesAndDropsThemWithThem) {
    ASSERT_TRUE(services->engine());
    JobListModel model;
    model.setServices(services.get());
    EXPECT_EQ(model.engine(), services->engine());

    // The virtual clock stands at New Year 2026, long before the system's time.
    model.showJobs({waitingJob()});
    EXPECT_EQ(statusOf(model), QStringLiteral("Waiting for a free slot, trying again in 10s"));

    services.reset();
    EXPECT_EQ(model.services(), nullptr);
    EXPECT_EQ(model.engine(), nullptr);
    EXPECT_EQ(model.count(), 0);
}

TEST_F(JobListModelServicesTest, QmlCreatesTheModelWithItsServices) {
    QQmlEngine qml;
    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&qml);
    component.setData("import Tarvik\nJobListModel { limit: 5 }", QUrl(QStringLiteral("memory:/Recent.qml")));
    // The engine reads the module's type information on its loader thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !component.isLoading(); }, 10'000));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("services"), QVariant::fromValue(services.get())}}));
    auto *model = qobject_cast<JobListModel *>(made.get());
    ASSERT_TRUE(model) << component.errorString().toStdString();
    EXPECT_EQ(model->limit(), 5);
    EXPECT_EQ(model->services(), services.get());
    EXPECT_EQ(model->engine(), services->engine());
    model->showJobs({waitingJob()});
    EXPECT_EQ(statusOf(*model), QStringLiteral("Waiting for a free slot, trying again in 10s"));
}

} // namespace
