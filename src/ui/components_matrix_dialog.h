#pragma once
// The components matrix: one review field of every visible article side by side with the
// article's title and "Author, Year", sortable six ways, with a detail panel, the full text of
// any cell, and CSV export. It shows the stored texts as they are and computes nothing; the row
// record, the column table and the sort and export rules are in components_matrix.
#include "modules/components_matrix.h"
#include "widgets/matrix_view_parts.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

class ComponentsMatrixTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static inline const QString SORT_TITLE_AZ = components_matrix::SORT_TITLE_AZ;
    static inline const QString SORT_AUTHOR_AZ = components_matrix::SORT_AUTHOR_AZ;
    static inline const QString SORT_YEAR_ASC = components_matrix::SORT_YEAR_ASC;
    static inline const QString SORT_YEAR_DESC = components_matrix::SORT_YEAR_DESC;
    static inline const QString SORT_FIELD_PRESENT = components_matrix::SORT_FIELD_PRESENT;
    static inline const QString SORT_FIELD_LONGEST = components_matrix::SORT_FIELD_LONGEST;
    // (key, label) in the order of the sort box.
    static const QList<QPair<QString, QString>>& sort_modes();

    explicit ComponentsMatrixTableModel(QObject* parent = nullptr);

    void set_rows(QList<ComponentsRow> rows);
    void apply_sort(const QString& sort_key);
    void set_focus_key(const QString& key) { focus_key_ = key; }
    const QString& focus_key() const { return focus_key_; }
    const QString& sort_key() const { return sort_key_; }

    QPair<QString, QString> get_cell_full_text(int row, int column) const;
    std::optional<qint64> get_row_id(int row) const;
    std::optional<ComponentsRow> get_row(int row) const;
    const QList<ComponentsRow>& get_all_rows() const { return rows_; }
    QList<ComponentsRow> get_filtered_rows() const;
    int count_populated_in_filtered(const QString& key) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void sort_display();
    const ComponentsRow* display_row(int row) const;

    QList<ComponentsRow> rows_;
    // Positions in rows_, in display order, and the sort texts prepared once per row.
    std::vector<int> display_;
    std::vector<components_matrix::SortTexts> sort_texts_;
    QString sort_key_ = SORT_TITLE_AZ;
    QString focus_key_ = QStringLiteral("research_problem");
};

class CellTextDialog : public QDialog {
    Q_OBJECT
public:
    CellTextDialog(const QString& header, const QString& text, QWidget* parent = nullptr);
    QPlainTextEdit* text_view() const { return view_; }

private:
    QPlainTextEdit* view_ = nullptr;
};

class ComponentsMatrixDialog : public QDialog {
    Q_OBJECT
public:
    explicit ComponentsMatrixDialog(const matrix_view_parts::ViewArguments& arguments);

    void export_csv();
    void open_selected_details();
    void open_selected_pdf();
    void open_details(qint64 id);
    void open_pdf(qint64 id);
    void open_cell_text(const QModelIndex& index);
    // The selected display row, or -1.
    int selected_row() const;
    void select_row(int row);

    QComboBox* compare_box() const { return compare_box_; }
    QComboBox* sort_box() const { return sort_box_; }
    QTableView* fixed_view() const { return fixed_view_; }
    QTableView* main_view() const { return main_view_; }
    ComponentsMatrixTableModel* model() const { return model_; }
    QLabel* status_label() const { return status_; }
    QLabel* detail_title() const { return detail_title_; }
    QLabel* detail_author_year() const { return detail_author_year_; }
    QLabel* detail_field() const { return detail_field_; }
    QLabel* detail_status() const { return detail_status_; }
    QPlainTextEdit* detail_text() const { return detail_text_; }
    const QString& selected_field() const { return selected_field_; }
    // The width the fixed view should have for its two columns.
    int fixed_view_target_width() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load_rows();
    void on_sort_changed();
    void on_compare_changed();
    void show_field_columns();
    void update_status();
    void fill_detail_panel();
    void clear_detail_panel();
    void sync_fixed_width();
    void show_context_menu(QTableView* view, const QPoint& pos);

    matrix_feeds::MatrixStore store_;
    matrix_feeds::VisibleArticlesProvider get_visible_;
    matrix_feeds::OpenArticleCallback open_article_;
    matrix_feeds::OpenPdfCallback open_pdf_;
    QString selected_field_ = QStringLiteral("research_problem");
    QString shown_detail_;  // the article id and field the text view holds

    QComboBox* compare_box_ = nullptr;
    QComboBox* sort_box_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QTableView* fixed_view_ = nullptr;
    QTableView* main_view_ = nullptr;
    ComponentsMatrixTableModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* detail_title_ = nullptr;
    QLabel* detail_author_year_ = nullptr;
    QLabel* detail_field_ = nullptr;
    QLabel* detail_status_ = nullptr;
    QPlainTextEdit* detail_text_ = nullptr;
};
