/*
 * Queues file writes and deletions and runs them one at a time on a worker thread. m_order holds
 * each waiting path once and m_pending the content to write, or none for a deletion; put() fills
 * both and run() takes from both, under m_mutex. A new request for a path still waiting takes over
 * its place: writing A, B and A again runs the new A, then B.
 */
#include "transfer/serial_file_writer.h"

#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace transfer {
namespace {

void writeNow(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    files::writeDurably(path, content); // a failed write leaves the old file; the next one may land
}

// A deleted record must not come back after a crash.
void removeNow(const QString &path) {
    if (QFile::remove(path))
        files::syncFolder(QFileInfo(path).absolutePath());
}

} // namespace

SerialFileWriter::SerialFileWriter() : m_thread([this] { run(); }) {}

SerialFileWriter::~SerialFileWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // run() returns only with an empty queue, so the join waits for pending requests too.
    m_thread.join();
}

void SerialFileWriter::write(const QString &path, QByteArray content) {
    put(path, std::move(content));
}

void SerialFileWriter::remove(const QString &path) {
    put(path, std::nullopt);
}

void SerialFileWriter::put(const QString &path, std::optional<QByteArray> content) {
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_pending.insert_or_assign(path, std::move(content));
        if (inserted)
            m_order.push_back(path);
    }
    m_wake.notify_all();
}

void SerialFileWriter::flush() {
    std::unique_lock lock(m_mutex);
    // m_busy covers the time when the last path has left m_order but is still being written or
    // deleted.
    m_idle.wait(lock, [this] { return m_order.empty() && !m_busy; });
}

void SerialFileWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_order.empty(); });
        if (m_order.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        const QString path = m_order.front();
        m_order.pop_front();
        // Taken out under the lock, so a request for this path made during the disk work queues a
        // new entry of its own.
        auto node = m_pending.extract(path);
        m_busy = true;
        lock.unlock();
        if (node.mapped())
            writeNow(path, *node.mapped());
        else
            removeNow(path);
        lock.lock();
        m_busy = false;
        if (m_order.empty())
            m_idle.notify_all();
    }
}

} // namespace transfer
