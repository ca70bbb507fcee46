/*
 * Tests the `dialogs` wrappers in two modes. With an answer queued through set_next_answer(), a
 * call returns without a user and leaves a record in history(); with no answer queued, a real Qt
 * modal opens and a testsupport helper acts on it. A modal call blocks until its dialog closes, so
 * a helper has to be armed before the call, just as an expected warning is registered with
 * QTest::ignoreMessage before the call that emits it. The answer queue and the history are shared
 * state behind free functions, so they are reset between tests.
 */
#include "support/ui/dialog_driver.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using dialogs::Answer;
using SB = QMessageBox::StandardButton;

// Lets an Answer be stored in a QVariant, which the Answer column and QFETCH(Answer, ...) of the
// data-driven test rely on. The macro has to stand at global scope, outside the dialogs namespace.
Q_DECLARE_METATYPE(dialogs::Answer)

class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void standard_answers_data();
    void standard_answers();
    void cancel_matches_escape_on_a_real_box_data();
    void cancel_matches_escape_on_a_real_box();
    void custom_buttons();
    void records_what_would_show();
    void answers_are_taken_in_order();
    void wrong_kind_of_answer_is_reported();
    void unanswered_calls_cancel_when_not_shown();
    void text_and_item_inputs();
    void file_dialogs();
    void several_files_and_a_folder();
    void missing_start_folder_data();
    void missing_start_folder();
    void real_dialog_proposes_no_folder_name();
    void real_box_shows_plain_text_and_is_driven_by_text();
    void real_input_dialog_label_is_plain();
    void driver_rejects_and_reports_wrong_titles();
};

void TestDialogs::init()
{
    // Qt Test runs init() before each test function and again before each data row. That is why
    // tests can index history() from 0 and count pending answers from zero. The later tests with
    // real dialogs also need this to undo set_show_unanswered(false), or their boxes would not
    // open.
    dialogs::reset();
}

void TestDialogs::standard_answers_data()
{
    // Button sets and results travel as int; the test turns the set back into StandardButtons for
    // the call. In the rows, problem is true exactly where NoButton is expected: an answer the box
    // cannot give produces a warning and no button, not a near match.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("problem");

    const int yes_no = SB::Yes | SB::No;
    QTest::newRow("standard button") << yes_no << Answer::button(SB::Yes) << int(SB::Yes) << false;
    QTest::newRow("button by its text") << yes_no << Answer::button(QStringLiteral("No")) << int(SB::No) << false;
    QTest::newRow("button not on the box") << yes_no << Answer::button(SB::Ok) << int(SB::NoButton) << true;
    QTest::newRow("text not on the box") << yes_no << Answer::button(QStringLiteral("Maybe")) << int(SB::NoButton) << true;
    // Cancel stands for Escape, which Qt maps to the one button with a reject or no role when
    // there is no Cancel button. For Yes|No that is No.
    QTest::newRow("cancel on yes/no is No") << yes_no << Answer::cancel() << int(SB::No) << false;
    QTest::newRow("cancel prefers Cancel")
        << int(SB::Save | SB::Discard | SB::Cancel) << Answer::cancel() << int(SB::Cancel) << false;
    // A box with a single button uses it as the escape button, whatever its role, so cancelling
    // gives Ok here.
    QTest::newRow("cancel on a lone Ok") << int(SB::Ok) << Answer::cancel() << int(SB::Ok) << false;
    // Yes and Ok both accept, so Qt finds no escape button and the cancel cannot be honoured.
    QTest::newRow("cancel without escape button") << int(SB::Yes | SB::Ok) << Answer::cancel() << int(SB::NoButton) << true;
}

void TestDialogs::standard_answers()
{
    QFETCH(int, buttons);
    QFETCH(Answer, answer);
    QFETCH(int, expected);
    QFETCH(bool, problem);

    dialogs::set_next_answer(answer);
    // Has to come before the call. Qt Test also fails the test if the announced warning does not
    // arrive, so this checks that the problem rows do warn.
    if (problem) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^dialogs:")));
    const SB got =
        dialogs::question(nullptr, QStringLiteral("Q"), QStringLiteral("Sure?"), QMessageBox::StandardButtons(buttons));
    QCOMPARE(int(got), expected);
    // The answer is used up even when it did not fit the box, so a bad answer cannot leak into the
    // next dialog.
    QCOMPARE(dialogs::pending_answers(), 0);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().problem.isEmpty(), !problem);
}

void TestDialogs::cancel_matches_escape_on_a_real_box_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("has_escape");
    QTest::newRow("yes/no") << int(SB::Yes | SB::No) << true;
    QTest::newRow("save/discard/cancel") << int(SB::Save | SB::Discard | SB::Cancel) << true;
    QTest::newRow("ok") << int(SB::Ok) << true;
    QTest::newRow("yes/ok: escape does nothing") << int(SB::Yes | SB::Ok) << false;
    // Abort is the one button here with the reject role, while Retry and Ignore accept, so Escape
    // means Abort.
    QTest::newRow("retry/ignore/abort") << int(SB::Retry | SB::Ignore | SB::Abort) << true;
}

// The seam's "cancel" must return what Escape returns on the real box, or the seam would let
// tests pass on answers a user could never give.
void TestDialogs::cancel_matches_escape_on_a_real_box()
{
    QFETCH(int, buttons);
    QFETCH(bool, has_escape);
    const auto flags = QMessageBox::StandardButtons(buttons);

    // Serves the first warning() call alone. That call empties the queue, so the identical second
    // call below opens a real box to compare with.
    dialogs::set_next_answer(Answer::cancel());
    if (!has_escape) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no escape button")));
    const SB seam = dialogs::warning(nullptr, QStringLiteral("Escape"), QStringLiteral("t"), flags);
    QCOMPARE(dialogs::history().first().problem.isEmpty(), has_escape);

    bool still_open_after_escape = false;
    // The callback runs inside the second warning() call, while that call blocks in its own event
    // loop. Capturing the locals by reference works because this function is still on the stack
    // then.
    auto handle = testsupport::on_next_modal(QStringLiteral("Escape"), [&](QWidget* box) {
        QTest::keyClick(box, Qt::Key_Escape);
        still_open_after_escape = box->isVisible();
        // With no escape button the box stays open after the key press. Clicking some button lets
        // the blocked call return; which one does not matter, as the result is not compared in
        // that case.
        if (still_open_after_escape) static_cast<QMessageBox*>(box)->buttons().first()->click();
    });
    const SB real = dialogs::warning(nullptr, QStringLiteral("Escape"), QStringLiteral("t"), flags);
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(still_open_after_escape, !has_escape);
    // Compared just for boxes with an escape button. For Yes|Ok the queued call gives NoButton,
    // while the real one returns the button clicked above to close it.
    if (has_escape) QCOMPARE(seam, real);
}

void TestDialogs::custom_buttons()
{
    const QList<dialogs::Button> buttons = {
        {QStringLiteral("Open Settings"), QMessageBox::AcceptRole},
        {QStringLiteral("Open OpenAI Login"), QMessageBox::ActionRole},
        {QStringLiteral("Close"), QMessageBox::RejectRole},
    };
    dialogs::set_next_answer(Answer::button(QStringLiteral("Open OpenAI Login")));
    // The result is the position in the list, not a StandardButton: "Open OpenAI Login" is second,
    // hence 1. The trailing 0 is also a position and picks the default button, which the history
    // shows as "Open Settings".
    QCOMPARE(dialogs::message(nullptr, QMessageBox::Warning, QStringLiteral("Key"), QStringLiteral("x"), buttons, 0), 1);
    dialogs::set_next_answer(Answer::cancel());
    // Cancel resolves to the button with RejectRole, "Close" at position 2, by role and not
    // because it comes last.
    QCOMPARE(dialogs::message(nullptr, QMessageBox::Warning, QStringLiteral("Key"), QStringLiteral("x"), buttons, 0), 2);

    const dialogs::Shown first = dialogs::history().first();
    QCOMPARE(first.buttons, (QStringList{"Open Settings", "Open OpenAI Login", "Close"}));
    QCOMPARE(first.default_button, QStringLiteral("Open Settings"));
    QCOMPARE(first.answer, QStringLiteral("Open OpenAI Login"));
    QCOMPARE(first.icon, QMessageBox::Warning);
    QVERIFY(dialogs::history().last().cancelled);
}

void TestDialogs::records_what_would_show()
{
    // Holds both a tag and a bare "<", so treating it as rich text would change what the user
    // sees. The record must keep it character for character, with plain text as the format when
    // the caller names none.
    const QString text = QStringLiteral("Delete 'Effects of <i>p</i> < .05'?");
    dialogs::set_next_answer(Answer::button(SB::Yes));
    dialogs::question(nullptr, QStringLiteral("Confirm Deletion"), text, SB::Yes | SB::No, SB::No);
    dialogs::set_next_answer(Answer::button(SB::Ok));
    dialogs::information(nullptr, QStringLiteral("About"), QStringLiteral("<b>x</b>"), SB::Ok, SB::NoButton, Qt::RichText);

    const QList<dialogs::Shown> h = dialogs::history();
    QCOMPARE(h.size(), 2);
    QCOMPARE(h[0].kind, dialogs::DialogKind::MessageBox);
    QCOMPARE(h[0].icon, QMessageBox::Question);
    QCOMPARE(h[0].title, QStringLiteral("Confirm Deletion"));
    QCOMPARE(h[0].text, text);
    QCOMPARE(h[0].format, Qt::PlainText);
    QCOMPARE(h[0].buttons, (QStringList{"Yes", "No"}));
    // The default is No while the queued answer was Yes. Keeping the two different shows that the
    // result came from the queue and not from the default button.
    QCOMPARE(h[0].default_button, QStringLiteral("No"));
    QCOMPARE(h[0].answer, QStringLiteral("Yes"));
    QVERIFY(h[0].answered);
    QCOMPARE(h[1].format, Qt::RichText);
    QCOMPARE(h[1].icon, QMessageBox::Information);
}

// Message boxes, inputs and file dialogs draw from one first-in, first-out queue. An answer is not
// held back for a dialog of its kind, so tests must queue answers in the order in which the
// dialogs will open.
void TestDialogs::answers_are_taken_in_order()
{
    dialogs::set_next_answer(Answer::button(SB::No));
    dialogs::set_next_answer(Answer::text(QStringLiteral("Reading notes")));
    dialogs::set_next_answer(Answer::file(QStringLiteral("/tmp/a.pdf")));
    QCOMPARE(dialogs::pending_answers(), 3);
    QCOMPARE(dialogs::question(nullptr, QStringLiteral("1"), QString()), SB::No);
    QCOMPARE(dialogs::get_text(nullptr, QStringLiteral("2"), QStringLiteral("Name:")), QStringLiteral("Reading notes"));
    QCOMPARE(dialogs::get_open_file_name(nullptr, QStringLiteral("3"), QString(), QString()), QStringLiteral("/tmp/a.pdf"));
    QCOMPARE(dialogs::pending_answers(), 0);
}

void TestDialogs::wrong_kind_of_answer_is_reported()
{
    dialogs::set_next_answer(Answer::text(QStringLiteral("hello")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^dialogs: a text was queued for a message box")));
    // A text cannot press a button, so the result is NoButton and not the Ok that cancelling might
    // give. Code under test then cannot mistake a wrongly queued answer for a choice.
    QCOMPARE(dialogs::critical(nullptr, QStringLiteral("Err"), QStringLiteral("x")), SB::NoButton);

    dialogs::set_next_answer(Answer::button(SB::Ok));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("queued for an input or file dialog")));
    // For a file dialog the mismatch looks like a cancel to the caller: an empty path, with the
    // record marked cancelled.
    QCOMPARE(dialogs::get_open_file_name(nullptr, QStringLiteral("Open"), QString(), QString()), QString());
    QVERIFY(dialogs::history().last().cancelled);
}

void TestDialogs::unanswered_calls_cancel_when_not_shown()
{
    // Without this, a call with nothing queued would open a real modal, and with no helper armed
    // it would block the test.
    dialogs::set_show_unanswered(false);
    QCOMPARE(dialogs::question(nullptr, QStringLiteral("Q"), QStringLiteral("x")), SB::No);
    // Starts as true so that the check below proves the call wrote false to it.
    bool ok = true;
    QCOMPARE(
        dialogs::get_text(nullptr, QStringLiteral("T"), QStringLiteral("l"), QLineEdit::Normal, QStringLiteral("init"), &ok),
        QString());
    QVERIFY(!ok);
    const QList<dialogs::Shown> h = dialogs::history();
    QCOMPARE(h.size(), 2);
    // The two flags are separate: answered tells that nothing had been queued, cancelled tells
    // what the caller got. A test can thus find dialogs it did not expect.
    QVERIFY(!h[0].answered && h[0].cancelled);
    QCOMPARE(h[1].initial, QStringLiteral("init"));
}

void TestDialogs::text_and_item_inputs()
{
    bool ok = false;
    dialogs::set_next_answer(Answer::text(QStringLiteral("  spaced  ")));
    // The text comes back with its outer spaces, so trimming is left to the caller.
    QCOMPARE(
        dialogs::get_text(nullptr, QStringLiteral("Rename"), QStringLiteral("Title:"), QLineEdit::Normal, QString(), &ok),
        QStringLiteral("  spaced  "));
    QVERIFY(ok);
    dialogs::set_next_answer(Answer::cancel());
    // Cancel drops the initial "x" and returns an empty string. A user can also accept an empty
    // field, so callers need ok to tell the two apart.
    QCOMPARE(dialogs::get_text(nullptr, QStringLiteral("Rename"), QStringLiteral("Title:"), QLineEdit::Normal,
                               QStringLiteral("x"), &ok),
             QString());
    QVERIFY(!ok);

    const QStringList items = {QStringLiteral("Alpha"), QStringLiteral("Beta")};
    dialogs::set_next_answer(Answer::text(QStringLiteral("Beta")));
    QCOMPARE(dialogs::get_item(nullptr, QStringLiteral("Pick"), QStringLiteral("Notebook:"), items, 0, false, &ok),
             QStringLiteral("Beta"));
    QVERIFY(ok);
    // For an item dialog the buttons field of the record holds the list of choices, and initial
    // holds the text of the preselected one: index 0 gives "Alpha".
    QCOMPARE(dialogs::history().last().buttons, items);
    QCOMPARE(dialogs::history().last().initial, QStringLiteral("Alpha"));

    // A user cannot pick an item that is not in a fixed list, but can type one when editable.
    dialogs::set_next_answer(Answer::text(QStringLiteral("Gamma")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not one of the items")));
    QCOMPARE(dialogs::get_item(nullptr, QStringLiteral("Pick"), QString(), items, 0, false, &ok), QString());
    QVERIFY(!ok);
    dialogs::set_next_answer(Answer::text(QStringLiteral("Gamma")));
    // The same answer and items as above; just the editable argument changed from false to true,
    // and that is what makes "Gamma" acceptable.
    QCOMPARE(dialogs::get_item(nullptr, QStringLiteral("Pick"), QString(), items, 0, true, &ok), QStringLiteral("Gamma"));
    QVERIFY(ok);
}

void TestDialogs::file_dialogs()
{
    // Queued paths are returned as given and need not exist on disk, so these tests create no
    // files.
    dialogs::set_next_answer(Answer::file(QStringLiteral("/data/x.csv")));
    QCOMPARE(dialogs::get_save_file_name(nullptr, QStringLiteral("Export CSV"), QStringLiteral("/data"),
                                         QStringLiteral("CSV Files (*.csv)")),
             QStringLiteral("/data/x.csv"));
    dialogs::set_next_answer(Answer::cancel());
    QCOMPARE(dialogs::get_open_file_name(nullptr, QStringLiteral("Open File"), QStringLiteral("/home"),
                                         QStringLiteral("All Files (*)")),
             QString());

    const QList<dialogs::Shown> h = dialogs::history();
    QCOMPARE(h[0].kind, dialogs::DialogKind::SaveFile);
    QCOMPARE(h[0].title, QStringLiteral("Export CSV"));
    QCOMPARE(h[0].initial, QStringLiteral("/data"));
    QCOMPARE(h[0].filter, QStringLiteral("CSV Files (*.csv)"));
    QCOMPARE(h[1].kind, dialogs::DialogKind::OpenFile);
    QVERIFY(h[1].cancelled);
}

void TestDialogs::several_files_and_a_folder()
{
    const QString filter = QStringLiteral("PDF Files (*.pdf)");
    dialogs::set_next_answer(Answer::files({QStringLiteral("/p/a.pdf"), QStringLiteral("/p/b.pdf")}));
    QCOMPARE(dialogs::get_open_file_names(nullptr, QStringLiteral("Pick"), QStringLiteral("/p"), filter),
             QStringList({"/p/a.pdf", "/p/b.pdf"}));
    // One file answers the many-files dialog too, as the user who picks one.
    dialogs::set_next_answer(Answer::file(QStringLiteral("/p/c.pdf")));
    QCOMPARE(dialogs::get_open_file_names(nullptr, QStringLiteral("Pick"), QStringLiteral("/p"), filter),
             QStringList({"/p/c.pdf"}));
    dialogs::set_next_answer(Answer::cancel());
    QCOMPARE(dialogs::get_open_file_names(nullptr, QStringLiteral("Pick"), QStringLiteral("/p"), filter), QStringList());
    dialogs::set_next_answer(Answer::file(QStringLiteral("/p/folder")));
    QCOMPARE(dialogs::get_existing_directory(nullptr, QStringLiteral("Folder"), QStringLiteral("/p")),
             QStringLiteral("/p/folder"));
    // The answer is queued after the warning is announced here, which is fine: the warning comes
    // from the dialog call, not from set_next_answer().
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("a text was queued for a file dialog")));
    dialogs::set_next_answer(Answer::text(QStringLiteral("x")));
    QCOMPARE(dialogs::get_open_file_names(nullptr, QStringLiteral("Pick"), QStringLiteral("/p"), filter), QStringList());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("file names was queued for an input or file dialog")));
    dialogs::set_next_answer(Answer::files({QStringLiteral("/p/a.pdf")}));
    // The reverse of the single file case is refused. A list of files does not answer the folder
    // dialog, even when it holds one path.
    QCOMPARE(dialogs::get_existing_directory(nullptr, QStringLiteral("Folder"), QStringLiteral("/p")), QString());

    const QList<dialogs::Shown> h = dialogs::history();
    // Refused answers leave a record too, so the six calls give six entries: h[4] is the text
    // queued for a file dialog and h[5] the list queued for a folder.
    QCOMPARE(h.size(), 6);
    QCOMPARE(h[0].kind, dialogs::DialogKind::OpenFiles);
    QCOMPARE(h[0].answers, QStringList({"/p/a.pdf", "/p/b.pdf"}));
    QCOMPARE(h[0].filter, filter);
    QVERIFY(h[2].cancelled);
    QCOMPARE(h[3].kind, dialogs::DialogKind::Folder);
    QCOMPARE(h[3].answer, QStringLiteral("/p/folder"));
    QVERIFY(!h[4].problem.isEmpty());
    QVERIFY(h[5].cancelled);
}

void TestDialogs::real_box_shows_plain_text_and_is_driven_by_text()
{
    const QString text = QStringLiteral("Effects of <i>p</i> < .05");
    QString label_text;
    // Starts as AutoText, a value the final check rejects, so the test passes only if the callback
    // found the label and read PlainText from it.
    Qt::TextFormat label_format = Qt::AutoText;
    auto handle = testsupport::on_next_modal(QStringLiteral("Confirm"), [&](QWidget* box) {
        // A message box can hold more than one label, for instance for its icon, so the right one
        // is found by its full text. It is read before the click, because the click ends the box.
        for (QLabel* l : box->findChildren<QLabel*>())
            if (l->text() == text) {
                label_text = l->text();
                label_format = l->textFormat();
            }
        testsupport::click_button(box, QStringLiteral("Yes"));
    });
    // Nothing is queued, so this opens the real box and blocks until the callback has clicked Yes.
    QCOMPARE(dialogs::question(nullptr, QStringLiteral("Confirm"), text), SB::Yes);
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(label_text, text);
    QCOMPARE(label_format, Qt::PlainText);
    QVERIFY(dialogs::history().isEmpty());  // real dialogs are not recorded

    auto by_text = testsupport::click_on_next_modal(QStringLiteral("Key"), QStringLiteral("Open OpenAI Login"));
    const int chosen = dialogs::message(nullptr, QMessageBox::Warning, QStringLiteral("Key"), QStringLiteral("x"),
                                        {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole},
                                         {QStringLiteral("Open OpenAI Login"), QMessageBox::ActionRole}});
    QVERIFY2(by_text->acted, qPrintable(by_text->error));
    // The real box reports the position in the button list, the same convention that
    // custom_buttons() checks for queued answers.
    QCOMPARE(chosen, 1);
}

void TestDialogs::real_input_dialog_label_is_plain()
{
    Qt::TextFormat format = Qt::AutoText;
    auto handle = testsupport::on_next_modal(QStringLiteral("Rename"), [&](QWidget* w) {
        // Taking the first label and line edit found relies on the input dialog holding one of
        // each.
        format = w->findChild<QLabel*>()->textFormat();
        w->findChild<QLineEdit*>()->setText(QStringLiteral("New name"));
        testsupport::click_button(w, QStringLiteral("OK"));
    });
    bool ok = false;
    // The label carries a tag on purpose: under AutoText, Qt would detect it and show bold text
    // instead of the characters themselves.
    const QString got = dialogs::get_text(nullptr, QStringLiteral("Rename"), QStringLiteral("<b>Old</b>:"),
                                          QLineEdit::Normal, QString(), &ok);
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QVERIFY(ok);
    QCOMPARE(got, QStringLiteral("New name"));
    QCOMPARE(format, Qt::PlainText);
}

void TestDialogs::driver_rejects_and_reports_wrong_titles()
{
    QDialog mine;
    mine.setWindowTitle(QStringLiteral("Mine"));
    // Go is not connected to anything, so pressing it would not close the dialog. The three exec()
    // calls below end because the driver rejects the dialog. It lives on the stack and is merely
    // hidden when it ends, so it can be run again.
    auto* layout = new QVBoxLayout(&mine);
    layout->addWidget(new QPushButton(QStringLiteral("&Go"), &mine));

    auto rejected = testsupport::reject_next_modal(QStringLiteral("Mine"));
    QCOMPARE(mine.exec(), int(QDialog::Rejected));
    QVERIFY(rejected->acted);

    auto missing_button = testsupport::click_on_next_modal(QStringLiteral("Mine"), QStringLiteral("Stop"));
    // The title matches but there is no "Stop" button. The driver still has to close the dialog,
    // or exec() would hang, and its error names the button it looked for.
    QCOMPARE(mine.exec(), int(QDialog::Rejected));
    QVERIFY(missing_button->error.contains(QStringLiteral("Stop")));

    // Waiting for another title gives up, reports what it saw and unblocks the test.
    auto wrong = testsupport::click_on_next_modal(QStringLiteral("Theirs"), QStringLiteral("Go"), 200);
    QCOMPARE(mine.exec(), int(QDialog::Rejected));
    QVERIFY(!wrong->acted);
    QVERIFY2(wrong->error.contains(QStringLiteral("\"Mine\"")), qPrintable(wrong->error));
}

void TestDialogs::missing_start_folder_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("dir");    // "ROOT" is a scratch folder holding "papers/a.pdf"
    // ROOT and CWD are placeholders, since the scratch folder and the current folder are not known
    // until the test runs. The start column is the path the dialog should open at, after missing
    // parts were dropped.
    QTest::addColumn<QString>("start");  // "HOME" is the home folder
    QTest::newRow("existing folder") << false << "ROOT/papers"
                                     << "ROOT/papers";
    QTest::newRow("existing file") << false << "ROOT/papers/a.pdf"
                                   << "ROOT/papers/a.pdf";
    QTest::newRow("missing Documents") << false << "ROOT/Documents"
                                       << "ROOT";
    // The path is shortened until something exists: "still", "deeper" and "gone" are dropped in
    // turn, which leaves ROOT.
    QTest::newRow("missing nested") << false << "ROOT/gone/deeper/still"
                                    << "ROOT";
    // When opening, a file that does not exist is no use as a proposal, so its name goes and its
    // folder stays. The save rows differ: there a new name is the normal case.
    QTest::newRow("missing file in existing folder") << false << "ROOT/papers/b.pdf"
                                                     << "ROOT/papers";
    QTest::newRow("relative, missing") << false << "no-such-relative-folder-x"
                                       << "CWD";
    QTest::newRow("empty left to Qt") << false << ""
                                      << "";
    QTest::newRow("save: proposed name kept") << true << "ROOT/papers/export.csv"
                                              << "ROOT/papers/export.csv";
    // Folder and name are handled apart when saving: ROOT/Documents is missing and becomes ROOT,
    // then export.csv is put back on.
    QTest::newRow("save: missing folder, name kept") << true << "ROOT/Documents/export.csv"
                                                     << "ROOT/export.csv";
    QTest::newRow("save: existing folder") << true << "ROOT/papers"
                                           << "ROOT/papers";
}

void TestDialogs::missing_start_folder()
{
    QFETCH(bool, save);
    QFETCH(QString, dir);
    QFETCH(QString, start);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("papers"));
    QFile pdf(root.filePath("papers/a.pdf"));
    // Opening for writing creates the file. It stays empty, as the test needs it just to exist.
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.close();
    dir.replace("ROOT", root.path());
    start.replace("ROOT", root.path()).replace("CWD", QDir::currentPath());
    // The cancel keeps a real dialog from opening. The returned path is ignored, since the start
    // folder is read from the history.
    dialogs::set_next_answer(Answer::cancel());
    if (save)
        dialogs::get_save_file_name(nullptr, "Export", dir, "CSV Files (*.csv)");
    else
        dialogs::get_open_file_name(nullptr, "Open", dir, "PDF Files (*.pdf)");
    // The record keeps both paths: initial is what the caller passed, unchanged, and start is what
    // the dialog would open at. For ROOT/Documents they are ROOT/Documents and ROOT.
    QCOMPARE(dialogs::history().last().initial, dir);
    QCOMPARE(dialogs::history().last().start, start);
}

void TestDialogs::real_dialog_proposes_no_folder_name()
{
    QTemporaryDir root;
    const QString missing = root.filePath("Documents");
    // Neither check below accepts "unset", so the test fails if the callback did not reach the
    // file dialog or did not find its name field, instead of passing on an empty default.
    QString folder = "unset";
    QString proposed = "unset";
    auto h = testsupport::on_next_modal("Select PDF", [&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd) return;
        folder = fd->directory().absolutePath();
        // "fileNameEdit" is the object name of the name field in Qt's own file dialog, so this
        // depends on that widget dialog being shown and not the native one of the platform.
        if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit")) proposed = edit->text();
        fd->reject();
    });
    QCOMPARE(dialogs::get_open_file_name(nullptr, "Select PDF", missing, "PDF Files (*.pdf)"), QString());
    QVERIFY2(h->acted, qPrintable(h->error));
    // Both sides go through QDir::absolutePath(), so they have the same form when compared.
    QCOMPARE(folder, QDir(root.path()).absolutePath());
    // Given the missing path as it is, Qt would take ROOT as the folder and propose "Documents" as
    // a file name. The field must stay empty.
    QCOMPARE(proposed, QString());
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file, so its generated code has to be
// compiled here.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
