#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace transfer {

// Writes and deletes small files on one worker thread, in the order asked. A later request for
// the same path replaces an earlier one that has not run yet. Each write goes to "<file>.tmp",
// is synced and renamed over the file, and the folder is synced: a reader never sees half a
// file, not even after a power cut.
class SerialFileWriter {
public:
    SerialFileWriter();
    ~SerialFileWriter(); // finishes every pending request

    SerialFileWriter(const SerialFileWriter &) = delete;
    SerialFileWriter &operator=(const SerialFileWriter &) = delete;

    void write(const QString &path, QByteArray content);
    void remove(const QString &path);
    void flush(); // waits until every request so far has run

private:
    void put(const QString &path, std::optional<QByteArray> content);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<QString> m_order;
    std::map<QString, std::optional<QByteArray>> m_pending; // none: delete
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace transfer
