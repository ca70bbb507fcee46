#include "modules/credential_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <functional>

using credential_store::StoreError;

namespace {

// Set in the environment of the copy of this test that runs inside a private D-Bus session.
constexpr char SESSION_MARKER[] = "QUENMIRA_TEST_PRIVATE_BUS";

// Runs `fn` on a fresh thread that has no event loop of its own and waits for it to end.
void on_worker_thread(const std::function<void()>& fn)
{
    std::exception_ptr error;
    QThread* thread = QThread::create([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    });
    thread->start();
    thread->wait();
    delete thread;
    if (error) std::rethrow_exception(error);
}

}  // namespace

class TestCredentialStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void memory_backend_roundtrip();
    void memory_backend_failure();
    void memory_backend_from_worker_thread();
    void platform_store();
    void platform_store_without_bus();

private:
    // Re-runs `function` of this executable as a child process with `env`, wrapped in `program`
    // and `args`; fails or skips this test according to the child's outcome.
    void run_child(const QString& function, const QString& program, const QStringList& args, const QProcessEnvironment& env);
};

void TestCredentialStore::cleanup()
{
    credential_store::set_backend(nullptr);
}

void TestCredentialStore::memory_backend_roundtrip()
{
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    QCOMPARE(credential_store::read("svc", "acct"), std::nullopt);

    credential_store::write("svc", "acct", "first");
    credential_store::write("svc", "acct", "second");
    credential_store::write("svc", "other", "elsewhere");
    credential_store::write("other svc", "acct", "another service");

    QCOMPARE(credential_store::read("svc", "acct"), std::optional<QString>("second"));
    QCOMPARE(credential_store::read("svc", "other"), std::optional<QString>("elsewhere"));
    QCOMPARE(credential_store::read("other svc", "acct"), std::optional<QString>("another service"));
    QCOMPARE(credential_store::read("svc", "missing"), std::nullopt);

    // An empty secret is an entry, not the absence of one.
    credential_store::write("svc", "empty", "");
    QCOMPARE(credential_store::read("svc", "empty"), std::optional<QString>(""));
}

void TestCredentialStore::memory_backend_failure()
{
    auto backend = std::make_unique<credential_store::MemoryBackend>();
    backend->fail_with = "The name org.freedesktop.secrets was not provided";
    credential_store::set_backend(std::move(backend));
    try {
        credential_store::read("svc", "acct");
        QFAIL("read did not throw");
    } catch (const StoreError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("The name org.freedesktop.secrets was not provided"));
    }
    QVERIFY_THROWS_EXCEPTION(StoreError, credential_store::write("svc", "acct", "x"));
}

void TestCredentialStore::memory_backend_from_worker_thread()
{
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
    on_worker_thread([] { credential_store::write("svc", "acct", "from worker"); });
    std::optional<QString> seen;
    on_worker_thread([&] { seen = credential_store::read("svc", "acct"); });
    QCOMPARE(seen, std::optional<QString>("from worker"));
}

// Stores and reads secrets through QtKeychain and a real Secret Service (gnome-keyring) in a
// private D-Bus session, so the user's own keyring is never touched.
void TestCredentialStore::platform_store()
{
    if (!qEnvironmentVariableIsSet(SESSION_MARKER)) {
        const QString dbus = QStandardPaths::findExecutable("dbus-run-session");
        if (dbus.isEmpty()) QFAIL("dbus-run-session is not installed (scripts/install-deps installs it)");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(SESSION_MARKER, "1");
        // The keyring files and the daemon's sockets go to a throw-away folder.
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        const QString script = QStringLiteral(
            "echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$0\" \"$1\"");
        run_child("platform_store", dbus,
                  {"--", "sh", "-c", script, QCoreApplication::applicationFilePath(), "platform_store"}, env);
        return;
    }

    credential_store::set_backend(nullptr);
    const QString service = QStringLiteral("Quenmira_Test_Service");
    QCOMPARE(credential_store::read(service, "openai_api_key"), std::nullopt);

    const QString secret = QStringLiteral("sk-test-ünïcødé-✓");
    credential_store::write(service, "openai_api_key", secret);
    QCOMPARE(credential_store::read(service, "openai_api_key"), std::optional<QString>(secret));
    QCOMPARE(credential_store::read(service, "api_key"), std::nullopt);
    QCOMPARE(credential_store::read("Quenmira_Other_Service", "openai_api_key"), std::nullopt);

    // A worker thread without an event loop, then the main thread again: the jobs must not
    // depend on which thread used the store first.
    on_worker_thread([&] { credential_store::write(service, "openai_api_key", "replaced on worker"); });
    std::optional<QString> seen;
    on_worker_thread([&] { seen = credential_store::read(service, "openai_api_key"); });
    QCOMPARE(seen, std::optional<QString>("replaced on worker"));
    QCOMPARE(credential_store::read(service, "openai_api_key"), std::optional<QString>("replaced on worker"));

    // Two threads at once share the store without losing either answer.
    credential_store::write(service, "api_key", "second account");
    std::optional<QString> a, b;
    QThread* t1 = QThread::create([&] { a = credential_store::read(service, "openai_api_key"); });
    QThread* t2 = QThread::create([&] { b = credential_store::read(service, "api_key"); });
    t1->start();
    t2->start();
    t1->wait();
    t2->wait();
    delete t1;
    delete t2;
    QCOMPARE(a, std::optional<QString>("replaced on worker"));
    QCOMPARE(b, std::optional<QString>("second account"));
}

// With no reachable bus the platform store answers within the time limit, and a write is
// reported as a failure carrying the store's message.
void TestCredentialStore::platform_store_without_bus()
{
    if (!qEnvironmentVariableIsSet(SESSION_MARKER)) {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(SESSION_MARKER, "1");
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-such-bus"));
        run_child("platform_store_without_bus", QCoreApplication::applicationFilePath(), {"platform_store_without_bus"},
                  env);
        return;
    }

    credential_store::set_backend(nullptr);
    try {
        credential_store::write("Quenmira_Test_Service", "openai_api_key", "sk-never-stored");
        QFAIL("write without a bus did not fail");
    } catch (const StoreError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY(!message.isEmpty());
        QVERIFY2(!message.contains("sk-never-stored"), qPrintable(message));
    }
    // A read either finds nothing or reports the failure; it never hangs.
    try {
        QCOMPARE(credential_store::read("Quenmira_Test_Service", "openai_api_key"), std::nullopt);
    } catch (const StoreError&) {
    }
}

void TestCredentialStore::run_child(const QString& function, const QString& program, const QStringList& args,
                                    const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, args);
    if (!child.waitForStarted()) QFAIL(qPrintable("cannot start " + program + ": " + child.errorString()));
    QVERIFY2(child.waitForFinished(120000), "the child test did not finish");
    const QString output = QString::fromUtf8(child.readAll());
    const QString tag = QStringLiteral("TestCredentialStore::%1()").arg(function);
    if (output.contains("SKIP   : " + tag)) QFAIL(qPrintable("skipped in the child:\n" + output));
    // dbus-run-session reports its own failure to start a bus before the child test ever runs.
    if (!output.contains(tag) && output.contains("dbus-run-session:"))
        QFAIL(qPrintable("no private D-Bus session could start:\n" + output));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && output.contains("PASS   : " + tag),
             qPrintable(output));
}

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
