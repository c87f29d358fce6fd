#include "demo_start.h"

#include "core/debug_log.h"
#include "fake_service.h"
#include "files/durable_file.h"
#include "line_printer.h"
#include "named_scenarios.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const QString demoTitle = QStringLiteral("Tarvik — demo service");

// The secret that signs the demo service's job ids and file addresses. Kept in the demo's data
// folder, so that a demo started again (after a crash, say) knows the addresses of the one
// before it and the app's interrupted transfers continue where they stopped.
std::string addressKey(const std::optional<QString> &dataFolder) {
    const QString path = dataFolder ? QDir(*dataFolder).filePath(QStringLiteral("demo-service.key")) : QString();
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray kept = file.readAll().trimmed();
            if (kept.size() == 64)
                return kept.toStdString();
        }
    }
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    key = key.toHex();
    if (!path.isEmpty()) {
        QDir().mkpath(*dataFolder);
        const QString error = files::writeDurably(path, key);
        if (!error.isEmpty())
            logFailure(QStringLiteral("keeping the demo service's key"), error);
    }
    return key.toStdString();
}

std::optional<QString> dataFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
}

// The demo keeps its preferences and history apart from an installed app's: the folders are
// named after the program ("Tarvik Demo"), which the host told Qt before the start.
AppEnvironment demoEnvironment(const fake_service::FakeTarvikService &service) {
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (configFolder.isEmpty())
        throw std::runtime_error("no folder for the demo's preferences");
    AppEnvironment environment;
    environment.preferencesFile = QDir(configFolder).filePath(QStringLiteral("Tarvik Demo.conf"));
    environment.appDataFolder = dataFolder();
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
    options.addressKey = addressKey(dataFolder());
    // One line per answer that carried (part of) a file: a resumed transfer starts past 0.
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

    // On X11 Qt adds the application's display name to a window title that differs from it
    // ("Tarvik — demo service — Tarvik Demo"): the same text keeps the title as it is.
    QGuiApplication::setApplicationDisplayName(demoTitle);

    HostStart start;
    start.environment = demoEnvironment(*service);
    start.keepAlive = std::move(service);
    return start;
}
