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

midpointOf <- function(mx1, mx2, k, N) mx1 * ((N - k + 0.5) / N) + mx2 * ((k - 0.5) / N)

# Horiuchi's method the straightforward way: at the midpoint of step k
# every age x alone moves by +-(mx2 - mx1) / (2 N), and each of these
# schedules gets its own life table (makeLx()), its e0 its person-years
# added in age order. axOf gives the a values of a schedule.
referenceHoriuchi <- function(mx1, mx2, axOf, nx, N) {
  nAge <- length(mx1)
  half <- (mx2 - mx1) / (2 * N)
  shares <- matrix(0, nAge, N)
  e0 <- function(m) plainSum(makeLx(m, axOf(m), nx))
  for (k in seq_len(N)) {
    mid <- midpointOf(mx1, mx2, k, N)
    for (x in seq_len(nAge)) {
      up <- down <- mid
      up[x] <- mid[x] + half[x]
      down[x] <- mid[x] - half[x]
      shares[x, k] <- e0(up) - e0(down)
    }
  }
  foldShares(shares, N)
}

# The same from each midpoint's life table, one schedule and one age at a
# time, in the documented order: with l, T and e = T / l of the midpoint
# and the moved rate m' (and its a'), the share of a closed age x is
#   tail(up) - tail(down),  tail = ((l_x - l') a' + n l') + l' e_{x+1},
#   l' = (1 - q') l_x,      q' = (n m') / (((n - a') m') + 1),
# and of the open interval l / m'(up) - l / m'(down). Moving m0 under a
# rule walks the first 'reach' intervals (a' from the moved schedule), the
# survivors past them living e as in the midpoint table.
referenceHoriuchiFromMidpoints <- function(mx1, mx2, axOf, nx, N, reach = 0) {
  nAge <- length(mx1)
  half <- (mx2 - mx1) / (2 * N)
  shares <- matrix(0, nAge, N)
  for (k in seq_len(N)) {
    mid <- midpointOf(mx1, mx2, k, N)
    tail <- midpointTail(mid, axOf(mid), nx, reach)
    for (x in seq_len(nAge)) {
      up <- down <- mid
      up[x] <- mid[x] + half[x]
      down[x] <- mid[x] - half[x]
      shares[x, k] <- tail(x, up, axOf(up)) - tail(x, down, axOf(down))
    }
  }
  foldShares(shares, N)
}

ruleAx <- function(rule, tab, sex = NULL) {
  function(m) velkora:::axFromRule(rule, m, tab$n, tab$age, sex, nrow(tab), 1L)
}

# Runs code with Horiuchi's blocks of the given number of values.
withBlock <- function(values, code) {
  ns <- asNamespace("velkora")
  original <- ns$horiuchiBlock
  unlockBinding("horiuchiBlock", ns)
  assign("horiuchiBlock", as.integer(values), ns)
  on.exit({
    assign("horiuchiBlock", original, ns)
    lockBinding("horiuchiBlock", ns)
  })
  code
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
  # Horiuchi's error falls as 1/N^2: a quarter for twice the steps.
  gain <- e0Of(pairs$mx2[, 1], aut$ax, aut$n) - e0Of(pairs$mx1[, 1], aut$ax, aut$n)
  err <- vapply(c(4, 8, 16), function(N) {
    plainSum(decomposeE0(pairs$mx1[, 1], pairs$mx2[, 1], ax = aut$ax,
                         age = aut$age, method = "horiuchi", N = N)) - gain
  }, 0)
  expect_gt(abs(err[3]), 1e-9)
  expect_true(all(abs(err[-3] / err[-1] - 4) < 0.5), label = paste(err, collapse = " "))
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

test_that("Horiuchi's contributions are those of every schedule's own life table", {
  # Each perturbed e0 comes from its midpoint's table in O(1): it must
  # agree with tables built schedule by schedule to rounding, and be the
  # documented operations to the bit. A rule's a moves with each
  # schedule's m0: at age 0 under "hmd", at 0 and 1-4 under "cd".
  pairs <- randomPairs(aut, 2, 17)
  fixed <- function(m) aut$ax
  cases <- list(
    "given ax, even N" = list(j = 1, ax = aut$ax, N = 6, axOf = fixed),
    "odd N" = list(j = 2, ax = aut$ax, N = 5, axOf = fixed),
    "one step" = list(j = 2, ax = aut$ax, N = 1, axOf = fixed),
    "midpoint" = list(j = 1, ax = "midpoint", N = 4, axOf = ruleAx("midpoint", aut)),
    "hmd" = list(j = 2, ax = "hmd", sex = "female", N = 3, reach = 1,
                 axOf = ruleAx("hmd", aut, "female")),
    "cd" = list(j = 1, ax = "cd", sex = "male", N = 4, reach = 2,
                axOf = ruleAx("cd", aut, "male")))
  for (name in names(cases)) {
    case <- cases[[name]]
    mx1 <- pairs$mx1[, case$j]
    mx2 <- pairs$mx2[, case$j]
    got <- unname(decomposeE0(mx1, mx2, ax = case$ax, age = aut$age,
                              sex = case$sex, method = "horiuchi", N = case$N))
    straight <- referenceHoriuchi(mx1, mx2, case$axOf, aut$n, case$N)
    expect_lt(max(abs(got - straight)), 1e-12, label = name)
    expectSameBits(got, referenceHoriuchiFromMidpoints(
      mx1, mx2, case$axOf, aut$n, case$N, if (is.null(case$reach)) 0 else case$reach))
  }
})

test_that("Horiuchi's contributions keep their bits whatever the blocks", {
  # Small blocks split the pairs into several blocks and, below one pair's
  # schedules, a pair's steps into runs; the sums must carry over in the
  # same order.
  pairs <- randomPairs(aut, 5, 3)
  for (N in c(1, 6, 7)) {
    for (ax in list(aut$ax, "cd")) {
      whole <- decomposeE0(pairs$mx1, pairs$mx2, ax = ax, sex = "m",
                           age = aut$age, method = "horiuchi", N = N)
      for (values in c(19 * N * 2, 19 * 2, 1)) {
        split <- withBlock(values, decomposeE0(pairs$mx1, pairs$mx2, ax = ax,
                                               sex = "m", age = aut$age,
                                               method = "horiuchi", N = N))
        expectSameBits(c(split), c(whole))
      }
    }
  }
})

test_that("a rule whose a values differ between pairs past age 5 is applied per pair", {
  # No rule does so yet (past their reach their a is n / 2 for either sex);
  # one that did must take each pair's own a values there.
  ns <- asNamespace("velkora")
  original <- ns$axFromRule
  bySex <- function(rule, mx, nx, age, sex, nAge, nCol) {
    ax <- original(rule, mx, nx, age, sex, nAge, nCol)
    later <- rep(c(FALSE, FALSE, rep(TRUE, nAge - 3), FALSE), nCol)
    ax[later] <- ax[later] * rep(ifelse(rep_len(sex, nCol) == "male", 0.9, 1), each = nAge)[later]
    ax
  }
  unlockBinding("axFromRule", ns)
  assign("axFromRule", bySex, ns)
  on.exit({
    assign("axFromRule", original, ns)
    lockBinding("axFromRule", ns)
  })
  pairs <- randomPairs(aut, 2, 11)
  got <- decomposeE0(pairs$mx1, pairs$mx2, ax = "cd", sex = c("m", "f"),
                     age = aut$age, method = "horiuchi", N = 3)
  for (j in 1:2) {
    sex <- c("male", "female")[j]
    axOf <- function(m) bySex("cd", m, aut$n, aut$age, sex, 19L, 1L)
    expectSameBits(unname(got[, j]), referenceHoriuchiFromMidpoints(
      pairs$mx1[, j], pairs$mx2[, j], axOf, aut$n, 3, reach = 2))
  }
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
  # The steps are built and added symmetrically, so this holds to the bit
  # (0 - x: an age whose rates are equal gives +0 both ways).
  pairs <- randomPairs(aut, 4, 31)
  pairs$mx2[7, 2] <- pairs$mx1[7, 2]
  axMatrix <- aut$ax * matrix(runif(19 * 4, 0.8, 1), 19)
  for (ax in list(aut$ax, axMatrix, "midpoint", "hmd", "cd")) {
    for (N in c(1, 2, 5, 20)) {
      forth <- decomposeE0(pairs$mx1, pairs$mx2, ax = ax, sex = "f",
                           age = aut$age, method = "horiuchi", N = N)
      back <- decomposeE0(pairs$mx2, pairs$mx1, ax = ax, sex = "f",
                          age = aut$age, method = "horiuchi", N = N)
      expectSameBits(c(back), 0 - c(forth))
    }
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
    expect_true(all(is.na(got[, 2])))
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
  old <- c(0.01, 0.3, 0.45, 0.6)
  d <- data.frame(age = age, mx = m[, "f"], ax = 0.5)
  cases <- list(
    list(quote(decomposeE0(m, cbind(m, m), age = age)), "'mx1' and 'mx2' must have the same shape .*got a 3 x 2 matrix and a 3 x 4 matrix"),
    list(quote(decomposeE0(m, c(m), age = age)), "same shape .*got a 3 x 2 matrix and a vector of 6 values"),
    list(quote(decomposeE0(m[, 1], m[-1, 1], age = age)), "same shape .*got a vector of 3 values and a vector of 2 values"),
    list(quote(decomposeE0(m, lone, age = age)), "Rates must be finite in both tables or in neither: table 'm', age 1 has mx1 = 0.003 but mx2 = NA"),
    list(quote(decomposeE0(lone, m, age = age)), "table 'm', age 1 has mx1 = NA but mx2 = 0.003"),
    list(quote(decomposeE0(m, replace(m, 1, Inf), age = age)), "table 'f', age 0 has mx1 = 0.01 but mx2 = Inf"),
    list(quote(decomposeE0(m, neg, age = age)), "Rates must not be negative: table 'f', age 5"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = 0)), "'N' must be a whole number of steps from 1 to 2147483647, such as 20; got 0"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = 2.5)), "'N' must be a whole number .*got 2.5"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = NA)), "'N' must be a whole number .*got NA"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = Inf)), "'N' must be a whole number .*got Inf"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = 2^31)), "'N' must be a whole number of steps from 1 to 2147483647, such as 20; got 2147483648"),
    list(quote(decomposeE0(old, old * 0.5, age = c(0, 90, 95, 100))), "must stay below 1/mx in every closed interval.*'mx1', age 95 has ax = 2.5 with mx = 0.45, and 1/mx = 2.22222.* Close the table at a lower open age, or give ax"),
    list(quote(decomposeE0(old * 0.5, old, age = c(0, 90, 95, 100), method = "horiuchi")), "'mx2', age 95 has ax = 2.5 with mx = 0.45"),
    list(quote(decomposeE0(cbind(a = old * 0.5, b = old), cbind(old * 0.5, old * 0.5), ax = c(0.1, 1, 3, 0), age = c(0, 90, 95, 100))), "'mx1', table 'b', age 95 has ax = 3 with mx = 0.45"),
    list(quote(decomposeE0(cbind(old * 0.5, old * 1), cbind(old * 0.5, old * 0.5), ax = c(0.1, 1, 3, 0), age = c(0, 90, 95, 100), method = "horiuchi")), "'mx1', table 2, age 95"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = "20")), "'N' must be a whole number .*got a character vector"),
    list(quote(decomposeE0(m, m, age = age, method = "horiuchi", N = c(10, 20))), "'N' must be a whole number .*got a double vector"),
    list(quote(decomposeE0(m, m, age = age, method = "kitagawa")), "'method' must be \"arriaga\" or \"horiuchi\", got \"kitagawa\""),
    list(quote(decomposeE0(m, m, age = age, method = 1)), "'method' must be .*got a double vector"),
    list(quote(decomposeE0(as.data.frame(m), m)), "'mx2' must be a data frame like 'mx1', got a double vector"),
    # The reader of long data names the argument passed and the side.
    list(quote(decomposeE0(d, d, ax1 = "bogus", ax2 = "midpoint")), "In 'mx1': Argument 'ax1' must be numbers or one of the rules"),
    list(quote(decomposeE0(d, d, ax1 = c(1, 2), ax2 = "midpoint")), "In 'mx1': Argument 'ax1' must be a rule name or one number .* when 'mx1' is a data frame"),
    list(quote(decomposeE0(d, d, ax1 = "cd", ax2 = "cd", sex1 = "male", sex2 = "xx")), "In 'mx2': Argument 'sex2' must be \"male\" or \"female\"; got \"xx\""),
    list(quote(decomposeE0(d, d, ax = "cd", sex = "xx")), "In 'mx1': Argument 'sex' must be"),
    list(quote(decomposeE0(d, d[c("age", "ax")])), "In 'mx2': Argument 'mx2' must have a column 'mx' of rates"),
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

test_that("Horiuchi's steps must fit the kernel's indices", {
  # Two steps of more than 2^30 ages pass 2147483647 values.
  expect_error(velkora:::checkSteps(2, 1073741824),
               "'N' must be 1 for tables of more than 1073741823 ages, got 2")
  expect_identical(velkora:::checkSteps(1, 1073741824), 1)
  expect_identical(velkora:::checkSteps(2147483647, 1073741823), 2147483647)
})
