// The .env that ai_handler loads once from the working directory's ancestors: a file that
// another user could have left or changed (on a shared machine it could point OPENAI_BASE_URL
// at a server of theirs, which would then receive the key) is skipped with a warning. The
// loading happens once per process, hence a test executable of its own.
#include "modules/ai_handler.h"
#include "support/log_capture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>

class TestAiEnvironment : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writable_by_others_is_skipped();
};

void TestAiEnvironment::writable_by_others_is_skipped()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("shared/work"));
    const QString env_path = dir.filePath("shared/.env");
    QFile env(env_path);
    QVERIFY(env.open(QIODevice::WriteOnly));
    env.write("OPENAI_BASE_URL=http://127.0.0.1:9/v1\nQUENMIRA_TEST_UNTRUSTED=loaded\n");
    env.close();
    QCOMPARE(::chmod(QFile::encodeName(env_path).constData(), 0666), 0);
    qunsetenv("OPENAI_BASE_URL");
    qunsetenv("QUENMIRA_TEST_UNTRUSTED");

    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.filePath("shared/work")));
    testsupport::LogCapture log;
    ai_handler::_load_environment_once();
    QVERIFY(QDir::setCurrent(cwd));

    QVERIFY(!qEnvironmentVariableIsSet("QUENMIRA_TEST_UNTRUSTED"));
    QVERIFY(!qEnvironmentVariableIsSet("OPENAI_BASE_URL"));
    QCOMPARE(ai_handler::_chat_completions_url(), QStringLiteral("https://api.openai.com/v1/chat/completions"));
    QVERIFY(log.contains("WARNING", "Ignoring " + env_path + ": other users may write to it"));
}

QTEST_GUILESS_MAIN(TestAiEnvironment)
#include "tst_ai_environment.moc"
