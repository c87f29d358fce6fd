/*
 * Feeds a mutex-guarded queue to one worker thread, which takes jobs from the front and, once
 * finishing is set, empties the queue before it ends.
 */
#include "async/job_thread.h"

namespace async {

JobThread::JobThread() : m_thread([this] { run(); }) {}

JobThread::~JobThread() {
    finish();
}

void JobThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_finishing) {
            m_jobs.push_back(std::move(job));
            m_wake.notify_all();
            return;
        }
    }
    job();
}

void JobThread::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void JobThread::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_finishing || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // finishing, and nothing left
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Unlocked while the job runs, so other threads can post meanwhile and the job itself can
        // call post() without deadlocking.
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace async
