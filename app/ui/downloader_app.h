#pragma once

#include "core/app_services.h"
#include "ui/dialog_center.h"
#include "ui/message_center.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class DownloadEngine;

// The root state of the screens: the services every page reaches through it, the window's one
// message line and dialog, the update gate, the Downloads badge and the answer to the window's
// close request. Main.qml creates it around the services it receives; pages get it as `app`.
class DownloaderApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppServices *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(MessageCenter *messages READ messages CONSTANT)
    Q_PROPERTY(DialogCenter *dialogs READ dialogs CONSTANT)
    // Set by the page stack once it is built: the close question needs a layer to stand on.
    Q_PROPERTY(bool pagesReady READ pagesReady WRITE setPagesReady NOTIFY pagesReadyChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY updateChanged)
    Q_PROPERTY(QString updateUrl READ updateUrl NOTIFY updateChanged)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY servicesChanged)
    Q_PROPERTY(int activeJobs READ activeJobs NOTIFY activeJobsChanged)
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)
public:
    explicit DownloaderApp(QObject *parent = nullptr);
    ~DownloaderApp() override;

    AppServices *services() const { return m_services; }
    void setServices(AppServices *services);
    MessageCenter *messages() { return &m_messages; }
    DialogCenter *dialogs() { return &m_dialogs; }
    bool pagesReady() const { return m_pagesReady; }
    void setPagesReady(bool ready);
    bool asking() const { return m_asking; }
    bool updateRequired() const { return m_updateRequired; }
    QString updateUrl() const { return m_updateUrl; }
    QString appVersion() const;
    int activeJobs() const { return m_activeJobs; }
    int tabIndex() const;
    void setTabIndex(int index);

public Q_SLOTS:
    // Runs the close request; on exit, exitGranted() follows.
    void requestExit();
    // A back request on the frame: on another tab it goes to Home and answers true; on Home it
    // lets the request through (false).
    bool backOnFrame();
    // Ends the app through the operating-system gate ("Exit" of the update page).
    void exitApp();
    // Pushes the Formats page for `link` above the frame (the page stack does it).
    void openFormats(const QString &link);
    // Removes every page above the frame: the user is back on the tabs.
    void closePages();
    // Text dropped onto the window (a link, or text holding one): Home takes it.
    void dropText(const QString &text);

Q_SIGNALS:
    void servicesChanged();
    void pagesReadyChanged();
    void askingChanged();
    void updateChanged();
    void activeJobsChanged();
    void tabIndexChanged();
    void exitGranted();
    void formatsRequested(const QString &link);
    void pagesCloseRequested();
    void textDropped(const QString &text);

private:
    // The close request: true to let the app end, false to keep the window open. Asks first when
    // downloads are still running; a second request while asking answers false at once.
    QCoro::Task<bool> _onExitRequested();
    void _readUpdateGate();
    void _countActiveJobs();
    void _setAsking(bool asking);

    QPointer<AppServices> m_services;
    QPointer<DownloadEngine> m_engine;
    MessageCenter m_messages;
    DialogCenter m_dialogs;
    bool m_pagesReady = false;
    bool m_asking = false;
    bool m_updateRequired = false;
    QString m_updateUrl;
    int m_activeJobs = 0;
};
