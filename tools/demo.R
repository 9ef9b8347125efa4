# The showcase behind `make demo`: recompute a published life table, then
# plot survivors and person-years for both bundled tables.
# Usage: Rscript tools/demo.R PNG-PATH
library(velkora)
png_path <- commandArgs(TRUE)[1]
if (is.na(png_path)) stop("usage: Rscript tools/demo.R PNG-PATH")

at <- austriaMales1992
L <- makeLx(at$mx, at$ax, at$n)
labels <- ifelse(is.finite(at$n), paste0(at$age, "-", at$age + at$n - 1),
                 paste0(at$age, "+"))
labels[at$n == 1] <- at$age[at$n == 1]
cat("Austria, males, 1992: person-years per 100000 born\n\n")
print(data.frame(age = labels, mx = sprintf("%.6f", at$mx), ax = at$ax,
                 Lx = round(100000 * L, 1), published = at$Lx,
                 difference = round(100000 * L - at$Lx, 2)),
      row.names = FALSE)
cat(sprintf("\nlife expectancy at birth, sum of L: %.3f years (published %.3f)\n",
            sum(L), at$ex[1]))

# Survivors at the start of each interval follow from the same relations
# as L; lx is not part of makeLx()'s result.
survivors <- function(tab) {
  closed <- head(seq_len(nrow(tab)), -1)
  q <- tab$n[closed] * tab$mx[closed] /
    ((tab$n[closed] - tab$ax[closed]) * tab$mx[closed] + 1)
  cumprod(c(1, 1 - q))
}

gb <- gbrFemales2018
tables <- list(
  list(tab = at, name = "Austria, males, 1992 (abridged)", col = "#1b6ca8"),
  list(tab = gb, name = "United Kingdom, females, 2018 (HMD)", col = "#c0392b"))

png(png_path, width = 1400, height = 900, res = 130)
layout(matrix(c(1, 1, 2, 3), 2))
par(mar = c(4.2, 4.2, 2.6, 1), las = 1)

plot(NULL, xlim = c(0, 110), ylim = c(0, 1), xaxs = "i",
     xlab = "age (years)", ylab = "survivors l (radix 1)",
     main = "Survivors to each age")
for (t in tables) {
  lines(t$tab$age, survivors(t$tab), col = t$col, lwd = 2)
  points(t$tab$age, t$tab$lx / 100000, col = t$col, pch = 20, cex = 0.5)
}
legend("bottomleft", bty = "n", lwd = c(2, 2, NA), pch = c(NA, NA, 20),
       col = c(tables[[1]]$col, tables[[2]]$col, "grey30"),
       legend = c(tables[[1]]$name, tables[[2]]$name, "published lx / 100000"))

for (t in tables) {
  tab <- t$tab
  Lt <- makeLx(tab$mx, tab$ax, tab$n)
  last <- nrow(tab)
  # The open interval has no end: draw it as wide as the interval before.
  width <- c(head(tab$n, -1), tab$n[last - 1])
  right <- tab$age + width
  plot(NULL, xlim = c(0, max(right)), ylim = c(0, max(Lt) * 1.45),
       xaxs = "i", yaxs = "i", xlab = "age (years)",
       ylab = "person-years L in the interval", main = t$name)
  # Outlines only where bars are wide enough for them to show.
  rect(tab$age, 0, right, Lt, border = if (last < 40) "white" else NA,
       col = c(rep(t$col, last - 1), adjustcolor(t$col, 0.35)))
  points(tab$age + width / 2, tab$Lx / 100000, pch = 20, cex = 0.5)
  legend("topright", bty = "n", pch = c(15, 15, 20),
         col = c(t$col, adjustcolor(t$col, 0.35), "black"),
         legend = c("makeLx()", paste0("open interval ", tab$age[last], "+"),
                    "published Lx / 100000"))
}
invisible(dev.off())
cat("plot written to", png_path, "\n")
