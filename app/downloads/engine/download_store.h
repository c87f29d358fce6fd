#pragma once

#include "downloads/engine/download_record.h"
#include "downloads/files/folder_lookup.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace async {
class Handover;
class JobThread;
} // namespace async

// A failure of the history database; what() is SQLite's own text.
class DownloadStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a load found. Rows that cannot be read are skipped and stay in the file as they are.
struct LoadedHistory {
    std::vector<DownloadRecord> records; // newest first
    QStringList rejectedRows;            // why each skipped row was skipped, in table order
};

// The job history: one table "downloads" in the file "downloads.db" of the given folder.
//
// Every statement runs on one worker thread of the store, in the order the calls were made,
// so a write that nobody awaits still lands before the statements issued after it. The file is
// opened at the first statement; an opening that fails is tried again by the next one. A file
// that is not a usable database is never deleted or written to: its statements just fail.
class SqliteDownloadStore {
public:
    static inline const QString fileName = QStringLiteral("downloads.db");

    // Opens nothing yet. An empty folder means the platform gave none: every call then fails.
    explicit SqliteDownloadStore(QString folder);
    // Opens nothing yet; the folder is asked of `lookup` at the first call. Calls made while it
    // is being looked up wait for it, in order. When it is not found, those calls fail and the
    // next call asks again.
    explicit SqliteDownloadStore(FolderLookup lookup);
    ~SqliteDownloadStore();
    SqliteDownloadStore(const SqliteDownloadStore &) = delete;
    SqliteDownloadStore &operator=(const SqliteDownloadStore &) = delete;

    // Writes the record's whole row, replacing the row with the same id.
    QCoro::Task<> upsert(const DownloadRecord &record);
    // Every readable record, newest first. Fails when the table cannot be read at all.
    QCoro::Task<LoadedHistory> loadAll();
    // Deletes the row with that id, if any.
    QCoro::Task<> deleteById(const QString &id);

    // For quitting: ends when every statement asked for before it has run (and the file is let
    // go); statements asked for afterwards fail at once.
    QCoro::Task<> close();
    bool isClosed() const { return m_closed; }

    // How often the database has been opened successfully (at most once per store).
    int openings() const { return m_openings.load(); }
    // Statements issued whose results have not reached the caller yet (GUI thread).
    int pendingStatements() const { return m_pending; }

private:
    class Database;
    // Runs on the worker with the folder as known when it was handed over (empty: none).
    using Job = std::function<void(const QString &folder)>;

    template<typename T>
    QCoro::Task<T> _onWorker(std::function<T(Database &)> work);
    // Hands a job to the worker, or parks it while the folder is being looked up.
    void _dispatch(Job job);
    QCoro::Task<> _lookUpFolder();

    // Worker thread only.
    Database &_open(const QString &folder);
    std::unique_ptr<Database> _openOnce(const QString &folder);

    // GUI thread only.
    std::optional<QString> m_folder; // none: not known yet
    FolderLookup m_lookup;
    bool m_lookingUp = false;
    std::deque<Job> m_parked; // waiting for the lookup, in call order
    bool m_closed = false;
    int m_pending = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // for a lookup that outlives the store

    std::unique_ptr<Database> m_database; // touched only on the worker thread
    std::atomic<int> m_openings = 0;
    std::unique_ptr<async::JobThread> m_worker;
    std::unique_ptr<async::Handover> m_answers; // the worker's answers, on the caller's thread
};
