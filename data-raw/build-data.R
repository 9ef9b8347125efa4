# Builds data/*.rda from the published tables in data-raw/.
# Run from the package root: Rscript data-raw/build-data.R

readTable <- function(file) {
  # The header lines starting with '#' carry the source and licence; they
  # are repeated in R/data.R.
  read.csv(file.path("data-raw", file), comment.char = "#",
           stringsAsFactors = FALSE)
}

austriaMales1992 <- readTable("austria-males-1992-abridged.csv")
gbrFemales2018 <- readTable("hmd-gbr-females-2018.csv")

# The open interval must be the last row, marked by an infinite width.
for (tab in list(austriaMales1992, gbrFemales2018)) {
  stopifnot(is.data.frame(tab), nrow(tab) > 1, !anyNA(tab),
            identical(which(is.infinite(tab$n)), nrow(tab)),
            all(diff(tab$age) == head(tab$n, -1)))
}

dir.create("data", showWarnings = FALSE)
save(austriaMales1992, file = "data/austriaMales1992.rda", compress = "xz")
save(gbrFemales2018, file = "data/gbrFemales2018.rda", compress = "xz")
