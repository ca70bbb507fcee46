#pragma once
// The article store: table journal_reviews in the SQLite database at config::DATABASE_URL,
// plus the stored PDF copies in config::STORAGE_DIR. Each function opens its own connection and
// unit of work. Write functions never throw (they roll back, log and return false); read
// functions let DatabaseError reach the caller.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// The twelve review fields, in their fixed order.
inline const QStringList REVIEW_FIELD_KEYS = {
    QStringLiteral("title"),
    QStringLiteral("authors"),
    QStringLiteral("year"),
    QStringLiteral("journal"),
    QStringLiteral("reference"),
    QStringLiteral("summary"),
    QStringLiteral("identified_research_gaps"),
    QStringLiteral("research_problem"),
    QStringLiteral("theories_frameworks"),
    QStringLiteral("key_constructs_concepts"),
    QStringLiteral("methodology"),
    QStringLiteral("key_findings"),
};

// An embedding computed for an in-memory record. Copies of a record share the slot, so the
// cache lives exactly as long as the snapshot that was read (and its copies).
struct EmbeddingCache {
    std::vector<float> vector;
    bool present = false;
};

// One article record, as a snapshot of its row. A null QString stands for SQL NULL.
struct JournalReview {
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString journal;
    QString reference;
    QString summary;
    QString identified_research_gaps;
    QString research_problem;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString methodology;
    QString key_findings;
    bool flagged = false;
    QByteArray pdf_data;  // legacy bytes held in the row; null when absent
    QString pdf_path;     // relative to the storage folder, forward slashes
    std::optional<qint64> pdf_size;
    QString pdf_sha256;
    bool is_external = true;

    std::shared_ptr<EmbeddingCache> embedding = std::make_shared<EmbeddingCache>();

    // The value of one of the twelve review fields by key; a null QString for an unknown key.
    QString field(const QString& key) const;
};

// An order-keeping map from column names to values (text, bool or integer).
using FieldMap = QList<QPair<QString, QVariant>>;

// One matrix feed row: a JSON object with fixed keys in a fixed order ("id" an integer, the
// rest UTF-8 strings).
using FeedRow = nlohmann::ordered_json;

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
