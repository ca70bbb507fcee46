/*
 * Fetches the files of a model manifest one after another into a hub cache and then builds a
 * snapshot folder from them. Everything runs on Qt signals: start() calls _next_file(), which
 * checks or resumes a file and sends a request, _on_finished() judges each reply, and _file_done()
 * verifies the file and moves on to the next. While bytes arrive, a StreamHash digests them on its
 * own thread. A side request about the main branch decides whether refs/main is written. Whichever
 * way a download ends, it goes through _finish(), which settles the outcome once and emits
 * finished.
 */
#include "modules/model_download.h"

#include "modules/logging.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace model_download {

namespace {

// Ten redirects are followed for a request; an eleventh makes the download fail.
constexpr int MAX_REDIRECTS = 10;
constexpr qint64 PROGRESS_EVERY_MS = 100;
constexpr qint64 SPEED_WINDOW_MS = 3000;
constexpr qint64 READ_CHUNK = 1 << 20;
constexpr int MAIN_GRACE_MS = 5000;
constexpr int TICK_MS = 250;

bool same_origin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

// The SHA-256 (hex) of a whole file; empty when it cannot be read.
QByteArray file_sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return {};
    // toHex() gives lower-case digits, so the digests in the manifest must be lower case to match.
    return hash.result().toHex();
}

// std::filesystem::rename replaces an existing target, which QFile::rename refuses to do. The
// error text is filled in only on failure.
bool replace_file(const QString& from, const QString& to, QString* error)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()), ec);
    if (ec && error) *error = QString::fromStdString(ec.message());
    return !ec;
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// cancel() and _fail() disconnect a reply before aborting it, so a cancelled reply that reaches
// this message comes from the transfer timeout.
QString stopped_message(const QString& file, const QNetworkReply& reply)
{
    // A transfer that stalled past its timeout ends as "cancelled"; say what really happened.
    const QString why = reply.error() == QNetworkReply::OperationCanceledError
                            ? QStringLiteral("no data arrived for %1 s (HF_HUB_DOWNLOAD_TIMEOUT)")
                                  .arg(hub_cache::download_timeout_ms() / 1000.0)
                            : reply.errorString();
    return QStringLiteral("The download of %1 from %2 stopped: %3. What arrived is kept; the next download resumes "
                          "from there.")
        .arg(file, reply.url().host(), why);
}

}  // namespace

// Members are initialised in the order they are declared, not listed, so manifest_ and cache_dir_
// must be declared before repo_dir_, which reads both.
ModelDownload::ModelDownload(model_files::ModelManifest manifest, QString cache_dir, QUrl endpoint, QObject* parent)
    : QObject(parent),
      manifest_(std::move(manifest)),
      cache_dir_(std::move(cache_dir)),
      repo_dir_(hub_cache::repo_dir(manifest_.repo_id, cache_dir_)),
      endpoint_(std::move(endpoint))
{
    // Registration lets these types travel through queued connections, as when the receiver lives
    // in another thread.
    qRegisterMetaType<model_download::Progress>();
    qRegisterMetaType<model_download::Result>();
}

ModelDownload::~ModelDownload()
{
    if (reply_) reply_->abort();
    if (main_reply_) main_reply_->abort();
}

QString ModelDownload::_blob(const model_files::ModelFile& file) const
{
    return hub_cache::blob_path(repo_dir_, QString::fromLatin1(file.etag));
}

// The partial file lies beside its blob, so the final step is a rename within one folder and not a
// copy.
QString ModelDownload::_partial(const model_files::ModelFile& file) const
{
    return _blob(file) + QStringLiteral(".incomplete");
}

// An estimate from file sizes alone; digests are checked later by _next_file(). For a file of 100
// bytes, a partial of 30 leaves 70, while one of 120 is too long to be resumed and counts as the
// full 100. A missing partial has size 0 and also counts in full.
qint64 ModelDownload::remaining_bytes() const
{
    qint64 remaining = 0;
    for (const model_files::ModelFile& f : manifest_.files) {
        if (QFileInfo(_blob(f)).size() == f.size) continue;
        const qint64 partial = QFileInfo(_partial(f)).size();
        remaining += partial <= f.size ? f.size - partial : f.size;
    }
    return remaining;
}

void ModelDownload::start()
{
    // One object serves one download: a second call does nothing, whether the first is still
    // running or has ended.
    if (network_ || result_.outcome != Outcome::Running) return;
    clock_.start();
    if (hub_cache::offline()) {
        // finished can be emitted before start() returns, here and when every file is already
        // present, so callers must connect first.
        _finish(Outcome::Failed, QStringLiteral("Downloads from the Hugging Face hub are turned off (HF_HUB_OFFLINE is set)."));
        return;
    }
    const QString blobs = QDir(repo_dir_).filePath(QStringLiteral("blobs"));
    if (!QDir().mkpath(blobs)) {
        _finish(Outcome::Failed, QStringLiteral("The folder %1 cannot be created.").arg(shown(blobs)));
        return;
    }
    network_ = new QNetworkAccessManager(this);
    ticker_ = new QTimer(this);
    // The timer reports even when no data arrives, so the shown speed falls during a stall instead
    // of freezing at its last value.
    connect(ticker_, &QTimer::timeout, this, [this]() { _emit_progress(true); });
    ticker_->start(TICK_MS);
    logging::info(QStringLiteral("Downloading the embedding model %1 (revision %2) from %3 into %4")
                      .arg(manifest_.repo_id, manifest_.revision, endpoint_.toString(), shown(repo_dir_)));
    // This comes before _next_file(), which may reach _finish_snapshot() at once when all blobs
    // are present, and that step looks at main_reply_.
    _ask_main_revision();
    _next_file();
}

void ModelDownload::cancel()
{
    if (result_.outcome != Outcome::Running) return;
    if (reply_) {
        // abort() emits finished itself, so the connection is cut first; otherwise _on_finished()
        // would treat the cancellation as a failed transfer.
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
        reply_->deleteLater();
    }
    // What arrived stays in the partial file, for the next download to resume.
    if (out_) {
        out_->flush();
        out_->close();
    }
    logging::info(QStringLiteral("Download of the embedding model cancelled."));
    _finish(Outcome::Cancelled);
}

// Asks which commit the main branch stands at, using a HEAD request for the first file. The answer
// only decides whether refs/main is written; a failed request carries no commit header and so
// leaves refs/main alone.
void ModelDownload::_ask_main_revision()
{
    if (manifest_.files.isEmpty()) return;
    QNetworkRequest request(
        hub_cache::resolve_url(endpoint_, manifest_.repo_id, QStringLiteral("main"), manifest_.files.first().path));
    // Without following redirects, the commit header is read from the endpoint's own answer, and
    // the token goes nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(hub_cache::etag_timeout_ms());
    request.setRawHeader("User-Agent", "quenmira");
    request.setRawHeader("Accept-Encoding", "identity");
    const QByteArray token = hub_cache::token();
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    main_reply_ = network_->head(request);
    connect(main_reply_, &QNetworkReply::finished, this, [this, reply = main_reply_.data()]() {
        reply->deleteLater();
        main_answered_ = true;
        main_is_revision_ = reply->rawHeader("X-Repo-Commit").trimmed() == manifest_.revision.toLatin1();
        // If the blobs were ready first, _finish_snapshot() is waiting on its timer; the answer
        // finishes the job now, and the timer then finds nothing to do.
        if (all_blobs_ready_ && result_.outcome == Outcome::Running) _finish_snapshot();
    });
}

// Skips the files already in place, then prepares the state for the first one that is not: partial
// file, digest and counters. Past the last file it goes on to the snapshot.
void ModelDownload::_next_file()
{
    ++index_;
    while (index_ < manifest_.files.size()) {
        const model_files::ModelFile& f = manifest_.files.at(index_);
        const QString blob = _blob(f);
        // The cheap size test comes first, so only a blob of the right length is read in full for
        // its digest.
        if (QFileInfo(blob).size() == f.size && file_sha256(blob) == f.sha256) {
            done_before_ += f.size;
            ++index_;
            continue;
        }
        // A blob of that name that does not check out is damaged: fetched again.
        if (QFileInfo::exists(blob)) QFile::remove(blob);
        break;
    }
    _emit_progress(true);
    if (index_ >= manifest_.files.size()) {
        all_blobs_ready_ = true;
        _finish_snapshot();
        return;
    }
    const model_files::ModelFile& f = manifest_.files.at(index_);
    out_ = std::make_unique<QFile>(_partial(f));
    // ReadWrite keeps what the file holds, where WriteOnly alone would truncate it and lose the
    // part to resume.
    if (!out_->open(QIODevice::ReadWrite)) {
        _fail(QStringLiteral("%1 cannot be written: %2").arg(shown(out_->fileName()), out_->errorString()), false);
        return;
    }
    hash_ = std::make_unique<StreamHash>();
    offset_ = out_->size();
    if (offset_ > f.size) {
        out_->resize(0);
        offset_ = 0;
    }
    // The part already here counts towards the digest; the rest is asked for from where it ends.
    while (!out_->atEnd()) {
        const QByteArray chunk = out_->read(READ_CHUNK);
        // A read error ends the loop early. The digest then covers too little, and _file_done()
        // notices and fetches the file whole.
        if (chunk.isEmpty()) break;
        hash_->add(chunk);
    }
    out_->seek(offset_);
    received_ = 0;
    body_started_ = false;
    restarted_ = false;
    // A complete partial, left for instance by a run that ended before the rename, needs no
    // request; asking for bytes past its end would only bring a 416.
    if (offset_ == f.size) {
        _file_done();
        return;
    }
    if (offset_ > 0)
        logging::info(QStringLiteral("Resuming %1 at byte %2").arg(f.path).arg(offset_));
    _request(hub_cache::resolve_url(endpoint_, manifest_.repo_id, manifest_.revision, f.path), 0);
}

void ModelDownload::_request(const QUrl& url, int redirects)
{
    QNetworkRequest request(url);
    // Redirects are followed here, so that the token never travels to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // This limits the time without any data, not the length of the whole transfer, so a slow but
    // steady download goes on.
    request.setTransferTimeout(hub_cache::download_timeout_ms());
    request.setRawHeader("User-Agent", "quenmira");
    // The byte counts and ranges are of the file itself, not of a compressed form of it.
    request.setRawHeader("Accept-Encoding", "identity");
    // With 30 bytes here the header is "bytes=30-", meaning everything from the 31st byte on.
    if (offset_ > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(offset_) + '-');
    const QByteArray token = hub_cache::token();
    if (!token.isEmpty() && same_origin(url, endpoint_)) request.setRawHeader("Authorization", "Bearer " + token);
    body_started_ = false;
    reply_ = network_->get(request);
    // The count travels with the reply, so _on_finished() knows how many redirects led to it.
    reply_->setProperty("redirects", redirects);
    connect(reply_, &QNetworkReply::readyRead, this, &ModelDownload::_on_ready_read);
    connect(reply_, &QNetworkReply::finished, this, &ModelDownload::_on_finished);
}

// Decides whether the reply's body is file data that continues at offset_, and sets body_started_
// if so. Nothing may be written to the partial file before this returns true.
bool ModelDownload::_begin_body()
{
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && offset_ > 0) {
        // The server sends the whole file instead of the rest: start it over.
        out_->resize(0);
        out_->seek(0);
        hash_->reset();
        offset_ = 0;
    } else if (status == 206) {
        const QByteArray range = reply_->rawHeader("Content-Range");
        // The closing dash matters: for offset 30, "bytes 30-" rejects an answer that begins
        // "bytes 300-".
        const QByteArray expected = "bytes " + QByteArray::number(offset_) + '-';
        if (!range.startsWith(expected)) return false;
    } else if (status != 200) {
        return false;
    }
    body_started_ = true;
    return true;
}

void ModelDownload::_on_ready_read()
{
    if (!reply_) return;
    if (!body_started_ && !_begin_body()) {
        reply_->readAll();  // a redirect's or an error's body
        return;
    }
    const QByteArray data = reply_->readAll();
    if (data.isEmpty()) return;
    const model_files::ModelFile& f = manifest_.files.at(index_);
    // Checked before writing, so the partial never grows past the expected size. With 100 bytes
    // expected, 30 resumed and 60 received, a chunk of 10 passes and one of 11 fails.
    if (offset_ + received_ + data.size() > f.size) {
        _fail(QStringLiteral("The hub sent more than the %1 bytes of %2.").arg(f.size).arg(f.path), true);
        return;
    }
    if (out_->write(data) != data.size()) {
        _fail(QStringLiteral("%1 cannot be written: %2").arg(shown(out_->fileName()), out_->errorString()), false);
        return;
    }
    hash_->add(data);
    received_ += data.size();
    // Unlike received_, this is not set back when a file starts over, so the speed computed from
    // it cannot turn negative.
    received_total_ += data.size();
    _emit_progress(false);
}

// The order of the checks matters: redirects, an unusable range, a wrong part and error answers
// are dealt with before anything is taken as file data. reply_ is cleared before _fail() or a new
// request, as this reply has already finished and is due for deletion.
void ModelDownload::_on_finished()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || result_.outcome != Outcome::Running) return;
    // Deletion waits for the event loop, so the reply can still be read throughout this method.
    reply->deleteLater();
    const model_files::ModelFile& f = manifest_.files.at(index_);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int redirects = reply->property("redirects").toInt();

    if (status >= 300 && status < 400 && status != 304) {
        // The target may be relative, so it is resolved against the address that answered.
        const QUrl target = reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        reply_ = nullptr;
        if (redirects >= MAX_REDIRECTS) {
            _fail(QStringLiteral("The hub redirected the download of %1 too many times.").arg(f.path), false);
            return;
        }
        // A download that began on https may not drop to http; one that began on http may go
        // either way.
        if (reply->url().scheme() == u"https" && target.scheme() != u"https") {
            _fail(QStringLiteral("The hub redirected the download of %1 to an insecure address (%2); the redirect was "
                                 "refused.")
                      .arg(f.path, target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
                  false);
            return;
        }
        _request(target, redirects + 1);
        return;
    }
    // restarted_ allows one fresh start for each file, so a hub that keeps answering 416 ends in
    // an error instead of a loop.
    if (status == 416 && offset_ > 0 && !restarted_) {
        // The part here is not a beginning of the file the hub has: start over.
        reply_ = nullptr;
        restarted_ = true;
        out_->resize(0);
        out_->seek(0);
        hash_->reset();
        offset_ = 0;
        received_ = 0;
        _request(hub_cache::resolve_url(endpoint_, manifest_.repo_id, manifest_.revision, f.path), 0);
        return;
    }
    if (status == 206 && !body_started_ && !_begin_body()) {
        reply_ = nullptr;
        _fail(QStringLiteral("The hub answered the request for the rest of %1 with another part of it (%2).")
                  .arg(f.path, QString::fromLatin1(reply->rawHeader("Content-Range"))),
              false);
        return;
    }
    // Status 0 means no HTTP answer came at all. A transfer cut off after a 200 or 206 is not
    // caught here but further down, once its last bytes are saved.
    if (status >= 400 || (status == 0 && reply->error() != QNetworkReply::NoError)) {
        reply_ = nullptr;
        QString message;
        if (status >= 400) {
            const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            message = QStringLiteral("The hub answered %1 %2 to the request for %3 (%4).")
                          .arg(status)
                          .arg(reason, f.path, reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
            if (status == 401 || status == 403)
                message += QStringLiteral(" The hub may want a token: set HF_TOKEN to one of your access tokens.");
        } else {
            message = stopped_message(f.path, *reply);
        }
        _fail(message, false);
        return;
    }
    // An empty body may never trigger readyRead, so the status is examined here too. A 200 with no
    // data passes, while a 204 or 304 fails.
    if (!body_started_ && !_begin_body()) {
        reply_ = nullptr;
        _fail(QStringLiteral("The hub answered %1 to the request for %2.").arg(status).arg(f.path), false);
        return;
    }
    // Takes in what is still buffered. It needs reply_ and may itself fail the download, hence the
    // outcome check that follows.
    _on_ready_read();
    if (result_.outcome != Outcome::Running) return;
    reply_ = nullptr;
    // The connection broke partway. The bytes are already in the partial file, which is kept for
    // resuming.
    if (reply->error() != QNetworkReply::NoError) {
        _fail(stopped_message(f.path, *reply), false);
        return;
    }
    _file_done();
}

void ModelDownload::_file_done()
{
    const model_files::ModelFile& f = manifest_.files.at(index_);
    // Buffered bytes must reach the file before its size is compared; a full disk may show only
    // now.
    if (!out_->flush()) {
        _fail(QStringLiteral("%1 cannot be written: %2").arg(shown(out_->fileName()), out_->errorString()), false);
        return;
    }
    const qint64 size = out_->size();
    const QByteArray digest = hash_->result_hex();
    if (size != f.size || digest != f.sha256) {
        // Only a resumed file gets a second try, since its old part may be at fault. If the server
        // sent the whole file, offset_ is 0 and a mismatch is final.
        if (offset_ > 0 && !restarted_) {
            // The part kept from before may be what is wrong: the whole file once more.
            logging::warning(QStringLiteral("%1 resumed does not check out; downloading it whole").arg(f.path));
            restarted_ = true;
            out_->resize(0);
            out_->seek(0);
            hash_->reset();
            offset_ = 0;
            received_ = 0;
            _request(hub_cache::resolve_url(endpoint_, manifest_.repo_id, manifest_.revision, f.path), 0);
            return;
        }
        _fail(QStringLiteral("%1 as downloaded does not have the expected size and SHA-256 digest (%2 bytes, %3; "
                             "expected %4 bytes, %5). It was discarded.")
                  .arg(f.path)
                  .arg(size)
                  .arg(QString::fromLatin1(digest))
                  .arg(f.size)
                  .arg(QString::fromLatin1(f.sha256)),
              true);
        return;
    }
    // Windows does not rename a file that is open, so it is closed first; fileName() still works
    // afterwards.
    out_->close();
    QString error;
    if (!replace_file(out_->fileName(), _blob(f), &error)) {
        _fail(QStringLiteral("%1 cannot be put in place: %2").arg(shown(_blob(f)), error), false);
        return;
    }
    out_.reset();
    made_blobs_ << _blob(f);
    done_before_ += f.size;
    _next_file();
}

void ModelDownload::_finish_snapshot()
{
    // refs/main waits a little for the answer about the main branch, but never holds up the model.
    if (main_reply_ && !main_answered_) {
        // The wait is the shorter of the two limits: with a timeout of 10000 ms it is 5000 ms.
        QTimer::singleShot(std::min(hub_cache::etag_timeout_ms(), MAIN_GRACE_MS), this, [this]() {
            if (main_answered_ || result_.outcome != Outcome::Running) return;
            disconnect(main_reply_, nullptr, this, nullptr);
            main_reply_->abort();
            main_reply_->deleteLater();
            // Set before the second call, which would otherwise start another wait.
            // main_is_revision_ keeps its value, as no answer came to change it.
            main_answered_ = true;
            _finish_snapshot();
        });
        return;
    }
    const QString snapshot = hub_cache::snapshot_dir(repo_dir_, manifest_.revision);
    const bool fresh = !QFileInfo::exists(snapshot);
    // A new snapshot folder is made beside its place and renamed into it, so it appears whole;
    // into one that exists (another client fetched some of its files) the entries go one by one.
    const QString building = fresh ? QDir(repo_dir_).filePath(QStringLiteral("snapshots/.") + manifest_.revision + u'.' +
                                                             QUuid::createUuid().toString(QUuid::Id128))
                                   : snapshot;
    // The weights go last, so in a folder that fills entry by entry they appear only after the
    // files that go with them.
    QList<const model_files::ModelFile*> order;
    for (const model_files::ModelFile& f : manifest_.files)
        if (f.path != manifest_.weights_path) order << &f;
    for (const model_files::ModelFile& f : manifest_.files)
        if (f.path == manifest_.weights_path) order << &f;
    auto place_all = [&](const QString& folder) -> bool {
        for (const model_files::ModelFile* f : order) {
            QString error;
            if (!hub_cache::place_in_snapshot(folder, f->path, _blob(*f), &error)) {
                _fail(QStringLiteral("%1 cannot be put into %2: %3").arg(f->path, shown(folder), error), false);
                return false;
            }
        }
        return true;
    };
    if (!place_all(building)) {
        if (fresh) QDir(building).removeRecursively();
        return;
    }
    // The rename fails if another client created the folder in the meantime; the entries are then
    // placed into that one.
    if (fresh && !QDir().rename(building, snapshot)) {
        QDir(building).removeRecursively();
        if (!place_all(snapshot)) return;
    }
    // The reference is written only once the snapshot is in place. The model is usable without it,
    // so a failure is just logged.
    if (main_is_revision_ && !hub_cache::write_ref(repo_dir_, QStringLiteral("main"), manifest_.revision))
        logging::warning(QStringLiteral("refs/main of %1 could not be written").arg(shown(repo_dir_)));
    result_.snapshot = snapshot;
    logging::info(QStringLiteral("Embedding model downloaded to %1").arg(shown(snapshot)));
    _finish(Outcome::Done);
}

// Ends the download with an error. Without discard the partial file stays for resuming. With
// discard it is deleted, together with the blobs this run put in place; those that _next_file()
// found ready are not in made_blobs_ and stay.
void ModelDownload::_fail(const QString& message, bool discard)
{
    if (reply_) {
        // Disconnecting comes before abort(), whose finished signal would otherwise lead back into
        // _on_finished().
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    if (out_) {
        out_->close();
        if (discard) QFile::remove(out_->fileName());
        out_.reset();
    }
    if (discard)
        for (const QString& blob : std::as_const(made_blobs_)) QFile::remove(blob);
    logging::error(QStringLiteral("Download of the embedding model failed: ") + message);
    _finish(Outcome::Failed, message);
}

void ModelDownload::_finish(Outcome outcome, const QString& message)
{
    // The first outcome stands; later calls change nothing and emit nothing.
    if (result_.outcome != Outcome::Running) return;
    if (main_reply_) {
        disconnect(main_reply_, nullptr, this, nullptr);
        main_reply_->abort();
        main_reply_->deleteLater();
    }
    if (ticker_) ticker_->stop();
    result_.outcome = outcome;
    result_.message = message;
    if (outcome == Outcome::Done) _emit_progress(true);
    Q_EMIT finished(result_);
}

// Without force, reports closer together than PROGRESS_EVERY_MS are dropped. The speed is an
// average over roughly the last three seconds. At 5000 ms with samples at 1000, 1900 and 2100, the
// first is dropped and 1900 becomes the base; 6200000 bytes since then over 3100 ms give 2000000
// bytes per second.
void ModelDownload::_emit_progress(bool force)
{
    const qint64 now = clock_.isValid() ? clock_.elapsed() : 0;
    if (!force && last_emit_ms_ >= 0 && now - last_emit_ms_ < PROGRESS_EVERY_MS) return;
    last_emit_ms_ = now;
    samples_.append({now, received_total_});
    while (samples_.size() > 2 && now - samples_.at(1).first >= SPEED_WINDOW_MS) samples_.removeFirst();
    Progress p;
    p.total = manifest_.total_size();
    const bool fetching = index_ >= 0 && index_ < manifest_.files.size();
    p.done = done_before_ + (fetching ? offset_ + received_ : 0);
    p.file = fetching ? manifest_.files.at(index_).path : QString();
    const qint64 span = now - samples_.first().first;
    if (span > 0) p.bytes_per_second = double(received_total_ - samples_.first().second) * 1000.0 / double(span);
    Q_EMIT progress(p);
}

// A queue between the thread that receives data and one worker that hashes it in order of arrival.
// One condition variable serves the worker, a full add() and wait_idle(), so changes are announced
// with notify_all().
struct StreamHash::Impl {
    // 8 MiB, the point at which add() begins to wait.
    static constexpr qint64 MAX_QUEUED = 8 << 20;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    // Bytes queued or being hashed; a chunk is subtracted only after it has been hashed.
    qint64 queued = 0;
    bool busy = false;  // the worker holds a chunk
    bool stop = false;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    std::thread worker;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || !queue.empty(); });
            // Woken with an empty queue, the worker was told to stop.
            if (queue.empty()) return;
            const QByteArray chunk = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // Hashing runs without the lock, so add() can queue more meanwhile. Other threads
            // touch the hash only after wait_idle(), when the worker holds no chunk.
            lock.unlock();
            hash.addData(chunk);
            lock.lock();
            busy = false;
            queued -= chunk.size();
            changed.notify_all();
        }
    }

    // Called with the lock held: returns once the worker has hashed everything queued.
    void wait_idle(std::unique_lock<std::mutex>& lock)
    {
        changed.wait(lock, [this] { return queue.empty() && !busy; });
    }
};

StreamHash::StreamHash() : d_(std::make_unique<Impl>())
{
    d_->worker = std::thread([this] { d_->run(); });
}

// Chunks still queued are dropped, the one in hand is finished, and the worker is joined before
// the members it uses are destroyed.
StreamHash::~StreamHash()
{
    {
        std::lock_guard lock(d_->mutex);
        d_->stop = true;
        d_->queue.clear();
    }
    d_->changed.notify_all();
    d_->worker.join();
}

void StreamHash::add(const QByteArray& chunk)
{
    if (chunk.isEmpty()) return;
    std::unique_lock lock(d_->mutex);
    // Holds the caller back when hashing is slower than the network. The limit is tested before
    // the chunk is added, so the queue may exceed it by one chunk.
    d_->changed.wait(lock, [this] { return d_->queued < Impl::MAX_QUEUED; });
    d_->queue.push_back(chunk);
    d_->queued += chunk.size();
    d_->changed.notify_all();
}

// Waits first, because a chunk still queued from before would otherwise end up in the new digest.
void StreamHash::reset()
{
    std::unique_lock lock(d_->mutex);
    d_->wait_idle(lock);
    d_->hash.reset();
}

// Covers everything added since construction or the last reset(), including chunks still queued at
// the time of the call.
QByteArray StreamHash::result_hex()
{
    std::unique_lock lock(d_->mutex);
    d_->wait_idle(lock);
    return d_->hash.result().toHex();
}

// Blocks the caller while a local event loop delivers the download's signals.
Result run(ModelDownload& download)
{
    QEventLoop loop;
    QObject::connect(&download, &ModelDownload::finished, &loop, &QEventLoop::quit);
    download.start();
    // If start() has already finished, quit() came before exec() and has no effect on it, so
    // entering the loop would wait forever.
    if (download.result().outcome == Outcome::Running) loop.exec();
    return download.result();
}

}  // namespace model_download
