# ungroupCounts() on tables grouped as the bundled Austrian one (0, 1-4,
# 5-9, ..., 85+, single years to 110), each of its own size, with lambda
# chosen by BIC for both series: the time per table against a dense Newton
# fit of the same model in plain R (solve() on the full system, the trace
# of the hat matrix from solve() too, the same search of lambda), and 1000
# tables on 4 workers against one process.
# Goals: at least 5 times as fast per table; 4 workers at least 2.5 times
# as fast as one, with identical results. A table alone and ten tables are
# timed too: there R's cost per operation, not the arithmetic, sets the time.
# Usage: Rscript benchmarks/ungroup.R

suppressPackageStartupMessages({library(velkora); library(parallel)})

a <- austriaMales1992
set.seed(1992)
tables <- function(n) {
  size <- exp(runif(n, log(0.05), log(5)))
  data.frame(pop = rep(seq_len(n), each = nrow(a)), age = rep(a$age, n),
             deaths = as.double(rpois(nrow(a) * n, outer(a$D, size))),
             exposure = c(round(outer(a$N, size))))
}

# The model fitted densely, one table at a time.
denseSeries <- function(y, e, C, P, D) {
  I <- length(y)
  fit <- function(lambda, beta) {
    q <- function(b) {
      mu <- c(C %*% (e * exp(b)))
      2 * sum(ifelse(y > 0, y * log(y / mu), 0) - (y - mu)) +
        lambda * sum((D %*% b)^2)
    }
    q0 <- q(beta)
    for (it in 1:200) {
      g <- e * exp(beta)
      mu <- c(C %*% g)
      X <- C * rep(g, each = I)
      A <- crossprod(X / sqrt(mu)) + lambda * P
      step <- solve(A, c(crossprod(X, y / mu - 1)) - lambda * c(P %*% beta))
      for (h in 0:40) {
        q1 <- q(beta + step)
        if (q1 <= q0 + 1e-12 * abs(q0) + 1e-13 * sum(y)) break
        step <- step / 2
      }
      beta <- beta + step
      q0 <- q1
      if (max(abs(step)) < 1e-8 * max(1, abs(beta))) break
    }
    g <- e * exp(beta)
    mu <- c(C %*% g)
    X <- C * rep(g, each = I)
    F <- crossprod(X / sqrt(mu))
    ed <- sum(diag(solve(F + lambda * P, F)))
    dev <- 2 * sum(ifelse(y > 0, y * log(y / mu), 0) - (y - mu))
    list(beta = beta, gam = g, bic = dev + log(I) * ed)
  }
  beta <- rep(log(sum(y) / sum(e)), ncol(C))
  best <- NULL
  for (lg in 8:-2) {
    f <- fit(10^lg, beta)
    beta <- f$beta
    if (is.null(best) || f$bic < best$bic) { best <- f; at <- lg }
  }
  # Each fit of the golden sections starts from the best so far, as in
  # the package.
  o <- optimize(function(lg) {
    f <- fit(10^lg, best$beta)
    if (f$bic < best$bic) best <<- f
    f$bic
  }, c(max(-2, at - 1), min(8, at + 1)), tol = 0.005)
  best$gam
}

denseTable <- function(y, exposure) {
  first <- as.integer(a$age) + 1L
  J <- 111L
  last <- c(first[-1L] - 1L, J)
  C <- matrix(0, length(first), J)
  for (i in seq_along(first)) C[i, first[i]:last[i]] <- 1
  D <- diff(diag(J), differences = 2)
  P <- crossprod(D)
  ex <- denseSeries(exposure, rep(1, J), C, P, D)
  list(exposure = ex, deaths = denseSeries(y, ex, C, P, D))
}

nDense <- 10L
nBand <- 1000L
data <- tables(nBand)
time <- function(expr) system.time(expr)[["elapsed"]]

denseTime <- time(for (t in seq_len(nDense)) {
  rows <- data$pop == t
  denseTable(data$deaths[rows], data$exposure[rows])
})
bandTime <- time(one <- ungroupCounts(data, by = "pop"))
# A table alone and ten tables, each call timed five times.
aloneTime <- time(for (r in 1:5) ungroupCounts(data[data$pop == 1, ], by = "pop")) / 5
fewTime <- time(for (r in 1:5) ungroupCounts(data[data$pop <= 10, ], by = "pop")) / 5
# The two fits agree.
ref <- denseTable(data$deaths[data$pop == 1], data$exposure[data$pop == 1])
got <- one[one$pop == 1, ]
stopifnot(max(abs(got$deaths / ref$deaths - 1)) < 1e-3,
          max(abs(got$exposure / ref$exposure - 1)) < 1e-3)

cl <- makePSOCKcluster(4L)
invisible(clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))
invisible(clusterCall(cl, requireNamespace, "velkora", quietly = TRUE))
clusterTime <- time(four <- ungroupCounts(data, by = "pop", cl = cl))
stopCluster(cl)
stopifnot(identical(one, four))

perDense <- 1000 * denseTime / nDense
perBand <- 1000 * bandTime / nBand
speed <- perDense / perBand
perAlone <- 1000 * aloneTime
perFew <- 1000 * fewTime / 10
speedAlone <- perDense / perAlone
speedFew <- perDense / perFew
par <- bandTime / clusterTime
cat(sprintf(paste0("\nungroupCounts(), tables of 19 groups to 111 single years, lambda by BIC:",
                   "\n  dense Newton in plain R %.1f ms per table (%d tables), banded %.2f ms ",
                   "per table (%d tables): %.1fx (goal >= 5): %s",
                   "\n  one table alone %.1f ms: %.2fx the dense fit; ten tables %.1f ms per table: %.2fx",
                   " (each step of the loops over ages works on a few values)",
                   "\n  %d tables: one process %.2f s, 4 workers %.2f s: %.2fx (goal >= 2.5): %s",
                   ", results identical\n"),
            perDense, nDense, perBand, nBand, speed, if (speed >= 5) "met" else "NOT met",
            perAlone, speedAlone, perFew, speedFew,
            nBand, bandTime, clusterTime, par, if (par >= 2.5) "met" else "NOT met"))
