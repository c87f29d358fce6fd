/*
 * Keeps a small JSON note per job id about a partly downloaded temp file, and decides whether that
 * file can be continued or has to go. A note is looked up in the cache, then among the forgotten
 * ids, then on disk, because disk writes and removals are queued in one writer and may lag behind.
 * A file named by a note is deleted only with the right prefix and directly in the temp folder, so
 * both folders have to be set for notes to take full effect. A separate check judges finished
 * downloads by status, type and length.
 */
#include "downloads/transport/partial_store.h"

#include "core/debug_log.h"
#include "downloads/files/path_part.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <utility>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The app's paths follow Windows rules there: names compare without regard to letter case, so
// they are folded before comparing. Other systems compare names as they are.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity nameCase = Qt::CaseInsensitive;
// Has to agree with nameCase: prefixes are compared with the one, the names of kept files with the
// other.
QString foldedName(const QString &name) { return name.toCaseFolded(); }
#else
constexpr Qt::CaseSensitivity nameCase = Qt::CaseSensitive;
QString foldedName(const QString &name) { return name; }
#endif

// Absolute, normalised, links resolved, and case-folded where names ignore case; empty when the
// path names nothing.
QString canonicalForm(const QString &path) {
    // canonicalFilePath is empty for a missing file and for a dangling link alike, so callers have
    // to rule out the empty form before comparing.
    return foldedName(QFileInfo(path).canonicalFilePath());
}

// Both paths must already be in canonical form. Only the immediate parent counts: /t/a/x has the
// parent /t/a, so it does not lie directly in /t.
bool liesDirectlyIn(const QString &canonicalPath, const QString &canonicalRoot) {
    return !canonicalPath.isEmpty() && QFileInfo(canonicalPath).path() == canonicalRoot;
}

bool existsOrDangles(const QString &path) {
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone; isSymLink still finds the link
    // itself.
    return info.exists() || info.isSymLink();
}

// The length of the plain file at `path`, opened without following a link in its place; none
// when no plain file is there.
std::optional<qint64> plainFileLength(const QString &path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    // isFile follows links, so the kinds of link are ruled out separately.
    if (info.isSymbolicLink() || info.isShortcut() || info.isJunction() || !info.isFile())
        return std::nullopt;
    return info.size();
#else
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO from holding up the
    // call until a writer appears. Asking the open descriptor instead of the path again ties type
    // and size to the same file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    const bool plain = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!plain)
        return std::nullopt;
    return static_cast<qint64>(status.st_size);
#endif
}

void logRefusedId(const QString &what, const QString &id) {
    logFailure(what, QStringLiteral("the job id '%1' cannot name a folder").arg(id));
}

// Reduces "Text/HTML; charset=utf-8" to "text/html", the form completionProblem compares with. The
// header lookup is exact, so header names have to arrive in lower case.
QString contentType(const std::optional<QString> &mimeType, const QMap<QString, QString> &headers) {
    // An empty MIME type says nothing, so the header still gets its say.
    QString type;
    if (mimeType && !mimeType->isEmpty())
        type = *mimeType;
    else if (const auto header = headers.constFind(QStringLiteral("content-type")); header != headers.cend())
        type = *header;
    return type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// None means the range is fine. For a file of 1000 bytes, "bytes 400-999/1000" passes: a continued
// transfer may begin anywhere, but has to reach the last byte and leave the whole file on disk.
// "bytes 400-998/1000" fails, and so does a total given as "*".
std::optional<QString> rangeProblem(qint64 size, const QString &contentRange) {
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+)\s*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(contentRange);
    if (!match.hasMatch())
        return QStringLiteral("no usable content range");
    bool firstOk = false, lastOk = false, totalOk = false;
    const qint64 first = match.captured(1).toLongLong(&firstOk);
    const qint64 last = match.captured(2).toLongLong(&lastOk);
    const qint64 total = match.captured(3).toLongLong(&totalOk);
    // Digits too large for 64 bits match the pattern but fail to convert, and would otherwise
    // count as 0.
    if (!firstOk || !lastOk || !totalOk)
        return QStringLiteral("no usable content range");
    // total - 1 rather than last + 1: the digits may reach the integer's limit.
    if (last < first || total - 1 != last || size != total)
        return QStringLiteral("incomplete range");
    return std::nullopt;
}

} // namespace

Json PartialFile::toJson() const {
    Json json = Json::object();
    json["url"] = url.toStdString();
    json["path"] = path.toStdString();
    json["start"] = start;
    // A missing ETag is written as null, not left out, because fromJson demands all four keys.
    json["etag"] = etag ? Json(etag->toStdString()) : Json(nullptr);
    return json;
}

// Checks the shape only: extra keys are ignored, and a start of zero or below passes here and is
// turned away by usable.
std::optional<PartialFile> PartialFile::fromJson(const Json &json) {
    if (!json.is_object())
        return std::nullopt;
    const auto url = json.find("url");
    const auto path = json.find("path");
    const auto start = json.find("start");
    const auto etag = json.find("etag");
    if (url == json.end() || !url->is_string() || path == json.end() || !path->is_string() ||
        start == json.end() || !start->is_number_integer() || etag == json.end() ||
        !(etag->is_string() || etag->is_null()))
        return std::nullopt;
    // An integer above the signed maximum is held as unsigned; converting 2^63 would give a
    // negative start.
    if (start->is_number_unsigned() && start->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    PartialFile note;
    note.url = QString::fromStdString(url->get<std::string>());
    note.path = QString::fromStdString(path->get<std::string>());
    note.start = start->get<qint64>();
    if (etag->is_string())
        note.etag = QString::fromStdString(etag->get<std::string>());
    return note;
}

// The value must be quoted with something between the quotes: "abc" passes, W/"abc" fails on its
// first character, and a bare pair of quotes fails on its length of 2.
bool isStrongETag(const std::optional<QString> &etag) {
    return etag && etag->size() > 2 && etag->startsWith(QLatin1Char('"')) && etag->endsWith(QLatin1Char('"'));
}

// Returns the first problem found, or none when the file can be accepted.
std::optional<QString> completionProblem(std::optional<qint64> size,
                                         std::optional<QMap<QString, QString>> headers,
                                         std::optional<QString> mimeType,
                                         std::optional<int> statusCode) {
    // An absent status differs from both numbers, so it fails here too.
    if (statusCode != 200 && statusCode != 206)
        return QStringLiteral("status ") +
               (statusCode ? QString::number(*statusCode) : QStringLiteral("null"));
    if (!headers)
        return QStringLiteral("no headers");
    const QString type = contentType(mimeType, *headers);
    if (type.startsWith(QLatin1String("text/")) || type == QLatin1String("application/json"))
        return QStringLiteral("not a media file (%1)").arg(type);
    if (!size)
        return QStringLiteral("no file");
    if (*size < 1)
        return QStringLiteral("empty file");
    // The content-length of a 206 counts only the part that was sent, so the whole file is
    // measured against the range's total and the length test below is skipped.
    if (statusCode == 206)
        return rangeProblem(*size, headers->value(QStringLiteral("content-range")));
    // A 200 may come without a content-length, and then the size goes uncompared. A length that is
    // present but not a number counts as wrong.
    if (const auto length = headers->constFind(QStringLiteral("content-length")); length != headers->cend()) {
        bool ok = false;
        const qint64 value = length->trimmed().toLongLong(&ok);
        if (!ok || value != *size)
            return QStringLiteral("wrong length");
    }
    return std::nullopt;
}

PartialStore::PartialStore(QString tempFilePrefix, files::SerialFileWriter::Write write)
    : m_tempFilePrefix(std::move(tempFilePrefix)), m_writer(std::make_unique<files::SerialFileWriter>(std::move(write))) {}

PartialStore::~PartialStore() = default;

void PartialStore::setFolder(QString folder) {
    m_folder = std::move(folder);
}

// Until this is set, isTempFilePath refuses every path: usable finds nothing and no noted file is
// deleted.
void PartialStore::setTempFolder(QString folder) {
    m_tempFolder = std::move(folder);
}

// Takes charge of the file the note names: either the note is kept, or the file is deleted along
// with any earlier note.
void PartialStore::capture(const QString &id, const PartialFile &note) {
    if (!isSafePathPart(id)) {
        logRefusedId(QStringLiteral("keeping the partial file"), id);
        return;
    }
    // An earlier note loses its file only when the new one names another; with the same path,
    // deleting would destroy the file just reported.
    if (const auto present = readNote(id); present && present->path != note.path)
        deleteTempFile(present->path);
    if (m_closed.contains(id) || !isStrongETag(note.etag) || note.start <= 0) {
        deleteTempFile(note.path);
        forgetNote(id);
        return;
    }
    // The cache answers for the rest of the run even when the disk refuses the note.
    m_cache.insert(id, note);
    m_forgotten.remove(id);
    writeNote(id, note);
}

// Only answers, and changes nothing: a refused note and its file stay until discard, prune or a
// later capture deals with them.
std::optional<PartialFile> PartialStore::usable(const QString &id, const QString &url) const {
    const auto note = readNote(id);
    if (!note || note->url != url || !isStrongETag(note->etag) || note->start <= 0 || !isTempFilePath(note->path))
        return std::nullopt;
    const std::optional<qint64> length = plainFileLength(note->path);
    // The file may be longer than the noted start but not shorter: with a start of 500, 600 bytes
    // will do and 400 will not.
    if (!length || *length < note->start)
        return std::nullopt;
    return note;
}

// With close set, the id stays barred until open is called: a capture that arrives late deletes
// its file instead of noting it.
void PartialStore::discard(const QString &id, bool close) {
    if (!isSafePathPart(id)) {
        logRefusedId(QStringLiteral("discarding the partial file"), id);
        return;
    }
    if (close)
        m_closed.insert(id);
    // Has to come before forgetNote, after which the path can no longer be looked up.
    if (const auto note = readNote(id))
        deleteTempFile(note->path);
    forgetNote(id);
}

// Only lifts the bar; a note that was discarded does not come back.
void PartialStore::open(const QString &id) {
    m_closed.remove(id);
}

void PartialStore::prune(const QSet<QString> &liveIds) {
    // A cached note may not have reached the disk, and one on disk may not be cached, so both
    // sources are needed. The ids are copied because forgetNote changes the cache during the loop.
    QSet<QString> candidates(m_cache.keyBegin(), m_cache.keyEnd());
    candidates.unite(candidatesOnDisk());
    for (const QString &id : std::as_const(candidates)) {
        if (liveIds.contains(id))
            continue;
        if (const auto note = readNote(id))
            deleteTempFile(note->path);
        forgetNote(id);
    }
}

// Lists a path even when its note could not be continued. Forgotten ids drop out through readNote,
// even while their note still lies on disk.
QSet<QString> PartialStore::notedPaths() const {
    QSet<QString> paths;
    QSet<QString> ids(m_cache.keyBegin(), m_cache.keyEnd());
    ids.unite(candidatesOnDisk());
    for (const QString &id : std::as_const(ids)) {
        if (const auto note = readNote(id); note && !note->path.isEmpty())
            paths.insert(note->path);
    }
    return paths;
}

QSet<QString> PartialStore::candidatesOnDisk() const {
    QSet<QString> found;
    // A folder that is not set or does not exist means there are no notes, which is no failure and
    // isn't logged.
    if (!m_folder || !QFileInfo(*m_folder).isDir())
        return found;
    const QDir folder(*m_folder);
    if (!folder.isReadable()) {
        logFailure(QStringLiteral("looking for old partial files"),
                   QStringLiteral("cannot read %1").arg(*m_folder));
        return found;
    }
    const QStringList names = folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QFileInfo::exists(folder.filePath(name) + QLatin1Char('/') + QLatin1String(noteName)))
            found.insert(name);
    }
    return found;
}

// Deletes prefixed files directly in the folder that nothing claims. An id in keepIds protects its
// file only if the note could still be continued: with a start of 500 and 400 bytes on disk it
// does not. A path in keepPaths needs no such proof. startedAt is in milliseconds since the epoch.
void PartialStore::pruneTempOrphans(const QString &folder, const QSet<QString> &keepIds,
                                    const QSet<QString> &keepPaths, qint64 startedAt) {
    if (!QFileInfo(folder).isDir())
        return;
    const QString what = QStringLiteral("tidying %1").arg(folder);
    const QString root = canonicalForm(folder);
    const QDir dir(folder);
    // Without a canonical root no kept path could be matched, and every prefixed file would pass
    // for an orphan.
    if (root.isEmpty() || !dir.isReadable()) {
        logFailure(what, QStringLiteral("cannot read the folder"));
        return;
    }

    QSet<QString> keepNames;
    // The loop below compares bare names, so a file elsewhere must not shield one of the same name
    // here. Names are kept in folded form, as canonicalForm returns them.
    const auto keepIfInTemp = [&](const QString &path) {
        const QString canonical = canonicalForm(path);
        if (liesDirectlyIn(canonical, root))
            keepNames.insert(QFileInfo(canonical).fileName());
    };
    for (const QString &id : keepIds) {
        const auto note = readNote(id);
        if (!note || !isStrongETag(note->etag) || note->start < 1)
            continue;
        const std::optional<qint64> length = plainFileLength(note->path);
        if (length && *length >= note->start)
            keepIfInTemp(note->path);
    }
    for (const QString &path : keepPaths) {
        if (!path.isEmpty())
            keepIfInTemp(path);
    }

    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || !entry.isFile() || !hasTempPrefix(name) ||
            keepNames.contains(foldedName(name)))
            continue;
        // A file written since the clean-up began may belong to a transfer that started meanwhile.
        const QDateTime modified = entry.lastModified();
        // A file without a readable time is spared; one changed exactly at startedAt is not.
        if (!modified.isValid() || modified.toMSecsSinceEpoch() > startedAt)
            continue;
        QFile file(entry.absoluteFilePath());
        if (!file.remove())
            logFailure(QStringLiteral("deleting an orphan temp file"), file.errorString());
    }
}

std::optional<PartialFile> PartialStore::readNote(const QString &id) const {
    if (const auto cached = m_cache.constFind(id); cached != m_cache.cend())
        return *cached;
    // Must be asked before the disk: the queued removal may not have run yet, and the old note
    // would be read as current.
    if (m_forgotten.contains(id))
        return std::nullopt;
    const auto path = notePath(id);
    // An absent note is normal and stays silent, whereas a dangling link goes on to the open
    // below, whose failure is logged.
    if (!path || !existsOrDangles(*path))
        return std::nullopt;
    const QString what = QStringLiteral("reading the partial note");
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        logFailure(what, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // Malformed text throws, while valid JSON of the wrong shape gives none; both are logged and
    // count as no note.
    try {
        auto note = PartialFile::fromJson(Json::parse(bytes.cbegin(), bytes.cend()));
        if (!note)
            logFailure(what, QStringLiteral("%1 is not a partial note").arg(*path));
        return note;
    } catch (const Json::exception &error) {
        logFailure(what, QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void PartialStore::forgetNote(const QString &id) {
    m_cache.remove(id);
    const auto path = notePath(id);
    if (!path)
        return;
    m_forgotten.insert(id);
    // Queued behind any write of the same note, so that the note cannot come back.
    m_writer->remove(*path, [](const QString &error) { logFailure(QStringLiteral("deleting the partial note"), error); });
}

// The path may come from a note read from disk, so it is checked before anything is removed. A
// file already gone is no failure.
void PartialStore::deleteTempFile(const QString &path) const {
    if (!isTempFilePath(path) || !existsOrDangles(path))
        return;
    QFile file(path);
    if (!file.remove())
        logFailure(QStringLiteral("deleting a partial file"), file.errorString());
}

bool PartialStore::hasTempPrefix(const QString &fileName) const {
    // Every name starts with an empty prefix, so an empty one has to match nothing or any file
    // could be deleted.
    return !m_tempFilePrefix.isEmpty() && fileName.startsWith(m_tempFilePrefix, nameCase);
}

bool PartialStore::isTempFilePath(const QString &path) const {
    if (!m_tempFolder || path.isEmpty())
        return false;
    const QFileInfo file(path);
    if (!hasTempPrefix(file.fileName()))
        return false;
    // The folder is compared, not the file: a link in the file's place is judged by whoever opens it.
    const QString root = canonicalForm(*m_tempFolder);
    // If both folders were missing, their empty forms would be equal, hence the test of the root
    // first.
    return !root.isEmpty() && canonicalForm(file.absolutePath()) == root;
}

std::optional<QString> PartialStore::notePath(const QString &id) const {
    // A job id names one folder below dl; anything that could climb out of it has no note.
    if (!m_folder || !isSafePathPart(id))
        return std::nullopt;
    return *m_folder + QLatin1Char('/') + id + QLatin1Char('/') + QLatin1String(noteName);
}

void PartialStore::writeNote(const QString &id, const PartialFile &note) {
    const auto path = notePath(id);
    if (!path)
        return; // no folder yet: the cache holds the note for this run
    m_writer->write(*path, QByteArray::fromStdString(note.toJson().dump()),
                    [](const QString &error) { logFailure(QStringLiteral("saving the partial note"), error); });
}

// An id without a note path is passed over, as writeNote queues nothing for it either.
void PartialStore::settle(const QString &id) {
    if (const auto path = notePath(id))
        m_writer->settle(*path);
}

void PartialStore::flush() {
    m_writer->flush();
}
