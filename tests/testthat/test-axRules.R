# The rules "un" and "constant": the published example, the general form
# on other grids, the fallback, and the places that apply rules.

# UN (1982), Model Life Tables for Developing Countries: the Latin
# American model table, males, with its published ax and ex.
unMales <- data.frame(
  age = c(0, 1, seq(5, 85, 5)),
  mx = c(.23669, .04672, .00982, .00511, .00697, .01036, .01169, .01332, .01528,
         .01757, .02092, .02517, .03225, .04241, .06056, .08574, .11840, .16226,
         .23745),
  ax = c(0.330, 1.352, 2.500, 2.500, 2.633, 2.586, 2.528, 2.528, 2.526, 2.529,
         2.531, 2.538, 2.542, 2.543, 2.520, 2.461, 2.386, 2.295, 4.211),
  ex = c(35.000, 42.901, 47.190, 44.438, 40.523, 36.868, 33.691, 30.567, 27.500,
         24.485, 21.504, 18.599, 15.758, 13.080, 10.584, 8.466, 6.729, 5.312,
         4.211))

# Greville's a, written out, with k the slope of log m between the
# midpoints of the intervals either side of one of width n.
greville <- function(m, n, k) n / 2 - n^2 / 12 * (m - k)
slope <- function(mPrev, mNext, nPrev, n, nNext) log(mNext / mPrev) / (nPrev / 2 + n + nNext / 2)

test_that("the UN rule gives the published model table", {
  lt <- lifeTable(unMales$mx, ax = "un", sex = "male", age = unMales$age)
  expect_identical(round(lt$ax, 3), unMales$ax)
  expect_lt(max(abs(lt$ex - unMales$ex)), 0.004)
  expect_identical(attr(lt, "axRule"), "un")
  # 80-84 reuses the k of 75-79; the open interval's rate would give 2.307.
  m <- unMales$mx
  expect_equal(round(greville(m[18], 5, slope(m[17], m[19], 5, 5, 5)), 3), 2.307)
  # Female: the Coale-Demeny West female a under 5, the rest as for males.
  fem <- lifeTable(unMales$mx, ax = "un", sex = "female", age = unMales$age)
  expect_identical(round(fem$ax[1:2], 3), c(0.350, 1.361))
  expect_identical(fem$ax[-(1:2)], lt$ax[-(1:2)])
  # The data frame method, and many tables at once, give the same bits.
  long <- rbind(data.frame(pop = "a", unMales[1:2]),
                data.frame(pop = "b", age = unMales$age, mx = unMales$mx * 0.5))
  df <- lifeTable(long, by = "pop", ax = "un", sex = "m")
  mat <- lifeTable(cbind(a = unMales$mx, b = unMales$mx * 0.5), ax = "un",
                   sex = "m", age = unMales$age)
  one <- lifeTable(unMales$mx * 0.5, ax = "un", sex = "m", age = unMales$age)
  expectSameBits(df$ax, mat$ax)
  expectSameBits(mat$ax[20:38], one$ax)
})

test_that("the UN rule takes the general form of Greville's a on other grids", {
  # Single years: the Coale-Demeny a0, n/2 from 1 to 14, Greville from 15.
  gbr <- gbrFemales2018
  lt <- lifeTable(gbr$mx, ax = "un", sex = "female", age = gbr$age)
  cd <- lifeTable(gbr$mx, ax = "cd", sex = "female", age = gbr$age)
  m <- gbr$mx
  expect_identical(lt$ax[1:15], cd$ax[1:15])
  rows <- 17:109
  expect_equal(lt$ax[rows], greville(m[rows], 1, slope(m[rows - 1], m[rows + 1], 1, 1, 1)),
               tolerance = 1e-14)
  # Age 15, first of the rule, reads 14 and 16; 109, last closed, reuses 108's k.
  expect_equal(lt$ax[c(16, 110)],
               c(greville(m[16], 1, slope(m[15], m[17], 1, 1, 1)),
                 greville(m[110], 1, slope(m[108], m[110], 1, 1, 1))), tolerance = 1e-14)
  # Unequal widths: k between the midpoints of the intervals either side.
  age <- c(0, 1, 5, 10, 15, 20, 30, 40, 60)
  m <- c(0.02, 0.002, 0.001, 0.001, 0.002, 0.003, 0.005, 0.012, 0.1)
  mixed <- lifeTable(m, ax = "un", sex = "male", age = age)
  k <- c(slope(m[4], m[6], 5, 5, 10), slope(m[5], m[7], 5, 10, 10),
         slope(m[6], m[8], 10, 10, 20))
  expect_equal(mixed$ax[5:8], greville(m[5:8], c(5, 10, 10, 20), k[c(1:3, 3)]),
               tolerance = 1e-14)
  # A table that starts at 15: its first interval reuses the k of the next.
  late <- lifeTable(m[5:9], ax = "un", sex = "male", age = age[5:9])
  expect_identical(late$ax[-1], mixed$ax[6:9])
  expect_equal(late$ax[1], greville(m[5], 5, slope(m[5], m[7], 5, 10, 10)),
               tolerance = 1e-14)
})

test_that("where Greville's a cannot be, the UN rule takes the constant-force a", {
  age <- c(0, 1, 5, 10, 15, 20, 25, 30)
  base <- c(0.02, 0.002, 0.001, 0.001, 0.002, 0.003, 0.005, 0.1)
  cases <- list(
    # a m = 1.04 at 20-24: q would pass 1.
    "q above 1" = list(at = 6, m = replace(base, 5:7, c(0.01, 0.5, 0.2))),
    # A rise of e^13 across 20-24: a would pass n.
    "a above n" = list(at = 6, m = replace(base, 5:7, c(1e-7, 1e-3, 0.1))),
    # A fall as steep: a below 0.
    "a below 0" = list(at = 6, m = replace(base, 5:7, c(0.1, 1e-3, 1e-7))),
    # No deaths at 25-29: k is -Inf at 20-24, and at 25-29, which reuses it.
    "rate 0 beside" = list(at = 6, m = replace(base, 7, 0)))
  for (name in names(cases)) {
    k <- cases[[name]]
    lt <- lifeTable(k$m, ax = "un", sex = "female", age = age)
    constant <- lifeTable(k$m, ax = "constant", age = age)
    expect_identical(lt$ax[k$at], constant$ax[k$at], label = name)
    expect_true(all(lt$qx[-8] < 1 & lt$ax[-8] >= 0 & lt$ax[-8] <= 5), label = name)
  }
  # Fewer than three closed intervals from 15 on give no k.
  two <- lifeTable(c(0.01, 0.02, 0.1), ax = "un", sex = "m", age = c(15, 20, 25))
  expect_identical(two$ax[1:2], lifeTable(c(0.01, 0.02, 0.1), ax = "constant",
                                          age = c(15, 20, 25))$ax[1:2])
  # A missing rate stays in its own interval's a.
  na <- lifeTable(replace(base, 6, NA), ax = "un", sex = "f", age = age)
  expect_identical(which(is.na(na$ax)), 6L)
})

test_that("the constant-force rule gives q = 1 - exp(-n m), without cancellation", {
  lt <- lifeTable(c(0.1, 0.2), ax = "constant", nx = 5)
  expect_equal(lt$ax[1], 2.29253, tolerance = 2e-6)
  expect_equal(lt$qx[1], 0.393469, tolerance = 1e-6)
  expect_identical(lt$ax[2], 1 / 0.2)
  # x = n m from 1e-12 to 40, either side of the switch to the series at 0.5.
  x <- c(1e-12, 1e-6, 1e-3, 0.1, 0.3, 0.4999999, 0.5, 0.5000001, 1, 3, 10, 40)
  for (n in c(1, 5)) {
    m <- x / n
    lt <- lifeTable(c(m, 0.5), ax = "constant", nx = n)
    closed <- seq_along(m)
    expect_equal(lt$qx[closed], -expm1(-x), tolerance = 4e-16)
    # Small x: the first two terms of n (1/2 - x/12 + x^3/720 - ...).
    expect_equal(lt$ax[1:2], n * (0.5 - x[1:2] / 12), tolerance = 1e-15)
  }
  # n/2 at a rate of 0; a missing rate gives a missing a.
  zero <- lifeTable(c(0, NA, 0.1, 0.3), ax = "constant", nx = c(1, 5, 10))
  expect_identical(zero$ax[1:3], c(0.5, NA, velkora:::constantForceAx(0.1, 10)))
  # The series and the closed form meet at the switch.
  below <- velkora:::constantForceAx(0.5 - 2^-40, 1)
  expect_equal(below, 1 / (0.5 - 2^-40) - 1 / expm1(0.5 - 2^-40), tolerance = 1e-15)
})

# The constant-force a/n at x = n m, 1/x - 1/(e^x - 1), from its series
# 1/2 - sum_k (-1)^(k+1) 2 zeta(2k) x^(2k-1) / (2 pi)^(2k) (the Bernoulli
# numbers by the zeta function), which has no cancellation below x = 2.5.
constantSeries <- function(x) {
  k <- 1:25
  zeta <- vapply(2 * k, function(s) {
    z <- 0
    for (j in 60:1) z <- z + j^-s
    z
  }, 0)
  zeta[1:4] <- c(pi^2 / 6, pi^4 / 90, pi^6 / 945, pi^8 / 9450)
  coef <- (-1)^(k + 1) * 2 * zeta / (2 * pi)^(2 * k)
  vapply(x, function(xi) {
    s <- 0
    for (i in rev(k)) s <- s + coef[i] * xi^(2 * i - 1)
    0.5 - s
  }, 0)
}

test_that("the constant-force a is within a few units in the last place, in the rule and the closeout", {
  # Relative errors, value by value.
  x <- c(10^seq(-12, -1, 0.5), seq(0.02, 2.5, 0.01))
  for (n in c(1, 5)) {
    a <- lifeTable(c(x / n, 1), ax = "constant", nx = n)$ax[seq_along(x)]
    expect_lt(max(abs(a / n / constantSeries(x) - 1)), 4 * 2^-52, label = paste("width", n))
  }
  # The fitted single years of a closeout from 80 (hazards 0.04 to 0.7)
  # take the same a.
  g <- gbrFemales2018
  k <- lifeTable(g$mx, age = g$age, closeout = "kannisto", switchAge = 80)
  fitted <- k$age >= 80 & k$age < 110
  expect_lt(max(abs(k$ax[fitted] / constantSeries(k$mx[fitted]) - 1)), 4 * 2^-52)
})

test_that("the new rules need a sex as their under-5 a do, wherever rules are taken", {
  expect_error(lifeTable(unMales$mx, ax = "un", age = unMales$age),
               "'sex' is needed by the ax rule \"un\"")
  expect_silent(lifeTable(unMales$mx, ax = "constant", age = unMales$age))
  expect_error(lifeTable(unMales$mx, ax = "unx", age = unMales$age),
               "\"midpoint\", \"hmd\", \"cd\", \"un\", \"constant\"; got \"unx\"")
  frame <- data.frame(pop = rep(c("a", "b"), each = 19), age = unMales$age,
                      mx = c(unMales$mx, unMales$mx * 1.5),
                      sex = rep(c("male", "female"), each = 19))
  bySex <- lifeTable(frame, by = "pop", ax = "un")
  expect_identical(round(bySex$ax[c(1, 20)], 3), c(0.330, 0.350))
  expect_silent(lifeTable(frame[-4], by = "pop", ax = "constant"))
})

test_that("a closeout names what the fitted ages got under each rule", {
  g <- gbrFemales2018
  counts <- data.frame(age = g$age, deaths = round(g$mx * 3e5), exposure = 3e5)
  want <- list(hmd = c(midpoint = "midpoint", cd = "cd", un = "un",
                       constant = "constant"),
               kannisto = c(midpoint = "midpoint+kannisto", cd = "cd+kannisto",
                            un = "un+kannisto", constant = "constant+kannisto"))
  for (method in names(want)) for (rule in names(want[[method]])) {
    lt <- lifeTable(counts, ax = rule, sex = "female", closeout = method)
    expect_identical(attr(lt, "axRule"), want[[method]][[rule]],
                     label = paste(method, rule))
    fitted <- lt$age >= attr(lt, "closeout")$switchAge & lt$age < 110
    # The rules of age 0 and 1-4 give the fitted single years half their width.
    if (method == "hmd" && rule %in% c("midpoint", "cd"))
      expect_identical(lt$ax[fitted], rep(0.5, sum(fitted)), label = paste(method, rule))
  }
})

test_that("decomposeE0() applies the new rules to every schedule", {
  m1 <- unMales$mx
  m2 <- unMales$mx * seq(0.4, 0.9, length.out = 19)
  for (rule in c("un", "constant")) {
    e0 <- function(m) lifeTable(m, ax = rule, sex = "male", age = unMales$age,
                                radix = 1)$ex[1]
    gap <- e0(m2) - e0(m1)
    arr <- decomposeE0(m1, m2, ax = rule, sex = "male", age = unMales$age)
    expect_equal(Reduce(`+`, arr), gap, tolerance = 1e-12, label = rule)
    hor <- decomposeE0(m1, m2, ax = rule, sex = "male", age = unMales$age,
                       method = "horiuchi", N = 20)
    fine <- decomposeE0(m1, m2, ax = rule, sex = "male", age = unMales$age,
                        method = "horiuchi", N = 40)
    # The error of the sum falls as 1/N^2.
    error <- c(Reduce(`+`, hor), Reduce(`+`, fine)) - gap
    expect_lt(abs(error[1]), 1e-3)
    expect_equal(error[1] / error[2], 4, tolerance = 0.05, label = rule)
    back <- decomposeE0(m2, m1, ax = rule, sex = "male", age = unMales$age,
                        method = "horiuchi", N = 20)
    expectSameBits(back, -hor)
    # The a held at table 1's values would leave the a's share out.
    fixed <- decomposeE0(m1, m2, ax = lifeTable(m1, ax = rule, sex = "male",
                                                age = unMales$age)$ax,
                         age = unMales$age, method = "horiuchi", N = 20)
    expect_gt(abs(Reduce(`+`, fixed) - gap), 1e-3)
    # From 30 on, against the whole tables' e30, as Arriaga's method gives it.
    e30 <- function(m) lifeTable(m, ax = rule, sex = "male", age = unMales$age,
                                 radix = 1)$ex[8]
    gap30 <- e30(m2) - e30(m1)
    from30 <- lapply(c(20, 40), function(N)
      decomposeE0(m1, m2, ax = rule, sex = "male", age = unMales$age,
                  measure = "ex", at = 30, method = "horiuchi", N = N))
    error <- vapply(from30, function(x) Reduce(`+`, x), 0) - gap30
    expect_equal(error[1] / error[2], 4, tolerance = 0.05, label = rule)
    expect_identical(unname(from30[[1]][1:7]), rep(0, 7))
  }
})

test_that("simulated intervals apply the new rules afresh to every draw", {
  counts <- data.frame(age = austriaMales1992$age, deaths = austriaMales1992$D,
                       exposure = austriaMales1992$N)
  for (rule in c("un", "constant")) {
    ruled <- lifeTable(counts, ax = rule, sex = "male", ci = "poisson",
                       draws = 100, seed = 2)
    given <- lifeTable(transform(counts, ax = ruled$ax), ci = "poisson",
                       draws = 100, seed = 2)
    expectSameBits(given$ex, ruled$ex)
    expect_false(identical(given$ex_se, ruled$ex_se), label = rule)
    lv <- lifespanVariation(ruled, ci = "poisson", draws = 100, seed = 2)
    expect_identical(lv$e_lower, ruled$ex_lower[1])
  }
})
