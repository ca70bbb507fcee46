/*
 * Checks that a job handed to another thread reports back to the calling thread, as a value or as
 * an exception, and that the caller's events are still handled while it waits. The jobs write to
 * locals of the test by reference, which works because the call returns only after the job has
 * ended.
 */
#include "modules/event_wait.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <stdexcept>
#include <string>

class TestEventWait : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void worker_returns_the_value();
    void worker_error_is_thrown_on_the_caller();
    void waits_keep_handling_events();
};

void TestEventWait::worker_returns_the_value()
{
    QThread* caller = QThread::currentThread();
    QThread* ran_on = nullptr;
    const std::string value = event_wait::run_on_one_worker([&] {
        ran_on = QThread::currentThread();
        return std::string("computed");
    });
    QCOMPARE(value, std::string("computed"));
    QVERIFY(ran_on != nullptr && ran_on != caller);

    int side_effect = 0;
    event_wait::run_on_one_worker([&] { side_effect = 7; });  // a job without a result
    QCOMPARE(side_effect, 7);
}

void TestEventWait::worker_error_is_thrown_on_the_caller()
{
    QThread* caught_on = nullptr;
    try {
        // The declared int makes this a job with a result although it only throws; the void kind
        // is covered by the last check of this test.
        event_wait::run_on_one_worker([]() -> int { throw std::invalid_argument("bad input on the worker"); });
        QFAIL("no exception reached the caller");
    } catch (const std::invalid_argument& e) {  // the job's own type, not a wrapper
        caught_on = QThread::currentThread();
        QCOMPARE(std::string(e.what()), std::string("bad input on the worker"));
    }
    QCOMPARE(caught_on, QThread::currentThread());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             event_wait::run_on_one_worker([] { throw std::runtime_error("void job failed"); }));
}

void TestEventWait::waits_keep_handling_events()
{
    // A timer posted before the wait fires during it: the caller's events keep flowing.
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    // The job outlasts the 10 ms timer by far, so the timer falls due while the caller is still
    // waiting. A plain blocking join would leave fired false.
    event_wait::run_on_one_worker([] { QThread::msleep(200); });
    QVERIFY(fired);

    fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    event_wait::wait_processing_events(30);
    QVERIFY(fired);

    int polls = 0;
    // The condition is false on polls 1 and 2 and true on 3. Exactly 3 also means it is not asked
    // again once it has held.
    event_wait::wait_until([&] { return ++polls == 3; }, 1);
    QCOMPARE(polls, 3);
}

QTEST_GUILESS_MAIN(TestEventWait)
#include "tst_event_wait.moc"
