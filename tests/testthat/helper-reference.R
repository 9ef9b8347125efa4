# Plain-R version of the person-years recurrence. R rounds every arithmetic
# operation on its own, so this is an exact oracle for the native kernel.
referenceLx <- function(mx, ax, nx, nAge, nCol) {
  out <- numeric(nAge * nCol)
  for (col in seq_len(nCol)) {
    start <- (col - 1) * nAge
    l <- 1
    for (r in seq_len(nAge - 1)) {
      k <- start + r
      n <- nx[r]
      a <- ax[k]
      m <- mx[k]
      q <- (n * m) / (((n - a) * m) + 1)
      lNext <- (1 - q) * l
      out[k] <- ((l - lNext) * a) + (n * lNext)
      l <- lNext
    }
    out[start + nAge] <- l / mx[start + nAge]
  }
  out
}

callLx <- function(mx, ax, nx, nAge, nCol) {
  .Call(velkora:::makeLxInner_R, mx, ax, nx, nAge, nCol)
}

# One unit in the last place below a positive, finite, non-power-of-two x.
ulpBelow <- function(x) x - 2^(floor(log2(x)) - 52)

hexBits <- function(x) sprintf("%a", x)

# Equal to the last bit, signed zeros included; any NaN matches any NaN,
# since payloads are not part of the result.
expectSameBits <- function(actual, expected) {
  expect_type(actual, "double")
  expect_length(actual, length(expected))
  nan <- is.na(expected)
  expect_identical(is.na(actual), nan)
  same <- vapply(seq_along(actual), function(i) {
    nan[i] || identical(writeBin(actual[i], raw()), writeBin(expected[i], raw()))
  }, logical(1))
  expect(all(same), sprintf(
    "values differ at %s: got %s, expected %s",
    paste(which(!same), collapse = ", "),
    paste(hexBits(actual[!same]), collapse = " "),
    paste(hexBits(expected[!same]), collapse = " ")
  ))
}
