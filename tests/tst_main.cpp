#include "main.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>

#include <stdexcept>

namespace {

struct Run {
    int code = -1;
    QString err;
    bool finished = false;
};

// Starts the built program with a private home, data directory and the offscreen platform.
Run run_program(const QTemporaryDir& home, const QString& data_dir, int wait_ms = 20000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("xdg"));
    env.insert("QUENMIRA_DATA_DIR", data_dir);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QUENMIRA_DEBUG");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUENMIRA_BINARY), {});
    Run r;
    r.finished = p.waitForFinished(wait_ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.code = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class Thrower : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) throw std::runtime_error("boom in a handler");
        return QObject::event(e);
    }
};

}  // namespace

class TestMain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void second_instance_exits_silently();
    void database_failure_exits_with_one();
    void log_format_and_env_copy();
    void uncaught_exception_in_event_loop_is_logged();
};

void TestMain::second_instance_exits_silently()
{
    QTcpServer holder;  // an unrelated program holding the port
    QVERIFY(holder.listen(QHostAddress::LocalHost, quenmira_main::SINGLE_INSTANCE_PORT));
    QTemporaryDir home;
    const Run r = run_program(home, home.filePath("data"));
    QVERIFY(r.finished);
    QCOMPARE(r.code, 0);
    QVERIFY(r.err.contains("App data: "));
    QVERIFY(!r.err.contains("Databases initialised."));
    QVERIFY(!QFileInfo::exists(home.filePath("data/quenmira.db")));
}

void TestMain::database_failure_exits_with_one()
{
    QTemporaryDir home;
    const QString data = home.filePath("data");
    QDir().mkpath(data + "/quenmira.db");  // a folder where the database file should be
    const Run r = run_program(home, data);
    QVERIFY(r.finished);
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains("| ERROR | quenmira | Failed to initialise databases."));
    QVERIFY(r.err.contains("Database engine disposed."));
    QVERIFY(!r.err.contains("Quenmira started."));
}

void TestMain::log_format_and_env_copy()
{
    QTemporaryDir home;
    const QString data = home.filePath("data");
    QDir().mkpath(data + "/quenmira.db");
    const Run r = run_program(home, data);
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\| INFO \\| quenmira \\| App data: (.*)$"),
        QRegularExpression::MultilineOption);
    const auto m = line.match(r.err);
    QVERIFY2(m.hasMatch(), qPrintable(r.err));
    QCOMPARE(m.captured(1), data);
    QVERIFY(r.err.contains("| INFO | quenmira | Storage : " + data + "/storage"));
    QVERIFY(r.err.contains("| INFO | quenmira | DB URL  : sqlite:///" + data + "/quenmira.db"));
    // The example goes to the start-up data directory (XDG_DATA_HOME here), not QUENMIRA_DATA_DIR.
    const QString copy = home.filePath("xdg/Quenmira/.env");
    QVERIFY(QFileInfo::exists(copy));
    QVERIFY(r.err.contains("Created default .env at " + copy));
    QVERIFY(!QFileInfo::exists(data + "/.env"));
    const Run again = run_program(home, data);
    QVERIFY(!again.err.contains("Created default .env"));
}

void TestMain::uncaught_exception_in_event_loop_is_logged()
{
    int argc = 1;
    char name[] = "tst_main";
    char* argv[] = {name, nullptr};
    quenmira_main::QuenmiraApplication app(argc, argv);
    testsupport::LogCapture log;
    Thrower t;
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(log.contains("ERROR", "Uncaught exception"));
    QVERIFY(log.records().last().message.contains("boom in a handler"));
    QVERIFY(later);  // the loop carried on
}

QTEST_APPLESS_MAIN(TestMain)
#include "tst_main.moc"
