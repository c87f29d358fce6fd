#include "transfer/transfer_worker.h"

#include <curl/curl.h>

namespace transfer {
namespace {

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

TransferWorker::TransferWorker(RunLimits limits, ProgressSink progress, CheckpointSink checkpoint, EndSink end)
    : m_limits(std::move(limits)), m_progress(std::move(progress)), m_checkpoint(std::move(checkpoint)),
      m_end(std::move(end)) {
    ensureCurlGlobalInit();
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { run(); });
}

TransferWorker::~TransferWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    if (m_thread.joinable())
        m_thread.join();
    for (auto &[id, run] : m_runs)
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), run->easy());
    m_runs.clear();
    m_copies.finish();
    curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

std::vector<std::pair<quint64, TransferEnd>> TransferWorker::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    if (m_thread.joinable())
        m_thread.join();
    // The thread is gone: its runs are ours to end now.
    std::vector<std::pair<quint64, TransferEnd>> ends;
    for (auto &[id, run] : m_runs) {
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), run->easy());
        ends.emplace_back(id, run->stop(TransferEnd::Outcome::paused));
    }
    m_runs.clear();
    m_copies.finish();
    return ends;
}

void TransferWorker::add(TransferOrder order) {
    post(Command{std::make_unique<TransferOrder>(std::move(order)), 0, {}});
}

void TransferWorker::stop(quint64 runId, TransferEnd::Outcome outcome) {
    post(Command{nullptr, runId, outcome});
}

void TransferWorker::post(Command command) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

void TransferWorker::run() {
    auto *multi = static_cast<CURLM *>(m_multi);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        applyCommands();
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            TransferRun *run = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &run);
            finished(*run, message->data.result);
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void TransferWorker::applyCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    for (auto &command : commands) {
        if (command.add) {
            start(std::move(*command.add));
            continue;
        }
        const auto it = m_runs.find(command.stopId);
        if (it == m_runs.end())
            continue; // already ended; its end is on its way
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), it->second->easy());
        end(command.stopId, it->second->stop(command.outcome));
    }
}

void TransferWorker::start(TransferOrder order) {
    const quint64 runId = order.runId;
    auto run = std::make_unique<TransferRun>(std::move(order), m_limits, m_progress, m_checkpoint);
    if (auto failed = run->open()) {
        m_end(runId, std::move(*failed));
        return;
    }
    if (curl_multi_add_handle(static_cast<CURLM *>(m_multi), run->easy()) != CURLM_OK) {
        m_end(runId, run->stop(TransferEnd::Outcome::canceled));
        return;
    }
    m_runs.emplace(runId, std::move(run));
}

void TransferWorker::finished(TransferRun &run, int curlCode) {
    auto *multi = static_cast<CURLM *>(m_multi);
    curl_multi_remove_handle(multi, run.easy());
    auto outcome = run.finish(curlCode);
    if (!outcome) {
        run.restartFromZero();
        curl_multi_add_handle(multi, run.easy());
        return;
    }
    const quint64 runId = run.runId();
    if (!outcome->copyTo.isEmpty()) {
        m_runs.erase(runId);
        m_copies.post([this, runId, copy = std::move(*outcome)]() mutable {
            copyIntoPlace(copy);
            m_end(runId, std::move(copy));
        });
        return;
    }
    end(runId, std::move(*outcome));
}

void TransferWorker::end(quint64 runId, TransferEnd outcome) {
    m_runs.erase(runId); // closes the handle before the owner hears of the end
    m_end(runId, std::move(outcome));
}

} // namespace transfer
