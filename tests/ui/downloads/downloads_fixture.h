#pragma once

#include "ui/support/fake_app_services.h"

#include <QString>

namespace testing_support {

// Jobs the Downloads tests need beyond what the fake services make themselves.

// A job that the service turned away for want of a free slot: it waits 15 s before trying again.
QString addWaitingJob(FakeAppServices &fake, const QString &title, int page);
// A new running job that is the same download as `jobId` (same page, quality and type).
QString addSameDownload(FakeAppServices &fake, const QString &jobId);

} // namespace testing_support
