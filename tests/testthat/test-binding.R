mx32 <- c(0.5, 0.5, 0.25, 0, 1, 0.5)
ax32 <- c(1, 0, 123, 2, 1, -7)
nx32 <- c(3, 2, NaN)

test_that("the result is a plain double vector, whatever the inputs carry", {
  mx <- matrix(mx32, 3, dimnames = list(c("0", "3", "5+"), c("a", "b")))
  ax <- structure(ax32, names = letters[1:6], class = "odd")
  got <- callLx(mx, ax, nx32, 3L, 2L)
  expect_identical(got, c(1.5, 0.25, 0.5, 3, 1, 0))
  expect_null(attributes(got))
})

test_that("inputs are left untouched", {
  mx <- mx32 + 0
  ax <- ax32 + 0
  nx <- nx32 + 0
  counts <- c(3L, 2L)
  callLx(mx, ax, nx, counts[1], counts[2])
  expect_identical(list(mx, ax, nx, counts),
                   list(mx32, ax32, nx32, c(3L, 2L)))
})

test_that("only the first element of a count is read; longer inputs are fine", {
  got <- callLx(c(mx32, 9, 9), c(ax32, 9), c(nx32, 1, 2), c(3L, 99L), c(2L, -1L))
  expect_identical(got, c(1.5, 0.25, 0.5, 3, 1, 0))
})

test_that("no columns give an empty vector", {
  expect_identical(callLx(numeric(0), numeric(0), numeric(0), 0L, 0L), double(0))
  expect_identical(callLx(numeric(0), numeric(0), c(1, 1), 3L, 0L), double(0))
  expect_identical(callLx(1, 1, 1, 0L, 0L), double(0))
})

test_that("counts and lengths that do not fit are refused with a clear error", {
  one <- 0.5
  cases <- list(
    list(list(one, one, 1, integer(0), 1L), "'nAge' must have at least one element"),
    list(list(one, one, 1, 1L, integer(0)), "'nCol' must have at least one element"),
    list(list(one, one, 1, NA_integer_, 1L), "'nAge' must not be NA"),
    list(list(one, one, 1, 1L, NA), "'nCol' must not be NA"),
    list(list(one, one, 1, -1L, 1L), "'nAge' must not be negative, got -1"),
    list(list(one, one, 1, 1L, -2L), "'nCol' must not be negative, got -2"),
    list(list(one, one, 1, -3L, -3L), "'nAge' must not be negative"),
    list(list(one, one, 1, 0L, 1L), "'nAge' must be at least 1 when 'nCol' is positive"),
    list(list(one, one, 1, 65536L, 65536L), "describe 4294967296 values; at most 2147483647"),
    list(list(one, one, 1, .Machine$integer.max, 2L), "at most 2147483647 are allowed"),
    list(list(one, one, 1, 46341L, 46341L), "describe 2147488281 values"),
    list(list(rep(one, 5), rep(one, 6), c(1, 1), 3L, 2L),
         "'mx' must have at least 6 elements \\(nAge x nCol\\), got 5"),
    list(list(rep(one, 6), numeric(0), c(1, 1), 3L, 2L),
         "'ax' must have at least 6 elements \\(nAge x nCol\\), got 0"),
    list(list(rep(one, 6), rep(one, 6), 1, 3L, 2L),
         "'nx' must have at least 2 elements \\(nAge - 1\\), got 1"),
    list(list(rep(one, 6), rep(one, 6), 1, 3L, 0L),
         "'nx' must have at least 2 elements"),
    list(list(1L, one, 1, 1L, 1L), "REAL\\(\\) can only be applied to a 'numeric', not a 'integer'"),
    list(list(one, "a", 1, 1L, 1L), "REAL\\(\\) can only be applied to a 'numeric', not a 'character'"),
    list(list(one, one, NULL, 1L, 1L), "REAL\\(\\) can only be applied to a 'numeric', not a 'NULL'"),
    list(list(one, one, 1, 1, 1L), "INTEGER\\(\\) can only be applied to a 'integer', not a 'double'"),
    list(list(one, one, 1, 1L, list(1L)), "INTEGER\\(\\) can only be applied to a 'integer', not a 'list'")
  )
  for (case in cases) {
    expect_error(do.call(callLx, case[[1]]), case[[2]])
  }
})

test_that("the routine is registered with five arguments and nothing else is reachable", {
  expect_identical(
    .Call("makeLxInner_R", mx32, ax32, nx32, 3L, 2L, PACKAGE = "velkora"),
    c(1.5, 0.25, 0.5, 3, 1, 0))
  routine <- velkora:::makeLxInner_R
  expect_s3_class(routine, "NativeSymbolInfo")
  expect_identical(routine$numParameters, 5L)
  expect_error(.Call(routine, mx32, ax32, nx32, 3L), "Incorrect number of arguments \\(4\\), expecting 5")
  expect_error(.Call(routine, mx32, ax32, nx32, 3L, 2L, 1L), "Incorrect number of arguments \\(6\\), expecting 5")
  expect_error(getNativeSymbolInfo("makeLxInner", "velkora"), "no such symbol")
  expect_error(.Call("makeLxInner", mx32, ax32, nx32, 3L, 2L, PACKAGE = "velkora"))
})
