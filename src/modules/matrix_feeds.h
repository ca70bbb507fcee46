#pragma once
// What the analysis views read: typed projections of the article records (one row per record,
// texts trimmed, a missing field as ""), the store seam the views are given, and the shapes of
// the callbacks into the library window. The store's JSON feeds (db_handler) are made from the
// same rows, so the two cannot drift apart.
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace matrix_feeds {

// A record as the synthesis matrix and the overlap grid read it.
struct SynthesisFeedRow {
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString citation;  // citation_label()
    QString theory;    // theories and frameworks
    QString constructs;
    QString method;
    QString sample;  // the record has no sample: always ""
    QString context;  // the journal
    QString key_findings;
    QString research_gap;  // the identified gaps, else the research problem
};

// A record as the components matrix and the theme matrix read it.
struct ComponentsFeedRow {
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString reference;
    QString summary;
    QString research_gap;  // the identified gaps only
    QString research_problem;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString methodology;
    QString context;  // the journal
    QString key_findings;
};

// The short label of a record: the first author (before ";", " and ", ","), with the year in
// brackets when there is one; else the title; else "Article {id}".
QString citation_label(const JournalReview& r);

SynthesisFeedRow synthesis_row(const JournalReview& r);
ComponentsFeedRow components_row(const JournalReview& r);
std::vector<SynthesisFeedRow> synthesis_rows(const QList<JournalReview>& records);
std::vector<ComponentsFeedRow> components_rows(const QList<JournalReview>& records);

// The store's own feeds in typed form: over the given records, or over the whole library (read
// in one unit of work, by authors, then year) when none are given. The synthesis feed lets a
// database error through; the components feed logs it and gives no rows. They live beside the
// JSON feeds in db_handler_feeds.cpp.
std::vector<SynthesisFeedRow> store_synthesis_rows(const std::optional<QList<JournalReview>>& records);
std::vector<ComponentsFeedRow> store_components_rows(const std::optional<QList<JournalReview>>& records);

// What the views ask of the article store. An empty function is an operation the store does
// not offer; the views then fall back or report the projection as unavailable.
struct MatrixStore {
    using SynthesisFeed = std::function<std::vector<SynthesisFeedRow>(const std::optional<QList<JournalReview>>&)>;
    using ComponentsFeed = std::function<std::vector<ComponentsFeedRow>(const std::optional<QList<JournalReview>>&)>;
    SynthesisFeed get_articles_for_synthesis_matrix;
    SynthesisFeed get_articles_for_overlap_grid;
    ComponentsFeed get_articles_for_components_matrix;
    std::function<bool(qint64)> open_pdf_from_record;
};

// The article store of db_handler.
MatrixStore article_store();

// The store cannot supply the rows a view needs.
class ProjectionUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a visible-articles provider returns: the records shown in the table, or maps with the
// keys of the feed rows.
using VisibleArticles = std::variant<QList<JournalReview>, std::vector<FeedRow>>;
using VisibleArticlesProvider = std::function<VisibleArticles()>;
using OpenArticleCallback = std::function<void(qint64)>;
using OpenPdfCallback = std::function<bool(qint64)>;

// Calls the provider; a failing provider (logged) counts as an empty visible set.
VisibleArticles fetch_visible(const VisibleArticlesProvider& provider);
bool is_empty(const VisibleArticles& visible);

// A map's id as an integer; none when it does not convert.
std::optional<qint64> row_id(const FeedRow& row);
// A map's value as stripped text ("" when absent or null).
QString row_text(const FeedRow& row, const char* key);

}  // namespace matrix_feeds
