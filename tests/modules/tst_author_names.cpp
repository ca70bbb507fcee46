// The one reading of an authors string: each author as written and the surname a citation uses,
// in every form the extraction stores (APA pairs, full names, PubMed's "Smith J", corporate and
// single names), with the separators, affiliations and "et al." around them.
#include "modules/author_names.h"

#include <QtTest/QTest>

using namespace author_names;

// Qt Test pairs the slots by name: it calls read_authors_data() to fill a table and then
// read_authors() once per row, and likewise for the other two pairs. The first pair checks the
// whole path from string to AuthorList; the other two check the helpers _surname_of_full_name and
// _is_initials alone, so a failing row there points at the rule rather than at the splitting.
class TestAuthorNames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_authors_data();
    void read_authors();
    void surname_of_full_name_data();
    void surname_of_full_name();
    void initials_data();
    void initials();
};

void TestAuthorNames::read_authors_data()
{
    // The column names and types must match the QFETCH lines in read_authors(), because Qt Test
    // looks the values up by name at run time.
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("surnames");
    QTest::addColumn<bool>("more");

    QTest::newRow("empty") << "" << QStringList{} << QStringList{} << false;
    QTest::newRow("blank") << " \t " << QStringList{} << QStringList{} << false;
    QTest::newRow("only separators") << " ; & , " << QStringList{} << QStringList{} << false;
    // With no author before it, bracketed text makes no entry at all; compare the WHO row below,
    // where it stays in the text of the name it follows.
    QTest::newRow("only an affiliation") << "(Anonymous)" << QStringList{} << QStringList{} << false;

    // The extraction's own APA form: the separator before the last pair is no part of a name.
    QTest::newRow("APA, three")
        << "Okafor, N., Lindqvist, M., & Haddad, O." << QStringList{"Okafor, N.", "Lindqvist, M.", "Haddad, O."}
        << QStringList{"Okafor", "Lindqvist", "Haddad"} << false;
    // The comma holds surname and initials together here and the ampersand separates: two authors,
    // not four pieces.
    QTest::newRow("APA, two") << "Smith, J. & Chen, L." << QStringList{"Smith, J.", "Chen, L."}
                              << QStringList{"Smith", "Chen"} << false;
    QTest::newRow("APA, one") << "Smith, J. K." << QStringList{"Smith, J. K."} << QStringList{"Smith"} << false;
    // No separator but the comma, so the initials decide: of the pieces Smith, J. K., Chen, L.-P.,
    // Rossi and M., each one made of initials belongs to the surname before it.
    QTest::newRow("APA without the last separator")
        << "Smith, J. K., Chen, L.-P., Rossi, M." << QStringList{"Smith, J. K.", "Chen, L.-P.", "Rossi, M."}
        << QStringList{"Smith", "Chen", "Rossi"} << false;
    QTest::newRow("pairs before and")
        << "Smith, J., Doe, J. and Brown, K." << QStringList{"Smith, J.", "Doe, J.", "Brown, K."}
        << QStringList{"Smith", "Doe", "Brown"} << false;
    // JK has the shape of initials even without stops, so the comma before it does not end an
    // author.
    QTest::newRow("initials without stops") << "Smith, JK, Chen, L" << QStringList{"Smith, JK", "Chen, L"}
                                            << QStringList{"Smith", "Chen"} << false;
    // WU and LI are runs of two capitals, the same shape as the initials JK above, so shape alone
    // cannot tell the surnames from the initials; they must still come out as surnames.
    QTest::newRow("surnames in capitals") << "WU, J., LI, K." << QStringList{"WU, J.", "LI, K."}
                                          << QStringList{"WU", "LI"} << false;

    QTest::newRow("full names, three, and")
        << "Jane Smith, Li Chen and Maria Rossi" << QStringList{"Jane Smith", "Li Chen", "Maria Rossi"}
        << QStringList{"Smith", "Chen", "Rossi"} << false;
    // The comma and the "and" after it count as one separation and leave no empty author between
    // them.
    QTest::newRow("full names, serial comma")
        << "Jane Smith, Li Chen, and Maria Rossi" << QStringList{"Jane Smith", "Li Chen", "Maria Rossi"}
        << QStringList{"Smith", "Chen", "Rossi"} << false;
    // Each piece holds a given name and a surname, so here the comma separates authors, unlike in
    // "Smith, John".
    QTest::newRow("full names, commas only")
        << "Jane Smith, Li Chen, Maria Rossi" << QStringList{"Jane Smith", "Li Chen", "Maria Rossi"}
        << QStringList{"Smith", "Chen", "Rossi"} << false;
    QTest::newRow("full names, two") << "Jane Smith and Li Chen" << QStringList{"Jane Smith", "Li Chen"}
                                     << QStringList{"Smith", "Chen"} << false;
    QTest::newRow("full name and a comma before and") << "Jane Smith, and Li Chen" << QStringList{"Jane Smith", "Li Chen"}
                                                      << QStringList{"Smith", "Chen"} << false;
    QTest::newRow("hyphenated first names")
        << "Anne-Marie Taylor, Omar Haddad" << QStringList{"Anne-Marie Taylor", "Omar Haddad"}
        << QStringList{"Taylor", "Haddad"} << false;
    QTest::newRow("mixed separators")
        << "Ann Lee, Bo Park and Cy Diaz & Dee Roe" << QStringList{"Ann Lee", "Bo Park", "Cy Diaz", "Dee Roe"}
        << QStringList{"Lee", "Park", "Diaz", "Roe"} << false;
    // Doubled and trailing commas leave blank pieces, which are dropped rather than listed as
    // authors.
    QTest::newRow("empty pieces") << "Jane Smith, , Li Chen," << QStringList{"Jane Smith", "Li Chen"}
                                  << QStringList{"Smith", "Chen"} << false;

    // The surname stands first in this form: the trailing capital is read as an initial and passed
    // over.
    QTest::newRow("PubMed, three") << "Smith J, Chen L, Rossi M" << QStringList{"Smith J", "Chen L", "Rossi M"}
                                   << QStringList{"Smith", "Chen", "Rossi"} << false;
    QTest::newRow("PubMed, two initials") << "Kim JH, Lee SY" << QStringList{"Kim JH", "Lee SY"}
                                          << QStringList{"Kim", "Lee"} << false;
    QTest::newRow("PubMed, with stops") << "Smith J.K." << QStringList{"Smith J.K."} << QStringList{"Smith"} << false;
    QTest::newRow("PubMed, spaced stops") << "Smith J. K. & Chen L." << QStringList{"Smith J. K.", "Chen L."}
                                          << QStringList{"Smith", "Chen"} << false;

    // "Last, First" stays one author; pairs of written-out names when the list falls into pairs.
    QTest::newRow("surname, given name") << "Smith, John" << QStringList{"Smith, John"} << QStringList{"Smith"} << false;
    // Four pieces fall into two pairs, Smith with John K. and Doe with Jane, although John and
    // Jane are no initials.
    QTest::newRow("surname, given names") << "Smith, John K., Doe, Jane" << QStringList{"Smith, John K.", "Doe, Jane"}
                                          << QStringList{"Smith", "Doe"} << false;
    QTest::newRow("semicolons") << "Smith, John; Doe, Jane" << QStringList{"Smith, John", "Doe, Jane"}
                                << QStringList{"Smith", "Doe"} << false;
    // Before a comma the whole piece is the surname, particles included. Without a comma the last
    // word counts, so "van der Berg A" gives Berg in the table further down.
    QTest::newRow("compound surname") << "van der Berg, Anna & Smith, Bob"
                                      << QStringList{"van der Berg, Anna", "Smith, Bob"}
                                      << QStringList{"van der Berg", "Smith"} << false;
    // Five pieces, yet two authors: Jr. joins the pair before it. Counted as a piece of its own it
    // would make the number odd and upset the pairing of Doe with Jane.
    QTest::newRow("generational suffix") << "Smith, John, Jr., Doe, Jane" << QStringList{"Smith, John, Jr.", "Doe, Jane"}
                                         << QStringList{"Smith", "Doe"} << false;
    // Three single words cannot fall into pairs, so each is an author of its own.
    QTest::newRow("odd list of surnames") << "Smith, Chen, Rossi" << QStringList{"Smith", "Chen", "Rossi"}
                                          << QStringList{"Smith", "Chen", "Rossi"} << false;
    // A semicolon does not switch off the other separators: the last group, "Brown, K. and Lee,
    // A.", still gives two authors.
    QTest::newRow("semicolon groups hold separators")
        << "Ölçer, Zoë; Nakamura, 健; Brown, K. and Lee, A."
        << QStringList{"Ölçer, Zoë", "Nakamura, 健", "Brown, K.", "Lee, A."}
        << QStringList{"Ölçer", "Nakamura", "Brown", "Lee"} << false;

    // An organisation is read like any full name, so its last word serves as the surname.
    QTest::newRow("corporate") << "World Health Organization" << QStringList{"World Health Organization"}
                               << QStringList{"Organization"} << false;
    QTest::newRow("corporate with abbreviation")
        << "World Health Organization (WHO)" << QStringList{"World Health Organization (WHO)"}
        << QStringList{"Organization"} << false;
    QTest::newRow("single name") << "Smith" << QStringList{"Smith"} << QStringList{"Smith"} << false;
    QTest::newRow("single names") << "Plato & Aristotle" << QStringList{"Plato", "Aristotle"}
                                  << QStringList{"Plato", "Aristotle"} << false;
    QTest::newRow("other scripts") << "Müller; 李" << QStringList{"Müller", "李"} << QStringList{"Müller", "李"} << false;

    // The word separates in lower case; in capitals it stays inside one author, whose last word is
    // then the surname.
    QTest::newRow("capital AND separates nothing") << "Smith AND Chen" << QStringList{"Smith AND Chen"}
                                                   << QStringList{"Chen"} << false;
    QTest::newRow("ampersand without blanks") << "Smith&Chen" << QStringList{"Smith", "Chen"}
                                              << QStringList{"Smith", "Chen"} << false;

    // Parenthesised text stays in the author's text but never separates or names.
    QTest::newRow("affiliation") << "Smith, J. (University of Leeds) & Chen, L."
                                 << QStringList{"Smith, J. (University of Leeds)", "Chen, L."}
                                 << QStringList{"Smith", "Chen"} << false;
    // The brackets hold a comma, a semicolon and an "and", each of which would separate outside
    // them.
    QTest::newRow("separators inside an affiliation")
        << "Smith, J. (Leeds, UK; and York); Chen, L." << QStringList{"Smith, J. (Leeds, UK; and York)", "Chen, L."}
        << QStringList{"Smith", "Chen"} << false;
    // The surname is found by passing over both bracketed parts, not just the last one.
    QTest::newRow("affiliations after full names")
        << "Jane Smith (Leeds) (UK), Li Chen (MIT)" << QStringList{"Jane Smith (Leeds) (UK)", "Li Chen (MIT)"}
        << QStringList{"Smith", "Chen"} << false;

    // "et al." adds no author; it sets the flag that more authors exist than are listed.
    QTest::newRow("et al. piece") << "Smith, J., Chen, L., et al." << QStringList{"Smith, J.", "Chen, L."}
                                  << QStringList{"Smith", "Chen"} << true;
    // No comma is needed before it, and the words are taken off the text of the author they
    // follow.
    QTest::newRow("et al. after a name") << "Smith et al." << QStringList{"Smith"} << QStringList{"Smith"} << true;
    QTest::newRow("et al. group") << "Smith, J.; ET AL." << QStringList{"Smith, J."} << QStringList{"Smith"} << true;
    // The list is empty but the flag is set, so an empty list does not by itself mean an empty
    // string.
    QTest::newRow("only et al.") << "et al." << QStringList{} << QStringList{} << true;

    // A line break separates as a comma does, whatever its kind.
    QTest::newRow("line break inside a pair")
        << "Smith,\nJohn; Doe,\r\u2028Jane" << QStringList{"Smith,\nJohn", "Doe,\r\u2028Jane"}
        << QStringList{"Smith", "Doe"} << false;
    QTest::newRow("CR between pairs") << "Smith, J.\rChen, L." << QStringList{"Smith, J.", "Chen, L."}
                                      << QStringList{"Smith", "Chen"} << false;
    // The last literal is written in two parts because a hex escape takes in every hex digit after
    // it: joined up, the C of Cy would become part of the escape.
    QTest::newRow("one full name a line")
        << "Jane Smith\r\nLi Chen\u2029Maria Rossi\u0085Omar Haddad\fAnn Lee\vBo Park\x1c" "Cy Diaz"
        << QStringList{"Jane Smith", "Li Chen", "Maria Rossi", "Omar Haddad", "Ann Lee", "Bo Park", "Cy Diaz"}
        << QStringList{"Smith", "Chen", "Rossi", "Haddad", "Lee", "Park", "Diaz"} << false;
}

void TestAuthorNames::read_authors()
{
    QFETCH(QString, authors);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, surnames);
    QFETCH(bool, more);
    // The namespace must be written out: inside this class the plain name finds the test slot,
    // which takes no argument.
    const AuthorList list = author_names::read_authors(authors);
    QCOMPARE(author_names::texts(list), texts);
    QCOMPARE(author_names::surnames(list), surnames);
    QCOMPARE(list.more, more);
}

// Rows for one author without a comma. The result is the last word, unless the name ends in a run
// of one to three initials; then it is the last word before that run.
void TestAuthorNames::surname_of_full_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("surname");
    QTest::newRow("first last") << "Jane Smith"
                                << "Smith";
    QTest::newRow("one initial") << "Smith J"
                                 << "Smith";
    QTest::newRow("two initials") << "Smith JK"
                                  << "Smith";
    QTest::newRow("three initials") << "Smith JKL"
                                    << "Smith";
    QTest::newRow("initials with stops") << "Smith J.K."
                                         << "Smith";
    QTest::newRow("spaced initials") << "Smith J. K. L."
                                     << "Smith";
    QTest::newRow("hyphenated initials") << "Dupont J.-P."
                                         << "Dupont";
    // The initial A is passed over first, then the last remaining word is taken, so the particles
    // are left out.
    QTest::newRow("particles") << "van der Berg A"
                               << "Berg";
    QTest::newRow("initials first") << "J. K. Rowling"
                                    << "Rowling";
    // Four capitals without stops exceed the three that a run of initials may have, so ROSS is
    // taken as a name.
    QTest::newRow("four capitals are a name") << "Maria ROSS"
                                              << "ROSS";
    // The limit of three holds for spaced initials too: four are not passed over, and the last
    // word, M, is returned.
    QTest::newRow("four initials are no run of initials") << "Smith J K L M"
                                                          << "M";
    QTest::newRow("lower-case word") << "Smith j"
                                     << "j";
    // WHO has the shape of three initials, but with no word before it there is nothing else to
    // return.
    QTest::newRow("single capitals word") << "WHO"
                                          << "WHO";
    QTest::newRow("empty") << ""
                           << "";
}

void TestAuthorNames::surname_of_full_name()
{
    QFETCH(QString, name);
    QFETCH(QString, surname);
    QCOMPARE(_surname_of_full_name(name), surname);
}

// Rows for the test of a single piece between separators: whether it consists of initials and
// nothing else.
void TestAuthorNames::initials_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<bool>("initials");
    QTest::newRow("one with stop") << "J." << true;
    QTest::newRow("spaced") << "J. K." << true;
    QTest::newRow("hyphenated") << "J.-P." << true;
    QTest::newRow("run without stops") << "JK" << true;
    QTest::newRow("four capitals") << "JKLM" << false;
    // The limit of three applies to capitals without stops; with a stop after each letter four are
    // accepted, while JKLM above is not.
    QTest::newRow("four with stops") << "J.K.L.M." << true;
    QTest::newRow("name") << "John" << false;
    QTest::newRow("lower case") << "j." << false;
    QTest::newRow("empty") << "" << false;
}

void TestAuthorNames::initials()
{
    QFETCH(QString, piece);
    QFETCH(bool, initials);
    QCOMPARE(_is_initials(piece), initials);
}

// Runs the tests without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestAuthorNames)
#include "tst_author_names.moc"
