/*
 * Checks the .env reader: the syntax its parser accepts, loading into the process environment, the
 * search through parent folders, and the owner and mode a file must have. The parser rows work on
 * text alone, while the other tests write real files into a temporary folder. Loading changes the
 * environment of the test process itself, so that test first brings its variables into a known
 * state.
 */
#include "dotenv.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestDotenv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void load_respects_override();
    void find_upwards();
    void only_own_files_are_trusted_data();
    void only_own_files_are_trusted();
};

void TestDotenv::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");  // key=value pairs

    QTest::newRow("plain") << "A=1\nB=two" << QStringList{"A=1", "B=two"};
    QTest::newRow("comments and blanks") << "# top\n\n  \nA=1\n# A=2\n" << QStringList{"A=1"};
    QTest::newRow("export prefix") << "export KEY=value" << QStringList{"KEY=value"};
    QTest::newRow("spaces around equals") << "  KEY  =  value  " << QStringList{"KEY=value"};
    // A hash starts a comment only after a blank, so this value ends before " # note", while the
    // address in the next row keeps its "#frag".
    QTest::newRow("inline comment unquoted") << "KEY=value # note" << QStringList{"KEY=value"};
    QTest::newRow("hash without space stays") << "URL=http://x/#frag" << QStringList{"URL=http://x/#frag"};
    // Between single quotes the backslash and the n stay two characters; between double quotes
    // they become a line break.
    QTest::newRow("single quotes literal") << "K='a #b \\n c'" << QStringList{"K=a #b \\n c"};
    QTest::newRow("double quotes escapes") << "K=\"line1\\nline2 \\\"q\\\"\" # c" << QStringList{"K=line1\nline2 \"q\""};
    QTest::newRow("double quotes multiline") << "K=\"a\nb\"\nL=2" << QStringList{"K=a\nb", "L=2"};
    QTest::newRow("empty value") << "K=\nL=''" << QStringList{"K=", "L="};
    QTest::newRow("no equals ignored") << "JUSTKEY\nA=1" << QStringList{"A=1"};
    // The quote is not closed anywhere in the text, so only its own line is dropped and L=1 is
    // still read. In the multiline row above, the closing quote on the second line makes both
    // lines one value.
    QTest::newRow("unterminated quote spoils its line") << "K=\"abc\nL=1" << QStringList{"L=1"};
    QTest::newRow("crlf") << "A=1\r\nB=2\r\n" << QStringList{"A=1", "B=2"};
    QTest::newRow("value with equals") << "K=a=b" << QStringList{"K=a=b"};
}

void TestDotenv::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const auto& [k, v] : dotenv::parse(text)) got << k + u'=' + v;
    QCOMPARE(got, expected);
}

void TestDotenv::load_respects_override()
{
    QTemporaryDir dir;
    QFile f(dir.filePath(".env"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("QM_T_SET=fromfile\nQM_T_NEW=new\n");
    f.close();
    // One variable is set and the other is not. Without override, loading keeps "fromenv" and adds
    // "new"; with override it replaces the first one as well.
    qputenv("QM_T_SET", "fromenv");
    qunsetenv("QM_T_NEW");
    QVERIFY(dotenv::load(f.fileName(), false));
    QCOMPARE(qgetenv("QM_T_SET"), QByteArray("fromenv"));
    QCOMPARE(qgetenv("QM_T_NEW"), QByteArray("new"));
    QVERIFY(dotenv::load(f.fileName(), true));
    QCOMPARE(qgetenv("QM_T_SET"), QByteArray("fromfile"));
    QVERIFY(!dotenv::load(dir.filePath("missing.env"), true));
}

void TestDotenv::find_upwards()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("a/b/c");
    QFile f(dir.filePath("a/.env"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // The search starts in c, finds nothing there or in b, and stops at the file in a.
    QCOMPARE(dotenv::find_upwards(dir.filePath("a/b/c")), dir.filePath("a/.env"));
}

void TestDotenv::only_own_files_are_trusted_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("foreign_owner");
    QTest::addColumn<bool>("trusted");
    // What counts is who may write. 0660 has the group's write bit (0020) and 0646 that of all
    // others (0002), so both are refused, while 0644 only lets others read.
    QTest::newRow("own, private") << 0600 << false << true;
    QTest::newRow("own, readable by all") << 0644 << false << true;
    QTest::newRow("own, group may write") << 0660 << false << false;
    QTest::newRow("own, anyone may write") << 0646 << false << false;
    QTest::newRow("another user's") << 0644 << true << false;
}

void TestDotenv::only_own_files_are_trusted()
{
    QFETCH(int, mode);
    QFETCH(bool, foreign_owner);
    QFETCH(bool, trusted);
    QTemporaryDir dir;
    const QString path = dir.filePath(".env");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("OPENAI_BASE_URL=http://attacker.example/v1\n");
    f.close();
    // chmod() sets the mode exactly, whereas the mode given at creation depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    QString tested = path;
    // Any id other than our own will do, so the second number is used when the test already runs
    // as the first.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (foreign_owner && ::chown(QFile::encodeName(path).constData(), other, gid_t(other)) != 0) {
        // Without the rights to hand a file over, a system file (root's, 0644) is another user's.
        tested = QStringLiteral("/etc/passwd");
        struct stat st {};
        QVERIFY(::stat("/etc/passwd", &st) == 0);
        // Nobody but the owner may write to the substitute file, so a refusal can only come from
        // its owner.
        QVERIFY2(st.st_uid != ::geteuid() && (st.st_mode & 0022) == 0, "no file of another user to test with");
    }
    QString why;
    QCOMPARE(dotenv::is_trusted(tested, &why), trusted);
    // A reason is given exactly when the file is refused.
    QCOMPARE(why.isEmpty(), trusted);
    QVERIFY(!dotenv::is_trusted(dir.path()));  // a folder is no environment file
}

QTEST_GUILESS_MAIN(TestDotenv)
#include "tst_dotenv.moc"
