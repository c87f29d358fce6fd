/*
 * Turns a download job into a database row and back, and builds the name its file gets on disk.
 * Writing pairs the values with downloadColumns() by position. Reading goes through the
 * RecordCells interface: fromMap wraps a row in MapCells, and fromCells pulls typed fields out
 * with RowReader, which throws std::invalid_argument at the first unusable cell, so no half-read
 * record gets out. Optional fields, counts and flags tolerate NULL, and an unknown state reads as
 * failed. The column list, the Column enum and the value array in toMap must keep the same order.
 */
#include "downloads/engine/download_record.h"

#include "core/windows_files.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace {

// Must follow the order of JobState, since jobStateName indexes this array with the enum value and
// parseJobState casts the index back. The names are stored in rows: after a rename, existing rows
// with the old name would read as failed.
constexpr std::array<const char *, 10> stateNames = {"waiting",     "starting", "queued", "preparing", "downloading",
                                                      "paused",      "saving",   "saved",  "failed",    "canceled"};

// Covers both the invalid QVariant that the optional helpers write for an empty value and a valid
// variant holding a null.
bool isNull(const QVariant &value) {
    return !value.isValid() || value.isNull();
}

// Bool and double are deliberately not integers here; a cell holding one is reported as
// Kind::other.
bool isInteger(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QVariant optionalText(const std::optional<QString> &text) {
    return text ? QVariant(*text) : QVariant();
}

QVariant optionalInteger(const std::optional<qint64> &number) {
    return number ? QVariant(*number) : QVariant();
}

// Written as a 64-bit integer, not as a bool: isInteger rejects a bool variant, and
// RowReader::flag would then read true back as false.
QVariant flag(bool value) {
    return QVariant(qint64(value ? 1 : 0));
}

// A row by column name; rows built by toMap or the store are in table order, so the index
// usually hits.
class MapCells final : public RecordCells {
public:
    // Keeps a reference, so the row must outlive this object.
    explicit MapCells(const DownloadRow &row) : m_row(row) {}

    Kind kind(int column) const override {
        const QVariant *v = value(column);
        // A column the row lacks counts as NULL, so a row with fewer columns still loads if the
        // required ones are there.
        if (!v || isNull(*v))
            return Kind::null;
        if (v->typeId() == QMetaType::QString)
            return Kind::text;
        return isInteger(*v) ? Kind::integer : Kind::other;
    }
    // integer() and text() use the cell without a null check: call them only after kind() has
    // returned the matching kind. display() may be called for any cell.
    qint64 integer(int column) const override { return value(column)->toLongLong(); }
    QString text(int column) const override { return value(column)->toString(); }
    QString display(int column) const override {
        const QVariant *v = value(column);
        return v ? v->toString() : QString();
    }

private:
    // None when the row lacks the column.
    const QVariant *value(int column) const {
        // The position is trusted only if the name there matches. Otherwise the row is searched by
        // name, so a row in another order gives the same result, only more slowly.
        const QString &name = downloadColumns().at(column);
        if (column < int(m_row.size()) && m_row[column].first == name)
            return &m_row[column].second;
        const auto it = std::find_if(m_row.cbegin(), m_row.cend(), [&](const auto &cell) { return cell.first == name; });
        return it == m_row.cend() ? nullptr : &it->second;
    }

    const DownloadRow &m_row;
};

// Reads typed fields from the cells; the first cell of the wrong kind rejects the row.
class RowReader {
public:
    using Kind = RecordCells::Kind;

    explicit RowReader(const RecordCells &cells) : m_cells(cells) {}

    QString requiredText(int column) const {
        const Kind kind = m_cells.kind(column);
        if (kind == Kind::null)
            fail(column, "is missing");
        return text(column, kind);
    }

    std::optional<QString> optionalText(int column) const {
        const Kind kind = m_cells.kind(column);
        if (kind == Kind::null)
            return std::nullopt;
        return text(column, kind);
    }

    qint64 requiredInteger(int column) const {
        const Kind kind = m_cells.kind(column);
        if (kind == Kind::null)
            fail(column, "is missing");
        return integer(column, kind);
    }

    std::optional<qint64> optionalInteger(int column) const {
        const Kind kind = m_cells.kind(column);
        if (kind == Kind::null)
            return std::nullopt;
        return integer(column, kind);
    }

    // NULL reads as 0, but a text or another wrong kind still rejects the row.
    qint64 count(int column) const {
        return optionalInteger(column).value_or(0);
    }

    // Only exactly 1 is true; anything else, NULL included, is false.
    bool flag(int column) const {
        // A cell of the wrong kind gives false here instead of rejecting the row, so a text "1" is
        // false too.
        return m_cells.kind(column) == Kind::integer && m_cells.integer(column) == 1;
    }

    // Names the row by its id so that the log entry can be traced. display() is used because the
    // id cell may itself be of the wrong kind. With id a1 and a NULL created_at, the message is
    // "download record a1: created_at is missing".
    [[noreturn]] void fail(int column, const char *problem) const {
        const QString rowName = m_cells.kind(0) == Kind::null
                                    ? QStringLiteral("a download record")
                                    : QStringLiteral("download record ") + m_cells.display(0);
        throw std::invalid_argument(
            (rowName + QStringLiteral(": ") + downloadColumns().at(column) + QLatin1Char(' ') + QLatin1String(problem))
                .toStdString());
    }

private:
    QString text(int column, Kind kind) const {
        if (kind != Kind::text)
            fail(column, "is not a text");
        return m_cells.text(column);
    }

    qint64 integer(int column, Kind kind) const {
        if (kind != Kind::integer)
            fail(column, "is not an integer");
        return m_cells.integer(column);
    }

    const RecordCells &m_cells;
};

// Column positions, in the table's order.
enum Column {
    // Each value is an index into downloadColumns(). A new column goes in at the same position
    // here, in that list and in toMap.
    cId, cPageUrl, cTitle, cThumbnailUrl, cFormatRef, cQualityLabel, cExt, cSizeBytes, cSizeExact, cCreatedAt,
    cState, cServerId, cDownloadUrl, cBytesDone, cTotalBytes, cBytesPrepared, cFilePath, cFinishedAt, cErrorKind,
    cErrorMessage, cRetryable, cAttempts, cNotBeforeMs, cSlotWaitSinceMs, cResumableUntil, cRefRetried, cPaused,
};

} // namespace

// at() throws std::out_of_range for a value outside the enum instead of reading past the array.
QString jobStateName(JobState state) {
    return QLatin1String(stateNames.at(std::size_t(state)));
}

// Matching is exact and case-sensitive. NULL, "Paused" or an unknown name becomes failed, a
// finished state that start-up neither resumes nor queues again.
JobState parseJobState(const std::optional<QString> &text) {
    if (text) {
        for (std::size_t i = 0; i < stateNames.size(); ++i) {
            if (*text == QLatin1String(stateNames[i]))
                return JobState(i);
        }
    }
    return JobState::failed;
}

// Waiting and paused jobs are neither active nor finished, so the two predicates are not
// opposites.
bool isActive(JobState state) {
    switch (state) {
    case JobState::starting:
    case JobState::queued:
    case JobState::preparing:
    case JobState::downloading:
    case JobState::saving:
        return true;
    default:
        return false;
    }
}

// Failed counts as finished: _onEvent drops later reports for such a job, and clearing the
// finished jobs covers it as well.
bool isFinished(JobState state) {
    return state == JobState::saved || state == JobState::failed || state == JobState::canceled;
}

const QStringList &downloadColumns() {
    // Built once at the first call and never changed, so callers may hold the returned reference.
    static const QStringList columns = {
        QStringLiteral("id"),
        QStringLiteral("page_url"),
        QStringLiteral("title"),
        QStringLiteral("thumbnail_url"),
        QStringLiteral("format_ref"),
        QStringLiteral("quality_label"),
        QStringLiteral("ext"),
        QStringLiteral("size_bytes"),
        QStringLiteral("size_exact"),
        QStringLiteral("created_at"),
        QStringLiteral("state"),
        QStringLiteral("server_id"),
        QStringLiteral("download_url"),
        QStringLiteral("bytes_done"),
        QStringLiteral("total_bytes"),
        QStringLiteral("bytes_prepared"),
        QStringLiteral("file_path"),
        QStringLiteral("finished_at"),
        QStringLiteral("error_kind"),
        QStringLiteral("error_message"),
        QStringLiteral("retryable"),
        QStringLiteral("attempts"),
        QStringLiteral("not_before_ms"),
        QStringLiteral("slot_wait_since_ms"),
        QStringLiteral("resumable_until"),
        QStringLiteral("ref_retried"),
        QStringLiteral("paused"),
    };
    return columns;
}

std::optional<double> DownloadRecord::progress() const {
    // An unknown total gives no value, which is different from 0 percent and also avoids a
    // division by zero.
    if (totalBytes <= 0)
        return std::nullopt;
    // More bytes than the total are possible when the size was only an estimate: 1200 of 1000
    // gives 1.0, not 1.2.
    return std::clamp(double(bytesDone) / double(totalBytes), 0.0, 1.0);
}

QString DownloadRecord::fileName() const {
    return buildFileName(title, qualityLabel, ext);
}

DownloadRow DownloadRecord::toMap() const {
    // The loop below reads one value per column by index, so a column added to the list without a
    // value here would make it read past the end.
    const QVariant values[] = {
        id,
        pageUrl,
        title,
        optionalText(thumbnailUrl),
        formatRef,
        qualityLabel,
        ext,
        optionalInteger(sizeBytes),
        flag(sizeExact),
        createdAt,
        jobStateName(state),
        optionalText(serverId),
        optionalText(downloadUrl),
        bytesDone,
        totalBytes,
        bytesPrepared,
        optionalText(filePath),
        optionalInteger(finishedAt),
        optionalText(errorKind),
        optionalText(errorMessage),
        flag(retryable),
        qint64(attempts),
        notBeforeMs,
        slotWaitSinceMs,
        optionalInteger(resumableUntil),
        flag(refRetried),
        flag(paused),
    };
    const QStringList &columns = downloadColumns();
    DownloadRow row;
    row.reserve(columns.size());
    for (int i = 0; i < columns.size(); ++i)
        row.emplace_back(columns[i], values[i]);
    return row;
}

DownloadRecord DownloadRecord::fromMap(const DownloadRow &row) {
    // The temporary MapCells lives until fromCells returns, and the record holds copies, so
    // nothing refers to the row afterwards.
    return fromCells(MapCells(row));
}

DownloadRecord DownloadRecord::fromCells(const RecordCells &cells) {
    const RowReader r(cells);
    DownloadRecord record;
    record.id = r.requiredText(cId);
    record.pageUrl = r.requiredText(cPageUrl);
    record.title = r.requiredText(cTitle);
    record.thumbnailUrl = r.optionalText(cThumbnailUrl);
    record.formatRef = r.requiredText(cFormatRef);
    record.qualityLabel = r.requiredText(cQualityLabel);
    record.ext = r.requiredText(cExt);
    record.sizeBytes = r.optionalInteger(cSizeBytes);
    record.sizeExact = r.flag(cSizeExact);
    record.createdAt = r.requiredInteger(cCreatedAt);
    // A NULL or unknown state becomes failed, but a cell that is not text rejects the row.
    record.state = parseJobState(r.optionalText(cState));
    record.serverId = r.optionalText(cServerId);
    record.downloadUrl = r.optionalText(cDownloadUrl);
    record.bytesDone = r.count(cBytesDone);
    record.totalBytes = r.count(cTotalBytes);
    record.bytesPrepared = r.count(cBytesPrepared);
    record.filePath = r.optionalText(cFilePath);
    record.finishedAt = r.optionalInteger(cFinishedAt);
    record.errorKind = r.optionalText(cErrorKind);
    record.errorMessage = r.optionalText(cErrorMessage);
    record.retryable = r.flag(cRetryable);
    // Clamped before narrowing to int, so a stored 5000000000 becomes 2147483647 instead of
    // wrapping, and a negative count becomes 0.
    record.attempts = int(std::clamp<qint64>(r.count(cAttempts), 0, std::numeric_limits<int>::max()));
    record.notBeforeMs = r.count(cNotBeforeMs);
    record.slotWaitSinceMs = r.count(cSlotWaitSinceMs);
    record.resumableUntil = r.optionalInteger(cResumableUntil);
    record.refRetried = r.flag(cRefRetried);
    record.paused = r.flag(cPaused);
    return record;
}

// Cleans title, label and extension separately, then joins them. The title "..My: clip" with label
// "720p" and extension "webm" gives "My clip - 720p.webm".
QString buildFileName(const QString &title, const QString &qualityLabel, const QString &ext) {
    // Characters that change how a name reads without showing themselves: bidirectional
    // controls, zero-width characters, the byte-order mark and DEL.
    static const QRegularExpression spoofing(QStringLiteral("[\\x{202a}-\\x{202e}\\x{2066}-\\x{2069}"
                                                            "\\x{200b}-\\x{200d}\\x{2060}\\x{feff}\\x{7f}]"));
    // Characters Windows does not allow in file names, and control characters. They become spaces
    // so that the words around them stay apart.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x{0}-\\x{1f}]"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // Dots and the space that may follow them: the name starts with neither.
    static const QRegularExpression leadingDots(QStringLiteral("^[. ]+"));
    static const QRegularExpression labelJunk(QStringLiteral("[^A-Za-z0-9 ._-]"));
    static const QRegularExpression safeExt(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]{2,5}")));
    constexpr int maxTitle = 120;

    QString name = title;
    // Invisible characters go without a space in their place, since a reader saw no gap there.
    name.remove(spoofing);
    name.replace(forbidden, QStringLiteral(" "));
    // Runs after the replacement above, which can leave several spaces in a row: "a: b" first
    // becomes two spaces, then one.
    name.replace(whiteSpace, QStringLiteral(" "));
    name = name.trimmed();
    name.remove(leadingDots);
    // A title made only of dots, spaces or forbidden characters ends up empty here.
    if (name.isEmpty())
        name = QStringLiteral("video");
    // The size counts UTF-16 units, so a cut at 120 can fall inside a surrogate pair; the lone
    // first half is then dropped. The second trim removes a space left at the cut.
    if (name.size() > maxTitle) {
        name.truncate(maxTitle);
        if (name.back().isHighSurrogate()) // never leave half a character behind
            name.chop(1);
        name = name.trimmed();
    }

    QString label = qualityLabel;
    // Only ASCII letters, digits, space, dot, underscore and hyphen stay: "1080p (60fps)" becomes
    // "1080p 60fps". An empty result leaves out the separator too.
    label.remove(labelJunk);
    label = label.trimmed();
    const QString labelPart = label.isEmpty() ? QString() : QStringLiteral(" - ") + label;

    // The whole extension must be two to five lower-case letters or digits. "MP4" and "tar.gz"
    // both fail and become mp4.
    const QString extension = safeExt.match(ext).hasMatch() ? ext : QStringLiteral("mp4");
    // 120 units of a title in Chinese or Japanese are more bytes than a Linux name may hold: the
    // title gives way, the label and the extension stay.
    return fittedFileName(name + labelPart + QLatin1Char('.') + extension);
}
