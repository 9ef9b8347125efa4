# Confidence intervals for ex through lifeTable(): what Chiang's method adds, the
# Poisson simulation against drawing its deaths alone, and the simulation on
# a 4-worker PSOCK cluster against one process. Ratios come from one run,
# rounds interleaved, so they hold however busy the machine is.
# Usage: Rscript benchmarks/intervals.R (not pinned to one core: the
# cluster needs several)

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
  library(parallel)
})

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])), "common.R"))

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
  "| rpois() of 1000 draws x 1000 tables x 20 ages | %.3f | |\n",
  "| ci = \"poisson\", 1000 draws, one process | %.3f | |\n",
  "| poisson / rpois | %.2fx | <= 3x |\n",
  "| the same on 1 PSOCK worker | %.3f | |\n",
  "| the same on 4 PSOCK workers | %.3f | |\n",
  "| one process (this session) / 4 workers | %.2fx | >= 2.5x |\n",
  "| 1 worker / 4 workers | %.2fx | >= 2.5x |\n",
  "| same bits with and without the cluster | %s | TRUE |\n"),
  parallel::detectCores(), chiang[["lifeTable"]], chiang[["chiang"]],
  chiang[["chiang"]] / chiang[["lifeTable"]],
  sim[["rpois"]], sim[["poisson"]], sim[["poisson"]] / sim[["rpois"]],
  sim[["worker"]], sim[["cluster"]], sim[["poisson"]] / sim[["cluster"]],
  sim[["worker"]] / sim[["cluster"]], same))
