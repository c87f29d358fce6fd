// Fetches one file with the transfer service, for the scripted comparison with curl
// (bench/transfer/run_transfer_bench.sh). Usage:
//   transfer_fetch URL OUT_DIR WORK_DIR CONNECT_TO CA_FILE
// Prints "rss_growth_kb=N" and exits 0 when the file arrived complete.
#include "async/real_clock.h"
#include "transfer/file_task_storage.h"
#include "transfer/transfer_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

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
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: transfer_fetch URL OUT_DIR WORK_DIR CONNECT_TO CA_FILE\n");
        return 2;
    }
    async::RealClock clock;
    transfer::FileTaskStorage storage(args[3] + QStringLiteral("/storage"));
    transfer::TransferServiceOptions options;
    options.connectTo = {args[4]};
    options.extraCaFile = args[5];
    options.temporaryFolder = args[3] + QStringLiteral("/tmp");
    transfer::TransferService service(storage, clock, options);

    int exitCode = 1;
    QObject::connect(&service, &transfer::TransferService::statusChanged, &app,
                     [&](const transfer::TaskStatusUpdate &update) {
                         if (!transfer::isFinal(update.status))
                             return;
                         if (update.status != transfer::TaskStatus::complete)
                             std::fprintf(stderr, "transfer ended as %s: %s\n", qPrintable(toText(update.status)),
                                          update.exception ? qPrintable(update.exception->description) : "");
                         exitCode = update.status == transfer::TaskStatus::complete ? 0 : 1;
                         app.quit();
                     });
    transfer::Task task;
    task.taskId = QStringLiteral("bench");
    task.url = args[1];
    task.filename = QStringLiteral("file.bin");
    task.baseDirectory = args[2];
    const qint64 rssBefore = statusKb("VmRSS:");
    if (!service.enqueue(task))
        return 1;
    app.exec();
    std::printf("rss_growth_kb=%lld\n", statusKb("VmHWM:") - rssBefore);
    return exitCode;
}
