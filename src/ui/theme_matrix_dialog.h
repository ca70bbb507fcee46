#pragma once
// The theme matrix window: recurring themes of the visible articles (rows) against those
// articles (columns), with summary cards, occurrence filters, sort orders, a concept search
// whose matches are highlighted, an inspector of the selected theme, the evidence behind a
// cell, and CSV export of the rows in view. It reads the store and never changes it.
#include "modules/records.h"
#include "modules/theme_matrix_model.h"
#include "modules/theme_matrix_service.h"
#include "widgets/matrix_view_parts.h"

#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QResizeEvent;
class QSplitter;
class QTableView;
class QTextDocument;

// Draws a cell's text as rich text, the ranges that match the concept search on pale yellow.
class ThemeMatrixHighlightDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ThemeMatrixHighlightDelegate(QObject* parent = nullptr);
    ~ThemeMatrixHighlightDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The HTML drawn for `text` with `spans` (in characters): merged, clamped to the text, and
    // escaped piece by piece so each span stays on its characters.
    static QString _highlight_html(const QString& text, theme_matrix_service::SpanList spans);

    // internal
    // How many documents were laid out (the rest of the paints came from the cache).
    int _documents_built() const { return documents_built_; }
    void _forget_layouts() { documents_.clear(); }

private:
    // Laying out rich text is the costly part of a paint; a screen repaints the same few hundred
    // cells again and again, so documents are kept per text, span set and width.
    mutable QCache<QString, QTextDocument> documents_;
    mutable int documents_built_ = 0;
    mutable QFont cache_font_;
};

namespace theme_matrix_dialog {

// Builds the window over the visible articles and runs it modally; on macOS shows it beside the
// main window and returns at once (as the chooser's launcher does for every view).
void open_theme_matrix(const matrix_view_parts::ViewArguments& args);

// A supporting article's citation as the inspector shows it (rich text, escaped).
QString _format_supporting_citation(const QString& citation);

}  // namespace theme_matrix_dialog

class ThemeMatrixDialog : public QDialog {
    Q_OBJECT
public:
    using ThemeMatrix = theme_matrix_service::ThemeMatrix;

    // Only the store's components feed is used; a store without it is the application's.
    explicit ThemeMatrixDialog(const matrix_view_parts::ViewArguments& args);
    ~ThemeMatrixDialog() override;

    static constexpr int THEME_WIDTH = 260;
    static constexpr int ARTICLES_WIDTH = 82;
    static constexpr int COVERAGE_WIDTH = 92;
    static constexpr int ORIGIN_WIDTH = 110;
    static constexpr int ARTICLE_WIDTH = 220;
    static constexpr int FIXED_WIDTH = THEME_WIDTH + ARTICLES_WIDTH + COVERAGE_WIDTH + ORIGIN_WIDTH;

    // Builds the matrix again from the library's visible articles.
    void refresh();
    void apply_all_filters();
    void apply_concept_search();
    void clear_concept_search();
    void apply_occurrence_filter();
    void export_csv();

    std::shared_ptr<const ThemeMatrix> source_matrix() const { return source_; }
    std::shared_ptr<const ThemeMatrix> filtered_matrix() const { return filtered_; }
    std::optional<int> selected_row() const { return selected_row_; }
    std::optional<int> selected_column() const { return selected_column_; }
    // The supporting article selected in the list, else the current cell's article.
    std::optional<qint64> active_article_id() const;
    // The value a summary card shows ("Themes", "Shared", "Unique", "Most shared theme",
    // "Richest source").
    QString card_value(const QString& title) const;

    QLineEdit* search_edit = nullptr;
    QPushButton* find_button = nullptr;
    QComboBox* occurrence_combo = nullptr;
    QComboBox* sort_combo = nullptr;
    QPushButton* rebuild_button = nullptr;
    QPushButton* export_button = nullptr;
    QLabel* purpose_label = nullptr;
    QSplitter* splitter = nullptr;
    QTableView* table = nullptr;
    ThemeMatrixModel* model = nullptr;
    ThemeMatrixHighlightDelegate* delegate = nullptr;
    QLabel* theme_label = nullptr;
    QLabel* meta_label = nullptr;
    QListWidget* supporting_list = nullptr;
    QPushButton* open_evidence_button = nullptr;
    QPushButton* article_details_button = nullptr;
    QPushButton* open_pdf_button = nullptr;
    QPushButton* clear_search_button = nullptr;

    // internal
    // The cell menu for `index`, or null when it would have no entries (the caller owns it).
    QMenu* _cell_menu(const QModelIndex& index);
    void _open_evidence(int row, qint64 article_id);
    void _open_article_details(qint64 article_id);
    void _open_pdf(qint64 article_id);
    void _on_cell_activated(const QModelIndex& index);
    void _on_table_double_clicked(const QModelIndex& index);
    void _on_list_double_clicked();
    void _apply_column_widths();
    void _apply_responsive_columns();
    // The heights QTableView::resizeRowsToContents gives, measured only on the cells that hold
    // text: the view's own pass asks for a size hint of every cell, a million on a full matrix.
    void _resize_rows_to_contents();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Card {
        QString title;
        QLabel* label = nullptr;
        QString value;
    };

    void build_ui();
    QWidget* build_inspector();
    void show_empty_matrix();
    void set_card(int index, const QString& value);
    void refresh_cards(const theme_matrix_service::ThemeMatrixSummary& summary);
    void fill_inspector(int row);
    void reset_inspector();
    void update_buttons();
    void show_cell_menu(const QPoint& pos);

    matrix_feeds::MatrixStore store_;
    matrix_feeds::VisibleArticlesProvider get_visible_articles_;
    matrix_feeds::OpenArticleCallback open_article_callback_;
    matrix_feeds::OpenPdfCallback open_pdf_callback_;

    std::shared_ptr<const ThemeMatrix> source_;
    std::shared_ptr<const ThemeMatrix> filtered_;
    QHash<int, int> theme_article_counts_;
    std::optional<int> selected_row_;
    std::optional<int> selected_column_;
    std::vector<Card> cards_;
    bool article_columns_stretch_ = false;
};
