#pragma once

// A fixed set of threads for one generation. `run` hands one job to every
// thread, the caller's included (it is worker 0), and returns when all have
// finished it: generation alternates between such phases and serial steps
// on the caller, so that nothing a phase reads is written while it runs.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QRTcore::network_detail {

class WorkerPool {
public:
    /// `threads` threads in all, the caller's included; 0 takes one per core.
    explicit WorkerPool(std::size_t threads);
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;
    /// Stops and joins the threads.
    ~WorkerPool();

    /// Threads in all, the caller's included.
    std::size_t size() const { return threads.size() + 1; }

    /// Runs `job(w)` on every worker w (0 on the calling thread) and returns
    /// once all are done. An exception a job lets out is rethrown here after
    /// the others have finished (the lowest worker's, if several).
    void run(std::function<void(std::size_t)> const& job);

private:
    void serve(std::size_t worker);

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable finished;
    std::function<void(std::size_t)> const* current = nullptr;
    std::size_t phase = 0;    // counts the jobs handed out; a worker runs each once
    std::size_t running = 0;  // workers not yet done with the current job
    bool closing = false;
    std::vector<std::exception_ptr> errors;  // per worker, of the current job
};

}  // namespace QRTcore::network_detail
