#pragma once
// The one door through which the program shows message boxes, input dialogs and file dialogs.
//
// Message texts default to Qt::PlainText: record fields (titles, authors, file names) often
// hold "<" or tags, and QMessageBox would otherwise guess rich text.
//
// Test seam: set_next_answer() queues answers. While an answer is queued the next call takes
// it, shows nothing, and appends what it would have shown to history(). Without a queued answer
// the real dialog runs, unless set_show_unanswered(false) was called: then the call is recorded
// as unanswered and behaves as if the user cancelled, so a forgotten answer cannot hang a test.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

class QWidget;

namespace dialogs {

// A button of our own for message(); its role decides its place and whether Escape picks it.
struct Button {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
};

// Message boxes with standard buttons; they return the button chosen. Dismissing the box
// with Escape returns the button Qt treats as the escape button.
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton default_button = QMessageBox::NoButton,
                                        Qt::TextFormat format = Qt::PlainText);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton,
                                    Qt::TextFormat format = Qt::PlainText);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton,
                                     Qt::TextFormat format = Qt::PlainText);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton,
                                     Qt::TextFormat format = Qt::PlainText);

// A message box with buttons of our own. Returns the index in `buttons` of the button chosen,
// or -1 when the box was dismissed without one. default_index -1 leaves the default to Qt.
int message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, const QList<Button>& buttons,
            int default_index = -1, Qt::TextFormat format = Qt::PlainText);

// Input dialogs, with QInputDialog's arguments; the label is plain text. On cancel they return
// an empty string and set *ok to false.
QString get_text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo = QLineEdit::Normal,
                 const QString& text = QString(), bool* ok = nullptr);
QString get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current = 0,
                 bool editable = true, bool* ok = nullptr);

// File dialogs; they return the chosen path, or the empty string on cancel. A start folder that
// does not exist is replaced by its nearest existing parent (else the home folder): Qt would
// otherwise propose its last name, "Documents" say, as the file name. For the save dialog `dir`
// may end in a proposed file name, which is kept.
QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// Several files at once, in the order the dialog gives them; empty on cancel.
QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// A folder; the empty string on cancel.
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir);

// ---- test seam ----------------------------------------------------------------------------

class Answer {
public:
    enum class Kind { Button, ButtonText, Text, FileName, FileNames, Cancel };

    static Answer button(QMessageBox::StandardButton which);
    // A button found by its text as shown, without the mnemonic "&" ("Yes", "Open Settings").
    static Answer button(const QString& text);
    // The text typed into get_text, or the item chosen in get_item.
    static Answer text(const QString& value);
    static Answer file(const QString& path);
    // The files chosen in get_open_file_names (which also takes a single file()).
    static Answer files(const QStringList& paths);
    // Escape on a message box, Cancel on an input or file dialog.
    static Answer cancel();

    Kind kind = Kind::Cancel;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    QString value;
    QStringList values;  // files()
};

enum class DialogKind { MessageBox, TextInput, ItemInput, OpenFile, SaveFile, OpenFiles, Folder };

// What a call would have shown, and what it returned.
struct Shown {
    DialogKind kind = DialogKind::MessageBox;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;  // window title, or the file dialog's caption
    QString text;   // message text, or the input dialog's label
    Qt::TextFormat format = Qt::PlainText;
    QStringList buttons;     // message box: button texts without "&", in the order given; item input: the items
    QString default_button;  // message box: text of the default button, if one was set
    QString initial;         // input: the initial text or current item; file dialogs: the start folder
    QString filter;          // file dialogs
    QString start;           // file dialogs: what the dialog is really given (see get_open_file_name)
    QString answer;          // text of the button chosen, or the text / path returned; empty on cancel
    QStringList answers;     // get_open_file_names: the paths returned
    bool cancelled = false;
    bool answered = true;  // false: no answer was queued and the dialog was not shown
    QString problem;       // set when the queued answer did not fit the dialog (also sent to qWarning)
};

// Queues an answer for the next dialog call (first in, first out).
void set_next_answer(const Answer& answer);
qsizetype pending_answers();
void clear_answers();

QList<Shown> history();
void clear_history();

// false: calls without a queued answer are recorded and cancelled instead of being shown.
void set_show_unanswered(bool show);

// Clears answers and history and shows unanswered dialogs again.
void reset();

// internal
// Gives a rich-text box that holds a table room for it (the box's own width limit is narrow).
void _fit_rich_text(QMessageBox& box);

}  // namespace dialogs
