// The block writer: what it reports written is in the file, buffered bytes never count, the
// short last block lands on drain, and a failed write stops it with the OS error.
#include "transfer/block_writer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace transfer_test {
namespace {

using transfer::BlockWriter;
// Twice the alignment, so an offset can be aligned and still lie in the middle of a block.
constexpr qsizetype blockSize = 2 * BlockWriter::alignment;

// Each byte depends only on its offset in the file, so pieces made separately join into the same
// bytes as one long run: offsets 0, 1 and 2 give 7, 138 and 18. Data written at the wrong place
// therefore shows up as a mismatch.
QByteArray patterned(qint64 offset, qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(((offset + i) * 131 + 7) % 251);
    return bytes;
}

class BlockWriterFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("part"));
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
    }
    // Writers are locals of the test body, so they are gone before the descriptor is closed here.
    void TearDown() override { ::close(fd); }

    // Reads through a separate descriptor, so the position and flags of fd do not matter. A file
    // that cannot be opened reads as empty.
    QByteArray fileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString path;
    int fd = -1;
};

struct WriteCase {
    const char *name;
    qint64 start;                 // the bytes before it are already in the file
    std::vector<qsizetype> chunks; // as the network hands them over
};

class BlockWriterCases : public BlockWriterFile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BlockWriterCases, ReportsOnlyWrittenBytesAndEndsWithTheWholeFile) {
    const WriteCase &row = GetParam();
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "page cache");
        // Both modes use the same file, so the second pass must not find the bytes of the first.
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_DIRECT), 0); // as the last writer left it
        const QByteArray head = patterned(0, static_cast<qsizetype>(row.start));
        // Puts the earlier bytes in place as a resumed transfer would find them. The length may be
        // unaligned, which is why O_DIRECT has to be off for this write.
        ASSERT_EQ(::pwrite(fd, head.constData(), static_cast<size_t>(head.size()), 0), head.size());
        BlockWriter writer(blockSize, 2, direct);
        writer.reset(fd, row.start);

        qint64 end = row.start;
        for (const qsizetype chunk : row.chunks) {
            // The temporary array dies at the end of this statement, so append() must be finished
            // with the pointer when it returns.
            ASSERT_TRUE(writer.append(patterned(end, chunk).constData(), chunk));
            end += chunk;
            EXPECT_EQ(writer.end(), end);
            // Whatever counts as written is in the file, byte for byte; a block not yet full is not.
            const qint64 written = writer.written();
            EXPECT_GE(written, row.start);
            // Limits the backlog: after a chunk of 4 blocks, written() must already be more than
            // one block past the previous end.
            EXPECT_LT(end - written, 3 * blockSize);
            EXPECT_EQ(fileBytes().left(static_cast<qsizetype>(written)),
                      patterned(0, static_cast<qsizetype>(written)));
        }
        // Holds only because the chunks of each row end partway through a block; a new row has to
        // do the same.
        EXPECT_LT(writer.written(), end) << "the short last block waits for drain()";
        ASSERT_TRUE(writer.drain());
        EXPECT_EQ(writer.written(), end);
        EXPECT_EQ(fileBytes(), patterned(0, static_cast<qsizetype>(end)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, BlockWriterCases,
    ::testing::Values(WriteCase{"from_zero", 0, {1, 100, 5000, blockSize, 3 * blockSize + 9, 7}},
                      WriteCase{"from_an_odd_byte", BlockWriter::alignment + 5, {blockSize - 1, 2, 4 * blockSize, 11}},
                      WriteCase{"from_a_boundary", blockSize, {3 * blockSize, blockSize / 2, 1}},
                      WriteCase{"small_chunks_only", 3, {10, 20, 30}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BlockWriterFile, BytesNotInAFullBlockCountOnlyOnceSubmittedAndWritten) {
    BlockWriter writer(blockSize, 2);
    writer.reset(fd, 0);
    ASSERT_TRUE(writer.append(patterned(0, 100).constData(), 100));
    EXPECT_EQ(writer.written(), 0);
    EXPECT_EQ(writer.end(), 100);
    // Idle although 100 bytes are buffered: bytes that were never submitted are not pending work.
    EXPECT_TRUE(writer.idle());
    // Hands over the partly filled block, which append() alone leaves in the buffer.
    writer.submit();
    ASSERT_TRUE(writer.drain());
    EXPECT_EQ(writer.written(), 100);
    EXPECT_EQ(fileBytes(), patterned(0, 100));
}

TEST_F(BlockWriterFile, AbandonDropsWhatWasNotWritten) {
    BlockWriter writer(blockSize, 2);
    writer.reset(fd, 0);
    ASSERT_TRUE(writer.append(patterned(0, blockSize).constData(), blockSize));
    ASSERT_TRUE(writer.drain());
    ASSERT_TRUE(writer.append(patterned(blockSize, 300).constData(), 300));
    // The end falls back from blockSize + 300 to blockSize, so the dropped bytes can be appended
    // again from there.
    writer.abandon();
    EXPECT_EQ(writer.written(), blockSize);
    EXPECT_EQ(writer.end(), blockSize);
    EXPECT_EQ(fileBytes(), patterned(0, blockSize));
}

TEST_F(BlockWriterFile, AFailedWriteStopsTheWriterWithItsError) {
    // Writing to a descriptor opened for reading fails with EBADF, which gives a dependable write
    // error.
    const int readOnly = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    {
        // The inner scope ends the writer before its descriptor is closed.
        BlockWriter writer(blockSize, 2);
        writer.reset(readOnly, 0);
        // The result is left unchecked because the error may surface here or only in drain().
        writer.append(patterned(0, 3 * blockSize).constData(), 3 * blockSize);
        EXPECT_FALSE(writer.drain());
        EXPECT_EQ(writer.error(), EBADF);
        EXPECT_EQ(writer.written(), 0);
        // The error sticks: even one byte that would merely be buffered is refused afterwards.
        EXPECT_FALSE(writer.append("x", 1));
    }
    ::close(readOnly);
    EXPECT_TRUE(fileBytes().isEmpty());
}

} // namespace
} // namespace transfer_test
