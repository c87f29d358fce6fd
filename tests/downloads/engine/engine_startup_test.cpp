// Start-up: loading the history, reconciling it with the transport, and the history setting.
#include "engine_harness.h"

#include <QCryptographicHash>
#include <QFile>

#include <sqlite3.h>

namespace engine_testing {
namespace {

// Seeds a history file through the store, starts an engine on it and checks what becomes of each
// stored job. The flow is the same throughout: storedJob builds a record, seed writes it, the
// scripted transport and service answers are set, and only then does the engine start, because
// loading and reconciling happen during the start. The checks compare the engine's job list, the
// calls logged by the transport and the service, and the rows on disk. Rows are also read and
// damaged through a second SQLite connection, so that the store's own view is not the only
// witness.
DownloadRecord storedJob(const QString &id, JobState state, qint64 createdAt) {
    DownloadRecord record;
    record.id = id;
    record.pageUrl = QStringLiteral("https://videos.example/watch?v=") + id;
    record.title = QStringLiteral("Clip ") + id;
    record.formatRef = QStringLiteral("ref-") + id;
    record.qualityLabel = QStringLiteral("720p");
    record.ext = QStringLiteral("mp4");
    record.createdAt = createdAt;
    record.state = state;
    record.serverId = QStringLiteral("s-") + id;
    record.downloadUrl = EngineTest::fileLink(id);
    record.bytesDone = 400;
    record.totalBytes = 1000;
    return record;
}

// Adds direct access to the history file to the engine fixture. The helpers are public because the
// spoil functions further down are plain lambdas outside the class and call them on a fixture
// passed by reference.
class StartupTest : public EngineTest {
public:
    // Goes through the store, so the table exists after the first call. The upsert is asynchronous
    // and has to settle before the engine starts or the file is opened directly.
    void seed(const DownloadRecord &record) {
        start(store->upsert(record));
        settle();
    }

    // Returns an empty array when the file cannot be opened. A caller that compares two digests
    // must first assert that one is not empty, or two failed reads would count as an unchanged
    // file.
    QByteArray fileDigest() {
        QFile file(QDir(dir.path()).filePath(SqliteDownloadStore::fileName));
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    }

    // Runs a statement on the history file directly, past the store.
    void rawSql(const char *sql) {
        // ASSERT_EQ returns from the enclosing function and needs it to return void. It ends only
        // this helper, so the calling test carries on after a failed open.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QDir(dir.path()).filePath(SqliteDownloadStore::fileName).toUtf8().constData(), &db),
                  SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        // The message belongs to SQLite and is read here before sqlite3_free releases it. It stays
        // null on success, which the fallback to an empty string covers.
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // Counts rows matching a condition that is pasted into the SQL as it stands; "1" is true for
    // every row and so counts the whole table.
    int rawCount(const char *where) {
        sqlite3 *db = nullptr;
        sqlite3_open(QDir(dir.path()).filePath(SqliteDownloadStore::fileName).toUtf8().constData(), &db);
        sqlite3_stmt *statement = nullptr;
        const QByteArray sql = QByteArray("SELECT COUNT(*) FROM downloads WHERE ") + where;
        sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
        // A statement that could not be prepared stays null, and stepping it does not give
        // SQLITE_ROW. The result is then -1, which no expected count equals, so a broken query
        // cannot pass for an empty table.
        const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return n;
    }

    // After a broken start the engine still takes and runs new jobs.
    void expectAWorkingEngine() {
        // The server job has to be scripted before add, since the new job runs at once and is
        // expected to be downloading when add returns.
        serverJob(QStringLiteral("fresh"));
        Job job = add(videoChoice(), QStringLiteral("https://videos.example/new"));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->state, JobState::downloading);
        // The list runs from newest to oldest, so the job just added is at the front even when
        // older rows were loaded.
        EXPECT_EQ(engine->jobs().front(), job);
    }
};

// One row of the start-up table: the first group of fields describes what the last session left
// behind, the rest what the engine must make of it. userPaused is written to the record's paused
// flag, and finishedFile is the answer to every hasFinishedFile question in that row.
struct ReconcileCase {
    const char *name;
    JobState stored;
    bool userPaused;
    TransferPresence presence;
    bool finishedFile;
    JobState after;
    QStringList transportCalls; // what the engine asked of the transport after start-up, in order
    bool polled;                // whether the kept server job was asked about
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const ReconcileCase &row, std::ostream *out) {
    *out << row.name;
}

class ReconcileTest : public StartupTest, public ::testing::WithParamInterface<ReconcileCase> {};

TEST_P(ReconcileTest, EveryStoredStateIsMatchedWithWhatIsLeft) {
    const ReconcileCase &row = GetParam();
    DownloadRecord record = storedJob(QStringLiteral("j"), row.stored, clock.nowMs() - 60'000);
    record.paused = row.userPaused;
    seed(record);
    // The answers must be in place before startEngine, which already asks these questions while it
    // reconciles the stored job.
    transport.presenceAnswers.byDefault(row.presence);
    transport.hasFinishedFileAnswers.byDefault(row.finishedFile);
    transport.saveToDownloadsAnswers.byDefault(QStringLiteral("/home/u/Downloads/Tarvik/Clip j - 720p.mp4"));
    startEngine();
    Job job = engine->byId(QStringLiteral("j"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, row.after);
    EXPECT_EQ(job->serverId, QStringLiteral("s-j")) << "the server job is kept";
    // The start itself logs these two calls whatever the job's state. Taking them out leaves only
    // the calls made for job j, and their order is part of the comparison.
    QStringList asked = transport.log();
    asked.removeAll(QStringLiteral("init"));
    asked.removeAll(QStringLiteral("prunePartials"));
    EXPECT_EQ(asked, row.transportCalls);
    EXPECT_EQ(api.count(QStringLiteral("status")) > 0, row.polled);
    // Each record carries a server id, so a rerun asks for the status of that server job and must
    // not order a new one.
    EXPECT_EQ(api.count(QStringLiteral("startDownload")), 0);
    EXPECT_EQ(stored(job->id).state, row.after);
}

const QStringList finishedLookup = {QStringLiteral("hasFinishedFile j")};
// The first lookup belongs to reconciling the stored job and the second to the run that follows.
// The run then tries to resume the partial file and, in these rows, goes on to enqueue the
// transfer.
const QStringList rerun = {QStringLiteral("hasFinishedFile j"), QStringLiteral("hasFinishedFile j"),
                           QStringLiteral("resumePartial j"),
                           QStringLiteral("enqueue j")};
// A stored transfer without a finished file is looked up in the transport. Its presence alone
// settles these rows, so no run follows.
const QStringList presenceOnly = {QStringLiteral("hasFinishedFile j"), QStringLiteral("presence j")};
// The presence question falls between the two lookups, which shows that reconciling ends there and
// a new run begins with its own lookup.
const QStringList presenceThenRerun = {QStringLiteral("hasFinishedFile j"), QStringLiteral("presence j"),
                                       QStringLiteral("hasFinishedFile j"), QStringLiteral("resumePartial j"),
                                       QStringLiteral("enqueue j")};
// A finished file is decisive: the engine saves it without asking for the presence, and cleans up
// only after the save.
const QStringList saved = {QStringLiteral("hasFinishedFile j"), QStringLiteral("saveToDownloads j"),
                           QStringLiteral("cleanUp j")};

// With nothing left in the transport, the paused flag decides: a job the user paused stays paused,
// one paused otherwise runs again. A transfer that is still active wins over the flag and shows as
// downloading. A job stored as saving goes straight to the save without a lookup, and saved,
// failed and canceled jobs cause no transport call of their own. The row names become test names,
// so they must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    StoredStates, ReconcileTest,
    ::testing::Values(
        // Cut off in the server phase: back to the queue, and the run polls the kept job at once.
        ReconcileCase{"preparing", JobState::preparing, false, TransferPresence::none, false, JobState::downloading, rerun, true},
        ReconcileCase{"starting", JobState::starting, false, TransferPresence::none, false, JobState::downloading, rerun, true},
        ReconcileCase{"queued", JobState::queued, false, TransferPresence::none, false, JobState::downloading, rerun, true},
        ReconcileCase{"waiting", JobState::waiting, false, TransferPresence::none, false, JobState::downloading,
                      {QStringLiteral("hasFinishedFile j"), QStringLiteral("hasFinishedFile j"), QStringLiteral("resumePartial j"),
                       QStringLiteral("enqueue j")}, true},
        ReconcileCase{"downloadingStillRunning", JobState::downloading, false, TransferPresence::active, false,
                      JobState::downloading, presenceOnly, false},
        ReconcileCase{"downloadingHeldPaused", JobState::downloading, false, TransferPresence::paused, false,
                      JobState::paused, presenceOnly, false},
        ReconcileCase{"downloadingGone", JobState::downloading, false, TransferPresence::none, false, JobState::downloading,
                      presenceThenRerun, true},
        ReconcileCase{"downloadingFinishedMeanwhile", JobState::downloading, false, TransferPresence::none, true,
                      JobState::saved, saved, false},
        ReconcileCase{"pausedByUserNothingLeft", JobState::paused, true, TransferPresence::none, false, JobState::paused,
                      presenceOnly, false},
        ReconcileCase{"pausedNotByUserNothingLeft", JobState::paused, false, TransferPresence::none, false,
                      JobState::downloading, presenceThenRerun, true},
        ReconcileCase{"pausedButRunning", JobState::paused, true, TransferPresence::active, false, JobState::downloading,
                      presenceOnly, false},
        ReconcileCase{"saving", JobState::saving, false, TransferPresence::none, false, JobState::saved,
                      {QStringLiteral("saveToDownloads j"), QStringLiteral("cleanUp j")}, false},
        ReconcileCase{"saved", JobState::saved, false, TransferPresence::none, false, JobState::saved, {}, false},
        ReconcileCase{"failed", JobState::failed, false, TransferPresence::none, false, JobState::failed, {}, false},
        ReconcileCase{"canceled", JobState::canceled, false, TransferPresence::none, false, JobState::canceled, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, ASecondCompleteReportDuringTheRepeatedSaveDoesNotSaveTwice) {
    seed(storedJob(QStringLiteral("j"), JobState::saving, clock.nowMs()));
    // The save takes a second, so it is still under way when the complete event arrives. The
    // two-second wait below outlasts it and would also reveal a second save.
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/x.mp4"), 1s);
    startEngine();
    transport.emitEvent(statusEvent(QStringLiteral("j"), TransportStatus::complete));
    wait(2s);
    EXPECT_EQ(count(QStringLiteral("saveToDownloads")), 1);
    EXPECT_EQ(engine->byId(QStringLiteral("j"))->state, JobState::saved);
}

TEST_F(StartupTest, OneUnreadableRowCostsOnlyItself) {
    const qint64 now = clock.nowMs();
    seed(storedJob(QStringLiteral("older"), JobState::saved, now - 3000));
    seed(storedJob(QStringLiteral("broken"), JobState::failed, now - 2000));
    seed(storedJob(QStringLiteral("newer"), JobState::waiting, now - 1000));
    // A file written by a table that allowed it: the same columns without their constraints.
    store = std::make_unique<SqliteDownloadStore>(dir.path()); // let go of the file
    // All four statements run in one sqlite3_exec call. The old table has to be dropped before the
    // copy can take its name, and the seeding has to come first because it fills the table being
    // copied.
    rawSql("CREATE TABLE loose AS SELECT * FROM downloads; DROP TABLE downloads; "
           "ALTER TABLE loose RENAME TO downloads; UPDATE downloads SET title = NULL WHERE id = 'broken'");

    transport.hasFinishedFileAnswers.byDefault(false);
    // The waiting job runs again after the start; a service that keeps answering preparing holds
    // it in the server phase.
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    startEngine();
    QStringList ids;
    for (const Job &job : engine->jobs())
        ids << job->id;
    // Newest first, and the row between the two is left out without stopping the load.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("newer"), QStringLiteral("older")}));
    EXPECT_EQ(count(QStringLiteral("prunePartials")), 0) << "the broken row's files may still be needed";
    EXPECT_EQ(count(QStringLiteral("pruneTemporaryFiles")), 1) << "temporary files nobody names still go";
    EXPECT_EQ(rawCount("id = 'broken' AND title IS NULL"), 1) << "the row stays as it was";
    expectAWorkingEngine();
    // Asked again after a new job was added and stored, since those later writes must not touch
    // the unreadable row either.
    EXPECT_EQ(rawCount("id = 'broken' AND title IS NULL"), 1);
}

// One way to make the history file unusable. spoil runs before the engine starts and must leave a
// file that can be read, because the test takes its digest next.
struct UnusableHistory {
    const char *name;
    std::function<void(StartupTest &)> spoil;
};

void PrintTo(const UnusableHistory &row, std::ostream *out) {
    *out << row.name;
}

class UnusableHistoryTest : public StartupTest, public ::testing::WithParamInterface<UnusableHistory> {};

TEST_P(UnusableHistoryTest, GivesAnEmptyHistoryAWorkingEngineAndAFileLeftAlone) {
    GetParam().spoil(*this);
    const QByteArray before = fileDigest();
    // Without this check a missing file would give two empty digests, and the comparison at the
    // end would pass.
    ASSERT_FALSE(before.isEmpty());
    startEngine();
    EXPECT_TRUE(engine->jobs().empty());
    // With no readable history the engine cannot tell which partial files belong to a job, so it
    // prunes none of them; the temporary files are still pruned.
    EXPECT_EQ(count(QStringLiteral("prunePartials")), 0);
    EXPECT_EQ(count(QStringLiteral("pruneTemporaryFiles")), 1);
    // Runs before the second digest on purpose: the file must stay the same byte for byte even
    // after a new job has been added and started.
    expectAWorkingEngine();
    EXPECT_EQ(fileDigest(), before);
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(SqliteDownloadStore::fileName)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableHistoryTest,
    ::testing::Values(
        UnusableHistory{"notADatabase",
                        [](StartupTest &t) {
                            QFile file(QDir(t.dir.path()).filePath(SqliteDownloadStore::fileName));
                            // Opening with WriteOnly truncates the file, so only the text remains.
                            // A failed assertion here leaves the lambda, not the test.
                            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                            file.write(QByteArray("these are the user's own notes, not a database\n").repeated(100));
                        }},
        UnusableHistory{"tableWithoutAColumn",
                        [](StartupTest &t) {
                            // The seed creates the table with its full set of columns; only then
                            // is there a paused column to drop.
                            t.seed(storedJob(QStringLiteral("a"), JobState::saved, t.clock.nowMs()));
                            t.store = std::make_unique<SqliteDownloadStore>(t.dir.path()); // let go of the file
                            t.rawSql("ALTER TABLE downloads DROP COLUMN paused");
                        }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, PruningKeepsWhatLiveJobsNeed) {
    const qint64 now = clock.nowMs();
    for (const auto &[id, state] : std::vector<std::pair<QString, JobState>>{
             {QStringLiteral("s"), JobState::saved}, {QStringLiteral("c"), JobState::canceled},
             {QStringLiteral("f"), JobState::failed}, {QStringLiteral("p"), JobState::paused}})
        seed(storedJob(id, state, now));
    startEngine();
    const auto pruned = transport.callsTo(QStringLiteral("prunePartials"));
    ASSERT_EQ(pruned.size(), 1u);
    EXPECT_EQ(pruned[0].allIds, (QSet<QString>{"s", "c", "f", "p"}));
    // A failed job counts as live beside the paused one, as it can still be retried. Saved and
    // canceled jobs are known to the pruning but no longer live.
    EXPECT_EQ(pruned[0].liveIds, (QSet<QString>{"f", "p"}));
}

TEST_F(StartupTest, WithHistoryOffFinishedJobsGoAtStartUnlessTheirFileIsPrivate) {
    const qint64 now = clock.nowMs();
    DownloadRecord privateSave = storedJob(QStringLiteral("private"), JobState::saved, now - 1);
    // A path inside the test's own data directory makes this a private file. The plain saved
    // record has no path and is removed like the other finished jobs.
    privateSave.filePath = QDir(dir.path()).filePath(QStringLiteral("saved/Tarvik/p.mp4"));
    for (const DownloadRecord &record :
         {storedJob(QStringLiteral("saved"), JobState::saved, now - 5), storedJob(QStringLiteral("failed"), JobState::failed, now - 4),
          storedJob(QStringLiteral("canceled"), JobState::canceled, now - 3),
          [&] { auto r = storedJob(QStringLiteral("paused"), JobState::paused, now - 2); r.paused = true; return r; }(),
          privateSave})
        seed(record);
    // Switched off after seeding and before the start, which is when the finished rows are
    // dropped. Of five rows two remain: the private save at now - 1 and the paused job at now - 2,
    // in that order.
    keepHistory = false;
    startEngine();
    QStringList ids;
    for (const Job &job : engine->jobs())
        ids << job->id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("private"), QStringLiteral("paused")}));
    EXPECT_EQ(rawCount("1"), 2);
    EXPECT_TRUE(engine->hasPrivateFiles());
    EXPECT_FALSE(engine->hasUnfinishedDownloads()) << "a paused job does not keep the window open";

    // A job that finishes while history is off leaves no row; turning history on writes it.
    Job job = downloadingJob(QStringLiteral("s9"), videoChoice(), QStringLiteral("https://videos.example/9"));
    transport.saveToDownloadsAnswers.answer(QStringLiteral("/home/u/Downloads/Tarvik/n.mp4"));
    transport.emitEvent(statusEvent(job->id, TransportStatus::complete));
    settle();
    ASSERT_EQ(job->state, JobState::saved);
    // Kept in a named variable because constData points into it for both counts below.
    const QByteArray itsRow = "id = '" + job->id.toUtf8() + "'";
    EXPECT_EQ(rawCount(itsRow.constData()), 0);
    keepHistory = true;
    // Changing the flag is followed by this call, which brings the file in line with the setting
    // and writes the row of the job already saved.
    start(engine->applyKeepHistory());
    settle();
    EXPECT_EQ(rawCount(itsRow.constData()), 1);
}

TEST_F(StartupTest, ClearFinishedKeepsPrivateFilesOnlyWhenAsked) {
    const qint64 now = clock.nowMs();
    DownloadRecord privateSave = storedJob(QStringLiteral("private"), JobState::saved, now - 2);
    privateSave.filePath = QDir(dir.path()).filePath(QStringLiteral("saved/Tarvik/p.mp4"));
    seed(privateSave);
    seed(storedJob(QStringLiteral("failed"), JobState::failed, now - 1));
    startEngine();
    // With false, the failed job goes but the saved job with a private file stays, and no file is
    // deleted.
    start(engine->clearFinished(false));
    settle();
    ASSERT_EQ(engine->jobs().size(), 1u);
    EXPECT_EQ(engine->jobs().front()->id, QStringLiteral("private"));
    EXPECT_EQ(count(QStringLiteral("deleteFile")), 0);

    // The default also takes the private save. Exactly one deleteFile call follows, for its path;
    // the failed job cleared before had no file path to delete.
    start(engine->clearFinished());
    settle();
    EXPECT_TRUE(engine->jobs().empty());
    EXPECT_EQ(transport.log().filter(QStringLiteral("deleteFile")), QStringList{QStringLiteral("deleteFile ") + *privateSave.filePath});
    EXPECT_EQ(rawCount("1"), 0);
}

TEST_F(StartupTest, TheScreensQuestions) {
    const qint64 now = clock.nowMs();
    DownloadRecord savedJob = storedJob(QStringLiteral("saved"), JobState::saved, now - 2);
    // This path lies outside the data directory, so the job does not count as having a private
    // file.
    savedJob.filePath = QStringLiteral("/home/u/Downloads/Tarvik/a.mp4");
    seed(savedJob);
    seed(storedJob(QStringLiteral("failed"), JobState::failed, now - 1));
    transport.openFileAnswers.answer(true);
    startEngine();
    EXPECT_FALSE(engine->hasUnfinishedDownloads());
    EXPECT_TRUE(engine->activeJobs().empty());
    EXPECT_FALSE(engine->hasPrivateFiles());

    auto opened = start(engine->openFile(engine->byId(QStringLiteral("saved"))));
    // The failed job has no file path. The answer is false without a call to the transport, which
    // is why the log holds a single openFile entry.
    auto noFile = start(engine->openFile(engine->byId(QStringLiteral("failed"))));
    settle();
    EXPECT_EQ(opened->value, true);
    EXPECT_EQ(noFile->value, false);
    EXPECT_EQ(transport.log().filter(QStringLiteral("openFile")), QStringList{QStringLiteral("openFile ") + *savedJob.filePath});
}

TEST_F(StartupTest, AJobAddedWhileTheHistoryLoadsComesAfterIt) {
    seed(storedJob(QStringLiteral("old"), JobState::saved, clock.nowMs() - 1000));
    makeEngine();
    start(engine->init()); // not settled: the history is still loading
    serverJob(QStringLiteral("new"), JobPhase::preparing);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    auto added = start(engine->enqueue(videoChoice(), [] {}, QStringLiteral("https://videos.example/new"), std::nullopt,
                                       QStringLiteral("New")));
    // The enqueue waits for the history instead of failing or overtaking it. Once both have
    // settled, the new job stands before the loaded one.
    EXPECT_FALSE(added->done());
    settle();
    ASSERT_TRUE(added->value);
    ASSERT_EQ(engine->jobs().size(), 2u);
    EXPECT_EQ(engine->jobs()[0], *added->value);
    EXPECT_EQ(engine->jobs()[1]->id, QStringLiteral("old"));
}

TEST_F(StartupTest, ATransportThatNeverStartsDelaysStartUpByTwentySecondsAtMost) {
    seed(storedJob(QStringLiteral("j"), JobState::preparing, clock.nowMs()));
    // The transport would answer only after an hour. The start gives up waiting at 20 s: it is
    // still pending after 19 s and done one second later, and pruning has run all the same.
    transport.initAnswers.answer({}, 1h);
    api.statusAnswers.byDefault(statusIn(JobPhase::preparing));
    makeEngine();
    auto initializing = start(engine->init());
    wait(19s);
    EXPECT_FALSE(initializing->done());
    wait(1s);
    EXPECT_TRUE(initializing->done());
    EXPECT_EQ(count(QStringLiteral("prunePartials")), 1);
}

} // namespace
} // namespace engine_testing
