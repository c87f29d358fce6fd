#pragma once

#include "host_program.h"

#include <QString>

#include <memory>

class LinePrinter;

// The demo's start: the demo service in this process on a free loopback port with a throw-away
// certificate, and the app's environment pointed at it, with preferences and history of its own.
// Prints the service's address and the demo links, and from then on one line per file answer.
// The service lives as long as the returned start's keepAlive. Throws std::runtime_error when
// the service cannot listen or the demo has no folder for its preferences.
HostStart startDemo(std::shared_ptr<LinePrinter> out);

// "demo link: <link>  <what it shows>", one line per documented link of the demo service.
void printDemoLinks(LinePrinter &out);

// The page link the drive pastes: the demo video, whose 720p row is a committed media file.
QString driveLink();
