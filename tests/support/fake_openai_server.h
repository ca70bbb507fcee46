#pragma once
// A chat-completions server on the loopback interface, for tests that exercise the real HTTP
// client. It runs on its own thread, answers each request with the next scripted reply (or the
// default one) and records every request it received.
//
//   testsupport::FakeOpenAIServer server;
//   testsupport::ScopedEnv base("OPENAI_BASE_URL", server.base_url());
//   server.enqueue(testsupport::FakeReply::chat("{\"title\": \"T\"}", 42));
//   ... call the code under test ...
//   QCOMPARE(server.requests().at(0).json["model"], "gpt-5.1-chat-latest");
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace testsupport {

struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;  // extra response headers
    int delay_ms = 0;                              // wait this long after the request arrived before answering
    bool drop = false;                             // close the connection without any answer
    bool endless = false;                          // a chunked body that never ends (until the client closes)
    int drip_ms = 0;    // with drip_bytes: the body sent one byte per drip_ms (chunked), after the head
    int drip_bytes = 0; // how many of the body's bytes are dripped before the rest is sent at once

    // A successful completion whose first choice carries `content` (JSON null when absent).
    static FakeReply chat(const std::optional<QString>& content, std::optional<qint64> total_tokens = std::nullopt);
    // Any JSON document with the given status.
    static FakeReply json(int status, const nlohmann::ordered_json& body);
    // An error in the service's own shape: {"error": {"message": ..., "type": ..., ...}}.
    static FakeReply error(int status, const QString& message,
                           const QString& type = QStringLiteral("invalid_request_error"));
    // Exactly these bytes as the body.
    static FakeReply raw(int status, const QByteArray& bytes, const QByteArray& content_type = "application/json");
    // The connection is closed as soon as the request has been read.
    static FakeReply dropped();
    // A 200 whose chunked body goes on for as long as the client reads it.
    static FakeReply endless_body();

    // This reply's body, its first `bytes` bytes sent one every `interval_ms` after the head.
    FakeReply& dripping(int interval_ms, int bytes);
    FakeReply& with_header(const QByteArray& name, const QByteArray& value);
    FakeReply& after_ms(int ms);
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;  // names lower-cased, in arrival order
    QByteArray body;
    nlohmann::ordered_json json;  // the parsed body; null when it is not JSON
    qint64 received_ms = 0;       // wall-clock time the whole request had arrived

    QByteArray header(const QByteArray& name) const;  // first value, case-insensitive; empty when absent
};

class FakeOpenAIServer {
public:
    FakeOpenAIServer();  // listens on 127.0.0.1 with a free port
    // Listens on `address` (one of this machine's) with a free port; base_url() names it.
    explicit FakeOpenAIServer(const QHostAddress& address);
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    quint16 port() const;
    QString base_url() const;  // "http://127.0.0.1:<port>/v1", the form OPENAI_BASE_URL takes
    bool listening() const;    // false when the address could not be bound

    // Replies are served in the order they were queued; once the queue is empty every request
    // gets the default reply (initially a 400 error saying that nothing was scripted).
    void enqueue(const FakeReply& reply);
    void set_default_reply(const FakeReply& reply);

    QList<RecordedRequest> requests() const;
    int request_count() const;
    // Forgets the recorded requests and the queued replies.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Sets (or, with std::nullopt, removes) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    QByteArray previous_;
    bool had_previous_ = false;
};

// The AI service as a test reaches it, the way a user points the program at a compatible
// server: OPENAI_BASE_URL names a fake server, OPENAI_API_KEY is unset, and `key` (when not
// empty) is stored for the "Quenmira_OpenAI" service in a memory credential store. Restores all
// of it when it goes out of scope.
class FakeAiService {
public:
    explicit FakeAiService(const QString& key = QString());
    ~FakeAiService();
    FakeAiService(const FakeAiService&) = delete;
    FakeAiService& operator=(const FakeAiService&) = delete;

    FakeOpenAIServer server;

private:
    ScopedEnv base_url_;
    ScopedEnv env_key_;
};

// Points the program's settings store (QSettings(config::SETTINGS_ORG, config::SETTINGS_APP),
// which the AI requests read the service from) at a fresh folder while the object lives, so a
// test that chooses a service neither sees the user's choice nor leaves one for tests beside it.
class PrivateSettingsStore {
public:
    PrivateSettingsStore();
    ~PrivateSettingsStore();
    PrivateSettingsStore(const PrivateSettingsStore&) = delete;
    PrivateSettingsStore& operator=(const PrivateSettingsStore&) = delete;

private:
    QTemporaryDir dir_;
};

// The service choice in the program's settings store, as the settings dialog saves it.
void choose_chat_server(const QString& address, const QString& model);
void choose_openai();

// A non-loopback address of this machine (IPv4 first), or a null address when it has none.
QHostAddress non_loopback_address();

}  // namespace testsupport
