/*
 * Checks the ordered key/value list FieldMap and the two maps built from a JournalReview, one with
 * its id and one for export. Each test builds its input in memory and compares the result, so no
 * database or file is involved. The last test runs once per key in REVIEW_FIELD_KEYS: a key added
 * to that list is tested without a new row here, and fails until the record in the test body gets
 * a value for it.
 */
#include "modules/records.h"

#include <QtTest/QTest>

class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void field_map_helpers();
    void details_and_export_maps();
    void field_by_key_data();
    void field_by_key();
};

void TestRecords::field_map_helpers()
{
    // Both title entries are kept, which lets the test tell a lookup (first match) from a removal
    // (all matches).
    FieldMap m{{"title", "T"}, {"year", QVariant()}, {"title", "second"}, {"flagged", true}};
    QVERIFY(m.contains("title"));
    QVERIFY(m.contains("year"));  // a null value is still an entry
    QVERIFY(!m.contains("Title"));
    QCOMPARE(m.value("title"), QVariant("T"));  // the first entry with the key
    QCOMPARE(m.value("missing", 5), QVariant(5));
    QVERIFY(m.text("year").isNull());
    QVERIFY(m.text("missing").isNull());
    QCOMPARE(m.text("flagged"), QStringLiteral("true"));

    m.set("year", "2020");  // replaces in place, keeping the order
    m.set("journal", "J");  // appends
    QCOMPARE(m.at(1), qMakePair(QStringLiteral("year"), QVariant("2020")));
    QCOMPARE(m.last().first, QStringLiteral("journal"));
    // Four entries to begin with, both titles counted, plus journal; setting year added none.
    QCOMPARE(m.size(), 5);

    const FieldMap rest = m.without({"title", "nothing"});
    QCOMPARE(rest.size(), 3);  // both title entries go
    QCOMPARE(rest.at(0).first, QStringLiteral("year"));
    QCOMPARE(m.size(), 5);  // the original is unchanged
}

void TestRecords::details_and_export_maps()
{
    JournalReview r;
    r.id = 42;
    r.title = "Trust";
    r.authors = "";
    r.key_findings = "Found";
    r.flagged = true;
    r.pdf_path = "ab/cd/x.pdf";
    const FieldMap details = details_map(r);
    QStringList keys;
    for (const auto& [k, v] : details) keys << k;
    // List equality includes the order, so this also fixes id in front and flagged at the end.
    QCOMPARE(keys, QStringList{"id"} + REVIEW_FIELD_KEYS + QStringList{"flagged"});
    QCOMPARE(details.value("id"), QVariant(qint64(42)));
    QCOMPARE(details.value("authors"), QVariant(QString("")));  // empty stays empty...
    QVERIFY(details.value("year").isNull());                    // ...and SQL NULL stays null
    QCOMPARE(details.value("flagged"), QVariant(true));
    QVERIFY(!details.contains("pdf_path"));

    const FieldMap exported = export_map(r);
    QCOMPARE(exported.size(), 13);
    QVERIFY(!exported.contains("id"));
    QCOMPARE(exported.first().first, QStringLiteral("title"));
}

void TestRecords::field_by_key_data()
{
    QTest::addColumn<QString>("key");
    for (const QString& key : REVIEW_FIELD_KEYS) QTest::newRow(qPrintable(key)) << key;
}

void TestRecords::field_by_key()
{
    QFETCH(QString, key);
    JournalReview r;
    // Each field gets its own key as its value, so a crossed mapping shows.
    r.title = "title";
    r.authors = "authors";
    r.year = "year";
    r.journal = "journal";
    r.reference = "reference";
    r.summary = "summary";
    r.identified_research_gaps = "identified_research_gaps";
    r.research_problem = "research_problem";
    r.theories_frameworks = "theories_frameworks";
    r.key_constructs_concepts = "key_constructs_concepts";
    r.methodology = "methodology";
    r.key_findings = "key_findings";
    QCOMPARE(r.field(key), key);
    // pdf_path is a member of the record but not a key that field() knows, so the result is null.
    QVERIFY(r.field("pdf_path").isNull());
}

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
