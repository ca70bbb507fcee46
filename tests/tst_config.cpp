/*
 * Checks how the configuration follows from environment variables, the per-user .env file and
 * stored settings. Before a test, or a data row of one, HOME moves to a new temporary folder; the
 * test then changes variables through Env guards and calls config::reload() where computed values
 * must follow. Afterwards HOME is put back and the configuration is computed again, so nothing
 * points into a deleted folder. Variables that arrive through the .env file have no guard and are
 * unset by hand.
 */
#include "config.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <stdexcept>

namespace {

// Replaces the whole content of the file. The file is closed when f goes out of scope, so the text
// is on disk by the time the caller goes on to read it.
void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

// Sets or clears a variable for the scope of a test.
class Env {
public:
    // The old state is taken in the initialiser list, before the body overwrites it. had_ is kept
    // besides old_ because qgetenv() returns an empty array both for an unset variable and for an
    // empty one, and the destructor has to tell them apart.
    Env(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~Env()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is stored, so the name must outlive the guard; the string literals passed
    // here do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace

class TestConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void debug_flag_data();
    void debug_flag();
    void paths_follow_data_dir();
    void user_env_file_wins_over_process_environment();
    void icon_and_assets();
    void resource_dir();
    void start_up_data_dir_ignores_override();
    void uncreatable_data_dir_throws();
    void settings_read_data();
    void settings_read();
    void settings_defaults();

private:
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<Env> home_env_;
};

void TestConfig::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    home_env_ = std::make_unique<Env>("HOME", home_->path().toUtf8());
}

void TestConfig::cleanup()
{
    // HOME goes back first, then the folder is deleted, and the reload comes last so that it sees
    // the restored environment.
    home_env_.reset();
    home_.reset();
    config::reload();
}

// Blanks around the value are ignored, but after that only "1" switches debugging on; "true" and
// "yes" leave it off.
void TestConfig::debug_flag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("debug");
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("padded one") << QByteArray(" 1 ") << true;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("yes") << QByteArray("yes") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
}

void TestConfig::debug_flag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, debug);
    Env e("QUENMIRA_DEBUG", value);
    QCOMPARE(config::reload().DEBUG, debug);
}

void TestConfig::paths_follow_data_dir()
{
    QTemporaryDir data;
    // Neither of the two levels exists yet, so the reload has to create the parent as well.
    const QString dir = data.filePath("nested/deeper");
    Env e("QUENMIRA_DATA_DIR", dir.toUtf8());
    const auto& v = config::reload();
    QCOMPARE(v.APP_DATA_DIR, dir);
    QVERIFY(QFileInfo(dir).isDir());  // created at once, with parents
    QCOMPARE(v.DB_PATH, dir + "/quenmira.db");
    QCOMPARE(v.STORAGE_DIR, dir + (config::IS_MAC ? "/.storage.noindex" : "/storage"));
    QVERIFY(!QFileInfo::exists(v.STORAGE_DIR));  // not created by the configuration
    QCOMPARE(v.DATABASE_URL, "sqlite:///" + dir + "/quenmira.db");
    config::ensure_storage_dirs();
    QVERIFY(QFileInfo(v.STORAGE_DIR).isDir());
    {
        // An explicit URL wins over the one built from the data directory. The guard ends with
        // this block, so the steps below run without it.
        Env url("DATABASE_URL", "sqlite:////elsewhere.db");
        QCOMPARE(config::reload().DATABASE_URL, QStringLiteral("sqlite:////elsewhere.db"));
    }
    // Unset by hand while the guard e is still alive; its destructor later brings back whatever
    // was there before the test.
    qunsetenv("QUENMIRA_DATA_DIR");
    QCOMPARE(config::reload().APP_DATA_DIR, home_->path() + "/.local/share/Quenmira");
}

void TestConfig::user_env_file_wins_over_process_environment()
{
    write(config::user_env_file(), "QM_CFG_BOTH=user\nQM_CFG_USER_ONLY=u\n");
    QCOMPARE(config::user_env_file(), home_->path() + "/.config/Quenmira/.env");
    // The variable is set before the reload, so "user" can only come from the file overwriting
    // "process".
    Env both("QM_CFG_BOTH", "process");
    config::reload();
    QCOMPARE(qgetenv("QM_CFG_BOTH"), QByteArray("user"));
    QCOMPARE(qgetenv("QM_CFG_USER_ONLY"), QByteArray("u"));
    // Variables from the user file reach the computed values too.
    QTemporaryDir data;
    // This replaces the file, so the two keys written earlier are no longer in it.
    write(config::user_env_file(), "QUENMIRA_DATA_DIR=" + data.path().toUtf8() + "\n");
    QCOMPARE(config::reload().APP_DATA_DIR, data.path());
    // The reload put this variable into the process environment. Left there, it would point later
    // tests at a folder that is deleted when this one returns.
    qunsetenv("QUENMIRA_DATA_DIR");
    qunsetenv("QM_CFG_USER_ONLY");
}

void TestConfig::icon_and_assets()
{
    {
        Env assets("QUENMIRA_ASSETS_DIR", "/opt/qm/assets");
        const auto& v = config::reload();
        QCOMPARE(v.ASSETS_FOLDER, QStringLiteral("/opt/qm/assets"));
        QCOMPARE(v.ICON_FILE, QStringLiteral("/opt/qm/assets/app.ico"));  // whether or not it exists
        // The assets guard is still in force here, so this shows that the icon variable wins over
        // the path derived from the assets folder.
        Env icon("QUENMIRA_ICON_FILE", "/x/icon.png");
        QCOMPARE(config::reload().ICON_FILE, QStringLiteral("/x/icon.png"));
    }
    {
        // An empty variable counts as unset and gives the folder next to the program.
        Env empty("QUENMIRA_ASSETS_DIR", "");
        QCOMPARE(config::reload().ASSETS_FOLDER, config::_program_dir() + "/assets");
    }
}

void TestConfig::resource_dir()
{
    {
        // There is no reload in this test: resource_dir() picks up the variable at the call itself
        // and returns the path even though it does not exist.
        Env r("QUENMIRA_RESOURCES_DIR", "/does/not/exist");
        QCOMPARE(config::resource_dir(), QStringLiteral("/does/not/exist"));
    }
    QCOMPARE(config::resource_dir(), config::ROOT_DIR() + "/resources");
}

void TestConfig::start_up_data_dir_ignores_override()
{
    Env d("QUENMIRA_DATA_DIR", "/tmp/somewhere-else");
    {
        Env x("XDG_DATA_HOME", "/tmp/xdg");
        QCOMPARE(config::get_data_dir(), QStringLiteral("/tmp/xdg/Quenmira"));
    }
    {
        // An empty XDG_DATA_HOME is treated like an unset one, which leads back to the default
        // below HOME.
        Env x("XDG_DATA_HOME", "");
        QCOMPARE(config::get_data_dir(), home_->path() + "/.local/share/Quenmira");
    }
}

void TestConfig::uncreatable_data_dir_throws()
{
    QTemporaryDir d;
    // A regular file stands where a parent folder is needed, so creation fails even for root,
    // which missing permissions would not ensure.
    write(d.filePath("file"), "x");
    Env e("QUENMIRA_DATA_DIR", d.filePath("file/sub").toUtf8());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, config::reload());
}

void TestConfig::settings_read_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
    // "<documents>" is the user's Documents folder, "<folder>" an existing folder of the test's.
    QTest::addColumn<QString>("read");

    // A model name has to match an allowed one exactly. A leading blank or capitals are not
    // corrected, so " gpt-5.2-chat-latest" reads as the default, gpt-5.1-chat-latest.
    QTest::newRow("model unset") << "gpt_model" << QVariant() << "gpt-5.1-chat-latest";
    QTest::newRow("model advanced") << "gpt_model" << QVariant("gpt-5.2-chat-latest") << "gpt-5.2-chat-latest";
    QTest::newRow("model default") << "gpt_model" << QVariant("gpt-5.1-chat-latest") << "gpt-5.1-chat-latest";
    QTest::newRow("model old") << "gpt_model" << QVariant("gpt-4") << "gpt-5.1-chat-latest";
    QTest::newRow("model padded") << "gpt_model" << QVariant(" gpt-5.2-chat-latest") << "gpt-5.1-chat-latest";
    QTest::newRow("model capitals") << "gpt_model" << QVariant("GPT-5.2-chat-latest") << "gpt-5.1-chat-latest";
    QTest::newRow("model empty") << "gpt_model" << QVariant("") << "gpt-5.1-chat-latest";

    // The overlay mode ignores case but not blanks: "BLUR" reads as "blur", while "blur " is
    // unknown and falls back to "dim".
    QTest::newRow("overlay unset") << "overlay_mode" << QVariant() << "dim";
    QTest::newRow("overlay blur") << "overlay_mode" << QVariant("blur") << "blur";
    QTest::newRow("overlay capitals") << "overlay_mode" << QVariant("BLUR") << "blur";
    QTest::newRow("overlay trailing blank") << "overlay_mode" << QVariant("blur ") << "dim";
    QTest::newRow("overlay dim in capitals") << "overlay_mode" << QVariant("Dim") << "dim";
    QTest::newRow("overlay other") << "overlay_mode" << QVariant("frosted") << "dim";

    // The path must name an existing folder; a missing path, a file or an empty text gives the
    // Documents folder.
    QTest::newRow("folder unset") << "last_open_dir" << QVariant() << "<documents>";
    QTest::newRow("folder exists") << "last_open_dir" << QVariant("<folder>") << "<folder>";
    QTest::newRow("folder missing") << "last_open_dir" << QVariant("<folder>/gone") << "<documents>";
    QTest::newRow("folder is a file") << "last_open_dir" << QVariant("<folder>/a.pdf") << "<documents>";
    QTest::newRow("folder empty") << "last_open_dir" << QVariant("") << "<documents>";
}

void TestConfig::settings_read()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, read);
    QTemporaryDir dir;
    write(dir.filePath("a.pdf"), "%PDF-1.4\n");
    // The rows are built before the temporary folder exists, so they carry placeholders that are
    // filled in here. "<folder>/a.pdf" becomes the file just written, and "<folder>/gone" a path
    // that is not there.
    const auto expand = [&dir](QString text) {
        text.replace("<documents>", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        return text.replace("<folder>", dir.path());
    };
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    // An invalid variant leaves the key out of the store, which is a different case from a stored
    // empty text.
    if (stored.isValid()) settings.setValue(key, expand(stored.toString()));
    QCOMPARE(config::read_setting(settings, key), expand(read));
}

void TestConfig::settings_defaults()
{
    QCOMPARE(config::setting_default(config::SETTINGS_KEY_GPT_MODEL), QStringLiteral("gpt-5.1-chat-latest"));
    QCOMPARE(config::setting_default(config::SETTINGS_KEY_OVERLAY_MODE), QStringLiteral("dim"));
    QCOMPARE(config::setting_default(config::SETTINGS_KEY_LAST_OPEN_DIR),
             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QCOMPARE(config::ALLOWED_MODELS, QStringList({"gpt-5.1-chat-latest", "gpt-5.2-chat-latest"}));
    // A key outside the table is a mistake of the caller, not a silent empty value.
    QSettings settings(home_->filePath("settings.ini"), QSettings::IniFormat);
    // The value is one the real model key would accept, so the exception below can only be due to
    // the misspelt key.
    settings.setValue("gpt_modle", "gpt-5.2-chat-latest");
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, config::setting_default("gpt_modle"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, config::read_setting(settings, "gpt_modle"));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
