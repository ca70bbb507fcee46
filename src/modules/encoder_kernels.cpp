#include "modules/encoder_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The element-wise kernels are built three times on x86-64 ELF targets, for AVX-512 machines,
// for AVX2+FMA machines and for any x86-64; the loader picks one at start (ifunc). The product
// kernels are chosen at run time by best_kernel().
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_ADDRESS__)
#define QM_KERNEL __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QM_KERNEL
#endif

namespace encoder_kernels {

// ---------------------------------------------------------------------------------------------
// Element-wise kernels. Written as plain loops over fixed-width lanes so that the compiler
// vectorises them; no -ffast-math, so results do not depend on the build's flags.

namespace {

// Sixteen floats: one 512-bit register where the processor has them, two or four narrower ones
// elsewhere. The element-wise kernels are written on it, so that each build target gets vector
// code of its own width, reductions included, without depending on the loop vectoriser.
using Vf = float __attribute__((vector_size(64)));
using Vi = std::int32_t __attribute__((vector_size(64)));
constexpr std::size_t LANES = sizeof(Vf) / sizeof(float);

// The helpers take vectors by reference: by value, a 64-byte vector would be passed differently
// by the build targets with and without 512-bit registers.
[[gnu::always_inline]] inline void load(Vf& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}
[[gnu::always_inline]] inline void store(float* p, const Vf& v)
{
    std::memcpy(p, &v, sizeof v);
}
// The n < LANES floats at p, the other lanes `fill`.
[[gnu::always_inline]] inline void load_part(Vf& v, const float* p, std::size_t n, float fill)
{
    v = Vf{} + fill;
    for (std::size_t i = 0; i < n; ++i) v[i] = p[i];
}
[[gnu::always_inline]] inline void store_part(float* p, const Vf& v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) p[i] = v[i];
}
[[gnu::always_inline]] inline float sum_of(const Vf& v)
{
    float s = 0.0f;
    for (std::size_t i = 0; i < LANES; ++i) s += v[i];
    return s;
}
[[gnu::always_inline]] inline float max_of(const Vf& v)
{
    float m = v[0];
    for (std::size_t i = 1; i < LANES; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

// 0, 1, ..., LANES - 1.
[[gnu::always_inline]] inline void lane_numbers(Vi& lane)
{
    for (std::size_t i = 0; i < LANES; ++i) lane[i] = std::int32_t(i);
}

// e^x for x <= 0 (softmax arguments after the row maximum is subtracted), in place: x = n ln 2 + r
// with the two-part ln 2 of Cody and Waite, e^r by the single-precision polynomial of Cephes.
[[gnu::always_inline]] inline void exp_nonpositive(Vf& x)
{
    x = x < -87.0f ? Vf{} - 87.0f : x;
    const Vf n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;  // round to nearest
    const Vf r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    Vf p = Vf{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const Vf e = p * (r * r) + r + 1.0f;
    x = e * __builtin_bit_cast(Vf, (__builtin_convertvector(n, Vi) + 127) << 23);
}

// x (1 + erf(x / sqrt 2)) / 2 in place, erf as a rational function accurate to a few units in
// the last place of a float; +/-1 beyond |x| = 4 (the approximation Eigen and XLA use for single
// precision).
[[gnu::always_inline]] inline void gelu_lanes(Vf& v)
{
    Vf x = v * 0.707106781186547524f;
    x = x > 4.0f ? Vf{} + 4.0f : x;
    x = x < -4.0f ? Vf{} - 4.0f : x;
    const Vf x2 = x * x;
    Vf p = Vf{} - 2.72614225801306e-10f;
    p = p * x2 + 2.77068142495902e-08f;
    p = p * x2 + -2.10102402082508e-06f;
    p = p * x2 + -5.69250639462346e-05f;
    p = p * x2 + -7.34990630326855e-04f;
    p = p * x2 + -2.95459980854025e-03f;
    p = p * x2 + -1.60960333262415e-02f;
    p = p * x;
    Vf q = Vf{} - 1.45660718464996e-05f;
    q = q * x2 + -2.13374055278905e-04f;
    q = q * x2 + -1.68282697438203e-03f;
    q = q * x2 + -7.37332916720468e-03f;
    q = q * x2 + -1.42647390514189e-02f;
    v = 0.5f * v * (1.0f + p / q);
}

}  // namespace

namespace {
// GELU of `rows` rows of n floats, ld apart, in place.
QM_KERNEL void gelu_rows(float* x, std::size_t rows, std::size_t ld, std::size_t n)
{
    Vf v;
    for (std::size_t r = 0; r < rows; ++r, x += ld) {
        std::size_t i = 0;
        for (; i + LANES <= n; i += LANES) {
            load(v, x + i);
            gelu_lanes(v);
            store(x + i, v);
        }
        if (i == n) continue;
        load_part(v, x + i, n - i, 0.0f);
        gelu_lanes(v);
        store_part(x + i, v, n - i);
    }
}
}  // namespace

void gelu(float* x, std::size_t n)
{
    gelu_rows(x, 1, n, n);
}

namespace {
// The larger of mx and the first `full` floats of x (a multiple of LANES), lane by lane.
[[gnu::always_inline]] inline void max_into(Vf& mx, const float* x, std::size_t full)
{
    Vf v;
    for (std::size_t i = 0; i < full; i += LANES) {
        load(v, x + i);
        mx = v > mx ? v : mx;
    }
}
// e^(x - m) in place over the first `full` floats of x, their sum added to acc lane by lane.
[[gnu::always_inline]] inline void exp_less_into(Vf& acc, float* x, std::size_t full, float m)
{
    Vf v;
    for (std::size_t i = 0; i < full; i += LANES) {
        load(v, x + i);
        v -= m;
        exp_nonpositive(v);
        store(x + i, v);
        acc += v;
    }
}
}  // namespace

QM_KERNEL void softmax(float* x, std::size_t n)
{
    if (n == 0) return;
    const std::size_t full = n / LANES * LANES, rest = n - full;
    Vf v, mx = Vf{} + x[0];
    max_into(mx, x, full);
    load_part(v, x + full, rest, x[0]);
    mx = v > mx ? v : mx;
    const float m = max_of(mx);
    Vf acc{};
    exp_less_into(acc, x, full, m);
    float sum = sum_of(acc);
    if (rest > 0) {
        load_part(v, x + full, rest, m);
        v -= m;
        exp_nonpositive(v);
        store_part(x + full, v, rest);
        for (std::size_t j = 0; j < rest; ++j) sum += v[j];
    }
    const float inv = 1.0f / sum;
    for (std::size_t i = 0; i < full; i += LANES) {
        load(v, x + i);
        store(x + i, v * inv);
    }
    for (std::size_t j = full; j < n; ++j) x[j] *= inv;
}

QM_KERNEL float softmax_unscaled(float* x, std::size_t n)
{
    if (n == 0) return 0.0f;
    const std::size_t full = n / LANES * LANES, rest = n - full;
    Vi lane;
    lane_numbers(lane);
    const auto in_row = lane < std::int32_t(rest);
    Vf v, mx = Vf{} + x[0];
    max_into(mx, x, full);
    if (rest > 0) {
        load(v, x + full);
        mx = in_row && v > mx ? v : mx;
    }
    const float m = max_of(mx);
    Vf acc{};
    exp_less_into(acc, x, full, m);
    if (rest > 0) {
        load(v, x + full);
        v = in_row ? v - m : Vf{} - 87.0f;
        exp_nonpositive(v);
        v = in_row ? v : Vf{};
        store(x + full, v);
        acc += v;
    }
    return 1.0f / sum_of(acc);
}

QM_KERNEL void layer_norm(float* x, const float* gamma, const float* beta, std::size_t n, float eps)
{
    const std::size_t full = n / LANES * LANES;
    Vf v, acc{};
    for (std::size_t i = 0; i < full; i += LANES) {
        load(v, x + i);
        acc += v;
    }
    float sum = sum_of(acc);
    for (std::size_t j = full; j < n; ++j) sum += x[j];
    const float mean = sum / float(n);

    Vf sq{};
    for (std::size_t i = 0; i < full; i += LANES) {
        load(v, x + i);
        v -= mean;
        sq += v * v;
    }
    float var = sum_of(sq);
    for (std::size_t j = full; j < n; ++j) var += (x[j] - mean) * (x[j] - mean);
    const float inv = 1.0f / std::sqrt(var / float(n) + eps);
    Vf g, b;
    for (std::size_t i = 0; i < full; i += LANES) {
        load(v, x + i);
        load(g, gamma + i);
        load(b, beta + i);
        store(x + i, (v - mean) * inv * g + b);
    }
    for (std::size_t j = full; j < n; ++j) x[j] = (x[j] - mean) * inv * gamma[j] + beta[j];
}

namespace {

// ---------------------------------------------------------------------------------------------
// Dense products on packed weights. A tile is TILE_ROWS rows (WIDE_TILE_ROWS on the 512-bit
// kernel) by one panel of PANEL outputs; its
// accumulators start from the bias (and residual) and stay in registers over a slice of at most
// DEPTH inputs, so that the slice of the panel (DEPTH x PANEL floats, 16 KB) stays in L1 while
// the tiles of a block of rows pass over it. With the tile's own rows of that slice (6 KB) it
// leaves room in a 32 KB L1; a 384-deep slice (24 + 9 KB) did not fit, and ran the products
// about a fifth slower.

// A row of attention scores is padded to whole panels, which softmax_unscaled() may write.
static_assert(PANEL % LANES == 0);
constexpr int TILE_ROWS = 6;
// The 512-bit kernel's tiles: twelve rows, so that its twelve accumulators, the panel's row and
// the rows' addresses stay in registers (fourteen rows spilled and ran at half speed), over
// slices of 192 inputs (12 + 9 KB of L1); on the encoder's shapes about a tenth faster than the
// 256-bit kernel on a machine that has both.
constexpr int WIDE_TILE_ROWS = 12;
constexpr int WIDE_DEPTH = 192;
constexpr int DEPTH = 256;
// The most input a product keeps in L2 for all its panels at once (see dense()).
constexpr std::size_t INPUT_IN_L2 = 384 * 1024;

struct TileArgs {
    const float* a;  // the tile's first row, at the slice's first input
    std::size_t lda;
    const float* b;  // the panel at the slice's first input
    int depth;
    float* c;
    std::size_t ldc;
    const float* bias;  // the panel's biases; used when the tile starts
    const float* res;   // the tile's residual rows, or null
    std::size_t ldr;
    bool accumulate;  // continue from what c holds (a later slice)
    int cols;         // outputs of the panel that exist
};

template <int MR>
void tile_portable(const TileArgs& t)
{
    float acc[MR][PANEL];
    for (int r = 0; r < MR; ++r)
        for (int j = 0; j < PANEL; ++j) {
            if (t.accumulate)
                acc[r][j] = j < t.cols ? t.c[std::size_t(r) * t.ldc + std::size_t(j)] : 0.0f;
            else
                acc[r][j] = t.bias[j] + (t.res && j < t.cols ? t.res[std::size_t(r) * t.ldr + std::size_t(j)] : 0.0f);
        }
    for (int k = 0; k < t.depth; ++k) {
        const float* bk = t.b + std::size_t(k) * PANEL;
        for (int r = 0; r < MR; ++r) {
            const float av = t.a[std::size_t(r) * t.lda + std::size_t(k)];
            for (int j = 0; j < PANEL; ++j) acc[r][j] += av * bk[j];
        }
    }
    for (int r = 0; r < MR; ++r)
        for (int j = 0; j < t.cols; ++j) t.c[std::size_t(r) * t.ldc + std::size_t(j)] = acc[r][j];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_VECTOR_KERNEL 1

// Six rows by sixteen outputs: twelve accumulators, two panel loads and six broadcasts per input.
// Only whole panels come here.
template <int MR>
__attribute__((target("avx2,fma"))) void tile_avx2(const TileArgs& t)
{
    __m256 lo[MR], hi[MR];
#pragma GCC unroll 6
    for (int r = 0; r < MR; ++r) {
        float* c = t.c + std::size_t(r) * t.ldc;
        if (t.accumulate) {
            lo[r] = _mm256_loadu_ps(c);
            hi[r] = _mm256_loadu_ps(c + 8);
        } else {
            lo[r] = _mm256_loadu_ps(t.bias);
            hi[r] = _mm256_loadu_ps(t.bias + 8);
            if (t.res) {
                const float* res = t.res + std::size_t(r) * t.ldr;
                lo[r] = _mm256_add_ps(lo[r], _mm256_loadu_ps(res));
                hi[r] = _mm256_add_ps(hi[r], _mm256_loadu_ps(res + 8));
            }
        }
    }
    const float* rows[MR];
#pragma GCC unroll 6
    for (int r = 0; r < MR; ++r) rows[r] = t.a + std::size_t(r) * t.lda;
    const float* b = t.b;
    const int depth = t.depth;
#pragma GCC unroll 4
    for (int k = 0; k < depth; ++k, b += PANEL) {
        const __m256 b0 = _mm256_load_ps(b);
        const __m256 b1 = _mm256_load_ps(b + 8);
#pragma GCC unroll 6
        for (int r = 0; r < MR; ++r) {
            const __m256 av = _mm256_broadcast_ss(rows[r] + k);
            lo[r] = _mm256_fmadd_ps(av, b0, lo[r]);
            hi[r] = _mm256_fmadd_ps(av, b1, hi[r]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < MR; ++r) {
        float* c = t.c + std::size_t(r) * t.ldc;
        _mm256_storeu_ps(c, lo[r]);
        _mm256_storeu_ps(c + 8, hi[r]);
    }
}

// Up to twelve rows by sixteen outputs in one 512-bit register per row: half the loads and
// instructions per multiply-add of the 256-bit kernel, and twice its rows per pass over a slice
// of the panel. Each output is summed in the same order as there, so the results are the same.
template <int MR>
__attribute__((target("avx512f"))) void tile_avx512(const TileArgs& t)
{
    __m512 acc[MR];
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r) {
        float* c = t.c + std::size_t(r) * t.ldc;
        if (t.accumulate) {
            acc[r] = _mm512_loadu_ps(c);
        } else {
            acc[r] = _mm512_loadu_ps(t.bias);
            if (t.res) acc[r] = _mm512_add_ps(acc[r], _mm512_loadu_ps(t.res + std::size_t(r) * t.ldr));
        }
    }
    const float* rows[MR];
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r) rows[r] = t.a + std::size_t(r) * t.lda;
    const float* b = t.b;
    const int depth = t.depth;
#pragma GCC unroll 2
    for (int k = 0; k < depth; ++k, b += PANEL) {
        const __m512 bk = _mm512_load_ps(b);
#pragma GCC unroll 12
        for (int r = 0; r < MR; ++r) acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(rows[r][k]), bk, acc[r]);
    }
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r) _mm512_storeu_ps(t.c + std::size_t(r) * t.ldc, acc[r]);
}

bool cpu_has_avx2_fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

bool cpu_has_avx512()
{
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}
#endif

#ifdef QM_VECTOR_KERNEL
template <int MR>
void run_tile_avx512(int rows, const TileArgs& t)
{
    if constexpr (MR > 0) {
        if (rows == MR) return tile_avx512<MR>(t);
        run_tile_avx512<MR - 1>(rows, t);
    }
}
#endif

void run_tile(int rows, const TileArgs& t, DenseKernel kernel)
{
#ifdef QM_VECTOR_KERNEL
    if (kernel == DenseKernel::avx512) return run_tile_avx512<WIDE_TILE_ROWS>(rows, t);
    if (kernel == DenseKernel::avx2_fma) {
        switch (rows) {
            case 6:
                return tile_avx2<6>(t);
            case 5:
                return tile_avx2<5>(t);
            case 4:
                return tile_avx2<4>(t);
            case 3:
                return tile_avx2<3>(t);
            case 2:
                return tile_avx2<2>(t);
            default:
                return tile_avx2<1>(t);
        }
    }
#endif
    switch (rows) {
        case 6:
            return tile_portable<6>(t);
        case 5:
            return tile_portable<5>(t);
        case 4:
            return tile_portable<4>(t);
        case 3:
            return tile_portable<3>(t);
        case 2:
            return tile_portable<2>(t);
        default:
            return tile_portable<1>(t);
    }
}

}  // namespace

DenseKernel best_kernel(DenseKernel wanted)
{
#ifdef QM_VECTOR_KERNEL
    const DenseKernel best = cpu_has_avx512()     ? DenseKernel::avx512
                             : cpu_has_avx2_fma() ? DenseKernel::avx2_fma
                                                  : DenseKernel::portable;
#else
    const DenseKernel best = DenseKernel::portable;
#endif
    if (wanted == DenseKernel::best) return best;
    return std::min(wanted, best);
}

namespace {
// The rows of a whole tile of a kernel dense() runs.
int tile_rows_of(DenseKernel run)
{
    return run == DenseKernel::avx512 ? WIDE_TILE_ROWS : TILE_ROWS;
}
}  // namespace

int machine_tile_rows()
{
    return tile_rows_of(best_kernel());
}

const float* PackedLinear::panels() const
{
    const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    return storage.data() + ((64 - at % 64) % 64) / sizeof(float);
}

PackedLinear pack_linear(const std::vector<float>& weights, const std::vector<float>& bias, int n, int k)
{
    PackedLinear p;
    p.n = n;
    p.k = k;
    const std::size_t panels = std::size_t(p.panel_count());
    p.storage.assign(panels * std::size_t(k) * PANEL + 64 / sizeof(float), 0.0f);
    float* dst = const_cast<float*>(p.panels());
    for (std::size_t q = 0; q < panels; ++q)
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < PANEL; ++j) {
                const std::size_t col = q * PANEL + std::size_t(j);
                if (col < std::size_t(n))
                    dst[(q * std::size_t(k) + std::size_t(i)) * PANEL + std::size_t(j)] =
                        weights[col * std::size_t(k) + std::size_t(i)];
            }
    p.bias.assign(panels * PANEL, 0.0f);
    std::copy(bias.begin(), bias.end(), p.bias.begin());
    return p;
}

void dense(const float* in, int rows, std::size_t ld_in, const PackedLinear& w, const float* res, std::size_t ld_res,
           float* out, std::size_t ld_out, bool gelu, int p0, int p1, DenseKernel kernel)
{
    const DenseKernel run = w.n % PANEL == 0 ? best_kernel(kernel) : DenseKernel::portable;
    const int tile_rows = tile_rows_of(run);
    const float* packed = w.panels();
    const int slice = run == DenseKernel::avx512 ? WIDE_DEPTH : DEPTH;
    // Where slice k0 of panel p starts in the packed weights, and how many inputs it has.
    const auto at = [&](int k0, int p) { return packed + (std::size_t(p) * std::size_t(w.k) + std::size_t(k0)) * PANEL; };
    const auto depth_at = [&](int k0) { return std::min(slice, w.k - k0); };
    // One slice of one panel over all the rows; a tile that ends the depth gets its GELU while it
    // is still in L1. The slice that runs next (next_p < 0: none) is fetched a share per tile, so
    // that its weights are in L2 when it starts instead of coming from L3 or memory a line at a
    // time.
    const auto slice_of_panel = [&](int k0, int p, int next_k0, int next_p) {
        const int depth = depth_at(k0);
        const bool first = k0 == 0;
        const bool last = k0 + depth >= w.k;
        TileArgs t;
        t.lda = ld_in;
        t.b = at(k0, p);
        t.depth = depth;
        t.ldc = ld_out;
        t.bias = w.bias.data() + std::size_t(p) * PANEL;
        t.ldr = ld_res;
        t.accumulate = !first;
        t.cols = std::min(PANEL, w.n - p * PANEL);
        const float* next = next_p >= 0 ? at(next_k0, next_p) : nullptr;
        const int next_lines = next ? depth_at(next_k0) : 0;  // one 64-byte line per input
        const int tiles = (rows + tile_rows - 1) / tile_rows;
        const int share = (next_lines + tiles - 1) / tiles;
        int fetched = 0;
        for (int r = 0; r < rows; r += tile_rows) {
            const int mr = std::min(tile_rows, rows - r);
            for (const int end = std::min(next_lines, fetched + share); fetched < end; ++fetched)
                __builtin_prefetch(next + std::size_t(fetched) * PANEL, 0, 2);
            t.a = in + std::size_t(r) * ld_in + std::size_t(k0);
            t.c = out + std::size_t(r) * ld_out + std::size_t(p) * PANEL;
            t.res = first && res ? res + std::size_t(r) * ld_res + std::size_t(p) * PANEL : nullptr;
            run_tile(mr, t, run);
            if (last && gelu) gelu_rows(t.c, std::size_t(mr), ld_out, std::size_t(t.cols));
        }
    };
    // When the whole input fits in L2 beside the rest, each panel runs through all its slices at
    // once, so that its outputs are written once instead of read back from L3 for every slice
    // (a block's 1,536 feed-forward outputs outgrow L2); a deeper input instead keeps one slice
    // of it in L2 while every panel passes over that slice.
    if (std::size_t(rows) * std::size_t(w.k) * sizeof(float) <= INPUT_IN_L2) {
        for (int p = p0; p < p1; ++p)
            for (int k0 = 0; k0 < w.k; k0 += slice) {
                if (k0 + slice < w.k) {
                    slice_of_panel(k0, p, k0 + slice, p);
                } else {
                    slice_of_panel(k0, p, 0, p + 1 < p1 ? p + 1 : -1);
                }
            }
    } else {
        for (int k0 = 0; k0 < w.k; k0 += slice)
            for (int p = p0; p < p1; ++p) {
                if (p + 1 < p1) {
                    slice_of_panel(k0, p, k0, p + 1);
                } else {
                    slice_of_panel(k0, p, k0 + slice, k0 + slice < w.k ? p0 : -1);
                }
            }
    }
}

namespace {
// How many rows ahead the packing of keys and values asks for the rows it reads next.
constexpr int ROWS_AHEAD = 8;
}  // namespace

void pack_keys(PackedLinear& p, const float* k, int len, std::size_t ld, int dh, float scale)
{
    p.n = (len + PANEL - 1) / PANEL * PANEL;
    p.k = dh;
    const std::size_t size = std::size_t(p.n) * std::size_t(dh) + 64 / sizeof(float);
    if (p.storage.size() < size) p.storage.resize(size);
    if (p.bias.size() < std::size_t(p.n)) p.bias.resize(std::size_t(p.n), 0.0f);
    float* dst = const_cast<float*>(p.panels());
    // Key by key, so that each key's floats are read once, the ones a few keys on already on
    // their way (a sequence's rows are far apart and seldom still in L2).
    for (int key = 0; key < len; ++key) {
        const float* row = k + std::size_t(key) * ld;
        if (key + ROWS_AHEAD < len)
            for (int i = 0; i < dh; i += PANEL) __builtin_prefetch(row + ROWS_AHEAD * ld + std::size_t(i));
        float* col = dst + std::size_t(key / PANEL) * std::size_t(dh) * PANEL + std::size_t(key % PANEL);
        for (int i = 0; i < dh; ++i) col[std::size_t(i) * PANEL] = row[i] * scale;
    }
    for (int key = len; key < p.n; ++key) {
        float* col = dst + std::size_t(key / PANEL) * std::size_t(dh) * PANEL + std::size_t(key % PANEL);
        for (int i = 0; i < dh; ++i) col[std::size_t(i) * PANEL] = 0.0f;
    }
}

void pack_values(PackedLinear& p, const float* v, int len, std::size_t ld, int dh)
{
    p.n = dh;
    p.k = len;
    const int panels = p.panel_count();
    const std::size_t size = std::size_t(panels) * PANEL * std::size_t(len) + 64 / sizeof(float);
    if (p.storage.size() < size) p.storage.resize(size);
    if (p.bias.size() < std::size_t(panels) * PANEL) p.bias.resize(std::size_t(panels) * PANEL, 0.0f);
    float* dst = const_cast<float*>(p.panels());
    for (int i = 0; i < len; ++i) {
        if (i + ROWS_AHEAD < len)
            for (int d = 0; d < dh; d += PANEL) __builtin_prefetch(v + std::size_t(i + ROWS_AHEAD) * ld + std::size_t(d));
        for (int q = 0; q < panels; ++q) {
            float* out = dst + (std::size_t(q) * std::size_t(len) + std::size_t(i)) * PANEL;
            const float* row = v + std::size_t(i) * ld + std::size_t(q) * PANEL;
            const int cols = std::min(PANEL, dh - q * PANEL);
            for (int j = 0; j < cols; ++j) out[j] = row[j];
            for (int j = cols; j < PANEL; ++j) out[j] = 0.0f;
        }
    }
}

}  // namespace encoder_kernels
