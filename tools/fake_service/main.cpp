// tarvik-fake-service: the fake Tarvik web service and file host as a program, for the demo and
// the end-to-end runs. Prints "port <n>" and "ca-file <path>" once it listens; stops on SIGINT or
// SIGTERM.

#include "fake_service.h"
#include "named_scenarios.h"
#include "self_signed_certificate.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

namespace {

// Runs the fake service from the command line: reads the options, builds the scenario, starts the
// service and sleeps until a signal asks it to stop. Stop signals are blocked before the service
// exists, so that the main thread alone takes them. Standard output carries the port and CA file
// for whoever started the program, and error messages go to standard error. The exit code is 0
// after help or a normal stop, 2 for unusable options or an unknown scenario, and 1 when an
// exception ends the run.
void printUsage() {
    std::cout << "usage: tarvik-fake-service [--scenario NAME] [--port N] [--bind ADDRESS]\n"
                 "                           [--cert FILE --key FILE | --cert-dir DIR] [--files-dir DIR]\n"
                 "                           [--origin-host NAME] [--file-host NAME] [--address-key SECRET]\n"
                 "                           [--file-mb N]\n"
                 "scenarios:";
    for (const std::string &name : fake_service::scenarioNames())
        std::cout << ' ' << name;
    std::cout << " large-files";
    std::cout << "\n--cert-dir writes a fresh certificate (cert.pem, key.pem) there; without any of them a\n"
                 "temporary one is made. Either way the CA file to trust is printed.\n"
                 "--address-key signs job ids and file addresses: a later run with the same key and\n"
                 "scenario still serves those of an earlier one (an app restarted with it resumes).\n"
                 "large-files serves three videos of one generated file of --file-mb MiB (default 1024)\n"
                 "as fast as the connection takes it.\n"
                 "links of the demo scenarios:\n";
    for (const fake_service::DemoLink &link : fake_service::demoLinks())
        std::cout << "  " << link.url << "  " << link.description << "\n";
}

// Options as "--name value" pairs; answers false on anything else.
bool parseOptions(int argc, char **argv, std::map<std::string, std::string> &options) {
    static const char *known[] = {"--scenario", "--port", "--bind", "--cert", "--key", "--cert-dir",
                                  "--files-dir", "--origin-host", "--file-host", "--address-key", "--file-mb"};
    // Steps over a name and its value together. A name without a value fails the parse, and a
    // repeated option keeps its last value.
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (std::find(std::begin(known), std::end(known), name) == std::end(known) || i + 1 >= argc)
            return false;
        options[name] = argv[i + 1];
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // Help is recognised only as the sole argument; next to others it counts as an unknown option
    // and exits with 2.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        printUsage();
        return 0;
    }
    std::map<std::string, std::string> args;
    if (!parseOptions(argc, argv, args)) {
        printUsage();
        return 2;
    }
    // Defaults are chosen with count because reading a missing option through [] adds it with an
    // empty value, after which count would report it as given.
    const std::string scenarioName = args.count("--scenario") ? args["--scenario"] : "demo";
    // Text that is not a number reads as 0 and is turned away by the check below, whichever
    // scenario was chosen.
    const long long fileMiB = args.count("--file-mb") ? std::atoll(args["--file-mb"].c_str()) : 1024;
    if (fileMiB <= 0) {
        printUsage();
        return 2;
    }
    // The shift turns MiB into bytes: 1024 becomes 1073741824.
    auto scenario = scenarioName == "large-files"
                        ? std::optional(fake_service::largeFilesScenario(static_cast<std::int64_t>(fileMiB) << 20))
                        : fake_service::namedScenario(scenarioName, args["--files-dir"]);
    if (!scenario) {
        std::cerr << "unknown scenario: " << scenarioName << "\n";
        printUsage();
        return 2;
    }

    // Signals are taken by sigwait below; the server's threads must not see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A thread inherits the signal mask of the one that creates it, so this has to come before the
    // service starts. A thread left unblocked could receive the signal and end the process without
    // service.stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        fake_service::ServiceOptions options;
        options.originHost = args["--origin-host"];
        options.fileHost = args["--file-host"];
        if (args.count("--bind"))
            options.bindAddress = args["--bind"];
        // std::stoi throws when the text holds no number or one out of range, and the handler
        // below turns that into exit code 1.
        options.port = args.count("--port") ? std::stoi(args["--port"]) : 0;
        options.certFile = args["--cert"];
        options.keyFile = args["--key"];
        options.addressKey = args["--address-key"];
        // A certificate given with --cert takes precedence, and --cert-dir is then ignored.
        if (options.certFile.empty() && args.count("--cert-dir")) {
            std::filesystem::create_directories(args["--cert-dir"]);
            // The certificate has to name the hosts the service will answer for, so an empty
            // option is replaced by the same default host name.
            const auto files = fake_service::writeSelfSignedCertificate(
                args["--cert-dir"],
                {options.originHost.empty() ? fake_service::defaultOriginHost() : options.originHost,
                 options.fileHost.empty() ? fake_service::defaultFileHost() : options.fileHost});
            options.certFile = files.certFile;
            options.keyFile = files.keyFile;
        }
        fake_service::FakeTarvikService service(std::move(*scenario), options);
        service.start();
        // The port is read back from the running service. The flush matters when output goes to a
        // pipe: the text could otherwise sit in the buffer while the program waits below, and a
        // script reading it would hang.
        std::cout << "port " << service.port() << "\n"
                  << "ca-file " << service.caFile().toStdString() << "\n"
                  << "scenario " << scenarioName << " on https://" << service.originHost() << " and https://"
                  << service.fileHost() << "\n"
                  << std::flush;
        int signal = 0;
        // Returns when either blocked signal arrives, and the service is then stopped in ordinary
        // code rather than in a signal handler.
        sigwait(&signals, &signal);
        service.stop();
    } catch (const std::exception &error) {
        std::cerr << "tarvik-fake-service: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
