// The Formats page's backend on the app's services with a scripted web service, in virtual
// time: the lookup and its three outcomes, the choice, the download and its duplicate, and the
// silence once the page is gone.

#include "api/service_rules.h"
#include "downloads/engine/download_engine.h"
#include "ui/downloader_app.h"
#include "ui/formats_backend.h"
#include "ui/support/fake_app_services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using testing_support::FakeAppServices;

namespace {

// The same constant goes into the backend and into the checks on the service log and the job, so a
// link altered on the way would show as a mismatch.
const QString kLink = QStringLiteral("https://videos.example/watch?v=abc");

// Builds one raw format. The extension follows `isVideo`, and a format without a label is expected
// to be titled by its height, so 1080 gives "1080p".
FormatItem item(const QString &ref, std::optional<int> height, std::optional<qint64> size,
                SizeKind kind = SizeKind::estimated, bool isVideo = true, const QString &label = {}) {
    FormatItem format;
    format.ref = ref;
    format.height = height;
    format.label = label;
    format.sizeBytes = size;
    format.sizeKind = kind;
    format.isVideo = isVideo;
    format.ext = isVideo ? QStringLiteral("mp4") : QStringLiteral("mp3");
    return format;
}

// A video whose raw formats come in the service's order: worst first, one without a size.
ExtractResult clip() {
    ExtractResult result;
    result.title = QStringLiteral("Night train");
    result.thumbnail = QStringLiteral("/thumbs/night.jpg");
    // In seconds: 3600 + 2 * 60 + 5, which the page is expected to show as "1:02:05".
    result.duration = 3725;
    // Rows in the tests count in the page's order, not this one: 1080p becomes row 0, 360p row 1
    // and the audio format row 2.
    result.formats = {item(QStringLiteral("ref-360"), 360, std::nullopt),
                      item(QStringLiteral("ref-1080"), 1080, 250'000'000, SizeKind::exact),
                      item(QStringLiteral("ref-audio"), std::nullopt, 4'200'000, SizeKind::estimated,
                           false, QStringLiteral("128 kbps"))};
    return result;
}

// Joins a real app and backend to the fake services. Nothing here starts a lookup: each test
// scripts its answer first and then calls load(), directly or through loadWith().
class FormatsBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server job stays in preparation: these tests end where the Downloads tab starts.
        fake.api().startDownloadAnswers.byDefault(StartedDownload{QStringLiteral("server-1"), JobPhase::queued, {}},
                                                  async::Millis(3'600'000));
        // From here the order follows the dependencies: the services run before the app receives
        // them, and the app is in place before the backend is given it and the link.
        fake.start();
        app.setServices(fake.services());
        backend->setApp(&app);
        backend->setLink(kLink);
        // Counted on the app rather than on one backend, so a second page's request adds to the
        // same number.
        QObject::connect(&app, &DownloaderApp::pagesCloseRequested, [this] { ++pagesClosed; });
    }

    DownloadEngine &engine() { return *fake.services()->engine(); }
    // An empty string stands for "no message on screen", so one comparison checks both that a
    // message is shown and what it says.
    QString shown() { return app.messages()->shown() ? app.messages()->text() : QString(); }

    // Runs the event loop and virtual time until `done`; the deadline is a watchdog only (the
    // history is written on a worker thread).
    void settle(const std::function<bool()> &done) {
        // Real time, unlike the rest of the test: each round runs what is due at the current
        // virtual time, then gives Qt's event loop up to 20 ms for results coming from other
        // threads.
        const QDeadlineTimer watchdog(10s);
        while (!done() && !watchdog.hasExpired()) {
            fake.advance(0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // A failed ASSERT leaves only this helper; the calling test runs on, so its own checks may
        // fail after this one.
        ASSERT_TRUE(done()) << "did not settle";
    }

    // The answer is scripted before load() asks for it, and time then moves by exactly the
    // answer's delay, so the lookup has finished when this returns.
    void loadWith(ExtractResult result) {
        fake.api().extractAnswers.answer(std::move(result), 800ms);
        backend->load();
        fake.advance(800);
    }

    // Members are destroyed in reverse order: the backend goes before the app it was given, and
    // the app before the services.
    FakeAppServices fake;
    DownloaderApp app;
    // Held by pointer so that a test can destroy the page while a lookup or an enqueue is still
    // running.
    std::unique_ptr<FormatsBackend> backend = std::make_unique<FormatsBackend>();
    int pagesClosed = 0;
};

TEST_F(FormatsBackendTest, ALookupShowsTheVideoWithItsBestFormatChosen) {
    EXPECT_TRUE(backend->loading()) << "the page opens on its spinner";
    EXPECT_EQ(backend->buttonText(), QStringLiteral("Pick a quality"));
    // Set up before the lookup, so the single count expected at the end covers the whole way from
    // spinner to chosen format.
    QSignalSpy downloadable(backend.get(), &FormatsBackend::downloadableChanged);
    fake.api().extractAnswers.answer(clip(), 800ms);
    backend->load();
    // One millisecond short of the 800 ms answer: the spinner must still be there, and the next
    // single step must end it.
    fake.advance(799);
    EXPECT_TRUE(backend->loading());
    fake.advance(1);

    EXPECT_FALSE(backend->loading());
    EXPECT_FALSE(backend->hasError());
    // The whole log is compared, which fixes the order as well as the number of calls: one routing
    // request, then one extraction of the same link.
    EXPECT_EQ(fake.api().log(), QStringList({QStringLiteral("route ") + kLink,
                                             QStringLiteral("extract ") + kLink + QStringLiteral(" validated")}));
    EXPECT_EQ(backend->title(), QStringLiteral("Night train"));
    EXPECT_EQ(backend->thumbnail(), QStringLiteral("/thumbs/night.jpg"));
    EXPECT_EQ(backend->durationText(), QStringLiteral("1:02:05"));

    FormatListModel &rows = *backend->formats();
    ASSERT_EQ(rows.rowCount(), 3);
    const auto cell = [&rows](int row, int role) { return rows.data(rows.index(row), role); };
    struct Expected {
        const char *title, *badge, *size, *ref;
    };
    // Sizes are decimal: 250,000,000 bytes marked exact read "250 MB", while the estimated
    // 4,200,000 get a tilde. The audio row takes its title from the label and its badge from the
    // extension.
    const Expected expected[] = {{"1080p", "Full HD", "250 MB", "ref-1080"},
                                 {"360p", "", "Size unknown", "ref-360"},
                                 {"128 kbps", "MP3", "~4.2 MB", "ref-audio"}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, FormatListModel::TitleRole).toString(), QString::fromUtf8(expected[row].title));
        EXPECT_EQ(cell(row, FormatListModel::BadgeRole).toString(), QString::fromUtf8(expected[row].badge));
        EXPECT_EQ(cell(row, FormatListModel::SizeTextRole).toString(), QString::fromUtf8(expected[row].size));
        EXPECT_EQ(cell(row, FormatListModel::RefRole).toString(), QString::fromUtf8(expected[row].ref));
        EXPECT_EQ(cell(row, FormatListModel::SelectedRole).toBool(), row == 0);
    }
    EXPECT_EQ(backend->selectedRef(), QStringLiteral("ref-1080"));
    EXPECT_EQ(backend->buttonText(), QStringLiteral("Download 1080p"));
    EXPECT_TRUE(backend->canDownload());
    EXPECT_EQ(downloadable.count(), 1) << "the button hears that it may be used";
}

// An empty result is still a result: the lookup ends without an error, but no row is selected (-1)
// and the button stays unusable.
TEST_F(FormatsBackendTest, AVideoWithoutFormatsOffersNothingToDownload) {
    ExtractResult result;
    loadWith(result);
    EXPECT_FALSE(backend->loading());
    EXPECT_TRUE(backend->hasResult());
    EXPECT_EQ(backend->formats()->count(), 0);
    EXPECT_EQ(backend->title(), QStringLiteral("Video")) << "no title given";
    EXPECT_EQ(backend->durationText(), QString());
    EXPECT_EQ(backend->selectedRow(), -1);
    EXPECT_EQ(backend->buttonText(), QStringLiteral("Pick a quality"));
    EXPECT_FALSE(backend->canDownload());
    // Neither call may do anything without a row to act on. The zero advance runs work that is
    // already due, so a job started by mistake would be seen.
    backend->moveSelection(1);
    backend->download();
    fake.advance(0);
    EXPECT_TRUE(engine().jobs().empty());
    EXPECT_FALSE(backend->busy());
}

// Whether asking again is offered follows the failure, and the text is the one the client made.
TEST_F(FormatsBackendTest, AFailedLookupSaysWhyAndOffersTryAgainOnlyWhenItMayHelp) {
    struct Case {
        const char *name;
        // Run when the lookup is answered, so a failure is thrown at that point, after the delay,
        // and not while the table is built.
        std::function<ExtractResult()> answer;
        QString message;
        bool canRetry;
    };
    // Status 0 means that no answer came, which allows another try even with the flag false. An
    // empty text is replaced by the one for the failure's code. The playlist case goes through the
    // real reply rules instead of a hand-made exception.
    const Case cases[] = {
        {"no connection", [] () -> ExtractResult { throw ApiException::network(); },
         ApiException::network().message, true},
        {"no answer, even if not marked retryable",
         [] () -> ExtractResult { throw ApiException(0, QStringLiteral("timeout"), QStringLiteral("No answer came."), false); },
         QStringLiteral("No answer came."), true},
        {"a retryable refusal",
         [] () -> ExtractResult { throw ApiException(503, QStringLiteral("network_refresh"),
                                                     QStringLiteral("The server is refreshing. Try again in a moment."), true); },
         QStringLiteral("The server is refreshing. Try again in a moment."), true},
        {"a refusal with no text",
         [] () -> ExtractResult { throw ApiException(422, QStringLiteral("drm_protected"), QString(), false); },
         failureMessage(QStringLiteral("drm_protected")), false},
        {"a playlist",
         [] { return service_rules::extractFrom(Json{{"routing_only", true}}, kLink); },
         QStringLiteral("Playlists aren't supported in the app yet."), false},
    };
    // One backend serves all the cases, so from the second on each lookup starts with the previous
    // error on the page, which gives the check for a cleared error its meaning.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.api().extractAnswers.run(c.answer, 300ms);
        backend->load();
        EXPECT_TRUE(backend->loading());
        EXPECT_FALSE(backend->hasError()) << "a new lookup clears the last error";
        fake.advance(300);
        EXPECT_FALSE(backend->loading());
        ASSERT_TRUE(backend->hasError());
        // Some expected texts come from the same functions as the shown ones; without this check
        // two empty strings would pass as equal.
        EXPECT_FALSE(c.message.isEmpty());
        EXPECT_EQ(backend->errorText(), c.message);
        EXPECT_EQ(backend->canRetry(), c.canRetry);
        EXPECT_FALSE(backend->canDownload());
    }

    // "Try again" after a failure looks the link up anew and shows the video.
    loadWith(clip());
    EXPECT_FALSE(backend->hasError());
    EXPECT_EQ(backend->formats()->count(), 3);
    // Five failed lookups from the table and the successful one make six.
    EXPECT_EQ(fake.api().count(QStringLiteral("extract")), 6);
}

// The second call comes while the first lookup still waits for its answer, and has to be absorbed
// by it rather than queued after it.
TEST_F(FormatsBackendTest, ASecondLoadWhileOneRunsAsksOnce) {
    fake.api().extractAnswers.answer(clip(), 500ms);
    backend->load();
    backend->load();
    fake.advance(500);
    EXPECT_EQ(fake.api().count(QStringLiteral("extract")), 1);
    EXPECT_EQ(backend->formats()->count(), 3);
}

TEST_F(FormatsBackendTest, TheChoiceMovesByClickAndByArrowsAndStopsAtTheEnds) {
    loadWith(clip());
    // Both spies start after the lookup, so the automatic choice of row 0 is not among the counted
    // signals.
    QSignalSpy selection(backend.get(), &FormatsBackend::selectionChanged);
    QSignalSpy rowsChanged(backend->formats(), &FormatListModel::dataChanged);
    backend->select(2);
    EXPECT_EQ(backend->selectedRef(), QStringLiteral("ref-audio"));
    EXPECT_EQ(backend->buttonText(), QStringLiteral("Download 128 kbps"));
    EXPECT_EQ(rowsChanged.count(), 2) << "only the old and the new row are redrawn";
    FormatListModel &rows = *backend->formats();
    EXPECT_FALSE(rows.data(rows.index(0), FormatListModel::SelectedRole).toBool());
    EXPECT_TRUE(rows.data(rows.index(2), FormatListModel::SelectedRole).toBool());

    struct Step {
        int delta;
        int row;
    };
    // Starts at row 2 of 0 to 2: +1 stays at 2, two steps of -1 reach 1 and 0, a third stays at 0,
    // and +5 is cut to the last row, 2.
    for (const Step step : {Step{1, 2}, Step{-1, 1}, Step{-1, 0}, Step{-1, 0}, Step{5, 2}}) {
        backend->moveSelection(step.delta);
        EXPECT_EQ(backend->selectedRow(), step.row) << "after " << step.delta;
    }
    // Unlike moveSelection(), which stops at the nearest end, select() ignores a row that does not
    // exist.
    backend->select(7);
    backend->select(-1);
    EXPECT_EQ(backend->selectedRow(), 2) << "a row outside the list changes nothing";
    // Only real changes signal: the click from 0 to 2, then 2 to 1, 1 to 0 and 0 to 2. The blocked
    // steps and the rows outside the list add nothing.
    EXPECT_EQ(selection.count(), 4);
}

TEST_F(FormatsBackendTest, DownloadStartsOneJobThenGoesToTheDownloadsTab) {
    loadWith(clip());
    backend->select(1);
    backend->download();
    EXPECT_TRUE(backend->busy());
    EXPECT_FALSE(backend->canDownload()) << "the button goes disabled at once";
    // Asked again while the first request is still under way; the single job counted below shows
    // that this call was ignored.
    backend->download();
    settle([this] { return app.tabIndex() == 1; });

    // Has to stop the test on a wrong count, since front() on an empty list is undefined.
    ASSERT_EQ(engine().jobs().size(), 1u);
    const Job job = engine().jobs().front();
    EXPECT_EQ(job->formatRef, QStringLiteral("ref-360"));
    EXPECT_EQ(job->qualityLabel, QStringLiteral("360p"));
    EXPECT_EQ(job->title, QStringLiteral("Night train"));
    EXPECT_EQ(job->pageUrl, kLink);
    EXPECT_EQ(job->thumbnailUrl, std::optional<QString>(QStringLiteral("/thumbs/night.jpg")));
    EXPECT_EQ(pagesClosed, 1);
    EXPECT_EQ(shown(), QString());
}

// The first job is still in preparation when the second page asks, because the default answer to a
// started download takes an hour of virtual time.
TEST_F(FormatsBackendTest, TheSameDownloadAgainSaysSoAndStillGoesToTheDownloadsTab) {
    loadWith(clip());
    backend->download();
    settle([this] { return app.tabIndex() == 1; });
    // Back to the first tab; otherwise the second settle() would find its condition already true
    // and return before the repeat was handled.
    app.setTabIndex(0);

    // A page of its own, as when the link is opened again. The first backend stays alive, and each
    // of the two asks once for the pages to close.
    auto again = std::make_unique<FormatsBackend>();
    again->setApp(&app);
    again->setLink(kLink);
    fake.api().extractAnswers.answer(clip());
    again->load();
    fake.advance(0);
    again->download();
    settle([this] { return app.tabIndex() == 1; });

    EXPECT_EQ(engine().jobs().size(), 1u) << "the running job is not started twice";
    EXPECT_EQ(shown(), QStringLiteral("Already in your downloads"));
    EXPECT_EQ(pagesClosed, 2);
}

TEST_F(FormatsBackendTest, LeavingDuringTheLookupLeavesNothingBehind) {
    fake.api().extractAnswers.run([] () -> ExtractResult { throw ApiException::network(); }, 800ms);
    backend->load();
    // The page goes while its answer is outstanding; time then runs to the moment the failure
    // arrives, when it must bring no message, tab change or close request.
    backend.reset();
    fake.advance(800);
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(app.tabIndex(), 0);
    EXPECT_EQ(pagesClosed, 0);
}

TEST_F(FormatsBackendTest, LeavingDuringTheEnqueueStillCreatesTheJobButChangesNothingOnScreen) {
    loadWith(clip());
    backend->download();
    // With the page gone the tab never changes, so the engine's own signal has to tell when the
    // job is there.
    QSignalSpy listed(&engine(), &DownloadEngine::changed);
    backend.reset();
    settle([&listed] { return listed.count() > 0; });
    // Lets one more notification interval pass, so that a late reaction would show up before the
    // screen is checked.
    fake.advance(DownloadEngine::notifySpacingMs);
    EXPECT_EQ(engine().jobs().size(), 1u);
    EXPECT_EQ(app.tabIndex(), 0);
    EXPECT_EQ(pagesClosed, 0);
    EXPECT_EQ(shown(), QString());
}

} // namespace
