// The history store on a real SQLite file in a temporary folder.
#include "api/qstring_printer.h"
#include "downloads/engine/download_store.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <ostream>
#include <vector>

using testing_support::runTask;

// GoogleTest finds this through the namespace of JobState, so it stands outside the unnamed
// namespace below. A failed comparison of two states then prints their names.
inline void PrintTo(JobState state, std::ostream *out) {
    *out << jobStateName(state).toStdString();
}

namespace {

// Direct access to the file, to look behind the store and to make files it did not write.
class RawDatabase {
public:
    // Opening creates the file when there is none, which the tests that prepare a database before
    // the store sees it rely on. A constructor has no return value, so a failure is reported to
    // the running test and the test goes on.
    explicit RawDatabase(const QString &path) {
        if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    // SQLite refuses to close a connection that still has unfinished statements, so row() has to
    // finalize its own before this runs.
    ~RawDatabase() { sqlite3_close(m_db); }

    void exec(const QString &sql) {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << sql.toStdString() << ": " << (message ? message : "");
        // SQLite allocates the message, so its own function must release it. After a success the
        // pointer is still null and the call does nothing.
        sqlite3_free(message);
    }

    // The first row's values as texts ("NULL" for NULL, "int:" / "text:" prefixes for the kind).
    QStringList row(const QString &sql) {
        QStringList values;
        sqlite3_stmt *statement = nullptr;
        // The -1 tells SQLite to read up to the terminating zero. Just the first statement of the
        // text is compiled, unlike in exec().
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql.toStdString() << ": " << sqlite3_errmsg(m_db);
            return values;
        }
        // One step reads one row and later rows are ignored. A query without a result leaves the
        // list empty, which callers must tell apart from a row of NULLs.
        if (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_NULL:
                    values << QStringLiteral("NULL");
                    break;
                case SQLITE_INTEGER:
                    values << QStringLiteral("int:") + QString::fromUtf8(text);
                    break;
                // Floating point numbers and blobs land here too, so the "text:" prefix does not
                // prove that the stored value is text.
                default:
                    values << QStringLiteral("text:") + QString::fromUtf8(text);
                }
            }
        }
        sqlite3_finalize(statement);
        return values;
    }

    // QStringList::value() gives an empty string when there is no row or the query failed, so a
    // comparison in a test fails normally where an index would stop the program.
    QString value(const QString &sql) { return row(sql).value(0); }

private:
    sqlite3 *m_db = nullptr;
};

// Fills the descriptive fields and leaves the optional ones unset, so a test can add just what it
// is about. The id is worked into the page, title and format reference, which makes mixed-up rows
// visible: for "a" the title is "Title a" and the reference is {"id":"a"}, whose quotes must
// survive the trip through SQL.
DownloadRecord record(const QString &id, qint64 createdAt) {
    DownloadRecord r;
    r.id = id;
    r.pageUrl = QStringLiteral("https://videos.example/watch?v=") + id;
    r.title = QStringLiteral("Title ") + id;
    r.formatRef = QStringLiteral("{\"id\":\"") + id + QStringLiteral("\"}");
    r.qualityLabel = QStringLiteral("1080p60");
    r.ext = QStringLiteral("mp4");
    r.createdAt = createdAt;
    return r;
}

// Every optional field set and every flag true.
DownloadRecord fullRecord() {
    DownloadRecord r = record(QStringLiteral("full"), 1'700'000'000'123);
    r.thumbnailUrl = QStringLiteral("https://img.example/t.jpg");
    // Too large for 32 bits, so a narrowing conversion on the way in or out would change it.
    r.sizeBytes = 123'456'789'012;
    r.sizeExact = true;
    r.state = JobState::paused;
    r.serverId = QStringLiteral("0123456789abcdef0123456789abcdef");
    r.downloadUrl = QStringLiteral("https://files.example/d/abcdefghijklmnopqrst");
    r.bytesDone = 1000;
    r.totalBytes = 5000;
    r.bytesPrepared = 4000;
    // Letters outside ASCII check that paths keep their text through the UTF-8 conversion in both
    // directions.
    r.filePath = QStringLiteral("/home/u/Downloads/Tarvik/Ünïcödé ✓.mp4");
    r.finishedAt = 1'700'000'999'000;
    r.errorKind = QStringLiteral("network");
    r.errorMessage = QStringLiteral("The connection was lost.");
    r.retryable = true;
    r.attempts = 4;
    r.notBeforeMs = 1'700'000'050'000;
    r.slotWaitSinceMs = 1'700'000'040'000;
    r.resumableUntil = 1'700'100'000;
    r.refRetried = true;
    r.paused = true;
    return r;
}

// Keeps the order of the history, so one comparison checks which rows were loaded, how many, and
// in what order.
std::vector<QString> ids(const LoadedHistory &history) {
    std::vector<QString> result;
    for (const DownloadRecord &r : history.records)
        result.push_back(r.id);
    return result;
}

// A missing or unreadable file gives the same empty result as an empty one. A caller that compares
// two readings must first check that the earlier one has content.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DownloadStoreTest : public testing::Test {
protected:
    // Must match the file name the store uses inside its folder, because the raw connections open
    // the same database by this path.
    QString dbPath() const { return dir.filePath(QStringLiteral("downloads.db")); }

    // Declared before the store for two reasons: the store is built from its path, and members are
    // destroyed in reverse order, so the store goes before the folder is removed.
    QTemporaryDir dir;
    SqliteDownloadStore store{dir.path()};
};

TEST_F(DownloadStoreTest, CreatesTheTableIndexAndVersionOfANewFile) {
    // The load comes before the raw connection so that the store, not the test, sets up the new
    // file.
    EXPECT_TRUE(runTask(store.loadAll()).records.empty());
    RawDatabase raw(dbPath());
    EXPECT_EQ(raw.value("PRAGMA user_version"), "int:1");
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "text:wal");
    // Apart from the opening keywords, sqlite_master keeps a CREATE statement as it was written. A
    // change of spacing or wording in the store's SQL therefore fails these checks even if the
    // schema means the same.
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name = 'downloads_created'"),
              "text:CREATE INDEX downloads_created ON downloads(created_at DESC)");
    const QString table = raw.value("SELECT sql FROM sqlite_master WHERE name = 'downloads'");
    EXPECT_TRUE(table.startsWith("text:CREATE TABLE downloads (id TEXT PRIMARY KEY, page_url TEXT NOT NULL, "));
    EXPECT_TRUE(table.endsWith("ref_retried INTEGER NOT NULL DEFAULT 0, paused INTEGER NOT NULL DEFAULT 0)"));
    // The two checks above look at the start and the end of the statement. The count also notices
    // a column added or dropped in between.
    EXPECT_EQ(raw.value("SELECT count(*) FROM pragma_table_info('downloads')"), "int:27");
}

TEST_F(DownloadStoreTest, KeepsEveryColumnOfAFullAndOfAnEmptyRecord) {
    DownloadRecord full = fullRecord();
    full.speed = 3.5; // memory only
    DownloadRecord bare = record(QStringLiteral("bare"), 1);
    runTask(store.upsert(full));
    runTask(store.upsert(bare));

    const LoadedHistory history = runTask(store.loadAll());
    // The store does not keep the speed, so a loaded record has 0 there. The expected record is
    // changed to match before the two are compared as a whole.
    full.speed = 0;
    ASSERT_EQ(history.records.size(), 2u);
    // The full record was created at 1'700'000'000'123 and the bare one at 1, so newest first puts
    // the full one at index 0.
    EXPECT_EQ(history.records[0], full);
    EXPECT_EQ(history.records[1], bare);
    EXPECT_TRUE(history.rejectedRows.isEmpty());

    RawDatabase raw(dbPath());
    // A round trip through the store cannot show a mistake made the same way in writing and in
    // reading. The raw values show the form in the file: flags as 1, the state as its name, times
    // as integers.
    EXPECT_EQ(raw.row("SELECT size_exact, retryable, ref_retried, paused, state, created_at, finished_at "
                      "FROM downloads WHERE id = 'full'"),
              QStringList({"int:1", "int:1", "int:1", "int:1", "text:paused", "int:1700000000123", "int:1700000999000"}));
    // An unset optional must be stored as NULL, not as 0 or an empty text, or it would come back
    // as a set value. The flags are not optional and become 0.
    EXPECT_EQ(raw.row("SELECT thumbnail_url, size_bytes, server_id, download_url, file_path, finished_at, "
                      "error_kind, error_message, resumable_until, size_exact, paused, state "
                      "FROM downloads WHERE id = 'bare'"),
              QStringList({"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "int:0", "int:0",
                           "text:waiting"}));
}

TEST_F(DownloadStoreTest, ReadsFlagsAsTrueOnlyForExactlyOneAndUnknownStatesAsFailed) {
    runTask(store.upsert(record(QStringLiteral("a"), 1)));
    RawDatabase raw(dbPath());
    // SQLite lets an INTEGER column hold 'yes' as text, so such a value can really be in a file.
    // size_exact gets the one accepted value, to show that the flags are still read at all.
    raw.exec("UPDATE downloads SET retryable = 2, size_exact = 1, paused = -1, ref_retried = 'yes', "
             "state = 'lost'");
    const DownloadRecord r = runTask(store.loadAll()).records.at(0);
    EXPECT_FALSE(r.retryable);
    EXPECT_TRUE(r.sizeExact);
    EXPECT_FALSE(r.paused);
    EXPECT_FALSE(r.refRetried);
    // An unknown state does not cost the user the row: it is loaded as failed and not put among
    // the rejected ones.
    EXPECT_EQ(r.state, JobState::failed);
}

TEST_F(DownloadStoreTest, LoadsNewestFirst) {
    // The insertion order is middle, oldest, newest. Neither that order, its reverse, nor the
    // alphabet gives the expected list, so only sorting by creation time passes.
    for (const auto &[id, created] : {std::pair{"middle", 200}, {"oldest", 100}, {"newest", 300}})
        runTask(store.upsert(record(QString::fromLatin1(id), created)));
    EXPECT_EQ(ids(runTask(store.loadAll())), (std::vector<QString>{"newest", "middle", "oldest"}));
}

TEST_F(DownloadStoreTest, UpsertReplacesTheRowWithTheSameId) {
    DownloadRecord r = fullRecord();
    runTask(store.upsert(r));
    r.state = JobState::saved;
    // A cleared field has to overwrite the old value with NULL. A replacement that wrote only the
    // fields that are set would leave "network" in the row, and the comparison below would fail.
    r.errorKind.reset();
    r.bytesDone = r.totalBytes;
    runTask(store.upsert(r));
    const LoadedHistory history = runTask(store.loadAll());
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0], r);
}

TEST_F(DownloadStoreTest, DeletesOnlyTheRowWithThatId) {
    runTask(store.upsert(record(QStringLiteral("keep"), 1)));
    runTask(store.upsert(record(QStringLiteral("drop"), 2)));
    runTask(store.deleteById(QStringLiteral("drop")));
    // Deleting an id that has no row is no error: a failure would be thrown out of runTask and end
    // the test.
    runTask(store.deleteById(QStringLiteral("never-stored")));
    EXPECT_EQ(ids(runTask(store.loadAll())), std::vector<QString>{"keep"});
}

TEST_F(DownloadStoreTest, CallsReturnBeforeTheirStatementsRunAndApplyInIssueOrder) {
    const DownloadRecord a = record(QStringLiteral("a"), 1);
    const DownloadRecord b = record(QStringLiteral("b"), 2);
    // The tasks are kept and not awaited one by one, so all statements are issued before the first
    // result is taken. The two pairs run in opposite orders: doing the upserts first would lose b,
    // and doing the deletes first would keep a.
    std::vector<QCoro::Task<>> calls;
    calls.push_back(store.upsert(a));
    calls.push_back(store.deleteById(a.id)); // a is gone at the end
    calls.push_back(store.deleteById(b.id));
    calls.push_back(store.upsert(b)); // b is there at the end
    DownloadRecord progress = record(QStringLiteral("c"), 3);
    for (int i = 1; i <= 50; ++i) { // a burst of progress writes: the last one issued is stored
        progress.bytesDone = i;
        calls.push_back(store.upsert(progress));
    }
    // Issued behind the 54 statements above, 2 upserts, 2 deletes and 50 progress writes, so it
    // has to see the result of them all.
    auto loading = store.loadAll();
    EXPECT_FALSE(calls.front().isReady()); // nothing ran on the calling thread
    for (auto &call : calls)
        runTask(std::move(call));

    const LoadedHistory history = runTask(std::move(loading));
    EXPECT_EQ(ids(history), (std::vector<QString>{"c", "b"}));
    EXPECT_EQ(history.records.at(0).bytesDone, 50);
}

TEST_F(DownloadStoreTest, ConcurrentFirstCallsOpenOnce) {
    // All three calls are made before one of them is awaited, so the second and third arrive while
    // the opening is still under way.
    auto first = store.loadAll();
    auto second = store.upsert(record(QStringLiteral("a"), 1));
    auto third = store.loadAll();
    runTask(std::move(first));
    runTask(std::move(second));
    // The third call was issued behind the upsert, so it must see the row, although the first load
    // was asked for on an empty history.
    EXPECT_EQ(ids(runTask(std::move(third))), std::vector<QString>{"a"});
    EXPECT_EQ(store.openings(), 1);
}

TEST(DownloadStoreOpening, AFailedOpeningIsTriedAgainByTheNextCall) {
    QTemporaryDir dir;
    // A file stands where a folder on the way to the database must go.
    const QString blocker = dir.filePath(QStringLiteral("support"));
    // The temporary object creates an empty file and closes it at the end of the statement.
    QFile(blocker).open(QIODevice::WriteOnly);
    SqliteDownloadStore store(blocker + QStringLiteral("/Tarvik"));

    EXPECT_THROW(runTask(store.loadAll()), DownloadStoreError);
    EXPECT_THROW(runTask(store.upsert(record(QStringLiteral("a"), 1))), DownloadStoreError);
    // Just openings that succeeded are counted, so two failed attempts leave the number at 0.
    EXPECT_EQ(store.openings(), 0);

    // The same store object is used on. It must not remember the failure, so once the obstacle is
    // gone the next call opens the database.
    ASSERT_TRUE(QFile::remove(blocker));
    runTask(store.upsert(record(QStringLiteral("a"), 1)));
    EXPECT_EQ(ids(runTask(store.loadAll())), std::vector<QString>{"a"});
    EXPECT_EQ(store.openings(), 1);
    // The store made both missing folders on the way, not just the file.
    EXPECT_TRUE(QFile::exists(blocker + QStringLiteral("/Tarvik/downloads.db")));
}

TEST(DownloadStoreOpening, WithoutAFolderEveryCallFails) {
    // The braces matter: with parentheses around QString() this line would declare a function.
    SqliteDownloadStore store{QString()};
    EXPECT_THROW(runTask(store.loadAll()), DownloadStoreError);
    EXPECT_EQ(store.openings(), 0);
}

// ---------------------------------------------------------------------------------------------
// The folder asked of a lookup, again at the next call while it has not been found.

// Holds a lookup until the test opens it.
struct Gate {
    // Empty until a coroutine awaits wait(), and resuming an empty handle is undefined, so the
    // lookup must have started before a test resumes it. There is room for one waiter; a second
    // would overwrite the first, which would then stay suspended.
    std::coroutine_handle<> waiter;

    // Holds a plain pointer: GCC 12 may await a copy of an awaiter named in co_await.
    struct Awaiter {
        Gate *gate;
        // Answering false makes the coroutine suspend each time, so the lookup cannot finish
        // before the test says so.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
};

TEST(DownloadStoreLookup, AFolderNotFoundIsAskedForAgainByTheNextCall) {
    const struct {
        const char *name;
        // Stands for one way of not finding the folder: no value, an empty path, or an exception.
        // The lookup uses it for its first answer and gives the real folder from the second on.
        std::function<std::optional<QString>()> firstAnswer;
    } rows[] = {
        {"none", [] { return std::optional<QString>(); }},
        {"empty", [] { return std::optional<QString>(QString()); }},
        {"failure", []() -> std::optional<QString> { throw std::runtime_error("no answer in time"); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        int asked = 0;
        // The lookup refers to the row, the counter and the folder by reference. The store that
        // holds it is declared after them and so is destroyed first.
        SqliteDownloadStore store(FolderLookup([&]() -> QCoro::Task<std::optional<QString>> {
            ++asked;
            if (asked == 1)
                co_return row.firstAnswer();
            co_return dir.path();
        }));
        EXPECT_EQ(asked, 0); // nothing is asked before the first call

        // Uses up the first answer. The upsert then asks a second time and gets the folder, and
        // the load after it makes do with that, which gives the 2 checked below.
        EXPECT_THROW(runTask(store.loadAll()), DownloadStoreError);
        EXPECT_EQ(store.openings(), 0);
        runTask(store.upsert(record(QStringLiteral("a"), 1)));
        EXPECT_EQ(ids(runTask(store.loadAll())), std::vector<QString>{"a"});
        EXPECT_EQ(asked, 2); // once found, never asked again
        EXPECT_EQ(store.openings(), 1);
        EXPECT_EQ(RawDatabase(dir.filePath(QStringLiteral("downloads.db"))).value("SELECT id FROM downloads"),
                  "text:a");
    }
}

TEST(DownloadStoreLookup, CallsMadeWhileTheFolderIsLookedUpWaitAndKeepTheirOrder) {
    QTemporaryDir dir;
    Gate gate;
    int asked = 0;
    SqliteDownloadStore store(FolderLookup([&]() -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_await gate.wait();
        co_return dir.path();
    }));
    std::vector<QCoro::Task<>> calls;
    calls.push_back(store.upsert(record(QStringLiteral("a"), 1)));
    calls.push_back(store.deleteById(QStringLiteral("a")));
    calls.push_back(store.upsert(record(QStringLiteral("b"), 2)));
    auto loading = store.loadAll();
    // Gives work queued on the event loop a chance to run, so the checks below see a lookup that
    // had its time and is held by the gate alone.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1); // one lookup for all of them
    EXPECT_FALSE(calls.front().isReady());
    // Two upserts, one delete and one load: calls that wait for the folder count as pending too.
    EXPECT_EQ(store.pendingStatements(), 4);

    // Continues the lookup from its co_await to its answer. Until then no call can finish, so
    // awaiting one earlier would not end.
    gate.waiter.resume();
    for (auto &call : calls)
        runTask(std::move(call));
    // In issue order a is written, then removed, then b is written. If the delete overtook the
    // first upsert, a would be here as well.
    EXPECT_EQ(ids(runTask(std::move(loading))), std::vector<QString>{"b"});
    EXPECT_EQ(asked, 1);
}

// ---------------------------------------------------------------------------------------------
// Closing for the quit.

TEST(DownloadStoreClose, WaitsForEveryStatementAskedBeforeAndFailsLaterOnesAtOnce) {
    // The folder known from the start, and the folder still being looked up when the quit comes.
    for (const bool lookedUp : {false, true}) {
        SCOPED_TRACE(lookedUp ? "looked up" : "fixed folder");
        QTemporaryDir dir;
        Gate gate;
        // Held by pointer because the two rounds need different constructors. It is declared after
        // the folder and the gate, which the lookup uses by reference.
        std::unique_ptr<SqliteDownloadStore> store;
        if (lookedUp) {
            store = std::make_unique<SqliteDownloadStore>(FolderLookup([&]() -> QCoro::Task<std::optional<QString>> {
                co_await gate.wait();
                co_return dir.path();
            }));
        } else {
            store = std::make_unique<SqliteDownloadStore>(dir.path());
        }
        std::vector<QCoro::Task<>> writes;
        for (int i = 0; i < 30; ++i)
            writes.push_back(store->upsert(record(QStringLiteral("r%1").arg(i), i)));
        // The store counts as closed as soon as close() is called, while the returned task ends
        // only after the 30 writes have been answered.
        auto closing = store->close();
        EXPECT_TRUE(store->isClosed());

        // Asked after the close: answered at once, never parked behind the others.
        auto late = store->upsert(record(QStringLiteral("late"), 99));
        auto lateLoad = store->loadAll();
        EXPECT_TRUE(late.isReady());
        EXPECT_TRUE(lateLoad.isReady());
        EXPECT_THROW(runTask(std::move(late)), DownloadStoreError);
        EXPECT_THROW(runTask(std::move(lateLoad)), DownloadStoreError);

        EXPECT_FALSE(closing.isReady());
        // In this round the writes wait for the folder and the close waits for the writes, so the
        // gate has to open before the close is awaited.
        if (lookedUp)
            gate.waiter.resume();
        runTask(std::move(closing));
        for (const auto &write : writes)
            EXPECT_TRUE(write.isReady()); // every answer was delivered before the close ended
        // A task is also ready when it failed. Running it brings out the exception, so this shows
        // that the writes succeeded and not just that they ended.
        for (auto &write : writes)
            runTask(std::move(write));
        EXPECT_EQ(store->pendingStatements(), 0);
        // The ids r0 to r29 make 30 rows, so the late upsert left nothing in the file.
        EXPECT_EQ(RawDatabase(dir.filePath(QStringLiteral("downloads.db"))).value("SELECT count(*) FROM downloads"),
                  "int:30");
        EXPECT_THROW(runTask(store->deleteById(QStringLiteral("r1"))), DownloadStoreError);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged rows: skipped, reported, and left in the file.

struct BadRowCase {
    // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    QString table; // empty: the store's own table
    // Must insert the id "bad": the test finds the row by it and expects it in the report.
    QString badRow;
};

// Allows what the store's table forbids, as an edited or damaged file may.
const QString lenientTable = QStringLiteral(
    "CREATE TABLE downloads (id TEXT PRIMARY KEY, page_url TEXT, title TEXT, thumbnail_url TEXT, format_ref TEXT, "
    "quality_label TEXT, ext TEXT, size_bytes INTEGER, size_exact INTEGER, created_at INTEGER, state TEXT, "
    "server_id TEXT, download_url TEXT, bytes_done INTEGER, total_bytes INTEGER, bytes_prepared INTEGER, "
    "file_path TEXT, finished_at INTEGER, error_kind TEXT, error_message TEXT, retryable INTEGER, attempts INTEGER, "
    "not_before_ms INTEGER, slot_wait_since_ms INTEGER, resumable_until INTEGER, ref_retried INTEGER, "
    "paused INTEGER); PRAGMA user_version = 1;");

// Title and time are put into the statement as SQL, not as values, so the caller writes the
// quotes: "'Older'" is a text, "NULL" a null and "x'0102'" a blob. Columns not named here get
// their default or NULL.
QString row(const char *id, const char *title, const char *createdAt) {
    return QStringLiteral("INSERT INTO downloads (id, page_url, title, format_ref, quality_label, ext, created_at, "
                          "state) VALUES ('%1', 'https://v.example/%1', %2, 'r', '720p', 'mp4', %3, 'saved')")
        .arg(QString::fromLatin1(id), QString::fromLatin1(title), QString::fromLatin1(createdAt));
}

// The NULL cases need the lenient table, since the store's own forbids them. The text and blob
// cases fit the store's table, because SQLite keeps a value it cannot convert to the column's
// type.
class DamagedRow : public testing::TestWithParam<BadRowCase> {};

TEST_P(DamagedRow, IsSkippedReportedAndKeptWhileTheOthersLoad) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("downloads.db"));
    // The store makes its own table here and is gone at the end of the statement, before the raw
    // connection adds rows.
    if (GetParam().table.isEmpty())
        runTask(SqliteDownloadStore(dir.path()).loadAll());
    {
        RawDatabase raw(path);
        if (!GetParam().table.isEmpty())
            raw.exec(GetParam().table);
        // A bad row created at 200 lies between the two good ones, so loading must go on after it.
        // SQLite sorts text above numbers and NULL below them, so newest first brings 'yesterday'
        // to the front and the NULL time to the end.
        raw.exec(row("older", "'Older'", "100"));
        raw.exec(GetParam().badRow);
        raw.exec(row("newer", "'Newer'", "300"));
    }
    const QStringList badBefore = RawDatabase(path).row("SELECT * FROM downloads WHERE id = 'bad'");
    // If the insert had failed, both readings would be empty and the last comparison would pass
    // without having shown anything.
    ASSERT_FALSE(badBefore.isEmpty());

    SqliteDownloadStore store(dir.path());
    const LoadedHistory history = runTask(store.loadAll());
    EXPECT_EQ(ids(history), (std::vector<QString>{"newer", "older"}));
    ASSERT_EQ(history.rejectedRows.size(), 1);
    EXPECT_TRUE(history.rejectedRows[0].contains(QStringLiteral("bad"))) << history.rejectedRows[0].toStdString();

    // The store goes on working around the row, which stays as it was.
    runTask(store.upsert(record(QStringLiteral("new"), 400)));
    EXPECT_EQ(ids(runTask(store.loadAll())), (std::vector<QString>{"new", "newer", "older"}));
    EXPECT_EQ(RawDatabase(path).row("SELECT * FROM downloads WHERE id = 'bad'"), badBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedRow,
    testing::Values(BadRowCase{"null_title", lenientTable, row("bad", "NULL", "200")},
                    BadRowCase{"null_creation_time", lenientTable, row("bad", "'Bad'", "NULL")},
                    BadRowCase{"text_creation_time", {}, row("bad", "'Bad'", "'yesterday'")},
                    BadRowCase{"blob_title", {}, row("bad", "x'0102'", "200")}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Files that are not a usable history: every call fails, the file is left exactly as it was.

struct UnusableFileCase {
    const char *name;
    // Must leave a file with content at the path and have it closed on return, since the test
    // reads its bytes right afterwards.
    std::function<void(const QString &path)> make;
};

class UnusableFile : public testing::TestWithParam<UnusableFileCase> {};

TEST_P(UnusableFile, FailsEveryCallAndIsNeitherDeletedNorChanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("downloads.db"));
    GetParam().make(path);
    const QByteArray before = fileBytes(path);
    ASSERT_FALSE(before.isEmpty());

    SqliteDownloadStore store(dir.path());
    EXPECT_THROW(runTask(store.loadAll()), DownloadStoreError);
    EXPECT_THROW(runTask(store.upsert(record(QStringLiteral("a"), 1))), DownloadStoreError);
    EXPECT_THROW(runTask(store.deleteById(QStringLiteral("old"))), DownloadStoreError);
    EXPECT_THROW(runTask(store.loadAll()), DownloadStoreError);
    // Compares the whole file. Switching the journal mode or setting a version number would
    // already change its header, so this shows that the failed calls did not begin to set the file
    // up.
    EXPECT_EQ(fileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableFile,
    testing::Values(UnusableFileCase{"not_a_database",
                                     [](const QString &path) {
                                         QFile file(path);
                                         file.open(QIODevice::WriteOnly);
                                         // 35 bytes repeated 200 times make 7000, far more than
                                         // SQLite's 100-byte header, so the file is turned down
                                         // for its content and not for being short.
                                         file.write(QByteArray("these are my notes, not a database\n").repeated(200));
                                     }},
                    UnusableFileCase{"table_without_a_column",
                                     [](const QString &path) {
                                         RawDatabase raw(path);
                                         // Works on a copy, because replace() changes the string
                                         // in place and the table text is shared. What remains has
                                         // 26 of the 27 columns but still carries version 1, so
                                         // the version alone would not give it away.
                                         raw.exec(QString(lenientTable).replace(", paused INTEGER", ""));
                                         raw.exec(row("old", "'Old'", "1"));
                                     }},
                    UnusableFileCase{"foreign_table_without_a_version", [](const QString &path) {
                                         RawDatabase raw(path);
                                         // No version is set, so user_version stays 0 as in a new
                                         // file. The existing table is what tells the store that
                                         // the file is not its own to set up.
                                         raw.exec("CREATE TABLE downloads (id TEXT PRIMARY KEY, title TEXT)");
                                         raw.exec("INSERT INTO downloads VALUES ('old', 't')");
                                     }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
