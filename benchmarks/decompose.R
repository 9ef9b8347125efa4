# Time of decomposeE0() against the plain way to the same numbers: one
# makeLx() call per perturbed schedule, in a loop; for all causes at once,
# and by cause (1000 pairs, 6 causes, 19 ages, N = 20).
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

# ---- Horiuchi by cause ------------------------------------------------------

# 1000 pairs of Austrian-like male schedules, 19 ages, split into 6 causes
# whose shares differ by age; N = 20: 2 x 19 x 6 x 20 = 4560 schedules a
# pair, 4.56 million in all.
aut <- austriaMales1992
nPair <- 1000
nCause <- 6
set.seed(6)
share <- matrix(runif(19 * nCause), 19)
share <- share / Reduce(`+`, lapply(seq_len(nCause), function(c) share[, c]))
c1 <- lapply(seq_len(nCause), function(c)
  matrix(aut$mx * share[, c], 19, nPair) * exp(rnorm(19 * nPair, 0, 0.1)))
c2 <- lapply(c1, function(x) x * exp(rnorm(length(x), 0, 0.2)))
names(c1) <- names(c2) <- paste0("cause", seq_len(nCause))
byCause <- function() decomposeE0(c1, c2, ax = aut$ax, age = aut$age,
                                  method = "horiuchi", N = N)

# The same schedules one at a time: the causes' rates at a step's midpoint,
# one cause at one age moved half its step up or down, the causes added in
# order into the all-cause rates, then makeLx() on that schedule alone and
# its person-years added in age order. The steps' shares are added as
# decomposeE0() adds them.
loopCauses <- function(pairs) {
  out <- array(0, c(19, nCause, length(pairs)))
  for (j in seq_along(pairs)) {
    r1 <- lapply(c1, function(x) x[, pairs[j]])
    r2 <- lapply(c2, function(x) x[, pairs[j]])
    shares <- array(0, c(19, nCause, N))
    for (k in seq_len(N)) {
      midC <- Map(function(a, b) a * ((N - k + 0.5) / N) + b * ((k - 0.5) / N), r1, r2)
      halfC <- Map(function(a, b) (b - a) / (2 * N), r1, r2)
      mid <- Reduce(`+`, midC)
      for (c in seq_len(nCause)) for (x in 1:19) {
        e <- c(0, 0)
        for (s in 1:2) {
          moved <- midC
          moved[[c]][x] <- if (s == 1) midC[[c]][x] + halfC[[c]][x] else
            midC[[c]][x] - halfC[[c]][x]
          m <- mid
          m[x] <- Reduce(`+`, lapply(moved, `[`, x))
          Lx <- makeLx(m, aut$ax, aut$n)
          v <- Lx[1L]
          for (r in 2:19) v <- v + Lx[r]
          e[s] <- v
        }
        shares[x, c, k] <- e[1] - e[2]
      }
    }
    s <- shares[, , 1] + shares[, , N]
    for (k in 2:(N / 2)) s <- s + (shares[, , k] + shares[, , N + 1 - k])
    out[, , j] <- s
  }
  out
}

some <- 1:10
got <- byCause()
stopifnot(identical(unname(got[, , some]), loopCauses(some)))
loopMs <- suppressWarnings(time(loopCauses(some))) * nPair / length(some)
causeMs <- suppressWarnings(time(byCause()))
causeGoal <- 20
causeSpeedup <- loopMs / causeMs
cat("\nHoriuchi's method by cause: ", nPair, " pairs, ", nCause, " causes, 19 ages, N = ",
    N, " (", format(2 * 19 * nCause * N * nPair, big.mark = ","), " schedules). ",
    "Milliseconds, medians; the loop\nis timed on ", length(some),
    " pairs and scaled to ", nPair, ".\n\n", sep = "")
print(data.frame(
  what = c("makeLx() per schedule, e0 added per schedule",
           "decomposeE0() on lists of causes"),
  ms = sprintf("%.0f", c(loopMs, causeMs)),
  speedup = c(sprintf("%.1f", causeSpeedup), ""),
  goal = c(sprintf(">=%g", causeGoal), ""),
  met = c(if (causeSpeedup >= causeGoal) "yes" else "NO", "")), row.names = FALSE,
  right = TRUE)
