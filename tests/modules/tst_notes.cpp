// The notebook store against a real database file: titles, times, ordering, renames, updates,
// deletes, the error texts and their log lines, and rows written in the stored time form.
#include "modules/notes.h"
#include "modules/sqlite_db.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <memory>

using namespace notes;

namespace {

// Runs fn and returns the message of the InvalidValueError it throws; a null string when none.
template <typename Fn>
QString invalid_value_message(Fn&& fn)
{
    try {
        fn();
    } catch (const InvalidValueError& e) {
        // Other exception types pass through and fail the test, so a database error can't be
        // mistaken for a refused value.
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Changes the database behind the store's back. The commit is needed so that later store calls,
// which do their own work, see the change.
void exec(const char* sql)
{
    sqlite_db::UnitOfWork uow;
    uow->exec(sql);
    uow.commit();
}

}  // namespace

// Every row runs between init() and cleanup() and so starts with an empty notebooks table. Tests
// can rely on exact title lists and may reuse the title "Ideas".
class TestNotes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void init_is_repeatable_and_logged();
    void create_stores_trimmed_title_and_times();
    void create_refuses_data();
    void create_refuses();
    void titles_in_binary_order();
    void lookup_by_title_is_exact_data();
    void lookup_by_title_is_exact();
    void update_moves_time_only_on_change();
    void update_of_missing_id_is_absent();
    void rename_data();
    void rename();
    void delete_notebook_once();
    void unusual_titles_and_large_content_data();
    void unusual_titles_and_large_content();
    void summaries_carry_everything_but_content();
    void stored_time_forms_data();
    void stored_time_forms();
    void database_failure_is_logged_and_raised();

private:
    // Held by pointer so that the directory can be made and removed per row, while Qt Test keeps
    // one TestNotes object for the whole run.
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestNotes::init()
{
    // The directory has to be in place before the table is created in it.
    data_ = std::make_unique<testsupport::TempDataDir>();
    init_notebooks_db();
}

void TestNotes::cleanup()
{
    // The engine goes first, so that no database file is still open when its directory is removed.
    sqlite_db::dispose_engine();
    data_.reset();
}

void TestNotes::init_is_repeatable_and_logged()
{
    // Created after init() has already ensured the table once, so the count below covers just the
    // two calls made here.
    testsupport::LogCapture log;
    init_notebooks_db();
    init_notebooks_db();
    QCOMPARE(log.lines(QStringLiteral("INFO")).count(QStringLiteral("Notebooks table ensured.")), 2);
    // Ensuring the table again must leave its rows in place, as this runs on a database that
    // already has notebooks.
    create_notebook(QStringLiteral("Kept"));
    init_notebooks_db();
    QCOMPARE(get_all_notebook_titles(), QStringList{QStringLiteral("Kept")});
}

void TestNotes::create_stores_trimmed_title_and_times()
{
    testsupport::LogCapture log;
    // The two readings bracket the creation time. Both comparisons allow equality because the
    // clock may not advance between calls.
    const NotebookTime before = NotebookTime::now();
    const Notebook n = create_notebook(QStringLiteral("  Ideas  "));
    const NotebookTime after = NotebookTime::now();
    QVERIFY(n.id > 0);
    QCOMPARE(n.title, QStringLiteral("Ideas"));
    QCOMPARE(n.content, QStringLiteral(""));
    // Needed beside the comparison above: a null QString equals an empty one, so QCOMPARE alone
    // would accept null content.
    QVERIFY(!n.content.isNull());
    QVERIFY(n.created_at && n.updated_at);
    // Both times come from one reading. Two readings could differ by microseconds and make a new
    // notebook look edited.
    QCOMPARE(*n.created_at, *n.updated_at);
    QVERIFY(before <= *n.created_at && *n.created_at <= after);
    QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Created notebook: Ideas")));

    // The stored text form: microseconds after a full stop, no zone.
    sqlite_db::UnitOfWork uow;
    // Reads the column directly, since a Notebook has already parsed it. Parameters are numbered
    // from 1 and result columns from 0.
    sqlite_db::Statement s = uow->prepare("SELECT created_at, content FROM notebooks WHERE id = ?");
    s.bind_int(1, n.id);
    QVERIFY(s.step());
    QVERIFY2(
        QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}$)")).match(s.text(0)).hasMatch(),
        qPrintable(s.text(0)));
    QCOMPARE(s.text(1), QStringLiteral(""));
}

void TestNotes::create_refuses_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // The title expected in the log line, blanks included; the message to the user shows the
    // trimmed one.
    QTest::addColumn<QString>("logged");
    // A null title is refused in the same way as an empty one.
    QTest::newRow("empty") << QString() << EMPTY_TITLE_MESSAGE << QString();
    QTest::newRow("blanks") << QStringLiteral(" \t ") << EMPTY_TITLE_MESSAGE << QStringLiteral(" \t ");
    QTest::newRow("taken") << QStringLiteral("Ideas") << QStringLiteral("A notebook \"Ideas\" already exists.")
                           << QStringLiteral("Ideas");
    // Trimming comes before the check for duplicates. Otherwise " Ideas " would pass as new and
    // then be stored as a second "Ideas".
    QTest::newRow("taken once trimmed") << QStringLiteral(" Ideas ")
                                        << QStringLiteral("A notebook \"Ideas\" already exists.")
                                        << QStringLiteral(" Ideas ");
}

void TestNotes::create_refuses()
{
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, logged);
    // Gives the "taken" rows something to collide with. Its content shows afterwards that a
    // refused creation did not overwrite the existing notebook.
    create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>first</p>"));
    testsupport::LogCapture log;
    QCOMPARE(invalid_value_message([&] { create_notebook(title); }), message);
    // Logged with the title as it was passed in, and nothing written.
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error creating notebook: ") + logged));
    QCOMPARE(get_all_notebook_titles(), QStringList{QStringLiteral("Ideas")});
    QCOMPARE(get_notebook_by_title(QStringLiteral("Ideas"))->content, QStringLiteral("<p>first</p>"));
}

void TestNotes::titles_in_binary_order()
{
    // Titles sort by their UTF-8 bytes: "A" is 0x41, "Z" 0x5A, "_" 0x5F, "a" 0x61, and "É" starts
    // with 0xC3. Capitals therefore come before the underscore, and accented letters after plain
    // ones. They are created in a different order, so insertion order would fail.
    for (const char* t : {"beta", "Alpha", "alpha", "Zeta", "Émile", "_under"}) create_notebook(QString::fromUtf8(t));
    QCOMPARE(get_all_notebook_titles(),
             (QStringList{"Alpha", "Zeta", "_under", "alpha", "beta", QString::fromUtf8("Émile")}));
}

void TestNotes::lookup_by_title_is_exact_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact") << QStringLiteral("Ideas") << true;
    // Creation trims titles but lookup does not, so callers must pass the stored form.
    QTest::newRow("leading blank") << QStringLiteral(" Ideas") << false;
    QTest::newRow("other case") << QStringLiteral("ideas") << false;
    QTest::newRow("prefix") << QStringLiteral("Idea") << false;
    // Under SQL LIKE the underscore would stand for the "s" and find "Ideas"; the lookup has to
    // compare for equality.
    QTest::newRow("like wildcard") << QStringLiteral("Idea_") << false;
}

void TestNotes::lookup_by_title_is_exact()
{
    QFETCH(QString, query);
    QFETCH(bool, found);
    create_notebook(QStringLiteral("Ideas"));
    QCOMPARE(get_notebook_by_title(query).has_value(), found);
}

void TestNotes::update_moves_time_only_on_change()
{
    testsupport::LogCapture log;
    const Notebook n = create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>one</p>"));
    // Saving identical content still succeeds, returns the notebook and is logged, but the update
    // time stays put. An editor that saves without changes therefore doesn't make the notebook
    // look newer.
    const std::optional<Notebook> same = update_notebook(n.id, QStringLiteral("<p>one</p>"));
    QVERIFY(same);
    QCOMPARE(same->updated_at, n.updated_at);
    QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Updated notebook ID %1").arg(n.id)));

    // Lets the clock move on, so that the strict comparison below can't fail on two equal
    // readings.
    QTest::qWait(2);
    const std::optional<Notebook> changed = update_notebook(n.id, QStringLiteral("<p>two</p>"));
    QVERIFY(changed);
    QCOMPARE(changed->content, QStringLiteral("<p>two</p>"));
    QVERIFY(*changed->updated_at > *n.updated_at);
    QCOMPARE(changed->created_at, n.created_at);
    // Reads the row again, to show that the returned time is the one stored.
    QCOMPARE(get_notebook_by_title(QStringLiteral("Ideas"))->updated_at, changed->updated_at);
}

void TestNotes::update_of_missing_id_is_absent()
{
    // A missing id is an ordinary answer, an empty optional or false. It raises nothing and logs
    // no error, unlike a bad title or a failed write.
    testsupport::LogCapture log;
    QVERIFY(!update_notebook(4242, QStringLiteral("x")));
    QVERIFY(!rename_notebook(4242, QStringLiteral("x")));
    QVERIFY(!delete_notebook(4242));
    QVERIFY(log.lines(QStringLiteral("ERROR")).isEmpty());
    // Neither call may create a notebook for the unknown id.
    QVERIFY(get_all_notebook_titles().isEmpty());
}

void TestNotes::rename_data()
{
    QTest::addColumn<QString>("new_title");
    QTest::addColumn<QString>("error");     // empty: succeeds
    QTest::addColumn<QString>("expected");  // the title afterwards
    QTest::addColumn<bool>("time_moves");
    QTest::newRow("new title, trimmed") << QStringLiteral("  Themes ") << QString() << QStringLiteral("Themes") << true;
    // A notebook must not clash with its own title. Nothing changes, so the time doesn't move
    // either.
    QTest::newRow("own title") << QStringLiteral("Ideas") << QString() << QStringLiteral("Ideas") << false;
    // The title is trimmed before it is compared with the current one; otherwise this would count
    // as a change and move the time.
    QTest::newRow("own title with blanks") << QStringLiteral(" Ideas ") << QString() << QStringLiteral("Ideas") << false;
    // Titles are compared by exact case, so "IDEAS" is a different title that nobody holds.
    QTest::newRow("other case is free") << QStringLiteral("IDEAS") << QString() << QStringLiteral("IDEAS") << true;
    QTest::newRow("another's title") << QStringLiteral("Methods") << QStringLiteral("A notebook \"Methods\" already exists.")
                                     << QStringLiteral("Ideas") << false;
    QTest::newRow("empty") << QStringLiteral("   ") << EMPTY_TITLE_MESSAGE << QStringLiteral("Ideas") << false;
}

void TestNotes::rename()
{
    QFETCH(QString, new_title);
    QFETCH(QString, error);
    QFETCH(QString, expected);
    QFETCH(bool, time_moves);
    const Notebook ideas = create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>i</p>"));
    // Serves twice: its title is the one the clash row asks for, and it must come through every
    // row untouched.
    const Notebook methods = create_notebook(QStringLiteral("Methods"), QStringLiteral("<p>m</p>"));
    // Without a gap, a rename could get the same time as the creation, and the rows that expect
    // movement would fail.
    QTest::qWait(2);
    testsupport::LogCapture log;
    if (error.isEmpty()) {
        const std::optional<Notebook> renamed = rename_notebook(ideas.id, new_title);
        QVERIFY(renamed);
        QCOMPARE(renamed->title, expected);
        // The success line carries the trimmed title, while a refused creation is logged with the
        // raw one.
        QVERIFY(log.contains(QStringLiteral("INFO"),
                             QStringLiteral("Renamed notebook ID %1 to %2").arg(ideas.id).arg(expected)));
    } else {
        QCOMPARE(invalid_value_message([&] { rename_notebook(ideas.id, new_title); }), error);
        QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error renaming notebook ID %1").arg(ideas.id)));
    }
    // Read back from the database in both branches, so a refused rename is shown to have left
    // title, content and time as they were.
    const std::optional<Notebook> after = get_notebook_by_id(ideas.id);
    QCOMPARE(after->title, expected);
    QCOMPARE(after->content, QStringLiteral("<p>i</p>"));
    // Compares two booleans: the time must be later exactly when the row says so.
    QCOMPARE(*after->updated_at > *ideas.updated_at, time_moves);
    const std::optional<Notebook> other = get_notebook_by_id(methods.id);
    QCOMPARE(other->title, QStringLiteral("Methods"));
    QCOMPARE(other->updated_at, methods.updated_at);
}

void TestNotes::delete_notebook_once()
{
    testsupport::LogCapture log;
    const Notebook n = create_notebook(QStringLiteral("Ideas"));
    create_notebook(QStringLiteral("Other"));
    QVERIFY(delete_notebook(n.id));
    QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Deleted notebook ID %1").arg(n.id)));
    // The second call finds no row and returns false, so deleting twice does no harm.
    QVERIFY(!delete_notebook(n.id));
    QCOMPARE(get_all_notebook_titles(), QStringList{QStringLiteral("Other")});
    // The title is free again.
    QVERIFY(create_notebook(QStringLiteral("Ideas")).id > 0);
}

void TestNotes::unusual_titles_and_large_content_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    // The quotes, the semicolon and the SQL text must come back as plain characters, which holds
    // as long as titles are bound as parameters and not pasted into the statement.
    QTest::newRow("quotes") << QStringLiteral(R"(He said "yes" and 'no'; -- DROP TABLE notebooks)")
                            << QStringLiteral("<p>q</p>");
    // Trimming touches the ends only; blanks inside a title are part of it. The null content must
    // read back as empty.
    QTest::newRow("inner blanks") << QStringLiteral("two  inner   blanks") << QString();
    // Covers several scripts and an emoji outside the 16-bit range, so a lossy step between UTF-16
    // and UTF-8 would show.
    QTest::newRow("non-ASCII") << QString::fromUtf8("Ωμέγα — 研究ノート 🧪")
                               << QString::fromUtf8("<p>ü ß 🧪</p>");
    QTest::newRow("500 characters") << QString(500, u'x') << QString();
    // 5 * 1024 * 1024 is 5,242,880 characters, which must come back without being cut.
    QTest::newRow("5 MB content") << QStringLiteral("Large") << QString(5 * 1024 * 1024, u'a');
}

void TestNotes::unusual_titles_and_large_content()
{
    QFETCH(QString, title);
    QFETCH(QString, content);
    const Notebook created = create_notebook(title, content);
    const std::optional<Notebook> back = get_notebook_by_title(title);
    QVERIFY(back);
    QCOMPARE(back->id, created.id);
    QCOMPARE(back->title, title);
    QCOMPARE(back->content, content.isNull() ? QStringLiteral("") : content);
    QCOMPARE(get_all_notebook_titles(), QStringList{title});
    // The title appears in the message unescaped, quotes included.
    QCOMPARE(invalid_value_message([&] { create_notebook(title); }), already_exists_message(title));
}

void TestNotes::summaries_carry_everything_but_content()
{
    // "b" is created first, so finding "a" in front shows that summaries are sorted by title and
    // not by id.
    const Notebook b = create_notebook(QStringLiteral("b"), QStringLiteral("<p>b</p>"));
    const Notebook a = create_notebook(QStringLiteral("a"), QStringLiteral("<p>a</p>"));
    const QList<NotebookSummary> rows = get_all_notebook_summaries();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].id, a.id);
    QCOMPARE(rows[0].title, QStringLiteral("a"));
    QCOMPARE(rows[0].created_at, a.created_at);
    QCOMPARE(rows[1].updated_at, b.updated_at);
}

void TestNotes::stored_time_forms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");  // the canonical form read back; empty: unreadable, so absent
    QTest::newRow("canonical") << QStringLiteral("2024-05-01 14:03:59.123456")
                               << QStringLiteral("2024-05-01 14:03:59.123456");
    // A missing fraction reads as zero microseconds.
    QTest::newRow("no fraction") << QStringLiteral("2024-05-01 14:03:59") << QStringLiteral("2024-05-01 14:03:59.000000");
    // The digits are a decimal fraction, not a count: .5 is half a second, so 500000 microseconds
    // and not 5.
    QTest::newRow("milliseconds") << QStringLiteral("2024-05-01 14:03:59.5") << QStringLiteral("2024-05-01 14:03:59.500000");
    QTest::newRow("T separator") << QStringLiteral("2024-05-01T14:03:59.000001")
                                 << QStringLiteral("2024-05-01 14:03:59.000001");
    // An unreadable time must not make the notebook unreachable: the row still loads, with the
    // time absent.
    QTest::newRow("garbage") << QStringLiteral("yesterday") << QString();
    // The shape is right but February has no 30th day, so matching the pattern is not enough.
    QTest::newRow("impossible date") << QStringLiteral("2024-02-30 10:00:00.000000") << QString();
}

void TestNotes::stored_time_forms()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);
    {
        // The inner block ends the statement and its unit of work before the lookup below starts
        // its own.
        sqlite_db::UnitOfWork uow;
        // Inserted with plain SQL because create_notebook writes the canonical form alone. The
        // NULL covers a row with no update time, which must read back as absent.
        sqlite_db::Statement s = uow->prepare(
            "INSERT INTO notebooks (title, content, created_at, updated_at) VALUES ('Old', '<p>old</p>', ?, NULL)");
        s.bind_text(1, stored);
        s.run();
        uow.commit();
    }
    const std::optional<Notebook> n = get_notebook_by_title(QStringLiteral("Old"));
    QVERIFY(n);
    QVERIFY(!n->updated_at);
    // An absent time is turned into a null string, which equals the empty text of the unreadable
    // rows.
    QCOMPARE(n->created_at ? n->created_at->to_text() : QString(), text);
    // The stored text names no zone, so the reader has to mark it as UTC. Taken as local time, it
    // would shift with the machine's settings.
    if (!text.isEmpty()) QCOMPARE(n->created_at->to_datetime().timeSpec(), Qt::UTC);
}

void TestNotes::database_failure_is_logged_and_raised()
{
    // Created before the triggers exist. They cover updates and deletes only, so the reads at the
    // end still work.
    const Notebook n = create_notebook(QStringLiteral("Ideas"), QStringLiteral("<p>kept</p>"));
    // A trigger makes every write fail inside the statement, as a full disk or a locked file would.
    exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON notebooks BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON notebooks BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    testsupport::LogCapture log;
    // The content must differ from what is stored: the trigger fires only when a row is really
    // updated, and unchanged content may need no write.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, update_notebook(n.id, QStringLiteral("<p>new</p>")));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error updating notebook ID %1").arg(n.id)));
    // The new title is valid and free, so the failure can come only from the write and surfaces as
    // DatabaseError, not InvalidValueError.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, rename_notebook(n.id, QStringLiteral("Other")));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error renaming notebook ID %1").arg(n.id)));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, delete_notebook(n.id));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Error deleting notebook ID %1").arg(n.id)));
    // ABORT undoes the failing statement, so the notebook must still be there with its old title
    // and content.
    const std::optional<Notebook> after = get_notebook_by_id(n.id);
    QCOMPARE(after->title, QStringLiteral("Ideas"));
    QCOMPARE(after->content, QStringLiteral("<p>kept</p>"));
}

QTEST_GUILESS_MAIN(TestNotes)
#include "tst_notes.moc"
