/*
 * Cuts a record's field values into the separate statements to be checked. A list field is split
 * at one separator character, while prose goes first into sentences and then into the claims that
 * a sentence enumerates. Each cut is kept as a start and a length into the untouched field value,
 * and trimming only narrows that span, so a statement can be found again where the field has it.
 * Pieces that turn out empty, wordless or equal to the missing-value text are dropped in one
 * place, the `add` step of split_field.
 */
#include "modules/evidence_statements.h"

#include "modules/evidence_text.h"

#include <QtCore/QRegularExpression>

#include <optional>

namespace evidence_statements {

namespace {

using evidence_text::Span;

// A part of a claim list needs this many words to stand as a claim of its own; shorter parts
// stay with their neighbours ("Trust; commitment; loyalty rose.").
constexpr int MIN_PART_WORDS = 4;

int word_count(const QString& text, Span span)
{
    int n = 0;
    for (const evidence_text::Word& w : evidence_text::words(text.mid(span.start, span.length))) {
        (void)w;
        ++n;
    }
    return n;
}

// Narrows the span from both ends. A span of nothing but spaces comes back with length 0, which
// split_field skips.
Span trimmed(const QString& text, Span span)
{
    qsizetype s = span.start, e = span.end();
    while (s < e && text[s].isSpace()) ++s;
    while (e > s && text[e - 1].isSpace()) --e;
    return {s, e - s};
}

// Leading "(1)", "1)", "1.", "i)", "-" or "•" of a listed claim.
Span without_enumerator(const QString& text, Span span)
{
    // The lookahead after "1." keeps a decimal whole: "3.5 percent" does not lose its "3.". A year
    // such as "(2019)" stays too, since at most two digits count.
    static const QRegularExpression enumerator(
        QStringLiteral(R"(\s*(\(\d{1,2}\)|\(?[ivx]{1,4}\)|\d{1,2}[.)](?!\d)|[-\x{2022}\x{2013}*])\s*)"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Matching on the whole text from an offset gives positions that need no shifting, but the
    // match may run past the span, hence the test of its end.
    const QRegularExpressionMatch m =
        enumerator.match(text, span.start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!m.hasMatch() || m.capturedEnd() >= span.end()) return span;
    return trimmed(text, {m.capturedEnd(), span.end() - m.capturedEnd()});
}

// A sentence cut where it lists claims: at ";" and before "(2)"-style enumerators, as long as
// every part keeps MIN_PART_WORDS words.
QList<Span> claim_parts(const QString& text, Span sentence)
{
    // The lookahead leaves "(2)" at the head of the next part, where without_enumerator takes it
    // off.
    static const QRegularExpression separator(QStringLiteral(R"(;\s*|\s+(?=\(\d{1,2}\)\s))"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    QList<qsizetype> cuts;  // positions where a part ends, and where the next begins
    QList<qsizetype> next_starts;
    auto it = separator.globalMatch(text.left(sentence.end()), sentence.start);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        cuts.append(m.capturedStart());
        next_starts.append(m.capturedEnd());
    }
    if (cuts.isEmpty()) return {sentence};
    QList<Span> parts;
    qsizetype start = sentence.start;
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        parts.append({start, cuts[i] - start});
        start = next_starts[i];
    }
    parts.append({start, sentence.end() - start});
    // A short part joins the part after it (the last one the part before it).
    QList<Span> merged;
    std::optional<qsizetype> pending_start;
    for (const Span& part : parts) {
        const Span whole = pending_start ? Span{*pending_start, part.end() - *pending_start} : part;
        // The part's own words count, not those of the run: "Trust; commitment; loyalty rose." has
        // parts of 1, 1 and 2 words, so none is merged and the sentence comes back whole.
        if (word_count(text, part) < MIN_PART_WORDS) {
            pending_start = whole.start;
            continue;
        }
        merged.append(whole);
        pending_start.reset();
    }
    if (pending_start) {
        if (merged.isEmpty()) return {sentence};
        merged.last().length = sentence.end() - merged.last().start;
    }
    return merged;
}

}  // namespace

bool is_list_field(const QString& key)
{
    return key == u"theories_frameworks" || key == u"key_constructs_concepts";
}

bool _is_missing_value(const QString& text)
{
    QString t = text.trimmed();
    while (t.endsWith(u'.')) t.chop(1);
    // The second trim removes spaces that stood before the full stops.
    return t.trimmed().compare(NOT_EXPLICITLY_STATED, Qt::CaseInsensitive) == 0;
}

QList<Statement> split_field(const QString& key, const QString& value)
{
    QList<Statement> out;
    if (value.trimmed().isEmpty() || _is_missing_value(value)) return out;
    const auto add = [&](Span span, bool item) {
        span = without_enumerator(value, trimmed(value, span));
        if (span.length == 0) return;
        const QString text = value.mid(span.start, span.length);
        // Tested again for each piece, since a single item or sentence can be the missing-value
        // text.
        if (_is_missing_value(text) || evidence_text::words(text).isEmpty()) return;
        out.append({key, text, span.start, span.length, item});
    };
    if (is_list_field(key)) {
        // One separator serves the whole value: "trust, commitment; loyalty" gives "trust,
        // commitment" and "loyalty".
        const QChar separator = value.contains(u';') ? u';' : u',';
        qsizetype start = 0;
        for (;;) {
            // The last item runs to the end of the value; a trailing separator leaves an empty
            // span, which `add` drops.
            const qsizetype end = value.indexOf(separator, start);
            add({start, (end < 0 ? value.size() : end) - start}, true);
            if (end < 0) break;
            start = end + 1;
        }
        return out;
    }
    for (const Span& sentence : evidence_text::sentence_spans(value))
        for (const Span& part : claim_parts(value, sentence)) add(part, false);
    return out;
}

QList<Statement> statements_of(const JournalReview& record)
{
    QList<Statement> out;
    for (const QString& key : FIELDS) out.append(split_field(key, record.field(key)));
    return out;
}

}  // namespace evidence_statements
