/*
 * Keeps one row of evidence per record in SQLite and decides when that row still counts. A trigger
 * deletes the row when a column it was made from changes, and a digest of those columns is
 * compared both on reading a record's current evidence and inside the transaction that writes it.
 * The caller therefore takes fields_digest of the record before the check runs and hands that same
 * digest to write, which refuses it if the record has changed meanwhile. Reading lets database
 * errors out, while write and remove log them and report failure in their result.
 */
#include "modules/evidence_store.h"

#include "modules/evidence_statements.h"
#include "modules/logging.h"

#include <QtCore/QCryptographicHash>

namespace evidence_store {

using sqlite_db::Statement;
using sqlite_db::UnitOfWork;

namespace {

// The primary key on article_id gives one row per record and is the conflict target that write
// relies on. check_items stands beside the JSON so that check_counts can read it without parsing
// any evidence.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS article_evidence (\n"
    "\tarticle_id INTEGER PRIMARY KEY REFERENCES journal_reviews (id) ON DELETE CASCADE ON UPDATE CASCADE, \n"
    "\tmodel_sha256 TEXT NOT NULL, \n"
    "\tfields_sha256 TEXT NOT NULL, \n"
    "\tversion INTEGER NOT NULL, \n"
    "\tcheck_items INTEGER NOT NULL, \n"
    "\tevidence TEXT NOT NULL\n"
    ")";

// Evidence goes when what it was made from changes: the PDF or a checked field. In the
// statement that changes it, whatever program runs it.
constexpr const char* CREATE_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS tr_article_evidence_record_change AFTER UPDATE OF "
    "title, authors, year, reference, summary, identified_research_gaps, research_problem, theories_frameworks, "
    "key_constructs_concepts, methodology, key_findings, pdf_path, pdf_sha256, pdf_data ON journal_reviews WHEN "
    "OLD.title IS NOT NEW.title OR OLD.authors IS NOT NEW.authors OR OLD.year IS NOT NEW.year "
    "OR OLD.reference IS NOT NEW.reference OR OLD.summary IS NOT NEW.summary "
    "OR OLD.identified_research_gaps IS NOT NEW.identified_research_gaps "
    "OR OLD.research_problem IS NOT NEW.research_problem OR OLD.theories_frameworks IS NOT NEW.theories_frameworks "
    "OR OLD.key_constructs_concepts IS NOT NEW.key_constructs_concepts OR OLD.methodology IS NOT NEW.methodology "
    "OR OLD.key_findings IS NOT NEW.key_findings OR OLD.pdf_path IS NOT NEW.pdf_path "
    "OR OLD.pdf_sha256 IS NOT NEW.pdf_sha256 OR OLD.pdf_data IS NOT NEW.pdf_data BEGIN "
    "DELETE FROM article_evidence WHERE article_id = OLD.id; END";

// For a NULL blob length() gives NULL, which is not true, so a record with neither a path nor data
// is left out. The alias r must be the one used in the query of pending.
constexpr const char* HAS_PDF = "((r.pdf_path IS NOT NULL AND r.pdf_path <> '') OR length(r.pdf_data) > 0)";

// Registers the schema step while static objects are initialised, so no caller has to do it.
const bool registered = sqlite_db::add_schema_step("article_evidence", &_ensure_schema);

bool table_exists(sqlite_db::Connection& c, const char* name)
{
    Statement s = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    s.bind_text(1, QString::fromUtf8(name));
    return s.step();
}

// The record's columns that its evidence is made from.
std::optional<JournalReview> source_of(sqlite_db::Connection& c, qint64 article_id)
{
    // The column order must match the indices below. The list has to cover everything that
    // fields_digest hashes: a column hashed there but not read here would be empty, and write
    // would answer stale for every record that has it filled.
    Statement s = c.prepare(
        "SELECT title, authors, year, reference, summary, identified_research_gaps, research_problem, "
        "theories_frameworks, key_constructs_concepts, methodology, key_findings, pdf_sha256 "
        "FROM journal_reviews WHERE id = ?");
    s.bind_int(1, article_id);
    if (!s.step()) return std::nullopt;
    JournalReview r;
    r.id = article_id;
    r.title = s.text(0);
    r.authors = s.text(1);
    r.year = s.text(2);
    r.reference = s.text(3);
    r.summary = s.text(4);
    r.identified_research_gaps = s.text(5);
    r.research_problem = s.text(6);
    r.theories_frameworks = s.text(7);
    r.key_constructs_concepts = s.text(8);
    r.methodology = s.text(9);
    r.key_findings = s.text(10);
    r.pdf_sha256 = s.text(11);
    return r;
}

}  // namespace

void _ensure_schema(sqlite_db::Connection& c)
{
    (void)registered;
    c.exec(CREATE_TABLE);
    // The trigger sits on journal_reviews and cannot be created before that table. When the table
    // comes later, write creates the trigger.
    if (table_exists(c, "journal_reviews")) {
        c.exec(CREATE_TRIGGER);
        // Records deleted by a program that did not enforce the foreign key leave rows behind.
        c.exec("DELETE FROM article_evidence WHERE article_id NOT IN (SELECT id FROM journal_reviews)");
    }
}

QByteArray fields_digest(const JournalReview& record)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString& value) {
        const QByteArray bytes = value.toUtf8();
        // The byte length in front keeps neighbouring values apart: "ab" and "c" are hashed as
        // "2:ab1:c", "a" and "bc" as "1:a2:bc". Without it both would be "abc", and text moved
        // from one field to the next would go unnoticed.
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(QByteArrayView(":"));
        hash.addData(bytes);
    };
    // With the version in the hash, evidence computed under one version cannot match a digest
    // taken under another.
    add(QString::number(evidence::VERSION));
    for (const QString& key : {QStringLiteral("title"), QStringLiteral("authors"), QStringLiteral("year"),
                               QStringLiteral("reference")})
        add(record.field(key));
    // The order of the keys is part of the digest, so reordering FIELDS makes stored digests
    // differ. A key added there also needs its column in source_of and in the trigger.
    for (const QString& key : evidence_statements::FIELDS) add(record.field(key));
    add(record.pdf_sha256);
    return hash.result().toHex();
}

std::optional<Stored> read(qint64 article_id)
{
    UnitOfWork uow;
    Statement s = uow->prepare(
        "SELECT model_sha256, fields_sha256, version, evidence FROM article_evidence WHERE article_id = ?");
    s.bind_int(1, article_id);
    std::optional<Stored> out;
    if (s.step()) {
        Stored stored;
        stored.model_sha256 = s.utf8_view(0).toByteArray();
        stored.fields_sha256 = s.utf8_view(1).toByteArray();
        stored.version = int(s.int64(2));
        try {
            // `out` is set only after parsing and conversion have both succeeded, so evidence that
            // cannot be read leaves it empty and the unit of work is still committed.
            stored.evidence = evidence::from_json(nlohmann::json::parse(s.utf8_view(3).toByteArray().toStdString()));
            out = std::move(stored);
        } catch (const std::exception& e) {
            logging::warning(logging::fmt("The stored evidence of record ID %s cannot be read; it is checked again", article_id) +
                             QStringLiteral("\n") + QString::fromUtf8(e.what()));
        }
    }
    uow.commit();
    return out;
}

std::optional<Stored> read_current(const JournalReview& record)
{
    std::optional<Stored> stored = read(record.id);
    // The model is not compared: a row made with another encoder still counts here, and pending is
    // where models are told apart. The digest is computed only once a row of the right version is
    // there.
    if (!stored || stored->version != evidence::VERSION || stored->fields_sha256 != fields_digest(record)) return std::nullopt;
    return stored;
}

WriteResult write(qint64 article_id, const QByteArray& model_sha256, const QByteArray& fields_sha256,
                  const evidence::ArticleEvidence& evidence)
{
    try {
        // Taking the write lock at the start keeps other connections from changing the record
        // between the digest comparison and the insert.
        UnitOfWork uow(sqlite_db::Begin::Immediate);
        if (!table_exists(uow.conn(), "journal_reviews")) return WriteResult::stale;
        // The trigger exists before the first row does, also in a database whose records table
        // was made after this table.
        uow->exec(CREATE_TRIGGER);
        const std::optional<JournalReview> now = source_of(uow.conn(), article_id);
        // The record is read afresh and hashed, then compared with what the caller hashed before
        // the check. A deleted record and a new PDF digest both end here.
        if (!now || fields_digest(*now) != fields_sha256) return WriteResult::stale;
        // Invalid UTF-8 in a text is replaced by U+FFFD; with the default handler dump would throw
        // and the evidence would not be stored.
        const std::string json =
            evidence::to_json(evidence).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // A second check of the same record overwrites the other five columns in place, so no old
        // value survives beside a new one.
        Statement s = uow->prepare(
            "INSERT INTO article_evidence (article_id, model_sha256, fields_sha256, version, check_items, evidence) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (article_id) DO UPDATE SET "
            "model_sha256 = excluded.model_sha256, fields_sha256 = excluded.fields_sha256, version = excluded.version, "
            "check_items = excluded.check_items, evidence = excluded.evidence");
        s.bind_int(1, article_id)
            .bind_text(2, QString::fromLatin1(model_sha256))
            .bind_text(3, QString::fromLatin1(fields_sha256))
            .bind_int(4, evidence::VERSION)
            .bind_int(5, evidence.check_count())
            .bind_text(6, QString::fromStdString(json));
        s.run();
        uow.commit();
        return WriteResult::written;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error storing the evidence of record ID %s", article_id), e);
        return WriteResult::failed;
    }
}

bool remove(qint64 article_id)
{
    try {
        UnitOfWork uow(sqlite_db::Begin::Immediate);
        // True means that no error came up, not that there was a row to delete.
        uow->prepare("DELETE FROM article_evidence WHERE article_id = ?").bind_int(1, article_id).run();
        uow.commit();
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error removing the evidence of record ID %s", article_id), e);
        return false;
    }
}

QHash<qint64, int> check_counts()
{
    UnitOfWork uow;
    // Only the version is tested, not the digest: this relies on the trigger having removed the
    // rows of changed records.
    Statement s = uow->prepare("SELECT article_id, check_items FROM article_evidence WHERE version = ? AND check_items > 0");
    s.bind_int(1, evidence::VERSION);
    QHash<qint64, int> out;
    while (s.step()) out.insert(s.int64(0), int(s.int64(1)));
    uow.commit();
    return out;
}

QList<qint64> pending(const QByteArray& model_sha256)
{
    UnitOfWork uow;
    // The left join keeps records without a row, whose e columns are NULL, hence the IS NULL test
    // first: a comparison with NULL would not select them. Changed fields need no test, as the
    // trigger has deleted such rows and the record then counts as missing.
    Statement s = uow->prepare(
        QStringLiteral("SELECT r.id FROM journal_reviews r LEFT JOIN article_evidence e ON e.article_id = r.id "
                       "WHERE %1 AND (e.article_id IS NULL OR e.version <> ?1 OR (?2 <> '' AND e.model_sha256 <> ?2)) "
                       "ORDER BY r.id DESC")
            .arg(QString::fromLatin1(HAS_PDF)));
    s.bind_int(1, evidence::VERSION).bind_text(2, QString::fromLatin1(model_sha256));
    QList<qint64> out;
    while (s.step()) out.append(s.int64(0));
    uow.commit();
    return out;
}

qint64 _row_count()
{
    UnitOfWork uow;
    Statement s = uow->prepare("SELECT count(*) FROM article_evidence");
    const qint64 n = s.step() ? s.int64(0) : 0;
    uow.commit();
    return n;
}

}  // namespace evidence_store
