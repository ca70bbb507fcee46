#pragma once
// The analysis views over the articles visible in the library table: the launcher behind
// "Synthesis Matrix", the arguments every view receives, and the pieces the views share (the
// store's matrix feeds, summary chips, the empty-state/table stack, the busy state).
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>

#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

class QDialog;
class QTableView;
class QWidget;
class WindowContext;

namespace matrix_views {

// What the views ask of the article store. An empty function is an operation the store does
// not offer; the views then fall back or report the projection as unavailable.
struct MatrixStore {
    using Feed = std::function<std::vector<FeedRow>(const std::optional<QList<JournalReview>>&)>;
    Feed get_articles_for_synthesis_matrix;
    Feed get_articles_for_overlap_grid;
    Feed get_articles_for_components_matrix;
    std::function<bool(qint64)> open_pdf_from_record;
};

// The article store of db_handler.
MatrixStore article_store();

// The store cannot supply the rows a view needs.
class ProjectionUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a visible-articles provider returns: the records shown in the table, or maps with the
// keys of the feed rows.
using VisibleArticles = std::variant<QList<JournalReview>, std::vector<FeedRow>>;
using VisibleArticlesProvider = std::function<VisibleArticles()>;
using OpenArticleCallback = std::function<void(qint64)>;
using OpenPdfCallback = std::function<bool(qint64)>;

// The five arguments every view dialog is opened with.
struct ViewArguments {
    MatrixStore db_handler;
    QWidget* parent = nullptr;
    VisibleArticlesProvider get_visible_articles;
    OpenArticleCallback open_article_callback;
    OpenPdfCallback open_pdf_callback;
};

// Whether the chooser offers the theme window (it lives in its own module).
inline constexpr bool THEMES_VIEW_AVAILABLE = true;

// Adds "Synthesis Matrix" to the menu bar and "Synthesis Matrix…" atop the Tools menu.
void install(WindowContext& context);

// The launcher: checks that articles are visible, asks which view to open and opens it.
void open_synthesis_matrix_dialog(WindowContext& context);

// The arguments for the views, bound to the library window.
ViewArguments view_arguments(WindowContext& context);

// The dialog of a view ("synthesis", "overlap", "components", "themes"), not yet shown.
QDialog* create_view_dialog(const QString& view, const ViewArguments& arguments);

// The theme window's place in the launcher.
QDialog* create_theme_matrix_dialog(const ViewArguments& arguments);

// ---- pieces shared by the views ---------------------------------------------------------------

// Calls the PDF callback; a missing or failing callback (logged) counts as "not opened".
bool call_open_pdf(const OpenPdfCallback& open_pdf, qint64 id);
// Calls the details callback; a failure is logged and the view stays usable.
void call_open_article(const OpenArticleCallback& open_article, qint64 id);

// Calls the provider; a failing provider counts as an empty visible set.
VisibleArticles fetch_visible(const VisibleArticlesProvider& provider);
bool is_empty(const VisibleArticles& visible);

// A feed row's id as an integer; none when it does not convert.
std::optional<qint64> row_id(const FeedRow& row);
// A feed row's value as stripped text ("" when absent or null).
QString row_text(const FeedRow& row, const char* key);

// Longest stored text a tooltip or heading carries: a tooltip of a whole book chapter would
// stall the window while it is laid out.
inline constexpr int TOOLTIP_TEXT_LIMIT = 4000;
// `text` cut to `limit` characters with "…" appended (trailing blanks before it removed).
QString clip_text(const QString& text, int limit = TOOLTIP_TEXT_LIMIT);

// One summary figure: its title above its value, both escaped, centred.
class SummaryChip : public QLabel {
    Q_OBJECT
public:
    SummaryChip(const QString& title, int min_width, const QString& tooltip = QString(), QWidget* parent = nullptr);
    void set_value(const QString& value);
    const QString& chip_title() const { return title_; }
    const QString& chip_value() const { return value_; }

private:
    QString title_;
    QString value_;
};

// The table area: an empty-state page (a title and a text) or the table, one at a time.
class TableArea : public QStackedWidget {
    Q_OBJECT
public:
    explicit TableArea(QTableView* table, QWidget* parent = nullptr);
    void show_empty(const QString& title, const QString& text);
    void show_table();
    bool showing_table() const;
    QString empty_title() const;
    QString empty_text() const;

private:
    QWidget* empty_page_ = nullptr;
    QLabel* empty_title_ = nullptr;
    QLabel* empty_text_ = nullptr;
    QTableView* table_ = nullptr;
};

// The blue purpose line at the top of a view.
QLabel* make_purpose_label(const QString& text, QWidget* parent);

// Disables the controls and shows the wait cursor for as long as it lives, so every way out of
// a build (errors included) leaves the busy state.
class BusyState {
public:
    explicit BusyState(QList<QWidget*> controls);
    ~BusyState();
    BusyState(const BusyState&) = delete;
    BusyState& operator=(const BusyState&) = delete;

private:
    QList<QPointer<QWidget>> controls_;
};

// Fits the rows of a heat-map table to their contents. Its cells hold one unwrapped line each,
// so every row needs the same height: it is measured on the first rows and set once, where
// measuring each of a thousand rows across its columns took seconds.
void fit_row_heights(QTableView* table);

// The style sheet of the heat-map tables and their headers.
QString heat_table_style();

}  // namespace matrix_views
