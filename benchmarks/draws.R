# drawSummary(): time per table and draw against lifeTable() per table, the
# call's own memory beyond its input (each in a fresh process), and one
# process against 4 PSOCK workers. By default 250 tables x 1000 draws x
# 111 ages; VELKORA_BENCH_FULL=1 runs 1000 tables (rates of 0.9 GB).
# Usage: Rscript benchmarks/draws.R (not pinned to one core: the cluster
# needs several)

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
  library(parallel)
})

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
source(file.path(dirname(script), "common.R"))

full <- identical(Sys.getenv("VELKORA_BENCH_FULL"), "1")
nAge <- 111L
nTab <- if (full) 1000L else 250L
nDraw <- 1000L
age <- 0:110

# A simulated posterior: table t's draw d has rates base x exp(z[, d]) x
# (1 + t / nTab), made from the table numbers wherever it is called, so
# that a worker makes its own tables' draws.
posterior <- function(nAge, nDraw, nTab) {
  set.seed(2024)
  base <- exp(-10 + 0.085 * (seq_len(nAge) - 1))
  drawn <- base * exp(matrix(rnorm(nAge * nDraw, sd = 0.1), nAge))
  force(nTab)
  function(tables) {
    k <- length(tables)
    x <- drawn[, rep(seq_len(nDraw), each = k)] *
      rep(rep(1 + tables / nTab, each = nAge), nDraw)
    dim(x) <- c(nAge, k, nDraw)
    x
  }
}

mode <- commandArgs(trailingOnly = TRUE)
if (length(mode) && mode[1L] == "memory") {
  vm <- function(key) {
    s <- readLines("/proc/self/status")
    as.double(sub("[^0-9]*([0-9]+).*", "\\1", s[startsWith(s, key)])) * 1024
  }
  n <- as.integer(mode[3L])
  measures <- strsplit(mode[4L], ",")[[1L]]
  f <- posterior(nAge, nDraw, n)
  mx <- if (mode[2L] == "array") f(seq_len(n))
  # R compiles the function at its first calls: not the call's own memory.
  for (i in 1:3) invisible(f(1L))
  invisible(gc(reset = TRUE))
  heap0 <- sum(gc()[, 2L])
  writeLines("5", "/proc/self/clear_refs")
  rss0 <- vm("VmRSS:")
  s <- if (mode[2L] == "array") drawSummary(mx, age = age, measures = measures) else
    drawSummary(f, tables = n, age = age, measures = measures)
  heap <- (sum(gc()[, 6L]) - heap0) * 2^20
  cat(as.double(nAge) * n * nDraw * 8, vm("VmHWM:") - rss0, heap, "\n")
  quit(save = "no")
}

# ---- time per table and draw, against lifeTable() -----------------------------

# 100 tables x 1000 draws against lifeTable() of 10000 tables (100 of the
# draws), per table.
small <- posterior(nAge, nDraw, 100L)(seq_len(100L))
flat <- small[, , seq_len(100L)]
dim(flat) <- c(nAge, 100L * 100L)
perTable <- interleaved(list(
  drawSummary = function() drawSummary(small, age = age),
  drawSummary3 = function() drawSummary(small, age = age, at = c(0, 65, 85)),
  lifeTable = function() lifeTable(flat, age = age)), rounds = 7) * 1000 /
  c(1e5, 1e5, 1e4)
rm(small, flat)

# ---- memory, each in a fresh process ---------------------------------------

# The call's peak beyond its input: the rise of the resident set (VmHWM,
# reset through /proc/self/clear_refs) and of R's heap (gc()'s "max used"),
# measured by this script run again as `draws.R memory array|function N
# MEASURES`; for ex alone, and for every measure.
everyMeasure <- c("ex", "edagger", "H", "sd", "var", "cv", "gini", "theil", "mld")
memoryOf <- function(nTab, what, measures = "ex") {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(script, "memory", what, nTab, paste(measures, collapse = ",")),
                 stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  as.double(strsplit(trimws(out[length(out)]), " ")[[1L]])
}
memArray <- memoryOf(nTab, "array")
memFunction <- memoryOf(nTab, "function")
# 16 tables, 14 MB of rates: R's allocator's fixed part counts for more.
memSmall <- memoryOf(16L, "array")
memEvery <- memoryOf(nTab, "array", everyMeasure)
memEverySmall <- memoryOf(16L, "array", everyMeasure)

# ---- one process against 4 workers ---------------------------------------------

startCluster <- function(n) {
  cl <- makePSOCKcluster(n)
  setLibrary <- function(paths) invisible(.libPaths(paths))
  environment(setLibrary) <- baseenv()
  invisible(clusterCall(cl, setLibrary, .libPaths()))
  invisible(clusterCall(cl, loadNamespace, "velkora"))
  cl
}
f <- posterior(nAge, nDraw, nTab)
mx <- f(seq_len(nTab))
cl <- startCluster(4)
alone <- drawSummary(mx, age = age)
same <- identical(drawSummary(f, tables = nTab, age = age), alone) &&
  identical(drawSummary(f, tables = nTab, age = age, cl = cl), alone) &&
  identical(drawSummary(mx, age = age, cl = cl), alone)
rounds <- if (full) 3 else 5
times <- interleaved(list(
  array = function() drawSummary(mx, age = age),
  arrayCluster = function() drawSummary(mx, age = age, cl = cl),
  made = function() drawSummary(f, tables = nTab, age = age),
  madeCluster = function() drawSummary(f, tables = nTab, age = age, cl = cl)),
  rounds = rounds) / 1000
stopCluster(cl)

mb <- function(x) x / 2^20
cat(sprintf(paste0(
  "\ndrawSummary(), %d tables x %d draws x %d ages (%.0f MB of rates); %d cores\n",
  "| measure | value | goal |\n|---|---:|---:|\n",
  "| drawSummary(), ex at 0, per table and draw | %.2f us | |\n",
  "| the same, ex at 0, 65 and 85 | %.2f us | |\n",
  "| lifeTable(), per table of %d ages | %.2f us | |\n",
  "| drawSummary() / lifeTable() | %.2f | <= 1 |\n",
  "| memory beyond the input, array: resident set | %.0f MB (%.1f %%) | <= 30 %% |\n",
  "| memory beyond the input, array: R heap | %.0f MB (%.1f %%) | <= 30 %% |\n",
  "| memory of the call, rates from a function: resident set | %.0f MB | |\n",
  "| memory of the call, rates from a function: R heap | %.0f MB | |\n",
  "| every measure, array: resident set | %.0f MB (%.1f %%) | <= 30 %% |\n",
  "| every measure, array: R heap | %.0f MB (%.1f %%) | <= 30 %% |\n",
  "| 16 tables (%.0f MB), ex: resident set, R heap | %.1f, %.1f MB (%.0f, %.0f %%) | |\n",
  "| 16 tables, every measure: resident set, R heap | %.1f, %.1f MB (%.0f, %.0f %%) | |\n",
  "| array, one process | %.2f s | |\n",
  "| array, 4 PSOCK workers (rates sent) | %.2f s | |\n",
  "| rates made by a function, one process | %.2f s | |\n",
  "| rates made by a function on 4 PSOCK workers | %.2f s | |\n",
  "| function: one process / 4 workers | %.2fx | %s |\n",
  "| array: one process / 4 workers | %.2fx | |\n",
  "| same bits: array, function, 4 workers | %s | TRUE |\n"),
  nTab, nDraw, nAge, mb(memArray[1L]), parallel::detectCores(),
  perTable[["drawSummary"]], perTable[["drawSummary3"]], nAge,
  perTable[["lifeTable"]], perTable[["drawSummary"]] / perTable[["lifeTable"]],
  mb(memArray[2L]), 100 * memArray[2L] / memArray[1L],
  mb(memArray[3L]), 100 * memArray[3L] / memArray[1L],
  mb(memFunction[2L]), mb(memFunction[3L]),
  mb(memEvery[2L]), 100 * memEvery[2L] / memEvery[1L],
  mb(memEvery[3L]), 100 * memEvery[3L] / memEvery[1L],
  mb(memSmall[1L]), mb(memSmall[2L]), mb(memSmall[3L]),
  100 * memSmall[2L] / memSmall[1L], 100 * memSmall[3L] / memSmall[1L],
  mb(memEverySmall[2L]), mb(memEverySmall[3L]),
  100 * memEverySmall[2L] / memEverySmall[1L], 100 * memEverySmall[3L] / memEverySmall[1L],
  times[["array"]], times[["arrayCluster"]], times[["made"]],
  times[["madeCluster"]], times[["made"]] / times[["madeCluster"]],
  if (full) ">= 3x" else ">= 3x at full size",
  times[["array"]] / times[["arrayCluster"]], same))
