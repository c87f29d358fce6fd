#pragma once

#include "transfer/task.h"

#include <QJsonObject>

#include <optional>

namespace transfer {

// The stored forms of the service's records. Readers answer none for anything malformed.
QJsonObject toJson(const Task &task);
std::optional<Task> taskFromJson(const QJsonObject &json);

QJsonObject toJson(const TaskException &exception);
std::optional<TaskException> taskExceptionFromJson(const QJsonObject &json);

QJsonObject toJson(const ResumeData &data);
std::optional<ResumeData> resumeDataFromJson(const QJsonObject &json);

QJsonObject toJson(const TaskRecord &record);
std::optional<TaskRecord> taskRecordFromJson(const QJsonObject &json);

} // namespace transfer
