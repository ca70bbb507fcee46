/*
 * Tests the start of the program from two sides. Some tests run the built binary as a child
 * process and judge it by its exit code, its log on standard error and the files it leaves; the
 * others create a QuenmiraApplication in the test process to reach its exception handling, the
 * disclaimer and the palette. Child runs have their own home and data directory but share the
 * single-instance port of the machine, so a start ends early while another process holds that
 * port.
 */
#include "config.h"
#include "main.h"
#include "modules/credential_store.h"
#include "modules/db_handler.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/ui/dialog_driver.h"
#include "support/ui/library_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPalette>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <stdexcept>

namespace {

// The outcome of one child run. finished says that the process ended by itself within the time
// allowed; when it is false the process had to be killed or did not start, and code says nothing
// about the program.
struct Run {
    int code = -1;
    QString err;
    bool finished = false;
};

// Starts from the environment of the test, so that libraries and tools are still found, and then
// redirects the places the program reads or writes. The XDG folders are set as well because they
// take precedence over HOME.
QProcessEnvironment program_env(const QTemporaryDir& home, const QString& data_dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("xdg"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));  // the settings store
    env.insert("QUENMIRA_DATA_DIR", data_dir);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QUENMIRA_DEBUG");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // no keychain: the key check fails fast
    return env;
}

// Starts the built program with a private home, data directory and the offscreen platform.
Run run_program(const QTemporaryDir& home, const QString& data_dir, int wait_ms = 20000)
{
    QProcess p;
    p.setProcessEnvironment(program_env(home, data_dir));
    p.start(QStringLiteral(QUENMIRA_BINARY), {});
    Run r;
    r.finished = p.waitForFinished(wait_ms);
    if (!r.finished) {
        // Waiting again after the kill makes sure the process is gone, and with it its hold on the
        // single-instance port, before the next test starts one.
        p.kill();
        p.waitForFinished();
    }
    r.code = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Throws out of event() when it receives a QEvent::User, so the exception travels up into the
// event delivery of the application. Other events are handled as usual.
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
    void disclaimer_gate_in_process();
    void application_look();
    void normal_start_second_instance_and_termination();
};

void TestMain::second_instance_exits_silently()
{
    QTcpServer holder;  // an unrelated program holding the port
    // The holder only listens and answers nothing, so the bound port alone is enough for the
    // program to take itself for a second instance.
    QVERIFY(holder.listen(QHostAddress::LocalHost, quenmira_main::SINGLE_INSTANCE_PORT));
    QTemporaryDir home;
    const Run r = run_program(home, home.filePath("data"));
    QVERIFY(r.finished);
    QCOMPARE(r.code, 0);
    // The paths are logged before the port decides, but the database is not touched: there is no
    // log line for it and no file.
    QVERIFY(r.err.contains("App data: "));
    QVERIFY(!r.err.contains("Databases initialised."));
    QVERIFY(!QFileInfo::exists(home.filePath("data/quenmira.db")));
}

void TestMain::database_failure_exits_with_one()
{
    QTemporaryDir home;
    const QString data = home.filePath("data");
    // SQLite cannot open a folder as a database file, so initialising fails on every run, whatever
    // rights the test has.
    QDir().mkpath(data + "/quenmira.db");  // a folder where the database file should be
    const Run r = run_program(home, data);
    QVERIFY(r.finished);
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains("| ERROR | quenmira | Failed to initialise databases."));
    // The database engine is disposed on the failure path too.
    QVERIFY(r.err.contains("Database engine disposed."));
    QVERIFY(!r.err.contains("Quenmira started."));
}

void TestMain::log_format_and_env_copy()
{
    QTemporaryDir home;
    const QString data = home.filePath("data");
    // The blocked database makes the program end by itself, without a window, once the lines and
    // the file checked here have been written.
    QDir().mkpath(data + "/quenmira.db");
    const Run r = run_program(home, data);
    // With the multiline option, ^ and $ match at each line of the log, so the line may stand
    // anywhere in it and the capture ends with the path.
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\| INFO \\| quenmira \\| App data: (.*)$"),
        QRegularExpression::MultilineOption);
    const auto m = line.match(r.err);
    QVERIFY2(m.hasMatch(), qPrintable(r.err));
    QCOMPARE(m.captured(1), data);
    QVERIFY(r.err.contains("| INFO | quenmira | Storage : " + data + "/storage"));
    QVERIFY(r.err.contains("| INFO | quenmira | DB URL  : sqlite:///" + data + "/quenmira.db"));
    // The example goes to the per-user file that start-up reads, neither to QUENMIRA_DATA_DIR
    // nor to XDG_DATA_HOME, and only its owner may read it.
    const QString copy = home.filePath(".config/Quenmira/.env");
    QVERIFY(QFileInfo::exists(copy));
    QVERIFY(r.err.contains("Created default .env at " + copy));
    // On Unix, Qt also reports what the current user may do, in separate User flags. They are
    // masked out so that the comparison sees owner, group and others only, and expects mode 0600.
    QCOMPARE(QFile::permissions(copy) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!QFileInfo::exists(data + "/.env"));
    QVERIFY(!QFileInfo::exists(home.filePath("xdg/Quenmira/.env")));
    // A value put into the copy is read at the next start (it wins over the process environment).
    const QString moved = home.filePath("moved-data");
    // The second start is made to fail at the database as well, so it also ends by itself.
    QDir().mkpath(moved + "/quenmira.db");
    QFile env(copy);
    QVERIFY(env.open(QIODevice::Append));
    // The leading line break keeps the new entry on its own line even if the example does not end
    // with one.
    env.write("\nQUENMIRA_DATA_DIR=" + moved.toUtf8() + "\n");
    env.close();
    // The process environment still names the old folder, so finding the moved one in the log
    // shows that the file won.
    const Run again = run_program(home, data);
    QVERIFY(!again.err.contains("Created default .env"));
    QVERIFY2(again.err.contains("| INFO | quenmira | App data: " + moved + "\n"), qPrintable(again.err));
}

void TestMain::uncaught_exception_in_event_loop_is_logged()
{
    // The application keeps references to argc and argv, so both must be declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "tst_main";
    char* argv[] = {name, nullptr};
    quenmira_main::QuenmiraApplication app(argc, argv);
    testsupport::LogCapture log;
    Thrower t;
    // The event is posted, not sent, so that the exception is raised while the event loop delivers
    // it. The queue owns the event and deletes it.
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    // Two rounds, because the posted event and the timer need not be handled in the same one.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(log.contains("ERROR", "Uncaught exception"));
    QVERIFY(log.records().last().message.contains("boom in a handler"));
    QVERIFY(later);  // the loop carried on
}

void TestMain::disclaimer_gate_in_process()
{
    int argc = 1;
    char name[] = "tst_main";
    char* argv[] = {name, nullptr};
    quenmira_main::QuenmiraApplication app(argc, argv);
    testsupport::LibraryEnvironment env;
    // Counts library windows whether hidden or visible, so a result of 0 means that they were
    // deleted, not merely closed.
    const auto windows = []() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QuenmiraApp*>(w) != nullptr;
        return n;
    };

    // Escape before the time-out: code 0, the window never shown, the database closed.
    {
        testsupport::LogCapture log;
        bool window_seen = false;
        // Must be set up before the call below, which blocks until the note is closed. The action
        // runs inside that modal loop, at the one moment when the window behind the note can be
        // checked.
        auto handle = testsupport::on_next_modal(QStringLiteral("Important Note from Quenmira"), [&](QWidget* d) {
            window_seen = d->parentWidget() && d->parentWidget()->isVisible();
            QTest::keyClick(d, Qt::Key_Escape);
        });
        quenmira_main::DbCleanup cleanup;
        // The long time-out rules out that the note accepts itself before Escape arrives; the
        // driver gives up after 5 seconds by default.
        QCOMPARE(quenmira_main::_run_library_window(app, nullptr, cleanup, 60000), 0);
        QVERIFY2(handle->acted, qPrintable(handle->error));
        QVERIFY(!window_seen);
        QVERIFY(cleanup.done());
        QVERIFY(log.contains("INFO", "Disclaimer not accepted. Exiting."));
        QVERIFY(log.contains("INFO", "Database engine disposed."));
        QVERIFY(!log.contains("INFO", "Quenmira started."));
        QCOMPARE(windows(), 0);
    }

    // The note accepts itself: the window shows, the loop runs, its exit code is returned.
    {
        // The first pass closed the database, so it has to be opened again.
        db_handler::init_db();
        testsupport::LogCapture log;
        // Becomes null by itself when the window is deleted. That it was ever set follows from the
        // exit code 3, which comes from the same branch.
        QPointer<QWidget> shown;
        QTimer poll;
        // The call below blocks, so the window has to be watched from a timer inside its event
        // loop.
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QuenmiraApp*>(w) && w->isVisible()) {
                    shown = w;
                    // 3 is a code that an ordinary exit would not give, so getting it back shows
                    // that the loop's result is passed on.
                    QCoreApplication::exit(3);
                }
        });
        poll.start();
        quenmira_main::DbCleanup cleanup;
        QCOMPARE(quenmira_main::_run_library_window(app, nullptr, cleanup, 50), 3);
        QVERIFY(log.contains("INFO", "Quenmira started."));
        QVERIFY(!log.contains("INFO", "Disclaimer not accepted. Exiting."));
        QVERIFY(cleanup.done());
        QVERIFY(log.contains("INFO", "Database engine disposed."));
        QVERIFY(shown.isNull());  // deleted after the loop
        QCOMPARE(windows(), 0);
    }
}

void TestMain::normal_start_second_instance_and_termination()
{
    QTemporaryDir home;
    const QString data = home.filePath("data");
    QProcess first;
    first.setProcessEnvironment(program_env(home, data));
    first.start(QStringLiteral(QUENMIRA_BINARY), {});
    QVERIFY(first.waitForStarted());
    QString err;
    QElapsedTimer clock;
    clock.start();
    // Ends on the expected line, after 30 seconds, or as soon as the program dies. The output is
    // collected in err because a line may arrive in pieces.
    while (!err.contains("Quenmira started.") && clock.elapsed() < 30000 && first.state() == QProcess::Running) {
        first.waitForReadyRead(200);
        err += QString::fromUtf8(first.readAllStandardError());
    }
    QVERIFY2(err.contains("| INFO | quenmira | Quenmira started."), qPrintable(err));
    QVERIFY(err.indexOf("Databases initialised.") < err.indexOf("Quenmira started."));

    // A second start ends at once with code 0 and leaves the first alone.
    QTemporaryDir other;
    // The second start has a home and data directory of its own, so it is the port that stops it,
    // not a shared file.
    const Run second = run_program(other, other.filePath("data"));
    QVERIFY(second.finished);
    QCOMPARE(second.code, 0);
    QVERIFY(!second.err.contains("Databases initialised."));
    QCOMPARE(first.state(), QProcess::Running);

    // A termination request closes the window the normal way: session saved, database closed.
    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    err += QString::fromUtf8(first.readAllStandardError());
    // On Unix, terminate() sends SIGTERM. Left unhandled, it would end the process at once and
    // count as a crash, so a normal exit with code 0 shows that the program shut itself down.
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(err.contains("| INFO | quenmira | Database engine disposed."), qPrintable(err));
    QFile state(data + "/session_state.txt");
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(state.readAll(), QByteArray("all\n\n"));
}

void TestMain::application_look()
{
    int argc = 1;
    char name[] = "tst_main";
    char* argv[] = {name, nullptr};
    quenmira_main::QuenmiraApplication app(argc, argv);
    quenmira_main::apply_application_look(app);
    const QPalette p = QApplication::palette();
    const QList<std::pair<QPalette::ColorRole, QColor>> active = {
        {QPalette::Window, QColor(245, 245, 245)},
        {QPalette::WindowText, QColor(0, 0, 0)},
        {QPalette::Base, QColor(255, 255, 255)},
        {QPalette::AlternateBase, QColor(240, 240, 240)},
        {QPalette::Text, QColor(0, 0, 0)},
        {QPalette::Button, QColor(245, 245, 245)},
        {QPalette::ButtonText, QColor(0, 0, 0)},
        {QPalette::Highlight, QColor(48, 140, 198)},
        {QPalette::HighlightedText, QColor(255, 255, 255)},
    };
    // Active and inactive windows must have the same colours, so the look does not change when a
    // window loses the focus.
    for (const auto& [role, colour] : active) {
        QCOMPARE(p.color(QPalette::Active, role), colour);
        QCOMPARE(p.color(QPalette::Inactive, role), colour);
    }
    // Disabled text is a mid grey, plainly lighter than enabled text and still readable on the
    // window colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        const QColor c = p.color(QPalette::Disabled, role);
        // Equal red, green and blue make a grey. The range from 100 to 170 lies between enabled
        // text at 0 and the window colour at 245.
        QVERIFY2(c.red() == c.green() && c.green() == c.blue(), qPrintable(c.name()));
        QVERIFY2(c.red() >= 100 && c.red() <= 170, qPrintable(c.name()));
    }
    QCOMPARE(QApplication::organizationName(), QStringLiteral("Brenwold Consulting"));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Quenmira"));
}

// No application object is made here, because Qt allows one at a time and the in-process tests
// create their own.
QTEST_APPLESS_MAIN(TestMain)
#include "tst_main.moc"
