/*
 * Runs the shared host program as Tarvik, with a default HostStart.
 */
#include "host_program.h"

int main(int argc, char *argv[]) {
    return runHostProgram(argc, argv,
                          HostProgram{QStringLiteral("Tarvik"), QStringLiteral("tarvik"), [] { return HostStart{}; }});
}
