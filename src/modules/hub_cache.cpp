/*
 * Turns environment variables into the cache folder, hub address, token and timeouts, and builds
 * the paths and URLs a repository's files go by. Nothing is kept between calls, so a changed
 * variable counts from the next call on. The folder from repo_dir() is what the snapshot, blob and
 * ref functions expect as their base; the path builders only join text and do not look at the
 * disk. Refs and snapshot entries are written under a temporary name first, because other programs
 * may be reading the same cache.
 */
#include "modules/hub_cache.h"

#include "modules/file_writer.h"
#include "modules/path_util.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

namespace hub_cache {

namespace {

// An unset variable and one holding only white space both come back empty, so callers need just
// one test.
QString env(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

int timeout_ms(const char* name)
{
    constexpr double DEFAULT_S = 10.0;
    bool ok = false;
    double seconds = env(name).toDouble(&ok);
    // The negated comparison also catches NaN, which `seconds <= 0` would let through. "2.5" gives
    // 2500 ms and "0.0001" is raised to 1 ms, while "0", "-3" and "abc" fall back to 10000 ms.
    if (!ok || !(seconds > 0)) seconds = DEFAULT_S;
    // Qt takes milliseconds as an int; a timeout of years is as good as none.
    return int(std::clamp(seconds * 1000.0, 1.0, double(INT_MAX)));
}

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

}  // namespace

QString cache_dir()
{
    const QString explicit_cache = env("HF_HUB_CACHE");
    if (!explicit_cache.isEmpty()) return path_util::normalise(explicit_cache);
    QString home = env("HF_HOME");
    if (home.isEmpty()) {
        const QString xdg = env("XDG_CACHE_HOME");
        // "/hub" is added below for both ways of finding the home: XDG_CACHE_HOME=/c ends as
        // /c/huggingface/hub. HF_HUB_CACHE above is taken as the complete folder.
        home = (xdg.isEmpty() ? QDir::home().filePath(QStringLiteral(".cache")) : xdg) + QStringLiteral("/huggingface");
    }
    return path_util::normalise(home + QStringLiteral("/hub"));
}

QUrl endpoint()
{
    QString url = env("HF_ENDPOINT");
    if (url.isEmpty()) url = QStringLiteral("https://huggingface.co");
    while (url.endsWith(u'/')) url.chop(1);
    return QUrl(url);
}

bool offline()
{
    const QString value = env("HF_HUB_OFFLINE").toLower();
    return value == u"1" || value == u"on" || value == u"yes" || value == u"true";
}

QByteArray token()
{
    return env("HF_TOKEN").toUtf8();
}

int download_timeout_ms()
{
    return timeout_ms("HF_HUB_DOWNLOAD_TIMEOUT");
}

int etag_timeout_ms()
{
    return timeout_ms("HF_HUB_ETAG_TIMEOUT");
}

QString repo_dir(const QString& repo_id, const QString& cache)
{
    return QDir(cache).filePath(QStringLiteral("models--") + QString(repo_id).replace(u'/', QStringLiteral("--")));
}

QString snapshot_dir(const QString& repo_dir, const QString& revision)
{
    return QDir(repo_dir).filePath(QStringLiteral("snapshots/") + revision);
}

QString blob_path(const QString& repo_dir, const QString& etag)
{
    return QDir(repo_dir).filePath(QStringLiteral("blobs/") + etag);
}

QUrl resolve_url(const QUrl& endpoint, const QString& repo_id, const QString& revision, const QString& path)
{
    QUrl url = endpoint;
    QString base = url.path();
    while (base.endsWith(u'/')) base.chop(1);
    // A path in the endpoint is kept as a prefix: /hf/ with owner/name, main and config.json gives
    // /hf/owner/name/resolve/main/config.json.
    url.setPath(base + u'/' + repo_id + QStringLiteral("/resolve/") + revision + u'/' + path);
    return url;
}

std::optional<QString> read_ref(const QString& repo_dir, const QString& branch)
{
    QFile f(QDir(repo_dir).filePath(QStringLiteral("refs/") + branch));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString revision = QString::fromUtf8(f.read(256)).trimmed();
    if (revision.isEmpty()) return std::nullopt;
    return revision;
}

bool write_ref(const QString& repo_dir, const QString& branch, const QString& revision)
{
    const QString path = QDir(repo_dir).filePath(QStringLiteral("refs/") + branch);
    // The parent is taken from the full path because a branch name may hold slashes: "pr/1" needs
    // the folder refs/pr.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // The hub's client writes the bare revision, without a line break.
    return file_writer::write_file_atomically(path, revision.toUtf8());
}

QStringList snapshot_revisions(const QString& repo_dir)
{
    return QDir(QDir(repo_dir).filePath(QStringLiteral("snapshots")))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

bool place_in_snapshot(const QString& snapshot, const QString& path, const QString& blob, QString* error)
{
    const QFileInfo entry(QDir(snapshot).filePath(path));
    const QString folder = entry.absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Made under a temporary name and renamed over the entry: a reader sees the old entry or
    // the new one, never a half-copied file.
    const QString temp =
        QDir(folder).filePath(u'.' + entry.fileName() + u'.' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp"));
    std::error_code ec;
    // The target is relative to the entry's own folder, so the cache can be moved as a whole:
    // onnx/model.onnx in a snapshot points to ../../../blobs/<etag>.
    std::filesystem::create_symlink(fs_path(QDir(folder).relativeFilePath(blob)), fs_path(temp), ec);
    if (ec) {
        QFile source(blob);
        if (!source.copy(temp)) {
            if (error) *error = source.errorString();
            QFile::remove(temp);
            return false;
        }
    }
    // Replaces an existing entry, which QFile::rename would refuse, and moves the link itself, not
    // the blob behind it.
    std::filesystem::rename(fs_path(temp), fs_path(entry.absoluteFilePath()), ec);
    if (ec) {
        if (error) *error = QString::fromStdString(ec.message());
        // The message has to be read before this call, which overwrites `ec`.
        std::filesystem::remove(fs_path(temp), ec);
        return false;
    }
    return true;
}

QByteArray normalise_etag(const QByteArray& etag)
{
    QByteArray out = etag.trimmed();
    // The weak marker stands outside the quotes and must go first: W/"abc" becomes "abc" in
    // quotes, then abc. The size test below keeps a lone quote from passing as a pair.
    if (out.startsWith("W/")) out = out.mid(2);
    if (out.size() >= 2 && out.startsWith('"') && out.endsWith('"')) out = out.mid(1, out.size() - 2);
    return out;
}

}  // namespace hub_cache
