// Store benchmarks over a library of 10,000 realistic records:
//   get_all_reviews (also over 100,000 records, the start-up budget's size) against the sqlite3 command line ("select * from journal_reviews") on the
//   same file, the import's duplicate look-ups by title and by digest, and the two writes that
//   pair a stored PDF copy with its row (save_review_and_attach, attach_pdf_to_record) for a
//   1 MB source file (compare against a build of the previous store: the ratio is the figure).
#include "config.h"
#include "modules/db_handler.h"
#include "modules/sqlite_db.h"
#include "support/synthetic_library.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int N = 10000;

QTemporaryDir* g_dir = nullptr;

void build_library()
{
    g_dir = new QTemporaryDir();
    qputenv("QUENMIRA_DATA_DIR", g_dir->path().toUtf8());
    config::reload();
    db_handler::init_db();
    testsupport::seed_synthetic_library(config::DB_PATH(), N);
}

// A second library of `n` records in its own folder, built on first use; the store is switched
// to it for the case and back to the 10,000 afterwards.
struct LibrarySwitch {
    explicit LibrarySwitch(int n)
    {
        if (n == N) return;
        static std::map<int, std::unique_ptr<QTemporaryDir>> others;
        auto& dir = others[n];
        const bool fresh = !dir;
        if (fresh) dir = std::make_unique<QTemporaryDir>();
        use(dir->path());
        if (fresh) {
            db_handler::init_db();
            testsupport::seed_synthetic_library(config::DB_PATH(), n);
            std::printf("library: %d records, database file %lld bytes\n", n,
                        static_cast<long long>(QFileInfo(config::DB_PATH()).size()));
        }
        switched = true;
    }
    ~LibrarySwitch()
    {
        if (switched) use(g_dir->path());
    }
    static void use(const QString& path)
    {
        db_handler::dispose_db();
        qputenv("QUENMIRA_DATA_DIR", path.toUtf8());
        config::reload();
    }
    bool switched = false;
};

void BM_get_all_reviews(benchmark::State& state)
{
    LibrarySwitch library(int(state.range(0)));
    // Times the call itself; freeing the previous result happens outside the timed region.
    for (auto _ : state) {
        auto all = db_handler::get_all_reviews();
        benchmark::DoNotOptimize(all);
        state.PauseTiming();
        all.clear();
        state.ResumeTiming();
    }
}

void BM_sqlite3_cli_select_all(benchmark::State& state)
{
    // The peer: the command-line shell printing every row to /dev/null.
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("sqlite3"), {config::DB_PATH(), QStringLiteral("select * from journal_reviews")});
        p.waitForFinished(-1);
    }
}

void BM_sqlite3_cli_startup_only(benchmark::State& state)
{
    // Process start-up of the peer, to read its figure net of launching it.
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("sqlite3"), {config::DB_PATH(), QStringLiteral("select 1")});
        p.waitForFinished(-1);
    }
}

void BM_get_review_by_title(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        auto r = db_handler::get_review_by_title(QStringLiteral("  no such title %1 ").arg(i++));
        benchmark::DoNotOptimize(r);
    }
}

// The probe folds case fully (budget: 5 ms at 10,000 records); a non-ASCII probe takes the same
// index look-up as an ASCII one.
void BM_get_review_by_title_non_ascii(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        auto r = db_handler::get_review_by_title(QStringLiteral("  ÖKONOMIE UND VERTRAUEN %1 ").arg(i++));
        benchmark::DoNotOptimize(r);
    }
}

void BM_get_review_by_sha256(benchmark::State& state)
{
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(N / 2), QCryptographicHash::Sha256).toHex());
    for (auto _ : state) {
        auto r = db_handler::get_review_by_sha256(digest);
        benchmark::DoNotOptimize(r);
    }
}

QString bench_pdf()
{
    static const QString path = [] {
        const QString p = QDir(g_dir->path()).filePath(QStringLiteral("source.pdf"));
        QFile f(p);
        if (f.open(QIODevice::WriteOnly)) {
            QByteArray bytes("%PDF-1.4\n");
            bytes += QByteArray(1 << 20, 'x');
            f.write(bytes);
        }
        return p;
    }();
    return path;
}

// The source is rewritten in its first bytes between rounds, so no digest repeats (the unique
// index refuses a second record for the same bytes).
void vary_source(int round)
{
    QFile f(bench_pdf());
    if (f.open(QIODevice::ReadWrite)) {
        f.seek(9);
        f.write(QByteArray::number(round).rightJustified(12, '0'));
    }
}

FieldMap bench_fields(int round)
{
    FieldMap fields;
    for (const QString& key : REVIEW_FIELD_KEYS) fields.set(key, testsupport::lorem(round, 12));
    fields.set(QStringLiteral("title"), QStringLiteral("Bench article %1").arg(round));
    fields.set(QStringLiteral("flagged"), false);
    return fields;
}

void BM_save_review_and_attach(benchmark::State& state)
{
    static int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vary_source(++round);
        const FieldMap fields = bench_fields(round);
        state.ResumeTiming();
        if (!db_handler::save_review_and_attach(fields, bench_pdf())) state.SkipWithError("save failed");
    }
}

void BM_attach_pdf_to_record(benchmark::State& state)
{
    static int round = 1000000;
    const qint64 id = N / 3;
    for (auto _ : state) {
        state.PauseTiming();
        vary_source(++round);
        state.ResumeTiming();
        if (!db_handler::attach_pdf_to_record(id, bench_pdf())) state.SkipWithError("attach failed");
    }
}

}  // namespace

BENCHMARK(BM_save_review_and_attach)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_attach_pdf_to_record)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_get_all_reviews)->ArgName("records")->Arg(N)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite3_cli_select_all)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite3_cli_startup_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_review_by_title)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_review_by_title_non_ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_review_by_sha256)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    build_library();
    std::printf("library: %d records, database file %lld bytes\n", N,
                static_cast<long long>(QFileInfo(config::DB_PATH()).size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    db_handler::dispose_db();
    delete g_dir;
    return 0;
}
