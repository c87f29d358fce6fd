// Reading the lookup answer: value readers, the four list shapes and format references. Pure
// rules over JSON, one table per rule.
#include "api/service_members.h"
#include "api/service_rules.h"
#include "qstring_printer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using OptInt = std::optional<qint64>;
using OptText = std::optional<QString>;

Json json(const char *text) {
    return Json::parse(text);
}

// The page address that the encoding and flattening tests put into their references, as the "u"
// member.
const QString kPage = QStringLiteral("https://v.example/watch?v=1");

// ---------------------------------------------------------------------------------------------
// Value readers. Each row: the value as JSON text and what each reader makes of it.

struct ReaderRow {
    // JSON text, so a number and a text with the same digits are different rows: 720 has no string
    // reading, "720" has one.
    const char *value;
    std::optional<QString> asString;
    OptInt asInt;
    std::optional<double> asDouble;
    // The most lenient reader: it takes leading digits from a text, four at most, so "1080p60"
    // gives 1080 and "12345" gives 1234.
    std::optional<int> height;
};

void PrintTo(const ReaderRow &row, std::ostream *out) {
    *out << row.value;
}

class ValueReaderTest : public testing::TestWithParam<ReaderRow> {};

// The four readers run over the same value, which shows where they differ. A value of the wrong
// type must give nothing and not throw.
TEST_P(ValueReaderTest, ReadsOrGivesNothing) {
    const Json value = json(GetParam().value);
    EXPECT_EQ(service_rules::asString(value), GetParam().asString);
    EXPECT_EQ(service_rules::asInt(value), GetParam().asInt);
    EXPECT_EQ(service_rules::asDouble(value), GetParam().asDouble);
    EXPECT_EQ(service_rules::heightValue(value), GetParam().height);
}

// Numbers lose their fraction towards zero, so -3.9 reads as -3. Texts are stricter for asInt:
// "29.97" and " 12 " give nothing, though asDouble reads both. Too large a number is held at the
// type's maximum, as 1e300 shows, while a text of twenty nines gives no integer at all. An empty
// text counts as nothing even for asString, and "nan" and "inf" are not accepted as numbers.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueReaderTest,
    testing::Values(
        ReaderRow{"720", std::nullopt, 720, 720.0, 720},
        ReaderRow{"-3.9", std::nullopt, -3, -3.9, -3},
        ReaderRow{"59.94", std::nullopt, 59, 59.94, 59},
        ReaderRow{R"("720")", QStringLiteral("720"), 720, 720.0, 720},
        ReaderRow{R"("+256")", QStringLiteral("+256"), 256, 256.0, 256},
        ReaderRow{R"("29.97")", QStringLiteral("29.97"), std::nullopt, 29.97, 29},
        ReaderRow{R"("1080p60")", QStringLiteral("1080p60"), std::nullopt, std::nullopt, 1080},
        ReaderRow{R"("4k")", QStringLiteral("4k"), std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{R"("p7")", QStringLiteral("p7"), std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{R"("12345")", QStringLiteral("12345"), 12345, 12345.0, 1234},
        ReaderRow{R"(" 12 ")", QStringLiteral(" 12 "), std::nullopt, 12.0, 12},
        ReaderRow{R"("nan")", QStringLiteral("nan"), std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{R"("inf")", QStringLiteral("inf"), std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{R"("99999999999999999999")", QStringLiteral("99999999999999999999"),
                  std::nullopt, 1e20, 9999},
        ReaderRow{R"("")", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{"[720]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{R"({"h":720})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ReaderRow{"1e300", std::nullopt, std::numeric_limits<qint64>::max(), 1e300,
                  std::numeric_limits<int>::max()}));

// A missing member and a parent that isn't an object both read as null. Since the readers turn
// null into nothing, calls can be nested without checks in between.
TEST(MemberReaderTest, MissingMemberReadsAsNothing) {
    const Json entry = json(R"({"a":1})");
    EXPECT_TRUE(service_rules::member(entry, "b").is_null());
    EXPECT_TRUE(service_rules::member(json("[1]"), "a").is_null());
    EXPECT_EQ(service_rules::asInt(service_rules::member(entry, "a")), 1);
}

// An entry of a format list and the size in bytes it should yield; empty when neither size member
// is usable.
struct BytesRow {
    const char *entry;
    OptInt bytes;
};

void PrintTo(const BytesRow &row, std::ostream *out) {
    *out << row.entry;
}

class BytesValueTest : public testing::TestWithParam<BytesRow> {};

// The byte count wins over size_mb when both can be read: 5000 with size_mb 1 stays 5000.
TEST_P(BytesValueTest, EstimatedBytesThenMegabytes) {
    EXPECT_EQ(service_rules::bytesValue(json(GetParam().entry)), GetParam().bytes);
}

// A megabyte is 1048576 bytes, so 1.5 gives 1572864. The tiny value is half a byte divided by
// 1048576 and rounds to 1. A product that doesn't fit, as with 1e300, gives nothing; it isn't held
// at the maximum the way asInt does it.
INSTANTIATE_TEST_SUITE_P(
    Entries, BytesValueTest,
    testing::Values(BytesRow{R"({"estimated_size_bytes":5000,"size_mb":1})", 5000},
                    BytesRow{R"({"estimated_size_bytes":"5000"})", 5000},
                    // An unreadable exact size falls back to the megabytes.
                    BytesRow{R"({"estimated_size_bytes":"about 5 MB","size_mb":2})", 2097152},
                    BytesRow{R"({"size_mb":10})", 10485760},
                    BytesRow{R"({"size_mb":"1.5"})", 1572864},
                    // 0.5 byte and -0.5 byte: halves go away from zero.
                    BytesRow{R"({"size_mb":4.76837158203125e-07})", 1},
                    BytesRow{R"({"size_mb":-4.76837158203125e-07})", -1},
                    BytesRow{R"({"size_mb":"inf"})", std::nullopt},
                    BytesRow{R"({"size_mb":1e300})", std::nullopt},
                    BytesRow{R"({"size_mb":"ten"})", std::nullopt},
                    BytesRow{R"({"size_mb":null})", std::nullopt},
                    BytesRow{R"({})", std::nullopt}));

// ---------------------------------------------------------------------------------------------
// Format references: a stored format, so the text is pinned byte for byte.

TEST(FormatRefTest, EncodedTextIsCompactOrderedAndKeepsUnicode) {
    // The members come in the fixed order u, f, yc, fid, br, although encodeRef takes the format
    // before the link. A part that isn't given is left out and not written as null. Quotes and
    // backslashes are escaped, slashes are not, and letters outside ASCII stay as UTF-8 bytes.
    const struct {
        QString text;
        const char *expected;
    } rows[] = {
        {service_rules::encodeRef(QStringLiteral("mp4"), kPage, QStringLiteral("c1")),
         R"({"u":"https://v.example/watch?v=1","f":"mp4","yc":"c1"})"},
        {service_rules::encodeRef(QStringLiteral("mp4"), kPage, std::nullopt, QStringLiteral("22")),
         R"({"u":"https://v.example/watch?v=1","f":"mp4","fid":"22"})"},
        {service_rules::encodeRef(QStringLiteral("mp3"), kPage, std::nullopt, std::nullopt, 256),
         R"({"u":"https://v.example/watch?v=1","f":"mp3","br":256})"},
        {service_rules::encodeRef(QStringLiteral("mp3"), kPage, QStringLiteral("a"),
                                  QStringLiteral("b"), 320),
         R"({"u":"https://v.example/watch?v=1","f":"mp3","yc":"a","fid":"b","br":320})"},
        {service_rules::encodeRef(QStringLiteral("mp4"),
                                  QStringLiteral("https://v.example/\u00e9t\u00e9 \"q\"\\/x"),
                                  QStringLiteral("\u65e5\u672c")),
         "{\"u\":\"https://v.example/\xc3\xa9t\xc3\xa9 \\\"q\\\"\\\\/x\",\"f\":\"mp4\","
         "\"yc\":\"\xe6\x97\xa5\xe6\x9c\xac\"}"},
    };
    // Compared as bytes, so a change in spacing, member order or escaping fails even if the JSON
    // would still mean the same.
    for (const auto &row : rows)
        EXPECT_EQ(row.text.toStdString(), std::string(row.expected));
}

// A stored reference and its parts after decoding. The parts can be fewer than the text holds,
// because an unusable bitrate is dropped.
struct DecodeRow {
    const char *name;
    QString text;
    std::optional<FormatRef> expected; // nothing: a bad reference
};

void PrintTo(const DecodeRow &row, std::ostream *out) {
    *out << row.name;
}

class DecodeRefTest : public testing::TestWithParam<DecodeRow> {};

// Whatever is wrong with a reference, the error is the same, so one set of checks serves the
// broken JSON, the missing parts and the unknown format.
TEST_P(DecodeRefTest, DecodesOrRaisesTheExpiredFormatError) {
    const DecodeRow &row = GetParam();
    if (row.expected) {
        EXPECT_EQ(service_rules::decodeRef(row.text), *row.expected);
        return;
    }
    try {
        service_rules::decodeRef(row.text);
        ADD_FAILURE() << "expected a bad reference";
    } catch (const ApiException &error) {
        // The status is set by decodeRef itself: it reads a text and no request is involved.
        EXPECT_EQ(error.statusCode, 410);
        EXPECT_EQ(error.kind, QStringLiteral("expired_format_ref"));
        // A failed job of the same kind has another default message, so the kind and not the text
        // tells callers what happened.
        EXPECT_EQ(error.message,
                  QStringLiteral("This format is no longer available. Open the video and try "
                                 "again."));
        // Decoding the same text again can't succeed, so it isn't retryable. It isn't permanent
        // either, as the message sends the user back to the video.
        EXPECT_FALSE(error.retryable);
        EXPECT_FALSE(error.permanent);
        EXPECT_FALSE(error.messageFromStatus);
        EXPECT_EQ(error.retryAfterSeconds, 0);
        EXPECT_TRUE(error.isExpiredFormatRef());
    }
}

// The same link that the rows below spell out in their JSON; ref() puts it into the expected
// parts, so the two have to change together.
const QString u = QStringLiteral("https://v.example/a");
// The last three arguments follow the order of the members in the text: yc, fid, br. The two texts
// are taken by value and moved into the result.
FormatRef ref(const char *format, OptText yc, OptText fid, std::optional<int> br) {
    return FormatRef{u, QString::fromLatin1(format), std::move(yc), std::move(fid), br};
}
QString q(const char *text) {
    return QString::fromUtf8(text);
}

// An mp4 reference needs either yc or fid, and both or neither is an error; a bitrate there is
// simply kept. An mp3 reference needs either yc or a usable bitrate. 192 isn't usable and counts
// as absent: alone it makes the reference bad, beside yc it vanishes. A fid doesn't replace either
// of them for mp3 but is carried along. The format is compared with its case, so "MP4" is refused.
INSTANTIATE_TEST_SUITE_P(
    References, DecodeRefTest,
    testing::Values(
        DecodeRow{"mp4 choice", q(R"({"u":"https://v.example/a","f":"mp4","yc":"c"})"),
                  ref("mp4", q("c"), std::nullopt, std::nullopt)},
        DecodeRow{"mp4 format id", q(R"({"u":"https://v.example/a","f":"mp4","fid":"22"})"),
                  ref("mp4", std::nullopt, q("22"), std::nullopt)},
        DecodeRow{"mp4 both", q(R"({"u":"https://v.example/a","f":"mp4","yc":"c","fid":"22"})"),
                  std::nullopt},
        DecodeRow{"mp4 neither", q(R"({"u":"https://v.example/a","f":"mp4"})"), std::nullopt},
        DecodeRow{"mp4 with a bitrate keeps it",
                  q(R"({"u":"https://v.example/a","f":"mp4","fid":"22","br":128})"),
                  ref("mp4", std::nullopt, q("22"), 128)},
        DecodeRow{"mp3 bitrate 320", q(R"({"u":"https://v.example/a","f":"mp3","br":320})"),
                  ref("mp3", std::nullopt, std::nullopt, 320)},
        DecodeRow{"mp3 bitrate as text", q(R"({"u":"https://v.example/a","f":"mp3","br":"256"})"),
                  ref("mp3", std::nullopt, std::nullopt, 256)},
        DecodeRow{"mp3 bitrate 192", q(R"({"u":"https://v.example/a","f":"mp3","br":192})"),
                  std::nullopt},
        DecodeRow{"mp3 choice with an unusable bitrate",
                  q(R"({"u":"https://v.example/a","f":"mp3","yc":"c","br":192})"),
                  ref("mp3", q("c"), std::nullopt, std::nullopt)},
        DecodeRow{"mp3 choice and bitrate",
                  q(R"({"u":"https://v.example/a","f":"mp3","yc":"c","br":320})"), std::nullopt},
        DecodeRow{"mp3 choice carries a format id",
                  q(R"({"u":"https://v.example/a","f":"mp3","yc":"c","fid":"x"})"),
                  ref("mp3", q("c"), q("x"), std::nullopt)},
        DecodeRow{"mp3 format id only", q(R"({"u":"https://v.example/a","f":"mp3","fid":"x"})"),
                  std::nullopt},
        DecodeRow{"other format", q(R"({"u":"https://v.example/a","f":"webm","yc":"c"})"),
                  std::nullopt},
        DecodeRow{"format upper case", q(R"({"u":"https://v.example/a","f":"MP4","yc":"c"})"),
                  std::nullopt},
        DecodeRow{"no link", q(R"({"f":"mp4","yc":"c"})"), std::nullopt},
        DecodeRow{"empty link", q(R"({"u":"","f":"mp4","yc":"c"})"), std::nullopt},
        DecodeRow{"choice of the wrong type", q(R"({"u":"https://v.example/a","f":"mp4","yc":7})"),
                  std::nullopt},
        DecodeRow{"not json", q("mp4:c"), std::nullopt},
        DecodeRow{"an array", q(R"(["https://v.example/a","mp4"])"), std::nullopt},
        DecodeRow{"empty", QString(), std::nullopt}));

// Ties the two directions together on valid parts, including quotes and a letter outside ASCII in
// the link, a plus sign in the format id, and the bitrate 128, which the table above has for mp4
// but not for mp3.
TEST(FormatRefTest, EveryEncodedReferenceDecodesToItsParts) {
    const FormatRef parts[] = {
        FormatRef{QStringLiteral("https://v.example/\u00fc?x=1&y=\"2\""), QStringLiteral("mp4"),
                  QStringLiteral("c"), std::nullopt, std::nullopt},
        ref("mp4", std::nullopt, q("137+140"), std::nullopt),
        ref("mp3", std::nullopt, std::nullopt, 128),
        ref("mp3", q("m"), std::nullopt, std::nullopt),
    };
    for (const FormatRef &part : parts) {
        // encodeRef takes the format first, while FormatRef starts with the link. Both are
        // QString, so swapping them would compile.
        const QString text = service_rules::encodeRef(part.format, part.url, part.ytChoice,
                                                      part.formatId, part.audioBitrate);
        EXPECT_EQ(service_rules::decodeRef(text), part) << text.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Flattening the four shapes.

FormatItem item(const QString &refText, std::optional<int> height, std::optional<double> fps,
                const char *label, OptInt size, bool isVideo, const char *ext,
                std::optional<int> bitrate) {
    // The size kind is estimated in every expected item, even where there is no size.
    return FormatItem{refText, height, fps, QString::fromUtf8(label), size, SizeKind::estimated,
                      isVideo, QString::fromUtf8(ext), bitrate};
}

// The expected references are built with encodeRef itself, so a fault in the encoding would not
// show here; the byte-for-byte test above covers that.
QString ytRef(const char *format, const char *choice) {
    return service_rules::encodeRef(QString::fromLatin1(format), kPage, QString::fromUtf8(choice));
}
// Format ids come from the two video lists, hence the fixed mp4: the item for id 137 has the
// extension webm and still an mp4 reference.
QString fidRef(const char *formatId) {
    return service_rules::encodeRef(QStringLiteral("mp4"), kPage, std::nullopt,
                                    QString::fromUtf8(formatId));
}
// For the plain audio list, whose entries have no id: the bitrate alone identifies the choice,
// which is why it has to be one that decodeRef accepts.
QString brRef(int bitrate) {
    return service_rules::encodeRef(QStringLiteral("mp3"), kPage, std::nullopt, std::nullopt,
                                    bitrate);
}

// Each list gets entries that must be read and, but for the repeated one, entries that must be
// dropped. The result keeps the order video choices, mp3 choices, video formats, more video
// formats, audio formats. Equal entries are not merged, neither v1 nor format 22.
TEST(FlattenFormatsTest, AllFourShapesInOrderWithDuplicatesKept) {
    namespace m = service_members;
    Json answer = Json::object();
    // Three of the seven first entries survive. An empty, missing or numeric choice_id drops the
    // entry, as does a value that isn't an object. The label is the resolution text if there is
    // one, else the height as in "720p", else "Video".
    answer[m::videoChoices] = json(R"({
        "muxed": [
            {"choice_id":"v1","height":"1080p60","fps":"59.94","resolution":"1080p HD",
             "estimated_size_bytes":"1000"},
            {"choice_id":"v2","height":720},
            {"choice_id":"v3"},
            {"choice_id":"","height":480},
            {"height":360},
            "not an object",
            {"choice_id":42}
        ],
        "adaptive": [
            {"choice_id":"v1","height":1080,"fps":60,"size_mb":"2"}
        ]
    })");
    // The second list comes after the first whatever the object's order.
    answer[m::videoChoices] = Json{{m::videoChoicesSecond, answer[m::videoChoices][m::videoChoicesSecond]},
                                   {m::videoChoicesFirst, answer[m::videoChoices][m::videoChoicesFirst]}};
    // The id decides here, not the bitrate: a2 has no bitrate and stays with the label "MP3",
    // while the entry with 320 but no id is dropped.
    answer[m::mp3Choices] = json(R"([
        {"choice_id":"a1","bitrate_kbps":"128","size_mb":3},
        {"choice_id":"a2"},
        {"bitrate_kbps":320},
        7
    ])");
    // The label is the member's name, so the last entry is called "no container". quality_edge
    // goes before height, which makes format 137 a 1080 item despite its height of 720. A
    // container of "Video" or an empty one becomes mp4, and "WEBM" is put in lower case. The id
    // has to be a text, so the number 22 is skipped.
    answer[m::videoFormats] = json(R"({
        "720p": {"format_id":"22","height":720,"container":"Video","size_mb":10},
        "1080p": {"format_id":"137","quality_edge":"1080p","height":720,"container":"WEBM",
                  "fps":"30"},
        "bad id": {"format_id":22},
        "not an object": "x",
        "no container": {"format_id":"18","height":"360","container":""}
    })");
    // The same entry as in the list before, to show that a repeat across lists gives a second
    // item.
    answer[m::moreVideoFormats] = json(R"({
        "720p": {"format_id":"22","height":720,"container":"Video","size_mb":10}
    })");
    // Only bitrates a reference can hold make an item, so 192 is dropped. The number 128.9 loses
    // its fraction and passes as 128, whereas the text "256 kbps" isn't an integer and is skipped.
    answer[m::audioFormats] = json(R"({
        "x": {"bitrate":192},
        "y": {"bitrate":"320","estimated_size_bytes":4000},
        "z": {"bitrate":128.9},
        "w": {"bitrate":"256 kbps"},
        "v": "not an object"
    })");

    // Entries within an object follow the order of the answer: "720p" comes before "1080p", which
    // sorting by name would turn round.
    const std::vector<FormatItem> expected = {
        item(ytRef("mp4", "v1"), 1080, 59.94, "1080p HD", 1000, true, "mp4", std::nullopt),
        item(ytRef("mp4", "v2"), 720, std::nullopt, "720p", std::nullopt, true, "mp4",
             std::nullopt),
        item(ytRef("mp4", "v3"), std::nullopt, std::nullopt, "Video", std::nullopt, true, "mp4",
             std::nullopt),
        item(ytRef("mp4", "v1"), 1080, 60.0, "1080p", 2097152, true, "mp4", std::nullopt),
        item(ytRef("mp3", "a1"), std::nullopt, std::nullopt, "128 kbps", 3145728, false, "mp3",
             128),
        item(ytRef("mp3", "a2"), std::nullopt, std::nullopt, "MP3", std::nullopt, false, "mp3",
             std::nullopt),
        item(fidRef("22"), 720, std::nullopt, "720p", 10485760, true, "mp4", std::nullopt),
        item(fidRef("137"), 1080, 30.0, "1080p", std::nullopt, true, "webm", std::nullopt),
        item(fidRef("18"), 360, std::nullopt, "no container", std::nullopt, true, "mp4",
             std::nullopt),
        item(fidRef("22"), 720, std::nullopt, "720p", 10485760, true, "mp4", std::nullopt),
        item(brRef(320), std::nullopt, std::nullopt, "320 kbps", 4000, false, "mp3", 320),
        item(brRef(128), std::nullopt, std::nullopt, "128 kbps", std::nullopt, false, "mp3", 128),
    };
    const std::vector<FormatItem> actual = service_rules::flattenFormats(answer, kPage);
    // Has to stop the test on a difference, because the loop uses one index for both vectors.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The reference is compared by itself first, so that a wrong one shows as its JSON text
        // apart from the rest of the item.
        EXPECT_EQ(actual[i].ref, expected[i].ref);
        EXPECT_EQ(actual[i], expected[i]);
    }
}

// A list of the wrong kind counts as an empty one. Nothing is thrown, so one odd member can't cost
// the user the lists beside it.
TEST(FlattenFormatsTest, MembersOfTheWrongTypeAreSkipped) {
    namespace m = service_members;
    // The second answer swaps the container of each list, an array for an object and the reverse,
    // or gives a text. The entries inside would be usable, so an item in the result means that the
    // container wasn't checked. The third has the right outer object with wrong lists in it.
    const char *answers[] = {
        R"({})",
        R"({"youtube_video_choices":[{"choice_id":"v"}],"youtube_mp3_choices":{"choice_id":"a"},
            "video_formats":[{"format_id":"22"}],"extra_video_formats":"x","audio_formats":[320]})",
        R"({"youtube_video_choices":{"muxed":{"choice_id":"v"},"adaptive":null}})",
    };
    for (const char *answer : answers)
        EXPECT_TRUE(service_rules::flattenFormats(json(answer), kPage).empty()) << answer;
    // The agreed names, as the service writes them.
    EXPECT_STREQ(m::videoChoicesFirst, "muxed");
    EXPECT_STREQ(m::videoChoicesSecond, "adaptive");
    // The flattening test builds its answer with this constant on both sides, so a changed name
    // would pass there. The literal here is what ties it to the service.
    EXPECT_STREQ(m::moreVideoFormats, "extra_video_formats");
}

} // namespace
