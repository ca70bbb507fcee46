/*
 * Checks the text helpers that turn raw matrix values into keys, item lists, labels and row
 * citations. Five of the tests read tables: a slot ending in _data fills named rows, and the slot
 * of the same name fetches one row at a time and compares the result. Values that need a type
 * travel through the tables as JSON bytes and become FieldValue objects in the test body. The last
 * test instead rebuilds the expected results from the regular expressions and compares them with
 * the helpers over a set of awkward samples.
 */
#include "modules/matrix_text.h"

#include "modules/text_util.h"

#include <QtTest/QTest>

using namespace matrix_text;

namespace {

// A JSON document holding one text value.
QByteArray text_json(const QString& s)
{
    // Dumping through FieldValue adds the quotes and escapes line breaks and inner quotes, so a
    // sample that itself looks like JSON comes back from parse() as one string.
    return QByteArray::fromStdString(FieldValue(s.toStdString()).dump());
}

FieldValue parse(const QByteArray& json)
{
    return FieldValue::parse(json.toStdString());
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a test with the slot of the same name plus
// _data. The two names have to change together: a test whose table is not found has nothing for
// QFETCH to read.
class TestMatrixText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonical_key_data();
    void canonical_key();
    void flatten_to_items_data();
    void flatten_to_items();
    void display_label_data();
    void display_label();
    void first_sentence_data();
    void first_sentence();
    void clip_and_title_case();
    void row_conversion_data();
    void row_conversion();
    void scans_agree_with_patterns();
};

void TestMatrixText::canonical_key_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("dashes and parentheses") << u"Job Demands\u2013Resources (JD-R)"_qs << "job demands resources jd r";
    QTest::newRow("already a key") << "job demands resources jd r"
                                   << "job demands resources jd r";
    // The ampersand is spelled out before other punctuation is blanked; in the opposite order this
    // would give "r d innovation".
    QTest::newRow("ampersand and slash") << "R&D/Innovation"
                                         << "r and d innovation";
    QTest::newRow("em dash") << u"Stress\u2014strain"_qs << "stress strain";
    QTest::newRow("non-ascii letter becomes a space") << u"Caf\u00e9 culture"_qs << "caf culture";
    // Full folding turns the sharp s into "ss" before non-ASCII letters are blanked. With plain
    // lower-casing the key would be "stra e".
    QTest::newRow("full case folding") << u"Stra\u00dfe"_qs << "strasse";
    QTest::newRow("white space runs") << "  Self-Determination \t Theory\n"
                                      << "self determination theory";
    QTest::newRow("punctuation only") << " ; : () "
                                      << "";
}

void TestMatrixText::canonical_key()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(matrix_text::canonical_key(text), key);
}

void TestMatrixText::flatten_to_items_data()
{
    QTest::addColumn<QByteArray>("value");  // a JSON document
    QTest::addColumn<QStringList>("items");

    const QString long_commas = QStringLiteral("interviews, ").repeated(17);  // 204 characters
    QTest::newRow("semicolon") << text_json("Survey; Interviews") << QStringList{"Survey", "Interviews"};
    QTest::newRow("comma under 180") << text_json("Survey, Interviews") << QStringList{"Survey", "Interviews"};
    QTest::newRow("comma in long chunk") << text_json(long_commas) << QStringList{long_commas.trimmed()};
    // This row and the next fix the limit from both sides: 177 + 2 = 179 characters are split at
    // the comma, 178 + 2 = 180 are not.
    QTest::newRow("179 characters split") << text_json(QString(177, u'x') + ",y") << QStringList{QString(177, u'x'), "y"};
    QTest::newRow("180 characters whole") << text_json(QString(178, u'x') + ",y") << QStringList{QString(178, u'x') + ",y"};
    const QString emoji = u"\U0001F600"_qs;
    // Each emoji takes two UTF-16 units, so the text is 179 characters but 356 units long.
    // Counting with QString::size() would put it over the limit and leave it whole.
    QTest::newRow("length counts characters")
        << text_json(emoji.repeated(177) + ",y") << QStringList{emoji.repeated(177), "y"};
    QTest::newRow("line breaks are spaces")
        << text_json("Job demands\nresources\r\nmodel") << QStringList{"Job demands resources model"};
    QTest::newRow("bullets") << text_json(u"\u2022 Trust \u2022Voice\u2022\u2022 Safety"_qs)
                             << QStringList{"Trust", "Voice", "Safety"};
    // A comma split counts when it yields more than one part. Here it yields one, so the chunk is
    // kept as written, comma included.
    QTest::newRow("single comma part keeps chunk") << text_json("Survey,") << QStringList{"Survey,"};
    QTest::newRow("blank") << text_json("  \n ") << QStringList{};
    QTest::newRow("json array in text") << text_json(R"j( ["SEM", "Regression"] )j") << QStringList{"SEM", "Regression"};
    QTest::newRow("unclosed bracket is text") << text_json("[SEM and regression") << QStringList{"[SEM and regression"};
    QTest::newRow("invalid json is text") << text_json("[not json]") << QStringList{"[not json]"};
    // The order of the keys in the document counts: sorting them would put "a" first and give Z,
    // X, Y. The value "X; Y" is split as well.
    QTest::newRow("object values in document order")
        << text_json(R"j({"z": "X; Y", "a": ["Z"]})j") << QStringList{"X", "Y", "Z"};
    // When no value yields an item, the keys themselves become the items.
    QTest::newRow("object of empty values gives keys")
        << text_json(R"j({"SEM": "", "PLS": null})j") << QStringList{"SEM", "PLS"};
    QTest::newRow("nested json text in array")
        << QByteArray(R"j(["[\"A\", \"B\"]", "C; D"])j") << QStringList{"A", "B", "C", "D"};
    QTest::newRow("array items normalised")
        << QByteArray(R"j(["  Online   survey ", "", 3, true])j") << QStringList{"Online survey", "3", "true"};
    QTest::newRow("number") << QByteArray("42") << QStringList{"42"};
    QTest::newRow("null") << QByteArray("null") << QStringList{};
}

void TestMatrixText::flatten_to_items()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, items);
    QCOMPARE(matrix_text::flatten_to_items(parse(value)), items);
}

void TestMatrixText::display_label_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("label");

    QTest::newRow("method first keyword in list order") << "method"
                                                        << "A qualitative case study using interviews"
                                                        << "Case study";
    // The keyword is written with a space, as the next row shows, so the hyphenated form does not
    // match it and the search goes on to "survey".
    QTest::newRow("method hyphen falls through") << "method"
                                                 << "Cross-sectional survey of 300 nurses"
                                                 << "Survey";
    QTest::newRow("method folded text") << "method"
                                        << "CROSS SECTIONAL STUDY of firms"
                                        << "Cross sectional study";
    QTest::newRow("method experiment substring") << "method"
                                                 << "Experimental design with two arms"
                                                 << "Experiment";
    // The keyword stands in the second sentence. Cutting to the first sentence belongs to the
    // fallback and has to come after the search.
    QTest::newRow("method whole text is searched") << "method"
                                                   << "Ethnography in two wards. Follow-up interviews with staff."
                                                   << "Interview";
    QTest::newRow("method fallback drops parentheses")
        << "method"
        << "Ethnography in two wards (participant observation). Field notes were coded."
        << "Ethnography in two wards";
    // The limit counts the ellipsis: 51 characters are kept and the mark makes 52, even in the
    // middle of a word.
    QTest::newRow("method fallback clipped to 52")
        << "method"
        << "Secondary analysis of national registry data covering all hospital admissions between 2000 and 2015"
        << u"Secondary analysis of national registry data coveri\u2026"_qs;
    // Removing "(n = 412)" leaves the spaces on both sides of it, hence the two spaces in the
    // expected label.
    QTest::newRow("sample") << "sample"
                            << "Nurses (n = 412) from three hospitals. Response rate 68%"
                            << "Nurses  from three hospitals";
    QTest::newRow("context journal") << "context"
                                     << "Journal of Nursing Management"
                                     << "Journal";
    QTest::newRow("context list order") << "context"
                                        << "International Journal of Mining Science"
                                        << "Journal";
    QTest::newRow("context sector") << "context"
                                    << "Studies in Higher Education"
                                    << "Higher education";
    QTest::newRow("context keeps parentheses") << "context"
                                               << "Hospitals (public and private) in Kenya. Data from 2019"
                                               << "Hospitals (public and private) in Kenya";
    QTest::newRow("context no hit") << "context"
                                    << "Work & Stress"
                                    << "Work & Stress";
    // The lead-in phrase is cut and the next letter raised. The period stays because no white
    // space follows it, so it does not count as a sentence end.
    QTest::newRow("gap prefix cut") << "research_gap"
                                    << "The authors explicitly identify a lack of longitudinal data."
                                    << "A lack of longitudinal data.";
    QTest::newRow("gap prefix in capitals") << "research_gap"
                                            << "THIS STUDY IDENTIFIES: gaps in theory"
                                            << "Gaps in theory";
    QTest::newRow("gap first sentence upper-cased") << "research_gap"
                                                    << "few studies examine voice. More text"
                                                    << "Few studies examine voice";
    QTest::newRow("findings prefix") << "key_findings"
                                     << "The findings show that social support buffers burnout. Then"
                                     << "Social support buffers burnout";
    QTest::newRow("findings later prefix") << "key_findings"
                                           << "the results show that autonomy matters"
                                           << "Autonomy matters";
    QTest::newRow("theory title case") << "theory"
                                       << "job demands-resources model"
                                       << "Job Demands-resources Model";
    QTest::newRow("theory clipped then title-cased")
        << "theory"
        << "integrated model of organisational commitment and employee retention x"
        << u"Integrated Model Of Organisational Commitment And Employee\u2026"_qs;
    QTest::newRow("constructs inner capitals kept") << "constructs"
                                                    << "eHealth literacy"
                                                    << "EHealth Literacy";
    QTest::newRow("other field plain clip") << "summary"
                                            << "; A short summary, "
                                            << "A short summary";
    QTest::newRow("nothing left") << "method"
                                  << " : ; "
                                  << "";
}

void TestMatrixText::display_label()
{
    QFETCH(QString, field);
    QFETCH(QString, raw);
    QFETCH(QString, label);
    QCOMPARE(matrix_text::display_label_for_field(field, raw), label);
}

void TestMatrixText::first_sentence_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sentence");
    // A sentence ends at a mark followed by white space. The first period of "e.g." is followed by
    // a letter and passes; the second is followed by a space and ends it.
    QTest::newRow("abbreviation ends it") << "e.g. the JD-R model"
                                          << "e.g";
    QTest::newRow("question mark") << " What now? Then. "
                                   << "What now";
    QTest::newRow("final period kept") << "Ends here."
                                       << "Ends here.";
    QTest::newRow("no mark") << "  no end mark  "
                             << "no end mark";
}

void TestMatrixText::first_sentence()
{
    QFETCH(QString, text);
    QFETCH(QString, sentence);
    QCOMPARE(matrix_text::first_sentence(text), sentence);
}

void TestMatrixText::clip_and_title_case()
{
    QCOMPARE(matrix_text::clip("  abc  ", 3), QString("abc"));
    QCOMPARE(matrix_text::clip("abcdef", 4), u"abc\u2026"_qs);
    QCOMPARE(matrix_text::clip("ab cdef", 4), u"ab\u2026"_qs);  // the cut end loses its space
    // The limit counts characters, so three are kept, the emoji whole. A cut after three UTF-16
    // units would leave half of its surrogate pair.
    QCOMPARE(matrix_text::clip(u"ab\U0001F600cdef"_qs, 4), u"ab\U0001F600\u2026"_qs);

    QCOMPARE(matrix_text::to_title_case_preserving_acronyms("eHealth adoption"), QString("EHealth Adoption"));
    QCOMPARE(matrix_text::to_title_case_preserving_acronyms(" JD-R  model\tx "), QString("JD-R Model X"));
    // Upper-casing the sharp s as a string gives the two letters "SS", which changing a single
    // QChar could not do.
    QCOMPARE(matrix_text::to_title_case_preserving_acronyms(u"\u00dfeta HRM"_qs), QString("SSeta HRM"));
}

void TestMatrixText::row_conversion_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("citation");
    QTest::addColumn<QString>("error");  // empty when the row converts

    QTest::newRow("id only") << QByteArray(R"j({"id": 7})j") << qint64(7) << "Article 7"
                             << "";
    // The parts are joined as authors, year, title, whatever their order in the row.
    QTest::newRow("joined citation")
        << QByteArray(R"j({"id": 3, "title": "Burnout in nurses", "authors": "Doe, J.", "year": "2021"})j") << qint64(3)
        << "Doe, J.: 2021: Burnout in nurses"
        << "";
    QTest::newRow("own citation wins") << QByteArray(R"j({"id": 3, "citation": "Doe (2021)", "title": "T"})j") << qint64(3)
                                       << "Doe (2021)"
                                       << "";
    QTest::newRow("empty citation ignored")
        << QByteArray(R"j({"id": 3, "citation": "", "year": 2021})j") << qint64(3) << "2021"
        << "";
    QTest::newRow("id as text") << QByteArray(R"j({"id": " 12 "})j") << qint64(12) << "Article 12"
                                << "";
    QTest::newRow("whole float id") << QByteArray(R"j({"id": 4.0})j") << qint64(4) << "Article 4"
                                    << "";
    // The error column holds the exact message of an InvalidArgumentError here and the marker word
    // "conversion" below; id and citation are fillers that the test does not look at in these
    // rows.
    QTest::newRow("missing id") << QByteArray(R"j({"title": "T"})j") << qint64(0) << ""
                                << "DB row missing 'id'";
    QTest::newRow("not a map") << QByteArray("[1]") << qint64(0) << ""
                               << "DB row missing 'id'";
    QTest::newRow("text id") << QByteArray(R"j({"id": "abc"})j") << qint64(0) << ""
                             << "conversion";
    QTest::newRow("fractional id") << QByteArray(R"j({"id": 7.5})j") << qint64(0) << ""
                                   << "conversion";
    // The key is present, so this is a conversion error and not the missing id message.
    QTest::newRow("null id") << QByteArray(R"j({"id": null})j") << qint64(0) << ""
                             << "conversion";
    QTest::newRow("boolean id") << QByteArray(R"j({"id": true})j") << qint64(0) << ""
                                << "conversion";
}

void TestMatrixText::row_conversion()
{
    QFETCH(QByteArray, row);
    QFETCH(qint64, id);
    QFETCH(QString, citation);
    QFETCH(QString, error);
    const FieldValue r = parse(row);
    if (error.isEmpty()) {
        QCOMPARE(matrix_text::row_id(r), id);
        QCOMPARE(matrix_text::row_citation(r, id), citation);
    } else if (error == u"conversion") {
        QVERIFY_THROWS_EXCEPTION(ConversionError, matrix_text::row_id(r));
    } else {
        try {
            matrix_text::row_id(r);
            QFAIL("no error raised");
        } catch (const InvalidArgumentError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }
}

// The white-space, separator and key helpers scan the text directly; they must give what the
// patterns they stand for give.
void TestMatrixText::scans_agree_with_patterns()
{
    // Between them the samples hold no-break, em and ideographic spaces, a line separator, letters
    // that grow or turn into ASCII when folded (the ligature gives "fi", the Kelvin sign "k"),
    // doubled separators, a surrogate pair, and empty and blank text.
    const QStringList samples = {
        u"  Job Demands\u2013Resources (JD-R)\t model  "_qs,
        u"R&D\u00a0/ Innovation\u2014led&&growth"_qs,
        u"\u2003Caf\u00e9\u2028culture\r\n\u3000 \u2022 x"_qs,
        u"Stra\u00dfe; \u0130stanbul \ufb01eld \u212a\u00c5"_qs,
        u"a;;b\n\n;c \u2022\u2022 d;"_qs,
        u"\U0001F600 emoji-led & 42 / 7"_qs,
        u""_qs,
        u"   "_qs,
    };
    for (const QString& s : samples) {
        QString norm = s.trimmed();
        norm.replace(matrix_text::ws_re(), QStringLiteral(" "));
        QCOMPARE(matrix_text::normalise_text(s), norm);

        // Folding has to come before the non-alphanumeric step, which would blank the sharp s and
        // the ligature; the ampersand has to be spelled out before it too.
        QString key = text_util::casefold(norm);
        key.replace(u'&', QStringLiteral(" and "));
        for (QChar dash : {QChar(u'/'), QChar(u'\u2013'), QChar(u'\u2014'), QChar(u'-')}) key.replace(dash, u' ');
        key.replace(matrix_text::non_alnum_re(), QStringLiteral(" "));
        key.replace(matrix_text::ws_re(), QStringLiteral(" "));
        QCOMPARE(matrix_text::canonical_key(s), key.trimmed());

        // This reference knows neither the comma rule nor JSON text. It holds because no sample
        // has a comma or is a bracketed list; a new sample with either could fail here without the
        // helper being wrong.
        QStringList items;
        for (const QString& chunk : norm.split(matrix_text::split_re())) {
            if (!chunk.trimmed().isEmpty()) items << chunk.trimmed();
        }
        QCOMPARE(matrix_text::flatten_to_items(FieldValue(s.toStdString())), items);

        // left_chars() takes a whole character, so the emoji is stepped over by its two units.
        // SkipEmptyParts keeps out the empty words that white space at the ends would otherwise
        // produce.
        QStringList words = s.split(matrix_text::ws_re(), Qt::SkipEmptyParts);
        for (QString& w : words) w = text_util::left_chars(w, 1).toUpper() + w.mid(text_util::left_chars(w, 1).size());
        QCOMPARE(matrix_text::to_title_case_preserving_acronyms(s), words.join(u' '));
    }
}

// Runs without a GUI, so no display is needed. Q_OBJECT stands in a source file here, which is why
// moc's output is included after the class.
QTEST_GUILESS_MAIN(TestMatrixText)
#include "tst_matrix_text.moc"
