/*
 * Compares the float kernels with references worked out in double precision by the standard math
 * functions. One test runs GELU, softmax and layer norm in place on copies, so that the inputs
 * stay at hand for the reference. The other packs a weight matrix and runs the dense product for
 * each row of a table of shapes and kernels. The random numbers come from fixed seeds, so a
 * failure can be repeated.
 */
#include "modules/encoder_kernels.h"

#include <QtCore/QString>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// Lets the test table carry the kernel as a column and QFETCH read it back.
Q_DECLARE_METATYPE(encoder_kernels::DenseKernel)

class TestEncoderKernels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kernels_match_libm();
    void dense_product_data();
    void dense_product();
};

void TestEncoderKernels::kernels_match_libm()
{
    std::vector<float> xs;
    // About 5,400 points. The step is added up with rounding and may miss zero, so zero is
    // appended by hand.
    for (float x = -10.0f; x <= 10.0f; x += 0.0037f) xs.push_back(x);
    xs.push_back(0.0f);
    std::vector<float> g = xs;
    encoder_kernels::gelu(g.data(), g.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        // The exact GELU with erf, not the tanh approximation; for x = 1 it gives about 0.8413.
        const double exact = 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
        // The tolerance is absolute up to a size of 1 and relative above: at x = 10 the result may
        // be off by 1e-5.
        QVERIFY2(std::abs(g[i] - exact) <= 1e-6 * std::max(1.0, std::abs(exact)),
                 qPrintable(QStringLiteral("gelu(%1) = %2, expected %3").arg(x).arg(g[i]).arg(exact)));
    }

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-30.0f, 30.0f);
    // Rows shorter than a vector of 8 floats, whole vectors of 8 and 16, and 37 = 2 * 16 + 5,
    // which leaves a remainder at either width.
    for (std::size_t n : {1u, 7u, 8u, 16u, 37u, 256u}) {
        std::vector<float> row(n);
        for (auto& v : row) v = u(rng);
        std::vector<float> s = row;
        encoder_kernels::softmax(s.data(), n);
        // The reference takes the same float differences from the maximum as any float softmax.
        const float m = *std::max_element(row.begin(), row.end());
        double sum = 0;
        for (float v : row) sum += std::exp(double(v - m));
        for (std::size_t i = 0; i < n; ++i) {
            const double exact = std::exp(double(row[i] - m)) / sum;
            // Purely relative, so tiny weights must be as accurate as large ones. The differences
            // stay above -60, and exp(-60), near 9e-27, is still a normal float.
            QVERIFY2(std::abs(s[i] - exact) <= 1e-6 * exact,
                     qPrintable(QStringLiteral("softmax of %1 values: %2 gives %3, expected %4")
                                    .arg(n)
                                    .arg(double(row[i] - m))
                                    .arg(double(s[i]), 0, 'g', 9)
                                    .arg(exact, 0, 'g', 9)));
        }

        // Left undivided, in a row with room to a whole vector that holds more than its maximum:
        // the same once divided, zeros past the row.
        std::vector<float> open((n + 15) / 16 * 16, 100.0f);
        // The room is rounded up to a multiple of 16: 37 values get 48 places, and the last 11
        // keep 100, above the row's limit of 30. A maximum taken over them would spoil the result.
        std::copy(row.begin(), row.end(), open.begin());
        // The values are left as exp(v - maximum), and the caller multiplies by the returned
        // factor.
        const float inverse_sum = encoder_kernels::softmax_unscaled(open.data(), n);
        for (std::size_t i = 0; i < open.size(); ++i) {
            const double exact = i < n ? std::exp(double(row[i] - m)) / sum : 0.0;
            // Past the row the expected value is 0, and so is the tolerance: those places must be
            // exactly zero.
            QVERIFY2(std::abs(open[i] * (i < n ? inverse_sum : 1.0f) - exact) <= 1e-6 * exact,
                     qPrintable(QStringLiteral("unscaled softmax of %1 values: %2 at %3, expected %4")
                                    .arg(n)
                                    .arg(double(open[i]), 0, 'g', 9)
                                    .arg(i)
                                    .arg(exact, 0, 'g', 9)));
        }

        std::vector<float> gamma(n), beta(n), ln = row;
        // The scales repeat every 5 places and the shifts every 3, so a pair comes back only after
        // 15; values taken from the wrong place would show.
        for (std::size_t i = 0; i < n; ++i) {
            gamma[i] = 0.5f + float(i % 5);
            beta[i] = float(i % 3) - 1.0f;
        }
        // With n = 1 the variance is 0, and the small constant alone keeps the division from being
        // 0 / 0; the result is then the shift, -1.
        encoder_kernels::layer_norm(ln.data(), gamma.data(), beta.data(), n, 1e-12f);
        double mean = 0, var = 0;
        for (float v : row) mean += v;
        mean /= double(n);
        for (float v : row) var += (v - mean) * (v - mean);
        // The variance divides by n, not by n - 1.
        var /= double(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double exact = (row[i] - mean) / std::sqrt(var + 1e-12) * gamma[i] + beta[i];
            QVERIFY2(std::abs(ln[i] - exact) <= 1e-4, qPrintable(QString::number(n)));
        }
    }
}

void TestEncoderKernels::dense_product_data()
{
    using encoder_kernels::DenseKernel;
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("k");
    QTest::addColumn<bool>("residual");
    QTest::addColumn<bool>("gelu");
    QTest::addColumn<DenseKernel>("kernel");
    QTest::addColumn<int>("first_panel");  // panels [first_panel, panel count - last_panels_left_out)
    QTest::addColumn<int>("last_panels_left_out");

    // Every kernel this processor has; the others would only run the widest it has again.
    std::vector<std::pair<DenseKernel, QByteArray>> kernels = {{DenseKernel::portable, "portable "}};
    if (encoder_kernels::best_kernel(DenseKernel::avx2_fma) == DenseKernel::avx2_fma)
        kernels.emplace_back(DenseKernel::avx2_fma, "256-bit ");
    if (encoder_kernels::best_kernel(DenseKernel::avx512) == DenseKernel::avx512)
        kernels.emplace_back(DenseKernel::avx512, "512-bit ");
    for (const auto& [kernel, name] : kernels) {
        // The values follow the order of the columns: rows, n, k, residual, gelu, kernel and the
        // two panel limits.
        QTest::newRow((name + "one row").constData()) << 1 << 32 << 24 << false << false << kernel << 0 << 0;
        QTest::newRow((name + "whole tiles").constData()) << 12 << 48 << 40 << true << false << kernel << 0 << 0;
        QTest::newRow((name + "every tile remainder").constData()) << 17 << 32 << 33 << true << true << kernel << 0 << 0;
        QTest::newRow((name + "every wide tile remainder").constData())
            << 35 << 32 << 20 << true << false << kernel << 0 << 0;
        QTest::newRow((name + "deeper than one slice").constData()) << 8 << 32 << 1000 << true << true << kernel << 0 << 0;
        // 385 is 384 + 1 and the next row's 193 is 192 + 1: a last slice of a single input.
        QTest::newRow((name + "slice remainder of one").constData())
            << 7 << 16 << 385 << false << false << kernel << 0 << 0;
        QTest::newRow((name + "wide slice remainder of one").constData())
            << 13 << 16 << 193 << true << false << kernel << 0 << 0;
        QTest::newRow((name + "input larger than L2 keeps for all panels").constData())
            << 100 << 48 << 1100 << true << true << kernel << 0 << 0;
        // 40 outputs fill two panels of 16 and half of a third.
        QTest::newRow((name + "outputs not whole panels").constData())
            << 9 << 40 << 50 << true << true << kernel << 0 << 0;
        // 80 outputs make 5 panels; leaving out one in front and two behind writes panels 1 and 2,
        // which are columns 16 to 47.
        QTest::newRow((name + "panel range").constData()) << 10 << 80 << 64 << true << false << kernel << 1 << 2;
    }
}

// The packed product against a plain one in double precision: every tile shape, slices of the
// input depth, partial panels, the residual and GELU epilogues, a range of panels, every kernel.
void TestEncoderKernels::dense_product()
{
    QFETCH(int, rows);
    QFETCH(int, n);
    QFETCH(int, k);
    QFETCH(bool, residual);
    QFETCH(bool, gelu);
    QFETCH(encoder_kernels::DenseKernel, kernel);
    QFETCH(int, first_panel);
    QFETCH(int, last_panels_left_out);

    // The seed comes from the shape alone, 12520 for 12 rows, n = 48 and k = 40, so each kernel
    // gets the same numbers for the same shape.
    std::mt19937 rng(std::uint32_t(rows * 1000 + n * 10 + k));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto random = [&](std::size_t size) {
        std::vector<float> v(size);
        for (auto& x : v) x = u(rng);
        return v;
    };
    const std::vector<float> w = random(std::size_t(n) * k), b = random(std::size_t(n));
    // Three different paddings, so that a stride used for the wrong matrix reads or writes the
    // wrong place.
    const std::size_t ld_in = std::size_t(k) + 3, ld_res = std::size_t(n) + 5, ld_out = std::size_t(n) + 7;  // not packed
    const std::vector<float> in = random(std::size_t(rows) * ld_in), res = random(std::size_t(rows) * ld_res);
    // No result can equal this: with factors of at most 1 and k of at most 1100, a sum stays
    // within 1102.
    const float untouched = 12345.0f;
    std::vector<float> out(std::size_t(rows) * ld_out, untouched);

    // The weights lie output by output, k to each, as the reference below reads them.
    const auto packed = encoder_kernels::pack_linear(w, b, n, k);
    const int p1 = packed.panel_count() - last_panels_left_out;
    encoder_kernels::dense(in.data(), rows, ld_in, packed, residual ? res.data() : nullptr, ld_res, out.data(), ld_out,
                           gelu, first_panel, p1, kernel);

    // The columns run to the stride, not to n, so the padding behind each row is checked as well.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < int(ld_out); ++c) {
            const float got = out[std::size_t(r) * ld_out + std::size_t(c)];
            // Both upper limits are needed: with n = 40 the three panels end at column 48, yet
            // columns 40 to 47 are padding.
            if (c >= n || c < first_panel * 16 || c >= p1 * 16) {
                QVERIFY2(got == untouched, qPrintable(QStringLiteral("row %1 column %2 written").arg(r).arg(c)));
                continue;
            }
            double e = b[std::size_t(c)];
            for (int i = 0; i < k; ++i)
                e += double(in[std::size_t(r) * ld_in + std::size_t(i)]) * w[std::size_t(c) * k + std::size_t(i)];
            // The residual is added before GELU; the other order gives another result.
            if (residual) e += res[std::size_t(r) * ld_res + std::size_t(c)];
            if (gelu) e = 0.5 * e * (1.0 + std::erf(e / std::sqrt(2.0)));
            // Rounding errors grow with the number of terms, so the tolerance grows with the root
            // of k: about 5e-4 for k = 24 and 3.3e-3 for k = 1100.
            QVERIFY2(std::abs(got - e) <= 1e-4 * std::max(1.0, std::sqrt(double(k))),
                     qPrintable(QStringLiteral("row %1 column %2: %3, expected %4").arg(r).arg(c).arg(got).arg(e)));
        }
}

QTEST_GUILESS_MAIN(TestEncoderKernels)
#include "tst_encoder_kernels.moc"
