// The rows the Formats screen shows and the size and duration texts. All pure rules, one table per
// rule.
#include "api/qstring_printer.h"
#include "formats/format_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

// The tables name only the fields that matter to a case; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

void PrintTo(const FormatChoice &c, std::ostream *out) {
    *out << "{ref " << c.ref.toStdString() << ", height " << c.height << ", label \""
         << c.label.toStdString() << "\", fps " << c.fps << ", size "
         << (c.sizeBytes ? std::to_string(*c.sizeBytes) : std::string("none"))
         << (c.sizeExact ? " exact" : " estimated") << ", badge \"" << c.badge.toStdString()
         << "\", " << (c.isVideo ? "video" : "audio") << ", ext " << c.ext.toStdString()
         << ", bitrate " << c.bitrate << "}";
}

namespace {

// Both values are used as a frame rate and as a duration. NaN needs its own case because every
// ordered comparison with it is false, so a plain range check can let it through.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Leaves sizeKind and bitrate at their defaults. A case that needs an exact size builds its
// FormatItem directly, as "size_exact" does.
FormatItem video(const char *ref, std::optional<int> height, const char *label,
                 std::optional<qint64> size = std::nullopt,
                 std::optional<double> fps = std::nullopt) {
    return FormatItem{.ref = QString::fromUtf8(ref),
                      .height = height,
                      .fps = fps,
                      .label = QString::fromUtf8(label),
                      .sizeBytes = size,
                      .isVideo = true,
                      .ext = QStringLiteral("mp4")};
}

// Takes no height or frame rate, since audio items normally carry neither. A height can still
// appear in the row when the label reads like one, as "720p" does in
// "non_mp3_audio_badged_by_height".
FormatItem audio(const char *ref, std::optional<int> bitrate, const char *label,
                 std::optional<qint64> size = std::nullopt, const char *ext = "mp3") {
    return FormatItem{.ref = QString::fromUtf8(ref),
                      .label = QString::fromUtf8(label),
                      .sizeBytes = size,
                      .isVideo = false,
                      .ext = QString::fromUtf8(ext),
                      .bitrate = bitrate};
}

// ---------------------------------------------------------------------------------------------
// One item becomes one row: every field derived from the item.

struct RowCase {
    const char *name;
    FormatItem item;
    // Fields a case leaves out keep the defaults of FormatChoice and are compared too. A row that
    // wrongly gained a badge or a bitrate therefore fails even where the case does not mention it.
    FormatChoice row;
    // The label, with the frame rate added when the rounded rate is above 30. 59.94 is stored as
    // 60 and gives "1080p60". 30.4 passes the "above 30" check and is stored as 30, yet the title
    // stays "720p". Exactly 30 is not stored at all.
    QString title;
};

// GoogleTest finds this overload through the type's namespace, so it has to stay in the same one
// as the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const RowCase &c, std::ostream *out) {
    *out << c.name;
}

class RowTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowTest, ItemBecomesRow) {
    const auto &c = GetParam();
    const auto rows = normalizeFormats({c.item});
    // Has to be an ASSERT: front() on an empty vector is undefined, so the test must stop here if
    // the item was dropped.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front(), c.row);
    EXPECT_EQ(rows.front().title(), c.title);
}

// Fifty characters against a limit of 40, so the kept label ends right after the comma of
// "service,". The limit counts UTF-16 units. In the next string the film symbol takes units 40 and
// 41, so a plain cut would keep half of it; the expected label drops the symbol whole and has 39
// characters.
const QString fiftyChars = QStringLiteral("Very long quality name from the service, truly!!!!");
// 39 plain characters, then a character outside the basic plane across the cut.
const QString pairAcrossCut =
    QString(39, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x8E\xAC") + QStringLiteral("tail");

// Badges go by the lower bound of a height: 2160 is "4K", 1440 "2K", 1080 "Full HD", 720 "HD", and
// anything less has none. MP3 audio is badged "MP3" instead. A height found in the label replaces
// the label, so "1080p60 HDR" becomes 1080 and "1080p"; the 60 in it is not taken as a frame rate,
// and the title has no suffix. An unusable extension does not drop the item: "mp;4" becomes "mp4"
// and the row stays.
INSTANTIATE_TEST_SUITE_P(
    Fields, RowTest,
    testing::Values(
        // Height from the label when the item has none; the label is rebuilt from the height.
        RowCase{"height_from_label", video("r", std::nullopt, "720p"),
                {.ref = "r", .height = 720, .label = "720p", .badge = "HD", .ext = "mp4"},
                "720p"},
        RowCase{"height_from_label_with_rate", video("r", std::nullopt, "1080p60 HDR"),
                {.ref = "r", .height = 1080, .label = "1080p", .badge = "Full HD", .ext = "mp4"},
                "1080p"},
        RowCase{"label_replaced_by_height", video("r", 1440, "Best quality"),
                {.ref = "r", .height = 1440, .label = "1440p", .badge = "2K", .ext = "mp4"},
                "1440p"},
        RowCase{"height_wins_over_label", video("r", 480, "720p"),
                {.ref = "r", .height = 480, .label = "480p", .ext = "mp4"}, "480p"},
        RowCase{"capital_p_is_not_a_height", video("r", std::nullopt, "1080P"),
                {.ref = "r", .label = "1080P", .ext = "mp4"}, "1080P"},
        RowCase{"two_digits_are_not_a_height", video("r", std::nullopt, "Clip 60p"),
                {.ref = "r", .label = "Clip 60p", .ext = "mp4"}, "Clip 60p"},
        // Badge boundaries.
        RowCase{"badge_4k", video("r", 2160, ""),
                {.ref = "r", .height = 2160, .label = "2160p", .badge = "4K", .ext = "mp4"},
                "2160p"},
        RowCase{"badge_2k_top", video("r", 2159, ""),
                {.ref = "r", .height = 2159, .label = "2159p", .badge = "2K", .ext = "mp4"},
                "2159p"},
        RowCase{"badge_full_hd_top", video("r", 1439, ""),
                {.ref = "r", .height = 1439, .label = "1439p", .badge = "Full HD", .ext = "mp4"},
                "1439p"},
        RowCase{"badge_hd_top", video("r", 1079, ""),
                {.ref = "r", .height = 1079, .label = "1079p", .badge = "HD", .ext = "mp4"},
                "1079p"},
        RowCase{"badge_none_below_hd", video("r", 719, ""),
                {.ref = "r", .height = 719, .label = "719p", .ext = "mp4"}, "719p"},
        // Labels without a height.
        RowCase{"long_label_cut", video("r", std::nullopt, fiftyChars.toUtf8().constData()),
                {.ref = "r", .label = fiftyChars.left(40), .ext = "mp4"},
                fiftyChars.left(40)},
        RowCase{"cut_keeps_pairs_whole",
                video("r", std::nullopt, pairAcrossCut.toUtf8().constData()),
                {.ref = "r", .label = QString(39, QLatin1Char('x')), .ext = "mp4"},
                QString(39, QLatin1Char('x'))},
        RowCase{"empty_label_original", video("r", std::nullopt, ""),
                {.ref = "r", .label = "Original", .ext = "mp4"}, "Original"},
        RowCase{"zero_height_keeps_label", video("r", 0, "Source"),
                {.ref = "r", .label = "Source", .ext = "mp4"}, "Source"},
        // Frame rates: only above 30, rounded halves away from zero.
        RowCase{"fps_29_97_dropped", video("r", 1080, "", 5, 29.97),
                {.ref = "r", .height = 1080, .label = "1080p", .sizeBytes = 5, .badge = "Full HD",
                 .ext = "mp4"},
                "1080p"},
        RowCase{"fps_30_dropped", video("r", 1080, "", 5, 30.0),
                {.ref = "r", .height = 1080, .label = "1080p", .sizeBytes = 5, .badge = "Full HD",
                 .ext = "mp4"},
                "1080p"},
        RowCase{"fps_59_94_rounds_to_60", video("r", 1080, "", 5, 59.94),
                {.ref = "r", .height = 1080, .label = "1080p", .fps = 60, .sizeBytes = 5,
                 .badge = "Full HD", .ext = "mp4"},
                "1080p60"},
        RowCase{"fps_30_5_rounds_up", video("r", 720, "", 5, 30.5),
                {.ref = "r", .height = 720, .label = "720p", .fps = 31, .sizeBytes = 5,
                 .badge = "HD", .ext = "mp4"},
                "720p31"},
        RowCase{"fps_30_4_rounds_to_30_no_suffix", video("r", 720, "", 5, 30.4),
                {.ref = "r", .height = 720, .label = "720p", .fps = 30, .sizeBytes = 5,
                 .badge = "HD", .ext = "mp4"},
                "720p"},
        RowCase{"fps_nan_unknown", video("r", 720, "", 5, notANumber),
                {.ref = "r", .height = 720, .label = "720p", .sizeBytes = 5, .badge = "HD",
                 .ext = "mp4"},
                "720p"},
        RowCase{"fps_infinite_unknown", video("r", 720, "", 5, infinity),
                {.ref = "r", .height = 720, .label = "720p", .sizeBytes = 5, .badge = "HD",
                 .ext = "mp4"},
                "720p"},
        // Sizes: only positive ones; the kind decides exactness.
        RowCase{"size_zero_absent", video("r", 360, "", 0),
                {.ref = "r", .height = 360, .label = "360p", .ext = "mp4"}, "360p"},
        RowCase{"size_negative_absent", video("r", 360, "", -4),
                {.ref = "r", .height = 360, .label = "360p", .ext = "mp4"}, "360p"},
        RowCase{"size_exact",
                FormatItem{.ref = "r", .height = 360, .sizeBytes = 1, .sizeKind = SizeKind::exact,
                           .ext = "mp4"},
                {.ref = "r", .height = 360, .label = "360p", .sizeBytes = 1, .sizeExact = true,
                 .ext = "mp4"},
                "360p"},
        // Audio: bitrate from the label, extension and badge.
        RowCase{"bitrate_from_label", audio("r", std::nullopt, "128 kbps"),
                {.ref = "r", .label = "128 kbps", .badge = "MP3", .isVideo = false, .ext = "mp3",
                 .bitrate = 128},
                "128 kbps"},
        RowCase{"bitrate_from_short_label_any_case", audio("r", std::nullopt, "Audio 320K"),
                {.ref = "r", .label = "Audio 320K", .badge = "MP3", .isVideo = false, .ext = "mp3",
                 .bitrate = 320},
                "Audio 320K"},
        RowCase{"bitrate_needs_word_end", audio("r", std::nullopt, "128 kbit"),
                {.ref = "r", .label = "128 kbit", .badge = "MP3", .isVideo = false, .ext = "mp3"},
                "128 kbit"},
        RowCase{"bitrate_of_item_wins", audio("r", 256, "128 kbps"),
                {.ref = "r", .label = "128 kbps", .badge = "MP3", .isVideo = false, .ext = "mp3",
                 .bitrate = 256},
                "128 kbps"},
        RowCase{"ext_upper_case_mp3", audio("r", 320, "320 kbps", 9, "MP3"),
                {.ref = "r", .label = "320 kbps", .sizeBytes = 9, .badge = "MP3", .isVideo = false,
                 .ext = "mp3", .bitrate = 320},
                "320 kbps"},
        RowCase{"m4a_without_height_no_badge", audio("r", std::nullopt, "Audio", 9, "m4a"),
                {.ref = "r", .label = "Audio", .sizeBytes = 9, .isVideo = false, .ext = "m4a"},
                "Audio"},
        RowCase{"non_mp3_audio_badged_by_height", audio("r", std::nullopt, "720p", 9, "m4a"),
                {.ref = "r", .height = 720, .label = "720p", .sizeBytes = 9, .badge = "HD",
                 .isVideo = false, .ext = "m4a"},
                "720p"},
        RowCase{"audio_empty_ext", audio("r", std::nullopt, "Audio", 9, ""),
                {.ref = "r", .label = "Audio", .sizeBytes = 9, .isVideo = false, .ext = "m4a"},
                "Audio"},
        RowCase{"video_bad_ext",
                FormatItem{.ref = "r", .height = 720, .isVideo = true, .ext = "mp;4"},
                {.ref = "r", .height = 720, .label = "720p", .badge = "HD", .ext = "mp4"}, "720p"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A list becomes rows: dropped items, order and repeats.

struct ListCase {
    const char *name;
    // The order matters: it decides between repeats of equal size and between rows that nothing
    // else ranks.
    std::vector<FormatItem> items;
    std::vector<const char *> refs; // the refs of the rows, in order
};

void PrintTo(const ListCase &c, std::ostream *out) {
    *out << c.name;
}

class ListTest : public testing::TestWithParam<ListCase> {};

// Compares refs alone, which is enough to show which items survived and in what order. The
// contents of a row are covered by RowTest.
TEST_P(ListTest, RowsInOrderWithoutRepeats) {
    const auto &c = GetParam();
    std::vector<QString> refs;
    for (const auto &row : normalizeFormats(c.items))
        refs.push_back(row.ref);
    // Converted to QString first so that the two vectors compare by text and not by pointer.
    std::vector<QString> expected;
    for (const char *ref : c.refs)
        expected.push_back(QString::fromUtf8(ref));
    EXPECT_EQ(refs, expected);
}

// Items of one kind that come out with the same label and the same rounded frame rate are repeats,
// and the larger size wins; a missing size loses to a known one. In
// "frame_rates_are_separate_rows" the rates 60.0 and 59.94 both round to 60, so "p60" with 300
// bytes displaces "p60b" with 100, while "p30" stays as a row of its own. Kind outranks size: one
// byte of 144p video still precedes audio of 9999999 bytes. "unranked_rows_keep_their_order" needs
// a sort that is stable.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListTest,
    testing::Values(
        ListCase{"empty", {}, {}},
        ListCase{"empty_ref_dropped", {video("", 1080, ""), video("b", 720, "")}, {"b"}},
        ListCase{"repeat_keeps_the_one_with_size_first",
                 {video("sized", std::nullopt, "1080p", 300000000), video("bare", 1080, "")},
                 {"sized"}},
        ListCase{"repeat_keeps_the_one_with_size_last",
                 {video("bare", 1080, ""), video("sized", std::nullopt, "1080p", 300000000)},
                 {"sized"}},
        ListCase{"repeat_across_lists_keeps_larger",
                 {video("choice", 720, "hd720", 10), video("map", std::nullopt, "720p", 20),
                  video("extra", 720, "720p", 15)},
                 {"map"}},
        ListCase{"equal_repeats_keep_first", {video("one", 480, "", 7), video("two", 480, "", 7)},
                 {"one"}},
        ListCase{"frame_rates_are_separate_rows",
                 {video("p30", 1080, "", 200), video("p60", 1080, "", 300, 60.0),
                  video("p60b", 1080, "", 100, 59.94)},
                 {"p60", "p30"}},
        ListCase{"video_by_height_then_size",
                 {video("360", 360, "", 1), video("2160", 2160, "", 1), video("720s", 720, "", 5),
                  video("1080", 1080, ""), video("720l", 720, "", 9, 60.0)},
                 {"2160", "1080", "720l", "720s", "360"}},
        ListCase{"video_before_audio",
                 {audio("a320", 320, "320 kbps", 9999999), video("v144", 144, "", 1)},
                 {"v144", "a320"}},
        ListCase{"audio_by_bitrate",
                 {audio("a128", 128, "128 kbps"), audio("a320", 320, "320 kbps"),
                  audio("a256", 256, "256 kbps")},
                 {"a320", "a256", "a128"}},
        ListCase{"audio_repeat_from_two_lists",
                 {audio("choice", std::nullopt, "128 kbps", 4), audio("map", 128, "128 kbps", 6)},
                 {"map"}},
        ListCase{"same_label_video_and_audio_both_stay",
                 {audio("a", std::nullopt, "", 1, "m4a"), video("v", std::nullopt, "", 1)},
                 {"v", "a"}},
        ListCase{"unranked_rows_keep_their_order",
                 {video("b", std::nullopt, "Beta"), video("a", std::nullopt, "Alpha"),
                  video("c", std::nullopt, "Gamma")},
                 {"b", "a", "c"}}),
    [](const auto &info) { return std::string(info.param.name); });

// An empty list is a normal input and gives no choice, so callers have to test the result before
// using it.
TEST(Preselect, NothingForAnEmptyList) {
    EXPECT_EQ(preselect({}), std::nullopt);
}

TEST(Preselect, HighestVideoQualityLargestFile) {
    // "small" and "large" have the same height and no frame rate, so normalizeFormats already
    // merges them and keeps "large" for its 8 bytes against 5. "v720" is bigger still with 9, but
    // height counts before size. The audio item stands first in the input to show that input order
    // does not decide.
    const auto rows = normalizeFormats({audio("a", 320, "320 kbps", 50), video("v720", 720, "", 9),
                                        video("small", 1080, "", 5), video("large", 1080, "", 8)});
    const auto chosen = preselect(rows);
    // Stops the test before the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ref, QStringLiteral("large"));
    // Ties the choice to the list: the preselected row is the one the sorting put at the top.
    EXPECT_EQ(*chosen, rows.front());
}

// ---------------------------------------------------------------------------------------------
// Extensions.

struct ExtCase {
    QString ext;
    // Picks the fallback when the extension is unusable: "mp4" for video, "m4a" for audio.
    bool isVideo;
    const char *expected;
};

// The quotes make empty text, inner spaces and a trailing line break visible in a failure message.
// A null and an empty QString print the same.
void PrintTo(const ExtCase &c, std::ostream *out) {
    *out << '"' << c.ext.toStdString() << '"' << (c.isVideo ? " video" : " audio");
}

class CleanExtTest : public testing::TestWithParam<ExtCase> {};

TEST_P(CleanExtTest, UsableExtension) {
    const auto &c = GetParam();
    EXPECT_EQ(cleanExt(c.ext, c.isVideo), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, CleanExtTest,
    testing::Values(ExtCase{"MP4", true, "mp4"}, ExtCase{"WebM", true, "webm"},
                    ExtCase{"3gp", true, "3gp"}, ExtCase{"ogg", false, "ogg"},
                    ExtCase{"mpeg4", true, "mpeg4"}, ExtCase{"m", true, "mp4"},
                    ExtCase{"abcdef", false, "m4a"}, ExtCase{"mp;4", true, "mp4"},
                    ExtCase{".mp3", false, "m4a"}, ExtCase{"m p4", true, "mp4"},
                    ExtCase{"mp4\n", true, "mp4"}, ExtCase{"m\u00e4v", true, "mp4"},
                    ExtCase{"", false, "m4a"}, ExtCase{"", true, "mp4"},
                    ExtCase{QString(), false, "m4a"}));

// ---------------------------------------------------------------------------------------------
// Sizes.

struct BytesCase {
    // 64 bits wide, since the table goes past the 2147483647 that a 32-bit int can hold.
    qint64 bytes;
    const char *text;
};

void PrintTo(const BytesCase &c, std::ostream *out) {
    *out << c.bytes;
}

class FormatBytesTest : public testing::TestWithParam<BytesCase> {};

// A megabyte is 1000000 bytes here, not 1048576, so 1048576 bytes read "1.0 MB" and 2500000000
// read "2.50 GB".
TEST_P(FormatBytesTest, DecimalUnits) {
    EXPECT_EQ(formatBytes(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

// Below 100000000 bytes the text has one decimal, from there whole megabytes, and from 1000000000
// gigabytes with two decimals. The form is chosen from the byte count before rounding, so 99999999
// gives "100.0 MB" and 999999999 gives "1000 MB" instead of moving up a step. 100500000 is exactly
// 100.5 and rounds up to 101. The cases 49999 and 50001 stand on either side of a half, avoiding
// 0.05, which has no exact binary form. Gigabytes are the largest unit: 1234567890123 gives
// "1234.57 GB".
INSTANTIATE_TEST_SUITE_P(
    Units, FormatBytesTest,
    testing::Values(BytesCase{0, "0.0 MB"}, BytesCase{49999, "0.0 MB"}, BytesCase{50001, "0.1 MB"},
                    BytesCase{1048576, "1.0 MB"}, BytesCase{99940000, "99.9 MB"},
                    BytesCase{99999999, "100.0 MB"}, BytesCase{100000000, "100 MB"},
                    BytesCase{100499999, "100 MB"}, BytesCase{100500000, "101 MB"},
                    BytesCase{123456789, "123 MB"}, BytesCase{999499999, "999 MB"},
                    BytesCase{999999999, "1000 MB"}, BytesCase{1000000000, "1.00 GB"},
                    BytesCase{2500000000, "2.50 GB"}, BytesCase{12345678901, "12.35 GB"},
                    BytesCase{1234567890123, "1234.57 GB"}));

struct SizeCase {
    const char *name;
    std::optional<qint64> bytes;
    // Has no effect without a size: "unknown" and "unknown_exact" both give an empty text.
    SizeKind kind;
    const char *text;
};

void PrintTo(const SizeCase &c, std::ostream *out) {
    *out << c.name;
}

class FormatSizeTest : public testing::TestWithParam<SizeCase> {};

// Goes through normalizeFormats and not a hand-made row, so the way from the item's sizeKind to
// the "~" in the text is covered as well.
TEST_P(FormatSizeTest, SizeOfRow) {
    const auto &c = GetParam();
    // A ref is enough for an item to become a row; one with an empty ref would be dropped and the
    // size check below would fail.
    const auto rows =
        normalizeFormats({FormatItem{.ref = "r", .sizeBytes = c.bytes, .sizeKind = c.kind}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(formatSize(rows.front()), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatSizeTest,
    testing::Values(SizeCase{"unknown", std::nullopt, SizeKind::estimated, ""},
                    SizeCase{"unknown_exact", std::nullopt, SizeKind::exact, ""},
                    SizeCase{"zero", 0, SizeKind::estimated, ""},
                    SizeCase{"estimate", 1048576, SizeKind::estimated, "~1.0 MB"},
                    SizeCase{"exact", 2500000000, SizeKind::exact, "2.50 GB"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Durations.

struct DurationCase {
    // Absent means that no duration is known, which reads the same as an unusable one: an empty
    // text.
    std::optional<double> seconds;
    const char *text;
};

void PrintTo(const DurationCase &c, std::ostream *out) {
    // Streams have no operator for std::optional, so the empty case needs a word of its own.
    if (c.seconds)
        *out << *c.seconds;
    else
        *out << "absent";
}

class FormatDurationTest : public testing::TestWithParam<DurationCase> {};

// Has no precondition on the number: negative, NaN and infinite seconds have to give an empty
// text.
TEST_P(FormatDurationTest, Clock) {
    EXPECT_EQ(formatDuration(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

// Fractions are cut off, not rounded: 59.9 gives "0:59", and 0.99 has no whole second left, so its
// text is empty. The leading part is not padded and the later ones have two digits: 3725 is 1
// hour, 2 minutes and 5 seconds, "1:02:05", while 61 is "1:01". Hours run on without turning into
// days, so 360000 gives "100:00:00". For 1e12 the whole hours are 277777777, and the 2800 seconds
// left over are 46 minutes and 40 seconds.
INSTANTIATE_TEST_SUITE_P(
    Clock, FormatDurationTest,
    testing::Values(DurationCase{std::nullopt, ""}, DurationCase{0.0, ""}, DurationCase{0.99, ""},
                    DurationCase{-5.0, ""}, DurationCase{notANumber, ""},
                    DurationCase{infinity, ""}, DurationCase{-infinity, ""},
                    DurationCase{1.0, "0:01"}, DurationCase{59.9, "0:59"},
                    DurationCase{61.0, "1:01"}, DurationCase{600.0, "10:00"},
                    DurationCase{3599.99, "59:59"}, DurationCase{3600.0, "1:00:00"},
                    DurationCase{3725.0, "1:02:05"}, DurationCase{36061.0, "10:01:01"},
                    DurationCase{360000.0, "100:00:00"},
                    // Far beyond any integer clock: still the same rule, no overflow.
                    DurationCase{1e12, "277777777:46:40"}));

} // namespace
