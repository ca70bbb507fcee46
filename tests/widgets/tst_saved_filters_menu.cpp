/*
 * Drives the main window's "My Searches" menu, its two filter toolbar buttons and the dialog that
 * manages saved filters, as a user would with mouse and keyboard. A test usually writes the list
 * of saved filters first, then opens a window, acts on the menu as found in the menu bar, and
 * compares the filter field, the stored list and the boxes shown. Answers to boxes and choices in
 * popups are set up before the action that opens them, because they are used up while that action
 * runs. Saving or removing a filter replaces the menu, so tests look it up again afterwards
 * instead of keeping the old pointer. Each test and each data row gets a fresh data environment
 * from init().
 */
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "modules/saved_filters.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "widgets/saved_filters_menu.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>

#include <memory>

using testsupport::LogCapture;

namespace {

// Titles in bar order, so that a test can check the neighbours of a menu as well as its presence.
QStringList bar_titles(QuenmiraApp& w)
{
    QStringList out;
    for (QAction* a : w.menuBar()->actions()) out << a->text();
    return out;
}

// Searches the bar on each call, since a rebuild puts a different QMenu there. Gives nullptr when
// no menu has that title; the callers use the result unchecked, so a missing menu crashes the test
// instead of failing it.
QMenu* my_searches(QuenmiraApp& w)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("My Searches")) return a->menu();
    return nullptr;
}

// The saved-filter entries: actions that carry their filter text.
QList<QAction*> entries(QMenu* menu)
{
    QList<QAction*> out;
    // "Clear Filter" carries no data, so it is left out here and index 0 is the first saved
    // filter.
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->data().isValid()) out << a;
    return out;
}

// The whole menu as text, for comparison with one expected list. A saved filter is given by its
// data and not by its label, because the label doubles "&" and may be cut short; other actions
// have only their label to show.
QStringList entry_texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("---");
        else if (a->data().isValid())
            out << a->data().toString();
        else
            out << a->text();
    }
    return out;
}

// The menu popped up near the window's top left, exposed.
QMenu* popped_up(QuenmiraApp& w)
{
    QMenu* menu = my_searches(w);
    menu->popup(w.mapToGlobal(QPoint(40, 40)));
    // Only a warning, because QVERIFY returns without a value and so cannot be used in a function
    // that returns a pointer.
    if (!QTest::qWaitForWindowExposed(menu)) qWarning("menu not exposed");
    return menu;
}

// The point is in the menu's own coordinates, as QTest's mouse functions expect. For an entry
// scrolled out of view it lies outside the menu's rectangle, which the scrolling test makes use
// of.
QPoint centre_of(QMenu* menu, QAction* action)
{
    return menu->actionGeometry(action).center();
}

// Compares the label exactly, so a text with "&" must be given in its doubled form. Returns
// nullptr when nothing matches.
QAction* action_named(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

using testsupport::read_bytes;

using testsupport::choose_in_next_popup;

// Stores one article per pair of title and flag, all with the same author, so filter matches in
// the tests depend on the title. A failed save marks the test as failed but returns from this
// helper only; the calling test still runs on.
void seed(const QList<QPair<QString, bool>>& titles_flagged)
{
    for (const auto& [title, flagged] : titles_flagged)
        QVERIFY(db_handler::save_review({{"title", title}, {"authors", "Author, A."}, {"flagged", flagged}}));
}

}  // namespace

// QTest runs the private slots as tests. A slot ending in _data supplies the rows for the slot of
// the same name without that ending, and init() and cleanup() run around each row, so rows share
// no stored filters or articles.
class TestSavedFiltersMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void menu_place_and_save_button();
    void save_filter_data();
    void save_filter();
    void apply_from_menu();
    void keyboard_reaches_every_entry_data();
    void keyboard_reaches_every_entry();
    void keyboard_opens_the_remove_entry();
    void hover_highlights_each_entry();
    void many_entries_scroll_within_the_screen();
    void remove_through_context_menu_data();
    void remove_through_context_menu();
    void clear_filter_in_both_views();
    void damaged_file_gives_clear_filter_only();
    void kept_file_is_told_once();
    void write_failure_is_not_reported_as_saved();
    void long_and_non_ascii_filters();
    void manage_dialog_removes_current_item();
    void grab_open_menu();

private:
    // The test owns the window as a local, so it is destroyed when the test returns, before
    // cleanup() takes away the data environment. Filters meant to be in the menu from the start
    // are saved before this call.
    static std::unique_ptr<QuenmiraApp> window() { return testsupport::exposed_library_window(); }
    std::unique_ptr<testsupport::LibraryEnvironment> data_;  // data dir, settings, store and keychain of one case
};

void TestSavedFiltersMenu::init()
{
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
}

void TestSavedFiltersMenu::cleanup()
{
    // Runs after a failed test too, so the next case does not start with leftovers of this one.
    data_.reset();
}

void TestSavedFiltersMenu::menu_place_and_save_button()
{
    saved_filters::save_saved_filters({"trust"});
    auto w = window();
    // Asks the bar again on each call, so the same check serves before and after the rebuilds. "at
    // > 0" rejects both a missing menu (-1) and one with nothing to its left; value() gives an
    // empty string past the end, so a missing right neighbour yields false and no assertion.
    auto place = [&w]() {
        const QStringList titles = bar_titles(*w);
        const qsizetype at = titles.indexOf(QStringLiteral("My Searches"));
        return at > 0 && titles.value(at - 1) == QStringLiteral("Reading List") &&
               titles.value(at + 1) == QStringLiteral("Recommend Citation(s)");
    };
    QVERIFY2(place(), qPrintable(bar_titles(*w).join(u'|')));
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"trust", "---", "Clear Filter"}));

    QToolBar* bar = w->filter_toolbar();
    QList<QPushButton*> buttons;
    // The cast drops toolbar items that are not push buttons, so the count and positions below
    // concern buttons only.
    for (QAction* a : bar->actions())
        if (auto* b = qobject_cast<QPushButton*>(bar->widgetForAction(a))) buttons << b;
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons.at(0)->text(), QStringLiteral("Clear Filter"));
    QCOMPARE(buttons.at(1)->text(), QStringLiteral("Save Filter"));
    QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("Click to save current filter for quick access"));

    // Rebuilt twice: still in its place, a new menu each time, no stray copies.
    const QPointer<QMenu> first = my_searches(*w);
    // Both clicks save the same text. The second adds nothing, so "voice" is expected once in the
    // final list, behind "trust", although the menu has been rebuilt two times.
    w->filter_lineedit->setText(QStringLiteral("voice"));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    QVERIFY2(place(), qPrintable(bar_titles(*w).join(u'|')));
    QCOMPARE(bar_titles(*w).count(QStringLiteral("My Searches")), 1);
    QVERIFY(my_searches(*w) != first);
    // Retries with events being processed, since the old menu may be deleted later than the moment
    // it leaves the bar. The QPointer turns null on deletion, which makes this check possible.
    QTRY_VERIFY(first.isNull());
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"trust", "voice", "---", "Clear Filter"}));
}

void TestSavedFiltersMenu::save_filter_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box_title");
    QTest::addColumn<QString>("box_text");
    QTest::addColumn<QStringList>("after");
    // Whitespace is taken off the ends only: the two spaces inside "remote  teams" must survive in
    // both the message and the list.
    QTest::newRow("trimmed") << QStringList{} << "  remote  teams \t"
                             << "Filter Saved"
                             << "The filter 'remote  teams' has been saved." << QStringList{"remote  teams"};
    // The box quotes what was typed, 'TRUST', while the list keeps its existing spelling "Trust"
    // and gains no second entry.
    QTest::newRow("case duplicate") << QStringList{"Trust"} << "TRUST"
                                    << "Filter Saved"
                                    << "The filter 'TRUST' has been saved." << QStringList{"Trust"};
    // Three spaces count as no filter once trimmed, so the user gets a warning and the list stays
    // as it was.
    QTest::newRow("empty") << QStringList{"Trust"} << "   "
                           << "No Filter"
                           << "Please enter a filter to save." << QStringList{"Trust"};
    // Quotes, tags and "&" must come through unchanged in the box text and in the stored filter,
    // with no escaping added to either.
    QTest::newRow("quotes and markup") << QStringList{} << "\"<b>x</b>\" & 'y'"
                                       << "Filter Saved"
                                       << "The filter '\"<b>x</b>\" & 'y'' has been saved."
                                       << QStringList{"\"<b>x</b>\" & 'y'"};
}

void TestSavedFiltersMenu::save_filter()
{
    QFETCH(QStringList, saved);
    QFETCH(QString, typed);
    QFETCH(QString, box_title);
    QFETCH(QString, box_text);
    QFETCH(QStringList, after);
    // Rows with an empty list skip the save, so they start with no list written by the test.
    if (!saved.isEmpty()) QVERIFY(saved_filters::save_saved_filters(saved));
    const QByteArray before = read_bytes(saved_filters::saved_filters_path());
    auto w = window();
    w->filter_lineedit->setText(typed);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    w->findChild<saved_filters_menu::SavedFiltersFeature*>(QStringLiteral("saved_filters"))->save_button()->click();

    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, box_title);
    QCOMPARE(dialogs::history().first().text, box_text);
    QCOMPARE(dialogs::history().first().icon,
             box_title == QStringLiteral("No Filter") ? QMessageBox::Warning : QMessageBox::Information);
    QCOMPARE(saved_filters::load_saved_filters(), after);
    // Applies to the rows where nothing is added, "case duplicate" and "empty": the file must then
    // be the same byte for byte, not just load to an equal list.
    if (after == saved) QCOMPARE(read_bytes(saved_filters::saved_filters_path()), before);
    QCOMPARE(entry_texts(my_searches(*w)), (after + QStringList{"---", "Clear Filter"}));
}

void TestSavedFiltersMenu::apply_from_menu()
{
    // Matching ignores case: "trust" finds the first and third titles, hence "Filtered 2 of 3
    // articles." below.
    seed({{"Trust in Remote Teams", false}, {"Leadership and Voice", false}, {"Team Trust Climates", false}});
    saved_filters::save_saved_filters({"trust"});
    auto w = window();
    QMenu* menu = popped_up(*w);
    QAction* entry = entries(menu).value(0);
    QVERIFY(entry);
    QTest::mouseClick(menu, Qt::LeftButton, {}, centre_of(menu, entry));
    QCOMPARE(w->filter_lineedit->text(), QStringLiteral("trust"));
    QCOMPARE(w->visible_articles().size(), 2);
    QCOMPARE(w->status_label->text(), QStringLiteral("Filtered 2 of 3 articles."));
    QTRY_VERIFY(!menu->isVisible());

    // A right click does not apply the filter, and leaves the menu open.
    w->filter_lineedit->setText(QString());
    // The entry fetched before the first click is used again after this, which works only as long
    // as applying a filter leaves the menu and its actions in place.
    menu = popped_up(*w);
    // No action has this name, so nothing is chosen in the popup that the right click opens. The
    // empty dialog history then shows that the removal question was not asked.
    auto chosen = choose_in_next_popup(QStringLiteral("nothing of that name"));
    QTest::mouseClick(menu, Qt::RightButton, {}, centre_of(menu, entry));
    QCOMPARE(w->filter_lineedit->text(), QString());
    QCOMPARE(dialogs::history().size(), 0);
    QVERIFY(menu->isVisible());
    menu->close();
}

void TestSavedFiltersMenu::keyboard_reaches_every_entry_data()
{
    QTest::addColumn<int>("downs");  // Down presses from the menu's opening
    QTest::addColumn<QString>("applied");
    QTest::newRow("first") << 1 << "trust";
    QTest::newRow("second") << 2 << "voice & safety";
    // Three presses are enough although the separator sits between: Down goes to "trust", "voice &
    // safety" and then straight to "Clear Filter", as separators cannot be selected.
    QTest::newRow("Clear Filter") << 3 << "";
}

void TestSavedFiltersMenu::keyboard_reaches_every_entry()
{
    QFETCH(int, downs);
    QFETCH(QString, applied);
    saved_filters::save_saved_filters({"trust", "voice & safety"});
    auto w = window();
    // Starts from a non-empty field, so that the empty result of the "Clear Filter" row proves a
    // change and not merely the initial state.
    w->filter_lineedit->setText(QStringLiteral("something"));
    QMenu* menu = popped_up(*w);
    for (int i = 0; i < downs; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QVERIFY(menu->activeAction());
    QTest::keyClick(menu, Qt::Key_Return);
    QCOMPARE(w->filter_lineedit->text(), applied);
    QTRY_VERIFY(!menu->isVisible());
}

void TestSavedFiltersMenu::keyboard_opens_the_remove_entry()
{
    saved_filters::save_saved_filters({"trust", "voice"});
    auto w = window();
    QMenu* menu = popped_up(*w);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    // The first Down selects index 0 and the second index 1, "voice". Checked before the menu key,
    // because that key acts on the active entry.
    QCOMPARE(menu->activeAction(), entries(menu).value(1));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    // Must come before the key press: the popup is opened and dealt with during keyClick, as the
    // check of chosen right after it shows.
    auto chosen = choose_in_next_popup(QStringLiteral("Remove"));
    QTest::keyClick(menu, Qt::Key_Menu);
    QVERIFY(*chosen);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().text, QStringLiteral("Are you sure you want to remove 'voice'?"));
    QCOMPARE(saved_filters::load_saved_filters(), QStringList{"trust"});
    QCOMPARE(w->filter_lineedit->text(), QString());  // the entry itself was not chosen
}

void TestSavedFiltersMenu::hover_highlights_each_entry()
{
    saved_filters::save_saved_filters({"trust", "voice", "safety"});
    auto w = window();
    QMenu* menu = popped_up(*w);
    const QList<QAction*> list = entries(menu);
    QCOMPARE(list.size(), 3);
    // From the last up, so that each move leaves the place where the menu opened.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        QTest::mouseMove(menu, centre_of(menu, list.at(i)));
        // Retried, because the highlight may follow the mouse move only after further events are
        // processed.
        QTRY_COMPARE(menu->activeAction(), list.at(i));
    }
    menu->close();
}

void TestSavedFiltersMenu::many_entries_scroll_within_the_screen()
{
    QStringList filters;
    // Numbered 0 to 499, so the last entry, chosen at the end of this test, is "filter 499".
    for (int i = 0; i < 500; ++i) filters << QStringLiteral("filter %1").arg(i);
    saved_filters::save_saved_filters(filters);
    auto w = window();
    QMenu* menu = my_searches(*w);
    menu->popup(w->mapToGlobal(QPoint(40, 40)));
    // Where the menu places itself (the offscreen platform shifts windows by its frame later).
    const QRect placed = menu->geometry();
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QRect screen = menu->screen()->availableGeometry();
    QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("menu %1,%2 %3x%4 on a screen of %5x%6")
                                                     .arg(placed.x())
                                                     .arg(placed.y())
                                                     .arg(placed.width())
                                                     .arg(placed.height())
                                                     .arg(screen.width())
                                                     .arg(screen.height())));
    // One column: every entry starts at the same left edge.
    const QList<QAction*> list = entries(menu);
    // A menu too tall for the screen can be broken into columns instead of scrolling; the last
    // entry would then have a larger left edge than the first.
    QCOMPARE(menu->actionGeometry(list.last()).left(), menu->actionGeometry(list.first()).left());
    QVERIFY(!menu->rect().contains(centre_of(menu, list.last())));  // below the visible part

    // Up from the top wraps to "Clear Filter"; the entry above it scrolls into view.
    QTest::keyClick(menu, Qt::Key_Up);
    // The separator above "Clear Filter" is passed over, so the second Up already lands on the
    // last saved filter.
    QTest::keyClick(menu, Qt::Key_Up);
    QCOMPARE(menu->activeAction(), list.last());
    // actionGeometry follows the scroll position, so the same call that gave a point outside the
    // menu earlier must now give one inside it.
    QVERIFY2(menu->rect().contains(centre_of(menu, list.last())),
             qPrintable(QStringLiteral("entry at %1 in a menu %2 high").arg(centre_of(menu, list.last()).y()).arg(menu->height())));
    const QString png = QDir(testsupport::scratch_root()).filePath(QStringLiteral("my_searches_500.png"));
    // Has to be taken before Return, which applies the entry and closes the menu.
    QVERIFY(menu->grab().save(png));
    QTest::keyClick(menu, Qt::Key_Return);
    QCOMPARE(w->filter_lineedit->text(), QStringLiteral("filter 499"));
}

void TestSavedFiltersMenu::remove_through_context_menu_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TestSavedFiltersMenu::remove_through_context_menu()
{
    QFETCH(bool, yes);
    // "voice" and "Voice" differ in case only. Removal must match exactly: answering Yes takes out
    // index 1 and leaves "trust" and "Voice".
    saved_filters::save_saved_filters({"trust", "voice", "Voice"});
    auto w = window();
    // A QPointer, since the click below replaces this menu. Its visibility is still read after the
    // click, so the old menu has to outlive its removal from the bar until events are next
    // processed.
    const QPointer<QMenu> before = popped_up(*w);
    QAction* entry = entries(before).value(1);
    QCOMPARE(entry->data().toString(), QStringLiteral("voice"));

    dialogs::set_next_answer(dialogs::Answer::button(yes ? QMessageBox::Yes : QMessageBox::No));
    auto chosen = choose_in_next_popup(QStringLiteral("Remove"));
    QTest::mouseClick(before, Qt::RightButton, {}, centre_of(before, entry));
    QVERIFY(*chosen);
    QVERIFY(!before->isVisible());  // closed as after any choice
    QVERIFY(w->filter_lineedit->text().isEmpty());

    QCOMPARE(dialogs::history().size(), 1);
    const dialogs::Shown box = dialogs::history().first();
    QCOMPARE(box.title, QStringLiteral("Remove Filter"));
    QCOMPARE(box.text, QStringLiteral("Are you sure you want to remove 'voice'?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, (QStringList{"Yes", "No"}));
    QCOMPARE(box.default_button, QStringLiteral("No"));
    // With No the list keeps its three entries, yet the menu is still expected to be a new one.
    const QStringList left = yes ? QStringList{"trust", "Voice"} : QStringList{"trust", "voice", "Voice"};
    QCOMPARE(saved_filters::load_saved_filters(), left);
    // Rebuilt whatever the answer, in its place.
    QVERIFY(my_searches(*w) != before);
    QCOMPARE(entry_texts(my_searches(*w)), (left + QStringList{"---", "Clear Filter"}));
    QCOMPARE(bar_titles(*w).value(bar_titles(*w).indexOf(QStringLiteral("My Searches")) - 1),
             QStringLiteral("Reading List"));
}

void TestSavedFiltersMenu::clear_filter_in_both_views()
{
    // Two titles contain "trust" and two articles are flagged, but only "Alpha trust" is both, so
    // the counts tell the full view and the flagged view apart.
    seed({{"Alpha trust", true}, {"Beta trust", false}, {"Gamma", true}, {"Delta", false}});
    auto w = window();
    w->filter_lineedit->setText(QStringLiteral("trust"));
    QCOMPARE(w->visible_articles().size(), 2);
    action_named(my_searches(*w), QStringLiteral("Clear Filter"))->trigger();
    QCOMPARE(w->filter_lineedit->text(), QString());
    QCOMPARE(w->visible_articles().size(), 4);
    QCOMPARE(w->status_label->text(), QStringLiteral("Filtered 4 of 4 articles."));

    w->show_flagged_articles();
    w->filter_lineedit->setText(QStringLiteral("gamma"));
    QCOMPARE(w->visible_articles().size(), 1);
    action_named(my_searches(*w), QStringLiteral("Clear Filter"))->trigger();
    QCOMPARE(w->filter_lineedit->text(), QString());
    // Clearing must not switch back to the full list: 2 flagged articles are expected here, where
    // the full view would give 4, and the status counts against the flagged ones only.
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(w->visible_articles().size(), 2);
    QCOMPARE(w->status_label->text(), QStringLiteral("Filtered 2 of 2 articles."));
}

void TestSavedFiltersMenu::damaged_file_gives_clear_filter_only()
{
    QDir().mkpath(data_->path());
    QFile f(saved_filters::saved_filters_path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // This is valid JSON, but an object where a plain list is expected. It must be treated like a
    // broken file, and the names inside must not be picked up.
    f.write(R"({"filters": ["trust", "voice"]})");
    f.close();
    auto w = window();
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"---", "Clear Filter"}));

    w->filter_lineedit->setText(QStringLiteral("voice"));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    // Saving moves the damaged file aside under a new name and starts a new list, so the menu then
    // holds "voice" alone and "trust" survives only in the file set aside.
    w->findChild<saved_filters_menu::SavedFiltersFeature*>(QStringLiteral("saved_filters"))->save_current_filter();
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"voice", "---", "Clear Filter"}));
    const QStringList aside = QDir(data_->path()).entryList({QStringLiteral("saved_filters.json.unreadable-*")});
    QCOMPARE(aside.size(), 1);
}

void TestSavedFiltersMenu::kept_file_is_told_once()
{
    const QString path = saved_filters::saved_filters_path();
    QDir().mkpath(data_->path());
    // A list cut off in the middle, which cannot be parsed at all, unlike the wrongly shaped but
    // valid JSON of the test before.
    testsupport::write_bytes(path, "[\"trust\", ");
    auto w = window();
    auto* feature = w->findChild<saved_filters_menu::SavedFiltersFeature*>(QStringLiteral("saved_filters"));

    w->filter_lineedit->setText(QStringLiteral("voice"));
    feature->save_current_filter();
    const QStringList aside = QDir(data_->path()).entryList({QStringLiteral("saved_filters.json.unreadable-*")});
    QCOMPARE(aside.size(), 1);
    // The order matters: the confirmation comes first, then the notice about the old file.
    QCOMPARE(dialogs::history().size(), 2);
    QCOMPARE(dialogs::history().at(0).title, QStringLiteral("Filter Saved"));
    const dialogs::Shown notice = dialogs::history().at(1);
    QCOMPARE(notice.title, QStringLiteral("File Kept Aside"));
    QCOMPARE(notice.icon, QMessageBox::Warning);
    QVERIFY2(notice.text.contains(QDir::toNativeSeparators(QDir(data_->path()).filePath(aside.first()))),
             qPrintable(notice.text));
    QVERIFY(notice.text.startsWith(QDir::toNativeSeparators(path) + QStringLiteral(" could not be read")));

    // Damaged again in the same run: kept aside again, but the user is not told twice.
    dialogs::clear_history();
    // Overwrites the good list that the save above has just written. The next save uses the same
    // feature object and must add a second file beside the first, not replace it.
    testsupport::write_bytes(path, "{}");
    w->filter_lineedit->setText(QStringLiteral("safety"));
    feature->save_current_filter();
    QCOMPARE(QDir(data_->path()).entryList({QStringLiteral("saved_filters.json.unreadable-*")}).size(), 2);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Filter Saved"));
}

void TestSavedFiltersMenu::write_failure_is_not_reported_as_saved()
{
    saved_filters::save_saved_filters({"trust"});
    auto w = window();
    // The list now points at a folder that is gone: nothing can be written (as root too).
    const QString path = saved_filters::saved_filters_path();
    // The file has to go first, because QFile::link does not overwrite an existing one. "trust"
    // goes with it, which is why the menu at the end shows neither "trust" nor "voice".
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(QDir(data_->path()).filePath(QStringLiteral("gone/list.json")), path));

    // Set up before the save, so that the error logged during it is captured.
    LogCapture log;
    w->filter_lineedit->setText(QStringLiteral("voice"));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    w->findChild<saved_filters_menu::SavedFiltersFeature*>(QStringLiteral("saved_filters"))->save_current_filter();
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to save saved filters to ") + path));
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Filter Not Saved"));
    QCOMPARE(dialogs::history().first().icon, QMessageBox::Warning);
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"---", "Clear Filter"}));  // what the file holds
}

void TestSavedFiltersMenu::long_and_non_ascii_filters()
{
    const QString long_text = QStringLiteral("long ") + QString(2000, QChar(u'w'));
    QStringList filters = {QStringLiteral("Ölçek & Straße"), long_text};
    for (int i = 0; i < 500; ++i) filters << QStringLiteral("filter %1").arg(i);
    QVERIFY(saved_filters::save_saved_filters(filters));
    auto w = window();
    QMenu* menu = my_searches(*w);
    const QList<QAction*> items = entries(menu);
    // The two special filters plus 500 numbered ones.
    QCOMPARE(items.size(), 502);
    QCOMPARE(items.at(0)->text(), QStringLiteral("Ölçek && Straße"));  // "&" shown, not a shortcut
    QCOMPARE(items.at(0)->data().toString(), QStringLiteral("Ölçek & Straße"));
    QCOMPARE(items.at(1)->data().toString(), long_text);
    // The label is cut and ends in an ellipsis, while the data and the tooltip hold the full 2005
    // characters; choosing the entry can therefore still apply the whole filter.
    QVERIFY(items.at(1)->text().endsWith(QChar(0x2026)));
    QCOMPARE(items.at(1)->toolTip(), long_text);
    // QMenu does not show the tooltips of its actions unless told to, so the full text would
    // otherwise stay hidden.
    QVERIFY(menu->toolTipsVisible());
    QVERIFY2(menu->sizeHint().width() < 700, "a long filter must not stretch the menu");
}

void TestSavedFiltersMenu::manage_dialog_removes_current_item()
{
    saved_filters::save_saved_filters({"trust", "voice", "safety"});
    int refreshed = 0;
    // The callback stands in for the window's menu refresh and counts its calls: it must run after
    // an actual removal and not after a refusal.
    ManageSavedFiltersDialog dialog(nullptr, [&refreshed]() { ++refreshed; });
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Saved Searches"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.size(), QSize(420, 280));
    QCOMPARE(dialog._list()->count(), 3);

    // Row -1 clears the current item, which is the case of pressing remove with nothing selected.
    dialog._list()->setCurrentRow(-1);
    dialog.remove_current();  // nothing chosen: nothing asked
    QCOMPARE(dialogs::history().size(), 0);

    dialog._list()->setCurrentRow(1);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    dialog.remove_current();
    QCOMPARE(dialog._list()->count(), 3);
    QCOMPARE(refreshed, 0);

    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    dialog.remove_current();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Remove saved search"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Remove 'voice'?"));
    QCOMPARE(dialog._list()->count(), 2);
    // The removal reaches the stored list at once, without the dialog being closed or accepted.
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"trust", "safety"}));
    QCOMPARE(refreshed, 1);
}

// Produces pictures of the open menu and the toolbar for a person to look at. It checks only that
// the menu appears and that both images can be saved, not how they look.
void TestSavedFiltersMenu::grab_open_menu()
{
    saved_filters::save_saved_filters(
        {"trust", "psychological safety", "Ölçek & Straße", QStringLiteral("very long ") + QString(300, QChar(u'x'))});
    auto w = window();
    QMenu* menu = my_searches(*w);
    menu->popup(w->mapToGlobal(QPoint(200, 30)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QString png = QDir(testsupport::scratch_root()).filePath(QStringLiteral("my_searches_menu.png"));
    QVERIFY(menu->grab().save(png));
    menu->close();
    const QString toolbar = QDir(testsupport::scratch_root()).filePath(QStringLiteral("filter_toolbar.png"));
    QVERIFY(w->filter_toolbar()->grab().save(toolbar));
    qInfo("grabbed %s and %s", qPrintable(png), qPrintable(toolbar));
}

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file, not in a header.
QTEST_MAIN(TestSavedFiltersMenu)
#include "tst_saved_filters_menu.moc"
