#pragma once

#include "api/models.h"

#include <QString>

#include <optional>
#include <vector>

// One row of the format list the user picks from. A value: built by normalizeFormats and never
// changed afterwards.
struct FormatChoice {
    QString ref;     // the format reference; identifies the row
    int height = 0;  // 0 when unknown
    QString label;   // "1080p", "128 kbps", or the service's own wording
    int fps = 0;     // whole frames per second when above 30, else 0
    std::optional<qint64> sizeBytes; // absent when unknown or not positive
    bool sizeExact = false;
    QString badge;   // "4K", "2K", "Full HD", "HD", "MP3" or empty
    bool isVideo = true;
    QString ext;     // without dot: two to five lower-case letters or digits
    int bitrate = 0; // kbit/s, 0 when unknown

    // The label with the frame rate appended when it is high ("1080p60"); a job stores this as
    // its quality.
    QString title() const;

    bool operator==(const FormatChoice &) const = default;
};

// The rows for the lookup's raw formats: video before audio, best first, without repeats.
std::vector<FormatChoice> normalizeFormats(const std::vector<FormatItem> &items);

// The row selected when the list is shown: the first one.
std::optional<FormatChoice> preselect(const std::vector<FormatChoice> &choices);

// A usable file extension: the given one lower-cased when it looks like an extension, else the
// default of the media type. A null text counts as empty.
QString cleanExt(const QString &ext, bool isVideo);

// Decimal units: "2.50 GB", "123 MB", "1.0 MB".
QString formatBytes(qint64 bytes);

// The row's size for display, "~" in front of an estimate; empty when unknown.
QString formatSize(const FormatChoice &choice);

// "0:59", "10:00", "1:02:05"; empty for less than a second or a value that is not finite.
QString formatDuration(std::optional<double> seconds);
