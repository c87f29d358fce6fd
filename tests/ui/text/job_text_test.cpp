// The one-line texts of a job: status line, subtitle and date.
#include "ui/job_text.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

// Builds job records by hand and compares the English text made from them, character for
// character, with the text written in a table. Status rows pass through recordOf() into
// jobStatusText() together with this fixed instant, so a countdown comes out the same whenever the
// tests run. Subtitle rows fill a record in their own loop, and the date tests hand plain
// milliseconds to shortDate(). Only the date tests touch state of the whole process, the TZ
// variable and the default locale, and they put both back so that later tests see what was there
// before.
constexpr qint64 now = 1'767'225'600'000; // 2026-01-01T00:00:00Z

// One row of the status tables. The defaults stand for "nothing known yet", so a row names just
// the fields its text depends on. Designated initializers must follow the order of declaration, so
// moving a field here can stop the rows from compiling.
struct StatusCase {
    const char *name;
    JobState state;
    qint64 bytesDone = 0;
    qint64 totalBytes = 0;
    qint64 bytesPrepared = 0;
    double speed = 0;
    bool reconnecting = false;
    bool restarted = false;
    // Milliseconds relative to now, added in recordOf(): 1200 is still ahead, 0 is due at this
    // very instant and -5500 is already past.
    qint64 notBeforeFromNow = 0;
    // No message and an empty message are different values here. The failed rows try both and
    // expect the same general sentence for each.
    std::optional<QString> errorMessage = std::nullopt;
    const char *text = "";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const StatusCase &row, std::ostream *out) {
    *out << row.name;
}

// Fields that a row has no column for keep the defaults of DownloadRecord. The relative start time
// becomes absolute here, which is why the test must pass the same now to jobStatusText().
DownloadRecord recordOf(const StatusCase &row) {
    DownloadRecord record;
    record.state = row.state;
    record.bytesDone = row.bytesDone;
    record.totalBytes = row.totalBytes;
    record.bytesPrepared = row.bytesPrepared;
    record.speed = row.speed;
    record.reconnecting = row.reconnecting;
    record.restarted = row.restarted;
    record.notBeforeMs = now + row.notBeforeFromNow;
    record.errorMessage = row.errorMessage;
    return record;
}

// Each instantiation below adds its own prefix to the test names, so a row name such as "saved"
// may return in another table but must be unique within one. The names may hold only characters
// GoogleTest accepts in a test name.
class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, ReadsAsTheJobStands) {
    EXPECT_EQ(jobStatusText(recordOf(GetParam()), now), QString::fromUtf8(GetParam().text));
}

using S = JobState;

// The wait is rounded up to whole seconds, and the countdown shows only while more than 1000 ms
// remain. So 1001 ms reads "2s", while exactly 1000 ms already reads "Waiting in line", and "1s"
// is never expected.
INSTANTIATE_TEST_SUITE_P(
    Waiting, StatusTextTest,
    ::testing::Values(StatusCase{.name = "aheadBy1200ms", .state = S::waiting, .notBeforeFromNow = 1200,
                                 .text = "Waiting for a free slot, trying again in 2s"},
                      StatusCase{.name = "aheadBy1001ms", .state = S::waiting, .notBeforeFromNow = 1001,
                                 .text = "Waiting for a free slot, trying again in 2s"},
                      StatusCase{.name = "aheadBy30s", .state = S::waiting, .notBeforeFromNow = 30'000,
                                 .text = "Waiting for a free slot, trying again in 30s"},
                      StatusCase{.name = "aheadBy1s", .state = S::waiting, .notBeforeFromNow = 1000, .text = "Waiting in line"},
                      StatusCase{.name = "aheadBy500ms", .state = S::waiting, .notBeforeFromNow = 500, .text = "Waiting in line"},
                      StatusCase{.name = "due", .state = S::waiting, .text = "Waiting in line"},
                      StatusCase{.name = "past", .state = S::waiting, .notBeforeFromNow = -5500, .text = "Waiting in line"}),
    [](const auto &info) { return std::string(info.param.name); });

// The share prepared is capped at 99% while the job is still in this state: 10,000,000 of
// 10,000,000 would be 100, and 5000 of 1000 would be 500, yet both read 99%. With either number at
// zero there is no share to give, and the line ends in dots instead.
INSTANTIATE_TEST_SUITE_P(
    ServerPhase, StatusTextTest,
    ::testing::Values(StatusCase{.name = "starting", .state = S::starting, .text = "Starting..."},
                      StatusCase{.name = "queued", .state = S::queued, .text = "In the server queue..."},
                      StatusCase{.name = "preparingPart", .state = S::preparing, .totalBytes = 100, .bytesPrepared = 29,
                                 .text = "Preparing the file, 29%"},
                      StatusCase{.name = "preparingAll", .state = S::preparing, .totalBytes = 10'000'000,
                                 .bytesPrepared = 10'000'000, .text = "Preparing the file, 99%"},
                      StatusCase{.name = "preparingMoreThanAll", .state = S::preparing, .totalBytes = 1000,
                                 .bytesPrepared = 5000, .text = "Preparing the file, 99%"},
                      StatusCase{.name = "preparingNothingYet", .state = S::preparing, .totalBytes = 1000,
                                 .text = "Preparing the file..."},
                      StatusCase{.name = "preparingNoTotal", .state = S::preparing, .bytesPrepared = 5000,
                                 .text = "Preparing the file..."}),
    [](const auto &info) { return std::string(info.param.name); });

// Percentages round down but sizes round to the nearest digit, so 29,999,999 of 100,000,000 bytes
// reads 29% beside 30.0 MB. The exact 29 of 100 guards the other side: in floating point 0.29 *
// 100 falls just below 29 and would be cut to 28. A megabyte is 1,000,000 bytes, and a speed of
// zero counts as unknown and is left out. Reconnecting replaces the whole line, speed included,
// and keeps the percentage only when there are both progress and a total.
INSTANTIATE_TEST_SUITE_P(
    Downloading, StatusTextTest,
    ::testing::Values(StatusCase{.name = "withSpeed", .state = S::downloading, .bytesDone = 4'500'000,
                                 .totalBytes = 10'000'000, .speed = 1.84, .text = "45%, 4.5 MB of 10.0 MB, 1.8 MB/s"},
                      StatusCase{.name = "speedUnknown", .state = S::downloading, .bytesDone = 4'500'000,
                                 .totalBytes = 10'000'000, .text = "45%, 4.5 MB of 10.0 MB"},
                      StatusCase{.name = "totalUnknown", .state = S::downloading, .bytesDone = 2'300'000,
                                 .text = "Downloading, 2.3 MB"},
                      StatusCase{.name = "nothingYet", .state = S::downloading, .text = "Downloading..."},
                      StatusCase{.name = "percentRoundsDown", .state = S::downloading, .bytesDone = 29'999'999,
                                 .totalBytes = 100'000'000, .speed = 12.26, .text = "29%, 30.0 MB of 100 MB, 12.3 MB/s"},
                      StatusCase{.name = "percentExact", .state = S::downloading, .bytesDone = 29, .totalBytes = 100,
                                 .text = "29%, 0.0 MB of 0.0 MB"},
                      StatusCase{.name = "interruptedWithProgress", .state = S::downloading, .bytesDone = 4'500'000,
                                 .totalBytes = 10'000'000, .speed = 1.5, .reconnecting = true,
                                 .text = "Download interrupted at 45%. Trying again..."},
                      StatusCase{.name = "interruptedAtTheStart", .state = S::downloading, .totalBytes = 10'000'000,
                                 .reconnecting = true, .text = "Download interrupted. Trying again..."},
                      StatusCase{.name = "interruptedTotalUnknown", .state = S::downloading, .bytesDone = 2'300'000,
                                 .reconnecting = true, .text = "Download interrupted. Trying again..."}),
    [](const auto &info) { return std::string(info.param.name); });

// A percentage needs a total, so a paused job without one reads just "Paused". A failed job shows
// its own message unchanged, and the general sentence steps in both for a missing message and for
// an empty one.
INSTANTIATE_TEST_SUITE_P(
    Stopped, StatusTextTest,
    ::testing::Values(StatusCase{.name = "paused", .state = S::paused, .bytesDone = 4'500'000, .totalBytes = 10'000'000,
                                 .text = "Paused at 45%"},
                      StatusCase{.name = "pausedWithoutTotal", .state = S::paused, .bytesDone = 4'500'000, .text = "Paused"},
                      StatusCase{.name = "saving", .state = S::saving, .text = "Saving to Downloads..."},
                      StatusCase{.name = "saved", .state = S::saved, .bytesDone = 10, .totalBytes = 10, .text = "Saved to Downloads"},
                      StatusCase{.name = "failed", .state = S::failed, .errorMessage = QStringLiteral("The link expired."),
                                 .text = "The link expired."},
                      StatusCase{.name = "failedWithoutMessage", .state = S::failed, .text = "This download failed."},
                      StatusCase{.name = "failedWithEmptyMessage", .state = S::failed, .errorMessage = QString(),
                                 .text = "This download failed."},
                      StatusCase{.name = "canceled", .state = S::canceled, .text = "Canceled"}),
    [](const auto &info) { return std::string(info.param.name); });

// The start-over line stands only above a job that is still on its way.
INSTANTIATE_TEST_SUITE_P(
    StartingOver, StatusTextTest,
    ::testing::Values(StatusCase{.name = "downloading", .state = S::downloading, .bytesDone = 4'500'000,
                                 .totalBytes = 10'000'000, .restarted = true,
                                 .text = "Couldn't continue, starting again.\n45%, 4.5 MB of 10.0 MB"},
                      StatusCase{.name = "waiting", .state = S::waiting, .restarted = true,
                                 .text = "Couldn't continue, starting again.\nWaiting in line"},
                      StatusCase{.name = "starting", .state = S::starting, .restarted = true,
                                 .text = "Couldn't continue, starting again.\nStarting..."},
                      StatusCase{.name = "queued", .state = S::queued, .restarted = true,
                                 .text = "Couldn't continue, starting again.\nIn the server queue..."},
                      StatusCase{.name = "preparing", .state = S::preparing, .restarted = true,
                                 .text = "Couldn't continue, starting again.\nPreparing the file..."},
                      StatusCase{.name = "whileReconnecting", .state = S::downloading, .bytesDone = 4'500'000,
                                 .totalBytes = 10'000'000, .reconnecting = true, .restarted = true,
                                 .text = "Download interrupted at 45%. Trying again..."},
                      StatusCase{.name = "paused", .state = S::paused, .bytesDone = 4'500'000, .totalBytes = 10'000'000,
                                 .restarted = true, .text = "Paused at 45%"},
                      StatusCase{.name = "saving", .state = S::saving, .restarted = true, .text = "Saving to Downloads..."},
                      StatusCase{.name = "saved", .state = S::saved, .restarted = true, .text = "Saved to Downloads"},
                      StatusCase{.name = "failed", .state = S::failed, .restarted = true, .text = "This download failed."},
                      StatusCase{.name = "canceled", .state = S::canceled, .restarted = true, .text = "Canceled"}),
    [](const auto &info) { return std::string(info.param.name); });

// Here the record stays fixed and the clock moves, as it does for a line that is redrawn while the
// job waits.
TEST(JobStatusText, TheWaitingCountdownFollowsNow) {
    DownloadRecord record;
    record.state = JobState::waiting;
    record.notBeforeMs = now + 10'000;
    // What remains is 10,000 minus the step. At 7999 that is 2001 ms, rounded up to 3s; one
    // millisecond later it is exactly 2000 and reads 2s. At 9000 the last 1000 ms no longer count
    // down, and at 60,000 the start time is long past.
    const struct {
        qint64 later;
        const char *text;
    } steps[] = {{0, "Waiting for a free slot, trying again in 10s"},
                 {1, "Waiting for a free slot, trying again in 10s"},
                 {1000, "Waiting for a free slot, trying again in 9s"},
                 {7999, "Waiting for a free slot, trying again in 3s"},
                 {8000, "Waiting for a free slot, trying again in 2s"},
                 {9000, "Waiting in line"},
                 {60'000, "Waiting in line"}};
    for (const auto &step : steps)
        EXPECT_EQ(jobStatusText(record, now + step.later), QString::fromUtf8(step.text)) << step.later << " ms later";
}

// A tilde marks a size that is only an estimate, and it goes once the size is exact or the job is
// saved. A saved job prefers the transferred total, so 251,400,000 wins over the listed
// 245,000,000; with a total of zero it falls back to the listed size.
TEST(JobSubtitle, NamesTheQualityAndTheBestSizeKnown) {
    const struct {
        const char *label;
        JobState state;
        // Both no value and zero mean that no size is known, and the subtitle is then the label
        // alone, without the dash.
        std::optional<qint64> sizeBytes;
        bool sizeExact;
        qint64 totalBytes;
        const char *subtitle;
    } rows[] = {
        {"1080p", JobState::downloading, 245'000'000, false, 0, "1080p - ~245 MB"},
        {"1080p", JobState::saved, 245'000'000, false, 251'400'000, "1080p - 251 MB"},
        {"720p", JobState::waiting, std::nullopt, false, 0, "720p"},
        {"1080p", JobState::downloading, 245'000'000, true, 0, "1080p - 245 MB"},
        // The total a transfer reports is not the listed size until the file is saved.
        {"1080p", JobState::downloading, 245'000'000, false, 251'400'000, "1080p - ~245 MB"},
        {"1080p", JobState::saved, 245'000'000, false, 0, "1080p - 245 MB"},
        {"4K", JobState::paused, 2'500'000'000, true, 0, "4K - 2.50 GB"},
        {"720p", JobState::failed, 0, false, 0, "720p"},
        {"audio", JobState::saved, std::nullopt, false, 3'400'000, "audio - 3.4 MB"},
    };
    // A new record for each row keeps a size or state from leaking into the next one.
    for (const auto &row : rows) {
        DownloadRecord record;
        record.qualityLabel = QString::fromUtf8(row.label);
        record.state = row.state;
        record.sizeBytes = row.sizeBytes;
        record.sizeExact = row.sizeExact;
        record.totalBytes = row.totalBytes;
        EXPECT_EQ(jobSubtitle(record), QString::fromUtf8(row.subtitle))
            << row.label << " " << jobStateName(row.state).toStdString() << " " << row.totalBytes;
    }
}

// Local time comes from TZ, set here and put back afterwards.
class ShortDateTest : public ::testing::Test {
protected:
    // qgetenv() returns an empty array for a variable that is unset as well as for one that is
    // empty, so the second member records which of the two it was. Both are read before a test can
    // call useZone().
    ShortDateTest()
        : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {}
    // Runs after each test of the fixture, even when an expectation failed, so a zone set by one
    // test does not reach the next.
    ~ShortDateTest() override {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        // The C library keeps the zone it last read; without this call it could go on using the
        // test's zone although TZ is restored.
        tzset();
    }
    // The variable must be set before tzset(), which reads it at that moment.
    static void useZone(const char *zone) {
        qputenv("TZ", zone);
        tzset();
    }
    // An instant given as a wall time at a fixed offset from UTC.
    static qint64 at(int year, int month, int day, int hour, int minute, int offsetSeconds) {
        // The offset is part of the value, so the result does not depend on TZ. Tables can
        // therefore be built before a zone is chosen: 23:05 at 7200 seconds is 21:05 UTC in any
        // zone.
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::OffsetFromUTC, offsetSeconds)
            .toMSecsSinceEpoch();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

// The same instant, 21:05 UTC, is shown in three zones: two hours east gives 23:05, and five hours
// west gives 16:05. The row for December 31 crosses into the next day, month and year when three
// hours are added to 22:30. The day has no leading zero, hours and minutes do, and the year is not
// written.
TEST_F(ShortDateTest, WritesLocalMonthDayAndTime) {
    const struct {
        const char *zone; // POSIX form: hours west of UTC
        qint64 time;
        const char *text;
    } rows[] = {
        {"XST-2", at(2026, 12, 1, 23, 5, 7200), "Dec 1, 23:05"},
        {"UTC0", at(2026, 12, 1, 23, 5, 7200), "Dec 1, 21:05"},
        {"XST5", at(2026, 12, 1, 23, 5, 7200), "Dec 1, 16:05"},
        {"XST-3", at(2026, 12, 31, 22, 30, 0), "Jan 1, 01:30"},
        {"UTC0", at(2026, 3, 5, 9, 7, 0), "Mar 5, 09:07"},
        {"UTC0", at(2027, 1, 1, 0, 0, 0), "Jan 1, 00:00"},
    };
    for (const auto &row : rows) {
        // Must come before shortDate(), since the row before may have left another zone in force.
        useZone(row.zone);
        EXPECT_EQ(shortDate(row.time), QString::fromUtf8(row.text)) << row.zone << " " << row.time;
    }
}

// A German default locale would turn May, Oct and Dec into other words, so month names taken from
// the default locale would fail here.
TEST_F(ShortDateTest, NamesEveryMonthInEnglishWhateverTheLocale) {
    useZone("UTC0");
    // A default-constructed QLocale takes the current default, which makes this a copy of the
    // setting to restore.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char *const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(shortDate(at(2026, month, 15, 12, 0, 0)), QString::fromUtf8(names[month - 1]) + QStringLiteral(" 15, 12:00"));
    // The loop uses EXPECT rather than ASSERT, so a wrong month does not return early and this
    // line is still reached.
    QLocale::setDefault(before);
}

} // namespace
