#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace files {

// Writes and deletes small files (notes, records) on one worker thread, in the order asked, so
// that the GUI thread never waits for a disk sync however often a file changes. A request for a
// path replaces one for the same path that has not run yet: only the latest content matters.
// Writes are durable (writeDurably); a deletion syncs its folder, so nothing deleted comes back
// after a crash.
class SerialFileWriter {
public:
    // Writes `content` to `path` for good; answers the error's text, empty when the file is in
    // place. The default is files::writeDurably; tests put a function in its place that they hold.
    using Write = std::function<QString(const QString &path, const QByteArray &content)>;
    // Runs on the worker with the error's text when a request failed.
    using Failed = std::function<void(const QString &error)>;

    explicit SerialFileWriter(Write write = {});
    ~SerialFileWriter(); // finishes every pending request

    SerialFileWriter(const SerialFileWriter &) = delete;
    SerialFileWriter &operator=(const SerialFileWriter &) = delete;

    // Creates the file's folder when missing, then writes.
    void write(const QString &path, QByteArray content, Failed failed = {});
    // Deletes the file when it exists.
    void remove(const QString &path, Failed failed = {});

    // Waits until nothing for `path` is pending or running (before its folder goes).
    void settle(const QString &path);
    // Waits until every request so far has run.
    void flush();

private:
    struct Request {
        std::optional<QByteArray> content; // none: delete
        Failed failed;
    };

    void put(const QString &path, Request request);
    void run();
    void perform(const QString &path, const Request &request) const;

    const Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QString> m_order;
    std::map<QString, Request> m_pending;
    std::optional<QString> m_running; // the path the worker is at
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest is there
};

} // namespace files
