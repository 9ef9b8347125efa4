# The Human Mortality Database's UK tables of 1960-1962 rebuilt from its
# deaths and exposures, behind `make demo`: survivors and life expectancy
# by age, rebuilt (lines) and published (points), and what is left between
# them in units of the published last digit.
# Usage: Rscript tools/hmd.R PNG-PATH [DIR]
# DIR holds Deaths_1x1.txt, Exposures_1x1.txt, fltper_1x1.txt and
# mltper_1x1.txt (default: the package's test copy of the UK files).
library(velkora)
args <- commandArgs(TRUE)
png_path <- args[1]
if (is.na(png_path)) stop("usage: Rscript tools/hmd.R PNG-PATH [DIR]")
dir <- if (length(args) > 1L) args[2] else "tests/testthat/hmd-gbr-1960-1962"
hmd <- function(...) file.path(dir, c(...))

# The two lines of the README. The database's age-0 rule is by sex, so
# the both-sexes rows are left out.
counts <- readHMD(hmd("Deaths_1x1.txt", "Exposures_1x1.txt"))
lt <- lifeTable(subset(counts, sex != "total"), by = c("Year", "sex"),
                ax = "hmd", closeout = "hmd")
pub <- readHMD(hmd("fltper_1x1.txt", "mltper_1x1.txt"))
stopifnot(identical(lt[c("Year", "sex", "age")], pub[c("Year", "sex", "age")]))
switchAge <- unique(attr(lt, "closeout")$switchAge)

# Rebuilt minus published, in units of the published last digit (mx and qx
# to 5 decimals, ax and ex to 2, lx to whole persons).
units <- c(mx = 1e-5, qx = 1e-5, ax = 0.01, lx = 1, ex = 0.01)
off <- lapply(names(units), function(col) (lt[[col]] - pub[[col]]) / units[[col]])
names(off) <- names(units)
young <- pub$age < switchAge
cat(sprintf("UK 1960-1962, %d tables: rebuilt minus published, in units of the last digit\n",
            nrow(unique(pub[c("Year", "sex")]))))
print(data.frame(column = names(units), unit = units,
                 below = sapply(off, function(d) max(abs(d[young]))),
                 from = sapply(off, function(d) max(abs(d[!young]))),
                 row.names = NULL), digits = 3, row.names = FALSE)
cat("(below and from the switch age,", switchAge, ")\n")
at0 <- pub$age == 0
print(data.frame(pub[at0, c("Year", "sex")], e0 = round(lt$ex[at0], 4),
                 published = pub$ex[at0], row.names = NULL), row.names = FALSE)

sexes <- c(female = "#c0392b", male = "#1b6ca8")
years <- sort(unique(pub$Year))
marks <- c(21, 22, 24)[seq_along(years)]
png(png_path, width = 1600, height = 1300, res = 160)
layout(matrix(c(1, 2, 3, 3), 2, byrow = TRUE), heights = c(1, 0.85))
par(mar = c(4.2, 4.4, 2.6, 1), las = 1, mgp = c(2.6, 0.7, 0))
fitted <- function(ylim) {
  rect(switchAge, ylim[1], 120, ylim[2], border = NA, col = "grey93")
}
panel <- function(col, ylab, main, ylim, scale = 1) {
  plot(NULL, xlim = c(0, 112), ylim = ylim, xaxs = "i", yaxs = "i",
       xlab = "age (years)", ylab = ylab, main = main)
  fitted(ylim)
  abline(h = pretty(ylim), v = seq(0, 110, 10), col = adjustcolor("grey50", 0.15))
  for (s in names(sexes)) for (y in years) {
    rows <- lt$sex == s & lt$Year == y
    lines(lt$age[rows], lt[[col]][rows] / scale, col = sexes[[s]], lwd = 1.5)
  }
  for (s in names(sexes)) for (i in seq_along(years)) {
    rows <- pub$sex == s & pub$Year == years[i] & pub$age %% 5 == 0
    points(pub$age[rows], pub[[col]][rows] / scale, pch = marks[i], col = sexes[[s]],
           bg = "white", cex = 0.6)
  }
  box()
}
panel("lx", "survivors lx (radix 1)", "Survivors to each age", c(0, 1.05), 100000)
legend("bottomleft", bty = "n", cex = 0.72, inset = c(0.01, 0.02),
       lwd = c(2, 2, NA, NA, NA, NA), pch = c(NA, NA, marks, 15),
       pt.cex = c(1, 1, 1, 1, 1, 2), col = c(sexes, "grey30", "grey30", "grey30", "grey93"),
       legend = c("women, rebuilt", "men, rebuilt",
                  paste(years, "published (every 5th age)"),
                  paste0("fitted ages, ", switchAge, "+")))
panel("ex", "life expectancy ex (years)", "Life expectancy at each age", c(0, 80))
text(3, 16, "e0, rebuilt (published)", adj = 0, cex = 0.72, font = 2)
for (i in which(at0)) {
  k <- match(i, which(at0))
  text(3, 16 - 2.3 * k, sprintf("%s %d: %.3f (%.2f)", pub$sex[i], pub$Year[i],
                                lt$ex[i], pub$ex[i]),
       adj = 0, cex = 0.62, col = sexes[[pub$sex[i]]])
}

lim <- max(1, ceiling(max(abs(c(off$lx, off$ex)))))
plot(NULL, xlim = c(0, 112), ylim = c(-lim, lim), xaxs = "i",
     xlab = "age (years)", ylab = "units of the published last digit",
     main = "Rebuilt minus published: lx (to 1 person) and ex (to 0.01 year)")
fitted(c(-lim - 1, lim + 1))
rect(0, -0.5, 112, 0.5, border = NA, col = adjustcolor("grey60", 0.35))
abline(h = 0, col = "grey60")
for (s in names(sexes)) {
  rows <- pub$sex == s
  points(pub$age[rows], off$lx[rows], pch = 2, col = sexes[[s]], cex = 0.5)
  points(pub$age[rows], off$ex[rows], pch = 19, col = sexes[[s]], cex = 0.5)
}
legend("topleft", bty = "n", cex = 0.72, ncol = 2,
       pch = c(19, 2, 15, 15), pt.cex = c(0.9, 0.9, 2, 2),
       col = c("grey30", "grey30", adjustcolor("grey60", 0.35), "grey93"),
       legend = c("ex", "lx", "within half a unit: the published value rounded",
                  paste0("rates from the Kannisto fit, ", switchAge, "+")))
box()
invisible(dev.off())
cat("plot written to", png_path, "\n")
