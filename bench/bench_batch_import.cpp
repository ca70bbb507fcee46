// Batch import against the serial import of the same files. 100 distinct eight-page PDFs (the
// test corpus's article pages, each copy tagged so that none repeats another), a library of
// 1,000 records, and a fake service that answers every analysis after 2 s.
//   serial: import_pipeline::import_file one file after another, as "Review Article" imports
//           them (the window's fixed stage pauses left out), the library read again after each;
//   batch:  the batch window over the library window, N = 4 requests in flight (and N = 8).
// Reported: wall time and its ratio to the serial one (goal: at least 3.5 at N = 4), the most
// requests in flight the service saw, the peak memory of each run (VmHWM, reset before each),
// the most texts held at once, the library reloads, and the longest the GUI thread went without
// running a 5 ms timer (a frame within 50 ms is the budget). PNGs of the window while it runs
// and after it finished are written to the working folder.
//
// QUENMIRA_BENCH_FILES sets the number of files (default 100).
#include "config.h"
#include "main.h"
#include "modules/batch_import.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/import_pipeline.h"
#include "support/article_service.h"
#include "support/fake_openai_server.h"
#include "support/synthetic_library.h"
#include "ui/batch_import_window.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int SERVICE_DELAY_MS = 2000;
constexpr int LIBRARY = 1000;

// Peak resident memory since the last reset, in MiB (Linux).
double peak_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void fresh_library(QTemporaryDir& dir)
{
    db_handler::dispose_db();
    qputenv("QUENMIRA_DATA_DIR", dir.path().toUtf8());
    config::reload();
    config::ensure_storage_dirs();
    db_handler::init_db();
    testsupport::seed_synthetic_library(config::DB_PATH(), LIBRARY);
}

struct Run {
    double seconds = 0;
    double peak = 0;
    int stored = 0;
    int max_in_flight = 0;
    int texts = 0;
    int reloads = 0;
    qint64 longest_freeze_ms = 0;
};

Run serial(const QStringList& files, testsupport::FakeOpenAIServer& server)
{
    QTemporaryDir dir;
    fresh_library(dir);
    server.reset();
    // The library window is up in both runs, so that the peaks compare the imports.
    QuenmiraApp library;
    library.show();
    if (!QTest::qWaitForWindowExposed(&library)) std::fprintf(stderr, "library window not exposed\n");
    reset_peak();
    Run run;
    QElapsedTimer clock;
    clock.start();
    for (const QString& file : files) {
        const import_pipeline::Result r = import_pipeline::import_file(file, db_handler::get_all_reviews());
        if (r.outcome == import_pipeline::Outcome::imported) ++run.stored;
    }
    run.seconds = double(clock.elapsed()) / 1000.0;
    run.peak = peak_mib();
    run.max_in_flight = server.max_in_flight();
    db_handler::dispose_db();
    return run;
}

Run batch(const QStringList& files, int in_flight, testsupport::FakeOpenAIServer& server, bool grab)
{
    QTemporaryDir dir;
    fresh_library(dir);
    server.reset();
    Run run;
    {
        QuenmiraApp library;
        library.settings().setValue(config::SETTINGS_KEY_BATCH_REQUESTS, in_flight);
        library.show();
        if (!QTest::qWaitForWindowExposed(&library)) std::fprintf(stderr, "library window not exposed\n");
        reset_peak();

        // The GUI thread's pulse: the longest gap between two ticks of a 5 ms timer.
        QElapsedTimer pulse;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QElapsedTimer since;
        since.start();
        batch_import::BatchImport* seen = nullptr;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (pulse.isValid()) {
                const qint64 gap = pulse.elapsed();
                longest = std::max(longest, gap);
                if (gap > 30 && qEnvironmentVariableIsSet("QUENMIRA_BENCH_GAPS"))
                    std::fprintf(stderr, "GAP %lld ms at %lld ms, phase %d, settled %d\n", static_cast<long long>(gap),
                                 static_cast<long long>(since.elapsed()), seen ? int(seen->phase()) : -1,
                                 seen ? seen->totals().settled : -1);
            }
            pulse.start();
        });

        QElapsedTimer clock;
        clock.start();
        BatchImportWindow::Hooks hooks;
        hooks.context = &library;
        hooks.reload = [&library] { library._reload_keeping_view(); };
        auto* window = new BatchImportWindow(files, hooks, &library);
        window->show();
        ticker.start();
        BatchImportWindow* w = window;
        batch_import::BatchImport& b = w->batch();
        seen = &b;
        bool grabbed = !grab;
        QObject::connect(&b, &batch_import::BatchImport::checked, w, [w] { w->_start_button()->click(); });
        while (b.phase() != batch_import::BatchImport::Phase::finished) {
            QTest::qWait(20);
            if (!grabbed && b.totals().stored >= files.size() / 2) {
                // The grab is the bench's own work on the GUI thread: not counted as a freeze.
                ticker.stop();
                w->grab().save(QStringLiteral("batch_window_running.png"));
                grabbed = true;
                pulse.invalidate();
                ticker.start();
            }
        }
        ticker.stop();
        run.seconds = double(clock.elapsed()) / 1000.0;
        run.peak = peak_mib();
        run.stored = b.totals().stored;
        run.max_in_flight = server.max_in_flight();
        run.texts = b.peak_texts_held();
        run.reloads = w->_reloads();
        run.longest_freeze_ms = longest;
        if (grab) {
            QTest::qWait(50);
            w->grab().save(QStringLiteral("batch_window_finished.png"));
        }
        w->close();
    }
    db_handler::dispose_db();
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    quenmira_main::QuenmiraApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    dialogs::set_show_unanswered(false);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    auto store = std::make_unique<credential_store::MemoryBackend>();
    store->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"),
                 QStringLiteral("sk-bench-0123456789abcdefghij"));
    credential_store::set_backend(std::move(store));
    testsupport::FakeOpenAIServer server;
    testsupport::ScopedEnv base("OPENAI_BASE_URL", server.base_url());
    testsupport::ArticleService service(server);
    service.set_delay(SERVICE_DELAY_MS);

    const int count =
        qEnvironmentVariableIsSet("QUENMIRA_BENCH_FILES") ? qEnvironmentVariableIntValue("QUENMIRA_BENCH_FILES") : 100;
    QTemporaryDir corpus;
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString tag = QStringLiteral("Bench%1").arg(i, 3, 10, QChar(u'0'));
        files << QDir(corpus.path()).filePath(tag + ".pdf");
        if (!testsupport::write_article(files.last(), QStringLiteral("A Fresh Study Number %1 of Hospital Teams").arg(i),
                                        QStringLiteral("10.5555/bench.%1").arg(i), tag, 8)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(files.last()));
            return 1;
        }
    }

    std::printf("%d PDFs of 8 pages, library of %d records, service answering after %d ms\n", count, LIBRARY,
                SERVICE_DELAY_MS);
    const Run one = serial(files, server);
    std::printf("serial import:  %7.1f s, %d stored, at most %d request in flight, peak memory %.0f MiB\n", one.seconds,
                one.stored, one.max_in_flight, one.peak);
    for (const int n : {4, 8}) {
        const Run b = batch(files, n, server, n == 4);
        std::printf(
            "batch, N = %d:   %7.1f s, %d stored, %.2fx faster than serial (goal at N = 4: 3.5x); at most %d requests in "
            "flight (limit %d); at most %d texts held; peak memory %.0f MiB (%.2fx serial); %d library reloads; "
            "longest GUI freeze %lld ms (%.2f of the 50 ms budget)\n",
            n, b.seconds, b.stored, one.seconds / b.seconds, b.max_in_flight, n, b.texts, b.peak, b.peak / one.peak,
            b.reloads, static_cast<long long>(b.longest_freeze_ms), double(b.longest_freeze_ms) / 50.0);
        if (b.stored != count || b.max_in_flight > n) return 1;
    }
    credential_store::set_backend(nullptr);
    return 0;
}
