/*
 * Shows dialogs above a layer that dims or blurs what lies behind them, and runs their callbacks
 * afterwards. show_dialog() leads through show_dialog_with_overlay() to _show_with_overlay(),
 * which creates the layer, shows the dialog above it, waits if asked to and removes the layer
 * again. On macOS the same calls take another path: no layer, no waiting, and a keeper object
 * tracks the open dialogs until they finish. Whether the layer is a translucent window or a child
 * widget of the owner depends on _compositing_active(). An OverlayResizer keeps its geometry in
 * step with the owner.
 */
#include "widgets/overlay_helper.h"

#include "config.h"
#include "modules/logging.h"

#include <QtGui/qguiapplication_platform.h>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QLibrary>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace overlay_helper {

namespace {

// Out of 255, so the plain layer is black at about 55 percent.
constexpr int DIM_ALPHA = 140;
// keeper_for() recognises the keeper among its holder's children by this object name.
const QString KEEPER_NAME = QStringLiteral("_overlay_helper_kept_dialogs");

// The owner's list of dialogs shown the macOS way; it holds them until they finish.
class DialogKeeper : public QObject {
public:
    using QObject::QObject;
    // QPointers turn null when a dialog is deleted elsewhere, so the list never holds a dangling
    // pointer.
    QList<QPointer<QWidget>> dialogs;

    void keep(QWidget* dialog)
    {
        dialogs.append(dialog);
        // A dialog without a parent belongs to nobody else: dropping it from the list ends it.
        const bool owned = dialog->parent() == nullptr;
        // The lambda may run after the dialog has gone, so it holds a QPointer and tests it before
        // deleting.
        QPointer<QWidget> ref(dialog);
        auto drop = [this, ref, owned]() {
            dialogs.removeAll(ref);
            dialogs.removeAll(QPointer<QWidget>());
            if (owned && ref) ref->deleteLater();
        };
        // A QDialog leaves the list when it finishes. Other widgets have no such signal and leave
        // on destruction; their QPointer is already null by then, so clearing the null entries
        // removes them.
        if (auto* d = qobject_cast<QDialog*>(dialog))
            connect(d, &QDialog::finished, this, drop);
        else
            connect(dialog, &QObject::destroyed, this, [this]() { dialogs.removeAll(QPointer<QWidget>()); });
    }
};

// Finds the keeper of `owner`, or of the application when there is no owner. As a child of its
// holder it is deleted along with it. With `create` false, a missing keeper gives null and nothing
// is added. The cast is dynamic_cast because DialogKeeper has no Q_OBJECT, which qobject_cast
// needs.
DialogKeeper* keeper_for(QObject* owner, bool create)
{
    QObject* holder = owner ? owner : static_cast<QObject*>(qApp);
    for (QObject* child : holder->children())
        if (child->objectName() == KEEPER_NAME)
            if (auto* k = dynamic_cast<DialogKeeper*>(child)) return k;
    if (!create) return nullptr;
    auto* k = new DialogKeeper(holder);
    k->setObjectName(KEEPER_NAME);
    return k;
}

// Quits a local loop once the watched widget is hidden.
class HideWatcher : public QObject {
public:
    explicit HideWatcher(QEventLoop* loop) : loop_(loop) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) loop_->quit();
        // Returning false only observes: the widget still receives its event.
        return false;
    }

private:
    QEventLoop* loop_;
};

// Blocks like QDialog::exec() for widgets that have no exec(). Hiding or destroying the widget
// quits the local loop; the condition is then tested again, so a widget shown once more goes on
// being waited for. A widget that is hidden from the start is not waited for at all.
void wait_until_hidden(QWidget* widget)
{
    QPointer<QWidget> guard(widget);
    QEventLoop loop;
    HideWatcher watcher(&loop);
    widget->installEventFilter(&watcher);
    QObject::connect(widget, &QObject::destroyed, &loop, &QEventLoop::quit);
    while (guard && guard->isVisible()) loop.exec();
    if (guard) guard->removeEventFilter(&watcher);
}

// Removes the overlay however the blocking wait ends.
struct OverlayGuard {
    // The owner may delete the overlay during the wait; the pointer is then null, which
    // _remove_overlay() accepts.
    QPointer<DimOverlay> overlay;
    ~OverlayGuard() { _remove_overlay(overlay); }
};

}  // namespace

namespace {

// Empty means that the platform is asked; a value replaces that answer.
std::optional<bool> g_compositing_override;

#if QT_CONFIG(xcb)
// The few libxcb calls needed to ask for the compositing manager's selection. libxcb is already
// loaded by Qt's X11 platform plugin; resolving the calls at run time keeps it out of our link.
struct XcbCookie {
    // Names a request already sent; the matching reply call takes it and waits for the answer.
    unsigned int sequence;
};
// Order and width of the fields must match libxcb's own reply struct, because its memory is read
// through this type. The same holds for the selection reply below.
struct XcbInternAtomReply {
    quint8 response_type;
    quint8 pad0;
    quint16 sequence;
    quint32 length;
    quint32 atom;
};
struct XcbSelectionOwnerReply {
    quint8 response_type;
    quint8 pad0;
    quint16 sequence;
    quint32 length;
    quint32 owner;
};
using InternAtom = XcbCookie (*)(void*, quint8, quint16, const char*);
using InternAtomReply = XcbInternAtomReply* (*)(void*, XcbCookie, void**);
using GetSelectionOwner = XcbCookie (*)(void*, quint32);
using GetSelectionOwnerReply = XcbSelectionOwnerReply* (*)(void*, XcbCookie, void**);

// The X screen number of DISPLAY (":0.1" is screen 1).
int x_screen_number()
{
    // The dot is searched only after the last colon, so dots in a host name do not count:
    // "my.host:0" has none there and gives 0, while ":0.1" gives 1. A suffix that is not a number
    // gives 0 too.
    const QString display = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = display.lastIndexOf(u':');
    const qsizetype dot = display.indexOf(u'.', colon + 1);
    if (colon < 0 || dot < 0) return 0;
    bool ok = false;
    const int n = display.mid(dot + 1).toInt(&ok);
    return ok ? n : 0;
}

// A compositing manager announces itself by owning the selection _NET_WM_CM_S followed by the
// screen number, _NET_WM_CM_S0 on screen 0. Whenever the question cannot be asked or gets no
// reply, the answer is true, as on other platforms.
bool x11_compositing_active()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    void* connection = x11 ? static_cast<void*>(x11->connection()) : nullptr;
    if (!connection) return true;
    // Version 1 asks for libxcb.so.1, the runtime library, so the development package's
    // unversioned link is not needed.
    QLibrary xcb(QStringLiteral("xcb"), 1);
    const auto intern_atom = reinterpret_cast<InternAtom>(xcb.resolve("xcb_intern_atom"));
    const auto intern_atom_reply = reinterpret_cast<InternAtomReply>(xcb.resolve("xcb_intern_atom_reply"));
    const auto get_owner = reinterpret_cast<GetSelectionOwner>(xcb.resolve("xcb_get_selection_owner"));
    const auto get_owner_reply = reinterpret_cast<GetSelectionOwnerReply>(xcb.resolve("xcb_get_selection_owner_reply"));
    if (!intern_atom || !intern_atom_reply || !get_owner || !get_owner_reply) return true;

    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x_screen_number());
    // The 0 tells the server to create the atom if it does not exist, so a missing name is not an
    // error; its selection then simply has no owner.
    XcbInternAtomReply* atom =
        intern_atom_reply(connection, intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
    if (!atom) return true;
    const quint32 selection = atom->atom;
    // libxcb allocates replies with malloc and leaves freeing them to the caller. The atom is
    // copied out first.
    std::free(atom);
    XcbSelectionOwnerReply* owner = get_owner_reply(connection, get_owner(connection, selection), nullptr);
    if (!owner) return true;
    // Window id 0 means that nobody owns the selection.
    const bool active = owner->owner != 0;
    std::free(owner);
    return active;
}
#endif

}  // namespace

bool _compositing_active()
{
    if (g_compositing_override) return *g_compositing_override;
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == u"xcb") {
        try {
            return x11_compositing_active();
        } catch (...) {
            logging::debug(QStringLiteral("Could not ask the X server for a compositing manager"));
            return true;
        }
    }
#endif
    return true;
}

void _set_compositing_override(std::optional<bool> active)
{
    g_compositing_override = active;
}

// Shrinks and moves a top-level window so that its frame fits the screen area left free by panels
// and taskbars. A null pointer or an embedded widget is left alone.
void keep_inside_available(QWidget* window, QWidget* owner)
{
    if (!window || !window->isWindow()) return;
    QScreen* screen = window->screen();
    // A window not yet shown may report a screen it will not appear on, so the owner's screen is
    // used until it is visible.
    if (owner && (!screen || !window->isVisible())) screen = owner->window()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    // resize() sets the size without the frame, while the fit is judged with it. For an area 1920
    // wide and a frame 10 wider than its contents, the contents may take 1910. The minimum size
    // wins over the fit, so such a window can remain larger than the area.
    const QSize decoration = frame.size() - window->size();
    if (frame.width() > area.width() || frame.height() > area.height()) {
        const QSize fitted(qMax(window->minimumWidth(), qMin(window->width(), area.width() - decoration.width())),
                           qMax(window->minimumHeight(), qMin(window->height(), area.height() - decoration.height())));
        window->resize(fitted);
        frame = window->frameGeometry();
    }
    QPoint top_left = frame.topLeft();
    // QRect::right() is the last pixel inside, hence the + 1: in an area from 0 to 1919, a frame
    // 500 wide may start at 1420 at most. If the frame is wider than the area, the outer qMax wins
    // and its left edge stays visible.
    top_left.setX(qMax(area.left(), qMin(top_left.x(), area.right() - frame.width() + 1)));
    top_left.setY(qMax(area.top(), qMin(top_left.y(), area.bottom() - frame.height() + 1)));
    if (top_left != frame.topLeft()) window->move(top_left);
}

// Case is ignored, and any text other than "blur" means "dim", so the rest of the code compares
// with just these two.
QString _parse_mode(const QString& requested)
{
    return requested.compare(QStringLiteral("blur"), Qt::CaseInsensitive) == 0 ? QStringLiteral("blur")
                                                                               : QStringLiteral("dim");
}

double _clamp_tint(double tint_opacity)
{
    return std::clamp(tint_opacity, 0.0, 1.0);
}

double _clamp_downscale(double blur_downscale)
{
    return std::clamp(blur_downscale, 0.1, 1.0);
}

int _clamp_time_limit(int time_limit_ms)
{
    // A negative limit becomes 0, and with 0 the blur is given up as soon as a measured step has
    // taken a millisecond.
    return std::max(0, time_limit_ms);
}

// ---- DimOverlay --------------------------------------------------------------------------

DimOverlay::DimOverlay(QWidget* owner_window, const QString& mode, double tint_opacity, double blur_downscale,
                       int max_base_width, int time_limit_ms, bool inside_owner)
    : QWidget(owner_window,
              inside_owner ? Qt::WindowFlags() : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput),
      owner_window_(owner_window),
      mode_(_parse_mode(mode)),
      tint_opacity_(_clamp_tint(tint_opacity)),
      blur_downscale_(_clamp_downscale(blur_downscale)),
      max_base_width_(max_base_width),
      time_limit_ms_(_clamp_time_limit(time_limit_ms)),
      inside_owner_(inside_owner && owner_window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only a window of its own needs a translucent background; a child layer is painted over the
    // owner's contents anyway.
    if (!inside_owner_) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    _apply_geometry();
    // The capture runs from the event loop, after the constructor has returned. Until blurred_ is
    // filled, paintEvent() draws the plain dim. With the overlay as context, the timer call is
    // dropped if the overlay is deleted first.
    if (mode_ == u"blur") QTimer::singleShot(0, this, &DimOverlay::_build_blur);
}

// A child layer uses the owner's own coordinates, starting at 0,0; a separate window uses global
// ones and covers the whole screen. Without an owner the current geometry stays.
QRect DimOverlay::_screen_geometry() const
{
    if (!owner_window_) return geometry();
    if (inside_owner_) return owner_window_->rect();
    if (QScreen* screen = owner_window_->screen()) return screen->geometry();
    return owner_window_->geometry();
}

void DimOverlay::_apply_geometry()
{
    setGeometry(_screen_geometry());
}

// Blurs by shrinking a screenshot and smoothly enlarging it again, which loses the detail.
// Whatever goes wrong on the way ends in the plain dim, so the layer is drawn either way.
void DimOverlay::_build_blur()
{
    if (mode_ != u"blur") return;
    try {
        QElapsedTimer clock;
        clock.start();
        QScreen* screen = owner_window_ ? owner_window_->screen() : nullptr;
        if (!screen) return _fallback_to_dim();

        QPixmap shot;
        if (inside_owner_) {
            // Only the owner's own pixels lie below a layer inside it, without the layer itself.
            const bool shown = isVisible();
            hide();
            shot = owner_window_->grab();
            if (shown) show();
        } else {
            shot = screen->grabWindow(0);
        }
        if (shot.isNull() || shot.width() <= 0 || shot.height() <= 0) return _fallback_to_dim();

        const double ratio = std::min(1.0, double(max_base_width_) / double(shot.width()));
        // Wide captures are reduced further: 3840 pixels with a base width of 1920 and a downscale
        // of 0.25 give 0.25 * 0.5 = 0.125, so a width of 480. The lower bound of 0.1 holds for the
        // product too.
        const double scale = std::clamp(blur_downscale_ * ratio, 0.1, 1.0);
        // A step under way cannot be interrupted, so the time is checked after the capture and
        // again after the reduction.
        if (clock.elapsed() > time_limit_ms_) return _fallback_to_dim();

        // At least one pixel each way, because scaling to a zero size would give a null pixmap.
        const int small_w = std::max(1, int(std::floor(shot.width() * scale)));
        const int small_h = std::max(1, int(std::floor(shot.height() * scale)));
        const QPixmap reduced = shot.scaled(small_w, small_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (clock.elapsed() > time_limit_ms_) return _fallback_to_dim();

        blurred_ = reduced.scaled(shot.width(), shot.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        update();
    } catch (...) {
        _fallback_to_dim();
    }
}

// Changing mode_ makes the choice last: paintEvent() and a later _build_blur() both go by it.
void DimOverlay::_fallback_to_dim()
{
    mode_ = QStringLiteral("dim");
    blurred_ = QPixmap();
    update();
}

void DimOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (mode_ == u"blur" && !blurred_.isNull()) {
        painter.drawPixmap(0, 0, blurred_);
        // The tint darkens the blurred picture: 0.5 gives an alpha of 127.
        if (tint_opacity_ > 0) painter.fillRect(rect(), QColor(0, 0, 0, int(std::floor(255 * tint_opacity_))));
        return;
    }
    painter.fillRect(rect(), QColor(0, 0, 0, DIM_ALPHA));
}

// ---- OverlayResizer ----------------------------------------------------------------------

OverlayResizer::OverlayResizer(QWidget* watched, DimOverlay* overlay)
    : QObject(overlay), watched_(watched), overlay_(overlay)
{
    // Without a widget to watch, attached_ stays false and the filter does nothing. The overlay is
    // the parent, so both are deleted together.
    if (watched_) {
        watched_->installEventFilter(this);
        attached_ = true;
    }
}

// Called before the overlay closes: deleteLater() keeps it alive for a while, and the owner's
// events should no longer move it.
void OverlayResizer::detach()
{
    if (watched_) watched_->removeEventFilter(this);
    attached_ = false;
}

bool OverlayResizer::eventFilter(QObject* watched, QEvent* event)
{
    if (attached_ && watched == watched_) {
        const QEvent::Type t = event->type();
        // Geometry is worked out afresh each time, so the layer also follows an owner dragged to
        // another screen.
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::WindowStateChange) overlay_->_apply_geometry();
    }
    return false;
}

// ---- showing ------------------------------------------------------------------------------

DimOverlay* _create_overlay(QWidget* owner, const QString& mode, double tint_opacity, double blur_downscale,
                            int max_base_width, int time_limit_ms)
{
    // Without a compositing manager a translucent window cannot show what lies beneath it, so the
    // layer becomes a child of the owner's window. `owner` must not be null here.
    const bool inside = !_compositing_active();
    auto* overlay =
        new DimOverlay(owner->window(), mode, tint_opacity, blur_downscale, max_base_width, time_limit_ms, inside);
    overlay->show();
    overlay->raise();
    // Inside the owner the layer follows the owner window, whichever widget the caller passed.
    new OverlayResizer(inside ? owner->window() : owner, overlay);
    return overlay;
}

// close() hides the layer at once, while the deletion waits for the event loop, since this can run
// from a dialog's own signal.
void _remove_overlay(DimOverlay* overlay)
{
    if (!overlay) return;
    try {
        for (OverlayResizer* r : overlay->findChildren<OverlayResizer*>(Qt::FindDirectChildrenOnly)) r->detach();
        overlay->close();
        overlay->deleteLater();
    } catch (...) {
        // A failed removal must not take the caller down; the owner deletes the overlay at the latest.
    }
}

// Returns the dialog's result code when blocking on a QDialog, and 0 in the other cases: no
// dialog, a plain widget, or no waiting.
int _show_with_overlay(QWidget* owner, QWidget* dialog, const QString& mode, double tint_opacity, double blur_downscale,
                       int max_base_width, int time_limit_ms, Qt::WindowModality modality, bool blocking)
{
    if (!dialog) return 0;
    auto* qdialog = qobject_cast<QDialog*>(dialog);
    // The flags are passed along because setParent() without them would turn the window into an
    // embedded child.
    if (!dialog->parentWidget() && owner) dialog->setParent(owner, dialog->windowFlags());
    dialog->setWindowFlag(Qt::Dialog, true);
    if (qdialog) qdialog->setModal(modality != Qt::NonModal);

    QPointer<DimOverlay> overlay;
    if (owner) overlay = _create_overlay(owner, mode, tint_opacity, blur_downscale, max_base_width, time_limit_ms);
    OverlayGuard guard{overlay};

    // setModal(true) above picks application modality, so the modality asked for is set after it,
    // and before show(), since a change on a visible window has no effect.
    dialog->setWindowModality(modality);
    dialog->show();
    // Done after show(), when the window has its frame and its own screen can be used.
    keep_inside_available(dialog, owner);
    // The order matters: the layer goes up first and the dialog after it, so the dialog ends on
    // top.
    if (overlay) overlay->raise();
    dialog->raise();
    dialog->activateWindow();

    if (!blocking) {
        if (overlay) {
            // The overlay is the context of the connection, so if the owner deletes it first, the
            // call is dropped.
            auto remove = [overlay]() { _remove_overlay(overlay); };
            if (qdialog)
                QObject::connect(qdialog, &QDialog::finished, overlay, remove);
            else
                QObject::connect(dialog, &QObject::destroyed, overlay, remove);
        }
        guard.overlay = nullptr;  // the connection above removes it from now on
        return 0;
    }
    if (qdialog) return qdialog->exec();
    // A plain widget has no result code, so waiting for it to be hidden takes the place of exec().
    wait_until_hidden(dialog);
    return 0;
}

// Shows the dialog without blocking and returns 0 at once; the outcome reaches the caller only
// through the dialog's signals.
int _show_attached_non_modal(QWidget* owner, QWidget* dialog)
{
    if (!dialog) return 0;
    try {
        dialog->setWindowFlag(Qt::Dialog, true);
        if (auto* qdialog = qobject_cast<QDialog*>(dialog)) qdialog->setModal(false);
        // Registered before it is shown. keep() looks at the parent at this moment to decide
        // whether the dialog is deleted when it finishes.
        keeper_for(owner, true)->keep(dialog);

        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
        if (owner) {
            const QRect owner_frame = owner->window()->frameGeometry();
            const QRect frame = dialog->frameGeometry();
            // Centres frame on frame: with the owner's centre at 960,540, a dialog of 400 by 300
            // goes to 760,390. The size is read after show(), and the result is then pulled back
            // into the screen.
            dialog->move(owner_frame.center() - QPoint(frame.width() / 2, frame.height() / 2));
            keep_inside_available(dialog, owner);
            QWindow* own = dialog->windowHandle();
            QWindow* parent = owner->window()->windowHandle();
            // Ties the native windows together so that the dialog stays above the owner, without
            // changing the QObject parent and with it the ownership. Handles are null until a
            // native window exists.
            if (own && parent) own->setTransientParent(parent);
            if (own) own->requestActivate();
        }
        dialog->raise();
        dialog->activateWindow();
    } catch (...) {
        // Showing is best effort here: the dialog is already kept and visible or not.
    }
    return 0;
}

// Only looks: no keeper is created for an owner without one, and dialogs already deleted are
// skipped.
QList<QWidget*> _kept_dialogs(QWidget* owner)
{
    QList<QWidget*> out;
    if (DialogKeeper* k = keeper_for(owner, false))
        for (const QPointer<QWidget>& d : k->dialogs)
            if (d) out << d;
    return out;
}

int show_dialog_with_overlay(QWidget* owner, QWidget* dialog, const QString& mode, double tint_opacity,
                             double blur_downscale, int max_base_width, int time_limit_ms, Qt::WindowModality modality,
                             bool blocking)
{
    // On this path the overlay settings, the modality and `blocking` have no effect.
    if (config::IS_MAC) return _show_attached_non_modal(owner, dialog);
    return _show_with_overlay(owner, dialog, mode, tint_opacity, blur_downscale, max_base_width, time_limit_ms, modality,
                              blocking);
}

int show_dialog_with_overlay(QWidget* owner, const DialogFactory& factory, const QString& mode, double tint_opacity,
                             double blur_downscale, int max_base_width, int time_limit_ms, Qt::WindowModality modality,
                             bool blocking)
{
    // An empty factory gives a null dialog, for which both paths return 0 without showing a layer.
    QWidget* dialog = factory ? factory() : nullptr;
    return show_dialog_with_overlay(owner, dialog, mode, tint_opacity, blur_downscale, max_base_width, time_limit_ms,
                                    modality, blocking);
}

namespace {

// Exceptions end here in the log, so that finish() goes on to its next step and none escapes into
// Qt's signal delivery.
void run_callback(const char* which, const std::function<void()>& callback)
{
    try {
        callback();
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Dialog %s callback failed", QString::fromUtf8(which)), e);
    } catch (...) {
        logging::error_with_trace(logging::fmt("Dialog %s callback failed", QString::fromUtf8(which)));
    }
}

// Acceptance is reported before the general end, and the deletion is requested last and deferred,
// so it does not pull the dialog away from under either callback.
void finish(QDialog* dialog, int result, const DialogOptions& options)
{
    if (result == QDialog::Accepted && options.on_accepted) run_callback("accepted", [&]() { options.on_accepted(dialog); });
    if (options.on_finished) run_callback("finished", [&]() { options.on_finished(dialog, result); });
    if (options.delete_when_done) dialog->deleteLater();
}

}  // namespace

int show_dialog(QWidget* owner, QDialog* dialog, const DialogOptions& options)
{
    if (!dialog) return 0;
    if (config::IS_MAC) {
        // Connected before showing, as the call below returns while the dialog is still open. The
        // options are copied into the lambda because the caller's may be gone by the time it
        // finishes.
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [dialog, options](int result) { finish(dialog, result, options); });
        show_dialog_with_overlay(owner, dialog, options.overlay_mode);
        return 0;
    }
    // The nested event loop can delete the dialog, for instance along with its owner. The result
    // is still returned then, but no callback runs.
    const QPointer<QDialog> alive(dialog);
    const int result = options.overlay ? show_dialog_with_overlay(owner, dialog, options.overlay_mode) : dialog->exec();
    if (alive) finish(dialog, result, options);
    return result;
}

// Brings `window` to the front and, on macOS only, sends `lower` behind; elsewhere `lower` is
// ignored.
void show_window(QWidget* window, QWidget* lower)
{
    if (!window) return;
    window->show();
    if (!config::IS_MAC) {
        window->raise();
        window->activateWindow();
        return;
    }
    QPointer<QWidget> guard(window);
    QPointer<QWidget> behind(lower);
    // Raising waits for the next pass of the event loop, after show() has been handled. Either
    // window may be deleted before then, hence the guarded pointers.
    QTimer::singleShot(0, window, [guard, behind]() {
        if (!guard) return;
        guard->raise();
        guard->activateWindow();
        guard->setFocus(Qt::ActiveWindowFocusReason);
        if (behind) behind->lower();
    });
}

}  // namespace overlay_helper
