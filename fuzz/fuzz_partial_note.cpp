// A partial note as the partial store reads it from disk: JSON (a parse error is how it reports
// a damaged file), then the note's members. An accepted note writes back as the same note.
#include "downloads/transport/partial_store.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzz::allBytes(data, size);
    Json json;
    try {
        json = Json::parse(bytes.cbegin(), bytes.cend());
    } catch (const Json::exception &) {
        return 0;
    }
    const std::optional<PartialFile> note = PartialFile::fromJson(json);
    if (!note)
        return 0;
    FUZZ_CHECK(PartialFile::fromJson(Json::parse(note->toJson().dump())) == note,
               "a note writes back as the same note");
    (void)isStrongETag(note->etag);
    return 0;
}
