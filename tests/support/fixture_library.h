#pragma once
// A small hand-written library of articles with review fields as the AI extraction fills them
// (occupational health and organisational behaviour), as records, and the matrix feed rows the
// store's own feed functions make from those records (so the rows cannot drift from the store).
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace fixture_library {

struct Article {
    qint64 id;
    QString title;
    QString authors;
    QString year;
    QString journal;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString methodology;
    QString identified_research_gaps;
    QString research_problem;
    QString key_findings;
};

// Eight articles, ids 1 to 8, in library order.
const QList<Article>& articles();

// An article's listed fields (not its id) as a field map, ready to store.
FieldMap fields(const Article& a);

// The same articles as records (fields not listed above are null).
QList<JournalReview> records();

// A record of one's own with only these fields set.
JournalReview record(qint64 id, const QString& title, const QString& authors, const QString& year);

// The synthesis feed row of an article: id, title, authors, year, citation ("Smith (2020)"),
// theory, constructs, method, sample (always ""), context (the journal), key_findings and
// research_gap (the gaps, else the problem).
nlohmann::ordered_json synthesis_row(const Article& a);
std::vector<nlohmann::ordered_json> synthesis_rows();

// The components feed row: id, title, authors, year, reference, summary, research_gap (the
// gaps only), research_problem, theories_frameworks, key_constructs_concepts, methodology,
// context, key_findings.
std::vector<nlohmann::ordered_json> components_rows();

}  // namespace fixture_library
