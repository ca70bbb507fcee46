#pragma once
// Which chat-completions service the AI requests go to: OpenAI (the default), or another server
// that speaks the same protocol, one the user runs on their own machine or network (a llama.cpp
// server, Ollama's OpenAI-compatible endpoint, ...). The choice lives in the settings store and
// is read again for every request, as the key is, so a change in Settings takes effect with
// the very next request.
//
// The other server never gets the OpenAI key: it has a key entry of its own, optional, and a
// key is sent to it only over https or to this computer. A chat server that is chosen but not
// set up is reported as such; requests never fall back to OpenAI, since the user chose the
// other server to keep the text away from the public service.
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

class QSettings;

namespace ai_service {

enum class Kind { OpenAI, ChatServer };

// The other server's key: its own credential store entry, never one of the OpenAI key's. The
// account is the server's origin ("http://127.0.0.1:8080"), so a key saved for one server is
// never sent to another that the address is later changed to.
inline const QString CHAT_SERVER_KEYRING_SERVICE = QStringLiteral("Quenmira_ChatServer");

inline const QString OPENAI_NAME = QStringLiteral("OpenAI");
inline const QString CHAT_SERVER_NAME = QStringLiteral("Another server that speaks the chat-completions protocol");
inline const QString EXAMPLE_ADDRESS = QStringLiteral("http://127.0.0.1:8080/v1");

struct Service {
    Kind kind = Kind::OpenAI;
    // The requests go to {base_url}/chat/completions; no trailing slash. For OpenAI this is
    // OPENAI_BASE_URL when set, else the public API; for the chat server its address.
    QString base_url;
    // The chat server's model name, sent exactly as given; empty for OpenAI, whose model comes
    // from the caller and is held to the allowed models.
    QString model;
    // Why the chat server cannot be used as it is set up (no address, an unusable one, no model
    // name), ending in what to do; empty when it can be used, and always for OpenAI.
    QString problem;

    bool is_chat_server() const { return kind == Kind::ChatServer; }
};

// The service the settings choose.
Service chosen(const QSettings& settings);
// The same from the program's settings store (any thread may call it).
Service chosen();

// The line that names the service in the library window's status line: "AI service: OpenAI",
// "AI service: llama3 at http://127.0.0.1:11434/v1".
QString status_text(const Service& service);
// The service in a sentence: "OpenAI", "the chat server at http://127.0.0.1:11434/v1".
QString display_name(const Service& service);

// Why `address` cannot be a server address, as the end of a sentence ("it names no host");
// std::nullopt when it can: an http:// or https:// URL with a host, without user name,
// password, query or fragment.
std::optional<QString> address_problem(const QString& address);
// The address as the requests use it: trimmed, without trailing slashes.
QString normalised_address(const QString& address);
// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback(const QUrl& url);
// A key may go to this address: over https, or to this computer. A key sent over plain http to
// another machine could be read by anyone on the way.
bool may_send_key_to(const QUrl& url);
// The account of the server's key entry: its origin, the port always given; empty for an
// address that is not usable.
QString key_account(const QString& address);

// The key saved for the server at `address`, trimmed; absent when none (or a blank one) is
// saved. Throws credential_store::StoreError when the store fails, so the dialog can say so.
std::optional<QString> read_server_key(const QString& address);
// Saves the key (trimmed) for the server at `address`; an empty key clears the entry. Throws
// credential_store::StoreError; std::invalid_argument for an address that is not usable.
void save_server_key(const QString& address, const QString& key);
// The key the requests send: as read_server_key, a failing store counting as no key.
std::optional<QString> load_server_key(const QString& address);

}  // namespace ai_service
