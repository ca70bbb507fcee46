// The evidence check without the model: statements of the AI fields, words, numbers and
// sentences of a PDF's pages, BM25, the number and new-term rules with a stand-in encoder, the
// record's details against the first pages, and the stored form of the evidence.
#include "modules/evidence.h"
#include "modules/evidence_bm25.h"
#include "modules/evidence_check.h"
#include "modules/evidence_statements.h"
#include "modules/evidence_support.h"
#include "modules/evidence_text.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QTest>

#include <cmath>

using evidence::Verdict;
using evidence_statements::Statement;
using evidence_text::Span;

namespace {

// Drops field and place, so that a test can compare the wording alone.
QStringList texts_of(const QList<Statement>& statements)
{
    QStringList out;
    for (const Statement& s : statements) out << s.text;
    return out;
}

// A stand-in for the sentence encoder: each term hashed into one of 256 dimensions, so that
// cosine similarity is the overlap of the texts' words. Numbers are left out, as the encoder
// barely tells them apart.
std::vector<evidence_support::Embedding> bag_of_words(const std::vector<QString>& texts)
{
    std::vector<evidence_support::Embedding> out;
    for (const QString& text : texts) {
        // A text of stop words and numbers alone keeps this zero vector, and its cosine with any
        // other text is 0.
        evidence_support::Embedding v(256, 0.0f);
        for (const evidence_text::Word& w : evidence_text::words(text)) {
            if (w.stop || w.number) continue;
            // The first byte of the digest picks the dimension, the same one in each run. Two
            // terms that share that byte count as one word.
            const QByteArray h = QCryptographicHash::hash(w.term.toUtf8(), QCryptographicHash::Md5);
            // The cast matters: char may be signed, and a byte above 127 would become a huge
            // index.
            v[std::size_t(quint8(h[0]))] += 1.0f;
        }
        // Scaled to length 1, so that a plain dot product is the cosine. Two terms in different
        // dimensions get 0.707 each, and a text sharing one of its two terms scores 0.5.
        double n = 0;
        for (float x : v) n += double(x) * x;
        if (n > 0)
            for (float& x : v) x = float(x / std::sqrt(n));
        // A vector is added for the empty text too; the result must line up with the texts by
        // position.
        out.push_back(v);
    }
    return out;
}

// The statement covers its whole text from place 0, as if the field held nothing else, and is
// marked as prose and not as a list item.
Statement prose(const QString& text, const QString& field = QStringLiteral("key_findings"))
{
    return {field, text, 0, text.size(), false};
}

// The last value marks a list item, which is judged by the item rules, such as the search for its
// name in the paper.
Statement item(const QString& text)
{
    return {QStringLiteral("key_constructs_concepts"), text, 0, text.size(), true};
}

// The pages most support tests search. The figures they rely on, 1,344 and 31 percent, stand on
// page 2; page 1 has 2019 in its heading. The single digits at the ends are page numbers, and line
// breaks fall inside sentences as in extracted text.
const QStringList METHOD_PAGES = {
    QStringLiteral("Journal of Tests 12 (2019) 1-20\n\nAbstract\nWe study trust among nurses in public hospitals.\n1"),
    QStringLiteral("3. Method\nThe study uses a cross-sectional survey of 1,344 respondents analysed with structural\n"
                   "equation modelling. Items were measured on seven-point scales.\n\n4. Results\n"
                   "Trust explained 31 percent of the variance in job satisfaction. Tenure had no effect.\n2"),
};

}  // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once for each row. The slots share no state, so they can be run singly and in any order.
class TestEvidence : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statements_data();
    void statements();
    void statement_places();
    void record_statements();
    void numbers_data();
    void numbers();
    void missing_numbers_data();
    void missing_numbers();
    void stems_data();
    void stems();
    void matched_words();
    void sentences_data();
    void sentences();
    void page_sentences_keep_their_place();
    void page_sentences_join_lines();
    void bm25_ranks_rare_words_first();
    void number_rule_data();
    void number_rule();
    void new_terms_need_a_near_word();
    void kept_passages_do_not_overlap();
    void list_items_need_their_name();
    void stop_and_encoder_errors();
    void cross_check_data();
    void cross_check();
    void publication_year_data();
    void publication_year();
    void stored_form_round_trip();
    void stored_form_refuses_damage_data();
    void stored_form_refuses_damage();
};

void TestEvidence::statements_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("two sentences") << "summary" << "Trust rose. Loyalty fell sharply."
                                   << QStringList{"Trust rose.", "Loyalty fell sharply."};
    // The stops after al, J, e.g and Fig end no sentence, even where a capital follows as in "J.
    // Doe"; the one after "link" does.
    QTest::newRow("abbreviations and initials")
        << "summary" << "Smith et al. (2019) and J. Doe found, e.g. in Fig. 2, a link. It held."
        << QStringList{"Smith et al. (2019) and J. Doe found, e.g. in Fig. 2, a link.", "It held."};
    // The stop in 0.45 has no space behind it and so is no end, while a question mark ends a
    // sentence like a full stop.
    QTest::newRow("decimals and a question") << "research_problem" << "Does a beta of 0.45 matter? Yes, it does."
                                             << QStringList{"Does a beta of 0.45 matter?", "Yes, it does."};
    // The text that stands for a missing value claims nothing, so it gives no statement to check.
    // Case and a closing full stop make no difference to that.
    QTest::newRow("missing-value text") << "methodology" << "Not explicitly stated" << QStringList{};
    QTest::newRow("missing-value text, other case, full stop") << "methodology" << "not explicitly stated." << QStringList{};
    QTest::newRow("blank") << "summary" << "   " << QStringList{};
    // Five parts give three items: spaces are trimmed, the empty part is dropped, and so is the
    // missing-value text even in the middle of a list.
    QTest::newRow("list items") << "key_constructs_concepts" << "Trust; Commitment ;  ; Not explicitly stated; Loyalty"
                                << QStringList{"Trust", "Commitment", "Loyalty"};
    // With no semicolon in the value, the commas part the items.
    QTest::newRow("list items by commas without semicolons")
        << "theories_frameworks" << "Social exchange theory, Agency theory"
        << QStringList{"Social exchange theory", "Agency theory"};
    QTest::newRow("list field of the missing-value text") << "theories_frameworks" << "Not explicitly stated"
                                                          << QStringList{};
    // In prose a semicolon parts claims that are long enough to stand alone, here five and six
    // words. The semicolon itself belongs to neither, and the first claim gets no full stop.
    QTest::newRow("claims parted by semicolons")
        << "key_findings" << "Trust raises loyalty among clients; risk lowers loyalty in small firms."
        << QStringList{"Trust raises loyalty among clients", "risk lowers loyalty in small firms."};
    // One-word parts would be no claims of their own, so the sentence stays whole with its
    // semicolons.
    QTest::newRow("short parts stay together") << "key_findings" << "Trust; commitment; loyalty all rose over time."
                                               << QStringList{"Trust; commitment; loyalty all rose over time."};
    // The markers are cut off, so that (1) and (2) are not later taken for numbers the paper has
    // to contain.
    QTest::newRow("enumerated claims")
        << "key_findings" << "(1) Trust raises loyalty among clients (2) risk lowers loyalty in small firms."
        << QStringList{"Trust raises loyalty among clients", "risk lowers loyalty in small firms."};
    // A statement is one unbroken stretch of the field. Once the lead-in belongs to the first
    // claim, the marker between them has to stay in the text; the second claim loses its own.
    QTest::newRow("lead-in joins the first claim")
        << "key_findings" << "Findings: (1) trust raises loyalty among clients; (2) risk lowers loyalty in small firms."
        << QStringList{"Findings: (1) trust raises loyalty among clients", "risk lowers loyalty in small firms."};
}

void TestEvidence::statements()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    const QList<Statement> found = evidence_statements::split_field(field, value);
    QCOMPARE(texts_of(found), expected);
    for (const Statement& s : found) {
        QCOMPARE(s.field, field);
        // Whether a statement is a list item follows from the field alone, not from how its value
        // was split.
        QCOMPARE(s.list_item, evidence_statements::is_list_field(field));
    }
}

void TestEvidence::statement_places()
{
    // Uneven spaces on purpose: places count from the start of the raw value, not of a trimmed
    // one. The first statement is at 2 with length 23, the second at 28.
    const QString value = QStringLiteral("  First claim holds here.   Second one too.");
    const QList<Statement> found = evidence_statements::split_field(QStringLiteral("summary"), value);
    QCOMPARE(found.size(), 2);
    // What relies on the places, such as marking a statement in its field, needs this to hold
    // exactly.
    for (const Statement& s : found) QCOMPARE(value.mid(s.start, s.length), s.text);
    QCOMPARE(found[1].start, value.indexOf(QStringLiteral("Second")));
}

void TestEvidence::record_statements()
{
    JournalReview r;
    // The title is set to show that it is not checked as a statement, although it reads like a
    // sentence.
    r.title = QStringLiteral("A title is no statement.");
    r.summary = QStringLiteral("One. Two.");
    r.theories_frameworks = NOT_EXPLICITLY_STATED;
    r.key_constructs_concepts = QStringLiteral("Trust; Risk");
    r.key_findings = QStringLiteral("Three.");
    QStringList fields;
    // Field and text are joined to check both at once, along with the order: summary first, then
    // the concepts, then the findings. The field with the missing-value text adds nothing.
    for (const Statement& s : evidence_statements::statements_of(r)) fields << s.field + u':' + s.text;
    QCOMPARE(fields, (QStringList{"summary:One.", "summary:Two.", "key_constructs_concepts:Trust",
                                  "key_constructs_concepts:Risk", "key_findings:Three."}));
}

void TestEvidence::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values");
    // Values are brought to one form, so that 1,344 and 1344 compare as equal; the comma is
    // dropped here and the percent sign in the next row.
    QTest::newRow("thousands") << "a survey of 1,344 respondents" << QStringList{"1344"};
    QTest::newRow("percent sign") << "31% of them" << QStringList{"31"};
    // Trailing zeros go and a bare point gets its zero, so 0.450 and .45 both become 0.45. A
    // number that comes twice is listed twice.
    QTest::newRow("decimals") << "beta 0.450 and .45 and 0.5" << QStringList{"0.45", "0.45", "0.5"};
    // Number words count as digits do, but "one" is left out: here it is a pronoun and no figure.
    QTest::newRow("number words") << "two years and twenty firms, one of them" << QStringList{"2", "20"};
    // A digit joined to a letter belongs to a name, as in H1. A hyphen parts them, so COVID-19
    // gives 19 further down while COVID19 gives nothing.
    QTest::newRow("digits in a word are none") << "H1 and F2 and COVID19" << QStringList{};
    // The en dash parts the two years; they are not read as one number.
    QTest::newRow("a range") << "from 2019\u20132021" << QStringList{"2019", "2021"};
    QTest::newRow("a year after a hyphen") << "COVID-19 cases" << QStringList{"19"};
    QTest::newRow("leading zeros") << "item 007" << QStringList{"7"};
    // The full stop at the end is not taken for a decimal point.
    QTest::newRow("a sentence's full stop") << "It took 12." << QStringList{"12"};
}

void TestEvidence::numbers()
{
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    QStringList got;
    for (const evidence_text::Number& n : evidence_text::numbers(text)) got << n.value;
    QCOMPARE(got, values);
}

void TestEvidence::missing_numbers_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("passage");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("same sample") << "The authors surveyed 1344 people." << "A survey of 1,344 respondents." << QStringList{};
    // The missing number is reported as the statement writes it, "1,500" with its comma, although
    // the comparison uses the plain form.
    QTest::newRow("invented sample") << "The authors surveyed 1,500 people." << "A survey of 1,344 respondents."
                                     << QStringList{"1,500"};
    // The percent sign and the word percent play no part; 31 is compared with 31.
    QTest::newRow("percent as a word") << "It explained 31% of the variance." << "It explained 31 percent of it."
                                       << QStringList{};
    QTest::newRow("invented percentage") << "It explained 38% of the variance." << "It explained 31 percent of it."
                                         << QStringList{"38"};
    QTest::newRow("digits against words") << "Over 2 years." << "Over two years." << QStringList{};
    // A number word is reported as a word, "five" and not 5.
    QTest::newRow("words against digits") << "Over five years." << "Over 9 years." << QStringList{"five"};
    QTest::newRow("a year") << "Published in 2019." << "Data from 2018." << QStringList{"2019"};
    // The list has no duplicates and follows the order in the statement.
    QTest::newRow("each missing number once") << "7 and 7 and 8." << "Nothing here." << QStringList{"7", "8"};
    // The check goes one way: a number in the passage that the statement leaves out, here 3, is
    // not missing.
    QTest::newRow("no numbers") << "Trust rose." << "Trust rose by 3 points." << QStringList{};
}

void TestEvidence::missing_numbers()
{
    QFETCH(QString, statement);
    QFETCH(QString, passage);
    QFETCH(QStringList, missing);
    QCOMPARE(evidence_text::missing_numbers(statement, passage), missing);
}

void TestEvidence::stems_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The rows hold pairs that must fall together, so that a statement finds its passage in
    // another word form or spelling.
    QTest::newRow("plural") << "studies" << "study";
    QTest::newRow("verb forms") << "moderates" << "moderating";
    QTest::newRow("noun and verb") << "moderation" << "moderated";
    QTest::newRow("British and American") << "organisational" << "organizational";
    QTest::newRow("-our") << "behaviour" << "behavior";
    QTest::newRow("diacritics") << "Müller" << "muller";
}

void TestEvidence::stems()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QCOMPARE(evidence_text::terms(a), evidence_text::terms(b));
    // Without this, a pair that gave no terms at all would pass the comparison above.
    QCOMPARE(evidence_text::terms(a).size(), 1);
}

void TestEvidence::matched_words()
{
    const QString statement = QStringLiteral("Work-life balance lowers technostress in 2019.");
    const QString passage = QStringLiteral("Higher work-life balance, we find, lowered the technostress of 2019 cohorts.");
    QStringList shown;
    // The spans are places in the passage, not in the statement, so the words shown are the
    // passage's own forms.
    for (const Span& s : evidence_text::matched_spans(statement, passage)) shown << passage.mid(s.start, s.length);
    // Neighbouring matches join into one span, as "work-life balance" does. "the" and "of" keep
    // the later ones apart, and "lowered" is found for "lowers" through their common stem.
    QCOMPARE(shown, (QStringList{"work-life balance", "lowered", "technostress", "2019"}));
    // Stop words alone mark nothing, though the passage has "the" and "of" in it.
    QVERIFY(evidence_text::matched_spans(QStringLiteral("the of and"), passage).isEmpty());
}

void TestEvidence::sentences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << "One here. Two there! Three?" << QStringList{"One here.", "Two there!", "Three?"};
    // After an abbreviation neither a digit nor a small letter starts a sentence.
    QTest::newRow("lower case after a stop") << "See p. 4 and vs. others. Next." << QStringList{"See p. 4 and vs. others.", "Next."};
    // A closing quote or bracket right behind the stop stays with the sentence it closes.
    QTest::newRow("closing quote and bracket") << "He said \"no.\" Then (it ended.) Done."
                                               << QStringList{"He said \"no.\"", "Then (it ended.)", "Done."};
    // After an ordinary word a digit can start a sentence, unlike the 4 in "p. 4".
    QTest::newRow("digits after a stop") << "It grew. 2019 was good." << QStringList{"It grew.", "2019 was good."};
    // The stop within U.S. has no space behind it, and the last one is followed by a small letter.
    QTest::newRow("U.S. inside") << "The U.S. market grew." << QStringList{"The U.S. market grew."};
}

void TestEvidence::sentences()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList got;
    // The function returns places, so the sentences are cut from the text here; the spaces between
    // them belong to none.
    for (const Span& s : evidence_text::sentence_spans(text)) got << text.mid(s.start, s.length);
    QCOMPARE(got, expected);
}

void TestEvidence::page_sentences_keep_their_place()
{
    const QList<evidence_text::Sentence> found = evidence_text::page_sentences(METHOD_PAGES);
    QStringList texts;
    for (const evidence_text::Sentence& s : found) {
        // Pages count from 1, so the index into the list is one less.
        texts << QStringLiteral("%1|%2").arg(s.page).arg(s.text);
        // The place leads back to the page's own text.
        const QString there = METHOD_PAGES[s.page - 1].mid(s.offset, s.length);
        // The place covers the raw text with its line breaks, while the sentence has single
        // spaces; simplified() evens that out. This works because no word on these pages is broken
        // at a line end.
        QCOMPARE(there.simplified(), s.text);
    }
    // Headings form sentences of their own without a full stop, the stop in "3. Method" splits
    // nothing, and the lines with just a page number are left out. A sentence that runs over a
    // line break comes back whole.
    QCOMPARE(texts, (QStringList{
                        "1|Journal of Tests 12 (2019) 1-20",
                        "1|Abstract",
                        "1|We study trust among nurses in public hospitals.",
                        "2|3. Method",
                        "2|The study uses a cross-sectional survey of 1,344 respondents analysed with structural "
                        "equation modelling.",
                        "2|Items were measured on seven-point scales.",
                        "2|4. Results",
                        "2|Trust explained 31 percent of the variance in job satisfaction.",
                        "2|Tenure had no effect.",
                    }));
}

void TestEvidence::page_sentences_join_lines()
{
    // A word broken at a line end is joined, a compound keeps its hyphen, and a long run
    // without a full stop is cut.
    QString table;
    // 150 words without a full stop, as the text of a table comes out of a PDF.
    for (int i = 0; i < 150; ++i) table += QStringLiteral("cell%1 ").arg(i);
    const QStringList pages = {
        QStringLiteral("The organisational climate of work-life balance matters a great deal to the\n"
                       "firms we studied in depth. The organisa-\ntional climate improved and the work-\n"
                       "life balance too.\n\n") +
        table};
    const QList<evidence_text::Sentence> found = evidence_text::page_sentences(pages);
    // Two sentences come from the prose, so the table has to give at least two pieces.
    QVERIFY(found.size() >= 4);
    QCOMPARE(found[0].text, QStringLiteral("The organisational climate of work-life balance matters a great deal to the "
                                           "firms we studied in depth."));
    // The same break, a hyphen at the line end, has two outcomes: "organisa-" and "tional" lose
    // the hyphen, "work-" and "life" keep it. Both words stand unbroken in the first sentence.
    QCOMPARE(found[1].text, QStringLiteral("The organisational climate improved and the work-life balance too."));
    for (qsizetype i = 2; i < found.size(); ++i)
        QVERIFY(found[i].text.split(u' ').size() <= evidence_text::MAX_SENTENCE_WORDS);
}

void TestEvidence::bm25_ranks_rare_words_first()
{
    // The index takes finished terms, which is why the stem "loyalti" appears here instead of the
    // word.
    const std::vector<QStringList> docs = {
        {"trust", "firm", "firm", "firm"},
        {"trust", "loyalti"},
        {"firm", "size"},
        {"weather"},
    };
    const evidence_bm25::Index index(docs);
    const std::vector<evidence_bm25::Hit> hits = index.top({"loyalti", "firm"}, 10);
    // The last document holds neither term and is no hit at all, rather than one with score 0, so
    // asking for 10 gives 3.
    QCOMPARE(hits.size(), std::size_t(3));
    QCOMPARE(hits[0].doc, 1);  // the rare word outweighs a common one said three times
    QVERIFY(hits[0].score > hits[1].score);
    // "loyalti" is in one document of four and "firm" in two; the rarer term weighs more.
    QVERIFY(index.idf("loyalti") > index.idf("firm"));
    // The second argument caps the number of hits and does not have to be reached.
    QCOMPARE(index.top({"loyalti", "firm"}, 1).size(), std::size_t(1));
    QVERIFY(index.top({"absent"}, 5).empty());
    QVERIFY(index.top({}, 5).empty());
}

void TestEvidence::number_rule_data()
{
    QTest::addColumn<QString>("statement");
    // The verdict is stored as an int, which spares declaring the enum to Qt's type system.
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QStringList>("missing");
    // The page writes 1,344; the plain 1344 still counts as the same number.
    QTest::newRow("the passage's sample size")
        << "The cross-sectional survey analysed 1344 respondents with structural equation modelling."
        << int(Verdict::supported) << QStringList{};
    QTest::newRow("an invented sample size")
        << "The cross-sectional survey analysed 1500 respondents with structural equation modelling."
        << int(Verdict::number_missing) << QStringList{"1500"};
    QTest::newRow("the percentage")
        << "Trust explained 31% of the variance in job satisfaction." << int(Verdict::supported) << QStringList{};
    QTest::newRow("an invented percentage")
        << "Trust explained 45% of the variance in job satisfaction." << int(Verdict::number_missing)
        << QStringList{"45"};
    // The nearest passage has no year. The 2019 in the heading of page 1 would not help either, as
    // the statement says 2016.
    QTest::newRow("an invented year")
        << "Trust explained the variance in job satisfaction in 2016." << int(Verdict::number_missing)
        << QStringList{"2016"};
    // Without a passage that is near enough the verdict is not_found and no number is listed.
    QTest::newRow("nothing of it in the paper") << "Ocean tides follow the moon." << int(Verdict::not_found)
                                                << QStringList{};
}

void TestEvidence::number_rule()
{
    QFETCH(QString, statement);
    QFETCH(int, verdict);
    QFETCH(QStringList, missing);
    const evidence_support::Article article(METHOD_PAGES);
    // The pages are prepared once as an Article; the encoder is passed in as a function, so the
    // test needs no model.
    const QList<evidence::StatementEvidence> found =
        evidence_support::find_support(article, {prose(statement)}, &bag_of_words);
    QCOMPARE(found.size(), 1);
    QCOMPARE(int(found[0].verdict), verdict);
    QCOMPARE(found[0].missing_numbers, missing);
    // The index of the supporting passage and the verdict must agree: -1 means none, and 0 or more
    // points into passages.
    QCOMPARE(found[0].supported(), found[0].support >= 0);
    if (found[0].supported()) {
        const evidence::Passage& p = found[0].passages[found[0].support];
        QCOMPARE(p.page, 2);
        // A supporting passage has to hold all the numbers of the statement by itself; they may
        // not be gathered from several.
        QVERIFY(evidence_text::missing_numbers(statement, p.text).isEmpty());
    }
}

void TestEvidence::new_terms_need_a_near_word()
{
    const evidence_support::Article article(METHOD_PAGES);
    // "job satisfaction" is in the paper; "burnout" is not, and nothing in the passage is like it.
    QVERIFY(evidence_support::_new_terms(article, QStringLiteral("Trust explained job satisfaction.")).isEmpty());
    // The whole phrase is reported, not just "burnout", although "nurses" occurs on page 1.
    QCOMPARE(evidence_support::_new_terms(article, QStringLiteral("Trust explained nurse burnout strongly.")),
             QStringList{"nurse burnout"});
    // Runs go from each content word to itself and to each later one: 3 + 2 + 1 = 6 here. "the"
    // may stand inside a run but neither starts nor ends one.
    QCOMPARE(evidence_support::_grams(QStringLiteral("Trust explained the variance")),
             (QStringList{"Trust", "Trust explained", "Trust explained the variance", "explained",
                          "explained the variance", "variance"}));

    // The number 31 is right and most words match, so neither the number rule nor a low similarity
    // can decide; just the new term is left to do it.
    const QString swapped = QStringLiteral("Trust explained 31% of the variance in nurse burnout satisfaction.");
    const QList<evidence::StatementEvidence> found =
        evidence_support::find_support(article, {prose(swapped)}, &bag_of_words);
    QCOMPARE(found[0].verdict, Verdict::term_missing);
    QCOMPARE(found[0].missing_terms, QStringList{"nurse burnout"});
    // However near a passage comes, an unsupported statement points to none.
    QCOMPARE(found[0].support, -1);
}

void TestEvidence::kept_passages_do_not_overlap()
{
    const evidence_support::Article article(METHOD_PAGES);
    // The statement copies a sentence of page 2, so that the best passage is known beforehand.
    const QList<evidence::StatementEvidence> found = evidence_support::find_support(
        article, {prose(QStringLiteral("Trust explained 31 percent of the variance in job satisfaction."))}, &bag_of_words);
    const QList<evidence::Passage>& kept = found[0].passages;
    QVERIFY(!kept.isEmpty() && kept.size() <= 3);
    // The passages are ordered from best to worst, equal scores allowed.
    for (qsizetype i = 1; i < kept.size(); ++i) QVERIFY(kept[i - 1].score >= kept[i].score);
    for (qsizetype i = 0; i < kept.size(); ++i)
        for (qsizetype j = i + 1; j < kept.size(); ++j) {
            // A passage covers the sentences from its first up to, but not including, first plus
            // count. Sentences 7 and 8 as two passages of one each are apart, since 7 + 1 <= 8; a
            // passage of two from 7 would overlap with 8.
            const bool apart = kept[i].sentence + kept[i].sentences <= kept[j].sentence ||
                               kept[j].sentence + kept[j].sentences <= kept[i].sentence;
            QVERIFY(apart);
        }
    QCOMPARE(found[0].support, 0);
    // The single sentence wins over a longer passage around it, whose further words would lower
    // the cosine.
    QCOMPARE(kept[0].text, QStringLiteral("Trust explained 31 percent of the variance in job satisfaction."));
    QCOMPARE(kept[0].page, 2);
}

void TestEvidence::list_items_need_their_name()
{
    const evidence_support::Article article(METHOD_PAGES);
    evidence_support::Options strict;
    // A cosine of unit vectors is at most 1, so a threshold of 2 shuts out support by similarity.
    strict.item_threshold = 2;  // only the name itself can support an item
    const QList<evidence::StatementEvidence> found = evidence_support::find_support(
        article, {item(QStringLiteral("Job satisfaction")), item(QStringLiteral("Satisfaction of jobs")),
                  item(QStringLiteral("Public hospital nurses"))},
        &bag_of_words, strict);
    QCOMPARE(found[0].verdict, Verdict::supported);
    QCOMPARE(found[1].verdict, Verdict::not_found);  // the words, not in the name's order
    // The paper says "nurses in public hospitals": all three words are there, but not as this
    // phrase.
    QCOMPARE(found[2].verdict, Verdict::not_found);
    // Case does not count when a phrase is looked up.
    QVERIFY(evidence_support::_holds_phrase(QStringLiteral("the job satisfaction of nurses"),
                                            QStringLiteral("Job Satisfaction")));
}

void TestEvidence::stop_and_encoder_errors()
{
    const evidence_support::Article article(METHOD_PAGES);
    int asked = 0;
    // The callback says stop the first time it is asked. Stopping comes out as an exception, so a
    // caller cannot mistake a part of the work for a full result.
    QVERIFY_THROWS_EXCEPTION(evidence_support::Stopped,
                             evidence_support::find_support(article, {prose(QStringLiteral("Trust rose."))}, &bag_of_words,
                                                            {}, [&asked] { return ++asked > 0; }));
    // Returns no vectors whatever it is given, as a failing encoder might. The count no longer
    // matches the texts, and that must be an error instead of a verdict.
    const evidence_support::Encoder broken = [](const std::vector<QString>&) {
        return std::vector<evidence_support::Embedding>{};
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             evidence_support::find_support(article, {prose(QStringLiteral("Trust rose."))}, broken));
    // A PDF without text: nothing to check, and no items.
    JournalReview r;
    r.summary = QStringLiteral("Trust rose.");
    // An empty page and one of spaces both count as no text. The broken encoder does no harm here,
    // since there is nothing to encode, and the record's summary gives no items to check.
    const evidence::ArticleEvidence none = evidence_support::check_article(r, {QString(), QStringLiteral("  ")}, {}, broken);
    QCOMPARE(none.source, evidence::Source::no_text);
    QCOMPARE(none.check_count(), 0);
}

void TestEvidence::cross_check_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("first_page");
    QTest::addColumn<QString>("second_page");
    QTest::addColumn<QString>("pdf_title");
    QTest::addColumn<QStringList>("items");

    const QString page = QStringLiteral(
        "Journal of Tests, Vol. 12 (2018)\n\u00A9 2018 Elsevier Ltd. doi:10.1016/j.jot.2018.01.002\n"
        "Trust and Loyalty in Small Or-\nganisations: A Study\nJane M\u00FCller and Li Chen\n"
        "Abstract. As Smith (2015) showed, trust matters.");
    const QString reference =
        QStringLiteral("M\u00FCller, J., & Chen, L. (2018). Trust. Journal of Tests. https://doi.org/10.1016/j.jot.2018.01.002");
    // Agreement despite other capitals in the title and the line break within "Organisations".
    QTest::newRow("all agree") << "Trust and loyalty in small organisations: a study" << "Müller, J., & Chen, L."
                               << "2018" << reference << page << "" << "" << QStringList{};
    // "Muller" without the umlaut still finds the author, so the year is the one item.
    QTest::newRow("year in the record, another on the first page")
        << "Trust and loyalty in small organisations: a study" << "Muller, J." << "2019" << reference << page << ""
        << "" << QStringList{"Year 2019 in the record, 2018 on the first page"};
    // The record's year is accepted if it stands anywhere on the page, even in "Smith (2015)".
    // This favours silence over a false alarm.
    QTest::newRow("year of a citation still counts")
        << "Trust and loyalty in small organisations: a study" << "Muller, J." << "2015" << reference << page << ""
        << "" << QStringList{};
    // The first page has no year, so the second decides, and the message names the later of its
    // two years.
    QTest::newRow("year only on the second page")
        << "Trust and loyalty in small organisations: a study" << "Muller, J." << "2011" << reference
        << "Trust and Loyalty in Small Organisations: A Study\nMuller" << "Received 2016, published 2017" << ""
        << QStringList{"Year 2011 in the record, 2017 on the second page"};
    // A detail counts as contradicted if the PDF shows another value; a missing one proves
    // nothing.
    QTest::newRow("no year in the PDF is no contradiction")
        << "Trust" << "Trust, A." << "2011" << "" << "Trust\nby A. Trust" << "" << "" << QStringList{};
    // Müller is on the page but is second in the record; just the first author is looked for.
    QTest::newRow("another first author")
        << "Trust and loyalty in small organisations: a study" << "Garcia, P., & Müller, J." << "2018" << reference
        << page << "" << "" << QStringList{"First author Garcia in the record, not named on the first two pages"};
    // The message quotes the title from the PDF's metadata if there is one; the next row has none
    // and says where the title was looked for.
    QTest::newRow("another title, the PDF's named")
        << "Loyalty programmes in retail" << "Müller, J." << "2018" << reference << page << ""
        << "Trust and Loyalty in Small Organisations"
        << QStringList{"Title \u201CLoyalty programmes in retail\u201D in the record, \u201CTrust and Loyalty in Small "
                       "Organisations\u201D in the PDF"};
    QTest::newRow("another title, no PDF title")
        << "Loyalty programmes in retail" << "Müller, J." << "2018" << reference << page << "" << ""
        << QStringList{"Title \u201CLoyalty programmes in retail\u201D in the record, not on the first two pages"};
    // The metadata title alone is enough for a match, although the pages show another title.
    QTest::newRow("the metadata title counts")
        << "Loyalty programmes in retail" << "Müller, J." << "2018" << reference << page << ""
        << "Loyalty Programmes in Retail" << QStringList{};
    QTest::newRow("title with & for and")
        << "Trust & loyalty in small organisations: a study" << "Müller, J." << "2018" << reference << page << ""
        << "" << QStringList{};
    // The two DOIs share their beginning and differ in the last parts; they are compared as a
    // whole.
    QTest::newRow("another DOI")
        << "Trust and loyalty in small organisations: a study" << "Müller, J." << "2018"
        << "Müller, J. (2018). Trust. https://doi.org/10.1016/j.jot.2018.09.999" << page << "" << ""
        << QStringList{"DOI 10.1016/j.jot.2018.09.999 in the record, 10.1016/j.jot.2018.01.002 on the first page"};
    // The DOI is joined over the line end before the comparison. Cut off at "jot." it would look
    // like another DOI.
    QTest::newRow("a DOI broken over two lines")
        << "Trust" << "Trust, A." << "2018" << "doi:10.1016/j.jot.2018.01.002" << "Trust by A. Trust 2018\ndoi:10.1016/j.\njot.2018.01.002"
        << "" << "" << QStringList{};
    QTest::newRow("no DOI in the PDF is no contradiction")
        << "Trust" << "Trust, A." << "2018" << "doi:10.1016/j.jot.2018.01.002" << "Trust by A. Trust 2018" << ""
        << "" << QStringList{};
    // With no text on the pages nothing is reported, though the metadata title X differs from the
    // record's and neither author nor year can be found.
    QTest::newRow("a PDF without text") << "Trust" << "Garcia, P." << "2019" << "doi:10.1/x" << "  " << "" << "X"
                                        << QStringList{};
}

void TestEvidence::cross_check()
{
    QFETCH(QString, title);
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(QString, reference);
    QFETCH(QString, first_page);
    QFETCH(QString, second_page);
    QFETCH(QString, pdf_title);
    QFETCH(QStringList, items);
    JournalReview r;
    r.title = title;
    r.authors = authors;
    r.year = year;
    r.reference = reference;
    QStringList got;
    // The texts are compared as the user would read them, so a changed wording fails here too.
    for (const evidence::CheckItem& c : evidence_check::cross_check(r, {first_page, second_page, pdf_title})) got << c.text;
    QCOMPARE(got, items);
}

void TestEvidence::publication_year_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("year");
    QTest::newRow("beside a copyright sign") << "Smith (2021) said so.\n\u00A9 2017 The Authors" << "2017";
    QTest::newRow("latest otherwise") << "Smith (2011) and Lee (2014)" << "2014";
    QTest::newRow("none") << "No years here" << "";
    // 2091 would be the latest but lies ahead, so 2015 is taken.
    QTest::newRow("not in the future") << "Projected for 2091, seen 2015" << "2015";
}

void TestEvidence::publication_year()
{
    QFETCH(QString, page);
    QFETCH(QString, year);
    // An empty string stands for no year found.
    QCOMPARE(evidence_check::_publication_year(page), year);
}

void TestEvidence::stored_form_round_trip()
{
    evidence::ArticleEvidence e;
    e.pages = 12;
    evidence::StatementEvidence s;
    s.field = QStringLiteral("summary");
    // Markup, a percent sign and, in the passage below, accented letters must come back unchanged
    // from the JSON text.
    s.text = QStringLiteral("Trust <b>rose</b> by 31%.");
    s.start = 4;
    s.length = 25;
    s.verdict = Verdict::number_missing;
    s.missing_numbers = {QStringLiteral("31")};
    s.missing_terms = {QStringLiteral("nurse burnout")};
    // 0.8125 is 13/16 and exact in binary, so the score can be compared for equality.
    s.passages = {{QStringLiteral("Trust rose by 30 \u00E9l\u00E8ves."), 3, 41, 2, 1200, 0.8125}};
    e.statements = {s};
    e.checks = {{QStringLiteral("year"), QStringLiteral("2019"), QStringLiteral("2018"),
                 QStringLiteral("Year 2019 in the record, 2018 on the first page")}};
    // The JSON is written out as text and parsed again, so the test covers what would be stored
    // and not just the object in memory.
    const evidence::ArticleEvidence back = evidence::from_json(nlohmann::json::parse(evidence::to_json(e).dump()));
    QCOMPARE(back, e);
    // One unsupported statement and one differing detail of the record make two things to check.
    QCOMPARE(back.check_count(), 2);
    QCOMPARE(back.supported(), 0);
}

void TestEvidence::stored_form_refuses_damage_data()
{
    QTest::addColumn<QString>("json");
    // Valid JSON, but a list where an object is expected.
    QTest::newRow("not an object") << "[]";
    QTest::newRow("no statements") << R"({"source":"text","pages":1,"checks":[]})";
    // Complete but for the verdict, so that nothing else can cause the refusal.
    QTest::newRow("unknown verdict")
        << R"({"source":"text","pages":1,"checks":[],"statements":[{"field":"summary","text":"x","start":0,"length":1,)"
           R"("list_item":false,"verdict":"maybe","missing_numbers":[],"missing_terms":[],"passages":[],"support":-1}]})";
    // The index 0 points to the first passage, but the list is empty. Let through, it would make a
    // reader of the support reach past the end.
    QTest::newRow("support out of range")
        << R"({"source":"text","pages":1,"checks":[],"statements":[{"field":"summary","text":"x","start":0,"length":1,)"
           R"("list_item":false,"verdict":"supported","missing_numbers":[],"missing_terms":[],"passages":[],"support":0}]})";
    QTest::newRow("unknown source") << R"({"source":"scan","pages":1,"checks":[],"statements":[]})";
}

void TestEvidence::stored_form_refuses_damage()
{
    QFETCH(QString, json);
    // The parsing is inside the check as well, so the rows must be well-formed JSON: a syntax
    // error would throw another type and fail the test.
    QVERIFY_THROWS_EXCEPTION(evidence::FormatError, evidence::from_json(nlohmann::json::parse(json.toStdString())));
}

// No application object is created; these tests need neither an event loop nor a window.
QTEST_APPLESS_MAIN(TestEvidence)
#include "tst_evidence.moc"
