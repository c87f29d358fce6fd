#pragma once

#include "ui/downloader_app.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppPreferences;

// The Home screen's state and actions: the link field with its error, the paste and submit
// actions, and the two banners (a newer version, the service's notice) with their dismissals.
class HomeBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DownloaderApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString sitesTip READ sitesTip NOTIFY servicesChanged)
    Q_PROPERTY(bool updateShown READ updateShown NOTIFY bannersChanged)
    Q_PROPERTY(QString updateText READ updateText NOTIFY bannersChanged)
    Q_PROPERTY(QString updateLink READ updateLink NOTIFY bannersChanged)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY bannersChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY bannersChanged)
    Q_PROPERTY(QString noticeLink READ noticeLink NOTIFY bannersChanged)
public:
    explicit HomeBackend(QObject *parent = nullptr);

    static QString noLinkError() { return QStringLiteral("Paste the link of a video page (it starts with https://)."); }
    static QString emptyClipboardMessage() { return QStringLiteral("The clipboard is empty."); }

    DownloaderApp *app() const { return m_app; }
    void setApp(DownloaderApp *app);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QString errorText() const { return m_errorText; }
    QString sitesTip() const;

    bool updateShown() const { return m_updateShown; }
    QString updateText() const { return m_updateText; }
    QString updateLink() const { return m_updateLink; }
    bool noticeShown() const { return m_noticeShown; }
    QString noticeText() const { return m_noticeText; }
    QString noticeLink() const { return m_noticeLink; }

    // Test seams: where the pasted text comes from, and the preferences the dismissals go to
    // (none: the services').
    void setClipboardReader(std::function<QString()> reader) { m_readClipboard = std::move(reader); }
    void setPreferences(AppPreferences *preferences);

public Q_SLOTS:
    // Opens the Formats page for the link in the field; true when it did (the field then gives
    // up the focus), false when it shows the field's error instead.
    bool submit();
    // Fills the field from the clipboard; never submits.
    void paste();
    // Text dropped onto the window: fills the field and submits.
    void takeDrop(const QString &text);
    void dismissUpdate();
    void dismissNotice();

Q_SIGNALS:
    void appChanged();
    void servicesChanged();
    void textChanged();
    void errorTextChanged();
    void bannersChanged();

private:
    static QCoro::Task<> _storeUpdateDismissal(QPointer<HomeBackend> self, AppPreferences *preferences,
                                               QString version);
    static QCoro::Task<> _storeNoticeDismissal(QPointer<HomeBackend> self, AppPreferences *preferences, QString id);
    void _rebuildBanners();
    void _setErrorText(const QString &text);
    void _watchServices();
    AppPreferences *_preferences() const;

    QPointer<DownloaderApp> m_app;
    QPointer<AppServices> m_services;
    QPointer<AppPreferences> m_preferences;
    QMetaObject::Connection m_servicesChanged;
    QMetaObject::Connection m_configChanged;
    std::function<QString()> m_readClipboard;
    QString m_text;
    QString m_errorText;
    bool m_updateShown = false;
    QString m_updateText;
    QString m_updateLink;
    bool m_noticeShown = false;
    QString m_noticeText;
    QString m_noticeLink;
};
