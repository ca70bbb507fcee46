/*
 * Sends chat requests over HTTP and returns the answer's text and token count, with time limits,
 * retries and cancellation. _chat_completion builds the JSON payload once and loops over
 * send_once, which makes a single attempt and reports it as an Attempt; the loop turns that into a
 * reply through parse_success, an exception, or a pause and another attempt. Cancellation comes
 * from a per-thread flag and a process-wide counter, both captured when the request starts, so a
 * CancelScope has to be open before the call. Failure texts pass through _redact and then
 * _clip_error_text before they are logged or thrown.
 */
#include "modules/ai_client.h"

#include "dotenv.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "modules/text_util.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSet>
#include <QtCore/QStringView>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace ai_handler {

// The message is stored as UTF-8, so code that reads what() converts it back with fromUtf8.
ChatError::ChatError(const QString& message, int status, Kind kind)
    : std::runtime_error(message.toStdString()), status_(status), kind_(kind)
{
}

namespace {

// Per thread: a scope opened on one thread does not touch requests running on another.
thread_local CancelFlag t_cancel;
// Raised by abort_all_requests(); a request ends when it differs from the value it started with.
std::atomic<int> g_abort_generation{0};

// The longest pause between two looks at the cancel state, both during an attempt and during the
// back-off.
constexpr int CANCEL_POLL_MS = 50;

// The initialisers take a snapshot when the object is built. A request that starts at generation 3
// ends once abort_all_requests makes it 4, while one started afterwards records 4 and runs
// normally, so nothing has to be reset.
struct CancelWatch {
    CancelFlag flag = t_cancel;
    int generation = g_abort_generation.load();
    bool requested() const { return (flag && flag->load()) || g_abort_generation.load() != generation; }
};

}  // namespace

// The former flag is kept and put back by the destructor, so scopes nest. A scope must end on the
// thread that opened it, because the flag belongs to that thread.
CancelScope::CancelScope(CancelFlag flag) : previous_(std::exchange(t_cancel, std::move(flag))) {}

CancelScope::~CancelScope()
{
    t_cancel = std::move(previous_);
}

// Only raises a counter and returns; each running request notices at its next poll and then throws
// RequestCancelled.
void abort_all_requests()
{
    ++g_abort_generation;
}

namespace {

using json = nlohmann::json;

QString url_of(const QNetworkRequest& request)
{
    return request.url().toString();
}

constexpr double INITIAL_RETRY_DELAY_S = 0.5;
constexpr double MAX_RETRY_DELAY_S = 8.0;
// A longer wait asked for by the server is ignored rather than shortened; the computed back-off is
// used instead.
constexpr double MAX_SERVER_WAIT_S = 60.0;
constexpr qsizetype MAX_RAW_ERROR_CHARS = 1000;
// Shorter pieces of a key are left in the text, since matching them would also blank out ordinary
// words.
constexpr qsizetype MIN_SECRET_RUN = 10;
// service_message first cuts the body to four times this many bytes, as a UTF-8 character takes at
// most four, and so avoids decoding a huge body.
constexpr qsizetype MAX_RAW_BODY_CHARS = 65536;
const QString REDACTED = QStringLiteral("[redacted]");

// Bytes as text; invalid UTF-8 becomes U+FFFD rather than failing the whole reply.
std::string sanitized_utf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toStdString();
}

// The service's own message from an error body, else the body itself (clipped), else nothing.
QString service_message(const QByteArray& body)
{
    // With exceptions off, invalid JSON gives a discarded value that is not an object, so an HTML
    // error page falls through to the raw text at the end.
    const json doc = json::parse(sanitized_utf8(body), nullptr, false);
    if (doc.is_object()) {
        // Accepted shapes, in this order: {"error":{"message":"..."}}, {"error":"..."} and
        // {"message":"..."}.
        const auto error = doc.find("error");
        if (error != doc.end()) {
            if (error->is_object()) {
                const auto message = error->find("message");
                if (message != error->end() && message->is_string())
                    return QString::fromStdString(message->get<std::string>());
            } else if (error->is_string()) {
                return QString::fromStdString(error->get<std::string>());
            }
        }
        const auto message = doc.find("message");
        if (message != doc.end() && message->is_string()) return QString::fromStdString(message->get<std::string>());
    }
    // Clipped to 1,000 characters only after redaction (_clip_error_text), so no part of a key
    // survives the cut. The bound here only keeps redaction cheap on a huge body: what lies
    // beyond it cannot reach the first 1,000 characters of the redacted text.
    return QString::fromUtf8(body.left(4 * MAX_RAW_BODY_CHARS)).left(MAX_RAW_BODY_CHARS).trimmed();
}

// The outcome of one attempt. The fields are to be tested in the order _chat_completion uses:
// cancelled, refused_redirect, too_large, timed_out, then answered. A status alone does not mean a
// usable answer, because a refused redirect and an oversized reply carry one too.
struct Attempt {
    bool answered = false;  // an HTTP status arrived
    bool timed_out = false;
    bool cancelled = false;
    bool too_large = false;
    int status = 0;
    QByteArray body;
    QByteArray retry_after_ms;
    QByteArray retry_after;
    QString network_error;
    bool no_connection = false;  // the network error means no connection was made
    QString refused_redirect;  // the other origin a redirect pointed to
};

// Failures that happen before a connection stands. Others, such as the remote host closing it,
// give false, because the service may already have received the request.
bool made_no_connection(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

// Each attempt gets a manager of its own: a retry never inherits the connection (or Qt's spent
// allowance for resending once over a closed connection) of the attempt that failed. The wait
// is a local event loop without user input, so the window keeps painting.
Attempt send_once(const QNetworkRequest& request, const QByteArray& payload, int timeout_ms, int stall_timeout_ms,
                  const CancelWatch& cancel)
{
    Attempt out;
    // A request cancelled beforehand, or during the back-off, ends here without any network
    // traffic.
    if (cancel.requested()) {
        out.cancelled = true;
        return out;
    }
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, payload);
    // The loop is also the context object of the connections below. Their lambdas refer to locals
    // of this function, and the connections end with the loop.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply is read as it arrives and cut off at the cap, so an endless answer cannot
    // exhaust memory.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Data that still arrives after the cut-off must not fill the body again.
        if (out.too_large) return;
        out.body += reply->readAll();
        if (out.body.size() > MAX_REPLY_BYTES) {
            out.too_large = true;
            out.body.clear();
            // Aborting makes the reply emit finished, which quits the loop; the timeout and cancel
            // handlers end the wait the same way.
            reply->abort();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        out.timed_out = true;
        reply->abort();
    });
    // This limit covers the whole attempt and is not restarted, so even a steady but slow answer
    // ends when it runs out.
    timer.start(timeout_ms);
    // Any byte either way shows the exchange is alive; only silence counts towards the stall.
    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        out.timed_out = true;
        reply->abort();
    });
    // Starting a running timer again resets it, so each progress signal grants a full new stall
    // period. The byte counts are not needed.
    const auto alive = [&stall, stall_timeout_ms](qint64, qint64) { stall.start(stall_timeout_ms); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, alive);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, alive);
    stall.start(stall_timeout_ms);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The second test keeps later polls from aborting a reply that is already cancelled.
        if (!cancel.requested() || out.cancelled) return;
        out.cancelled = true;
        reply->abort();
    });
    poll.start(CANCEL_POLL_MS);
    // If the reply has already finished, its signal is gone and the loop would have nothing left
    // to quit it.
    if (!reply->isFinished()) event_wait::exec_loop(loop);
    timer.stop();
    stall.stop();
    poll.stop();
    if (out.cancelled) {
        delete reply;
        return out;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Looked at before the other outcomes, so a redirect that was not followed is never taken for
    // an answer. A relative Location is resolved against the request's URL, and user info is left
    // out of the text because it ends up in an error message.
    if (reply->error() == QNetworkReply::InsecureRedirectError ||
        (status.isValid() && status.toInt() >= 300 && status.toInt() < 400)) {
        // Same-origin redirects are followed by Qt; one that would take the key elsewhere ends here.
        out.refused_redirect =
            QUrl(url_of(request)).resolved(QUrl::fromEncoded(reply->rawHeader("Location"))).toString(QUrl::RemoveUserInfo);
        out.status = status.isValid() ? status.toInt() : 0;
        out.body.clear();
    } else if (out.too_large) {
        out.status = status.isValid() ? status.toInt() : 0;
    } else if (!out.timed_out && status.isValid()) {
        // An HTTP error such as 429 lands here too, although Qt reports it as a network error: the
        // service did answer, and its body and retry headers are needed for the message and the
        // delay.
        out.answered = true;
        out.status = status.toInt();
        // Picks up bytes that no readyRead handler has taken yet.
        out.body += reply->readAll();
        out.retry_after_ms = reply->rawHeader("retry-after-ms");
        out.retry_after = reply->rawHeader("retry-after");
    } else if (!out.timed_out) {
        out.network_error = reply->errorString();
        out.no_connection = made_no_connection(reply->error());
    }
    delete reply;
    return out;
}

// Only the first choice is read. Broken structure throws, but a missing message or a null content
// gives an empty text, and a missing or non-integer total_tokens leaves the default in place.
ChatReply parse_success(const QByteArray& body)
{
    json doc;
    try {
        doc = json::parse(sanitized_utf8(body));
    } catch (const json::parse_error& e) {
        throw ChatError(
            QStringLiteral("The service sent a reply that is not valid JSON: %1").arg(QString::fromUtf8(e.what())), 200);
    }
    if (!doc.is_object()) throw ChatError(QStringLiteral("The service sent a reply that is not a JSON object."), 200);
    const auto choices = doc.find("choices");
    if (choices == doc.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        throw ChatError(QStringLiteral("The service sent a reply without choices."), 200);

    ChatReply out;
    const json& choice = choices->front();
    const auto message = choice.find("message");
    if (message != choice.end() && message->is_object()) {
        const auto content = message->find("content");
        if (content != message->end() && content->is_string()) {
            out.content = QString::fromStdString(content->get<std::string>());
        } else if (content != message->end() && !content->is_null()) {
            throw ChatError(QStringLiteral("The service sent a message content that is not text."), 200);
        }
    }
    const auto usage = doc.find("usage");
    if (usage != doc.end() && usage->is_object()) {
        const auto total = usage->find("total_tokens");
        if (total != usage->end() && total->is_number_integer()) out.total_tokens = total->get<qint64>();
    }
    return out;
}

}  // namespace

// The first caller's working directory decides where the search starts; later calls do nothing,
// and threads that arrive meanwhile wait until the first is done.
void _load_environment_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString path = dotenv::find_upwards(QDir::currentPath());
        if (path.isEmpty()) return;
        QString why;
        if (!dotenv::is_trusted(path, &why)) {
            logging::warning(logging::fmt("Ignoring %s: %s", path, why));
            return;
        }
        // Without overriding, a variable set in the real environment wins over the file.
        dotenv::load(path, false);
    });
}

QString _openai_base_url()
{
    _load_environment_once();
    QString base = qEnvironmentVariable("OPENAI_BASE_URL").trimmed();
    if (base.isEmpty()) base = DEFAULT_BASE_URL;
    while (base.endsWith(u'/')) base.chop(1);
    return base;
}

QString _chat_completions_url()
{
    return _openai_base_url() + QStringLiteral("/chat/completions");
}

// The millisecond header wins: "1500" gives 1.5. The other header may hold seconds or an HTTP
// date, which is measured against now_ms. The result can be zero or negative, for instance for a
// date in the past; _retry_delay_seconds discards such values.
std::optional<double> _retry_after_seconds(const QByteArray& retry_after_ms, const QByteArray& retry_after, qint64 now_ms)
{
    bool ok = false;
    const double ms = retry_after_ms.trimmed().toDouble(&ok);
    if (ok && std::isfinite(ms)) return ms / 1000.0;
    const QByteArray value = retry_after.trimmed();
    if (value.isEmpty()) return std::nullopt;
    const double seconds = value.toDouble(&ok);
    if (ok && std::isfinite(seconds)) return seconds;
    // An HTTP date ends in "GMT", which Qt's RFC 2822 reader wants as a numeric zone.
    QString date = QString::fromLatin1(value);
    if (date.endsWith(QStringLiteral(" GMT"))) date = date.chopped(4) + QStringLiteral(" +0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid()) return std::nullopt;
    return double(when.toMSecsSinceEpoch() - now_ms) / 1000.0;
}

// Without a usable server wait the base doubles from 0.5 s: 0.5, 1, 2, 4, 8, and then stays at 8.
// A jitter between 0 and 1 takes off up to a quarter, so the first delay lies between 0.375 and
// 0.5 s and clients that failed together do not all return at once.
double _retry_delay_seconds(int retries_done, std::optional<double> server_wait, double jitter)
{
    if (server_wait && *server_wait > 0 && *server_wait <= MAX_SERVER_WAIT_S) return *server_wait;
    // Limiting the exponent to 1000 keeps the power finite for any retry count.
    const double base = std::min(INITIAL_RETRY_DELAY_S * std::pow(2.0, std::min(retries_done, 1000)), MAX_RETRY_DELAY_S);
    return std::max(0.0, base * (1.0 - 0.25 * jitter));
}

// Conditions that may pass by themselves. Other statuses, such as 400 or 401, would meet the same
// refusal again and fail at once.
bool _is_retryable_status(int status)
{
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

// Works in two passes: the whole key first, then pieces of it. With a secret part of 20 characters
// there are 11 windows of 10; a leaked piece of 12 matches three of them, which together cover all
// 12, and one mark replaces it.
QString _redact(const QString& text, const QString& secret)
{
    if (secret.isEmpty()) return text;
    QString out = text;
    // This pass also handles keys too short for the window search below.
    out.replace(secret, REDACTED);
    // Any run of MIN_SECRET_RUN or more characters of the key's secret part goes as well: every
    // window of that length of the secret is looked for, and the covered spans are replaced.
    QString secret_part = secret;
    if (secret_part.startsWith(QStringLiteral("sk-"))) secret_part = secret_part.mid(3);
    if (secret_part.size() < MIN_SECRET_RUN) return out;
    // The views point into secret_part, so that string must stay alive and unchanged while the set
    // is in use.
    QSet<QStringView> windows;
    for (qsizetype i = 0; i + MIN_SECRET_RUN <= secret_part.size(); ++i)
        windows.insert(QStringView(secret_part).sliced(i, MIN_SECRET_RUN));
    // Matches are marked first and replaced later, because neighbouring windows overlap and
    // replacing at once would shift the positions still to be searched.
    std::vector<char> covered(std::size_t(out.size()), 0);
    bool any = false;
    for (qsizetype i = 0; i + MIN_SECRET_RUN <= out.size(); ++i) {
        if (!windows.contains(QStringView(out).sliced(i, MIN_SECRET_RUN))) continue;
        std::fill(covered.begin() + i, covered.begin() + i + MIN_SECRET_RUN, 1);
        any = true;
    }
    if (!any) return out;
    QString redacted;
    redacted.reserve(out.size());
    // Copies uncovered characters and writes one mark for each unbroken covered stretch, however
    // many windows matched in it.
    for (qsizetype i = 0; i < out.size();) {
        if (!covered[std::size_t(i)]) {
            redacted += out[i++];
            continue;
        }
        while (i < out.size() && covered[std::size_t(i)]) ++i;
        redacted += REDACTED;
    }
    return redacted;
}

QString _clip_error_text(const QString& text)
{
    // A bound on the message's size: UTF-16 units, the cut end kept as it is.
    return text_util::shorten(text, MAX_RAW_ERROR_CHARS, MAX_RAW_ERROR_CHARS, text_util::TrailingBlanks::Keep,
                              text_util::Measure::Utf16Units);
}

// Uses the configured base URL; the false marks the endpoint as no chat server, which only changes
// the wording of connection errors.
ChatReply _chat_completion(const QString& api_key, const ChatRequest& request)
{
    return _chat_completion(Endpoint{_openai_base_url(), api_key, false}, request);
}

ChatReply _chat_completion(const Endpoint& endpoint, const ChatRequest& request)
{
    const QString& api_key = endpoint.api_key;
    // The ordered variant writes the fields in the order they are added, where plain json would
    // sort them by name.
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const ChatMessage& m : request.messages)
        messages.push_back({{"role", m.role.toStdString()}, {"content", m.content.toStdString()}});
    nlohmann::ordered_json body;
    body["model"] = request.model.toStdString();
    body["messages"] = std::move(messages);
    // The name of the limit field comes from the request, so the caller picks the one its model or
    // server understands.
    body[request.token_field.toStdString()] = request.max_output_tokens;
    // Invalid UTF-8 is replaced instead of making dump throw. The payload is built once, and every
    // retry sends the same bytes.
    const QByteArray payload = QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace));

    QString base = endpoint.base_url;
    while (base.endsWith(u'/')) base.chop(1);
    const QString url = base + QStringLiteral("/chat/completions");
    // Strict mode makes a malformed base URL invalid instead of letting Qt repair it into a
    // different address.
    QNetworkRequest http(QUrl(url, QUrl::StrictMode));
    // Qt's default follows a redirect to any host, resending the Authorization header there.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader("Accept", "application/json");
    // An empty key sends no Authorization header at all, for endpoints that need none.
    if (!api_key.isEmpty()) http.setRawHeader("Authorization", "Bearer " + api_key.toUtf8());
    http.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quenmira/" QUENMIRA_VERSION));
    // Taken once, before the loop, so a cancellation at any moment counts for the whole request
    // and not just for the current attempt.
    const CancelWatch cancel;
    // The loop ends only by a return or an exception. With max_retries at 2 there are at most
    // three attempts.
    for (int retries_done = 0;; ++retries_done) {
        const Attempt attempt = send_once(http, payload, request.timeout_ms, request.stall_timeout_ms, cancel);
        if (attempt.cancelled) {
            logging::info(QStringLiteral("Request to /chat/completions cancelled."));
            throw RequestCancelled();
        }
        QString failure;
        bool retryable = true;
        ChatError::Kind kind = ChatError::Kind::Failed;
        if (!attempt.refused_redirect.isEmpty()) {
            failure = QStringLiteral("The service redirected the request to another origin (%1); the redirect was refused.")
                          .arg(attempt.refused_redirect);
            retryable = false;
        } else if (attempt.too_large) {
            failure =
                QStringLiteral("The service's reply exceeded %1 MB and was cut off.").arg(MAX_REPLY_BYTES / (1024 * 1024));
            retryable = false;
        } else if (attempt.timed_out) {
            // A timeout stays retryable, as do the connection errors below; a refused redirect or
            // an oversized reply would only repeat itself.
            failure = QStringLiteral("Request timed out.");
        } else if (!attempt.answered) {
            if (attempt.no_connection) kind = ChatError::Kind::NoConnection;
            if (!endpoint.chat_server)
                failure = QStringLiteral("Connection error: %1").arg(attempt.network_error);
            else if (attempt.no_connection)
                failure = QStringLiteral("Could not reach the chat server at %1: %2").arg(base, attempt.network_error);
            else
                failure = QStringLiteral("Connection error with the chat server at %1: %2").arg(base, attempt.network_error);
        } else if (attempt.status >= 200 && attempt.status < 300) {
            logging::debug(logging::fmt("HTTP Request: POST %s \"%s\"", url, attempt.status));
            try {
                return parse_success(attempt.body);
            } catch (const ChatError& e) {
                // The parser's message can quote parts of the reply, so it gets the same redaction
                // as the other failures. The exception leaves the loop: a malformed success is not
                // retried.
                throw ChatError(_clip_error_text(_redact(QString::fromUtf8(e.what()), api_key)), e.status());
            }
        } else {
            logging::debug(logging::fmt("HTTP Request: POST %s \"%s\"", url, attempt.status));
            const QString detail = service_message(attempt.body);
            failure = detail.isEmpty() ? QStringLiteral("Error code: %1").arg(attempt.status)
                                       : QStringLiteral("Error code: %1 - %2").arg(attempt.status).arg(detail);
            retryable = _is_retryable_status(attempt.status);
        }
        // Redaction comes first, since a cut through the key could leave a piece too short for
        // _redact to recognise.
        failure = _clip_error_text(_redact(failure, api_key));

        if (!retryable || retries_done >= request.max_retries) throw ChatError(failure, attempt.status, kind);
        // Both headers are empty unless the service answered, so after a timeout or a connection
        // error the computed back-off applies.
        const auto server_wait =
            _retry_after_seconds(attempt.retry_after_ms, attempt.retry_after, QDateTime::currentMSecsSinceEpoch());
        const double delay = _retry_delay_seconds(retries_done, server_wait, QRandomGenerator::global()->generateDouble());
        logging::debug(logging::fmt("Retrying request to /chat/completions in %s seconds (%s)",
                                    QString::number(delay, 'f', 3), failure));
        // The back-off is waited in slices, so Cancel ends it as promptly as a request.
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + std::lround(delay * 1000.0);
        for (qint64 now = QDateTime::currentMSecsSinceEpoch(); now < until; now = QDateTime::currentMSecsSinceEpoch()) {
            if (cancel.requested()) throw RequestCancelled();
            // The last slice is shortened to the time left, so the wait does not run a full poll
            // interval past its end.
            event_wait::wait_processing_events(int(std::min<qint64>(CANCEL_POLL_MS, until - now)));
        }
        // Catches a cancellation that came during the last slice.
        if (cancel.requested()) throw RequestCancelled();
    }
}

}  // namespace ai_handler
