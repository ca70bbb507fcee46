/*
 * Keeps one embedding vector per article record in SQLite, stored with the hex SHA-256 digests of
 * the model and of the text it belongs to. Those digests decide whether a stored vector still
 * applies: read_one matches both, while read_all matches the model alone and hands back the text
 * digest for the caller to compare. Vectors pass through _encode on the way in and _decode on the
 * way out, and a blob that cannot be decoded is treated as if no vector were stored.
 */
#include "modules/embedding_store.h"

#include "modules/logging.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QtEndian>

namespace embedding_store {

using sqlite_db::Statement;
using sqlite_db::UnitOfWork;

namespace {

// The record's id is the key: one vector per record, replaced when the text or the model
// changes, and deleted with the record by the cascade.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS article_embeddings (\n"
    "\tarticle_id INTEGER PRIMARY KEY REFERENCES journal_reviews (id) ON DELETE CASCADE ON UPDATE CASCADE, \n"
    "\tmodel_sha256 TEXT NOT NULL, \n"
    "\ttext_sha256 TEXT NOT NULL, \n"
    "\tvector BLOB NOT NULL\n"
    ")";

// Initialised with the program's static objects, so the schema step is registered without an
// explicit call from elsewhere.
const bool registered = sqlite_db::add_schema_step("article_embeddings", &_ensure_schema);

bool table_exists(sqlite_db::Connection& c, const char* name)
{
    Statement s = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    s.bind_text(1, QString::fromUtf8(name));
    return s.step();
}

}  // namespace

// Can run repeatedly: the table is created only if absent. The cleanup needs journal_reviews,
// since its subquery would fail on a database without that table.
void _ensure_schema(sqlite_db::Connection& c)
{
    (void)registered;
    c.exec(CREATE_TABLE);
    // Records deleted by a program that did not enforce the foreign key leave rows behind.
    if (table_exists(c, "journal_reviews"))
        c.exec("DELETE FROM article_embeddings WHERE article_id NOT IN (SELECT id FROM journal_reviews)");
}

QByteArray text_digest(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Fixes the byte order, so a database can move between machines: 1.0f becomes 00 00 80 3F
// everywhere, and three floats take 12 bytes.
QByteArray _encode(const Embedding& vector)
{
    QByteArray bytes(qsizetype(vector.size() * sizeof(float)), Qt::Uninitialized);
    qToLittleEndian<float>(vector.data(), qsizetype(vector.size()), bytes.data());
    return bytes;
}

Embedding _decode(const QByteArray& bytes)
{
    // An empty result means unusable: 12 bytes give three floats, but 10 leave a remainder of 2
    // and are rejected whole.
    if (bytes.isEmpty() || bytes.size() % qsizetype(sizeof(float)) != 0) return {};
    Embedding vector(std::size_t(bytes.size()) / sizeof(float));
    qFromLittleEndian<float>(bytes.constData(), qsizetype(vector.size()), vector.data());
    return vector;
}

QHash<qint64, Entry> read_all(const QByteArray& model_sha256)
{
    UnitOfWork uow;
    QHash<qint64, Entry> out;
    {
        // The count only sizes the hash in advance, sparing it from growing while rows are added.
        Statement count = uow->prepare("SELECT count(*) FROM article_embeddings WHERE model_sha256 = ?");
        count.bind_text(1, QString::fromLatin1(model_sha256));
        if (count.step()) out.reserve(count.int64(0));
    }
    Statement s = uow->prepare("SELECT article_id, text_sha256, vector FROM article_embeddings WHERE model_sha256 = ?");
    s.bind_text(1, QString::fromLatin1(model_sha256));
    while (s.step()) {
        Entry e;
        e.article_id = s.int64(0);
        e.text_sha256 = s.utf8_view(1).toByteArray();
        e.vector = _decode(s.blob(2));
        if (!e.vector.empty()) out.insert(e.article_id, std::move(e));
    }
    uow.commit();
    return out;
}

// Returns nullopt alike for a missing row, another model, changed text or an undecodable blob.
std::optional<Embedding> read_one(const QByteArray& model_sha256, qint64 article_id, const QByteArray& text_sha256)
{
    UnitOfWork uow;
    Statement s = uow->prepare(
        "SELECT vector FROM article_embeddings WHERE article_id = ? AND model_sha256 = ? AND text_sha256 = ?");
    s.bind_int(1, article_id).bind_text(2, QString::fromLatin1(model_sha256)).bind_text(3, QString::fromLatin1(text_sha256));
    std::optional<Embedding> out;
    if (s.step()) {
        Embedding v = _decode(s.blob(0));
        if (!v.empty()) out = std::move(v);
    }
    uow.commit();
    return out;
}

// One commit follows the last entry, so an exception on the way skips it and gives false. True
// does not mean every entry was stored, as those without a record are passed over. If an
// article_id occurs twice, the later entry wins.
bool write(const QByteArray& model_sha256, const std::vector<Entry>& entries)
{
    if (entries.empty()) return true;
    try {
        UnitOfWork uow(sqlite_db::Begin::Immediate);
        // Records that were never stored (a database without the table) have nothing to keep.
        if (!table_exists(uow.conn(), "journal_reviews")) return true;
        // Only for a record that still exists: one deleted while its vector was computed stays gone.
        Statement s = uow->prepare(
            "INSERT INTO article_embeddings (article_id, model_sha256, text_sha256, vector) "
            "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM journal_reviews WHERE id = ?1) "
            "ON CONFLICT (article_id) DO UPDATE SET model_sha256 = excluded.model_sha256, "
            "text_sha256 = excluded.text_sha256, vector = excluded.vector");
        const QString model = QString::fromLatin1(model_sha256);
        for (const Entry& e : entries) {
            s.bind_int(1, e.article_id)
                .bind_text(2, model)
                .bind_text(3, QString::fromLatin1(e.text_sha256))
                .bind(4, QVariant(_encode(e.vector)));
            s.run();
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            s.reset();
        }
        uow.commit();
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error storing article embeddings"), e);
        return false;
    }
}

// Counts rows of every model, including those whose blob the readers would drop.
qint64 _row_count()
{
    UnitOfWork uow;
    Statement s = uow->prepare("SELECT count(*) FROM article_embeddings");
    const qint64 n = s.step() ? s.int64(0) : 0;
    uow.commit();
    return n;
}

}  // namespace embedding_store
