// The components matrix: its rows, sort modes, cell answers, the window over the library
// window's store, the detail panel, the full-text dialog, opening articles, and CSV export read
// back by a real CSV reader.
#include "support/log_capture.h"
#include "support/ui/dialog_driver.h"
#include "ui/components_matrix_dialog.h"
#include "ui/tst_matrix_support.h"

#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <cstdio>

using matrix_test::double_click;
using matrix_test::last_text;
using matrix_test::last_title;
using matrix_test::ScriptedStore;
using testsupport::ModalHandle;

namespace {

// Builds one row in the shape the store delivers. Text goes in as UTF-8, so names such as
// "Ødegaard" survive, and arguments left out become empty strings rather than missing keys, which
// is how a test asks for an empty cell.
FeedRow crow(qint64 id, const QString& title, const QString& authors, const QString& year, const QString& problem = {},
             const QString& methodology = {})
{
    FeedRow r = FeedRow::object();
    r["id"] = id;
    r["title"] = title.toStdString();
    r["authors"] = authors.toStdString();
    r["year"] = year.toStdString();
    r["research_problem"] = problem.toStdString();
    r["methodology"] = methodology.toStdString();
    r["research_gap"] = "";
    return r;
}

// Takes the same conversion route as stored data. The result is dereferenced unchecked, so pass
// only feed rows that from_feed_row accepts, such as those made by crow.
ComponentsRow row_of(const FeedRow& f)
{
    return *ComponentsRow::from_feed_row(f);
}

// Five articles for the sort cases; two share a title, one has no usable year.
QList<ComponentsRow> sort_rows()
{
    return {row_of(crow(1, "beta study", "Lee, K.", "2019", "", "short")),
            row_of(crow(2, "Alpha study", "Doe, J.", "2023", "Why teams fail", "a much longer methodology text")),
            row_of(crow(3, "alpha study", "Able, A.", "", "Why", "")),
            row_of(crow(4, "Gamma", "Zed, Z.", "1999", "", "mid length")),
            row_of(crow(5, "Delta", "Moe, M. (2001) and (2004)", "", "Something", "tiny"))};
}

// Reads the filtered list, which is the order on screen. get_all_rows keeps the delivered order,
// so the two must not be swapped in a check.
QList<qint64> display_ids(const ComponentsMatrixTableModel& m)
{
    QList<qint64> out;
    for (const ComponentsRow& r : m.get_filtered_rows()) out << r.id;
    return out;
}

// The list is captured by value because the provider runs later, inside the dialog, when the
// caller's temporary list is gone.
matrix_feeds::VisibleArticlesProvider records(const QList<qint64>& ids)
{
    return [ids]() { return matrix_feeds::VisibleArticles(matrix_test::records_with_ids(ids)); };
}

// visualRect gives viewport coordinates, so the event is sent to the viewport and not to the view.
// The column must be shown and the row scrolled into sight, otherwise there is no cell under the
// point. sendEvent delivers at once, so a popup reaction has to be armed before this call.
void right_click(QTableView* view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    const QPoint at = view->visualRect(index).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
}

// A file that cannot be opened yields a marker instead of empty bytes, so a failed comparison
// tells a missing file from an empty one.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// Qt Test runs each slot between init and cleanup, and once per row where a matching _data slot
// supplies a table. Model tests drive ComponentsMatrixTableModel directly. Dialog tests feed it
// from a ScriptedStore or from a seeded QuenmiraApp, then read back widgets, the recorded message
// history or the exported file.
class TestComponentsMatrixDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sort_modes_data();
    void sort_modes();
    void many_ties_keep_their_order();
    void cell_answers();
    void window_over_the_library();
    void compare_field_change_re_sorts_and_fills_the_panel();
    void loading_failures_data();
    void loading_failures();
    void full_text_dialog_and_empty_cells();
    void opening_articles_data();
    void opening_articles();
    void context_menu_reaches_the_library_window();
    void csv_export_round_trip();
    void csv_export_cancel_nothing_and_failure();
    void grab_with_a_realistic_library();

private:
    // Renewed for each test and each data row, so nothing carries over between them. Its path() is
    // the folder the CSV tests write to.
    std::unique_ptr<matrix_test::Environment> env_;
};

void TestComponentsMatrixDialog::init()
{
    env_ = std::make_unique<matrix_test::Environment>();
    // The clipboard outlives a single test. Clearing it here means the copy check cannot pass on
    // text left by an earlier run.
    QGuiApplication::clipboard()->clear();
}

void TestComponentsMatrixDialog::cleanup()
{
    // Runs after a failed check too, since a failing QCOMPARE just returns from the test. The
    // test's own dialogs and windows are locals, so they are already destroyed when the
    // environment goes.
    env_.reset();
}

void TestComponentsMatrixDialog::sort_modes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("focus");
    // Expected ids from top to bottom after sorting the five articles of sort_rows.
    QTest::addColumn<QList<qint64>>("order");
    // Ties keep the delivered order: rows 2 and 3 share the sort title "alpha study".
    QTest::newRow("title") << "title_az"
                           << "research_problem" << QList<qint64>{3, 2, 1, 5, 4};
    // A key the model does not know must give the title order, not an unsorted table.
    QTest::newRow("unknown key sorts by title") << "by_colour"
                                                << "research_problem" << QList<qint64>{3, 2, 1, 5, 4};
    // Able, Doe, Lee, Moe, Zed: the authors happen to give the same ids as the titles.
    QTest::newRow("author") << "author_az"
                            << "research_problem" << QList<qint64>{3, 2, 1, 5, 4};
    // Article 5 has an empty year field but "(2001) and (2004)" in its authors, and it lands
    // between 1999 and 2019. The sort therefore takes a year from the author text. Article 3 has
    // none anywhere and comes first.
    QTest::newRow("year ascending, none first") << "year_asc"
                                                << "research_problem" << QList<qint64>{3, 4, 5, 1, 2};
    QTest::newRow("year descending, none last") << "year_desc"
                                                << "research_problem" << QList<qint64>{2, 1, 5, 4, 3};
    // Rows 3 and 2 tie again; the title sort had put 3 first (its author), and that order stays.
    QTest::newRow("field present") << "field_present"
                                   << "research_problem" << QList<qint64>{3, 2, 5, 1, 4};
    // Methodology lengths are 30 for article 2, 10 for 4, 5 for 1, 4 for 5 and 0 for 3, so an
    // empty field ends up last.
    QTest::newRow("field longest") << "field_longest"
                                   << "methodology" << QList<qint64>{2, 4, 1, 5, 3};
}

void TestComponentsMatrixDialog::sort_modes()
{
    QFETCH(QString, key);
    QFETCH(QString, focus);
    QFETCH(QList<qint64>, order);
    ComponentsMatrixTableModel model;
    // Attached before the rows arrive, so it watches the reset and the sort as well and turns a
    // broken model signal or index into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.set_focus_key(focus);
    model.set_rows(sort_rows());
    model.apply_sort(key);
    QCOMPARE(display_ids(model), order);
    // Sorting may reorder the displayed list only; the full list must still read 1 to 5 as
    // delivered.
    QList<qint64> delivered;
    for (const ComponentsRow& r : model.get_all_rows()) delivered << r.id;
    QCOMPARE(delivered, (QList<qint64>{1, 2, 3, 4, 5}));
}

void TestComponentsMatrixDialog::many_ties_keep_their_order()
{
    // Enough equal keys that an unstable sort would reorder them.
    QList<ComponentsRow> rows;
    QList<qint64> delivered;
    // Ids run down from 60 to 1, so a hidden tie-break on ascending id would show up as a changed
    // order.
    for (int i = 60; i >= 1; --i) {
        rows << row_of(crow(i, "Same title", "Same, A.", "2020", i % 2 ? "odd" : "even"));
        delivered << i;
    }
    ComponentsMatrixTableModel model;
    model.set_rows(rows);
    // Setting rows already sorts by title, without a call to apply_sort. With equal titles and
    // authors that must leave the delivered order alone.
    QCOMPARE(display_ids(model), delivered);
    for (const QString& key : {QStringLiteral("author_az"), QStringLiteral("year_desc"), QStringLiteral("field_present")}) {
        model.apply_sort(key);
        QCOMPARE(display_ids(model), delivered);
    }
    model.apply_sort(QStringLiteral("field_longest"));  // "even" before "odd", each group as delivered
    // "even" has four letters and "odd" three, so the result is 60, 58 down to 2, followed by 59,
    // 57 down to 1.
    QList<qint64> expected;
    for (qint64 id : delivered)
        if (id % 2 == 0) expected << id;
    for (qint64 id : delivered)
        if (id % 2) expected << id;
    QCOMPARE(display_ids(model), expected);
}

void TestComponentsMatrixDialog::cell_answers()
{
    ComponentsMatrixTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Longer than the 320 characters a cell displays, so the shortened and the full text can be
    // told apart below.
    const QString long_method = QString(400, QChar(u'm'));
    model.set_rows({row_of(crow(1, "A", "Lee", "2020", "", long_method))});
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(model.count_populated_in_filtered("methodology"), 1);
    QCOMPARE(model.count_populated_in_filtered("research_problem"), 0);

    // No focus key has been set yet, so this also pins research problem as the default compared
    // field.
    const QModelIndex missing_focus = model.index(0, 4);  // research problem, the focus
    QCOMPARE(missing_focus.data().toString(), QStringLiteral("No content"));
    QCOMPARE(missing_focus.data(Qt::ToolTipRole).toString(), QStringLiteral("No extracted content for this field."));
    QCOMPARE(missing_focus.data(Qt::ForegroundRole).value<QColor>(), QColor("#8A8A8A"));
    // The background depends on two things, focus and content: an empty focused cell is #FFF9EE, a
    // filled focused one #FFF4DE, an empty cell elsewhere #FAFAFA, and a filled cell elsewhere has
    // no colour of its own.
    QCOMPARE(missing_focus.data(Qt::BackgroundRole).value<QColor>(), QColor("#FFF9EE"));
    QCOMPARE(missing_focus.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignTop));
    QCOMPARE(model.index(0, 3).data(Qt::BackgroundRole).value<QColor>(), QColor("#FAFAFA"));
    QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("A"));

    const QModelIndex method = model.index(0, 7);
    // The cell shows 320 characters plus one ellipsis, 321 in all, while the tooltip and
    // get_cell_full_text keep all 400.
    QCOMPARE(method.data().toString(), QString(320, QChar(u'm')) + QChar(0x2026));
    QCOMPARE(method.data(Qt::ToolTipRole).toString(), long_method);
    QVERIFY(!method.data(Qt::BackgroundRole).isValid());
    QCOMPARE(model.get_cell_full_text(0, 7), (QPair<QString, QString>{"Methodology", long_method}));
    // An empty cell answers with its heading and an empty string, not with the "No content"
    // placeholder, so callers can test for emptiness.
    QCOMPARE(model.get_cell_full_text(0, 4), (QPair<QString, QString>{"Research problem", QString()}));

    // Moving the focus recolours the same cell and moves the bold header from column 4 to 7. The
    // index taken earlier stays usable because the single row does not move.
    model.set_focus_key("methodology");
    QCOMPARE(method.data(Qt::BackgroundRole).value<QColor>(), QColor("#FFF4DE"));
    QVERIFY(model.headerData(7, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model.headerData(4, Qt::Horizontal, Qt::FontRole).isValid());
    QCOMPARE(model.headerData(7, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Method or research design used."));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    // With one row, 1 is just past the end and -1 just before the start. Both must give an empty
    // result instead of reading outside the list.
    QVERIFY(!model.get_row_id(1));
    QVERIFY(!model.get_row(-1));
}

void TestComponentsMatrixDialog::window_over_the_library()
{
    // The library is seeded before its window is built, and nothing asks for a reload afterwards.
    matrix_test::seed(matrix_test::fixture_records());
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    // Declared after the library window, so it is destroyed first. In the other order a parent
    // would delete a dialog that lives on the stack.
    ComponentsMatrixDialog d(args);
    QCOMPARE(d.windowTitle(), QStringLiteral("Components Matrix"));
    QVERIFY(!d.isModal());
    // Closing must only hide the dialog; deleting it would be fatal for this stack object.
    QVERIFY(!d.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(d.status_label()->text(), QStringLiteral("7 articles • Comparing Research problem"));
    QCOMPARE(d.compare_box()->currentData().toString(), QStringLiteral("research_problem"));
    QCOMPARE(d.sort_box()->currentText(), QStringLiteral("Title A to Z"));
    // Loading selects the first row by itself, so the detail panel below is filled without a
    // click.
    QCOMPARE(d.selected_row(), 0);
    const ComponentsRow first = *d.model()->get_row(0);
    QCOMPARE(d.detail_title()->text(), first.title);
    QCOMPARE(d.detail_author_year()->text(), QStringLiteral("Author, Year: ") + first.author_year);
    QCOMPARE(d.detail_field()->text(), QStringLiteral("Selected field: Research problem"));

    // Only the compared column shows beside the frozen pair, and the pair is exactly as wide as its columns.
    for (int c = 0; c < 9; ++c) {
        QCOMPARE(d.fixed_view()->isColumnHidden(c), c > 1);
        QCOMPARE(d.main_view()->isColumnHidden(c), c != 4);
    }
    // Both views share one selection model, which is why a row picked in either one is highlighted
    // across the whole width.
    QCOMPARE(d.main_view()->selectionModel(), d.fixed_view()->selectionModel());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Checked after showing, when the layout has run. The two columns give 360 + 220 = 580 pixels
    // plus the frame on both sides, and widening the second to 300 must take the view to 660 plus
    // the frame.
    QCOMPARE(d.fixed_view()->width(), 360 + 220 + 2 * d.fixed_view()->frameWidth());
    d.fixed_view()->horizontalHeader()->resizeSection(1, 300);
    QCOMPARE(d.fixed_view()->width(), 360 + 300 + 2 * d.fixed_view()->frameWidth());
    QCOMPARE(d.fixed_view()->rowHeight(0), 88);
    // The views scroll together.
    d.resize(1500, 400);
    // Lets the resize reach the layout so the scroll range is current. Seven rows of 88 pixels
    // need 616, more than the 400-pixel window, so there is something to scroll.
    QTest::qWait(0);
    d.main_view()->verticalScrollBar()->setValue(d.main_view()->verticalScrollBar()->maximum());
    QCOMPARE(d.fixed_view()->verticalScrollBar()->value(), d.main_view()->verticalScrollBar()->value());
}

void TestComponentsMatrixDialog::compare_field_change_re_sorts_and_fills_the_panel()
{
    ScriptedStore store;
    for (const ComponentsRow& r : sort_rows()) {
        // The author text already carries the year in brackets, so the year argument stays empty
        // and is not added twice.
        FeedRow f = crow(r.id, r.title, r.author_year, "", r.research_problem, r.methodology);
        store.components.push_back(f);
    }
    ComponentsMatrixDialog d(matrix_test::view_args(store.store(), nullptr, records({1, 2, 3, 4, 5})));
    d.sort_box()->setCurrentIndex(4);  // present first, by the research problem
    QCOMPARE(display_ids(*d.model()), (QList<qint64>{3, 2, 5, 1, 4}));
    QCOMPARE(d.selected_row(), 0);
    d.compare_box()->setCurrentIndex(d.compare_box()->findData(QStringLiteral("methodology")));
    // Articles 1, 2, 4 and 5 have a methodology and come in title order: alpha 2, beta 1, delta 5,
    // gamma 4. Article 3 has none and goes last. Reordering the previous display stably would have
    // put 5 before 1, so ties go back to the title order.
    QCOMPARE(display_ids(*d.model()), (QList<qint64>{2, 1, 5, 4, 3}));
    QCOMPARE(d.status_label()->text(), QStringLiteral("5 articles • Comparing Methodology"));
    QVERIFY(!d.main_view()->isColumnHidden(7));
    QVERIFY(d.main_view()->isColumnHidden(4));
    // The article selected before the change (3, without a methodology) stays selected.
    QCOMPARE(d.model()->get_row_id(d.selected_row()), 3);
    // Article 3 moved from row 0 to row 4 and the panel followed it. Four of the five articles
    // have a methodology, hence 4/5.
    QCOMPARE(d.detail_status()->text(), QStringLiteral("Field status: No extracted content • Visible coverage 4/5"));
    QCOMPARE(d.detail_text()->toPlainText(), QStringLiteral("No extracted content for this field."));

    d.select_row(0);
    // For a filled field the status stands alone, without the coverage part.
    QCOMPARE(d.detail_status()->text(), QStringLiteral("Field status: Populated"));
    QCOMPARE(d.detail_text()->toPlainText(), QStringLiteral("a much longer methodology text"));

    // A sort change selects the first row again.
    d.sort_box()->setCurrentIndex(3);
    QCOMPARE(d.selected_row(), 0);
    QCOMPARE(d.model()->get_row_id(0), 2);
}

void TestComponentsMatrixDialog::loading_failures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing visible") << "none" << int(QMessageBox::Information)
                                     << "No articles are currently visible to build a Components Matrix from.";
    // A provider that throws is reported just like an empty list, as information. Only a store
    // failure is a warning, and that one carries the exception's text.
    QTest::newRow("provider fails") << "provider" << int(QMessageBox::Information)
                                    << "No articles are currently visible to build a Components Matrix from.";
    QTest::newRow("store fails") << "store" << int(QMessageBox::Warning)
                                 << "Could not load Components Matrix data.\n\ndisk I/O error";
}

void TestComponentsMatrixDialog::loading_failures()
{
    QFETCH(QString, failure);
    QFETCH(int, icon);
    QFETCH(QString, text);
    ScriptedStore store;
    // The store does hold an article, so an empty table in the first two cases comes from the
    // provider and not from an empty store.
    store.components = {crow(1, "t", "a", "2020")};
    store.components_throws = failure == QLatin1String("store");
    matrix_feeds::VisibleArticlesProvider provider = records({1});
    if (failure == QLatin1String("none")) provider = records({});
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void and would not fit the provider type.
    if (failure == QLatin1String("provider"))
        provider = []() -> matrix_feeds::VisibleArticles { throw std::runtime_error("window closing"); };
    testsupport::LogCapture logs;
    // Loading happens in the constructor, so the message is already in the history on the next
    // line. The dialog still comes up, empty, with the panel's placeholder texts.
    ComponentsMatrixDialog d(matrix_test::view_args(store.store(), nullptr, provider));
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(last_title(), QStringLiteral("Components Matrix"));
    QCOMPARE(last_text(), text);
    QCOMPARE(int(dialogs::history().last().icon), icon);
    QCOMPARE(d.status_label()->text(), QStringLiteral("0 articles"));
    QCOMPARE(d.model()->rowCount(), 0);
    QCOMPARE(d.detail_title()->text(), QStringLiteral("Select an article row"));
    QCOMPARE(d.detail_status()->text(), QStringLiteral("Field status: —"));
    // Without visible articles the store is not asked at all; in the failing case it is asked once
    // and not retried.
    QCOMPARE(store.components_calls, failure == QLatin1String("store") ? 1 : 0);
}

void TestComponentsMatrixDialog::full_text_dialog_and_empty_cells()
{
    ScriptedStore store;
    // Grows to at least 1,048,576 characters, adding whole sentences until the limit is reached.
    QString huge = QStringLiteral("Mixed methods.");
    while (huge.size() < (1 << 20)) huge += QStringLiteral(" Semi-structured interviews were coded twice.");
    store.components = {crow(1, "Only", "Lee", "2020", "", huge)};
    ComponentsMatrixDialog d(matrix_test::view_args(store.store(), nullptr, records({1})));
    d.compare_box()->setCurrentIndex(d.compare_box()->findData(QStringLiteral("methodology")));
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.main_view()->rowHeight(0), 88);  // a megabyte of text changes nothing
    // The panel holds the whole text, unlike the cell beside it.
    QCOMPARE(d.detail_text()->toPlainText(), huge);

    QString title, shown;
    // Armed before the double click, because a modal dialog blocks there until it is closed. The
    // handler reads what it needs while the dialog is alive, and Close lets the double click
    // return.
    ModalHandle h = testsupport::on_next_modal(QStringLiteral("Methodology"), [&](QWidget* w) {
        auto* c = static_cast<CellTextDialog*>(w);
        title = c->windowTitle();
        shown = c->text_view()->toPlainText();
        QCOMPARE(c->size(), QSize(760, 520));
        testsupport::click_button(c, QStringLiteral("Copy"));
        testsupport::click_button(c, QStringLiteral("Close"));
    });
    double_click(d.main_view(), 0, 7);
    QVERIFY2(h->acted, qPrintable(h->error));
    QCOMPARE(shown, huge);
    // Copy takes the full megabyte, not the shortened text of the cell.
    QCOMPARE(QGuiApplication::clipboard()->text(), huge);

    // An empty cell opens nothing (waiting it out rejects the window, which stays alive).
    d.compare_box()->setCurrentIndex(d.compare_box()->findData(QStringLiteral("research_problem")));
    ModalHandle none = testsupport::reject_next_modal(QStringLiteral("Research problem"), 300);
    double_click(d.main_view(), 0, 4);
    // The wait of 600 is longer than the watcher's own 300, so by then the watcher has given up. A
    // false acted flag then means that no dialog came, not that it was still waiting.
    testsupport::wait_done(none, 600);
    QVERIFY(!none->acted);
}

void TestComponentsMatrixDialog::opening_articles_data()
{
    QTest::addColumn<QString>("wiring");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The message title tells the cases apart: with no row selected it is the button's name, and
    // after a row is chosen it starts with "Open Article".
    QTest::newRow("details without a row") << "both"
                                           << "Article Details" << false << "Article Details"
                                           << "Select an article row first.";
    QTest::newRow("pdf without a row") << "both"
                                       << "Open PDF" << false << "Open PDF"
                                       << "Select an article row first.";
    QTest::newRow("details not wired") << "none"
                                       << "Article Details" << true << "Open Article Details"
                                       << "Article Details is not available here.";
    QTest::newRow("pdf not wired") << "none"
                                   << "Open PDF" << true << "Open Article PDF"
                                   << "Open PDF is not wired for Components Matrix yet.";
    QTest::newRow("no pdf") << "both"
                            << "Open PDF" << true << "Open Article PDF"
                            << "No PDF available for this article.";
    // An opener that throws must end in the same message as one that returns false; the exception
    // may not escape the click.
    QTest::newRow("pdf opener fails") << "throwing"
                                      << "Open PDF" << true << "Open Article PDF"
                                      << "No PDF available for this article.";
    // An empty title stands for success: no message is expected and the callback must have
    // received the article.
    QTest::newRow("details open") << "both"
                                  << "Article Details" << true << ""
                                  << "";
}

void TestComponentsMatrixDialog::opening_articles()
{
    QFETCH(QString, wiring);
    QFETCH(QString, button);
    QFETCH(bool, select);
    QFETCH(QString, title);
    QFETCH(QString, text);
    ScriptedStore store;
    store.components = {crow(11, "One", "Lee", "2020"), crow(12, "Two", "Ng", "2021")};
    QList<qint64> opened, pdfs;
    matrix_feeds::OpenArticleCallback details;
    matrix_feeds::OpenPdfCallback pdf;
    // With "none" both callbacks stay empty, which is how the dialog learns that an action is not
    // wired.
    if (wiring != QLatin1String("none")) {
        details = [&opened](qint64 id) { opened << id; };
        pdf = [&pdfs, wiring](qint64 id) -> bool {
            pdfs << id;
            if (wiring == QLatin1String("throwing")) throw std::runtime_error("viewer missing");
            return false;
        };
    }
    testsupport::LogCapture logs;
    ComponentsMatrixDialog d(matrix_test::view_args(store.store(), nullptr, records({11, 12}), details, pdf));
    // The dialog selects row 0 on loading, so the cases without a row have to clear the selection.
    // Row 1 is "Two", article 12, since the titles sort as One, Two.
    if (select)
        d.select_row(1);
    else
        d.fixed_view()->selectionModel()->clearSelection();
    testsupport::click_button(&d, button);
    QCOMPARE(store.pdf_requests, QList<qint64>{});  // never the store's own opener
    if (title.isEmpty()) {
        QVERIFY(dialogs::history().isEmpty());
        QCOMPARE(opened, QList<qint64>{12});
        return;
    }
    QCOMPARE(last_title(), title);
    QCOMPARE(last_text(), text);
}

void TestComponentsMatrixDialog::context_menu_reaches_the_library_window()
{
    matrix_test::seed(matrix_test::fixture_records());
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    ComponentsMatrixDialog d(args);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Noted before the menu opens, so the later check compares articles and not just row numbers.
    const qint64 id = *d.model()->get_row_id(2);
    QString shown_title;
    // Both the popup trigger and this handler must be in place before the right click, since the
    // menu and the details dialog each wait for input. Rejecting the dialog lets the action
    // finish.
    ModalHandle details = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* dd) {
        shown_title = dd->windowTitle();
        testsupport::reject(dd);
    });
    bool found = false;
    matrix_test::trigger_in_next_popup(QStringLiteral("Open Article Details"), &found);
    right_click(d.main_view(), 2, 4);
    QTRY_VERIFY(details->acted);
    QVERIFY(found);
    // Row 0 was selected at first, so the right click itself must have moved the selection to the
    // clicked article.
    QCOMPARE(d.model()->get_row_id(d.selected_row()), id);

    // No PDF is stored: the window's opener says so and the dialog reports it.
    matrix_test::trigger_in_next_popup(QStringLiteral("Open Article PDF"));
    // The second click goes to the frozen view, which has to offer the same menu and select its
    // row too.
    right_click(d.fixed_view(), 1, 0);
    QTRY_COMPARE(last_title(), QStringLiteral("Open Article PDF"));
    QCOMPARE(last_text(), QStringLiteral("No PDF available for this article."));
    QCOMPARE(d.selected_row(), 1);
}

void TestComponentsMatrixDialog::csv_export_round_trip()
{
    ScriptedStore store;
    // Holds what a CSV writer can get wrong: the comma, doubled quotes, a semicolon, both kinds of
    // line break inside one field, and letters outside ASCII.
    const QString tricky = QStringLiteral("Teams, \"psychological\" safety;\r\nsecond line\nthird – Straße, naïve");
    const QString long_text = QString(500, QChar(u'L'));
    store.components = {crow(1, "Zeta, a study", "Ødegaard, K.", "2021", tricky), crow(2, "Alpha", "Lee", "2019", long_text),
                        crow(3, "Mid", "", "", "")};
    ComponentsMatrixDialog d(matrix_test::view_args(store.store(), nullptr, records({1, 2, 3})));
    const QString path = QDir(env_->path()).filePath(QStringLiteral("export.csv"));
    // Answers are used in the order they are queued: the first goes to the file dialog, the second
    // to the completion message. Both must be queued before the export starts.
    dialogs::set_next_answer(dialogs::Answer::file(path));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d.export_csv();
    const auto shown = dialogs::history();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].kind, dialogs::DialogKind::SaveFile);
    QCOMPARE(shown[0].title, QStringLiteral("Export Components Matrix to CSV"));
    QVERIFY(shown[0].initial.endsWith(QStringLiteral("components_matrix.csv")));
    QCOMPARE(shown[0].filter, QStringLiteral("CSV files (*.csv)"));
    QCOMPARE(shown[1].title, QStringLiteral("Export CSV"));
    QCOMPARE(shown[1].text, QStringLiteral("Export complete."));

    const QByteArray bytes = read_all(path);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    // The export holds the title, the author and the compared field, not all nine columns.
    // "Author, Year" is quoted because of its comma, and records end in CRLF.
    QVERIFY(bytes.startsWith("Title,\"Author, Year\",Research problem\r\n"));
    QString error;
    const QList<QStringList> rows = matrix_test::read_csv_with_python(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One header and three articles. The line breaks inside the tricky text must not split its
    // record.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], (QStringList{"Title", "Author, Year", "Research problem"}));
    // Records follow the order on screen, Alpha, Mid, Zeta, and not the delivered order. The 500
    // characters exceed the display limit of 320, so cutting would show here.
    QCOMPARE(rows[1], (QStringList{"Alpha", "Lee (2019)", long_text}));  // whole, never cut
    // With neither author nor year the field is empty, without a stray pair of brackets.
    QCOMPARE(rows[2], (QStringList{"Mid", "", ""}));
    QCOMPARE(rows[3], (QStringList{"Zeta, a study", "Ødegaard, K. (2021)", tricky}));

    // A second export replaces the file whole: a reader holding the old file still sees all of it.
    FILE* old = std::fopen(QFile::encodeName(path).constData(), "rb");
    QVERIFY(old);
    d.compare_box()->setCurrentIndex(d.compare_box()->findData(QStringLiteral("methodology")));
    dialogs::set_next_answer(dialogs::Answer::file(path));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d.export_csv();
    // Sixteen spare bytes let a longer file show up as a size difference, and the buffer is then
    // cut to what was read. Reading happens after the second export, so a write into the same file
    // would reveal the new content through this handle.
    QByteArray through_old(bytes.size() + 16, '\0');
    through_old.resize(qsizetype(std::fread(through_old.data(), 1, size_t(through_old.size()), old)));
    std::fclose(old);
    QCOMPARE(through_old, bytes);
    QVERIFY(read_all(path).startsWith("Title,\"Author, Year\",Methodology\r\n"));
}

void TestComponentsMatrixDialog::csv_export_cancel_nothing_and_failure()
{
    ScriptedStore store;
    // Article 1 is visible but the store has no row for it, which leaves the table empty. The
    // history is cleared next so that messages from construction do not count.
    ComponentsMatrixDialog empty(matrix_test::view_args(store.store(), nullptr, records({1})));
    dialogs::clear_history();
    empty.export_csv();
    QCOMPARE(last_title(), QStringLiteral("Export CSV"));
    QCOMPARE(last_text(), QStringLiteral("Nothing to export."));

    // The first dialog has already loaded, so the new row reaches only the dialog built next.
    store.components = {crow(1, "t", "a", "2020", "p")};
    ComponentsMatrixDialog d(matrix_test::view_args(store.store(), nullptr, records({1})));
    dialogs::clear_history();
    dialogs::set_next_answer(dialogs::Answer::cancel());
    d.export_csv();
    QCOMPARE(dialogs::history().size(), 1);  // the file dialog only

    // The chosen folder was removed before writing: the warning, and nothing written anywhere.
    const QString gone = QDir(env_->path()).filePath(QStringLiteral("removed/components_matrix.csv"));
    // The save dialog accepts the path, so the failure comes from writing and not from choosing.
    // The second answer is for the warning.
    dialogs::set_next_answer(dialogs::Answer::file(gone));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    testsupport::LogCapture logs;
    d.export_csv();
    QCOMPARE(last_title(), QStringLiteral("Export CSV"));
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Warning);
    QVERIFY2(last_text().startsWith(QStringLiteral("Export failed.\n\n")), qPrintable(last_text()));
    // The warning must give a reason after its fixed opening, whatever wording the system
    // supplies.
    QVERIFY(last_text().size() > QStringLiteral("Export failed.\n\n").size());
    QVERIFY(!QFile::exists(gone));
    // A failed export leaves the loaded table as it was.
    QCOMPARE(d.model()->rowCount(), 1);
}

void TestComponentsMatrixDialog::grab_with_a_realistic_library()
{
    matrix_test::seed(matrix_test::realistic_library(48));
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    // Shown without a parent, as a window of its own. The library window must still outlive it,
    // because the arguments were taken from that window.
    ComponentsMatrixDialog d(matrix_test::without_parent(args));
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.status_label()->text(), QStringLiteral("48 articles • Comparing Research problem"));
    QVERIFY(QFile::exists(matrix_test::grab_png(&d, QStringLiteral("components_matrix"))));
    d.compare_box()->setCurrentIndex(d.compare_box()->findData(QStringLiteral("summary")));
    d.sort_box()->setCurrentIndex(3);
    matrix_test::grab_png(&d, QStringLiteral("components_matrix_summary"));
    // Built directly and opened with show, because a modal run would block before the picture
    // could be taken. Column 2 is the summary, and the text is that of the article sorted to the
    // top.
    CellTextDialog text(QStringLiteral("Summary"), d.model()->get_cell_full_text(0, 2).second);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    matrix_test::grab_png(&text, QStringLiteral("components_cell_text"));
}

// Supplies main with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestComponentsMatrixDialog)
#include "tst_components_matrix_dialog.moc"
