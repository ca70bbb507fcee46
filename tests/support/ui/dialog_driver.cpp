/*
 * Drives modal dialogs, windows and popup menus from timers, which keep firing inside the nested
 * event loop that blocks the test. The modal functions wrap their action for expect(), which polls
 * for the title and records the result in a shared outcome. An expectation must therefore be set
 * up before the call that blocks. The window functions instead wait in the caller, processing
 * events between looks.
 */
#include "support/ui/dialog_driver.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

namespace testsupport {

namespace {

constexpr int POLL_MS = 10;

QString visible_text(QString text)
{
    // An escaped ampersand is parked as character 1 while the mnemonic marks are removed, so "Save
    // && &Close" becomes "Save & Close".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(QChar(1), u'&');
    return text;
}

// `action` returns an error text, empty on success.
ModalHandle expect(const QString& title, std::function<QString(QWidget*)> action, int timeout_ms)
{
    auto outcome = std::make_shared<ModalOutcome>();
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(POLL_MS);
    // Captures by value, so the outcome and the clock live on even when the caller drops the
    // handle.
    QObject::connect(timer, &QTimer::timeout, timer, [=]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->windowTitle() == title) {
            // Stopped before acting, because the action may run an event loop of its own in which
            // the timer would fire again.
            timer->stop();
            timer->deleteLater();
            // Means that the widget was met, not that the action succeeded: a missing button
            // leaves acted true and error filled.
            outcome->acted = true;
            outcome->error = action(modal);
            return;
        }
        if (modal && modal->isVisible() && !outcome->seen_titles.contains(modal->windowTitle()))
            outcome->seen_titles << modal->windowTitle();
        if (clock->elapsed() < timeout_ms) return;
        timer->stop();
        timer->deleteLater();
        outcome->error = QStringLiteral("no modal widget titled \"%1\" within %2 ms").arg(title).arg(timeout_ms);
        if (!outcome->seen_titles.isEmpty())
            outcome->error += QStringLiteral("; saw \"%1\"").arg(outcome->seen_titles.join(QStringLiteral("\", \"")));
        if (modal && modal->isVisible()) reject(modal);
    });
    timer->start();
    return outcome;
}

}  // namespace

ModalHandle on_next_modal(const QString& title, std::function<void(QWidget*)> action, int timeout_ms)
{
    return expect(
        title,
        [action = std::move(action)](QWidget* w) {
            action(w);
            return QString();
        },
        timeout_ms);
}

ModalHandle click_on_next_modal(const QString& title, const QString& button_text, int timeout_ms)
{
    return expect(
        title,
        [button_text](QWidget* w) {
            if (click_button(w, button_text)) return QString();
            // Without this the dialog would stay open and its modal loop would keep the test
            // blocked.
            reject(w);
            return QStringLiteral("no enabled button reads \"%1\"").arg(button_text);
        },
        timeout_ms);
}

ModalHandle reject_next_modal(const QString& title, int timeout_ms)
{
    return expect(
        title,
        [](QWidget* w) {
            reject(w);
            return QString();
        },
        timeout_ms);
}

bool wait_done(const ModalHandle& handle, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!handle->acted && handle->error.isEmpty() && !deadline.hasExpired()) QTest::qWait(POLL_MS);
    return handle->acted;
}

QAbstractButton* find_button(QWidget* root, const QString& text)
{
    if (!root) return nullptr;
    // findChildren() leaves out the root itself, so it is checked first.
    if (auto* self = qobject_cast<QAbstractButton*>(root); self && visible_text(self->text()) == text) return self;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (visible_text(b->text()) == text) return b;
    return nullptr;
}

bool click_button(QWidget* root, const QString& text)
{
    QAbstractButton* b = find_button(root, text);
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
}

void reject(QWidget* widget)
{
    if (!widget) return;
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->reject();
    else
        widget->close();
}

QWidget* find_window(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

QWidget* wait_for_window(const QString& title, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        // Looks before testing the deadline, so even a timeout of 0 gets one look.
        if (QWidget* w = find_window(title)) return w;
        if (deadline.hasExpired()) return nullptr;
        QTest::qWait(POLL_MS);
    }
}

std::shared_ptr<bool> choose_in_next_popup(const QString& entry)
{
    auto done = std::make_shared<bool>(false);
    // Has no parent; it deletes itself after meeting a menu or after 5 seconds.
    auto* timer = new QTimer();
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, entry, done, started]() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) {
            for (QAction* a : menu->actions()) {
                // Compares the raw text, unlike find_button: an entry "&Open" must be given with
                // its ampersand.
                if (a->text() == entry) {
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    *done = true;
                    break;
                }
            }
            // Closing the menu lets a blocked QMenu::exec return.
            if (!*done) menu->close();
        }
        if (menu || started->elapsed() > 5000) timer->deleteLater();
    });
    timer->start(10);
    return done;
}

}  // namespace testsupport
