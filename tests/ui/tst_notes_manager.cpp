// The notes manager and the notebook chooser, reached through the real library window: the
// menu entry, the list and its order, the preview, create / rename / delete with their
// messages and store failures, opening editors, and the details dialog's "Notes".
#include "config.h"
#include "main.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/notes.h"
#include "modules/sqlite_db.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "ui/notebook_selector_dialog.h"
#include "ui/notes_editor.h"
#include "ui/notes_manager.h"
#include "ui/paraphrase_tool_dialog.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtGui/QAction>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextBrowser>

#include <memory>

using dialogs::Answer;

namespace {

// Runs raw SQL on the test database, behind the back of the notes functions and of any open
// window. The commit ends the unit of work, so the change is in place before the caller goes on.
// The tests use it to remove a row unseen by the manager and to install a failing trigger.
void exec_sql(const QString& sql)
{
    sqlite_db::UnitOfWork uow;
    uow->exec(sql.toUtf8().constData());
    uow.commit();
}

// A notebook with fixed times, as an earlier run would have stored it.
void stored_notebook(const QString& title, const QString& content, const QString& created, const QString& updated)
{
    // The insert goes straight to the table, because a notebook made through the notes functions
    // would not let the test choose its times. The bind positions count from 1 and follow the
    // column list of the statement.
    sqlite_db::UnitOfWork uow;
    sqlite_db::Statement s =
        uow->prepare("INSERT INTO notebooks (title, content, created_at, updated_at) VALUES (?, ?, ?, ?)");
    s.bind_text(1, title).bind_text(2, content).bind_text(3, created).bind_text(4, updated);
    s.run();
    uow.commit();
}

// Reads one column from top to bottom, so the result reflects the row order on screen. Each cell
// must hold an item, even when its text is empty, because the pointer from item() is used without
// a check.
QStringList column(QTableWidget* t, int col)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, col)->text();
    return out;
}

// Looks only at the top level of the menu bar and compares the whole text. Returns null when
// nothing matches, so a caller has to check before triggering.
QAction* bar_action(QuenmiraApp& w, const QString& text)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Manager windows have the library window as parent but are still top-level widgets, which is why
// they turn up in this list. The visibility test leaves out a manager that was closed and is only
// waiting to be destroyed.
QList<NotesManagerWindow*> managers()
{
    QList<NotesManagerWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<NotesManagerWindow*>(w); m && m->isVisible()) out << m;
    return out;
}

}  // namespace

// Each test gets its own environment and library window from init() and loses both in cleanup(),
// and Qt Test does this for every data row as well. The tests therefore share no notebooks. They
// drive the manager through its accessors, queue answers for the dialogs beforehand and then read
// back what was shown from the dialog history.
class TestNotesManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void menu_entries_in_place();
    void empty_library_invites_creation();
    void list_order_dates_and_preview();
    void create_rename_delete();
    void store_failure_is_reported_data();
    void store_failure_is_reported();
    void keyboard_shortcuts_data();
    void keyboard_shortcuts();
    void open_edit_and_refresh();
    void delete_with_open_editor_keeps_text();
    void closing_manager_keeps_open_editors();
    void details_notes_opens_editor_for_new_title();
    void details_notes_opens_nothing_data();
    void details_notes_opens_nothing();
    void selector_dialog();
    void grab_manager_with_ten_notebooks();
    void long_title_keeps_the_list_width();

private:
    // Goes through the menu entry as a user would, and returns null when no new window appeared.
    NotesManagerWindow* open_manager();

    // Declared before window_ so that it is also destroyed after it: the library window must not
    // outlive the environment it runs in.
    std::unique_ptr<testsupport::LibraryEnvironment> env_;
    std::unique_ptr<QuenmiraApp> window_;
};

void TestNotesManager::init()
{
    using Env = testsupport::LibraryEnvironment;
    // The environment has to stand before the library window is built. It provides the notebooks
    // table without any rows, so a test stores just what it needs.
    env_ = std::make_unique<Env>(Env::ApiKey::None, Env::Notebooks::Created);
    // Never shown: the start-up key check stays out of these tests.
    window_ = std::make_unique<QuenmiraApp>();
}

void TestNotesManager::cleanup()
{
    // The library window goes first and takes its child windows with it. Objects that were only
    // scheduled for deletion are then flushed while the environment still exists; processing
    // events alone does not deliver deferred deletes posted outside an event loop.
    window_.reset();
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    env_.reset();
}

NotesManagerWindow* TestNotesManager::open_manager()
{
    QAction* action = bar_action(*window_, QStringLiteral("Notes Manager"));
    if (!action) return nullptr;
    // Several managers may be open at once, so the new one is found by comparing the windows
    // before and after the trigger. The trigger is synchronous, which means the window must
    // already be visible when it returns.
    const QList<NotesManagerWindow*> before = managers();
    action->trigger();
    for (NotesManagerWindow* m : managers())
        if (!before.contains(m)) return m;
    return nullptr;
}

void TestNotesManager::menu_entries_in_place()
{
    const QList<QAction*> bar = window_->menuBar()->actions();
    // Gives the position in the bar, or -1 for an entry that is missing.
    const auto index = [&](const QString& text) {
        for (int i = 0; i < bar.size(); ++i)
            if (bar[i]->text() == text) return i;
        return -1;
    };
    // This check must come before the next one. With the entry missing, -1 + 1 is 0, which would
    // match a "Reading List" standing first in the bar.
    QVERIFY(index(QStringLiteral("Notes Manager")) >= 0);
    QCOMPARE(index(QStringLiteral("Notes Manager")) + 1, index(QStringLiteral("Reading List")));
    // "Paraphrase" stands among the tools before the Tools menu (the library window's own test
    // checks the whole bar).
    QVERIFY(index(QStringLiteral("Paraphrase")) > index(QStringLiteral("Reading List")));
    // A missing "Tools" gives -1 and fails here too, so no separate presence check is needed.
    QVERIFY(index(QStringLiteral("Paraphrase")) < index(QStringLiteral("Tools")));
    // Each use opens a window of its own, a child of the library window.
    NotesManagerWindow* first = open_manager();
    NotesManagerWindow* second = open_manager();
    QVERIFY(first && second && first != second);
    QCOMPARE(first->parentWidget(), window_.get());
    // Non-modal, so the library window stays usable while a manager is open.
    QVERIFY(!first->isModal());
}

void TestNotesManager::empty_library_invites_creation()
{
    NotesManagerWindow* m = open_manager();
    QVERIFY(m);
    QCOMPARE(m->windowTitle(), QStringLiteral("Notes Manager"));
    QCOMPARE(m->minimumSize(), QSize(920, 520));
    QCOMPARE(m->table()->rowCount(), 0);
    QCOMPARE(m->preview_title()->text(), QStringLiteral("No notebooks yet"));
    QVERIFY(m->preview_body()->toPlainText().startsWith(QStringLiteral("Create your first notebook")));
    QCOMPARE(m->status_label()->text(), QStringLiteral("No notebooks found yet."));
    // The three actions that need a selection are disabled while there is none. The button name is
    // passed as the failure message, because the loop would otherwise not tell which one was
    // wrong.
    for (const char* b : {"Open", "Rename", "Delete"}) QVERIFY2(!m->button(QString::fromLatin1(b))->isEnabled(), b);
    QVERIFY(m->button(QStringLiteral("Create Notebook"))->isEnabled());
    // The button is disabled, so the method is called directly. It has to cope without a selection
    // by itself and answers with an error in the status line.
    m->open_notebook();
    QCOMPARE(m->status_label()->text(), QStringLiteral("Select a notebook to open."));
    QVERIFY(m->status_label()->styleSheet().contains(QStringLiteral("#c23")));
}

void TestNotesManager::list_order_dates_and_preview()
{
    // "beta" is stored before "Alpha" with the same modification time, so the expected order can
    // come only from the title and not from the order of insertion.
    stored_notebook("beta", "<p>two words</p>", "2024-01-01 09:00:00.000000", "2024-05-01 14:03:59.123456");
    stored_notebook("Alpha", "<p>Ωμέγα 🧪 <b>x</b></p>", "2024-02-01 10:00:00.000000", "2024-05-01 14:03:59.123456");
    stored_notebook("old", "", "2023-12-24 18:30:00.000000", "2023-12-25 08:05:00.000000");
    // Has no modification time, so its creation time counts for the order: 1 June 2024 is later
    // than 1 May and puts it on top. Its time also lacks the fraction of a second that the others
    // carry.
    stored_notebook("never modified", "<p>a</p>", "2024-06-01 00:00:00", QString());
    NotesManagerWindow* m = open_manager();
    // Newest first by modification (or creation) time; equal times keep the title order.
    QCOMPARE(column(m->table(), 0), (QStringList{"never modified", "Alpha", "beta", "old"}));
    QCOMPARE(column(m->table(), 1)[3], QStringLiteral("24 Dec 2023 18:30"));
    // The stored time is 14:03:59; the seconds are cut off, not rounded up to 14:04.
    QCOMPARE(column(m->table(), 2)[2], QStringLiteral("01 May 2024 14:03"));
    // The creation time stands in for sorting only. The modified column itself stays empty.
    QCOMPARE(column(m->table(), 2)[0], QString());
    QCOMPARE(m->status_label()->text(), QStringLiteral("Loaded 4 notebook(s)."));
    // Loading selects the first row, so the preview and the buttons have a notebook to work on
    // from the start.
    QCOMPARE(m->selected_title(), QStringLiteral("never modified"));

    m->select_title(QStringLiteral("Alpha"));
    QCOMPARE(m->preview_title()->text(), QStringLiteral("Alpha"));
    QCOMPARE(m->created_label()->text(), QStringLiteral("Created: 01 Feb 2024 10:00"));
    QCOMPARE(m->modified_label()->text(), QStringLiteral("Modified: 01 May 2024 14:03"));
    // The markup is not counted, only its text "Ωμέγα 🧪 x": 5 letters, a space, the emoji, a space
    // and 1 letter make 9. The emoji counts as one character although a QString stores it in two
    // units, so the plain string length would be 10.
    QCOMPARE(m->stats_label()->text(), QStringLiteral("Words: 3    Characters: 9"));
    QVERIFY(m->preview_body()->isReadOnly());
    // With openLinks off, a click on a link in a notebook cannot replace the preview with the
    // link's target.
    QVERIFY(!m->preview_body()->openLinks());

    m->select_title(QStringLiteral("old"));
    QCOMPARE(m->preview_body()->toPlainText(), QStringLiteral("This notebook is empty."));
    // The italic style sets the placeholder apart from a notebook that really contains this
    // sentence.
    QVERIFY(m->preview_body()->toHtml().contains(QStringLiteral("font-style:italic")));
    QCOMPARE(m->stats_label()->text(), QStringLiteral("Words: 0    Characters: 0"));

    // Gone from the store since the list was read: the preview says so.
    exec_sql(QStringLiteral("DELETE FROM notebooks WHERE title = 'beta'"));
    // The row is still in the table, since nothing told the manager about the deletion. Selecting
    // it works, and the preview finds out because it reads the notebook from the store at that
    // moment.
    m->select_title(QStringLiteral("beta"));
    QCOMPARE(m->preview_title()->text(), QStringLiteral("No notebook selected"));
    QCOMPARE(m->preview_body()->toPlainText(), QStringLiteral("Select a notebook to preview its contents."));
    QVERIFY(!m->button(QStringLiteral("Open"))->isEnabled());
}

void TestNotesManager::create_rename_delete()
{
    stored_notebook("Older", "<p>o</p>", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000");
    NotesManagerWindow* m = open_manager();

    // Answers are queued before the action that opens the dialog and are used up in order, one for
    // each dialog. The blanks around the title check that it is trimmed before it is stored.
    dialogs::set_next_answer(Answer::text(QStringLiteral("  Ideas  ")));
    m->button(QStringLiteral("Create Notebook"))->click();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Create Notebook"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Enter a notebook title:"));
    // The new notebook carries the current time and so sorts above "Older" from 2020. It is also
    // selected straight away.
    QCOMPARE(column(m->table(), 0), (QStringList{"Ideas", "Older"}));
    QCOMPARE(m->selected_title(), QStringLiteral("Ideas"));
    QCOMPARE(m->status_label()->text(), QStringLiteral("Created \"Ideas\"."));
    QVERIFY(m->status_label()->styleSheet().contains(QStringLiteral("#2a7")));

    // One refused title with the status line and the message box it should lead to. The two texts
    // are worded differently, so both are listed.
    struct Refusal {
        const char* typed;
        const char* status;
        const char* box_title;
        const char* box_text;
    };
    // The first title is already taken. The second consists of blanks only and is empty once
    // trimmed.
    for (const Refusal& r :
         {Refusal{"Ideas", "Notebook \"Ideas\" already exists.", "Already Exists", "A notebook \"Ideas\" already exists."},
          Refusal{"   ", "Title cannot be empty.", "Invalid Title", "Notebook title cannot be empty."}}) {
        dialogs::clear_history();
        // Two dialogs follow each other: the title prompt takes the text, then the message box
        // takes OK.
        dialogs::set_next_answer(Answer::text(QString::fromUtf8(r.typed)));
        dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
        m->create_notebook();
        QCOMPARE(m->status_label()->text(), QString::fromUtf8(r.status));
        QVERIFY(m->status_label()->styleSheet().contains(QStringLiteral("#c23")));
        QCOMPARE(dialogs::history().last().title, QString::fromUtf8(r.box_title));
        QCOMPARE(dialogs::history().last().text, QString::fromUtf8(r.box_text));
    }
    // Cancelling the prompt ends the operation without a new row.
    dialogs::set_next_answer(Answer::cancel());
    m->create_notebook();
    QCOMPARE(m->table()->rowCount(), 2);

    // Another case is another title.
    dialogs::set_next_answer(Answer::text(QStringLiteral("ideas")));
    m->create_notebook();
    QCOMPARE(m->table()->rowCount(), 3);

    // Rename to its own title succeeds; to another's title it is refused by the store.
    m->select_title(QStringLiteral("Ideas"));
    dialogs::clear_history();
    dialogs::set_next_answer(Answer::text(QStringLiteral("Ideas")));
    m->rename_notebook();
    // The prompt starts out with the current title, so a user can change a part of it.
    QCOMPARE(dialogs::history().last().initial, QStringLiteral("Ideas"));
    QCOMPARE(m->status_label()->text(), QStringLiteral("Renamed notebook to \"Ideas\"."));
    // "ideas" was created above as a notebook of its own, so this rename collides. The second
    // answer dismisses the message box that reports it.
    dialogs::set_next_answer(Answer::text(QStringLiteral("ideas")));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    m->rename_notebook();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Rename Notebook"));
    QCOMPARE(m->status_label()->text(), QStringLiteral("A notebook \"ideas\" already exists."));
    dialogs::set_next_answer(Answer::text(QStringLiteral("Themes")));
    m->rename_notebook();
    QCOMPARE(m->selected_title(), QStringLiteral("Themes"));
    // The titles come back in case-sensitive order, capitals before small letters. Ignoring case,
    // "ideas" would stand first.
    QCOMPARE(notes::get_all_notebook_titles(), (QStringList{"Older", "Themes", "ideas"}));

    // Delete asks first, with No as the default.
    dialogs::clear_history();
    dialogs::set_next_answer(Answer::button(QMessageBox::No));
    m->delete_notebook();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Delete Notebook"));
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("Are you sure you want to delete \"Themes\"?\n\nThis action cannot be undone."));
    QCOMPARE(dialogs::history().last().default_button, QStringLiteral("No"));
    // Answering No leaves the table as it was; the next answer confirms the same deletion.
    QCOMPARE(m->table()->rowCount(), 3);
    dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    m->delete_notebook();
    QCOMPARE(m->status_label()->text(), QStringLiteral("Deleted \"Themes\"."));
    QCOMPARE(notes::get_all_notebook_titles(), (QStringList{"Older", "ideas"}));

    // Deleted meanwhile elsewhere: the list catches up and no deletion is reported.
    QVERIFY(notes::delete_notebook(notes::get_notebook_by_title(QStringLiteral("Older"))->id));
    m->table()->selectRow(int(column(m->table(), 0).indexOf(QStringLiteral("Older"))));
    QCOMPARE(m->selected_title(), QStringLiteral("Older"));
    dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    m->delete_notebook();
    QCOMPARE(m->status_label()->text(), QStringLiteral("The notebook \"Older\" no longer exists."));
    QCOMPARE(column(m->table(), 0), QStringList{QStringLiteral("ideas")});
}

void TestNotesManager::store_failure_is_reported_data()
{
    // The trigger column holds the SQL verb that the operation ends in. It is put into the trigger
    // definition, so only that kind of statement fails.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("status");
    QTest::newRow("create") << "create"
                            << "INSERT"
                            << "Failed to create notebook.";
    QTest::newRow("rename") << "rename"
                            << "UPDATE"
                            << "Failed to rename notebook.";
    QTest::newRow("delete") << "delete"
                            << "DELETE"
                            << "Failed to delete notebook.";
}

void TestNotesManager::store_failure_is_reported()
{
    QFETCH(QString, operation);
    QFETCH(QString, trigger);
    QFETCH(QString, status);
    // The notebook is stored and the manager opened before the trigger exists. In the "create" row
    // the trigger refuses every INSERT, including this one.
    stored_notebook("Kept", "<p>k</p>", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000");
    NotesManagerWindow* m = open_manager();
    // RAISE(ABORT) makes the statement fail with an error and undoes its changes, which imitates a
    // store that cannot write while reading still works.
    exec_sql(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON notebooks BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                 .arg(trigger));
    testsupport::LogCapture log;
    // Deleting asks for a confirmation, the other two operations ask for a title. The OK queued
    // after it closes the error box.
    if (operation == u"delete")
        dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    else
        dialogs::set_next_answer(Answer::text(QStringLiteral("New")));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    if (operation == u"create") m->create_notebook();
    if (operation == u"rename") m->rename_notebook();
    if (operation == u"delete") m->delete_notebook();
    QCOMPARE(m->status_label()->text(), status);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Error"));
    QCOMPARE(dialogs::history().last().text, status);
    QVERIFY(!log.lines(QStringLiteral("ERROR")).isEmpty());
    // Neither the store nor the list may show a trace of the failed operation.
    QCOMPARE(notes::get_all_notebook_titles(), QStringList{QStringLiteral("Kept")});
    QCOMPARE(column(m->table(), 0), QStringList{QStringLiteral("Kept")});
}

void TestNotesManager::keyboard_shortcuts_data()
{
    // The standard key is carried as a number and turned back into a StandardKey in the test, so
    // the platform's own key binding is the one pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("dialog");  // the dialog the key leads to; empty for none
    QTest::addColumn<QString>("status");
    QTest::newRow("New creates") << int(QKeySequence::New) << "Create Notebook"
                                 << "Created \"Keyed\".";
    QTest::newRow("Delete deletes") << int(QKeySequence::Delete) << "Delete Notebook"
                                    << "Deleted \"Listed\".";
    QTest::newRow("Open opens") << int(QKeySequence::Open) << QString() << "Opened \"Listed\".";
}

void TestNotesManager::keyboard_shortcuts()
{
    QFETCH(int, key);
    QFETCH(QString, dialog);
    QFETCH(QString, status);
    stored_notebook("Listed", "<p>l</p>", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000");
    NotesManagerWindow* m = open_manager();
    // Keyboard shortcuts fire only in the active window, so the test has to wait for activation
    // before it sends keys.
    m->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m));
    if (dialog == u"Create Notebook") dialogs::set_next_answer(Answer::text(QStringLiteral("Keyed")));
    if (dialog == u"Delete Notebook") dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    QTest::keySequence(m, QKeySequence(QKeySequence::StandardKey(key)));
    QCOMPARE(m->status_label()->text(), status);
    if (!dialog.isEmpty()) QCOMPARE(dialogs::history().last().title, dialog);
    // Close closes the window.
    QPointer<NotesManagerWindow> guard(m);
    // Activated again because the row for Open has just brought up an editor window, which may
    // have taken the focus.
    m->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m));
    QTest::keySequence(m, QKeySequence(QKeySequence::Close));
    QTRY_VERIFY(guard.isNull());
}

void TestNotesManager::open_edit_and_refresh()
{
    stored_notebook("First", "<p>one</p>", "2020-01-01 00:00:00.000000", "2021-01-01 00:00:00.000000");
    stored_notebook("Second", "<p>two</p>", "2020-01-01 00:00:00.000000", "2022-01-01 00:00:00.000000");
    NotesManagerWindow* m = open_manager();
    QCOMPARE(column(m->table(), 0), (QStringList{"Second", "First"}));
    QVERIFY(QTest::qWaitForWindowExposed(m));
    m->select_title(QStringLiteral("First"));
    // A double-click on a row opens it.
    const QRect cell = m->table()->visualItemRect(m->table()->item(1, 0));
    QTest::mouseClick(m->table()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(m->table()->viewport(), Qt::LeftButton, {}, cell.center());
    // The single click before the double-click must not open anything, so there is exactly one
    // editor.
    QCOMPARE(m->open_editors().size(), 1);
    NotesEditor* editor = m->open_editors().first();
    QCOMPARE(editor->windowTitle(), QStringLiteral("Notebook: First"));
    QCOMPARE(editor->parentWidget(), m);
    // An editor opened from the manager belongs to no article.
    QVERIFY(editor->editor_widget()->article_data().isEmpty());
    QCOMPARE(m->status_label()->text(), QStringLiteral("Opened \"First\"."));
    // A second editor for the same notebook is allowed.
    m->open_notebook();
    QCOMPARE(m->open_editors().size(), 2);
    m->open_editors().last()->close();
    // A closed editor leaves the list only when events are processed, so the count is polled.
    QTRY_COMPARE(m->open_editors().size(), 1);

    // The changed text makes closing ask whether to save, and Yes is the answer to that question.
    editor->editor_widget()->text_edit()->setPlainText(QStringLiteral("one, edited"));
    dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    QVERIFY(editor->close());
    // Saved before the editor said it was closing: the list shows the new time first.
    QCOMPARE(column(m->table(), 0), (QStringList{"First", "Second"}));
    // The selection follows the title, not the row number: "First" moved from row 1 to row 0 and
    // is still the selected one.
    QCOMPARE(m->selected_title(), QStringLiteral("First"));
    QCOMPARE(m->preview_body()->toPlainText(), QStringLiteral("one, edited"));
    QTRY_COMPARE(m->open_editors().size(), 0);
}

void TestNotesManager::delete_with_open_editor_keeps_text()
{
    stored_notebook("Doomed", "<p>old</p>", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000");
    NotesManagerWindow* m = open_manager();
    m->open_notebook();
    // Guarded, so that the check further down can tell whether the editor survived the failed
    // save.
    QPointer<NotesEditor> editor = m->open_editors().first();
    editor->editor_widget()->text_edit()->setPlainText(QStringLiteral("work in progress"));
    dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    m->delete_notebook();
    QCOMPARE(m->table()->rowCount(), 0);

    dialogs::clear_history();
    // Yes asks for the save, which fails because the notebook is gone, and OK closes the message
    // about it. The editor then refuses to close, or the text would be lost.
    dialogs::set_next_answer(Answer::button(QMessageBox::Yes));
    dialogs::set_next_answer(Answer::button(QMessageBox::Ok));
    QVERIFY(!editor->close());
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Save Failed"));
    QVERIFY(editor);
    QCOMPARE(editor->editor_widget()->text_edit()->toPlainText(), QStringLiteral("work in progress"));
    // Saving once more stores the text as a notebook again, under the same title.
    QVERIFY(editor->editor_widget()->on_save());
    QCOMPARE(notes::get_all_notebook_titles(), QStringList{QStringLiteral("Doomed")});
}

void TestNotesManager::closing_manager_keeps_open_editors()
{
    stored_notebook("Open", "<p>o</p>", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000");
    QPointer<NotesManagerWindow> m = open_manager();
    m->open_notebook();
    QPointer<NotesEditor> editor = m->open_editors().first();
    editor->editor_widget()->text_edit()->setPlainText(QStringLiteral("unsaved"));
    QVERIFY(m->close());
    // The manager is really destroyed, not just hidden. An editor that was still its child would
    // have been destroyed with it.
    QTRY_VERIFY(m.isNull());
    QVERIFY(editor);
    // Qt hides a widget when it gets a new parent, so the editor must have been shown again after
    // it moved to the library window.
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->parentWidget(), window_.get());
    QCOMPARE(editor->editor_widget()->text_edit()->toPlainText(), QStringLiteral("unsaved"));
}

void TestNotesManager::details_notes_opens_editor_for_new_title()
{
    QVERIFY(db_handler::save_review({{"title", "Trust in teams"}, {"authors", "Smith, J. & Chen, L."}, {"year", "2020"}}));
    window_->reload();
    const qint64 id = window_->all_articles().first().id;
    notes::create_notebook(QStringLiteral("Existing"));
    QPointer<NotesEditor> editor;
    QPointer<QWidget> details;
    bool clicked = false, child_of_dialog = false, shown = false;
    // Only record inside the modal loop; the dialog is closed whatever happened.
    auto h = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* dialog) {
        details = dialog;
        // Queued before the click, since the chooser runs inside the click handler and needs its
        // answer at once.
        dialogs::set_next_answer(Answer::text(QStringLiteral("  Reading notes  ")));
        clicked = testsupport::click_button(dialog, QStringLiteral("Notes"));
        editor = notes_manager::last_notes_editor();
        // While the details dialog is modal it blocks the other windows except its own children.
        // The editor must be its child to accept input.
        child_of_dialog = editor && editor->parentWidget() == dialog;
        shown = editor && editor->isVisible();
        static_cast<QDialog*>(dialog)->reject();
    });
    window_->open_article_details(id);
    QVERIFY(testsupport::wait_done(h));
    QVERIFY2(h->acted, qPrintable(h->error));
    QVERIFY(clicked);
    QVERIFY(editor);
    QVERIFY(child_of_dialog);
    QVERIFY(shown);
    const dialogs::Shown chooser = dialogs::history().first();
    QCOMPARE(chooser.kind, dialogs::DialogKind::ItemInput);
    QCOMPARE(chooser.title, QStringLiteral("Select Notebook"));
    QCOMPARE(chooser.text, QStringLiteral("Choose an existing notebook or type a title for a new one:"));
    // For a chooser the history lists the offered titles here.
    QCOMPARE(chooser.buttons, QStringList{QStringLiteral("Existing")});

    // The details dialog is gone; the editor and its text are not.
    QTRY_VERIFY(details.isNull());
    QVERIFY(editor);
    QCOMPARE(editor->parentWidget(), window_.get());
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->windowTitle(), QStringLiteral("Notebook: Reading notes"));
    NotesEditorWidget* w = editor->editor_widget();
    w->insert_citation();
    // The two surnames and the year come from the article whose details were open, so the editor
    // still knows it after the dialog has gone.
    QCOMPARE(w->text_edit()->toPlainText(), QStringLiteral("(Smith & Chen, 2020) "));
    w->style_box()->setCurrentText(QStringLiteral("Vancouver"));
    w->insert_citation();
    // The numbered style uses the article's id. The text is added after the first citation, whose
    // trailing space separates the two.
    QCOMPARE(w->text_edit()->toPlainText(), QStringLiteral("(Smith & Chen, 2020) [%1] ").arg(id));
    // Choosing a new title only names the editor. The notebook comes into being with the first
    // save.
    QVERIFY(!notes::get_notebook_by_title(QStringLiteral("Reading notes")));
    QVERIFY(w->on_save());
    QVERIFY(notes::get_notebook_by_title(QStringLiteral("Reading notes")));
}

void TestNotesManager::details_notes_opens_nothing_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("typed");
    QTest::newRow("cancelled") << true << QString();
    QTest::newRow("empty") << false << QString();
    QTest::newRow("blank") << false << QStringLiteral("   ");
}

void TestNotesManager::details_notes_opens_nothing()
{
    QFETCH(bool, cancel);
    QFETCH(QString, typed);
    QVERIFY(db_handler::save_review({{"title", "T"}, {"authors", "A"}}));
    window_->reload();
    const qint64 id = window_->all_articles().first().id;
    // Compared with the editor known before, not with null, so the result does not depend on what
    // earlier tests left. The guarded pointer turns null if that editor is destroyed meanwhile.
    QPointer<NotesEditor> before = notes_manager::last_notes_editor();
    auto h = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* dialog) {
        dialogs::set_next_answer(cancel ? Answer::cancel() : Answer::text(typed));
        testsupport::click_button(dialog, QStringLiteral("Notes"));
        static_cast<QDialog*>(dialog)->reject();
    });
    window_->open_article_details(id);
    QVERIFY(testsupport::wait_done(h));
    QCOMPARE(notes_manager::last_notes_editor(), before.data());
    // The chooser is the only dialog recorded, so an empty or blank title is dropped without a
    // message.
    QCOMPARE(dialogs::history().size(), 1);
    // With no notebooks yet the list offered is empty and editable.
    QCOMPARE(dialogs::history().first().buttons, QStringList{});
}

void TestNotesManager::selector_dialog()
{
    NotebookSelectorDialog dialog(window_.get(), {QStringLiteral("Ideas"), QStringLiteral("Methods")});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Notebook"));
    QCOMPARE(dialog.list()->currentItem()->text(), QStringLiteral("Ideas"));
    QCOMPARE(dialog.title_edit()->text(), QStringLiteral("Ideas"));
    // The title field is already filled in, but the result stays empty until the dialog is
    // accepted. A cancelled dialog thus yields no title.
    QCOMPARE(dialog.selected_title(), QString());
    dialog.list()->setCurrentRow(1);
    QCOMPARE(dialog.title_edit()->text(), QStringLiteral("Methods"));

    // OK with an empty title keeps the dialog open.
    dialog.show();
    dialog.title_edit()->setText(QStringLiteral("   "));
    dialog.accept();
    QVERIFY(dialog.isVisible());
    // A dialog that was never finished also has the result Rejected, so the visibility check above
    // is the one that shows it stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    dialog.title_edit()->setText(QStringLiteral("  New one  "));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selected_title(), QStringLiteral("New one"));

    // A double-click accepts the clicked entry.
    NotebookSelectorDialog again(window_.get(), {QStringLiteral("Ideas"), QStringLiteral("Methods")});
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    // Row 1 is not the entry selected at the start, so the expected title shows that the clicked
    // row was taken.
    const QRect r = again.list()->visualItemRect(again.list()->item(1));
    QTest::mouseClick(again.list()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(again.list()->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(again.result(), int(QDialog::Accepted));
    QCOMPARE(again.selected_title(), QStringLiteral("Methods"));
}

void TestNotesManager::grab_manager_with_ten_notebooks()
{
    const QStringList titles = {"Theory notes",          "Method choices",     "Trust in distributed teams",
                                "Reading list — spring", "Interview themes",   "Open questions",
                                "Literature gaps",       "Draft introduction", "Sampling",
                                "Ethics approval"};
    for (int i = 0; i < titles.size(); ++i)
        stored_notebook(titles[i],
                        QStringLiteral("<p><b>%1</b> — notes written while reading (Smith &amp; Chen, 2020).</p>"
                                       "<ul><li>first point</li><li>second point</li></ul>")
                            .arg(titles[i].toHtmlEscaped()),
                        QStringLiteral("2024-0%1-0%2 09:%3:00.000000").arg(1 + i % 9).arg(1 + i % 9).arg(10 + i),
                        QStringLiteral("2024-1%1-1%2 1%3:2%4:00.000000").arg(i % 3).arg(i % 9).arg(i % 10).arg(i % 10));
    NotesManagerWindow* m = open_manager();
    QVERIFY(QTest::qWaitForWindowExposed(m));
    QCOMPARE(m->table()->rowCount(), 10);
    // The picture is there to be looked at. The test itself checks only the row count and that the
    // image can be saved.
    const QString out = QDir(testsupport::scratch_root()).filePath(QStringLiteral("notes_manager.png"));
    QVERIFY(m->grab().save(out));
    qInfo("manager grabbed to %s", qPrintable(out));
}

// A 500-character title without a space wraps in the preview; the list keeps its width.
void TestNotesManager::long_title_keeps_the_list_width()
{
    // Without a space there is no ordinary place to break the line, so a preview that did not wrap
    // inside the word would demand the width of the whole title.
    const QString endless = QString(500, u'x');
    stored_notebook("Short", "<p>s</p>", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000");
    stored_notebook(endless, "<p>l</p>", "2020-01-02 00:00:00.000000", "2020-01-02 00:00:00.000000");
    NotesManagerWindow* m = open_manager();
    QVERIFY(QTest::qWaitForWindowExposed(m));
    // The width is measured with the short title first. The long one is newer and stands on top,
    // so the short one has to be selected explicitly.
    m->table()->selectRow(int(column(m->table(), 0).indexOf(QStringLiteral("Short"))));
    QApplication::processEvents();
    const int width_before = m->table()->width();
    m->table()->selectRow(int(column(m->table(), 0).indexOf(endless)));
    // Lets pending layout changes take effect; otherwise the old width would be measured.
    QApplication::processEvents();
    QCOMPARE(m->selected_title(), endless);
    // The list keeps its share of the window (it had more than half with short titles).
    QVERIFY2(m->table()->width() >= width_before && m->table()->width() > m->width() / 3,
             qPrintable(QStringLiteral("list %1 of %2 (before %3)").arg(m->table()->width()).arg(m->width()).arg(width_before)));
    const QString out = QDir(testsupport::scratch_root()).filePath(QStringLiteral("notes_manager_long_title.png"));
    QVERIFY(m->grab().save(out));
    qInfo("grabbed to %s", qPrintable(out));
}

// Written out instead of using a Qt Test main macro, because the tests need the program's own
// application class and look.
int main(int argc, char** argv)
{
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    // Test mode sends the standard locations to separate directories, away from the user's own
    // data. It is set before any test creates an environment or window.
    QStandardPaths::setTestModeEnabled(true);
    // Created after the application object and so destroyed before it, because widgets must not
    // outlive the application.
    TestNotesManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notes_manager.moc"
