# The showcase behind `make demo`: recompute a published life table with
# lifeTable(), then plot survivors and life expectancy by age for both
# bundled tables, with the published values on top, and what is left
# between recomputed and published values.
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
# e0 as R prints it, and as the README shows it.
e0Text <- function(new, tab) {
  sprintf("%s (published %s)", format(new$ex[1], digits = 7), format(tab$ex[1]))
}
cat("\nlife expectancy at birth:", e0Text(atNew, at), "years\n")
cat("lifeTable()'s Lx (radix 1) and makeLx() give identical bits:",
    identical(atNew$L, makeLx(at$mx, at$ax, at$n)), "\n")

gb <- gbrFemales2018
tables <- list(
  list(tab = at, new = atNew, name = "Austria, males, 1992 (abridged)", col = "#1b6ca8"),
  list(tab = gb, new = recompute(gb), name = "United Kingdom, females, 2018 (HMD)",
       col = "#c0392b"))
# The open interval's shading, the same in the plot and in its legend:
# opaque, so that where two bands overlap the later one shows as it is.
shade <- function(t) {
  rgb(t(0.12 * col2rgb(t$col) + 0.88 * 255), maxColorValue = 255)
}

png(png_path, width = 1600, height = 1300, res = 160)
layout(matrix(c(1, 2, 3, 3), 2, byrow = TRUE), heights = c(1, 0.85))
par(mar = c(4.2, 4.4, 2.6, 1), las = 1, mgp = c(2.6, 0.7, 0))

# One panel per quantity, both tables on its scale: lines are recomputed,
# points (drawn last, on top) are the published values; the open interval's
# value is a filled diamond at the age it starts.
panel <- function(what, ylab, main, scale, ylim) {
  plot(NULL, xlim = c(0, 120), ylim = ylim, xaxs = "i", yaxs = "i",
       xlab = "age (years)", ylab = ylab, main = main)
  # The open interval: a band from its start to the end of the plot.
  for (t in tables)
    rect(t$tab$age[nrow(t$tab)], ylim[1], 120, ylim[2], border = NA, col = shade(t))
  abline(h = pretty(ylim), v = seq(0, 120, 10), col = adjustcolor("grey50", 0.15))
  for (t in tables) lines(t$tab$age, t$new[[what]], col = t$col, lwd = 2)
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
       lwd = c(2, 2, NA, NA, NA, NA), pch = c(NA, NA, 21, 23, 15, 15),
       pt.bg = c(NA, NA, "white", "grey40", NA, NA), pt.cex = c(1, 1, 1, 1.4, 2, 2),
       col = c(tables[[1]]$col, tables[[2]]$col, "grey40", "white",
               shade(tables[[1]]), shade(tables[[2]])),
       legend = c(tables[[1]]$name, tables[[2]]$name,
                  "published", "open interval, recomputed",
                  "open interval 85+", "open interval 110+"))

maxE <- max(sapply(tables, function(t) max(t$new$ex, t$tab$ex)))
panel("ex", "life expectancy ex (years)", "Life expectancy at each age", 1,
      c(0, ceiling(maxE / 10) * 10 + 2))
text(3, 14, "e0, recomputed (published)", adj = 0, cex = 0.72, font = 2)
for (i in seq_along(tables)) {
  t <- tables[[i]]
  text(3, 14 - 4 * i, e0Text(t$new, t$tab), adj = 0, cex = 0.72, col = t$col)
}

# Recomputed minus published, in units of the published table's last digit
# (its lx to 0.01 or 1, its ex to 0.001 or 0.01): within half a unit, the
# published figure is the recomputed one rounded.
lastDigit <- function(x) {
  for (d in 0:8) if (all(abs(round(x, d) - x) < 1e-9, na.rm = TRUE)) return(10^-d)
  10^-8
}
offs <- lapply(tables, function(t) {
  lapply(c(lx = "lx", ex = "ex"), function(what) {
    unit <- lastDigit(t$tab[[what]])
    scale <- if (what == "lx") 100000 else 1
    list(unit = unit, off = (t$new[[what]] * scale - t$tab[[what]]) / unit)
  })
})
lim <- max(1, ceiling(max(abs(unlist(lapply(offs, function(o)
  c(o$lx$off, o$ex$off)))), na.rm = TRUE)))
plot(NULL, xlim = c(0, 120), ylim = c(-lim, lim), xaxs = "i",
     xlab = "age (years)", ylab = "units of the published last digit",
     main = "Recomputed minus published")
rect(0, -0.5, 120, 0.5, border = NA, col = "grey90")
abline(h = 0, col = "grey60")
for (i in seq_along(tables)) {
  t <- tables[[i]]
  points(t$tab$age, offs[[i]]$lx$off, pch = 24, col = t$col, cex = 0.7)
  points(t$tab$age, offs[[i]]$ex$off, pch = 19, col = t$col, cex = 0.7)
}
unitText <- function(i) sprintf("lx to %s, ex to %s", format(offs[[i]]$lx$unit),
                                format(offs[[i]]$ex$unit))
legend("bottomleft", bty = "n", cex = 0.72, ncol = 2,
       pch = c(19, 24, 15, NA), pt.cex = c(0.9, 0.9, 2, NA),
       col = c("grey30", "grey30", "grey90", NA),
       legend = c("ex", "lx (per 100000 born)",
                  "within half a unit: the published value rounded",
                  ""))
legend("bottomright", bty = "n", cex = 0.72, text.col = sapply(tables, `[[`, "col"),
       legend = paste0(sapply(tables, `[[`, "name"), ": ", c(unitText(1), unitText(2))))
box()
invisible(dev.off())
cat("plot written to", png_path, "\n")
