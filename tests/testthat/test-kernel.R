test_that("worked examples come out to the last bit", {
  cases <- list(
    "open interval only" = list(
      mx = c(0.25, 0.5), ax = numeric(2), nx = numeric(0), nAge = 1L, nCol = 2L,
      expected = c(4, 2)),
    "exact values; unread last row holds NaN width and odd a" = list(
      mx = c(0.5, 0.5, 0.25, 0, 1, 0.5), ax = c(1, 0, 123, 2, 1, -7),
      nx = c(3, 2, NaN), nAge = 3L, nCol = 2L,
      expected = c(1.5, 0.25, 0.5, 3, 1, 0)),
    "rounded values" = list(
      mx = c(0.5, 0.25, 0.5, 0, 0.1, 0.2), ax = c(0.5, 1, 0, 0.3, 1, 0),
      nx = c(1, 2, 0), nAge = 3L, nCol = 2L,
      expected = c(0.8, 0.96, 0.72, 1, 20 / 11, ulpBelow(45 / 11))),
    "order of operations" = list(
      mx = c(0.2, 0.2, 0.2), ax = c(0.5, 0.5, 0), nx = c(5, 1, 0),
      nAge = 3L, nCol = 1L,
      expected = c(50 / 19, 90 / 209, ulpBelow(405 / 209))),
    "zero rate in a closed interval" = list(
      mx = c(0, 0.5), ax = c(0.7, 0), nx = c(5, 0), nAge = 2L, nCol = 1L,
      expected = c(5, 2)),
    "zero rate in the open interval" = list(
      mx = c(1, 0, 1, 0, 1, -0), ax = c(0, 0, 1, 0, 0, 0), nx = 1,
      nAge = 2L, nCol = 3L,
      expected = c(0.5, Inf, 1, NaN, 0.5, -Inf)),
    "everyone dies, then a zero denominator" = list(
      mx = c(1, 0.5, 0.5), ax = c(1, 3, 0), nx = c(2, 1, 0), nAge = 3L, nCol = 1L,
      expected = c(1, NaN, NaN))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- callLx(case$mx, case$ax, case$nx, case$nAge, case$nCol)
    expect_identical(hexBits(got), hexBits(case$expected), label = name)
    expectSameBits(got, case$expected)
  }
})

test_that("no multiply is fused into an add", {
  # Each way of contracting the recurrence into fused multiply-adds changes
  # at least one of these four values (the native tests prove it).
  mx <- c(0.0178, 0.0859, 0.0864, 0.007)
  ax <- c(0.23, 2.73, 2.29, 0)
  nx <- c(1, 4, 5)
  got <- callLx(mx, ax, nx, 4L, 1L)
  expect_identical(hexBits(got), hexBits(referenceLx(mx, ax, nx, 4L, 1L)))
})

test_that("no multiply is fused into an add on any path of the kernel", {
  # The fixture above leads short and long tables, in 13 columns: groups of
  # four in vector lanes and a lone column, as the kernel splits them.
  mx0 <- c(0.0178, 0.0859, 0.0864)
  ax0 <- c(0.23, 2.73, 2.29)
  for (nAge in c(4L, 8L, 30L)) {
    rest <- nAge - 3
    mx <- rep(c(mx0, seq(0.007, 0.3, length.out = rest)), 13)
    ax <- rep(c(ax0, rep(2.5, rest - 1), 0), 13)
    nx <- c(1, 4, 5, rep(5, rest - 1))
    got <- callLx(mx, ax, nx, nAge, 13L)
    expect_identical(hexBits(got), hexBits(referenceLx(mx, ax, nx, nAge, 13L)),
                     label = paste(nAge, "ages"))
  }
})

test_that("random tables with special values match the plain-R recurrence", {
  set.seed(20261221)
  specials <- c(0, -0, Inf, -Inf, NaN, NA, 5e-324, 2.5e-310, -1e-320, 1e300)
  lace <- function(x, share) {
    hit <- runif(length(x)) < share
    x[hit] <- sample(specials, sum(hit), replace = TRUE)
    x
  }
  for (i in 1:300) {
    nAge <- sample(c(1:25, 111L), 1)
    nCol <- sample(1:6, 1)
    size <- nAge * nCol
    share <- sample(c(0, 0.02, 0.2), 1)
    nx <- lace(sample(c(1, 4, 5), max(nAge - 1, 0), replace = TRUE), share / 4)
    mx <- lace(exp(runif(size, log(1e-5), log(2))), share)
    ax <- lace(runif(size) * rep(c(nx, 1), nCol), share)
    expectSameBits(callLx(mx, ax, nx, nAge, nCol),
                   referenceLx(mx, ax, nx, nAge, nCol))
  }
})

test_that("a NaN spoils only its own column, a NaN width every column", {
  mx <- rep(c(0.01, 0.02, 0.05, 0.2), 3)
  ax <- rep(c(0.2, 2, 2.5, 0), 3)
  nx <- c(1, 4, 5)
  mxNaN <- mx
  mxNaN[6] <- NaN
  got <- matrix(callLx(mxNaN, ax, nx, 4L, 3L), 4)
  clean <- matrix(callLx(mx, ax, nx, 4L, 3L), 4)
  expect_identical(got[, -2], clean[, -2])
  expect_identical(is.nan(got[, 2]), c(FALSE, TRUE, TRUE, TRUE))

  nxNaN <- c(1, NaN, 5)
  got <- matrix(callLx(mx, ax, nxNaN, 4L, 3L), 4)
  expect_false(any(is.nan(got[1, ])))
  expect_true(all(is.nan(got[-1, ])))
})
