#pragma once

#include <QString>

// The app's one way to note a failure it absorbed: a single debug line, never shown to the user.
void debugLog(const QString &line);

// Writes "<what> failed: <error>".
void logFailure(const QString &what, const QString &error);
