/*
 * Turns the JSON object of an extraction reply into the article-data map, with every value stored
 * as cleaned text. _normalise_article_data drives the work: the reply is flattened to strings, a
 * blank year or journal is looked up in the article's own text, gaps in the review fields are
 * filled, and then the theory and construct lists are tidied against each other. Each step takes
 * the map by value and hands it on, so the steps share only constant tables and patterns. The
 * order matters, because later steps rely on what earlier ones have filled in or dropped.
 */
#include "modules/ai_normalize.h"

#include "modules/text_util.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

namespace ai_handler {

namespace {

using json = nlohmann::ordered_json;

// With this option \d, \s and \b follow Unicode properties, so spaces and word edges in
// non-English text are recognised too.
constexpr auto UNICODE = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto UNICODE_CI = QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// Compared in lower case with a whole value, so "None" is blanked while "none of the above" stays.
const QStringList PLACEHOLDER_VALUES = {
    QStringLiteral("not applicable"), QStringLiteral("na"),  QStringLiteral("none"),         QStringLiteral("null"),
    QStringLiteral("unknown"),        QStringLiteral("n/a"), QStringLiteral("not provided"),
};
const QStringList REQUIRED_KEYS = REVIEW_FIELD_KEYS;
// When blank, these stay empty instead of getting NOT_EXPLICITLY_STATED; see
// _validate_article_fields.
const QStringList CRITICAL_KEYS = {
    QStringLiteral("year"),    QStringLiteral("title"),     QStringLiteral("authors"),
    QStringLiteral("journal"), QStringLiteral("reference"),
};
// The lone brackets and braces catch scraps of JSON that ended up as a value.
const QStringList EMPTY_LIKE_VALUES = {
    QString(),           QStringLiteral("none"), QStringLiteral("null"), QStringLiteral("unknown"),
    QStringLiteral("["), QStringLiteral("]"),    QStringLiteral("{"),    QStringLiteral("}"),
};
const QStringList USELESS_THEORY_VALUES = {
    QStringLiteral("not stated"),
    QStringLiteral("not mentioned"),
    QString(),
    QStringLiteral("na"),
    QStringLiteral("none"),
    QStringLiteral("n/a"),
    QStringLiteral("not provided"),
    QStringLiteral("not explicitly stated"),
};
const QStringList THEORY_SOURCE_FIELDS = {
    QStringLiteral("theories_frameworks"), QStringLiteral("summary"),          QStringLiteral("methodology"),
    QStringLiteral("key_findings"),        QStringLiteral("research_problem"),
};
// Searched for as substrings of a lower-case theory entry, so entries here must be lower case, and
// a short one such as "item" also hits longer words that contain it.
const QStringList MEASUREMENT_MARKERS = {
    QStringLiteral("scale"),           QStringLiteral("items"),          QStringLiteral("item"),
    QStringLiteral("cronbach"),        QStringLiteral("alpha"),          QStringLiteral("reliability"),
    QStringLiteral("validity"),        QStringLiteral("questionnaire"),  QStringLiteral("survey"),
    QStringLiteral("measured"),        QStringLiteral("assessed using"), QStringLiteral("operationalised"),
    QStringLiteral("operationalized"),
};
// Matched against a whole entry, not as substrings: "conceptual model" is dropped, "conceptual
// model of trust" is kept.
const QStringList GENERIC_FRAMEWORK_NAMES = {
    QStringLiteral("conceptual model"),
    QStringLiteral("theoretical model"),
    QStringLiteral("conceptual framework"),
    QStringLiteral("theoretical framework"),
};
// Searched for as substrings of a construct, so "business model innovation" counts as holding a
// role word.
const QStringList ROLE_WORDS = {
    QStringLiteral("theory"),
    QStringLiteral("framework"),
    QStringLiteral("model"),
    QStringLiteral("paradigm"),
};
// Values are never null strings: the store maps a null QString to SQL NULL.
const QString EMPTY = QStringLiteral("");
constexpr qsizetype REPAIR_WINDOW_CHARS = 4000;
// The shortest words journal_line_re looks for have six letters, so a shorter line could not match
// anyway and is passed over without running the pattern.
constexpr qsizetype MIN_JOURNAL_LINE_CHARS = 6;
// space, full stop, semicolon, en dash, hyphen
constexpr char16_t JOURNAL_TRIM_SET[] = u" .;\u2013-";

const QRegularExpression& year_re()
{
    // The look-arounds refuse four digits inside a longer number: "120195" gives nothing, "2019a"
    // gives 2019. Years outside 1900 to 2099 do not match, and in "2015-2019" the first one is
    // found.
    static const QRegularExpression re(QStringLiteral(R"((?<!\d)(19|20)\d{2}(?!\d))"), UNICODE);
    return re;
}

const QRegularExpression& journal_cut_re()
{
    // Matches from the first volume, issue or page word to the end of the line. The word edges
    // keep longer words whole, so the "no" in "Innovation" does not cut the name.
    static const QRegularExpression re(QStringLiteral(R"(\b(?:vol\.?|volume|issue|no\.?|pp\.?|pages?)\b.*$)"), UNICODE_CI);
    return re;
}

const QRegularExpression& journal_line_re()
{
    static const QRegularExpression re(
        QStringLiteral(R"(\b(journal|review|quarterly|bulletin|annals|proceedings|transactions)\b)"), UNICODE_CI);
    return re;
}

const QRegularExpression& generic_framework_phrase_re()
{
    // There is no case-insensitive option here, so the caller must pass lower-case, trimmed text.
    // The anchors demand the whole value: "theoretical lens" matches, "theoretical lens of trust"
    // does not.
    static const QRegularExpression re(
        QStringLiteral(R"(\A(?:(conceptual|theoretical)\s+(framework|model|approach|lens))\z)"), UNICODE);
    return re;
}

const QRegularExpression& named_theory_re()
{
    // Case is ignored, so the leading [A-Z] accepts a small letter as well and a match starts at
    // the earliest letter from which a role word is in reach. "drawing on social exchange theory"
    // is therefore matched whole, and lead_in_re has to take off the opening words afterwards. The
    // lazy repeat ends the match at the first role word.
    static const QRegularExpression re(
        QStringLiteral(u"([A-Z][A-Za-z0-9\\s\\-\u2013\u2014]{3,100}?\\s+(?:theory|framework|model|paradigm))"), UNICODE_CI);
    return re;
}

// Maximal runs of the characters the named-theory pattern's class accepts (same options, so
// the same characters), and the role words a match must end with.
const QRegularExpression& theory_run_re()
{
    static const QRegularExpression re(QStringLiteral(u"[A-Za-z0-9\\s\\-\u2013\u2014]+"), UNICODE_CI);
    return re;
}

const QRegularExpression& role_word_re()
{
    static const QRegularExpression re(QStringLiteral("theory|framework|model|paradigm"), UNICODE_CI);
    return re;
}

const QRegularExpression& lead_in_re()
{
    static const QRegularExpression re(QStringLiteral(R"(^(grounded in|drawing on|draws on|based on|guided by)\s+)"),
                                       UNICODE_CI);
    return re;
}

// The line breaks at which text is split into lines.
const QRegularExpression& line_break_re()
{
    return text_util::line_break_re();
}

// A JSON value other than a string or a list, as text (numbers in their usual decimal form).
QString scalar_text(const json& value)
{
    // Strings are taken directly because dump() would put them in quotes and escape them. A JSON
    // null becomes "null", which _clean_value then blanks; a nested object becomes compact JSON
    // text. The replace handler keeps invalid UTF-8 from throwing.
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// "Journal of Marketing; Vol. 12" is cut before "Vol" and then loses the trailing space and
// semicolon, leaving "Journal of Marketing". A value that begins with such a word becomes empty.
QString cut_journal(const QString& value)
{
    QString out = value;
    const QRegularExpressionMatch m = journal_cut_re().match(out);
    if (m.hasMatch()) out.truncate(m.capturedStart());
    return text_util::strip_chars(out, JOURNAL_TRIM_SET);
}

bool contains_any(const QString& text, const QStringList& needles)
{
    return std::any_of(needles.cbegin(), needles.cend(), [&](const QString& n) { return text.contains(n); });
}

// Parts of a ";"-separated list (after "," became ";" when `commas_too`), trimmed, none empty.
QStringList split_list(const QString& value, bool commas_too)
{
    QString text = value;
    if (commas_too) text.replace(u',', u';');
    QStringList parts;
    for (const QString& part : text.split(u';')) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    return parts;
}

bool is_not_explicitly_stated(const QString& value)
{
    return value.toLower() == u"not explicitly stated";
}

}  // namespace

QString _value(const ArticleData& data, const QString& key)
{
    return data.value(key).toString();
}

bool _has(const ArticleData& data, const QString& key)
{
    return data.contains(key);
}

void _set(ArticleData& data, const QString& key, const QString& value)
{
    data.set(key, QVariant(value.isNull() ? EMPTY : value));
}

// Quotes go before the placeholder test, so a quoted "N/A" is recognised as well. Inner runs of
// white space, line breaks included, become single spaces.
QString _clean_value(const QString& value)
{
    QString s = value.trimmed();
    s = text_util::strip_chars(s, u"\"");
    s = text_util::strip_chars(s, u"'");
    s = s.trimmed();
    if (PLACEHOLDER_VALUES.contains(s.toLower())) return EMPTY;
    return s.simplified();
}

QStringList _find_named_theories(const QString& text)
{
    // Every character of a match belongs to the pattern's class and the pattern has no anchors
    // or look-arounds, so matches never cross a run of class characters: searching only the
    // runs that hold a role word finds the same matches, in the same order, much faster.
    QStringList out;
    auto runs = theory_run_re().globalMatch(text);
    while (runs.hasNext()) {
        const QRegularExpressionMatch run = runs.next();
        const QStringView view = run.capturedView(0);
        if (!role_word_re().match(view).hasMatch()) continue;
        auto matches = named_theory_re().globalMatch(view);
        while (matches.hasNext()) out << matches.next().captured(0);
    }
    return out;
}

ArticleData _post_process_article_data(const nlohmann::ordered_json& parsed)
{
    ArticleData data;
    // Anything but an object gives an empty map. In the full run the later steps still add the
    // review fields to it.
    if (!parsed.is_object()) return data;
    // Keys are taken as they stand, including those that are not review fields.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        QString text;
        // A list becomes one string with commas: ["trust", "risk"] gives "trust, risk", which the
        // construct steps split again.
        if (it->is_array()) {
            QStringList items;
            for (const json& item : *it) items << _clean_value(scalar_text(item));
            text = items.join(QStringLiteral(", "));
        } else {
            text = _clean_value(scalar_text(*it));
        }
        if (key == u"year" && !text.isEmpty()) {
            const QRegularExpressionMatch m = year_re().match(text);
            // "Published 2019 online" becomes "2019"; "in press" becomes empty, which lets
            // _repair_article_fields search the article for a year.
            text = m.hasMatch() ? m.captured(0) : EMPTY;
        } else if (key == u"journal" && !text.isEmpty()) {
            text = cut_journal(text);
        }
        _set(data, key, text);
    }
    return data;
}

// Fills only blank fields, so a year or journal from the reply is never overwritten. Only the
// start of the article is searched, which keeps years and journals in a later reference list out
// of it.
ArticleData _repair_article_fields(ArticleData data, const QString& capped_text)
{
    const QString window = text_util::left_chars(capped_text, REPAIR_WINDOW_CHARS);
    if (_value(data, QStringLiteral("year")).trimmed().isEmpty()) {
        const QRegularExpressionMatch m = year_re().match(window);
        if (m.hasMatch()) _set(data, QStringLiteral("year"), m.captured(0));
    }
    if (_value(data, QStringLiteral("journal")).trimmed().isEmpty()) {
        for (const QString& raw_line : window.split(line_break_re())) {
            const QString line = raw_line.trimmed();
            if (text_util::char_length(line) < MIN_JOURNAL_LINE_CHARS) continue;
            if (!journal_line_re().match(line).hasMatch()) continue;
            _set(data, QStringLiteral("journal"), cut_journal(line));
            break;
        }
    }
    return data;
}

// Afterwards every review field exists in the map. A "{" as methodology becomes
// NOT_EXPLICITLY_STATED, while the same value as title becomes empty.
ArticleData _validate_article_fields(ArticleData data)
{
    for (const QString& key : REQUIRED_KEYS) {
        QString value = _value(data, key).trimmed();
        if (EMPTY_LIKE_VALUES.contains(value.toLower())) value = EMPTY;
        if (value.isEmpty()) value = CRITICAL_KEYS.contains(key) ? EMPTY : NOT_EXPLICITLY_STATED;
        _set(data, key, value);
    }
    return data;
}

// Works only when the theories field holds nothing useful or just a generic phrase; a field with
// real content is returned untouched. What it finds is raw: a recovered "Theoretical framework" is
// removed later by _enforce_theories_frameworks.
ArticleData _recover_theories_from_gpt_fields(ArticleData data)
{
    const QString current = _value(data, QStringLiteral("theories_frameworks")).trimmed().toLower();
    if (!USELESS_THEORY_VALUES.contains(current) && !generic_framework_phrase_re().match(current).hasMatch()) return data;

    QStringList sources;
    for (const QString& field : THEORY_SOURCE_FIELDS) sources << _value(data, field);
    const QString joined = sources.join(u' ');

    // Exact duplicates go, first occurrence kept; a set keeps this linear for huge replies.
    QStringList found;
    QSet<QString> seen;
    for (const QString& match : _find_named_theories(joined)) {
        const QString trimmed = match.trimmed();
        if (!seen.contains(trimmed)) {
            seen.insert(trimmed);
            found << trimmed;
        }
    }
    QStringList names;
    // A second pass is needed because removing the opening words can create new duplicates: "based
    // on agency theory" and "agency theory" become the same name.
    seen.clear();
    for (QString match : std::as_const(found)) {
        match.remove(lead_in_re());
        match = match.trimmed();
        if (!seen.contains(match)) {
            seen.insert(match);
            names << match;
        }
    }
    if (names.isEmpty()) {
        _set(data, QStringLiteral("theories_frameworks"), NOT_EXPLICITLY_STATED);
        return data;
    }
    // The comparison is case-sensitive, so capitals sort before small letters.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    _set(data, QStringLiteral("theories_frameworks"), names.join(QStringLiteral("; ")));
    return data;
}

// Splits at semicolons only, so a name with commas in it stays whole. "Likert scale; Agency
// theory; agency theory" gives "Agency theory": the first part holds "scale", the last repeats a
// name already seen, and the first spelling is the one kept.
ArticleData _enforce_theories_frameworks(ArticleData data)
{
    const QString value = _value(data, QStringLiteral("theories_frameworks")).trimmed();
    if (value.isEmpty() || is_not_explicitly_stated(value)) {
        _set(data, QStringLiteral("theories_frameworks"), NOT_EXPLICITLY_STATED);
        return data;
    }
    QSet<QString> seen;
    QStringList kept;
    for (const QString& part : split_list(value, false)) {
        const QString lower = part.toLower();
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        if (contains_any(lower, MEASUREMENT_MARKERS)) continue;
        if (GENERIC_FRAMEWORK_NAMES.contains(lower)) continue;
        kept << part;
    }
    _set(data, QStringLiteral("theories_frameworks"),
         kept.isEmpty() ? NOT_EXPLICITLY_STATED : kept.join(QStringLiteral("; ")));
    return data;
}

// Commas separate terms here too: "Trust, risk; trust" becomes "Trust; risk".
ArticleData _enforce_key_constructs_concepts(ArticleData data)
{
    const QString value = _value(data, QStringLiteral("key_constructs_concepts")).trimmed();
    if (value.isEmpty()) {
        // A missing key stays missing; a blank one becomes empty.
        if (_has(data, QStringLiteral("key_constructs_concepts")))
            _set(data, QStringLiteral("key_constructs_concepts"), value);
        return data;
    }
    QSet<QString> seen;
    QStringList kept;
    for (const QString& part : split_list(value, true)) {
        const QString lower = part.toLower();
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        kept << part;
    }
    _set(data, QStringLiteral("key_constructs_concepts"), kept.join(QStringLiteral("; ")));
    return data;
}

// With "Agency theory" as the theory, "Trust; Agency theory; business model" is reduced to
// "Trust". Without a stated theory the constructs are left alone, role words included. If no term
// survives, the field becomes the empty string.
ArticleData _filter_constructs_against_theories(ArticleData data)
{
    const QString theories = _value(data, QStringLiteral("theories_frameworks")).trimmed();
    const QString constructs = _value(data, QStringLiteral("key_constructs_concepts")).trimmed();
    if (theories.isEmpty() || is_not_explicitly_stated(theories) || constructs.isEmpty()) return data;

    QSet<QString> theory_names;
    for (const QString& name : split_list(theories, true)) theory_names.insert(name.toLower());
    QStringList kept;
    for (const QString& term : split_list(constructs, true)) {
        const QString lower = term.toLower();
        if (theory_names.contains(lower) || contains_any(lower, ROLE_WORDS)) continue;
        kept << term;
    }
    _set(data, QStringLiteral("key_constructs_concepts"), kept.join(QStringLiteral("; ")));
    return data;
}

// Recovery must come before _enforce_theories_frameworks so that recovered names are filtered as
// well, and the constructs are compared last, against the final theory list.
ArticleData _normalise_article_data(const nlohmann::ordered_json& parsed, const QString& capped_text)
{
    ArticleData data = _post_process_article_data(parsed);
    data = _repair_article_fields(std::move(data), capped_text);
    data = _validate_article_fields(std::move(data));
    data = _recover_theories_from_gpt_fields(std::move(data));
    data = _enforce_theories_frameworks(std::move(data));
    data = _enforce_key_constructs_concepts(std::move(data));
    return _filter_constructs_against_theories(std::move(data));
}

}  // namespace ai_handler
