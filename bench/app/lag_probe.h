#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

// A precise timer on the thread that owns it, firing every `intervalMs`; each firing records how
// late it came against when it was due (the previous firing plus the interval), with its time
// since the probe started, so that the worst stalls can be matched with a profile.
class LagProbe : public QObject {
public:
    struct Sample {
        double atMs = 0;       // since start()
        double latenessMs = 0;
        // CPU time the thread itself used since the previous firing: lateness beyond it was
        // spent waiting for a core (other threads, other processes), not on the thread's own work.
        double busyMs = 0;
    };

    explicit LagProbe(int intervalMs = 1, QObject *parent = nullptr);

    void start();
    void stop();
    const std::vector<Sample> &samples() const { return m_samples; }
    double elapsedMs() const;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_lastMs = 0;
    double m_lastCpuMs = 0;
    int m_intervalMs;
    std::vector<Sample> m_samples;
};

// What the samples say: count, percentiles and maximum of the lateness, the worst stalls.
struct LagSummary {
    std::size_t count = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    double busyP99Ms = 0; // of the thread's own CPU time between firings
    double busyMaxMs = 0;
    double busyTotalMs = 0; // the thread's CPU time over all samples
    std::vector<LagProbe::Sample> worst; // the largest lateness first
};

LagSummary summarise(const std::vector<LagProbe::Sample> &samples, std::size_t worstCount);
