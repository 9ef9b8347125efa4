# readHMD() of a country's four 1x1 files (deaths, exposures, women's and
# men's tables; 101 years of 111 ages, as the UK's 1922-2022) against
# read.table() of the same four files, the plain read a user would do
# without readHMD(). Goal: readHMD / read.table <= 2.
# Usage: Rscript benchmarks/readHMD.R

suppressPackageStartupMessages(library(velkora))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))
source(file.path(here, "common.R"))

# The UK files of 1960-1962 in the test data, their years repeated to make
# a century of data in the database's own layout.
from <- file.path(here, "..", "tests", "testthat", "hmd-gbr-1960-1962")
names <- c("Deaths_1x1.txt", "Exposures_1x1.txt", "fltper_1x1.txt", "mltper_1x1.txt")
years <- 1922:2022
dir <- tempfile("hmd")
dir.create(dir)
files <- file.path(dir, names)
for (i in seq_along(names)) {
  lines <- readLines(file.path(from, names[i]))
  data <- lines[-(1:3)]
  block <- data[substr(trimws(data), 1L, 4L) == "1961"]
  stamped <- vapply(years, function(y) sub("1961", y, block, fixed = TRUE),
                    character(length(block)))
  writeLines(c(lines[1:3], as.vector(stamped)), files[i])
}

readAll <- function() readHMD(files)
readPairs <- function() list(readHMD(files[1:2]), readHMD(files[3:4]))
plain <- function() lapply(files, read.table, skip = 2, header = TRUE)
# Timings of a wrong answer would mean nothing.
check <- readAll()
ref <- plain()
stopifnot(nrow(check) == 2L * length(years) * 111L,
          identical(check$deaths[check$sex == "male"], ref[[1L]]$Male),
          identical(check$ex[check$sex == "male"], ref[[4L]]$ex))

rounds <- 15L
ms <- interleaved(list(readHMD = readAll, pairs = readPairs, read.table = plain), rounds)
ratio <- ms[["readHMD"]] / ms[["read.table"]]
cat(sprintf(paste0("\nFour 1x1 files of %d years of 111 ages, milliseconds (medians of %d):",
                   "\n  read.table() of each %.1f, readHMD() of all four %.1f ",
                   "(of each pair %.1f);",
                   "\n  readHMD / read.table = %.2f (goal <= 2): %s\n"),
            length(years), rounds, ms[["read.table"]], ms[["readHMD"]], ms[["pairs"]],
            ratio, if (ratio <= 2) "met" else "NOT met"))
unlink(dir, recursive = TRUE)
