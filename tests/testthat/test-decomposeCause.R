# Decompositions by cause, with each side's own a values, of other
# measures, and of long data frames.

# Horiuchi's method one schedule at a time, for rates by cause (lists of
# vectors, added in list order into the all-cause rate). Each side's
# numbers a1, a2 move on the straight line where they differ: at the moved
# age by the cause's weight (its share of the change in the all-cause
# rate) times a's half step. value(m, a) is the measure of one schedule;
# the steps' shares are added step k with step N + 1 - k first.
referenceByCause <- function(r1, r2, a1, a2, N, value) {
  causeShares(r1, r2, a1, a2, N, function(step) list(
    aMid = step$aMid,
    measure = function(moved, a, x) value(Reduce(`+`, moved), a)))
}

# The shares of every cause and age, step by step: `atStep(step)` gives for
# a step of causeStep() the a values to move and measure(moved, a, x), the
# measure of the causes' rates `moved` and a values `a`, moved at age x.
causeShares <- function(r1, r2, a1, a2, N, atStep) {
  nAge <- length(r1[[1]])
  nCause <- length(r1)
  weight <- causeWeight(r1, r2)
  shares <- array(0, c(nAge, nCause, N))
  for (k in seq_len(N)) {
    step <- causeStep(r1, r2, a1, a2, k, N)
    at <- atStep(step)
    for (c in seq_len(nCause)) for (x in seq_len(nAge)) {
      half <- (r2[[c]][x] - r1[[c]][x]) / (2 * N)
      h <- if (nCause == 1) step$aHalf[x] else step$aHalf[x] * weight(c, x)
      e <- numeric(2)
      for (s in 1:2) {
        moved <- step$midC
        moved[[c]][x] <- if (s == 1) moved[[c]][x] + half else moved[[c]][x] - half
        a <- at$aMid
        a[x] <- if (s == 1) a[x] + h else a[x] - h
        e[s] <- at$measure(moved, a, x)
      }
      shares[x, c, k] <- e[1] - e[2]
    }
  }
  matrix(foldShares(shares, N), nAge)
}

# The same from each step's midpoint table, as decomposeE0() takes life
# expectancy: with l, T and e = T / l of the midpoint and the moved
# all-cause rate m' and a' at age x, the share of a closed age is
#   ((l_x - l') a' + n l') + l' e_{x+n} of the move up less that of the move
# down, l' = (1 - q') l_x, and of the open interval l / m'. A rule (axOf)
# gives each schedule its a values; moving m0 then walks the first 'reach'
# intervals.
referenceByCauseFromMidpoints <- function(r1, r2, a1, a2, nx, N, axOf = NULL,
                                          reach = 0) {
  causeShares(r1, r2, a1, a2, N, function(step) {
    mid <- Reduce(`+`, step$midC)
    aMid <- if (is.null(axOf)) step$aMid else axOf(mid)
    tail <- midpointTail(mid, aMid, nx, reach)
    list(aMid = aMid, measure = function(moved, a, x) {
      m <- mid
      m[x] <- Reduce(`+`, lapply(moved, `[`, x))
      if (!is.null(axOf)) a <- axOf(m)
      tail(x, m, a)
    })
  })
}

aut <- austriaMales1992
gbr <- gbrFemales2018

# Austrian rates split into three causes whose shares differ by age, and a
# second side with each cause changed differently.
causesOf <- function(seed, nPair = 1) {
  set.seed(seed)
  share <- matrix(runif(19 * 3), 19)
  share <- share / (share[, 1] + share[, 2] + share[, 3])
  one <- lapply(1:3, function(c)
    drop(matrix(aut$mx * share[, c], 19, nPair) * exp(rnorm(19 * nPair, 0, 0.2))))
  two <- lapply(one, function(x) x * exp(rnorm(length(x), 0, 0.3)))
  names(one) <- names(two) <- c("circulatory", "cancer", "other")
  list(one = one, two = two)
}
allCause <- function(x) Reduce(`+`, x)
plainSum <- function(x) Reduce(`+`, x)
ulps <- function(x) 8 * .Machine$double.eps * max(abs(x))
e0Rule <- function(mx, sex) lifeTable(mx, ax = "hmd", sex = sex, nx = gbr$n, radix = 1)$ex[1]

test_that("contributions by cause add up to those by age and to the gap", {
  cs <- causesOf(1)
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  gap <- lifeTable(m2, aut$ax, age = aut$age, radix = 1)$ex[1] -
    lifeTable(m1, aut$ax, age = aut$age, radix = 1)$ex[1]
  # Arriaga's: by cause, up to rounding, the by-age contribution.
  byCause <- decomposeE0(cs$one, cs$two, ax = aut$ax, age = aut$age)
  byAge <- decomposeE0(m1, m2, ax = aut$ax, age = aut$age)
  expect_identical(dimnames(byCause), list(as.character(aut$age), names(cs$one)))
  summed <- byCause[, 1] + byCause[, 2] + byCause[, 3]
  expect_lt(max(abs(summed - byAge)), ulps(byAge))
  expect_lt(abs(plainSum(byAge) - gap), 1e-12)
  # Horiuchi's: within the error of the steps, which shrinks as 1/N^2.
  for (N in c(10, 40)) {
    hc <- decomposeE0(cs$one, cs$two, ax = aut$ax, age = aut$age,
                      method = "horiuchi", N = N)
    ha <- decomposeE0(m1, m2, ax = aut$ax, age = aut$age, method = "horiuchi", N = N)
    expect_lt(max(abs(hc[, 1] + hc[, 2] + hc[, 3] - ha)), 2 / N^2)
    expect_lt(abs(plainSum(hc) - gap), 2 / N^2)
  }
})

test_that("Arriaga's split follows each cause's change, or its share where the rate stays", {
  cs <- causesOf(2)
  # Age 5: the causes change but their sum does not, and different a
  # values make the age count all the same; age 10: no deaths on either
  # side.
  step <- cs$one$cancer[3] / 2
  cs$two$circulatory[3] <- cs$one$circulatory[3] + step
  cs$two$cancer[3] <- cs$one$cancer[3] - step
  cs$two$other[3] <- cs$one$other[3]
  for (c in 1:3) cs$one[[c]][4] <- cs$two[[c]][4] <- 0
  a2 <- aut$ax * 0.9
  got <- decomposeE0(cs$one, cs$two, ax1 = aut$ax, ax2 = a2, age = aut$age)
  byAge <- decomposeE0(allCause(cs$one), allCause(cs$two), ax1 = aut$ax,
                       ax2 = a2, age = aut$age)
  change <- sapply(1:3, function(c) cs$two[[c]] - cs$one[[c]])
  level <- sapply(1:3, function(c) cs$two[[c]] + cs$one[[c]])
  total <- change[, 1] + change[, 2] + change[, 3]
  moving <- total != 0
  expect_identical(sum(!moving), 2L)
  expectSameBits(c(got[moving, ]), c(byAge[moving] * (change[moving, ] / total[moving])))
  expectSameBits(unname(got[3, ]),
                 unname(byAge[3] * (level[3, ] / (level[3, 1] + level[3, 2] + level[3, 3]))))
  expect_true(byAge[3] != 0)
  # No deaths on either side: equal shares of a contribution of 0, not 0/0.
  expectSameBits(unname(got[4, ]), rep(unname(byAge[4]) / 3, 3))
})

test_that("Horiuchi's engine gives the bits of each schedule taken alone", {
  cs <- causesOf(3)
  ageA <- aut$age
  e0 <- function(m, a) plainSum(makeLx(m, a, aut$n))
  sdOf <- function(m, a) lifespanVariation(lifeTable(m, a, nx = aut$n, radix = 1))$sd
  ruleSd <- function(m, a) lifespanVariation(lifeTable(m, "cd", sex = "f", nx = aut$n,
                                                       radix = 1))$sd
  a2 <- aut$ax
  a2[1:2] <- c(0.1, 1.5)
  cdMale <- function(m) velkora:::axFromRule("cd", m, aut$n, ageA, "male", 19L, 1L)
  cases <- list(
    "causes, e0" = list(args = list(ax = aut$ax), a2 = aut$ax, value = e0, N = 4, causes = TRUE),
    "causes, each side its a, odd N" = list(args = list(ax1 = aut$ax, ax2 = a2), a2 = a2,
                                            value = e0, N = 3, causes = TRUE),
    "all causes, each side its a" = list(args = list(ax1 = aut$ax, ax2 = a2), a2 = a2,
                                         value = e0, N = 4, causes = FALSE),
    "causes, sd" = list(args = list(ax1 = aut$ax, ax2 = a2, measure = "sd"), a2 = a2,
                        value = sdOf, N = 2, causes = TRUE),
    "causes, e0 by a rule" = list(args = list(ax = "cd", sex = "m"), a2 = NULL, N = 3,
                                  causes = TRUE, rule = cdMale, value = function(m, a)
                                    plainSum(makeLx(m, cdMale(m), aut$n))),
    "all causes, sd by a rule" = list(args = list(ax = "cd", sex = "f", measure = "sd"),
                                      a2 = NULL, value = ruleSd, N = 2, causes = FALSE))
  for (name in names(cases)) {
    case <- cases[[name]]
    r1 <- if (case$causes) cs$one else list(allCause(cs$one))
    r2 <- if (case$causes) cs$two else list(allCause(cs$two))
    x1 <- if (case$causes) cs$one else r1[[1]]
    x2 <- if (case$causes) cs$two else r2[[1]]
    got <- do.call(decomposeE0, c(list(x1, x2, age = ageA, method = "horiuchi", N = case$N),
                                  case$args))
    a2 <- if (is.null(case$a2)) aut$ax else case$a2
    want <- referenceByCause(r1, r2, aut$ax, a2, case$N, case$value)
    if (identical(case$value, e0) || !is.null(case$rule)) {
      # Life expectancy comes from the midpoint tables: to the bit their
      # documented operations, to rounding every schedule's own table.
      expectSameBits(c(unname(got)), c(referenceByCauseFromMidpoints(
        r1, r2, aut$ax, a2, aut$n, case$N, case$rule, if (is.null(case$rule)) 0 else 2)))
      expect_lt(max(abs(c(unname(got)) - c(want))), 1e-12, label = name)
    } else {
      expectSameBits(c(unname(got)), c(want))
    }
  }
})

test_that("batches and runs of steps give each pair the bits it has alone", {
  # 40 pairs of 3 causes fill three batches; a 111-age pair with N = 6
  # goes through in runs of steps.
  cs <- causesOf(9, nPair = 40)
  cs$one$cancer[7, 16] <- cs$two$cancer[7, 16] <- NA
  a2 <- aut$ax * 0.9
  many <- decomposeE0(cs$one, cs$two, ax1 = aut$ax, ax2 = a2, age = aut$age,
                      method = "horiuchi", N = 4)
  expect_true(anyNA(many[, , 16]))
  expect_false(anyNA(many[, , -16]))
  for (j in c(1, 15, 17, 40)) {
    alone <- decomposeE0(lapply(cs$one, function(x) x[, j]),
                         lapply(cs$two, function(x) x[, j]), ax1 = aut$ax,
                         ax2 = a2, age = aut$age, method = "horiuchi", N = 4)
    expectSameBits(c(many[, , j]), c(alone))
  }
  mx2 <- gbr$mx * exp(seq(-0.2, 0.1, length.out = 111))
  got <- decomposeE0(gbr$mx, mx2, ax1 = gbr$ax, ax2 = gbr$ax * 0.8, nx = gbr$n,
                     method = "horiuchi", N = 6)
  want <- referenceByCauseFromMidpoints(list(gbr$mx), list(mx2), gbr$ax, gbr$ax * 0.8,
                                        gbr$n, 6)
  expectSameBits(unname(got), c(want))
})

# Runs code with the given block sizes of Horiuchi's paths.
withBlocks <- function(values, code) {
  ns <- asNamespace("velkora")
  original <- mget(names(values), ns)
  for (name in names(values)) {
    unlockBinding(name, ns)
    assign(name, values[[name]], ns)
  }
  on.exit(for (name in names(values)) {
    assign(name, original[[name]], ns)
    lockBinding(name, ns)
  })
  code
}

test_that("blocks of one pair and runs of one couple of steps keep every bit", {
  cs <- causesOf(10, nPair = 5)
  a2 <- aut$ax * 0.9
  tiny <- list(horiuchiBlock = 1L, horiuchiMinSchedules = 1L, engineValues = 1)
  for (case in list(list(ax1 = aut$ax, ax2 = a2, measure = "e0", N = 5),
                    list(ax = "cd", sex = "f", measure = "ex", at = 1, N = 4),
                    list(ax1 = aut$ax, ax2 = a2, measure = "H", N = 3))) {
    call <- function() do.call(decomposeE0, c(list(cs$one, cs$two, age = aut$age,
                                                   method = "horiuchi"), case))
    expectSameBits(c(withBlocks(tiny, call())), c(call()))
  }
})

test_that("swapping the sides flips every sign exactly, for causes and measures", {
  cs <- causesOf(4, nPair = 3)
  a2 <- aut$ax * 0.8
  cases <- list(list(measure = "e0"), list(measure = "ex", at = 40),
                list(measure = "edagger"), list(measure = "H", at = 20))
  for (case in cases) for (N in c(3, 6)) {
    forth <- do.call(decomposeE0, c(list(cs$one, cs$two, ax1 = aut$ax, ax2 = a2,
                                         age = aut$age, method = "horiuchi", N = N), case))
    back <- do.call(decomposeE0, c(list(cs$two, cs$one, ax1 = a2, ax2 = aut$ax,
                                        age = aut$age, method = "horiuchi", N = N), case))
    expect_identical(dim(forth), c(19L, 3L, 3L))
    # Ages below `at` contribute 0 on both sides, not -0.
    expectSameBits(c(back) + 0, -c(forth) + 0)
  }
  # One rule and one sex: the rule applied to every schedule.
  forth <- decomposeE0(cs$one, cs$two, ax = "cd", sex = "m", age = aut$age,
                       method = "horiuchi", N = 5)
  back <- decomposeE0(cs$two, cs$one, ax = "cd", sex = "m", age = aut$age,
                      method = "horiuchi", N = 5)
  expectSameBits(c(back), -c(forth))
})

test_that("the sex gap takes each side's a0 from its own rule", {
  male <- gbr$mx * exp(seq(0.5, 0.1, length.out = 111))
  gap <- e0Rule(male, "m") - e0Rule(gbr$mx, "f")
  arr <- decomposeE0(gbr$mx, male, ax = "hmd", sex1 = "female", sex2 = "male",
                     nx = gbr$n)
  expect_lt(abs(plainSum(arr) - gap), 1e-12)
  # The same as each side's own numbers from the rule.
  own <- function(m, s) lifeTable(m, ax = "hmd", sex = s, nx = gbr$n)$ax
  expectSameBits(arr, decomposeE0(gbr$mx, male, ax1 = own(gbr$mx, "f"),
                                  ax2 = own(male, "m"), nx = gbr$n))
  hor <- decomposeE0(gbr$mx, male, ax = "hmd", sex1 = "female", sex2 = "male",
                     nx = gbr$n, method = "horiuchi")
  expect_lt(abs(plainSum(hor) - gap), 1e-4)
  # One sex for both sides misses the gap by the a0 difference.
  shared <- decomposeE0(gbr$mx, male, ax = "hmd", sex = "female", nx = gbr$n)
  expect_gt(abs(plainSum(shared) - gap), 1e3 * abs(plainSum(arr) - gap))
  # Sex per pair: a pair of one sex keeps the rule on every schedule, and
  # gives the bits it gives alone.
  both <- decomposeE0(cbind(gbr$mx, gbr$mx), cbind(male, male), ax = "hmd",
                      sex1 = c("f", "f"), sex2 = c("m", "f"), nx = gbr$n,
                      method = "horiuchi", N = 4)
  expectSameBits(unname(both[, 1]), unname(decomposeE0(
    gbr$mx, male, ax = "hmd", sex1 = "f", sex2 = "m", nx = gbr$n, method = "horiuchi", N = 4)))
  expectSameBits(unname(both[, 2]), unname(decomposeE0(
    gbr$mx, male, ax = "hmd", sex = "f", nx = gbr$n, method = "horiuchi", N = 4)))
})

test_that("a sex is needed only on the side whose rule uses one", {
  cs <- causesOf(11)
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  one <- data.frame(age = aut$age, mx = m1)
  two <- data.frame(age = aut$age, mx = m2)
  # Each call, with a sex for one side only, against the same call with a
  # sex on both sides: a rule that needs none never reads it.
  cases <- list(
    list(quote(decomposeE0(m1, m2, ax1 = "un", ax2 = "constant", sex1 = "m",
                           age = aut$age)),
         quote(decomposeE0(m1, m2, ax1 = "un", ax2 = "constant", sex1 = "m",
                           sex2 = "f", age = aut$age))),
    list(quote(decomposeE0(m1, m2, ax1 = "constant", ax2 = "hmd", sex2 = "f",
                           age = aut$age, method = "horiuchi", N = 4)),
         quote(decomposeE0(m1, m2, ax1 = "constant", ax2 = "hmd", sex1 = "m",
                           sex2 = "f", age = aut$age, method = "horiuchi", N = 4))),
    list(quote(decomposeE0(cs$one, cs$two, ax1 = aut$ax, ax2 = "cd", sex2 = "m",
                           age = aut$age)),
         quote(decomposeE0(cs$one, cs$two, ax1 = aut$ax, ax2 = "cd", sex1 = "f",
                           sex2 = "m", age = aut$age))),
    list(quote(decomposeE0(one, two, ax1 = "un", ax2 = "constant", sex1 = "m")),
         quote(decomposeE0(one, two, ax1 = "un", ax2 = "constant", sex1 = "m",
                           sex2 = "f"))),
    # The side without an argument takes its column 'sex'.
    list(quote(decomposeE0(one, transform(two, sex = "f"), ax = "hmd", sex1 = "m")),
         quote(decomposeE0(one, two, ax = "hmd", sex1 = "m", sex2 = "f"))))
  for (case in cases) expect_identical(eval(case[[1]]), eval(case[[2]]))
  # The sex of a side is still needed where its rule uses one, and named.
  expect_error(decomposeE0(m1, m2, ax1 = "constant", ax2 = "un", sex1 = "m",
                           age = aut$age),
               "Argument 'sex2' is needed by the ax rule \"un\"")
  expect_error(decomposeE0(one, two, ax1 = "cd", ax2 = "midpoint", sex2 = "f"),
               "In 'mx1': Argument 'sex1' is needed by the ax rule \"cd\"")
})

test_that("other measures add up to their own differences", {
  cs <- causesOf(5)
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  lt1 <- lifeTable(m1, aut$ax, age = aut$age, radix = 1)
  lt2 <- lifeTable(m2, aut$ax, age = aut$age, radix = 1)
  at65 <- aut$age == 65
  for (method in c("arriaga", "horiuchi")) {
    ex <- decomposeE0(m1, m2, ax = aut$ax, age = aut$age, measure = "ex", at = 65,
                      method = method)
    expect_true(all(ex[aut$age < 65] == 0))
    expect_lt(abs(plainSum(ex) - (lt2$ex[at65] - lt1$ex[at65])),
              if (method == "arriaga") 1e-12 else 1e-5)
  }
  for (from in list(NULL, 30)) {
    v1 <- lifespanVariation(lt1, from = from)
    v2 <- lifespanVariation(lt2, from = from)
    for (measure in c("edagger", "H", "sd")) {
      got <- decomposeE0(m1, m2, ax = aut$ax, age = aut$age, measure = measure,
                         at = from)
      expect_lt(abs(plainSum(got) - (v2[[measure]] - v1[[measure]])),
                1e-4 * abs(v2[[measure]]), label = measure)
      byCause <- decomposeE0(cs$one, cs$two, ax = aut$ax, age = aut$age,
                             measure = measure, at = from)
      expect_lt(max(abs(byCause[, 1] + byCause[, 2] + byCause[, 3] - got)), 1e-4)
    }
  }
})

test_that("data frames give the bits of the matrices, tables matched by their keys", {
  cs <- causesOf(6, nPair = 4)
  keys <- data.frame(country = rep(c("A", "B"), 2), year = rep(c(2000, 2010), each = 2))
  long <- function(causes, ax) {
    rows <- lapply(seq_along(causes), function(c) data.frame(
      keys[rep(1:4, each = 19), ], cause = names(causes)[c], age = aut$age,
      mx = c(causes[[c]]), ax = ax, n = aut$n))
    do.call(rbind, rows)
  }
  a2 <- aut$ax * 0.9
  d1 <- long(cs$one, aut$ax)
  d2 <- long(cs$two, a2)
  set.seed(7)
  d2 <- d2[sample(nrow(d2)), ]
  # The same tables in another order: the order of mx1 rules.
  d2$ax[d2$age == 85] <- NA
  for (method in c("arriaga", "horiuchi")) {
    got <- decomposeE0(d1, d2, by = c("country", "year"), method = method, N = 4)
    want <- decomposeE0(cs$one, cs$two, ax1 = aut$ax, ax2 = a2, age = aut$age,
                        method = method, N = 4)
    expect_named(got, c("country", "year", "cause", "age", "contribution"))
    expectSameBits(got$contribution, c(aperm(want, c(1, 2, 3))))
    expect_identical(got$age, as.double(rep(aut$age, 12)))
    expect_identical(got$cause, rep(rep(names(cs$one), each = 19), 4))
    expect_identical(got$country, rep(c("A", "B", "A", "B"), each = 57))
  }
  # A sex for each pair, the pairs in the order of mx1 whatever that of mx2.
  sexes <- c("m", "f", "f", "m")
  expectSameBits(decomposeE0(d1, d2, by = c("country", "year"), ax = "cd", sex = sexes,
                             method = "horiuchi", N = 4)$contribution,
                 c(decomposeE0(cs$one, cs$two, ax = "cd", sex = sexes, age = aut$age,
                               method = "horiuchi", N = 4)))
  # Ages as labels, read as lifeTable() reads them.
  labels <- c("0", "1-4", paste0(seq(5, 80, 5), "-", seq(9, 84, 5)), "85+")
  lab <- function(x) transform(x, age = labels[match(x$age, aut$age)])
  expectSameBits(decomposeE0(lab(d1), lab(d2), by = c("country", "year"))$contribution,
                 c(decomposeE0(cs$one, cs$two, ax1 = aut$ax, ax2 = a2, age = aut$age)))
  # All causes, tables on two grids of ages, rates from deaths and
  # exposure, a rule and each side's sex from its column.
  short <- aut[c(1, 3:19), ]
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  sideOf <- function(m, sex) rbind(
    data.frame(pop = "full", sex = sex, age = aut$age, deaths = m[, 1] * 1000,
               exposure = 1000),
    data.frame(pop = "short", sex = sex, age = short$age, deaths = m[-2, 2] * 1000,
               exposure = 1000))
  got <- decomposeE0(sideOf(m1, "female"), sideOf(m2, "male"), by = "pop",
                     ax = "cd", method = "horiuchi", N = 4)
  full <- decomposeE0(m1[, 1] * 1000 / 1000, m2[, 1] * 1000 / 1000, ax = "cd",
                      sex1 = "f", sex2 = "m", age = aut$age, method = "horiuchi", N = 4)
  part <- decomposeE0(m1[-2, 2] * 1000 / 1000, m2[-2, 2] * 1000 / 1000, ax = "cd",
                      sex1 = "f", sex2 = "m", age = short$age, method = "horiuchi", N = 4)
  expect_named(got, c("pop", "age", "contribution"))
  expectSameBits(got$contribution, unname(c(full, part)))
  expect_identical(got$age, as.double(c(aut$age, short$age)))
})

test_that("bad input is refused with a message saying what to pass", {
  cs <- causesOf(8)
  m <- allCause(cs$one)
  d <- data.frame(pop = "A", age = aut$age, mx = m)
  d2 <- rbind(d, transform(d, pop = "B"))
  bad <- cs$two
  bad$cancer[5] <- -1
  lone <- cs$two
  lone$other[2] <- NA
  wrongAges <- transform(d, age = c(aut$age[-19], 90))
  high <- replace(cs$two, 1, list(replace(cs$two[[1]], 18, 1)))
  cause <- function(d, causes) do.call(rbind, lapply(causes, function(c) transform(d, cause = c)))
  cases <- list(
    list(quote(decomposeE0(m, m, ax = 0.5, ax1 = 0.5, ax2 = 0.5, age = aut$age)),
         "Arguments 'ax' and 'ax1' must not both be given"),
    list(quote(decomposeE0(m, m, ax1 = 0.5, age = aut$age)),
         "Argument 'ax2' is missing: pass 'ax1' and 'ax2' together"),
    list(quote(decomposeE0(m, m, ax = "hmd", sex1 = "m", age = aut$age)),
         "Argument 'sex2' is needed by the ax rule \"hmd\": pass \"male\" or \"female\""),
    list(quote(decomposeE0(m, m, ax = "hmd", sex = "m", sex2 = "f", age = aut$age)),
         "Arguments 'sex' and 'sex2' must not both be given"),
    list(quote(decomposeE0(m, m, ax1 = 0.5, ax2 = c(0.5, 9), age = aut$age)),
         "Argument 'ax2' must be a vector of 19 values"),
    list(quote(decomposeE0(m, m, ax1 = 0.5, ax2 = rep(9, 19), age = aut$age)),
         "Argument 'ax2' must lie between 0 .*age 0 has ax = 9 with n = 1"),
    list(quote(decomposeE0(m, m, ax1 = "hmd", ax2 = "midpoint", sex1 = "x",
                           sex2 = "m", age = aut$age)),
         "Argument 'sex1' must be \"male\" or \"female\"; got \"x\""),
    list(quote(decomposeE0(m, m, ax1 = "hmd", ax2 = "cd", age = aut$age)),
         "Argument 'sex' is needed by the ax rule \"hmd\""),
    list(quote(decomposeE0(m, m, age = aut$age, measure = "e65")),
         "'measure' must be one of \"e0\", \"ex\", \"edagger\", \"H\", \"sd\", \"var\", \"cv\", \"gini\", \"theil\", \"mld\"; got \"e65\""),
    list(quote(decomposeE0(m, m, age = aut$age, measure = "ex")),
         "'at' must give the age of the life expectancy with measure = \"ex\""),
    list(quote(decomposeE0(m, m, age = aut$age, measure = "ex", at = 66)),
         "'at' must be one of the ages of the tables \\(0, 1, 5, ..., 80, 85\\); got 66"),
    list(quote(decomposeE0(m, m, age = aut$age, at = 65)),
         "'at' is not used with measure = \"e0\""),
    list(quote(decomposeE0(m, m, age = aut$age, measure = "sd", method = "arriaga")),
         "'method' must be \"horiuchi\" for the measure \"sd\""),
    list(quote(decomposeE0(m, cs$two, age = aut$age)),
         "'mx2' must be a vector or matrix of rates like 'mx1', got a list"),
    list(quote(decomposeE0(cs$one, m, age = aut$age)),
         "'mx2' must be a named list of rates by cause like 'mx1', got a double vector"),
    list(quote(decomposeE0(unname(cs$one), cs$two, age = aut$age)),
         "'mx1' must be a named list of rates, one vector or matrix per cause"),
    list(quote(decomposeE0(cs$one, cs$two[1:2], age = aut$age)),
         "must hold the same causes: 'other' is in 'mx1' only"),
    list(quote(decomposeE0(c(cs$one, cs$one[1]), c(cs$two, cs$two[1]), age = aut$age)),
         "'mx1' must name each cause once; 'circulatory' comes twice"),
    list(quote(decomposeE0(cs$one, replace(cs$two, 2, list(cs$two$cancer[-1])), age = aut$age)),
         "same shape .* for every cause, got a vector of 19 values and a vector of 18 values for cause 'cancer'"),
    list(quote(decomposeE0(cs$one, replace(cs$two, 3, list(as.character(cs$two$other))),
                           age = aut$age)),
         "'mx2\\$other' must be numeric"),
    list(quote(decomposeE0(cs$one, bad, age = aut$age)),
         "Rates must not be negative: cause 'cancer', the table, age 15"),
    list(quote(decomposeE0(cs$one, lone, age = aut$age)),
         "finite in both tables or in neither: cause 'other', the table, age 1"),
    list(quote(decomposeE0(d, m, by = "pop")), "'mx2' must be a data frame like 'mx1', got a double vector"),
    list(quote(decomposeE0(m, d)), "'mx2' must be a vector or matrix of rates like 'mx1', got a data frame"),
    list(quote(decomposeE0(d2, d, by = "pop")),
         "Every table must be in both data frames: table pop = B is in 'mx1' only"),
    list(quote(decomposeE0(d, d2, by = "pop")),
         "Every table must be in both data frames: table pop = B is in 'mx2' only"),
    list(quote(decomposeE0(d, d, by = "country")),
         "'by' names columns that 'mx1' does not have: 'country'"),
    list(quote(decomposeE0(d, wrongAges, by = "pop")),
         "same ages and widths: table pop = A has ages 0, 1, 5, ..., 80, 85 in 'mx1' but 0, 1, 5, ..., 80, 90"),
    list(quote(decomposeE0(d2, d2)), "In 'mx1': Ages must increase strictly within each table: the table has age 0 after age 0; if the data hold several tables, name"),
    list(quote(decomposeE0(d, cause(d, "x"), by = "pop")), "a column 'cause', or neither; only 'mx2'"),
    list(quote(decomposeE0(cause(d, c("x", "y")), cause(d, c("x", "z")), by = "pop")),
         "the same causes: 'z' is in 'mx2' only"),
    list(quote(decomposeE0(cause(d, c("x", "y")), cause(d, "x"), by = "pop")),
         "the same causes: 'y' is in 'mx1' only"),
    list(quote(decomposeE0(cause(d, c("x", "y")), cause(d, c("x", "y"))[-38, ], by = "pop")),
         "Every cause of a table must have the same ages: in 'mx2', table pop = A, cause 'y' has 18 ages but cause 'x' has 19"),
    list(quote(decomposeE0(d, d, by = "pop", age = aut$age)), "'nx' and 'age' are taken from the data's columns"),
    list(quote(decomposeE0(d, d, by = "pop", ax = aut$ax)), "'ax' must be a rule name or one number .* column 'ax'"),
    list(quote(decomposeE0(d, transform(d, ax = 3), by = "pop")),
         "Column 'ax' of 'mx2' must lie between 0 .*table pop = A, age 0 has ax = 3"),
    list(quote(decomposeE0(d, d, by = "pop", ax = "hmd", sex1 = "m", sex2 = NULL)),
         "In 'mx2': Argument 'sex2' is needed by the ax rule \"hmd\""),
    list(quote(decomposeE0(d, transform(d, sex = rep(c("m", "f"), length.out = 19)), by = "pop",
                           ax1 = "midpoint", ax2 = "hmd")),
         "In 'mx2': Column 'sex' must hold one value per table: table pop = A has more than one"),
    list(quote(decomposeE0(m, m, age = aut$age, bogus = 1)), "Unknown argument: bogus"),
    # A sex is checked even where numbers give the a values.
    list(quote(decomposeE0(cs$one, cs$two, ax = aut$ax, sex = "junk", age = aut$age)),
         "Argument 'sex' must be \"male\" or \"female\"; got \"junk\""),
    list(quote(decomposeE0(m, m, ax1 = aut$ax, ax2 = aut$ax, sex1 = "m", sex2 = "junk",
                           age = aut$age)),
         "Argument 'sex2' must be \"male\" or \"female\"; got \"junk\""),
    list(quote(decomposeE0(d, d, by = "pop", ax = 0.5, sex = "junk")),
         "'sex' must be \"male\" or \"female\"; got \"junk\""),
    # a x m above 1 in a closed interval, for every input form.
    list(quote(decomposeE0(cs$one, high, age = aut$age, ax = aut$ax)),
         "ax' must stay below 1/mx .*'mx2', age 80 has ax = 2.* with mx = 1.*1/mx = 0.938"),
    list(quote(decomposeE0(d, transform(d, mx = replace(mx, 18, 1), ax = aut$ax), by = "pop")),
         "ax' must stay below 1/mx .*'mx2', table pop = A, age 80 has ax = 2"),
    list(quote(decomposeE0(cs$one, cs$two, age = aut$age, method = "horiuchi", N = 2^31)),
         "'N' must be a whole number of steps from 1 to 2147483647"),
    list(quote(decomposeE0(d, d, by = "pop", method = "horiuchi", N = 0)),
         "'N' must be a whole number of steps from 1 to 2147483647"),
    # Keys are matched by their exact values.
    list(quote(decomposeE0(transform(d, pop = 0.3), transform(d, pop = 0.1 + 0.2), by = "pop")),
         "Every table must be in both data frames: table pop = 0.3 is in 'mx1' only")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("an infinite open-interval rate on both sides contributes 0", {
  # lifeTable() takes mx = Inf in the open interval (all die at once, L =
  # 0); every other age keeps a finite contribution that adds up to the
  # difference in the measure.
  cs <- causesOf(9)
  for (side in c("one", "two")) cs[[side]]$other[19] <- Inf
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  lt1 <- lifeTable(m1, aut$ax, age = aut$age, radix = 1)
  lt2 <- lifeTable(m2, aut$ax, age = aut$age, radix = 1)
  v1 <- lifespanVariation(lt1)
  v2 <- lifespanVariation(lt2)
  gap <- c(e0 = lt2$ex[1] - lt1$ex[1], edagger = v2$edagger - v1$edagger,
           H = v2$H - v1$H, sd = v2$sd - v1$sd)
  cases <- expand.grid(measure = c("e0", "edagger", "H", "sd"),
                       method = c("arriaga", "horiuchi"), causes = c(FALSE, TRUE),
                       stringsAsFactors = FALSE)
  cases <- cases[cases$measure == "e0" | cases$method == "horiuchi", ]
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    label <- paste(case, collapse = ", ")
    got <- decomposeE0(if (case$causes) cs$one else m1,
                       if (case$causes) cs$two else m2, ax = aut$ax,
                       age = aut$age, measure = case$measure,
                       method = case$method, N = 6)
    got <- matrix(got, 19)
    expect_true(all(is.finite(got)), label = label)
    expect_true(all(got[19, ] == 0), label = label)
    expect_lt(abs(plainSum(got) - gap[[case$measure]]),
              if (case$method == "arriaga") 1e-12 else 1e-3 * abs(gap[[case$measure]]),
              label = label)
  }
})

test_that("the lifespan measures take one step, the open age alone, one age", {
  # One midpoint, one moved parameter or both: each schedule's own table,
  # to the bit.
  cs <- causesOf(4)
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  cases <- list(
    "one step" = list(r1 = m1, r2 = m2, age = aut$age, at = NULL, N = 1),
    "one step by cause" = list(r1 = cs$one, r2 = cs$two, age = aut$age, at = NULL, N = 1),
    "at the open age" = list(r1 = m1, r2 = m2, age = aut$age, at = 85, N = 3),
    "one-age table" = list(r1 = 0.1, r2 = 0.25, age = 0, at = NULL, N = 2),
    "one-age table, one step" = list(r1 = 0.1, r2 = 0.25, age = 0, at = NULL, N = 1))
  for (name in names(cases)) for (measure in c("edagger", "H", "sd")) {
    case <- cases[[name]]
    label <- paste(name, measure)
    nAge <- length(case$age)
    rows <- if (is.null(case$at)) seq_len(nAge) else which(case$age >= case$at)
    a <- if (nAge > 1) aut$ax else 0.5
    got <- decomposeE0(case$r1, case$r2, ax = a, age = case$age, measure = measure,
                       at = case$at, N = case$N)
    got <- matrix(got, nAge)
    value <- function(m, ax) {
      lifespanVariation(lifeTable(m, ax, age = case$age[rows], radix = 1))[[measure]]
    }
    r1 <- if (is.list(case$r1)) case$r1 else list(case$r1)
    r2 <- if (is.list(case$r2)) case$r2 else list(case$r2)
    sub <- function(r) lapply(r, `[`, rows)
    want <- referenceByCause(sub(r1), sub(r2), a[rows], a[rows], case$N, value)
    expect_true(all(got[-rows, ] == 0), label = label)
    expectSameBits(c(got[rows, ]), c(want))
  }
})

test_that("keys of different types on the two sides are matched by value", {
  # A factor on one side and character (or factor with other levels) on
  # the other, and numbers stored as integer and double.
  one <- data.frame(pop = rep(c("A", "B"), each = 19), year = rep(c(1L, 2L), each = 19),
                    age = aut$age, mx = c(aut$mx, aut$mx * 1.2), ax = aut$ax)
  two <- transform(one, mx = mx * 0.9)
  want <- decomposeE0(one, two, by = c("pop", "year"))
  flip <- function(x) x[nrow(x):1, ]
  cases <- list(
    "factor in mx2" = list(one, transform(two, pop = factor(pop))),
    "factor in mx1" = list(transform(one, pop = factor(pop)), two),
    "factor in mx1, rows of mx2 reversed" = list(transform(one, pop = factor(pop)), flip(two)),
    "factors of other levels" = list(transform(one, pop = factor(pop, c("B", "A"))),
                                     transform(two, pop = factor(pop, c("A", "B", "C")))),
    "integer and double years" = list(one, transform(two, year = as.double(year))))
  for (name in names(cases)) {
    got <- decomposeE0(cases[[name]][[1]], cases[[name]][[2]], by = c("pop", "year"))
    expectSameBits(got$contribution, want$contribution)
    expect_identical(as.character(got$pop), want$pop, label = name)
  }
  expect_error(decomposeE0(transform(one, pop = factor(pop)),
                           transform(two, pop = rep(c("B", "C"), each = 19)),
                           by = c("pop", "year")),
               "table pop = A, year = 1 is in 'mx1' only")
})

test_that("the measures of lifespan inequality decompose like the others", {
  # Each moved schedule's own table, to the bit, and contributions that
  # add up to the difference in the measure.
  cs <- causesOf(10)
  m1 <- allCause(cs$one)
  m2 <- allCause(cs$two)
  for (measure in c("var", "cv", "gini", "theil", "mld")) {
    value <- function(m, a) {
      lt <- lifeTable(m, a, age = aut$age, radix = 1)
      lifespanVariation(lt, measures = measure)[[measure]]
    }
    got <- decomposeE0(cs$one, cs$two, ax = aut$ax, age = aut$age, measure = measure,
                       N = 2)
    expectSameBits(c(unname(got)), c(referenceByCause(cs$one, cs$two, aut$ax, aut$ax,
                                                      2, value)))
    fine <- decomposeE0(m1, m2, ax = aut$ax, age = aut$age, measure = measure, N = 20)
    expect_lt(abs(plainSum(fine) - (value(m2, aut$ax) - value(m1, aut$ax))),
              1e-4 * abs(value(m2, aut$ax)), label = measure)
  }
  expect_error(decomposeE0(m1, m2, age = aut$age, measure = "gini", method = "arriaga"),
               "'method' must be \"horiuchi\" for the measure \"gini\"")
})
