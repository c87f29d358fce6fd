/*
 * Keeps a list of rows in step with the engine's jobs and tells views exactly what changed. Each
 * row holds a snapshot of its record and, once somebody has read it, the role values made from
 * that snapshot. A whole update goes through showJobs, which removes, moves and inserts rows and
 * then signals changed values; an update that names its jobs goes through _updateRows and falls
 * back to the whole path when the rows no longer fit. Both end in _signalRow for values, and the
 * waiting and finished counts follow once the rows are settled. The clock feeds the status texts,
 * so replacing it, the services or the engine makes all read rows anew.
 */
#include "ui/job_list_model.h"

#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "ui/job_text.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Turns a role into its index in Values: JobIdRole gives 0 and the later roles follow. _signalRow
// adds JobIdRole back to get the role.
size_t slot(JobListModel::Role role) {
    return static_cast<size_t>(role - JobListModel::JobIdRole);
}

// A waiting job has no bar although it can be canceled; a saving job has one although it cannot.
// That is why this list and the one in mayCancel stay separate.
bool showsProgress(JobState state) {
    switch (state) {
    case JobState::starting:
    case JobState::queued:
    case JobState::preparing:
    case JobState::downloading:
    case JobState::paused:
    case JobState::saving:
        return true;
    default:
        return false;
    }
}

bool mayCancel(JobState state) {
    switch (state) {
    case JobState::waiting:
    case JobState::starting:
    case JobState::queued:
    case JobState::preparing:
    case JobState::downloading:
    case JobState::paused:
        return true;
    default:
        return false;
    }
}

// Which entries of `values` make up one longest strictly rising subsequence.
std::vector<bool> onLongestRise(const std::vector<int> &values) {
    std::vector<size_t> tails; // per length, the entry that ends the lowest run of that length
    // For 2, 0, 1, 3 the 0 replaces the 2 as the best run of length one, 1 and 3 extend it, and
    // the links in `before` lead back 3, 1, 0. The entries at 1, 2 and 3 are marked and the
    // leading 2 is not.
    std::vector<std::ptrdiff_t> before(values.size(), -1);
    for (size_t at = 0; at < values.size(); ++at) {
        // Finds the first tail that is not below the value. An equal value therefore replaces that
        // tail instead of extending it, which keeps the run strictly rising.
        const auto slotAt = std::lower_bound(tails.begin(), tails.end(), values[at],
                                             [&values](size_t entry, int value) { return values[entry] < value; });
        if (slotAt != tails.begin())
            before[at] = static_cast<std::ptrdiff_t>(*(slotAt - 1));
        if (slotAt == tails.end())
            tails.push_back(at);
        else
            *slotAt = at;
    }
    std::vector<bool> on(values.size(), false);
    // Walks back from the end of the longest run; -1 ends the walk and also covers empty input.
    for (std::ptrdiff_t at = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); at >= 0;
         at = before[static_cast<size_t>(at)])
        on[static_cast<size_t>(at)] = true;
    return on;
}

// What a screen reader says for a row: the title, the status (its lines as one) and, when the
// bar shows a known fraction, the percent, the same number the status line writes.
QString spokenTextOf(const QString &title, const QString &statusText, std::optional<qint64> percent) {
    QString spoken = title + QStringLiteral(", ") + QString(statusText).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (percent)
        spoken += QStringLiteral(", %1 percent").arg(*percent);
    return spoken;
}

QString toneOf(JobState state) {
    if (state == JobState::failed)
        return QStringLiteral("error");
    if (state == JobState::saved)
        return QStringLiteral("success");
    return QStringLiteral("muted");
}

} // namespace

JobListModel::JobListModel(QObject *parent)
    : QAbstractListModel(parent) {}

int JobListModel::rowCount(const QModelIndex &parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant JobListModel::data(const QModelIndex &modelIndex, int role) const {
    if (!checkIndex(modelIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role < JobIdRole || role >= EndRole)
        return {};
    // Answers what was last signalled, never the live record: views and signals agree.
    return _madeValues(m_rows[static_cast<size_t>(modelIndex.row())])[static_cast<size_t>(role - JobIdRole)];
}

// Values are made on first read and then kept. Until then updates replace only the snapshot and
// send no dataChanged, because no view has been given a value that could be out of date.
const JobListModel::Values &JobListModel::_madeValues(const Row &row) const {
    if (!row.made) {
        const qint64 time = row.seen.finishedAt.value_or(row.seen.createdAt);
        auto known = m_dateTexts.constFind(time);
        const QString date = known != m_dateTexts.cend() ? *known : shortDate(time);
        m_dateTexts.insert(time, date);
        row.values = _values(row.seen, _nowMs(), date);
        row.made = true;
    }
    return row.values;
}

QHash<int, QByteArray> JobListModel::roleNames() const {
    return {
        {JobIdRole, "jobId"},
        {TitleRole, "title"},
        {ThumbnailUrlRole, "thumbnailUrl"},
        {StateRole, "state"},
        {StatusTextRole, "statusText"},
        {StatusToneRole, "statusTone"},
        {SubtitleRole, "subtitle"},
        {DateTextRole, "dateText"},
        {RecentLineRole, "recentLine"},
        {ProgressRole, "progress"},
        {ShowProgressRole, "showProgress"},
        {IndeterminateRole, "indeterminate"},
        {SavedRole, "saved"},
        {CanPauseRole, "canPause"},
        {CanResumeRole, "canResume"},
        {CanCancelRole, "canCancel"},
        {CanRetryRole, "canRetry"},
        {CanOpenRole, "canOpen"},
        {CanShowInFolderRole, "canShowInFolder"},
        {CanRemoveRole, "canRemove"},
        {IsPrivateRole, "isPrivate"},
        {SpokenTextRole, "spokenText"},
    };
}

AppServices *JobListModel::services() const {
    return m_services;
}

DownloadEngine *JobListModel::engine() const {
    return m_engine;
}

void JobListModel::setServices(AppServices *services) {
    if (m_services == services)
        return;
    disconnect(m_servicesGone);
    m_servicesGone = {};
    m_services = services;
    if (services) {
        // The clock is the services' own: it must not outlive them here.
        m_servicesGone = connect(services, &QObject::destroyed, this, [this] {
            // The clock is dropped before setEngine, which refreshes and would otherwise ask the
            // destroyed services' clock for the time.
            m_services = nullptr;
            m_clock = nullptr;
            m_remakeAll = true;
            setEngine(nullptr);
            Q_EMIT servicesChanged();
        });
        // Set before the engine for the same reason: setEngine refreshes at once and needs the new
        // clock.
        m_clock = &services->clock();
        setEngine(services->engine());
    } else {
        m_clock = nullptr;
        setEngine(nullptr);
    }
    // Set again because a refresh inside setEngine clears the flag, and because setEngine returns
    // early when the engine is the same, which would leave texts made with the old clock.
    m_remakeAll = true;
    refresh();
    Q_EMIT servicesChanged();
}

void JobListModel::setEngine(DownloadEngine *engine) {
    if (m_engine == engine)
        return;
    disconnect(m_engineChanged);
    disconnect(m_engineGone);
    m_engineChanged = {};
    m_engineGone = {};
    m_engine = engine;
    // Whether a job is private is asked of the engine, so a row's values can change although its
    // record compares equal.
    m_remakeAll = true;
    if (engine) {
        m_engineChanged = connect(engine, &DownloadEngine::changed, this, &JobListModel::_onEngineChanged);
        m_engineGone = connect(engine, &QObject::destroyed, this, [this] {
            // The pointer is cleared first, so the refresh empties the list instead of calling
            // into an engine that is being destroyed.
            m_engine = nullptr;
            refresh();
            Q_EMIT engineChanged();
        });
    }
    refresh();
    Q_EMIT engineChanged();
}

// Holds until the next change of services, which puts their own clock, or none, in its place. The
// caller keeps the clock alive while it is set here.
void JobListModel::setClock(async::Clock *clock) {
    m_clock = clock;
    m_remakeAll = true;
    refresh();
}

void JobListModel::setLimit(int limit) {
    // Zero means no limit, and a negative number is taken as zero.
    limit = std::max(limit, 0);
    if (m_limit == limit)
        return;
    m_limit = limit;
    refresh();
    Q_EMIT limitChanged();
}

qint64 JobListModel::_nowMs() const {
    // Without a clock (a model not yet given its services) the system's time stands in.
    return m_clock ? m_clock->nowMs() : QDateTime::currentMSecsSinceEpoch();
}

JobListModel::Values JobListModel::_values(const DownloadRecord &record, qint64 nowMs, const QString &dateText) const {
    const JobState state = record.state;
    const std::optional<double> progress = record.progress();
    // Only a downloading or paused job has a bar with a known fraction. A saving job still shows
    // its bar but as indeterminate, even if its record has a progress, and no percent is spoken
    // for it.
    const bool barKnown = (state == JobState::downloading || state == JobState::paused) && progress;
    const QString statusText = jobStatusText(record, nowMs);
    const QString subtitle = jobSubtitle(record);

    Values values;
    // Roles are filled by name, so the order of these calls does not matter. A progress that is
    // not known goes out as -1.
    auto set = [&values](Role role, QVariant value) { values[slot(role)] = std::move(value); };
    set(JobIdRole, record.id);
    set(TitleRole, record.title);
    set(ThumbnailUrlRole, record.thumbnailUrl.value_or(QString()));
    set(StateRole, jobStateName(state));
    set(StatusTextRole, statusText);
    set(StatusToneRole, toneOf(state));
    set(SubtitleRole, subtitle);
    set(DateTextRole, dateText);
    set(RecentLineRole, subtitle + QStringLiteral(" - ") + statusText);
    set(ProgressRole, progress.value_or(-1.0));
    set(ShowProgressRole, showsProgress(state));
    set(IndeterminateRole, showsProgress(state) && !barKnown);
    set(SavedRole, state == JobState::saved);
    set(CanPauseRole, state == JobState::downloading && !record.reconnecting);
    set(CanResumeRole, state == JobState::paused);
    set(CanCancelRole, mayCancel(state));
    set(CanRetryRole, (state == JobState::failed && record.retryable) || state == JobState::canceled);
    set(CanOpenRole, state == JobState::saved);
    set(CanShowInFolderRole, state == JobState::saved);
    set(CanRemoveRole, isFinished(state));
    set(IsPrivateRole, m_engine && m_engine->isPrivate(record));
    set(SpokenTextRole, spokenTextOf(record.title, statusText, barKnown ? jobPercent(record) : std::nullopt));
    return values;
}

QString JobListModel::_dateText(const DownloadRecord &record, QHash<qint64, QString> &dates) const {
    // Converting to local time asks the system for its zone each time, the bulk of an update's
    // work: a job's time keeps the text it was first given.
    const qint64 time = record.finishedAt.value_or(record.createdAt);
    auto known = m_dateTexts.constFind(time);
    const QString text = known != m_dateTexts.cend() ? *known : shortDate(time);
    // Collected for _keepDateTexts, which must not lose the texts this update has just used when
    // it trims the table.
    dates.insert(time, text);
    return text;
}

void JobListModel::refresh() {
    if (m_engine)
        showJobs(m_engine->jobs());
    else
        showJobs({});
}

void JobListModel::_onEngineChanged() {
    // Without a set of changed ids the engine's list is taken whole, since rows may have come,
    // gone or moved.
    if (!m_engine || !m_engine->changedJobs()) {
        refresh();
        return;
    }
    // A named state change may be a job's beyond the limit, which counts among the finished.
    if (_updateRows(*m_engine->changedJobs()) || m_engine->changedStates())
        _recount();
}

void JobListModel::refreshJobs(const QSet<QString> &ids) {
    // A true answer implies that there is an engine, which _recount relies on.
    if (_updateRows(ids))
        _recount();
}

// Returns whether a shown job changed state, so that the caller recounts. After falling back to
// refresh it returns false, because showJobs has already counted.
bool JobListModel::_updateRows(const QSet<QString> &ids) {
    if (!m_engine || m_remakeAll) {
        refresh();
        return false;
    }
    const qint64 nowMs = _nowMs();
    QHash<qint64, QString> dates;
    bool statesMoved = false;
    for (const QString &id : ids) {
        const int row = m_rowById.value(id, -1);
        if (row < 0)
            continue; // not shown (beyond the limit)
        Row &shown = m_rows[static_cast<size_t>(row)];
        const Job job = m_engine->byId(id);
        if (!job || shown.id != id) {
            refresh(); // the list changed after all: take it whole
            return false;
        }
        // An equal record is skipped unless the job is waiting: its countdown depends on the time,
        // so its values are made again and _signalRow finds what differs.
        if (job->state != shown.seen.state)
            statesMoved = true;
        else if (job->state != JobState::waiting && shown.seen == *job)
            continue;
        // The snapshot is stored for unread rows too, as their first read builds the values from
        // it.
        shown.seen = *job;
        if (shown.made)
            _signalRow(row, _values(*job, nowMs, _dateText(*job, dates)));
    }
    _keepDateTexts(std::move(dates));
    return statesMoved;
}

void JobListModel::_recount() {
    const std::vector<Job> &jobs = m_engine->jobs();
    // The rows must still be the newest jobs in order; otherwise the list changed after all.
    const bool sameRows = jobs.size() >= m_rows.size() &&
                          std::equal(m_rows.begin(), m_rows.end(), jobs.begin(),
                                     [](const Row &row, const Job &job) { return row.id == job->id; });
    if (sameRows)
        _countStates(jobs);
    else
        refresh();
}

// Expects row n to show jobs[n], so it may run only once the rows match the list. Waiting jobs are
// counted among the rows, finished ones among all jobs: with a limit of 3 and ten jobs of which
// six are finished, the finished count is 6.
void JobListModel::_countStates(const std::vector<Job> &jobs) {
    const size_t waitingBefore = m_waiting.size();
    // Made anew even if the number stays the same, because other rows may be the waiting ones now.
    m_waiting.clear();
    for (size_t at = 0; at < m_rows.size(); ++at)
        if (jobs[at]->state == JobState::waiting)
            m_waiting.push_back(WaitingRow{static_cast<int>(at), jobs[at]});
    const int finished =
        static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [](const Job &job) { return isFinished(job->state); }));
    if (m_waiting.size() != waitingBefore)
        Q_EMIT waitingCountChanged();
    if (finished != m_finishedCount) {
        m_finishedCount = finished;
        Q_EMIT finishedCountChanged();
    }
}

void JobListModel::showJobs(const std::vector<Job> &jobs) {
    // A limit of 3 with five jobs shows the first three; with two jobs it shows both.
    const size_t limit = m_limit > 0 ? std::min(static_cast<size_t>(m_limit), jobs.size()) : jobs.size();
    Shown shown;
    shown.reserve(limit);
    for (size_t at = 0; at < limit; ++at)
        shown.push_back(jobs[at].get());
    const qint64 nowMs = _nowMs();
    // The rows as they stand, by id, to find each record's last values; most updates keep the
    // order (progress), and then row and place are the same.
    const bool sameOrder = _sameOrder(shown);
    QHash<QString, int> rowOf;
    if (!sameOrder) {
        rowOf.reserve(count());
        for (int row = 0; row < count(); ++row)
            rowOf.insert(m_rows[static_cast<size_t>(row)].id, row);
    }
    std::vector<Values> values(shown.size());
    std::vector<Update> updates(shown.size(), Update::keep); // new rows come in unmade
    QHash<qint64, QString> dates;
    for (size_t at = 0; at < shown.size(); ++at) {
        const DownloadRecord &job = *shown[at];
        // `row` is the place in the old order and `at` the place in the new one. The comparison
        // has to happen before any row is moved, while the old numbers still hold.
        const int row = sameOrder ? static_cast<int>(at) : rowOf.value(job.id, -1);
        if (row < 0)
            continue;
        const Row &before = m_rows[static_cast<size_t>(row)];
        // A waiting row's countdown moves with the clock even when its record stays.
        const bool remake = m_remakeAll || job.state == JobState::waiting;
        if (!remake && before.seen == job)
            continue;
        // Nobody has read this row, so the new record is enough and making its values can wait.
        if (!before.made) {
            updates[at] = Update::record;
            continue;
        }
        updates[at] = Update::values;
        values[at] = _values(job, nowMs, _dateText(job, dates));
    }
    m_remakeAll = false;
    _keepDateTexts(std::move(dates));

    const int countBefore = count();
    // The order of these steps matters. Moving looks up a new place for each row, which a gone row
    // would not have; inserting expects the remaining rows to be in order; the index is right only
    // after both.
    if (!sameOrder) {
        _removeGone(shown);
        _moveIntoOrder(shown);
        _insertNew(shown);
        _indexRows();
    }
    _signalChanges(shown, values, updates);

    if (count() != countBefore)
        Q_EMIT countChanged();
    // Comes last because it pairs rows with jobs by position.
    _countStates(jobs);
}

// Compares ids only, so changed progress or state still counts as the same order and skips the
// structural steps.
bool JobListModel::_sameOrder(const Shown &shown) const {
    if (shown.size() != m_rows.size())
        return false;
    for (size_t at = 0; at < shown.size(); ++at)
        if (m_rows[at].id != shown[at]->id)
            return false;
    return true;
}

void JobListModel::_keepDateTexts(QHash<qint64, QString> dates) {
    // Texts of rows left unchanged stay known; the table is made anew only once it holds far
    // more times than rows, so it cannot grow without bound.
    for (auto it = dates.cbegin(); it != dates.cend(); ++it)
        m_dateTexts.insert(it.key(), it.value());
    // With 10 rows the table may hold 84 times before it is trimmed.
    if (m_dateTexts.size() <= 2 * count() + 64)
        return;
    // Called from showJobs, the rows still hold their old snapshots here, so the texts in `dates`
    // are added as well.
    QHash<qint64, QString> kept;
    for (const Row &row : m_rows)
        if (row.made)
            kept.insert(row.seen.finishedAt.value_or(row.seen.createdAt), row.values[slot(DateTextRole)].toString());
    for (auto it = dates.cbegin(); it != dates.cend(); ++it)
        kept.insert(it.key(), it.value());
    m_dateTexts = std::move(kept);
}

void JobListModel::_removeGone(const Shown &shown) {
    QSet<QString> kept;
    kept.reserve(static_cast<qsizetype>(shown.size()));
    for (const DownloadRecord *job : shown)
        kept.insert(job->id);
    // From the end, one signal per run of neighbouring rows.
    int row = count() - 1;
    // With rows A B C D and only A and D kept, D is passed, C and B go with one signal for rows 1
    // to 2, and the walk goes on at A. Going upwards leaves the numbers of unvisited rows
    // unchanged.
    while (row >= 0) {
        if (kept.contains(m_rows[static_cast<size_t>(row)].id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !kept.contains(m_rows[static_cast<size_t>(first - 1)].id))
            --first;
        beginRemoveRows({}, first, row);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
}

void JobListModel::_indexRows() {
    m_rowById.clear();
    m_rowById.reserve(count());
    for (int row = 0; row < count(); ++row)
        m_rowById.insert(m_rows[static_cast<size_t>(row)].id, row);
}

// Searches the rows themselves because m_rowById is not brought up to date until the moves and
// inserts are done.
int JobListModel::_rowOf(const QString &id) const {
    for (int row = 0; row < count(); ++row)
        if (m_rows[static_cast<size_t>(row)].id == id)
            return row;
    return -1;
}

void JobListModel::_moveIntoOrder(const Shown &shown) {
    QHash<QString, int> place; // id → index in the new order
    place.reserve(static_cast<qsizetype>(shown.size()));
    for (size_t at = 0; at < shown.size(); ++at)
        place.insert(shown[at]->id, static_cast<int>(at));
    std::vector<int> places;
    places.reserve(m_rows.size());
    for (const Row &row : m_rows)
        places.push_back(place.value(row.id));

    // The longest run of rows already in order stays; every other row moves once, in the new
    // order, to just below the last settled row that comes before it.
    const std::vector<bool> stays = onLongestRise(places);
    // With rows C A B and the new order A B C, the places are 2, 0, 1. A and B stay, and C moves
    // from row 0 to `to` = 3, the end, in a single move.
    std::vector<bool> settled(shown.size(), false);
    std::vector<int> moving;
    for (size_t row = 0; row < places.size(); ++row) {
        if (stays[row])
            settled[static_cast<size_t>(places[row])] = true;
        else
            moving.push_back(places[row]);
    }
    // Lowest place first, so that by a row's turn all rows that belong before it are settled.
    std::sort(moving.begin(), moving.end());
    for (int wanted : moving) {
        const int from = _rowOf(shown[static_cast<size_t>(wanted)]->id);
        // Stays 0, the top, when no settled row belongs before this one.
        int to = 0;
        for (int row = 0; row < count(); ++row) {
            const int at = place.value(m_rows[static_cast<size_t>(row)].id);
            if (at < wanted && settled[static_cast<size_t>(at)])
                to = row + 1;
        }
        // `to` counts rows as they stand before the move, as beginMoveRows expects. It cannot be
        // from + 1, since the moving row is not settled itself, so this test rules out the one
        // remaining target Qt would refuse.
        if (to != from) {
            // The row keeps its snapshot; _signalChanges compares it with the record afterwards.
            beginMoveRows({}, from, from, {}, to);
            // Taking the row out shifts those below it up by one, so a move down inserts at to -
            // 1: from 0 with `to` 3 it lands at 2.
            Row row = std::move(m_rows[static_cast<size_t>(from)]);
            m_rows.erase(m_rows.begin() + from);
            m_rows.insert(m_rows.begin() + (to > from ? to - 1 : to), std::move(row));
            endMoveRows();
        }
        settled[static_cast<size_t>(wanted)] = true;
    }
}

void JobListModel::_insertNew(const Shown &shown) {
    QSet<QString> present;
    present.reserve(count());
    for (const Row &row : m_rows)
        present.insert(row.id);
    // Rows already there are in order: each job not shown yet goes in at its own place, a run of
    // neighbours with one signal.
    const int wanted = static_cast<int>(shown.size());
    // With rows A B and the new list A X Y B, A is passed, X and Y go in together as rows 1 to 2,
    // and B is then found in its place.
    int target = 0;
    while (target < wanted) {
        if (present.contains(shown[static_cast<size_t>(target)]->id)) {
            ++target;
            continue;
        }
        int last = target;
        while (last + 1 < wanted && !present.contains(shown[static_cast<size_t>(last + 1)]->id))
            ++last;
        // New rows start unmade with empty values; the first read fills them from the snapshot.
        std::vector<Row> added;
        added.reserve(static_cast<size_t>(last - target + 1));
        for (int row = target; row <= last; ++row)
            added.push_back(Row{shown[static_cast<size_t>(row)]->id, *shown[static_cast<size_t>(row)], {}, false});
        beginInsertRows({}, target, last);
        m_rows.insert(m_rows.begin() + target, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        endInsertRows();
        target = last + 1;
    }
}

void JobListModel::_signalChanges(const Shown &shown, const std::vector<Values> &values,
                                  const std::vector<Update> &updates) {
    // The rows now match `shown` place for place, so one index serves the rows, the records and
    // the updates.
    for (int row = 0; row < count(); ++row) {
        const auto at = static_cast<size_t>(row);
        if (updates[at] == Update::keep)
            continue;
        m_rows[at].seen = *shown[at];
        if (updates[at] == Update::values)
            _signalRow(row, values[at]);
    }
}

// Names only the roles whose values differ and stays silent if none do. When just the status text
// of a row moves, the roles are that text and the recent line and spoken text built from it.
void JobListModel::_signalRow(int row, const Values &now) {
    Values &old = m_rows[static_cast<size_t>(row)].values;
    QList<int> roles;
    for (int role = 0; role < roleCount; ++role) {
        if (old[static_cast<size_t>(role)] != now[static_cast<size_t>(role)]) {
            // The new value is stored before the signal goes out, so a view that reads in answer
            // to it gets the new one.
            old[static_cast<size_t>(role)] = now[static_cast<size_t>(role)];
            roles.append(JobIdRole + role);
        }
    }
    if (!roles.isEmpty()) {
        const QModelIndex changed = index(row, 0);
        Q_EMIT dataChanged(changed, changed, roles);
    }
}

// Brings the countdowns forward between engine changes, for the rows noted by the last count only.
void JobListModel::refreshWaiting() {
    const qint64 nowMs = _nowMs();
    for (const WaitingRow &waiting : m_waiting) {
        // The record is not kept alive by this list: one that is gone, or whose row now shows
        // another job, is skipped.
        const std::shared_ptr<const DownloadRecord> record = waiting.record.lock();
        if (!record || waiting.row >= count())
            continue;
        Row &row = m_rows[static_cast<size_t>(waiting.row)];
        if (row.id != record->id || !row.made)
            continue; // a row nobody has read is made afresh when it is
        // The date stays as the last update wrote it: converting it again is what is dear.
        _signalRow(waiting.row, _values(*record, nowMs, row.values[slot(DateTextRole)].toString()));
    }
}
