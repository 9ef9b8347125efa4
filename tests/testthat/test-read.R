# Reading ages, widths, keys and sex, and grouping long data into tables
# and grids.

test_that("each table of long data has the bits of the same table alone", {
  # Ages and widths that print alike but differ in their last bits.
  a <- data.frame(pop = "A", age = c(0, 0.3, 1), n = c(0.3, 0.7, Inf),
                  mx = c(0.02, 0.01, 0.2))
  b <- data.frame(pop = "B", age = c(0, 0.1 + 0.2, 1), mx = a$mx)
  c <- data.frame(pop = "C", age = a$age, n = c(0.1 + 0.2, 0.7, Inf), mx = a$mx)
  b$n <- c(0.1 + 0.2, 1 - (0.1 + 0.2), Inf)
  parts <- list(A = a, B = b, C = c)
  alone <- lapply(parts, function(p) lifeTable(p, by = "pop"))
  expect_false(identical(alone$A$n, alone$C$n))
  both <- do.call(rbind, parts)
  for (rows in list(1:9, 9:1, c(4, 1, 7, 5, 2, 8, 6, 3, 9))) {
    lt <- lifeTable(both[rows, ], by = "pop")
    for (p in names(parts)) {
      got <- lt[lt$pop == p, ]
      rownames(got) <- NULL
      expect_identical(got, alone[[p]])
    }
  }
  # Keys that print alike are different tables.
  keyed <- rbind(transform(a, pop = 0.3), transform(a, pop = 0.1 + 0.2))
  expect_identical(lifeTable(keyed, by = "pop")$pop, keyed$pop)
  # Factor keys with an NA level are a table of their own.
  f <- rbind(a, transform(a, pop = NA))
  f$pop <- factor(f$pop)
  lt <- lifeTable(f[c(4:6, 1:3), ], by = "pop")
  expect_identical(as.character(lt$pop), rep(c(NA, "A"), each = 3))
  expect_identical(lt$ex[1:3], lt$ex[4:6])
})

test_that("grids carry the values and counts of their own tables", {
  long <- data.frame(pop = c("x", "y", "y", "x", "z", "z"),
                     age = c(0, 0, 5, 5, 0, 1), mx = 1:6 / 10,
                     deaths = as.double(1:6), exposure = 10)
  tabs <- velkora:::longGrids(long["pop"], long$age, NULL,
                              list(mx = long$mx, deaths = long$deaths))
  expect_identical(tabs$keys, list(pop = c("x", "y", "z")))
  expect_identical(tabs$order, c(1L, 4L, 2L, 3L, 5L, 6L))
  expect_length(tabs$grids, 2L)
  g <- tabs$grids[[1L]]
  expect_identical(g[c("age", "n", "tables")], list(age = c(0, 5), n = c(5, Inf), tables = 1:2))
  expect_identical(g$deaths, c(1, 4, 2, 3))
  expect_identical(g$where(3), "table pop = y, age 0")
  expect_identical(tabs$grids[[2L]]$mx, c(0.5, 0.6))
  expect_identical(tabs$grids[[2L]]$pos, 5:6)
  # With a rule: each grid's rates, counts, rule and the sex of its tables.
  tabs <- velkora:::lifeTableGrids(long, "pop", ax = "hmd", sex = c("m", "f", "m"))
  g <- tabs$grids[[1L]]
  expect_identical(g[c("rule", "sex")], list(rule = "hmd", sex = c("male", "female")))
  expect_null(g$ax)
  expect_identical(g$mx, g$deaths / 10)
  expect_identical(g$exposure, rep(10, 4))
  expect_identical(tabs$grids[[2L]]$sex, "male")
  # The tables of a result fall in the grids of the data it came from.
  lt <- lifeTable(long, by = "pop")
  bounds <- velkora:::resultTables(lt["pop"], lt$age, lt$n)
  expect_identical(bounds[c("start", "end")], list(start = c(1L, 3L, 5L), end = c(2L, 4L, 6L)))
  expect_null(bounds$nAge)
  again <- velkora:::resultGrids(lt["pop"], lt$age, lt$n, bounds, list(deaths = lt$deaths))
  sorted <- velkora:::longGrids(long["pop"], long$age, NULL, list(deaths = long$deaths))
  strip <- function(g) g[c("age", "n", "nAge", "tables", "deaths")]
  expect_identical(lapply(again$grids, strip), lapply(sorted$grids, strip))
  expect_identical(again$grids[[2L]]$pos, 5:6)
  expect_identical(velkora:::resultTables(lt["pop"][1:4, , drop = FALSE],
                                          lt$age[1:4], lt$n[1:4])$nAge, 2L)
})

test_that("ages come as numbers or as labels such as 1-4 and 85+", {
  mx <- c(0.01, 0.002, 0.05)
  want <- lifeTable(mx, age = c(0, 1, 5))
  for (age in list(c("0", "1-4", "5+"), factor(c("0", "1-4", "5+"), c("5+", "0", "1-4")),
                   c(" 0", "[1,5)", "5 and over")))
    expect_identical(lifeTable(mx, age = age), want)
  long <- data.frame(pop = rep(c("A", "B"), each = 3), age = c("0", "1-4", "5+"),
                     mx = mx)
  expect_identical(lifeTable(long, by = "pop")$ex, rep(want$ex, 2))
  long$age <- factor(long$age)
  expect_identical(lifeTable(long, by = "pop")$age, rep(c(0, 1, 5), 2))
  expect_error(lifeTable(mx, age = c("0", "one", "5+")),
               "Argument 'age' must hold numbers or age labels .*; value 2 is \"one\"")
  expect_error(lifeTable(transform(long, age = c("0", NA, "5+")), by = "pop"),
               "Column 'age' must not hold NA, found at row 2")
})

test_that("missing widths are errors naming the table and the age", {
  mx <- c(0.01, 0.002, 0.005, 0.05)
  long <- data.frame(pop = rep(c("A", "B"), each = 4), age = c(0, 1, 5, 10),
                     n = c(1, 4, 5, NA, 1, NA, 5, NA), mx = mx)
  m <- cbind(mx, mx)
  cases <- list(
    list(quote(lifeTable(mx, nx = c(1, 4, NA))), "'nx' must hold positive, finite widths .*the interval from age 5 \\(number 3\\) has NA"),
    list(quote(lifeTable(mx, nx = c(1, NA, 5), age = c(0, 1, 5, 10))), "'nx' must hold positive, finite widths .*the interval from age 1 has NA"),
    list(quote(lifeTable(long, by = "pop")), "Column 'n' must hold positive, finite widths .*; table pop = B, the interval from age 1 has NA"),
    list(quote(decomposeE0(m, m * 0.9, nx = c(1, NA, 5))), "'nx' must hold positive, finite widths .*from age 1 \\(number 2\\) has NA"),
    list(quote(decomposeE0(m, m * 0.9, nx = c(1, NA, 5), age = c(0, 1, 5, 10))), "'nx' must hold positive, finite widths .*from age 1 has NA"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # The open interval's width is never used: NA is fine there.
  expect_identical(lifeTable(long[1:4, ], by = "pop")$n, c(1, 4, 5, Inf))
})

test_that("'by', 'sex' and table names that would mislead are refused", {
  long <- data.frame(pop = rep(c("A", "B"), each = 3), age = c(0, 1, 5),
                     mx = c(0.01, 0.002, 0.2, 0.02, 0.003, 0.3), ex = 1)
  long$l <- list(1, 2, 3, 4, 5, 6)
  long$m <- matrix(1:12, 6)
  long$d <- data.frame(x = 1:6)
  mx <- matrix(long$mx, 3, dimnames = list(NULL, c("f", "f")))
  cases <- list(
    list(quote(lifeTable(long, by = "ex")), "'by' must not name a column that the life table reads or writes .*got 'ex'"),
    list(quote(lifeTable(long, by = c("pop", "mx"))), "got 'mx'"),
    list(quote(lifeTable(transform(long, ex_se = 1), by = "ex_se")), "got 'ex_se'"),
    list(quote(lifeTable(transform(long, ex_lower = 1), by = c("pop", "ex_lower"))), "got 'ex_lower'"),
    list(quote(lifeTable(transform(long, ex_upper = pop), by = "ex_upper")), "got 'ex_upper'"),
    list(quote(lifeTable(long, by = "age")), "got 'age'"),
    list(quote(lifeTable(transform(long, Age = age, age = NULL), by = "Age")), "got 'Age'"),
    list(quote(lifeTable(long, by = c("pop", "pop"))), "'by' must name each column once; 'pop' comes more than once"),
    list(quote(lifeTable(long, by = 1L)), "'by' must name columns of the data \\(a character vector\\), got an integer vector"),
    list(quote(lifeTable(long, by = "l")), "Column 'l' named in 'by' must be a vector of keys .*got a list"),
    list(quote(lifeTable(long, by = "m")), "Column 'm' named in 'by' must be a vector of keys .*got a 6 x 2 matrix"),
    list(quote(lifeTable(long, by = "d")), "Column 'd' named in 'by' must be a vector of keys .*got a data frame"),
    list(quote(lifeTable(unname(mx), nx = 1, sex = "junk")), "'sex' must be \"male\" or \"female\"; got \"junk\""),
    list(quote(lifeTable(unname(mx), "midpoint", nx = 1, sex = c("m", "x"))), "got \"x\" for table 2"),
    list(quote(lifeTable(long, by = "pop", ax = 0.5, sex = "junk")), "got \"junk\""),
    list(quote(lifeTable(long, by = "pop", ax = "hmd", sex = c("m", "f", "m"))), "one value or 2 \\(one per table\\)"),
    list(quote(lifeTable(long, by = "pop", ax = c(0.5, 1))), "'ax' must be a rule name or one number for every closed interval when 'mx' is a data frame .*got a vector of 2 values"),
    list(quote(lifeTable(long, by = "pop", ax = TRUE)), "'ax' must be a rule name or one number .*got a logical vector"),
    list(quote(lifeTable(mx, nx = 1)), "'mx' must have a different column name for each table; 'f' names columns 1 and 2"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("the data frame method takes one sex per table and one ax for all", {
  tab <- austriaMales1992
  long <- data.frame(pop = rep(c("B", "A"), each = 19), age = tab$age,
                     mx = c(tab$mx, tab$mx * 1.1))
  mx <- matrix(long$mx, 19, dimnames = list(NULL, c("B", "A")))
  # Tables in order of first appearance: "B" first.
  got <- lifeTable(long, by = "pop", ax = "cd", sex = c("m", "f"))
  want <- lifeTable(mx, "cd", age = tab$age, sex = c("m", "f"))
  expect_identical(got[-1], want[-1])
  got <- lifeTable(long[38:1, ], by = "pop", ax = 0.5)
  want <- lifeTable(mx[, 2:1], 0.5, age = tab$age)
  expect_identical(got[-1], want[-1])
  expect_identical(attr(got, "axRule"), "given")
})
