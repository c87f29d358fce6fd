#pragma once

#include "api/fixed_messages.h"
#include "async/clock.h"
#include "ui/downloader_app.h"
#include "ui/job_list_model.h"
#include "ui/screen_helpers.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The Downloads screen's state and actions: every job of the engine as a row, what each card's
// buttons do, and the one-second tick that moves the countdown of waiting jobs while the engine
// is quiet. What the user asked for is carried out even when the page goes meanwhile; only what
// the page says afterwards needs it alive.
class DownloadsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DownloaderApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(JobListModel *jobs READ jobs CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(bool hasFinished READ hasFinished NOTIFY hasFinishedChanged)
public:
    static constexpr qint64 tickMs = 1000;

    static QString pauseRefusedMessage() { return QStringLiteral("This download can't be paused."); }
    static QString alreadyListedMessage() { return fixed_message::alreadyInDownloads(); }
    static QString deleteFileTitle() { return QStringLiteral("Delete this file?"); }
    static QString deleteFileMessage() {
        return QStringLiteral("This file is kept inside the app, so removing it from the list also deletes the file.");
    }
    static QString deleteFileLabel() { return QStringLiteral("Delete"); }

    explicit DownloadsBackend(QObject *parent = nullptr);
    ~DownloadsBackend() override;

    DownloaderApp *app() const { return m_app; }
    void setApp(DownloaderApp *app);
    JobListModel *jobs() { return &m_jobs; }
    bool empty() const { return m_jobs.count() == 0; }
    bool hasFinished() const { return m_jobs.finishedCount() > 0; }

public Q_SLOTS:
    void cancel(const QString &jobId);
    // Says so when the transfer cannot be paused.
    void pause(const QString &jobId);
    void resume(const QString &jobId);
    // Says so when the same download is already waiting or running.
    void retry(const QString &jobId);
    void open(const QString &jobId);
    void showInFolder(const QString &jobId);
    // A saved file kept inside the app goes with its row: that is asked first. Other jobs go at once.
    void remove(const QString &jobId);
    // Every finished job at once, files kept inside the app included, without a question.
    void clearFinished();

Q_SIGNALS:
    void appChanged();
    void emptyChanged();
    void hasFinishedChanged();

private:
    // The engine's answer may come after the page is gone: `self` tells whether it is still there.
    static QCoro::Task<> _pauseOrSay(QPointer<DownloadsBackend> self, QPointer<DownloadEngine> engine, QString id);
    static QCoro::Task<> _retryOrSay(QPointer<DownloadsBackend> self, QPointer<DownloadEngine> engine, QString id);
    // Puts a message on screen, as long as the page is there to say it.
    void _say(const QString &text);
    void _watchServices();
    DownloadEngine *_engine() const;
    // The tick runs while a row waits: each one redraws the waiting rows alone.
    void _armTick();
    void _stopTick();
    void _tick();

    QPointer<DownloaderApp> m_app;
    QPointer<AppServices> m_services;
    QMetaObject::Connection m_servicesChanged;
    JobListModel m_jobs;
    ScreenHelpers m_helpers;
    // Held weakly: the page may be torn down after the services that own the clock.
    std::weak_ptr<async::Clock> m_clock;
    async::Clock::TimerId m_tick = 0;
};
