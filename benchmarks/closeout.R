# A Kannisto closeout of 10,000 tables of single ages 0 to 110+ from deaths
# and exposures, against lifeTable() on the same tables without it. The
# closeout's time is the fit, the new grid and the life table of that grid.
# Goal: closeout / lifeTable <= 3.
# Usage: Rscript benchmarks/closeout.R

suppressPackageStartupMessages(library(velkora))
ns <- asNamespace("velkora")

nTab <- 10000L
set.seed(2018)
g <- gbrFemales2018
age <- as.double(g$age)
nAge <- length(age)
# Exposures of populations of 20,000 to 2 million women, Poisson deaths at
# rates a random few per cent off the published ones.
size <- exp(runif(nTab, log(2e4), log(2e6)))
exposure <- c(outer(g$lx / 100000, size))
mx <- g$mx * exp(matrix(rnorm(nAge * nTab, sd = 0.05), nAge))
deaths <- as.double(rpois(nAge * nTab, exposure * c(mx)))
rates <- matrix(deaths / exposure, nAge)

plain <- function() lifeTable(rates, ax = "midpoint", age = age)
closed <- function() {
  fit <- ns$fitKannisto(age, g$n, NULL, deaths, exposure, nAge, nTab)
  co <- ns$kannistoCloseout(age, g$n, c(rates), NULL, deaths, exposure, nAge,
                            nTab, fit, rule = "midpoint")
  ns$lifeTableColumns(co$mx, co$ax, co$n, co$age, co$nAge, nTab, 100000, NULL)
}
# Timings of a wrong answer would mean nothing.
check <- closed()
stopifnot(length(check$ex) == nAge * nTab, all(is.finite(check$ex)),
          abs(check$ex[81] - g$ex[81]) < 0.2)
fitOnly <- function() ns$fitKannisto(age, g$n, NULL, deaths, exposure, nAge, nTab)

rounds <- 9L
times <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, c("lifeTable", "closeout", "fit")))
calls <- list(plain, closed, fitOnly)
for (i in seq_len(rounds)) {
  for (j in sample(3)) {
    start <- proc.time()[["elapsed"]]
    calls[[j]]()
    times[i, j] <- proc.time()[["elapsed"]] - start
  }
}
ms <- apply(times, 2, stats::median) * 1000
ratio <- ms[["closeout"]] / ms[["lifeTable"]]
cat(sprintf(paste0("\nKannisto closeout of %d tables of %d ages, milliseconds (medians of %d):",
                   "\n  lifeTable() %.1f, closeout (fit, grid, table) %.1f, fit alone %.1f;",
                   "\n  closeout / lifeTable = %.2f (goal <= 3): %s\n"),
            nTab, nAge, rounds, ms[["lifeTable"]], ms[["closeout"]], ms[["fit"]], ratio,
            if (ratio <= 3) "met" else "NOT met"))
