#pragma once
// Waiting for the AI service with a way out. The request runs on one worker while a small busy
// box over the window offers Cancel (also Escape and the box's close button); cancelling ends
// the request at once and the call throws ai_handler::RequestCancelled, so the caller leaves
// everything as it was before the request.
#include "modules/ai_client.h"
#include "modules/event_wait.h"

#include <QtCore/QString>

#include <functional>
#include <type_traits>
#include <utility>

class QProgressDialog;
class QWidget;

namespace ai_wait {

// The busy box: application-modal (the rest of the program waits, as it did), its Cancel button
// and Escape set `flag`.
class CancelBox {
public:
    CancelBox(QWidget* parent, const QString& label, ai_handler::CancelFlag flag);
    ~CancelBox();
    CancelBox(const CancelBox&) = delete;
    CancelBox& operator=(const CancelBox&) = delete;

private:
    QProgressDialog* box_ = nullptr;
};

// Runs `job` (which makes AI requests) on one worker with the box shown; returns its result or
// rethrows its exception, RequestCancelled when the user cancelled.
template <class Job>
auto run(QWidget* parent, const QString& label, Job&& job) -> std::invoke_result_t<Job>
{
    const ai_handler::CancelFlag flag = ai_handler::make_cancel_flag();
    const CancelBox box(parent, label, flag);
    const event_wait::WaitCursor cursor;
    auto watched = [flag, &job]() -> std::invoke_result_t<Job> {
        const ai_handler::CancelScope scope(flag);
        return job();
    };
    // Input reaches only the box (it is modal), so the Cancel button works during the wait.
    if constexpr (std::is_void_v<std::invoke_result_t<Job>>) {
        event_wait::run_on_one_worker(std::move(watched), event_wait::POLL_MS, true);
        if (flag->load()) throw ai_handler::RequestCancelled();
    } else {
        auto result = event_wait::run_on_one_worker(std::move(watched), event_wait::POLL_MS, true);
        if (flag->load()) throw ai_handler::RequestCancelled();
        return result;
    }
}

}  // namespace ai_wait
