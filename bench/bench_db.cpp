// Store benchmarks over a library of 10,000 realistic records:
//   get_all_reviews against the sqlite3 command line ("select * from journal_reviews") on the
//   same file, and the import's duplicate look-ups by title and by digest.
#include "config.h"
#include "modules/db_handler.h"
#include "modules/sqlite_db.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int N = 10000;

QString lorem(int seed, int words)
{
    static const char* vocab[] = {"trust", "remote", "teams", "leadership", "voice", "climate", "survey", "panel",
                                  "analysis", "structural", "equation", "model", "employees", "firms", "innovation",
                                  "performance", "mediating", "role", "psychological", "safety", "outcomes", "theory"};
    QString out;
    unsigned x = unsigned(seed) * 2654435761u + 1u;
    for (int i = 0; i < words; ++i) {
        x = x * 1103515245u + 12345u;
        if (i) out += u' ';
        out += QString::fromLatin1(vocab[(x >> 16) % (sizeof(vocab) / sizeof(*vocab))]);
    }
    return out;
}

QTemporaryDir* g_dir = nullptr;

void build_library()
{
    g_dir = new QTemporaryDir();
    qputenv("QUENMIRA_DATA_DIR", g_dir->path().toUtf8());
    config::reload();
    db_handler::init_db();
    sqlite_db::Connection c(config::DB_PATH());
    sqlite_db::Transaction tx(c);
    auto s = c.prepare(
        "INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, identified_research_gaps, "
        "research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, flagged, pdf_path, "
        "pdf_size, pdf_sha256, is_external) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)");
    for (int i = 0; i < N; ++i) {
        s.bind_text(1, QStringLiteral("Article %1: ").arg(i) + lorem(i, 10));
        s.bind_text(2, QStringLiteral("Author%1, A., Other, B., Third, C.").arg(i));
        s.bind_text(3, QString::number(1990 + i % 35));
        s.bind_text(4, QStringLiteral("Journal of ") + lorem(i + 1, 2));
        s.bind_text(5, lorem(i + 2, 30));
        s.bind_text(6, lorem(i + 3, 120));
        s.bind_text(7, lorem(i + 4, 60));
        s.bind_text(8, lorem(i + 5, 40));
        s.bind_text(9, lorem(i + 6, 6));
        s.bind_text(10, lorem(i + 7, 8));
        s.bind_text(11, lorem(i + 8, 50));
        s.bind_text(12, lorem(i + 9, 90));
        s.bind_int(13, i % 7 == 0);
        s.bind_text(14, QStringLiteral("ab/cd/%1.pdf").arg(i, 32, 10, QChar(u'0')));
        s.bind_int(15, 100000 + i);
        s.bind_text(16, QString::fromLatin1(
                            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex()));
        s.run();
        s.reset();
    }
    tx.commit();
}

void BM_get_all_reviews(benchmark::State& state)
{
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

void BM_get_review_by_sha256(benchmark::State& state)
{
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(N / 2), QCryptographicHash::Sha256).toHex());
    for (auto _ : state) {
        auto r = db_handler::get_review_by_sha256(digest);
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_get_all_reviews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite3_cli_select_all)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite3_cli_startup_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_review_by_title)->Unit(benchmark::kMicrosecond);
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
