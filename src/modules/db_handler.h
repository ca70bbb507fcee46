#pragma once
// The article store: table journal_reviews in the SQLite database at config::DATABASE_URL,
// plus the stored PDF copies in config::STORAGE_DIR. Each function opens its own connection and
// unit of work. Write functions never throw (they roll back, log and return false); read
// functions let DatabaseError reach the caller.
#include "modules/records.h"
#include "modules/sqlite_db.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace db_handler {

// Every column of journal_reviews, in order.
extern const QStringList COLUMNS;

void init_db();
void dispose_db();

bool save_review(const FieldMap& fields);
QList<JournalReview> get_all_reviews();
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
bool save_review_and_attach(const FieldMap& fields, const QString& source_path);
bool attach_pdf_to_record(qint64 id, const QString& source_path);
bool open_pdf_from_record(qint64 id);
bool delete_pdf_from_record(qint64 id);

// internal
QString _make_storage_relpath();
std::optional<QString> _resolve_abs_path(const QString& relpath);
QString _hash_file(const QString& path);  // throws std::runtime_error when unreadable
QString _citation_label(const JournalReview& r);

}  // namespace db_handler
