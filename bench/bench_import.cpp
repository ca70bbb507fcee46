// Import latency: from the moment the file dialog closes to the moment the analysis request
// reaches the service, for a 20-page PDF, with the fixed stage pauses set to zero. The span
// covers hashing, the three duplicate checks, the progress dialog, the full text extraction,
// the prompt and the HTTP request. Measured against a library of 1,000 and 10,000 records.
#include "config.h"
#include "main.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/sqlite_db.h"
#include "support/fake_openai_server.h"
#include "support/pdf_maker.h"
#include "ui/article_import.h"
#include "ui/test_seams.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Fills the journal_reviews table with n made-up rows. One transaction holds all the inserts,
// because a commit per row would make the 10,000-row library slow to build. The table must exist
// already, so init_db has to run first, and config::DB_PATH() must already point at the library
// meant.
void seed(int n)
{
    sqlite_db::Connection c(config::DB_PATH());
    sqlite_db::Transaction tx(c);
    auto s = c.prepare(
        "INSERT INTO journal_reviews (title, authors, year, reference, summary, flagged, is_external) "
        "VALUES (?, ?, ?, ?, ?, 0, 1)");
    // One prepared statement serves all rows. Its parameters count from 1, and it is reset after
    // each run because SQLite refuses new bindings on a statement that is still active. Years
    // cycle through 1990 to 2024.
    for (int i = 0; i < n; ++i) {
        s.bind_text(1, QStringLiteral("Stored article number %1 on team learning").arg(i));
        s.bind_text(2, QStringLiteral("Author%1, A., Other, B.").arg(i));
        s.bind_text(3, QString::number(1990 + i % 35));
        s.bind_text(4, QStringLiteral(
                           "Author%1, A. (2020). Stored article %1. Journal, 1(2), 3-4. https://doi.org/10.5555/stored.%1")
                           .arg(i));
        s.bind_text(5, QStringLiteral("A summary of stored article %1 that runs for a sentence or two.").arg(i));
        s.run();
        s.reset();
    }
    tx.commit();
}

// Takes its own copy, so sorting leaves the caller's list in run order. The list must not be
// empty. With nine values it returns index 4, the true middle; an even count would give the upper
// of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    quenmira_main::QuenmiraApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    test_seams::import_stage_pause_ms = 0;
    dialogs::set_show_unanswered(false);
    // The import finds its key in memory instead of the system's key store. The key is written
    // first, since the backend is moved away afterwards.
    auto store = std::make_unique<credential_store::MemoryBackend>();
    store->write("Quenmira_OpenAI", "openai_api_key", "sk-bench-0123456789abcdefghij");
    credential_store::set_backend(std::move(store));
    testsupport::FakeOpenAIServer server;
    testsupport::ScopedEnv base("OPENAI_BASE_URL", server.base_url());

    constexpr int RUNS = 9;
    for (int library : {1000, 10000}) {
        QTemporaryDir dir;
        // The order matters: the variable is set before the reload that picks it up, the old
        // database is let go before the new one is created, and seed() needs the finished table.
        qputenv("QUENMIRA_DATA_DIR", dir.path().toUtf8());
        config::reload();
        config::ensure_storage_dirs();
        db_handler::dispose_db();
        db_handler::init_db();
        seed(library);
        QStringList files;
        // Title and page text carry the run number, so no run imports the same article as an
        // earlier one.
        for (int r = 0; r < RUNS; ++r) {
            const QString path = QDir(dir.path()).filePath(QStringLiteral("article-%1.pdf").arg(r));
            QStringList pages = testsupport::sample_pages(20, 45, QStringLiteral("Bench%1").arg(r));
            testsupport::write_text_pdf(path, pages, {QStringLiteral("A Fresh Study Number %1 of Hospital Teams").arg(r)});
            files << path;
        }
        QuenmiraApp window;
        std::vector<double> spans;
        for (const QString& file : files) {
            server.reset();
            server.enqueue(testsupport::FakeReply::chat(QStringLiteral("pong"), 1));
            server.enqueue(testsupport::FakeReply::chat(QString(), 1));  // ends the import right after the request
            // Both answers are queued before the call, in the order the dialogs ask for them.
            dialogs::set_next_answer(dialogs::Answer::file(file));
            dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Close")));
            window.upload_new_pdf_with_ai(false);
            const auto requests = server.requests();
            // The span is the gap between two requests, so any other count leaves nothing valid to
            // measure and ends the program with code 1.
            if (requests.size() != 2) {
                std::fprintf(stderr, "unexpected request count %lld\n", static_cast<long long>(requests.size()));
                return 1;
            }
            spans.push_back(double(requests[1].received_ms - requests[0].received_ms));
        }
        std::printf(
            "library %6d records: file dialog closed -> analysis request sent, 20-page PDF: median %.0f ms "
            "(min %.0f, max %.0f; budget 300 ms; stage pauses excluded)\n",
            library, median(spans), *std::min_element(spans.begin(), spans.end()),
            *std::max_element(spans.begin(), spans.end()));
        // Closes the database while its temporary directory still exists; the directory goes at
        // the end of this pass.
        db_handler::dispose_db();
    }
    credential_store::set_backend(nullptr);
    return 0;
}
