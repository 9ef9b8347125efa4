# Every path through the .Call binding, errors included, with the garbage
# collector running at every allocation: an unprotected object would be
# freed and reused, and show up as a wrong value or a crash.
# Run by harden/gctorture.sh with the package on the library path.
source(file.path("tests", "testthat", "helper-reference.R"))
routine <- velkora:::makeLxInner_R

set.seed(1)
mk <- function(n) exp(runif(n, log(1e-4), log(1.5)))
big <- list(mx = mk(60), ax = runif(60), nx = c(1, 4, rep(5, 17)))
small <- list(mx = c(0.5, 0.5, 0.25, 0, 1, 0.5), ax = c(1, 0, 123, 2, 1, -7), nx = c(3, 2))

ok <- function(mx, ax, nx, nAge, nCol) list(args = list(mx, ax, nx, nAge, nCol), error = NA_character_)
bad <- function(error, mx = small$mx, ax = small$ax, nx = small$nx, nAge = 3L, nCol = 2L)
  list(args = list(mx, ax, nx, nAge, nCol), error = error)

cases <- list(
  ok(small$mx, small$ax, small$nx, 3L, 2L),
  ok(big$mx, big$ax, big$nx, 20L, 3L),
  ok(structure(big$mx, dim = c(20L, 3L), class = "odd"), c(a = 1, big$ax), big$nx, 20L, 3L),
  ok(big$mx, big$ax, numeric(0), 1L, 60L),
  ok(big$mx, big$ax, big$nx, 20L, 0L),
  ok(numeric(0), numeric(0), numeric(0), 0L, 0L),
  ok(big$mx, big$ax, big$nx, TRUE, 7:8),        # logical and ALTREP counts
  ok(big$mx, big$ax, big$nx, 19:20, c(3L, NA)), # only the first element counts
  bad("INTEGER\\(\\) can only be applied", nAge = 3),
  bad("INTEGER\\(\\) can only be applied", nCol = "2"),
  bad("'nAge' must have at least one element", nAge = integer(0)),
  bad("'nCol' must have at least one element", nCol = logical(0)),
  bad("'nAge' must not be NA", nAge = NA_integer_),
  bad("'nCol' must not be NA", nCol = NA),
  bad("'nAge' must not be negative", nAge = -1L),
  bad("'nCol' must not be negative", nCol = -.Machine$integer.max),
  bad("REAL\\(\\) can only be applied", mx = 1:6),
  bad("REAL\\(\\) can only be applied", ax = as.list(small$ax)),
  bad("REAL\\(\\) can only be applied", nx = NULL),
  bad("'nAge' must be at least 1 when 'nCol' is positive", nAge = 0L),
  bad("at most 2147483647 are allowed", nAge = 65536L, nCol = 32768L),
  bad("'mx' must have at least 60 elements", mx = big$mx[-1], ax = big$ax, nx = big$nx, nAge = 20L, nCol = 3L),
  bad("'ax' must have at least 60 elements", mx = big$mx, ax = big$ax[-1], nx = big$nx, nAge = 20L, nCol = 3L),
  bad("'nx' must have at least 19 elements", mx = big$mx, ax = big$ax, nx = big$nx[-1], nAge = 20L, nCol = 3L)
)

plain <- function(x) { attributes(x) <- NULL; x }
expected <- lapply(cases, function(case) {
  if (!is.na(case$error)) return(NULL)
  a <- lapply(case$args, plain)
  referenceLx(a[[1]], a[[2]], a[[3]], a[[4]][1], a[[5]][1])
})
before <- serialize(cases, NULL, version = 2)

gctorture(TRUE)
outcomes <- lapply(cases, function(case)
  tryCatch(do.call(.Call, c(list(routine), case$args)), error = function(e) e))
gctorture(FALSE)

failures <- character(0)
for (i in seq_along(cases)) {
  got <- outcomes[[i]]
  if (is.na(cases[[i]]$error)) {
    same <- is.double(got) && is.null(attributes(got)) && length(got) == length(expected[[i]]) &&
      all(is.na(got) == is.na(expected[[i]])) &&
      identical(lapply(got[!is.na(got)], writeBin, raw()),
                lapply(expected[[i]][!is.na(got)], writeBin, raw()))
    if (!same) failures <- c(failures, sprintf("case %d: wrong result", i))
  } else if (!inherits(got, "error") || !grepl(cases[[i]]$error, conditionMessage(got))) {
    failures <- c(failures, sprintf("case %d: expected an error matching %s", i, cases[[i]]$error))
  }
}
if (!identical(serialize(cases, NULL, version = 2), before))
  failures <- c(failures, "inputs changed")
nOk <- sum(is.na(vapply(cases, `[[`, NA_character_, "error")))
cat(sprintf("%d calls: %d results, %d errors as expected, %d failures\n",
            length(cases), nOk, length(cases) - nOk, length(failures)))
if (length(failures)) { writeLines(failures); quit(status = 1) }
