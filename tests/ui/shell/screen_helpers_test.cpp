// The helpers every screen shares, on the app's services with fake neighbours, in virtual time:
// opening and showing saved files, what they say when that fails, and their silence once the
// screen that asked is gone.

#include "downloads/engine/download_engine.h"
#include "ui/downloader_app.h"
#include "ui/screen_helpers.h"
#include "support/task_runner.h"
#include "ui/support/fake_app_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using testing_support::FakeAppServices;

namespace {

class ScreenHelpersTest : public ::testing::Test {
protected:
    // A saved job whose file lies in Downloads, one saved where the app cannot reach it, and a
    // failed one.
    void SetUp() override {
        QDir().mkpath(fake.downloadsFolder());
        file = QDir(fake.downloadsFolder()).filePath(QStringLiteral("Clip - 720p.mp4"));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write("media");
        written.close();
        // The records go into the database before the services start, so the started app finds
        // them as its history. The second one gets no file path, which is what puts it out of the
        // app's reach.
        withFile = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Clip"), file);
        elsewhere = fake.addStoredJob(QStringLiteral("saved"), QStringLiteral("Elsewhere"));
        failed = fake.addStoredJob(QStringLiteral("failed"), QStringLiteral("Broken"));
        fake.start();
        app.setServices(fake.services());
        helpers->setApp(&app);
    }

    // An empty result means that no message is on screen, so comparing with QString() checks for
    // silence.
    QString shown() { return app.messages()->shown() ? app.messages()->text() : QString(); }

    FakeAppServices fake;
    DownloaderApp app;
    // Held by pointer so that a test can destroy the helpers while the app and its services live
    // on. Declared after both, they also go before them in teardown.
    std::unique_ptr<ScreenHelpers> helpers = std::make_unique<ScreenHelpers>();
    QString file;
    QString withFile;
    QString elsewhere;
    QString failed;
};

TEST_F(ScreenHelpersTest, OpeningASavedFileGoesThroughTheEngineAndSaysWhenNoAppCouldOpenIt) {
    // The answers are used up in order: the first open succeeds and stays silent, the second fails
    // and brings the message.
    fake.transport().openFileAnswers.answer(true).answer(false);
    helpers->openSavedJob(withFile);
    fake.advance(0);
    EXPECT_EQ(shown(), QString());
    helpers->openSavedJob(withFile);
    fake.advance(0);
    EXPECT_EQ(shown(), QStringLiteral("No app could open this file."));
    EXPECT_EQ(fake.transport().callsTo(QStringLiteral("openFile")).size(), 2u);
}

TEST_F(ScreenHelpersTest, AJobSavedWhereTheAppCannotReachItSaysWhereItIs) {
    // No advance is needed here: the message is already up when the call returns, and the
    // transport is not asked.
    helpers->openSavedJob(elsewhere);
    EXPECT_EQ(shown(), QStringLiteral("This file is in your Downloads folder."));
    // Cleared so that the second expectation cannot pass on the message left by the first call.
    app.messages()->dismiss();
    helpers->showSavedJob(elsewhere);
    EXPECT_EQ(shown(), QStringLiteral("This file is in your Downloads folder."));
    EXPECT_TRUE(fake.transport().callsTo(QStringLiteral("openFile")).empty());
}

TEST_F(ScreenHelpersTest, OnlyASavedJobIsOpened) {
    helpers->openSavedJob(failed);
    // An unknown id is treated like a failed job: no message and no call to the transport.
    helpers->openSavedJob(QStringLiteral("no-such-job"));
    fake.advance(0);
    EXPECT_EQ(shown(), QString());
    EXPECT_TRUE(fake.transport().callsTo(QStringLiteral("openFile")).empty());
}

TEST_F(ScreenHelpersTest, ShowingAFileSelectsItOrSaysItIsGone) {
    helpers->showSavedJob(withFile);
    fake.advance(0);
    EXPECT_EQ(shown(), QString());
    // The shell receives the canonical path, which differs from the plain one when the temporary
    // folder lies behind a symbolic link.
    EXPECT_EQ(fake.shell().shown, QStringList{QFileInfo(file).canonicalFilePath()});

    // The record still says saved and just the disk has changed, so the message below proves that
    // the file is looked for at the time of the request.
    ASSERT_TRUE(QFile::remove(file));
    helpers->showSavedJob(withFile);
    fake.advance(0);
    EXPECT_EQ(shown(), QStringLiteral("Could not find this file. It may have been moved or deleted."));
}

TEST_F(ScreenHelpersTest, AScreenThatIsGoneHearsNothingOfWhatItAskedFor) {
    // The failure arrives two virtual seconds after the request, which leaves room to destroy the
    // helpers in between. Had they lived, this answer would have brought up the message about no
    // app opening the file.
    fake.transport().openFileAnswers.answer(false, 2s);
    helpers->openSavedJob(withFile);
    helpers.reset();
    fake.advance(2000);
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(fake.transport().callsTo(QStringLiteral("openFile")).size(), 1u) << "the file was still asked for";
}

TEST(MessageCenterTest, AMessageStaysFourSecondsOfTheAppsClockAndANewOneReplacesIt) {
    FakeAppServices fake;
    DownloaderApp app;
    app.setServices(fake.services());
    MessageCenter &messages = *app.messages();
    messages.show(QStringLiteral("First"));
    fake.advance(3000);
    messages.show(QStringLiteral("Second"));
    // The second message starts at 3000 ms, so it is still up at 6999 and gone at 7000. The first
    // one's end at 4000 falls inside this stretch and must not take the second one down.
    fake.advance(3999);
    EXPECT_TRUE(messages.shown());
    EXPECT_EQ(messages.text(), QStringLiteral("Second"));
    fake.advance(1);
    EXPECT_FALSE(messages.shown());
}

// The asking flag is down again however the question ends; a question asked while another is on
// screen answers the first one false.
TEST(DialogCenterTest, ANewQuestionAnswersTheOpenOneFalse) {
    DialogCenter dialogs;
    std::optional<bool> first;
    std::optional<bool> second;
    // The lambda captures nothing and takes references as parameters, because the closure is gone
    // once this statement ends while the coroutine is still waiting. Parameters live in the
    // coroutine's own frame, and the objects they refer to outlast it.
    [](DialogCenter &dialogs, std::optional<bool> &into) -> QCoro::Task<> {
        auto asking = dialogs.confirm(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("Yes"));
        into = co_await asking;
    }(dialogs, first);
    [](DialogCenter &dialogs, std::optional<bool> &into) -> QCoro::Task<> {
        auto asking = dialogs.confirm(QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("Delete"));
        into = co_await asking;
    }(dialogs, second);
    QCoreApplication::processEvents();
    EXPECT_EQ(first, std::optional<bool>(false));
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(dialogs.title(), QStringLiteral("B"));
    EXPECT_EQ(dialogs.confirmLabel(), QStringLiteral("Delete"));
    dialogs.answer(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(second, std::optional<bool>(true));
    EXPECT_FALSE(dialogs.isOpen());
}

// Before the pages exist there is nothing to ask on: a close while downloads run is refused.
TEST(DownloaderAppTest, AClosePendingThePagesIsRefusedWithoutAQuestion) {
    FakeAppServices fake;
    fake.start();
    fake.addDownloadingJob(QStringLiteral("Running"));
    DownloaderApp app;
    app.setServices(fake.services());
    int granted = 0;
    QObject::connect(&app, &DownloaderApp::exitGranted, &app, [&granted] { ++granted; });
    app.requestExit();
    // Events run before the checks, so a grant or a question that came late would be noticed as
    // well.
    QCoreApplication::processEvents();
    EXPECT_EQ(granted, 0);
    EXPECT_FALSE(app.dialogs()->isOpen());
    EXPECT_FALSE(app.asking());
}

} // namespace
