#pragma once
// Downloads a model from the Hugging Face hub into the hub's cache, laid out as the hub's own
// client lays it out (hub_cache), so that other programs find it there too.
//
// Each file goes to blobs/<etag>.incomplete, resumed with an HTTP Range request when part of it
// is there already (from a cancelled or broken download), is checked against the manifest's size
// and SHA-256, and only then renamed to blobs/<etag>. A file that does not check out is deleted,
// together with the blobs this download finished, so nothing of it is left behind. Once every
// blob is in place the snapshot folder's entries are made (links to the blobs, or copies), the
// weights last, so that the folder counts as complete only when it is; refs/main is written
// when the hub's main branch is at the manifest's revision.
//
// Settings as the hub's client reads them: HF_HUB_OFFLINE refuses to start; HF_TOKEN is sent as
// a bearer token to the hub itself, never on to another host a redirect leads to;
// HF_HUB_DOWNLOAD_TIMEOUT ends a transfer that stalls that long, HF_HUB_ETAG_TIMEOUT a metadata
// request.
//
// A download lives in one thread (it may be moved to a worker before start()); it works through
// that thread's event loop and reports through signals.
#include "modules/hub_cache.h"
#include "modules/model_files.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace model_download {

class StreamHash;

enum class Outcome { Running, Done, Cancelled, Failed };

struct Progress {
    qint64 done = 0;  // bytes of the whole model in place, received ones included
    qint64 total = 0;
    double bytes_per_second = 0;  // over the last few seconds
    QString file;                 // the file being fetched
};

struct Result {
    Outcome outcome = Outcome::Running;
    QString message;   // what went wrong, for the user; empty when done
    QString snapshot;  // the snapshot folder that holds the model, when done
};

class ModelDownload : public QObject {
    Q_OBJECT
public:
    ModelDownload(model_files::ModelManifest manifest, QString cache_dir = hub_cache::cache_dir(),
                  QUrl endpoint = hub_cache::endpoint(), QObject* parent = nullptr);
    ~ModelDownload() override;

    const model_files::ModelManifest& manifest() const { return manifest_; }
    // Bytes still to fetch: the whole model less what the cache already holds of it.
    qint64 remaining_bytes() const;
    const Result& result() const { return result_; }
    // The bytes received from the network so far (resumed parts not counted).
    qint64 bytes_received() const { return received_total_; }

public Q_SLOTS:
    // Starts the download; finished() follows once, asynchronously or from within this call.
    void start();
    // Stops it; the part of the file being fetched stays for the next download to resume.
    void cancel();

Q_SIGNALS:
    void progress(const model_download::Progress& progress);
    void finished(const model_download::Result& result);

private:
    void _next_file();
    void _request(const QUrl& url, int redirects);
    void _on_ready_read();
    void _on_finished();
    void _file_done();
    bool _begin_body();
    void _finish_snapshot();
    void _fail(const QString& message, bool discard);
    void _finish(Outcome outcome, const QString& message = {});
    void _emit_progress(bool force);
    void _ask_main_revision();
    QString _blob(const model_files::ModelFile& file) const;
    QString _partial(const model_files::ModelFile& file) const;

    model_files::ModelManifest manifest_;
    QString cache_dir_;
    QString repo_dir_;
    QUrl endpoint_;
    Result result_;

    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QPointer<QNetworkReply> main_reply_;
    std::unique_ptr<QFile> out_;
    std::unique_ptr<StreamHash> hash_;
    int index_ = -1;             // the file being fetched
    qint64 offset_ = 0;          // bytes of it in the partial file before this request
    qint64 received_ = 0;        // bytes of it received by this request
    qint64 received_total_ = 0;  // over the whole download
    qint64 done_before_ = 0;     // bytes of the files already in place
    bool body_started_ = false;
    bool restarted_ = false;     // the current file was started over once already
    bool main_is_revision_ = false;
    bool main_answered_ = false;
    bool all_blobs_ready_ = false;
    QStringList made_blobs_;     // blobs this download put in place
    QElapsedTimer clock_;
    QTimer* ticker_ = nullptr;  // keeps the speed current while no data arrives
    qint64 last_emit_ms_ = -1;
    QList<QPair<qint64, qint64>> samples_;  // (ms, bytes received) for the speed
};

// Runs `download` to its end on the calling thread, processing events; returns its result.
Result run(ModelDownload& download);

// internal
// The SHA-256 of a stream of chunks, worked out on a thread of its own so that hashing (slower
// than a fast network) overlaps the transfer. At most a few megabytes wait; beyond that add()
// waits for the hash to catch up.
class StreamHash {
public:
    StreamHash();
    ~StreamHash();
    StreamHash(const StreamHash&) = delete;
    StreamHash& operator=(const StreamHash&) = delete;

    void add(const QByteArray& chunk);
    void reset();
    QByteArray result_hex();  // once every chunk added so far is hashed

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace model_download

Q_DECLARE_METATYPE(model_download::Progress)
Q_DECLARE_METATYPE(model_download::Result)
