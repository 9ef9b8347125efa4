autGrouped <- function() {
  a <- austriaMales1992
  data.frame(age = a$age, deaths = a$D, exposure = a$N)
}

# The model fitted densely, in plain R: Fisher scoring with step halving on
# the full system, solve() for the steps and for the trace of the hat
# matrix. y the grouped counts, starts the groups' first ages, e the offset
# on the single years from starts[1] to closeAge.
denseFit <- function(y, starts, closeAge, e, lambda) {
  J <- closeAge - starts[1] + 1
  first <- starts - starts[1] + 1
  last <- c(first[-1] - 1, J)
  C <- matrix(0, length(y), J)
  for (i in seq_along(y)) C[i, first[i]:last[i]] <- 1
  D <- diff(diag(J), differences = 2)
  P <- crossprod(D)
  dev <- function(mu) 2 * sum(ifelse(y > 0, y * log(y / mu), 0) - (y - mu))
  q <- function(b) dev(c(C %*% (e * exp(b)))) + lambda * sum((D %*% b)^2)
  beta <- rep(log(sum(y) / sum(e)), J)
  for (it in 1:500) {
    g <- e * exp(beta)
    mu <- c(C %*% g)
    X <- C * rep(g, each = length(y))
    step <- solve(crossprod(X / sqrt(mu)) + lambda * P,
                  c(crossprod(X, y / mu - 1)) - lambda * c(P %*% beta))
    q0 <- q(beta)
    h <- 0
    while (q(beta + step) > q0 + 1e-12 * abs(q0) + 1e-13 * sum(y) && h < 50) {
      step <- step / 2
      h <- h + 1
    }
    beta <- beta + step
    if (max(abs(step)) < 1e-11 * max(1, abs(beta))) break
  }
  g <- e * exp(beta)
  mu <- c(C %*% g)
  X <- C * rep(g, each = length(y))
  F <- crossprod(X / sqrt(mu))
  ed <- sum(diag(solve(F + lambda * P, F)))
  list(fitted = g, dev = dev(mu), ed = ed)
}

test_that("the Austrian table keeps its totals and its e0, groups closely", {
  aut <- autGrouped()
  s <- ungroupCounts(aut)
  expect_identical(names(s), c("age", "deaths", "exposure"))
  expect_identical(s$age, as.double(0:110))
  expect_equal(sum(s$deaths), sum(aut$deaths), tolerance = 1e-10)
  expect_equal(sum(s$exposure), sum(aut$exposure), tolerance = 1e-10)
  group <- findInterval(s$age, aut$age)
  # Exposures within 0.1 % of each group, deaths within 3 % (the groups of
  # 36 to 70 deaths), the groups of over 1000 within 0.01 %.
  expect_lt(max(abs(tapply(s$exposure, group, sum) / aut$exposure - 1)), 1e-3)
  offD <- abs(tapply(s$deaths, group, sum) / aut$deaths - 1)
  expect_lt(max(offD), 0.03)
  expect_lt(max(offD[aut$deaths > 1000]), 1e-4)
  e0 <- lifeExpectancy(lifeTable(s))$ex
  expect_lt(abs(e0 - lifeExpectancy(lifeTable(aut))$ex), 0.02)
  lam <- attr(s, "lambda")
  expect_identical(names(lam), c("exposure", "deaths"))
  expect_identical(nrow(lam), 1L)
  expect_true(all(lam > 10^-2 & lam < 10^8))
})

test_that("a fixed lambda gives the dense fit of the model", {
  aut <- autGrouped()
  cases <- list(list(lambda = c(deaths = 2, exposure = 400), close = 110),
                list(lambda = c(exposure = 1e5, deaths = 0.05), close = 95),
                list(lambda = 30, close = 85))
  for (case in cases) {
    s <- ungroupCounts(aut, closeAge = case$close, lambda = case$lambda)
    lam <- if (length(case$lambda) == 1L) c(deaths = case$lambda, exposure = case$lambda)
           else case$lambda
    ex <- denseFit(aut$exposure, aut$age, case$close, 1, lam[["exposure"]])$fitted
    de <- denseFit(aut$deaths, aut$age, case$close, ex, lam[["deaths"]])$fitted
    expect_equal(s$exposure, ex, tolerance = 1e-7)
    expect_equal(s$deaths, de, tolerance = 1e-7)
    expect_identical(unlist(attr(s, "lambda")),
                     c(exposure = lam[["exposure"]], deaths = lam[["deaths"]]))
  }
})

test_that("the effective dimension is the trace of the dense hat matrix", {
  # At fitted values off any optimum, with the open group's block left out
  # of the factor (19 groups) or inside it (2 groups), zero groups too.
  set.seed(26)
  for (starts in list(austriaMales1992$age, c(0, 5), c(0, 1, 5, 10))) {
    J <- 111L
    first <- as.integer(starts) + 1L
    last <- c(first[-1] - 1L, J)
    lay <- velkora:::pclmLayout(first, J)
    gam <- matrix(exp(cumsum(rnorm(J, 0, 0.1))) * runif(J, 1, 3), 1)
    mu <- velkora:::groupSums(lay, gam)
    C <- matrix(0, length(first), J)
    for (i in seq_along(first)) C[i, first[i]:last[i]] <- 1
    X <- C * rep(c(gam), each = length(first))
    F <- crossprod(X / sqrt(c(mu)))
    P <- crossprod(diff(diag(J), differences = 2))
    for (lambda in c(0.01, 3, 1e4, 1e7)) {
      fac <- velkora:::pclmFactor(lay, gam, 1 / mu, lambda)
      expect_equal(velkora:::pclmED(lay, fac, gam, 1 / mu),
                   sum(diag(solve(F + lambda * P, F))), tolerance = 1e-6,
                   label = paste(length(first), "groups, lambda", lambda))
    }
  }
})

test_that("the lambda chosen minimises the criterion of the dense fit", {
  # Each series' criterion from the dense fit at the chosen lambda and at
  # lambdas 5 % off it: the chosen one must be the lowest, which checks the
  # effective dimension from the banded factor as well.
  aut <- autGrouped()
  for (criterion in c("bic", "aic")) {
    s <- ungroupCounts(aut, criterion = criterion)
    lam <- attr(s, "lambda")
    weight <- if (criterion == "bic") log(nrow(aut)) else 2
    crit <- function(y, e, lambda) {
      f <- denseFit(y, aut$age, 110, e, lambda)
      f$dev + weight * f$ed
    }
    for (series in c("exposure", "deaths")) {
      y <- aut[[series]]
      e <- if (series == "exposure") 1 else s$exposure
      at <- lam[[series]]
      around <- vapply(at * c(1, 1.05, 1 / 1.05), function(l) crit(y, e, l), 0)
      expect_lte(around[1], min(around[2:3]) + 1e-6, label = paste(criterion, series))
    }
  }
  expect_false(identical(attr(ungroupCounts(aut, criterion = "aic"), "lambda"),
                         attr(ungroupCounts(aut), "lambda")))
})

readHmd <- function(file) {
  x <- utils::read.table(file.path("hmd-gbr-1960-1962", file), skip = 2,
                         header = TRUE)
  x$Age <- as.integer(sub("+", "", x$Age, fixed = TRUE))
  x
}

test_that("the UK's single years of 1960-1962 come back from 0, 1-4, ..., 85+", {
  d <- readHmd("Deaths_1x1.txt")
  x <- readHmd("Exposures_1x1.txt")
  # Closed at 100, as the oldest years hold nobody in some tables.
  byYear <- rbind(
    data.frame(year = d$Year, sex = "female", age = pmin(d$Age, 100),
               deaths = d$Female, exposure = x$Female),
    data.frame(year = d$Year, sex = "male", age = pmin(d$Age, 100),
               deaths = d$Male, exposure = x$Male))
  sumBy <- function(data, key) {
    first <- !duplicated(key)
    out <- data[first, c("year", "sex", "age")]
    for (col in c("deaths", "exposure"))
      out[[col]] <- as.vector(tapply(data[[col]], key, sum)[key[first]])
    row.names(out) <- NULL
    out
  }
  long <- sumBy(byYear, paste(byYear$year, byYear$sex, byYear$age))
  starts <- c(0, 1, seq(5, 85, 5))
  long$group <- starts[findInterval(long$age, starts)]
  grouped <- sumBy(transform(long, age = group),
                   paste(long$year, long$sex, long$group))
  s <- ungroupCounts(grouped, by = c("year", "sex"), closeAge = 100)
  expect_identical(nrow(s), 6L * 101L)
  expect_identical(s$year, long$year)
  expect_identical(s$sex, long$sex)
  expect_identical(s$age, as.double(long$age))
  truth <- long$deaths / long$exposure
  off <- abs((s$deaths / s$exposure) / truth - 1)
  offE <- abs(s$exposure / long$exposure - 1)
  at <- function(lo, hi) long$age >= lo & long$age < hi
  # Measured: rates at 5-84 within a median of 2.3 % of the true ones (at
  # 20-84 1.8 %), exposures at 1-84 1.3 %; at 1-4 the smooth curve from
  # the infant rate overshoots (a median of 64 %), age 0 is its own group.
  expect_lt(median(off[at(5, 85)]), 0.03)
  expect_lt(median(off[at(20, 85)]), 0.02)
  expect_lt(median(offE[at(1, 85)]), 0.015)
  expect_lt(max(off[long$age == 0]), 1e-3)
  # Life expectancy at birth and at 65 within 0.1 years (measured 0.04 and
  # 0.05).
  e <- function(lt, age) lt$ex[lt$age == age]
  one <- lifeTable(s, by = c("year", "sex"))
  true <- lifeTable(long[c("year", "sex", "age", "deaths", "exposure")],
                    by = c("year", "sex"))
  expect_lt(max(abs(e(one, 0) - e(true, 0))), 0.1)
  expect_lt(max(abs(e(one, 65) - e(true, 65))), 0.1)
})

test_that("zeros, tiny counts and few groups give sound fits", {
  aut <- autGrouped()
  n <- nrow(aut)
  tiny <- aut
  tiny$exposure <- round(aut$exposure / 2000)
  tiny$deaths <- round(aut$deaths / 2000)
  cases <- list(
    zeroGroups = transform(aut, deaths = replace(deaths, 2:4, 0)),
    zeroOpen = transform(aut, deaths = replace(deaths, n, 0)),
    zeroExposureAndDeaths = transform(aut, deaths = replace(deaths, 3, 0),
                                      exposure = replace(exposure, 3, 0)),
    tiny = tiny,
    oneDeathGroup = transform(aut, deaths = c(5, rep(0, n - 1))),
    noDeaths = transform(aut, deaths = 0),
    twoGroups = aut[c(1, 2), ],
    oneGroup = aut[5, ],
    singleYears = data.frame(age = 0:3, deaths = c(5, 1, 0, 2),
                             exposure = c(100, 99, 98, 97)))
  # Zeros and tiny counts may push the criterion to the edge of the search
  # (a warning says so); nothing else may go wrong.
  quiet <- function(expr) withCallingHandlers(expr, warning = function(w)
    if (grepl("edge of the search range", conditionMessage(w)))
      invokeRestart("muffleWarning"))
  for (name in names(cases)) {
    data <- cases[[name]]
    s <- expect_no_warning(quiet(ungroupCounts(data, closeAge = max(data$age, 100))))
    expect_true(all(is.finite(s$deaths) & s$deaths >= 0), label = name)
    expect_true(all(is.finite(s$exposure) & s$exposure >= 0), label = name)
    expect_equal(sum(s$deaths), sum(data$deaths), tolerance = 1e-9, label = name)
    expect_equal(sum(s$exposure), sum(data$exposure), tolerance = 1e-9, label = name)
  }
  # A zero group gets few deaths, not none; a zero open group too.
  few <- function(data, ages) {
    s <- quiet(ungroupCounts(data, closeAge = 100))
    sum(s$deaths[s$age %in% ages])
  }
  for (zero in list(list(cases$zeroGroups, 1:14), list(cases$zeroOpen, 85:100))) {
    got <- few(zero[[1]], zero[[2]])
    expect_gt(got, 0)
    expect_lt(got, 5)
  }
  # One group: spread evenly; one group with deaths: its deaths by exposure.
  one <- ungroupCounts(cases$oneGroup, closeAge = 24)
  expect_equal(one$exposure, rep(aut$exposure[5] / 10, 10))
  expect_true(all(is.na(attr(one, "lambda"))))
  lone <- ungroupCounts(cases$oneDeathGroup)
  expect_identical(lone$deaths, c(5, rep(0, 110)))
  expect_true(is.na(attr(lone, "lambda")$deaths))
  # Two groups: the fit does not depend on lambda.
  two <- ungroupCounts(cases$twoGroups, closeAge = 4)
  expect_equal(two, ungroupCounts(cases$twoGroups, closeAge = 4, lambda = 1e6),
               ignore_attr = TRUE, tolerance = 1e-8)
  expect_true(all(is.na(attr(two, "lambda"))))
  # Single years in, closed at the open group's start, hardly smoothed:
  # the counts come back.
  back <- ungroupCounts(cases$singleYears, closeAge = 3, lambda = 1e-8)
  expect_equal(back$deaths, cases$singleYears$deaths, tolerance = 1e-6)
  expect_equal(back$exposure, cases$singleYears$exposure, tolerance = 1e-6)
})

test_that("a choice at the edge of the search range warns", {
  # Exposures the same in every year: the smoothest fit is exact, so the
  # criterion keeps falling towards the largest lambda.
  flat <- data.frame(age = c(0, 1, seq(5, 85, 5)))
  flat$exposure <- 1000 * diff(c(flat$age, 111))
  flat$deaths <- round(flat$exposure * 0.01)
  said <- character(0)
  s <- withCallingHandlers(ungroupCounts(flat), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(said, 2L)
  expect_match(said, "The lambda chosen for (exposure|deaths) is at the edge of the search range.*the table")
  expect_equal(unlist(attr(s, "lambda")), c(exposure = 1e8, deaths = 1e8), tolerance = 0.03)
  expect_silent(ungroupCounts(flat, lambda = c(exposure = 1e8, deaths = 10)))
})

test_that("many tables: each alone, in order of first appearance, on a cluster", {
  aut <- autGrouped()
  scale <- c(0.3, 1, 4)
  many <- do.call(rbind, lapply(seq_along(scale), function(k)
    data.frame(pop = c("b", "a", "c")[k], age = aut$age,
               deaths = round(aut$deaths * scale[k]),
               exposure = round(aut$exposure * scale[k]))))
  # Another grid: groups from age 5 only, in a fourth table.
  later <- many[many$pop == "a" & many$age >= 5, ]
  later$pop <- "d"
  many <- rbind(many, later)
  # Rows interleaved across tables.
  mixed <- many[order(many$age, many$pop), ]
  s <- ungroupCounts(mixed, by = "pop", closeAge = 100)
  expect_identical(unique(s$pop), c("a", "b", "c", "d"))
  expect_identical(attr(s, "lambda")$pop, c("a", "b", "c", "d"))
  for (p in c("a", "b", "c", "d")) {
    alone <- ungroupCounts(many[many$pop == p, -1], closeAge = 100)
    rows <- s$pop == p
    expect_identical(s$deaths[rows], alone$deaths)
    expect_identical(s$exposure[rows], alone$exposure)
    expect_identical(s$age[rows], alone$age)
    lam <- attr(s, "lambda")
    expect_identical(unlist(lam[lam$pop == p, -1]), unlist(attr(alone, "lambda")))
  }
  expect_identical(s$age[s$pop == "d"], as.double(5:100))
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  expect_identical(ungroupCounts(mixed, by = "pop", closeAge = 100, cl = cl), s)
})

test_that("faults are named by table and group", {
  aut <- autGrouped()
  two <- rbind(cbind(pop = "x", aut), cbind(pop = "y", aut))
  bad <- function(col, row, value) {
    two[[col]][row] <- value
    two
  }
  cases <- list(
    list(bad("deaths", 22, -1), "'deaths'.*pop = y, group from age 5 has -1"),
    list(bad("exposure", 3, NA), "'exposure'.*pop = x, group from age 5 has NA"),
    list(bad("deaths", 4, Inf), "'deaths'.*pop = x, group from age 10"),
    list(bad("exposure", 24, 0), "positive where there are deaths.*pop = y, group from age 15"),
    list(bad("age", 25, 17.5), "whole years.*pop = y.*17.5"),
    list(two[c(1:20, 22, 21, 23:38), ], "order of age.*pop = y, group from age 1 comes after the group from age 5"),
    list(two[c(1:23, 23:38), ], "order of age.*pop = y, group from age 10 comes twice"),
    list(bad("age", 2, NA), "'age' must not hold NA: table pop = x, the group after the one from age 0 \\(row 2\\), has no age"),
    list(bad("age", 21, NA), "'age' must not hold NA: table pop = y, the group after the one from age 0 \\(row 21\\)"),
    list(bad("age", 20, NA), "'age' must not hold NA: table pop = y, its first group \\(row 20\\)"))
  for (case in cases)
    expect_error(ungroupCounts(case[[1]], by = "pop"), case[[2]])
  expect_error(ungroupCounts(aut[c(2, 1, 3:19), ]),
               "order of age.*the table, group from age 0.*name the columns")
  args <- list(
    list(list(closeAge = 80), "'closeAge' must not be below.*open group from age 85"),
    list(list(closeAge = 100.5), "'closeAge' must be one whole number.*100.5"),
    list(list(closeAge = 1e300), "'closeAge' must be one whole number of years from 0 to 1000.*1e\\+300"),
    list(list(closeAge = "110"), "'closeAge'.*character vector"),
    list(list(lambda = -1), "'lambda' must be NULL.*c\\(-1\\)"),
    list(list(lambda = c(1, 2)), "'lambda'.*c\\(deaths = , exposure = \\)"),
    list(list(lambda = c(deaths = 1, lives = 2)), "'lambda'.*lives = 2"),
    list(list(criterion = "gcv"), "'criterion' must be \"bic\" or \"aic\"; got \"gcv\""),
    list(list(cl = 2), "'cl' must be NULL or a cluster"),
    list(list(by = "deaths"), "'by' must not name"))
  for (case in args)
    expect_error(do.call(ungroupCounts, c(list(aut), case[[1]])), case[[2]])
  expect_error(ungroupCounts(aut$deaths), "'data' must be a data frame")
  expect_error(ungroupCounts(aut[c("age", "deaths")]), "columns 'deaths' and 'exposure'")
})
