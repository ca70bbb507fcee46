/*
 * Checks a byte-wise substring search and the lower-cased, blank-collapsed article texts it runs
 * over. The search is compared with QByteArray::contains on generated data, once for each lane
 * setting the machine offers. The UTF-8 text builder is compared with fixed results and with the
 * QString version, and the index with texts built directly from the records. Byte counts link the
 * parts: they are gathered from the texts, and prepare() uses them to choose which places of a
 * query to test.
 */
#include "modules/text_search.h"

#include <QtTest/QTest>

namespace {

// Fills the text fields in the order of the pointer table below. A shorter list leaves the
// remaining fields as constructed, and entries after the twelfth are ignored.
JournalReview record(qint64 id, const QStringList& fields)
{
    JournalReview r;
    r.id = id;
    QString* fields_of[] = {&r.title,
                            &r.authors,
                            &r.year,
                            &r.journal,
                            &r.reference,
                            &r.summary,
                            &r.identified_research_gaps,
                            &r.research_problem,
                            &r.theories_frameworks,
                            &r.key_constructs_concepts,
                            &r.methodology,
                            &r.key_findings};
    for (qsizetype i = 0; i < fields.size() && i < 12; ++i) *fields_of[i] = fields[i];
    return r;
}

}  // namespace

class TestTextSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void text_search_agrees_with_plain_search();
    void article_text_utf8_matches_unicode_path_data();
    void article_text_utf8_matches_unicode_path();
    void index_built_off_thread_matches_direct_texts();
};

void TestTextSearch::text_search_agrees_with_plain_search()
{
    // Texts over a few letters so that matches, near misses and both search paths all occur,
    // at every place relative to the sixteen-byte steps and the ends.
    text_search::TextSearch search;
    // A fixed seed makes each run produce the same cases, so a failure can be repeated. The
    // arithmetic wraps at 32 bits, and next() uses the upper half because the low bits of such a
    // generator repeat after short periods.
    quint32 x = 12345;
    const auto next = [&x](quint32 n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    // Six bytes are drawn from, without the terminator. The two bytes of the accented letter are
    // drawn separately, so texts and queries also hold broken UTF-8, which the search must treat
    // as plain bytes.
    static const char alphabet[] = "ab c\xc3\xa9";
    QList<QByteArray> texts;
    for (int i = 0; i < 400; ++i) {
        QByteArray t;
        const int len = int(next(70));
        for (int j = 0; j < len; ++j) t += alphabet[next(sizeof(alphabet) - 1)];
        texts << t;
        search.count(t);
    }
    int found = 0;
    for (int i = 0; i < 600; ++i) {
        QByteArray query;
        // Queries have 1 to 8 bytes and texts 0 to 69, so some texts are shorter than the query
        // and others span several steps.
        const int len = 1 + int(next(8));
        for (int j = 0; j < len; ++j) query += alphabet[next(sizeof(alphabet) - 1)];
        text_search::TextSearch::Needle needle = search.prepare(query);
        for (const int lanes : {0, 1, 16, 32}) {
            if (lanes > text_search::TextSearch::widest_lanes()) continue;
            needle.lanes = lanes;
            for (const QByteArray& t : texts) {
                const bool expected = t.contains(query);
                found += expected;
                // The failure message reads the bytes as Latin-1, which maps each byte to one
                // character, so broken UTF-8 stays readable.
                if (text_search::TextSearch::contains(t, needle) != expected)
                    QFAIL(qPrintable(QStringLiteral("'%1' in '%2' (lanes %3)")
                                         .arg(QString::fromLatin1(query), QString::fromLatin1(t))
                                         .arg(lanes)));
            }
        }
    }
    QVERIFY(found > 1000);  // the cases are not all misses
    QVERIFY(text_search::TextSearch::contains(QByteArray("abc"), search.prepare(QByteArray())));
    // The two places a paired search tests are different places of the query.
    const auto n = search.prepare(QByteArray("aaaa"));
    QVERIFY(n.rare != n.second);
}

void TestTextSearch::article_text_utf8_matches_unicode_path_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringList{"Trust in Teams", "Smith, J."} << QByteArray("trust in teams smith, j.");
    // The first field becomes "safety predicts voice", the empty one adds neither text nor
    // separator, and "2019" follows after one blank.
    QTest::newRow("blanks inside and around")
        << QStringList{"  Safety \t predicts\n\nVOICE  ", "", "2019"} << QByteArray("safety predicts voice 2019");
    QTest::newRow("only blanks") << QStringList{"   ", "\t", "Ng"} << QByteArray("ng");
    QTest::newRow("null and empty") << QStringList{QString(), QString(""), "x"} << QByteArray("x");
    QTest::newRow("all control blanks") << QStringList{"a\x0b\x0c\rb"} << QByteArray("a b");
    QTest::newRow("non-ascii field") << QStringList{"STRAßE Über", "ÉCOLE"} << QString("straße über école").toUtf8();
    QTest::newRow("non-ascii blank") << QStringList{"a\u00a0\u00a0b", "C\u2003D"} << QByteArray("a b c d");
    QTest::newRow("mixed order") << QStringList{"Ünal", "ASCII Only", "Ölçek"} << QString("ünal ascii only ölçek").toUtf8();
    QTest::newRow("markup") << QStringList{"Effects of <i>P</i> < .05"} << QByteArray("effects of <i>p</i> < .05");
    // Eleven empty fields come first, so the result is right only if the last field is read and no
    // separators pile up before it.
    QTest::newRow("twelfth field") << QStringList{"", "", "", "", "", "", "", "", "", "", "", "  Last  One "}
                                   << QByteArray("last one");
}

void TestTextSearch::article_text_utf8_matches_unicode_path()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, expected);
    const JournalReview r = record(1, fields);
    QCOMPARE(text_search::article_text_utf8(r), expected);
    // The fixed text alone would not show that both builders agree, so the same record goes
    // through the QString version too.
    QCOMPARE(text_search::article_text_utf8(r), text_search::article_text(r).toUtf8());
}

void TestTextSearch::index_built_off_thread_matches_direct_texts()
{
    // Enough records to be split over workers, with ASCII and non-ASCII fields mixed.
    QList<JournalReview> records;
    for (int i = 0; i < 5000; ++i)
        records << record(i + 1, {QStringLiteral("Title %1 ").arg(i) + (i % 7 ? "Teams" : "ÉQUIPES"),
                                  QStringLiteral("Author  %1").arg(i % 13), QString::number(1990 + i % 30)});
    text_search::SearchIndex index;
    index.rebuild(records);
    // The records may change in the window while the build runs; the index keeps its own copy.
    records[0].title = QStringLiteral("changed");
    // The step of 97 shares no factor with 7, so the sample meets both the ASCII and the accented
    // titles.
    for (qsizetype i = 0; i < records.size(); i += 97) {
        // Record 0 was changed after rebuild(), so its expected text comes from the original
        // values. The conditional yields a temporary in both cases, and binding it to the const
        // reference keeps it alive for the loop body.
        const JournalReview& r = i == 0 ? record(1, {"Title 0 ÉQUIPES", "Author  0", "1990"}) : records[i];
        QCOMPARE(index.text(i), text_search::article_text(r).toUtf8());
    }
    // Asked only after texts have been read, so the test does not demand that the build is
    // finished when rebuild() returns.
    QVERIFY(index.ready());
    QCOMPARE(index.text(records.size()), QByteArray());
    // The byte counts come from the texts: a byte that occurs nowhere is the rarest.
    const auto needle = index.search().prepare(QByteArray("zteams"));
    // The letter z is in none of the titles, authors or years, while the other letters of the
    // query all are, so place 0 is chosen.
    QCOMPARE(needle.rare, 0);
    index.clear();
    QCOMPARE(index.text(0), QByteArray());
}

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_text_search.moc"
