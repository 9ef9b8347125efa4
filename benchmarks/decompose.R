# Time of decomposeE0() against the plain way to the same numbers: one
# makeLx() call per perturbed schedule, in a loop.
# Usage: Rscript benchmarks/decompose.R

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
})

tab <- gbrFemales2018
mx1 <- tab$mx
mx2 <- tab$mx * 0.9
ax <- tab$ax
nx <- tab$n
N <- 20
nAge <- length(mx1)

# Column sums in plain double, rows in age order, as the package adds them.
columnSums <- function(m) {
  s <- m[1L, ]
  for (r in 2:nrow(m)) s <- s + m[r, ]
  s
}

# The 2 x ages x N schedules one at a time: each step's midpoint with one
# rate moved half its step up or down, through makeLx() on its own. The
# steps' shares are then added as decomposeE0() adds them, step k with step
# N + 1 - k, so that the two must agree to the last bit.
loopHoriuchi <- function(mx1, mx2, ax, nx, N) {
  nAge <- length(mx1)
  half <- (mx2 - mx1) / (2 * N)
  L <- matrix(0, nAge, 2 * nAge * N)
  col <- 0L
  for (k in seq_len(N)) {
    mid <- mx1 * ((N - k + 0.5) / N) + mx2 * ((k - 0.5) / N)
    for (s in c(1, -1)) {
      for (x in seq_len(nAge)) {
        m <- mid
        m[x] <- if (s > 0) mid[x] + half[x] else mid[x] - half[x]
        col <- col + 1L
        L[, col] <- makeLx(m, ax, nx)
      }
    }
  }
  e0 <- columnSums(L)
  dim(e0) <- c(nAge, 2L, N)
  shares <- e0[, 1L, ] - e0[, 2L, ]
  s <- shares[, 1L] + shares[, N]
  for (k in 2:(N / 2)) s <- s + (shares[, k] + shares[, N + 1 - k])
  s
}

horiuchi <- function() {
  decomposeE0(mx1, mx2, ax = ax, nx = nx, method = "horiuchi", N = N)
}
arriaga <- function() decomposeE0(mx1, mx2, ax = ax, nx = nx)

# Timings of different answers would mean nothing.
stopifnot(identical(unname(horiuchi()), loopHoriuchi(mx1, mx2, ax, nx, N)))

time <- function(expr) {
  mark <- bench::mark(exprs = list(substitute(expr)), env = parent.frame(),
                      check = FALSE, memory = FALSE, min_time = 1,
                      time_unit = "s")
  as.numeric(mark$median) * 1e3
}
ms <- c(loop = suppressWarnings(time(loopHoriuchi(mx1, mx2, ax, nx, N))),
        horiuchi = suppressWarnings(time(horiuchi())),
        arriaga = suppressWarnings(time(arriaga())))

goal <- 5
table <- data.frame(
  what = c("makeLx() per schedule, in a loop", "decomposeE0(method = \"horiuchi\")",
           "decomposeE0(method = \"arriaga\")"),
  ms = sprintf("%.2f", ms),
  speedup = c("", sprintf("%.1f", ms["loop"] / ms["horiuchi"]), ""),
  goal = c("", sprintf(">=%g", goal), ""),
  met = c("", if (ms["loop"] / ms["horiuchi"] >= goal) "yes" else "NO", "")
)
cat("\nDecomposing e0 of two ", nAge, "-age tables, N = ", N, " (",
    2 * nAge * N, " e0 values for Horiuchi's method). Milliseconds, medians;",
    "\nspeedup is the loop's time over decomposeE0()'s.\n\n", sep = "")
options(width = 200)
print(table, row.names = FALSE, right = TRUE)
