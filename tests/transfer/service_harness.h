#pragma once

#include "async/real_clock.h"
#include "transfer/file_task_storage.h"
#include "transfer/seeded_file_server.h"
#include "transfer/transfer_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <vector>

namespace transfer {
// Readable test output.
inline void PrintTo(TaskStatus status, std::ostream *out) { *out << toText(status).toStdString(); }
} // namespace transfer

namespace transfer_test {

// Records what a notifier was asked to show.
class RecordingNotifier final : public transfer::Notifier {
public:
    struct Shown {
        QString key, title, body;
        std::optional<int> percent;
        bool final = false;
    };
    explicit RecordingNotifier(std::vector<Shown> *log) : m_log(log) {}
    void show(const QString &key, const QString &title, const QString &body, std::optional<int> percent,
              bool final) override {
        m_log->push_back({key, title, body, percent, final});
    }
    void close(const QString &key) override { m_log->push_back({key, {}, {}, {}, true}); }

private:
    std::vector<Shown> *m_log;
};

// A service over real folders, a real clock and the default storage, with the updates it
// sends kept in order.
class ServiceHarness {
public:
    // Without a clock, the real one. Without a root folder, a fresh temporary one; without a
    // server, `options` says where to connect.
    explicit ServiceHarness(SeededFileServer *server, transfer::TransferServiceOptions options = defaults(),
                            async::Clock *clock = nullptr, QString root = {});
    ~ServiceHarness();

    static transfer::TransferServiceOptions defaults();

    // A task for the seeded file, into base/dl/<id>/file.bin.
    transfer::Task task(const QString &taskId, const QString &url) const;

    // Runs the event loop until `done` holds (checked after every update and every 10 ms) or
    // the limit passed.
    bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitForStatus(const QString &taskId, transfer::TaskStatus status);
    std::optional<transfer::TaskStatusUpdate> lastStatus(const QString &taskId) const;
    std::vector<transfer::TaskStatus> statuses(const QString &taskId) const;
    std::vector<transfer::TaskProgressUpdate> progress(const QString &taskId) const;

    // Names of the files in the temporary folder.
    QStringList tempFiles() const;
    QByteArray sha256OfFile(const QString &path) const;

    transfer::TransferService &service() { return *m_service; }
    transfer::FileTaskStorage &storage() { return *m_storage; }
    QString base() const { return m_root + QStringLiteral("/base"); }
    QString temp() const { return m_root + QStringLiteral("/tmp"); }
    QString storageFolder() const { return m_root + QStringLiteral("/storage"); }
    std::vector<RecordingNotifier::Shown> notifications;

    // Drops the service (and its storage) and makes them again over the same folders.
    void restart(bool listen = true);
    void listen();

private:
    SeededFileServer *m_server;
    transfer::TransferServiceOptions m_options;
    QTemporaryDir m_dir;
    QString m_root;
    async::RealClock m_realClock;
    async::Clock *m_clock;
    std::unique_ptr<transfer::FileTaskStorage> m_storage;
    std::unique_ptr<transfer::TransferService> m_service;
    std::vector<transfer::TaskStatusUpdate> m_statuses;
    std::vector<transfer::TaskProgressUpdate> m_progress;
    std::function<void()> m_onUpdate;
};

QByteArray sha256(const QByteArray &bytes);

} // namespace transfer_test
