/*
 * Converts tasks, failures, resume data and task records to JSON objects and back. Resume data and
 * records nest a whole task under one key, so their readers go through taskFromJson() and fail
 * when it does. Readers answer nullopt when a field they cannot do without is missing or of the
 * wrong type, and fill in defaults for the rest. Keys must match between writer and reader, and
 * renaming one cuts off objects stored earlier.
 */
#include "transfer/task_json.h"

#include <QJsonArray>

namespace transfer {
namespace {

constexpr TaskException::Kind exceptionKinds[] = {TaskException::Kind::general, TaskException::Kind::connection,
                                                  TaskException::Kind::fileSystem, TaskException::Kind::httpResponse};

// An absent key gives an undefined value, which is not a string, so missing and mistyped fields
// fail alike; an empty string passes.
bool hasStrings(const QJsonObject &json, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (!json.value(QLatin1String(name)).isString())
            return false;
    return true;
}

} // namespace

QJsonObject toJson(const Task &task) {
    QJsonObject headers;
    for (auto it = task.headers.cbegin(); it != task.headers.cend(); ++it)
        headers.insert(it.key(), it.value());
    // The updates field is stored as the enum's number, so reordering Updates would change the
    // meaning of stored tasks.
    return {
        {"task_id", task.taskId},
        {"url", task.url},
        {"headers", headers},
        {"filename", task.filename},
        {"directory", task.directory},
        {"base_directory", task.baseDirectory},
        {"group", task.group},
        {"display_name", task.displayName},
        {"meta_data", task.metaData},
        {"updates", static_cast<int>(task.updates)},
        {"allow_pause", task.allowPause},
        {"retries", task.retries},
        {"retries_remaining", task.retriesRemaining},
        {"requires_wifi", task.requiresWiFi},
        {"creation_time", task.creationTime},
    };
}

std::optional<Task> taskFromJson(const QJsonObject &json) {
    if (!hasStrings(json, {"task_id", "url", "filename", "directory", "base_directory", "group", "display_name",
                           "meta_data"}))
        return std::nullopt;
    Task task;
    task.taskId = json.value("task_id").toString();
    task.url = json.value("url").toString();
    const QJsonObject headers = json.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        task.headers.insert(it.key(), it.value().toString());
    task.filename = json.value("filename").toString();
    task.directory = json.value("directory").toString();
    task.baseDirectory = json.value("base_directory").toString();
    task.group = json.value("group").toString();
    task.displayName = json.value("display_name").toString();
    task.metaData = json.value("meta_data").toString();
    const int updates = json.value("updates").toInt(static_cast<int>(Updates::statusAndProgress));
    // Checked before the cast, as a number beyond the enum's four values has no name: 7 becomes
    // statusAndProgress.
    task.updates = updates >= 0 && updates <= 3 ? static_cast<Updates>(updates) : Updates::statusAndProgress;
    task.allowPause = json.value("allow_pause").toBool();
    task.retries = json.value("retries").toInt();
    task.retriesRemaining = json.value("retries_remaining").toInt();
    task.requiresWiFi = json.value("requires_wifi").toBool();
    task.creationTime = json.value("creation_time").toInteger();
    return task;
}

QJsonObject toJson(const TaskException &exception) {
    return {{"kind", toText(exception.kind)},
            {"description", exception.description},
            {"http_response_code", exception.httpResponseCode}};
}

std::optional<TaskException> taskExceptionFromJson(const QJsonObject &json) {
    const QString kind = json.value("kind").toString();
    // Compared with the texts that toJson() writes, so the two cannot drift apart. A missing kind
    // reads as an empty text, matches nothing and gives nullopt.
    for (const auto candidate : exceptionKinds) {
        if (toText(candidate) == kind)
            return TaskException{candidate, json.value("description").toString(),
                                 json.value("http_response_code").toInt(-1)};
    }
    return std::nullopt;
}

QJsonObject toJson(const ResumeData &data) {
    return {{"task", toJson(data.task)},
            {"temp_file_path", data.tempFilePath},
            {"required_start_byte", data.requiredStartByte},
            {"etag", data.eTag}};
}

std::optional<ResumeData> resumeDataFromJson(const QJsonObject &json) {
    const auto task = taskFromJson(json.value("task").toObject());
    // Without the check a missing start byte would read as 0. isDouble() holds for whole numbers
    // too. A missing etag is let through as an empty text.
    if (!task || !json.value("temp_file_path").isString() || !json.value("required_start_byte").isDouble())
        return std::nullopt;
    return ResumeData{*task, json.value("temp_file_path").toString(), json.value("required_start_byte").toInteger(),
                      json.value("etag").toString()};
}

QJsonObject toJson(const TaskRecord &record) {
    QJsonObject json{{"task", toJson(record.task)},
                     {"status", toText(record.status)},
                     {"progress", record.progress},
                     {"expected_file_size", record.expectedFileSize}};
    // The key is left out when there is no exception, and the reader takes its absence to mean the
    // same.
    if (record.exception)
        json.insert("exception", toJson(*record.exception));
    return json;
}

std::optional<TaskRecord> taskRecordFromJson(const QJsonObject &json) {
    const auto task = taskFromJson(json.value("task").toObject());
    const auto status = taskStatusFromText(json.value("status").toString());
    if (!task || !status)
        return std::nullopt;
    // A missing size becomes -1, the value for unknown, rather than 0.
    TaskRecord record{*task, *status, json.value("progress").toDouble(),
                      json.value("expected_file_size").toInteger(-1), std::nullopt};
    // An exception of an unknown kind leaves the record without one but keeps the record, unlike
    // an unknown status, which the check above rejects.
    if (json.value("exception").isObject())
        record.exception = taskExceptionFromJson(json.value("exception").toObject());
    return record;
}

} // namespace transfer
