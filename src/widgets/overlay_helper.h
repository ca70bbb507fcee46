#pragma once
// Shows a dialog above its owner window the way the whole program does it. On Windows and Linux
// a dimming (or blurred) layer first covers the owner's screen, the dialog runs, and the layer
// goes away again. On macOS there is no layer: every dialog is a non-modal window attached to
// its owner.
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QDialog;
class QEvent;
class QPaintEvent;

namespace overlay_helper {

using DialogFactory = std::function<QWidget*()>;

// Returns the dialog's result code when it ran blocking with a result (QDialog::exec), else 0;
// on macOS always 0 at once. `dialog` is any top-level widget; the caller keeps owning it (a
// dialog without a parent gets `owner` as its parent).
int show_dialog_with_overlay(QWidget* owner, QWidget* dialog, const QString& mode = QStringLiteral("dim"),
                             double tint_opacity = 0.18, double blur_downscale = 0.35, int max_base_width = 2200,
                             int time_limit_ms = 160, Qt::WindowModality modality = Qt::ApplicationModal,
                             bool blocking = true);
// The same with a function that creates the dialog; it is called first.
int show_dialog_with_overlay(QWidget* owner, const DialogFactory& factory, const QString& mode = QStringLiteral("dim"),
                             double tint_opacity = 0.18, double blur_downscale = 0.35, int max_base_width = 2200,
                             int time_limit_ms = 160, Qt::WindowModality modality = Qt::ApplicationModal,
                             bool blocking = true);

// How show_dialog shows a dialog of the program's own.
struct DialogOptions {
    QString overlay_mode = QStringLiteral("dim");  // "dim" or "blur" (the window context knows the user's)
    // Called once the dialog was accepted, on every platform (on macOS when it finishes).
    std::function<void(QDialog*)> on_accepted;
    // Called once the dialog finished, with its result code, before it is deleted.
    std::function<void(QDialog*, int)> on_finished;
    // The helper deletes the dialog when it has finished (later, from the event loop).
    bool delete_when_done = true;
    // Without the layer: on Windows and Linux the dialog runs modally on its own (a window the
    // user works in, such as an analysis view, is no question asked over the owner).
    bool overlay = true;
};

// Shows `dialog` the platform's way: on Windows and Linux over the overlay, application-modal,
// waiting until it finishes, and returns its result code; on macOS attached to `owner`,
// non-modal, and returns 0 at once (the callbacks run when it finishes). Callbacks that throw
// are logged, never let through.
int show_dialog(QWidget* owner, QDialog* dialog, const DialogOptions& options = {});

// Moves (and if need be shrinks) a shown top-level widget so that its frame lies inside the
// available area of its screen, the owner's screen when it has none yet.
void keep_inside_available(QWidget* window, QWidget* owner = nullptr);

// Shows a window that stays open beside the program's others, non-modal on every platform:
// shown, raised and activated. On macOS the raising waits for the event loop (the window system
// takes the window first), the window then takes the keyboard focus, and `lower` (when given)
// goes behind it.
void show_window(QWidget* window, QWidget* lower = nullptr);

// internal

// The layer over the owner's screen: a frameless tool window owned by the owner window,
// transparent to the mouse, painted black at alpha 140, or with a blurred picture of the screen.
// Without a compositing manager a translucent window is drawn opaque (a black screen), so
// there the layer is a child widget over the owner window's own pixels instead (inside_owner).
class DimOverlay : public QWidget {
    Q_OBJECT
public:
    DimOverlay(QWidget* owner_window, const QString& mode, double tint_opacity, double blur_downscale, int max_base_width,
               int time_limit_ms, bool inside_owner = false);

    bool inside_owner() const { return inside_owner_; }
    QWidget* owner_window() const { return owner_window_; }
    QString mode() const { return mode_; }
    double tint_opacity() const { return tint_opacity_; }
    double blur_downscale() const { return blur_downscale_; }
    int max_base_width() const { return max_base_width_; }
    int time_limit_ms() const { return time_limit_ms_; }
    const QPixmap& blurred() const { return blurred_; }

    // The full geometry of the owner's screen (the owner's own geometry when it has none); inside
    // the owner, the owner window's own rectangle.
    QRect _screen_geometry() const;
    void _apply_geometry();
    // Builds the blurred picture within the time limit, or falls back to dim.
    void _build_blur();
    void _fallback_to_dim();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> owner_window_;
    QString mode_;
    double tint_opacity_;
    double blur_downscale_;
    int max_base_width_;
    int time_limit_ms_;
    bool inside_owner_;
    QPixmap blurred_;
};

// Keeps an overlay's geometry in step with the widget the caller passed as owner. It is a child
// of its overlay, so it lives exactly as long as the overlay.
class OverlayResizer : public QObject {
    Q_OBJECT
public:
    OverlayResizer(QWidget* watched, DimOverlay* overlay);
    void detach();
    bool attached() const { return attached_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> watched_;
    DimOverlay* overlay_;
    bool attached_ = false;
};

// Whether translucent top-level windows are composited over what lies below them: on X11 only
// while a compositing manager runs; elsewhere always.
bool _compositing_active();
// Tests force the answer; std::nullopt asks the display again.
void _set_compositing_override(std::optional<bool> active);

QString _parse_mode(const QString& requested);
double _clamp_tint(double tint_opacity);
double _clamp_downscale(double blur_downscale);
int _clamp_time_limit(int time_limit_ms);

// Creates, shows and raises an overlay for `owner` with its resizer attached.
DimOverlay* _create_overlay(QWidget* owner, const QString& mode, double tint_opacity, double blur_downscale,
                            int max_base_width, int time_limit_ms);
// Detaches the resizer, closes the overlay and schedules its deletion; never throws.
void _remove_overlay(DimOverlay* overlay);

// The two ways of showing; show_dialog_with_overlay picks one by platform. Both are callable
// on every platform so that each can be tested anywhere.
int _show_with_overlay(QWidget* owner, QWidget* dialog, const QString& mode, double tint_opacity, double blur_downscale,
                       int max_base_width, int time_limit_ms, Qt::WindowModality modality, bool blocking);
int _show_attached_non_modal(QWidget* owner, QWidget* dialog);
// The dialogs that _show_attached_non_modal keeps for `owner` until they finish.
QList<QWidget*> _kept_dialogs(QWidget* owner);

}  // namespace overlay_helper
