#pragma once
// A sentence-transformers model of the BERT family run in-process: the model's Hugging Face
// folder (config.json, vocab.txt, tokenizer_config.json, model.safetensors,
// sentence_bert_config.json, 1_Pooling/config.json) is read once; encode() tokenizes, runs the
// encoder (post-LayerNorm transformer layers, exact GELU), takes the mean over the real tokens
// and scales each vector to length 1 — the pipeline of all-MiniLM-L6-v2.
//
// Sequences are packed without padding: the dense layers see only real tokens and attention
// runs per sequence, which gives the same vectors as a padded batch with an attention mask.
// encode() cuts its texts into forward passes by token count, not by number of texts.
// Work is spread over a pool of threads (modules/thread_pool.h). A pass is cut into blocks of
// whole sequences or parts of a long one; a thread carries a block through a whole layer
// (attention for its rows, the dense layers, the next layer's projections), and a block's next
// layer waits only for the blocks of its own sequence, not for the whole pass. Short inputs
// instead run each layer phase by phase with every product split by output columns. The dense
// layers' weights are packed once at load into the column panels that the product kernel
// (modules/encoder_kernels.h) reads, and the bias, residual and GELU are applied as each tile of
// a product is written; attention's per-head products run on the same kernel (OpenBLAS on the
// phase-by-phase path).
#include "modules/encoder_kernels.h"
#include "modules/wordpiece_tokenizer.h"

#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace thread_pool {
class ThreadPool;
}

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

class SentenceEncoder {
public:
    // Texts per call as the recommendation engine sends them.
    static constexpr int BATCH_SIZE = 32;
    // Tokens per forward pass by default: 32 texts of the longest length the model takes; a
    // pass of that size holds about 90 MB of activations.
    static constexpr int DEFAULT_MAX_BATCH_TOKENS = 8192;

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

    // The most tokens one forward pass of encode() takes (at least 1); consecutive texts share
    // a pass while their tokens fit, and a text longer than the limit makes a pass alone.
    void set_max_batch_tokens(int tokens);
    int max_batch_tokens() const;

private:
    struct Layer {
        encoder_kernels::PackedLinear qkv;  // query, key and value stacked: 3H outputs
        encoder_kernels::PackedLinear attn_out;
        std::vector<float> ln1_g, ln1_b;
        encoder_kernels::PackedLinear inter;
        encoder_kernels::PackedLinear out;
        std::vector<float> ln2_g, ln2_b;
    };

    SentenceEncoder(wordpiece_tokenizer::Tokenizer tokenizer);
    std::vector<std::vector<float>> forward(const std::vector<wordpiece_tokenizer::Encoding>& batch) const;
    struct Pass;
    void forward_phased(const Pass& pass, std::vector<std::vector<float>>& result) const;
    void forward_blocks(const Pass& pass, int block_rows, std::vector<std::vector<float>>& result) const;
    void embed_rows(const Pass& pass, int r0, int r1) const;
    void pool_mean(const Pass& pass, std::size_t seq, std::vector<float>& out) const;

    QString folder_;
    BertConfig config_;
    int max_seq_length_ = 256;
    int max_batch_tokens_ = DEFAULT_MAX_BATCH_TOKENS;
    bool lowercase_input_ = false;
    wordpiece_tokenizer::Tokenizer tokenizer_;
    std::vector<float> word_emb_, pos_emb_, type_emb_, emb_ln_g_, emb_ln_b_;
    std::vector<Layer> layers_;
    std::unique_ptr<thread_pool::ThreadPool> pool_;
    // The activations of a forward pass, kept for the next one: fresh buffers each pass would
    // be zeroed and page-faulted in again, and the faults of many threads queue on one lock.
    struct Workspace;
    std::unique_ptr<Workspace> workspace_;
    mutable std::mutex run_mutex_;  // one forward pass at a time: the pool and workspace are shared
};

// internal
// Where encode()'s forward passes end, given each text's token count: consecutive texts while
// their tokens fit in max_tokens, a text longer than that alone. Each entry is one past a pass's
// last text.
std::vector<std::size_t> _pass_ends(const std::vector<std::size_t>& lengths, int max_tokens);
// A block of a forward pass: rows [row0, row1) of the packed tokens, within sequences
// [first, last). A block holds either whole sequences or a part of one.
struct PassBlock {
    std::size_t first = 0, last = 0;
    int row0 = 0, row1 = 0;
    bool operator==(const PassBlock&) const = default;
};
// Cuts sequences of the given token counts into blocks of at most `rows` rows: consecutive
// sequences while they fit, a longer one into near-equal parts.
std::vector<PassBlock> _plan_blocks(const std::vector<int>& lengths, int rows);
// Runs run(stage, block, thread) for every stage in [0, stages) and every block on `threads`
// threads, a block's stage only once every block of its unit (the consecutive blocks with the
// same first sequence) has finished the stage before; then done(first block of the unit) once
// per unit, after its last stage. The first exception thrown ends the run and is rethrown.
void _run_blocks(const std::vector<PassBlock>& blocks, int stages, int threads,
                 const std::function<void(int, int, int)>& run, const std::function<void(int)>& done);
// The rows per block of every following forward pass: 0 (the default) chooses by the pass's
// size and the threads; a negative value runs each layer phase by phase over all the rows, the
// path short inputs take. For tests and benches.
void _set_block_rows(int rows);
// Fills the buffers of a forward pass with NaN whenever they grow from then on, so that a pass
// reading a row it has not written shows in its vectors. For tests.
void _poison_new_buffers(bool on);

}  // namespace sentence_encoder
