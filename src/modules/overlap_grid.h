#pragma once
// The overlap grid: every article compared with every other by the extracted values they share
// (equal canonical keys) across the chosen fields. A square grid, one row and column per
// article; the cell of two articles counts their shared values and explains which values are
// shared and which belong to one side only. Pure computation; results are immutable values.
#include "modules/matrix_feeds.h"
#include "modules/matrix_text.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace overlap_grid {

using matrix_text::ConversionError;
using matrix_text::FieldValue;
using matrix_text::InvalidArgumentError;

inline const QStringList OVERLAP_FIELDS = {
    QStringLiteral("theory"), QStringLiteral("constructs"), QStringLiteral("method"),
    QStringLiteral("sample"), QStringLiteral("context"),
};

inline const QMap<QString, QString> FIELD_LABELS = {
    {QStringLiteral("theory"), QStringLiteral("Theory")},   {QStringLiteral("constructs"), QStringLiteral("Constructs")},
    {QStringLiteral("method"), QStringLiteral("Method")},   {QStringLiteral("sample"), QStringLiteral("Sample")},
    {QStringLiteral("context"), QStringLiteral("Context")},
};

// Field key -> display values, in the order of the included fields; only non-empty lists.
using FieldValues = QList<QPair<QString, QStringList>>;

class ArticleForOverlap {
public:
    // `fields` maps overlap field keys to values; other keys are ignored.
    explicit ArticleForOverlap(qint64 id, QString citation = {}, QString title = {}, QString authors = {}, QString year = {},
                               const FieldValue& fields = FieldValue::object());
    // The values in the order of OVERLAP_FIELDS.
    ArticleForOverlap(qint64 id, QString citation, QString title, QString authors, QString year,
                      std::array<FieldValue, 5> fields);

    qint64 id() const { return id_; }
    const QString& citation() const { return citation_; }
    const QString& title() const { return title_; }
    const QString& authors() const { return authors_; }
    const QString& year() const { return year_; }
    const FieldValue& theory() const { return fields_[0]; }
    const FieldValue& constructs() const { return fields_[1]; }
    const FieldValue& method() const { return fields_[2]; }
    const FieldValue& sample() const { return fields_[3]; }
    const FieldValue& context() const { return fields_[4]; }
    // The value of an overlap field by key; null for an unknown key.
    const FieldValue& field(const QString& key) const;

private:
    qint64 id_;
    QString citation_;
    QString title_;
    QString authors_;
    QString year_;
    std::array<FieldValue, 5> fields_;
};

namespace detail {
struct PreparedGrid;
}

// The comparison of articles A (earlier in the grid) and B. A detail made by the builder reads
// its value lists from the build's prepared per-article values on demand: a grid over n
// articles has n(n-1)/2 details, and holding every list of every pair would cost hundreds of
// megabytes for a thousand sources.
class OverlapPairDetail {
public:
    OverlapPairDetail(qint64 article_a_id, qint64 article_b_id, FieldValues shared_by_field, FieldValues only_a_by_field,
                      FieldValues only_b_by_field, int shared_count);

    qint64 article_a_id() const { return a_id_; }
    qint64 article_b_id() const { return b_id_; }
    int shared_count() const { return shared_count_; }
    FieldValues shared_by_field() const;
    FieldValues only_a_by_field() const;
    FieldValues only_b_by_field() const;

    // internal
    OverlapPairDetail(std::shared_ptr<const detail::PreparedGrid> prepared, int a_index, int b_index, int shared_count);

private:
    struct Lists {
        FieldValues shared;
        FieldValues only_a;
        FieldValues only_b;
    };
    Lists lists() const;

    qint64 a_id_ = 0;
    qint64 b_id_ = 0;
    int shared_count_ = 0;
    int a_index_ = -1;
    int b_index_ = -1;
    std::shared_ptr<const detail::PreparedGrid> prepared_;
    std::shared_ptr<const Lists> explicit_;
};

class OverlapCell {
public:
    // The diagonal cell of an article with itself.
    static OverlapCell same_source();
    OverlapCell(int shared_count, std::optional<OverlapPairDetail> pair_detail);

    // "Same" on the diagonal; elsewhere the decimal count, or "" for 0.
    QString value() const;
    int shared_count() const { return shared_count_; }
    const std::optional<OverlapPairDetail>& pair_detail() const { return pair_detail_; }
    bool is_same_source() const { return is_same_source_; }

private:
    OverlapCell() = default;
    int shared_count_ = 0;
    bool is_same_source_ = false;
    std::optional<OverlapPairDetail> pair_detail_;
};

// The whole grid. Copies share the data, so handing a result around is cheap.
class OverlapGridResult {
public:
    OverlapGridResult();  // an empty grid

    const QList<qint64>& article_ids() const;
    const QStringList& article_display_labels() const;
    const QStringList& article_tooltips() const;
    const QStringList& included_fields() const;
    // The cell at (i, j), 0 <= i, j < source_count(); (i, j) and (j, i) are the same object.
    // Throws std::out_of_range outside the grid.
    const OverlapCell& cell(int i, int j) const;
    int compared_pairs() const;
    int populated_pairs() const;
    int highest_overlap() const;
    double average_overlap() const;
    int source_count() const;

    // internal
    struct Data;
    explicit OverlapGridResult(std::shared_ptr<const Data> data);

private:
    std::shared_ptr<const Data> d_;
};

class OverlapGridBuilder {
public:
    explicit OverlapGridBuilder(QList<ArticleForOverlap> articles);

    // The distinct valid keys in first-seen order; throws InvalidArgumentError for an unknown
    // key or an empty outcome.
    static QStringList validate_fields(const QStringList& included_fields);

    OverlapGridResult build(const QStringList& included_fields) const;

    // internal
    // Canonical key -> display value, in first-seen order.
    static QList<QPair<QString, QString>> _canonicalise_items(const QStringList& items, const QString& field_name);

private:
    QList<ArticleForOverlap> articles_;
};

// The occurrences threshold of the grid's window. The sources shown at a threshold `minimum`
// (at least 1): every source at 1, else those in at least one pair sharing that many values or
// more, in grid order.
QList<int> visible_sources(const OverlapGridResult& result, int minimum);
// The pairs of the whole grid (the diagonal left out) that share at least `minimum` values (at
// least 1):
// their number, the largest and the mean shared count (0 and 0.0 when there are none).
struct ThresholdSummary {
    qint64 pairs = 0;
    int highest = 0;
    double average = 0.0;
};
ThresholdSummary threshold_summary(const OverlapGridResult& result, int minimum);

ArticleForOverlap article_from_db_row(const FieldValue& row);
// The same for a typed row of the store's projection.
ArticleForOverlap article_from_feed_row(const matrix_feeds::SynthesisFeedRow& row);

// internal
QString _preferred_display(const QString& a, const QString& b);
QString _base_axis_label(const ArticleForOverlap& article);
QStringList _build_unique_axis_labels(const QList<ArticleForOverlap>& articles);
QString _build_article_tooltip(const ArticleForOverlap& article);
// The matrix rules for the overlap fields; research gaps and findings are no overlap fields
// and get the plain 60-character clip.
QString _display_label_for_field(const QString& field_name, const QString& raw_label);

inline constexpr auto& _canonical_key = matrix_text::canonical_key;
inline constexpr auto& _clean_phrase = matrix_text::clean_phrase;
inline constexpr auto& _clip = matrix_text::clip;
inline constexpr auto& _first_sentence = matrix_text::first_sentence;
inline constexpr auto& _flatten_to_items = matrix_text::flatten_to_items;
inline constexpr auto& _normalise_text = matrix_text::normalise_text;
inline constexpr auto& _safe_str = matrix_text::safe_str;
inline constexpr auto& _to_title_case_preserving_acronyms = matrix_text::to_title_case_preserving_acronyms;
inline constexpr auto& _try_parse_json = matrix_text::try_parse_json;

}  // namespace overlap_grid
