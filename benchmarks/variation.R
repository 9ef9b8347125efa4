# lifespanVariation() against a plain-R version of the same measures that
# adds with colSums(), on 111 ages x 10,000 tables; its cost on tables of
# very different lengths, which must grow linearly with the rows; every
# measure at every age of the 10,000 tables against their lifeTable(); and
# one table against its lifeTable().
# Timings are medians of rounds that run every call once, in a new random
# order each round, so the ratios hold however busy the machine is.
# Usage: Rscript benchmarks/variation.R

suppressPackageStartupMessages({
  library(velkora)
  library(bench)
})

# The measures from birth of tables on one grid, as matrices: the same
# operations as lifespanVariation(), but colSums() adds in long double.
plainVariation <- function(lt, nAge) {
  shape <- function(x) matrix(x, nAge)
  ex <- shape(lt$ex)
  ax <- shape(lt$ax)
  dx <- shape(lt$dx)
  w <- ax / lt$n[seq_len(nAge)]
  ebar <- (1 - w) * ex + w * rbind(ex[-1L, , drop = FALSE], NA)
  ebar[nAge, ] <- ex[nAge, ]
  eFrom <- ex[1L, ]
  lFrom <- lt$lx[seq.int(1L, by = nAge, length.out = ncol(ex))]
  edagger <- colSums(dx * ebar) / lFrom
  dev <- ((lt$age[seq_len(nAge)] + ax) - lt$age[1L]) - rep(eFrom, each = nAge)
  data.frame(table = unique(lt$table), e = eFrom, edagger = edagger,
             H = edagger / eFrom, sd = sqrt(colSums(dx * (dev * dev)) / lFrom))
}

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])), "common.R"))

allocatedMB <- function(f) {
  mark <- suppressWarnings(bench::mark(f(), iterations = 1, time_unit = "ms"))
  as.numeric(mark$mem_alloc) / 2^20
}

set.seed(1)
tab <- gbrFemales2018
nAge <- nrow(tab)
mxMany <- tab$mx * matrix(runif(nAge * 10000, 0.8, 1.2), nAge)
lt <- lifeTable(mxMany, tab$ax, nx = tab$n)
velkoraCall <- function() lifespanVariation(lt)
plainCall <- function() plainVariation(lt, nAge)
# Timings of different answers would mean nothing; colSums() rounds apart.
stopifnot(isTRUE(all.equal(velkoraCall(), plainCall(), tolerance = 1e-12)))
ms <- interleaved(list(velkora = velkoraCall, plainR = plainCall), rounds = 15L)
mb <- c(velkora = allocatedMB(velkoraCall), plainR = allocatedMB(plainCall))
read <- c("age", "n", "ax", "lx", "dx", "ex")
inputMB <- sum(vapply(lt[read], function(x) as.numeric(object.size(x)), 1)) / 2^20

# Linear cost: one long table among many short ones costs what its rows do.
ragged <- function(nShort) {
  long <- lifeTable(rep(0.01, 2000), nx = 1)
  short <- lifeTable(matrix(c(0.01, 0.5), 2, nShort), nx = 1)
  rbind(cbind(table = 0L, long), short)
}
small <- ragged(2000L)
large <- ragged(20000L)
raggedMs <- interleaved(list(small = function() lifespanVariation(small),
                             large = function() lifespanVariation(large)),
                        rounds = 9L)
raggedMB <- c(small = allocatedMB(function() lifespanVariation(small)),
              large = allocatedMB(function() lifespanVariation(large)))

# One table: lifespanVariation() against the lifeTable() call that made it,
# in microseconds (medians of many calls each round).
perCall <- function(f, times = 200L) function() for (i in seq_len(times)) f()
single <- lapply(list(gbr = gbrFemales2018, aut = austriaMales1992), function(tab) {
  one <- lifeTable(tab$mx, tab$ax, age = tab$age)
  us <- interleaved(list(
    lifeTable = perCall(function() lifeTable(tab$mx, tab$ax, age = tab$age)),
    variation = perCall(function() lifespanVariation(one))), rounds = 15L) * 5
  c(nAge = nrow(tab), us)
})

# Every age of the same tables: the measures with running sums, then all
# of them, Theil's index and the mean log deviation included, against the
# lifeTable() call that made the tables.
# Tables of their own ax at every age take one logarithm per table, age and
# start where tables that share ax take one per age and start.
seven <- c("e", "edagger", "H", "sd", "var", "cv", "gini")
ownAx <- lifeTable(mxMany, tab$ax * matrix(runif(nAge * 10000, 0.9, 1.1), nAge),
                   nx = tab$n)
everyMs <- interleaved(list(
  lifeTable = function() lifeTable(mxMany, tab$ax, nx = tab$n),
  seven = function() lifespanVariation(lt, from = "all", measures = seven),
  nine = function() lifespanVariation(lt, from = "all",
                                      measures = c(seven, "theil", "mld")),
  nineOwnAx = function() lifespanVariation(ownAx, from = "all",
                                           measures = c(seven, "theil", "mld"))),
  rounds = 5L)

timeRatio <- ms[["velkora"]] / ms[["plainR"]]
memRatio <- mb[["velkora"]] / inputMB
growth <- (raggedMs[["large"]] / raggedMs[["small"]]) /
  (nrow(large) / nrow(small))
table <- data.frame(
  what = c(sprintf("lifespanVariation(), %d ages x 10000 tables", nAge),
           "plain R with colSums()",
           "one 2000-age table and 2000 two-age tables",
           "one 2000-age table and 20000 two-age tables"),
  ms = sprintf("%.1f", c(ms, raggedMs)),
  MB = sprintf("%.1f", c(mb, raggedMB)),
  ratio = c(sprintf("time %.2f, memory %.2f of its input", timeRatio, memRatio),
            "", "", sprintf("time per row %.2f of the smaller", growth)),
  goal = c("time <= 1.2, memory <= 1.5", "", "", "<= 1.5"),
  met = c(if (timeRatio <= 1.2 && memRatio <= 1.5) "yes" else "NO", "", "",
          if (growth <= 1.5) "yes" else "NO"))
cat("\nlifespanVariation(): milliseconds, medians of one run; MB allocated per call;",
    "\nits input is the six columns it reads (", sprintf("%.1f", inputMB),
    " MB).\n\n", sep = "")
options(width = 200)
print(table, row.names = FALSE, right = TRUE)

oneTable <- do.call(rbind, lapply(single, function(x) {
  ratio <- x[["variation"]] / x[["lifeTable"]]
  data.frame(what = sprintf("one table of %d ages", x[["nAge"]]),
             lifeTable_us = sprintf("%.1f", x[["lifeTable"]]),
             lifespanVariation_us = sprintf("%.1f", x[["variation"]]),
             ratio = sprintf("%.2f", ratio), goal = "<= 2",
             met = if (ratio <= 2) "yes" else "NO")
}))
everyRatio <- everyMs[c("seven", "nine", "nineOwnAx")] / everyMs[["lifeTable"]]
every <- data.frame(
  what = c(sprintf("lifeTable(), %d ages x 10000 tables", nAge),
           "e, edagger, H, sd, var, cv, gini at every age",
           "all nine measures at every age (theil, mld too)",
           "all nine, each table with ax of its own"),
  ms = sprintf("%.1f", everyMs),
  ratio = c("", sprintf("%.2f of lifeTable()", everyRatio)),
  goal = c("", "<= 3", "<= 10", ""),
  met = c("", ifelse(everyRatio[1:2] <= c(3, 10), "yes", "NO"), ""))
cat("\nEvery age: milliseconds, medians of 5 rounds.\n\n")
print(every, row.names = FALSE, right = TRUE)

cat("\nOne table: microseconds per call, medians of rounds of 200 calls.\n\n")
print(oneTable, row.names = FALSE, right = TRUE)
