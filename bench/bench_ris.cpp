// RIS export of one article, from the export map to the file on disk (budget 5 ms per article).
// Reports the time per export and its share of the budget (budget_ratio < 1 is within).
#include "modules/ris_exporter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds the input once, outside the timed loop. The last field is a bool where the others are
// strings.
FieldMap article()
{
    FieldMap m;
    m.append(
        {QStringLiteral("title"), QStringLiteral("Psychological safety and employee voice in remote healthcare teams")});
    // Non-ASCII letters and two separators, "; " and " and ", in one author list.
    m.append({QStringLiteral("authors"), QStringLiteral("Ölçer, Zoë; Nakamura, Ken; Brown, Kate and Lee, Anne")});
    m.append({QStringLiteral("year"), QStringLiteral("2023")});
    m.append({QStringLiteral("journal"), QStringLiteral("Journal of Organizational Behavior")});
    m.append(
        {QStringLiteral("reference"),
         QStringLiteral("Ölçer, Z., Nakamura, K., Brown, K., & Lee, A. (2023). Psychological safety and employee "
                        "voice. Journal of Organizational Behavior, 44(2), 101-130. https://doi.org/10.1002/job.2671.")});
    // 40 lines of 31 characters, 1,240 in all, so long multi-line text is part of the measured
    // cost.
    m.append({QStringLiteral("summary"), QString(QStringLiteral("A panel study of 1,200 nurses.\n")).repeated(40)});
    m.append({QStringLiteral("key_findings"), QString(QStringLiteral("Safety predicts voice.\n")).repeated(30)});
    m.append({QStringLiteral("flagged"), false});
    return m;
}

void BM_export_to_ris(benchmark::State& state)
{
    // Removes itself and its contents on return, so it must outlive the loop that exports into it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("article.ris"));
    const FieldMap data = article();
    QElapsedTimer clock;
    qint64 total_ns = 0;
    for (auto _ : state) {
        // Restarted on each pass, so the total covers the export calls alone.
        clock.start();
        benchmark::DoNotOptimize(ris_exporter::export_to_ris(data, path));
        total_ns += clock.nsecsElapsed();
    }
    // Mean over all passes: 2e9 ns in 1,000 passes gives 2 ms, a budget_ratio of 0.4.
    const double per_export_ms = double(total_ns) / 1e6 / double(state.iterations());
    state.counters["per_export_ms"] = per_export_ms;
    state.counters["budget_ratio"] = per_export_ms / 5.0;
}
// Wall-clock time, so waiting on the disk counts too.
BENCHMARK(BM_export_to_ris)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Set before the runs, so info messages of this category don't add to the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
