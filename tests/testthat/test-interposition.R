# A library loaded earlier into the global symbol scope may define its own
# makeLxInner. The package must still run its own kernel, so this builds
# such an impostor and loads it before velkora in a fresh R process.

test_that("a global makeLxInner from another library does not replace the kernel", {
  skip_on_cran()  # compiles a shared library and starts R
  dir <- tempfile("impostor")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  src <- file.path(dir, "impostor.c")
  so <- file.path(dir, paste0("impostor", .Platform$dynlib.ext))
  writeLines(c(
    "void makeLxInner(double *out, const double *mx, const double *ax,",
    "                 const double *nx, int nAge, int nCol) {",
    "  (void)mx; (void)ax; (void)nx;",
    "  for (long i = 0; i < (long)nAge * nCol; ++i) out[i] = 42;",
    "}"), src)
  built <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
                   stdout = TRUE, stderr = TRUE)
  if (!file.exists(so)) skip(paste(c("no C compiler for R CMD SHLIB:", built), collapse = "\n"))

  child <- file.path(dir, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    ".libPaths(c(strsplit(args[1], .Platform$path.sep, fixed = TRUE)[[1]], .libPaths()))",
    "dyn.load(args[2], local = FALSE)",
    "stopifnot(is.loaded('makeLxInner'))",
    "library(velkora)",
    "cat(sprintf('%a', makeLx(c(0.1, 0.2), c(0.5, 0.5), 1)), sep = '\\n')"), child)
  got <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", shQuote(child),
                   shQuote(paste(.libPaths(), collapse = .Platform$path.sep)), shQuote(so)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(got, "status"), label = paste(got, collapse = "\n"))
  expect_identical(got, hexBits(referenceLx(c(0.1, 0.2), c(0.5, 0.5), 1, 2L, 1L)))
})
