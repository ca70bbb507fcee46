/*
 * Drives the import of a PDF through the real main window, against a fake OpenAI server and a
 * throwaway library, and also covers attaching or replacing a record's PDF. An import runs as key
 * check, file dialog, duplicate checks, analysis, save, details dialog, and the tests stop it at
 * different points along that path. Each test queues server replies and dialog answers before it
 * starts the action, since both are consumed in order while the call runs. Afterwards it compares
 * the dialog history, the requests received, the database rows and the files in storage. A failed
 * or refused import must leave neither a row nor a file behind.
 */
#include "config.h"
#include "main.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/import_pipeline.h"
#include "modules/sqlite_db.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/article_import.h"
#include "ui/test_seams.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QTableView>

#include <memory>

using testsupport::FakeOpenAIServer;
using testsupport::FakeReply;

namespace {

// The fake service is set up with this key, and the end-to-end test expects the same text after
// "Bearer " in the request header.
const QString KEY = QStringLiteral("sk-test-0123456789abcdefghij");
const QString TITLE = QStringLiteral("Psychological Safety and Team Learning in Hospital Wards");

// A realistic reply of the model for the article above (with an extra key models often echo).
QString extraction_reply(const QString& title = TITLE,
                         const QString& reference_doi = QStringLiteral("10.1016/j.hrm.2021.04.002"))
{
    nlohmann::ordered_json j;
    j["title"] = title.toStdString();
    j["authors"] = "Amy Carter, Liam Osei, Priya Raman";
    j["year"] = "2021";
    j["journal"] = "Human Resource Management Journal";
    // The DOI closes the reference text, and the DOI duplicate case depends on that: it looks for
    // 10.1016/j.hrm.2021.04, which is contained in the default 10.1016/j.hrm.2021.04.002.
    j["reference"] = ("Carter, A., Osei, L., & Raman, P. (2021). " + title +
                      ". Human Resource Management Journal, 31(4), 512-530. https://doi.org/" + reference_doi)
                         .toStdString();
    j["summary"] = "The study examines how psychological safety shapes team learning behaviours among nurses.";
    j["identified_research_gaps"] = "Few studies test safety climates in acute-care wards.";
    j["research_problem"] = "Why do some ward teams learn from errors while others conceal them?";
    j["theories_frameworks"] = "Social Exchange Theory; Team Learning Theory";
    j["key_constructs_concepts"] = "Psychological safety; Team learning; Error reporting";
    j["methodology"] = "Multi-level survey of 412 nurses in 58 wards, analysed with hierarchical linear modelling.";
    j["key_findings"] = "Psychological safety predicted team learning, which in turn predicted error reporting.";
    j["document_type"] = "journal article";
    return QString::fromStdString(j.dump());
}

QStringList article_pages(const QString& title, const QString& doi, const QString& tag)
{
    // The tag ends up in the page text, as in "Ward page 2", so a test can recognise its pages in
    // a request, and PDFs made with different tags differ in their bytes.
    QStringList pages = testsupport::sample_pages(3, 30, tag);
    // The title has to be the first line of the first page: the duplicates test cuts at the first
    // newline to get the metadata title. The DOI stands on the same page, ahead of the sample
    // text.
    pages[0] = title + "\nAmy Carter, Liam Osei and Priya Raman\nhttps://doi.org/" + doi + "\n" + pages[0];
    return pages;
}

QStringList stored_files()
{
    QStringList out;
    // The walk goes into subdirectories because a stored copy lies two folder levels below the
    // storage root.
    QDirIterator it(config::STORAGE_DIR(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

QString digest_of(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    // Lower-case hex, the same form as the pdf_sha256 of a record, so the two can be compared as
    // plain strings.
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

QStringList label_texts(QWidget* root)
{
    QStringList out;
    // findChildren searches the whole widget tree, so labels nested in inner containers are found
    // too.
    for (QLabel* l : root->findChildren<QLabel*>()) out << l->text();
    return out;
}

}  // namespace

class TestArticleImport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void import_end_to_end();
    void duplicates_are_refused_before_analysis();
    void scanned_pdf_sends_no_request();
    void key_problems_show_the_key_dialog();
    void empty_reply_and_refused_save();
    void unreadable_file_and_vanishing_file_leave_nothing();
    void long_article_is_capped_and_stored();
    void replace_and_attach_pdf();
    void progress_stages_in_order();
    void stop_message_shown_before_progress_closes_data();
    void stop_message_shown_before_progress_closes();
    void legacy_bytes_are_a_duplicate();
    void attach_status_lines_data();
    void attach_status_lines();
    void import_into_hidden_view_data();
    void import_into_hidden_view();
    void key_check_keeps_window_painting();

private:
    // Runs "Review Article" as a user would: the file dialog answered with `path`, and the
    // details dialog, if it appears, looked at and closed.
    void review(const QString& path);

    std::unique_ptr<testsupport::LibraryEnvironment> data_;  // data dir, settings, store and keychain of one case
    std::unique_ptr<testsupport::FakeAiService> service_;
    // Points into service_ and owns nothing, so it is valid just as long as service_ lives.
    FakeOpenAIServer* server_ = nullptr;
    std::unique_ptr<QuenmiraApp> window_;
    // Copied while the details dialog is open, because its labels can no longer be read after the
    // dialog has closed.
    QStringList details_labels_;
    // Set by the handler in review() and also read by the progress observer, which uses it to tell
    // whether a stage came before or after the details dialog.
    bool details_shown_ = false;
    bool notes_first_ = false;  // the details dialog's "Notes" is clicked before "Close"
};

void TestArticleImport::initTestCase()
{
    // Makes QStandardPaths return test locations, which keeps the user's real settings and data
    // folders out of these tests.
    QStandardPaths::setTestModeEnabled(true);
    test_seams::import_stage_pause_ms = 0;  // the fixed pauses are not what these tests are about
}

void TestArticleImport::init()
{
    // The order matters: the environment comes first, the storage folders are made inside it, the
    // service then puts its key in place, and the window is built last, on top of all three.
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
    config::ensure_storage_dirs();
    service_ = std::make_unique<testsupport::FakeAiService>(KEY);  // its key replaces the environment's
    server_ = &service_->server;
    window_ = std::make_unique<QuenmiraApp>();
    details_labels_.clear();
    details_shown_ = false;
}

void TestArticleImport::cleanup()
{
    // Taken down in the reverse order of init(), so the window is gone before the server and the
    // data folder it works with.
    window_.reset();
    server_ = nullptr;
    service_.reset();
    data_.reset();
}

void TestArticleImport::review(const QString& path)
{
    // An empty path stands for a user who cancels the file dialog.
    dialogs::set_next_answer(path.isEmpty() ? dialogs::Answer::cancel() : dialogs::Answer::file(path));
    // The watcher must be in place before the import starts, because the details dialog opens and
    // closes inside that call. Whether it acted is not checked here; a test that cares looks at
    // details_shown_.
    auto details = testsupport::on_next_modal(
        QStringLiteral("Article Details"),
        [this](QWidget* dialog) {
            details_shown_ = true;
            // The labels are read first, since the clicks below end in the dialog closing.
            details_labels_ = label_texts(dialog);
            if (notes_first_) testsupport::click_button(dialog, QStringLiteral("Notes"));
            testsupport::click_button(dialog, QStringLiteral("Close"));
        },
        3000);
    window_->upload_new_pdf_with_ai(false);
    testsupport::wait_done(details, 100);
    // Whatever happened, no progress dialog is left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Objects given to deleteLater() stay among the window's children until their delete event is
    // handled, which is why those events are sent before looking. A QVERIFY that fails here
    // records the failure but returns from this helper alone, not from the calling test.
    for (QProgressDialog* p : window_->findChildren<QProgressDialog*>()) QVERIFY(!p->isVisible());
}

void TestArticleImport::import_end_to_end()
{
    // Accents, blanks and brackets in the path check that it survives reading, copying and being
    // remembered as the last folder.
    QDir(data_->path()).mkpath("Études et recherches");
    const QString pdf = data_->file("Études et recherches/safety paper (final).pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1016/j.hrm.2021.04.002", "Ward")));
    // Replies are handed out in the order they are queued, so the short one answers the key check
    // and the long one the analysis.
    server_->enqueue(FakeReply::chat("pong", 2));
    // The JSON is wrapped in a Markdown code fence, and the import has to see past it to fill the
    // fields checked below.
    server_->enqueue(FakeReply::chat("```json\n" + extraction_reply() + "\n```", 1834));

    // What "Notes" of the details dialog hands on: a citation needs the stored record's id.
    FieldMap for_notes;
    window_->set_details_notes_handler([&for_notes](const FieldMap& details, QWidget*) { for_notes = details; });
    notes_first_ = true;
    review(pdf);
    notes_first_ = false;

    // The two requests: the key check, then the analysis.
    const auto requests = server_->requests();
    QCOMPARE(requests.size(), 2);
    // The key check asks for a single token under max_tokens, while the analysis sets its limit
    // under max_completion_tokens, so the two requests can be told apart.
    QCOMPARE(requests[0].json["max_tokens"].get<int>(), 1);
    QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer ") + KEY.toUtf8());
    QCOMPARE(requests[1].json["model"].get<std::string>(), "gpt-5.1-chat-latest");
    QCOMPARE(requests[1].json["max_completion_tokens"].get<int>(), 1100);
    // The second message carries the article's text. Finding "Ward page 2" in it shows that more
    // than the first page was sent.
    QVERIFY(QString::fromStdString(requests[1].json["messages"][1]["content"].get<std::string>()).contains("Ward page 2"));

    // The stored row and its copy.
    const auto all = db_handler::get_all_reviews();
    QCOMPARE(all.size(), 1);
    const JournalReview& r = all[0];
    QCOMPARE(r.title, TITLE);
    QCOMPARE(r.authors, QStringLiteral("Amy Carter, Liam Osei, Priya Raman"));
    QCOMPARE(r.year, QStringLiteral("2021"));
    QCOMPARE(r.theories_frameworks, QStringLiteral("Social Exchange Theory; Team Learning Theory"));
    QVERIFY(!r.flagged);
    // The back-references tie the folders to the file name: a file in ab/cd must start with abcd,
    // followed by 28 more hex digits, which makes a name of 32.
    static const QRegularExpression shape(QStringLiteral("^([0-9a-f]{2})/([0-9a-f]{2})/\\1\\2[0-9a-f]{28}\\.pdf$"));
    QVERIFY2(shape.match(r.pdf_path).hasMatch(), qPrintable(r.pdf_path));
    // The record holds a path relative to the storage root, so the root has to be put in front to
    // reach the file.
    const QString copy = config::STORAGE_DIR() + "/" + r.pdf_path;
    QCOMPARE(r.pdf_size, QFileInfo(pdf).size());
    QCOMPARE(QFileInfo(copy).size(), QFileInfo(pdf).size());
    QCOMPARE(r.pdf_sha256, digest_of(pdf));
    // The recorded digest and the copy's own digest are each compared with the source file, so
    // neither a wrong record nor a damaged copy can pass.
    QCOMPARE(digest_of(copy), digest_of(pdf));
    QCOMPARE(stored_files().size(), 1);

    // The table, the details dialog, the status line and the remembered folder.
    QCOMPARE(window_->table->model()->rowCount(), 1);
    QCOMPARE(window_->table->model()->index(0, 0).data().toString(), TITLE);
    QVERIFY(details_shown_);
    QVERIFY(details_labels_.contains(TITLE));
    QVERIFY(details_labels_.contains(QStringLiteral("Social Exchange Theory; Team Learning Theory")));
    // The model's reply has no id, so this value can be there only if the details were built from
    // the saved row.
    QCOMPARE(for_notes.value(QStringLiteral("id")).toLongLong(), r.id);
    QCOMPARE(for_notes.text(QStringLiteral("title")), TITLE);
    QCOMPARE(window_->status_label->text(), QStringLiteral("Article '%1' added successfully.").arg(TITLE));
    // The folder of the chosen file is remembered, not the file itself.
    QCOMPARE(window_->settings().value("last_open_dir").toString(), data_->file("Études et recherches"));
    QCOMPARE(dialogs::history().size(), 1);  // the file dialog only: no warning on the way
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Select article to Upload"));
    QCOMPARE(dialogs::history()[0].filter, QStringLiteral("PDF Files (*.pdf)"));
}

void TestArticleImport::duplicates_are_refused_before_analysis()
{
    const QString first = data_->file("first.pdf");
    // This import supplies the stored row that the three cases below collide with, so it has to
    // succeed before they mean anything.
    QVERIFY(testsupport::write_text_pdf(first, article_pages(TITLE, "10.1016/j.hrm.2021.04.002", "First"), {TITLE}));
    server_->set_default_reply(FakeReply::chat("pong", 1));
    server_->enqueue(FakeReply::chat("pong", 1));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    review(first);
    QCOMPARE(db_handler::get_all_reviews().size(), 1);

    // Empty pages mean that the file already exists and must not be written again, as in the case
    // that offers the same bytes twice.
    struct Case {
        QString file;
        QStringList pages;
        QString title;
        QString text;
    };
    // Each later case gets past the checks before it. The second has other bytes and an unrelated
    // DOI, so the title has to stop it, and the message shows that title trimmed but still in
    // capitals. The third has a new title, so the DOI has to stop it; it is printed as J.HRM and
    // reported as j.hrm, so case is ignored.
    const QList<Case> cases = {
        // The same bytes again.
        {first, {}, "Duplicate Article", "This exact article is already in your library."},
        // Other bytes, the same title apart from case and blanks.
        {data_->file("same-title.pdf"), article_pages("  " + TITLE.toUpper() + "  ", "10.9999/other", "Other"),
         "Duplicate Article", QStringLiteral("An article with the title '%1' already exists.").arg(TITLE.toUpper())},
        // A new title whose first pages carry a DOI that a stored reference contains.
        {data_->file("same-doi.pdf"),
         article_pages("Completely Different Study of Hospital Teams", "10.1016/J.HRM.2021.04", "Doi"), "Duplicate DOI",
         "This DOI already exists in your library:\n10.1016/j.hrm.2021.04"},
    };
    for (const Case& c : cases) {
        // The metadata title is what the title check reads first.
        if (!c.pages.isEmpty()) QVERIFY(testsupport::write_text_pdf(c.file, c.pages, {c.pages[0].section('\n', 0, 0)}));
        // Sets the request count back, so that a count of one further down speaks for this case
        // alone.
        server_->reset();
        dialogs::clear_history();
        dialogs::set_next_answer(dialogs::Answer::file(c.file));
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
        window_->upload_new_pdf_with_ai(false);
        // QVERIFY2 is used for its message: in a loop over cases, a bare comparison would not say
        // which case failed.
        QVERIFY2(server_->request_count() == 1,
                 qPrintable(c.title + " / " + dialogs::history().last().text));  // the key check only: no analysis
        QCOMPARE(dialogs::history().size(), 2);
        // Entry 0 is the file dialog, entry 1 the refusal.
        QCOMPARE(dialogs::history()[1].title, c.title);
        QCOMPARE(dialogs::history()[1].text, c.text);
        QCOMPARE(db_handler::get_all_reviews().size(), 1);
        // Still the one file of the first import: a refused article leaves no copy in storage.
        QCOMPARE(stored_files().size(), 1);
    }
}

void TestArticleImport::scanned_pdf_sends_no_request()
{
    const QString scan = data_->file("scan.pdf");
    // Pages made of images alone have no text to extract, which stops the import before the
    // analysis.
    QVERIFY(testsupport::write_image_only_pdf(scan, 2));
    server_->enqueue(FakeReply::chat("pong", 1));
    dialogs::set_next_answer(dialogs::Answer::file(scan));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    window_->upload_new_pdf_with_ai(false);
    // The one request is the key check, which goes out before the file dialog opens. Nothing is
    // sent for the scan itself.
    QCOMPARE(server_->request_count(), 1);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Error"));
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("Could not extract text from the selected PDF.\nIt may be scanned/image-only."));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
}

void TestArticleImport::key_problems_show_the_key_dialog()
{
    const QString pdf = data_->file("a.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1/x", "Key")));

    // No key at all: the dialog comes before the file dialog, and nothing is sent.
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    // The variable stays unset until the function ends, so an API key in the tester's own
    // environment cannot stand in for the missing one, in either half of the test.
    testsupport::ScopedEnv no_env_key("OPENAI_API_KEY", std::nullopt);
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Cancel")));
    window_->upload_new_pdf_with_ai(false);
    QCOMPARE(server_->request_count(), 0);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("OpenAI API key required"));

    // A key that the service rejects during the analysis.
    auto store = std::make_unique<credential_store::MemoryBackend>();
    // The window has existed since init(), so this passes only if the key is looked up afresh for
    // each import and not kept from the start.
    store->write("Quenmira_OpenAI", "api_key", KEY);
    credential_store::set_backend(std::move(store));
    dialogs::clear_history();
    server_->enqueue(FakeReply::chat("pong", 1));
    // The key check succeeds and the analysis is refused with 401, so the rejection arrives after
    // the PDF has been chosen and read.
    server_->enqueue(FakeReply::error(401, "Incorrect API key provided", "invalid_api_key"));
    dialogs::set_next_answer(dialogs::Answer::file(pdf));
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Cancel")));
    window_->upload_new_pdf_with_ai(false);
    QCOMPARE(server_->request_count(), 2);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("OpenAI API key required"));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    // The rejection comes before the save, so there must be no stored copy either.
    QVERIFY(stored_files().isEmpty());
}

void TestArticleImport::empty_reply_and_refused_save()
{
    const QString pdf = data_->file("a.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1/x", "Empty")));
    server_->enqueue(FakeReply::chat("pong", 1));
    // A successful reply with empty content differs from a service error: it leads to the message
    // that asks the user to run the review again.
    server_->enqueue(FakeReply::chat("", 10));
    dialogs::set_next_answer(dialogs::Answer::file(pdf));
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Close")));
    window_->upload_new_pdf_with_ai(false);
    // Taken as a copy, so the checks below do not depend on later changes to the history.
    const dialogs::Shown box = dialogs::history().last();
    QCOMPARE(box.title, QStringLiteral("Review could not be completed"));
    QCOMPARE(box.text, QStringLiteral("The article could not be analysed reliably.\n"
                                      "Please run 'Review Article' again or select another article."));
    QCOMPARE(box.buttons, QStringList{"Close"});
    QVERIFY(db_handler::get_all_reviews().isEmpty());

    // A store that refuses the record.
    {
        // The trigger aborts each insert into journal_reviews, so the import fails at its last
        // step, after a good analysis. The inner block closes this connection before the import
        // opens the database.
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("CREATE TRIGGER refuse BEFORE INSERT ON journal_reviews BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    }
    server_->enqueue(FakeReply::chat("pong", 1));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    dialogs::set_next_answer(dialogs::Answer::file(pdf));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    testsupport::LogCapture log;
    window_->upload_new_pdf_with_ai(false);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Error"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Could not save the article."));
    QVERIFY(log.contains("ERROR", "Error in save_review_and_attach"));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    // The article's file must not stay in storage when its row was refused, or it would lie there
    // with no record pointing to it.
    QVERIFY(stored_files().isEmpty());
}

void TestArticleImport::unreadable_file_and_vanishing_file_leave_nothing()
{
    // A "PDF" that cannot be read while hashing: the error goes to the last-resort handler,
    // no message, nothing stored.
    const QString unreadable = data_->file("folder.pdf");
    // A directory with a .pdf name: the path exists, but its content cannot be read like that of a
    // file.
    QDir().mkpath(unreadable);
    server_->set_default_reply(FakeReply::chat("pong", 1));
    dialogs::set_next_answer(dialogs::Answer::file(unreadable));
    testsupport::LogCapture log;
    // Queued so that the import starts from the event loop. The exception then leaves an event
    // handler and reaches the application object; from a direct call it would land in this test
    // function instead.
    QMetaObject::invokeMethod(
        window_.get(), [this] { window_->upload_new_pdf_with_ai(false); }, Qt::QueuedConnection);
    // Runs the event loop while it waits, which is what lets the queued call start at all.
    QTRY_VERIFY(log.contains("ERROR", "Uncaught exception"));
    QCOMPARE(dialogs::history().size(), 1);  // the file dialog only
    QVERIFY(db_handler::get_all_reviews().isEmpty());

    // A file removed while the import runs (here: while the analysis is under way).
    const QString pdf = data_->file("vanishing.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1/x", "Gone")));
    server_->reset();
    server_->enqueue(FakeReply::chat("pong", 1));
    // The delay holds the analysis open, so the progress dialog is still up when the file is
    // deleted.
    server_->enqueue(FakeReply::chat(extraction_reply(), 900).after_ms(600));
    dialogs::clear_history();
    dialogs::set_next_answer(dialogs::Answer::file(pdf));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    // Captures the path by value and deletes the file as soon as the "Processing" dialog is seen.
    auto remover = testsupport::on_next_modal(QStringLiteral("Processing"), [pdf](QWidget*) { QFile::remove(pdf); });
    window_->upload_new_pdf_with_ai(false);
    QVERIFY(remover->acted);
    const QString shown = dialogs::history().last().text;
    // Two messages are accepted because the moment of deletion is not fixed: a file gone before
    // its text is read fails at extraction, one gone later fails at the save.
    QVERIFY2(shown == u"Could not save the article." ||
                 shown == u"Could not extract text from the selected PDF.\nIt may be scanned/image-only.",
             qPrintable(shown));
    QVERIFY(db_handler::get_all_reviews().isEmpty());
    QVERIFY(stored_files().isEmpty());
}

void TestArticleImport::long_article_is_capped_and_stored()
{
    const QString pdf = data_->file("long.pdf");
    // Two hundred pages are far more than the request may carry, and the page numbers in the text
    // show where it was cut.
    QStringList pages = testsupport::sample_pages(200, 40, "Long");
    pages[0] = TITLE + "\n" + pages[0];
    // The metadata title is left empty here, unlike in first.pdf, so the title stands just on the
    // first page, where the line above put it.
    QVERIFY(testsupport::write_text_pdf(pdf, pages, {QString(), 8}));
    server_->enqueue(FakeReply::chat("pong", 1));
    server_->enqueue(FakeReply::chat(extraction_reply(), 1500));
    review(pdf);
    QCOMPARE(server_->request_count(), 2);
    const QString sent = QString::fromStdString(server_->requests()[1].json["messages"][1]["content"].get<std::string>());
    QVERIFY(!sent.contains("Long page 150"));  // the text is capped before it is sent
    QCOMPARE(db_handler::get_all_reviews().size(), 1);
    QCOMPARE(stored_files().size(), 1);
}

void TestArticleImport::replace_and_attach_pdf()
{
    // In a fresh database this record gets id 1 and the next one id 2. The lookups further down
    // rely on these numbers.
    QVERIFY(db_handler::save_review({{"title", "Without a PDF"}, {"authors", "A"}}));
    const QString with_pdf = data_->file("old.pdf");
    // A header and a word are enough, because attaching copies and hashes the bytes without
    // needing readable pages.
    QVERIFY(testsupport::write_file(with_pdf, "%PDF-1.4 old"));
    QVERIFY(db_handler::save_review_and_attach({{"title", "With a PDF"}, {"authors", "B"}}, with_pdf));
    // The records were written straight to the database, so the window has to reload before its
    // table has rows to select.
    window_->load_articles_from_db();
    const QString replacement = data_->file("new.pdf");
    QVERIFY(testsupport::write_file(replacement, "%PDF-1.4 new"));

    // No current row.
    window_->table->setCurrentIndex(QModelIndex());
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    window_->replace_pdf_for_selected_record();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No Selection"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Please select a journal entry first."));

    // Newest first: row 0 has a PDF. "No" keeps it; cancelling the file dialog changes nothing.
    window_->table->setCurrentIndex(window_->table->model()->index(0, 0));
    dialogs::clear_history();
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    window_->replace_pdf_for_selected_record();
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].text,
             QStringLiteral("A PDF is already attached to 'With a PDF'. Do you want to replace it?"));
    // Agreeing to replace and then cancelling the file dialog must leave the old PDF in place, so
    // the digest is still that of old.pdf.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    dialogs::set_next_answer(dialogs::Answer::cancel());
    window_->replace_pdf_for_selected_record();
    QCOMPARE(db_handler::get_review_by_id(2)->pdf_sha256, digest_of(with_pdf));

    dialogs::clear_history();
    // Three dialogs follow one another: the question, the file dialog and the success box. They
    // are entries 0, 1 and 2 of the history.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    dialogs::set_next_answer(dialogs::Answer::file(replacement));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    window_->replace_pdf_for_selected_record();
    QCOMPARE(dialogs::history()[1].title, QStringLiteral("Select PDF to Replace"));
    QCOMPARE(dialogs::history()[2].title, QStringLiteral("Success"));
    QCOMPARE(db_handler::get_review_by_id(2)->pdf_sha256, digest_of(replacement));

    // An article without a PDF is not asked about; upload_pdf attaches and says so.
    window_->table->setCurrentIndex(window_->table->model()->index(1, 0));
    dialogs::clear_history();
    const QString third = data_->file("third.pdf");
    QVERIFY(testsupport::write_file(third, "%PDF-1.4 third"));
    dialogs::set_next_answer(dialogs::Answer::file(third));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    window_->replace_pdf_for_selected_record();
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Select PDF to Replace"));
    QCOMPARE(db_handler::get_review_by_id(1)->pdf_sha256, digest_of(third));

    // The same record now holds third.pdf, yet upload_pdf() goes straight to the file dialog: the
    // question about replacing belongs to the other action.
    window_->table->setCurrentIndex(window_->table->model()->index(1, 0));
    dialogs::clear_history();
    const QString fourth = data_->file("fourth.pdf");
    QVERIFY(testsupport::write_file(fourth, "%PDF-1.4 fourth"));
    dialogs::set_next_answer(dialogs::Answer::file(fourth));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    window_->upload_pdf();
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Select article to Upload"));
    QCOMPARE(dialogs::history()[1].title, QStringLiteral("Upload Successful"));
    QCOMPARE(window_->settings().value("last_open_dir").toString(), data_->path());
}

void TestArticleImport::progress_stages_in_order()
{
    const QString pdf = data_->file("stages.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1/stages", "Stages")));
    server_->enqueue(FakeReply::chat("pong", 1));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    struct Step {
        QString label;
        int value;
        bool details_done;  // the details dialog had been closed by then
    };
    QList<Step> seen;
    // The observer holds references to locals of this test, so it is removed right after the
    // import, before they go out of scope.
    test_seams::import_stage_observer = [&](const QProgressDialog& p) {
        seen.append({p.labelText(), p.value(), details_shown_});
    };
    review(pdf);
    test_seams::import_stage_observer = nullptr;
    // The value stays at 40 when the label moves on to the analysis, so labels and values have to
    // be compared together. The last stage is the one with true: "Process complete!" is reported
    // after the details dialog has been dealt with.
    const QList<Step> expected = {
        {QStringLiteral("Reading article…"), 10, false},
        {QStringLiteral("Processing article…"), 25, false},
        {QStringLiteral("Extracting text from the article…"), 40, false},
        {QStringLiteral("Analysing article…"), 40, false},
        {QStringLiteral("Post-processing metadata…"), 70, false},
        {QStringLiteral("Saving to database…"), 90, false},
        {QStringLiteral("Process complete!"), 100, true},
    };
    // Comparing the sizes first keeps the loop below from indexing past the end of a shorter list.
    QCOMPARE(seen.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(seen[i].label, expected[i].label);
        QCOMPARE(seen[i].value, expected[i].value);
        QCOMPARE(seen[i].details_done, expected[i].details_done);
    }
}

void TestArticleImport::stop_message_shown_before_progress_closes_data()
{
    QTest::addColumn<bool>("refuse_save");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("button");
    // The title finds the box on screen and the button closes it, so both have to match the box of
    // that failure.
    QTest::newRow("no usable fields") << false << "Review could not be completed"
                                      << "Close";
    QTest::newRow("store refuses") << true << "Error"
                                   << "OK";
}

void TestArticleImport::stop_message_shown_before_progress_closes()
{
    QFETCH(bool, refuse_save);
    QFETCH(QString, title);
    QFETCH(QString, button);
    const QString pdf = data_->file("stop.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1/stop", "Stop")));
    server_->enqueue(FakeReply::chat("pong", 1));
    // An empty reply gives the row without usable fields. The other row needs a good reply, or the
    // import would stop before it reaches the refusing store.
    server_->enqueue(FakeReply::chat(refuse_save ? extraction_reply() : QString(), 10));
    if (refuse_save) {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("CREATE TRIGGER refuse BEFORE INSERT ON journal_reviews BEGIN SELECT RAISE(ABORT, 'no'); END;");
    }
    // The box really shows, so that what is on screen meanwhile can be looked at.
    dialogs::set_show_unanswered(true);
    // Just the file dialog gets an answer. The message box is left without one so that it really
    // opens and the watcher below can act on it.
    dialogs::set_next_answer(dialogs::Answer::file(pdf));
    bool progress_visible = false;
    auto box = testsupport::on_next_modal(title, [&](QWidget* b) {
        // Looked up while the box is still open. One visible progress dialog is enough, hence the
        // |= over all those found.
        for (QProgressDialog* p : window_->findChildren<QProgressDialog*>()) progress_visible |= p->isVisible();
        testsupport::click_button(b, button);
    });
    window_->upload_new_pdf_with_ai(false);
    QVERIFY2(box->acted, qPrintable(box->error));
    QVERIFY(progress_visible);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The other half of the rule: the progress dialog stays up behind the message, but is gone
    // once the import has returned.
    for (QProgressDialog* p : window_->findChildren<QProgressDialog*>()) QVERIFY(!p->isVisible());
}

void TestArticleImport::legacy_bytes_are_a_duplicate()
{
    // An older record holds the PDF's bytes in its own row, with no stored file or digest.
    const QString pdf = data_->file("legacy.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages("A Legacy Article on Ward Teams", "10.1/legacy", "Legacy")));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The stored title has nothing in common with the PDF's own, so the title check cannot be what
    // refuses the import below; the bytes have to match.
    QVERIFY(db_handler::save_review({{"title", "Stored long ago"}, {"authors", "A"}, {"pdf_data", f.readAll()}}));
    f.close();
    // The record carries no digest to look up, so a match has to come from the bytes kept in
    // pdf_data.
    QVERIFY(import_pipeline::_same_bytes(digest_of(pdf)));
    // A digest of the right length, 64 hex digits, that does not belong to the stored bytes must
    // not match.
    QVERIFY(!import_pipeline::_same_bytes(QString(64, u'0')));

    server_->set_default_reply(FakeReply::chat("pong", 1));
    dialogs::set_next_answer(dialogs::Answer::file(pdf));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    window_->upload_new_pdf_with_ai(false);
    QCOMPARE(server_->request_count(), 1);  // the key check only
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Duplicate Article"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("This exact article is already in your library."));
    QCOMPARE(db_handler::get_all_reviews().size(), 1);
}

void TestArticleImport::attach_status_lines_data()
{
    QTest::addColumn<bool>("replace");  // "Replace PDF", else upload_pdf
    QTest::addColumn<bool>("had_pdf");
    QTest::addColumn<bool>("succeeds");  // the chosen file exists
    // Left empty in the rows that fail, and the test takes an empty status as the sign of a
    // failure.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box_title");
    QTest::addColumn<QString>("box_text");
    QTest::newRow("replace") << true << true << true << "PDF for 'Target' has been replaced."
                             << "Success"
                             << "The PDF has been successfully replaced.";
    QTest::newRow("replace, none before") << true << false << true << "PDF for 'Target' has been replaced."
                                          << "Success"
                                          << "The PDF has been successfully replaced.";
    // The text promises that the previous PDF is kept, which is true only if there was one. The
    // next row, with none before, therefore expects the shorter text.
    QTest::newRow("replace fails") << true << true << false << ""
                                   << "Replace PDF"
                                   << "The PDF could not be attached. The article keeps its previous PDF.";
    QTest::newRow("replace fails, none before") << true << false << false << ""
                                                << "Replace PDF"
                                                << "The PDF could not be attached.";
    // The number in the status is the record's id, which is 1 because each row starts with an
    // empty database.
    QTest::newRow("attach") << false << false << true << "PDF attached to Record ID 1."
                            << "Upload Successful"
                            << "Article has been stored in the database.";
    QTest::newRow("attach fails") << false << false << false << ""
                                  << "Attach PDF"
                                  << "The PDF could not be attached.";
}

void TestArticleImport::attach_status_lines()
{
    QFETCH(bool, replace);
    QFETCH(bool, had_pdf);
    QFETCH(bool, succeeds);
    QFETCH(QString, status);
    QFETCH(QString, box_title);
    QFETCH(QString, box_text);
    const QString old_pdf = data_->file("old.pdf");
    QVERIFY(testsupport::write_file(old_pdf, "%PDF-1.4 old"));
    if (had_pdf)
        QVERIFY(db_handler::save_review_and_attach({{"title", "Target"}, {"authors", "A"}}, old_pdf));
    else
        QVERIFY(db_handler::save_review({{"title", "Target"}, {"authors", "A"}}));
    window_->load_articles_from_db();
    window_->table->setCurrentIndex(window_->table->model()->index(0, 0));
    // The missing file is not created, so the dialog returns a path that cannot be attached.
    const QString chosen = data_->file(succeeds ? "new.pdf" : "missing.pdf");
    if (succeeds) QVERIFY(testsupport::write_file(chosen, "%PDF-1.4 new"));
    // The question appears just when a PDF is being replaced. Queued in the other cases, this
    // "Yes" would be taken by the file dialog and shift the answers after it.
    if (replace && had_pdf) dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    dialogs::set_next_answer(dialogs::Answer::file(chosen));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    if (replace)
        window_->replace_pdf_for_selected_record();
    else
        window_->upload_pdf();
    QCOMPARE(dialogs::history().last().title, box_title);
    QCOMPARE(dialogs::history().last().text, box_text);
    // A success is what the status line ends with (after the reload); a failure claims none.
    QCOMPARE(window_->status_label->text(), status.isEmpty() ? QStringLiteral("Showing 1 articles.") : status);
    // The icon follows the same split: a warning when the status is empty, information otherwise.
    QCOMPARE(dialogs::history().last().icon, status.isEmpty() ? QMessageBox::Warning : QMessageBox::Information);
    QCOMPARE(window_->all_articles().size(), 1);
    // The digest may be empty in one situation: none before and a failed attach. With had_pdf true
    // and succeeds false, the right side is false, so the old PDF must still be recorded.
    QCOMPARE(db_handler::get_review_by_id(1)->pdf_sha256.isEmpty(), !had_pdf && !succeeds);
}

void TestArticleImport::import_into_hidden_view_data()
{
    QTest::addColumn<bool>("flagged_only");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("view_reset");
    // The imported article is not flagged, so the flagged view would hide it and has to be left.
    QTest::newRow("flagged view") << true << "" << true;
    QTest::newRow("filter that misses") << false << "zzz" << true;
    // "older" matches the forty existing titles but not the new one, so both the filter and the
    // flagged view stand in the way.
    QTest::newRow("both") << true << "older" << true;
    // This filter already lets the new title through, so it must be left as the user typed it.
    QTest::newRow("filter that matches") << false << "psychological" << false;
    QTest::newRow("normal view") << false << "" << false;
}

void TestArticleImport::import_into_hidden_view()
{
    QFETCH(bool, flagged_only);
    QFETCH(QString, filter);
    QFETCH(bool, view_reset);
    // One of the forty, number 3, is flagged, so the flagged view has something to show before the
    // import.
    for (int i = 0; i < 40; ++i)
        QVERIFY(db_handler::save_review(
            {{"title", QStringLiteral("Older study %1").arg(i)}, {"authors", "A"}, {"flagged", i == 3}}));
    window_->load_articles_from_db();
    window_->resize(900, 300);  // fewer rows than the library: the new one has to be scrolled to
    window_->show();
    // Waits until the window is on screen, because the visibility check at the end needs a real
    // table layout.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    if (flagged_only) window_->show_flagged_articles();
    window_->filter_lineedit->setText(filter);
    window_->handle_header_click(0);  // by title: the new article is not the first row

    const QString pdf = data_->file("hidden.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, article_pages(TITLE, "10.1/hidden", "Hidden")));
    server_->enqueue(FakeReply::chat("pong", 1));
    server_->enqueue(FakeReply::chat(extraction_reply(), 900));
    review(pdf);

    QCOMPARE(window_->status_label->text(), QStringLiteral("Article '%1' added successfully.").arg(TITLE));
    // The id is found through the file's digest and not through the window, so the selection is
    // checked against an independent source.
    const qint64 id = db_handler::get_review_by_sha256(digest_of(pdf))->id;
    const auto current = window_->current_article();
    // Stops here when no article is current, before the next line reads through the result.
    QVERIFY(current);
    QCOMPARE(current->id, id);
    QVERIFY(window_->table->selectionModel()->isRowSelected(window_->table->currentIndex().row(), QModelIndex()));
    // Being selected is not enough: the row's rectangle must overlap the visible part of the
    // table, which shows that it was scrolled to.
    QVERIFY(window_->table->viewport()->rect().intersects(window_->table->visualRect(window_->table->currentIndex())));
    // With the flagged view on, view_reset is true in the data, so this comes out false for all
    // five rows: no import ends in the flagged view.
    QCOMPARE(window_->last_view_flagged_only(), flagged_only && !view_reset);
    // The menu action has to follow the view, or its check mark would contradict the list on
    // screen.
    QCOMPARE(window_->_view_flagged_action()->isChecked(), window_->last_view_flagged_only());
    QCOMPARE(window_->filter_lineedit->text(), view_reset ? QString() : filter);
    // The condition reads as (view_reset or no filter): 40 older articles plus the new one make
    // 41. Otherwise the kept filter "psychological" matches the new title alone, which leaves 1.
    QCOMPARE(window_->visible_articles().size(), view_reset || filter.isEmpty() ? 41 : 1);
}

void TestArticleImport::key_check_keeps_window_painting()
{
    // A service that takes its time over the one-token check: the window goes on processing
    // events (timers, paints) with the wait cursor up, and input stays held back.
    server_->enqueue(FakeReply::chat("pong", 1).after_ms(800));
    int ticks = 0;
    bool wait_cursor = false;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&]() {
        ++ticks;
        // overrideCursor() is null while no override is set, so it is tested before its shape is
        // read. The |= keeps a single sighting, whatever later ticks find.
        if (QGuiApplication::overrideCursor()) wait_cursor |= QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    timer.start(20);
    dialogs::set_next_answer(dialogs::Answer::cancel());  // then the file dialog is cancelled
    window_->upload_new_pdf_with_ai(false);
    timer.stop();
    // Cancelling the file dialog afterwards leaves the key check as the one request.
    QCOMPARE(server_->request_count(), 1);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY(wait_cursor);
    // Each override cursor that is set must be restored, or the wait cursor would stay up for the
    // whole application.
    QVERIFY(!QGuiApplication::overrideCursor());  // restored
}

int main(int argc, char** argv)
{
    // The program's own application object, so errors escaping an action reach its last-resort handler.
    quenmira_main::QuenmiraApplication app(argc, argv);
    // Created after the application object, which has to exist before widgets can be made. qExec
    // creates none itself; it runs the private slots in turn, with init() and cleanup() around
    // each test.
    TestArticleImport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_article_import.moc"
