/*
 * Turns article records into the rows behind the matrix feeds, one keyed object per record with
 * its text fields trimmed. The feed functions use the list the caller hands over or, without one,
 * read the store through detail::all_by_author_year; either way the rows keep the order of the
 * records. An optional that holds an empty list counts as handed over and gives no rows. The
 * overlap grid shares the synthesis rows, so a change to those keys reaches both feeds.
 */
#include "modules/db_handler.h"

#include "modules/db_handler_internal.h"
#include "modules/logging.h"

namespace db_handler {

namespace {

// Components feed text: surrounding white space removed, null as empty.
std::string feed_text(const QString& s)
{
    return s.trimmed().toStdString();
}

}  // namespace

FeedRow _synthesis_row(const JournalReview& r)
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
    // The key stays in the row with empty text; no field of the record fills it.
    row["sample"] = "";
    row["context"] = feed_text(r.journal);
    row["key_findings"] = feed_text(r.key_findings);
    // The research problem stands in when no gaps are recorded. The components row keeps the two
    // under separate keys instead.
    const QString gap = !r.identified_research_gaps.isEmpty() ? r.identified_research_gaps : r.research_problem;
    row["research_gap"] = feed_text(gap);
    return row;
}

FeedRow _components_row(const JournalReview& r)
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

// Shortens the authors to the first one and adds the year: "Smith, J.; Lee, K." with 2020 gives
// "Smith (2020)", and "Ann Lee and Bo Chan" without a year gives "Ann Lee". With no author the
// year is dropped and the title serves, then "Article " and the id, so the label is never empty.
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
    const QList<JournalReview> records = articles ? *articles : detail::all_by_author_year();
    std::vector<FeedRow> out;
    out.reserve(size_t(records.size()));
    for (const JournalReview& r : records) out.push_back(_synthesis_row(r));
    return out;
}

std::vector<FeedRow> get_articles_for_overlap_grid(const std::optional<QList<JournalReview>>& articles)
{
    return get_articles_for_synthesis_matrix(articles);
}

// A failure while reading or building is logged and gives an empty list, so an empty result does
// not prove an empty store. The synthesis feed lets the same failure reach its caller.
std::vector<FeedRow> get_articles_for_components_matrix(const std::optional<QList<JournalReview>>& articles)
{
    try {
        const QList<JournalReview> records = articles ? *articles : detail::all_by_author_year();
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
