#pragma once

#include "remote_config/remote_config_service.h"
#include "ui/downloader_app.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppPreferences;

// The Settings screen's state and actions: the history switch with its question, the manual
// update check and its status, and clearing the download history. The switch only ever shows
// the stored preference; the check's state lives as long as the page.
class SettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DownloaderApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool keepHistory READ keepHistory NOTIFY keepHistoryChanged)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY appChanged)
    Q_PROPERTY(QString privacyUrl READ privacyUrl NOTIFY appChanged)
    Q_PROPERTY(QString termsUrl READ termsUrl NOTIFY appChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY updateCheckChanged)
    Q_PROPERTY(QString updateStatus READ updateStatus NOTIFY updateCheckChanged)
    Q_PROPERTY(QString updateLink READ updateLink NOTIFY updateCheckChanged)
public:
    explicit SettingsBackend(QObject *parent = nullptr);

    static QString checkFailedText() { return QStringLiteral("Couldn't check. Check your connection and try again."); }
    static QString upToDateText() { return QStringLiteral("You have the latest version."); }
    static QString historyClearedMessage() { return QStringLiteral("History cleared."); }

    DownloaderApp *app() const { return m_app; }
    void setApp(DownloaderApp *app);
    bool keepHistory() const;
    QString appVersion() const;
    QString privacyUrl() const;
    QString termsUrl() const;
    bool checking() const { return m_checking; }
    // Empty before the first check and while one runs.
    QString updateStatus() const { return m_updateStatus; }
    // The page of the newer version, when the last check found one and named it.
    QString updateLink() const { return m_updateLink; }

public Q_SLOTS:
    // The switch was clicked: on at once; off only after "Turn off history?" is answered "Turn off".
    void requestKeepHistory(bool keep);
    // Runs one check at a time; a click while checking does nothing.
    void checkForUpdates();
    // Clears the finished jobs, asking first when that deletes files kept inside the app.
    void clearHistory();

Q_SIGNALS:
    void appChanged();
    void keepHistoryChanged();
    void updateCheckChanged();

private:
    // The check may end after the page is gone: `self` tells whether it is still there.
    static QCoro::Task<> _runCheck(QPointer<SettingsBackend> self, QPointer<AppServices> services);
    void _finishCheck(const UpdateCheckResult &result);
    void _watchServices();

    QPointer<DownloaderApp> m_app;
    QPointer<AppServices> m_services;
    QMetaObject::Connection m_servicesChanged;
    QMetaObject::Connection m_preferencesChanged;
    bool m_checking = false;
    QString m_updateStatus;
    QString m_updateLink;
};
