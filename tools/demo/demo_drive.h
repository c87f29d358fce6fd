#pragma once

#include "window_items.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class AppServices;
class LinePrinter;
class QQuickWindow;

// Drives the real window the way a user would: the link on the clipboard and the paste button
// clicked, "Get formats", the 720p row, "Download", then the Downloads tab until the new card
// says "Saved to Downloads". Clicks are mouse events delivered to the window at the items'
// centres, found by their accessible names and texts. Each step runs on the event loop and looks
// again every tick until it can act or its time is up; it prints "step: ..." once done, and the
// drive ends with "saved: <path>" or with what the window showed when a step did not happen.
class DemoDrive : public QObject {
public:
    // `finished` is called once: true with the file saved, false when a step failed. With a
    // `shotsFolder`, the window is saved there as a picture at each step (before its click) and
    // on a failure.
    DemoDrive(QQuickWindow &window, QString link, std::shared_ptr<LinePrinter> out,
              std::function<void(bool saved)> finished, QString shotsFolder = {});

    void start();

private:
    enum class Outcome { waiting, done, failed };
    struct Step {
        QString name;
        std::chrono::seconds limit;
        std::function<Outcome()> attempt;
    };

    Outcome _paste();
    Outcome _getFormats();
    Outcome _pick();
    Outcome _download();
    Outcome _showDownloads();
    Outcome _awaitSaved();

    void _tick();
    void _finish(bool saved);
    // Whether the item lies where it lay at the previous tick.
    bool _atRest(QQuickItem *item);
    // Clicks the item once it is at rest; false while it still moves.
    bool _click(QQuickItem *item);
    void _shoot(const QString &what);
    QQuickItem *_root() const;
    AppServices *_services() const;
    QQuickItem *_card() const;

    QQuickWindow &m_window;
    const QString m_link;
    std::shared_ptr<LinePrinter> m_out;
    std::function<void(bool)> m_finished;
    const QString m_shotsFolder;
    int m_shots = 0;
    QPointer<QQuickItem> m_target; // what the current step means to click, and where it lay
    QRectF m_targetRect;
    bool m_clicked = false; // the current step's picture was taken before its click
    std::vector<Step> m_steps;
    std::size_t m_at = 0;
    QTimer m_ticks;
    QElapsedTimer m_stepTime;
    window_items::Mouse m_mouse;
    QSet<QString> m_jobsBefore; // ids of the jobs there were before "Download"
    QString m_jobId;            // the download this drive started
    QString m_reason;           // why a step failed at once
    QString m_savedPath;
};
