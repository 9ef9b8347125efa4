// R binding: argument checks, the result vector and the routine table.
// Rf_error longjmps, so nothing here holds an object with a destructor.

#include <climits>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "makeLxPaths.h"

static int readCount(SEXP count, const char *name) {
  const int *value = INTEGER(count);
  if (XLENGTH(count) < 1)
    Rf_error("Argument '%s' must have at least one element.", name);
  if (value[0] == NA_INTEGER) Rf_error("Argument '%s' must not be NA.", name);
  if (value[0] < 0)
    Rf_error("Argument '%s' must not be negative, got %d.", name, value[0]);
  return value[0];
}

static void checkLength(SEXP x, const char *name, R_xlen_t needed,
                        const char *what) {
  if (XLENGTH(x) < needed)
    Rf_error("Argument '%s' must have at least %lld elements (%s), got %lld.",
             name, (long long)needed, what, (long long)XLENGTH(x));
}

// The .Call entry. R reaches it through the routine table below, which
// holds this function's own address: the address of an exported name could
// resolve to another library's function of that name.
static SEXP callMakeLx(SEXP mx, SEXP ax, SEXP nx, SEXP nAge, SEXP nCol) {
  const int ages = readCount(nAge, "nAge");
  const int cols = readCount(nCol, "nCol");
  const double *mxData = REAL(mx);
  const double *axData = REAL(ax);
  const double *nxData = REAL(nx);

  if (ages < 1 && cols >= 1)
    Rf_error("Argument 'nAge' must be at least 1 when 'nCol' is positive.");
  const long long size = (long long)ages * cols;
  if (size > INT_MAX)
    Rf_error("Arguments 'nAge' and 'nCol' describe %lld values; "
             "at most %d are allowed.", size, INT_MAX);
  checkLength(mx, "mx", size, "nAge x nCol");
  checkLength(ax, "ax", size, "nAge x nCol");
  checkLength(nx, "nx", ages - 1, "nAge - 1");

  SEXP result = Rf_protect(Rf_allocVector(REALSXP, (R_xlen_t)size));
  velkora::makeLxKernel(REAL(result), mxData, axData, nxData, ages, cols);
  Rf_unprotect(1);
  return result;
}

// Exported under the routine's name for native callers.
extern "C" attribute_visible SEXP makeLxInner_R(SEXP mx, SEXP ax, SEXP nx,
                                                SEXP nAge, SEXP nCol) {
  return callMakeLx(mx, ax, nx, nAge, nCol);
}

// R stores every routine as DL_FUNC. A cast straight to it trips GCC's
// -Wcast-function-type; void (*)(void) is the type meant for such a detour.
#define CALLDEF(name, fun, n) \
  {name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&fun)), n}

static const R_CallMethodDef callMethods[] = {
    CALLDEF("makeLxInner_R", callMakeLx, 5),
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_velkora(DllInfo *dll) {
  R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
