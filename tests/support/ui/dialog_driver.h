#pragma once
// Acts on dialogs of our own while a test is blocked in their modal loop: an expectation polls
// QApplication::activeModalWidget() from the event loop, finds the widget by its window title
// and clicks one of its buttons by text, rejects it, or runs any action on it.
//
//   auto h = testsupport::click_on_next_modal("Article Details", "Close");
//   overlay_helper::show_dialog_with_overlay(window, dialog);   // blocks until "Close"
//   QVERIFY2(h->acted, qPrintable(h->error));
//
// Message boxes, input and file dialogs are answered through dialogs::set_next_answer instead;
// this driver also works on them when no answer is queued.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

class QAbstractButton;
class QWidget;

namespace testsupport {

struct ModalOutcome {
    bool acted = false;       // a modal widget with the expected title was found and acted on
    QString error;            // why not, or what went wrong while acting
    QStringList seen_titles;  // titles of other modal widgets met while waiting
};
using ModalHandle = std::shared_ptr<const ModalOutcome>;

// Waits up to timeout_ms for a visible modal widget titled `title` and runs `action` on it.
// When the time runs out while a modal widget with another title is up, that widget is
// rejected so the test is not left hanging, and error names what was seen.
ModalHandle on_next_modal(const QString& title, std::function<void(QWidget*)> action, int timeout_ms = 5000);
// Clicks the button reading `button_text` ("&" mnemonics ignored); rejects the widget and sets
// error when no enabled button reads so.
ModalHandle click_on_next_modal(const QString& title, const QString& button_text, int timeout_ms = 5000);
ModalHandle reject_next_modal(const QString& title, int timeout_ms = 5000);

// Processes events until the expectation acted or gave up; returns acted.
bool wait_done(const ModalHandle& handle, int timeout_ms = 10000);

// A button under root (root included) whose visible text is `text`, or nullptr.
QAbstractButton* find_button(QWidget* root, const QString& text);
// Clicks that button; false when there is none or it is disabled.
bool click_button(QWidget* root, const QString& text);
// QDialog::reject() for dialogs, close() for other widgets.
void reject(QWidget* widget);

// A visible top-level widget titled `title` (for windows shown without a modal loop).
QWidget* find_window(const QString& title);
QWidget* wait_for_window(const QString& title, int timeout_ms = 5000);

// Chooses the entry reading `entry` in the next popup menu that opens within 5 s (QMenu::exec
// blocks the caller), or closes that menu when it has no such entry; *result tells whether it
// was chosen.
std::shared_ptr<bool> choose_in_next_popup(const QString& entry);

}  // namespace testsupport
