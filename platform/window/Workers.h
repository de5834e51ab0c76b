#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qubrelo {

// Tracked worker threads, each a std::jthread. A worker's stop token is bridged to a stop flag
// that its routine receives and passes to its transfers (platform/http/Cancellation.h), so
// StopAndJoinWorkers aborts its transfers and waits for it before the state it uses is released.
// A jthread cannot say whether its thread has finished, which reaping and RunningWorkers need:
// each worker also sets a done flag of its own as its last step.
class WorkerSet {
  public:
    WorkerSet() = default;
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;
    ~WorkerSet();

    // The worker's stop flag, set when the worker is asked to stop; it lives as long as the
    // routine runs.
    using Routine = std::function<void(const std::atomic<bool>& stop)>;

    // Starts a thread running routine. False when the thread cannot be started or the set has
    // been stopped. Safe from any thread.
    bool StartWorker(Routine routine);

    // Sets the stop flag of every worker running now, without waiting for them; workers started
    // afterwards run as usual. Safe from any thread.
    void StopRunningWorkers();

    // Asks every worker to stop, waits for all of them and refuses new ones from then on.
    // Must not be called from a worker of this set.
    void StopAndJoinWorkers();

    // Workers started and not yet finished.
    int RunningWorkers() const;
    // Workers started since the set was made.
    int StartedWorkers() const;

  private:
    struct Worker {
        std::unique_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    mutable std::mutex mutex_;
    std::vector<Worker> workers_;
    bool stopped_ = false;
    int started_ = 0;
};

}  // namespace qubrelo
