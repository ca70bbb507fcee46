/*
 * Seeds a small article store, opens the library window on it and compares what the table, the
 * status line, the dialogs, the log and the store show after clicks, typing, sorting, reloads and
 * background results. A test seeds before it builds the window, because the constructor reads the
 * store or starts a background read of it. Rows appear newest first, so with the five seeded
 * articles row r holds id 5 - r until a sort, a filter or a view changes that. The drawing tests
 * compare images from the table's own text delegate with those of the plain Qt delegate.
 */
#include "library_window_fixture.h"
#include "main.h"
#include "modules/evidence_background.h"
#include "modules/evidence_store.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QThreadPool>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtGui/QTextDocument>
#include <QtWidgets/QToolBar>
#include <QtTest/QAbstractItemModelTester>

using namespace library_window_test;
using testsupport::LogCapture;

class TestLibraryTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void strip_parentheses_data();
    void strip_parentheses();
    void table_cells_icons_and_tips();
    void text_cells_draw_as_the_style_does_data();
    void text_cells_draw_as_the_style_does();
    void library_table_looks_as_the_style_draws_it();
    void model_passes_model_tester();
    void filter_typing_data();
    void filter_typing();
    void clear_filter_and_log_line();
    void typing_at_once_on_a_large_library();
    void header_sort_flip_rules();
    void header_sort_after_reload_uses_new_fields();
    void flag_clicks_in_normal_view();
    void flag_click_refused_by_store();
    void pdf_cell_click();
    void copy_selected_text();
    void session_state_restore_data();
    void session_state_restore();
    void empty_library();
    void reload_keeps_view_and_filter();
    void load_in_background_fills_table_and_restores_session();
    void later_load_wins_over_one_in_background();
    void load_in_background_reports_a_store_failure();
    void articles_to_check_show_an_icon_and_a_view();

private:
    static std::unique_ptr<QuenmiraApp> shown_window() { return Fixture::shown_window(); }

    // Shared by the tests and renewed around each of them by init() and cleanup(); its opened list
    // holds the PDF paths the window asked to have opened.
    Fixture f_;
};

void TestLibraryTable::init()
{
    f_.init();
}

void TestLibraryTable::cleanup()
{
    f_.cleanup();
}

void TestLibraryTable::strip_parentheses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << QString() << QStringLiteral("");
    QTest::newRow("none") << "  Smith, J.  "
                          << "Smith, J.";
    // The blank before a parenthesis goes with it: removing only "(MIT)" would leave "Smith, J. ,
    // Ng", with a gap before the comma.
    QTest::newRow("affiliations") << "Smith, J. (MIT), Ng, A. (ETH Zürich)"
                                  << "Smith, J., Ng, A.";
    // A parenthesis ends at the first closing one. Matching up to the last would swallow " (x) B
    // (y)" and leave "A C".
    QTest::newRow("nearest close") << "A (x) B (y) C"
                                   << "A B C";
    QTest::newRow("unclosed") << "A (x B"
                              << "A (x B";
    // A line break between the two parentheses keeps them from being a pair, so the text stays
    // whole, as it does when the closing one is missing.
    QTest::newRow("not across lines") << "A (x\ny) B"
                                      << "A (x\ny) B";
    QTest::newRow("leading") << "(Editor) Lee, B."
                             << "Lee, B.";
}

void TestLibraryTable::strip_parentheses()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString got = main_window::strip_parentheses(text);
    QCOMPARE(got, expected);
    // QString compares null and empty as equal, so the comparison above would accept a null result
    // for the null row; this line demands an empty string that is not null.
    QVERIFY(!got.isNull());
}

void TestLibraryTable::text_cells_draw_as_the_style_does_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("cell");
    QTest::addColumn<int>("state");
    const int active = int(QStyle::State_Active);
    const QString sentence = QStringLiteral("Psychological safety and voice in remote teams: a three-wave study");
    QTest::newRow("one line") << QStringLiteral("Research Policy") << QSize(300, 30) << active;
    QTest::newRow("two lines") << sentence << QSize(330, 30) << active;
    QTest::newRow("elided after two lines") << sentence + u' ' + sentence << QSize(330, 30) << active;
    QTest::newRow("selected and elided") << sentence + u' ' + sentence << QSize(330, 30)
                                         << (active | int(QStyle::State_Selected));
    QTest::newRow("current cell") << sentence << QSize(330, 30) << (active | int(QStyle::State_HasFocus));
    // Without the active bit the style takes its colours from the palette's inactive group, so
    // this row covers the look of a window in the background.
    QTest::newRow("inactive window") << sentence << QSize(330, 30) << int(QStyle::State_None);
    QTest::newRow("taller row, more lines") << sentence + u' ' + sentence + u' ' + sentence << QSize(200, 75) << active;
    // There is no blank to break at, so this row covers a line that cannot be wrapped between
    // words to fit 90 pixels.
    QTest::newRow("one word wider than the cell")
        << QStringLiteral("Supercalifragilisticexpialidocious") << QSize(90, 30) << active;
    QTest::newRow("line breaks in the field")
        << QStringLiteral("First line\nsecond line\nthird line\nfourth line") << QSize(300, 30) << active;
    QTest::newRow("right to left") << QStringLiteral("مراجعة الأدبيات حول الثقة في الفرق البعيدة والقيادة والابتكار")
                                   << QSize(160, 30) << active;
    QTest::newRow("narrow year") << QStringLiteral("2019") << QSize(20, 30) << active;
}

void TestLibraryTable::text_cells_draw_as_the_style_does()
{
    // The table's own delegate draws its text cells with fewer layouts; what it draws must be
    // what the style draws, pixel for pixel, also when it draws a cell from the lines it kept:
    // the same text in another place, after the same text in another size and state.
    QFETCH(QString, text);
    QFETCH(QSize, cell);
    QFETCH(int, state);
    QTableView view;
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(text));
    view.setModel(&model);
    view.setWordWrap(true);
    const QModelIndex index = model.index(0, 0);
    const QPoint elsewhere(37, 23);
    // Draws the one cell with a given delegate and returns just the cell's pixels, so that images
    // painted at different places can be compared directly. The option is filled from the view
    // first, for its font and palette, and the fields the test controls are set afterwards; the
    // state in particular replaces the one read from the view.
    auto draw = [&](const QStyledItemDelegate& delegate, QSize size, QPoint at, int drawn_state) {
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        option.rect = QRect(at, size);
        option.features |= QStyleOptionViewItem::WrapText;
        option.textElideMode = Qt::ElideRight;
        option.state = QStyle::State_Enabled | QStyle::StateFlag(drawn_state);
        // Larger than the cell by the offset, so the cell fits at either place: a 300 x 30 cell
        // gets a 337 x 53 image, and at (37, 23) it ends exactly at the far corner.
        QImage image(size + QSize(elsewhere.x(), elsewhere.y()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image.copy(QRect(at, size));
    };
    // The reference: Qt's own delegate, which hands the drawing to the style.
    const QStyledItemDelegate style_drawn;
    const main_window::TextCellDelegate ours;
    const QImage expected = draw(style_drawn, cell, QPoint(), state);
    // The results of these two draws are dropped; they are there for what the delegate keeps from
    // them. The first is 40 pixels wider, so its lines may break elsewhere. The second flips the
    // active bit, which gives a different state for every row: an active cell is drawn inactive,
    // and the inactive one active.
    draw(ours, cell + QSize(40, 0), QPoint(), state);
    draw(ours, cell, elsewhere, state ^ int(QStyle::State_Active));
    for (const QPoint at : {QPoint(), elsewhere}) {
        const QImage drawn = draw(ours, cell, at, state);
        if (drawn != expected) {
            // The pictures are saved before QFAIL, which leaves the function, so both can be
            // looked at side by side after a failure.
            const QString dir = testsupport::scratch_root();
            expected.save(QDir(dir).filePath(QStringLiteral("cell_expected.png")));
            drawn.save(QDir(dir).filePath(QStringLiteral("cell_drawn.png")));
            QFAIL(qPrintable(QStringLiteral("the cell drawn at (%1, %2) differs; see %3").arg(at.x()).arg(at.y()).arg(dir)));
        }
    }
}

void TestLibraryTable::library_table_looks_as_the_style_draws_it()
{
    // The window's table with its style sheet, selection and current cell: the same pixels with
    // the table's text delegate as with the style's own drawing.
    QList<Article> articles;
    const QString sentence = QStringLiteral("Psychological safety and voice in remote teams: a three-wave study");
    for (int i = 0; i < 12; ++i) {
        // Mixes row contents: i % 3 chooses one sentence, two sentences or a single word, and i %
        // 4 leaves the year empty in articles 0, 4 and 8. The number at the end makes each title
        // different, so no two rows share the same title text.
        const QString title = i % 3 == 0 ? sentence : i % 3 == 1 ? sentence + u' ' + sentence : QStringLiteral("Short");
        articles.append({title + QStringLiteral(" %1").arg(i), QStringLiteral("Lee, B.; Smith, K. (Univ %1); Ng, A.").arg(i),
                         i % 4 ? QStringLiteral("2019") : QString(), QStringLiteral("Journal of Things %1").arg(i)});
    }
    seed(articles);
    auto w = shown_window();
    w->resize(1100, 600);
    QTest::qWait(20);
    // One click sets both the selection and the current cell, and both stay as they are for the
    // two pictures, so highlighted drawing is compared as well.
    click_cell(*w, 2, Col::Authors);
    // Pending events are handled first, so that a layout or repaint still waiting after the click
    // or the change of delegate is in the picture. Only the viewport is taken, which leaves the
    // headers out.
    const auto grab = [&] {
        QCoreApplication::processEvents();
        return w->table->viewport()->grab().toImage();
    };
    const QImage ours = grab();
    QStyledItemDelegate style_drawn;
    // Just the text columns are switched. Flag and PDF keep their drawing in both pictures and so
    // cannot cause a difference.
    for (const int column : {int(Col::Title), int(Col::Authors), int(Col::Year), int(Col::Journal)})
        w->table->setItemDelegateForColumn(column, &style_drawn);
    const QImage expected = grab();
    // A view does not take ownership of its delegates, and style_drawn, declared after the window,
    // is destroyed before it. The columns must let go of it here, or the table would be left
    // pointing to a dead object.
    for (const int column : {int(Col::Title), int(Col::Authors), int(Col::Year), int(Col::Journal)})
        w->table->setItemDelegateForColumn(column, nullptr);
    if (ours != expected) {
        const QString dir = testsupport::scratch_root();
        expected.save(QDir(dir).filePath(QStringLiteral("table_expected.png")));
        ours.save(QDir(dir).filePath(QStringLiteral("table_drawn.png")));
        QFAIL(qPrintable(QStringLiteral("the table differs; see %1").arg(dir)));
    }
}

void TestLibraryTable::table_cells_icons_and_tips()
{
    QTemporaryDir scratch;
    QList<Article> articles = library();
    // List positions count up from id 1 while rows count down from id 5: articles[1] becomes id 2
    // and is shown in row 3.
    articles[1].flagged = true;
    // Article 1 alone gets a PDF, which leaves the other rows for the grey icon. The scratch
    // folder is declared before the window and so outlives it.
    seed(articles, {1}, scratch.path());
    QuenmiraApp w;
    QAbstractItemModel* m = w.table->model();

    QCOMPARE(m->rowCount(), 5);
    QCOMPARE(ids(w.visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));  // newest first
    QCOMPARE(status(w), QStringLiteral("Showing 5 articles."));

    // Row 4 is article 1: parenthesised parts removed from the authors shown, with a PDF.
    QCOMPARE(m->index(4, Col::Title).data().toString(), QStringLiteral("Trust in Remote Teams"));
    QCOMPARE(m->index(4, Col::Authors).data().toString(), QStringLiteral("Smith, J."));
    QCOMPARE(m->index(4, Col::Authors).data(Qt::ToolTipRole).toString(), QStringLiteral("Authors: Smith, J."));
    QCOMPARE(m->index(4, Col::Year).data(Qt::ToolTipRole).toString(), QStringLiteral("Year: 2019"));
    QCOMPARE(m->index(4, Col::Journal).data(Qt::ToolTipRole).toString(), QStringLiteral("Journal: Journal of Management"));
    QCOMPARE(m->index(4, Col::Title).data(Qt::ToolTipRole).toString(), QStringLiteral("Title: Trust in Remote Teams"));
    QCOMPARE(m->index(4, Col::Pdf).data(Qt::ToolTipRole).toString(), QStringLiteral("PDF attached - click to open"));
    // QIcon has no comparison of its own, so icons are turned into images and compared by their
    // pixels.
    QCOMPARE(icon_image(m->index(4, Col::Pdf).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("pdf_active.png")));
    QVERIFY(m->index(4, Col::Pdf).data().isNull());  // icon cells carry no text

    // Row 3 is article 2: flagged, no PDF.
    QCOMPARE(m->index(3, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Remove review flag"));
    QCOMPARE(icon_image(m->index(3, Col::Flag).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("green_flag.png")));
    QCOMPARE(m->index(3, Col::Pdf).data(Qt::ToolTipRole).toString(), QStringLiteral("No PDF attached"));
    QCOMPARE(icon_image(m->index(3, Col::Pdf).data(Qt::DecorationRole)), icon_image(main_window::safe_icon("pdf_grey.png")));
    QCOMPARE(m->index(4, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(icon_image(m->index(4, Col::Flag).data(Qt::DecorationRole)),
             icon_image(main_window::safe_icon("white_flag.png")));
    // Guards the checks above: if neither flag file could be loaded, both would fall back to the
    // same icon and the comparisons would pass without telling the flags apart.
    QVERIFY(icon_image(main_window::safe_icon("green_flag.png")) != icon_image(main_window::safe_icon("white_flag.png")));

    // Article 3 has no year: empty text, bare prefix in the tip.
    QCOMPARE(m->index(2, Col::Year).data().toString(), QString());
    QCOMPARE(m->index(2, Col::Year).data(Qt::ToolTipRole).toString(), QStringLiteral("Year: "));

    // A title that looks like markup reads as written, in the cell and in its tip.
    QCOMPARE(m->index(0, Col::Title).data().toString(), QStringLiteral("Effects of <i>p</i> < .05"));
    const QString tip = m->index(0, Col::Title).data(Qt::ToolTipRole).toString();
    QVERIFY(Qt::mightBeRichText(tip));  // so a tool tip renders it, and shows the text below
    // Reads the tip the way a tool tip does. Had the title gone in unescaped, "<i>" would be taken
    // as a tag and be missing from the plain text.
    QTextDocument doc;
    doc.setHtml(tip);
    QCOMPARE(doc.toPlainText(), QStringLiteral("Title: Effects of <i>p</i> < .05"));
    // Status messages quote article titles, so the label must not interpret markup such as that in
    // article 5's title.
    QCOMPARE(w.status_label->textFormat(), Qt::PlainText);

    // Only the four text columns belong to a selected row.
    for (int c = 0; c < 6; ++c) QCOMPARE(m->index(0, c).flags().testFlag(Qt::ItemIsSelectable), c < Col::Flag);
    QVERIFY(!m->index(0, 0).flags().testFlag(Qt::ItemIsEditable));

    // Without the asset the theme's document icon stands in (null under a bare platform).
    QCOMPARE(icon_image(main_window::safe_icon("no_such_icon.png")), icon_image(QIcon::fromTheme("document")));
}

void TestLibraryTable::model_passes_model_tester()
{
    QList<Article> articles = library();
    articles[2].flagged = true;
    seed(articles);
    auto w = shown_window();
    // From here on the tester follows the model's signals and checks its rules at each change; in
    // this mode a breach counts as a test failure. That is why the steps below need hardly any
    // comparisons of their own. Declared after the window, it is destroyed before the model it
    // watches.
    QAbstractItemModelTester tester(w->table->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Every way the rows change: filter down, to nothing, back, sort, flag, reload, delete all.
    QTest::keyClicks(w->filter_lineedit, "smith");
    w->filter_lineedit->setText(QStringLiteral("zzz"));
    w->filter_lineedit->clear();
    click_header(*w, Col::Title);
    click_header(*w, Col::Title);
    click_cell(*w, 0, Col::Flag);
    w->show_flagged_articles();
    w->load_articles_from_db();
    {
        // A second connection, closed at the end of the block, so that the window does not know of
        // the deletion until it reads the store again.
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DELETE FROM journal_reviews");
    }
    w->load_articles_from_db();
    QCOMPARE(w->table->model()->rowCount(), 0);
}

void TestLibraryTable::filter_typing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("expected");
    // Typed text is lower-cased and its runs of blanks are reduced to one, so this searches for
    // "trust in".
    QTest::newRow("capitals and blanks") << "TRUST   in" << QList<qint64>{1};
    // Nothing is left after the blanks are reduced, and an empty query matches every article.
    QTest::newRow("blanks only") << "   " << QList<qint64>{5, 4, 3, 2, 1};
    // The title ends in "Teams" and the authors begin with "Smith": the fields are searched as one
    // text with a blank between them, so a query may run across the border.
    QTest::newRow("across fields") << "teams smith" << QList<qint64>{1};
    QTest::newRow("newest first") << "voice" << QList<qint64>{3, 2};
    QTest::newRow("collapsed in the text too") << "predicts voice" << QList<qint64>{3};
    // The authors cell of article 1 shows just "Smith, J.", yet the parenthesised part that is cut
    // from the display can still be found.
    QTest::newRow("raw authors") << "university of x" << QList<qint64>{1};
    // Lower-casing gives "strasse", which is not in "straße of innovation". Case folding would
    // turn the sharp s into "ss" and find it, as the title sort does; the next row types the
    // letter itself and gets article 4.
    QTest::newRow("lower-case, not folded") << "STRASSE" << QList<qint64>{};
    QTest::newRow("sharp s") << "STRAßE" << QList<qint64>{4};
    QTest::newRow("markup as text") << "<i>p</i> <" << QList<qint64>{5};
    QTest::newRow("no match") << "zzz" << QList<qint64>{};
}

void TestLibraryTable::filter_typing()
{
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, expected);
    seed(library());
    auto w = shown_window();
    QTest::keyClicks(w->filter_lineedit, typed);
    // The field keeps what was typed, capitals and double blanks included; the tidied form is used
    // for the search alone.
    QCOMPARE(w->filter_lineedit->text(), typed);
    QCOMPARE(ids(w->visible_articles()), expected);
    QCOMPARE(w->table->model()->rowCount(), expected.size());
    // The total stays at the size of the current view, and the wording is "Filtered" even when
    // blanks alone were typed and the count is 5 of 5.
    QCOMPARE(status(*w), QStringLiteral("Filtered %1 of 5 articles.").arg(expected.size()));
    // The matrix works on the filtered rows in the same order, not on the whole library.
    QCOMPARE(ids(w->_get_visible_articles_for_matrix()), expected);
}

void TestLibraryTable::clear_filter_and_log_line()
{
    seed(library());
    auto w = shown_window();
    LogCapture log;
    QTest::keyClicks(w->filter_lineedit, "voice");
    // "voice" is found in articles 3 and 2, hence 2/5; the time varies from run to run, so any
    // number is accepted there.
    static const QRegularExpression line(QStringLiteral("^Filtered populate: 2/5 in \\d+ ms$"));
    QVERIFY2(line.match(log.lines("INFO").last()).hasMatch(), qPrintable(log.lines("INFO").last()));
    QTest::mouseClick(w->_clear_filter_button(), Qt::LeftButton);
    QCOMPARE(w->filter_lineedit->text(), QString());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    // The wording shows which path was taken: emptying the field filters again with an empty
    // query, while a fresh load would say "Showing 5 articles."
    QCOMPARE(status(*w), QStringLiteral("Filtered 5 of 5 articles."));
    // apply_filter with no text at all is the empty query.
    w->apply_filter();
    QCOMPARE(w->table->model()->rowCount(), 5);
}

void TestLibraryTable::typing_at_once_on_a_large_library()
{
    // Large enough for the search texts to be built on workers after the load, and typed into
    // before that build is done: the keystrokes stay in the field and the table follows.
    {
        sqlite_db::Connection c(config::DB_PATH());
        // Makes 6000 records in one statement, with ids equal to x because the table starts empty.
        // hex(zeroblob(400)) is 800 zeros, that is 400 pairs, each replaced by ten characters, so
        // every article carries 4000 characters of findings and the search texts take real work to
        // build.
        c.exec(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 6000) "
            "INSERT INTO journal_reviews (title, authors, year, summary, key_findings, flagged) "
            "SELECT 'Study ' || x, 'Author ' || x || ', A.', '2001', "
            "'Findings   of THE panel ' || (x % 7), replace(hex(zeroblob(400)), '00', 'Long text '), 0 FROM n");
    }
    QuenmiraApp w;
    // Lower-cased and with single blanks this is "study 5999 author", which runs from the title
    // into the authors and so fits one record.
    QTest::keyClicks(w.filter_lineedit, "STUDY  5999 author");
    QCOMPARE(w.filter_lineedit->text(), QStringLiteral("STUDY  5999 author"));  // nothing typed is lost
    // Waits with the event loop running, since the rows may follow only after the workers have
    // delivered; a plain comparison here could come too early.
    QTRY_COMPARE(ids(w.visible_articles()), (QList<qint64>{5999}));
    QCOMPARE(status(w), QStringLiteral("Filtered 1 of 6000 articles."));
    w.filter_lineedit->setText(QStringLiteral("of the panel 3"));
    // The summary ends in x % 7, so the matches are 3, 10, 17 and so on up to 5995: (5995 - 3) / 7
    // + 1 = 857. The blanks and capitals in "Findings   of THE panel" must have been evened out
    // for any to match.
    QTRY_COMPARE(w.visible_articles().size(), 857);
    QCOMPARE(w.visible_articles().first().id, 5995);  // newest first
}

void TestLibraryTable::header_sort_flip_rules()
{
    QList<Article> articles = library();
    // Has the same year as article 1 and a title that differs from it in case alone, so both sorts
    // have a tie to keep in order.
    articles << Article{"trust in remote teams", "Smith, J.", "2019", "Other Journal"};  // id 6: ties with 1
    seed(articles);
    auto w = shown_window();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{6, 5, 4, 3, 2, 1}));

    // Years compare as text, the missing one first; equal keys keep their order both ways.
    click_header(*w, Col::Year);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 5, 6, 1, 4, 2}));
    click_header(*w, Col::Year);
    QCOMPARE(w->sort_order(), Qt::DescendingOrder);
    // Not the ascending list turned round: that would put 1 before 6. Articles 6 and 1 share the
    // year 2019 and stay in the order they had, newest first, in both directions.
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2, 4, 6, 1, 5, 3}));

    // Journal, Flag and PDF headers change nothing, not even the remembered column.
    for (int section : {int(Col::Journal), int(Col::Flag), int(Col::Pdf)}) {
        // These clicks must also leave the remembered direction alone, or the next click on Year
        // would go the wrong way.
        click_header(*w, section);
        QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2, 4, 6, 1, 5, 3}));
        QCOMPARE(w->last_sorted_column(), int(Col::Year));
    }

    // Another column starts ascending; titles are case-folded ("Straße" as "strasse").
    click_header(*w, Col::Title);
    QCOMPARE(w->sort_order(), Qt::AscendingOrder);
    // Articles 6 and 1 are equal once folded and keep their earlier order. Compared by raw
    // character codes, the capital T of article 1 would come first.
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 2, 3, 4, 6, 1}));
    // The table shows the new order.
    QCOMPARE(cell(*w, 0, Col::Title).data().toString(), QStringLiteral("Effects of <i>p</i> < .05"));

    // Filtering returns to newest first but keeps the remembered sort, so the next title click flips.
    QTest::keyClicks(w->filter_lineedit, "re");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{6, 4, 3, 1}));
    click_header(*w, Col::Title);
    QCOMPARE(w->sort_order(), Qt::DescendingOrder);
    // Descending at the first click after the filter, because Title is still the remembered
    // column; the tied pair 6, 1 again keeps its order.
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{6, 1, 4, 3}));

    // Authors: the raw text, case-folded.
    click_header(*w, Col::Authors);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 4, 6, 1}));
    // Sorting never touches the all-articles list.
    QCOMPARE(ids(w->all_articles()), (QList<qint64>{6, 5, 4, 3, 2, 1}));
}

void TestLibraryTable::header_sort_after_reload_uses_new_fields()
{
    seed(library());
    auto w = shown_window();
    // Sorting by title and then by authors before the reload makes sure that any keys kept for
    // either column exist and are out of date afterwards.
    click_header(*w, Col::Title);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 2, 3, 4, 1}));
    click_header(*w, Col::Authors);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 4, 2, 1, 5}));

    // Fields changed in the store and one article gone: the next sort goes by what the reload
    // read, never by keys kept from before it.
    {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("UPDATE journal_reviews SET title = 'Zulu last', authors = 'Aardvark, A.' WHERE id = 2");
        c.exec("UPDATE journal_reviews SET title = 'Alpha first' WHERE id = 1");
        c.exec("DELETE FROM journal_reviews WHERE id = 3");
    }
    w->load_articles_from_db();
    click_header(*w, Col::Title);  // another column than the last: ascending
    // By the new titles "Alpha first" leads and "Zulu last" ends. Keys from before the reload
    // would have given 5, 2, 4, 1.
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{1, 5, 4, 2}));
    click_header(*w, Col::Authors);
    // "Aardvark, A." brings article 2 to the front; by the old authors article 4 would lead.
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2, 4, 1, 5}));
    // A record that a reload did not touch keeps sorting as before.
    click_header(*w, Col::Year);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 1, 4, 2}));
}

void TestLibraryTable::flag_clicks_in_normal_view()
{
    seed(library());
    auto w = shown_window();
    click_cell(*w, 1, Col::Flag);  // article 4
    // The flag has to arrive in three places: the store, the full list and the visible list. Both
    // lists are still newest first here, so article 4 has index 1 in each.
    QVERIFY(db_handler::get_review_by_id(4)->flagged);
    QVERIFY(w->all_articles()[1].flagged);
    QVERIFY(w->visible_articles()[1].flagged);
    QCOMPARE(cell(*w, 1, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Remove review flag"));
    QCOMPARE(status(*w), QStringLiteral("Article 'Straße of Innovation' flagged for review."));
    // A click on an icon cell never selects its row.
    QVERIFY(w->table->selectionModel()->selectedIndexes().isEmpty());

    click_cell(*w, 1, Col::Flag);
    QVERIFY(!db_handler::get_review_by_id(4)->flagged);
    QCOMPARE(cell(*w, 1, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(status(*w), QStringLiteral("Review flag removed from 'Straße of Innovation'."));
    // Taking a flag away in the normal view leaves the row where it is; only its icon and tip
    // change.
    QCOMPARE(w->table->model()->rowCount(), 5);

    // Flags set through a sorted view are the flags of the same records everywhere.
    click_header(*w, Col::Title);  // 5, 2, 3, 4, 1
    click_cell(*w, 4, Col::Flag);  // article 1
    QVERIFY(w->all_articles()[4].flagged);
    // "trust" leaves article 1 alone, so index 0 is the record flagged through the sorted view,
    // and its flag must have survived the new fill.
    w->apply_filter(QStringLiteral("trust"));
    QVERIFY(w->visible_articles()[0].flagged);
    QVERIFY(dialogs::history().isEmpty());
}

void TestLibraryTable::flag_click_refused_by_store()
{
    seed(library());
    auto w = shown_window();
    {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DELETE FROM journal_reviews WHERE id = 5");  // gone behind the window's back
    }
    // Kept for the comparison at the end: a refused change is told in the dialog and leaves the
    // status line untouched.
    const QString before = status(*w);
    click_cell(*w, 0, Col::Flag);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].icon, QMessageBox::Warning);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("Update failed"));
    QCOMPARE(dialogs::history()[0].text, QStringLiteral("The flag status could not be updated."));
    // The record in memory must still agree with its icon, so the flag may not be set there when
    // the store did not take it. The row itself stays, as nothing was reloaded.
    QVERIFY(!w->all_articles()[0].flagged);
    QCOMPARE(cell(*w, 0, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(status(*w), before);
}

void TestLibraryTable::pdf_cell_click()
{
    QTemporaryDir scratch;
    seed(library(), {4}, scratch.path());
    auto w = shown_window();
    const QString before = status(*w);

    click_cell(*w, 0, Col::Pdf);  // article 5: none
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Information);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No PDF Attached"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("No PDF found for 'Effects of <i>p</i> < .05'."));
    QCOMPARE(dialogs::history().last().format, Qt::PlainText);
    QCOMPARE(status(*w), before);
    QVERIFY(f_.opened.isEmpty());

    click_cell(*w, 1, Col::Pdf);  // article 4
    QCOMPARE(f_.opened.size(), 1);
    // The stored path is relative to the storage folder. Both sides are made canonical, so that a
    // symbolic link or a different spelling of the same folder does not count as a difference.
    QCOMPARE(QFileInfo(f_.opened[0]).canonicalFilePath(),
             QFileInfo(QDir(config::STORAGE_DIR()).filePath(db_handler::get_review_by_id(4)->pdf_path)).canonicalFilePath());
    QCOMPARE(status(*w), QStringLiteral("Opened PDF for 'Straße of Innovation'."));

    // A viewer that cannot start is never reported as opened.
    system_open::_set_opener([](const QString&) { return false; });
    // An empty filter keeps all five rows, so row 1 is still article 4, and it replaces the status
    // message left by the successful opening.
    w->apply_filter(QString());
    click_cell(*w, 1, Col::Pdf);
    QCOMPARE(status(*w), QStringLiteral("The PDF for 'Straße of Innovation' could not be opened."));
    // Still the one dialog about the article without a PDF: an opener that fails is reported in
    // the status line alone.
    QCOMPARE(dialogs::history().size(), 1);
}

void TestLibraryTable::copy_selected_text()
{
    seed(library());
    auto w = shown_window();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // With nothing selected, copying empties the clipboard; the old text makes it visible that
    // something was done at all.
    clipboard->setText(QStringLiteral("stale"));
    w->copy_selected_text();
    QCOMPARE(clipboard->text(), QString());

    click_cell(*w, 4, Col::Year);  // article 1
    QTest::keyClick(w->table, Qt::Key_C, Qt::ControlModifier);
    // A click in one cell copies the whole row, a line for each text column, with the authors as
    // the table shows them and not as they are stored. The icon columns add nothing.
    QCOMPARE(clipboard->text(), QStringLiteral("Trust in Remote Teams\nSmith, J.\n2019\nJournal of Management"));

    // While the filter field has the focus, the shortcut copies its own text instead.
    w->filter_lineedit->setText(QStringLiteral("xyz"));
    w->filter_lineedit->selectAll();
    w->filter_lineedit->setFocus();
    QTest::keyClick(w->filter_lineedit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("xyz"));
}

void TestLibraryTable::session_state_restore_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("some_flagged");
    QTest::addColumn<QList<qint64>>("visible");
    QTest::addColumn<bool>("flagged_only");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("status");
    // The first line of a session names the view and the second holds the filter; an empty list
    // means that no file is written.
    QTest::newRow("no file") << QStringList() << true << QList<qint64>{5, 4, 3, 2, 1} << false << ""
                             << "Showing 5 articles.";
    // A flagged view without flagged articles would open empty, so the window falls back to the
    // full list and forgets the view.
    QTest::newRow("flagged, none flagged")
        << QStringList{"flagged_only"} << false << QList<qint64>{5, 4, 3, 2, 1} << false << ""
        << "Showing 5 articles.";
    QTest::newRow("flagged") << QStringList{"flagged_only", ""} << true << QList<qint64>{4, 2} << true << ""
                             << "Showing 2 articles.";
    // The blanks around the stored filter are dropped before it is put in the field, so the field
    // shows "voice".
    QTest::newRow("filter") << QStringList{"all", "  voice "} << true << QList<qint64>{3, 2} << false << "voice"
                            << "Filtered 2 of 5 articles.";
    // The total is the size of the view and not of the library: articles 2 and 4 are flagged, one
    // of them matches, so the line says 1 of 2.
    QTest::newRow("flagged and filter") << QStringList{"flagged_only", "innovation"} << true << QList<qint64>{4} << true
                                        << "innovation"
                                        << "Filtered 1 of 2 articles.";
    // An unknown view name counts as the full list and does not stop the filter on the second line
    // from being used.
    QTest::newRow("unknown view") << QStringList{"everything", "teams"} << true << QList<qint64>{1} << false << "teams"
                                  << "Filtered 1 of 5 articles.";
}

void TestLibraryTable::session_state_restore()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, some_flagged);
    QFETCH(QList<qint64>, visible);
    QFETCH(bool, flagged_only);
    QFETCH(QString, field);
    QFETCH(QString, status);
    QList<Article> articles = library();
    articles[1].flagged = some_flagged;
    articles[3].flagged = some_flagged;
    seed(articles);
    if (!lines.isEmpty()) write_session(lines);

    LogCapture log;
    QuenmiraApp w;
    QCOMPARE(ids(w.visible_articles()), visible);
    QCOMPARE(w.last_view_flagged_only(), flagged_only);
    QCOMPARE(w.filter_lineedit->text(), field);
    // The fetched column named status hides the helper function of that name, hence the leading
    // colons.
    QCOMPARE(::status(w), status);
    QCOMPARE(w.table->model()->rowCount(), visible.size());
    // One fill only: the filter is put in the field without re-filtering through it.
    const QStringList info = log.lines("INFO");
    // Both kinds of line count as a fill, whether the session ends in a filtered table or in a
    // full one, so a second fill of either kind would make the sum 2.
    const auto fills = std::count_if(info.cbegin(), info.cend(), [](const QString& l) {
        return l.startsWith("Filtered populate: ") || l.startsWith("Table populated with ");
    });
    QCOMPARE(fills, 1);
    if (field.isEmpty()) {
        static const QRegularExpression line(
            QStringLiteral("^Table populated with \\d+ rows in \\d+ ms \\(load_articles_from_db\\)$"));
        QVERIFY2(std::any_of(info.cbegin(), info.cend(), [](const QString& l) { return line.match(l).hasMatch(); }),
                 qPrintable(info.join('\n')));
    }
}

void TestLibraryTable::empty_library()
{
    // A remembered view and filter have nothing to act on here; the message about the empty
    // database must win over one about zero matches.
    write_session({"flagged_only", "anything"});
    QuenmiraApp w;
    QCOMPARE(w.table->model()->rowCount(), 0);
    QCOMPARE(status(w), QStringLiteral("No articles in the database."));
    QVERIFY(!w.last_view_flagged_only());
    QVERIFY(w._get_visible_articles_for_matrix().isEmpty());
}

void TestLibraryTable::reload_keeps_view_and_filter()
{
    QList<Article> articles = library();
    // Flags articles 1, 3 and 5. "smith" then finds 3 and 1 among them, with 3 in row 0.
    articles[0].flagged = true;
    articles[2].flagged = true;
    articles[4].flagged = true;
    seed(articles);
    write_session({"all"});  // not read again during the run
    auto w = shown_window();
    w->show_flagged_articles();
    QTest::keyClicks(w->filter_lineedit, "smith");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 1}));

    click_cell(*w, 0, Col::Title);
    // The answer is laid ready before the deletion, which asks for confirmation and would
    // otherwise have nobody to answer it.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    w->delete_selected_record();
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(w->filter_lineedit->text(), QStringLiteral("smith"));
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{1}));
    // Article 3 is gone, so the flagged view holds 5 and 1, and the filter leaves 1: one of two,
    // although four articles remain in the library.
    QCOMPARE(status(*w), QStringLiteral("Filtered 1 of 2 articles."));

    // An empty field after a reload shows the whole base of the current view.
    w->filter_lineedit->clear();
    w->load_articles_from_db();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 1}));
    QCOMPARE(status(*w), QStringLiteral("Showing 2 articles."));
}

void TestLibraryTable::load_in_background_fills_table_and_restores_session()
{
    QList<Article> articles = library();
    articles[1].flagged = true;
    seed(articles);
    write_session({"flagged_only", "ng"});
    QuenmiraApp w(QuenmiraApp::FirstLoad::InBackground);
    // True straight after construction, because the result is handed over through the event loop
    // and no events have been processed yet. The waiting check below is what lets it in.
    QVERIFY(w.loading_in_background());
    QCOMPARE(status(w), QStringLiteral("Loading articles…"));
    QTRY_VERIFY(!w.loading_in_background());
    // The same as a load at once: newest first, the last session's view and filter.
    QVERIFY(w.last_view_flagged_only());
    QCOMPARE(w.filter_lineedit->text(), QStringLiteral("ng"));
    QCOMPARE(ids(w.visible_articles()), (QList<qint64>{2}));
    QCOMPARE(ids(w.all_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    // Article 2 is the only flagged one, so the view it is filtered from has a single record.
    QCOMPARE(status(w), QStringLiteral("Filtered 1 of 1 articles."));
}

void TestLibraryTable::later_load_wins_over_one_in_background()
{
    // A reload while the first read is still out (an import, say) shows the newer records; the
    // older read, arriving after, is dropped.
    seed(library());
    QuenmiraApp w(QuenmiraApp::FirstLoad::InBackground);
    // The read is done, its result not yet delivered: no events were processed since.
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(w.loading_in_background());
    // Deleted after the first read has finished, so the two reads differ: five records in the old
    // one, four in the new.
    QVERIFY(db_handler::delete_review_by_id(5));
    w.load_articles_from_db();
    QVERIFY(!w.loading_in_background());
    QCOMPARE(w.all_articles().size(), 4);
    // Gives the old result its chance to arrive. Had it been accepted, article 5 would be back and
    // the list would have five entries again.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(ids(w.all_articles()), (QList<qint64>{4, 3, 2, 1}));
    QCOMPARE(w.table->model()->rowCount(), 4);
}

void TestLibraryTable::load_in_background_reports_a_store_failure()
{
    seed(library());
    {
        sqlite_db::Connection c(config::DB_PATH());
        // With the table renamed the query fails, and the error text names the missing table,
        // which the status line is then searched for.
        c.exec("ALTER TABLE journal_reviews RENAME TO gone");
    }
    LogCapture log;
    QuenmiraApp w(QuenmiraApp::FirstLoad::InBackground);
    QTRY_VERIFY(!w.loading_in_background());
    QVERIFY(status(w).startsWith(QStringLiteral("The articles could not be loaded: ")));
    QVERIFY(status(w).contains(QStringLiteral("journal_reviews")));
    const QStringList errors = log.lines(QStringLiteral("ERROR"));
    // One failure, one line in the log: the error must not be logged once by the worker and again
    // by the window.
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].startsWith(QStringLiteral("Failed to load the articles: ")));
    QCOMPARE(w.table->model()->rowCount(), 0);
}

namespace {

// Stored evidence for a record: `unsupported` statements not found in its PDF.
void store_evidence(qint64 id, int unsupported)
{
    evidence::ArticleEvidence e;
    for (int i = 0; i < unsupported; ++i) {
        // A statement with nothing but its field and text set has no place in the PDF, and so
        // counts as one item to check.
        evidence::StatementEvidence s;
        s.field = QStringLiteral("summary");
        s.text = QStringLiteral("Claim %1.").arg(i);
        e.statements.append(s);
    }
    const auto record = db_handler::get_review_by_id(id);
    // QVERIFY leaves just this helper, before the empty record would be read; the calling test
    // runs on, although it is marked as failed.
    QVERIFY(record);
    QCOMPARE(evidence_store::write(id, QByteArray(64, 'a'), evidence_store::fields_digest(*record), e),
             evidence_store::WriteResult::written);
}

}  // namespace

void TestLibraryTable::articles_to_check_show_an_icon_and_a_view()
{
    QTemporaryDir scratch;
    seed(library(), {1, 2, 3}, scratch.path());
    store_evidence(1, 2);
    // Evidence without any statement: article 3 has been checked and has nothing open, which must
    // look the same in the table as article 2, which has not been checked.
    store_evidence(3, 0);
    QuenmiraApp w;
    QAbstractItemModel* m = w.table->model();
    const QImage warning = icon_image(w.style()->standardIcon(QStyle::SP_MessageBoxWarning));

    // Article 1 (row 4) has two items to check; article 3 (row 2) none; article 2 no evidence yet.
    QCOMPARE(icon_image(m->index(4, Col::Title).data(Qt::DecorationRole)), warning);
    QCOMPARE(m->index(4, Col::Title).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Title: Trust in Remote Teams\n2 items to check in the details"));
    QCOMPARE(m->index(4, Col::Title).data().toString(), QStringLiteral("Trust in Remote Teams"));
    for (const int row : {0, 1, 2, 3}) {
        QVERIFY(!m->index(row, Col::Title).data(Qt::DecorationRole).isValid());
        // The count is added to the tip on a line of its own, so a tip without a line break
        // carries no count.
        QVERIFY(!m->index(row, Col::Title).data(Qt::ToolTipRole).toString().contains(u'\n'));
    }

    w.resize(1000, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Saved for looking at; nothing below compares this picture.
    w.grab().save(QDir(testsupport::scratch_root()).filePath(QStringLiteral("library_articles_to_check.png")));

    // The toggle at the end of the filter toolbar shows only those, with the filter.
    QAction* toggle = w._view_to_check_action();
    QCOMPARE(toggle->text(), QStringLiteral("Articles to Check"));
    QVERIFY(toggle->isCheckable());
    QCOMPARE(w._filter_toolbar()->actions().last(), toggle);
    toggle->trigger();
    QVERIFY(toggle->isChecked());
    QCOMPARE(ids(w.visible_articles()), QList<qint64>{1});
    QCOMPARE(status(w), QStringLiteral("Showing 1 articles with items to check."));
    w.filter_lineedit->setText(QStringLiteral("leadership"));
    QCOMPARE(w.visible_articles().size(), 0);
    // One, not five: the filter works within the articles to check, and article 1 is the only one
    // so far.
    QCOMPARE(status(w), QStringLiteral("Filtered 0 of 1 articles."));
    w.filter_lineedit->clear();

    // A check that ends in the background shows at once.
    store_evidence(2, 3);
    // Sent by hand, in place of a finished background check: the id, how it ended and the number
    // of items to check. The window takes the number from the signal.
    Q_EMIT evidence_background::notifier().finished(2, int(evidence_background::Outcome::stored), 3);
    QCoreApplication::processEvents();
    QCOMPARE(w._check_counts().value(2), 3);
    w.apply_filter(QString());
    QCOMPARE(ids(w.visible_articles()), (QList<qint64>{2, 1}));
    QCOMPARE(icon_image(m->index(0, Col::Title).data(Qt::DecorationRole)), warning);
    // A check that found nothing to check takes the icon away; other endings change nothing.
    Q_EMIT evidence_background::notifier().finished(1, int(evidence_background::Outcome::failed), 0);
    QCoreApplication::processEvents();
    // The failed ending carried a count of 0, yet the known count of 2 stays: a check that did not
    // finish says nothing about the article.
    QCOMPARE(w._check_counts().value(1), 2);
    Q_EMIT evidence_background::notifier().finished(1, int(evidence_background::Outcome::stored), 0);
    QCoreApplication::processEvents();
    // A count of 0 removes the entry instead of storing a zero, so being in the table of counts
    // means that there is something to check.
    QVERIFY(!w._check_counts().contains(1));
    QVERIFY(!m->index(1, Col::Title).data(Qt::DecorationRole).isValid());

    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    QCOMPARE(w.visible_articles().size(), 5);
    QCOMPARE(status(w), QStringLiteral("Showing 5 articles."));

    // With nothing to check, the view says so and stays off.
    Q_EMIT evidence_background::notifier().finished(2, int(evidence_background::Outcome::stored), 0);
    QCoreApplication::processEvents();
    // Laid ready before the trigger, because the window answers it with a dialog.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    toggle->trigger();
    // The trigger itself had checked the action, so the window has to switch it back for the
    // button to agree with the view.
    QVERIFY(!toggle->isChecked());
    QVERIFY(!w.articles_to_check_only());
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No articles to check"));
    QCOMPARE(w.visible_articles().size(), 5);

    // Counts come from the store with every load (the endings above were only announced).
    store_evidence(4, 1);
    w.load_articles_from_db();
    // Article 1 is back at 2 and article 2 at 3, because the signals above did not change what was
    // stored. Article 4 comes from the line before the load, and article 3, stored with nothing to
    // check, has no entry.
    QCOMPARE(w._check_counts(), (QHash<qint64, int>{{1, 2}, {2, 3}, {4, 1}}));
}

int main(int argc, char** argv)
{
    // The program's own application object: errors escaping a slot reach its last-resort handler.
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    // Sends Qt's standard locations to test folders, so a run does not touch the user's own data.
    // It comes before the test object, whose fixture is built with it.
    QStandardPaths::setTestModeEnabled(true);
    TestLibraryTable test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_library_table.moc"
