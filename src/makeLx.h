/* Person-years lived in each age interval, for many life tables at once.
 * Plain C types only, so the kernel can be called from C or C++ without R. */
#ifndef VELKORA_MAKELX_H
#define VELKORA_MAKELX_H

#if defined(__GNUC__) || defined(__clang__)
#define VELKORA_EXPORT __attribute__((visibility("default")))
#else
#define VELKORA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fill out[c * nAge + r] with L for row r of column c, radix 1.
 * mx, ax and out hold nAge x nCol values, column-major; nx holds at least
 * nAge - 1 widths shared by all columns. The last row of each column is the
 * open interval: ax's last row and nx[nAge - 1] are never read. out must not
 * overlap the inputs. Returns without touching memory when nCol <= 0 or
 * nAge < 1; nothing else is checked. Reentrant. */
VELKORA_EXPORT void makeLxInner(double *out, const double *mx, const double *ax,
                                const double *nx, int nAge, int nCol);

#ifdef __cplusplus
}
#endif

#endif
