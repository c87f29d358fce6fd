/*
 * Queues file writes and deletions by path and carries them out one at a time on a worker thread.
 * write() and remove() both go through put(), which fills m_pending and m_order under m_mutex;
 * run() takes requests out in turn and calls perform() with the mutex released, so a slow disk
 * doesn't hold up a caller. settle() and flush() wait on m_done, which run() signals after each
 * request.
 */
#include "files/serial_file_writer.h"

#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace files {

SerialFileWriter::SerialFileWriter(Write write)
    : m_write(write ? std::move(write) : Write(&writeDurably)), m_thread([this] { run(); }) {}

SerialFileWriter::~SerialFileWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialFileWriter::write(const QString &path, QByteArray content, Failed failed) {
    put(path, Request{std::move(content), std::move(failed)});
}

void SerialFileWriter::remove(const QString &path, Failed failed) {
    put(path, Request{std::nullopt, std::move(failed)});
}

void SerialFileWriter::put(const QString &path, Request request) {
    {
        std::lock_guard lock(m_mutex);
        // A second request for a waiting path replaces the first, drops its callback unheard and
        // keeps its place in m_order: with A, B, A asked for, the new A still runs before B.
        auto [it, inserted] = m_pending.insert_or_assign(path, std::move(request));
        if (inserted)
            m_order.push_back(path);
    }
    m_wake.notify_all();
}

void SerialFileWriter::settle(const QString &path) {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return !m_pending.contains(path) && m_running != path; });
}

void SerialFileWriter::flush() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_order.empty() && !m_running; });
}

void SerialFileWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_order.empty(); });
        if (m_order.empty())
            return; // stopping, and nothing is left
        const QString path = m_order.front();
        m_order.pop_front();
        const Request request = std::move(m_pending.extract(path).mapped());
        m_running = path;
        lock.unlock();
        perform(path, request);
        lock.lock();
        m_running.reset();
        m_done.notify_all();
    }
}

void SerialFileWriter::perform(const QString &path, const Request &request) const {
    QString error;
    if (request.content) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            error = QStringLiteral("cannot create ") + folder;
        else
            error = m_write(path, *request.content);
    } else {
        QFile file(path);
        // exists() follows links and is false for one whose target is gone, so isSymLink() is
        // asked too. Finding nothing at the path counts as success.
        if (file.exists() || QFileInfo(path).isSymLink()) {
            if (file.remove())
                syncFolder(QFileInfo(path).absolutePath());
            else
                error = file.errorString();
        }
    }
    // The callback runs without the mutex and may queue requests, but m_running is still set:
    // flush(), or settle() for this path, would wait for ever here.
    if (!error.isEmpty() && request.failed)
        request.failed(error);
}

} // namespace files
