#pragma once
// Waiting on the GUI thread without freezing it. Every wait here keeps processing events, so
// the windows keep painting; user input is held back unless the caller allows it.
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEventLoop>
#include <QtCore/QFuture>
#include <QtCore/QThreadPool>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace event_wait {

inline constexpr int POLL_MS = 50;

// Shows the wait cursor for its lifetime when created on the GUI thread of a GUI application;
// elsewhere (worker threads, tests without a GUI application) it does nothing.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // internal
    // How many wait cursors have been shown so far: a wait inside a call leaves no other trace
    // for a test to find once the call has returned.
    static int _shown_count();

private:
    bool active_ = false;
};

// Runs `loop` until it quits, input excluded unless `allow_input`, with the wait cursor on the
// GUI thread. For waits that end on a signal (a network reply) rather than on a poll.
void exec_loop(QEventLoop& loop, bool allow_input = false);

// Waits `ms` milliseconds while processing events (input excluded unless `allow_input`).
void wait_processing_events(int ms, bool allow_input = false);

// Processes events until `done()` is true, checking every `poll_ms` milliseconds.
void wait_until(const std::function<bool()>& done, int poll_ms = POLL_MS, bool allow_input = false);

// Runs `job` on the one worker of a thread pool made for this call and waits for it, processing
// events and pausing `poll_ms` between checks. Returns the job's result; an exception thrown by
// the job is thrown again here, on the calling thread.
template <class Job>
auto run_on_one_worker(Job&& job, int poll_ms = POLL_MS, bool allow_input = false) -> std::invoke_result_t<Job>
{
    using Result = std::invoke_result_t<Job>;
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::exception_ptr error;
    auto guarded = [&job, &error]() -> Result {
        try {
            return job();
        } catch (...) {
            error = std::current_exception();
            if constexpr (!std::is_void_v<Result>) return Result{};
        }
    };
    QFuture<Result> future = QtConcurrent::run(&pool, std::move(guarded));
    wait_until([&future]() { return future.isFinished(); }, poll_ms, allow_input);
    pool.waitForDone();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>) return future.result();
}

}  // namespace event_wait
