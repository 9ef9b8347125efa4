# Draws the package logo, man/figures/logo.png, and the website's icons in
# pkgdown/favicon/ (so pkgdown need not make them online): survival curves
# of a fan of life tables in a hexagon.
# Usage: Rscript tools/logo.R (from the top of the checkout)
library(velkora)

# Survivors by age for rates from a quarter of to four times a published
# table's, radix 1.
tab <- gbrFemales2018
closed <- seq_len(nrow(tab) - 1)
factors <- 4^seq(1, -1, length.out = 7)
curves <- lapply(factors, function(k) {
  m <- tab$mx[closed] * k
  q <- m / ((1 - tab$ax[closed]) * m + 1)
  cumprod(c(1, 1 - q))
})

drawLogo <- function(path, width, height = round(width * 1.1547), name = TRUE) {
  png(path, width = width, height = height, bg = "transparent", res = 96)
  par(mar = c(0, 0, 0, 0))
  plot.new()
  plot.window(xlim = c(-1, 1), ylim = c(-1.1547, 1.1547), asp = 1)
  angle <- pi / 2 + seq(0, 2 * pi, length.out = 7)[-7]
  polygon(cos(angle) * 1.13, sin(angle) * 1.13, col = "#1b4f72",
          border = "#0e2f44", lwd = max(1, width / 60))
  top <- if (name) -0.28 else -0.45
  for (i in seq_along(curves)) {
    lines(-0.72 + 1.44 * tab$age / 110, top + (if (name) 0.78 else 1) * curves[[i]],
          col = adjustcolor("white", 0.3 + 0.7 * i / length(curves)),
          lwd = max(1, width / 110))
  }
  if (name) text(0, -0.58, "velkora", col = "white", cex = 1.55 * width / 240, font = 2)
  invisible(dev.off())
}

drawLogo("man/figures/logo.png", 240, 278)
dir.create("pkgdown/favicon", showWarnings = FALSE, recursive = TRUE)
for (size in c(16, 32)) {
  drawLogo(sprintf("pkgdown/favicon/favicon-%dx%d.png", size, size), size, size, name = FALSE)
}
drawLogo("pkgdown/favicon/apple-touch-icon.png", 180, 180, name = FALSE)
for (size in c(120, 76, 60)) {
  drawLogo(sprintf("pkgdown/favicon/apple-touch-icon-%dx%d.png", size, size), size, size,
           name = FALSE)
}
