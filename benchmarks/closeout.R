# lifeTable(..., closeout = "kannisto") on 10,000 tables of single ages 0 to
# 110+ from deaths and exposures, against lifeTable() on the same tables
# without it: the closeout's extra time is the fit, the new grid and the
# life table of that grid. Goal: closeout / lifeTable <= 3. And
# closeout = "hmd" on the same tables, which shares the fit: goal
# hmd / kannisto <= 1.2.
# Usage: Rscript benchmarks/closeout.R

suppressPackageStartupMessages(library(velkora))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])), "common.R"))
ns <- asNamespace("velkora")

nTab <- 10000L
set.seed(2018)
g <- gbrFemales2018
nAge <- nrow(g)
# Exposures of populations of 20,000 to 2 million women, Poisson deaths at
# rates a random few per cent off the published ones. At least 1 % of the
# population is exposed at each age, so that no rate drawn at the oldest
# ages puts ax = 0.5 above 1/mx.
size <- exp(runif(nTab, log(2e4), log(2e6)))
exposure <- outer(pmax(g$lx / 100000, 0.01), size)
mx <- g$mx * exp(matrix(rnorm(nAge * nTab, sd = 0.05), nAge))
deaths <- matrix(as.double(rpois(nAge * nTab, exposure * mx)), nAge)
rates <- deaths / exposure
rownames(rates) <- g$age

plain <- function() lifeTable(rates, deaths = deaths, exposure = exposure,
                              ci = "none")
closed <- function() lifeTable(rates, deaths = deaths, exposure = exposure,
                               closeout = "kannisto")
hmd <- function() lifeTable(rates, deaths = deaths, exposure = exposure,
                            closeout = "hmd")
fitOnly <- function() ns$fitKannisto(as.double(g$age), g$n, NULL, c(deaths),
                                     c(exposure), nAge, nTab)
# Timings of a wrong answer would mean nothing.
check <- closed()
stopifnot(nrow(check) == nAge * nTab, all(is.finite(check$ex)),
          abs(check$ex[81] - g$ex[81]) < 0.2,
          nrow(attr(check, "closeout")) == nTab)
checkHmd <- hmd()
stopifnot(all(is.finite(checkHmd$ex)), abs(checkHmd$ex[81] - check$ex[81]) < 0.01)

rounds <- 9L
ms <- interleaved(list(lifeTable = plain, closeout = closed, hmd = hmd, fit = fitOnly), rounds)
ratio <- ms[["closeout"]] / ms[["lifeTable"]]
cat(sprintf(paste0("\nlifeTable() of %d tables of %d ages from counts, milliseconds (medians of %d):",
                   "\n  without closeout %.1f, closeout = \"kannisto\" %.1f, the fit alone %.1f;",
                   "\n  closeout / without = %.2f (goal <= 3): %s\n"),
            nTab, nAge, rounds, ms[["lifeTable"]], ms[["closeout"]], ms[["fit"]], ratio,
            if (ratio <= 3) "met" else "NOT met"))
hmdRatio <- ms[["hmd"]] / ms[["closeout"]]
cat(sprintf(paste0("  closeout = \"hmd\" %.1f; hmd / kannisto = %.2f (goal <= 1.2): %s\n"),
            ms[["hmd"]], hmdRatio, if (hmdRatio <= 1.2) "met" else "NOT met"))
