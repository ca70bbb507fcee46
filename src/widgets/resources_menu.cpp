/*
 * Builds a menu of fixed web addresses with a submenu of the user's own links, held in one
 * in-memory list that is read once at construction. Adding, editing and deleting end the same way:
 * the list is changed, written out whole, and the submenu is rebuilt from it. Submenu entries
 * carry their position in that list, so the rebuild has to follow every change, or a right click
 * would act on the wrong link. The user's links pass a scheme check before they reach the browser;
 * the fixed ones are opened directly.
 */
#include "widgets/resources_menu.h"

#include "modules/logging.h"
#include "widgets/dialogs.h"
#include "widgets/menu_entries.h"
#include "widgets/user_link.h"
#include "widgets/user_notices.h"
#include "widgets/window_context.h"

#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextDocument>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace {

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines.
QString plain_tip(const QString& text)
{
    // Text that Qt would show literally goes back unchanged; only the rest pays for escaping. The
    // wrapping paragraph makes the result rich text for certain, so the escaped characters are
    // turned back into what the user typed.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

namespace resources_menu {

const QList<FixedLink>& fixed_links()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const QList<FixedLink> links = {
        {QStringLiteral("Google Scholar"), QUrl(QStringLiteral("https://scholar.google.com/"))},
        {QStringLiteral("ResearchGate"), QUrl(QStringLiteral("https://www.researchgate.net/"))},
        {QStringLiteral("JSTOR"), QUrl(QStringLiteral("https://www.jstor.org/"))},
        {QStringLiteral("CORE"), QUrl(QStringLiteral("https://core.ac.uk/"))},
        {QStringLiteral("SpringerLink"), QUrl(QStringLiteral("https://link.springer.com/"))},
        {QStringLiteral("ScienceDirect"), QUrl(QStringLiteral("https://www.sciencedirect.com/"))},
        {QStringLiteral("DOAJ (Directory of Open Access Journals)"), QUrl(QStringLiteral("https://doaj.org/"))},
    };
    return links;
}

QMainWindow* get_main_window(QWidget* widget)
{
    // The search starts at the parent, so a main window passed in does not find itself. A null
    // widget skips the loop and gives null.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* window = qobject_cast<QMainWindow*>(w)) return window;
    return nullptr;
}

bool open_link(const QString& url, QWidget* parent)
{
    // The check comes before any QUrl is built, so a refused text never reaches the desktop's URL
    // handlers.
    if (!custom_links::is_web_link(url)) {
        logging::warning(logging::fmt("Refused to open custom link %s: only http and https links are opened", url));
        dialogs::warning(parent, QStringLiteral("Link Not Opened"),
                         QStringLiteral("Only web links (http:// or https://) can be opened:\n") + url);
        return false;
    }
    // Tolerant parsing lets Qt mend small slips in a typed address, such as a space that should be
    // percent-encoded.
    return user_notices::open_url(parent, QUrl(url.trimmed(), QUrl::TolerantMode));
}

QString _entry_text(const QFontMetrics& metrics, const QString& title)
{
    // A very long title would stretch the menu past the screen: elided, whole in the tool tip.
    return metrics.elidedText(title, Qt::ElideRight, ENTRY_TEXT_WIDTH);
}

void install(WindowContext& context)
{
    QWidget* window = context.parent_widget();
    // The window owns the menu object, so no pointer to it has to be kept here.
    auto* menu = new ResourcesMenu(context.menu_bar(), window, context.tools_menu()->menuAction());
    menu->setObjectName(QStringLiteral("resources_menu"));
    auto* add = new QAction(QStringLiteral("Add Custom Link"), context.file_menu());
    context.file_menu()->insertAction(context.settings_action(), add);
    // With the menu object as the connection's context, Qt drops the connection when that object
    // is destroyed and the captured pointer cannot be used afterwards.
    QObject::connect(add, &QAction::triggered, menu, [menu]() { menu->add_custom_link(); });
}

}  // namespace resources_menu

// ---- ResourcesMenu -------------------------------------------------------------------------

ResourcesMenu::ResourcesMenu(QMenuBar* menu_bar, QWidget* parent, QAction* before) : QObject(parent), window_(parent)
{
    menu_ = new QMenu(QStringLiteral("Resources"), parent ? parent : menu_bar);
    menu_bar->insertMenu(before, menu_);
    for (const resources_menu::FixedLink& link : resources_menu::fixed_links()) {
        const QUrl url = link.url;
        connect(menu_->addAction(link.text), &QAction::triggered, this,
                [this, url]() { user_notices::open_url(window_, url); });
    }
    menu_->addSeparator();
    custom_menu_ = menu_->addMenu(QStringLiteral("Custom Links"));
    custom_menu_->setToolTipsVisible(true);
    menu_entries::make_scrollable(custom_menu_);
    // The index is read before the context menu runs, because a later rebuild discards the entry.
    // Dismissing the context menu returns null and leaves the open menus alone. Once something is
    // chosen, the menu chain is closed first, so that no popup is still open when the dialog
    // appears.
    menu_entries::on_entry_context_menu(custom_menu_, [this](QAction* entry, const QPoint& at) {
        const int index = entry->data().toInt();
        QMenu context(window_ ? window_.data() : static_cast<QWidget*>(custom_menu_));
        QAction* edit = context.addAction(QStringLiteral("Edit"));
        QAction* remove = context.addAction(QStringLiteral("Delete"));
        QAction* chosen = context.exec(at);
        if (!chosen) return;
        menu_entries::close_menu_chain(custom_menu_);
        if (chosen == edit)
            edit_link_at(index);
        else if (chosen == remove)
            delete_link_at(index);
    });
    // Loading comes first, since the rebuild reads only the in-memory list.
    links_ = load_custom_links();
    refresh_custom_links_menu();
}

QList<custom_links::CustomLink> ResourcesMenu::load_custom_links()
{
    return custom_links::read_custom_links();
}

bool ResourcesMenu::save_custom_links()
{
    // The whole list is written each time, not just the change. A failure does not roll the list
    // back, so the next successful save also writes the changes that failed earlier.
    const bool saved = custom_links::write_custom_links(links_);
    if (!saved)
        dialogs::warning(window_, QStringLiteral("Link Not Saved"),
                         QStringLiteral("The custom links could not be saved to %1. The change lasts until Quenmira closes.")
                             .arg(custom_links::custom_links_path()));
    user_notices::tell_of_kept_files(window_);
    return saved;
}

void ResourcesMenu::refresh_custom_links_menu()
{
    // Deleted later: the entry whose context menu led here may still be on the stack.
    const QList<QAction*> old = custom_menu_->actions();
    // Removing the action takes it out of the menu at once; only its destruction waits for the
    // event loop.
    for (QAction* action : old) {
        custom_menu_->removeAction(action);
        action->deleteLater();
    }
    // Plain actions, so the keyboard and the pointer's highlight reach them; each carries the
    // link's place in the list.
    const QFontMetrics metrics(custom_menu_->font());
    for (qsizetype i = 0; i < links_.size(); ++i) {
        const custom_links::CustomLink link = links_.at(i);
        const QString shown = resources_menu::_entry_text(metrics, link.title);
        // A single "&" in an action's text marks a shortcut key, so "R&D" would lose the sign;
        // doubled to "R&&D" it shows as "R&D". This is done on a copy after eliding, so widths are
        // measured on the real text and the comparison below still works.
        auto* action = new QAction(QString(shown).replace(u'&', QStringLiteral("&&")), custom_menu_);
        action->setData(static_cast<int>(i));
        if (shown != link.title) action->setToolTip(plain_tip(link.title));
        connect(action, &QAction::triggered, this, [this, url = link.url]() { resources_menu::open_link(url, window_); });
        custom_menu_->addAction(action);
    }
}

void ResourcesMenu::edit_link_at(int index)
{
    // The index comes from menu data or an outside caller, so one outside the list is ignored.
    if (index < 0 || index >= links_.size()) return;
    // A copy, because the dialog runs its own event loop and a reference into the list might not
    // outlive a change made meanwhile. From here on the link is found by its title, not its index.
    const custom_links::CustomLink link = links_.at(index);
    UserLinkDialog dialog(window_);
    dialog.title_edit->setText(link.title);
    dialog.url_edit->setText(link.url);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto [new_title, new_url] = dialog.get_data();
    if (new_title.isEmpty() || new_url.isEmpty()) return;
    edit_custom_link(link.title, new_title, new_url);
}

void ResourcesMenu::delete_link_at(int index)
{
    if (index < 0 || index >= links_.size()) return;
    // Copied before the question box for the same reason as in edit_link_at.
    const QString title = links_.at(index).title;
    const auto answer = dialogs::question(window_, QStringLiteral("Delete Link"),
                                          QStringLiteral("Are you sure you want to delete this link?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) delete_custom_link(title);
}

void ResourcesMenu::add_custom_link()
{
    UserLinkDialog dialog(window_);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto data = dialog.get_data();
    // Trimming comes before the checks, so a title or address of spaces alone counts as missing.
    const QString title = data.first.trimmed();
    const QString url = data.second.trimmed();
    if (title.isEmpty() || url.isEmpty()) {
        dialogs::warning(window_, QStringLiteral("Incomplete Data"),
                         QStringLiteral("Please provide both a title and a URL."));
        return;
    }
    for (const custom_links::CustomLink& link : links_) {
        // Either match is enough to refuse. Titles are compared without regard to case, so "jstor"
        // collides with "JSTOR"; addresses must be identical character for character.
        if (link.title.compare(title, Qt::CaseInsensitive) == 0 || link.url == url) {
            dialogs::warning(window_, QStringLiteral("Duplicate Link"), QStringLiteral("This link already exists."));
            return;
        }
    }
    // The append has to precede the save, which writes the list as it stands. The menu is rebuilt
    // whatever the save returns, so it shows the same links as the list in memory.
    links_.append({title, url});
    save_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::edit_custom_link(const QString& old_title, const QString& new_title, const QString& new_url)
{
    // Iterating by reference replaces the link in place, which keeps its position in the menu. The
    // search stops at the first exact title; when none matches, the unchanged list is still saved
    // and the menu rebuilt.
    for (custom_links::CustomLink& link : links_) {
        if (link.title == old_title) {
            link = {new_title, new_url};
            break;
        }
    }
    save_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::delete_custom_link(const QString& title)
{
    // Takes out every link with exactly this title, case included.
    links_.removeIf([&title](const custom_links::CustomLink& link) { return link.title == title; });
    save_custom_links();
    refresh_custom_links_menu();
}
