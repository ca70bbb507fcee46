/*
 * Projects library records onto the trimmed text rows that the analysis views read, and gives
 * those views guarded access to the store and to the visible articles. The list converters apply
 * the single-record ones in input order, one row per record. Views reach the database through the
 * functions gathered in article_store(). For rows that arrive as maps, the readers at the end
 * delegate to matrix_text and add what the views rely on: no exception for a bad id, and trimmed
 * text.
 */
#include "modules/matrix_feeds.h"

#include "modules/db_handler.h"
#include "modules/logging.h"
#include "modules/matrix_text.h"

namespace matrix_feeds {

// The cuts run in the order ";", " and ", ",": "Smith, J.; Lee, K." with year 2020 becomes "Smith,
// J.", then "Smith", and gives "Smith (2020)". A year without an author is not used; the label
// then falls through to the title alone.
QString citation_label(const JournalReview& r)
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

SynthesisFeedRow synthesis_row(const JournalReview& r)
{
    SynthesisFeedRow row;
    row.id = r.id;
    row.title = r.title.trimmed();
    row.authors = r.authors.trimmed();
    row.year = r.year.trimmed();
    row.citation = citation_label(r);
    row.theory = r.theories_frameworks.trimmed();
    row.constructs = r.key_constructs_concepts.trimmed();
    row.method = r.methodology.trimmed();
    row.context = r.journal.trimmed();
    row.key_findings = r.key_findings.trimmed();
    // The gaps when there are any before trimming, else the problem.
    row.research_gap = (!r.identified_research_gaps.isEmpty() ? r.identified_research_gaps : r.research_problem).trimmed();
    return row;
}

ComponentsFeedRow components_row(const JournalReview& r)
{
    ComponentsFeedRow row;
    row.id = r.id;
    row.title = r.title.trimmed();
    row.authors = r.authors.trimmed();
    row.year = r.year.trimmed();
    row.reference = r.reference.trimmed();
    row.summary = r.summary.trimmed();
    // No fallback here, unlike the synthesis row: the research problem has its own field, so
    // copying it into the gap would show it twice.
    row.research_gap = r.identified_research_gaps.trimmed();
    row.research_problem = r.research_problem.trimmed();
    row.theories_frameworks = r.theories_frameworks.trimmed();
    row.key_constructs_concepts = r.key_constructs_concepts.trimmed();
    row.methodology = r.methodology.trimmed();
    row.context = r.journal.trimmed();
    row.key_findings = r.key_findings.trimmed();
    return row;
}

std::vector<SynthesisFeedRow> synthesis_rows(const QList<JournalReview>& records)
{
    std::vector<SynthesisFeedRow> out;
    out.reserve(size_t(records.size()));
    for (const JournalReview& r : records) out.push_back(synthesis_row(r));
    return out;
}

std::vector<ComponentsFeedRow> components_rows(const QList<JournalReview>& records)
{
    std::vector<ComponentsFeedRow> out;
    out.reserve(size_t(records.size()));
    for (const JournalReview& r : records) out.push_back(components_row(r));
    return out;
}

MatrixStore article_store()
{
    MatrixStore store;
    store.get_articles_for_synthesis_matrix = &store_synthesis_rows;
    // The overlap feed is the synthesis feed.
    store.get_articles_for_overlap_grid = &store_synthesis_rows;
    store.get_articles_for_components_matrix = &store_components_rows;
    store.open_pdf_from_record = [](qint64 id) { return db_handler::open_pdf_from_record(id); };
    return store;
}

VisibleArticles fetch_visible(const VisibleArticlesProvider& provider)
{
    // Calling an unset std::function would throw, so a missing provider is answered before the
    // call.
    if (!provider) return QList<JournalReview>{};
    try {
        return provider();
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Could not read the visible articles"), e);
    } catch (...) {
        // This overload takes std::current_exception() as its default argument, so it has to be
        // called inside the handler.
        logging::error_with_trace(QStringLiteral("Could not read the visible articles"));
    }
    // A failure looks the same as an empty table, so the callers in matrix_sources go on to the
    // whole library.
    return QList<JournalReview>{};
}

bool is_empty(const VisibleArticles& visible)
{
    return std::visit([](const auto& list) { return list.empty(); }, visible);
}

std::optional<qint64> row_id(const FeedRow& row)
{
    try {
        return matrix_text::row_id(row);
    } catch (const std::exception&) {
        // Rows without a usable id cannot be opened or told apart; they are left out.
        return std::nullopt;
    }
}

// Numbers and other non-text values come back as their JSON text; only the trimming is added to
// matrix_text::row_text().
QString row_text(const FeedRow& row, const char* key)
{
    return matrix_text::row_text(row, key).trimmed();
}

}  // namespace matrix_feeds
