/*
 * Tests the path from article records to a theme matrix, and the concept queries that search text.
 * The helpers come first: a raw field is split into candidates, each candidate is judged valid or
 * not, and small rules cover rounding, category ties and snippets. Later tests run
 * build_theme_matrix as a whole and compare its rows, evidence cells and summary, then check that
 * clone_theme_matrix works out the summary again. The query tests go from splitting outside
 * quotes, through OR groups of AND terms, to merged match spans. Tests build their own input; the
 * one setting changed outside a test's own data is the threading threshold.
 */
#include "modules/theme_matrix_service.h"

#include "modules/synthesis_matrix.h"
#include "support/fixture_library.h"

#include <QtTest/QTest>

#include <limits>

using namespace theme_matrix_service;

// Test tables store their values through Qt's meta-type system, so SpanList is declared to it
// before it serves as a column type and is fetched back.
Q_DECLARE_METATYPE(SpanList)

namespace {

// The findings parameter comes before the problem, unlike the order in dto_from_components_row.
// The gaps field is not set here, so a test that needs it assigns it afterwards. The citation is
// derived from the id because the summary tests compare it as text.
ArticleDTO dto(qint64 id, const QString& theories, const QString& constructs = {}, const QString& findings = {},
               const QString& problem = {})
{
    ArticleDTO a;
    a.id = id;
    a.citation = QStringLiteral("Article %1").arg(id);
    a.theories_frameworks = theories;
    a.key_constructs_concepts = constructs;
    a.key_findings = findings;
    a.research_problem = problem;
    return a;
}

// Keys are compared exactly and are lower case, so the row labelled "Banana" is found as "banana".
// The pointer refers into the matrix passed in and must not outlive it. An absent key gives
// nullptr, which theme_cap uses to show that a theme was left out.
const ThemeRow* row_by_key(const ThemeMatrix& m, const QString& key)
{
    for (const ThemeRow& r : m.themes) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

// Keeps the row order, so comparing this list checks the sorting of the themes as well as their
// spelling.
QStringList labels(const ThemeMatrix& m)
{
    QStringList out;
    for (const ThemeRow& r : m.themes) out << r.label;
    return out;
}

// Gives one entry per evidence item in stored order and keeps repeats, so a comparison also
// catches a duplicated or misplaced item.
QStringList fields_of(const ThemeEvidenceSummary& cell)
{
    QStringList out;
    for (const EvidenceItem& e : cell.evidence_items) out << e.field_name;
    return out;
}

// The theme window's projection of a components row.
ArticleDTO dto_from_components_row(const nlohmann::ordered_json& row)
{
    const synthesis_matrix::ArticleForMatrix a = synthesis_matrix::article_from_db_row(row);
    // The presence check must come before row[key], because indexing a const JSON object needs an
    // existing key. An absent column becomes an empty text; a column that is present has to hold a
    // string, since get throws on another type, null included.
    const auto text = [&](const char* key) {
        return row.contains(key) ? QString::fromStdString(row[key].get<std::string>()).trimmed() : QString();
    };
    ArticleDTO d;
    d.id = a.id();
    d.citation = a.citation();
    d.theories_frameworks = text("theories_frameworks");
    d.key_constructs_concepts = text("key_constructs_concepts");
    // The column and the field have different names here: research_gap fills
    // identified_research_gaps, the name by which the field rules know it.
    d.identified_research_gaps = text("research_gap");
    d.research_problem = text("research_problem");
    d.key_findings = text("key_findings");
    return d;
}

}  // namespace

// Qt Test finds the tests through these private slots. A slot ending in _data fills a table first,
// and the slot of the same name without the ending then runs once per row, so the two names must
// stay in step.
class TestThemeMatrixService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validity_data();
    void validity();
    void split_into_candidates_data();
    void split_into_candidates();
    void coverage_rounding_data();
    void coverage_rounding();
    void primary_category_data();
    void primary_category();
    void match_snippet_data();
    void match_snippet();
    void empty_and_blank_articles();
    void labels_cells_and_categories();
    void findings_add_evidence_only();
    void missing_value_is_no_theme_data();
    void missing_value_is_no_theme();
    void theme_cap();
    void coverage_and_order();
    void summary_ties();
    void clone_recomputes_summary();
    void fixture_matrix();
    void split_on_threads_as_in_one_data();
    void split_on_threads_as_in_one();

    void parse_data();
    void parse();
    void split_outside_quotes();
    void evaluate_data();
    void evaluate();
    void merge_spans_data();
    void merge_spans();
};

// The rows sit in pairs on both sides of a limit, so a limit moved by one fails a test. The field
// column matters because gaps and problem statements have tighter limits than theories.
void TestThemeMatrixService::validity_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("valid");

    const QString th = QStringLiteral("theories_frameworks");
    const QString rp = QStringLiteral("research_problem");
    const QString gap = QStringLiteral("identified_research_gaps");
    QTest::newRow("empty") << "  " << th << false;
    QTest::newRow("full stop") << "Trust." << th << false;
    QTest::newRow("question mark") << "Why trust" + QString(u'?') << th << false;
    QTest::newRow("narrative prefix") << "The authors argue that trust matters" << th << false;
    // The narrative opening is compared as plain leading characters. A phrase that only shares its
    // first letters with one, as "paperless" does here, is refused as well.
    QTest::newRow("prefix without word boundary") << "the paperless office" << th << false;
    // "Model: " has 7 characters, so 55 more make 62 and the colon rule refuses the text. The next
    // row is also 62 long but has no colon and passes; with 53 more the colon text is exactly 60
    // and passes too.
    QTest::newRow("colon over 60") << "Model: " + QString(55, u'x') << th << false;
    QTest::newRow("no colon at 62") << "Model " + QString(56, u'x') << th << true;
    QTest::newRow("colon at 60") << "Model: " + QString(53, u'x') << th << true;
    QTest::newRow("over 80") << QString(81, u'x') << th << false;
    QTest::newRow("80") << QString(80, u'x') << th << true;
    QTest::newRow("no words") << "2020 / 1999" << th << false;
    QTest::newRow("11 words") << "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda" << th << false;
    QTest::newRow("10 words") << "alpha beta gamma delta epsilon zeta eta theta iota kappa" << th << true;
    // The stop words are "the", "of", "in" and "the" again, four in all, since repeats count. The
    // next row has three, "the", "of" and "on", which a theory may have but a research problem or
    // gap may not.
    QTest::newRow("7 words 4 stop words") << "the role of trust in the workplace" << th << false;
    QTest::newRow("7 words 3 stop words") << "the impact of leadership on employee well-being" << th << true;
    QTest::newRow("3 stop words in problem") << "the impact of leadership on employee well-being" << rp << false;
    QTest::newRow("3 stop words in gaps") << "trust in and of teams" << gap << false;
    QTest::newRow("9 words in gaps") << "alpha beta gamma delta epsilon zeta eta theta iota" << gap << false;
    QTest::newRow("9 words in theories") << "alpha beta gamma delta epsilon zeta eta theta iota" << th << true;
    QTest::newRow("reporting verb") << "Studies that identify gaps" << th << false;
    QTest::newRow("reporting verb any case") << "Focus groups" << th << false;
    QTest::newRow("verb inside a word") << "Identity theory" << th << true;
    // A verb is a whole word when the characters beside it are no word characters (letters,
    // digits, underscore, in Unicode); a hyphen or a bullet is no word character.
    QTest::newRow("verb then more letters") << "Focusing theory" << th << true;
    QTest::newRow("verb after a hyphen") << "Re-examined burnout" << th << false;
    QTest::newRow("verb before a hyphen") << "Argue-based models" << th << false;
    QTest::newRow("verb after a digit") << "Model 2suggest" << th << true;
    QTest::newRow("verb before an underscore") << "noting_theory" << th << true;
    // A word test that knows only ASCII would see a boundary between é and the verb and refuse
    // this row and the next. Both are valid because é counts as a letter.
    QTest::newRow("verb after a non-ASCII letter") << u"éfocus groups"_qs << th << true;
    QTest::newRow("verb before a non-ASCII letter") << u"focusé groups"_qs << th << true;
    QTest::newRow("verb after a non-ASCII symbol") << u"·focus groups"_qs << th << false;
    QTest::newRow("verb at the end") << "What the panels captures" << th << false;
    QTest::newRow("stop words in any case") << "THE role OF Trust IN The workplace" << th << false;
    // Only "and" and "in" count here. If the "the" in "thereafter" or the "in" in "handling" were
    // counted too, the total would reach the three that a research problem may not have.
    QTest::newRow("longer word with a stop word inside") << "Throughput and thereafter fortune in handling" << rp << true;
    QTest::newRow("no word of three") << "AI HR" << th << false;
    QTest::newRow("acronym of three") << "ERP" << th << true;
    QTest::newRow("hyphen counts") << "COVID-19" << th << true;
}

void TestThemeMatrixService::validity()
{
    QFETCH(QString, candidate);
    QFETCH(QString, field);
    QFETCH(bool, valid);
    QCOMPARE(_is_valid_theme_candidate(candidate, field), valid);
}

// Expected lists hold the cleaned pieces in order of first appearance. Repeats are dropped
// regardless of case, and the first spelling is the one kept.
void TestThemeMatrixService::split_into_candidates_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("candidates");

    const QString th = QStringLiteral("theories_frameworks");
    QTest::newRow("case-insensitive repeats") << "Social capital; social Capital" << th << QStringList{"Social capital"};
    QTest::newRow("all separators") << u"Trust, Identity\nVoice \u2022 Safety;;Voice"_qs << th
                                    << QStringList{"Trust", "Identity", "Voice", "Safety"};
    // Cleaning strips the leading dash and the trailing colon and reduces inner blanks to one. The
    // pieces left empty by the stray separators disappear.
    QTest::newRow("cleaning") << " - Trust: ;  Job   demands , " << th << QStringList{"Trust", "Job demands"};
    QTest::newRow("invalid pieces dropped") << "Trust.; The authors argue that x; AI; ERP" << th << QStringList{"ERP"};
    QTest::newRow("140 split at commas") << QStringLiteral("trust, ").repeated(20) << th << QStringList{"trust"};
    // 21 times 7 characters plus one is 148, over the 140 up to which commas separate. The text
    // therefore stays one piece, and that piece fails the limit of 80 characters.
    QTest::newRow("over 140 kept whole and rejected") << QStringLiteral("trust, ").repeated(21) + "x" << th << QStringList{};
    QTest::newRow("field rules apply") << "Trust; the impact of leadership on employee well-being"
                                       << "research_problem" << QStringList{"Trust"};
    QTest::newRow("blank") << " \n " << th << QStringList{};
    // Tabs and no-break spaces inside a piece become one space, but a line break separates. "Job"
    // and "demands" are therefore two candidates and not one phrase.
    QTest::newRow("white space runs of any kind")
        << u"Social \t\u00a0capital;  Job\r\ndemands"_qs << th << QStringList{"Social capital", "Job", "demands"};
    // The two spellings are equal only once their white space is cleaned, so repeats have to be
    // looked for after cleaning.
    QTest::newRow("repeat spelled with other white space")
        << "Social capital, Social\tcapital" << th << QStringList{"Social capital"};
    QTest::newRow("non-ASCII repeat") << u"\u00c9quit\u00e9 salariale; \u00e9quit\u00c9 Salariale"_qs << th
                                      << QStringList{u"\u00c9quit\u00e9 salariale"_qs};
    // The emoji, 19 times 7 characters and the last 6 make 140 characters but 141 UTF-16 units.
    // Counting units would put the text over the limit and leave the commas unsplit.
    QTest::newRow("140 characters with a surrogate pair")
        << u"\U0001F600"_qs + QStringLiteral("trust, ").repeated(19) + "abcdef" << th
        << QStringList{u"\U0001F600trust"_qs, "trust", "abcdef"};
    // The missing-value text is no candidate, as the whole value or as one piece of it.
    const QString gap = QStringLiteral("identified_research_gaps");
    QTest::newRow("missing value") << "Not explicitly stated" << th << QStringList{};
    QTest::newRow("missing value in the gaps") << "Not explicitly stated" << gap << QStringList{};
    QTest::newRow("missing value trimmed, any case") << " \tNOT explicitly Stated \n" << th << QStringList{};
    QTest::newRow("missing value as a piece")
        << "Social capital; not explicitly stated, Trust" << th << QStringList{"Social capital", "Trust"};
}

void TestThemeMatrixService::split_into_candidates()
{
    QFETCH(QString, raw);
    QFETCH(QString, field);
    QFETCH(QStringList, candidates);
    QCOMPARE(_split_into_candidates(raw, field), candidates);
}

void TestThemeMatrixService::coverage_rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    // 6.25 and 18.75 are exact in binary, so they are true ties and go to the even digit: 6.2 here
    // and 18.8 in the next row. Rounding halves up would give 6.3 here.
    QTest::newRow("1 of 16 is a tie") << 1.0 / 16.0 * 100.0 << 6.2;
    QTest::newRow("3 of 16 is a tie") << 3.0 / 16.0 * 100.0 << 18.8;
    QTest::newRow("1 of 3") << 1.0 / 3.0 * 100.0 << 33.3;
    QTest::newRow("2 of 3") << 2.0 / 3.0 * 100.0 << 66.7;
    // The double nearest to 0.35 is slightly below it, so 0.3 is right. Multiplying by 10 first
    // would give exactly 3.5 and then 0.4, so the rounding has to decide by the stored value. The
    // next row is the opposite case, stored slightly above 0.05.
    QTest::newRow("0.35 lies below the tie") << 0.35 << 0.3;
    QTest::newRow("0.05 lies above the tie") << 0.05 << 0.1;
    QTest::newRow("all") << 100.0 << 100.0;
}

void TestThemeMatrixService::coverage_rounding()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(_round_one_decimal(value), rounded);
}

// The count decides first and the precedence only breaks ties: Theory loses with 1 against 2, but
// wins at 1 against 1.
void TestThemeMatrixService::primary_category_data()
{
    using Counts = QHash<QString, int>;
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<QString>("category");
    QTest::newRow("none") << Counts{} << "Unclassified";
    QTest::newRow("highest count") << Counts{{"Construct", 2}, {"Theory", 1}} << "Construct";
    QTest::newRow("tie goes by precedence") << Counts{{"Construct", 1}, {"Theory", 1}} << "Theory";
    QTest::newRow("gap before problem") << Counts{{"Problem", 3}, {"Gap", 3}, {"Theory", 1}} << "Gap";
    QTest::newRow("listed beats unlisted") << Counts{{"Aardvark", 2}, {"Problem", 2}} << "Problem";
    // A QHash has no dependable iteration order. Without a fixed rule for names outside the
    // precedence list, a tie like this could resolve differently from run to run.
    QTest::newRow("unlisted alphabetical") << Counts{{"Zeta", 2}, {"Alpha", 2}} << "Alpha";
}

void TestThemeMatrixService::primary_category()
{
    using Counts = QHash<QString, int>;
    // QFETCH is a macro, and the comma in QHash<QString, int> would split it into two arguments.
    // The alias avoids that.
    QFETCH(Counts, counts);
    QFETCH(QString, category);
    QCOMPARE(_resolve_primary_category(counts), category);
}

void TestThemeMatrixService::match_snippet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("max_len");
    QTest::addColumn<QString>("snippet");

    const QString m = QStringLiteral(
        "Across all sites the analysis showed that psychological safety predicted voice, while distrust of senior "
        "surgeons silenced junior staff in most teams.");
    // Half of the 35 characters left beside the key would be 17, but the context is never below
    // 20. The result is the 5 characters of "Trust" and the next 20, with no leading "…" because
    // nothing was cut there.
    QTest::newRow("at the start")
        << "Trust predicted engagement strongly in every ward studied across the region and beyond that."
        << "trust" << 40 << u"Trust predicted engagemen\u2026"_qs;
    // The key is trimmed and matched without regard to case. Twenty characters on each side of its
    // 20 make 60, and the two "…" make 62, so the result is shortened to 60 again. The blank at
    // the new cut is dropped, which leaves the text ending at "voice,".
    QTest::newRow("both sides cut") << m << "Psychological Safety " << 60
                                    << u"\u2026nalysis showed that psychological safety predicted voice,\u2026"_qs;
    // The first occurrence lies inside "distrust", because the search knows no word boundaries.
    // The same holds for findings matched as evidence.
    QTest::newRow("first plain substring") << m << "trust" << 30 << u"\u2026ted voice, while distrust of\u2026"_qs;
    QTest::newRow("longer than the limit")
        << m << "junior staff in most teams" << 30 << u"\u2026r surgeons silenced junior s\u2026"_qs;
    // The leading context is kept at 20 characters even though the limit is 10. Shortening to the
    // limit then cuts from the end, so the snippet no longer contains the key itself.
    QTest::newRow("context at least 20") << m << "silenced" << 10 << u"\u2026of senio\u2026"_qs;
    QTest::newRow("characters not code units")
        << u"\U0001F600\U0001F600 then trust grew over the years of the programme"_qs << "trust" << 30
        << u"\U0001F600\U0001F600 then trust grew over the y\u2026"_qs;
    QTest::newRow("not found") << "  No mention here.  "
                               << "trust" << 120 << "No mention here.";
    // A key that is blank after trimming finds no place in the text, so the text is simply
    // shortened from its start, with "…" counted in the limit of 3.
    QTest::newRow("empty key") << "Short."
                               << " " << 3 << u"Sh\u2026"_qs;
    QTest::newRow("empty text") << "  "
                                << "trust" << 120 << "";
}

void TestThemeMatrixService::match_snippet()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(int, max_len);
    QFETCH(QString, snippet);
    QCOMPARE(_build_match_snippet(text, key, max_len), snippet);
}

void TestThemeMatrixService::empty_and_blank_articles()
{
    const ThemeMatrix empty = build_theme_matrix({});
    QVERIFY(empty.themes.isEmpty() && empty.articles.isEmpty() && empty.evidence_index.isEmpty());
    QCOMPARE(empty.summary, ThemeMatrixSummary{});

    // Blank generation fields: a column, no themes, and its findings are not searched.
    const ThemeMatrix m = build_theme_matrix({dto(1, "Trust"), dto(2, " ", "", "Trust grew.")});
    QCOMPARE(m.articles, QList<ArticleHeader>({{1, "Article 1"}, {2, "Article 2"}}));
    QCOMPARE(m.themes.size(), 1);
    QVERIFY(!m.evidence_index.contains({"trust", 2}));
}

void TestThemeMatrixService::labels_cells_and_categories()
{
    const ThemeMatrix m = build_theme_matrix({dto(1, "Social capital; Trust", "trust"), dto(2, "", "social Capital")});
    const ThemeRow* capital = row_by_key(m, "social capital");
    QVERIFY(capital);
    QCOMPARE(capital->label, QString("Social capital"));
    QCOMPARE(capital->article_count, 2);
    QCOMPARE(capital->source_fields, std::set<QString>({"theories_frameworks", "key_constructs_concepts"}));
    // Once a theory, once a construct: precedence makes it a theory.
    QCOMPARE(capital->primary_category, QString("Theory"));
    // value() gives a default cell when the key is absent. The snippet comparison then fails and
    // leaves the test before front() is called on an empty list.
    const ThemeEvidenceSummary second = m.evidence_index.value({"social capital", 2});
    QCOMPARE(second.first_snippet, QString("social Capital"));
    // Evidence carries the label of the row, which is the first spelling met, and not the spelling
    // of the article it came from.
    QCOMPARE(second.evidence_items.front().theme_label, QString("Social capital"));

    // One key in two fields of one article: one cell, two items in field order.
    const ThemeEvidenceSummary trust = m.evidence_index.value({"trust", 1});
    QCOMPARE(fields_of(trust), QStringList({"theories_frameworks", "key_constructs_concepts"}));
    QCOMPARE(trust.first_snippet, QString("Trust"));
    QCOMPARE(trust.evidence_items[1].snippet, QString("trust"));
    QCOMPARE(trust.evidence_items[1].full_text, QString("trust"));
    QCOMPARE(row_by_key(m, "trust")->article_count, 1);
    // The three cells are "social capital" for articles 1 and 2 and "trust" for article 1. A cell
    // is identified by theme key and article id together.
    QCOMPARE(m.evidence_index.size(), 3);
}

void TestThemeMatrixService::findings_add_evidence_only()
{
    const QString findings = QStringLiteral("Distrust of managers grew, and burnout rose.");
    // The findings of each article mention the theme of the other, and article 1 is listed twice.
    // This separates three things: evidence added to an existing cell, cells that findings must
    // not create, and article counts that go by distinct id.
    const ThemeMatrix m = build_theme_matrix(
        {dto(1, "", "Trust", findings), dto(2, "Burnout", "", "Trust fell."), dto(1, "", "Trust", findings)});
    const ThemeEvidenceSummary cell = m.evidence_index.value({"trust", 1});
    // The repeated article adds its construct again, but the same findings item only once.
    QCOMPARE(fields_of(cell), QStringList({"key_constructs_concepts", "key_findings", "key_constructs_concepts"}));
    QCOMPARE(cell.evidence_items[1].snippet, findings);
    QCOMPARE(cell.evidence_items[1].theme_label, QString("Trust"));
    QCOMPARE(cell.first_snippet, QString("Trust"));
    // Findings never make a cell or count an article.
    QVERIFY(!m.evidence_index.contains({"burnout", 1}));
    QVERIFY(!m.evidence_index.contains({"trust", 2}));
    QCOMPARE(row_by_key(m, "trust")->article_count, 1);
    QCOMPARE(row_by_key(m, "trust")->source_fields, std::set<QString>({"key_constructs_concepts"}));
}

void TestThemeMatrixService::missing_value_is_no_theme_data()
{
    QTest::addColumn<QString>("value");  // of every generation field of three articles
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("dominant");
    QTest::addColumn<int>("dominant_count");
    QTest::newRow("missing value") << "Not explicitly stated" << QStringList{"Trust"} << "Trust" << 2;
    QTest::newRow("missing value trimmed, any case") << " NOT explicitly stated\n" << QStringList{"Trust"} << "Trust" << 2;
    QTest::newRow("beside a theme") << "Voice; not explicitly stated" << QStringList{"Trust", "Voice"} << "Voice" << 3;
}

void TestThemeMatrixService::missing_value_is_no_theme()
{
    QFETCH(QString, value);
    QFETCH(QStringList, labels);
    QFETCH(QString, dominant);
    QFETCH(int, dominant_count);
    QList<ArticleDTO> in;
    for (qint64 id = 1; id <= 3; ++id) {
        // Trust is a construct of articles 1 and 2 only. The tested value fills the other
        // generation fields and the findings, so if it became a theme it would reach three
        // articles and displace Trust as dominant.
        ArticleDTO a = dto(id, value, id < 3 ? QStringLiteral("Trust") : QString(), value, value);
        a.identified_research_gaps = value;
        in << a;
    }
    const ThemeMatrix m = build_theme_matrix(in, 80);
    // QFETCH has declared a local variable named labels, which hides the helper function. The
    // leading :: reaches the function.
    QCOMPARE(::labels(m), labels);
    QCOMPARE(m.summary.dominant_theme_label, dominant);
    QCOMPARE(m.summary.dominant_theme_count, dominant_count);
    // The articles without the field still count as columns.
    QCOMPARE(row_by_key(m, "trust")->coverage_pct, 66.7);

    // A missing finding holds no evidence, even for a theme spelled inside the text.
    const ThemeMatrix spelled = build_theme_matrix(
        {dto(1, "", "Explicitly stated", "Not explicitly stated"), dto(2, "", "Explicitly stated", "Goals were not explicitly stated.")});
    QCOMPARE(fields_of(spelled.evidence_index.value({"explicitly stated", 1})), QStringList({"key_constructs_concepts"}));
    // A finding is skipped only when the missing-value text is all it holds. The same words inside
    // a longer sentence still count as evidence.
    QCOMPARE(fields_of(spelled.evidence_index.value({"explicitly stated", 2})),
             QStringList({"key_constructs_concepts", "key_findings"}));
}

void TestThemeMatrixService::theme_cap()
{
    QStringList many;
    for (int i = 1; i <= 500; ++i) many << QStringLiteral("Theme %1").arg(i);
    // Article 1 uses up the default cap of 500 themes. Article 2 can still add to "theme 1", which
    // already has a row, but its two new themes get neither a row nor a cell.
    const ThemeMatrix m = build_theme_matrix({dto(1, many.join(u';')), dto(2, "Theme 501; Theme 1; Theme 502")});
    QCOMPARE(m.themes.size(), 500);
    QVERIFY(!row_by_key(m, "theme 501"));
    QCOMPARE(row_by_key(m, "theme 1")->article_count, 2);
    QCOMPARE(m.summary.most_theme_rich_article_count, 500);
    QVERIFY(!m.evidence_index.contains({"theme 502", 2}));

    // The third argument sets the cap. Themes are admitted in the order they are met, so Alpha and
    // Beta fill it and Gamma is dropped although two articles have it. Beta still gains its second
    // article afterwards.
    const ThemeMatrix small = build_theme_matrix({dto(1, "Alpha; Beta; Gamma"), dto(2, "Gamma; Beta")}, 120, 2);
    QCOMPARE(labels(small), QStringList({"Alpha", "Beta"}));
    QCOMPARE(small.themes[1].article_count, 2);
}

void TestThemeMatrixService::coverage_and_order()
{
    QList<ArticleDTO> in;
    // Article 1 has three themes, articles 2 and 3 have Banana, and the other 13 have Other. Rows
    // are sorted by label without regard to case and not by count; a case-sensitive sort would put
    // "Banana" before "apple".
    for (int i = 1; i <= 16; ++i) in << dto(i, i == 1 ? "cherry; Banana; apple" : (i <= 3 ? "Banana" : "Other"));
    const ThemeMatrix m = build_theme_matrix(in);
    QCOMPARE(labels(m), QStringList({"apple", "Banana", "cherry", "Other"}));
    QCOMPARE(row_by_key(m, "apple")->coverage_pct, 6.2);
    QCOMPARE(row_by_key(m, "banana")->coverage_pct, 18.8);
    QCOMPARE(row_by_key(m, "other")->coverage_pct, 81.2);  // 13 of 16 = 81.25
}

void TestThemeMatrixService::summary_ties()
{
    QList<ArticleDTO> in;
    for (int i = 1; i <= 3; ++i) in << dto(i, "Identity; Trust");
    in << dto(4, "Voice; Climate") << dto(5, "Autonomy; Burnout") << dto(6, "Solo");
    const ThemeMatrix m = build_theme_matrix(in);
    QCOMPARE(m.summary.total_themes, 7);
    QCOMPARE(m.summary.unique_themes, 5);
    QCOMPARE(m.summary.shared_themes, 2);
    // Identity and Trust both reach three articles, and the label later in the alphabet wins. The
    // richest article breaks its tie the other way: articles 1 to 5 have two themes each, and the
    // first is taken.
    QCOMPARE(m.summary.dominant_theme_label, QString("Trust"));
    QCOMPARE(m.summary.dominant_theme_count, 3);
    QCOMPARE(m.summary.most_theme_rich_article_citation, QString("Article 1"));
    QCOMPARE(m.summary.most_theme_rich_article_count, 2);
}

void TestThemeMatrixService::clone_recomputes_summary()
{
    const ThemeMatrix m = build_theme_matrix({dto(1, "Trust"), dto(2, "Trust; Voice; Climate"), dto(3, "Voice")});
    QList<ThemeRow> reversed(m.themes.crbegin(), m.themes.crend());
    const ThemeMatrix c = clone_theme_matrix(m, reversed);
    QCOMPARE(labels(c), QStringList({"Voice", "Trust", "Climate"}));
    // Trust and Voice tie at two articles, and reversing the rows puts Trust after Voice. The
    // summary stays equal only because the tie is decided by label and not by row position.
    QCOMPARE(c.summary, m.summary);
    QCOMPARE(c.evidence_index, m.evidence_index);

    // themes[0] is Climate, which only article 2 has, and articles[2] is article 3. The richest
    // article is looked for only among the headers given, counting only the rows given.
    const ThemeMatrix fewer = clone_theme_matrix(m, QList<ThemeRow>{m.themes[0]}, QList<ArticleHeader>{m.articles[2]});
    QCOMPARE(fewer.summary.total_themes, 1);
    QCOMPARE(fewer.summary.dominant_theme_label, QString("Climate"));
    // Article 3 has no Climate cell: no richest article among the headers given.
    QCOMPARE(fewer.summary.most_theme_rich_article_count, 0);
    QVERIFY(fewer.summary.most_theme_rich_article_citation.isEmpty());
    // Rows keep their built figures.
    QCOMPARE(fewer.themes[0].article_count, 1);

    // An absent argument keeps that part of the source matrix, while an empty index replaces it.
    // The richest article is counted from cells, so it disappears although all three rows remain.
    const ThemeMatrix no_cells = clone_theme_matrix(m, std::nullopt, std::nullopt, EvidenceIndex{});
    QCOMPARE(no_cells.summary.most_theme_rich_article_count, 0);
    QCOMPARE(no_cells.themes.size(), 3);
}

void TestThemeMatrixService::split_on_threads_as_in_one_data()
{
    QTest::addColumn<int>("ids");  // distinct ids over the 300 articles
    QTest::newRow("one article per id") << 300;
    QTest::newRow("ids that repeat far apart") << 251;
}

// A library large enough for its candidates to be split, and its findings searched, on the worker
// threads gives the matrix that doing so article by article on the calling thread gives: rows and
// their order, cells and their evidence, the summary; labels and findings are not all ASCII.
void TestThemeMatrixService::split_on_threads_as_in_one()
{
    QFETCH(int, ids);
    const auto rows = fixture_library::components_rows();
    QList<ArticleDTO> in;
    for (int i = 0; i < 300; ++i) {
        ArticleDTO d = dto_from_components_row(rows[std::size_t(i) % rows.size()]);
        // 7 has no common factor with 300 or 251, so the ids run through every value before one
        // repeats. With 300 they are all distinct; with 251 article i and article i + 251 share an
        // id, which puts the evidence for one cell far apart in the input.
        d.id = 1 + (i * 7) % ids;
        // The different divisors make the findings agree with the article's own themes only
        // sometimes. For i = 3 both texts name Theory 3; for i = 12 the theories name Theory 12
        // and the findings Theory 1.
        d.theories_frameworks += QStringLiteral("; Theory %1; Théorie de l’échange %2").arg(i % 13).arg(i % 5);
        d.key_findings += QStringLiteral(" Theory %1 and théorie de l’échange %2 shape it.").arg(i % 11).arg(i % 3);
        in << d;
    }
    // The threshold outlives this function, and a failing check returns early. Resetting it in a
    // destructor covers every way out, so later tests do not run with the huge value set below.
    struct Restore {
        ~Restore() { theme_matrix_service::_set_parallel_from(0); }
    } restore;
    theme_matrix_service::_set_parallel_from(std::numeric_limits<qsizetype>::max());
    const ThemeMatrix one = build_theme_matrix(in, 80);
    theme_matrix_service::_set_parallel_from(0);
    const ThemeMatrix threads = build_theme_matrix(in, 80);
    // Two empty matrices would also be equal. These minimum sizes make sure that the comparisons
    // below have rows and cells to compare.
    QVERIFY(one.themes.size() > 20);
    QVERIFY(one.evidence_index.size() > 300);
    QVERIFY(threads.themes == one.themes);
    QVERIFY(threads.articles == one.articles);
    QVERIFY(threads.evidence_index == one.evidence_index);
    QVERIFY(threads.summary == one.summary);
}

void TestThemeMatrixService::fixture_matrix()
{
    QList<ArticleDTO> in;
    for (const auto& row : fixture_library::components_rows()) in << dto_from_components_row(row);
    const ThemeMatrix m = build_theme_matrix(in, 80);
    QCOMPARE(m.articles.size(), 8);
    QCOMPARE(m.articles[0].citation,
             QString("Smith, J., Chen, L.: 2020: Job demands, resources and burnout among intensive care nurses"));
    QCOMPARE(m.articles[6].citation, QString("Article 7"));

    // Article 6 stores its theories as a JSON list, which the theme splitter reads as plain
    // text; article 8 spells the model without the hyphen.
    const ThemeRow* jdr = row_by_key(m, "job demands-resources model");
    QVERIFY(jdr);
    QCOMPARE(jdr->article_count, 3);
    QCOMPARE(jdr->coverage_pct, 37.5);
    QCOMPARE(jdr->primary_category, QString("Theory"));
    // Keys ignore case but not hyphens, so the two spellings remain separate themes with separate
    // counts.
    QVERIFY(row_by_key(m, "job demands resources model"));

    // Gap and problem sentences stay evidence; short concept-like gaps become themes.
    const ThemeRow* gap = row_by_key(m, "long-term wellbeing effects of remote work");
    QVERIFY(gap);
    QCOMPARE(gap->primary_category, QString("Gap"));
    for (const ThemeRow& row : m.themes) QVERIFY2(!row.label.contains(u'.'), qPrintable(row.label));

    const ThemeRow* trust = row_by_key(m, "trust");
    QCOMPARE(trust->article_count, 3);
    QCOMPARE(trust->primary_category, QString("Construct"));
    // Article 2's findings mention "distrust": evidence for trust, found as a substring.
    QCOMPARE(fields_of(m.evidence_index.value({"trust", 2})), QStringList({"key_constructs_concepts", "key_findings"}));
    QCOMPARE(fields_of(m.evidence_index.value({"psychological safety", 2})),
             QStringList({"theories_frameworks", "key_constructs_concepts", "key_findings"}));
    // The demands-resources model and Trust also reach three articles. Work engagement wins the
    // tie as the last label in the alphabet.
    QCOMPARE(m.summary.dominant_theme_label, QString("Work engagement"));
    QCOMPARE(m.summary.dominant_theme_count, 3);
    QVERIFY(m.summary.most_theme_rich_article_citation.startsWith("Ito, R.: 2022"));
    QCOMPARE(m.summary.most_theme_rich_article_count, 8);
}

// ---------------------------------------------------------------------------------------------

void TestThemeMatrixService::parse_data()
{
    // The outer list holds the alternatives joined by OR, and each inner list the terms that must
    // all be present. AND therefore binds tighter than OR.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<QStringList>>("groups");
    using G = QList<QStringList>;
    QTest::newRow("and then or") << "safety and climate OR resilience" << G{{"safety", "climate"}, {"resilience"}};
    QTest::newRow("plus and quoted phrase") << "trust + \"social capital\"" << G{{"trust", "social capital"}};
    QTest::newRow("bar with spaces") << "a | b" << G{{"a"}, {"b"}};
    // The bar is an operator only with blanks around it; otherwise it belongs to the term. The
    // word "or" in the rows below likewise needs blanks on both sides, so at the start of a query
    // it is plain text.
    QTest::newRow("bar without spaces") << "a|b" << G{{"a|b"}};
    QTest::newRow("and inside words") << "android brand" << G{{"android brand"}};
    QTest::newRow("or at the start") << "or trust" << G{{"or trust"}};
    QTest::newRow("or inside a word") << "trustor or x" << G{{"trustor"}, {"x"}};
    QTest::newRow("comma is and") << "trust, identity" << G{{"trust", "identity"}};
    QTest::newRow("operators in any case") << "A AND b Or c" << G{{"A", "b"}, {"c"}};
    QTest::newRow("operators inside quotes") << "\"a or b, c + d\" or e" << G{{"a or b, c + d"}, {"e"}};
    // A quote that is never closed protects nothing and remains in the term as an ordinary
    // character.
    QTest::newRow("unclosed quote") << "trust and \"social capital" << G{{"trust", "\"social capital"}};
    QTest::newRow("quotes trimmed inside") << "\"  padded  \"" << G{{"padded"}};
    QTest::newRow("only separators") << " + , and " << G{};
    QTest::newRow("only empty quotes") << "\"\" or \"\"" << G{};
    QTest::newRow("blank") << "   " << G{};
}

void TestThemeMatrixService::parse()
{
    QFETCH(QString, query);
    QFETCH(QList<QStringList>, groups);
    QCOMPARE(parse_concept_query(query).or_groups(), groups);
}

void TestThemeMatrixService::split_outside_quotes()
{
    QCOMPARE(_split_outside_quotes("a or \"b or c\" or d", _or_split_re()), QStringList({"a", "\"b or c\"", "d"}));
    // The first separator takes both blanks after it, which leaves the second "or" without a blank
    // in front, so it stays in the next piece. The trailing separator leaves an empty last piece,
    // whereas an empty input gives no pieces at all.
    QCOMPARE(_split_outside_quotes("x or  or y or ", _or_split_re()), QStringList({"x", "or y", ""}));
    QCOMPARE(_split_outside_quotes("a \"b or c", _or_split_re()), QStringList({"a \"b or c"}));
    QCOMPARE(_split_outside_quotes("", _or_split_re()), QStringList());
    QCOMPARE(_split_outside_quotes(u"\U0001F600 + \U0001F601"_qs, _and_split_re()),
             QStringList({u"\U0001F600"_qs, u"\U0001F601"_qs}));
    // Spans are half-open. The first phrase has 6 + 2 + 7 = 15 characters and ends at 15; after
    // the comma and the blank the second runs from 17 to 31. One blank in the token matches the
    // two in the text.
    QCOMPARE(_find_token_spans("social  capital, social capital", " Social capital "), SpanList({{0, 15}, {17, 31}}));
    // A single quote character is not a pair, and in the next line the quotes do not enclose the
    // whole text, so both come back unchanged.
    QCOMPARE(_strip_wrapping_quotes("\""), QString("\""));
    QCOMPARE(_strip_wrapping_quotes("\"x\" y"), QString("\"x\" y"));
}

void TestThemeMatrixService::evaluate_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<SpanList>("spans");

    QTest::newRow("case-insensitive") << "climate"
                                      << "Climate change" << true << SpanList{{0, 7}};
    QTest::newRow("phrase over any white space")
        << "\"social capital\""
        << "Social\ncapital and social   capital" << true << SpanList{{0, 14}, {19, 35}};
    QTest::newRow("same place merged") << "soc + social"
                                       << "social" << true << SpanList{{0, 6}};
    // Trust occurs in the text, but its group fails because identity does not. Only spans of
    // groups that match completely are reported, so the place of "trust" is left out.
    QTest::newRow("failed group drops its spans") << "trust + identity OR climate"
                                                  << "climate and trust" << true << SpanList{{0, 7}};
    QTest::newRow("and needs every term") << "trust + identity"
                                          << "trust only" << false << SpanList{};
    QTest::newRow("no word boundaries") << "art"
                                        << "Article" << true << SpanList{{0, 3}};
    // The matches 1 to 3 and 3 to 5 share an edge and become one span. In the next row each match
    // is followed by a gap of one character, so the three spans stay apart.
    QTest::newRow("touching matches merge") << "an"
                                            << "banana" << true << SpanList{{1, 5}};
    QTest::newRow("separate matches") << "a"
                                      << "banana" << true << SpanList{{1, 2}, {3, 4}, {5, 6}};
    QTest::newRow("tab matches only itself") << "\"a\tb\""
                                             << "a b" << false << SpanList{};
    QTest::newRow("two blanks need two spaces") << "\"a  b\""
                                                << "a b" << false << SpanList{};
    // Blanks in a phrase set a minimum: two match the run of space, tab and space here, but not
    // the single space in the row above. A tab in a phrase stands only for itself.
    QTest::newRow("two blanks match more") << "\"a  b\""
                                           << "xa \t bx" << true << SpanList{{1, 6}};
    QTest::newRow("special characters literal") << "\"c++\" or a.b"
                                                << "C++ and axb" << true << SpanList{{0, 3}};
    // The emoji is one character, so "trust" begins at 2. Counted in UTF-16 units it would begin
    // at 3.
    QTest::newRow("offsets in characters") << "trust" << u"\U0001F600 trust"_qs << true << SpanList{{2, 7}};
    QTest::newRow("absent text") << "trust" << QString() << false << SpanList{};
    QTest::newRow("no groups") << " + "
                               << "anything" << false << SpanList{};
}

void TestThemeMatrixService::evaluate()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    QFETCH(SpanList, spans);
    const auto [matched, got] = evaluate_concept_query(text, parse_concept_query(query));
    QCOMPARE(matched, matches);
    QCOMPARE(got, spans);
}

void TestThemeMatrixService::merge_spans_data()
{
    QTest::addColumn<SpanList>("spans");
    QTest::addColumn<SpanList>("merged");
    QTest::newRow("empty") << SpanList{} << SpanList{};
    // The input need not be sorted. Because the end is exclusive, spans that meet at 3 leave no
    // character between them and are joined.
    QTest::newRow("touching") << SpanList{{3, 5}, {0, 3}} << SpanList{{0, 5}};
    QTest::newRow("overlap and gap") << SpanList{{6, 7}, {1, 4}, {0, 2}} << SpanList{{0, 4}, {6, 7}};
    // The merged end has to be the larger of the two ends. Taking the end of the later span would
    // shrink the result to 0 to 2.
    QTest::newRow("contained") << SpanList{{0, 5}, {1, 2}} << SpanList{{0, 5}};
}

void TestThemeMatrixService::merge_spans()
{
    QFETCH(SpanList, spans);
    QFETCH(SpanList, merged);
    QCOMPARE(_merge_spans(spans), merged);
}

// The tests run with a core application object and need no display. The include below brings in
// the generated meta-object code, which has to follow the class because the class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestThemeMatrixService)
#include "tst_theme_matrix_service.moc"
