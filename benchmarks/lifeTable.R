# lifeTable() on many tables against the time R takes just to allocate the
# result's 11 numeric columns, and against a straightforward vectorised
# life table in plain R; the data.frame method against the matrix one; one
# table of 22 ages; memory allocated per call against the result's size.
# Ratios come from one run, calls interleaved, so they hold however busy
# the machine is.
#
# glibc's allocator decides whether a freed vector's memory is reused or a
# new vector is mapped afresh (and pays its page faults), so every figure is
# measured twice, each in a process of its own: with MALLOC_MMAP_THRESHOLD_
# and MALLOC_TRIM_THRESHOLD_ set high (freed memory is reused, as in a
# session that keeps working) and with the allocator's defaults.
# Usage: Rscript benchmarks/lifeTable.R

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
})

# The whole table in plain R: a loop over ages, vector operations across
# all tables at once, each operation rounded on its own as in the package.
plainTable <- function(mx, ax, nx, radix = 100000) {
  nAge <- nrow(mx)
  nCol <- ncol(mx)
  qx <- px <- lx <- dx <- Lx <- Tx <- matrix(0, nAge, nCol)
  l <- rep(1, nCol)
  for (r in seq_len(nAge - 1)) {
    n <- nx[r]
    a <- ax[r, ]
    m <- mx[r, ]
    q <- (n * m) / (((n - a) * m) + 1)
    lNext <- (1 - q) * l
    qx[r, ] <- q
    px[r, ] <- 1 - q
    lx[r, ] <- l
    dx[r, ] <- l - lNext
    Lx[r, ] <- ((l - lNext) * a) + (n * lNext)
    l <- lNext
  }
  qx[nAge, ] <- 1
  lx[nAge, ] <- l
  dx[nAge, ] <- l
  Lx[nAge, ] <- l / mx[nAge, ]
  t <- Lx[nAge, ]
  Tx[nAge, ] <- t
  for (r in rev(seq_len(nAge - 1))) {
    t <- Lx[r, ] + t
    Tx[r, ] <- t
  }
  ex <- Tx / lx
  axOut <- ax
  axOut[nAge, ] <- 1 / mx[nAge, ]
  data.frame(table = rep(seq_len(nCol), each = nAge),
             age = rep(c(0, cumsum(nx[-nAge])), nCol),
             n = rep(c(nx[-nAge], Inf), nCol), mx = c(mx), ax = c(axOut),
             qx = c(qx), px = c(px), lx = c(lx) * radix, dx = c(dx) * radix,
             Lx = c(Lx) * radix, Tx = c(Tx) * radix, ex = c(ex))
}

# Abridged (0, 1-4, 5-9, ...) or single-year ages; ax below both n and 1/mx.
tables <- function(nAge, nCol) {
  set.seed(nAge * 7919 + nCol)
  abridged <- nAge < 30
  nx <- if (abridged) c(1, 4, rep(5, nAge - 2)) else rep(1, nAge)
  slope <- if (abridged) 0.42 else 0.09
  mx <- matrix(exp(-9.5 + slope * (seq_len(nAge) - 1) + 0.5 * runif(nAge * nCol)),
               nAge, nCol)
  ax <- matrix(pmin(nx, 1 / mx) * (0.1 + 0.8 * runif(nAge * nCol)), nAge, nCol)
  list(mx = mx, ax = ax, nx = nx, age = c(0, cumsum(nx[-nAge])))
}

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])), "common.R"))

megabytes <- function(f) {
  as.numeric(bench::mark(f(), iterations = 1, time_unit = "ms")$mem_alloc) / 2^20
}

manyTables <- function(nAge, nCol) {
  t <- tables(nAge, nCol)
  long <- data.frame(pop = rep(seq_len(nCol), each = nAge),
                     age = rep(t$age, nCol), mx = c(t$mx), ax = c(t$ax))
  matrixCall <- function() lifeTable(t$mx, t$ax, age = t$age)
  frameCall <- function() lifeTable(long, by = "pop")
  plainCall <- function() plainTable(t$mx, t$ax, t$nx)
  # What R needs just to hold the result's numeric columns.
  allocCall <- function() lapply(1:11, function(i) numeric(nAge * nCol))
  # Timings of different answers would mean nothing.
  want <- plainCall()
  got <- matrixCall()
  for (col in names(want)[-1]) stopifnot(identical(got[[col]], want[[col]]))
  stopifnot(identical(frameCall()[-1], got[-1]))
  calls <- list(matrix = matrixCall, data.frame = frameCall,
                plainR = plainCall, alloc = allocCall)
  ms <- interleaved(calls, rounds = if (nAge * nCol > 1e6) 15L else 200L)
  data.frame(shape = sprintf("%d x %d", nAge, nCol),
             matrix = ms[["matrix"]], data.frame = ms[["data.frame"]],
             plainR = ms[["plainR"]], alloc = ms[["alloc"]],
             vsAlloc = ms[["matrix"]] / ms[["alloc"]],
             frameVsMatrix = ms[["data.frame"]] / ms[["matrix"]],
             vsPlainR = ms[["plainR"]] / ms[["matrix"]],
             memVsResult = megabytes(matrixCall) / megabytes(allocCall),
             frameMemVsResult = megabytes(frameCall) / megabytes(allocCall))
}

# One table of 22 ages: the whole call and its columns step alone.
oneTable <- function() {
  t <- tables(22L, 1L)
  mx <- c(t$mx)
  ax <- c(t$ax)
  columns <- get("lifeTableColumns", asNamespace("velkora"))
  where <- function(k) paste("age", k)
  us <- interleaved(list(
    call = function() lifeTable(mx, ax, age = t$age),
    columns = function() columns(mx, ax, t$nx, t$age, 22L, 1L, 1e5, where),
    makeLx = function() makeLx(mx, ax, t$nx)), rounds = 2000L) * 1000
  data.frame(call = us[["call"]], columns = us[["columns"]], makeLx = us[["makeLx"]])
}

measure <- function() {
  list(many = do.call(rbind, lapply(list(c(19L, 1000L), c(111L, 10000L)),
                                    function(s) manyTables(s[1], s[2]))),
       one = oneTable())
}

# A child process measures under one allocator setting and saves its figures.
out <- Sys.getenv("VELKORA_BENCH_OUT")
if (nzchar(out)) {
  saveRDS(measure(), out)
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
high <- "17179869184"
modes <- list(reused = c(MALLOC_MMAP_THRESHOLD_ = high, MALLOC_TRIM_THRESHOLD_ = high),
              default = character(0))
results <- lapply(names(modes), function(mode) {
  file <- tempfile(fileext = ".rds")
  env <- c(sprintf("%s=%s", names(modes[[mode]]), modes[[mode]]),
           paste0("VELKORA_BENCH_OUT=", file))
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    env = env)
  if (status != 0 || !file.exists(file)) stop("the ", mode, " run failed")
  res <- readRDS(file)
  res$many <- cbind(allocator = mode, res$many)
  res$one <- cbind(allocator = mode, res$one)
  res
})
many <- do.call(rbind, lapply(results, `[[`, "many"))
one <- do.call(rbind, lapply(results, `[[`, "one"))
goal <- ifelse(many$allocator == "reused", 5, 2.5)
many$met <- ifelse(many$vsAlloc <= goal & many$frameVsMatrix <= 1.2 &
                     many$memVsResult <= 1.5, "yes", "NO")
one$met <- ifelse(one$call <= 25, "yes", "NO")

show <- function(x, digits) {
  numeric <- vapply(x, is.numeric, logical(1))
  x[numeric] <- lapply(x[numeric], function(v) sprintf(paste0("%.", digits, "f"), v))
  print(x, row.names = FALSE, right = TRUE)
}
options(width = 200)
cat("\nlifeTable(), many tables: milliseconds, medians of one run. matrix and",
    "\ndata.frame are the two methods, plainR a vectorised plain-R life table,",
    "\nalloc the allocation of the result's 11 numeric columns. Goals: vsAlloc",
    "\n<= 5 with freed memory reused and <= 2.5 with the allocator's defaults,",
    "\nframeVsMatrix <= 1.2, memVsResult (memory allocated per call over the",
    "\nresult's numeric columns) <= 1.5.\n\n")
show(many, 2)
cat("\nlifeTable(), one table of 22 ages: microseconds per call (goal for the",
    "\nwhole call <= 25); columns is the step that computes the columns,",
    "\nmakeLx() the kernel's own front end.\n\n")
show(one, 1)
