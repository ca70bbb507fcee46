/*
 * Checks that a file is either replaced whole or left as it was, that a failed write reports its
 * step and reason, and that CSV text comes out quoted and with formulas defused. The file tests
 * work in temporary folders of their own, write through file_writer, and then look at the raw
 * bytes, the permissions or the folder listing. Two of them provoke failures through a file-size
 * limit, folder permissions or a mount, and undo these before they check the result, because a
 * failed check leaves the function at once. The CSV tests touch no file and compare csv_writer's
 * text directly.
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

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. The read-only test
// relies on this where no file should have appeared.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

// Lets a Step be stored in a QVariant, which is how QTest carries the values of a data column.
Q_DECLARE_METATYPE(file_writer::Step)

class TestFileWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writes_and_replaces_whole();
    void failure_keeps_the_old_file_data();
    void failure_keeps_the_old_file();
    void read_only_folder_is_named_data();
    void read_only_folder_is_named();
    void private_file_is_owner_only();
    void quote_field_data();
    void quote_field();
    void formulas_are_written_as_text_data();
    void formulas_are_written_as_text();
    void document_is_crlf_utf8_without_bom();
};

// The second text is shorter on purpose: 6 bytes over 26. Writing into the old file without
// truncating it would leave 20 bytes of the first version at the end.
void TestFileWriter::writes_and_replaces_whole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QString error;
    QVERIFY2(file_writer::write_file_atomically(path, "first version, rather long", &error), qPrintable(error));
    QCOMPARE(read_bytes(path), QByteArray("first version, rather long"));
    QVERIFY(file_writer::write_file_atomically(path, "second"));
    QCOMPARE(read_bytes(path), QByteArray("second"));  // replaced, not overwritten in place
    // Hidden files are listed too, so a temporary file left behind would show up next to
    // state.json.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"state.json"});
}

void TestFileWriter::failure_keeps_the_old_file_data()
{
    QTest::addColumn<QString>("target");     // relative to the folder that holds keep.txt
    QTest::addColumn<int>("payload_size");   // bytes of the new contents
    QTest::addColumn<bool>("size_limited");  // written under a 4 KB file-size limit, as on a full disk
    QTest::addColumn<file_writer::Step>("step");
    // The new contents can be written beside the target, but a folder cannot be replaced by a
    // file, so the failure comes at the last step.
    QTest::newRow("folder in the target's place") << "a-folder" << 3 << false << file_writer::Step::replace;
    // The parent folder does not exist, so not even a temporary file can be created.
    QTest::newRow("missing folder") << "missing/sub/file.txt" << 3 << false << file_writer::Step::create;
    // Cut short part-way: the reason is the system's, not "Unknown error".
    QTest::newRow("cut short, written straight through") << "keep.txt" << 64 * 1024 << true << file_writer::Step::write;
    // Below 16 KB QSaveFile only buffers the data: the failure shows when the buffer is flushed,
    // which its commit would not notice.
    QTest::newRow("cut short in the write buffer") << "keep.txt" << 8 * 1024 << true << file_writer::Step::write;
}

void TestFileWriter::failure_keeps_the_old_file()
{
    QFETCH(QString, target);
    QFETCH(int, payload_size);
    QFETCH(bool, size_limited);
    QFETCH(file_writer::Step, step);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.txt"));
    // Written before the limit is set, so that there is an intact old file to lose.
    QVERIFY(file_writer::write_file_atomically(path, "old contents"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a-folder"))));

    // By default this signal ends the process when a write passes the size limit. Ignored, the
    // write fails with EFBIG instead, which is the error being tested.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    if (size_limited) {
        // Only the soft limit is lowered. The hard limit is copied from the old one, so the
        // process may raise the soft limit again afterwards without special rights.
        rlimit small = old;
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    QString error;
    // Three of the four rows expect another step, so for them the value must really be set by the
    // failing call.
    file_writer::Step failed = file_writer::Step::create;
    const bool written =
        file_writer::write_file_atomically(dir.filePath(target), QByteArray(payload_size, 'x'), &error, &failed);
    // Restored before the checks; otherwise a failed one would leave the limit in force for the
    // tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);

    QVERIFY(!written);
    QCOMPARE(failed, step);
    if (size_limited)
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
    else
        QVERIFY(!error.isEmpty());
    // keep.txt must be unharmed in every row, including those whose target was another path.
    QCOMPARE(read_bytes(path), QByteArray("old contents"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a-folder"))).isDir());
    // The listing leaves folders out, so a-folder does not appear, while an abandoned temporary
    // file would.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
}

// A write into a folder that takes no file says so, whether or not a file of that name is there
// (QSaveFile's own text then blames the file), and leaves the old file as it was.
void TestFileWriter::read_only_folder_is_named_data()
{
    QTest::addColumn<bool>("file_there");
    QTest::newRow("new file") << false;
    QTest::newRow("replacing a file") << true;
}

void TestFileWriter::read_only_folder_is_named()
{
    QFETCH(bool, file_there);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("matrix.csv"));
    if (file_there) QVERIFY(file_writer::write_file_atomically(path, "old contents"));
    // The superuser writes into folders without write permission: a read-only mount stands in.
    const bool superuser = ::geteuid() == 0;
    if (superuser) {
        // Gives the name as the bytes the system calls expect. It is kept in a variable so that
        // the pointers stay valid through both mounts.
        const QByteArray native = QFile::encodeName(folder);
        // Linux ignores the read-only flag when a bind mount is first made. The folder is
        // therefore bound onto itself first, and the second call turns that mount read-only.
        QVERIFY2(::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0, std::strerror(errno));
        QVERIFY2(::mount(nullptr, native.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0,
                 std::strerror(errno));
    } else {
        // Read and execute remain, so the folder can be entered and the old file read, but no
        // entry can be added.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QString error;
    // Starts at a step other than the expected one, so a call that leaves it untouched is noticed.
    file_writer::Step failed = file_writer::Step::replace;
    const bool written = file_writer::write_file_atomically(path, "new", &error, &failed);
    // Undone ahead of the checks, since the temporary folder cannot be cleared while its subfolder
    // is read-only.
    if (superuser)
        ::umount(QFile::encodeName(folder).constData());
    else
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!written);
    QCOMPARE(failed, file_writer::Step::create);
    QCOMPARE(error, QStringLiteral("The folder %1 is read-only: no file can be written into it.").arg(folder));
    QCOMPARE(read_bytes(path), file_there ? QByteArray("old contents") : QByteArray());
}

void TestFileWriter::private_file_is_owner_only()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".env"));
    QVERIFY(file_writer::write_private_file_atomically(path, "OPENAI_API_KEY=sk-x\n"));
    const QFileDevice::Permissions perms = QFileInfo(path).permissions();
    QVERIFY(perms & QFileDevice::ReadOwner);
    QVERIFY(perms & QFileDevice::WriteOwner);
    // The bits are tested one group at a time because permissions() also reports those of the
    // current user; comparing with an exact value would have to include them.
    QVERIFY(
        !(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
}

// Quotes are added for a comma, a double quote, a line feed or a carriage return, and for nothing
// else in this table. Blanks at the ends are kept, as they belong to the value.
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
    // A quote inside the field is doubled and the whole is then wrapped: the "gap" becomes "the
    // ""gap""".
    QTest::newRow("quote doubled") << "the \"gap\""
                                   << "\"the \"\"gap\"\"\"";
    QTest::newRow("line feed") << "one\ntwo"
                               << "\"one\ntwo\"";
    QTest::newRow("carriage return") << "one\rtwo"
                                     << "\"one\rtwo\"";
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

// A cell a spreadsheet would run as a formula is written with a leading apostrophe; numbers and
// every other text are written as they are, so a CSV reader gets them back unchanged.
void TestFileWriter::formulas_are_written_as_text_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    // The apostrophe goes in before the quoting, so it ends up inside the outer quotes and is part
    // of the value a reader gets back.
    QTest::newRow("hyperlink formula") << "=HYPERLINK(\"http://x.example\",\"click\")"
                                       << "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"click\"\")\"";
    QTest::newRow("sum") << "=SUM(A1:A9)" << "'=SUM(A1:A9)";
    QTest::newRow("at") << "@cmd" << "'@cmd";
    QTest::newRow("plus formula") << "+cmd|' /C calc'!A0" << "'+cmd|' /C calc'!A0";
    // Starts like a number but is not one as a whole, so it is treated as a formula. The plain
    // numbers below keep their sign and get no apostrophe.
    QTest::newRow("minus formula") << "-2+3" << "'-2+3";
    QTest::newRow("leading tab") << "\tx" << "'\tx";
    // Gets both treatments: the apostrophe for its first character and the quotes for the carriage
    // return. The tab above needs only the apostrophe.
    QTest::newRow("leading carriage return") << "\rx" << "\"'\rx\"";
    QTest::newRow("negative number") << "-0.5" << "-0.5";
    QTest::newRow("positive number") << "+12" << "+12";
    QTest::newRow("exponent") << "-1.5e3" << "-1.5e3";
    QTest::newRow("equals inside") << "a = b" << "a = b";
    // Ordinary text, yet it begins with a minus and is no number, so it is marked like a formula.
    QTest::newRow("dash list item") << "- first point" << "'- first point";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("plain") << "Trust (2020)" << "Trust (2020)";
}

void TestFileWriter::formulas_are_written_as_text()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    // Tested through record(), which ends the row with CRLF; the expected text gets the same
    // ending.
    QCOMPARE(csv_writer::record({field}), written + QStringLiteral("\r\n"));
}

void TestFileWriter::document_is_crlf_utf8_without_bom()
{
    // Rows end in CRLF, but the line feed inside the field stays as it is. The last row has no
    // fields and becomes a bare CRLF.
    const QByteArray doc = csv_writer::document({{"id", "title"}, {"1", "Müller, \"K.\"\nnotes"}, {}});
    QCOMPARE(doc, QByteArray("id,title\r\n1,\"M\xc3\xbcller, \"\"K.\"\"\nnotes\"\r\n\r\n"));
    QVERIFY(!doc.startsWith("\xef\xbb\xbf"));
    // An empty field keeps its place between the commas, so later columns do not shift.
    QCOMPARE(csv_writer::record({"a", "", "c"}), QStringLiteral("a,,c\r\n"));
}

// The tests need no window, so they run without a display.
QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_file_writer.moc"
