#pragma once
// The files of the embedding model: the pinned revision of sentence-transformers/all-MiniLM-L6-v2
// on the Hugging Face hub with every file's size and digests, what makes a folder of it complete,
// the weights' digest (which identifies the model the stored embeddings were made with), and the
// search of the hub's cache for a snapshot that holds the model.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace model_files {

struct ModelFile {
    QString path;       // inside the model folder, with forward slashes
    qint64 size = 0;
    QByteArray sha256;  // hex
    QByteArray etag;    // the hub's ETag, which names the file's blob in the hub's cache
};

struct ModelManifest {
    QString repo_id;
    QString revision;
    QList<ModelFile> files;
    QString weights_path = QStringLiteral("model.safetensors");

    qint64 total_size() const;
    const ModelFile* file(const QString& path) const;
    QByteArray weights_sha256() const;
};

inline const QString MODEL_NAME = QStringLiteral("all-MiniLM-L6-v2");
// The model the program runs, at the revision its files were checked at.
const ModelManifest& PINNED_MODEL();

// The files the encoder reads; a folder that holds them all is complete.
const QStringList& REQUIRED_FILES();
bool is_complete(const QString& folder, const QStringList& required = REQUIRED_FILES());

// The SHA-256 (hex) of a weights file, or none when it cannot be read. A file that is (through
// links) a blob of the hub's cache named by a SHA-256 takes that name: the hub names large files
// by their digest and its clients check it as they download. Other files are hashed once per
// process for each size and modification time.
std::optional<QByteArray> weights_digest(const QString& file);

// The snapshot folder of `manifest`'s repository in the hub cache `cache` that holds the model:
// the manifest's revision, else the one refs/main names, else any other; each only when it is
// complete and its weights are the manifest's. None when there is no such snapshot.
std::optional<QString> find_in_hub_cache(const ModelManifest& manifest, const QString& cache,
                                         const QStringList& required = REQUIRED_FILES());

// internal
// Forgets the digests computed so far.
void _forget_digests();
// How many weights files have been hashed in this process.
int _files_hashed();

}  // namespace model_files
