# Time per value of the person-years kernel as R users call it, against a
# plain-R implementation that loops over ages and works on all tables at
# once, next to the native figures of benchmarks/kernel_bench.cpp.
# Usage: Rscript benchmarks/bench.R [native.csv]

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
})

shapes <- data.frame(
  nAge = c(22L, 22L, 22L, 131L, 5L, 22L, 111L, 1L),
  nCol = c(1L, 8L, 1000L, 1000L, 100000L, 100000L, 10000L, 100000L)
)
# What the kernel must achieve against the plain loop: a least speed-up
# and, once the arrays leave the cache, a most time against streaming
# the same bytes.
goals <- data.frame(
  shape = c("22x1", "22x8", "22x1000", "131x1000", "5x100000", "22x100000",
            "111x10000", "1x100000"),
  minSpeedup = c(1, 1, 2.2, 2.2, 2.2, 1.5, 1.5, 3.5),
  maxVsStream = c(NA, NA, NA, NA, NA, 1.2, 1.2, NA)
)

# The recurrence in plain R, rows in turn, every table at once; R rounds
# each operation on its own, so it gives the kernel's bits.
plainR <- function(mx, ax, nx) {
  nAge <- nrow(mx)
  out <- matrix(0, nAge, ncol(mx))
  l <- rep(1, ncol(mx))
  for (r in seq_len(nAge - 1)) {
    n <- nx[r]
    a <- ax[r, ]
    m <- mx[r, ]
    q <- (n * m) / (((n - a) * m) + 1)
    lNext <- (1 - q) * l
    out[r, ] <- ((l - lNext) * a) + (n * lNext)
    l <- lNext
  }
  out[nAge, ] <- l / mx[nAge, ]
  out
}

tables <- function(nAge, nCol) {
  set.seed(nAge * 7919 + nCol)
  nx <- c(1, rep(4, 4), rep(5, max(nAge - 5, 0)))[seq_len(nAge)]
  mx <- matrix(exp(-9.5 + 0.09 * (seq_len(nAge) - 1) + 0.5 * runif(nAge * nCol)),
               nAge, nCol)
  ax <- matrix(nx * (0.1 + 0.8 * runif(nAge * nCol)), nAge, nCol)
  list(mx = mx, ax = ax, nx = nx)
}

rLevel <- do.call(rbind, lapply(seq_len(nrow(shapes)), function(i) {
  nAge <- shapes$nAge[i]
  nCol <- shapes$nCol[i]
  t <- tables(nAge, nCol)
  viaCall <- function() .Call(velkora:::makeLxInner_R, t$mx, t$ax, t$nx, nAge, nCol)
  # Timings of different answers would mean nothing.
  want <- as.vector(plainR(t$mx, t$ax, t$nx))
  stopifnot(identical(viaCall(), want))
  stopifnot(identical(as.vector(makeLx(t$mx, t$ax, t$nx)), want))
  # One bench::mark each, so that each drops its own iterations with a
  # garbage collection: plain R collects on every one.
  time <- function(expr) {
    mark <- bench::mark(exprs = list(substitute(expr)), env = parent.frame(),
                        check = FALSE, memory = FALSE, min_time = 0.3,
                        time_unit = "s")
    as.numeric(mark$median) * 1e9 / (nAge * nCol)
  }
  row <- data.frame(shape = paste0(nAge, "x", nCol),
                    call = suppressWarnings(time(viaCall())),
                    makeLx = suppressWarnings(time(makeLx(t$mx, t$ax, t$nx))),
                    plainR = suppressWarnings(time(plainR(t$mx, t$ax, t$nx))))
}))

readNative <- function(path) {
  lines <- readLines(path)
  csv <- read.csv(text = lines[grep("^name,", lines):length(lines)])
  csv <- csv[grepl("_median$", csv$name), ]
  scale <- c(ns = 1, us = 1e3, ms = 1e6, s = 1e9)[csv$time_unit]
  parts <- regmatches(csv$name, regexec("^(\\w+)/nAge:(\\d+)/nCol:(\\d+)_median$", csv$name))
  data.frame(what = vapply(parts, `[`, "", 2),
             shape = vapply(parts, function(p) paste0(p[3], "x", p[4]), ""),
             ns = csv$real_time * scale / csv$values)
}

args <- commandArgs(TRUE)
table <- rLevel
if (length(args) && file.exists(args[1])) {
  native <- readNative(args[1])
  pick <- function(what) native$ns[native$what == what][match(table$shape, native$shape[native$what == what])]
  table <- data.frame(shape = table$shape, plain = pick("plain"),
                      kernel = pick("kernel"), stream = pick("stream"),
                      table[-1])
  table$speedup <- table$plain / table$kernel
  table$vsStream <- table$kernel / table$stream
  goal <- goals[match(table$shape, goals$shape), ]
  table$goal <- ifelse(is.na(goal$maxVsStream),
                       sprintf(">=%.1f", goal$minSpeedup),
                       sprintf(">=%.1f, <=%.1f", goal$minSpeedup, goal$maxVsStream))
  table$met <- ifelse(table$speedup >= goal$minSpeedup &
                        (is.na(goal$maxVsStream) | table$vsStream <= goal$maxVsStream),
                      "yes", "NO")
}

cat("\nNanoseconds per value, medians. plain (the scalar loop), kernel (as R calls",
    "\nit) and stream (reading mx and ax, writing out) are native, built with R's",
    "\ndefault flags; call is .Call from R, makeLx the R function,",
    "plainR the recurrence in R over\nall tables at once. speedup is plain / kernel,",
    "vsStream kernel / stream; goal is\nthe least speedup and the most vsStream.\n\n")
perCall <- rLevel[rLevel$shape == "22x1", ]
cat(sprintf("One 22-age table: makeLx() %.2f us per call, .Call %.2f us.\n\n",
            perCall$makeLx * 22 / 1e3, perCall$call * 22 / 1e3))
numeric <- vapply(table, is.numeric, logical(1))
table[numeric] <- lapply(table[numeric], function(x) sprintf("%.3f", x))
options(width = 200)
print(table, row.names = FALSE, right = TRUE)
