#pragma once
// The synthesis matrix: the values of one review field crossed with the values of another over
// a set of articles. Each distinct value of the row field is a row, each distinct value of the
// column field a column, and a cell holds the articles that carry both. Pure computation: no
// store access, no state beyond one build; results are immutable values.
#include "modules/matrix_feeds.h"
#include "modules/matrix_text.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <optional>
#include <vector>

namespace synthesis_matrix {

using matrix_text::ConversionError;
using matrix_text::FieldValue;
using matrix_text::InvalidArgumentError;

// The matrix fields, in the order of the field choosers.
inline const QStringList MATRIX_FIELDS = {
    QStringLiteral("theory"),  QStringLiteral("constructs"),   QStringLiteral("method"),       QStringLiteral("sample"),
    QStringLiteral("context"), QStringLiteral("key_findings"), QStringLiteral("research_gap"),
};

inline const QMap<QString, QString> FIELD_LABELS = {
    {QStringLiteral("theory"), QStringLiteral("Theory")},
    {QStringLiteral("constructs"), QStringLiteral("Constructs")},
    {QStringLiteral("method"), QStringLiteral("Method")},
    {QStringLiteral("sample"), QStringLiteral("Sample")},
    {QStringLiteral("context"), QStringLiteral("Context")},
    {QStringLiteral("key_findings"), QStringLiteral("Key findings")},
    {QStringLiteral("research_gap"), QStringLiteral("Research gap")},
};

// A light view of one article: its id, a short citation for display, and the seven matrix
// field values (null when absent).
class ArticleForMatrix {
public:
    // `fields` maps matrix field keys to values; other keys are ignored.
    explicit ArticleForMatrix(qint64 id, QString citation = {}, const FieldValue& fields = FieldValue::object());
    // The values in the order of MATRIX_FIELDS.
    ArticleForMatrix(qint64 id, QString citation, std::array<FieldValue, 7> fields);

    qint64 id() const { return id_; }
    const QString& citation() const { return citation_; }
    const FieldValue& theory() const { return fields_[0]; }
    const FieldValue& constructs() const { return fields_[1]; }
    const FieldValue& method() const { return fields_[2]; }
    const FieldValue& sample() const { return fields_[3]; }
    const FieldValue& context() const { return fields_[4]; }
    const FieldValue& key_findings() const { return fields_[5]; }
    const FieldValue& research_gap() const { return fields_[6]; }
    // The value of a matrix field by key; null for an unknown key.
    const FieldValue& field(const QString& key) const;

private:
    qint64 id_;
    QString citation_;
    std::array<FieldValue, 7> fields_;
};

// One populated intersection: the ids of the articles that carry both values.
class MatrixCell {
public:
    // The ids are kept ascending and without repeats.
    explicit MatrixCell(QList<qint64> article_ids);

    const QString& value() const { return value_; }
    const QList<qint64>& article_ids() const { return article_ids_; }
    int count() const { return int(article_ids_.size()); }

    friend bool operator==(const MatrixCell&, const MatrixCell&) = default;

private:
    QString value_;
    QList<qint64> article_ids_;
};

// The peak cell of a matrix.
struct StrongestCell {
    int row = 0;
    int col = 0;
    int count = 0;
    friend bool operator==(const StrongestCell&, const StrongestCell&) = default;
};

// A sparse map from (row index, column index) to a cell that remembers the order in which the
// cells were stored: the peak among equal counts is the one stored first, in a build and again
// in a filtered copy.
class MatrixGrid {
public:
    struct Entry {
        int row;
        int col;
        MatrixCell cell;
    };

    // Stores a cell; a position that already holds one keeps its place and takes the new cell.
    void insert(int row, int col, MatrixCell cell);
    const MatrixCell* find(int row, int col) const;
    bool contains(int row, int col) const { return find(row, col) != nullptr; }
    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    // In storing order.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    static quint64 key(int row, int col) { return (quint64(quint32(row)) << 32) | quint32(col); }
    std::vector<Entry> entries_;
    QHash<quint64, qsizetype> index_;
};

// A whole matrix. `rows`/`cols` are the canonical labels in display order; the display labels,
// tooltips and counts run parallel to them.
class SynthesisMatrixResult {
public:
    struct Parts {
        QString row_field;
        QString col_field;
        QStringList rows;
        QStringList cols;
        QStringList row_display_labels;
        QStringList col_display_labels;
        QStringList row_tooltips;
        QStringList col_tooltips;
        MatrixGrid grid;
        QList<int> row_counts;
        QList<int> col_counts;
        std::optional<StrongestCell> strongest_cell;
    };

    explicit SynthesisMatrixResult(Parts parts);

    const QString& row_field() const { return p_.row_field; }
    const QString& col_field() const { return p_.col_field; }
    const QStringList& rows() const { return p_.rows; }
    const QStringList& cols() const { return p_.cols; }
    const QStringList& row_display_labels() const { return p_.row_display_labels; }
    const QStringList& col_display_labels() const { return p_.col_display_labels; }
    const QStringList& row_tooltips() const { return p_.row_tooltips; }
    const QStringList& col_tooltips() const { return p_.col_tooltips; }
    const MatrixGrid& grid() const { return p_.grid; }
    const QList<int>& row_counts() const { return p_.row_counts; }
    const QList<int>& col_counts() const { return p_.col_counts; }
    const std::optional<StrongestCell>& strongest_cell() const { return p_.strongest_cell; }

    int populated_cell_count() const;
    QList<qint64> represented_article_ids() const;
    int represented_article_count() const { return int(represented_article_ids().size()); }

private:
    Parts p_;
};

class SynthesisMatrixBuilder {
public:
    explicit SynthesisMatrixBuilder(QList<ArticleForMatrix> articles, QString empty_label = QStringLiteral("Unspecified"),
                                    int max_unique_values = 250);

    // Throws InvalidArgumentError for an unknown field or two equal fields.
    static void validate_fields(const QString& row_field, const QString& col_field);

    SynthesisMatrixResult build(const QString& row_field, const QString& col_field) const;

    // internal
    struct CanonicalItems {
        QStringList labels;    // first-seen order
        QStringList tooltips;  // parallel to labels: the fullest cleaned text
    };
    static CanonicalItems _canonicalise_items(const QStringList& items, const QString& field_name);

private:
    QList<ArticleForMatrix> articles_;
    QString empty_label_;
    int max_unique_values_;
};

// Prunes a built matrix to the cells holding at least `minimum_count` articles, keeping a
// proper rectangle; the counts then describe the kept cells only.
SynthesisMatrixResult filter_result_by_minimum_count(const SynthesisMatrixResult& result, int minimum_count);

// Find in the matrix's window: the first row whose display label or full text contains `text`
// under full case folding, as (row, 0); else, when the matrix has rows, the first such column as
// (0, column + 1), the column's place behind the label column. None for a blank text or no match.
struct FoundLabel {
    int row = 0;
    int column = 0;
    friend bool operator==(const FoundLabel&, const FoundLabel&) = default;
};
std::optional<FoundLabel> find_label(const SynthesisMatrixResult& result, const QString& text);

// Converts one feed row (any JSON object with at least an integer "id").
ArticleForMatrix article_from_db_row(const FieldValue& row);
// The same for a typed row of the store's projection.
ArticleForMatrix article_from_feed_row(const matrix_feeds::SynthesisFeedRow& row);

// internal
inline constexpr auto& _canonical_key = matrix_text::canonical_key;
inline constexpr auto& _clean_phrase = matrix_text::clean_phrase;
inline constexpr auto& _clip = matrix_text::clip;
inline constexpr auto& _display_label_for_field = matrix_text::display_label_for_field;
inline constexpr auto& _first_sentence = matrix_text::first_sentence;
inline constexpr auto& _flatten_to_items = matrix_text::flatten_to_items;
inline constexpr auto& _normalise_text = matrix_text::normalise_text;
inline constexpr auto& _safe_str = matrix_text::safe_str;
inline constexpr auto& _to_title_case_preserving_acronyms = matrix_text::to_title_case_preserving_acronyms;
inline constexpr auto& _try_parse_json = matrix_text::try_parse_json;

}  // namespace synthesis_matrix
