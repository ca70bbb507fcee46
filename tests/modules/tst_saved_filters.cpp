/*
 * Checks how the list of saved filters is kept in a JSON state file: adding, removing and updating
 * entries, the exact bytes written, and what happens when the file can't be read or written. The
 * tests go through the public functions, then look at the file and at captured log lines to see
 * what each call did. Init gives every test and data row its own data folder, so a test begins
 * with no list file unless it writes one. Loading a damaged file only reports an error; the next
 * save moves that file aside before writing a new list.
 */
#include "modules/saved_filters.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

#include <memory>

using testsupport::LogCapture;

namespace {

using testsupport::read_bytes;
using testsupport::write_bytes;

// Files beside the state file whose names say they were kept aside.
QStringList kept_aside()
{
    // The path is asked for anew on each call, because it belongs to the data folder of the
    // running test.
    return testsupport::kept_aside(saved_filters::saved_filters_path());
}

}  // namespace

class TestSavedFilters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void add_trims_and_ignores_case_duplicates_and_blanks();
    void remove_and_update_match_exactly();
    void file_form_keeps_non_ascii_unescaped();
    void elements_in_their_text_form();
    void unreadable_file_is_kept_aside_before_rewrite_data();
    void unreadable_file_is_kept_aside_before_rewrite();
    void write_failure_is_logged_and_file_kept();
    void many_long_filters_round_trip();
    void list_too_large_to_read_back_is_not_written();
    void link_to_a_device_is_kept_aside();

private:
    // Held by pointer so that the folder can be replaced for each test while the test object
    // itself lives through the whole run.
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestSavedFilters::init()
{
    // Qt Test calls this before each test function and each data row, so no row sees the list file
    // of the one before.
    data_ = std::make_unique<testsupport::TempDataDir>();
}

void TestSavedFilters::cleanup()
{
    data_.reset();
}

void TestSavedFilters::add_trims_and_ignores_case_duplicates_and_blanks()
{
    LogCapture log;
    // The starting point is a folder with no list file; loading then gives an empty list.
    QVERIFY(!QFileInfo::exists(saved_filters::saved_filters_path()));
    QCOMPARE(saved_filters::load_saved_filters(), QStringList());

    saved_filters::add_saved_filter(QStringLiteral("   "));
    QVERIFY2(!QFileInfo::exists(saved_filters::saved_filters_path()), "a blank text must not create the file");

    // The first text is stored as "remote teams". The second differs from it only in case, so it
    // is dropped and the first spelling stays.
    saved_filters::add_saved_filter(QStringLiteral("  remote teams \t"));
    saved_filters::add_saved_filter(QStringLiteral("REMOTE TEAMS"));
    saved_filters::add_saved_filter(QStringLiteral("leadership"));
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"remote teams", "leadership"}));
    // Comparing the whole list of INFO lines also proves that the blank text and the duplicate
    // were not logged as added.
    QCOMPARE(log.lines(QStringLiteral("INFO")),
             (QStringList{"Added saved filter: remote teams", "Added saved filter: leadership"}));
}

void TestSavedFilters::remove_and_update_match_exactly()
{
    // Saving a whole list keeps its duplicates, here two of "Trust". The log capture starts after
    // this call, so the comparison at the end covers only the removals and updates.
    QVERIFY(saved_filters::save_saved_filters({"Trust", "trust", "voice", "Trust"}));
    LogCapture log;
    // Unlike adding, removing minds the case: "TRUST" matches none of the entries.
    saved_filters::remove_saved_filter(QStringLiteral("TRUST"));
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"Trust", "trust", "voice", "Trust"}));
    // The argument is trimmed before the search, and only the first match goes; the "Trust" at the
    // end stays.
    saved_filters::remove_saved_filter(QStringLiteral(" Trust "));
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"trust", "voice", "Trust"}));

    saved_filters::update_saved_filter(QStringLiteral("voice"), QStringLiteral("  employee voice "));
    // A blank replacement changes nothing, so "trust" remains and no INFO line is written for it.
    saved_filters::update_saved_filter(QStringLiteral("trust"), QStringLiteral("   "));
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"trust", "employee voice", "Trust"}));
    QCOMPARE(log.lines(QStringLiteral("INFO")),
             (QStringList{"Removed saved filter: Trust", "Updated saved filter: 'voice' -> 'employee voice'"}));
}

void TestSavedFilters::file_form_keeps_non_ascii_unescaped()
{
    saved_filters::add_saved_filter(QStringLiteral("Straße \"quoted\""));
    saved_filters::add_saved_filter(QStringLiteral("Ölçek 信任"));
    // The form is four spaces of indent, raw UTF-8 and no newline at the end. The literal is split
    // after \x9f and \xa7 because a hex escape takes in every hex digit that follows, and the next
    // letter is an "e".
    QCOMPARE(read_bytes(saved_filters::saved_filters_path()), QByteArray("[\n    \"Stra\xc3\x9f"
                                                                         "e \\\"quoted\\\"\",\n    \"\xc3\x96l\xc3\xa7"
                                                                         "ek \xe4\xbf\xa1\xe4\xbb\xbb\"\n]"));
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"Straße \"quoted\"", "Ölçek 信任"}));
}

void TestSavedFilters::elements_in_their_text_form()
{
    // Elements that are not strings are turned into text, not refused: true becomes "True", null
    // becomes "None", and nested lists and objects become JSON without spaces.
    write_bytes(saved_filters::saved_filters_path(), R"(["x", 1, 2.5, true, false, null, [1, "a"], {"k": "v"}])");
    QCOMPARE(saved_filters::load_saved_filters(),
             (QStringList{"x", "1", "2.5", "True", "False", "None", "[1,\"a\"]", "{\"k\":\"v\"}"}));
    // As deep as the file may nest: the element is 63 levels of it.
    write_bytes(saved_filters::saved_filters_path(), "[" + QByteArray(63, '[') + QByteArray(63, ']') + "]");
    // The outer list adds one level to the 63 of the element, so a file 64 levels deep still
    // loads.
    QCOMPARE(saved_filters::load_saved_filters(), QStringList{QString(63, u'[') + QString(63, u']')});
}

void TestSavedFilters::unreadable_file_is_kept_aside_before_rewrite_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("json object") << QByteArray(R"({"filters": ["trust"]})");
    QTest::newRow("json string") << QByteArray(R"("trust")");
    QTest::newRow("truncated") << QByteArray(R"(["trust", "voi)");
    // The length is given because the bytes contain zeros; without it the array would end at the
    // first one, after 8 bytes.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe", 18);
    // The JSON is well formed, but a lone \xe9 is not valid UTF-8, so the whole list is refused.
    QTest::newRow("invalid utf-8 in a string") << QByteArray("[\"caf\xe9\"]");
    QTest::newRow("empty file") << QByteArray();
    // A large damaged file (a log pasted over the list) is refused as a whole, not read in part.
    QTest::newRow("50 MB of text") << (QByteArray("[\"trust\", ") + QByteArray(50 * 1024 * 1024, 'x'));
    // Nothing is wrong with this list but its size: 1,048,576 letters and 4 bytes of brackets and
    // quotes.
    QTest::newRow("a valid list over 1 MB") << ("[\"" + QByteArray(1024 * 1024, 'x') + "\"]");
    // Deeper than the text form of an element may recurse.
    QTest::newRow("100,000 nested brackets") << (QByteArray(100000, '[') + QByteArray(100000, ']'));
    // The outer list and 64 brackets make 65 levels, one more than the deepest file that loads.
    QTest::newRow("an element 65 levels deep") << ("[\"trust\", " + QByteArray(64, '[') + QByteArray(64, ']') + "]");
}

void TestSavedFilters::unreadable_file_is_kept_aside_before_rewrite()
{
    QFETCH(QByteArray, content);
    const QString path = saved_filters::saved_filters_path();
    // Nothing has been saved yet in this test, so the folder of the list file may not exist.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    write_bytes(path, content);

    LogCapture log;
    QCOMPARE(saved_filters::load_saved_filters(), QStringList());
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to load saved filters from ") + path));
    QCOMPARE(kept_aside(), QStringList());  // reading alone changes nothing

    // Adding is what triggers the move: the old content goes to a new name, and the new list
    // starts with this one entry.
    saved_filters::add_saved_filter(QStringLiteral("new one"));
    QCOMPARE(saved_filters::load_saved_filters(), QStringList{"new one"});
    const QStringList aside = kept_aside();
    QCOMPARE(aside.size(), 1);
    const QString aside_path = QFileInfo(path).absoluteDir().filePath(aside.first());
    QVERIFY2(read_bytes(aside_path) == content, "the damaged file must be kept as it was");
    QVERIFY(log.contains(QStringLiteral("WARNING"),
                         QStringLiteral("Kept the unreadable file %1 aside as %2").arg(path, aside_path)));

    // Once the list reads again nothing more is set aside.
    saved_filters::add_saved_filter(QStringLiteral("second"));
    QCOMPARE(kept_aside().size(), 1);
    QCOMPARE(saved_filters::load_saved_filters(), (QStringList{"new one", "second"}));
}

void TestSavedFilters::write_failure_is_logged_and_file_kept()
{
    // The list file links to a folder that does not exist, so nothing can be written there
    // (permissions would not stop a test run as root).
    const QString path = saved_filters::saved_filters_path();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(QFile::link(QDir(data_->path()).filePath(QStringLiteral("gone/saved_filters.json")), path));

    LogCapture log;
    QVERIFY(!saved_filters::save_saved_filters({"trust"}));
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to save saved filters to ") + path));
    saved_filters::add_saved_filter(QStringLiteral("voice"));
    QVERIFY2(!log.lines(QStringLiteral("INFO")).contains(QStringLiteral("Added saved filter: voice")),
             "a failed save must not be logged as added");
    // Reading through the dangling link gives an empty list, so neither "trust" nor "voice" was
    // stored.
    QCOMPARE(saved_filters::load_saved_filters(), QStringList());
}

void TestSavedFilters::many_long_filters_round_trip()
{
    // Nearly as much as a state file may hold (about 0.9 MB).
    QStringList filters;
    for (int i = 0; i < 500; ++i) filters << QStringLiteral("filter %1 ").arg(i) + QString(900, QChar(u'é'));
    QVERIFY(saved_filters::save_saved_filters(filters));
    QCOMPARE(saved_filters::load_saved_filters(), filters);
}

void TestSavedFilters::list_too_large_to_read_back_is_not_written()
{
    QVERIFY(saved_filters::save_saved_filters({"trust"}));
    const QByteArray before = read_bytes(saved_filters::saved_filters_path());
    QStringList filters;
    // At about 1,819 bytes an entry, 600 entries come to about 1,091,000 bytes, more than loading
    // accepts. The save must refuse before it touches the file.
    for (int i = 0; i < 600; ++i) filters << QStringLiteral("filter %1 ").arg(i) + QString(900, QChar(u'é'));
    LogCapture log;
    QVERIFY(!saved_filters::save_saved_filters(filters));
    QVERIFY(log.contains(QStringLiteral("ERROR"),
                         QStringLiteral("Failed to save saved filters to ") + saved_filters::saved_filters_path()));
    // The same bytes as before show that the refused save neither cut short nor replaced the
    // earlier list.
    QCOMPARE(read_bytes(saved_filters::saved_filters_path()), before);
    QCOMPARE(saved_filters::load_saved_filters(), QStringList{"trust"});
}

void TestSavedFilters::link_to_a_device_is_kept_aside()
{
    const QString path = saved_filters::saved_filters_path();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Reading /dev/zero never reaches an end, so a load that read the whole file without a limit
    // would not return.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    LogCapture log;
    QCOMPARE(saved_filters::load_saved_filters(), QStringList());
    QVERIFY(log.contains(QStringLiteral("ERROR"), QStringLiteral("Failed to load saved filters from ") + path));

    QVERIFY(saved_filters::add_saved_filter(QStringLiteral("trust")));
    QCOMPARE(saved_filters::load_saved_filters(), QStringList{"trust"});
    // The new list is an ordinary file in place of the link, so the save did not write through it
    // to the device.
    QVERIFY(!QFileInfo(path).isSymLink());
    // The link itself was moved aside, still pointing at the device.
    const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                  .entryList({QStringLiteral("saved_filters.json.unreadable-*")}, QDir::System | QDir::Files);
    // The listing asks for QDir::System as well, since a link to a device does not count as a
    // regular file and QDir::Files alone would leave it out.
    QCOMPARE(aside.size(), 1);
    QCOMPARE(QFileInfo(QFileInfo(path).absoluteDir().filePath(aside.first())).symLinkTarget(), QStringLiteral("/dev/zero"));
}

QTEST_GUILESS_MAIN(TestSavedFilters)
#include "tst_saved_filters.moc"
