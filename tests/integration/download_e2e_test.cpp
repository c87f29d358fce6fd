// Whole downloads without screens: AppServices with the real engine, transport, transfer service
// and history, against the fake Tarvik service over HTTPS. Every download ends with the saved
// file's bytes compared with what the file host served.
#include "core/app_services.h"
#include "downloads/transport/background_transport.h"
#include "core/windows_files.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "formats/format_logic.h"
#include "api/tarvik_api.h"

#include "fake_service.h"
#include "api/qstring_printer.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace fake_service;
using testing_support::runTask;

namespace {

// The key of the scripted lookup in startService and the address that both the tests and the child
// process look up. The child is answered by the parent's service, so both must use the same text.
const std::string pageUrl = "https://video.example/watch?v=e2e";

QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened gives an empty array, which never equals a real digest of 64 hex
// characters, so a missing file fails the comparison with what was served.
QByteArray fileSha256(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256(file.readAll()) : QByteArray();
}

class DownloadE2eTest : public ::testing::Test {
protected:
    // The app quits in order, as it does when its window closes: no coroutine stays parked.
    void TearDown() override {
        // Null in tests that start only the service and leave the app to child processes, and in a
        // test that was skipped or ran inside a namespace child.
        if (services)
            runTask(services->shutdown());
    }

    void start(JobPlan plan) {
        // The service has to be up first: startApp reads its connection list and its CA file.
        startService(std::move(plan));
        startApp();
    }

    // The app on this test's folders, as a fresh process would find them.
    void startApp() {
        // The folders depend only on `dir`, so a second call after services.reset() finds the
        // preferences, history and partial files of the first app.
        AppEnvironment environment;
        environment.preferencesFile = dir.filePath("prefs.ini");
        environment.appDataFolder = dir.filePath("data");
        environment.downloadsFolder = downloads();
        environment.networkSeams.connectTo = service->connectTo();
        environment.networkSeams.extraCaFile = service->caFile();
        services = runTask(AppServices::create(environment));
        runTask(services->start());
    }

    QString downloads() const { return dir.filePath("Downloads"); }
    QString savedFolder() const { return QDir(downloads()).filePath("Tarvik"); }

    FormatChoice firstChoice() {
        auto &api = services->api();
        const RouteResult route = runTask(api.route(QString::fromStdString(pageUrl)));
        const ExtractResult found = runTask(api.extract(QString::fromStdString(pageUrl), route));
        // The scripted lookup must yield at least one format, because front() on an empty list is
        // undefined. The first one here is the 1080p60 mp4, whose name the kill tests spell out.
        return normalizeFormats(found.formats).front();
    }

    // Returns as soon as the job is queued. The handle follows the job's state, so tests pass it
    // to waitUntilFinished and then read the outcome from it.
    Job enqueueFirst() {
        const FormatChoice choice = firstChoice();
        return runTask(services->engine()->enqueue(choice, [] {}, QString::fromStdString(pageUrl), std::nullopt,
                                                   QStringLiteral("Mountain clip")));
    }

    // Waits, on the real clock, until the job is finished.
    void waitUntilFinished(const Job &job, int seconds = 60) {
        // qWaitFor runs the event loop between checks, which lets the app's coroutines advance. A
        // failed ASSERT leaves only this helper, not the test, so callers assert the final state
        // themselves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return isFinished(job->state); }, seconds * 1000))
            << "still " << jobStateName(job->state).toStdString();
    }

    QByteArray servedSha256() const {
        const auto jobs = service->jobs();
        // Takes the service's latest job, so it fits tests that download one file. With no job the
        // answer is empty and cannot match the digest of a saved file.
        return jobs.empty() ? QByteArray() : sha256(QByteArray::fromStdString(service->fileBytes(jobs.back().id)));
    }

    void startService(JobPlan plan) {
        Scenario scenario;
        // Only pageUrl has a scripted answer. Whatever job the app then asks for follows `plan`,
        // since it is set as the default.
        scenario.lookups[pageUrl] = {jsonAnswer(allShapesLookup("Mountain clip", pageUrl))};
        scenario.defaultJob = std::move(plan);
        service = std::make_unique<FakeTarvikService>(scenario);
        service->start();
    }

    // A file that comes slowly at first (64 KiB every 40 ms), then at full speed.
    static JobPlan slowFile(std::int64_t size) {
        JobPlan plan;
        plan.steps = {JobStep::ready()};
        plan.file.size = size;
        // 64 KiB every 40 ms is 25 pieces a second, so 5 MiB (80 pieces) takes about 3.2 s and 8
        // MiB (128 pieces) about 5.1 s. That leaves nearly 2 s to stop an 8 MiB transfer after its
        // fifth MiB.
        plan.file.faults = {FaultRule::slow(64 * 1024, std::chrono::milliseconds(40), 1)};
        return plan;
    }

    // The file was fetched in two requests, the second continuing by range from at least
    // `keptAtLeast` bytes: only the bytes in flight when the first run stopped came twice.
    void expectContinuedByRange(std::int64_t size, std::int64_t sentAtStop, std::int64_t keptAtLeast) {
        const std::vector<LoggedRequest> fileRequests = service->requests("/d/");
        ASSERT_EQ(fileRequests.size(), 2u) << "one request per run: a restart is not a reconnect";
        const std::string range = fileRequests[1].header("Range");
        ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "the restarted transfer continues by range";
        // Skips the six characters of "bytes=". For "bytes=4194304-", stoll reads 4194304 and
        // stops at the dash.
        const std::int64_t from = std::stoll(range.substr(6));
        EXPECT_GE(from, keptAtLeast);
        // The app cannot hold bytes that were never sent, so a later start would leave a hole in
        // the file.
        EXPECT_LE(from, sentAtStop);
        EXPECT_TRUE(fileRequests[1].hasHeader("If-Range"));
        // 206 is a partial answer. A 200 would mean that the whole file was being sent again from
        // its first byte.
        EXPECT_EQ(fileRequests[1].status, 206);
        // The first run cost sentAtStop bytes and the second needs size - from. With 8 MiB in all,
        // 5 MiB sent and a restart at 4 MiB, that is 5 + 4 = 9 MiB, or 8 + (5 - 4).
        EXPECT_LE(service->fileBytesSent(), size + (sentAtStop - from));
    }

    // The app in a child process on this test's folders (see DownloadE2eChild.Run).
    void launchChild(QProcess &child, bool enqueue, const QString &holdCopyMarker = QString());

    // Members are destroyed in reverse order: the app goes first, then the service it talks to,
    // and the folder both use goes last.
    QTemporaryDir dir;
    std::unique_ptr<FakeTarvikService> service;
    std::unique_ptr<AppServices> services;
};

// Runs the named test again inside a private user and mount namespace, where it mounts a tmpfs
// of `size` on its Downloads folder. Answers false (and the caller skips) where no namespace can
// be made; inside the namespace it answers true after mounting.
constexpr char downloadsMountVariable[] = "TARVIK_E2E_DOWNLOADS_TMPFS";

// Unmounts the Downloads tmpfs before the test's folder is removed.
struct DownloadsMount {
    QString path;
    // Runs when the test body returns, which is before TearDown shuts the app down. MNT_DETACH
    // lets the unmount succeed even if something still has a file open there.
    ~DownloadsMount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
};

// There are three outcomes. False means skip; true with `inside` false means a child has already
// run the whole test, so the caller must return; true with `inside` true means go on with the test
// body.
bool runInNamespaceWithDownloadsOn(const char *testName, const QString &downloads, const char *size,
                                   bool &inside) {
    // The variable is set only for the child started below. It also keeps that child from starting
    // another one.
    inside = qEnvironmentVariableIsSet(downloadsMountVariable);
    if (inside) {
        // A mount needs an existing directory, and the app has not started yet to make one.
        QDir().mkpath(downloads);
        const QByteArray options = QByteArray("size=") + size;
        EXPECT_EQ(::mount("tmpfs", QFile::encodeName(downloads).constData(), "tmpfs", 0, options.constData()), 0)
            << std::strerror(errno);
        return true;
    }
    // A trial run of `true`: -r maps the user to root, which mounting needs, and -m gives a
    // private mount table. A missing unshare program also gives a non-zero result here.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}) != 0)
        return false;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(downloadsMountVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=DownloadE2eTest.") + QString::fromLatin1(testName)});
    EXPECT_TRUE(child.waitForFinished(110'000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough: a child that skipped the test also ends with 0, but its
    // summary then says "0 tests".
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return true;
}

TEST_F(DownloadE2eTest, APlainDownloadLandsInDownloadsTarvikUnderItsOwnName) {
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file.size = 3 * 1024 * 1024;
    start(plan);
    const Job job = enqueueFirst();
    waitUntilFinished(job);
    ASSERT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
    const QString expected = QDir(savedFolder()).filePath(windowsFileName(job->fileName()));
    EXPECT_EQ(job->filePath, expected);
    EXPECT_EQ(fileSha256(expected), servedSha256());
    EXPECT_EQ(job->bytesDone, plan.file.size);
    // Nothing of the transfer is left in the app's folder once the saved state is stored.
    const QString jobFolder = QDir(dir.filePath("data/dl")).filePath(job->id);
    // The folder is removed after the state turns to saved, so it may still be there when
    // waitUntilFinished returns. Checking once without waiting could fail by chance.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(jobFolder); }, 5000));
}

TEST_F(DownloadE2eTest, ACutConnectionContinuesFromThePartialFile) {
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file.size = 2 * 1024 * 1024;
    // Two requests are cut after 700 KiB each. The 2 MiB file therefore takes three requests: two
    // of 716800 bytes and a last one of 663552.
    plan.file.faults = {FaultRule::cut(700 * 1024, 2)};
    start(plan);
    const Job job = enqueueFirst();
    waitUntilFinished(job);
    ASSERT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(fileSha256(*job->filePath), servedSha256());
    const auto fileRequests = service->requests("/d/");
    ASSERT_EQ(fileRequests.size(), 3u);
    EXPECT_FALSE(fileRequests[0].hasHeader("Range"));
    for (std::size_t i = 1; i < fileRequests.size(); ++i) {
        // Each request starts exactly where the last was cut: 716800 for i = 1 and 1433600 for i =
        // 2. A lower number would mean that received bytes were thrown away.
        EXPECT_EQ(fileRequests[i].header("Range"), "bytes=" + std::to_string(700 * 1024 * i) + "-");
        EXPECT_TRUE(fileRequests[i].hasHeader("If-Range"));
        EXPECT_EQ(fileRequests[i].status, 206);
    }
}

TEST_F(DownloadE2eTest, ANameClashGetsTheNextFreeNumberAndTouchesNothingElse) {
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    start(plan);
    const FormatChoice choice = firstChoice();
    // The clashing files must exist before the job is queued, so the name is built here with the
    // app's own functions and not read from a finished job.
    const QString name = windowsFileName(buildFileName(QStringLiteral("Mountain clip"), choice.title(), choice.ext));
    QDir().mkpath(savedFolder());
    // Splits at the last dot, which stays with the extension: "clip.mp4" gives "clip" and ".mp4",
    // so the number lands before the extension as in "clip (2).mp4".
    const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
    const QString ext = name.mid(name.lastIndexOf(QLatin1Char('.')));
    for (const QString &existing : {name, base + " (2)" + ext}) {
        QFile file(QDir(savedFolder()).filePath(existing));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file holds its own name, so the check at the end notices a swap as well as an
        // overwrite.
        file.write("the user's own file: " + existing.toUtf8());
    }
    const Job job = runTask(services->engine()->enqueue(choice, [] {}, QString::fromStdString(pageUrl),
                                                        std::nullopt, QStringLiteral("Mountain clip")));
    waitUntilFinished(job);
    ASSERT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(job->filePath, QDir(savedFolder()).filePath(base + " (3)" + ext));
    EXPECT_EQ(fileSha256(*job->filePath), servedSha256());
    for (const QString &existing : {name, base + " (2)" + ext}) {
        QFile file(QDir(savedFolder()).filePath(existing));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "the user's own file: " + existing.toUtf8());
    }
}

TEST_F(DownloadE2eTest, AnErrorPageServedAsAFileNeverReachesDownloads) {
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file.faults = {FaultRule::of(FaultRule::Kind::htmlErrorPage, -1)};
    start(plan);
    const Job job = enqueueFirst();
    // The job fails only after the engine has reconnected at least once, so this waits longer than
    // the default 60 seconds.
    waitUntilFinished(job, 90);
    EXPECT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("link_refused"));
    EXPECT_TRUE(job->retryable);
    EXPECT_GE(service->requests("/d/").size(), 2u) << "the engine reconnects within its budget";
    // True also when the folder was never made. Either way no error page, partial file or reserved
    // name is left for the user to find.
    EXPECT_TRUE(QDir(savedFolder()).isEmpty());
}

TEST_F(DownloadE2eTest, DownloadsOnAnotherFileSystemIsReachedThroughACopy) {
    bool inside = false;
    if (!runInNamespaceWithDownloadsOn("DownloadsOnAnotherFileSystemIsReachedThroughACopy", downloads(), "64m", inside))
        GTEST_SKIP() << "a private user and mount namespace (unshare -rm) is not available here";
    // The child has already run this body and its result was checked, so the outer process has
    // nothing more to do.
    if (!inside)
        return;
    // Downloads is now a tmpfs while the app's data folder stays on the outer file system. A
    // rename cannot cross between the two, which forces the copy.
    const DownloadsMount mounted{downloads()};
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file.size = 2 * 1024 * 1024;
    start(plan);
    QStringList lines;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture `lines` and
    // reaches it through this static pointer.
    static QStringList *captured = nullptr;
    captured = &lines;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &line) {
        captured->append(line);
    });
    const Job job = enqueueFirst();
    waitUntilFinished(job);
    // Put back before any assertion can leave the test, because the handler would otherwise write
    // to `lines` after it is gone.
    qInstallMessageHandler(previous);
    ASSERT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(job->filePath, QDir(savedFolder()).filePath(windowsFileName(job->fileName())));
    EXPECT_EQ(fileSha256(*job->filePath), servedSha256());
    // The saved file looks the same after a rename or a copy, so this log line is what proves
    // which way was taken.
    EXPECT_FALSE(lines.filter(QStringLiteral("renaming into the folder failed, copying instead")).isEmpty())
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(QDir(savedFolder()).entryList(QDir::Files), QStringList{QFileInfo(*job->filePath).fileName()})
        << "no .part file is left";
}

TEST_F(DownloadE2eTest, AFullDownloadsDiskFailsTheJobNamingTheRoomNeeded) {
    bool inside = false;
    if (!runInNamespaceWithDownloadsOn("AFullDownloadsDiskFailsTheJobNamingTheRoomNeeded", downloads(), "1m", inside))
        GTEST_SKIP() << "a private user and mount namespace (unshare -rm) is not available here";
    if (!inside)
        return;
    const DownloadsMount mounted{downloads()};
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    // 3,000,000 bytes cannot fit on a tmpfs of 1 MiB (1,048,576 bytes). The transfer itself still
    // completes, since the app's data folder is not on that mount.
    plan.file.size = 3 * 1000 * 1000;
    start(plan);
    const Job job = enqueueFirst();
    waitUntilFinished(job);
    ASSERT_EQ(job->state, JobState::failed);
    EXPECT_EQ(job->errorKind, QStringLiteral("save_failed"));
    // 3 MB plus the 10 MB margin, less the little that is free: about 12 to 13 MB.
    const QString message = job->errorMessage.value_or(QString());
    // With nearly the whole 1 MiB free, 13,000,000 - 1,048,576 = 11,951,424, which is about 12 MB;
    // with less free the figure is 12 and a fraction. The two alternatives accept both forms.
    EXPECT_TRUE(message == DownloadEngine::noSpaceToSaveMessage(12'000'000) ||
                message.startsWith(QStringLiteral("Downloaded, but there isn't enough free space to save it. "
                                                  "Free up about 12.")))
        << message.toStdString();
    EXPECT_TRUE(job->retryable);
    EXPECT_TRUE(QDir(savedFolder()).entryList(QDir::Files).isEmpty()) << "nothing half-copied is left";
}

// The app in a process of its own, for the kill-and-restart test: set up from the environment,
// it starts, adds the download when asked to, and reports the job when it has finished.
constexpr char childFolderVariable[] = "TARVIK_E2E_CHILD_FOLDER";
// Set to a marker path: the save's copy into Downloads stops half-way, creates the marker and
// never returns, so that the process can be killed in the middle of it.
constexpr char holdCopyVariable[] = "TARVIK_E2E_HOLD_COPY";

// Keeps the app's usual transport settings and replaces only the copy step. That step is reached
// when the rename into Downloads fails, so the hold needs Downloads on another file system.
AppEnvironment::TransportMaker transportHoldingItsCopy(const QString &marker) {
    return [marker](const TransportContext &context) -> std::unique_ptr<FileTransport> {
        BackgroundTransportSettings settings = AppServices::backgroundTransportSettings(context);
        settings.files.copy = [marker](const QString &from, const QString &to) {
            QFile in(from);
            QFile out(to);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw FileSystemError(QStringLiteral("cannot open"), to);
            out.write(in.read(in.size() / 2));
            // Closing writes the buffered half out before the marker appears. Whoever sees the
            // marker can therefore rely on the size of the file: 1,572,864 bytes for 3 MiB.
            out.close();
            QFile(marker).open(QIODevice::WriteOnly);
            for (;;)
                QThread::sleep(60);
        };
        return std::make_unique<BackgroundFileTransport>(std::move(settings), context.clock, context.platform);
    };
}

TEST(DownloadE2eChild, Run) {
    // An ordinary run of the whole test program comes past here too, without the variables that
    // launchChild sets.
    if (!qEnvironmentVariableIsSet(childFolderVariable))
        GTEST_SKIP() << "runs only as the child of a kill-and-restart test";
    const QDir folder(qEnvironmentVariable(childFolderVariable));
    AppEnvironment environment;
    // These three paths must match those in startApp, because the parent looks for the history and
    // the saved file in the same places.
    environment.preferencesFile = folder.filePath("prefs.ini");
    environment.appDataFolder = folder.filePath("data");
    environment.downloadsFolder = folder.filePath("Downloads");
    environment.networkSeams.connectTo = qEnvironmentVariable("TARVIK_E2E_CONNECT_TO").split(u' ');
    environment.networkSeams.extraCaFile = qEnvironmentVariable("TARVIK_E2E_CA_FILE");
    if (qEnvironmentVariableIsSet(holdCopyVariable))
        environment.transport = transportHoldingItsCopy(qEnvironmentVariable(holdCopyVariable));
    const auto services = runTask(AppServices::create(environment));
    runTask(services->start());
    DownloadEngine &engine = *services->engine();
    // Only a first run adds the download. A restarted one must find its job in the stored history,
    // so queueing here again would make two.
    if (qEnvironmentVariableIsSet("TARVIK_E2E_ENQUEUE")) {
        const QString page = QString::fromStdString(pageUrl);
        const RouteResult route = runTask(services->api().route(page));
        const ExtractResult found = runTask(services->api().extract(page, route));
        runTask(engine.enqueue(normalizeFormats(found.formats).front(), [] {}, page, std::nullopt,
                               QStringLiteral("Mountain clip")));
    }
    ASSERT_EQ(engine.jobs().size(), 1u);
    const Job job = engine.jobs().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return isFinished(job->state); }, 60'000));
    // The parent searches the output for this line: "JOB saved" with the path proves success, and
    // no "JOB " at all proves that a killed run had not finished.
    std::printf("JOB %s %s\n", qPrintable(jobStateName(job->state)), qPrintable(job->filePath.value_or(QString())));
    // Output to a pipe is buffered, so without the flush a process killed during its shutdown
    // would look as if it had never finished.
    std::fflush(stdout);
    runTask(services->shutdown());
}

void DownloadE2eTest::launchChild(QProcess &child, bool enqueue, const QString &holdCopyMarker) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childFolderVariable), dir.path());
    environment.insert(QStringLiteral("TARVIK_E2E_CONNECT_TO"), service->connectTo().join(u' '));
    environment.insert(QStringLiteral("TARVIK_E2E_CA_FILE"), service->caFile());
    // The child checks only whether the variable is set, not its value, so a restart must leave it
    // out and not set it to 0.
    if (enqueue)
        environment.insert(QStringLiteral("TARVIK_E2E_ENQUEUE"), QStringLiteral("1"));
    if (!holdCopyMarker.isEmpty())
        environment.insert(QString::fromLatin1(holdCopyVariable), holdCopyMarker);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child inherits the mount namespace of this process, so inside a namespace test it sees
    // the same tmpfs on Downloads.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DownloadE2eChild.Run")});
    ASSERT_TRUE(child.waitForStarted());
}

TEST_F(DownloadE2eTest, AKilledProcessFinishesTheDownloadExactlyOnceAfterARestart) {
    constexpr std::int64_t size = 8 * 1024 * 1024;
    // Only the service runs in this process. The app lives in the two children, and the service
    // outlasts both, so its counts cover the two runs together.
    startService(slowFile(size));

    // First run: killed while the file is on its way, once the transfer has run long enough to
    // have recorded where it could continue.
    QProcess first;
    launchChild(first, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->fileBytesSent() >= 5 * 1024 * 1024; }, 30'000));
    // On Unix this sends SIGKILL, which cannot be caught: no shutdown runs, and the second run has
    // only what was already on disk.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10'000));
    ASSERT_FALSE(first.readAll().contains("JOB ")) << "the first run finished before it was killed";
    // Read after the process has ended, so that bytes sent between the wait and the kill are
    // counted too.
    const std::int64_t sentBeforeKill = service->fileBytesSent();

    // Second run on the same folders: the job continues from its partial file and is saved.
    QProcess second;
    launchChild(second, false);
    ASSERT_TRUE(second.waitForFinished(90'000));
    const QByteArray output = second.readAll();
    ASSERT_EQ(second.exitCode(), 0) << output.toStdString();
    const QString expected = QDir(savedFolder()).filePath(QStringLiteral("Mountain clip - 1080p60.mp4"));
    EXPECT_TRUE(output.contains("JOB saved " + expected.toUtf8())) << output.toStdString();
    EXPECT_EQ(fileSha256(expected), servedSha256());
    EXPECT_EQ(QDir(savedFolder()).entryList(QDir::Files), QStringList{QFileInfo(expected).fileName()})
        << "exactly one file: no second copy, no .part, no empty reserved name";

    expectContinuedByRange(size, sentBeforeKill, 1024 * 1024);
    // Together with the sum in expectContinuedByRange, this allows at most 4 MiB to be sent twice.
    EXPECT_LE(service->fileBytesSent(), size + 4 * 1024 * 1024);

    // Opened only after the second child has exited, so the history is read as that process left
    // it.
    SqliteDownloadStore store(dir.filePath("data"));
    const LoadedHistory history = runTask(store.loadAll());
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0].state, JobState::saved);
    EXPECT_EQ(history.records[0].filePath, expected);
}

TEST_F(DownloadE2eTest, AnOrderlyQuitDuringTheTransferContinuesFromTheSameByteAtTheNextStart) {
    constexpr std::int64_t size = 6 * 1024 * 1024;
    start(slowFile(size));
    const Job first = enqueueFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->fileBytesSent() >= 1024 * 1024; }, 30'000));

    runTask(services->shutdown());
    EXPECT_EQ(first->state, JobState::downloading) << "quitting is not a failure";
    // The old app must be gone before a new one opens the same folders. From here on `services`
    // holds the new app, which TearDown then shuts down.
    services.reset();
    const std::int64_t sentAtQuit = service->fileBytesSent();

    startApp();
    ASSERT_EQ(services->engine()->jobs().size(), 1u);
    const Job job = services->engine()->jobs().front();
    waitUntilFinished(job);
    ASSERT_EQ(job->state, JobState::saved) << job->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(fileSha256(*job->filePath), servedSha256());

    // At least 1 MiB had been sent at the quit, so half of that must have been kept. The upper
    // limit, sentAtQuit, still applies.
    expectContinuedByRange(size, sentAtQuit, 512 * 1024);
}

TEST_F(DownloadE2eTest, AProcessKilledWhileCopyingIntoDownloadsSavesOnceAfterARestart) {
    bool inside = false;
    if (!runInNamespaceWithDownloadsOn("AProcessKilledWhileCopyingIntoDownloadsSavesOnceAfterARestart", downloads(),
                                       "64m", inside))
        GTEST_SKIP() << "a private user and mount namespace (unshare -rm) is not available here";
    if (!inside)
        return;
    const DownloadsMount mounted{downloads()};
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file.size = 3 * 1024 * 1024;
    startService(plan);
    const QString expected = QDir(savedFolder()).filePath(QStringLiteral("Mountain clip - 1080p60.mp4"));

    // First run: killed with half of the file copied into a ".part" file next to its final name.
    const QString marker = dir.filePath("copy-held");
    QProcess first;
    // The marker makes this run hold its copy half-way. The second launch passes none, so it saves
    // with the app's usual copy.
    launchChild(first, true, marker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 60'000)) << first.readAll().toStdString();
    const QString part = expected + QStringLiteral(".part");
    // Confirms that the kill falls inside the copy: half of 3 MiB, 1,572,864 bytes, is in the
    // ".part" file and the process is parked.
    EXPECT_EQ(QFileInfo(part).size(), plan.file.size / 2);
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10'000));

    // Second run: the ".part" file is cleared away and the verified file is saved, not fetched again.
    QProcess second;
    launchChild(second, false);
    ASSERT_TRUE(second.waitForFinished(90'000));
    const QByteArray output = second.readAll();
    ASSERT_EQ(second.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("JOB saved " + expected.toUtf8())) << output.toStdString();
    EXPECT_EQ(fileSha256(expected), servedSha256());
    EXPECT_EQ(QDir(savedFolder()).entryList(QDir::Files), QStringList{QFileInfo(expected).fileName()})
        << "exactly one file: no second copy, no .part, no empty reserved name";
    // Counts both runs: the request of the first is the only one, so the second worked from the
    // finished file in the app's data folder.
    EXPECT_EQ(service->requests("/d/").size(), 1u) << "the finished file was saved, not fetched again";
    SqliteDownloadStore store(dir.filePath("data"));
    const LoadedHistory history = runTask(store.loadAll());
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0].state, JobState::saved);
    EXPECT_EQ(history.records[0].filePath, expected);
}

} // namespace
