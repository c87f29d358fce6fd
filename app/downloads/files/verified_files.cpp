/*
 * Keeps the record that a finished download passed its check, and how far moving it to its final
 * place has got. A VerifiedFile is treated as a value: startingMove, reservingName and savedAt
 * return changed copies, to be stored through put or mark. VerifiedFiles stores a note in its
 * cache first and then on disk, and `of` looks in the same order, so the current run sees the
 * latest state even when a write failed. File-system and parse errors end here as log lines, and a
 * lookup then yields no note.
 */
#include "downloads/files/verified_files.h"

#include "core/debug_log.h"
#include "downloads/files/desktop_save.h"
#include "downloads/files/path_part.h"
#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

const QString &noteName() {
    static const QString name = QStringLiteral(".verified.json");
    return name;
}

std::optional<QString> textMember(const Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> integerMember(const Json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        return std::nullopt;
    // A number above the signed range would turn negative in the conversion below.
    // 9223372036854775807 still passes, while 9223372036854775808 counts as absent.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return it->get<qint64>();
}

// Through "<path>.tmp", a sync and a rename: a reader, after a power cut too, finds the old
// note or the new one.
void writeNote(const QString &path, const VerifiedFile &note) {
    const QString error = files::writeDurably(path, QByteArray::fromStdString(note.toJson().dump()));
    if (!error.isEmpty())
        throw FileSystemError(QStringLiteral("cannot write the file: ") + error, path);
}

} // namespace

std::optional<PlainFile> lookAtPlainFile(const QString &path) {
    const QFileInfo info(path);
    // isFile() follows links, so without the first test a link to a plain file would pass as the
    // file itself.
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    // Qt counts whole milliseconds of the file's time, which is the rounding wanted.
    return PlainFile{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

Json VerifiedFile::toJson() const {
    Json json = Json::object();
    json["task"] = task.toStdString();
    json["url"] = url.toStdString();
    json["path"] = path.toStdString();
    json["length"] = length;
    json["modified"] = modified;
    // Optional members are written only when present, so that reading the note back keeps "none"
    // apart from an empty text; for `saved` the two mean different things.
    if (moving)
        json["moving"] = *moving;
    if (target)
        json["target"] = target->toStdString();
    if (saved)
        json["saved"] = saved->toStdString();
    if (part)
        json["part"] = part->toStdString();
    if (reserving)
        json["reserving"] = reserving->toStdString();
    return json;
}

std::optional<VerifiedFile> VerifiedFile::fromJson(const Json &json) {
    if (!json.is_object())
        return std::nullopt;
    auto task = textMember(json, "task");
    auto url = textMember(json, "url");
    auto path = textMember(json, "path");
    const auto length = integerMember(json, "length");
    const auto modified = integerMember(json, "modified");
    if (!task || !url || !path || !length || !modified)
        return std::nullopt;
    return VerifiedFile{std::move(*task), std::move(*url), std::move(*path), *length, *modified,
                        integerMember(json, "moving"), textMember(json, "target"),
                        textMember(json, "saved"), textMember(json, "part"), textMember(json, "reserving")};
}

// False also when the file is missing or has been replaced by a link, so a false answer alone does
// not tell that the file is gone; isGone answers that.
bool VerifiedFile::isUnchanged() const {
    const auto file = lookAtPlainFile(path);
    return file && file->length == length && file->modified == modified;
}

bool VerifiedFile::isGone() const {
    // A dangling link is still something at the path.
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

bool VerifiedFile::wasMoved() const {
    // A missing file counts as moved only if a move was noted beforehand; without `moving` it has
    // simply disappeared.
    return moving && isGone();
}

VerifiedFile VerifiedFile::startingMove(qint64 ms, const QString &newTarget) const {
    VerifiedFile copy = *this;
    // An unset `moving` differs from every ms, so a first move clears `part` as well. With moving
    // 1000 and a part noted, a call with 1000 keeps that part and a call with 2000 drops it.
    if (moving != ms)
        copy.part.reset(); // another move: the last one's copy was dealt with before it began
    // A ".part" target is recorded twice: when the same move later calls with the final name,
    // `target` is replaced while `part` still names the copy.
    if (newTarget.endsWith(QStringLiteral(".part")))
        copy.part = newTarget;
    copy.moving = ms;
    copy.target = newTarget;
    copy.reserving.reset();
    copy.saved.reset();
    return copy;
}

// Leaves `target` alone, because the name is only about to be created. startingMove clears
// `reserving` again once the destination is known.
VerifiedFile VerifiedFile::reservingName(qint64 ms, const QString &name) const {
    VerifiedFile copy = *this;
    if (moving != ms)
        copy.part.reset();
    copy.moving = ms;
    copy.reserving = name;
    copy.saved.reset();
    return copy;
}

VerifiedFile VerifiedFile::savedAt(const QString &savedPath) const {
    VerifiedFile copy = *this;
    copy.saved = savedPath;
    return copy;
}

void VerifiedFiles::setFolder(const QString &dl) {
    m_dl = dl;
}

bool VerifiedFiles::isUsableId(const QString &id, const QString &what) {
    if (isSafePathPart(id))
        return true;
    logFailure(what, QStringLiteral("the job id '") + id + QStringLiteral("' cannot name a folder"));
    return false;
}

std::optional<QString> VerifiedFiles::notePath(const QString &id) const {
    if (!m_dl)
        return std::nullopt;
    return QDir(*m_dl).filePath(id + QLatin1Char('/') + noteName());
}

// A missing file gives none silently, as does valid JSON of the wrong shape. An unreadable file or
// broken JSON throws inside and is logged before none is returned.
std::optional<VerifiedFile> VerifiedFiles::read(const QString &path) const {
    try {
        QFile file(path);
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("cannot open the file: ") + file.errorString(), path);
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError(QStringLiteral("cannot read the file: ") + file.errorString(), path);
        return VerifiedFile::fromJson(Json::parse(bytes.toStdString()));
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("reading the verified note"), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

std::optional<VerifiedFile> VerifiedFiles::of(const QString &id) const {
    if (!isUsableId(id, QStringLiteral("reading the verified note")))
        return std::nullopt;
    // The cache must win: after a failed mark the disk still holds the older note.
    const auto cached = m_cache.constFind(id);
    if (cached != m_cache.cend())
        return *cached;
    const auto path = notePath(id);
    return path ? read(*path) : std::nullopt;
}

QMap<QString, VerifiedFile> VerifiedFiles::loadAll() const {
    QMap<QString, VerifiedFile> notes;
    if (!m_dl)
        return notes;
    const QDir dl(*m_dl);
    // Hidden folders are included because a job id may begin with a dot, which hides its folder on
    // Unix.
    const auto folders = dl.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders) {
        if (auto note = read(QDir(folder.filePath()).filePath(noteName())))
            notes.insert(folder.fileName(), std::move(*note));
    }
    return notes;
}

void VerifiedFiles::put(const QString &id, const VerifiedFile &note) {
    if (!isUsableId(id, QStringLiteral("saving the verified note")))
        return;
    m_cache.insert(id, note);
    const auto path = notePath(id);
    if (!path)
        return;
    try {
        // The job's folder may not exist yet, so it is created here; mark expects it to be there
        // and only logs the failed write if it is not.
        const QString folder = QFileInfo(*path).path();
        if (!QDir().mkpath(folder))
            throw FileSystemError(QStringLiteral("cannot create the folder"), folder);
        writeNote(*path, note);
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("saving the verified note"), QString::fromUtf8(error.what()));
        // The older note describes an earlier file. Left on disk, it would be taken for the
        // current one after a restart, when the cache is empty.
        deleteNoteFile(*path);
    }
}

void VerifiedFiles::mark(const QString &id, const VerifiedFile &note) {
    if (!isUsableId(id, QStringLiteral("marking the verified note")))
        return;
    // Cached before the write, so that this run continues from the new state even if the disk
    // keeps the old one.
    m_cache.insert(id, note);
    const auto path = notePath(id);
    if (!path)
        return;
    try {
        writeNote(*path, note);
    } catch (const std::exception &error) {
        // The temporary file went with the failed write.
        logFailure(QStringLiteral("marking the verified note"), QString::fromUtf8(error.what()));
    }
}

void VerifiedFiles::drop(const QString &id) {
    if (!isUsableId(id, QStringLiteral("deleting the verified note")))
        return;
    m_cache.remove(id);
    if (const auto path = notePath(id))
        deleteNoteFile(*path);
}

void VerifiedFiles::retain(const QSet<QString> &liveIds) {
    // Trims memory only. Note files stay on disk, and `of` can still read one for an id removed
    // here.
    m_cache.removeIf([&liveIds](const auto &entry) { return !liveIds.contains(entry.key()); });
}

void VerifiedFiles::deleteNoteFile(const QString &path) const {
    const QFileInfo info(path);
    // exists() is false for a dangling link, so the link test is needed to have such a leftover
    // removed too.
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    if (!file.remove())
        logFailure(QStringLiteral("deleting the verified note"),
                   QString::fromUtf8(FileSystemError(QStringLiteral("cannot delete the file: ") + file.errorString(), path).what()));
}
