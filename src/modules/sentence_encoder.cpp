/*
 * Turns texts into unit-length vectors with a BERT-type encoder on the CPU. load() checks the
 * model folder's settings, then reads the vocabulary and weights. encode() tokenizes on the thread
 * pool, cuts the texts into passes by token count and hands each pass to forward(), which packs
 * the unmasked tokens into rows. Short passes then go to forward_phased(), which finishes one
 * phase over all rows before the next, and longer ones to forward_blocks(), where
 * schedule_blocks() moves each sequence on by itself; both end in pool_mean(). A pass works in the
 * encoder's one Workspace and pool, so the public encoding methods hold run_mutex_ throughout.
 */
#include "modules/sentence_encoder.h"

#include "modules/encoder_kernels.h"
#include "modules/safetensors.h"
#include "modules/thread_pool.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <nlohmann/json.hpp>

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <queue>

namespace sentence_encoder {

using encoder_kernels::PackedLinear;
using encoder_kernels::PANEL;
using thread_pool::ThreadPool;

namespace {
// Row blocks of the forward pass (see forward()).
constexpr int MIN_BLOCK_ROWS = 48;
// Upper bound of the automatic block size. It is also the least number of rows that
// forward_blocks() makes room for when a thread's buffers grow.
constexpr int MAX_BLOCK_ROWS = 192;
// Blocks aimed at per thread: a pass on 8 threads is cut towards 24 blocks, within the two row
// bounds above.
constexpr int BLOCKS_PER_THREAD = 3;
}  // namespace

// Cuts the texts, in order, into passes and returns the end index (exclusive) of each. The first
// text of a pass is taken whatever its length, so an oversized text gets through and the loop
// advances. With a limit of 10, lengths {5, 4, 8, 20, 3} give {2, 3, 4, 5}: 5 + 4 fit, adding 8
// would make 17, and 20 runs alone. No texts give no passes.
std::vector<std::size_t> _pass_ends(const std::vector<std::size_t>& lengths, int max_tokens)
{
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    while (start < lengths.size()) {
        std::size_t end = start;
        std::size_t tokens = 0;
        while (end < lengths.size() && (end == start || tokens + lengths[end] <= std::size_t(std::max(1, max_tokens)))) {
            tokens += lengths[end];
            ++end;
        }
        ends.push_back(end);
        start = end;
    }
    return ends;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Loading

nlohmann::json read_json(const QDir& dir, const QString& name, bool required)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    // An absent optional file reads as an empty object, so lookups by key fall back to their
    // defaults. A file that exists but cannot be opened or parsed throws even when it is optional.
    if (!f.exists()) {
        if (!required) return nlohmann::json::object();
        throw ModelError(QStringLiteral("The embedding model folder %1 is incomplete: %2 is missing.")
                             .arg(QDir::toNativeSeparators(dir.path()), name)
                             .toStdString());
    }
    if (!f.open(QIODevice::ReadOnly))
        throw ModelError(QStringLiteral("The embedding model file %1 cannot be read: %2")
                             .arg(QDir::toNativeSeparators(path), f.errorString())
                             .toStdString());
    const QByteArray bytes = f.readAll();
    // Parsing runs with exceptions off: a syntax error gives a discarded value, which becomes a
    // ModelError naming the file instead of a parser exception.
    nlohmann::json j = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw ModelError(QStringLiteral("The embedding model file %1 is damaged: it is not a JSON object.")
                             .arg(QDir::toNativeSeparators(path))
                             .toStdString());
    return j;
}

int positive_int(const nlohmann::json& j, const char* key, const QString& file)
{
    if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<long long>() <= 0 ||
        j[key].get<long long>() > 1'000'000)
        throw ModelError(QStringLiteral("The embedding model file %1 has no valid \"%2\".")
                             .arg(file, QString::fromUtf8(key))
                             .toStdString());
    return j[key].get<int>();
}

// A special token may be written as a plain string or as an object whose "content" holds the text.
// Anything else, null included, gives the fallback.
std::string token_text(const nlohmann::json& j, const char* key, const std::string& fallback)
{
    if (!j.contains(key)) return fallback;
    const auto& v = j[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_object() && v.contains("content") && v["content"].is_string()) return v["content"].get<std::string>();
    return fallback;
}

int default_threads()
{
    return std::max(1, QThread::idealThreadCount());
}

}  // namespace

namespace {

// When set, a Buffer fills the memory it newly allocates with NaN, so that a value read before it
// was written shows up in the results. Buffers that are already large enough are left as they are.
std::atomic<bool> poison_new_buffers{false};

// Floats that a pass overwrites before it reads them, so growing keeps nothing: no copy of the
// old contents and no zeroing on the calling thread while the workers wait (tens of
// milliseconds for a pass's 80 MB). The new pages are first touched by the threads that fill
// their rows, in parallel, and untouched room costs address space only.
class Buffer {
public:
    float* data() const { return data_.get(); }
    // Room for at least n floats; when it must grow, for `room` of them (at least n).
    void ensure(std::size_t n, std::size_t room)
    {
        // A request that fits keeps both the array and its contents; a larger one discards them
        // and makes pointers from data() invalid. The forward passes therefore size their buffers
        // first and take the pointers afterwards.
        if (n <= size_) return;
        data_.reset();  // before the new one, so the two are never held at once
        // With a room of 0 the buffer grows to exactly n floats, as forward_phased() asks for its
        // per-thread buffers.
        size_ = std::max(n, room);
        data_.reset(new float[size_]);
        if (poison_new_buffers.load(std::memory_order_relaxed))
            std::fill(data_.get(), data_.get() + size_, std::numeric_limits<float>::quiet_NaN());
    }

private:
    std::unique_ptr<float[]> data_;
    std::size_t size_ = 0;
};

}  // namespace

// The activations and working memory of a pass, kept between passes to save the allocations. Only
// the memory is reused: each pass writes its rows before it reads them. One pass at a time may use
// it, which run_mutex_ ensures.
struct SentenceEncoder::Workspace {
    // Working memory of one thread, picked by the thread number that the pool passes to a task, so
    // tasks running at the same time do not write to each other's buffers.
    struct Scratch {
        Buffer tmp, inter, scores, ctx, inverse_sums;
        PackedLinear keys, values;  // one head of one sequence (scheduled blocks)
    };
    // One row per token: x and ctx have hidden_size floats a row, the two qkv buffers three times
    // that, with query, key and value side by side. Only forward_blocks() uses qkv_next, and only
    // forward_phased() uses this ctx.
    Buffer x, qkv, qkv_next, ctx;
    std::vector<Scratch> scratch;
    // The rows to make room for when the pass's buffers grow: the largest pass encode() makes
    // (at most the default's), so that a run of growing passes reallocates once.
    static std::size_t rows_room(int rows, int max_batch_tokens)
    {
        // A limit below the default lowers the reserve, while one above it does not raise it. A
        // pass with more rows than either gets room for its own rows.
        return std::size_t(std::max(rows, std::min(max_batch_tokens, DEFAULT_MAX_BATCH_TOKENS)));
    }
};

// The real tokens of a forward pass, packed one sequence after another.
struct SentenceEncoder::Pass {
    // seqs follows the order of the batch, so its index is also the index of the result. ids and
    // positions run in parallel, one entry for each of the T rows. A sequence without real tokens
    // keeps its entry with len 0.
    struct Seq {
        int row = 0;
        int len = 0;
    };
    std::vector<Seq> seqs;
    std::vector<std::int32_t> ids, positions;
    int T = 0;
    int longest = 0;
};

namespace {
// 0 lets forward() choose, a positive value forces forward_blocks() with that many rows per block,
// and a negative one forces forward_phased(). It applies to all encoders in the process and is
// read once per pass.
std::atomic<int> block_rows_override{0};
}

void _poison_new_buffers(bool on)
{
    poison_new_buffers.store(on);
}

void _set_block_rows(int rows)
{
    block_rows_override.store(rows);
}

// Covers all rows with consecutive blocks. A sequence longer than `rows` is split into parts of
// its own; shorter ones are gathered whole while they fit. With rows = 100, lengths {30, 60, 20,
// 250} give rows 0-90 (two sequences), 90-110 (one), then 110-194, 194-277 and 277-360: 250 needs
// 3 parts, of 84, 83 and 83.
std::vector<PassBlock> _plan_blocks(const std::vector<int>& lengths, int rows)
{
    rows = std::max(1, rows);
    std::vector<PassBlock> blocks;
    int row = 0;
    std::size_t i = 0;
    while (i < lengths.size()) {
        const int len = std::max(0, lengths[i]);
        if (len > rows) {
            // Near-equal parts, so that no part is a sliver.
            const int parts = (len + rows - 1) / rows;
            for (int j = 0; j < parts; ++j) {
                const int size = len / parts + (j < len % parts ? 1 : 0);
                // All parts carry the same sequence index in `first`. schedule_blocks() relies on
                // that to recognise them as one unit whose parts wait for each other.
                blocks.push_back({i, i + 1, row, row + size});
                row += size;
            }
            ++i;
            continue;
        }
        const std::size_t first = i;
        const int row0 = row;
        // The first sequence seen here is no longer than `rows`, so at least one is taken and the
        // outer loop advances. Empty sequences join a block without adding rows, so a block of
        // only empty ones has row0 equal to row1.
        while (i < lengths.size() && std::max(0, lengths[i]) <= rows && row - row0 + std::max(0, lengths[i]) <= rows) {
            row += std::max(0, lengths[i]);
            ++i;
        }
        blocks.push_back({first, i, row0, row});
    }
    return blocks;
}

// Sets up the tokenizer and an empty workspace only. load() fills in the settings, weights and
// pool before it hands the object out.
SentenceEncoder::SentenceEncoder(wordpiece_tokenizer::Tokenizer tokenizer)
    : tokenizer_(std::move(tokenizer)), workspace_(std::make_unique<Workspace>())
{
}

// Defined here rather than in the header because destroying the workspace needs the complete
// Workspace type, which only this source file has.
SentenceEncoder::~SentenceEncoder() = default;

// The checks of the settings come before the vocabulary and the weights, so an unsupported model
// is refused before the large file is read. If a later step throws, the partly filled encoder is
// released by its unique_ptr.
std::unique_ptr<SentenceEncoder> SentenceEncoder::load(const QString& folder)
{
    const QDir dir(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    // An empty path needs its own refusal, because QDir takes it for the current directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw ModelError(QStringLiteral("The embedding model folder %1 does not exist. Put the all-MiniLM-L6-v2 model "
                                        "folder there, or name its place in QUENMIRA_EMBEDDING_MODEL_DIR.")
                             .arg(shown)
                             .toStdString());

    const nlohmann::json config = read_json(dir, QStringLiteral("config.json"), true);
    const nlohmann::json tok_config = read_json(dir, QStringLiteral("tokenizer_config.json"), true);
    const nlohmann::json st_config = read_json(dir, QStringLiteral("sentence_bert_config.json"), true);
    const nlohmann::json pooling = read_json(dir, QStringLiteral("1_Pooling/config.json"), true);

    const QString config_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("config.json")));
    BertConfig c;
    c.vocab_size = positive_int(config, "vocab_size", config_path);
    c.hidden_size = positive_int(config, "hidden_size", config_path);
    c.num_hidden_layers = positive_int(config, "num_hidden_layers", config_path);
    c.num_attention_heads = positive_int(config, "num_attention_heads", config_path);
    c.intermediate_size = positive_int(config, "intermediate_size", config_path);
    c.max_position_embeddings = positive_int(config, "max_position_embeddings", config_path);
    // Absent means 2, but a value that is present must be valid. It only fixes the expected shape
    // of the token type table, of which embed_rows() reads the first row.
    c.type_vocab_size = config.contains("type_vocab_size") ? positive_int(config, "type_vocab_size", config_path) : 2;
    if (config.contains("layer_norm_eps") && config["layer_norm_eps"].is_number())
        c.layer_norm_eps = config["layer_norm_eps"].get<float>();
    const auto unsupported = [&](const QString& what) {
        return ModelError(QStringLiteral("The embedding model in %1 is not supported: %2.").arg(shown, what).toStdString());
    };
    // Each head works on hidden_size / num_attention_heads columns, for example 384 / 12 = 32.
    // With a remainder the last columns would belong to no head.
    if (c.hidden_size % c.num_attention_heads != 0)
        throw unsupported(QStringLiteral("hidden_size is not a multiple of num_attention_heads"));
    if (config.value("hidden_act", std::string("gelu")) != "gelu")
        throw unsupported(QStringLiteral("the activation is not gelu"));
    if (config.value("position_embedding_type", std::string("absolute")) != "absolute")
        throw unsupported(QStringLiteral("the position embeddings are not absolute"));

    // Mean pooling must be switched on explicitly, since a missing key counts as false. It must
    // also be the only mode among these, as pool_mean() can do nothing else.
    const bool mean = pooling.value("pooling_mode_mean_tokens", false);
    const bool other = pooling.value("pooling_mode_cls_token", false) || pooling.value("pooling_mode_max_tokens", false) ||
                       pooling.value("pooling_mode_mean_sqrt_len_tokens", false);
    if (!mean || other) throw unsupported(QStringLiteral("the pooling is not the mean over tokens"));

    wordpiece_tokenizer::Options opt;
    opt.lowercase = tok_config.value("do_lower_case", true);
    opt.handle_chinese_chars = tok_config.value("tokenize_chinese_chars", true);
    // A null or absent strip_accents follows the lowercase setting, while an explicit boolean wins
    // over it. The type is tested first because value() throws on a null.
    opt.strip_accents = tok_config.contains("strip_accents") && tok_config["strip_accents"].is_boolean()
                            ? tok_config["strip_accents"].get<bool>()
                            : opt.lowercase;
    opt.unk_token = token_text(tok_config, "unk_token", opt.unk_token);
    opt.cls_token = token_text(tok_config, "cls_token", opt.cls_token);
    opt.sep_token = token_text(tok_config, "sep_token", opt.sep_token);
    opt.pad_token = token_text(tok_config, "pad_token", opt.pad_token);
    opt.mask_token = token_text(tok_config, "mask_token", opt.mask_token);

    const QString vocab_path = dir.filePath(QStringLiteral("vocab.txt"));
    if (!QFileInfo::exists(vocab_path))
        throw ModelError(
            QStringLiteral("The embedding model folder %1 is incomplete: vocab.txt is missing.").arg(shown).toStdString());
    std::unique_ptr<SentenceEncoder> m;
    try {
        m.reset(new SentenceEncoder(wordpiece_tokenizer::Tokenizer::from_vocab_file(vocab_path, opt)));
    } catch (const wordpiece_tokenizer::VocabularyError& e) {
        throw ModelError(
            QStringLiteral("The embedding model vocabulary is damaged: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
    // A token's id is its row in the word embedding table, whose size comes from config.json, so
    // the two counts have to agree.
    if (m->tokenizer_.vocab_size() != std::size_t(c.vocab_size))
        throw ModelError(
            QStringLiteral("The embedding model in %1 is damaged: vocab.txt has %2 tokens, config.json says %3.")
                .arg(shown)
                .arg(m->tokenizer_.vocab_size())
                .arg(c.vocab_size)
                .toStdString());
    m->folder_ = folder;
    m->config_ = c;
    // Capped at the size of the position table, because every token needs a row of it: 1024 in the
    // file with 512 positions gives 512.
    m->max_seq_length_ = st_config.contains("max_seq_length") && st_config["max_seq_length"].is_number_integer()
                             ? std::clamp(st_config["max_seq_length"].get<int>(), 2, c.max_position_embeddings)
                             : c.max_position_embeddings;
    // Separate from the tokenizer's own lowercase option: this one makes tokenize() lowercase the
    // whole text before the tokenizer sees it.
    m->lowercase_input_ = st_config.value("do_lower_case", false);

    const QString weights_path = dir.filePath(QStringLiteral("model.safetensors"));
    if (!QFileInfo::exists(weights_path))
        throw ModelError(QStringLiteral("The embedding model folder %1 is incomplete: model.safetensors is missing.")
                             .arg(shown)
                             .toStdString());
    try {
        const safetensors::File w = safetensors::File::open(weights_path);
        // Some weight files put "bert." before every tensor name. One probe decides the prefix for
        // all the tensors read below.
        const std::string p = w.contains("bert.embeddings.word_embeddings.weight") ? "bert." : "";
        const std::int64_t H = c.hidden_size, I = c.intermediate_size;
        auto get = [&](const std::string& name, std::vector<std::int64_t> shape) { return w.floats(p + name, shape); };
        m->word_emb_ = get("embeddings.word_embeddings.weight", {c.vocab_size, H});
        m->pos_emb_ = get("embeddings.position_embeddings.weight", {c.max_position_embeddings, H});
        m->type_emb_ = get("embeddings.token_type_embeddings.weight", {c.type_vocab_size, H});
        m->emb_ln_g_ = get("embeddings.LayerNorm.weight", {H});
        m->emb_ln_b_ = get("embeddings.LayerNorm.bias", {H});
        for (int l = 0; l < c.num_hidden_layers; ++l) {
            const std::string s = "encoder.layer." + std::to_string(l) + ".";
            Layer L;
            std::vector<float> qkv_w, qkv_b;
            // The three H x H matrices are stacked by rows into one of 3H x H, so a single product
            // yields a token's query, key and value next to each other. The order here must match
            // the offsets 0, H and 2H with which both forward passes read them.
            for (const char* part : {"query", "key", "value"}) {
                const auto wt = get(s + "attention.self." + part + ".weight", {H, H});
                const auto b = get(s + "attention.self." + part + ".bias", {H});
                qkv_w.insert(qkv_w.end(), wt.begin(), wt.end());
                qkv_b.insert(qkv_b.end(), b.begin(), b.end());
            }
            const int h = c.hidden_size, i = c.intermediate_size;
            L.qkv = encoder_kernels::pack_linear(qkv_w, qkv_b, 3 * h, h);
            L.attn_out = encoder_kernels::pack_linear(get(s + "attention.output.dense.weight", {H, H}),
                                                      get(s + "attention.output.dense.bias", {H}), h, h);
            L.ln1_g = get(s + "attention.output.LayerNorm.weight", {H});
            L.ln1_b = get(s + "attention.output.LayerNorm.bias", {H});
            L.inter = encoder_kernels::pack_linear(get(s + "intermediate.dense.weight", {I, H}),
                                                   get(s + "intermediate.dense.bias", {I}), i, h);
            L.out = encoder_kernels::pack_linear(get(s + "output.dense.weight", {H, I}), get(s + "output.dense.bias", {H}),
                                                 h, i);
            L.ln2_g = get(s + "output.LayerNorm.weight", {H});
            L.ln2_b = get(s + "output.LayerNorm.bias", {H});
            m->layers_.push_back(std::move(L));
        }
    } catch (const safetensors::FormatError& e) {
        throw ModelError(
            QStringLiteral("The embedding model weights are damaged: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
    // Each pool thread runs its own single-threaded products; OpenBLAS threads of its own would
    // compete with them for the same cores.
    openblas_set_num_threads(1);
    m->pool_ = std::make_unique<ThreadPool>(default_threads());
    return m;
}

void SentenceEncoder::set_num_threads(int threads)
{
    // Waits for a running encode, which is using the pool that is about to be replaced.
    std::lock_guard lock(run_mutex_);
    threads = std::max(1, threads);
    if (pool_ && pool_->size() == threads) return;
    // The old pool goes first, so that two sets of worker threads never exist side by side.
    pool_.reset();
    pool_ = std::make_unique<ThreadPool>(threads);
}

int SentenceEncoder::num_threads() const
{
    return pool_ ? pool_->size() : 1;
}

void SentenceEncoder::set_max_batch_tokens(int tokens)
{
    std::lock_guard lock(run_mutex_);
    max_batch_tokens_ = std::max(1, tokens);
}

int SentenceEncoder::max_batch_tokens() const
{
    std::lock_guard lock(run_mutex_);
    return max_batch_tokens_;
}

// Takes no lock, for encode() calls it from the pool's threads while holding run_mutex_: locking
// here would deadlock. It only reads members that load() has set.
wordpiece_tokenizer::Encoding SentenceEncoder::tokenize(const QString& text) const
{
    return tokenizer_.encode(lowercase_input_ ? text.toLower() : text, max_seq_length_);
}

// Returns one vector per text, in the order of the texts. The lock spans the whole call, so a
// second caller waits until all passes of the first are done.
std::vector<std::vector<float>> SentenceEncoder::encode(const std::vector<QString>& texts) const
{
    std::lock_guard lock(run_mutex_);
    std::vector<wordpiece_tokenizer::Encoding> encodings(texts.size());
    // Each task writes only the slot of its own text in a vector already at full size, so the
    // tasks need no lock.
    pool_->run(int(texts.size()), [&](int i, int) { encodings[std::size_t(i)] = tokenize(texts[std::size_t(i)]); });
    std::vector<std::vector<float>> out;
    out.reserve(texts.size());
    // Passes by token count: the work of a pass, and its memory, follow its tokens, not its texts.
    std::vector<std::size_t> lengths(encodings.size());
    for (std::size_t i = 0; i < encodings.size(); ++i) lengths[i] = encodings[i].ids.size();
    std::size_t start = 0;
    for (const std::size_t end : _pass_ends(lengths, max_batch_tokens_)) {
        // The encodings are moved out, not copied. That is possible because their lengths were
        // taken beforehand and the passes do not overlap, so each encoding is used once.
        const std::vector<wordpiece_tokenizer::Encoding> batch(std::make_move_iterator(encodings.begin() + long(start)),
                                                               std::make_move_iterator(encodings.begin() + long(end)));
        for (auto& v : forward(batch)) out.push_back(std::move(v));
        start = end;
    }
    return out;
}

// Runs the whole batch as one pass: the token limit that splits the texts in encode() is not
// applied here.
std::vector<std::vector<float>> SentenceEncoder::encode_tokens(const std::vector<wordpiece_tokenizer::Encoding>& batch) const
{
    std::lock_guard lock(run_mutex_);
    return forward(batch);
}

// The caller must hold run_mutex_, since the pass works in the shared workspace. All ids and
// positions are checked while the rows are packed, so a bad one throws before any buffer is
// touched.
std::vector<std::vector<float>> SentenceEncoder::forward(const std::vector<wordpiece_tokenizer::Encoding>& batch) const
{
    const int H = config_.hidden_size;
    Pass pass;
    pass.seqs.resize(batch.size());
    for (std::size_t s = 0; s < batch.size(); ++s) {
        const auto& e = batch[s];
        pass.seqs[s].row = int(pass.ids.size());
        for (std::size_t i = 0; i < e.ids.size(); ++i) {
            // Masked tokens are dropped, but the others keep their original position: a mask of
            // {1, 1, 0, 1} gives three rows with positions 0, 1 and 3. Ids beyond the end of the
            // mask count as real.
            if (i < e.attention_mask.size() && e.attention_mask[i] == 0) continue;
            // This check and the next keep embed_rows() inside the word and position tables, which
            // it indexes without checks of its own.
            if (e.ids[i] < 0 || e.ids[i] >= config_.vocab_size) throw std::out_of_range("token id outside the vocabulary");
            if (int(i) >= config_.max_position_embeddings) throw std::out_of_range("sequence longer than the model allows");
            pass.ids.push_back(e.ids[i]);
            pass.positions.push_back(std::int32_t(i));
        }
        pass.seqs[s].len = int(pass.ids.size()) - pass.seqs[s].row;
        pass.longest = std::max(pass.longest, pass.seqs[s].len);
    }
    pass.T = int(pass.ids.size());
    std::vector<std::vector<float>> result(batch.size(), std::vector<float>(std::size_t(H), 0.0f));
    // With no real token in the batch, each text gets the zero vector.
    if (pass.T == 0) return result;

    const int threads = pool_->size();
    const int forced = block_rows_override.load();
    // With too few rows to share out (a query), each product is split by output panels instead.
    const bool few_rows = threads > 1 && pass.T < threads * MIN_BLOCK_ROWS;
    // Unless overridden, a pass goes to forward_phased() when it has fewer than 48 rows per
    // thread, so below 384 rows on 8 threads. A single-threaded pool takes the block path at any
    // length.
    if (forced < 0 || (forced == 0 && few_rows)) {
        forward_phased(pass, result);
    } else {
        // Block size: a few blocks per thread let the others make up for a thread that the
        // machine slows; larger blocks make fewer trips of the weights from the shared cache.
        const int target = (pass.T + threads * BLOCKS_PER_THREAD - 1) / (threads * BLOCKS_PER_THREAD);
        const int tile = encoder_kernels::machine_tile_rows();
        // Rounds the target up to whole kernel tiles, then applies the bounds. 2000 rows on 8
        // threads give a target of 84, which with tiles of 16 rows becomes 96; 10,000 rows give
        // 417, cut to 192. A forced size is used as it is.
        const int rows = forced > 0 ? forced
                                    : std::clamp((target + tile - 1) / tile * tile, MIN_BLOCK_ROWS,
                                                 MAX_BLOCK_ROWS);
        forward_blocks(pass, rows, result);
    }
    return result;
}

// Expects `out` to hold H zeros: a sequence without tokens returns before the division by its
// length and keeps them. The sums run in double to limit rounding over long sequences.
void SentenceEncoder::pool_mean(const Pass& pass, std::size_t si, std::vector<float>& out) const
{
    const int H = config_.hidden_size;
    const auto& s = pass.seqs[si];
    if (s.len == 0) return;
    const float* x = workspace_->x.data();
    std::vector<double> sum(std::size_t(H), 0.0);
    for (int r = 0; r < s.len; ++r) {
        const float* xr = x + std::size_t(s.row + r) * H;
        for (int k = 0; k < H; ++k) sum[std::size_t(k)] += xr[k];
    }
    double norm = 0.0;
    for (int k = 0; k < H; ++k) {
        sum[std::size_t(k)] /= s.len;
        norm += sum[std::size_t(k)] * sum[std::size_t(k)];
    }
    // The lower bound avoids a division by zero when the mean is all zeros. Otherwise a mean of
    // {3, 4} has norm 5 and becomes {0.6, 0.8}.
    norm = std::max(std::sqrt(norm), 1e-12);
    for (int k = 0; k < H; ++k) out[std::size_t(k)] = float(sum[std::size_t(k)] / norm);
}

// Writes only rows r0 to r1 of x, so different blocks can be embedded at the same time.
void SentenceEncoder::embed_rows(const Pass& pass, int r0, int r1) const
{
    const int H = config_.hidden_size;
    float* const x = workspace_->x.data();
    for (int r = r0; r < r1; ++r) {
        float* xr = x + std::size_t(r) * H;
        const float* we = word_emb_.data() + std::size_t(pass.ids[std::size_t(r)]) * H;
        const float* pe = pos_emb_.data() + std::size_t(pass.positions[std::size_t(r)]) * H;
        // Every token gets type 0, the first row of the table, because texts are encoded singly
        // and not as pairs.
        const float* te = type_emb_.data();
        for (int k = 0; k < H; ++k) xr[k] = we[k] + pe[k] + te[k];
        encoder_kernels::layer_norm(xr, emb_ln_g_.data(), emb_ln_b_.data(), std::size_t(H), config_.layer_norm_eps);
    }
}

// Every layer phase by phase over all the rows: the query/key/value projections of all rows,
// then attention of every sequence and head, then the rest of the layer. Short inputs take it,
// their products split by output panels over the threads.
void SentenceEncoder::forward_phased(const Pass& pass, std::vector<std::vector<float>>& result) const
{
    const int H = config_.hidden_size;
    const int I = config_.intermediate_size;
    const int heads = config_.num_attention_heads;
    const int dh = H / heads;
    const int H3 = 3 * H;
    const float eps = config_.layer_norm_eps;
    const auto& seqs = pass.seqs;
    const int T = pass.T;

    const int threads = pool_->size();
    const bool few_rows = threads > 1 && T < threads * MIN_BLOCK_ROWS;
    const int target = (T + threads * BLOCKS_PER_THREAD - 1) / (threads * BLOCKS_PER_THREAD);
    const int tile = encoder_kernels::machine_tile_rows();
    // With few rows the pass is one block, so the outer runs below have a single task and the work
    // is shared out inside dense(). When a negative override sends a long pass here, the rows are
    // shared out as blocks instead.
    const int block =
        few_rows ? T : std::clamp((target + tile - 1) / tile * tile, MIN_BLOCK_ROWS, MAX_BLOCK_ROWS);
    const int blocks = (T + block - 1) / block;
    const int longest = pass.longest;

    Workspace& ws = *workspace_;
    const std::size_t room = ws.rows_room(T, max_batch_tokens_);
    ws.x.ensure(std::size_t(T) * H, room * H);
    ws.qkv.ensure(std::size_t(T) * H3, room * H3);
    ws.ctx.ensure(std::size_t(T) * H, room * H);
    if (ws.scratch.size() < std::size_t(threads)) ws.scratch.resize(std::size_t(threads));
    for (std::size_t t = 0; t < std::size_t(threads); ++t) {
        if (!few_rows || t == 0) {  // split products use the calling thread's buffers for all rows
            ws.scratch[t].tmp.ensure(std::size_t(block) * H, 0);
            ws.scratch[t].inter.ensure(std::size_t(block) * I, 0);
        }
        // A task scores one head of a whole sequence at once, which takes len x len floats.
        // Attention tasks are spread over the threads in both cases, so each thread needs this
        // buffer.
        ws.scratch[t].scores.ensure(std::size_t(longest) * longest, 0);
    }
    float* const x = ws.x.data();
    float* const qkv = ws.qkv.data();
    float* const ctx = ws.ctx.data();
    auto& scratch = ws.scratch;
    using Scratch = Workspace::Scratch;

    // One dense layer over `rows` rows of `in` (rows of w.k floats) into rows of w.n floats, by
    // the calling task alone or split by output panels.
    auto dense = [&](const float* in, int rows, const PackedLinear& w, const float* res, float* out, bool gelu) {
        const std::size_t ld_in = std::size_t(w.k), ld = std::size_t(w.n);
        const int panels = w.panel_count();
        if (!few_rows) return encoder_kernels::dense(in, rows, ld_in, w, res, ld, out, ld, gelu, 0, panels);
        // Rounding the share up may leave threads without work: 9 panels on 8 threads make shares
        // of 2 and so 5 tasks, the last with a single panel.
        const int share = (panels + threads - 1) / threads;
        pool_->run((panels + share - 1) / share, [&](int t, int) {
            encoder_kernels::dense(in, rows, ld_in, w, res, ld, out, ld, gelu, t * share, std::min(panels, (t + 1) * share));
        });
    };

    // Embeddings, LayerNorm, then the first layer's query/key/value projection.
    pool_->run(blocks, [&](int b, int) {
        const int r0 = b * block, r1 = std::min(T, r0 + block);
        embed_rows(pass, r0, r1);
        dense(x + std::size_t(r0) * H, r1 - r0, layers_.front().qkv, nullptr, qkv + std::size_t(r0) * H3, false);
    });

    // Attention tasks, longest sequences first so that the last tasks are the short ones.
    std::vector<int> order(seqs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return seqs[std::size_t(a)].len > seqs[std::size_t(b)].len; });
    const float scale = 1.0f / std::sqrt(float(dh));

    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const Layer& L = layers_[l];
        pool_->run(int(seqs.size()) * heads, [&](int task, int thread) {
            // A task number stands for a sequence and a head: with 12 heads, task 29 is head 5 of
            // the third longest sequence (29 / 12 = 2, 29 % 12 = 5).
            const auto& s = seqs[std::size_t(order[std::size_t(task / heads)])];
            const int h = task % heads;
            if (s.len == 0) return;
            float* scores = scratch[std::size_t(thread)].scores.data();
            // Head h owns dh columns in each third of a row. The stride H3 in the products below
            // steps from one token to the next.
            const float* q = qkv + std::size_t(s.row) * H3 + h * dh;
            const float* k = q + H;
            const float* v = q + 2 * H;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.len, s.len, dh, scale, q, H3, k, H3, 0.0f, scores, s.len);
            for (int r = 0; r < s.len; ++r) encoder_kernels::softmax(scores + std::size_t(r) * s.len, std::size_t(s.len));
            // Weighted sum of the values, written to this head's columns of the sequence's rows in
            // ctx. No other task writes there, so the heads run in parallel without a lock.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.len, dh, s.len, 1.0f, scores, s.len, v, H3, 0.0f,
                        ctx + std::size_t(s.row) * H + h * dh, H);
        });

        const Layer* next = l + 1 < layers_.size() ? &layers_[l + 1] : nullptr;
        pool_->run(blocks, [&](int b, int thread) {
            const int r0 = b * block, r1 = std::min(T, r0 + block);
            const int rows = r1 - r0;
            Scratch& sc = scratch[std::size_t(thread)];
            float* xr = x + std::size_t(r0) * H;
            // Attention output projection, residual, LayerNorm.
            dense(ctx + std::size_t(r0) * H, rows, L.attn_out, xr, sc.tmp.data(), false);
            for (int r = 0; r < rows; ++r)
                encoder_kernels::layer_norm(sc.tmp.data() + std::size_t(r) * H, L.ln1_g.data(), L.ln1_b.data(),
                                            std::size_t(H), eps);
            // Feed-forward: GELU(x W1 + b1) W2 + b2, residual, LayerNorm.
            dense(sc.tmp.data(), rows, L.inter, nullptr, sc.inter.data(), true);
            // tmp serves twice, as the input of the step before and as the residual added here,
            // which is why the wide intermediate result needs a buffer of its own.
            dense(sc.inter.data(), rows, L.out, sc.tmp.data(), xr, false);
            for (int r = 0; r < rows; ++r)
                encoder_kernels::layer_norm(xr + std::size_t(r) * H, L.ln2_g.data(), L.ln2_b.data(), std::size_t(H), eps);
            // Overwrites this layer's queries, keys and values. That is possible because the
            // attention run over all sequences has ended by now.
            if (next) dense(xr, rows, next->qkv, nullptr, qkv + std::size_t(r0) * H3, false);
        });
    }

    // Mean over each sequence's tokens, then unit length.
    pool_->run(int(seqs.size()), [&](int si, int) { pool_mean(pass, std::size_t(si), result[std::size_t(si)]); });
}

namespace {

// Runs run(stage, block, thread) for every stage and block on the pool's threads, where a
// block's stage starts only when every block of its unit has finished the stage before; then
// done(unit's first block) once per unit. The first failure ends the run and is rethrown.
void schedule_blocks(ThreadPool& pool, const std::vector<PassBlock>& blocks, int stages,
                     const std::function<void(int, int, int)>& run, const std::function<void(int)>& done)
{
    const int nblocks = int(blocks.size());
    // With nothing to do, neither run nor done is called.
    if (nblocks == 0 || stages <= 0) return;
    // Units: the blocks whose next layer waits for them all (the parts of one sequence, or one
    // block of whole sequences). A unit's blocks are consecutive.
    std::vector<int> unit_of(static_cast<std::size_t>(nblocks)), unit_first, unit_size;
    for (int b = 0; b < nblocks; ++b) {
        // A change of `first` starts a new unit. The parts of a long sequence have to advance
        // together, because the attention of each part reads the keys and values that all the
        // parts wrote in the stage before.
        if (b == 0 || blocks[std::size_t(b)].first != blocks[std::size_t(b) - 1].first) {
            unit_first.push_back(b);
            unit_size.push_back(0);
        }
        unit_of[std::size_t(b)] = int(unit_first.size()) - 1;
        ++unit_size.back();
    }
    const int units = int(unit_first.size());
    // Within a layer the largest units go first, so that the last blocks to run are small.
    std::vector<int> unit_rows(static_cast<std::size_t>(units), 0);
    for (int b = 0; b < nblocks; ++b)
        unit_rows[std::size_t(unit_of[std::size_t(b)])] += blocks[std::size_t(b)].row1 - blocks[std::size_t(b)].row0;
    std::vector<int> by_size(static_cast<std::size_t>(units));
    for (int u = 0; u < units; ++u) by_size[std::size_t(u)] = u;
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](int a, int b) { return unit_rows[std::size_t(a)] > unit_rows[std::size_t(b)]; });
    // rank is a block's place in the largest-first order and block_at its inverse. Units of 90, 20
    // and 250 rows, the last in three blocks, give those three ranks 0 to 2, the 90 rows rank 3
    // and the 20 rows rank 4.
    std::vector<int> rank(static_cast<std::size_t>(nblocks)), block_at(static_cast<std::size_t>(nblocks));
    {
        int next_rank = 0;
        for (int u : by_size)
            for (int j = 0; j < unit_size[std::size_t(u)]; ++j) {
                const int b = unit_first[std::size_t(u)] + j;
                rank[std::size_t(b)] = next_rank;
                block_at[std::size_t(next_rank++)] = b;
            }
    }

    // Ready blocks by (stage, rank): the lowest stage first keeps the threads near one layer, so
    // that only a layer or two of weights compete for the shared cache.
    std::mutex mutex;
    std::condition_variable wake;
    // A key is stage * nblocks + rank, and std::greater puts the smallest on top. With 5 blocks,
    // rank 3 in stage 2 has key 13, which is decoded below as 13 / 5 = 2 and 13 % 5 = 3.
    std::priority_queue<long, std::vector<long>, std::greater<>> ready;
    // Blocks of each unit still to finish in its current stage. One counter per unit is enough,
    // since its blocks are never in different stages. The mutex guards it, the queue, units_left
    // and the failure state.
    std::vector<int> remaining(unit_size);
    int units_left = units;
    bool failed = false;
    std::exception_ptr error;
    for (int b = 0; b < nblocks; ++b) ready.push(rank[std::size_t(b)]);

    pool.run(pool.size(), [&](int, int thread) {
        for (;;) {
            long key = 0;
            {
                std::unique_lock lock(mutex);
                // An empty queue does not mean the end: the blocks still running may release more.
                // Only a failure or the last finished unit lets a waiting thread leave.
                wake.wait(lock, [&] { return failed || units_left == 0 || !ready.empty(); });
                if (failed || ready.empty()) return;
                key = ready.top();
                ready.pop();
            }
            const int stage = int(key / nblocks);
            const int b = block_at[std::size_t(key % nblocks)];
            const int u = unit_of[std::size_t(b)];
            bool finished = false;
            try {
                run(stage, b, thread);
                // In the last stage the thread that brings the counter to zero calls done(), when
                // all rows of the unit are final. The lock is released first, so that others can
                // go on fetching blocks meanwhile.
                if (stage + 1 == stages) {
                    std::unique_lock lock(mutex);
                    finished = --remaining[std::size_t(u)] == 0;
                    lock.unlock();
                    if (finished) done(unit_first[std::size_t(u)]);
                }
            } catch (...) {
                // A failure in run() or done() lands here. The first exception is kept, waiting
                // threads are woken to leave, and busy ones stop after their current block.
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                failed = true;
                wake.notify_all();
                return;
            }
            if (stage + 1 == stages) {
                if (!finished) continue;
                std::lock_guard lock(mutex);
                // A unit counts as finished only after its done() has returned. The last one wakes
                // the threads that are still waiting for blocks.
                if (--units_left == 0) wake.notify_all();
                continue;
            }
            {
                std::lock_guard lock(mutex);
                if (--remaining[std::size_t(u)] > 0) continue;
                // The counter is reset under the same lock that queues the next stage, before any
                // of those blocks can finish and count it down.
                remaining[std::size_t(u)] = unit_size[std::size_t(u)];
                const int first = unit_first[std::size_t(u)];
                for (int j = 0; j < unit_size[std::size_t(u)]; ++j)
                    ready.push(long(stage + 1) * nblocks + rank[std::size_t(first + j)]);
            }
            // A single new block needs one more thread at most, as this thread also goes back to
            // the queue. Several parts can occupy several threads.
            if (unit_size[std::size_t(u)] > 1) {
                wake.notify_all();
            } else {
                wake.notify_one();
            }
        }
    });
    // Runs on the calling thread, after all worker loops have ended, so nothing still uses the
    // caller's data when the exception leaves.
    if (error) std::rethrow_exception(error);
}

}  // namespace

// Runs the scheduler alone on a temporary pool, without a model; a thread count below one becomes
// one.
void _run_blocks(const std::vector<PassBlock>& blocks, int stages, int threads,
                 const std::function<void(int, int, int)>& run, const std::function<void(int)>& done)
{
    ThreadPool pool(std::max(1, threads));
    schedule_blocks(pool, blocks, stages, run, done);
}

// Blocks of whole sequences, or parts of one long sequence, each carried through a whole layer
// by one thread: attention for the block's rows, the output projection, the feed-forward and
// the next layer's query/key/value projection, all on activations that stay in that core's
// cache. There are no barriers between layers: a block's next layer waits only for the blocks
// of its own sequences, so threads never idle while any sequence can move on, and a thread the
// machine takes away holds up one sequence, not the pass. The query/key/value rows alternate
// between two buffers by layer, because a part of a sequence may reach the next layer while
// another part still reads this layer's keys and values.
void SentenceEncoder::forward_blocks(const Pass& pass, int block_rows, std::vector<std::vector<float>>& result) const
{
    const int H = config_.hidden_size;
    const int I = config_.intermediate_size;
    const int heads = config_.num_attention_heads;
    const int dh = H / heads;
    const int H3 = 3 * H;
    const float eps = config_.layer_norm_eps;
    const auto& seqs = pass.seqs;
    const int T = pass.T;
    const int threads = pool_->size();

    std::vector<int> lengths(seqs.size());
    for (std::size_t i = 0; i < seqs.size(); ++i) lengths[i] = seqs[i].len;
    const std::vector<PassBlock> blocks = _plan_blocks(lengths, block_rows);
    int widest = 0;
    for (const auto& b : blocks) widest = std::max(widest, b.row1 - b.row0);

    Workspace& ws = *workspace_;
    const std::size_t room = ws.rows_room(T, max_batch_tokens_);
    ws.x.ensure(std::size_t(T) * H, room * H);
    ws.qkv.ensure(std::size_t(T) * H3, room * H3);
    // A model with a single layer has no next projection to write and needs no second buffer.
    if (layers_.size() > 1) ws.qkv_next.ensure(std::size_t(T) * H3, room * H3);
    if (ws.scratch.size() < std::size_t(threads)) ws.scratch.resize(std::size_t(threads));
    // Each thread's buffers with room for the largest block and the longest sequence.
    const std::size_t block_room = std::size_t(std::max(widest, MAX_BLOCK_ROWS));
    // Rounds the length of a score row up to whole panels, as ld_s does in run_block: with panels
    // of 16, 100 tokens take 112 floats.
    const auto padded = [](int n) { return std::size_t((n + PANEL - 1) / PANEL * PANEL); };
    for (auto& sc : ws.scratch) {
        sc.tmp.ensure(std::size_t(widest) * H, block_room * H);
        sc.ctx.ensure(std::size_t(widest) * H, block_room * H);
        sc.inter.ensure(std::size_t(widest) * I, block_room * I);
        sc.inverse_sums.ensure(std::size_t(widest), block_room);
        // A block scores only its own rows against the whole sequence, so this is block rows times
        // sequence length, not the length squared as in forward_phased().
        sc.scores.ensure(std::size_t(widest) * padded(pass.longest),
                         block_room * padded(std::max(pass.longest, max_seq_length_)));
    }
    float* const x = ws.x.data();
    // Layer l reads buffer l % 2 and writes the next layer's rows into the other. Two are enough:
    // a sequence enters layer l + 1, which overwrites what layer l read, only after all its parts
    // have finished layer l.
    float* const qkv_buf[2] = {ws.qkv.data(), layers_.size() > 1 ? ws.qkv_next.data() : ws.qkv.data()};
    const float scale = 1.0f / std::sqrt(float(dh));
    const int stages = int(layers_.size()) + 1;  // the embeddings, then each layer

    auto dense = [](const float* in, int rows, const PackedLinear& w, const float* res, float* out, bool gelu) {
        encoder_kernels::dense(in, rows, std::size_t(w.k), w, res, std::size_t(w.n), out, std::size_t(w.n), gelu, 0,
                               w.panel_count());
    };

    // Called by several threads at once. A call writes only its block's rows of x and of the next
    // qkv buffer, plus its thread's scratch; from other parts of a sequence it only reads this
    // layer's keys and values.
    auto run_block = [&](int stage, int b, int thread) {
        const PassBlock& blk = blocks[std::size_t(b)];
        const int r0 = blk.row0, rows = blk.row1 - blk.row0;
        // A block of empty sequences has no work, but it still passes through every stage, so the
        // scheduler's counts come out right.
        if (rows == 0) return;
        float* xr = x + std::size_t(r0) * H;
        if (stage == 0) {
            embed_rows(pass, r0, blk.row1);
            dense(xr, rows, layers_.front().qkv, nullptr, qkv_buf[0] + std::size_t(r0) * H3, false);
            return;
        }
        const std::size_t l = std::size_t(stage - 1);
        const Layer& L = layers_[l];
        const float* qkv = qkv_buf[l % 2];
        auto& sc = ws.scratch[std::size_t(thread)];
        for (std::size_t si = blk.first; si < blk.last; ++si) {
            const auto& s = seqs[si];
            // The part of the sequence that lies in this block. For a block of rows 194-277 and a
            // sequence of 250 rows from row 110, it is 194 to 277, so m = 83; a whole sequence in
            // the block gives all its rows.
            const int q0 = std::max(r0, s.row), q1 = std::min(blk.row1, s.row + s.len);
            if (q1 <= q0) continue;
            const int m = q1 - q0;
            // Per head: the keys (scaled) and values packed as the product kernel reads its
            // weights, so that both attention products run on it, with no copies of their own.
            const int ld_s = (s.len + PANEL - 1) / PANEL * PANEL;
            float* scores = sc.scores.data();
            float* inverse_sums = sc.inverse_sums.data();
            for (int h = 0; h < heads; ++h) {
                // Queries start at the block's own rows, but keys and values start at the
                // sequence's first row, because each token attends to the whole sequence even when
                // it is split.
                const float* q = qkv + std::size_t(q0) * H3 + h * dh;
                const float* k = qkv + std::size_t(s.row) * H3 + H + h * dh;
                const float* v = k + H;
                encoder_kernels::pack_keys(sc.keys, k, s.len, std::size_t(H3), dh, scale);
                encoder_kernels::pack_values(sc.values, v, s.len, std::size_t(H3), dh);
                encoder_kernels::dense(q, m, std::size_t(H3), sc.keys, nullptr, 0, scores, std::size_t(ld_s), false, 0,
                                       sc.keys.panel_count());
                // Leaves the weights undivided and keeps the inverse of each row's sum for later.
                // Weights {1, 3} on values {2, 6} give 20, and 20 * 0.25 = 5, the same as 0.25 * 2
                // + 0.75 * 6. That takes dh multiplications a row instead of one per token of the
                // sequence.
                for (int r = 0; r < m; ++r)
                    inverse_sums[std::size_t(r)] =
                        encoder_kernels::softmax_unscaled(scores + std::size_t(r) * std::size_t(ld_s), std::size_t(s.len));
                // The scratch rows count from the start of the block, not of the pass, hence q0 -
                // r0.
                float* ctx = sc.ctx.data() + std::size_t(q0 - r0) * H + h * dh;
                encoder_kernels::dense(scores, m, std::size_t(ld_s), sc.values, nullptr, 0, ctx, std::size_t(H), false, 0,
                                       sc.values.panel_count());
                // The softmax's division, on the head's outputs instead of on every score.
                for (int r = 0; r < m; ++r) {
                    float* c = ctx + std::size_t(r) * std::size_t(H);
                    const float inv = inverse_sums[std::size_t(r)];
                    for (int j = 0; j < dh; ++j) c[j] *= inv;
                }
            }
        }
        // Attention output projection, residual, LayerNorm.
        dense(sc.ctx.data(), rows, L.attn_out, xr, sc.tmp.data(), false);
        for (int r = 0; r < rows; ++r)
            encoder_kernels::layer_norm(sc.tmp.data() + std::size_t(r) * H, L.ln1_g.data(), L.ln1_b.data(), std::size_t(H),
                                        eps);
        // Feed-forward: GELU(x W1 + b1) W2 + b2, residual, LayerNorm.
        dense(sc.tmp.data(), rows, L.inter, nullptr, sc.inter.data(), true);
        dense(sc.inter.data(), rows, L.out, sc.tmp.data(), xr, false);
        for (int r = 0; r < rows; ++r)
            encoder_kernels::layer_norm(xr + std::size_t(r) * H, L.ln2_g.data(), L.ln2_b.data(), std::size_t(H), eps);
        // The last layer has no successor; its rows in x are what pool_mean() reads.
        if (l + 1 < layers_.size())
            dense(xr, rows, layers_[l + 1].qkv, nullptr, qkv_buf[(l + 1) % 2] + std::size_t(r0) * H3, false);
    };

    // The scheduler passes a unit's first block. Its sequence range covers the whole unit, also
    // for a split sequence, whose parts all name the same one. Units have different sequences, so
    // they write different results.
    schedule_blocks(*pool_, blocks, stages, run_block, [&](int b) {
        const PassBlock& first = blocks[std::size_t(b)];
        for (std::size_t si = first.first; si < first.last; ++si) pool_mean(pass, si, result[si]);
    });
}

}  // namespace sentence_encoder
