#pragma once
// The AI services: the user's OpenAI key (credential store first, environment second), the
// allowed models, the key check before an import, the extraction of the twelve review fields
// from an article's text and the paraphrasing of a passage. Every call finds the chosen service
// (ai_service) and the key again and makes its own HTTP client; nothing is kept between calls,
// so any thread may call.
//
// With the other chat server chosen the three requests go to it, with its model name as given
// (not held to ALLOWED_MODELS) and its own key, or none; the OpenAI key is never read for it.
#include "config.h"
#include "modules/ai_client.h"
#include "modules/ai_normalize.h"
#include "modules/ai_service.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

namespace ai_handler {

// The allowed models: DEFAULT_MODEL (also the replacement for any other identifier) and
// ADVANCED_MODEL. Their one home is config, whose settings table needs the default.
using config::ADVANCED_MODEL;
using config::ALLOWED_MODELS;
using config::DEFAULT_MODEL;

inline const QString OPENAI_AUTH_ERROR_MESSAGE = QStringLiteral(
    "Your OpenAI API key is missing or invalid.\n"
    "Please open Settings and save a valid API key before analysing articles.");
inline const QString MISSING_KEY_MESSAGE =
    QStringLiteral("No OpenAI API key configured. Open Settings \u2192 paste your key \u2192 Save API Key.");

// The key is missing or the service rejected it.
class OpenAIAuthError : public std::runtime_error {
public:
    OpenAIAuthError();

protected:
    explicit OpenAIAuthError(const QString& message);
};

// The chosen chat server cannot be used: not set up, not reachable, its key withheld (plain
// http to another machine), refused or missing, or it does not know the address's path or the
// model. what() says which, in a sentence for the user. It is a key problem to the callers
// (whoever stops at OpenAIAuthError stops here and offers Settings), since Settings is where
// the user mends it.
class ChatServerError : public OpenAIAuthError {
public:
    explicit ChatServerError(const QString& message);
};

// The message of the last ChatServerError raised on any thread, until a request to the chat
// server succeeds; empty when there is none. For a window that learns only that the key check
// failed (the import reports no more), so it can say what is wrong with the server.
QString last_chat_server_problem();

// Credential store entries that hold the key: services in the order they are read, and the
// accounts read in each of them. The settings dialog writes the key under both accounts of
// KEYRING_SERVICE; nothing writes the other two services.
inline const QString KEYRING_SERVICE = QStringLiteral("Quenmira_OpenAI");
inline const QString LEGACY_KEYRING_SERVICE = QStringLiteral("Dorvintale_OpenAI");
inline const QString KEYRING_ACCOUNT_SERVICE = QStringLiteral("api_key@Quenmira_OpenAI");
inline const QStringList KEYRING_ACCOUNTS = {QStringLiteral("openai_api_key"), QStringLiteral("api_key")};

struct KeyringEntry {
    QString service;
    QString account;
};

// The entries the start-up key check of the main window reads, in order.
inline const QList<KeyringEntry> STARTUP_CHECK_KEYRING_ENTRIES = {
    {KEYRING_SERVICE, QStringLiteral("openai_api_key")},
    {KEYRING_SERVICE, QStringLiteral("api_key")},
    {KEYRING_ACCOUNT_SERVICE, QStringLiteral("api_key")},
};

// The entries the key lookup reads, in order: both accounts of KEYRING_SERVICE, then of
// LEGACY_KEYRING_SERVICE.
QList<KeyringEntry> key_lookup_entries();

// The key the settings dialog shows: the accounts of KEYRING_SERVICE in order, the first
// non-blank one, trimmed; absent when neither holds one. Throws credential_store::StoreError
// when the store itself fails, so the dialog can say so.
std::optional<QString> read_saved_key();
// Saves the key under every account of KEYRING_SERVICE. Throws credential_store::StoreError.
void save_key(const QString& key);

// The key for the start-up check: the STARTUP_CHECK_KEYRING_ENTRIES, then every source the
// service requests use (_load_api_key: the legacy service, OPENAI_API_KEY, a loaded .env).
// Absent when none holds a non-blank key.
std::optional<QString> startup_check_key();

// Whether the start-up check should ask for a key: for OpenAI, when no source holds one
// (_load_api_key); never for the chat server, whose key is optional.
bool startup_key_missing();

// Any identifier outside ALLOWED_MODELS becomes DEFAULT_MODEL.
QString validate_model(const QString& model);

// Checks the key with a one-token request. True unless the key is missing or rejected (then
// OpenAIAuthError); any other failure counts as success, so an outage does not block the user.
// With the chat server chosen the request goes to it and ChatServerError also reports a server
// that is not set up, cannot be reached or answers 404: on the user's own machine that is no
// passing outage, and the import should not start.
bool validate_openai_key(const QString& model);

// The article-data map (at least the twelve review fields) and the tokens the service reported.
// An empty map and 0 on any failure except a key problem, which throws OpenAIAuthError (with the
// chat server: ChatServerError, also when it is not set up or cannot be reached).
std::pair<ArticleData, int> analyze_text_with_gpt(const QString& text, const QString& model = DEFAULT_MODEL);

inline const QStringList PARAPHRASE_STRUCTURAL_STRATEGIES = {
    QStringLiteral("Begin with the applied or contextual setting (context-first)."),
    QStringLiteral("Begin by describing the causal or explanatory mechanism (mechanism-first)."),
    QStringLiteral("Begin with the broader implication or contribution (implication-first)."),
    QStringLiteral("Begin with the problem, tension, or practical challenge the paragraph addresses (problem-first)."),
    QStringLiteral("Begin with a relevant example or illustration that sets up the main idea (example-first)."),
};
inline const QString PARAPHRASE_LENGTH_RULE =
    QStringLiteral("Keep the rewrite roughly similar length (about -15% to +20%).");
inline const QStringList PARAPHRASE_TRANSIENT_WORDS = {
    QStringLiteral("rate limit"),
    QStringLiteral("timeout"),
    QStringLiteral("unavailable"),
    QStringLiteral("overloaded"),
};

// The passage rewritten in a formal register; the empty string for a blank text. Throws
// std::runtime_error with MISSING_KEY_MESSAGE without a key, and "OpenAI error while
// paraphrasing: ..." when the last try failed ("Chat server error while paraphrasing: ..." with
// the chat server, which needs no key).
QString paraphrase_text_with_gpt(const QString& text, const QString& model = DEFAULT_MODEL, int attempt = 0);

// internal
inline constexpr qsizetype TEXT_CAP_CHARS = 24'000;
inline constexpr int VALIDATION_TIMEOUT_MS = 15'000;
inline constexpr int EXTRACTION_TIMEOUT_MS = 75'000;
inline constexpr int EXTRACTION_MAX_RETRIES = 1;
inline constexpr int EXTRACTION_OUTPUT_TOKENS = 1100;
inline constexpr int PARAPHRASE_TRIES = 3;

std::optional<QString> _load_api_key();
QString _ensure_openai_key();  // throws std::runtime_error(MISSING_KEY_MESSAGE)

QString _cap_text_for_model(const QString& text, const QString& model);
QString _style_profile_for_model(const QString& model);
QString _key_findings_guidance_for_model(const QString& model);
QString _build_extraction_prompt(const QString& model, const QString& capped_text);
extern const QString EXTRACTION_SYSTEM_MESSAGE;
QString _extract_json_from_text(const QString& content);

QString _paraphrase_strategy(int attempt);
int _paraphrase_output_limit(const QString& text);
QString _paraphrase_system_message(const QString& strategy_hint);
QString _paraphrase_user_message(const QString& text);
QString _strip_paraphrase_quotes(const QString& content);

// Where a request goes: the chosen service's endpoint with its key, and the model sent (the
// chat server's name as given; for OpenAI `model` through validate_model). std::nullopt for
// OpenAI without a key. Throws ChatServerError for a chat server that is not set up, or whose
// key would go over plain http to another machine.
struct Target {
    Endpoint endpoint;
    QString model;
    bool chat_server = false;
};
std::optional<Target> _target_for(const QString& model);

// The three requests the module makes.
ChatRequest _validation_request(const QString& model);
ChatRequest _extraction_request(const QString& model, const QString& prompt);
ChatRequest _paraphrase_request(const QString& model, const QString& text, int attempt);

}  // namespace ai_handler
