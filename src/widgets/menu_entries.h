#pragma once
// Menus of user entries (saved searches, custom links) built from plain actions, so that arrow
// keys, Enter and the pointer's highlight work as in every other menu, with what such entries
// need beyond that: a context menu of their own, and a menu that scrolls within the screen
// however many entries it holds.
#include <QtCore/QPoint>

#include <functional>

class QAction;
class QMenu;

namespace menu_entries {

// From now on `menu` scrolls when it is taller than the screen, instead of spreading into
// columns over the whole screen; Qt then keeps it inside the screen's available area.
void make_scrollable(QMenu* menu);

using EntryHandler = std::function<void(QAction* entry, const QPoint& global_pos)>;
// A right click on an entry of `menu` (an action that carries data), or the context-menu key
// (Menu, Shift+F10) while an entry is highlighted, calls `handler` with the entry and where
// its context menu belongs; the click neither triggers the entry nor closes the menu.
void on_entry_context_menu(QMenu* menu, EntryHandler handler);

// Hides `menu` and the menus it was opened from, as choosing an entry does.
void close_menu_chain(QMenu* menu);

// internal
bool _is_entry(const QAction* action);

}  // namespace menu_entries
