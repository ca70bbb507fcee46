// The seven clean-up steps for the fields the model extracted, step by step and as a whole.
#include "modules/ai_normalize.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

using namespace ai_handler;
using json = nlohmann::ordered_json;

namespace {

// Maps are written as JSON objects of strings in the tables, so key order is visible.
ArticleData map_of(const char* object)
{
    ArticleData data;
    const json parsed = json::parse(object);
    // get<std::string>() throws on a value that is not a string, so tables read through this
    // helper may hold strings only. Other JSON types are tested where a step takes the parsed
    // object itself.
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        data.append({QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>())});
    return data;
}

// Writes the map as JSON text so that one comparison covers keys, values and order. A null string
// and an empty one look the same here, which is why values_are_never_null checks that difference
// separately.
QString text_of(const ArticleData& data)
{
    json out = json::object();
    for (const auto& [k, v] : data) out[k.toStdString()] = v.toString().toStdString();
    return QString::fromStdString(out.dump());
}

// Parsing and dumping again removes the layout of the expected text, so the tables may spread an
// object over several lines. Key order survives and still counts.
QString text_of(const char* object)
{
    return QString::fromStdString(json::parse(object).dump());
}

// The text that stands for a missing value in the descriptive fields; bibliographic fields such as
// title and year stay empty instead.
const char* const NES = "Not explicitly stated";

}  // namespace

// Each _data slot fills the table for the slot named after it. The single steps come first, then
// the whole chain, so a failure in whole_pipeline with the steps passing points at their order or
// combination.
class TestAiHandlerNormalisation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clean_value_data();
    void clean_value();
    void post_process_data();
    void post_process();
    void repair_data();
    void repair();
    void validate_data();
    void validate();
    void recover_theories_data();
    void recover_theories();
    void named_theories_match_the_plain_search_data();
    void named_theories_match_the_plain_search();
    void enforce_theories_data();
    void enforce_theories();
    void enforce_constructs_data();
    void enforce_constructs();
    void filter_constructs_data();
    void filter_constructs();
    void whole_pipeline_data();
    void whole_pipeline();
    void values_are_never_null();
};

void TestAiHandlerNormalisation::clean_value_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // The outer spaces and the quotes must go before the placeholder is looked up, or "N/A" in
    // quotes would not be recognised.
    QTest::newRow("quoted placeholder") << "  \"N/A\" "
                                        << "";
    QTest::newRow("placeholder any case") << "Not Provided"
                                          << "";
    QTest::newRow("none") << "None"
                          << "";
    QTest::newRow("na") << "'na'"
                        << "";
    QTest::newRow("white space runs") << "a\n\tb   c\r\n d"
                                      << "a b c d";
    // The value begins with a single quote, so the pass for double quotes finds nothing to remove.
    // The single quotes then go, and the double quotes they uncover stay.
    QTest::newRow("double quotes go before single quotes") << "'\"x\"'"
                                                           << "\"x\"";
    // Removing the double quotes leaves a space in front of the single one, so that pair no longer
    // encloses the whole value and stays. The spaces are trimmed afterwards.
    QTest::newRow("single quotes behind a space stay") << "\" 'Title' \""
                                                       << "'Title'";
    QTest::newRow("inner quotes stay") << "The \"new\" view"
                                       << "The \"new\" view";
    // A placeholder counts only when it is the whole value; "none" as the first word of a sentence
    // is ordinary text.
    QTest::newRow("placeholder inside text stays") << "none of the above"
                                                   << "none of the above";
    // The no-break space and the em space count as white space, and the two together collapse to
    // one plain space.
    QTest::newRow("unicode spaces") << QString::fromUtf8("a\u00a0\u2003b") << "a b";
}

void TestAiHandlerNormalisation::clean_value()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(_clean_value(value), expected);
}

void TestAiHandlerNormalisation::post_process_data()
{
    QTest::addColumn<QString>("input");     // the model's JSON object
    QTest::addColumn<QString>("expected");  // object of strings

    QTest::newRow("year from prose") << R"({"year": "Published 2019, online first"})"
                                     << R"({"year": "2019"})";
    // A four-digit number is not enough: 1899 lies below the accepted range, so the field is
    // emptied rather than kept.
    QTest::newRow("year out of range") << R"({"year": "1899"})"
                                       << R"({"year": ""})";
    // The digits 2019 are followed by another digit, so they are not taken as a year.
    QTest::newRow("year inside a longer number") << R"({"year": "20190"})"
                                                 << R"({"year": ""})";
    QTest::newRow("year as a number") << R"({"year": 2021})"
                                      << R"({"year": "2021"})";
    QTest::newRow("year placeholder") << R"({"year": "n/a"})"
                                      << R"({"year": ""})";
    // The name is cut where the volume marker starts, which also takes the issue, and the space
    // left at the end is trimmed.
    QTest::newRow("journal volume and issue") << R"({"journal": "Journal of Management Studies vol. 12 issue 3"})"
                                              << R"({"journal": "Journal of Management Studies"})";
    // Cutting at "pp." leaves the name with a space and an en dash behind it, and both are
    // trimmed.
    QTest::newRow("journal pages and dashes") << R"({"journal": "Leadership Quarterly – pp. 10-20"})"
                                              << R"({"journal": "Leadership Quarterly"})";
    QTest::newRow("journal trim set") << R"({"journal": "- Annals of Tourism; ."})"
                                      << R"({"journal": "Annals of Tourism"})";
    // The letters "no" inside "Innovation" must not start a cut; markers count as whole words.
    QTest::newRow("journal word boundary") << R"({"journal": "Innovation Review"})"
                                           << R"({"journal": "Innovation Review"})";
    // The cut leaves a comma at the end. It is not among the trimmed characters, unlike the
    // hyphen, semicolon and dot in the row "journal trim set", so it stays.
    QTest::newRow("journal cut any case") << R"({"journal": "Human Relations, VOLUME 7"})"
                                          << R"({"journal": "Human Relations,"})";
    // List items are cleaned one by one and then joined with a comma and a space. The placeholder
    // becomes empty but keeps its place, hence the two commas in a row.
    QTest::newRow("authors list") << R"({"authors": ["Ada Smith", "n/a", "Bo Li"]})"
                                  << R"({"authors": "Ada Smith, , Bo Li"})";
    QTest::newRow("list of mixed items") << R"({"x": [1, null, " a  b "]})"
                                         << R"({"x": "1, , a b"})";
    QTest::newRow("null") << R"({"summary": null})"
                          << R"({"summary": ""})";
    QTest::newRow("numbers") << R"({"a": 3.5, "b": -2})"
                             << R"({"a": "3.5", "b": "-2"})";
    // Values with no text form of their own are written as compact JSON, so the field is still a
    // string.
    QTest::newRow("booleans and objects") << R"({"a": true, "b": {"k": "v"}})"
                                          << R"({"a": "true", "b": "{\"k\":\"v\"}"})";
    // Keys outside the twelve fields pass through, and nothing is reordered; the quotes around the
    // title are cleaned away in place.
    QTest::newRow("order and extra keys kept")
        << R"({"zeta": "1", "title": " \"T\" ", "document_type": "empirical study", "alpha": "2"})"
        << R"({"zeta": "1", "title": "T", "document_type": "empirical study", "alpha": "2"})";
}

void TestAiHandlerNormalisation::post_process()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // This step takes the parsed reply itself, not the string map, because it is the one that
    // turns numbers, lists and nulls into strings.
    QCOMPARE(text_of(_post_process_article_data(json::parse(input.toStdString()))), text_of(expected.toUtf8().constData()));
}

void TestAiHandlerNormalisation::repair_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The first year in the text wins, even though a later one follows.
    QTest::newRow("year from the text") << R"({"year": ""})"
                                        << "Received 3 May 2018; accepted 2019"
                                        << R"({"year": "2018"})";
    // A key that was absent is appended at the end, after those the model sent.
    QTest::newRow("missing year added") << R"({"title": "T"})"
                                        << "(c) 2020 Elsevier"
                                        << R"({"title": "T", "year": "2020"})";
    // A blank year counts as missing and starts the search, but when nothing is found the old
    // value is left exactly as it was, space included.
    QTest::newRow("no year in the text") << R"({"year": " "})"
                                         << "no numbers here"
                                         << R"({"year": " "})";
    QTest::newRow("year kept") << R"({"year": "2001"})"
                               << "2019"
                               << R"({"year": "2001"})";
    // The year starts at offset 4001, behind the opening part of the text that is searched.
    QTest::newRow("year beyond the window") << R"({"year": ""})" << QString(4000, u'x') + " 2019"
                                            << R"({"year": ""})";
    // A line taken from the text gets the same cut at the volume marker as a journal name from the
    // model.
    QTest::newRow("journal line with volume") << R"({"journal": ""})"
                                              << "Title page\nJournal of Applied Psychology Vol. 12, No. 3\nMore"
                                              << R"({"journal": "Journal of Applied Psychology"})";
    QTest::newRow("journal any case, trimmed line") << R"({"journal": ""})"
                                                    << "   THE LEADERSHIP QUARTERLY   \r\nx"
                                                    << R"({"journal": "THE LEADERSHIP QUARTERLY"})";
    // "Reviewed" merely contains a venue word, so the first line is passed over and the second is
    // used.
    QTest::newRow("whole words only") << R"({"journal": ""})"
                                      << "Reviewed by the editors\nProceedings of the Tenth Meeting"
                                      << R"({"journal": "Proceedings of the Tenth Meeting"})";
    // After trimming, "Review" has six characters and qualifies. As the first candidate it wins
    // over the fuller line below it.
    QTest::newRow("six characters are enough") << R"({"journal": ""})"
                                               << "x\n  Review \nJournal of More"
                                               << R"({"journal": "Review"})";
    // "Bulletin" makes the line a candidate, but the cut at "Volume" falls at its very start and
    // leaves nothing, so the field stays empty.
    QTest::newRow("candidate that cuts to nothing") << R"({"journal": ""})"
                                                    << "Volume 3 of the Bulletin"
                                                    << R"({"journal": ""})";
    QTest::newRow("journal kept") << R"({"journal": "Own"})"
                                  << "Journal of Other Things"
                                  << R"({"journal": "Own"})";
    // Without a candidate the key is not even added; filling in absent keys is left to the
    // validation step.
    QTest::newRow("no candidate leaves it missing") << R"({"title": "T"})"
                                                    << "Nothing like a venue"
                                                    << R"({"title": "T"})";
}

void TestAiHandlerNormalisation::repair()
{
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text_of(_repair_article_fields(map_of(input.toUtf8().constData()), text)),
             text_of(expected.toUtf8().constData()));
}

void TestAiHandlerNormalisation::validate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Shows both defaults: the five bibliographic fields become empty, the seven descriptive ones
    // get the missing-value text. The order of the result is the field order.
    QTest::newRow("all missing") << "{}"
                                 << R"({"title": "", "authors": "", "year": "", "journal": "", "reference": "",
               "summary": "Not explicitly stated", "identified_research_gaps": "Not explicitly stated",
               "research_problem": "Not explicitly stated", "theories_frameworks": "Not explicitly stated",
               "key_constructs_concepts": "Not explicitly stated", "methodology": "Not explicitly stated",
               "key_findings": "Not explicitly stated"})";
    // A lone bracket or "Unknown" counts as no value, so title and reference are emptied and
    // methodology gets the missing-value text. The unknown key "extra" is not even trimmed.
    QTest::newRow("present keys keep their place, missing ones go last")
        << R"({"extra": " x ", "summary": "  S  ", "title": "[", "reference": "Unknown", "methodology": "}"})"
        << R"({"extra": " x ", "summary": "S", "title": "", "reference": "", "methodology": "Not explicitly stated",
               "authors": "", "year": "", "journal": "", "identified_research_gaps": "Not explicitly stated",
               "research_problem": "Not explicitly stated", "theories_frameworks": "Not explicitly stated",
               "key_constructs_concepts": "Not explicitly stated", "key_findings": "Not explicitly stated"})";
}

void TestAiHandlerNormalisation::validate()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(text_of(_validate_article_fields(map_of(input.toUtf8().constData()))), text_of(expected.toUtf8().constData()));
}

void TestAiHandlerNormalisation::recover_theories_data()
{
    QTest::addColumn<QString>("theories");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("methodology");
    QTest::addColumn<QString>("expected");

    // The search matches from "Drawing" on, because the words before a name fit the pattern too;
    // the lead-in is then stripped from the match.
    QTest::newRow("lead-in removed") << ""
                                     << "Drawing on Social Exchange Theory, we test trust."
                                     << ""
                                     << "Social Exchange Theory";
    QTest::newRow("nothing found") << NES << "We study firms."
                                   << "Interviews." << NES;
    QTest::newRow("useful value left alone") << "Agency Theory"
                                             << "Based on Stewardship Theory, x."
                                             << ""
                                             << "Agency Theory";
    // The two spaces do not hide the generic phrase. The summary names no theory, so the field
    // falls back to the missing-value text.
    QTest::newRow("generic phrase as a whole") << "Theoretical  lens"
                                               << "No names."
                                               << "" << NES;
    // The field's own text is searched along with the summary, so "conceptual model" is itself
    // found as a name. It sorts second because capitals come before small letters.
    QTest::newRow("generic phrase recovers names") << "conceptual model"
                                                   << "Upper Echelons Theory."
                                                   << ""
                                                   << "Upper Echelons Theory; conceptual model";
    QTest::newRow("generic phrase inside a longer value is useful") << "A conceptual framework of trust"
                                                                    << "Agency Theory."
                                                                    << ""
                                                                    << "A conceptual framework of trust";
    // "guided by" is stripped as a lead-in but "the" stays, so the second name starts with a small
    // t and sorts after the capital A.
    QTest::newRow("sorted by character code, capitals first") << ""
                                                              << "guided by the job demands-resources model; Agency Theory."
                                                              << ""
                                                              << "Agency Theory; the job demands-resources model";
    QTest::newRow("duplicates across fields") << ""
                                              << "Agency Theory."
                                              << "Agency Theory, again."
                                              << "Agency Theory";
    // The joined text begins "n/a Agency Theory". The slash cannot be part of a name, but the "a"
    // behind it can start one, so it becomes part of the match.
    QTest::newRow("a match may start inside the field's own text") << "n/a"
                                                                   << "Agency Theory."
                                                                   << ""
                                                                   << "a Agency Theory";
    // Nothing requires the role word to end there, so the match stops inside "models" and the s is
    // left off.
    QTest::newRow("ends inside a longer word") << ""
                                               << "The theoretical models differ."
                                               << ""
                                               << "The theoretical model";
    // The missing-value text is joined in front of the methodology without punctuation between
    // them, so the match runs through both.
    QTest::newRow("the field's own text starts the joined text") << NES << "Institutional Theory"
                                                                 << ""
                                                                 << "Not explicitly stated Institutional Theory";
    QTest::newRow("dashes belong to names") << ""
                                            << "Uses the Job Demands–Resources Model."
                                            << ""
                                            << "Uses the Job Demands–Resources Model";
}

void TestAiHandlerNormalisation::recover_theories()
{
    QFETCH(QString, theories);
    QFETCH(QString, summary);
    QFETCH(QString, methodology);
    QFETCH(QString, expected);
    ArticleData data = {
        {"title", "T"}, {"theories_frameworks", theories}, {"summary", summary}, {"methodology", methodology}};
    // The step returns a new map instead of changing its argument; the title is checked to show
    // that other fields come through unharmed.
    data = _recover_theories_from_gpt_fields(data);
    QCOMPARE(_value(data, "theories_frameworks"), expected);
    QCOMPARE(_value(data, "title"), QString("T"));
}

// The search is split into runs of class characters for speed; it must find exactly what one
// search of the whole text finds.
void TestAiHandlerNormalisation::named_theories_match_the_plain_search_data()
{
    QTest::addColumn<QString>("text");
    // Mixes what the search has to handle in one text: a lead-in, an en dash, role words in small
    // letters and role words that are part of longer ones.
    QTest::newRow("prose") << "Not explicitly stated Drawing on Social Exchange Theory, we test the Job Demands–Resources "
                              "Model; guided by agency theory. Modelling frameworks, theoretical models and a paradigm.";
    QTest::newRow("no role word") << "Plain text, with commas; and stops.";
    QTest::newRow("runs at both ends") << "Theory of Mind theory";
    // A name may have at most 101 characters before the space and the role word. The first match
    // therefore starts at offset 49 of the 150 letters, while the 98 letters before "model" fit
    // whole.
    QTest::newRow("long run") << QString(150, u'a') + " theory " + QString(98, u'b') + " model";
    // At least four characters must come before the white space. "ab" and "abc" are too short and
    // the commas stop a longer match, so "abcd  framework" is the one result.
    QTest::newRow("short starts") << "ab theory, abc theory, abcd  framework";
    // Under Unicode case folding the long s matches S and the Kelvin sign matches K, so both
    // belong to the letter class. A split that knew ASCII letters alone would break the run there.
    QTest::newRow("kelvin sign and long s") << QString::fromUtf8("Fraſe Key frameKork theory");
    // Line breaks, tabs and the em dash are class characters as well, so a name may run across
    // them.
    QTest::newRow("line breaks and dashes") << "Self-Determination\nTheory — Upper\tEchelons  Theory";
}

void TestAiHandlerNormalisation::named_theories_match_the_plain_search()
{
    QFETCH(QString, text);
    // The reference: one expression run over the whole text. The lazy repeat ends a match at the
    // first role word it can reach, and the next search goes on from there.
    static const QRegularExpression whole(
        QStringLiteral(u"([A-Z][A-Za-z0-9\\s\\-\u2013\u2014]{3,100}?\\s+(?:theory|framework|model|paradigm))"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    QStringList expected;
    for (auto it = whole.globalMatch(text); it.hasNext();) expected << it.next().captured(0);
    // Both sides are lists in the order found, so a missing, repeated or misplaced match fails as
    // well as a wrong one.
    QCOMPARE(_find_named_theories(text), expected);
}

void TestAiHandlerNormalisation::enforce_theories_data()
{
    QTest::addColumn<QString>("theories");
    QTest::addColumn<QString>("expected");
    // Four parts, one survivor: the second repeats the first in another case, the third is a
    // generic phrase and the fourth names a measure.
    QTest::newRow("duplicates, generic names and measures")
        << "Social Exchange Theory; social exchange theory; Conceptual framework; Likert scale"
        << "Social Exchange Theory";
    // A marker within the name is enough to drop the part, although it ends in "Theory". Nothing
    // is left, so the missing-value text is set.
    QTest::newRow("marker inside a name") << "Item Response Theory" << NES;
    QTest::newRow("markers anywhere in the part")
        << "Agency Theory; Survey Feedback Model; Cronbach-based model; Stewardship Theory"
        << "Agency Theory; Stewardship Theory";
    QTest::newRow("empty") << "  " << NES;
    // The missing-value text is recognised in another case and with spaces around it, and is
    // written back in its standard spelling.
    QTest::newRow("missing-value text in any case") << " NOT explicitly STATED " << NES;
    QTest::newRow("only separators") << " ; ;; " << NES;
    QTest::newRow("parts trimmed, spelling kept") << "  agency THEORY ;  Upper Echelons Theory "
                                                  << "agency THEORY; Upper Echelons Theory";
    // Theories are separated by semicolons alone, so the commas leave this as one part; the
    // construct lists below split at both.
    QTest::newRow("commas do not split") << "Theory A, Theory B"
                                         << "Theory A, Theory B";
}

void TestAiHandlerNormalisation::enforce_theories()
{
    QFETCH(QString, theories);
    QFETCH(QString, expected);
    QCOMPARE(_value(_enforce_theories_frameworks({{"theories_frameworks", theories}}), "theories_frameworks"), expected);
}

void TestAiHandlerNormalisation::enforce_constructs_data()
{
    QTest::addColumn<QString>("constructs");
    QTest::addColumn<QString>("expected");
    // Commas and semicolons both split, and the result is joined with semicolons. The second
    // "trust" is a repeat whatever its case, so the first spelling stays.
    QTest::newRow("commas and duplicates") << "Trust, Commitment; trust"
                                           << "Trust; Commitment";
    // Unlike the theories step, this one leaves an empty list empty and does not put in the
    // missing-value text.
    QTest::newRow("empty stays empty") << "   "
                                       << "";
    QTest::newRow("separators only") << " ;, ; "
                                     << "";
    QTest::newRow("first spelling kept") << "LMX; lmx;  Safety Culture "
                                         << "LMX; Safety Culture";
}

void TestAiHandlerNormalisation::enforce_constructs()
{
    QFETCH(QString, constructs);
    QFETCH(QString, expected);
    QCOMPARE(_value(_enforce_key_constructs_concepts({{"key_constructs_concepts", constructs}}), "key_constructs_concepts"),
             expected);
}

void TestAiHandlerNormalisation::filter_constructs_data()
{
    QTest::addColumn<QString>("theories");
    QTest::addColumn<QString>("constructs");
    QTest::addColumn<QString>("expected");
    // Two separate reasons to drop a construct: the second item equals a listed theory apart from
    // case, and the third contains the role word "model".
    QTest::newRow("theory names and role words") << "Job Demands-Resources Model"
                                                 << "Burnout; job demands-resources model; Role model clarity"
                                                 << "Burnout";
    // With no theory known the filter does not run at all, so "Model fit" stays despite its role
    // word.
    QTest::newRow("no theories: unchanged") << NES << "Trust; Model fit"
                                            << "Trust; Model fit";
    QTest::newRow("empty theories: unchanged") << ""
                                               << "Trust; Model fit"
                                               << "Trust; Model fit";
    // For this comparison the theories are split at commas too, so "Trust" counts as a name of its
    // own and removes the construct "trust".
    QTest::newRow("comma-separated theories") << "Agency Theory, Trust"
                                              << "trust, Commitment"
                                              << "Commitment";
    // When every construct is dropped the result is an empty string, not the missing-value text.
    QTest::newRow("everything removed") << "Agency Theory"
                                        << "Paradigm shift; Framework use"
                                        << "";
    // Role words count inside longer words here, so "Theorylessness" and "Frameworks" both go.
    QTest::newRow("role word as a substring") << "Agency Theory"
                                              << "Theorylessness; Frameworks; Trust"
                                              << "Trust";
}

void TestAiHandlerNormalisation::filter_constructs()
{
    QFETCH(QString, theories);
    QFETCH(QString, constructs);
    QFETCH(QString, expected);
    // The filter reads the theories but changes only the constructs; the second comparison below
    // holds it to that.
    const ArticleData out =
        _filter_constructs_against_theories({{"theories_frameworks", theories}, {"key_constructs_concepts", constructs}});
    QCOMPARE(_value(out, "key_constructs_concepts"), expected);
    QCOMPARE(_value(out, "theories_frameworks"), theories);
}

void TestAiHandlerNormalisation::whole_pipeline_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Most steps leave a trace here. The placeholder year is filled with 2021 from the text, and
    // the journal comes from its first line, keeping the comma before "Vol.". The constructs lose
    // the repeated "trust", then the item that equals the theory, then the one with "model" in it.
    QTest::newRow("typical reply") << R"({
            "title": "  \"Trust at Work\" ",
            "authors": ["Ada Smith", "Bo Li"],
            "year": "n/a",
            "journal": "",
            "reference": "Smith, A., & Li, B. (2021). Trust at work. Journal of Trust, 3(2), 1-9.",
            "summary": "A study\nof trust.",
            "identified_research_gaps": "null",
            "research_problem": "How trust forms.",
            "theories_frameworks": "Social Exchange Theory; social exchange theory; Conceptual framework; Likert scale",
            "key_constructs_concepts": "Trust, Commitment; trust; social exchange theory; Role model clarity",
            "methodology": "Survey of 300 staff.",
            "key_findings": "Trust predicts commitment.",
            "document_type": "empirical study"
        })"
                                   << "Journal of Trust Studies, Vol. 3, No. 2\nPublished 2021\nTrust at Work"
                                   << R"({"title": "Trust at Work", "authors": "Ada Smith, Bo Li", "year": "2021",
               "journal": "Journal of Trust Studies,",
               "reference": "Smith, A., & Li, B. (2021). Trust at work. Journal of Trust, 3(2), 1-9.",
               "summary": "A study of trust.", "identified_research_gaps": "Not explicitly stated",
               "research_problem": "How trust forms.", "theories_frameworks": "Social Exchange Theory",
               "key_constructs_concepts": "Trust; Commitment", "methodology": "Survey of 300 staff.",
               "key_findings": "Trust predicts commitment.", "document_type": "empirical study"})";
    // The field holds a specific name, so recovery leaves it alone; the later clean-up then drops
    // it as a measure. Recovery is not repeated, so "Agency Theory" in the summary is not picked
    // up.
    QTest::newRow("recovery does not run again after the filter")
        << R"({"title": "T", "theories_frameworks": "Item Response Theory", "summary": "Based on Agency Theory, x."})"
        << ""
        << R"({"title": "T", "theories_frameworks": "Not explicitly stated", "summary": "Based on Agency Theory, x.",
               "authors": "", "year": "", "journal": "", "reference": "",
               "identified_research_gaps": "Not explicitly stated", "research_problem": "Not explicitly stated",
               "key_constructs_concepts": "Not explicitly stated", "methodology": "Not explicitly stated",
               "key_findings": "Not explicitly stated"})";
    // Even a reply without keys gives the full set of twelve fields, in field order, when the text
    // offers no year or venue.
    QTest::newRow("empty object") << "{}"
                                  << "no year, no venue"
                                  << R"({"title": "", "authors": "", "year": "", "journal": "", "reference": "",
               "summary": "Not explicitly stated", "identified_research_gaps": "Not explicitly stated",
               "research_problem": "Not explicitly stated", "theories_frameworks": "Not explicitly stated",
               "key_constructs_concepts": "Not explicitly stated", "methodology": "Not explicitly stated",
               "key_findings": "Not explicitly stated"})";
}

void TestAiHandlerNormalisation::whole_pipeline()
{
    QFETCH(QString, reply);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Takes the reply as parsed JSON and the article text, so the chain starts from the same kind
    // of input as the first step.
    QCOMPARE(text_of(_normalise_article_data(json::parse(reply.toStdString()), text)),
             text_of(expected.toUtf8().constData()));
}

// The store keeps a null string as SQL NULL; every value of the map must be a real string.
void TestAiHandlerNormalisation::values_are_never_null()
{
    // Uses the inputs most likely to give a null string: a placeholder, a JSON null, an empty list
    // and a null article text.
    const ArticleData data = _normalise_article_data(json::parse(R"({"year": "n/a", "journal": null, "x": []})"), QString());
    // The twelve fields plus the extra key "x", whose empty list must also end up as a string.
    QCOMPARE(data.size(), 13);
    for (const auto& [key, value] : data) {
        // The type is checked first, because toString() on a variant of another type could still
        // give a string and hide the difference.
        QVERIFY2(value.typeId() == QMetaType::QString, qPrintable(key));
        QVERIFY2(!value.toString().isNull(), qPrintable(key));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAiHandlerNormalisation)
#include "tst_ai_handler_normalisation.moc"
