# Person-years for a small abridged life table.
library(velkora)
mx <- c(0.0138, 0.0008, 0.0004, 0.0006, 0.0015, 0.0040, 0.0110, 0.0300, 0.1500)
ax <- c(0.1, 1.6, 2.5, 2.5, 5, 10, 10, 5, NA)
nx <- c(1, 4, 5, 10, 20, 20, 20, 10)
L <- .Call(velkora:::makeLxInner_R, mx, ax, nx, length(mx), 1L)
print(data.frame(age = c(0, cumsum(nx)), n = c(nx, Inf), mx = mx, Lx = round(L, 5)),
      row.names = FALSE)
cat("life expectancy at birth:", format(sum(L), digits = 4), "years\n")
