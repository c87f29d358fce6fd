// Fetches one file with the transfer service, for the scripted comparison with curl
// (bench/transfer/run_transfer_bench.sh). Usage:
//   transfer_fetch URL OUT_DIR WORK_DIR CONNECT_TO CA_FILE [COPIES]
// Fetches the file once into OUT_DIR/file.bin, or COPIES times at once into file-N.bin. Prints
// "rss_growth_kb=N" and exits 0 when every copy arrived complete.
#include "async/real_clock.h"
#include "transfer/file_task_storage.h"
#include "transfer/transfer_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// `field` includes the colon, so that cutting its length off "VmRSS:   1234 kB" and trimming
// leaves "1234 kB", whose first word is the number. Answers -1 if the file cannot be opened or has
// no such line.
qint64 statusKb(const char *field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name counts as args[0], hence 7 with COPIES. Text that is no number turns
    // into 0 and is refused below.
    const int copies = args.size() == 7 ? args[6].toInt() : 1;
    if ((args.size() != 6 && args.size() != 7) || copies < 1) {
        std::fprintf(stderr, "usage: transfer_fetch URL OUT_DIR WORK_DIR CONNECT_TO CA_FILE [COPIES]\n");
        return 2;
    }
    // Clock and storage are declared before the service, so they are destroyed after it.
    async::RealClock clock;
    transfer::FileTaskStorage storage(args[3] + QStringLiteral("/storage"));
    transfer::TransferServiceOptions options;
    // Lets all copies run at once instead of queueing.
    options.maxConcurrent = copies;
    options.connectTo = {args[4]};
    options.extraCaFile = args[5];
    options.temporaryFolder = args[3] + QStringLiteral("/tmp");
    transfer::TransferService service(storage, clock, options);

    int exitCode = 0;
    int running = copies;
    // Connected before anything is enqueued, so no early status is missed. Each final status
    // counts one copy down, failed or not; a single failure makes the exit code 1 while the others
    // carry on.
    QObject::connect(&service, &transfer::TransferService::statusChanged, &app,
                     [&](const transfer::TaskStatusUpdate &update) {
                         if (!transfer::isFinal(update.status))
                             return;
                         if (update.status != transfer::TaskStatus::complete) {
                             std::fprintf(stderr, "transfer ended as %s: %s\n", qPrintable(toText(update.status)),
                                          update.exception ? qPrintable(update.exception->description) : "");
                             exitCode = 1;
                         }
                         if (--running == 0)
                             app.quit();
                     });
    // Taken once the service exists, so its construction is not counted as growth.
    const qint64 rssBefore = statusKb("VmRSS:");
    for (int i = 1; i <= copies; ++i) {
        transfer::Task task;
        task.taskId = QStringLiteral("bench-%1").arg(i);
        task.url = args[1];
        task.filename = copies == 1 ? QStringLiteral("file.bin") : QStringLiteral("file-%1.bin").arg(i);
        task.baseDirectory = args[2];
        if (!service.enqueue(task))
            return 1;
    }
    app.exec();
    // Peak minus starting level, so memory already given back still counts: 40,000 kB before and a
    // peak of 52,000 kB print 12000.
    std::printf("rss_growth_kb=%lld\n", statusKb("VmHWM:") - rssBefore);
    return exitCode;
}
