// Addresses the service gives for a prepared file, and links it gives relative to its origin.
// An accepted download address is a plain https address on one of the service's hosts, exactly
// as written; resolving a link throws only LinkFormatError.
#include "api/tarvik_api.h"
#include "fuzz_support.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static net::HttpClient client;
    static const TarvikApi api(brandConfig(), client, QStringLiteral("0.1.2"), QStringLiteral("fuzz"));
    const QString value = QString::fromUtf8(fuzz::allBytes(data, size));

    if (const std::optional<QString> address = api.safeDownloadUrl(value)) {
        const QUrl url(*address, QUrl::StrictMode);
        FUZZ_CHECK(url.isValid() && url.scheme() == QLatin1String("https"), "an address is https");
        FUZZ_CHECK(url.userInfo().isEmpty() && url.port() == -1, "an address has no user or port");
        FUZZ_CHECK(!url.hasQuery() && !url.hasFragment(), "an address has no query or fragment");
        FUZZ_CHECK(brandConfig().downloadHosts.contains(url.host(), Qt::CaseInsensitive),
                   "an address is on one of the service's hosts");
        FUZZ_CHECK(api.safeDownloadUrl(*address) == address, "an accepted address is accepted as it is");
    }

    QUrl resolved;
    try {
        resolved = api.resolve(value);
    } catch (const LinkFormatError &) {
        return 0;
    }
    FUZZ_CHECK(resolved.isValid(), "a resolved link is a valid address");
    return 0;
}
