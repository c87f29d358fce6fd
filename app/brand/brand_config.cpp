/*
 * Builds one constant set of service settings on the first call and hands out a reference that
 * stays valid until the process exits. The page and configuration addresses are all resolved
 * against the built-in origin, so they follow it when the build sets another.
 */
#include "brand/brand_config.h"

namespace {

BrandConfig makeBrandConfig() {
    const QUrl origin(QStringLiteral(TARVIK_SERVICE_ORIGIN));
    // An absolute path replaces the origin's own path: "/terms" lands at the root of the host.
    const auto onOrigin = [&origin](const char *path) { return origin.resolved(QUrl(QString::fromLatin1(path))); };
    BrandConfig brand;
    brand.productName = QStringLiteral("Tarvik");
    brand.origin = origin;
    brand.colors = BrandColors{
        0xFF0A0C12, 0xFF131620, 0xFF1B1F2E,
        0xFFF3F4F8, 0xFFA7AEC0, 0xFF2D3347,
        0xFF6366F1, 0xFFFFFFFF, 0xFF5ED39B,
        0xFFFFCC66,
    };
    brand.userAgentProduct = QStringLiteral("Tarvik-App");
    brand.privacyUrl = onOrigin("/privacy");
    brand.termsUrl = onOrigin("/terms");
    brand.configUrl = onOrigin("/static/app/config.json");
    brand.downloadHosts = {origin.host(), QStringLiteral(TARVIK_FILE_HOST)};
    brand.supportedSites = QStringLiteral("YouTube, TikTok, Instagram, Facebook, Reddit, X, SoundCloud");
    brand.maxActiveJobs = 3;
    return brand;
}

} // namespace

const BrandConfig &brandConfig() {
    static const BrandConfig brand = makeBrandConfig();
    return brand;
}
