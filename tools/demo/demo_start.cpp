#include "demo_start.h"

#include "fake_service.h"
#include "line_printer.h"
#include "named_scenarios.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace {

struct DemoLink {
    const char *link;
    const char *shows;
};

// What each documented link of the demo service shows in the app.
constexpr DemoLink demoLinks[] = {
    {fake_service::demo_links::timelapse, "a short video in two qualities (360p, 720p)"},
    {fake_service::demo_links::aurora, "a video in five formats, up to 1080p60 and MP3"},
    {fake_service::demo_links::sourdough, "a long video with more formats behind \"More\" and audio"},
    {fake_service::demo_links::playlist, "a playlist: the app asks for the link of one video"},
    {fake_service::demo_links::removed, "a video its owner removed: the lookup fails"},
};

// The demo keeps its preferences and history apart from an installed app's: the folders are
// named after the program ("Tarvik Demo"), which the host told Qt before the start.
AppEnvironment demoEnvironment(const fake_service::FakeTarvikService &service) {
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (configFolder.isEmpty())
        throw std::runtime_error("no folder for the demo's preferences");
    AppEnvironment environment;
    environment.preferencesFile = QDir(configFolder).filePath(QStringLiteral("Tarvik Demo.conf"));
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!dataFolder.isEmpty())
        environment.appDataFolder = dataFolder;
    // The web service and the file host are both reached on the demo service's port.
    environment.networkSeams.connectTo = service.connectTo();
    environment.networkSeams.extraCaFile = service.caFile();
    environment.windowTitle = QStringLiteral("Tarvik — demo service");
    return environment;
}

} // namespace

void printDemoLinks(LinePrinter &out) {
    for (const DemoLink &link : demoLinks)
        out.print(QStringLiteral("demo link: %1  %2").arg(QString::fromUtf8(link.link), QString::fromUtf8(link.shows)));
}

QString driveLink() {
    return QString::fromUtf8(fake_service::demo_links::timelapse);
}

HostStart startDemo(std::shared_ptr<LinePrinter> out) {
    auto service = std::make_shared<fake_service::FakeTarvikService>(fake_service::demoScenario());
    service->start();
    out->print(QStringLiteral("demo service: https://%1 on 127.0.0.1:%2")
                   .arg(QString::fromStdString(service->originHost()))
                   .arg(service->port()));
    printDemoLinks(*out);

    HostStart start;
    start.environment = demoEnvironment(*service);
    start.keepAlive = std::move(service);
    return start;
}
