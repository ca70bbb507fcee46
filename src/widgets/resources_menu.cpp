#include "widgets/resources_menu.h"

#include "modules/logging.h"
#include "modules/system_open.h"
#include "widgets/dialogs.h"
#include "widgets/user_link.h"
#include "widgets/window_context.h"

#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidgetAction>

namespace {

// Record text in a tool tip: a tool tip guesses rich text, so text that looks like markup is
// escaped and kept on its lines.
QString plain_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

namespace resources_menu {

const QList<FixedLink>& fixed_links()
{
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
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* window = qobject_cast<QMainWindow*>(w)) return window;
    return nullptr;
}

bool open_link(const QString& url, QWidget* parent)
{
    if (!custom_links::is_web_link(url)) {
        logging::warning(logging::fmt("Refused to open custom link %s: only http and https links are opened", url));
        dialogs::warning(parent, QStringLiteral("Link Not Opened"),
                         QStringLiteral("Only web links (http:// or https://) can be opened:\n") + url);
        return false;
    }
    return system_open::open_url(QUrl(url.trimmed(), QUrl::TolerantMode));
}

void install(WindowContext& context)
{
    QWidget* window = context.parent_widget();
    auto* menu = new ResourcesMenu(context.menu_bar(), window, context.tools_menu()->menuAction());
    menu->setObjectName(QStringLiteral("resources_menu"));
    auto* add = new QAction(QStringLiteral("Add Custom Link"), context.file_menu());
    context.file_menu()->insertAction(context.settings_action(), add);
    QObject::connect(add, &QAction::triggered, menu, [menu]() { menu->add_custom_link(); });
}

}  // namespace resources_menu

// ---- CustomLinkWidget ----------------------------------------------------------------------

CustomLinkWidget::CustomLinkWidget(const QString& title, const QString& url, EditCallback edit_callback,
                                   DeleteCallback delete_callback, QWidget* parent)
    : QWidget(parent),
      title_(title),
      url_(url),
      edit_callback_(std::move(edit_callback)),
      delete_callback_(std::move(delete_callback))
{
    setAttribute(Qt::WA_StyledBackground, true);
    setMouseTracking(true);
    // As tall and as wide as the menu's own entries, and lit under the pointer like them.
    setObjectName(QStringLiteral("customLink"));
    setStyleSheet(QStringLiteral("QWidget#customLink:hover { background-color: #E5F1FB; }"));
    setMinimumSize(180, 24);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    // A very long title would stretch the menu past the screen: elided, whole in the tool tip.
    const QString shown = QFontMetrics(label_->font()).elidedText(title, Qt::ElideRight, 480);
    label_->setText(shown);
    if (shown != title) setToolTip(plain_tip(title));
    layout->addWidget(label_);
}

void CustomLinkWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A widget entry does not close its menu by itself.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* menu = qobject_cast<QMenu*>(w)) menu->hide();
        resources_menu::open_link(url_, resources_menu::get_main_window(this));
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        _show_context_menu(event->globalPosition().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}

void CustomLinkWidget::_show_context_menu(const QPoint& global_pos)
{
    QMenu menu(this);
    QAction* edit = menu.addAction(QStringLiteral("Edit"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    QAction* chosen = menu.exec(global_pos);
    if (chosen == edit)
        edit_link();
    else if (chosen == remove)
        delete_link();
}

void CustomLinkWidget::edit_link()
{
    UserLinkDialog dialog(resources_menu::get_main_window(this));
    dialog.title_edit->setText(title_);
    dialog.url_edit->setText(url_);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto [new_title, new_url] = dialog.get_data();
    if (new_title.isEmpty() || new_url.isEmpty()) return;
    const QString old_title = title_;
    // The callback rebuilds the submenu; this widget is only deleted later, from the event loop.
    title_ = new_title;
    url_ = new_url;
    label_->setText(QFontMetrics(label_->font()).elidedText(new_title, Qt::ElideRight, 480));
    setToolTip(label_->text() != new_title ? plain_tip(new_title) : QString());
    if (edit_callback_) edit_callback_(old_title, new_title, new_url);
}

void CustomLinkWidget::delete_link()
{
    QWidget* window = resources_menu::get_main_window(this);
    QWidget* parent = window ? window : parentWidget();
    const auto answer = dialogs::question(parent, QStringLiteral("Delete Link"),
                                          QStringLiteral("Are you sure you want to delete this link?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes && delete_callback_) delete_callback_(title_);
}

// ---- ResourcesMenu -------------------------------------------------------------------------

ResourcesMenu::ResourcesMenu(QMenuBar* menu_bar, QWidget* parent, QAction* before) : QObject(parent), window_(parent)
{
    menu_ = new QMenu(QStringLiteral("Resources"), parent ? parent : menu_bar);
    menu_bar->insertMenu(before, menu_);
    for (const resources_menu::FixedLink& link : resources_menu::fixed_links()) {
        const QUrl url = link.url;
        connect(menu_->addAction(link.text), &QAction::triggered, this, [url]() { system_open::open_url(url); });
    }
    menu_->addSeparator();
    custom_menu_ = menu_->addMenu(QStringLiteral("Custom Links"));
    links_ = load_custom_links();
    refresh_custom_links_menu();
}

QList<custom_links::CustomLink> ResourcesMenu::load_custom_links()
{
    return custom_links::read_custom_links();
}

bool ResourcesMenu::save_custom_links()
{
    if (custom_links::write_custom_links(links_)) return true;
    dialogs::warning(window_, QStringLiteral("Link Not Saved"),
                     QStringLiteral("The custom links could not be saved to %1. The change lasts until Quenmira closes.")
                         .arg(custom_links::custom_links_path()));
    return false;
}

void ResourcesMenu::refresh_custom_links_menu()
{
    // Deleted later: the entry whose context menu led here is still handling its click.
    const QList<QAction*> old = custom_menu_->actions();
    for (QAction* action : old) {
        custom_menu_->removeAction(action);
        action->deleteLater();
    }
    for (const custom_links::CustomLink& link : links_) {
        auto* entry = new CustomLinkWidget(
            link.title, link.url,
            [this](const QString& old_title, const QString& new_title, const QString& new_url) {
                edit_custom_link(old_title, new_title, new_url);
            },
            [this](const QString& title) { delete_custom_link(title); }, nullptr);  // the action gives it the menu
        auto* action = new QWidgetAction(custom_menu_);
        action->setDefaultWidget(entry);
        custom_menu_->addAction(action);
    }
}

void ResourcesMenu::add_custom_link()
{
    UserLinkDialog dialog(window_);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto data = dialog.get_data();
    const QString title = data.first.trimmed();
    const QString url = data.second.trimmed();
    if (title.isEmpty() || url.isEmpty()) {
        dialogs::warning(window_, QStringLiteral("Incomplete Data"),
                         QStringLiteral("Please provide both a title and a URL."));
        return;
    }
    for (const custom_links::CustomLink& link : links_) {
        if (link.title.compare(title, Qt::CaseInsensitive) == 0 || link.url == url) {
            dialogs::warning(window_, QStringLiteral("Duplicate Link"), QStringLiteral("This link already exists."));
            return;
        }
    }
    links_.append({title, url});
    save_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::edit_custom_link(const QString& old_title, const QString& new_title, const QString& new_url)
{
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
    links_.removeIf([&title](const custom_links::CustomLink& link) { return link.title == title; });
    save_custom_links();
    refresh_custom_links_menu();
}
