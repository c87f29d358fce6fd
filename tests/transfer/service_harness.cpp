/*
 * Runs a TransferService over folders under one root and keeps the updates it sends, so that tests
 * can wait for them and compare them. The constructor settles the options and calls restart(),
 * which makes the storage first and then the service on top of it. listen() appends each update to
 * m_statuses or m_progress and then calls m_onUpdate, the hook that waitUntil() fills while its
 * event loop runs. The lookups by task read those two lists, which restart() leaves alone, so a
 * task's history spans restarts.
 */
#include "transfer/service_harness.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace transfer_test {

using namespace transfer;

QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// m_dir and m_realClock are declared before m_root and m_clock, so both exist when these
// initializers use them. A server always replaces connectTo, but its CA file is taken only when
// the options name none, so a test can pass its own.
ServiceHarness::ServiceHarness(SeededFileServer *server, TransferServiceOptions options, async::Clock *clock,
                               QString root)
    : m_server(server), m_options(std::move(options)), m_root(root.isEmpty() ? m_dir.path() : std::move(root)),
      m_clock(clock ? clock : &m_realClock) {
    if (m_server) {
        m_options.connectTo = m_server->https().connectTo();
        if (m_options.extraCaFile.isNull())
            m_options.extraCaFile = m_server->https().caFile();
    }
    if (m_options.temporaryFolder.isEmpty())
        m_options.temporaryFolder = temp();
    m_options.downloadsFolder = m_root + QStringLiteral("/Downloads");
    restart();
}

ServiceHarness::~ServiceHarness() {
    // The service was given a reference to the storage, so it goes first. Resetting it here also
    // means that an update sent while it goes still finds the lists and m_onUpdate, which are
    // declared later and would otherwise be destroyed earlier.
    m_service.reset();
    m_storage.reset();
}

TransferServiceOptions ServiceHarness::defaults() {
    TransferServiceOptions options;
    options.stallLimit = std::chrono::milliseconds(1000);
    options.retryDelay = std::chrono::milliseconds(20);
    return options;
}

void ServiceHarness::restart(bool listen) {
    // The old service goes before the flush, so whatever it stores on its way out is flushed too
    // and the new storage can read it. On the constructor's call there is no storage yet, hence
    // the check.
    m_service.reset();
    if (m_storage)
        m_storage->flush();
    m_storage.reset();
    m_storage = std::make_unique<FileTaskStorage>(storageFolder());
    m_service = std::make_unique<TransferService>(*m_storage, *m_clock, m_options,
                                                  std::make_unique<RecordingNotifier>(&notifications));
    // Without listening, updates are lost to the lists until a test calls listen() itself.
    if (listen)
        this->listen();
}

// The service is the context object of both connections, so they end with it and restart() leaves
// no doubles. Calling this twice for one service would record each update twice.
void ServiceHarness::listen() {
    QObject::connect(m_service.get(), &TransferService::statusChanged, m_service.get(),
                     [this](const TaskStatusUpdate &update) {
                         m_statuses.push_back(update);
                         if (m_onUpdate)
                             m_onUpdate();
                     });
    QObject::connect(m_service.get(), &TransferService::progressChanged, m_service.get(),
                     [this](const TaskProgressUpdate &update) {
                         m_progress.push_back(update);
                         if (m_onUpdate)
                             m_onUpdate();
                     });
}

Task ServiceHarness::task(const QString &taskId, const QString &url) const {
    Task task;
    task.taskId = taskId;
    task.url = url;
    task.filename = QStringLiteral("file.bin");
    task.directory = QStringLiteral("dl/") + taskId;
    task.baseDirectory = base();
    task.group = QStringLiteral("files");
    task.displayName = QStringLiteral("The file");
    task.metaData = QStringLiteral("meta-") + taskId;
    return task;
}

bool ServiceHarness::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    // A condition that already holds returns without running the event loop, so queued events stay
    // undelivered.
    if (done())
        return true;
    QEventLoop loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    // There is one hook, and it refers to locals of this call. It is therefore cleared before
    // returning, and `done` must not call waitUntil() itself: the inner call would leave the outer
    // one without a hook.
    m_onUpdate = [&] {
        if (done())
            loop.quit();
    };
    // Also for conditions that no update announces (what the server logged, say).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] { m_onUpdate(); });
    poll.start(10);
    watchdog.start(limit);
    loop.exec();
    m_onUpdate = nullptr;
    // Asked again instead of noting who ended the loop: a condition met right at the limit counts,
    // and one that no longer holds does not.
    return done();
}

// Only the task's newest status counts, including one recorded before the call. A status that is
// overtaken before the loop returns gives false; use statuses() for those passed on the way.
bool ServiceHarness::waitForStatus(const QString &taskId, TaskStatus status) {
    return waitUntil([&] {
        const auto last = lastStatus(taskId);
        return last && last->status == status;
    });
}

std::optional<TaskStatusUpdate> ServiceHarness::lastStatus(const QString &taskId) const {
    for (auto it = m_statuses.rbegin(); it != m_statuses.rend(); ++it)
        if (it->task.taskId == taskId)
            return *it;
    return std::nullopt;
}

std::vector<TaskStatus> ServiceHarness::statuses(const QString &taskId) const {
    std::vector<TaskStatus> result;
    for (const auto &update : m_statuses)
        if (update.task.taskId == taskId)
            result.push_back(update.status);
    return result;
}

std::vector<TaskProgressUpdate> ServiceHarness::progress(const QString &taskId) const {
    std::vector<TaskProgressUpdate> result;
    for (const auto &update : m_progress)
        if (update.task.taskId == taskId)
            result.push_back(update);
    return result;
}

QStringList ServiceHarness::tempFiles() const {
    return QDir(temp()).entryList(QDir::Files);
}

// A file that can't be opened gives an empty array, while an empty file gives the 64 hex digits of
// its hash, so a comparison with sha256() tells them apart.
QByteArray ServiceHarness::sha256OfFile(const QString &path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace transfer_test
