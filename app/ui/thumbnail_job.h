#pragma once

#include <QImage>
#include <QQuickImageResponse>
#include <QString>

#include <memory>
#include <mutex>

class ThumbnailResponse;

// The outcome of one image request, shared by the response (on the image reader's thread) and
// the fetch (GUI thread, then a pool thread). Either side may go first; the response is told
// only while it exists.
class ThumbnailJob {
public:
    void succeed(QImage image);
    void fail(QString error);
    bool isDone() const;
    // The image is no longer shown: a fetch that has not started yet need not start for it.
    void cancel();
    // Not done and not canceled.
    bool isWanted() const;

    QImage image() const;
    QString error() const;

private:
    friend class ThumbnailResponse;
    void _finish(QImage image, QString error);

    mutable std::mutex m_mutex;
    ThumbnailResponse *m_response = nullptr;
    bool m_done = false;
    bool m_canceled = false;
    QImage m_image;
    QString m_error;
};

class ThumbnailResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    explicit ThumbnailResponse(std::shared_ptr<ThumbnailJob> job);
    ~ThumbnailResponse() override;

    QQuickTextureFactory *textureFactory() const override;
    // The engine still waits for finished(), which comes when the job ends.
    void cancel() override;
    QString errorString() const override;
    // What textureFactory() hands out (which needs a GUI application).
    QImage image() const { return m_job->image(); }

private:
    friend class ThumbnailJob;
    void _notify();

    std::shared_ptr<ThumbnailJob> m_job;
};
