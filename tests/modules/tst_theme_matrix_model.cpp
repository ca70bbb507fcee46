/*
 * Checks the table model that shows themes as rows and articles as columns, with a concept search
 * on top. Most tests build a matrix from a few articles through theme_matrix_service, hand it to
 * the model with set_matrix and then read cells, headers and search results back. A search belongs
 * to the matrix it was made on: without one it does nothing, and setting a new one ends it. It
 * marks rows as matching and gives character spans per cell, but the rows stay in the model;
 * hiding them is left to the window. The static helpers for queries, spans and titles are tested
 * directly.
 */
#include "modules/theme_matrix_model.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using theme_matrix_service::ArticleDTO;
using theme_matrix_service::SpanList;
using theme_matrix_service::ThemeMatrix;

// QFETCH and addColumn pass values through Qt's meta-type system, so the span list needs this
// declaration, at global scope and ahead of its first use as a column type.
Q_DECLARE_METATYPE(SpanList)

namespace {

// Three articles; 'Trust' in all three, 'Safety climate' in two, the rest in one.
std::shared_ptr<const ThemeMatrix> small_matrix()
{
    // The model puts four fixed columns first, so articles 1, 2 and 3 appear in columns 4, 5 and
    // 6. The five different themes named here become five rows. The last text of article 2
    // mentions trust again, which gives its Trust cell a second piece of evidence.
    const QList<ArticleDTO> articles = {
        {1, "Smith - 2020 - A study of trust", "Social exchange theory", "Trust; Safety climate", "", "", ""},
        {2, "Lee: 2021: Safety at sea", "", "Safety climate; Trust; Resilience", "", "", "trust in crews grew"},
        {3, "Ng: 2019: Voice", "", "Trust; Employee voice", "", "", ""},
    };
    return std::make_shared<const ThemeMatrix>(theme_matrix_service::build_theme_matrix(articles, 80));
}

// Finds rows by label so that the tests need not know how the matrix sorts its themes. A missing
// label gives -1, for which the model's accessors return empty values, so a test that expects
// emptiness can pass by mistake if the label is misspelt.
int row_of(const ThemeMatrixModel& m, const QString& label)
{
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.theme_label_at(r) == label) return r;
    return -1;
}

}  // namespace

class TestThemeMatrixModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalise_query_data();
    void normalise_query();
    void search_rows_and_spans_data();
    void search_rows_and_spans();
    void blank_query_clears_and_separator_query_hides_all();
    void search_stores_trimmed_query_and_set_matrix_ends_it();
    void views_are_told_of_a_search();
    void spans_follow_characters_when_lower_casing_grows_text();
    void accessors_out_of_range();
    void headers_and_roles();
    void title_header_data();
    void title_header();
    void hostile_queries_data();
    void hostile_queries();
};

void TestThemeMatrixModel::normalise_query_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("blank") << "   "
                           << "";
    QTest::newRow("comma is or") << "trust, identity"
                                 << "trust or identity";
    QTest::newRow("plus is and") << "trust+identity"
                                 << "trust and identity";
    // Only the operator words are lower-cased; the search terms keep the case they were typed in.
    QTest::newRow("operator case") << "Safety AND climate OR Resilience"
                                   << "Safety and climate or Resilience";
    QTest::newRow("title-case operators") << "a And b Or c"
                                          << "a and b or c";
    QTest::newRow("whitespace collapses") << " a \t\n  b "
                                          << "a b";
    // The comma and the plus inside the quotes are text and stay, while the plus behind the
    // closing quote is an operator and becomes "and".
    QTest::newRow("quoted text untouched") << "\"a,b + c\" + d"
                                           << "\"a,b + c\" and d";
    // An OR beside a quote keeps the blank its separator needs.
    QTest::newRow("or after quote") << "\"social capital\", trust"
                                    << "\"social capital\" or trust";
    // The input has no blank between the comma and the quote, so the blanks around "or" must come
    // from the replacement.
    QTest::newRow("or before quote") << "trust,\"social capital\""
                                     << "trust or \"social capital\"";
    // A quote that is never closed protects everything up to the end: the first comma turns into
    // "or", the second stays.
    QTest::newRow("unbalanced quote") << "trust, \"social, capital"
                                      << "trust or \"social, capital";
}

void TestThemeMatrixModel::normalise_query()
{
    QFETCH(QString, raw);
    QFETCH(QString, normalised);
    QCOMPARE(ThemeMatrixModel::_normalise_concept_query(raw), normalised);
}

void TestThemeMatrixModel::search_rows_and_spans_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("matching");  // labels of the matching rows
    QTest::addColumn<QString>("label");         // a row to check spans in
    QTest::addColumn<int>("column");
    // Spans are pairs of start and end with the end excluded, counted in characters of the cell's
    // text: {0, 5} covers the whole of "Trust".
    QTest::addColumn<SpanList>("spans");

    QTest::newRow("label and cells") << "trust" << QStringList{"Trust"} << "Trust" << 0 << SpanList{{0, 5}};
    // Column 5 belongs to article 2, whose cell shows the theme's name as the article gave it.
    QTest::newRow("article cell") << "trust" << QStringList{"Trust"} << "Trust" << 5 << SpanList{{0, 5}};
    // A comma in the window is an alternative, not a conjunction.
    QTest::newRow("comma is or") << "voice, resilience" << QStringList{"Employee voice", "Resilience"} << "Employee voice"
                                 << 0 << SpanList{{9, 14}};
    // AND is decided per cell: no single cell holds both terms.
    QTest::newRow("and per cell") << "safety + trust" << QStringList{} << "Trust" << 0 << SpanList{};
    // Both terms are found in the one label, and each gets its own span: "Safety" is 0 to 6, and
    // "climate" starts after the blank, at 7.
    QTest::newRow("and in one cell") << "safety and climate" << QStringList{"Safety climate"} << "Safety climate" << 0
                                     << SpanList{{0, 6}, {7, 14}};
    // Counts and coverage are searchable: 'Safety climate' has 2 articles and 66.7%.
    QTest::newRow("digits") << "66.7" << QStringList{"Safety climate"} << "Safety climate" << 2 << SpanList{{0, 4}};
    // The label contains "theory" as well, so the matching row proves little here; the span in
    // column 3 is what shows that the category is searched.
    QTest::newRow("category") << "theory" << QStringList{"Social exchange theory"} << "Social exchange theory" << 3
                              << SpanList{{0, 6}};
    // Column 5 is article 2, which does not have this theme. The row still matches through its
    // label, but the empty cell must not get a span.
    QTest::newRow("cell without evidence never matches")
        << "exchange" << QStringList{"Social exchange theory"} << "Social exchange theory" << 5 << SpanList{};
}

void TestThemeMatrixModel::search_rows_and_spans()
{
    QFETCH(QString, query);
    QFETCH(QStringList, matching);
    QFETCH(QString, label);
    QFETCH(int, column);
    QFETCH(SpanList, spans);

    ThemeMatrixModel m;
    // The tester follows the model's signals and checks the model's consistency after each change,
    // so it is attached before the matrix is set and stays for the search.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.set_matrix(small_matrix());
    m.apply_concept_search(query);
    QVERIFY(m.has_active_search());
    QStringList got;
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.row_matches_search(r)) got << m.theme_label_at(r);
    QCOMPARE(got, matching);
    const int row = row_of(m, label);
    // Without this check a wrong label would give row -1, whose spans are empty, and the rows that
    // expect no spans would pass for the wrong reason.
    QVERIFY(row >= 0);
    QCOMPARE(m.cell_match_spans(row, column), spans);
}

void TestThemeMatrixModel::blank_query_clears_and_separator_query_hides_all()
{
    ThemeMatrixModel m;
    m.set_matrix(small_matrix());
    m.apply_concept_search("trust");
    const int trust = row_of(m, "Trust");
    // Shows that there are spans to begin with, so that finding none after the blank query means
    // they were cleared.
    QVERIFY(!m.cell_match_spans(trust, 0).isEmpty());

    m.apply_concept_search("  \t ");
    QVERIFY(!m.has_active_search());
    QCOMPARE(m.active_query(), QString());
    // No parsed query at all is the mark of no search. It differs from the operators-only case
    // below, where a parsed query exists but holds no groups.
    QVERIFY(!m.parsed_query().has_value());
    QVERIFY(m.cell_match_spans(trust, 0).isEmpty());
    // Without a search each row counts as matching, so a window that hides the rows that do not
    // match shows them all.
    for (int r = 0; r < m.rowCount(); ++r) QVERIFY(m.row_matches_search(r));

    // Only operators: the search is active and matches nothing, so the window hides every row.
    m.apply_concept_search(" + , + ");
    QVERIFY(m.has_active_search());
    QVERIFY(m.parsed_query().has_value());
    QVERIFY(m.parsed_query()->or_groups().isEmpty());
    for (int r = 0; r < m.rowCount(); ++r) QVERIFY(!m.row_matches_search(r));

    m.clear_concept_search();
    QVERIFY(!m.has_active_search());
    for (int r = 0; r < m.rowCount(); ++r) QVERIFY(m.row_matches_search(r));
}

void TestThemeMatrixModel::search_stores_trimmed_query_and_set_matrix_ends_it()
{
    ThemeMatrixModel m;
    m.apply_concept_search("trust");  // no matrix: nothing happens
    QVERIFY(!m.has_active_search());
    QVERIFY(m.row_matches_search(0));

    m.set_matrix(small_matrix());
    m.apply_concept_search("  trust, voice  ");
    QCOMPARE(m.active_query(), QStringLiteral("trust, voice"));  // as typed, not normalised
    // Each inner list holds terms joined by "and", and the outer list holds the alternatives. The
    // comma therefore gives two groups of one term each.
    QCOMPARE(m.parsed_query()->or_groups(), (QList<QStringList>{{"trust"}, {"voice"}}));
    QVERIFY(m.row_matches_search(999));  // outside the list: not hidden

    // The new matrix has the same contents as the old one, yet the search must end: the model is
    // not to compare the two and keep old results.
    m.set_matrix(small_matrix());
    QVERIFY(!m.has_active_search());
    QVERIFY(m.cell_match_spans(row_of(m, "Trust"), 0).isEmpty());
}

void TestThemeMatrixModel::views_are_told_of_a_search()
{
    ThemeMatrixModel m;
    m.set_matrix(small_matrix());
    // The spies are created after the first set_matrix, so the signals of that call are not
    // counted.
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    QSignalSpy data(&m, &QAbstractItemModel::dataChanged);
    m.apply_concept_search("trust");
    QCOMPARE(layout.size(), 1);
    QCOMPARE(data.size(), 1);
    QCOMPARE(data[0][0].toModelIndex(), m.index(0, 0));
    // The data change has to cover the whole table, since a search can alter the highlighting in
    // any cell, including those that matched before.
    QCOMPARE(data[0][1].toModelIndex(), m.index(m.rowCount() - 1, m.columnCount() - 1));
    m.clear_concept_search();
    // Clearing a search announces itself just as starting one does, once with each signal.
    QCOMPARE(layout.size(), 2);
    QCOMPARE(data.size(), 2);

    // An empty matrix gets the layout signal but no data change over an empty rectangle.
    m.set_matrix(std::make_shared<const ThemeMatrix>());
    m.apply_concept_search("trust");
    // The count rises by one for set_matrix and the search together, so replacing the matrix must
    // not send layoutChanged itself.
    QCOMPARE(layout.size(), 3);
    QCOMPARE(data.size(), 2);
}

void TestThemeMatrixModel::spans_follow_characters_when_lower_casing_grows_text()
{
    // U+0130 lower-cases to two characters; the span of 'trust' must still cover 'Trust'.
    const QString text = QStringLiteral("\u0130stanbul Trust");
    SpanList lowered = {{10, 15}};
    QCOMPARE(text.toLower().mid(10, 5), QStringLiteral("trust"));
    QCOMPARE(ThemeMatrixModel::_spans_in_original(text, lowered), (SpanList{{9, 14}}));
    // A span ending inside the expansion takes the whole character.
    QCOMPARE(ThemeMatrixModel::_spans_in_original(text, SpanList{{0, 1}}), (SpanList{{0, 1}}));
    // Ordinary text is left alone.
    QCOMPARE(ThemeMatrixModel::_spans_in_original("Trust", SpanList{{0, 5}}), (SpanList{{0, 5}}));
    // Offsets are characters: an emoji before the dotted I counts once.
    QCOMPARE(ThemeMatrixModel::_spans_in_original(QStringLiteral("\U0001F600\u0130 trust"), SpanList{{4, 9}}),
             (SpanList{{3, 8}}));

    // The same shift once more, now through the whole path from article to cell, to show that the
    // search itself converts its spans back and does not report places in the lower-cased text.
    const QList<ArticleDTO> articles = {{1, "A: 2020: B", "\u0130stanbul trust theory", "", "", "", ""}};
    ThemeMatrixModel m;
    m.set_matrix(std::make_shared<const ThemeMatrix>(theme_matrix_service::build_theme_matrix(articles, 80)));
    m.apply_concept_search("trust");
    QCOMPARE(m.cell_match_spans(0, 0), (SpanList{{9, 14}}));
    QCOMPARE(m.theme_label_at(0).mid(9, 5), QStringLiteral("trust"));
}

void TestThemeMatrixModel::accessors_out_of_range()
{
    ThemeMatrixModel m;
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(m.columnCount(), 0);
    QVERIFY(!m.theme_at(0));
    QCOMPARE(m.article_count_at(0), 0);
    QCOMPARE(m.coverage_display_at(0), QString());
    // Column 4 is where the first article would be, but without a matrix there are no columns and
    // the result holds no value.
    QVERIFY(!m.article_id_at(4));
    QVERIFY(!m.headerData(0, Qt::Horizontal).isValid());
    QVERIFY(m.supporting_article_ids_for_row(0).isEmpty());

    m.set_matrix(small_matrix());
    // One row before the first and one after the last. The value -1 matters in practice because
    // failed lookups such as row_of return it.
    for (int row : {-1, m.rowCount()}) {
        QVERIFY(!m.theme_at(row));
        QCOMPARE(m.theme_key_at(row), QString());
        QCOMPARE(m.theme_label_at(row), QString());
        QCOMPARE(m.category_at(row), QString());
        QCOMPARE(m.article_count_at(row), 0);
        QCOMPARE(m.coverage_display_at(row), QString());
        QVERIFY(m.supporting_article_ids_for_row(row).isEmpty());
        QVERIFY(!m.evidence_for_cell(row, 4));
        QVERIFY(m.cell_match_spans(row, 0).isEmpty());
    }
    // Columns 0 and 3 exist but are the first and last of the fixed ones, so they have no article;
    // the other two lie outside the table.
    for (int column : {-1, 0, 3, m.columnCount()}) {
        QVERIFY(!m.article_id_at(column));
        QVERIFY(!m.article_header_at(column));
        QVERIFY(!m.evidence_for_cell(0, column));
    }
    // This lookup goes by article id, not by column, and an unknown id gives no value.
    QVERIFY(!m.article_header_by_id(42));
    QCOMPARE(m.article_header_by_id(2)->citation, QStringLiteral("Lee: 2021: Safety at sea"));
    QCOMPARE(*m.article_id_at(6), qint64(3));

    const int trust = row_of(m, "Trust");
    // The ids come in the order of the article columns.
    QCOMPARE(m.supporting_article_ids_for_row(trust), (QList<qint64>{1, 2, 3}));
    QCOMPARE(m.supporting_article_ids_for_row(row_of(m, "Resilience")), (QList<qint64>{2}));
    // A findings match adds an item to the existing cell of article 2.
    QCOMPARE(m.evidence_for_cell(trust, 5)->evidence_items.size(), 2);
    // Only article 2 names Resilience, so the cell under article 1 has no evidence although both
    // row and column are valid.
    QVERIFY(!m.evidence_for_cell(row_of(m, "Resilience"), 4));
}

void TestThemeMatrixModel::headers_and_roles()
{
    ThemeMatrixModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.set_matrix(small_matrix());
    // Four fixed columns and three articles make seven.
    QCOMPARE(m.columnCount(), 7);
    QCOMPARE(m.rowCount(), 5);
    const QStringList titles = {"Theme", "Articles", "Coverage", "Origin"};
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), titles[c]);
        QVERIFY(!m.headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty());
    }
    QCOMPARE(m.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Number of visible articles containing this theme."));
    // The visible header drops the part before the first " - " to save width, while the tooltip
    // keeps the full citation.
    QCOMPARE(m.headerData(4, Qt::Horizontal).toString(), QStringLiteral("2020 - A study of trust"));
    QCOMPARE(m.headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Smith - 2020 - A study of trust"));
    QVERIFY(!m.headerData(7, Qt::Horizontal).isValid());
    // Row headers count from 1, so section 2 shows "3".
    QCOMPARE(m.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::FontRole).isValid());

    const int trust = row_of(m, "Trust");
    QCOMPARE(m.data(m.index(trust, 1)).toString(), QStringLiteral("3"));
    // Coverage is the share of all articles that have the theme: 3 of 3 gives 100.0% and 1 of 3
    // gives 33.3%.
    QCOMPARE(m.data(m.index(trust, 2)).toString(), QStringLiteral("100.0%"));
    QCOMPARE(m.data(m.index(row_of(m, "Resilience"), 2)).toString(), QStringLiteral("33.3%"));
    QCOMPARE(m.data(m.index(trust, 3)).toString(), QStringLiteral("Construct"));
    QCOMPARE(m.data(m.index(trust, 4)).toString(), QStringLiteral("Trust"));
    // An article without the theme shows an empty cell. The comparison accepts an invalid value as
    // well as an empty string, since toString() turns both into empty text.
    QCOMPARE(m.data(m.index(row_of(m, "Resilience"), 4)).toString(), QString());
    QCOMPARE(m.data(m.index(trust, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    QCOMPARE(m.data(m.index(trust, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignLeft | Qt::AlignVCenter);
    QCOMPARE(m.data(m.index(trust, 5), Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignTop | Qt::AlignLeft);
    QVERIFY(!m.data(m.index(trust, 0), Qt::ToolTipRole).isValid());
    QCOMPARE(m.flags(m.index(trust, 5)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(m.flags(QModelIndex()), Qt::NoItemFlags);
    // The model is a flat table: a valid index as parent has no child rows, which Qt's views rely
    // on to tell tables from trees.
    QCOMPARE(m.rowCount(m.index(0, 0)), 0);

    // Nothing is compared here; the two calls are made so that the attached tester can check the
    // model across the layout changes of a search.
    m.apply_concept_search("trust");
    m.clear_concept_search();

    // 1 of 16 articles is 6.2%, not 6.3%.
    QList<ArticleDTO> sixteen;
    // Only article 1 has a theme, so the matrix has a single row and coverage_display_at(0) must
    // be that of "Rare theory".
    for (int i = 1; i <= 16; ++i) sixteen << ArticleDTO{i, "A", i == 1 ? "Rare theory" : "", "", "", "", ""};
    m.set_matrix(std::make_shared<const ThemeMatrix>(theme_matrix_service::build_theme_matrix(sixteen, 80)));
    // One sixteenth is exactly 6.25%, also in binary, so this is a true tie and the expected
    // result rounds it to the even digit.
    QCOMPARE(m.coverage_display_at(0), QStringLiteral("6.2%"));
}

void TestThemeMatrixModel::title_header_data()
{
    QTest::addColumn<QString>("citation");
    QTest::addColumn<QString>("header");
    QTest::newRow("after first dash") << "Smith - 2020 - A study of trust"
                                      << "2020 - A study of trust";
    // Without a separator the whole citation is used, with the outer blanks removed.
    QTest::newRow("no dash") << "  Smith: 2020: Trust  "
                             << "Smith: 2020: Trust";
    // Only a dash with blanks around it separates; cutting at a bare hyphen would break double
    // names and compound words.
    QTest::newRow("hyphen without blanks") << "Lee-Ng: Well-being"
                                           << "Lee-Ng: Well-being";
    QTest::newRow("empty") << ""
                           << "";
    // The 76 characters are over the limit of 70, so the first 67 are kept: 66 letters and one
    // blank. That blank is removed before the ellipsis is added, so no gap shows in front of it.
    QTest::newRow("long") << QString(66, u'a') + "   bcdefgh" << QString(66, u'a') + QChar(0x2026);
    // A title of exactly the limit is shown in full; cutting starts with the 71st character.
    QTest::newRow("exactly 70") << QString(70, u'x') << QString(70, u'x');
    // Lengths count characters: an emoji is one.
    QTest::newRow("emoji at cut") << QString(66, u'a') + QStringLiteral("\U0001F600") + QString(10, u'b')
                                  << QString(66, u'a') + QStringLiteral("\U0001F600") + QChar(0x2026);
    // This is 70 characters but 71 UTF-16 units, so a limit based on QString::size() would shorten
    // it by mistake.
    QTest::newRow("70 with emoji") << QString(69, u'a') + QStringLiteral("\U0001F600")
                                   << QString(69, u'a') + QStringLiteral("\U0001F600");
}

void TestThemeMatrixModel::title_header()
{
    QFETCH(QString, citation);
    QFETCH(QString, header);
    QCOMPARE(ThemeMatrixModel::_build_title_header({1, citation}), header);
}

void TestThemeMatrixModel::hostile_queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("matching");
    // Queries are matched as literal text. The parentheses have to be found in the label, not
    // taken as a group.
    QTest::addRow("regex group") << "(n = 12)" << QStringList{"Sample (n = 12)"};
    // Read as a pattern this would match any lower-case letter and so all three rows; as text it
    // is in one label only.
    QTest::addRow("character class") << "[a-z]" << QStringList{"Bracket [a-z] model"};
    // The plus signs join terms: "C++" looks for the term "c" alone.
    QTest::addRow("plus signs") << "C++" << QStringList{"Bracket [a-z] model", "Cognitive <b>load</b> theory"};
    QTest::addRow("unbalanced quote") << "\"sample (n" << QStringList{};
    // As a pattern this would match everything, so the empty result shows that the dot and the
    // star are ordinary characters.
    QTest::addRow("dot star") << ".*" << QStringList{};
    // The tags are part of the label and can be searched for; nothing strips or interprets them on
    // the way.
    QTest::addRow("markup") << "<b>" << QStringList{"Cognitive <b>load</b> theory"};
    QTest::addRow("long query") << QString(5000, u'x') << QStringList{};
}

void TestThemeMatrixModel::hostile_queries()
{
    QFETCH(QString, query);
    QFETCH(QStringList, matching);
    const QList<ArticleDTO> articles = {
        {1, "A: 2020: B", "Sample (n = 12); Bracket [a-z] model; Cognitive <b>load</b> theory", "", "", "", ""},
    };
    ThemeMatrixModel m;
    m.set_matrix(std::make_shared<const ThemeMatrix>(theme_matrix_service::build_theme_matrix(articles, 80)));
    m.apply_concept_search(query);
    QStringList got;
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.row_matches_search(r)) got << m.theme_label_at(r);
    // The lists are compared in order, so a case with several matches also depends on the order in
    // which the model lists its rows.
    QCOMPARE(got, matching);
}

// No application object is created, so the tests must not need an event loop; the signals checked
// here arrive directly within the emitting call.
QTEST_APPLESS_MAIN(TestThemeMatrixModel)
#include "tst_theme_matrix_model.moc"
