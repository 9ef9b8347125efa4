# Four ages, the last open; widths 1, 4, 5.
mx4 <- c(0.02, 0.002, 0.004, 0.2)
ax4 <- c(0.1, 1.6, 2.5, 99)
nx4 <- c(1, 4, 5)

test_that("the result has mx's shape and the routine's bits", {
  mx <- cbind(mx4, mx4 * 2, mx4 / 3)
  dimnames(mx) <- list(age = c("0", "1", "5", "10+"), c("a", "b", "c"))
  axFull <- cbind(ax4, ax4 / 2, rev(ax4))
  plain <- function(x) `attributes<-`(x, NULL)
  cases <- list(
    "matrix, full ax" = list(
      mx = mx, ax = axFull, nx = nx4,
      bits = callLx(plain(mx), plain(axFull), nx4, 4L, 3L),
      attrs = attributes(mx)),
    "matrix, one ax per age, open width given" = list(
      mx = mx, ax = ax4, nx = c(nx4, Inf),
      bits = callLx(plain(mx), rep(ax4, 3), nx4, 4L, 3L),
      attrs = attributes(mx)),
    "matrix without dimnames, other attributes dropped" = list(
      mx = structure(plain(mx), dim = 4:3, note = "x"), ax = ax4, nx = nx4,
      bits = callLx(plain(mx), rep(ax4, 3), nx4, 4L, 3L),
      attrs = list(dim = 4:3)),
    "one-column matrix, one ax per age" = list(
      mx = mx[, 2, drop = FALSE], ax = ax4, nx = nx4,
      bits = callLx(mx4 * 2, ax4, nx4, 4L, 1L),
      attrs = attributes(mx[, 2, drop = FALSE])),
    "named vector" = list(
      mx = c(a = 0.02, b = 0.002, c = 0.004, d = 0.2), ax = ax4, nx = nx4,
      bits = callLx(mx4, ax4, nx4, 4L, 1L),
      attrs = list(names = c("a", "b", "c", "d"))),
    "integer input taken as double" = list(
      mx = matrix(c(1L, 2L, 3L, 1L), 2), ax = c(1L, 0L), nx = 2L,
      bits = callLx(c(1, 2, 3, 1), c(1, 0, 1, 0), 2, 2L, 2L),
      attrs = list(dim = c(2L, 2L))),
    "open interval only" = list(
      mx = c(x = 0.25), ax = NA_real_, nx = numeric(0),
      bits = 4, attrs = list(names = "x")),
    "no tables" = list(
      mx = matrix(numeric(0), 4, 0), ax = ax4, nx = nx4,
      bits = double(0), attrs = list(dim = c(4L, 0L)))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- makeLx(case$mx, case$ax, case$nx)
    expect_identical(attributes(got), case$attrs, label = name)
    expectSameBits(plain(got), case$bits)
  }
})

test_that("random tables with NA, NaN and infinities give the routine's bits", {
  set.seed(1992)
  specials <- c(0, Inf, -Inf, NaN, NA, 1e300)
  lace <- function(x) {
    hit <- runif(length(x)) < 0.1
    x[hit] <- sample(specials, sum(hit), replace = TRUE)
    x
  }
  for (i in 1:40) {
    nAge <- sample(1:30, 1)
    nCol <- sample(1:5, 1)
    nx <- lace(sample(c(1, 4, 5), nAge - 1, replace = TRUE))
    mx <- matrix(lace(exp(runif(nAge * nCol, log(1e-5), log(2)))), nAge)
    ax <- lace(runif(nAge) * c(nx, 1))
    expectSameBits(c(makeLx(mx, ax, nx)),
                   callLx(c(mx), rep(ax, nCol), nx, nAge, nCol))
  }
})

test_that("arguments that do not fit are refused, naming the argument", {
  mx <- matrix(0.1, 4, 2)
  cases <- list(
    list(list("0.1", ax4, nx4), "'mx' must be numeric \\(double or integer\\), got a character vector"),
    list(list(data.frame(m = mx4), ax4, nx4), "'mx' must be numeric .*got a data frame"),
    list(list(factor(mx4), ax4, nx4), "'mx' must be numeric .*got a factor"),
    list(list(Sys.Date() + 0:3, ax4, nx4), "'mx' must be numeric .*got an object of class 'Date'"),
    list(list(c(TRUE, NA), ax4, nx4), "'mx' must be numeric .*got a logical vector"),
    list(list(mx4, as.list(ax4), nx4), "'ax' must be numeric .*got a list"),
    list(list(mx4, ax4, complex(real = nx4)), "'nx' must be numeric .*got a complex vector"),
    list(list(mx4, ax4, NULL), "'nx' must be numeric .*got NULL"),
    list(list(numeric(0), numeric(0), numeric(0)), "'mx' must have at least one age \\(row\\), got a vector of 0 values"),
    list(list(matrix(0.1, 0, 2), ax4, nx4), "'mx' must have at least one age \\(row\\), got a 0 x 2 matrix"),
    list(list(array(0.1, c(4, 2, 2)), ax4, nx4), "'mx' must be a matrix or a vector, got a 4 x 2 x 2 array"),
    # seq_len() makes a compact vector: refusing it must not expand its 16 GB.
    list(list(seq_len(2^31), ax4, nx4), "'mx' must have at most 2147483647 values, got 2147483648"),
    list(list(mx, ax4[-1], nx4), "'ax' must be a 4 x 2 matrix like 'mx', a vector of 4 values \\(one per age\\) or one value for every closed interval; got a vector of 3 values"),
    list(list(mx, rep(ax4, 2), nx4), "'ax' must be a 4 x 2 matrix .*got a vector of 8 values"),
    list(list(mx, matrix(ax4, 4, 3), nx4), "'ax' must be a 4 x 2 matrix .*got a 4 x 3 matrix"),
    list(list(mx, t(mx), nx4), "'ax' must be a 4 x 2 matrix .*got a 2 x 4 matrix"),
    list(list(mx4, matrix(ax4), nx4), "'ax' must be a vector of 4 values \\(one per age\\) or one value .*; got a 4 x 1 matrix"),
    list(list(mx4, ax4, nx4[-1]), "'nx' must have 4 or 3 values \\(one width per age; the open interval's may be left out\\) or one value for every closed interval, got 2"),
    list(list(mx, ax4, c(nx4, Inf, Inf)), "'nx' must have 4 or 3 values .*got 5"),
    list(list(0.25, 0, c(1, 1)), "'nx' must have 1 or 0 values .*got 2"),
    list(list(mx, c(0.5, 1), nx4), "'ax' must be .*got a vector of 2 values"),
    list(list(mx, matrix(0.5), nx4), "'ax' must be .*got a 1 x 1 matrix"),
    list(list(0.1, 0.5, "1"), "'nx' must be numeric .*got a character vector"),
    list(list(data.frame(mx = mx4), ax4, nx4), "'mx' must be numeric .*got a data frame; pass one of its columns, such as data\\$mx, or pass the data frame to lifeTable\\(\\)"),
    # Classed numbers whose doubles mean something else.
    list(list(mx4, ax4, structure(c(1, 4, 5), class = "integer64")), "'nx' must be numeric .*got an integer64 vector; convert it with as.numeric\\(\\) first"),
    list(list(mx4, as.difftime(ax4, units = "weeks"), nx4), "'ax' must be numeric .*got an object of class 'difftime'")
  )
  for (case in cases) {
    expect_error(do.call(makeLx, case[[1]]), paste0("^Argument ", case[[2]]),
                 class = "simpleError")
  }
})

test_that("one ax or width serves every closed interval; NA may be logical", {
  mx <- cbind(mx4, mx4 * 2)
  expectSameBits(c(makeLx(mx, 0.5, nx4)), callLx(c(mx), rep(0.5, 8), nx4, 4L, 2L))
  expectSameBits(makeLx(mx4, ax4, 5), callLx(mx4, ax4, c(5, 5, 5), 4L, 1L))
  expectSameBits(makeLx(mx4, c(ax4[-4], NA), nx4), callLx(mx4, ax4, nx4, 4L, 1L))
  expectSameBits(makeLx(0.25, NA, numeric(0)), 4)
  expectSameBits(makeLx(mx4, NA, nx4), rep(NA_real_, 4))
  expectSameBits(makeLx(I(mx4), ax4, nx4), callLx(mx4, ax4, nx4, 4L, 1L))
})

test_that("one value is described in the singular", {
  expect_error(makeLx(0.1, matrix(0.5, 2, 2), 1),
               "'ax' must be a vector of 1 value \\(one per age\\) .*got a 2 x 2 matrix")
  expect_error(makeLx(c(0.1, 0.2), 0.5, c(1, 1, 1)), "must have 2 or 1 value \\(one width")
  expect_error(makeLx(c(0.1, 0.2), matrix(1, 3), 1), "got a 3 x 1 matrix")
})
