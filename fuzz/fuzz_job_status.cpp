// A job status answer: read into the job's phase, or one of the two errors it documents.
#include "api/service_rules.h"
#include "fuzz_support.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Json json = service_rules::decodeJson(fuzz::allBytes(data, size));
    DownloadStatus status;
    try {
        status = service_rules::statusFrom(json);
    } catch (const ApiException &error) {
        // A vanished job, or a status word the client does not know.
        FUZZ_CHECK(!error.message.isEmpty(), "a status error has a message");
        return 0;
    }
    static const QRegularExpression extension(QStringLiteral("^[a-z0-9]{2,5}$"));
    if (status.ext)
        FUZZ_CHECK(extension.match(*status.ext).hasMatch(), "an extension is 2 to 5 letters or digits");
    if (status.phase == JobPhase::failed) {
        FUZZ_CHECK(status.errorKind.has_value(), "a failed job has a kind");
        FUZZ_CHECK(status.message && !status.message->isEmpty(), "a failed job has a message");
        FUZZ_CHECK(!status.message->contains(u'<'), "no markup reaches the user");
    } else {
        FUZZ_CHECK(!status.message, "only a failed job has a message");
    }
    FUZZ_CHECK((status.handoff == Handoff::delivered) == (status.phase == JobPhase::ready),
               "only a ready job hands its file over");
    return 0;
}
