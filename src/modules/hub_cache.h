#pragma once
// The Hugging Face hub and its local cache, as the hub's own clients see them, so that a model
// one of them downloaded is found by the others:
//
//   <cache>/models--<owner>--<name>/blobs/<etag>              the files' contents, by the hub's
//                                                             ETag (the SHA-256 for large files)
//   <cache>/models--<owner>--<name>/snapshots/<rev>/<path>    links to the blobs (copies where
//                                                             the file system has no links)
//   <cache>/models--<owner>--<name>/refs/<branch>             the revision a branch pointed to
//
// The settings come from the environment, with the hub client's names and defaults: the cache
// folder is HF_HUB_CACHE, else HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// ~/.cache/huggingface/hub; the hub is HF_ENDPOINT (default https://huggingface.co); HF_TOKEN
// is sent as a bearer token; HF_HUB_OFFLINE forbids network access; HF_HUB_DOWNLOAD_TIMEOUT and
// HF_HUB_ETAG_TIMEOUT are the seconds a download or a metadata request may go without data.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace hub_cache {

QString cache_dir();
QUrl endpoint();
bool offline();
QByteArray token();  // empty when HF_TOKEN is unset
int download_timeout_ms();
int etag_timeout_ms();

// "models--sentence-transformers--all-MiniLM-L6-v2" beneath `cache`.
QString repo_dir(const QString& repo_id, const QString& cache);
QString snapshot_dir(const QString& repo_dir, const QString& revision);
QString blob_path(const QString& repo_dir, const QString& etag);
// <endpoint>/<repo>/resolve/<revision>/<path>
QUrl resolve_url(const QUrl& endpoint, const QString& repo_id, const QString& revision, const QString& path);

// The revision refs/<branch> names, if it names one.
std::optional<QString> read_ref(const QString& repo_dir, const QString& branch);
// Writes refs/<branch> whole or not at all; false on failure.
bool write_ref(const QString& repo_dir, const QString& branch, const QString& revision);
// The revisions with a snapshot folder, in name order.
QStringList snapshot_revisions(const QString& repo_dir);

// Puts `path` of snapshot `snapshot` in place as a relative link to `blob` (a copy where links
// cannot be made), replacing whatever was there; the entry appears whole or not at all. False
// with `error` set on failure.
bool place_in_snapshot(const QString& snapshot, const QString& path, const QString& blob, QString* error = nullptr);

// The hub's ETag in the form the cache names blobs by: without a weak marker and quotes.
QByteArray normalise_etag(const QByteArray& etag);

}  // namespace hub_cache
