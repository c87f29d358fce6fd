#include "ui/screens_window.h"

#include "core/app_services.h"
#include "ui/downloader_app.h"
#include "ui/thumbnail_provider.h"

#include <QLocale>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <stdexcept>

namespace {

// Owns the screens' engine and item tree for the window: the tree goes before the engine it was
// built by, as the toolkit's own views do.
class ScreensHolder : public QObject {
public:
    explicit ScreensHolder(QObject *parent) : QObject(parent), engine(new QQmlEngine) { setObjectName(name()); }
    ~ScreensHolder() override {
        delete root.data();
        delete engine;
    }

    static QString name() { return QStringLiteral("tarvikScreens"); }

    QQmlEngine *engine;
    QPointer<QObject> root;
};

} // namespace

void prepareScreensEngine(QQmlEngine &engine) {
    // One locale whatever the system's: the texts are English and so are numbers and dates.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    engine.setUiLanguage(QStringLiteral("en_US"));
    // The style is the process's, fixed before the first engine loads any control.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    engine.addImportPath(QString::fromLatin1(screensImportPath));
}

void installThumbnails(QQmlEngine &engine, AppServices &services) {
    engine.removeImageProvider(QStringLiteral("thumbnail"));
    ThumbnailProvider::install(engine, services);
}

DownloaderApp *showScreens(QQuickWindow &window, AppServices &services) {
    auto *holder = new ScreensHolder(&window);
    QQmlEngine *engine = holder->engine;
    prepareScreensEngine(*engine);
    installThumbnails(*engine, services);
    QQmlComponent component(engine, QUrl(QString::fromLatin1(screensMainFile)));
    QObject *root = component.createWithInitialProperties({{QStringLiteral("services"), QVariant::fromValue(&services)}});
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        delete root;
        throw std::runtime_error("the screens could not be built: " + component.errorString().toStdString());
    }
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    holder->root = root;
    item->setParentItem(window.contentItem());
    return item->property("app").value<DownloaderApp *>();
}

void setHistoryLoading(QQuickWindow &window, bool loading) {
    // Only showScreens names a child of the window so.
    auto *holder = static_cast<ScreensHolder *>(
        window.findChild<QObject *>(ScreensHolder::name(), Qt::FindDirectChildrenOnly));
    if (holder && holder->root)
        holder->root->setProperty("historyLoading", loading);
}
