#pragma once
// The "Resources" menu of the library window: well-known literature search services, and a
// "Custom Links" submenu with the user's own links, each an entry that opens when chosen and
// offers "Edit" and "Delete" on a right click. The links file is handled in
// modules/custom_links.h; File -> "Add Custom Link" adds to it.
#include "modules/custom_links.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>


class QAction;
class QFontMetrics;
class QMainWindow;
class QMenu;
class QMenuBar;
class WindowContext;

namespace resources_menu {

struct FixedLink {
    QString text;
    QUrl url;
};
// The services listed above the custom links, in menu order.
const QList<FixedLink>& fixed_links();

// The first QMainWindow up the parent chain from the widget's parent, or none.
QMainWindow* get_main_window(QWidget* widget);

// Opens a link in the default browser; anything but an http or https address is refused with
// a warning (a hand-edited links file may hold "javascript:" or "file:" addresses), and a link
// the desktop could not open is reported.
bool open_link(const QString& url, QWidget* parent);

// Adds "Resources" to the menu bar (before Tools) and File -> "Add Custom Link" (before
// "Settings"). The menu object is a child of the window named "resources_menu".
void install(WindowContext& context);

// internal
// Longest width, in pixels, of a link's title in the menu; longer titles are elided and shown
// whole in the tool tip.
inline constexpr int ENTRY_TEXT_WIDTH = 480;
QString _entry_text(const QFontMetrics& metrics, const QString& title);

}  // namespace resources_menu

class ResourcesMenu : public QObject {
    Q_OBJECT
public:
    // Adds the menu "Resources" to the menu bar, before `before` (at the end when null);
    // `parent` (the main window) owns it and its dialogs.
    ResourcesMenu(QMenuBar* menu_bar, QWidget* parent, QAction* before = nullptr);

    void add_custom_link();
    void edit_custom_link(const QString& old_title, const QString& new_title, const QString& new_url);
    void delete_custom_link(const QString& title);
    // What an entry's context menu does to the link at `index` of custom_links(): "Edit" runs
    // the link dialog prefilled with it, "Delete" asks first.
    void edit_link_at(int index);
    void delete_link_at(int index);
    // False when the file could not be written (the user is told; the menu keeps the change).
    bool save_custom_links();
    QList<custom_links::CustomLink> load_custom_links();
    void refresh_custom_links_menu();

    QMenu* menu() const { return menu_; }
    QMenu* custom_links_menu() const { return custom_menu_; }
    const QList<custom_links::CustomLink>& custom_links() const { return links_; }

private:
    QPointer<QWidget> window_;
    QMenu* menu_ = nullptr;
    QMenu* custom_menu_ = nullptr;
    QList<custom_links::CustomLink> links_;
};
