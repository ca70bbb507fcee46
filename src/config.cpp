/*
 * Works out the program's folders, database address and flags from the environment and the
 * platform, and reads the per-user settings through one table of rules. The first call to load()
 * runs compute(), which finds the executable's folder, loads the environment files and only then
 * reads variables; the result stays in one shared object that the path accessors read. compute()
 * must not use those accessors, because the object does not exist until it returns. Settings take
 * a separate path: a key selects a table row, whose rule accepts the stored value or gives way to
 * the default.
 */
#include "config.h"

#include "dotenv.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#if defined(Q_OS_LINUX)
#include <unistd.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace config {

namespace {

// Null until load() succeeds. References handed out by load() point into this object, so they last
// only until reload().
std::unique_ptr<Values> g_values;

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

// Appends the parts one by one: "/home/u" with ".local" and "share" gives "/home/u/.local/share".
// The parts must be relative, since QDir::filePath returns an absolute part unchanged and the base
// would be lost.
QString join(const QString& base, std::initializer_list<QString> parts)
{
    QString out = base;
    for (const QString& p : parts) out = QDir(out).filePath(p);
    return QDir::cleanPath(out);
}

Values compute()
{
    Values v;
    v.ROOT_DIR = _program_dir();

    // Environment files: the program's own, then the per-user one; both override.
    dotenv::load(QDir(v.ROOT_DIR).filePath(QStringLiteral(".env")), true);
    // Loaded second, so its entries win where both files set the same variable. Both loads must
    // stay ahead of the env() reads below, or values set in the files would be missed.
    dotenv::load(user_env_file(), true);

    // Only "1", with or without surrounding spaces, turns this on; "true" leaves it off.
    v.DEBUG = env("QUENMIRA_DEBUG").trimmed() == u"1";
    v.LOG_LEVEL_DEBUG = v.DEBUG;

    const QString home = QDir::homePath();
    const QString data_override = env("QUENMIRA_DATA_DIR");
    if (!data_override.isEmpty()) {
        v.APP_DATA_DIR = data_override;
    } else if (IS_WIN) {
        QString base = env("LOCALAPPDATA");
        if (base.isEmpty()) base = join(home, {QStringLiteral("AppData"), QStringLiteral("Local")});
        v.APP_DATA_DIR = join(base, {APP_NAME});
    } else if (IS_MAC) {
        v.APP_DATA_DIR = join(home, {QStringLiteral("Library"), QStringLiteral("Application Support"), APP_NAME});
    } else {
        v.APP_DATA_DIR = join(home, {QStringLiteral(".local"), QStringLiteral("share"), APP_NAME});
    }
    // mkpath also succeeds when the folder already exists. A throw here leaves g_values null, so
    // the next load() computes everything again.
    if (!QDir().mkpath(v.APP_DATA_DIR))
        throw std::runtime_error("Cannot create the data directory " + v.APP_DATA_DIR.toStdString());

    const QString assets = env("QUENMIRA_ASSETS_DIR");
    v.ASSETS_FOLDER = !assets.isEmpty() ? assets : QDir(v.ROOT_DIR).filePath(QStringLiteral("assets"));

    const QString icon = env("QUENMIRA_ICON_FILE");
    const QString icns = QDir(v.ASSETS_FOLDER).filePath(QStringLiteral("app.icns"));
    if (!icon.isEmpty())
        v.ICON_FILE = icon;
    else if (IS_MAC && QFileInfo::exists(icns))
        v.ICON_FILE = icns;
    else
        v.ICON_FILE = QDir(v.ASSETS_FOLDER).filePath(QStringLiteral("app.ico"));

    // Spotlight skips folders whose name ends in ".noindex", which keeps the stored files out of
    // macOS search results.
    v.STORAGE_DIR = QDir(v.APP_DATA_DIR).filePath(IS_MAC ? QStringLiteral(".storage.noindex") : QStringLiteral("storage"));
    v.DB_PATH = QDir(v.APP_DATA_DIR).filePath(QStringLiteral("quenmira.db"));

    const QString url = env("DATABASE_URL");
    v.DATABASE_URL = !url.isEmpty() ? url : QStringLiteral("sqlite:///") + QDir::fromNativeSeparators(v.DB_PATH);
    return v;
}

// The settings store's keys: each with its default, and the rule that takes a stored value (the
// value used) or refuses it (the default is used).
struct SettingRow {
    // A reference, not a copy: the key must outlive the static table, as the constants in config.h
    // do.
    const QString& key;
    QString (*fallback)();
    std::optional<QString> (*accept)(const QString& stored);
};

const SettingRow& setting_row(const QString& key)
{
    static const auto trimmed = [](const QString& stored) { return std::optional(stored.trimmed()); };
    static const std::array<SettingRow, 6> rows{{
        {SETTINGS_KEY_GPT_MODEL, [] { return DEFAULT_MODEL; },
         [](const QString& stored) { return ALLOWED_MODELS.contains(stored) ? std::optional(stored) : std::nullopt; }},
        {SETTINGS_KEY_OVERLAY_MODE, [] { return QStringLiteral("dim"); },
         [](const QString& stored) {
             return std::optional(stored.toLower() == u"blur" ? QStringLiteral("blur") : QStringLiteral("dim"));
         }},
        {SETTINGS_KEY_LAST_OPEN_DIR, [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); },
         [](const QString& stored) {
             // Checked at each read, so a folder that has been removed gives the Documents folder
             // without changing the stored value.
             return !stored.isEmpty() && QFileInfo(stored).isDir() ? std::optional(stored) : std::nullopt;
         }},
        {SETTINGS_KEY_AI_SERVICE, [] { return AI_SERVICE_OPENAI; },
         [](const QString& stored) {
             return stored == AI_SERVICE_OPENAI || stored == AI_SERVICE_CHAT_SERVER ? std::optional(stored) : std::nullopt;
         }},
        {SETTINGS_KEY_CHAT_SERVER_URL, [] { return QString(); }, trimmed},
        {SETTINGS_KEY_CHAT_SERVER_MODEL, [] { return QString(); }, trimmed},
    }};
    for (const SettingRow& row : rows)
        if (row.key == key) return row;
    throw std::invalid_argument("Not a key of the settings store: " + key.toStdString());
}

}  // namespace

QString setting_default(const QString& key)
{
    return setting_row(key).fallback();
}

QString read_setting(const QSettings& settings, const QString& key)
{
    const SettingRow& row = setting_row(key);
    const QVariant stored = settings.value(key);
    // Only a missing key stops here. A stored empty string goes on to the rule, which refuses it
    // for gpt_model but keeps it for the chat server's address.
    if (!stored.isValid()) return row.fallback();
    return row.accept(stored.toString()).value_or(row.fallback());
}

const Values& load()
{
    if (!g_values) g_values = std::make_unique<Values>(compute());
    return *g_values;
}

const Values& reload()
{
    g_values.reset();
    return load();
}

QString _program_dir()
{
    QString exe;
#if defined(Q_OS_LINUX)
    char buf[4096];
    // readlink writes no terminating zero, so the returned length marks the end of the path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) exe = QString::fromLocal8Bit(buf, n);
#elif defined(Q_OS_MACOS)
    char buf[4096];
    uint32_t size = sizeof(buf);
    if (_NSGetExecutablePath(buf, &size) == 0) exe = QString::fromUtf8(buf);
#elif defined(Q_OS_WIN)
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    if (n > 0) exe = QString::fromWCharArray(buf, int(n));
#endif
    if (exe.isEmpty()) return QDir::currentPath();
    // Resolves symbolic links, so a program started through a link still finds the files beside
    // the real executable.
    return QFileInfo(exe).canonicalPath();
}

// compute() calls this before any values exist, so it builds the path from the home folder alone
// and must not call load().
QString user_env_file()
{
    const QString home = QDir::homePath();
    if (IS_WIN) return join(home, {QStringLiteral("AppData"), QStringLiteral("Local"), APP_NAME, QStringLiteral(".env")});
    if (IS_MAC)
        return join(home,
                    {QStringLiteral("Library"), QStringLiteral("Application Support"), APP_NAME, QStringLiteral(".env")});
    return join(home, {QStringLiteral(".config"), APP_NAME, QStringLiteral(".env")});
}

QString app_data_dir()
{
    return APP_DATA_DIR();
}

void ensure_storage_dirs()
{
    QDir().mkpath(APP_DATA_DIR());
    QDir().mkpath(STORAGE_DIR());
}

QString resource_dir()
{
    const QString over = env("QUENMIRA_RESOURCES_DIR");
    if (!over.isEmpty()) return over;
    if (IS_MAC) {
        // Inside an app bundle: Contents/MacOS/quenmira → Contents/Resources.
        const QString bundled = QDir::cleanPath(QDir(ROOT_DIR()).filePath(QStringLiteral("../Resources")));
        if (QFileInfo(bundled).isDir()) return bundled;
    }
    return QDir(ROOT_DIR()).filePath(QStringLiteral("resources"));
}

// Does not go through load(), so it neither loads the environment files nor creates a folder. The
// result can differ from APP_DATA_DIR: on Linux with XDG_DATA_HOME set to "/data" this gives
// "/data/Quenmira", while APP_DATA_DIR stays under ".local/share" in the home folder.
QString get_data_dir()
{
    const QString home = QDir::homePath();
    if (IS_WIN) {
        QString base = env("LOCALAPPDATA");
        if (base.isEmpty()) base = join(home, {QStringLiteral("AppData"), QStringLiteral("Local")});
        return join(base, {APP_NAME});
    }
    if (IS_MAC) return join(home, {QStringLiteral("Library"), QStringLiteral("Application Support"), APP_NAME});
    QString base = env("XDG_DATA_HOME");
    if (base.isEmpty()) base = join(home, {QStringLiteral(".local"), QStringLiteral("share")});
    return join(base, {APP_NAME});
}

}  // namespace config
