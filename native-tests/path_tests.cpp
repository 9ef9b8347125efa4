// Every path of the kernel gives the plain loop's bits, for every shape that
// exercises a different mix of row pairs, odd rows and leftover columns.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "makeLx.h"
#include "makeLxPaths.h"

namespace {

using Kernel = void (*)(double *, const double *, const double *, const double *, int, int);

const double guard = -12345.678;
const int slack = 8;  // guard values around each output block

double fromBits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

const double inf = std::numeric_limits<double>::infinity();
const double rNA = fromBits(0x7FF00000000007A2ULL);  // R's NA_real_

// Heap blocks aligned to 32 bytes, so that offset 1 is certainly misaligned
// for both 16- and 32-byte vectors.
struct Block {
  std::vector<double> storage;
  double *data;
  Block(size_t size, int offset, double fill) : storage(size + 2 * slack + 8, fill) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    const size_t skip = ((32 - address % 32) % 32) / sizeof(double);
    data = storage.data() + skip + slack + offset;
  }
};

struct Tables {
  std::vector<double> mx, ax, nx;
};

// Rates from infancy to old age, with a-values in the interval's range.
Tables realistic(int nAge, int nCol, std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  Tables t;
  for (int r = 0; r < nAge; ++r) t.nx.push_back(r == 0 ? 1 : (r < 5 ? 4 : 5));
  for (int c = 0; c < nCol; ++c)
    for (int r = 0; r < nAge; ++r) {
      t.mx.push_back(std::exp(-9.5 + 0.09 * r + 0.5 * unit(rng)));
      t.ax.push_back(t.nx[r] * (0.1 + 0.8 * unit(rng)));
    }
  return t;
}

// Realistic tables laced with special values.
Tables laced(int nAge, int nCol, std::mt19937_64 &rng) {
  static const double specials[] = {0.0, -0.0, inf, -inf,
                                    std::numeric_limits<double>::quiet_NaN(), rNA,
                                    5e-324, 2.5e-310, -1e-320, 1e300, -1e300,
                                    -0.25, -3.0, 1e-300};
  const int count = sizeof specials / sizeof specials[0];
  Tables t = realistic(nAge, nCol, rng);
  // Widths more rarely, since a NaN width spoils every column below it.
  const auto lace = [&](std::vector<double> &v, int oneIn) {
    std::uniform_int_distribution<int> pick(0, oneIn * count - 1);
    for (double &x : v) {
      const int k = pick(rng);
      if (k < count) x = specials[k];
    }
  };
  lace(t.mx, 5);
  lace(t.ax, 5);
  lace(t.nx, 40);
  return t;
}

// Runs a path on copies placed at the given offsets from 32-byte alignment
// and returns the output block; fails if anything outside it was written.
std::vector<double> runPath(Kernel kernel, const Tables &t, int nAge, int nCol,
                            int offset) {
  const size_t size = static_cast<size_t>(nAge) * nCol;
  Block mx(size, offset, guard), ax(size, offset, guard), nx(t.nx.size(), offset, guard);
  Block out(size, offset, guard);
  std::memcpy(mx.data, t.mx.data(), size * sizeof(double));
  std::memcpy(ax.data, t.ax.data(), size * sizeof(double));
  std::memcpy(nx.data, t.nx.data(), t.nx.size() * sizeof(double));
  kernel(out.data, mx.data, ax.data, nx.data, nAge, nCol);
  for (int i = 1; i <= slack; ++i) {
    EXPECT_EQ(out.data[-i], guard) << "written before the output";
    EXPECT_EQ(out.data[size + i - 1], guard) << "written after the output";
  }
  return {out.data, out.data + size};
}

// Bitwise equality of every non-NaN; a NaN must stay a NaN, any payload.
::testing::AssertionResult sameBits(const std::vector<double> &got,
                                    const std::vector<double> &want) {
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(got[i]) && std::isnan(want[i])) continue;
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0)
      return ::testing::AssertionFailure()
             << "element " << i << ": got " << std::hexfloat << got[i] << ", want " << want[i];
  }
  return ::testing::AssertionSuccess();
}

std::vector<int> agesToCover() {
  std::vector<int> ages;
  for (int n = 1; n <= 40; ++n) ages.push_back(n);
  for (int n = 63; n <= 200; ++n) ages.push_back(n);
  return ages;
}

// Compares a path with the plain loop over every shape, on both kinds of
// values and on aligned and misaligned blocks.
void expectPlainBits(Kernel kernel) {
  std::mt19937_64 rng(20261221);
  for (int nAge : agesToCover())
    for (int nCol = 1; nCol <= 33; ++nCol)
      for (auto make : {realistic, laced}) {
        const Tables t = make(nAge, nCol, rng);
        const std::vector<double> want = runPath(velkora::makeLxPlain, t, nAge, nCol, 0);
        for (int offset : {0, 1}) {
          ASSERT_TRUE(sameBits(runPath(kernel, t, nAge, nCol, offset), want))
              << nAge << " x " << nCol << (make == laced ? ", laced" : "")
              << ", offset " << offset;
        }
      }
}

TEST(Paths, VectorPathGivesThePlainBits) {
  if (!velkora::avxPathUsable()) GTEST_SKIP() << "no AVX path on this build or CPU";
#if VELKORA_HAVE_AVX_PATH
  expectPlainBits(velkora::makeLxAvx);
#endif
}

TEST(Paths, DispatcherGivesThePlainBits) { expectPlainBits(makeLxInner); }

// A NaN rate or width must come out as NaN from the vector lanes as it does
// from the scalar loop, and must not leak into the neighbouring lanes.
TEST(Paths, VectorLanesKeepTheirOwnNaNs) {
  if (!velkora::avxPathUsable()) GTEST_SKIP() << "no AVX path on this build or CPU";
#if VELKORA_HAVE_AVX_PATH
  const int nAge = 7, nCol = 4;
  std::mt19937_64 rng(7);
  Tables t = realistic(nAge, nCol, rng);
  t.mx[1 * nAge + 2] = rNA;
  t.ax[3 * nAge + 5] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> got = runPath(velkora::makeLxAvx, t, nAge, nCol, 1);
  for (int c = 0; c < nCol; ++c)
    for (int r = 0; r < nAge; ++r) {
      const bool spoilt = (c == 1 && r >= 2) || (c == 3 && r >= 5);
      EXPECT_EQ(std::isnan(got[c * nAge + r]), spoilt) << "column " << c << ", row " << r;
    }
#endif
}

TEST(Paths, NothingToDoTouchesNothing) {
  if (!velkora::avxPathUsable()) GTEST_SKIP() << "no AVX path on this build or CPU";
#if VELKORA_HAVE_AVX_PATH
  const int shapes[][2] = {{0, 4}, {-3, 8}, {5, 0}, {1, -4}};
  for (const auto &shape : shapes)
    velkora::makeLxAvx(nullptr, nullptr, nullptr, nullptr, shape[0], shape[1]);
#endif
}

}  // namespace
