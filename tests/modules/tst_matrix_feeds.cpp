// The typed projections the analysis views read: each field of a record lands where the store's
// JSON feed puts it, the builders read a typed row exactly as they read the JSON row of the same
// record, the store's typed feeds over the whole library keep its order and its failure rules,
// and the provider and map helpers behave as the views rely on.
#include "modules/matrix_feeds.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/overlap_grid.h"
#include "modules/sqlite_db.h"
#include "modules/synthesis_matrix.h"
#include "support/fixture_library.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtTest/QTest>

#include <algorithm>
#include <memory>

using matrix_feeds::ComponentsFeedRow;
using matrix_feeds::SynthesisFeedRow;

namespace {

// Reading with get<std::string>() throws on a JSON null or number, so each text field compared
// through here must be present as a string, even for record 41, where every text is NULL.
QString json_text(const FeedRow& row, const char* key)
{
    return QString::fromStdString(row[key].get<std::string>());
}

// Records that probe the edges of the projection: padding, NULL fields, gaps that are blank only
// after trimming, markup, a JSON-looking field and characters outside the BMP.
QList<JournalReview> edge_records()
{
    // The shared fixture records come first, so the plain cases and the two edge cases below run
    // through the same comparisons.
    QList<JournalReview> out = fixture_library::records();
    // Title, authors and year are all padded, and the title ends in a newline, so trimming has to
    // cover more than spaces.
    JournalReview padded = fixture_library::record(40, QStringLiteral("  Padded title \n"), QStringLiteral(" Ng, A. and Bo, C. "),
                                                   QStringLiteral(" 2019 "));
    padded.identified_research_gaps = QStringLiteral("   ");  // not empty before trimming: the gaps win
    padded.research_problem = QStringLiteral("Ignored problem");
    // One string that looks like a JSON list, with spaces around it. The typed row and the JSON
    // row must carry the same text, or the builders would split it differently.
    padded.theories_frameworks = QStringLiteral(" [\"TAM\", \"UTAUT\"] ");
    padded.journal = QStringLiteral("  Journal of <b>Tests</b> ");
    // This character takes two UTF-16 units in a QString and four bytes in the UTF-8 string of the
    // JSON row, so it shows whether the text survives the round trip. The semicolon adds a
    // possible separator.
    padded.key_findings = QStringLiteral("\U0001F600 results; more");
    out << padded;
    JournalReview bare;  // every text NULL
    bare.id = 41;
    out << bare;
    return out;
}

}  // namespace

// QtTest runs the private slots in order and pairs projection_fields with projection_fields_data
// by name, so the two must be renamed together. Only store_feeds_over_the_whole_library sets up a
// data directory and a database.
class TestMatrixFeeds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typed_rows_match_the_json_feeds();
    void builders_read_typed_rows_as_json_rows();
    void projection_fields_data();
    void projection_fields();
    void store_feeds_over_the_whole_library();
    void provider_and_map_helpers();
};

// Takes the JSON row as the reference and compares it with the typed row field by field. QCOMPARE
// returns from the slot on a mismatch, so the first differing record ends the run. A null QString
// equals an empty one here, so the check is on the text and not on nullness.
void TestMatrixFeeds::typed_rows_match_the_json_feeds()
{
    for (const JournalReview& r : edge_records()) {
        const SynthesisFeedRow s = matrix_feeds::synthesis_row(r);
        const FeedRow js = db_handler::_synthesis_row(r);
        QCOMPARE(js["id"].get<qint64>(), s.id);
        QCOMPARE(json_text(js, "title"), s.title);
        QCOMPARE(json_text(js, "authors"), s.authors);
        QCOMPARE(json_text(js, "year"), s.year);
        QCOMPARE(json_text(js, "citation"), s.citation);
        QCOMPARE(json_text(js, "theory"), s.theory);
        QCOMPARE(json_text(js, "constructs"), s.constructs);
        QCOMPARE(json_text(js, "method"), s.method);
        QCOMPARE(json_text(js, "sample"), s.sample);
        QCOMPARE(json_text(js, "context"), s.context);
        QCOMPARE(json_text(js, "key_findings"), s.key_findings);
        QCOMPARE(json_text(js, "research_gap"), s.research_gap);
        // The label has its own function on both sides, so it is compared directly as well as
        // through the citation field.
        QCOMPARE(db_handler::_citation_label(r), matrix_feeds::citation_label(r));

        // The components row has separate fields for gap and problem, whereas the synthesis row
        // folds them into one. The two research_gap values can therefore differ for the same
        // record, as projection_fields shows.
        const ComponentsFeedRow c = matrix_feeds::components_row(r);
        const FeedRow jc = db_handler::_components_row(r);
        QCOMPARE(jc["id"].get<qint64>(), c.id);
        QCOMPARE(json_text(jc, "title"), c.title);
        QCOMPARE(json_text(jc, "authors"), c.authors);
        QCOMPARE(json_text(jc, "year"), c.year);
        QCOMPARE(json_text(jc, "reference"), c.reference);
        QCOMPARE(json_text(jc, "summary"), c.summary);
        QCOMPARE(json_text(jc, "research_gap"), c.research_gap);
        QCOMPARE(json_text(jc, "research_problem"), c.research_problem);
        QCOMPARE(json_text(jc, "theories_frameworks"), c.theories_frameworks);
        QCOMPARE(json_text(jc, "key_constructs_concepts"), c.key_constructs_concepts);
        QCOMPARE(json_text(jc, "methodology"), c.methodology);
        QCOMPARE(json_text(jc, "context"), c.context);
        QCOMPARE(json_text(jc, "key_findings"), c.key_findings);
    }
}

void TestMatrixFeeds::builders_read_typed_rows_as_json_rows()
{
    // All four lists get one entry per record in a single loop, so index i means the same article
    // in each and the size of one bounds them all.
    QList<synthesis_matrix::ArticleForMatrix> typed, json;
    QList<overlap_grid::ArticleForOverlap> typed_o, json_o;
    for (const JournalReview& r : edge_records()) {
        typed << synthesis_matrix::article_from_feed_row(matrix_feeds::synthesis_row(r));
        json << synthesis_matrix::article_from_db_row(db_handler::_synthesis_row(r));
        // The overlap grid reads the same synthesis row as the matrix, so a change to that
        // projection reaches both views.
        typed_o << overlap_grid::article_from_feed_row(matrix_feeds::synthesis_row(r));
        json_o << overlap_grid::article_from_db_row(db_handler::_synthesis_row(r));
    }
    for (qsizetype i = 0; i < typed.size(); ++i) {
        QCOMPARE(typed[i].id(), json[i].id());
        QCOMPARE(typed[i].citation(), json[i].citation());
        // The loop follows the module's own field list, so a field added to MATRIX_FIELDS is
        // compared here without touching the test. The overlap loop below does the same with
        // OVERLAP_FIELDS.
        for (const QString& field : synthesis_matrix::MATRIX_FIELDS) QVERIFY(typed[i].field(field) == json[i].field(field));
        QCOMPARE(typed_o[i].citation(), json_o[i].citation());
        QCOMPARE(typed_o[i].title(), json_o[i].title());
        QCOMPARE(typed_o[i].authors(), json_o[i].authors());
        QCOMPARE(typed_o[i].year(), json_o[i].year());
        for (const QString& field : overlap_grid::OVERLAP_FIELDS) QVERIFY(typed_o[i].field(field) == json_o[i].field(field));
    }
    // And so whole builds agree, JSON-looking fields included.
    for (const auto& [r, c] : {std::pair{"theory", "method"}, std::pair{"constructs", "context"},
                               std::pair{"research_gap", "key_findings"}}) {
        // Both builders get the same axes and differ only in where their articles came from.
        // Across the three pairs each of six fields is used once, as row or as column. They
        // include theory, with the list-like text of record 40, and key_findings, with its
        // semicolon.
        const auto a = synthesis_matrix::SynthesisMatrixBuilder(typed).build(r, c);
        const auto b = synthesis_matrix::SynthesisMatrixBuilder(json).build(r, c);
        QCOMPARE(a.rows(), b.rows());
        QCOMPARE(a.cols(), b.cols());
        QCOMPARE(a.row_tooltips(), b.row_tooltips());
        QCOMPARE(a.populated_cell_count(), b.populated_cell_count());
    }
    // One build over all overlap fields at once, so a difference in any field that affects labels,
    // tooltips, pairs or the highest overlap shows up here.
    const auto ga = overlap_grid::OverlapGridBuilder(typed_o).build(overlap_grid::OVERLAP_FIELDS);
    const auto gb = overlap_grid::OverlapGridBuilder(json_o).build(overlap_grid::OVERLAP_FIELDS);
    QCOMPARE(ga.article_display_labels(), gb.article_display_labels());
    QCOMPARE(ga.article_tooltips(), gb.article_tooltips());
    QCOMPARE(ga.populated_pairs(), gb.populated_pairs());
    QCOMPARE(ga.highest_overlap(), gb.highest_overlap());
}

void TestMatrixFeeds::projection_fields_data()
{
    // The column names must match the QFETCH names in projection_fields, and each row must stream
    // its values in this order. The last two columns hold the expected research_gap of the
    // synthesis row and of the components row.
    QTest::addColumn<QString>("gaps");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("synthesis_gap");
    QTest::addColumn<QString>("components_gap");
    // The gaps are not empty, so both rows take them, trimmed from " Few studies. " to "Few
    // studies.", and the problem plays no part in either gap.
    QTest::newRow("gaps win") << " Few studies. " << "Problem" << "Few studies." << "Few studies.";
    // A null gap makes the synthesis row fall back to the problem, trimmed to "Problem". The
    // components row leaves its gap empty, since the problem has its own field there. The next row
    // expects the same of a gap that is empty but not null.
    QTest::newRow("no gaps: the problem") << QString() << " Problem " << "Problem" << "";
    QTest::newRow("empty gaps: the problem") << "" << "Problem" << "Problem" << "";
    // Blank only after trimming still counts as gaps: nothing is left of them.
    QTest::newRow("blank gaps") << "  " << "Problem" << "" << "";
}

void TestMatrixFeeds::projection_fields()
{
    QFETCH(QString, gaps);
    QFETCH(QString, problem);
    QFETCH(QString, synthesis_gap);
    QFETCH(QString, components_gap);
    // Two authors are given, yet the citation expected below is "Smith (2020)": the label takes
    // the first surname and the year.
    JournalReview r = fixture_library::record(3, QStringLiteral("T"), QStringLiteral("Smith, J., Chen, L."),
                                              QStringLiteral("2020"));
    r.identified_research_gaps = gaps;
    r.research_problem = problem;
    // The journal ends up as the context of both rows, trimmed and with its ampersand left
    // unescaped.
    r.journal = QStringLiteral(" Work & Stress ");
    const SynthesisFeedRow s = matrix_feeds::synthesis_row(r);
    QCOMPARE(s.research_gap, synthesis_gap);
    QCOMPARE(s.citation, QStringLiteral("Smith (2020)"));
    QCOMPARE(s.context, QStringLiteral("Work & Stress"));
    QCOMPARE(s.sample, QString());
    const ComponentsFeedRow c = matrix_feeds::components_row(r);
    QCOMPARE(c.research_gap, components_gap);
    // The components row keeps the trimmed problem in every case, also when the gaps win and the
    // synthesis row drops it.
    QCOMPARE(c.research_problem, problem.trimmed());
    QCOMPARE(c.context, QStringLiteral("Work & Stress"));
}

void TestMatrixFeeds::store_feeds_over_the_whole_library()
{
    // Declared first so that it outlives everything below, including the dispose_db() call at the
    // end. The directories and then the database must be set up before the first save.
    testsupport::TempDataDir data;
    config::ensure_storage_dirs();
    db_handler::init_db();
    // Articles without a title are left out, so every save made here is expected to succeed.
    for (const auto& a : fixture_library::articles())
        if (!a.title.isEmpty()) QVERIFY(db_handler::save_review(fixture_library::fields(a)));

    const matrix_feeds::MatrixStore store = matrix_feeds::article_store();
    // The members are callables that may be unset, which is how a store says it lacks a feed. The
    // calls below rely on all of them being set.
    QVERIFY(store.get_articles_for_synthesis_matrix && store.get_articles_for_overlap_grid &&
            store.get_articles_for_components_matrix && store.open_pdf_from_record);
    // The whole library in the store's order (authors, then year), as the JSON feed has it.
    const auto json = db_handler::get_articles_for_synthesis_matrix();
    // std::nullopt asks for the whole library. The sizes are compared before the ids, and a
    // mismatch returns at once, so json[i] stays in range.
    const auto typed = store.get_articles_for_synthesis_matrix(std::nullopt);
    QCOMPARE(typed.size(), json.size());
    for (size_t i = 0; i < typed.size(); ++i) QCOMPARE(typed[i].id, json[i]["id"].get<qint64>());
    // Compared with the ids of the synthesis JSON feed, so the components feed must follow the
    // same order and not merely hold the same records.
    const auto components = store.get_articles_for_components_matrix(std::nullopt);
    QCOMPARE(components.size(), json.size());
    for (size_t i = 0; i < components.size(); ++i) QCOMPARE(components[i].id, json[i]["id"].get<qint64>());

    // Given records keep their order; none given is not the same as an empty list.
    QList<JournalReview> all = db_handler::get_all_reviews();
    // Reversing gives an order unlike the one the records were read in, so a feed that sorted its
    // input again would put a different id at the front.
    std::reverse(all.begin(), all.end());
    const auto given = store.get_articles_for_overlap_grid(all);
    QCOMPARE(given.size(), size_t(all.size()));
    QCOMPARE(given.front().id, all.front().id);
    QVERIFY(store.get_articles_for_synthesis_matrix(QList<JournalReview>{}).empty());

    // A failing store: the components feed logs and gives nothing; the synthesis feed raises.
    {
        // The table is dropped through a second connection while the store stays open. The inner
        // scope destroys that connection before the feeds are asked again.
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DROP TABLE journal_reviews");
    }
    // Must be in place before the components feed runs, because the error is logged during that
    // call.
    testsupport::LogCapture log;
    QVERIFY(store.get_articles_for_components_matrix(std::nullopt).empty());
    QVERIFY(log.contains("ERROR", "Error building Components Matrix projection"));
    // The same missing table gives an exception here and not an empty result, so a caller of the
    // synthesis feed has to handle DatabaseError itself.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, store.get_articles_for_synthesis_matrix(std::nullopt));
    // Closes the database while the temporary data directory still exists.
    db_handler::dispose_db();
}

void TestMatrixFeeds::provider_and_map_helpers()
{
    // An unset provider is allowed and counts as nothing visible.
    QVERIFY(matrix_feeds::is_empty(matrix_feeds::fetch_visible({})));
    {
        testsupport::LogCapture log;
        // The explicit return type is needed: a lambda that only throws would deduce void and not
        // fit the provider type. fetch_visible must catch the exception, log it and hand back an
        // empty result.
        const auto visible =
            matrix_feeds::fetch_visible([]() -> matrix_feeds::VisibleArticles { throw std::runtime_error("closing"); });
        QVERIFY(matrix_feeds::is_empty(visible));
        QVERIFY(log.contains("ERROR", "Could not read the visible articles"));
    }
    // VisibleArticles holds either records or maps, and is_empty must look inside whichever it
    // has: records count as content, while an empty vector of maps does not.
    const auto records = matrix_feeds::fetch_visible([] { return matrix_feeds::VisibleArticles(fixture_library::records()); });
    QVERIFY(!matrix_feeds::is_empty(records));
    QVERIFY(matrix_feeds::is_empty(matrix_feeds::VisibleArticles(std::vector<FeedRow>{})));

    // One map covers the loose types a provider may send: the id as text "12" is read as the
    // number 12, null and missing fields both read as empty text, and the number 3 reads as "3".
    FeedRow map = FeedRow::object();
    map["id"] = "12";
    map["title"] = "  Spaced  ";
    map["year"] = nullptr;
    map["count"] = 3;
    QCOMPARE(matrix_feeds::row_id(map), std::optional<qint64>(12));
    QCOMPARE(matrix_feeds::row_text(map, "title"), QStringLiteral("Spaced"));
    QCOMPARE(matrix_feeds::row_text(map, "year"), QString());
    QCOMPARE(matrix_feeds::row_text(map, "missing"), QString());
    QCOMPARE(matrix_feeds::row_text(map, "count"), QStringLiteral("3"));
    // A fractional id is refused and not cut down to 7, so it cannot point at another article. A
    // missing id, tested next, gives no value either.
    map["id"] = 7.5;
    QVERIFY(!matrix_feeds::row_id(map));
    map.erase("id");
    QVERIFY(!matrix_feeds::row_id(map));
}

// Runs on a core application, so no display is needed. The .moc file has to be included because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestMatrixFeeds)
#include "tst_matrix_feeds.moc"
