#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace async {

// Runs jobs one after another on a thread of its own, so that slow disk work never holds up
// the thread that asks for it.
class JobThread {
public:
    JobThread();
    ~JobThread(); // finish()

    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    void post(std::function<void()> job); // after finish(), runs the job at once on the caller's thread
    void finish();                        // runs every job posted so far, then ends the thread

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_finishing = false;
    std::thread m_thread;
};

} // namespace async
