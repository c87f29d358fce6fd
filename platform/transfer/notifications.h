#pragma once

#include "transfer/task.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace transfer {

struct NotificationText {
    QString title;
    QString body;
};

// The desktop notifications of one group. Texts may hold the placeholders "{displayName}",
// "{filename}", "{progress}" (a percentage) and "{networkSpeed}".
struct GroupNotifications {
    std::optional<NotificationText> running;
    std::optional<NotificationText> complete;
    std::optional<NotificationText> error;
    std::optional<NotificationText> paused;
    bool progressBar = false;
    bool tapOpensFile = false;
};

// `progress` 0..1 or negative when unknown; `speed` in MB/s, negative when unknown.
QString fillPlaceholders(const QString &text, const Task &task, double progress, double speed);

// Shows and replaces one notification per key. Best effort: never blocks, never fails loudly.
// Texts are plain: whatever they hold (a video's title, say) is shown as it is.
class Notifier {
public:
    virtual ~Notifier() = default;
    // `percent` is set for a progress bar; `final` marks the last notification of a task.
    virtual void show(const QString &key, const QString &title, const QString &body, std::optional<int> percent,
                      bool final) = 0;
    virtual void close(const QString &key) = 0;
};

// The desktop's notifier: the freedesktop notification service on the session bus (Linux),
// silently absent where none runs.
std::unique_ptr<Notifier> makeDesktopNotifier();

} // namespace transfer
