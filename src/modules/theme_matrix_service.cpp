#include "modules/theme_matrix_service.h"

#include "modules/matrix_text.h"
#include "modules/text_util.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QThread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace theme_matrix_service {

namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

const QString kKeyFindings = QStringLiteral("key_findings");

bool is_problem_field(const QString& field_name)
{
    return field_name == u"research_problem" || field_name == u"identified_research_gaps";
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
//
// The build looks at every piece of every generation field, and most pieces are rejected, so the
// splitting, cleaning and validity test work on views into the field value and on one reused
// buffer: a piece becomes a string of its own only once it has passed.

QString _clean_candidate(const QString& value)
{
    // Trim and one blank per white-space run: the shared matrix helper does exactly that.
    return text_util::strip_chars(matrix_text::normalise_text(value), u" ,;:-");
}

namespace {

bool ascii_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// What "\w" is for the reporting-verb pattern, decided here for ASCII only.
bool ascii_word_char(char16_t c)
{
    return ascii_letter(c) || (c >= u'0' && c <= u'9') || c == u'_';
}

QStringView trim_view(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b].isSpace()) ++b;
    while (e > b && s[e - 1].isSpace()) --e;
    return s.mid(b, e - b);
}

// A word of at most eight ASCII characters, lower-cased, as one integer (0 for a longer word):
// the stop-word look-up then needs no string.
std::uint64_t packed_word(QStringView w)
{
    if (w.size() > 8) return 0;
    std::uint64_t v = 0;
    for (QChar ch : w) {
        const char16_t c = ch.unicode();
        v = (v << 8) | std::uint64_t(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
    }
    return v;
}

// `w` is a word as the word pattern finds it: ASCII letters and hyphens.
bool is_stop_word(QStringView w)
{
    static const std::vector<std::uint64_t> words = [] {
        std::vector<std::uint64_t> out;
        for (const QString& t : STOPWORD_HEAVY_TOKENS) out.push_back(packed_word(t));
        std::sort(out.begin(), out.end());
        return out;
    }();
    const std::uint64_t v = packed_word(w);
    return v != 0 && std::binary_search(words.begin(), words.end(), v);
}

// Whether the lower-cased candidate holds a reporting verb as a whole word. The scan decides
// wherever both neighbours of a verb are ASCII; next to any other character it asks the pattern
// itself, so that its Unicode idea of a word character stays the rule.
bool has_reporting_verb(QStringView lc)
{
    static constexpr std::u16string_view verbs[] = {u"identify", u"argue",    u"highlight", u"suggest",    u"focus",
                                                    u"examined", u"examines", u"noting",    u"addressing", u"captures"};
    const char16_t* p = reinterpret_cast<const char16_t*>(lc.data());
    const qsizetype n = lc.size();
    constexpr std::uint32_t first_letters = (1u << ('a' - 'a')) | (1u << ('c' - 'a')) | (1u << ('e' - 'a')) |
                                            (1u << ('f' - 'a')) | (1u << ('h' - 'a')) | (1u << ('i' - 'a')) |
                                            (1u << ('n' - 'a')) | (1u << ('s' - 'a'));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < u'a' || c > u'z' || !(first_letters & (1u << (c - u'a')))) continue;
        if (i > 0 && ascii_word_char(p[i - 1])) continue;  // not at the start of a word
        for (std::u16string_view v : verbs) {
            const auto len = qsizetype(v.size());
            if (v[0] != c || n - i < len || std::u16string_view(p + i, size_t(len)) != v) continue;
            const char16_t before = i > 0 ? p[i - 1] : u' ';
            const char16_t after = i + len < n ? p[i + len] : u' ';
            if (before >= 0x80 || after >= 0x80) return reporting_verb_re().match(lc).hasMatch();
            if (!ascii_word_char(before) && !ascii_word_char(after)) return true;
        }
    }
    return false;
}

// The validity test on a trimmed candidate and its lower-case form.
bool valid_candidate(QStringView c, QStringView lc, const QString& field_name)
{
    if (c.isEmpty()) return false;
    bool colon = false;
    for (QChar ch : c) {
        if (ch == u'.' || ch == u'!' || ch == u'?') return false;
        colon = colon || ch == u':';
    }
    if (lc.size() >= 2 && lc[0] == u't' && lc[1] == u'h') {  // every narrative prefix starts with "th"
        for (const QString& prefix : NARRATIVE_PREFIXES) {
            if (lc.startsWith(prefix)) return false;
        }
    }
    const qsizetype length = c.size() <= 60 ? c.size() : text_util::char_length(c);
    if (colon && length > 60) return false;
    if (length > 80) return false;

    // Words as "[A-Za-z][A-Za-z\-]*" finds them: an ASCII letter, then ASCII letters or hyphens.
    int words = 0;
    int stops = 0;
    bool has_long_word = false;
    for (qsizetype i = 0; i < c.size();) {
        if (!ascii_letter(c[i].unicode())) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < c.size() && (ascii_letter(c[j].unicode()) || c[j] == u'-')) ++j;
        ++words;
        if (is_stop_word(c.mid(i, j - i))) ++stops;
        if (j - i >= 3) has_long_word = true;
        i = j;
    }
    if (words == 0 || words > 10) return false;
    if (words >= 7 && stops >= 4) return false;
    if (has_reporting_verb(lc)) return false;
    if (is_problem_field(field_name) && (words > 8 || stops >= 3)) return false;
    return has_long_word;
}

// An accepted candidate: its spelling and its lower-case form (also its theme key), as places
// in the splitting pass's arena, so that a candidate whose theme and spelling are known already
// costs no string of its own.
struct Candidate {
    std::size_t at = 0;
    qsizetype length = 0;
    std::size_t lc_at = 0;
    qsizetype lc_length = 0;
};

// Reused buffers of one splitting pass.
struct SplitScratch {
    std::u16string cleaned;
    std::u16string lowered;
    std::u16string arena;

    QStringView text(const Candidate& c) const { return QStringView(arena.data() + c.at, c.length); }
    QStringView lc(const Candidate& c) const { return QStringView(arena.data() + c.lc_at, c.lc_length); }
};

// Cleans a trimmed piece (one blank per white-space run, then " ,;:-" off both ends) into a
// view of the piece itself or, when runs had to be collapsed, of `buffer`.
QStringView clean_piece(QStringView piece, std::u16string& buffer)
{
    bool collapsed = true;
    for (qsizetype i = 0; i < piece.size() && collapsed; ++i) {
        if (piece[i].isSpace() && (piece[i] != u' ' || piece[i + 1].isSpace())) collapsed = false;  // no space ends it
    }
    QStringView s = piece;
    if (!collapsed) {
        buffer.clear();
        bool in_run = false;
        for (QChar ch : piece) {
            if (ch.isSpace()) {
                if (!in_run) buffer.push_back(u' ');
                in_run = true;
            } else {
                buffer.push_back(ch.unicode());
                in_run = false;
            }
        }
        s = QStringView(buffer.data(), qsizetype(buffer.size()));
    }
    constexpr QStringView edge = u" ,;:-";
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && edge.contains(s[b])) ++b;
    while (e > b && edge.contains(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// The lower-case form of `s`: ASCII in `buffer`, anything else through Qt's case tables, as
// lower() does.
QStringView lower_view(QStringView s, std::u16string& buffer, QString& owned)
{
    buffer.resize(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= 0x80) {
            owned = s.toString().toLower();
            return owned;
        }
        buffer[size_t(i)] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    }
    return QStringView(buffer.data(), s.size());
}

// Calls fn(piece) for every trimmed, non-empty piece of the value, in order: chunks at runs of
// line feeds, semicolons and bullets; a chunk with a comma and at most 140 characters cut again
// at every comma.
template <typename Fn>
void for_each_piece(QStringView value, Fn&& fn)
{
    const auto chunk_separator = [](QChar ch) { return ch == u'\n' || ch == u';' || ch == u'\u2022'; };
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i < value.size() && !chunk_separator(value[i])) continue;
        const QStringView chunk = trim_view(value.mid(begin, i - begin));
        begin = i + 1;
        if (chunk.isEmpty()) continue;
        if ((chunk.size() <= 140 || text_util::char_length(chunk) <= 140) && chunk.contains(u',')) {
            qsizetype from = 0;
            for (qsizetype j = 0; j <= chunk.size(); ++j) {
                if (j < chunk.size() && chunk[j] != u',') continue;
                const QStringView piece = trim_view(chunk.mid(from, j - from));
                from = j + 1;
                if (!piece.isEmpty()) fn(piece);
            }
        } else {
            fn(chunk);
        }
    }
}

// Appends the accepted candidates of one field value to `out`, in order, without
// case-insensitive repeats; their texts go after what the scratch's arena holds already.
void split_candidates(const QString& raw, const QString& field_name, SplitScratch& scratch, std::vector<Candidate>& out)
{
    const std::size_t first = out.size();
    const QStringView value = trim_view(raw);
    if (value.isEmpty()) return;
    for_each_piece(value, [&](QStringView piece) {
        const QStringView cleaned = clean_piece(piece, scratch.cleaned);
        if (cleaned.isEmpty()) return;
        QString owned_lc;
        const QStringView lc = lower_view(cleaned, scratch.lowered, owned_lc);
        if (!valid_candidate(cleaned, lc, field_name)) return;
        for (std::size_t i = first; i < out.size(); ++i) {
            if (scratch.lc(out[i]) == lc) return;
        }
        Candidate c;
        c.at = scratch.arena.size();
        c.length = cleaned.size();
        scratch.arena.append(reinterpret_cast<const char16_t*>(cleaned.data()), size_t(cleaned.size()));
        c.lc_at = scratch.arena.size();
        c.lc_length = lc.size();
        scratch.arena.append(reinterpret_cast<const char16_t*>(lc.data()), size_t(lc.size()));
        out.push_back(c);
    });
}

}  // namespace

bool _is_valid_theme_candidate(const QString& candidate, const QString& field_name)
{
    const QString c = candidate.trimmed();
    return valid_candidate(c, lower(c), field_name);
}

QStringList _split_into_candidates(const QString& raw, const QString& field_name)
{
    SplitScratch scratch;
    std::vector<Candidate> candidates;
    split_candidates(raw, field_name, scratch, candidates);
    QStringList out;
    for (const Candidate& c : candidates) out << scratch.text(c).toString();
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
    return text_util::shorten(text.trimmed(), max_len);
}

namespace {

// The snippet around the needle found at UTF-16 offset `found` of `lowered`, the lower-case
// form of the trimmed `text`. Positions count characters; `plain` says that neither text holds
// a surrogate pair, so that characters and UTF-16 units are the same.
QString snippet_around(const QString& text, const QString& lowered, qsizetype found, qsizetype needle_len, int max_len,
                       bool plain)
{
    const qsizetype position = plain ? found : text_util::char_length(QStringView(lowered).left(found));
    const qsizetype text_len = plain ? text.size() : text_util::char_length(text);
    const qsizetype spare = qsizetype(max_len) - needle_len;
    const qsizetype half = spare >= 0 ? spare / 2 : -((-spare + 1) / 2);  // rounds toward -infinity
    const qsizetype context = std::max<qsizetype>(20, half);
    const qsizetype start = std::max<qsizetype>(0, position - context);
    const qsizetype end = std::min(text_len, position + needle_len + context);

    // Lower-casing may lengthen a text, so a position can lie past the end of `text`.
    const qsizetype from = plain ? std::min(start, text.size()) : utf16_offset(text, start);
    const qsizetype to = plain ? std::min(end, text.size()) : utf16_offset(text, end);
    const QStringView window = trim_view(QStringView(text).mid(from, std::max<qsizetype>(0, to - from)));
    QString snippet;
    snippet.reserve(window.size() + 2);
    if (start > 0) snippet.append(u'\u2026');
    snippet.append(window);
    if (end < text_len) snippet.append(u'\u2026');
    return text_util::shorten(snippet, max_len);
}

// `text` is trimmed and `lowered` its lower-case form.
QString match_snippet(const QString& text, const QString& lowered, const QString& theme_key, int max_len)
{
    if (text.isEmpty()) return {};
    const QString needle = lower(theme_key.trimmed());
    const qsizetype found = needle.isEmpty() ? -1 : lowered.indexOf(needle);
    if (found < 0) return _build_snippet(text, max_len);
    return snippet_around(text, lowered, found, text_util::char_length(needle), max_len,
                          !has_surrogates(text) && !has_surrogates(lowered));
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

namespace {

// The summary rules over rows and headers, with the number of themes of each header's article
// given by `themes_of(header_index)`.
template <typename CountOf>
ThemeMatrixSummary summarise(const QList<ThemeRow>& themes, const QList<ArticleHeader>& articles, CountOf&& themes_of)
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
    for (qsizetype i = 0; i < articles.size(); ++i) {
        const int count = themes_of(i);
        if (count > summary.most_theme_rich_article_count) {
            summary.most_theme_rich_article_count = count;
            summary.most_theme_rich_article_citation = articles[i].citation;
        }
    }
    return summary;
}

}  // namespace

ThemeMatrixSummary _build_theme_matrix_summary(const QList<ThemeRow>& themes, const QList<ArticleHeader>& articles,
                                               const QHash<qint64, QSet<QString>>& article_theme_ids)
{
    return summarise(themes, articles, [&](qsizetype i) {
        const auto it = article_theme_ids.constFind(articles[i].id);
        return it == article_theme_ids.constEnd() ? 0 : int(it->size());
    });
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

namespace {

// The article's generation fields, in THEME_GENERATION_FIELDS order.
std::array<const QString*, 4> generation_values(const ArticleDTO& article)
{
    return {&article.theories_frameworks, &article.key_constructs_concepts, &article.identified_research_gaps,
            &article.research_problem};
}

// What the splitting finds in a run of consecutive articles, made for all the runs at once on the
// worker threads before the themes are collected in article order: the candidates of each
// generation field and the findings prepared for the key search. A run shares one arena and one
// list of candidates, so that a thread allocates per run, not per article.
struct RunCandidates {
    struct Article {
        std::size_t field_ends[4] = {};  // THEME_GENERATION_FIELDS order; field f's candidates
                                         // end at field_ends[f] and start where f - 1's end
        std::size_t first = 0;           // where the article's candidates start
        QString findings;                // trimmed
        QString lowered_findings;
        bool plain_findings = true;  // no surrogate pair in either
    };
    SplitScratch scratch;
    std::vector<Candidate> candidates;
    std::vector<Article> articles;
};

void find_candidates(const QList<ArticleDTO>& all, qsizetype from, qsizetype to, RunCandidates& out)
{
    out.articles.resize(std::size_t(to - from));
    for (qsizetype a = from; a < to; ++a) {
        const ArticleDTO& article = all[a];
        RunCandidates::Article& found = out.articles[std::size_t(a - from)];
        const auto values = generation_values(article);
        static_assert(values.size() == std::extent_v<decltype(RunCandidates::Article::field_ends)>);
        found.first = out.candidates.size();
        for (std::size_t f = 0; f < std::size(values); ++f) {
            split_candidates(*values[f], THEME_GENERATION_FIELDS[qsizetype(f)], out.scratch, out.candidates);
            found.field_ends[f] = out.candidates.size();
        }
        // Keys have no outer white space, so searching the trimmed text finds the same keys.
        found.findings = article.key_findings.trimmed();
        if (found.findings.isEmpty()) continue;
        found.lowered_findings = lower(found.findings);
        found.plain_findings = !has_surrogates(found.findings) && !has_surrogates(found.lowered_findings);
    }
    // Only the arena is kept: the working buffers go while this thread still holds them.
    out.scratch.cleaned = {};
    out.scratch.lowered = {};
}

// Below this many articles the splitting stays on the calling thread.
constexpr qsizetype PARALLEL_FROM = 64;
std::atomic<qsizetype> parallel_from{PARALLEL_FROM};

// A theme as the build collects it, before it is finished and sorted.
struct ThemeWork {
    ThemeRow row;
    QString label_snippet;        // the snippet of a candidate spelled as the label
    int category_counts[4] = {};  // per generation field, in THEME_GENERATION_FIELDS order
    // The article (slot) whose themes were last marked, and this theme's place among them.
    qsizetype marked_slot = -1;
    qsizetype place_in_slot = 0;
};

// What one article id has yielded. Input articles that share an id share one of these, as they
// share their cells.
struct Slot {
    std::vector<qsizetype> themes;            // theme indices, in the order the article yielded them
    std::vector<ThemeEvidenceSummary> cells;  // parallel to `themes`
};

struct U16Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

std::u16string_view u16(const QString& s)
{
    return {reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())};
}

// The first occurrence of `needle` in `haystack`, or npos. Every key is searched for in every
// findings text of its article, so eight places are tested at once for the needle's first two
// characters before any is compared in full.
std::size_t find_in(std::u16string_view haystack, std::u16string_view needle)
{
#if defined(__SSE2__)
    if (needle.size() >= 2 && haystack.size() >= needle.size() + 8) {
        const __m128i first = _mm_set1_epi16(short(needle[0]));
        const __m128i second = _mm_set1_epi16(short(needle[1]));
        const char16_t* h = haystack.data();
        const std::size_t last = haystack.size() - needle.size();  // the last place a match can start
        std::size_t i = 0;
        for (; i + 8 <= last + 1; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
            auto mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, second))));
            while (mask) {
                const std::size_t at = i + std::size_t(std::countr_zero(mask)) / 2;
                if (haystack.substr(at, needle.size()) == needle) return at;
                mask &= mask - 1;
                mask &= mask - 1;  // each place sets two bits
            }
        }
        const std::size_t rest = haystack.substr(i).find(needle);
        return rest == std::u16string_view::npos ? rest : i + rest;
    }
#endif
    return haystack.find(needle);
}

}  // namespace

void _set_parallel_from(qsizetype articles)
{
    parallel_from.store(articles > 0 ? articles : PARALLEL_FROM);
}

ThemeMatrix build_theme_matrix(const QList<ArticleDTO>& articles, int snippet_max_len, int max_unique_themes)
{
    ThemeMatrix matrix;
    matrix.articles.reserve(articles.size());
    for (const ArticleDTO& article : articles) matrix.articles.append(ArticleHeader{article.id, article.citation});

    std::vector<ThemeWork> work;
    std::unordered_map<std::u16string, qsizetype, U16Hash, std::equal_to<>> theme_of_key;
    std::vector<Slot> slots;
    std::vector<qsizetype> slot_of_article;
    slot_of_article.reserve(size_t(articles.size()));
    QHash<qint64, qsizetype> slot_of_id;
    slot_of_id.reserve(articles.size());
    // The splitting of each article depends on that article alone: runs of articles are split on
    // all the threads.
    const qsizetype run_length =
        articles.size() < parallel_from.load()
            ? std::max<qsizetype>(1, articles.size())
            : std::max<qsizetype>(16, articles.size() / (4 * std::max(1, QThread::idealThreadCount())));
    std::vector<RunCandidates> runs(std::size_t((articles.size() + run_length - 1) / run_length));
    const auto split_run = [&](RunCandidates& run) {
        const qsizetype from = qsizetype(&run - runs.data()) * run_length;
        find_candidates(articles, from, std::min(articles.size(), from + run_length), run);
    };
    if (runs.size() <= 1) {
        for (RunCandidates& run : runs) split_run(run);
    } else {
        QtConcurrent::blockingMap(runs, split_run);
    }

    // Findings only add evidence to the cells their article already has.
    const auto add_findings = [&](qsizetype a) {
        Slot& slot = slots[size_t(slot_of_article[size_t(a)])];
        if (slot.themes.empty()) return;
        const RunCandidates::Article& pieces = runs[std::size_t(a / run_length)].articles[std::size_t(a % run_length)];
        const QString& trimmed = pieces.findings;
        if (trimmed.isEmpty()) return;
        const QString& findings = articles[a].key_findings;
        const QString& lowered = pieces.lowered_findings;
        const bool plain = pieces.plain_findings;
        const std::u16string_view haystack = u16(lowered);
        for (size_t j = 0; j < slot.themes.size(); ++j) {
            const ThemeRow& row = work[size_t(slot.themes[j])].row;
            // A plain substring test; the key is already trimmed and lower-case.
            const std::size_t at = find_in(haystack, u16(row.key));
            if (at == std::u16string_view::npos) continue;
            ThemeEvidenceSummary& cell = slot.cells[j];
            EvidenceItem item{
                row.label, kKeyFindings,
                snippet_around(trimmed, lowered, qsizetype(at), plain ? row.key.size() : text_util::char_length(row.key),
                               snippet_max_len, plain),
                findings};
            const bool duplicate =
                std::any_of(cell.evidence_items.cbegin(), cell.evidence_items.cend(), [&](const EvidenceItem& e) {
                    return e.field_name == item.field_name && e.snippet == item.snippet && e.full_text == item.full_text;
                });
            if (!duplicate) cell.evidence_items.append(std::move(item));
        }
    };
    QSet<qint64> ids;
    ids.reserve(articles.size());
    for (const ArticleDTO& article : articles) ids.insert(article.id);
    const bool one_article_per_id = ids.size() == articles.size();

    for (qsizetype a = 0; a < articles.size(); ++a) {
        const ArticleDTO& article = articles[a];
        const RunCandidates& run = runs[std::size_t(a / run_length)];
        const RunCandidates::Article& pieces = run.articles[std::size_t(a % run_length)];
        auto id_it = slot_of_id.find(article.id);
        if (id_it == slot_of_id.end()) {
            id_it = slot_of_id.insert(article.id, qsizetype(slots.size()));
            Slot& fresh = slots.emplace_back();
            fresh.themes.reserve(8);  // an article yields a handful of themes
            fresh.cells.reserve(8);
        }
        const qsizetype s = id_it.value();
        slot_of_article.push_back(s);
        Slot& slot = slots[size_t(s)];
        // An id met before brings the themes it already has.
        for (size_t j = 0; j < slot.themes.size(); ++j) {
            work[size_t(slot.themes[j])].marked_slot = s;
            work[size_t(slot.themes[j])].place_in_slot = qsizetype(j);
        }

        const auto values = generation_values(article);
        for (qsizetype f = 0; f < THEME_GENERATION_FIELDS.size(); ++f) {
            const QString& field = THEME_GENERATION_FIELDS[f];
            const QString& value = *values[f];
            for (std::size_t i = f == 0 ? pieces.first : pieces.field_ends[f - 1]; i < pieces.field_ends[f]; ++i) {
                const Candidate& c = run.candidates[i];
                // The key of a cleaned candidate is its lower-case form (_normalise_theme_key).
                const QStringView text = run.scratch.text(c);
                const QStringView lc = run.scratch.lc(c);
                if (lc.isEmpty()) continue;
                const std::u16string_view lc16(reinterpret_cast<const char16_t*>(lc.data()), size_t(lc.size()));
                auto found = theme_of_key.find(lc16);
                if (found == theme_of_key.end()) {
                    if (qsizetype(work.size()) >= max_unique_themes) continue;
                    found = theme_of_key.emplace(std::u16string(lc16), qsizetype(work.size())).first;
                    ThemeWork& w = work.emplace_back();
                    w.row.key = lc.toString();
                    w.row.label = text.toString();
                    w.label_snippet = _build_snippet(w.row.label, snippet_max_len);
                }
                const qsizetype t = found->second;
                ThemeWork& theme = work[size_t(t)];
                ++theme.category_counts[f];  // also tells the source fields at the end

                // A candidate spelled as the label (the usual case) shares the label's snippet.
                QString snippet =
                    text == theme.row.label ? theme.label_snippet : _build_snippet(text.toString(), snippet_max_len);
                EvidenceItem item{theme.row.label, field, std::move(snippet), value};
                if (theme.marked_slot != s) {
                    theme.marked_slot = s;
                    theme.place_in_slot = qsizetype(slot.themes.size());
                    ++theme.row.article_count;
                    slot.themes.push_back(t);
                    ThemeEvidenceSummary& cell = slot.cells.emplace_back();
                    cell.evidence_items.reserve(2);  // most cells get one item, some a finding too
                    cell.first_snippet = item.snippet;
                    cell.evidence_items.append(std::move(item));
                } else {
                    slot.cells[size_t(theme.place_in_slot)].evidence_items.append(std::move(item));
                }
            }
        }

        if (!one_article_per_id) add_findings(a);
    }
    // With one article per id, an article's findings touch only its own cells, and the cells
    // hold all they will get from the generation fields: every article's findings go at once.
    if (one_article_per_id && runs.size() > 1) {
        QtConcurrent::blockingMap(runs, [&](const RunCandidates& run) {
            const qsizetype from = qsizetype(&run - runs.data()) * run_length;
            for (qsizetype a = from; a < std::min(articles.size(), from + run_length); ++a) add_findings(a);
        });
    } else if (one_article_per_id) {
        for (qsizetype a = 0; a < articles.size(); ++a) add_findings(a);
    }

    qsizetype cells = 0;
    for (const Slot& slot : slots) cells += qsizetype(slot.cells.size());
    matrix.evidence_index.reserve(cells);
    for (auto it = slot_of_id.cbegin(); it != slot_of_id.cend(); ++it) {
        Slot& slot = slots[size_t(it.value())];
        for (size_t j = 0; j < slot.themes.size(); ++j)
            matrix.evidence_index.emplace(EvidenceKey(work[size_t(slot.themes[j])].row.key, it.key()),
                                          std::move(slot.cells[j]));
    }

    const qsizetype total = articles.size();
    for (ThemeWork& theme : work) {
        theme.row.coverage_pct =
            total > 0 ? _round_one_decimal(double(theme.row.article_count) / double(total) * 100.0) : 0.0;
        QHash<QString, int> counts;
        for (qsizetype f = 0; f < THEME_GENERATION_FIELDS.size(); ++f) {
            if (theme.category_counts[f] == 0) continue;
            theme.row.source_fields.insert(THEME_GENERATION_FIELDS[f]);
            counts[FIELD_TO_CATEGORY.value(THEME_GENERATION_FIELDS[f])] += theme.category_counts[f];
        }
        theme.row.primary_category = _resolve_primary_category(counts);
    }
    // Rows sort by lower-cased label, which is the key: the label is the spelling the key came from.
    std::vector<qsizetype> order(work.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return work[size_t(a)].row.key < work[size_t(b)].row.key; });
    matrix.themes.reserve(qsizetype(work.size()));
    for (qsizetype i : order) matrix.themes.append(std::move(work[size_t(i)].row));

    matrix.summary = summarise(matrix.themes, matrix.articles,
                               [&](qsizetype i) { return int(slots[size_t(slot_of_article[size_t(i)])].themes.size()); });
    return matrix;
}

ThemeMatrix clone_theme_matrix(const ThemeMatrix& matrix, std::optional<QList<ThemeRow>> themes,
                               std::optional<QList<ArticleHeader>> articles, std::optional<EvidenceIndex> evidence_index)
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

SpanList merge_spans(SpanList spans)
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
    return {matched, merge_spans(std::move(spans))};
}

}  // namespace theme_matrix_service
