#pragma once
// The numerical kernels of the sentence encoder: dense products on weights packed into column
// panels, with their bias, residual and GELU applied as each tile is written, and the
// element-wise GELU, softmax and LayerNorm on rows of floats.
//
// Each kernel picks its code for the processor it runs on: the products among a portable, a
// 256-bit (AVX2 + FMA) and a 512-bit (AVX-512) kernel; the element-wise kernels are built for
// each of those levels, and the loader picks the one for the processor at start. The results do
// not depend on the build's flags (no -ffast-math).
#include <cstddef>
#include <vector>

namespace encoder_kernels {

// Outputs per panel of packed weights. A row of attention scores is padded to whole panels,
// which softmax_unscaled() may write.
inline constexpr int PANEL = 16;

// A dense layer y = x W^T + b, its weights packed for the product kernel: panels of PANEL
// outputs, each holding, for every input k, the PANEL weights of those outputs (zeros past the
// last output). Bias likewise padded to whole panels.
struct PackedLinear {
    int n = 0;                   // outputs
    int k = 0;                   // inputs
    std::vector<float> storage;  // over-allocated so that the panels start 64-byte aligned
    std::vector<float> bias;

    const float* panels() const;
    int panel_count() const { return (n + PANEL - 1) / PANEL; }
};

// Packs a dense layer's weights, stored as [n x k] (a torch Linear), and its n biases.
PackedLinear pack_linear(const std::vector<float>& weights, const std::vector<float>& bias, int n, int k);
// Attention's operands as the weights of a product, so that both of its products run on dense().
// The keys of one head, `len` rows `ld` floats apart of which the first dh count, times `scale`:
// a product with `len` outputs over dh inputs, the panels past the last key zero. The values of
// one head likewise: dh outputs over `len` inputs. The buffers of `p` only grow.
void pack_keys(PackedLinear& p, const float* k, int len, std::size_t ld, int dh, float scale);
void pack_values(PackedLinear& p, const float* v, int len, std::size_t ld, int dh);

// The product kernels, from plain loops to the widest vectors; a machine runs the widest its
// processor has (best), tests and benches may ask for a narrower one.
enum class DenseKernel { portable, avx2_fma, avx512, best };
// The kernel dense() runs when asked for `wanted`: that one, or the widest below it that this
// processor has.
DenseKernel best_kernel(DenseKernel wanted = DenseKernel::best);
// The rows of a whole tile of the kernel this machine runs: products over a multiple of them
// leave no partial tile.
int machine_tile_rows();
// out[r][c] = (in[r] . W[c]) + b[c] (+ res[r][c]), then GELU when asked, for rows [0, rows) and
// the outputs of panels [p0, p1); in, res and out are row-major with the given row strides.
// Outputs that are not whole panels always take the portable kernel.
void dense(const float* in, int rows, std::size_t ld_in, const PackedLinear& w, const float* res, std::size_t ld_res,
           float* out, std::size_t ld_out, bool gelu, int p0, int p1, DenseKernel kernel = DenseKernel::best);

// The exact GELU, x * (1 + erf(x / sqrt 2)) / 2, in place, as dense() computes it.
void gelu(float* x, std::size_t n);
// Softmax of one row in place.
void softmax(float* x, std::size_t n);
// The exponentials of a row less its maximum, in place, and the inverse of their sum: a softmax
// that leaves its division to the caller. Writes the row up to n rounded up to a multiple of 16,
// zeros past n.
float softmax_unscaled(float* x, std::size_t n);
// LayerNorm of one row in place.
void layer_norm(float* x, const float* gamma, const float* beta, std::size_t n, float eps);

}  // namespace encoder_kernels
