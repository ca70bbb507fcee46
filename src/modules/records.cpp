/*
 * Gives access to an article's fields by key and builds ordered key-value maps from a record. The
 * map is a plain list searched from the front, so lookups are linear, the first entry with a key
 * wins, and the order of insertion is kept. The details map reads the record through field(), and
 * the export map is cut from the details map.
 */
#include "modules/records.h"

QString JournalReview::field(const QString& key) const
{
    if (key == u"title") return title;
    if (key == u"authors") return authors;
    if (key == u"year") return year;
    if (key == u"journal") return journal;
    if (key == u"reference") return reference;
    if (key == u"summary") return summary;
    if (key == u"identified_research_gaps") return identified_research_gaps;
    if (key == u"research_problem") return research_problem;
    if (key == u"theories_frameworks") return theories_frameworks;
    if (key == u"key_constructs_concepts") return key_constructs_concepts;
    if (key == u"methodology") return methodology;
    if (key == u"key_findings") return key_findings;
    return {};
}

bool FieldMap::contains(const QString& key) const
{
    for (const auto& entry : *this)
        if (entry.first == key) return true;
    return false;
}

QVariant FieldMap::value(const QString& key, const QVariant& fallback) const
{
    for (const auto& entry : *this)
        if (entry.first == key) return entry.second;
    return fallback;
}

QString FieldMap::text(const QString& key) const
{
    const QVariant v = value(key);
    // A null value must not reach toString(), so that the caller gets a null string; an integer 7
    // comes back as "7".
    return v.isNull() ? QString() : v.toString();
}

void FieldMap::set(const QString& key, const QVariant& value)
{
    for (auto& entry : *this) {
        if (entry.first == key) {
            // Overwritten in place, so the key keeps its position in the order.
            entry.second = value;
            return;
        }
    }
    append({key, value});
}

FieldMap FieldMap::without(const QStringList& keys) const
{
    FieldMap out;
    out.reserve(size());
    for (const auto& entry : *this)
        if (!keys.contains(entry.first)) out.append(entry);
    return out;
}

FieldMap details_map(const JournalReview& article)
{
    FieldMap map;
    // Room for the id, the twelve review fields and the flag.
    map.reserve(14);
    map.append({QStringLiteral("id"), QVariant(article.id)});
    for (const QString& key : REVIEW_FIELD_KEYS) {
        const QString value = article.field(key);
        // SQL NULL becomes an invalid QVariant, while an empty but non-null string stays a text
        // value.
        map.append({key, value.isNull() ? QVariant() : QVariant(value)});
    }
    map.append({QStringLiteral("flagged"), QVariant(article.flagged)});
    return map;
}

FieldMap export_map(const JournalReview& article)
{
    return details_map(article).without({QStringLiteral("id")});
}
