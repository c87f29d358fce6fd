/*
 * Runs posted work and curl transfers by turns on one thread. Each round of run() takes the posted
 * work, lets curl move its data, reports the handles that completed and then sleeps in
 * curl_multi_poll() until there is traffic, a wake-up or a second has passed. m_mutex guards only
 * m_posted and m_stopping; m_handles does without, as one thread at a time uses it.
 */
#include "net/curl_multi_loop.h"

#include <curl/curl.h>

namespace net {
namespace {

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlMultiLoop::CurlMultiLoop() {
    ensureCurlGlobalInit();
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { run(); });
}

CurlMultiLoop::~CurlMultiLoop() {
    stop();
    curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

void CurlMultiLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return; // `work` goes when this returns, outside the lock
        m_posted.push_back(std::move(work));
    }
    // A wake-up sent while the loop is not in curl_multi_poll() is kept for its next call, so work
    // posted just before the loop goes to sleep doesn't wait out the second.
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

bool CurlMultiLoop::add(CURL *easy, Finished finished) {
    if (curl_multi_add_handle(static_cast<CURLM *>(m_multi), easy) != CURLM_OK)
        return false;
    m_handles.insert_or_assign(easy, std::move(finished));
    return true;
}

void CurlMultiLoop::remove(CURL *easy) {
    if (m_handles.erase(easy) != 0)
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), easy);
}

void CurlMultiLoop::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    if (m_thread.joinable())
        m_thread.join();
    // The thread is gone: what it held is ours to let go of.
    for (const auto &[easy, finished] : m_handles)
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), easy);
    m_handles.clear();
    // Destroyed after the lock is released: what the dropped work captured may run code of its own
    // as it goes, even post(), which takes m_mutex.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_posted);
    }
}

void CurlMultiLoop::run() {
    auto *multi = static_cast<CURLM *>(m_multi);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        runPosted();
        int running = 0;
        curl_multi_perform(multi, &running);
        reportFinished();
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void CurlMultiLoop::runPosted() {
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so that work can call post() without a deadlock; what it posts runs in the
        // next round.
        posted.swap(m_posted);
    }
    for (auto &work : posted)
        work();
}

void CurlMultiLoop::reportFinished() {
    auto *multi = static_cast<CURLM *>(m_multi);
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Read before the handle leaves: leaving frees the message.
        CURL *easy = message->easy_handle;
        const int curlCode = message->data.result;
        const auto it = m_handles.find(easy);
        if (it == m_handles.end())
            continue; // removed meanwhile: dropped unheard
        // Moved out and erased before the call, since the callback may add the same handle again
        // and so make a new entry in m_handles.
        Finished finished = std::move(it->second);
        m_handles.erase(it);
        curl_multi_remove_handle(multi, easy);
        finished(curlCode);
    }
}

} // namespace net
