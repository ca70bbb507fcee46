/*
 * Runs a scripted HTTP server on a thread of its own, and sets up the environment, credentials and
 * settings that lead the code under test to it. A request is collected until its body is complete,
 * recorded, and paired with the next queued reply or the default one; the reply then says whether
 * to answer plainly, late, in drips, without end or not at all. Tests script and inspect the
 * server from their own thread, so the queue, the default reply and the record are shared under
 * one mutex. The scoped helpers make their changes on construction and undo or neutralise them on
 * destruction.
 */
#include "support/fake_openai_server.h"

#include "config.h"
#include "modules/credential_store.h"

#include <QtCore/QDateTime>

#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QQueue>
#include <QtCore/QSemaphore>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>

namespace testsupport {

// Without content the message carries a JSON null, and without a token count the usage block is
// left out altogether. A given total is booked entirely as completion tokens, so the sum still
// holds.
FakeReply FakeReply::chat(const std::optional<QString>& content, std::optional<qint64> total_tokens)
{
    nlohmann::ordered_json message = {{"role", "assistant"}};
    message["content"] = content ? nlohmann::ordered_json(content->toStdString()) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json body = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", "fake"},
        {"choices", nlohmann::ordered_json::array({{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})},
    };
    if (total_tokens)
        body["usage"] = {{"prompt_tokens", 0}, {"completion_tokens", *total_tokens}, {"total_tokens", *total_tokens}};
    return json(200, body);
}

FakeReply FakeReply::json(int status, const nlohmann::ordered_json& body)
{
    return raw(status, QByteArray::fromStdString(body.dump()));
}

FakeReply FakeReply::error(int status, const QString& message, const QString& type)
{
    return json(
        status,
        {{"error",
          {{"message", message.toStdString()}, {"type", type.toStdString()}, {"param", nullptr}, {"code", nullptr}}}});
}

FakeReply FakeReply::raw(int status, const QByteArray& bytes, const QByteArray& content_type)
{
    FakeReply r;
    r.status = status;
    r.body = bytes;
    r.content_type = content_type;
    return r;
}

FakeReply FakeReply::dropped()
{
    FakeReply r;
    r.drop = true;
    return r;
}

// Changes this reply and returns it, so that calls can be chained, as with_header() and after_ms()
// do too.
FakeReply& FakeReply::dripping(int interval_ms, int bytes)
{
    drip_ms = interval_ms;
    drip_bytes = bytes;
    return *this;
}

FakeReply FakeReply::endless_body()
{
    FakeReply r;
    r.endless = true;
    return r;
}

FakeReply& FakeReply::with_header(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

FakeReply& FakeReply::after_ms(int ms)
{
    delay_ms = ms;
    return *this;
}

// Names were put in lower case when the request was read, so only the wanted one is lowered here.
// The first match wins, and a missing header gives an empty value just as an empty header does.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    for (const auto& [k, v] : headers)
        if (k == wanted) return v;
    return {};
}

namespace {

QByteArray reason_phrase(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// The server and its sockets belong to `thread` and are touched there alone. The mutex covers the
// queue, the default reply and the record; the port and address are settled before the constructor
// returns and are only read from then on.
struct FakeOpenAIServer::Impl {
    QThread thread;
    QTcpServer* server = nullptr;  // lives on `thread`
    quint16 port = 0;
    QHostAddress address{QHostAddress::LocalHost};

    mutable QMutex mutex;
    QQueue<FakeReply> queue;
    // A request nobody scripted fails with a message that says so, instead of leaving the client
    // to wait.
    FakeReply default_reply = FakeReply::error(400, QStringLiteral("fake server: no reply scripted"));
    QList<RecordedRequest> recorded;

    // Recording and choosing happen under one lock, so replies are dealt out in the order of the
    // record. A client that has its answer can also count on its request being in requests().
    FakeReply take_reply(RecordedRequest request)
    {
        QMutexLocker lock(&mutex);
        recorded.append(std::move(request));
        return queue.isEmpty() ? default_reply : queue.dequeue();
    }

    void on_connection(QTcpSocket* socket)
    {
        // Holds what has arrived on this connection so far. The lambda shares its ownership, so it
        // lasts as long as the connection to readyRead.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype head_end = buffer->indexOf("\r\n\r\n");
            // The head may come in several pieces. The buffer is kept and searched again from the
            // start when more data arrives.
            if (head_end < 0) return;
            // Splitting at '\n' leaves a '\r' at the end of the lines, which the trimming below
            // removes.
            const QList<QByteArray> lines = buffer->left(head_end).split('\n');
            RecordedRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Only the first colon divides name from value, so a Host value with a port keeps
                // its own colon.
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name == "content-length") length = value.toLongLong();
            }
            // The 4 is the blank line that ends the head. With the head ending at 100 and a length
            // of 20, the request is complete at 124 bytes. Without a Content-Length the body
            // counts as empty.
            if (buffer->size() < head_end + 4 + length) return;  // body still arriving
            request.body = buffer->mid(head_end + 4, length);
            request.received_ms = QDateTime::currentMSecsSinceEpoch();
            buffer->clear();
            // Parsing is told not to throw. A body that is not JSON, an empty one included, is
            // recorded as null, and its bytes stay available in `body`.
            request.json = nlohmann::ordered_json::parse(request.body.toStdString(), nullptr, false);
            if (request.json.is_discarded()) request.json = nullptr;

            const FakeReply reply = take_reply(std::move(request));
            // The client may hang up before a late or dripping answer is due. The guard turns null
            // when the socket is deleted, so the answer can tell.
            QPointer<QTcpSocket> guard(socket);
            auto answer = [guard, reply] {
                if (!guard) return;
                if (reply.drop) {
                    // Closes at once without a byte of response, which the client sees as a broken
                    // connection and not as an HTTP error.
                    guard->abort();
                    return;
                }
                if (reply.endless) {
                    guard->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
                    // The timer is a child of the socket and so ends with it; nothing else stops
                    // the endless body.
                    auto* pump = new QTimer(guard);
                    QObject::connect(pump, &QTimer::timeout, guard, [guard] {
                        // Built once and sent again and again: the size in hexadecimal (10000 for
                        // 64 KiB), the data and a line end. As no chunk of size zero follows, the
                        // client is never told that the body is over.
                        static const QByteArray chunk = [] {
                            const QByteArray data(64 * 1024, ' ');
                            return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
                        }();
                        // Tops the unsent data up to 1 MiB and then waits for the next tick, so a
                        // client that reads slowly does not make the buffer grow without limit.
                        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
                        while (guard->bytesToWrite() < 1024 * 1024) guard->write(chunk);
                    });
                    pump->start(0);
                    return;
                }
                if (reply.drip_ms > 0) {
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason_phrase(reply.status) +
                                      "\r\nContent-Type: " + reply.content_type +
                                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
                    guard->write(head);
                    auto* pump = new QTimer(guard);
                    // The count must outlive one tick and be the same for all of them, hence
                    // shared ownership in place of a local variable.
                    auto sent = std::make_shared<int>(0);
                    QObject::connect(pump, &QTimer::timeout, guard, [guard, pump, sent, reply] {
                        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
                        const auto chunk = [](const QByteArray& data) {
                            return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
                        };
                        // One byte goes out per tick until drip_bytes or the end of the body is
                        // reached. With drip_bytes at 3 and a body of 10, three ticks send a byte
                        // each, and the fourth sends the other 7 and ends the answer.
                        if (*sent < reply.drip_bytes && *sent < reply.body.size()) {
                            guard->write(chunk(reply.body.mid(*sent, 1)));
                            ++*sent;
                            return;
                        }
                        // Without this a further tick could send the rest and the end mark again
                        // while the socket is still closing.
                        pump->stop();
                        const QByteArray rest = reply.body.mid(*sent);
                        // An empty chunk would itself be the end mark, so an empty rest is
                        // skipped.
                        if (!rest.isEmpty()) guard->write(chunk(rest));
                        guard->write("0\r\n\r\n");
                        guard->disconnectFromHost();
                    });
                    pump->start(reply.drip_ms);
                    return;
                }
                QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason_phrase(reply.status) + "\r\n";
                out += "Content-Type: " + reply.content_type + "\r\n";
                out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
                out += "Connection: close\r\n";
                // The extra headers are written for plain answers only; dripping and endless ones
                // go out with their fixed heads.
                for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
                out += "\r\n";
                out += reply.body;
                guard->write(out);
                // Closes once the written data has gone out, unlike abort(), so the reply arrives
                // whole.
                guard->disconnectFromHost();
            };
            // The timer is tied to the socket, so a late answer is dropped if the socket is
            // deleted first.
            if (reply.delay_ms > 0)
                QTimer::singleShot(reply.delay_ms, socket, answer);
            else
                answer();
        });
    }
};

// Loopback is expected to work, hence the assertion. The constructor with an address leaves a
// failed listen to the caller, who can ask listening().
FakeOpenAIServer::FakeOpenAIServer() : FakeOpenAIServer(QHostAddress(QHostAddress::LocalHost))
{
    Q_ASSERT(d_->port != 0);
}

FakeOpenAIServer::FakeOpenAIServer(const QHostAddress& address) : d_(std::make_unique<Impl>())
{
    d_->address = address;
    d_->thread.setObjectName(QStringLiteral("fake_openai_server"));
    d_->thread.start();
    QSemaphore ready;
    // A call is run on the thread its context object lives on. Moving this helper over first makes
    // the server come into being on `thread`, where its events are then handled.
    auto* context = new QObject;
    context->moveToThread(&d_->thread);
    QMetaObject::invokeMethod(context, [this, &ready, context] {
        d_->server = new QTcpServer;
        QObject::connect(d_->server, &QTcpServer::newConnection, d_->server, [this] {
            while (QTcpSocket* socket = d_->server->nextPendingConnection()) d_->on_connection(socket);
        });
        // Port 0 lets the system pick a free one, so tests running side by side do not collide. If
        // listening fails, the port stays 0.
        if (d_->server->listen(d_->address, 0)) d_->port = d_->server->serverPort();
        delete context;
        ready.release();
    });
    // Waits until the listen attempt is over. The port can then be read without a lock, and
    // `ready`, which the lambda holds by reference, stays alive long enough.
    ready.acquire();
}

FakeOpenAIServer::~FakeOpenAIServer()
{
    QSemaphore done;
    // The server has to be deleted on its own thread, while that thread's event loop still runs.
    // Only after this has been reported is the thread told to quit and waited for.
    QMetaObject::invokeMethod(d_->server, [this, &done] {
        // Open connections are children of the server and go with it.
        delete d_->server;
        d_->server = nullptr;
        done.release();
    });
    done.acquire();
    d_->thread.quit();
    d_->thread.wait();
}

quint16 FakeOpenAIServer::port() const
{
    return d_->port;
}

QString FakeOpenAIServer::base_url() const
{
    // An IPv6 address needs square brackets in a URL, or its colons could not be told from the one
    // before the port.
    const QString host = d_->address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + d_->address.toString() + u']'
                                                                                 : d_->address.toString();
    return QStringLiteral("http://%1:%2/v1").arg(host).arg(d_->port);
}

bool FakeOpenAIServer::listening() const
{
    return d_->port != 0;
}

// Queued replies are used once, first in, first out; the default reply answers whenever the queue
// is empty.
void FakeOpenAIServer::enqueue(const FakeReply& reply)
{
    QMutexLocker lock(&d_->mutex);
    d_->queue.enqueue(reply);
}

void FakeOpenAIServer::set_default_reply(const FakeReply& reply)
{
    QMutexLocker lock(&d_->mutex);
    d_->default_reply = reply;
}

// Returns a copy made under the lock, so the caller can go through it while further requests
// arrive.
QList<RecordedRequest> FakeOpenAIServer::requests() const
{
    QMutexLocker lock(&d_->mutex);
    return d_->recorded;
}

int FakeOpenAIServer::request_count() const
{
    QMutexLocker lock(&d_->mutex);
    return int(d_->recorded.size());
}

// Forgets requests and queued replies, but leaves a default reply set earlier in force.
void FakeOpenAIServer::reset()
{
    QMutexLocker lock(&d_->mutex);
    d_->recorded.clear();
    d_->queue.clear();
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value) : name_(name)
{
    // Whether the variable was set is kept apart from its value, since qgetenv() gives an empty
    // result both for an unset variable and for an empty one. The destructor needs the difference
    // to restore either state.
    had_previous_ = qEnvironmentVariableIsSet(name);
    previous_ = qgetenv(name);
    if (value)
        qputenv(name, value->toUtf8());
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_previous_)
        qputenv(name_.constData(), previous_);
    else
        qunsetenv(name_.constData());
}

// The base URL is read from `server` in the initialiser list, so `server` must be declared before
// base_url_. The API key variable is unset for the object's lifetime, which keeps a key from the
// developer's environment out of the test.
FakeAiService::FakeAiService(const QString& key)
    : base_url_("OPENAI_BASE_URL", server.base_url()), env_key_("OPENAI_API_KEY", std::nullopt)
{
    auto store = std::make_unique<credential_store::MemoryBackend>();
    // An empty key leaves the store without an entry, which stands for a user who has not entered
    // one.
    if (!key.isEmpty()) store->write(QStringLiteral("Quenmira_OpenAI"), QStringLiteral("openai_api_key"), key);
    credential_store::set_backend(std::move(store));
}

// Puts an empty memory store in place rather than the earlier backend, so later tests see neither
// this key nor the system's credentials.
FakeAiService::~FakeAiService()
{
    credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
}

// The path applies to QSettings objects created from now on, so this must come before the code
// under test opens its settings.
PrivateSettingsStore::PrivateSettingsStore()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
}

PrivateSettingsStore::~PrivateSettingsStore()
{
    // Goes back to the standard configuration folder, not to a path that might have been set
    // before the constructor ran.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

void choose_chat_server(const QString& address, const QString& model)
{
    QSettings settings(config::SETTINGS_ORG, config::SETTINGS_APP);
    settings.setValue(config::SETTINGS_KEY_AI_SERVICE, config::AI_SERVICE_CHAT_SERVER);
    settings.setValue(config::SETTINGS_KEY_CHAT_SERVER_URL, address);
    settings.setValue(config::SETTINGS_KEY_CHAT_SERVER_MODEL, model);
    // Writes the values out at once, so that settings opened elsewhere find them.
    settings.sync();
}

// Switches the service alone; a chat server address and model chosen earlier stay stored.
void choose_openai()
{
    QSettings settings(config::SETTINGS_ORG, config::SETTINGS_APP);
    settings.setValue(config::SETTINGS_KEY_AI_SERVICE, config::AI_SERVICE_OPENAI);
    settings.sync();
}

// Takes the first IPv4 address that other machines could use, and falls back to the first such
// IPv6 address. On a machine with neither the result is a null address, which the caller has to
// check for.
QHostAddress non_loopback_address()
{
    QHostAddress v6;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.isLoopback() || a.isLinkLocal()) continue;
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
        if (v6.isNull() && a.protocol() == QAbstractSocket::IPv6Protocol) v6 = a;
    }
    return v6;
}

}  // namespace testsupport
