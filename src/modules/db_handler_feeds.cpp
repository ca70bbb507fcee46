/*
 * Turns article records into the rows of the synthesis, overlap and components feeds, as JSON
 * objects or as typed matrix_feeds rows. Each feed function takes its records from feed_records,
 * which uses the caller's list or reads the store, and then converts them one by one in the same
 * order. The components feeds log an error and return no rows, while the synthesis feeds pass it
 * on.
 */
#include "modules/db_handler.h"

#include "modules/db_handler_internal.h"
#include "modules/logging.h"
#include "modules/matrix_feeds.h"

namespace db_handler {

namespace {

// toStdString() gives UTF-8. A null string becomes an empty one, so a missing value appears in the
// row as "" and its key is still there.
std::string feed_text(const QString& s)
{
    return s.toStdString();
}

// Only an absent list makes this read the store, sorted by authors and year. An empty list is a
// valid selection and gives no rows.
QList<JournalReview> feed_records(const std::optional<QList<JournalReview>>& articles)
{
    return articles ? *articles : detail::all_by_author_year();
}

}  // namespace

// The JSON rows are the typed rows of matrix_feeds written out, keys in the feeds' order.
FeedRow _synthesis_row(const JournalReview& r)
{
    const matrix_feeds::SynthesisFeedRow t = matrix_feeds::synthesis_row(r);
    FeedRow row = FeedRow::object();
    row["id"] = t.id;
    row["title"] = feed_text(t.title);
    row["authors"] = feed_text(t.authors);
    row["year"] = feed_text(t.year);
    row["citation"] = feed_text(t.citation);
    row["theory"] = feed_text(t.theory);
    row["constructs"] = feed_text(t.constructs);
    row["method"] = feed_text(t.method);
    row["sample"] = feed_text(t.sample);
    row["context"] = feed_text(t.context);
    row["key_findings"] = feed_text(t.key_findings);
    row["research_gap"] = feed_text(t.research_gap);
    return row;
}

// Carries the full reference, the summary and the research problem, where the synthesis row has a
// citation label and the sample. Several keys differ for related content, such as "methodology"
// here and "method" there, so the two kinds of row cannot be swapped.
FeedRow _components_row(const JournalReview& r)
{
    const matrix_feeds::ComponentsFeedRow t = matrix_feeds::components_row(r);
    FeedRow row = FeedRow::object();
    row["id"] = t.id;
    row["title"] = feed_text(t.title);
    row["authors"] = feed_text(t.authors);
    row["year"] = feed_text(t.year);
    row["reference"] = feed_text(t.reference);
    row["summary"] = feed_text(t.summary);
    row["research_gap"] = feed_text(t.research_gap);
    row["research_problem"] = feed_text(t.research_problem);
    row["theories_frameworks"] = feed_text(t.theories_frameworks);
    row["key_constructs_concepts"] = feed_text(t.key_constructs_concepts);
    row["methodology"] = feed_text(t.methodology);
    row["context"] = feed_text(t.context);
    row["key_findings"] = feed_text(t.key_findings);
    return row;
}

QString _citation_label(const JournalReview& r)
{
    return matrix_feeds::citation_label(r);
}

// Nothing is caught here, so a DatabaseError from reading the store reaches the caller.
std::vector<FeedRow> get_articles_for_synthesis_matrix(const std::optional<QList<JournalReview>>& articles)
{
    const QList<JournalReview> records = feed_records(articles);
    std::vector<FeedRow> out;
    out.reserve(size_t(records.size()));
    for (const JournalReview& r : records) out.push_back(_synthesis_row(r));
    return out;
}

std::vector<FeedRow> get_articles_for_overlap_grid(const std::optional<QList<JournalReview>>& articles)
{
    // The overlap grid works on the synthesis rows, so a change to _synthesis_row changes both
    // feeds.
    return get_articles_for_synthesis_matrix(articles);
}

// A failure gives an empty vector, which looks the same to the caller as a store without records;
// only the log tells them apart.
std::vector<FeedRow> get_articles_for_components_matrix(const std::optional<QList<JournalReview>>& articles)
{
    try {
        const QList<JournalReview> records = feed_records(articles);
        std::vector<FeedRow> out;
        out.reserve(size_t(records.size()));
        for (const JournalReview& r : records) out.push_back(_components_row(r));
        return out;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error building Components Matrix projection"), e);
        return {};
    }
}

}  // namespace db_handler

namespace matrix_feeds {

// feed_records sits in an unnamed namespace inside db_handler, so it can be named from here, but
// only within this source file.
std::vector<SynthesisFeedRow> store_synthesis_rows(const std::optional<QList<JournalReview>>& records)
{
    return synthesis_rows(db_handler::feed_records(records));
}

// Handles errors as get_articles_for_components_matrix does, so the typed and the JSON feed behave
// alike when the store cannot be read.
std::vector<ComponentsFeedRow> store_components_rows(const std::optional<QList<JournalReview>>& records)
{
    try {
        return components_rows(db_handler::feed_records(records));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error building Components Matrix projection"), e);
        return {};
    }
}

}  // namespace matrix_feeds
