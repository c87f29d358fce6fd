#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

// Where a job stands. The order is the ordinal; the text form is the name.
enum class JobState { waiting, starting, queued, preparing, downloading, paused, saving, saved, failed, canceled };

// The stored text of a state: its name ("waiting", "starting", ...).
QString jobStateName(JobState state);

// The state whose name equals `text` exactly; `failed` for any other text and for none.
JobState parseJobState(const std::optional<QString> &text);

// Whether the job holds a slot or is being saved: starting, queued, preparing, downloading, saving.
bool isActive(JobState state);

// Whether the job has stopped for good: saved, failed or canceled.
bool isFinished(JobState state);

// One row of the table "downloads": column name to value, in the table's column order. A null
// QVariant stands for SQL NULL; integers are qint64, texts QString.
using DownloadRow = std::vector<std::pair<QString, QVariant>>;

// The 27 columns of "downloads", in the table's order.
const QStringList &downloadColumns();
inline constexpr int downloadColumnCount = 27;

// One stored row, read cell by cell by column position (the order of downloadColumns()), so
// that a reader needs neither the column names nor a QVariant per cell.
class RecordCells {
public:
    // What a cell holds, as far as reading a record cares.
    enum class Kind { null, integer, text, other };

    virtual Kind kind(int column) const = 0;
    virtual qint64 integer(int column) const = 0; // only for a cell of kind integer
    virtual QString text(int column) const = 0;   // only for a cell of kind text
    // The cell as text whatever it holds, as QVariant::toString gives it: names a row in an error.
    virtual QString display(int column) const = 0;

protected:
    ~RecordCells() = default;
};

// One download job. The engine owns and changes it; screens only read it.
struct DownloadRecord {
    // Persistent: one field per column, in the table's order.
    QString id;
    QString pageUrl;
    QString title;
    std::optional<QString> thumbnailUrl;
    QString formatRef;
    QString qualityLabel;
    QString ext;
    std::optional<qint64> sizeBytes;
    bool sizeExact = false;
    qint64 createdAt = 0; // ms since the Unix epoch
    JobState state = JobState::waiting;
    std::optional<QString> serverId;
    std::optional<QString> downloadUrl;
    qint64 bytesDone = 0;
    qint64 totalBytes = 0; // 0: unknown
    qint64 bytesPrepared = 0;
    std::optional<QString> filePath;
    std::optional<qint64> finishedAt; // ms since the Unix epoch
    std::optional<QString> errorKind;
    std::optional<QString> errorMessage;
    bool retryable = false;
    int attempts = 0;
    qint64 notBeforeMs = 0;
    qint64 slotWaitSinceMs = 0;
    std::optional<qint64> resumableUntil; // seconds since the Unix epoch
    bool refRetried = false;
    bool paused = false;

    // In memory only; reset whenever a record is created or loaded.
    double speed = 0; // MB/s as the transfer reports it; 0 when unknown
    bool reconnecting = false;
    bool restarted = false;

    // bytesDone / totalBytes clamped to 0..1; none while the total is unknown.
    std::optional<double> progress() const;
    // The name the finished file is saved under.
    QString fileName() const;

    DownloadRow toMap() const;
    // Throws std::invalid_argument when id, page_url, title, format_ref, quality_label, ext or
    // created_at is missing or NULL, or when a column holds a value of the wrong kind.
    static DownloadRecord fromMap(const DownloadRow &row);
    // The same rules and error texts as fromMap, over cells read in place.
    static DownloadRecord fromCells(const RecordCells &cells);

    bool operator==(const DownloadRecord &) const = default;
};

// The file name for a title, quality label and extension: no characters that paths or Windows
// forbid, at most 120 UTF-16 units of title, "video" when nothing is left, "mp4" for an
// extension that is not 2 to 5 lower-case letters or digits.
QString buildFileName(const QString &title, const QString &qualityLabel, const QString &ext);
