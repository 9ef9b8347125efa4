# Confidence intervals for ex through lifeTable(): what Chiang's method adds
# (in this session and in fresh processes), the Poisson simulation against
# drawing its deaths alone, the simulation on a 4-worker PSOCK cluster
# against one process, and the simulation's peak memory per drawn value.
# Ratios come from one run, rounds interleaved, so they hold however busy
# the machine is.
# Usage: Rscript benchmarks/intervals.R (not pinned to one core: the
# cluster needs several); with VELKORA_BENCH_QUICK=1, the fresh-process
# rows of Chiang's intervals only.

# The fresh processes this script starts (see below) load velkora alone:
# every package more adds to what each garbage collection goes through.
suppressPackageStartupMessages(library(velkora))
args <- commandArgs(TRUE)
child <- length(args) && args[1L] %in% c("--fresh", "--memory")
quick <- nzchar(Sys.getenv("VELKORA_BENCH_QUICK"))
if (!child && !quick) {
  suppressPackageStartupMessages({
    library(bench)
    library(parallel)
  })
}

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))
if (!child && !quick) source(file.path(dirname(script), "common.R"))

# Deaths and exposure of nTab populations of sizes from 0.05 to 2 million.
counts <- function(nAge, nTab, nx) {
  set.seed(nAge * 7919 + nTab)
  age <- c(0, cumsum(nx[-nAge]))
  size <- rep(exp(runif(nTab, log(5e4), log(2e6))), each = nAge)
  share <- rep(exp(-age / 40), nTab)
  E <- size * share / 40
  mx <- exp(-9.5 + 0.09 * age + 0.3 * runif(nAge * nTab))
  D <- round(E * mx)
  open <- seq(nAge, by = nAge, length.out = nTab)
  D[open] <- pmax(D[open], 1)
  list(D = D, E = E, age = age, nx = nx, nAge = nAge, nTab = nTab)
}

# A long data frame of 10000 tables of 111 ages.
longFrame <- function(x) {
  data.frame(area = rep(seq_len(x$nTab), each = x$nAge), age = x$age,
             deaths = x$D, exposure = x$E)
}

# Run as `Rscript intervals.R --fresh chiang` (or none): one lifeTable() of
# the long data frame, timed in this fresh process after a small call of
# each kind (so that loading the code is not timed), its seconds printed.
# A fresh process collects garbage more often than one whose heap has
# grown, so each full-size vector costs more there.
# `--memory poisson` prints the peak R heap of a simulation of 16 tables x
# 111 ages x 10000 draws per drawn value, and `--memory fill` that of
# filling a vector of that size in batches (what R's collector itself lets
# pile up between collections), each in a process of its own.
if (length(args) && args[1L] == "--fresh") {
  x <- longFrame(counts(111L, 10000L, rep(1, 111)))
  tiny <- x[x$area <= 2, ]
  invisible(lifeTable(tiny, by = "area", ci = "none"))
  invisible(lifeTable(tiny, by = "area"))
  start <- proc.time()[["elapsed"]]
  invisible(lifeTable(x, by = "area", ci = args[2L]))
  cat(proc.time()[["elapsed"]] - start, "\n")
  quit(save = "no")
}
if (length(args) && args[1L] == "--memory") {
  x <- counts(111L, 16L, rep(1, 111))
  shape <- function(v) matrix(v, x$nAge)
  run <- function(draws) {
    lifeTable(shape(x$D / x$E), age = x$age, deaths = shape(x$D), exposure = shape(x$E),
              ci = "poisson", draws = draws, seed = 1)
  }
  invisible(run(10))
  values <- x$nAge * x$nTab * 10000
  before <- gc(reset = TRUE)
  if (args[2L] == "poisson") {
    invisible(run(10000))
  } else {
    filled <- numeric(values)
    for (i in seq_len(values %/% 262144)) {
      batch <- runif(262144 * 8)
      filled[(i - 1) * 262144 + seq_len(262144)] <- batch[seq_len(262144)]
    }
  }
  cat((gc()[2L, 6L] - before[2L, 2L]) * 1024^2 / values, "\n")
  quit(save = "no")
}
fresh <- function(...) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), ...),
                 stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1L]])
}
# Medians of rounds of one fresh process per call, in a new random order
# each round.
freshTimes <- function(calls, rounds) {
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, calls))
  for (i in seq_len(rounds))
    for (j in sample(length(calls))) times[i, j] <- fresh("--fresh", calls[j])
  apply(times, 2, stats::median)
}
freshChiang <- freshTimes(c("none", "chiang"), rounds = 9)
# VELKORA_BENCH_QUICK=1 stops here: the fresh-process rows alone.
if (quick) {
  cat(sprintf(paste0(
    "\nChiang's intervals in fresh processes (seconds, medians of 9 rounds)\n",
    "| lifeTable() of a long data frame, ci = \"none\" | %.3f |\n",
    "| the same with Chiang's intervals | %.3f |\n",
    "| with / without intervals | %.2fx |\n"),
    freshChiang[["none"]], freshChiang[["chiang"]],
    freshChiang[["chiang"]] / freshChiang[["none"]]))
  quit(save = "no")
}
memory <- c(fresh("--memory", "poisson"), fresh("--memory", "fill"))

# Chiang's method on 10000 tables of 111 ages: lifeTable() from rates and
# counts with and without its intervals.
big <- counts(111L, 10000L, rep(1, 111))
shape <- function(x) matrix(x, big$nAge)
mx <- shape(big$D / big$E)
D <- shape(big$D)
E <- shape(big$E)
chiang <- interleaved(list(
  lifeTable = function() lifeTable(mx, age = big$age, deaths = D, exposure = E,
                                   ci = "none"),
  chiang = function() lifeTable(mx, age = big$age, deaths = D, exposure = E)),
  rounds = 7) / 1000

# 1000 draws of 1000 tables of 20 ages, against rpois() of all the values
# under the generator the draws use.
small <- counts(20L, 1000L, c(1, 4, rep(5, 18)))
long <- data.frame(area = rep(seq_len(small$nTab), each = small$nAge),
                   age = small$age, deaths = small$D, exposure = small$E,
                   ax = c(0.1, 2, rep(2.5, 17), NA))
simulate <- function(cl = NULL) {
  lifeTable(long, by = "area", ci = "poisson", draws = 1000, seed = 1, cl = cl)
}
# Workers on a 4-worker cluster and, for the same simulation in one fresh
# process, a 1-worker one: the session itself has a heap that the rpois()
# calls grow to hundreds of megabytes, so it collects garbage less often
# than a fresh process does, and its one-process time flatters it.
startCluster <- function(n) {
  cl <- makePSOCKcluster(n)
  setLibrary <- function(paths) invisible(.libPaths(paths))
  environment(setLibrary) <- baseenv()
  invisible(clusterCall(cl, setLibrary, .libPaths()))
  invisible(clusterCall(cl, loadNamespace, "velkora"))
  cl
}
cl <- startCluster(4)
cl1 <- startCluster(1)
# The check runs each call once first, so that no timed round pays the
# workers' first call.
same <- identical(simulate(), simulate(cl)) && identical(simulate(), simulate(cl1))
sim <- interleaved(list(
  rpois = function() {
    RNGkind("L'Ecuyer-CMRG")
    rpois(length(small$D) * 1000, small$D)
  },
  poisson = function() simulate(),
  worker = function() simulate(cl1),
  cluster = function() simulate(cl)), rounds = 5) / 1000
stopCluster(cl)
stopCluster(cl1)

cat(sprintf(paste0(
  "\nConfidence intervals (seconds, medians of interleaved rounds; %d cores)\n",
  "| measure | time | goal |\n|---|---:|---:|\n",
  "| lifeTable() from counts, ci = \"none\", 10000 tables x 111 ages | %.3f | |\n",
  "| the same with Chiang's intervals | %.3f | |\n",
  "| with / without intervals | %.2fx | <= 1.5x |\n",
  "| lifeTable() of a long data frame, ci = \"none\", in a fresh process | %.3f | |\n",
  "| the same with Chiang's intervals, in a fresh process | %.3f | |\n",
  "| with / without intervals, fresh processes | %.2fx | <= 1.5x |\n",
  "| rpois() of 1000 draws x 1000 tables x 20 ages | %.3f | |\n",
  "| ci = \"poisson\", 1000 draws, one process | %.3f | |\n",
  "| poisson / rpois | %.2fx | <= 3x |\n",
  "| the same on 1 PSOCK worker | %.3f | |\n",
  "| the same on 4 PSOCK workers | %.3f | |\n",
  "| one process (this session) / 4 workers | %.2fx | >= 2.5x |\n",
  "| 1 worker / 4 workers | %.2fx | >= 2.5x |\n",
  "| same bits with and without the cluster | %s | TRUE |\n",
  "| peak R heap of ci = \"poisson\", 16 tables x 111 ages x 10000 draws, bytes per drawn value | %.1f | about 8 kept |\n",
  "| peak R heap of filling a vector of that size in batches, bytes per value | %.1f | |\n"),
  parallel::detectCores(), chiang[["lifeTable"]], chiang[["chiang"]],
  chiang[["chiang"]] / chiang[["lifeTable"]],
  freshChiang[["none"]], freshChiang[["chiang"]],
  freshChiang[["chiang"]] / freshChiang[["none"]],
  sim[["rpois"]], sim[["poisson"]], sim[["poisson"]] / sim[["rpois"]],
  sim[["worker"]], sim[["cluster"]], sim[["poisson"]] / sim[["cluster"]],
  sim[["worker"]] / sim[["cluster"]], same, memory[1L], memory[2L]))
