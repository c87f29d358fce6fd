#pragma once

#include "async/job_thread.h"
#include "net/curl_multi_loop.h"
#include "transfer/transfer_run.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace transfer {

// Runs every transfer of a service on a curl multi loop of its own, several at once, and owns a
// second thread that copies finished files onto other file systems. add() and stop() may be
// called from any thread; the sinks are called on those threads (a run's calls in order) and
// must hand what they get to their owner's thread themselves.
class TransferWorker {
public:
    using ProgressSink = TransferRun::ProgressSink;
    using CheckpointSink = TransferRun::CheckpointSink;
    using EndSink = std::function<void(quint64 runId, TransferEnd end)>;

    TransferWorker(RunLimits limits, ProgressSink progress, CheckpointSink checkpoint, EndSink end);
    ~TransferWorker(); // stops the threads; unfinished transfers end without a report

    // Stops the thread: every running transfer ends as a pause would end it (its buffer written,
    // its bytes kept when they can be continued), answered here rather than through the end
    // sink; copies under way finish first and report through the sink. Blocks.
    std::vector<std::pair<quint64, TransferEnd>> shutdown();

    TransferWorker(const TransferWorker &) = delete;
    TransferWorker &operator=(const TransferWorker &) = delete;

    void add(TransferOrder order);
    // Ends a running transfer as paused (its bytes kept when they can be continued) or as
    // canceled (its temporary file deleted). Reports the end through the end sink.
    void stop(quint64 runId, TransferEnd::Outcome outcome);

private:
    void start(TransferOrder order);
    net::CurlMultiLoop::Finished whenFinished(quint64 runId);
    void finished(quint64 runId, int curlCode);
    void end(quint64 runId, TransferEnd end);

    const RunLimits m_limits;
    const ProgressSink m_progress;
    const CheckpointSink m_checkpoint;
    const EndSink m_end;
    async::JobThread m_copies; // finished copies report through the end sink
    std::map<quint64, std::unique_ptr<TransferRun>> m_runs; // loop thread only
    net::CurlMultiLoop m_loop; // last: its thread stops before what it calls goes
};

} // namespace transfer
