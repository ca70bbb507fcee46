#include "ui/matrix_views.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/logging.h"
#include "modules/matrix_text.h"
#include "modules/text_util.h"
#include "ui/components_matrix_dialog.h"
#include "ui/matrix_view_chooser_dialog.h"
#include "ui/overlap_grid_dialog.h"
#include "ui/synthesis_matrix_dialog.h"
#include "ui/theme_matrix_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/window_context.h"

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace matrix_views {

MatrixStore article_store()
{
    MatrixStore store;
    store.get_articles_for_synthesis_matrix = [](const std::optional<QList<JournalReview>>& records) {
        return db_handler::get_articles_for_synthesis_matrix(records);
    };
    store.get_articles_for_overlap_grid = [](const std::optional<QList<JournalReview>>& records) {
        return db_handler::get_articles_for_overlap_grid(records);
    };
    store.get_articles_for_components_matrix = [](const std::optional<QList<JournalReview>>& records) {
        return db_handler::get_articles_for_components_matrix(records);
    };
    store.open_pdf_from_record = [](qint64 id) { return db_handler::open_pdf_from_record(id); };
    return store;
}

ViewArguments view_arguments(WindowContext& context)
{
    ViewArguments a;
    a.db_handler = article_store();
    a.parent = config::IS_MAC ? nullptr : context.parent_widget();
    WindowContext* ctx = &context;
    // The callbacks read the window's lists at the moment of the call, so a view left open
    // beside the window (macOS) always sees the table as it is then.
    a.get_visible_articles = [ctx]() { return VisibleArticles(ctx->visible_articles()); };
    a.open_article_callback = [ctx](qint64 id) { ctx->open_article_details(id); };
    a.open_pdf_callback = [ctx](qint64 id) { return ctx->open_pdf(id); };
    return a;
}

bool call_open_pdf(const OpenPdfCallback& open_pdf, qint64 id)
{
    if (!open_pdf) return false;
    try {
        return open_pdf(id);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Could not open the PDF of article ID %s", id), e);
    } catch (...) {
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

QDialog* create_theme_matrix_dialog(const ViewArguments& a)
{
    theme_matrix_dialog::ThemeMatrixArgs t;
    if (const MatrixStore::Feed feed = a.db_handler.get_articles_for_components_matrix)
        t.db_handler.get_articles_for_components_matrix = [feed](const QList<JournalReview>& records) {
            return feed(records);
        };
    t.parent = a.parent;
    // The theme window reads records; a provider that hands out feed rows has none to give it.
    t.get_visible_articles = [provider = a.get_visible_articles]() {
        const VisibleArticles visible = fetch_visible(provider);
        const auto* records = std::get_if<QList<JournalReview>>(&visible);
        return records ? *records : QList<JournalReview>{};
    };
    t.open_article_callback = a.open_article_callback;
    t.open_pdf_callback = a.open_pdf_callback;
    return new ThemeMatrixDialog(t);
}

QDialog* create_view_dialog(const QString& view, const ViewArguments& a)
{
    if (view == QLatin1String("synthesis"))
        return new SynthesisMatrixDialog(a.db_handler, a.parent, a.get_visible_articles, a.open_article_callback,
                                         a.open_pdf_callback);
    if (view == QLatin1String("overlap"))
        return new OverlapGridDialog(a.db_handler, a.parent, a.get_visible_articles, a.open_article_callback,
                                     a.open_pdf_callback);
    if (view == QLatin1String("components"))
        return new ComponentsMatrixDialog(a.db_handler, a.parent, a.get_visible_articles, a.open_article_callback,
                                          a.open_pdf_callback);
    return create_theme_matrix_dialog(a);
}

void open_synthesis_matrix_dialog(WindowContext& context)
{
    QWidget* window = context.parent_widget();
    if (context.visible_articles().isEmpty()) {
        dialogs::information(window, QStringLiteral("Synthesis Matrix"),
                             QStringLiteral("No articles are currently visible to build a matrix from."));
        return;
    }
    QPointer<MatrixViewChooserDialog> chooser = new MatrixViewChooserDialog(
        config::IS_MAC ? nullptr : window, QStringLiteral("synthesis"), true, THEMES_VIEW_AVAILABLE);
    const int result = chooser->exec();
    std::optional<MatrixViewChoice> choice;
    if (chooser) {
        choice = chooser->get_choice();
        delete chooser;
    }
    if (result != QDialog::Accepted || !choice) return;

    QPointer<QDialog> dialog = create_view_dialog(choice->view, view_arguments(context));
    if (!dialog) return;
    if (config::IS_MAC) {
        dialog->setAttribute(Qt::WA_DeleteOnClose, true);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    dialog->exec();
    // The synthesis and overlap dialogs delete themselves when closed; the others are ours.
    if (dialog && !dialog->testAttribute(Qt::WA_DeleteOnClose)) delete dialog;
}

void install(WindowContext& context)
{
    WindowContext* ctx = &context;
    QMenu* tools = context.tools_menu();
    QAction* top = context.add_top_level_action(QStringLiteral("Synthesis Matrix"), tools ? tools->menuAction() : nullptr);
    QObject::connect(top, &QAction::triggered, top, [ctx]() { open_synthesis_matrix_dialog(*ctx); });
    if (tools) {
        auto* entry = new QAction(QStringLiteral("Synthesis Matrix…"), tools);
        tools->insertAction(tools->actions().value(0, nullptr), entry);
        QObject::connect(entry, &QAction::triggered, entry, [ctx]() { open_synthesis_matrix_dialog(*ctx); });
    }
}

// ---- pieces shared by the views ---------------------------------------------------------------

VisibleArticles fetch_visible(const VisibleArticlesProvider& provider)
{
    if (!provider) return QList<JournalReview>{};
    try {
        return provider();
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Could not read the visible articles"), e);
    } catch (...) {
        logging::error_with_trace(QStringLiteral("Could not read the visible articles"));
    }
    return QList<JournalReview>{};
}

bool is_empty(const VisibleArticles& visible)
{
    return std::visit([](const auto& list) { return list.empty(); }, visible);
}

std::optional<qint64> row_id(const FeedRow& row)
{
    try {
        return matrix_text::row_id(row);
    } catch (const std::exception&) {
        // Rows without a usable id cannot be opened or told apart; they are left out.
        return std::nullopt;
    }
}

QString row_text(const FeedRow& row, const char* key)
{
    return matrix_text::row_text(row, key).trimmed();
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
    setStyleSheet(
        QStringLiteral("QLabel#summaryChip { background: #fbf7f1; border: 1px solid #e8dccb; border-radius: 8px;"
                       " padding: 6px 10px; }"));
    if (!tooltip.isEmpty()) setToolTip(tooltip);
    set_value(QStringLiteral("—"));
}

void SummaryChip::set_value(const QString& value)
{
    value_ = value;
    setText(QStringLiteral("<div style=\"color:#7a6a56; font-size:11px;\">%1</div>"
                           "<div style=\"color:#2d261f; font-size:14px; font-weight:600; margin-top:2px;\">%2</div>")
                .arg(title_.toHtmlEscaped(), value.toHtmlEscaped()));
}

TableArea::TableArea(QTableView* table, QWidget* parent) : QStackedWidget(parent), table_(table)
{
    empty_page_ = new QWidget(this);
    auto* layout = new QVBoxLayout(empty_page_);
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
        controls_ << QPointer<QWidget>(w);
        w->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyState::~BusyState()
{
    QApplication::restoreOverrideCursor();
    for (const QPointer<QWidget>& w : controls_)
        if (w) w->setEnabled(true);
}

void fit_row_heights(QTableView* table)
{
    const int rows = table->model() ? table->model()->rowCount() : 0;
    int height = 0;
    for (int r = 0; r < std::min(rows, 32); ++r)
        height = std::max(height, static_cast<QAbstractItemView*>(table)->sizeHintForRow(r));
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

}  // namespace matrix_views
