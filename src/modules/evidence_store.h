#pragma once
// The evidence of the articles, kept in the library's database beside the records (table
// article_evidence): one row per record with the evidence as JSON, the number of items to
// check, the SHA-256 of the encoder's weights and of the record's fields it was made from, and
// the version of the check. A row goes with its record (the foreign key cascades the delete)
// and, by a trigger, with its PDF or its fields when either changes; a row of another model or
// version counts as missing, so it is computed again.
//
// The table is created on the first connection to a database, an older one too.
#include "modules/evidence.h"
#include "modules/records.h"
#include "modules/sqlite_db.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>

#include <optional>

namespace evidence_store {

struct Stored {
    QByteArray model_sha256;
    QByteArray fields_sha256;
    int version = 0;
    evidence::ArticleEvidence evidence;
};

// What the evidence of a record is made from: the check's version, the record's fields that
// are checked and the digest of its PDF (hex SHA-256).
QByteArray fields_digest(const JournalReview& record);

// The stored evidence of a record, of whatever model or version; absent when there is none or
// it cannot be read (logged). Throws DatabaseError.
std::optional<Stored> read(qint64 article_id);
// Stored evidence that still holds for the record: its fields and the check's version match.
std::optional<Stored> read_current(const JournalReview& record);

enum class WriteResult { written, stale, failed };
// Stores a record's evidence in one unit of work, replacing its row: only while the record
// exists and its fields still give `fields_sha256` (else stale: it changed while the evidence was
// computed). Never throws: failed (logged) on a database error.
WriteResult write(qint64 article_id, const QByteArray& model_sha256, const QByteArray& fields_sha256,
                  const evidence::ArticleEvidence& evidence);
bool remove(qint64 article_id);

// The items to check of every record with current evidence (this version, any model), by id;
// records with none are left out. Throws DatabaseError.
QHash<qint64, int> check_counts();
// Records with a PDF whose evidence is missing, of another version or (when `model_sha256` is
// not empty) of another model, newest first. Throws DatabaseError.
QList<qint64> pending(const QByteArray& model_sha256 = {});

// internal
void _ensure_schema(sqlite_db::Connection& c);
qint64 _row_count();

}  // namespace evidence_store
