#pragma once
// Paths, names and environment-derived values, computed once on first use after the
// environment files are loaded (see load()).
#include <QtCore/QString>
#include <QtCore/QStringList>

class QSettings;

namespace config {

#if defined(Q_OS_WIN)
inline constexpr bool IS_WIN = true;
#else
inline constexpr bool IS_WIN = false;
#endif
#if defined(Q_OS_MACOS)
inline constexpr bool IS_MAC = true;
#else
inline constexpr bool IS_MAC = false;
#endif

inline const QString APP_NAME = QStringLiteral("Quenmira");
inline const QString ORG_NAME = QStringLiteral("Brenwold Consulting");
// The settings store is opened under these names (they differ from ORG_NAME on purpose).
inline const QString SETTINGS_ORG = QStringLiteral("Brenwold");
inline const QString SETTINGS_APP = QStringLiteral("Quenmira");
// The OpenAI models the system may use (ai_handler names them for its callers). Kept here, below
// every module, because the settings store's default model is one of them.
inline const QString DEFAULT_MODEL = QStringLiteral("gpt-5.1-chat-latest");
inline const QString ADVANCED_MODEL = QStringLiteral("gpt-5.2-chat-latest");
inline const QStringList ALLOWED_MODELS = {DEFAULT_MODEL, ADVANCED_MODEL};

// Keys of the per-user choices in the settings store.
inline const QString SETTINGS_KEY_GPT_MODEL = QStringLiteral("gpt_model");
inline const QString SETTINGS_KEY_OVERLAY_MODE = QStringLiteral("overlay_mode");
inline const QString SETTINGS_KEY_LAST_OPEN_DIR = QStringLiteral("last_open_dir");
// Which chat-completions service the AI requests go to, and the other server's address and
// model name (used only while ai_service is AI_SERVICE_CHAT_SERVER).
inline const QString SETTINGS_KEY_AI_SERVICE = QStringLiteral("ai_service");
inline const QString SETTINGS_KEY_CHAT_SERVER_URL = QStringLiteral("chat_server_url");
inline const QString SETTINGS_KEY_CHAT_SERVER_MODEL = QStringLiteral("chat_server_model");
inline const QString AI_SERVICE_OPENAI = QStringLiteral("openai");
inline const QString AI_SERVICE_CHAT_SERVER = QStringLiteral("chat_server");

// The value a key of the settings store has while the store holds none: DEFAULT_MODEL, "dim",
// the user's Documents folder, AI_SERVICE_OPENAI, and the empty string for the chat server's
// address and model. Throws std::invalid_argument for any other key.
QString setting_default(const QString& key);
// The value the system uses for a key: the stored one where the key accepts it, else the key's
// default. gpt_model accepts the ALLOWED_MODELS exactly; overlay_mode gives "blur" for "blur" in
// any case and "dim" for anything else; last_open_dir accepts an existing folder; ai_service
// accepts its two values exactly; the chat server's address and model are taken trimmed (the
// address is checked where it is used, so a bad one is reported rather than replaced). Every
// reader of the store reads through this. Throws std::invalid_argument for any other key.
QString read_setting(const QSettings& settings, const QString& key);

struct Values {
    QString ROOT_DIR;
    bool DEBUG = false;
    bool LOG_LEVEL_DEBUG = false;  // LOG_LEVEL: debug when DEBUG, else info
    QString APP_DATA_DIR;
    QString ASSETS_FOLDER;
    QString ICON_FILE;
    QString STORAGE_DIR;
    QString DB_PATH;
    QString DATABASE_URL;
};

// Loads the environment files and computes every value; later calls return the same values.
// Throws std::runtime_error when APP_DATA_DIR cannot be created.
const Values& load();

inline const QString& ROOT_DIR()
{
    return load().ROOT_DIR;
}
inline bool DEBUG()
{
    return load().DEBUG;
}
inline const QString& APP_DATA_DIR()
{
    return load().APP_DATA_DIR;
}
inline const QString& ASSETS_FOLDER()
{
    return load().ASSETS_FOLDER;
}
inline const QString& ICON_FILE()
{
    return load().ICON_FILE;
}
inline const QString& STORAGE_DIR()
{
    return load().STORAGE_DIR;
}
inline const QString& DB_PATH()
{
    return load().DB_PATH;
}
inline const QString& DATABASE_URL()
{
    return load().DATABASE_URL;
}

QString app_data_dir();
// Creates APP_DATA_DIR and STORAGE_DIR with missing parents.
void ensure_storage_dirs();
// The start folder of file dialogs (not checked for existence).
QString resource_dir();

// Start-up's own data directory (ignores QUENMIRA_DATA_DIR; XDG_DATA_HOME on Linux).
QString get_data_dir();
// The per-user environment file read when the values are first computed; start-up copies
// ".env.example" there when it is missing, so what the user puts in it is read.
QString user_env_file();

// internal
// Computes the values again from the current environment, for tests that change it.
const Values& reload();
QString _program_dir();

}  // namespace config
