# Three tables of the Austrian rates, scaled, and a long table of two
# populations on different age grids.
threeTables <- function() {
  aut <- austriaMales1992
  mx <- outer(aut$mx, c(low = 0.9, mid = 1, high = 1.1))
  lifeTable(mx, ax = aut$ax, age = aut$age)
}

twoPops <- function() {
  long <- rbind(
    data.frame(pop = "AUT", austriaMales1992[, c("age", "mx", "ax")]),
    data.frame(pop = "GBR", gbrFemales2018[, c("age", "mx", "ax")]))
  lifeTable(long, by = "pop")
}

test_that("results have the class, the ax rule and the radix", {
  lt <- threeTables()
  expect_identical(class(lt), c("lifeTable", "data.frame"))
  expect_identical(attr(lt, "axRule"), "given")
  expect_identical(attr(lt, "radix"), 100000)
  one <- lifeTable(austriaMales1992$mx, ax = "cd", sex = "male",
                   age = austriaMales1992$age, radix = 1)
  expect_identical(attr(one, "radix"), 1)
  expect_identical(attr(one, "axRule"), "cd")
  expect_s3_class(twoPops(), "lifeTable")
})

test_that("subsets keep the class only while they are whole tables", {
  lt <- threeTables()
  whole <- list(lt[lt$table %in% c("high", "low"), ], lt[, ],
                lt[c(39:57, 1:19), ], lt[lt$table != "mid", names(lt)],
                # Without keys the open intervals still end the tables.
                lt[-1])
  for (x in whole) {
    expect_s3_class(x, "lifeTable")
    expect_identical(attr(x, "radix"), 100000)
    expect_identical(attr(x, "axRule"), "given")
  }
  broken <- list(lt[lt$age == 0, ], head(lt), lt[-5, ], lt[lt$age >= 65, ],
                 lt[order(lt$ex), ], lt[, c("table", "age", "ex")], lt[-7],
                 lt[c(1:19, 19), ],
                 # A later table's widths that do not fit its ages.
                 local({ x <- lt; x$n[20] <- 2; x[, ] }))
  for (x in broken) {
    expect_identical(class(x), "data.frame")
    expect_null(attr(x, "axRule"))
  }
  expect_identical(lt[, "ex"], lt$ex)
  expect_identical(lt[["qx"]], lt$qx)
  lt$note <- "x"
  expect_s3_class(lt, "lifeTable")
})

test_that("rbind, merge and write.csv work as on a data frame", {
  lt <- threeTables()
  both <- rbind(lt, lt)
  expect_s3_class(both, "lifeTable")
  expect_identical(nrow(summary(both)), 6L)
  plain <- as.data.frame(unclass(lt), stringsAsFactors = FALSE)
  attr(plain, "axRule") <- attr(plain, "radix") <- NULL
  expect_identical(capture.output(write.csv(lt)), capture.output(write.csv(plain)))
  e0 <- data.frame(table = c("low", "high"), group = c("a", "b"))
  m <- merge(lt, e0)
  expect_identical(nrow(m), 38L)
  expect_identical(sort(m$ex), sort(lt$ex[lt$table != "mid"]))
})

test_that("the closeout rows follow the tables kept", {
  lt <- threeTables()
  attr(lt, "closeout") <- data.frame(table = c("low", "mid", "high"), k = 1:3)
  kept <- lt[lt$table %in% c("high", "low"), ]
  expect_identical(attr(kept, "closeout")$k, c(1L, 3L))
  expect_identical(attr(lt[c(39:57, 1:19), ], "closeout")$k, c(3L, 1L))
  expect_identical(attr(lt[, names(lt)], "closeout")$k, 1:3)
  expect_null(attr(lt[lt$age == 0, ], "closeout"))
  expect_identical(attr(summary(lt), "closeout")$k, 1:3)
  expect_identical(attr(lifeExpectancy(lt), "closeout")$k, 1:3)
  # Not a fit: the header says no more than that there is one.
  expect_identical(capture.output(print(lt))[2], "closeout: fitted")
  # Rows dropped behind the class's back: the closeout no longer fits.
  stale <- structure(as.data.frame(lapply(unclass(lt), `[`, 1:38)),
                     class = c("lifeTable", "data.frame"), radix = 1e5,
                     closeout = attr(lt, "closeout"))
  expect_null(attr(summary(stale), "closeout"))
})

test_that("ages are labelled as demographers write them", {
  cases <- data.frame(
    age = c(0, 1, 5, 85, 0.5, 110, 100),
    n = c(1, 4, 5, Inf, 0.5, Inf, 10),
    label = c("0", "1-4", "5-9", "85+", "[0.5,1)", "110+", "100-109"))
  expect_identical(velkora:::ageLabels(cases$age, cases$n), cases$label)
})

test_that("print shows a header and a few ages of a few tables", {
  lt <- threeTables()
  out <- capture.output(print(lt, tables = 2))
  expect_match(out[1], "3 tables of 19 ages; ax rule given; radix 100000", fixed = TRUE)
  expect_match(out[2], "^ +age +mx +ax +qx +lx +dx +Lx +ex$")
  expect_identical(out[3], "table 'low':")
  expect_identical(trimws(substr(out[4:9], 1, 6)),
                   c("0", "1-4", "5-9", "...", "80-84", "85+"))
  expect_identical(out[10], "table 'mid':")
  expect_false(any(grepl("high", out)))
  expect_identical(out[length(out)], "... and 1 more table")
  expect_false(any(grepl("Tx|px", out)))

  # A million rows: a header, 3 tables and the count of the rest.
  big <- lifeTable(matrix(rep(gbrFemales2018$mx, 9010), 111),
                   ax = gbrFemales2018$ax, age = gbrFemales2018$age)
  out <- capture.output(print(big))
  expect_lte(length(out), 30L)
  expect_match(out[1], "9,010 tables of 111 ages", fixed = TRUE)
  expect_match(out[length(out)], "9,007 more tables", fixed = TRUE)
  expect_length(grep("110+", out, fixed = TRUE), 3L)

  # Tables of different grids, named by their by columns.
  out <- capture.output(print(twoPops()))
  expect_match(out[1], "19 to 111 ages", fixed = TRUE)
  expect_identical(out[2], "tables by pop")
})

test_that("print shows interval columns and falls back to a data frame", {
  lt <- threeTables()
  lt$ex_lower <- lt$ex - 1
  lt$ex_upper <- lt$ex + 1
  out <- capture.output(print(lt))
  expect_match(out[2], "intervals for ex", fixed = TRUE)
  expect_length(grep("ex_upper", out), 2L)  # the header and the column
  # The class kept by other means on rows that are not whole tables.
  part <- structure(lt[1:5, ], class = c("lifeTable", "data.frame"))
  out <- capture.output(print(part))
  expect_false(any(grepl("Life tables", out)))
  expect_identical(out, capture.output(print(lt[1:5, ], digits = 4)))
})

test_that("summary gives one row per table from the table's own values", {
  lt <- twoPops()
  s <- summary(lt)
  expect_identical(names(s), c("pop", "e0", "e65", "openAge"))
  expect_identical(s$pop, c("AUT", "GBR"))
  expectSameBits(s$e0, lt$ex[lt$age == 0])
  expectSameBits(s$e65, lt$ex[lt$age == 65])
  expect_identical(s$openAge, c(85, 110))

  # Tables from 65 on with intervals: no e65 for the one without it.
  old <- lifeTable(gbrFemales2018$mx[66:111], ax = gbrFemales2018$ax[66:111],
                   age = 65:110)
  old$ex_lower <- old$ex - 1
  old$ex_upper <- old$ex + 1
  s <- summary(old)
  expect_identical(names(s), c("firstAge", "e0", "e65", "openAge", "e0_lower",
                               "e0_upper", "e65_lower", "e65_upper"))
  expectSameBits(s$e0_lower, old$ex[1] - 1)
  s <- summary(lifeTable(austriaMales1992$mx[1:10], age = austriaMales1992$age[1:10]))
  expect_identical(names(s), c("e0", "openAge"))
  expect_error(summary(structure(lt[1:5, ], class = c("lifeTable", "data.frame"))),
               "Argument 'object' must hold whole life tables")
})

test_that("lifeExpectancy reads ex and its intervals at given ages", {
  lt <- threeTables()
  lt$ex_se <- lt$ex / 100
  e <- lifeExpectancy(lt)
  expect_identical(names(e), c("table", "ex", "ex_se"))
  expect_identical(e$table, c("low", "mid", "high"))
  expectSameBits(e$ex, lt$ex[lt$age == 0])
  e <- lifeExpectancy(lt, at = c(65, 0))
  expect_identical(e$age, rep(c(65, 0), 3))
  expectSameBits(e$ex, lt$ex[c(15, 1, 34, 20, 53, 39)])
  expect_error(lifeExpectancy(twoPops(), at = 2),
               "table pop = AUT has no age 2")
  expect_error(lifeExpectancy(lt, at = "0"), "Argument 'at' must be one age")
  expect_error(lifeExpectancy(lt, at = c(0, 0)), "Argument 'at'")
  expect_error(lifeExpectancy(as.data.frame(austriaMales1992)),
               "Argument 'lt' must be a life table made by lifeTable()")
})

test_that("as.matrix gives a column as ages by tables", {
  lt <- threeTables()
  m <- as.matrix(lt, "ex")
  expect_identical(dim(m), c(19L, 3L))
  expect_identical(dimnames(m), list(velkora:::ageLabels(austriaMales1992$age,
                                                         lt$n[1:19]),
                                     c("low", "mid", "high")))
  expectSameBits(as.vector(m), lt$ex)
  expect_identical(as.matrix(lt), as.matrix.data.frame(lt))
  expect_error(as.matrix(lt, "nope"), "Argument 'column' must name one numeric")
  expect_error(as.matrix(lt, "table"), "Argument 'column'")
  expect_error(as.matrix(twoPops(), "ex"),
               "needs tables of the same ages; table pop = GBR has ages 0, 1, 2")
})

test_that("band quantiles per age are those of quantile()", {
  set.seed(3)
  v <- matrix(rexp(7 * 50), 7)
  v[2, 1:10] <- NA
  v[5, ] <- NA
  q <- velkora:::ageQuantiles(as.vector(v), 7L, 50L, c(0.05, 0.5, 0.95))
  ref <- t(apply(v, 1, function(x) if (all(is.na(x))) rep(NA_real_, 3) else
    quantile(x, c(0.05, 0.5, 0.95), na.rm = TRUE, names = FALSE)))
  expect_equal(q, ref, tolerance = 1e-14)
})

test_that("plot draws one, a few and many tables and restores par", {
  pdf(NULL)
  on.exit(dev.off())
  before <- par("mfrow", "mar")
  lt <- threeTables()
  expect_invisible(plot(lt[lt$table == "mid", ]))
  expect_identical(par("mfrow", "mar"), before)
  plot(lt)
  plot(twoPops())
  plot(lt, lines = 2)
  # Tables on different ages: the message says how to plot them anyway.
  expect_error(plot(twoPops(), lines = 1), paste0(
    "needs tables of the same ages.*Take a subset of tables that share their ",
    "ages, give them the same ages with abridge\\(\\), or draw one line per ",
    "table with lines = 2\\.$"))
  expect_error(plot(lt, band = c(0.9, 0.1)), "Argument 'band' must be two")
  expect_error(plot(structure(lt[1:5, ], class = c("lifeTable", "data.frame"))),
               "Argument 'x' must hold whole life tables")
})

test_that("the header shows the fitted closeout of the tables shown", {
  mx <- outer(gbrFemales2018$mx[1:96], c(low = 0.9, mid = 1, high = 1.1))
  lt <- lifeTable(mx, age = 0:95, closeout = "kannisto", closeAge = 110)
  fit <- attr(lt, "closeout")
  numbersAfter <- function(line, name)
    as.numeric(strsplit(sub(paste0(".*", name, " = ([0-9., ]+?)(,? [ab] =|;| \\().*"),
                                "\\1", line), ", ")[[1]])
  cases <- list(list(tables = 2, shown = 1:2), list(tables = 1, shown = 1),
                list(tables = 3, shown = 1:3), list(tables = 0, shown = 1))
  for (case in cases) {
    line <- capture.output(print(lt, tables = case$tables))[2]
    expect_match(line, "^Kannisto closeout from 80, fitted from 80: a = ")
    expect_equal(numbersAfter(line, "a"), signif(fit$a[case$shown], 4))
    expect_equal(numbersAfter(line, "b"), signif(fit$b[case$shown], 4))
    expect_false(grepl("switchAge|counts|table,", line))
  }
  one <- capture.output(print(lt[lt$table == "high", ]))[2]
  expect_equal(numbersAfter(one, "a"), signif(fit$a[3], 4))
  expect_false(grepl("shown", one))
  # The HMD's conventions are named.
  counts <- matrix(gbrFemales2018$mx * 1e5, 111, dimnames = list(0:110, NULL))
  hmd <- lifeTable(counts / 1e5, deaths = counts, exposure = counts * 0 + 1e5,
                   closeout = "hmd")
  expect_match(capture.output(print(hmd))[2],
               "^Kannisto closeout \"hmd\" from 95, fitted from 80: a = ")
})

test_that("print and plot refuse counts that are not one whole number", {
  lt <- threeTables()
  cases <- list(
    list(quote(print(lt, tables = NA)), "Argument 'tables' must be one whole number.*got NA\\."),
    list(quote(print(lt, tables = -1)), "Argument 'tables'.*got -1\\."),
    list(quote(print(lt, tables = 1.5)), "Argument 'tables'.*got 1.5\\."),
    list(quote(print(lt, tables = "2")), "Argument 'tables'.*got a character vector\\."),
    list(quote(print(lt, tables = 1:2)), "Argument 'tables'.*got a vector of 2 values\\."),
    list(quote(print(lt, digits = NA)), "Argument 'digits' must be one whole number.*from 1 to 22.*got NA\\."),
    list(quote(print(lt, digits = 0)), "Argument 'digits'.*got 0\\."),
    list(quote(print(lt, digits = 23)), "Argument 'digits'.*got 23\\."),
    list(quote(plot(lt, lines = NA)), "Argument 'lines' must be one whole number.*got NA\\."),
    list(quote(plot(lt, lines = -2)), "Argument 'lines'.*got -2\\."),
    list(quote(plot(lt, lines = NULL)), "Argument 'lines'.*got NULL\\."))
  pdf(NULL)
  on.exit(dev.off())
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  # Inf shows every table; the fallback print of rows that are not whole
  # tables is checked too.
  out <- capture.output(print(lt, tables = Inf))
  expect_false(any(grepl("more table", out)))
  expect_length(grep("^table '", out), 3L)
  expect_identical(capture.output(print(lt, tables = 1e10)), out)
  part <- structure(lt[1:5, ], class = c("lifeTable", "data.frame"))
  expect_error(print(part, digits = NA), "Argument 'digits'")
})

test_that("tables whose lx was rescaled by hand are still whole tables", {
  lt <- twoPops()
  scaled <- lt
  scaled$lx <- lt$lx / 1e5
  expect_identical(summary(scaled), summary(lt))
  expect_identical(lifeExpectancy(scaled, at = 65), lifeExpectancy(lt, at = 65))
  expect_match(capture.output(print(scaled))[1], "; radix 1$")
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(scaled))
  # A subset of whole tables stays a life table, as before the rescaling;
  # one cut at the start does not.
  gbr <- scaled[scaled$pop == "GBR", ]
  expect_s3_class(gbr, "lifeTable")
  expect_identical(summary(gbr), summary(lt[lt$pop == "GBR", ]))
  expect_identical(class(scaled[scaled$age >= 65, ]), "data.frame")
  # abridge() and survivalRatios() read them too: the ratios are the same,
  # and lx, dx, Lx and Tx rescaled together abridge to the same table
  # rescaled.
  fine <- lifeTable(cbind(a = gbrFemales2018$mx, b = gbrFemales2018$mx * 1.1),
                    ax = gbrFemales2018$ax, age = gbrFemales2018$age)
  perOne <- fine
  for (col in c("lx", "dx", "Lx", "Tx")) perOne[[col]] <- fine[[col]] / 1e5
  expect_equal(survivalRatios(perOne), survivalRatios(fine), tolerance = 1e-14)
  ab <- abridge(fine)
  abOne <- abridge(perOne)
  for (col in c("lx", "dx", "Lx", "Tx"))
    expect_equal(abOne[[col]], ab[[col]] / 1e5, tolerance = 1e-14, label = col)
  # ax takes a difference of person-years: the rescaling's rounding shows.
  for (col in c("mx", "ax", "qx", "ex")) expect_equal(abOne[[col]], ab[[col]], tolerance = 1e-10, label = col)
  # A table cut at the start keeps its class no more than before.
  expect_identical(class(lt[lt$age >= 65, ]), "data.frame")
})

# 20 small areas: 16 have no death at 10-14.
smallAreas <- function() {
  set.seed(20)
  aut <- austriaMales1992
  deaths <- matrix(rpois(19 * 20, aut$D / 200), 19)
  deaths[4, ] <- c(rep(0, 16), 1:4)
  exposure <- matrix(aut$N / 200, 19, 20)
  lifeTable(deaths / exposure, ax = aut$ax, age = aut$age)
}

test_that("plot draws rates, deaths per year of age and the ex intervals", {
  panel <- function(x, col, lines = 6L) {
    rows <- velkora:::tableSpans(x)
    grid <- if (length(rows$end) > lines) velkora:::commonGrid(x, "plot()")
    p <- velkora:::plotPanels(x, rows, grid, c(0.05, 0.95))
    p[[match(col, vapply(p, `[[`, "", "column"))]]
  }
  # The same constant hazard on a single-year and a 5-year grid: the values
  # drawn agree where qx and dx differ five-fold.
  grids <- rbind(data.frame(grid = "single", age = 0:85, mx = 0.02),
                 data.frame(grid = "five", age = seq(0, 85, 5), mx = 0.02))
  lt <- lifeTable(grids, by = "grid")
  at50 <- lt$age == 50
  expect_gt(lt$dx[at50][2] / lt$dx[at50][1], 4.5)
  rate <- panel(lt, "mx")
  deaths <- panel(lt, "dx")
  expect_identical(rate$log, "y")
  expectSameBits(rate$y, lt$mx)
  expectSameBits(deaths$y[lt$n != Inf], (lt$dx / lt$n)[lt$n != Inf])
  expect_true(all(is.na(deaths$y[lt$n == Inf])))
  expect_equal(deaths$y[at50][2], deaths$y[at50][1], tolerance = 0.06)

  # Many tables: zeros stay in the median and the band.
  many <- smallAreas()
  rate <- panel(many, "mx")
  mx1014 <- many$mx[many$age == 10]
  expect_identical(sum(mx1014 == 0), 16L)
  expect_identical(rate$y[4], 0)
  expect_equal(c(rate$lower[4], rate$upper[4]),
               quantile(mx1014, c(0.05, 0.95), names = FALSE), tolerance = 1e-14)
  ex <- panel(many, "ex")
  expect_equal(ex$upper, apply(matrix(many$ex, 19), 1, quantile, 0.95, names = FALSE),
               tolerance = 1e-14)

  # A table's interval is the band of its ex.
  counts <- data.frame(age = austriaMales1992$age, deaths = austriaMales1992$D,
                       exposure = austriaMales1992$N)
  withCi <- lifeTable(counts)
  ex <- panel(withCi, "ex")
  expectSameBits(ex$lower, withCi$ex_lower)
  expectSameBits(ex$upper, withCi$ex_upper)
  expect_null(panel(withCi, "lx")$lower)
  expect_null(panel(threeTables(), "ex")$lower)

  # Zeros on a log axis are drawn at its floor, in both kinds of plot.
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(many))
  expect_silent(plot(many, lines = 20))
  expect_silent(plot(withCi))
  expect_identical(velkora:::atFloor(c(0, 0.1, NA, -1), 1e-4), c(1e-4, 0.1, NA, 1e-4))
})

test_that("plot takes the graphical arguments it documents", {
  pdf(NULL)
  on.exit(dev.off())
  four <- c("a", "b", "c", "d")
  args <- list(
    list(main = "Austria"), list(main = four), list(main = expression(e[x])),
    list(xlab = "years"), list(ylab = four), list(log = ""), list(log = "y"),
    list(log = c("", "y", "y", "")), list(type = "p"), list(type = "b", pch = 16),
    list(col = "red"), list(col = c("red", "blue")), list(lwd = 1, lty = 2),
    list(xlim = c(0, 50)), list(ylim = c(1, 100)), list(cex.main = 0.8),
    list(las = 0), list(yaxt = "s"), list(axes = FALSE), list(cex = 0.5, type = "o"))
  tables <- list(one = threeTables()[1:19, ], three = threeTables(), many = smallAreas())
  for (x in tables) for (a in args)
    expect_silent(do.call(plot, c(list(x), a)))
  # Line looks are per table, recycled; titles and labels per panel.
  look <- velkora:::seriesLook(list(col = c("red", "blue"), lwd = 3), 3L)
  expect_identical(look$col, c("red", "blue", "red"))
  expect_identical(look$lwd, c(3, 3, 3))
  expect_identical(look$type, rep("l", 3))
  style <- velkora:::plotStyle(list(main = "Austria", ylab = four, xlim = c(0, 9)))
  expect_identical(style$title, "Austria")
  expect_null(style$main)
  expect_identical(style$ylab, four)
  expect_identical(style$xlab, rep("age", 4))
  expect_identical(style$plot, list(xlim = c(0, 9)))
  expect_identical(velkora:::plotStyle(list(main = four))$main, four)

  lt <- threeTables()
  expect_error(plot(lt, main = c("a", "b")),
               "Argument 'main' must be one title over the panels or four")
  expect_error(plot(lt, log = 1), "Argument 'log' must be one for all panels or four")
  expect_error(plot(lt, 6, c(0.05, 0.95), "x"), "must be named")
  expect_error(plot(lt, y = 1), "Argument 'y' must be left out")
})

test_that("many tables drawn as lines leave the deaths panel to their curves", {
  # The legend of one line per table goes in columns of at most 8 entries,
  # so the panel's range grows by its rows, not by the number of tables.
  aut <- austriaMales1992
  set.seed(3)
  # The y limits of each panel, as plot() is called for it.
  rec <- new.env()
  suppressMessages(trace("plot", bquote(if (!missing(y))
    assign("ylims", c(get("ylims", .(rec)), list(y)), envir = .(rec))),
    print = FALSE, where = asNamespace("graphics")))
  on.exit(untrace("plot", where = asNamespace("graphics")), add = TRUE)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  for (nTab in c(3L, 20L, 50L)) {
    many <- lifeTable(aut$mx * exp(matrix(rnorm(19 * nTab, sd = 0.1), 19)),
                      ax = aut$ax, age = aut$age)
    rec$ylims <- list()
    plot(many, lines = Inf)
    top <- max(many$dx / many$n, na.rm = TRUE)
    expect_lt(rec$ylims[[2]][2], 2 * top, label = paste(nTab, "tables"))
  }
})

test_that("a key column with an empty name or a factor table column is read as it stands", {
  # Keys are taken by position, so a key column renamed to "" still tells
  # the tables apart; a table column that is no longer numbers makes the
  # result a plain data frame to every method.
  mx <- outer(gbrFemales2018$mx[1:6], c(1, 1.1))
  lt <- lifeTable(mx, age = 0:5)
  unnamed <- lt
  names(unnamed)[1] <- ""
  expect_output(print(unnamed), "2 tables of 6 ages")
  expect_equal(summary(unnamed)$e0, summary(lt)$e0)
  expect_equal(lifeExpectancy(unnamed, 2)$ex, lifeExpectancy(lt, 2)$ex)
  expect_equal(abridge(unnamed, c(0, 2))$ex, abridge(lt, c(0, 2))$ex)
  # An extra column with an empty name is shown as a column without a title.
  withCi <- lifeTable(data.frame(age = 0:2, deaths = c(30, 2, 50),
                                 exposure = c(1e4, 1e4, 500)))
  names(withCi)[ncol(withCi)] <- ""
  expect_output(print(withCi), "ex_lower")
  # A key missing in some rows of a table: the key changes within it.
  partKey <- lt
  partKey$table[2:3] <- NA
  expect_error(expect_no_warning(lifeExpectancy(partKey)), "with its tables whole")
  partKey$table[1:6] <- NA
  expect_equal(lifeExpectancy(partKey)$ex, lifeExpectancy(lt)$ex)
  # One-age tables whose age went missing are no tables to measure.
  openOnly <- lifeTable(cbind(0.1, 0.2), age = 0)
  openOnly$age <- NA_real_
  for (f in list(survivalRatios, abridge, lifeExpectancy))
    expect_error(expect_no_warning(f(openOnly)), "with its tables whole")
  # Interval bounds that are not numbers are named by plot().
  withCi <- lifeTable(data.frame(age = 0:2, deaths = c(30, 2, 50), exposure = c(1e4, 1e4, 500)))
  withCi$ex_lower <- as.complex(withCi$ex_lower)
  pdf(NULL)
  on.exit(dev.off())
  expect_error(plot(withCi), "^Column 'ex_lower' of argument 'x' must be numeric \\(double or integer\\), got a complex vector")
  factorLx <- lt
  factorLx$lx <- factor(factorLx$lx)
  for (call in list(quote(lifeExpectancy(factorLx)), quote(summary(factorLx)),
                    quote(plot(factorLx))))
    expect_error(expect_no_warning(eval(call)), "must (be a life table|hold whole life tables)")
})
