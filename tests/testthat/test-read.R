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

test_that("a finite width for the last age is an error: it must be the open interval", {
  # A single-year table cut at 70 by dropping its older rows: its 70 would
  # silently become the open interval (e0 of about 89 for a table of 74).
  g <- gbrFemales2018
  cut <- g[g$age <= 70, c("age", "n", "mx")]
  two <- rbind(data.frame(pop = "A", g[c("age", "n", "mx")]),
               data.frame(pop = "B", g[c("age", "n", "mx")]))
  two$n[222] <- 1
  m <- cbind(g$mx[1:71], g$mx[1:71])
  cases <- list(
    list(quote(lifeTable(cut)), "the table, age 70, width 1 in column 'n'"),
    list(quote(lifeTable(cut, ax = "hmd", sex = "f")), "the table, age 70, width 1 in column 'n'"),
    list(quote(lifeTable(cut$mx, nx = cut$n)), "'nx' gives the last age, 70, width 1\\."),
    list(quote(lifeTable(m, nx = cut$n, age = cut$age)), "'nx' gives the last age, 70, width 1\\."),
    list(quote(lifeTable(cut, closeout = "kannisto")), "the table, age 70, width 1"),
    # Another table of the same grid, in data order or not.
    list(quote(lifeTable(two, by = "pop")), "table pop = B, age 110, width 1 in column 'n'"),
    list(quote(lifeTable(two[c(112:222, 1:111), ], by = "pop")), "table pop = B, age 110, width 1"),
    list(quote(lifeTable(two[222:1, ], by = "pop")), "table pop = B, age 110, width 1"),
    list(quote(decomposeE0(m, m * 0.9, nx = cut$n)), "'nx' gives the last age, 70, width 1"))
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0(
      "^The last row of each table must be its open interval \\(n = Inf, NA or ",
      "no width given\\): ", case[[2]], ".*openAge = (70|110)\\).*",
      "closeout = \"kannisto\""), label = deparse(case[[1]])[1])
  }
  # Inf, NA or no width for the last age; one width for every closed one.
  want <- lifeTable(cut$mx, age = cut$age)
  for (n in list(c(cut$n[-71], Inf), c(cut$n[-71], NA), cut$n[-71], 1))
    expect_identical(lifeTable(cut$mx, nx = n), want)
  expect_identical(lifeTable(transform(cut, n = c(n[-71], NA)))$ex, want$ex)
  expect_identical(lifeTable(transform(cut, n = NULL))$ex, want$ex)
  expect_identical(lifeTable(0.5, nx = 1)$ex, 2)
})

test_that("widths taken from the ages warn where they widen and narrow again", {
  g <- gbrFemales2018
  aut <- austriaMales1992
  five <- data.frame(pop = rep(c("A", "B"), each = 18), age = aut$age[-5],
                     mx = aut$mx[-5])
  where <- "If an age is missing, add it; if the wider interval is meant, give the widths"
  warns <- list(
    # Age 50 left out of a single-year table.
    list(quote(lifeTable(g$mx[-51], age = g$age[-51])),
         "at age 49 in 'age': ages 48, 49, 51 start intervals of 1, 2, 1 years\\. .*as 'nx'\\.$"),
    list(quote(lifeTable(g[-51, c("age", "mx")])),
         "at age 49 in the table: ages 48, 49, 51 start intervals of 1, 2, 1 years\\. .*in a column 'n'"),
    # Age 15 left out of an abridged table, in two tables of one grid.
    list(quote(lifeTable(five, by = "pop")),
         "at age 10 in table pop = A \\(and 1 more table with its ages\\): ages 5, 10, 20 start intervals of 5, 10, 5 years"),
    # Two ages in a row, then another gap further on.
    list(quote(lifeTable(g$mx[-c(51, 52, 81)], age = g$age[-c(51, 52, 81)])),
         "at age 49 in 'age': ages 48, 49, 52 start intervals of 1, 3, 1 years; again at age 79\\."),
    list(quote(decomposeE0(g$mx[-51], g$mx[-51] * 0.9, age = g$age[-51])),
         "at age 49 in 'age'"),
    # A run of wide intervals between narrower ones.
    list(quote(lifeTable(rep(0.01, 9), age = c(0, 1, 5, 10, 20, 30, 40, 45, 50))),
         "at age 10 in 'age': ages 5, 10, 20, 30, 40 start intervals of 5, 10, 10, 10, 5 years"))
  for (case in warns) {
    expect_warning(eval(case[[1]]), paste0(
      "^Widths taken from the ages widen and narrow again ", case[[2]]),
      label = deparse(case[[1]])[1])
    expect_warning(eval(case[[1]]), where, label = deparse(case[[1]])[1])
  }
  # The table is still computed, with the wider interval.
  lt <- suppressWarnings(lifeTable(g$mx[-51], age = g$age[-51]))
  expect_identical(lt$n[50], 2)
  silent <- list(
    quote(lifeTable(aut$mx, age = aut$age)),
    quote(lifeTable(g$mx, age = g$age)),
    quote(lifeTable(aut[c("age", "mx")])),
    # Widths that only narrow.
    quote(lifeTable(rep(0.01, 8), age = c(0, 15, 20, 25, 30, 35, 40, 45))),
    quote(lifeTable(rep(0.01, 7), age = c(0, 10, 20, 25, 30, 35, 40))),
    quote(lifeTable(rep(0.01, 5), age = c(0, 2, 3, 4, 5))),
    # The last closed interval has none after it to fall back to.
    quote(lifeTable(rep(0.01, 5), age = c(0, 1, 2, 3, 5))),
    # Widths that differ by rounding only.
    quote(lifeTable(rep(0.01, 5), age = c(0, 0.1, 0.2, 0.3, 0.4))),
    # The wider interval made explicit.
    quote(lifeTable(transform(g[-51, c("age", "mx")], n = c(rep(1, 49), 2, rep(1, 59), Inf)))),
    quote(lifeTable(g$mx[-51], nx = c(rep(1, 49), 2, rep(1, 59)), age = g$age[-51])))
  for (case in silent)
    expect_warning(eval(case), NA, label = deparse(case)[1])
})

test_that("'by' may name a column 'table', and 'Sex' is read as 'Age' is", {
  aut <- austriaMales1992
  mx <- cbind(x = aut$mx, y = aut$mx * 1.1)
  lt <- lifeTable(mx, age = aut$age)
  # A result of the matrix method goes back in by its own key.
  back <- lifeTable(lt, by = "table", ax = "midpoint")
  expect_identical(back, lt)
  expect_identical(lifeTable(lt[c(19:1, 38:20), ], by = "table", ax = "midpoint"), lt)
  hmd <- data.frame(Year = 1992, Sex = rep(c("Male", "Female"), each = 19),
                    Age = aut$age, mx = c(mx))
  want <- lifeTable(mx, "hmd", sex = c("m", "f"), age = aut$age)
  got <- lifeTable(hmd, by = "Sex", ax = "hmd")
  expect_identical(got[-1], want[-1])
  expect_identical(lifeTable(transform(hmd, Sex = NULL, sex = Sex), by = "sex",
                             ax = "hmd")[-1], want[-1])
  mixed <- transform(hmd, Year = rep(1:2, each = 19), Sex = c("m", rep("f", 37)))
  expect_error(lifeTable(mixed, by = "Year", ax = "hmd"),
               "Column 'Sex' must hold one value per table: table Year = 1 has more than one")
})

test_that("rule names are read in any case", {
  aut <- austriaMales1992
  counts <- data.frame(age = aut$age, deaths = aut$D, exposure = aut$N)
  pairs <- list(
    list(quote(lifeTable(aut$mx, "CD", sex = "m", age = aut$age)),
         quote(lifeTable(aut$mx, "cd", sex = "m", age = aut$age))),
    list(quote(lifeTable(counts, ax = "Hmd", sex = "M", ci = "Chiang")),
         quote(lifeTable(counts, ax = "hmd", sex = "m"))),
    list(quote(lifeTable(counts, ci = "NONE")), quote(lifeTable(counts, ci = "none"))),
    list(quote(lifeTable(counts, ci = "Poisson", draws = 20, seed = 1)),
         quote(lifeTable(counts, ci = "poisson", draws = 20, seed = 1))),
    list(quote(lifeTable(counts, closeout = "Kannisto", fitFrom = 60, ci = "None")),
         quote(lifeTable(counts, closeout = "kannisto", fitFrom = 60))),
    list(quote(lifeTable(counts, closeout = "NONE", openAge = 80)),
         quote(lifeTable(counts, openAge = 80))),
    list(quote(decomposeE0(aut$mx, aut$mx * 0.9, ax = "MidPoint", age = aut$age)),
         quote(decomposeE0(aut$mx, aut$mx * 0.9, age = aut$age))),
    list(quote(decomposeE0(aut$mx, aut$mx * 0.9, age = aut$age, method = "Horiuchi")),
         quote(decomposeE0(aut$mx, aut$mx * 0.9, age = aut$age, method = "horiuchi"))),
    list(quote(decomposeE0(counts, transform(counts, deaths = deaths * 0.9), method = "ARRIAGA")),
         quote(decomposeE0(counts, transform(counts, deaths = deaths * 0.9)))),
    list(quote(lifespanVariation(lifeTable(counts), ci = "POISSON", draws = 20, seed = 1)),
         quote(lifespanVariation(lifeTable(counts), ci = "poisson", draws = 20, seed = 1))),
    list(quote(ungroupCounts(counts, criterion = "BIC")), quote(ungroupCounts(counts))),
    list(quote(ungroupCounts(counts, criterion = "Aic")),
         quote(ungroupCounts(counts, criterion = "aic"))),
    # Measure names are symbols: another case is read only when one name
    # reads so.
    list(quote(lifespanVariation(lifeTable(counts), measures = c("EDAGGER", "h", "Gini"))),
         quote(lifespanVariation(lifeTable(counts), measures = c("edagger", "H", "gini")))),
    list(quote(decomposeE0(aut$mx, aut$mx * 0.9, age = aut$age, measure = "h")),
         quote(decomposeE0(aut$mx, aut$mx * 0.9, age = aut$age, measure = "H"))),
    list(quote(drawSummary(array(aut$mx, c(19, 1, 2)), age = aut$age, measures = c("EX", "Sd"))),
         quote(drawSummary(array(aut$mx, c(19, 1, 2)), age = aut$age, measures = c("ex", "sd")))))
  for (pair in pairs)
    expect_identical(eval(pair[[1]]), eval(pair[[2]]), label = deparse(pair[[1]])[1])
  expect_error(lifeTable(aut$mx, "Mid", age = aut$age),
               "one of the rules \"midpoint\", \"hmd\", \"cd\", \"un\", \"constant\"; got \"Mid\"")
  expect_error(lifeTable(counts, ci = "Wald"), "'ci' must be .*got \"Wald\"")
  expect_error(lifeTable(counts, closeout = "Kannist"), "got \"Kannist\"")
  expect_error(decomposeE0(aut$mx, aut$mx, age = aut$age, method = "Horiuch"),
               "'method' must be \"arriaga\" or \"horiuchi\", got \"Horiuch\"")
  expect_error(ungroupCounts(counts, criterion = "BICs"), "'criterion' must be .*got \"BICs\"")
  expect_error(lifespanVariation(lifeTable(counts), measures = c("h", "Edager")),
               "got \"Edager\"")
  expect_error(drawSummary(array(aut$mx, c(19, 1, 2)), age = aut$age, measures = c("EX", "ex")),
               "at most once .*got \"EX\", \"ex\"")
})

test_that("an empty value where one is wanted says so, not only its type", {
  aut <- austriaMales1992
  counts <- data.frame(age = aut$age, deaths = aut$D, exposure = aut$N)
  cases <- list(
    list(quote(lifeTable(aut$mx, age = aut$age, radix = numeric(0))), "'radix' must be one .*; got none\\."),
    list(quote(lifeTable(counts, ci = "poisson", draws = integer(0))), "'draws' must be one .*; got none\\."),
    list(quote(lifeTable(counts, ci = "poisson", seed = numeric(0))), "'seed' must be NULL or one .*; got none\\."),
    list(quote(lifeTable(counts, level = numeric(0))), "'level' must be one number .*; got none\\."),
    list(quote(lifeTable(aut$mx, age = aut$age, ax = character(0))), "'ax' must be .*; got an empty character vector\\."),
    list(quote(lifeTable(aut$mx, age = aut$age, ax = "cd", sex = character(0))), "'sex' must be .*; got an empty character vector\\."))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("a sex column that holds no sex, and counts that disagree with the rates, say where and what to pass", {
  aut <- austriaMales1992
  # Like the Human Mortality Database's files: a "total" beside the sexes.
  hmd <- data.frame(Year = 1992, sex = rep(c("female", "male", "total"), each = 19),
                    age = aut$age, mx = aut$mx)
  noSex <- paste0("^Column 'sex' must hold \"male\" or \"female\" for the ax rule ",
                  "\"hmd\", whose a at the youngest ages differs by sex; table Year = 1992, ",
                  "sex = total has \"total\"\\. The rule has no a for both sexes together: ",
                  "leave such tables out")
  cases <- list(
    list(quote(lifeTable(hmd, by = c("Year", "sex"), ax = "hmd")), noSex),
    list(quote(lifeTable(hmd[hmd$sex != "male", ], by = c("Year", "sex"), ax = "hmd")), noSex),
    list(quote(decomposeE0(hmd, hmd, by = c("Year", "sex"), ax = "hmd")),
         paste0("^In 'mx1': ", substring(noSex, 2))),
    list(quote(lifeTable(transform(hmd, sex = replace(sex, 39:57, NA)), by = c("Year", "sex"), ax = "cd")),
         "for the ax rule \"cd\".*; table Year = 1992, sex = NA has NA, which is neither"),
    # The default method has no counts alone: its rates must be theirs.
    list(quote(lifeTable(signif(aut$mx, 4), deaths = aut$D, exposure = aut$N, age = aut$age)),
         "must hold exactly deaths / exposure .*: the table, age 0 has mx = .*\\. Pass mx = deaths / exposure, or leave out 'exposure'\\.$"),
    list(quote(lifeTable(data.frame(age = aut$age, mx = signif(aut$mx, 4), deaths = aut$D, exposure = aut$N))),
         "\\. Leave out the rates to have them computed from the counts\\.$"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # Without the total, or with a rule that needs no sex, the tables are made.
  expect_identical(lifeTable(hmd[hmd$sex != "total", ], by = c("Year", "sex"), ax = "hmd")$ax[c(1, 20)],
                   lifeTable(cbind(aut$mx, aut$mx), "hmd", sex = c("f", "m"), age = aut$age)$ax[c(1, 20)])
  expect_identical(nrow(lifeTable(hmd, by = c("Year", "sex"))), 57L)
})

test_that("warnings on widths say which side of a decomposition, and where ages from names come from", {
  g <- gbrFemales2018
  d <- data.frame(age = g$age[-51], mx = g$mx[-51])
  ws <- character()
  withCallingHandlers(decomposeE0(d, transform(d, mx = mx * 0.9)),
                      warning = function(w) {
                        ws <<- c(ws, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(ws, 2)
  expect_match(ws[1], "^In 'mx1': Widths taken from the ages widen and narrow again at age 49 in the table")
  expect_match(ws[2], "^In 'mx2': Widths taken from the ages widen and narrow again at age 49 in the table")
  named <- setNames(g$mx[-51], g$age[-51])
  mat <- cbind(a = named, b = named)
  for (call in list(quote(lifeTable(named)), quote(lifeTable(mat)), quote(decomposeE0(mat, mat * 0.9))))
    expect_warning(eval(call), paste0("at age 49 in the names of the rates: ages 48, 49, 51 ",
                                      ".*give the widths as 'nx'\\.$"),
                   label = deparse(call))
})
