# lifeTable() on many tables against a straightforward vectorised life
# table in plain R and against the time R takes just to allocate the
# result's numeric columns; the data.frame method against the matrix one.
# Ratios come from one run, so they hold however busy the machine is.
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

tables <- function(nAge, nCol) {
  set.seed(nAge * 7919 + nCol)
  nx <- if (nAge == 22) c(1, 4, rep(5, 20)) else rep(1, nAge)
  mx <- matrix(exp(-9.5 + 0.09 * (seq_len(nAge) - 1) + 0.5 * runif(nAge * nCol)),
               nAge, nCol)
  ax <- matrix(nx * (0.1 + 0.8 * runif(nAge * nCol)), nAge, nCol)
  list(mx = mx, ax = ax, nx = nx, age = c(0, cumsum(nx[-nAge])))
}

# Medians of rounds that run every call once, in a new random order each
# round, so that a change in the machine's load moves all of them alike.
interleaved <- function(calls, rounds) {
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(rounds)) {
    for (j in sample(length(calls))) {
      start <- bench::hires_time()
      calls[[j]]()
      times[i, j] <- bench::hires_time() - start
    }
  }
  apply(times, 2, stats::median) * 1000
}

shapes <- list(c(22L, 1000L), c(111L, 10000L))
rows <- lapply(shapes, function(shape) {
  nAge <- shape[1]
  nCol <- shape[2]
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
  mb <- vapply(calls, function(f) as.numeric(bench::mark(f(), iterations = 1,
                                                          time_unit = "ms")$mem_alloc) / 2^20, 1)
  data.frame(shape = sprintf("%dx%d", nAge, nCol),
             matrix = ms[["matrix"]], data.frame = ms[["data.frame"]],
             plainR = ms[["plainR"]], alloc = ms[["alloc"]],
             vsPlainR = ms[["plainR"]] / ms[["matrix"]],
             vsAlloc = ms[["matrix"]] / ms[["alloc"]],
             frameVsMatrix = ms[["data.frame"]] / ms[["matrix"]],
             matrixMB = mb[["matrix"]], frameMB = mb[["data.frame"]],
             resultMB = mb[["alloc"]])
})
table <- do.call(rbind, rows)
table$met <- ifelse(table$vsPlainR >= 2 & table$vsAlloc <= 3 &
                      table$frameVsMatrix <= 2, "yes", "NO")

cat("\nlifeTable(): milliseconds, medians of one run. matrix and data.frame are the",
    "\ntwo methods, plainR a vectorised plain-R life table, alloc the allocation of",
    "\nthe result's 11 numeric columns. Goals: vsPlainR >= 2, vsAlloc <= 3,",
    "\nframeVsMatrix <= 2. MB is memory allocated by R per call.\n\n")
numeric <- vapply(table, is.numeric, logical(1))
table[numeric] <- lapply(table[numeric], function(x) sprintf("%.2f", x))
options(width = 200)
print(table, row.names = FALSE, right = TRUE)
