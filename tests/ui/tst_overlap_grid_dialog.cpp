// The overlap grid window: its model under thresholds, build states, column sizing, and the
// shared evidence of a pair reaching the library window.
#include "support/log_capture.h"
#include "support/ui/dialog_driver.h"
#include "ui/overlap_grid_dialog.h"
#include "ui/tst_matrix_support.h"

#include <QtGui/QAction>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolButton>

using matrix_test::double_click;
using matrix_test::last_text;
using matrix_test::last_title;
using matrix_test::maps;
using matrix_test::ScriptedStore;
using overlap_grid::OverlapGridResult;
using testsupport::ModalHandle;

namespace {

// An article whose methods are `methods` ("a; b; c").
FeedRow source(qint64 id, const QString& methods, const QString& theory = {})
{
    // Strings go in as std::string because the row is a JSON-like object. Fields left out here,
    // such as the sample, are simply absent, so overlap in these tests comes from the method text
    // alone unless a theory is passed.
    FeedRow r = FeedRow::object();
    r["id"] = id;
    r["title"] = QStringLiteral("Study %1").arg(id).toStdString();
    r["authors"] = QStringLiteral("Author%1, A.").arg(id).toStdString();
    r["year"] = "2021";
    r["theory"] = theory.toStdString();
    r["method"] = methods.toStdString();
    return r;
}

// Sources 1 and 2 share five methods, 2 and 3 share two, 1 and 3 one, 4 shares nothing.
std::vector<FeedRow> graded_sources()
{
    // The ids are 1 to 4 while the grid counts sources from 0, so id 3 is index 2. The best pair
    // shares five values, which makes 6 the lowest threshold that hides everything.
    return {source(1, "alpha; beta; gamma; delta; epsilon; zeta"),
            source(2, "alpha; beta; gamma; delta; epsilon; eta; theta"), source(3, "zeta; eta; theta; iota"),
            source(4, "kappa")};
}

// Builds the result straight from rows, without dialog or store, so the model can be tested on its
// own. Each row goes through article_from_db_row before the builder compares the articles over the
// given fields.
OverlapGridResult build(const std::vector<FeedRow>& rows, const QStringList& fields = overlap_grid::OVERLAP_FIELDS)
{
    QList<overlap_grid::ArticleForOverlap> articles;
    for (const FeedRow& r : rows) articles << overlap_grid::article_from_db_row(r);
    return overlap_grid::OverlapGridBuilder(articles).build(fields);
}

// Reads the chips in display order, so a test can compare the whole summary line with one list. As
// the tests below show, that order is sources, possible pairs, overlapping pairs, strongest pair
// and average.
QStringList chip_values(const OverlapGridDialog& d)
{
    QStringList out;
    for (auto* c : d.chips()) out << c->chip_value();
    return out;
}

}  // namespace

// Qt Test finds the private slots through the meta object and runs them in declaration order. A
// slot ending in _data fills the table for the slot of the same name, which then runs once per
// row.
class TestOverlapGridDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void visible_sources_per_threshold_data();
    void visible_sources_per_threshold();
    void cells_diagonal_and_tooltips();
    void heat_levels_data();
    void heat_levels();
    void pair_detail_from_either_side();
    void start_state_and_fields_button();
    void failures_end_in_their_state_data();
    void failures_end_in_their_state();
    void threshold_changes_without_rebuild();
    void column_sizing_data();
    void column_sizing();
    void feeds_fall_back_in_order();
    void pair_detail_dialog_escapes_and_reaches_the_window();
    void grab_with_a_realistic_library();

private:
    // Lives for one test run: init() makes it and cleanup() destroys it, so no state in it carries
    // over to the next test or data row.
    std::unique_ptr<matrix_test::Environment> env_;
};

void TestOverlapGridDialog::init()
{
    // Qt Test calls init() before each test function and again before each data row, so every row
    // starts from a new environment.
    env_ = std::make_unique<matrix_test::Environment>();
}

void TestOverlapGridDialog::cleanup()
{
    // Also runs after a failed test, so the next one does not inherit this environment.
    env_.reset();
}

void TestOverlapGridDialog::visible_sources_per_threshold_data()
{
    QTest::addColumn<int>("m");
    QTest::addColumn<QList<int>>("visible");
    // At 1 even source 4 is visible although it shares nothing, so the lowest threshold hides no
    // source.
    QTest::newRow("all") << 1 << QList<int>{0, 1, 2, 3};
    QTest::newRow("below one counts as one") << -3 << QList<int>{0, 1, 2, 3};
    // A source stays visible while one of its pairs meets the threshold. Source 3 shares two
    // values with source 2 and stays; source 4 has no such pair and goes.
    QTest::newRow("2+") << 2 << QList<int>{0, 1, 2};
    // Only the pair of sources 1 and 2, with five shared values, still counts, so source 3 drops
    // out with its best pair at two.
    QTest::newRow("3+") << 3 << QList<int>{0, 1};
    QTest::newRow("5+") << 5 << QList<int>{0, 1};
    // One above the strongest pair: no source is left, though the result itself is still there.
    QTest::newRow("6+") << 6 << QList<int>{};
}

void TestOverlapGridDialog::visible_sources_per_threshold()
{
    QFETCH(int, m);
    QFETCH(QList<int>, visible);
    OverlapGridTableModel model;
    // The tester listens to the model's signals and checks its structure on each change. In this
    // mode a broken rule, such as rows changing without the matching begin and end calls, fails
    // the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.set_result(build(graded_sources()));
    model.set_min_occurrences(m);
    // Values below 1 are raised to 1, so -3 is read back as 1.
    QCOMPARE(model.min_occurrences(), std::max(1, m));
    QCOMPARE(model.visible_source_indexes(), visible);
    QCOMPARE(model.rowCount(), int(visible.size()));
    // Column 0 holds the source labels, so there is one column more than visible sources. With
    // none visible the label column remains: at 6 the model has 0 rows and 1 column.
    QCOMPARE(model.columnCount(), visible.isEmpty() ? 1 : int(visible.size()) + 1);
    // Labels are stored per source, not per visible row, so position k must first be turned into a
    // source index through visible[k]. Row k and column k + 1 stand for the same source.
    for (int k = 0; k < visible.size(); ++k) {
        QCOMPARE(model.headerData(k + 1, Qt::Horizontal).toString(), model.result()->article_display_labels()[visible[k]]);
        QCOMPARE(model.index(k, 0).data().toString(), model.result()->article_display_labels()[visible[k]]);
    }
    // Having no result differs from hiding all sources: here the label column disappears too and
    // the model is empty in both directions.
    model.set_result(std::nullopt);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
}

void TestOverlapGridDialog::cells_diagonal_and_tooltips()
{
    OverlapGridTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.set_result(build(graded_sources()));
    const OverlapGridResult& r = *model.result();
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Source"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Source axis"));
    // The expected text is put together from the result's own labels and tooltips, so the test
    // fixes the frame around them and not how a source is described.
    const QString a =
        QStringLiteral("Source article\nLabel: %1\n\n%2").arg(r.article_display_labels()[0], r.article_tooltips()[0]);
    const QString b =
        QStringLiteral("Source article\nLabel: %1\n\n%2").arg(r.article_display_labels()[1], r.article_tooltips()[1]);
    QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(), a);
    QVERIFY(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());

    // Source j sits in column j + 1, so row 0, column 1 is the first source against itself.
    const QModelIndex same = model.index(0, 1);
    QCOMPARE(same.data().toString(), QStringLiteral("Same"));
    QCOMPARE(same.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(239, 239, 239));
    QCOMPARE(same.data(Qt::ForegroundRole).value<QColor>(), QColor(105, 105, 105));
    QVERIFY(same.data(Qt::FontRole).value<QFont>().italic());
    // The diagonal repeats the tooltip of one source instead of naming the same source twice.
    QCOMPARE(same.data(Qt::ToolTipRole).toString(), a + QStringLiteral("\n\nSame source."));

    // Five shared methods: the first four, then how many more.
    const QModelIndex pair = model.index(0, 2);
    QCOMPARE(pair.data().toString(), QStringLiteral("5"));
    const QString tip = pair.data(Qt::ToolTipRole).toString();
    // Both sources come first, then the count, then the values grouped under their field name. All
    // five shared values are methods, so the list begins with "Method: ".
    QVERIFY2(tip.startsWith(a + QStringLiteral("\n\n") + b + QStringLiteral("\n\nShared extracted values: 5\n\nMethod: ")),
             qPrintable(tip));
    // Four of the five values are written out, which leaves 5 - 4 = 1 for the "+1 more" note.
    QVERIFY2(tip.contains(QStringLiteral(" … (+1 more)\n\nDouble click to inspect shared evidence.")), qPrintable(tip));

    // Nothing shared: no text, no colour, the below-threshold tooltip.
    const QModelIndex none = model.index(0, 4);
    QCOMPARE(none.data().toString(), QString());
    // An invalid variant, rather than a transparent brush, leaves the background to the view.
    QVERIFY(!none.data(Qt::BackgroundRole).isValid());
    QVERIFY(none.data(Qt::ToolTipRole)
                .toString()
                .endsWith(QStringLiteral("Shared extracted values: 0\nBelow the current occurrences threshold of 1+.")));

    // At 2 the sources 1, 2 and 3 stay visible, so their rows and columns keep their places and
    // only the content of the weak cells changes.
    model.set_min_occurrences(2);
    const QModelIndex weak = model.index(0, 3);  // sources 1 and 3 share one value
    // Source 3 is visible because of its pair with source 2, but its cell against source 1 is
    // blank. Visibility is decided per source and the text per pair.
    QCOMPARE(weak.data().toString(), QString());
    QVERIFY(!weak.data(Qt::BackgroundRole).isValid());
    QVERIFY(
        weak.data(Qt::ToolTipRole).toString().endsWith(QStringLiteral("Below the current occurrences threshold of 2+.")));
    // No detail is given for a pair below the threshold, the label column, the diagonal or a
    // column past the end. Callers can pass on a clicked cell without checking it, but must test
    // the returned value before using it.
    QVERIFY(!model.pair_detail_at(0, 3));
    QVERIFY(!model.pair_detail_at(0, 0));
    QVERIFY(!model.pair_detail_at(0, 1));
    QVERIFY(!model.pair_detail_at(0, 99));
}

void TestOverlapGridDialog::heat_levels_data()
{
    QTest::addColumn<int>("shared");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<bool>("bold");
    // The rows stand on both sides of each step: 2 and 3, 5 and 6, 9 and 10. The alpha is 34 up to
    // two shared values, 62 up to five, 90 up to nine and 115 at ten.
    QTest::newRow("1") << 1 << 34 << false;
    QTest::newRow("2") << 2 << 34 << false;
    // Bold text starts at the same step as the second colour level.
    QTest::newRow("3") << 3 << 62 << true;
    QTest::newRow("5") << 5 << 62 << true;
    QTest::newRow("6") << 6 << 90 << true;
    QTest::newRow("9") << 9 << 90 << true;
    QTest::newRow("10") << 10 << 115 << true;
}

void TestOverlapGridDialog::heat_levels()
{
    QFETCH(int, shared);
    QFETCH(int, alpha);
    QFETCH(bool, bold);
    QStringList values;
    // The running letter keeps the values distinct, so that N entries are counted as N shared
    // values. Ten entries end with "method number j".
    for (int i = 0; i < shared; ++i) values << QStringLiteral("method number %1").arg(QChar(u'a' + i));
    OverlapGridTableModel model;
    // Both sources get the same list, so their shared count equals the length of the list.
    model.set_result(build({source(1, values.join("; ")), source(2, values.join("; "))}));
    // Row 1, column 1 is the second source against the first, so the colours are checked in the
    // lower half of the grid.
    const QModelIndex cell = model.index(1, 1);
    QCOMPARE(cell.data().toString(), QString::number(shared));
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(240, 130, 4, alpha));
    QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(78, 51, 8));
    // At the light levels the cell may give no font at all. A missing font and a font that is not
    // bold both count as not bold.
    QCOMPARE(cell.data(Qt::FontRole).isValid() && cell.data(Qt::FontRole).value<QFont>().bold(), bold);
}

void TestOverlapGridDialog::pair_detail_from_either_side()
{
    OverlapGridTableModel model;
    model.set_result(build(graded_sources()));
    // Both cells describe one pair and must give it in the same order, with the source earlier in
    // the grid as article A, whichever half was asked.
    const auto upper = model.pair_detail_at(0, 3);  // row of source 1, column of source 3
    const auto lower = model.pair_detail_at(2, 1);  // row of source 3, column of source 1
    // Guards the dereferences below: QVERIFY leaves the function if either detail is empty.
    QVERIFY(upper && lower);
    QCOMPARE(upper->article_a_id(), 1);
    QCOMPARE(lower->article_a_id(), 1);
    QCOMPARE(lower->article_b_id(), 3);
    QCOMPARE(lower->shared_count(), 1);
}

void TestOverlapGridDialog::start_state_and_fields_button()
{
    ScriptedStore store;
    OverlapGridDialog d(matrix_test::view_args(store.store()));
    // The dialog lives on the stack. With this attribute set, closing it would make Qt delete an
    // object that was not allocated with new.
    d.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(d.windowTitle(), QStringLiteral("Overlap Grid"));
    QVERIFY(d.isModal());
    QCOMPARE(d.minimumSize(), QSize(980, 620));
    QVERIFY(d.build_button()->isDefault());
    QCOMPARE(d.table_area()->empty_title(), QStringLiteral("Build an Overlap Grid"));
    // Before the first build each of the five chips shows a dash, which keeps "not built yet"
    // apart from a built grid with zeros.
    QCOMPARE(chip_values(d), QStringList(5, QStringLiteral("—")));
    QCOMPARE(d.chips()[2]->toolTip(), QStringLiteral("Number of source pairs meeting the current occurrences threshold."));
    QCOMPARE(d.fields_button()->text(), QStringLiteral("5 selected"));
    QStringList labels;
    for (QAction* a : d.field_actions()) labels << a->text();
    QCOMPARE(labels, (QStringList{"Theory", "Constructs", "Method", "Sample", "Context"}));
    // Action 1 is Constructs. The button text counts the checked actions, and selected_fields()
    // returns lower-case keys in menu order, not the labels the user reads.
    d.field_actions()[1]->setChecked(false);
    QCOMPARE(d.fields_button()->text(), QStringLiteral("4 selected"));
    QCOMPARE(d.selected_fields(), (QStringList{"theory", "method", "sample", "context"}));
    for (QAction* a : d.field_actions()) a->setChecked(false);
    QCOMPARE(d.fields_button()->text(), QStringLiteral("0 selected"));
    // With no field selected the build ends at a message before the store is asked, which is why
    // the call count stays at 0.
    d.build_overlap();
    QCOMPARE(last_title(), QStringLiteral("Cannot build overlap"));
    QCOMPARE(last_text(), QStringLiteral("Please select at least one field for the overlap comparison."));
    QCOMPARE(store.overlap_calls, 0);
}

void TestOverlapGridDialog::failures_end_in_their_state_data()
{
    // The failure word picks what the test breaks in the store; the other columns are the message
    // box and the title the table area must end up with.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("box_title");
    QTest::addColumn<QString>("box_text");
    // The icon travels as an int, because the column is declared as int; hence the casts in the
    // rows.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("state");
    QTest::newRow("no rows") << "empty"
                             << "Overlap Grid"
                             << "There are no articles available to build the overlap grid." << int(QMessageBox::Information)
                             << "No articles available";
    QTest::newRow("one source") << "one"
                                << "Overlap Grid"
                                << "At least two source articles are required to build the overlap grid."
                                << int(QMessageBox::Information) << "Not enough sources";
    // Both feeds are taken away here, and the message names the synthesis feed, the last one the
    // dialog would fall back to.
    QTest::newRow("no projection") << "missing"
                                   << "Overlap Grid"
                                   << "Database handler does not expose get_articles_for_synthesis_matrix()."
                                   << int(QMessageBox::Warning) << "Overlap unavailable";
    // The error text of the feed follows the fixed sentence after a line break, so the user sees
    // the cause.
    QTest::newRow("feed fails") << "throws"
                                << "Overlap Grid error"
                                << "An unexpected error occurred while building the overlap grid:\ndatabase is locked"
                                << int(QMessageBox::Critical) << "Overlap build error";
}

void TestOverlapGridDialog::failures_end_in_their_state()
{
    QFETCH(QString, failure);
    QFETCH(QString, box_title);
    QFETCH(QString, box_text);
    QFETCH(int, icon);
    QFETCH(QString, state);
    ScriptedStore store;
    store.synthesis = graded_sources();
    matrix_feeds::MatrixStore s = store.store();
    auto* d = new OverlapGridDialog(matrix_test::view_args(s));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    // A good build comes first, so that a failing build has an earlier result, chips and table to
    // clear away. The "missing" case starts over with a new dialog.
    d->build_overlap();
    QVERIFY(d->model()->result());

    // The dialog keeps the functions it was given, and these read the scripted store at the time
    // of the call. Changing the store now therefore affects the next build.
    if (failure == QLatin1String("empty")) store.synthesis.clear();
    if (failure == QLatin1String("one")) store.synthesis.resize(1);
    if (failure == QLatin1String("throws")) store.synthesis_throws = true;
    if (failure == QLatin1String("missing")) {
        // Missing functions cannot be set up by changing the store's data, so this case needs a
        // second dialog made from the reduced set. The old one is deleted first, as d is about to
        // point to the new one.
        delete d;
        s.get_articles_for_synthesis_matrix = {};
        s.get_articles_for_overlap_grid = {};
        d = new OverlapGridDialog(matrix_test::view_args(s));
        d->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Drops anything recorded up to now, so the checks see the box of the failing build.
    dialogs::clear_history();
    testsupport::LogCapture logs;
    d->build_overlap();
    QCOMPARE(chip_values(*d).size(), 5);
    matrix_test::verify_failed_build({box_title, box_text, icon, state}, d->table_area(), d->model()->result().has_value(),
                                     d->chips(), {d->build_button(), d->fields_button(), d->occurrences_box()},
                                     d->occurrences_box());
    // A failed check inside the helper only returns from the helper. This line turns such a
    // failure into an exit from the test itself.
    QVERIFY(!QTest::currentTestFailed());
    delete d;
}

void TestOverlapGridDialog::threshold_changes_without_rebuild()
{
    ScriptedStore store;
    store.synthesis = graded_sources();
    auto* d = new OverlapGridDialog(matrix_test::view_args(store.store()));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    // The box lists 1+, 2+, 3+ and 5+, so index 3 is 5+. Choosing it before a build must leave the
    // start text alone and still apply to the first result.
    d->occurrences_box()->setCurrentIndex(3);  // 5+ before the build
    QCOMPARE(d->table_area()->empty_title(), QStringLiteral("Build an Overlap Grid"));
    // Source 1 loses epsilon, which leaves alpha, beta, gamma and delta in common with source 2.
    // It keeps zeta, so it still shares one value with source 3.
    store.synthesis[0] = source(1, "alpha; beta; gamma; delta; zeta");  // now 1 and 2 share four
    d->build_overlap();
    QCOMPARE(store.overlap_calls, 1);
    QCOMPARE(d->table_area()->empty_title(), QStringLiteral("No overlaps at this threshold"));
    QCOMPARE(d->table_area()->empty_text(), QStringLiteral("No source pairs meet the current occurrences threshold of 5+."));
    // A built grid with nothing above the threshold shows zeros, not the dashes of the start
    // state.
    QCOMPARE(chip_values(*d), (QStringList{"0", "0", "0", "0", "0.0"}));

    d->occurrences_box()->setCurrentIndex(0);
    QVERIFY(d->table_area()->showing_table());
    QCOMPARE(d->model()->visible_source_count(), 4);
    // Pairs 1-2 (4), 2-3 (2), 1-3 (1): three of six pairs overlap.
    QCOMPARE(chip_values(*d), (QStringList{"4", "6", "3", "4", "2.3"}));

    d->occurrences_box()->setCurrentIndex(2);  // 3+: source 3 shares at most two with anyone
    // Sources 1 and 2 are left: one possible pair, which overlaps with four values, so the
    // strongest and the average are both 4.
    QCOMPARE(d->model()->visible_source_indexes(), (QList<int>{0, 1}));
    QCOMPARE(chip_values(*d), (QStringList{"2", "1", "1", "4", "4.0"}));
    // The store was asked once for all three thresholds; changing the box filters the result
    // already held.
    QCOMPARE(store.overlap_calls, 1);
    delete d;
}

void TestOverlapGridDialog::column_sizing_data()
{
    QTest::addColumn<int>("sources");
    QTest::newRow("six sources fill the width") << 6;
    QTest::newRow("seven sources scroll") << 7;
}

void TestOverlapGridDialog::column_sizing()
{
    QFETCH(int, sources);
    ScriptedStore store;
    // Every source has the same two methods, so every pair shares two values and no source is
    // hidden at a low threshold.
    for (int i = 1; i <= sources; ++i) store.synthesis.push_back(source(i, "survey; interviews"));
    auto* d = new OverlapGridDialog(matrix_test::view_args(store.store()));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    d->build_overlap();
    QHeaderView* h = d->table()->horizontalHeader();
    // Up to six sources all columns stretch, the label column included, so the loop runs to c
    // equal to sources: seven columns for six sources.
    if (sources <= 6) {
        for (int c = 0; c <= sources; ++c) QCOMPARE(h->sectionResizeMode(c), QHeaderView::Stretch);
    } else {
        QCOMPARE(h->sectionResizeMode(0), QHeaderView::Interactive);
        // Fixed widths add up to 260 + 7 * 135 = 1205 pixels, more than the dialog's minimum width
        // of 980, so the view has to scroll there.
        QCOMPARE(h->sectionSize(0), 260);
        for (int c = 1; c <= sources; ++c) QCOMPARE(h->sectionSize(c), 135);
    }
    delete d;
}

void TestOverlapGridDialog::feeds_fall_back_in_order()
{
    // Records: the overlap feed first; an empty answer there falls back to the synthesis feed.
    ScriptedStore store;
    store.synthesis = graded_sources();
    matrix_feeds::MatrixStore s = store.store();
    QList<bool> with_records;
    // Replaces the overlap feed with one that notes whether it was given records and then answers
    // with nothing. It holds with_records by reference, so the list must outlive the dialog.
    s.get_articles_for_overlap_grid = [&](const std::optional<QList<JournalReview>>& records) {
        with_records << bool(records);
        return std::vector<matrix_feeds::SynthesisFeedRow>{};
    };
    auto* d = new OverlapGridDialog(matrix_test::view_args(s, nullptr, []() {
        return matrix_feeds::VisibleArticles(matrix_test::records_with_ids({1, 2}));
    }));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->build_overlap();
    QCOMPARE(with_records, (QList<bool>{true}));
    QCOMPARE(store.synthesis_calls, 1);
    // All four scripted sources arrive although the visible records were 1 and 2, which shows that
    // this result came from the synthesis feed.
    QCOMPARE(d->model()->result()->source_count(), 4);
    // Both empty over the records: the whole library's overlap feed, whose empty answer is taken.
    store.synthesis.clear();
    d->build_overlap();
    // The first entry is from the first build. The second build asks over the records, finds both
    // feeds empty and then asks once more without records.
    QCOMPARE(with_records, (QList<bool>{true, true, false}));
    // The synthesis feed was asked once per build. After the empty answer for the whole library it
    // is not tried again, and the earlier result is dropped.
    QCOMPARE(store.synthesis_calls, 2);
    QVERIFY(!d->model()->result());
    QCOMPARE(d->table_area()->empty_title(), QStringLiteral("No articles available"));
    delete d;

    // Maps with a citation keep it; ids that do not convert are skipped.
    std::vector<FeedRow> rows = graded_sources();
    rows[0]["citation"] = "Okafor & Lee (2019)";
    rows[3]["id"] = "not a number";
    // The store's synthesis list is still empty here, so the three sources can only come from the
    // maps handed over as visible articles.
    d = new OverlapGridDialog(matrix_test::view_args(store.store(), nullptr, maps(rows)));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->build_overlap();
    QCOMPARE(d->model()->result()->source_count(), 3);
    QVERIFY(d->model()->result()->article_tooltips()[0].contains(QStringLiteral("Okafor & Lee (2019)")));
    delete d;

    // The same for rows from the store.
    store.synthesis = rows;
    d = new OverlapGridDialog(matrix_test::view_args(store.store()));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    dialogs::clear_history();
    d->build_overlap();
    // Skipping the row with the unusable id is silent: the other three build a normal grid and no
    // message appears.
    QVERIFY(dialogs::history().isEmpty());
    QCOMPARE(d->model()->result()->source_count(), 3);
    delete d;
}

void TestOverlapGridDialog::pair_detail_dialog_escapes_and_reaches_the_window()
{
    QList<FieldMap> records = matrix_test::fixture_records();
    // The semicolon separates values, also the one that ends an entity. This text splits into the
    // survey, "p < .05 &amp", "more" and "Interviews"; the survey is the one value shared with the
    // other record.
    records[0].set("methodology", QStringLiteral("Survey of <b>412</b> nurses; p < .05 &amp; more; Interviews"));
    records[2].set("methodology", QStringLiteral("Survey of <b>412</b> nurses; Diary study"));
    // The records must be in place before the window is made, as the grid takes its articles from
    // that window.
    matrix_test::seed(records);
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    auto* d = new OverlapGridDialog(args);
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // Leaves Method alone checked, so matches in other fields of the fixture cannot raise the
    // shared count above one.
    for (QAction* a : d->field_actions()) a->setChecked(a->data().toString() == QLatin1String("method"));
    d->build_overlap();
    QVERIFY(d->table_area()->showing_table());
    const OverlapGridResult& r = *d->model()->result();
    // The grid follows the table (newest first); Source A is the one earlier in the grid.
    const int a = int(std::min(r.article_ids().indexOf(1), r.article_ids().indexOf(3)));
    const int b = int(std::max(r.article_ids().indexOf(1), r.article_ids().indexOf(3)));
    // indexOf gives -1 for an id that is not in the grid, and the smaller of the two would then be
    // a. This check catches a missing source before its index is used.
    QVERIFY(a >= 0 && b > a);

    QString html, first_label, count_label;
    bool details_enabled = false;
    ModalHandle details;
    // The handler has to be registered before the double click, because the modal dialog runs its
    // own event loop inside that call. What the later checks need is copied out, since the dialog
    // is closed by then.
    ModalHandle pair = testsupport::on_next_modal(QStringLiteral("Shared Evidence Between Sources"), [&](QWidget* p) {
        auto* pd = static_cast<OverlapPairDetailDialog*>(p);
        html = pd->detail_html();
        const auto labels = pd->findChildren<QLabel*>();
        first_label = labels.value(0)->text();
        count_label = labels.value(2)->text();
        // Left to detect the format itself, a label could treat a title with tags as rich text and
        // hide them.
        QCOMPARE(labels.value(0)->textFormat(), Qt::PlainText);
        details_enabled = testsupport::find_button(pd, QStringLiteral("Open source A details"))->isEnabled();
        // The details window is modal as well, so its handler is also set before the click that
        // opens it.
        details =
            testsupport::on_next_modal(QStringLiteral("Article Details"), [](QWidget* dd) { testsupport::reject(dd); });
        testsupport::click_button(pd, QStringLiteral("Open source B details"));
        QTRY_VERIFY(details->acted);
        testsupport::click_button(pd, QStringLiteral("Open source A PDF"));  // none stored
        testsupport::click_button(pd, QStringLiteral("Close"));
    });
    double_click(d->table(), b, a + 1);  // the lower triangle: the earlier source is still Source A
    QVERIFY2(pair->acted, qPrintable(pair->error));
    QCOMPARE(first_label, QStringLiteral("Source A: ") + r.article_tooltips()[a]);
    QCOMPARE(count_label, QStringLiteral("Shared extracted values: 1"));
    QVERIFY(details_enabled);
    QCOMPARE(last_title(), QStringLiteral("Open PDF"));
    QCOMPARE(last_text(), QStringLiteral("The PDF for this source could not be opened."));
    // The value was cut at the semicolon of "&amp;", leaving "&amp". Escaping turns its ampersand
    // into "&amp;", so "&amp;amp" is right here and shows the text exactly as stored.
    QVERIFY2(html.contains(QStringLiteral("<li>p &lt; .05 &amp;amp</li>")), qPrintable(html));
    QVERIFY(!html.contains(QStringLiteral("p < .05")));
    QVERIFY(html.indexOf(QStringLiteral("Shared values")) < html.indexOf(QStringLiteral("Only in source A")));
    QVERIFY(html.indexOf(QStringLiteral("Only in source A")) < html.indexOf(QStringLiteral("Only in source B")));

    // Diagonal and nothing-shared cells open nothing (waiting rejects the grid, kept alive here).
    ModalHandle none = testsupport::reject_next_modal(QStringLiteral("Shared Evidence Between Sources"), 300);
    // Row a, column a + 1 is source a against itself. The handler waits 300 ms for a window that
    // should not come.
    double_click(d->table(), a, a + 1);
    testsupport::wait_done(none, 600);
    QVERIFY(!none->acted);
    delete d;
}

void TestOverlapGridDialog::grab_with_a_realistic_library()
{
    // The pair detail's sections and buttons, without callbacks.
    const OverlapGridResult pair = build(graded_sources());
    // cell() counts sources on both axes, so 0 and 1 are sources 1 and 2 without the extra label
    // column of the model. They share five values, so the detail exists.
    OverlapPairDetailDialog detail(*pair.cell(0, 1).pair_detail(), pair.article_tooltips()[0], pair.article_tooltips()[1],
                                   pair.included_fields());
    // Without callbacks there is nothing to open, so the buttons are disabled; the test above sees
    // them enabled when the window supplies the callbacks.
    QVERIFY(!testsupport::find_button(&detail, QStringLiteral("Open source A details"))->isEnabled());
    QVERIFY(!testsupport::find_button(&detail, QStringLiteral("Open source B PDF"))->isEnabled());
    QVERIFY(detail.detail_html().contains(QStringLiteral("None")) ||
            detail.detail_html().contains(QStringLiteral("Only in source B")));
    detail.show();
    QVERIFY(QTest::qWaitForWindowExposed(&detail));
    matrix_test::grab_png(&detail, QStringLiteral("overlap_pair_detail"));

    matrix_test::seed(matrix_test::realistic_library(48));
    QuenmiraApp w;
    const matrix_views::ViewArguments args = matrix_views::view_arguments(w);
    auto* d = new OverlapGridDialog(matrix_test::view_args(args.db_handler, nullptr, args.get_visible_articles));
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    d->build_overlap();
    QCOMPARE(d->chips()[0]->chip_value(), QStringLiteral("48"));
    // 48 sources make 48 * 47 / 2 = 1128 pairs.
    QCOMPARE(d->chips()[1]->chip_value(), QStringLiteral("1128"));
    QVERIFY(QFile::exists(matrix_test::grab_png(d, QStringLiteral("overlap_grid"))));
    // Index 2 is 3+; the second picture shows the same result filtered, without another build.
    d->occurrences_box()->setCurrentIndex(2);
    matrix_test::grab_png(d, QStringLiteral("overlap_grid_3plus"));
    delete d;
}

// Creates the application object and runs the slots. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestOverlapGridDialog)
#include "tst_overlap_grid_dialog.moc"
