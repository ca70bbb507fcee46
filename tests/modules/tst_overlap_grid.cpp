/*
 * Checks the grid that compares articles pairwise by the values they share in chosen fields.
 * Articles go into an OverlapGridBuilder, build() validates the fields and yields an
 * OverlapGridResult, and the cases read its cells, pair details and totals by position in the
 * input, counted from 0, not by article id. The helpers for labels, tooltips and normalised values
 * are also tested on their own, since the grid's text and its matching depend on them. The last
 * case runs the whole path on the fixture library's rows.
 */
#include "modules/overlap_grid.h"

#include "support/fixture_library.h"

#include <QtTest/QTest>

#include <stdexcept>

using namespace overlap_grid;

namespace {

// The four empty arguments are citation, title, authors and year. Such an article can only be
// labelled by its id, which is enough where a case looks at values alone.
ArticleForOverlap art(qint64 id, const FieldValue& fields)
{
    return ArticleForOverlap(id, {}, {}, {}, {}, fields);
}

// The entries keep the order they are written in, so comparing with a pair detail also checks the
// order of its fields.
FieldValues values(std::initializer_list<QPair<QString, QStringList>> entries)
{
    return FieldValues(entries);
}

}  // namespace

class TestOverlapGrid : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validate_fields_data();
    void validate_fields();
    void base_axis_label_data();
    void base_axis_label();
    void unique_axis_labels_and_tooltips();
    void canonicalise_items_keeps_longer_display();
    void different_keys_share_nothing();
    void shared_values_count_per_field();
    void summary_figures();
    void threshold_view_data();
    void threshold_view();
    void symmetric_cells_share_one_record();
    void degenerate_grids();
    void explicit_detail();
    void fixture_grid();
};

void TestOverlapGrid::validate_fields_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("valid");
    QTest::addColumn<QString>("error");
    // The first occurrence keeps its place: "method" stays ahead of "theory".
    QTest::newRow("repeats dropped") << QStringList{"method", "method", "theory"} << QStringList{"method", "theory"} << "";
    QTest::newRow("none") << QStringList{} << QStringList{} << "At least one overlap field must be selected.";
    // A valid field comes first, so the check has to go through the whole list, and the message
    // names the offending field alone.
    QTest::newRow("not an overlap field") << QStringList{"theory", "key_findings"} << QStringList{}
                                          << "Invalid overlap field: key_findings";
}

void TestOverlapGrid::validate_fields()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, valid);
    QFETCH(QString, error);
    // One body serves both kinds of row. If nothing is thrown, the error column must be empty, so
    // a row that expects an error fails there; if something is thrown, its text must equal the
    // column, so a row that expects none fails in the handler.
    try {
        QCOMPARE(OverlapGridBuilder::validate_fields(fields), valid);
        QVERIFY(error.isEmpty());
    } catch (const InvalidArgumentError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestOverlapGrid::base_axis_label_data()
{
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("citation");
    QTest::addColumn<QString>("label");

    // Fifty characters, more than a label holds. The cut after 33 falls just behind "nurses ", and
    // the space is dropped before the ellipsis is added.
    const QString title50 = QStringLiteral("Burnout and engagement in nurses of three regions.");
    QTest::newRow("surname before comma") << "Smith, J.; Lee, K."
                                          << " 2020 "
                                          << ""
                                          << ""
                                          << "Smith 2020";
    // Without a comma there is no surname to split off, so the last word of the whole text is
    // taken, which here belongs to the second author.
    QTest::newRow("no comma takes last word") << "John Smith; Jane Lee"
                                              << "2020"
                                              << ""
                                              << ""
                                              << "Lee 2020";
    QTest::newRow("and-joined names") << "John Smith and Jane Lee"
                                      << "2020"
                                      << ""
                                      << ""
                                      << "Lee 2020";
    // The text before the first comma is "Van der Berg", and its last word is the label. No year
    // is given, so nothing follows it.
    QTest::newRow("particles") << "Van der Berg, H., Nkosi, T."
                               << ""
                               << ""
                               << ""
                               << "Berg";
    // Nothing stands before the comma, so the text is kept whole and not reduced to an empty name.
    QTest::newRow("leading comma keeps whole text") << ", Smith"
                                                    << "2020"
                                                    << ""
                                                    << ""
                                                    << ", Smith 2020";
    // Name and year together make 40 characters. The label keeps 33 and an ellipsis, so the year
    // is lost along with the last two letters of the name.
    QTest::newRow("long name clipped") << "Wolfeschlegelsteinhausenbergerdorff, H."
                                       << "2020"
                                       << ""
                                       << "" << u"Wolfeschlegelsteinhausenbergerdor\u2026"_qs;
    QTest::newRow("title") << ""
                           << "2020" << title50 << "cit" << u"Burnout and engagement in nurses\u2026"_qs;
    // The author text is a single space, which counts as no author, and the title is empty, so the
    // citation is next in line.
    QTest::newRow("citation") << " "
                              << ""
                              << ""
                              << "Doe (2020)"
                              << "Doe (2020)";
    // The number is the article id, which base_axis_label() sets to 9 for every row.
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << ""
                             << "Article 9";
}

void TestOverlapGrid::base_axis_label()
{
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(QString, title);
    QFETCH(QString, citation);
    QFETCH(QString, label);
    QCOMPARE(_base_axis_label(ArticleForOverlap(9, citation, title, authors, year)), label);
}

void TestOverlapGrid::unique_axis_labels_and_tooltips()
{
    const QList<ArticleForOverlap> in = {
        ArticleForOverlap(1, "Smith (2020)", "Trust at work", "Smith, J.", "2020"),
        ArticleForOverlap(2, "", "", "Lee, K.", "2019"),
        ArticleForOverlap(3, "", "", "Smith, A.; Park, C.", "2020"),
        ArticleForOverlap(4, "", "", "Smith, B.", "2020"),
        ArticleForOverlap(5, " ", " ", "", ""),
    };
    // Repeats are numbered from the second one on: the first "Smith 2020" stays bare, articles 3
    // and 4 become (2) and (3). The different citation and initials do not matter, since only the
    // finished labels are compared.
    QCOMPARE(_build_unique_axis_labels(in),
             QStringList({"Smith 2020", "Lee 2019", "Smith 2020 (2)", "Smith 2020 (3)", "Article 5"}));
    QCOMPARE(_build_article_tooltip(in[0]),
             QString("Title: Trust at work\nAuthors: Smith, J.\nYear: 2020\nCitation: Smith (2020)"));
    // Blank parts leave no line behind, and with every part blank the tooltip falls back to
    // "Article 5" without a heading.
    QCOMPARE(_build_article_tooltip(in[1]), QString("Authors: Lee, K.\nYear: 2019"));
    QCOMPARE(_build_article_tooltip(in[4]), QString("Article 5"));
}

void TestOverlapGrid::canonicalise_items_keeps_longer_display()
{
    using Pairs = QList<QPair<QString, QString>>;
    // The result pairs a matching key with the text to show. The two spellings fall together under
    // "online survey", while the text shown for this method is just "Survey".
    QCOMPARE(OverlapGridBuilder::_canonicalise_items({"online survey", "Online Survey"}, "method"),
             Pairs({{"online survey", "Survey"}}));
    // Both spellings have the key "trust"; "Trust!!" is shown because it has 7 characters against
    // 5. The keys come in the order of first appearance, not sorted.
    QCOMPARE(OverlapGridBuilder::_canonicalise_items({"trust", "trust!!", "Burnout"}, "constructs"),
             Pairs({{"trust", "Trust!!"}, {"burnout", "Burnout"}}));
    // A lone ":" leaves nothing to match by and is dropped.
    QCOMPARE(OverlapGridBuilder::_canonicalise_items({"social Capital", "Social capital", ":"}, "theory"),
             Pairs({{"social capital", "Social Capital"}}));
}

void TestOverlapGrid::different_keys_share_nothing()
{
    // Both articles would show "Survey", but their keys are "online survey" and "survey". Matching
    // goes by key, so the pair shares nothing and the same text appears on both sides as unshared.
    const OverlapGridResult r =
        OverlapGridBuilder({art(1, {{"method", "Online survey"}}), art(2, {{"method", "survey"}})}).build({"method"});
    const OverlapCell& cell = r.cell(0, 1);
    QCOMPARE(cell.shared_count(), 0);
    QCOMPARE(cell.value(), QString(""));
    // A pair that shares nothing still has its detail; only the diagonal has none. Its cell shows
    // an empty text, not "0".
    QVERIFY(cell.pair_detail());
    QVERIFY(cell.pair_detail()->shared_by_field().isEmpty());
    QCOMPARE(cell.pair_detail()->only_a_by_field(), values({{"method", {"Survey"}}}));
    QCOMPARE(cell.pair_detail()->only_b_by_field(), values({{"method", {"Survey"}}}));
    QCOMPARE(r.populated_pairs(), 0);
}

void TestOverlapGrid::shared_values_count_per_field()
{
    const QList<ArticleForOverlap> in = {
        art(10, {{"theory", "Trust; Burnout; autonomy"}, {"constructs", "trust"}}),
        art(20, {{"theory", "Autonomy; trust!!; Self-efficacy"}, {"constructs", "Trust; Voice"}}),
    };
    // Constructs share "trust" and theory shares "autonomy" and "trust", which makes 1 + 2 = 3.
    // The same word counts once in each field, and the repeated "constructs" must not count again.
    const OverlapGridResult both = OverlapGridBuilder(in).build({"constructs", "theory", "constructs"});
    QCOMPARE(both.included_fields(), QStringList({"constructs", "theory"}));
    // Asked for as (1, 0), the detail still has the earlier article, id 10, as its A side.
    const OverlapPairDetail& d = *both.cell(1, 0).pair_detail();
    QCOMPARE(d.shared_count(), 3);
    QCOMPARE(both.cell(0, 1).value(), QString("3"));
    QCOMPARE(d.article_a_id(), qint64(10));
    QCOMPARE(d.article_b_id(), qint64(20));
    // Shared keys ascending; each shows the longer of the two displays (A's on a tie).
    QCOMPARE(d.shared_by_field(), values({{"constructs", {"Trust"}}, {"theory", {"Autonomy", "Trust!!"}}}));
    // Constructs are missing here because article 10 has no value of its own there: a field
    // without values gets no entry.
    QCOMPARE(d.only_a_by_field(), values({{"theory", {"Burnout"}}}));
    QCOMPARE(d.only_b_by_field(), values({{"constructs", {"Voice"}}, {"theory", {"Self-efficacy"}}}));

    QCOMPARE(OverlapGridBuilder(in).build({"constructs"}).cell(0, 1).shared_count(), 1);
}

void TestOverlapGrid::summary_figures()
{
    const OverlapGridResult r =
        OverlapGridBuilder({art(1, {{"constructs", "A; B; C; D; E; F"}}), art(2, {{"constructs", "A; B"}}),
                            art(3, {{"constructs", "C; D; E; F"}}), art(4, {})})
            .build({"constructs"});
    QCOMPARE(r.source_count(), 4);
    // Four articles make 4 * 3 / 2 = 6 pairs. Two of them share something, 2 and 4 values, and the
    // average of 3.0 is taken over those two, not over all six.
    QCOMPARE(r.compared_pairs(), 6);
    QCOMPARE(r.populated_pairs(), 2);
    QCOMPARE(r.highest_overlap(), 4);
    QCOMPARE(r.average_overlap(), 3.0);
    QCOMPARE(r.cell(0, 1).shared_count(), 2);
    QCOMPARE(r.cell(0, 2).shared_count(), 4);
    QCOMPARE(r.cell(1, 2).value(), QString(""));
    // An article without values keeps its row and column; all its pairs are empty.
    for (int i = 0; i < 3; ++i) QCOMPARE(r.cell(3, i).shared_count(), 0);
    QCOMPARE(r.article_ids(), QList<qint64>({1, 2, 3, 4}));
}

void TestOverlapGrid::threshold_view_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QList<int>>("visible");
    QTest::addColumn<qint64>("pairs");
    QTest::addColumn<int>("highest");
    QTest::addColumn<double>("average");
    // Pairs: (0, 1) share 2, (0, 2) share 4, (0, 4) share 1; source 3 shares nothing.
    QTest::newRow("all: every source") << 1 << QList<int>{0, 1, 2, 3, 4} << qint64(3) << 4 << 7.0 / 3.0;
    QTest::newRow("below 1 counts as 1") << 0 << QList<int>{0, 1, 2, 3, 4} << qint64(3) << 4 << 7.0 / 3.0;
    // The pair that shares 1 drops out, which leaves (2 + 4) / 2 = 3.0. Source 4 loses its only
    // pair and disappears with it.
    QTest::newRow("2+") << 2 << QList<int>{0, 1, 2} << qint64(2) << 4 << 3.0;
    // Source 1 had only the pair that shares 2, so it goes, while source 0 stays for its pair with
    // source 2.
    QTest::newRow("3+: a source of weak pairs goes") << 3 << QList<int>{0, 2} << qint64(1) << 4 << 4.0;
    // With no pair left, the highest and the average are 0 and nothing is divided by the number of
    // pairs.
    QTest::newRow("5+: nothing") << 5 << QList<int>{} << qint64(0) << 0 << 0.0;
}

void TestOverlapGrid::threshold_view()
{
    QFETCH(int, minimum);
    QFETCH(QList<int>, visible);
    QFETCH(qint64, pairs);
    QFETCH(int, highest);
    QFETCH(double, average);
    const OverlapGridResult r =
        OverlapGridBuilder({art(1, {{"constructs", "A; B; C; D; E; F; G"}}), art(2, {{"constructs", "A; B"}}),
                            art(3, {{"constructs", "C; D; E; F"}}), art(4, {}), art(5, {{"constructs", "G"}})})
            .build({"constructs"});
    QCOMPARE(visible_sources(r, minimum), visible);
    const ThresholdSummary s = threshold_summary(r, minimum);
    QCOMPARE(s.pairs, pairs);
    QCOMPARE(s.highest, highest);
    // QCOMPARE allows doubles a small relative difference, so 7 / 3 need not agree to the last
    // bit.
    QCOMPARE(s.average, average);
}

void TestOverlapGrid::symmetric_cells_share_one_record()
{
    const OverlapGridResult r =
        OverlapGridBuilder({art(1, {{"theory", "Trust"}}), art(2, {{"theory", "Voice"}}), art(3, {{"theory", "trust"}})})
            .build({"theory"});
    // The addresses are compared, not the contents: both positions lead to one stored cell.
    QCOMPARE(&r.cell(2, 0), &r.cell(0, 2));
    QCOMPARE(r.cell(2, 0).pair_detail()->article_a_id(), qint64(1));
    QCOMPARE(r.cell(2, 0).pair_detail()->article_b_id(), qint64(3));
    for (int i = 0; i < 3; ++i) {
        const OverlapCell& same = r.cell(i, i);
        QVERIFY(same.is_same_source());
        QCOMPARE(same.value(), QString("Same"));
        QCOMPARE(same.shared_count(), 0);
        QVERIFY(!same.pair_detail());
    }
    // Copies of a result share the grid.
    const OverlapGridResult copy = r;
    QCOMPARE(&copy.cell(0, 2), &r.cell(0, 2));
}

void TestOverlapGrid::degenerate_grids()
{
    const OverlapGridResult one = OverlapGridBuilder({art(1, {{"theory", "Trust"}})}).build({"theory"});
    QCOMPARE(one.source_count(), 1);
    QCOMPARE(one.compared_pairs(), 0);
    QCOMPARE(one.average_overlap(), 0.0);
    QCOMPARE(one.cell(0, 0).value(), QString("Same"));
    // An index outside the grid throws and gives no empty cell, so callers must keep to 0 up to
    // source_count() - 1.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, one.cell(0, 1));

    const OverlapGridResult none = OverlapGridBuilder({}).build({"theory"});
    QCOMPARE(none.source_count(), 0);
    QCOMPARE(none.highest_overlap(), 0);
    // An empty list of articles is accepted but an empty list of fields is not, even when there is
    // nothing to compare.
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, OverlapGridBuilder({}).build({}));
}

void TestOverlapGrid::explicit_detail()
{
    // The arguments after the ids are the shared values, those only in A, those only in B, and the
    // shared count.
    const OverlapPairDetail d(4, 9, values({{"method", {"Survey"}}}), {}, values({{"theory", {"Trust"}}}), 1);
    QCOMPARE(d.article_a_id(), qint64(4));
    QCOMPARE(d.shared_by_field(), values({{"method", {"Survey"}}}));
    QVERIFY(d.only_a_by_field().isEmpty());
    QCOMPARE(d.only_b_by_field(), values({{"theory", {"Trust"}}}));
    QCOMPARE(OverlapCell(1, d).value(), QString("1"));
}

void TestOverlapGrid::fixture_grid()
{
    QList<ArticleForOverlap> in;
    for (const auto& row : fixture_library::synthesis_rows()) in << article_from_db_row(row);
    const OverlapGridResult r = OverlapGridBuilder(in).build(OVERLAP_FIELDS);
    QCOMPARE(r.article_display_labels(), QStringList({"Smith 2020", "Okafor 2019", "García 2021", "Smith 2020 (2)",
                                                      "Berg 2018", "Ito 2022", "Article 7", "Chen 2023"}));
    // Eight articles make 8 * 7 / 2 = 28 pairs.
    QCOMPARE(r.compared_pairs(), 28);
    QCOMPARE(r.highest_overlap(), 4);
    QCOMPARE(r.cell(7, 1).shared_count(), 4);

    // Articles 1 and 8 share the model under two spellings, work engagement and the journal.
    const OverlapPairDetail& d = *r.cell(0, 7).pair_detail();
    QCOMPARE(d.shared_count(), 3);
    QCOMPARE(d.shared_by_field(), values({{"theory", {"Job Demands-Resources Model"}},
                                          {"constructs", {"Work Engagement"}},
                                          {"context", {"Journal"}}}));
    // The entry at the front belongs to the first field in which article 1 has a value of its own,
    // here its second theory.
    QCOMPARE(d.only_a_by_field().front().second, QStringList({"Conservation Of Resources Theory"}));
    // The "Citation: " heading shows that this row does have a citation, which happens to read
    // like the fallback label.
    QCOMPARE(r.article_tooltips()[6], QString("Citation: Article 7"));
}

QTEST_GUILESS_MAIN(TestOverlapGrid)
#include "tst_overlap_grid.moc"
