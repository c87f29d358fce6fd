// The Home screen's backend on the app's services with fake neighbours: the submit, paste and
// drop actions, and the banners with their dismissals kept in the preferences file.

#include "core/preferences.h"
#include "remote_config/remote_config.h"
#include "support/task_runner.h"
#include "ui/downloader_app.h"
#include "ui/home_backend.h"
#include "ui/support/fake_app_services.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using testing_support::FakeAppServices;
using testing_support::runTask;

namespace {

// Runs the real app and backend on fake services, with two points to observe: the clipboard is a
// plain string and every request to open a link's formats is recorded.
class HomeBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.start();
        app.setServices(fake.services());
        backend->setApp(&app);
        // The string is read when the backend asks for it, so a test can change `clipboard` right
        // before paste().
        backend->setClipboardReader([this] { return clipboard; });
    }

    QString shown() { return app.messages()->shown() ? app.messages()->text() : QString(); }

    FakeAppServices fake;
    DownloaderApp app;
    std::unique_ptr<HomeBackend> backend = std::make_unique<HomeBackend>();
    // Needs `app` to exist already, so it must stay declared after it.
    QSignalSpy opened{&app, &DownloaderApp::formatsRequested};
    QString clipboard;
};

TEST_F(HomeBackendTest, SubmitOpensTheFormatsOfTheLinkOrShowsTheFieldError) {
    // Without a scheme the text holds no link. The refusal appears as the field's own error, not
    // as an app message, and nothing is opened.
    backend->setText(QStringLiteral("videos.example/watch?v=1"));
    EXPECT_FALSE(backend->submit());
    EXPECT_EQ(backend->errorText(), HomeBackend::noLinkError());
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(shown(), QString());

    // Only the link itself is handed on, while the field keeps the surrounding words and spaces
    // untouched.
    backend->setText(QStringLiteral("  Watch https://videos.example/watch?v=1 now "));
    EXPECT_TRUE(backend->submit());
    EXPECT_EQ(backend->errorText(), QString());
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("https://videos.example/watch?v=1"));
    EXPECT_EQ(backend->text(), QStringLiteral("  Watch https://videos.example/watch?v=1 now "))
        << "the field keeps its text for the way back";
}

TEST_F(HomeBackendTest, PasteFillsTheFieldWithTheLinkOrTheTextAndNeverSubmits) {
    struct Case {
        const char *name;
        QString clipboard;
        QString field;
        QString message;
    };
    // There are two outcomes. A blank clipboard leaves field and error alone and shows a message.
    // Other text replaces the field, by its link if it has one and else by the trimmed text, and
    // clears the error without a message.
    const Case cases[] = {
        {"empty clipboard", QString(), QStringLiteral("typed"), HomeBackend::emptyClipboardMessage()},
        {"only spaces", QStringLiteral(" \n\t "), QStringLiteral("typed"), HomeBackend::emptyClipboardMessage()},
        {"a sentence with a link", QStringLiteral("Look at this (HTTPS://Videos.Example/v/Ab1). Fun!"),
         QStringLiteral("HTTPS://Videos.Example/v/Ab1"), QString()},
        {"text without a link", QStringLiteral("  a video about cats \n"), QStringLiteral("a video about cats"),
         QString()},
    };
    for (const Case &c : cases) {
        // Each round begins with a refused submit, so there is an error which the paste can be
        // seen to keep or clear.
        backend->setText(QStringLiteral("typed"));
        backend->submit();
        ASSERT_EQ(backend->errorText(), HomeBackend::noLinkError());
        // Removes the message of the round before; the second case expects the same text and would
        // otherwise pass on the old one.
        app.messages()->dismiss();
        clipboard = c.clipboard;
        backend->paste();
        EXPECT_EQ(backend->text(), c.field) << c.name;
        EXPECT_EQ(shown(), c.message) << c.name;
        EXPECT_EQ(backend->errorText(), c.message.isEmpty() ? QString() : HomeBackend::noLinkError()) << c.name;
    }
    EXPECT_EQ(opened.count(), 0);

    // The field now holds "a video about cats" from the last case, so this submit has to bring the
    // error back.
    backend->submit();
    EXPECT_EQ(backend->errorText(), HomeBackend::noLinkError()) << "pasted text without a link does not submit";
}

// A drop is a paste followed at once by a submit: the link is cut out, here without its closing
// ")." marks, and opened. Text without a link still fills the field but ends in the field error,
// with no second request.
TEST_F(HomeBackendTest, ADropFillsTheFieldAndSubmits) {
    backend->takeDrop(QStringLiteral("from the page: https://videos.example/w?v=9)."));
    EXPECT_EQ(backend->text(), QStringLiteral("https://videos.example/w?v=9"));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("https://videos.example/w?v=9"));

    backend->takeDrop(QStringLiteral("no link"));
    EXPECT_EQ(backend->text(), QStringLiteral("no link"));
    EXPECT_EQ(backend->errorText(), HomeBackend::noLinkError());
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(HomeBackendTest, TheSitesTipNamesTheSupportedSites) {
    EXPECT_EQ(backend->sitesTip(),
              QStringLiteral("Works with YouTube, TikTok, Instagram, Facebook, Reddit, X, SoundCloud and more."));
}

// Banners over a preferences file of the test's own, so that a restart can read it again.
class HomeBannersTest : public HomeBackendTest {
protected:
    void SetUp() override {
        HomeBackendTest::SetUp();
        // The file does not exist yet on this first load, so each test starts with nothing
        // dismissed.
        preferences = runTask(AppPreferences::load(file()));
        backend->setPreferences(preferences.get());
    }

    QString file() const { return folder.filePath(QStringLiteral("prefs.ini")); }

    // An empty argument leaves its part of the configuration unset. Each call replaces the whole
    // configuration, so a notice left out disappears from the page. The notice's text is made from
    // its id: "n1" reads "Notice n1".
    void showConfig(const QString &latest, const QString &updateUrl, const QString &noticeId,
                    const QString &noticeUrl = {}) {
        RemoteConfig config;
        if (!latest.isEmpty())
            config.latestVersion = latest;
        if (!updateUrl.isEmpty())
            config.updateUrl = updateUrl;
        if (!noticeId.isEmpty())
            config.notice = RemoteNotice{noticeId, QStringLiteral("Notice %1").arg(noticeId),
                                         noticeUrl.isEmpty() ? std::nullopt : std::optional<QString>(noticeUrl)};
        fake.services()->setRemoteConfig(config);
    }

    // A dismissal rebuilds the banners once its write has landed.
    static void dismissAndWait(HomeBackend &target, void (HomeBackend::*dismiss)()) {
        // Must be listening before the dismissal. A signal sent during the call is caught by the
        // count; wait() alone would only notice a later one.
        QSignalSpy rebuilt(&target, &HomeBackend::bannersChanged);
        (target.*dismiss)();
        ASSERT_TRUE(rebuilt.count() > 0 || rebuilt.wait(10'000));
    }

    // The app started again: new preferences read from the same file, a new page.
    std::unique_ptr<HomeBackend> restarted() {
        // Kept in the fixture because the page receives only a pointer. A second call replaces
        // these preferences, so a page from an earlier call must be gone by then.
        preferencesAgain = runTask(AppPreferences::load(file()));
        auto page = std::make_unique<HomeBackend>();
        // The same app, so the configuration shown before the restart is also the one the new page
        // starts with.
        page->setApp(&app);
        page->setPreferences(preferencesAgain.get());
        return page;
    }

    // Declared before the preferences so that the directory is removed after they are destroyed.
    QTemporaryDir folder;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<AppPreferences> preferencesAgain;
};

TEST_F(HomeBannersTest, BannersFollowTheShownConfiguration) {
    EXPECT_FALSE(backend->updateShown());
    EXPECT_FALSE(backend->noticeShown());

    showConfig(QStringLiteral("99.0.0"), QStringLiteral("https://tarvik.example/get"), QStringLiteral("n1"),
               QStringLiteral("https://tarvik.example/news"));
    EXPECT_TRUE(backend->updateShown());
    EXPECT_EQ(backend->updateText(), QStringLiteral("Version 99.0.0 is available."));
    EXPECT_EQ(backend->updateLink(), QStringLiteral("https://tarvik.example/get"));
    EXPECT_TRUE(backend->noticeShown());
    EXPECT_EQ(backend->noticeText(), QStringLiteral("Notice n1"));
    EXPECT_EQ(backend->noticeLink(), QStringLiteral("https://tarvik.example/news"));

    // The version alone is enough for the update banner; without a link it stays but offers no
    // action.
    showConfig(QStringLiteral("99.0.0"), QString(), QStringLiteral("n1"));
    EXPECT_TRUE(backend->updateShown());
    EXPECT_EQ(backend->updateLink(), QString()) << "no update link: no action";
    EXPECT_EQ(backend->noticeLink(), QString());

    showConfig(fake.services()->appVersion(), QStringLiteral("https://tarvik.example/get"), QString());
    EXPECT_FALSE(backend->updateShown()) << "the same version as the app's is no update";
    EXPECT_FALSE(backend->noticeShown());
}

TEST_F(HomeBannersTest, ADismissedBannerStaysAwayAfterARestartUntilANewIdOrANewerVersion) {
    showConfig(QStringLiteral("99.0.0"), QStringLiteral("https://tarvik.example/get"), QStringLiteral("n1"));
    // The two dismissals are independent: the notice goes first and the update banner must survive
    // it.
    dismissAndWait(*backend, &HomeBackend::dismissNotice);
    EXPECT_FALSE(backend->noticeShown());
    EXPECT_TRUE(backend->updateShown());
    dismissAndWait(*backend, &HomeBackend::dismissUpdate);
    EXPECT_FALSE(backend->updateShown());

    backend.reset();
    const auto page = restarted();
    // These values were read from the file by a new object, so they show that the dismissals were
    // stored and not just remembered by the old page.
    EXPECT_EQ(preferencesAgain->dismissedNoticeId(), QStringLiteral("n1"));
    EXPECT_EQ(preferencesAgain->dismissedUpdate(), QStringLiteral("99.0.0"));
    EXPECT_FALSE(page->noticeShown());
    EXPECT_FALSE(page->updateShown());

    // A dismissal covers one notice id and one version: "n2" differs from the stored "n1" and
    // 99.0.1 is above the stored 99.0.0, so both banners return.
    showConfig(QStringLiteral("99.0.1"), QString(), QStringLiteral("n2"));
    EXPECT_TRUE(page->updateShown());
    EXPECT_EQ(page->updateText(), QStringLiteral("Version 99.0.1 is available."));
    EXPECT_TRUE(page->noticeShown());
    EXPECT_EQ(page->noticeText(), QStringLiteral("Notice n2"));
}

TEST_F(HomeBannersTest, ADismissalLandingAfterThePageIsGoneIsStoredAllTheSame) {
    showConfig(QStringLiteral("99.0.0"), QString(), QStringLiteral("n1"));
    backend->dismissNotice();
    // No waiting in between: the page is destroyed right after asking, so the write must not
    // depend on it to finish.
    backend.reset();
    // Writes land in order: once a later one has, the dismissal has too.
    runTask(preferences->setKeepHistory(true));
    EXPECT_EQ(preferences->dismissedNoticeId(), QStringLiteral("n1"));
    // Reads the file anew to show that the dismissal reached it; the update banner was not
    // dismissed and stays.
    const auto page = restarted();
    EXPECT_FALSE(page->noticeShown());
    EXPECT_TRUE(page->updateShown());
}

} // namespace
