#pragma once
// The pieces the analysis views share: the one arguments type every view is opened with, the
// callbacks into the library window made safe, summary chips, the empty-state/table stack, the
// busy state, and the heat-map table's style and row heights.
#include "modules/matrix_feeds.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>

class QDialog;
class QTableView;
class QWidget;

namespace matrix_view_parts {

using matrix_feeds::MatrixStore;
using matrix_feeds::OpenArticleCallback;
using matrix_feeds::OpenPdfCallback;
using matrix_feeds::VisibleArticles;
using matrix_feeds::VisibleArticlesProvider;

// The five arguments every view window is opened with, by name and the same for all four.
struct ViewArguments {
    MatrixStore db_handler = matrix_feeds::article_store();
    QWidget* parent = nullptr;
    VisibleArticlesProvider get_visible_articles;
    OpenArticleCallback open_article_callback;
    OpenPdfCallback open_pdf_callback;
};

// Shows a view window the platform's way and hands it over (it is deleted once closed):
// elsewhere it runs modally until it is closed; on macOS it stays open, non-modal, beside the
// main window and this returns at once.
void show_view_dialog(QDialog* dialog, const ViewArguments& arguments);

// Calls the PDF callback; a missing or failing callback (logged) counts as "not opened".
bool call_open_pdf(const OpenPdfCallback& open_pdf, qint64 id);
// Calls the details callback; a failure is logged and the view stays usable.
void call_open_article(const OpenArticleCallback& open_article, qint64 id);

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

}  // namespace matrix_view_parts
