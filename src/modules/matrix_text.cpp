/*
 * Turns raw field values, which may be plain text, JSON or JSON held in a text, into clean items,
 * comparison keys and short labels for the grids. flatten_to_items() breaks a value into
 * normalised items, canonical_key() reduces a text to a form in which spelling variants compare
 * equal, and display_label_for_field() shortens a text by the rules of its field. The row readers
 * at the end take ids, texts and citations from JSON rows. The functions share no mutable state,
 * and their results depend only on their arguments.
 */
#include "modules/matrix_text.h"

#include "modules/text_util.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace matrix_text {

namespace {

// Without this option "\s" would miss characters such as the no-break space, which trimmed()
// removes, and the patterns would disagree with is_ws().
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// White space as trimmed() sees it; "\s" in the patterns matches the same characters (PCRE2
// adds only U+180E, which Unicode no longer counts as a space). The hot helpers scan for it
// directly instead of running the pattern.
bool is_ws(QChar c)
{
    return c.isSpace();
}

// Has to accept the same characters as split_re(), whose splitting split_text_items() reproduces
// by hand.
bool is_split_char(QChar c)
{
    return c == u'\n' || c == u';' || c == u'\u2022';
}

// Characters removed from both ends of a label (space, comma, semicolon, colon).
constexpr QStringView kLabelEdge = u" ,;:";

QString strip_label_edge(const QString& s)
{
    return text_util::strip_chars(s, kLabelEdge);
}

QString remove_parens(const QString& s)
{
    QString out = s;
    out.remove(paren_re());
    return out;
}

// Upper-cases the first character (a whole code point) and keeps the rest as it is.
QString upper_first(const QString& s)
{
    if (s.isEmpty()) return s;
    const QString first = text_util::left_chars(s, 1);
    // The first character may take two UTF-16 units, so the rest starts at first.size() and not at
    // 1.
    return first.toUpper() + s.mid(first.size());
}

// Cuts a leading phrase from a research-gap or findings sentence: the first prefix that the
// folded sentence starts with is removed, counted in characters of the sentence.
QString cut_leading_phrase(const QString& sentence, const std::initializer_list<QStringView>& prefixes)
{
    // The prefixes have to be given in folded form, since only the sentence is folded here. "The
    // findings show that: trust matters" loses the phrase and then the ": ", leaving "trust
    // matters". A sentence that is nothing but the phrase becomes empty.
    const QString folded = text_util::casefold(sentence);
    for (QStringView prefix : prefixes) {
        if (folded.startsWith(prefix)) {
            const QString head = text_util::left_chars(sentence, text_util::char_length(prefix));
            return strip_label_edge(sentence.mid(head.size()));
        }
    }
    return sentence;
}

QString to_qstring(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool looks_like_json_container(const QString& s)
{
    // Only a cheap look at both ends. "[see note]" passes it too, and try_parse_json() then finds
    // that it is not JSON.
    return (s.startsWith(u'{') && s.endsWith(u'}')) || (s.startsWith(u'[') && s.endsWith(u']'));
}

// Splits one text into items: separators ";", "•" and line feeds (already spaces after the
// normalisation, so in effect only ";" and "•"), then short chunks at commas.
void split_text_items(const QString& raw, QStringList& out)
{
    const QString text = normalise_text(raw);
    if (text.isEmpty()) return;
    // Splitting at runs of separators, as split_re() does; the empty pieces between
    // neighbouring separators are skipped below anyway.
    qsizetype begin = 0;
    // Runs one step past the last character, so the end of the text closes the final chunk as a
    // separator would.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_split_char(text[i])) continue;
        const QString chunk = text.mid(begin, i - begin).trimmed();
        begin = i + 1;
        if (chunk.isEmpty()) continue;
        // Commas separate items only in chunks under 180 characters; a longer chunk is treated as
        // prose and kept whole. "trust, risk; cost" gives "trust", "risk" and "cost".
        if (chunk.contains(u',') && text_util::char_length(chunk) < 180) {
            QStringList parts;
            for (const QString& p : chunk.split(u',')) {
                const QString part = p.trimmed();
                if (!part.isEmpty()) parts << part;
            }
            // With fewer than two parts the comma separated nothing, so the chunk goes out
            // unchanged: "trust," keeps its comma.
            if (parts.size() > 1) {
                out << parts;
                continue;
            }
        }
        out << chunk;
    }
}

void append_normalised(const QStringList& items, QStringList& out)
{
    // Order and duplicates are kept; only items that are empty after normalising are dropped.
    for (const QString& item : items) {
        QString n = normalise_text(item);
        if (!n.isEmpty()) out << std::move(n);
    }
}

}  // namespace

// Like the patterns after it, compiled once on the first call and then shared; the language makes
// the initialisation of a local static safe across threads.
const QRegularExpression& ws_re()
{
    static const QRegularExpression re(QStringLiteral("\\s+"), kUnicode);
    return re;
}

const QRegularExpression& split_re()
{
    static const QRegularExpression re(QStringLiteral("[\\n;\\x{2022}\u2022]+"), kUnicode);
    return re;
}

const QRegularExpression& sentence_end_re()
{
    // White space must follow the mark, so the point in "3.5" ends no sentence, and neither does a
    // mark at the very end of the text.
    static const QRegularExpression re(QStringLiteral("[.!?]\\s+"), kUnicode);
    return re;
}

const QRegularExpression& paren_re()
{
    // A match runs to the first ")", so an opening bracket that is never closed stays in the text.
    static const QRegularExpression re(QStringLiteral("\\([^)]*\\)"), kUnicode);
    return re;
}

const QRegularExpression& non_alnum_re()
{
    // Expects folded text: an upper-case letter counts as a character to replace.
    static const QRegularExpression re(QStringLiteral("[^a-z0-9 ]+"), kUnicode);
    return re;
}

QString safe_str(const FieldValue& v)
{
    if (v.is_null() || v.is_discarded()) return {};
    if (v.is_string()) return to_qstring(v.get_ref<const std::string&>());
    // Numbers, booleans and containers become compact JSON text, such as "7" or "true". With the
    // replace handler, bytes that are not valid UTF-8 are substituted; the default handler would
    // throw.
    return to_qstring(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Strip, then one space for every run matched by ws_re(). Most values are already clean and
// come back shared, without a copy.
QString normalise_text(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && is_ws(s[b])) ++b;
    while (e > b && is_ws(s[e - 1])) --e;
    // Clean means that each inner blank is a single plain space. A tab fails the test even when it
    // stands alone, because it has to become a space: "a\tb  c" ends as "a b c". Text of blanks
    // only leaves b equal to e, skips the loop and returns empty.
    bool clean = true;
    for (qsizetype i = b; i < e && clean; ++i) {
        if (is_ws(s[i]) && (s[i] != u' ' || is_ws(s[i + 1]))) clean = false;  // s[e - 1] is no space
    }
    if (clean) return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
    QString out;
    out.reserve(e - b);
    bool in_run = false;
    for (qsizetype i = b; i < e; ++i) {
        if (is_ws(s[i])) {
            if (!in_run) out += u' ';
            in_run = true;
        } else {
            out += s[i];
            in_run = false;
        }
    }
    return out;
}

// Fold, then "&" -> " and ", the dashes and "/" -> " ", every run outside [a-z0-9 ] -> " ",
// white-space runs collapsed, stripped. All of that leaves the runs of [a-z0-9] of the folded
// text (and "and" for each "&") joined by single spaces, which is what the loop builds.
QString canonical_key(const QString& s)
{
    const QString folded = text_util::casefold(s);
    QString key;
    key.reserve(folded.size() + 4);
    bool gap = false;
    // A gap is only remembered until the next kept character arrives, so the key cannot begin or
    // end with a space or hold two in a row.
    const auto put = [&](QChar c) {
        if (gap && !key.isEmpty()) key += u' ';
        gap = false;
        key += c;
    };
    for (QChar c : folded) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            put(c);
        } else if (u == u'&') {
            gap = true;
            // "&" is a word of its own, with a gap on both sides: "R&D-based" gives "r and d
            // based".
            put(u'a');
            key += QStringLiteral("nd");
            gap = true;
        } else {
            // Letters that remain outside a-z after folding act as separators as well, so a text
            // made up of such letters gives an empty key.
            gap = true;
        }
    }
    return key;
}

QString to_title_case_preserving_acronyms(const QString& text)
{
    // Only the first character of a word changes, which is what keeps acronyms: "PLS-SEM model"
    // becomes "PLS-SEM Model". Runs of white space between words shrink to one space.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ws(text[i])) ++i;
        qsizetype j = i;
        while (j < text.size() && !is_ws(text[j])) ++j;
        // Both positions are equal only when trailing white space has been skipped up to the end.
        if (j > i) {
            if (!out.isEmpty()) out += u' ';
            const QStringView word = QStringView(text).mid(i, j - i);
            const char16_t first = word.front().unicode();
            if (first < 0x80) {
                // ASCII needs no case table; everything else goes through Qt's full mapping.
                out += (first >= u'a' && first <= u'z') ? QChar(char16_t(first - u'a' + u'A')) : word.front();
                out += word.mid(1);
            } else {
                out += upper_first(word.toString());
            }
        }
        i = j;
    }
    return out;
}

QString first_sentence(const QString& text)
{
    const QString t = text.trimmed();
    const QRegularExpressionMatch m = sentence_end_re().match(t);
    if (!m.hasMatch()) return t;
    // The mark is cut off together with what follows: "Trust matters. It grows." gives "Trust
    // matters". A text of one sentence returned above keeps its final mark.
    return t.left(m.capturedStart()).trimmed();
}

QString clip(const QString& text, qsizetype max_len)
{
    // Trimmed first, so that surrounding blanks do not use up the length limit.
    return text_util::shorten(text.trimmed(), max_len);
}

QString clean_phrase(const QString& text)
{
    return strip_label_edge(normalise_text(text));
}

FieldValue try_parse_json(const FieldValue& v)
{
    if (!v.is_string()) return v;
    const QString s = to_qstring(v.get_ref<const std::string&>()).trimmed();
    if (s.isEmpty() || !looks_like_json_container(s)) return v;
    // With exceptions off, a failed parse returns a discarded value, and the caller then gets its
    // text back unchanged. Only one level is opened; JSON held in texts inside the result stays
    // text.
    FieldValue parsed = FieldValue::parse(s.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return v;
    return parsed;
}

QStringList flatten_to_items(const FieldValue& v)
{
    // Plain texts are by far the common case: avoid copying the value when it cannot be JSON.
    if (v.is_string()) {
        const QString text = to_qstring(v.get_ref<const std::string&>());
        const QString stripped = text.trimmed();
        if (stripped.isEmpty() || !looks_like_json_container(stripped)) {
            QStringList items;
            split_text_items(text, items);
            QStringList out;
            append_normalised(items, out);
            return out;
        }
    }
    const FieldValue p = try_parse_json(v);
    QStringList out;
    if (p.is_null() || p.is_discarded()) return out;
    if (p.is_array()) {
        QStringList items;
        // Each element takes the full path again, so nested containers and JSON held in a text are
        // opened too: ["trust; risk", {"a": "cost"}] gives "trust", "risk" and "cost".
        for (const FieldValue& e : p) items << flatten_to_items(e);
        append_normalised(items, out);
        return out;
    }
    if (p.is_object()) {
        QStringList items;
        // The values are the items and the keys are dropped.
        for (const auto& [key, value] : p.items()) items << flatten_to_items(value);
        if (items.isEmpty()) {
            // When no value yields an item, the keys are taken instead: {"trust": null, "risk":
            // ""} gives "trust" and "risk".
            for (const auto& [key, value] : p.items()) items << flatten_to_items(FieldValue(key));
        }
        append_normalised(items, out);
        return out;
    }
    // Plain texts returned above, so a text gets here only when it had the brackets of JSON but
    // did not parse; it is split like plain text.
    if (p.is_string()) {
        QStringList items;
        split_text_items(to_qstring(p.get_ref<const std::string&>()), items);
        append_normalised(items, out);
        return out;
    }
    // Numbers and booleans remain, and each makes one item: 2021 gives "2021".
    QString s = normalise_text(safe_str(p));
    if (!s.isEmpty()) out << s;
    return out;
}

QString display_label_for_field(const QString& field_name, const QString& raw_label)
{
    const QString text = clean_phrase(raw_label);
    if (text.isEmpty()) return {};

    if (field_name == u"method") {
        // The first needle found anywhere in the text wins, so the order matters: "survey" comes
        // last, or "cross sectional survey" would be reduced to "Survey". "A case study using
        // interviews" gives "Case study".
        static const std::array<std::pair<QStringView, QStringView>, 14> kMethods = {{
            {u"cross sectional survey", u"Cross sectional survey"},
            {u"cross sectional study", u"Cross sectional study"},
            {u"longitudinal study", u"Longitudinal study"},
            {u"longitudinal survey", u"Longitudinal survey"},
            {u"systematic review", u"Systematic review"},
            {u"literature review", u"Literature review"},
            {u"scoping review", u"Scoping review"},
            {u"qualitative study", u"Qualitative study"},
            {u"quantitative study", u"Quantitative study"},
            {u"mixed methods", u"Mixed methods"},
            {u"case study", u"Case study"},
            {u"experiment", u"Experiment"},
            {u"interview", u"Interview"},
            {u"survey", u"Survey"},
        }};
        const QString folded = text_util::casefold(text);
        for (const auto& [needle, label] : kMethods) {
            if (folded.contains(needle)) return label.toString();
        }
        // Without a known method the first sentence is the label, less its bracketed parts:
        // "Regression analysis (n = 210)" gives "Regression analysis". The edge is stripped after
        // the brackets go, since removing them can leave a blank at the end.
        return clip(strip_label_edge(remove_parens(first_sentence(text))), 52);
    }
    if (field_name == u"sample") {
        return clip(strip_label_edge(remove_parens(first_sentence(text))), 52);
    }
    if (field_name == u"context") {
        // Searched in the first sentence only, again in order: "Journal of Construction
        // Engineering" gives "Journal" because that needle precedes "construction".
        static const std::array<std::pair<QStringView, QStringView>, 8> kContexts = {{
            {u"journal of", u"Journal"},
            {u"higher education", u"Higher education"},
            {u"healthcare", u"Healthcare"},
            {u"construction", u"Construction"},
            {u"mining", u"Mining"},
            {u"engineering", u"Engineering"},
            {u"manufacturing", u"Manufacturing"},
            {u"public sector", u"Public sector"},
        }};
        const QString sentence = strip_label_edge(first_sentence(text));
        const QString folded = text_util::casefold(sentence);
        for (const auto& [needle, label] : kContexts) {
            if (folded.contains(needle)) return clip(label.toString(), 28);
        }
        return clip(sentence, 60);
    }
    if (field_name == u"research_gap") {
        const QString sentence = strip_label_edge(first_sentence(text));
        const QString rest = cut_leading_phrase(
            sentence, {u"the authors explicitly identify", u"this study identifies", u"the study identifies",
                       u"authors identify", u"this paper identifies", u"the paper identifies"});
        // Cutting the phrase can leave a lower-case start, hence the new capital: "This study
        // identifies a lack of data" gives "A lack of data".
        return clip(upper_first(rest), 60);
    }
    if (field_name == u"key_findings") {
        const QString sentence = strip_label_edge(first_sentence(text));
        const QString rest =
            cut_leading_phrase(sentence, {u"the findings show that", u"findings show that", u"the study found that",
                                          u"this study found that", u"results show that", u"the results show that"});
        return clip(upper_first(rest), 60);
    }
    if (field_name == u"theory" || field_name == u"constructs") {
        return to_title_case_preserving_acronyms(clip(text, 60));
    }
    return clip(text, 60);
}

qint64 row_id(const FieldValue& row)
{
    if (!row.is_object() || !row.contains("id")) throw InvalidArgumentError("DB row missing 'id'");
    const FieldValue& id = row["id"];
    // is_number_integer() is true for unsigned values as well, so they are excluded here and get
    // the range check below.
    if (id.is_number_integer() && !id.is_number_unsigned()) return id.get<qint64>();
    if (id.is_number_unsigned()) {
        const auto u = id.get<std::uint64_t>();
        // A larger value would not fit qint64; it leaves the chain and ends in the exception, as
        // null and boolean ids do.
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max())) return qint64(u);
    } else if (id.is_number_float()) {
        // The bound 9.0e15 lies just under 2^53, below which a double holds whole numbers exactly.
        // 7.0 is accepted as 7.
        const double d = id.get<double>();
        // Only whole numbers are ids; truncating 7.5 to 7 would name another article.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) return qint64(d);
    } else if (id.is_string()) {
        bool ok = false;
        // Blanks around the digits are allowed, so " 42 " gives 42, while "4.2" and an empty text
        // fail.
        const qint64 value = to_qstring(id.get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        if (ok) return value;
    }
    throw ConversionError("Article id is not an integer: " + id.dump(-1, ' ', false, FieldValue::error_handler_t::replace));
}

QString row_text(const FieldValue& row, const char* key)
{
    if (!row.is_object()) return {};
    // find() reports a missing key without adding one or throwing. The text is returned untrimmed,
    // unlike that of matrix_feeds::row_text().
    const auto it = row.find(key);
    if (it == row.end()) return {};
    return safe_str(*it);
}

QString row_citation(const FieldValue& row, qint64 id)
{
    return citation_of(row_text(row, "citation"), row_text(row, "authors"), row_text(row, "year"), row_text(row, "title"),
                       id);
}

QString citation_of(const QString& citation, const QString& authors, const QString& year, const QString& title,
                    qint64 id)
{
    if (!citation.isEmpty()) return citation;
    QStringList parts;
    // Empty parts are skipped, so no stray separator appears: authors "Smith", no year and title
    // "Trust" give "Smith: Trust". The id is used only when all three are empty.
    for (const QString* value : {&authors, &year, &title})
        if (!value->isEmpty()) parts << *value;
    if (parts.isEmpty()) return QStringLiteral("Article %1").arg(id);
    return parts.join(QStringLiteral(": "));
}

}  // namespace matrix_text
