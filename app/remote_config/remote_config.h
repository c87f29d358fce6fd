#pragma once

#include "api/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

// A message from the service for the Home screen. `id` names it for dismissal.
struct RemoteNotice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString url READ urlText CONSTANT)
public:
    QString id;
    QString text;
    std::optional<QString> url;

    QString urlText() const { return url.value_or(QString()); }
    bool operator==(const RemoteNotice &) const = default;
};

// The parsed remote document. The default value is the empty configuration: nothing known,
// nothing required, nothing offered.
struct RemoteConfig {
    Q_GADGET
    Q_PROPERTY(QString latestVersion READ latestVersionText CONSTANT)
    Q_PROPERTY(QString minVersion READ minVersionText CONSTANT)
    Q_PROPERTY(QString updateUrl READ updateUrlText CONSTANT)
    Q_PROPERTY(bool hasNotice READ hasNotice CONSTANT)
    Q_PROPERTY(RemoteNotice notice READ noticeValue CONSTANT)
public:
    std::optional<QString> latestVersion;
    std::optional<QString> minVersion;
    std::optional<QString> updateUrl;
    std::optional<RemoteNotice> notice;

    // Reads the members this app uses; anything missing, empty or of another type is absent.
    static RemoteConfig fromJson(const Json &json, const QString &platformName);

    Q_INVOKABLE bool updateAvailable(const QString &currentVersion) const;
    Q_INVOKABLE bool updateRequired(const QString &currentVersion) const;

    QString latestVersionText() const { return latestVersion.value_or(QString()); }
    QString minVersionText() const { return minVersion.value_or(QString()); }
    QString updateUrlText() const { return updateUrl.value_or(QString()); }
    bool hasNotice() const { return notice.has_value(); }
    RemoteNotice noticeValue() const { return notice.value_or(RemoteNotice{}); }

    bool operator==(const RemoteConfig &) const = default;
};

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`. Only the first three numbers
// count; "-beta" or "+7" parts split like dots, and a part that is not a number counts as 0.
int compareVersions(const QString &a, const QString &b);

// The member of the document's "platforms" that this build reads: "windows" or "linux".
QString remotePlatformName();
