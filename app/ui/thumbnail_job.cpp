/*
 * Carries one outcome from the fetch to the image response. The job's mutex guards both the
 * outcome and the pointer to the response, so whichever of finishing and attaching comes second
 * sees the other and sends the notice.
 */
#include "ui/thumbnail_job.h"

#include <QMetaObject>

void ThumbnailJob::succeed(QImage image) {
    _finish(std::move(image), {});
}

void ThumbnailJob::fail(QString error) {
    // An empty error string would read as success to the engine, so a failure always carries a
    // text.
    _finish({}, error.isEmpty() ? QStringLiteral("no image") : std::move(error));
}

bool ThumbnailJob::isDone() const {
    std::lock_guard lock(m_mutex);
    return m_done;
}

void ThumbnailJob::cancel() {
    std::lock_guard lock(m_mutex);
    m_canceled = true;
}

bool ThumbnailJob::isWanted() const {
    std::lock_guard lock(m_mutex);
    return !m_done && !m_canceled;
}

QImage ThumbnailJob::image() const {
    std::lock_guard lock(m_mutex);
    return m_image;
}

QString ThumbnailJob::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

// The first outcome wins; later calls change nothing. Notifying under the lock keeps the response
// alive meanwhile, since its destructor waits for the same lock.
void ThumbnailJob::_finish(QImage image, QString error) {
    std::lock_guard lock(m_mutex);
    if (m_done)
        return;
    m_done = true;
    m_image = std::move(image);
    m_error = std::move(error);
    if (m_response)
        m_response->_notify();
}

ThumbnailResponse::ThumbnailResponse(std::shared_ptr<ThumbnailJob> job)
    : m_job(std::move(job)) {
    std::lock_guard lock(m_job->m_mutex);
    m_job->m_response = this;
    if (m_job->m_done)
        _notify();
}

ThumbnailResponse::~ThumbnailResponse() {
    std::lock_guard lock(m_job->m_mutex);
    // The job can still finish after this, but then finds nobody to tell.
    m_job->m_response = nullptr;
}

QQuickTextureFactory *ThumbnailResponse::textureFactory() const {
    return QQuickTextureFactory::textureFactoryForImage(m_job->image());
}

void ThumbnailResponse::cancel() {
    m_job->cancel();
}

QString ThumbnailResponse::errorString() const {
    return m_job->error();
}

// Queued to the response's own thread, whoever finished the job: the engine connects to
// finished() only after the request returned, so it must never be emitted before that.
void ThumbnailResponse::_notify() {
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
}
