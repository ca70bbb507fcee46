#include "widgets/menu_entries.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleFactory>

namespace menu_entries {

namespace {

class ScrollableMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_Menu_Scrollable) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// One style for every such menu, over the application's own (so the entries look the same):
// menus are rebuilt often and a style per menu would cost a style each time.
QStyle* scrollable_style()
{
    static QPointer<ScrollableMenuStyle> style;
    if (!style) {
        QStyle* base = QStyleFactory::create(QApplication::style()->name());
        style = new ScrollableMenuStyle(base);  // owns the base; a null base means Qt's default
        style->setParent(qApp);
    }
    return style;
}

// Up on the first entry wraps to the last, but a scrolled menu does not follow it there: the
// highlight would move through entries out of sight. End goes to the same entry and scrolls.
class WrapUpIntoView : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Up || key->modifiers() != Qt::NoModifier) return false;
        QAction* first = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isVisible() && !action->isSeparator() && action->isEnabled()) {
                first = action;
                break;
            }
        }
        if (menu->activeAction() && menu->activeAction() != first) return false;
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &end);
        return true;
    }
};

class EntryContextFilter : public QObject {
public:
    EntryContextFilter(QMenu* menu, EntryHandler handler) : QObject(menu), menu_(menu), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != menu_) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::RightButton) return false;
            QAction* entry = menu_->actionAt(mouse->position().toPoint());
            if (!_is_entry(entry)) return false;
            // The menu triggers an entry on the release of any button: neither half reaches it.
            if (event->type() == QEvent::MouseButtonPress) run(entry, mouse->globalPosition().toPoint());
            return true;
        }
        case QEvent::ContextMenu: {
            auto* context = static_cast<QContextMenuEvent*>(event);
            if (context->reason() == QContextMenuEvent::Mouse) return _is_entry(menu_->actionAt(context->pos()));
            return keyboard_context();
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool context_key =
                key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
            return context_key && keyboard_context();
        }
        default:
            return false;
        }
    }

private:
    bool keyboard_context()
    {
        QAction* entry = menu_->activeAction();
        if (!_is_entry(entry)) return false;
        const QRect place = menu_->actionGeometry(entry);
        run(entry, menu_->mapToGlobal(QPoint(place.left() + place.height() / 2, place.center().y())));
        return true;
    }

    void run(QAction* entry, const QPoint& global_pos)
    {
        // The handler may rebuild the menu; the menu itself is only deleted later.
        const EntryHandler handler = handler_;
        handler(entry, global_pos);
    }

    QMenu* menu_;
    EntryHandler handler_;
};

}  // namespace

bool _is_entry(const QAction* action)
{
    return action && !action->isSeparator() && !action->menu() && action->data().isValid();
}

void make_scrollable(QMenu* menu)
{
    menu->setStyle(scrollable_style());
    menu->installEventFilter(new WrapUpIntoView(menu));
}

void on_entry_context_menu(QMenu* menu, EntryHandler handler)
{
    menu->installEventFilter(new EntryContextFilter(menu, std::move(handler)));
}

void close_menu_chain(QMenu* menu)
{
    for (QWidget* w = menu; w; w = w->parentWidget())
        if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
}

}  // namespace menu_entries
