// The transfer service's stored records as its file storage reads them: a JSON document, then
// the reader of the record kind. An accepted record writes back as the same record.
#include "fuzz_support.h"
#include "transfer/task_json.h"

#include <QJsonDocument>

namespace {

template <typename Record, typename Read>
void roundTrip(const QJsonObject &json, Read read) {
    const std::optional<Record> record = read(json);
    if (!record)
        return;
    const QJsonObject written = transfer::toJson(*record);
    // Through the bytes on disk, as the storage writes and reads them.
    const QJsonDocument again = QJsonDocument::fromJson(QJsonDocument(written).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(again.isObject(), "a written record is a JSON object");
    FUZZ_CHECK(read(again.object()) == record, "a record writes back as the same record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::allBytes(data, size));
    if (!document.isObject())
        return 0;
    const QJsonObject json = document.object();
    roundTrip<transfer::TaskRecord>(json, transfer::taskRecordFromJson);
    roundTrip<transfer::Task>(json, transfer::taskFromJson);
    roundTrip<transfer::ResumeData>(json, transfer::resumeDataFromJson);
    roundTrip<transfer::TaskException>(json, transfer::taskExceptionFromJson);
    return 0;
}
