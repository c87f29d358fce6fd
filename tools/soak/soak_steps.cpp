/*
 * Turns a download engine's change signals and its driver's own calls into one stream of printed
 * steps, and can kill the process after a chosen one. Each signal rescans the jobs against the
 * states remembered by id. Only differences reach seen(), which prints them and checks for the
 * kill step.
 */
#include "soak_steps.h"

#include "downloads/engine/download_engine.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>
#include <unistd.h>

SoakSteps::SoakSteps(DownloadEngine &engine, const QByteArray &killAfter) : m_engine(engine) {
    const QList<QByteArray> parts = killAfter.split(':');
    if (parts.size() == 2) {
        m_killStep = QString::fromLatin1(parts[0]);
        m_killWithinMs = parts[1].toInt();
        m_armed = !m_killStep.isEmpty() && m_killWithinMs >= 0;
    }
    connect(&engine, &DownloadEngine::changed, this, &SoakSteps::_onChanged);
    // Reports the jobs the engine already holds, without waiting for its first change.
    _onChanged();
}

void SoakSteps::seen(const QString &step, const QString &detail) {
    std::printf("step %s %s\n", qPrintable(step), qPrintable(detail));
    if (!m_armed || step != m_killStep)
        return;
    // Disarmed first, so a repeat of the step can't start a second kill.
    m_armed = false;
    std::random_device seed;
    const int delayMs = std::uniform_int_distribution<int>(0, m_killWithinMs)(seed);
    std::printf("kill %s +%d ms\n", qPrintable(step), delayMs);
    std::thread([delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(::getpid(), SIGKILL);
    }).detach();
}

void SoakSteps::_onChanged() {
    for (const Job &job : m_engine.jobs()) {
        const auto known = m_states.constFind(job->id);
        if (known != m_states.constEnd() && *known == job->state)
            continue;
        m_states.insert(job->id, job->state);
        seen(jobStateName(job->state), job->id);
    }
}
