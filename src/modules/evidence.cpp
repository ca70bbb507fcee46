/*
 * Turns the evidence of one article into JSON and back, and counts its supported statements.
 * to_json walks the statements, their passages and the checks, writing enums by name and text as
 * UTF-8. from_json walks the same keys through small typed readers that throw FormatError for a
 * missing key or a wrong type, so a damaged document gives an exception and no half-filled result.
 * The two directions share no table: a key or an enum name changed in one has to be changed in the
 * other, or stored evidence stops being readable.
 */
#include "modules/evidence.h"

#include <algorithm>

namespace evidence {

namespace {

using nlohmann::json;

// These names are part of the stored format; from_json compares against the same spellings. The
// switch has no default, so a compiler can warn about a new enumerator, and not_found leaves
// through the last return, which also covers a value outside the enum.
const char* verdict_name(Verdict v)
{
    switch (v) {
        case Verdict::supported:
            return "supported";
        case Verdict::number_missing:
            return "number_missing";
        case Verdict::term_missing:
            return "term_missing";
        case Verdict::not_found:
            break;
    }
    return "not_found";
}

const char* source_name(Source s)
{
    switch (s) {
        case Source::no_text:
            return "no_text";
        case Source::no_pdf:
            return "no_pdf";
        case Source::text:
            break;
    }
    return "text";
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Returns a reference into the given object, so the result is valid while that object lives
// unchanged. The key is looked up with find because operator[] on a const json does not allow for
// an absent key.
const json& member(const json& object, const char* key)
{
    if (!object.is_object()) throw FormatError("evidence: an object was expected");
    const auto it = object.find(key);
    if (it == object.end()) throw FormatError(std::string("evidence: no ") + key);
    return *it;
}

QString text_of(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_string()) throw FormatError(std::string("evidence: ") + key + " is no text");
    return QString::fromStdString(v.get<std::string>());
}

// Takes signed and unsigned integers but no floating-point value: 3 passes, 3.0 throws.
qint64 integer_of(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_number_integer()) throw FormatError(std::string("evidence: ") + key + " is no integer");
    return v.get<qint64>();
}

// Takes integers too, so a score written as 1 reads as 1.0.
double number_of(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_number()) throw FormatError(std::string("evidence: ") + key + " is no number");
    return v.get<double>();
}

const json& array_of(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_array()) throw FormatError(std::string("evidence: ") + key + " is no list");
    return v;
}

}  // namespace

int ArticleEvidence::supported() const
{
    return int(std::count_if(statements.cbegin(), statements.cend(), [](const StatementEvidence& s) { return s.supported(); }));
}

json to_json(const ArticleEvidence& e)
{
    // Starting from json::array() makes an empty list come out as []; a default json would be
    // null, which array_of rejects on reading. The same holds for the other lists below.
    json statements = json::array();
    for (const StatementEvidence& s : e.statements) {
        json passages = json::array();
        for (const Passage& p : s.passages)
            passages.push_back({{"text", utf8(p.text)},
                                {"page", p.page},
                                {"sentence", p.sentence},
                                {"sentences", p.sentences},
                                {"offset", qint64(p.offset)},
                                {"score", p.score}});
        json missing = json::array();
        for (const QString& m : s.missing_numbers) missing.push_back(utf8(m));
        json missing_terms = json::array();
        for (const QString& m : s.missing_terms) missing_terms.push_back(utf8(m));
        // A braced list of pairs that each begin with a string becomes a JSON object. The passages
        // keep their order, since support is an index into them.
        statements.push_back({{"field", utf8(s.field)},
                              {"text", utf8(s.text)},
                              {"start", qint64(s.start)},
                              {"length", qint64(s.length)},
                              {"list_item", s.list_item},
                              {"verdict", verdict_name(s.verdict)},
                              {"missing_numbers", missing},
                              {"missing_terms", missing_terms},
                              {"passages", passages},
                              {"support", s.support}});
    }
    json checks = json::array();
    for (const CheckItem& c : e.checks)
        checks.push_back({{"kind", utf8(c.kind)}, {"record", utf8(c.record)}, {"pdf", utf8(c.pdf)}, {"text", utf8(c.text)}});
    return {{"source", source_name(e.source)}, {"pages", e.pages}, {"statements", statements}, {"checks", checks}};
}

ArticleEvidence from_json(const json& j)
{
    ArticleEvidence e;
    const QString source = text_of(j, "source");
    if (source == u"text")
        e.source = Source::text;
    else if (source == u"no_text")
        e.source = Source::no_text;
    else if (source == u"no_pdf")
        e.source = Source::no_pdf;
    else
        throw FormatError("evidence: unknown source");
    e.pages = int(integer_of(j, "pages"));
    for (const json& s : array_of(j, "statements")) {
        StatementEvidence out;
        out.field = text_of(s, "field");
        out.text = text_of(s, "text");
        out.start = integer_of(s, "start");
        out.length = integer_of(s, "length");
        // Read strictly: 0, 1 or the text "true" is refused.
        const json& item = member(s, "list_item");
        if (!item.is_boolean()) throw FormatError("evidence: list_item is no boolean");
        out.list_item = item.get<bool>();
        const QString verdict = text_of(s, "verdict");
        if (verdict == u"supported")
            out.verdict = Verdict::supported;
        else if (verdict == u"number_missing")
            out.verdict = Verdict::number_missing;
        else if (verdict == u"term_missing")
            out.verdict = Verdict::term_missing;
        else if (verdict == u"not_found")
            out.verdict = Verdict::not_found;
        else
            throw FormatError("evidence: unknown verdict");
        for (const json& m : array_of(s, "missing_numbers")) {
            if (!m.is_string()) throw FormatError("evidence: a missing number is no text");
            out.missing_numbers.append(QString::fromStdString(m.get<std::string>()));
        }
        for (const json& m : array_of(s, "missing_terms")) {
            if (!m.is_string()) throw FormatError("evidence: a missing term is no text");
            out.missing_terms.append(QString::fromStdString(m.get<std::string>()));
        }
        for (const json& p : array_of(s, "passages")) {
            Passage passage;
            passage.text = text_of(p, "text");
            passage.page = int(integer_of(p, "page"));
            passage.sentence = int(integer_of(p, "sentence"));
            passage.sentences = int(integer_of(p, "sentences"));
            passage.offset = integer_of(p, "offset");
            passage.score = number_of(p, "score");
            out.passages.append(passage);
        }
        out.support = int(integer_of(s, "support"));
        // Checked once the passages are in place, since they set the range: with three passages -1
        // to 2 pass and 3 throws; with none, -1 is the one value accepted. After testing for -1,
        // callers can index passages with it.
        if (out.support < -1 || out.support >= out.passages.size()) throw FormatError("evidence: support out of range");
        e.statements.append(out);
    }
    // Filled by position, in the order CheckItem declares its fields. As they are all QString,
    // reordering them there would swap values here without a compile error.
    for (const json& c : array_of(j, "checks"))
        e.checks.append({text_of(c, "kind"), text_of(c, "record"), text_of(c, "pdf"), text_of(c, "text")});
    return e;
}

}  // namespace evidence
