# Per-call cost of makeLx() against the bare .Call, for one abridged table
# of 22 ages (0, 1-4, 5-9, ..., 100+), and the cost of many tables at once.
library(velkora)
nx <- c(1, 4, rep(5, 19))
mx <- exp(seq(log(0.0005), log(0.4), length.out = 22))
ax <- c(0.1, 1.6, rep(2.5, 20))
routine <- velkora:::makeLxInner_R
many <- matrix(mx, 22, 10000)

results <- bench::mark(
  "makeLx(), one table" = makeLx(mx, ax, nx),
  ".Call, one table" = .Call(routine, mx, ax, nx, 22L, 1L),
  "makeLx(), 10000 tables" = makeLx(many, ax, nx),
  check = FALSE, min_time = 1
)
print(results[, c("expression", "min", "median", "itr/sec", "mem_alloc")])
