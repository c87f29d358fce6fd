/*
 * Replaces the four placeholders of a notification text, putting an empty string where progress or
 * speed is unknown.
 */
#include "transfer/notifications.h"

#include <cmath>

namespace transfer {

QString fillPlaceholders(const QString &text, const Task &task, double progress, double speed) {
    QString filled = text;
    filled.replace(QStringLiteral("{displayName}"), task.displayName);
    filled.replace(QStringLiteral("{filename}"), task.filename);
    const bool knownProgress = progress >= 0 && progress <= 1;
    // Rounded down, so 0.999 still shows as 99% rather than a finished 100%.
    filled.replace(QStringLiteral("{progress}"),
                   knownProgress ? QStringLiteral("%1%").arg(static_cast<int>(std::floor(progress * 100)))
                                 : QString());
    QString speedText;
    // 0.5 becomes 500 kB/s and 12.34 becomes 12.3 MB/s; zero, negative, infinite and NaN speeds
    // leave the text empty.
    if (speed > 0 && std::isfinite(speed))
        speedText = speed < 1 ? QStringLiteral("%1 kB/s").arg(std::round(speed * 1000))
                              : QStringLiteral("%1 MB/s").arg(speed, 0, 'f', 1);
    filled.replace(QStringLiteral("{networkSpeed}"), speedText);
    return filled;
}

} // namespace transfer
