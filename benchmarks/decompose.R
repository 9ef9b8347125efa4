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

# The 2 x ages x N schedules one at a time: each step's midpoint with one
# rate moved half its step up or down, through makeLx() on its own, its e0
# its person-years added in age order. foldLater instead keeps the
# person-years of every schedule and adds them up at the end, every
# schedule at once. The steps' shares are then added as decomposeE0() adds
# them, step k with step N + 1 - k, so that all must agree to the last bit.
loopHoriuchi <- function(mx1, mx2, ax, nx, N, foldLater = FALSE) {
  nAge <- length(mx1)
  half <- (mx2 - mx1) / (2 * N)
  e0 <- numeric(2 * nAge * N)
  if (foldLater) L <- matrix(0, nAge, 2 * nAge * N)
  col <- 0L
  for (k in seq_len(N)) {
    mid <- mx1 * ((N - k + 0.5) / N) + mx2 * ((k - 0.5) / N)
    for (x in seq_len(nAge)) {
      for (s in c(1, -1)) {
        m <- mid
        m[x] <- if (s > 0) mid[x] + half[x] else mid[x] - half[x]
        col <- col + 1L
        Lx <- makeLx(m, ax, nx)
        if (foldLater) {
          L[, col] <- Lx
        } else {
          e <- Lx[1L]
          for (r in 2:nAge) e <- e + Lx[r]
          e0[col] <- e
        }
      }
    }
  }
  if (foldLater) {
    e0 <- L[1L, ]
    for (r in 2:nAge) e0 <- e0 + L[r, ]
  }
  shares <- matrix(e0[c(TRUE, FALSE)] - e0[c(FALSE, TRUE)], nAge)
  s <- shares[, 1L] + shares[, N]
  for (k in 2:(N / 2)) s <- s + (shares[, k] + shares[, N + 1 - k])
  s
}

horiuchi <- function() {
  decomposeE0(mx1, mx2, ax = ax, nx = nx, method = "horiuchi", N = N)
}
arriaga <- function() decomposeE0(mx1, mx2, ax = ax, nx = nx)

# Timings of different answers would mean nothing.
want <- unname(horiuchi())
stopifnot(identical(loopHoriuchi(mx1, mx2, ax, nx, N), want),
          identical(loopHoriuchi(mx1, mx2, ax, nx, N, foldLater = TRUE), want))

time <- function(expr) {
  mark <- bench::mark(exprs = list(substitute(expr)), env = parent.frame(),
                      check = FALSE, memory = FALSE, min_time = 1,
                      time_unit = "s")
  as.numeric(mark$median) * 1e3
}
ms <- c(loop = suppressWarnings(time(loopHoriuchi(mx1, mx2, ax, nx, N))),
        later = suppressWarnings(time(loopHoriuchi(mx1, mx2, ax, nx, N, TRUE))),
        horiuchi = suppressWarnings(time(horiuchi())),
        arriaga = suppressWarnings(time(arriaga())))

# Lifespan variation of many tables, for scale; made last, as so large a
# live heap slows the garbage collections of everything timed after it.
set.seed(1)
many <- lifeTable(mx1 * matrix(runif(nAge * 10000, 0.8, 1.2), nAge), ax,
                  nx = nx)
ms["variation"] <- suppressWarnings(time(lifespanVariation(many)))

goal <- 5
speedup <- ms[c("loop", "later")] / ms["horiuchi"]
table <- data.frame(
  what = c("makeLx() per schedule, e0 added per schedule",
           "makeLx() per schedule, e0s added at the end",
           "decomposeE0(method = \"horiuchi\")",
           "decomposeE0(method = \"arriaga\")",
           paste0("lifespanVariation(), 10000 tables of ", nAge, " ages")),
  ms = sprintf("%.2f", ms),
  speedup = c(sprintf("%.1f", speedup), "", "", ""),
  goal = c(sprintf(">=%g", goal), "", "", "", ""),
  met = c(if (speedup[1] >= goal) "yes" else "NO", "", "", "", "")
)
cat("\nDecomposing e0 of two ", nAge, "-age tables, N = ", N, " (",
    2 * nAge * N, " e0 values for Horiuchi's method). Milliseconds, medians;",
    "\nspeedup is a loop's time over that of Horiuchi's method in decomposeE0().\n\n", sep = "")
options(width = 200)
print(table, row.names = FALSE, right = TRUE)
