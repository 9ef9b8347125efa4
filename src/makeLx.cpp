// The person-years kernel. Every result must be the exact bits of the
// operations below, each rounded on its own, on any compiler and CPU.

#include <cfloat>
#include <cstddef>

#include "makeLx.h"
#include "makeLxPaths.h"

#if VELKORA_HAVE_AVX_PATH
#include <immintrin.h>
#endif

#if defined(__FAST_MATH__)
#error "velkora: the life-table kernel must not be compiled with -ffast-math or -Ofast; they change its results. Remove these flags (check ~/.R/Makevars)."
#endif

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "velkora: the life-table kernel needs double arithmetic without excess precision (FLT_EVAL_METHOD 0); use SSE2 or an equivalent FPU."
#endif

// A user's CXXFLAGS come after the package's -ffp-contract=off on the
// command line, so the source itself forbids fusing a multiply into an add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// clang's -ffp-contract=fast ignores the pragma (GCC keeps to it). An empty
// asm that claims to change a product hides the multiply from the optimiser,
// so no add can be fused with it. With the register class that holds
// doubles it costs nothing: the value already sits there. The x86
// constraint takes AVX vectors as well as doubles. On any other target the
// value makes a round trip through memory, which is slower but holds for
// every CPU clang knows.
#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define VELKORA_ROUNDED(x) __asm__("" : "+x"(x))
#elif defined(__clang__) && defined(__aarch64__)
#define VELKORA_ROUNDED(x) __asm__("" : "+w"(x))
#elif defined(__clang__) && defined(__riscv) && defined(__riscv_flen) && \
    __riscv_flen >= 64
#define VELKORA_ROUNDED(x) __asm__("" : "+f"(x))
#elif defined(__clang__) && defined(__powerpc__) && !defined(_SOFT_FLOAT)
#define VELKORA_ROUNDED(x) __asm__("" : "+d"(x))
#elif defined(__clang__) && defined(__s390__)
#define VELKORA_ROUNDED(x) __asm__("" : "+f"(x))
#elif defined(__clang__)
#define VELKORA_ROUNDED(x) __asm__("" : "+m"(x))
#else
#define VELKORA_ROUNDED(x) ((void)0)
#endif

namespace velkora {

namespace {

// One closed interval of one column; l becomes the survivors at its end.
inline double closedRowScalar(double n, double a, double m, double &l) {
  double riskTime = (n - a) * m;
  VELKORA_ROUNDED(riskTime);
  const double q = (n * m) / (riskTime + 1.0);
  double lNext = (1.0 - q) * l;
  VELKORA_ROUNDED(lNext);
  double deathYears = (l - lNext) * a;
  double survivorYears = n * lNext;
  VELKORA_ROUNDED(deathYears);
  VELKORA_ROUNDED(survivorYears);
  l = lNext;
  return deathYears + survivorYears;
}

}  // namespace

void makeLxPlain(double *out, const double *mx, const double *ax,
                 const double *nx, int nAge, int nCol) {
  if (nAge < 1) return;
  const int last = nAge - 1;
  for (int c = 0; c < nCol; ++c) {
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(c) * nAge;
    double l = 1.0;
    for (int r = 0; r < last; ++r) {
      const std::ptrdiff_t k = start + r;
      out[k] = closedRowScalar(nx[r], ax[k], mx[k], l);
    }
    out[start + last] = l / mx[start + last];
  }
}

#if VELKORA_HAVE_AVX_PATH

// Everything that handles a vector is compiled for AVX, so no vector value
// crosses into code built for another target. AVX alone: FMA would be
// allowed to fuse, and is not needed.
#define VELKORA_AVX __attribute__((target("avx")))
#define VELKORA_AVX_INLINE \
  static inline __attribute__((target("avx"), always_inline))

namespace {

// Rows r and r + 1 of four columns s apart, as one vector per row with
// column j in lane j: two 128-bit loads per pair of columns, then unpack.
VELKORA_AVX_INLINE void loadRowPair(const double *p, std::ptrdiff_t s,
                                    __m256d &row0, __m256d &row1) {
  const __m256d cols02 = _mm256_insertf128_pd(
      _mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + 2 * s), 1);
  const __m256d cols13 = _mm256_insertf128_pd(
      _mm256_castpd128_pd256(_mm_loadu_pd(p + s)), _mm_loadu_pd(p + 3 * s), 1);
  row0 = _mm256_unpacklo_pd(cols02, cols13);
  row1 = _mm256_unpackhi_pd(cols02, cols13);
}

// The inverse of loadRowPair.
VELKORA_AVX_INLINE void storeRowPair(double *p, std::ptrdiff_t s, __m256d row0,
                                     __m256d row1) {
  const __m256d cols02 = _mm256_unpacklo_pd(row0, row1);
  const __m256d cols13 = _mm256_unpackhi_pd(row0, row1);
  _mm_storeu_pd(p, _mm256_castpd256_pd128(cols02));
  _mm_storeu_pd(p + s, _mm256_castpd256_pd128(cols13));
  _mm_storeu_pd(p + 2 * s, _mm256_extractf128_pd(cols02, 1));
  _mm_storeu_pd(p + 3 * s, _mm256_extractf128_pd(cols13, 1));
}

// One row of four columns s apart, for the odd row that has no partner.
VELKORA_AVX_INLINE __m256d loadRow(const double *p, std::ptrdiff_t s) {
  return _mm256_set_pd(p[3 * s], p[2 * s], p[s], p[0]);
}

VELKORA_AVX_INLINE void storeRow(double *p, std::ptrdiff_t s, __m256d row) {
  const __m128d cols01 = _mm256_castpd256_pd128(row);
  const __m128d cols23 = _mm256_extractf128_pd(row, 1);
  _mm_storel_pd(p, cols01);
  _mm_storeh_pd(p + s, cols01);
  _mm_storel_pd(p + 2 * s, cols23);
  _mm_storeh_pd(p + 3 * s, cols23);
}

// One closed interval in every lane, the operations of makeLxPlain in its
// order and grouping, in two steps: the probability of dying, which does
// not depend on l and holds the long divide, and the rest.
VELKORA_AVX_INLINE __m256d deathProbability(__m256d n, __m256d a, __m256d m) {
  __m256d riskTime = _mm256_mul_pd(_mm256_sub_pd(n, a), m);
  VELKORA_ROUNDED(riskTime);
  return _mm256_div_pd(_mm256_mul_pd(n, m),
                       _mm256_add_pd(riskTime, _mm256_set1_pd(1.0)));
}

VELKORA_AVX_INLINE __m256d yearsLived(__m256d n, __m256d a, __m256d l,
                                      __m256d lNext) {
  __m256d deathYears = _mm256_mul_pd(_mm256_sub_pd(l, lNext), a);
  __m256d survivorYears = _mm256_mul_pd(n, lNext);
  VELKORA_ROUNDED(deathYears);
  VELKORA_ROUNDED(survivorYears);
  return _mm256_add_pd(deathYears, survivorYears);
}

VELKORA_AVX_INLINE __m256d personYears(__m256d n, __m256d a, __m256d q,
                                       __m256d &l) {
  __m256d lNext = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), q), l);
  VELKORA_ROUNDED(lNext);
  const __m256d lived = yearsLived(n, a, l, lNext);
  l = lNext;
  return lived;
}

VELKORA_AVX_INLINE __m256d closedRow(__m256d n, __m256d a, __m256d m,
                                     __m256d &l) {
  return personYears(n, a, deathProbability(n, a, m), l);
}

// Rows r and r + 1 of a group of four columns.
VELKORA_AVX_INLINE void rowPair(double *o, const double *m, const double *a,
                                const double *nx, int r, std::ptrdiff_t s,
                                __m256d &l) {
  __m256d m0, m1, a0, a1;
  loadRowPair(m + r, s, m0, m1);
  loadRowPair(a + r, s, a0, a1);
  const __m256d out0 = closedRow(_mm256_broadcast_sd(nx + r), a0, m0, l);
  const __m256d out1 = closedRow(_mm256_broadcast_sd(nx + r + 1), a1, m1, l);
  storeRowPair(o + r, s, out0, out1);
}

// The same for two groups, the second g values after the first, a row of
// each in turn so that the two independent chains overlap.
VELKORA_AVX_INLINE void rowPairTwice(double *o, const double *m,
                                     const double *a, const double *nx, int r,
                                     std::ptrdiff_t s, std::ptrdiff_t g,
                                     __m256d &lA, __m256d &lB) {
  __m256d mA0, mA1, aA0, aA1, mB0, mB1, aB0, aB1;
  loadRowPair(m + r, s, mA0, mA1);
  loadRowPair(a + r, s, aA0, aA1);
  loadRowPair(m + g + r, s, mB0, mB1);
  loadRowPair(a + g + r, s, aB0, aB1);
  const __m256d n0 = _mm256_broadcast_sd(nx + r);
  const __m256d n1 = _mm256_broadcast_sd(nx + r + 1);
  const __m256d outA0 = closedRow(n0, aA0, mA0, lA);
  const __m256d outB0 = closedRow(n0, aB0, mB0, lB);
  const __m256d outA1 = closedRow(n1, aA1, mA1, lA);
  const __m256d outB1 = closedRow(n1, aB1, mB1, lB);
  storeRowPair(o + r, s, outA0, outA1);
  storeRowPair(o + g + r, s, outB0, outB1);
}

// The rows of a group of four columns that the row pairs leave: an odd
// closed row, which pairs with the open one, or the open row alone.
VELKORA_AVX_INLINE void lastRows(double *o, const double *m, const double *a,
                                 const double *nx, int last, std::ptrdiff_t s,
                                 __m256d l) {
  if (last % 2 != 0) {
    // ax's last row is not read.
    const int r = last - 1;
    __m256d m0, m1;
    loadRowPair(m + r, s, m0, m1);
    const __m256d out0 =
        closedRow(_mm256_broadcast_sd(nx + r), loadRow(a + r, s), m0, l);
    storeRowPair(o + r, s, out0, _mm256_div_pd(l, m1));
  } else {
    storeRow(o + last, s, _mm256_div_pd(l, loadRow(m + last, s)));
  }
}

VELKORA_AVX_INLINE void prefetch(const double *p) {
  _mm_prefetch(reinterpret_cast<const char *>(p), _MM_HINT_T0);
}

// A table of one row is the open interval alone: L = 1 / m.
// Loop bounds here and below subtract from the count rather than add to the
// index: c + 8 <= nCol overflows an int when nCol is near INT_MAX.
VELKORA_AVX void openOnly(double *out, const double *mx, int nCol) {
  const __m256d one = _mm256_set1_pd(1.0);
  int c = 0;
  for (; c <= nCol - 8; c += 8) {
    const __m256d m0 = _mm256_loadu_pd(mx + c);
    const __m256d m1 = _mm256_loadu_pd(mx + c + 4);
    _mm256_storeu_pd(out + c, _mm256_div_pd(one, m0));
    _mm256_storeu_pd(out + c + 4, _mm256_div_pd(one, m1));
  }
  for (; c <= nCol - 4; c += 4)
    _mm256_storeu_pd(out + c, _mm256_div_pd(one, _mm256_loadu_pd(mx + c)));
  for (; c < nCol; ++c) out[c] = 1.0 / mx[c];
}

// Short columns: two groups of four side by side. A divide takes long,
// and the rows of one group alone leave the divider idle at each group's
// end, where the open interval's divide waits for the whole chain.
VELKORA_AVX_INLINE void shortColumns(double *out, const double *mx,
                                     const double *ax, const double *nx,
                                     int nAge, int groups) {
  const std::ptrdiff_t s = nAge, g = 4 * s;
  const int last = nAge - 1, pairs = last / 2;
  int k = 0;
  for (; k + 2 <= groups; k += 2) {
    const std::ptrdiff_t start = k * g;
    const double *m = mx + start, *a = ax + start;
    double *o = out + start;
    // A row pair takes two cache lines of each array's two groups, so two
    // prefetches per array and pair keep the next two coming; long arrays
    // are too many streams for the hardware prefetcher. The last ones
    // prefetch themselves, staying in bounds.
    const std::ptrdiff_t ahead = k + 4 <= groups ? 2 * g : 0;
    __m256d lA = _mm256_set1_pd(1.0), lB = lA;
    for (int i = 0; i < pairs; ++i) {
      const std::ptrdiff_t line = ahead + 16 * i;
      prefetch(m + line);
      prefetch(m + line + 8);
      prefetch(a + line);
      prefetch(a + line + 8);
      prefetch(o + line);
      prefetch(o + line + 8);
      rowPairTwice(o, m, a, nx, 2 * i, s, g, lA, lB);
    }
    lastRows(o, m, a, nx, last, s, lA);
    lastRows(o + g, m + g, a + g, nx, last, s, lB);
  }
  if (k < groups) {
    const std::ptrdiff_t start = k * g;
    __m256d l = _mm256_set1_pd(1.0);
    for (int i = 0; i < pairs; ++i)
      rowPair(out + start, mx + start, ax + start, nx, 2 * i, s, l);
    lastRows(out + start, mx + start, ax + start, nx, last, s, l);
  }
}

// Long columns: one group of four at a time, each row pair's divides
// issued a pair ahead of the arithmetic that waits for them.
VELKORA_AVX_INLINE void longColumns(double *out, const double *mx,
                                    const double *ax, const double *nx,
                                    int nAge, int groups) {
  const std::ptrdiff_t s = nAge, g = 4 * s;
  const int last = nAge - 1, pairs = last / 2;
  for (int k = 0; k < groups; ++k) {
    const std::ptrdiff_t start = k * g;
    const double *m = mx + start, *a = ax + start;
    double *o = out + start;
    // As in shortColumns, for one group.
    const std::ptrdiff_t ahead = k + 1 < groups ? g : 0;
    __m256d l = _mm256_set1_pd(1.0);
    __m256d m0, m1, a0, a1;
    loadRowPair(m, s, m0, m1);
    loadRowPair(a, s, a0, a1);
    __m256d q0 = deathProbability(_mm256_broadcast_sd(nx), a0, m0);
    __m256d q1 = deathProbability(_mm256_broadcast_sd(nx + 1), a1, m1);
    for (int i = 0; i < pairs; ++i) {
      const int r = 2 * i;
      const std::ptrdiff_t line = ahead + 8 * static_cast<std::ptrdiff_t>(i);
      prefetch(m + line);
      prefetch(a + line);
      prefetch(o + line);
      __m256d nextA0 = a0, nextA1 = a1, nextQ0 = q0, nextQ1 = q1;
      if (i + 1 < pairs) {
        loadRowPair(m + r + 2, s, m0, m1);
        loadRowPair(a + r + 2, s, nextA0, nextA1);
        nextQ0 = deathProbability(_mm256_broadcast_sd(nx + r + 2), nextA0, m0);
        nextQ1 = deathProbability(_mm256_broadcast_sd(nx + r + 3), nextA1, m1);
      }
      const __m256d out0 = personYears(_mm256_broadcast_sd(nx + r), a0, q0, l);
      const __m256d out1 =
          personYears(_mm256_broadcast_sd(nx + r + 1), a1, q1, l);
      storeRowPair(o + r, s, out0, out1);
      a0 = nextA0;
      a1 = nextA1;
      q0 = nextQ0;
      q1 = nextQ1;
    }
    lastRows(o, m, a, nx, last, s, l);
  }
}

// A lone column, with no neighbours to fill the lanes: the divides of four
// rows at once, the chain of l in scalar, then the four rows' person-years
// at once. The chain is the same sequential product.
VELKORA_AVX_INLINE void loneColumn(double *o, const double *m, const double *a,
                                   const double *nx, int nAge) {
  const int last = nAge - 1;
  double l = 1.0;
  int r = 0;
  for (; r <= last - 4; r += 4) {
    const __m256d n = _mm256_loadu_pd(nx + r);
    const __m256d av = _mm256_loadu_pd(a + r);
    const __m256d q = deathProbability(n, av, _mm256_loadu_pd(m + r));
    // Lanes move through registers: a round trip through memory would
    // stall on store forwarding.
    const __m256d survival = _mm256_sub_pd(_mm256_set1_pd(1.0), q);
    const __m128d survival01 = _mm256_castpd256_pd128(survival);
    const __m128d survival23 = _mm256_extractf128_pd(survival, 1);
    double l1 = _mm_cvtsd_f64(survival01) * l;
    VELKORA_ROUNDED(l1);
    double l2 = _mm_cvtsd_f64(_mm_unpackhi_pd(survival01, survival01)) * l1;
    VELKORA_ROUNDED(l2);
    double l3 = _mm_cvtsd_f64(survival23) * l2;
    VELKORA_ROUNDED(l3);
    double l4 = _mm_cvtsd_f64(_mm_unpackhi_pd(survival23, survival23)) * l3;
    VELKORA_ROUNDED(l4);
    _mm256_storeu_pd(o + r, yearsLived(n, av, _mm256_set_pd(l3, l2, l1, l),
                                       _mm256_set_pd(l4, l3, l2, l1)));
    l = l4;
  }
  for (; r < last; ++r) o[r] = closedRowScalar(nx[r], a[r], m[r], l);
  o[last] = l / m[last];
}

}  // namespace

VELKORA_AVX void makeLxAvx(double *out, const double *mx, const double *ax,
                           const double *nx, int nAge, int nCol) {
  if (nAge < 1 || nCol <= 0) return;
  if (nAge == 1) {
    openOnly(out, mx, nCol);
    return;
  }
  // Measured on AMD Zen 3: below about 16 ages, overlapping two groups
  // gains more than issuing divides ahead; above, the reverse, and more so
  // once the arrays leave the cache.
  const int groups = nCol / 4;
  if (nAge >= 16)
    longColumns(out, mx, ax, nx, nAge, groups);
  else
    shortColumns(out, mx, ax, nx, nAge, groups);
  for (int c = 4 * groups; c < nCol; ++c) {
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(c) * nAge;
    loneColumn(out + start, mx + start, ax + start, nx, nAge);
  }
}

bool avxPathUsable() { return __builtin_cpu_supports("avx"); }

#else

bool avxPathUsable() { return false; }

#endif

}  // namespace velkora

void velkora::makeLxKernel(double *out, const double *mx, const double *ax,
                           const double *nx, int nAge, int nCol) {
  if (nAge < 1 || nCol <= 0) return;
#if VELKORA_HAVE_AVX_PATH
  if (avxPathUsable()) {
    makeLxAvx(out, mx, ax, nx, nAge, nCol);
    return;
  }
#endif
  makeLxPlain(out, mx, ax, nx, nAge, nCol);
}

void makeLxInner(double *out, const double *mx, const double *ax,
                 const double *nx, int nAge, int nCol) {
  velkora::makeLxKernel(out, mx, ax, nx, nAge, nCol);
}
