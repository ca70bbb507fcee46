#pragma once
// The theme matrix: short, concept-like labels found in the articles' review fields (rows)
// against the articles (columns), each cell holding the evidence for the link, plus the concept
// query that searches it. Local and deterministic: the same articles always give the same
// matrix. A validity test admits only short labels as themes; narrative text is kept only as
// evidence.
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace theme_matrix_service {

// One input article, a projection of the stored record without any store handle.
struct ArticleDTO {
    qint64 id = 0;
    QString citation;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString identified_research_gaps;
    QString research_problem;
    QString key_findings;

    // A review field by name; a null QString for any other name.
    QString field(const QString& name) const;
};

struct ThemeRow {
    QString key;
    QString label;
    int article_count = 0;
    double coverage_pct = 0.0;
    QString primary_category = QStringLiteral("Unclassified");
    std::set<QString> source_fields;

    friend bool operator==(const ThemeRow&, const ThemeRow&) = default;
};

struct EvidenceItem {
    QString theme_label;
    QString field_name;
    QString snippet;
    QString full_text;

    friend bool operator==(const EvidenceItem&, const EvidenceItem&) = default;
};

struct ThemeEvidenceSummary {
    QString first_snippet;
    QList<EvidenceItem> evidence_items;

    friend bool operator==(const ThemeEvidenceSummary&, const ThemeEvidenceSummary&) = default;
};

struct ArticleHeader {
    qint64 id = 0;
    QString citation;

    friend bool operator==(const ArticleHeader&, const ArticleHeader&) = default;
};

struct ThemeMatrixSummary {
    int total_themes = 0;
    int unique_themes = 0;
    int shared_themes = 0;
    QString dominant_theme_label;
    int dominant_theme_count = 0;
    QString most_theme_rich_article_citation;
    int most_theme_rich_article_count = 0;

    friend bool operator==(const ThemeMatrixSummary&, const ThemeMatrixSummary&) = default;
};

// (theme key, article id)
using EvidenceKey = QPair<QString, qint64>;
// Qt's containers are shared on copy, so a clone that keeps the cells shares them.
using EvidenceIndex = QHash<EvidenceKey, ThemeEvidenceSummary>;

struct ThemeMatrix {
    QList<ThemeRow> themes;
    QList<ArticleHeader> articles;
    EvidenceIndex evidence_index;
    ThemeMatrixSummary summary;
};

inline const QStringList THEME_GENERATION_FIELDS = {
    QStringLiteral("theories_frameworks"),
    QStringLiteral("key_constructs_concepts"),
    QStringLiteral("identified_research_gaps"),
    QStringLiteral("research_problem"),
};

inline const QStringList EVIDENCE_ONLY_FIELDS = {QStringLiteral("key_findings")};

inline const QHash<QString, QString> FIELD_TO_CATEGORY = {
    {QStringLiteral("theories_frameworks"), QStringLiteral("Theory")},
    {QStringLiteral("key_constructs_concepts"), QStringLiteral("Construct")},
    {QStringLiteral("identified_research_gaps"), QStringLiteral("Gap")},
    {QStringLiteral("research_problem"), QStringLiteral("Problem")},
    {QStringLiteral("key_findings"), QStringLiteral("Finding")},
};

inline const QStringList CATEGORY_PRECEDENCE = {
    QStringLiteral("Theory"),  QStringLiteral("Construct"), QStringLiteral("Gap"),
    QStringLiteral("Problem"), QStringLiteral("Finding"),   QStringLiteral("Unclassified"),
};

inline const QStringList NARRATIVE_PREFIXES = {
    QStringLiteral("the authors"),          QStringLiteral("this study"),
    QStringLiteral("this paper"),           QStringLiteral("the paper"),
    QStringLiteral("the article"),          QStringLiteral("the study"),
    QStringLiteral("they argue"),           QStringLiteral("they highlight"),
    QStringLiteral("they identify"),        QStringLiteral("the researchers"),
    QStringLiteral("the findings suggest"), QStringLiteral("the authors explicitly"),
    QStringLiteral("the authors identify"),
};

inline const QSet<QString> STOPWORD_HEAVY_TOKENS = {
    QStringLiteral("a"),      QStringLiteral("an"),     QStringLiteral("as"),      QStringLiteral("be"),
    QStringLiteral("by"),     QStringLiteral("in"),     QStringLiteral("is"),      QStringLiteral("of"),
    QStringLiteral("on"),     QStringLiteral("or"),     QStringLiteral("to"),      QStringLiteral("and"),
    QStringLiteral("are"),    QStringLiteral("for"),    QStringLiteral("had"),     QStringLiteral("has"),
    QStringLiteral("the"),    QStringLiteral("was"),    QStringLiteral("been"),    QStringLiteral("from"),
    QStringLiteral("have"),   QStringLiteral("that"),   QStringLiteral("them"),    QStringLiteral("they"),
    QStringLiteral("this"),   QStringLiteral("were"),   QStringLiteral("with"),    QStringLiteral("being"),
    QStringLiteral("their"),  QStringLiteral("there"),  QStringLiteral("these"),   QStringLiteral("those"),
    QStringLiteral("across"), QStringLiteral("within"), QStringLiteral("through"),
};

// Builds the matrix over `articles` (the columns, in this order). The window passes a snippet
// limit of 80.
ThemeMatrix build_theme_matrix(const QList<ArticleDTO>& articles, int snippet_max_len = 120, int max_unique_themes = 500);

// A new matrix from `matrix`, with any of its rows, headers and cells replaced; the summary is
// recomputed from what the clone holds. Rows and cells themselves are shared, not rebuilt.
ThemeMatrix clone_theme_matrix(const ThemeMatrix& matrix, std::optional<QList<ThemeRow>> themes = std::nullopt,
                               std::optional<QList<ArticleHeader>> articles = std::nullopt,
                               std::optional<EvidenceIndex> evidence_index = std::nullopt);

// ---------------------------------------------------------------------------------------------
// Concept query: an OR of AND groups of terms, found case-insensitively as substrings.

// (start, end): character offsets, start inclusive, end exclusive.
using Span = std::pair<qsizetype, qsizetype>;
using SpanList = QList<Span>;

class ParsedConceptQuery {
public:
    explicit ParsedConceptQuery(QList<QStringList> or_groups = {});

    // The alternatives, each a list of terms that must all occur; empty: matches nothing.
    const QList<QStringList>& or_groups() const { return or_groups_; }

    friend bool operator==(const ParsedConceptQuery& a, const ParsedConceptQuery& b) { return a.or_groups_ == b.or_groups_; }

    // internal
    // One compiled pattern per term, parallel to or_groups(); unused for a blank term.
    const std::vector<std::vector<QRegularExpression>>& _term_patterns() const { return *patterns_; }

private:
    QList<QStringList> or_groups_;
    // Terms are compiled once, not again for every cell a query is evaluated on.
    std::shared_ptr<const std::vector<std::vector<QRegularExpression>>> patterns_;
};

ParsedConceptQuery parse_concept_query(const QString& query);

// Whether `text` (a null QString counts as empty) matches, and the merged spans of the terms of
// the matching groups, as offsets into the lower-cased text.
std::pair<bool, SpanList> evaluate_concept_query(const QString& text, const ParsedConceptQuery& parsed);

// Spans sorted and joined where they overlap or touch; the table model and the highlight
// painter merge with this same rule.
SpanList merge_spans(SpanList spans);

// internal
const QRegularExpression& _ws_re();         // "\s+"
const QRegularExpression& _or_split_re();   // "\s+(?:or|\|)\s+", case-insensitive
const QRegularExpression& _and_split_re();  // "\s*(?:\+|,|\band\b)\s*", case-insensitive

QStringList _split_into_candidates(const QString& raw, const QString& field_name);
QString _clean_candidate(const QString& value);
bool _is_valid_theme_candidate(const QString& candidate, const QString& field_name);
QString _normalise_theme_key(const QString& value);
QString _build_snippet(const QString& text, int max_len);
QString _build_match_snippet(const QString& full_text, const QString& theme_key, int max_len);
QString _resolve_primary_category(const QHash<QString, int>& counts);
// The fewest articles whose candidates build_theme_matrix() splits, and whose findings it
// searches, on worker threads (0: the default); a larger number keeps a build on the calling
// thread. For tests.
void _set_parallel_from(qsizetype articles);
ThemeMatrixSummary _build_theme_matrix_summary(const QList<ThemeRow>& themes, const QList<ArticleHeader>& articles,
                                               const QHash<qint64, QSet<QString>>& article_theme_ids);
// Rounds to one decimal place as the coverage is stored: the exact binary value decides, and
// an exact tie goes to the even digit (6.25 -> 6.2, 18.75 -> 18.8).
double _round_one_decimal(double value);

QStringList _split_outside_quotes(const QString& text, const QRegularExpression& splitter);
QString _strip_wrapping_quotes(const QString& s);
SpanList _find_token_spans(const QString& haystack_lc, const QString& token);
inline constexpr auto& _merge_spans = merge_spans;
// The pattern of a (trimmed, lower-cased) term: escaped, each blank standing for a run of white
// space, matched case-insensitively.
QRegularExpression _token_pattern(const QString& token);
SpanList _find_pattern_spans(const QString& haystack_lc, const QRegularExpression& pattern);

}  // namespace theme_matrix_service
