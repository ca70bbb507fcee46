#pragma once
// The article store: table journal_reviews in the SQLite database at config::DATABASE_URL,
// plus the stored PDF copies in config::STORAGE_DIR. Each function opens its own connection and
// unit of work. Write functions never throw (they roll back, log and return false); read
// functions let DatabaseError reach the caller.
//
// One namespace, three files by job: db_handler.cpp (schema and records), db_handler_storage.cpp
// (the PDF copies), db_handler_feeds.cpp (the matrix feed rows).
//
// Every write that pairs a stored file with a row is crash-consistent. A new copy is written
// under a hidden temporary name (".<name>.part") beside its final place and renamed into place
// right after the commit that refers to it; a copy that is to go is first renamed to
// ".<name>.del" and removed only after its row no longer refers to it. init_db finishes or
// undoes whatever a killed process left of that: a temporary copy whose row refers to its final
// name is put in place, every other such temporary file is removed. Files of any other name are
// never touched.
#include "modules/records.h"
#include "modules/sqlite_db.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace db_handler {

// Every column of journal_reviews, in order.
extern const QStringList COLUMNS;

// Creates the schema, runs the migration and then the storage recovery described above.
void init_db();
void dispose_db();

bool save_review(const FieldMap& fields);
QList<JournalReview> get_all_reviews();
// The first record whose trimmed title equals the trimmed probe under full Unicode case folding.
std::optional<JournalReview> get_review_by_title(const QString& title);
std::optional<JournalReview> get_review_by_sha256(const QString& digest);
std::optional<JournalReview> get_review_by_id(qint64 id);
bool delete_review_by_id(qint64 id);
bool update_flag_status(qint64 id, bool flag);
bool unflag_all_reviews();

// Legacy rows that hold their PDF in the row: id and SHA-256 of those bytes, for the import's
// duplicate check.
QList<QPair<qint64, QString>> get_legacy_blob_digests();

std::vector<FeedRow> get_articles_for_synthesis_matrix(const std::optional<QList<JournalReview>>& articles = std::nullopt);
std::vector<FeedRow> get_articles_for_overlap_grid(const std::optional<QList<JournalReview>>& articles = std::nullopt);
std::vector<FeedRow> get_articles_for_components_matrix(const std::optional<QList<JournalReview>>& articles = std::nullopt);

// PDF storage
// A file's SHA-256 as 64 lower-case hexadecimal digits (read in chunks of 1 MiB), with the size
// read and the modification time the file had before the read, by which a later copy can tell
// that the file is still the one hashed.
struct FileDigest {
    QString sha256;
    qint64 size = 0;
    QDateTime modified;
};
FileDigest hash_file(const QString& path);  // throws std::runtime_error when unreadable

// `pages` are the PDF's page texts as the caller extracted them (pdf_pages); they are stored
// with the record's PDF in the same unit of work (page_text_store). Without them the store
// reads them from its copy.
bool save_review_and_attach(const FieldMap& fields, const QString& source_path,
                            const std::optional<QStringList>& pages = std::nullopt);
// The same for a file the caller has hashed: the copy takes `digest` instead of being hashed
// again, and is refused when the file's size or modification time differ from the digest's.
// The new record's id; absent when nothing was stored.
std::optional<qint64> save_review_and_attach_hashed(const FieldMap& fields, const QString& source_path,
                                                    const FileDigest& digest,
                                                    const std::optional<QStringList>& pages = std::nullopt);
bool attach_pdf_to_record(qint64 id, const QString& source_path, const std::optional<QStringList>& pages = std::nullopt);
bool open_pdf_from_record(qint64 id);
bool delete_pdf_from_record(qint64 id);

// internal
QString _make_storage_relpath();
// The stored path joined beneath the storage folder, by its text alone (links not resolved).
std::optional<QString> _resolve_abs_path(const QString& relpath);
// The stored file itself, resolved through the file system: absent when there is no such file
// or when it (through a folder or file link) lies outside the resolved storage folder. With
// `for_removal`, a path that passes through any link is refused as well, so nothing is ever
// deleted through a link.
std::optional<QString> _resolve_stored_file(const QString& relpath, bool for_removal);
// Finishes or undoes the writes a killed process left behind (see above). init_db calls it.
void _recover_storage();
// The feed rows of one record, as the feed functions build them.
FeedRow _synthesis_row(const JournalReview& r);
FeedRow _components_row(const JournalReview& r);
QString _citation_label(const JournalReview& r);

}  // namespace db_handler
