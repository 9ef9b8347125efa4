# Random malformed calls of the .Call routine. Each call's arguments are drawn
# from a grammar of types, lengths, counts and attributes; the call must
# either raise an R error exactly when the binding's rules say so, or return
# a plain double vector equal to the plain-R reference bit for bit (any NaN
# matches any NaN), and must leave its arguments as they were.
#
# Calls run in batches, each in a child R process, so a crash is counted and
# the run goes on after the crashing call.
#
#   Rscript harden/fuzz.R [CALLS [SEED]]       run and print the tally
#   Rscript harden/fuzz.R --show I [SEED]      print the arguments of call I
# The package must be on the library path.

source(file.path("tests", "testthat", "helper-reference.R"))

intMax <- .Machine$integer.max

pick <- function(x, prob = NULL) x[[sample.int(length(x), 1, prob = prob)]]

# A count: value by kind, then a type, a length and attributes around it.
drawCountValue <- function(kind) switch(kind,
  zero = 0L, one = 1L, small = sample(2:12, 1), medium = sample(13:40, 1),
  negative = pick(list(-1L, -2L, -intMax, -sample(1000, 1))),
  na = NA_integer_,
  huge = pick(list(intMax, intMax - 1L, 1073741824L, 100000L, 46341L, 65536L)))

drawCountPair <- function() {
  if (runif(1) < 0.1)  # products at and past the largest allowed size
    return(pick(list(c(46341L, 46341L), c(65536L, 32768L), c(intMax, 2L),
                     c(2L, intMax), c(1L, intMax), c(intMax, 1L), c(intMax, 0L),
                     c(0L, intMax), c(46340L, 46340L), c(32768L, 65536L))))
  kinds <- c("zero", "one", "small", "medium", "negative", "na", "huge")
  prob <- c(0.06, 0.14, 0.4, 0.2, 0.07, 0.05, 0.08)
  c(drawCountValue(pick(kinds, prob)), drawCountValue(pick(kinds, prob)))
}

# A well-formed argument has the right type and enough elements.
wrapCount <- function(value, wellFormed) {
  type <- if (wellFormed) "integer" else
    pick(c("integer", "logical", "double", "character", "list", "NULL", "complex"),
         c(0.8, 0.04, 0.05, 0.03, 0.03, 0.02, 0.03))
  len <- if (wellFormed) pick(1:3, c(0.9, 0.05, 0.05)) else pick(0:3, c(0.04, 0.8, 0.1, 0.06))
  if (type == "logical" && !(is.na(value) || value %in% 0:1)) type <- "integer"
  if (type == "integer" && len >= 2 && !is.na(value) && value <= intMax - len && runif(1) < 0.5) {
    x <- value:(value + len - 1L)  # a compact sequence, expanded when read
  } else {
    rest <- sample(c(NA, -1L, 0L, 5L), max(len - 1L, 0L), replace = TRUE)
    x <- if (len == 0L) integer(0) else c(value, rest)
    x <- switch(type,
      integer = x, logical = as.logical(x), double = as.double(x),
      character = as.character(x), list = as.list(x), NULL = NULL,
      complex = as.complex(x))
  }
  addAttributes(x)
}

specials <- c(0, -0, Inf, -Inf, NaN, NA, 5e-324, 2.5e-310, -1e-320, 1e300, -2, 1e-300)

drawDoubles <- function(n) {
  x <- exp(runif(n, log(1e-5), log(3)))
  hit <- runif(n) < pick(c(0, 0.05, 0.3))
  x[hit] <- sample(specials, sum(hit), replace = TRUE)
  x
}

# A data argument of NEEDED elements (NA when no table that size could be
# allocated), drawn short, exact or long, and of any type.
drawData <- function(needed, wellFormed) {
  len <- if (is.na(needed)) pick(c(0L, 1L, 17L, 1000L)) else {
    kind <- if (wellFormed) pick(c("exact", "long"), c(0.8, 0.2)) else
      pick(c("zero", "one", "short", "exact", "long"), c(0.04, 0.04, 0.1, 0.62, 0.2))
    switch(kind, zero = 0L, one = 1L,
      short = if (needed > 1) sample(c(needed - 1L, needed %/% 2L), 1) else 0L,
      exact = needed, long = needed + sample(1:20, 1))
  }
  type <- if (wellFormed) "double" else
    pick(c("double", "integer", "logical", "character", "list", "NULL", "complex"),
         c(0.88, 0.03, 0.02, 0.02, 0.02, 0.015, 0.015))
  x <- drawDoubles(len)
  x <- switch(type,
    double = x,
    integer = if (len > 1 && runif(1) < 0.5) seq_len(len) else as.integer(round(x)),
    logical = x > 0.1, character = as.character(x), list = as.list(x),
    NULL = NULL, complex = as.complex(x))
  addAttributes(x)
}

addAttributes <- function(x) {
  if (is.null(x) || runif(1) < 0.6) return(x)
  n <- length(x)
  switch(pick(c("names", "dim", "class", "attr", "several")),
    names = { names(x) <- rep_len(c("a", "", NA), n); x },
    dim = if (n > 0) { dim(x) <- c(n, 1L); x } else x,
    class = structure(x, class = "odd"),
    attr = structure(x, units = "years"),
    several = structure(x, names = rep_len("z", n), class = c("odd", "table"), note = list(1)))
}

drawCase <- function(i, seed) {
  set.seed(seed + i)
  counts <- drawCountPair()
  size <- as.double(counts[1]) * counts[2]
  fits <- function(n) !is.na(n) && n >= 0 && n <= 5000
  nMx <- if (fits(size)) as.integer(size) else NA
  nNx <- if (fits(counts[1] - 1)) max(counts[1] - 1L, 0L) else NA
  # Some calls are well formed throughout, so that values get checked too.
  wellFormed <- runif(1) < 0.4
  list(mx = drawData(nMx, wellFormed), ax = drawData(nMx, wellFormed),
       nx = drawData(nNx, wellFormed),
       nAge = wrapCount(counts[1], wellFormed), nCol = wrapCount(counts[2], wellFormed))
}

# The binding's rules, written out on their own: TRUE when the call must
# return a value, FALSE when it must raise an error.
mustSucceed <- function(a) {
  count <- function(x) if (typeof(x) %in% c("integer", "logical") && length(x) >= 1 &&
                           !is.na(x[[1]]) && x[[1]] >= 0) as.double(x[[1]]) else NA
  ages <- count(a$nAge)
  cols <- count(a$nCol)
  if (is.na(ages) || is.na(cols)) return(FALSE)
  if (!all(vapply(a[c("mx", "ax", "nx")], is.double, NA))) return(FALSE)
  size <- ages * cols
  (ages >= 1 || cols == 0) && size <= intMax &&
    length(a$mx) >= size && length(a$ax) >= size && length(a$nx) >= ages - 1
}

plain <- function(x) { attributes(x) <- NULL; x }

sameBits <- function(got, want) {
  is.double(got) && is.null(attributes(got)) && length(got) == length(want) &&
    identical(is.na(got), is.na(want)) &&
    identical(writeBin(got[!is.na(got)], raw()), writeBin(want[!is.na(want)], raw()))
}

# One call; returns its outcome: "value", "error", or what went wrong.
tryCase <- function(a) {
  before <- serialize(a, NULL, version = 2)
  got <- tryCatch(.Call(velkora:::makeLxInner_R, a$mx, a$ax, a$nx, a$nAge, a$nCol),
                  error = function(e) e)
  expect <- mustSucceed(a)
  outcome <- if (inherits(got, "error")) {
    if (expect) paste("unexpected error:", conditionMessage(got))
    else paste("error:", gsub("[0-9]+", "N", conditionMessage(got)))
  } else if (!expect) {
    "unexpected value"
  } else {
    p <- lapply(a, plain)
    want <- referenceLx(p$mx, p$ax, p$nx, p$nAge[[1]], p$nCol[[1]])
    if (sameBits(got, want)) "value" else "wrong value"
  }
  if (!identical(serialize(a, NULL, version = 2), before)) outcome <- "inputs changed"
  outcome
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  seed <- as.integer(args[2])
  progress <- file(args[5], "a")
  for (i in as.integer(args[3]):as.integer(args[4])) {
    writeLines(paste(i, tryCase(drawCase(i, seed))), progress)
    flush(progress)
  }
  close(progress)
  quit(status = 0)
}
if (length(args) && args[1] == "--show") {
  i <- as.integer(args[2])
  dput(drawCase(i, if (length(args) > 2) as.integer(args[3]) else 20261221L))
  quit(status = 0)
}

calls <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261221L
batch <- 1000L
dir <- Sys.getenv("FUZZ_DIR", tempdir())
progressFile <- file.path(dir, "fuzz-progress.txt")
source(file.path("harden", "batches.R"))
crashes <- runBatches("harden/fuzz.R", calls, seed, batch, progressFile,
                      file.path(dir, "fuzz-child.log"))

outcomes <- sub("^[0-9]+ ", "", readLines(progressFile))
index <- as.integer(sub(" .*", "", readLines(progressFile)))
errors <- startsWith(outcomes, "error: ")
cat("errors raised, by message:\n")
print(sort(table(sub("^error: ", "", outcomes[errors])), decreasing = TRUE))
bad <- !(outcomes == "value" | errors)
for (i in which(bad)) cat(sprintf("call %d: %s\n", index[i], outcomes[i]))
problems <- length(crashes) + sum(bad)
if (problems) cat(sprintf("reproduce with: Rscript harden/fuzz.R --show I %d\n", seed))
cat(sprintf("%d calls (seed %d): %d values equal to the reference, %d errors, %d crashes, %d other failures\n",
            length(outcomes) + length(crashes), seed, sum(outcomes == "value"),
            sum(errors), length(crashes), sum(bad)))
quit(status = if (problems) 1 else 0)
