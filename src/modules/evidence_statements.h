#pragma once
// The statements of an article's AI fields that the evidence check looks for in its PDF: each
// sentence of a prose field (and each part of a sentence that lists claims with ";" or "(1)",
// "(2)"), and each item of a list field. The missing-value text is no statement.
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace evidence_statements {

// The fields checked, in the order the details dialog shows them.
inline const QStringList FIELDS = {
    QStringLiteral("summary"),
    QStringLiteral("identified_research_gaps"),
    QStringLiteral("research_problem"),
    QStringLiteral("theories_frameworks"),
    QStringLiteral("key_constructs_concepts"),
    QStringLiteral("methodology"),
    QStringLiteral("key_findings"),
};

// Fields whose value is a list of names ("A; B; C").
bool is_list_field(const QString& key);

struct Statement {
    QString field;
    QString text;          // as the field writes it, without a leading enumerator
    qsizetype start = 0;   // where it stands in the field's value
    qsizetype length = 0;
    bool list_item = false;
    bool operator==(const Statement&) const = default;
};

QList<Statement> split_field(const QString& key, const QString& value);
// The statements of every checked field of a record, field by field.
QList<Statement> statements_of(const JournalReview& record);

// internal
// True for the missing-value text, in any case, with or without a closing full stop.
bool _is_missing_value(const QString& text);

}  // namespace evidence_statements
