/*
 * Drives the Theme Matrix window end to end with QtTest: it stores articles, opens the window
 * through its real entry point with the library window as parent, works its widgets and compares
 * what the window shows, paints and exports. Each case seeds the store first and then calls
 * run_window(), which builds the library window on first use and runs the case's checks while the
 * matrix is up. Messages and file choices go through the dialogs history and its queued answers,
 * so an answer has to be set before the action that asks for it. The expected counts, orders and
 * coverages mostly derive from one five-article library, so a change to that library changes many
 * cases at once.
 */
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/sqlite_db.h"
#include "modules/system_open.h"
#include "support/python_csv.h"
#include "support/stored_article.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "ui/theme_evidence_dialog.h"
#include "ui/theme_matrix_dialog.h"
#include "ui/test_seams.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>

using ThemeMatrixArgs = matrix_view_parts::ViewArguments;
using theme_matrix_service::SpanList;

// Lets addColumn() and QFETCH carry span lists through Qt's meta-type system. The macro
// specialises a Qt template, so it has to stay at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(SpanList)

namespace {

// run_window() finds the window by this title, so a changed title makes every case that opens the
// matrix fail and not just the title check.
const QString kWindowTitle = QStringLiteral("Theme Matrix (Themes \u00d7 Sources)");

// One article as the tables below write it. Rows are filled by position, so a new field belongs at
// the end and needs a default, as the last three have; otherwise existing rows would shift or stop
// compiling.
struct Seed {
    QString title;
    QString authors;
    QString year;
    QString theories;
    QString constructs;
    QString gaps = {};
    QString problem = {};
    QString findings = {};
};

// Stored in order: ids 1, 2, ... The library window lists them newest first.
void seed(const QList<Seed>& articles, const QList<int>& with_pdf = {}, const QString& scratch = {})
{
    // Counts from 1 to follow the ids the store hands out, and with_pdf is matched against this
    // number: {4} gives a PDF to the fourth article in the list.
    int n = 0;
    for (const Seed& a : articles) {
        ++n;
        const FieldMap fields = {{"title", a.title},
                                 {"authors", a.authors},
                                 {"year", a.year},
                                 {"theories_frameworks", a.theories},
                                 {"key_constructs_concepts", a.constructs},
                                 {"identified_research_gaps", a.gaps},
                                 {"research_problem", a.problem},
                                 {"key_findings", a.findings}};
        testsupport::store_article(fields, n, with_pdf.contains(n), scratch);
        // A failed QtTest check inside a helper leaves only that helper, so the loop has to ask
        // for the failure itself before it stores more articles.
        if (QTest::currentTestFailed()) return;
    }
}

// Five articles with known theme counts: Trust 4, Burnout 3, Voice 2, the rest 1.
// 'Safety climate' occurs twice in article 3 (constructs and gaps).
QList<Seed> counted_library()
{
    // Position decides the id and so the column: the first row becomes article 1 and ends up in
    // the last column. Trust is named by articles 1 to 4, Burnout by 1, 2 and 5, Voice by 1 and 2.
    // Article 4 names Workload as its problem and mentions trust in its findings, which gives its
    // Trust cell a second piece of evidence.
    return {
        {"Trust at work", "Smith, J.", "2020", "Role theory", "Trust; Burnout; Voice"},
        {"Voice in wards", "Lee, K.", "2021", "", "Trust; Burnout; Voice"},
        {"Safety at sea", "Ng, A.", "2019", "", "Trust; Safety climate", "Safety climate"},
        {"Workload and trust", "Diaz, M.", "2022", "", "Trust", "", "Workload", "Workload grew; trust fell"},
        {"Burnout today", "Okafor, B.", "2018", "Alpha model", "Burnout"},
    };
}

// Filtering hides rows in the view and leaves them in the model, so the same row number serves
// both, and the labels come back in the current sort order.
QStringList visible_labels(const ThemeMatrixDialog& d)
{
    QStringList out;
    for (int r = 0; r < d.model->rowCount(); ++r)
        if (!d.table->isRowHidden(r)) out << d.model->theme_label_at(r);
    return out;
}

// Also finds hidden rows. Sorting and rebuilding move rows, so look the row up again after either.
// -1 means the theme is not in the matrix.
int row_of(const ThemeMatrixDialog& d, const QString& label)
{
    for (int r = 0; r < d.model->rowCount(); ++r)
        if (d.model->theme_label_at(r) == label) return r;
    return -1;
}

// Starts behind the fixed columns, which belong to no article. -1 means the article was not
// visible when the matrix was built.
int column_of(const ThemeMatrixDialog& d, qint64 id)
{
    for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < d.model->columnCount(); ++c)
        if (d.model->article_id_at(c) == id) return c;
    return -1;
}

void click_cell(ThemeMatrixDialog& d, int row, int column)
{
    // visualRect() is relative to the viewport, so a cell that is scrolled out has its centre
    // outside it and the click would miss. Hence the scroll first, and the viewport rather than
    // the table as the target of the event.
    const QModelIndex index = d.model->index(row, column);
    d.table->scrollTo(index);
    QTest::mouseClick(d.table->viewport(), Qt::LeftButton, {}, d.table->visualRect(index).center());
}

QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions) out << a->text();
    return out;
}

using testsupport::read_csv_with_python;

}  // namespace

// QtTest runs the private slots in the order declared and pairs each slot with the one that
// carries its name plus _data. init() and cleanup() run around every data row as well, so each row
// of a table starts with a new store, a new library window and empty call records.
class TestThemeMatrixDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void builds_over_the_visible_articles();
    void row_heights_match_the_views_own_pass();
    void rebuild_takes_the_current_visible_set();
    void nothing_to_build_data();
    void nothing_to_build();
    void sort_modes_data();
    void sort_modes();
    void occurrence_filters_data();
    void occurrence_filters();
    void widely_shared_threshold_follows_article_count();
    void concept_search_hides_rows_and_highlights_spans();
    void hostile_records_build_and_search();
    void highlight_html_data();
    void highlight_html();
    void painter_reuses_laid_out_text();
    void inspector_and_buttons();
    void evidence_from_each_entry_point();
    void cell_menu_and_callbacks();
    void callbacks_that_throw();
    void supporting_citation_data();
    void supporting_citation();
    void csv_round_trip_of_rows_in_view();
    void csv_failure_keeps_earlier_file();
    void csv_nothing_to_export_and_cancel();
    void grabs_of_a_realistic_library();

private:
    // Opens the window through the chooser's entry point, with the library window as parent
    // and its context's callbacks, runs `body` while it is up, then closes it.
    bool run_window(const std::function<void(ThemeMatrixDialog&)>& body,
                    const std::function<void(ThemeMatrixArgs&)>& adjust = {});

    std::unique_ptr<testsupport::LibraryEnvironment> data_;  // data dir, settings, store and keychain of one case
    std::unique_ptr<QuenmiraApp> window_;
    // Paths handed to the system opener in place of a real viewer; an article without a PDF must
    // add nothing here.
    QStringList opened_;
    // Article ids in the order the matrix asked for them. They are noted before the library window
    // acts, so they show the request even when nothing could be opened.
    QList<qint64> details_calls_;
    QList<qint64> pdf_calls_;
};

void TestThemeMatrixDialog::init()
{
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
    opened_.clear();
    details_calls_.clear();
    pdf_calls_.clear();
    // Replaces the desktop's file opener so that no viewer starts. Returning true reports the file
    // as opened, which keeps the code on its success path.
    system_open::_set_opener([this](const QString& path) {
        opened_ << path;
        return true;
    });
}

void TestThemeMatrixDialog::cleanup()
{
    // The window goes first, while the data directory and store it works on still exist. The
    // opener is taken off next because it writes to this object's list.
    window_.reset();
    system_open::_set_opener({});
    data_.reset();
}

// Builds the same arguments the library window would use, lets the case change them, then opens
// the matrix. It returns whether the handler got to act on a window with the expected title, not
// whether the checks in body passed; QtTest records those failures by itself.
bool TestThemeMatrixDialog::run_window(const std::function<void(ThemeMatrixDialog&)>& body,
                                       const std::function<void(ThemeMatrixArgs&)>& adjust)
{
    // Kept for the rest of the case, so a second call reuses the same library window. A case that
    // stores another record in between has to call reload() on it, as the cancel case does.
    if (!window_) window_ = std::make_unique<QuenmiraApp>();
    QuenmiraApp* w = window_.get();
    WindowContext& context = *w;
    ThemeMatrixArgs args;
    args.parent = context.parent_widget();
    // Asked at call time and not copied here, so a rebuild sees whatever the library table shows
    // at that moment.
    args.get_visible_articles = [&context] { return context.visible_articles(); };
    args.open_article_callback = [this, &context](qint64 id) {
        details_calls_ << id;
        context.open_article_details(id);
    };
    args.open_pdf_callback = [this, &context](qint64 id) {
        pdf_calls_ << id;
        return context.open_pdf(id);
    };
    // Runs after the defaults are in place, so a case only replaces the parts it is about, for
    // example one callback, and keeps the rest real.
    if (adjust) adjust(args);

    // Set up before the window opens, because a modal window holds up this function until it is
    // closed and nothing after the opening call could reach it.
    auto handle = testsupport::on_next_modal(kWindowTitle, [&body](QWidget* widget) {
        auto* dialog = qobject_cast<ThemeMatrixDialog*>(widget);
        // A failing QCOMPARE returns from body only, so the close() below still runs and the modal
        // window does not stay up after a failed check.
        if (dialog) body(*dialog);
        widget->close();
    });
    theme_matrix_dialog::open_theme_matrix(args);
    testsupport::wait_done(handle);
    if (!handle->acted) qWarning("%s", qPrintable(handle->error));
    return handle->acted;
}

// ---- building -------------------------------------------------------------------------------

void TestThemeMatrixDialog::builds_over_the_visible_articles()
{
    seed(counted_library());
    QVERIFY(run_window([this](ThemeMatrixDialog& d) {
        QCOMPARE(d.windowTitle(), kWindowTitle);
        QCOMPARE(d.parentWidget(), static_cast<QWidget*>(window_.get()));
        QVERIFY(d.isModal());
        // Columns follow the library table: newest first.
        QCOMPARE(d.model->columnCount(), 9);
        QList<qint64> ids;
        // Columns 0 to 3 are the fixed ones, so five articles occupy 4 to 8. With the newest
        // first, article 5 is in column 4 and article 1 in column 8.
        for (int c = 4; c < 9; ++c) ids << *d.model->article_id_at(c);
        QCOMPARE(ids, (QList<qint64>{5, 4, 3, 2, 1}));
        QCOMPARE(d.model->article_header_at(8)->citation, QStringLiteral("Smith, J.: 2020: Trust at work"));
        QCOMPARE(visible_labels(d),
                 (QStringList{"Alpha model", "Burnout", "Role theory", "Safety climate", "Trust", "Voice", "Workload"}));
        // Seven themes split by article count: Trust, Burnout and Voice occur in more than one
        // article, which gives 3 shared, and the other four occur once. Article 1 is the richest
        // source with Role theory, Trust, Burnout and Voice.
        QCOMPARE(d.card_value("Themes"), QStringLiteral("7"));
        QCOMPARE(d.card_value("Shared"), QStringLiteral("3"));
        QCOMPARE(d.card_value("Unique"), QStringLiteral("4"));
        QCOMPARE(d.card_value("Most shared theme"), QStringLiteral("Trust (4)"));
        QCOMPARE(d.card_value("Richest source"), QStringLiteral("Smith, J.: 2020: Trust at work (4)"));
        // 'Safety climate' is one cell with two items, in field order.
        const auto cell = d.model->evidence_for_cell(row_of(d, "Safety climate"), column_of(d, 3));
        QVERIFY(cell);
        QCOMPARE(cell->evidence_items.size(), 2);
        QCOMPARE(cell->evidence_items[1].field_name, QStringLiteral("identified_research_gaps"));

        const QHeaderView* h = d.table->horizontalHeader();
        // The fixed widths add up to 260 + 82 + 92 + 110 = 544, and five article columns at 220
        // need another 1100.
        QCOMPARE(h->sectionSize(0), 260);
        QCOMPARE(h->sectionSize(1), 82);
        QCOMPARE(h->sectionSize(2), 92);
        QCOMPARE(h->sectionSize(3), 110);
        QVERIFY(d.table->verticalHeader()->isHidden());
        QCOMPARE(d.table->itemDelegate(), static_cast<QAbstractItemDelegate*>(d.delegate));
        // Five article columns do not fit: they keep their width and stay resizable.
        QVERIFY(d.table->viewport()->width() < ThemeMatrixDialog::FIXED_WIDTH + 5 * 220);
        QCOMPARE(h->sectionResizeMode(4), QHeaderView::Interactive);
        QCOMPARE(h->sectionSize(8), 220);
        QCOMPARE(d.search_edit->text(), QString());
        QCOMPARE(d.occurrence_combo->currentData().toString(), QStringLiteral("all"));
        QCOMPARE(d.sort_combo->currentData().toString(), QStringLiteral("alpha"));
    }));
    // A build that succeeds must not show any message.
    QVERIFY(dialogs::history().isEmpty());
}

void TestThemeMatrixDialog::row_heights_match_the_views_own_pass()
{
    // Long snippets wrap to several lines in some article columns, far to the right as well.
    QList<Seed> library = counted_library();
    // Twelve fillers bring the library to 17 articles. One of them has a label too long for a
    // single line in a 220 wide column, so the rows cannot all have the same height.
    for (int i = 0; i < 12; ++i)
        library << Seed{
            QStringLiteral("Filler %1").arg(i), "Ito, R.", "2015", "",
            i == 11 ? "Trust; Organisational citizenship behaviour towards supervisors and close peers" : "Burnout"};
    seed(library);
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        QList<int> ours;
        // The window's own heights have to be read first, because the resize below overwrites them
        // in the same table.
        for (int r = 0; r < d.model->rowCount(); ++r) ours << d.table->rowHeight(r);
        d.table->verticalHeader()->setResizeContentsPrecision(-1);  // every column, as Qt measures
        d.table->resizeRowsToContents();
        QList<int> qt;
        for (int r = 0; r < d.model->rowCount(); ++r) qt << d.table->rowHeight(r);
        QCOMPARE(ours, qt);
        // Guards the comparison above: if no text wrapped, all rows would be equally high and the
        // two lists would agree without proving anything.
        QVERIFY(*std::max_element(qt.begin(), qt.end()) > *std::min_element(qt.begin(), qt.end()));
    }));
}

void TestThemeMatrixDialog::rebuild_takes_the_current_visible_set()
{
    seed(counted_library());
    window_ = std::make_unique<QuenmiraApp>();
    QVERIFY(run_window([this](ThemeMatrixDialog& d) {
        // Search, sort and filter are all moved off their defaults first, so that the checks after
        // the rebuild can tell a reset from a value that was never changed.
        d.search_edit->setText("trust");
        d.sort_combo->setCurrentIndex(1);
        d.occurrence_combo->setCurrentIndex(2);
        // Changes the library behind the open matrix. Nothing in the matrix follows until the
        // rebuild button asks for the visible articles again, and then one article gives 4 + 1 = 5
        // columns.
        window_->filter_field()->setText("Okafor");  // the library now shows article 5 only
        QTest::mouseClick(d.rebuild_button, Qt::LeftButton);
        QCOMPARE(d.model->columnCount(), 5);
        QCOMPARE(*d.model->article_id_at(4), qint64(5));
        QCOMPARE(visible_labels(d), (QStringList{"Alpha model", "Burnout"}));
        // A rebuild starts from a clean slate.
        QCOMPARE(d.search_edit->text(), QString());
        QCOMPARE(d.sort_combo->currentIndex(), 0);
        QCOMPARE(d.occurrence_combo->currentIndex(), 0);
        QCOMPARE(d.card_value("Themes"), QStringLiteral("2"));
    }));
}

void TestThemeMatrixDialog::nothing_to_build_data()
{
    // 0 empty library, 1 provider throws, 2 store throws, 3 no rows projected, 4 maps instead of records
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("no visible articles") << 0 << "Theme Matrix"
                                         << "No articles are currently visible to build a Theme Matrix from."
                                         << QMessageBox::Information;
    QTest::newRow("provider throws") << 1 << "Theme Matrix"
                                     << "No articles are currently visible to build a Theme Matrix from."
                                     << QMessageBox::Information;
    QTest::newRow("store throws") << 2 << "Theme Matrix"
                                  << "Could not load Theme Matrix data.\n\ndatabase is locked" << QMessageBox::Warning;
    QTest::newRow("no rows projected") << 3 << "Theme Matrix"
                                       << "No suitable article data found to build a Theme Matrix."
                                       << QMessageBox::Information;
    QTest::newRow("maps are no records") << 4 << "Theme Matrix"
                                         << "No articles are currently visible to build a Theme Matrix from."
                                         << QMessageBox::Information;
}

void TestThemeMatrixDialog::nothing_to_build()
{
    QFETCH(int, source);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QMessageBox::Icon, icon);
    // The other cases get a full library, so the empty result can only come from the function that
    // was replaced.
    if (source != 0) seed(counted_library());
    QVERIFY(run_window(
        [](ThemeMatrixDialog& d) {
            // The window opens even without data and shows an empty matrix, so the cards, the
            // inspector and the fixed columns need values of their own for that state.
            QCOMPARE(d.model->rowCount(), 0);
            QCOMPARE(d.model->columnCount(), 4);  // the empty matrix: fixed columns only
            QCOMPARE(d.card_value("Themes"), QStringLiteral("0"));
            QCOMPARE(d.card_value("Shared"), QStringLiteral("0"));
            QCOMPARE(d.card_value("Unique"), QStringLiteral("0"));
            QCOMPARE(d.card_value("Most shared theme"), QStringLiteral("\u2014"));
            QCOMPARE(d.card_value("Richest source"), QStringLiteral("\u2014"));
            QCOMPARE(d.theme_label->text(), QStringLiteral("Select a theme row"));
        },
        [source](ThemeMatrixArgs& args) {
            // A lambda that only throws would be deduced to return void, so the return type is
            // spelled out here and in the store case below.
            if (source == 1) args.get_visible_articles = []() -> QList<JournalReview> { throw std::runtime_error("gone"); };
            using Rows = std::vector<matrix_feeds::ComponentsFeedRow>;
            using Records = std::optional<QList<JournalReview>>;
            if (source == 2)
                args.db_handler.get_articles_for_components_matrix = [](const Records&) -> Rows {
                    throw DatabaseError("database is locked");
                };
            if (source == 3) args.db_handler.get_articles_for_components_matrix = [](const Records&) { return Rows{}; };
            if (source == 4)
                args.get_visible_articles = [] {
                    // The rows carry an id and a title and are still refused: the window needs
                    // article records, and a list of plain maps counts as no visible articles.
                    return matrix_feeds::VisibleArticles(std::vector<FeedRow>{FeedRow{{"id", 1}, {"title", "x"}}});
                };
        }));
    const auto shown = dialogs::history();
    // Exactly one message, so a failure is not reported a second time further along the build.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, title);
    QCOMPARE(shown[0].text, text);
    QCOMPARE(shown[0].icon, icon);
}

// ---- sorting and filters --------------------------------------------------------------------

void TestThemeMatrixDialog::sort_modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("alpha") << "alpha" << QStringList{"Alpha model", "Burnout", "Role theory", "Safety climate",
                                                     "Trust",       "Voice",   "Workload"};
    // Ties fall back to the label: after Trust 4, Burnout 3 and Voice 2, the four themes with one
    // article stand alphabetically. The same holds for least_freq, which is therefore not simply
    // this list reversed.
    QTest::newRow("most_freq") << "most_freq" << QStringList{"Trust",       "Burnout",        "Voice",   "Alpha model",
                                                             "Role theory", "Safety climate", "Workload"};
    QTest::newRow("least_freq") << "least_freq" << QStringList{"Alpha model", "Role theory", "Safety climate", "Workload",
                                                               "Voice",       "Burnout",     "Trust"};
    // Coverage is the article count divided by the same number of articles for every theme, so it
    // gives the order of most_freq.
    QTest::newRow("coverage_desc") << "coverage_desc"
                                   << QStringList{"Trust",       "Burnout",        "Voice",   "Alpha model",
                                                  "Role theory", "Safety climate", "Workload"};
    // Construct < Problem < Theory; 'Safety climate' ties Construct and Gap, and Construct wins.
    QTest::newRow("category") << "category" << QStringList{"Burnout",  "Safety climate", "Trust",      "Voice",
                                                           "Workload", "Alpha model",    "Role theory"};
}

void TestThemeMatrixDialog::sort_modes()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, order);
    seed(counted_library());
    QVERIFY(run_window([&](ThemeMatrixDialog& d) {
        d.search_edit->setText("e");  // the search in the box is applied again after sorting
        const int index = d.sort_combo->findData(mode);
        // Selecting the entry that is already current emits no change signal. Stepping to the next
        // entry and back makes the sort run in every row of the table, including the one for the
        // default mode.
        d.sort_combo->setCurrentIndex((index + 1) % d.sort_combo->count());
        d.sort_combo->setCurrentIndex(index);
        QCOMPARE(d.model->rowCount(), 7);
        QStringList all;
        // Reads the model directly and so includes hidden rows: the search hides some themes but
        // must not take them out of the sorted order.
        for (int r = 0; r < 7; ++r) all << d.model->theme_label_at(r);
        QCOMPARE(all, order);
        QVERIFY(d.model->has_active_search());
        // Trust contains no 'e'. If the search were not applied again after the sort, hidden flags
        // would stay with the old row positions or be lost, and a row that does not match would
        // show.
        QVERIFY(!visible_labels(d).contains("Trust"));
        // The cards describe the whole matrix, whatever is hidden.
        QCOMPARE(d.card_value("Themes"), QStringLiteral("7"));
    }));
}

void TestThemeMatrixDialog::occurrence_filters_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("all") << "all"
                         << "" << QStringList{"Alpha model", "Burnout", "Role theory", "Safety climate",
                                              "Trust",       "Voice",   "Workload"};
    QTest::newRow("unique") << "unique"
                            << "" << QStringList{"Alpha model", "Role theory", "Safety climate", "Workload"};
    QTest::newRow("shared") << "shared"
                            << "" << QStringList{"Burnout", "Trust", "Voice"};
    // Voice has exactly two articles. Burnout with three is already past this mode and, among five
    // articles, counts as widely shared.
    QTest::newRow("rare_repeated") << "rare_repeated"
                                   << "" << QStringList{"Voice"};
    QTest::newRow("widely_shared") << "widely_shared"
                                   << "" << QStringList{"Burnout", "Trust"};
    QTest::newRow("most_shared") << "most_shared"
                                 << "" << QStringList{"Burnout", "Trust"};
    // The search hides first: in every mode a row that does not match stays hidden.
    QTest::newRow("shared within search") << "shared"
                                          << "ur, voice" << QStringList{"Burnout", "Voice"};
    QTest::newRow("unique within search") << "unique"
                                          << "model, work" << QStringList{"Alpha model", "Workload"};
    // Alpha model has no 'theory' in its label and is still found, so the search looks at more of
    // a row than the theme name.
    QTest::newRow("all within search") << "all"
                                       << "theory" << QStringList{"Alpha model", "Role theory"};
}

void TestThemeMatrixDialog::occurrence_filters()
{
    QFETCH(QString, mode);
    QFETCH(QString, search);
    QFETCH(QStringList, shown);
    seed(counted_library());
    QVERIFY(run_window([&](ThemeMatrixDialog& d) {
        d.search_edit->setText(search);
        // Search first and filter second: changing the filter has to combine with the search
        // already in force and must not bring back the rows it hid.
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        d.occurrence_combo->setCurrentIndex(d.occurrence_combo->findData(mode));
        QCOMPARE(visible_labels(d), shown);
    }));
}

void TestThemeMatrixDialog::widely_shared_threshold_follows_article_count()
{
    // With one visible article the threshold is still 2 (five articles give 3, see the table).
    seed(counted_library());
    // Created ahead of run_window() because the library filter must be set before the matrix
    // collects its columns. The filter leaves article 2 alone.
    window_ = std::make_unique<QuenmiraApp>();
    window_->filter_field()->setText("Lee, K.");
    QCOMPARE(window_->visible_articles().size(), 1);
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        QCOMPARE(d.model->columnCount(), 5);
        // One article column fits the table: it stretches to the spare width.
        QCOMPARE(d.table->horizontalHeader()->sectionResizeMode(4), QHeaderView::Stretch);
        QVERIFY(d.table->horizontalHeader()->sectionSize(4) > 220);
        QCOMPARE(d.table->horizontalHeader()->sectionSize(0), 260);
        d.occurrence_combo->setCurrentIndex(d.occurrence_combo->findData("widely_shared"));
        // Each theme of a single article has a count of 1, which is below the threshold of 2, so
        // this mode shows nothing while 'unique' shows all three.
        QCOMPARE(visible_labels(d), QStringList{});
        d.occurrence_combo->setCurrentIndex(d.occurrence_combo->findData("unique"));
        QCOMPARE(visible_labels(d), (QStringList{"Burnout", "Trust", "Voice"}));
    }));
}

// ---- concept search -------------------------------------------------------------------------

void TestThemeMatrixDialog::concept_search_hides_rows_and_highlights_spans()
{
    seed(counted_library());
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        QHash<QPair<int, int>, SpanList> painted;
        // The delegate reports each cell it paints with the spans it highlights, so the case can
        // check positions without comparing pixels. The key is row and column.
        test_seams::theme_paint_probe = [&painted](const QModelIndex& index, const SpanList& spans) {
            painted.insert({index.row(), index.column()}, spans);
        };
        // The outer blanks are dropped, while the inner text and its case stay as typed. Matching
        // ignores case, so VOICE finds Voice.
        d.search_edit->setText("  trust, VOICE  ");
        QTest::keyClick(d.search_edit, Qt::Key_Return);
        QCOMPARE(visible_labels(d), (QStringList{"Trust", "Voice"}));
        QCOMPARE(d.model->active_query(), QStringLiteral("trust, VOICE"));

        // Earlier paints may already have filled the map. grab() then paints the viewport at once,
        // so what the map holds afterwards comes from the state after the search.
        painted.clear();
        d.table->viewport()->grab();
        const int trust = row_of(d, "Trust");
        const int voice = row_of(d, "Voice");
        QVERIFY(painted.contains({trust, 0}));
        // Spans are start and end with the end excluded: the five letters of Trust are {0, 5}.
        QCOMPARE(painted.value({trust, 0}), (SpanList{{0, 5}}));
        QCOMPARE(painted.value({voice, 0}), (SpanList{{0, 5}}));
        // The article count '4' and the category match nothing: painted without highlight.
        QVERIFY(painted.contains({trust, 1}));
        QCOMPARE(painted.value({trust, 1}), SpanList{});
        // Hidden rows are not painted at all.
        QVERIFY(!painted.contains({row_of(d, "Burnout"), 0}));
        const QString html =
            ThemeMatrixHighlightDelegate::_highlight_html(d.model->theme_label_at(trust), painted.value({trust, 0}));
        QCOMPARE(html, QStringLiteral("<div><span style=\"background-color:#FFF59D;\">Trust</span></div>"));

        // Clearing shows every row again and removes the highlights.
        QTest::mouseClick(d.clear_search_button, Qt::LeftButton);
        QCOMPARE(d.search_edit->text(), QString());
        QVERIFY(!d.model->has_active_search());
        QCOMPARE(visible_labels(d).size(), 7);
        painted.clear();
        d.table->viewport()->grab();
        QCOMPARE(painted.value({trust, 0}), SpanList{});

        // A query made only of operators hides every row.
        d.search_edit->setText(" + , + ");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        QCOMPARE(visible_labels(d), QStringList{});
        // The probe refers to the local map, so it is removed before the map goes out of scope; a
        // later paint would otherwise write to a dead object.
        test_seams::theme_paint_probe = {};
    }));
}

void TestThemeMatrixDialog::hostile_records_build_and_search()
{
    // Markup-looking labels, right-to-left text, emoji and a megabyte of findings.
    QString findings = QStringLiteral("trust ");
    while (findings.size() < (1 << 20)) findings += QStringLiteral("Psychological safety predicted voice in 412 teams. ");
    findings += QStringLiteral(" <b>bold</b> idea");
    seed({{"<script>alert(1)</script>", "O'Neil & <Lee>", "2020", "",
           "<b>Bold</b> idea; \u05d0\u05de\u05d5\u05df trust; Team \U0001F91D spirit", "", "", findings}});
    QVERIFY(run_window([&](ThemeMatrixDialog& d) {
        QCOMPARE(visible_labels(d),
                 (QStringList{"<b>Bold</b> idea", "Team \U0001F91D spirit", "\u05d0\u05de\u05d5\u05df trust"}));
        QHash<QPair<int, int>, SpanList> painted;
        test_seams::theme_paint_probe = [&painted](const QModelIndex& index, const SpanList& spans) {
            painted.insert({index.row(), index.column()}, spans);
        };
        d.search_edit->setText("<b>, \U0001F91D");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        QCOMPARE(visible_labels(d), (QStringList{"<b>Bold</b> idea", "Team \U0001F91D spirit"}));
        d.table->viewport()->grab();
        QCOMPARE(painted.value({0, 0}), (SpanList{{0, 3}}));
        // In 'Team' plus blank the positions 0 to 4 are used, so the emoji is character 5 and the
        // span ends at 6. Counted in UTF-16 units it would end at 7, which would not fit the other
        // spans.
        QCOMPARE(painted.value({1, 0}), (SpanList{{5, 6}}));  // the emoji is one character
        QCOMPARE(ThemeMatrixHighlightDelegate::_highlight_html("Team \U0001F91D spirit", painted.value({1, 0})),
                 QStringLiteral("<div>Team <span style=\"background-color:#FFF59D;\">\U0001F91D</span> spirit</div>"));
        QCOMPARE(ThemeMatrixHighlightDelegate::_highlight_html("<b>Bold</b> idea", painted.value({0, 0})),
                 QStringLiteral("<div><span style=\"background-color:#FFF59D;\">&lt;b&gt;</span>Bold&lt;/b&gt; "
                                "idea</div>"));
        test_seams::theme_paint_probe = {};
        // The whole findings text reaches the evidence box.
        auto whole = std::make_shared<bool>(false);
        auto h = testsupport::on_next_modal("Theme Evidence", [&findings, whole](QWidget* w) {
            auto* e = qobject_cast<ThemeEvidenceDialog*>(w);
            *whole = e && e->evidence_view->toPlainText().contains(findings);
            w->close();
        });
        d._on_table_double_clicked(d.model->index(0, 4));
        testsupport::wait_done(h);
        QVERIFY(h->acted);
        QVERIFY(*whole);
    }));
}

void TestThemeMatrixDialog::highlight_html_data()
{
    // The expected markup is put together from these two pieces, so a different highlight colour
    // is one change here plus the strings written out in the two search cases.
    const QString open = "<span style=\"background-color:#FFF59D;\">";
    const QString close = "</span>";
    QTest::addColumn<QString>("text");
    QTest::addColumn<SpanList>("spans");
    QTest::addColumn<QString>("html");
    QTest::newRow("no spans") << "a < b\nc" << SpanList{} << "<div>a &lt; b<br/>c</div>";
    // Entities before a match must not move it: 'trust' stays on 'trust'.
    QTest::newRow("ampersand before match")
        << "R&D trust" << SpanList{{4, 9}} << "<div>R&amp;D " + open + "trust" + close + "</div>";
    QTest::newRow("markup before match") << "<b>x</b> trust" << SpanList{{9, 14}}
                                         << "<div>&lt;b&gt;x&lt;/b&gt; " + open + "trust" + close + "</div>";
    // Here the match is the markup itself: characters 1 to 3 are '<b>', which must come out
    // escaped inside the highlight.
    QTest::newRow("markup inside match") << "a<b>c" << SpanList{{1, 4}} << "<div>a" + open + "&lt;b&gt;" + close + "c</div>";
    // The spans are given out of order on purpose. Sorted, {0, 3} and {3, 5} meet at 3 and become
    // {0, 5}, which gives one highlight and not two side by side.
    QTest::newRow("touching spans are one run")
        << "abcdef" << SpanList{{3, 5}, {0, 3}} << "<div>" + open + "abcde" + close + "f</div>";
    // For three characters, {1, 40} is cut to {1, 3} and yields 'bc'. {50, 60} lies behind the
    // text and {-3, 0} ends where it begins, so both vanish without leaving an empty highlight.
    QTest::newRow("clamped to text") << "abc" << SpanList{{1, 40}, {50, 60}, {-3, 0}}
                                     << "<div>a" + open + "bc" + close + "</div>";
    // Spans count characters: an emoji is one, however many UTF-16 units it takes.
    QTest::newRow("emoji then text") << "a\U0001F600b" << SpanList{{1, 3}}
                                     << "<div>a" + open + "\U0001F600b" + close + "</div>";
    QTest::newRow("text then emoji") << "a\U0001F600b" << SpanList{{0, 2}}
                                     << "<div>" + open + "a\U0001F600" + close + "b</div>";
    // The two emoji are characters 0 and 1 and the blank is 2, so 'trust' is {3, 8}. In UTF-16
    // units it would begin at 5, which shows an error that grows with each emoji before the match.
    QTest::newRow("after two emoji") << "\U0001F600\U0001F91D trust" << SpanList{{3, 8}}
                                     << "<div>\U0001F600\U0001F91D " + open + "trust" + close + "</div>";
    // The text has two characters but three UTF-16 units. The end 3 must be cut to 2 characters;
    // taken as units it would look valid and stay uncut.
    QTest::newRow("clamped in characters")
        << "\U0001F600x" << SpanList{{1, 3}} << "<div>\U0001F600" + open + "x" + close + "</div>";
    // A newline inside a match becomes a break within the same highlight, so the run is not split
    // in two.
    QTest::newRow("line break in match") << "a\nb" << SpanList{{0, 3}} << "<div>" + open + "a<br/>b" + close + "</div>";
    QTest::newRow("right to left") << "\u05d0\u05de\u05d5\u05df trust" << SpanList{{0, 4}}
                                   << "<div>" + open + "\u05d0\u05de\u05d5\u05df" + close + " trust</div>";
}

void TestThemeMatrixDialog::highlight_html()
{
    QFETCH(QString, text);
    QFETCH(SpanList, spans);
    QFETCH(QString, html);
    QCOMPARE(ThemeMatrixHighlightDelegate::_highlight_html(text, spans), html);
}

void TestThemeMatrixDialog::painter_reuses_laid_out_text()
{
    seed(counted_library());
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        d.search_edit->setText("trust");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        d.table->viewport()->grab();
        // The first paint after the search lays out the texts. The two repeats must find all of
        // them again, so the counter has to stand still.
        const int built = d.delegate->_documents_built();
        QVERIFY(built > 0);
        d.table->viewport()->grab();
        d.table->viewport()->grab();
        QCOMPARE(d.delegate->_documents_built(), built);
        // A new span set is a new document.
        d.search_edit->setText("trus");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        d.table->viewport()->grab();
        QVERIFY(d.delegate->_documents_built() > built);
    }));
}

// ---- inspector ------------------------------------------------------------------------------

void TestThemeMatrixDialog::inspector_and_buttons()
{
    seed(counted_library());
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        QVERIFY(!d.open_evidence_button->isEnabled());
        QVERIFY(!d.article_details_button->isEnabled());
        QVERIFY(!d.open_pdf_button->isEnabled());

        const int trust = row_of(d, "Trust");
        click_cell(d, trust, 0);  // a fixed column: no active article yet
        QCOMPARE(d.theme_label->text(), QStringLiteral("Trust"));
        // Four of the five articles name Trust, and 4 / 5 gives 80.0%.
        QCOMPARE(d.meta_label->text(), QStringLiteral("Articles: 4\nCoverage: 80.0%\nOrigin: Construct"));
        QCOMPARE(d.supporting_list->count(), 4);
        QList<qint64> ids;
        for (int i = 0; i < d.supporting_list->count(); ++i)
            ids << d.supporting_list->item(i)->data(Qt::UserRole).toLongLong();
        // The list follows the matrix columns, newest first and without article 5, which has no
        // Trust. Item 1 is therefore article 3 and item 3 is article 1; later steps rely on these
        // positions.
        QCOMPARE(ids, (QList<qint64>{4, 3, 2, 1}));  // column order
        auto* label = qobject_cast<QLabel*>(d.supporting_list->itemWidget(d.supporting_list->item(3)));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("<div>Smith, J. (2020): <i>Trust at work</i></div>"));
        QCOMPARE(d.supporting_list->item(0)->sizeHint().height(), 75);
        QVERIFY(!d.open_evidence_button->isEnabled());
        QVERIFY(!d.article_details_button->isEnabled());

        // An article column: that article is active.
        click_cell(d, trust, column_of(d, 5));  // article 5 has no 'Trust'
        QCOMPARE(d.active_article_id(), std::optional<qint64>(5));
        // Evidence needs a filled cell, while details and PDF only need an article. An empty cell
        // therefore enables the last two and leaves the first off.
        QVERIFY(!d.open_evidence_button->isEnabled());
        QVERIFY(d.article_details_button->isEnabled());
        QVERIFY(d.open_pdf_button->isEnabled());

        // A selected supporting article takes precedence over the table's column.
        d.supporting_list->setCurrentRow(1);
        // The table still has article 5 as its current column. The list selection wins, and since
        // article 3 does have Trust the evidence button comes on.
        QCOMPARE(d.active_article_id(), std::optional<qint64>(3));
        QVERIFY(d.open_evidence_button->isEnabled());

        // A new search resets the inspector.
        d.search_edit->setText("voice");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        QCOMPARE(d.theme_label->text(), QStringLiteral("Select a theme row"));
        QCOMPARE(d.meta_label->text(), QStringLiteral("Articles: \u2014\nCoverage: \u2014\nOrigin: \u2014"));
        QCOMPARE(d.supporting_list->count(), 0);
        QVERIFY(!d.selected_row());
        QVERIFY(!d.open_pdf_button->isEnabled());
    }));
}

void TestThemeMatrixDialog::evidence_from_each_entry_point()
{
    seed(counted_library());
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        struct Seen {
            QString header;
            QString text;
        };
        // Runs an action that should open the evidence dialog and returns what it showed. The
        // handler is set up first because the action does not return while the dialog is open. A
        // missing dialog or a wrong parent comes back as text in the header, so comparing the
        // header reports it.
        auto expect_evidence = [&d](const std::function<void()>& act) {
            auto seen = std::make_shared<Seen>();
            auto h = testsupport::on_next_modal("Theme Evidence", [seen, &d](QWidget* w) {
                auto* e = qobject_cast<ThemeEvidenceDialog*>(w);
                if (e) {
                    seen->header = e->header_label->text();
                    seen->text = e->evidence_view->toPlainText();
                }
                if (w->parentWidget() != &d) seen->header = "wrong parent";
                w->close();
            });
            act();
            testsupport::wait_done(h);
            return h->acted ? *seen : Seen{"not shown", {}};
        };
        const int trust = row_of(d, "Trust");
        const int col4 = column_of(d, 4);
        const QString header = "<b>Theme:</b> Trust<br><b>Source:</b> Diaz, M.: 2022: Workload and trust";
        // Each field with evidence forms a block under its name, and a blank line separates the
        // blocks. The findings are quoted whole because they mention trust; the research problem
        // 'Workload' does not and is left out.
        const QString text = "[Key Constructs / Concepts]\nTrust\n\n[Key Findings]\nWorkload grew; trust fell";

        // Double-click on an article cell.
        Seen s = expect_evidence([&] { d._on_table_double_clicked(d.model->index(trust, col4)); });
        QCOMPARE(s.header, header);
        QCOMPARE(s.text, text);

        // The inspector's button, and a double-click on a supporting article.
        click_cell(d, trust, col4);
        s = expect_evidence([&] { QTest::mouseClick(d.open_evidence_button, Qt::LeftButton); });
        QCOMPARE(s.text, text);
        d.supporting_list->setCurrentRow(3);  // article 1
        s = expect_evidence([&] {
            QListWidgetItem* item = d.supporting_list->item(3);
            // The item's rectangle is in viewport coordinates, so the item is scrolled into view
            // before its centre is taken, and both clicks go to the viewport.
            d.supporting_list->scrollToItem(item);
            const QPoint at = d.supporting_list->visualItemRect(item).center();
            QTest::mouseClick(d.supporting_list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(d.supporting_list->viewport(), Qt::LeftButton, {}, at);
        });
        QCOMPARE(s.header, QStringLiteral("<b>Theme:</b> Trust<br><b>Source:</b> Smith, J.: 2020: Trust at work"));

        // The cell menu's first entry.
        std::unique_ptr<QMenu> menu(d._cell_menu(d.model->index(trust, column_of(d, 3))));
        QVERIFY(menu);
        s = expect_evidence([&] { menu->actions().at(0)->trigger(); });
        QCOMPARE(s.header, QStringLiteral("<b>Theme:</b> Trust<br><b>Source:</b> Ng, A.: 2019: Safety at sea"));

        // Double-clicks on fixed columns and on empty cells open nothing.
        auto none = testsupport::on_next_modal(
            "Theme Evidence", [](QWidget* w) { w->close(); }, 300);
        d._on_table_double_clicked(d.model->index(trust, 0));
        d._on_table_double_clicked(d.model->index(trust, column_of(d, 5)));
        testsupport::wait_done(none);
        QVERIFY(!none->acted);
    }));
}

void TestThemeMatrixDialog::cell_menu_and_callbacks()
{
    // Holds the PDF of article 4 and must live until both windows below are done with it.
    QTemporaryDir scratch;
    seed(counted_library(), {4}, scratch.path());
    QVERIFY(run_window([this](ThemeMatrixDialog& d) {
        const int trust = row_of(d, "Trust");
        // A null menu means there is nothing to offer for the cell, so a caller has to test for it
        // before showing anything.
        QVERIFY(!d._cell_menu(d.model->index(trust, 0)));  // fixed columns have no menu
        QVERIFY(!d._cell_menu(d.model->index(trust, 3)));
        std::unique_ptr<QMenu> with_cell(d._cell_menu(d.model->index(trust, column_of(d, 4))));
        QCOMPARE(texts(with_cell->actions()),
                 (QStringList{"View full evidence", "Open Article Details", "Open Article PDF"}));
        std::unique_ptr<QMenu> without_cell(d._cell_menu(d.model->index(trust, column_of(d, 5))));
        // Article 5 has no Trust, so the evidence entry is left out rather than greyed. The other
        // entries move up by one, which is why details is entry 0 here and entry 1 in the menu
        // above.
        QCOMPARE(texts(without_cell->actions()), (QStringList{"Open Article Details", "Open Article PDF"}));

        // Article 4 has a stored PDF: it opens without a message.
        with_cell->actions().at(2)->trigger();
        QCOMPARE(pdf_calls_, QList<qint64>{4});
        QCOMPARE(opened_.size(), 1);
        QVERIFY(dialogs::history().isEmpty());
        // Article 5 has none.
        without_cell->actions().at(1)->trigger();
        QCOMPARE(pdf_calls_, (QList<qint64>{4, 5}));
        // The size is checked too, so that the missing PDF is not reported twice.
        QCOMPARE(dialogs::history().size(), 1);
        QCOMPARE(dialogs::history()[0].title, QStringLiteral("Open Article PDF"));
        QCOMPARE(dialogs::history()[0].text, QStringLiteral("No PDF available for this article."));

        // The details entry opens the library's details dialog for the cell's article.
        auto details = testsupport::reject_next_modal("Article Details");
        without_cell->actions().at(0)->trigger();
        testsupport::wait_done(details);
        QVERIFY2(details->acted, qPrintable(details->error));
        QCOMPARE(details_calls_, QList<qint64>{5});

        // The inspector's buttons do the same for the active article.
        click_cell(d, trust, column_of(d, 4));
        QTest::mouseClick(d.open_pdf_button, Qt::LeftButton);
        QCOMPARE(pdf_calls_.last(), qint64(4));
        // Article 4 was opened twice, from the menu and from the button. The request for article 5
        // reached the callback but never the opener.
        QCOMPARE(opened_.size(), 2);
    }));

    // Without callbacks the window offers only the evidence.
    QVERIFY(run_window(
        [](ThemeMatrixDialog& d) {
            const int trust = row_of(d, "Trust");
            std::unique_ptr<QMenu> menu(d._cell_menu(d.model->index(trust, column_of(d, 4))));
            QCOMPARE(texts(menu->actions()), QStringList{"View full evidence"});
            // With an empty cell and no callbacks not one entry is left, so the result is no menu
            // instead of an empty one.
            QVERIFY(!d._cell_menu(d.model->index(trust, column_of(d, 5))));
            click_cell(d, trust, column_of(d, 4));
            QVERIFY(d.open_evidence_button->isEnabled());
            QVERIFY(!d.article_details_button->isEnabled());
            QVERIFY(!d.open_pdf_button->isEnabled());
        },
        [](ThemeMatrixArgs& args) {
            args.open_article_callback = {};
            args.open_pdf_callback = {};
        }));
}

void TestThemeMatrixDialog::callbacks_that_throw()
{
    seed(counted_library());
    QVERIFY(run_window(
        [](ThemeMatrixDialog& d) {
            const int trust = row_of(d, "Trust");
            click_cell(d, trust, column_of(d, 4));
            QTest::mouseClick(d.open_pdf_button, Qt::LeftButton);
            QTest::mouseClick(d.article_details_button, Qt::LeftButton);
            const auto shown = dialogs::history();
            QCOMPARE(shown.size(), 2);
            // An exception from the PDF callback is handled like a plain false: the user gets the
            // usual message, and 'disk gone' is not shown. The details callback has no result to
            // report failure with, so its exception text appears in a warning. Neither may escape
            // into Qt's event handling.
            QCOMPARE(shown[0].text, QStringLiteral("No PDF available for this article."));
            QCOMPARE(shown[1].icon, QMessageBox::Warning);
            QCOMPARE(shown[1].text, QStringLiteral("Could not open the article details.\n\nviewer crashed"));
        },
        [](ThemeMatrixArgs& args) {
            args.open_pdf_callback = [](qint64) -> bool { throw std::runtime_error("disk gone"); };
            args.open_article_callback = [](qint64) { throw std::runtime_error("viewer crashed"); };
        }));
}

void TestThemeMatrixDialog::supporting_citation_data()
{
    QTest::addColumn<QString>("citation");
    QTest::addColumn<QString>("html");
    QTest::newRow("dashes") << "Smith, J. - 2020 - A study of trust"
                            << "<div>Smith, J. (2020): <i>A study of trust</i></div>";
    QTest::newRow("colons") << "Smith, J.; Doe, A.: 2020: A study of trust"
                            << "<div>Smith, J.; Doe, A. (2020): <i>A study of trust</i></div>";
    QTest::newRow("year only") << "Smith, J.: 2020"
                               << "<div>Smith, J. (2020)</div>";
    // Nothing stands before the year, so the whole citation takes the place of the authors, and
    // year and title then follow as usual.
    QTest::newRow("year first") << "2020: Title"
                                << "<div>2020: Title (2020): <i>Title</i></div>";
    QTest::newRow("no year") << "Article 7"
                             << "<div>Article 7</div>";
    // '120201' contains 2020, but digits touch it on both sides, so it does not count as a year
    // and the text stays as it is.
    QTest::newRow("year inside a number") << "Report 120201"
                                          << "<div>Report 120201</div>";
    QTest::newRow("markup escaped") << "<b>Lee</b> & Co: 2019: x < y"
                                    << "<div>&lt;b&gt;Lee&lt;/b&gt; &amp; Co (2019): <i>x &lt; y</i></div>";
    // Blank input gives an empty string and not an empty div.
    QTest::newRow("blank") << "   "
                           << "";
}

void TestThemeMatrixDialog::supporting_citation()
{
    QFETCH(QString, citation);
    QFETCH(QString, html);
    QCOMPARE(theme_matrix_dialog::_format_supporting_citation(citation), html);
}

// ---- export ---------------------------------------------------------------------------------

void TestThemeMatrixDialog::csv_round_trip_of_rows_in_view()
{
    seed({
        {"Trust, \"voice\" and \U0001F600\r\nin teams", "M\u00fcller, K.", "2020", "", "Trust; Caf\u00e9 culture"},
        {"Plain", "Ng, A.", "2019", "", "Trust; Burnout; The \"quoted\" model"},
    });
    const QString path = QDir(data_->path()).filePath("out/theme_matrix.csv");
    // The folder is made here because writing a file does not create its parent folders.
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(run_window([&](ThemeMatrixDialog& d) {
        d.search_edit->setText("trust, caf\u00e9, quoted");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        // Queued before the click, since the export asks for the file name while the click is
        // being handled.
        dialogs::set_next_answer(dialogs::Answer::file(path));
        QTest::mouseClick(d.export_button, Qt::LeftButton);
    }));
    const auto shown = dialogs::history();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, dialogs::DialogKind::SaveFile);
    QCOMPARE(shown[0].title, QStringLiteral("Export Theme Matrix to CSV"));
    QCOMPARE(shown[0].initial, QStringLiteral("theme_matrix.csv"));
    QCOMPARE(shown[0].filter, QStringLiteral("CSV files (*.csv)"));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Also shows that the file begins with the heading itself and has no byte order mark in front
    // of it. The file is opened without text mode, so the line ends reach the checks untranslated.
    QVERIFY(bytes.startsWith("Theme,Articles,Coverage %,Origin,"));
    QVERIFY(bytes.contains("\r\n"));

    // Python's reader serves as an independent judge of the quoting: an error made in writing
    // cannot be cancelled out by the same error in reading.
    const QList<QStringList> rows = read_csv_with_python(path);
    const QString first = "M\u00fcller, K.: 2020: Trust, \"voice\" and \U0001F600\r\nin teams";
    QCOMPARE(rows.size(), 4);  // 'Burnout' is hidden by the search
    // The newest article comes first here as well, so 'Plain' stands before the long title
    // although it was stored second.
    QCOMPARE(rows[0], (QStringList{"Theme", "Articles", "Coverage %", "Origin", "Ng, A.: 2019: Plain", first}));
    // One of two articles is 50.0, and the empty field keeps its place in the column of the
    // article that does not name the theme.
    QCOMPARE(rows[1], (QStringList{"Caf\u00e9 culture", "1", "50.0", "Construct", "", "Caf\u00e9 culture"}));
    QCOMPARE(rows[2], (QStringList{"The \"quoted\" model", "1", "50.0", "Construct", "The \"quoted\" model", ""}));
    QCOMPARE(rows[3], (QStringList{"Trust", "2", "100.0", "Construct", "Trust", "Trust"}));
}

void TestThemeMatrixDialog::csv_failure_keeps_earlier_file()
{
    // A header of long citations makes the file larger than the limit below, so the write
    // fails part-way, as on a full disk.
    QList<Seed> library;
    // Four titles of 30000 characters put about 120000 bytes into the heading line alone, far
    // above the 16384 allowed below.
    for (int i = 0; i < 4; ++i) library << Seed{QString(30000, QChar(u'a' + i)), "Lee, K.", "2020", "", "Trust"};
    seed(library);
    const QString path = QDir(data_->path()).filePath("earlier.csv");
    {
        // The inner scope closes the file, so its content is on disk before the export goes for
        // the same path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's earlier export\r\n");
    }
    QVERIFY(run_window([&](ThemeMatrixDialog& d) {
        // Writing past the size limit raises this signal, which by default ends the process.
        // Ignored, it lets the write fail with an error that the export can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit goes down, because an unprivileged process can raise that one again
        // but not the hard limit. It holds for the whole process, so it is put back as soon as the
        // export returns.
        small.rlim_cur = 16 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        dialogs::set_next_answer(dialogs::Answer::file(path));
        d.export_csv();
        setrlimit(RLIMIT_FSIZE, &old);
    }));
    const auto shown = dialogs::history();
    // The first entry is the file dialog, the second the warning. The warning must also say
    // something after its fixed opening, so the reason for the failure is not lost.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[1].title, QStringLiteral("Export CSV"));
    QCOMPARE(shown[1].icon, QMessageBox::Warning);
    QVERIFY2(shown[1].text.startsWith("Could not export Theme Matrix to CSV.\n\n"), qPrintable(shown[1].text));
    QVERIFY(shown[1].text.size() > QStringLiteral("Could not export Theme Matrix to CSV.\n\n").size());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("the user's earlier export\r\n"));
    // The pattern is open at both ends and hidden files are included, so a partly written file
    // left beside the old one would show up here.
    QCOMPARE(QDir(data_->path()).entryList({"*earlier.csv*"}, QDir::Files | QDir::Hidden), QStringList{"earlier.csv"});
}

void TestThemeMatrixDialog::csv_nothing_to_export_and_cancel()
{
    // The only text is a sentence in the theories field, which yields no theme. The matrix then
    // has no rows but still 4 + 1 columns.
    seed({{"Only narrative", "Lee, K.", "2020", "The authors argue that trust matters.", ""}});
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        QCOMPARE(d.model->rowCount(), 0);
        QCOMPARE(d.model->columnCount(), 5);  // the article still has its column
        QTest::mouseClick(d.export_button, Qt::LeftButton);
    }));
    auto shown = dialogs::history();
    // One message and no file dialog: the window looks for rows before it asks where to save.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Export CSV"));
    QCOMPARE(shown[0].text, QStringLiteral("Nothing to export."));

    dialogs::reset();
    dialogs::set_show_unanswered(false);
    // Adds a record that does have a theme, so that the export gets past the empty check and
    // reaches the file dialog. The library window already exists and has to be reloaded to list
    // it.
    QVERIFY(db_handler::save_review({{"title", "T"}, {"authors", "A"}, {"key_constructs_concepts", "Trust"}}));
    window_->reload();
    QVERIFY(run_window([](ThemeMatrixDialog& d) {
        dialogs::set_next_answer(dialogs::Answer::cancel());
        d.export_csv();
    }));
    shown = dialogs::history();
    // Cancelling is no error, so no message follows and no file is made.
    QCOMPARE(shown.size(), 1);  // the save dialog only
    QVERIFY(shown[0].cancelled);
    QVERIFY(QDir(data_->path()).entryList({"*.csv"}, QDir::Files).isEmpty());
}

// ---- looks ----------------------------------------------------------------------------------

void TestThemeMatrixDialog::grabs_of_a_realistic_library()
{
    const QStringList theories = {"Job Demands-Resources model",
                                  "Conservation of Resources theory",
                                  "Social exchange theory",
                                  "Self-determination theory",
                                  "Leader-member exchange theory",
                                  "Social identity theory",
                                  "Boundary theory",
                                  "Safety climate theory"};
    const QStringList constructs = {"Burnout",
                                    "Work engagement",
                                    "Job demands",
                                    "Job resources",
                                    "Social support",
                                    "Psychological safety",
                                    "Employee voice",
                                    "Trust",
                                    "Turnover intention",
                                    "Autonomy",
                                    "Safety climate",
                                    "Wellbeing",
                                    "Remote work",
                                    "Work-life balance",
                                    "Emotional exhaustion",
                                    "Self-efficacy",
                                    "Role ambiguity",
                                    "Job crafting"};
    const QStringList surnames = {"Smith", "Okafor",    "Garc\u00eda", "M\u00fcller",        "Ito",  "Chen", "Van der Berg",
                                  "Nkosi", "Lindqvist", "Haddad",      "\u05db\u05d4\u05df", "Rossi"};
    QList<Seed> library;
    for (int i = 0; i < 60; ++i) {
        Seed s;
        // Fixed arithmetic instead of random picks, so every run builds the same library. For i =
        // 0 the title is 'Burnout and job resources among remote workers'.
        s.title = QStringLiteral("%1 and %2 among %3 workers")
                      .arg(constructs[i % 18], constructs[(i * 7 + 3) % 18].toLower(), i % 2 ? "hospital" : "remote");
        s.authors = surnames[i % 12] + QStringLiteral(", %1.").arg(QChar(u'A' + i % 26));
        s.year = QString::number(2010 + i % 14);
        // Two of three articles get a second theory: i = 0 has one, i = 1 has entries 1 and 4.
        s.theories = theories[i % 8] + (i % 3 ? "; " + theories[(i + 3) % 8] : QString());
        // The steps of 7 and 5 spread the constructs over the articles and sometimes meet: for i =
        // 8 both give index 5, so 'Psychological safety' is listed twice in that article.
        s.constructs =
            QStringList{constructs[i % 18], constructs[(i * 7 + 3) % 18], constructs[(i * 5 + 1) % 18]}.join("; ");
        s.gaps = i % 4 ? QString() : QStringLiteral("Longitudinal evidence");
        s.findings =
            QStringLiteral("%1 predicted %2; trust \U0001F91D mattered.").arg(constructs[i % 18], constructs[(i + 1) % 18]);
        library << s;
    }
    seed(library);
    const QString dir = testsupport::scratch_root();
    QVERIFY(run_window([&](ThemeMatrixDialog& d) {
        // 60 articles and the four fixed columns.
        QCOMPARE(d.model->columnCount(), 64);
        // Only saving the picture is checked, not how it looks; the files are there to be viewed
        // by a person.
        QVERIFY(d.grab().save(QDir(dir).filePath("theme_matrix_window.png")));
        d.search_edit->setText("burnout, trust + theory, \"social support\"");
        QTest::mouseClick(d.find_button, Qt::LeftButton);
        QVERIFY(!visible_labels(d).isEmpty());
        click_cell(d, row_of(d, "Burnout"), 4);
        QVERIFY(d.grab().save(QDir(dir).filePath("theme_matrix_search.png")));

        const int burnout = row_of(d, "Burnout");
        int column = 4;
        while (column < d.model->columnCount() && !d.model->cell_at(burnout, column)) ++column;
        const auto summary = d.model->evidence_for_cell(burnout, column);
        QVERIFY(summary);
        ThemeEvidenceDialog e(&d, "Burnout", d.model->article_header_at(column)->citation, summary);
        // Shown without being modal, so the case carries on and can grab it. It is a local object
        // and is destroyed before its parent, the matrix window.
        e.show();
        QVERIFY(e.grab().save(QDir(dir).filePath("theme_evidence.png")));
    }));
}

// Supplies main() with an application object and runs the slots. The class with Q_OBJECT is
// declared in a source file, so its generated moc code has to be included at the end.
QTEST_MAIN(TestThemeMatrixDialog)
#include "tst_theme_matrix_dialog.moc"
