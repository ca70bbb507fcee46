// The "Search PDFs" window: its entry and shortcut, the live search with ranked, highlighted
// results, one-line syntax errors, PDF text and titles that look like markup shown as text,
// opening details and PDFs, narrowing the library table, and the indexing status.
#include "library_window_fixture.h"
#include "modules/page_text_store.h"
#include "support/pdf_maker.h"
#include "ui/search_pdfs_dialog.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtWidgets/QTableView>

using namespace library_window_test;

namespace {

// Ids of the seeded articles. A field stays 0 until seed_library fills it, and becomes -1 when the
// PDF could not be written or attached.
struct Seeded {
    qint64 trust = 0;    // two text pages, "trust" three times on the first
    qint64 markup = 0;   // a title and a page that look like markup, "trust" once
    qint64 scan = 0;     // pages without text
    qint64 no_pdf = 0;
};

// Writes the pages to a PDF in the folder, saves the article with that file attached, and finds
// the new id by looking the title up again. The fields must therefore hold a title that no other
// seeded article has. n keeps the file names apart within one folder.
qint64 store_with_pdf(const FieldMap& fields, const QList<testsupport::PdfPage>& pages, const QString& folder, int n)
{
    const QString path = QDir(folder).filePath(QStringLiteral("article-%1.pdf").arg(n));
    if (!testsupport::write_pdf(path, pages) || !db_handler::save_review_and_attach(fields, path)) return -1;
    return db_handler::get_review_by_title(fields.text(QStringLiteral("title")))->id;
}

// Fills the library with four articles, three of them with a PDF. The tests depend on the exact
// words and counts here: "trust" stands on the first page of two articles, "remote" on a page of
// one, "voice" and "Müller" only in the markup article. Changing a text changes the expected rows,
// ranks and status lines below.
Seeded seed_library(const QString& folder)
{
    Seeded s;
    s.trust = store_with_pdf(
        {{"title", "Trust in Remote Teams"}, {"authors", "Smith, J."}, {"year", "2019"}, {"flagged", false}},
        {{QStringLiteral("Trust and remote work.\nTrust builds slowly; trust breaks fast."), {}},
         {QStringLiteral("Methods: a survey of 300 employees."), {}}},
        folder, 1);
    s.markup = store_with_pdf(
        {{"title", "<b>Bold</b> Leadership"}, {"authors", "Ng, A."}, {"year", "2021"}, {"flagged", false}},
        {{QStringLiteral("Leadership <i>voice</i> & trust in teams."), {}},
         {QStringLiteral("Müller (2019) measured psychological safety."), {}}},
        folder, 2);
    s.scan = store_with_pdf({{"title", "A Scanned Study"}, {"authors", "Lee, B."}, {"year", "2018"}, {"flagged", false}},
                            {{QString(), testsupport::sample_image()}}, folder, 3);
    db_handler::save_review({{"title", "No PDF Here"}, {"authors", "Zed, Z."}, {"flagged", false}});
    s.no_pdf = db_handler::get_review_by_title("No PDF Here")->id;
    return s;
}

SearchPdfsFeature* feature_of(QuenmiraApp& w)
{
    return w.findChild<SearchPdfsFeature*>(QStringLiteral("search_pdfs"));
}

// Opens the window the way the menu entry does, by triggering its action. Gives null when the
// feature is not found under its object name. The pointer is good only until the window is closed,
// because the feature drops closed windows.
SearchPdfsDialog* open_search(QuenmiraApp& w)
{
    SearchPdfsFeature* feature = feature_of(w);
    if (!feature) return nullptr;
    feature->action()->trigger();
    return feature->window();
}

// Types the query as a user does and waits until its results are in.
bool search_for(SearchPdfsDialog* d, const QString& query)
{
    // keyClicks adds to what the field already holds, so the previous query has to go first.
    d->query_field->clear();
    QTest::keyClicks(d->query_field, query);
    // A query ends in one of two ways: its results are shown, or a message appears. The second
    // case makes this return true for a faulty query such as "NOT trust" as well, so callers still
    // have to check the rows or the message. False means that neither came within ten seconds.
    return QTest::qWaitFor([&] { return !d->_busy() && (d->_shown_query() == query || d->message_label->isVisible()); },
                           10000);
}

// Reads one column from top to bottom as displayed, so the list also carries the order of the
// results and a comparison checks the ranking.
QStringList column(SearchPdfsDialog* d, int col)
{
    QStringList out;
    for (int r = 0; r < d->_model()->rowCount(); ++r) out << d->_model()->index(r, col).data().toString();
    return out;
}

void select_row(SearchPdfsDialog* d, int row)
{
    // Replaces any earlier selection and takes the whole row, while also making it the current
    // one.
    d->results->selectionModel()->setCurrentIndex(d->_model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Pixels of the highlight colour inside a rectangle of a grabbed image.
int highlight_pixels(const QImage& image, const QRect& area)
{
    // Only exact matches of the colour count; pixels blended with the glyphs on top do not. The
    // area must lie inside the image, so callers intersect it with the image's rectangle first.
    int n = 0;
    // bottom() and right() of a QRect are the last pixels inside it, hence <=: a rectangle at 0
    // with height 10 ends at row 9.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == QColor(0xFF, 0xE5, 0x8A)) ++n;
    return n;
}

}  // namespace

// Qt Test calls init and cleanup around each test function, and around each data row of
// indexing_status_line, so every run seeds its own library and PDF folder.
class TestSearchPdfsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void entry_shortcut_and_one_window();
    void live_search_lists_ranked_highlighted_pages();
    void syntax_error_in_one_line();
    void markup_shows_as_text();
    void details_pdf_and_library();
    void indexing_status_line_data();
    void indexing_status_line();
    void background_indexing_after_first_show();
    void grab();

private:
    Fixture f_;
    // Held by pointer so that each test gets a new folder; resetting it deletes the folder with
    // the PDFs in it.
    std::unique_ptr<QTemporaryDir> pdfs_;
};

void TestSearchPdfsDialog::init()
{
    f_.init();
    pdfs_ = std::make_unique<QTemporaryDir>();
}

void TestSearchPdfsDialog::cleanup()
{
    pdfs_.reset();
    f_.cleanup();
}

void TestSearchPdfsDialog::entry_shortcut_and_one_window()
{
    auto w = Fixture::shown_window();
    SearchPdfsFeature* feature = feature_of(*w);
    // QVERIFY leaves the test function on failure, so the lines after it may use the pointer.
    QVERIFY(feature);
    QCOMPARE(feature->action()->text(), QStringLiteral("Search PDFs"));
    QCOMPARE(feature->action()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    QVERIFY(w->actions().contains(feature->action()));  // works while no menu is open

    QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    SearchPdfsDialog* d = feature->window();
    QVERIFY(d);
    QTRY_VERIFY(d->isVisible());
    QCOMPARE(d->windowTitle(), QStringLiteral("Search PDFs"));
    QVERIFY(!d->isModal());  // the library stays usable beside it
    const QRect area = d->screen()->availableGeometry();
    // frameGeometry includes the title bar and borders, so this checks that the whole window fits
    // the usable screen. The message gives position and size, for example 10,20 800x600.
    QVERIFY2(area.contains(d->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                 .arg(d->frameGeometry().x())
                                                                 .arg(d->frameGeometry().y())
                                                                 .arg(d->frameGeometry().width())
                                                                 .arg(d->frameGeometry().height())));

    // The entry again brings the same window forward.
    feature->action()->trigger();
    QCOMPARE(feature->window(), d);
    // The window is a child of the main window, so counting the children shows that the second
    // trigger made no other one.
    QCOMPARE(w->findChildren<SearchPdfsDialog*>().size(), 1);
    d->close();
    QTRY_VERIFY(!feature->window());  // closed windows go
}

void TestSearchPdfsDialog::live_search_lists_ranked_highlighted_pages()
{
    const Seeded s = seed_library(pdfs_->path());
    auto w = Fixture::shown_window();
    SearchPdfsDialog* d = open_search(*w);
    QVERIFY(search_for(d, "trust"));
    // The first article leads because its page has "trust" three times against once in the other.
    // The scanned article has no text to match.
    QCOMPARE(column(d, SearchResultsModel::Title), (QStringList{"Trust in Remote Teams", "<b>Bold</b> Leadership"}));
    QCOMPARE(column(d, SearchResultsModel::Authors), (QStringList{"Smith, J.", "Ng, A."}));
    QCOMPARE(column(d, SearchResultsModel::Year), (QStringList{"2019", "2021"}));
    QCOMPARE(column(d, SearchResultsModel::Page), (QStringList{"1", "1"}));
    const page_text_store::Hit& best = d->_model()->rows().first().hit;
    QCOMPARE(best.article_id, s.trust);
    QCOMPARE(best.spans.size(), 3);
    // Spans are offsets into the snippet, not into the page. Matching ignores case, so "Trust" at
    // the start of a sentence is one of the three and is lowered before comparing.
    for (const page_text_store::Span& span : best.spans)
        QCOMPARE(best.snippet.mid(span.start, span.length).toLower(), "trust");
    QVERIFY2(d->status_label->text().startsWith(QStringLiteral("2 pages in 2 articles")),
             qPrintable(d->status_label->text()));

    // The highlight is painted in the snippet cells.
    d->results->resizeRowsToContents();
    // The new row heights have to be laid out before the picture is taken, as the rectangles below
    // are computed from them.
    QApplication::processEvents();
    const QImage image = d->results->viewport()->grab().toImage();
    const int x = d->results->columnViewportPosition(SearchResultsModel::Snippet);
    const QRect snippet_cells(x, 0, d->results->columnWidth(SearchResultsModel::Snippet), d->results->rowHeight(0) * 2);
    QVERIFY(highlight_pixels(image, snippet_cells.intersected(image.rect())) > 0);
    const QRect title_cells(0, 0, d->results->columnWidth(SearchResultsModel::Title), d->results->rowHeight(0) * 2);
    // The first title contains "Trust" too, so zero highlighted pixels here shows that only the
    // snippets are marked.
    QCOMPARE(highlight_pixels(image, title_cells.intersected(image.rect())), 0);

    // Diacritics and prefixes while typing; a query that matches nothing empties the list.
    QVERIFY(search_for(d, "muller"));
    QCOMPARE(column(d, SearchResultsModel::Page), QStringList{"2"});
    QVERIFY(search_for(d, "employ*"));
    QCOMPARE(column(d, SearchResultsModel::Title), QStringList{"Trust in Remote Teams"});
    QVERIFY(search_for(d, "blockchain"));
    QCOMPARE(d->_model()->rowCount(), 0);
    QVERIFY(d->status_label->text().startsWith(QStringLiteral("No page matches.")));
    // Without matching articles there is nothing to narrow the library table to.
    QVERIFY(!d->_library_button()->isEnabled());
}

void TestSearchPdfsDialog::syntax_error_in_one_line()
{
    seed_library(pdfs_->path());
    auto w = Fixture::shown_window();
    SearchPdfsDialog* d = open_search(*w);
    QVERIFY(search_for(d, "trust"));
    QVERIFY(!d->message_label->isVisible());
    // Typing on into an open phrase: the line says what is wrong; the last results stay.
    QTest::keyClicks(d->query_field, " \"remote");
    QTRY_VERIFY(d->message_label->isVisible());
    QCOMPARE(d->message_label->text(), QStringLiteral("A quotation mark is not closed: add the closing \"."));
    QCOMPARE(d->message_label->textFormat(), Qt::PlainText);
    // Both rows still come from the earlier query "trust"; the unfinished phrase has replaced
    // nothing.
    QCOMPARE(d->_model()->rowCount(), 2);
    QTest::keyClicks(d->query_field, "\"");
    QTRY_VERIFY(!d->_busy() && !d->message_label->isVisible());
    // The query is now trust "remote", and both parts must be on the page. Only the first
    // article's page has them, so two rows become one.
    QCOMPARE(column(d, SearchResultsModel::Title), QStringList{"Trust in Remote Teams"});

    QVERIFY(search_for(d, "NOT trust"));
    QCOMPARE(d->message_label->text(), QStringLiteral("NOT needs a word or phrase before it, as in trust NOT teams."));
    QVERIFY(!d->message_label->text().contains(u'\n'));
}

void TestSearchPdfsDialog::markup_shows_as_text()
{
    const Seeded s = seed_library(pdfs_->path());
    auto w = Fixture::shown_window();
    SearchPdfsDialog* d = open_search(*w);
    QVERIFY(search_for(d, "voice"));
    QCOMPARE(d->_model()->rowCount(), 1);
    QCOMPARE(d->_model()->rows().first().hit.article_id, s.markup);
    const QString snippet = d->_model()->index(0, SearchResultsModel::Snippet).data().toString();
    // The display text keeps the characters as they are in the PDF; only the tool tips below are
    // escaped.
    QVERIFY2(snippet.contains(QStringLiteral("<i>voice</i> & trust")), qPrintable(snippet));
    // Tool tips are rich text when they look like markup: theirs are escaped.
    const QString tip = d->_model()->index(0, SearchResultsModel::Snippet).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(QStringLiteral("&lt;i&gt;voice&lt;/i&gt; &amp; trust")), qPrintable(tip));
    const QString title_tip = d->_model()->index(0, SearchResultsModel::Title).data(Qt::ToolTipRole).toString();
    QVERIFY(title_tip.contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt; Leadership")));
    QCOMPARE(d->status_label->textFormat(), Qt::PlainText);
}

void TestSearchPdfsDialog::details_pdf_and_library()
{
    const Seeded s = seed_library(pdfs_->path());
    auto w = Fixture::shown_window();
    SearchPdfsDialog* d = open_search(*w);
    QVERIFY(search_for(d, "trust"));

    // A double-click opens the article's details.
    QStringList values;
    // Registered before the double-click, since the handler has to be waiting when the modal
    // dialog opens. It collects the shown values and then closes the dialog.
    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* dialog) {
        for (auto* l : dialog->findChildren<QLabel*>(QStringLiteral("valueText"))) values << l->text();
        testsupport::click_button(dialog, QStringLiteral("Close"));
    });
    const QRect cell = d->results->visualRect(d->_model()->index(1, SearchResultsModel::Title));
    // An item view accepts a double-click only on the cell it last saw pressed, so a plain click
    // on the same cell comes first.
    QTest::mouseClick(d->results->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(d->results->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(testsupport::wait_done(handle));
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QVERIFY(values.contains(QStringLiteral("<b>Bold</b> Leadership")));

    // The second action opens the PDF of the selected row, through the desktop's opener.
    select_row(d, 0);
    QVERIFY(d->_pdf_button()->isEnabled());
    d->_pdf_button()->click();
    QCOMPARE(f_.opened.size(), 1);
    // The expected path is resolved from the article's stored pdf_path, so the test does not
    // assume where attached files are kept.
    QCOMPARE(f_.opened.first(), *db_handler::_resolve_stored_file(db_handler::get_review_by_id(s.trust)->pdf_path, false));
    QVERIFY(d->status_label->text().startsWith(QStringLiteral("Opened PDF for 'Trust in Remote Teams'.")));

    // "Show in library": the table shows exactly the matching articles, in library order.
    w->filter_lineedit->setText(QStringLiteral("zed"));
    // "zed" matches only the author of the article without a PDF, which is not among the search
    // results. If the button merely added to this filter, the table would end up empty.
    QCOMPARE(ids(w->visible_articles()), QList<qint64>{s.no_pdf});
    d->_library_button()->click();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{s.markup, s.trust}));
    QVERIFY(w->filter_lineedit->text().isEmpty());
    QCOMPARE(status(*w), QStringLiteral("Showing 2 articles whose PDFs match \"trust\"."));
    // Typing a filter filters all articles again.
    QTest::keyClicks(w->filter_lineedit, QStringLiteral("scan"));
    // The scanned article was not in the narrowed table, so finding it shows that the narrowing
    // has ended.
    QCOMPARE(ids(w->visible_articles()), QList<qint64>{s.scan});
}

// Qt Test pairs this with indexing_status_line by the _data suffix and runs that test once per
// row. The rows cover numbers without a separator, with one and with two.
void TestSearchPdfsDialog::indexing_status_line_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("small") << qint64(3) << qint64(9) << "Indexing PDFs: 3 of 9";
    QTest::newRow("thousands") << qint64(120) << qint64(3400) << "Indexing PDFs: 120 of 3,400";
    QTest::newRow("millions") << qint64(1234567) << qint64(2000000) << "Indexing PDFs: 1,234,567 of 2,000,000";
}

void TestSearchPdfsDialog::indexing_status_line()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(search_pdfs_dialog::_indexing_text(done, total), text);

    seed_library(pdfs_->path());
    auto w = Fixture::shown_window();
    SearchPdfsFeature* feature = feature_of(*w);
    const QString before = status(*w);
    // The feature's steps are called by hand in the order begin, progress, finished, without the
    // indexer, so the numbers of each row can be used as they are.
    feature->_status_begin();
    feature->_on_progress(done, total);
    QCOMPARE(status(*w), text);
    // At the end the line is as indexing found it.
    feature->_on_progress(total, total);
    feature->_on_finished(true);
    QCOMPARE(status(*w), before);

    // A message of the user's meanwhile is never written over.
    feature->_status_begin();
    feature->_on_progress(done, total);
    w->apply_filter(QStringLiteral("trust"));
    // Read after the filter has written its own line, so the comparison at the end is against the
    // user's message and not an indexing text.
    const QString filtered = status(*w);
    feature->_on_progress(total, total);
    feature->_on_finished(true);
    QCOMPARE(status(*w), filtered);
}

void TestSearchPdfsDialog::background_indexing_after_first_show()
{
    const Seeded s = seed_library(pdfs_->path());
    // As an older version left them: PDFs without text in the index.
    {
        sqlite_db::Connection c(config::DB_PATH());
        // Both tables are emptied so that the three PDFs count as not indexed; the block closes
        // the connection before the window opens.
        c.exec("DELETE FROM page_texts");
        c.exec("DELETE FROM page_text_docs");
    }
    auto w = Fixture::shown_window();
    SearchPdfsFeature* feature = feature_of(*w);
    SearchPdfsDialog* d = open_search(*w);
    QVERIFY(search_for(d, "trust"));
    QCOMPARE(d->_model()->rowCount(), 0);
    QVERIFY2(d->status_label->text().contains(QStringLiteral("0 PDFs searchable · 3 not indexed yet")),
             qPrintable(d->status_label->text()));

    // Started by the first show after a pause; here at once.
    feature->start_indexing();
    QTRY_VERIFY_WITH_TIMEOUT(!feature->indexer().running(), 60000);
    // The window learns the counts and runs its search again.
    QTRY_VERIFY(!d->_busy() && d->_model()->rowCount() == 2);
    // The three PDFs counted above as not indexed are now split: two have text, and the scan was
    // read but has none. The article without a PDF is in neither count.
    QVERIFY2(d->status_label->text().contains(QStringLiteral("2 PDFs searchable · 1 no text")),
             qPrintable(d->status_label->text()));
    QCOMPARE(page_text_store::state_of(s.scan), std::optional(page_text_store::TextState::no_text));
}

void TestSearchPdfsDialog::grab()
{
    seed_library(pdfs_->path());
    auto w = Fixture::shown_window();
    SearchPdfsDialog* d = open_search(*w);
    QVERIFY(search_for(d, "trust OR safety"));
    // The query matches three pages: one of the first article and both of the second. Selecting a
    // row puts the selection colours in the picture as well.
    select_row(d, 1);
    const QString path = f_.env->file(QStringLiteral("search_pdfs.png"));
    QVERIFY(d->grab().save(path));
    const QString copy = QDir(testsupport::scratch_root()).filePath(QStringLiteral("search_pdfs.png"));
    // QFile::copy does not overwrite an existing file, so a picture left by an earlier run has to
    // be removed first.
    QFile::remove(copy);
    QFile::copy(path, copy);
    qInfo("grabbed %s", qPrintable(copy));
}

QTEST_MAIN(TestSearchPdfsDialog)
#include "tst_search_pdfs_dialog.moc"
