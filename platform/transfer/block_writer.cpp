/*
 * Writes a stream of bytes to a file from a background thread, through a fixed set of aligned
 * blocks. append() fills a block and submit() queues it; run() writes the queue in order and
 * returns each block to m_free, so a producer faster than the disk waits in takeBlock(). The free
 * list, the queue and m_busy are shared under m_mutex, while the block being filled belongs to the
 * calling side, so append(), drain() and abandon() need one caller at a time. The first error
 * stops further writing until reset().
 */
#include "transfer/block_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace transfer {
namespace {

// Never answers less than one unit: with a unit of 4096, 5000 gives 8192 and 0 gives 4096.
qsizetype roundUp(qsizetype size, qint64 to) {
    return static_cast<qsizetype>((std::max<qint64>(size, 1) + to - 1) / to * to);
}

// Page-cache bytes after which their write-back starts while the transfer runs.
constexpr qint64 writebackStretch = 8 * 1024 * 1024;

} // namespace

BlockWriter::BlockWriter(qsizetype blockSize, int blocks, bool direct)
    : m_blockSize(roundUp(blockSize, alignment)), m_directFails(!direct) {
    for (int i = 0; i < std::max(blocks, 1); ++i) {
        auto *memory = static_cast<char *>(std::aligned_alloc(alignment, static_cast<size_t>(m_blockSize)));
        if (!memory)
            throw std::bad_alloc();
        m_memory.emplace_back(memory);
        m_free.push_back(i);
    }
    m_thread = std::thread([this] { run(); });
}

BlockWriter::~BlockWriter() {
    abandon();
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Call it only with nothing queued, running or half filled, as after drain() or abandon(): the
// worker uses m_fd, m_directOn and m_writebackFrom without the lock, and m_current is not touched
// here.
void BlockWriter::reset(int fd, qint64 offset) {
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_blockStart = offset;
    m_fill = 0;
    m_written.store(offset, std::memory_order_release);
    m_error.store(0, std::memory_order_release);
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : 0;
    m_directOn = flags >= 0 && (flags & O_DIRECT) != 0;
    m_writebackFrom = offset;
}

bool BlockWriter::idle() const {
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_busy;
}

// Waits for a free block and starts filling it; it is cut short where that ends it on a
// file-system block boundary, so that the blocks after it can bypass the page cache.
void BlockWriter::takeBlock() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_free.empty() || m_error.load() != 0; });
    if (m_free.empty())
        return;
    m_current = m_free.back();
    m_free.pop_back();
    m_fill = 0;
    // With an alignment of 4096 and blocks of 8192, a start at 10000 is 1808 past a boundary: the
    // limit becomes 6384 and the block ends at 16384, a multiple of 4096.
    m_limit = m_blockSize - static_cast<qsizetype>(m_blockStart % alignment);
}

bool BlockWriter::append(const char *data, qsizetype size) {
    while (size > 0) {
        if (error() != 0)
            return false;
        if (m_current < 0) {
            takeBlock();
            if (m_current < 0)
                return false;
        }
        const qsizetype part = std::min(size, m_limit - m_fill);
        std::memcpy(m_memory[static_cast<size_t>(m_current)].get() + m_fill, data, static_cast<size_t>(part));
        m_fill += part;
        data += part;
        size -= part;
        if (m_fill == m_limit)
            submit();
    }
    return error() == 0;
}

void BlockWriter::submit() {
    if (m_current < 0)
        return;
    if (m_fill == 0) {
        std::lock_guard lock(m_mutex);
        m_free.push_back(m_current);
        m_current = -1;
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Block{m_current, m_blockStart, m_fill});
    }
    m_wake.notify_one();
    m_blockStart += m_fill;
    m_fill = 0;
    m_current = -1;
}

bool BlockWriter::drain() {
    submit();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    return m_error.load() == 0;
}

void BlockWriter::abandon() {
    std::unique_lock lock(m_mutex);
    if (m_current >= 0)
        m_free.push_back(std::exchange(m_current, -1));
    for (const Block &block : m_queue)
        m_free.push_back(block.index);
    m_queue.clear();
    m_done.wait(lock, [this] { return !m_busy; });
    // Read only once the worker is idle, as the block in hand may still raise m_written. The next
    // append() goes on right behind the last block written; an error stays set until reset().
    m_blockStart = m_written.load();
    m_fill = 0;
}

void BlockWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        const Block block = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        const bool failed = m_error.load() != 0;
        lock.unlock();
        // After an error the blocks still queued are passed over but handed back, so waiters wake;
        // m_written stays at the end of the last good block, with no gap before it.
        const int error = failed ? 0 : write(block);
        lock.lock();
        m_busy = false;
        if (error != 0)
            m_error.store(error, std::memory_order_release);
        else if (!failed)
            m_written.store(block.offset + block.length, std::memory_order_release);
        m_free.push_back(block.index);
        m_done.notify_all();
    }
}

// Writes one block: its whole file-system blocks directly when it starts on a boundary, the
// rest through the page cache. Answers 0 or the errno.
int BlockWriter::write(const Block &block) {
    const char *data = m_memory[static_cast<size_t>(block.index)].get();
    qint64 offset = block.offset;
    qsizetype length = block.length;
    // With an alignment of 4096, a block of 10000 bytes at 8192 gives 8192 direct bytes and a tail
    // of 1808; one that starts at 10000 goes through the page cache entirely.
    const qsizetype whole = offset % alignment == 0 ? length - length % alignment : 0;
    if (whole > 0 && !m_directFails) {
        const int error = writeAt(data, whole, offset, true);
        if (error == 0) {
            data += whole;
            offset += whole;
            length -= whole;
        } else if (error != EINVAL) {
            return error;
        } else {
            m_directFails = true; // the file system wants otherwise: the page cache from now on
        }
    }
    // After EINVAL, data, offset and length still cover the whole block, so bytes a direct write
    // had already placed are just written again.
    return length > 0 ? writeAt(data, length, offset, false) : 0;
}

int BlockWriter::writeAt(const char *data, qsizetype length, qint64 offset, bool direct) {
    // A refused switch to direct mode is answered as EINVAL whatever errno says, so that write()
    // falls back to the page cache instead of failing.
    if (!setDirect(direct))
        return direct ? EINVAL : errno;
    while (length > 0) {
        const ssize_t written = ::pwrite(m_fd, data, static_cast<size_t>(length), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        offset += written;
        length -= written;
    }
#ifdef __linux__
    // Page-cache bytes start on their way to the disk while the transfer runs: dirty pages
    // never pile up, and the sync of the finished file has only its tail to wait for.
    if (!direct && offset - m_writebackFrom >= writebackStretch) {
        ::sync_file_range(m_fd, m_writebackFrom, offset - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = offset;
    }
#endif
    return 0;
}

bool BlockWriter::setDirect(bool direct) {
    if (m_directOn == direct)
        return true;
    // F_SETFL sets the status flags as a whole, so the current ones are read first and only
    // O_DIRECT is changed.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) != 0)
        return false;
    m_directOn = direct;
    return true;
}

} // namespace transfer
