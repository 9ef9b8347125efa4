# R keeps vectors of up to 16 doubles in its own pages; longer ones get their
# own allocation, so memory checkers see a read or write one past the end.
# These tables are all longer than that, with inputs of exactly the needed
# length, and shapes that leave partial blocks of columns or rows.

largeTable <- function(nAge, nCol, seed) {
  set.seed(seed)
  nx <- sample(c(1, 4, 5), nAge - 1, replace = TRUE)
  list(mx = exp(runif(nAge * nCol, log(1e-4), log(1.5))),
       ax = runif(nAge * nCol) * rep(c(nx, 1), nCol),
       nx = nx)
}

test_that("tables of every shape read and write exactly their own elements", {
  shapes <- rbind(c(17, 1), c(1, 17), c(1, 33), c(2, 9), c(3, 7), c(4, 5),
                  c(5, 4), c(6, 3), c(9, 2), c(17, 3), c(111, 1), c(19, 8),
                  c(24, 13), c(2, 64))
  for (i in seq_len(nrow(shapes))) {
    nAge <- as.integer(shapes[i, 1])
    nCol <- as.integer(shapes[i, 2])
    t <- largeTable(nAge, nCol, seed = i)
    copy <- lapply(t, function(x) x + 0)
    got <- callLx(t$mx, t$ax, t$nx, nAge, nCol)
    expectSameBits(got, referenceLx(t$mx, t$ax, t$nx, nAge, nCol))
    expect_identical(t, copy, label = sprintf("inputs of %d x %d", nAge, nCol))
  }
})

test_that("inputs longer than needed give only the table's own values", {
  t <- largeTable(20L, 3L, seed = 99)
  got <- callLx(c(t$mx, rep(NaN, 17)), c(t$ax, rep(NaN, 17)),
                c(t$nx, rep(NaN, 17)), 20L, 3L)
  expectSameBits(got, referenceLx(t$mx, t$ax, t$nx, 20L, 3L))
  expect_identical(callLx(t$mx, t$ax, t$nx, 20L, 0L), double(0))
})

test_that("inputs one element short of a large table are refused", {
  t <- largeTable(20L, 3L, seed = 7)
  expect_error(callLx(t$mx[-60], t$ax, t$nx, 20L, 3L), "'mx' must have at least 60 elements")
  expect_error(callLx(t$mx, t$ax[-60], t$nx, 20L, 3L), "'ax' must have at least 60 elements")
  expect_error(callLx(t$mx, t$ax, t$nx[-19], 20L, 3L), "'nx' must have at least 19 elements")
})
