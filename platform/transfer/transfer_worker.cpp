/*
 * Runs start, stop and end on the loop thread: add() and stop() only post work there, so m_runs
 * needs no lock. start() turns an order into a run and hands its handle to the loop. When curl is
 * done, finished() picks what follows: another attempt from zero, a copy on the second thread, or
 * the end sink. shutdown() instead stops the loop first and then ends the runs on the calling
 * thread.
 */
#include "transfer/transfer_worker.h"

namespace transfer {

TransferWorker::TransferWorker(RunLimits limits, ProgressSink progress, CheckpointSink checkpoint, EndSink end)
    : m_limits(std::move(limits)), m_progress(std::move(progress)), m_checkpoint(std::move(checkpoint)),
      m_end(std::move(end)) {}

TransferWorker::~TransferWorker() {
    m_loop.stop(); // the handles leave the multi handle before the runs free them
    m_runs.clear();
    m_copies.finish();
}

std::vector<std::pair<quint64, TransferEnd>> TransferWorker::shutdown() {
    m_loop.stop();
    // The loop thread is gone: its runs are ours to end now.
    std::vector<std::pair<quint64, TransferEnd>> ends;
    for (auto &[id, run] : m_runs)
        ends.emplace_back(id, run->stop(TransferEnd::Outcome::paused));
    m_runs.clear();
    m_copies.finish();
    return ends;
}

void TransferWorker::add(TransferOrder order) {
    m_loop.post([this, order = std::move(order)]() mutable { start(std::move(order)); });
}

void TransferWorker::stop(quint64 runId, TransferEnd::Outcome outcome) {
    m_loop.post([this, runId, outcome] {
        const auto it = m_runs.find(runId);
        if (it == m_runs.end())
            return; // already ended; its end is on its way
        // The handle must leave the loop before end() erases the run that owns it.
        m_loop.remove(it->second->easy());
        end(runId, it->second->stop(outcome));
    });
}

void TransferWorker::start(TransferOrder order) {
    const quint64 runId = order.runId;
    auto run = std::make_unique<TransferRun>(std::move(order), m_limits, m_progress, m_checkpoint);
    if (auto failed = run->open()) {
        // The run never entered m_runs, so the sink is called directly and the run is freed on
        // return.
        m_end(runId, std::move(*failed));
        return;
    }
    if (!m_loop.add(run->easy(), whenFinished(runId))) {
        m_end(runId, run->stop(TransferEnd::Outcome::canceled));
        return;
    }
    m_runs.emplace(runId, std::move(run));
}

net::CurlMultiLoop::Finished TransferWorker::whenFinished(quint64 runId) {
    return [this, runId](int curlCode) { finished(runId, curlCode); };
}

void TransferWorker::finished(quint64 runId, int curlCode) {
    const auto it = m_runs.find(runId);
    if (it == m_runs.end())
        return;
    TransferRun &run = *it->second;
    auto outcome = run.finish(curlCode);
    if (!outcome) {
        // No outcome means another attempt: the run stays in m_runs and its handle goes back to
        // the loop.
        run.restartFromZero();
        m_loop.add(run.easy(), whenFinished(runId));
        return;
    }
    if (!outcome->copyTo.isEmpty()) {
        // From here stop() no longer finds the run, so the copy goes on and reports from the copy
        // thread.
        m_runs.erase(it);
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
