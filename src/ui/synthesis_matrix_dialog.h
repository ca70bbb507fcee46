/*
 * Splits the feature into a table model and dialog for the matrix, and a second model and dialog
 * for the articles behind one cell. The matrix dialog and its model each hold an optional result
 * of their own, so having no matrix at all is an ordinary state on both sides. A cell position
 * leads to article ids through cell_article_ids, and CellArticleRow is the form in which the
 * articles reach the second dialog. Both dialogs carry the same pair of callbacks for opening an
 * article or its PDF.
 */
#pragma once
// The synthesis matrix window: the values of a row field crossed with those of a column field
// over the visible articles, as a heat-map table, with an occurrence filter, Find, and the list
// of the articles behind a cell.
#include "modules/matrix_sources.h"
#include "modules/synthesis_matrix.h"
#include "widgets/matrix_view_parts.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtGui/QBrush>
#include <QtGui/QFont>
#include <QtWidgets/QDialog>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

class SynthesisMatrixTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SynthesisMatrixTableModel(QObject* parent = nullptr);

    // Passing an empty optional leaves the model without a matrix; callers of result() therefore
    // have to test it before reading.
    void set_result(std::optional<synthesis_matrix::SynthesisMatrixResult> result);
    const std::optional<synthesis_matrix::SynthesisMatrixResult>& result() const { return result_; }
    QList<qint64> cell_article_ids(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int count_at(int row, int col) const;
    QString row_tooltip(int row) const;
    QString col_tooltip(int col) const;

    // The members below are prepared from this value, and cells_ holds plain pointers that own
    // nothing. Replace the result only together with them, or they describe a matrix that is gone.
    std::optional<synthesis_matrix::SynthesisMatrixResult> result_;
    // Prepared once per result so that painting allocates nothing per cell.
    std::vector<const synthesis_matrix::MatrixCell*> cells_;  // row-major, null for empty positions
    QStringList count_texts_;                                 // index n: the decimal n
    QString row_name_, col_name_, row_lower_, col_lower_;
    // Kept as QVariant, the type data() returns, so that a prepared colour or font can be handed
    // out without being wrapped again for each cell.
    QVariant label_background_, label_font_, heat_text_, bold_font_, centred_, left_;
    QVariant heat_[4];
};

// One article of an intersection.
struct CellArticleRow {
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
};

class CellArticlesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The rows come in by value and the class declares no way to change them later, so a row
    // number means the same article for the whole life of the model.
    explicit CellArticlesTableModel(QList<CellArticleRow> rows, QObject* parent = nullptr);

    // The optional lets a caller tell a row without an article from an article whose id happens to
    // be 0, the default in CellArticleRow.
    std::optional<qint64> article_id_at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<CellArticleRow> rows_;
};

class CellArticlesDialog : public QDialog {
    Q_OBJECT
public:
    // Both callbacks default to empty, so the list can be shown without a way to open anything;
    // they need a test before each call.
    CellArticlesDialog(QList<CellArticleRow> articles, const QString& intersection_title, QWidget* parent = nullptr,
                       matrix_view_parts::OpenArticleCallback open_article_callback = {},
                       matrix_view_parts::OpenPdfCallback open_pdf_callback = {});

    QTableView* table() const { return table_; }
    CellArticlesTableModel* model() const { return model_; }
    QLabel* heading() const { return heading_; }
    // What the context menu's entries do for a row.
    void open_article_at(int row);
    void open_pdf_at(int row);

private:
    void show_context_menu(const QPoint& pos);

    matrix_view_parts::OpenArticleCallback open_article_;
    matrix_view_parts::OpenPdfCallback open_pdf_;
    CellArticlesTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* heading_ = nullptr;
};

class SynthesisMatrixDialog : public QDialog {
    Q_OBJECT
public:
    explicit SynthesisMatrixDialog(const matrix_view_parts::ViewArguments& arguments);

    void build_matrix();
    void apply_occurrence_filter();
    void find();
    // The intersection list of a model position (nothing for labels and empty cells).
    void open_cell(const QModelIndex& index);

    QComboBox* row_box() const { return row_box_; }
    QComboBox* col_box() const { return col_box_; }
    QComboBox* occurrence_box() const { return occurrence_box_; }
    QLineEdit* find_field() const { return find_field_; }
    QPushButton* build_button() const { return build_button_; }
    QLabel* summary_label() const { return summary_; }
    const QList<matrix_view_parts::SummaryChip*>& chips() const { return chips_; }
    matrix_view_parts::TableArea* table_area() const { return area_; }
    QTableView* table() const { return table_; }
    SynthesisMatrixTableModel* model() const { return model_; }
    const std::optional<synthesis_matrix::SynthesisMatrixResult>& base_result() const { return base_; }


private:
    void fail(const QString& title, const QString& text);
    // Takes a pointer so that null can stand for the state without a matrix.
    void update_summary(const synthesis_matrix::SynthesisMatrixResult* result, int threshold);
    int threshold() const;
    void select_cell(int row, int column);

    matrix_view_parts::MatrixStore store_;
    matrix_view_parts::VisibleArticlesProvider get_visible_;
    matrix_view_parts::OpenArticleCallback open_article_;
    matrix_view_parts::OpenPdfCallback open_pdf_;
    // Held apart from the model's own result, which allows a changed occurrence threshold to start
    // again from the built matrix and not from one that was already filtered.
    std::optional<synthesis_matrix::SynthesisMatrixResult> base_;
    // Keyed by article id, the form in which cell_article_ids names the articles of a cell, so a
    // list of ids can be turned into the rows CellArticlesDialog takes.
    QHash<qint64, CellArticleRow> meta_;

    QComboBox* row_box_ = nullptr;
    QComboBox* col_box_ = nullptr;
    QComboBox* occurrence_box_ = nullptr;
    QLineEdit* find_field_ = nullptr;
    QPushButton* build_button_ = nullptr;
    QLabel* summary_ = nullptr;
    QList<matrix_view_parts::SummaryChip*> chips_;
    matrix_view_parts::TableArea* area_ = nullptr;
    QTableView* table_ = nullptr;
    SynthesisMatrixTableModel* model_ = nullptr;
};
