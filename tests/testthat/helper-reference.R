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
# since payloads are not part of the result. identical() with num.eq =
# FALSE compares the bits of the whole vector at once; the values that
# differ are found only when it fails.
expectSameBits <- function(actual, expected) {
  if (!is.double(actual) || length(actual) != length(expected))
    return(expect(FALSE, sprintf("expected %d doubles, got %s of length %d",
                                 length(expected), typeof(actual), length(actual))))
  nan <- is.na(expected)
  if (!identical(is.na(actual), nan))
    return(expect(FALSE, sprintf("NA or NaN at %s, expected at %s",
                                 paste(which(is.na(actual)), collapse = ", "),
                                 paste(which(nan), collapse = ", "))))
  a <- actual
  e <- expected
  a[nan] <- 0
  e[nan] <- 0
  same <- identical(`attributes<-`(a, NULL), `attributes<-`(e, NULL), num.eq = FALSE)
  if (same) return(expect(TRUE, ""))
  differ <- !vapply(seq_along(a), function(i) {
    identical(writeBin(a[i], raw()), writeBin(e[i], raw()))
  }, logical(1))
  expect(FALSE, sprintf(
    "values differ at %s: got %s, expected %s",
    paste(head(which(differ), 20), collapse = ", "),
    paste(head(hexBits(actual[differ]), 20), collapse = " "),
    paste(head(hexBits(expected[differ]), 20), collapse = " ")
  ))
}

# Whether R's long double accumulators (sum(), cumsum()) really are wider
# than double here: 1 + 2^-60 - 1 is 0 in double. They are not under
# valgrind, which computes long double as double, nor on platforms without
# a wider type; there the fixtures that tell the two apart cannot.
longDoubleIsWider <- function() sum(c(1, 2^-60, -1)) != 0
