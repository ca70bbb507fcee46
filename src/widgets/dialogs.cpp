/*
 * Opens message, input and file dialogs, or answers them from a queue so that code can run with
 * nobody at the screen. A call fills a Shown record and takes the oldest queued Answer: message
 * boxes do so in run_box, single-value prompts in run_input, and the multi-file prompt by itself.
 * With nothing queued the real dialog opens and leaves no record; with show_unanswered off, the
 * call counts as cancelled instead. Answered and suppressed calls go into the history. Queue,
 * history and switch are shared by the whole program, so answers must be queued in the order the
 * dialogs will come.
 */
#include "widgets/dialogs.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <functional>
#include <optional>

namespace dialogs {

namespace {

// With show_unanswered true, a dialog that finds the queue empty is shown to the user; with false
// it is cancelled and recorded, so nothing blocks in exec().
struct State {
    QList<Answer> queue;
    QList<Shown> history;
    bool show_unanswered = true;
};

// The state is built on first use, so a call made during static initialisation elsewhere still
// finds it ready.
State& state()
{
    static State s;
    return s;
}

// The answer leaves the queue before anyone checks that it fits the dialog. A wrong kind is
// therefore used up and reported as a problem, and the next dialog gets the next answer.
std::optional<Answer> take_answer()
{
    State& s = state();
    if (s.queue.isEmpty()) return std::nullopt;
    return s.queue.takeFirst();
}

void record(Shown shown)
{
    // The warning must come before the append, which moves the record's strings away.
    if (!shown.problem.isEmpty()) qWarning().noquote() << "dialogs:" << shown.problem << "(dialog" << shown.title << ")";
    state().history.append(std::move(shown));
}

// The text a user reads on a button: "&Yes" -> "Yes", "A && B" -> "A & B".
QString visible_text(const QString& text)
{
    // A pair of ampersands gives one and skips both; a single one is dropped, also at the end of
    // the text. "Save && E&xit" becomes "Save & Exit".
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out.append(u'&');
                ++i;
            }
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

// Words for the problem messages, which put them before "was queued for ...". The return after the
// switch covers a value outside the enum.
QString kind_name(Answer::Kind kind)
{
    switch (kind) {
        case Answer::Kind::Button:
            return QStringLiteral("a standard button");
        case Answer::Kind::ButtonText:
            return QStringLiteral("a button text");
        case Answer::Kind::Text:
            return QStringLiteral("a text");
        case Answer::Kind::FileName:
            return QStringLiteral("a file name");
        case Answer::Kind::FileNames:
            return QStringLiteral("file names");
        case Answer::Kind::Cancel:
            return QStringLiteral("cancel");
    }
    return QString();
}

// The button Escape activates, decided the way QMessageBox decides it when the box is shown:
// an explicit escape button, else Cancel, else the only button, else the only reject-role
// button, else the only no-role button. nullptr when Escape would do nothing.
QAbstractButton* escape_button(const QMessageBox& box, const QList<QAbstractButton*>& buttons)
{
    if (box.escapeButton()) return box.escapeButton();
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) return cancel;
    // This test counts `buttons`, not the box's own list, so the caller must pass all the buttons
    // of the box.
    if (buttons.size() == 1) return buttons.first();
    for (QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole}) {
        QAbstractButton* found = nullptr;
        bool unique = true;
        for (QAbstractButton* b : buttons) {
            if (box.buttonRole(b) != role) continue;
            if (found) unique = false;
            found = b;
        }
        // Two buttons of the same role are ambiguous and end the search: with two reject-role
        // buttons the result is nullptr, even if a single no-role button exists.
        if (found) return unique ? found : nullptr;
    }
    return nullptr;
}

// Runs a prepared box, or answers it from the queue. Returns the button chosen, or nullptr.
QAbstractButton* run_box(QMessageBox& box, const QList<QAbstractButton*>& buttons)
{
    // The record is filled before the answer is taken, so a call that ends in a problem still
    // tells which box it was and which buttons it offered.
    Shown shown;
    shown.kind = DialogKind::MessageBox;
    shown.icon = box.icon();
    shown.title = box.windowTitle();
    shown.text = box.text();
    shown.format = box.textFormat();
    for (QAbstractButton* b : buttons) shown.buttons << visible_text(b->text());
    if (QPushButton* def = box.defaultButton()) shown.default_button = visible_text(def->text());

    QAbstractButton* chosen = nullptr;
    const std::optional<Answer> answer = take_answer();
    if (!answer) {
        // A box the user really sees returns here, before record(), so the history holds only
        // answered and suppressed boxes.
        if (state().show_unanswered) {
            box.exec();
            return box.clickedButton();
        }
        shown.answered = false;
        // Without an answer the box behaves as if Escape had been pressed. It is marked cancelled
        // even when no escape button exists and nullptr is returned.
        chosen = escape_button(box, buttons);
        shown.cancelled = true;
    } else {
        switch (answer->kind) {
            case Answer::Kind::Button:
                // The whole list is walked without a break, so if several buttons match, the last
                // one wins. The same holds for the match by text below.
                for (QAbstractButton* b : buttons)
                    if (box.standardButton(b) == answer->standard) chosen = b;
                if (!chosen) shown.problem = QStringLiteral("the queued standard button is not on the box");
                break;
            case Answer::Kind::ButtonText:
                for (QAbstractButton* b : buttons)
                    if (visible_text(b->text()) == answer->value) chosen = b;
                if (!chosen) shown.problem = QStringLiteral("no button reads \"%1\"").arg(answer->value);
                break;
            case Answer::Kind::Cancel:
                chosen = escape_button(box, buttons);
                shown.cancelled = true;
                if (!chosen) shown.problem = QStringLiteral("the box has no escape button, so Escape does nothing");
                break;
            // These kinds cannot choose a button: `chosen` stays nullptr, which callers see as
            // NoButton or -1.
            case Answer::Kind::Text:
            case Answer::Kind::FileName:
            case Answer::Kind::FileNames:
                shown.problem = QStringLiteral("%1 was queued for a message box").arg(kind_name(answer->kind));
                break;
        }
    }
    if (chosen) shown.answer = visible_text(chosen->text());
    record(std::move(shown));
    return chosen;
}

}  // namespace

void _fit_rich_text(QMessageBox& box)
{
    // Reads the format and text from the box, so both must be set before the call. Only an
    // explicit RichText format counts; a box left on automatic format is not widened.
    if (box.textFormat() != Qt::RichText || !box.text().contains(QStringLiteral("<table"))) return;
    // A message box keeps its text narrow; a table squeezed to that width breaks every word.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // The label is found by the object name Qt gives it internally. If that name is not there, the
    // box just keeps its normal width.
    if (!label) return;
    int width = 600;
    // At most three quarters of the usable screen width: 640 pixels give 480, while 1920 would
    // allow 1440 and so the 600 stays.
    if (const QScreen* screen = box.screen()) width = qMin(width, screen->availableGeometry().width() * 3 / 4);
    label->setMinimumWidth(width);
}

namespace {

// Common path of the four standard boxes. The box lives on the stack, so the chosen button is
// turned into its enum value before returning; NoButton means that no button was chosen.
QMessageBox::StandardButton standard_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                                         Qt::TextFormat format)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(format);
    _fit_rich_text(box);
    box.setStandardButtons(buttons);
    // Keep the order of the flags, which is the order Qt documents them in.
    QList<QAbstractButton*> order;
    // Standard buttons are single bits, so shifting left visits each possible one. box.button()
    // gives nullptr for those not on the box, which is why setStandardButtons has to come first.
    for (uint bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (QAbstractButton* b = box.button(QMessageBox::StandardButton(bit))) order << b;
    // Qt looks the default up among the buttons already on the box, so this too must follow
    // setStandardButtons.
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    QAbstractButton* chosen = run_box(box, order);
    return chosen ? box.standardButton(chosen) : QMessageBox::NoButton;
}

// Shared by the input and file dialogs: nullopt means cancelled. `fixed_items`, when given, are
// the only answers a non-editable item input can return.
std::optional<QString> run_input(Shown shown, Answer::Kind expected, const std::function<std::optional<QString>()>& real,
                                 const QStringList* fixed_items = nullptr)
{
    // A cancel answer, an answer of the wrong kind and a suppressed dialog all end as nullopt;
    // only the wrong kind also sets a problem. `real` runs only when the queue is empty and
    // dialogs may be shown.
    const std::optional<Answer> answer = take_answer();
    std::optional<QString> result;
    if (!answer) {
        if (state().show_unanswered) return real();
        shown.answered = false;
    } else if (answer->kind == expected) {
        result = answer->value;
        // A user could not pick a text outside a fixed list, so such an answer is refused and
        // counts as cancelled. The comparison is exact, including case.
        if (fixed_items && !fixed_items->contains(answer->value)) {
            shown.problem = QStringLiteral("\"%1\" is not one of the items").arg(answer->value);
            result.reset();
        }
    } else if (answer->kind != Answer::Kind::Cancel) {
        shown.problem = QStringLiteral("%1 was queued for an input or file dialog").arg(kind_name(answer->kind));
    }
    shown.cancelled = !result.has_value();
    if (result) shown.answer = *result;
    record(std::move(shown));
    return result;
}

void force_plain_labels(QWidget& dialog)
{
    // Labels on automatic format would show text such as "<b>x</b>" as markup. Only labels that
    // already exist are reached, so call this after the label text is set.
    for (QLabel* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace

// The four functions from here on differ only in the icon they pass to standard_box.
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                                        Qt::TextFormat format)
{
    return standard_box(parent, QMessageBox::Information, title, text, buttons, default_button, format);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                                    Qt::TextFormat format)
{
    return standard_box(parent, QMessageBox::Warning, title, text, buttons, default_button, format);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                                     Qt::TextFormat format)
{
    return standard_box(parent, QMessageBox::Question, title, text, buttons, default_button, format);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                                     Qt::TextFormat format)
{
    return standard_box(parent, QMessageBox::Critical, title, text, buttons, default_button, format);
}

// Returns the position in `buttons` of the chosen one, or -1 when none was chosen. With Save,
// Discard and one reject-role Cancel, a queued cancel returns 2.
int message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, const QList<Button>& buttons,
            int default_index, Qt::TextFormat format)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(format);
    _fit_rich_text(box);
    QList<QAbstractButton*> order;
    for (const Button& b : buttons) order << box.addButton(b.text, b.role);
    // An index outside the list, such as -1, sets no default button.
    if (default_index >= 0 && default_index < order.size())
        box.setDefaultButton(static_cast<QPushButton*>(order.at(default_index)));
    QAbstractButton* chosen = run_box(box, order);
    return chosen ? int(order.indexOf(chosen)) : -1;
}

QString get_text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo, const QString& text,
                 bool* ok)
{
    Shown shown;
    shown.kind = DialogKind::TextInput;
    shown.title = title;
    shown.text = label;
    shown.initial = text;
    const std::optional<QString> result = run_input(shown, Answer::Kind::Text, [&]() -> std::optional<QString> {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        dialog.setTextEchoMode(echo);
        dialog.setTextValue(text);
        force_plain_labels(dialog);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.textValue();
    });
    // `ok` may be null. It is what tells an accepted empty text from a cancelled prompt, since
    // both return an empty string.
    if (ok) *ok = result.has_value();
    return result.value_or(QString());
}

QString get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
                 bool editable, bool* ok)
{
    Shown shown;
    shown.kind = DialogKind::ItemInput;
    shown.title = title;
    shown.text = label;
    shown.buttons = items;
    // value() gives an empty string for an index out of range, so a `current` of -1 is allowed.
    shown.initial = items.value(current);
    const std::optional<QString> result = run_input(
        shown, Answer::Kind::Text,
        [&]() -> std::optional<QString> {
            QInputDialog dialog(parent);
            dialog.setWindowTitle(title);
            dialog.setLabelText(label);
            dialog.setComboBoxItems(items);
            dialog.setComboBoxEditable(editable);
            dialog.setTextValue(items.value(current));
            force_plain_labels(dialog);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.textValue();
        },
        editable ? nullptr : &items);
    if (ok) *ok = result.has_value();
    return result.value_or(QString());
}

namespace {

using FileGetter = QString (*)(QWidget*, const QString&, const QString&, const QString&, QString*, QFileDialog::Options);

// `folder` itself when it exists, else its nearest existing parent, else the home folder.
QString existing_folder(const QString& folder)
{
    // Made absolute first, so a relative folder is resolved against the current directory and the
    // climb has real parents to go through.
    QString candidate = QDir::cleanPath(QDir(folder).absolutePath());
    while (!candidate.isEmpty()) {
        if (QFileInfo(candidate).isDir()) return candidate;
        const QString up = QFileInfo(candidate).path();
        // A root is its own parent, so without this test a missing root, such as an absent Windows
        // drive, would loop forever. With only "/data" existing, "/data/a/b" climbs to "/data".
        if (up == candidate) break;
        candidate = up;
    }
    return QDir::homePath();
}

QString usable_start(DialogKind kind, const QString& dir)
{
    // An empty start is passed on unchanged, which leaves the choice of folder to Qt.
    if (dir.isEmpty()) return dir;
    const QFileInfo info(dir);
    if (info.isDir() || (kind == DialogKind::OpenFile && info.isFile())) return dir;
    if (kind == DialogKind::SaveFile) {
        // "folder/name.csv": the name is a proposal; only a missing folder needs replacing.
        if (QFileInfo(info.path()).isDir()) return dir;
        // Keeps the proposed name and moves it to the nearest folder that exists:
        // "/data/old/name.csv" becomes "/data/name.csv" if "/data/old" is missing.
        return QDir(existing_folder(info.path())).filePath(info.fileName());
    }
    // For opening files and choosing folders a missing last part is dropped. A folder prompt given
    // an existing file also lands here and starts in the folder of that file.
    return existing_folder(dir);
}

QString file_name(DialogKind kind, FileGetter getter, QWidget* parent, const QString& caption, const QString& dir,
                  const QString& filter)
{
    Shown shown;
    shown.kind = kind;
    shown.title = caption;
    shown.initial = dir;
    shown.start = usable_start(kind, dir);
    shown.filter = filter;
    // `shown` is passed by copy because the lambda reads shown.start by reference; moving it in
    // could leave the dialog without its start folder.
    const std::optional<QString> result = run_input(shown, Answer::Kind::FileName, [&]() -> std::optional<QString> {
        // A call through a function pointer gets no default arguments, so the selected filter and
        // the options are written out. An empty path is how Qt reports a cancelled dialog.
        const QString path = getter(parent, caption, shown.start, filter, nullptr, QFileDialog::Options());
        if (path.isEmpty()) return std::nullopt;
        return path;
    });
    return result.value_or(QString());
}

}  // namespace

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return file_name(DialogKind::OpenFile, &QFileDialog::getOpenFileName, parent, caption, dir, filter);
}

QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return file_name(DialogKind::SaveFile, &QFileDialog::getSaveFileName, parent, caption, dir, filter);
}

QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    Shown shown;
    shown.kind = DialogKind::OpenFiles;
    shown.title = caption;
    shown.initial = dir;
    shown.start = usable_start(DialogKind::OpenFile, dir);
    shown.filter = filter;
    // Repeats the steps of run_input because the result is a list. A queued single file name is
    // accepted too, as a list of one, and an empty list counts as cancelled.
    const std::optional<Answer> answer = take_answer();
    QStringList result;
    if (!answer) {
        if (state().show_unanswered) return QFileDialog::getOpenFileNames(parent, caption, shown.start, filter);
        shown.answered = false;
    } else if (answer->kind == Answer::Kind::FileNames) {
        result = answer->values;
    } else if (answer->kind == Answer::Kind::FileName) {
        result = QStringList{answer->value};
    } else if (answer->kind != Answer::Kind::Cancel) {
        shown.problem = QStringLiteral("%1 was queued for a file dialog").arg(kind_name(answer->kind));
    }
    shown.cancelled = result.isEmpty();
    shown.answers = result;
    shown.answer = result.value(0);
    record(std::move(shown));
    return result;
}

QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    Shown shown;
    shown.kind = DialogKind::Folder;
    shown.title = caption;
    shown.initial = dir;
    shown.start = usable_start(DialogKind::Folder, dir);
    // A folder is answered with the same kind as a single file, so tests queue it with
    // Answer::file.
    const std::optional<QString> result = run_input(shown, Answer::Kind::FileName, [&]() -> std::optional<QString> {
        const QString path = QFileDialog::getExistingDirectory(parent, caption, shown.start);
        if (path.isEmpty()) return std::nullopt;
        return path;
    });
    return result.value_or(QString());
}

// ---- test seam ----------------------------------------------------------------------------

Answer Answer::button(QMessageBox::StandardButton which)
{
    Answer a;
    a.kind = Kind::Button;
    a.standard = which;
    return a;
}

// Matches the text as the user reads it: "Yes" for a button set as "&Yes". Boxes made by message()
// need this form, as their buttons have no standard value.
Answer Answer::button(const QString& text)
{
    Answer a;
    a.kind = Kind::ButtonText;
    a.value = text;
    return a;
}

Answer Answer::text(const QString& value)
{
    Answer a;
    a.kind = Kind::Text;
    a.value = value;
    return a;
}

Answer Answer::file(const QString& path)
{
    Answer a;
    a.kind = Kind::FileName;
    a.value = path;
    return a;
}

Answer Answer::files(const QStringList& paths)
{
    Answer a;
    a.kind = Kind::FileNames;
    a.values = paths;
    return a;
}

Answer Answer::cancel()
{
    // Sets no field, so it relies on the kind that a new Answer starts with.
    return Answer();
}

void set_next_answer(const Answer& answer)
{
    // Adds at the end, so several calls queue answers for several dialogs, first in, first out.
    state().queue.append(answer);
}

qsizetype pending_answers()
{
    // A count above zero after a run means that fewer dialogs took an answer than were expected.
    return state().queue.size();
}

void clear_answers()
{
    state().queue.clear();
}

QList<Shown> history()
{
    // Returns a copy, so a list already fetched survives clear_history().
    return state().history;
}

void clear_history()
{
    state().history.clear();
}

void set_show_unanswered(bool show)
{
    state().show_unanswered = show;
}

void reset()
{
    // Puts back all three parts of the shared state, so that leftover answers do not reach the
    // dialogs of a later test.
    clear_answers();
    clear_history();
    set_show_unanswered(true);
}

}  // namespace dialogs
