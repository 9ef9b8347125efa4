// The kernel called directly through its header, without R.

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "makeLx.h"

namespace {

// Checks makeLxInner against hand-worked tables, a column recomputed with chosen roundings left
// out, empty shapes and simultaneous calls from several threads. Output buffers start out filled
// with guard, so a value the kernel skips shows up as a mismatch and one it must leave alone can
// be seen to be intact. Results are mostly compared through sameBits, because == would take 0 and
// -0 for equal and reject every NaN.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double guard = -12345.678;

// Bitwise equality; every NaN matches every NaN.
::testing::AssertionResult sameBits(const std::vector<double> &got,
                                    const std::vector<double> &want) {
  // The loop below indexes want by got's size, so a shorter want would be read past its end.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(got[i]) && std::isnan(want[i])) continue;
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0)
      return ::testing::AssertionFailure()
             << "element " << i << ": got " << std::hexfloat << got[i]
             << ", want " << want[i];
  }
  return ::testing::AssertionSuccess();
}

std::vector<double> run(const std::vector<double> &mx, const std::vector<double> &ax,
                        const std::vector<double> &nx, int nAge, int nCol) {
  std::vector<double> out(mx.size(), guard);
  makeLxInner(out.data(), mx.data(), ax.data(), nx.data(), nAge, nCol);
  return out;
}

// For expected values where the kernel's earlier roundings leave the result one double below the
// directly rounded quotient, as with 45.0 / 11.
double ulpBelow(double x) { return std::nextafter(x, 0.0); }

TEST(Kernel, WorkedExamples) {
  struct Case {
    const char *name;
    std::vector<double> mx, ax, nx;
    int nAge, nCol;
    std::vector<double> want;
  };
  // Tables are stored column after column. In "everyone dies", q = 2 * 1 / ((2 - 1) * 1 + 1) = 1
  // brings l to 0; the next denominator is (1 - 3) * 0.5 + 1 = 0, so q is infinite and -inf * 0
  // makes l NaN from there down. The NaN width, 123 and -7 in "exact values" belong to open rows,
  // which use neither widths nor a-values.
  const std::vector<Case> cases = {
      {"open interval only", {0.25, 0.5}, {0, 0}, {0}, 1, 2, {4, 2}},
      {"exact values", {0.5, 0.5, 0.25, 0, 1, 0.5}, {1, 0, 123, 2, 1, -7},
       {3, 2, nan}, 3, 2, {1.5, 0.25, 0.5, 3, 1, 0}},
      {"rounded values", {0.5, 0.25, 0.5, 0, 0.1, 0.2}, {0.5, 1, 0, 0.3, 1, 0},
       {1, 2, 0}, 3, 2, {0.8, 0.96, 0.72, 1, 20.0 / 11, ulpBelow(45.0 / 11)}},
      {"order of operations", {0.2, 0.2, 0.2}, {0.5, 0.5, 0}, {5, 1, 0}, 3, 1,
       {50.0 / 19, 90.0 / 209, ulpBelow(405.0 / 209)}},
      {"zero rate in a closed interval", {0, 0.5}, {0.7, 0}, {5, 0}, 2, 1, {5, 2}},
      {"zero rate in the open interval", {1, 0, 1, 0, 1, -0.0}, {0, 0, 1, 0, 0, 0},
       {1, 0}, 2, 3, {0.5, inf, 1, nan, 0.5, -inf}},
      {"everyone dies", {1, 0.5, 0.5}, {1, 3, 0}, {2, 1, 0}, 3, 1, {1, nan, nan}},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(sameBits(run(c.mx, c.ax, c.nx, c.nAge, c.nCol), c.want)) << c.name;
}

// The recurrence with chosen multiply-adds fused, through std::fma, which
// rounds once whatever the hardware.
enum Fusion { denominator = 1, survivors = 2, deathYears = 4, survivorYears = 8 };

std::vector<double> fusedColumn(const std::vector<double> &mx, const std::vector<double> &ax,
                                const std::vector<double> &nx, int fusion) {
  const int nAge = static_cast<int>(mx.size());
  std::vector<double> out(nAge);
  double l = 1.0;
  for (int r = 0; r < nAge - 1; ++r) {
    const double n = nx[r], a = ax[r], m = mx[r];
    const double den = (fusion & denominator) ? std::fma(n - a, m, 1.0) : ((n - a) * m) + 1.0;
    const double q = (n * m) / den;
    const double lNext = (1.0 - q) * l;
    // Fused, l - (1 - q) * l is rounded once, while the lNext carried to the next row keeps its
    // own rounding.
    const double died = (fusion & survivors) ? std::fma(-(1.0 - q), l, l) : l - lNext;
    if (fusion & deathYears)
      out[r] = std::fma(died, a, n * lNext);
    else if (fusion & survivorYears)
      out[r] = std::fma(n, lNext, died * a);
    else
      out[r] = (died * a) + (n * lNext);
    l = lNext;
  }
  out[nAge - 1] = l / mx[nAge - 1];
  return out;
}

TEST(Kernel, NoMultiplyIsFusedIntoAnAdd) {
  const std::vector<double> mx = {0.0178, 0.0859, 0.0864, 0.007};
  const std::vector<double> ax = {0.23, 2.73, 2.29, 0};
  const std::vector<double> nx = {1, 4, 5};
  const std::vector<double> got = run(mx, ax, nx, 4, 1);
  EXPECT_TRUE(sameBits(got, fusedColumn(mx, ax, nx, 0)));
  // The fixture is only worth having if every contraction shows in it.
  for (int low = 1; low < 12; ++low) {
    if ((low & deathYears) && (low & survivorYears)) continue;
    EXPECT_FALSE(sameBits(fusedColumn(mx, ax, nx, low), got)) << "fusion " << low;
  }
}

TEST(Kernel, NothingToDoTouchesNothing) {
  std::vector<double> mx(8, guard), ax(8, guard), nx(8, guard), out(8, guard);
  // Both counts must be tested, not their product: -5 x -5 would pass for 25 values.
  const int shapes[][2] = {{-5, 0}, {0, 0}, {1, 0}, {4, 0}, {4, -1}, {4, -1000},
                           {0, 1}, {0, 3}, {-5, 3}, {-5, -5}};
  for (const auto &shape : shapes) {
    makeLxInner(out.data(), mx.data(), ax.data(), nx.data(), shape[0], shape[1]);
    for (double v : out) ASSERT_EQ(v, guard) << shape[0] << " x " << shape[1];
    // Null pointers prove that nothing is read either.
    makeLxInner(nullptr, nullptr, nullptr, nullptr, shape[0], shape[1]);
  }
}

// With one age there is no closed interval, so l stays 1 and each output is 1 / m; the sign of a
// zero rate decides between inf and -inf.
TEST(Kernel, OpenIntervalOnlyReadsRatesAlone) {
  const double mx[] = {0.25, 0.5, -0.0, 0};
  double out[] = {guard, guard, guard, guard};
  makeLxInner(out, mx, nullptr, nullptr, 1, 4);
  EXPECT_TRUE(sameBits({out, out + 4}, {4, 2, -inf, inf}));
}

TEST(Kernel, ThreadsGiveTheSingleThreadedBits) {
  const int nAge = 111, nCol = 400;
  std::vector<double> mx(nAge * nCol), ax(nAge * nCol), nx(nAge);
  for (int r = 0; r < nAge; ++r) nx[r] = r == 0 ? 1 : (r < 5 ? 4 : 5);
  for (int i = 0; i < nAge * nCol; ++i) {
    mx[i] = std::exp(-9.0 + 0.08 * (i % nAge) + 0.001 * (i / nAge));
    // The a-values stay inside their interval, from 0.3 to below 0.7 for width 1 and below 2.3 for
    // width 5. The largest product, 44399 * 7919, still fits an int.
    ax[i] = 0.3 + 0.4 * nx[i % nAge] * ((i * 7919) % 1000) / 1000.0;
  }
  const std::vector<double> want = run(mx, ax, nx, nAge, nCol);
  std::vector<std::vector<double>> outs(8, std::vector<double>(mx.size(), guard));
  std::vector<std::thread> threads;
  // outs has its full size before the first thread starts and is not resized, so the element each
  // lambda captures by reference stays in place. The inputs are shared but only read.
  for (auto &out : outs)
    threads.emplace_back([&] {
      for (int rep = 0; rep < 50; ++rep)
        makeLxInner(out.data(), mx.data(), ax.data(), nx.data(), nAge, nCol);
    });
  // Joining first keeps the comparison from racing with the writes, and destroying a thread that
  // is still joinable would end the program.
  for (auto &t : threads) t.join();
  for (const auto &out : outs) EXPECT_TRUE(sameBits(out, want));
}

}  // namespace
