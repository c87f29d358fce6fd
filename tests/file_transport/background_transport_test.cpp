// The file transport over a real transfer service against a loopback HTTPS file host: attempts,
// stale reports, the completion check and the start-up notes.
#include "async/real_clock.h"
#include "core/platform_bridge.h"
#include "downloads/background_transport.h"

#include "api/json.h"
#include "api/qstring_printer.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using testing_support::runTask;
using namespace std::chrono_literals;

// The text is 12 bytes long, so 20'000 repeats make 240'000 bytes. The slow answer sends the first
// 1000 bytes of it in each chunk, so it must stay at least that long.
const QByteArray body = QByteArray("media bytes ").repeated(20'000); // 240 kB

// Each test gets its own server, temporary folder and event list, and creates its transport with
// makeTransport. The transport's events land in one list, and the tests wait on that list. The
// transport is a local of the test body, so it is gone before the members it was built from.
class BackgroundTransportTest : public ::testing::Test {
protected:
    BackgroundTransportTest() {
        // The last piece of the URL picks the answer. The handler holds its own copy of the shared
        // flag, so the server's thread never reaches into the test object.
        server.server().Get(R"(/d/(\w+))", [stopping = stopping](const httplib::Request &request,
                                                                  httplib::Response &response) {
            const std::string name = request.matches[1];
            if (name == "missing") {
                response.status = 404;
                return;
            }
            if (name == "page") {
                response.set_content("<html>Sorry, try later</html>", "text/html; charset=utf-8");
                return;
            }
            if (name == "slow") { // keeps its transfer running for a while
                // Each call waits 50 ms and sends 1000 bytes. The offsets run 0, 1000, 2000 and so
                // on, and the first one above 200'000 is 201'000, in the 202nd call. An
                // undisturbed answer therefore lasts about 10 seconds: far longer than the idle
                // wait of 300 ms, yet shorter than the 20 seconds that waitForStatus allows.
                response.set_chunked_content_provider("video/mp4", [stopping](size_t offset, httplib::DataSink &sink) {
                    std::this_thread::sleep_for(50ms);
                    // The flag is read after the sleep, so a running answer notices it within
                    // about 50 ms. Returning false breaks the answer off.
                    if (*stopping)
                        return false;
                    if (!sink.write(body.constData(), 1000))
                        return false; // the client went away
                    if (offset > 200'000)
                        sink.done();
                    return true;
                });
                return;
            }
            // Any other name, such as "good", is answered at once with the whole body. This is the
            // only answer with an ETag.
            response.set_header("ETag", "\"v1\"");
            response.set_content(body.toStdString(), "video/mp4");
        });
        server.start();
    }

    ~BackgroundTransportTest() override { *stopping = true; } // ends a slow answer before the server stops

    // Every transport made in one test works on the same app folder, so a second one finds the
    // notes and files that the first one left. Their events go into the same list.
    std::unique_ptr<BackgroundFileTransport> makeTransport() {
        BackgroundTransportSettings settings;
        settings.appDataFolder = dir.filePath("app");
        settings.service.connectTo = server.connectTo();
        settings.service.extraCaFile = server.caFile();
        // The slow answer sends something about every 50 ms, so it stays far inside this limit.
        settings.service.stallLimit = 5s;
        settings.idleWait = 300ms; // a transfer that keeps running is given up on sooner
        settings.downloadsFolder = [this] { return dir.filePath("Downloads"); };
        auto transport = std::make_unique<BackgroundFileTransport>(settings, clock, platform);
        // The transport is also the context object of the connection, so the lambda with its
        // captured test object goes away together with the transport.
        QObject::connect(transport.get(), &FileTransport::events, transport.get(),
                         [this](std::shared_ptr<const TransportEvent> event) { events.push_back(event); });
        return transport;
    }

    // The name selects the server's answer: "slow" gives /d/slow. File name and title are the same
    // for every request, so two requests with one id differ in nothing but their URL.
    TransportRequest request(const QString &id, const QString &name) const {
        TransportRequest r;
        r.id = id;
        r.url = QStringLiteral("https://files.tarvik.example/d/") + name;
        r.fileName = QStringLiteral("clip.mp4");
        r.title = QStringLiteral("Clip");
        return r;
    }

    // The statuses reported for a job, in order.
    std::vector<TransportStatus> statuses(const QString &id) const {
        // The list mixes several kinds of event. The cast picks out the status events, and the
        // others are skipped.
        std::vector<TransportStatus> seen;
        for (const auto &event : events)
            if (const auto *status = dynamic_cast<const TransportStatusEvent *>(event.get()); status && status->id == id)
                seen.push_back(status->status);
        return seen;
    }

    // Searches from the newest event backwards and gives null when the job has no status yet. The
    // pointer belongs to an entry of events, so it must not be used after that list is cleared.
    const TransportStatusEvent *lastStatus(const QString &id) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (const auto *status = dynamic_cast<const TransportStatusEvent *>(it->get()); status && status->id == id)
                return status;
        return nullptr;
    }

    // Keeps the event loop running while it checks, because the transport needs the loop to make
    // progress. It counts everything still in events, so a status seen earlier satisfies it at
    // once; clear the list first to wait for a new one. Gives false after 20 seconds.
    bool waitForStatus(const QString &id, TransportStatus wanted, int count = 1) {
        return QTest::qWaitFor(
            [&] {
                const auto seen = statuses(id);
                return std::count(seen.begin(), seen.end(), wanted) >= count;
            },
            20'000);
    }

    // Declared first and so destroyed last: the folder is removed only after the server and the
    // other members are gone.
    QTemporaryDir dir;
    // Written by the test thread and read by the server's threads, hence atomic. Shared ownership
    // keeps it valid for as long as a handler holds it.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    testing_support::HttpsTestServer server;
    async::RealClock clock;
    PlatformBridge platform;
    std::vector<std::shared_ptr<const TransportEvent>> events;
};

TEST_F(BackgroundTransportTest, AFinishedTransferIsVerifiedAndSavedIntoDownloads) {
    auto transport = makeTransport();
    runTask(transport->init());
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    EXPECT_TRUE(runTask(transport->hasFinishedFile(request("job1", "good"))));
    const auto saved = runTask(transport->saveToDownloads(request("job1", "good"), false));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, dir.filePath("Downloads/Tarvik/clip.mp4"));
    QFile file(*saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // Saving again answers the same path and touches nothing.
    EXPECT_EQ(runTask(transport->saveToDownloads(request("job1", "good"), false)), saved);
    // A second copy would show up here under another name, since existing files are not
    // overwritten.
    EXPECT_EQ(QDir(dir.filePath("Downloads/Tarvik")).entryList(QDir::Files), QStringList{"clip.mp4"});
}

TEST_F(BackgroundTransportTest, AnErrorPageIsRejectedAndDeleted) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "page"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::failed));
    // The server answered without an error status, so the failure comes from the check of what
    // arrived. The flag tells this apart from a transfer that failed by itself.
    EXPECT_TRUE(lastStatus("job1")->rejected);
    EXPECT_FALSE(QFile::exists(dir.filePath("app/dl/job1/clip.mp4")));
    EXPECT_FALSE(runTask(transport->hasFinishedFile(request("job1", "page"))));
    // Without a verified file, saving throws instead of answering with an empty value.
    EXPECT_THROW(runTask(transport->saveToDownloads(request("job1", "page"), false)), UnverifiedFileException);
}

TEST_F(BackgroundTransportTest, FailuresCarryTheirStatusCode) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("gone", "missing"))));
    ASSERT_TRUE(waitForStatus("gone", TransportStatus::failed));
    // The code is optional, and an empty one does not equal 404, so this also checks that a code
    // is present.
    EXPECT_EQ(lastStatus("gone")->statusCode, 404);

    TransportRequest refused = request("refused", "good");
    refused.url = QStringLiteral("https://localhost:%1/d/good").arg(testing_support::refusedPort()); // no answer at all
    ASSERT_TRUE(runTask(transport->enqueue(refused)));
    ASSERT_TRUE(waitForStatus("refused", TransportStatus::failed));
    // No HTTP answer came, so there is no code to report. The empty value is what separates a
    // failed connection from an error sent by the file host.
    EXPECT_FALSE(lastStatus("refused")->statusCode.has_value());
}

TEST_F(BackgroundTransportTest, ARunningTransferIsTakenOverOnlyForTheSameFile) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    EXPECT_EQ(runTask(transport->presence("job1")), TransferPresence::active);
    // The id matches the running transfer but the URL does not: /d/good against /d/slow. Taking it
    // over would deliver the wrong file under this request.
    EXPECT_FALSE(runTask(transport->resumePartial(request("job1", "good"))));
    EXPECT_TRUE(runTask(transport->resumePartial(request("job1", "slow"))));
    // One task after a successful takeover shows that the running transfer was kept and no second
    // one was started beside it.
    EXPECT_EQ(transport->service()->allTasks(BackgroundFileTransport::group).size(), 1u);
    EXPECT_FALSE(runTask(transport->pause("job1"))) << "requests of the app never allow pausing";
    // Left alone, the slow answer would go on for about 10 seconds.
    runTask(transport->cancel("job1"));
}

TEST_F(BackgroundTransportTest, ACanceledAttemptIsRetiredAndItsLateReportsAreIgnored) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    const QString first = transport->currentAttempt("job1");
    EXPECT_EQ(first, QStringLiteral("job1"));
    // Goes to the service directly, so the transport learns of the cancellation only through the
    // service's report, not through its own cancel.
    transport->service()->cancelTasksWithIds({first}); // canceled behind the app's back
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::canceled));
    // The attempt has already been replaced when the wait returns, so the next enqueue runs under
    // an id that no earlier task has used.
    const QString second = transport->currentAttempt("job1");
    EXPECT_TRUE(second.startsWith(QStringLiteral("job1-r"))) << second.toStdString();

    // Drops the statuses of the first attempt. Otherwise the checks below could not tell its
    // reports from those of the second.
    events.clear();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    // A later attempt keeps its file in a subfolder named after the attempt, which gives each of
    // them its own path.
    EXPECT_TRUE(QFile::exists(dir.filePath("app/dl/job1/" + second + "/clip.mp4")));
    // A late "canceled" from the first attempt would stand after "complete" and fail here.
    EXPECT_EQ(statuses("job1").back(), TransportStatus::complete);
}

TEST_F(BackgroundTransportTest, AnAttemptNoteThatCannotBeTrustedGivesAFreshAttempt) {
    QDir().mkpath(dir.filePath("app/attempts"));
    // Each note is a file named after its job and holds the id of the job's current attempt. The
    // first is empty, the second holds an id that does not begin with its own job's name, and only
    // the third fits its job.
    for (const auto &[job, content] : {std::pair{"blank", ""}, std::pair{"other", "someone-r1"},
                                       std::pair{"kept", "kept-rabc"}}) {
        QFile note(dir.filePath("app/attempts/") + job);
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(content);
    }
    auto transport = makeTransport();
    runTask(transport->init());
    // Notes may still be waiting to be written. Without this the files read below could hold their
    // old contents.
    transport->flushNotes();
    for (const char *job : {"blank", "other"}) {
        const QString attempt = transport->currentAttempt(job);
        EXPECT_TRUE(attempt.startsWith(QString::fromLatin1(job) + "-r")) << attempt.toStdString();
        QFile note(dir.filePath("app/attempts/") + job);
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(note.readAll()), attempt) << "the fresh attempt is noted";
    }
    // A note that fits its job is taken over unchanged, so the attempt survives a restart.
    EXPECT_EQ(transport->currentAttempt("kept"), QStringLiteral("kept-rabc"));
}

TEST_F(BackgroundTransportTest, CleanUpRemovesTheJobsFolderButNeverWithoutAnId) {
    auto transport = makeTransport();
    runTask(transport->init());
    QDir().mkpath(dir.filePath("app/dl/job1"));
    // The temporary object creates an empty file and closes it at the end of the statement.
    QFile(dir.filePath("app/dl/job1/clip.mp4")).open(QIODevice::WriteOnly);
    // With an empty id the job's folder would come out as app/dl itself, the parent of every job's
    // folder.
    runTask(transport->cleanUp(request("", "good")));
    EXPECT_TRUE(QFile::exists(dir.filePath("app/dl/job1/clip.mp4")));
    runTask(transport->cleanUp(request("job1", "good")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("app/dl/job1")));
}

TEST_F(BackgroundTransportTest, AnEnqueueOverARunningTransferStopsItAndStartsAFreshAttempt) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    ASSERT_EQ(transport->currentAttempt("job1"), QStringLiteral("job1"));

    // The running transfer does not end by itself within the idle wait: it is canceled and retired.
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
    const QString attempt = transport->currentAttempt("job1");
    EXPECT_TRUE(attempt.startsWith(QStringLiteral("job1-r"))) << attempt.toStdString();
    // The old task is gone; the new one may already have finished.
    for (const auto &task : transport->service()->allTasks(BackgroundFileTransport::group))
        EXPECT_EQ(task.taskId, attempt);
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    QFile file(dir.filePath("app/dl/job1/" + attempt + "/clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole body shows that the file came from the second transfer and not from the chunks of
    // the slow one.
    EXPECT_EQ(file.readAll(), body);
}

TEST_F(BackgroundTransportTest, OfTwoQuickEnqueuesOnlyTheSecondTransfers) {
    auto transport = makeTransport();
    ASSERT_TRUE(runTask(transport->enqueue(request("job1", "slow"))));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
    // Both wait for the running transfer to end; the newer call takes over.
    auto first = transport->enqueue(request("job1", "missing"));
    // Both calls are made before either result is awaited, so the second arrives while the first
    // is still waiting.
    auto second = transport->enqueue(request("job1", "good"));
    // Being overtaken is an ordinary outcome: the older call answers false and does not throw.
    EXPECT_FALSE(runTask(std::move(first))) << "a newer action for the job began";
    EXPECT_TRUE(runTask(std::move(second)));
    ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    EXPECT_TRUE(runTask(transport->hasFinishedFile(request("job1", "good"))));
    const auto requests = server.requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const auto &logged) { return logged.path == "/d/missing"; }))
        << "the first call never reached the file host";
    EXPECT_TRUE(transport->service()->allTasks(BackgroundFileTransport::group).empty());
}

TEST_F(BackgroundTransportTest, OnlyProgressBetweenZeroAndOneIsForwarded) {
    auto transport = makeTransport();
    runTask(transport->init());
    // The updates are emitted by hand on the service's signal, so no transfer runs and every value
    // can be chosen.
    transfer::TaskProgressUpdate update;
    update.task.taskId = transport->currentAttempt("job1");
    update.task.group = BackgroundFileTransport::group;
    // NaN is neither below 0 nor above 1, so a check that only rejects those two ranges would let
    // it through. Both ends, 0.0 and 1.0, are valid.
    for (const double progress : {-1.0, 1.5, std::nan(""), 0.0, 0.25, 1.0}) {
        update.progress = progress;
        Q_EMIT transport->service()->progressChanged(update);
    }
    update.task.taskId = QStringLiteral("job1-rold"); // a retired attempt of the same job
    // The metadata still names the right job. The update has to be dropped because its task id is
    // not the current attempt.
    update.task.metaData = QStringLiteral("job1");
    update.progress = 0.5;
    Q_EMIT transport->service()->progressChanged(update);

    // The event loop does not run between the signals and this loop, so the forwarding has to
    // happen within the emit itself.
    std::vector<double> forwarded;
    for (const auto &event : events)
        if (const auto *progress = dynamic_cast<const TransportProgressEvent *>(event.get()))
            forwarded.push_back(progress->progress);
    EXPECT_EQ(forwarded, (std::vector<double>{0.0, 0.25, 1.0}));
}

// A save interrupted by the end of the process, as the next run finds it: the note says the move
// began, and the job's file and the note's target are wherever the interruption left them.
enum class TargetHolds { wholeFile, halfFile, nothing, emptyFile };

// Each case describes what the interruption left behind and what the next run must make of it.
struct InterruptedSaveCase {
    const char *name;
    // GoogleTest finds this function by itself and prints the case's name in its messages instead
    // of raw bytes.
    friend void PrintTo(const InterruptedSaveCase &c, std::ostream *os) { *os << c.name; }
    // False stands for a move that had already taken the file out of the job's folder.
    bool jobFileStays;
    const char *target; // in Downloads/Tarvik
    TargetHolds holds;
    const char *answer; // in Downloads/Tarvik; empty: UnverifiedFileException
    QStringList left;   // the files in Downloads/Tarvik afterwards
};

class InterruptedSaveTest : public BackgroundTransportTest,
                            public ::testing::WithParamInterface<InterruptedSaveCase> {};

TEST_P(InterruptedSaveTest, IsFinishedOnceWithoutTouchingAnythingElse) {
    const InterruptedSaveCase &c = GetParam();
    {
        // The inner scope destroys the first transport before its files are changed, so the second
        // one starts from the disk alone, as a new process would.
        auto transport = makeTransport();
        ASSERT_TRUE(runTask(transport->enqueue(request("job1", "good"))));
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
    }
    const QString notePath = dir.filePath("app/dl/job1/.verified.json");
    QFile noteFile(notePath);
    ASSERT_TRUE(noteFile.open(QIODevice::ReadOnly));
    // The note comes from a real transfer and only the two fields about the move are added, so the
    // rest of it matches the job's file.
    Json note = Json::parse(noteFile.readAll().toStdString());
    noteFile.close();
    const QString jobFile = QString::fromStdString(note["path"].get<std::string>());
    const QString saved = dir.filePath("Downloads/Tarvik");
    const QString target = QDir(saved).filePath(QString::fromLatin1(c.target));
    note["moving"] = QDateTime::currentMSecsSinceEpoch();
    note["target"] = target.toStdString();
    ASSERT_TRUE(noteFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    noteFile.write(QByteArray::fromStdString(note.dump()));
    noteFile.close();
    QDir().mkpath(saved);
    // Naming the file does not create it. Only the cases that open it put something at the target.
    QFile out(target);
    switch (c.holds) {
    case TargetHolds::wholeFile:
        ASSERT_TRUE(QFile::copy(jobFile, target));
        break;
    case TargetHolds::halfFile:
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(body.left(body.size() / 2));
        out.close();
        break;
    case TargetHolds::emptyFile:
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.close();
        break;
    case TargetHolds::nothing:
        break;
    }
    if (!c.jobFileStays) {
        ASSERT_TRUE(QFile::remove(jobFile));
    }

    auto transport = makeTransport();
    runTask(transport->init());
    // An empty answer marks the cases where no whole file is left to deliver.
    if (*c.answer) {
        const auto answer = runTask(transport->saveToDownloads(request("job1", "good"), false));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, QDir(saved).filePath(QString::fromLatin1(c.answer)));
        QFile file(*answer);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), body);
        // The note now says where the file is.
        EXPECT_EQ(runTask(transport->saveToDownloads(request("job1", "good"), false)), answer);
    } else {
        EXPECT_THROW(runTask(transport->saveToDownloads(request("job1", "good"), false)), UnverifiedFileException);
    }
    // The exact list also catches a leftover ".part" file or a needless numbered copy. Sorted by
    // name, "clip (2).mp4" comes before "clip.mp4", because a space sorts before a dot.
    EXPECT_EQ(QDir(saved).entryList(QDir::Files, QDir::Name), c.left);
}

// A whole file under a final name is accepted as the result, with or without the job's file. A
// ".part" file never is, even at full length. If the job's file is still there, a half ".part" is
// cleared and the save runs again. An empty "clip.mp4" may belong to someone else, so it stays and
// the save takes "clip (2).mp4".
INSTANTIATE_TEST_SUITE_P(Interruptions, InterruptedSaveTest, ::testing::Values(
    InterruptedSaveCase{"movedToItsTarget", false, "clip (2).mp4", TargetHolds::wholeFile, "clip (2).mp4",
                        {"clip (2).mp4"}},
    InterruptedSaveCase{"targetOfTheWrongSize", false, "clip.mp4", TargetHolds::halfFile, "", {"clip.mp4"}},
    InterruptedSaveCase{"onlyAPartFileLeft", false, "clip.mp4.part", TargetHolds::wholeFile, "",
                        {"clip.mp4.part"}},
    InterruptedSaveCase{"halfCopiedPartFile", true, "clip.mp4.part", TargetHolds::halfFile, "clip.mp4",
                        {"clip.mp4"}},
    InterruptedSaveCase{"wholeCopyBesideTheJobsFile", true, "clip.mp4", TargetHolds::wholeFile, "clip.mp4",
                        {"clip.mp4"}},
    InterruptedSaveCase{"emptyReservedName", true, "clip.mp4", TargetHolds::emptyFile, "clip (2).mp4",
                        {"clip (2).mp4", "clip.mp4"}},
    InterruptedSaveCase{"nothingAtTheTarget", true, "clip.mp4", TargetHolds::nothing, "clip.mp4",
                        {"clip.mp4"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The decision rests on the number after "errno = ", not on the words around it.
TEST(IsOutOfSpace, KnowsTheDiskFullCodesOfBothPlatforms) {
    for (const char *text : {"write failed (OS Error: No space left on device, errno = 28)", "errno = 39",
                             "errno = 112", "Disk quota exceeded, errno = 122"})
        EXPECT_TRUE(BackgroundFileTransport::isOutOfSpace(QString::fromLatin1(text))) << text;
    // The number must match as a whole: "errno = 280" begins like "errno = 28" but is another
    // code. Words without a number are not enough, and the capital in "Errno" does not match.
    for (const char *text : {"errno = 2", "errno = 280", "no space", "Errno = 28"})
        EXPECT_FALSE(BackgroundFileTransport::isOutOfSpace(QString::fromLatin1(text))) << text;
}

} // namespace
