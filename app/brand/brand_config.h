#pragma once

#include <QtGlobal>
#include <QString>
#include <QStringList>
#include <QUrl>

// Colours as ARGB numbers; the UI's theme turns them into colours.
struct BrandColors {
    quint32 background = 0;
    quint32 surface = 0;
    quint32 surfaceRaised = 0;
    quint32 text = 0;
    quint32 textMuted = 0;
    quint32 outline = 0;
    quint32 accent = 0;
    quint32 onAccent = 0;
    quint32 success = 0;
    quint32 attention = 0;
};

// The compiled-in service settings; one constant instance, see brandConfig().
struct BrandConfig {
    QString productName;
    QUrl origin;
    BrandColors colors;
    QString userAgentProduct;
    QUrl privacyUrl;
    QUrl termsUrl;
    QUrl configUrl;
    QStringList downloadHosts; // the origin's host, then the file host
    QString supportedSites;
    int maxActiveJobs = 3;
};

// The origin and file host come from the build (TARVIK_SERVICE_ORIGIN, TARVIK_FILE_HOST).
const BrandConfig &brandConfig();
