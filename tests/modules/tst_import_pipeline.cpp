// The import step without a window: real PDFs made here, the real store in a fresh data folder
// and the AI service over HTTP to the fake server. What became of the file, what was stored,
// which stages were reported, and how often the file itself was opened.
#include "config.h"
#include "modules/ai_client.h"
#include "modules/ai_handler.h"
#include "modules/db_handler.h"
#include "modules/import_pipeline.h"
#include "modules/sqlite_db.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

using import_pipeline::Outcome;
using import_pipeline::Stage;
using testsupport::FakeReply;

// The data tables below have columns of these types, and QTest keeps column values in QVariants.
Q_DECLARE_METATYPE(import_pipeline::Outcome)
Q_DECLARE_METATYPE(import_pipeline::Stage)
Q_DECLARE_METATYPE(QList<testsupport::FakeReply>)

namespace {

const QString KEY = QStringLiteral("sk-pipeline-0123456789abcdefghij");
const QString TITLE = QStringLiteral("Psychological Safety and Team Learning in Hospital Wards");
const QString DOI = QStringLiteral("10.1016/j.hrm.2021.04.002");

// The model's reply for the article above, with a key that is no column of the record.
QString extraction_reply(const QString& title = TITLE)
{
    nlohmann::ordered_json j;
    j["title"] = title.toStdString();
    j["authors"] = "Amy Carter, Liam Osei, Priya Raman";
    j["year"] = "2021";
    j["journal"] = "Human Resource Management Journal";
    j["reference"] = ("Carter, A. (2021). " + title + ". HRMJ, 31(4), 512-530. https://doi.org/" + DOI).toStdString();
    j["summary"] = "How psychological safety shapes team learning among nurses.";
    j["methodology"] = "Multi-level survey of 412 nurses in 58 wards.";
    j["document_type"] = "journal article";
    return QString::fromStdString(j.dump());
}

// Puts title, authors and a DOI link at the top of the first page, where they can be found before
// the AI service is asked. The tag goes into the sample text, so PDFs made with different tags
// differ in content.
QStringList article_pages(const QString& title, const QString& doi, const QString& tag)
{
    QStringList pages = testsupport::sample_pages(3, 30, tag);
    pages[0] = title + "\nAmy Carter and Priya Raman\nhttps://doi.org/" + doi + "\n" + pages[0];
    return pages;
}

// Hashes the file independently of the import code, so a stored digest can be checked against it.
// A file that cannot be opened gives an empty string.
QString digest_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// Every file below the storage folder, hidden temporary copies included.
QStringList storage_files()
{
    QStringList out;
    QDirIterator it(config::STORAGE_DIR(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

// The stages in the order the pipeline declares them. Tests compare with this list or with a
// leading part of it.
QList<Stage> all_stages()
{
    return QList<Stage>(std::begin(import_pipeline::STAGES), std::end(import_pipeline::STAGES));
}

// Counts the times a file is opened, by anyone, while it lives (Linux inotify). Closes are
// watched too: inotify merges an event into an identical one still unread, so only opens and
// closes alternating keep every open apart.
class OpenCounter {
public:
    // Members are initialised in the order of their declaration, so fd_ is ready when the watch is
    // added. IN_NONBLOCK makes a read return at once when no event is waiting; otherwise opens()
    // would hang after the last one.
    explicit OpenCounter(const QString& path)
        : fd_(inotify_init1(IN_NONBLOCK)),
          wd_(inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE))
    {
    }
    ~OpenCounter() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // Both system calls report failure as a negative value. Without this check, a watch that was
    // not set up would look like a file nobody opened.
    bool watching() const { return fd_ >= 0 && wd_ >= 0; }
    // Drains the events waiting and returns the running total since construction, so a caller
    // interested in one stretch takes the difference of two calls.
    int opens()
    {
        // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
        // One read can deliver several events.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_OPEN) ++opens_;
                // Events vary in length: the fixed part is followed by e->len bytes of name, and
                // stepping by sizeof alone would land inside the name.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return opens_;
    }

private:
    int fd_;
    int wd_;
    int opens_ = 0;
};

}  // namespace

class TestImportPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void new_article_is_imported();
    void duplicates_name_the_record_data();
    void duplicates_name_the_record();
    void unreadable_text_data();
    void unreadable_text();
    void analysis_failures_data();
    void analysis_failures();
    void refused_save_and_changed_file_store_nothing_data();
    void refused_save_and_changed_file_store_nothing();
    void cancel_between_stages_stores_nothing_data();
    void cancel_between_stages_stores_nothing();
    void file_is_opened_once_per_job();
    void runs_on_a_worker_thread();

private:
    // Runs the step on `path` against `library` (else the stored one), recording the stages.
    import_pipeline::Result run(const QString& path, import_pipeline::Options options = {},
                                const std::optional<QList<JournalReview>>& library = std::nullopt);

    // Declared before the service, so it is destroyed after it.
    std::unique_ptr<testsupport::TempDataDir> data_;
    std::unique_ptr<testsupport::FakeAiService> service_;
    // Points into service_ and owns nothing, so it is valid only between init() and cleanup().
    testsupport::FakeOpenAIServer* server_ = nullptr;
    QList<Stage> stages_;
    QStringList labels_;
};

void TestImportPipeline::initTestCase()
{
    ai_handler::_load_environment_once();  // before the tests set up their own environment
}

void TestImportPipeline::init()
{
    // The folder comes first because the storage and the database are created in it. Every test
    // thus starts with an empty library and a server with no requests.
    data_ = std::make_unique<testsupport::TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
    service_ = std::make_unique<testsupport::FakeAiService>(KEY);
    server_ = &service_->server;
    // One object serves all the tests, so what the previous one recorded has to be cleared.
    stages_.clear();
    labels_.clear();
}

void TestImportPipeline::cleanup()
{
    // Cleared before the service that holds the server is destroyed, so no dangling pointer is
    // left between tests.
    server_ = nullptr;
    service_.reset();
    data_.reset();
}

import_pipeline::Result TestImportPipeline::run(const QString& path, import_pipeline::Options options,
                                                const std::optional<QList<JournalReview>>& library)
{
    // The test's own callback is copied before options.on_stage is replaced. Without the copy, the
    // new callback would have nothing left to forward to.
    auto outer = options.on_stage;
    options.on_stage = [this, outer](Stage stage, const QString& label) {
        // Recorded before forwarding, so the list already includes the stage when the test's
        // callback changes a file or asks to stop.
        stages_ << stage;
        labels_ << label;
        if (outer) outer(stage, label);
    };
    // The library is read from the store at the time of the call, so a second run in the same test
    // sees what the first one saved.
    return import_pipeline::import_file(path, library.value_or(db_handler::get_all_reviews()), options);
}

void TestImportPipeline::new_article_is_imported()
{
    const QString pdf = data_->file("safety.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, DOI, "Ward"), {TITLE}));
    // The reply is wrapped in a code fence, as chat models often do, so the import must find the
    // JSON inside it.
    server_->enqueue(FakeReply::chat("```json\n" + extraction_reply() + "\n```", 1834));

    // The model is asked for when the analysis begins, not before.
    QString model = ai_handler::DEFAULT_MODEL;
    import_pipeline::Options options;
    // A function instead of a value. The stage callback below switches the model when the analysis
    // is announced, and the request must carry the new one; reading the model at the start would
    // send the default.
    options.model = [&model] { return model; };
    options.on_stage = [&model](Stage stage, const QString&) {
        if (stage == Stage::analysing) model = ai_handler::ADVANCED_MODEL;
    };
    const import_pipeline::Result r = run(pdf, options);

    QCOMPARE(r.outcome, Outcome::imported);
    QCOMPARE(stages_, all_stages());
    QCOMPARE(labels_, QStringList({"Reading article…", "Processing article…", "Extracting text from the article…",
                                   "Analysing article…", "Post-processing metadata…", "Saving to database…"}));
    QCOMPARE(server_->request_count(), 1);  // the analysis; the key check is the caller's
    const auto request = server_->requests().at(0);
    QCOMPARE(QString::fromStdString(request.json["model"].get<std::string>()), ai_handler::ADVANCED_MODEL);
    // The last page's text is in the second message, so the text sent is not just the first page.
    QVERIFY(QString::fromStdString(request.json["messages"][1]["content"].get<std::string>()).contains("Ward page 3"));

    // The fields as stored: the record's columns only, flagged added, no PDF columns.
    QCOMPARE(r.fields.text("title"), TITLE);
    QCOMPARE(r.fields.text("methodology"), QStringLiteral("Multi-level survey of 412 nurses in 58 wards."));
    QVERIFY(!r.fields.contains("document_type"));
    QCOMPARE(r.fields.value("flagged"), QVariant(false));
    QVERIFY(!r.fields.contains("pdf_path"));
    QCOMPARE(r.title, TITLE);
    QCOMPARE(r.doi, DOI);

    const auto stored = db_handler::get_all_reviews();
    QCOMPARE(stored.size(), 1);
    // The result's id must be that of the stored row, since callers use it to find the record
    // again.
    QCOMPARE(stored[0].id, r.id);
    QCOMPARE(stored[0].title, TITLE);
    QCOMPARE(stored[0].authors, QStringLiteral("Amy Carter, Liam Osei, Priya Raman"));
    QCOMPARE(stored[0].pdf_sha256, digest_of(pdf));
    QCOMPARE(stored[0].pdf_size, QFileInfo(pdf).size());
    // pdf_path is relative to the storage folder. Equal digests show that the copy is complete.
    QCOMPARE(digest_of(config::STORAGE_DIR() + "/" + stored[0].pdf_path), digest_of(pdf));
    // Exactly one file: the copy, with no temporary one beside it.
    QCOMPARE(storage_files().size(), 1);
    // An empty title means that there is nothing to tell the user.
    QCOMPARE(import_pipeline::notice(r).title, QString());
}

void TestImportPipeline::duplicates_name_the_record_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("same bytes, stored copy") << "copy" << Outcome::duplicate_bytes << "Duplicate Article"
                                             << "This exact article is already in your library.";
    QTest::newRow("same bytes, legacy row") << "legacy" << Outcome::duplicate_bytes << "Duplicate Article"
                                            << "This exact article is already in your library.";
    QTest::newRow("same title, other case and blanks")
        << "title" << Outcome::duplicate_title << "Duplicate Article"
        << QStringLiteral("An article with the title '%1' already exists.").arg(TITLE.toUpper());
    // The stored reference has 10.1016/j.hrm.2021.04.002 and the PDF only 10.1016/J.HRM.2021.04.
    // The match is by containment and ignores case, and the notice shows the PDF's DOI in lower
    // case.
    QTest::newRow("DOI inside a longer stored one") << "doi" << Outcome::duplicate_doi << "Duplicate DOI"
                                                    << "This DOI already exists in your library:\n10.1016/j.hrm.2021.04";
    // A batch holds the records it has imported so far; the DOI check reads what it is given.
    QTest::newRow("DOI of a record the caller holds") << "held" << Outcome::duplicate_doi << "Duplicate DOI"
                                                      << "This DOI already exists in your library:\n10.1016/j.hrm.2021.04";
}

void TestImportPipeline::duplicates_name_the_record()
{
    QFETCH(QString, kind);
    QFETCH(Outcome, outcome);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // Another record first, so that the match is not merely the only one.
    QVERIFY(db_handler::save_review({{"title", "An unrelated stored study"}, {"authors", "B"}, {"reference", "x"}}));

    const QString original = data_->file("original.pdf");
    QVERIFY(testsupport::write_text_pdf(original, article_pages(TITLE, DOI, "Original"), {TITLE}));
    QString path = original;
    if (kind == "copy") {
        // Saved together with its PDF and then imported again from the same path, so the match is
        // on the digest.
        QVERIFY(db_handler::save_review_and_attach({{"title", TITLE}, {"authors", "A"}}, original));
    } else if (kind == "legacy") {
        QFile f(original);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // This record holds the PDF's bytes in its own row and has another title, so neither a
        // stored copy nor the title can explain the match.
        QVERIFY(db_handler::save_review({{"title", "Stored long ago"}, {"authors", "A"}, {"pdf_data", f.readAll()}}));
    } else if (kind == "title") {
        QVERIFY(db_handler::save_review({{"title", TITLE}, {"authors", "A"}}));
        path = data_->file("same-title.pdf");
        // Upper case with blanks on both sides, while the DOI is unrelated, so the title is the
        // only thing that can match, after trimming and case folding.
        const QString shouted = "  " + TITLE.toUpper() + "  ";
        QVERIFY(testsupport::write_text_pdf(path, article_pages(shouted, "10.9999/other", "Other"), {shouted}));
    } else {
        // For "held", nothing is saved here; that record exists only in the list passed to the
        // import further down.
        if (kind == "doi")
            QVERIFY(db_handler::save_review(
                {{"title", TITLE}, {"authors", "A"}, {"reference", "Carter (2021). https://doi.org/" + DOI}}));
        path = data_->file("same-doi.pdf");
        // An unrelated title, so that the title check lets the file through and the DOI check has
        // to stop it.
        const QString other = QStringLiteral("Completely Different Study of Hospital Teams");
        QVERIFY(testsupport::write_text_pdf(path, article_pages(other, "10.1016/J.HRM.2021.04", "Doi"), {other}));
    }
    // Read after the records are saved, so that the library handed to the import contains them.
    QList<JournalReview> library = db_handler::get_all_reviews();
    if (kind == "held") {
        JournalReview held;
        // An id that belongs to no stored record. Finding it in the result proves that the match
        // came from the list and not from the database.
        held.id = 77;
        held.title = TITLE;
        held.reference = "Carter (2021). https://doi.org/" + DOI.toUpper();
        library.prepend(held);
    }
    // The matching record was saved after the unrelated one and is last in the list; the held one
    // is identified by its own id.
    const qint64 matched = kind == "held" ? 77 : library.last().id;
    // Counted before the run, since the number of records and files differs between the kinds.
    const qsizetype records = db_handler::get_all_reviews().size();
    const qsizetype files = storage_files().size();

    const import_pipeline::Result r = run(path, {}, library);
    QCOMPARE(r.outcome, outcome);
    // Checked before its id is read in the next line, as duplicate_of may be empty.
    QVERIFY(r.duplicate_of);
    QCOMPARE(r.duplicate_of->id, matched);
    QCOMPARE(import_pipeline::notice(r).title, title);
    QCOMPARE(import_pipeline::notice(r).text, text);
    // Refused before anything was shown or sent, and nothing stored.
    QCOMPARE(stages_, QList<Stage>());
    QCOMPARE(server_->request_count(), 0);
    QCOMPARE(db_handler::get_all_reviews().size(), records);
    QCOMPARE(storage_files().size(), files);
}

// A locked file and a file that is no PDF fail to open, which is logged as an error. Scanned and
// blank ones open normally and merely have no text, so they log none.
void TestImportPipeline::unreadable_text_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("error_lines");
    QTest::newRow("password-protected") << "locked" << Outcome::password_protected << 1;
    QTest::newRow("scanned, image-only") << "scan" << Outcome::no_text << 0;
    QTest::newRow("not a PDF") << "text" << Outcome::unreadable << 1;
    QTest::newRow("blank pages") << "blank" << Outcome::no_text << 0;
}

void TestImportPipeline::unreadable_text()
{
    QFETCH(QString, kind);
    QFETCH(Outcome, outcome);
    QFETCH(int, error_lines);
    const QString path = data_->file(kind + ".pdf");
    // The encrypted copy has the same readable pages as the plain file, so the encryption alone
    // keeps the text from being read.
    if (kind == "locked") {
        const QString plain = data_->file("plain.pdf");
        QVERIFY(testsupport::write_text_pdf(plain, article_pages(TITLE, DOI, "Locked"), {TITLE}));
        QVERIFY(testsupport::write_encrypted_copy(plain, path, "reader-secret", "owner-secret"));
    }
    if (kind == "scan") QVERIFY(testsupport::write_image_only_pdf(path, 2));
    if (kind == "text") QVERIFY(testsupport::write_not_a_pdf(path));
    if (kind == "blank") QVERIFY(testsupport::write_text_pdf(path, {"", "", ""}));

    testsupport::LogCapture log;
    const import_pipeline::Result r = run(path);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(import_pipeline::notice(r).title, QStringLiteral("Error"));
    // The outcomes differ, but the user sees the same message for all of them.
    QCOMPARE(import_pipeline::notice(r).text,
             QStringLiteral("Could not extract text from the selected PDF.\nIt may be scanned/image-only."));
    // The stages up to the extraction are shown first, as the window shows them.
    QCOMPARE(stages_, QList<Stage>({Stage::reading, Stage::processing, Stage::extracting}));
    QCOMPARE(server_->request_count(), 0);
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    QVERIFY(storage_files().isEmpty());
    // The document is opened once, so a failure to read it is logged once.
    QCOMPARE(log.lines("ERROR").size(), error_lines);
    if (error_lines)
        QCOMPARE(log.lines("ERROR").first(), QStringLiteral("Failed to extract text/metadata from PDF: ") + path);
}

void TestImportPipeline::analysis_failures_data()
{
    QTest::addColumn<QList<FakeReply>>("replies");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("notice_title");
    const QString failed = QStringLiteral("Review could not be completed");
    // A rejected key has an outcome of its own and an empty notice, so the caller must act on the
    // outcome and cannot wait for a message to show.
    QTest::newRow("key rejected") << QList<FakeReply>{FakeReply::error(401, "Incorrect API key", "invalid_api_key")}
                                  << Outcome::key_rejected << QString();
    QTest::newRow("empty reply") << QList<FakeReply>{FakeReply::chat(QString(), 3)} << Outcome::analysis_failed
                                 << failed;
    // A title of blanks counts as missing, although the other fields are filled in.
    QTest::newRow("no title") << QList<FakeReply>{FakeReply::chat(extraction_reply("   "), 300)}
                              << Outcome::analysis_failed << failed;
    // Two replies, because a server error is tried once more before the analysis is given up. The
    // header shortens the pause before the second attempt to 5 ms.
    QTest::newRow("service down")
        << QList<FakeReply>{FakeReply::error(500, "down").with_header("retry-after-ms", "5"),
                            FakeReply::error(500, "down").with_header("retry-after-ms", "5")}
        << Outcome::analysis_failed << failed;
}

void TestImportPipeline::analysis_failures()
{
    QFETCH(QList<FakeReply>, replies);
    QFETCH(Outcome, outcome);
    QFETCH(QString, notice_title);
    const QString pdf = data_->file("article.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, DOI, "Fail")));
    for (const FakeReply& reply : replies) server_->enqueue(reply);

    testsupport::LogCapture log;
    const import_pipeline::Result r = run(pdf);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(import_pipeline::notice(r).title, notice_title);
    QCOMPARE(stages_, QList<Stage>({Stage::reading, Stage::processing, Stage::extracting, Stage::analysing}));
    // Every queued reply is used and no further request is made: one for a rejected key, an empty
    // reply or a missing title, two for the server error.
    QCOMPARE(server_->request_count(), replies.size());
    // The warning belongs to analysis_failed alone; for a rejected key its absence is checked by
    // the same comparison.
    QCOMPARE(log.contains("WARNING", "The analysis of article.pdf gave no usable fields"),
             outcome == Outcome::analysis_failed);
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    QVERIFY(storage_files().isEmpty());
}

void TestImportPipeline::refused_save_and_changed_file_store_nothing_data()
{
    QTest::addColumn<bool>("refuse");  // the store refuses the row; else the file changes after hashing
    QTest::addColumn<QString>("reason");
    QTest::newRow("store refuses") << true << "DatabaseError";
    QTest::newRow("file written to after hashing") << false << "The file changed after it was hashed: ";
}

void TestImportPipeline::refused_save_and_changed_file_store_nothing()
{
    QFETCH(bool, refuse);
    QFETCH(QString, reason);
    const QString pdf = data_->file("article.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, DOI, "Save")));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    // The trigger aborts each insert into the table, so the save fails inside the database after
    // everything before it went well. It lives in this test's database file and goes with the
    // folder.
    if (refuse) {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("CREATE TRIGGER refuse BEFORE INSERT ON journal_reviews BEGIN SELECT RAISE(ABORT, 'no'); END;");
    }
    import_pipeline::Options options;
    options.on_stage = [&](Stage stage, const QString&) {
        // At post-processing the file has been hashed and the analysis is done, but the copy into
        // storage is still to come. That is the gap in which a change has to be noticed.
        if (refuse || stage != Stage::post_processing) return;
        // Saved again by a viewer while the analysis ran: the digest no longer describes it.
        QFile f(pdf);
        // On failure this returns from the callback only, not from the test; the outcome checks
        // below would then fail.
        QVERIFY(f.open(QIODevice::Append));
        f.write("\n% annotated\n");
    };
    testsupport::LogCapture log;
    const import_pipeline::Result r = run(pdf, options);
    QCOMPARE(r.outcome, Outcome::save_failed);
    QCOMPARE(import_pipeline::notice(r).title, QStringLiteral("Error"));
    QCOMPARE(import_pipeline::notice(r).text, QStringLiteral("Could not save the article."));
    QCOMPARE(stages_, all_stages());
    QVERIFY(log.contains("ERROR", "Error in save_review_and_attach"));
    // Both cases log the same first line, so the reason is looked for in the same record. A match
    // spread over two unrelated records would prove nothing.
    bool explained = false;
    for (const testsupport::LogRecord& record : log.records())
        explained |= record.first_line() == u"Error in save_review_and_attach" && record.message.contains(reason);
    QVERIFY2(explained, qPrintable(log.lines("ERROR").join('\n')));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    // A failed save must not leave a PDF in storage that no record refers to.
    QVERIFY(storage_files().isEmpty());
}

void TestImportPipeline::cancel_between_stages_stores_nothing_data()
{
    QTest::addColumn<Stage>("stop_at");
    // Stopping at "analysing" still means no request, because the wish to stop is looked at after
    // a stage is announced and before its work begins. From post-processing on, the one request
    // has already been made.
    QTest::addColumn<int>("requests");  // the analysis runs only past its own stage
    QTest::newRow("reading") << Stage::reading << 0;
    QTest::newRow("processing") << Stage::processing << 0;
    QTest::newRow("extracting") << Stage::extracting << 0;
    QTest::newRow("analysing") << Stage::analysing << 0;
    QTest::newRow("post-processing") << Stage::post_processing << 1;
    QTest::newRow("saving") << Stage::saving << 1;
}

void TestImportPipeline::cancel_between_stages_stores_nothing()
{
    QFETCH(Stage, stop_at);
    QFETCH(int, requests);
    const QString pdf = data_->file("article.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, DOI, "Cancel")));
    // A default reply instead of a queued one, since four of the six rows make no request.
    server_->set_default_reply(FakeReply::chat(extraction_reply(), 900));

    // The user asks to stop while the stage is shown.
    bool stop = false;
    import_pipeline::Options options;
    // Once set, the flag stays set, as with a user who pressed cancel.
    options.on_stage = [&](Stage stage, const QString&) { stop |= stage == stop_at; };
    options.cancel_requested = [&stop] { return stop; };
    const import_pipeline::Result r = run(pdf, options);

    QCOMPARE(r.outcome, Outcome::cancelled);
    // No further stage is announced after the one at which the stop was asked for.
    QCOMPARE(stages_.last(), stop_at);
    // What was announced is an unbroken beginning of the full order. For a stop at "saving" it is
    // the whole list, and still nothing is stored.
    QCOMPARE(stages_, all_stages().mid(0, stages_.size()));
    QCOMPARE(server_->request_count(), requests);
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    QVERIFY(storage_files().isEmpty());
    // The user asked for the stop, so there is no message about it.
    QCOMPARE(import_pipeline::notice(r).title, QString());
}

void TestImportPipeline::file_is_opened_once_per_job()
{
    // Hashed, read as a PDF, copied into storage: three openings, and the copy takes the
    // digest of the first instead of hashing the file again.
    const QString pdf = data_->file("article.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, DOI, "Once")));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    // Created after the PDF is written, so that making the file is not counted.
    OpenCounter counter(pdf);
    QVERIFY(counter.watching());
    const import_pipeline::Result r = run(pdf);
    QCOMPARE(r.outcome, Outcome::imported);
    QCOMPARE(counter.opens(), 3);
    // digest_of() opens the file itself, which is why the count is taken again below instead of
    // being assumed to be 3.
    QCOMPARE(db_handler::get_review_by_id(r.id)->pdf_sha256, digest_of(pdf));

    // A duplicate by bytes is refused on the digest alone: the PDF is not read at all.
    const int before = counter.opens();
    // This run reads the library afresh and so finds the record just imported.
    QCOMPARE(run(pdf).outcome, Outcome::duplicate_bytes);
    QCOMPARE(counter.opens() - before, 1);
}

void TestImportPipeline::runs_on_a_worker_thread()
{
    const QString pdf = data_->file("article.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, DOI, "Worker")));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    // Read before the worker starts and then only read by it, so the list needs no lock.
    const QList<JournalReview> library = db_handler::get_all_reviews();
    QThread* reported_on = nullptr;
    import_pipeline::Options options;
    options.on_stage = [&reported_on](Stage, const QString&) { reported_on = QThread::currentThread(); };

    // Declared after the values that the job captures by reference, so it is destroyed before
    // them, and its destructor waits for a job still running.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QFuture<import_pipeline::Result> future =
        QtConcurrent::run(&pool, [&] { return import_pipeline::import_file(pdf, library, options); });
    while (!future.isFinished()) QTest::qWait(20);
    // The future is finished here, so reading reported_on below does not race with the worker that
    // wrote it.
    const import_pipeline::Result r = future.result();
    QCOMPARE(r.outcome, Outcome::imported);
    // The callback runs on the thread that called import_file(). A caller with a window must
    // therefore pass the stage on to its own thread before touching any widget.
    QVERIFY(reported_on && reported_on != QThread::currentThread());
    // The record was saved on the worker's thread and is read back on this one, so the store must
    // work from both.
    QCOMPARE(db_handler::get_review_by_id(r.id)->title, TITLE);
}

QTEST_MAIN(TestImportPipeline)
#include "tst_import_pipeline.moc"
