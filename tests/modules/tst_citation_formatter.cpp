// In-text citations: every style against one, two and many authors, every form of an authors
// string the extraction stores, the separators, parenthesised affiliations and missing values.
#include "modules/citation_formatter.h"

#include <QtTest/QTest>

#include <optional>

using namespace citation_formatter;

// Checks two functions through tables of rows: extract_author_lastnames, which turns an authors
// string into a list of surnames, and format_intext_citation, which builds the bracketed text for
// a style. The first table pins down the parsing alone, so a failure there points to the splitting
// of names and not to the wording of a style. The second varies style, year and id over a few
// author strings, and the third runs each authors string through four styles. The tests share no
// state, and each row stands alone.
class TestCitationFormatter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs slots by name: a slot ending in _data is not run as a test but fills the table
    // for the slot without the suffix, which then runs once per row. Renaming one of a pair
    // without the other breaks the link.
    void lastnames_data();
    void lastnames();
    void citation_data();
    void citation();
    void every_style_data();
    void every_style();
};

void TestCitationFormatter::lastnames_data()
{
    // Values streamed into a row fill the columns in the order they are added here, and their
    // types must match the column types.
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("ampersand") << "Smith & Chen" << QStringList{"Smith", "Chen"};
    QTest::newRow("ampersand, surname first") << "Smith, J. & Chen, L." << QStringList{"Smith", "Chen"};
    QTest::newRow("and, full names") << "Jane Smith and Li Chen" << QStringList{"Smith", "Chen"};
    // The separator word is matched in lower case only, so this whole string is one name and its
    // last word is the surname.
    QTest::newRow("capital AND is no separator") << "Smith AND Chen" << QStringList{"Chen"};
    // A part between separators that holds a list contributes every name in it.
    QTest::newRow("mixed separators")
        << "Ann Lee, Bo Park and Cy Diaz & Dee Roe" << QStringList{"Lee", "Park", "Diaz", "Roe"};
    // The comma before the ampersand leaves an empty piece at the end of the left part, which must
    // not count as a name.
    QTest::newRow("pairs before the ampersand")
        << "Okafor, N., Lindqvist, M., & Haddad, O." << QStringList{"Okafor", "Lindqvist", "Haddad"};
    QTest::newRow("full names before and") << "Jane Smith, Li Chen and Maria Rossi" << QStringList{"Smith", "Chen", "Rossi"};
    // Each side of "and" holds one comma between two single words, so it is read as surname and
    // given name. The row above also has a comma before "and", but there it separates two full
    // names.
    QTest::newRow("surname, given name before and") << "Smith, John and Doe, Jane" << QStringList{"Smith", "Doe"};
    // Here the surname comes first and the last word is an initial, so taking the last word, as
    // for "Jane Smith", would give "J".
    QTest::newRow("PubMed") << "Smith J, Chen L, Rossi M" << QStringList{"Smith", "Chen", "Rossi"};
    QTest::newRow("PubMed, stops") << "Smith J.K." << QStringList{"Smith"};
    // Four comma pieces make two authors: each piece of initials belongs to the surname before it.
    QTest::newRow("surname, initials pairs") << "Smith, J., Chen, L." << QStringList{"Smith", "Chen"};
    QTest::newRow("pairs with two initials")
        << "Smith, J. K., Chen, L.-P., Rossi, M." << QStringList{"Smith", "Chen", "Rossi"};
    QTest::newRow("pairs, initials without stops") << "Smith, JK, Chen, L" << QStringList{"Smith", "Chen"};
    // "LI" is two capitals, just like the initials "JK" in the row above, yet it must come out as
    // a surname.
    QTest::newRow("pairs, surname in capitals") << "WU, J., LI, K." << QStringList{"WU", "LI"};
    QTest::newRow("full names") << "Jane Smith, Li Chen, Maria Rossi" << QStringList{"Smith", "Chen", "Rossi"};
    // A hyphen alone does not mark initials: "Anne-Marie" is a given name, while "L.-P." above is
    // a set of initials.
    QTest::newRow("hyphenated first names") << "Anne-Marie Taylor, Omar Haddad" << QStringList{"Taylor", "Haddad"};
    QTest::newRow("one surname alone") << "Smith" << QStringList{"Smith"};
    QTest::newRow("empty parts skipped") << "Jane Smith, , Li Chen," << QStringList{"Smith", "Chen"};
    QTest::newRow("non-ASCII") << QString::fromUtf8("Zoë Ångström, Łukasz Żółć")
                               << QStringList{QString::fromUtf8("Ångström"), QString::fromUtf8("Żółć")};
}

void TestCitationFormatter::lastnames()
{
    QFETCH(QString, authors);
    QFETCH(QStringList, names);
    // Comparing whole lists checks the order and number of names too, which matter because
    // citations lead with the first name and are worded by the count.
    QCOMPARE(extract_author_lastnames(authors), names);
}

void TestCitationFormatter::citation_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<qint64>("id");  // -1: none
    QTest::addColumn<QString>("expected");

    // The three strings also differ in form (full name, surname with initials, comma list), so the
    // counts of one, two and three are reached by different parsing.
    const QString one = QStringLiteral("Maria Rossi");
    const QString two = QStringLiteral("Smith, J. & Chen, L.");
    const QString three = QStringLiteral("Jane Smith, Li Chen, Maria Rossi");
    // The next nine rows show how the styles differ: APA7 joins two names with "&", Harvard and
    // Chicago with "and", and Chicago puts no comma before the year. Three names shorten to the
    // first plus "et al." in each of them.
    QTest::newRow("APA7 one") << "APA7" << one << "2018" << qint64(-1) << "(Rossi, 2018)";
    QTest::newRow("APA7 two") << "APA7" << two << "2020" << qint64(-1) << "(Smith & Chen, 2020)";
    QTest::newRow("APA7 three") << "APA7" << three << "2020" << qint64(-1) << "(Smith et al., 2020)";
    QTest::newRow("Harvard one") << "Harvard" << one << "2018" << qint64(-1) << "(Rossi, 2018)";
    QTest::newRow("Harvard two") << "Harvard" << two << "2020" << qint64(-1) << "(Smith and Chen, 2020)";
    QTest::newRow("Harvard three") << "Harvard" << three << "2020" << qint64(-1) << "(Smith et al., 2020)";
    QTest::newRow("Chicago one") << "Chicago" << one << "2018" << qint64(-1) << "(Rossi 2018)";
    QTest::newRow("Chicago two") << "Chicago" << two << "2020" << qint64(-1) << "(Smith and Chen 2020)";
    QTest::newRow("Chicago three") << "Chicago" << three << "2020" << qint64(-1) << "(Smith et al. 2020)";
    QTest::newRow("Vancouver with id") << "Vancouver" << two << "2020" << qint64(12) << "[12]";
    // With no id to show, the brackets hold "#" as a placeholder.
    QTest::newRow("Vancouver without id") << "Vancouver" << one << "2020" << qint64(-1) << "[#]";
    QTest::newRow("unknown style is APA7") << "MLA" << two << "2020" << qint64(-1) << "(Smith & Chen, 2020)";
    QTest::newRow("affiliation removed") << "APA7"
                                         << "Smith, J. (University of Leeds) & Chen, L."
                                         << "2020" << qint64(-1) << "(Smith & Chen, 2020)";
    // Each group must end at its own closing parenthesis. Removing from the first "(" to the last
    // ")" would take Li Chen as well and give "(Smith, 2019)".
    QTest::newRow("several groups removed") << "APA7"
                                            << "Jane Smith (Leeds) (UK), Li Chen (MIT)"
                                            << "2019" << qint64(-1) << "(Smith & Chen, 2019)";
    QTest::newRow("no authors, APA7") << "APA7"
                                      << ""
                                      << "2021" << qint64(-1) << "(2021)";
    QTest::newRow("no authors, Harvard") << "Harvard"
                                         << ""
                                         << "2021" << qint64(-1) << "(2021)";
    QTest::newRow("no authors, Chicago") << "Chicago"
                                         << ""
                                         << "2021" << qint64(-1) << "(2021)";
    // An id is given, yet the year is expected and not "[7]": the lack of authors is decided
    // before the style.
    QTest::newRow("no authors, Vancouver") << "Vancouver"
                                           << ""
                                           << "2021" << qint64(7) << "(2021)";
    // Once the group is removed nothing is left, so this must behave like an empty authors string.
    QTest::newRow("only an affiliation") << "Harvard"
                                         << "(Anonymous)"
                                         << "2021" << qint64(-1) << "(2021)";
    QTest::newRow("empty year") << "APA7"
                                << "Smith"
                                << "" << qint64(-1) << "(Smith, )";
    QTest::newRow("capital AND is one name") << "APA7"
                                             << "Smith AND Chen"
                                             << "2020" << qint64(-1) << "(Chen, 2020)";
    // The "%1" must come through untouched. Building the text with chained QString::arg calls that
    // insert the year before the names would replace it.
    QTest::newRow("year text kept") << "APA7"
                                    << "Smith"
                                    << "n.d. %1" << qint64(-1) << "(Smith, n.d. %1)";
}

void TestCitationFormatter::citation()
{
    QFETCH(QString, style);
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(qint64, id);
    QFETCH(QString, expected);
    // The table holds a plain number, so a negative id becomes an empty optional here; zero would
    // be passed on as a real id.
    QCOMPARE(format_intext_citation(style, authors, year, id < 0 ? std::nullopt : std::optional<qint64>(id)), expected);
}

// Each form of an authors string in each style: APA7, Harvard, Chicago, and Vancouver with id 5.
void TestCitationFormatter::every_style_data()
{
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("apa");
    QTest::addColumn<QString>("harvard");
    QTest::addColumn<QString>("chicago");
    QTest::addColumn<QString>("vancouver");

    // The Vancouver text defaults to "[5]" because it does not depend on the names as long as
    // there is one. Only the rows that yield no name override it.
    const auto row = [](const char* name, const char* authors, const char* apa, const char* harvard,
                        const char* chicago, const char* vancouver = "[5]") {
        QTest::newRow(name) << QString::fromUtf8(authors) << QString::fromUtf8(apa) << QString::fromUtf8(harvard)
                            << QString::fromUtf8(chicago) << QString::fromUtf8(vancouver);
    };
    row("APA, three", "Okafor, N., Lindqvist, M., & Haddad, O.", "(Okafor et al., 2020)", "(Okafor et al., 2020)",
        "(Okafor et al. 2020)");
    row("APA, two", "Okafor, N., & Haddad, O.", "(Okafor & Haddad, 2020)", "(Okafor and Haddad, 2020)",
        "(Okafor and Haddad 2020)");
    row("APA, one", "Okafor, N.", "(Okafor, 2020)", "(Okafor, 2020)", "(Okafor 2020)");
    row("APA, many", "Okafor, N., Lindqvist, M., Chen, L., Rossi, M., & Haddad, O.", "(Okafor et al., 2020)",
        "(Okafor et al., 2020)", "(Okafor et al. 2020)");
    row("full names, three", "Jane Smith, Li Chen and Maria Rossi", "(Smith et al., 2020)", "(Smith et al., 2020)",
        "(Smith et al. 2020)");
    row("full names, two", "Jane Smith and Li Chen", "(Smith & Chen, 2020)", "(Smith and Chen, 2020)",
        "(Smith and Chen 2020)");
    row("full name, one", "Jane Smith", "(Smith, 2020)", "(Smith, 2020)", "(Smith 2020)");
    row("PubMed, three", "Smith J, Chen L, Rossi M", "(Smith et al., 2020)", "(Smith et al., 2020)",
        "(Smith et al. 2020)");
    row("PubMed, two", "Smith J, Chen L", "(Smith & Chen, 2020)", "(Smith and Chen, 2020)", "(Smith and Chen 2020)");
    row("PubMed, one", "Smith J", "(Smith, 2020)", "(Smith, 2020)", "(Smith 2020)");
    row("initials with stops", "Smith J.K.", "(Smith, 2020)", "(Smith, 2020)", "(Smith 2020)");
    row("initials with stops, two", "Smith J.K., Chen L.", "(Smith & Chen, 2020)", "(Smith and Chen, 2020)",
        "(Smith and Chen 2020)");
    // One comma between two single words means one author, not two; "Plato & Aristotle" below
    // gives two because of its ampersand.
    row("surname, given name", "Smith, John", "(Smith, 2020)", "(Smith, 2020)", "(Smith 2020)");
    // The semicolon separates authors, which leaves the comma inside each entry to split surname
    // from given name.
    row("semicolons", "Smith, John; Doe, Jane", "(Smith & Doe, 2020)", "(Smith and Doe, 2020)", "(Smith and Doe 2020)");
    row("corporate", "World Health Organization", "(Organization, 2020)", "(Organization, 2020)",
        "(Organization 2020)");
    row("single name", "Plato", "(Plato, 2020)", "(Plato, 2020)", "(Plato 2020)");
    row("single names, two", "Plato & Aristotle", "(Plato & Aristotle, 2020)", "(Plato and Aristotle, 2020)",
        "(Plato and Aristotle 2020)");
    // Only one name is listed, but the closing "et al." says there are more, so it must survive
    // into the citation and not be taken for a surname.
    row("et al. closes the list", "Smith, J., et al.", "(Smith et al., 2020)", "(Smith et al., 2020)",
        "(Smith et al. 2020)");
    // Two names would normally be joined, as in "(Smith & Chen, 2020)"; the closing "et al."
    // forces the short form.
    row("two named, et al.", "Smith, J., Chen, L., et al.", "(Smith et al., 2020)", "(Smith et al., 2020)",
        "(Smith et al. 2020)");
    // A bare carriage return separates authors just as a semicolon does.
    row("a line each", "Smith, J.\rChen, L.", "(Smith & Chen, 2020)", "(Smith and Chen, 2020)",
        "(Smith and Chen 2020)");
    row("empty", "", "(2020)", "(2020)", "(2020)", "(2020)");
    row("blank", "   ", "(2020)", "(2020)", "(2020)", "(2020)");
    // With no name for "et al." to follow, the string counts as having no authors, and even
    // Vancouver falls back to the year.
    row("only et al.", "et al.", "(2020)", "(2020)", "(2020)", "(2020)");
}

void TestCitationFormatter::every_style()
{
    QFETCH(QString, authors);
    QFETCH(QString, apa);
    QFETCH(QString, harvard);
    QFETCH(QString, chicago);
    QFETCH(QString, vancouver);
    const QString year = QStringLiteral("2020");
    // QCOMPARE leaves the function at the first mismatch, so a failure here hides the results of
    // the later styles for that row. The first three calls omit the id; only Vancouver is given
    // one.
    QCOMPARE(format_intext_citation(QStringLiteral("APA7"), authors, year), apa);
    QCOMPARE(format_intext_citation(QStringLiteral("Harvard"), authors, year), harvard);
    QCOMPARE(format_intext_citation(QStringLiteral("Chicago"), authors, year), chicago);
    QCOMPARE(format_intext_citation(QStringLiteral("Vancouver"), authors, year, qint64(5)), vancouver);
}

// Runs the tests without creating an application object, so code under test that needs an event
// loop would require a different main macro. The include below it supplies the meta-object code
// for a Q_OBJECT class defined in a .cpp file.
QTEST_APPLESS_MAIN(TestCitationFormatter)
#include "tst_citation_formatter.moc"
