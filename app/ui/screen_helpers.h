#pragma once

#include "ui/downloader_app.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What several screens do the same way: open a web link, open or show a saved file, put a
// message on screen. Each screen creates its own; what it reports after waiting is dropped when
// that screen (and so this object) is gone.
class ScreenHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DownloaderApp *app READ app WRITE setApp NOTIFY appChanged)
public:
    explicit ScreenHelpers(QObject *parent = nullptr);

    DownloaderApp *app() const { return m_app; }
    void setApp(DownloaderApp *app);

    static QString savedElsewhereMessage() { return QStringLiteral("This file is in your Downloads folder."); }
    static QString linkFailedMessage() { return QStringLiteral("Could not open the link."); }
    static QString noAppMessage() { return QStringLiteral("No app could open this file."); }
    static QString fileMissingMessage() {
        return QStringLiteral("Could not find this file. It may have been moved or deleted.");
    }

public Q_SLOTS:
    void showMessage(const QString &text);
    // Opens a web page in the browser; an empty link does nothing, anything but a web link (or a
    // link the system refuses) says "Could not open the link.".
    void openExternal(const QString &link);
    // A saved job's file with its default program.
    void openSavedJob(const QString &jobId);
    // A saved job's file selected in its folder.
    void showSavedJob(const QString &jobId);

Q_SIGNALS:
    void appChanged();

private:
    QPointer<DownloaderApp> m_app;
};
