/*
 * Drives the Resources menu and the custom link dialog through a real main window and checks the
 * outcome on the screen, in the saved link file and in the log. Each test starts with a new data
 * environment and a recorder in place of the desktop's URL opener, so an opened link ends up in a
 * list. Links get in either through the File menu's dialog or by writing the file before the
 * window is made. Handlers for dialogs and popups, and answers for message boxes, have to be set
 * up before the click or key that brings them up.
 */
#include "modules/credential_store.h"
#include "modules/custom_links.h"
#include "modules/db_handler.h"
#include "modules/system_open.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "widgets/resources_menu.h"
#include "widgets/user_link.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>

#include <memory>

using custom_links::CustomLink;

using testsupport::LogCapture;

namespace {

// Separators come out as "---", so one list comparison covers both the order of the entries and
// the place of the dividers.
QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

// Found by object name, not by type alone. The result is null if no such child exists, and the
// helpers below dereference it unchecked.
ResourcesMenu* resources(QWidget& w)
{
    return w.findChild<ResourcesMenu*>(QStringLiteral("resources_menu"));
}

// The custom-link entries: actions that carry their place in the list.
QList<QAction*> link_entries(QWidget& w)
{
    QList<QAction*> out;
    for (QAction* a : resources(w)->custom_links_menu()->actions())
        if (!a->isSeparator() && a->data().isValid()) out << a;
    return out;
}

// The titles as the menu shows them ("&&" is a shown "&").
QStringList link_labels(QWidget& w)
{
    QStringList out;
    for (QAction* entry : link_entries(w)) out << entry->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    return out;
}

// "Resources" and its "Custom Links" submenu popped up; returns the submenu.
QMenu* open_custom_links(QWidget& w)
{
    QMenu* menu = resources(w)->menu();
    menu->popup(w.mapToGlobal(QPoint(300, 30)));
    // Only a warning, because QVERIFY leaves a function with a plain return and so cannot be used
    // in one that returns a pointer.
    if (!QTest::qWaitForWindowExposed(menu)) qWarning("menu not exposed");
    QMenu* custom = resources(w)->custom_links_menu();
    // Highlights the submenu's own row first, then places the submenu at the right edge of the
    // parent, level with the top of that row.
    menu->setActiveAction(custom->menuAction());
    custom->popup(menu->mapToGlobal(QPoint(menu->width(), menu->actionGeometry(custom->menuAction()).top())));
    if (!QTest::qWaitForWindowExposed(custom)) qWarning("submenu not exposed");
    return custom;
}

// The entry's rectangle is in the menu's own coordinates, which is what mouseClick takes. The menu
// should already be popped up, so that its rows are laid out and can receive the click.
void right_click(QMenu* menu, QAction* entry)
{
    QTest::mouseClick(menu, Qt::RightButton, {}, menu->actionGeometry(entry).center());
}

// The text must match exactly, case included. Without a match the result is null, so callers
// either test it or rely on the entry being there.
QAction* action_named(const QList<QAction*>& actions, const QString& text)
{
    for (QAction* a : actions)
        if (a->text() == text) return a;
    return nullptr;
}

using testsupport::choose_in_next_popup;

// Fills the next link dialog and presses OK (or Cancel); `seen` receives what it held first.
testsupport::ModalHandle fill_next_link_dialog(const QString& title, const QString& url, bool ok = true,
                                               QPair<QString, QString>* seen = nullptr)
{
    // The lambda runs later and holds copies of the strings, but of `seen` only the pointer, so
    // the pair it points to must live until the dialog has been handled.
    return testsupport::on_next_modal(QStringLiteral("Quenmira \u2014 Custom Link"), [=](QWidget* w) {
        // The cast is unchecked: the window title given above is what ties the handler to this
        // dialog class.
        auto* dialog = static_cast<UserLinkDialog*>(w);
        if (seen) *seen = {dialog->title_edit->text(), dialog->url_edit->text()};
        dialog->title_edit->setText(title);
        dialog->url_edit->setText(url);
        // OK goes through the button and not through accept(), so the button's enabled state
        // counts: click() on a disabled button does nothing.
        if (ok)
            dialog->_buttons()->button(QDialogButtonBox::Ok)->click();
        else
            dialog->reject();
    });
}

void write_links_file(const QByteArray& bytes)
{
    // The directory may not exist yet when a test writes the file before making a window.
    QDir().mkpath(QFileInfo(custom_links::custom_links_path()).absolutePath());
    QFile f(custom_links::custom_links_path());
    // A failure here marks the test as failed but returns from this helper only; the calling test
    // runs on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Opening with WriteOnly has emptied any earlier file, and the bytes are flushed when `f` is
    // destroyed at the end of the function.
    f.write(bytes);
}

}  // namespace

// Qt Test finds the tests through the private slots: init() and cleanup() run around every test
// and every data row, and a slot ending in _data supplies the rows for the slot of the same name.
// State shared between the steps of one test lives in the members below and is set anew by init().
class TestResourcesMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void menus_in_place();
    void fixed_links_open_in_browser();
    void link_dialog_ok_and_normalisation_data();
    void link_dialog_ok_and_normalisation();
    void addresses_that_are_no_web_links_are_refused_data();
    void addresses_that_are_no_web_links_are_refused();
    void keyboard_and_pointer_reach_custom_links();
    void failing_opener_is_reported_data();
    void failing_opener_is_reported();
    void add_links_and_refuse_duplicates();
    void edit_then_delete_by_shared_title();
    void delete_answered_no_keeps_link();
    void links_survive_restart_in_order();
    void only_web_links_are_opened();
    void damaged_file_and_write_failure();
    void grab_menu_and_dialog();

private:
    // Links already in the file appear in the new window's menu, so tests that need some at the
    // start write the file before calling this.
    static std::unique_ptr<QuenmiraApp> window() { return testsupport::exposed_library_window(); }
    void add_link(QuenmiraApp& w, const QString& title, const QString& url);
    std::unique_ptr<testsupport::LibraryEnvironment> data_;  // data dir, settings, store and keychain of one case
    QList<QUrl> opened_;       // what the desktop was asked to open
    bool opener_works_ = true;  // false: the desktop cannot open anything
};

void TestResourcesMenu::init()
{
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
    opened_.clear();
    opener_works_ = true;
    // The recorder reads `opener_works_` at each call, so a test can switch between success and
    // failure while its window is open.
    system_open::_set_url_opener([this](const QUrl& url) {
        opened_ << url;
        return opener_works_;
    });
}

// The windows are locals of the test functions, so they are gone before the environment is
// released here. The recorder is taken out as well, since it points to this object.
void TestResourcesMenu::cleanup()
{
    system_open::_set_url_opener({});
    data_.reset();
}

// Takes the user's whole route: the File menu action opens the dialog, and the handler armed
// beforehand fills it and presses OK. Passing means that the dialog was filled in, not that the
// link was stored; a duplicate gets through here too, so callers check the list themselves.
void TestResourcesMenu::add_link(QuenmiraApp& w, const QString& title, const QString& url)
{
    auto handle = fill_next_link_dialog(title, url);
    action_named(w._file_menu()->actions(), QStringLiteral("Add Custom Link"))->trigger();
    QVERIFY2(handle->acted, qPrintable(handle->error));
}

void TestResourcesMenu::menus_in_place()
{
    auto w = window();
    const QStringList bar = texts(w->menuBar()->actions());
    const qsizetype at = bar.indexOf(QStringLiteral("Resources"));
    // `at > 0` rules out a missing menu (-1) as well as one in first place.
    QVERIFY2(
        at > 0 && bar.value(at + 1) == QStringLiteral("Tools") && bar.indexOf(QStringLiteral("Recommend Citation(s)")) < at,
        qPrintable(bar.join(u'|')));
    QCOMPARE(texts(resources(*w)->menu()->actions()),
             (QStringList{"Google Scholar", "ResearchGate", "JSTOR", "CORE", "SpringerLink", "ScienceDirect",
                          "DOAJ (Directory of Open Access Journals)", "---", "Custom Links"}));
    const QStringList file = texts(w->_file_menu()->actions());
    // value() yields an empty string for an index out of range. Were "Settings" missing, the index
    // would be -1 - 1 = -2 and the comparison would fail with a readable message instead of an
    // assertion.
    QCOMPARE(file.value(file.indexOf(QStringLiteral("Settings")) - 1), QStringLiteral("Add Custom Link"));
    QCOMPARE(file.value(file.indexOf(QStringLiteral("Add Custom Link")) - 1), QStringLiteral("Replace PDF"));
}

// Triggers the entries that are neither a separator nor a submenu. Of the nine rows listed in
// menus_in_place(), that leaves seven.
void TestResourcesMenu::fixed_links_open_in_browser()
{
    auto w = window();
    for (QAction* a : resources(*w)->menu()->actions())
        if (!a->isSeparator() && !a->menu()) a->trigger();
    QCOMPARE(opened_.size(), 7);
    QSet<QString> hosts;
    for (const QUrl& url : opened_) {
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        hosts << url.host();
    }
    // The set drops repeats, so seven hosts from seven addresses means that no two entries lead to
    // the same site.
    QCOMPARE(hosts.size(), 7);
    QVERIFY(hosts.contains(QStringLiteral("scholar.google.com")));
    QVERIFY(hosts.contains(QStringLiteral("doaj.org")));
}

void TestResourcesMenu::link_dialog_ok_and_normalisation_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok_enabled");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("no scheme") << "A"
                               << "  example.org/x " << true << "https://example.org/x";
    // The scheme is recognised whatever its case, and the address is then kept as typed, not
    // lowered.
    QTest::newRow("HTTP in capitals") << "A"
                                      << "HTTP://EXAMPLE.ORG" << true << "HTTP://EXAMPLE.ORG";
    QTest::newRow("https kept") << " A "
                                << "https://a.example" << true << "https://a.example";
    // Taken as a generic URL, "localhost:" would read as a scheme. The row requires it to be
    // treated as a host with a port, and so to get the prefix.
    QTest::newRow("host and port") << "A"
                                   << "localhost:8080/x" << true << "https://localhost:8080/x";
    // For rows with OK disabled the last column is not compared, because the test returns before
    // reaching it.
    QTest::newRow("blank title") << "   "
                                 << "example.org" << false << "";
    QTest::newRow("blank url") << "A"
                               << " \t " << false << "";
}

void TestResourcesMenu::link_dialog_ok_and_normalisation()
{
    QFETCH(QString, title);
    QFETCH(QString, url);
    QFETCH(bool, ok_enabled);
    QFETCH(QString, normalised);
    UserLinkDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quenmira \u2014 Custom Link"));
    QCOMPARE(dialog.minimumSize(), QSize(400, 150));
    QCOMPARE(dialog.title_edit->placeholderText(), QStringLiteral("Enter link title."));
    QCOMPARE(dialog.url_edit->placeholderText(), QStringLiteral("Enter URL (including https://)."));
    QPushButton* ok = dialog._buttons()->button(QDialogButtonBox::Ok);
    // Both fields are still empty, so OK must start out disabled.
    QVERIFY(!ok->isEnabled());
    dialog.title_edit->setText(title);
    dialog.url_edit->setText(url);
    QCOMPARE(ok->isEnabled(), ok_enabled);
    // Called directly, past the button, to show that accept() itself turns blank input away: the
    // result then stays at Rejected.
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, ok_enabled);
    if (!ok_enabled) return;
    QCOMPARE(dialog.url_edit->text(), normalised);  // written back on acceptance
    QCOMPARE(dialog.get_data(), qMakePair(title.trimmed(), normalised));
}

// None of these is blank, so OK can be pressed and the refusal has to come from the check of the
// address. The last two rows have a web scheme but no usable host.
void TestResourcesMenu::addresses_that_are_no_web_links_are_refused_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("javascript in capitals") << "JavaScript:alert(document.cookie)";
    QTest::newRow("mail") << "mailto:someone@example.org";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://files.example/";
    QTest::newRow("https without host") << "https://";
    QTest::newRow("blank host") << "http:// /x";
}

void TestResourcesMenu::addresses_that_are_no_web_links_are_refused()
{
    QFETCH(QString, url);
    auto w = window();
    // Filled in by the handler and compared after the dialog has closed, where a failed check ends
    // the test itself. Inside the lambda it would only end the lambda.
    struct Seen {
        bool open = false;
        QString problem;
        QString url_text;
    };
    auto seen = std::make_shared<Seen>();
    auto handle = testsupport::on_next_modal(QStringLiteral("Quenmira \u2014 Custom Link"), [seen, url](QWidget* widget) {
        auto* dialog = static_cast<UserLinkDialog*>(widget);
        dialog->title_edit->setText(QStringLiteral("Mine"));
        dialog->url_edit->setText(url);
        dialog->_buttons()->button(QDialogButtonBox::Ok)->click();
        // Read straight after the click: a dialog that is still visible has not accepted the
        // address.
        seen->open = dialog->isVisible();
        // isVisibleTo() asks whether the label itself is hidden, apart from whether the dialog is
        // on the screen.
        seen->problem = dialog->_problem()->isVisibleTo(dialog) ? dialog->_problem()->text() : QString();
        seen->url_text = dialog->url_edit->text();
        // Mended, it is accepted.
        dialog->url_edit->setText(QStringLiteral("example.org/mine"));
        QVERIFY(!dialog->_problem()->isVisibleTo(dialog));  // gone once the text changes
        dialog->_buttons()->button(QDialogButtonBox::Ok)->click();
    });
    action_named(w->_file_menu()->actions(), QStringLiteral("Add Custom Link"))->trigger();
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QVERIFY2(seen->open, "the dialog must stay open");
    QCOMPARE(seen->problem, user_link::NOT_A_WEB_ADDRESS);
    QCOMPARE(seen->url_text, url);  // as typed, not "https://" + it
    // The refusal is shown within the dialog; no message box is involved.
    QCOMPARE(dialogs::history().size(), 0);
    // Exactly one link is stored, the mended one, so the refused address left no trace in the
    // file.
    QCOMPARE(custom_links::read_custom_links(), (QList<CustomLink>{{"Mine", "https://example.org/mine"}}));
}

void TestResourcesMenu::keyboard_and_pointer_reach_custom_links()
{
    QVERIFY(custom_links::write_custom_links(
        {{"One", "https://one.example"}, {"Two & more", "https://two.example"}, {"Three", "https://three.example"}}));
    auto w = window();
    QMenu* custom = open_custom_links(*w);
    const QList<QAction*> entries = link_entries(*w);
    // The highlight may follow the pointer with a delay, hence the retrying comparison for each
    // row.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        QTest::mouseMove(custom, custom->actionGeometry(entries.at(i)).center());
        QTRY_COMPARE(custom->activeAction(), entries.at(i));
    }
    // Without this the highlight left by the pointer would be the starting point, and the first
    // Down would not land on entry 0.
    custom->setActiveAction(nullptr);
    QTest::keyClick(custom, Qt::Key_Down);
    QCOMPARE(custom->activeAction(), entries.at(0));
    QTest::keyClick(custom, Qt::Key_Down);
    QCOMPARE(custom->activeAction(), entries.at(1));
    QTest::keyClick(custom, Qt::Key_Return);
    QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("https://two.example"))});
    QTRY_VERIFY(!custom->isVisible());

    // The context-menu key offers Edit and Delete for the highlighted link.
    custom = open_custom_links(*w);
    // The submenu was opened afresh, so three presses lead to the third link, "Three". That is why
    // "One" and "Two & more" are the ones left afterwards.
    QTest::keyClick(custom, Qt::Key_Down);
    QTest::keyClick(custom, Qt::Key_Down);
    QTest::keyClick(custom, Qt::Key_Down);
    // Choosing Delete brings up a confirmation at once, so its answer must be ready before the key
    // is pressed.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    auto chosen = choose_in_next_popup(QStringLiteral("Delete"));
    QTest::keyClick(custom, Qt::Key_Menu);
    QVERIFY(*chosen);
    QCOMPARE(link_labels(*w), (QStringList{"One", "Two & more"}));
    // Still the single address opened with Return above: deleting a link does not open it.
    QCOMPARE(opened_.size(), 1);
}

void TestResourcesMenu::failing_opener_is_reported_data()
{
    QTest::addColumn<QString>("entry");  // "" : the first custom link
    QTest::addColumn<QUrl>("url");
    QTest::newRow("fixed link") << "JSTOR" << QUrl(QStringLiteral("https://www.jstor.org/"));
    QTest::newRow("custom link") << "" << QUrl(QStringLiteral("https://lab.example/wiki?page=1"));
}

void TestResourcesMenu::failing_opener_is_reported()
{
    QFETCH(QString, entry);
    QFETCH(QUrl, url);
    QVERIFY(custom_links::write_custom_links({{"Lab wiki", "https://lab.example/wiki?page=1"}}));
    auto w = window();
    // Switched off once the window exists; the recorder still notes the address but now reports
    // failure.
    opener_works_ = false;
    LogCapture log;
    // value(0) gives null for an empty list, which the next check catches before the action is
    // used.
    QAction* action = entry.isEmpty() ? link_entries(*w).value(0) : action_named(resources(*w)->menu()->actions(), entry);
    QVERIFY(action);
    action->trigger();
    QCOMPARE(opened_, QList<QUrl>{url});
    QCOMPARE(dialogs::history().size(), 1);
    const dialogs::Shown box = dialogs::history().first();
    QCOMPARE(box.title, QStringLiteral("Link Not Opened"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The address must stand on a line of its own. Whatever follows that line is not compared.
    QVERIFY2(box.text.startsWith(QStringLiteral("The link could not be opened:\n") + url.toString() + u'\n'),
             qPrintable(box.text));
    QVERIFY(log.contains(QStringLiteral("WARNING"), QStringLiteral("Could not open ") + url.toString()));

    // When it opens, nothing is said.
    dialogs::clear_history();
    opener_works_ = true;
    action->trigger();
    QCOMPARE(dialogs::history().size(), 0);
}

void TestResourcesMenu::add_links_and_refuse_duplicates()
{
    auto w = window();
    add_link(*w, QStringLiteral("  Müller Lab  "), QStringLiteral("example.org/müller"));
    add_link(*w, QStringLiteral("Second"), QStringLiteral("http://second.example"));
    QCOMPARE(dialogs::history().size(), 0);
    QCOMPARE(link_labels(*w), (QStringList{"Müller Lab", "Second"}));
    QCOMPARE(custom_links::read_custom_links(),
             (QList<CustomLink>{{"Müller Lab", "https://example.org/müller"}, {"Second", "http://second.example"}}));

    // The address is new and the title differs only in case, so a title match alone makes a
    // duplicate, letters outside ASCII included.
    add_link(*w, QStringLiteral("MÜLLER LAB"), QStringLiteral("https://other.example"));
    // The reverse case: a new title with an address already in the list is refused too.
    add_link(*w, QStringLiteral("Third"), QStringLiteral("http://second.example"));
    QCOMPARE(dialogs::history().size(), 2);
    for (const dialogs::Shown& box : dialogs::history()) {
        QCOMPARE(box.title, QStringLiteral("Duplicate Link"));
        QCOMPARE(box.text, QStringLiteral("This link already exists."));
        QCOMPARE(box.icon, QMessageBox::Warning);
    }
    // Cancelled: nothing at all.
    auto handle = fill_next_link_dialog(QStringLiteral("Fourth"), QStringLiteral("https://4.example"), false);
    action_named(w->_file_menu()->actions(), QStringLiteral("Add Custom Link"))->trigger();
    QVERIFY(handle->acted);
    QCOMPARE(custom_links::read_custom_links().size(), 2);
    QCOMPARE(link_labels(*w), (QStringList{"Müller Lab", "Second"}));
}

void TestResourcesMenu::edit_then_delete_by_shared_title()
{
    QVERIFY(custom_links::write_custom_links({{"One", "https://one.example"}, {"Two", "https://two.example"}}));
    auto w = window();
    QMenu* custom = open_custom_links(*w);
    QAction* second = link_entries(*w).value(1);
    QVERIFY(second);

    // Edited to the first link's title: allowed.
    QPair<QString, QString> prefilled;
    // Armed in advance because right_click() sets off the whole chain: the popup, the choice of
    // Edit, and then the dialog.
    auto handle = fill_next_link_dialog(QStringLiteral("One"), QStringLiteral("two.example/new"), true, &prefilled);
    auto chosen = choose_in_next_popup(QStringLiteral("Edit"));
    right_click(custom, second);
    QVERIFY(*chosen);
    QVERIFY(!custom->isVisible());  // closed as after any choice
    QVERIFY2(handle->acted, qPrintable(handle->error));
    // The dialog must open with the values of the clicked link, taken before the handler overwrote
    // them.
    QCOMPARE(prefilled, qMakePair(QStringLiteral("Two"), QStringLiteral("https://two.example")));
    // The edited link keeps its second place, and its address has gone through the same
    // normalisation as a new one.
    QCOMPARE(custom_links::read_custom_links(),
             (QList<CustomLink>{{"One", "https://one.example"}, {"One", "https://two.example/new"}}));
    QCOMPARE(link_labels(*w), (QStringList{"One", "One"}));

    // Deleting by that title removes both.
    custom = open_custom_links(*w);
    // Fetched again after the edit instead of reusing an earlier pointer, as the actions belong to
    // the menu.
    QAction* first = link_entries(*w).value(0);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    chosen = choose_in_next_popup(QStringLiteral("Delete"));
    right_click(custom, first);
    QVERIFY(*chosen);
    QCOMPARE(dialogs::history().size(), 1);
    const dialogs::Shown box = dialogs::history().first();
    QCOMPARE(box.title, QStringLiteral("Delete Link"));
    QCOMPARE(box.text, QStringLiteral("Are you sure you want to delete this link?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    // With No as the default, pressing Return by reflex keeps the links.
    QCOMPARE(box.default_button, QStringLiteral("No"));
    // One confirmation empties the list, since deletion goes by title and both links are now
    // called "One".
    QCOMPARE(custom_links::read_custom_links(), QList<CustomLink>());
    QCOMPARE(link_labels(*w), QStringList());
}

void TestResourcesMenu::delete_answered_no_keeps_link()
{
    QVERIFY(custom_links::write_custom_links({{"One", "https://one.example"}}));
    auto w = window();
    QMenu* custom = open_custom_links(*w);
    QAction* entry = link_entries(*w).value(0);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    auto chosen = choose_in_next_popup(QStringLiteral("Delete"));
    right_click(custom, entry);
    QVERIFY(*chosen);
    QCOMPARE(custom_links::read_custom_links().size(), 1);
    QCOMPARE(link_labels(*w), QStringList{"One"});
    QCOMPARE(opened_.size(), 0);  // a right click never opens the link
}

void TestResourcesMenu::links_survive_restart_in_order()
{
    {
        // The inner block destroys this window before the next one is made. Both use the same data
        // environment, so the second can only know the links from what was saved.
        auto w = window();
        add_link(*w, QStringLiteral("Zeta"), QStringLiteral("https://z.example"));
        add_link(*w, QStringLiteral("Alpha 信任"), QStringLiteral("https://a.example"));
        add_link(*w, QStringLiteral("Mid \"quoted\" <b>"), QStringLiteral("https://m.example"));
    }
    auto w = window();
    // The order is that of adding, not alphabetical, and the quotes, the angle brackets and the
    // non-Latin letters come back unchanged.
    QCOMPARE(link_labels(*w), (QStringList{"Zeta", "Alpha 信任", "Mid \"quoted\" <b>"}));
}

void TestResourcesMenu::only_web_links_are_opened()
{
    // Written straight to the file because the dialog would not accept the first two addresses.
    write_links_file(R"json([{"title": "Script", "url": "javascript:alert(1)"},
                         {"title": "Local", "url": "file:///etc/passwd"},
                         {"title": "Web", "url": "https://web.example/page"}])json");
    auto w = window();
    LogCapture log;
    const QList<QAction*> entries = link_entries(*w);
    // All three are listed; the restriction applies when a link is opened, not when the list is
    // loaded.
    QCOMPARE(entries.size(), 3);
    for (QAction* entry : entries) {
        // Opened anew on every pass, since choosing an entry closes the menu.
        QMenu* custom = open_custom_links(*w);
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
        QTest::mouseClick(custom, Qt::LeftButton, {}, custom->actionGeometry(entry).center());
    }
    QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("https://web.example/page"))});
    // One warning and one box for each of the two refused links, and neither for the web page.
    QCOMPARE(log.lines(QStringLiteral("WARNING")).size(), 2);
    QCOMPARE(dialogs::history().size(), 2);
    QCOMPARE(dialogs::history().at(0).title, QStringLiteral("Link Not Opened"));
    QVERIFY(dialogs::history().at(1).text.endsWith(QStringLiteral("file:///etc/passwd")));
    // The answer set for the web link met no box. Dropping it keeps it from answering one in a
    // later test.
    dialogs::clear_answers();
}

void TestResourcesMenu::damaged_file_and_write_failure()
{
    // Well-formed JSON of the wrong shape, an object where a list is expected, which the menu
    // shows as no links.
    write_links_file(R"({"title": "not a list", "url": "https://x.example"})");
    auto w = window();
    QCOMPARE(link_labels(*w), QStringList());
    add_link(*w, QStringLiteral("New"), QStringLiteral("https://new.example"));
    // After the add, the old file must still be there under a new name with a varying ending,
    // hence the wildcard.
    const QStringList aside = QDir(data_->path()).entryList({QStringLiteral("custom_links.json.unreadable-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(custom_links::read_custom_links(), (QList<CustomLink>{{"New", "https://new.example"}}));
    // The user hears of the kept file, by its new name.
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("File Kept Aside"));
    QVERIFY(dialogs::history().first().text.contains(QDir::toNativeSeparators(QDir(data_->path()).filePath(aside.first()))));
    dialogs::clear_history();

    // Nothing can be written any more: the user is told, and the menu keeps the link.
    const QString path = custom_links::custom_links_path();
    QVERIFY(QFile::remove(path));
    // The file is replaced by a link into a directory "gone" that this test does not create, so
    // opening the path for writing fails.
    QVERIFY(QFile::link(QDir(data_->path()).filePath(QStringLiteral("gone/links.json")), path));
    LogCapture log;
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    add_link(*w, QStringLiteral("Newer"), QStringLiteral("https://newer.example"));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to save custom links to ") + path));
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Link Not Saved"));
    // "Newer" is listed although saving failed, so the user can still use it in this session.
    QCOMPARE(link_labels(*w), (QStringList{"New", "Newer"}));
}

void TestResourcesMenu::grab_menu_and_dialog()
{
    QVERIFY(custom_links::write_custom_links({{"Lab wiki", "https://wiki.example"},
                                                {"Müller Lab 信任", "https://m.example"},
                                                {"Preprints", "https://p.example"}}));
    auto w = window();
    QMenu* menu = resources(*w)->menu();
    menu->popup(w->mapToGlobal(QPoint(300, 30)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QMenu* custom = resources(*w)->custom_links_menu();
    custom->popup(menu->mapToGlobal(QPoint(menu->width(), menu->actionGeometry(custom->menuAction()).top())));
    QVERIFY(QTest::qWaitForWindowExposed(custom));
    // The pictures are meant for looking at: the test checks that they could be saved, not what
    // they show.
    const QDir out(testsupport::scratch_root());
    QVERIFY(menu->grab().save(out.filePath(QStringLiteral("resources_menu.png"))));
    QVERIFY(custom->grab().save(out.filePath(QStringLiteral("custom_links_menu.png"))));
    custom->close();
    menu->close();

    // Declared after the window that is its parent, so it is destroyed first. In the other order
    // the parent would try to delete an object on the stack.
    UserLinkDialog dialog(w.get());
    dialog.title_edit->setText(QStringLiteral("Müller Lab"));
    dialog.url_edit->setText(QStringLiteral("example.org/lab"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Typing can begin at once, as the title field has the focus when the dialog opens.
    QCOMPARE(QApplication::focusWidget(), dialog.title_edit);
    QVERIFY(dialog.grab().save(out.filePath(QStringLiteral("user_link_dialog.png"))));
    dialog.url_edit->setText(QStringLiteral("javascript:alert(1)"));
    // Refused, so the dialog stays up and the next picture shows it in that state.
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.grab().save(out.filePath(QStringLiteral("user_link_dialog_refused.png"))));
    qInfo("grabbed into %s", qPrintable(out.path()));
}

// Supplies main() with the application object that the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestResourcesMenu)
#include "tst_resources_menu.moc"
