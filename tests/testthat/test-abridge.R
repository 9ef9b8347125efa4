# abridge() and survivalRatios(): exact against the fine tables, the same
# for many tables at once as for each alone, and the errors.

# UK deaths and exposures by single year, 1960-1962, females: three tables,
# closed at 100+ (no one was exposed at some ages above).
hmdCounts <- local({
  read <- function(f) read.table(file.path("hmd-gbr-1960-1962", f), skip = 2,
                                 header = TRUE, stringsAsFactors = FALSE)
  d <- read("Deaths_1x1.txt")
  e <- read("Exposures_1x1.txt")
  age <- pmin(as.numeric(sub("+", "", d$Age, fixed = TRUE)), 100)
  key <- list(age = age, Year = d$Year)
  out <- aggregate(data.frame(deaths = d$Female, exposure = e$Female), key, sum)
  out[order(out$Year, out$age), c("Year", "age", "deaths", "exposure")]
})

# The fine Lx of each interval added youngest first, in a plain loop.
fineSums <- function(x, from, to) {
  vapply(seq_along(from), function(i) {
    s <- x[from[i]]
    for (r in seq_len(to[i] - from[i])) s <- s + x[from[i] + r]
    s
  }, 0)
}

test_that("abridging keeps the fine table's lx, Tx and ex and sums its Lx", {
  lt <- lifeTable(gbrFemales2018)
  ab <- abridge(lt)
  kept <- c(0, 1, seq(5, 110, 5))
  expect_identical(ab$age, kept)
  expect_identical(ab$n, c(1, 4, rep(5, 21), Inf))
  at <- match(kept, lt$age)
  for (col in c("lx", "Tx", "ex")) expectSameBits(ab[[col]], lt[[col]][at])
  expectSameBits(ab$Lx[-24], fineSums(lt$Lx, at[-24], at[-1] - 1))
  expectSameBits(ab$Lx[24], lt$Lx[111])
  expectSameBits(ab$mx[24], lt$mx[111])
  expectSameBits(ab$ax[24], lt$ex[111])
  expectSameBits(ab$dx, ab$lx - c(ab$lx[-1], 0))
  expectSameBits(ab$qx, c(ab$dx[-24] / ab$lx[-24], 1))
  # The abridged rates and ax give back the fine survivors and person-years.
  again <- lifeTable(ab$mx, ax = ab$ax, age = ab$age)
  for (col in c("lx", "Lx", "Tx", "ex"))
    expect_equal(again[[col]], ab[[col]], tolerance = 1e-13, label = col)
  expect_s3_class(ab, "lifeTable")
  expect_identical(attr(ab, "axRule"), "abridged")
  expect_identical(summary(ab)[c("e0", "e65", "openAge")],
                   summary(lt)[c("e0", "e65", "openAge")])
  expect_output(print(ab), "1 table of 24 ages; ax rule abridged")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(ab), ab)
})

test_that("abridged tables abridge further, and any kept ages gather their intervals", {
  aut <- lifeTable(austriaMales1992)
  gbr <- lifeTable(gbrFemales2018)
  cases <- list(
    list(lt = aut, ages = seq(0, 85, 5)),     # 0 and 1-4 into 0-4
    list(lt = aut, ages = seq(0, 80, 10)),    # three intervals into 0-9, 80+ collapsed
    list(lt = gbr, ages = c(0, 3, 15, 45, 100)),
    list(lt = gbr, ages = 0))                 # a single open interval
  for (k in cases) {
    ab <- abridge(k$lt, k$ages)
    label <- paste(format(k$ages), collapse = " ")
    at <- match(k$ages, k$lt$age)
    nAge <- nrow(k$lt)
    last <- length(at)
    expect_identical(ab$age, as.numeric(k$ages), label = label)
    for (col in c("lx", "Tx", "ex")) expectSameBits(ab[[col]], k$lt[[col]][at])
    closed <- seq_len(last - 1L)
    expectSameBits(ab$Lx[closed], fineSums(k$lt$Lx, at[closed], at[-1] - 1))
    expectSameBits(ab$Lx[last], k$lt$Tx[at[last]])
    expectSameBits(ab$ax[last], ab$ex[last])
    if (at[last] < nAge) expectSameBits(ab$mx[last], ab$lx[last] / ab$Tx[last])
    expectSameBits(ab$n, c(diff(as.numeric(k$ages)), Inf))
    again <- lifeTable(ab$mx, ax = ab$ax, nx = ab$n, age = ab$age)
    for (col in c("lx", "Lx", "Tx", "ex"))
      expect_equal(again[[col]], ab[[col]], tolerance = 1e-13, label = paste(label, col))
  }
})

test_that("many tables at once, on one grid or several, abridge as each alone", {
  set.seed(4)
  gbr <- gbrFemales2018
  mx <- gbr$mx * exp(matrix(rnorm(111 * 40, sd = 0.2), 111))
  lt <- lifeTable(mx, ax = "hmd", sex = "female", age = gbr$age)
  ab <- abridge(lt, ages = c(0, 1, seq(5, 100, 5)))
  expect_identical(unique(ab$table), 1:40)
  for (t in c(1, 17, 40)) {
    alone <- abridge(lifeTable(mx[, t], ax = "hmd", sex = "female", age = gbr$age),
                     ages = c(0, 1, seq(5, 100, 5)))
    rows <- ab$table == t
    for (col in names(alone)) expectSameBits(ab[[col]][rows], alone[[col]])
  }
  # Tables of different grids (single years to 110+ and to 100+, and one
  # already abridged), in the order of the data, keys kept.
  five <- lifeTable(austriaMales1992)
  long <- rbind(data.frame(pop = "gbr", gbr[c("age", "mx", "ax")]),
                data.frame(pop = "aut", austriaMales1992[c("age", "mx", "ax")]),
                data.frame(pop = "cut", gbr[1:101, c("age", "mx", "ax")]))
  many <- lifeTable(long, by = "pop")
  abMany <- abridge(many)
  expect_identical(unique(abMany$pop), c("gbr", "aut", "cut"))
  for (p in c("gbr", "aut", "cut")) {
    alone <- abridge(many[many$pop == p, ])
    rows <- abMany$pop == p
    expect_identical(abMany$pop[rows], alone$pop)
    for (col in names(alone)[-1]) expectSameBits(abMany[[col]][rows], alone[[col]])
  }
  # An abridged table abridges to itself where its columns are kept.
  aut <- abMany[abMany$pop == "aut", ]
  for (col in c("lx", "Lx", "Tx", "ex")) expectSameBits(aut[[col]], five[[col]])
  expect_identical(max(abMany$age[abMany$pop == "cut"]), 100)
})

test_that("counts are summed, intervals and the closeout kept, and a lower last age opens the table", {
  lt <- lifeTable(hmdCounts, by = "Year")
  ab <- abridge(lt, ages = seq(0, 90, 10))
  expect_identical(names(ab), names(lt))
  first <- match(1961, lt$Year) - 1L
  at <- first + match(seq(0, 90, 10), 0:100)
  expectSameBits(ab$deaths[ab$Year == 1961],
                 fineSums(lt$deaths, at, c(at[-1] - 1, first + 101)))
  expectSameBits(ab$exposure[ab$Year == 1961],
                 fineSums(lt$exposure, at, c(at[-1] - 1, first + 101)))
  for (col in c("ex_se", "ex_lower", "ex_upper", "lx", "Tx", "ex"))
    expectSameBits(ab[[col]][ab$Year == 1961], lt[[col]][at])
  # 90+ holds everything from 90: L = T, e as the fine table's, m = l / T.
  open <- which(ab$age == 90)
  expectSameBits(ab$Lx[open], ab$Tx[open])
  expectSameBits(ab$mx[open], ab$lx[open] / ab$Tx[open])
  expectSameBits(ab$ax[open], ab$ex[open])
  expect_identical(ab$n[open], rep(Inf, 3))

  old <- lifeTable(hmdCounts, by = "Year", closeout = "kannisto")
  abOld <- abridge(old)
  expect_identical(attr(abOld, "closeout"), attr(old, "closeout"))
  expect_output(print(abOld), "Kannisto closeout from 95, fitted from 80: a = ")
  # The closeout is the fine table's: where the open interval starts below
  # its switch age, the fitted ages lie within it, and the header says so.
  mixed <- lifeTable(hmdCounts, by = "Year", closeout = "kannisto",
                     switchAge = c(85, 90, 95))
  cases <- list(
    list(abridge(old, c(0, 1, seq(5, 85, 5))),
         "closeout from 95, within the open interval 85\\+, fitted from 80: a = "),
    list(abridge(old, c(0, 1, seq(5, 95, 5))), "closeout from 95, fitted from 80: a = "),
    list(lifeTable(hmdCounts, by = "Year", closeout = "kannisto", openAge = 90),
         "closeout from 95, within the open interval 90\\+, fitted from 80: a = "),
    list(abridge(mixed, c(0, 1, seq(5, 90, 5))),
         "closeout from 85, 90, 95 \\(within the open interval of table 3\\), fitted from 80: a = "))
  for (case in cases) expect_match(capture.output(print(case[[1]]))[2], case[[2]])
  sim <- lifeTable(hmdCounts, by = "Year", ci = "poisson", draws = 20, seed = 1)
  expect_identical(attr(abridge(sim), "redrawn"), attr(sim, "redrawn"))
})

test_that("abridge() refuses what it cannot take", {
  lt <- lifeTable(gbrFemales2018)
  cases <- list(
    list(quote(abridge(as.data.frame(lt))), "'lt' must be a life table made by lifeTable\\(\\)"),
    list(quote(abridge(lt[lt$age < 50, ])), "'lt' must be a life table.*got a data frame"),
    list(quote(abridge(lt, ages = c(0, 1, 2.5))), "'ages' must hold ages of every table; the table has no age 2.5 \\(its ages are 0, 1, 2, \\.\\.\\., 109, 110\\)"),
    list(quote(abridge(lt, ages = c(5, 10))), "'ages' must start at each table's first age.*starts at 0, 'ages' at 5"),
    list(quote(abridge(lt, ages = c(0, 10, 5))), "'ages' must be increasing ages.*got ages 0, 10, 5 \\(not increasing\\)"),
    list(quote(abridge(lt, ages = c(0, NA))), "'ages' must be increasing.*with missing or infinite values"),
    list(quote(abridge(lt, ages = c(0, Inf))), "'ages' must be increasing.*got a vector of 2 values with missing or infinite values\\.$"),
    list(quote(abridge(lt, ages = numeric(0))), "'ages' must be increasing.*got a vector of 0 values\\.$"),
    list(quote(abridge(lt, ages = matrix(c(0, 1, 5, 10), 2))), "'ages' must be increasing.*got a 2 x 2 matrix\\.$"),
    list(quote(abridge(lt, ages = "0")), "'ages' must be increasing ages.*got a character vector"),
    list(quote(abridge(lt, ages = c(0, 120))), "the table has no age 120"))
  for (k in cases) expect_error(eval(k[[1]]), k[[2]])
  # Columns edited by hand: a factor, survivors that rise or fall below 0.
  # Each would reach the sums as codes or give negative deaths and qx.
  factorN <- lt
  factorN$n <- factor(factorN$n)
  risingLx <- lt
  risingLx$lx[3] <- risingLx$lx[2] + 1
  negativeLx <- lt
  negativeLx$lx[111] <- -1
  edited <- list(
    list(factorN, "'lt' must be a life table made by lifeTable\\(\\), with its tables whole"),
    list(risingLx, "Column 'lx' of 'lt' must not be negative nor increase within a table; row 3 has lx = 99654.04 after 99653.04"),
    list(negativeLx, "Column 'lx' of 'lt' must not be negative.*row 111 has lx = -1"))
  for (k in edited) for (f in list(abridge, survivalRatios))
    expect_error(expect_no_warning(f(k[[1]])), k[[2]])
  counted <- lifeTable(data.frame(age = 0:2, deaths = c(3, 2, 5), exposure = c(100, 100, 50)))
  counted$deaths <- factor(counted$deaths)
  expect_error(expect_no_warning(abridge(counted, c(0, 2))),
               "Column 'deaths' of argument 'lt' must be numeric \\(double or integer\\), got a factor")
  # The table named in an error is the one that lacks the age.
  long <- rbind(data.frame(pop = "a", austriaMales1992[c("age", "mx")]),
                data.frame(pop = "b", gbrFemales2018[c("age", "mx")]))
  expect_error(abridge(lifeTable(long, by = "pop"), ages = c(0, 1, 2)),
               "table pop = a has no age 2")
})

test_that("survival ratios follow their definitions in steps of 5 and 1 years", {
  aut <- lifeTable(austriaMales1992)
  S <- survivalRatios(aut)
  L <- aut$Lx
  w <- 19
  expect_identical(names(S), c("age", "Sx"))
  expect_identical(S$age, c(0, seq(5, 85, 5)))
  expectSameBits(S$Sx, c((L[1] + L[2]) / (5 * aut$lx[1]), L[3] / (L[1] + L[2]),
                         L[4:18] / L[3:17], aut$Tx[w] / aut$Tx[w - 1]))
  gbr <- lifeTable(gbrFemales2018)
  S1 <- survivalRatios(gbr)
  expect_identical(S1$age, 0:110 + 0)
  expectSameBits(S1$Sx, c(gbr$Lx[1] / gbr$lx[1], gbr$Lx[2:110] / gbr$Lx[1:109],
                          gbr$Tx[111] / gbr$Tx[110]))
  # 5-year groups from 0: births into 0-4 are 5L0 / (5 l0).
  by5 <- abridge(gbr, ages = seq(0, 110, 5))
  S5 <- survivalRatios(by5)
  expectSameBits(S5$Sx[1:2], c(by5$Lx[1] / (5 * by5$lx[1]), by5$Lx[2] / by5$Lx[1]))
  # A stationary population (the groups' L, births 5 l0 in a step)
  # projects onto itself.
  ab <- abridge(gbr)
  S <- survivalRatios(ab)
  pop <- c(ab$Lx[1] + ab$Lx[2], ab$Lx[-(1:2)])
  k <- length(pop)
  step <- c(5 * ab$lx[1] * S$Sx[1], pop[1:(k - 2)] * S$Sx[2:(k - 1)],
            (pop[k - 1] + pop[k]) * S$Sx[k])
  expect_equal(step, pop, tolerance = 1e-14)
})

test_that("survival ratios of many tables keep their keys and order, and refuse other grids", {
  long <- rbind(data.frame(pop = "gbr", gbrFemales2018[c("age", "mx")]),
                data.frame(pop = "aut", austriaMales1992[c("age", "mx")]),
                data.frame(pop = "gb5", gbrFemales2018[c("age", "mx")]))
  lt <- lifeTable(long, by = "pop")
  S <- survivalRatios(lt)
  expect_identical(names(S), c("pop", "age", "Sx"))
  expect_identical(rle(S$pop)$values, c("gbr", "aut", "gb5"))
  expect_identical(rle(S$pop)$lengths, c(111L, 18L, 111L))
  for (p in c("gbr", "aut")) {
    alone <- survivalRatios(lt[lt$pop == p, ])
    expect_identical(S[S$pop == p, c("age", "Sx")], `row.names<-`(alone[c("age", "Sx")],
                                                                  which(S$pop == p)))
  }
  odd <- lifeTable(c(0.01, 0.001, 0.002, 0.01, 0.1), age = c(0, 1, 5, 10, 20))
  expect_error(survivalRatios(odd), "'lt' must hold tables from age 0 of single years or abridged.*the table has ages 0, 1, 5, 10, 20\\. Use abridge\\(\\)")
  late <- lifeTable(gbrFemales2018$mx[21:111], age = 20:110)
  expect_error(survivalRatios(late), "has ages 20, 21, 22")
  # abridge() is offered only where it helps.
  cases <- list(
    list(late, "has ages 20, 21, .*, 110: the births of a step need a table from age 0\\.$"),
    list(lifeTable(0.1, age = 0), "has ages 0: it has no closed interval to survive\\.$"),
    list(odd, "has ages 0, 1, 5, 10, 20\\. Use abridge\\(\\) on it"))
  for (k in cases) expect_error(survivalRatios(k[[1]]), k[[2]])
  expect_error(survivalRatios(data.frame(age = 0)), "'lt' must be a life table")
})
