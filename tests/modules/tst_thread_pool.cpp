#include "modules/thread_pool.h"

#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using thread_pool::ThreadPool;

namespace {

// One counter per task and a flag for a thread index outside the pool, filled by a run.
struct Tally {
    explicit Tally(int tasks) : runs(std::make_unique<std::atomic<int>[]>(std::size_t(tasks))), size(tasks) {}
    std::unique_ptr<std::atomic<int>[]> runs;
    int size;
    std::atomic<bool> bad_thread{false};

    // The first task that did not run exactly once, or -1.
    int first_wrong() const
    {
        for (int t = 0; t < size; ++t)
            if (runs[std::size_t(t)].load() != 1) return t;
        return -1;
    }
};

}  // namespace

class TestThreadPool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void size_counts_the_caller_data();
    void size_counts_the_caller();
    void every_task_runs_once_data();
    void every_task_runs_once();
    void runs_follow_each_other();
    void failure_is_rethrown_data();
    void failure_is_rethrown();
    void single_task_run_may_run_again();
};

void TestThreadPool::size_counts_the_caller_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("size");
    QTest::newRow("none asked") << 0 << 1;
    QTest::newRow("the caller alone") << 1 << 1;
    QTest::newRow("three workers") << 4 << 4;
}

void TestThreadPool::size_counts_the_caller()
{
    QFETCH(int, threads);
    QFETCH(int, size);
    ThreadPool pool(threads);
    QCOMPARE(pool.size(), size);
}

void TestThreadPool::every_task_runs_once_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("tasks");
    QTest::newRow("no tasks") << 4 << 0;
    QTest::newRow("the caller alone") << 1 << 100;
    QTest::newRow("one task") << 4 << 1;
    QTest::newRow("fewer tasks than threads") << 6 << 3;
    QTest::newRow("many tasks") << 4 << 10000;
    // More than one run's counter holds (2^20 - 1): the run is split into several.
    QTest::newRow("more tasks than one run holds") << 3 << (1 << 20) + 5;
}

// Each task runs once, on a thread numbered within the pool, and all are done when run() returns.
void TestThreadPool::every_task_runs_once()
{
    QFETCH(int, threads);
    QFETCH(int, tasks);
    ThreadPool pool(threads);
    Tally tally(tasks);
    pool.run(tasks, [&](int task, int thread) {
        if (thread < 0 || thread >= pool.size()) tally.bad_thread = true;
        if (task < 0 || task >= tasks) {
            tally.bad_thread = true;
            return;
        }
        tally.runs[std::size_t(task)].fetch_add(1);
    });
    QCOMPARE(tally.first_wrong(), -1);
    QVERIFY(!tally.bad_thread);
}

// Many short runs back to back, as the forward pass makes them: a worker still finishing its
// look at one run must not take a task of the next twice, nor leave one out.
void TestThreadPool::runs_follow_each_other()
{
    ThreadPool pool(4);
    const int tasks = 7;
    for (int round = 0; round < 3000; ++round) {
        Tally tally(tasks);
        pool.run(tasks, [&](int task, int) { tally.runs[std::size_t(task)].fetch_add(1); });
        QVERIFY2(tally.first_wrong() == -1, qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void TestThreadPool::failure_is_rethrown_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("the caller alone") << 1;
    QTest::newRow("with workers") << 4;
}

// The failing task's exception reaches the caller once the run is over, no task after it
// begins on a pool of one thread, and the pool serves the next run in full.
void TestThreadPool::failure_is_rethrown()
{
    QFETCH(int, threads);
    ThreadPool pool(threads);
    const int tasks = 200, failing = 17;
    std::atomic<int> started{0}, running{0};
    bool thrown = false;
    try {
        pool.run(tasks, [&](int task, int) {
            started.fetch_add(1);
            running.fetch_add(1);
            if (task == failing) throw std::runtime_error("task failed");
            // Long enough that tasks are still under way when the failure is caught.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            running.fetch_sub(1);
        });
    } catch (const std::runtime_error& e) {
        thrown = QByteArray(e.what()) == "task failed";
    }
    QVERIFY(thrown);
    // No task of the failed run is still going: only the failed one stayed counted.
    QCOMPARE(running.load(), 1);
    if (threads == 1) QCOMPARE(started.load(), failing + 1);

    Tally tally(500);
    pool.run(500, [&](int task, int) { tally.runs[std::size_t(task)].fetch_add(1); });
    QCOMPARE(tally.first_wrong(), -1);
}

// A run of a single task takes place on the caller alone, so that task may start runs of its
// own (the encoder's phase-by-phase path splits its products so).
void TestThreadPool::single_task_run_may_run_again()
{
    ThreadPool pool(4);
    Tally tally(64);
    int outer_thread = -1;
    pool.run(1, [&](int, int thread) {
        outer_thread = thread;
        pool.run(64, [&](int task, int) { tally.runs[std::size_t(task)].fetch_add(1); });
    });
    QCOMPARE(outer_thread, 0);
    QCOMPARE(tally.first_wrong(), -1);
}

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_thread_pool.moc"
