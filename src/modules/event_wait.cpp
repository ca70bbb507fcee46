#include "modules/event_wait.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

namespace event_wait {

void wait_processing_events(int ms, bool allow_input)
{
    const QEventLoop::ProcessEventsFlags flags =
        allow_input ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    QCoreApplication::processEvents(flags);
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(flags);
}

void wait_until(const std::function<bool()>& done, int poll_ms, bool allow_input)
{
    while (!done()) wait_processing_events(poll_ms, allow_input);
}

}  // namespace event_wait
