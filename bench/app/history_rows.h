#pragma once

#include <QString>

// Writes `count` finished and failed jobs, as weeks of use leave them, into the history
// ("downloads.db") in `folder`; their saved files would be in `savedFolder`. Runs the event loop
// until the store has them all and has closed.
void writeHistory(const QString &folder, const QString &savedFolder, int count);
