/*
 * Writes failures as single unquoted lines to Qt's debug output.
 */
#include "core/debug_log.h"

#include <QDebug>

void debugLog(const QString &line) {
    qDebug().noquote() << line;
}

void logFailure(const QString &what, const QString &error) {
    debugLog(what + QStringLiteral(" failed: ") + error);
}
