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
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidgetAction>

#include <memory>

using testsupport::LogCapture;

namespace {

QStringList bar_titles(QuenmiraApp& w)
{
    QStringList out;
    for (QAction* a : w.menuBar()->actions()) out << a->text();
    return out;
}

QMenu* my_searches(QuenmiraApp& w)
{
    for (QAction* a : w.menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("My Searches")) return a->menu();
    return nullptr;
}

QList<FilterItemWidget*> entries(QMenu* menu)
{
    QList<FilterItemWidget*> out;
    for (QAction* a : menu->actions())
        if (auto* wa = qobject_cast<QWidgetAction*>(a))
            if (auto* item = qobject_cast<FilterItemWidget*>(wa->defaultWidget())) out << item;
    return out;
}

QStringList entry_texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("---");
        else if (auto* wa = qobject_cast<QWidgetAction*>(a))
            out << qobject_cast<FilterItemWidget*>(wa->defaultWidget())->filter_text();
        else
            out << a->text();
    }
    return out;
}

QAction* action_named(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

using testsupport::read_bytes;

using testsupport::choose_in_next_popup;

void seed(const QList<QPair<QString, bool>>& titles_flagged)
{
    for (const auto& [title, flagged] : titles_flagged)
        QVERIFY(db_handler::save_review({{"title", title}, {"authors", "Author, A."}, {"flagged", flagged}}));
}

}  // namespace

class TestSavedFiltersMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void menu_place_and_save_button();
    void save_filter_data();
    void save_filter();
    void apply_from_menu();
    void remove_through_context_menu_data();
    void remove_through_context_menu();
    void clear_filter_in_both_views();
    void damaged_file_gives_clear_filter_only();
    void write_failure_is_not_reported_as_saved();
    void long_and_non_ascii_filters();
    void manage_dialog_removes_current_item();
    void grab_open_menu();

private:
    static std::unique_ptr<QuenmiraApp> window() { return testsupport::exposed_library_window(); }
    std::unique_ptr<testsupport::LibraryEnvironment> data_;  // data dir, settings, store and keychain of one case
};

void TestSavedFiltersMenu::init()
{
    data_ = std::make_unique<testsupport::LibraryEnvironment>();
}

void TestSavedFiltersMenu::cleanup()
{
    data_.reset();
}

void TestSavedFiltersMenu::menu_place_and_save_button()
{
    saved_filters::save_saved_filters({"trust"});
    auto w = window();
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
    for (QAction* a : bar->actions())
        if (auto* b = qobject_cast<QPushButton*>(bar->widgetForAction(a))) buttons << b;
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons.at(0)->text(), QStringLiteral("Clear Filter"));
    QCOMPARE(buttons.at(1)->text(), QStringLiteral("Save Filter"));
    QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("Click to save current filter for quick access"));

    // Rebuilt twice: still in its place, a new menu each time, no stray copies.
    const QPointer<QMenu> first = my_searches(*w);
    w->filter_lineedit->setText(QStringLiteral("voice"));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    QVERIFY2(place(), qPrintable(bar_titles(*w).join(u'|')));
    QCOMPARE(bar_titles(*w).count(QStringLiteral("My Searches")), 1);
    QVERIFY(my_searches(*w) != first);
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
    QTest::newRow("trimmed") << QStringList{} << "  remote  teams \t"
                             << "Filter Saved"
                             << "The filter 'remote  teams' has been saved." << QStringList{"remote  teams"};
    QTest::newRow("case duplicate") << QStringList{"Trust"} << "TRUST"
                                    << "Filter Saved"
                                    << "The filter 'TRUST' has been saved." << QStringList{"Trust"};
    QTest::newRow("empty") << QStringList{"Trust"} << "   "
                           << "No Filter"
                           << "Please enter a filter to save." << QStringList{"Trust"};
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
    if (after == saved) QCOMPARE(read_bytes(saved_filters::saved_filters_path()), before);
    QCOMPARE(entry_texts(my_searches(*w)), (after + QStringList{"---", "Clear Filter"}));
}

void TestSavedFiltersMenu::apply_from_menu()
{
    seed({{"Trust in Remote Teams", false}, {"Leadership and Voice", false}, {"Team Trust Climates", false}});
    saved_filters::save_saved_filters({"trust"});
    auto w = window();
    QMenu* menu = my_searches(*w);
    menu->popup(w->mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    FilterItemWidget* entry = entries(menu).value(0);
    QVERIFY(entry);
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    QCOMPARE(w->filter_lineedit->text(), QStringLiteral("trust"));
    QCOMPARE(w->visible_articles().size(), 2);
    QCOMPARE(w->status_label->text(), QStringLiteral("Filtered 2 of 3 articles."));
    QTRY_VERIFY(!menu->isVisible());

    // A right click does not apply the filter.
    w->filter_lineedit->setText(QString());
    auto chosen = choose_in_next_popup(QStringLiteral("nothing of that name"));
    QTest::mouseClick(entry, Qt::RightButton, {}, entry->rect().center());
    QCOMPARE(w->filter_lineedit->text(), QString());
    QCOMPARE(dialogs::history().size(), 0);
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
    saved_filters::save_saved_filters({"trust", "voice", "Voice"});
    auto w = window();
    const QPointer<QMenu> before = my_searches(*w);
    FilterItemWidget* entry = entries(before).value(1);
    QCOMPARE(entry->filter_text(), QStringLiteral("voice"));

    dialogs::set_next_answer(dialogs::Answer::button(yes ? QMessageBox::Yes : QMessageBox::No));
    auto chosen = choose_in_next_popup(QStringLiteral("Remove"));
    QTest::mouseClick(entry, Qt::RightButton, {}, entry->rect().center());
    QVERIFY(*chosen);

    QCOMPARE(dialogs::history().size(), 1);
    const dialogs::Shown box = dialogs::history().first();
    QCOMPARE(box.title, QStringLiteral("Remove Filter"));
    QCOMPARE(box.text, QStringLiteral("Are you sure you want to remove 'voice'?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, (QStringList{"Yes", "No"}));
    QCOMPARE(box.default_button, QStringLiteral("No"));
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
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(w->visible_articles().size(), 2);
    QCOMPARE(w->status_label->text(), QStringLiteral("Filtered 2 of 2 articles."));
}

void TestSavedFiltersMenu::damaged_file_gives_clear_filter_only()
{
    QDir().mkpath(data_->path());
    QFile f(saved_filters::saved_filters_path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"filters": ["trust", "voice"]})");
    f.close();
    auto w = window();
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"---", "Clear Filter"}));

    w->filter_lineedit->setText(QStringLiteral("voice"));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    w->findChild<saved_filters_menu::SavedFiltersFeature*>(QStringLiteral("saved_filters"))->save_current_filter();
    QCOMPARE(entry_texts(my_searches(*w)), (QStringList{"voice", "---", "Clear Filter"}));
    const QStringList aside = QDir(data_->path()).entryList({QStringLiteral("saved_filters.json.unreadable-*")});
    QCOMPARE(aside.size(), 1);
}

void TestSavedFiltersMenu::write_failure_is_not_reported_as_saved()
{
    saved_filters::save_saved_filters({"trust"});
    auto w = window();
    // The list now points at a folder that is gone: nothing can be written (as root too).
    const QString path = saved_filters::saved_filters_path();
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(QDir(data_->path()).filePath(QStringLiteral("gone/list.json")), path));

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
    const QList<FilterItemWidget*> items = entries(my_searches(*w));
    QCOMPARE(items.size(), 502);
    QCOMPARE(items.at(0)->_label()->text(), QStringLiteral("Ölçek & Straße"));
    QCOMPARE(items.at(0)->toolTip(), QString());
    QCOMPARE(items.at(1)->filter_text(), long_text);
    QVERIFY(items.at(1)->_label()->text().endsWith(QChar(0x2026)));
    QCOMPARE(items.at(1)->toolTip(), long_text);
    QVERIFY2(items.at(1)->sizeHint().width() < 700, "a long filter must not stretch the menu");
}

void TestSavedFiltersMenu::manage_dialog_removes_current_item()
{
    saved_filters::save_saved_filters({"trust", "voice", "safety"});
    int refreshed = 0;
    ManageSavedFiltersDialog dialog(nullptr, [&refreshed]() { ++refreshed; });
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Saved Searches"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.size(), QSize(420, 280));
    QCOMPARE(dialog._list()->count(), 3);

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
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"trust", "safety"}));
    QCOMPARE(refreshed, 1);
}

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

QTEST_MAIN(TestSavedFiltersMenu)
#include "tst_saved_filters_menu.moc"
