# The values behind the columns: a x m and rates that would break the
# chain of survivors, and the open interval's limits.

test_that("ax at or above 1/mx in a closed interval is an error naming table and age", {
  mx <- cbind(f = c(0.01, 0.3, 0.2), m = c(0.01, 0.3, 0.5))
  long <- data.frame(pop = rep(c("A", "B"), each = 3), age = c(0, 1, 5),
                     mx = c(0.01, 0.1, 0.3, 0.01, 0.8, 0.3))
  # One value in the last place below 1/m: a m rounds to 1, but q rounds
  # above 1.
  m <- as.numeric("0x1.e956c80cccccep-1")
  a <- as.numeric("0x1.0bdaef51c1b63p+0")
  cases <- list(
    # The midpoint rule's 2.5 in 5-year groups at old ages.
    list(quote(lifeTable(c(0.3, 0.45, 0.6), age = c(90, 95, 100))),
         "the table, age 95 has ax = 2.5 with mx = 0.45, and 1/mx = 2.222222"),
    # A given ax, the widths recycling down the tables.
    list(quote(lifeTable(mx, c(0.5, 3.5, NA), age = c(0, 1, 5))),
         "table 'f', age 1 has ax = 3.5 with mx = 0.3, and 1/mx = 3.333333"),
    list(quote(lifeTable(mx, matrix(c(0.5, 3, 0, 0.5, 3.5, 0), 3), age = c(0, 1, 5))),
         "table 'm', age 1 has ax = 3.5 with mx = 0.3"),
    # Coale-Demeny's 4a1 = 1.352 above m0 = 0.107.
    list(quote(lifeTable(c(0.2, 0.8, 0.3), "cd", sex = "m", age = c(0, 1, 5))),
         "the table, age 1 has ax = 1.352 with mx = 0.8, and 1/mx = 1.25"),
    list(quote(lifeTable(long, by = "pop")),
         "table pop = B, age 1 has ax = 2 with mx = 0.8, and 1/mx = 1.25"),
    list(quote(lifeTable(c(0.1, m, 0.3), c(0.5, a, 0), nx = c(1, 5))),
         "the table, age 1 has ax = 1.0463094305611882 with mx = 0.9557402, and 1/mx = 1.0463094305611882 \\(this close to 1/mx, qx rounds above 1\\)"),
    # a m a few units in the last place above 1: enough digits to tell ax
    # from 1/mx.
    list(quote(lifeTable(c(0.3, 0.4 * (1 + 4 * .Machine$double.eps), 0.6), age = c(90, 95, 100))),
         "the table, age 95 has ax = 2.5 with mx = 0.4, and 1/mx = 2.4999999999999978\\.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
    expect_error(eval(case[[1]]), paste(
      "^Argument 'ax' must stay below 1/mx in every closed interval .*",
      "Close the table at a lower open age, or give ax below 1/mx"),
      label = deparse(case[[1]])[1])
  }
})

test_that("ax a few units in the last place outside [0, n] is shown with the digits that tell them apart", {
  aut <- austriaMales1992
  over <- replace(aut$ax, 3, 5 * (1 + 2 * .Machine$double.eps))
  cases <- list(
    list(quote(lifeTable(aut$mx, over, age = aut$age)),
         "the table, age 5 has ax = 5.0000000000000018 with n = 5\\.$"),
    list(quote(lifeTable(data.frame(age = aut$age, mx = aut$mx, ax = over))),
         "the table, age 5 has ax = 5.0000000000000018 with n = 5\\.$"),
    list(quote(decomposeE0(aut$mx, aut$mx * 0.9, ax = over, age = aut$age)),
         "age 5 has ax = 5.0000000000000018 with n = 5\\.$"),
    # Values far apart keep the short form.
    list(quote(lifeTable(aut$mx, replace(aut$ax, 3, 5.5), age = aut$age)),
         "the table, age 5 has ax = 5.5 with n = 5\\.$"),
    list(quote(lifeTable(aut$mx, replace(aut$ax, 3, -1e-300), age = aut$age)),
         "the table, age 5 has ax = -1e-300 with n = 5\\.$"))
  for (case in cases)
    expect_error(eval(case[[1]]), paste0("must lie between 0 and the interval's width n .*",
                                         case[[2]]), label = deparse(case[[1]])[1])
})

test_that("rates that look scaled per 1000 or per 100000 are named so in the error", {
  aut <- austriaMales1992
  perThousand <- aut$mx * 1000
  # Per 100000, the child rates too are above 1; from age 30 on per 1000,
  # the first rate is; most of them from a first rate below 1.
  most <- c(0.5, perThousand[8:19])
  cases <- list(
    list(quote(lifeTable(perThousand, age = aut$age)),
         "the table, age 0 has ax = 0.5 .*\\(mx = 8.742827 at the youngest age\\)"),
    list(quote(lifeTable(aut$mx * 1e5, "hmd", sex = "m", age = aut$age)),
         "the table, age 0 has ax = 0.29915 .*\\(mx = 874.2827 at the youngest age\\)"),
    list(quote(lifeTable(perThousand[8:19], age = aut$age[8:19])),
         "the table, age 30 .*\\(mx = 1.360179 at the youngest age\\)"),
    list(quote(lifeTable(most, nx = 5)), "\\(12 of 13 rates above 1\\)"),
    list(quote(lifeTable(cbind(a = aut$mx, b = perThousand), age = aut$age)), "table 'b', age 0 .*youngest age\\)"),
    list(quote(lifeTable(data.frame(age = aut$age, deaths = aut$D * 1000, exposure = aut$N))),
         "the table, age 0 .*youngest age\\)"),
    # Populations in thousands, as many published sources give them.
    list(quote(lifeTable(data.frame(age = aut$age, deaths = aut$D, exposure = aut$N / 1000),
                         ci = "none")),
         "the table, age 0 .*youngest age\\)"),
    # All tables' widths at once, as the decompositions check them.
    list(quote(velkora:::checkAxRates(rep(2.5, 6), c(0.01, 0.02, 0.9, 2, 3, 4), c(5, 5, Inf, 5, 5, Inf), function(k) paste("value", k))),
         "value 4 has ax = 2.5 .*\\(mx = 2 at the youngest age\\)"))
  for (case in cases)
    expect_error(eval(case[[1]]), paste0(
      "^Argument 'ax' must stay below 1/mx .*", case[[2]],
      ": rates per 1000 or per 100000 must be divided by that number first, ",
      "and counts give deaths and exposure in the same unit \\(persons and ",
      "person-years, not thousands of them\\)\\.$"),
      label = deparse(case[[1]])[1])
  # Rates as they are: no such hint, whichever table fails.
  expect_error(lifeTable(cbind(aut$mx, replace(aut$mx, 18, 0.5)), aut$ax, age = aut$age),
               "table 2, age 80 .*Close the table at a lower open age")
  expect_error(velkora:::checkAxRates(rep(2.5, 6), c(0.01, 0.5, 0.9, 0.01, 0.02, 4), c(5, 5, Inf, 5, 5, Inf), function(k) paste("value", k)),
               "value 2 has ax = 2.5 .*Close the table at a lower open age")
})

test_that("ax exactly 1/mx is all deaths in the interval, not an error", {
  # 2.5 * 0.4 is 1: q is 1, nobody lives past age 95.
  lt <- lifeTable(c(0.3, 0.4, 0.6), age = c(90, 95, 100), radix = 1)
  expect_identical(lt$qx[2:3], c(1, 1))
  expect_identical(lt$px[2:3], c(0, 0))
  expect_identical(lt$lx[3], 0)
  expect_identical(lt$dx[2], lt$lx[2])
  expect_identical(lt$Lx[2], lt$lx[2] * 2.5)
  expect_identical(lt$Lx[3], 0)
  expect_true(all(lt[c("qx", "px", "lx", "dx", "Lx", "Tx")] >= 0))
  # No one is left at 100: no life expectancy there.
  expect_true(is.nan(lt$ex[3]))
  expect_true(all(is.finite(lt$ex[1:2])))
  # The same in a table among others, and with ax given.
  many <- lifeTable(cbind(c(0.3, 0.4, 0.6), c(0.3, 0.2, 0.6)), c(2.5, 2.5, NA),
                    age = c(90, 95, 100), radix = 1)
  expect_identical(many$ex[1:3], lt$ex)
})

test_that("infinite or overflowing rates in a closed interval are errors naming table and age", {
  mx <- cbind(a = c(0.01, 0.02, 0.3), b = c(0.01, Inf, 0.3))
  long <- data.frame(pop = rep(c("A", "B"), each = 3), age = c(0, 1, 5),
                     mx = c(0.01, 0.02, 0.3, 0.01, 1e308, 0.3))
  cases <- list(
    list(quote(lifeTable(mx, age = c(0, 1, 5))), "table 'b', age 1 has mx = Inf with n = 4"),
    # a = 0: q would be 1 were n m finite.
    list(quote(lifeTable(c(0.01, 1e308, 0.3), c(0.1, 0, NA), age = c(0, 5, 10))),
         "the table, age 5 has mx = 1e\\+308 with n = 5"),
    list(quote(lifeTable(c(0.01, 1e308, 0.3), "hmd", sex = "f", age = c(0, 1, 5))),
         "the table, age 1 has mx = 1e\\+308 with n = 4"),
    list(quote(lifeTable(long, by = "pop")), "table pop = B, age 1 has mx = 1e\\+308 with n = 4")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0(
      "^Rates must be finite in every closed interval, and small enough that ",
      "n \\* mx is a finite number: ", case[[2]], ". An infinite rate is allowed in ",
      "the open interval"), label = deparse(case[[1]])[1])
  }
})

test_that("an infinite rate in the open interval means all die on reaching it", {
  lt <- lifeTable(c(0.01, 0.02, Inf), age = c(0, 1, 5), radix = 1)
  finite <- lifeTable(c(0.01, 0.02, 0.3), age = c(0, 1, 5), radix = 1)
  expect_identical(lt$ax[3], 0)
  expect_identical(lt$Lx, c(finite$Lx[1:2], 0))
  expect_identical(lt$Tx[3], 0)
  expect_identical(lt$ex[3], 0)
  expect_identical(lt$ex[1], (finite$Lx[1] + finite$Lx[2]) / 1)
  expect_false(anyNA(lt))
})

test_that("NaN rates flow through like NA, and do not trip the checks", {
  mx <- cbind(c(0.01, NaN, 0.02, 0.3), c(0.01, 0.002, 0.02, NA))
  lt <- lifeTable(mx, c(0.1, 1.5, 2.5, NA), nx = c(1, 4, 5))
  first <- lt[lt$table == 1, ]
  second <- lt[lt$table == 2, ]
  expect_false(anyNA(first$lx[1:2]))
  expect_true(all(is.na(first$lx[3:4])))
  expect_true(all(is.na(first$ex)))
  expect_false(anyNA(second[1:3, c("qx", "px", "lx", "dx")]))
  expect_true(all(is.na(second$ex)))
})

test_that("checkAxRates() serves whole tables with one grid's widths", {
  check <- velkora:::checkAxRates
  where <- function(k) velkora:::tableAge(k, 3L, c("x", "y"), c(0, 1, 5))
  mx <- c(0.01, 0.02, Inf, 0.01, 0.3, 0.3)
  # The open interval's a is anything and its rate may be infinite; NA or
  # Inf stand for its width.
  for (width in list(c(1, 4, Inf), c(1, 4, NA), c(1, 4, Inf, 1, 4, Inf))) {
    expect_null(check(c(0.5, 2, NA, 0.5, 3.3, -1), mx, width, where))
    expect_error(check(c(0.5, 2, NA, 0.5, 3.4, 0), mx, width, where),
                 "table 'y', age 1 has ax = 3.4 with mx = 0.3, and 1/mx = 3.333333")
  }
  expect_error(check(rep(0.5, 6), replace(mx, 2, 1e308), c(1, 4, Inf), where),
               "table 'x', age 1 has mx = 1e\\+308 with n = 4")
  expect_null(check(c(NA, 2, 0, 0.5, 2, 0), c(0.01, NA, 1, NaN, 0.3, 1), c(1, 4, Inf), where))
})

test_that("a grid without tables gives empty columns", {
  lt <- lifeTable(matrix(0.1, 3, 0), ax = 0.5, age = c(0, 1, 5))
  expect_identical(nrow(lt), 0L)
  expect_identical(lt$ex, numeric(0))
})

test_that("columns scaled in place leave the inputs and earlier results alone", {
  mx <- matrix(c(0.01, 0.02, 0.3, 0.02, 0.04, 0.5), 3)
  ax <- matrix(c(0.2, 2, 0, 0.3, 1.5, 0), 3)
  keep <- list(mx = mx + 0, ax = ax + 0)
  lx1 <- lifeTable(mx, ax, age = c(0, 1, 5), radix = 1)
  first <- lifeTable(mx, ax, age = c(0, 1, 5), radix = 3)
  again <- lifeTable(mx, ax, age = c(0, 1, 5), radix = 3)
  expect_identical(list(mx = mx, ax = ax), keep)
  expect_identical(again, first)
  for (col in c("lx", "dx", "Lx", "Tx")) expectSameBits(first[[col]], lx1[[col]] * 3)
  expectSameBits(first$ex, lx1$ex)
})

test_that("the table column names or numbers each table's rows", {
  for (nCol in c(0L, 1L, 2L, 5L)) {
    mx <- matrix(0.1, 3, nCol)
    expect_identical(lifeTable(mx, 0.5, age = c(0, 1, 5))$table,
                     rep(seq_len(nCol), each = 3), label = paste(nCol, "tables"))
    if (!nCol) next
    colnames(mx) <- letters[seq_len(nCol)]
    expect_identical(lifeTable(mx, 0.5, age = c(0, 1, 5))$table,
                     rep(letters[seq_len(nCol)], each = 3))
  }
  # One age per table.
  expect_identical(lifeTable(matrix(0.1, 1, 4), age = 0)$table, 1:4)
})

test_that("long data come as they are whatever the class of their keys", {
  rates <- c(0.01, 0.002, 0.3, 0.02, 0.004, 0.5)
  keys <- list(date = as.Date(c("2020-01-01", "2021-01-01")),
               factor = factor(c("b", "a"), levels = c("b", "a")),
               named = c(x = 1.5, y = -0))
  for (name in names(keys)) {
    long <- data.frame(age = c(0, 1, 5, 0, 1, 5), mx = rates)
    long$key <- rep(keys[[name]], each = 3)
    lt <- lifeTable(long, by = "key")
    expect_identical(lt$key, long$key, label = name)
    for (t in 1:2) {
      alone <- lifeTable(rates[3 * t - 2:0], age = c(0, 1, 5))
      expect_identical(lt$ex[3 * t - 2:0], alone$ex, label = paste(name, t))
    }
  }
  # Equal values of one key in two places are one table's rows apart: not regular.
  long <- data.frame(key = as.Date("2020-01-01") + c(0, 0, 0, 1, 1, 0),
                     age = c(0, 1, 5, 0, 1, 5), mx = rates)
  expect_error(lifeTable(long, by = "key"), "Ages must increase strictly")
})

test_that("one plain vector of rates gives what the general path gives, errors included", {
  # Names that are not age labels send the same vector down the general
  # path (the result drops them), so the two can be compared call by call.
  general <- function(mx, ...) {
    names(mx) <- sprintf("v%d", seq_along(mx))
    lifeTable(mx, ...)
  }
  same <- function(...) {
    fast <- tryCatch(lifeTable(...), error = conditionMessage)
    slow <- tryCatch(general(...), error = conditionMessage)
    expect_identical(fast, slow)
    fast
  }
  set.seed(7)
  nx <- c(1, 4, rep(5, 18))
  age <- c(0, cumsum(nx))
  for (i in 1:25) {
    mx <- exp(-9 + 0.4 * seq_along(age) + runif(length(age)))
    if (i %% 5 == 0) mx[sample(length(mx), 1)] <- NA
    ax <- pmin(c(nx, 1), 1 / mx) * runif(length(age))
    rule <- c("midpoint", "hmd", "cd")[i %% 3 + 1]
    sex <- c("male", "f")[i %% 2 + 1]
    expect_s3_class(same(mx, ax, age = age), "lifeTable")
    same(mx, rule, sex = sex, age = age, radix = i)
    same(mx, ax, nx = nx)
    same(mx, 0.4, nx = c(nx, Inf), radix = 1L)
    same(mx / 3, rule, sex = sex, nx = 5)
  }
  mx <- c(0.01, 0.002, 0.3, 0.5)
  errors <- list(
    list(-mx, age = c(0, 1, 5, 10)),
    list(mx, c(0.5, 6, 2, 0), age = c(0, 1, 5, 10)),
    list(mx * 10, age = c(0, 1, 5, 10)),
    list(c(mx[-4], Inf, 1), age = c(0, 1, 5, 10, 15)),
    list(mx, age = c(0, 5, 1, 10)),
    list(mx, age = c(0, 1, NA, 10)),
    list(mx, age = c(0, 1, 5)),
    list(mx, nx = c(1, 4, -5)),
    list(mx, nx = c(1, 4, 5), age = c(0, 1, 6, 10)),
    list(mx),
    list(mx, "hmd", age = c(0, 1, 5, 10)),
    list(mx, "cd", sex = "x", age = c(0, 1, 5, 10)),
    list(mx, "other", age = c(0, 1, 5, 10)),
    list(mx, 1:3, age = c(0, 1, 5, 10)),
    list(mx, factor(1:4), age = c(0, 1, 5, 10)),
    list(mx, age = c(0, 1, 5, 10), radix = -1),
    list(mx, age = c(0, 1, 5, 10), sex = 2),
    list(numeric(0), nx = 1)
  )
  for (args in errors) {
    msg <- do.call(same, args)
    expect_type(msg, "character")
  }
})
