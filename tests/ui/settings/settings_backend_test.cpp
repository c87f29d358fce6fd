// The Settings screen's backend on the app's services with fake neighbours: the history switch
// and its question, clearing the history, and the manual update check against a loopback HTTPS
// server that serves the remote document.

#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "core/preferences.h"
#include "settings_config_server.h"
#include "support/task_runner.h"
#include "ui/downloader_app.h"
#include "ui/settings_backend.h"
#include "ui/support/fake_app_services.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using testing_support::FakeAppServices;
using testing_support::runTask;
using testing_support::SettingsConfigServer;
using testing_support::writeFile;

namespace {

// A watchdog for work that lands on the store's and the preferences' workers, not a timing.
constexpr int watchdogMs = 10'000;

// The history screens and engine share: a saved file in Downloads, one kept inside the app, a
// failed job, and a download that still runs.
class SettingsHistoryTest : public ::testing::Test {
protected:
    // The three stored jobs go in before start() so the engine lists them from the store; the
    // download is added to the running engine afterwards. The app gets its services before the
    // backend gets the app.
    void SetUp() override {
        privateFolder = *fake.services()->privateFiles().folder();
        publicSaved = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Sea"),
                                        writeFile(fake.downloadsFolder(), QStringLiteral("sea.mp4")));
        privatePath = writeFile(privateFolder, QStringLiteral("forest.mp4"));
        privateSaved = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Forest"), privatePath);
        failed = fake.addStoredJob(QStringLiteral("failed"), QStringLiteral("Dusk"));
        fake.start();
        running = fake.addDownloadingJob(QStringLiteral("Rose"));
        app.setServices(fake.services());
        backend->setApp(&app);
    }

    // Ids are sorted here and in stored() so that the tests compare which jobs are there, whatever
    // their order.
    QStringList listed() const {
        QStringList ids;
        for (const Job &job : fake.services()->engine()->jobs())
            ids << job->id;
        ids.sort();
        return ids;
    }
    // The history as the next start finds it.
    QStringList stored() const {
        // Opens a second store on the same data, in the folder that contains privateFolder, so it
        // sees what was really written and not what the engine holds in memory. It is closed
        // before returning, since waits may call this many times.
        SqliteDownloadStore store(QFileInfo(privateFolder).dir().path());
        QStringList ids;
        for (const DownloadRecord &record : runTask(store.loadAll()).records)
            ids << record.id;
        runTask(store.close());
        ids.sort();
        return ids;
    }
    static QStringList sorted(QStringList ids) {
        ids.sort();
        return ids;
    }
    // The result is taken before advance(0), so anything the advance changes does not alter what
    // is returned.
    bool waitFor(const std::function<bool()> &done) {
        const bool reached = QTest::qWaitFor(done, watchdogMs);
        fake.advance(0);
        return reached;
    }
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    void answerQuestion(const QString &title, bool confirmed) {
        ASSERT_TRUE(app.dialogs()->isOpen());
        EXPECT_EQ(app.dialogs()->title(), title);
        app.dialogs()->answer(confirmed);
    }
    // The paths the app asked to have deleted, in the order of the calls.
    QStringList deleted() const {
        QStringList paths;
        for (const auto &call : fake.transport().callsTo(QStringLiteral("deleteFile")))
            paths << call.path;
        return paths;
    }
    // Empty when no message is up, so one comparison covers both the silence and the text.
    QString shown() { return app.messages()->shown() ? app.messages()->text() : QString(); }

    // Declaration order matters: the backend goes first, then the app, then the services both work
    // on. The backend sits in a unique_ptr so a test can destroy it early, as when the page is
    // closed.
    FakeAppServices fake;
    DownloaderApp app;
    std::unique_ptr<SettingsBackend> backend = std::make_unique<SettingsBackend>();
    QString privateFolder;
    QString privatePath;
    QString publicSaved;
    QString privateSaved;
    QString failed;
    QString running;
};

TEST_F(SettingsHistoryTest, TurningHistoryOffAsksAndClearsOnlyOnTurnOffKeepingFilesInsideTheApp) {
    ASSERT_TRUE(backend->keepHistory()) << "history is kept when never set";
    const QStringList everything = sorted({publicSaved, privateSaved, failed, running});
    ASSERT_EQ(listed(), everything);
    QSignalSpy switched(backend.get(), &SettingsBackend::keepHistoryChanged);

    backend->requestKeepHistory(false);
    ASSERT_TRUE(app.dialogs()->isOpen());
    EXPECT_EQ(app.dialogs()->message(),
              QStringLiteral("Your current download history is cleared. Finished downloads will only be listed "
                             "until you close the app. Files already saved are not deleted."));
    EXPECT_EQ(app.dialogs()->confirmLabel(), QStringLiteral("Turn off"));
    EXPECT_TRUE(backend->keepHistory()) << "the switch moves only after the write";
    // Declining must leave all of it as it was: the switch, the stored preference, the list, and
    // no change signal.
    answerQuestion(QStringLiteral("Turn off history?"), false);
    fake.advance(0);
    EXPECT_TRUE(backend->keepHistory());
    EXPECT_TRUE(fake.services()->preferences().keepHistory());
    EXPECT_EQ(switched.count(), 0);
    EXPECT_EQ(listed(), everything);

    backend->requestKeepHistory(false);
    answerQuestion(QStringLiteral("Turn off history?"), true);
    // The switch and the list are waited for together, as neither alone shows that the other is
    // done. Of the four jobs the public saved one and the failed one leave, which makes two.
    ASSERT_TRUE(waitFor([&] { return switched.count() > 0 && listed().size() == 2; }));
    EXPECT_FALSE(backend->keepHistory());
    EXPECT_EQ(listed(), sorted({privateSaved, running})) << "saved files inside the app stay listed";
    // Clearing the list this way removes entries only; no file is deleted, not even for the jobs
    // that left.
    EXPECT_EQ(deleted(), QStringList());
    EXPECT_FALSE(stored().contains(publicSaved));
    EXPECT_FALSE(stored().contains(failed));
}

TEST_F(SettingsHistoryTest, TurningHistoryOnAgainStoresTheFinishedJobsListedNow) {
    backend->requestKeepHistory(false);
    answerQuestion(QStringLiteral("Turn off history?"), true);
    ASSERT_TRUE(waitFor([&] { return !backend->keepHistory() && listed().size() == 2; }));
    // A download that ends while history is off is listed but not stored.
    fake.cancelAll();
    // Cancelling finishes the running download while history is off. Once no listed job is
    // unfinished, the store can be checked for its absence.
    ASSERT_TRUE(waitFor([&] {
        const auto &jobs = fake.services()->engine()->jobs();
        return std::all_of(jobs.begin(), jobs.end(), [](const Job &job) { return isFinished(job->state); });
    }));
    EXPECT_FALSE(stored().contains(running));

    QSignalSpy switched(backend.get(), &SettingsBackend::keepHistoryChanged);
    backend->requestKeepHistory(true);
    EXPECT_FALSE(app.dialogs()->isOpen()) << "turning on asks nothing";
    // Each poll opens the store afresh, so this ends only when the job has really been written,
    // not merely when the switch has moved.
    ASSERT_TRUE(waitFor([&] { return backend->keepHistory() && stored().contains(running); }));
    EXPECT_TRUE(fake.services()->preferences().keepHistory());
    EXPECT_EQ(stored(), listed()) << "every job listed now survives a restart";
}

TEST_F(SettingsHistoryTest, ClearingTheHistoryAsksOnlyWhenFilesInsideTheAppWouldBeDeleted) {
    // The private saved job is what makes the question appear; without this the rest of the test
    // would check the wrong path.
    ASSERT_TRUE(fake.services()->engine()->hasPrivateFiles());
    backend->clearHistory();
    EXPECT_EQ(app.dialogs()->message(),
              QStringLiteral("Files kept inside the app (Hide downloads from Gallery) are deleted too. Files in "
                             "Downloads stay."));
    EXPECT_EQ(app.dialogs()->confirmLabel(), QStringLiteral("Clear"));
    answerQuestion(QStringLiteral("Clear history?"), false);
    fake.advance(0);
    EXPECT_EQ(listed(), sorted({publicSaved, privateSaved, failed, running}));
    EXPECT_EQ(shown(), QString());

    backend->clearHistory();
    answerQuestion(QStringLiteral("Clear history?"), true);
    // The message is the last sign of a finished clear, so the list, the deletions and the store
    // are read only after it.
    ASSERT_TRUE(waitFor([&] { return shown() == SettingsBackend::historyClearedMessage(); }));
    EXPECT_EQ(listed(), QStringList{running}) << "a running download stays";
    EXPECT_EQ(deleted(), QStringList{privatePath}) << "only the file inside the app goes with its job";
    EXPECT_EQ(stored(), QStringList{running});

    // Nothing inside the app any more: the next clear asks nothing.
    app.messages()->dismiss();
    fake.cancelAll();
    // The running download was the only job left, so front() is that one. It keeps no file inside
    // the app, and hasPrivateFiles() turns false.
    ASSERT_TRUE(waitFor([&] { return fake.services()->engine()->jobs().front()->state == JobState::canceled; }));
    ASSERT_FALSE(fake.services()->engine()->hasPrivateFiles());
    backend->clearHistory();
    EXPECT_FALSE(app.dialogs()->isOpen());
    // The first message had the same text and was dismissed above, so only the second clear can
    // satisfy this wait.
    ASSERT_TRUE(waitFor([&] { return shown() == SettingsBackend::historyClearedMessage(); }));
    EXPECT_EQ(listed(), QStringList());
}

TEST_F(SettingsHistoryTest, APageGoneBeforeTheAnswerStillCarriesOutTheChoiceButSaysNothing) {
    backend->clearHistory();
    // The question belongs to the app's dialogs and not to the page, so it can still be answered
    // after the page is gone.
    backend.reset();
    answerQuestion(QStringLiteral("Clear history?"), true);
    ASSERT_TRUE(waitFor([&] { return listed() == QStringList{running}; }));
    EXPECT_EQ(shown(), QString());
}

// The manual update check against the service's document on a loopback server. The services
// are not started, so no other fetch of the document runs beside the checks.
class SettingsUpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.setServices(fake.services());
        backend->setApp(&app);
    }

    // Runs one check from the click to its status.
    void check() {
        QSignalSpy changed(backend.get(), &SettingsBackend::updateCheckChanged);
        backend->checkForUpdates();
        // checking() must be true as soon as the call returns; otherwise the wait below could pass
        // before the check had begun.
        ASSERT_TRUE(backend->checking());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !backend->checking(); }, watchdogMs));
    }
    // Far above the app's own version, so it counts as newer without the tests knowing what that
    // version is.
    QString newer() const { return QStringLiteral("99.0.0"); }

    // The server comes first because the fake services are built on its seams, and it is then
    // destroyed after them.
    SettingsConfigServer server;
    FakeAppServices fake{server.seams()};
    DownloaderApp app;
    std::unique_ptr<SettingsBackend> backend = std::make_unique<SettingsBackend>();
};

TEST_F(SettingsUpdateCheckTest, EachResultShowsItsStatusAndTheUpdateButtonOnlyForANamedNewerVersion) {
    const QString current = fake.services()->appVersion();
    struct Case {
        const char *name;
        int status;            // 200: the document below
        QString latestVersion; // empty: left out
        QString updateUrl;
        QString shownStatus;
        QString link;
        bool stored;           // the configuration becomes the app's
    };
    const QString url = QStringLiteral("https://tarvik.example/get");
    const Case cases[] = {
        {"no document", 404, {}, {}, SettingsBackend::checkFailedText(), {}, false},
        {"a document without a latest version", 200, {}, url, SettingsBackend::checkFailedText(), {}, false},
        {"the same version", 200, current, url, SettingsBackend::upToDateText(), {}, true},
        {"a newer version with its page", 200, newer(), url, QStringLiteral("Version 99.0.0 is available."), url,
         true},
        {"a newer version without a page", 200, newer(), {}, QStringLiteral("Version 99.0.0 is available."), {},
         true},
    };
    EXPECT_EQ(backend->updateStatus(), QString()) << "nothing before the first check";
    for (const Case &c : cases) {
        // Every case starts from a known configuration, version 0.0.1 and no page, so a kept one
        // can be told from a replaced one. After the 404 it still reads 0.0.1; after the newer
        // version with its page it reads 99.0.0 and the url.
        RemoteConfig before;
        before.latestVersion = QStringLiteral("0.0.1");
        fake.services()->setRemoteConfig(before);
        if (c.status == 200)
            server.serveConfig({}, c.latestVersion, c.updateUrl);
        else
            server.refuse(c.status);
        check();
        EXPECT_EQ(backend->updateStatus(), c.shownStatus) << c.name;
        EXPECT_EQ(backend->updateLink(), c.link) << c.name;
        const RemoteConfig now = fake.services()->remoteConfig();
        EXPECT_EQ(now.latestVersionText(), c.stored ? c.latestVersion : QStringLiteral("0.0.1")) << c.name;
        // The document without a latest version does name a page, yet that page must not be taken
        // over: a document is accepted whole or not at all.
        EXPECT_EQ(now.updateUrlText(), c.stored ? c.updateUrl : QString()) << c.name;
    }
}

TEST_F(SettingsUpdateCheckTest, QuickClicksRunOneCheckAndANewCheckClearsTheLastStatus) {
    server.serveConfig({}, newer(), {});
    QSignalSpy changed(backend.get(), &SettingsBackend::updateCheckChanged);
    backend->checkForUpdates();
    backend->checkForUpdates();
    EXPECT_TRUE(backend->checking());
    // Read before the event loop runs again, so it counts only the start of the check: two clicks,
    // one signal.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backend->checking(); }, watchdogMs));
    EXPECT_EQ(server.fetches(), 1);
    EXPECT_EQ(backend->updateStatus(), QStringLiteral("Version 99.0.0 is available."));

    backend->checkForUpdates();
    EXPECT_EQ(backend->updateStatus(), QString()) << "a running check shows no old status";
    backend->checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backend->checking(); }, watchdogMs));
    // Four clicks in two pairs make two fetches, because the second click of each pair lands while
    // a check is running.
    EXPECT_EQ(server.fetches(), 2);
}

TEST_F(SettingsUpdateCheckTest, ACheckThatRaisesTheMinimumTurnsTheAppIntoPleaseUpdate) {
    ASSERT_FALSE(app.updateRequired());
    // The first argument is the minimum version. At 99.0.0 it is above the app's own, which is
    // what makes the update required.
    server.serveConfig(newer(), newer(), QStringLiteral("https://tarvik.example/get"));
    check();
    EXPECT_TRUE(app.updateRequired());
    EXPECT_EQ(app.updateUrl(), QStringLiteral("https://tarvik.example/get"));
}

TEST_F(SettingsUpdateCheckTest, ACheckEndingAfterThePageIsGoneStillUpdatesTheApp) {
    server.serveConfig({}, newer(), {});
    // The spy listens to the services, since the backend will be gone, and exists before the check
    // starts so the signal cannot be missed.
    QSignalSpy configured(fake.services(), &AppServices::remoteConfigChanged);
    backend->checkForUpdates();
    backend.reset();
    // wait() sees only signals that come after it is called, so one that has already arrived is
    // looked for first.
    ASSERT_TRUE(configured.count() > 0 || configured.wait(watchdogMs));
    EXPECT_EQ(fake.services()->remoteConfig().latestVersionText(), newer());
}

} // namespace
