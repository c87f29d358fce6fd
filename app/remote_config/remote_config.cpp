/*
 * Reads the remote document into a RemoteConfig and decides from its version texts whether an
 * update is offered or required. Parsing is tolerant: a member that is missing or of the wrong
 * type leaves its own field absent without spoiling the others. Both update questions go through
 * compareVersions, which splits each version into three digit strings and lets the first
 * difference decide.
 */
#include "remote_config/remote_config.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The member's value when it is a non-empty JSON string; an empty text counts as missing.
std::optional<QString> nonEmptyText(const Json &object, const char *name) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Without a text there is no notice at all. A missing id falls back to the text, so a notice with
// new wording then also gets a new id.
std::optional<RemoteNotice> noticeFrom(const Json &json) {
    const auto it = json.find("notice");
    if (it == json.end() || !it->is_object())
        return std::nullopt;
    const auto text = nonEmptyText(*it, "text");
    if (!text)
        return std::nullopt;
    return RemoteNotice{nonEmptyText(*it, "id").value_or(*text), *text, nonEmptyText(*it, "url")};
}

// The pointer refers into `json` and is valid only as long as that document lives. The entry may
// be of any JSON type; nonEmptyText copes with one that is not an object.
const Json *platformEntry(const Json &json, const QString &platformName) {
    const auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return nullptr;
    const auto entry = platforms->find(platformName.toStdString());
    return entry == platforms->end() ? nullptr : &*entry;
}

// One version part as plain decimal digits without leading zeros ("" is 0). Digits are compared
// as text, so a part too long for any integer type still orders correctly.
QString versionNumber(const QString &part) {
    const QString trimmed = part.trimmed();
    if (trimmed.isEmpty() || !std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        })) {
        return {};
    }
    qsizetype firstSignificant = 0;
    while (firstSignificant < trimmed.size() && trimmed.at(firstSignificant) == u'0')
        ++firstSignificant;
    return trimmed.mid(firstSignificant);
}

// Relies on leading zeros being gone: then the longer text is the larger number ("10" beats "9"),
// and texts of equal length order as their numbers do.
int compareNumbers(const QString &a, const QString &b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The result has three entries, with missing parts filled as 0, so "1.2" equals "1.2.0" and
// "1.2.3-beta" equals "1.2.3".
QStringList versionNumbers(const QString &version) {
    static const QRegularExpression separators(QStringLiteral("[.+-]"));
    QStringList numbers;
    const QStringList parts = version.split(separators);
    for (qsizetype i = 0; i < 3; ++i)
        numbers << (i < parts.size() ? versionNumber(parts.at(i)) : QString());
    return numbers;
}

} // namespace

RemoteConfig RemoteConfig::fromJson(const Json &json, const QString &platformName) {
    RemoteConfig config;
    if (!json.is_object())
        return config;
    config.notice = noticeFrom(json);
    // A document without an entry for this platform still delivers its notice; just the version
    // fields stay absent.
    if (const Json *entry = platformEntry(json, platformName)) {
        config.latestVersion = nonEmptyText(*entry, "latest_version");
        config.minVersion = nonEmptyText(*entry, "min_version");
        config.updateUrl = nonEmptyText(*entry, "apk_url");
    }
    return config;
}

bool RemoteConfig::updateAvailable(const QString &currentVersion) const {
    return latestVersion && compareVersions(*latestVersion, currentVersion) > 0;
}

// Running exactly the minimum version is enough, and without a stated minimum nothing is required.
bool RemoteConfig::updateRequired(const QString &currentVersion) const {
    return minVersion && compareVersions(currentVersion, *minVersion) < 0;
}

int compareVersions(const QString &a, const QString &b) {
    const QStringList left = versionNumbers(a);
    const QStringList right = versionNumbers(b);
    for (qsizetype i = 0; i < 3; ++i) {
        // For "1.10.0" against "1.9.5" the first parts tie and "10" against "9" returns 1; the
        // third part is not looked at.
        if (const int order = compareNumbers(left.at(i), right.at(i)); order != 0)
            return order;
    }
    return 0;
}

// Fixed at compile time; a build for any system other than Windows reads the "linux" entry.
QString remotePlatformName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}
