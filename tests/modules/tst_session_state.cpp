#include "config.h"
#include "modules/session_state.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A file that cannot be opened gives an empty array. Each row of write_format expects at least one
// byte, so a missing file fails the comparison there.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The parent folder must exist already. Existing content is replaced, and the QFile destructor
// flushes and closes, so the bytes are in place when the helper returns. A failed QVERIFY leaves
// just this helper, not the calling test.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Whatever a write may leave beside the state file: temporary files of any name.
QStringList stray_temporaries(const QString& dir)
{
    QStringList out = QDir(dir).entryList({"*session_state*"}, QDir::Files | QDir::Hidden | QDir::System);
    out.removeAll(QStringLiteral("session_state.txt"));
    return out;
}

}  // namespace

class TestSessionState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { data_ = std::make_unique<testsupport::TempDataDir>(); }
    void cleanup()
    {
        // legacy_file_is_moved_once ends with a legacy file still present, which would otherwise
        // reach a later read. Removing a file that does not exist merely returns false.
        QFile::remove(session_state::_legacy_path());
        data_.reset();
    }

    void write_format_data();
    void write_format();
    void read_line_ends_and_blanks();
    void missing_or_unreadable_reads_empty();
    void legacy_file_is_moved_once();
    void failed_replace_keeps_old_file();
    void cut_short_write_keeps_old_file();
    void only_small_regular_utf8_files_are_read_data();
    void only_small_regular_utf8_files_are_read();

private:
    std::unique_ptr<testsupport::TempDataDir> data_;
};

void TestSessionState::write_format_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("read_back");
    // The empty filter is written as a blank line, but the reader drops blank lines, so two lines
    // go in and one comes back.
    QTest::newRow("view and empty filter")
        << QStringList{"flagged_only", ""} << QByteArray("flagged_only\n\n") << QStringList{"flagged_only"};
    QTest::newRow("view and filter") << QStringList{"all", "trust"} << QByteArray("all\ntrust\n")
                                     << QStringList{"all", "trust"};
    QTest::newRow("trailing line ends dropped")
        << QStringList{"all\r\n", "a b\n"} << QByteArray("all\na b\n") << QStringList{"all", "a b"};
    QTest::newRow("unicode") << QStringList{"all", "Straße – ü"} << QString("all\nStraße – ü\n").toUtf8()
                             << QStringList{"all", "Straße – ü"};
}

void TestSessionState::write_format()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, read_back);
    session_state::write_session_state(lines);
    // Comparing raw bytes before reading back pins the format itself; a round trip alone would
    // pass if writer and reader shared the same mistake.
    QCOMPARE(read_bytes(session_state::_target_path()), file);
    QCOMPARE(session_state::read_session_state(), read_back);
    QVERIFY(stray_temporaries(config::APP_DATA_DIR()).isEmpty());
}

void TestSessionState::read_line_ends_and_blanks()
{
    // Covers CRLF, a blank line, a lone CR as line end, and a last line without any end. Outer
    // spaces and tabs are trimmed.
    write_bytes(session_state::_target_path(), "  flagged_only \r\n\r\n\tleadership  \rlast");
    QCOMPARE(session_state::read_session_state(), QStringList({"flagged_only", "leadership", "last"}));
}

void TestSessionState::missing_or_unreadable_reads_empty()
{
    QVERIFY(session_state::read_session_state().isEmpty());
    // A folder where the file should be cannot be read: logged, empty.
    QDir().mkpath(session_state::_target_path());
    testsupport::LogCapture log;
    QVERIFY(session_state::read_session_state().isEmpty());
    QVERIFY(log.contains("ERROR", "Failed to read session state from " + session_state::_target_path()));
}

void TestSessionState::legacy_file_is_moved_once()
{
    write_bytes(session_state::_legacy_path(), "flagged_only\nold filter\n");
    testsupport::LogCapture log;
    QCOMPARE(session_state::read_session_state(), QStringList({"flagged_only", "old filter"}));
    QVERIFY(log.contains("INFO", "Migrated legacy session_state.txt to " + session_state::_target_path()));
    QVERIFY(!QFile::exists(session_state::_legacy_path()));

    // With both present, the legacy file is left alone and the target is read.
    write_bytes(session_state::_legacy_path(), "all\nlegacy\n");
    session_state::write_session_state({"all", "current"});
    QCOMPARE(session_state::read_session_state(), QStringList({"all", "current"}));
    // The read above would have removed this file had it migrated, as the first half of the test
    // shows.
    QVERIFY(QFile::exists(session_state::_legacy_path()));
}

void TestSessionState::failed_replace_keeps_old_file()
{
    // The target cannot be replaced (a non-empty folder stands in its place): the write is logged,
    // nothing is half-written and no temporary file stays behind.
    const QString target = session_state::_target_path();
    // The inner folder makes the target non-empty, so a rename cannot replace it, and its survival
    // below shows that the failed write cleared nothing.
    QDir().mkpath(target + "/keep");
    testsupport::LogCapture log;
    session_state::write_session_state({"all", "x"});
    QVERIFY(log.contains("ERROR", "Failed to write session state to " + target));
    QVERIFY(QFileInfo(target + "/keep").isDir());
    QVERIFY(stray_temporaries(config::APP_DATA_DIR()).isEmpty());
}

void TestSessionState::cut_short_write_keeps_old_file()
{
    // The disk fills up part-way (a file-size limit stands in for it). The state is far below
    // the size a write buffer holds, so the failure only shows when the data is flushed: it is
    // logged, and the previous state stays whole.
    session_state::write_session_state({"flagged_only", "old filter"});
    const QString target = session_state::_target_path();
    const QByteArray before = read_bytes(target);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 16;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    testsupport::LogCapture log;
    session_state::write_session_state({"all", "a filter that does not fit in sixteen bytes"});
    setrlimit(RLIMIT_FSIZE, &old);

    QVERIFY(log.contains("ERROR", "Failed to write session state to " + target));
    QCOMPARE(read_bytes(target), before);
    QCOMPARE(session_state::read_session_state(), QStringList({"flagged_only", "old filter"}));
    QVERIFY(stray_temporaries(config::APP_DATA_DIR()).isEmpty());
}

void TestSessionState::only_small_regular_utf8_files_are_read_data()
{
    // Rows carry only a tag, because Qt Test calls this function before init has created the data
    // folder; the test body builds the actual file.
    QTest::addColumn<QString>("kind");
    // A FIFO would block start-up, an endless device would exhaust memory, and junk bytes could
    // become the start-up filter and hide the library: each reads as a read error.
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link to an endless device") << "device";
    QTest::newRow("larger than the limit") << "large";
    QTest::newRow("invalid UTF-8") << "invalid";
}

void TestSessionState::only_small_regular_utf8_files_are_read()
{
    QFETCH(QString, kind);
    const QString target = session_state::_target_path();
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (kind == "fifo") {
        // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test
        // instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (kind == "device") {
        QVERIFY(QFile::link("/dev/zero", target));
    } else if (kind == "large") {
        // 4 + MAX_STATE_BYTES + 1 bytes, which is 5 over the limit.
        write_bytes(target, "all\n" + QByteArray(session_state::MAX_STATE_BYTES, 'x') + "\n");
    } else {
        // The bytes 0xff and 0xfe never occur in UTF-8. The valid first line is not salvaged: the
        // whole file reads as empty.
        write_bytes(target, "flagged_only\n\xff\xfe trust\n");
    }
    testsupport::LogCapture log;
    QVERIFY(session_state::read_session_state().isEmpty());
    QVERIFY(log.contains("ERROR", "Failed to read session state from " + target));

    // The limit leaves room for any real state.
    QFile::remove(target);
    // 4 + (MAX_STATE_BYTES - 5) + 1 is exactly MAX_STATE_BYTES, so the limit itself is still
    // accepted. The old target has to go first, or this write would open the FIFO or follow the
    // link.
    write_bytes(target, "all\n" + QByteArray(session_state::MAX_STATE_BYTES - 5, 'y') + "\n");
    QCOMPARE(session_state::read_session_state().size(), 2);
}

QTEST_GUILESS_MAIN(TestSessionState)
#include "tst_session_state.moc"
