#include "settings_config_server.h"
#include "ui/support/quick_test_setup.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

namespace {

// The service's remote document on a loopback server, and fake services that reach it: QML
// cannot hand FakeServices its network seams, so this object makes them.
class ConfigServerProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Fresh services for one test, on a server that serves no document yet; the previous ones (and every page built on them must be gone
    // by now) are let go.
    Q_INVOKABLE testing_support::FakeAppServices *freshServices() {
        m_services.reset();
        // What the services fetch at start gets no document.
        m_server.refuse(404);
        m_services = std::make_unique<testing_support::FakeAppServices>(m_server.seams());
        QQmlEngine::setObjectOwnership(m_services.get(), QQmlEngine::CppOwnership);
        return m_services.get();
    }
    Q_INVOKABLE void serveConfig(const QString &minVersion, const QString &latestVersion, const QString &updateUrl) {
        m_server.serveConfig(minVersion, latestVersion, updateUrl);
    }
    Q_INVOKABLE void refuse(int status) { m_server.refuse(status); }
    Q_INVOKABLE int fetches() const { return m_server.fetches(); }
    // A file in the app's own folder, for a saved job that keeps its file inside the app.
    Q_INVOKABLE QString writePrivateFile(testing_support::FakeAppServices *fake, const QString &name) {
        return testing_support::writeFile(fake->services()->privateFiles().folder().value_or(QString()), name);
    }

private:
    testing_support::SettingsConfigServer m_server;
    std::unique_ptr<testing_support::FakeAppServices> m_services;
};

class SettingsQuickTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine) {
        m_shared.qmlEngineAvailable(engine);
        qmlRegisterType<ConfigServerProbe>("Tarvik.SettingsTesting", 1, 0, "ConfigServer");
    }

private:
    testing_support::QuickTestSetup m_shared;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(ui_settings, SettingsQuickTestSetup)

#include "quick_main.moc"
