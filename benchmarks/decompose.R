# Time and memory of decomposeE0(): Horiuchi's method against Arriaga's on
# the same pairs, with an ax rule against numbers, and against the plain way
# to the same numbers (one makeLx() call per perturbed schedule, in a loop),
# for all causes and by cause (1000 pairs, 6 causes, 19 ages, N = 20).
# Every contender runs once per round, in a new random order, and the tables
# give medians of the rounds, so a change in the machine's load moves them
# alike.
# Usage: Rscript benchmarks/decompose.R

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
})

tab <- gbrFemales2018
ax <- tab$ax
nx <- tab$n
N <- 20
nAge <- nrow(tab)
nPair <- 1000
set.seed(1)
mx1 <- tab$mx * matrix(exp(rnorm(nAge * nPair, 0, 0.1)), nAge)
mx2 <- mx1 * matrix(exp(rnorm(nAge * nPair, -0.1, 0.1)), nAge)

# The 2 x ages x N schedules of one pair one at a time: each step's
# midpoint with one rate moved half its step up or down, through makeLx()
# on its own, its e0 its person-years added in age order; the steps' shares
# added as decomposeE0() adds them, step k with step N + 1 - k first.
loopHoriuchi <- function(mx1, mx2, ax, nx, N) {
  nAge <- length(mx1)
  half <- (mx2 - mx1) / (2 * N)
  shares <- matrix(0, nAge, N)
  e0 <- function(m) {
    L <- makeLx(m, ax, nx)
    e <- L[1L]
    for (r in 2:nAge) e <- e + L[r]
    e
  }
  for (k in seq_len(N)) {
    mid <- mx1 * ((N - k + 0.5) / N) + mx2 * ((k - 0.5) / N)
    for (x in seq_len(nAge)) {
      up <- down <- mid
      up[x] <- mid[x] + half[x]
      down[x] <- mid[x] - half[x]
      shares[x, k] <- e0(up) - e0(down)
    }
  }
  s <- shares[, 1L] + shares[, N]
  for (k in 2:(N / 2)) s <- s + (shares[, k] + shares[, N + 1 - k])
  s
}

horiuchi <- function(ax, sex = NULL, m1 = mx1, m2 = mx2) {
  decomposeE0(m1, m2, ax = ax, nx = nx, sex = sex, method = "horiuchi", N = N)
}

# The O(1) shares must agree with the schedules' own tables to rounding.
want <- loopHoriuchi(mx1[, 1], mx2[, 1], ax, nx, N)
stopifnot(max(abs(horiuchi(ax, m1 = mx1[, 1], m2 = mx2[, 1]) - want)) < 1e-12)

contenders <- list(
  arriaga = function() decomposeE0(mx1, mx2, ax = ax, nx = nx),
  numbers = function() horiuchi(ax),
  midpoint = function() horiuchi("midpoint"),
  hmd = function() horiuchi("hmd", "female"),
  cd = function() horiuchi("cd", "female"),
  loop = function() loopHoriuchi(mx1[, 1], mx2[, 1], ax, nx, N),
  one = function() horiuchi(ax, m1 = mx1[, 1], m2 = mx2[, 1])
)
rounds <- 7
ms <- matrix(NA_real_, rounds, length(contenders),
             dimnames = list(NULL, names(contenders)))
# Quick contenders run several times per round, to some 50 ms.
reps <- vapply(contenders, function(f) {
  max(1, ceiling(0.05 / max(system.time(f())[["elapsed"]], 1e-3)))
}, 0)
for (r in seq_len(rounds)) {
  for (name in sample(names(contenders))) {
    gc()
    f <- contenders[[name]]
    ms[r, name] <- system.time(for (i in seq_len(reps[[name]])) f())[["elapsed"]] *
      1e3 / reps[[name]]
  }
}
med <- apply(ms, 2, median)

# Memory allocated by one call: a pair of 4000 ages, N = 2 (the schedules'
# square would take 1.6 GB), and the 1000 pairs above.
mb <- function(f) as.numeric(suppressWarnings(bench::mark(f(), iterations = 1, check = FALSE,
                                         filter_gc = FALSE))$mem_alloc) / 2^20
long1 <- c(rep(0.0005, 3999), 0.5)
long <- function() decomposeE0(long1, long1 * 0.9, nx = rep(0.025, 3999),
                               method = "horiuchi", N = 2)
memory <- c(long = mb(long), numbers = mb(contenders$numbers),
            cd = mb(contenders$cd))
longMs <- median(vapply(1:5, function(i) system.time(long())[["elapsed"]], 0)) * 1e3

row <- function(what, value, goal = "", met = "") {
  data.frame(what = what, value = value, goal = goal, met = met)
}
ratio <- function(a, b, limit) {
  x <- med[[a]] / med[[b]]
  c(sprintf("%.2f", x), sprintf("<= %g", limit), if (x <= limit) "yes" else "NO")
}
table <- rbind(
  row(paste0("Arriaga, ", nPair, " pairs (ms)"), sprintf("%.1f", med[["arriaga"]])),
  row("Horiuchi, ax numbers (ms)", sprintf("%.1f", med[["numbers"]])),
  row("Horiuchi, \"midpoint\" (ms)", sprintf("%.1f", med[["midpoint"]])),
  row("Horiuchi, \"hmd\" (ms)", sprintf("%.1f", med[["hmd"]])),
  row("Horiuchi, \"cd\" (ms)", sprintf("%.1f", med[["cd"]])),
  do.call(row, as.list(c("Horiuchi / Arriaga", ratio("numbers", "arriaga", 15)))),
  do.call(row, as.list(c("\"midpoint\" / numbers", ratio("midpoint", "numbers", 1.3)))),
  do.call(row, as.list(c("\"hmd\" / numbers", ratio("hmd", "numbers", 1.3)))),
  do.call(row, as.list(c("\"cd\" / numbers", ratio("cd", "numbers", 1.3)))),
  row("one pair: makeLx() per schedule (ms)", sprintf("%.1f", med[["loop"]])),
  row("one pair: decomposeE0() (ms)", sprintf("%.2f", med[["one"]])),
  row("  speedup", sprintf("%.0f", med[["loop"]] / med[["one"]])),
  row("4000 ages, N = 2, one pair (ms)", sprintf("%.1f", longMs)),
  row("  allocated (MB)", sprintf("%.1f", memory[["long"]])),
  row(paste0(nPair, " pairs, numbers: allocated (MB)"), sprintf("%.0f", memory[["numbers"]])),
  row(paste0(nPair, " pairs, \"cd\": allocated (MB)"), sprintf("%.0f", memory[["cd"]]))
)
cat("\ndecomposeE0(): ", nPair, " pairs of ", nAge, "-age tables, N = ", N,
    "; medians of ", rounds, " rounds in random order.\n",
    "Allocated is the sum of all allocations of one call, not its peak.\n\n",
    sep = "")
options(width = 200)
print(table, row.names = FALSE, right = FALSE)

# ---- Horiuchi by cause ------------------------------------------------------

# 1000 pairs of Austrian-like male schedules, 19 ages, split into 6 causes
# whose shares differ by age; N = 20: 2 x 19 x 6 x 20 = 4560 moved
# schedules a pair, 4.56 million in all.
aut <- austriaMales1992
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

# The midpoint tables' shares agree with the schedules' own tables to
# rounding.
some <- 1:10
got <- byCause()
stopifnot(max(abs(unname(got[, , some]) - loopCauses(some))) < 1e-12)
causeMs <- median(vapply(1:5, function(i) system.time(byCause())[["elapsed"]], 0)) * 1e3
loopMs <- median(vapply(1:3, function(i) system.time(loopCauses(some))[["elapsed"]], 0)) *
  1e3 * nPair / length(some)
causeTable <- rbind(
  row("makeLx() per schedule, scaled from 10 pairs (ms)", sprintf("%.0f", loopMs)),
  row("decomposeE0() on lists of causes (ms)", sprintf("%.0f", causeMs)),
  row("  loop / decomposeE0()", sprintf("%.1f", loopMs / causeMs), ">= 20",
      if (loopMs / causeMs >= 20) "yes" else "NO"))
cat("\nHoriuchi's method by cause: ", nPair, " pairs, ", nCause, " causes, 19 ages, N = ",
    N, " (", format(2 * 19 * nCause * N * nPair, big.mark = ","), " moved schedules).\n\n",
    sep = "")
print(causeTable, row.names = FALSE, right = FALSE)

# Lifespan variation of many tables, for scale; made last, as so large a
# live heap slows the garbage collections of everything timed after it.
many <- lifeTable(tab$mx * matrix(runif(nAge * 10000, 0.8, 1.2), nAge), ax,
                  nx = nx)
variation <- bench::mark(lifespanVariation(many), min_time = 1, check = FALSE,
                         memory = FALSE, time_unit = "ms")
cat("\nlifespanVariation(), 10000 tables of ", nAge, " ages: ",
    sprintf("%.1f", as.numeric(variation$median)), " ms\n", sep = "")
