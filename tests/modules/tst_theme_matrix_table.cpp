// The rules of the theme matrix window: the articles it builds from the store's projection, its
// sort modes and occurrence filters (on top of the concept search), the texts of its summary
// cards, and the records of its CSV export.
#include "modules/theme_matrix_table.h"

#include <QtTest/QTest>

#include <memory>

using theme_matrix_service::ArticleDTO;
using theme_matrix_service::ThemeMatrix;
using theme_matrix_service::ThemeMatrixSummary;
using theme_matrix_service::ThemeRow;

namespace {

// Makes a row by hand, so the sort test can pick counts, coverage and categories freely without
// building a matrix. The key is the label in lower case; the fields not set here keep their
// defaults.
ThemeRow theme(const QString& label, int count, double coverage, const QString& category)
{
    ThemeRow r;
    r.key = label.toLower();
    r.label = label;
    r.article_count = count;
    r.coverage_pct = coverage;
    r.primary_category = category;
    return r;
}

// Reduces rows to their labels in the order given, so that one comparison of string lists checks a
// whole sort order.
QStringList labels(const QList<ThemeRow>& rows)
{
    QStringList out;
    for (const ThemeRow& r : rows) out << r.label;
    return out;
}

ArticleDTO article(qint64 id, const QString& citation, const QString& theories, const QString& constructs = {})
{
    ArticleDTO a;
    a.id = id;
    a.citation = citation;
    a.theories_frameworks = theories;
    a.key_constructs_concepts = constructs;
    return a;
}

// Trust in three articles, Burnout in two, Voice and Workload in one each.
std::shared_ptr<const ThemeMatrix> counted_matrix()
{
    // Three articles give coverage of 3/3 for Trust, 2/3 for Burnout and 1/3 for Voice and
    // Workload. The searches, filters and CSV values further down are all worked out from these
    // counts, so a change here moves their expected results too. The third citation holds a comma
    // on purpose, for the CSV test.
    const QList<ArticleDTO> articles = {
        article(1, "Lee, K.: 2019: One", "Trust; Burnout", "Voice"),
        article(2, "Ng, A.: 2020: Two", "Trust; Burnout"),
        article(3, "Bo, C.: 2021: Three, with a comma", "Trust", "Workload"),
    };
    return std::make_shared<const ThemeMatrix>(theme_matrix_service::build_theme_matrix(articles, 80));
}

}  // namespace

// QtTest runs the private slots as tests and calls a slot ending in _data first, to fill the table
// for the test of the same name. The two names must therefore stay in step, as must the column
// names and the QFETCH variables.
class TestThemeMatrixTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void articles_from_the_projection_data();
    void articles_from_the_projection();
    void sort_modes_data();
    void sort_modes();
    void occurrence_rules_data();
    void occurrence_rules();
    void widely_shared_threshold_data();
    void widely_shared_threshold();
    void hidden_rows_follow_the_search();
    void cards_data();
    void cards();
    void csv_records_of_the_rows_in_view();
};

// The parts present are joined with ": " and an empty one leaves no separator behind, so a missing
// year gives "Smith, J.: A study". With no part at all the citation falls back to "Article " and
// the row's id, which is the 12 set in the test below.
void TestThemeMatrixTable::articles_from_the_projection_data()
{
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("citation");
    QTest::newRow("all three") << "Smith, J." << "2020" << "A study" << "Smith, J.: 2020: A study";
    QTest::newRow("no year") << "Smith, J." << "" << "A study" << "Smith, J.: A study";
    QTest::newRow("title only") << "" << "" << "A study" << "A study";
    QTest::newRow("nothing") << "" << "" << "" << "Article 12";
}

void TestThemeMatrixTable::articles_from_the_projection()
{
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(QString, title);
    QFETCH(QString, citation);
    matrix_feeds::ComponentsFeedRow row;
    row.id = 12;
    row.authors = authors;
    row.year = year;
    row.title = title;
    row.research_gap = QStringLiteral("Gap");
    row.research_problem = QStringLiteral("Problem");
    row.theories_frameworks = QStringLiteral("Theory");
    row.key_constructs_concepts = QStringLiteral("Construct");
    row.key_findings = QStringLiteral("Finding");
    row.summary = QStringLiteral("not read");
    // One row in must give one article out; the size is checked before first() is called, as
    // first() needs a list that is not empty.
    const QList<ArticleDTO> dtos = theme_matrix_table::articles_from_rows({row});
    QCOMPARE(dtos.size(), 1);
    const ArticleDTO& a = dtos.first();
    QCOMPARE(a.id, 12);
    QCOMPARE(a.citation, citation);
    QCOMPARE(a.identified_research_gaps, QStringLiteral("Gap"));
    QCOMPARE(a.research_problem, QStringLiteral("Problem"));
    QCOMPARE(a.theories_frameworks, QStringLiteral("Theory"));
    QCOMPARE(a.key_constructs_concepts, QStringLiteral("Construct"));
    QCOMPARE(a.key_findings, QStringLiteral("Finding"));
}

void TestThemeMatrixTable::sort_modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("order");
    // A comparison that minds case would put "Beta" and "Gamma" before "alpha", since capitals
    // sort ahead of small letters.
    QTest::newRow("alpha") << "alpha" << QStringList{"alpha", "Beta", "delta", "Gamma"};
    QTest::newRow("unknown is alpha") << "by_colour" << QStringList{"alpha", "Beta", "delta", "Gamma"};
    // Gamma has 3 and delta 1; alpha and Beta tie at 2 and fall back to the order of their labels.
    QTest::newRow("most_freq") << "most_freq" << QStringList{"Gamma", "alpha", "Beta", "delta"};
    // Not the plain reverse of most_freq: the tie between alpha and Beta is still settled by
    // ascending label, so reversing the other result would fail here.
    QTest::newRow("least_freq") << "least_freq" << QStringList{"delta", "alpha", "Beta", "Gamma"};
    QTest::newRow("coverage_desc") << "coverage_desc" << QStringList{"Gamma", "alpha", "Beta", "delta"};
    // "Theory" and "theory" count as one category, within which alpha comes before Gamma. If case
    // mattered, Gamma's "Theory" would sort ahead of alpha's "theory" and the last two would swap.
    QTest::newRow("category") << "category" << QStringList{"Beta", "delta", "alpha", "Gamma"};
}

void TestThemeMatrixTable::sort_modes()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, order);
    // Labels compare in lower case; "Construct" sorts before "theory" in lower case as well.
    const QList<ThemeRow> rows = {theme("Gamma", 3, 75.0, "Theory"), theme("alpha", 2, 50.0, "theory"),
                                  theme("delta", 1, 25.0, "Construct"), theme("Beta", 2, 50.0, "Construct")};
    QCOMPARE(labels(theme_matrix_table::sorted_themes(rows, mode)), order);
}

// The threshold of 3 is passed in by the test, so these rows pin the rules apart from how the
// threshold is derived. An unknown mode shows everything rather than nothing.
void TestThemeMatrixTable::occurrence_rules_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<int>>("shown");  // the counts 1 to 5 that stay, widely shared from 3
    QTest::newRow("all") << "all" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("unknown mode hides nothing") << "by_colour" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("unique") << "unique" << QList<int>{1};
    QTest::newRow("shared") << "shared" << QList<int>{2, 3, 4, 5};
    QTest::newRow("rare_repeated") << "rare_repeated" << QList<int>{2};
    QTest::newRow("widely_shared") << "widely_shared" << QList<int>{3, 4, 5};
    QTest::newRow("most_shared") << "most_shared" << QList<int>{3, 4, 5};
}

void TestThemeMatrixTable::occurrence_rules()
{
    QFETCH(QString, mode);
    QFETCH(QList<int>, shown);
    QList<int> kept;
    // Counts 1 to 5 lie on both sides of each limit in the table: 1 against 2, and 2 against the
    // threshold of 3.
    for (int count = 1; count <= 5; ++count)
        if (!theme_matrix_table::hidden_by_occurrence(count, mode, 3)) kept << count;
    QCOMPARE(kept, shown);
}

// The values follow half the articles, rounded up, but not less than 2: five articles give 3,
// seven give 4, and zero or one still give 2. With the floor, a theme found in one article alone
// cannot count as widely shared.
void TestThemeMatrixTable::widely_shared_threshold_data()
{
    QTest::addColumn<int>("articles");
    QTest::addColumn<int>("threshold");
    QTest::newRow("none") << 0 << 2;
    QTest::newRow("one") << 1 << 2;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("four") << 4 << 2;
    QTest::newRow("five") << 5 << 3;
    QTest::newRow("six") << 6 << 3;
    QTest::newRow("seven") << 7 << 4;
}

void TestThemeMatrixTable::widely_shared_threshold()
{
    QFETCH(int, articles);
    QFETCH(int, threshold);
    QCOMPARE(theme_matrix_table::widely_shared_threshold(articles), threshold);
}

void TestThemeMatrixTable::hidden_rows_follow_the_search()
{
    ThemeMatrixModel model;
    // A model without a matrix has no rows, so the list of flags is empty and must not be indexed.
    QVERIFY(theme_matrix_table::hidden_rows(model, QStringLiteral("all")).empty());
    model.set_matrix(counted_matrix());
    QCOMPARE(model.rowCount(), 4);  // Burnout, Trust, Voice, Workload
    // Asks for the flags afresh on each call, so the same helper shows the effect of whatever
    // search is active at that moment. The flags are indexed by model row, one for each.
    auto shown = [&model](const QString& mode) {
        const std::vector<bool> hidden = theme_matrix_table::hidden_rows(model, mode);
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            if (!hidden[size_t(r)]) out << model.theme_label_at(r);
        return out;
    };
    QCOMPARE(shown("all"), (QStringList{"Burnout", "Trust", "Voice", "Workload"}));
    // Three articles: widely shared from 2.
    QCOMPARE(shown("widely_shared"), (QStringList{"Burnout", "Trust"}));
    QCOMPARE(shown("unique"), (QStringList{"Voice", "Workload"}));
    // Rows that do not match an active search stay hidden in every mode.
    model.apply_concept_search(QStringLiteral("work"));
    QCOMPARE(shown("all"), (QStringList{"Workload"}));
    // Workload is the one match for "work" but has a single article, so the mode hides it while
    // the search hides the rest, and nothing is left.
    QCOMPARE(shown("shared"), QStringList{});
    // The comma separates search terms, and a row stays when it matches one of them: "burn" finds
    // Burnout and "trust" finds Trust.
    model.apply_concept_search(QStringLiteral("burn, trust"));
    QCOMPARE(shown("shared"), (QStringList{"Burnout", "Trust"}));
    // Burnout's count of 2 reaches the widely shared threshold for three articles, yet it is not
    // enough for this mode; Trust with 3 is.
    QCOMPARE(shown("most_shared"), (QStringList{"Trust"}));
    model.clear_concept_search();
    // With the search gone the count alone decides again. Burnout's 2 passes here although it also
    // counts as widely shared in this matrix, so the two modes may overlap.
    QCOMPARE(shown("rare_repeated"), (QStringList{"Burnout"}));
}

// In the long case the first 55 characters are 54 letters and a blank. The blank is dropped before
// the "…" is added, so the shortened text has 55 characters rather than 56, and the count follows
// it.
void TestThemeMatrixTable::cards_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("citation");
    QTest::addColumn<QString>("most_shared");
    QTest::addColumn<QString>("richest");
    const QString dash = QStringLiteral("\u2014");
    QTest::newRow("empty summary") << "" << "" << dash << dash;
    QTest::newRow("short") << "Trust" << "Lee, K.: 2019" << "Trust (4)" << "Lee, K.: 2019 (6)";
    // The citation is shortened to 56 characters, "…" included, blanks before it removed.
    QTest::newRow("long citation") << "Trust" << QString(54, u'c') + QStringLiteral(" and more text")
                                   << "Trust (4)" << QString(54, u'c') + QChar(0x2026) + QStringLiteral(" (6)");
}

void TestThemeMatrixTable::cards()
{
    QFETCH(QString, label);
    QFETCH(QString, citation);
    QFETCH(QString, most_shared);
    QFETCH(QString, richest);
    // The counts are set to 4 and 6 in every case, the empty one included. The dash must therefore
    // come from the missing text, not from a count of zero.
    ThemeMatrixSummary s;
    s.dominant_theme_label = label;
    s.dominant_theme_count = 4;
    s.most_theme_rich_article_citation = citation;
    s.most_theme_rich_article_count = 6;
    QCOMPARE(theme_matrix_table::most_shared_card(s), most_shared);
    QCOMPARE(theme_matrix_table::richest_source_card(s), richest);
}

void TestThemeMatrixTable::csv_records_of_the_rows_in_view()
{
    ThemeMatrixModel model;
    // Without a matrix there are no records at all, not even a header.
    QVERIFY(theme_matrix_table::csv_records(model, {}).isEmpty());
    model.set_matrix(counted_matrix());
    // Four fixed columns come first, then one for each article in the order the matrix was built
    // from. The citation with a comma stays one field, since the records are lists of fields and
    // not yet joined text.
    const QStringList header = {"Theme", "Articles", "Coverage %", "Origin", "Lee, K.: 2019: One", "Ng, A.: 2020: Two",
                                "Bo, C.: 2021: Three, with a comma"};
    const QList<QStringList> all = theme_matrix_table::csv_records(model, [](int) { return true; });
    // The header and four themes.
    QCOMPARE(all.size(), 5);
    QCOMPARE(all[0], header);
    // Two of three articles give 66.7, with one decimal. An article's cell repeats the theme's
    // label where the article has it and is empty where it does not.
    QCOMPARE(all[1], (QStringList{"Burnout", "2", "66.7", "Theory", "Burnout", "Burnout", ""}));
    QCOMPARE(all[2], (QStringList{"Trust", "3", "100.0", "Theory", "Trust", "Trust", "Trust"}));
    // Workload came in through the constructs of the third article, so its origin is "Construct"
    // and only the last cell is filled.
    QCOMPARE(all[4], (QStringList{"Workload", "1", "33.3", "Construct", "", "", "Workload"}));
    // Only the rows in view, under a header that still names every article.
    const QList<QStringList> some = theme_matrix_table::csv_records(model, [](int row) { return row == 2; });
    // Row numbers count from 0 without the header, so row 2 is Voice, which is record 3 in the
    // full export.
    QCOMPARE(some.size(), 2);
    QCOMPARE(some[0], header);
    QCOMPARE(some[1].first(), QStringLiteral("Voice"));
}

// The guiless main sets up a core application alone, so the test needs no display. The .moc file
// is included after it because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestThemeMatrixTable)
#include "tst_theme_matrix_table.moc"
