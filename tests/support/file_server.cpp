/*
 * Serves in-memory files over HTTP on a loopback port from a worker thread, so a test can drive a
 * real client against it. The test's calls change a table of entries keyed by request path, and
 * the worker looks each request up there when its head is complete, records it and builds the
 * answer. A mutex guards what both threads touch: the table, the recorded requests and the body
 * byte count. Construction and destruction hand work to the worker's event loop and block until it
 * has run.
 */
#include "support/file_server.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

namespace testsupport {

namespace {

// What a path answers with. Any status but 200 gives a bodyless reply, for which bytes, headers
// and stall_after are ignored.
struct Entry {
    QByteArray bytes;
    Headers headers;
    int status = 200;
    QByteArray location;
    qint64 stall_after = -1;
};

// A code not listed still gets a phrase, so the status line keeps its three parts.
QByteArray reason(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

struct FakeFileServer::Impl {
    QThread thread;
    QTcpServer* server = nullptr;  // lives on `thread`
    quint16 port = 0;

    // Guards the three members below; port needs no lock because it is set before the constructor
    // returns.
    mutable QMutex mutex;
    QHash<QByteArray, Entry> entries;
    QList<RecordedRequest> recorded;
    qint64 body_bytes = 0;

    void answer(QTcpSocket* socket, const RecordedRequest& request)
    {
        Entry entry;
        bool found = false;
        {
            // The entry is copied under the lock, so the reply is built without holding it and a
            // later serve() can't change an answer in progress. Requests for unknown paths are
            // recorded too.
            QMutexLocker lock(&mutex);
            recorded.append(request);
            const auto it = entries.constFind(request.path);
            if (it != entries.constEnd()) {
                entry = it.value();
                found = true;
            }
        }
        QByteArray head;
        QByteArray body;
        bool stall = false;
        if (!found) {
            head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
        } else if (entry.status != 200) {
            head = "HTTP/1.1 " + QByteArray::number(entry.status) + ' ' + reason(entry.status) + "\r\nContent-Length: 0\r\n";
            if (!entry.location.isEmpty()) head += "Location: " + entry.location + "\r\n";
        } else {
            const qint64 size = entry.bytes.size();
            qint64 start = 0;
            int status = 200;
            // Only an open-ended range matches; any other form is ignored and gets the whole file
            // with 200.
            static const QRegularExpression range_re(QStringLiteral("^bytes=(\\d+)-$"));
            const auto m = range_re.match(QString::fromLatin1(request.header("range")));
            if (m.hasMatch()) {
                start = m.captured(1).toLongLong();
                // For a 10-byte file, "bytes=4-" gives 206 with "bytes 4-9/10" and a length of 6,
                // while "bytes=10-" gives 416. An empty file gives 416 even for "bytes=0-".
                status = start < size ? 206 : 416;
            }
            if (status == 416) {
                head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size) +
                       "\r\nContent-Length: 0\r\n";
            } else {
                body = entry.bytes.mid(start);
                head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
                head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
                head += "Accept-Ranges: bytes\r\n";
                if (status == 206)
                    head += "Content-Range: bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1) + '/' +
                            QByteArray::number(size) + "\r\n";
                for (const auto& [k, v] : entry.headers) head += k + ": " + v + "\r\n";
                // Cleared after Content-Length was written, so HEAD reports the size GET would
                // send. An empty body also never stalls.
                if (request.method == "HEAD") body.clear();
                // The limit counts from the start of this reply's body, not of the file. With 5000
                // bytes, "bytes=4000-" and a limit of 300, the head promises 1000 bytes and 300
                // are sent, so the client keeps waiting. A limit at or above the body size has no
                // effect.
                if (entry.stall_after >= 0 && entry.stall_after < body.size()) {
                    body = body.left(entry.stall_after);
                    stall = true;
                }
            }
        }
        head += "Content-Type: application/octet-stream\r\n";
        if (!stall) head += "Connection: close\r\n";
        head += "\r\n";
        socket->write(head + body);
        {
            QMutexLocker lock(&mutex);
            body_bytes += body.size();
        }
        // A stalled answer keeps the connection open; the client ends it.
        if (!stall) socket->disconnectFromHost();
    }

    void on_connection(QTcpSocket* socket)
    {
        // Shared with the lambda, so the partial request lasts from one readyRead to the next.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype head_end = buffer->indexOf("\r\n\r\n");
            // A head may arrive in pieces; nothing is answered before its blank line.
            if (head_end < 0) return;
            const QList<QByteArray> lines = buffer->left(head_end).split('\n');
            RecordedRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                request.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
            }
            request.received_ms = QDateTime::currentMSecsSinceEpoch();
            buffer->remove(0, head_end + 4);
            answer(socket, request);
        });
    }
};

FakeFileServer::FakeFileServer() : d_(std::make_unique<Impl>())
{
    d_->thread.setObjectName(QStringLiteral("fake_file_server"));
    d_->thread.start();
    // The lambda captures this local by reference, which holds because the constructor waits for
    // it below.
    QSemaphore ready;
    auto* context = new QObject;
    // The server must be created on the worker for its signals to be handled there, so a throwaway
    // object on that thread carries the call.
    context->moveToThread(&d_->thread);
    QMetaObject::invokeMethod(context, [this, &ready, context] {
        d_->server = new QTcpServer;
        QObject::connect(d_->server, &QTcpServer::newConnection, d_->server, [this] {
            while (QTcpSocket* socket = d_->server->nextPendingConnection()) d_->on_connection(socket);
        });
        if (d_->server->listen(QHostAddress::LocalHost, 0)) d_->port = d_->server->serverPort();
        delete context;
        ready.release();
    });
    ready.acquire();
    Q_ASSERT(d_->port != 0);
}

FakeFileServer::~FakeFileServer()
{
    QSemaphore done;
    // Deletion has to run on the worker and before quit(), since a stopped event loop would never
    // run it and acquire() would block forever.
    QMetaObject::invokeMethod(d_->server, [this, &done] {
        delete d_->server;  // open connections are its children and go with it
        d_->server = nullptr;
        done.release();
    });
    done.acquire();
    d_->thread.quit();
    d_->thread.wait();
}

QString FakeFileServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d_->port);
}

void FakeFileServer::serve(const QByteArray& path, const QByteArray& bytes, const Headers& headers)
{
    QMutexLocker lock(&d_->mutex);
    // A fresh entry replaces the old one whole, dropping any earlier redirect, error or stall for
    // the path.
    Entry e;
    e.bytes = bytes;
    e.headers = headers;
    d_->entries.insert(path, e);
}

void FakeFileServer::redirect(const QByteArray& path, const QByteArray& location, int status)
{
    QMutexLocker lock(&d_->mutex);
    Entry e;
    e.status = status;
    e.location = location;
    d_->entries.insert(path, e);
}

void FakeFileServer::fail(const QByteArray& path, int status)
{
    QMutexLocker lock(&d_->mutex);
    Entry e;
    e.status = status;
    d_->entries.insert(path, e);
}

void FakeFileServer::stall_after(const QByteArray& path, qint64 bytes)
{
    QMutexLocker lock(&d_->mutex);
    // Call this after serve(), which would reset the limit. A path not yet in the table gets a
    // default entry here and then answers 200 with an empty body.
    d_->entries[path].stall_after = bytes;
}

QList<RecordedRequest> FakeFileServer::requests() const
{
    QMutexLocker lock(&d_->mutex);
    return d_->recorded;
}

qint64 FakeFileServer::body_bytes_sent() const
{
    QMutexLocker lock(&d_->mutex);
    return d_->body_bytes;
}

// The served entries stay, so a test can count a second download from zero.
void FakeFileServer::clear_requests()
{
    QMutexLocker lock(&d_->mutex);
    d_->recorded.clear();
    d_->body_bytes = 0;
}

}  // namespace testsupport
