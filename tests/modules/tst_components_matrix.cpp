// The rules of the components matrix: rows from maps and from the store's projection, the
// year of an "Author, Year" text, the cut of long cell texts, the six sort orders (stable, from
// the current order), and the records of the CSV export.
#include "modules/components_matrix.h"

#include <QtTest/QTest>

#include <stdexcept>

namespace cm = components_matrix;

namespace {

// Builds a feed row holding the text fields these tests vary. Problem and methodology default to
// empty and the research gap is left empty, so a case names just the texts it needs. The id is a
// number here; cases for an unusable id overwrite it afterwards.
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

// Dereferences the result without a check, so the row must have a usable id. Rows that are meant
// to be rejected have to call from_feed_row directly and test what it returns.
ComponentsRow row_of(const FeedRow& f)
{
    return *ComponentsRow::from_feed_row(f);
}

// Five articles for the sort cases; two share a title, one has no usable year.
QList<ComponentsRow> sort_rows()
{
    // Row 3 has no year at all and counts as year 0. Row 5 leaves its year field empty but carries
    // two years in its authors text, and the last one, 2004, is the one it sorts by. The
    // methodology lengths are 5, 30, 0, 10 and 4 characters, all different, so sorting by length
    // leaves no ties.
    return {row_of(crow(1, "beta study", "Lee, K.", "2019", "", "short")),
            row_of(crow(2, "Alpha study", "Doe, J.", "2023", "Why teams fail", "a much longer methodology text")),
            row_of(crow(3, "alpha study", "Able, A.", "", "Why", "")),
            row_of(crow(4, "Gamma", "Zed, Z.", "1999", "", "mid length")),
            row_of(crow(5, "Delta", "Moe, M. (2001) and (2004)", "", "Something", "tiny"))};
}

// Sorts a list of indexes and leaves the rows where they are. The texts are built once, in row
// order, so texts[i] must go on describing rows[i] while the order changes. The result is turned
// into ids because the expected lists name articles, not positions.
QList<qint64> sorted_ids(const QList<ComponentsRow>& rows, const QStringList& keys, const QString& focus)
{
    std::vector<int> order(size_t(rows.size()));
    std::vector<cm::SortTexts> texts;
    for (int i = 0; i < rows.size(); ++i) {
        order[size_t(i)] = i;
        texts.push_back(cm::sort_texts(rows[i]));
    }
    // Each key sorts the order the previous key left behind, which is how a case with two keys
    // shows what a later sort keeps of an earlier one.
    for (const QString& key : keys) cm::sort_order(order, rows, texts, key, focus);
    QList<qint64> ids;
    for (int i : order) ids << rows[i].id;
    return ids;
}

}  // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data", so the two
// names must stay paired. As the class is declared in a .cpp file, its generated .moc has to be
// included at the end or the test does not link.
class TestComponentsMatrix : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_from_feed();
    void rows_from_the_projection();
    void rows_of_the_visible_articles();
    void year_of_data();
    void year_of();
    void elide_data();
    void elide();
    void sort_order_data();
    void sort_order();
    void csv_records_and_coverage();
};

void TestComponentsMatrix::rows_from_feed()
{
    // The blanks around each value and the line break after the problem must be gone from the
    // finished row, also inside the combined text: " Smith, J. " and " 2020 " give "Smith, J.
    // (2020)".
    FeedRow f = crow(7, "  Title  ", " Smith, J. ", " 2020 ", "  problem \n");
    const ComponentsRow r = row_of(f);
    QCOMPARE(r.title, QStringLiteral("Title"));
    QCOMPARE(r.author_year, QStringLiteral("Smith, J. (2020)"));
    QCOMPARE(r.research_problem, QStringLiteral("problem"));
    // The parentheses appear only when both parts exist. A year alone stays bare, authors alone
    // get no empty brackets, and with neither the text is empty.
    QCOMPARE(row_of(crow(1, "t", "", "2020")).author_year, QStringLiteral("2020"));
    QCOMPARE(row_of(crow(1, "t", "Ng, A.", "")).author_year, QStringLiteral("Ng, A."));
    QCOMPARE(row_of(crow(1, "t", "", "")).author_year, QString());
    // An id that is text without a number, or null, yields no row at all instead of one with a
    // made-up id.
    f["id"] = "x12";
    QVERIFY(!ComponentsRow::from_feed_row(f));
    f["id"] = nullptr;
    QVERIFY(!ComponentsRow::from_feed_row(f));
    QCOMPARE(cm::COLUMNS.size(), 9);
    // Indexes count from zero, so methodology is the eighth of the nine columns.
    QCOMPARE(cm::COLUMN_INDEX_BY_KEY.value("methodology"), 7);
    QCOMPARE(cm::DETAIL_FIELDS.first().second, QStringLiteral("summary"));
    QCOMPARE(cm::DETAIL_LABEL_BY_KEY.value("research_gap"), QStringLiteral("Research gap"));
}

// Year 0 stands for "no year found", which is also what puts such rows first in ascending order
// and last in descending order.
void TestComponentsMatrix::year_of_data()
{
    QTest::addColumn<QString>("author_year");
    QTest::addColumn<int>("year");
    QTest::newRow("plain") << "Doe, J. (2023)" << 2023;
    QTest::newRow("two years: the last") << "Moe, M. (2001) and (2004)" << 2004;
    QTest::newRow("two digits only") << "Lee, K. (19)" << 0;
    // The first four digits of 12345 must not be taken as a year: a digit next to the group rules
    // it out, while a letter, as in "2020a" below, does not.
    QTest::newRow("five digits are no year") << "Report 12345" << 0;
    QTest::newRow("letters around") << "Smith 2020a" << 2020;
    QTest::newRow("empty") << "" << 0;
}

void TestComponentsMatrix::year_of()
{
    QFETCH(QString, author_year);
    QFETCH(int, year);
    QCOMPARE(cm::year_of(author_year), year);
}

// The limit counts the kept text without the ellipsis, so a cut result can be one character longer
// than the limit: 400 characters at limit 320 become 320 plus the ellipsis. A text of exactly 320
// comes back unchanged.
void TestComponentsMatrix::elide_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("shown");
    const QString x400 = QString(400, QChar(u'x'));
    QTest::newRow("400 characters") << x400 << 320 << QString(320, QChar(u'x')) + QChar(0x2026);
    QTest::newRow("exactly the limit") << QString(320, QChar(u'y')) << 320 << QString(320, QChar(u'y'));
    // The text has 325 characters. The cut at 320 keeps 318 letters and two blanks, and the blanks
    // are dropped before the ellipsis is added, leaving 319 characters.
    QTest::newRow("blank before the cut") << QString(318, QChar(u'z')) + QStringLiteral("   tail") << 320
                                          << QString(318, QChar(u'z')) + QChar(0x2026);
    // Characters, not UTF-16 units: 219 letters and emoji fit in 220.
    const QString emoji = QStringLiteral("\U0001F600");
    // This is 221 characters in 223 UTF-16 units. A cut after 220 units would keep half of the
    // first emoji's surrogate pair; counting characters keeps that emoji whole and drops the
    // second.
    QTest::newRow("surrogate pairs") << QString(219, QChar(u'a')) + emoji + emoji << 220
                                     << QString(219, QChar(u'a')) + emoji + QChar(0x2026);
}

void TestComponentsMatrix::elide()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, shown);
    QCOMPARE(cm::elide(text, limit), shown);
}

// The typed projection has to give the same combined author text as a feed map does. Cells are
// looked up by column key, and an unknown key gives an empty text instead of an error.
void TestComponentsMatrix::rows_from_the_projection()
{
    matrix_feeds::ComponentsFeedRow p;
    p.id = 9;
    p.title = QStringLiteral("Title");
    p.authors = QStringLiteral("Smith, J.");
    p.year = QStringLiteral("2020");
    p.research_gap = QStringLiteral("Gap");
    p.methodology = QStringLiteral("Survey");
    p.context = QStringLiteral("Journal");
    const ComponentsRow r = ComponentsRow::from_projection(p);
    QCOMPARE(r.id, 9);
    QCOMPARE(r.author_year, QStringLiteral("Smith, J. (2020)"));
    QCOMPARE(r.value("research_gap"), QStringLiteral("Gap"));
    QCOMPARE(r.value("methodology"), QStringLiteral("Survey"));
    QCOMPARE(r.value("context"), QStringLiteral("Journal"));
    QCOMPARE(r.value("no_such_column"), QString());
    p.authors.clear();
    QCOMPARE(ComponentsRow::from_projection(p).author_year, QStringLiteral("2020"));
    p.year.clear();
    QCOMPARE(ComponentsRow::from_projection(p).author_year, QString());
}

void TestComponentsMatrix::rows_of_the_visible_articles()
{
    // Gets one entry for each call of the feed, telling whether records were passed. Its size
    // staying at 1 after the second conversion proves that maps bypass the store.
    QList<bool> asked;
    matrix_feeds::MatrixStore store;
    store.get_articles_for_components_matrix = [&asked](const std::optional<QList<JournalReview>>& records) {
        asked << bool(records);
        std::vector<matrix_feeds::ComponentsFeedRow> rows;
        // Dereferences the records unchecked, so this feed works only when rows_for passes them.
        for (const JournalReview& r : *records) {
            matrix_feeds::ComponentsFeedRow row;
            row.id = r.id;
            row.title = r.title;
            rows.push_back(row);
        }
        return rows;
    };
    JournalReview a;
    a.id = 3;
    a.title = QStringLiteral("Three");
    JournalReview b;
    b.id = 1;
    b.title = QStringLiteral("One");
    // Records go through the store's feed, over exactly these records, in their order.
    const QList<ComponentsRow> rows = cm::rows_for(store, matrix_feeds::VisibleArticles(QList<JournalReview>{a, b}));
    QCOMPARE(asked, QList<bool>{true});
    QCOMPARE(rows.size(), 2);
    // Id 3 comes before id 1 because the records were given that way; the conversion does not
    // sort.
    QCOMPARE(rows[0].title, QStringLiteral("Three"));
    QCOMPARE(rows[1].id, 1);
    // Maps are taken as they are, without the store; those without a usable id are left out.
    const QList<ComponentsRow> mapped =
        cm::rows_for(store, matrix_feeds::VisibleArticles(std::vector<FeedRow>{crow(8, " Mapped ", "Lee", "2020"),
                                                                               FeedRow{{"title", "no id"}}}));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(mapped.size(), 1);
    QCOMPARE(mapped[0].title, QStringLiteral("Mapped"));
    // A store without the feed: the projection is unavailable; a failing feed fails.
    store.get_articles_for_components_matrix = {};
    // An empty function is how a store shows that it lacks this feed. That must surface as its own
    // error type with this exact message, not as an empty matrix.
    try {
        cm::rows_for(store, matrix_feeds::VisibleArticles(QList<JournalReview>{a}));
        QFAIL("no error");
    } catch (const matrix_feeds::ProjectionUnavailableError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Database handler does not expose get_articles_for_components_matrix()."));
    }
    store.get_articles_for_components_matrix = [](const std::optional<QList<JournalReview>>&)
        -> std::vector<matrix_feeds::ComponentsFeedRow> { throw std::runtime_error("disk I/O error"); };
    // The feed's own exception has to come through rows_for, so a database failure is not mistaken
    // for having no articles.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cm::rows_for(store, matrix_feeds::VisibleArticles(QList<JournalReview>{a})));
}

void TestComponentsMatrix::sort_order_data()
{
    QTest::addColumn<QStringList>("keys");  // applied one after the other
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QList<qint64>>("order");
    // Ties keep the order they come in: rows 2 and 3 share the sort title "alpha study".
    QTest::newRow("title") << QStringList{"title_az"} << "research_problem" << QList<qint64>{3, 2, 1, 5, 4};
    QTest::newRow("unknown key sorts by title") << QStringList{"by_colour"} << "research_problem"
                                                << QList<qint64>{3, 2, 1, 5, 4};
    // The authors run Able, Doe, Lee, Moe, Zed, which on these rows gives the same ids as the
    // title order.
    QTest::newRow("author") << QStringList{"author_az"} << "research_problem" << QList<qint64>{3, 2, 1, 5, 4};
    // The years in order are 0, 1999, 2004, 2019 and 2023.
    QTest::newRow("year ascending, none first") << QStringList{"year_asc"} << "research_problem"
                                                << QList<qint64>{3, 4, 5, 1, 2};
    QTest::newRow("year descending, none last") << QStringList{"year_desc"} << "research_problem"
                                                << QList<qint64>{2, 1, 5, 4, 3};
    // Rows 2, 3 and 5 have a problem text and come first, then 1 and 4. The equal titles of 2 and
    // 3 stay as delivered here, whereas the title sort puts 3 ahead of 2.
    QTest::newRow("field present, delivered ties") << QStringList{"field_present"} << "research_problem"
                                                   << QList<qint64>{2, 3, 5, 1, 4};
    // After the title sort, rows 3 and 2 tie again and keep the title sort's order.
    QTest::newRow("field present after title") << QStringList{"title_az", "field_present"} << "research_problem"
                                               << QList<qint64>{3, 2, 5, 1, 4};
    // Within a group the title decides, whatever order the rows came in.
    QTest::newRow("field present after year") << QStringList{"year_desc", "field_present"} << "research_problem"
                                              << QList<qint64>{2, 3, 5, 1, 4};
    // Lengths 30, 10, 5, 4 and 0 give this order; the focus decides which column is measured.
    QTest::newRow("field longest") << QStringList{"field_longest"} << "methodology" << QList<qint64>{2, 4, 1, 5, 3};
}

void TestComponentsMatrix::sort_order()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, focus);
    QFETCH(QList<qint64>, order);
    QCOMPARE(sorted_ids(sort_rows(), keys, focus), order);
}

void TestComponentsMatrix::csv_records_and_coverage()
{
    QList<ComponentsRow> rows = sort_rows();
    // The outer blanks are trimmed, but the comma and the inner line break stay as they are,
    // without quotes: the records hold plain cell values, not encoded CSV.
    rows[0].research_problem = QStringLiteral("  padded, with a comma\nand a break  ");
    const QList<QStringList> records = cm::csv_records(rows, QStringLiteral("research_problem"));
    // The header is record 0, so row i is found at record i + 1, and an empty list still gives one
    // record.
    QCOMPARE(records.size(), rows.size() + 1);
    QCOMPARE(records[0], (QStringList{"Title", "Author, Year", "Research problem"}));
    QCOMPARE(records[1], (QStringList{"beta study", "Lee, K. (2019)", "padded, with a comma\nand a break"}));
    QCOMPARE(records[4], (QStringList{"Gamma", "Zed, Z. (1999)", ""}));
    QCOMPARE(cm::csv_records(rows, QStringLiteral("unknown"))[0].last(), QStringLiteral("Field"));
    QCOMPARE(cm::csv_records({}, QStringLiteral("summary")).size(), 1);

    // Row 1 was given a problem above, so only row 4 lacks one. For methodology only row 3 is
    // empty, and no row has a summary.
    QCOMPARE(cm::count_populated(rows, QStringLiteral("research_problem")), 4);
    QCOMPARE(cm::count_populated(rows, QStringLiteral("methodology")), 4);
    QCOMPARE(cm::count_populated(rows, QStringLiteral("summary")), 0);
    QCOMPARE(cm::field_label(QStringLiteral("key_constructs_concepts")), QStringLiteral("Key Constructs / Concepts"));
}

QTEST_APPLESS_MAIN(TestComponentsMatrix)
#include "tst_components_matrix.moc"
