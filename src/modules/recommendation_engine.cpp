/*
 * Turns a query and article records into vectors with one shared model and returns the records
 * sorted by cosine similarity. A ranking embeds the query, separates the articles whose text is
 * already in the cache from those that need encoding, encodes the latter in batches, replaces the
 * cache, and then scores and sorts. The model and the cache with its counter are process-wide
 * state, each behind its own mutex, and the ranking does not hold the cache mutex while the model
 * encodes.
 */
#include "modules/recommendation_engine.h"

#include "config.h"
#include "modules/logging.h"

#include <QtCore/QDir>
#include <QtCore/QHash>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace recommendation_engine {

namespace {

// Guards loading and dropping the model, not its use: get_embedding_model() hands out a reference
// that outlives the lock.
std::mutex model_mutex;
std::unique_ptr<EmbeddingModel> model;

// The embedding cache: article text -> its vector. Equal texts share one vector, which also
// keeps their scores equal. After each ranking only the texts of that ranking's records stay,
// so the cache never holds more than one library's worth and follows the caller's reloads.
std::mutex cache_mutex;
QHash<QString, Embedding> cache;
std::size_t texts_encoded = 0;

void report_progress(const ProgressCallback& cb, int processed, int total)
{
    if (!cb) return;
    // A throwing callback must not abort the ranking, so whatever it throws is logged and dropped.
    try {
        cb(processed, total);
    } catch (...) {
        logging::debug(QStringLiteral("Progress callback failed (ignored)\n") +
                       logging::describe_exception(std::current_exception()));
    }
}

}  // namespace

QString model_dir()
{
    const QString from_env = qEnvironmentVariable("QUENMIRA_EMBEDDING_MODEL_DIR");
    // A blank value counts as unset, so a variable holding just spaces falls through to the data
    // directory.
    if (!from_env.trimmed().isEmpty()) return QDir::cleanPath(from_env);
    return QDir(config::APP_DATA_DIR()).filePath(QStringLiteral("models/all-MiniLM-L6-v2"));
}

EmbeddingModel& get_embedding_model()
{
    // Held through the whole load, so a second thread arriving meanwhile waits and then gets the
    // same model.
    std::lock_guard lock(model_mutex);
    if (!model) {
        logging::info(QStringLiteral("Loading semantic recommendation model\u2026"));
        try {
            model = EmbeddingModel::load(model_dir());
        } catch (const std::exception& e) {
            logging::error_with_trace(QStringLiteral("Failed to load the semantic recommendation model"), e);
            throw;
        }
        logging::info(QStringLiteral("Semantic model loaded."));
    }
    return *model;
}

void _reset_model()
{
    std::lock_guard lock(model_mutex);
    // References handed out earlier dangle after this, so no encoding may be running.
    model.reset();
}

QString get_article_text(const JournalReview& article)
{
    // The four separators stay even around empty fields: a title "A" alone gives "A. . . . ". The
    // result is also the cache key, so a change to one of these five fields makes the record
    // encode anew, while a change to the authors or the year does not.
    const QString sep = QStringLiteral(". ");
    // A null field (SQL NULL) reads as the empty string.
    return article.title + sep + article.summary + sep + article.key_findings + sep + article.identified_research_gaps +
           sep + article.methodology;
}

QString expand_query(const std::optional<QString>& query)
{
    // The one place where query expansion would go; the query is used as typed.
    return query ? *query : QStringLiteral("");
}

Embedding embed_text(const std::optional<QString>& text)
{
    return embed_texts({text}).front();
}

std::vector<Embedding> embed_texts(const std::vector<std::optional<QString>>& texts)
{
    EmbeddingModel& m = get_embedding_model();
    std::vector<QString> plain;
    plain.reserve(texts.size());
    // An absent text goes to the model as an empty one instead of being skipped, which keeps the
    // positions of the other texts.
    for (const auto& t : texts) plain.push_back(t ? *t : QString());
    return m.encode(plain);
}

void warm_up_recommender()
{
    try {
        // The vector is thrown away; the call matters because it loads the model ahead of the
        // first ranking.
        embed_text(QStringLiteral("warm up"));
    } catch (const std::exception& e) {
        logging::debug_with_trace(QStringLiteral("Recommender warm-up failed (non-fatal)"), e);
    } catch (...) {
        logging::debug(QStringLiteral("Recommender warm-up failed (non-fatal)"));
    }
}

double _cosine(const Embedding& a, const Embedding& b)
{
    if (a.size() != b.size()) throw std::invalid_argument("embeddings of different lengths");
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    // Neither vector may be all zeros, as the norms are the divisor. For (1, 0) and (1, 1) the dot
    // product is 1 and the norms are 1 and about 1.414, which gives about 0.707.
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::optional<Embedding> _cached_embedding(const JournalReview& article)
{
    std::lock_guard lock(cache_mutex);
    const auto it = cache.constFind(get_article_text(article));
    if (it == cache.constEnd()) return std::nullopt;
    return it.value();
}

void _set_cached_embedding(const JournalReview& article, const Embedding& vector)
{
    std::lock_guard lock(cache_mutex);
    cache.insert(get_article_text(article), vector);
}

void _clear_embedding_cache()
{
    std::lock_guard lock(cache_mutex);
    cache.clear();
}

std::size_t _texts_encoded()
{
    std::lock_guard lock(cache_mutex);
    return texts_encoded;
}

QList<Recommendation> recommend_articles(const QString& query, const QList<JournalReview>& articles, int top_n,
                                         const ProgressCallback& progress_cb)
{
    const int total = int(articles.size());
    int processed = 0;
    // Reported before the query is embedded, since that step may first have to load the model.
    report_progress(progress_cb, 0, total);

    const Embedding query_vector = embed_text(expand_query(query));

    std::vector<QString> texts(std::size_t(articles.size()));
    for (qsizetype i = 0; i < articles.size(); ++i) texts[std::size_t(i)] = get_article_text(articles[i]);

    // The vectors of this ranking by text: the cached ones first, the new ones as they come.
    // Equal texts take one vector, so they always score equally and keep their input order.
    QHash<QString, Embedding> known;
    // Holds article positions, repeats included, so that the progress count can reach `total` even
    // when several articles share one text.
    std::vector<qsizetype> missing;
    {
        std::lock_guard lock(cache_mutex);
        for (qsizetype i = 0; i < articles.size(); ++i) {
            const QString& text = texts[std::size_t(i)];
            const auto it = cache.constFind(text);
            if (it != cache.constEnd())
                known.insert(text, it.value());
            else
                missing.push_back(i);
        }
    }

    QHash<QString, Embedding> fresh;
    // With 70 missing articles the batches cover the entries 0-31, 32-63 and 64-69.
    for (std::size_t start = 0; start < missing.size(); start += ENCODE_BATCH_SIZE) {
        const std::size_t end = std::min(missing.size(), start + ENCODE_BATCH_SIZE);
        std::vector<std::optional<QString>> batch;
        std::vector<QString> batch_texts;
        for (std::size_t k = start; k < end; ++k) {
            const QString& text = texts[std::size_t(missing[k])];
            // `fresh` knows the texts of earlier batches and `batch_texts` those of the current
            // one; both are needed to encode a repeated text once.
            if (fresh.contains(text) || std::find(batch_texts.begin(), batch_texts.end(), text) != batch_texts.end())
                continue;
            batch_texts.push_back(text);
            batch.emplace_back(text);
        }
        // A batch made up of repeats alone has nothing to encode, yet its articles still count as
        // processed below.
        if (!batch.empty()) {
            std::vector<Embedding> vectors = embed_texts(batch);
            for (std::size_t k = 0; k < batch_texts.size(); ++k) fresh.insert(batch_texts[k], std::move(vectors[k]));
            std::lock_guard lock(cache_mutex);
            texts_encoded += batch.size();
        }
        for (std::size_t k = start; k < end; ++k) report_progress(progress_cb, ++processed, total);
    }
    // New vectors are kept only once all are computed; the cache then holds this library's texts.
    {
        std::lock_guard lock(cache_mutex);
        QHash<QString, Embedding> kept = known;
        for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) kept.insert(it.key(), it.value());
        // Replacing the whole map is what drops the texts of earlier rankings. If encoding threw,
        // this point is not reached and the old cache stays.
        cache = kept;
    }
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (known.contains(texts[std::size_t(i)])) report_progress(progress_cb, ++processed, total);

    QList<Recommendation> ranked;
    ranked.reserve(articles.size());
    for (qsizetype i = 0; i < articles.size(); ++i) {
        const QString& text = texts[std::size_t(i)];
        const auto it = known.constFind(text);
        // A text missing from `known` was encoded above, so `fresh` has an entry for it.
        const Embedding& vector = it != known.constEnd() ? it.value() : fresh[text];
        ranked.append(Recommendation{articles[i], _cosine(query_vector, vector)});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Recommendation& a, const Recommendation& b) { return a.score > b.score; });
    // Keeps the result within what exists: with 3 articles, a `top_n` of 5 gives 3 and a `top_n`
    // of -1 gives 0.
    ranked.resize(std::clamp<qsizetype>(top_n, 0, ranked.size()));
    return ranked;
}

}  // namespace recommendation_engine
