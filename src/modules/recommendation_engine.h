#pragma once
// Ranks article records by how close their content is in meaning to a typed passage: texts
// become vectors through the sentence-embedding model all-MiniLM-L6-v2, scored by cosine
// similarity. The engine keeps the embeddings of the records it ranked last (by article text),
// so a second query over the same records encodes only the query.
//
// The model is read from the folder named by QUENMIRA_EMBEDDING_MODEL_DIR, else from
// models/all-MiniLM-L6-v2 in the data directory.
#include "modules/records.h"
#include "modules/sentence_encoder.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace recommendation_engine {

using Embedding = std::vector<float>;
using EmbeddingModel = sentence_encoder::SentenceEncoder;

struct Recommendation {
    JournalReview article;
    double score = 0.0;  // cosine similarity, -1 to 1
};

using ProgressCallback = std::function<void(int processed, int total)>;

inline constexpr int ENCODE_BATCH_SIZE = 32;

// The folder the model is read from.
QString model_dir();

// The process-wide model, loaded on the first call. A failure is logged and thrown again
// (sentence_encoder::ModelError for a missing or damaged folder); nothing is kept, so the next
// call tries again.
EmbeddingModel& get_embedding_model();

QString get_article_text(const JournalReview& article);
QString expand_query(const std::optional<QString>& query);
Embedding embed_text(const std::optional<QString>& text);
std::vector<Embedding> embed_texts(const std::vector<std::optional<QString>>& texts);
void warm_up_recommender();

// At most max(0, top_n) recommendations, best first; equal scores keep the input order.
// `articles` must not be empty.
QList<Recommendation> recommend_articles(const QString& query, const QList<JournalReview>& articles, int top_n = 5,
                                         const ProgressCallback& progress_cb = {});

// internal
double _cosine(const Embedding& a, const Embedding& b);
// Drops the loaded model, so that the next use loads it again.
void _reset_model();
// The embedding cache: the vector kept for a record's article text, setting one, emptying it,
// and how many article texts the rankings have sent to the model so far.
std::optional<Embedding> _cached_embedding(const JournalReview& article);
void _set_cached_embedding(const JournalReview& article, const Embedding& vector);
void _clear_embedding_cache();
std::size_t _texts_encoded();

}  // namespace recommendation_engine
