#pragma once

#include "downloads/engine/download_record.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <memory>
#include <vector>

class AppServices;
class DownloadEngine;
namespace async {
class Clock;
}

// The engine's jobs as rows for the Home screen's recent tiles and the Downloads screen's cards:
// the job texts, the progress bar and the buttons each state allows. Rows follow the engine's
// order (newest first). An engine notification moves, inserts and removes rows and signals only
// the roles whose values changed, so scroll position and focus survive progress updates.
class JobListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("core/app_services.h")
    Q_MOC_INCLUDE("downloads/engine/download_engine.h")
    Q_PROPERTY(AppServices *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(DownloadEngine *engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int finishedCount READ finishedCount NOTIFY finishedCountChanged)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY waitingCountChanged)
public:
    enum Role {
        JobIdRole = Qt::UserRole + 1,
        TitleRole,
        ThumbnailUrlRole,
        StateRole,
        StatusTextRole,
        StatusToneRole,
        SubtitleRole,
        DateTextRole,
        RecentLineRole,
        ProgressRole,
        ShowProgressRole,
        IndeterminateRole,
        SavedRole,
        CanPauseRole,
        CanResumeRole,
        CanCancelRole,
        CanRetryRole,
        CanOpenRole,
        CanShowInFolderRole,
        CanRemoveRole,
        IsPrivateRole,
        SpokenTextRole,
        EndRole
    };
    Q_ENUM(Role)
    static constexpr int roleCount = EndRole - JobIdRole;

    explicit JobListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes the engine and the clock of `services`; none clears both.
    AppServices *services() const;
    void setServices(AppServices *services);
    DownloadEngine *engine() const;
    void setEngine(DownloadEngine *engine);
    // Where now comes from for the waiting countdown; none: the system's time.
    void setClock(async::Clock *clock);
    // How many of the newest jobs are shown; 0 shows all.
    int limit() const { return m_limit; }
    void setLimit(int limit);
    int count() const { return static_cast<int>(m_rows.size()); }
    // Saved, failed and canceled jobs among all of the engine's, whatever the limit.
    int finishedCount() const { return m_finishedCount; }
    // Waiting jobs among the rows shown: their countdown moves while the engine is quiet.
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }

    // Shows `jobs` (newest first, as the engine holds them) as refresh() shows the engine's.
    // Public for lists that have no engine behind them: the screenshot scenes and the tests.
    void showJobs(const std::vector<std::shared_ptr<DownloadRecord>> &jobs);

public Q_SLOTS:
    // Reads the engine's jobs again: the waiting countdown moves on even while the engine is quiet.
    void refresh();
    // Updates the rows of the given jobs alone, and the counts when a shown one changed state,
    // as refresh() would; for notifications that name their jobs and keep the list and its order.
    void refreshJobs(const QSet<QString> &ids);
    // Redraws the waiting rows alone, from their records as they stand: the countdown moves on
    // without going over every job.
    void refreshWaiting();

Q_SIGNALS:
    void servicesChanged();
    void engineChanged();
    void limitChanged();
    void countChanged();
    void finishedCountChanged();
    void waitingCountChanged();

private:
    using Values = std::array<QVariant, roleCount>;
    struct Row {
        QString id;
        // The record as of the last update: an unchanged record keeps its values, so an update
        // costs a comparison per row, not a row's texts.
        DownloadRecord seen;
        // Made from `seen` when a view first asks for the row: a long history costs only the
        // rows in view, and rows nobody has read need no change signals.
        mutable Values values;
        mutable bool made = false;
    };
    // What an update does to a row it keeps.
    enum class Update { keep, record, values };
    // A waiting job and its row as of the last update (rows only change in an update).
    struct WaitingRow {
        int row = 0;
        std::weak_ptr<const DownloadRecord> record;
    };

    Values _values(const DownloadRecord &record, qint64 nowMs, const QString &dateText) const;
    // The date text of the record's time, from the texts of the last update when it is there;
    // `dates` collects the texts this update uses.
    QString _dateText(const DownloadRecord &record, QHash<qint64, QString> &dates) const;
    // The row's values, made now if no view asked for them before.
    const Values &_madeValues(const Row &row) const;
    qint64 _nowMs() const;
    using Shown = std::vector<const DownloadRecord *>;
    void _removeGone(const Shown &shown);
    void _moveIntoOrder(const Shown &shown);
    bool _sameOrder(const Shown &shown) const;
    void _insertNew(const Shown &shown);
    void _signalChanges(const Shown &shown, const std::vector<Values> &values, const std::vector<Update> &updates);
    void _keepDateTexts(QHash<qint64, QString> dates);
    void _signalRow(int row, const Values &now);
    int _rowOf(const QString &id) const;
    // Updates the rows of the named jobs shown; true when one of them changed state. Reads the
    // whole list instead when it finds the list changed.
    bool _updateRows(const QSet<QString> &ids);
    // The finished and waiting counts again, after named jobs changed state.
    void _recount();
    // The waiting rows and the finished count from `jobs`, whose first rows the list shows;
    // signals the counts that moved.
    void _countStates(const std::vector<std::shared_ptr<DownloadRecord>> &jobs);
    void _indexRows();
    void _onEngineChanged();

    QPointer<AppServices> m_services;
    QPointer<DownloadEngine> m_engine;
    QMetaObject::Connection m_servicesGone;
    QMetaObject::Connection m_engineChanged;
    QMetaObject::Connection m_engineGone;
    async::Clock *m_clock = nullptr;
    int m_limit = 0;
    int m_finishedCount = 0;
    std::vector<Row> m_rows;
    QHash<QString, int> m_rowById; // made again whenever rows come, go or move
    std::vector<WaitingRow> m_waiting;
    mutable QHash<qint64, QString> m_dateTexts; // by time, for the rows shown
    // Set when what the values depend on besides the record changed (engine, clock).
    bool m_remakeAll = true;
};
