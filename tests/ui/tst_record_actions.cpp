/*
 * Qt Test cases that drive a shown library window through clicks, key presses and menu actions,
 * covering review flags, deletion and the article details dialog. The usual path is to prepare a
 * list from library(), store it with seed(), open the window, act, then compare the visible ids,
 * the status text, the recorded dialogs and the stored rows. Seeding comes before the window
 * opens, because the table is expected to show that data at once. Message boxes are answered from
 * a queue filled before the action that asks, and dialogs::history() tells what was shown.
 */
#include "library_window_fixture.h"
#include "main.h"
#include "ui/article_details_dialog.h"

using namespace library_window_test;
using testsupport::LogCapture;

// init() and cleanup() run around each test function, and around each data row of
// view_flagged_unchecked_shows_all(), so no case may rely on records or flags left by another. The
// slot ending in _data is not a test itself: Qt Test pairs it by name with the function that
// fetches its rows.
class TestRecordActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void flagged_only_view_and_flag_removal();
    void view_flagged_unchecked_shows_all_data();
    void view_flagged_unchecked_shows_all();
    void remove_selected_flag();
    void clear_all_flags();
    void delete_record();
    void double_click_opens_details_except_on_icon_cells();
    void details_and_pdf_from_analysis_views();

private:
    static std::unique_ptr<QuenmiraApp> shown_window() { return Fixture::shown_window(); }

    Fixture f_;
};

void TestRecordActions::init()
{
    f_.init();
}

void TestRecordActions::cleanup()
{
    f_.cleanup();
}

void TestRecordActions::flagged_only_view_and_flag_removal()
{
    // List index i holds id i + 1, while the table shows the highest id first. With five articles,
    // unfiltered row r is therefore id 5 - r: row 0 is article 5 and row 3 is article 2.
    QList<Article> articles = library();
    articles[0].flagged = true;  // 1: "trust ... smith"
    articles[2].flagged = true;  // 3: "... smith, k."
    articles[3].flagged = true;  // 4: no smith
    seed(articles);
    auto w = shown_window();

    // View Flagged with a filter in the field: flagged matches only, counted among the flagged.
    QTest::keyClicks(w->filter_lineedit, " Smith ");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 1}));
    action_named(w->_reading_list_menu()->actions(), "View Flagged")->trigger();
    QVERIFY(w->last_view_flagged_only());
    // Both matches happen to be flagged, so the ids are the same as before the switch. The view
    // flag and the status text are what prove that the view changed.
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 1}));
    QCOMPARE(status(*w), QStringLiteral("Showing 2 flagged articles."));
    w->apply_filter(QStringLiteral("smith"));
    // The total is the 3 flagged articles, not the 5 in the library; article 4 is the flagged one
    // that the filter drops.
    QCOMPARE(status(*w), QStringLiteral("Filtered 2 of 3 articles."));

    // Removing one flag keeps the flagged-only view under the field's filter.
    click_cell(*w, 0, Col::Flag);  // article 3
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{1}));
    QCOMPARE(status(*w), QStringLiteral("Review flag removed from 'Psychological Safety'."));

    // Article 4 is still flagged but hidden by the filter: removing 1 leaves the view on, and empty.
    click_cell(*w, 0, Col::Flag);
    QVERIFY(w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{}));

    // The last flag: back to the normal view, filtered by the field's text.
    w->filter_lineedit->clear();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{4}));
    click_cell(*w, 0, Col::Flag);
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    QCOMPARE(status(*w), QStringLiteral("No flagged articles remain."));
    QVERIFY(!db_handler::get_review_by_id(4)->flagged);

    // With nothing flagged, View Flagged says so and stays in the normal view.
    action_named(w->_reading_list_menu()->actions(), "View Flagged")->trigger();
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history()[0].title, QStringLiteral("No flagged articles"));
    QCOMPARE(dialogs::history()[0].text, QStringLiteral("There are no articles currently flagged for review."));
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(w->table->model()->rowCount(), 5);
}

void TestRecordActions::remove_selected_flag()
{
    QList<Article> articles = library();
    articles[1].flagged = true;  // 2
    articles[3].flagged = true;  // 4
    seed(articles);
    auto w = shown_window();
    QAction* remove = action_named(w->_reading_list_menu()->actions(), "Remove Selected Flag");

    remove->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No selection"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Please select an article first."));

    // A click on the title selects the row and leaves its flag alone; a click in the flag column
    // would toggle it.
    click_cell(*w, 0, Col::Title);  // article 5, not flagged
    remove->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Article not flagged"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("The selected article is not currently flagged for review."));

    // Normal view: the row stays, with the white flag, and stays selected.
    click_cell(*w, 1, Col::Journal);  // article 4
    remove->trigger();
    // Still the two messages from the refusals above: a successful removal reports in the status
    // bar and opens no dialog.
    QCOMPARE(dialogs::history().size(), 2);
    QVERIFY(!db_handler::get_review_by_id(4)->flagged);
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));
    // The tooltip names what a click would do next, so 'Flag for review' marks an unflagged row.
    QCOMPARE(cell(*w, 1, Col::Flag).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
    QCOMPARE(status(*w), QStringLiteral("Review flag removed from 'Straße of Innovation'."));
    QCOMPARE(w->table->selectionModel()->currentIndex().row(), 1);

    // Flagged-only view with one flag left: removing it returns to the normal view.
    w->show_flagged_articles();
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{2}));
    click_cell(*w, 0, Col::Title);
    remove->trigger();
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(w->table->model()->rowCount(), 5);
    QCOMPARE(status(*w), QStringLiteral("No flagged articles remain."));

    // A store that refuses: the warning, and the flag stays.
    click_cell(*w, 3, Col::Flag);  // article 2 flagged again
    QVERIFY(w->all_articles()[3].flagged);
    {
        // The row is deleted over a second connection, behind the window's back. The window still
        // lists article 2, so the update that follows finds no row to change. The block ends this
        // connection before the window writes.
        sqlite_db::Connection c(config::DB_PATH());
        c.exec("DELETE FROM journal_reviews WHERE id = 2");
    }
    click_cell(*w, 3, Col::Title);
    remove->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Update failed"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("The selected article could not be unflagged."));
    QVERIFY(w->all_articles()[3].flagged);
}

void TestRecordActions::clear_all_flags()
{
    QList<Article> articles = library();
    seed(articles);
    auto w = shown_window();
    QAction* clear = action_named(w->_reading_list_menu()->actions(), "Clear All Flags");

    clear->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No flagged articles"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("There are no flagged articles to clear."));

    click_cell(*w, 0, Col::Flag);
    click_cell(*w, 2, Col::Flag);
    w->show_flagged_articles();
    QTest::keyClicks(w->filter_lineedit, "s");

    dialogs::clear_history();
    // The answer must be queued before trigger(), since the question is asked and answered inside
    // that call.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    clear->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Clear all flags"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Clear all review flags from all articles?"));
    QCOMPARE(dialogs::history().last().buttons, (QStringList{"Yes", "No"}));
    QVERIFY(w->last_view_flagged_only());
    QVERIFY(db_handler::get_review_by_id(5)->flagged);

    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    clear->trigger();
    // Checked in the store and in the window's own list, because the two are separate copies and
    // both must be cleared.
    for (const JournalReview& r : db_handler::get_all_reviews()) QVERIFY(!r.flagged);
    for (const JournalReview& r : w->all_articles()) QVERIFY(!r.flagged);
    QVERIFY(!w->last_view_flagged_only());
    // Back to the normal view with the field's filter applied again.
    QCOMPARE(ids(w->visible_articles()), ids(w->_get_visible_articles_for_matrix()));
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 2, 1}));  // all contain an "s"
    QCOMPARE(status(*w), QStringLiteral("All review flags have been cleared."));
}

void TestRecordActions::delete_record()
{
    QTemporaryDir scratch;
    seed(library(), {2}, scratch.path());
    // The path is worked out now, from the pdf_path relative to the storage directory, because the
    // record will be gone when the file's removal is checked.
    const QString stored = QDir(config::STORAGE_DIR()).filePath(db_handler::get_review_by_id(2)->pdf_path);
    QVERIFY(QFileInfo::exists(stored));
    auto w = shown_window();

    w->delete_selected_record();
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Warning);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No Selection"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Please select a record to delete."));

    // No keeps everything.
    click_cell(*w, 3, Col::Title);  // article 2
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::No));
    QTest::keyClick(w->table, Qt::Key_Delete);  // the Delete key works on the table
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Confirm Delete"));
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("Are you sure you want to delete the article:\n\n'Leadership and Voice'?"));
    QVERIFY(db_handler::get_review_by_id(2));
    QVERIFY(QFileInfo::exists(stored));
    QCOMPARE(w->table->model()->rowCount(), 5);

    // Yes removes the row and the stored copy, from the File menu.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    action_named(w->_file_menu()->actions(), "Delete Record")->trigger();
    QVERIFY(!db_handler::get_review_by_id(2));
    QVERIFY(!QFileInfo::exists(stored));
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{5, 4, 3, 1}));
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Deleted"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("The article was deleted."));
    QCOMPARE(status(*w), QStringLiteral("Showing 4 articles."));

    // Deleting the last ones leaves the empty library.
    for (int i = 0; i < 4; ++i) {
        // Each deletion moves the next article up to row 0, so the same click selects articles 5,
        // 4, 3 and 1 in turn. Selecting afresh means the loop does not depend on what stays
        // selected after a deletion.
        click_cell(*w, 0, Col::Title);
        dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
        w->delete_selected_record();
    }
    QCOMPARE(w->table->model()->rowCount(), 0);
    QVERIFY(w->all_articles().isEmpty());
    QCOMPARE(status(*w), QStringLiteral("No articles in the database."));
    // The questions used up the answers queued for them; a leftover one would mean that a deletion
    // ran without asking.
    QCOMPARE(dialogs::pending_answers(), 0);
}

void TestRecordActions::double_click_opens_details_except_on_icon_cells()
{
    QList<Article> articles = library();
    // This is article 5, shown in row 0. A value of nothing but spaces must come out as 'Not
    // explicitly stated'.
    articles[4].extra = {
        {"reference", "Zed, Z. (2018). Effects. Psych Science."}, {"summary", "Short."}, {"theories_frameworks", "   "}};
    seed(articles);
    auto w = shown_window();

    QStringList labels;
    QStringList values;
    bool modal = false;
    // Armed before the double click, since the handler runs while the dialog is open. It copies
    // the texts out and closes the dialog; the comparisons come afterwards and use the copies,
    // because the labels belong to the dialog.
    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* d) {
        modal = d->isModal() && d->parentWidget() == w.get();
        for (auto* l : d->findChildren<QLabel*>(QStringLiteral("leftLabel"))) labels << l->text();
        for (auto* l : d->findChildren<QLabel*>(QStringLiteral("valueText"))) values << l->text();
        testsupport::click_button(d, QStringLiteral("Close"));
    });
    double_click_cell(*w, 0, Col::Journal);
    QVERIFY(testsupport::wait_done(handle));
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QVERIFY(modal);
    QCOMPARE(labels, (QStringList{"Title:", "Reference:", "Summary:", "Theories / Frameworks:"}));
    // The title is compared with its tags in place: markup in the data is passed to the label
    // unchanged.
    QCOMPARE(values, (QStringList{"Effects of <i>p</i> < .05", "Zed, Z. (2018). Effects. Psych Science.", "Short.",
                                  "Not explicitly stated"}));
    QTRY_VERIFY(w->findChildren<ArticleDetailsDialog*>().isEmpty());  // not kept once closed

    // Flag and PDF cells: the click acts, the double-click opens nothing.
    double_click_cell(*w, 1, Col::Flag);
    double_click_cell(*w, 1, Col::Pdf);
    // A dialog opened late would be missed by an immediate check, so it gets 50 ms to appear.
    QTest::qWait(50);
    QVERIFY(w->findChildren<ArticleDetailsDialog*>().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No PDF Attached"));

    // Out of range rows are ignored.
    w->on_db_item_double_clicked(QModelIndex());
    QVERIFY(w->findChildren<ArticleDetailsDialog*>().isEmpty());
}

void TestRecordActions::details_and_pdf_from_analysis_views()
{
    QTemporaryDir scratch;
    seed(library(), {3}, scratch.path());
    auto w = shown_window();
    QTest::keyClicks(w->filter_lineedit, "voice");
    QCOMPARE(ids(w->visible_articles()), (QList<qint64>{3, 2}));

    // An article hidden by the filter still opens.
    QString title;
    auto handle = testsupport::on_next_modal(QStringLiteral("Article Details"), [&](QWidget* d) {
        title = d->findChildren<QLabel*>(QStringLiteral("valueText")).value(0)->text();
        testsupport::reject(d);
    });
    w->_open_article_details_from_matrix(4);
    // No wait is needed here: the call returns after the dialog has been closed.
    QVERIFY2(handle->acted, qPrintable(handle->error));
    QCOMPARE(title, QStringLiteral("Straße of Innovation"));

    w->_open_article_details_from_matrix(99);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Article not found"));
    QCOMPARE(dialogs::history().last().text,
             QStringLiteral("The selected article is no longer available in the current library."));

    // PDFs: the result of the store, shown nowhere; errors give false.
    QVERIFY(w->_open_pdf_from_matrix(3));
    QCOMPARE(f_.opened.size(), 1);
    QVERIFY(!w->_open_pdf_from_matrix(2));
    QVERIFY(!w->_open_pdf_from_matrix(99));
    // The one entry is the 'Article not found' message from above; the two failed PDF calls
    // returned false without a dialog.
    QCOMPARE(dialogs::history().size(), 1);
    // The store is closed first, so that the next call has to open the database path again; with a
    // directory there, that open fails.
    db_handler::dispose_db();
    QFile::remove(config::DB_PATH());
    QDir().mkpath(config::DB_PATH());  // the store cannot open its file any more
    QVERIFY(!w->_open_pdf_from_matrix(3));
}

void TestRecordActions::view_flagged_unchecked_shows_all_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<qint64>>("flagged_rows");
    QTest::addColumn<QList<qint64>>("all_rows");
    QTest::addColumn<QString>("status");
    QTest::newRow("no filter") << "" << QList<qint64>{4, 2} << QList<qint64>{5, 4, 3, 2, 1} << "Showing 5 articles.";
    // Articles 2 and 4 are flagged and 'voice' matches 3 and 2. The flagged view keeps what is in
    // both sets, article 2, and unchecking brings back article 3.
    QTest::newRow("filter applies") << "voice" << QList<qint64>{2} << QList<qint64>{3, 2} << "Showing 2 articles.";
}

void TestRecordActions::view_flagged_unchecked_shows_all()
{
    QFETCH(QString, filter);
    QFETCH(QList<qint64>, flagged_rows);
    QFETCH(QList<qint64>, all_rows);
    QFETCH(QString, status);
    QList<Article> articles = library();
    articles[1].flagged = true;
    articles[3].flagged = true;
    seed(articles);
    // Written before the window is built, which reads the saved view when it starts.
    write_session({"flagged_only"});
    auto w = shown_window();
    // The view came back from the last session, and the menu entry says so.
    QAction* view_flagged = w->_view_flagged_action();
    QVERIFY(w->last_view_flagged_only());
    QVERIFY(view_flagged->isChecked());
    w->filter_lineedit->setText(filter);
    QCOMPARE(ids(w->visible_articles()), flagged_rows);

    view_flagged->trigger();  // unchecks it
    QVERIFY(!view_flagged->isChecked());
    QVERIFY(!w->last_view_flagged_only());
    QCOMPARE(ids(w->visible_articles()), all_rows);
    // QFETCH declares a local named status that hides the fixture's function, so the leading :: is
    // needed to call it.
    QCOMPARE(::status(*w), status);
    QVERIFY(dialogs::history().isEmpty());

    view_flagged->trigger();  // and back
    QVERIFY(view_flagged->isChecked());
    QCOMPARE(ids(w->visible_articles()), flagged_rows);

    // Leaving the view by clearing every flag unchecks the entry too.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Yes));
    w->unflag_all_articles();
    QVERIFY(!view_flagged->isChecked());
    // Checking it with nothing flagged says so and leaves it unchecked.
    view_flagged->trigger();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("No flagged articles"));
    // trigger() checks the entry before the window reacts, so the window has to uncheck it again
    // when there is nothing to show.
    QVERIFY(!view_flagged->isChecked());
}

int main(int argc, char** argv)
{
    // The program's own application object: errors escaping a slot reach its last-resort handler.
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    // Points QStandardPaths at Qt's test locations, so paths taken from it do not lead to the
    // user's own data. This has to be set before the cases run.
    QStandardPaths::setTestModeEnabled(true);
    TestRecordActions test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record_actions.moc"
