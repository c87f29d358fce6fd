#include "core/app_services.h"

#include "api/tarvik_api.h"
#include "async/virtual_clock.h"
#include "core/preferences.h"

#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using testing_support::runTask;

TEST(BrandConfig, AddressesComeFromTheCompiledInOrigin) {
    const BrandConfig &brand = brandConfig();
    EXPECT_EQ(brand.productName, "Tarvik");
    EXPECT_EQ(brand.origin, QUrl("https://tarvik.example"));
    EXPECT_EQ(brand.configUrl, QUrl("https://tarvik.example/static/app/config.json"));
    EXPECT_EQ(brand.privacyUrl, QUrl("https://tarvik.example/privacy"));
    EXPECT_EQ(brand.termsUrl, QUrl("https://tarvik.example/terms"));
    EXPECT_EQ(brand.downloadHosts, (QStringList{"tarvik.example", "files.tarvik.example"}));
    EXPECT_EQ(brand.userAgentProduct, "Tarvik-App");
    EXPECT_EQ(brand.maxActiveJobs, 3);
    EXPECT_EQ(brand.colors.accent.rgba(), 0xFF6366F1u);
    EXPECT_EQ(brand.colors.onAccent.rgba(), 0xFFFFFFFFu);
}

TEST(AppServices, CreateWiresOneClientWithTheAppUserAgent) {
    QTemporaryDir dir;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataFolder = dir.filePath("data");
    const auto services = runTask(AppServices::create(environment));

    EXPECT_EQ(services->appVersion(), appVersionText());
    EXPECT_EQ(QString::fromUtf8(services->httpClient().userAgent()), services->api().userAgent());
    EXPECT_TRUE(services->api().userAgent().startsWith("Tarvik-App/" + appVersionText() + " ("));
    EXPECT_EQ(services->privateFiles().folder(), dir.filePath("data/saved"));
    EXPECT_TRUE(services->preferences().keepHistory());

    QSignalSpy tabs(services.get(), &AppServices::tabIndexChanged);
    EXPECT_EQ(services->tabIndex(), 0);
    services->setTabIndex(1);
    services->setTabIndex(1);
    EXPECT_EQ(tabs.count(), 1);
    runTask(services->start());
}

TEST(AppServices, AppFolderLookupGivesUpAfterEightSecondsOrOnNoAnswer) {
    // A lookup that hangs: the virtual clock reaches the limit while the worker still waits.
    async::VirtualClock clock;
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };
    auto gate = std::make_shared<Gate>(); // shared: the worker may outlive this test's frame
    std::optional<PrivateFiles> result;
    auto run = [](async::Clock &clock, std::function<QString()> lookup, std::optional<PrivateFiles> &out)
        -> QCoro::Task<> { out = co_await AppServices::_privateFiles(clock, std::move(lookup)); };
    const qint64 start = clock.nowMs();
    run(clock, [gate] {
        std::unique_lock lock(gate->mutex);
        gate->released.wait(lock, [&] { return gate->release; });
        return QStringLiteral("/late");
    }, result);
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(clock.nowMs() - start, 8000);
    EXPECT_EQ(result->folder(), std::nullopt);
    EXPECT_FALSE(result->systemDataPaths());
    {
        std::lock_guard lock(gate->mutex);
        gate->release = true;
    }
    gate->released.notify_all();

    // No folder at all.
    result.reset();
    run(clock, [] { return QString(); }, result);
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->folder(), std::nullopt);
}

TEST(PrivateFiles, ContainsOnlyPathsBelowTheFolder) {
    const PrivateFiles files(QStringLiteral("/data/Tarvik/saved"), false);
    struct Case {
        std::optional<QString> path;
        bool expected;
    };
    for (const Case &c : {Case{"/data/Tarvik/saved/clip.mp4", true}, Case{"/data/Tarvik/saved/a/../b.mp4", true},
                          Case{"/data/Tarvik/saved", false}, Case{"/data/Tarvik/saved-other/clip.mp4", false},
                          Case{"/data/Tarvik/saved/../clip.mp4", false}, Case{std::nullopt, false},
                          Case{QString(), false}}) {
        EXPECT_EQ(files.contains(c.path), c.expected) << (c.path ? c.path->toStdString() : "none");
    }
    EXPECT_FALSE(PrivateFiles().contains(QStringLiteral("/data/Tarvik/saved/clip.mp4")));
}
