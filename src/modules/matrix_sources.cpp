/*
 * Collects the articles for the two grids by trying sources from the narrowest to the widest: what
 * the window shows, then the store's whole library. Maps from the provider are first reduced by
 * feed_shaped() to a known set of keys, while visible records go through a store feed. A source
 * that yields no article hands over to the next one, so a view is left empty only when the library
 * feed is empty too. Exceptions from the store's feeds pass through to the caller.
 */
#include "modules/matrix_sources.h"

#include <variant>

namespace matrix_sources {

namespace {

// A map in the shape of a feed row, reduced to its id, the three texts and the `keys` it has
// (their values as they are, "" for null or empty); none when its id does not convert.
std::optional<FeedRow> feed_shaped(const FeedRow& map, const QStringList& keys)
{
    // The id decides first, since a row without one cannot be opened or told apart. It is written
    // back as an integer, so a map with the text "12" gives a row with the number 12.
    const auto id = matrix_feeds::row_id(map);
    if (!id) return std::nullopt;
    FeedRow row = FeedRow::object();
    row["id"] = *id;
    for (const char* key : {"title", "authors", "year"}) row[key] = matrix_feeds::row_text(map, key).toStdString();
    for (const QString& field : keys) {
        const std::string key = field.toStdString();
        // A key the map lacks stays absent from the row instead of becoming "". The test also has
        // to precede the lookup below, because operator[] on a const JSON object requires the key
        // to exist.
        if (!map.is_object() || !map.contains(key)) continue;
        const FeedRow& v = map[key];
        // The type is tested before get_ref, which throws on a value that is not a string. Text of
        // blanks only is not empty here and is kept as it is.
        const bool empty = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
        row[key] = empty ? FeedRow("") : v;
    }
    return row;
}

}  // namespace

SynthesisArticles synthesis_articles(const matrix_feeds::MatrixStore& store,
                                     const matrix_feeds::VisibleArticlesProvider& provider)
{
    SynthesisArticles out;
    // Adds rows to both parts of the result and tells whether there are articles now. Two rows
    // with the same id give two articles but one meta entry, the later one.
    auto take = [&out](const std::vector<matrix_feeds::SynthesisFeedRow>& rows) {
        for (const matrix_feeds::SynthesisFeedRow& row : rows) {
            out.meta.insert(row.id, ArticleMeta{row.id, row.title, row.authors, row.year});
            out.articles << synthesis_matrix::article_from_feed_row(row);
        }
        return !out.articles.isEmpty();
    };
    if (provider) {
        const matrix_feeds::VisibleArticles visible = matrix_feeds::fetch_visible(provider);
        if (const auto* maps = std::get_if<std::vector<FeedRow>>(&visible); maps && !maps->empty()) {
            for (const FeedRow& map : *maps) {
                const auto row = feed_shaped(map, synthesis_matrix::MATRIX_FIELDS);
                if (!row) continue;
                // feed_shaped() has just stored an integer id, so the 0 is not reached.
                const qint64 id = matrix_feeds::row_id(*row).value_or(0);
                out.meta.insert(id, ArticleMeta{id, matrix_feeds::row_text(*row, "title"),
                                                matrix_feeds::row_text(*row, "authors"),
                                                matrix_feeds::row_text(*row, "year")});
                out.articles << synthesis_matrix::article_from_db_row(*row);
            }
            // Still empty when no map had a usable id; nothing was added to the meta either, so
            // the library read below starts from a clean result.
            if (!out.articles.isEmpty()) return out;
        } else if (const auto* records = std::get_if<QList<JournalReview>>(&visible);
                   records && !records->isEmpty() && store.get_articles_for_synthesis_matrix) {
            if (take(store.get_articles_for_synthesis_matrix(*records))) return out;
        }
    }
    // Checked only now, so a store without this feed can still serve a view whose provider gives
    // usable maps.
    if (!store.get_articles_for_synthesis_matrix)
        throw matrix_feeds::ProjectionUnavailableError(
            "Database handler does not expose get_articles_for_synthesis_matrix().");
    // No list of records means the whole library. The answer of take() is ignored because there is
    // no further source: an empty library gives an empty result, not an error.
    take(store.get_articles_for_synthesis_matrix(std::nullopt));
    return out;
}

QList<overlap_grid::ArticleForOverlap> overlap_articles(const matrix_feeds::MatrixStore& store,
                                                        const matrix_feeds::VisibleArticlesProvider& provider)
{
    auto convert = [](const std::vector<matrix_feeds::SynthesisFeedRow>& rows) {
        QList<overlap_grid::ArticleForOverlap> out;
        out.reserve(qsizetype(rows.size()));
        for (const matrix_feeds::SynthesisFeedRow& row : rows) out << overlap_grid::article_from_feed_row(row);
        return out;
    };
    if (provider) {
        const matrix_feeds::VisibleArticles visible = matrix_feeds::fetch_visible(provider);
        if (const auto* maps = std::get_if<std::vector<FeedRow>>(&visible); maps && !maps->empty()) {
            // A copy, so that the shared field list does not gain the extra key.
            QStringList keys = overlap_grid::OVERLAP_FIELDS;
            keys << QStringLiteral("citation");
            QList<overlap_grid::ArticleForOverlap> out;
            for (const FeedRow& map : *maps)
                if (const auto row = feed_shaped(map, keys)) out << overlap_grid::article_from_db_row(*row);
            if (!out.isEmpty()) return out;
        } else if (const auto* records = std::get_if<QList<JournalReview>>(&visible); records && !records->isEmpty()) {
            // Each feed is optional and an empty answer counts as none, so the synthesis feed is
            // asked about the same records before the view widens to the library.
            if (store.get_articles_for_overlap_grid) {
                auto out = convert(store.get_articles_for_overlap_grid(*records));
                if (!out.isEmpty()) return out;
            }
            if (store.get_articles_for_synthesis_matrix) {
                auto out = convert(store.get_articles_for_synthesis_matrix(*records));
                if (!out.isEmpty()) return out;
            }
        }
    }
    // Here the choice depends only on which feed exists; an empty answer from the overlap feed
    // does not lead to the synthesis feed.
    if (store.get_articles_for_overlap_grid) return convert(store.get_articles_for_overlap_grid(std::nullopt));
    if (store.get_articles_for_synthesis_matrix) return convert(store.get_articles_for_synthesis_matrix(std::nullopt));
    throw matrix_feeds::ProjectionUnavailableError("Database handler does not expose get_articles_for_synthesis_matrix().");
}

}  // namespace matrix_sources
