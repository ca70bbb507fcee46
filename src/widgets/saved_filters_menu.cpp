#include "widgets/saved_filters_menu.h"

#include "config.h"
#include "modules/logging.h"
#include "widgets/dialogs.h"
#include "widgets/window_context.h"

#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

namespace {

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines.
QString plain_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Entry widgets do not close their menu by themselves.
void close_menus_above(QWidget* widget)
{
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto* menu = qobject_cast<QMenu*>(w)) menu->hide();
}

}  // namespace

namespace saved_filters_menu {

namespace {

const QString MENU_TITLE = QStringLiteral("My Searches");

}  // namespace

QString _elided(const QFontMetrics& metrics, const QString& text)
{
    // Most filters are a few words: no text layout for those that fit even in the widest glyphs.
    if (text.size() * metrics.maxWidth() <= ENTRY_TEXT_WIDTH || metrics.horizontalAdvance(text) <= ENTRY_TEXT_WIDTH)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, ENTRY_TEXT_WIDTH);
}

QMainWindow* get_main_window(QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* window = qobject_cast<QMainWindow*>(w)) return window;
    return nullptr;
}

void _set_filter_field(QWidget* window, const QString& text)
{
    // The library window offers its filter field through its window context.
    if (auto* context = dynamic_cast<WindowContext*>(window))
        if (QLineEdit* field = context->filter_field()) field->setText(text);
}

QMenu* create_saved_filters_menu(QWidget* parent, ApplyFilterCallback apply_filter_callback,
                                 RefreshCallback refresh_callback)
{
    auto* menu = new QMenu(MENU_TITLE, parent);
    QWidget* window = get_main_window(parent);
    if (!window) window = parent;
    const QStringList filters = saved_filters::load_saved_filters();
    const QFontMetrics metrics(menu->font());

    if (config::IS_MAC) {
        QAction* manage = menu->addAction(QStringLiteral("Manage Saved Searches\u2026"));
        QObject::connect(manage, &QAction::triggered, menu, [window, refresh_callback]() {
            ManageSavedFiltersDialog dialog(window, refresh_callback);
            dialog.exec();
        });
        menu->addSeparator();
        for (const QString& text : filters) {
            QString shown = _elided(metrics, text);
            QAction* action = menu->addAction(shown.replace(u'&', QStringLiteral("&&")));
            if (shown != text) action->setToolTip(plain_tip(text));
            QObject::connect(action, &QAction::triggered, menu, [window, apply_filter_callback, text]() {
                _set_filter_field(window, text);
                if (apply_filter_callback) apply_filter_callback(text);
            });
        }
    } else {
        for (const QString& text : filters) {
            auto* action = new QWidgetAction(menu);
            // Made without a parent: the action gives it the menu. Made inside the menu, each entry
            // would be reparented once more, walking a focus chain that grows with every entry.
            action->setDefaultWidget(new FilterItemWidget(text, nullptr, apply_filter_callback, refresh_callback));
            menu->addAction(action);
        }
    }

    menu->addSeparator();
    QAction* clear = menu->addAction(QStringLiteral("Clear Filter"));
    QObject::connect(clear, &QAction::triggered, menu, [window, apply_filter_callback]() {
        _set_filter_field(window, QStringLiteral(""));
        if (apply_filter_callback) apply_filter_callback(QStringLiteral(""));
    });
    return menu;
}

// ---- the window's side ----------------------------------------------------------------------

SavedFiltersFeature::SavedFiltersFeature(WindowContext& context) : QObject(context.parent_widget()), context_(context)
{
    setObjectName(QStringLiteral("saved_filters"));
    save_button_ = new QPushButton(QStringLiteral("Save Filter"), context.filter_toolbar());
    save_button_->setToolTip(QStringLiteral("Click to save current filter for quick access"));
    context.filter_toolbar()->addWidget(save_button_);
    connect(save_button_, &QPushButton::clicked, this, [this]() { save_current_filter(); });

    menu_ = create_saved_filters_menu(
        context.parent_widget(), [this](const QString& text) { _set_filter_field(context_.parent_widget(), text); },
        [this]() { refresh_my_searches_menu(); });
    context.menu_bar()->insertMenu(context.tools_menu()->menuAction(), menu_);
}

void SavedFiltersFeature::save_current_filter()
{
    QWidget* window = context_.parent_widget();
    const QString text = context_.filter_field()->text().trimmed();
    if (text.isEmpty()) {
        dialogs::warning(window, QStringLiteral("No Filter"), QStringLiteral("Please enter a filter to save."));
        return;
    }
    if (saved_filters::add_saved_filter(text))
        dialogs::information(window, QStringLiteral("Filter Saved"),
                             QStringLiteral("The filter '%1' has been saved.").arg(text));
    else
        dialogs::warning(window, QStringLiteral("Filter Not Saved"),
                         QStringLiteral("The filter '%1' could not be saved to %2.").arg(text, saved_filters::saved_filters_path()));
    refresh_my_searches_menu();
}

void SavedFiltersFeature::refresh_my_searches_menu()
{
    QMenuBar* bar = context_.menu_bar();
    QList<QAction*> entries = bar->actions();
    qsizetype at = entries.size();
    if (menu_) {
        const qsizetype found = entries.indexOf(menu_->menuAction());
        if (found >= 0) at = found;
        bar->removeAction(menu_->menuAction());
        // Later: an entry of this menu may be the one whose click led here.
        menu_->deleteLater();
    }
    menu_ = create_saved_filters_menu(
        context_.parent_widget(), [this](const QString& text) { _set_filter_field(context_.parent_widget(), text); },
        [this]() { refresh_my_searches_menu(); });
    entries = bar->actions();
    if (at < entries.size())
        bar->insertMenu(entries.at(at), menu_);
    else
        bar->addMenu(menu_);
}

SavedFiltersFeature* install(WindowContext& context)
{
    return new SavedFiltersFeature(context);
}

}  // namespace saved_filters_menu

// ---- FilterItemWidget ----------------------------------------------------------------------

FilterItemWidget::FilterItemWidget(const QString& filter_text, QWidget* parent,
                                   saved_filters_menu::ApplyFilterCallback apply_filter_callback,
                                   saved_filters_menu::RefreshCallback refresh_callback)
    : QWidget(parent),
      filter_text_(filter_text),
      apply_filter_callback_(std::move(apply_filter_callback)),
      refresh_callback_(std::move(refresh_callback))
{
    // No border and a transparent background: a plain widget's own look. A style sheet per entry
    // would cost a style pass each, and "My Searches" may hold hundreds of them.
    setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 2, 5, 2);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    const QString shown = saved_filters_menu::_elided(QFontMetrics(label_->font()), filter_text);
    label_->setText(shown);
    if (shown != filter_text) setToolTip(plain_tip(filter_text));
    layout->addWidget(label_);
}

void FilterItemWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        QMainWindow* window = saved_filters_menu::get_main_window(this);
        if (!window) return;
        close_menus_above(this);
        saved_filters_menu::_set_filter_field(window, filter_text_);
        if (apply_filter_callback_) apply_filter_callback_(filter_text_);
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        QMainWindow* window = saved_filters_menu::get_main_window(this);
        QWidget* owner = window && window->isVisible() ? static_cast<QWidget*>(window) : this;
        QMenu context(owner);
        QAction* remove = context.addAction(QStringLiteral("Remove"));
        if (context.exec(event->globalPosition().toPoint()) == remove) remove_filter();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FilterItemWidget::remove_filter()
{
    QMainWindow* window = saved_filters_menu::get_main_window(this);
    QWidget* owner = window && window->isVisible() ? static_cast<QWidget*>(window) : this;
    const auto answer = dialogs::question(owner, QStringLiteral("Remove Filter"),
                                          QStringLiteral("Are you sure you want to remove '%1'?").arg(filter_text_),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) saved_filters::remove_saved_filter(filter_text_);
    // Copied: the rebuild schedules this widget's deletion.
    const saved_filters_menu::RefreshCallback refresh = refresh_callback_;
    if (refresh) refresh();
}

// ---- ManageSavedFiltersDialog --------------------------------------------------------------

ManageSavedFiltersDialog::ManageSavedFiltersDialog(QWidget* parent, saved_filters_menu::RefreshCallback refresh_callback)
    : QDialog(parent), refresh_callback_(std::move(refresh_callback))
{
    setWindowTitle(QStringLiteral("Manage Saved Searches"));
    setModal(true);
    resize(420, 280);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->addItems(saved_filters::load_saved_filters());
    layout->addWidget(list_);
    auto* row = new QHBoxLayout();
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(remove);
    row->addWidget(close);
    layout->addLayout(row);
    connect(remove, &QPushButton::clicked, this, &ManageSavedFiltersDialog::remove_current);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void ManageSavedFiltersDialog::remove_current()
{
    QListWidgetItem* item = list_->currentItem();
    if (!item) return;
    const QString text = item->text();
    const auto answer = dialogs::question(this, QStringLiteral("Remove saved search"),
                                          QStringLiteral("Remove '%1'?").arg(text), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    saved_filters::remove_saved_filter(text);
    delete list_->takeItem(list_->row(item));
    if (refresh_callback_) refresh_callback_();
}
