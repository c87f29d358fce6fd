// A transfer cut by the end of the process meets, at the next start, a partial file that no
// longer matches its note, or a host that refuses the range: the job either continues to the
// whole file or is told to start over, and no stale bytes stay behind.
#include "transport_fixture.h"

#include "downloads/transport/capturing_storage.h"
#include "downloads/support/file_test_helpers.h"
#include "transfer/transfer_run.h"

#include <QFile>

namespace {

using namespace transport_testing;
using file_testing::readBytes;
using file_testing::writeBytes;

constexpr qint64 kept = 100'000;

enum class Ending { wholeFile, startOver, refused };

struct ResumeFaultCase {
    const char *name;
    const char *path;  // of the file on the host
    qint64 fileBytes;  // the partial file's length at the next start; -1: gone
    Ending ending;
};

class PartialAtTheNextStart : public BackgroundTransportTest, public ::testing::WithParamInterface<ResumeFaultCase> {};

TEST_P(PartialAtTheNextStart, ContinuesOrStartsOverWithoutStaleBytes) {
    const ResumeFaultCase &row = GetParam();
    const QString temp = dir.filePath("app/tmp/") + QString::fromLatin1(transfer::tempFilePrefix) + QStringLiteral("cut");
    {
        auto transport = makeTransport();
        runTask(transport->init());
        ASSERT_TRUE(runTask(transport->enqueue(request("job1", row.path))));
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::running));
        writeBytes(temp, body.left(kept));
        const std::optional<transfer::Task> task = transport->service()->taskForId(QStringLiteral("job1"));
        ASSERT_TRUE(task);
        transport->storage()->storeResumeData(transfer::ResumeData{*task, temp, kept, QStringLiteral("\"v1\"")});
    } // the process ends with the transfer running
    if (row.fileBytes < 0) {
        ASSERT_TRUE(QFile::remove(temp));
    } else if (row.fileBytes > kept) {
        writeBytes(temp, body.left(kept) + QByteArray(row.fileBytes - kept, 'x')); // bytes past the note
    } else {
        writeBytes(temp, body.left(row.fileBytes));
    }

    auto transport = makeTransport();
    runTask(transport->init());
    events.clear(); // the stored report of the cut transfer has come with init()
    const TransportRequest job = request("job1", row.path);
    const bool continued = runTask(transport->resumePartial(job));
    EXPECT_EQ(continued, row.ending != Ending::startOver);
    switch (row.ending) {
    case Ending::wholeFile: {
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::complete));
        const auto saved = runTask(transport->saveToDownloads(job, false));
        ASSERT_TRUE(saved);
        EXPECT_EQ(readBytes(*saved), body);
        break;
    }
    case Ending::refused: {
        ASSERT_TRUE(waitForStatus("job1", TransportStatus::failed));
        const TransportStatusEvent *failed = lastStatus("job1");
        EXPECT_EQ(failed->statusCode, 416);
        EXPECT_FALSE(failed->rejected);
        break;
    }
    case Ending::startOver:
        break;
    }
    if (row.ending != Ending::wholeFile) {
        // Nothing of the old bytes is offered again: the engine's next step starts from byte 0.
        EXPECT_EQ(runTask(transport->partialBytes(job)), 0);
        EXPECT_FALSE(runTask(transport->hasPartial(job)));
        EXPECT_FALSE(QFile::exists(temp));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Notes, PartialAtTheNextStart,
    ::testing::Values(ResumeFaultCase{"asNoted", "held", kept, Ending::wholeFile},
                      ResumeFaultCase{"longerThanNoted", "held", kept + 5000, Ending::wholeFile},
                      ResumeFaultCase{"shorterThanNoted", "held", kept - 5000, Ending::startOver},
                      ResumeFaultCase{"gone", "held", -1, Ending::startOver},
                      ResumeFaultCase{"rangeRefused", "refused", kept, Ending::refused}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
