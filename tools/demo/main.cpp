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
#include <optional>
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
        if (argument && (std::strcmp(argument, "-platform") == 0 || std::strcmp(argument, "--platform") == 0))
            return true;
    return false;
}

// What the program was asked to do; Qt's own options stay in `qtArguments` (argv style, ending
// with a null pointer).
struct Options {
    bool drive = false;
    QString shotsFolder;
    std::vector<char *> qtArguments;
};

// None when the command line asks for something the program does not do.
std::optional<Options> parseOptions(int argc, char **argv) {
    Options options;
    options.qtArguments.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--drive") == 0)
            options.drive = true;
        else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc)
            options.shotsFolder = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--shots") == 0)
            return std::nullopt;
        else
            options.qtArguments.push_back(argv[i]);
    }
    if (!options.shotsFolder.isEmpty() && !options.drive)
        return std::nullopt;
    options.qtArguments.push_back(nullptr);
    return options;
}

// How the start went, read once the event loop is over.
struct Outcome {
    bool prepared = false; // this process is the only instance and started the demo service
    bool driveStarted = false;
    bool saved = false;
};

} // namespace

int main(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    const bool drive = options->drive;
    // The drive needs no screen: it draws offscreen unless a platform was asked for.
    if (drive && !platformAsked(options->qtArguments))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    auto out = std::make_shared<LinePrinter>();
    Outcome outcome;
    HostProgram program;
    program.applicationName = QStringLiteral("Tarvik Demo");
    program.desktopFileName = QStringLiteral("tarvik");
    program.prepare = [out, drive, shotsFolder = options->shotsFolder, &outcome] {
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
    std::vector<char *> &qtArguments = options->qtArguments;
    const int status = runHostProgram(static_cast<int>(qtArguments.size()) - 1, qtArguments.data(), program);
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
