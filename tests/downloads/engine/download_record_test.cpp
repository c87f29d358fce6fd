// The job record: its file name, its states and how it becomes a row of the history and back.
#include "api/qstring_printer.h"
#include "downloads/engine/download_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay outside the
// anonymous namespace below. With it a failed comparison shows the state's name.
inline void PrintTo(JobState state, std::ostream *out) {
    *out << jobStateName(state).toStdString();
}

namespace {

// ---------------------------------------------------------------------------------------------
// buildFileName

struct FileNameCase {
    // Becomes the last part of the test's name through the lambda at the end of the suite, so it
    // must be unique there and hold only letters, digits and underscores.
    const char *name;
    QString title;
    QString label;
    QString ext;
    QString expected;
};

class FileName : public testing::TestWithParam<FileNameCase> {};

// Besides the expected name, each case checks rules that hold for whatever the title is: at most
// 255 bytes of UTF-8, no surrogate pair cut in half, and no space or dot in front.
TEST_P(FileName, IsBuiltFromTitleLabelAndExtension) {
    const FileNameCase &c = GetParam();
    const QString name = buildFileName(c.title, c.label, c.ext);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.toUtf8().size(), 255) << "more than a Linux file name may hold";
    EXPECT_TRUE(name.isValidUtf16());
    EXPECT_FALSE(name.startsWith(u' ') || name.startsWith(u'.'));
}

// 130 characters with the space at position 120. The cut to 120 leaves that space last, and
// trimming after the cut brings the name to the 119 letters the case expects; trimming only before
// the cut would leave a space before `.mp4`.
const QString long130 = QString(119, QLatin1Char('a')) + QLatin1Char(' ') + QString(10, QLatin1Char('b'));
// One character, but two UTF-16 units and four bytes of UTF-8. After 119 letters it fills units
// 120 and 121, so a plain cut at 120 would leave half a pair.
const QString emoji = QStringLiteral("\U0001F600");
const QString cjk = QStringLiteral("\u6620"); // 3 bytes of UTF-8

// Two limits apply in turn: 120 UTF-16 units for the title, then 255 bytes for the whole name.
// With 120 CJK characters, ` - 1080p.mp4` takes 12 bytes, leaving 243, which is 81 characters of
// three bytes. With 70 emoji the first cut leaves 60, or 240 bytes; the ending adds 19, making
// 259, so one more emoji goes and 236 + 19 is exactly 255. Forbidden characters turn into spaces
// in a title, whose runs then shrink to one, while a label just loses them and keeps both spaces
// around the dot.
INSTANTIATE_TEST_SUITE_P(
    Rules, FileName,
    testing::Values(
        FileNameCase{"forbidden_become_spaces", QStringLiteral("Live: A/B | Q&A?"), QStringLiteral("1080p60"),
                     QStringLiteral("mp4"), QStringLiteral("Live A B Q&A - 1080p60.mp4")},
        FileNameCase{"only_forbidden", QStringLiteral("\\/:*?\"<>|"), {}, QStringLiteral("mp4"),
                     QStringLiteral("video.mp4")},
        FileNameCase{"control_characters", QStringLiteral("a\x01\tb\x1f"), {}, QStringLiteral("mp4"),
                     QStringLiteral("a b.mp4")},
        FileNameCase{"only_dots", QStringLiteral("...."), {}, QStringLiteral("mp4"), QStringLiteral("video.mp4")},
        FileNameCase{"only_white_space", QStringLiteral(" \t\n "), {}, QStringLiteral("mp4"),
                     QStringLiteral("video.mp4")},
        FileNameCase{"leading_dots", QStringLiteral("...hidden"), {}, QStringLiteral("mp4"),
                     QStringLiteral("hidden.mp4")},
        FileNameCase{"unicode_space_runs", QStringLiteral("a\u00a0\u3000 b"), {}, QStringLiteral("mp4"),
                     QStringLiteral("a b.mp4")},
        FileNameCase{"cut_to_120_then_trimmed", long130, {}, QStringLiteral("mp4"),
                     QString(119, QLatin1Char('a')) + QStringLiteral(".mp4")},
        FileNameCase{"cut_keeps_whole_characters", QString(119, QLatin1Char('a')) + emoji, {}, QStringLiteral("mp4"),
                     QString(119, QLatin1Char('a')) + QStringLiteral(".mp4")},
        FileNameCase{"spoofing_characters_dropped",
                     QStringLiteral("a\u202eb\u202ac\u2066d\u2069e\u200bf\u200dg\u2060h\ufeffi\x7fj"), {},
                     QStringLiteral("mp4"), QStringLiteral("abcdefghij.mp4")},
        FileNameCase{"reversed_extension_trick", QStringLiteral("clip\u202e4pm.exe"), QStringLiteral("720p"),
                     QStringLiteral("mp4"), QStringLiteral("clip4pm.exe - 720p.mp4")},
        FileNameCase{"only_spoofing_characters", QStringLiteral("\u200b\u202e\x7f"), {}, QStringLiteral("mp4"),
                     QStringLiteral("video.mp4")},
        FileNameCase{"no_space_after_leading_dots", QStringLiteral(". .. hidden"), {}, QStringLiteral("mp4"),
                     QStringLiteral("hidden.mp4")},
        FileNameCase{"dots_behind_a_spoofing_character", QStringLiteral("\u200b.. x"), {}, QStringLiteral("mp4"),
                     QStringLiteral("x.mp4")},
        // 80 characters of three bytes and the label: 252 bytes, as it is.
        FileNameCase{"cjk_80_fits", cjk.repeated(80), QStringLiteral("1080p"), QStringLiteral("mp4"),
                     cjk.repeated(80) + QStringLiteral(" - 1080p.mp4")},
        // 120 of them are 360 bytes: the title gives way to the label and the extension.
        FileNameCase{"cjk_120_cut_to_255_bytes", cjk.repeated(120), QStringLiteral("1080p"), QStringLiteral("mp4"),
                     cjk.repeated(81) + QStringLiteral(" - 1080p.mp4")},
        FileNameCase{"emoji_60_fits", emoji.repeated(60), QStringLiteral("720p"), QStringLiteral("webm"),
                     emoji.repeated(60) + QStringLiteral(" - 720p.webm")},
        // Cut to 120 units first, then a whole emoji more for the 259 bytes.
        FileNameCase{"emoji_cut_whole", emoji.repeated(70), QStringLiteral("1080p60 HDR"), QStringLiteral("webm"),
                     emoji.repeated(59) + QStringLiteral(" - 1080p60 HDR.webm")},
        FileNameCase{"empty_label", QStringLiteral("t"), {}, QStringLiteral("mp4"), QStringLiteral("t.mp4")},
        FileNameCase{"label_loses_middle_dot_keeps_spaces", QStringLiteral("t"), QStringLiteral("MP3 \u00b7 320"),
                     QStringLiteral("mp3"), QStringLiteral("t - MP3  320.mp3")},
        FileNameCase{"label_only_junk", QStringLiteral("t"), QStringLiteral("\u00b7/:"), QStringLiteral("mp4"),
                     QStringLiteral("t.mp4")},
        FileNameCase{"ext_upper_case", QStringLiteral("t"), {}, QStringLiteral("M4A"), QStringLiteral("t.mp4")},
        FileNameCase{"ext_trailing_space", QStringLiteral("t"), {}, QStringLiteral("m4a "), QStringLiteral("t.mp4")},
        FileNameCase{"ext_trailing_newline", QStringLiteral("t"), {}, QStringLiteral("m4a\n"),
                     QStringLiteral("t.mp4")},
        FileNameCase{"ext_with_dot", QStringLiteral("t"), {}, QStringLiteral("m.4a"), QStringLiteral("t.mp4")},
        FileNameCase{"ext_too_long", QStringLiteral("t"), {}, QStringLiteral("abcdef"), QStringLiteral("t.mp4")},
        FileNameCase{"ext_webm_kept", QStringLiteral("t"), {}, QStringLiteral("webm"), QStringLiteral("t.webm")},
        FileNameCase{"ext_m4a_kept", QStringLiteral("t"), {}, QStringLiteral("m4a"), QStringLiteral("t.m4a")}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// JobState

TEST(JobStates, HaveTheirNamesInOrdinalOrderAndParseBack) {
    // The order here is the order of the enumerators, since the loop turns each index into a
    // state. A new state needs its name at the matching place, a higher loop bound, and an entry
    // in both tables of `ActiveAndFinishedSets`.
    const char *names[] = {"waiting", "starting", "queued", "preparing", "downloading",
                           "paused",  "saving",   "saved",  "failed",    "canceled"};
    for (int i = 0; i < 10; ++i) {
        const auto state = JobState(i);
        EXPECT_EQ(jobStateName(state), QLatin1String(names[i]));
        EXPECT_EQ(parseJobState(QString::fromLatin1(names[i])), state);
    }
    EXPECT_LT(JobState::waiting, JobState::canceled);
}

// Parsing is exact: a capital letter or a trailing space is enough to miss. No text at all and
// empty text are tried separately, and both give `failed` instead of an error.
TEST(JobStates, UnknownTextOrNoneParsesAsFailed) {
    for (const std::optional<QString> &text :
         {std::optional<QString>(), std::optional(QStringLiteral("")), std::optional(QStringLiteral("Saved")),
          std::optional(QStringLiteral("saved ")), std::optional(QStringLiteral("done"))})
        EXPECT_EQ(parseJobState(text), JobState::failed) << (text ? text->toStdString() : "none");
}

TEST(JobStates, ActiveAndFinishedSets) {
    // Both tables are indexed by the state's ordinal. Active are starting, queued, preparing,
    // downloading and saving; finished are saved, failed and canceled. Waiting and paused belong
    // to neither set, so `!isActive` does not mean that a job is over.
    const bool active[] = {false, true, true, true, true, false, true, false, false, false};
    const bool finished[] = {false, false, false, false, false, false, false, true, true, true};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(isActive(JobState(i)), active[i]) << jobStateName(JobState(i)).toStdString();
        EXPECT_EQ(isFinished(JobState(i)), finished[i]) << jobStateName(JobState(i)).toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// progress

TEST(Progress, IsNoneWhileTheTotalIsUnknownAndClampedOtherwise) {
    DownloadRecord r;
    // The total still has its default here, which counts as unknown, so bytes already received
    // give no fraction. With a total of 40, 10 bytes give 0.25, 50 would give 1.25 and is held at
    // 1, and -5 is held at 0.
    r.bytesDone = 10;
    EXPECT_EQ(r.progress(), std::nullopt);
    r.totalBytes = 40;
    EXPECT_EQ(r.progress(), 0.25);
    r.bytesDone = 50;
    EXPECT_EQ(r.progress(), 1.0);
    r.bytesDone = -5;
    EXPECT_EQ(r.progress(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// toMap / fromMap

DownloadRecord minimalRecord() {
    // Sets just the fields whose columns may not be null, as the `BadRow` cases show; the rest
    // keep their defaults. Tests start from this valid row and spoil one thing at a time.
    DownloadRecord r;
    r.id = QStringLiteral("job1");
    r.pageUrl = QStringLiteral("https://videos.example/watch?v=1");
    r.title = QStringLiteral("A title");
    r.formatRef = QStringLiteral("{\"f\":1}");
    r.qualityLabel = QStringLiteral("720p");
    r.ext = QStringLiteral("mp4");
    r.createdAt = 1'700'000'000'000;
    return r;
}

// A missing column is reported as a failure, because the empty QVariant returned for it looks the
// same as a stored null. Without the report, a misspelled name would pass the null checks.
QVariant cell(const DownloadRow &row, const QString &column) {
    for (const auto &[name, value] : row) {
        if (name == column)
            return value;
    }
    ADD_FAILURE() << "no column " << column.toStdString();
    return {};
}

// Changes a cell that is already there and never adds one: an unknown column name leaves the row
// as it was, without a failure.
void setCell(DownloadRow &row, const QString &column, const QVariant &value) {
    for (auto &[name, v] : row) {
        if (name == column)
            v = value;
    }
}

// Removes the whole pair, so `fromMap` meets an absent column, which is a different case from a
// column that holds null.
void eraseCell(DownloadRow &row, const QString &column) {
    std::erase_if(row, [&](const auto &c) { return c.first == column; });
}

TEST(RecordRow, HasTheTableColumnsInOrder) {
    // The order counts as well as the names. The list is compared with both `downloadColumns()`
    // and the cells of `toMap()`, so the two cannot drift apart; a new column must go into the
    // same place in all three.
    const QStringList expected = {
        "id",           "page_url",    "title",          "thumbnail_url", "format_ref",  "quality_label", "ext",
        "size_bytes",   "size_exact",  "created_at",     "state",         "server_id",   "download_url",  "bytes_done",
        "total_bytes",  "bytes_prepared", "file_path",   "finished_at",   "error_kind",  "error_message", "retryable",
        "attempts",     "not_before_ms", "slot_wait_since_ms", "resumable_until", "ref_retried", "paused"};
    EXPECT_EQ(downloadColumns(), expected);
    QStringList names;
    for (const auto &c : minimalRecord().toMap())
        names << c.first;
    EXPECT_EQ(names, expected);
}

TEST(RecordRow, EncodesNoneAsNullBoolsAsOneOrZeroAndStateAsName) {
    DownloadRecord r = minimalRecord();
    r.state = JobState::downloading;
    r.retryable = true;
    r.paused = true;
    const DownloadRow row = r.toMap();
    // These fields were left unset by `minimalRecord`, and an invalid QVariant is how a row
    // carries null.
    for (const char *column : {"thumbnail_url", "size_bytes", "server_id", "download_url", "file_path", "finished_at",
                               "error_kind", "error_message", "resumable_until"})
        EXPECT_FALSE(cell(row, QString::fromLatin1(column)).isValid()) << column;
    EXPECT_EQ(cell(row, "retryable"), QVariant(qint64(1)));
    EXPECT_EQ(cell(row, "paused"), QVariant(qint64(1)));
    EXPECT_EQ(cell(row, "size_exact"), QVariant(qint64(0)));
    EXPECT_EQ(cell(row, "ref_retried"), QVariant(qint64(0)));
    EXPECT_EQ(cell(row, "state"), QVariant(QStringLiteral("downloading")));
    EXPECT_EQ(cell(row, "created_at"), QVariant(qint64(1'700'000'000'000)));
}

TEST(RecordRow, ReadsBackWhatItWroteAndResetsTheInMemoryFields) {
    DownloadRecord r = minimalRecord();
    r.thumbnailUrl = QStringLiteral("https://img.example/t.jpg");
    // Unset fields are stored as null, so a size of 0 and an empty server id are the values most
    // easily mistaken for none. Both must come back as values.
    r.sizeBytes = 0;
    r.sizeExact = true;
    r.state = JobState::paused;
    r.serverId = QStringLiteral("");
    r.bytesDone = 5;
    r.attempts = 3;
    r.resumableUntil = 1'700'000'100;
    r.refRetried = true;
    // Speed, reconnecting and restarted have no column in the table. They are set here so that the
    // comparison shows them back at their defaults after reading, while the other fields return
    // unchanged.
    r.speed = 2.5;
    r.reconnecting = true;
    r.restarted = true;
    DownloadRecord expected = r;
    expected.speed = 0;
    expected.reconnecting = false;
    expected.restarted = false;
    EXPECT_EQ(DownloadRecord::fromMap(r.toMap()), expected);
}

struct FlagCase {
    const char *name;
    QVariant stored;
    bool expected;
};

// Runs each stored value against all four flag columns, so they are held to the same rule.
class StoredFlag : public testing::TestWithParam<FlagCase> {};

TEST_P(StoredFlag, IsTrueOnlyForExactlyOne) {
    for (const char *column : {"size_exact", "retryable", "ref_retried", "paused"}) {
        DownloadRow row = minimalRecord().toMap();
        setCell(row, QString::fromLatin1(column), GetParam().stored);
        const DownloadRecord r = DownloadRecord::fromMap(row);
        // Picks the field that belongs to the column. `paused` is what remains after the other
        // three, so a further column in the loop needs a branch of its own or it would be checked
        // against the wrong field.
        const bool read = QLatin1String(column) == QLatin1String("size_exact") ? r.sizeExact
                          : QLatin1String(column) == QLatin1String("retryable") ? r.retryable
                          : QLatin1String(column) == QLatin1String("ref_retried") ? r.refRetried
                                                                                   : r.paused;
        EXPECT_EQ(read, GetParam().expected) << column;
    }
}

// Being nonzero is not enough: 2 and -1 read as false. The text `1` does too, so the type of the
// stored value matters as well as its number.
INSTANTIATE_TEST_SUITE_P(Values, StoredFlag,
                         testing::Values(FlagCase{"one", qint64(1), true}, FlagCase{"zero", qint64(0), false},
                                         FlagCase{"two", qint64(2), false}, FlagCase{"minus_one", qint64(-1), false},
                                         FlagCase{"null", QVariant(), false},
                                         FlagCase{"text_one", QStringLiteral("1"), false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Damage in these columns does not cost the user the row: null counts become 0, and a state that
// cannot be recognised becomes `failed`, which is a finished state, so the job does not read back
// as active.
TEST(RecordRow, NullCountsReadAsZeroAndUnknownStateAsFailed) {
    DownloadRow row = minimalRecord().toMap();
    for (const char *column : {"bytes_done", "total_bytes", "bytes_prepared", "attempts", "not_before_ms",
                               "slot_wait_since_ms"})
        setCell(row, QString::fromLatin1(column), QVariant());
    setCell(row, "state", QStringLiteral("exploded"));
    const DownloadRecord r = DownloadRecord::fromMap(row);
    EXPECT_EQ(r.state, JobState::failed);
    EXPECT_EQ(r.bytesDone, 0);
    EXPECT_EQ(r.attempts, 0);
    EXPECT_EQ(r.slotWaitSinceMs, 0);

    // A null state takes the same way as an unknown name.
    setCell(row, "state", QVariant());
    EXPECT_EQ(DownloadRecord::fromMap(row).state, JobState::failed);
}

// One spoiled column for each case: its value is replaced by null or by one of the wrong type, or
// the column is taken out.
struct BadRowCase {
    const char *name;
    const char *column;
    std::optional<QVariant> value; // none: the column is missing from the row
};

class BadRow : public testing::TestWithParam<BadRowCase> {};

TEST_P(BadRow, IsRejected) {
    DownloadRow row = minimalRecord().toMap();
    const BadRowCase &c = GetParam();
    if (c.value)
        setCell(row, QString::fromLatin1(c.column), *c.value);
    else
        eraseCell(row, QString::fromLatin1(c.column));
    // The bad row is refused with an exception, so the caller gets no half-filled record.
    EXPECT_THROW(DownloadRecord::fromMap(row), std::invalid_argument);
}

// The seven columns set to null here are required, and title and creation time also show that
// leaving one out is no better. A value of the wrong type is refused too: words for a time, a blob
// for a title. `size_bytes` may be null, yet text in it still throws, so optional means that a
// value may be absent, not that it may be anything.
INSTANTIATE_TEST_SUITE_P(
    Rules, BadRow,
    testing::Values(BadRowCase{"null_id", "id", QVariant()}, BadRowCase{"null_page_url", "page_url", QVariant()},
                    BadRowCase{"null_title", "title", QVariant()},
                    BadRowCase{"null_format_ref", "format_ref", QVariant()},
                    BadRowCase{"null_quality_label", "quality_label", QVariant()},
                    BadRowCase{"null_ext", "ext", QVariant()}, BadRowCase{"null_created_at", "created_at", QVariant()},
                    BadRowCase{"missing_title", "title", std::nullopt},
                    BadRowCase{"missing_created_at", "created_at", std::nullopt},
                    BadRowCase{"created_at_text", "created_at", QStringLiteral("yesterday")},
                    BadRowCase{"title_blob", "title", QByteArray("\x01\x02")},
                    BadRowCase{"size_text", "size_bytes", QStringLiteral("big")}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of `BadRow`: columns with a fallback may be absent altogether, among them
// `state`, `bytes_done` and `paused`, which a written row does fill. All five are erased at once,
// so no one of them relies on another being there.
TEST(RecordRow, OptionalColumnsMayBeMissing) {
    DownloadRow row = minimalRecord().toMap();
    for (const char *column : {"thumbnail_url", "size_bytes", "state", "bytes_done", "paused"})
        eraseCell(row, QString::fromLatin1(column));
    EXPECT_NO_THROW(DownloadRecord::fromMap(row));
}

} // namespace
