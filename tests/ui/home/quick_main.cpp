#include "remote_config/remote_config.h"
#include "ui/support/quick_test_setup.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

namespace {

// What the Home tests read from the fake file transport besides what FakeServices offers.
class HomeTransportProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every lookup a submitted link starts finds the clip without formats: Home's tests follow the
    // link only as far as the Formats page.
    Q_INVOKABLE void answerLookups(testing_support::FakeAppServices *fake) {
        fake->api().extractAnswers.byDefault(ExtractResult{QStringLiteral("Clip"), {}, {}, {}});
    }
    // From now on every file opens.
    Q_INVOKABLE void openFilesSucceed(testing_support::FakeAppServices *fake) {
        fake->transport().openFileAnswers.byDefault(true);
    }
    // A file in the fake's Downloads folder, for a saved job to point at.
    Q_INVOKABLE QString writeDownloadedFile(testing_support::FakeAppServices *fake, const QString &name) {
        QDir().mkpath(fake->downloadsFolder());
        const QString path = QDir(fake->downloadsFolder()).filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("media");
        return path;
    }
    // The shown configuration: a notice, and nothing else.
    Q_INVOKABLE void showNotice(testing_support::FakeAppServices *fake, const QString &id, const QString &text,
                                const QString &link) {
        RemoteConfig config;
        config.notice = RemoteNotice{id, text, link.isEmpty() ? std::nullopt : std::optional<QString>(link)};
        fake->services()->setRemoteConfig(config);
    }
    Q_INVOKABLE int openFileCalls(testing_support::FakeAppServices *fake) const {
        return static_cast<int>(fake->transport().callsTo(QStringLiteral("openFile")).size());
    }
};

class HomeQuickTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine) {
        m_shared.qmlEngineAvailable(engine);
        qmlRegisterType<HomeTransportProbe>("Tarvik.HomeTesting", 1, 0, "TransportProbe");
    }

private:
    testing_support::QuickTestSetup m_shared;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(ui_home, HomeQuickTestSetup)

#include "quick_main.moc"
