/*
 * Waits by running Qt event loops on the calling thread: wait_until() polls through
 * wait_processing_events(), while exec_loop() stays in the caller's own loop and is the one that
 * shows a WaitCursor.
 */
#include "modules/event_wait.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>

#include <atomic>

namespace event_wait {

namespace {
std::atomic<int> g_shown{0};
}  // namespace

WaitCursor::WaitCursor()
{
    // Without an application the cast gives null, so the thread test is not reached.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        active_ = true;
        ++g_shown;
    }
}

int WaitCursor::_shown_count()
{
    return g_shown.load();
}

WaitCursor::~WaitCursor()
{
    // Qt stacks override cursors, so a nested wait uncovers the outer one's; g_shown is not
    // lowered.
    if (active_) QGuiApplication::restoreOverrideCursor();
}

void exec_loop(QEventLoop& loop, bool allow_input)
{
    const WaitCursor cursor;
    loop.exec(allow_input ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

void wait_processing_events(int ms, bool allow_input)
{
    const QEventLoop::ProcessEventsFlags flags = allow_input ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    QCoreApplication::processEvents(flags);
    // Zero or less still gets the single pass above.
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(flags);
}

// A condition already true returns before any event is processed; a poll_ms of 0 polls without
// pausing.
void wait_until(const std::function<bool()>& done, int poll_ms, bool allow_input)
{
    while (!done()) wait_processing_events(poll_ms, allow_input);
}

}  // namespace event_wait
