// The person-years kernel. Every result must be the exact bits of the
// operations below, each rounded on its own, on any compiler and CPU.

#include <cfloat>
#include <cstddef>

#include "makeLx.h"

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

// clang's -ffp-contract=fast ignores the pragma. An empty asm that claims to
// change a product hides the multiply from the optimiser, so no add can be
// fused with it. Costs nothing: the value already sits in a register.
#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define VELKORA_ROUNDED(x) __asm__("" : "+x"(x))
#elif defined(__clang__) && defined(__aarch64__)
#define VELKORA_ROUNDED(x) __asm__("" : "+w"(x))
#else
#define VELKORA_ROUNDED(x) ((void)0)
#endif

void makeLxInner(double *out, const double *mx, const double *ax,
                 const double *nx, int nAge, int nCol) {
  if (nAge < 1) return;
  const int last = nAge - 1;
  for (int c = 0; c < nCol; ++c) {
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(c) * nAge;
    double l = 1.0;
    for (int r = 0; r < last; ++r) {
      const std::ptrdiff_t k = start + r;
      const double n = nx[r];
      const double a = ax[k];
      const double m = mx[k];
      double riskTime = (n - a) * m;
      VELKORA_ROUNDED(riskTime);
      const double q = (n * m) / (riskTime + 1.0);
      double lNext = (1.0 - q) * l;
      VELKORA_ROUNDED(lNext);
      double deathYears = (l - lNext) * a;
      double survivorYears = n * lNext;
      VELKORA_ROUNDED(deathYears);
      VELKORA_ROUNDED(survivorYears);
      out[k] = deathYears + survivorYears;
      l = lNext;
    }
    out[start + last] = l / mx[start + last];
  }
}
