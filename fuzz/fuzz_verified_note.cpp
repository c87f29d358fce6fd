// A verified note as the verified notes read it from disk: JSON (any exception is how a damaged
// file is reported), then the note's members. An accepted note writes back as the same note.
#include "downloads/files/verified_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzz::allBytes(data, size);
    Json json;
    try {
        json = Json::parse(bytes.toStdString());
    } catch (const Json::exception &) {
        return 0;
    }
    const std::optional<VerifiedFile> note = VerifiedFile::fromJson(json);
    if (!note)
        return 0;
    FUZZ_CHECK(VerifiedFile::fromJson(Json::parse(note->toJson().dump())) == note,
               "a note writes back as the same note");
    const VerifiedFile moving = note->startingMove(1, QStringLiteral("/target"));
    FUZZ_CHECK(VerifiedFile::fromJson(Json::parse(moving.toJson().dump())) == moving,
               "a changed note writes back as the same note");
    return 0;
}
