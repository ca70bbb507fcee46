#pragma once
// A fixed set of threads for data-parallel loops: run() hands out the tasks [0, n) to the calling
// thread and threads-1 workers, which claim them from one shared counter, and returns when the
// last task is done.
//
// A run ends when its last task is done, not when every worker has looked in: on a busy
// machine a worker may be off its core for a while, and the others then take its share instead
// of waiting for it. The counter holds the run's generation, task count and next task in one
// word, so a worker that wakes late can only ever claim a real task of the run in progress.
// Workers spin briefly before sleeping, as the next run usually follows at once.
//
// Runs do not overlap: run() is called by one thread at a time, and from within a task only when
// that task's run had a single task or the pool a single thread (such a run takes place on the
// calling thread alone, without the workers).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace thread_pool {

class ThreadPool {
public:
    // `threads` counts the calling thread: threads-1 workers are started (none for 1 or less).
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(workers_.size()) + 1; }

    // Runs fn(task, thread) for every task in [0, tasks); `thread` is in [0, size()). Once a
    // task has thrown, the tasks not yet begun are left out, and the first exception is rethrown
    // when those under way have ended.
    void run(int tasks, const std::function<void(int, int)>& fn);

private:
    static constexpr int FIELD_BITS = 20;
    static constexpr std::uint64_t MAX_TASKS = (std::uint64_t(1) << FIELD_BITS) - 1;
    static constexpr int SPINS = 4000;

    void run_chunk(int tasks, const std::function<void(int, int)>& fn);
    void take_tasks(int thread);
    void work(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::atomic<std::uint64_t> state_{0};  // generation (24 bits), tasks (20), next task (20)
    std::atomic<int> remaining_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    const std::function<void(int, int)>* job_ = nullptr;
    std::uint64_t generation_ = 0;  // the caller's own count
    std::exception_ptr error_;
};

}  // namespace thread_pool
