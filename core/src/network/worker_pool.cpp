/*
 * Runs one job at a time on a set of waiting threads, with the mutex guarding the job pointer, the
 * phase count and the number of workers still running. A call to run publishes the job, takes part
 * as worker 0 and then waits, while serve loops on the other threads. Calls to run must not
 * overlap, since they share this state.
 */
#include "network/worker_pool.h"

#include <utility>

namespace QRTcore::network_detail {

WorkerPool::WorkerPool(std::size_t count) {
    if (count == 0) count = std::thread::hardware_concurrency();
    if (count == 0) count = 1;  // the core count is unknown
    errors.resize(count);
    threads.reserve(count - 1);
    try {
        for (std::size_t w = 1; w < count; ++w) threads.emplace_back(&WorkerPool::serve, this, w);
    } catch (...) {
        // A thread that cannot start leaves the pool smaller, not broken.
        errors.resize(threads.size() + 1);
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that a worker between testing its condition and falling asleep
        // cannot miss the notification.
        closing = true;
    }
    start.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void WorkerPool::run(std::function<void(std::size_t)> const& job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = &job;
        running = threads.size();
        ++phase;
        for (auto& error : errors) error = nullptr;
    }
    start.notify_all();
    try {
        job(0);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Workers use the caller's job by reference, so this wait has to happen even when job(0)
    // threw; returning earlier could leave them a dangling reference.
    finished.wait(lock, [&] { return running == 0; });
    current = nullptr;
    for (auto& error : errors) {
        if (error) std::rethrow_exception(std::exchange(error, nullptr));
    }
}

void WorkerPool::serve(std::size_t worker) {
    std::size_t done = 0;  // the last phase this worker ran
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        // Comparing phases ignores spurious wake-ups and lets a worker that was not yet waiting at
        // the notification still find the job.
        start.wait(lock, [&] { return closing || phase != done; });
        if (closing) return;
        done = phase;
        auto const& job = *current;
        lock.unlock();
        std::exception_ptr error;
        try {
            job(worker);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        errors[worker] = error;
        if (--running == 0) finished.notify_one();
    }
}

}  // namespace QRTcore::network_detail
