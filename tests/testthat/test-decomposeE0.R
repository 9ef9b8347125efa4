# Plain-double fold of a vector, in order.
plainSum <- function(x) {
  s <- x[1]
  for (v in x[-1]) s <- s + v
  s
}

e0Of <- function(mx, ax, nx) lifeTable(mx, ax, nx = nx, radix = 1)$ex[1]

# Arriaga's formula on the columns of lifeTable() (radix 1), one age at a
# time:
#   closed x: l1_x (L2_x / l2_x - L1_x / l1_x)
#             + T2_{x+n} (l1_x / l2_x - l1_{x+n} / l2_{x+n})
#   open:     l1_x (T2_x / l2_x - T1_x / l1_x)
referenceArriaga <- function(mx1, mx2, ax, nx, ax2 = ax) {
  t1 <- lifeTable(mx1, ax, nx = nx, radix = 1)
  t2 <- lifeTable(mx2, ax2, nx = nx, radix = 1)
  nAge <- length(mx1)
  out <- numeric(nAge)
  for (x in seq_len(nAge - 1)) {
    out[x] <- t1$lx[x] * (t2$Lx[x] / t2$lx[x] - t1$Lx[x] / t1$lx[x]) +
      t2$Tx[x + 1] * (t1$lx[x] / t2$lx[x] - t1$lx[x + 1] / t2$lx[x + 1])
  }
  out[nAge] <- t1$lx[nAge] * (t2$Tx[nAge] / t2$lx[nAge] - t1$Tx[nAge] / t1$lx[nAge])
  out
}

# Horiuchi's method one schedule at a time: at the midpoint of step k,
# mid = mx1 (N - k + 1/2) / N + mx2 (k - 1/2) / N, age x alone moves by
# +-(mx2 - mx1) / (2 N); each schedule's e0 is its makeLx() person-years
# added in age order, and the steps' shares of an age are added as
# documented, step k with step N + 1 - k first. axOf gives the a values of
# a schedule.
referenceHoriuchi <- function(mx1, mx2, axOf, nx, N) {
  nAge <- length(mx1)
  half <- (mx2 - mx1) / (2 * N)
  L <- matrix(0, nAge, 2 * nAge * N)
  j <- 0
  for (k in seq_len(N)) {
    mid <- mx1 * ((N - k + 0.5) / N) + mx2 * ((k - 0.5) / N)
    for (x in seq_len(nAge)) {
      up <- down <- mid
      up[x] <- mid[x] + half[x]
      down[x] <- mid[x] - half[x]
      L[, j + 1] <- makeLx(up, axOf(up), nx)
      L[, j + 2] <- makeLx(down, axOf(down), nx)
      j <- j + 2
    }
  }
  e0 <- L[1, ]
  for (r in seq_len(nAge)[-1]) e0 <- e0 + L[r, ]
  shares <- matrix(e0[c(TRUE, FALSE)] - e0[c(FALSE, TRUE)], nAge)
  s <- 0
  for (k in seq_len(N %/% 2)) {
    pair <- shares[, k] + shares[, N + 1 - k]
    s <- if (k == 1) pair else s + pair
  }
  if (N %% 2 == 1) {
    middle <- shares[, (N + 1) / 2]
    s <- if (N == 1) middle else s + middle
  }
  structure(s, colSums = colSums(L), e0 = e0)
}

gbr <- gbrFemales2018
aut <- austriaMales1992

randomPairs <- function(tab, nPair, seed) {
  set.seed(seed)
  nAge <- nrow(tab)
  mx1 <- tab$mx * matrix(exp(rnorm(nAge * nPair, 0, 0.3)), nAge)
  mx2 <- mx1 * matrix(exp(rnorm(nAge * nPair, 0, 0.3)), nAge)
  list(mx1 = mx1, mx2 = mx2)
}

test_that("the contributions add up to the difference in e0", {
  pairs <- randomPairs(aut, 6, 84)
  # Arriaga's are exact up to rounding; Horiuchi's err by O(1/N^2).
  # The random pairs are far apart (rates up to twice or half as high), so
  # Horiuchi's steps err more there.
  cases <- list(
    list(method = "arriaga", N = 20, tol = 1e-12, tolRandom = 1e-12),
    list(method = "horiuchi", N = 20, tol = 1e-5, tolRandom = 1e-4),
    list(method = "horiuchi", N = 7, tol = 1e-4, tolRandom = 1e-3))
  for (case in cases) {
    label <- paste(case$method, "N =", case$N)
    # The British table against its rates 10% lower at every age.
    got <- decomposeE0(gbr$mx, gbr$mx * 0.9, ax = gbr$ax, nx = gbr$n,
                       method = case$method, N = case$N)
    gain <- e0Of(gbr$mx * 0.9, gbr$ax, gbr$n) - e0Of(gbr$mx, gbr$ax, gbr$n)
    expect_gt(gain, 0.9)
    expect_lt(abs(plainSum(got) - gain), case$tol, label = label)
    many <- decomposeE0(pairs$mx1, pairs$mx2, ax = aut$ax, age = aut$age,
                        method = case$method, N = case$N)
    for (j in 1:6) {
      gain <- e0Of(pairs$mx2[, j], aut$ax, aut$n) -
        e0Of(pairs$mx1[, j], aut$ax, aut$n)
      expect_lt(abs(plainSum(many[, j]) - gain), case$tolRandom, label = label)
    }
  }
})

test_that("Arriaga's contributions are the formula on lifeTable()'s columns", {
  pairs <- randomPairs(aut, 3, 5)
  for (j in 1:3) {
    got <- decomposeE0(pairs$mx1[, j], pairs$mx2[, j], ax = aut$ax,
                       nx = aut$n)
    expectSameBits(unname(got),
                   referenceArriaga(pairs$mx1[, j], pairs$mx2[, j], aut$ax, aut$n))
  }
  # Each table with its own a values, in one call for all pairs.
  a2 <- matrix(aut$ax * runif(19 * 3, 0.5, 1), 19)
  got <- decomposeE0(pairs$mx1, pairs$mx2, ax1 = aut$ax, ax2 = a2, nx = aut$n)
  for (j in 1:3)
    expectSameBits(unname(got[, j]), referenceArriaga(pairs$mx1[, j], pairs$mx2[, j],
                                                      aut$ax, aut$n, a2[, j]))
})

test_that("Horiuchi's contributions are those of makeLx() one schedule at a time", {
  # The schedules go through the kernel together and their person-years
  # are added in shared runs; every layout must give the bits of the
  # schedules taken one by one.
  pairs <- randomPairs(aut, 2, 17)
  ageA <- aut$age
  cases <- list(
    "fixed ax, even N" = list(mx1 = pairs$mx1[, 1], mx2 = pairs$mx2[, 1],
                              ax = aut$ax, N = 6, axOf = function(m) aut$ax),
    "odd N" = list(mx1 = pairs$mx1[, 2], mx2 = pairs$mx2[, 2], ax = aut$ax,
                   N = 5, axOf = function(m) aut$ax),
    "one step" = list(mx1 = pairs$mx1[, 2], mx2 = pairs$mx2[, 2], ax = aut$ax,
                      N = 1, axOf = function(m) aut$ax),
    "rule applied to each schedule" = list(
      mx1 = pairs$mx1[, 1], mx2 = pairs$mx2[, 1], ax = "cd", sex = "male",
      N = 4, axOf = function(m)
        velkora:::axFromRule("cd", m, aut$n, ageA, "male", 19L, 1L)))
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- decomposeE0(case$mx1, case$mx2, ax = case$ax, age = ageA,
                       sex = case$sex, method = "horiuchi", N = case$N)
    want <- referenceHoriuchi(case$mx1, case$mx2, case$axOf, aut$n, case$N)
    expectSameBits(unname(got), c(want))
  }
})

test_that("a pair too large for one batch goes through in runs of steps", {
  # 2 x 111 x 111 x 100 schedules' values pass the batch limit.
  mx2 <- gbr$mx * exp(seq(-0.2, 0.1, length.out = 111))
  got <- decomposeE0(gbr$mx, mx2, ax = gbr$ax, nx = gbr$n,
                     method = "horiuchi", N = 100)
  want <- referenceHoriuchi(gbr$mx, mx2, function(m) gbr$ax, gbr$n, 100)
  expectSameBits(unname(got), c(want))
  # The e0 values are sums whose long double results differ: the
  # comparison above tells plain double from colSums() wherever long
  # double is wider than double.
  if (longDoubleIsWider())
    expect_false(identical(attr(want, "colSums"), attr(want, "e0")))
})

test_that("a rule whose a values look at older ages falls back to whole sums", {
  # With such a rule a schedule's rows above the moved age are not the
  # midpoint's, so no row may be shared: the result must still be that of
  # the schedules one by one.
  ns <- asNamespace("velkora")
  original <- ns$axFromRule
  lookAhead <- function(rule, mx, nx, age, sex, nAge, nCol) {
    ax <- original("midpoint", mx, nx, age, sex, nAge, nCol)
    closed <- rep(c(rep(TRUE, nAge - 1), FALSE), nCol)
    ax[closed] <- ax[closed] * (1 - mx[which(closed) + 1])
    ax
  }
  unlockBinding("axFromRule", ns)
  assign("axFromRule", lookAhead, ns)
  on.exit({
    assign("axFromRule", original, ns)
    lockBinding("axFromRule", ns)
  })
  pairs <- randomPairs(aut, 1, 9)
  got <- decomposeE0(pairs$mx1[, 1], pairs$mx2[, 1], ax = "midpoint",
                     age = aut$age, method = "horiuchi", N = 4)
  want <- referenceHoriuchi(pairs$mx1[, 1], pairs$mx2[, 1], function(m)
    lookAhead("midpoint", m, aut$n, aut$age, NULL, 19L, 1L), aut$n, 4)
  expectSameBits(unname(got), c(want))
})

test_that("many pairs give the bits of each pair alone", {
  # Nine 111-age pairs fill more than two batches.
  pairs <- randomPairs(gbr, 9, 2018)
  colnames(pairs$mx1) <- paste0("p", 1:9)
  rownames(pairs$mx1) <- gbr$age
  axMatrix <- matrix(gbr$ax * runif(111 * 9, 0.9, 1), 111)
  cases <- list(
    list(method = "arriaga", ax = gbr$ax, pick = function(j) gbr$ax),
    list(method = "horiuchi", ax = gbr$ax, pick = function(j) gbr$ax),
    list(method = "horiuchi", ax = axMatrix, pick = function(j) axMatrix[, j]),
    list(method = "horiuchi", ax = "hmd", sex = rep(c("f", "m", "m"), 3),
         pick = function(j) "hmd"))
  for (case in cases) {
    many <- decomposeE0(pairs$mx1, pairs$mx2, ax = case$ax, nx = gbr$n,
                        sex = case$sex, method = case$method, N = 6)
    expect_identical(dimnames(many), list(as.character(gbr$age), paste0("p", 1:9)))
    for (j in 1:9) {
      one <- decomposeE0(pairs$mx1[, j], pairs$mx2[, j], ax = case$pick(j),
                         nx = gbr$n, sex = case$sex[j], method = case$method,
                         N = 6)
      expectSameBits(unname(many[, j]), unname(one))
    }
  }
})

test_that("swapping the tables flips the sign of Horiuchi's contributions exactly", {
  # The steps are built and added symmetrically, so this holds to the bit.
  pairs <- randomPairs(aut, 4, 31)
  for (N in c(1, 2, 5, 20)) {
    forth <- decomposeE0(pairs$mx1, pairs$mx2, ax = "cd", sex = "f",
                         age = aut$age, method = "horiuchi", N = N)
    back <- decomposeE0(pairs$mx2, pairs$mx1, ax = "cd", sex = "f",
                        age = aut$age, method = "horiuchi", N = N)
    expectSameBits(c(back), -c(forth))
  }
  # Arriaga's method is not symmetric: only the totals flip.
  forth <- decomposeE0(gbr$mx, gbr$mx * 0.9, ax = gbr$ax, nx = gbr$n)
  back <- decomposeE0(gbr$mx * 0.9, gbr$mx, ax = gbr$ax, nx = gbr$n)
  expect_false(isTRUE(all.equal(back, -forth)))
  expect_equal(plainSum(back), -plainSum(forth), tolerance = 1e-12)
})

test_that("ages label the result and come from names, age or nx", {
  mx1 <- c(0.02, 0.002, 0.004, 0.2)
  mx2 <- mx1 * c(0.5, 1, 1.2, 0.9)
  labelled <- setNames(mx1, c("0", "1-4", "5-9", "10+"))
  cases <- list(
    list(args = list(labelled, mx2, ax = 0.5), names = c("0", "1-4", "5-9", "10+")),
    list(args = list(mx1, setNames(mx2, c("0", "1", "5", "10+")), ax = 0.5),
         names = c("0", "1", "5", "10+")),
    list(args = list(mx1, mx2, ax = 0.5, age = c(0, 1, 5, 10)), names = c("0", "1", "5", "10")),
    list(args = list(mx1, mx2, ax = 0.5, nx = c(1, 4, 5)), names = c("0", "1", "5", "10")))
  want <- decomposeE0(mx1, mx2, ax = 0.5, nx = c(1, 4, 5))
  for (case in cases) {
    got <- do.call(decomposeE0, case$args)
    expect_identical(names(got), case$names)
    expectSameBits(unname(got), unname(want))
  }
  m <- cbind(a = mx1, b = mx2)
  got <- decomposeE0(m, m[, 2:1], nx = c(1, 4, 5))
  expect_identical(dimnames(got), list(c("0", "1", "5", "10"), c("a", "b")))
  expect_identical(attributes(decomposeE0(unname(m), m, nx = c(1, 4, 5))),
                   list(dim = c(4L, 2L), dimnames = list(c("0", "1", "5", "10"), c("a", "b"))))
})

test_that("the open interval alone, or no pairs at all, are no special case", {
  # With one age e0 is 1/m, so the difference is all the open interval's.
  for (method in c("arriaga", "horiuchi"))
    expect_equal(decomposeE0(0.1, 0.25, age = 0, method = method),
                 c("0" = 1 / 0.25 - 1 / 0.1), tolerance = 1e-12)
  none <- matrix(numeric(0), 3, 0)
  for (method in c("arriaga", "horiuchi"))
    expect_identical(dim(decomposeE0(none, none, age = c(0, 1, 5),
                                     method = method)), c(3L, 0L))
})

test_that("a pair missing the same rates is NA and leaves the other pairs alone", {
  pairs <- randomPairs(aut, 3, 8)
  pairs$mx1[10, 2] <- pairs$mx2[10, 2] <- NA
  for (method in c("arriaga", "horiuchi")) {
    got <- decomposeE0(pairs$mx1, pairs$mx2, ax = aut$ax, age = aut$age,
                       method = method, N = 4)
    expect_true(anyNA(got[, 2]))
    for (j in c(1, 3))
      expectSameBits(unname(got[, j]), unname(decomposeE0(pairs$mx1[, j], pairs$mx2[, j],
                                                  ax = aut$ax, age = aut$age,
                                                  method = method, N = 4)))
  }
})

test_that("bad input is refused with a message saying what to pass", {
  m <- matrix(c(0.01, 0.002, 0.2, 0.02, 0.003, 0.3), 3,
              dimnames = list(NULL, c("f", "m")))
  lone <- m
  lone[2, "m"] <- NA
  neg <- m
  neg[3, "f"] <- -1
  age <- c(0, 1, 5)
  cases <- list(
    list(quote(decomposeE0(m, cbind(m, m), age = age)), "'mx1' and 'mx2' must have the same shape .*got a 3 x 2 matrix and a 3 x 4 matrix"),
    list(quote(decomposeE0(m, c(m), age = age)), "same shape .*got a 3 x 2 matrix and a vector of 6 values"),
    list(quote(decomposeE0(m[, 1], m[-1, 1], age = age)), "same shape .*got a vector of 3 values and a vector of 2 values"),
    list(quote(decomposeE0(m, lone, age = age)), "Rates must be finite in both tables or in neither: table 'm', age 1 has mx1 = 0.003 but mx2 = NA"),
    list(quote(decomposeE0(lone, m, age = age)), "table 'm', age 1 has mx1 = NA but mx2 = 0.003"),
    list(quote(decomposeE0(m, replace(m, 1, Inf), age = age)), "table 'f', age 0 has mx1 = 0.01 but mx2 = Inf"),
    list(quote(decomposeE0(m, neg, age = age)), "Rates must not be negative: table 'f', age 5"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = 0)), "'N' must be a whole number of steps, at least 1, such as 20; got 0"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = 2.5)), "'N' must be a whole number .*got 2.5"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = NA)), "'N' must be a whole number .*got NA"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = Inf)), "'N' must be a whole number .*got Inf"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = "20")), "'N' must be a whole number .*got a character vector"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = c(10, 20))), "'N' must be a whole number .*got a double vector"),
    list(quote(decomposeE0(m, m, age = age, method = "kitagawa")), "'method' must be \"arriaga\" or \"horiuchi\", got \"kitagawa\""),
    list(quote(decomposeE0(m, m, age = age, method = 1)), "'method' must be .*got a double vector"),
    list(quote(decomposeE0(as.data.frame(m), m)), "'mx2' must be a data frame like 'mx1', got a double vector"),
    list(quote(decomposeE0(m, as.character(m), age = age)), "'mx2' must be numeric \\(double or integer\\), got a character vector"),
    list(quote(decomposeE0(array(0.1, c(3, 2, 2)), array(0.1, c(3, 2, 2)), age = age)), "'mx1' must be a matrix or a vector, got a 3 x 2 x 2 array"),
    list(quote(decomposeE0(numeric(0), numeric(0))), "must have at least one age"),
    list(quote(decomposeE0(m, m, ax = matrix(0.5, 2, 2), age = age)), "'ax' must be a 3 x 2 matrix like 'mx1', a vector of 3 values"),
    list(quote(decomposeE0(m, m, ax = c(1.5, 2, 0), age = age)), "'ax' must lie between 0 .* table 'f', age 0 has ax = 1.5 with n = 1"),
    list(quote(decomposeE0(m, m, ax = factor(1:3), age = age)), "'ax' must be numeric .*got a factor"),
    list(quote(decomposeE0(m, m, ax = "mid", age = age)), "'ax' must be numbers or one of the rules"),
    list(quote(decomposeE0(m, m, ax = "hmd", age = age)), "'sex' is needed by the ax rule \"hmd\""),
    list(quote(decomposeE0(m, m, ax = "cd", sex = c("m", "f", "m"), age = age)), "one value or 2 \\(one per table\\)"),
    list(quote(decomposeE0(m, m)), "Ages are unknown: pass 'age'"),
    list(quote(decomposeE0(m, m, age = c(0, 5, 1))), "Ages must increase strictly")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
})
