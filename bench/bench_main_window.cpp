// Library window benchmarks over libraries of 10,000 and 100,000 realistic records (about
// 3.4 KB of review text each, as bench_db):
//   one filter keystroke (search over the cache, table refill, the repaint that follows),
//   a header sort, construction-to-shown of the window, the whole program's start to its
//   window (less the disclaimer's fixed 4 s), and the memory the loaded lists take.
// Peer: the same refill done the way a table of items does it (QTableWidget, six items a row).
// It takes minutes per fill, so it runs only with --with-peer (its figure changes only with Qt).
// A case that cannot run (the program does not start, for one because another instance holds
// the single-instance port) fails the whole run with exit code 1.
#include "config.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/sqlite_db.h"
#include "support/synthetic_library.h"
#include "ui/main_window.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace {

// Set by a case that could not measure what it is for.
bool g_case_failed = false;

void fail_case(benchmark::State& state, const char* why)
{
    g_case_failed = true;
    state.SkipWithError(why);
}

struct Library {
    std::unique_ptr<QTemporaryDir> dir;
    int size = 0;
    qint64 db_bytes = 0;
};

std::map<int, Library>& libraries()
{
    static std::map<int, Library> all;
    return all;
}

void build_library(int n);

// Switches the data directory to the library of n records, built on first use.
void use_library(int n)
{
    if (libraries().find(n) == libraries().end()) build_library(n);
    db_handler::dispose_db();
    qputenv("QUENMIRA_DATA_DIR", libraries()[n].dir->path().toUtf8());
    config::reload();
}

void build_library(int n)
{
    Library lib;
    lib.dir = std::make_unique<QTemporaryDir>();
    lib.size = n;
    libraries()[n] = std::move(lib);
    db_handler::dispose_db();
    qputenv("QUENMIRA_DATA_DIR", libraries()[n].dir->path().toUtf8());
    config::reload();
    db_handler::init_db();
    testsupport::seed_synthetic_library(config::DB_PATH(), n);
    libraries()[n].db_bytes = QFileInfo(config::DB_PATH()).size();
    std::printf("library: %d records, database file %lld bytes\n", n, static_cast<long long>(libraries()[n].db_bytes));
}

// One shown window per library, built on first use.
QuenmiraApp* window_for(int n)
{
    static QMap<int, QuenmiraApp*> windows;
    if (!windows.contains(n)) {
        use_library(n);
        auto* w = new QuenmiraApp();
        w->showNormal();
        w->resize(1280, 800);
        if (!QTest::qWaitForWindowExposed(w)) std::fprintf(stderr, "window not exposed\n");
        windows[n] = w;
    }
    return windows[n];
}

const char* const QUERIES[] = {
    "safety outcomes",  // a phrase that some articles hold
    "qzx",              // matches nothing: every search text is scanned to its end
    "e",                // matches everything: the biggest refill
    "tea aet",          // common letters only and no match: the slowest scan
};

void BM_filter_keystroke(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString query = QString::fromLatin1(QUERIES[state.range(1)]);
    QuenmiraApp* w = window_for(n);
    // Two texts in turn, as typing one more character and taking it back.
    const QString longer = query + u' ';
    bool flip = false;
    for (auto _ : state) {
        w->apply_filter((flip = !flip) ? query : longer);
        QCoreApplication::processEvents();  // the layout and repaint the refill causes
    }
    state.counters["rows"] = double(w->table->model()->rowCount());
    // The parts, apart: the search alone, search and refill (apply_filter), the repaint after it.
    QElapsedTimer t;
    double search = 0, refill = 0, repaint = 0;
    constexpr int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        const QString text = (flip = !flip) ? query : longer;
        t.start();
        benchmark::DoNotOptimize(w->_matching(text));
        search += double(t.nsecsElapsed()) / 1e6;
        t.start();
        w->apply_filter(text);
        refill += double(t.nsecsElapsed()) / 1e6;
        t.start();
        QCoreApplication::processEvents();
        repaint += double(t.nsecsElapsed()) / 1e6;
    }
    state.counters["search_ms"] = search / rounds;
    state.counters["search_refill_ms"] = refill / rounds;
    state.counters["repaint_ms"] = repaint / rounds;
    state.SetLabel(QStringLiteral("\"%1\"").arg(query).toStdString());
}

void BM_header_sort(benchmark::State& state)
{
    const int n = int(state.range(0));
    QuenmiraApp* w = window_for(n);
    w->apply_filter(QString());
    const int column = int(state.range(1));
    // The first click on a window just built: the keys were folded on a worker after its load,
    // but no cell of the new order has been laid out yet. The clicks after it flip the order and
    // draw cells laid out before.
    double first_click = 0;
    {
        QuenmiraApp fresh;
        fresh.showNormal();
        fresh.resize(1280, 800);
        if (!QTest::qWaitForWindowExposed(&fresh)) fail_case(state, "window not exposed");
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        fresh.handle_header_click(column);
        QCoreApplication::processEvents();
        first_click = double(t.nsecsElapsed()) / 1e6;
    }
    w->activateWindow();
    for (auto _ : state) {
        w->handle_header_click(column);  // flips between ascending and descending
        QCoreApplication::processEvents();
    }
    state.counters["first_click_ms"] = first_click;
    // The parts, apart: the sort with the model's refill, then the repaint that follows.
    QElapsedTimer t;
    double sort = 0, repaint = 0;
    constexpr int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        t.start();
        w->handle_header_click(column);
        sort += double(t.nsecsElapsed()) / 1e6;
        t.start();
        QCoreApplication::processEvents();
        repaint += double(t.nsecsElapsed()) / 1e6;
    }
    state.counters["sort_refill_ms"] = sort / rounds;
    state.counters["repaint_ms"] = repaint / rounds;
    state.SetLabel(column == 0 ? "title" : column == 1 ? "authors" : "year");
}

// The floor under every refill: one repaint of the table's viewport as it stands.
void BM_table_repaint(benchmark::State& state)
{
    QuenmiraApp* w = window_for(int(state.range(0)));
    w->apply_filter(QString());
    QCoreApplication::processEvents();
    for (auto _ : state) w->table->viewport()->repaint();
    state.counters["rows_in_view"] = double(w->table->rowAt(w->table->viewport()->height() - 1) - w->table->rowAt(0) + 1);
}

void BM_window_construct_and_show(benchmark::State& state)
{
    const int n = int(state.range(0));
    use_library(n);
    double first_search = 0;
    for (auto _ : state) {
        auto* w = new QuenmiraApp();
        w->show();
        if (!QTest::qWaitForWindowExposed(w)) fail_case(state, "window not exposed");
        QCoreApplication::processEvents();
        state.PauseTiming();
        // A keystroke at once after the window shows waits for what is left of the search
        // texts' build: the longest a first keystroke can take.
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(w->_matching(QStringLiteral("qzx")));
        first_search = std::max(first_search, double(t.nsecsElapsed()) / 1e6);
        delete w;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["first_search_ms"] = first_search;
}

// The built program from exec to the window shown with its articles in the table: the later of
// its "Quenmira started." and "Table populated" lines, less the disclaimer's 4,000 ms (the list
// is read while the disclaimer shows). Also, as counters: when the table was filled, counted
// from exec, and the wait beyond the disclaimer until the window showed.
void BM_program_start_to_window(benchmark::State& state)
{
    const int n = int(state.range(0));
    use_library(n);
    const QString data = libraries()[n].dir->path();
    db_handler::dispose_db();
    QTemporaryDir home;
    double filled_sum = 0, shown_sum = 0;
    int runs = 0;
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("xdg"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("QUENMIRA_DATA_DIR", data);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(QUENMIRA_BINARY), {});
        QString err;
        double shown = -1, filled = -1;
        while ((shown < 0 || filled < 0) && p.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            p.waitForReadyRead(5);
            err += QString::fromUtf8(p.readAllStandardError());
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (shown < 0 && err.contains(QStringLiteral("Quenmira started."))) shown = now;
            if (filled < 0 && err.contains(QStringLiteral("Table populated"))) filled = now;
        }
        const double ms = std::max(shown, filled) - 4000.0;
        state.SetIterationTime(ms / 1000.0);
        p.terminate();
        p.waitForFinished(10000);
        if (shown < 0 || filled < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(err.right(2000)));
            fail_case(state, "the program did not start with its articles");
            break;
        }
        filled_sum += filled;
        shown_sum += shown - 4000.0;
        ++runs;
    }
    if (runs > 0) {
        state.counters["table_filled_from_exec_ms"] = filled_sum / runs;
        state.counters["shown_beyond_disclaimer_ms"] = shown_sum / runs;
    }
}

void BM_loaded_memory(benchmark::State& state)
{
    const int n = int(state.range(0));
    use_library(n);
    double heap = 0;
    double records = 0;
    for (auto _ : state) {
        malloc_trim(0);
        size_t before = mallinfo2().uordblks;
        {
            const QList<JournalReview> all = db_handler::get_all_reviews();  // the store's snapshot alone
            records = double(mallinfo2().uordblks - before);
        }
        malloc_trim(0);
        before = mallinfo2().uordblks;
        auto* w = new QuenmiraApp();
        const size_t after = mallinfo2().uordblks;
        heap = double(after - before);
        state.PauseTiming();
        delete w;
        state.ResumeTiming();
    }
    const double db = double(libraries()[n].db_bytes);
    state.counters["records_MB"] = records / 1e6;
    state.counters["heap_MB"] = heap / 1e6;
    state.counters["db_MB"] = db / 1e6;
    state.counters["heap_per_db"] = heap / db;
}

// The peer: a QTableWidget refilled as a table of items is, six items a row with text, icon and
// tool tip, for the rows of a filter that matches everything.
void BM_peer_qtablewidget_refill(benchmark::State& state)
{
    const int n = int(state.range(0));
    QuenmiraApp* w = window_for(n);
    const QList<JournalReview> rows = w->all_articles();
    QTableWidget table;
    table.resize(1280, 700);
    table.setColumnCount(6);
    for (const int c : {2, 4, 5}) table.horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table.show();
    if (!QTest::qWaitForWindowExposed(&table)) std::fprintf(stderr, "window not exposed\n");
    const QIcon flag = main_window::safe_icon(QStringLiteral("white_flag.png"));
    const QIcon pdf = main_window::safe_icon(QStringLiteral("pdf_active.png"));
    const auto fill = [&]() {
        table.setUpdatesEnabled(false);
        table.setRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            const JournalReview& a = rows[r];
            const QString authors = main_window::strip_parentheses(a.authors);
            const QString texts[4] = {a.title, authors, a.year, a.journal};
            const QString tips[4] = {QStringLiteral("Title: ") + a.title, QStringLiteral("Authors: ") + authors,
                                     QStringLiteral("Year: ") + a.year, QStringLiteral("Journal: ") + a.journal};
            for (int c = 0; c < 4; ++c) {
                auto* item = new QTableWidgetItem(texts[c]);
                item->setToolTip(tips[c]);
                table.setItem(r, c, item);
            }
            auto* f = new QTableWidgetItem;
            f->setIcon(flag);
            f->setToolTip(QStringLiteral("Flag for review"));
            f->setFlags(f->flags() & ~Qt::ItemIsSelectable);
            table.setItem(r, 4, f);
            auto* p = new QTableWidgetItem;
            p->setIcon(pdf);
            p->setToolTip(QStringLiteral("PDF attached - click to open"));
            p->setFlags(p->flags() & ~Qt::ItemIsSelectable);
            table.setItem(r, 5, p);
        }
        table.setUpdatesEnabled(true);
        QCoreApplication::processEvents();
    };
    // The first fill goes into an empty table; every keystroke after it replaces the items.
    fill();
    for (auto _ : state) fill();
}

}  // namespace

BENCHMARK(BM_filter_keystroke)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3}})
    ->ArgNames({"articles", "query"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_header_sort)
    ->ArgsProduct({{10000}, {0, 1, 2}})
    ->ArgNames({"articles", "column"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_table_repaint)->Arg(10000)->ArgName("articles")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_window_construct_and_show)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("articles")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_program_start_to_window)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("articles")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_loaded_memory)->Arg(10000)->ArgName("articles")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");
    QApplication app(argc, argv);
    // The key check after the first show reads the store; a key in memory keeps it quiet.
    auto keys = std::make_unique<credential_store::MemoryBackend>();
    keys->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"), QStringLiteral("sk-bench"));
    credential_store::set_backend(std::move(keys));
    // Every fill writes one info line; the bench keeps its own output readable.
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    bool with_peer = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with-peer") == 0) {
            with_peer = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    if (with_peer)
        benchmark::RegisterBenchmark("BM_peer_qtablewidget_refill", BM_peer_qtablewidget_refill)
            ->Arg(10000)
            ->ArgName("articles")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    db_handler::dispose_db();
    libraries().clear();
    return g_case_failed ? 1 : 0;
}
