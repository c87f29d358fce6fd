// tarvik-demo: the real app, with its real screens, on the demo service started in this process.
// `--drive` runs it offscreen and lets the program click through a download itself.

#include "core/app_main.h"
#include "demo_drive.h"
#include "demo_start.h"
#include "host_program.h"
#include "line_printer.h"

#include <QQuickWindow>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const usage =
    "usage: tarvik-demo [--drive [--shots FOLDER]]\n"
    "Runs Tarvik on a demo service of its own and prints links to try.\n"
    "--drive         runs offscreen and saves the 720p file of a demo video by clicking through\n"
    "                the window; exits 0 after printing \"saved: <path>\".\n"
    "--shots FOLDER  saves a picture of the window at each step of the drive into FOLDER.\n";

bool platformAsked(const std::vector<char *> &arguments) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    for (const char *argument : arguments)
        if (std::strcmp(argument, "-platform") == 0 || std::strcmp(argument, "--platform") == 0)
            return true;
    return false;
}

// How the drive ended, read once the event loop is over.
struct Outcome {
    bool prepared = false; // this process is the only instance and started the demo service
    bool driveStarted = false;
    bool saved = false;
};

} // namespace

int main(int argc, char *argv[]) {
    // The program's own options are taken out; the rest (Qt's) go to the application.
    std::vector<char *> arguments;
    bool drive = false;
    QString shotsFolder;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--drive") == 0) {
            drive = true;
        } else if (i > 0 && std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shotsFolder = QString::fromLocal8Bit(argv[++i]);
        } else if (i > 0 && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
            std::fputs(usage, stdout);
            return 0;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    // The drive needs no screen: it draws offscreen unless a platform was asked for.
    if (drive && !platformAsked(arguments))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    arguments.push_back(nullptr);

    auto out = std::make_shared<LinePrinter>();
    Outcome outcome;
    HostProgram program;
    program.applicationName = QStringLiteral("Tarvik Demo");
    program.desktopFileName = QStringLiteral("tarvik");
    if (!shotsFolder.isEmpty() && !drive) {
        std::fputs(usage, stderr);
        return 2;
    }
    program.prepare = [out, drive, shotsFolder, &outcome] {
        outcome.prepared = true;
        HostStart start = startDemo(out);
        if (drive) {
            start.windowShown = [out, shotsFolder, &outcome](QQuickWindow &window) {
                outcome.driveStarted = true;
                auto *driver = new DemoDrive(
                    window, driveLink(), out,
                    [&outcome, &window](bool saved) {
                        outcome.saved = saved;
                        appQuit(window);
                    },
                    shotsFolder);
                driver->start();
            };
        }
        return start;
    };
    const int status = runHostProgram(static_cast<int>(arguments.size()) - 1, arguments.data(), program);
    if (!outcome.prepared && status == 0) {
        // Another start of the demo runs: this one only brought its window to the front.
        if (drive) {
            out->print(QStringLiteral("drive: Tarvik Demo runs already; close it, then drive again"));
            return 1;
        }
        out->print(QStringLiteral("demo: Tarvik Demo runs already; its window was brought to the front"));
        printDemoLinks(*out);
        return 0;
    }
    if (!drive)
        return status;
    if (!outcome.driveStarted) {
        out->print(QStringLiteral("drive: the window never showed"));
        return 1;
    }
    return outcome.saved && status == 0 ? 0 : 1;
}
