#include "modules/db_handler.h"

#include "config.h"
#include "modules/logging.h"
#include "modules/path_util.h"
#include "modules/sqlite_db.h"
#include "modules/system_open.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUuid>

#include <memory>

#include <sqlite3.h>

using sqlite_db::Connection;
using sqlite_db::Statement;
using sqlite_db::Transaction;
using sqlite_db::connect;

namespace db_handler {

const QStringList COLUMNS = QStringList{QStringLiteral("id")} + REVIEW_FIELD_KEYS +
                            QStringList{QStringLiteral("flagged"), QStringLiteral("pdf_data"), QStringLiteral("pdf_path"),
                                        QStringLiteral("pdf_size"), QStringLiteral("pdf_sha256"),
                                        QStringLiteral("is_external")};

namespace {

constexpr const char* SELECT_COLUMNS =
    "SELECT id, title, authors, year, journal, reference, summary, identified_research_gaps, "
    "research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, "
    "flagged, pdf_data, pdf_path, pdf_size, pdf_sha256, is_external FROM journal_reviews";

constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS journal_reviews (\n"
    "\tid INTEGER NOT NULL, \n"
    "\ttitle VARCHAR NOT NULL, \n"
    "\tauthors VARCHAR NOT NULL, \n"
    "\tyear VARCHAR, \n"
    "\tjournal VARCHAR, \n"
    "\treference VARCHAR, \n"
    "\tsummary TEXT, \n"
    "\tidentified_research_gaps TEXT, \n"
    "\tresearch_problem TEXT, \n"
    "\ttheories_frameworks TEXT, \n"
    "\tkey_constructs_concepts TEXT, \n"
    "\tmethodology TEXT, \n"
    "\tkey_findings TEXT, \n"
    "\tflagged BOOLEAN DEFAULT 0, \n"
    "\tpdf_data BLOB, \n"
    "\tpdf_path VARCHAR, \n"
    "\tpdf_size INTEGER, \n"
    "\tpdf_sha256 VARCHAR, \n"
    "\tis_external BOOLEAN DEFAULT 1, \n"
    "\tPRIMARY KEY (id)\n"
    ")";

JournalReview read_row(const Statement& s)
{
    JournalReview r;
    r.id = s.int64(0);
    r.title = s.text(1);
    r.authors = s.text(2);
    r.year = s.text(3);
    r.journal = s.text(4);
    r.reference = s.text(5);
    r.summary = s.text(6);
    r.identified_research_gaps = s.text(7);
    r.research_problem = s.text(8);
    r.theories_frameworks = s.text(9);
    r.key_constructs_concepts = s.text(10);
    r.methodology = s.text(11);
    r.key_findings = s.text(12);
    r.flagged = !s.is_null(13) && s.int64(13) != 0;
    r.pdf_data = s.blob(14);
    r.pdf_path = s.text(15);
    r.pdf_size = s.opt_int64(16);
    r.pdf_sha256 = s.text(17);
    r.is_external = s.is_null(18) || s.int64(18) != 0;
    return r;
}

std::optional<JournalReview> fetch_by_id(Connection& c, qint64 id)
{
    Statement s = c.prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" WHERE id = ?"));
    s.bind_int(1, id);
    if (!s.step()) return std::nullopt;
    return read_row(s);
}

// Checks the keys before any SQL is built: column names only ever come from COLUMNS.
void check_field_map(const FieldMap& fields)
{
    bool has_title = false;
    bool has_authors = false;
    for (const auto& [key, value] : fields) {
        if (!COLUMNS.contains(key) || key == u"id")
            throw std::invalid_argument(("'" + key + "' is an invalid keyword argument for JournalReview").toStdString());
        if (key == u"title") has_title = !value.isNull();
        if (key == u"authors") has_authors = !value.isNull();
    }
    if (!has_title) throw DatabaseError("NOT NULL constraint failed: journal_reviews.title");
    if (!has_authors) throw DatabaseError("NOT NULL constraint failed: journal_reviews.authors");
}

qint64 insert_record(Connection& c, const FieldMap& fields)
{
    check_field_map(fields);
    QStringList names;
    QList<QVariant> values;
    bool has_flagged = false;
    bool has_external = false;
    for (const auto& [key, value] : fields) {
        names << key;
        values << value;
        has_flagged |= key == u"flagged";
        has_external |= key == u"is_external";
    }
    if (!has_flagged) {
        names << QStringLiteral("flagged");
        values << QVariant(false);
    }
    if (!has_external) {
        names << QStringLiteral("is_external");
        values << QVariant(true);
    }
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
    Statement s = c.prepare(QStringLiteral("INSERT INTO journal_reviews (") + names.join(QStringLiteral(", ")) +
                            QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + u')');
    for (qsizetype i = 0; i < values.size(); ++i) s.bind(int(i + 1), values[i]);
    s.run();
    return c.last_insert_rowid();
}

QString field_title(const FieldMap& fields)
{
    for (const auto& [key, value] : fields)
        if (key == u"title") return value.toString();
    return {};
}

QString expand_source(const QString& path)
{
    return path_util::normalise(path);
}

void copy_keeping_times(const QString& source, const QString& dest)
{
    QDir().mkpath(QFileInfo(dest).absolutePath());
    QFile::remove(dest);
    QFile in(source);
    if (!in.copy(dest))
        throw std::runtime_error((in.errorString() + QStringLiteral(": ") + source).toStdString());
    const QFileInfo info(source);
    QFile out(dest);
    if (out.open(QIODevice::ReadWrite)) {
        out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
}

void remove_quietly(const QString& path)
{
    if (!path.isEmpty()) QFile::remove(path);
}

// Components feed text: surrounding white space removed, null as empty.
std::string feed_text(const QString& s)
{
    return s.trimmed().toStdString();
}

FeedRow synthesis_row(const JournalReview& r)
{
    FeedRow row = FeedRow::object();
    row["id"] = r.id;
    row["title"] = feed_text(r.title);
    row["authors"] = feed_text(r.authors);
    row["year"] = feed_text(r.year);
    row["citation"] = _citation_label(r).toStdString();
    row["theory"] = feed_text(r.theories_frameworks);
    row["constructs"] = feed_text(r.key_constructs_concepts);
    row["method"] = feed_text(r.methodology);
    row["sample"] = "";
    row["context"] = feed_text(r.journal);
    row["key_findings"] = feed_text(r.key_findings);
    const QString gap = !r.identified_research_gaps.isEmpty() ? r.identified_research_gaps : r.research_problem;
    row["research_gap"] = feed_text(gap);
    return row;
}

FeedRow components_row(const JournalReview& r)
{
    FeedRow row = FeedRow::object();
    row["id"] = r.id;
    row["title"] = feed_text(r.title);
    row["authors"] = feed_text(r.authors);
    row["year"] = feed_text(r.year);
    row["reference"] = feed_text(r.reference);
    row["summary"] = feed_text(r.summary);
    row["research_gap"] = feed_text(r.identified_research_gaps);
    row["research_problem"] = feed_text(r.research_problem);
    row["theories_frameworks"] = feed_text(r.theories_frameworks);
    row["key_constructs_concepts"] = feed_text(r.key_constructs_concepts);
    row["methodology"] = feed_text(r.methodology);
    row["context"] = feed_text(r.journal);
    row["key_findings"] = feed_text(r.key_findings);
    return row;
}

QList<JournalReview> all_by_author_year()
{
    auto c = connect();
    Transaction tx(*c);
    QList<JournalReview> out;
    Statement s = c->prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" ORDER BY authors ASC, year ASC"));
    while (s.step()) out.append(read_row(s));
    tx.commit();
    return out;
}

void migrate(Connection& c)
{
    try {
        QStringList existing;
        {
            Statement s = c.prepare("PRAGMA table_info('journal_reviews');");
            while (s.step()) existing << s.text(1);
        }
        const struct {
            const char* column;
            const char* sql;
        } additions[] = {
            {"pdf_path", "ALTER TABLE journal_reviews ADD COLUMN pdf_path TEXT;"},
            {"pdf_size", "ALTER TABLE journal_reviews ADD COLUMN pdf_size INTEGER;"},
            {"pdf_sha256", "ALTER TABLE journal_reviews ADD COLUMN pdf_sha256 TEXT;"},
            {"is_external", "ALTER TABLE journal_reviews ADD COLUMN is_external INTEGER DEFAULT 1;"},
        };
        for (const auto& a : additions)
            if (!existing.contains(QString::fromUtf8(a.column))) c.exec(a.sql);
        c.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_sha256 ON journal_reviews (pdf_sha256);");
        c.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_path ON journal_reviews (pdf_path);");
        // The import's duplicate-title check compares lower(trim(title)); index exactly that.
        c.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_title_probe ON journal_reviews (lower(trim(title)));");
        try {
            c.exec("CREATE UNIQUE INDEX IF NOT EXISTS uq_journal_reviews_pdf_sha256 ON journal_reviews (pdf_sha256) "
                   "WHERE pdf_sha256 IS NOT NULL;");
        } catch (const std::exception&) {
            logging::debug(QStringLiteral("Partial unique index on pdf_sha256 not created (OK)."));
        }
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed ensuring SQLite columns/indexes for PR-03/Bonus"), e);
    }
}

}  // namespace

void init_db()
{
    auto c = connect();
    c->exec(CREATE_TABLE);
    c->exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_id ON journal_reviews (id)");
    c->exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_title ON journal_reviews (title)");
    migrate(*c);
    logging::info(QStringLiteral("Database initialized successfully."));
}

void dispose_db()
{
    sqlite_db::dispose_engine();
}

bool save_review(const FieldMap& fields)
{
    try {
        auto c = connect();
        Transaction tx(*c);
        insert_record(*c, fields);
        tx.commit();
        logging::info(logging::fmt("Saved review: %s", field_title(fields)));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error saving review"), e);
        return false;
    }
}

QList<JournalReview> get_all_reviews()
{
    auto c = connect();
    Transaction tx(*c);
    QList<JournalReview> out;
    {
        Statement count = c->prepare("SELECT count(*) FROM journal_reviews");
        if (count.step()) out.reserve(count.int64(0));
    }
    Statement s = c->prepare(SELECT_COLUMNS);
    while (s.step()) out.append(read_row(s));
    tx.commit();
    return out;
}

std::optional<JournalReview> get_review_by_title(const QString& title)
{
    auto c = connect();
    Transaction tx(*c);
    Statement s = c->prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" WHERE lower(trim(title)) = ? LIMIT 1"));
    s.bind_text(1, title.trimmed().toLower());
    std::optional<JournalReview> out;
    if (s.step()) out = read_row(s);
    tx.commit();
    return out;
}

std::optional<JournalReview> get_review_by_sha256(const QString& digest)
{
    auto c = connect();
    Transaction tx(*c);
    Statement s = c->prepare(QString::fromUtf8(SELECT_COLUMNS) + QStringLiteral(" WHERE pdf_sha256 = ? LIMIT 1"));
    s.bind_text(1, digest);
    std::optional<JournalReview> out;
    if (s.step()) out = read_row(s);
    tx.commit();
    return out;
}

std::optional<JournalReview> get_review_by_id(qint64 id)
{
    auto c = connect();
    Transaction tx(*c);
    auto out = fetch_by_id(*c, id);
    tx.commit();
    return out;
}

QList<QPair<qint64, QString>> get_legacy_blob_digests()
{
    auto c = connect();
    Transaction tx(*c);
    QList<QPair<qint64, QString>> out;
    Statement s = c->prepare("SELECT id, pdf_data FROM journal_reviews WHERE pdf_data IS NOT NULL AND length(pdf_data) > 0");
    while (s.step()) {
        const QByteArray bytes = s.blob(1);
        out.append({s.int64(0), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())});
    }
    tx.commit();
    return out;
}

bool delete_review_by_id(qint64 id)
{
    QString file_to_remove;
    try {
        auto c = connect();
        Transaction tx(*c);
        const auto record = fetch_by_id(*c, id);
        if (!record) return false;
        if (!record->pdf_path.isEmpty()) {
            if (const auto abs = _resolve_abs_path(record->pdf_path); abs && QFileInfo::exists(*abs))
                file_to_remove = *abs;
        }
        Statement s = c->prepare("DELETE FROM journal_reviews WHERE id = ?");
        s.bind_int(1, id);
        s.run();
        tx.commit();
        logging::info(logging::fmt("Deleted review ID %s", id));
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error deleting review ID %s", id), e);
        return false;
    }
    // The row is gone for good; only now remove its file, so a failed delete keeps both.
    if (!file_to_remove.isEmpty() && !QFile::remove(file_to_remove))
        logging::warning(logging::fmt("Failed to remove file %s (continuing)", file_to_remove));
    return true;
}

bool update_flag_status(qint64 id, bool flag)
{
    try {
        auto c = connect();
        Transaction tx(*c);
        if (!fetch_by_id(*c, id)) return false;
        Statement s = c->prepare("UPDATE journal_reviews SET flagged = ? WHERE id = ?");
        s.bind_int(1, flag ? 1 : 0).bind_int(2, id);
        s.run();
        tx.commit();
        logging::info(logging::fmt("Updated flag status for ID %s → %s", id, flag));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error updating flag status for ID %s", id), e);
        return false;
    }
}

bool unflag_all_reviews()
{
    try {
        auto c = connect();
        Transaction tx(*c);
        c->exec("UPDATE journal_reviews SET flagged = 0");
        tx.commit();
        logging::info(QStringLiteral("All reviews unflagged"));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error unflagging all reviews"), e);
        return false;
    }
}

QString _citation_label(const JournalReview& r)
{
    QString first = r.authors.trimmed();
    first = first.section(u';', 0, 0);
    if (const qsizetype at = first.indexOf(QStringLiteral(" and ")); at >= 0) first = first.left(at);
    first = first.section(u',', 0, 0).trimmed();
    const QString year = r.year.trimmed();
    if (!first.isEmpty() && !year.isEmpty()) return first + QStringLiteral(" (") + year + u')';
    if (!first.isEmpty()) return first;
    const QString title = r.title.trimmed();
    if (!title.isEmpty()) return title;
    return QStringLiteral("Article ") + QString::number(r.id);
}

std::vector<FeedRow> get_articles_for_synthesis_matrix(const std::optional<QList<JournalReview>>& articles)
{
    const QList<JournalReview> records = articles ? *articles : all_by_author_year();
    std::vector<FeedRow> out;
    out.reserve(size_t(records.size()));
    for (const JournalReview& r : records) out.push_back(synthesis_row(r));
    return out;
}

std::vector<FeedRow> get_articles_for_overlap_grid(const std::optional<QList<JournalReview>>& articles)
{
    return get_articles_for_synthesis_matrix(articles);
}

std::vector<FeedRow> get_articles_for_components_matrix(const std::optional<QList<JournalReview>>& articles)
{
    try {
        const QList<JournalReview> records = articles ? *articles : all_by_author_year();
        std::vector<FeedRow> out;
        out.reserve(size_t(records.size()));
        for (const JournalReview& r : records) out.push_back(components_row(r));
        return out;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error building Components Matrix projection"), e);
        return {};
    }
}

// ---- PDF storage ----

QString _make_storage_relpath()
{
    const QString hex = QUuid::createUuid().toString(QUuid::Id128).toLower();
    return hex.left(2) + u'/' + hex.mid(2, 2) + u'/' + hex + QStringLiteral(".pdf");
}

std::optional<QString> _resolve_abs_path(const QString& relpath)
{
    if (relpath.isEmpty()) return std::nullopt;
    if (QDir::isAbsolutePath(relpath) || relpath.startsWith(u'/') || relpath.startsWith(u'\\') ||
        (relpath.size() > 1 && relpath[1] == u':'))
        return std::nullopt;
    const QString base = QDir::cleanPath(QFileInfo(config::STORAGE_DIR()).absoluteFilePath());
    QString joined = base;
    for (const QString& part : QString(relpath).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts))
        joined += u'/' + part;
    const QString abs = QDir::cleanPath(joined);
    if (!abs.startsWith(base + u'/')) return std::nullopt;  // escapes the storage folder
    return abs;
}

QString _hash_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error((f.errorString() + QStringLiteral(": ") + path).toStdString());
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray chunk;
    while (true) {
        chunk = f.read(1048576);
        if (chunk.isEmpty()) break;
        h.addData(chunk);
    }
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error((f.errorString() + QStringLiteral(": ") + path).toStdString());
    return QString::fromLatin1(h.result().toHex());
}

bool save_review_and_attach(const FieldMap& fields, const QString& source_path)
{
    const QString source = expand_source(source_path);
    std::optional<qint64> stored_id;
    QString copied;
    try {
        {
            auto c = connect();
            Transaction tx(*c);
            stored_id = insert_record(*c, fields);
            tx.commit();
        }
        if (!QFileInfo::exists(source)) {
            logging::warning(logging::fmt("save_review_and_attach: source file does not exist: %s", source));
            auto c = connect();
            Transaction tx(*c);
            Statement s = c->prepare("DELETE FROM journal_reviews WHERE id = ?");
            s.bind_int(1, *stored_id);
            s.run();
            tx.commit();
            return false;
        }
        const QString rel = _make_storage_relpath();
        const auto dest = _resolve_abs_path(rel);
        if (!dest) throw std::runtime_error("storage path could not be resolved");
        copy_keeping_times(source, *dest);
        copied = *dest;
        const qint64 size = QFileInfo(copied).size();
        const QString digest = _hash_file(copied);
        auto c = connect();
        Transaction tx(*c);
        Statement s = c->prepare(
            "UPDATE journal_reviews SET pdf_path = ?, pdf_size = ?, pdf_sha256 = ?, is_external = 1, pdf_data = NULL "
            "WHERE id = ?");
        s.bind_text(1, rel).bind_int(2, size).bind_text(3, digest).bind_int(4, *stored_id);
        s.run();
        tx.commit();
        logging::info(logging::fmt("Saved review + attached PDF to record ID %s", *stored_id));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error in save_review_and_attach"), e);
        // Leave nothing half-stored behind.
        if (stored_id) {
            try {
                auto c = connect();
                Statement s = c->prepare("DELETE FROM journal_reviews WHERE id = ?");
                s.bind_int(1, *stored_id);
                s.run();
            } catch (const std::exception&) {
            }
        }
        remove_quietly(copied);
        return false;
    }
}

bool attach_pdf_to_record(qint64 id, const QString& source_path)
{
    const QString source = expand_source(source_path);
    if (!QFileInfo::exists(source)) {
        logging::warning(logging::fmt("attach_pdf_to_record: source file does not exist: %s", source));
        return false;
    }
    const QString rel = _make_storage_relpath();
    const QString dest = _resolve_abs_path(rel).value_or(QString());
    qint64 size = 0;
    QString digest;
    try {
        if (dest.isEmpty()) throw std::runtime_error("storage path could not be resolved");
        copy_keeping_times(source, dest);
        size = QFileInfo(dest).size();
        digest = _hash_file(dest);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Failed copying PDF to storage: %s → %s", source, dest), e);
        remove_quietly(dest);
        return false;
    }
    try {
        auto c = connect();
        Transaction tx(*c);
        if (!fetch_by_id(*c, id)) {
            logging::warning(logging::fmt("Record ID %s not found when attaching PDF", id));
            remove_quietly(dest);
            return false;
        }
        Statement s = c->prepare(
            "UPDATE journal_reviews SET pdf_path = ?, pdf_size = ?, pdf_sha256 = ?, is_external = 1, pdf_data = NULL "
            "WHERE id = ?");
        s.bind_text(1, rel).bind_int(2, size).bind_text(3, digest).bind_int(4, id);
        s.run();
        tx.commit();
        logging::info(logging::fmt("PDF attached to record ID %s at %s", id, rel));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Database error during PDF attachment for ID %s", id), e);
        remove_quietly(dest);
        return false;
    }
}

bool open_pdf_from_record(qint64 id)
{
    const auto record = get_review_by_id(id);
    if (!record) return false;
    if (!record->pdf_path.isEmpty()) {
        const auto abs = _resolve_abs_path(record->pdf_path);
        if (abs && QFileInfo::exists(*abs)) {
            if (system_open::open_path(*abs)) {
                logging::info(logging::fmt("Opened file-based PDF for record ID %s", id));
                return true;
            }
            logging::error(logging::fmt("Failed to open file-based PDF for record ID %s", id));
            return false;
        }
        logging::warning(logging::fmt("Stored PDF path not found for ID %s: %s", id, record->pdf_path));
    }
    if (!record->pdf_data.isEmpty()) {
        QTemporaryFile tmp(QDir::temp().filePath(QStringLiteral("quenmira-XXXXXX.pdf")));
        tmp.setAutoRemove(false);  // the viewer reads it after we return
        if (!tmp.open() || tmp.write(record->pdf_data) != record->pdf_data.size())
            throw std::runtime_error(("Cannot write temporary PDF: " + tmp.errorString()).toStdString());
        const QString path = tmp.fileName();
        tmp.close();
        if (system_open::open_path(path)) {
            logging::info(logging::fmt("Opened legacy BLOB PDF for record ID %s", id));
            return true;
        }
        logging::error(logging::fmt("Failed to open legacy BLOB PDF for record ID %s", id));
        return false;
    }
    logging::warning(logging::fmt("No PDF found for record ID %s", id));
    return false;
}

bool delete_pdf_from_record(qint64 id)
{
    try {
        auto c = connect();
        Transaction tx(*c);
        const auto record = fetch_by_id(*c, id);
        if (!record) {
            logging::warning(logging::fmt("Record ID %s not found when deleting PDF", id));
            return false;
        }
        bool removed = false;
        if (!record->pdf_path.isEmpty()) {
            if (const auto abs = _resolve_abs_path(record->pdf_path); abs && QFileInfo::exists(*abs)) {
                if (QFile::remove(*abs))
                    removed = true;
                else
                    logging::warning(logging::fmt("Failed to remove file %s (continuing)", *abs));
            }
            c->prepare("UPDATE journal_reviews SET pdf_path = NULL, pdf_size = NULL, pdf_sha256 = NULL, is_external = 1 "
                       "WHERE id = ?")
                .bind_int(1, id)
                .run();
        }
        if (!record->pdf_data.isNull()) {
            c->prepare("UPDATE journal_reviews SET pdf_data = NULL WHERE id = ?").bind_int(1, id).run();
            removed = removed || !record->pdf_data.isEmpty();
        }
        tx.commit();
        logging::info(logging::fmt("PDF deleted from record ID %s (removed=%s)", id, removed));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error deleting PDF from record ID %s", id), e);
        return false;
    }
}

}  // namespace db_handler
