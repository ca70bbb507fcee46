/*
 * Pins one model by revision, size and digest, judges whether a folder holds it, and looks for it
 * in the hub's cache. The search puts the candidate revisions in order of preference and sends
 * each through the cheap checks first (name, complete folder, weights size) and the weights'
 * digest last, since that may mean reading the whole file. Digests worked out by reading are kept
 * in a table for the whole process, shared by all callers behind one mutex, so a later search of
 * an unchanged file costs a lookup.
 */
#include "modules/model_files.h"

#include "modules/hub_cache.h"
#include "modules/logging.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <mutex>

namespace model_files {

namespace {

// Guards both the table and the counter below. It is held for the lookup and for the insertion but
// not while a file is read, so two threads that miss the same key at once both hash the file, and
// both count.
std::mutex digest_mutex;
QHash<QString, QByteArray> digests;  // "<canonical path>|<size>|<mtime>" -> SHA-256 (hex)
int files_hashed = 0;

// Lower case hex of exactly 64 digits. A 40-digit git object id, as the small files' blobs are
// named by, does not match.
bool is_sha256_name(const QString& name)
{
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    return hex64.match(name).hasMatch();
}

}  // namespace

qint64 ModelManifest::total_size() const
{
    qint64 total = 0;
    for (const ModelFile& f : files) total += f.size;
    return total;
}

// The pointer leads into `files`: it holds as long as the manifest lives and its list is not
// changed.
const ModelFile* ModelManifest::file(const QString& path) const
{
    for (const ModelFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

// Empty when `files` has no entry for `weights_path`.
QByteArray ModelManifest::weights_sha256() const
{
    const ModelFile* weights = file(weights_path);
    return weights ? weights->sha256 : QByteArray();
}

// Built at the first call and shared from then on. `weights_path` is not given here, so it keeps
// its default, which has to match the path of one of the entries.
const ModelManifest& PINNED_MODEL()
{
    // Sizes, SHA-256 and the hub's ETags (the git object id of small files, the SHA-256 of
    // large ones) as the hub serves them at this revision; scripts/fetch-model checks the same.
    static const ModelManifest manifest{
        QStringLiteral("sentence-transformers/all-MiniLM-L6-v2"),
        QStringLiteral("1110a243fdf4706b3f48f1d95db1a4f5529b4d41"),
        {
            {QStringLiteral("config.json"), 612, "953f9c0d463486b10a6871cc2fd59f223b2c70184f49815e7efbcab5d8908b41",
             "72b987fd805cfa2b58c4c8c952b274a11bfd5a00"},
            {QStringLiteral("vocab.txt"), 231508, "07eced375cec144d27c900241f3e339478dec958f92fddbc551f295c992038a3",
             "fb140275c155a9c7c5a3b3e0e77a9e839594a938"},
            {QStringLiteral("tokenizer_config.json"), 350,
             "acb92769e8195aabd29b7b2137a9e6d6e25c476a4f15aa4355c233426c61576b", "c79f2b6a0cea6f4b564fed1938984bace9d30ff0"},
            {QStringLiteral("tokenizer.json"), 466247, "be50c3628f2bf5bb5e3a7f17b1f74611b2561a3a27eeab05e5aa30f411572037",
             "cb202bfe2e3c98645018a6d12f182a434c9d3e02"},
            {QStringLiteral("special_tokens_map.json"), 112,
             "303df45a03609e4ead04bc3dc1536d0ab19b5358db685b6f3da123d05ec200e3", "e7b0375001f109a6b8873d756ad4f7bbb15fbaa5"},
            {QStringLiteral("sentence_bert_config.json"), 53,
             "fc1993fde0a95c24ec6c022539d41cf6e2f7c9721e5415d6fb6897472a9cd4b7", "59d594003bf59880a884c574bf88ef7555bb0202"},
            {QStringLiteral("config_sentence_transformers.json"), 116,
             "061ca9d39661d6c6d6de5ba27f79a1cd5770ea247f8d46412a68a498dc5ac9f3", "fd1b291129c607e5d49799f87cb219b27f98acdf"},
            {QStringLiteral("modules.json"), 349, "84e40c8e006c9b1d6c122e02cba9b02458120b5fb0c87b746c41e0207cf642cf",
             "952a9b81c0bfd99800fabf352f69c7ccd46c5e43"},
            {QStringLiteral("1_Pooling/config.json"), 190,
             "4be450dde3b0273bb9787637cfbd28fe04a7ba6ab9d36ac48e92b11e350ffc23", "d1514c3162bbe87b343f565fadc62e6c06f04f03"},
            {QStringLiteral("README.md"), 10502, "dcd602d2fd35c203a247304a06fec6654a12f7941b739f9221a064fe8dc3b7f0",
             "44af2e3b0fa3a0b6239e48422972bf755f28fde0"},
            // The largest last: the small files are in place by the time it takes its minutes.
            {QStringLiteral("model.safetensors"), 90868376,
             "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db",
             "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db"},
        },
    };
    return manifest;
}

// A subset of the manifest: a folder without tokenizer.json or README.md, for example, still
// counts as complete.
const QStringList& REQUIRED_FILES()
{
    static const QStringList files = {
        QStringLiteral("config.json"),
        QStringLiteral("vocab.txt"),
        QStringLiteral("tokenizer_config.json"),
        QStringLiteral("model.safetensors"),
        QStringLiteral("sentence_bert_config.json"),
        QStringLiteral("1_Pooling/config.json"),
    };
    return files;
}

// Looks at presence and size, not at content. Links are followed, so one whose blob is gone fails
// as a missing file does. An empty `required` list accepts any folder name that is not empty.
bool is_complete(const QString& folder, const QStringList& required)
{
    // QDir takes an empty path for the current directory, which would then be searched instead.
    if (folder.isEmpty()) return false;
    const QDir dir(folder);
    for (const QString& name : required) {
        const QFileInfo info(dir.filePath(name));
        if (!info.isFile() || info.size() == 0) return false;
    }
    return true;
}

std::optional<QByteArray> weights_digest(const QString& file)
{
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty when the file, or the target of a link, does not exist.
    if (canonical.isEmpty() || !info.isFile()) return std::nullopt;
    const QFileInfo target(canonical);
    // A snapshot's link to blobs/<64 hex digits> is answered here from the name alone, without
    // reading the file.
    if (target.dir().dirName() == u"blobs" && is_sha256_name(target.fileName())) return target.fileName().toLatin1();

    // Size and time are part of the key, so a file changed in place gets a new entry; the old one
    // stays until _forget_digests().
    const QString key = canonical + u'|' + QString::number(target.size()) + u'|' +
                        QString::number(target.lastModified().toMSecsSinceEpoch());
    {
        std::lock_guard lock(digest_mutex);
        const auto it = digests.constFind(key);
        if (it != digests.constEnd()) return it.value();
    }
    QFile f(canonical);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error part way gives no digest and stores nothing, so the next call tries again.
    if (!hash.addData(&f)) return std::nullopt;
    const QByteArray digest = hash.result().toHex();
    std::lock_guard lock(digest_mutex);
    digests.insert(key, digest);
    ++files_hashed;
    return digest;
}

std::optional<QString> find_in_hub_cache(const ModelManifest& manifest, const QString& cache, const QStringList& required)
{
    const QString repo = hub_cache::repo_dir(manifest.repo_id, cache);
    if (!QFileInfo(repo).isDir()) return std::nullopt;
    // The order is the preference, as the first folder that passes is returned. With manifest
    // revision A, main at B and snapshots A, B and C, the list is A, B, A, B, C and then A, B, C,
    // because removeDuplicates keeps the first of each.
    QStringList order = {manifest.revision};
    if (const auto main = hub_cache::read_ref(repo, QStringLiteral("main"))) order << *main;
    order << hub_cache::snapshot_revisions(repo);
    order.removeDuplicates();
    const ModelFile* weights = manifest.file(manifest.weights_path);
    for (const QString& revision : order) {
        // A revision read from refs/ is a name, not a path: nothing may lead out of snapshots/.
        if (revision.contains(u'/') || revision.contains(u'\\') || revision.startsWith(u'.')) continue;
        const QString folder = hub_cache::snapshot_dir(repo, revision);
        if (!is_complete(folder, required)) continue;
        const QString weights_file = QDir(folder).filePath(manifest.weights_path);
        // Spares hashing a file that cannot match.
        if (weights && QFileInfo(weights_file).size() != weights->size) continue;
        const auto digest = weights_digest(weights_file);
        // If the manifest does not list the weights, any weights file whose digest can be had is
        // accepted.
        if (!digest || (weights && *digest != weights->sha256)) {
            logging::debug(QStringLiteral("Hub cache snapshot %1 does not hold the expected weights; skipped.")
                               .arg(QDir::toNativeSeparators(folder)));
            continue;
        }
        return folder;
    }
    return std::nullopt;
}

// Sets the counter back as well, so _files_hashed() counts from the last call of this.
void _forget_digests()
{
    std::lock_guard lock(digest_mutex);
    digests.clear();
    files_hashed = 0;
}

int _files_hashed()
{
    std::lock_guard lock(digest_mutex);
    return files_hashed;
}

}  // namespace model_files
