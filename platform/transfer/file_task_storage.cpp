/*
 * Keeps task records, paused tasks and resume data in three hashes keyed by task id and mirrors
 * changes to one JSON file per entry. Storing updates the hash first and then hands the file to
 * m_writer, so a lookup need not wait for the disk to see the new value. initialize() must run
 * before the other calls: until then lookups miss what is on disk, and a remove finds nothing in
 * the hash and leaves the file, which would be loaded later.
 */
#include "transfer/file_task_storage.h"

#include "transfer/task_json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace transfer {
namespace {

// Folder names below m_folder; renaming one would leave its existing files unread.
constexpr const char *recordsKind = "tasks";
constexpr const char *pausedKind = "paused";
constexpr const char *resumeKind = "resume";

// Oldest first, so that callers see tasks in the order they were made.
template<typename T, typename Key>
QList<T> sortedValues(const QHash<QString, T> &map, Key key) {
    QList<T> values = map.values();
    // A hash has no order of its own, so the task id settles equal times: tasks b and a, both
    // created at 5, come out as a, b.
    std::stable_sort(values.begin(), values.end(), [&](const T &a, const T &b) {
        return std::pair(key(a).creationTime, key(a).taskId) < std::pair(key(b).creationTime, key(b).taskId);
    });
    return values;
}

} // namespace

FileTaskStorage::FileTaskStorage(QString folder) : m_folder(std::move(folder)) {}

void FileTaskStorage::initialize() {
    if (m_initialized)
        return;
    m_initialized = true;
    // Entries are keyed by the id inside the JSON, as the hashed file name cannot be turned back
    // into it. An entry that the parser rejects is skipped.
    for (const QJsonObject &json : readAll(recordsKind))
        if (auto record = taskRecordFromJson(json))
            m_records.insert(record->task.taskId, *record);
    for (const QJsonObject &json : readAll(pausedKind))
        if (auto task = taskFromJson(json))
            m_paused.insert(task->taskId, *task);
    for (const QJsonObject &json : readAll(resumeKind))
        if (auto data = resumeDataFromJson(json))
            m_resume.insert(data->task.taskId, *data);
}

// A folder that does not exist yet lists no names and gives an empty result. A file that cannot be
// opened or holds no JSON object is passed over, so one bad file does not keep the others from
// loading.
QList<QJsonObject> FileTaskStorage::readAll(const char *kind) const {
    QList<QJsonObject> objects;
    const QDir dir(m_folder + QLatin1Char('/') + QLatin1String(kind));
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (document.isObject())
            objects.append(document.object());
    }
    return objects;
}

// Within a kind the id alone decides the name, so storing a task again overwrites its file; the
// kind's folder keeps its record, paused and resume files apart.
QString FileTaskStorage::pathOf(const char *kind, const QString &taskId) const {
    // Task ids are the caller's text: hashed, they always make a safe file name.
    const QByteArray hash = QCryptographicHash::hash(taskId.toUtf8(), QCryptographicHash::Sha1).toHex();
    return m_folder + QLatin1Char('/') + QLatin1String(kind) + QLatin1Char('/') + QString::fromLatin1(hash) +
           QStringLiteral(".json");
}

void FileTaskStorage::save(const char *kind, const QString &taskId, const QJsonObject &json) {
    m_writer.write(pathOf(kind, taskId), QJsonDocument(json).toJson(QJsonDocument::Compact));
}

void FileTaskStorage::erase(const char *kind, const QString &taskId) {
    m_writer.remove(pathOf(kind, taskId));
}

void FileTaskStorage::storeTaskRecord(const TaskRecord &record) {
    m_records.insert(record.task.taskId, record);
    save(recordsKind, record.task.taskId, toJson(record));
}

std::optional<TaskRecord> FileTaskStorage::retrieveTaskRecord(const QString &taskId) {
    const auto it = m_records.constFind(taskId);
    return it == m_records.cend() ? std::nullopt : std::optional(*it);
}

QList<TaskRecord> FileTaskStorage::retrieveAllTaskRecords() {
    return sortedValues(m_records, [](const TaskRecord &r) -> const Task & { return r.task; });
}

void FileTaskStorage::removeTaskRecord(const QString &taskId) {
    // The deletion is requested only when the hash held the entry, which spares the disk for
    // unknown ids.
    if (m_records.remove(taskId))
        erase(recordsKind, taskId);
}

void FileTaskStorage::storePausedTask(const Task &task) {
    m_paused.insert(task.taskId, task);
    save(pausedKind, task.taskId, toJson(task));
}

QList<Task> FileTaskStorage::retrieveAllPausedTasks() {
    return sortedValues(m_paused, [](const Task &t) -> const Task & { return t; });
}

void FileTaskStorage::removePausedTask(const QString &taskId) {
    if (m_paused.remove(taskId))
        erase(pausedKind, taskId);
}

void FileTaskStorage::storeResumeData(const ResumeData &data) {
    m_resume.insert(data.task.taskId, data);
    save(resumeKind, data.task.taskId, toJson(data));
}

std::optional<ResumeData> FileTaskStorage::retrieveResumeData(const QString &taskId) {
    const auto it = m_resume.constFind(taskId);
    return it == m_resume.cend() ? std::nullopt : std::optional(*it);
}

QList<ResumeData> FileTaskStorage::retrieveAllResumeData() {
    return sortedValues(m_resume, [](const ResumeData &d) -> const Task & { return d.task; });
}

void FileTaskStorage::removeResumeData(const QString &taskId) {
    if (m_resume.remove(taskId))
        erase(resumeKind, taskId);
}

} // namespace transfer
