/* The kernel's internal entry and paths, for the binding and for the native
 * tests and benchmarks that link src/makeLx.cpp directly. Hidden, so the
 * shared library exports only the entry points in makeLx.h. */
#ifndef VELKORA_MAKELX_PATHS_H
#define VELKORA_MAKELX_PATHS_H

#if defined(__GNUC__) || defined(__clang__)
#define VELKORA_INTERNAL __attribute__((visibility("hidden")))
#else
#define VELKORA_INTERNAL
#endif

/* The AVX path needs GCC-style target attributes and CPU detection. Not on
 * Windows: GCC there cannot align the stack for spilled AVX registers. */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#define VELKORA_HAVE_AVX_PATH 1
#else
#define VELKORA_HAVE_AVX_PATH 0
#endif

namespace velkora {

/* What makeLxInner runs, same contract. The binding calls this, not the
 * exported name: a library loaded earlier into the global symbol scope may
 * define its own makeLxInner, and calls to an exported name from inside
 * this library would go to that one. */
VELKORA_INTERNAL void makeLxKernel(double *out, const double *mx,
                                   const double *ax, const double *nx,
                                   int nAge, int nCol);

/* One column after another, scalar: the portable path, and the reference
 * the other paths must match. Same contract as makeLxInner. */
VELKORA_INTERNAL void makeLxPlain(double *out, const double *mx,
                                  const double *ax, const double *nx, int nAge,
                                  int nCol);

/* Whether this build has the AVX path and the CPU running it can use it. */
VELKORA_INTERNAL bool avxPathUsable();

#if VELKORA_HAVE_AVX_PATH
/* Four columns at a time in the lanes of AVX registers. Same contract and
 * bits as makeLxPlain; call only when avxPathUsable(). */
VELKORA_INTERNAL void makeLxAvx(double *out, const double *mx,
                                const double *ax, const double *nx, int nAge,
                                int nCol);
#endif

}  // namespace velkora

#endif
