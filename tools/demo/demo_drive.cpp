/*
 * A timer calls _tick, which runs the attempt of the step at m_at and moves on when it answers
 * done. Attempts look the items up afresh and keep nothing back but what later steps need:
 * _download records the job ids before its click, _showDownloads finds the new id from them, and
 * _awaitSaved follows that id to the file's path. Clicks go through _click, which needs two looks
 * at the same item in the same place. _finish stops the timer and reports the result, whether the
 * last step was done or one failed.
 */
#include "demo_drive.h"

#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "line_printer.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace window_items;

namespace {

const QString quality = QStringLiteral("720p");
const QString savedText = QStringLiteral("Saved to Downloads");
constexpr auto tick = 100ms;

// A row of the Formats page reads "<quality>, <size>" (a badge may come between).
bool isQualityRow(QQuickItem *item) {
    // The name is cut at the first ", " and compared whole: "720p, 12 MB" gives "720p" and
    // matches, while "720p60, 20 MB" does not.
    return accessibleRole(item) == QAccessible::RadioButton
        && accessibleName(item).section(QStringLiteral(", "), 0, 0) == quality;
}

} // namespace

// The window is the parent and deletes the drive with itself, so the m_window reference does not
// outlive it.
DemoDrive::DemoDrive(QQuickWindow &window, QString link, std::shared_ptr<LinePrinter> out,
                     std::function<void(bool)> finished, QString shotsFolder)
    : QObject(&window), m_window(window), m_link(std::move(link)), m_out(std::move(out)),
      m_finished(std::move(finished)), m_shotsFolder(std::move(shotsFolder)) {
    // The order matters, since later steps use what earlier ones stored. A limit counts from the
    // end of the step before: "Get formats" is done at its click, so the wait for the rows falls
    // under the 30 s of the pick. Together the limits come to 225 s.
    m_steps = {
        {QStringLiteral("paste %1").arg(m_link), 30s, [this] { return _paste(); }},
        {QStringLiteral("Get formats"), 15s, [this] { return _getFormats(); }},
        {QStringLiteral("pick %1").arg(quality), 30s, [this] { return _pick(); }},
        {QStringLiteral("Download %1").arg(quality), 15s, [this] { return _download(); }},
        {QStringLiteral("the Downloads tab shows the new download"), 15s, [this] { return _showDownloads(); }},
        {savedText, 120s, [this] { return _awaitSaved(); }},
    };
    m_ticks.setInterval(tick);
    connect(&m_ticks, &QTimer::timeout, this, &DemoDrive::_tick);
}

void DemoDrive::start() {
    m_at = 0;
    m_stepTime.start();
    m_ticks.start();
}

QQuickItem *DemoDrive::_root() const {
    return m_window.contentItem();
}

AppServices *DemoDrive::_services() const {
    return m_window.findChild<AppServices *>(QString(), Qt::FindDirectChildrenOnly);
}

// Call it with m_jobId set: an item without a jobId property reads as an empty string, so an empty
// id would match the first such item.
QQuickItem *DemoDrive::_card() const {
    return find(_root(), [this](QQuickItem *item) { return item->property("jobId").toString() == m_jobId; });
}

DemoDrive::Outcome DemoDrive::_paste() {
    QQuickItem *field = findByName(_root(), QStringLiteral("Video link"));
    QQuickItem *paste = findByName(_root(), QStringLiteral("Paste from clipboard"));
    if (!field || !paste || !clickable(paste))
        return Outcome::waiting;
    // Set before the click, so the button finds the link there; it is set again on each look until
    // the click goes through.
    QGuiApplication::clipboard()->setText(m_link);
    return _click(paste) ? Outcome::done : Outcome::waiting;
}

DemoDrive::Outcome DemoDrive::_getFormats() {
    const bool pasted = find(_root(), [this](QQuickItem *item) {
        return accessibleRole(item) == QAccessible::EditableText && shownText(item) == m_link;
    });
    QQuickItem *button = findByName(_root(), QStringLiteral("Get formats"));
    if (!pasted || !button || !clickable(button))
        return Outcome::waiting;
    return _click(button) ? Outcome::done : Outcome::waiting;
}

DemoDrive::Outcome DemoDrive::_pick() {
    QQuickItem *row = find(_root(), isQualityRow);
    if (!row || !clickable(row))
        return Outcome::waiting;
    return _click(row) ? Outcome::done : Outcome::waiting;
}

DemoDrive::Outcome DemoDrive::_download() {
    QQuickItem *row = find(_root(), [](QQuickItem *item) { return isQualityRow(item) && isChecked(item); });
    QQuickItem *button = findByName(_root(), QStringLiteral("Download ") + quality);
    AppServices *services = _services();
    if (!row || !button || !clickable(button) || !services || !services->engine())
        return Outcome::waiting;
    // Taken anew on each look, so the ids that count are those from just before the click, and the
    // job it starts is not among them.
    m_jobsBefore.clear();
    for (const Job &job : services->engine()->jobs())
        m_jobsBefore.insert(job->id);
    return _click(button) ? Outcome::done : Outcome::waiting;
}

DemoDrive::Outcome DemoDrive::_showDownloads() {
    // The Downloads page is in front when its heading shows.
    QQuickItem *heading = find(_root(), [](QQuickItem *item) {
        return accessibleRole(item) == QAccessible::Heading && accessibleName(item) == QStringLiteral("Downloads");
    });
    AppServices *services = _services();
    if (!heading || !services || !services->engine())
        return Outcome::waiting;
    // Once found, the id stays for the looks that follow while the card is still moving.
    if (m_jobId.isEmpty()) {
        for (const Job &job : services->engine()->jobs())
            if (!m_jobsBefore.contains(job->id))
                m_jobId = job->id;
    }
    // The Formats page has gone and the new card stands still.
    QQuickItem *card = m_jobId.isEmpty() ? nullptr : _card();
    if (!card || findByName(_root(), QStringLiteral("Download ") + quality))
        return Outcome::waiting;
    return _atRest(card) ? Outcome::done : Outcome::waiting;
}

DemoDrive::Outcome DemoDrive::_awaitSaved() {
    AppServices *services = _services();
    Job job;
    if (services && services->engine())
        for (const Job &each : services->engine()->jobs())
            if (each->id == m_jobId)
                job = each;
    // A missing job fails the step at once, without using up its 120 s.
    if (!job) {
        m_reason = QStringLiteral("the download is gone from the list");
        return Outcome::failed;
    }
    if (job->state == JobState::failed || job->state == JobState::canceled) {
        m_reason = QStringLiteral("the download ended as %1: %2")
                       .arg(jobStateName(job->state), job->errorMessage.value_or(QString()));
        return Outcome::failed;
    }
    // The job's state and the card's text must both say saved; if the engine is ahead of the
    // window, the step waits.
    QQuickItem *card = _card();
    if (!card || !findByText(card, savedText) || job->state != JobState::saved || !job->filePath)
        return Outcome::waiting;
    m_savedPath = *job->filePath;
    return Outcome::done;
}

void DemoDrive::_tick() {
    if (m_at >= m_steps.size())
        return;
    const Step &step = m_steps[m_at];
    const Outcome outcome = step.attempt();
    if (outcome == Outcome::done) {
        m_out->print(QStringLiteral("step: %1").arg(step.name));
        // A step that clicked has its picture already; the others, such as the wait for the file,
        // get theirs here.
        if (!m_clicked)
            _shoot(step.name);
        m_clicked = false;
        if (++m_at == m_steps.size())
            _finish(true);
        // This still runs after _finish has called m_finished, so that callback must not delete
        // the drive directly.
        m_stepTime.restart();
        return;
    }
    // The limit is checked after the attempt, so a step that succeeds on a late look still counts.
    // A failed outcome skips the wait.
    if (outcome == Outcome::waiting && m_stepTime.elapsed() < std::chrono::milliseconds(step.limit).count())
        return;
    const QString why = outcome == Outcome::failed ? m_reason
                                                   : QStringLiteral("not within %1 s").arg(step.limit.count());
    m_out->print(QStringLiteral("drive: \"%1\" did not happen: %2").arg(step.name, why));
    m_out->print(QStringLiteral("drive: the window shows: %1").arg(shownTexts(_root()).join(QStringLiteral(" | "))));
    _shoot(QStringLiteral("failed ") + step.name);
    _finish(false);
}

// The first look at an item answers false, as there is no earlier place to compare; an unmoved
// item passes on the next look, about 100 ms later.
bool DemoDrive::_atRest(QQuickItem *item) {
    const QRectF at = sceneRect(item);
    const bool resting = item == m_target && at == m_targetRect;
    m_target = item;
    m_targetRect = at;
    return resting;
}

bool DemoDrive::_click(QQuickItem *item) {
    // A user clicks what has come to rest.
    if (!_atRest(item))
        return false;
    // The picture shows what the click acts on.
    _shoot(m_steps[m_at].name);
    m_clicked = true;
    m_mouse.click(m_window, item);
    return true;
}

void DemoDrive::_shoot(const QString &what) {
    if (m_shotsFolder.isEmpty())
        return;
    // A name for files: the step's words, lower case, without the link it may carry.
    QString name = what.section(QStringLiteral(" http"), 0, 0).toLower();
    // Other runs of characters become one hyphen: the second picture, for "Get formats", is
    // "02-get-formats.png". A picture that cannot be saved is reported but does not stop the
    // drive.
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    const QString path =
        QDir(m_shotsFolder).filePath(QStringLiteral("%1-%2.png").arg(++m_shots, 2, 10, QLatin1Char('0')).arg(name));
    if (!QDir().mkpath(m_shotsFolder) || !m_window.grabWindow().save(path))
        m_out->print(QStringLiteral("drive: could not save the picture %1").arg(path));
}

void DemoDrive::_finish(bool saved) {
    m_ticks.stop();
    if (saved)
        m_out->print(QStringLiteral("saved: %1").arg(m_savedPath));
    // Past the last step, so a further _tick returns at its first check, also after a failure
    // midway.
    m_at = m_steps.size();
    m_finished(saved);
}
