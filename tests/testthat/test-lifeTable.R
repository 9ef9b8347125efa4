# A whole life table in plain R, one table and one age at a time, each
# operation rounded on its own: the oracle for every column.
referenceTable <- function(mx, ax, nx, radix = 1) {
  nAge <- length(mx)
  ax[nAge] <- 1 / mx[nAge]
  qx <- px <- lx <- dx <- Tx <- numeric(nAge)
  l <- 1
  for (r in seq_len(nAge - 1)) {
    n <- nx[r]
    qx[r] <- (n * mx[r]) / (((n - ax[r]) * mx[r]) + 1)
    px[r] <- 1 - qx[r]
    lx[r] <- l
    lNext <- px[r] * l
    dx[r] <- l - lNext
    l <- lNext
  }
  qx[nAge] <- 1
  px[nAge] <- 0
  lx[nAge] <- l
  dx[nAge] <- l
  Lx <- referenceLx(mx, ax, nx, nAge, 1)
  t <- 0
  for (r in rev(seq_len(nAge))) {
    t <- if (r == nAge) Lx[r] else Lx[r] + t
    Tx[r] <- t
  }
  list(ax = ax, qx = qx, px = px, lx = lx * radix, dx = dx * radix,
       Lx = Lx * radix, Tx = Tx * radix, ex = Tx / lx)
}

columns <- c("ax", "qx", "px", "lx", "dx", "Lx", "Tx", "ex")

test_that("the bundled tables reproduce their published columns", {
  # Largest gaps allowed: half a unit of the printed digits for the Austrian
  # table; for the HMD table, whose published mx (5 decimals) and ax (2)
  # are themselves rounded, what that rounding moves.
  cases <- list(
    list(tab = austriaMales1992,
         tol = c(qx = 5e-7, lx = 0.01, dx = 0.5, Lx = 0.5, Tx = 0.5, ex = 5e-4)),
    list(tab = gbrFemales2018,
         tol = c(qx = 1e-5, lx = 5, dx = 1, Lx = 5, Tx = 200, ex = 0.01)))
  for (case in cases) {
    tab <- case$tab
    lt <- lifeTable(tab$mx, ax = tab$ax, age = tab$age)
    expect_identical(lt$age, as.double(tab$age))
    expect_identical(lt$n, as.double(tab$n))
    for (col in names(case$tol)) {
      gap <- max(abs(lt[[col]] - tab[[col]]))
      expect_lt(gap, case$tol[[col]], label = paste(col, "gap"))
    }
  }
})

test_that("every column has the bits of the plain-R table, Lx those of makeLx()", {
  set.seed(2018)
  for (i in 1:30) {
    nAge <- sample(1:25, 1)
    nCol <- sample(1:9, 1)
    nx <- sample(c(1, 4, 5, 0.5), nAge - 1, replace = TRUE)
    mx <- matrix(exp(runif(nAge * nCol, log(1e-5), log(3))), nAge)
    special <- seq_len(min(3, length(mx)))
    mx[sample(length(mx), length(special))] <- c(0, NA, NaN)[special]
    # An infinite rate is allowed in an open interval only.
    mx[nAge, sample(nCol, 1)] <- Inf
    # a m stays below 1, so that q stays below 1.
    ax <- matrix(runif(nAge * nCol) * pmin(c(nx, 1), 1 / mx, na.rm = TRUE), nAge)
    radix <- sample(c(1, 1e5, 3), 1)
    lt <- lifeTable(mx, ax, nx = nx, radix = radix)
    expect_identical(nrow(lt), nAge * nCol)
    expectSameBits(lt$Lx, c(makeLx(mx, ax, nx)) * radix)
    expect_true(all(vapply(lt, function(x) is.null(attributes(x)), NA)))
    for (j in seq_len(nCol)) {
      rows <- (j - 1) * nAge + seq_len(nAge)
      want <- referenceTable(mx[, j], ax[, j], nx, radix)
      for (col in columns) expectSameBits(lt[[col]][rows], want[[col]])
    }
  }
})

test_that("qx, px and ex do not depend on the radix; dx is lx minus the next lx", {
  tab <- gbrFemales2018
  one <- lifeTable(tab$mx, tab$ax, age = tab$age, radix = 1)
  big <- lifeTable(tab$mx, tab$ax, age = tab$age)
  for (col in c("qx", "px", "ex")) expect_identical(big[[col]], one[[col]])
  for (col in c("lx", "dx", "Lx", "Tx")) expect_identical(big[[col]], one[[col]] * 1e5)
  expect_identical(one$dx, one$lx - c(one$lx[-1], 0))
  expect_identical(tail(one$Lx, 1), tail(one$lx, 1) / tail(one$mx, 1))
})

test_that("Tx is summed in plain double, not in a long double accumulator", {
  # These person-years sum differently in long double: the test tells the
  # two apart wherever long double is wider than double.
  set.seed(7)
  mx <- exp(runif(111, log(1e-4), log(0.7)))
  lt <- lifeTable(mx, 0.5, nx = 1, radix = 1)
  plain <- referenceTable(mx, rep(0.5, 111), rep(1, 110))$Tx
  expectSameBits(lt$Tx, plain)
  if (longDoubleIsWider())
    expect_false(identical(rev(cumsum(rev(lt$Lx))), plain))
})

test_that("a long data frame gives the bits of the matrix calls, in any row order", {
  set.seed(11)
  abridged <- austriaMales1992
  single <- gbrFemales2018
  mxA <- abridged$mx * matrix(runif(19 * 3, 0.8, 1.2), 19)
  mxS <- single$mx * matrix(runif(111 * 2, 0.8, 1.2), 111)
  colnames(mxA) <- c("a1", "a2", "a3")
  colnames(mxS) <- c("s1", "s2")
  long <- rbind(
    data.frame(pop = rep(colnames(mxA), each = 19), year = 1992L,
               age = abridged$age, mx = c(mxA), ax = abridged$ax),
    data.frame(pop = rep(colnames(mxS), each = 111), year = 2018L,
               age = single$age, mx = c(mxS), ax = single$ax))
  shuffled <- long[sample(nrow(long)), ]
  got <- lifeTable(shuffled, by = c("pop", "year"))
  want <- rbind(lifeTable(mxA, abridged$ax, age = abridged$age),
                lifeTable(mxS, single$ax, age = single$age))
  # Tables come in the order they first appear in the data.
  order <- unique(shuffled$pop)
  wantRows <- unlist(lapply(order, function(p) which(want$table == p)))
  expect_identical(names(got), c("pop", "year", "age", "n", "mx", columns))
  expect_identical(got$pop, want$table[wantRows])
  expect_identical(got$year, ifelse(startsWith(got$pop, "a"), 1992L, 2018L))
  for (col in c("age", "n", "mx", columns))
    expectSameBits(got[[col]], want[[col]][wantRows])
  expect_identical(attr(got, "axRule"), "given")
  # Sorted input takes the same path to the same bits.
  expect_identical(lifeTable(long, by = c("pop", "year"))$ex, want$ex)
})

test_that("a data frame without ax or n uses the rule and the age differences", {
  # Integer rates and a column of NAs are numbers too.
  expect_identical(lifeTable(data.frame(age = 0:2, mx = c(1L, 2L, 1L)))$Lx,
                   lifeTable(c(1, 2, 1), age = 0:2)$Lx)
  expect_true(all(is.na(lifeTable(data.frame(age = 0:1, mx = NA))$ex)))
  tab <- austriaMales1992
  got <- lifeTable(tab[c("age", "mx")], ax = "cd", sex = "male")
  want <- lifeTable(tab$mx, "cd", age = tab$age, sex = "male")
  expect_identical(got, want)
  # A sex column picks each table's rule.
  long <- data.frame(sex = rep(c("m", "f"), each = 19), age = tab$age,
                     mx = tab$mx)
  both <- lifeTable(long, by = "sex", ax = "hmd")
  expect_identical(both$ex[both$sex == "f"],
                   lifeTable(tab$mx, "hmd", age = tab$age, sex = "female")$ex)
})

test_that("the ax rules give their published coefficients", {
  # a0 (and 4a1 for "cd") computed by hand from the published formulas.
  cases <- read.table(header = TRUE, text = "
    rule sex    m0    a0        a1
    hmd  male   0.01  0.1293355 NA
    hmd  male   0.05  0.1913305 NA
    hmd  male   0.1   0.29915   NA
    hmd  female 0.01  0.1284773 NA
    hmd  female 0.05  0.2407145 NA
    hmd  female 0.1   0.31411   NA
    cd   male   0.05  0.1792    1.5102
    cd   male   0.2   0.330     1.352
    cd   female 0.05  0.193     1.4461
    cd   female 0.2   0.350     1.361")
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    lt <- lifeTable(c(k$m0, 0.01, 0.02, 0.1), ax = k$rule, sex = k$sex,
                    age = c(0, 1, 5, 10))
    expect_equal(lt$ax[1], k$a0, tolerance = 1e-12, label = paste(k$rule, k$sex, k$m0))
    expect_equal(lt$ax[2], if (is.na(k$a1)) 2 else k$a1, tolerance = 1e-12)
    expect_identical(lt$ax[3:4], c(2.5, 1 / 0.1))
    expect_identical(attr(lt, "axRule"), k$rule)
  }
  # One sex serves every table, each with its own m0.
  many <- lifeTable(cbind(c(0.01, 0.02, 0.1), c(0.05, 0.02, 0.1)), "cd",
                    sex = "male", age = c(0, 1, 5))
  expect_equal(many$ax[c(1, 4)], 0.045 + 2.684 * c(0.01, 0.05), tolerance = 1e-12)
  # The Austrian table printed the male Coale-Demeny values for its m0.
  aut <- lifeTable(austriaMales1992$mx, "cd", sex = "m", age = austriaMales1992$age)
  expect_identical(round(aut$ax[1:2], 3), austriaMales1992$ax[1:2])
  mid <- lifeTable(c(0.01, 0.02, 0.3), age = c(0, 1, 5))
  expect_identical(mid$ax, c(0.5, 2, 1 / 0.3))
  expect_identical(attr(mid, "axRule"), "midpoint")
})

test_that("ages and widths come from row names, age or nx", {
  mx <- matrix(c(0.01, 0.001, 0.2, 0.02, 0.002, 0.3), 3,
               dimnames = list(c("0", "1-4", "5+"), c("f", "m")))
  lt <- lifeTable(mx, ax = 0.5)
  expect_identical(lt$table, rep(c("f", "m"), each = 3))
  expect_identical(lt$age, rep(c(0, 1, 5), 2))
  expect_identical(lt$n, rep(c(1, 4, Inf), 2))
  expect_identical(lifeTable(unname(mx), ax = 0.5, nx = c(1, 4))$table, rep(1:2, each = 3))
  expect_identical(lifeTable(unname(mx), ax = 0.5, nx = c(1, 4))$age, lt$age)
  # A table starting above 0 keeps its ages.
  older <- lifeTable(c(0.01, 0.02, 0.5), ax = 2.5, age = c(60, 65, 70))
  expect_identical(older$n, c(5, 5, Inf))
  expect_null(older$table)
})

test_that("NA rates make their own table NA from that age on, and nothing else", {
  mx <- matrix(rep(c(0.01, 0.002, 0.004, 0.2), 2), 4)
  mx[3, 2] <- NA
  lt <- lifeTable(mx, ax = c(0.1, 1.6, 2.5, NA), nx = c(1, 4, 5))
  first <- lt[lt$table == 1, ]
  second <- lt[lt$table == 2, ]
  expect_false(anyNA(first[columns]))
  expect_false(anyNA(second[1:2, c("qx", "lx", "dx", "Lx")]))
  expect_true(all(is.na(second$Lx[3:4])))
  expect_true(all(is.na(second$ex)))
})

test_that("inputs are not modified", {
  tab <- austriaMales1992
  mx <- cbind(tab$mx, tab$mx)
  ax <- cbind(tab$ax, tab$ax)
  keep <- list(mx + 0, ax + 0, tab)
  lifeTable(mx, ax, age = tab$age)
  lifeTable(tab, ax = "cd", sex = "m")
  expect_identical(list(mx, ax, tab), keep)
})

test_that("bad input is refused with a message naming the table and the age", {
  mx <- matrix(c(0.01, 0.002, 0.2, 0.02, 0.003, 0.3), 3,
               dimnames = list(NULL, c("f", "m")))
  long <- data.frame(pop = rep(c("A", "B"), each = 3), age = c(0, 1, 5),
                     mx = c(mx))
  neg <- mx
  neg[2, 2] <- -0.1
  wide <- mx
  cases <- list(
    list(quote(lifeTable(mx, 0.5, age = c(0, 5, 5))), "Ages must increase strictly: age 5 comes after age 5"),
    list(quote(lifeTable(mx, 0.5, age = c(0, 1, NA))), "'age' must hold finite numbers"),
    list(quote(lifeTable(mx, 0.5, nx = c(0, 1))), "'nx' must hold positive, finite widths .* from age 0 \\(number 1\\) has 0"),
    list(quote(lifeTable(mx, 0.5, age = c(0, 1, 5), nx = c(1, Inf))), "positive, finite widths .* from age 1 has Inf"),
    list(quote(lifeTable(mx, 0.5, age = c(0, 1, 5), nx = c(1, 3))), "'nx' and 'age' disagree"),
    list(quote(lifeTable(mx, 0.5)), "Ages are unknown: pass 'age'"),
    list(quote(lifeTable(neg, 0.5, age = c(0, 1, 5))), "Rates must not be negative: table 'm', age 1 has mx = -0.1"),
    list(quote(lifeTable(mx, c(0.5, 5, 0), age = c(0, 1, 5))), "'ax' must lie between 0 .* table 'f', age 1 has ax = 5 with n = 4"),
    list(quote(lifeTable(mx, c(-0.1, 2, 0), age = c(0, 1, 5))), "'ax' must lie between 0 .* table 'f', age 0 has ax = -0.1"),
    list(quote(lifeTable(mx, "mid", age = c(0, 1, 5))), "'ax' must be numbers or one of the rules \"midpoint\", \"hmd\", \"cd\", \"un\", \"constant\"; got \"mid\""),
    list(quote(lifeTable(mx, "hmd", age = c(0, 1, 5))), "'sex' is needed by the ax rule \"hmd\""),
    list(quote(lifeTable(mx, "cd", age = c(0, 1, 5), sex = "both")), "'sex' must be \"male\" or \"female\"; got \"both\""),
    list(quote(lifeTable(mx, "cd", age = c(0, 1, 5), sex = c("m", "f", "m"))), "one value or 2 \\(one per table\\)"),
    list(quote(lifeTable(mx, matrix(0.5, 3, 2, dimnames = list(NULL, c("m", "f"))), age = c(0, 1, 5))), "'ax' and 'mx' must have the same column names: column 1 is 'm' in 'ax' but 'f' in 'mx'"),
    list(quote(lifeTable(mx, matrix(0.5, 2, 2), age = c(0, 1, 5))), "'ax' must be a 3 x 2 matrix like 'mx'"),
    list(quote(lifeTable(mx, 0.5, age = c(0, 1, 5), radix = 0)), "'radix' must be one positive, finite number"),
    list(quote(lifeTable(mx, 0.5, age = c(0, 1, 5), rdx = 1)), "Unknown argument: rdx"),
    list(quote(lifeTable(long[-2], by = "pop")), "'mx' must have a column 'age'"),
    list(quote(lifeTable(long[-3], by = "pop")), "'mx' must have a column 'mx'"),
    list(quote(lifeTable(long, by = c("pop", "year"))), "'by' names columns that the data do not have: 'year'"),
    list(quote(lifeTable(long)), "the table has age 0 after age 0; if the data hold several tables, name the columns"),
    list(quote(lifeTable(rbind(long, long[2, ]), by = "pop")), "table pop = A has age 1 after age 1"),
    list(quote(lifeTable(transform(long, mx = -mx), by = "pop")), "Rates must not be negative: table pop = A, age 0"),
    list(quote(lifeTable(transform(long, ax = 9), by = "pop")), "'ax' must lie between .* table pop = A, age 0 has ax = 9 with n = 1"),
    list(quote(lifeTable(transform(long, age = c("0", "1-4", "5+", "0", "1 to 4", "x")), by = "pop")), "Column 'age' of argument 'mx' must hold numbers or age labels .*; row 6 is \"x\""),
    list(quote(lifeTable(transform(long, age = TRUE), by = "pop")), "Column 'age' of argument 'mx' must be numeric"),
    list(quote(lifeTable(long, by = "pop", age = 1)), "'nx' and 'age' are taken from the data's columns"),
    list(quote(lifeTable(long, by = "pop", ax = "cd")), "'sex' is needed by the ax rule \"cd\""),
    list(quote(lifeTable(transform(long, n = c(1, 4, NA, 1, 3, NA)), by = "pop")), "Columns 'n' and 'age' disagree in table pop = B: the interval from age 1 has width 3 but the next age is 5"),
    list(quote(lifeTable(transform(long, n = c(1, 0, NA, 1, 0, NA)), by = "pop")), "Column 'n' must hold positive, finite widths .*; table pop = A, the interval from age 1 has 0"),
    list(quote(lifeTable(transform(long, sex = c("m", "m", "m", "f", "m", "f")), by = "pop", ax = "hmd")), "Column 'sex' must hold one value per table: table pop = B has more than one"),
    # Both sexes together, as readHMD() gives them: the rule has no a0 for them.
    list(quote(lifeTable(transform(long, sex = rep(c("female", "total"), each = 3)), by = "pop", ax = "hmd")),
         "Column 'sex' must hold \"male\" or \"female\" for the ax rule \"hmd\", .*; table pop = B has \"total\"\\. .* leave such tables out \\(as in subset\\(x, sex != \"total\"\\)\\)"),
    list(quote(lifeTable(transform(long, sex = rep(c("mael", "f"), each = 3)), by = "pop", ax = "cd")),
         "for the ax rule \"cd\", .*; table pop = A has \"mael\", which is neither\\.$"),
    list(quote(lifeTable("0.1")), "'mx' must be numeric \\(double or integer\\), got a character vector"),
    list(quote(lifeTable(structure(c(1, 2), class = "integer64"), 0.5, nx = 1)), "'mx' must be numeric .*got an integer64 vector; convert it with as.numeric\\(\\) first")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  }
})

test_that("tables past the first block of the work give the same bits", {
  # 2000 tables of 19 ages take more than one block.
  set.seed(5)
  tab <- austriaMales1992
  mx <- tab$mx * matrix(runif(19 * 2000, 0.5, 1.5), 19)
  ax <- matrix(runif(19 * 2000), 19) * tab$n
  lt <- lifeTable(mx, ax, age = tab$age)
  for (j in c(1, 1724, 1725, 2000)) {
    rows <- (j - 1) * 19 + 1:19
    want <- referenceTable(mx[, j], ax[, j], tab$n, 1e5)
    for (col in columns) expectSameBits(lt[[col]][rows], want[[col]])
  }
  long <- data.frame(pop = rep(1:2000, each = 19), age = tab$age, mx = c(mx),
                     ax = c(ax))
  expect_identical(lifeTable(long, by = "pop")[-1], lt[-1])
})

test_that("a Human Mortality Database 1x1 file read as it is gives its tables", {
  # Two years in the file's own layout: ages "0" ... "110+", published
  # columns beside mx and ax.
  tab <- gbrFemales2018
  mx <- cbind(tab$mx * 1.02, tab$mx)
  rows <- data.frame(Year = rep(2017:2018, each = 111), Age = c(0:109, "110+"),
                     mx = c(mx), qx = tab$qx, ax = tab$ax, lx = tab$lx,
                     dx = tab$dx, Lx = tab$Lx, Tx = tab$Tx, ex = tab$ex)
  text <- c(paste(names(rows), collapse = " "),
            do.call(paste, lapply(rows, format, digits = 17)))
  hmd <- read.table(text = text, header = TRUE)
  expect_type(hmd$Age, "character")
  lt <- lifeTable(hmd, by = "Year")
  # The rates as read back: R's reading of decimals may round differently
  # where long double is not wider than double (valgrind).
  want <- lifeTable(matrix(hmd$mx, 111), hmd$ax[1:111], age = 0:110)
  expect_identical(names(lt), c("Year", "age", "n", "mx", columns))
  expect_identical(lt$Year, rep(2017:2018, each = 111))
  expect_identical(lt[-1], want[-1])
  expect_identical(lifeTable(hmd[c(1, 222:2), ], by = "Year")[-1], want[-1])
})

test_that("deaths and exposure give the rates and come along in the result", {
  deaths <- c(17, 9, 4, 8, 20, 1937)
  exposure <- c(7060, 35059, 46974, 48489, 43219, 11936)
  age <- c(0, 1, 5, 10, 15, 20)
  long <- data.frame(area = rep(c("a", "b"), each = 6), age = age,
                     deaths = c(deaths, deaths * 2), exposure = exposure,
                     ax = c(0.1, 2, 2.5, 2.5, 2.5, NA))
  lt <- lifeTable(long[c(1, 12:2), ], by = "area")
  rates <- cbind(a = deaths / exposure, b = deaths * 2 / exposure)
  want <- lifeTable(rates, long$ax[1:6], age = age, deaths = cbind(deaths, deaths * 2),
                    exposure = cbind(exposure, exposure))
  # Known deaths bring Chiang's intervals by default, right after ex.
  withCi <- c("area", "age", "n", "mx", "deaths", "exposure", columns,
              "ex_se", "ex_lower", "ex_upper")
  expect_identical(names(lt), withCi)
  expect_identical(names(want), c("table", withCi[-1]))
  expect_identical(lt[-1], want[-1])
  expect_identical(lt$mx, c(rates))
  # A result goes back in as it is: its mx is exactly deaths / exposure.
  again <- lifeTable(lt, by = "area")
  expect_identical(again, lt)
  # Deaths alone ride along with the rates.
  one <- lifeTable(rates[, 1], 0.5, age = age, deaths = deaths)
  expect_identical(one$deaths, deaths)
  expect_null(one$exposure)
  expect_identical(lifeTable(transform(long[1:6, ], mx = rates[, 1], exposure = NULL))$deaths,
                   deaths)
})

test_that("counts that cannot be are errors naming the table and the age", {
  long <- data.frame(area = rep(c("a", "b"), each = 3), age = c(0, 1, 5),
                     deaths = c(5, 3, 20, 4, 2, 10), exposure = 1000)
  m <- matrix(long$deaths / 1000, 3)
  d <- matrix(long$deaths, 3)
  cases <- list(
    list(quote(lifeTable(transform(long, deaths = c(5, 3, 20, 4, -2, 10)), by = "area")),
         "Column 'deaths' must hold counts that are not negative and finite: table area = b, age 1 has -2 deaths"),
    list(quote(lifeTable(transform(long, exposure = c(1, 1, 1, 1, 1, 0)), by = "area")),
         "Column 'exposure' must hold person-years that are positive and finite: table area = b, age 5 has exposure 0"),
    list(quote(lifeTable(transform(long, mx = deaths / exposure + c(0, 0, 0, 0, 1e-18, 0)), by = "area")),
         "Column 'mx' must hold exactly deaths / exposure when all three are given: table area = b, age 1 has mx = 0.0020000000000000009 but 2 / 1000 = 0.002"),
    list(quote(lifeTable(transform(long, mx = 0.005), by = "area")), "table area = a, age 1 has mx = 0.005 but 3 / 1000 = 0.003\\."),
    list(quote(lifeTable(long["age"])), "'mx' must have a column 'mx' of rates, or columns 'deaths' and 'exposure'"),
    list(quote(lifeTable(long[c("age", "deaths")])), "or columns 'deaths' and 'exposure'"),
    list(quote(lifeTable(m, nx = 1, deaths = d[, 1])), "Argument 'deaths' must have the shape of 'mx', a 3 x 2 matrix; got a vector of 3 values"),
    list(quote(lifeTable(m, nx = 1, deaths = -d)), "Argument 'deaths' must hold counts .*: table 1, age 0 has -5 deaths"),
    list(quote(lifeTable(m, nx = 1, deaths = d, exposure = d * 0 + Inf)), "Argument 'exposure' must hold person-years that are positive and finite: table 1, age 0 has exposure Inf"),
    list(quote(lifeTable(m * 2, nx = 1, deaths = d, exposure = d * 0 + 1000)), "Argument 'mx' must hold exactly deaths / exposure .*table 1, age 0 has mx = 0.01 but 5 / 1000"),
    list(quote(lifeTable(m, nx = 1, exposure = "1000")), "Argument 'exposure' must be numeric"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # NA counts leave that rate NA, as an NA rate does, once intervals are
  # off; with them, the default when deaths are known, they are an error.
  withNA <- list(
    list(transform(long, deaths = c(5, NA, 20, 4, 2, 10)),
         "'deaths' must hold finite counts.*table area = a, age 1 has deaths = NA.*ci = \"none\""),
    list(transform(long, exposure = c(1000, NA, 1000, 1000, 1000, 1000)),
         "^Column 'exposure' must not hold NA when intervals are asked for: table area = a, age 1 has exposure = NA\\. Pass ci = \"none\""),
    list(transform(long, exposure = c(1000, 1000, 1000, 1000, 1000, NA))[6:1, ],
         "Column 'exposure' must not hold NA .*: table area = b, age 5 has exposure = NA"))
  for (case in withNA) {
    expect_error(lifeTable(case[[1]], by = "area"), case[[2]])
    expect_error(lifeTable(case[[1]], by = "area", ci = "chiang"), case[[2]])
    lt <- lifeTable(case[[1]], by = "area", ci = "none")
    bad <- lt$area == lt$area[is.na(lt$mx)]
    expect_identical(which(is.na(lt$mx)), which(bad & lt$age == lt$age[is.na(lt$mx)]))
    expect_true(all(is.na(lt$ex[bad])))
    expect_false(anyNA(lt$ex[!bad]))
  }
})

test_that("a table from qx, ax and the open interval's ex or mx is the table of its rates", {
  # Many tables on two grids, rows out of order: every column back within
  # 1e-10 (relative, for the columns on the radix).
  aut <- austriaMales1992
  gbr <- gbrFemales2018
  long <- rbind(data.frame(pop = "A", aut[c("age", "mx", "ax")]),
                data.frame(pop = "B", transform(aut[c("age", "mx", "ax")], mx = mx * 1.3)),
                data.frame(pop = "C", gbr[c("age", "mx", "ax")]))
  near <- function(got, want, label) {
    for (col in c("mx", columns))
      expect_true(all(abs(got[[col]] - want[[col]]) <= 1e-10 * pmax(1, abs(want[[col]]))),
                  label = paste(label, col))
  }
  lt <- lifeTable(long, by = "pop")
  fromQx <- data.frame(pop = lt$pop, age = lt$age, qx = lt$qx, ax = lt$ax, ex = lt$ex)
  back <- lifeTable(fromQx[c(30:1, 31:149), ], by = "pop")
  expect_identical(back$pop, rep(c("B", "A", "C"), c(19, 19, 111)))
  back <- back[order(back$pop), ]
  near(back, lt, "given ax")
  expect_identical(attr(back, "axRule"), "given")
  # The open interval's mx where the data give it, and the rules: hmd and
  # cd take a0 from m0, which is solved for; constant and un take their a
  # from the rate at every age, abridged or in single years.
  withMx <- transform(fromQx, mx = ifelse(is.finite(lt$n), NA, lt$mx), ex = NULL)
  near(lifeTable(withMx, by = "pop"), lt, "open mx")
  grids <- list(aut = aut, gbr = gbr)
  for (rule in c("midpoint", "hmd", "cd", "un", "constant"))
    for (sex in c("male", "female")) for (tab in names(grids)) {
      t0 <- grids[[tab]]
      want <- lifeTable(cbind(t0$mx, t0$mx * 2), rule, sex = sex, age = t0$age)
      got <- lifeTable(data.frame(table = want$table, age = want$age, qx = want$qx,
                                  ex = want$ex), by = "table", ax = rule, sex = sex)
      near(got, want, paste(rule, sex, tab))
      expect_identical(attr(got, "axRule"), rule)
    }
  # The published Austrian table from its six-digit qx, ax and open ex: its
  # ex to the three decimals published.
  pub <- lifeTable(aut[c("age", "n", "qx", "ax", "ex")])
  expect_true(all(abs(pub$ex - aut$ex) < 1e-3))
})

test_that("qx that cannot give a table is an error naming the table and the age", {
  long <- data.frame(pop = rep(c("A", "B"), each = 3), age = c(0, 1, 5),
                     qx = c(0.01, 0.004, 1, 0.02, 0.005, 1), ex = c(70, 72, 60, 68, 70, 55))
  cases <- list(
    list(quote(lifeTable(transform(long, qx = c(0.01, -0.1, 1, 0.02, 0.005, 1)), by = "pop")),
         "^Column 'qx' must lie between 0 and 1, and below 1 in every closed interval .*: table pop = A, age 1 has qx = -0.1\\.$"),
    list(quote(lifeTable(transform(long, qx = c(0.01, 0.004, 1, 0.02, 1, 1)), by = "pop")),
         "table pop = B, age 1 has qx = 1\\. Close the table at age 1, or give a smaller qx there\\."),
    list(quote(lifeTable(transform(long, qx = c(0.01, 0.004, 1, 1.2, 0.005, 1)), by = "pop")),
         "table pop = B, age 0 has qx = 1.2\\. Probabilities per 1000 or per 100000 must be divided by that number first\\.$"),
    list(quote(lifeTable(transform(long, qx = c(10, 4, 1000, 20, 5, 1000)), by = "pop")),
         "table pop = A, age 0 has qx = 10\\. Probabilities per 1000"),
    list(quote(lifeTable(transform(long, ex = NULL), by = "pop")),
         "^The open interval's rate is unknown: table pop = A, age 5 gives qx.*Add that row's mx \\(a column 'mx'\\) or its life expectancy ex"),
    list(quote(lifeTable(transform(long, ex = c(70, 72, 60, 68, 70, NA)), by = "pop")),
         "rate is unknown: table pop = B, age 5"),
    list(quote(lifeTable(transform(long, ex = NULL, mx = c(NA, NA, 0.1, NA, NA, NA)), by = "pop")),
         "rate is unknown: table pop = B, age 5"),
    list(quote(lifeTable(transform(long, ex = -ex), by = "pop")),
         "Column 'ex' must not be negative in the open interval, whose rate is 1 / ex: table pop = A, age 5 has ex = -60"),
    list(quote(lifeTable(long, by = "pop", ax = 2)), "'ax' must lie between 0 and the interval's width .*table pop = A, age 0 has ax = 2 with n = 1"),
    list(quote(lifeTable(transform(long, qx = "0.1"), by = "pop")), "Column 'qx' of argument 'mx' must be numeric"),
    list(quote(lifeTable(long[c("pop", "age")], by = "pop")),
         "'mx' must have a column 'mx' of rates, or columns 'deaths' and 'exposure', or a column 'qx'"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # An NA qx leaves its table NA, as an NA rate does.
  lt <- lifeTable(transform(long, qx = c(0.01, NA, 1, 0.02, 0.005, 1)), by = "pop")
  expect_true(all(is.na(lt$ex[1:3])))
  expect_false(anyNA(lt$ex[4:6]))
})
