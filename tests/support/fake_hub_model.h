#pragma once
// A small model repository of the Hugging Face hub for download tests: three small files and one
// large one (3 MiB), with the manifest (sizes, SHA-256, the hub's ETags) that a download checks
// them against, served from a FakeFileServer as the hub serves them.
#include "modules/model_files.h"
#include "support/file_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace testsupport {

struct FakeHubModel {
    static inline const QString REPO = QStringLiteral("acme/tiny-encoder");
    static inline const QString REVISION = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    static constexpr qint64 WEIGHTS_SIZE = 3 * 1024 * 1024;

    model_files::ModelManifest manifest;
    QHash<QString, QByteArray> bytes;
    QStringList required;  // every file: the folder is complete with all of them

    FakeHubModel();

    qint64 small_total() const { return manifest.total_size() - WEIGHTS_SIZE; }
    const model_files::ModelFile& file(const QString& path) const { return *manifest.file(path); }
    static QByteArray weights_bytes();

    // "/<repo>/resolve/<revision>/<file>"
    static QByteArray url_path(const QString& revision, const QString& file);
    // Serves every file at the revision (with `replaced` bodies in place of some), and the
    // main branch's first file with X-Repo-Commit `main_commit` (none: main unanswered).
    void serve(FakeFileServer& server, const std::optional<QString>& main_commit = REVISION,
               const QHash<QString, QByteArray>& replaced = {}) const;
};

QByteArray sha256_hex(const QByteArray& bytes);
// The git object id of a file's contents, which the hub gives small files as their ETag.
QByteArray git_blob_id(const QByteArray& bytes);

}  // namespace testsupport
