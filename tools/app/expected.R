# What the app must show for the fixture, computed by lifeTable() and
# lifeExpectancy() directly: one row per area (its key values joined by
# ", "), e0 and e65 with their 95% and 99.8% bounds at 17 significant
# digits, and whether the public-health rules suppress the area (total
# population under 5000, no deaths in the open band, 95% interval of e0
# wider than 20 years). The ax is the calculators': 0.1 in the band 0-1,
# half the width elsewhere.
# Usage: Rscript tools/app/expected.R FIXTURE.csv OUT.csv
library(velkora)
args <- commandArgs(TRUE)
x <- utils::read.csv(args[1], check.names = FALSE, stringsAsFactors = FALSE)
keys <- c("Area code", "Area name", "Sex")
x$area <- do.call(paste, c(x[keys], sep = ", "))
x$start <- as.numeric(sub("[-+].*$", "", x[["Age band"]]))

areas <- unique(x$area)
pop <- vapply(areas, function(a) {
  s <- 0
  for (v in x$Population[x$area == a]) s <- s + v
  s
}, 0)
openDeaths <- vapply(areas, function(a) {
  rows <- x[x$area == a, ]
  rows$Deaths[which.max(rows$start)]
}, 0)
suppressed <- pop < 5000 | openDeaths == 0

data <- x[x$area %in% areas[!suppressed], ]
width <- ave(data$start, data$area, FUN = function(s) c(diff(s), NA))
data$ax <- ifelse(data$start == 0 & width == 1, 0.1, width / 2)
counts <- data.frame(data[keys], age = data[["Age band"]], deaths = data$Deaths,
                     exposure = data$Population, ax = data$ax, check.names = FALSE)

out <- data.frame(area = areas, suppressed = suppressed)
for (level in c(0.95, 0.998)) {
  lt <- lifeTable(counts, by = keys, level = level)
  e <- lifeExpectancy(lt, at = c(0, 65))
  label <- do.call(paste, c(e[keys], sep = ", "))
  pct <- format(100 * level)
  for (a in c(0, 65)) {
    at <- e$age == a
    k <- match(areas, label[at])
    if (level == 0.95) out[[paste0("e", a)]] <- e$ex[at][k]
    out[[paste0("e", a, "_lower_", pct)]] <- e$ex_lower[at][k]
    out[[paste0("e", a, "_upper_", pct)]] <- e$ex_upper[at][k]
  }
}
out$suppressed <- out$suppressed | (!is.na(out$e0_upper_95) &
                                      out$e0_upper_95 - out$e0_lower_95 > 20)
num <- vapply(out, is.numeric, TRUE)
out[num] <- lapply(out[num], function(v) ifelse(is.na(v), "", sprintf("%.17g", v)))
utils::write.csv(out, args[2], row.names = FALSE)
