// The shared widgets in an offscreen scene, Material style, with the thumbnail provider on a
// loopback HTTPS server. The server is reachable from QML as `thumbnailServer` (request counts).
#include "thumbnail_fixture.h"

#include "api/tarvik_api.h"
#include "ui/thumbnail_provider.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace std::chrono_literals;

class LookSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_server = std::make_unique<ThumbnailServer>();
        m_client = std::make_unique<net::HttpClient>(m_server->clientOptions());
        m_api = std::make_unique<TarvikApi>(ThumbnailServer::brand(), *m_client, QStringLiteral("1.2.3"),
                                            QStringLiteral("12"));
    }

    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QStringLiteral("thumbnail"), new ThumbnailProvider(*m_api, *m_client, nullptr, 10s));
        engine->rootContext()->setContextProperty(QStringLiteral("thumbnailServer"), m_server.get());
    }

    void cleanupTestCase() {
        m_client->shutdown();
    }

private:
    std::unique_ptr<ThumbnailServer> m_server;
    std::unique_ptr<net::HttpClient> m_client;
    std::unique_ptr<TarvikApi> m_api;
};

QUICK_TEST_MAIN_WITH_SETUP(ui_look, LookSetup)

#include "look_quick_test.moc"
