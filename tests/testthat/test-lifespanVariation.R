# The measures of one table in plain R, one age at a time, each operation
# rounded on its own, written out from the formulas:
#   ebar_x = (1 - a_x / n_x) e_x + (a_x / n_x) e_{x+n}, ebar_last = e_last
#   edagger = sum_{x >= from} d_x ebar_x / l_from, H = edagger / e_from
#   sd^2 = sum_{x >= from} d_x (x + a_x - from - e_from)^2 / l_from
referenceVariation <- function(age, n, ax, lx, dx, ex, from = age[1]) {
  nAge <- length(age)
  f <- which(age == from)
  lost <- 0
  spread <- 0
  for (r in f:nAge) {
    ebar <- if (r == nAge) ex[r] else
      (1 - ax[r] / n[r]) * ex[r] + (ax[r] / n[r]) * ex[r + 1]
    dev <- ((age[r] + ax[r]) - from) - ex[f]
    lost <- if (r == f) dx[r] * ebar else lost + dx[r] * ebar
    spread <- if (r == f) dx[r] * (dev * dev) else spread + dx[r] * (dev * dev)
  }
  c(e = ex[f], edagger = lost / lx[f], H = (lost / lx[f]) / ex[f],
    sd = sqrt(spread / lx[f]))
}

referenceOf <- function(lt, from = lt$age[1]) {
  referenceVariation(lt$age, lt$n, lt$ax, lt$lx, lt$dx, lt$ex, from)
}

measures <- c("e", "edagger", "H", "sd")

# Ages 0, 1, 5, 10+ (widths 1, 4, 5) with survivors 1, 0.9, 0.8, 0.5 and
# a = 0.5, 2, 2.5, 4 (open: 1/m, m = 0.25). Then L = 0.95, 3.4, 3.25, 2,
# T = 9.6, 8.65, 5.25, 2, e = 9.6, 8.65/0.9, 6.5625, 4, and by hand:
#   from 0: ebar = 4.8 + 4.325/0.9, 4.325/0.9 + 3.28125, 5.28125, 4;
#     edagger = 0.1 ebar_0 + 0.1 ebar_1 + 0.3 ebar_5 + 0.5 ebar_10
#             = 4.3925 + 8.65/9;
#     ages at death 0.5, 3, 7.5, 14, mean 9.6; sd^2 = 0.1 * 9.1^2 +
#     0.1 * 6.6^2 + 0.3 * 2.1^2 + 0.5 * 4.4^2 = 23.64.
#   from 5: l = 0.8, e = 6.5625; edagger = (0.3 * 5.28125 + 0.5 * 4) / 0.8
#     = 4.48046875; mean age at death 11.5625; sd^2 = (0.3 * 4.0625^2 +
#     0.5 * 2.4375^2) / 0.8 = 9.90234375.
handMx <- c(0.1 / 0.95, 0.1 / 3.4, 0.3 / 3.25, 0.25)
handAx <- c(0.5, 2, 2.5, NA)
handNx <- c(1, 4, 5)
handLt <- function() lifeTable(handMx, handAx, nx = handNx, radix = 1)

test_that("a four-age table gives the values worked out by hand", {
  lt <- handLt()
  cases <- list(
    list(from = 0, e = 9.6, edagger = 4.3925 + 8.65 / 9, sd = sqrt(23.64)),
    list(from = 5, e = 6.5625, edagger = 4.48046875, sd = sqrt(9.90234375)))
  for (case in cases) {
    got <- lifespanVariation(lt, from = case$from)
    expect_identical(names(got), measures)
    expect_equal(got$e, case$e, tolerance = 1e-13)
    expect_equal(got$edagger, case$edagger, tolerance = 1e-13)
    expect_equal(got$H, case$edagger / case$e, tolerance = 1e-13)
    expect_equal(got$sd, case$sd, tolerance = 1e-13)
    expectSameBits(unlist(got), referenceOf(lt, case$from))
  }
  # The radix cancels.
  expect_equal(lifespanVariation(lifeTable(handMx, handAx, nx = handNx)),
               lifespanVariation(lt), tolerance = 1e-14)
})

test_that("each table of many gives the bits of its own call, ids kept", {
  set.seed(3)
  aut <- austriaMales1992
  gbr <- gbrFemales2018
  mxA <- aut$mx * matrix(runif(19 * 3, 0.7, 1.3), 19,
                         dimnames = list(NULL, c("x", "y", "z")))
  mxG <- gbr$mx * matrix(runif(111 * 2, 0.7, 1.3), 111)
  long <- rbind(
    data.frame(pop = rep(c("x", "y", "z"), each = 19), year = 1992L,
               age = aut$age, mx = c(mxA), ax = aut$ax),
    data.frame(pop = rep(c("v", "w"), each = 111), year = 2018L,
               age = gbr$age, mx = c(mxG), ax = gbr$ax))
  cases <- list(
    "matrix, named tables" = list(lt = lifeTable(mxA, aut$ax, age = aut$age),
                                  ids = c("x", "y", "z"), from = NULL),
    "matrix, numbered tables" = list(lt = lifeTable(mxG, gbr$ax, age = gbr$age),
                                     ids = 1:2, from = 65),
    "data frame, two by columns, tables of other ages" = list(
      lt = lifeTable(long, by = c("pop", "year")),
      ids = c("x", "y", "z", "v", "w"), from = 40))
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- lifespanVariation(case$lt, from = case$from)
    keys <- names(case$lt)[seq_len(match("age", names(case$lt)) - 1)]
    expect_identical(names(got), c(keys, measures), label = name)
    expect_identical(got[[1]], case$ids, label = name)
    first <- !duplicated(case$lt[[1]])
    if (length(keys) == 2)
      expect_identical(got[[2]], case$lt[[2]][first], label = name)
    for (i in seq_along(case$ids)) {
      one <- case$lt[case$lt[[1]] == case$ids[i], ]
      from <- if (is.null(case$from)) one$age[1] else case$from
      expectSameBits(unlist(got[i, measures]), referenceOf(one, from))
    }
  }
})

test_that("many tables of one grid give the bits of the general path", {
  # More tables of 19 ages than one block holds; one table of other ages
  # added at the end sends the same tables down the general path.
  set.seed(8)
  aut <- austriaMales1992
  nTab <- velkora:::variationBlock %/% 19L + 3L
  lt <- lifeTable(aut$mx * matrix(runif(19 * nTab, 0.5, 1.5), 19),
                  aut$ax, age = aut$age)
  short <- lifeTable(aut$mx[1:18], aut$ax[1:18], age = aut$age[1:18])
  mixed <- rbind(lt, cbind(table = nTab + 1L, short))
  for (from in list(NULL, 65)) {
    fast <- lifespanVariation(lt, from = from)
    general <- lifespanVariation(mixed, from = from)
    expect_identical(fast, general[seq_len(nTab), ])
  }
  # The measures of column-major vectors, as a simulation hands them over,
  # from the row of age 65 of each table.
  got <- velkora:::variationMeasures(aut$age, lt$n[1:19], lt$ax, lt$lx, lt$dx,
                                     lt$ex, 19L, nTab, 15L)
  expect_identical(got, as.list(lifespanVariation(lt, from = 65)[measures]))
  none <- velkora:::variationMeasures(aut$age, lt$n[1:19], numeric(0),
                                      numeric(0), numeric(0), numeric(0), 19L,
                                      0L, 1L)
  expect_identical(none, list(e = numeric(0), edagger = numeric(0),
                              H = numeric(0), sd = numeric(0)))
})

test_that("tables of very different lengths each give the bits of their own", {
  # At most ages some tables end while others go on; ties, a one-age table
  # (its open interval alone) and a long table among short ones.
  set.seed(11)
  aut <- austriaMales1992
  lens <- c(3, 19, 1, 7, 3, 12, 2, 19)
  parts <- lapply(seq_along(lens), function(t) {
    k <- seq_len(lens[t])
    cbind(table = t, lifeTable(aut$mx[k] * runif(lens[t], 0.8, 1.2),
                               aut$ax[k], age = aut$age[k]))
  })
  long <- lifeTable(rep(c(0.002, 0.01), c(1000, 1000)), nx = 1)
  parts <- c(parts, list(cbind(table = 9L, long)), lapply(10:12, function(t) {
    cbind(table = t, lifeTable(c(0.01, 0.3) * t / 10, nx = 1))
  }))
  lt <- do.call(rbind, parts)
  for (from in list(NULL, 1)) {
    tabs <- if (is.null(from)) seq_along(parts) else which(c(lens, 2000, 2, 2, 2) > 1)
    sub <- lt[lt$table %in% tabs, ]
    got <- lifespanVariation(sub, from = from)
    expect_identical(got$table, tabs)
    for (i in seq_along(tabs)) {
      one <- parts[[tabs[i]]]
      expectSameBits(unlist(got[i, measures]),
                     referenceOf(one, if (is.null(from)) 0 else from))
    }
  }
})

test_that("a table whose key is missing is a table of its own", {
  # A factor (or character) key that is NA, on one grid of ages or on two.
  aut <- austriaMales1992
  long <- data.frame(pop = rep(c("A", NA, "B"), each = 19), age = aut$age,
                     mx = c(aut$mx, aut$mx * 1.2, aut$mx * 0.8), ax = aut$ax)
  cases <- list(factor = transform(long, pop = factor(pop)),
                character = long,
                "two grids" = transform(long[-57, ], pop = factor(pop)))
  for (name in names(cases)) {
    lt <- lifeTable(cases[[name]], by = "pop")
    got <- lifespanVariation(lt)
    expect_identical(as.character(got$pop), c("A", NA, "B"), label = name)
    for (i in 1:3) {
      one <- lt[seq_len(nrow(lt)) %in% which(lt$pop %in% got$pop[i]), ]
      expectSameBits(unlist(got[i, measures]), referenceOf(one))
    }
  }
})

test_that("rows that are not whole tables in order are refused", {
  aut <- austriaMales1992
  one <- lifeTable(aut$mx, aut$ax, age = aut$age)
  many <- lifeTable(cbind(a = aut$mx, b = aut$mx * 1.1, c = aut$mx * 0.9),
                    aut$ax, age = aut$age)
  inner <- many[many$table == "a", ]
  inner$n[10] <- Inf
  keyed <- lifeTable(data.frame(pop = rep(c("A", "B"), each = 19),
                                age = aut$age, mx = c(aut$mx, aut$mx)),
                     by = "pop")
  cases <- list(
    list(one[one$age <= 60, ], "must end each table with its open interval \\(n = Inf\\), as lifeTable\\(\\) makes it; the table ends at age 60 \\(row 14\\) with n = 5\\. Pass whole tables; for the measures from a later age on, use 'from'"),
    list(many[many$age <= 60 | many$table != "b", ], "table 'b' ends at age 60 \\(row 33\\) with n = 5"),
    list(keyed[-38, ], "table pop = B ends at age 80 \\(row 37\\)"),
    list(many[order(many$age), ], "rows together, ages increasing, as lifeTable\\(\\) makes them; row 2 \\(table 'b', age 0\\) comes between rows of table 'a'\\. Order the rows by table, then by age"),
    list(rbind(many, many), "together; table 'a' comes twice, in rows 1 to 19 and 58 to 76\\. Give each table values of its own in the columns before 'age' \\('table'\\)"),
    list(inner, "open interval \\(n = Inf\\) and have no other; table 'a' has one at age 40 \\(row 10\\) and more ages after it \\(row 11, age 45\\)"),
    list(rbind(keyed[1:19, ], keyed[1:19, ]), "row 20 \\(age 0\\) follows age 85 of the same table \\(table pop = A\\), its open interval \\(n = Inf\\)\\. Each table has values of its own in the columns before 'age' \\('pop'\\)"))
  for (case in cases) {
    expect_error(lifespanVariation(case[[1]]), case[[2]])
  }
  # The whole table: e-dagger of the published Austrian males, 12.46.
  expect_equal(lifespanVariation(one)$edagger, 12.458, tolerance = 1e-4)
})


test_that("the tables of a matrix result are named as lifeTable() names them", {
  aut <- austriaMales1992
  for (ids in list(c("a", "b"), NULL)) {
    D <- cbind(aut$D, aut$D)
    colnames(D) <- ids
    counted <- lifeTable(D / cbind(aut$N, aut$N), deaths = D, exposure = cbind(aut$N, aut$N),
                         age = aut$age)
    counted$deaths[21] <- -1
    rated <- lifeTable(D / cbind(aut$N, aut$N), age = aut$age)
    rated$mx[21] <- -1
    name <- if (is.null(ids)) "table 2" else "table 'b'"
    expect_error(lifespanVariation(counted, ci = "poisson", draws = 20),
                 paste0("when intervals are asked for: ", name, ", age 1 has deaths = -1"))
    expect_error(decomposeE0(lifeTable(D / cbind(aut$N, aut$N), age = aut$age), rated, by = "table"),
                 paste0("Rates must not be negative: ", name, ", age 1 has mx = -1"))
  }
})

test_that("sums run in plain double, not in a long double accumulator", {
  # Random tables whose sums differ in long double: the test tells the two
  # apart wherever long double is wider than double.
  set.seed(29)
  nAge <- 111
  mx <- matrix(exp(runif(nAge * 40, log(1e-4), log(0.9))), nAge)
  lt <- lifeTable(mx, runif(nAge), nx = 1)
  got <- lifespanVariation(lt)
  want <- sapply(1:40, function(j) referenceOf(lt[lt$table == j, ]))
  expectSameBits(c(as.matrix(got[measures])), c(t(want)))
  if (longDoubleIsWider()) {
    lost <- sapply(1:40, function(j) {
      one <- lt[lt$table == j, ]
      w <- one$ax / one$n
      ebar <- c(head((1 - w) * one$ex + w * c(one$ex[-1], NA), -1),
                one$ex[nAge])
      sum(one$dx * ebar) / one$lx[1]
    })
    expect_false(identical(lost, got$edagger))
  }
})

test_that("the bundled tables agree with their own published columns", {
  # The bundled data frames have the columns lifespanVariation() reads, so
  # the published (rounded) values give nearly the same measures.
  for (tab in list(austriaMales1992, gbrFemales2018)) {
    lt <- lifeTable(tab$mx, tab$ax, age = tab$age)
    ours <- lifespanVariation(lt, from = 0)
    published <- lifespanVariation(tab)
    expect_equal(ours$e, tab$ex[1], tolerance = 1e-4)
    expect_equal(unlist(ours), unlist(published), tolerance = 1e-4)
  }
})

test_that("a table with missing rates gives NA and leaves the others alone", {
  mx <- cbind(a = handMx, b = handMx * 2, c = handMx)
  mx[3, "b"] <- NA
  lt <- lifeTable(mx, handAx, nx = handNx, radix = 1)
  got <- lifespanVariation(lt)
  expect_true(all(is.na(unlist(got[2, c("edagger", "H", "sd")]))))
  expectSameBits(unlist(got[1, measures]), referenceOf(handLt()))
  expectSameBits(unlist(got[3, measures]), referenceOf(handLt()))
  # Its survivors past the missing rate are unknown, so later ages are NA.
  expect_true(is.na(lifespanVariation(lt, from = 10)$e[2]))
})

test_that("bad input is refused with a message saying what to pass", {
  lt <- handLt()
  two <- lifeTable(cbind(a = handMx, b = handMx), handAx, nx = handNx)
  long <- data.frame(pop = rep(c("A", "B"), each = 4), age = c(0, 1, 5, 10),
                     mx = handMx)
  counted <- lifeTable(data.frame(age = c(0, 1, 5, 10), deaths = c(10, 4, 6, 20),
                                  exposure = c(100, 380, 450, 80)))
  closed <- lifeTable(data.frame(age = austriaMales1992$age, deaths = austriaMales1992$D,
                                 exposure = austriaMales1992$N), closeout = "kannisto")
  cut <- lifeTable(data.frame(pop = rep(c("A", "B"), each = 19), age = austriaMales1992$age,
                              deaths = austriaMales1992$D, exposure = austriaMales1992$N),
                   by = "pop", openAge = 60)
  cases <- list(
    list(quote(lifespanVariation(cut, ci = "poisson")), "'ci' must be \"none\" for a table cut with 'openAge': the open interval of table pop = A, age 60 keeps the full table's rate and has no deaths of its own"),
    list(quote(lifespanVariation(as.matrix(lt))), "'lt' must be a life table made by lifeTable\\(\\) \\(a data frame\\), got a double vector"),
    list(quote(lifespanVariation(list(age = 0))), "'lt' must be a life table .*got a list"),
    list(quote(lifespanVariation(lt[-8])), "must have the columns of a lifeTable\\(\\) result; missing: 'dx'"),
    list(quote(lifespanVariation(lt[c("age", "mx")])), "missing: 'n', 'ax', 'lx', 'dx', 'ex'"),
    list(quote(lifespanVariation(transform(lt, ex = as.character(ex)))), "Column 'ex' of argument 'lt' must be numeric \\(double or integer\\), got a character vector"),
    list(quote(lifespanVariation(`[[<-`(lt, "dx", value = structure(lt$dx, class = "integer64")))), "Column 'dx' of argument 'lt' must be numeric .*got an integer64 vector; convert it"),
    list(quote(lifespanVariation(lt, from = structure(5, class = "integer64"))), "'from' must be one age or several \\(finite numbers, each once\\), or \"all\"; got an integer64 vector"),
    list(quote(lifespanVariation(lt, from = 3)), "'from' must be one of the ages of every table; got 3, which is not an age of the table \\(ages 0, 1, 5, 10\\)"),
    list(quote(lifespanVariation(two, from = 2)), "not an age of table 'a'"),
    list(quote(lifespanVariation(lifeTable(long, by = "pop"), from = 2)), "not an age of table pop = A"),
    list(quote(lifespanVariation(lt, from = "5")), "'from' must be one age or several .*got a character vector"),
    list(quote(lifespanVariation(lt, from = c(0, 5, 0))), "'from' must be one age or several .*got a vector of 3 values with 0 twice"),
    list(quote(lifespanVariation(lt, from = c(0, NA))), "'from' must be one age or several .*got a vector of 2 values not all finite"),
    list(quote(lifespanVariation(lt, from = c(0, 3))), "'from' must be one of the ages of every table; got 3"),
    list(quote(lifespanVariation(lt, measures = "gin")), "'measures' must name some of \"e\", \"edagger\", \"H\", \"sd\", \"var\", \"cv\", \"gini\", \"theil\", \"mld\"; got \"gin\""),
    list(quote(lifespanVariation(lt, measures = character(0))), "'measures' must name some of .*got none"),
    list(quote(lifespanVariation(lt, measures = 1)), "'measures' must name some of .*got a double vector"),
    list(quote(lifespanVariation(lt, from = NA_real_)), "'from' must be one age or several .*got a vector of 1 value \\(NA\\)"),
    list(quote(lifespanVariation(lt, from = matrix(5))), "'from' must be one age or several .*got a 1 x 1 matrix \\(5\\); pass it as a number, such as from = 65"),
    list(quote(lifespanVariation(lt, ci = NULL)), "^Argument 'ci' must be \"none\" or \"poisson\", in any case; got NULL; Chiang's method gives intervals for ex only: see lifeTable\\(\\)\\.$"),
    list(quote(lifespanVariation(counted, ci = NULL)), "'ci' must be \"none\" or \"poisson\", in any case; got NULL"),
    list(quote(lifespanVariation(counted, ci = "Chiang")), "^Argument 'ci' must be \"none\" or \"poisson\", in any case; got \"Chiang\"; Chiang's method gives intervals for ex only: see lifeTable\\(\\)\\.$"),
    list(quote(lifespanVariation(counted, ci = NA)), "^Argument 'ci' must be \"none\" or \"poisson\", in any case; got a logical vector\\.$"),
    list(quote(lifespanVariation(counted, ci = c("none", "poisson"))), "^Argument 'ci' must be \"none\" or \"poisson\", in any case; got a character vector\\.$"),
    list(quote(lifespanVariation(counted, ci = "Wald")), "^Argument 'ci' must be \"none\" or \"poisson\", in any case; got \"Wald\"\\.$"),
    list(quote(lifespanVariation(closed, ci = "poisson")), "'ci' must be \"none\" for a table with a closeout \\(the attribute 'closeout' of 'lt'\\): its fitted ages and new open interval have no deaths of their own"),
    list(quote(lifespanVariation(`[[<-`(lt, "lx", value = -lt$lx))), "^Column 'lx' of argument 'lt' must not be negative; row 1 has lx = -1\\.$"),
    list(quote(lifespanVariation(`[[<-`(lt, "dx", value = c(lt$dx[1:3], -1)))), "Column 'dx' of argument 'lt' must not be negative; row 4 has dx = -1"),
    list(quote(lifespanVariation(`[[<-`(lt, "ax", value = -lt$ax))), "Column 'ax' of argument 'lt' must not be negative; row 1"),
    list(quote(lifespanVariation(rbind(lt, lt))), "each table's rows together, ages increasing; row 5 \\(age 0\\) follows age 10 of the same table, its open interval \\(n = Inf\\)\\. The columns before 'age' tell tables apart, and 'lt' has none")
  )
  for (case in cases) {
    expect_error(expect_no_warning(eval(case[[1]])), case[[2]], label = deparse(case[[1]])[1])
  }
  # A key column with an empty name still tells the tables apart.
  unnamed <- two
  names(unnamed)[1] <- ""
  expect_equal(lifespanVariation(unnamed, measures = "gini")$gini,
               lifespanVariation(two, measures = "gini")$gini)
  # No tables at all: no rows, with or without simulated intervals.
  none <- lifespanVariation(counted[0, ], ci = "poisson", draws = 5, seed = 1)
  expect_identical(dim(none), c(0L, 16L))
})

# Every measure of one table from row f, straight from its definition over
# the rows x >= f, with t(x) = (x + a(x)) - from the years lived from the
# start age by those dying in row x; the Gini's double sum written out.
directMeasures <- function(one, f) {
  nAge <- nrow(one)
  r <- f:nAge
  t <- (one$age[r] + one$ax[r]) - one$age[f]
  d <- one$dx[r]
  l <- one$lx[f]
  e <- one$ex[f]
  v <- sum(d * (t - e)^2) / l
  xlogx <- ifelse(t == 0, 0, (t / e) * log(t / e))
  c(referenceVariation(one$age, one$n, one$ax, one$lx, one$dx, one$ex, one$age[f]),
    var = v, cv = sqrt(v) / e,
    gini = sum(outer(d, d) * abs(outer(t, t, "-"))) / (2 * l^2 * e),
    theil = sum(ifelse(d == 0, 0, d * xlogx)) / l,
    mld = sum(ifelse(d == 0, 0, d * log(e / t))) / l)
}

allMeasures <- c("e", "edagger", "H", "sd", "var", "cv", "gini", "theil", "mld")

test_that("every measure at every age is its definition", {
  aut <- austriaMales1992
  gbr <- gbrFemales2018
  someZero <- aut$mx
  someZero[c(3, 4, 7)] <- 0
  startZero <- aut$ax
  startZero[5] <- 0
  cases <- list(
    "Austrian males" = lifeTable(aut$mx, aut$ax, age = aut$age),
    "British females" = lifeTable(gbr$mx, gbr$ax, age = gbr$age),
    # As published: rounded columns, whose deaths do not add up to l.
    "Austrian males, published" = aut,
    "British females, published" = gbr,
    "zero deaths at some ages" = lifeTable(someZero, aut$ax, age = aut$age),
    "a death at the start age itself" = lifeTable(aut$mx, startZero, age = aut$age),
    "open interval only" = lifeTable(0.2, age = 60),
    "two ages" = lifeTable(c(0.05, 0.3), 0.4, age = c(0, 1)))
  for (name in names(cases)) {
    lt <- cases[[name]]
    got <- lifespanVariation(lt, from = "all", measures = allMeasures)
    expect_identical(names(got), c("age", allMeasures), label = name)
    expect_identical(got$age, as.double(lt$age), label = name)
    for (f in seq_len(nrow(lt))) {
      want <- directMeasures(lt, f)
      have <- unlist(got[f, allMeasures])
      label <- paste0(name, ", age ", lt$age[f])
      finite <- is.finite(want)
      expect_identical(is.finite(have), finite, label = label)
      expect_identical(have[!finite], want[!finite], label = label)
      # Exact zeros (the open interval alone, where every death is at one
      # age) come out as rounding of values of the order of 1.
      scale <- pmax(abs(want[finite]), 1)
      expect_lt(max(abs(have[finite] - want[finite]) / scale), 1e-12, label = label)
      # One age alone, and the same age among others, by the same sums.
      single <- lifespanVariation(lt, from = lt$age[f], measures = allMeasures)
      expect_equal(unlist(single[allMeasures]), have, tolerance = 1e-13, label = label)
    }
  }
})

test_that("several ages give the bits of each age alone, every age those of its first", {
  set.seed(5)
  aut <- austriaMales1992
  lt <- lifeTable(aut$mx * matrix(runif(19 * 3, 0.7, 1.3), 19,
                                  dimnames = list(NULL, c("x", "y", "z"))),
                  aut$ax, age = aut$age)
  ages <- c(65, 0, 30)
  many <- lifespanVariation(lt, from = ages, measures = allMeasures)
  expect_identical(names(many), c("table", "age", allMeasures))
  expect_identical(many$table, rep(c("x", "y", "z"), each = 3))
  expect_identical(many$age, rep(c(0, 30, 65), 3))
  for (a in ages) {
    alone <- lifespanVariation(lt, from = a, measures = allMeasures)
    expect_identical(many[many$age == a, allMeasures], `row.names<-`(alone[allMeasures],
                                                                      which(many$age == a)))
  }
  # Today's measures from one age keep their bits with the new ones asked
  # for too, and from = "all" at the first age gives them as well.
  classic <- lifespanVariation(lt)
  every <- lifespanVariation(lt, from = "all", measures = allMeasures)
  first <- every[every$age == 0, ]
  for (m in c("e", "edagger", "H", "sd"))
    expect_identical(first[[m]], classic[[m]], label = m)
  expect_identical(as.list(first[allMeasures]),
                   as.list(lifespanVariation(lt, measures = allMeasures)[allMeasures]))
  expect_identical(lifespanVariation(lt, measures = c("sd", "e")),
                   classic[c("table", "sd", "e")])
  # Theil's index and the mean log deviation go by the same sums at every
  # age whatever the others asked for.
  for (m in c("theil", "mld"))
    expect_identical(every[every$age %in% ages, m], many[[m]], label = m)
})

test_that("tables of different ages each give their own measures at every age", {
  set.seed(12)
  aut <- austriaMales1992
  lens <- c(19, 3, 1, 12, 19)
  parts <- lapply(seq_along(lens), function(t) {
    k <- seq_len(lens[t])
    cbind(table = t, lifeTable(aut$mx[k] * runif(lens[t], 0.8, 1.2), aut$ax[k],
                               age = aut$age[k]))
  })
  lt <- do.call(rbind, parts)
  got <- lifespanVariation(lt, from = "all", measures = allMeasures)
  expect_identical(got$table, rep(seq_along(lens), lens))
  for (t in seq_along(lens)) {
    own <- lifespanVariation(parts[[t]], from = "all", measures = allMeasures)
    expect_identical(got[got$table == t, allMeasures],
                     `row.names<-`(own[allMeasures], which(got$table == t)))
  }
  some <- lifespanVariation(lt[lt$table != 3, ], from = c(0, 1), measures = c("gini", "mld"))
  expect_identical(some$table, rep(c(1L, 2L, 4L, 5L), each = 2))
  expect_error(lifespanVariation(lt, from = c(0, 1)), "not an age of table 3")
})

test_that("simulated intervals come for every measure at every age asked for", {
  aut <- austriaMales1992
  lt <- lifeTable(data.frame(age = aut$age, deaths = aut$D, exposure = aut$N),
                  ax = "cd", sex = "male")
  two <- lifeTable(data.frame(pop = rep(c("a", "b"), each = 19), age = aut$age,
                              deaths = c(aut$D, round(aut$D * 0.8)),
                              exposure = aut$N), by = "pop")
  # The default measures from one age go by their own sums, the others by
  # those of several ages: both give the same draws.
  for (m in list(c("gini", "e", "theil"), measures)) for (x in list(lt, two)) {
    both <- lifespanVariation(x, from = c(0, 65), measures = m, ci = "poisson",
                              draws = 50, seed = 3)
    keys <- names(x)[seq_len(match("age", names(x)) - 1L)]
    expect_identical(names(both), c(keys, "age", paste0(rep(m, each = 4),
                                                       c("", "_se", "_lower", "_upper"))))
    for (a in c(0, 65)) {
      alone <- lifespanVariation(x, from = a, measures = m, ci = "poisson",
                                 draws = 50, seed = 3)
      rows <- both[both$age == a, names(alone)[-seq_along(keys)]]
      expect_identical(unname(as.list(rows)), unname(as.list(alone[-seq_along(keys)])))
    }
    expect_true(all(both[[m[1]]] <= both[[paste0(m[1], "_upper")]] &
                      both[[paste0(m[1], "_lower")]] <= both[[m[1]]]))
    # The draws drawn again are counted per table, not per age.
    expect_identical(names(attr(both, "redrawn")), c(keys, "redrawn"))
    expect_identical(nrow(attr(both, "redrawn")), if (length(keys)) 2L else 1L)
  }
  # The default measures from one age keep the draws of today's statistic:
  # e's interval is lifeTable()'s.
  classic <- lifespanVariation(lt, ci = "poisson", draws = 50, seed = 3)
  again <- lifespanVariation(lt, from = "all", ci = "poisson", draws = 50, seed = 3)
  expect_identical(unlist(again[1, names(classic)]), unlist(classic[1, ]))
  expect_identical(classic$e_lower,
                   lifeTable(data.frame(age = aut$age, deaths = aut$D, exposure = aut$N),
                             ax = "cd", sex = "male", ci = "poisson", draws = 50,
                             seed = 3)$ex_lower[1])
})

test_that("a value missing at one age leaves NA only in the measures that read it", {
  # Every measure from age x reads the rows x and above only: a missing
  # death count, ax or ex at age 40 (row 10) leaves those from 45 up as
  # they were, and those from 40 down NA where their definition reads it
  # (every age alone says which), at every age as from that age alone.
  aut <- austriaMales1992
  lt <- lifeTable(aut$mx, aut$ax, age = aut$age)
  whole <- lifespanVariation(lt, from = "all", measures = allMeasures)
  spread <- setdiff(allMeasures, "e")
  for (col in c("dx", "ax", "ex")) {
    holed <- lt
    holed[[col]][10] <- NA
    got <- lifespanVariation(holed, from = "all", measures = allMeasures)
    expect_identical(got[11:19, ], whole[11:19, ], label = col)
    if (col != "ex")
      expect_true(all(is.na(unlist(got[1:10, spread]))), label = col)
    for (f in 1:10) {
      alone <- unlist(lifespanVariation(holed, from = lt$age[f], measures = allMeasures))
      have <- unlist(got[f, allMeasures])
      label <- paste(col, "missing, from age", lt$age[f])
      expect_identical(is.na(have), is.na(alone), label = label)
      expect_equal(have, alone, tolerance = 1e-13, label = label)
    }
    # From several ages above the gap, the same as without it.
    expect_identical(lifespanVariation(holed, from = c(45, 80), measures = allMeasures),
                     lifespanVariation(lt, from = c(45, 80), measures = allMeasures),
                     label = col)
  }
  # e missing at the open interval: the variance from below it is no NA.
  holed <- lt
  holed$ex[19] <- NA
  got <- lifespanVariation(holed, from = "all", measures = c("var", "gini"))
  expect_identical(is.na(got$var), rep(c(FALSE, TRUE), c(18, 1)))
  expect_equal(got$var[1:18], whole$var[1:18], tolerance = 1e-13)
})

test_that("more tables than a block holds each give the measures of their own call", {
  # More tables than one block holds, with a(x) shared by all the tables of
  # a block at some ages and not at others: each table keeps the bits of
  # its own call.
  set.seed(17)
  nTab <- velkora:::variationTables + 3L
  ax <- matrix(c(0.1, 2, 2.5), 3, nTab)
  ax[2, ] <- runif(nTab, 1, 3)
  ax[1, 2] <- 0
  lt <- lifeTable(matrix(c(0.02, 0.01, 0.05), 3, nTab) * runif(3 * nTab, 0.5, 2),
                  ax, age = c(0, 1, 5))
  m <- allMeasures
  got <- lifespanVariation(lt, from = "all", measures = m)
  for (t in c(1L, 2L, nTab - 3L, nTab - 2L, nTab)) {
    one <- lt[lt$table == t, ]
    own <- lifespanVariation(one, from = "all", measures = m)
    expect_identical(got[got$table == t, m], `row.names<-`(own[m], which(got$table == t)),
                     label = paste("table", t))
  }
  # The death at the start of table 2 (a = 0) makes its deviation infinite.
  expect_identical(got$mld[got$table == 2L][1], Inf)
})
