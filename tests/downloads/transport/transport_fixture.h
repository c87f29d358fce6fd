#pragma once

// The file transport's tests run a real transfer service against a loopback HTTPS file host.
// The host serves:
//   /d/good     the body with a strong entity tag and its length (ranges answered with 206);
//   /d/missing  404;   /d/page  an HTML error page;
//   /d/slow     a chunked stream that keeps its transfer running for a while;
//   /d/held     like /d/good for a range request; otherwise a chunked stream that never ends
//               (until the client goes), as a transfer that the end of the process cuts;
//   /d/refused  like /d/held, but a range request gets 416;
//   /d/chunked  the whole body without a length;   /d/cut  half of it, without a length.

#include "async/real_clock.h"
#include "core/platform_bridge.h"
#include "downloads/transport/background_transport.h"

#include "api/qstring_printer.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace transport_testing {

using testing_support::runTask;
using namespace std::chrono_literals;

inline const QByteArray body = QByteArray("media bytes ").repeated(20'000); // 240 kB

class BackgroundTransportTest : public ::testing::Test {
protected:
    BackgroundTransportTest() {
        server.server().Get(R"(/d/(\w+))", [stopping = stopping](const httplib::Request &request,
                                                                  httplib::Response &response) {
            const std::string name = request.matches[1];
            if (name == "missing") {
                response.status = 404;
                return;
            }
            if (name == "page") {
                response.set_content("<html>Sorry, try later</html>", "text/html; charset=utf-8");
                return;
            }
            if (name == "refused" && request.has_header("Range")) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            }
            if ((name == "held" || name == "refused") && !request.has_header("Range")) {
                response.set_header("ETag", "\"v1\"");
                response.set_chunked_content_provider("video/mp4", [stopping](size_t, httplib::DataSink &sink) {
                    std::this_thread::sleep_for(50ms);
                    return !*stopping && sink.write(body.constData(), 1000);
                });
                return;
            }
            if (name == "chunked" || name == "cut") {
                const auto length = static_cast<size_t>(name == "cut" ? body.size() / 2 : body.size());
                response.set_chunked_content_provider("video/mp4", [length](size_t, httplib::DataSink &sink) {
                    sink.write(body.constData(), length);
                    sink.done();
                    return true;
                });
                return;
            }
            if (name == "slow") { // keeps its transfer running for a while
                response.set_chunked_content_provider("video/mp4", [stopping](size_t offset, httplib::DataSink &sink) {
                    std::this_thread::sleep_for(50ms);
                    if (*stopping)
                        return false;
                    if (!sink.write(body.constData(), 1000))
                        return false; // the client went away
                    if (offset > 200'000)
                        sink.done();
                    return true;
                });
                return;
            }
            response.set_header("ETag", "\"v1\"");
            response.set_content(body.toStdString(), "video/mp4");
        });
        server.start();
    }

    ~BackgroundTransportTest() override { *stopping = true; } // ends a slow answer before the server stops

    std::unique_ptr<BackgroundFileTransport> makeTransport(std::function<void(BackgroundTransportSettings &)> adjust = {}) {
        BackgroundTransportSettings settings;
        settings.appDataFolder = dir.filePath("app");
        settings.service.connectTo = server.connectTo();
        settings.service.extraCaFile = server.caFile();
        settings.service.stallLimit = 5s;
        settings.idleWait = 300ms; // a transfer that keeps running is given up on sooner
        settings.downloadsFolder = [this] { return dir.filePath("Downloads"); };
        if (adjust)
            adjust(settings);
        auto transport = std::make_unique<BackgroundFileTransport>(settings, clock, platform);
        QObject::connect(transport.get(), &FileTransport::events, transport.get(),
                         [this](std::shared_ptr<const TransportEvent> event) { events.push_back(event); });
        return transport;
    }

    TransportRequest request(const QString &id, const QString &name) const {
        TransportRequest r;
        r.id = id;
        r.url = QStringLiteral("https://files.tarvik.example/d/") + name;
        r.fileName = QStringLiteral("clip.mp4");
        r.title = QStringLiteral("Clip");
        return r;
    }

    // The statuses reported for a job, in order.
    std::vector<TransportStatus> statuses(const QString &id) const {
        std::vector<TransportStatus> seen;
        for (const auto &event : events)
            if (const auto *status = dynamic_cast<const TransportStatusEvent *>(event.get()); status && status->id == id)
                seen.push_back(status->status);
        return seen;
    }

    const TransportStatusEvent *lastStatus(const QString &id) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (const auto *status = dynamic_cast<const TransportStatusEvent *>(it->get()); status && status->id == id)
                return status;
        return nullptr;
    }

    bool waitForStatus(const QString &id, TransportStatus wanted, int count = 1) {
        return QTest::qWaitFor(
            [&] {
                const auto seen = statuses(id);
                return std::count(seen.begin(), seen.end(), wanted) >= count;
            },
            20'000);
    }

    QTemporaryDir dir;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    testing_support::HttpsTestServer server;
    async::RealClock clock;
    PlatformBridge platform;
    std::vector<std::shared_ptr<const TransportEvent>> events;
};

} // namespace transport_testing
