#pragma once

// What the benchmarks of the Downloads page share: a realistic history written to the store the
// app reads, a download started the way the Formats screen starts it, and the meters of the
// event loop.

#include "downloads/engine/download_record.h"
#include "scenario.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <string>
#include <vector>

class DownloaderApp;
struct AppEnvironment;
namespace fake_service {
class FakeTarvikService;
}

namespace bench {

// Job `i` of a history: saved, failed and canceled jobs in the proportions of a long-used app.
DownloadRecord historyRecord(int i, const QString &downloads);
// Writes `size` history jobs into the store of `folder`, as the app's store writes them.
void writeHistory(const QString &folder, const QString &downloads, int size);
// A service whose `count` page links (put in `links`) each offer every format, every download
// of them serving `file`.
fake_service::Scenario runningDownloads(int count, const fake_service::FileSpec &file, std::vector<std::string> &links);
// The app's folders in `root` (data in "data", Downloads in "Downloads"), talking to `service`.
AppEnvironment appEnvironment(const QString &root, const fake_service::FakeTarvikService &service);
// Looks up `link` and downloads its first offer, through the Formats screen's backend.
void startDownload(DownloaderApp &app, const std::string &link);

// How late a 1 ms timer fires: the longest time the event loop could not run anything.
class LagProbe : public QObject {
public:
    LagProbe();
    void start();
    void stop() { m_timer.stop(); }
    std::vector<double> lateness;

private:
    QTimer m_timer;
    QElapsedTimer m_last;
};

double percentile(std::vector<double> values, double p);
double longest(const std::vector<double> &values);
// Lets the event loop run freely for `ms` (QTest's waits sleep between rounds, which would show
// up as lateness).
void runFor(int ms);

} // namespace bench
