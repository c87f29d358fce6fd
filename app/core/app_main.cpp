#include "core/app_main.h"

#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "ui/downloader_app.h"
#include "ui/screens_window.h"

#include <QCoroTimer>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// How long the services wait for the window's first frame before they start anyway: a window
// that draws nothing (hidden, or on a platform without frames) must not keep them waiting.
constexpr int firstFrameLimitMs = 1000;

// Resumes once the window's first frame was drawn, or after firstFrameLimitMs.
QCoro::Task<> firstFrameDrawn(QQuickWindow &window) {
    QTimer drawn;
    drawn.setSingleShot(true);
    // The frame is swapped on the render thread; the timer hands it over to this one.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &drawn, [&drawn] { drawn.start(0); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    drawn.start(firstFrameLimitMs);
    // Awaited as a timer, not through its signal: QTimer::timeout is a private signal, and a slot
    // that takes its arguments binds a reference to the null tag it is emitted with.
    co_await drawn;
}

// Turns the window's close into a request to the screens: the window stays open unless they
// grant it (they ask first while downloads run), and then the app quits in order.
class CloseRequests : public QObject {
public:
    CloseRequests(QQuickWindow &window, DownloaderApp *app) : QObject(&window), m_window(window), m_app(app) {
        window.installEventFilter(this);
        if (app)
            connect(app, &DownloaderApp::exitGranted, this, [this] { appQuit(m_window); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != &m_window || event->type() != QEvent::Close)
            return false;
        event->ignore();
        // Once the app quits, closing again changes nothing (no second question).
        if (appQuitting(m_window))
            return true;
        if (m_app)
            m_app->requestExit();
        else
            appQuit(m_window);
        return true;
    }

private:
    QQuickWindow &m_window;
    QPointer<DownloaderApp> m_app;
};

} // namespace

QCoro::Task<> appMain(QQuickWindow &window, AppEnvironment environment, std::vector<QByteArray> arguments) {
    if (!arguments.empty())
        debugLog(QStringLiteral("command-line arguments ignored: %1").arg(arguments.size()));
    const std::optional<QString> title = environment.windowTitle;
    auto creating = AppServices::create(std::move(environment));
    std::unique_ptr<AppServices> created = co_await creating;
    // The screens are children of the window made before the services: they go first.
    DownloaderApp *app = showScreens(window, *created);
    AppServices *services = created.release();
    services->setParent(&window);
    services->platform().setExitAction([&window] { appQuit(window); });
    new CloseRequests(window, app);
    window.setTitle(title.value_or(services->brand().productName));
    // Until the history is in, the screens show neither jobs nor the word that there are none.
    setHistoryLoading(window, true);
    window.show();
    // The history's load and the configuration compete with the first frame for the same cores:
    // they start once it is on screen.
    const QPointer<QQuickWindow> shown = &window;
    auto drawing = firstFrameDrawn(window);
    co_await drawing;
    if (!shown || appQuitting(window))
        co_return;
    try {
        auto starting = services->start();
        co_await starting;
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("app start failed: ") + QString::fromUtf8(error.what()));
    }
    if (shown)
        setHistoryLoading(window, false);
}

namespace {

// Ends the process if the orderly stop takes too long. It waits on its own thread: what can
// hang (a sync on a broken disk, a copy to a slow drive) blocks the GUI thread, where a timer
// would never fire. What the stop had not written yet is found again at the next start.
class QuitGuard {
public:
    explicit QuitGuard(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  debugLog(QStringLiteral("quitting without an orderly stop: it took longer than %1 s")
                               .arg(limit.count()));
                  std::_Exit(0);
              }
          }) {}

    ~QuitGuard() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread; // last: starts once the rest is ready
};

} // namespace

bool appQuitting(const QQuickWindow &window) {
    return window.property("tarvikQuitting").toBool();
}

QCoro::Task<> appQuit(QQuickWindow &window) {
    if (appQuitting(window))
        co_return;
    window.setProperty("tarvikQuitting", true);
    AppServices *services = window.findChild<AppServices *>(QString(), Qt::FindDirectChildrenOnly);
    if (services) {
        const QuitGuard guard(std::chrono::seconds(15));
        try {
            auto stopping = services->shutdown();
            co_await stopping;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("stopping the app"), QString::fromUtf8(error.what()));
        }
    }
    QCoreApplication::exit(0);
}
