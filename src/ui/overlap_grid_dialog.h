/*
 * Splits the overlap grid into a table model that holds the computed result and the occurrences
 * threshold, a dialog that shows one pair's detail, and a main dialog that ties the model to a
 * table view. The model keeps the full result apart from its list of visible source indexes, so a
 * change of threshold needs no new result. The main dialog keeps the article store, the provider
 * of visible articles and the two open callbacks as members, next to the widgets it exposes
 * through getters.
 */
#pragma once
// The overlap grid window: every visible article compared with every other by the extracted
// values they share, as a symmetric heat-map grid with an occurrences threshold, and the shared
// evidence of one pair.
#include "modules/matrix_sources.h"
#include "modules/overlap_grid.h"
#include "widgets/matrix_view_parts.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtWidgets/QDialog>

#include <optional>

// No member here needs the full types, so forward declarations are enough; code that calls these
// widgets through the getters has to include their Qt headers itself.
class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTextBrowser;
class QToolButton;

// Holds either no result or one complete result. Row and column numbers belong to the table,
// whereas visible_ stores source indexes, so the two numberings must not be mixed.
class OverlapGridTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit OverlapGridTableModel(QObject* parent = nullptr);

    void set_result(std::optional<overlap_grid::OverlapGridResult> result);
    void set_min_occurrences(int value);
    // Refers to the model's own member: a later set_result() changes what the caller sees, and the
    // reference must not outlive the model.
    const std::optional<overlap_grid::OverlapGridResult>& result() const { return result_; }
    int min_occurrences() const { return min_; }
    // The list's size is a qsizetype; the cast brings it to the int that Qt's row and column
    // counts use.
    int visible_source_count() const { return int(visible_.size()); }
    const QList<int>& visible_source_indexes() const { return visible_; }
    // The answer can be empty, so callers test it before they read the detail.
    std::optional<overlap_grid::OverlapPairDetail> pair_detail_at(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void recompute_visible();
    QString source_tooltip(int source) const;
    QString cell_tooltip(int a, int b) const;

    std::optional<overlap_grid::OverlapGridResult> result_;
    // The threshold starts at 1 until set_min_occurrences() is called.
    int min_ = 1;
    QList<int> visible_;
    QStringList count_texts_;
    // Kept as QVariant, the type data() returns, so a value can be handed out without being
    // wrapped for each cell.
    QVariant label_background_, bold_font_, italic_font_, same_background_, same_text_, heat_text_, centred_, left_;
    // Valid positions are 0 to 3.
    QVariant heat_[4];
    QString same_;
};

class OverlapPairDetailDialog : public QDialog {
    Q_OBJECT
public:
    // The detail and the field list are taken by value, so a caller can move them in. The parent
    // and both callbacks may be left out.
    OverlapPairDetailDialog(overlap_grid::OverlapPairDetail pair_detail, const QString& source_a_label,
                            const QString& source_b_label, QStringList included_fields, QWidget* parent = nullptr,
                            matrix_view_parts::OpenArticleCallback open_article_callback = {},
                            matrix_view_parts::OpenPdfCallback open_pdf_callback = {});

    const overlap_grid::OverlapPairDetail& pair_detail() const { return detail_; }
    QTextBrowser* detail_view() const { return view_; }
    QString detail_html() const { return html_; }
    void open_details(qint64 id);
    void open_pdf(qint64 id);

    // The rich text of a pair's three sections.
    static QString render_detail(const overlap_grid::OverlapPairDetail& detail, const QStringList& included_fields);

private:
    overlap_grid::OverlapPairDetail detail_;
    matrix_view_parts::OpenArticleCallback open_article_;
    matrix_view_parts::OpenPdfCallback open_pdf_;
    QTextBrowser* view_ = nullptr;
    QString html_;
};

class OverlapGridDialog : public QDialog {
    Q_OBJECT
public:
    explicit OverlapGridDialog(const matrix_view_parts::ViewArguments& arguments);

    void build_overlap();
    void occurrences_changed();
    void open_pair(const QModelIndex& index);
    QStringList selected_fields() const;

    QPushButton* build_button() const { return build_button_; }
    QToolButton* fields_button() const { return fields_button_; }
    const QList<QAction*>& field_actions() const { return field_actions_; }
    QComboBox* occurrences_box() const { return occurrences_box_; }
    const QList<matrix_view_parts::SummaryChip*>& chips() const { return chips_; }
    matrix_view_parts::TableArea* table_area() const { return area_; }
    QTableView* table() const { return table_; }
    OverlapGridTableModel* model() const { return model_; }

private:
    int threshold() const;
    void reset_state(const QString& title, const QString& text);
    void update_summary();
    void size_columns();
    void update_fields_button();

    matrix_view_parts::MatrixStore store_;
    matrix_view_parts::VisibleArticlesProvider get_visible_;
    matrix_view_parts::OpenArticleCallback open_article_;
    matrix_view_parts::OpenPdfCallback open_pdf_;
    // Keyed by a 64-bit id, so there is at most one entry for an id; inserting the same id again
    // replaces the former entry.
    QHash<qint64, overlap_grid::ArticleForOverlap> articles_;

    QPushButton* build_button_ = nullptr;
    QToolButton* fields_button_ = nullptr;
    QList<QAction*> field_actions_;
    QComboBox* occurrences_box_ = nullptr;
    QList<matrix_view_parts::SummaryChip*> chips_;
    matrix_view_parts::TableArea* area_ = nullptr;
    QTableView* table_ = nullptr;
    OverlapGridTableModel* model_ = nullptr;
};
