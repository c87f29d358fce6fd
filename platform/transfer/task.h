#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace transfer {

// Which updates a task sends.
enum class Updates { none, status, progress, statusAndProgress };

// One download: where it comes from and where its file goes. The final file is
// baseDirectory/directory/filename; `metaData` is the caller's own text, never looked at.
struct Task {
    QString taskId;
    QString url;
    QMap<QString, QString> headers;
    QString filename;
    QString directory;     // relative to baseDirectory, "/"-separated
    QString baseDirectory; // absolute
    QString group = QStringLiteral("default");
    QString displayName;
    QString metaData;
    Updates updates = Updates::statusAndProgress;
    bool allowPause = false;
    int retries = 0;
    int retriesRemaining = 0;
    bool requiresWiFi = false; // there is no metered-network notion on the desktop: ignored
    qint64 creationTime = 0;   // ms since the epoch, set by enqueue when 0

    QString filePath() const;
    bool operator==(const Task &) const = default;
};

enum class TaskStatus { enqueued, running, complete, notFound, failed, canceled, waitingToRetry, paused };

QString toText(TaskStatus status);
std::optional<TaskStatus> taskStatusFromText(const QString &text);
bool isFinal(TaskStatus status);

// Why a task failed. `httpResponseCode` is set for httpResponse failures only.
struct TaskException {
    enum class Kind { general, connection, fileSystem, httpResponse };
    Kind kind = Kind::general;
    QString description;
    int httpResponseCode = -1;

    bool operator==(const TaskException &) const = default;
};

QString toText(TaskException::Kind kind);

// The description of the connection failure reported, at the next start, for a task that was
// queued or running when its process ended. Its bytes may be kept as resume data.
inline constexpr char interruptedDescription[] = "The transfer was interrupted when its process ended";

// Progress values outside 0..1 mark states rather than amounts.
namespace progress {
inline constexpr double complete = 1.0;
inline constexpr double failed = -1.0;
inline constexpr double canceled = -2.0;
inline constexpr double notFound = -3.0;
inline constexpr double waitingToRetry = -4.0;
inline constexpr double paused = -5.0;
} // namespace progress

struct TaskStatusUpdate {
    Task task;
    TaskStatus status = TaskStatus::enqueued;
    std::optional<TaskException> exception;
    std::optional<int> responseStatusCode;             // of the final response, when one came
    std::optional<QMap<QString, QString>> responseHeaders; // names in lower case
    std::optional<QString> mimeType;                   // from content-type, parameters dropped
};

struct TaskProgressUpdate {
    Task task;
    double progress = 0;        // 0..1, or one of the values in `progress`
    qint64 expectedFileSize = -1; // -1 when unknown
    double networkSpeed = -1;   // MB/s; -1 when unknown
};

// What a transfer that stopped part-way needs to continue: the bytes in `tempFilePath` up to
// `requiredStartByte` belong to the file whose entity tag is `eTag`.
struct ResumeData {
    Task task;
    QString tempFilePath;
    qint64 requiredStartByte = 0;
    QString eTag;

    bool operator==(const ResumeData &) const = default;
};

// The service's own record of a task's latest state (task tracking).
struct TaskRecord {
    Task task;
    TaskStatus status = TaskStatus::enqueued;
    double progress = 0;
    qint64 expectedFileSize = -1;
    std::optional<TaskException> exception;

    bool operator==(const TaskRecord &) const = default;
};

// A strong entity tag: quoted, not weak, not empty.
bool isStrongETag(const QString &eTag);

} // namespace transfer
