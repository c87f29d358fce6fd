#pragma once

#include "downloads/engine/download_record.h"

#include <QString>

#include <optional>

// The one-line texts that describe a download job, shared by the Home screen's recent tiles and
// the Downloads screen's job cards. Now is a parameter: screens pass their clock's time.

// The status line: what the job is doing, with a first line of its own when a lost transfer
// starts over.
QString jobStatusText(const DownloadRecord &record, qint64 nowMs);
// The whole percent of the transfer as the status line writes it; none while the total is unknown.
std::optional<qint64> jobPercent(const DownloadRecord &record);

// The quality label and, when known, the size: "1080p - ~245 MB".
QString jobSubtitle(const DownloadRecord &record);

// Month, day and time of day in local time: "Mar 5, 09:07"; empty for a time the calendar
// cannot hold.
QString shortDate(qint64 msSinceEpoch);
