// A lookup answer: flattened into the service's raw formats, then into the rows the user picks
// from. Every reference must read back, and the rows must keep the list's order and rules.
#include "api/service_rules.h"
#include "formats/format_logic.h"
#include "fuzz_support.h"

#include <QSet>

// Splits the input at the first newline: the text before it is the page address, the rest is the
// JSON answer, whose normalized_url replaces that address when it reads as a string. Each
// flattened item has its reference decoded and collected, and the rows built from the same items
// are then checked against those references and against the row before them. A failed check aborts
// the run, so the fuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const QString pageUrl = QString::fromUtf8(input.field('\n'));
    const Json json = service_rules::decodeJson(input.rest());
    const QString refUrl = service_rules::asString(service_rules::member(json, "normalized_url")).value_or(pageUrl);

    const std::vector<FormatItem> items = service_rules::flattenFormats(json, refUrl);
    QSet<QString> refs;
    for (const FormatItem &item : items) {
        refs.insert(item.ref);
        // A stored reference starts the download later: it must read back as written.
        FormatRef ref;
        try {
            ref = service_rules::decodeRef(item.ref);
        } catch (const ApiException &) {
            FUZZ_CHECK(false, "a reference the client wrote reads back");
        }
        // Compared after a trip through UTF-8, because a lone surrogate in refUrl would not come
        // back unchanged from it.
        FUZZ_CHECK(ref.url == QString::fromStdString(refUrl.toStdString()), "a reference keeps the page");
        FUZZ_CHECK((ref.format == QLatin1String("mp4")) == item.isVideo, "a reference keeps the media type");
    }

    const std::vector<FormatChoice> rows = normalizeFormats(items);
    FUZZ_CHECK(rows.size() <= items.size(), "no row is made up");
    QSet<QString> keys;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FormatChoice &row = rows[i];
        FUZZ_CHECK(refs.contains(row.ref) && !row.ref.isEmpty(), "a row is one of the formats");
        FUZZ_CHECK(row.ext.size() >= 2 && row.ext.size() <= 5, "an extension has 2 to 5 characters");
        for (const QChar c : row.ext)
            FUZZ_CHECK((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'), "an extension is lower-case letters or digits");
        FUZZ_CHECK(!row.label.isEmpty() && row.label.size() <= 40, "a label is shown whole");
        // A label cut to its length limit could split a surrogate pair and leave only its first
        // half at the end.
        FUZZ_CHECK(!row.label.back().isHighSurrogate(), "a label never ends in half a character");
        FUZZ_CHECK(row.fps == 0 || row.fps > 30, "only a high frame rate is shown");
        FUZZ_CHECK(!row.sizeBytes || *row.sizeBytes >= 1, "a size is positive");
        // The media flag is a single digit and the bar ends the frame rate, so different rows
        // cannot run together into one key: a 60 fps video labelled 1080p gives "160|1080p".
        const QString key = QString::number(row.isVideo) + QString::number(row.fps) + u'|' + row.label;
        FUZZ_CHECK(!keys.contains(key), "no row repeats another");
        keys.insert(key);
        if (i > 0) {
            const FormatChoice &before = rows[i - 1];
            // Fails only for a video row right after an audio row; checking neighbours is enough
            // to prove the order of the whole list.
            FUZZ_CHECK(before.isVideo || !row.isVideo, "video comes before audio");
            if (before.isVideo == row.isVideo) {
                const int rankBefore = row.isVideo ? before.height : before.bitrate;
                const int rank = row.isVideo ? row.height : row.bitrate;
                // Equal ranks may follow each other: heights 1080, 1080, 720 pass, 720 before 1080
                // does not.
                FUZZ_CHECK(rankBefore >= rank, "the best quality comes first");
            }
        }
        (void)formatSize(row);
        (void)row.title();
    }
    return 0;
}
