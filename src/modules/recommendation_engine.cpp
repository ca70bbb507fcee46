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

std::mutex model_mutex;
std::unique_ptr<EmbeddingModel> model;

void report_progress(const ProgressCallback& cb, int processed, int total)
{
    if (!cb) return;
    try {
        cb(processed, total);
    } catch (...) {
        logging::debug(QStringLiteral("Progress callback failed (ignored)\n")
                       + logging::describe_exception(std::current_exception()));
    }
}

bool has_embedding(const JournalReview& a)
{
    return a.embedding && a.embedding->present;
}

}  // namespace

QString model_dir()
{
    const QString from_env = qEnvironmentVariable("QUENMIRA_EMBEDDING_MODEL_DIR");
    if (!from_env.trimmed().isEmpty()) return QDir::cleanPath(from_env);
    return QDir(config::APP_DATA_DIR()).filePath(QStringLiteral("models/all-MiniLM-L6-v2"));
}

EmbeddingModel& get_embedding_model()
{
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
    model.reset();
}

QString get_article_text(const JournalReview& article)
{
    const QString sep = QStringLiteral(". ");
    // A null field (SQL NULL) reads as the empty string.
    return article.title + sep + article.summary + sep + article.key_findings + sep + article.identified_research_gaps
        + sep + article.methodology;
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
    for (const auto& t : texts) plain.push_back(t ? *t : QString());
    return m.encode(plain);
}

void warm_up_recommender()
{
    try {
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
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

QList<Recommendation> recommend_articles(const QString& query, const QList<JournalReview>& articles, int top_n,
                                         const ProgressCallback& progress_cb)
{
    const int total = int(articles.size());
    int processed = 0;
    report_progress(progress_cb, 0, total);

    const Embedding query_vector = embed_text(expand_query(query));

    std::vector<qsizetype> missing;
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (!has_embedding(articles[i])) missing.push_back(i);

    // New embeddings are held here and stored on their records only once all are computed.
    std::vector<Embedding> fresh(std::size_t(articles.size()));
    std::vector<char> is_new(std::size_t(articles.size()), 0);
    for (qsizetype i : missing) is_new[std::size_t(i)] = 1;

    // A vector depends in its last bits on the other texts of its batch. Equal texts take one
    // vector (the first one computed, or one a record already carries), so equal texts always
    // score equally and keep their input order.
    QHash<QString, qsizetype> source_of_text;  // text -> index of the article whose vector it uses
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (!is_new[std::size_t(i)]) source_of_text.insert(get_article_text(articles[i]), i);
    auto vector_of = [&](qsizetype i) -> const Embedding& {
        return is_new[std::size_t(i)] ? fresh[std::size_t(i)] : articles[i].embedding->vector;
    };

    for (std::size_t start = 0; start < missing.size(); start += ENCODE_BATCH_SIZE) {
        const std::size_t end = std::min(missing.size(), start + ENCODE_BATCH_SIZE);
        std::vector<std::optional<QString>> texts;
        std::vector<qsizetype> encoded;  // articles whose text goes to the model in this batch
        std::vector<std::pair<qsizetype, qsizetype>> copies;  // (article, article with the same text)
        for (std::size_t k = start; k < end; ++k) {
            const qsizetype i = missing[k];
            const QString text = get_article_text(articles[i]);
            auto it = source_of_text.constFind(text);
            if (it != source_of_text.constEnd()) {
                copies.emplace_back(i, it.value());
            } else {
                source_of_text.insert(text, i);
                encoded.push_back(i);
                texts.emplace_back(text);
            }
        }
        if (!texts.empty()) {
            std::vector<Embedding> vectors = embed_texts(texts);
            for (std::size_t k = 0; k < encoded.size(); ++k) fresh[std::size_t(encoded[k])] = std::move(vectors[k]);
        }
        for (const auto& [i, from] : copies) fresh[std::size_t(i)] = vector_of(from);
        for (std::size_t k = start; k < end; ++k) report_progress(progress_cb, ++processed, total);
    }
    for (qsizetype i : missing) {
        const JournalReview& a = articles[i];
        if (!a.embedding) continue;  // a record without a slot is scored but cannot keep its vector
        a.embedding->vector = fresh[std::size_t(i)];
        a.embedding->present = true;
    }
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (!is_new[std::size_t(i)]) report_progress(progress_cb, ++processed, total);

    QList<Recommendation> ranked;
    ranked.reserve(articles.size());
    for (qsizetype i = 0; i < articles.size(); ++i) {
        ranked.append(Recommendation{articles[i], _cosine(query_vector, vector_of(i))});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Recommendation& a, const Recommendation& b) { return a.score > b.score; });
    ranked.resize(std::clamp<qsizetype>(top_n, 0, ranked.size()));
    return ranked;
}

}  // namespace recommendation_engine
