/*
 * Turns the stored filter texts into a menu whose entries put their text into the window's filter
 * field, and keeps that menu in step with the store. The menu holds no list of its own: saving or
 * removing a filter changes the store, and a refresh then builds a new menu from it and puts it
 * where the old one stood. Menu and dialog know nothing of that replacement and only call the
 * refresh callback they were given. Because a refresh can be started from inside the menu being
 * replaced, the old menu is destroyed later, and whatever is needed afterwards is copied first.
 */
#include "widgets/saved_filters_menu.h"

#include "config.h"
#include "modules/logging.h"
#include "widgets/dialogs.h"
#include "widgets/menu_entries.h"
#include "widgets/user_notices.h"
#include "widgets/window_context.h"

#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

namespace {

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines.
QString plain_tip(const QString& text)
{
    // Only text that Qt might take for markup is wrapped; escaping then makes its brackets and
    // ampersands show as typed.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

namespace saved_filters_menu {

namespace {

const QString MENU_TITLE = QStringLiteral("My Searches");

}  // namespace

// The first test multiplies the character count by the widest glyph, an upper bound that needs no
// measuring. With a widest glyph of 16 pixels, 30 characters give 480 and pass at once, while 31
// give 496 and have to be measured.
QString _elided(const QFontMetrics& metrics, const QString& text)
{
    // Most filters are a few words: no text layout for those that fit even in the widest glyphs.
    if (text.size() * metrics.maxWidth() <= ENTRY_TEXT_WIDTH || metrics.horizontalAdvance(text) <= ENTRY_TEXT_WIDTH)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, ENTRY_TEXT_WIDTH);
}

QMainWindow* get_main_window(QWidget* widget)
{
    // Begins one level above the widget, so a main window given as the argument is not returned
    // itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* window = qobject_cast<QMainWindow*>(w)) return window;
    return nullptr;
}

// The cast goes sideways, from the widget to another base of the same object. A null window, one
// that is no window context, or a context without a filter field leaves everything as it was.
void _set_filter_field(QWidget* window, const QString& text)
{
    // The library window offers its filter field through its window context.
    if (auto* context = dynamic_cast<WindowContext*>(window))
        if (QLineEdit* field = context->filter_field()) field->setText(text);
}

void _remove_filter(QWidget* window, const QString& text, const RefreshCallback& refresh_callback)
{
    // "No" is the default button, so pressing Enter by reflex keeps the filter.
    const auto answer = dialogs::question(window, QStringLiteral("Remove Filter"),
                                          QStringLiteral("Are you sure you want to remove '%1'?").arg(text),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        saved_filters::remove_saved_filter(text);
        user_notices::tell_of_kept_files(window);
    }
    // Whatever the answer; copied, since the rebuild replaces the menu that holds it.
    const RefreshCallback refresh = refresh_callback;
    // Calling an empty std::function throws, hence the test.
    if (refresh) refresh();
}

QMenu* create_saved_filters_menu(QWidget* parent, ApplyFilterCallback apply_filter_callback,
                                 RefreshCallback refresh_callback)
{
    auto* menu = new QMenu(MENU_TITLE, parent);
    // Hundreds of saved searches scroll within the screen rather than covering it in columns.
    menu_entries::make_scrollable(menu);
    // The search skips the parent itself, so a main window passed as parent usually finds nothing
    // above it; the fallback then uses that window.
    QWidget* window = get_main_window(parent);
    if (!window) window = parent;
    const QStringList filters = saved_filters::load_saved_filters();
    const QFontMetrics metrics(menu->font());

    if (config::IS_MAC) {
        QAction* manage = menu->addAction(QStringLiteral("Manage Saved Searches\u2026"));
        // The dialog gets its own copy of the refresh callback, so it can have the menu rebuilt
        // while it is still open.
        QObject::connect(manage, &QAction::triggered, menu, [window, refresh_callback]() {
            ManageSavedFiltersDialog dialog(window, refresh_callback);
            dialog.exec();
        });
        menu->addSeparator();
    }
    // Plain actions, so the keyboard and the pointer's highlight reach them; the whole text is
    // the action's data.
    for (const QString& text : filters) {
        // Kept without doubled ampersands, so that comparing it with the full text below tells
        // whether it was shortened. Doubling them there stops a menu from reading "&" as a
        // shortcut mark.
        QString shown = _elided(metrics, text);
        QAction* action = menu->addAction(QString(shown).replace(u'&', QStringLiteral("&&")));
        action->setData(text);
        if (shown != text) action->setToolTip(plain_tip(text));
        // The text is captured by value, because the loop's list is gone by the time an entry is
        // chosen. The field is filled first, so the callback finds it already set.
        QObject::connect(action, &QAction::triggered, menu, [window, apply_filter_callback, text]() {
            _set_filter_field(window, text);
            if (apply_filter_callback) apply_filter_callback(text);
        });
    }
    menu->setToolTipsVisible(true);
    menu_entries::on_entry_context_menu(menu, [menu, window, refresh_callback](QAction* entry, const QPoint& at) {
        // Taken from the action's data, not its label, which may be shortened and have doubled
        // ampersands. It is copied before the removal, whose refresh discards the entry.
        const QString text = entry->data().toString();
        QMenu context(window && window->isVisible() ? window : static_cast<QWidget*>(menu));
        QAction* remove = context.addAction(QStringLiteral("Remove"));
        // Dismissing the context menu returns null, which also differs from the action and ends
        // here.
        if (context.exec(at) != remove) return;
        // The open menus are closed before the question box appears.
        menu_entries::close_menu_chain(menu);
        _remove_filter(window, text, refresh_callback);
    });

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

    // The refresh callback leads back to this object, so removing a filter from the menu replaces
    // the very menu that asked for it.
    menu_ = create_saved_filters_menu(
        context.parent_widget(), [this](const QString& text) { _set_filter_field(context_.parent_widget(), text); },
        [this]() { refresh_my_searches_menu(); });
    context.menu_bar()->insertMenu(context.tools_menu()->menuAction(), menu_);
}

void SavedFiltersFeature::save_current_filter()
{
    QWidget* window = context_.parent_widget();
    // Trimmed, so a field holding only spaces counts as empty and surrounding spaces are not
    // stored.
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
    user_notices::tell_of_kept_files(window);
    // Runs after a failed save as well; the new menu then shows whatever the store returns.
    refresh_my_searches_menu();
}

void SavedFiltersFeature::refresh_my_searches_menu()
{
    QMenuBar* bar = context_.menu_bar();
    QList<QAction*> entries = bar->actions();
    // Starts as "at the end" and changes only if the old menu is found on the bar. With File, My
    // Searches, Tools the position is 1; after the removal Tools is at 1, and the new menu goes in
    // before it.
    qsizetype at = entries.size();
    // The guarded pointer turns null if the menu was destroyed elsewhere; the new one is then
    // added at the end.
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
    // Read again because the removal moved later entries one place down. If the old menu was last,
    // the position now equals the size and nothing is left to insert before.
    entries = bar->actions();
    if (at < entries.size())
        bar->insertMenu(entries.at(at), menu_);
    else
        bar->addMenu(menu_);
}

SavedFiltersFeature* install(WindowContext& context)
{
    // The window owns the feature as its QObject parent, so the caller must not delete the
    // returned pointer.
    return new SavedFiltersFeature(context);
}

}  // namespace saved_filters_menu

// ---- ManageSavedFiltersDialog --------------------------------------------------------------

ManageSavedFiltersDialog::ManageSavedFiltersDialog(QWidget* parent, saved_filters_menu::RefreshCallback refresh_callback)
    : QDialog(parent), refresh_callback_(std::move(refresh_callback))
{
    setWindowTitle(QStringLiteral("Manage Saved Searches"));
    setModal(true);
    resize(420, 280);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    // Read once when the dialog is built; later removals take out single rows without reading the
    // store again.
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
    // There is no current item when the list is empty, for instance after the last row was
    // removed.
    if (!item) return;
    // Copied now, since the item is deleted before the method ends.
    const QString text = item->text();
    const auto answer = dialogs::question(this, QStringLiteral("Remove saved search"),
                                          QStringLiteral("Remove '%1'?").arg(text), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    saved_filters::remove_saved_filter(text);
    user_notices::tell_of_kept_files(this);
    // takeItem hands ownership to the caller, so the item has to be deleted here; the row is
    // looked up only now, after the question box has closed.
    delete list_->takeItem(list_->row(item));
    if (refresh_callback_) refresh_callback_();
}
