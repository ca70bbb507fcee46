/*
 * Checks how articles are counted into a matrix of two text fields, how a minimum count thins that
 * matrix, and how a typed word is found in its labels. Most cases build a few articles with art(),
 * pass them through SynthesisMatrixBuilder::build and compare the axes, the counts and single
 * cells; the last two use the fixture library instead. Cells are addressed by position, and
 * positions follow the axis order: higher article count first, then the label met earlier. A
 * change to that order therefore moves the cell expectations too. The tests share no state.
 */
#include "modules/synthesis_matrix.h"

#include "support/fixture_library.h"

#include <QtTest/QTest>

using namespace synthesis_matrix;

namespace {

// An article with theory and method texts (empty text: no value).
ArticleForMatrix art(qint64 id, const char* theory, const char* method)
{
    // An empty text leaves its key out altogether, so the builder sees a missing field and not an
    // empty string. Both pointers are dereferenced and must not be null.
    FieldValue fields = FieldValue::object();
    if (*theory) fields["theory"] = theory;
    if (*method) fields["method"] = method;
    return ArticleForMatrix(id, QStringLiteral("A%1").arg(id), fields);
}

// A missing cell reads as an empty list, so a wrong position shows up as a failed comparison of
// ids and not as a null access.
QList<qint64> ids_at(const SynthesisMatrixResult& r, int row, int col)
{
    const MatrixCell* cell = r.grid().find(row, col);
    return cell ? cell->article_ids() : QList<qint64>{};
}

// The rows go through article_from_db_row, so the fixture tests exercise that conversion together
// with the builder.
QList<ArticleForMatrix> fixture_articles()
{
    QList<ArticleForMatrix> out;
    for (const auto& row : fixture_library::synthesis_rows()) out << article_from_db_row(row);
    return out;
}

}  // namespace

class TestSynthesisMatrix : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test does not run a slot ending in _data as a test; it calls it first to fill the table
    // for the slot of the same name, which then runs once per table row.
    void validate_fields_data();
    void validate_fields();
    void canonicalise_items_within_article();
    void unspecified_label_competes();
    void labels_merge_only_when_identical();
    void axis_order_and_counts();
    void cap_keeps_most_frequent();
    void default_cap_is_250();
    void peak_is_first_created_of_highest();
    void tooltips_keep_longest_text();
    void filter_keeps_strong_rectangle();
    void filter_recounts_distinct_articles();
    void filter_threshold_edges();
    void empty_input();
    void find_label_data();
    void find_label();
    void article_from_db_row_copies_matrix_fields();
    void fixture_theory_by_method();
    void fixture_theory_by_constructs();
};

void TestSynthesisMatrix::validate_fields_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("col");
    QTest::addColumn<QString>("error");
    QTest::newRow("valid") << "theory"
                           << "research_gap"
                           << "";
    // Both names are invalid here, yet only the row field is reported, which fixes the order of
    // the checks.
    QTest::newRow("bad row first") << "title"
                                   << "nope"
                                   << "Invalid row_field: title";
    QTest::newRow("bad col") << "theory"
                             << "journal"
                             << "Invalid col_field: journal";
    // The name is valid on either axis, so only the comparison of the two fields can refuse it.
    QTest::newRow("same") << "method"
                          << "method"
                          << "row_field and col_field must be different";
}

void TestSynthesisMatrix::validate_fields()
{
    QFETCH(QString, row);
    QFETCH(QString, col);
    QFETCH(QString, error);
    QString got;
    try {
        // No articles are needed: the field names are checked even when there is nothing to count.
        SynthesisMatrixBuilder({}).build(row, col);
    } catch (const InvalidArgumentError& e) {
        got = QString::fromUtf8(e.what());
    }
    // For the valid pair nothing is thrown and got stays a null QString, which compares equal to
    // the empty text in the table.
    QCOMPARE(got, error);
}

void TestSynthesisMatrix::canonicalise_items_within_article()
{
    // One key, three spellings: the first spelling labels it, the longest cleaned text explains it.
    auto c = SynthesisMatrixBuilder::_canonicalise_items(
        {"Job Demands-Resources", "job demands / resources", "job demands resources", "()", " ; ", "survey"}, "theory");
    // "()" and " ; " have nothing left after cleaning and give no label. "survey" becomes "Survey"
    // because theory labels are title-cased.
    QCOMPARE(c.labels, QStringList({"Job Demands-Resources", "Survey"}));
    // Tooltips run parallel to the labels but keep the cleaned text as written: 23 characters of
    // "job demands / resources" beat 21 in the other two spellings, and "survey" stays in lower
    // case.
    QCOMPARE(c.tooltips, QStringList({"job demands / resources", "survey"}));

    // On a tie the first text stays; no title-casing outside theory and constructs.
    c = SynthesisMatrixBuilder::_canonicalise_items({"survey", "Survey"}, "method");
    QCOMPARE(c.labels, QStringList({"survey"}));
    QCOMPARE(c.tooltips, QStringList({"survey"}));
}

void TestSynthesisMatrix::unspecified_label_competes()
{
    // Articles 1 and 4 have no theory and the ":" of article 3 cleans to nothing, so all three
    // count under "Unspecified", which then outranks "Trust" by 3 to 1. The label gets no fixed
    // place at the end of the axis.
    const SynthesisMatrixBuilder b(
        {art(1, "", "Survey"), art(2, "Trust", "Survey"), art(3, ":", "Interview"), art(4, "", "")});
    const SynthesisMatrixResult r = b.build("theory", "method");
    QCOMPARE(r.rows(), QStringList({"Unspecified", "Trust"}));
    QCOMPARE(r.row_counts(), QList<int>({3, 1}));
    // "Interview" and "Unspecified" have one article each; article 3 brought the first before
    // article 4 brought the second.
    QCOMPARE(r.cols(), QStringList({"Survey", "Interview", "Unspecified"}));
    QCOMPARE(r.col_counts(), QList<int>({2, 1, 1}));
    QCOMPARE(ids_at(r, 0, 0), QList<qint64>({1}));
    QCOMPARE(ids_at(r, 1, 0), QList<qint64>({2}));
    QCOMPARE(ids_at(r, 0, 1), QList<qint64>({3}));
    // An article with neither value still gets a cell, at "Unspecified" on both axes.
    QCOMPARE(ids_at(r, 0, 2), QList<qint64>({4}));
    QCOMPARE(r.row_tooltips()[0], QString("Unspecified"));
    QCOMPARE(r.represented_article_count(), 4);
}

// Spellings are folded together only inside one article. Between articles the finished labels must
// match exactly, so the hyphen keeps two rows apart, and "survey" stays apart from "Survey"
// because methods are not title-cased.
void TestSynthesisMatrix::labels_merge_only_when_identical()
{
    const SynthesisMatrixBuilder b({art(1, "Job Demands-Resources", "Survey"), art(2, "job demands resources", "survey"),
                                    art(3, "Job Demands-Resources", "Survey")});
    const SynthesisMatrixResult r = b.build("theory", "method");
    QCOMPARE(r.rows(), QStringList({"Job Demands-Resources", "Job Demands Resources"}));
    QCOMPARE(r.cols(), QStringList({"Survey", "survey"}));
    QCOMPARE(ids_at(r, 0, 0), QList<qint64>({1, 3}));
    QCOMPARE(ids_at(r, 1, 1), QList<qint64>({2}));
    // The grid holds populated cells only: no article pairs the hyphenated theory with the
    // lower-case method, so there is no entry, not an empty one.
    QVERIFY(!r.grid().contains(0, 1));
}

void TestSynthesisMatrix::axis_order_and_counts()
{
    // Z is carried by 5 articles, X and Y by 3 each; X was met first. Repeats inside one
    // article count once.
    QList<ArticleForMatrix> in = {art(1, "X; x; X.", "Survey"), art(2, "Y", "Survey"), art(3, "Z", "Survey")};
    // X is now carried by articles 1, 4 and 5, Y by 2, 4 and 5, and Z by 3 to 7.
    for (qint64 id = 4; id <= 5; ++id) in << art(id, "X; Y; Z", "Interview");
    for (qint64 id = 6; id <= 7; ++id) in << art(id, "Z", "Interview");
    const SynthesisMatrixResult r = SynthesisMatrixBuilder(in).build("theory", "method");
    QCOMPARE(r.rows(), QStringList({"Z", "X", "Y"}));
    QCOMPARE(r.row_counts(), QList<int>({5, 3, 3}));
    // "Survey" was met first, but "Interview" has four articles against three: count decides
    // before order of appearance.
    QCOMPARE(r.cols(), QStringList({"Interview", "Survey"}));
    QCOMPARE(r.col_counts(), QList<int>({4, 3}));
    QCOMPARE(ids_at(r, 0, 0), QList<qint64>({4, 5, 6, 7}));
    QCOMPARE(r.row_display_labels(), QStringList({"Z", "X", "Y"}));
    QCOMPARE(r.col_display_labels(), QStringList({"Interview", "Survey"}));
}

void TestSynthesisMatrix::cap_keeps_most_frequent()
{
    // The last argument, 2, is the cap. A has two articles, B and C one each, and B takes the
    // second place because it was met before C.
    const SynthesisMatrixBuilder b(
        {art(1, "A", "Survey"), art(2, "A", "Survey"), art(3, "B", "Survey"), art(4, "C", "Survey")}, "Unspecified", 2);
    const SynthesisMatrixResult r = b.build("theory", "method");
    QCOMPARE(r.rows(), QStringList({"A", "B"}));
    QCOMPARE(r.grid().size(), 2);
    // The column still counts the article whose row was cut, but no cell shows it.
    QCOMPARE(r.col_counts(), QList<int>({4}));
    // Article 4 carried only the row that was cut, so it is in no cell and not among the
    // represented ids.
    QCOMPARE(r.represented_article_ids(), QList<qint64>({1, 2, 3}));
}

void TestSynthesisMatrix::default_cap_is_250()
{
    QList<ArticleForMatrix> in;
    for (int k = 0; k < 300; ++k) {
        // Each article brings a theory of its own and the common one, which makes 301 different
        // rows for 300 articles.
        FieldValue f = {{"theory", QStringLiteral("Theory %1; Shared").arg(k).toStdString()}, {"method", "Survey"}};
        in << ArticleForMatrix(k + 1, {}, f);
    }
    const SynthesisMatrixResult r = SynthesisMatrixBuilder(in).build("theory", "method");
    QCOMPARE(r.rows().size(), 250);
    QCOMPARE(r.rows().front(), QString("Shared"));
    // "Shared" takes the first of the 250 places. The other 249 go to theories with one article
    // each in the order they were met, that is "Theory 0" to "Theory 248".
    QCOMPARE(r.rows().back(), QString("Theory 248"));
    QCOMPARE(r.row_counts().front(), 300);
    QCOMPARE(r.grid().size(), 250);
}

void TestSynthesisMatrix::peak_is_first_created_of_highest()
{
    // (B, N) and (A, P) both reach 2; (B, N) was created first, by article 2.
    const SynthesisMatrixBuilder b({art(1, "X", "M1"), art(2, "B", "N"), art(3, "B", "N"), art(4, "A", "P"),
                                    art(5, "X", "M2"), art(6, "X", "M3"), art(7, "A", "P")});
    const SynthesisMatrixResult r = b.build("theory", "method");
    QCOMPARE(r.rows(), QStringList({"X", "B", "A"}));
    QCOMPARE(r.cols(), QStringList({"N", "P", "M1", "M2", "M3"}));
    // The values are row, column and count. Row X leads its axis with three articles, but they are
    // spread over M1, M2 and M3, so none of its cells gets beyond 1 and the peak lies in row 1.
    QCOMPARE(r.strongest_cell(), std::optional<StrongestCell>(StrongestCell{1, 0, 2}));
    QCOMPARE(r.populated_cell_count(), 5);
}

void TestSynthesisMatrix::tooltips_keep_longest_text()
{
    const SynthesisMatrixBuilder b(
        {art(1, "trust", "Survey"), art(2, "Trust; TRUST!!", "Survey"), art(3, "TRUST (scale)", "Survey")});
    const SynthesisMatrixResult r = b.build("theory", "method");
    QCOMPARE(r.rows(), QStringList({"Trust", "TRUST (scale)"}));
    // Article 2 already prefers "TRUST!!" to its own "Trust", and the 7 characters also beat
    // "trust" from article 1. The label keeps the first form while the tooltip may change with
    // later articles.
    QCOMPARE(r.row_tooltips(), QStringList({"TRUST!!", "TRUST (scale)"}));
    QCOMPARE(r.row_counts(), QList<int>({2, 1}));
}

void TestSynthesisMatrix::filter_keeps_strong_rectangle()
{
    QList<ArticleForMatrix> in;
    qint64 id = 0;
    // Ids are handed out in the order of the calls, so B gets 1 and 2, A 3 to 6, C 7, E 8 to 10,
    // and D 11 and 12. Reordering the calls changes the ids expected below.
    const auto add = [&](const char* theory, const char* method, int n) {
        for (int i = 0; i < n; ++i) in << art(++id, theory, method);
    };
    add("B", "Survey", 2);
    add("A", "Survey", 4);
    add("C", "Survey", 1);
    add("E", "Interview", 3);
    add("D", "Survey", 2);
    const SynthesisMatrixResult base = SynthesisMatrixBuilder(in).build("theory", "method");
    QCOMPARE(base.cols(), QStringList({"Survey", "Interview"}));
    QCOMPARE(base.col_counts(), QList<int>({9, 3}));

    // Only the cells (A, Survey) with 4 and (E, Interview) with 3 reach the threshold. B, C and D
    // lose their single cell and with it their row.
    const SynthesisMatrixResult f = filter_result_by_minimum_count(base, 3);
    QCOMPARE(f.rows(), QStringList({"A", "E"}));
    QCOMPARE(f.cols(), QStringList({"Survey", "Interview"}));
    QCOMPARE(f.col_counts(), QList<int>({4, 3}));  // Survey: only its kept cell's 4 articles
    QCOMPARE(f.row_counts(), QList<int>({4, 3}));
    QCOMPARE(ids_at(f, 0, 0), QList<qint64>({3, 4, 5, 6}));
    QCOMPARE(ids_at(f, 1, 1), QList<qint64>({8, 9, 10}));
    QCOMPARE(f.grid().size(), 2);
    QCOMPARE(f.strongest_cell(), std::optional<StrongestCell>(StrongestCell{0, 0, 4}));
    QCOMPARE(f.row_tooltips(), QStringList({"A", "E"}));
    // The base result is a value of its own and stays as built.
    QCOMPARE(base.rows().size(), 5);
    QCOMPARE(base.grid().size(), 5);
}

void TestSynthesisMatrix::filter_recounts_distinct_articles()
{
    const SynthesisMatrixBuilder b({art(1, "A", "Survey; Interview"), art(2, "A", "Survey; Interview"),
                                    art(3, "A", "Survey; Interview"), art(4, "A", "Survey")});
    const SynthesisMatrixResult f = filter_result_by_minimum_count(b.build("theory", "method"), 3);
    QCOMPARE(f.row_counts(), QList<int>({4}));  // four articles, not 4 + 3
    QCOMPARE(f.col_counts(), QList<int>({4, 3}));
    // Equal peaks after filtering: the one earlier in the input grid.
    const SynthesisMatrixResult g = filter_result_by_minimum_count(
        SynthesisMatrixBuilder({art(1, "A", "M"), art(2, "B", "N"), art(3, "B", "N"), art(4, "A", "M")})
            .build("theory", "method"),
        2);
    // (B, N) reached 2 first, with article 3, but (A, M) was created by article 1 and so comes
    // earlier in the grid.
    QCOMPARE(g.strongest_cell(), std::optional<StrongestCell>(StrongestCell{0, 0, 2}));
}

void TestSynthesisMatrix::filter_threshold_edges()
{
    const SynthesisMatrixResult base =
        SynthesisMatrixBuilder({art(1, "A", "Survey"), art(2, "A", "Survey"), art(3, "B", "Interview")})
            .build("theory", "method");
    // A populated cell has at least one article, so a threshold of 1 or lower can drop nothing and
    // must return the same matrix.
    for (int m : {1, 0, -3}) {
        const SynthesisMatrixResult same = filter_result_by_minimum_count(base, m);
        QCOMPARE(same.rows(), base.rows());
        QCOMPARE(same.row_counts(), base.row_counts());
        QCOMPARE(same.grid().size(), base.grid().size());
        QCOMPARE(same.strongest_cell(), base.strongest_cell());
    }
    // The highest cell has 2 articles, so 5 removes everything. The field names survive, but there
    // is no strongest cell, and callers must test the optional before reading it.
    const SynthesisMatrixResult none = filter_result_by_minimum_count(base, 5);
    QCOMPARE(none.row_field(), QString("theory"));
    QCOMPARE(none.col_field(), QString("method"));
    QVERIFY(none.rows().isEmpty() && none.cols().isEmpty() && none.row_counts().isEmpty());
    QVERIFY(none.grid().isEmpty());
    QVERIFY(!none.strongest_cell());
    QCOMPARE(none.represented_article_count(), 0);
}

void TestSynthesisMatrix::empty_input()
{
    // "Unspecified" comes from an article lacking a value; with no articles the axes stay empty.
    const SynthesisMatrixResult r = SynthesisMatrixBuilder({}).build("constructs", "context");
    QVERIFY(r.rows().isEmpty() && r.cols().isEmpty() && r.grid().isEmpty());
    QVERIFY(!r.strongest_cell());
    QCOMPARE(r.populated_cell_count(), 0);
}

void TestSynthesisMatrix::find_label_data()
{
    QTest::addColumn<int>("set");  // 0: two articles, 1: a folded label, 2: no articles
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");  // -1: not found
    // Column 0 means the row label itself, so a hit in matrix column c is reported as c + 1.
    QTest::addColumn<int>("column");
    // Rows: Role Theory, Stress Theory; columns: Survey (its full text "Online survey of
    // nurses"), Case study.
    QTest::newRow("a row label") << 0 << "stress" << 1 << 0;
    QTest::newRow("any letter case, trimmed") << 0 << "  ROLE " << 0 << 0;
    // Both row labels contain the word, and the first one is returned.
    QTest::newRow("rows before columns") << 0 << "theory" << 0 << 0;
    // "Case study" is matrix column 1, hence 2 here; a column hit points at the first row.
    QTest::newRow("a column: row 0 of it") << 0 << "case" << 0 << 2;
    QTest::newRow("a column's full text") << 0 << "nurses" << 0 << 1;
    // Folding turns the sharp s into "ss", which plain lower-casing of both texts would not do.
    QTest::newRow("full case folding") << 1 << "STRASSE" << 0 << 0;
    QTest::newRow("no match") << 0 << "zebra" << -1 << -1;
    QTest::newRow("blank") << 0 << "   " << -1 << -1;
    // With set 2 the matrix has neither rows nor columns, and the search must end without a hit.
    QTest::newRow("no rows") << 2 << "survey" << -1 << -1;
}

void TestSynthesisMatrix::find_label()
{
    QFETCH(int, set);
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    QList<ArticleForMatrix> articles;
    if (set == 0) articles = {art(1, "Role theory", "Online survey of nurses"), art(2, "Stress theory", "Case study")};
    if (set == 1) articles = {art(1, "Stra\u00dfe theory", "x")};
    const SynthesisMatrixResult r = SynthesisMatrixBuilder(articles).build("theory", "method");
    // The namespace is spelled out because inside this class the plain name means the test slot,
    // which hides the function.
    const auto found = synthesis_matrix::find_label(r, text);
    // A negative row stands for no hit; the early return keeps the empty optional from being read
    // below.
    if (row < 0) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(found->row, row);
    QCOMPARE(found->column, column);
}

void TestSynthesisMatrix::article_from_db_row_copies_matrix_fields()
{
    const FieldValue row = FieldValue::parse(
        R"j({"id": 5, "title": "T", "theory": ["SEM", "PLS"], "method": "", "summary": "ignored", "sample": 3})j");
    const ArticleForMatrix a = article_from_db_row(row);
    QCOMPARE(a.id(), qint64(5));
    QCOMPARE(a.citation(), QString("T"));
    // Values keep their JSON type: the list stays a list, the empty method stays an empty string
    // and the number is not turned into text. An absent field reads as null, and so does
    // "summary", which is not a matrix field.
    QVERIFY(a.theory().is_array());
    QVERIFY(a.method() == FieldValue(""));
    QVERIFY(a.sample() == FieldValue(3));
    QVERIFY(a.constructs().is_null());
    QVERIFY(a.field("summary").is_null());
    // A missing id and an id that is no number fail with different exceptions.
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, article_from_db_row(FieldValue::parse(R"({"title": "x"})")));
    QVERIFY_THROWS_EXCEPTION(ConversionError, article_from_db_row(FieldValue::parse(R"({"id": "seven"})")));
}

void TestSynthesisMatrix::fixture_theory_by_method()
{
    const SynthesisMatrixResult r = SynthesisMatrixBuilder(fixture_articles()).build("theory", "method");
    QCOMPARE(r.rows().mid(0, 3),
             QStringList({"Job Demands-Resources Model", "Social Exchange Theory", "Conservation Of Resources Theory"}));
    QCOMPARE(r.row_counts().mid(0, 3), QList<int>({4, 3, 1}));
    // The hand-spelled variant of article 8 is a row of its own; article 7 has no method.
    QVERIFY(r.rows().contains("Job Demands Resources Model"));
    // These labels are looked up because their place among the rarer ones depends on the whole
    // fixture. indexOf gives -1 for an absent label, so both results are checked before they serve
    // as positions.
    const qsizetype unstated = r.rows().indexOf("Not Explicitly Stated");
    const qsizetype unspecified = r.cols().indexOf("Unspecified");
    QVERIFY(unstated >= 0 && unspecified >= 0);
    QCOMPARE(ids_at(r, int(unstated), int(unspecified)), QList<qint64>({7}));
    // The axis keeps the full method text, which identifies the column; the shortened form exists
    // only in the display labels.
    QCOMPARE(r.cols()[0], QString("Cross-sectional survey of 412 ICU nurses in three hospitals"));
    QCOMPARE(r.col_display_labels()[0], QString("Survey"));
    QCOMPARE(r.col_display_labels()[1], QString("structural equation modelling."));
    QCOMPARE(r.col_display_labels()[r.cols().indexOf(
                 "Systematic review of 64 studies published 2010-2021 following PRISMA guidelines.")],
             QString("Systematic review"));
    // A peak of 1 means that no two articles share both theory and method, so the first cell
    // created wins.
    QCOMPARE(r.strongest_cell(), std::optional<StrongestCell>(StrongestCell{0, 0, 1}));
    QCOMPARE(r.represented_article_count(), 8);
}

void TestSynthesisMatrix::fixture_theory_by_constructs()
{
    const SynthesisMatrixBuilder builder(fixture_articles());
    const SynthesisMatrixResult r = builder.build("theory", "constructs");
    QCOMPARE(r.cols().mid(0, 6), QStringList({"Work Engagement", "Psychological Safety", "Trust", "Burnout", "Job Demands",
                                              "Leader Inclusiveness"}));
    QCOMPARE(r.col_counts().mid(0, 6), QList<int>({3, 3, 3, 2, 2, 2}));
    QCOMPARE(r.strongest_cell(), std::optional<StrongestCell>(StrongestCell{1, 1, 3}));
    QCOMPARE(ids_at(r, 1, 2), QList<qint64>({2, 4, 8}));
    // "Work Engagement" counts three articles, but only two of them fall in the first row.
    QCOMPARE(ids_at(r, 0, 0), QList<qint64>({1, 3}));

    // "Job Demands-Resources Model" has four articles in total, yet the row goes because none of
    // its cells reaches 3. The test is made on cells, not on axis totals.
    const SynthesisMatrixResult f = filter_result_by_minimum_count(r, 3);
    QCOMPARE(f.rows(), QStringList({"Social Exchange Theory"}));
    QCOMPARE(f.cols(), QStringList({"Psychological Safety", "Trust"}));
    // Both kept cells hold articles 2, 4 and 8, so the row counts 3 and not 6.
    QCOMPARE(f.row_counts(), QList<int>({3}));
    QCOMPARE(f.strongest_cell(), std::optional<StrongestCell>(StrongestCell{0, 0, 3}));
    QCOMPARE(f.represented_article_ids(), QList<qint64>({2, 4, 8}));
}

// The guiless main creates only a core application, so the test runs without a display. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSynthesisMatrix)
#include "tst_synthesis_matrix.moc"
