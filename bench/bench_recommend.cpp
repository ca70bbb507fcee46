// "Recommend Citation(s)" over a stored library: the first and the second query after a restart
// at 1,000 and 10,000 articles, before (the engine embeds every article at the first query, as
// it did without stored embeddings) and after (the embeddings come from the database). A
// restart here drops what a new process lacks: the loaded model, the vectors in memory and the
// weights' digest; the operating system's file cache stays warm for both sides alike.
//
// And the model download's throughput against curl fetching the same file: from the hub
// (HF_ENDPOINT, default https://huggingface.co) and from a file server on the loopback
// interface, which leaves only the two clients' own costs. Pairs alternate the two sides.
//
//   build/bench/bench_recommend [--benchmark_filter=...]
// Model folder: QUENMIRA_EMBEDDING_MODEL_DIR, else models/all-MiniLM-L6-v2 of the checkout.
#include "modules/db_handler.h"
#include "modules/embedding_store.h"
#include "modules/hub_cache.h"
#include "modules/model_download.h"
#include "modules/model_files.h"
#include "modules/recommendation_engine.h"
#include "modules/sqlite_db.h"
#include "support/file_server.h"
#include "support/temp_data_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace re = recommendation_engine;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

QString model_dir()
{
    const QString env = qEnvironmentVariable("QUENMIRA_EMBEDDING_MODEL_DIR");
    return env.isEmpty() ? QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2") : env;
}

const std::vector<QString>& article_texts()
{
    static const std::vector<QString> texts = [] {
        std::vector<QString> out;
        QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/embeddings/articles.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            std::exit(1);
        }
        for (const auto& t : nlohmann::json::parse(f.readAll().toStdString()))
            out.push_back(QString::fromStdString(t.get<std::string>()));
        return out;
    }();
    return texts;
}

// n stored records, each with a text of its own: the corpus's 1,000 texts, then the same again
// with a line that makes each one new.
void store_library(int n)
{
    sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
    sqlite_db::Statement s = uow->prepare(
        "INSERT INTO journal_reviews (title, authors, summary, key_findings, flagged, is_external) "
        "VALUES (?, 'Author', ?, ?, 0, 1)");
    const auto& texts = article_texts();
    for (int i = 0; i < n; ++i) {
        const QString& text = texts[std::size_t(i) % texts.size()];
        s.bind_text(1, QStringLiteral("Article %1").arg(i))
            .bind_text(2, text)
            .bind_text(3, i < int(texts.size()) ? QString() : QStringLiteral("Replication %1.").arg(i / int(texts.size())));
        s.run();
        s.reset();
    }
    uow.commit();
}

void restart()
{
    re::wait_for_background_embeddings();
    re::_clear_embedding_cache();
    re::_reset_model();
    model_files::_forget_digests();
}

const QString QUERY = QStringLiteral("Job resources and social support buffer burnout among intensive care nurses.");

// arg: articles. Counters in seconds; *_ratio = before / after.
void BM_FirstAndSecondQuery(benchmark::State& state)
{
    const int n = int(state.range(0));
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", model_dir().toUtf8());
    testsupport::TempDataDir data;
    db_handler::init_db();
    store_library(n);
    const QList<JournalReview> records = db_handler::get_all_reviews();
    double before_first = 0, before_second = 0, after_first = 0, after_second = 0;
    for (auto _ : state) {
        re::_set_store_enabled(false);
        restart();
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(re::recommend_articles(QUERY, records));
        before_first = seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(re::recommend_articles(QUERY, records));
        before_second = seconds_since(t0);

        // The vectors the first query made, stored as a ranking with the store on stores them.
        std::vector<embedding_store::Entry> entries;
        for (const JournalReview& r : records)
            entries.push_back({r.id, embedding_store::text_digest(re::get_article_text(r)), *re::_cached_embedding(r)});
        embedding_store::write(re::model_weights_digest(), entries);

        re::_set_store_enabled(true);
        restart();
        t0 = Clock::now();
        benchmark::DoNotOptimize(re::recommend_articles(QUERY, records));
        after_first = seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(re::recommend_articles(QUERY, records));
        after_second = seconds_since(t0);
    }
    state.counters["before_first_s"] = before_first;
    state.counters["before_second_s"] = before_second;
    state.counters["after_first_s"] = after_first;
    state.counters["after_second_s"] = after_second;
    state.counters["first_ratio"] = before_first / after_first;
    state.counters["second_ratio"] = before_second / after_second;
    restart();
}

// The weights alone, as a manifest of one file.
model_files::ModelManifest weights_only()
{
    model_files::ModelManifest m = model_files::PINNED_MODEL();
    const model_files::ModelFile weights = *m.file(m.weights_path);
    m.files = {weights};
    return m;
}

bool run_tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// curl into a file; with `check`, then sha256sum of it, as scripts/fetch-model checks it.
double curl_seconds(const QUrl& url, bool check)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("model.safetensors"));
    const auto t0 = Clock::now();
    if (!run_tool(QStringLiteral("curl"), {QStringLiteral("--fail"), QStringLiteral("--silent"), QStringLiteral("--location"),
                                           QStringLiteral("--output"), out, url.toString()}))
        return -1;
    if (check && !run_tool(QStringLiteral("sha256sum"), {out})) return -1;
    return seconds_since(t0);
}

double ours_seconds(const QUrl& endpoint)
{
    QTemporaryDir cache;
    model_download::ModelDownload download(weights_only(), cache.path(), endpoint);
    const auto t0 = Clock::now();
    const model_download::Result result = model_download::run(download);
    return result.outcome == model_download::Outcome::Done ? seconds_since(t0) : -1;
}

// arg 0: the hub (HF_ENDPOINT); 1: a file server on the loopback interface. MB/s of each side
// (median of the pairs) and ours / curl, against curl alone and against curl followed by
// sha256sum (ours checks the digest as the bytes arrive).
void BM_DownloadAgainstCurl(benchmark::State& state)
{
    const bool loopback = state.range(0) == 1;
    std::unique_ptr<testsupport::FakeFileServer> server;
    QUrl endpoint = hub_cache::endpoint();
    const model_files::ModelManifest m = weights_only();
    if (loopback) {
        QFile weights(model_dir() + QStringLiteral("/model.safetensors"));
        if (!weights.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no model folder: run scripts/fetch-model");
            return;
        }
        server = std::make_unique<testsupport::FakeFileServer>();
        server->serve(('/' + m.repo_id + QStringLiteral("/resolve/") + m.revision + QStringLiteral("/model.safetensors")).toUtf8(),
                      weights.readAll(), {{"ETag", '"' + m.files.first().etag + '"'}});
        endpoint = QUrl(server->base_url());
    }
    const QUrl url = hub_cache::resolve_url(endpoint, m.repo_id, m.revision, m.weights_path);
    const int pairs = std::max(1, qEnvironmentVariableIntValue("QUENMIRA_BENCH_PAIRS") ? qEnvironmentVariableIntValue("QUENMIRA_BENCH_PAIRS") : 3);
    std::vector<double> ours, curl, curl_checked, ratios, ratios_checked;
    for (auto _ : state) {
        for (int i = 0; i < pairs; ++i) {
            double o = 0, c = 0, k = 0;
            if (i % 2 == 0) {
                c = curl_seconds(url, false);
                k = curl_seconds(url, true);
                o = ours_seconds(endpoint);
            } else {
                o = ours_seconds(endpoint);
                k = curl_seconds(url, true);
                c = curl_seconds(url, false);
            }
            if (o <= 0 || c <= 0 || k <= 0) {
                state.SkipWithError("a download failed (is the hub reachable?)");
                return;
            }
            ours.push_back(o);
            curl.push_back(c);
            curl_checked.push_back(k);
            ratios.push_back(c / o);  // above 1: ours is faster
            ratios_checked.push_back(k / o);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double mb = double(m.total_size()) / 1e6;
    state.counters["ours_MB_per_s"] = mb / median(ours);
    state.counters["curl_MB_per_s"] = mb / median(curl);
    state.counters["curl_sha256sum_MB_per_s"] = mb / median(curl_checked);
    state.counters["ours_over_curl"] = median(ratios);
    state.counters["ours_over_curl_sha256sum"] = median(ratios_checked);
}

}  // namespace

BENCHMARK(BM_FirstAndSecondQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DownloadAgainstCurl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
