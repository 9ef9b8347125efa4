# abridge() of 10,000 tables of single ages 0 to 110+ into 0, 1-4, 5-9, ...,
# 110+, against lifeTable() of the same tables from their rates; and
# survivalRatios() of the abridged tables. Goal: abridge / lifeTable <= 1.
# Usage: Rscript benchmarks/abridge.R

suppressPackageStartupMessages(library(velkora))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])), "common.R"))

nTab <- 10000L
set.seed(2018)
g <- gbrFemales2018
nAge <- nrow(g)
mx <- g$mx * exp(matrix(rnorm(nAge * nTab, sd = 0.05), nAge))
rownames(mx) <- g$age

made <- function() lifeTable(mx, ax = "hmd", sex = "female")
lt <- made()
abridged <- function() abridge(lt)
ab <- abridged()
ratios <- function() survivalRatios(ab)
# Timings of a wrong answer would mean nothing.
kept <- match(c(0, 1, seq(5, 110, 5)), g$age)
stopifnot(nrow(ab) == 24L * nTab,
          identical(ab$ex[1:24], lt$ex[kept]),
          identical(ab$Tx[24 * nTab - 23:0], lt$Tx[(nTab - 1) * nAge + kept]),
          nrow(ratios()) == 23L * nTab)

rounds <- 9L
ms <- interleaved(list(lifeTable = made, abridge = abridged, ratios = ratios), rounds)
ratio <- ms[["abridge"]] / ms[["lifeTable"]]
cat(sprintf(paste0("\n%d tables of %d ages, milliseconds (medians of %d):",
                   "\n  lifeTable() %.1f, abridge() %.1f, survivalRatios() of the abridged %.1f;",
                   "\n  abridge / lifeTable = %.2f (goal <= 1): %s\n"),
            nTab, nAge, rounds, ms[["lifeTable"]], ms[["abridge"]], ms[["ratios"]], ratio,
            if (ratio <= 1) "met" else "NOT met"))
