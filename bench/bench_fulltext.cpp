// Full-text search of the stored PDFs at library scale: a page text store of
// QUENMIRA_BENCH_FT_ARTICLES articles (default 10,000) of QUENMIRA_BENCH_FT_PAGES pages (default
// 30) of about QUENMIRA_BENCH_FT_PAGE_CHARS characters (default 4,000), built once into a
// temporary data folder from the sentences of the test corpus (tests/fixtures/embeddings/
// articles.json): each article mostly from three source texts, as a paper keeps to its topic.
//
// Measured: a two-word query and a phrase query to the first 50 results with snippets (median;
// the phrase also in 1 to 8 rowid ranges at once, and right after a write),
// the library window's thread while the background indexing runs,
// against `grep -i -c` over the same page texts as files (one file per article); indexing one
// article's pages in its own unit of work against extracting them from its PDF; and the
// database's growth against the plain text. Ratios are printed at the end.
//
//   QUENMIRA_BENCH_FT_TWO_WORDS   the two-word query (default: ethnography gig)
//   QUENMIRA_BENCH_FT_PHRASE      the phrase, without quotes (default: water governance)
//   QUENMIRA_BENCH_FT_KEEP        keep the library's folder (its path is printed)
//   QUENMIRA_BENCH_FT_REUSE       a kept folder to search instead of building one
#include "config.h"
#include "modules/db_handler.h"
#include "modules/logging.h"
#include "modules/page_text_store.h"
#include "modules/pdf_pages.h"
#include "modules/sqlite_db.h"
#include "support/pdf_maker.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

int env_int(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

QString env_text(const char* name, const char* fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromUtf8(fallback) : v;
}

// ---- the corpus --------------------------------------------------------------------------

struct Corpus {
    QStringList sentences;
    std::vector<std::vector<int>> by_text;  // sentence numbers of each source text
};

Corpus load_corpus()
{
    Corpus c;
    QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/embeddings/articles.json"));
    if (!f.open(QIODevice::ReadOnly)) return c;
    static const QRegularExpression sentence_end(QStringLiteral("(?<=[.!?])\\s+"));
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
        std::vector<int> numbers;
        for (const QString& s : v.toString().split(sentence_end, Qt::SkipEmptyParts)) {
            numbers.push_back(int(c.sentences.size()));
            c.sentences << s;
        }
        c.by_text.push_back(std::move(numbers));
    }
    return c;
}

// A small deterministic generator, so every run builds the same library.
struct Rng {
    quint64 state;
    explicit Rng(quint64 seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    quint32 next(quint32 bound)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return quint32(state % bound);
    }
};

// The pages of article `n`: a running head, then sentences, three in four from the article's
// own three source texts, in lines of at most 90 characters as a PDF's text comes out. Page
// lengths vary as in a journal's PDFs: most pages between half and one and a half times
// `page_chars`, one in ten a short page of a table or figure.
QStringList make_pages(const Corpus& c, int n, int pages, int page_chars)
{
    Rng rng(quint64(n) + 1);
    const int texts = int(c.by_text.size());
    const int sources[3] = {n % texts, int((quint64(n) * 7919 + 13) % texts), int((quint64(n) * 104729 + 71) % texts)};
    QStringList out;
    out.reserve(pages);
    for (int p = 1; p <= pages; ++p) {
        QString page = QStringLiteral("Journal of Organisational Studies %1 (%2), page %3\n")
                           .arg(2000 + n % 25)
                           .arg(n % 12 + 1)
                           .arg(p);
        const int length = rng.next(10) == 0 ? page_chars / 10 + int(rng.next(quint32(page_chars / 3)))
                                             : page_chars / 2 + int(rng.next(quint32(page_chars)));
        QString line;
        while (page.size() + line.size() < length) {
            const std::vector<int>& own = c.by_text[size_t(sources[rng.next(3)])];
            const QString& s = rng.next(4) < 3 ? c.sentences[own[rng.next(quint32(own.size()))]]
                                               : c.sentences[rng.next(quint32(c.sentences.size()))];
            for (const QString& word : s.split(u' ', Qt::SkipEmptyParts)) {
                if (!line.isEmpty() && line.size() + 1 + word.size() > 90) {
                    page += line + u'\n';
                    line.clear();
                }
                if (!line.isEmpty()) line += u' ';
                line += word;
            }
        }
        page += line;
        out << page;
    }
    return out;
}

// ---- the library, built once ---------------------------------------------------------------

struct Library {
    std::unique_ptr<QTemporaryDir> dir;
    QString texts;  // one file per article
    int articles = 0;
    int pages = 0;
    qint64 text_bytes = 0;
    qint64 db_before = 0;
    qint64 db_after = 0;
    double build_seconds = 0;
    std::vector<QStringList> sample_pages;  // pages of the articles whose PDFs are extracted
    QStringList sample_pdfs;
};

Library g;

qint64 db_size()
{
    {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return QFileInfo(config::DB_PATH()).size() + QFileInfo(config::DB_PATH() + QStringLiteral("-wal")).size();
}

// A library kept by an earlier run (QUENMIRA_BENCH_FT_KEEP), for trying a change of the query
// path without building again; sizes are not measured then.
bool reuse_library(const QString& dir)
{
    qputenv("QUENMIRA_DATA_DIR", dir.toLocal8Bit());
    config::reload();
    db_handler::init_db();
    g.texts = QDir(dir).filePath(QStringLiteral("texts"));
    g.articles = int(QDir(g.texts).entryList(QDir::Files).size());
    g.pages = env_int("QUENMIRA_BENCH_FT_PAGES", 30);
    for (const QFileInfo& f : QDir(g.texts).entryInfoList(QDir::Files)) g.text_bytes += f.size();
    for (int i = 0; i < 5; ++i) g.sample_pdfs << QDir(dir).filePath(QStringLiteral("sample-%1.pdf").arg(i));
    return g.articles > 0;
}

bool build_library()
{
    const QString reuse = qEnvironmentVariable("QUENMIRA_BENCH_FT_REUSE");
    if (!reuse.isEmpty()) return reuse_library(reuse);
    const Corpus corpus = load_corpus();
    if (corpus.sentences.isEmpty()) return false;
    g.articles = env_int("QUENMIRA_BENCH_FT_ARTICLES", 10000);
    g.pages = env_int("QUENMIRA_BENCH_FT_PAGES", 30);
    const int page_chars = env_int("QUENMIRA_BENCH_FT_PAGE_CHARS", 4000);
    g.dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("quenmira-bench-fulltext-XXXXXX")));
    if (qEnvironmentVariableIsSet("QUENMIRA_BENCH_FT_KEEP")) {
        g.dir->setAutoRemove(false);
        std::printf("library kept in %s\n", qPrintable(g.dir->path()));
    }
    qputenv("QUENMIRA_DATA_DIR", g.dir->path().toLocal8Bit());
    config::reload();
    config::ensure_storage_dirs();
    db_handler::init_db();
    g.texts = g.dir->filePath(QStringLiteral("texts"));
    QDir().mkpath(g.texts);

    // The records first, as the library has them; then their pages, one unit of work each.
    {
        sqlite_db::Connection c(config::DB_PATH());
        sqlite_db::Transaction tx(c);
        auto s = c.prepare("INSERT INTO journal_reviews (id, title, authors, year, flagged) VALUES (?, ?, ?, ?, 0)");
        for (int i = 0; i < g.articles; ++i) {
            s.bind_int(1, i + 1).bind_text(2, QStringLiteral("Article %1").arg(i + 1));
            s.bind_text(3, QStringLiteral("Author %1, A.").arg(i % 997)).bind_text(4, QString::number(2000 + i % 25));
            s.run();
            s.reset();
        }
        tx.commit();
    }
    g.db_before = db_size();
    double index_seconds = 0;
    for (int i = 0; i < g.articles; ++i) {
        const QStringList pages = make_pages(corpus, i, g.pages, page_chars);
        const QByteArray file_text = pages.join(u'\n').toUtf8();
        g.text_bytes += file_text.size() - (pages.size() - 1);  // the joins are no page text
        QFile f(QDir(g.texts).filePath(QStringLiteral("%1.txt").arg(i + 1)));
        if (!f.open(QIODevice::WriteOnly) || f.write(file_text) != file_text.size()) return false;
        QElapsedTimer clock;
        clock.start();
        sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
        page_text_store::replace_pages(uow.conn(), i + 1, pages, QString());
        uow.commit();
        index_seconds += double(clock.nsecsElapsed()) / 1e9;
        if ((i + 1) % 1000 == 0) std::fprintf(stderr, "\rindexed %d of %d articles", i + 1, g.articles);
    }
    std::fprintf(stderr, "\n");
    g.build_seconds = index_seconds;
    g.db_after = db_size();

    // Five articles as PDFs, for the extraction that an import does anyway.
    for (int i = 0; i < 5; ++i) {
        const QStringList pages = make_pages(corpus, g.articles + i, g.pages, page_chars);
        const QString path = g.dir->filePath(QStringLiteral("sample-%1.pdf").arg(i));
        testsupport::PdfOptions options;
        options.font_points = 9;
        if (!testsupport::write_text_pdf(path, pages, options)) return false;
        g.sample_pdfs << path;
    }
    return true;
}

// ---- helpers -------------------------------------------------------------------------------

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
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: no line matched
}

// Milliseconds of each iteration of the benchmarks, by name, for medians and ratios.
std::map<std::string, std::vector<double>> g_ms;

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
void timed(benchmark::State& state, const std::string& name, F&& body)
{
    std::vector<double>& ms = g_ms[name];
    ms.clear();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = median(ms);
}

qint64 matching_pages(const QString& query)
{
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare("SELECT count(*) FROM page_texts_fts WHERE page_texts_fts MATCH ?");
    s.bind_text(1, page_text_store::_fts_query(query));
    return s.step() ? s.int64(0) : -1;
}

QString two_words()
{
    return env_text("QUENMIRA_BENCH_FT_TWO_WORDS", "ethnography gig");
}

QString phrase()
{
    return env_text("QUENMIRA_BENCH_FT_PHRASE", "water governance");
}

// ---- benchmarks ----------------------------------------------------------------------------

void search_bench(benchmark::State& state, const std::string& name, const QString& query)
{
    qsizetype hits = 0;
    timed(state, name, [&] {
        const QList<page_text_store::Hit> found = page_text_store::search(query, 50);
        hits = found.size();
        benchmark::DoNotOptimize(found);
    });
    state.counters["results"] = double(hits);
    state.counters["matching_pages"] = double(matching_pages(query));
}

void BM_fts_two_words(benchmark::State& state)
{
    search_bench(state, "fts_two_words", two_words());
}

void BM_fts_phrase(benchmark::State& state)
{
    search_bench(state, "fts_phrase", u'"' + phrase() + u'"');
}

// The phrase searched in a given number of rowid ranges at once (1: one connection, no threads).
void BM_fts_phrase_in_ranges(benchmark::State& state)
{
    const QString query = u'"' + phrase() + u'"';
    const int ranges = int(state.range(0));
    timed(state, "fts_phrase_ranges_" + std::to_string(ranges),
          [&] { benchmark::DoNotOptimize(page_text_store::_search(query, 50, ranges)); });
}

// One grep over every page text. For the two words: lines with either word, the least a
// single pass must read; grep cannot ask for pages with both.
void BM_grep_two_words(benchmark::State& state)
{
    const QStringList words = two_words().split(u' ', Qt::SkipEmptyParts);
    std::vector<std::string> args{"grep", "-i", "-c", "-r"};
    for (const QString& w : words) {
        args.push_back("-e");
        args.push_back(w.toStdString());
    }
    args.push_back(g.texts.toStdString());
    timed(state, "grep_two_words", [&] {
        if (!run_quietly(args)) state.SkipWithError("grep failed");
    });
}

void BM_grep_phrase(benchmark::State& state)
{
    const std::vector<std::string> args{"grep", "-i", "-c", "-r", "-F", "-e", phrase().toStdString(), g.texts.toStdString()};
    timed(state, "grep_phrase", [&] {
        if (!run_quietly(args)) state.SkipWithError("grep failed");
    });
}

// What an import pays anyway: the page texts of an article's PDF.
void BM_extract_article_pages(benchmark::State& state)
{
    qsizetype i = 0;
    g.sample_pages.resize(size_t(g.sample_pdfs.size()));
    timed(state, "extract_article", [&] {
        const qsizetype at = i++ % g.sample_pdfs.size();
        pdf_pages::Pages read = pdf_pages::read_pages(g.sample_pdfs[at]);
        if (!read.ok()) state.SkipWithError("extraction failed");
        g.sample_pages[size_t(at)] = std::move(read.pages);
    });
}

// What indexing adds: those pages stored and indexed in their own unit of work, into the full
// library (each time under a new id, as a new record's would be).
void BM_index_article_pages(benchmark::State& state)
{
    if (g.sample_pages.empty() || g.sample_pages.front().isEmpty()) {
        g.sample_pages.clear();
        for (const QString& pdf : g.sample_pdfs) g.sample_pages.push_back(pdf_pages::read_pages(pdf).pages);
    }
    qint64 next_id = g.articles + 1000;
    qsizetype i = 0;
    timed(state, "index_article", [&] {
        const QStringList& pages = g.sample_pages[size_t(i++ % qsizetype(g.sample_pages.size()))];
        sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
        page_text_store::replace_pages(uow.conn(), next_id++, pages, QString());
        uow.commit();
    });
}

// The first search after a write: the ranking reads the page lengths again.
void BM_fts_phrase_after_a_write(benchmark::State& state)
{
    const QString query = u'"' + phrase() + u'"';
    std::vector<double>& ms = g_ms["fts_phrase_after_write"];
    ms.clear();
    qint64 id = g.articles + 5000;
    for (auto _ : state) {
        state.PauseTiming();
        {
            sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
            page_text_store::replace_pages(uow.conn(), id++, {QStringLiteral("A page about water governance.")}, QString());
            uow.commit();
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(page_text_store::search(query, 50));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = median(ms);
}

// The library window's thread while the background indexing reads waiting PDFs: the longest gap
// between ticks of a 4 ms timer on this thread (a frame is 16 ms), and the longest flag write,
// which waits for the indexer's unit of work when they meet.
void BM_gui_thread_while_indexing(benchmark::State& state)
{
    const int pdfs = int(state.range(0));
    double max_gap = 0, max_write = 0, seconds = 0;
    std::vector<double> gaps;
    std::vector<double> writes;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Records stored by an older version: PDFs in storage, no text yet.
        {
            sqlite_db::Connection c(config::DB_PATH());
            sqlite_db::Transaction tx(c);
            auto insert = c.prepare(
                "INSERT INTO journal_reviews (title, authors, flagged, pdf_path, pdf_sha256, is_external) "
                "VALUES (?, 'Indexed, I.', 0, ?, ?, 1)");
            for (int i = 0; i < pdfs; ++i) {
                const QString name =
                    QStringLiteral("%1%2").arg(round, 8, 16, QLatin1Char('0')).arg(i, 24, 16, QLatin1Char('0'));
                const QString rel = name.left(2) + u'/' + name.mid(2, 2) + u'/' + name + QStringLiteral(".pdf");
                const QString abs = QDir(config::STORAGE_DIR()).filePath(rel);
                QDir().mkpath(QFileInfo(abs).absolutePath());
                QFile::copy(g.sample_pdfs[i % g.sample_pdfs.size()], abs);
                insert.bind_text(1, QStringLiteral("Waiting %1 %2").arg(round).arg(i)).bind_text(2, rel);
                insert.bind_text(3, name + name.left(32));
                insert.run();
                insert.reset();
            }
            tx.commit();
        }
        ++round;
        state.ResumeTiming();
        page_text_store::BackgroundIndexer indexer;
        bool done = false;
        QObject::connect(&indexer, &page_text_store::BackgroundIndexer::finished, [&done](bool) { done = true; });
        QElapsedTimer clock;
        clock.start();
        QTimer ticks;
        ticks.setInterval(4);
        qint64 last = 0;
        int tick = 0;
        bool flag = false;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last > 0) gaps.push_back(double(now - last) / 1e6);
            last = now;
            if (++tick % 25 == 0) {
                QElapsedTimer write;
                write.start();
                db_handler::update_flag_status(1, flag = !flag);
                writes.push_back(double(write.nsecsElapsed()) / 1e6);
                max_write = std::max(max_write, writes.back());
                last = clock.nsecsElapsed();  // the write is measured on its own
            }
        });
        ticks.start();
        indexer.start();
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        seconds += double(clock.nsecsElapsed()) / 1e9;
    }
    for (const double gap : gaps) max_gap = std::max(max_gap, gap);
    std::sort(gaps.begin(), gaps.end());
    state.counters["max_gap_ms"] = max_gap;
    state.counters["p99_gap_ms"] = gaps.empty() ? 0 : gaps[size_t(double(gaps.size() - 1) * 0.99)];
    state.counters["max_flag_write_ms"] = max_write;
    std::sort(writes.begin(), writes.end());
    state.counters["median_flag_write_ms"] = median(writes);
    state.counters["flag_writes_over_50ms"] =
        double(std::count_if(writes.begin(), writes.end(), [](double ms) { return ms > 50; }));
    state.counters["flag_writes"] = double(writes.size());
    state.counters["pdfs_per_s"] = seconds > 0 ? double(pdfs) * double(state.iterations()) / seconds : 0;
    g_ms["gui_max_gap"] = {max_gap};
    g_ms["gui_max_write"] = {max_write};
}

BENCHMARK(BM_fts_two_words)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fts_phrase)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fts_phrase_in_ranges)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("ranges")
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_fts_phrase_after_a_write)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gui_thread_while_indexing)
    ->Arg(200)
    ->ArgName("pdfs")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_grep_two_words)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_grep_phrase)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_extract_article_pages)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_index_article_pages)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    logging::configure_logging();
    // The flag writes while indexing log a line each; the bench keeps its own output readable.
    QLoggingCategory::setFilterRules(QStringLiteral("quenmira.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // As the program starts: the FTS5 check first, which also sets SQLite up for threads.
    page_text_store::check_fts5();
    QElapsedTimer clock;
    clock.start();
    if (!build_library()) {
        std::fprintf(stderr, "could not build the library\n");
        return 1;
    }
    const double mb = double(g.text_bytes) / 1e6;
    std::printf("library: %d articles, %d pages, %.0f MB of page text, built in %.0f s (index %.1f s, %.1f MB/s)\n",
                g.articles, g.articles * g.pages, mb, double(clock.elapsed()) / 1000, g.build_seconds,
                mb / g.build_seconds);
    std::printf("queries: two words \"%s\" (%lld matching pages), phrase \"%s\" (%lld matching pages)\n",
                qPrintable(two_words()), matching_pages(two_words()), qPrintable(phrase()),
                matching_pages(u'"' + phrase() + u'"'));
    benchmark::RunSpecifiedBenchmarks();

    auto ratio = [](const char* slower, const char* faster) {
        const double a = median(g_ms[slower]);
        const double b = median(g_ms[faster]);
        return b > 0 ? a / b : 0.0;
    };
    const double growth = double(g.db_after - g.db_before);  // 0 for a library used again
    try {
        // Where the growth went, when SQLite was built with its dbstat table.
        sqlite_db::Connection c(config::DB_PATH());
        auto s = c.prepare(
            "SELECT name, sum(pgsize) FROM dbstat WHERE name LIKE 'page_text%' OR name LIKE 'ix_page_text%' "
            "GROUP BY name ORDER BY 2 DESC");
        std::printf("\nspace by table, as a share of the page text:\n");
        while (s.step())
            std::printf("  %-28s %5.1f%%\n", qPrintable(s.text(0)), 100.0 * double(s.int64(1)) / double(g.text_bytes));
    } catch (const std::exception& e) {
        std::printf("(no space by table: %s)\n", e.what());
    }
    std::printf("\nmedians: two words %.2f ms, phrase %.2f ms (target <= 30 ms)\n", median(g_ms["fts_two_words"]),
                median(g_ms["fts_phrase"]));
    std::printf("first search after a write (the page lengths read again): %.2f ms\n",
                median(g_ms["fts_phrase_after_write"]));
    std::printf("library window's thread while indexing: longest gap between 4 ms ticks %.1f ms, longest flag write "
                "%.1f ms\n",
                median(g_ms["gui_max_gap"]), median(g_ms["gui_max_write"]));
    std::printf("grep -i -c over the page files / index query: two words %.0fx, phrase %.0fx (goal >= 20x)\n",
                ratio("grep_two_words", "fts_two_words"), ratio("grep_phrase", "fts_phrase"));
    std::printf("indexing an article / extracting its pages: %.0f%% (%.1f ms / %.1f ms; goal <= 20%%)\n",
                100 * ratio("index_article", "extract_article"), median(g_ms["index_article"]),
                median(g_ms["extract_article"]));
    std::printf("database growth / page text: %.0f%% (the text itself once, plus the index: %.0f%% of the text)\n",
                100 * growth / double(g.text_bytes), 100 * (growth - double(g.text_bytes)) / double(g.text_bytes));
    benchmark::Shutdown();
    return 0;
}
