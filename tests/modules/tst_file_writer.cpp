/*
 * Checks that files are replaced as a whole or not at all, and that CSV text is quoted and encoded
 * as expected. The writing tests use a temporary folder and look at three things after a call: the
 * bytes, the error text and the names left in the folder. The CSV tests work in memory, from a
 * single field up to a whole document.
 */
#include "modules/file_writer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>

namespace {

// A file that cannot be opened reads as empty, just like an empty file. The callers compare with
// text that is not empty, so a missing file still fails their check.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

class TestFileWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writes_and_replaces_whole();
    void failure_keeps_the_old_file();
    void private_file_is_owner_only();
    void quote_field_data();
    void quote_field();
    void document_is_crlf_utf8_without_bom();
};

void TestFileWriter::writes_and_replaces_whole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QString error;
    // The first text is longer than the second, so any tail left behind by the second write would
    // show up in the comparison.
    QVERIFY2(file_writer::write_file_atomically(path, "first version, rather long", &error), qPrintable(error));
    QCOMPARE(read_bytes(path), QByteArray("first version, rather long"));
    QVERIFY(file_writer::write_file_atomically(path, "second"));
    QCOMPARE(read_bytes(path), QByteArray("second"));  // replaced, not overwritten in place
    // Hidden files are listed too, so a temporary file left beside the target would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"state.json"});
}

void TestFileWriter::failure_keeps_the_old_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.txt"));
    QVERIFY(file_writer::write_file_atomically(path, "old contents"));

    // A target that cannot be replaced (a folder in its place) and one in a missing folder: both
    // fail with the system's reason, and the old file stays as it was.
    const QString blocked = dir.filePath(QStringLiteral("a-folder"));
    QVERIFY(QDir().mkpath(blocked));
    QString error;
    QVERIFY(!file_writer::write_file_atomically(blocked, "new", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(blocked).isDir());

    // Cleared so that the reason from the first failure cannot satisfy the check on the second.
    error.clear();
    QVERIFY(!file_writer::write_file_atomically(dir.filePath(QStringLiteral("missing/sub/file.txt")), "new", &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(read_bytes(path), QByteArray("old contents"));
    // The listing takes files only, so the folder made above does not appear in it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});

    // A write cut short part-way (here by the file-size limit, as a full disk would): the old
    // file stays, and the reason is the system's, not "Unknown error".
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG; by default the signal would
    // end the whole test process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit goes down, so the process may raise it again without special rights. Of
    // the 65536 bytes written below, at most 4096 fit.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    error.clear();
    const bool written = file_writer::write_file_atomically(path, QByteArray(64 * 1024, 'x'), &error);
    // Restored before any check, because a failing QVERIFY leaves the function at once and the
    // small limit would then hit the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!written);
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(read_bytes(path), QByteArray("old contents"));
}

void TestFileWriter::private_file_is_owner_only()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".env"));
    QVERIFY(file_writer::write_private_file_atomically(path, "OPENAI_API_KEY=sk-x\n"));
    const QFileDevice::Permissions perms = QFileInfo(path).permissions();
    QVERIFY(perms & QFileDevice::ReadOwner);
    QVERIFY(perms & QFileDevice::WriteOwner);
    // The mask gathers the read and write bits of group and others, so a single one of them being
    // set fails the test.
    QVERIFY(
        !(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
}

void TestFileWriter::quote_field_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "Smith (2020)"
                           << "Smith (2020)";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "Trust, voice"
                           << "\"Trust, voice\"";
    // Each inner quote is doubled and the field is wrapped, so the text ends in three quotes: two
    // for the one after gap and one that closes the field.
    QTest::newRow("quote doubled") << "the \"gap\""
                                   << "\"the \"\"gap\"\"\"";
    QTest::newRow("line feed") << "one\ntwo"
                               << "\"one\ntwo\"";
    // A lone carriage return is half of the record ending, so it needs quotes just as a line feed
    // does.
    QTest::newRow("carriage return") << "one\rtwo"
                                     << "\"one\rtwo\"";
    // Quoting depends on the comma, the quote and the two line-end characters; a semicolon or
    // outer spaces do not call for it.
    QTest::newRow("semicolon stays bare") << "a; b"
                                          << "a; b";
    QTest::newRow("leading space stays bare") << "  spaced "
                                              << "  spaced ";
    QTest::newRow("non-ASCII") << "Ökonomie – Straße 東京"
                               << "Ökonomie – Straße 東京";
    QTest::newRow("non-ASCII with comma") << "Müller, K."
                                          << "\"Müller, K.\"";
}

void TestFileWriter::quote_field()
{
    QFETCH(QString, field);
    QFETCH(QString, quoted);
    QCOMPARE(csv_writer::quote_field(field), quoted);
}

void TestFileWriter::document_is_crlf_utf8_without_bom()
{
    // The line feed inside the title stays a bare \n within its quotes, since only record ends
    // become \r\n. The third record has no fields and still gives its own line end.
    const QByteArray doc = csv_writer::document({{"id", "title"}, {"1", "Müller, \"K.\"\nnotes"}, {}});
    QCOMPARE(doc, QByteArray("id,title\r\n1,\"M\xc3\xbcller, \"\"K.\"\"\nnotes\"\r\n\r\n"));
    QVERIFY(!doc.startsWith("\xef\xbb\xbf"));
    // An empty field leaves nothing between its commas, not a pair of quotes.
    QCOMPARE(csv_writer::record({"a", "", "c"}), QStringLiteral("a,,c\r\n"));
}

QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_file_writer.moc"
