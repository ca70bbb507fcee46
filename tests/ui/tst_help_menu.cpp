/*
 * Puts a freshly built Help menu on a main window before each test, triggers its entries by their
 * visible text and compares what follows: dialogs noted in the history, or mailto addresses caught
 * by the recorder. Setup clears the dialog history first, then creates the menu and starts
 * catching; teardown stops catching and empties the menu bar, so one test's menu is gone before
 * the next is built. The window and the recorder are shared by the tests, while the menu pointer
 * is replaced for each.
 */
#include "modules/system_open.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/url_recorder.h"
#include "ui/help_menu.h"
#include "widgets/dialogs.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

class TestHelpMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void entries_in_order();
    void about_box();
    void mail_links_data();
    void mail_links();
    void failed_mail_link_is_reported();
    void disclaimer_entry_runs_the_dialog();

private:
    QAction* action(const QString& text);
    QMainWindow window_;
    QMenu* menu_ = nullptr;
    testsupport::UrlRecorder catcher_;
};

void TestHelpMenu::init()
{
    dialogs::reset();
    menu_ = help_menu::create_help_menu(window_.menuBar(), &window_);
    catcher_.listen({QStringLiteral("mailto")});
}

void TestHelpMenu::cleanup()
{
    catcher_.stop();
    window_.menuBar()->clear();
}

// The text must match exactly, including case; an entry that is not there gives null.
QAction* TestHelpMenu::action(const QString& text)
{
    for (QAction* a : menu_->actions())
        if (a->text() == text) return a;
    return nullptr;
}

void TestHelpMenu::entries_in_order()
{
    QCOMPARE(menu_->title(), QStringLiteral("Help"));
    QCOMPARE(window_.menuBar()->actions().last(), menu_->menuAction());
    QStringList entries;
    // Separators have no text to compare, so a dashed mark takes their place and the single list
    // comparison also fixes where the separator stands.
    for (QAction* a : menu_->actions()) entries << (a->isSeparator() ? QStringLiteral("---") : a->text());
    QCOMPARE(entries, (QStringList{"About", "Disclaimer", "---", "Contact support", "Have an Idea?"}));
}

void TestHelpMenu::about_box()
{
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    action(QStringLiteral("About"))->trigger();
    QCOMPARE(dialogs::history().size(), 1);
    const dialogs::Shown about = dialogs::history().first();
    QCOMPARE(about.title, QStringLiteral("About Quenmira"));
    QCOMPARE(about.icon, QMessageBox::Information);
    QCOMPARE(about.format, Qt::RichText);
    QCOMPARE(about.text,
             QStringLiteral("Quenmira version: v.1.0.0.2<br><br>Release: Mk2<br>Developed by Brenwold Digital Hub<br>"));
}

void TestHelpMenu::mail_links_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("subject");
    QTest::newRow("support") << "Contact support"
                             << "mailto:support@brenwold.com?subject=Assistance%20required"
                             << "Assistance required";
    QTest::newRow("idea") << "Have an Idea?"
                          << "mailto:support@brenwold.com?subject=I%20have%20an%20Idea"
                          << "I have an Idea";
}

void TestHelpMenu::mail_links()
{
    QFETCH(QString, entry);
    QFETCH(QString, url);
    QFETCH(QString, subject);
    action(entry)->trigger();
    QCOMPARE(catcher_.urls.size(), 1);
    // The encoded form shows that blanks travel as %20; the decoded query below shows that the
    // subject reads as plain words again.
    QCOMPARE(QString::fromUtf8(catcher_.urls.first().toEncoded()), url);
    QCOMPARE(catcher_.urls.first().query(QUrl::FullyDecoded), QStringLiteral("subject=") + subject);
}

// Without a mail program the link is named in a warning instead of nothing happening.
void TestHelpMenu::failed_mail_link_is_reported()
{
    catcher_.stop();
    system_open::_set_url_opener([](const QUrl&) { return false; });
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    action(QStringLiteral("Contact support"))->trigger();
    // Put back before the checks: a failing QCOMPARE returns from the function at once, and the
    // refusing opener would stay in place for later tests.
    system_open::_set_url_opener({});
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Link Not Opened"));
    QVERIFY2(dialogs::history().last().text.contains(QStringLiteral("mailto:support@brenwold.com")),
             qPrintable(dialogs::history().last().text));
}

void TestHelpMenu::disclaimer_entry_runs_the_dialog()
{
    QWidget* seen_parent = nullptr;
    bool was_modal = false;
    // Armed before the trigger, because a modal dialog holds trigger() until it is closed; the
    // reject() inside is what lets the test go on.
    auto handle = testsupport::on_next_modal(QStringLiteral("Important Note from Quenmira"), [&](QWidget* w) {
        seen_parent = w->parentWidget();
        was_modal = w->isModal();
        testsupport::reject(w);
    });
    action(QStringLiteral("Disclaimer"))->trigger();
    // Checked first, so that a dialog that was not handled is reported with its reason and not as
    // a wrong parent.
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(seen_parent, &window_);
    QVERIFY(was_modal);
}

QTEST_MAIN(TestHelpMenu)
#include "tst_help_menu.moc"
