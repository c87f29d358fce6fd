#include "downloads/engine/download_store.h"

#include "async/handover.h"
#include "async/job_thread.h"

#include <QDir>
#include <QObject>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <coroutine>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int schemaVersion = 1;

constexpr const char *createTable = "CREATE TABLE downloads ("
                                    "id TEXT PRIMARY KEY, "
                                    "page_url TEXT NOT NULL, "
                                    "title TEXT NOT NULL, "
                                    "thumbnail_url TEXT, "
                                    "format_ref TEXT NOT NULL, "
                                    "quality_label TEXT NOT NULL, "
                                    "ext TEXT NOT NULL, "
                                    "size_bytes INTEGER, "
                                    "size_exact INTEGER NOT NULL DEFAULT 0, "
                                    "created_at INTEGER NOT NULL, "
                                    "state TEXT NOT NULL, "
                                    "server_id TEXT, "
                                    "download_url TEXT, "
                                    "bytes_done INTEGER NOT NULL DEFAULT 0, "
                                    "total_bytes INTEGER NOT NULL DEFAULT 0, "
                                    "bytes_prepared INTEGER NOT NULL DEFAULT 0, "
                                    "file_path TEXT, "
                                    "finished_at INTEGER, "
                                    "error_kind TEXT, "
                                    "error_message TEXT, "
                                    "retryable INTEGER NOT NULL DEFAULT 0, "
                                    "attempts INTEGER NOT NULL DEFAULT 0, "
                                    "not_before_ms INTEGER NOT NULL DEFAULT 0, "
                                    "slot_wait_since_ms INTEGER NOT NULL DEFAULT 0, "
                                    "resumable_until INTEGER, "
                                    "ref_retried INTEGER NOT NULL DEFAULT 0, "
                                    "paused INTEGER NOT NULL DEFAULT 0)";

constexpr const char *createIndex = "CREATE INDEX downloads_created ON downloads(created_at DESC)";

QByteArray upsertSql() {
    const QStringList &columns = downloadColumns();
    QStringList parameters;
    for (int i = 1; i <= columns.size(); ++i)
        parameters << QStringLiteral("?%1").arg(i);
    return QStringLiteral("INSERT OR REPLACE INTO downloads (%1) VALUES (%2)")
        .arg(columns.join(QStringLiteral(", ")), parameters.join(QStringLiteral(", ")))
        .toUtf8();
}

// Names every column, so that a table that lacks one fails as a whole instead of loading rows
// with holes.
QByteArray selectSql() {
    return QStringLiteral("SELECT %1 FROM downloads ORDER BY created_at DESC")
        .arg(downloadColumns().join(QStringLiteral(", ")))
        .toUtf8();
}

constexpr const char *deleteSql = "DELETE FROM downloads WHERE id = ?1";

constexpr const char *countSql = "SELECT count(*) FROM downloads";

// A worker's answer: the value, or the error text to raise on the caller's thread.
template<typename T>
struct Outcome {
    std::shared_ptr<T> value;
    QString error;
};

struct Done {};

template<typename T>
struct Delivery {
    std::optional<Outcome<T>> outcome;
    std::coroutine_handle<> waiter;
};

// Always suspends: the worker's queued call resumes it. Holds a plain pointer (see README on
// awaiters and GCC 12).
template<typename T>
struct DeliveryAwaiter {
    Delivery<T> *delivery;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { delivery->waiter = h; }
    void await_resume() const noexcept {}
};

// One prepared statement; reset after every use so it can be run again.
class Statement {
public:
    Statement(sqlite3 *db, const QByteArray &sql) : m_db(db) {
        if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr)
            != SQLITE_OK) {
            const QString error = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(m_statement);
            throw DownloadStoreError(error.toStdString());
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(int index, const QVariant &value) {
        int rc = SQLITE_OK;
        if (!value.isValid() || value.isNull()) {
            rc = sqlite3_bind_null(m_statement, index);
        } else if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString();
            rc = sqlite3_bind_text16(m_statement, index, text.isNull() ? static_cast<const void *>(u"") : text.utf16(), int(text.size() * 2),
                                     SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::Double) {
            rc = sqlite3_bind_double(m_statement, index, value.toDouble());
        } else {
            rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
        }
        check(rc);
    }

    // True while a row is ready; false when done.
    bool step() {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail();
    }

    QVariant column(int index) const {
        switch (sqlite3_column_type(m_statement, index)) {
        case SQLITE_INTEGER:
            return qint64(sqlite3_column_int64(m_statement, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_statement, index);
        case SQLITE_TEXT: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
            return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, index));
        }
        case SQLITE_BLOB: {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, index));
            return QByteArray(bytes, sqlite3_column_bytes(m_statement, index));
        }
        default:
            return QVariant();
        }
    }

    void reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    sqlite3_stmt *handle() const { return m_statement; }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            fail();
    }
    [[noreturn]] void fail() {
        const QString error = QString::fromUtf8(sqlite3_errmsg(m_db));
        reset();
        throw DownloadStoreError(error.toStdString());
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

// Leaves the statement ready for its next use however the run ends.
class Run {
public:
    explicit Run(Statement &statement) : m_statement(statement) {}
    ~Run() { m_statement.reset(); }
    Statement *operator->() { return &m_statement; }

private:
    Statement &m_statement;
};

// The current row of a statement, read in place. A text equal to the one in the same column of
// the row before shares its storage: labels, extensions, states and error texts repeat from
// row to row, and the history then holds one copy of each instead of one per job.
class StatementCells final : public RecordCells {
public:
    explicit StatementCells(const Statement &statement) : m_statement(statement), m_handle(statement.handle()) {}

    Kind kind(int column) const override {
        switch (sqlite3_column_type(m_handle, column)) {
        case SQLITE_NULL:
            return Kind::null;
        case SQLITE_INTEGER:
            return Kind::integer;
        case SQLITE_TEXT:
            return Kind::text;
        default:
            return Kind::other;
        }
    }

    qint64 integer(int column) const override { return sqlite3_column_int64(m_handle, column); }

    QString text(int column) const override {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_handle, column));
        const auto size = std::size_t(sqlite3_column_bytes(m_handle, column));
        Previous &previous = m_previous.at(std::size_t(column));
        if (previous.known && size == previous.bytes.size()
            && (size == 0 || std::memcmp(bytes, previous.bytes.data(), size) == 0))
            return previous.text;
        previous.known = true;
        previous.bytes.assign(bytes, size);
        previous.text = QString::fromUtf8(bytes, qsizetype(size));
        return previous.text;
    }

    // Only for an error: the same conversion as every other cell of an unreadable row.
    QString display(int column) const override { return m_statement.column(column).toString(); }

private:
    struct Previous {
        bool known = false;
        std::string bytes; // keeps its room from row to row
        QString text;
    };

    const Statement &m_statement;
    sqlite3_stmt *m_handle;
    mutable std::array<Previous, downloadColumnCount> m_previous;
};

} // namespace

// The one connection, with its statements prepared at their first use.
class SqliteDownloadStore::Database {
public:
    explicit Database(const QString &path) {
        // Only the worker uses the connection, one statement at a time: SQLite's lock around
        // every call (each cell read) would only cost time.
        const int rc = sqlite3_open_v2(QDir::toNativeSeparators(path).toUtf8().constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(m_db);
            throw DownloadStoreError(error.toStdString());
        }
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~Database() {
        m_upsert.reset();
        m_select.reset();
        m_count.reset();
        m_delete.reset();
        sqlite3_close(m_db);
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const char *sql) {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const QString error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
            sqlite3_free(message);
            throw DownloadStoreError(error.toStdString());
        }
    }

    qint64 integer(const char *sql) {
        Statement statement(m_db, sql);
        return statement.step() ? statement.column(0).toLongLong() : 0;
    }

    // Takes a file of ours as it is and gives a new file the table and index, in one transaction
    // so that it is either empty or complete. Anything else is refused before a byte is written.
    void prepareSchema() {
        const qint64 version = integer("PRAGMA user_version"); // also rejects a file that is no database
        const QStringList columns = tableColumns();
        if (version == 0 && columns.isEmpty()) {
            useWriteAheadLog();
            create();
            return;
        }
        if (version == 0)
            throw DownloadStoreError("the file holds a downloads table of an unknown version");
        for (const QString &column : downloadColumns()) {
            if (!columns.contains(column))
                throw DownloadStoreError(("the downloads table has no column " + column).toStdString());
        }
        useWriteAheadLog();
    }

    Statement &upsert() { return cached(m_upsert, upsertSql()); }
    Statement &select() { return cached(m_select, selectSql()); }
    Statement &count() { return cached(m_count, countSql); }
    Statement &remove() { return cached(m_delete, deleteSql); }

private:
    QStringList tableColumns() {
        Statement statement(m_db, "SELECT name FROM pragma_table_info('downloads')");
        QStringList names;
        while (statement.step())
            names << statement.column(0).toString();
        return names;
    }

    void useWriteAheadLog() {
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL"); // with the log, a crash loses at most the last writes, never the file
    }

    void create() {
        exec("BEGIN IMMEDIATE");
        try {
            exec(createTable);
            exec(createIndex);
            exec(QByteArray("PRAGMA user_version = ").append(QByteArray::number(schemaVersion)).constData());
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    Statement &cached(std::unique_ptr<Statement> &slot, const QByteArray &sql) {
        if (!slot)
            slot = std::make_unique<Statement>(m_db, sql);
        return *slot;
    }

    sqlite3 *m_db = nullptr;
    std::unique_ptr<Statement> m_upsert;
    std::unique_ptr<Statement> m_select;
    std::unique_ptr<Statement> m_count;
    std::unique_ptr<Statement> m_delete;
};

SqliteDownloadStore::SqliteDownloadStore(QString folder)
    // One thread that never retires: statements run one after the other, in the order issued.
    : m_folder(std::move(folder)), m_worker(std::make_unique<async::JobThread>()),
      m_answers(std::make_unique<async::Handover>()) {}

SqliteDownloadStore::SqliteDownloadStore(FolderLookup lookup) : SqliteDownloadStore(QString()) {
    m_folder.reset();
    m_lookup = std::move(lookup);
}

SqliteDownloadStore::~SqliteDownloadStore() {
    m_worker->finish();
}

void SqliteDownloadStore::_dispatch(Job job) {
    if (!m_folder && m_lookup) {
        m_parked.push_back(std::move(job));
        if (!m_lookingUp) {
            m_lookingUp = true;
            _lookUpFolder();
        }
        return;
    }
    m_worker->post([job = std::move(job), folder = m_folder.value_or(QString())] { job(folder); });
}

QCoro::Task<> SqliteDownloadStore::_lookUpFolder() {
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> found;
    try {
        auto looking = m_lookup();
        found = co_await looking;
    } catch (const std::exception &) {
        // Not found this time: the calls waiting fail, the next call asks again.
    }
    if (alive.expired())
        co_return;
    if (found && !found->isEmpty())
        m_folder = *found;
    m_lookingUp = false;
    // Handed over in call order, with the folder or without one; none is parked again.
    std::deque<Job> parked = std::exchange(m_parked, {});
    for (Job &job : parked)
        m_worker->post([job = std::move(job), folder = m_folder.value_or(QString())] { job(folder); });
}

template<typename T>
QCoro::Task<T> SqliteDownloadStore::_onWorker(std::function<T(Database &)> work) {
    if (m_closed)
        throw DownloadStoreError("the history is closed");
    // The answer always comes back as a queued call posted by the worker, never by resuming at
    // once: callers then continue in the order their statements ran, however fast the disk is.
    auto delivery = std::make_shared<Delivery<T>>();
    async::Handover *answers = m_answers.get();
    // Handed over before the first suspension, so the worker keeps the order of the calls.
    _dispatch([this, work = std::move(work), delivery, answers](const QString &folder) {
        Outcome<T> outcome;
        try {
            outcome.value = std::make_shared<T>(work(_open(folder)));
        } catch (const std::exception &error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        answers->post([delivery, outcome = std::move(outcome)]() mutable {
            delivery->outcome = std::move(outcome);
            if (auto waiter = std::exchange(delivery->waiter, {}))
                waiter.resume();
        });
    });
    ++m_pending;
    co_await DeliveryAwaiter<T>{delivery.get()};
    --m_pending;
    Outcome<T> outcome = std::move(*delivery->outcome);
    if (!outcome.value)
        throw DownloadStoreError(outcome.error.toStdString());
    co_return std::move(*outcome.value);
}

QCoro::Task<> SqliteDownloadStore::close() {
    m_closed = true;
    // Behind every statement handed over or parked so far; it lets the file go when they ran.
    auto delivery = std::make_shared<Delivery<Done>>();
    async::Handover *answers = m_answers.get();
    _dispatch([this, delivery, answers](const QString &) {
        m_database.reset();
        answers->post([delivery] {
            delivery->outcome = Outcome<Done>{std::make_shared<Done>(), {}};
            if (auto waiter = std::exchange(delivery->waiter, {}))
                waiter.resume();
        });
    });
    co_await DeliveryAwaiter<Done>{delivery.get()};
}

SqliteDownloadStore::Database &SqliteDownloadStore::_open(const QString &folder) {
    // Only this thread touches the memo, and it runs one statement at a time: callers that
    // were queued behind the first opening find it done, and a failed opening leaves no memo.
    if (!m_database) {
        m_database = _openOnce(folder);
        ++m_openings;
    }
    return *m_database;
}

std::unique_ptr<SqliteDownloadStore::Database> SqliteDownloadStore::_openOnce(const QString &folder) {
    if (folder.isEmpty())
        throw DownloadStoreError("there is no application-support folder");
    QDir().mkpath(folder); // a first start may find no folder yet; failing here shows up as SQLite's error
    auto database = std::make_unique<Database>(QDir(folder).filePath(fileName));
    database->prepareSchema();
    return database;
}

QCoro::Task<> SqliteDownloadStore::upsert(const DownloadRecord &record) {
    auto write = [row = record.toMap()](Database &database) {
        Run run(database.upsert());
        for (std::size_t i = 0; i < row.size(); ++i)
            run->bind(int(i) + 1, row[i].second);
        run->step();
        return Done{};
    };
    return [](auto task) -> QCoro::Task<> { co_await task; }(_onWorker<Done>(std::move(write)));
}

QCoro::Task<LoadedHistory> SqliteDownloadStore::loadAll() {
    return _onWorker<LoadedHistory>([](Database &database) {
        LoadedHistory history;
        {
            // Room for every row at once: growing step by step would move a large history
            // several times over, through memory fresh from the system each time.
            Run counting(database.count());
            if (counting->step())
                history.records.reserve(std::size_t(std::max<qint64>(0, counting->column(0).toLongLong())));
        }
        Statement &select = database.select();
        Run run(select);
        const StatementCells cells(select);
        while (run->step()) {
            try {
                history.records.push_back(DownloadRecord::fromCells(cells));
            } catch (const std::invalid_argument &error) {
                history.rejectedRows << QString::fromUtf8(error.what());
            }
        }
        return history;
    });
}

QCoro::Task<> SqliteDownloadStore::deleteById(const QString &id) {
    auto remove = [id](Database &database) {
        Run run(database.remove());
        run->bind(1, id);
        run->step();
        return Done{};
    };
    return [](auto task) -> QCoro::Task<> { co_await task; }(_onWorker<Done>(std::move(remove)));
}
