/*
 * Scripts the fake web service for the page's QML tests and reads back what the engine holds. A
 * test sets the fake first, since the other methods use it unchecked, then scripts an answer or a
 * failure before the page looks its link up. Job count and quality come straight from the engine's
 * list, so they reflect the moment of the call.
 */
#include "formats_script.h"

#include "downloads/engine/download_engine.h"

#include <chrono>

namespace testing_support {

void FormatsScript::setFake(FakeAppServices *fake) {
    m_fake = fake;
    if (m_fake) {
        m_fake->api().startDownloadAnswers.byDefault(
            StartedDownload{QStringLiteral("server-1"), JobPhase::queued, {}}, std::chrono::hours(1));
    }
}

void FormatsScript::answerVideo(const QString &title, int count, int delayMs) {
    ExtractResult result;
    result.title = title;
    result.duration = 212;
    static constexpr int heights[] = {1080, 720, 480};
    for (int i = 0; i < count; ++i) {
        FormatItem item;
        item.ref = QStringLiteral("ref-%1").arg(i);
        item.height = heights[i % 3];
        // Distinct labels keep every row: normalising drops repeats of a label.
        item.label = QStringLiteral("%1p").arg(item.height.value_or(0));
        item.fps = i < 3 ? 30.0 : 30.0 + i;
        // Falls by 1 MB a row: 900 MB, then 899 MB, marked exact and estimated in turn.
        item.sizeBytes = qint64(900 - i) * 1'000'000;
        item.sizeKind = i % 2 == 0 ? SizeKind::exact : SizeKind::estimated;
        item.ext = QStringLiteral("mp4");
        result.formats.push_back(item);
    }
    m_fake->api().extractAnswers.answer(result, std::chrono::milliseconds(delayMs));
}

void FormatsScript::failLookup(int statusCode, const QString &message, bool retryable, int delayMs) {
    m_fake->api().extractAnswers.fail(ApiException(statusCode, QStringLiteral("refused"), message, retryable),
                                      std::chrono::milliseconds(delayMs));
}

int FormatsScript::jobCount() const {
    return static_cast<int>(m_fake->services()->engine()->jobs().size());
}

QString FormatsScript::firstJobQuality() const {
    // An empty list gives an empty string, so a test can ask before a job exists.
    const auto &jobs = m_fake->services()->engine()->jobs();
    return jobs.empty() ? QString() : jobs.front()->qualityLabel;
}

} // namespace testing_support
