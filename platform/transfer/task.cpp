/*
 * Builds a task's file path, classifies statuses and entity tags, and turns enum values into fixed
 * texts and, for statuses, back.
 */
#include "transfer/task.h"

#include <QDir>

namespace transfer {
namespace {

struct StatusName {
    TaskStatus status;
    const char *text;
};

// Both directions search this one table. The texts are stored in task records, so changing one
// makes taskRecordFromJson() reject records that hold the old text.
constexpr StatusName statusNames[] = {
    {TaskStatus::enqueued, "enqueued"},   {TaskStatus::running, "running"},
    {TaskStatus::complete, "complete"},   {TaskStatus::notFound, "notFound"},
    {TaskStatus::failed, "failed"},       {TaskStatus::canceled, "canceled"},
    {TaskStatus::waitingToRetry, "waitingToRetry"}, {TaskStatus::paused, "paused"},
};

} // namespace

QString Task::filePath() const {
    // Cleaning removes the doubled slash that an empty directory leaves: /data, nothing and a.bin
    // give /data/a.bin.
    return QDir::cleanPath(baseDirectory + QLatin1Char('/') + directory + QLatin1Char('/') + filename);
}

QString toText(TaskStatus status) {
    for (const auto &entry : statusNames)
        if (entry.status == status)
            return QString::fromLatin1(entry.text);
    return {};
}

std::optional<TaskStatus> taskStatusFromText(const QString &text) {
    for (const auto &entry : statusNames)
        if (text == QLatin1String(entry.text))
            return entry.status;
    return std::nullopt;
}

bool isFinal(TaskStatus status) {
    // Paused and waitingToRetry are left out, since such a task can still go on.
    return status == TaskStatus::complete || status == TaskStatus::notFound || status == TaskStatus::failed ||
           status == TaskStatus::canceled;
}

QString toText(TaskException::Kind kind) {
    switch (kind) {
    case TaskException::Kind::general: return QStringLiteral("general");
    case TaskException::Kind::connection: return QStringLiteral("connection");
    case TaskException::Kind::fileSystem: return QStringLiteral("fileSystem");
    case TaskException::Kind::httpResponse: return QStringLiteral("httpResponse");
    }
    return {};
}

bool isStrongETag(const QString &eTag) {
    // The size test rejects an empty pair of quotes, and a lone quote, which would count as both
    // start and end. A weak tag fails because it starts with W.
    return eTag.size() > 2 && eTag.startsWith(QLatin1Char('"')) && eTag.endsWith(QLatin1Char('"'));
}

} // namespace transfer
