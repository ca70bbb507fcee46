// The batch import without a window: real PDFs made here, the real store in a fresh data folder,
// the AI service over HTTP to the fake server, which answers each article by the tag in its
// text (the requests of a batch arrive in no fixed order). What each file became, what was sent
// and when, what was stored, and what a kill in the middle leaves for the next start.
//
// The kill test runs this executable once more as the batch that is killed (see main below).
#include "config.h"
#include "modules/ai_client.h"
#include "modules/ai_handler.h"
#include "modules/batch_import.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/import_pipeline.h"
#include "modules/page_text_store.h"
#include "modules/pdf_handler.h"
#include "support/article_service.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cstdio>
#include <functional>
#include <memory>

using batch_import::BatchImport;
using batch_import::State;
using import_pipeline::Outcome;
using testsupport::FakeReply;
using testsupport::RecordedRequest;
using testsupport::tag_of;
using testsupport::write_article;

// Lets QVariant carry these types, as Qt Test tables and signal spies require. The macro
// specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(batch_import::State)
Q_DECLARE_METATYPE(QList<testsupport::FakeReply>)

namespace {

// One key for both ends: init() gives it to the fake service, and run_child() puts it into the
// credential store of the child.
const QString KEY = QStringLiteral("sk-batch-0123456789abcdefghij");
// Serves two ends: that it is set makes main() run the child instead of the tests, and its value
// is the folder the child imports.
const char* const CHILD_ENV = "QUENMIRA_BATCH_TEST_CHILD";

// SHA-256 in lower-case hex, the form in which the store keeps pdf_sha256, so the two can be
// compared directly. A file that cannot be opened gives an empty string.
QString digest_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// Polls a condition while the event loop keeps running, which lets signals, timers and network
// replies arrive; a plain sleep would hold them up. Returns false on time-out, and the caller has
// to check it.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is tested before the clock, so one that already holds succeeds whatever
        // the time-out.
        if (clock.elapsed() > timeout_ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// Sets the three options that the tests vary and leaves the others at their defaults.
batch_import::Options options_with(int in_flight, int read_ahead = 2, int retries = 4)
{
    batch_import::Options o;
    o.max_in_flight = in_flight;
    o.read_ahead = read_ahead;
    o.max_retries = retries;
    return o;
}

// A batch checked and run to its end (confirmed at once).
std::unique_ptr<BatchImport> run_batch(const QStringList& paths, const batch_import::Options& options)
{
    // The library is read once, here, so records must be saved before the call to be known to the
    // check. The batch lives on the heap because a QObject can be neither copied nor moved.
    auto batch = std::make_unique<BatchImport>(paths, db_handler::get_all_reviews(), options);
    batch->check();
    // A check that does not end hands back the batch unstarted; the caller's assertions on phase
    // or totals then fail instead of the test hanging.
    if (!wait_until([&] { return batch->phase() != BatchImport::Phase::checking; })) return batch;
    batch->start();
    // The result of the wait is dropped, so a batch that timed out is returned too. Callers
    // recognise it by its phase or its totals.
    wait_until([&] { return batch->phase() == BatchImport::Phase::finished; });
    return batch;
}

QStringList states(const BatchImport& batch)
{
    QStringList out;
    // state_text() needs all rows, as the text of a repeated file names the row it repeats.
    for (const batch_import::Row& row : batch.rows()) out << batch_import::state_text(row, batch.rows());
    return out;
}

// The lines of a log with every number masked: record ids and ports differ between runs.
QStringList masked_sorted(QStringList lines)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    // A whole run of digits becomes one sign, so record 9 and record 10 give the same line.
    for (QString& line : lines) line.replace(digits, QStringLiteral("#"));
    // Files of a batch finish in no fixed order, so the lines can be compared just as a sorted
    // set.
    lines.sort();
    return lines;
}

// A stored record as the comparison sees it: every column but the id and the storage name, and
// the digest of its stored copy.
QStringList record_image(const JournalReview& r)
{
    QStringList out;
    // The id is left out because it depends on the order of saving, which differs between a batch
    // and a single import.
    for (const auto& [key, value] : details_map(r).without({QStringLiteral("id")}))
        out << key + u'=' + value.toString();
    // The digest is read from the current storage folder, so the image has to be made while the
    // data folder of the record still exists. A missing size becomes -1, which keeps it apart from
    // a size of zero.
    out << "pdf_size=" + QString::number(r.pdf_size.value_or(-1)) << "pdf_sha256=" + r.pdf_sha256
        << "copy=" + digest_of(config::STORAGE_DIR() + u'/' + r.pdf_path) << "is_external=" + QString::number(r.is_external);
    // The page texts stored with it, for the search of the PDFs.
    const QStringList pages = page_text_store::pages_of(r.id);
    // The count goes before the texts so that a test can look for an entry such as "pages=3"
    // without knowing the texts.
    out << "pages=" + QString::number(pages.size()) << pages;
    return out;
}

int run_child();

}  // namespace

// Each test works on a new data folder, a new store and a new fake service. The usual path is to
// write PDFs with a tag in their text, queue special replies under a tag, run a BatchImport
// through check() and start(), and wait for its phases with wait_until(). What was sent is then
// read from the service, what was stored from db_handler, and what is left to do from the pending
// list on disk.
class TestBatchImport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void folder_of_duplicates_and_unreadable_files();
    void requests_in_flight_never_above_the_limit_data();
    void requests_in_flight_never_above_the_limit();
    void rate_limit_is_waited_out_data();
    void rate_limit_is_waited_out();
    void rate_limit_holds_back_the_other_requests();
    void server_errors_are_retried_a_bounded_number_of_times();
    void rejected_key_stops_the_batch();
    void cancel_ends_a_stalled_batch_at_once();
    void pause_starts_nothing_new();
    void cancel_before_the_start_sends_nothing();
    void records_and_log_equal_the_single_import();
    void files_still_to_do_are_kept_while_the_queue_runs();
    void killed_batch_is_resumed_without_sending_twice();
    void folder_scan_data();
    void folder_scan();
    void texts_of_rows_and_summary();

private:
    std::unique_ptr<testsupport::TempDataDir> data_;
    // Declared before service_, which uses its server; members are destroyed in reverse order, so
    // the user goes first.
    std::unique_ptr<testsupport::FakeAiService> ai_;
    std::unique_ptr<testsupport::ArticleService> service_;
};

void TestBatchImport::initTestCase()
{
    // Runs before the first init(), so the environment is already loaded when the tests set up
    // their folders and services.
    ai_handler::_load_environment_once();
}

void TestBatchImport::init()
{
    // The data folder comes first: the storage folders and the database opened next are created
    // inside it.
    data_ = std::make_unique<testsupport::TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
    ai_ = std::make_unique<testsupport::FakeAiService>(KEY);
    service_ = std::make_unique<testsupport::ArticleService>(ai_->server);
}

// Takes down in the reverse order of init(), since service_ works on the server owned by ai_. Qt
// Test also calls this after a failed test, so nothing carries over to the next one.
void TestBatchImport::cleanup()
{
    service_.reset();
    ai_.reset();
    data_.reset();
}

// One folder with a file for each way a row can end, taken through scan, check and run. The
// expected numbers and texts all depend on the sorted order of the scan, so a new or renamed file
// shifts the rows below it.
void TestBatchImport::folder_of_duplicates_and_unreadable_files()
{
    // The library: a stored copy, a title and a reference with a DOI.
    const QString stored_pdf = data_->file("stored.pdf");
    QVERIFY(write_article(stored_pdf, "Stored Copy Study", "10.5555/copy", "Stored"));
    // Attaching the file stores its digest, which is what the "same file" match of
    // in-library-copy.pdf rests on.
    QVERIFY(db_handler::save_review_and_attach({{"title", "Stored Copy Study"}, {"authors", "S"}}, stored_pdf));
    QVERIFY(db_handler::save_review({{"title", "Stored Title Study"}, {"authors", "T"}}));
    // The DOI stands inside the text of the reference, so the match of in-library-doi.pdf shows
    // that it is found there.
    QVERIFY(db_handler::save_review(
        {{"title", "Other"}, {"authors", "O"}, {"reference", "Doe (2020). https://doi.org/10.5555/stored.1"}}));
    const QList<JournalReview> library = db_handler::get_all_reviews();
    const auto id_of = [&library](const QString& title) {
        for (const JournalReview& r : library)
            if (r.title == title) return r.id;
        // A title that is not in the library gives -1, which would show up in the expected texts
        // and fail the comparison.
        return qint64(-1);
    };

    const QDir dir(data_->file("folder"));
    QVERIFY(dir.mkpath("sub"));
    const auto f = [&dir](const QString& name) { return dir.filePath(name); };
    QVERIFY(write_article(f("a.pdf"), "Alpha Study of Teams", "10.5555/alpha", "Alpha"));
    // The names put a.pdf first in the sorted scan, so it is the original and a2 and a3 are the
    // repeats.
    QVERIFY(QFile::copy(f("a.pdf"), f("a2-copy.pdf")));
    // Differs from a.pdf in content and DOI; the titles agree once case and outer blanks are
    // ignored, so the title alone makes the match.
    QVERIFY(write_article(f("a3-retitled.pdf"), "  ALPHA STUDY OF TEAMS ", "10.5555/alpha2", "AlphaTwo"));
    QVERIFY(write_article(f("b1.pdf"), "Beta Study", "10.5555/beta.7", "Beta"));
    // b1 carries 10.5555/beta.7 and this file 10.5555/BETA. They are expected to match as
    // 10.5555/beta, so neither the case nor the ending .7 keeps them apart.
    QVERIFY(write_article(f("b2.pdf"), "Gamma Study", "10.5555/BETA", "Gamma"));
    QVERIFY(QFile::copy(stored_pdf, f("in-library-copy.pdf")));
    QVERIFY(write_article(f("in-library-doi.pdf"), "Delta Study", "10.5555/stored.1", "Delta"));
    QVERIFY(write_article(f("in-library-title.pdf"), "stored title study", "", "Epsilon"));
    // Lies beside the folder, not in it, so the scan does not list it; it is the source of the
    // locked copy and the target of the link out.
    const QString plain = data_->file("plain.pdf");
    QVERIFY(write_article(plain, "Locked Study", "", "Locked"));
    QVERIFY(testsupport::write_encrypted_copy(plain, f("locked.pdf"), "reader-secret", "owner-secret"));
    QVERIFY(testsupport::write_image_only_pdf(f("scan.pdf"), 2));
    QVERIFY(testsupport::write_not_a_pdf(f("broken.pdf")));
    QVERIFY(write_article(f("no-fields.pdf"), "Zeta Study", "", "Zeta"));
    // The request succeeds but the answer is prose without fields, so this file counts among those
    // to send and fails later.
    service_->queue("Zeta", FakeReply::chat("I could not read this article.", 12));
    QVERIFY(write_article(f("sub/c.pdf"), "Sub Study", "", "Sub"));
    QVERIFY(testsupport::write_file(f("notes.txt"), "not a PDF"));
    QVERIFY(QFile::link(plain, f("link-out.pdf")));

    // Thirteen PDFs are listed; notes.txt is the skipped file and link-out.pdf the outside link,
    // which is not listed although its name ends in .pdf.
    const batch_import::FolderScan scan = batch_import::scan_folder(dir.path());
    QCOMPARE(scan.skipped_files, 1);
    QCOMPARE(scan.outside_links, 1);
    QCOMPARE(scan.pdfs.size(), 13);

    testsupport::LogCapture log;
    BatchImport batch(scan.pdfs, library, options_with(3));
    // The spy is connected before check() so that the signal cannot be missed.
    QSignalSpy checked(&batch, &BatchImport::checked);
    batch.check();
    QVERIFY(wait_until([&] { return checked.size() == 1; }));
    // Everything is known before the first request: the duplicates, the unreadable files and
    // what would be sent.
    QCOMPARE(service_->analyses().size(), 0);
    const batch_import::Totals before = batch.totals();
    // The groups below add up to it: 4 to send, 3 in the library, 3 repeated, 1 locked, 1 without
    // text and 1 failed make 13.
    QCOMPARE(before.files, 13);
    QCOMPARE(before.to_send, 4);  // a, b1, no-fields, sub/c
    QCOMPARE(before.in_library, 3);
    QCOMPARE(before.repeated, 3);
    QCOMPARE(before.password_protected, 1);
    QCOMPARE(before.no_text, 1);
    // This is broken.pdf alone; no-fields.pdf joins it after its answer, hence 2 failed in the
    // final summary.
    QCOMPARE(before.failed, 1);
    qint64 chars = 0;
    for (const QString name : {"a.pdf", "b1.pdf", "no-fields.pdf", "sub/c.pdf"})
        chars += batch_import::_request_chars(pdf_handler::extract_text_from_pdf(f(name)), ai_handler::DEFAULT_MODEL);
    QCOMPARE(before.request_chars, chars);
    // Four characters count as one token, rounded up: 10 characters give (10 + 3) / 4 = 3 tokens.
    QCOMPARE(before.tokens(), (chars + 3) / 4);
    const QString confirmation = batch_import::confirmation_text(before, scan.skipped_files, scan.outside_links);
    QVERIFY2(confirmation.contains(QStringLiteral("4 files will be sent to the model: about %1 characters")
                                       .arg(QLocale(QLocale::English).toString(chars))),
             qPrintable(confirmation));
    // The lines are compared as one block, which also fixes their order and the singular forms
    // such as "1 file" and "1 link".
    QVERIFY2(confirmation.contains("6 duplicates not sent: 3 already in the library, 3 repeated in this batch.\n"
                                   "3 files cannot be read: 1 password-protected, 1 without text, 1 unreadable.\n"
                                   "Skipped: 1 file in the folder is not a PDF.\n"
                                   "Not followed: 1 link leads out of the folder."),
             qPrintable(confirmation));

    batch.start();
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::finished; }));
    QCOMPARE(batch.ending(), BatchImport::Ending::completed);

    // In row order, which is the order of scan.pdfs. The record numbers are filled in from the
    // library read before the batch.
    const QStringList expected = {
        "Stored",                                                                    // a.pdf
        "Repeats a.pdf of this batch (same file)",                                   // a2-copy.pdf
        "Repeats a.pdf of this batch (same title)",                                  // a3-retitled.pdf
        "Stored",                                                                    // b1.pdf
        "Repeats b1.pdf of this batch (same DOI 10.5555/beta)",                      // b2.pdf
        "Failed: not a readable PDF",                                                // broken.pdf
        QStringLiteral("Already in the library: record %1, 'Stored Copy Study' (same file)").arg(id_of("Stored Copy Study")),
        QStringLiteral("Already in the library: record %1, 'Other' (same DOI 10.5555/stored.1)").arg(id_of("Other")),
        QStringLiteral("Already in the library: record %1, 'Stored Title Study' (same title)")
            .arg(id_of("Stored Title Study")),
        "Password-protected",                                                        // locked.pdf
        "Failed: the article could not be analysed reliably",                        // no-fields.pdf
        "No text (probably a scan)",                                                 // scan.pdf
        "Stored",                                                                    // sub/c.pdf
    };
    QCOMPARE(states(batch), expected);
    // The title comes from the model's answer; the one printed in the article is "Alpha Study of
    // Teams".
    QCOMPARE(batch.rows().at(0).title, QStringLiteral("A Study of Alpha"));

    // Only the four were sent, each once; three were stored with their copies.
    QStringList tags = service_->tags();
    // Three requests run at once, so the order of arrival is not fixed.
    tags.sort();
    QCOMPARE(tags, QStringList({"Alpha", "Beta", "Sub", "Zeta"}));
    const QList<JournalReview> after = db_handler::get_all_reviews();
    QCOMPARE(after.size(), library.size() + 3);
    // The rows of a.pdf, b1.pdf and sub/c.pdf. The fourth file sent, no-fields.pdf in row 10, has
    // no record.
    for (const int row : {0, 3, 12}) {
        const batch_import::Row& r = batch.rows().at(row);
        const auto stored = db_handler::get_review_by_id(r.record_id);
        QVERIFY(stored);
        QCOMPARE(stored->pdf_sha256, digest_of(r.path));
        QCOMPARE(stored->title, r.title);
    }
    QVERIFY(log.contains("WARNING", "The analysis of no-fields.pdf gave no usable fields"));
    QCOMPARE(batch_import::summary_line(batch.totals(), batch.ending()),
             QStringLiteral("Finished: 3 stored, 3 already in the library, 3 repeated in this batch, "
                            "1 password-protected, 1 without text, 2 failed."));
    QVERIFY(!QFile::exists(batch_import::pending_path()));
}

// Each limit stays below the twelve files of the test, so that it can be reached. The row without
// read-ahead checks that the batch also runs when texts are read just for free slots.
void TestBatchImport::requests_in_flight_never_above_the_limit_data()
{
    QTest::addColumn<int>("in_flight");
    QTest::addColumn<int>("read_ahead");
    QTest::newRow("one at a time") << 1 << 1;
    QTest::newRow("three") << 3 << 2;
    QTest::newRow("four, no read-ahead") << 4 << 0;
    QTest::newRow("eight") << 8 << 2;
}

void TestBatchImport::requests_in_flight_never_above_the_limit()
{
    QFETCH(int, in_flight);
    QFETCH(int, read_ahead);
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << data_->file(QStringLiteral("p%1.pdf").arg(i, 2, 10, QChar(u'0')));
        QVERIFY(write_article(paths.last(), QStringLiteral("Paper %1").arg(i), {}, QStringLiteral("Tag%1").arg(i)));
    }
    // The delay keeps requests open long enough to overlap; with instant answers the slots might
    // not all be busy at the same moment.
    service_->set_delay(150);
    const auto batch = run_batch(paths, options_with(in_flight, read_ahead));
    QCOMPARE(batch->phase(), BatchImport::Phase::finished);
    QCOMPARE(batch->totals().stored, 12);
    // The limit is reached (there are more files than slots) and never passed.
    QCOMPARE(ai_->server.max_in_flight(), in_flight);
    QCOMPARE(service_->analyses().size(), 12);
    // Memory: no more texts at once than requests in flight and the read-ahead.
    QVERIFY2(batch->peak_texts_held() <= in_flight + read_ahead, qPrintable(QString::number(batch->peak_texts_held())));
    // A counter that stayed at zero would pass the upper bound above, so this shows that it
    // counts.
    QVERIFY(batch->peak_texts_held() >= 1);
}

// The three ways the service can state a wait. Where two reset headers disagree, 300 ms and 0.8 s,
// the longer one decides: 800 ms.
void TestBatchImport::rate_limit_is_waited_out_data()
{
    QTest::addColumn<QList<QPair<QByteArray, QByteArray>>>("headers");
    QTest::addColumn<int>("wait_ms");
    QTest::newRow("Retry-After in seconds") << QList<QPair<QByteArray, QByteArray>>{{"retry-after", "1"}} << 1000;
    QTest::newRow("retry-after-ms") << QList<QPair<QByteArray, QByteArray>>{{"retry-after-ms", "700"}} << 700;
    QTest::newRow("rate-limit reset headers")
        << QList<QPair<QByteArray, QByteArray>>{{"x-ratelimit-reset-requests", "300ms"},
                                                {"x-ratelimit-reset-tokens", "0.8s"}}
        << 800;
}

void TestBatchImport::rate_limit_is_waited_out()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // The type goes through an alias because the comma in it would be taken for a separator of
    // macro arguments.
    QFETCH(Headers, headers);
    QFETCH(int, wait_ms);
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << data_->file(QStringLiteral("r%1.pdf").arg(i));
        QVERIFY(write_article(paths.last(), QStringLiteral("Rated %1").arg(i), {}, QStringLiteral("Rated%1").arg(i)));
    }
    // The second file is refused once, then answered.
    FakeReply limited = FakeReply::error(429, "Rate limit reached for requests", "requests");
    // The headers go on before the reply is queued. It is queued once, so the second request for
    // Rated1 gets the normal answer.
    for (const auto& [name, value] : headers) limited.with_header(name, value);
    service_->queue("Rated1", limited);

    const auto batch = run_batch(paths, options_with(2));
    QCOMPARE(batch->totals().stored, 4);
    const QList<RecordedRequest> requests = service_->analyses();
    // Four files and one repeated request.
    QCOMPARE(requests.size(), 5);
    QList<qint64> rated;
    for (const RecordedRequest& r : requests)
        if (tag_of(r) == "Rated1") rated << r.received_ms;
    QCOMPARE(rated.size(), 2);
    // Asked again no sooner than the service said (the clocks of both ends are this machine's).
    QVERIFY2(rated[1] - rated[0] >= wait_ms - 20, qPrintable(QString::number(rated[1] - rated[0])));
}

void TestBatchImport::rate_limit_holds_back_the_other_requests()
{
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << data_->file(QStringLiteral("h%1.pdf").arg(i));
        QVERIFY(write_article(paths.last(), QStringLiteral("Held %1").arg(i), {}, QStringLiteral("Held%1").arg(i)));
    }
    // The first is refused at once for a second; the second is answered after 300 ms, which
    // frees its slot for the third long before that second is over.
    service_->queue("Held0", FakeReply::error(429, "Rate limit reached", "requests").with_header("retry-after", "1"));
    service_->set_delay(300);
    // Two slots and no read-ahead: Held0 and Held1 go out first, and Held2 has to wait for a slot.
    const auto batch = run_batch(paths, options_with(2, 0));
    QCOMPARE(batch->totals().stored, 3);
    qint64 refused = -1;
    qint64 third = -1;
    for (const RecordedRequest& r : service_->analyses()) {
        // Held0 is sent twice, so the first time seen is kept: the moment of the refusal, not that
        // of the retry.
        if (tag_of(r) == "Held0" && refused < 0) refused = r.received_ms;
        if (tag_of(r) == "Held2") third = r.received_ms;
    }
    // The limit speaks for the key: the third waited for it as well.
    QVERIFY2(third - refused >= 1000 - 20, qPrintable(QString::number(third - refused)));
}

void TestBatchImport::server_errors_are_retried_a_bounded_number_of_times()
{
    QStringList paths;
    for (const QString tag : {"Flaky", "Down", "Fine"}) {
        paths << data_->file(tag + ".pdf");
        QVERIFY(write_article(paths.last(), tag + " Study", {}, tag));
    }
    // The two failures differ in form, a 500 with an error object and a 502 in plain text; both
    // have to count as worth a retry.
    service_->queue("Flaky", FakeReply::error(500, "The server had an error while processing your request."));
    service_->queue("Flaky", FakeReply::raw(502, "upstream overloaded", "text/plain"));
    // Ten replies are more than the batch can use, so the count of three below comes from the
    // retry limit and not from an emptied queue.
    for (int i = 0; i < 10; ++i) service_->queue("Down", FakeReply::error(503, "The engine is currently overloaded."));

    // At most two retries, which is exactly what Flaky needs: two failures and then the answer.
    const auto batch = run_batch(paths, options_with(3, 2, 2));
    QCOMPARE(batch->rows().at(0).state, State::stored);
    const QStringList tags = service_->tags();
    // Flaky: a 500 and a 502, each waited out, then the answer.
    QCOMPARE(tags.count("Flaky"), 3);
    // Down: the first try and the two retries, no more.
    QCOMPARE(tags.count("Down"), 3);
    QCOMPARE(tags.count("Fine"), 1);
    const batch_import::Row& down = batch->rows().at(1);
    QCOMPARE(down.state, State::failed);
    // Just the beginning is compared, up to the status code of the last error.
    QVERIFY2(down.reason.startsWith("the article could not be analysed reliably (last error: Error code: 503"),
             qPrintable(down.reason));
    QCOMPARE(batch->rows().at(2).state, State::stored);
    // Flaky and Fine; a file that failed leaves no record.
    QCOMPARE(db_handler::get_all_reviews().size(), 2);
}

void TestBatchImport::rejected_key_stops_the_batch()
{
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths << data_->file(QStringLiteral("k%1.pdf").arg(i));
        QVERIFY(write_article(paths.last(), QStringLiteral("Keyed %1").arg(i), {}, QStringLiteral("Keyed%1").arg(i)));
    }
    // The third of five files is refused, so the test sees files before, at and after the refusal.
    service_->queue("Keyed2", FakeReply::error(401, "Incorrect API key provided", "invalid_api_key"));
    // One slot, and files read ahead waiting for it: none of them may take it after the refusal.
    const auto batch = run_batch(paths, options_with(1, 2));
    QCOMPARE(batch->phase(), BatchImport::Phase::finished);
    QCOMPARE(batch->ending(), BatchImport::Ending::key_rejected);
    // Row 2 failed by its own request. Rows 3 and 4 were not sent and are reported as not
    // imported, which the summary below counts apart: 2 + 1 + 2 = 5.
    QCOMPARE(states(*batch), QStringList({"Stored", "Stored", "Failed: the OpenAI key is missing or invalid",
                                          "Not imported: the OpenAI key was rejected",
                                          "Not imported: the OpenAI key was rejected"}));
    // With a single slot the order is fixed, so the tags can be compared unsorted.
    QCOMPARE(service_->tags(), QStringList({"Keyed0", "Keyed1", "Keyed2"}));
    QCOMPARE(db_handler::get_all_reviews().size(), 2);
    // The list is removed although two files were not imported: a batch stopped by the key is not
    // offered again.
    QVERIFY(!QFile::exists(batch_import::pending_path()));
    QCOMPARE(batch_import::summary_line(batch->totals(), batch->ending()),
             QStringLiteral("Stopped, the OpenAI key was rejected: 2 stored, 1 failed, 2 not imported."));
}

void TestBatchImport::cancel_ends_a_stalled_batch_at_once()
{
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << data_->file(QStringLiteral("s%1.pdf").arg(i));
        QVERIFY(write_article(paths.last(), QStringLiteral("Stalled %1").arg(i), {}, QStringLiteral("Stalled%1").arg(i)));
    }
    service_->set_delay(10 * 60 * 1000);  // accepts and never answers
    BatchImport batch(paths, {}, options_with(2));
    QSignalSpy finished(&batch, &BatchImport::finished);
    batch.check();
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::confirming; }));
    batch.start();
    QVERIFY(wait_until([&] { return ai_->server.in_flight() == 2; }));
    // The list has to exist here, or its absence at the end would not show that cancel() removed
    // it.
    QVERIFY(QFile::exists(batch_import::pending_path()));
    batch.cancel();
    // Well before any time-out of the client (a minute of silence).
    QVERIFY(wait_until([&] { return finished.size() == 1; }, 20000));
    QCOMPARE(batch.ending(), BatchImport::Ending::cancelled);
    // The server sees its connections close, so the requests were broken off and not just
    // forgotten by the batch.
    QVERIFY(wait_until([&] { return ai_->server.in_flight() == 0; }, 20000));
    // The two that were in flight; cancelling freed their slots, but none of the other four files
    // took one.
    QCOMPARE(service_->analyses().size(), 2);
    // All six rows read the same, whether their request was open or not yet sent.
    for (const QString& s : states(batch)) QCOMPARE(s, QStringLiteral("Not imported: cancelled"));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    QVERIFY(!QFile::exists(batch_import::pending_path()));
}

void TestBatchImport::pause_starts_nothing_new()
{
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << data_->file(QStringLiteral("w%1.pdf").arg(i));
        QVERIFY(write_article(paths.last(), QStringLiteral("Paused %1").arg(i), {}, QStringLiteral("Paused%1").arg(i)));
    }
    service_->set_delay(300);
    // One slot and one text read ahead: the second file may be read already when the pause comes,
    // but must not be sent.
    BatchImport batch(paths, {}, options_with(1, 1));
    batch.check();
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::confirming; }));
    batch.start();
    QVERIFY(wait_until([&] { return ai_->server.in_flight() == 1; }));
    batch.set_paused(true);
    // The request in flight finishes and is stored; nothing new is sent while paused.
    QVERIFY(wait_until([&] { return batch.rows().at(0).state == State::stored; }));
    // Twice the delay of an answer, long enough for a wrongly started request to be recorded.
    QTest::qWait(600);
    QCOMPARE(service_->analyses().size(), 1);
    QVERIFY(!batch.rows().at(1).settled());
    // Taken when no request is open any more, so the clock has to stand still between the two
    // readings.
    const qint64 active = batch.active_ms();
    QTest::qWait(200);
    QCOMPARE(batch.active_ms(), active);  // paused time is not counted
    batch.set_paused(false);
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::finished; }));
    QCOMPARE(batch.totals().stored, 3);
    QCOMPARE(batch.ending(), BatchImport::Ending::completed);
}

void TestBatchImport::cancel_before_the_start_sends_nothing()
{
    const QString pdf = data_->file("one.pdf");
    QVERIFY(write_article(pdf, "Unsent Study", {}, "Unsent"));
    // A list of an earlier run is answered by this batch, started or not.
    QVERIFY(batch_import::write_pending({pdf}));
    BatchImport batch({pdf}, {}, options_with(2));
    QSignalSpy finished(&batch, &BatchImport::finished);
    batch.check();
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::confirming; }));
    batch.cancel();
    // Checked without waiting: before the start there is nothing to wind up, so finished is
    // emitted within cancel().
    QCOMPARE(finished.size(), 1);
    QCOMPARE(states(batch), QStringList({"Not imported: cancelled"}));
    QCOMPARE(ai_->server.request_count(), 0);
    QVERIFY(!QFile::exists(batch_import::pending_path()));
}

// Imports the same three files one by one and then as a batch into an empty library, and compares
// records, stored copies, page texts and log lines. The fake service stays up for both runs, so
// the answers are the same.
void TestBatchImport::records_and_log_equal_the_single_import()
{
    // The files live outside both data folders.
    QTemporaryDir sources(QDir(testsupport::scratch_root()).filePath("sources-XXXXXX"));
    QStringList paths;
    for (const QString tag : {"Same", "Twin", "Third"}) {
        paths << sources.filePath(tag + ".pdf");
        // Three pages each, which the check for "pages=3" below relies on.
        QVERIFY(write_article(paths.last(), tag + " Study of Wards", "10.5555/" + tag.toLower(), tag, 3));
    }
    // The model's answer carries blanks and an extra key, which the import normalises away.
    service_->set_title("Twin", "  A Study of Twin  ");

    // One by one, as "Review Article" imports them.
    QList<QStringList> single;
    QStringList single_log;
    {
        testsupport::LogCapture log;
        for (const QString& path : paths) {
            // The library is read again for every file, so each one is compared with those saved
            // just before it.
            const import_pipeline::Result r = import_pipeline::import_file(path, db_handler::get_all_reviews());
            QCOMPARE(r.outcome, Outcome::imported);
        }
        single_log = log.lines();
        // The images are taken before the data folder is replaced, because they include digests of
        // the stored copies.
        for (const JournalReview& r : db_handler::get_all_reviews()) single << record_image(r);
    }

    // The same files into an empty library, as a batch.
    data_.reset();
    // The old folder was released first: assigning directly would build the new one while the old
    // one still existed and destroy the old one after it.
    data_ = std::make_unique<testsupport::TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
    QStringList batch_log;
    {
        testsupport::LogCapture log;
        const auto batch = run_batch(paths, options_with(3));
        // On failure the message shows the state of each row, which says more than a wrong count.
        QVERIFY2(batch->totals().stored == 3, qPrintable(states(*batch).join(u'\n')));
        batch_log = log.lines();
    }
    // The closing line belongs to a batch alone and has no counterpart in the single import.
    batch_log.removeIf([](const QString& line) { return line.startsWith("Batch import ended"); });
    QList<QStringList> batched;
    for (const JournalReview& r : db_handler::get_all_reviews()) batched << record_image(r);
    // Ids are not part of the images and the order of saving may differ, so both sides are sorted.
    std::sort(single.begin(), single.end());
    std::sort(batched.begin(), batched.end());
    QCOMPARE(batched, single);
    // Guards against two logs that agree because both are empty. The number sign stands for the
    // masked record id.
    QCOMPARE(masked_sorted(single_log).count("Saved review + attached PDF to record ID #"), 3);
    QVERIFY(single.first().contains("pages=3"));
    QCOMPARE(masked_sorted(batch_log), masked_sorted(single_log));
}

void TestBatchImport::files_still_to_do_are_kept_while_the_queue_runs()
{
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << data_->file(QStringLiteral("q%1.pdf").arg(i));
        QVERIFY(write_article(paths.last(), QStringLiteral("Queued %1").arg(i), {}, QStringLiteral("Queued%1").arg(i)));
    }
    service_->set_delay(400);
    // One request at a time and no read-ahead, so the files finish in order and the list shrinks
    // from the front.
    BatchImport batch(paths, {}, options_with(1, 0));
    batch.check();
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::confirming; }));
    batch.start();
    // Once row 1 is stored, rows 0 and 1 are done and q2.pdf and q3.pdf remain, which is
    // paths.mid(2).
    QVERIFY(wait_until([&] { return batch.rows().at(1).state == State::stored; }));
    // The list names what is not yet done, whole.
    QVERIFY(wait_until([&] { return batch_import::read_pending() == QStringList(paths.mid(2)); }));
    // Stopped with the list kept: the next start finds the rest.
    batch.stop_keeping_pending();
    QVERIFY(wait_until([&] { return batch.phase() == BatchImport::Phase::finished; }));
    QCOMPARE(batch.ending(), BatchImport::Ending::kept_for_later);
    QCOMPARE(batch_import::read_pending(), std::optional<QStringList>(paths.mid(2)));
    batch_import::discard_pending();
    QCOMPARE(batch_import::read_pending(), std::nullopt);

    // A list that cannot be written is said once, and the batch goes on.
    QVERIFY(QDir().mkpath(batch_import::pending_path()));  // a folder stands where it goes
    service_->set_delay(0);
    {
        testsupport::LogCapture log;
        // The library passed in is empty, yet the two records saved above are found as duplicates
        // below, so the batch does not rely on that list alone.
        BatchImport blocked(paths, {}, options_with(2));
        QSignalSpy unsaved(&blocked, &BatchImport::pending_not_saved);
        blocked.check();
        QVERIFY(wait_until([&] { return blocked.phase() == BatchImport::Phase::confirming; }));
        blocked.start();
        QVERIFY(wait_until([&] { return blocked.phase() == BatchImport::Phase::finished; }));
        QCOMPARE(blocked.totals().in_library, 2);  // the two stored above
        QCOMPARE(blocked.totals().stored, 2);
        // Saying it once matters because the list is rewritten as files get done, and each attempt
        // fails here.
        QCOMPARE(unsaved.size(), 1);
        QCOMPARE(log.lines("WARNING").filter("The list of files still to import could not be saved: ").size(), 1);
    }
    // Clears the way for the file written next at the same path.
    QVERIFY(QDir(batch_import::pending_path()).removeRecursively());

    // A list that is not one is ignored, with a warning.
    QVERIFY(testsupport::write_file(batch_import::pending_path(), "{\"files\": 3"));
    testsupport::LogCapture log;
    QCOMPARE(batch_import::read_pending(), std::nullopt);
    // The broken text gives no list, as a missing file does, but the warning tells the two apart.
    QCOMPARE(log.lines("WARNING").size(), 1);
}

// Runs the batch in a second process, kills it after at least four records, and resumes here from
// the list it left. Store and list are written separately, so a kill can fall between them; the
// test accepts a file in both places, but not one in neither.
void TestBatchImport::killed_batch_is_resumed_without_sending_twice()
{
    const QDir dir(data_->file("kill"));
    QVERIFY(dir.mkpath("."));
    QStringList paths;
    // File kNN.pdf carries the tag KilledNN.
    const auto path_of = [&dir](const QString& tag) { return dir.filePath("k" + tag.mid(6) + ".pdf"); };
    for (int i = 0; i < 12; ++i) {
        const QString tag = QStringLiteral("Killed%1").arg(i, 2, 10, QChar(u'0'));
        // For example the tag Killed07 gives k07.pdf, as mid(6) cuts off the word. The two digits
        // keep the sorted order equal to the numeric one.
        paths << path_of(tag);
        QVERIFY(write_article(paths.last(), QStringLiteral("Killed %1").arg(i), {}, tag));
    }
    // Slow answers leave time to stop the child while files are still to do.
    service_->set_delay(250);
    // Closes the database in this process before the child opens the same data folder; it is
    // opened again after the kill.
    db_handler::dispose_db();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD_ENV), dir.path());
    // The child shares this test's data folder and its fake server, so the test can read
    // afterwards what was stored and what was sent.
    env.insert(QStringLiteral("QUENMIRA_DATA_DIR"), data_->path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), ai_->server.base_url());
    child.setProcessEnvironment(env);
    // Error output is thrown away; standard output carries the "stored" lines that are counted
    // below.
    child.setStandardErrorFile(QProcess::nullDevice());
    // The same executable without arguments: the environment variable alone turns it into the
    // child.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
    QByteArray out;
    // The count runs over everything received so far, so a line that arrives in two parts is still
    // found.
    while (out.count("stored ") < 4) {
        QVERIFY2(child.waitForReadyRead(60000), out.constData());
        out += child.readAllStandardOutput();
    }
    // Ends the process at once, with no chance to save or tidy up; a polite request to quit would
    // test something else.
    child.kill();
    QVERIFY(child.waitForFinished(30000));

    // The next start: the store as the kill left it, and the list of what was still to do.
    db_handler::init_db();
    QSet<QString> stored_digests;
    for (const JournalReview& r : db_handler::get_all_reviews()) stored_digests.insert(r.pdf_sha256);
    // Each line read was printed after its record was saved, so at least four must be there. Fewer
    // than twelve shows that the kill really fell in the middle.
    QVERIFY(stored_digests.size() >= 4);
    QVERIFY(stored_digests.size() < 12);
    const std::optional<QStringList> pending = batch_import::read_pending();
    QVERIFY(pending);
    int both = 0;
    for (const QString& path : paths) {
        // Nothing is lost: a file is stored, or still listed, or both when the kill fell between
        // its save and the next writing of the list (at most one file per request slot).
        const bool stored = stored_digests.contains(digest_of(path));
        QVERIFY2(stored || pending->contains(path), qPrintable(path));
        if (stored && pending->contains(path)) ++both;
    }
    // The child runs with two request slots, so at most two files can be saved and not yet crossed
    // off.
    QVERIFY(both <= 2);

    // Drops the requests of the killed run; tags() below must show just what the resumed batch
    // sends.
    ai_->server.reset();
    const auto resumed = run_batch(*pending, options_with(2));
    QCOMPARE(resumed->phase(), BatchImport::Phase::finished);
    // Every file once in the library; none that was stored was sent again.
    QMultiHash<QString, qint64> by_digest;
    // A multi-hash keeps a second record with the same digest, so a file stored twice would show
    // in the counts.
    for (const JournalReview& r : db_handler::get_all_reviews()) by_digest.insert(r.pdf_sha256, r.id);
    QCOMPARE(by_digest.size(), 12);
    for (const QString& path : paths) QCOMPARE(by_digest.count(digest_of(path)), 1);
    for (const QString& tag : service_->tags()) QVERIFY2(!stored_digests.contains(digest_of(path_of(tag))), qPrintable(tag));
    // Files that were both stored and listed end as already in the library, the others as stored;
    // together they make up the list.
    QCOMPARE(resumed->totals().stored + resumed->totals().in_library, int(pending->size()));
    QVERIFY(!QFile::exists(batch_import::pending_path()));
}

void TestBatchImport::folder_scan_data()
{
    QTest::addColumn<QStringList>("files");     // made as PDFs when they end in .pdf, else as text
    QTest::addColumn<QStringList>("links");     // "name>target", target relative to the folder's parent
    QTest::addColumn<QStringList>("expected");  // relative to the folder
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("outside");
    QTest::newRow("subfolders, sorted, any case of .pdf")
        << QStringList{"b.pdf", "A.PDF", "sub/c.pdf", "sub/deeper/d.Pdf"} << QStringList{}
        << QStringList{"A.PDF", "b.pdf", "sub/c.pdf", "sub/deeper/d.Pdf"} << 0 << 0;
    // The file named pdf has no dot and so is no PDF; with notes.txt and sub/readme.md it makes
    // three.
    QTest::newRow("other files skipped and counted")
        << QStringList{"a.pdf", "notes.txt", "sub/readme.md", "pdf"} << QStringList{} << QStringList{"a.pdf"} << 3 << 0;
    // A hidden file is neither listed nor counted as skipped.
    QTest::newRow("hidden files left alone") << QStringList{"a.pdf", ".hidden.pdf"} << QStringList{}
                                             << QStringList{"a.pdf"} << 0 << 0;
    QTest::newRow("a link out of the folder is not followed")
        << QStringList{"a.pdf", "../outside.pdf"} << QStringList{"out.pdf>outside.pdf"} << QStringList{"a.pdf"} << 0 << 1;
    // A linked folder is passed over without a count, unlike the linked file in the row above,
    // which adds one to outside.
    QTest::newRow("a linked folder out of it is not entered")
        << QStringList{"a.pdf", "../elsewhere/x.pdf"} << QStringList{"linked>elsewhere"} << QStringList{"a.pdf"} << 0 << 0;
    // The alias and the file are the same PDF, which must not be imported twice; the path of the
    // real file is the one that stays.
    QTest::newRow("a link inside counts once, under the file's own name")
        << QStringList{"sub/real.pdf"} << QStringList{"alias.pdf>folder/sub/real.pdf"} << QStringList{"sub/real.pdf"} << 0
        << 0;
}

void TestBatchImport::folder_scan()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QStringList, expected);
    QFETCH(int, skipped);
    QFETCH(int, outside);
    const QDir parent(data_->path());
    QVERIFY(parent.mkpath("folder"));
    const QDir folder(parent.filePath("folder"));
    for (const QString& name : files) {
        // Resolves names such as ../outside.pdf, so the file lands beside the folder and the path
        // to it can be created.
        const QString path = QDir::cleanPath(folder.filePath(name));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (name.endsWith(".pdf", Qt::CaseInsensitive))
            QVERIFY(testsupport::write_text_pdf(path, {name}));
        else
            QVERIFY(testsupport::write_file(path, "text"));
    }
    // In "out.pdf>outside.pdf" the part before the sign is the link's name in the folder and the
    // part after it the target, taken from the parent.
    for (const QString& link : links)
        QVERIFY(QFile::link(parent.filePath(link.section('>', 1)), folder.filePath(link.section('>', 0, 0))));
    const batch_import::FolderScan scan = batch_import::scan_folder(folder.path());
    QStringList got;
    for (const QString& path : scan.pdfs) got << folder.relativeFilePath(path);
    QCOMPARE(got, expected);
    QCOMPARE(scan.skipped_files, skipped);
    QCOMPARE(scan.outside_links, outside);
}

void TestBatchImport::texts_of_rows_and_summary()
{
    using batch_import::Row;
    // The rows are filled by hand; the texts depend on the rows alone, so no batch, file or
    // service is involved.
    QList<Row> rows(4);
    rows[0].path = "/papers/first.pdf";
    rows[0].state = State::asking;
    rows[0].reason = "rate limited, retrying in 2 s";
    rows[1].path = "/papers/=cmd().pdf";
    rows[1].state = State::duplicate;
    // An index into the same list: row 0 is first.pdf, whose name appears in the text.
    rows[1].repeats_row = 0;
    rows[1].duplicate_kind = Outcome::duplicate_title;
    rows[2].path = "/papers/third.pdf";
    rows[2].state = State::stored;
    rows[2].record_id = 41;
    // Starts with an equals sign and contains quotes, so it goes through both the spreadsheet
    // guard and the CSV quoting.
    rows[2].title = "=HYPERLINK(\"x\")";
    rows[3].path = "/papers/fourth.pdf";
    rows[3].state = State::cancelled;
    rows[3].reason = "cancelled";
    QCOMPARE(batch_import::state_text(rows[0], rows), QStringLiteral("Asking the model (rate limited, retrying in 2 s)"));
    QCOMPARE(batch_import::state_text(rows[1], rows), QStringLiteral("Repeats first.pdf of this batch (same title)"));
    // The summary: one record per file; texts a spreadsheet would run are written as text.
    const QString csv = QString::fromUtf8(batch_import::summary_csv(rows));
    // An apostrophe goes before a leading equals sign. Fields with a comma or a quote are put in
    // quotes, with inner quotes doubled. The last, empty entry shows that the text ends with a
    // line break.
    QCOMPARE(csv.split("\r\n"),
             QStringList({"File,Folder,State,Record ID,Title",
                          "first.pdf,/papers,\"Asking the model (rate limited, retrying in 2 s)\",,",
                          "'=cmd().pdf,/papers,Repeats first.pdf of this batch (same title),,",
                          "third.pdf,/papers,Stored,41,\"'=HYPERLINK(\"\"x\"\")\"",
                          "fourth.pdf,/papers,Not imported: cancelled,,", ""}));
    // 3723 seconds are 1 h 2 min 3 s; from an hour on the seconds are dropped.
    QCOMPARE(batch_import::_duration_text(3723000), QStringLiteral("1 h 02 min"));
    // 185.4 seconds are 3 min 5.4 s, and the fraction is cut off; in the same way 400 ms below
    // become 0 s.
    QCOMPARE(batch_import::_duration_text(185400), QStringLiteral("3 min 05 s"));
    QCOMPARE(batch_import::_duration_text(400), QStringLiteral("0 s"));
}

namespace {

// The batch that the kill test kills: the PDFs of the folder in CHILD_ENV, into the store of
// QUENMIRA_DATA_DIR, against the service at OPENAI_BASE_URL; reports "stored <path>" per record.
int run_child()
{
    // Has to come first: the folders and the database opened next depend on the data folder given
    // in the environment.
    config::reload();
    config::ensure_storage_dirs();
    db_handler::init_db();
    // A store in memory gives the child its key without touching the keyring of the machine.
    auto store = std::make_unique<credential_store::MemoryBackend>();
    store->write(ai_handler::KEYRING_SERVICE, QStringLiteral("openai_api_key"), KEY);
    credential_store::set_backend(std::move(store));
    const QStringList pdfs = batch_import::scan_folder(qEnvironmentVariable(CHILD_ENV)).pdfs;
    // The two slots are what the parent's limit of two files in both places is based on; change
    // them together.
    BatchImport batch(pdfs, db_handler::get_all_reviews(), options_with(2, 1));
    // Starts as soon as the check is done, in place of the confirmation a user would give.
    QObject::connect(&batch, &BatchImport::checked, &batch, &BatchImport::start);
    QObject::connect(&batch, &BatchImport::record_stored, &batch, [&batch](int row, qint64) {
        const QByteArray line = "stored " + QFile::encodeName(batch.rows().at(row).path) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        // Output to a pipe is held back until a buffer fills, so without this the parent would
        // wait for lines already written.
        std::fflush(stdout);
    });
    QObject::connect(&batch, &BatchImport::finished, qApp, &QCoreApplication::quit);
    batch.check();
    return QCoreApplication::exec();
}

}  // namespace

// Decides first whether this process is the child of the kill test or the test run itself; the two
// need different application objects, and a process can have just one.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(CHILD_ENV)) {
        // The child reads PDFs but draws none, so an application without a GUI is enough.
        QCoreApplication app(argc, argv);
        return run_child();
    }
    // The PDF maker draws text: a GUI application, as QTEST_MAIN would make one.
    QGuiApplication app(argc, argv);
    TestBatchImport test;
    // Records where the source file lies, as the standard QTEST_MAIN does; a main() written by
    // hand has to do it itself.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_batch_import.moc"
