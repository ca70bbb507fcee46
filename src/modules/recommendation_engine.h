#pragma once
// Ranks article records by how close their content is in meaning to a typed passage: texts
// become vectors through the sentence-embedding model all-MiniLM-L6-v2, scored by cosine
// similarity. The engine keeps the embeddings of the records it ranked last (by article text),
// so a second query over the same records encodes only the query, and it keeps the embedding of
// every stored record in the database (embedding_store), so that the first query after a restart
// encodes only the records that are new or changed, or all of them for another model.
//
// The model is read from the folder named by QUENMIRA_EMBEDDING_MODEL_DIR; else from
// models/all-MiniLM-L6-v2 in the data directory when that folder is complete; else from the
// Hugging Face hub's cache, where a hub client (or the program's own download) keeps it.
#include "modules/records.h"
#include "modules/sentence_encoder.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <stdexcept>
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
// Asked between batches; true ends the ranking with RankingCancelled.
using CancelCheck = std::function<bool()>;

// A ranking ended by its cancel check; nothing is returned.
class RankingCancelled : public std::runtime_error {
public:
    RankingCancelled() : std::runtime_error("The ranking was cancelled.") {}
};

inline constexpr int ENCODE_BATCH_SIZE = 32;

// The folder that holds the model, as above; none when there is none anywhere (a folder named
// by QUENMIRA_EMBEDDING_MODEL_DIR always counts: loading it says what is wrong with it).
std::optional<QString> find_model_dir();
// The folder the model is read from: find_model_dir(), else the data directory's folder, which
// is where a failed load points the user to.
QString model_dir();
// The data directory's model folder.
QString data_dir_model_folder();

// The process-wide model, loaded on the first call. A failure is logged and thrown again
// (sentence_encoder::ModelError for a missing or damaged folder); nothing is kept, so the next
// call tries again.
EmbeddingModel& get_embedding_model();
// The SHA-256 (hex) of the weights of the model in use, loading it if needed; the stored
// embeddings are kept under it.
QByteArray model_weights_digest();

QString get_article_text(const JournalReview& article);
QString expand_query(const std::optional<QString>& query);
Embedding embed_text(const std::optional<QString>& text);
std::vector<Embedding> embed_texts(const std::vector<std::optional<QString>>& texts);
void warm_up_recommender();

// At most max(0, top_n) recommendations, best first; equal scores keep the input order.
// `articles` must not be empty.
// `cancelled` is asked before each batch of texts is encoded (vectors computed so far are kept
// for the next ranking).
QList<Recommendation> recommend_articles(const QString& query, const QList<JournalReview>& articles, int top_n = 5,
                                         const ProgressCallback& progress_cb = {}, const CancelCheck& cancelled = {});

// For the import, once a record is stored: computes and stores its embedding on a background
// thread, so that the next ranking finds it. Does nothing without a model (a ranking computes it
// then) or for a record without an id. Failures are logged.
void store_embedding_in_background(const JournalReview& record);
// The same for the record stored under `id`, read from the store on the background thread.
void store_embedding_in_background(qint64 id);
// Waits until the background work queued so far is done.
void wait_for_background_embeddings();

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
// What store_embedding_in_background does, on the calling thread.
void _store_embedding(const JournalReview& record);
// Rankings read and write the stored embeddings unless turned off (for benches that measure
// the engine without them).
void _set_store_enabled(bool enabled);

}  // namespace recommendation_engine
