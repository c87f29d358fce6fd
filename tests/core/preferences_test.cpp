/*
 * Runs the preferences object against a real INI file in a temporary folder, going through
 * `runTask` to bring each asynchronous load, write or read to its result. A test changes values
 * through the setters or a public cache, then looks at the getters, the `changed` signal, the raw
 * file or a second load of the same path. The last two tests prepare the path by hand, to show
 * what a bad value and a refused write do.
 */
#include "core/key_value_store.h"
#include "core/preferences.h"

#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using testing_support::runTask;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts in an empty folder and sees no
// values from another.
class PreferencesTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath("prefs.ini"); }
    std::unique_ptr<AppPreferences> load() { return runTask(AppPreferences::load(file())); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(PreferencesTest, FirstRunAnswersTheDefaults) {
    const auto prefs = load();
    EXPECT_TRUE(prefs->keepHistory());
    EXPECT_TRUE(prefs->hideRecents());
    EXPECT_EQ(prefs->dismissedNoticeId(), std::nullopt);
    EXPECT_EQ(prefs->dismissedUpdate(), std::nullopt);
}

TEST_F(PreferencesTest, HistorySwitchNotifiesOnceAndDismissalsNotifyNobody) {
    auto prefs = load();
    QSignalSpy changed(prefs.get(), &AppPreferences::changed);

    runTask(prefs->setKeepHistory(false));
    EXPECT_FALSE(prefs->keepHistory());
    EXPECT_EQ(changed.count(), 1);

    runTask(prefs->dismissNotice("notice-7"));
    runTask(prefs->dismissUpdate("2.0.0"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(prefs->dismissedNoticeId(), "notice-7");
    EXPECT_EQ(prefs->dismissedUpdate(), "2.0.0");
}

TEST_F(PreferencesTest, ValuesSurviveAReloadUnderTheirOwnKeys) {
    {
        // The inner scope destroys this object before the file is read, so the second load can
        // take the values only from disk.
        auto prefs = load();
        runTask(prefs->setKeepHistory(false));
        runTask(prefs->dismissNotice("n1"));
        runTask(prefs->publicCache()->write(AppPreferences::remoteConfigKey, R"({"schema":1})"));
    }
    QFile ini(file());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The JSON is looked for by its key alone; its exact text is compared after the reload.
    for (const char *key : {"keep_history=false", "dismissed_notice=n1", "remote_config_json="})
        EXPECT_TRUE(text.contains(key)) << key << "\n" << text.constData();

    const auto again = load();
    EXPECT_FALSE(again->keepHistory());
    EXPECT_EQ(again->dismissedNoticeId(), "n1");
    EXPECT_EQ(runTask(again->publicCache()->read(AppPreferences::remoteConfigKey)), R"({"schema":1})");
}

TEST_F(PreferencesTest, TwoPublicCachesShareTheValuesAndWritesReadBackAtOnce) {
    auto prefs = load();
    const auto first = prefs->publicCache();
    const auto second = prefs->publicCache();
    EXPECT_NE(first.get(), second.get());

    // The write is read back before the disk has it: memory is updated first.
    auto writing = first->write("remote_config_json", "cached");
    EXPECT_EQ(runTask(second->read("remote_config_json")), "cached");
    runTask(std::move(writing));
    EXPECT_EQ(runTask(second->read("missing_key")), std::nullopt);
}

TEST_F(PreferencesTest, AValueOfTheWrongTypeReadsAsTheDefault) {
    {
        QFile ini(file());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // `perhaps` is no boolean, so `keepHistory` falls back to true. `hide_recents=false`
        // differs from its default, which proves that the file was read and that one bad value
        // leaves its neighbour intact.
        ini.write("[General]\nkeep_history=perhaps\nhide_recents=false\n");
    }
    const auto prefs = load();
    EXPECT_TRUE(prefs->keepHistory());
    EXPECT_FALSE(prefs->hideRecents());
}

TEST_F(PreferencesTest, AFailedWriteFailsTheSetterAndNotifiesNobody) {
    const QString blocked = dir.filePath("blocked");
    ASSERT_TRUE(QDir().mkpath(blocked + "/prefs.ini")); // a folder where the file should be
    auto prefs = runTask(AppPreferences::load(blocked + "/prefs.ini"));
    QSignalSpy changed(prefs.get(), &AppPreferences::changed);
    EXPECT_THROW(runTask(prefs->setKeepHistory(false)), std::runtime_error);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(prefs->keepHistory()); // what the disk holds, not the refused value
}
