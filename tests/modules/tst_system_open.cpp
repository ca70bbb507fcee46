/*
 * Checks how files and links are handed to an external opener, without starting a real viewer.
 * Some tests install a callback that records the path; others install a shell script from
 * write_opener, which leaves its argument and environment as files in the test's temporary
 * directory. The tests then compare the returned result, those files and the captured log.
 * Installed openers stay in place until replaced, so cleanup() resets them between tests.
 */
#include "modules/system_open.h"
#include "support/log_capture.h"

#include <QtCore/QDir>
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUrl>
#include <QtTest/QTest>

#include <functional>

#include <unistd.h>

class TestSystemOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also after a failure. The
    // callbacks capture local variables by reference and must not outlive the test that installed
    // them.
    void cleanup()
    {
        system_open::_set_opener({});
        system_open::_set_url_opener({});
        system_open::_set_opener_program({});
    }
    void missing_path_starts_nothing();
    void existing_path_is_normalised_before_opening();
    void opener_outcome_data();
    void opener_outcome();
    void opener_cannot_start();
    void link_opener_outcome_data();
    void link_opener_outcome();
    void link_opener_cannot_start();
    void secrets_hidden_only_meanwhile();
};

namespace {

// A stand-in for xdg-open: records its argument and environment, prints like an opener does
// and ends with `exit_code`, or keeps running as a viewer in the foreground would.
QString write_opener(const QTemporaryDir& dir, int exit_code, bool keeps_running)
{
    const QString path = dir.filePath("fake-xdg-open");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return {};
    // The script quotes "$1" and prints it with a newline, so the recorded argument is the exact
    // text plus one line end. It then writes one line to each output stream, so that both can be
    // traced to the log.
    QByteArray body =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$1\" > \"" +
        dir.filePath("argument").toUtf8() +
        "\"\n"
        "env > \"" +
        dir.filePath("environment").toUtf8() +
        "\"\n"
        "echo 'opener says hello on stdout'\n"
        "echo 'xdg-open: no method available for opening it' >&2\n";
    // The sleep comes after the recording, so the files can be read while the script is still
    // running.
    if (keeps_running) body += "sleep 30\n";
    body += "exit " + QByteArray::number(exit_code) + "\n";
    script.write(body);
    // The file must be closed before it is run: Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What this process writes to its standard error while `action` runs (the file descriptor
// itself, so a child that inherits it is caught too).
QByteArray stderr_during(const std::function<void()>& action)
{
    QTemporaryFile sink;
    if (!sink.open()) return "<no capture>";
    // The copy keeps the real error output reachable while descriptor 2 points at the file, so it
    // can be put back afterwards.
    const int saved = ::dup(2);
    ::dup2(sink.handle(), 2);
    action();
    ::dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, which stands at the end of what
    // was written.
    sink.seek(0);
    return sink.readAll();
}

}  // namespace

void TestSystemOpen::missing_path_starts_nothing()
{
    QStringList opened;
    // The callback reports success, so a false result can only come from the check made before it
    // is called.
    system_open::_set_opener([&](const QString& p) {
        opened << p;
        return true;
    });
    testsupport::LogCapture log;
    QVERIFY(!system_open::open_path("/no/such/file.pdf"));
    QVERIFY(opened.isEmpty());
    QVERIFY(log.contains("WARNING", "open_path: /no/such/file.pdf does not exist"));
}

void TestSystemOpen::existing_path_is_normalised_before_opening()
{
    QTemporaryDir dir;
    // The folder has to exist, since the path below steps into it and out again.
    QDir(dir.path()).mkpath("a");
    QFile f(dir.filePath("a/paper one.pdf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QStringList opened;
    system_open::_set_opener([&](const QString& p) {
        opened << p;
        return true;
    });
    QVERIFY(system_open::open_path(dir.path() + "/a/../a/./paper one.pdf"));
    QCOMPARE(opened, QStringList{dir.filePath("a/paper one.pdf")});
}

void TestSystemOpen::opener_outcome_data()
{
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("keeps_running");
    QTest::addColumn<bool>("opened");
    QTest::newRow("viewer started") << 0 << false << true;
    QTest::newRow("no application for the file") << 3 << false << false;
    QTest::newRow("action failed") << 4 << false << false;
    // The script is still asleep when the result is expected, so there is no exit code to judge: a
    // program that keeps running counts as opened.
    QTest::newRow("viewer stays in the foreground") << 0 << true << true;
}

void TestSystemOpen::opener_outcome()
{
    QFETCH(int, exit_code);
    QFETCH(bool, keeps_running);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    // A shell given this name as text would split it at the semicolon and run the part in
    // parentheses. The comparison of the recorded argument shows that it arrives as one unchanged
    // word.
    const QString pdf = dir.filePath("paper; $(touch pwned).pdf");
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    system_open::_set_opener_program(write_opener(dir, exit_code, keeps_running));
    qputenv("OPENAI_API_KEY", "sk-from-a-dotenv-file-0000000000");

    testsupport::LogCapture log;
    const bool result = system_open::open_path(pdf);
    // The key is read back and removed before the first check, because a failing QCOMPARE returns
    // at once and would leave the variable set for later tests.
    const QByteArray key = qgetenv("OPENAI_API_KEY");
    qunsetenv("OPENAI_API_KEY");

    QCOMPARE(result, opened);
    QCOMPARE(key, QByteArray("sk-from-a-dotenv-file-0000000000"));  // ours is untouched
    QCOMPARE(read_all(dir.filePath("argument")), pdf.toUtf8() + '\n');
    QVERIFY(!QFile::exists(dir.filePath("pwned")));
    const QByteArray environment = read_all(dir.filePath("environment"));
    // PATH shows that the environment was recorded and passed on, so the next check cannot succeed
    // on an empty file.
    QVERIFY(environment.contains("PATH="));
    QVERIFY2(!environment.contains("OPENAI_API_KEY"), environment.constData());
    if (keeps_running) return;
    // What the opener printed is in the log, at debug level only.
    QVERIFY2(log.lines("DEBUG").join('\n').contains("opener says hello on stdout"), qPrintable(log.messages().join('\n')));
    QVERIFY(log.lines("DEBUG").join('\n').contains("xdg-open: no method available"));
    for (const char* level : {"INFO", "WARNING", "ERROR"})
        QVERIFY(!log.lines(level).join('\n').contains("opener says hello"));
    // A refused file gives exactly one warning, an opened one none.
    QCOMPARE(log.lines("WARNING").size(), opened ? 0 : 1);
}

void TestSystemOpen::opener_cannot_start()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("paper.pdf");
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // The PDF exists, so the call gets past the existence check and fails only at starting the
    // program. That is logged as an error, while a bad exit code is a warning.
    system_open::_set_opener_program(dir.filePath("no-such-opener"));
    testsupport::LogCapture log;
    QVERIFY(!system_open::open_path(pdf));
    QCOMPARE(log.lines("ERROR"), QStringList{"Fallback failed to open path: " + pdf});
}

void TestSystemOpen::link_opener_outcome_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("opened");
    // The space in the query makes the encoded and the readable form of the link differ.
    const QUrl web(QStringLiteral("https://scholar.google.com/scholar?q=trust climate&hl=en"));
    const QUrl mail(QStringLiteral("mailto:support@example.org?subject=Assistance%20required"));
    QTest::newRow("browser started") << web << 0 << true;
    QTest::newRow("no browser") << web << 3 << false;
    QTest::newRow("browser failed") << web << 4 << false;
    QTest::newRow("mail program started") << mail << 0 << true;
    QTest::newRow("no mail program") << mail << 3 << false;
}

void TestSystemOpen::link_opener_outcome()
{
    QFETCH(QUrl, url);
    QFETCH(int, exit_code);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    system_open::_set_opener_program(write_opener(dir, exit_code, false));
    qputenv("OPENAI_API_KEY", "sk-from-a-dotenv-file-0000000000");
    testsupport::LogCapture log;
    // Starting from the opposite of the expected value makes the test fail if the call never sets
    // a result.
    bool result = !opened;
    const QByteArray err = stderr_during([&]() { result = system_open::open_url_watched(url); });
    qunsetenv("OPENAI_API_KEY");

    QCOMPARE(result, opened);
    // The program must receive the encoded link, with the space as %20; the warning checked below
    // uses the readable toString() form.
    QCOMPARE(read_all(dir.filePath("argument")), url.toEncoded() + '\n');
    QVERIFY(!read_all(dir.filePath("environment")).contains("OPENAI_API_KEY"));
    // The opener's own lines go to the log at debug level, never raw to the error output.
    QVERIFY2(log.lines("DEBUG").join('\n').contains("xdg-open: no method available"), qPrintable(log.messages().join('\n')));
    QVERIFY2(!err.contains("no method available") && !err.contains("opener says hello"), err.constData());
    const QStringList warnings = log.lines("WARNING");
    if (opened) {
        QCOMPARE(warnings, QStringList());
        return;
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("Could not open " + url.toString() + " ("), qPrintable(warnings.first()));
    QVERIFY(warnings.first().contains(QStringLiteral("ended with code %1").arg(exit_code)));
}

void TestSystemOpen::link_opener_cannot_start()
{
    QTemporaryDir dir;
    system_open::_set_opener_program(dir.filePath("no-such-opener"));
    testsupport::LogCapture log;
    QVERIFY(!system_open::open_url_watched(QUrl(QStringLiteral("https://doaj.org/"))));
    // Unlike a file, a link whose opener cannot start is logged as a warning, with the reason in
    // parentheses.
    QCOMPARE(log.lines("WARNING").size(), 1);
    QVERIFY(log.lines("WARNING").first().startsWith("Could not open https://doaj.org/ (could not start "));
}

void TestSystemOpen::secrets_hidden_only_meanwhile()
{
    qputenv("OPENAI_API_KEY", "sk-secret");
    // The starting text shows whether the callback ran: had it not, this would still read "unset"
    // and not be empty.
    QByteArray inside = "unset";
    system_open::_with_secrets_hidden([&] { inside = qgetenv("OPENAI_API_KEY"); });
    QCOMPARE(inside, QByteArray());
    QCOMPARE(qgetenv("OPENAI_API_KEY"), QByteArray("sk-secret"));
    qunsetenv("OPENAI_API_KEY");
    system_open::_with_secrets_hidden([&] { inside = qgetenv("OPENAI_API_KEY"); });
    // qgetenv returns an empty value for an unset variable and for an empty one alike, so only
    // this call shows that the restore did not create the variable.
    QVERIFY(!qEnvironmentVariableIsSet("OPENAI_API_KEY"));  // not set afterwards either
}

QTEST_GUILESS_MAIN(TestSystemOpen)
#include "tst_system_open.moc"
