/*
 * Holds the behaviour the analysis windows have in common. The callback wrappers catch exceptions
 * and log them with the article ID, so a failure does not unwind into the view that made the call.
 * The widgets are owned through their Qt parents, while BusyState is a scope guard whose
 * destructor undoes what its constructor did. TableArea starts on its empty page and stays there
 * until show_table() is called.
 */
#include "widgets/matrix_view_parts.h"

#include "modules/logging.h"
#include "modules/text_util.h"
#include "widgets/overlay_helper.h"

#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace matrix_view_parts {

void show_view_dialog(QDialog* dialog, const ViewArguments& a)
{
    if (!dialog) return;
    // A view is a window the user works in, not a question over the library: no overlay.
    overlay_helper::DialogOptions options;
    options.overlay = false;
    // Only the parent is read from the arguments; the store and the callbacks play no part in
    // showing the window.
    overlay_helper::show_dialog(a.parent, dialog, options);
}

bool call_open_pdf(const OpenPdfCallback& open_pdf, qint64 id)
{
    if (!open_pdf) return false;
    try {
        return open_pdf(id);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Could not open the PDF of article ID %s", id), e);
    } catch (...) {
        // Reached for a thrown object not derived from std::exception, which has no what() to log;
        // like the branch above it ends in false.
        logging::error_with_trace(logging::fmt("Could not open the PDF of article ID %s", id));
    }
    return false;
}

void call_open_article(const OpenArticleCallback& open_article, qint64 id)
{
    if (!open_article) return;
    try {
        open_article(id);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Could not open the details of article ID %s", id), e);
    } catch (...) {
        logging::error_with_trace(logging::fmt("Could not open the details of article ID %s", id));
    }
}

QString clip_text(const QString& text, int limit)
{
    return text_util::shorten(text, limit, limit);
}

SummaryChip::SummaryChip(const QString& title, int min_width, const QString& tooltip, QWidget* parent)
    : QLabel(parent), title_(title)
{
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignCenter);
    setMinimumWidth(min_width);
    setObjectName(QStringLiteral("summaryChip"));
    // The selector matches the object name set just above, so the two must change together or the
    // chip loses its frame.
    setStyleSheet(
        QStringLiteral("QLabel#summaryChip { background: #fbf7f1; border: 1px solid #e8dccb; border-radius: 8px;"
                       " padding: 6px 10px; }"));
    if (!tooltip.isEmpty()) setToolTip(tooltip);
    // A dash stands in until the first real figure, and chip_value() returns it until then.
    set_value(QStringLiteral("—"));
}

void SummaryChip::set_value(const QString& value)
{
    value_ = value;
    // Both texts go into one arg() call, which substitutes them in a single pass: a title such as
    // "Share %2" stays as written, whereas chained calls would put the value inside it. The label
    // is rich text, so "<5" must become "&lt;5" to be displayed; value_ keeps the unescaped form.
    setText(QStringLiteral("<div style=\"color:#7a6a56; font-size:11px;\">%1</div>"
                           "<div style=\"color:#2d261f; font-size:14px; font-weight:600; margin-top:2px;\">%2</div>")
                .arg(title_.toHtmlEscaped(), value.toHtmlEscaped()));
}

TableArea::TableArea(QTableView* table, QWidget* parent) : QStackedWidget(parent), table_(table)
{
    empty_page_ = new QWidget(this);
    auto* layout = new QVBoxLayout(empty_page_);
    // This stretch and the equal one added last keep the two labels vertically centred.
    layout->addStretch(1);
    empty_title_ = new QLabel(empty_page_);
    empty_title_->setTextFormat(Qt::PlainText);
    empty_title_->setAlignment(Qt::AlignCenter);
    empty_title_->setStyleSheet(QStringLiteral("color: #2c241d; font-size: 16px; font-weight: 600;"));
    empty_text_ = new QLabel(empty_page_);
    empty_text_->setTextFormat(Qt::PlainText);
    empty_text_->setAlignment(Qt::AlignCenter);
    empty_text_->setWordWrap(true);
    empty_text_->setStyleSheet(QStringLiteral("color: #75685a; font-size: 12px;"));
    layout->addWidget(empty_title_);
    layout->addWidget(empty_text_);
    layout->addStretch(1);
    addWidget(empty_page_);
    // The stack becomes the table's parent here and deletes it along with itself.
    addWidget(table_);
    setCurrentWidget(empty_page_);
}

void TableArea::show_empty(const QString& title, const QString& text)
{
    empty_title_->setText(title);
    empty_text_->setText(text);
    setCurrentWidget(empty_page_);
}

void TableArea::show_table()
{
    setCurrentWidget(table_);
}

bool TableArea::showing_table() const
{
    return currentWidget() == table_;
}

QString TableArea::empty_title() const
{
    return empty_title_->text();
}

QString TableArea::empty_text() const
{
    return empty_text_->text();
}

QLabel* make_purpose_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #0ea5e9; font-size: 13px; font-weight: 600;"));
    return label;
}

BusyState::BusyState(QList<QWidget*> controls)
{
    for (QWidget* w : controls) {
        if (!w) continue;
        // QPointer turns null if the widget is destroyed while the work runs, which lets the
        // destructor skip it.
        controls_ << QPointer<QWidget>(w);
        w->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyState::~BusyState()
{
    // Qt keeps override cursors on a stack, so this removes one entry and an enclosing BusyState
    // still shows its wait cursor.
    QApplication::restoreOverrideCursor();
    for (const QPointer<QWidget>& w : controls_)
        if (w) w->setEnabled(true);
}

void fit_row_heights(QTableView* table)
{
    const int rows = table->model() ? table->model()->rowCount() : 0;
    int height = 0;
    // At most 32 rows are measured: 5 rows are all read, 1000 rows only up to index 31. Hints of
    // 22, 24 and 22 give 24. The cast is needed because QTableView makes sizeHintForRow()
    // protected while the base class has it public; the call is virtual, so the table's own
    // version still runs.
    for (int r = 0; r < std::min(rows, 32); ++r)
        height = std::max(height, static_cast<QAbstractItemView*>(table)->sizeHintForRow(r));
    // Without a model or rows the height is still 0, and the header keeps its current default.
    if (height > 0) table->verticalHeader()->setDefaultSectionSize(height);
}

QString heat_table_style()
{
    return QStringLiteral(
        "QTableView { background: #ffffff; gridline-color: #ece3d7;"
        " selection-background-color: rgba(240, 130, 4, 58); selection-color: #1f1a14; }"
        "QHeaderView::section { background: #f7f4ef; font-weight: 600; color: #2d261f;"
        " border: none; border-right: 1px solid #ece3d7; border-bottom: 1px solid #ece3d7; padding: 4px 6px; }");
}

}  // namespace matrix_view_parts
