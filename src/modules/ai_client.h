#pragma once
// The chat-completions client of ai_handler: one blocking request per call, each attempt made
// with a fresh QNetworkAccessManager in the calling thread and a local event loop, so it works
// on the GUI thread and on a worker thread alike (on the GUI thread the window keeps painting,
// input held back, with the wait cursor). The endpoint is {base}/chat/completions, base being
// OPENAI_BASE_URL when set (as the official SDKs read it) and the public API otherwise, or the
// address of another server that speaks the protocol (see ai_service).
//
// The key goes to that origin only: redirects are followed within it and refused to any other.
// Replies are capped at MAX_REPLY_BYTES. Error texts are redacted before they are clipped.
// This layer depends on nothing of ai_handler.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ai_handler {

inline const QString DEFAULT_BASE_URL = QStringLiteral("https://api.openai.com/v1");

// The official SDKs' defaults, used where a request sets nothing of its own.
inline constexpr int CLIENT_DEFAULT_TIMEOUT_MS = 600'000;
inline constexpr int CLIENT_DEFAULT_MAX_RETRIES = 2;
// A reply that sends no byte for this long has stalled: the attempt counts as timed out, so a
// server that accepts the request and never answers (or drips a byte a minute) cannot hold the
// wait for the whole overall time-out.
inline constexpr int CLIENT_STALL_TIMEOUT_MS = 60'000;

// Set to end the requests that watch it at once; shared between the thread that waits for a
// request and the one that makes it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

// A request ended by its cancel flag or by abort_all_requests(); nothing was received.
class RequestCancelled : public std::runtime_error {
public:
    RequestCancelled() : std::runtime_error("The request was cancelled.") {}
};

// Requests made on this thread while the scope lives watch `flag` (the AI operations keep their
// signatures; the caller that offers Cancel sets the scope on the thread that makes the call).
class CancelScope {
public:
    explicit CancelScope(CancelFlag flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CancelFlag previous_;
};

// Ends every request in flight, and every retry wait, on every thread (the program is ending).
void abort_all_requests();

struct ChatMessage {
    QString role;
    QString content;
};

struct ChatRequest {
    QString model;
    QList<ChatMessage> messages;
    QString token_field;  // "max_tokens" or "max_completion_tokens"
    int max_output_tokens = 0;
    int timeout_ms = CLIENT_DEFAULT_TIMEOUT_MS;  // per attempt, from sending to the last byte
    int stall_timeout_ms = CLIENT_STALL_TIMEOUT_MS;  // per attempt, longest time without a byte
    int max_retries = CLIENT_DEFAULT_MAX_RETRIES;
};

struct ChatReply {
    QString content;          // the first choice's message text; empty when absent
    qint64 total_tokens = 0;  // usage.total_tokens; 0 when absent
};

// A failed request. The message includes the service's own error message when it sent one and
// never contains the API key. status() is the HTTP status, or 0 when no answer arrived.
class ChatError : public std::runtime_error {
public:
    // NoConnection: no connection could be made at all (refused, no such host, TLS failed), as
    // opposed to a server that answered, or took too long to.
    enum class Kind { Failed, NoConnection };
    ChatError(const QString& message, int status, Kind kind = Kind::Failed);
    int status() const { return status_; }
    bool is_authentication() const { return status_ == 401; }
    bool is_no_connection() const { return kind_ == Kind::NoConnection; }

private:
    int status_;
    Kind kind_;
};

// Where a request goes and the key it carries.
struct Endpoint {
    QString base_url;  // the request goes to {base_url}/chat/completions
    QString api_key;   // sent as a bearer token; no Authorization header when empty
    // A server of the user's own rather than OpenAI: a failed connection names its address.
    bool chat_server = false;
};

// Sends the request, retrying connection failures, time-outs, 408, 409, 429 and 5xx up to
// request.max_retries times with exponential back-off that honours Retry-After. Throws ChatError,
// or RequestCancelled when the thread's cancel flag or abort_all_requests() ended it.
ChatReply _chat_completion(const Endpoint& endpoint, const ChatRequest& request);
// The same to OpenAI (_openai_base_url()) with that key.
ChatReply _chat_completion(const QString& api_key, const ChatRequest& request);

// Loads a ".env" from the working directory or its nearest ancestor, without overriding; once.
// A file that another user owns or may write is skipped with a warning (on a shared machine it
// could otherwise point OPENAI_BASE_URL elsewhere and receive the key).
void _load_environment_once();

// internal
inline constexpr qint64 MAX_REPLY_BYTES = 16 * 1024 * 1024;
// OPENAI_BASE_URL (a loaded .env counts) without trailing slashes, else DEFAULT_BASE_URL.
QString _openai_base_url();
QString _chat_completions_url();  // _openai_base_url() + "/chat/completions"
// The server's requested wait in seconds, from "retry-after-ms" or "retry-after" (seconds or an
// HTTP date, measured against `now_ms` since the epoch); std::nullopt when neither is usable.
std::optional<double> _retry_after_seconds(const QByteArray& retry_after_ms, const QByteArray& retry_after, qint64 now_ms);
// The wait before retry number `retries_done` + 1: the server's wait when it asked for one of
// more than 0 and at most 60 s, else 0.5 s doubled per retry, at most 8 s, shortened by up to a
// quarter by `jitter` (0..1).
double _retry_delay_seconds(int retries_done, std::optional<double> server_wait, double jitter);
bool _is_retryable_status(int status);
// The text with the key, and every run of 10 or more characters of its secret part (the key
// without "sk-"), replaced by "[redacted]".
QString _redact(const QString& text, const QString& secret);
// At most 1,000 characters, then "…"; applied after _redact.
QString _clip_error_text(const QString& text);

}  // namespace ai_handler
