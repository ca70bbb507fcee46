#include "modules/sentence_encoder.h"

#include "modules/safetensors.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <nlohmann/json.hpp>

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

// The element-wise kernels are built twice on x86-64 ELF targets, for AVX2+FMA machines and for
// any x86-64; the loader picks one at start (ifunc). Matrix products dispatch inside OpenBLAS.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_ADDRESS__)
#define QM_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QM_KERNEL
#endif

namespace sentence_encoder {

// ---------------------------------------------------------------------------------------------
// Thread pool: the calling thread and threads-1 workers take tasks from a shared counter.

class ThreadPool {
public:
    explicit ThreadPool(int threads)
    {
        for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
    }
    ~ThreadPool()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (auto& t : workers_) t.join();
    }
    int size() const { return int(workers_.size()) + 1; }

    // Runs fn(task, thread) for every task in [0, tasks); `thread` is in [0, size()).
    void run(int tasks, const std::function<void(int, int)>& fn)
    {
        if (tasks <= 0) return;
        if (workers_.empty() || tasks == 1) {
            for (int t = 0; t < tasks; ++t) fn(t, 0);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            job_ = &fn;
            tasks_ = tasks;
            next_.store(0);
            busy_ = int(workers_.size());
            error_ = nullptr;
            ++generation_;
        }
        start_.notify_all();
        take_tasks(0);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
        if (error_) std::rethrow_exception(error_);
    }

private:
    void take_tasks(int thread)
    {
        for (int t = next_.fetch_add(1); t < tasks_; t = next_.fetch_add(1)) {
            try {
                (*job_)(t, thread);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                next_.store(tasks_);
            }
        }
    }
    void work(int thread)
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                start_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            take_tasks(thread);
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int, int)>* job_ = nullptr;
    int tasks_ = 0;
    std::atomic<int> next_{0};
    int busy_ = 0;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

// ---------------------------------------------------------------------------------------------
// Element-wise kernels. Written as plain loops over fixed-width lanes so that the compiler
// vectorises them; no -ffast-math, so results do not depend on the build's flags.

namespace {

constexpr int LANES = 8;

// e^x for x <= 0 (softmax arguments after the row maximum is subtracted): x = n ln 2 + r with
// the two-part ln 2 of Cody and Waite, e^r by the single-precision polynomial of Cephes.
inline float exp_nonpositive(float x)
{
    x = x < -87.0f ? -87.0f : x;
    const float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;  // round to nearest
    const float r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float e = p * (r * r) + r + 1.0f;
    return e * std::bit_cast<float>(std::uint32_t(std::int32_t(n) + 127) << 23);
}

// erf(x) as a rational function, accurate to a few units in the last place of a float; +/-1
// beyond |x| = 4 (the same approximation Eigen and XLA use for single precision).
inline float erf_approx(float a)
{
    const float x = a > 4.0f ? 4.0f : (a < -4.0f ? -4.0f : a);
    const float x2 = x * x;
    float p = -2.72614225801306e-10f;
    p = p * x2 + 2.77068142495902e-08f;
    p = p * x2 + -2.10102402082508e-06f;
    p = p * x2 + -5.69250639462346e-05f;
    p = p * x2 + -7.34990630326855e-04f;
    p = p * x2 + -2.95459980854025e-03f;
    p = p * x2 + -1.60960333262415e-02f;
    p = p * x;
    float q = -1.45660718464996e-05f;
    q = q * x2 + -2.13374055278905e-04f;
    q = q * x2 + -1.68282697438203e-03f;
    q = q * x2 + -7.37332916720468e-03f;
    q = q * x2 + -1.42647390514189e-02f;
    return p / q;
}

}  // namespace

QM_KERNEL void _gelu(float* x, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + erf_approx(v * 0.707106781186547524f));
    }
}

QM_KERNEL void _softmax(float* x, std::size_t n)
{
    if (n == 0) return;
    float mx[LANES];
    for (int j = 0; j < LANES; ++j) mx[j] = x[0];
    std::size_t i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int j = 0; j < LANES; ++j) mx[j] = x[i + j] > mx[j] ? x[i + j] : mx[j];
    float m = x[0];
    for (int j = 0; j < LANES; ++j) m = mx[j] > m ? mx[j] : m;
    for (; i < n; ++i) m = x[i] > m ? x[i] : m;
    for (std::size_t k = 0; k < n; ++k) x[k] = exp_nonpositive(x[k] - m);
    float acc[LANES] = {};
    i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int j = 0; j < LANES; ++j) acc[j] += x[i + j];
    float sum = 0.0f;
    for (int j = 0; j < LANES; ++j) sum += acc[j];
    for (; i < n; ++i) sum += x[i];
    const float inv = 1.0f / sum;
    for (std::size_t k = 0; k < n; ++k) x[k] *= inv;
}

QM_KERNEL void _layer_norm(float* x, const float* gamma, const float* beta, std::size_t n, float eps)
{
    float acc[LANES] = {};
    std::size_t i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int j = 0; j < LANES; ++j) acc[j] += x[i + j];
    float sum = 0.0f;
    for (int j = 0; j < LANES; ++j) sum += acc[j];
    for (; i < n; ++i) sum += x[i];
    const float mean = sum / float(n);

    float sq[LANES] = {};
    i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int j = 0; j < LANES; ++j) {
            const float d = x[i + j] - mean;
            sq[j] += d * d;
        }
    float var = 0.0f;
    for (int j = 0; j < LANES; ++j) var += sq[j];
    for (; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
    const float inv = 1.0f / std::sqrt(var / float(n) + eps);
    for (std::size_t k = 0; k < n; ++k) x[k] = (x[k] - mean) * inv * gamma[k] + beta[k];
}

namespace {

QM_KERNEL void add_rows(float* out, std::size_t ldo, const float* a, std::size_t lda, const float* b, std::size_t rows,
                        std::size_t n)
{
    // out[r][k] = a[r][k] + b[k]; a may be null (then only b is written).
    for (std::size_t r = 0; r < rows; ++r) {
        float* o = out + r * ldo;
        if (a) {
            const float* ar = a + r * lda;
            for (std::size_t k = 0; k < n; ++k) o[k] = ar[k] + b[k];
        } else {
            std::memcpy(o, b, n * sizeof(float));
        }
    }
}

// out[rows x n0..n1) = in[rows x k] * W[n0..n1)^T + b (+ res), then GELU when asked; W is stored
// as [n x k] (the layout of a torch Linear weight); out and res have rows of n floats.
void dense_columns(const float* in, int rows, int k, const float* w, const float* b, int n, const float* res, float* out,
                   bool gelu, int n0, int n1)
{
    const int cols = n1 - n0;
    add_rows(out + n0, std::size_t(n), res ? res + n0 : nullptr, std::size_t(n), b + n0, std::size_t(rows), std::size_t(cols));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, cols, k, 1.0f, in, k, w + std::size_t(n0) * k, k, 1.0f,
                out + n0, n);
    if (gelu)
        for (int r = 0; r < rows; ++r) _gelu(out + std::size_t(r) * n + n0, std::size_t(cols));
}

// ---------------------------------------------------------------------------------------------
// Loading

nlohmann::json read_json(const QDir& dir, const QString& name, bool required)
{
    const QString path = dir.filePath(name);
    QFile f(path);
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
    nlohmann::json j = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw ModelError(QStringLiteral("The embedding model file %1 is damaged: it is not a JSON object.")
                             .arg(QDir::toNativeSeparators(path))
                             .toStdString());
    return j;
}

int positive_int(const nlohmann::json& j, const char* key, const QString& file)
{
    if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<long long>() <= 0
        || j[key].get<long long>() > 1'000'000)
        throw ModelError(QStringLiteral("The embedding model file %1 has no valid \"%2\".")
                             .arg(file, QString::fromUtf8(key))
                             .toStdString());
    return j[key].get<int>();
}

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

SentenceEncoder::SentenceEncoder(wordpiece_tokenizer::Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}

SentenceEncoder::~SentenceEncoder() = default;

std::unique_ptr<SentenceEncoder> SentenceEncoder::load(const QString& folder)
{
    const QDir dir(folder);
    const QString shown = QDir::toNativeSeparators(folder);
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
    c.type_vocab_size = config.contains("type_vocab_size") ? positive_int(config, "type_vocab_size", config_path) : 2;
    if (config.contains("layer_norm_eps") && config["layer_norm_eps"].is_number())
        c.layer_norm_eps = config["layer_norm_eps"].get<float>();
    const auto unsupported = [&](const QString& what) {
        return ModelError(QStringLiteral("The embedding model in %1 is not supported: %2.").arg(shown, what).toStdString());
    };
    if (c.hidden_size % c.num_attention_heads != 0)
        throw unsupported(QStringLiteral("hidden_size is not a multiple of num_attention_heads"));
    if (config.value("hidden_act", std::string("gelu")) != "gelu")
        throw unsupported(QStringLiteral("the activation is not gelu"));
    if (config.value("position_embedding_type", std::string("absolute")) != "absolute")
        throw unsupported(QStringLiteral("the position embeddings are not absolute"));

    const bool mean = pooling.value("pooling_mode_mean_tokens", false);
    const bool other = pooling.value("pooling_mode_cls_token", false) || pooling.value("pooling_mode_max_tokens", false)
        || pooling.value("pooling_mode_mean_sqrt_len_tokens", false);
    if (!mean || other) throw unsupported(QStringLiteral("the pooling is not the mean over tokens"));

    wordpiece_tokenizer::Options opt;
    opt.lowercase = tok_config.value("do_lower_case", true);
    opt.handle_chinese_chars = tok_config.value("tokenize_chinese_chars", true);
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
        throw ModelError(QStringLiteral("The embedding model folder %1 is incomplete: vocab.txt is missing.").arg(shown).toStdString());
    std::unique_ptr<SentenceEncoder> m;
    try {
        m.reset(new SentenceEncoder(wordpiece_tokenizer::Tokenizer::from_vocab_file(vocab_path, opt)));
    } catch (const wordpiece_tokenizer::VocabularyError& e) {
        throw ModelError(QStringLiteral("The embedding model vocabulary is damaged: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
    if (m->tokenizer_.vocab_size() != std::size_t(c.vocab_size))
        throw ModelError(QStringLiteral("The embedding model in %1 is damaged: vocab.txt has %2 tokens, config.json says %3.")
                             .arg(shown)
                             .arg(m->tokenizer_.vocab_size())
                             .arg(c.vocab_size)
                             .toStdString());
    m->folder_ = folder;
    m->config_ = c;
    m->max_seq_length_ = st_config.contains("max_seq_length") && st_config["max_seq_length"].is_number_integer()
        ? std::clamp(st_config["max_seq_length"].get<int>(), 2, c.max_position_embeddings)
        : c.max_position_embeddings;
    m->lowercase_input_ = st_config.value("do_lower_case", false);

    const QString weights_path = dir.filePath(QStringLiteral("model.safetensors"));
    if (!QFileInfo::exists(weights_path))
        throw ModelError(QStringLiteral("The embedding model folder %1 is incomplete: model.safetensors is missing.").arg(shown).toStdString());
    try {
        const safetensors::File w = safetensors::File::open(weights_path);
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
            for (const char* part : {"query", "key", "value"}) {
                const auto wt = get(s + "attention.self." + part + ".weight", {H, H});
                const auto b = get(s + "attention.self." + part + ".bias", {H});
                L.qkv_w.insert(L.qkv_w.end(), wt.begin(), wt.end());
                L.qkv_b.insert(L.qkv_b.end(), b.begin(), b.end());
            }
            L.attn_out_w = get(s + "attention.output.dense.weight", {H, H});
            L.attn_out_b = get(s + "attention.output.dense.bias", {H});
            L.ln1_g = get(s + "attention.output.LayerNorm.weight", {H});
            L.ln1_b = get(s + "attention.output.LayerNorm.bias", {H});
            L.inter_w = get(s + "intermediate.dense.weight", {I, H});
            L.inter_b = get(s + "intermediate.dense.bias", {I});
            L.out_w = get(s + "output.dense.weight", {H, I});
            L.out_b = get(s + "output.dense.bias", {H});
            L.ln2_g = get(s + "output.LayerNorm.weight", {H});
            L.ln2_b = get(s + "output.LayerNorm.bias", {H});
            m->layers_.push_back(std::move(L));
        }
    } catch (const safetensors::FormatError& e) {
        throw ModelError(QStringLiteral("The embedding model weights are damaged: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
    // Each pool thread runs its own single-threaded products; OpenBLAS threads of its own would
    // compete with them for the same cores.
    openblas_set_num_threads(1);
    m->pool_ = std::make_unique<ThreadPool>(default_threads());
    return m;
}

void SentenceEncoder::set_num_threads(int threads)
{
    std::lock_guard lock(run_mutex_);
    threads = std::max(1, threads);
    if (pool_ && pool_->size() == threads) return;
    pool_.reset();
    pool_ = std::make_unique<ThreadPool>(threads);
}

int SentenceEncoder::num_threads() const
{
    return pool_ ? pool_->size() : 1;
}

wordpiece_tokenizer::Encoding SentenceEncoder::tokenize(const QString& text) const
{
    return tokenizer_.encode(lowercase_input_ ? text.toLower() : text, max_seq_length_);
}

std::vector<std::vector<float>> SentenceEncoder::encode(const std::vector<QString>& texts) const
{
    std::lock_guard lock(run_mutex_);
    std::vector<std::vector<float>> out;
    out.reserve(texts.size());
    for (std::size_t start = 0; start < texts.size(); start += BATCH_SIZE) {
        const std::size_t end = std::min(texts.size(), start + BATCH_SIZE);
        std::vector<wordpiece_tokenizer::Encoding> batch(end - start);
        pool_->run(int(end - start), [&](int i, int) { batch[std::size_t(i)] = tokenize(texts[start + std::size_t(i)]); });
        for (auto& v : forward(batch)) out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::vector<float>> SentenceEncoder::encode_tokens(const std::vector<wordpiece_tokenizer::Encoding>& batch) const
{
    std::lock_guard lock(run_mutex_);
    return forward(batch);
}

std::vector<std::vector<float>> SentenceEncoder::forward(const std::vector<wordpiece_tokenizer::Encoding>& batch) const
{
    const int H = config_.hidden_size;
    const int I = config_.intermediate_size;
    const int heads = config_.num_attention_heads;
    const int dh = H / heads;
    const int H3 = 3 * H;
    const float eps = config_.layer_norm_eps;

    // Pack the real tokens of every sequence one after another.
    struct Seq {
        int row = 0;
        int len = 0;
    };
    std::vector<Seq> seqs(batch.size());
    std::vector<std::int32_t> ids, positions;
    for (std::size_t s = 0; s < batch.size(); ++s) {
        const auto& e = batch[s];
        seqs[s].row = int(ids.size());
        for (std::size_t i = 0; i < e.ids.size(); ++i) {
            if (i < e.attention_mask.size() && e.attention_mask[i] == 0) continue;
            if (e.ids[i] < 0 || e.ids[i] >= config_.vocab_size)
                throw std::out_of_range("token id outside the vocabulary");
            if (int(i) >= config_.max_position_embeddings) throw std::out_of_range("sequence longer than the model allows");
            ids.push_back(e.ids[i]);
            positions.push_back(std::int32_t(i));
        }
        seqs[s].len = int(ids.size()) - seqs[s].row;
    }
    const int T = int(ids.size());
    std::vector<std::vector<float>> result(batch.size(), std::vector<float>(std::size_t(H), 0.0f));
    if (T == 0) return result;

    const int threads = pool_->size();
    // Row blocks, measured: one or two threads run fastest on long blocks (up to 512 rows, where
    // the weights' packing inside each product is paid for); with more threads, about eight
    // blocks per thread win, as a slow thread then delays little and a block's feed-forward
    // activations stay in its core's cache. With too few rows to share out (a query), the rows
    // stay one block and each product is split by output columns over the threads instead.
    const bool few_rows = threads > 1 && T < threads * 32;
    const int per_thread = threads <= 2 ? 2 : 8;
    const int target = (T + threads * per_thread - 1) / (threads * per_thread);
    const int block = few_rows ? T : std::clamp(target, 32, 512);
    const int blocks = (T + block - 1) / block;
    int longest = 0;
    for (const auto& s : seqs) longest = std::max(longest, s.len);

    std::vector<float> x(std::size_t(T) * H), qkv(std::size_t(T) * H3), ctx(std::size_t(T) * H);
    struct Scratch {
        std::vector<float> tmp, inter, scores;
    };
    std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
    for (std::size_t t = 0; t < scratch.size(); ++t) {
        if (!few_rows || t == 0) {  // split products use the calling thread's buffers for all rows
            scratch[t].tmp.resize(std::size_t(block) * H);
            scratch[t].inter.resize(std::size_t(block) * I);
        }
        scratch[t].scores.resize(std::size_t(longest) * longest);
    }

    // One dense layer over `rows` rows, by the calling task alone or split by columns.
    auto dense = [&](const float* in, int rows, int k, const float* w, const float* b, int n, const float* res,
                     float* out, bool gelu) {
        if (!few_rows) return dense_columns(in, rows, k, w, b, n, res, out, gelu, 0, n);
        const int slice = ((n + threads - 1) / threads + 15) / 16 * 16;
        pool_->run((n + slice - 1) / slice, [&](int t, int) {
            dense_columns(in, rows, k, w, b, n, res, out, gelu, t * slice, std::min(n, (t + 1) * slice));
        });
    };

    // Embeddings, LayerNorm, then the first layer's query/key/value projection.
    pool_->run(blocks, [&](int b, int) {
        const int r0 = b * block, r1 = std::min(T, r0 + block);
        for (int r = r0; r < r1; ++r) {
            float* xr = x.data() + std::size_t(r) * H;
            const float* we = word_emb_.data() + std::size_t(ids[std::size_t(r)]) * H;
            const float* pe = pos_emb_.data() + std::size_t(positions[std::size_t(r)]) * H;
            const float* te = type_emb_.data();
            for (int k = 0; k < H; ++k) xr[k] = we[k] + pe[k] + te[k];
            _layer_norm(xr, emb_ln_g_.data(), emb_ln_b_.data(), std::size_t(H), eps);
        }
        const Layer& L0 = layers_.front();
        dense(x.data() + std::size_t(r0) * H, r1 - r0, H, L0.qkv_w.data(), L0.qkv_b.data(), H3, nullptr,
              qkv.data() + std::size_t(r0) * H3, false);
    });

    // Attention tasks, longest sequences first so that the last tasks are the short ones.
    std::vector<int> order(seqs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return seqs[std::size_t(a)].len > seqs[std::size_t(b)].len; });
    const float scale = 1.0f / std::sqrt(float(dh));

    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const Layer& L = layers_[l];
        pool_->run(int(seqs.size()) * heads, [&](int task, int thread) {
            const Seq& s = seqs[std::size_t(order[std::size_t(task / heads)])];
            const int h = task % heads;
            if (s.len == 0) return;
            float* scores = scratch[std::size_t(thread)].scores.data();
            const float* q = qkv.data() + std::size_t(s.row) * H3 + h * dh;
            const float* k = q + H;
            const float* v = q + 2 * H;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.len, s.len, dh, scale, q, H3, k, H3, 0.0f, scores, s.len);
            for (int r = 0; r < s.len; ++r) _softmax(scores + std::size_t(r) * s.len, std::size_t(s.len));
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.len, dh, s.len, 1.0f, scores, s.len, v, H3, 0.0f,
                        ctx.data() + std::size_t(s.row) * H + h * dh, H);
        });

        const Layer* next = l + 1 < layers_.size() ? &layers_[l + 1] : nullptr;
        pool_->run(blocks, [&](int b, int thread) {
            const int r0 = b * block, r1 = std::min(T, r0 + block);
            const int rows = r1 - r0;
            Scratch& sc = scratch[std::size_t(thread)];
            float* xr = x.data() + std::size_t(r0) * H;
            // Attention output projection, residual, LayerNorm.
            dense(ctx.data() + std::size_t(r0) * H, rows, H, L.attn_out_w.data(), L.attn_out_b.data(), H, xr,
                  sc.tmp.data(), false);
            for (int r = 0; r < rows; ++r)
                _layer_norm(sc.tmp.data() + std::size_t(r) * H, L.ln1_g.data(), L.ln1_b.data(), std::size_t(H), eps);
            // Feed-forward: GELU(x W1 + b1) W2 + b2, residual, LayerNorm.
            dense(sc.tmp.data(), rows, H, L.inter_w.data(), L.inter_b.data(), I, nullptr, sc.inter.data(), true);
            dense(sc.inter.data(), rows, I, L.out_w.data(), L.out_b.data(), H, sc.tmp.data(), xr, false);
            for (int r = 0; r < rows; ++r)
                _layer_norm(xr + std::size_t(r) * H, L.ln2_g.data(), L.ln2_b.data(), std::size_t(H), eps);
            if (next)
                dense(xr, rows, H, next->qkv_w.data(), next->qkv_b.data(), H3, nullptr, qkv.data() + std::size_t(r0) * H3,
                      false);
        });
    }

    // Mean over each sequence's tokens, then unit length.
    pool_->run(int(seqs.size()), [&](int si, int) {
        const Seq& s = seqs[std::size_t(si)];
        if (s.len == 0) return;
        std::vector<double> sum(std::size_t(H), 0.0);
        for (int r = 0; r < s.len; ++r) {
            const float* xr = x.data() + std::size_t(s.row + r) * H;
            for (int k = 0; k < H; ++k) sum[std::size_t(k)] += xr[k];
        }
        double norm = 0.0;
        for (int k = 0; k < H; ++k) {
            sum[std::size_t(k)] /= s.len;
            norm += sum[std::size_t(k)] * sum[std::size_t(k)];
        }
        norm = std::max(std::sqrt(norm), 1e-12);
        auto& out = result[std::size_t(si)];
        for (int k = 0; k < H; ++k) out[std::size_t(k)] = float(sum[std::size_t(k)] / norm);
    });
    return result;
}

}  // namespace sentence_encoder
