// The page text store and its full-text index: the query language, what a search finds and
// how it ranks and highlights, the pages kept in step with the records and their PDFs, the
// limits, and background indexing that a kill cannot leave half done.
//
// Run with QUENMIRA_INDEX_CHILD set ("read" or "write"), this executable is instead the indexer
// that the kill case starts and kills: it indexes the waiting records of QUENMIRA_DATA_DIR one by
// one, reading their PDFs or writing large pages of its own, and reports each on standard output
// ("indexed <id>") until none is left.
#include "config.h"
#include "modules/db_handler.h"
#include "modules/page_text_store.h"
#include "modules/pdf_handler.h"
#include "modules/pdf_pages.h"
#include "modules/sqlite_db.h"
#include "support/log_capture.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <cstdio>
#include <memory>

using page_text_store::Hit;
using page_text_store::Span;
using page_text_store::TextState;
using testsupport::LogCapture;
using testsupport::TempDataDir;

namespace {

// Only the title varies. The helpers below look a stored record up by its title to learn its id,
// so the records of one case need different titles.
FieldMap article(const QString& title)
{
    return {{"title", title}, {"authors", "Smith, J."}, {"year", "2021"}, {"flagged", false}};
}

qint64 add_record(const QString& title)
{
    if (!db_handler::save_review(article(title))) return -1;
    const auto stored = db_handler::get_review_by_title(title);
    return stored ? stored->id : -1;
}

// Stores page texts without any PDF. replace_pages() writes through the connection of the unit of
// work, so nothing counts until commit(); Immediate takes SQLite's write lock at the start and not
// at the first write.
void put_pages(qint64 id, const QStringList& pages)
{
    sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
    page_text_store::replace_pages(uow.conn(), id, pages);
    uow.commit();
}

// Stores a record with a generated PDF of these pages; returns its id (-1 when refused).
qint64 add_record_with_pdf(const QString& title, const QStringList& pages, const QString& folder,
                           const std::optional<QStringList>& given = std::nullopt)
{
    // The file is named after the title, with its spaces turned into underscores: "Killed 3"
    // becomes Killed_3.pdf. Different titles therefore also keep the files in one folder apart.
    const QString path = QDir(folder).filePath(title.simplified().replace(u' ', u'_') + QStringLiteral(".pdf"));
    if (!testsupport::write_text_pdf(path, pages)) return -1;
    if (!db_handler::save_review_and_attach(article(title), path, given)) return -1;
    const auto stored = db_handler::get_review_by_title(title);
    return stored ? stored->id : -1;
}

// Opens a connection of its own, so it sees only what has been committed. A query without a row
// gives -1, which no count can be.
qint64 scalar(const QString& sql)
{
    sqlite_db::Connection c(config::DB_PATH());
    auto s = c.prepare(sql);
    return s.step() ? s.int64(0) : -1;
}

// FTS5's own check that the index agrees with its content table.
bool index_consistent()
{
    try {
        sqlite_db::Connection c(config::DB_PATH());
        // Inserting into the column that bears the table's own name is how FTS5 takes commands; no
        // row is stored. A failed check comes back as an SQL error, which is turned into false
        // here.
        c.exec("INSERT INTO page_texts_fts (page_texts_fts) VALUES ('integrity-check')");
        return true;
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        return false;
    }
}

// "label:page" for each hit, labels by record id.
QStringList places(const QList<Hit>& hits, const QHash<qint64, QString>& labels)
{
    // The hits keep their order, so callers that do not test the ranking sort the result. A record
    // missing from the labels shows up as ":1" and spoils the comparison.
    QStringList out;
    for (const Hit& h : hits) out << labels.value(h.article_id) + u':' + QString::number(h.page);
    return out;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The words a hit highlights, lower-cased.
QStringList highlighted(const Hit& hit)
{
    // Spans count in characters of the plain snippet, so cutting them out also proves that they
    // point at the right places.
    QStringList out;
    for (const Span& s : hit.spans) out << hit.snippet.mid(s.start, s.length).toLower();
    return out;
}

// Pages whose words tell the page apart: "<tag> page <n>" and lines of prose.
QStringList numbered_pages(const QString& tag, int count)
{
    return testsupport::sample_pages(count, 12, tag);
}

// Sixteen pages of about 50 KB for record `id`.
QStringList _large_pages(qint64 id)
{
    // The text depends on nothing but the id. The kill case relies on this: the test and its child
    // process each compute these pages, and the test compares what was stored with its own.
    return testsupport::sample_pages(16, 600, QStringLiteral("Large%1").arg(id));
}

int run_index_child(int argc, char** argv);

}  // namespace

class TestPageTextStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void query_translation_data();
    void query_translation();
    void query_errors_data();
    void query_errors();

    void search_finds_data();
    void search_finds();
    void ranking_and_highlight();
    void markup_stays_text();
    void syntax_error_from_the_index();
    void rank_is_bm25();
    void ranges_rank_as_the_whole_data();
    void ranges_rank_as_the_whole();

    void pages_round_trip();
    void page_cut_at_one_megabyte_data();
    void page_cut_at_one_megabyte();

    void extraction_matches_the_whole_text();
    void saved_pdf_is_indexed_with_its_record();
    void given_pages_are_stored_as_given();
    void deleted_record_takes_its_pages();
    void replaced_pdf_replaces_the_pages();
    void removed_pdf_removes_the_pages();
    void scan_counts_as_no_text();

    void older_database_gets_the_tables();
    void background_indexing_takes_the_waiting_records();
    void killed_indexer_leaves_whole_pdfs_and_resumes_data();
    void killed_indexer_leaves_whole_pdfs_and_resumes();

private:
    // Created by init() and dropped by cleanup(), which Qt Test calls around each case and each
    // data row, so every one of them starts with an empty database.
    std::unique_ptr<TempDataDir> data_;
};

// The order matters: the folder must exist before the storage folders are made in it, and those
// before the database is opened.
void TestPageTextStore::init()
{
    data_ = std::make_unique<TempDataDir>();
    config::ensure_storage_dirs();
    db_handler::init_db();
}

// The database is closed before its folder is removed, so that no open connection still holds a
// file in it.
void TestPageTextStore::cleanup()
{
    db_handler::dispose_db();
    data_.reset();
}

// ---- the query language ----------------------------------------------------------------------

void TestPageTextStore::query_translation_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expression");
    // Neighbouring terms are joined by a written AND, and each word is quoted, so that FTS5 reads
    // it as text and never as syntax.
    QTest::newRow("words") << "trust  teams" << "\"trust\" AND \"teams\"";
    QTest::newRow("phrase") << "\"moderated mediation\"" << "\"moderated mediation\"";
    QTest::newRow("prefix") << "psycholog*" << "\"psycholog\"*";
    QTest::newRow("prefix phrase") << "\"job demand\"*" << "\"job demand\"*";
    QTest::newRow("operators") << "trust OR voice NOT silence" << "\"trust\" OR \"voice\" NOT \"silence\"";
    // Only capitals make an operator; "and" is searched for like any other word.
    QTest::newRow("lower-case operators are words") << "trust and voice" << "\"trust\" AND \"and\" AND \"voice\"";
    // FTS5 binds NOT more tightly than AND, so the result reads as (a NOT b) AND c.
    QTest::newRow("NOT binds to the next term") << "a NOT b c" << "\"a\" NOT \"b\" AND \"c\"";
    QTest::newRow("brackets") << "(safety OR voice) predicts" << "( \"safety\" OR \"voice\" ) AND \"predicts\"";
    // Outside quotes FTS5 would reject the hyphen, and in the next row it would take "text:" for a
    // column filter. The quotes turn both into plain words.
    QTest::newRow("hyphenated word") << "self-efficacy" << "\"self-efficacy\"";
    QTest::newRow("column syntax is a word") << "text:trust" << "\"text:trust\"";
    // A sign without letters or digits would give the index nothing to look up, so it leaves no
    // term behind.
    QTest::newRow("punctuation alone is dropped") << "trust & voice" << "\"trust\" AND \"voice\"";
    QTest::newRow("empty phrase is dropped") << "\"\" trust" << "\"trust\"";
    // A blank query becomes an empty expression and is not an error.
    QTest::newRow("blank") << "   " << "";
}

void TestPageTextStore::query_translation()
{
    QFETCH(QString, query);
    QFETCH(QString, expression);
    QCOMPARE(page_text_store::_fts_query(query), expression);
}

void TestPageTextStore::query_errors_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("message");
    QTest::newRow("open quote") << "\"moderated mediation" << "A quotation mark is not closed: add the closing \".";
    QTest::newRow("leading NOT") << "NOT trust" << "NOT needs a word or phrase before it, as in trust NOT teams.";
    QTest::newRow("trailing AND") << "trust AND" << "\"AND\" needs a word or phrase after it.";
    // Of two operators in a row the second is blamed, since it is the one with no term before it.
    QTest::newRow("two operators") << "trust OR AND voice" << "\"AND\" needs a word or phrase before it.";
    QTest::newRow("open bracket") << "(trust OR voice" << "A bracket is not closed: add the closing ).";
    QTest::newRow("stray closing bracket") << "trust)" << "A closing bracket has no opening bracket.";
    QTest::newRow("empty brackets") << "trust ()" << "A pair of brackets holds nothing to search for.";
    QTest::newRow("operator before closing bracket") << "(trust OR)" << "\"OR\" needs a word or phrase after it.";
    // The star stands apart from "trust", so it has no beginning of a word to extend, unlike in
    // psycholog*.
    QTest::newRow("lone star") << "trust *" << "A * must end the beginning of a word, as in psycholog*.";
}

void TestPageTextStore::query_errors()
{
    QFETCH(QString, query);
    QFETCH(QString, message);
    try {
        page_text_store::_fts_query(query);
        // Reached only when nothing was thrown; without it a query that is wrongly accepted would
        // pass unnoticed.
        QFAIL("no error");
    } catch (const page_text_store::QueryError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
        QVERIFY(!message.contains(u'\n'));
    }
    // The search itself says the same, before the index sees anything.
    QVERIFY_THROWS_EXCEPTION(page_text_store::QueryError, page_text_store::search(query));
}

// ---- searching -------------------------------------------------------------------------------

void TestPageTextStore::search_finds_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found");
    // Page B:1 has both words, but in the opposite order, so only the query without quotes finds
    // it.
    QTest::newRow("phrase") << "\"moderated mediation\"" << QStringList{"A:1"};
    QTest::newRow("words anywhere on the page") << "moderated mediation" << QStringList{"A:1", "B:1"};
    // Matches "Psychological" in A and "Psychologists" in B. The page numbers count A's empty
    // second page, so its last text is on page 4.
    QTest::newRow("prefix") << "psycholog*" << QStringList{"A:4", "B:2"};
    QTest::newRow("diacritics removed") << "muller" << QStringList{"A:3"};
    QTest::newRow("case and diacritics") << "MÜLLER" << QStringList{"A:3"};
    // The page has "resume" without accents; they are removed from the query just as they are from
    // the text.
    QTest::newRow("accented query") << "résumé" << QStringList{"B:2"};
    QTest::newRow("hyphenated") << "self-efficacy" << QStringList{"A:3"};
    QTest::newRow("NOT") << "mediation NOT trust" << QStringList{"A:1"};
    QTest::newRow("OR") << "safety OR psychologists" << QStringList{"A:4", "B:2"};
    QTest::newRow("brackets") << "(safety OR voice) AND predicts" << QStringList{"A:4"};
    // "scale" is on A:3 and B:2. The group rules out A:3, which has both Müller and the "self" of
    // self-efficacy.
    QTest::newRow("NOT a group") << "scale NOT (muller OR self)" << QStringList{"B:2"};
    // NOT takes "trust" alone and "waves" must be present as well. If NOT took both words, B:1
    // would be found too, because it lacks "waves".
    QTest::newRow("NOT then a word") << "mediation NOT trust waves" << QStringList{"A:1"};
    QTest::newRow("word then a group") << "scale (muller OR psychologists)" << QStringList{"A:3", "B:2"};
    QTest::newRow("words in markup") << "script alert" << QStringList{"C:1"};
    QTest::newRow("no page") << "blockchain" << QStringList{};
}

void TestPageTextStore::search_finds()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    const qint64 a = add_record("Article A");
    const qint64 b = add_record("Article B");
    const qint64 c = add_record("Article C");
    put_pages(a, {"Moderated mediation was tested in three waves of a panel study.", "",
                  "The self-efficacy scale by Müller was used.", "Psychological safety predicts voice."});
    put_pages(b, {"Mediation moderated by trust in teams; moderated effects were small.",
                  "Psychologists disagree about the scale (see the resume)."});
    put_pages(c, {"Effects of <b>trust</b> & <script>alert(1)</script> on teams."});
    const QHash<qint64, QString> labels{{a, "A"}, {b, "B"}, {c, "C"}};
    // The places are sorted before comparing, so the found column must be written in sorted order;
    // how hits rank is tested elsewhere.
    QCOMPARE(sorted(places(page_text_store::search(query), labels)), found);

    // One id for each record, however many of its pages match. The ids are sorted because no order
    // is expected of them, and a, b and c were added in that order, so their labels come out
    // sorted too.
    QList<qint64> articles = page_text_store::matching_articles(query);
    std::sort(articles.begin(), articles.end());
    QStringList names;
    for (const qint64 id : articles) names << labels.value(id);
    QStringList expected_names;
    // Takes the label before the colon and keeps it once, so "A:3" and "B:2" give A and B.
    for (const QString& place : found)
        if (!expected_names.contains(place.section(u':', 0, 0))) expected_names << place.section(u':', 0, 0);
    QCOMPARE(names, expected_names);
}

void TestPageTextStore::ranking_and_highlight()
{
    const qint64 a = add_record("Often");
    const qint64 b = add_record("Once");
    // The page expected second is stored first, so a result in order of storage would fail.
    put_pages(b, {"Burnout is mentioned once among many other words about the workplace and teams."});
    put_pages(a, {"Burnout, burnout and more burnout: a page about burnout."});
    const QList<Hit> hits = page_text_store::search("burnout");
    QCOMPARE(hits.size(), 2);
    QCOMPARE(hits[0].article_id, a);  // more occurrences on a shorter page
    // Ranks follow bm25() in FTS5, where the smaller number is the better match.
    QVERIFY(hits[0].rank < hits[1].rank);
    QCOMPARE(highlighted(hits[0]), (QStringList{"burnout", "burnout", "burnout", "burnout"}));
    QCOMPARE(highlighted(hits[1]), QStringList{"burnout"});

    // A phrase is highlighted as one stretch; a prefix as the whole word it matched.
    put_pages(a, {"Line one.\n\nThe   moderated\tmediation model fitted well; mediation alone did not."});
    const QList<Hit> phrase = page_text_store::search("\"moderated mediation\"");
    QCOMPARE(phrase.size(), 1);
    QCOMPARE(highlighted(phrase[0]), QStringList{"moderated mediation"});  // one stretch for the phrase
    QVERIFY2(!phrase[0].snippet.contains(u'\n') && !phrase[0].snippet.contains(QStringLiteral("  ")),
             qPrintable(phrase[0].snippet));  // one line, single spaces
    const QList<Hit> prefix = page_text_store::search("mediat*");
    QCOMPARE(highlighted(prefix[0]), (QStringList{"mediation", "mediation"}));
}

void TestPageTextStore::markup_stays_text()
{
    const qint64 id = add_record("Markup");
    // Text that looks like markup, and the very characters the snippets are marked with.
    put_pages(id, {QStringLiteral("Effects of <b>trust</b> &amp; <script>x</script> \uFDD0safety\uFDD1 and trust.")});
    // Both occurrences of "trust" are expected, the one between the tags and the one at the end.
    // "safety" must stay unmarked although marker characters surround it in the page, and "&amp;"
    // must not be decoded.
    const QList<Hit> hits = page_text_store::search("trust");
    QCOMPARE(hits.size(), 1);
    const Hit& hit = hits[0];
    QVERIFY2(hit.snippet.contains(QStringLiteral("<b>trust</b> &amp; <script>x</script>")), qPrintable(hit.snippet));
    QVERIFY(!hit.snippet.contains(QChar(0xFDD0)) && !hit.snippet.contains(QChar(0xFDD1)));
    QCOMPARE(highlighted(hit), (QStringList{"trust", "trust"}));
}

void TestPageTextStore::syntax_error_from_the_index()
{
    const qint64 id = add_record("Any");
    put_pages(id, {"trust"});
    // Whatever reaches the index unparsed comes back as one line of ours, not FTS5's words.
    try {
        // Goes past the query translation and hands FTS5 a bad expression directly. A
        // DatabaseError is the expected outcome, so the handler is empty.
        sqlite_db::Connection c(config::DB_PATH());
        auto s = c.prepare("SELECT rowid FROM page_texts_fts WHERE page_texts_fts MATCH 'NOT trust'");
        s.step();
        QFAIL("FTS5 accepted a leading NOT");
    } catch (const DatabaseError&) {
    }
    QVERIFY_THROWS_EXCEPTION(page_text_store::QueryError, page_text_store::search("trust NOT"));
    // An error in one query must not hinder the next.
    QCOMPARE(page_text_store::search("trust").size(), 1);
}

void TestPageTextStore::rank_is_bm25()
{
    // The ranking keeps page lengths in memory; it must give what FTS5's bm25() gives, also after
    // pages went and others took their rowids.
    QList<qint64> ids;
    for (int n = 0; n < 12; ++n) {
        ids << add_record(QStringLiteral("Bm25 %1").arg(n));
        // The line count goes from 3 to 11 and starts again at 3 for the tenth record, so the
        // pages differ in length and bm25 has something to weigh.
        put_pages(ids.last(), testsupport::sample_pages(5, 3 + n % 9, QStringLiteral("Bm %1").arg(n)));
    }
    // A query without rows counts as a failure, since it would compare nothing. The ranks must be
    // equal to the last bit, and 17 digits are printed because fewer could hide the difference.
    auto check = [](const QString& query) {
        const QList<page_text_store::RankCheck> rows = page_text_store::_rank_check(query);
        if (rows.isEmpty()) return false;
        for (const page_text_store::RankCheck& r : rows)
            if (r.rank != r.bm25) {
                qWarning("rowid %lld: rank %.17g, bm25 %.17g", r.rowid, r.rank, r.bm25);
                return false;
            }
        return true;
    };
    for (const QString& query : {QStringLiteral("page"), QStringLiteral("routines coordination"),
                                 QStringLiteral("\"informal coordination\" OR theor*"), QStringLiteral("bm NOT routines")})
        QVERIFY2(check(query), qPrintable(query));
    QVERIFY(!page_text_store::search("routines").isEmpty());  // the lengths are read now

    // The newest record's pages go and longer ones take their rowids.
    const qint64 newest_page = scalar("SELECT max(id) FROM page_texts");
    QVERIFY(db_handler::delete_review_by_id(ids.last()));
    const qint64 replacement = add_record("Bm25 replacement");
    // Forty lines each, where the deleted pages had 3 + 11 % 9 = 5. Lengths remembered for the old
    // pages would give visibly wrong ranks.
    put_pages(replacement, testsupport::sample_pages(5, 40, QStringLiteral("Bm replacement")));
    QCOMPARE(scalar("SELECT min(id) FROM page_texts WHERE article_id = " + QString::number(replacement)),
             newest_page - 4);
    QVERIFY(check(QStringLiteral("routines coordination")));
    QVERIFY(check(QStringLiteral("page")));
}

void TestPageTextStore::ranges_rank_as_the_whole_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    QTest::newRow("common word") << "page" << 25;
    QTest::newRow("two words") << "routines coordination" << 10;
    QTest::newRow("phrase") << "\"informal coordination\"" << 40;
    QTest::newRow("prefix") << "theor*" << 7;
    // Only one page carries this phrase, so with 2, 3 or 8 ranges at least one range finds
    // nothing.
    QTest::newRow("fewer hits than ranges") << "\"rank 17 page 3\"" << 5;
    QTest::newRow("nothing") << "blockchain" << 5;
}

void TestPageTextStore::ranges_rank_as_the_whole()
{
    QFETCH(QString, query);
    QFETCH(int, limit);
    // Pages of different lengths and mixes, so ranks differ and ties are rare.
    for (int n = 0; n < 20; ++n) {
        const qint64 id = add_record(QStringLiteral("Ranked %1").arg(n));
        // Line counts run from 4 to 10, and the tag gives every record words of its own.
        QStringList pages = testsupport::sample_pages(6, 4 + n % 7, QStringLiteral("Rank %1").arg(n));
        put_pages(id, pages);
    }
    // A single range is the reference; splitting the search must change neither the hits nor their
    // order.
    const QList<Hit> whole = page_text_store::_search(query, limit, 1);
    for (const int ranges : {2, 3, 8}) {
        const QList<Hit> ranged = page_text_store::_search(query, limit, ranges);
        QCOMPARE(ranged.size(), whole.size());
        for (qsizetype i = 0; i < whole.size(); ++i) {
            QCOMPARE(ranged[i].article_id, whole[i].article_id);
            QCOMPARE(ranged[i].page, whole[i].page);
            // Compared field by field in the same position, so hits of equal rank must also come
            // in the same order.
            QCOMPARE(ranged[i].rank, whole[i].rank);
            QCOMPARE(ranged[i].snippet, whole[i].snippet);
            QCOMPARE(ranged[i].spans, whole[i].spans);
        }
    }
    // Best match first, which means ascending ranks. The loop starts at 1 and does nothing for an
    // empty result.
    for (qsizetype i = 1; i < whole.size(); ++i) QVERIFY(whole[i - 1].rank <= whole[i].rank);
}

// ---- the store -------------------------------------------------------------------------------

void TestPageTextStore::pages_round_trip()
{
    const qint64 id = add_record("Pages");
    // A record that was never indexed has no state at all, which is different from the state
    // no_text.
    QVERIFY(page_text_store::pages_of(id).isEmpty());
    QVERIFY(!page_text_store::state_of(id));
    // The third page holds only white space and comes back empty, like the second. Both keep their
    // place, so the last text is still page 4.
    put_pages(id, {"First page.", "", "  \n ", "Fourth page."});
    QCOMPARE(page_text_store::pages_of(id), (QStringList{"First page.", "", "", "Fourth page."}));
    QCOMPARE(page_text_store::state_of(id), std::optional<TextState>(TextState::text));
    QCOMPARE(scalar("SELECT count(*) FROM page_texts"), 2);  // pages without text take no row
    // Storing again replaces everything: the old pages must leave the index too, not just the
    // table.
    put_pages(id, {"Only page."});
    QCOMPARE(page_text_store::pages_of(id), QStringList{"Only page."});
    QVERIFY(page_text_store::search("fourth").isEmpty());
    QVERIFY(index_consistent());
}

void TestPageTextStore::page_cut_at_one_megabyte_data()
{
    // A page of "burnout " and then characters of one width up to the limit, plus `over` more.
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("over");
    QTest::addColumn<bool>("cut");
    QTest::newRow("ascii at the limit") << "a" << 0 << false;
    QTest::newRow("ascii one byte over") << "a" << 1 << true;
    QTest::newRow("two-byte characters") << "é" << 1 << true;
    QTest::newRow("three-byte characters") << "€" << 1 << true;
    QTest::newRow("four-byte characters (surrogate pairs)") << "😀" << 1 << true;
    QTest::newRow("far over") << "x" << 300000 << true;
}

void TestPageTextStore::page_cut_at_one_megabyte()
{
    QFETCH(QString, unit);
    QFETCH(int, over);
    QFETCH(bool, cut);
    const qint64 id = add_record("Long page");
    const QString head = QStringLiteral("burnout ");
    const qsizetype width = unit.toUtf8().size();
    // Adds as many whole units as fit behind the 8 bytes of the head, then `over` more. With "a"
    // and 0 that is exactly MAX_PAGE_BYTES; one more unit of any width goes beyond it.
    const QString page = head + unit.repeated((page_text_store::MAX_PAGE_BYTES - head.size()) / width + over);
    // Checks the data row itself: the page must exceed the limit exactly when the row says that it
    // is cut.
    QCOMPARE(page.toUtf8().size() > page_text_store::MAX_PAGE_BYTES, cut);
    LogCapture log;
    put_pages(id, {QStringLiteral("short"), page});
    const QString stored = page_text_store::pages_of(id).value(1);
    const QByteArray utf8 = stored.toUtf8();
    QVERIFY(utf8.size() <= page_text_store::MAX_PAGE_BYTES);
    QVERIFY(page.startsWith(stored));  // cut between characters, never inside one
    // A character outside the basic plane takes two QChars and four bytes in UTF-8, so a careless
    // cut could leave half of it at the end.
    QVERIFY(!stored.isEmpty() && !stored.back().isHighSurrogate());
    QCOMPARE(stored.size() < page.size(), cut);
    // The room left over is smaller than one more character, so the cut gave up no more than it
    // had to.
    if (cut) QVERIFY(page_text_store::MAX_PAGE_BYTES - utf8.size() < width);  // as much as fits
    // The long page comes second, and the message counts pages from 1.
    const QString line = "Page 2 of the PDF of record ID " + QString::number(id) +
                         " holds more than 1 MB of text; it was cut to 1 MB";
    // Works both ways: a page that was cut must be reported, and one that just fits must not be.
    QCOMPARE(log.contains("WARNING", line), cut);
    QCOMPARE(page_text_store::search("burnout").size(), 1);
}

void TestPageTextStore::extraction_matches_the_whole_text()
{
    const QString pdf = data_->file("three.pdf");
    // The middle page is empty and must still count, or the third would be reported as page 2.
    QVERIFY(testsupport::write_text_pdf(pdf, {"First page\nwith two lines", "", "Third page Müller"}));
    const pdf_pages::Pages read = pdf_pages::read_pages(pdf);
    QVERIFY(read.ok());
    QCOMPARE(read.pages.size(), 3);
    QVERIFY(read.pages[0].contains(QStringLiteral("with two lines")));
    QVERIFY(read.pages[1].trimmed().isEmpty());
    // One extraction serves both: the pages joined are the import's whole text.
    QCOMPARE(pdf_pages::join_pages(read.pages), pdf_handler::extract_text_from_pdf(pdf));

    // The store reads its copies under their hidden names.
    const QString hidden = data_->file(".abc.pdf.part");
    QVERIFY(QFile::copy(pdf, hidden));
    QCOMPARE(pdf_pages::read_pages(hidden).pages, read.pages);

    // Stopped before the first page: nothing.
    const pdf_pages::Pages stopped = pdf_pages::read_pages(pdf, [] { return true; });
    // The callback asks to stop from the start, so the result is marked as stopped and holds no
    // page that could be mistaken for the whole.
    QVERIFY(stopped.stopped && stopped.pages.isEmpty());

    const QString broken = data_->file("broken.pdf");
    QVERIFY(testsupport::write_not_a_pdf(broken));
    LogCapture log;
    const pdf_pages::Pages failed = pdf_pages::read_pages(broken);
    // A failure carries a reason and a message but no pages.
    QCOMPARE(failed.error, pdf_handler::ExtractError::unreadable);
    QVERIFY(failed.pages.isEmpty() && !failed.message.isEmpty());
    QVERIFY(log.lines("ERROR").isEmpty());  // reading is silent; the extraction for an import logs
    pdf_pages::extract_pages(broken);
    QCOMPARE(log.lines("ERROR").size(), 1);
    QVERIFY(log.lines("ERROR").first().startsWith("Failed to extract text/metadata from PDF: "));
}

void TestPageTextStore::saved_pdf_is_indexed_with_its_record()
{
    // No pages are passed along, so saving has to read them from the PDF itself.
    const qint64 id = add_record_with_pdf("Indexed on save", numbered_pages("Alpha", 3), data_->path());
    QVERIFY(id > 0);
    QCOMPARE(page_text_store::state_of(id), std::optional<TextState>(TextState::text));
    const QStringList pages = page_text_store::pages_of(id);
    QCOMPARE(pages.size(), 3);
    QVERIFY(pages[1].contains(QStringLiteral("Alpha page 2")));
    // Page numbers count from 1: pages[1] is page 2, and this phrase is found on page 3 only.
    const QList<Hit> hits = page_text_store::search("\"alpha page 3\"");
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].article_id, id);
    QCOMPARE(hits[0].page, 3);
    QVERIFY(page_text_store::pending_records().isEmpty());
    const page_text_store::Counts counts = page_text_store::status_counts();
    // Saving left nothing to do later: the record counts as having text, with none pending.
    QCOMPARE(counts.with_pdf, 1);
    QCOMPARE(counts.with_text, 1);
    QCOMPARE(counts.pages, 3);
    QCOMPARE(counts.pending, 0);
}

void TestPageTextStore::given_pages_are_stored_as_given()
{
    // The import passes the pages it extracted; the store does not read the PDF again.
    const QStringList given{"Given page one about resilience", "Given page two"};
    // The PDF says "Beta" and the given pages do not, so finding no "beta" shows which of the two
    // was stored.
    const qint64 id = add_record_with_pdf("Given", numbered_pages("Beta", 2), data_->path(), given);
    QVERIFY(id > 0);
    QCOMPARE(page_text_store::pages_of(id), given);
    QVERIFY(page_text_store::search("beta").isEmpty());

    const QString other = data_->file("other.pdf");
    QVERIFY(testsupport::write_text_pdf(other, numbered_pages("Gamma", 1)));
    // Attaching replaces two pages by one, so a leftover second page would show.
    QVERIFY(db_handler::attach_pdf_to_record(id, other, QStringList{"Attached with its own pages"}));
    QCOMPARE(page_text_store::pages_of(id), QStringList{"Attached with its own pages"});
}

void TestPageTextStore::deleted_record_takes_its_pages()
{
    const qint64 keep = add_record_with_pdf("Kept", numbered_pages("Keep", 2), data_->path());
    const qint64 gone = add_record_with_pdf("Deleted", numbered_pages("Gone", 4), data_->path());
    QVERIFY(keep > 0 && gone > 0);
    QCOMPARE(page_text_store::search("gone").size(), 4);
    QVERIFY(db_handler::delete_review_by_id(gone));
    QVERIFY(page_text_store::search("gone").isEmpty());
    QVERIFY(page_text_store::pages_of(gone).isEmpty());
    // Asks the table itself, since pages_of() and search() would not show rows left behind without
    // their document entry or index.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM page_texts WHERE article_id = %1").arg(gone)), 0);
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM page_text_docs WHERE article_id = %1").arg(gone)), 0);
    QCOMPARE(page_text_store::search("keep").size(), 2);
    QVERIFY(index_consistent());

    // The id of a deleted newest record is given out again: the new record starts empty.
    const qint64 again = add_record("Reuses the id");
    // Anything left under the old id would now appear to belong to the new record.
    QCOMPARE(again, gone);
    QVERIFY(page_text_store::pages_of(again).isEmpty());
}

void TestPageTextStore::replaced_pdf_replaces_the_pages()
{
    const qint64 id = add_record_with_pdf("Replaced", numbered_pages("Before", 3), data_->path());
    QVERIFY(id > 0);
    const QString replacement = data_->file("replacement.pdf");
    QVERIFY(testsupport::write_text_pdf(replacement, numbered_pages("After", 2)));
    QVERIFY(db_handler::attach_pdf_to_record(id, replacement));
    QVERIFY(page_text_store::search("before").isEmpty());
    QCOMPARE(page_text_store::search("after").size(), 2);
    QCOMPARE(page_text_store::pages_of(id).size(), 2);
    const auto record = db_handler::get_review_by_id(id);
    // The document row carries the digest of the PDF its pages came from, and after the
    // replacement it must be the new one.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM page_text_docs WHERE article_id = %1 AND pdf_sha256 = '%2'")
                        .arg(id)
                        .arg(record->pdf_sha256)),
             1);

    // A refused attachment (the digest belongs to another record) leaves the old pages.
    const qint64 other = add_record("Other");
    // The other record gets neither the PDF nor its pages, and the record that has them keeps both
    // its pages in the index.
    QVERIFY(!db_handler::attach_pdf_to_record(other, replacement));
    QCOMPARE(page_text_store::search("after").size(), 2);
    QVERIFY(page_text_store::pages_of(other).isEmpty());
    QVERIFY(index_consistent());
}

void TestPageTextStore::removed_pdf_removes_the_pages()
{
    const qint64 id = add_record_with_pdf("Unattached", numbered_pages("Removed", 2), data_->path());
    QVERIFY(db_handler::delete_pdf_from_record(id));
    QVERIFY(page_text_store::search("removed").isEmpty());
    // No state remains, not even no_text, because that would speak of a PDF which is no longer
    // there.
    QVERIFY(!page_text_store::state_of(id));
    QVERIFY(page_text_store::pending_records().isEmpty());  // no PDF, nothing to index
}

void TestPageTextStore::scan_counts_as_no_text()
{
    const QString scan = data_->file("scan.pdf");
    QVERIFY(testsupport::write_image_only_pdf(scan, 2));
    QVERIFY(db_handler::save_review_and_attach(article("A scan"), scan));
    const QString broken = data_->file("broken.pdf");
    QVERIFY(testsupport::write_not_a_pdf(broken));
    LogCapture log;
    // A PDF that cannot be read does not stop the record from being saved; it costs one warning
    // and is counted as unreadable.
    QVERIFY(db_handler::save_review_and_attach(article("Broken"), broken));  // stored all the same
    QCOMPARE(log.lines("WARNING").size(), 1);
    QVERIFY(log.lines("WARNING").first().contains("could not be read for the search"));
    QVERIFY(add_record_with_pdf("With text", numbered_pages("Text", 1), data_->path()) > 0);

    // The three PDFs fall into one group each, 1 + 1 + 1 = 3, and none is pending: a scan or a
    // broken file is settled and not tried again.
    const page_text_store::Counts counts = page_text_store::status_counts();
    QCOMPARE(counts.with_pdf, 3);
    QCOMPARE(counts.with_text, 1);
    QCOMPARE(counts.no_text, 1);
    QCOMPARE(counts.unreadable, 1);
    QCOMPARE(counts.pending, 0);
    const auto stored_scan = db_handler::get_review_by_title("A scan");
    QCOMPARE(page_text_store::state_of(stored_scan->id), std::optional<TextState>(TextState::no_text));
    // The number of pages is known even though none of them has text.
    QCOMPARE(page_text_store::pages_of(stored_scan->id), (QStringList{"", ""}));
}

// ---- older databases and background indexing -----------------------------------------------

void TestPageTextStore::older_database_gets_the_tables()
{
    // init() has already opened a database with the current tables, so it is closed and its folder
    // replaced before the old layout is loaded.
    db_handler::dispose_db();
    data_.reset();  // before the next one, which remembers the variable as this one set it
    data_ = std::make_unique<TempDataDir>();
    config::ensure_storage_dirs();
    QFile fixture(QStringLiteral(QUENMIRA_FIXTURES_DIR "/db/legacy_without_pdf_columns.sql"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    {
        // The inner block closes this connection before init_db() works on the same file.
        sqlite_db::Connection c(config::DB_PATH());
        c.exec(fixture.readAll().constData());
    }
    db_handler::init_db();
    QCOMPARE(scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('page_texts', 'page_texts_fts', 'page_text_docs')"),
             3);
    // Record 1 holds legacy bytes (a stub no reader opens); record 2 has no PDF.
    QCOMPARE(page_text_store::pending_records(), QList<qint64>{1});
    QCOMPARE(page_text_store::index_record(2), page_text_store::IndexOutcome::skipped);
    // The failure is recorded, so the same call then skips the record, and the list of pending
    // records becomes empty.
    QCOMPARE(page_text_store::index_record(1), page_text_store::IndexOutcome::unreadable);
    QCOMPARE(page_text_store::index_record(1), page_text_store::IndexOutcome::skipped);  // done
    QVERIFY(page_text_store::pending_records().isEmpty());

    // A legacy record whose bytes are a real PDF is read from them.
    const QString pdf = data_->file("legacy.pdf");
    QVERIFY(testsupport::write_text_pdf(pdf, numbered_pages("Legacy", 2)));
    QFile bytes(pdf);
    QVERIFY(bytes.open(QIODevice::ReadOnly));
    {
        sqlite_db::Connection c(config::DB_PATH());
        // With the path set to NULL, the bytes in the row are the only source the pages can come
        // from.
        c.prepare("UPDATE journal_reviews SET pdf_data = ?, pdf_path = NULL WHERE id = 2").bind(1, bytes.readAll()).run();
    }
    QCOMPARE(page_text_store::index_record(2), page_text_store::IndexOutcome::stored);
    QCOMPARE(page_text_store::search("legacy").size(), 2);
    // Init again (a later start) changes nothing.
    db_handler::init_db();
    QCOMPARE(page_text_store::search("legacy").size(), 2);
}

void TestPageTextStore::background_indexing_takes_the_waiting_records()
{
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        const qint64 id = add_record_with_pdf(QStringLiteral("Waiting %1").arg(i),
                                              numbered_pages(QStringLiteral("Wait%1").arg(i), 3), data_->path());
        QVERIFY(id > 0);
        ids << id;
    }
    // As a database of an older version has them: stored PDFs, no text.
    {
        sqlite_db::Connection c(config::DB_PATH());
        // Removing the document rows is what makes the records wait again; the PDFs and records
        // stay as they were.
        c.exec("DELETE FROM page_texts");
        c.exec("DELETE FROM page_text_docs");
    }
    QCOMPARE(page_text_store::status_counts().pending, 5);
    // Ids grow with each record added, so descending order puts the newest first.
    std::sort(ids.begin(), ids.end(), std::greater<>());
    QCOMPARE(page_text_store::pending_records(), ids);  // newest first

    // The signals come from the indexing thread; they are taken here as the window takes them.
    page_text_store::BackgroundIndexer indexer;
    QList<QPair<qint64, qint64>> progress;
    QList<bool> finished;
    // Lives in this thread, so signals sent from another one are queued and the lists are touched
    // here only. It is declared after the lists, so it is destroyed and disconnected before them.
    QObject receiver;
    connect(&indexer, &page_text_store::BackgroundIndexer::progress, &receiver,
            [&progress](qint64 done, qint64 total) { progress.append({done, total}); });
    connect(&indexer, &page_text_store::BackgroundIndexer::finished, &receiver,
            [&finished](bool completed) { finished.append(completed); });
    indexer.start();
    // The wait runs the event loop, which the queued signals need in order to arrive.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    QCOMPARE(finished, QList<bool>{true});
    QVERIFY(!indexer.running());
    qint64 last = -1;
    // Progress may repeat a number but not go back. It starts at 0 of 5 and ends at 5 of 5, with
    // the total fixed throughout.
    for (const auto& [done, total] : progress) {
        QVERIFY(done >= last);
        QCOMPARE(total, 5);
        last = done;
    }
    QCOMPARE(progress.first().first, 0);
    QCOMPARE(last, 5);
    QCOMPARE(page_text_store::status_counts().with_text, 5);
    QCOMPARE(page_text_store::search("wait3").size(), 3);
    QVERIFY(index_consistent());

    // Nothing waits: a second run finishes at once, completed.
    finished.clear();
    indexer.start();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    QCOMPARE(finished, QList<bool>{true});
}

void TestPageTextStore::killed_indexer_leaves_whole_pdfs_and_resumes_data()
{
    // "read": the indexer reads each PDF and stores its pages, as after an upgrade. "write":
    // pages as large as a dense PDF gives, so that most kills land inside a unit of work.
    QTest::addColumn<QString>("mode");
    QTest::newRow("reading PDFs") << "read";
    QTest::newRow("writing large pages") << "write";
}

// Saves 24 PDFs, makes them wait again, and starts the indexer as a child process that is killed
// again and again. After each round the database must hold every PDF whole or not at all, and a
// later round must be able to finish the work.
void TestPageTextStore::killed_indexer_leaves_whole_pdfs_and_resumes()
{
    QFETCH(QString, mode);
    constexpr int RECORDS = 24;
    // Must agree with the page count in _large_pages(), which the size check below enforces for
    // both modes.
    constexpr int PAGES = 16;
    QHash<qint64, QStringList> expected;  // id -> the pages the indexer stores for it
    for (int i = 0; i < RECORDS; ++i) {
        const qint64 id = add_record_with_pdf(QStringLiteral("Killed %1").arg(i),
                                              testsupport::sample_pages(PAGES, 40, QStringLiteral("Kill%1").arg(i)),
                                              data_->path());
        QVERIFY(id > 0);
        // In read mode the pages stored at saving are the standard, since the child reads the same
        // PDFs. In write mode the child stores its own large pages, which are computed here a
        // second time.
        expected[id] = mode == u"read" ? page_text_store::pages_of(id) : _large_pages(id);
        QCOMPARE(expected[id].size(), PAGES);
    }
    {
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DELETE FROM page_texts");
        c.exec("DELETE FROM page_text_docs");
    }
    // Closed so that the child has the database to itself; the loop opens it again only after the
    // child has ended.
    db_handler::dispose_db();

    QDeadlineTimer deadline(240 * 1000);
    int rounds = 0;
    qint64 waiting = RECORDS;
    bool finished = false;
    bool cut_mid_way = false;  // a kill left some PDFs done and others waiting
    while (!finished && !deadline.hasExpired()) {
        ++rounds;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENMIRA_DATA_DIR"), data_->path());
        env.insert(QStringLiteral("QUENMIRA_INDEX_CHILD"), mode);
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        // Starts this same executable. The variable set above sends main() into run_index_child()
        // and not into the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
        // The last round runs to the end; the others are killed a few records in.
        const bool kill = rounds < 6;
        if (kill) {
            QByteArray out;
            // Killing before "ready" would only hit the start of the process, so the delay is
            // counted from there. The loop also ends if the child stops by itself.
            while (!out.contains("ready\n") && child.state() == QProcess::Running) {
                child.waitForReadyRead(1000);
                out += child.readAllStandardOutput();
            }
            // Between 10 and 129 ms, at random, so that the kills land at different points of the
            // work.
            QTest::qWait(10 + int(QRandomGenerator::global()->bounded(120u)));
            child.kill();
        }
        // A child with little left may have finished before the kill, or between a look at its
        // state and the wait (the wait then says false): what counts is that it has ended.
        child.waitForFinished(120000);
        QCOMPARE(child.state(), QProcess::NotRunning);
        // Only a round that was not killed and returned 0 counts as finished, even if a killed
        // child had in fact done all its work.
        finished = !kill && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;

        // The next start finds every PDF either whole or not at all, and the index in step.
        db_handler::init_db();
        QVERIFY(index_consistent());
        // No page may exist without its document row: that would be a PDF of which only a part was
        // stored.
        QCOMPARE(scalar("SELECT count(*) FROM page_texts t WHERE NOT EXISTS "
                        "(SELECT 1 FROM page_text_docs d WHERE d.article_id = t.article_id)"),
                 0);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const auto state = page_text_store::state_of(it.key());
            // Without a state the record is still waiting, which is fine after a kill. With one,
            // all its pages must be there and match.
            if (!state) continue;
            QCOMPARE(*state, TextState::text);
            QCOMPARE(page_text_store::pages_of(it.key()), it.value());
        }
        const qint64 now_waiting = page_text_store::status_counts().pending;
        QVERIFY(now_waiting <= waiting);  // nothing done is undone
        waiting = now_waiting;
        // True once a kill has left between 1 and 23 records waiting. Without such a round the
        // case would not have shown that work can be resumed, so it fails further down.
        cut_mid_way |= kill && waiting > 0 && waiting < RECORDS;
        db_handler::dispose_db();
    }
    QVERIFY2(finished, "the indexer never ran to its end");
    QVERIFY2(cut_mid_way, "no kill fell between the first and the last PDF");
    QCOMPARE(waiting, 0);
    db_handler::init_db();
    // Any one record will do. The order of the keys in a QHash is not defined, but there are 24 of
    // them, so index 7 exists.
    const qint64 some = expected.keys().value(7);
    QCOMPARE(page_text_store::pages_of(some), expected.value(some));
    qInfo("%d rounds", rounds);
}

namespace {

// The child's side of the kill case. It works through the records that wait at its start, with one
// transaction for each in write mode, so a kill leaves a record either committed or untouched.
int run_index_child(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    config::reload();
    config::ensure_storage_dirs();
    db_handler::init_db();
    auto say = [](const QByteArray& line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        // Standard output is buffered in blocks when it goes to a pipe, so without the flush the
        // waiting parent would see "ready" far too late.
        std::fflush(stdout);
    };
    say("ready");
    const bool read = qEnvironmentVariable("QUENMIRA_INDEX_CHILD") == u"read";
    // The list is fetched once. Records that an earlier, killed child had finished are no longer
    // in it, which is how the work resumes.
    for (const qint64 id : page_text_store::pending_records()) {
        if (read) {
            page_text_store::index_record(id);
        } else {
            sqlite_db::UnitOfWork uow(sqlite_db::Begin::Immediate);
            page_text_store::replace_pages(uow.conn(), id, _large_pages(id));
            uow.commit();
        }
        // Reported after the commit, so a printed id stands for work that a kill can no longer
        // undo.
        say("indexed " + QByteArray::number(id));
    }
    db_handler::dispose_db();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Decided before anything else is set up, because the child creates its own application object
    // and a process may have only one. This branch is also why main() is written out and not left
    // to a Qt Test macro.
    if (qEnvironmentVariableIsSet("QUENMIRA_INDEX_CHILD")) return run_index_child(argc, argv);
    QGuiApplication app(argc, argv);
    TestPageTextStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_text_store.moc"
