#pragma once

// A download engine on a virtual clock, with a scripted service, a scripted transport and a real
// history database in a temporary folder. Scenarios move the clock; minutes of product time take
// milliseconds.

#include "api/errors.h"
#include "async/task_outcome.h"
#include "async/virtual_clock.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "downloads/support/fake_downloader_api.h"
#include "downloads/support/fake_file_transport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

inline void PrintTo(JobState state, std::ostream *out) {
    *out << jobStateName(state).toStdString();
}

inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace engine_testing {

using namespace std::chrono_literals;
using testing_support::FakeDownloaderApi;
using testing_support::FakeFileTransport;

template<typename T>
using Outcome = async::TaskOutcome<T>;

inline FormatChoice videoChoice(const QString &ref = QStringLiteral("ref-720"), const QString &label = QStringLiteral("720p"),
                                std::optional<qint64> size = std::nullopt, bool exact = false) {
    FormatChoice choice;
    choice.ref = ref;
    choice.label = label;
    choice.height = label.left(label.indexOf(QLatin1Char('p'))).toInt();
    choice.sizeBytes = size;
    choice.sizeExact = exact;
    choice.ext = QStringLiteral("mp4");
    return choice;
}

inline DownloadStatus statusIn(JobPhase phase, std::optional<qint64> totalBytes = std::nullopt) {
    DownloadStatus status;
    status.phase = phase;
    status.totalBytes = totalBytes;
    return status;
}

inline DownloadStatus failedStatus(const QString &kind, bool permanent = false) {
    DownloadStatus status;
    status.phase = JobPhase::failed;
    status.errorKind = kind;
    status.permanent = permanent;
    return status;
}

inline ApiException networkDown() {
    return ApiException::network();
}

inline std::shared_ptr<const TransportEvent> statusEvent(const QString &id, TransportStatus status) {
    return std::make_shared<TransportStatusEvent>(id, status);
}

inline std::shared_ptr<const TransportEvent> failedEvent(const QString &id, std::optional<int> code = std::nullopt) {
    auto event = std::make_shared<TransportStatusEvent>(id, TransportStatus::failed);
    event->statusCode = code;
    return event;
}

inline std::shared_ptr<const TransportEvent> progressEvent(const QString &id, double progress, qint64 expected,
                                                           double speed = 1.5) {
    return std::make_shared<TransportProgressEvent>(id, progress, expected, speed);
}

// Members are public: table rows reach them from free functions.
class EngineTest : public ::testing::Test {
public:
    EngineTest() {
        clock.setSettledTest([this] { return !store || store->pendingStatements() == 0; });
        store = std::make_unique<SqliteDownloadStore>(dir.path());
        api.statusAnswers.runByDefault([this] {
            statusTimes.push_back(clock.nowMs());
            return statusIn(JobPhase::ready);
        });
    }

    ~EngineTest() override {
        // Wind the scenario down so that no coroutine stays parked: unfinished jobs are canceled
        // (their runs stop at their next wake), nothing new starts, and hand-over polls end at
        // their first answer. Then every write lands before the database and the engine go.
        clock.setSettledTest([this] { return store->pendingStatements() == 0; });
        if (engine) {
            jobLimit = 0;
            api.statusAnswers.clear();
            api.statusAnswers.byDefault(failedStatus(QStringLiteral("ended")));
            for (const Job &job : std::vector<Job>(engine->jobs()))
                if (!isFinished(job->state))
                    start(engine->cancel(job->id));
            clock.run();
        }
        clock.advance(0ms);
    }

    void makeEngine() {
        engine = std::make_unique<DownloadEngine>(DownloadEngineInputs{
            api, QStringLiteral("computer"), [this] { return savePrivately; }, [this] { return keepHistory; },
            [this] { return jobLimit; }, PrivateFiles(QDir(dir.path()).filePath(QStringLiteral("saved")), false), *store,
            transport, clock});
    }

    // An engine that has loaded the (empty or prepared) history.
    void startEngine() {
        makeEngine();
        start(engine->init());
        settle();
    }

    template<typename T>
    std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        async::runInto<T>(std::move(task), outcome);
        return outcome;
    }

    // Lets real work (database writes) land and fires what is due now, without moving time.
    void settle() { clock.advance(0ms); }
    void wait(async::Millis span) { clock.advance(span); }

    Job add(const FormatChoice &choice = videoChoice(),
            const QString &pageUrl = QStringLiteral("https://videos.example/watch?v=1"),
            const QString &title = QStringLiteral("Clip")) {
        auto added = start(engine->enqueue(choice, [this] { ++duplicates; }, pageUrl, std::nullopt, title));
        settle();
        if (!added->value)
            ADD_FAILURE() << "enqueue did not finish";
        return added->value.value_or(nullptr);
    }

    // The file host's link to the file of server job `id`.
    static QString fileLink(const QString &id) {
        return QStringLiteral("https://files.tarvik.example/d/file-of-%1-0123456789").arg(id);
    }

    // The next startDownload answers server job `id` in `phase`.
    void serverJob(const QString &id, JobPhase phase = JobPhase::ready) {
        api.startDownloadAnswers.answer(StartedDownload{id, phase, fileLink(id)});
    }

    // A job whose transfer runs: server job `serverId` ready, transfer queued anew.
    Job downloadingJob(const QString &serverId = QStringLiteral("s1"), const FormatChoice &choice = videoChoice(),
                       const QString &pageUrl = QStringLiteral("https://videos.example/watch?v=1")) {
        serverJob(serverId);
        Job job = add(choice, pageUrl);
        settle();
        EXPECT_EQ(job->state, JobState::downloading)
            << job->errorKind.value_or(QString()).toStdString() << ": " << job->errorMessage.value_or(QString()).toStdString();
        return job;
    }

    DownloadRecord stored(const QString &id) {
        auto loading = start(store->loadAll());
        settle();
        for (const DownloadRecord &record : loading->value.value().records)
            if (record.id == id)
                return record;
        ADD_FAILURE() << "no stored row for " << id.toStdString();
        return {};
    }

    int count(const QString &operation) const { return int(transport.callsTo(operation).size()); }

    QTemporaryDir dir;
    async::VirtualClock clock;
    FakeDownloaderApi api{&clock};
    FakeFileTransport transport{&clock};
    std::unique_ptr<SqliteDownloadStore> store;
    bool keepHistory = true;
    bool savePrivately = false;
    int jobLimit = 3;
    int duplicates = 0;
    std::vector<qint64> statusTimes;
    std::unique_ptr<DownloadEngine> engine;
};

} // namespace engine_testing
