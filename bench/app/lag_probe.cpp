/*
 * Measures how late a timer fires on its own thread and condenses the samples into percentiles.
 * start() resets the clocks and samples, each timeout appends one sample, and summarise() works on
 * the samples afterwards.
 */
#include "lag_probe.h"

#include <algorithm>
#include <time.h>

namespace {

// Counts for the calling thread, so start() must run on the thread where the timer fires.
double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Needs a sorted, non-empty vector, as size() - 1 would wrap at 0. With 150 values and p = 0.99,
// 148.5 is cut to index 148.
double at(const std::vector<double> &sorted, double p) {
    return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
}

} // namespace

LagProbe::LagProbe(int intervalMs, QObject *parent) : QObject(parent), m_intervalMs(intervalMs) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const double now = elapsedMs();
        const double cpu = threadCpuMs();
        // With firings at 2.0 and 7.5 ms and an interval of 1 ms the lateness is 4.5 ms; an early
        // firing counts as 0.
        m_samples.push_back({now, std::max(0.0, now - m_lastMs - m_intervalMs), cpu - m_lastCpuMs});
        m_lastMs = now;
        m_lastCpuMs = cpu;
    });
}

void LagProbe::start() {
    m_samples.clear();
    // Room for minutes of samples: growing the vector must not show up as lateness.
    m_samples.reserve(std::size_t(600'000 / m_intervalMs));
    m_clock.start();
    m_lastMs = 0;
    // Taken after the reserve, so its cost is not charged to the first sample.
    m_lastCpuMs = threadCpuMs();
    m_timer.start();
}

void LagProbe::stop() {
    m_timer.stop();
}

double LagProbe::elapsedMs() const {
    return m_clock.isValid() ? double(m_clock.nsecsElapsed()) / 1e6 : 0;
}

LagSummary summarise(const std::vector<LagProbe::Sample> &samples, std::size_t worstCount) {
    LagSummary summary;
    summary.count = samples.size();
    if (samples.empty())
        return summary;
    std::vector<double> lateness, busy;
    lateness.reserve(samples.size());
    busy.reserve(samples.size());
    for (const LagProbe::Sample &sample : samples) {
        lateness.push_back(sample.latenessMs);
        busy.push_back(sample.busyMs);
        summary.busyTotalMs += sample.busyMs;
    }
    std::sort(lateness.begin(), lateness.end());
    std::sort(busy.begin(), busy.end());
    summary.p50Ms = at(lateness, 0.50);
    summary.p99Ms = at(lateness, 0.99);
    summary.maxMs = lateness.back();
    summary.busyP99Ms = at(busy, 0.99);
    summary.busyMaxMs = busy.back();
    summary.worst = samples;
    const std::size_t kept = std::min(worstCount, summary.worst.size());
    std::partial_sort(summary.worst.begin(), summary.worst.begin() + std::ptrdiff_t(kept), summary.worst.end(),
                      [](const auto &a, const auto &b) { return a.latenessMs > b.latenessMs; });
    summary.worst.resize(kept);
    return summary;
}
