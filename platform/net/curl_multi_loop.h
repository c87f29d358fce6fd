#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

typedef void CURL;

namespace net {

// One thread driving a curl multi handle, for the components that run transfers in the
// background. Everything that touches the multi handle or an easy handle in it runs on that
// thread: other threads hand work over with post(), and the work adds and removes the handles.
class CurlMultiLoop {
public:
    // Called on the loop thread with the CURLcode of an easy handle that completed. The handle
    // is out of the multi handle by then: the callback may free it, or add it again.
    using Finished = std::function<void(int curlCode)>;

    CurlMultiLoop();
    ~CurlMultiLoop(); // stop()

    CurlMultiLoop(const CurlMultiLoop &) = delete;
    CurlMultiLoop &operator=(const CurlMultiLoop &) = delete;

    // Any thread: runs `work` on the loop thread, after the work posted before it. Once stop()
    // has begun, work is dropped without running.
    void post(std::function<void()> work);

    // Loop thread only. False when curl refuses the handle; then `finished` is never called.
    bool add(CURL *easy, Finished finished);
    // Loop thread only. The handle leaves the multi handle and its callback is dropped unheard.
    void remove(CURL *easy);

    // Ends the thread and joins it; may be called again. Handles still added leave the multi
    // handle without a report, so their owners may free them; work not yet run is dropped.
    // Not from the loop thread.
    void stop();

private:
    void run();
    void runPosted();
    void reportFinished();

    void *m_multi = nullptr; // CURLM*
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
    bool m_stopping = false;
    // The loop thread's while it runs; the stopping thread's once it has been joined.
    std::unordered_map<CURL *, Finished> m_handles;
    std::thread m_thread;
};

} // namespace net
