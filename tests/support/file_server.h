#pragma once
// A file server on the loopback interface for download tests. It runs on its own thread, answers
// GET and HEAD for the files it was given (Content-Length, Accept-Ranges and the headers given
// with each file), honours "Range: bytes=N-" with 206 Partial Content, and records every request.
// A file can be made to stall after some bytes (the rest never comes while the client waits),
// and a path can answer with a redirect or an error status.
//
//   testsupport::FakeFileServer server;
//   server.serve("/repo/resolve/rev/config.json", bytes, {{"ETag", "\"abc\""}});
//   server.stall_after("/repo/resolve/rev/model.safetensors", 1000);
#include "support/fake_openai_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <memory>

namespace testsupport {

using Headers = QList<QPair<QByteArray, QByteArray>>;

class FakeFileServer {
public:
    FakeFileServer();  // listens on 127.0.0.1 with a free port
    ~FakeFileServer();
    FakeFileServer(const FakeFileServer&) = delete;
    FakeFileServer& operator=(const FakeFileServer&) = delete;

    QString base_url() const;  // "http://127.0.0.1:<port>"

    void serve(const QByteArray& path, const QByteArray& bytes, const Headers& headers = {});
    // Answers a path with a redirect to `location` (absolute or relative).
    void redirect(const QByteArray& path, const QByteArray& location, int status = 302);
    // Answers a path with an error status and no body.
    void fail(const QByteArray& path, int status);
    // From now on sends only the first `bytes` bytes of the file's body and then nothing more,
    // keeping the connection open; -1 sends it whole again.
    void stall_after(const QByteArray& path, qint64 bytes);

    QList<RecordedRequest> requests() const;
    // The body bytes sent so far, all requests together.
    qint64 body_bytes_sent() const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace testsupport
