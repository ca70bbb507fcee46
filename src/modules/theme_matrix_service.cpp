#include "modules/theme_matrix_service.h"

#include "modules/matrix_text.h"
#include "modules/text_util.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace theme_matrix_service {

namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

const QString kKeyFindings = QStringLiteral("key_findings");

bool is_problem_field(const QString& field_name)
{
    return field_name == u"research_problem" || field_name == u"identified_research_gaps";
}

// Removes trailing white space (the cut end of a snippet).
QString chop_trailing_space(QString s)
{
    while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
    return s;
}

// Cuts a text longer than `max_len` characters to max_len - 1 characters plus "…".
QString shorten(const QString& text, int max_len)
{
    if (text_util::char_length(text) <= max_len) return text;
    if (max_len <= 0) return {};
    return chop_trailing_space(text_util::left_chars(text, max_len - 1)) + u'\u2026';
}

// UTF-16 offset of the character at code-point position `cp` (the end when past it).
qsizetype utf16_offset(const QString& s, qsizetype cp)
{
    qsizetype i = 0;
    for (qsizetype n = 0; i < s.size() && n < cp; ++n) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++i;
    }
    return i;
}

// Full lower-casing; ASCII text, the common case, skips Qt's case tables.
QString lower(const QString& s)
{
    const auto ascii = [](QChar c) { return c.unicode() < 0x80; };
    if (!std::all_of(s.cbegin(), s.cend(), ascii)) return s.toLower();
    QString out = s;
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z') c = QChar(char16_t(c.unicode() + (u'a' - u'A')));
    }
    return out;
}

bool has_surrogates(const QString& s)
{
    return std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.isSurrogate(); });
}

// The rows as the build collects them, before they are finished and sorted.
struct ThemeWork {
    ThemeRow row;
    QSet<qint64> article_ids;
    QHash<QString, int> category_counts;
};

}  // namespace

QString ArticleDTO::field(const QString& name) const
{
    if (name == u"theories_frameworks") return theories_frameworks;
    if (name == u"key_constructs_concepts") return key_constructs_concepts;
    if (name == u"identified_research_gaps") return identified_research_gaps;
    if (name == u"research_problem") return research_problem;
    if (name == u"key_findings") return key_findings;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Patterns

const QRegularExpression& _ws_re()
{
    static const QRegularExpression re(QStringLiteral("\\s+"), kUnicode);
    return re;
}

const QRegularExpression& _or_split_re()
{
    static const QRegularExpression re(QStringLiteral("\\s+(?:or|\\|)\\s+"),
                                       kUnicode | QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& _and_split_re()
{
    static const QRegularExpression re(QStringLiteral("\\s*(?:\\+|,|\\band\\b)\\s*"),
                                       kUnicode | QRegularExpression::CaseInsensitiveOption);
    return re;
}

namespace {

const QRegularExpression& chunk_re()
{
    static const QRegularExpression re(QStringLiteral("[\\n;\u2022]+"), kUnicode);
    return re;
}

const QRegularExpression& reporting_verb_re()
{
    static const QRegularExpression re(
        QStringLiteral("\\b(identify|argue|highlight|suggest|focus|examined|examines|noting|addressing|captures)\\b"),
        kUnicode);
    return re;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Candidates

QString _clean_candidate(const QString& value)
{
    // Trim and one blank per white-space run: the shared matrix helper does exactly that.
    return text_util::strip_chars(matrix_text::_normalise_text(value), u" ,;:-");
}

namespace {

// The validity test on a trimmed candidate and its lower-case form.
bool valid_candidate(const QString& c, const QString& lc, const QString& field_name)
{
    if (c.isEmpty()) return false;
    if (c.contains(u'.') || c.contains(u'!') || c.contains(u'?')) return false;
    for (const QString& prefix : NARRATIVE_PREFIXES) {
        if (lc.startsWith(prefix)) return false;
    }
    const qsizetype length = text_util::char_length(c);
    if (c.contains(u':') && length > 60) return false;
    if (length > 80) return false;

    // Words as "[A-Za-z][A-Za-z\-]*" finds them: an ASCII letter, then ASCII letters or hyphens.
    const auto letter = [](QChar ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); };
    int words = 0;
    int stop_words = 0;
    bool has_long_word = false;
    for (qsizetype i = 0; i < c.size();) {
        if (!letter(c[i])) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < c.size() && (letter(c[j]) || c[j] == u'-')) ++j;
        ++words;
        if (STOPWORD_HEAVY_TOKENS.contains(lower(c.mid(i, j - i)))) ++stop_words;
        if (j - i >= 3) has_long_word = true;
        i = j;
    }
    if (words == 0 || words > 10) return false;
    if (words >= 7 && stop_words >= 4) return false;
    if (reporting_verb_re().match(lc).hasMatch()) return false;
    if (is_problem_field(field_name) && (words > 8 || stop_words >= 3)) return false;
    return has_long_word;
}

struct Candidate {
    QString text;
    QString lc;  // its lower-case form, which is also its theme key
};

QList<Candidate> split_candidates(const QString& raw, const QString& field_name)
{
    const QString value = raw.trimmed();
    if (value.isEmpty()) return {};
    QStringList pieces;
    for (const QString& chunk_raw : value.split(chunk_re())) {
        const QString chunk = chunk_raw.trimmed();
        if (chunk.isEmpty()) continue;
        if (chunk.contains(u',') && text_util::char_length(chunk) <= 140) {
            for (const QString& p : chunk.split(u',')) {
                const QString piece = p.trimmed();
                if (!piece.isEmpty()) pieces << piece;
            }
        } else {
            pieces << chunk;
        }
    }
    QList<Candidate> out;
    QSet<QString> seen;
    for (const QString& piece : pieces) {
        const QString cleaned = _clean_candidate(piece);
        if (cleaned.isEmpty()) continue;
        // A cleaned candidate has no outer white space, so it is its own trimmed form.
        QString lc = lower(cleaned);
        if (!valid_candidate(cleaned, lc, field_name) || seen.contains(lc)) continue;
        seen.insert(lc);
        out.append(Candidate{cleaned, std::move(lc)});
    }
    return out;
}

}  // namespace

bool _is_valid_theme_candidate(const QString& candidate, const QString& field_name)
{
    const QString c = candidate.trimmed();
    return valid_candidate(c, lower(c), field_name);
}

QStringList _split_into_candidates(const QString& raw, const QString& field_name)
{
    QStringList out;
    for (const Candidate& c : split_candidates(raw, field_name)) out << c.text;
    return out;
}

QString _normalise_theme_key(const QString& value)
{
    QString s = value.trimmed();
    if (s.isEmpty()) return {};
    s.replace(_ws_re(), QStringLiteral(" "));
    return lower(s);
}

// ---------------------------------------------------------------------------------------------
// Snippets, categories, summary

QString _build_snippet(const QString& text, int max_len)
{
    return shorten(text.trimmed(), max_len);
}

namespace {

// `text` is trimmed and `lowered` its lower-case form.
QString match_snippet(const QString& text, const QString& lowered, const QString& theme_key, int max_len)
{
    if (text.isEmpty()) return {};
    const QString needle = lower(theme_key.trimmed());
    const qsizetype found = needle.isEmpty() ? -1 : lowered.indexOf(needle);
    if (found < 0) return _build_snippet(text, max_len);

    // Positions are counted in characters of the lower-cased text and applied to the text.
    const qsizetype needle_len = text_util::char_length(needle);
    const qsizetype position = text_util::char_length(QStringView(lowered).left(found));
    const qsizetype text_len = text_util::char_length(text);
    const qsizetype spare = qsizetype(max_len) - needle_len;
    const qsizetype half = spare >= 0 ? spare / 2 : -((-spare + 1) / 2);  // rounds toward -infinity
    const qsizetype context = std::max<qsizetype>(20, half);
    const qsizetype start = std::max<qsizetype>(0, position - context);
    const qsizetype end = std::min(text_len, position + needle_len + context);

    const qsizetype from = utf16_offset(text, start);
    const qsizetype to = utf16_offset(text, end);
    QString snippet = text.mid(from, std::max<qsizetype>(0, to - from)).trimmed();
    if (start > 0) snippet.prepend(u'\u2026');
    if (end < text_len) snippet.append(u'\u2026');
    return shorten(snippet, max_len);
}

}  // namespace

QString _build_match_snippet(const QString& full_text, const QString& theme_key, int max_len)
{
    const QString text = full_text.trimmed();
    return match_snippet(text, lower(text), theme_key, max_len);
}

QString _resolve_primary_category(const QHash<QString, int>& counts)
{
    if (counts.isEmpty()) return QStringLiteral("Unclassified");
    const int best = *std::max_element(counts.cbegin(), counts.cend());
    QStringList top;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() == best) top << it.key();
    }
    for (const QString& category : CATEGORY_PRECEDENCE) {
        if (top.contains(category)) return category;
    }
    return *std::min_element(top.cbegin(), top.cend());
}

ThemeMatrixSummary _build_theme_matrix_summary(const QList<ThemeRow>& themes, const QList<ArticleHeader>& articles,
                                               const QHash<qint64, QSet<QString>>& article_theme_ids)
{
    ThemeMatrixSummary summary;
    summary.total_themes = int(themes.size());
    const ThemeRow* dominant = nullptr;
    QString dominant_lc;
    for (const ThemeRow& row : themes) {
        if (row.article_count == 1) ++summary.unique_themes;
        if (row.article_count >= 2) ++summary.shared_themes;
        const QString lc = lower(row.label);
        // Among equal counts the label that sorts last wins.
        if (!dominant || row.article_count > dominant->article_count ||
            (row.article_count == dominant->article_count && lc > dominant_lc)) {
            dominant = &row;
            dominant_lc = lc;
        }
    }
    if (dominant) {
        summary.dominant_theme_label = dominant->label;
        summary.dominant_theme_count = dominant->article_count;
    }
    for (const ArticleHeader& header : articles) {
        const auto it = article_theme_ids.constFind(header.id);
        const int count = it == article_theme_ids.constEnd() ? 0 : int(it->size());
        if (count > summary.most_theme_rich_article_count) {
            summary.most_theme_rich_article_count = count;
            summary.most_theme_rich_article_citation = header.citation;
        }
    }
    return summary;
}

double _round_one_decimal(double value)
{
    // std::to_chars rounds the exact binary value, whatever the process locale says.
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (written.ec != std::errc()) return value;
    double rounded = value;
    std::from_chars(buf, written.ptr, rounded);
    return rounded;
}

// ---------------------------------------------------------------------------------------------
// Building

ThemeMatrix build_theme_matrix(const QList<ArticleDTO>& articles, int snippet_max_len, int max_unique_themes)
{
    ThemeMatrix matrix;
    for (const ArticleDTO& article : articles) matrix.articles.append(ArticleHeader{article.id, article.citation});

    QList<ThemeWork> work;
    QHash<QString, qsizetype> row_of_key;
    QHash<qint64, QSet<QString>> article_theme_ids;
    QHash<qint64, QStringList> article_keys_in_order;  // keeps the evidence search deterministic

    for (const ArticleDTO& article : articles) {
        for (const QString& field : THEME_GENERATION_FIELDS) {
            const QString value = article.field(field);
            if (value.trimmed().isEmpty()) continue;
            const QString category = FIELD_TO_CATEGORY.value(field);
            for (const Candidate& c : split_candidates(value, field)) {
                // The key of a cleaned candidate is its lower-case form (_normalise_theme_key).
                const QString& candidate = c.text;
                const QString& key = c.lc;
                if (key.isEmpty()) continue;
                auto found = row_of_key.constFind(key);
                if (found == row_of_key.constEnd()) {
                    if (work.size() >= max_unique_themes) continue;
                    found = row_of_key.insert(key, work.size());
                    ThemeWork w;
                    w.row.key = key;
                    w.row.label = candidate;
                    work.append(std::move(w));
                }
                ThemeWork& theme = work[found.value()];
                theme.row.source_fields.insert(field);
                theme.article_ids.insert(article.id);
                QSet<QString>& keys = article_theme_ids[article.id];
                if (!keys.contains(key)) {
                    keys.insert(key);
                    article_keys_in_order[article.id] << key;
                }
                ++theme.category_counts[category];

                EvidenceItem item{theme.row.label, field, _build_snippet(candidate, snippet_max_len), value};
                auto cell = matrix.evidence_index.find(EvidenceKey(key, article.id));
                if (cell == matrix.evidence_index.end()) {
                    const QString first = item.snippet;
                    matrix.evidence_index.insert(EvidenceKey(key, article.id),
                                                 ThemeEvidenceSummary{first, {std::move(item)}});
                } else {
                    cell->evidence_items.append(std::move(item));
                }
            }
        }

        // Findings only add evidence to the cells this article already has.
        const QString& findings = article.key_findings;
        const auto established = article_keys_in_order.constFind(article.id);
        if (findings.trimmed().isEmpty() || established == article_keys_in_order.constEnd()) continue;
        // Keys have no outer white space, so searching the trimmed text finds the same keys.
        const QString trimmed = findings.trimmed();
        const QString lowered = lower(trimmed);
        for (const QString& key : *established) {
            if (!lowered.contains(key)) continue;
            auto cell = matrix.evidence_index.find(EvidenceKey(key, article.id));
            if (cell == matrix.evidence_index.end()) continue;
            EvidenceItem item{work[row_of_key.value(key)].row.label, kKeyFindings,
                              match_snippet(trimmed, lowered, key, snippet_max_len), findings};
            const bool duplicate = std::any_of(cell->evidence_items.cbegin(), cell->evidence_items.cend(),
                                               [&](const EvidenceItem& e) {
                                                   return e.field_name == item.field_name &&
                                                          e.snippet == item.snippet && e.full_text == item.full_text;
                                               });
            if (!duplicate) cell->evidence_items.append(std::move(item));
        }
    }

    const qsizetype total = articles.size();
    QList<QString> sort_keys;
    for (ThemeWork& theme : work) {
        theme.row.article_count = int(theme.article_ids.size());
        theme.row.coverage_pct =
            total > 0 ? _round_one_decimal(double(theme.row.article_count) / double(total) * 100.0) : 0.0;
        theme.row.primary_category = _resolve_primary_category(theme.category_counts);
    }
    QList<qsizetype> order(work.size());
    std::iota(order.begin(), order.end(), 0);
    for (const ThemeWork& theme : work) sort_keys << lower(theme.row.label);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return sort_keys[a] < sort_keys[b]; });
    matrix.themes.reserve(work.size());
    for (qsizetype i : order) matrix.themes.append(std::move(work[i].row));

    matrix.summary = _build_theme_matrix_summary(matrix.themes, matrix.articles, article_theme_ids);
    return matrix;
}

ThemeMatrix clone_theme_matrix(const ThemeMatrix& matrix, std::optional<QList<ThemeRow>> themes,
                               std::optional<QList<ArticleHeader>> articles,
                               std::optional<EvidenceIndex> evidence_index)
{
    ThemeMatrix clone;
    clone.themes = themes ? std::move(*themes) : matrix.themes;
    clone.articles = articles ? std::move(*articles) : matrix.articles;
    clone.evidence_index = evidence_index ? std::move(*evidence_index) : matrix.evidence_index;

    QHash<qint64, QSet<QString>> article_theme_ids;
    for (const ThemeRow& row : clone.themes) {
        for (const ArticleHeader& header : clone.articles) {
            if (clone.evidence_index.contains(EvidenceKey(row.key, header.id))) article_theme_ids[header.id].insert(row.key);
        }
    }
    clone.summary = _build_theme_matrix_summary(clone.themes, clone.articles, article_theme_ids);
    return clone;
}

// ---------------------------------------------------------------------------------------------
// Concept query

ParsedConceptQuery::ParsedConceptQuery(QList<QStringList> or_groups) : or_groups_(std::move(or_groups))
{
    auto patterns = std::make_shared<std::vector<std::vector<QRegularExpression>>>();
    patterns->reserve(size_t(or_groups_.size()));
    for (const QStringList& group : or_groups_) {
        std::vector<QRegularExpression>& compiled = patterns->emplace_back();
        compiled.reserve(size_t(group.size()));
        for (const QString& term : group) {
            compiled.push_back(term.trimmed().isEmpty() ? QRegularExpression() : _token_pattern(term));
        }
    }
    patterns_ = std::move(patterns);
}

QStringList _split_outside_quotes(const QString& text, const QRegularExpression& splitter)
{
    if (text.isEmpty()) return {};
    QStringList parts;
    QString buffer;
    bool in_quotes = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar ch = text[i];
        if (ch == u'"') {
            in_quotes = !in_quotes;
            buffer += ch;
            ++i;
            continue;
        }
        if (!in_quotes) {
            const QRegularExpressionMatch m =
                splitter.match(text, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch() && m.capturedLength() > 0) {
                parts << buffer;
                buffer.clear();
                i = m.capturedEnd();
                continue;
            }
        }
        // Keep a surrogate pair together: a match may only start on a whole character.
        const qsizetype step = (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        buffer += QStringView(text).mid(i, step);
        i += step;
    }
    parts << buffer;
    return parts;
}

QString _strip_wrapping_quotes(const QString& s)
{
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"')) return s.mid(1, s.size() - 2).trimmed();
    return s;
}

ParsedConceptQuery parse_concept_query(const QString& query)
{
    const QString q = query.trimmed();
    if (q.isEmpty()) return ParsedConceptQuery();
    QList<QStringList> groups;
    for (const QString& segment_raw : _split_outside_quotes(q, _or_split_re())) {
        const QString segment = segment_raw.trimmed();
        if (segment.isEmpty()) continue;
        QStringList terms;
        for (const QString& part : _split_outside_quotes(segment, _and_split_re())) {
            const QString term = _strip_wrapping_quotes(part.trimmed());
            if (!term.isEmpty()) terms << term;
        }
        if (!terms.isEmpty()) groups << terms;
    }
    return ParsedConceptQuery(std::move(groups));
}

QRegularExpression _token_pattern(const QString& token)
{
    const QStringList pieces = lower(token.trimmed()).split(u' ');
    QStringList escaped;
    for (const QString& piece : pieces) escaped << QRegularExpression::escape(piece);
    QRegularExpression re(escaped.join(QStringLiteral("\\s+")), kUnicode | QRegularExpression::CaseInsensitiveOption);
    re.optimize();
    return re;
}

SpanList _find_pattern_spans(const QString& haystack_lc, const QRegularExpression& pattern)
{
    SpanList spans;
    const bool count_characters = has_surrogates(haystack_lc);
    for (auto it = pattern.globalMatch(haystack_lc); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype start = m.capturedStart();
        qsizetype end = m.capturedEnd();
        if (count_characters) {
            start = text_util::char_length(QStringView(haystack_lc).left(start));
            end = text_util::char_length(QStringView(haystack_lc).left(end));
        }
        spans.append({start, end});
    }
    return spans;
}

SpanList _find_token_spans(const QString& haystack_lc, const QString& token)
{
    if (token.trimmed().isEmpty()) return {};
    return _find_pattern_spans(haystack_lc, _token_pattern(token));
}

SpanList _merge_spans(SpanList spans)
{
    if (spans.isEmpty()) return spans;
    std::sort(spans.begin(), spans.end());
    SpanList merged;
    Span current = spans.front();
    for (qsizetype i = 1; i < spans.size(); ++i) {
        if (spans[i].first <= current.second) {
            current.second = std::max(current.second, spans[i].second);
        } else {
            merged.append(current);
            current = spans[i];
        }
    }
    merged.append(current);
    return merged;
}

std::pair<bool, SpanList> evaluate_concept_query(const QString& text, const ParsedConceptQuery& parsed)
{
    const QList<QStringList>& groups = parsed.or_groups();
    if (groups.isEmpty()) return {false, {}};
    const QString lowered = lower(text);
    const auto& patterns = parsed._term_patterns();
    bool matched = false;
    SpanList spans;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        SpanList group_spans;
        bool group_matches = true;
        for (qsizetype t = 0; t < groups[g].size(); ++t) {
            if (groups[g][t].trimmed().isEmpty()) continue;
            const SpanList found = _find_pattern_spans(lowered, patterns[size_t(g)][size_t(t)]);
            if (found.isEmpty()) {
                group_matches = false;
                break;
            }
            group_spans << found;
        }
        if (group_matches) {
            matched = true;
            spans << group_spans;
        }
    }
    return {matched, _merge_spans(std::move(spans))};
}

}  // namespace theme_matrix_service
