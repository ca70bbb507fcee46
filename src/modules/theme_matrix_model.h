#pragma once
// The table model of the theme matrix window: one row per theme, four fixed columns (theme,
// articles, coverage, origin), then one column per article. It also holds the state of the
// concept search: which rows match the query last applied, and which character ranges of which
// cells are to be highlighted. GUI thread only.
#include "modules/theme_matrix_service.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

class ThemeMatrixModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using ThemeMatrix = theme_matrix_service::ThemeMatrix;
    using ThemeRow = theme_matrix_service::ThemeRow;
    using ArticleHeader = theme_matrix_service::ArticleHeader;
    using ThemeEvidenceSummary = theme_matrix_service::ThemeEvidenceSummary;
    using ParsedConceptQuery = theme_matrix_service::ParsedConceptQuery;
    using SpanList = theme_matrix_service::SpanList;

    static constexpr int STATIC_COLUMN_THEME = 0;
    static constexpr int STATIC_COLUMN_ARTICLES = 1;
    static constexpr int STATIC_COLUMN_COVERAGE = 2;
    static constexpr int STATIC_COLUMN_CATEGORY = 3;
    static constexpr int FIRST_ARTICLE_COLUMN = 4;

    explicit ThemeMatrixModel(QObject* parent = nullptr);

    // Replaces the matrix (a model reset) and ends any search. The matrix is shared with the
    // caller, who does not change it afterwards; null means no matrix.
    void set_matrix(std::shared_ptr<const ThemeMatrix> matrix);
    std::shared_ptr<const ThemeMatrix> matrix() const { return matrix_; }

    bool has_active_search() const { return !active_query_.trimmed().isEmpty(); }
    const QString& active_query() const { return active_query_; }
    const std::optional<ParsedConceptQuery>& parsed_query() const { return parsed_query_; }
    void clear_concept_search();
    void apply_concept_search(const QString& query);
    bool row_matches_search(int row) const;
    // The ranges to highlight in a cell, in characters (code points) of the text the cell shows.
    SpanList cell_match_spans(int row, int column) const;

    std::optional<ThemeRow> theme_at(int row) const;
    QString theme_key_at(int row) const;
    QString theme_label_at(int row) const;
    QString category_at(int row) const;
    int article_count_at(int row) const;
    QString coverage_display_at(int row) const;

    std::optional<qint64> article_id_at(int column) const;
    std::optional<ArticleHeader> article_header_at(int column) const;
    std::optional<ArticleHeader> article_header_by_id(qint64 article_id) const;
    QList<qint64> supporting_article_ids_for_row(int row) const;
    std::optional<ThemeEvidenceSummary> evidence_for_cell(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static QString _build_title_header(const ArticleHeader& article);
    static QString _normalise_concept_query(const QString& raw);

    // The cell at (row, article column), or null; valid while the matrix is.
    const ThemeEvidenceSummary* cell_at(int row, int column) const;
    // The article columns of a row that hold a cell, ascending.
    std::vector<int> article_columns_with_cells(int row) const;

    // internal
    // Maps spans over the lower-cased text back onto `text` where lower-casing changed its length
    // (a dotted capital I lower-cases to two characters), so highlights stay on their characters.
    static SpanList _spans_in_original(const QString& text, const SpanList& lowered_spans);

private:
    void notify_views();
    const ThemeRow* row_ptr(int row) const;
    static quint64 cell_key(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }

    std::shared_ptr<const ThemeMatrix> matrix_;
    QString active_query_;
    std::optional<ParsedConceptQuery> parsed_query_;
    QList<bool> row_matches_;
    QHash<quint64, SpanList> cell_spans_;
    // Per row, the article columns that hold a cell with the cell itself, in column order: built
    // once per matrix from the cells, so a search never walks the empty part of the grid.
    std::vector<std::vector<std::pair<int, const ThemeEvidenceSummary*>>> row_cells_;
};
