#pragma once
// A sentence-transformers model of the BERT family run in-process: the model's Hugging Face
// folder (config.json, vocab.txt, tokenizer_config.json, model.safetensors,
// sentence_bert_config.json, 1_Pooling/config.json) is read once; encode() tokenizes, runs the
// encoder (post-LayerNorm transformer layers, exact GELU), takes the mean over the real tokens
// and scales each vector to length 1 — the pipeline of all-MiniLM-L6-v2.
//
// Sequences are packed without padding: the dense layers see only real tokens and attention
// runs per sequence, which gives the same vectors as a padded batch with an attention mask.
// Work is spread over a pool of threads; matrix products go to OpenBLAS, single-threaded per
// call, each pool thread calling it on its own rows (or, for short inputs, its own columns).
#include "modules/wordpiece_tokenizer.h"

#include <QtCore/QString>

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sentence_encoder {

// A model folder that is missing, incomplete or damaged. The message names the folder.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BertConfig {
    int vocab_size = 0;
    int hidden_size = 0;
    int num_hidden_layers = 0;
    int num_attention_heads = 0;
    int intermediate_size = 0;
    int max_position_embeddings = 0;
    int type_vocab_size = 0;
    float layer_norm_eps = 1e-12f;
};

class ThreadPool;

class SentenceEncoder {
public:
    // Texts per forward pass: bounds the memory of one pass (about 40 MB for 32 long texts).
    static constexpr int BATCH_SIZE = 32;

    // Throws ModelError when the folder is missing or a file in it is absent or damaged.
    static std::unique_ptr<SentenceEncoder> load(const QString& folder);
    ~SentenceEncoder();
    SentenceEncoder(const SentenceEncoder&) = delete;
    SentenceEncoder& operator=(const SentenceEncoder&) = delete;

    // One unit-length vector of dimension() floats per text, in input order.
    std::vector<std::vector<float>> encode(const std::vector<QString>& texts) const;
    // The same for texts already tokenized (ids with their attention mask); one forward pass.
    std::vector<std::vector<float>> encode_tokens(const std::vector<wordpiece_tokenizer::Encoding>& batch) const;

    wordpiece_tokenizer::Encoding tokenize(const QString& text) const;
    const wordpiece_tokenizer::Tokenizer& tokenizer() const { return tokenizer_; }
    const BertConfig& config() const { return config_; }
    int dimension() const { return config_.hidden_size; }
    int max_seq_length() const { return max_seq_length_; }
    const QString& folder() const { return folder_; }

    // Threads used by encode(); by default the processors this process may run on.
    void set_num_threads(int threads);
    int num_threads() const;

private:
    struct Layer {
        std::vector<float> qkv_w, qkv_b;  // query, key and value weights stacked: [3H x H]
        std::vector<float> attn_out_w, attn_out_b;
        std::vector<float> ln1_g, ln1_b;
        std::vector<float> inter_w, inter_b;
        std::vector<float> out_w, out_b;
        std::vector<float> ln2_g, ln2_b;
    };

    SentenceEncoder(wordpiece_tokenizer::Tokenizer tokenizer);
    std::vector<std::vector<float>> forward(const std::vector<wordpiece_tokenizer::Encoding>& batch) const;

    QString folder_;
    BertConfig config_;
    int max_seq_length_ = 256;
    bool lowercase_input_ = false;
    wordpiece_tokenizer::Tokenizer tokenizer_;
    std::vector<float> word_emb_, pos_emb_, type_emb_, emb_ln_g_, emb_ln_b_;
    std::vector<Layer> layers_;
    std::unique_ptr<ThreadPool> pool_;
    mutable std::mutex run_mutex_;  // one forward pass at a time: the pool and scratch are shared
};

// internal
// The exact GELU, x * (1 + erf(x / sqrt 2)) / 2, in place, as the encoder computes it.
void _gelu(float* x, std::size_t n);
// Softmax of one row in place.
void _softmax(float* x, std::size_t n);
// LayerNorm of one row in place.
void _layer_norm(float* x, const float* gamma, const float* beta, std::size_t n, float eps);

}  // namespace sentence_encoder
