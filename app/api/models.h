#pragma once

#include <QString>

#include <optional>
#include <vector>

// What the web service says about videos and server jobs.

struct RouteResult {
    QString status = QStringLiteral("validated");
};

enum class SizeKind { exact, estimated };

// One raw format of a looked-up video.
struct FormatItem {
    QString ref; // the format reference: stored with the job, sent back to start it
    std::optional<int> height;
    std::optional<double> fps;
    QString label;
    std::optional<qint64> sizeBytes;
    SizeKind sizeKind = SizeKind::estimated;
    bool isVideo = true;
    QString ext;
    std::optional<int> bitrate; // kbit/s, audio only

    bool operator==(const FormatItem &) const = default;
};

struct ExtractResult {
    std::optional<QString> title;
    std::optional<QString> thumbnail; // possibly relative to the service origin
    std::optional<double> duration;   // seconds
    std::vector<FormatItem> formats;
};

enum class JobPhase { queued, preparing, ready, failed };

enum class Handoff { none, delivered };

struct StartedDownload {
    QString jobId;
    JobPhase phase = JobPhase::queued;
    QString filePath; // relative to the service origin
};

struct DownloadStatus {
    JobPhase phase = JobPhase::queued;
    std::optional<qint64> bytesDone;
    std::optional<qint64> totalBytes;
    std::optional<QString> errorKind;
    Handoff handoff = Handoff::none;
    std::optional<QString> message;
    bool permanent = false;
    std::optional<QString> ext;

    bool operator==(const DownloadStatus &) const = default;
};

// A format reference read back: "u", "f", then at most "yc", "fid" and "br".
struct FormatRef {
    QString url;
    QString format; // "mp4" or "mp3"
    std::optional<QString> ytChoice;
    std::optional<QString> formatId;
    std::optional<int> audioBitrate; // 128, 256 or 320

    bool operator==(const FormatRef &) const = default;
};
