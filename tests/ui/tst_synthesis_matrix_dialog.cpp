// The synthesis matrix window: its model, build states, occurrence filter, Find and the list of
// the articles behind a cell, over scripted feeds and over the library window's store.
#include "support/log_capture.h"
#include "support/ui/dialog_driver.h"
#include "ui/synthesis_matrix_dialog.h"
#include "ui/tst_matrix_support.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

using matrix_test::double_click;
using matrix_test::last_text;
using matrix_test::last_title;
using matrix_test::maps;
using matrix_test::ScriptedStore;
using synthesis_matrix::SynthesisMatrixBuilder;
using synthesis_matrix::SynthesisMatrixResult;
using testsupport::ModalHandle;

namespace {

// An empty title becomes "Article" and the id. Author and year are fixed, so rows differ only in
// id, title and the two fields the matrix is built from. In find() a fetched variable hides this
// name, which is why that test writes ::row.
FeedRow row(qint64 id, const QString& theory, const QString& method, const QString& title = {})
{
    // The value starts as an object so that the keys below can be assigned one by one.
    FeedRow r = FeedRow::object();
    r["id"] = id;
    r["title"] = (title.isEmpty() ? QStringLiteral("Article %1").arg(id) : title).toStdString();
    r["authors"] = "Author, A.";
    r["year"] = "2020";
    r["theory"] = theory.toStdString();
    r["method"] = method.toStdString();
    return r;
}

// Theory x method with cells of 3, 2, 1 and 1 articles.
std::vector<FeedRow> graded_rows()
{
    // By pair: resources model with Survey has ids 1 to 3, with Interviews id 4; exchange theory
    // with Survey has ids 5 and 6, with Case study id 7. The occurrence filter's expected sizes
    // follow from these counts.
    return {row(1, "Job demands-resources model", "Survey"), row(2, "Job demands-resources model", "Survey"),
            row(3, "Job demands-resources model", "Survey"), row(4, "Job demands-resources model", "Interviews"),
            row(5, "Social exchange theory", "Survey"),      row(6, "Social exchange theory", "Survey"),
            row(7, "Social exchange theory", "Case study")};
}

// Runs rows through article_from_db_row() and the builder with no dialog or store, so the model
// can be tested on its own. `r` and `c` take the same field keys that the dialog's two boxes hold
// as data.
SynthesisMatrixResult build(const std::vector<FeedRow>& rows, const QString& r = "theory", const QString& c = "method")
{
    QList<synthesis_matrix::ArticleForMatrix> articles;
    for (const FeedRow& f : rows) articles << synthesis_matrix::article_from_db_row(f);
    return SynthesisMatrixBuilder(articles).build(r, c);
}

// The view scrolls first because visualRect() works in viewport coordinates: for a cell out of
// sight the centre would lie outside the viewport and an event sent there would miss it.
QPoint centre(QTableView* view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    view->scrollTo(index);
    return view->visualRect(index).center();
}

// The position of the first cell holding `n` or more articles.
QPoint cell_with_at_least(const SynthesisMatrixTableModel* model, int n)
{
    // Columns start at 1 because column 0 holds the row labels. The point found has the column as
    // x and the row as y, so callers must pass y() first where a row and a column are expected.
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 1; c < model->columnCount(); ++c)
            if (model->cell_article_ids(r, c).size() >= n) return {c, r};
    // A real hit has x of at least 1, so callers tell "nothing found" by testing x() > 0.
    return {-1, -1};
}

// Sends the context menu event straight to the viewport. sendEvent() is synchronous, so whatever
// is to act on the popup must be armed before this call.
void right_click(QTableView* view, int row, int column)
{
    const QPoint at = centre(view, row, column);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
}

}  // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// table row. init() and cleanup() run around each such run, not just around each function.
class TestSynthesisMatrixDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void model_answers();
    void heat_colours_and_fonts_data();
    void heat_colours_and_fonts();
    void start_state_and_window();
    void same_fields_keep_the_previous_matrix();
    void occurrence_filter_without_rebuild();
    void failures_end_in_their_state_data();
    void failures_end_in_their_state();
    void rows_from_maps_and_bad_ids();
    void find_data();
    void find();
    void intersection_list_reaches_the_library_window();
    void intersection_list_failing_callbacks();
    void markup_and_huge_texts_show_as_written();
    void grab_with_a_realistic_library();

private:
    // Owned here and replaced for each run, so settings or stored articles of one test do not
    // reach the next through it.
    std::unique_ptr<matrix_test::Environment> env_;
};

void TestSynthesisMatrixDialog::init()
{
    env_ = std::make_unique<matrix_test::Environment>();
}

// Qt Test also calls this after a failed test. Objects local to the test function are gone by
// then, so they can use the environment up to their own destruction.
void TestSynthesisMatrixDialog::cleanup()
{
    env_.reset();
}

// Tests the model without a dialog. Articles 1 and 2 share a theory and a method and article 3 has
// another of both, so the matrix is two by two with counts 2 and 1 on the diagonal and two blank
// cells. Expected labels come from the result, which keeps the builder's label wording out of this
// test.
void TestSynthesisMatrixDialog::model_answers()
{
    SynthesisMatrixTableModel model;
    // The tester is attached while the model is empty, so it also watches both resets by
    // set_result(); a breach of the item model rules fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);

    const SynthesisMatrixResult result =
        build({row(1, "Social exchange theory", "Online survey of nurses"),
               row(2, "Social exchange theory", "Online survey of nurses"), row(3, "Trust theory", "Interviews")});
    model.set_result(result);
    QCOMPARE(model.rowCount(), int(result.rows().size()));
    // The extra column is column 0, which carries the row labels. Field column c of the result is
    // therefore model column c + 1, in the header as well.
    QCOMPARE(model.columnCount(), int(result.cols().size()) + 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Theory"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Row axis: Theory"));
    // first() is found at position 0, so the header read next is section 1. The count of 2
    // expected there shows that the method with two articles comes first.
    const int survey = int(result.cols().indexOf(result.cols().first()));
    QCOMPARE(model.headerData(survey + 1, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Method: %1\nArticles with this method: 2").arg(result.col_tooltips().first()));
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), result.row_display_labels().first());

    const QModelIndex label = model.index(0, 0);
    QCOMPARE(label.data().toString(), result.row_display_labels().first());
    QCOMPARE(label.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Theory: %1\nArticles with this theory: 2").arg(result.row_tooltips().first()));
    QVERIFY(label.data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(label.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(249, 247, 243));
    // The label column is not an intersection, so it gives no ids even though its theory has
    // articles.
    QVERIFY(model.cell_article_ids(0, 0).isEmpty());
    QCOMPARE(model.cell_article_ids(0, 1), (QList<qint64>{1, 2}));

    const QModelIndex pair = model.index(0, 1);
    QCOMPARE(pair.data().toString(), QStringLiteral("2"));
    QCOMPARE(pair.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(pair.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Theory: %1\nMethod: %2\n\nContributing articles: 2\nArticles with this theory: 2\n"
                            "Articles with this method: 2\n\nDouble click to open the contributing articles.")
                 .arg(result.row_tooltips()[0], result.col_tooltips()[0]));

    const QModelIndex blank = model.index(0, 2);
    QCOMPARE(blank.data().toString(), QString());
    // An invalid value, rather than a white brush, leaves the view to paint its normal background.
    QVERIFY(!blank.data(Qt::BackgroundRole).isValid());
    QCOMPARE(blank.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Theory: %1\nMethod: %2\n\nNo intersecting articles for this pairing.")
                 .arg(result.row_tooltips()[0], result.col_tooltips()[1]));
    QVERIFY(model.cell_article_ids(0, 2).isEmpty());
    // A column beyond the matrix gives an empty list, so callers need no range check for it.
    QVERIFY(model.cell_article_ids(0, 99).isEmpty());

    // Taking the result away removes the label column too: the model is back at 0 columns, not 1.
    model.set_result(std::nullopt);
    QCOMPARE(model.columnCount(), 0);
}

// The rows sit on both sides of each step: alpha changes between 1 and 2, 3 and 4, and 5 and 6,
// while bold starts between 2 and 3. The row for 9 shows that the colour gets no stronger after 6.
void TestSynthesisMatrixDialog::heat_colours_and_fonts_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<bool>("bold");
    QTest::newRow("1") << 1 << 30 << false;
    QTest::newRow("2") << 2 << 55 << false;
    QTest::newRow("3") << 3 << 55 << true;
    QTest::newRow("4") << 4 << 82 << true;
    QTest::newRow("5") << 5 << 82 << true;
    QTest::newRow("6") << 6 << 105 << true;
    QTest::newRow("9") << 9 << 105 << true;
}

void TestSynthesisMatrixDialog::heat_colours_and_fonts()
{
    QFETCH(int, n);
    QFETCH(int, alpha);
    QFETCH(bool, bold);
    std::vector<FeedRow> rows;
    // Each article has the same pair, so all n fall into the one cell at row 0, column 1. With n =
    // 4, that cell must show "4" with alpha 82 in bold.
    for (int i = 1; i <= n; ++i) rows.push_back(row(i, "Boundary theory", "Diary study"));
    SynthesisMatrixTableModel model;
    model.set_result(build(rows));
    const QModelIndex cell = model.index(0, 1);
    QCOMPARE(cell.data().toString(), QString::number(n));
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(240, 130, 4, alpha));
    QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(78, 51, 8));
    // A cell that gives no font at all counts as not bold, so the model may leave the role unset
    // for small counts.
    QCOMPARE(cell.data(Qt::FontRole).isValid() && cell.data(Qt::FontRole).value<QFont>().bold(), bold);
}

void TestSynthesisMatrixDialog::start_state_and_window()
{
    ScriptedStore store;
    SynthesisMatrixDialog d(matrix_test::view_args(store.store()));
    QCOMPARE(d.windowTitle(), QStringLiteral("Cross article synthesis matrix"));
    QVERIFY(d.isModal());
    QVERIFY(d.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(d.minimumSize(), QSize(900, 560));
    QCOMPARE(d.row_box()->currentData().toString(), QStringLiteral("theory"));
    QCOMPARE(d.col_box()->currentData().toString(), QStringLiteral("method"));
    QCOMPARE(d.row_box()->count(), 7);
    QCOMPARE(d.occurrence_box()->currentText(), QStringLiteral("All"));
    QCOMPARE(d.find_field()->placeholderText(), QStringLiteral("Find row or column"));
    QVERIFY(!d.table_area()->showing_table());
    QCOMPARE(d.table_area()->empty_title(), QStringLiteral("Build a synthesis matrix"));
    QCOMPARE(d.summary_label()->text(),
             QStringLiteral("Choose two different fields and click Build matrix to inspect structured intersections across "
                            "the current article set."));
    // The dash stands for "no matrix yet", which keeps the start state apart from a built matrix
    // with a count of 0.
    for (auto* chip : d.chips()) QCOMPARE(chip->chip_value(), QStringLiteral("—"));
    // A change of the box before any build does nothing.
    d.occurrence_box()->setCurrentIndex(3);
    // Neither opening the dialog nor moving the filter reads the store; the articles are fetched
    // by a build.
    QCOMPARE(store.synthesis_calls, 0);
    QCOMPARE(d.table_area()->empty_title(), QStringLiteral("Build a synthesis matrix"));
    // This dialog lives on the stack. With the attribute still set, a close would make Qt delete
    // an object it must not delete, so it is cleared once it has been checked.
    d.setAttribute(Qt::WA_DeleteOnClose, false);
}

// A refused build must leave the window as it was. The first build gives a matrix to keep, then
// the column field is set to the row field and the second build has to stop with a message.
void TestSynthesisMatrixDialog::same_fields_keep_the_previous_matrix()
{
    ScriptedStore store;
    store.synthesis = fixture_library::synthesis_rows();
    auto* d = new SynthesisMatrixDialog(matrix_test::view_args(store.store()));
    d->build_matrix();
    QVERIFY(d->table_area()->showing_table());
    const int columns = d->model()->columnCount();
    // findData() looks the entry up by its field key, so the test does not depend on the order or
    // the wording of the box.
    d->col_box()->setCurrentIndex(d->col_box()->findData(QStringLiteral("theory")));
    d->build_matrix();
    QCOMPARE(last_title(), QStringLiteral("Cannot build matrix"));
    QCOMPARE(last_text(), QStringLiteral("Row and column axes must be different."));
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Information);
    // The count stays at 1 because the fields are compared before any articles are fetched.
    QCOMPARE(store.synthesis_calls, 1);
    QVERIFY(d->table_area()->showing_table());
    QCOMPARE(d->model()->columnCount(), columns);
    delete d;
}

// The filter works on the result kept from the one build. The test moves it from All to 5+, then
// 2+, then back to All, and the store's call count must still be 1 at the end.
void TestSynthesisMatrixDialog::occurrence_filter_without_rebuild()
{
    ScriptedStore store;
    store.synthesis = graded_rows();
    auto* d = new SynthesisMatrixDialog(matrix_test::view_args(store.store()));
    d->show();
    d->build_matrix();
    QCOMPARE(store.synthesis_calls, 1);
    QVERIFY(d->table_area()->showing_table());
    // Kept so that the return to All can be compared with the unfiltered matrix.
    const int all_rows = d->model()->rowCount();
    const QString peak = d->chips()[4]->chip_value();
    QCOMPARE(peak, QStringLiteral("3"));
    QCOMPARE(d->table()->horizontalHeader()->sectionSize(0), 280);
    QCOMPARE(d->table()->horizontalHeader()->sectionSize(1), 140);
    QVERIFY(d->summary_label()->text().startsWith(QStringLiteral("Theory × Method matrix ready. Peak intersection: ")));

    d->occurrence_box()->setCurrentIndex(3);  // 5+
    // The largest cell holds 3 articles, so 5+ leaves nothing and the table gives way to a message
    // that names the threshold.
    QCOMPARE(d->table_area()->empty_title(), QStringLiteral("No intersections meet the occurrence filter"));
    QCOMPARE(d->table_area()->empty_text(),
             QStringLiteral("No intersections met the current occurrence threshold of 5+ for the selected fields."));
    QVERIFY(d->summary_label()->text().endsWith(QStringLiteral("No populated intersections. Showing 5+ occurrences only.")));

    d->occurrence_box()->setCurrentIndex(1);  // 2+
    QVERIFY(d->table_area()->showing_table());
    QVERIFY(d->summary_label()->text().endsWith(QStringLiteral(" Showing 2+ occurrences only.")));
    // Both theories keep their Survey cell, with 3 and 2 articles. Interviews and Case study have
    // one article each and drop out as whole columns, which leaves the label column and Survey.
    QCOMPARE(d->model()->rowCount(), 2);
    QCOMPARE(d->model()->columnCount(), 2);  // only "Survey" keeps cells of two or more
    for (int r = 0; r < d->model()->rowCount(); ++r)
        for (int c = 1; c < d->model()->columnCount(); ++c) {
            // The filter blanks a cell below the threshold rather than showing its smaller count,
            // so a cell is either empty or holds at least two ids.
            const auto ids = d->model()->cell_article_ids(r, c);
            QVERIFY(ids.isEmpty() || ids.size() >= 2);
        }
    // The first two chips follow the filtered matrix, not the kept one, and the label column is
    // not counted as a field value.
    QCOMPARE(d->chips()[0]->chip_value(), QString::number(d->model()->rowCount()));
    QCOMPARE(d->chips()[1]->chip_value(), QString::number(d->model()->columnCount() - 1));

    d->occurrence_box()->setCurrentIndex(0);
    QVERIFY(d->table_area()->showing_table());
    QCOMPARE(d->model()->rowCount(), all_rows);
    QCOMPARE(store.synthesis_calls, 1);
    delete d;
}

// "failure" is a key the test body branches on. The other columns are the message box that must
// appear and the title the table area must show afterwards.
void TestSynthesisMatrixDialog::failures_end_in_their_state_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("box_title");
    QTest::addColumn<QString>("box_text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("state");
    QTest::newRow("no rows") << "empty"
                             << "No articles"
                             << "There are no articles available to build a synthesis matrix."
                             << int(QMessageBox::Information) << "No articles available";
    QTest::newRow("no projection") << "missing"
                                   << "Synthesis matrix"
                                   << "Database handler does not expose get_articles_for_synthesis_matrix()."
                                   << int(QMessageBox::Warning) << "Matrix unavailable";
    QTest::newRow("feed fails") << "throws"
                                << "Synthesis matrix error"
                                << "An unexpected error occurred while building the matrix:\ndatabase is locked"
                                << int(QMessageBox::Critical) << "Matrix build error";
}

// The dialog first builds a good matrix, so that a failing build has something to clear away.
// After the checks the store works again and the same dialog must be able to build.
void TestSynthesisMatrixDialog::failures_end_in_their_state()
{
    QFETCH(QString, failure);
    QFETCH(QString, box_title);
    QFETCH(QString, box_text);
    QFETCH(int, icon);
    QFETCH(QString, state);
    ScriptedStore store;
    store.synthesis = graded_rows();
    matrix_feeds::MatrixStore s = store.store();
    auto* d = new SynthesisMatrixDialog(matrix_test::view_args(s));
    d->build_matrix();
    QVERIFY(d->base_result());

    // The callbacks in `s` read the scripted store when they are called, so changing its fields
    // here affects the next build of the open dialog.
    if (failure == QLatin1String("empty")) store.synthesis.clear();
    if (failure == QLatin1String("throws")) store.synthesis_throws = true;
    if (failure == QLatin1String("missing")) {
        delete d;
        // An empty callback stands for a store without this feed. It is set before a new dialog is
        // made, so in this case no earlier matrix exists.
        s.get_articles_for_synthesis_matrix = {};
        d = new SynthesisMatrixDialog(matrix_test::view_args(s));
    }
    // Drops earlier entries so that the box checked below can only come from this build.
    dialogs::clear_history();
    testsupport::LogCapture logs;
    d->build_matrix();
    matrix_test::verify_failed_build({box_title, box_text, icon, state}, d->table_area(), d->base_result().has_value(),
                                     d->chips(), {d->build_button(), d->row_box(), d->col_box(), d->find_field()},
                                     d->occurrence_box());
    // A failed check inside a helper returns only from the helper. Without this line the test
    // would carry on after it.
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(d->model()->rowCount(), 0);
    store.synthesis = graded_rows();
    store.synthesis_throws = false;
    // The "missing" dialog was made without the feed, so new rows in the store cannot help it.
    if (failure != QLatin1String("missing")) {
        d->build_matrix();
        QVERIFY(d->table_area()->showing_table());
    }
    delete d;
}

void TestSynthesisMatrixDialog::rows_from_maps_and_bad_ids()
{
    ScriptedStore store;
    // Id 90 is in the store only, so finding it in the matrix proves that the whole library was
    // used, and its absence that the visible rows were.
    store.synthesis = {row(90, "Whole library theory", "Archive")};
    std::vector<FeedRow> visible = {row(1, "Role theory", "Survey"), row(2, "Role theory", "Survey")};
    FeedRow text_id = row(3, "Role theory", "Survey");
    // Text that holds a whole number is accepted once its spaces are trimmed. "four" and 5.5 are
    // not ids, and their rows are left out without stopping the build, so five visible rows give
    // the ids 1, 2 and 3.
    text_id["id"] = " 3 ";
    FeedRow bad = row(4, "Role theory", "Survey");
    bad["id"] = "four";
    FeedRow fractional = row(5, "Role theory", "Survey");
    fractional["id"] = 5.5;
    visible.push_back(text_id);
    visible.push_back(bad);
    visible.push_back(fractional);
    auto* d = new SynthesisMatrixDialog(matrix_test::view_args(store.store(), nullptr, maps(visible)));
    d->build_matrix();
    // Rows handed over as maps already hold the fields, so the store is not asked.
    QCOMPARE(store.synthesis_calls, 0);
    QCOMPARE(d->model()->cell_article_ids(0, 1), (QList<qint64>{1, 2, 3}));
    delete d;

    // A provider that fails counts as an empty visible set: the whole library is used.
    bool asked = false;
    // The return type is written out because the body only throws: it would otherwise be deduced
    // as void, which does not fit a provider that must return articles.
    auto failing = [&asked]() -> matrix_feeds::VisibleArticles {
        asked = true;
        throw std::runtime_error("table is being rebuilt");
    };
    d = new SynthesisMatrixDialog(matrix_test::view_args(store.store(), nullptr, failing));
    d->build_matrix();
    QVERIFY(asked);
    QCOMPARE(store.synthesis_calls, 1);
    QCOMPARE(d->model()->cell_article_ids(0, 1), (QList<qint64>{90}));
    // The exception must not leave an override cursor behind, as it would stay over the whole
    // application.
    QVERIFY(!QApplication::overrideCursor());
    delete d;

    // Records go through the store's feed; an empty answer falls back to the whole library.
    d = new SynthesisMatrixDialog(matrix_test::view_args(store.store(), nullptr,
                                  []() { return matrix_feeds::VisibleArticles(matrix_test::records_with_ids({1})); }));
    d->build_matrix();
    QCOMPARE(store.synthesis_calls, 2);  // once over the records; its answer was not empty
    delete d;
}

// Negative positions are markers: -1 expects the "no match" message and -2 expects nothing to
// happen at all.
void TestSynthesisMatrixDialog::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::newRow("row label, other case") << "ROLE" << 0 << 0;
    // "STRASSE" meets "Straße" only if ß is folded to ss; plain lower case would leave ß as it is
    // and find nothing.
    QTest::newRow("full case folding") << "STRASSE" << 2 << 0;
    // No theory contains "interview", so the hit is the column's, shown in row 0. The survey has
    // three articles and comes first, which puts the interviews in column 2.
    QTest::newRow("only a column matches") << "interview" << 0 << 2;
    QTest::newRow("blank does nothing") << "   " << -2 << -2;
    QTest::newRow("no match") << "bayesian" << -1 << -1;
}

void TestSynthesisMatrixDialog::find()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    ScriptedStore store;
    auto* d = new SynthesisMatrixDialog(matrix_test::view_args(
        store.store(), nullptr,
        maps({::row(1, "Social exchange theory", "Online survey"), ::row(2, "Role theory", "Semi-structured interviews"),
              ::row(3, "Theorie der Straße", "Online survey"), ::row(4, "Role theory", "Online survey")})));
    d->show();
    d->build_matrix();
    QVERIFY(d->table_area()->showing_table());
    d->find_field()->setText(text);
    // The second Return must end on the same cell: the search starts afresh each time and does not
    // step to a next match.
    for (int repeat = 0; repeat < 2; ++repeat) {
        dialogs::clear_history();
        QTest::keyClick(d->find_field(), Qt::Key_Return);
        if (row == -2) {
            QVERIFY(dialogs::history().isEmpty());
        } else if (row == -1) {
            QCOMPARE(last_title(), QStringLiteral("Find"));
            QCOMPARE(last_text(), QStringLiteral("No matching row or column label was found in the current matrix."));
        } else {
            QVERIFY(dialogs::history().isEmpty());
            QCOMPARE(d->table()->currentIndex().row(), row);
            QCOMPARE(d->table()->currentIndex().column(), column);
            // Exactly one cell is selected, not its whole row, and the first search leaves no
            // selection behind for the second.
            QCOMPARE(d->table()->selectionModel()->selectedIndexes(), QModelIndexList{d->table()->currentIndex()});
            // A window that is not active cannot hold the focus, so the focus is required only
            // where the platform has activated the dialog.
            QVERIFY(d->table()->hasFocus() || !d->isActiveWindow());
        }
    }
    // A filtered matrix without rows finds nothing and says so.
    d->occurrence_box()->setCurrentIndex(3);
    // The four articles have four different pairs, so no cell reaches 5. Even a text that matched
    // before must now give the message, while blank text is still left unchecked.
    QCOMPARE(d->model()->rowCount(), 0);
    dialogs::clear_history();
    QTest::keyClick(d->find_field(), Qt::Key_Return);
    if (row != -2) QCOMPARE(last_title(), QStringLiteral("Find"));
    delete d;
}

void TestSynthesisMatrixDialog::intersection_list_reaches_the_library_window()
{
    matrix_test::seed(matrix_test::realistic_library(48));
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    auto* d = new SynthesisMatrixDialog(args);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    d->build_matrix();
    // Two articles are needed because the handler below right-clicks rows 0 and 1 of the list.
    const QPoint at = cell_with_at_least(d->model(), 2);
    QVERIFY(at.x() > 0);
    const QList<qint64> ids = d->model()->cell_article_ids(at.y(), at.x());
    QVERIFY(std::is_sorted(ids.begin(), ids.end()));

    QList<qint64> listed;
    QString heading;
    QString details_title;
    ModalHandle details;
    // The handler is armed before the double click because the list is modal: double_click()
    // returns only after the list has closed, so all work on it has to happen in here. Results are
    // carried out through the captured variables.
    ModalHandle list = testsupport::on_next_modal(QStringLiteral("Articles in this matrix intersection"), [&](QWidget* w2) {
        // The cast is unchecked and relies on the awaited title belonging to a CellArticlesDialog.
        auto* c = static_cast<CellArticlesDialog*>(w2);
        QAbstractItemModelTester tester(c->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        heading = c->heading()->text();
        for (int r = 0; r < c->model()->rowCount(); ++r) listed << *c->model()->article_id_at(r);
        QVERIFY(!c->model()->article_id_at(99));
        // "Open article details" reaches the window's details dialog.
        details = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* dd) {
            details_title = dd->windowTitle();
            testsupport::reject(dd);
        });
        bool found = false;
        matrix_test::trigger_in_next_popup(QStringLiteral("Open article details"), &found);
        right_click(c->table(), 0, 0);
        // Waits for the details dialog to be handled before going on, since the next popup must
        // not be armed while the first one is still at work.
        QTRY_VERIFY(details->acted);
        QVERIFY(found);
        // "Open PDF": none is stored, so the window's opener says false.
        matrix_test::trigger_in_next_popup(QStringLiteral("Open PDF"));
        right_click(c->table(), 1, 0);
        QTRY_COMPARE(last_title(), QStringLiteral("Open PDF"));
        QCOMPARE(last_text(), QStringLiteral("The PDF for this article could not be opened."));
        testsupport::click_button(c, QStringLiteral("Close"));
    });
    double_click(d->table(), at.y(), at.x());
    QVERIFY2(list->acted, qPrintable(list->error));
    // The list has to show the cell's articles in the cell's own order, not just the same set.
    QCOMPARE(listed, ids);
    QVERIFY(heading.endsWith(QStringLiteral("\n\nContributing articles: %1").arg(ids.size())));
    QVERIFY(heading.startsWith(QStringLiteral("Theory: ")));
    QCOMPARE(details_title, QStringLiteral("Article Details"));

    // Labels and blank cells open nothing. (Waiting out the check rejects the window itself,
    // which must then stay alive for the end of the test.)
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    // Armed for a list that must not come. It gives up after 300 ms, and the wait of 600 ms below
    // outlasts that, so `acted` is read when the answer is final.
    ModalHandle none = testsupport::reject_next_modal(QStringLiteral("Articles in this matrix intersection"), 300);
    double_click(d->table(), at.y(), 0);
    for (int c = 1; c < d->model()->columnCount(); ++c)
        if (d->model()->cell_article_ids(0, c).isEmpty()) {
            double_click(d->table(), 0, c);
            break;
        }
    testsupport::wait_done(none, 600);
    QVERIFY(!none->acted);
    delete d;
}

// First the list dialog alone, with callbacks that throw, then the list as the matrix opens it,
// with the store's PDF opener behind it.
void TestSynthesisMatrixDialog::intersection_list_failing_callbacks()
{
    ScriptedStore store;
    testsupport::LogCapture logs;
    QList<CellArticleRow> rows = {{4, "B", "Lee", "2021"}, {9, "", "", ""}};
    CellArticlesDialog d(
        rows, "Theory: X\nMethod: Y\n\nContributing articles: 2", nullptr,
        [](qint64) { throw std::runtime_error("details window gone"); },
        [](qint64) -> bool { throw std::runtime_error("viewer crashed"); });
    QCOMPARE(d.windowTitle(), QStringLiteral("Articles in this matrix intersection"));
    QCOMPARE(d.size(), QSize(860, 420));
    QCOMPARE(d.heading()->textFormat(), Qt::PlainText);
    QCOMPARE(d.model()->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(d.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Author(s)"));
    d.open_article_at(0);  // the error is logged and goes no further
    QVERIFY(dialogs::history().isEmpty());
    QVERIFY(!logs.lines(QStringLiteral("ERROR")).isEmpty());
    // An opener that throws gives the user the same message as one that returns false.
    d.open_pdf_at(1);
    QCOMPARE(last_text(), QStringLiteral("The PDF for this article could not be opened."));

    // Without a PDF callback the dialog hands the store's opener to the list.
    store.synthesis = {row(4, "Role theory", "Survey"), row(9, "Role theory", "Survey")};
    auto* sd = new SynthesisMatrixDialog(matrix_test::view_args(store.store()));
    sd->show();
    sd->build_matrix();
    ModalHandle list = testsupport::on_next_modal(QStringLiteral("Articles in this matrix intersection"), [](QWidget* w) {
        static_cast<CellArticlesDialog*>(w)->open_pdf_at(1);
        testsupport::reject(w);
    });
    // Runs the modal list and returns once the handler has rejected it, so the request can be
    // checked straight after.
    sd->open_cell(sd->model()->index(0, 1));
    QVERIFY2(list->acted, qPrintable(list->error));
    // The handler opened row 1, the second article, so 9 rather than 4 shows that the row is
    // turned into its own article's id.
    QCOMPARE(store.pdf_requests, (QList<qint64>{9}));
    delete sd;
}

void TestSynthesisMatrixDialog::markup_and_huge_texts_show_as_written()
{
    matrix_view_parts::SummaryChip chip(QStringLiteral("<i>Peak</i>"), 140);
    chip.set_value(QStringLiteral("p < .05 &amp; <b>"));
    // The chip's text is markup, so what it is given must be escaped: "<" becomes "&lt;" and the
    // "&" of "&amp;" becomes "&amp;", giving "&amp;amp;", which is displayed as it was typed.
    QVERIFY(chip.text().contains(QStringLiteral("p &lt; .05 &amp;amp; &lt;b&gt;")));
    QVERIFY(chip.text().contains(QStringLiteral("&lt;i&gt;Peak&lt;/i&gt;")));

    ScriptedStore store;
    // 1 << 20 is 1,048,576 characters, well over the 100,000 by which the column is recognised
    // below.
    const QString huge = QStringLiteral("Mixed methods; ") + QString(1 << 20, QChar(u'x'));
    auto* d = new SynthesisMatrixDialog(matrix_test::view_args(
        store.store(), nullptr, maps({row(1, "<b>Bold</b> theory", huge), row(2, "<b>Bold</b> theory", "p < .05 &amp;")})));
    d->show();
    d->build_matrix();
    QVERIFY(d->table_area()->showing_table());
    QCOMPARE(d->summary_label()->textFormat(), Qt::PlainText);
    QVERIFY(d->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("<b>Bold</b>")));
    // Row height has a ceiling, so long labels cannot push the rest of the table out of view.
    for (int r = 0; r < d->model()->rowCount(); ++r) QVERIFY(d->table()->rowHeight(r) <= 60);
    // The megabyte reaches tooltips and the list's heading only as a clipped text.
    int huge_column = -1;
    // The result keeps the full text and the clipping happens in the model, so the column is found
    // by its unclipped tooltip. The + 1 steps over the label column.
    for (int c = 0; c < d->model()->result()->cols().size(); ++c)
        if (d->model()->result()->col_tooltips()[c].size() > 100000) huge_column = c + 1;
    QVERIFY(huge_column > 0);
    const QString tip = d->model()->headerData(huge_column, Qt::Horizontal, Qt::ToolTipRole).toString();
    QVERIFY(tip.size() < 5000);
    QVERIFY(tip.contains(QChar(0x2026)));
    QString heading;
    ModalHandle list = testsupport::on_next_modal(QStringLiteral("Articles in this matrix intersection"), [&](QWidget* w) {
        heading = static_cast<CellArticlesDialog*>(w)->heading()->text();
        testsupport::reject(w);
    });
    d->open_cell(d->model()->index(0, huge_column));
    QVERIFY2(list->acted, qPrintable(list->error));
    QVERIFY(heading.size() < 10000);
    // The labels are shortened, not the finished heading, so the article count at its end
    // survives.
    QVERIFY(heading.endsWith(QStringLiteral("Contributing articles: 1")));
    delete d;
}

void TestSynthesisMatrixDialog::grab_with_a_realistic_library()
{
    matrix_test::seed(matrix_test::realistic_library(48));
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    auto* d = new SynthesisMatrixDialog(matrix_test::without_parent(args));
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    matrix_test::grab_png(d, QStringLiteral("synthesis_matrix_start"));
    d->build_matrix();
    QVERIFY(d->table_area()->showing_table());
    // All 48 seeded articles have to be counted, so none may be lost on the way from the library
    // to the matrix.
    QCOMPARE(d->chips()[3]->chip_value(), QStringLiteral("48"));
    QVERIFY(QFile::exists(matrix_test::grab_png(d, QStringLiteral("synthesis_matrix"))));
    // Six is where the strongest cell colour starts, so the picture of the list belongs to one of
    // the darkest cells.
    const QPoint busiest = cell_with_at_least(d->model(), 6);
    QVERIFY(busiest.x() > 0);
    // The parameter `w` is the list dialog and hides the library window of the same name.
    ModalHandle list = testsupport::on_next_modal(QStringLiteral("Articles in this matrix intersection"), [](QWidget* w) {
        matrix_test::grab_png(w, QStringLiteral("synthesis_cell_articles"));
        testsupport::reject(w);
    });
    d->open_cell(d->model()->index(busiest.y(), busiest.x()));
    QVERIFY2(list->acted, qPrintable(list->error));
    d->occurrence_box()->setCurrentIndex(3);
    matrix_test::grab_png(d, QStringLiteral("synthesis_matrix_empty"));
    delete d;
}

// Supplies main() with a QApplication, which widgets need. The moc file has to be included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestSynthesisMatrixDialog)
#include "tst_synthesis_matrix_dialog.moc"
