#pragma once
// The Help menu of the main window: About, the disclaimer again, and two support mail links.
#include <QtCore/QString>
#include <QtCore/QUrl>

class QMenu;
class QMenuBar;
class QWidget;

namespace help_menu {

// Adds "Help" to the menu bar and returns it; `parent` is the window its dialogs belong to.
QMenu* create_help_menu(QMenuBar* menu_bar, QWidget* parent);
void show_about_dialog(QWidget* parent);

// internal
// "mailto:" the support mailbox, with the given query ("?subject=...").
QUrl _support_mail_url(const QString& query);
QString _about_text();

}  // namespace help_menu
