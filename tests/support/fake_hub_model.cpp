/*
 * Builds a small model repository in memory and serves it from a fake file server. The constructor
 * fills the file contents and derives the manifest's sizes, hashes and ETags from them, so both
 * agree unless a test replaces a body when serving.
 */
#include "support/fake_hub_model.h"

#include <QtCore/QCryptographicHash>

namespace testsupport {

QByteArray sha256_hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Git hashes a short header before the contents: "blob", the size in decimal and a zero byte. Four
// bytes of content are thus preceded by "blob 4" and the zero byte.
QByteArray git_blob_id(const QByteArray& bytes)
{
    return QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes, QCryptographicHash::Sha1)
        .toHex();
}

QByteArray FakeHubModel::weights_bytes()
{
    QByteArray b(WEIGHTS_SIZE, Qt::Uninitialized);
    // A fixed pattern, so size and hash are the same on every run. Byte 1 is 7919 >> 3 = 989, cut
    // to its low eight bits, 221.
    for (qint64 i = 0; i < b.size(); ++i) b[i] = char((i * 7919) >> 3);
    return b;
}

FakeHubModel::FakeHubModel()
{
    manifest.repo_id = REPO;
    manifest.revision = REVISION;
    bytes.insert(QStringLiteral("config.json"), "{\"hidden_size\": 4}");
    bytes.insert(QStringLiteral("vocab.txt"), "[PAD]\n[UNK]\nhello\n");
    bytes.insert(QStringLiteral("1_Pooling/config.json"), "{\"pooling_mode_mean_tokens\": true}");
    bytes.insert(QStringLiteral("model.safetensors"), weights_bytes());
    // The order of this list is the manifest's order, which the hash of contents does not keep;
    // serve() relies on it when it takes the first file for the main branch.
    for (const QString& path : {QStringLiteral("config.json"), QStringLiteral("vocab.txt"),
                                QStringLiteral("1_Pooling/config.json"), QStringLiteral("model.safetensors")}) {
        const QByteArray& b = bytes[path];
        const bool large = path == u"model.safetensors";
        // The large file has its SHA-256 as ETag, the small ones their git blob id.
        manifest.files.append({path, b.size(), sha256_hex(b), large ? sha256_hex(b) : git_blob_id(b)});
        required << path;
    }
}

QByteArray FakeHubModel::url_path(const QString& revision, const QString& file)
{
    return ('/' + REPO + QStringLiteral("/resolve/") + revision + u'/' + file).toUtf8();
}

void FakeHubModel::serve(FakeFileServer& server, const std::optional<QString>& main_commit,
                         const QHash<QString, QByteArray>& replaced) const
{
    for (const model_files::ModelFile& f : manifest.files) {
        // A replaced body still goes out with the manifest's ETag, so the headers look right while
        // the contents no longer match the recorded hash.
        const QByteArray body = replaced.value(f.path, bytes.value(f.path));
        server.serve(url_path(REVISION, f.path), body, {{"ETag", '"' + f.etag + '"'}, {"X-Repo-Commit", REVISION.toLatin1()}});
    }
    if (main_commit)
        server.serve(url_path(QStringLiteral("main"), manifest.files.first().path), bytes.value(manifest.files.first().path),
                     {{"X-Repo-Commit", main_commit->toLatin1()}});
}

}  // namespace testsupport
