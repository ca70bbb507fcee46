// Menu and recommendation benchmarks:
//   a recommendation run over 1,000 articles not yet embedded, from OK to the result dialog
//   shown, against the engine's own time for the same texts (budget: within 1.2x);
//   a second run over the same records, embeddings kept (budget: under 100 ms to results);
//   rebuilding "My Searches" with 500 saved filters (budget: under 50 ms).
#include "config.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/recommendation_engine.h"
#include "modules/saved_filters.h"
#include "support/synthetic_library.h"
#include "ui/main_window.h"
#include "widgets/recommendation_dialog.h"
#include "widgets/saved_filters_menu.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int ARTICLES = 1000;
const QString QUERY = QStringLiteral("Job resources and social support buffer burnout among intensive care nurses.");

std::unique_ptr<QTemporaryDir> g_dir;
std::unique_ptr<QuenmiraApp> g_window;

QList<JournalReview>& texts()
{
    static QList<JournalReview> list = [] {
        QList<JournalReview> out;
        for (int i = 0; i < ARTICLES; ++i) {
            JournalReview r;
            r.id = i + 1;
            r.title = testsupport::lorem(i * 5 + 1, 12);
            r.summary = testsupport::lorem(i * 5 + 2, 90);
            r.key_findings = testsupport::lorem(i * 5 + 3, 60);
            r.identified_research_gaps = testsupport::lorem(i * 5 + 4, 30);
            r.methodology = testsupport::lorem(i * 5 + 5, 25);
            out << r;
        }
        return out;
    }();
    return list;
}

// The same records with nothing embedded yet, as before the first run.
QList<JournalReview> fresh_copies()
{
    recommendation_engine::_clear_embedding_cache();
    return texts();
}

QuenmiraApp& window()
{
    if (!g_window) {
        g_dir = std::make_unique<QTemporaryDir>();
        qputenv("QUENMIRA_DATA_DIR", g_dir->path().toUtf8());
        config::reload();
        db_handler::init_db();
        g_window = std::make_unique<QuenmiraApp>();
        g_window->show();
        if (!QTest::qWaitForWindowExposed(g_window.get())) qWarning("window not exposed");
    }
    return *g_window;
}

// From OK to the result dialog on screen: the busy progress dialog, the ranking on its worker,
// the result dialog built and shown.
void run_to_results(const QList<JournalReview>& articles)
{
    QuenmiraApp& w = window();
    const auto found = recommendation_dialog::_rank_with_progress(&w, QUERY, articles);
    if (!found) throw std::runtime_error("the ranking failed");
    RecommendationDialog dialog(*found, &w);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("result dialog not exposed");
    QCoreApplication::processEvents();
}

// Both sides in every iteration, alternately, so that the load of the machine falls on both
// alike: the engine alone on fresh records, then the whole run on fresh records. The reported
// time is the run's; the counters give both and their ratio.
void BM_run_against_engine_fresh(benchmark::State& state)
{
    recommendation_engine::get_embedding_model();  // both sides start with the model loaded
    const int n = static_cast<int>(state.range(0));
    double engine_ms = 0;
    double run_ms = 0;
    for (auto _ : state) {
        QList<JournalReview> articles = fresh_copies().mid(0, n);
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(recommendation_engine::recommend_articles(QUERY, articles, 5));
        const double engine = clock.nsecsElapsed() / 1e6;
        articles = fresh_copies().mid(0, n);
        clock.restart();
        run_to_results(articles);
        const double run = clock.nsecsElapsed() / 1e6;
        engine_ms += engine;
        run_ms += run;
        state.SetIterationTime(run / 1000.0);
    }
    state.counters["engine_ms"] = benchmark::Counter(engine_ms, benchmark::Counter::kAvgIterations);
    state.counters["run_ms"] = benchmark::Counter(run_ms, benchmark::Counter::kAvgIterations);
    state.counters["run_per_engine"] = run_ms / engine_ms;
}

void BM_dialog_run_embeddings_kept(benchmark::State& state)
{
    const QList<JournalReview> articles = fresh_copies();
    run_to_results(articles);  // the first run encodes; the timed ones encode only the query
    for (auto _ : state) run_to_results(articles);
}

void BM_rebuild_my_searches(benchmark::State& state)
{
    QuenmiraApp& w = window();
    QStringList filters;
    for (int i = 0; i < state.range(0); ++i) filters << QStringLiteral("filter %1 ").arg(i) + testsupport::lorem(i, 4);
    saved_filters::save_saved_filters(filters);
    auto* feature = w.findChild<saved_filters_menu::SavedFiltersFeature*>(QStringLiteral("saved_filters"));
    for (auto _ : state) {
        feature->refresh_my_searches_menu();
        // What the event loop does after a rebuild (the old menu deleted, layouts settled),
        // outside the timed region, as it is between two rebuilds in the running program.
        state.PauseTiming();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_run_against_engine_fresh)
    ->Arg(ARTICLES)
    ->ArgName("articles")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dialog_run_embeddings_kept)->Arg(ARTICLES)->ArgName("articles")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rebuild_my_searches)->Arg(500)->ArgName("filters")->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");
    if (qEnvironmentVariableIsEmpty("QUENMIRA_EMBEDDING_MODEL_DIR"))
        qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");
    QApplication app(argc, argv);
    auto keys = std::make_unique<credential_store::MemoryBackend>();
    keys->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"), QStringLiteral("sk-bench"));
    credential_store::set_backend(std::move(keys));
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    db_handler::dispose_db();
    return 0;
}
