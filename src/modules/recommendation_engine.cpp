/*
 * Ranks articles against a query by the cosine of their embeddings and keeps the embeddings for
 * reuse. A vector is sought first in a memory cache keyed by text, then in the embedding store by
 * record id and text digest, and is encoded only when both lack it. The digest of the loaded
 * weights ties both levels to one model. The model is loaded on first use under one mutex, and
 * another mutex guards the cache. A single background worker can fill the store for one record at
 * a time, outside any ranking.
 */
#include "modules/recommendation_engine.h"

#include "config.h"
#include "modules/db_handler.h"
#include "modules/embedding_store.h"
#include "modules/hub_cache.h"
#include "modules/logging.h"
#include "modules/model_files.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace recommendation_engine {

namespace {

// Guards `model` and `model_digest`. It is held for a whole load, so a second caller waits for
// that load instead of starting its own. It is never held together with cache_mutex, which rules
// out a deadlock between the two; keep it so.
std::mutex model_mutex;
std::unique_ptr<EmbeddingModel> model;
QByteArray model_digest;  // of the loaded model's weights

// The embedding cache: article text -> its vector. Equal texts share one vector, which also
// keeps their scores equal. After each ranking only the texts of that ranking's records stay,
// so the cache never holds more than one library's worth and follows the caller's reloads.
std::mutex cache_mutex;
QHash<QString, Embedding> cache;
QByteArray cache_model;  // the weights digest the cached vectors were made with
// Guarded by cache_mutex. Counts the distinct texts encoded by recommend_articles; queries and
// background embeddings are left out.
std::size_t texts_encoded = 0;
// When false, a ranking neither reads nor writes the store and no new background job is queued.
std::atomic<bool> store_enabled{true};

// One worker for the import's background embeddings, so they queue instead of competing with
// each other. A function-local static: made after the model's globals, so it is destroyed (and
// waits for its work) before them.
QThreadPool& background_pool()
{
    static QThreadPool pool;
    // The initialiser of a static runs once even when several threads arrive together, so the
    // limit is set before any caller gets the pool.
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    (void)configured;
    return pool;
}

// The cached vectors, made current for the model with these weights: another model's go.
void use_cache_of(const QByteArray& digest)
{
    // The caller must hold cache_mutex. `cache_model` starts empty, so the first real digest also
    // clears vectors inserted before any model was known.
    if (cache_model == digest) return;
    cache.clear();
    cache_model = digest;
}

// An exception from the callback is logged and dropped, so it cannot end a ranking. Stopping one
// goes through the cancel check instead.
void report_progress(const ProgressCallback& cb, int processed, int total)
{
    if (!cb) return;
    try {
        cb(processed, total);
    } catch (...) {
        logging::debug(QStringLiteral("Progress callback failed (ignored)\n") +
                       logging::describe_exception(std::current_exception()));
    }
}

}  // namespace

QString data_dir_model_folder()
{
    return QDir(config::APP_DATA_DIR()).filePath(QStringLiteral("models/") + model_files::MODEL_NAME);
}

// The environment variable wins over the data folder, and that over the hub's cache. A folder
// named by the variable is taken without the completeness check, so a wrong path first shows when
// the model is loaded.
std::optional<QString> find_model_dir()
{
    const QString from_env = qEnvironmentVariable("QUENMIRA_EMBEDDING_MODEL_DIR");
    if (!from_env.trimmed().isEmpty()) return QDir::cleanPath(from_env);
    const QString in_data_dir = data_dir_model_folder();
    if (model_files::is_complete(in_data_dir)) return in_data_dir;
    return model_files::find_in_hub_cache(model_files::PINNED_MODEL(), hub_cache::cache_dir());
}

// Gives the data folder when no model is found, so a returned path is no sign that a model exists;
// find_model_dir tells that.
QString model_dir()
{
    return find_model_dir().value_or(data_dir_model_folder());
}

// A failed load is logged and rethrown and leaves `model` null, so the next call tries again. The
// reference is used after the lock is released and stays valid until _reset_model.
EmbeddingModel& get_embedding_model()
{
    std::lock_guard lock(model_mutex);
    if (!model) {
        logging::info(QStringLiteral("Loading semantic recommendation model\u2026"));
        try {
            const QString folder = model_dir();
            // The weights' digest names the stored embeddings; hashing them (when the hub's cache
            // has not named them already) runs beside the loading.
            const QString weights = QDir(folder).filePath(model_files::PINNED_MODEL().weights_path);
            auto digest = std::async(std::launch::async, [weights] { return model_files::weights_digest(weights); });
            std::unique_ptr<EmbeddingModel> loaded;
            try {
                loaded = EmbeddingModel::load(folder);
            } catch (...) {
                // Waits with wait() and not get(), so an exception from the hashing cannot replace
                // the loading error that is about to be rethrown.
                digest.wait();
                throw;
            }
            const std::optional<QByteArray> sha = digest.get();
            if (!sha)
                throw sentence_encoder::ModelError(QStringLiteral("The weights of the embedding model in %1 cannot be read.")
                                                       .arg(QDir::toNativeSeparators(folder))
                                                       .toStdString());
            // Set only after both the load and the hashing have succeeded, so a loaded model comes
            // with its digest.
            model = std::move(loaded);
            model_digest = *sha;
        } catch (const std::exception& e) {
            logging::error_with_trace(QStringLiteral("Failed to load the semantic recommendation model"), e);
            throw;
        }
        logging::info(QStringLiteral("Semantic model loaded."));
    }
    return *model;
}

QByteArray model_weights_digest()
{
    // This call takes model_mutex itself. The mutex is not recursive, so the lock below has to
    // come after it.
    get_embedding_model();
    std::lock_guard lock(model_mutex);
    return model_digest;
}

// Ends the life of references from get_embedding_model, so no other thread may still be encoding.
// The cache stays: the same weights can go on using it, and others clear it through use_cache_of.
void _reset_model()
{
    std::lock_guard lock(model_mutex);
    model.reset();
    model_digest.clear();
}

// The result is both the cache key and the input of the stored text digest, so changing the field
// order or the separator makes existing vectors miss. Empty fields keep their separators: a record
// with only the title "T" gives "T. . . . ".
QString get_article_text(const JournalReview& article)
{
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

// A missing text is encoded as an empty one and not skipped, so positions are kept;
// recommend_articles pairs texts and vectors by index.
std::vector<Embedding> embed_texts(const std::vector<std::optional<QString>>& texts)
{
    EmbeddingModel& m = get_embedding_model();
    std::vector<QString> plain;
    plain.reserve(texts.size());
    for (const auto& t : texts) plain.push_back(t ? *t : QString());
    return m.encode(plain);
}

void warm_up_recommender()
{
    try {
        // The vector is thrown away; the call is made for its side effect of loading the model.
        embed_text(QStringLiteral("warm up"));
    } catch (const std::exception& e) {
        logging::debug_with_trace(QStringLiteral("Recommender warm-up failed (non-fatal)"), e);
    } catch (...) {
        logging::debug(QStringLiteral("Recommender warm-up failed (non-fatal)"));
    }
}

// Divides the dot product by both lengths, so the vectors need not be normalised: (3, 4) and (4,
// 3) give 24 / (5 * 5) = 0.96.
double _cosine(const Embedding& a, const Embedding& b)
{
    if (a.size() != b.size()) throw std::invalid_argument("embeddings of different lengths");
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

// Returns a copy, which stays usable after the lock is released and a ranking replaces the cache.
std::optional<Embedding> _cached_embedding(const JournalReview& article)
{
    std::lock_guard lock(cache_mutex);
    const auto it = cache.constFind(get_article_text(article));
    if (it == cache.constEnd()) return std::nullopt;
    return it.value();
}

void _set_cached_embedding(const JournalReview& article, const Embedding& vector)
{
    QByteArray digest;
    {
        std::lock_guard lock(model_mutex);
        digest = model_digest;
    }
    std::lock_guard lock(cache_mutex);
    // Without a loaded model the vector joins whatever the cache holds, and the next ranking keeps
    // it only if `cache_model` already equals its digest.
    if (!digest.isEmpty()) use_cache_of(digest);
    cache.insert(get_article_text(article), vector);
}

void _clear_embedding_cache()
{
    std::lock_guard lock(cache_mutex);
    cache.clear();
}

void _set_store_enabled(bool enabled)
{
    store_enabled = enabled;
}

std::size_t _texts_encoded()
{
    std::lock_guard lock(cache_mutex);
    return texts_encoded;
}

QList<Recommendation> recommend_articles(const QString& query, const QList<JournalReview>& articles, int top_n,
                                         const ProgressCallback& progress_cb, const CancelCheck& cancelled)
{
    const int total = int(articles.size());
    int processed = 0;
    report_progress(progress_cb, 0, total);

    // Embedding the query first also loads the model, so a failed load ends the call before any
    // article is looked up.
    const Embedding query_vector = embed_text(expand_query(query));
    const QByteArray digest = model_weights_digest();

    std::vector<QString> texts(std::size_t(articles.size()));
    for (qsizetype i = 0; i < articles.size(); ++i) texts[std::size_t(i)] = get_article_text(articles[i]);

    // The vectors of this ranking by text: the cached ones first, the new ones as they come.
    // Equal texts take one vector, so they always score equally and keep their input order.
    QHash<QString, Embedding> known;
    std::vector<qsizetype> missing;
    {
        std::lock_guard lock(cache_mutex);
        use_cache_of(digest);
        for (qsizetype i = 0; i < articles.size(); ++i) {
            const QString& text = texts[std::size_t(i)];
            const auto it = cache.constFind(text);
            if (it != cache.constEnd())
                known.insert(text, it.value());
            else
                missing.push_back(i);
        }
    }

    // Stored records the cache lacks: their vectors from the database while the model and the
    // text are the same; the others are computed and stored afterwards.
    std::vector<embedding_store::Entry> to_store;
    if (store_enabled && !missing.empty()) {
        std::vector<qsizetype> unstored;
        QHash<qint64, embedding_store::Entry> stored;
        try {
            stored = embedding_store::read_all(digest);
        } catch (const std::exception& e) {
            // `stored` stays empty after a failed read, so the ranking goes on as if nothing had
            // been stored.
            logging::error_with_trace(QStringLiteral("Stored article embeddings could not be read"), e);
        }
        for (const qsizetype i : missing) {
            const JournalReview& a = articles[i];
            const QString& text = texts[std::size_t(i)];
            // The store is keyed by id, so a record without one is ranked but never queued for
            // writing.
            if (a.id <= 0) {
                unstored.push_back(i);
                continue;
            }
            const QByteArray text_sha = embedding_store::text_digest(text);
            const auto it = stored.constFind(a.id);
            // The length is compared because _cosine throws on unequal lengths, which would end
            // the whole ranking.
            if (it != stored.constEnd() && it->text_sha256 == text_sha && it->vector.size() == query_vector.size()) {
                known.insert(text, it->vector);
                continue;
            }
            // The vector is left empty here and filled in after the scoring.
            to_store.push_back({a.id, text_sha, {}});
            unstored.push_back(i);
        }
        // A text another record's stored vector already gave needs no encoding.
        missing.clear();
        // Runs after the loop so that record order does not matter. If records 1 and 2 share a
        // text and only 1 has a stored vector, 2 leaves `missing` but stays in `to_store`, and is
        // later written with the vector of 1.
        for (const qsizetype i : unstored)
            if (!known.contains(texts[std::size_t(i)])) missing.push_back(i);
    }

    QHash<QString, Embedding> fresh;
    // The cancel check is asked once per batch, so a cancel waits for at most the batch being
    // encoded.
    for (std::size_t start = 0; start < missing.size(); start += ENCODE_BATCH_SIZE) {
        if (cancelled && cancelled()) {
            // What was encoded is not lost: the next ranking starts from it.
            std::lock_guard lock(cache_mutex);
            use_cache_of(digest);
            for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) cache.insert(it.key(), it.value());
            throw RankingCancelled();
        }
        const std::size_t end = std::min(missing.size(), start + ENCODE_BATCH_SIZE);
        std::vector<std::optional<QString>> batch;
        std::vector<QString> batch_texts;
        for (std::size_t k = start; k < end; ++k) {
            const QString& text = texts[std::size_t(missing[k])];
            // `fresh` catches repeats from earlier batches and `batch_texts` those within this
            // one. A batch of nothing but repeats skips the encoder, yet its articles still count
            // as progress.
            if (fresh.contains(text) || std::find(batch_texts.begin(), batch_texts.end(), text) != batch_texts.end())
                continue;
            batch_texts.push_back(text);
            batch.emplace_back(text);
        }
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
        // Another thread may have switched the cache to other weights since the first lookup, so
        // the digest is set again together with the vectors. The assignment then drops texts that
        // are not in `articles`; an empty list empties the cache.
        use_cache_of(digest);
        cache = kept;
    }
    // Articles with a known vector are reported only now. They and the `missing` ones are
    // disjoint, so `processed` ends at `total`.
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (known.contains(texts[std::size_t(i)])) report_progress(progress_cb, ++processed, total);

    QList<Recommendation> ranked;
    ranked.reserve(articles.size());
    for (qsizetype i = 0; i < articles.size(); ++i) {
        const QString& text = texts[std::size_t(i)];
        const auto it = known.constFind(text);
        // A text absent from `known` was encoded above, so fresh[text] finds its vector and does
        // not insert an empty one.
        const Embedding& vector = it != known.constEnd() ? it.value() : fresh[text];
        ranked.append(Recommendation{articles[i], _cosine(query_vector, vector)});
    }

    // Reached only when every score is computed, so a cancelled ranking writes nothing to the
    // store.
    if (!to_store.empty()) {
        QHash<qint64, qsizetype> index_of;
        // Records without an id may collide in this map, which does not matter because `to_store`
        // holds only positive ids.
        for (qsizetype i = 0; i < articles.size(); ++i) index_of.insert(articles[i].id, i);
        for (embedding_store::Entry& e : to_store) {
            const QString& text = texts[std::size_t(index_of.value(e.article_id))];
            const auto it = known.constFind(text);
            e.vector = it != known.constEnd() ? it.value() : fresh[text];
        }
        embedding_store::write(digest, to_store);
    }

    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Recommendation& a, const Recommendation& b) { return a.score > b.score; });
    // A negative `top_n` gives an empty list, and 5 with three articles gives all three.
    ranked.resize(std::clamp<qsizetype>(top_n, 0, ranked.size()));
    return ranked;
}

void _store_embedding(const JournalReview& record)
{
    if (record.id <= 0) return;
    // Checked before the digest is asked for, because that call would try to load the model and
    // log an error.
    if (!find_model_dir()) {
        logging::debug(logging::fmt("No embedding model; the embedding of ID %s waits for the first ranking.", record.id));
        return;
    }
    const QByteArray digest = model_weights_digest();
    const QString text = get_article_text(record);
    const QByteArray text_sha = embedding_store::text_digest(text);
    // A vector stored for the same weights, id and text makes the encoding unnecessary.
    if (embedding_store::read_one(digest, record.id, text_sha)) return;
    Embedding vector = embed_text(text);
    embedding_store::write(digest, {{record.id, text_sha, std::move(vector)}});
}

void store_embedding_in_background(const JournalReview& record)
{
    if (record.id <= 0 || !store_enabled) return;
    // The record is captured by value because the job may run after the caller's object is gone.
    // Nothing may be thrown out of the job, since the pool's thread does not handle exceptions.
    background_pool().start([record]() {
        try {
            _store_embedding(record);
        } catch (const std::exception& e) {
            logging::error_with_trace(logging::fmt("Embedding of ID %s not stored", record.id), e);
        } catch (...) {
            logging::error(logging::fmt("Embedding of ID %s not stored", record.id));
        }
    });
}

// Captures only the id and reads the record when the job runs, so the text is the one saved by
// then. If the lookup gives no record, the job ends without storing anything.
void store_embedding_in_background(qint64 id)
{
    if (id <= 0 || !store_enabled) return;
    background_pool().start([id]() {
        try {
            if (const auto record = db_handler::get_review_by_id(id)) _store_embedding(*record);
        } catch (const std::exception& e) {
            logging::error_with_trace(logging::fmt("Embedding of ID %s not stored", id), e);
        } catch (...) {
            logging::error(logging::fmt("Embedding of ID %s not stored", id));
        }
    });
}

void wait_for_background_embeddings()
{
    // Must not be reached from a background job, which would then wait for itself.
    background_pool().waitForDone();
}

}  // namespace recommendation_engine
