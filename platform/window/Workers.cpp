#include "platform/window/Workers.h"

#include <algorithm>
#include <stop_token>
#include <system_error>

namespace qubrelo {

WorkerSet::~WorkerSet() { StopAndJoinWorkers(); }

bool WorkerSet::StartWorker(Routine routine) {
    if (!routine) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return false;
    }
    // Finished workers are joined here so the list does not grow with every lookup.
    std::erase_if(workers_, [](const Worker& worker) {
        return worker.done->load(std::memory_order_acquire);  // the jthread joins as it goes
    });
    Worker worker{std::make_unique<std::atomic<bool>>(false), {}};
    std::atomic<bool>* done = worker.done.get();
    try {
        worker.thread =
            std::jthread([done, routine = std::move(routine)](const std::stop_token& stop) {
                // The transfers poll a flag; the token sets it when a stop is asked for.
                std::atomic<bool> stopFlag{false};
                const std::stop_callback onStop(
                    stop, [&stopFlag] { stopFlag.store(true, std::memory_order_release); });
                routine(stopFlag);
                done->store(true, std::memory_order_release);
            });
    } catch (const std::system_error&) {
        return false;
    }
    workers_.push_back(std::move(worker));
    ++started_;
    return true;
}

void WorkerSet::StopRunningWorkers() {
    std::lock_guard lock(mutex_);
    for (Worker& worker : workers_) {
        worker.thread.request_stop();
    }
}

void WorkerSet::StopAndJoinWorkers() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        workers.swap(workers_);
    }
    // Every worker is asked first, so they wind down together; each jthread joins as it goes.
    for (Worker& worker : workers) {
        worker.thread.request_stop();
    }
    workers.clear();
}

int WorkerSet::RunningWorkers() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(workers_, [](const Worker& worker) {
        return !worker.done->load(std::memory_order_acquire);
    }));
}

int WorkerSet::StartedWorkers() const {
    std::lock_guard lock(mutex_);
    return started_;
}

}  // namespace qubrelo
