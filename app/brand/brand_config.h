#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>

struct BrandColors {
    QColor background;
    QColor surface;
    QColor surfaceRaised;
    QColor text;
    QColor textMuted;
    QColor outline;
    QColor accent;
    QColor onAccent;
    QColor success;
    QColor attention;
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
