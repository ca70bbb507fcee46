/*
 * Tests the citation recommendation from the menu action to the result table, using the real
 * embedding model on a fixture library. Simple cases build the dialogs directly and inspect their
 * cells, sizes and clipboard output. The full runs trigger the menu action, which blocks while its
 * dialogs are open, so handlers that type, click or observe are installed first and their results
 * are checked after it returns. Answers for message boxes are likewise queued in advance and read
 * back from the dialog history. The model folder and hub cache are chosen through environment
 * variables, and the engine is reset whenever a case switches them.
 */
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/hub_cache.h"
#include "modules/model_files.h"
#include "modules/recommendation_engine.h"
#include "support/fake_openai_server.h"
#include "support/file_server.h"
#include "support/fixture_library.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "widgets/recommendation_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableWidget>

#include <cmath>
#include <memory>

using recommendation_engine::Recommendation;
using testsupport::LogCapture;

namespace {

// The macro has to expand to a string literal, since it is joined to the rest of the path at
// compile time.
const QString MODEL_DIR = QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2");

// The dialog's rows in the order its columns show them.
JournalReview record(qint64 id, const QString& authors, const QString& year, const QString& title)
{
    // The fixture function takes the title before the authors and year, so the arguments are
    // reordered here.
    return fixture_library::record(id, title, authors, year);
}

// Reads what the cells display. Each cell of the row must have an item, because the pointer is
// used without a check.
QStringList row_texts(const QTableWidget* table, int row)
{
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) out << table->item(row, c)->text();
    return out;
}

// Header, 44 pixels for each row, the frame at top and bottom, and 6 pixels of slack. Five rows
// therefore add 220 to the fixed part.
int expected_height(const QTableWidget* table, int rows)
{
    return table->horizontalHeader()->sizeHint().height() + 44 * rows + 2 * table->frameWidth() + 6;
}

// QVERIFY returns only from the function it stands in, so a failed save ends the seeding and marks
// the test as failed, but the caller carries on.
void seed_fixture_library()
{
    for (const fixture_library::Article& a : fixture_library::articles())
        QVERIFY(db_handler::save_review(fixture_library::fields(a)));
}

// Finds the action by its visible text directly in the menu bar. It gives null when the text
// differs, and callers use the result unchecked.
QAction* recommend_action(QuenmiraApp& w)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == QStringLiteral("Recommend Citation(s)")) return a;
    return nullptr;
}

// Has to be called before the action is triggered, because the input dialog then blocks until
// something closes it. The cast relies on the window title belonging to RecommendationInputDialog
// alone. The text is captured by value since the handler runs after this function has returned.
testsupport::ModalHandle type_into_next_input(const QString& text)
{
    return testsupport::on_next_modal(QStringLiteral("Article Recommendation"), [text](QWidget* w) {
        static_cast<RecommendationInputDialog*>(w)->text_edit->setPlainText(text);
        testsupport::click_button(w, QStringLiteral("OK"));
    });
}

// What the progress dialog showed while a run was going on.
struct ProgressSeen {
    // The starting values differ from what a good run shows (a bar 2 pixels high, without text,
    // application modal), so a dialog or bar that was not found cannot pass by accident.
    bool seen = false;
    QString label;
    Qt::WindowModality modality = Qt::NonModal;
    int bar_height = -1;
    bool bar_text = true;
    QSize size;
};

// Polls every 5 ms for the visible progress dialog and takes one snapshot of it. Start it before
// the action: the dialog exists only while the run is blocking the test.
std::shared_ptr<ProgressSeen> watch_progress()
{
    // Owned jointly by the caller and the timer's handler, so the record stays valid whichever of
    // them goes first.
    auto seen = std::make_shared<ProgressSeen>();
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* p = qobject_cast<QProgressDialog*>(w);
            if (!p || !p->isVisible() || p->windowTitle() != QStringLiteral("Recommended Citations")) continue;
            seen->seen = true;
            seen->label = p->labelText();
            seen->modality = p->windowModality();
            seen->size = p->size();
            if (auto* bar = p->findChild<QProgressBar*>()) {
                seen->bar_height = bar->height();
                seen->bar_text = bar->isTextVisible();
            }
            // The deletion is deferred, so the handler can finish running before the timer and its
            // captures are destroyed.
            timer->deleteLater();
            return;
        }
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, timer, &QObject::deleteLater);
    timer->start(5);
    return seen;
}

}  // namespace

// Qt Test runs init and cleanup around each test function, and around each row of those with a
// data function, so every row starts with a new library environment. The model folder and hub
// cache are set once for the whole class.
class TestRecommendationDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void strip_parentheses_data();
    void strip_parentheses();
    void result_table_cells();
    void table_height_follows_rows_data();
    void table_height_follows_rows();
    void copy_selection_data();
    void copy_selection();
    void double_click_without_pdf_keeps_dialog();
    void empty_list_shows_only_a_label();
    void input_dialog_texts();

    void missing_model_shows_the_folder();
    void run_over_the_whole_library_with_the_model();
    void blank_query_and_empty_library_data();
    void blank_query_and_empty_library();
    void empty_records_and_a_long_query();
    void cancel_stops_the_ranking();
    void missing_model_is_downloaded_on_confirmation();

private:
    static std::unique_ptr<QuenmiraApp> window() { return testsupport::exposed_library_window(); }
    // Created in init and dropped in cleanup; tests that need its folder use data_->path().
    std::unique_ptr<testsupport::LibraryEnvironment> data_;  // data dir, settings, store and keychain of one case
    // No hub cache of the machine's own is looked at.
    QTemporaryDir empty_cache_;
    // Declared after the folder it points to, so it is destroyed first and the variable does not
    // outlast the directory.
    std::unique_ptr<testsupport::ScopedEnv> hub_cache_;
};

void TestRecommendationDialog::initTestCase()
{
    // The test command fetches the model; without it these tests fail rather than skip.
    QVERIFY2(QFileInfo::exists(MODEL_DIR + QStringLiteral("/model.safetensors")),
             qPrintable(QStringLiteral("the embedding model is missing from %1: run scripts/fetch-model").arg(MODEL_DIR)));
    // The named folder holds for all cases. Those that change it have to put it back, or the cases
    // after them would run without the model.
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR.toUtf8());
    qputenv("QUENMIRA_ASSETS_DIR", QUENMIRA_SOURCE_DIR "/assets");
    hub_cache_ = std::make_unique<testsupport::ScopedEnv>("HF_HUB_CACHE", empty_cache_.path());
}

void TestRecommendationDialog::cleanupTestCase()
{
    qunsetenv("QUENMIRA_EMBEDDING_MODEL_DIR");
}

void TestRecommendationDialog::init()
{
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
    // The clipboard belongs to the application and not to the data environment, so text copied by
    // one case would otherwise reach the next.
    QGuiApplication::clipboard()->clear();
}

void TestRecommendationDialog::cleanup()
{
    data_.reset();
}

void TestRecommendationDialog::strip_parentheses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << QString() << "";
    QTest::newRow("empty") << ""
                           << "";
    // The blanks before a parenthesis go with it, one or several, which leaves no gap before the
    // semicolon.
    QTest::newRow("years after names") << "Smith, J. (2020); Chen, L.  (2019)"
                                       << "Smith, J.; Chen, L.";
    // Each opening parenthesis pairs with the nearest closing one. Matching up to the last one
    // would swallow the B and give "A C".
    QTest::newRow("nearest closing") << "A (x) B (y) C"
                                     << "A B C";
    QTest::newRow("not across lines") << "A (x\ny) B"
                                      << "A (x\ny) B";
    // Without a closing parenthesis nothing is removed, but the ends are still trimmed.
    QTest::newRow("unclosed") << "  A (x  "
                              << "A (x";
    QTest::newRow("only parentheses") << "(Anon)"
                                      << "";
    QTest::newRow("non-ascii") << "Müller, Ö. (Universität)"
                               << "Müller, Ö.";
}

void TestRecommendationDialog::strip_parentheses()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(recommendation_dialog::strip_parentheses(text), expected);
}

void TestRecommendationDialog::result_table_cells()
{
    // The rows cover a complete record, a null one, a year of blanks with markup in the title,
    // blank authors, and authors that vanish once the parentheses are stripped.
    const QList<Recommendation> recs = {
        {record(1, "Smith, J. (2020); Chen, L. (2019)", "2020", "Burnout in ICU nurses"), 0.87654},
        {record(2, QString(), QString(), QString()), 0.5},
        {record(3, "Lee, B.", "  ", "<b>Not bold</b>"), 0.333},
        {record(4, "   ", "2001", "Blank authors"), 0.2},
        {record(5, "(University of Leeds)", "2002", "Only an affiliation"), 0.1},
    };
    RecommendationDialog dialog(recs);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Recommended Articles"));
    QTableWidget* table = dialog._table();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 5);
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"Author", "Year", "Title", "Score"}));
    QVERIFY(table->horizontalHeaderItem(3)->toolTip().startsWith(QStringLiteral("Relevance score indicating")));

    // The score is rounded, not cut: 0.87654 shows as 0.88.
    QCOMPARE(row_texts(table, 0), (QStringList{"Smith, J.; Chen, L.", "2020", "Burnout in ICU nurses", "0.88"}));
    // Null fields get placeholder texts, and the score keeps two decimals, so 0.5 becomes 0.50.
    QCOMPARE(row_texts(table, 1), (QStringList{"Unknown author", "n.d.", "Untitled", "0.50"}));
    QCOMPARE(row_texts(table, 2), (QStringList{"Lee, B.", "n.d.", "<b>Not bold</b>", "0.33"}));
    QCOMPARE(row_texts(table, 3).first(), QStringLiteral("Unknown author"));
    // The authors are not empty in the record, only after "(University of Leeds)" is stripped, so
    // the placeholder has to be chosen after the stripping.
    QCOMPARE(row_texts(table, 4).first(), QStringLiteral("Unknown author"));

    QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("Smith, J.; Chen, L."));
    QCOMPARE(table->item(0, 2)->toolTip(), QStringLiteral("Burnout in ICU nurses"));
    // Markup in a record is shown as written, also in the tool tip.
    QCOMPARE(table->item(2, 2)->toolTip(), QStringLiteral("<p style=\"white-space:pre\">&lt;b&gt;Not bold&lt;/b&gt;</p>"));
    QVERIFY(table->item(0, 2)->font().italic());
    QVERIFY(table->item(0, 3)->font().bold());
    QVERIFY(!table->item(0, 0)->font().italic() && !table->item(0, 0)->font().bold());
    QCOMPARE(table->item(0, 1)->textAlignment(), int(Qt::AlignCenter));
    QCOMPARE(table->item(0, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // Comparing the flags exactly also shows that the cell cannot be edited.
    QCOMPARE(table->item(0, 1)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QVERIFY(!table->showGrid());
    QVERIFY(!table->verticalHeader()->isVisible());
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectItems);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

    // Wide enough for the library of a researcher, never wider than the screen.
    QVERIFY(dialog.width() >= 1100 || dialog.width() == dialog.screen()->availableGeometry().width() - 40);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Retried because the final column width may come only after the window is shown and laid out.
    // The first column takes a third of the view but at least 260 pixels: a view of 1000 asks for
    // 330, one of 700 would give 231 and so asks for 260. One pixel of tolerance is left.
    QTRY_VERIFY(table->columnWidth(0) >= std::max(260, table->viewport()->width() * 33 / 100) - 1);
}

void TestRecommendationDialog::table_height_follows_rows_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows_sized_for");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("three") << 3 << 3;
    QTest::newRow("five") << 5 << 5;
    // The height stops growing at five rows, so seven articles get the height of five.
    QTest::newRow("more than five") << 7 << 5;
}

void TestRecommendationDialog::table_height_follows_rows()
{
    QFETCH(int, count);
    QFETCH(int, rows_sized_for);
    QList<Recommendation> recs;
    for (int i = 0; i < count; ++i) recs.append({record(i + 1, "A", "2020", QStringLiteral("T%1").arg(i)), 0.5});
    RecommendationDialog dialog(recs);
    QTableWidget* table = dialog._table();
    QCOMPARE(table->minimumHeight(), expected_height(table, rows_sized_for));
    // Equal minimum and maximum fix the height, so a layout can neither stretch nor squeeze the
    // table.
    QCOMPARE(table->maximumHeight(), table->minimumHeight());
    QCOMPARE(table->rowHeight(0), 44);
    QCOMPARE(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void TestRecommendationDialog::copy_selection_data()
{
    QTest::addColumn<QList<QPoint>>("cells");  // (column, row)
    QTest::addColumn<QString>("expected");
    QTest::newRow("one cell") << QList<QPoint>{{2, 1}} << "Second";
    // Cells are copied in table order whatever the order of selection, with tabs between cells and
    // a newline between rows. The unselected year between author and title leaves no empty column,
    // and the last row holds only its score.
    QTest::newRow("mixed rows, chosen out of order") << QList<QPoint>{{3, 2}, {2, 0}, {0, 0}} << "Ng, A.\tFirst\n0.25";
    // The copy takes the displayed texts, placeholders included, not the empty fields of the
    // record.
    QTest::newRow("whole row") << QList<QPoint>{{0, 1}, {1, 1}, {2, 1}, {3, 1}} << "Unknown author\tn.d.\tSecond\t0.50";
    // With nothing selected the clipboard has to keep what it held, which is the marker text set
    // by the test.
    QTest::newRow("nothing") << QList<QPoint>{} << "untouched";
}

void TestRecommendationDialog::copy_selection()
{
    QFETCH(QList<QPoint>, cells);
    QFETCH(QString, expected);
    RecommendationDialog dialog({{record(1, "Ng, A. (MIT)", "2021", "First"), 0.9},
                                 {record(2, "", "", "Second"), 0.5},
                                 {record(3, "Lee", "2019", "Third"), 0.25}});
    dialog.show();
    // Waits for the active window, not just a visible one, because the copy keys are delivered
    // through keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTableWidget* table = dialog._table();
    // Drops any selection the dialog may have made by itself, so that only the listed cells count.
    table->clearSelection();
    // The points hold column and row as x and y, while the model index takes the row first.
    for (const QPoint& c : cells)
        table->selectionModel()->select(table->model()->index(c.y(), c.x()), QItemSelectionModel::Select);
    table->setFocus();
    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void TestRecommendationDialog::double_click_without_pdf_keeps_dialog()
{
    QVERIFY(db_handler::save_review({{"title", "No file here"}, {"authors", "A."}}));
    // The id given by the database is needed so that the double click refers to a stored article,
    // one saved without a PDF.
    const qint64 id = db_handler::get_all_reviews().first().id;
    RecommendationDialog dialog({{record(id, "A.", "2020", "No file here"), 0.7}});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget* table = dialog._table();
    const QPoint at = table->visualRect(table->model()->index(0, 2)).center();
    // Queued before the click, since the message box is answered while the double click is being
    // handled.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    // One entry after a click and a double click means that the message came once, not once for
    // each mouse event.
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("No PDF Attached"));
    QCOMPARE(dialogs::history().first().text, QStringLiteral("This article does not have a PDF attached."));
    QVERIFY(dialog.isVisible());

    // One that opens asks nothing.
    QList<qint64> opened;
    // The third argument replaces the default way of opening an article. Returning true reports
    // success, so the history must still hold only the one message from the first dialog.
    RecommendationDialog opening({{record(9, "B.", "2020", "With file"), 0.7}}, nullptr, [&opened](qint64 i) {
        opened << i;
        return true;
    });
    opening._open_row(0);
    QCOMPARE(opened, QList<qint64>{9});
    QCOMPARE(dialogs::history().size(), 1);
}

void TestRecommendationDialog::empty_list_shows_only_a_label()
{
    RecommendationDialog dialog({});
    // There is no table at all for an empty list, so callers of _table() have to allow for null.
    QCOMPARE(dialog._table(), nullptr);
    QCOMPARE(dialog.minimumSize(), QSize(420, 220));
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("No matching articles found."));
}

void TestRecommendationDialog::input_dialog_texts()
{
    RecommendationInputDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Article Recommendation"));
    QCOMPARE(dialog.size(), QSize(420, 600));
    QCOMPARE(dialog.text_edit->placeholderText(), QStringLiteral("Type your sentence or paragraph here\u2026"));
    dialog.text_edit->setPlainText(QStringLiteral("  \n burnout in nurses \t\n"));
    // Only the ends are trimmed; the blanks between the words stay.
    QCOMPARE(dialog.get_text(), QStringLiteral("burnout in nurses"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.grab().save(QDir(testsupport::scratch_root()).filePath(QStringLiteral("recommendation_input.png"))));
}

void TestRecommendationDialog::missing_model_shows_the_folder()
{
    const QString missing = QDir(data_->path()).filePath(QStringLiteral("no-model-here"));
    // The folder is never created, so loading the model has to fail. The reset after it makes the
    // engine look at the new setting instead of keeping a model loaded by an earlier case.
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", missing.toUtf8());
    recommendation_engine::_reset_model();
    seed_fixture_library();
    auto w = window();
    LogCapture log;
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    auto input = type_into_next_input(QStringLiteral("burnout"));
    recommend_action(*w)->trigger();
    // Restored before the first check, because a failing check returns at once and would leave the
    // missing folder in force for the cases that follow.
    qputenv("QUENMIRA_EMBEDDING_MODEL_DIR", MODEL_DIR.toUtf8());
    recommendation_engine::_reset_model();

    QVERIFY2(input->acted, qPrintable(input->error));
    QCOMPARE(dialogs::history().size(), 1);
    const dialogs::Shown box = dialogs::history().first();
    QCOMPARE(box.title, QStringLiteral("Recommendation error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("Could not generate recommendations:\n")), qPrintable(box.text));
    // The message has to name the folder that was looked in, so that the user can tell which
    // setting is wrong.
    QVERIFY2(box.text.contains(missing), qPrintable(box.text));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error generating recommendations")));
    // The error path must also take down the progress dialog, which would otherwise stay over the
    // window.
    for (QWidget* top : QApplication::topLevelWidgets()) QVERIFY(!(qobject_cast<QProgressDialog*>(top) && top->isVisible()));
}

void TestRecommendationDialog::run_over_the_whole_library_with_the_model()
{
    seed_fixture_library();
    auto w = window();
    // Hidden by the filter: the search still covers every article.
    w->filter_lineedit->setText(QStringLiteral("no article holds this text"));
    // Confirms that the filter really hides everything; without this the case would not show that
    // the search ignores it.
    QCOMPARE(w->visible_articles().size(), 0);

    QStringList first_row;
    QStringList scores;
    int rows = 0;
    QString png;
    auto input = type_into_next_input(
        QStringLiteral("  Job resources and social support buffer burnout among intensive care nurses.  "));
    // Started between the two dialog handlers and the trigger, since the progress dialog is
    // visible only between the input and the result dialog.
    auto progress = watch_progress();
    auto results = testsupport::on_next_modal(
        QStringLiteral("Recommended Articles"),
        [&](QWidget* d) {
            // Everything needed is read inside the handler, because the dialog is closed at its
            // end and may not be used after the action returns.
            auto* table = static_cast<RecommendationDialog*>(d)->_table();
            rows = table->rowCount();
            first_row = row_texts(table, 0);
            for (int r = 0; r < rows; ++r) scores << table->item(r, 3)->text();
            png = QDir(testsupport::scratch_root()).filePath(QStringLiteral("recommendation_results.png"));
            d->grab().save(png);
            testsupport::click_button(d, QStringLiteral("Close"));
        },
        120000);
    // Returns only when the input, the ranking and the result dialog are over, so the captured
    // values are complete from here on.
    recommend_action(*w)->trigger();
    QVERIFY2(input->acted, qPrintable(input->error));
    QVERIFY2(results->acted, qPrintable(results->error));
    QCOMPARE(dialogs::history().size(), 0);

    QCOMPARE(rows, 5);
    // The query paraphrases the first fixture article, so that one has to be ranked on top.
    QCOMPARE(first_row.value(2), fixture_library::articles().first().title);
    QCOMPARE(first_row.value(0), QStringLiteral("Smith, J., Chen, L."));
    static const QRegularExpression two_decimals(QStringLiteral("^-?\\d\\.\\d\\d$"));
    for (int r = 0; r < scores.size(); ++r) {
        QVERIFY2(two_decimals.match(scores[r]).hasMatch(), qPrintable(scores[r]));
        // Compares the rounded scores as shown, so equal neighbours are allowed: 0.41 after 0.41
        // passes, 0.42 after 0.41 does not.
        if (r > 0) QVERIFY(scores[r].toDouble() <= scores[r - 1].toDouble());
    }
    QVERIFY(progress->seen);
    QCOMPARE(progress->label, QStringLiteral("Searching your library\u2026"));
    QCOMPARE(progress->modality, Qt::ApplicationModal);
    QCOMPARE(progress->bar_height, 2);
    QVERIFY(!progress->bar_text);
    QCOMPARE(progress->size, QSize(420, 140));
    qInfo("grabbed %s", qPrintable(png));

    // The embeddings stay on the window's records for the next run.
    for (const JournalReview& a : w->all_articles()) QVERIFY(recommendation_engine::_cached_embedding(a).has_value());
}

void TestRecommendationDialog::blank_query_and_empty_library_data()
{
    QTest::addColumn<bool>("with_articles");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("box");
    // An empty box title means that the run ends silently, with neither a message nor a result.
    QTest::newRow("blank query") << true << " \n\t "
                                 << "";
    QTest::newRow("empty library") << false << "burnout"
                                   << "No articles";
}

void TestRecommendationDialog::blank_query_and_empty_library()
{
    QFETCH(bool, with_articles);
    QFETCH(QString, query);
    QFETCH(QString, box);
    if (with_articles) seed_fixture_library();
    auto w = window();
    // An answer is queued only when a box is expected, so no unused answer is left behind for a
    // later case.
    if (!box.isEmpty()) dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    auto input = type_into_next_input(query);
    // This handler is expected to run out of time. It is set up only to close a result dialog that
    // should not appear, which would otherwise block the test.
    auto results = testsupport::reject_next_modal(QStringLiteral("Recommended Articles"), 1500);
    recommend_action(*w)->trigger();
    QVERIFY2(input->acted, qPrintable(input->error));
    // Waits longer than the handler's own 1500 ms, so that "not acted" below means the full time
    // has passed.
    testsupport::wait_done(results, 3000);
    QVERIFY2(!results->acted, "no result dialog may follow");
    if (box.isEmpty()) {
        QCOMPARE(dialogs::history().size(), 0);
    } else {
        QCOMPARE(dialogs::history().size(), 1);
        QCOMPARE(dialogs::history().first().title, box);
        QCOMPARE(dialogs::history().first().text, QStringLiteral("There are no articles loaded to search against."));
    }
}

// Cancel on the busy box ends a long first ranking before its next batch: nothing is shown, no
// message, and most of the library was never encoded.
void TestRecommendationDialog::cancel_stops_the_ranking()
{
    auto w = window();
    // Embeddings kept from earlier cases would let the ranking finish without encoding, and the
    // count below would prove nothing.
    recommendation_engine::_clear_embedding_cache();
    QList<JournalReview> articles;
    // Twenty batches of articles give the cancel many points between batches at which to take
    // effect.
    for (int i = 1; i <= 20 * recommendation_engine::ENCODE_BATCH_SIZE; ++i)
        articles << record(i, QStringLiteral("Author %1").arg(i), QStringLiteral("2000"),
                           QStringLiteral("Study number %1 of workplace wellbeing in setting %1").arg(i));
    // The counter runs on across cases, so only its growth during this ranking is compared.
    const std::size_t before = recommendation_engine::_texts_encoded();
    auto h = testsupport::click_on_next_modal(QStringLiteral("Recommended Citations"), QStringLiteral("Cancel"));
    // Called directly, without the input dialog, so a list much larger than the fixture library
    // can be passed in. It blocks until the ranking ends or the handler presses Cancel.
    const auto found = recommendation_dialog::_rank_with_progress(w.get(), QStringLiteral("wellbeing"), articles);
    QVERIFY2(h->acted, qPrintable(h->error));
    // No value means cancelled, which callers can tell apart from a finished ranking.
    QVERIFY(!found.has_value());
    QVERIFY(dialogs::history().isEmpty());
    const std::size_t encoded = recommendation_engine::_texts_encoded() - before;
    // The bound is loose on purpose: how many batches are done when the click arrives depends on
    // the speed of the machine.
    QVERIFY2(encoded < std::size_t(articles.size()), qPrintable(QString::number(encoded)));
}

void TestRecommendationDialog::empty_records_and_a_long_query()
{
    auto w = window();
    const QString query = QStringLiteral("burnout ").repeated(2500);  // 20,000 characters
    // Two default records have no text to compare, and the query is far longer than a sentence.
    // Both have to give a normal result and not an error.
    const auto found = recommendation_dialog::_rank_with_progress(w.get(), query, {JournalReview{}, JournalReview{}});
    QVERIFY(found.has_value());
    QCOMPARE(found->size(), 2);
    // Rules out NaN and infinity, which a division by a zero length would produce and which would
    // also upset the sorting and the display.
    for (const Recommendation& r : *found) QVERIFY(std::isfinite(r.score));
    RecommendationDialog dialog(*found);
    // Only the first three cells are compared, as the score of an empty record is not fixed.
    QCOMPARE(row_texts(dialog._table(), 0).mid(0, 3), (QStringList{"Unknown author", "n.d.", "Untitled"}));
}

void TestRecommendationDialog::missing_model_is_downloaded_on_confirmation()
{
    // The hub, as a file server holding the pinned revision's files (those the test command fetched).
    const model_files::ModelManifest& pinned = model_files::PINNED_MODEL();
    testsupport::FakeFileServer hub;
    const QString base = u'/' + pinned.repo_id + QStringLiteral("/resolve/");
    for (const model_files::ModelFile& f : pinned.files) {
        QFile file(MODEL_DIR + u'/' + f.path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        // Served under the pinned revision's path, with the headers that tell a client the file's
        // tag and the commit it belongs to.
        hub.serve((base + pinned.revision + u'/' + f.path).toUtf8(), bytes,
                  {{"ETag", '"' + f.etag + '"'}, {"X-Repo-Commit", pinned.revision.toLatin1()}});
        // Comparing addresses picks out the first file, which works because the loop variable is a
        // reference into the list. That file alone is also served under main, with the pinned
        // commit in its header, so the branch name can be resolved to the revision.
        if (&f == &pinned.files.first())
            hub.serve((base + QStringLiteral("main/") + f.path).toUtf8(), bytes, {{"X-Repo-Commit", pinned.revision.toLatin1()}});
    }
    QTemporaryDir cache;
    // These four settings last until the end of the function, on a failed check too. They are
    // declared after the server and the cache folder, so they are undone before either of those
    // goes away.
    testsupport::ScopedEnv endpoint("HF_ENDPOINT", hub.base_url());
    testsupport::ScopedEnv hub_cache("HF_HUB_CACHE", cache.path());
    testsupport::ScopedEnv online("HF_HUB_OFFLINE", std::nullopt);
    // Takes away the folder named in initTestCase; with it set, the engine would find the model
    // there and have nothing to download.
    testsupport::ScopedEnv unnamed("QUENMIRA_EMBEDDING_MODEL_DIR", std::nullopt);
    recommendation_engine::_reset_model();
    recommendation_engine::_clear_embedding_cache();
    // The starting point of the case: no model can be found, so the question about downloading has
    // to come.
    QVERIFY(!recommendation_engine::find_model_dir());

    seed_fixture_library();
    auto w = window();
    // The box is answered by its button's text, as Download is not one of the standard buttons.
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Download")));
    auto input = type_into_next_input(QStringLiteral("Job resources and social support buffer burnout."));
    int rows = 0;
    auto results = testsupport::on_next_modal(
        QStringLiteral("Recommended Articles"),
        [&](QWidget* d) {
            rows = static_cast<RecommendationDialog*>(d)->_table()->rowCount();
            testsupport::click_button(d, QStringLiteral("Close"));
        },
        120000);
    recommend_action(*w)->trigger();
    QVERIFY2(input->acted, qPrintable(input->error));
    QVERIFY2(results->acted, qPrintable(results->error));
    // The run goes on to its results after the download, without the user having to start it
    // again.
    QCOMPARE(rows, 5);
    QCOMPARE(dialogs::history().size(), 1);  // the one confirmation
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Download the embedding model"));

    // In the hub's cache as the hub's own client leaves it, and found there from now on.
    const QString repo = hub_cache::repo_dir(pinned.repo_id, cache.path());
    // The engine has to find the snapshot folder of the pinned revision by itself, as no folder is
    // named in the environment.
    QCOMPARE(recommendation_engine::find_model_dir(), std::optional(hub_cache::snapshot_dir(repo, pinned.revision)));
    QCOMPARE(hub_cache::read_ref(repo, QStringLiteral("main")), std::optional(pinned.revision));
    QCOMPARE(recommendation_engine::model_weights_digest(), pinned.weights_sha256());
    // The cache folder is deleted when this function ends, so the engine must not go on using a
    // model from it.
    recommendation_engine::_reset_model();
}

QTEST_MAIN(TestRecommendationDialog)
#include "tst_recommendation_dialog.moc"
