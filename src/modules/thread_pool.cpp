/*
 * Publishes each run as one packed atomic word and lets the caller and the workers claim tasks
 * from it by compare-and-swap. run splits large loops into chunks, run_chunk sets up the job and
 * waits, and take_tasks is the claiming loop shared by the caller and by work, the workers' main
 * loop.
 */
#include "modules/thread_pool.h"

#include <algorithm>

namespace thread_pool {

namespace {

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(int threads)
{
    // Numbering starts at 1 because the calling thread is thread 0.
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

ThreadPool::~ThreadPool()
{
    {
        // Setting the flag under the mutex keeps a worker from checking it, missing the notify and
        // then sleeping for good.
        std::lock_guard lock(mutex_);
        stop_.store(true);
    }
    start_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::run(int tasks, const std::function<void(int, int)>& fn)
{
    // A task count must fit its 20-bit field, so 2,000,000 tasks run as 1,048,575 and then
    // 951,425. An exception from one chunk leaves the later ones unstarted.
    for (int from = 0; from < tasks; from += int(MAX_TASKS)) {
        const int count = std::min(tasks - from, int(MAX_TASKS));
        if (from == 0 && count == tasks) {
            run_chunk(count, fn);
        } else {
            run_chunk(count, [&](int t, int thread) { fn(from + t, thread); });
        }
    }
}

void ThreadPool::run_chunk(int tasks, const std::function<void(int, int)>& fn)
{
    if (tasks <= 0) return;
    if (workers_.empty() || tasks == 1) {
        for (int t = 0; t < tasks; ++t) fn(t, 0);
        return;
    }
    // These fields must be set before state_ is stored: its release store makes them visible to a
    // worker that claims a task.
    job_ = &fn;
    error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    remaining_.store(tasks, std::memory_order_relaxed);
    generation_ = (generation_ + 1) & 0xFFFFFF;
    {
        std::lock_guard lock(mutex_);  // a worker about to sleep sees the new run or the notify
        // Generation 3 with 5 tasks is stored as 3 << 40 | 5 << 20, with next task 0.
        state_.store((generation_ << (2 * FIELD_BITS)) | (std::uint64_t(tasks) << FIELD_BITS),
                     std::memory_order_release);
    }
    start_.notify_all();
    take_tasks(0);
    for (int spin = 0; spin < SPINS && remaining_.load(std::memory_order_acquire) != 0; ++spin) pause();
    if (remaining_.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return remaining_.load(std::memory_order_acquire) == 0; });
    }
    job_ = nullptr;
    if (error_) std::rethrow_exception(error_);
}

void ThreadPool::take_tasks(int thread)
{
    std::uint64_t v = state_.load(std::memory_order_acquire);
    for (;;) {
        const std::uint64_t tasks = (v >> FIELD_BITS) & MAX_TASKS;
        const std::uint64_t next = v & MAX_TASKS;
        if (next >= tasks) return;
        // Success adds 1 to the lowest field, which cannot carry over as next is below tasks.
        // Failure reloads v, and the bounds are checked afresh.
        if (!state_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        // The run cannot end before this task does, so job_ is still its job.
        if (!failed_.load(std::memory_order_relaxed)) {
            try {
                (*job_)(int(next), thread);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
        // Skipped and failed tasks are counted down too, or the caller would wait forever.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            done_.notify_all();
        }
        v = state_.load(std::memory_order_acquire);
    }
}

void ThreadPool::work(int thread)
{
    std::uint64_t seen = 0;
    for (;;) {
        for (int spin = 0;; ++spin) {
            if (stop_.load(std::memory_order_acquire)) return;
            if ((state_.load(std::memory_order_acquire) >> (2 * FIELD_BITS)) != seen) break;
            if (spin < SPINS) {
                pause();
                continue;
            }
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] {
                return stop_.load() || (state_.load(std::memory_order_acquire) >> (2 * FIELD_BITS)) != seen;
            });
            spin = 0;
        }
        // If a newer run starts after this read, take_tasks may already serve it; the next pass
        // then merely finds nothing left to claim.
        seen = state_.load(std::memory_order_acquire) >> (2 * FIELD_BITS);
        take_tasks(thread);
    }
}

}  // namespace thread_pool
