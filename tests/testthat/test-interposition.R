# A library loaded earlier into the global symbol scope may define functions
# under the package's exported names. The package must still run its own
# code, so each case builds such an impostor and loads it before velkora in
# a fresh R process.

test_that("exported names defined by an earlier global library do not replace the package's code", {
  skip_on_cran()  # compiles shared libraries and starts R
  impostors <- list(
    makeLxInner = c(
      "void makeLxInner(double *out, const double *mx, const double *ax,",
      "                 const double *nx, int nAge, int nCol) {",
      "  (void)mx; (void)ax; (void)nx;",
      "  for (long i = 0; i < (long)nAge * nCol; ++i) out[i] = 42;",
      "}"),
    makeLxInner_R = c(
      "#include <Rinternals.h>",
      "SEXP makeLxInner_R(SEXP mx, SEXP ax, SEXP nx, SEXP nAge, SEXP nCol) {",
      "  (void)mx; (void)ax; (void)nx; (void)nAge; (void)nCol;",
      "  return Rf_ScalarReal(42);",
      "}"))
  dir <- tempfile("impostor")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  child <- file.path(dir, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    ".libPaths(c(strsplit(args[1], .Platform$path.sep, fixed = TRUE)[[1]], .libPaths()))",
    "dyn.load(args[2], local = FALSE)",
    "stopifnot(is.loaded(args[3]))",
    "library(velkora)",
    "cat(sprintf('%a', makeLx(c(0.1, 0.2), c(0.5, 0.5), 1)), sep = '\\n')"), child)
  want <- hexBits(referenceLx(c(0.1, 0.2), c(0.5, 0.5), 1, 2L, 1L))

  for (name in names(impostors)) {
    src <- file.path(dir, paste0(name, ".c"))
    so <- sub("\\.c$", .Platform$dynlib.ext, src)
    writeLines(impostors[[name]], src)
    built <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
                     stdout = TRUE, stderr = TRUE)
    if (!file.exists(so)) skip(paste(c("R CMD SHLIB could not build a C library:", built), collapse = "\n"))
    got <- system2(file.path(R.home("bin"), "Rscript"),
                   c("--vanilla", shQuote(child),
                     shQuote(paste(.libPaths(), collapse = .Platform$path.sep)), shQuote(so), name),
                   stdout = TRUE, stderr = TRUE)
    expect_identical(got, want, label = paste("makeLx() beside another", name))
  }
})
