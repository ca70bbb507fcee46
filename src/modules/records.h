#pragma once
// The article record and the maps built from it. Every module that handles articles includes
// this header; no store header is needed for the types alone.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <nlohmann/json.hpp>

#include <optional>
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

// The text the AI fields carry when the article does not state a value.
inline const QString NOT_EXPLICITLY_STATED = QStringLiteral("Not explicitly stated");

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

    // The value of one of the twelve review fields by key; a null QString for an unknown key.
    QString field(const QString& key) const;
};

// An order-keeping map from keys to values (text, bool or integer): field maps, article-data
// maps, details and export maps. Key order is observable (printing lists a map in its order).
class FieldMap : public QList<QPair<QString, QVariant>> {
public:
    using Base = QList<QPair<QString, QVariant>>;
    using Base::Base;
    FieldMap() = default;
    FieldMap(const Base& entries) : Base(entries) {}

    bool contains(const QString& key) const;
    // The value of the first entry with that key; `fallback` when there is none.
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // The value as text; the empty (null) string when absent or null.
    QString text(const QString& key) const;
    // Replaces the first entry with that key, or appends one.
    void set(const QString& key, const QVariant& value);
    // A copy without the entries of those keys.
    FieldMap without(const QStringList& keys) const;
};

// The article details map: id, the twelve review fields (null for SQL NULL) and flagged.
FieldMap details_map(const JournalReview& article);
// The export map: the details map without id.
FieldMap export_map(const JournalReview& article);

// One matrix feed row: a JSON object with fixed keys in a fixed order ("id" an integer, the
// rest UTF-8 strings).
using FeedRow = nlohmann::ordered_json;
