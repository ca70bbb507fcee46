#pragma once
// The embeddings of the articles' texts, kept in the library's database beside the records they
// were made from (table article_embeddings), so that a ranking after a restart encodes only what
// changed. One row per record: the vector, the SHA-256 of the model's weights and the SHA-256 of
// the text it was made from. A row is used only while both still match; a row goes with its
// record (the foreign key cascades the delete), so no stale vector outlives it.
//
// The table is created on the first connection to a database, an older one too.
#include "modules/sqlite_db.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace embedding_store {

using Embedding = std::vector<float>;

struct Entry {
    qint64 article_id = 0;
    QByteArray text_sha256;  // hex
    Embedding vector;
};

// The SHA-256 (hex) of a text's UTF-8 bytes.
QByteArray text_digest(const QString& text);

// Every stored vector made by the model with these weights, by record id. Throws DatabaseError.
QHash<qint64, Entry> read_all(const QByteArray& model_sha256);
// The stored vector of one record, if the model and the text digest match.
std::optional<Embedding> read_one(const QByteArray& model_sha256, qint64 article_id, const QByteArray& text_sha256);

// Stores the entries in one unit of work, each replacing its record's row; an entry whose record
// no longer exists is left out. Never throws: false (logged) on failure.
bool write(const QByteArray& model_sha256, const std::vector<Entry>& entries);

// internal
// Creates the table (and drops rows whose record is gone); the schema step runs it.
void _ensure_schema(sqlite_db::Connection& c);
qint64 _row_count();
// The vector as stored (32-bit floats, little-endian) and back; an empty vector when the bytes
// are not a whole number of floats.
QByteArray _encode(const Embedding& vector);
Embedding _decode(const QByteArray& bytes);

}  // namespace embedding_store
