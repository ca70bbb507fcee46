/*
 * Checks the state behind the library list: which column is sorted and how, whether only flagged
 * records show, and the keys that rows are sorted by. The view tests drive a fresh LibraryView
 * through a series of calls and then compare its state. The key tests use sort_key, which works
 * out one key from one record, as the yardstick for SortKeyTable, which holds the keys of a whole
 * list and is rebuilt when the list changes.
 */
#include "modules/library_view.h"
#include "support/fixture_library.h"

#include <QtTest/QTest>

using library_view::LibraryView;

// Qt Test stores column values as QVariant, so both enums must be declared as metatypes before
// addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(Qt::SortOrder)
Q_DECLARE_METATYPE(LibraryView::AfterUnflag)

class TestLibraryView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void header_clicks_data();
    void header_clicks();
    void restore_and_session_lines_data();
    void restore_and_session_lines();
    void flag_removed_data();
    void flag_removed();
    void sort_keys_data();
    void sort_keys();
    void sort_key_table_after_reload_data();
    void sort_key_table_after_reload();
};

using fixture_library::record;

void TestLibraryView::header_clicks_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<bool>("last_sorted");
    // Before any click the column is -1, which means unsorted, and the order is ascending.
    QTest::newRow("none") << QList<int>{} << -1 << Qt::AscendingOrder << false;
    QTest::newRow("one") << QList<int>{0} << 0 << Qt::AscendingOrder << true;
    QTest::newRow("same twice flips") << QList<int>{2, 2} << 2 << Qt::DescendingOrder << true;
    // The order goes ascending, descending, ascending: each further click on the same column flips
    // it once.
    QTest::newRow("three times") << QList<int>{1, 1, 1} << 1 << Qt::AscendingOrder << true;
    // The flip belongs to the column: 0 ends up descending, but 1 starts afresh as ascending.
    QTest::newRow("another starts ascending") << QList<int>{0, 0, 1} << 1 << Qt::AscendingOrder << true;
    // The click on 3 returns false and leaves column 2 descending, as the two clicks before it had
    // set it.
    QTest::newRow("journal changes nothing") << QList<int>{2, 2, 3} << 2 << Qt::DescendingOrder << false;
    QTest::newRow("flag and pdf change nothing") << QList<int>{4, 5, -1} << -1 << Qt::AscendingOrder << false;
    // The click on 4 is not remembered, so the second click on 0 counts as a repeat and flips the
    // order to descending.
    QTest::newRow("back after a dead click") << QList<int>{0, 4, 0} << 0 << Qt::DescendingOrder << true;
}

void TestLibraryView::header_clicks()
{
    QFETCH(QList<int>, clicks);
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(bool, last_sorted);
    LibraryView view;
    bool sorted = false;
    // Only the result of the last click is kept; with no clicks it stays false.
    for (const int c : clicks) sorted = view.sort_by(c);
    QCOMPARE(view.sort_column(), column);
    QCOMPARE(view.sort_order(), order);
    QCOMPARE(sorted, last_sorted);
}

void TestLibraryView::restore_and_session_lines_data()
{
    QTest::addColumn<QString>("view_state");
    QTest::addColumn<bool>("any_flagged");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("flagged") << "flagged_only" << true << "" << QStringList{"flagged_only", ""};
    // The flagged view comes back only if something is flagged; otherwise it would open empty, so
    // the state falls back to "all". The filter is kept either way.
    QTest::newRow("flagged, none flagged") << "flagged_only" << false << "x" << QStringList{"all", "x"};
    // The filter is trimmed at both ends, while the run of spaces between the words stays.
    QTest::newRow("all") << "all" << true << "  remote   teams  " << QStringList{"all", "remote   teams"};
    QTest::newRow("unknown") << "everything" << true << "\t" << QStringList{"all", ""};
    QTest::newRow("case matters") << "Flagged_Only" << true << "" << QStringList{"all", ""};
}

void TestLibraryView::restore_and_session_lines()
{
    QFETCH(QString, view_state);
    QFETCH(bool, any_flagged);
    QFETCH(QString, filter);
    QFETCH(QStringList, lines);
    LibraryView view;
    // For the two "flagged_only" rows this starts from the opposite of what is expected: false
    // where the restore must give true, and true where it must give false.
    view.set_flagged_only(!any_flagged);  // whatever it was, the restore decides
    view.restore(view_state, any_flagged);
    QCOMPARE(view.session_lines(filter), lines);
    // The first line holds the view and the second the filter, so the flag must agree with the
    // first.
    QCOMPARE(view.flagged_only(), lines[0] == u"flagged_only");
}

void TestLibraryView::flag_removed_data()
{
    QTest::addColumn<bool>("flagged_only");
    QTest::addColumn<bool>("any_left");
    QTest::addColumn<LibraryView::AfterUnflag>("after");
    QTest::addColumn<bool>("still_flagged_only");
    QTest::newRow("normal view") << false << true << LibraryView::AfterUnflag::Unchanged << false;
    QTest::newRow("normal view, last flag") << false << false << LibraryView::AfterUnflag::Unchanged << false;
    QTest::newRow("flagged view, some left") << true << true << LibraryView::AfterUnflag::ShowFlagged << true;
    // Taking away the last flag also leaves the flagged view, which would have nothing more to
    // show. With some left, the row above stays in it.
    QTest::newRow("flagged view, last flag") << true << false << LibraryView::AfterUnflag::LastFlagRemoved << false;
}

void TestLibraryView::flag_removed()
{
    QFETCH(bool, flagged_only);
    QFETCH(bool, any_left);
    QFETCH(LibraryView::AfterUnflag, after);
    QFETCH(bool, still_flagged_only);
    LibraryView view;
    view.set_flagged_only(flagged_only);
    // The call may itself switch the view, so the flag is read only afterwards.
    QCOMPARE(view.flag_removed(any_left), after);
    QCOMPARE(view.flagged_only(), still_flagged_only);
}

void TestLibraryView::sort_keys_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QByteArray>("key");
    // Full case folding turns ß into ss, so the key can be longer than the title; É becomes é and
    // keeps its accent.
    QTest::newRow("title folded") << 0 << "Straße ÉTUDE"
                                  << "x"
                                  << "1" << QString("strasse étude").toUtf8();
    QTest::newRow("authors raw, folded") << 1 << "x"
                                         << "Lee, B. (MIT)"
                                         << "1" << QByteArray("lee, b. (mit)");
    // The year is neither trimmed nor folded: the leading space and the capital A both stay in the
    // key.
    QTest::newRow("year as stored") << 2 << "x"
                                    << "x"
                                    << " 2019A" << QByteArray(" 2019A");
    // Plain ASCII takes a shorter way than other text; both must fold alike.
    QTest::newRow("ascii, capitals and the signs beside them")
        << 0 << "@AZ[`az{ Mixed Case 09" << "x" << "1" << QByteArray("@az[`az{ mixed case 09");
    QTest::newRow("ascii, already folded") << 0 << "plain title" << "x" << "1" << QByteArray("plain title");
    // The letter U+0130 folds to two characters, i and U+0307. It comes last, so the capitals
    // before it must be folded as well although the text turns out not to be plain ASCII.
    QTest::newRow("ascii, one letter beyond at the end")
        << 0 << QStringLiteral("Review of Work ") + QChar(0x130) << "x" << "1"
        << (QStringLiteral("review of work i") + QChar(0x307)).toUtf8();
    // The reverse case: the first letter already rules out the ASCII way, and the capitals after
    // it must still be folded.
    QTest::newRow("beyond ascii first, capitals after") << 1 << "x" << QStringLiteral("Ölund, K. AND Ng")
                                                        << "1" << QString("ölund, k. and ng").toUtf8();
    QTest::newRow("absent is empty") << 0 << QString() << "x"
                                     << "1" << QByteArray();
    QTest::newRow("journal has none") << 3 << "x"
                                      << "x"
                                      << "1" << QByteArray();
}

void TestLibraryView::sort_keys()
{
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(QByteArray, key);
    JournalReview r;
    r.title = title;
    r.authors = authors;
    r.year = year;
    QCOMPARE(library_view::sort_key(column, r), key);
    // Columns 0 to 2 can be sorted; the journal column 3 cannot, which goes with its empty key.
    QCOMPARE(library_view::sorts_by(column), column <= 2);
}

QTEST_GUILESS_MAIN(TestLibraryView)
#include "tst_library_view.moc"

void TestLibraryView::sort_key_table_after_reload_data()
{
    QTest::addColumn<QList<JournalReview>>("before");
    QTest::addColumn<QList<JournalReview>>("after");
    const QList<JournalReview> library{record(1, "Beta", "Lee, B.", "2019"), record(2, "Alpha", "Ng, A.", "2020"),
                                       record(3, "Gamma", "Smith, K.", "2018")};
    QTest::newRow("first load") << QList<JournalReview>{} << library;
    QTest::newRow("unchanged") << library << library;
    // Each record moves to another row, so a key kept by position instead of by record would be
    // wrong in all three.
    QTest::newRow("in another order")
        << library << QList<JournalReview>{library[2], library[0], library[1]};
    // A copy, so library keeps its old values as the list before. Each record then changes in a
    // different field, and its other two keys must stay right.
    QList<JournalReview> edited = library;
    edited[0].title = "Zeta";
    edited[1].authors = "Ólafsson, Á.";
    edited[2].year = "2021";
    QTest::newRow("one field of each changed") << library << edited;
    // The new list is shorter: row 0 is a new record, row 1 keeps record 2, and the keys of
    // records 1 and 3 must go.
    QTest::newRow("removed and added")
        << library << QList<JournalReview>{record(4, "Delta", "Kim, J.", "2022"), library[1]};
    // Id 1 returns with other contents in all its fields, so an equal id alone is no ground for
    // keeping a key.
    QTest::newRow("an id taken by another record")
        << library << QList<JournalReview>{record(1, "Other", "Else, E.", "1999"), library[1], library[2]};
    QTest::newRow("emptied") << library << QList<JournalReview>{};
}

void TestLibraryView::sort_key_table_after_reload()
{
    // Keys carried over from the list before must be the keys the new fields fold to.
    QFETCH(QList<JournalReview>, before);
    QFETCH(QList<JournalReview>, after);
    library_view::SortKeyTable table;
    // The first rebuild fills the table, so that the second one has older keys it could carry
    // over.
    table.rebuild(before);
    for (qsizetype i = 0; i < before.size(); ++i) QCOMPARE(table.key(0, i), library_view::sort_key(0, before[i]));
    table.rebuild(after);
    // Keys are asked for by column first and row second, and all three sortable columns are
    // compared for each row.
    for (qsizetype i = 0; i < after.size(); ++i)
        for (int c = 0; c < 3; ++c) QCOMPARE(table.key(c, i), library_view::sort_key(c, after[i]));
    // One past the last row gives an empty key. In the emptied case that is row 0, which held a
    // key before the second rebuild.
    QCOMPARE(table.key(0, after.size()), QByteArray());
    QCOMPARE(table.key(3, 0), QByteArray());
    table.clear();
    // After clear even the first row has no key, whatever was loaded before.
    QCOMPARE(table.key(0, 0), QByteArray());
}
