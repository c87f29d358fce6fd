#pragma once

#include "downloads/engine/download_record.h"

#include <QString>

// A history as years of use leave it: mostly saved files, some failures and cancellations, a
// few downloads the user paused. Titles, links, server jobs and thumbnails differ from job to
// job; quality labels, extensions and error texts come from small sets, as they do in real use.
// Job `i` was created `i` minutes after the first. Nothing of it is waiting or running, so a
// start on it asks the network for nothing.
DownloadRecord sampleRecord(int i, const QString &downloadsFolder);
