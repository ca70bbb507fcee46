/*
 * Checks the RIS exporter from single helpers up to a finished file read back by another program.
 * Table-driven tests feed strings to the author, key, DOI and line-folding functions, and small
 * field maps to the function that builds a record's lines. Later tests write real files in a
 * temporary folder and compare the bytes, the result and the log. The last two hand the file to
 * Python's rispy, so the format is judged by a reader that shares no code with the exporter. They
 * need the test tools environment and fail without it.
 */
#include "modules/ris_exporter.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtTest/QTest>

namespace {

// Entries are appended in the order given and each value is stored as text, so a year here is the
// string "2017" and not a number. A test that needs a value of another kind has to append it to
// the result itself.
FieldMap map_of(const QList<QPair<QString, QString>>& entries)
{
    FieldMap m;
    for (const auto& [k, v] : entries) m.append({k, QVariant(v)});
    return m;
}

// A file that can't be opened gives the same empty array as an empty file. Callers compare with
// non-empty text, so a missing file still fails them. The file is opened without text mode, so
// line endings are compared exactly as written.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The python of the test tools environment that scripts/test-venv makes (with rispy).
QString test_python()
{
    // The macro must expand to a string literal, because it is joined to the rest of the path at
    // compile time.
    return QStringLiteral(QUENMIRA_SOURCE_DIR "/.venv/test-tools/bin/python");
}

}  // namespace

// Qt Test runs each slot here as a test, except those ending in _data, which fill the table for
// the slot of the same name. The test then runs once per row, and QFETCH must use the column's
// exact name and type. Tests that write files create their own temporary folder, so no test
// depends on another having run.
class TestRisExporter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_authors_data()
    {
        QTest::addColumn<QString>("authors");
        QTest::addColumn<QStringList>("expected");
        // With semicolons present, the comma belongs to the name and doesn't separate authors.
        QTest::newRow("semicolons, Last, First") << "Smith, John; Doe, Jane" << QStringList{"Smith, John", "Doe, Jane"};
        // Here the comma does two jobs: it joins a surname to its initial and also parts the
        // authors. The four pieces before "and" must come back as two names, not four.
        QTest::newRow("comma pairs with and")
            << "Smith, J., Doe, J. and Brown, K." << QStringList{"Smith, J.", "Doe, J.", "Brown, K."};
        // Read as the notes' citations read it: a capital AND is no separator.
        QTest::newRow("AND in capitals") << "Ann Lee AND Bo Park" << QStringList{"Ann Lee AND Bo Park"};
        QTest::newRow("ampersand") << "Lee & Park" << QStringList{"Lee", "Park"};
        // The phrase is recognised in any case, unlike the word "and" in the row above about
        // capitals.
        QTest::newRow("et al. dropped") << "Smith, J.; ET AL." << QStringList{"Smith, J."};
        QTest::newRow("one author with comma") << "Smith, John" << QStringList{"Smith, John"};
        QTest::newRow("empty parts") << " ; Smith ;; " << QStringList{"Smith"};
        // The result must be an empty list, not a list holding one empty name, which would put an
        // empty author line into a record.
        QTest::newRow("blank") << "   " << QStringList{};
    }
    void parse_authors()
    {
        QFETCH(QString, authors);
        QFETCH(QStringList, expected);
        QCOMPARE(ris_exporter::parse_authors(authors), expected);
    }

    // Every form of an authors string: one AU line per author as written, no separator left on
    // it, and the ID from the first author's surname.
    void authors_in_the_record_data()
    {
        QTest::addColumn<QString>("authors");
        QTest::addColumn<QStringList>("au");
        QTest::addColumn<QString>("id");
        // The comma before the ampersand is part of the separator, so the second author must end
        // at "M." with no comma left on it.
        QTest::newRow("APA, three") << "Okafor, N., Lindqvist, M., & Haddad, O."
                                    << QStringList{"Okafor, N.", "Lindqvist, M.", "Haddad, O."} << "Okafor2017";
        QTest::newRow("APA, two") << "Okafor, N., & Haddad, O." << QStringList{"Okafor, N.", "Haddad, O."}
                                  << "Okafor2017";
        QTest::newRow("APA, one") << "Okafor, N." << QStringList{"Okafor, N."} << "Okafor2017";
        QTest::newRow("full names, three") << "Jane Smith, Li Chen and Maria Rossi"
                                           << QStringList{"Jane Smith", "Li Chen", "Maria Rossi"} << "Smith2017";
        // Commas alone separate here because each piece is a full name. "Smith, John" in the table
        // above has one-word pieces and stays a single author.
        QTest::newRow("full names, commas only") << "Jane Smith, Li Chen, Maria Rossi"
                                                 << QStringList{"Jane Smith", "Li Chen", "Maria Rossi"} << "Smith2017";
        QTest::newRow("full names, two") << "Jane Smith and Li Chen" << QStringList{"Jane Smith", "Li Chen"}
                                         << "Smith2017";
        QTest::newRow("full name, one") << "Maria Rossi" << QStringList{"Maria Rossi"} << "Rossi2017";
        // Initials come last in this style, so the key can't simply take the last word: "Smith J"
        // must give Smith, while "Jane Smith" gives Smith from its end.
        QTest::newRow("PubMed, three") << "Smith J, Chen L, Rossi M" << QStringList{"Smith J", "Chen L", "Rossi M"}
                                       << "Smith2017";
        QTest::newRow("PubMed, one") << "Smith J" << QStringList{"Smith J"} << "Smith2017";
        QTest::newRow("initials with stops") << "Smith J.K., Chen L." << QStringList{"Smith J.K.", "Chen L."}
                                             << "Smith2017";
        QTest::newRow("semicolons") << "Smith, John; Doe, Jane" << QStringList{"Smith, John", "Doe, Jane"}
                                    << "Smith2017";
        // With a comma, all that stands before it is the surname, and its blanks are dropped for
        // the key: "van der Berg" becomes vanderBerg.
        QTest::newRow("compound surname") << "van der Berg, Anna & Smith, Bob"
                                          << QStringList{"van der Berg, Anna", "Smith, Bob"} << "vanderBerg2017";
        // The comma inside the brackets must not split the author. The author line keeps the
        // bracketed text, while the key is made without it.
        QTest::newRow("affiliation kept in the text, not in the key")
            << "Smith, J. (University of Leeds, UK) & Chen, L."
            << QStringList{"Smith, J. (University of Leeds, UK)", "Chen, L."} << "Smith2017";
        // A name without a comma gives its last word as surname, and an organisation is treated
        // the same way.
        QTest::newRow("corporate") << "World Health Organization" << QStringList{"World Health Organization"}
                                   << "Organization2017";
        QTest::newRow("single name") << "Plato" << QStringList{"Plato"} << "Plato2017";
        QTest::newRow("single names") << "Plato & Aristotle" << QStringList{"Plato", "Aristotle"} << "Plato2017";
        QTest::newRow("et al. gives no line") << "Smith, J., Chen, L., et al." << QStringList{"Smith, J.", "Chen, L."}
                                              << "Smith2017";
        // A lone carriage return parts authors as "and" does. If it were folded to a blank first,
        // the two names would run together.
        QTest::newRow("CR between authors") << "Smith, J.\rChen, L." << QStringList{"Smith, J.", "Chen, L."}
                                            << "Smith2017";
        QTest::newRow("empty") << "" << QStringList{} << "Unknown2017";
        QTest::newRow("blank") << " \t " << QStringList{} << "Unknown2017";
        // Text that is nothing but a bracketed part counts as no author: no author line is written
        // and the key falls back to Unknown, still followed by the year.
        QTest::newRow("only an affiliation") << "(Anonymous)" << QStringList{} << "Unknown2017";
    }
    void authors_in_the_record()
    {
        QFETCH(QString, authors);
        QFETCH(QStringList, au);
        QFETCH(QString, id);
        // The map holds just authors and a year, so the whole record can be built here: type, key,
        // one line per author, year, end mark. Comparing the full list also catches stray or
        // misplaced lines.
        QStringList expected{QStringLiteral("TY  - JOUR"), QStringLiteral("ID  - ") + id};
        for (const QString& a : au) expected << QStringLiteral("AU  - ") + a;
        expected << QStringLiteral("PY  - 2017") << QStringLiteral("ER  -");
        QCOMPARE(ris_exporter::_record_lines(map_of({{"authors", authors}, {"year", "2017"}})), expected);
    }

    void citation_key_data()
    {
        QTest::addColumn<QString>("authors");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("expected");
        QTest::newRow("surname before comma") << "Smith, John; Doe, Jane"
                                              << "2020"
                                              << "Smith2020";
        // The key uses the first author alone, and the blanks around the year are dropped.
        QTest::newRow("last word without comma") << "John Smith and Jane Doe"
                                                 << " 2019 "
                                                 << "Smith2019";
        // Both halves of the key have a fallback, so a record without author or year still gets a
        // usable ID.
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "Unknown0000";
        QTest::newRow("apostrophe and hyphen go, accents stay") << "O'Brien-Ölçer, Zoë"
                                                                << "2021"
                                                                << "OBrienÖlçer2021";
        // A year that isn't a number is kept without its stops, so "n.d." gives "nd". The 0000
        // fallback is for an empty year.
        QTest::newRow("other script") << "Müller; 李"
                                      << "n.d."
                                      << "Müllernd";
    }
    void citation_key()
    {
        QFETCH(QString, authors);
        QFETCH(QString, year);
        QFETCH(QString, expected);
        QCOMPARE(ris_exporter::generate_citation_key(map_of({{"authors", authors}, {"year", year}})), expected);
    }

    void extract_doi_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The DOI comes back in lower case, and the closing bracket and full stop that follow it
        // in the sentence are cut off.
        QTest::newRow("resolver link with punctuation") << "Smith (2020). Title. https://doi.org/10.1016/J.JBR.2020.01.005)."
                                                        << "10.1016/j.jbr.2020.01.005";
        QTest::newRow("bare") << "doi:10.1177/0001839215592913"
                              << "10.1177/0001839215592913";
        QTest::newRow("none") << "Journal of Things, 12(3), 1-20."
                              << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("stops at quote") << "<a href=\"https://doi.org/10.1000/xyz123\">"
                                        << "10.1000/xyz123";
    }
    void extract_doi()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ris_exporter::extract_doi(text), expected);
    }

    void sanitize_multiline_data()
    {
        // These rows are used again by no_line_break_makes_a_second_record_data, so a separator
        // added here is also tested against the real reader.
        QTest::addColumn<QString>("separator");
        QTest::newRow("LF") << "\n";
        QTest::newRow("CR LF") << "\r\n";
        QTest::newRow("CR alone") << "\r";
        QTest::newRow("line separator") << QString(QChar(0x2028));
        QTest::newRow("paragraph separator") << QString(QChar(0x2029));
        QTest::newRow("NEL") << QString(QChar(0x85));
        QTest::newRow("vertical tab") << "\v";
        QTest::newRow("form feed") << "\f";
        QTest::newRow("file separator") << QString(QChar(0x1C));
        QTest::newRow("group separator") << QString(QChar(0x1D));
        QTest::newRow("record separator") << QString(QChar(0x1E));
    }
    void sanitize_multiline()
    {
        QFETCH(QString, separator);
        // Each kind is folded as LF is: the break and the blanks around it become one blank.
        const QString text = QStringLiteral("  First line.  %1%1   Second\tline. %1 Third %1").arg(separator);
        // The tab inside "Second\tline." must survive, as it doesn't touch a break. Blanks at both
        // ends disappear, and the doubled break with its surrounding blanks shrinks to one blank.
        QCOMPARE(ris_exporter::sanitize_multiline(text), QStringLiteral("First line. Second\tline. Third"));
        // A run of different kinds of break, here the separator, LF, CR and the separator again,
        // counts as one break and leaves one blank.
        const QString mixed = QStringLiteral("a%1\n\r%1b").arg(separator);
        QCOMPARE(ris_exporter::sanitize_multiline(mixed), QStringLiteral("a b"));
    }

    void record_lines_data()
    {
        QTest::addColumn<FieldMap>("data");
        QTest::addColumn<QStringList>("expected");
        // A map without fields still yields a complete record: type, fallback key and end mark.
        QTest::newRow("empty map") << FieldMap() << QStringList{"TY  - JOUR", "ID  - Unknown0000", "ER  -"};
        // The order of lines is the exporter's, not the map's: the reference is entered before the
        // summary but comes out after the abstract and the note. The text "10.1/x" in the
        // reference yields no DO line, yet the whole reference is still written to UR.
        QTest::newRow("full export map") << map_of({{"title", " Trust at work "},
                                                    {"authors", "Smith, John; Doe, Jane"},
                                                    {"year", "2020"},
                                                    {"journal", "Journal of Work"},
                                                    {"reference", "Smith, J. (2020). Trust. https://doi.org/10.1/x (dead)"},
                                                    {"summary", "Line one.\n  Line two."},
                                                    {"key_findings", "A\nB"}})
                                         << QStringList{"TY  - JOUR",
                                                        "ID  - Smith2020",
                                                        "TI  - Trust at work",
                                                        "AU  - Smith, John",
                                                        "AU  - Doe, Jane",
                                                        "PY  - 2020",
                                                        "JO  - Journal of Work",
                                                        "AB  - Line one. Line two.",
                                                        "N1  - A B",
                                                        "UR  - Smith, J. (2020). Trust. https://doi.org/10.1/x (dead)",
                                                        "ER  -"};
        // A DOI given under its own key is trimmed but keeps its capitals, unlike one found by
        // extract_doi, and the one in the reference is then not used for DO. Keywords are split at
        // commas, and the blank one between "trust" and "teams" gives no line.
        QTest::newRow("doi key wins, keywords")
            << map_of({{"doi", " 10.5555/ABC "}, {"reference", "10.1234/zzz"}, {"keywords", "trust, , teams "}})
            << QStringList{"TY  - JOUR",  "ID  - Unknown0000", "DO  - 10.5555/ABC",
                           "KW  - trust", "KW  - teams",       "UR  - 10.1234/zzz",
                           "ER  -"};
        // A line break in any value would end its tag and break the record for every reader.
        QTest::newRow("line breaks in every value")
            << map_of({{"title", "Two\nlines"},
                       {"authors", "Smith,\nJohn; Doe, Jane"},
                       {"year", "20\n20"},
                       {"journal", "J.\r\nof Work"},
                       {"reference", "Ref\nerence"}})
            << QStringList{"TY  - JOUR",        "ID  - Smith2020",  "TI  - Two lines",
                           "AU  - Smith, John", "AU  - Doe, Jane",  "PY  - 20 20",
                           "JO  - J. of Work",  "UR  - Ref erence", "ER  -"};
    }
    // In the row with line breaks, one value takes two paths: the year "20\n20" is written as "20
    // 20", but the key drops the blank and ends in 2020. The break in "Smith,\nJohn" is folded
    // rather than splitting the author, since semicolons separate the authors there.
    void record_lines()
    {
        QFETCH(FieldMap, data);
        QFETCH(QStringList, expected);
        QCOMPARE(ris_exporter::_record_lines(data), expected);
    }

    void export_writes_file_and_logs()
    {
        testsupport::TempDataDir dir;
        testsupport::LogCapture log;
        const QString path = dir.file(QStringLiteral("out.ris"));
        QVERIFY(ris_exporter::export_to_ris(map_of({{"title", "T"}}), path));
        // Every line, the last included, ends with a single LF, and the end mark has no blank
        // after its hyphen.
        QCOMPARE(read_bytes(path), QByteArray("TY  - JOUR\nID  - Unknown0000\nTI  - T\nER  -\n"));
        QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("RIS export successful: ") + path));
    }

    void export_failures_keep_the_earlier_file()
    {
        testsupport::TempDataDir dir;
        testsupport::LogCapture log;
        // The parent folders don't exist. The export must report this by returning false and
        // logging an error, and must not leave a file at that path.
        const QString missing = dir.file(QStringLiteral("no/such/folder/out.ris"));
        QVERIFY(!ris_exporter::export_to_ris(map_of({{"title", "T"}}), missing));
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error exporting to RIS: ") + missing));

        // A value of the wrong kind fails the export and leaves the user's earlier file whole.
        const QString path = dir.file(QStringLiteral("earlier.ris"));
        {
            // The inner block closes the file before the export runs, so the earlier text is
            // flushed to disk and the file isn't held open twice.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier record\n");
        }
        FieldMap bad = map_of({{"title", "T"}});
        // map_of stores text alone, so the list is appended by hand. The title before it is valid,
        // which shows that one bad value fails the whole export rather than just being left out.
        bad.append({QStringLiteral("summary"), QVariant(QVariantList{1, 2})});
        QVERIFY(!ris_exporter::export_to_ris(bad, path));
        QCOMPARE(read_bytes(path), QByteArray("earlier record\n"));
    }

    void a_real_reader_reads_every_field()
    {
        const QString python = test_python();
        // A missing Python environment fails the test with a hint instead of skipping it, so the
        // check can't silently drop out of a run.
        QVERIFY2(QFileInfo(python).isExecutable(),
                 qPrintable(QStringLiteral("missing %1: run scripts/test-venv").arg(python)));
        testsupport::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("article.ris"));
        // The values mix accents, another script, quotes, markup characters and line breaks. The
        // author string also mixes separators: "Brown, K. and Lee, A." must still be split
        // although semicolons part the rest.
        const FieldMap data = map_of({{"title", "Vertrauen & Führung: \"quoted\" <b>"},
                                      {"authors", "Ölçer, Zoë; Nakamura, 健; Brown, K. and Lee, A."},
                                      {"year", "2023"},
                                      {"journal", "Zeitschrift für Arbeit"},
                                      {"reference", "Ölçer (2023). https://doi.org/10.1016/J.X.2023.7)."},
                                      {"summary", "Über\nzwei Zeilen."},
                                      {"key_findings", "p < .05\nand n > 30"},
                                      {"flagged", "False"}});
        QVERIFY(ris_exporter::export_to_ris(data, path));

        QProcess py;
        // The path is passed as its own argument, so it needs no quoting inside the script. The
        // file is read as UTF-8 whatever the locale, and ensure_ascii keeps the printed JSON plain
        // ASCII, so the console encoding can't spoil the accented text on the way back.
        py.start(python, {QStringLiteral("-c"),
                          QStringLiteral("import json, sys, rispy\n"
                                         "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                         "    entries = rispy.load(f)\n"
                                         "print(json.dumps(entries, ensure_ascii=True))\n"),
                          path});
        QVERIFY(py.waitForFinished(60000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        // Output that isn't valid JSON parses to an empty array, so the size check below catches
        // it.
        const QJsonArray entries = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
        QCOMPARE(entries.size(), 1);
        const QJsonObject e = entries.first().toObject();
        QCOMPARE(e.value("type_of_reference").toString(), QStringLiteral("JOUR"));
        QCOMPARE(e.value("id").toString(), QStringLiteral("Ölçer2023"));
        QCOMPARE(e.value("title").toString(), QStringLiteral("Vertrauen & Führung: \"quoted\" <b>"));
        QCOMPARE(e.value("authors").toVariant().toStringList(),
                 (QStringList{"Ölçer, Zoë", "Nakamura, 健", "Brown, K.", "Lee, A."}));
        QCOMPARE(e.value("year").toString(), QStringLiteral("2023"));
        QCOMPARE(e.value("journal_name").toString(), QStringLiteral("Zeitschrift für Arbeit"));
        // The map has no doi key, so this value was found in the reference, put in lower case and
        // freed of its closing punctuation. The urls check below shows that the reference itself
        // is kept unchanged.
        QCOMPARE(e.value("doi").toString(), QStringLiteral("10.1016/j.x.2023.7"));
        QCOMPARE(e.value("abstract").toString(), QStringLiteral("Über zwei Zeilen."));
        // rispy returns notes, urls, authors and keywords as lists, because their tags may occur
        // more than once in a record.
        QCOMPARE(e.value("notes").toVariant().toStringList(), QStringList{"p < .05 and n > 30"});
        QCOMPARE(e.value("urls").toVariant().toStringList(),
                 QStringList{"Ölçer (2023). https://doi.org/10.1016/J.X.2023.7)."});
    }

    // A value that would pass for the end of the record and a new one if any break were left in
    // it, read back by rispy from the file (Python's universal newlines end a line at a lone CR)
    // and from the text cut by str.splitlines (every Unicode line break).
    void no_line_break_makes_a_second_record_data()
    {
        sanitize_multiline_data();
    }
    void no_line_break_makes_a_second_record()
    {
        QFETCH(QString, separator);
        const QString python = test_python();
        QVERIFY2(QFileInfo(python).isExecutable(),
                 qPrintable(QStringLiteral("missing %1: run scripts/test-venv").arg(python)));
        testsupport::TempDataDir dir;
        const QString path = dir.file(QStringLiteral("article.ris"));
        // Split at its separators, this text reads as the end of the record, a new type line and a
        // new title. Year and doi are left out of the map below, which is why the expected ID ends
        // in 0000.
        const QString injected = QStringLiteral("Real%1ER  - %1TY  - JOUR%1TI  - Injected").arg(separator);
        QVERIFY(ris_exporter::export_to_ris(map_of({{"title", injected},
                                                    {"authors", injected},
                                                    {"journal", injected},
                                                    {"summary", injected},
                                                    {"key_findings", injected},
                                                    {"keywords", injected},
                                                    {"reference", injected}}),
                                            path));

        QProcess py;
        // The second reading opens the file with newline='' so that Python leaves the line endings
        // untranslated and splitlines sees each character as it was written.
        py.start(python, {QStringLiteral("-c"),
                          QStringLiteral("import json, sys, rispy\n"
                                         "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                         "    by_file = rispy.load(f)\n"
                                         "with open(sys.argv[1], encoding='utf-8', newline='') as f:\n"
                                         "    by_lines = rispy.RisParser().parse_lines(f.read().splitlines())\n"
                                         "print(json.dumps([by_file, by_lines], ensure_ascii=True))\n"),
                          path});
        QVERIFY(py.waitForFinished(60000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        const QJsonArray readings = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
        QCOMPARE(readings.size(), 2);
        // Each break becomes one blank. After "ER  - " the text's own blank and the break merge
        // into one, while the two blanks inside "ER  -" stay because they touch no break. The tags
        // now stand in the middle of a line, where they are plain text.
        const QString folded = QStringLiteral("Real ER  - TY  - JOUR TI  - Injected");
        for (const QJsonValue& reading : readings) {
            const QJsonArray entries = reading.toArray();
            QCOMPARE(entries.size(), 1);
            const QJsonObject e = entries.first().toObject();
            QCOMPARE(e.value("title").toString(), folded);
            // A line break separates authors: each line is an author of this record.
            QCOMPARE(e.value("authors").toVariant().toStringList(),
                     (QStringList{"Real", "ER  -", "TY  - JOUR", "TI  - Injected"}));
            QCOMPARE(e.value("journal_name").toString(), folded);
            QCOMPARE(e.value("abstract").toString(), folded);
            QCOMPARE(e.value("notes").toVariant().toStringList(), QStringList{folded});
            // Breaks don't separate keywords as they do authors, and the text has no comma, so it
            // stays one keyword.
            QCOMPARE(e.value("keywords").toVariant().toStringList(), QStringList{folded});
            QCOMPARE(e.value("urls").toVariant().toStringList(), QStringList{folded});
            // The key comes from the first author after the split, "Real", and not from the whole
            // folded text.
            QCOMPARE(e.value("id").toString(), QStringLiteral("Real0000"));
        }
    }
};

// The generated main creates an application object without a GUI, so the tests run with no
// display. The moc output is included after it because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestRisExporter)
#include "tst_ris_exporter.moc"
