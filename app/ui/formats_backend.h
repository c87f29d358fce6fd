#pragma once

#include "api/errors.h"
#include "api/fixed_messages.h"
#include "api/models.h"
#include "ui/downloader_app.h"
#include "ui/format_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The Formats page for one link: looks the video up, holds its rows and the chosen one, and
// hands the choice to the download engine. What a lookup or an enqueue reports after the page
// (and so this object) is gone is dropped; a started job still exists.
class FormatsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DownloaderApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stateChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString thumbnail READ thumbnail NOTIFY stateChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY stateChanged)
    Q_PROPERTY(FormatListModel *formats READ formats CONSTANT)
    Q_PROPERTY(QString selectedRef READ selectedRef NOTIFY selectionChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY selectionChanged)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY downloadableChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY downloadableChanged)
public:
    explicit FormatsBackend(QObject *parent = nullptr);

    static QString defaultTitle() { return QStringLiteral("Video"); }
    static QString pickText() { return QStringLiteral("Pick a quality"); }
    static QString duplicateMessage() { return fixed_message::alreadyInDownloads(); }

    DownloaderApp *app() const { return m_app; }
    void setApp(DownloaderApp *app);
    QString link() const { return m_link; }
    void setLink(const QString &link);

    bool loading() const { return m_loading; }
    bool hasError() const { return m_error.has_value(); }
    const std::optional<ApiException> &error() const { return m_error; }
    QString errorText() const;
    // Offered when asking again may help: the service said so, or no answer came at all.
    bool canRetry() const;
    bool hasResult() const { return m_result.has_value(); }
    QString title() const;
    QString thumbnail() const;
    QString durationText() const;
    FormatListModel *formats() { return &m_formats; }
    QString selectedRef() const { return m_selectedRef; }
    int selectedRow() const { return m_formats.selectedRow(); }
    const FormatChoice *selected() const;
    QString buttonText() const;
    bool canDownload() const { return selected() && !m_busy; }
    bool busy() const { return m_busy; }

public Q_SLOTS:
    // Looks the link up (again); a lookup already running is left to finish.
    void load();
    // Makes row `row` the chosen one; a row outside the list changes nothing.
    void select(int row);
    // Moves the choice by `delta` rows, stopping at either end; with none chosen, the first.
    void moveSelection(int delta);
    // Hands the chosen format to the engine once; then the Downloads tab shows it.
    void download();

Q_SIGNALS:
    void appChanged();
    void linkChanged();
    void stateChanged();
    void selectionChanged();
    void downloadableChanged();

private:
    // Both waits may outlive the page: `self` tells whether it is still shown.
    static QCoro::Task<> _lookUp(QPointer<FormatsBackend> self, DownloaderApi *api, QString link);
    static QCoro::Task<> _enqueue(QPointer<FormatsBackend> self, DownloadEngine *engine, FormatChoice choice,
                                  QString link, std::optional<QString> thumbnail, QString title);
    // Where a lookup or an enqueue lands; ignored once this object is gone.
    void _takeResult(ExtractResult result);
    void _takeError(ApiException error);
    void _downloadDone(bool duplicate);
    void _setSelectedRef(const QString &ref);
    void _setBusy(bool busy);

    QPointer<DownloaderApp> m_app;
    QString m_link;
    bool m_loading = true;
    bool m_lookupRunning = false;
    std::optional<ApiException> m_error;
    std::optional<ExtractResult> m_result;
    FormatListModel m_formats;
    QString m_selectedRef;
    bool m_busy = false;
};
