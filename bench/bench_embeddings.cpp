// Sentence-embedding throughput of the native all-MiniLM-L6-v2 encoder on 1,000 article texts of
// 150-300 tokens (the corpus of tests/fixtures/embeddings/articles.json), one thread and all
// processors; model load time; tokenizer alone; and the matrix-product kernels it could use
// (OpenBLAS, Eigen at the shipped build's flags) on the encoder's shapes. Arg 1 of
// BM_Encode1000 is one thread, 0 every processor.
//
// The peer is ONNX Runtime on the same weights and texts: scripts/bench-embeddings-peer.
//
//   build/bench/bench_embeddings [--benchmark_filter=...]
// Model folder: QUENMIRA_EMBEDDING_MODEL_DIR, else models/all-MiniLM-L6-v2 of the checkout.
#include "modules/encoder_kernels.h"
#include "modules/sentence_encoder.h"

#include <QtCore/QFile>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <eigen3/Eigen/Core>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

using sentence_encoder::SentenceEncoder;

namespace {

QString model_dir()
{
    const QString env = qEnvironmentVariable("QUENMIRA_EMBEDDING_MODEL_DIR");
    return env.isEmpty() ? QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2") : env;
}

const std::vector<QString>& articles()
{
    static const std::vector<QString> texts = [] {
        std::vector<QString> out;
        QFile f(QStringLiteral(QUENMIRA_FIXTURES_DIR "/embeddings/articles.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            std::exit(1);
        }
        for (const auto& t : nlohmann::json::parse(f.readAll().toStdString()))
            out.push_back(QString::fromStdString(t.get<std::string>()));
        return out;
    }();
    return texts;
}

SentenceEncoder& model()
{
    static std::unique_ptr<SentenceEncoder> m = [] {
        try {
            return SentenceEncoder::load(model_dir());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\nRun scripts/fetch-model first.\n", e.what());
            std::exit(1);
        }
    }();
    return *m;
}

double peak_rss_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_ModelLoad(benchmark::State& state)
{
    for (auto _ : state) {
        auto m = SentenceEncoder::load(model_dir());
        benchmark::DoNotOptimize(m.get());
    }
}

// All 1,000 texts, in batches of 32 as the recommendation engine sends them. Like the peer
// script: one warm-up batch, then three timed passes (QUENMIRA_BENCH_PASSES), the best reported
// (texts_per_s). scripts/bench-embeddings-pairs runs it against the peer in interleaved pairs.
void BM_Encode1000(benchmark::State& state)
{
    const int threads = state.range(0) > 0 ? int(state.range(0)) : QThread::idealThreadCount();
    SentenceEncoder& m = model();
    m.set_num_threads(threads);
    // QUENMIRA_BENCH_BLOCK_ROWS: rows per block of the scheduled pass (-1: phase by phase).
    sentence_encoder::_set_block_rows(qEnvironmentVariableIntValue("QUENMIRA_BENCH_BLOCK_ROWS"));
    // QUENMIRA_BENCH_TEXTS: the first n texts only, for quick comparisons.
    const int limit = qEnvironmentVariableIntValue("QUENMIRA_BENCH_TEXTS");
    const std::vector<QString> texts(articles().begin(),
                                     articles().begin() + (limit > 0 ? std::min<long>(limit, long(articles().size()))
                                                                     : long(articles().size())));
    long tokens = 0;
    // The arithmetic of one pass over the texts: per token and layer the four dense products
    // (2 x inputs x outputs each), per sequence and layer the attention products (4 x len^2 x H).
    const auto& c = m.config();
    const double dense_per_token = 2.0 * c.hidden_size * (3.0 * c.hidden_size + c.hidden_size + c.intermediate_size) +
                                   2.0 * c.intermediate_size * c.hidden_size;
    double flops = 0;
    for (const auto& t : texts) {
        const double len = double(m.tokenize(t).ids.size());
        tokens += long(len);
        flops += c.num_hidden_layers * (dense_per_token * len + 4.0 * len * len * c.hidden_size);
    }
    auto pass = [&] {
        for (std::size_t start = 0; start < texts.size(); start += SentenceEncoder::BATCH_SIZE) {
            const std::size_t end = std::min(texts.size(), start + SentenceEncoder::BATCH_SIZE);
            auto v = m.encode(std::vector<QString>(texts.begin() + long(start), texts.begin() + long(end)));
            benchmark::DoNotOptimize(v.data());
        }
    };
    m.encode(std::vector<QString>(texts.begin(), texts.begin() + SentenceEncoder::BATCH_SIZE));
    const int passes = std::max(1, qEnvironmentVariableIntValue("QUENMIRA_BENCH_PASSES"));
    const int timed = qEnvironmentVariableIsSet("QUENMIRA_BENCH_PASSES") ? passes : 3;
    double best = 1e300;
    for (auto _ : state) {
        for (int r = 0; r < timed; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            pass();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    state.SetItemsProcessed(state.iterations() * timed * long(texts.size()));
    state.counters["texts_per_s"] = double(texts.size()) / best;
    state.counters["threads"] = threads;
    state.counters["tokens_per_text"] = double(tokens) / double(texts.size());
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["GFLOPS"] = flops / best / 1e9;  // compare with BM_FmaPeak x threads
}

// The chosen blocks against a fixed block size (QUENMIRA_BENCH_PAIRED_ROWS rows, default 120;
// -1 phase by phase) on every processor, batch by batch: each batch of 32 is encoded both ways
// back to back, in alternating order, so that load from elsewhere on the machine falls on both
// alike. Reports the median over the batches of the fixed size's time over the chosen one's
// (above 1: the chosen blocks are faster), and each side's texts/s over the whole run.
void BM_BlockRowsPaired(benchmark::State& state)
{
    SentenceEncoder& m = model();
    m.set_num_threads(QThread::idealThreadCount());
    const int fixed = qEnvironmentVariableIsSet("QUENMIRA_BENCH_PAIRED_ROWS")
                          ? qEnvironmentVariableIntValue("QUENMIRA_BENCH_PAIRED_ROWS")
                          : 120;
    const int limit = qEnvironmentVariableIntValue("QUENMIRA_BENCH_TEXTS");
    const auto& all = articles();
    const std::size_t n = limit > 0 ? std::min<std::size_t>(std::size_t(limit), all.size()) : all.size();
    m.encode(std::vector<QString>(all.begin(), all.begin() + SentenceEncoder::BATCH_SIZE));
    std::vector<double> ratios;
    double chosen_s = 0, fixed_s = 0;
    for (auto _ : state) {
        int turn = 0;
        for (std::size_t start = 0; start < n; start += SentenceEncoder::BATCH_SIZE, ++turn) {
            const std::vector<QString> batch(all.begin() + long(start),
                                             all.begin() + long(std::min(n, start + SentenceEncoder::BATCH_SIZE)));
            double t[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                const int side = (turn + k) % 2;  // 0: chosen, 1: fixed
                sentence_encoder::_set_block_rows(side == 0 ? 0 : fixed);
                const auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(m.encode(batch).data());
                t[side] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
            chosen_s += t[0];
            fixed_s += t[1];
            ratios.push_back(t[1] / t[0]);
        }
    }
    sentence_encoder::_set_block_rows(0);
    std::sort(ratios.begin(), ratios.end());
    state.counters["fixed_over_chosen"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["chosen_texts_per_s"] = double(n) * double(state.iterations()) / chosen_s;
    state.counters["fixed_texts_per_s"] = double(n) * double(state.iterations()) / fixed_s;
}

// The largest pass encode() makes by default: 32 texts of the longest length the model takes,
// on every processor. Run alone (--benchmark_filter=BM_EncodeLongestPass) its peak_rss_MB is
// the encoder's worst case.
void BM_EncodeLongestPass(benchmark::State& state)
{
    SentenceEncoder& m = model();
    m.set_num_threads(QThread::idealThreadCount());
    std::vector<QString> texts;
    const auto& all = articles();
    for (std::size_t i = 0; texts.size() < std::size_t(SentenceEncoder::BATCH_SIZE); i += 3)
        texts.push_back(all[i % all.size()] + u' ' + all[(i + 1) % all.size()] + u' ' + all[(i + 2) % all.size()]);
    long tokens = 0;
    for (const auto& t : texts) tokens += long(m.tokenize(t).ids.size());
    for (auto _ : state) benchmark::DoNotOptimize(m.encode(texts).data());
    state.SetItemsProcessed(state.iterations() * long(texts.size()));
    state.counters["tokens"] = double(tokens);
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

// The query path: one short text at a time.
void BM_EncodeQuery(benchmark::State& state)
{
    SentenceEncoder& m = model();
    m.set_num_threads(QThread::idealThreadCount());
    const QString q = QStringLiteral("How does psychological safety affect knowledge sharing in software teams?");
    for (auto _ : state) benchmark::DoNotOptimize(m.encode({q}).data());
    state.SetItemsProcessed(state.iterations());
}

void BM_Tokenize1000(benchmark::State& state)
{
    const auto& tok = model().tokenizer();
    const auto& texts = articles();
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(tok.encode(t, 256).ids.data());
    state.SetItemsProcessed(state.iterations() * long(texts.size()));
}

// C[M x N] = A[M x K] * W^T with W [N x K], the product of every dense layer; one thread.
// args: M, K, N
void BM_GemmOpenBLAS(benchmark::State& state)
{
    const int M = int(state.range(0)), K = int(state.range(1)), N = int(state.range(2));
    openblas_set_num_threads(1);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> a(std::size_t(M) * K), w(std::size_t(N) * K), c(std::size_t(M) * N);
    for (auto& x : a) x = u(rng);
    for (auto& x : w) x = u(rng);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1.0f, a.data(), K, w.data(), K, 0.0f, c.data(), N);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * M * N * K * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_GemmEigen(benchmark::State& state)
{
    using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const int M = int(state.range(0)), K = int(state.range(1)), N = int(state.range(2));
    Eigen::setNbThreads(1);
    Mat a = Mat::Random(M, K), w = Mat::Random(N, K), c(M, N);
    for (auto _ : state) {
        c.noalias() = a * w.transpose();
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * M * N * K * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// The packed product of the encoder on the same shapes, one thread, with its bias epilogue, on
// each kernel this processor has (the fourth argument: 1 the 256-bit, 2 the 512-bit kernel).
void BM_GemmPacked(benchmark::State& state)
{
    const int M = int(state.range(0)), K = int(state.range(1)), N = int(state.range(2));
    const auto kernel = encoder_kernels::DenseKernel(state.range(3));
    if (encoder_kernels::best_kernel(kernel) != kernel) {
        state.SkipWithError("this processor lacks the kernel");
        return;
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> a(std::size_t(M) * K), w(std::size_t(N) * K), b(static_cast<std::size_t>(N)), c(std::size_t(M) * N);
    for (auto& x : a) x = u(rng);
    for (auto& x : w) x = u(rng);
    for (auto& x : b) x = u(rng);
    const auto packed = encoder_kernels::pack_linear(w, b, N, K);
    for (auto _ : state) {
        encoder_kernels::dense(a.data(), M, std::size_t(K), packed, nullptr, 0, c.data(), std::size_t(N), false, 0,
                               packed.panel_count(), kernel);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * M * N * K * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The FMA peak of one core: ten independent chains of 8-wide fused multiply-adds, as many as
// the two FMA pipes can keep in flight. Against it the product kernels' GFLOPS read as a
// fraction of what the core can do.
__attribute__((target("avx2,fma"), noinline)) double fma_chains(long rounds)
{
    __m256 a0 = _mm256_set1_ps(0.1f), a1 = _mm256_set1_ps(0.2f), a2 = _mm256_set1_ps(0.3f), a3 = _mm256_set1_ps(0.4f),
           a4 = _mm256_set1_ps(0.5f), a5 = _mm256_set1_ps(0.6f), a6 = _mm256_set1_ps(0.7f), a7 = _mm256_set1_ps(0.8f),
           a8 = _mm256_set1_ps(0.9f), a9 = _mm256_set1_ps(1.0f);
    const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
    for (long r = 0; r < rounds; ++r) {
        a0 = _mm256_fmadd_ps(a0, m, c);
        a1 = _mm256_fmadd_ps(a1, m, c);
        a2 = _mm256_fmadd_ps(a2, m, c);
        a3 = _mm256_fmadd_ps(a3, m, c);
        a4 = _mm256_fmadd_ps(a4, m, c);
        a5 = _mm256_fmadd_ps(a5, m, c);
        a6 = _mm256_fmadd_ps(a6, m, c);
        a7 = _mm256_fmadd_ps(a7, m, c);
        a8 = _mm256_fmadd_ps(a8, m, c);
        a9 = _mm256_fmadd_ps(a9, m, c);
        // Keeps the chains real: the compiler may not fold them.
        asm volatile(""
                     : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6), "+x"(a7), "+x"(a8), "+x"(a9));
    }
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)), _mm256_add_ps(a4, a5)),
                      _mm256_add_ps(_mm256_add_ps(a6, a7), _mm256_add_ps(a8, a9)));
    float out[8];
    _mm256_storeu_ps(out, sum);
    return double(out[0]);
}

// The same with twelve chains of 16-wide ones, for the 512-bit product kernel: where the
// processor splits them in two (Zen 4), the 256-bit chains can read lower than the kernel.
__attribute__((target("avx512f"), noinline)) double fma_chains_512(long rounds)
{
    const __m512 m = _mm512_set1_ps(0.999999f), c = _mm512_set1_ps(1e-7f);
    __m512 a0 = _mm512_set1_ps(0.1f), a1 = _mm512_set1_ps(0.2f), a2 = _mm512_set1_ps(0.3f), a3 = _mm512_set1_ps(0.4f),
           a4 = _mm512_set1_ps(0.5f), a5 = _mm512_set1_ps(0.6f), a6 = _mm512_set1_ps(0.7f), a7 = _mm512_set1_ps(0.8f),
           a8 = _mm512_set1_ps(0.9f), a9 = _mm512_set1_ps(1.0f), a10 = _mm512_set1_ps(1.1f), a11 = _mm512_set1_ps(1.2f);
    for (long r = 0; r < rounds; ++r) {
        a0 = _mm512_fmadd_ps(a0, m, c);
        a1 = _mm512_fmadd_ps(a1, m, c);
        a2 = _mm512_fmadd_ps(a2, m, c);
        a3 = _mm512_fmadd_ps(a3, m, c);
        a4 = _mm512_fmadd_ps(a4, m, c);
        a5 = _mm512_fmadd_ps(a5, m, c);
        a6 = _mm512_fmadd_ps(a6, m, c);
        a7 = _mm512_fmadd_ps(a7, m, c);
        a8 = _mm512_fmadd_ps(a8, m, c);
        a9 = _mm512_fmadd_ps(a9, m, c);
        a10 = _mm512_fmadd_ps(a10, m, c);
        a11 = _mm512_fmadd_ps(a11, m, c);
        asm volatile(""
                     : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6), "+v"(a7), "+v"(a8), "+v"(a9),
                       "+v"(a10), "+v"(a11));
    }
    const __m512 sum = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)), _mm512_add_ps(a4, a5)),
        _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a6, a7), _mm512_add_ps(a8, a9)), _mm512_add_ps(a10, a11)));
    alignas(64) float out[16];
    _mm512_store_ps(out, sum);
    return double(out[0]);
}

// Arg 1: 256-bit chains, 2: 512-bit chains (as the kernels of BM_GemmPacked).
void BM_FmaPeak(benchmark::State& state)
{
    const bool wide = state.range(0) == 2;
    if (wide && encoder_kernels::best_kernel(encoder_kernels::DenseKernel::avx512) != encoder_kernels::DenseKernel::avx512) {
        state.SkipWithError("this processor lacks the kernel");
        return;
    }
    const long rounds = 1'000'000;
    for (auto _ : state) benchmark::DoNotOptimize(wide ? fma_chains_512(rounds) : fma_chains(rounds));
    const double flops_per_round = wide ? 2.0 * 16 * 12 : 2.0 * 8 * 10;
    state.counters["GFLOPS"] =
        benchmark::Counter(flops_per_round * double(rounds) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FmaPeak)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Encode1000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BlockRowsPaired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_EncodeLongestPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tokenize1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GemmOpenBLAS)
    ->Args({128, 384, 1536})
    ->Args({128, 1536, 384})
    ->Args({128, 384, 1152})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GemmEigen)
    ->Args({128, 384, 1536})
    ->Args({128, 1536, 384})
    ->Args({128, 384, 1152})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GemmPacked)
    ->ArgsProduct({{128}, {384}, {1536, 1152}, {1, 2}})
    ->ArgsProduct({{128}, {1536}, {384}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
