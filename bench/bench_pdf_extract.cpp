// Whole-text extraction throughput over a generated corpus, against the command-line tools of
// the same library (mutool draw -F txt) and of Poppler (pdftotext) on the same files.
//
//   QUENMIRA_BENCH_PDF_FILES   number of PDFs (default 50), each of QUENMIRA_BENCH_PDF_PAGES
//   QUENMIRA_BENCH_PDF_PAGES   text pages (default 20)
//
// After the runs it prints each peer's throughput as a ratio of ours (>1: we are faster).
#include "modules/logging.h"
#include "modules/pdf_handler.h"
#include "support/pdf_maker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

QStringList g_files;
int g_pages = 0;

// Runs `argv` with stdout and stderr sent to /dev/null; true when it exits with status 0.
bool run_quietly(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void set_counters(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * g_files.size());
    state.counters["pages/s"] =
        benchmark::Counter(double(state.iterations()) * g_files.size() * g_pages, benchmark::Counter::kIsRate);
}

void BM_quenmira_extract_text(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QString& f : g_files) {
            QString text = pdf_handler::extract_text_from_pdf(f);
            if (text.isEmpty()) state.SkipWithError("empty text");
            benchmark::DoNotOptimize(text);
        }
    }
    set_counters(state);
}

// One process per file, as a caller shelling out to the tool would pay.
void BM_mutool_draw_txt_per_file(benchmark::State& state)
{
    for (auto _ : state)
        for (const QString& f : g_files)
            if (!run_quietly({"mutool", "draw", "-F", "txt", "-o", "/dev/null", f.toStdString()}))
                state.SkipWithError("mutool failed");
    set_counters(state);
}

// The whole corpus in one mutool process: the library's throughput without start-up costs.
void BM_mutool_draw_txt_one_process(benchmark::State& state)
{
    std::vector<std::string> args{"mutool", "draw", "-F", "txt", "-o", "/dev/null"};
    for (const QString& f : g_files) args.push_back(f.toStdString());
    for (auto _ : state)
        if (!run_quietly(args)) state.SkipWithError("mutool failed");
    set_counters(state);
}

void BM_pdftotext_per_file(benchmark::State& state)
{
    for (auto _ : state)
        for (const QString& f : g_files)
            if (!run_quietly({"pdftotext", "-q", f.toStdString(), "/dev/null"})) state.SkipWithError("pdftotext failed");
    set_counters(state);
}

BENCHMARK(BM_quenmira_extract_text)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mutool_draw_txt_per_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mutool_draw_txt_one_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pdftotext_per_file)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratio lines: the median over
// repetitions when there are several, else the mean of the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            Times& t = times_[r.run_name.function_name];
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") t.median = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Iteration) {
                t.sum += r.GetAdjustedRealTime();
                ++t.count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds() const
    {
        std::map<std::string, double> out;
        for (const auto& [name, t] : times_)
            if (t.median > 0 || t.count > 0) out[name] = t.median > 0 ? t.median : t.sum / t.count;
        return out;
    }

private:
    struct Times {
        double median = 0;
        double sum = 0;
        int count = 0;
    };
    std::map<std::string, Times> times_;
};

int env_int(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Our text must be mutool's: its output ends every page with "\f\n" where we join with "\n".
bool same_text_as_mutool(const QString& file, const QString& scratch)
{
    const QString out = QDir(scratch).filePath("mutool.txt");
    if (!run_quietly({"mutool", "draw", "-F", "txt", "-o", out.toStdString(), file.toStdString()})) return false;
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QString theirs = QString::fromUtf8(f.readAll()).replace(QStringLiteral("\f\n"), QStringLiteral("\n"));
    theirs.chop(1);
    return theirs == pdf_handler::extract_text_from_pdf(file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    logging::configure_logging();

    const int files = env_int("QUENMIRA_BENCH_PDF_FILES", 50);
    g_pages = env_int("QUENMIRA_BENCH_PDF_PAGES", 20);
    QTemporaryDir corpus(QDir::temp().filePath("quenmira-bench-pdf-XXXXXX"));
    for (int i = 0; i < files; ++i) {
        const QString path = corpus.filePath(QStringLiteral("article-%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
        const QStringList pages = testsupport::sample_pages(g_pages, 45, QStringLiteral("Article %1").arg(i));
        if (!testsupport::write_text_pdf(path, pages, {.title = QStringLiteral("Generated article %1").arg(i)})) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        g_files << path;
    }
    std::printf("corpus: %d PDFs of %d text pages in %s\n", files, g_pages, qPrintable(corpus.path()));
    std::printf("same text as mutool draw -F txt: %s\n", same_text_as_mutool(g_files.first(), corpus.path()) ? "yes" : "NO");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::map<std::string, double> seconds = reporter.seconds();
    const auto ours = seconds.find("BM_quenmira_extract_text");
    if (ours != seconds.end() && ours->second > 0) {
        std::printf("\nthroughput of extract_text_from_pdf relative to each peer (peer time / our time):\n");
        for (const auto& [name, secs] : seconds)
            if (name != ours->first) std::printf("  %-34s %.2fx\n", name.c_str() + 3, secs / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
