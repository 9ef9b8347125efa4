fitKannisto <- velkora:::fitKannisto
kannistoCloseout <- velkora:::kannistoCloseout
openAgeColumns <- velkora:::openAgeColumns
columnsOf <- velkora:::lifeTableColumns

hazard <- function(a, b, x) a * exp(b * (x - 80)) / (1 + a * exp(b * (x - 80)))

# Poisson deaths at ages 80 to 110+ (hazards at the midpoints, the open
# interval's at 110.5) of one table per (a, b) pair, over exposures E.
kannistoCounts <- function(a, b, E, age = 80:110) {
  mid <- age + 0.5
  mu <- unlist(lapply(seq_along(a), function(t) hazard(a[t], b[t], mid)))
  exposure <- rep_len(E, length(mu))
  list(age = as.double(age), n = c(rep(1, length(age) - 1), Inf),
       deaths = stats::rpois(length(mu), exposure * mu), exposure = exposure)
}

# The UK women of 2018 with counts: exposures a cohort of `size` would
# give at each age, and Poisson deaths at the published rates.
gbrCounts <- function(nTab, size, seed = 1) {
  set.seed(seed)
  g <- gbrFemales2018
  E <- rep(g$lx / 100000 * size, nTab)
  list(age = as.double(g$age), n = g$n, mx = rep(g$mx, nTab), ax = rep(g$ax, nTab),
       deaths = as.double(stats::rpois(length(E), E * rep(g$mx, nTab))), exposure = E)
}

test_that("the Poisson fit recovers a and b, each table as if fitted alone", {
  set.seed(16)
  a <- c(0.05, 0.08, 0.03)
  b <- c(0.10, 0.12, 0.14)
  d <- kannistoCounts(a, b, 1e7)
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 31L, 3L)
  expect_equal(fit$a, a, tolerance = 0.02)
  expect_equal(fit$b, b, tolerance = 0.01)
  expect_identical(fit$counts, rep(TRUE, 3))
  expect_identical(fit$fitFrom, rep(80, 3))
  # A table's fit does not depend on the tables fitted beside it.
  alone <- fitKannisto(d$age, d$n, NULL, d$deaths[32:62], d$exposure[32:62], 31L, 1L)
  expect_identical(unlist(alone[1, ]), unlist(fit[2, ]))
})

test_that("the Poisson fit is the likelihood's maximum found by a general optimiser", {
  d <- gbrCounts(1, 20000)
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 111L, 1L)
  rows <- 81:111
  z <- d$age[rows] + 0.5 - 80
  D <- d$deaths[rows]
  E <- d$exposure[rows]
  negLogLik <- function(p) {
    mu <- stats::plogis(p[1] + p[2] * z)
    -Reduce(`+`, D * log(mu) - E * mu)
  }
  gradient <- function(p) {
    mu <- stats::plogis(p[1] + p[2] * z)
    g <- (1 - mu) * (D - E * mu)
    -c(Reduce(`+`, g), Reduce(`+`, g * z))
  }
  best <- stats::nlminb(c(log(0.05), 0.1), negLogLik, gradient,
                        control = list(rel.tol = 1e-15, x.tol = 1e-15))
  expect_equal(c(log(fit$a), fit$b), best$par, tolerance = 1e-8)
  # Small counts: a few deaths per age, zeros among them.
  d <- gbrCounts(1, 300, seed = 3)
  D <- d$deaths[rows]
  E <- d$exposure[rows]
  expect_true(any(D == 0))
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 111L, 1L)
  best <- stats::nlminb(c(0, 0.3), negLogLik, gradient,
                        control = list(rel.tol = 1e-15, x.tol = 1e-15))
  expect_equal(c(log(fit$a), fit$b), best$par, tolerance = 1e-8)
})

test_that("from a start where the likelihood is not concave the fit finds the same maximum", {
  d <- gbrCounts(2, 5000)
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 111L, 2L)
  rows <- rep(81:111, 2) + rep(c(0, 111), each = 31)
  D <- matrix(d$deaths[rows], 2, byrow = TRUE)
  E <- matrix(d$exposure[rows], 2, byrow = TRUE)
  # Hazards near 1 at every age: the observed information is not positive.
  far <- velkora:::poissonFit(D, E, 80:110 + 0.5 - 80, list(alpha = c(4, 6), b = c(0.3, 0.05)),
                              identity)
  expect_equal(exp(far$alpha), fit$a, tolerance = 1e-9)
  expect_equal(far$b, fit$b, tolerance = 1e-9)
})

test_that("from rates the fit is the least-squares line of logit(m) on the midpoints", {
  g <- gbrFemales2018
  for (from in c(80, 90)) {
    fit <- fitKannisto(as.double(g$age), g$n, g$mx, NULL, NULL, 111L, 1L, fitFrom = from)
    rows <- g$age >= from
    line <- stats::lm(stats::qlogis(g$mx[rows]) ~ I(g$age[rows] + 0.5 - 80))
    expect_equal(c(log(fit$a), fit$b), unname(stats::coef(line)), tolerance = 1e-10)
    expect_false(fit$counts)
    expect_identical(fit$fitFrom, from)
  }
})

test_that("the open interval's e is the fitted survival curve integrated to infinity", {
  cases <- list(c(a = 0.05, b = 0.1, x = 110), c(a = 0.02, b = 0.14, x = 100),
                c(a = 0.05, b = 0.1, x = 80), c(a = 0.5, b = 0.05, x = 120))
  for (p in cases) {
    s <- function(t) ((1 + p[["a"]] * exp(p[["b"]] * (p[["x"]] - 80))) /
                        (1 + p[["a"]] * exp(p[["b"]] * (t - 80))))^(1 / p[["b"]])
    want <- stats::integrate(s, p[["x"]], Inf, rel.tol = 1e-12)$value
    expect_equal(velkora:::kannistoOpenE(p[["a"]], p[["b"]], p[["x"]]), want,
                 tolerance = 1e-10)
  }
})

test_that("a closeout keeps every column below the switch age and runs to 110+", {
  d <- gbrCounts(3, 1e5)
  # Table 2 ends at 100+: a grid of tables cut there.
  cut <- function(x) matrix(x, 111)[1:101, , drop = FALSE]
  mx <- cut(d$mx)
  mx[101, ] <- mx[101, ] * 1.3
  n <- c(d$n[1:100], Inf)
  deaths <- cut(d$deaths)
  exposure <- cut(d$exposure)
  fit <- fitKannisto(d$age[1:101], n, NULL, deaths, exposure, 101L, 3L)
  sw <- c(85, 95, 100)
  co <- kannistoCloseout(d$age[1:101], n, c(mx), cut(d$ax), c(deaths), c(exposure),
                         101L, 3L, fit, switchAge = sw)
  expect_identical(co$age, as.double(0:110))
  expect_identical(co$n, c(rep(1, 110), Inf))
  expect_identical(co$switchAge, sw)
  expect_identical(co$nAge, 111L)
  M <- matrix(co$mx, 111)
  A <- matrix(co$ax, 111)
  for (t in 1:3) {
    below <- which(co$age < sw[t])
    expectSameBits(M[below, t], mx[below, t])
    expectSameBits(A[below, t], cut(d$ax)[below, t])
    above <- co$age >= sw[t] & co$age < 110
    expect_equal(M[above, t], hazard(fit$a[t], fit$b[t], co$age[above] + 0.5),
                 tolerance = 1e-14)
  }
  # The data's counts below each switch age, NA where the rates are fitted.
  Dn <- matrix(co$deaths, 111)
  for (t in 1:3) {
    below <- seq_len(sw[t])
    expectSameBits(Dn[below, t], deaths[below, t])
    expect_true(all(is.na(Dn[-below, t])))
  }
  expect_identical(is.na(co$exposure), is.na(co$deaths))
  # The closed-out grid makes a life table whose columns below each switch
  # age are those of the data's table, to the bit.
  new <- columnsOf(co$mx, co$ax, co$n, co$age, 111L, 3L, 1, NULL)
  old <- columnsOf(c(mx), cut(d$ax), n, d$age[1:101], 101L, 3L, 1, NULL)
  for (col in c("qx", "px", "lx", "dx", "Lx")) {
    for (t in 1:3) {
      below <- seq_len(sw[t] - 1)
      expectSameBits(matrix(new[[col]], 111)[below, t], matrix(old[[col]], 101)[below, t])
    }
  }
  # Fitted closed intervals: a constant hazard within each, q = 1 - exp(-m).
  above <- rep(co$age, 3) >= rep(sw, each = 111) & rep(co$n, 3) < Inf
  expect_equal(new$qx[above], -expm1(-co$mx[above]), tolerance = 1e-12)
  # The open interval: m = 1/e, a = e, and the table's e110 is that e.
  open <- 111 * (1:3)
  e <- velkora:::kannistoOpenE(fit$a, fit$b, 110)
  expectSameBits(co$ax[open], e)
  expectSameBits(co$mx[open], 1 / e)
  expect_equal(new$ex[open], e, tolerance = 1e-15)
})

test_that("the closed-out e80 hardly depends on where the data end", {
  g <- gbrFemales2018
  age <- as.double(g$age)
  e80 <- function(nAge, counts) {
    d <- gbrCounts(1, 1e6)
    keep <- seq_len(nAge)
    n <- c(g$n[keep[-nAge]], Inf)
    open <- function(x) { x[nAge] <- Reduce(`+`, x[nAge:111]); x[keep] }
    D <- if (counts) open(d$deaths)
    E <- if (counts) open(d$exposure)
    mx <- if (counts) D / E else g$mx[keep]
    fit <- fitKannisto(age[keep], n, mx, D, E, nAge, 1L)
    co <- kannistoCloseout(age[keep], n, mx, g$ax[keep], D, E, nAge, 1L, fit)
    expect_identical(co$age, as.double(0:110))
    cols <- columnsOf(co$mx, co$ax, co$n, co$age, co$nAge, 1L, 1, NULL)
    cols$ex[81]
  }
  # 111 ages run to 110+; 96 ages stop at 95+.
  for (counts in c(TRUE, FALSE)) {
    expect_equal(e80(96L, counts), e80(111L, counts), tolerance = 0.05 / 9.7)
  }
  expect_equal(e80(111L, TRUE), g$ex[81], tolerance = 0.05 / 9.7)
})

test_that("the default switch age is the first from 80 to 95 with at most 100 deaths", {
  age <- as.double(0:100)
  n <- c(rep(1, 100), Inf)
  deaths <- matrix(1000, 101, 4)
  deaths[89:101, 1] <- 100  # age 88 on
  deaths[c(82, 99), 2] <- c(99, 5)  # age 81, and 98 beyond the range
  deaths[97:101, 3] <- 50   # age 96 on: beyond the range, so 95
  deaths[, 4] <- c(rep(1000, 80), NA, rep(20, 20))  # NA at 80 is not at most 100
  sw <- velkora:::switchAges(NULL, age, c(deaths), 101L, 4L, 110, function(t) t)
  expect_identical(sw, c(88, 81, 95, 81))
  expect_identical(velkora:::switchAges(NULL, age, NULL, 101L, 2L, 110, identity), c(80, 80))
  # Never above the open age: a table that ends at 85+, or at 90+ with
  # many deaths.
  expect_identical(velkora:::switchAges(NULL, age[1:86], NULL, 86L, 1L, 110, identity), 80)
  expect_identical(velkora:::switchAges(NULL, age[1:91], rep(1000, 91), 91L, 1L, 110,
                                        identity), 90)
  expect_identical(velkora:::switchAges(NULL, age[1:76], NULL, 76L, 1L, 110, identity), 75)
})

test_that("abridged tables are extended in steps of their width", {
  aut <- austriaMales1992
  age <- as.double(aut$age)
  fit <- fitKannisto(age, aut$n, aut$mx, NULL, NULL, 19L, 1L)
  for (ax in list(aut$ax, NULL)) {
    co <- kannistoCloseout(age, aut$n, aut$mx, ax, NULL, NULL, 19L, 1L, fit,
                           rule = "cd", sex = "male")
    expect_identical(co$age, c(age[1:18], seq(85, 110, by = 5)))
    expect_identical(co$n, c(aut$n[1:18], rep(5, 5), Inf))
    expect_identical(co$switchAge, 80)
    expect_null(co$deaths)
    fitted <- 18:23
    expect_true(all(co$ax[fitted] * co$mx[fitted] < 1))
    cols <- columnsOf(co$mx, co$ax, co$n, co$age, co$nAge, 1L, 1, NULL)
    expect_equal(cols$qx[fitted], -expm1(-5 * co$mx[fitted]), tolerance = 1e-12)
  }
  expectSameBits(co$ax[1:2], velkora:::axFromRule("cd", aut$mx, aut$n, age, "male", 19L, 1L)[1:2])
})

test_that("a closeAge at or below the data's open age cuts the table there", {
  g <- gbrFemales2018
  age <- as.double(g$age)
  fit <- fitKannisto(age, g$n, g$mx, NULL, NULL, 111L, 1L)
  co <- kannistoCloseout(age, g$n, g$mx, g$ax, g$mx * 1e4, rep(1e4, 111), 111L, 1L,
                         fit, closeAge = 105)
  expect_identical(co$age, age[1:106])
  expect_identical(co$n, c(g$n[1:105], Inf))
  expect_true(is.na(co$deaths[106]))
  expect_identical(co$mx[106], 1 / velkora:::kannistoOpenE(fit$a, fit$b, 105))
  same <- kannistoCloseout(age, g$n, g$mx, g$ax, g$mx * 1e4, rep(1e4, 111), 111L, 1L,
                           fit, closeAge = 110, switchAge = 100)
  expect_identical(same$deaths, c(g$mx[1:100] * 1e4, rep(NA, 11)))
})

test_that("openAge closes the table lower and keeps everything below, bit for bit", {
  d <- gbrCounts(2, 1e5)
  full <- columnsOf(d$mx, d$ax, d$n, d$age, 111L, 2L, 100000, NULL)
  for (open in c(85, 110, 0)) {
    cut <- openAgeColumns(full, d$mx, d$age, 111L, 2L, open)
    k <- as.integer(open + 1)
    expect_identical(cut$nAge, k)
    expect_identical(cut$age, rep(d$age[1:k], 2))
    rows <- c(seq_len(k), 111 + seq_len(k))
    last <- c(k, 2 * k)
    below <- setdiff(seq_along(rows), last)
    for (col in names(full)) expectSameBits(cut[[col]][below], full[[col]][rows[below]])
    expectSameBits(cut$mx[below], d$mx[rows[below]])
    at <- rows[last]
    expectSameBits(cut$ex[last], full$ex[at])
    expectSameBits(cut$Lx[last], full$Tx[at])
    expectSameBits(cut$Tx[last], full$Tx[at])
    expectSameBits(cut$mx[last], full$lx[at] / full$Tx[at])
    expectSameBits(cut$ax[last], full$ex[at])
    expectSameBits(cut$dx[last], full$lx[at])
    expect_identical(cut$qx[last], c(1, 1))
    expect_identical(cut$px[last], c(0, 0))
    expect_identical(cut$n[last], c(Inf, Inf))
  }
})

test_that("the parameters come back one row per table, named as the tables are", {
  d <- kannistoCounts(c(0.05, 0.06), c(0.1, 0.11), 1e6)
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 31L, 2L)
  keys <- data.frame(country = c("A", "B"), year = c(2018L, 2019L))[c(2, 1), ]
  info <- velkora:::closeoutInfo(keys, fit, c(85, 90), "hmd")
  expect_identical(names(info), c("country", "year", "method", "a", "b", "fitFrom",
                                  "switchAge", "counts"))
  expect_identical(info$method, c("hmd", "hmd"))
  expect_identical(info$country, c("B", "A"))
  expect_identical(row.names(info), c("1", "2"))
  expect_identical(info$a, fit$a)
  expect_identical(info$switchAge, c(85, 90))
  bare <- velkora:::closeoutInfo(NULL, fit, c(85, 90))
  expect_identical(bare$table, 1:2)
  expect_identical(bare$counts, c(TRUE, TRUE))
})

test_that("old-age errors say what is wrong and where", {
  age <- as.double(80:110)
  n <- c(rep(1, 30), Inf)
  E <- rep(1000, 31)
  fit1 <- function(D, E = rep(1000, 31), mx = NULL, from = 80) {
    fitKannisto(age, n, mx, D, E, 31L, 2L, from, label = function(t) paste0("table 'p", t, "'"))
  }
  good <- round(1000 * hazard(0.05, 0.1, age + 0.5))
  cases <- list(
    list(quote(fit1(c(good, good), from = 110)), "leave at least two ages.*table 'p1' has only age 110 from 110 on"),
    list(quote(fit1(c(good, good), from = NA)), "'fitFrom' must be one finite age"),
    list(quote(fit1(c(good, replace(good, 3, NA)))), "known.*table 'p2', age 82 has deaths NA"),
    list(quote(fit1(c(good, replace(good, 4, -1)))), "not be negative.*table 'p2', age 83"),
    list(quote(fit1(c(good, good), E = c(E, replace(E, 5, 0)))), "table 'p2', age 84 has deaths [0-9]+ and exposure 0"),
    list(quote(fit1(c(good, numeric(30), 7))), "table 'p2'.*deaths at fewer than two ages"),
    list(quote(fit1(c(good, rev(good)))), "fit of table 'p2' is degenerate.*b = -"),
    list(quote(fit1(c(good, rep(2000, 31)))), "fit of table 'p2' does not converge"),
    # A higher fitFrom is advised only where it would leave out every such rate.
    list(quote(fit1(NULL, NULL, mx = c(good, replace(good, 31, 1200)) / 1000)),
         "strictly between 0 and 1.*table 'p2', age 110 has mx = 1.2\\. Pass deaths and exposures, which the Poisson fit takes whatever the rates \\(no deaths, or no one exposed\\)\\.$"),
    list(quote(fit1(NULL, NULL, mx = c(replace(good, 30, NA), replace(good, 2, 0)) / 1000)),
         "table 'p1', age 109 has mx = NA\\. Pass deaths and exposures, .*exposed\\)\\.$"),
    list(quote(fit1(NULL, NULL, mx = c(good, replace(good, 2, 0)) / 1000)),
         "table 'p2', age 81 has mx = 0\\. Pass deaths .*, or a 'fitFrom' of at least 82\\."),
    list(quote(fit1(NULL, NULL, mx = c(good, replace(good, 7, NA)) / 1000)),
         "table 'p2', age 86 has mx = NA"),
    list(quote(fit1(c(good, replace(good, 6, Inf)))), "not be negative.*table 'p2', age 85 has deaths Inf")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  fit <- fitKannisto(age, n, NULL, good, E, 31L, 1L)
  close <- function(...) kannistoCloseout(age, n, good / E, 0.5, good, E, 31L, 1L, fit, ...)
  expect_error(close(closeAge = 112.5), "open age 110 plus a whole number of steps of 1")
  expect_error(expect_no_warning(lifeTable(austriaMales1992[c("age", "mx", "ax")], closeout = "kannisto", closeAge = 1e300)),
               "'closeAge' must be an age up to 1e6.*1e\\+300")
  g <- gbrFemales2018
  tiny <- data.frame(age = g$age * 1e-298, deaths = round(g$mx * 1e5), exposure = 1e5)
  expect_error(expect_no_warning(lifeTable(tiny, closeout = "kannisto")),
               "'closeAge' must lie within a million steps of 1e-298 years .* open age 1.1e-296 for the table; got 110")
  expect_error(close(closeAge = 95.5), "'closeAge' must be one of the tables' ages")
  expect_error(close(closeAge = "110"), "'closeAge' must be one finite age")
  expect_error(close(switchAge = 85.5), "'switchAge' must be one of the tables' ages up to 110")
  expect_error(close(switchAge = 79), "not lie below 'fitFrom' = 80.*table 1 has 79")
  expect_error(close(switchAge = 100, closeAge = 95), "up to 95.*table 1 has 100")
  expect_error(close(switchAge = c(85, 90)), "one age or 1 \\(one per table\\)")
  expect_error(kannistoCloseout(110, Inf, 0.5, 0.5, NULL, NULL, 1L, 1L, fit),
               "at least two ages")
  expect_error(velkora:::poissonFit(t(good), t(E), age + 0.5 - 80,
                                    list(alpha = 0, b = 0.5), identity, maxIter = 2L),
               "does not converge in 2 steps")
  d <- gbrCounts(1, 1e5)
  cols <- columnsOf(d$mx, d$ax, d$n, d$age, 111L, 1L, 1, NULL)
  expect_error(openAgeColumns(cols, d$mx, d$age, 111L, 1L, 85.5),
               "'openAge' must be one of the ages of every table; the table has ages 0 to 110 but not 85.5")
  expect_error(openAgeColumns(cols, d$mx, d$age, 111L, 1L, c(85, 90)), "one finite age")
})

test_that("flat rates are degenerate whatever the sign rounding gives b", {
  age <- as.double(0:110)
  n <- c(rep(1, 110), Inf)
  E <- rep(1e4, 111)
  # Levels whose computed b comes out a few units in the last place above 0
  # as well as below it.
  for (m in c(0.05, 0.1, 0.2, 0.3, 0.123)) {
    expect_error(fitKannisto(age, n, rep(m, 111), NULL, NULL, 111L, 1L),
                 "degenerate.*b at least 1e-06")
    expect_error(lifeTable(rep(m, 111), age = age, deaths = m * E, exposure = E,
                           closeout = "kannisto"),
                 "fit of the table is degenerate.*b at least 1e-06")
  }
  # A slope of 0.001 a year is not flat.
  rising <- plogis(log(0.1) + 0.001 * (age + 0.5 - 80))
  fit <- fitKannisto(age, n, rising, NULL, NULL, 111L, 1L)
  expect_equal(fit$b, 0.001, tolerance = 1e-8)
})

# Deaths and exposures of the UK women of 2018 as a long data frame: table
# "full" runs to 110+, table "cut" to 95+ (its counts summed there).
gbrLong <- function(size = 1e6, seed = 1) {
  d <- gbrCounts(1, size, seed)
  full <- data.frame(pop = "full", age = 0:110, deaths = d$deaths, exposure = d$exposure,
                     ax = d$ax)
  cut <- full[1:96, ]
  cut$pop <- "cut"
  cut$deaths[96] <- Reduce(`+`, full$deaths[96:111])
  cut$exposure[96] <- Reduce(`+`, full$exposure[96:111])
  rbind(full, cut)
}

test_that("lifeTable() closes out both methods alike, ages below the switch age untouched", {
  d <- gbrCounts(3, 2e4)
  rates <- matrix(d$deaths / d$exposure, 111, dimnames = list(0:110, c("x", "y", "z")))
  D <- matrix(d$deaths, 111, dimnames = dimnames(rates))
  E <- matrix(d$exposure, 111, dimnames = dimnames(rates))
  lt <- lifeTable(rates, deaths = D, exposure = E, ax = "hmd", sex = "female",
                  closeout = "kannisto", switchAge = c(85, 90, 100))
  plain <- lifeTable(rates, deaths = D, exposure = E, ax = "hmd", sex = "female",
                     ci = "none")
  expect_identical(names(lt), names(plain))
  expect_identical(attr(lt, "axRule"), "hmd+kannisto")
  info <- attr(lt, "closeout")
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 111L, 3L)
  expect_identical(info, data.frame(table = c("x", "y", "z"), method = "kannisto",
                                    a = fit$a, b = fit$b,
                                    fitFrom = 80, switchAge = c(85, 90, 100), counts = TRUE))
  fitted <- lt$age >= rep(info$switchAge, each = 111)
  for (col in c("mx", "ax", "qx", "px", "lx", "dx", "Lx", "deaths", "exposure"))
    expectSameBits(lt[[col]][!fitted], plain[[col]][!fitted])
  expect_true(all(is.na(lt$deaths[fitted]) & is.na(lt$exposure[fitted])))
  expect_false(anyNA(lt$ex))
  # The fitted rates are the model's at the midpoints.
  x <- lt$age + 0.5
  ab <- info[match(lt$table, info$table), ]
  closed <- fitted & lt$n == 1
  expect_equal(lt$mx[closed], hazard(ab$a, ab$b, x)[closed], tolerance = 1e-14)
  # The same tables as a long data frame, each table's ages falling.
  long <- data.frame(pop = rep(c("x", "y", "z"), each = 111), age = d$age,
                     deaths = d$deaths, exposure = d$exposure)[c(111:1, 222:112, 333:223), ]
  ld <- lifeTable(long, by = "pop", ax = "hmd", sex = "female", closeout = "kannisto",
                  switchAge = c(85, 90, 100))
  for (col in names(plain)[-1]) expectSameBits(ld[[col]], lt[[col]])
  expect_identical(attr(ld, "closeout")[-1], info[-1])
  expect_identical(attr(ld, "closeout")$pop, info$table)
  # Rates alone: least squares on every table, switching at 80.
  rates <- outer(gbrFemales2018$mx, c(x = 0.9, y = 1, z = 1.1))
  rownames(rates) <- 0:110
  fromRates <- lifeTable(rates, closeout = "kannisto")
  info <- attr(fromRates, "closeout")
  expect_identical(info$counts, rep(FALSE, 3))
  expect_identical(info$switchAge, rep(80, 3))
  below <- fromRates$age < 80
  plain <- lifeTable(rates)
  for (col in c("mx", "ax", "Lx")) expectSameBits(fromRates[[col]][below], plain[[col]][below])
})

test_that("a table cut at 95+ closes out to nearly the e80 of the full one, rows in table order", {
  long <- gbrLong()
  lt <- lifeTable(long[long$pop == "full", ][c(1:50, 111:51), ], closeout = "kannisto")
  long$pop <- factor(long$pop, c("cut", "full"))
  both <- lifeTable(long, by = "pop", closeout = "kannisto")
  # Two grids of ages before, one after: the tables stay in data order.
  expect_identical(both$pop, factor(rep(c("full", "cut"), each = 111), c("cut", "full")))
  expect_identical(both$age, rep(as.double(0:110), 2))
  info <- attr(both, "closeout")
  expect_identical(info$pop, both$pop[c(1, 112)])
  expect_identical(info$switchAge, c(95, 95))
  e80 <- both$ex[both$age == 80]
  expect_equal(e80[2], e80[1], tolerance = 0.05 / 9.7)
  for (col in names(lt)) expectSameBits(both[[col]][1:111], lt[[col]])
  # From rates only: least squares, switching at 80.
  rates <- long[, c("pop", "age", "ax")]
  rates$mx <- long$deaths / long$exposure
  fromRates <- lifeTable(rates, by = "pop", closeout = "kannisto")
  expect_identical(attr(fromRates, "closeout")$counts, c(FALSE, FALSE))
  expect_identical(attr(fromRates, "closeout")$switchAge, c(80, 80))
  expect_null(fromRates$deaths)
  e80 <- fromRates$ex[fromRates$age == 80]
  expect_equal(e80[2], e80[1], tolerance = 0.05 / 9.7)
  # An abridged table runs on in 5-year steps to 110+.
  aut <- lifeTable(austriaMales1992[, c("age", "mx")], closeout = "kannisto", fitFrom = 60)
  expect_identical(aut$age, c(austriaMales1992$age[1:18], seq(85, 110, 5)))
  expect_identical(attr(aut, "closeout")$table, 1L)
})

test_that("openAge keeps e at the open age and every column below it", {
  long <- gbrLong(2e4)
  rates <- long[long$pop == "full", c("age", "deaths", "exposure", "ax")]
  full <- lifeTable(rates, ci = "none")
  fullOut <- lifeTable(rates, closeout = "kannisto")
  m <- matrix(rates$deaths / rates$exposure, 111, 2, dimnames = list(0:110, c("p", "q")))
  cases <- list(
    list(lifeTable(rates, openAge = 85), full),
    list(lifeTable(rates, openAge = 85, closeout = "kannisto"), fullOut),
    list(lifeTable(m, ax = rates$ax, openAge = 85), lifeTable(m, ax = rates$ax)))
  for (case in cases) {
    cut <- case[[1]]
    whole <- case[[2]]
    expect_identical(names(cut), names(whole))
    open <- cut$age == 85
    below <- whole$age < 85
    expect_identical(cut$n[open], rep(Inf, sum(open)))
    expect_identical(nrow(cut), sum(below) + sum(open))
    expectSameBits(cut$ex[open], whole$ex[whole$age == 85])
    expectSameBits(cut$Lx[open], whole$Tx[whole$age == 85])
    for (col in names(whole)[-(1:2)])
      if (is.double(whole[[col]])) expectSameBits(cut[[col]][!open], whole[[col]][below])
  }
  expect_true(is.na(cases[[1]][[1]]$deaths[86]))
  # Tables of different ages, each closed at 85, in data order.
  both <- lifeTable(long, by = "pop", openAge = 85)
  expect_identical(both$pop, rep(c("full", "cut"), each = 86))
  expect_null(attr(both, "closeout"))
  none <- lifeTable(long[0, ], by = "pop", openAge = 85, closeout = "kannisto")
  expect_identical(nrow(none), 0L)
  none <- lifeTable(m[, 0], openAge = 85, closeout = "kannisto")
  expect_identical(nrow(none), 0L)
})

test_that("a closed-out result goes back in by its rates, its fitted ages without counts", {
  long <- gbrLong(2e4)
  long2 <- transform(long, deaths = round(deaths * 0.9))
  fits <- function(counts, ...) list(
    kannisto = lifeTable(counts, by = "pop", closeout = "kannisto"),
    hmd = lifeTable(counts, by = "pop", ax = "hmd", sex = "f", closeout = "hmd"),
    open = lifeTable(counts, by = "pop", openAge = 85))
  one <- fits(long)
  two <- fits(long2)
  for (kind in names(one)) {
    lt <- one[[kind]]
    expect_true(anyNA(lt$deaths))
    # lifeTable() rebuilds every column from the rates and ax it holds;
    # a lower open interval's L = l / m, with m = l / T, to the last bits.
    again <- lifeTable(lt, by = "pop", ci = "none")
    expect_identical(names(again), names(lt))
    for (col in names(lt)[-(1:2)])
      if (kind == "open") expect_equal(again[[col]], lt[[col]], tolerance = 1e-14)
      else expectSameBits(again[[col]], lt[[col]])
    # decomposeE0() takes the rates and ax of each side, as it takes the
    # same columns without counts.
    got <- decomposeE0(lt, two[[kind]], by = "pop")
    bare <- function(x) as.data.frame(x)[c("pop", "age", "n", "mx", "ax")]
    expect_identical(got, decomposeE0(bare(lt), bare(two[[kind]]), by = "pop"))
    e0 <- function(x) x$ex[x$age == 0]
    for (p in c("full", "cut"))
      expect_lt(abs(Reduce(`+`, got$contribution[got$pop == p]) -
                      (e0(two[[kind]][two[[kind]]$pop == p, ]) - e0(lt[lt$pop == p, ]))),
                1e-12)
  }
  # Rates given where counts are known must still be theirs.
  bad <- one$kannisto
  bad$mx[5] <- bad$mx[5] * 2
  expect_error(decomposeE0(bad, two$kannisto, by = "pop"),
               "In 'mx1': Column 'mx' must hold exactly deaths / exposure .*table pop = full, age 4")
  # The fitted rates have no deaths: intervals and a new fit are refused,
  # saying what to pass.
  cases <- list(
    list(quote(lifeTable(one$hmd, by = "pop")),
         "Column 'mx' holds a rate where the counts are NA.*table pop = full, age [0-9]+ has deaths NA and exposure NA\\. Such rates have no deaths to draw intervals from: pass ci = \"none\""),
    list(quote(lifeTable(one$open, by = "pop", ci = "poisson")),
         "table pop = full, age 85 has deaths NA .*draw intervals from"),
    list(quote(lifeTable(one$kannisto, by = "pop", closeout = "hmd")),
         "no deaths to fit the Kannisto model to: pass ci = \"none\" without 'closeout'"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("lifeTable()'s old-age arguments are checked and say what to pass", {
  g <- gbrFemales2018[, c("age", "mx")]
  long <- gbrLong(1e5)
  rates <- matrix(g$mx, 111, 2, dimnames = list(0:110, c("p", "q")))
  lt <- function(...) lifeTable(rates, ...)
  falling <- long
  old <- falling$pop == "cut" & falling$age >= 80
  falling$deaths[old] <- round(falling$exposure[old] * (0.5 - 0.004 * (falling$age[old] - 80)))
  cases <- list(
    list(quote(lt(closeout = "gompertz")),
         "'closeout' must be \"kannisto\" or \"hmd\".*or \"none\"; got \"gompertz\""),
    list(quote(lt(closeout = "hmd")), "\"hmd\" fits.*to deaths and exposures.*rates only.*closeout = \"kannisto\""),
    list(quote(lifeTable(g, closeout = "hmd")), "\"hmd\" fits.*rates only"),
    list(quote(lt(closeout = "hmd", deaths = rates)), "\"hmd\" fits.*the data hold no exposures\\. Pass"),
    list(quote(lifeTable(transform(long, mx = deaths / exposure, deaths = NULL), by = "pop", closeout = "hmd")),
         "\"hmd\" fits.*the data hold no deaths\\. Pass"),
    list(quote(lt(closeout = TRUE)), "'closeout' must be.*got a logical vector"),
    list(quote(lt(fitFrom = 70)), "'fitFrom' is used only with closeout = \"kannisto\""),
    list(quote(lt(switchAge = 90)), "'switchAge' is used only with closeout"),
    list(quote(lifeTable(g, closeAge = 100)), "'closeAge' is used only with closeout"),
    list(quote(lt(closeout = "kannisto", fitFrom = "80")), "'fitFrom' must be one finite age"),
    list(quote(lt(closeout = "kannisto", closeAge = 80)), "'closeAge' must lie above.*'fitFrom' = 80"),
    list(quote(lt(closeout = "kannisto", closeAge = 112.5)), "open age 110 plus a whole number"),
    list(quote(lt(closeout = "kannisto", fitFrom = 110, closeAge = 115)), "table 'p' has only age 110"),
    list(quote(lt(closeout = "kannisto", switchAge = c(85, 90, 95))),
         "'switchAge' must be one age or 2 \\(one per table\\); got 3 values"),
    list(quote(lt(closeout = "kannisto", switchAge = "85")), "'switchAge' must be one age.*character"),
    list(quote(lt(closeout = "kannisto", switchAge = c(85, 85.5))), "table 'q' has 85.5"),
    list(quote(lifeTable(long, by = "pop", closeout = "kannisto", switchAge = 100)),
         "up to 95.*table pop = cut has 100"),
    list(quote(lt(openAge = NA)), "'openAge' must be one finite age"),
    list(quote(lt(openAge = 120, closeout = "kannisto")), "ages 0 to 110 but not 120"),
    list(quote(lifeTable(long, by = "pop", openAge = 100)),
         "table pop = cut has ages 0 to 95 but not 100"),
    list(quote(lifeTable(falling, by = "pop", closeout = "kannisto")),
         "fit of table pop = cut is degenerate"),
    list(quote(lifeTable(long, by = "pop", closeout = "kannisto", ci = "chiang")),
         "'ci' must be \"none\" with 'closeout' or 'openAge'"),
    list(quote(lifeTable(long, by = "pop", openAge = 85, ci = "poisson")),
         "'ci' must be \"none\" with 'closeout' or 'openAge'"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  # With counts, a closeout turns the default intervals off.
  expect_null(lifeTable(long, by = "pop", closeout = "kannisto")$ex_se)
  expect_false(is.null(lifeTable(long, by = "pop")$ex_se))
})

test_that("the fit, the hazard and the open interval hold at extreme counts and ages", {
  set.seed(7)
  d <- kannistoCounts(c(0.05, 0.12), c(0.1, 0.09), 5000)
  fit <- fitKannisto(d$age, d$n, NULL, d$deaths, d$exposure, 31L, 2L)
  # The same rates in other units.
  for (k in c(1e150, 1e-170, 1e300, 1e-300, 2^-900)) {
    scaled <- fitKannisto(d$age, d$n, NULL, d$deaths * k, d$exposure * k, 31L, 2L)
    expect_equal(scaled$a, fit$a, tolerance = 1e-10)
    expect_equal(scaled$b, fit$b, tolerance = 1e-10)
  }
  # Odds that overflow: the hazard is 1, not Inf / Inf.
  expect_identical(velkora:::kannistoHazard(0.05, 0.1, c(1e4, 1e5)), c(1, 1))
  expect_equal(velkora:::kannistoHazard(1e-300, 0.1, 80), 1e-300)
  # Closed at 1e5: every hazard up there is 1, e at the open age 1, and e0
  # that of a table closed at 300. (lx underflows to 0 long before 1e5,
  # and ex is NaN where no one is left.)
  D <- matrix(round(gbrFemales2018$mx * 1e6), dimnames = list(0:110, NULL))
  E <- matrix(1e6, 111, dimnames = dimnames(D))
  for (method in c("kannisto", "hmd")) {
    far <- lifeTable(D / E, deaths = D, exposure = E, closeout = method, closeAge = 1e5)
    near <- lifeTable(D / E, deaths = D, exposure = E, closeout = method, closeAge = 300)
    alive <- far$lx > 0
    expect_false(anyNA(far$ex[alive]))
    expect_false(anyNA(far$mx) || anyNA(far$ax))
    expect_identical(c(far$mx[nrow(far)], far$ax[nrow(far)]), c(1, 1))
    expect_equal(far$ex[alive & far$age <= 300], near$ex[near$lx > 0], tolerance = 1e-14)
  }
})

test_that("the constant-hazard a is exact however small the hazard", {
  # The a of a constant hazard m over width n, integrated: its own
  # reference, free of the cancellation in 1/m - n / (e^(nm) - 1).
  byIntegral <- function(m, n) {
    stats::integrate(function(t) t * exp(-m * t), 0, n, rel.tol = 1e-12)$value *
      m / -expm1(-m * n)
  }
  cases <- expand.grid(m = c(10^-(c(1, 2, 4, 8, 12, 15, 16, 20, 300)), 0.0499, 0.0501, 0.5, 2),
                       n = c(1, 5))
  a <- velkora:::constantHazardAx(cases$m, cases$n)
  want <- mapply(byIntegral, cases$m, cases$n)
  expect_equal(a, want, tolerance = 1e-11)
  expect_true(all(a <= cases$n / 2 & a < 1 / cases$m))
})

test_that("the open interval's e is exact where the hazard there is small or the slope flat", {
  # Slowly converging cases of the series in s: hazards at x of 2e-3 to
  # 3e-14, slopes down to 0.002.
  cases <- list(c(a = 0.05, b = 0.1, x = 50), c(a = 0.05, b = 0.1, x = 0),
                c(a = 0.05, b = 0.1, x = -200), c(a = 0.05, b = 0.01, x = 0),
                c(a = 0.05, b = 0.3, x = 10), c(a = 0.05, b = 1, x = 60),
                c(a = 0.05, b = 0.002, x = 80), c(a = 0.2, b = 0.05, x = 20))
  for (p in cases) {
    a <- p[["a"]]; b <- p[["b"]]; x <- p[["x"]]
    s <- function(t) exp(-(log1p(a * exp(b * (t - 80))) - log1p(a * exp(b * (x - 80)))) / b)
    # Split where the hazard reaches 1/2, for the integrator's sake.
    mid <- max(x, 80 - log(a) / b)
    want <- stats::integrate(s, x, mid, rel.tol = 1e-13, subdivisions = 1000L)$value +
      stats::integrate(s, mid, Inf, rel.tol = 1e-13, subdivisions = 1000L)$value
    expect_equal(velkora:::kannistoOpenE(a, b, x), want, tolerance = 1e-13)
  }
  # Where the odds overflow, one year: the hazard is 1.
  expect_identical(velkora:::kannistoOpenE(0.05, 0.1, 1e5), 1)
})

test_that("zero exposure is accepted at the ages a closeout replaces, and only there", {
  long <- gbrLong(1e5)
  full <- long[long$pop == "full", c("age", "deaths", "exposure")]
  top <- full$age >= 106
  empty <- full
  empty$deaths[top] <- 0
  empty$exposure[top] <- 0
  tiny <- empty
  tiny$exposure[top] <- 1e-300
  for (method in c("kannisto", "hmd")) {
    lt <- lifeTable(empty, closeout = method)
    # Those ages add nothing to the fit: as good as no one exposed.
    ref <- lifeTable(tiny, closeout = method)
    expect_equal(attr(lt, "closeout")[c("a", "b")], attr(ref, "closeout")[c("a", "b")],
                 tolerance = 1e-10)
    expect_false(anyNA(lt$ex))
    expect_true(all(is.na(lt$exposure[top])))
  }
  early <- empty
  early$deaths[91] <- early$exposure[91] <- 0
  # No deaths at 90 make it the switch age, unless one is given.
  expect_identical(attr(lifeTable(early, closeout = "kannisto"), "closeout")$switchAge, 90)
  young <- empty
  young$deaths[51] <- young$exposure[51] <- 0
  withDeaths <- empty
  withDeaths$deaths[108] <- 1
  cases <- list(
    list(quote(lifeTable(empty)), paste0("exposure 0.*Merge such ages into a wider interval \\(its width in the column 'n', or in 'nx'\\), ",
                                         "pass closeout = \"hmd\" or \"kannisto\", which replaces the rates of the oldest ages by fitted ones, ",
                                         "or close the table at a lower age")),
    list(quote(lifeTable(empty, openAge = 100)), "Merge such ages"),
    list(quote(lifeTable(early, closeout = "kannisto", switchAge = 95)),
         "only at the ages whose rates the closeout replaces.*age 90 has exposure 0, below the switch age 95.*wider interval \\(its width in the column 'n'"),
    list(quote(lifeTable(young, closeout = "kannisto")), "age 50 has exposure 0, below the switch age 95"),
    list(quote(lifeTable(empty, closeout = "hmd", switchAge = 107)), "age 106 has exposure 0, below the switch age 107"),
    list(quote(lifeTable(withDeaths, closeout = "kannisto")), "positive and finite.*age 107 has exposure 0\\. Merge such ages into a wider interval \\([^)]*\\), or close"),
    list(quote(lifeTable(withDeaths)), "positive and finite.*age 106 has exposure 0.*pass closeout = \"hmd\" or \"kannisto\""),
    list(quote(lifeTable(transform(empty, exposure = replace(exposure, 107, -1)))), "age 106 has exposure -1.*close the table at a lower age\\.$"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  expect_false(any(grepl("Leave out", tryCatch(lifeTable(empty), error = conditionMessage))))
  # The default method takes them as well.
  m <- matrix(empty$deaths / empty$exposure, dimnames = list(0:110, NULL))
  lt <- lifeTable(m, deaths = matrix(empty$deaths), exposure = matrix(empty$exposure),
                  closeout = "kannisto")
  expect_false(anyNA(lt$ex))
})

test_that("switchAge below fitFrom is an error, and the default switch age is at least fitFrom", {
  long <- gbrLong(1e5)
  rates <- matrix(gbrFemales2018$mx, 111, 2, dimnames = list(0:110, c("p", "q")))
  cases <- list(
    list(quote(lifeTable(rates, closeout = "kannisto", fitFrom = 90, switchAge = 85)),
         "'switchAge' must not lie below 'fitFrom' = 90.*got 85"),
    list(quote(lifeTable(rates, closeout = "kannisto", switchAge = c(85, 79))),
         "'switchAge' must not lie below 'fitFrom' = 80.*got 79"),
    list(quote(lifeTable(long, by = "pop", closeout = "hmd", fitFrom = 88, switchAge = 86:87)),
         "not lie below 'fitFrom' = 88.*got 86"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  expect_identical(attr(lifeTable(rates, closeout = "kannisto", fitFrom = 85), "closeout")$switchAge,
                   c(85, 85))
  # A few deaths from 80 on: the default would be 80, below a fitFrom of 90.
  small <- long[long$pop == "full", ]
  small$deaths <- round(small$deaths / 100)
  small$exposure <- small$exposure / 100
  expect_identical(attr(lifeTable(small, closeout = "kannisto"), "closeout")$switchAge, 80)
  expect_identical(attr(lifeTable(small, closeout = "kannisto", fitFrom = 90), "closeout")$switchAge, 90)
})

# The Human Mortality Database's UK files of 1960-1962: deaths, exposures
# and the published tables, read as printed ("110+" the open age).
readHmdFile <- function(file) {
  x <- utils::read.table(test_path("hmd-gbr-1960-1962", file), skip = 2, header = TRUE,
                         colClasses = c(Age = "character"))
  x$Age <- as.numeric(sub("+", "", x$Age, fixed = TRUE))
  x
}

hmdCounts <- function() {
  D <- readHmdFile("Deaths_1x1.txt")
  E <- readHmdFile("Exposures_1x1.txt")
  rbind(data.frame(Year = D$Year, sex = "female", age = D$Age, deaths = D$Female,
                   exposure = E$Female),
        data.frame(Year = D$Year, sex = "male", age = D$Age, deaths = D$Male,
                   exposure = E$Male))
}

test_that("closeout = \"hmd\" rebuilds the HMD's published UK tables in every cell", {
  counts <- hmdCounts()
  # Zero exposure at 109 and 110+ in some of these tables.
  expect_true(any(counts$exposure == 0))
  lt <- lifeTable(counts, by = c("Year", "sex"), ax = "hmd", closeout = "hmd")
  pub <- rbind(cbind(sex = "female", readHmdFile("fltper_1x1.txt")),
               cbind(sex = "male", readHmdFile("mltper_1x1.txt")))
  pub <- pub[match(paste(lt$Year, lt$sex, lt$age), paste(pub$Year, pub$sex, pub$Age)), ]
  expect_false(anyNA(pub$Age))
  expect_identical(nrow(lt), 6L * 111L)
  E <- counts$exposure[match(paste(lt$Year, lt$sex, lt$age),
                             paste(counts$Year, counts$sex, counts$age))]
  old <- lt$age >= 95
  # Print rounding. The deaths are printed to 2 decimals and differ from
  # those the tables were made from within that rounding: mx and qx may
  # differ by 0.005 / E more. At 95+ the HMD's fit is up to 2 units of the
  # 5th decimal from the exact Poisson optimum. Tx adds up those small
  # differences over every later age.
  rate <- ifelse(old, 2.5e-5, 5e-6 + 0.005 / E)
  within <- list(mx = rate, qx = rate, ax = 0.005, ex = 0.005, lx = 0.5, dx = 0.5,
                 Lx = 0.5, Tx = 0.5 + 1e-8 * pub$Tx)
  for (col in names(within)) {
    off <- abs(lt[[col]] - pub[[col]]) - within[[col]]
    expect_true(all(off <= 0), label = paste(col, "within print rounding"))
  }
  info <- attr(lt, "closeout")
  expect_identical(info$method, rep("hmd", 6))
  expect_identical(attr(lt, "axRule"), "hmd")
  expect_identical(info$switchAge, rep(95, 6))
  # Fitted ages: a half year, the open interval the hazard at 110.5.
  fitted <- lt$age >= 95 & lt$age < 110
  expect_identical(lt$ax[fitted], rep(0.5, sum(fitted)))
  ab <- info[match(paste(lt$Year, lt$sex), paste(info$Year, info$sex)), ]
  open <- lt$age == 110
  expect_equal(lt$mx[open], hazard(ab$a, ab$b, 110.5)[open], tolerance = 1e-14)
  expectSameBits(lt$ax[open], 1 / lt$mx[open])
})

test_that("\"hmd\" and \"kannisto\" share the fit and differ only at the fitted ages", {
  counts <- hmdCounts()
  hmd <- lifeTable(counts, by = c("Year", "sex"), ax = "hmd", closeout = "hmd")
  kan <- lifeTable(counts, by = c("Year", "sex"), ax = "hmd", closeout = "kannisto")
  expect_identical(attr(hmd, "closeout")[-3], attr(kan, "closeout")[-3])
  expect_identical(attr(kan, "axRule"), "hmd+kannisto")
  below <- hmd$age < 95
  for (col in c("mx", "ax", "qx", "lx", "dx", "Lx", "deaths", "exposure"))
    expectSameBits(hmd[[col]][below], kan[[col]][below])
  closed <- !below & hmd$age < 110
  expectSameBits(hmd$mx[closed], kan$mx[closed])
  expect_true(all(kan$ax[closed] < 0.5))
  # Given ax: the fitted ages get half their width under "hmd".
  given <- lifeTable(counts, by = c("Year", "sex"), ax = 0.5, closeout = "hmd")
  expect_identical(attr(given, "axRule"), "given+midpoint")
  expect_identical(attr(lifeTable(counts, by = c("Year", "sex"), ax = 0.5,
                                  closeout = "kannisto"), "axRule"), "given+kannisto")
  # An abridged grid: 5-year steps, the open interval's hazard at its start
  # plus 2.5. Half of 5 years passes 1/mx where the hazard passes 0.4.
  aut <- data.frame(age = austriaMales1992$age, deaths = austriaMales1992$D,
                    exposure = austriaMales1992$N)
  ab <- lifeTable(aut, closeout = "hmd", fitFrom = 60, ax = "cd", sex = "male",
                  closeAge = 100)
  fit <- attr(ab, "closeout")
  expect_identical(ab$age, c(austriaMales1992$age[1:18], seq(85, 100, 5)))
  top <- nrow(ab)
  expect_equal(ab$mx[top], hazard(fit$a, fit$b, 102.5), tolerance = 1e-14)
  expect_error(lifeTable(aut, closeout = "hmd", fitFrom = 60),
               paste0("half their width as ax, which passes 1/mx at age 100 of the table ",
                      "\\(n = 5.*closeout = \"kannisto\" or ax = \"constant\".*'closeAge' of at most 100\\."))
  # The constant force's a stays below 1/mx.
  constant <- lifeTable(aut, closeout = "hmd", fitFrom = 60, ax = "constant")
  expect_identical(constant$age[nrow(constant)], 110)
  fittedClosed <- ab$age >= fit$switchAge & ab$n < Inf
  expect_identical(ab$ax[fittedClosed], ab$n[fittedClosed] / 2)
})

test_that("under \"hmd\" the fitted ages take the ax rule's a at the fitted rates", {
  counts <- hmdCounts()
  keys <- c("Year", "sex")
  for (rule in c("midpoint", "hmd", "cd", "un", "constant")) {
    lt <- lifeTable(counts, by = keys, ax = rule, closeout = "hmd")
    expect_identical(attr(lt, "axRule"), rule)
    # The rule applied afresh to the closed-out rates gives the same a at
    # every fitted closed age.
    again <- lifeTable(lt[c(keys, "age", "mx")], by = keys, ax = rule)
    fitted <- lt$age >= 95 & lt$n < Inf
    expectSameBits(lt$ax[fitted], again$ax[fitted])
    # Below the switch age, the data's (cut at 100+, below the ages no one
    # was exposed at).
    data <- lifeTable(counts[counts$age <= 100, ], by = keys, ax = rule)
    below <- lt$age < 95
    expectSameBits(lt$ax[below], data$ax[match(paste(lt$Year, lt$sex, lt$age)[below],
                                               paste(data$Year, data$sex, data$age))])
  }
})
