#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include "downloads/engine/download_record.h"

class DownloadEngine;

// What a soak run sees happen: the driver's own steps and every job's change of state, printed
// as "step <name> <detail>". Armed with "<step>:<ms>", it kills the process with SIGKILL at a
// random moment up to <ms> after that step is first seen (from a thread of its own, so a busy
// event loop does not delay it).
class SoakSteps : public QObject {
public:
    SoakSteps(DownloadEngine &engine, const QByteArray &killAfter);

    void seen(const QString &step, const QString &detail);

private:
    void _onChanged();

    DownloadEngine &m_engine;
    QString m_killStep;
    int m_killWithinMs = 0;
    bool m_armed = false;
    QHash<QString, JobState> m_states;
};
