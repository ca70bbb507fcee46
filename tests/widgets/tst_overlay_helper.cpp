/*
 * Exercises the layer that dims or blurs what lies behind a dialog, and the helpers that show
 * dialogs over it, attach them to an owner or keep them on screen. Blocking calls run until the
 * dialog closes, so a handler registered beforehand acts from inside, copies what it sees into
 * locals and closes the dialog; the comparisons follow after the return. Overlays are hidden first
 * and deleted later, which is why tests look for visible ones and, after flush_deletes(), for any
 * left at all. The compositing override is shared state that cleanup() clears.
 */
#include "support/ui/dialog_driver.h"
#include "widgets/overlay_helper.h"

#include <QtCore/QPointer>
#include <QtGui/QMoveEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include <memory>

using overlay_helper::DimOverlay;
using overlay_helper::OverlayResizer;

namespace {

// Counts visible overlays only: a closed one remains a child of its owner until its deferred
// delete is handled.
QList<DimOverlay*> live_overlays(QWidget* owner)
{
    QList<DimOverlay*> out;
    for (DimOverlay* o : owner->findChildren<DimOverlay*>())
        if (o->isVisible()) out << o;
    return out;
}

// Objects given to deleteLater() normally wait for control to return to the event loop, which does
// not happen inside a test function. Sending the events by hand makes the deletion observable at
// once.
void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class TestOverlayHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void mode_parsing_data();
    void mode_parsing();
    void clamping_data();
    void clamping();
    void overlay_window_shape();
    void blocking_returns_result_and_removes_overlay_data();
    void blocking_returns_result_and_removes_overlay();
    void dialog_takes_owner_as_parent_when_it_has_none();
    void factory_is_called();
    void resizer_follows_owner_until_closed();
    void non_blocking_dialog_removes_overlay_when_finished();
    void non_blocking_widget_removes_overlay_when_destroyed();
    void blocking_widget_without_modal_loop();
    void dim_paint();
    void blur_build_and_paint();
    void attached_non_modal_showing();
    void without_compositing_dims_inside_owner();
    void without_compositing_blur_uses_owner_pixels();
    void dialogs_stay_inside_available_area_data();
    void dialogs_stay_inside_available_area();

private:
    std::unique_ptr<QWidget> owner_;
};

void TestOverlayHelper::init()
{
    owner_ = std::make_unique<QWidget>();
    owner_->setWindowTitle(QStringLiteral("Owner"));
    owner_->resize(400, 300);
    owner_->show();
    // Later tests grab pixels and read the screen and frame geometry, which need a window that is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(owner_.get()));
}

void TestOverlayHelper::cleanup()
{
    // Not tied to the owner's lifetime, so it would leak into the next test; cleanup() also runs
    // after a failed one.
    overlay_helper::_set_compositing_override(std::nullopt);
    owner_.reset();
    flush_deletes();
}

void TestOverlayHelper::mode_parsing_data()
{
    // Letter case is ignored but blanks are not trimmed: "BLUR" gives blur, while "blur " falls to
    // dim like any unknown word.
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("mode");
    QTest::newRow("blur") << "blur"
                          << "blur";
    QTest::newRow("capitals") << "BLUR"
                              << "blur";
    QTest::newRow("mixed case") << "Blur"
                                << "blur";
    QTest::newRow("dim") << "dim"
                         << "dim";
    QTest::newRow("empty") << ""
                           << "dim";
    QTest::newRow("trailing blank") << "blur "
                                    << "dim";
    QTest::newRow("other word") << "frosted"
                                << "dim";
}

void TestOverlayHelper::mode_parsing()
{
    QFETCH(QString, requested);
    QFETCH(QString, mode);
    // A local overlay is destroyed before cleanup() resets the owner, so its parent never tries to
    // delete it.
    DimOverlay overlay(owner_.get(), requested, 0.18, 0.35, 2200, 160);
    QCOMPARE(overlay.mode(), mode);
}

void TestOverlayHelper::clamping_data()
{
    // Tint is held to 0..1, downscale to 0.1..1 and the time limit to 0 or more. So -0.2, 0.01 and
    // -5 come out as 0, 0.1 and 0, and values on the edges pass unchanged.
    QTest::addColumn<double>("tint");
    QTest::addColumn<double>("downscale");
    QTest::addColumn<int>("time_limit");
    QTest::addColumn<double>("tint_used");
    QTest::addColumn<double>("downscale_used");
    QTest::addColumn<int>("time_limit_used");
    QTest::newRow("defaults") << 0.18 << 0.35 << 160 << 0.18 << 0.35 << 160;
    QTest::newRow("above range") << 1.5 << 2.0 << 160 << 1.0 << 1.0 << 160;
    QTest::newRow("below range") << -0.2 << 0.01 << -5 << 0.0 << 0.1 << 0;
    QTest::newRow("edges") << 0.0 << 0.1 << 0 << 0.0 << 0.1 << 0;
}

void TestOverlayHelper::clamping()
{
    QFETCH(double, tint);
    QFETCH(double, downscale);
    QFETCH(int, time_limit);
    DimOverlay overlay(owner_.get(), QStringLiteral("dim"), tint, downscale, 2200, time_limit);
    QTEST(overlay.tint_opacity(), "tint_used");
    QTEST(overlay.blur_downscale(), "downscale_used");
    QTEST(overlay.time_limit_ms(), "time_limit_used");
}

void TestOverlayHelper::overlay_window_shape()
{
    DimOverlay overlay(owner_.get(), QStringLiteral("dim"), 0.18, 0.35, 2200, 160);
    QCOMPARE(overlay.parentWidget(), owner_.get());
    QVERIFY(overlay.isWindow());
    QVERIFY(overlay.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(overlay.windowType(), Qt::Tool);
    QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(overlay.testAttribute(Qt::WA_TranslucentBackground));
    // The whole screen, not only the owner window.
    QCOMPARE(overlay.geometry(), owner_->screen()->geometry());
    // Guards the comparison above, which would prove nothing if the owner happened to fill the
    // screen.
    QVERIFY(overlay.geometry() != owner_->geometry());
}

void TestOverlayHelper::blocking_returns_result_and_removes_overlay_data()
{
    QTest::addColumn<int>("code");  // what the dialog finishes with
    QTest::newRow("accepted") << int(QDialog::Accepted);
    QTest::newRow("rejected") << int(QDialog::Rejected);
    // Neither Accepted nor Rejected, so it shows that the code is passed through and not reduced
    // to yes or no.
    QTest::newRow("own code") << 7;
}

void TestOverlayHelper::blocking_returns_result_and_removes_overlay()
{
    QFETCH(int, code);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Dlg"));
    // -1 tells a handler that never ran apart from one that found no overlay.
    int overlays_while_open = -1;
    Qt::WindowModality modality_while_open = Qt::NonModal;
    auto handle = testsupport::on_next_modal(QStringLiteral("Dlg"), [&](QWidget* w) {
        overlays_while_open = int(live_overlays(owner_.get()).size());
        modality_while_open = w->windowModality();
        // Ends the blocking call, so everything to be measured while the dialog is open comes
        // before it.
        static_cast<QDialog*>(w)->done(code);
    });
    const int result = overlay_helper::show_dialog_with_overlay(owner_.get(), &dialog);
    // Checked first, because the values below mean nothing if the handler did not run, and its
    // error says why.
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(result, code);
    QCOMPARE(overlays_while_open, 1);
    QCOMPARE(modality_while_open, Qt::ApplicationModal);
    // By the time the call returns the overlay must be hidden; that the object itself goes away is
    // checked after the flush.
    QVERIFY(live_overlays(owner_.get()).isEmpty());
    flush_deletes();
    QVERIFY(owner_->findChildren<DimOverlay*>().isEmpty());
}

void TestOverlayHelper::dialog_takes_owner_as_parent_when_it_has_none()
{
    // Not deleted here: the call makes it a child of the owner, which frees it in cleanup().
    auto* orphan = new QDialog;
    orphan->setWindowTitle(QStringLiteral("Orphan"));
    auto h1 = testsupport::reject_next_modal(QStringLiteral("Orphan"));
    overlay_helper::show_dialog_with_overlay(owner_.get(), orphan);
    QVERIFY(h1->acted);
    QCOMPARE(orphan->parentWidget(), owner_.get());
    // A plain setParent() clears the window flag and would embed the dialog in the owner, so the
    // helper has to keep it a window.
    QVERIFY(orphan->isWindow());

    // Declared before its child dialog, so the dialog is destroyed first; the other way round, the
    // parent would delete an object on the stack.
    QWidget other;
    QDialog adopted(&other);
    adopted.setWindowTitle(QStringLiteral("Adopted"));
    auto h2 = testsupport::reject_next_modal(QStringLiteral("Adopted"));
    overlay_helper::show_dialog_with_overlay(owner_.get(), &adopted);
    QVERIFY(h2->acted);
    QCOMPARE(adopted.parentWidget(), &other);
}

void TestOverlayHelper::factory_is_called()
{
    // Turns null if the dialog is deleted, so the check after the call shows that a dialog made by
    // the factory survives and belongs to the owner.
    QPointer<QDialog> made;
    auto handle = testsupport::click_on_next_modal(QStringLiteral("Made"), QStringLiteral("OK"));
    const int result =
        overlay_helper::show_dialog_with_overlay(owner_.get(), overlay_helper::DialogFactory([&]() -> QWidget* {
                                                     made = new QDialog;
                                                     made->setWindowTitle(QStringLiteral("Made"));
                                                     auto* ok = new QPushButton(QStringLiteral("OK"), made);
                                                     connect(ok, &QPushButton::clicked, made.data(), &QDialog::accept);
                                                     return made;
                                                 }));
    QVERIFY2(handle->acted, qPrintable(handle->error));
    // QDialog::Accepted, from the clicked OK button.
    QCOMPARE(result, 1);
    QVERIFY(made);
    QCOMPARE(made->parentWidget(), owner_.get());
}

void TestOverlayHelper::resizer_follows_owner_until_closed()
{
    const QRect screen = owner_->screen()->geometry();
    // A geometry the resizer would never choose. The overlay is put here before each event, so
    // finding it back at the screen's size proves that this very event was handled.
    const QRect stray(0, 0, 10, 10);
    QPointer<DimOverlay> overlay;
    QPointer<OverlayResizer> resizer;
    QRect after_resize, after_move, after_state;
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Dlg"));
    auto handle = testsupport::on_next_modal(QStringLiteral("Dlg"), [&](QWidget* w) {
        overlay = live_overlays(owner_.get()).value(0);
        resizer = overlay->findChild<OverlayResizer*>();
        overlay->setGeometry(stray);
        // The events are sent by hand, without really changing the owner, so that resize, move and
        // state change are tested separately. sendEvent() returns after delivery, so the geometry
        // can be read straight away.
        QResizeEvent resize(QSize(500, 400), owner_->size());
        QApplication::sendEvent(owner_.get(), &resize);
        after_resize = overlay->geometry();
        overlay->setGeometry(stray);
        QMoveEvent move(QPoint(20, 20), owner_->pos());
        QApplication::sendEvent(owner_.get(), &move);
        after_move = overlay->geometry();
        overlay->setGeometry(stray);
        QWindowStateChangeEvent state(Qt::WindowNoState);
        QApplication::sendEvent(owner_.get(), &state);
        after_state = overlay->geometry();
        static_cast<QDialog*>(w)->accept();
    });
    overlay_helper::show_dialog_with_overlay(owner_.get(), &dialog);
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(after_resize, screen);
    QCOMPARE(after_move, screen);
    QCOMPARE(after_state, screen);

    // Closed but not yet deleted: the resizer no longer reacts to the owner.
    QVERIFY(overlay && resizer);
    // The resizer lets go when the dialog closes, not when it is deleted. The overlay therefore
    // stays at the stray geometry despite the resize event that follows.
    QVERIFY(!resizer->attached());
    overlay->setGeometry(stray);
    QResizeEvent resize(QSize(600, 450), owner_->size());
    QApplication::sendEvent(owner_.get(), &resize);
    QCOMPARE(overlay->geometry(), stray);
    flush_deletes();
    QVERIFY(!overlay);
    // It is a child of the overlay and goes with it.
    QVERIFY(!resizer);
}

void TestOverlayHelper::non_blocking_dialog_removes_overlay_when_finished()
{
    QDialog dialog;
    const int result = overlay_helper::show_dialog_with_overlay(owner_.get(), &dialog, QStringLiteral("dim"), 0.18, 0.35,
                                                                2200, 160, Qt::ApplicationModal, false);
    // Returned at once while the dialog is still open, so here 0 does not mean Rejected.
    QCOMPARE(result, 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.isModal());
    QCOMPARE(live_overlays(owner_.get()).size(), 1);
    // Finishing the dialog is what removes the overlay, since no blocking call is waiting to do
    // so.
    dialog.accept();
    QVERIFY(live_overlays(owner_.get()).isEmpty());
    flush_deletes();
    QVERIFY(owner_->findChildren<DimOverlay*>().isEmpty());
}

void TestOverlayHelper::non_blocking_widget_removes_overlay_when_destroyed()
{
    auto* panel = new QWidget;
    overlay_helper::show_dialog_with_overlay(owner_.get(), panel, QStringLiteral("dim"), 0.18, 0.35, 2200, 160, Qt::NonModal,
                                             false);
    // The panel was made as a plain widget without a parent; being shown this way turns it into a
    // dialog window of the owner.
    QVERIFY(panel->isWindow());
    QCOMPARE(panel->windowType(), Qt::Dialog);
    panel->hide();  // hiding is not finishing: a plain widget keeps its overlay until it is gone
    QCOMPARE(live_overlays(owner_.get()).size(), 1);
    delete panel;
    QVERIFY(live_overlays(owner_.get()).isEmpty());
}

void TestOverlayHelper::blocking_widget_without_modal_loop()
{
    QWidget panel;
    panel.setWindowTitle(QStringLiteral("Panel"));
    int overlays_while_open = -1;
    auto handle = testsupport::on_next_modal(QStringLiteral("Panel"), [&](QWidget* w) {
        overlays_while_open = int(live_overlays(owner_.get()).size());
        // A plain widget has no result code or finished signal, so in the blocking case hiding it
        // ends the wait and the call returns 0. The non-blocking case differs: there the overlay
        // stays until the widget is destroyed.
        w->hide();
    });
    QCOMPARE(overlay_helper::show_dialog_with_overlay(owner_.get(), &panel), 0);
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(overlays_while_open, 1);
    QVERIFY(live_overlays(owner_.get()).isEmpty());
}

void TestOverlayHelper::dim_paint()
{
    DimOverlay overlay(owner_.get(), QStringLiteral("dim"), 0.5, 0.35, 2200, 160);
    const QImage img = overlay.grab().toImage();
    // Dim paints black at a fixed alpha of 140 and leaves the tint out: a tint of 0.5 would give
    // about 128.
    QCOMPARE(img.pixelColor(img.width() / 2, img.height() / 2), QColor(0, 0, 0, 140));
}

// The blurred picture is the screen shrunk and enlarged again, darkened by the tint: over a
// red window, the middle of the overlay reads red at 255 * (1 - 45/255) = 210.
void TestOverlayHelper::blur_build_and_paint()
{
    QWidget red;
    red.setWindowFlag(Qt::FramelessWindowHint);
    red.setAutoFillBackground(true);
    QPalette pal = red.palette();
    pal.setColor(QPalette::Window, Qt::red);
    red.setPalette(pal);
    red.setGeometry(owner_->screen()->geometry());
    red.show();
    QVERIFY(QTest::qWaitForWindowExposed(&red));
    // Otherwise the owner could lie over the red window and show up in the screen picture.
    owner_->hide();

    // A tint of 0.18 gives 0.18 * 255 = 45.9, cut to the alpha of 45 used in the sum above.
    DimOverlay overlay(owner_.get(), QStringLiteral("Blur"), 0.18, 0.35, 2200, 10000);
    // The constructor does not take the picture itself, so a paint before it is ready has to fall
    // back on the dim colour.
    QVERIFY(overlay.blurred().isNull());
    const QImage before = overlay.grab().toImage();
    QCOMPARE(before.pixelColor(before.width() / 2, before.height() / 2).alpha(), 140);  // dim until ready

    QTRY_VERIFY(!overlay.blurred().isNull());  // built on the next turn of the event loop
    QCOMPARE(overlay.mode(), QStringLiteral("blur"));
    // Full size again although the downscale is 0.35, because the shrunk picture is enlarged back.
    QCOMPARE(overlay.blurred().size(), owner_->screen()->grabWindow(0).size());
    const QImage img = overlay.grab().toImage();
    const QColor mid = img.pixelColor(img.width() / 2, img.height() / 2);
    // One step of tolerance for rounding in the scaling and blending. Alpha 255 means that the
    // picture hides what is behind it, unlike the dim layer.
    QVERIFY2(qAbs(mid.red() - 210) <= 1 && mid.green() <= 1 && mid.blue() <= 1 && mid.alpha() == 255,
             qPrintable(mid.name(QColor::HexArgb)));

    overlay._fallback_to_dim();
    QCOMPARE(overlay.mode(), QStringLiteral("dim"));
    // Falling back also drops the picture, so no later paint can use it.
    QVERIFY(overlay.blurred().isNull());
}

void TestOverlayHelper::attached_non_modal_showing()
{
    auto* kept = new QDialog;  // no parent: the owner's list keeps it until it finishes
    kept->setWindowTitle(QStringLiteral("Kept"));
    kept->resize(200, 100);
    // Turns null on deletion, which shows further down that a finished dialog is deleted and not
    // merely dropped from the list.
    QPointer<QDialog> watch(kept);
    QCOMPARE(overlay_helper::_show_attached_non_modal(owner_.get(), kept), 0);
    QVERIFY(kept->isVisible());
    // Attached but not modal: the owner stays usable, and no overlay is made.
    QVERIFY(!kept->isModal());
    QCOMPARE(kept->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(owner_->findChildren<DimOverlay*>().isEmpty());
    QCOMPARE(overlay_helper::_kept_dialogs(owner_.get()), QList<QWidget*>{kept});
    // Centred on the owner's frame, give or take QRect's rounding of even sizes.
    QVERIFY((kept->frameGeometry().center() - owner_->frameGeometry().center()).manhattanLength() <= 2);

    kept->accept();
    QVERIFY(overlay_helper::_kept_dialogs(owner_.get()).isEmpty());
    flush_deletes();
    QVERIFY(!watch);

    // A plain widget cannot finish, so hiding it leaves it in the list and only its destruction
    // takes it out.
    auto* panel = new QWidget(owner_.get());
    overlay_helper::_show_attached_non_modal(owner_.get(), panel);
    QCOMPARE(overlay_helper::_kept_dialogs(owner_.get()).size(), 1);
    panel->hide();
    QCOMPARE(overlay_helper::_kept_dialogs(owner_.get()).size(), 1);
    delete panel;
    QVERIFY(overlay_helper::_kept_dialogs(owner_.get()).isEmpty());
}

// Without a compositing manager a translucent window would be drawn opaque, black over the
// whole screen; the layer is then a child of the owner window, darkening only its own pixels.
void TestOverlayHelper::without_compositing_dims_inside_owner()
{
    // Set before the dialog is shown, since the kind of overlay depends on it; it holds until
    // cleanup() clears it.
    overlay_helper::_set_compositing_override(false);
    QPalette pal = owner_->palette();
    pal.setColor(QPalette::Window, QColor(200, 100, 50));
    owner_->setPalette(pal);
    owner_->setAutoFillBackground(true);
    auto* inner = new QWidget(owner_.get());  // the caller may pass any widget of the window
    inner->setGeometry(10, 10, 50, 50);
    inner->show();

    QDialog dialog;
    dialog.setWindowTitle("Inside");
    // A failing QCOMPARE inside the lambda leaves only the lambda, not the test. This flag, set
    // after the last check, shows that all of them were reached.
    bool checked = false;
    auto h = testsupport::on_next_modal("Inside", [&](QWidget* d) {
        const QList<DimOverlay*> overlays = live_overlays(owner_.get());
        QCOMPARE(overlays.size(), 1);
        DimOverlay* overlay = overlays.first();
        QVERIFY(overlay->inside_owner());
        QVERIFY(!overlay->isWindow());
        // The window itself and not the inner widget that was passed, or only a 50 by 50 patch
        // would be darkened.
        QCOMPARE(overlay->parentWidget(), owner_.get());
        QCOMPARE(overlay->geometry(), owner_->rect());
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Over the owner's own pixels: 200 * (1 - 140/255) = 90, and so on.
        const QImage img = owner_->grab().toImage();
        const QColor mid = img.pixelColor(img.width() / 2, img.height() / 2);
        // The same sum gives 100 -> 45 and 50 -> 22.5, hence 23 with one step of tolerance.
        QVERIFY2(
            qAbs(mid.red() - 90) <= 1 && qAbs(mid.green() - 45) <= 1 && qAbs(mid.blue() - 23) <= 1 && mid.alpha() == 255,
            qPrintable(mid.name(QColor::HexArgb)));
        // It follows the owner window even though the caller passed a child widget.
        owner_->resize(520, 410);
        QCoreApplication::processEvents();
        QCOMPARE(overlay->geometry(), QRect(0, 0, 520, 410));
        checked = true;
        qobject_cast<QDialog*>(d)->accept();
    });
    QCOMPARE(overlay_helper::show_dialog_with_overlay(inner, &dialog), int(QDialog::Accepted));
    QVERIFY2(h->acted, qPrintable(h->error));
    QVERIFY(checked);
    QVERIFY(live_overlays(owner_.get()).isEmpty());
    flush_deletes();
    QVERIFY(owner_->findChildren<DimOverlay*>().isEmpty());
    // Grabbed once more to show that the owner has its own colour back and nothing of the layer
    // remains.
    const QImage after = owner_->grab().toImage();
    QCOMPARE(after.pixelColor(after.width() / 2, after.height() / 2), QColor(200, 100, 50));
}

void TestOverlayHelper::without_compositing_blur_uses_owner_pixels()
{
    QPalette pal = owner_->palette();
    pal.setColor(QPalette::Window, Qt::red);
    owner_->setPalette(pal);
    owner_->setAutoFillBackground(true);
    // The last argument places the layer inside the owner directly, without the compositing
    // override.
    DimOverlay overlay(owner_.get(), "blur", 0.18, 0.35, 2200, 10000, true);
    overlay.show();
    QTRY_VERIFY(!overlay.blurred().isNull());
    // The picture comes from the owner and not from the screen, so its size must match the
    // owner's.
    QCOMPARE(overlay.blurred().size(), owner_->grab().size());
    QVERIFY(overlay.isVisible());
    const QImage img = owner_->grab().toImage();
    const QColor mid = img.pixelColor(img.width() / 2, img.height() / 2);
    // The layer is already showing when the picture is taken and must not be in it. With its
    // dimming included, red would be 255 - 140 = 115 before the tint and about 95 after it, far
    // from 210.
    QVERIFY2(qAbs(mid.red() - 210) <= 1 && mid.green() <= 1 && mid.blue() <= 1, qPrintable(mid.name()));
}

void TestOverlayHelper::dialogs_stay_inside_available_area_data()
{
    QTest::addColumn<QPoint>("offset");  // from the available area's top left, in its sizes
    QTest::addColumn<QSize>("size");     // 0 stands for the available area's width or height
    // The first two rows start beyond opposite corners, so both directions of the correction are
    // covered.
    QTest::newRow("off the left and top") << QPoint(-300, -200) << QSize(400, 300);
    QTest::newRow("off the right and bottom") << QPoint(100000, 100000) << QSize(400, 300);
    QTest::newRow("wider than the area") << QPoint(0, 0) << QSize(0, 300);
    QTest::newRow("inside already") << QPoint(20, 30) << QSize(400, 300);
}

void TestOverlayHelper::dialogs_stay_inside_available_area()
{
    QFETCH(QPoint, offset);
    QFETCH(QSize, size);
    const QRect area = owner_->screen()->availableGeometry();
    // 200 pixels wider than the area, so moving alone cannot help: the window has to shrink for
    // the check below to hold.
    if (size.width() == 0) size.setWidth(area.width() + 200);
    QWidget window;
    window.resize(size);
    window.move(area.topLeft() + offset);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read after showing, because the window manager may have placed the window somewhere other
    // than asked.
    const QPoint before = window.pos();
    overlay_helper::keep_inside_available(&window, owner_.get());
    QVERIFY2(
        area.contains(window.frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
    // A window that already fits must stay exactly where it was, not be centred or snapped to an
    // edge.
    if (QTest::currentDataTag() == QByteArray("inside already")) QCOMPARE(window.pos(), before);
}

QTEST_MAIN(TestOverlayHelper)
#include "tst_overlay_helper.moc"
