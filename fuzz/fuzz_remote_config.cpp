// The remote configuration document, read as the configuration service reads a download or
// its cache: strict UTF-8, JSON within the depth limit, then the members this app uses.
#include "api/json_reader.h"
#include "fuzz_support.h"
#include "remote_config/remote_config.h"
#include "remote_config/remote_config_service.h"

#include <QStringDecoder>

namespace {

void checkVersionOrder(const QString &a, const QString &b) {
    FUZZ_CHECK(compareVersions(a, a) == 0, "a version is as new as itself");
    const int order = compareVersions(a, b);
    FUZZ_CHECK(order >= -1 && order <= 1, "an order is -1, 0 or 1");
    FUZZ_CHECK(compareVersions(b, a) == -order, "the order of two versions is antisymmetric");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = fuzz::allBytes(data, size);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(body);
    if (decoder.hasError())
        return 0;
    Json json;
    try {
        json = readJson(body, RemoteConfigService::maxDocumentDepth);
    } catch (const JsonReadError &) {
        return 0;
    }
    // The cache keeps the document as compact text; it must read back as the same document.
    const std::string cached = json.dump(-1, ' ', false, Json::error_handler_t::strict);
    FUZZ_CHECK(readJson(QByteArray::fromStdString(cached), RemoteConfigService::maxDocumentDepth) == json,
               "the cached document reads back the same");

    for (const QString &platform : {QStringLiteral("linux"), QStringLiteral("windows")}) {
        const RemoteConfig config = RemoteConfig::fromJson(json, platform);
        for (const auto &text : {config.latestVersion, config.minVersion, config.updateUrl})
            FUZZ_CHECK(!text || !text->isEmpty(), "a member that is there is not empty");
        if (config.notice) {
            FUZZ_CHECK(!config.notice->id.isEmpty() && !config.notice->text.isEmpty(),
                       "a notice has an id and a text");
        }
        const QString latest = config.latestVersionText();
        const QString minimum = config.minVersionText();
        FUZZ_CHECK(!config.updateAvailable(latest), "the latest version needs no update");
        FUZZ_CHECK(!config.updateRequired(minimum), "the least version is not too old");
        checkVersionOrder(latest, minimum);
        checkVersionOrder(latest, QStringLiteral("0.1.2"));
    }
    return 0;
}
