/*
 * Drives the library's main window through Qt Test and checks what a user would meet: menus, table
 * layout, stored settings, session file, key reminders and the settings dialog. Tests prepare
 * state first, through QSettings, a seeded database, an in-memory credential store or an
 * environment variable, then build a window and read back its widgets, files or recorded dialogs.
 * Message boxes are answered from a queue filled beforehand, and modal dialogs are handled by
 * callbacks armed before the action that opens them, because a modal call does not return until it
 * is closed. Opened links are collected by a recorder instead of being followed. The fixture and
 * the recorder are shared by the tests and are set up and torn down around every one of them.
 */
#include "library_window_fixture.h"
#include "main.h"
#include "modules/notes.h"
#include "support/fake_openai_server.h"
#include "support/ui/url_recorder.h"
#include "ui/article_details_dialog.h"
#include "ui/notes_editor.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QScreen>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>

using namespace library_window_test;
using testsupport::LogCapture;

namespace {

// File -> Settings with a broken keychain: the dialog opens, or, where it cannot even be made,
// a warning says why; never nothing at all.
bool settings_opened_or_explained(const testsupport::ModalHandle& shown)
{
    // A handler that acted proves the dialog appeared, so no warning is needed.
    if (shown->acted) return true;
    // The whole history is searched, not just the last or first box, because the startup key
    // reminder may be recorded ahead of the warning.
    for (const dialogs::Shown& box : dialogs::history())
        if (box.title == u"Settings" && box.icon == QMessageBox::Warning && !box.text.isEmpty()) return true;
    return false;
}

}  // namespace

// Qt Test runs the private slots in declaration order, with init() before and cleanup() after each
// test function and each data row. A slot named like a test plus "_data" fills that test's table
// and is not a test itself. A new test needs a declaration here, or it will not run.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void model_setting_data();
    void model_setting();
    void overlay_mode_data();
    void overlay_mode();
    void frame_menus_and_toolbar();
    void close_writes_session_state();
    void close_with_an_unsaved_note_data();
    void close_with_an_unsaved_note();
    void startup_key_check_data();
    void startup_key_check();
    void startup_key_check_runs_once_and_buttons();
    void startup_key_check_with_failing_keychain();
    void settings_opens_when_keychain_fails();
    void normal_size_is_a_large_share_of_the_screen();
    void api_key_invalid_dialog();
    void settings_model_applied();
    void grab_window_and_details();

private:
    // Lets the tests call the fixture's helper unqualified. The caller owns the window, so leaving
    // the scope destroys it; several tests use that to end one window before starting the next.
    static std::unique_ptr<QuenmiraApp> shown_window() { return Fixture::shown_window(); }

    Fixture f_;
    // Holds opened URLs in order of arrival; tests compare both the last entry and the total
    // count.
    testsupport::UrlRecorder urls_;
};

void TestMainWindow::init()
{
    f_.init();
    // Both schemes are registered, so https links as well as mail links end up in the recorder.
    urls_.listen({QStringLiteral("https"), QStringLiteral("mailto")});
}

void TestMainWindow::cleanup()
{
    // Undoes init() in reverse order: the recorder stops before the fixture is torn down.
    urls_.stop();
    f_.cleanup();
}

void TestMainWindow::model_setting_data()
{
    // An invalid QVariant in "stored" means the key is absent, which differs from an empty string.
    // "after" is what the store must hold once the window has been built.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QVariant>("after");
    // With nothing stored the default model is used but not written, so the key stays absent.
    QTest::newRow("unset") << QVariant() << "gpt-5.1-chat-latest" << QVariant();
    QTest::newRow("advanced stays") << QVariant("gpt-5.2-chat-latest") << "gpt-5.2-chat-latest"
                                    << QVariant("gpt-5.2-chat-latest");
    // A model that is not accepted is replaced by the default, and the replacement is written back
    // over the old value.
    QTest::newRow("old model") << QVariant("gpt-4") << "gpt-5.1-chat-latest" << QVariant("gpt-5.1-chat-latest");
    // The stored name is matched exactly: one leading blank makes an otherwise accepted model fall
    // back to the default. This differs from _apply_settings_model(), which trims its input.
    QTest::newRow("padded") << QVariant(" gpt-5.2-chat-latest") << "gpt-5.1-chat-latest" << QVariant("gpt-5.1-chat-latest");
    QTest::newRow("empty") << QVariant("") << "gpt-5.1-chat-latest" << QVariant("gpt-5.1-chat-latest");
}

void TestMainWindow::model_setting()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, model);
    QFETCH(QVariant, after);
    {
        // The value must be stored before the window exists, since the constructor settles the
        // model. The inner scope destroys this QSettings first, which flushes it.
        QSettings s(config::SETTINGS_ORG, config::SETTINGS_APP);
        if (stored.isValid()) s.setValue("gpt_model", stored);
    }
    QuenmiraApp w;
    QCOMPARE(w.current_gpt_model(), model);
    // The same value must be readable as a property, because child windows look it up by that name
    // on their parents.
    QCOMPARE(w.property("current_gpt_model").toString(), model);
    // Written back and synced at once: a fresh reader of the store sees it.
    QSettings fresh(config::SETTINGS_ORG, config::SETTINGS_APP);
    // The comparison is between QVariants, so the "unset" row passes only if the key is still
    // missing; an empty string or a stored default would fail.
    QCOMPARE(fresh.value("gpt_model"), after);
}

void TestMainWindow::overlay_mode_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("mode");
    QTest::newRow("unset") << QVariant() << "dim";
    QTest::newRow("blur") << QVariant("blur") << "blur";
    // Case is ignored, but the next row shows that blanks are not trimmed: "BLUR" gives blur while
    // "blur " gives dim.
    QTest::newRow("capitals") << QVariant("BLUR") << "blur";
    QTest::newRow("trailing blank") << QVariant("blur ") << "dim";
    QTest::newRow("dim") << QVariant("Dim") << "dim";
    // Any unknown value falls back to dim instead of being passed on to the caller.
    QTest::newRow("other") << QVariant("frosted") << "dim";
}

void TestMainWindow::overlay_mode()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, mode);
    QuenmiraApp w;
    // Written after construction on purpose: the mode has to be read from the settings when asked
    // for, and a value cached by the constructor would fail the blur rows.
    if (stored.isValid()) w.settings().setValue("overlay_mode", stored);
    QCOMPARE(w._get_overlay_mode(), mode);
}

void TestMainWindow::frame_menus_and_toolbar()
{
    QuenmiraApp w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Quenmira - your literature review assistant"));
    // The maximized state is set during construction, so the first show() already uses it.
    QVERIFY(w.windowState().testFlag(Qt::WindowMaximized));
    QVERIFY(!w.isVisible());  // constructed, not shown

    // Lists are compared whole, so a missing, extra or reordered entry fails as well as a renamed
    // one.
    QCOMPARE(texts(w.menuBar()->actions()),
             (QStringList{"File", "Review Article", "Notes Manager", "Reading List", "My Searches", "Recommend Citation(s)",
                          "Search PDFs", "Synthesis Matrix", "Paraphrase", "Resources", "Tools", "Help"}));
    QCOMPARE(texts(w._file_menu()->actions()),
             (QStringList{"Delete Record", "Replace PDF", "Add Custom Link", "Settings", "Close"}));
    QCOMPARE(texts(w._reading_list_menu()->actions()),
             (QStringList{"View Flagged", "Remove Selected Flag", "Clear All Flags"}));
    QVERIFY(w._view_flagged_action()->isCheckable());
    QVERIFY(!w._view_flagged_action()->isChecked());
    QCOMPARE(texts(w._tools_menu()->actions()),
             (QStringList{"Synthesis Matrix…", "ABDC Journal Quality List (Official)", "SCIMAGO", "CrossRef", "Scopus",
                          "Web of Science", "ZoteroBib", "Export for EndNote (Coming soon)",
                          "Artificial Intelligence Declaration…"}));
    QCOMPARE(texts(w._help_menu()->actions()),
             (QStringList{"About", "Disclaimer", "---", "Contact support", "Have an Idea?"}));

    QAction* endnote = action_named(w._tools_menu()->actions(), "Export for EndNote (Coming soon)");
    QVERIFY(!endnote->isEnabled());
    QCOMPARE(endnote->toolTip(), QStringLiteral("This feature will be available in a future update."));
    endnote->trigger();  // a disabled action never fires
    QVERIFY(urls_.urls.isEmpty());

    // Links are found by their visible text, which ties the menu entries to the table that
    // supplies their addresses.
    for (const main_window::Link& link : main_window::_tools_links()) {
        action_named(w._tools_menu()->actions(), link.text)->trigger();
        QCOMPARE(urls_.urls.last(), link.url);
        QCOMPARE(link.url.scheme(), QStringLiteral("https"));
    }
    // Six links must give exactly six openings. The last() check in the loop would not notice a
    // link that opened twice; the total does.
    QCOMPARE(urls_.urls.size(), 6);

    // Delete and Copy work while no menu is open: both are actions of the window itself.
    QCOMPARE(w._delete_action()->shortcut(), QKeySequence(QKeySequence::Delete));
    QCOMPARE(w._copy_action()->shortcut(), QKeySequence(QKeySequence::Copy));
    QVERIFY(w.actions().contains(w._delete_action()));
    QVERIFY(w.actions().contains(w._copy_action()));

    QToolBar* bar = w._filter_toolbar();
    QCOMPARE(bar->windowTitle(), QStringLiteral("Filter Toolbar"));
    QVERIFY(!bar->isMovable());
    QCOMPARE(w.toolBarArea(bar), Qt::TopToolBarArea);
    QCOMPARE(bar->findChild<QLabel*>()->text(), QStringLiteral("Filter: "));
    QCOMPARE(w.filter_lineedit->placeholderText(), QStringLiteral("Type to filter..."));
    QCOMPARE(w._clear_filter_button()->text(), QStringLiteral("Clear Filter"));
    QCOMPARE(w._clear_filter_button()->toolTip(), QStringLiteral("Click to clear the current filter"));

    QTableView* t = w.table;
    QCOMPARE(t->model()->columnCount(), 6);
    QStringList headers;
    // Headers are read through the model, so the order checked here is the order the column
    // constants and resize modes depend on.
    for (int c = 0; c < 6; ++c) headers << t->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Title", "Authors", "Year", "Journal", "Flag", "PDF"}));
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!t->isSortingEnabled());
    QVERIFY(!t->horizontalHeader()->isSortIndicatorShown());
    // The entries pair with the columns by position: Title, Authors and Journal share the spare
    // width, while Year, Flag and PDF shrink to their contents.
    const QList<QHeaderView::ResizeMode> modes = {QHeaderView::Stretch,          QHeaderView::Stretch,
                                                  QHeaderView::ResizeToContents, QHeaderView::Stretch,
                                                  QHeaderView::ResizeToContents, QHeaderView::ResizeToContents};
    for (int c = 0; c < 6; ++c) QCOMPARE(t->horizontalHeader()->sectionResizeMode(c), modes[c]);
    QVERIFY(qobject_cast<main_window::CenterIconDelegate*>(t->itemDelegateForColumn(Col::Flag)));
    QVERIFY(qobject_cast<main_window::CenterIconDelegate*>(t->itemDelegateForColumn(Col::Pdf)));
    // The negative check shows that the centring delegate is set per column and not on the whole
    // table. A column without its own delegate returns null, and qobject_cast passes null through.
    QVERIFY(!qobject_cast<main_window::CenterIconDelegate*>(t->itemDelegateForColumn(Col::Title)));

    // Close in the File menu goes through closeEvent, which saves the session.
    w.show();
    // The window must really be visible first, otherwise the check that it is hidden after Close
    // would pass without proving anything.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w._close_action()->trigger();
    QVERIFY(!w.isVisible());
    // The session file has two lines, the view and then the filter text. Here the view is "all"
    // and the filter is empty, which leaves a blank second line.
    QCOMPARE(read_file(session_state::_target_path()), QStringLiteral("all\n\n"));
}

// Closing the library window with an editor's unsaved note asks about the note: Cancel keeps
// both windows open; No or Yes closes both, so no window is left without the one that ends the
// program.
void TestMainWindow::close_with_an_unsaved_note_data()
{
    // The button is carried as an int and cast back to a StandardButton when the answer is queued.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
    QTest::newRow("No") << int(QMessageBox::No) << true;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
}

void TestMainWindow::close_with_an_unsaved_note()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    seed(library());
    notes::init_notebooks_db();
    auto w = shown_window();
    auto* editor = new NotesEditor(QStringLiteral("Draft"), w.get(), {}, w.get());
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    // Real key events are used so the text passes through the editor's own change tracking. If the
    // note were not dirty, no question would be asked and the test would have nothing to answer.
    QTest::keyClicks(editor->editor_widget()->text_edit(), QStringLiteral("unsaved words"));
    QVERIFY(editor->editor_widget()->is_dirty());
    // Queued before close(), because the question is asked and answered inside that call.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::StandardButton(answer)));
    // QWidget::close() returns false when the close event is refused, so Cancel must show up both
    // in this result and in the window staying visible.
    const bool closed = w->close();
    // Lets work posted during the close run before visibility is judged.
    QApplication::processEvents();
    QVERIFY(!dialogs::history().isEmpty());
    QCOMPARE(dialogs::history().last().text, QStringLiteral("You have unsaved changes. Save before closing?"));
    QCOMPARE(closed, closes);
    QCOMPARE(w->isVisible(), !closes);
    // The editor pointer is used again only on the Cancel path, where the editor must still be
    // open. After a real close the check goes through the top-level widgets instead.
    if (!closes) {
        QVERIFY(editor->isVisible());
        return;
    }
    // No window is left open, so the program ends as its last window closes.
    const QList<QWidget*> left = [] {
        QList<QWidget*> out;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) out << top;
        return out;
    }();
    // QList::value(0) gives null on an empty list, so building the failure message cannot read
    // past the end.
    QVERIFY2(left.isEmpty(), qPrintable(left.value(0) ? left.value(0)->windowTitle() : QString()));
}

void TestMainWindow::close_writes_session_state()
{
    QList<Article> articles = library();
    // Only the first article is flagged, so the flagged view restored later can hold nothing but
    // id 1.
    articles[0].flagged = true;
    seed(articles);
    {
        auto w = shown_window();
        w->show_flagged_articles();
        // Blanks at the ends and inside the text test the trimming: the outer ones are dropped,
        // while the three between the words are kept, giving "remote   teams" in the file.
        w->filter_lineedit->setText(QStringLiteral("  remote   teams  "));
        QVERIFY(w->close());
    }
    QCOMPARE(read_file(session_state::_target_path()), QStringLiteral("flagged_only\nremote   teams\n"));

    // The next start comes back to it.
    QuenmiraApp again;
    // The second window is not shown yet, so both the view and the filter must have been restored
    // by the constructor.
    QVERIFY(again.last_view_flagged_only());
    QCOMPARE(again.filter_lineedit->text(), QStringLiteral("remote   teams"));
    QCOMPARE(ids(again.visible_articles()), (QList<qint64>{1}));

    // A session file that cannot be written is logged; the window closes all the same.
    const QString dir = config::APP_DATA_DIR();
    // The database is released before its folder is deleted, since an open file can make the
    // removal fail on some platforms.
    db_handler::dispose_db();
    QVERIFY(QDir(dir).removeRecursively());
    // The temporary QFile closes at the end of the statement and leaves an empty file behind. With
    // a file at that path, nothing can be created beneath it, so saving the session has to fail.
    QVERIFY(QFile(dir).open(QIODevice::WriteOnly));  // a file where the data folder should be
    LogCapture log;
    again.show();
    QVERIFY(again.close());
    QVERIFY(!again.isVisible());
    QVERIFY(log.contains("ERROR", "Error saving session state"));
    // Puts a real folder back so that the teardown and the tests that follow find the data path
    // usable.
    QVERIFY(QFile::remove(dir));
    QVERIFY(QDir().mkpath(dir));
}

void TestMainWindow::startup_key_check_data()
{
    // An empty service means no key is stored. In "env" a null QByteArray means the variable is
    // unset, while a blank one means it is set to blanks.
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<bool>("asks");
    // Exactly the sources the AI service reads: a key it would find needs no reminder.
    QTest::newRow("main") << "Quenmira_OpenAI"
                          << "openai_api_key"
                          << "sk-1" << QByteArray() << false;
    QTest::newRow("main, short account") << "Quenmira_OpenAI"
                                         << "api_key"
                                         << "sk-1" << QByteArray() << false;
    QTest::newRow("legacy service") << "Dorvintale_OpenAI"
                                    << "openai_api_key"
                                    << "sk-1" << QByteArray() << false;
    QTest::newRow("legacy, short account") << "Dorvintale_OpenAI"
                                           << "api_key"
                                           << "sk-1" << QByteArray() << false;
    QTest::newRow("environment only") << ""
                                      << ""
                                      << "" << QByteArray("sk-from-env") << false;
    // A blank stored key does not end the search: the environment's key is still found, so no
    // reminder appears.
    QTest::newRow("blank, environment") << "Quenmira_OpenAI"
                                        << "openai_api_key"
                                        << "   " << QByteArray("sk-e") << false;
    QTest::newRow("blank") << "Quenmira_OpenAI"
                           << "openai_api_key"
                           << "   " << QByteArray() << true;
    // A variable holding only blanks counts as no key at all.
    QTest::newRow("blank environment") << ""
                                       << ""
                                       << "" << QByteArray("  ") << true;
    // A key does exist here, but under a service name that includes the account. The reminder must
    // still appear, because the check has to agree with what the analysis can read.
    QTest::newRow("account service, unread by analysis") << "api_key@Quenmira_OpenAI"
                                                         << "api_key"
                                                         << "sk-1" << QByteArray() << true;
    QTest::newRow("nothing") << ""
                             << ""
                             << "" << QByteArray() << true;
}

void TestMainWindow::startup_key_check()
{
    QFETCH(QString, service);
    QFETCH(QString, account);
    QFETCH(QString, key);
    QFETCH(QByteArray, env);
    QFETCH(bool, asks);
    // A fresh in-memory store per row keeps keys from an earlier row from answering this one.
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    if (!service.isEmpty()) set_key(service, account, key);
    // isNull() is tested, not isEmpty(), so the variable is removed only for a null value and rows
    // that set blanks keep it. The object lives until the test ends and so covers the check below.
    testsupport::ScopedEnv env_key("OPENAI_API_KEY",
                                   env.isNull() ? std::nullopt : std::optional<QString>(QString::fromUtf8(env)));
    QuenmiraApp w;
    // Called directly, so the row does not depend on the delayed start after show(). The box is
    // answered within the call, and the history can be read at once.
    w._check_openai_key_after_startup();
    QCOMPARE(dialogs::history().size(), asks ? 1 : 0);
    // Without a reminder there is no first history entry to inspect.
    if (!asks) return;
    const dialogs::Shown box = dialogs::history()[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("OpenAI API Key Required"));
    QCOMPARE(box.text, QStringLiteral("Please provide your OpenAI API key.\n\n"
                                      "Quenmira requires a valid OpenAI API key to analyse articles.\n\n"
                                      "If you do not have one, create an account and generate an API key."));
    QCOMPARE(box.buttons, (QStringList{"Open Settings", "Open OpenAI Login", "Close"}));
}

void TestMainWindow::startup_key_check_runs_once_and_buttons()
{
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    QuenmiraApp w;
    QVERIFY(!w._key_check_scheduled());
    // Gives a check wrongly started by the constructor time to show its box.
    QTest::qWait(400);
    QVERIFY(dialogs::history().isEmpty());  // nothing before the first show

    // The answer has to be waiting before show(), because the check runs later from the event
    // loop, with no chance to answer it by hand.
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open OpenAI Login")));
    w.show();
    // The flag is set during show() itself, while the box comes later; hence a plain check here
    // and a retrying one below.
    QVERIFY(w._key_check_scheduled());
    QTRY_COMPARE(dialogs::history().size(), 1);
    QCOMPARE(urls_.urls, (QList<QUrl>{main_window::_openai_login_url()}));

    // Hiding and showing again delivers a second show event, which must not schedule a second
    // check; the count stays at 1 after the wait.
    w.hide();
    w.show();
    QTest::qWait(400);
    QCOMPARE(dialogs::history().size(), 1);

    // Direct calls are not held back by the once-only rule, so each one shows a box.
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Close")));
    w._check_openai_key_after_startup();
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open Settings")));
    // Armed before the check, since the settings dialog would otherwise stay open and block the
    // call.
    auto settings_closed = testsupport::reject_next_modal(QStringLiteral("Settings"));
    w._check_openai_key_after_startup();
    QVERIFY(settings_closed->acted);  // "Open Settings" opened the settings dialog
    // One box from the first show plus two from the direct calls makes 3. Only the login button
    // opened a URL, so that count is still 1, and no queued answer may be left over.
    QCOMPARE(dialogs::history().size(), 3);
    QCOMPARE(urls_.urls.size(), 1);
    QCOMPARE(dialogs::pending_answers(), 0);
}

void TestMainWindow::startup_key_check_with_failing_keychain()
{
    // A keychain that cannot be read is no reason for silence or an error: the environment's
    // key still counts, and without one the reminder leads to a settings dialog that opens.
    auto failing = std::make_unique<credential_store::MemoryBackend>();
    // Set before the move: afterwards the store owns the backend and this pointer is null.
    failing->fail_with = QStringLiteral("The keyring is locked");
    credential_store::set_backend(std::move(failing));
    LogCapture log;
    {
        // The inner scope ends both the variable and the first window, so the second half starts
        // with no key and a window whose first show is still to come. The log capture spans both
        // halves.
        testsupport::ScopedEnv env_key("OPENAI_API_KEY", QStringLiteral("sk-from-env"));
        auto w = shown_window();
        QTest::qWait(400);
        QVERIFY(dialogs::history().isEmpty());
    }
    testsupport::ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
    // The answer and the dialog handler are both in place before the window is shown, because the
    // delayed check may run as soon as events are processed.
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open Settings")));
    auto settings_shown = testsupport::reject_next_modal(QStringLiteral("Settings"), 2000);
    auto w = shown_window();
    QTRY_VERIFY(!dialogs::history().isEmpty());
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("OpenAI API Key Required"));
    // The result is not checked here: a dialog that did not open is still acceptable if a warning
    // explained it, and the next line decides that.
    testsupport::wait_done(settings_shown);
    QVERIFY2(settings_opened_or_explained(settings_shown), qPrintable(settings_shown->error));
    QVERIFY(!log.contains("ERROR", "Uncaught exception"));
    QVERIFY(w->isVisible());
}

void TestMainWindow::settings_opens_when_keychain_fails()
{
    auto failing = std::make_unique<credential_store::MemoryBackend>();
    failing->fail_with = QStringLiteral("No Secret Service");
    credential_store::set_backend(std::move(failing));
    auto w = shown_window();
    LogCapture log;
    // Armed before the action is triggered, because trigger() may not return until the dialog
    // closes.
    auto shown = testsupport::reject_next_modal(QStringLiteral("Settings"), 2000);
    action_named(w->_file_menu()->actions(), "Settings")->trigger();
    testsupport::wait_done(shown);
    QVERIFY2(settings_opened_or_explained(shown), qPrintable(shown->error));
    QVERIFY(!log.contains("ERROR", "Uncaught exception"));
    QCOMPARE(w->current_gpt_model(), QStringLiteral("gpt-5.1-chat-latest"));  // not accepted: nothing changes
}

void TestMainWindow::normal_size_is_a_large_share_of_the_screen()
{
    QuenmiraApp w;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Leaves the maximized state set by the constructor, so the geometry measured is the one a
    // user gets on restoring the window.
    w.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Both sides must reach at least half of the usable screen: on an area of 1920x1080 that is
    // 960x540.
    QVERIFY2(
        w.width() >= area.width() / 2 && w.height() >= area.height() / 2,
        qPrintable(QStringLiteral("%1x%2 in %3x%4").arg(w.width()).arg(w.height()).arg(area.width()).arg(area.height())));
    // Size alone would let the window sit off screen; the centre of its frame must fall within the
    // usable area.
    QVERIFY(area.contains(w.frameGeometry().center()));
}

void TestMainWindow::api_key_invalid_dialog()
{
    QuenmiraApp w;
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Open Settings")));
    auto settings_closed = testsupport::reject_next_modal(QStringLiteral("Settings"));
    // Returns true only when the user chose to open Settings, even though the settings dialog
    // itself is rejected here.
    QVERIFY(w._show_api_key_invalid_dialog());
    QVERIFY(settings_closed->acted);
    const dialogs::Shown box = dialogs::history()[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The title ends in a lower-case "required", unlike the startup reminder's, so tests can tell
    // the two boxes apart.
    QCOMPARE(box.title, QStringLiteral("OpenAI API key required"));
    QCOMPARE(box.text, QStringLiteral("Your OpenAI API key is missing or invalid.\n"
                                      "Please open Settings and save a valid API key before analysing articles."));
    QCOMPARE(box.buttons, (QStringList{"Open Settings", "Cancel"}));

    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Cancel")));
    QVERIFY(!w._show_api_key_invalid_dialog());
    // A dismissed box must count as a refusal, just like the Cancel button.
    dialogs::set_next_answer(dialogs::Answer::cancel());
    QVERIFY(!w._show_api_key_invalid_dialog());
}

void TestMainWindow::settings_model_applied()
{
    QuenmiraApp w;
    // The blanks around the name are trimmed before it is used and stored. Stored as given, the
    // padded name would be rejected at the next start and replaced by the default.
    w._apply_settings_model(QStringLiteral(" gpt-5.2-chat-latest "));
    QCOMPARE(w.current_gpt_model(), QStringLiteral("gpt-5.2-chat-latest"));
    // A new QSettings object reads the stored value, so a change held only in the window would not
    // pass.
    QCOMPARE(QSettings(config::SETTINGS_ORG, config::SETTINGS_APP).value("gpt_model").toString(),
             QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Settings Updated"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Model set to: gpt-5.2-chat-latest"));
    // A child window finds the model by walking up its parents.
    QWidget child(&w);
    // The plain child has no such property, so the walk moves on to its parent. If no ancestor had
    // it, the loop would end on null and the comparison would fail.
    QWidget* up = &child;
    while (up && !up->property("current_gpt_model").isValid()) up = up->parentWidget();
    QCOMPARE(up, &w);
}

void TestMainWindow::grab_window_and_details()
{
    static const char* words[] = {"trust",  "remote",     "teams",       "leadership", "voice", "climate",
                                  "safety", "innovation", "performance", "employees",  "firms", "outcomes"};
    QList<Article> articles;
    for (int i = 0; i < 50; ++i) {
        Article a;
        // The first arg() call fills %1 to %4 in one pass and leaves %5 for the number, which
        // keeps titles unique. For i = 0 the word indexes are 0, 3, 1 and 2: "trust and leadership
        // in remote organisations: a study of teams (1)".
        a.title = QStringLiteral("%1 and %2 in %3 organisations: a study of %4 (%5)")
                      .arg(QString::fromLatin1(words[i % 12]), QString::fromLatin1(words[(i * 5 + 3) % 12]),
                           QString::fromLatin1(words[(i * 7 + 1) % 12]), QString::fromLatin1(words[(i * 3 + 2) % 12]))
                      .arg(i + 1);
        a.authors = QStringLiteral("Author%1, A. (University %2), Second, B.").arg(i + 1).arg(i % 4);
        // Every ninth article, starting with the first, has no year, so the table is also drawn
        // with empty cells. The others run from 1996 up to 2022.
        a.year = i % 9 == 0 ? QString() : QString::number(1995 + i % 28);
        a.journal = QStringLiteral("Journal of %1 Studies").arg(QString::fromLatin1(words[(i * 11) % 12]));
        a.flagged = i % 6 == 0;
        // For an article without a year the reference contains an empty pair of brackets.
        a.extra = {{"reference", a.authors + QStringLiteral(" (") + a.year + QStringLiteral("). ") + a.title + u'.'},
                   {"summary", QStringLiteral("This study examines how %1 shapes %2 across a panel of firms, "
                                              "combining survey data with archival records over five years.")
                                   .arg(QString::fromLatin1(words[i % 12]), QString::fromLatin1(words[(i + 4) % 12]))},
                   {"identified_research_gaps", "Few longitudinal designs; little attention to context."},
                   {"research_problem", "How and when does the effect hold?"},
                   {"theories_frameworks", "Social exchange theory"},
                   {"key_constructs_concepts", "Trust; voice; psychological safety"},
                   {"methodology", "Three-wave survey of 412 employees; multilevel models."},
                   {"key_findings", "The effect is positive and stronger in small teams."}};
        articles << a;
    }
    // Declared before the window and therefore destroyed after it, so the folder given to seed()
    // exists for as long as the window does.
    QTemporaryDir scratch;
    QList<int> with_pdf;
    // Article ids count from 1, unlike the loop index above: 1, 4, 7 and so on up to 49, which is
    // 17 articles with a PDF.
    for (int i = 1; i <= 50; i += 3) with_pdf << i;
    seed(articles, with_pdf, scratch.path());

    auto w = shown_window();
    // The window is taken out of its maximized state before the resize, so the picture has a fixed
    // size on every screen.
    w->showNormal();
    w->resize(1280, 800);
    QTest::qWait(50);
    click_cell(*w, 2, Col::Title);
    QCOMPARE(w->table->model()->rowCount(), 50);
    // Pictures go here and not into the temporary folder, which QTemporaryDir deletes when the
    // test returns.
    const QString dir = testsupport::scratch_root();
    QVERIFY(w->grab().save(QDir(dir).filePath(QStringLiteral("main_window_50.png"))));

    // The icons sit in the middle of their cells.
    const QRect flag = w->table->visualRect(cell(*w, 0, Col::Flag));
    // Only the one cell is grabbed, so pixel positions in the image are relative to the cell's own
    // corner.
    const QImage row = w->table->viewport()->grab(flag).toImage();
    QRect drawn;
    // The corner pixel stands for the background, which holds as long as the icon does not reach
    // the corner.
    const QColor background = row.pixelColor(0, 0);
    // Grows a bounding box around all pixels that differ from the background.
    for (int x = 0; x < row.width(); ++x)
        for (int y = 0; y < row.height(); ++y)
            if (row.pixelColor(x, y) != background) drawn |= QRect(x, y, 1, 1);
    // An empty box has no meaningful centre, so a cell with nothing drawn must fail here.
    QVERIFY(!drawn.isEmpty());
    // Both centres use the same integer rounding. In a 40x30 cell the centre is 19,14; a 16x16
    // icon at 12,7 spans 12 to 27 and 7 to 22, so its centre is also 19,14 and the offset is 0. Up
    // to 2 pixels either way are accepted.
    const QPoint off = drawn.center() - QRect(QPoint(0, 0), row.size()).center();
    QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2, qPrintable(QStringLiteral("icon at %1,%2 %3x%4 in %5x%6")
                                                                              .arg(drawn.x())
                                                                              .arg(drawn.y())
                                                                              .arg(drawn.width())
                                                                              .arg(drawn.height())
                                                                              .arg(row.width())
                                                                              .arg(row.height())));

    // The handler must close the dialog itself, or the double click that opened it could not
    // finish. It captures locals by reference, so they have to outlive the wait below.
    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* d) {
        d->grab().save(QDir(dir).filePath(QStringLiteral("details_dialog.png")));
        testsupport::click_button(d, QStringLiteral("Close"));
    });
    double_click_cell(*w, 0, Col::Title);
    // Waiting shows that the handler finished; the check after it shows that it found and handled
    // the dialog.
    QVERIFY(testsupport::wait_done(handle));
    QVERIFY2(handle->acted, qPrintable(handle->error));
}

// Written by hand instead of using QTEST_MAIN, which would create a plain QApplication.
int main(int argc, char** argv)
{
    // The program's own application object: errors escaping a slot reach its last-resort handler.
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    // Redirects QStandardPaths to test locations, keeping the user's own data folders out of
    // reach. It comes before the test object, whose fixture is constructed with it.
    QStandardPaths::setTestModeEnabled(true);
    // Created after the application object and destroyed before it, as anything touching widgets
    // requires.
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
