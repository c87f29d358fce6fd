#include "demo_start.h"

#include "fake_service.h"
#include "line_printer.h"
#include "named_scenarios.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const QString demoTitle = QStringLiteral("Tarvik — demo service");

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
    environment.windowTitle = demoTitle;
    return environment;
}

} // namespace

void printDemoLinks(LinePrinter &out) {
    for (const fake_service::DemoLink &link : fake_service::demoLinks())
        out.print(QStringLiteral("demo link: %1  %2")
                      .arg(QString::fromUtf8(link.url), QString::fromUtf8(link.description)));
}

QString driveLink() {
    return QString::fromUtf8(fake_service::demo_links::video);
}

HostStart startDemo(std::shared_ptr<LinePrinter> out) {
    fake_service::ServiceOptions options;
    // A demo started again (after a crash, say) serves the file addresses of the one before it:
    // the app's interrupted transfers continue where they stopped.
    options.addressKey = fake_service::demoAddressKey;
    // One line per answer that carried file bytes: a resumed transfer starts past byte 0.
    options.observer = [out](const fake_service::LoggedRequest &request,
                             const std::optional<fake_service::SentRange> &file) {
        if (!file)
            return;
        out->print(QStringLiteral("demo service: file %1 bytes %2-%3/%4 status %5")
                       .arg(QString::fromStdString(request.path))
                       .arg(file->first)
                       .arg(file->last())
                       .arg(file->total)
                       .arg(request.status));
    };
    auto service = std::make_shared<fake_service::FakeTarvikService>(fake_service::demoScenario(), options);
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
