// The batch import window over the library window: how a batch is started (several files in
// "Review Article", File → "Import Folder…", the offer at start-up), what its rows, bar and
// buttons show, Pause and Cancel, the summary's export, a double-click to a record, a refused
// key, closing while it runs, and the library table filling without losing the user's place.
#include "config.h"
#include "modules/batch_import.h"
#include "modules/db_handler.h"
#include "modules/recommendation_engine.h"
#include "support/article_service.h"
#include "support/fake_openai_server.h"
#include "support/pdf_maker.h"
#include "support/stored_article.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/batch_import_window.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>
#include <QtGui/QAction>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <functional>
#include <memory>

using batch_import::BatchImport;
using batch_import::State;
using batch_import_window::RowsModel;
using testsupport::FakeReply;
using testsupport::write_article;

namespace {

const QString KEY = QStringLiteral("sk-window-0123456789abcdefghij");

// Checks `done` about every 10 ms. QTest::qWait runs the event loop between checks, so replies,
// timers and queued signals are handled meanwhile; a plain sleep would stall the very work being
// waited for. The condition is tested before the clock, so one that already holds returns true
// without waiting. False means more than `timeout_ms` went by.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// Reads the display role through the view's model, so cases compare the words a user sees, not the
// enum behind them.
QString cell(const BatchImportWindow& w, int row, int column)
{
    return w._table()->model()->index(row, column).data().toString();
}

// One entry per row, in row order. Comparing the result with a whole list therefore also checks
// how many rows there are and how they are ordered.
QStringList column(const BatchImportWindow& w, int column)
{
    QStringList out;
    for (int row = 0; row < w._table()->model()->rowCount(); ++row) out << cell(w, row, column);
    return out;
}

// Keeps the order in which the dialogs were shown. Comparing against a complete list thus also
// fails when an unexpected extra dialog came up.
QStringList titles_of(const QList<dialogs::Shown>& shown)
{
    QStringList out;
    for (const dialogs::Shown& s : shown) out << s.title;
    return out;
}

}  // namespace

// Qt Test calls the private slots itself: initTestCase() once, then init() and cleanup() around
// each case, and around each data row of a case that has a matching slot ending in `_data`. A
// window, service and library therefore never carry over from one case to the next.
class TestBatchImportWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void several_files_in_review_article_start_a_batch();
    void one_file_is_imported_as_ever();
    void import_folder_walks_the_folder();
    void pause_and_cancel();
    void list_that_cannot_be_kept_is_said();
    void view_follows_the_work_until_scrolled();
    void summary_exported_as_csv();
    void double_click_opens_the_record();
    void rejected_key_shows_the_key_dialog();
    void closing_while_running_asks_and_keeps_the_rest();
    void resume_offered_at_start_up_data();
    void resume_offered_at_start_up();
    void library_reloads_keep_selection_and_view();
    void reloads_come_at_most_once_a_second();

private:
    // The batch window after "Review Article" with these files, confirmed unless told not to.
    BatchImportWindow* review(const QStringList& paths, bool start = true);
    // Writes an article PDF named after the tag into this case's data folder and returns its path.
    QString pdf(const QString& tag);

    // Later members depend on earlier ones, so the declaration order matters: members are
    // destroyed in reverse, window first and data environment last, the same order that cleanup()
    // follows explicitly.
    std::unique_ptr<testsupport::LibraryEnvironment> data_;
    std::unique_ptr<testsupport::FakeAiService> ai_;
    std::unique_ptr<testsupport::ArticleService> service_;
    std::unique_ptr<QuenmiraApp> window_;
};

// Points QStandardPaths at its test locations before the first init() creates storage folders, so
// those lookups do not lead to the user's own folders.
void TestBatchImportWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// Built from the bottom up: the data environment, then its folders, then the fake server with the
// article service on top of it. The window comes last because it may act on what it finds as soon
// as it starts, as the resume case shows.
void TestBatchImportWindow::init()
{
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
    config::ensure_storage_dirs();
    ai_ = std::make_unique<testsupport::FakeAiService>(KEY);
    service_ = std::make_unique<testsupport::ArticleService>(ai_->server);
    window_ = testsupport::exposed_library_window();
}

void TestBatchImportWindow::cleanup()
{
    // The window goes first, so that it cannot start further work while the waits below run. The
    // data environment goes last, after the workers that read the store have ended.
    window_.reset();
    // Reads of the store on workers (the library's reloads, the embeddings) end with this case.
    QThreadPool::globalInstance()->waitForDone();
    recommendation_engine::wait_for_background_embeddings();
    service_.reset();
    ai_.reset();
    data_.reset();
}

// The heading written into the PDF, such as "Alpha Study of Hospital Teams", differs on purpose
// from the title in the service's answer, "A Study of Alpha". A title in a row or record thus
// tells whether it came from the file or from the model. A failed write only logs a warning; the
// path is still returned and the case fails later on.
QString TestBatchImportWindow::pdf(const QString& tag)
{
    const QString path = data_->file(tag + ".pdf");
    if (!write_article(path, tag + " Study of Hospital Teams", {}, tag)) qWarning("could not write %s", qPrintable(path));
    return path;
}

// Goes the user's way: file dialog, batch window, end of the checks, Start. Returns null when no
// batch window appeared or the checks did not end within the default minute, so callers verify the
// pointer first. The window is found as a child of `window_`, which must therefore outlive the use
// of the pointer.
BatchImportWindow* TestBatchImportWindow::review(const QStringList& paths, bool start)
{
    // Queued before the call, because the file dialog is asked for inside it.
    dialogs::set_next_answer(dialogs::Answer::files(paths));
    window_->upload_new_pdf_with_ai(false);
    auto* batch = window_->findChild<BatchImportWindow*>();
    if (!batch) return nullptr;
    if (!wait_until([batch] { return batch->batch().phase() != BatchImport::Phase::checking; })) return nullptr;
    // Start is pressed only while the batch asks for confirmation. In another phase the window is
    // returned as it is, and the caller's own checks decide.
    if (start && batch->batch().phase() == BatchImport::Phase::confirming) batch->_start_button()->click();
    return batch;
}

// Four files, each with a different outcome of the checks: new, a copy of another file in the
// batch, without text, and already in the library. Only the first may reach the model, which the
// case follows from confirmation to summary.
void TestBatchImportWindow::several_files_in_review_article_start_a_batch()
{
    const QString a = pdf("Alpha");
    const QString copy = data_->file("Alpha copy.pdf");
    // A byte-for-byte copy under another name, so the repeat is found by content: the row later
    // says "same file". QFile::copy refuses to overwrite, so the target name must be unused.
    QVERIFY(QFile::copy(a, copy));
    const QString scan = data_->file("scan.pdf");
    QVERIFY(testsupport::write_image_only_pdf(scan));
    const QString b = pdf("Beta");
    // Beta is in the library already, under its title.
    QVERIFY(db_handler::save_review({{"title", "Beta Study of Hospital Teams"}, {"authors", "Stored, S."}}));
    // The record was saved directly through the database handler, so the window has to read the
    // library again before its id can be taken from the list. It is the only record at this point,
    // hence first().
    window_->reload();
    const qint64 beta_id = window_->all_articles().first().id;

    BatchImportWindow* w = review({a, copy, scan, b}, false);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(!w->isModal());
    QCOMPARE(w->windowTitle(), QStringLiteral("Batch Import"));
    // The confirmation: nothing sent yet, the checks' findings and the size of what would go.
    QCOMPARE(service_->analyses().size(), 0);
    QCOMPARE(w->batch().phase(), BatchImport::Phase::confirming);
    // The numbers have to add up: 4 files checked, less 2 duplicates and 1 without text, leaves 1
    // to send.
    QVERIFY2(w->_message()->text().startsWith("4 files checked.\n1 file will be sent to the model: about "),
             qPrintable(w->_message()->text()));
    QVERIFY(w->_message()->text().contains("2 duplicates not sent: 1 already in the library, 1 repeated in this batch.\n"
                                           "1 file cannot be read: 1 without text."));
    // The message must not be read as markup, since characters such as < would then vanish or
    // change the layout.
    QCOMPARE(w->_message()->textFormat(), Qt::PlainText);
    QVERIFY(w->_start_button()->isVisible() && w->_start_button()->isEnabled());
    QVERIFY(!w->_pause_button()->isEnabled());
    QVERIFY(!w->_export_button()->isEnabled());
    // For a look by eye: the window as it asks, and as it ends.
    const QDir looks(testsupport::scratch_root());
    w->grab().save(looks.filePath("batch_window_confirming.png"));

    w->_start_button()->click();
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    // Rows keep the order in which the files were chosen, whatever the outcome of each.
    QCOMPARE(column(*w, RowsModel::File), QStringList({"Alpha.pdf", "Alpha copy.pdf", "scan.pdf", "Beta.pdf"}));
    QCOMPARE(column(*w, RowsModel::State),
             QStringList({"Stored", "Repeats Alpha.pdf of this batch (same file)", "No text (probably a scan)",
                          QStringLiteral("Already in the library: record %1, 'Beta Study of Hospital Teams' (same title)")
                              .arg(beta_id)}));
    // The stored row shows the model's title and the duplicate of a library record shows that
    // record's title. The repeat and the scan have none, so their cells stay empty.
    QCOMPARE(column(*w, RowsModel::Title), QStringList({"A Study of Alpha", "", "", "Beta Study of Hospital Teams"}));
    QCOMPARE(w->_table()->model()->index(0, RowsModel::File).data(Qt::ToolTipRole).toString(), QDir::toNativeSeparators(a));
    // The bar counts the files of the batch, not requests: the three that were never sent count as
    // done too.
    QCOMPARE(w->_bar()->text(), QStringLiteral("4 of 4"));
    QCOMPARE(w->_message()->text(),
             QStringLiteral("Finished: 1 stored, 1 already in the library, 1 repeated in this batch, 1 without text."));
    QVERIFY(w->_times()->text().startsWith("Elapsed: "));
    QVERIFY(w->_export_button()->isEnabled());
    QVERIFY(!w->_cancel_button()->isEnabled());
    // The library table holds the new record; the batch showed no dialog of its own.
    QVERIFY(wait_until([this] { return window_->table->model()->rowCount() == 2; }));
    QCOMPARE(window_->all_articles().first().title, QStringLiteral("A Study of Alpha"));
    QCOMPARE(titles_of(dialogs::history()), QStringList({"Select article to Upload"}));
    QCOMPARE(dialogs::history().first().kind, dialogs::DialogKind::OpenFiles);
    // Inside the screen.
    QVERIFY(w->screen()->availableGeometry().contains(w->frameGeometry()));
    w->grab().save(looks.filePath("batch_window_finished.png"));
}

// A single chosen file takes the other path: no batch window, but the Article Details dialog and a
// status message. This guards the split between one file and several.
void TestBatchImportWindow::one_file_is_imported_as_ever()
{
    const QString a = pdf("Single");
    dialogs::set_next_answer(dialogs::Answer::files({a}));
    // Armed before the upload, because a modal dialog runs its own event loop and the upload call
    // could otherwise wait for a click that never comes.
    auto details = testsupport::click_on_next_modal(QStringLiteral("Article Details"), QStringLiteral("Close"));
    window_->upload_new_pdf_with_ai(false);
    QVERIFY(testsupport::wait_done(details));
    QVERIFY(!window_->findChild<BatchImportWindow*>());
    QCOMPARE(service_->analyses().size(), 1);
    QCOMPARE(window_->status_label->text(), QStringLiteral("Article 'A Study of Single' added successfully."));
}

void TestBatchImportWindow::import_folder_walks_the_folder()
{
    const QDir folder(data_->file("papers"));
    QVERIFY(folder.mkpath("2021"));
    QVERIFY(write_article(folder.filePath("one.pdf"), "One Study", {}, "One"));
    QVERIFY(write_article(folder.filePath("2021/two.pdf"), "Two Study", {}, "Two"));
    QVERIFY(testsupport::write_file(folder.filePath("notes.docx"), "not a PDF"));
    QAction* entry = nullptr;
    // The entry is looked up by its exact text, including the single ellipsis character; three
    // dots would not match.
    for (QAction* a : window_->_file_menu()->actions())
        if (a->text() == QStringLiteral("Import Folder…")) entry = a;
    QVERIFY(entry);
    dialogs::set_next_answer(dialogs::Answer::file(folder.path()));
    entry->trigger();
    auto* w = window_->findChild<BatchImportWindow*>();
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::confirming; }));
    QVERIFY2(w->_message()->text().endsWith("Skipped: 1 file in the folder is not a PDF."),
             qPrintable(w->_message()->text()));
    // The file in the subfolder comes first: "2021/two.pdf" sorts before "one.pdf" by path,
    // although "one" precedes "two" by name.
    QCOMPARE(column(*w, RowsModel::File), QStringList({"two.pdf", "one.pdf"}));
    QCOMPARE(dialogs::history().first().kind, dialogs::DialogKind::Folder);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Select folder to import"));
    QCOMPARE(window_->settings().value("last_open_dir").toString(), folder.path());
    // The key was checked once, before the folder was asked for; nothing else was sent.
    QCOMPARE(ai_->server.request_count(), 1);
    w->_start_button()->click();
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QCOMPARE(w->batch().totals().stored, 2);
}

void TestBatchImportWindow::pause_and_cancel()
{
    // One request at a time makes the outcome predictable: while P0 is in flight, the other three
    // files must still be waiting. The value is set before review(), since the batch takes it into
    // its options.
    window_->settings().setValue(config::SETTINGS_KEY_BATCH_REQUESTS, 1);
    // Long enough for Pause to be clicked while the first request is still unanswered.
    service_->set_delay(400);
    BatchImportWindow* w = review({pdf("P0"), pdf("P1"), pdf("P2"), pdf("P3")});
    QVERIFY(w);
    QCOMPARE(w->batch().options().max_in_flight, 1);
    QVERIFY(wait_until([this] { return ai_->server.in_flight() == 1; }));
    QVERIFY(w->_pause_button()->isEnabled());
    w->_pause_button()->click();
    QCOMPARE(w->_pause_button()->text(), QStringLiteral("Resume"));
    QVERIFY(w->_message()->text().startsWith("Paused"));
    // The request in flight finishes; nothing new goes out.
    QVERIFY(wait_until([w] { return w->batch().rows().at(0).state == State::stored; }));
    // Longer than the 400 ms delay, so a request wrongly sent during the pause would have shown up
    // in the count by now.
    QTest::qWait(700);
    QCOMPARE(service_->analyses().size(), 1);
    QVERIFY(w->_times()->text().contains("Remaining: paused"));
    w->_pause_button()->click();
    QCOMPARE(w->_pause_button()->text(), QStringLiteral("Pause"));
    // Cancel is pressed once P1's request has reached the service but before its delayed answer.
    // P1 must then end as cancelled and leave no record, although its request was sent.
    QVERIFY(wait_until([this] { return service_->analyses().size() == 2; }));
    w->_cancel_button()->click();
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }, 20000));
    QCOMPARE(column(*w, RowsModel::State),
             QStringList({"Stored", "Not imported: cancelled", "Not imported: cancelled", "Not imported: cancelled"}));
    QCOMPARE(w->_message()->text(), QStringLiteral("Cancelled: 1 stored, 3 not imported."));
    QCOMPARE(service_->analyses().size(), 2);
    QCOMPARE(db_handler::get_all_reviews().size(), 1);
    // Cancelling is a final decision, so the list of remaining files is removed and nothing is
    // offered at the next start. Closing the window in mid-run keeps that list instead.
    QVERIFY(!QFile::exists(batch_import::pending_path()));
}

void TestBatchImportWindow::list_that_cannot_be_kept_is_said()
{
    // A folder at the list's path makes writing a file there fail. The batch must say so, yet
    // still import both files.
    QVERIFY(QDir().mkpath(batch_import::pending_path()));  // a folder stands where the list goes
    service_->set_delay(500);
    BatchImportWindow* w = review({pdf("Unkept1"), pdf("Unkept2")});
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->_message()->text().contains("could not be saved"); }));
    QVERIFY(w->_message()->text().endsWith("after a crash, the rest of this batch will not be offered again."));
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QCOMPARE(w->batch().totals().stored, 2);
}

void TestBatchImportWindow::view_follows_the_work_until_scrolled()
{
    // Two requests at a time and short delays move the work steadily down 40 rows, more than fit
    // in the view.
    window_->settings().setValue(config::SETTINGS_KEY_BATCH_REQUESTS, 2);
    service_->set_delay(60);
    QStringList paths;
    // Padded to two digits, giving Follow00 to Follow39, so the names have equal length and sort
    // in number order.
    for (int i = 0; i < 40; ++i) paths << pdf(QStringLiteral("Follow%1").arg(i, 2, 10, QChar(u'0')));
    BatchImportWindow* w = review(paths);
    QVERIFY(w);
    QTableView* table = w->_table();
    // Index of the first row whose outcome is still open, or -1 once each row is settled.
    const auto first_open = [w] {
        for (int i = 0; i < w->batch().rows().size(); ++i)
            if (!w->batch().rows().at(i).settled()) return i;
        return -1;
    };
    // With 25 of 40 files stored the work is well below the first screenful, yet enough files are
    // left to show whether the view moves again after the user scrolls.
    QVERIFY(wait_until([w] { return w->batch().totals().stored >= 25; }));
    const int open = first_open();
    QVERIFY(open > table->rowAt(0));  // past the rows that fit at the top
    QVERIFY(table->rowAt(0) > 0);
    // The user scrolls back to the top: the view stays where the user put it.
    table->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QCOMPARE(table->verticalScrollBar()->value(), 0);
}

void TestBatchImportWindow::summary_exported_as_csv()
{
    // The model's title carries markup: shown as text, also in the tooltip.
    service_->set_title("Csv2", "<b>Bold</b> claims");
    BatchImportWindow* w = review({pdf("Csv1"), pdf("Csv2")});
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QCOMPARE(cell(*w, 1, RowsModel::Title), QStringLiteral("<b>Bold</b> claims"));
    // Qt shows a tooltip that looks like markup as rich text. The title is therefore escaped and
    // wrapped in a paragraph, so that the reader sees the literal <b> and not bold type.
    QCOMPARE(w->_table()->model()->index(1, RowsModel::Title).data(Qt::ToolTipRole).toString(),
             QStringLiteral("<p style=\"white-space:pre\">&lt;b&gt;Bold&lt;/b&gt; claims</p>"));
    // Given without a suffix on purpose: "summary" must be saved as "summary.csv".
    const QString target = data_->file("summary");
    dialogs::set_next_answer(dialogs::Answer::file(target));
    w->_export_button()->click();
    const dialogs::Shown shown = dialogs::history().last();
    QCOMPARE(shown.kind, dialogs::DialogKind::SaveFile);
    QCOMPARE(shown.title, QStringLiteral("Export summary (CSV)"));
    QCOMPARE(shown.filter, QStringLiteral("CSV Files (*.csv)"));
    QVERIFY(shown.initial.endsWith("/batch-import-summary.csv"));
    QFile csv(target + ".csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QCOMPARE(bytes, batch_import::summary_csv(w->batch().rows()));
    const QList<QByteArray> lines = bytes.split('\n');
    // Lines end in CR LF, so splitting at the line feed leaves the carriage return at the end of
    // each piece.
    QCOMPARE(lines.at(0), QByteArray("File,Folder,State,Record ID,Title\r"));
    QVERIFY(lines.at(1).startsWith("Csv1.pdf,"));
    QVERIFY(lines.at(1).endsWith(",Stored," + QByteArray::number(w->batch().rows().at(0).record_id) + ",A Study of Csv1\r"));
    QVERIFY(w->_times()->text().contains("Summary saved to " + QDir::toNativeSeparators(target + ".csv")));
}

void TestBatchImportWindow::double_click_opens_the_record()
{
    BatchImportWindow* w = review({pdf("Open1"), pdf("Open2")});
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QStringList labels;
    // Installed before the double-click, since the details dialog is modal. The handler collects
    // the label texts before closing it, because they cannot be relied on afterwards.
    auto details = testsupport::on_next_modal(QStringLiteral("Article Details"), [&labels](QWidget* dialog) {
        for (QLabel* l : dialog->findChildren<QLabel*>()) labels << l->text();
        testsupport::click_button(dialog, QStringLiteral("Close"));
    });
    QTableView* table = w->_table();
    const QRect cell = table->visualRect(table->model()->index(1, RowsModel::Title));
    // An item view reports a double-click only for the index that was pressed before it, hence the
    // single click first. Events go to the viewport, whose coordinates visualRect() uses.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY2(testsupport::wait_done(details), qPrintable(details->error));
    QVERIFY(labels.contains(QStringLiteral("A Study of Open2")));
}

void TestBatchImportWindow::rejected_key_shows_the_key_dialog()
{
    // With one request at a time the order is fixed: Key0 is stored, Key1 meets the 401 and Key2
    // has not been sent when the batch stops.
    window_->settings().setValue(config::SETTINGS_KEY_BATCH_REQUESTS, 1);
    service_->queue("Key1", FakeReply::error(401, "Incorrect API key provided", "invalid_api_key"));
    BatchImportWindow* w = review({pdf("Key0"), pdf("Key1"), pdf("Key2")});
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    // The key dialog may follow the finished phase, so it is waited for. The two entries are the
    // file dialog and this one.
    QVERIFY(wait_until([] { return dialogs::history().size() == 2; }));
    const dialogs::Shown key = dialogs::history().last();
    QCOMPARE(key.title, QStringLiteral("OpenAI API key required"));
    QCOMPARE(key.buttons, QStringList({"Open Settings", "Cancel"}));
    QCOMPARE(w->_message()->text(),
             QStringLiteral("Stopped, the OpenAI key was rejected: 1 stored, 1 failed, 1 not imported."));
    // Key2 is missing here: after a rejected key, further files are not sent.
    QCOMPARE(service_->tags(), QStringList({"Key0", "Key1"}));
}

void TestBatchImportWindow::closing_while_running_asks_and_keeps_the_rest()
{
    window_->settings().setValue(config::SETTINGS_KEY_BATCH_REQUESTS, 1);
    // A minute's delay keeps the first request unanswered throughout, so nothing is stored and all
    // three files count as not yet imported.
    service_->set_delay(60 * 1000);
    const QStringList paths = {pdf("Close0"), pdf("Close1"), pdf("Close2")};
    BatchImportWindow* w = review(paths);
    QVERIFY(w);
    QVERIFY(wait_until([this] { return ai_->server.in_flight() == 1; }));
    // Turns null when the window is deleted. After the second close `w` may dangle, so only this
    // guard is used from there on.
    QPointer<BatchImportWindow> guard(w);

    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Keep Importing")));
    // close() returns false when the window refuses the close event, which is what "Keep
    // Importing" has to bring about.
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("The batch import is still running.\nStop it now? The 3 files not yet imported will be "
                            "offered again at the next start."));

    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Stop Import")));
    QVERIFY(w->close());
    QVERIFY(wait_until([&guard] { return guard.isNull(); }));
    // The file whose request was in flight is on the list too, in its original place: it has no
    // record, so it must be offered again.
    QCOMPARE(batch_import::read_pending(), std::optional<QStringList>(paths));
    QCOMPARE(db_handler::get_all_reviews().size(), 0);
}

// Each row runs the case below once, with its own init() and cleanup().
void TestBatchImportWindow::resume_offered_at_start_up_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("resumed") << "Yes";
    QTest::newRow("declined") << "No";
}

void TestBatchImportWindow::resume_offered_at_start_up()
{
    QFETCH(QString, answer);
    // The window from init() started before there was a pending list. It is taken down so that a
    // new one finds the list at its start.
    window_.reset();
    // One file of the earlier batch was stored before it stopped, one was not.
    const QString stored = pdf("Earlier");
    QVERIFY(db_handler::save_review_and_attach({{"title", "Earlier"}, {"authors", "E"}}, stored));
    const QString left = pdf("Left");
    // Both files are listed although one is already stored, as after a stop that came before the
    // list was brought up to date. The question therefore speaks of 2 files, and the checks must
    // sort out the stored one.
    QVERIFY(batch_import::write_pending({stored, left}));

    dialogs::set_next_answer(dialogs::Answer::button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No));
    window_ = testsupport::exposed_library_window();
    // The question comes from the event loop after the window is up. Once no answer is pending, it
    // has been shown and answered.
    QVERIFY(wait_until([] { return dialogs::pending_answers() == 0; }));
    const dialogs::Shown question = dialogs::history().last();
    QCOMPARE(question.title, QStringLiteral("Resume Import"));
    QCOMPARE(question.text,
             QStringLiteral("A batch import did not finish: 2 files were not imported yet.\nImport them now?"));
    auto* w = window_->findChild<BatchImportWindow*>();
    if (answer == "No") {
        QVERIFY(!w);
        // Declining removes the list, so the same question does not return at each start.
        QVERIFY(!QFile::exists(batch_import::pending_path()));
        return;
    }
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::confirming; }));
    w->_start_button()->click();
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QVERIFY(cell(*w, 0, RowsModel::State).startsWith("Already in the library: record"));
    QCOMPARE(cell(*w, 1, RowsModel::State), QStringLiteral("Stored"));
    // Only the file without a record reaches the model; the stored one is recognised beforehand
    // and costs no request.
    QCOMPARE(service_->tags(), QStringList({"Left"}));
    QVERIFY(!QFile::exists(batch_import::pending_path()));
}

// New records appear at the top and push the others down, so the same row number holds another
// article after a reload. Place and selection are therefore compared by record id: with three new
// records, the article at row 45 moves to row 48.
void TestBatchImportWindow::library_reloads_keep_selection_and_view()
{
    for (int i = 1; i <= 60; ++i)
        testsupport::store_article({{"title", QStringLiteral("Stored %1").arg(i)}, {"authors", "A"}}, i, false);
    window_->reload();
    QTableView* table = window_->table;
    table->selectRow(45);
    // Row 40 goes to the top, which keeps the selected row 45 just below it.
    table->scrollTo(table->model()->index(40, 0), QAbstractItemView::PositionAtTop);
    QTest::qWait(50);
    QVERIFY(table->rowAt(0) > 0);
    const qint64 top_id = window_->visible_articles().at(table->rowAt(0)).id;
    const qint64 selected = window_->current_article()->id;

    BatchImportWindow* w = review({pdf("View1"), pdf("View2"), pdf("View3")});
    QVERIFY(w);
    QVERIFY(wait_until([w] { return w->batch().phase() == BatchImport::Phase::finished; }));
    QVERIFY(wait_until([this] { return window_->all_articles().size() == 63; }));
    QVERIFY(w->_reloads() >= 1);
    QCOMPARE(window_->current_article()->id, selected);
    QCOMPARE(window_->visible_articles().at(table->rowAt(0)).id, top_id);

    // At the top of the table the new records come into view.
    table->verticalScrollBar()->setValue(0);
    table->clearSelection();
    // clearSelection() leaves the current index in place, so it is cleared separately. Otherwise
    // an article could still count as current in the last check.
    table->selectionModel()->clearCurrentIndex();
    w->close();
    BatchImportWindow* again = review({pdf("View4"), pdf("View5")});
    QVERIFY(again);
    QVERIFY(wait_until([again] { return again->batch().phase() == BatchImport::Phase::finished; }));
    // 60 stored at first, 3 from the first batch and 2 from this one.
    QVERIFY(wait_until([this] { return window_->all_articles().size() == 65; }));
    QCOMPARE(table->verticalScrollBar()->value(), 0);
    QVERIFY(window_->visible_articles().at(table->rowAt(0)).title.startsWith(QStringLiteral("A Study of View")));
    QVERIFY(!window_->current_article());
}

void TestBatchImportWindow::reloads_come_at_most_once_a_second()
{
    // Not started, so the batch stores nothing itself and the signals emitted below are the only
    // cause of reloads.
    BatchImportWindow* w = review({pdf("Once"), pdf("Twice")}, false);
    QVERIFY(w);
    // Records arriving together: one reload at once, one when the second is over.
    for (int i = 0; i < 3; ++i) Q_EMIT w->batch().record_stored(0, 1);
    // The first signal reloads at once. The other two fall within the same second and are merged
    // into one later reload, so three signals give two reloads in total.
    QCOMPARE(w->_reloads(), 1);
    QVERIFY(wait_until([w] { return w->_reloads() == 2; }, 5000));
    // Longer than the one-second interval, so a third reload still waiting would show in the
    // count.
    QTest::qWait(1200);
    QCOMPARE(w->_reloads(), 2);
}

// Supplies main() with an application object and runs the slots. The .moc include below it is
// needed because a class with Q_OBJECT is declared in a source file rather than a header.
QTEST_MAIN(TestBatchImportWindow)
#include "tst_batch_import_window.moc"
