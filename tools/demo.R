# The showcase behind `make demo`: recompute a published life table with
# lifeTable(), then plot survivors and life expectancy by age for both
# bundled tables, with the published values on top.
# Usage: Rscript tools/demo.R PNG-PATH
library(velkora)
png_path <- commandArgs(TRUE)[1]
if (is.na(png_path)) stop("usage: Rscript tools/demo.R PNG-PATH")

ageLabels <- function(tab) {
  last <- nrow(tab)
  labels <- paste0(tab$age, "-", tab$age + tab$n - 1)
  labels[tab$n == 1] <- tab$age[tab$n == 1]
  labels[last] <- paste0(tab$age[last], "+")
  labels
}

# The whole table from the published rates, ax and widths, on a radix of
# 1; L is makeLx()'s person-years.
recompute <- function(tab) {
  lt <- lifeTable(tab, radix = 1)
  list(L = lt$Lx, lx = lt$lx, ex = lt$ex)
}

at <- austriaMales1992
atNew <- recompute(at)
cat("Austria, males, 1992: person-years per 100000 born\n\n")
print(data.frame(age = ageLabels(at), mx = sprintf("%.6f", at$mx), ax = at$ax,
                 Lx = round(100000 * atNew$L, 1), published = at$Lx,
                 difference = round(100000 * atNew$L - at$Lx, 2)),
      row.names = FALSE)
cat(sprintf("\nlife expectancy at birth: %.3f years (published %.3f)\n",
            atNew$ex[1], at$ex[1]))
cat("lifeTable()'s Lx (radix 1) and makeLx() give identical bits:",
    identical(atNew$L, makeLx(at$mx, at$ax, at$n)), "\n")

gb <- gbrFemales2018
tables <- list(
  list(tab = at, new = atNew, name = "Austria, males, 1992 (abridged)", col = "#1b6ca8"),
  list(tab = gb, new = recompute(gb), name = "United Kingdom, females, 2018 (HMD)",
       col = "#c0392b"))

png(png_path, width = 1600, height = 720, res = 160)
par(mfrow = c(1, 2), mar = c(4.2, 4.4, 2.6, 1), las = 1, mgp = c(2.6, 0.7, 0))

# One panel per quantity, both tables on its scale: lines are recomputed,
# points (drawn last, on top) are the published values; the open interval's
# value is a filled diamond at the age it starts.
panel <- function(what, ylab, main, scale, ylim) {
  plot(NULL, xlim = c(0, 120), ylim = ylim, xaxs = "i", yaxs = "i",
       xlab = "age (years)", ylab = ylab, main = main)
  abline(h = pretty(ylim), v = seq(0, 120, 10), col = "grey92")
  for (t in tables) {
    last <- nrow(t$tab)
    # The open interval: a band from its start to the end of the plot.
    rect(t$tab$age[last], ylim[1], 120, ylim[2], border = NA,
         col = adjustcolor(t$col, 0.08))
    lines(t$tab$age, t$new[[what]], col = t$col, lwd = 2)
  }
  for (t in tables) {
    last <- nrow(t$tab)
    points(t$tab$age[last], t$new[[what]][last], pch = 23, bg = t$col, col = "white",
           cex = 1.7, lwd = 1.2)
    text(t$tab$age[last], ylim[2], ageLabels(t$tab)[last], pos = 1, col = t$col,
         cex = 0.8, font = 2)
  }
  for (t in tables) {
    points(t$tab$age, t$tab[[what]] / scale, pch = 21, bg = "white", col = t$col,
           cex = if (nrow(t$tab) > 40) 0.45 else 0.8, lwd = 1.2)
  }
  box()
}

panel("lx", "survivors lx (radix 1)", "Survivors to each age", 100000, c(0, 1.05))
legend("bottomleft", bty = "n", inset = c(0.01, 0.02), cex = 0.72,
       lwd = c(2, 2, NA, NA, NA), pch = c(NA, NA, 21, 23, 15),
       pt.bg = c(NA, NA, "white", "grey40", NA), pt.cex = c(1, 1, 1, 1.4, 2),
       col = c(tables[[1]]$col, tables[[2]]$col, "grey40", "white",
               adjustcolor("grey40", 0.15)),
       legend = c(tables[[1]]$name, tables[[2]]$name,
                  "published", "open interval, recomputed",
                  "open interval (85+, 110+)"))

maxE <- max(sapply(tables, function(t) max(t$new$ex, t$tab$ex)))
panel("ex", "life expectancy ex (years)", "Life expectancy at each age", 1,
      c(0, ceiling(maxE / 10) * 10 + 2))
text(3, 14, "e0, recomputed (published)", adj = 0, cex = 0.72, font = 2)
for (i in seq_along(tables)) {
  t <- tables[[i]]
  text(3, 14 - 4 * i, sprintf("%.3f (%.2f)", t$new$ex[1], t$tab$ex[1]),
       adj = 0, cex = 0.72, col = t$col)
}
invisible(dev.off())
cat("plot written to", png_path, "\n")
