#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace transfer {

// Writes a transfer's body into its file in large blocks on a thread of its own, so that the
// network thread copies each chunk once and never waits for the disk. A block that starts and
// ends on a file-system block boundary bypasses the page cache (O_DIRECT) where the file
// system allows it: no dirty pages pile up and no second copy is made. Other blocks (the first
// one after an odd start byte, the short last one) go through the page cache.
//
// Used from one thread (the producer); written() may be read from any.
class BlockWriter {
public:
    // `blockSize` is rounded up to whole file-system blocks. Without `direct`, every block goes
    // through the page cache.
    BlockWriter(qsizetype blockSize, int blocks, bool direct = true);
    ~BlockWriter(); // abandon(), then ends the thread

    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // Writes from now on go to `fd` at `offset`, with nothing buffered or in flight; clears an
    // earlier failure. Call only when idle (after drain() or abandon()).
    void reset(int fd, qint64 offset);

    // Copies the bytes into the current block; a full block goes to the writing thread, waiting
    // only when every block is still being written. False once a write failed (see error()).
    bool append(const char *data, qsizetype size);
    // Hands the bytes buffered so far to the writing thread without waiting for them.
    void submit();
    // Writes everything buffered and waits until it is in the file. False once a write failed.
    bool drain();
    // Drops what is buffered or queued and waits for the write under way, if any.
    void abandon();

    qint64 written() const { return m_written.load(std::memory_order_acquire); } // bytes in the file
    qint64 end() const { return m_blockStart + m_fill; } // written, in flight and buffered
    bool idle() const;  // nothing queued or being written
    int error() const { return m_error.load(std::memory_order_acquire); } // errno of the first failed write

    static constexpr qint64 alignment = 4096;

private:
    struct Block {
        int index;
        qint64 offset;
        qsizetype length;
    };
    struct Free {
        void operator()(char *p) const { std::free(p); }
    };

    void takeBlock();
    void run();
    int write(const Block &block);
    int writeAt(const char *data, qsizetype length, qint64 offset, bool direct);
    bool setDirect(bool direct);

    const qsizetype m_blockSize;
    std::vector<std::unique_ptr<char, Free>> m_memory;

    // Producer side.
    int m_fd = -1;
    int m_current = -1;      // block being filled, or -1
    qint64 m_blockStart = 0; // file offset of the current block's first byte
    qsizetype m_fill = 0;
    qsizetype m_limit = 0;   // the current block ends on a boundary when it holds this much

    // Shared.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // the writing thread has work or must end
    std::condition_variable m_done;   // a block was written
    std::deque<Block> m_queue;
    std::vector<int> m_free;
    bool m_busy = false;
    bool m_ending = false;
    std::atomic<qint64> m_written{0};
    std::atomic<int> m_error{0};

    // Writing thread only.
    bool m_directOn = false;   // O_DIRECT is set on the descriptor
    bool m_directFails = false; // not wanted, or the file system refused it: page cache only
    qint64 m_writebackFrom = 0; // where the write-back not yet started begins

    std::thread m_thread;
};

} // namespace transfer
