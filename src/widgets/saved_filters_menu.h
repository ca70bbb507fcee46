#pragma once
// The "My Searches" menu of the library window: one entry per saved filter text (choosing it
// applies it, a right click offers "Remove"), then "Clear Filter"; on macOS also a "Manage
// Saved Searches…" dialog. "Save Filter" in the filter toolbar adds the current filter text.
// The file side is in saved_filters.h.
#include "modules/saved_filters.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <functional>

class QFontMetrics;
class QListWidget;
class QMainWindow;
class QPushButton;
class WindowContext;

namespace saved_filters_menu {

using ApplyFilterCallback = std::function<void(const QString& text)>;
using RefreshCallback = std::function<void()>;

// The first QMainWindow up the parent chain from the widget's parent, or none.
QMainWindow* get_main_window(QWidget* widget);

// Builds the "My Searches" menu from the saved filters file: an action per filter, its whole
// text as the action's data.
QMenu* create_saved_filters_menu(QWidget* parent, ApplyFilterCallback apply_filter_callback,
                                 RefreshCallback refresh_callback);

// The library window's side: "Save Filter" and rebuilding the menu in its place.
class SavedFiltersFeature : public QObject {
    Q_OBJECT
public:
    explicit SavedFiltersFeature(WindowContext& context);

    void save_current_filter();
    void refresh_my_searches_menu();
    QMenu* menu() const { return menu_; }
    QPushButton* save_button() const { return save_button_; }

private:
    WindowContext& context_;
    QPointer<QMenu> menu_;
    QPushButton* save_button_ = nullptr;
};

// Adds "My Searches" to the menu bar (before Tools) and "Save Filter" after "Clear Filter".
// The feature object is a child of the window named "saved_filters".
SavedFiltersFeature* install(WindowContext& context);

// internal
// Longest width, in pixels, of an entry's text in the menu; longer texts are elided and shown
// whole in the tool tip, so a very long filter cannot stretch the menu past the screen.
inline constexpr int ENTRY_TEXT_WIDTH = 480;
// The text as shown in an entry: elided at ENTRY_TEXT_WIDTH.
QString _elided(const QFontMetrics& metrics, const QString& text);
// Puts the text into the window's filter field, when the window has one.
void _set_filter_field(QWidget* window, const QString& text);
// The removal question for a saved filter and, whatever the answer, the menu rebuilt.
void _remove_filter(QWidget* window, const QString& text, const RefreshCallback& refresh_callback);

}  // namespace saved_filters_menu

// The management dialog on macOS.
class ManageSavedFiltersDialog : public QDialog {
    Q_OBJECT
public:
    explicit ManageSavedFiltersDialog(QWidget* parent = nullptr, saved_filters_menu::RefreshCallback refresh_callback = {});

    void remove_current();

    // internal
    QListWidget* _list() const { return list_; }

private:
    saved_filters_menu::RefreshCallback refresh_callback_;
    QListWidget* list_ = nullptr;
};
