# The calculator's helpers: what the page reads, checks, computes and writes.
# The app itself is driven in a browser by tools/app/check-app.js.

ageBands <- c(0, 1, seq(5, 90, 5))
bandLabels <- c("0", "1-4", paste0(seq(5, 85, 5), "-", seq(9, 89, 5)), "90+")

# Deaths and populations of a few areas, by age band, as a file gives them
# (text), rows shuffled within the file. Area "C" is small.
areaCounts <- function() {
  rate <- c(0.004, 0.0002, 0.0001, 0.0001, 0.0003, 0.0005, 0.0006, 0.0008, 0.0011,
            0.0016, 0.0024, 0.0036, 0.0055, 0.0085, 0.013, 0.021, 0.036, 0.062,
            0.11, 0.2)
  share <- c(0.011, 0.045, 0.058, 0.06, 0.062, 0.066, 0.068, 0.067, 0.064, 0.066,
             0.069, 0.068, 0.062, 0.056, 0.054, 0.043, 0.031, 0.022, 0.013, 0.008)
  one <- function(area, size, scale) {
    pop <- round(size * share)
    data.frame(Area = area, "Age band" = bandLabels,
               DEATHS = as.character(round(pop * rate * scale + 0.3)),
               Population = format(pop, big.mark = ",", trim = TRUE),
               check.names = FALSE)
  }
  x <- rbind(one("A", 60000, 1), one("B", 90000, 1.3), one("C", 400, 1))
  # A young death in the small area: its e0 is most uncertain.
  x$DEATHS[x$Area == "C" & x[["Age band"]] == "20-24"] <- "1"
  x[c(20:1, 21:60), ]
}

test_that("columns are found as users name them, and left to the menus otherwise", {
  cases <- list(
    list(c("Area code", "Area name", "Sex", "Age band", "Deaths", "Population"),
         list(area = c("Area code", "Area name", "Sex"), age = "Age band",
              deaths = "Deaths", population = "Population")),
    list(c("AREA", "AGE", "DEATHS", "EXPOSURE"),
         list(area = "AREA", age = "AGE", deaths = "DEATHS", population = "EXPOSURE")),
    list(c("region", "age_group", "deaths", "pop"),
         list(area = character(0), age = "age_group", deaths = "deaths", population = "pop")),
    list(c("ward", "x", "d", "n"),
         list(area = character(0), age = NULL, deaths = NULL, population = NULL))
  )
  for (case in cases) expect_identical(appGuessColumns(case[[1L]]), case[[2L]],
                                       info = paste(case[[1L]], collapse = ", "))
})

test_that("counts are read from text with labels and thousands separators", {
  x <- areaCounts()
  cs <- appCounts(x, "Area", "Age band", "DEATHS", "Population", file = TRUE)
  expect_identical(names(cs), c("Area", "age", "ageEnd", "deaths", "exposure", "row"))
  expect_identical(cs$age[1:3], c(90, 85, 80))
  expect_identical(cs$exposure[x$Area == "B" & x[["Age band"]] == "25-29"],
                   round(90000 * 0.068))
  # Numbers given as numbers are taken as they are.
  y <- data.frame(area = "A", age = ageBands, deaths = 1:20, pop = 1000 + 0.5)
  expect_identical(appCounts(y, "area", "age", "deaths", "pop")$exposure, rep(1000.5, 20))
})

# areaCounts() as the lines of a CSV file.
csvLines <- function(x, sep = ",") {
  quoted <- lapply(x, function(v) paste0("\"", v, "\""))
  c(paste0("\"", names(x), "\"", collapse = sep), do.call(paste, c(unname(quoted), sep = sep)))
}
writeCsv <- function(lines, eol = "\n", bom = FALSE, encoding = "UTF-8") {
  file <- tempfile(fileext = ".csv")
  text <- enc2utf8(paste0(paste(lines, collapse = eol), eol))
  bytes <- charToRaw(if (encoding == "UTF-8") text else iconv(text, "UTF-8", encoding))
  writeBin(c(if (bom) as.raw(c(0xef, 0xbb, 0xbf)), bytes), file)
  file
}
appE0 <- function(file) {
  x <- appReadCsv(file)
  r <- appResults(appCounts(x, "Area", "Age band", "DEATHS", "Population", file = TRUE),
                  "Area")$results
  r[c("Area", "population", "e0", "e0_lower_95", "e0_upper_95", "suppressed")]
}

test_that("files are read as spreadsheets save them", {
  x <- areaCounts()
  plain <- appE0(writeCsv(csvLines(x)))
  expect_identical(plain$Area, c("A", "B", "C"))
  # Semicolons with decimal commas, where a point groups the thousands.
  semi <- x
  semi$Population <- gsub(",", ".", semi$Population)
  semi$Population[semi$Area == "B" & semi[["Age band"]] == "0"] <- "990,0"
  tabbed <- x
  tabbed$Population <- gsub(",", " ", tabbed$Population)
  welsh <- x
  welsh$Area[welsh$Area == "B"] <- "Ynys M\u00f4n"
  files <- list(
    bom = writeCsv(csvLines(x), eol = "\r\n", bom = TRUE),
    semicolon = writeCsv(csvLines(semi, ";")),
    tab = writeCsv(csvLines(tabbed, "\t"), eol = "\r"),
    # Rows and a column left empty below and beside the table.
    blankRows = writeCsv(c(paste0(csvLines(x), ","), ",,,,", ",,,,", ""))
  )
  for (k in names(files)) expect_identical(appE0(files[[k]]), plain, info = k)
  latin <- appE0(writeCsv(csvLines(welsh), encoding = "latin1"))
  expect_identical(latin$Area, c("A", "Ynys M\u00f4n", "C"))
  expect_identical(latin$e0, plain$e0)

  # Lines of the file in messages, blank lines counted; a line that does
  # not match the header.
  broken <- csvLines(x)
  broken[8] <- sub("\"[0-9]+\",\"([0-9,]+)\"$", "\"abc\",\"\\1\"", broken[8])
  err <- tryCatch(appCounts(appReadCsv(writeCsv(c(broken[1:3], "", broken[-(1:3)]))),
                            "Area", "Age band", "DEATHS", "Population", file = TRUE),
                  error = function(e) e)
  expect_s3_class(err, "velkoraAppMessage")
  expect_match(conditionMessage(err), "^Row 7 \\(line 9 of the file\\), column 'DEATHS': \"abc\"")
  short <- csvLines(x)
  short[5] <- sub(",\"[^\"]*\"$", "", short[5])
  expect_error(appReadCsv(writeCsv(short)), "^Line 5 of the file has 3 values and its first line 4",
               class = "velkoraAppMessage")
  expect_error(appReadCsv(writeCsv(c(",,,", ""))), "is empty", class = "velkoraAppMessage")
})

test_that("numbers and age bands are read as analysts write them", {
  where <- function(k) paste("Row", k)
  read <- function(v, dec = ".") appNumbers(v, "x", where, "a number", dec)
  expect_identical(read(c("1,234", " 12,345.5 ", "1234", "12\u00a0345", "7")),
                   c(1234, 12345.5, 1234, 12345, 7))
  expect_identical(read(c("1.234", "12.345,5", "0,5"), dec = ","), c(1234, 12345.5, 0.5))
  # A comma that does not group thousands is no number, not a smaller one.
  for (v in c("4,00", "1,5", "12,34,567"))
    expect_error(read(c("1", v)), paste0("Row 2, column 'x': \"", v, "\" is not a number"),
                 class = "velkoraAppMessage", info = v)
  expect_error(read("1.5", dec = ","), "is not a number", class = "velkoraAppMessage")

  labels <- c("<1", "Under 1", "1-4", "5 to 9", "Age 10-14", "15-19 years", "90 and over", "90+")
  expect_identical(appAgeStarts(labels), c(0, 0, 1, 5, 10, 15, 90, 90))
  expect_identical(appAgeEnds(labels), c(0, 0, 4, 9, 14, 19, NA, NA))
})

test_that("an area with a missing or empty band is shown with the reason", {
  x <- areaCounts()
  cases <- list(
    list(x[!(x$Area == "A" & x[["Age band"]] == "5-9"), ], "no row for the age band 5-9"),
    list(x[!(x$Area == "A" & x[["Age band"]] %in% c("5-9", "10-14")), ],
         "no row for the age band 5-14"),
    list(local({
      x[x$Area == "A" & x[["Age band"]] == "90+", c("DEATHS", "Population")] <- "0"
      x
    }), "no population in the age band 90+"),
    list(local({
      x[x$Area == "A" & x[["Age band"]] == "1-4", c("DEATHS", "Population")] <- "0"
      x
    }), "no population in the age band 1-4")
  )
  whole <- appResults(appCounts(x, "Area", "Age band", "DEATHS", "Population"), "Area")$results
  for (case in cases) {
    cs <- appCounts(case[[1L]], "Area", "Age band", "DEATHS", "Population")
    # Whatever the rules: the area has no life table.
    for (rules in list(appRules, character(0))) {
      r <- appResults(cs, "Area", rules = rules)
      expect_identical(r$results$suppressed[1L], case[[2L]])
      expect_true(is.na(r$results$e0[1L]))
      expect_identical(r$results$e0[2L], whole$e0[2L])
      expect_identical(r$warnings, character(0))
    }
  }
  # Only one area lacks the band: its labels tell.
  one <- x[x$Area == "A" & x[["Age band"]] != "5-9", ]
  r <- appResults(appCounts(one, "Area", "Age band", "DEATHS", "Population"), "Area")
  expect_identical(r$results$suppressed, "no row for the age band 5-9")
  # Deaths without a population are an error in the data.
  x$Population[x$Area == "B" & x[["Age band"]] == "30-34"] <- "0"
  expect_error(appCounts(x, "Area", "Age band", "DEATHS", "Population"),
               "column 'Population': a population of 0 with [0-9]+ deaths",
               class = "velkoraAppMessage")
})

test_that("lifeTable()'s warnings reach the page", {
  wide <- data.frame(area = "A", age = c(0, 1, 5, 15, 45, 65, 85),
                     deaths = c(3, 1, 2, 20, 80, 400, 300),
                     pop = c(1000, 4000, 12000, 40000, 25000, 12000, 1500))
  r <- appResults(appCounts(wide, "area", "age", "deaths", "pop"), "area")
  expect_match(r$warnings, "widen and narrow again at age 15")
  expect_false(is.na(r$results$e0))
})

test_that("a broken file gets a message that names the row and the column", {
  x <- areaCounts()
  broken <- function(row, col, value) {
    x[[col]][row] <- value
    x
  }
  cases <- list(
    list(broken(7, "DEATHS", "abc"), "^Row 7 \\(line 8 of the file\\), column 'DEATHS': \"abc\" is not a number"),
    list(broken(3, "DEATHS", ""), "^Row 3 \\(line 4 of the file\\), column 'DEATHS': the value is missing"),
    list(broken(9, "DEATHS", "-2"), "^Row 9 \\(line 10 of the file\\), column 'DEATHS': -2 deaths"),
    list(broken(11, "Population", "0"), "^Row 11 \\(line 12 of the file\\), column 'Population': a population of 0"),
    list(broken(12, "Age band", "old"), "^Row 12 \\(line 13 of the file\\), column 'Age band': \"old\" is not an age band"),
    list(broken(4, "Area", " "), "^Row 4 \\(line 5 of the file\\), column 'Area': the area is missing"),
    list(broken(25, "Age band", "0"), "^Row 25 \\(line 26 of the file\\) repeats area B, age 0, of row 21 \\(line 22"),
    list(x[c("Area", "DEATHS")], "^The data have 2 columns \\('Area', 'DEATHS'\\)")
  )
  for (case in cases) {
    err <- tryCatch(appCounts(case[[1L]], "Area", "Age band", "DEATHS", "Population",
                              file = TRUE), error = function(e) e)
    expect_s3_class(err, "velkoraAppMessage")
    expect_match(conditionMessage(err), case[[2L]])
  }
  expect_error(appCounts(x, "Area", "Age band", "DEATHS", "DEATHS"),
               "Column 'DEATHS' is chosen for two roles", class = "velkoraAppMessage")
  expect_error(appCounts(x, "Area", "Age band", "DEATHS", ""),
               "Choose the column that holds the population", class = "velkoraAppMessage")
  expect_error(appCounts(x[0, ], "Area", "Age band", "DEATHS", "Population"),
               "no rows", class = "velkoraAppMessage")
})

test_that("the calculators' ax is 0.1 in the first year and half the width elsewhere", {
  cs <- appCounts(areaCounts(), "Area", "Age band", "DEATHS", "Population")
  ax <- appCalculatorAx(cs, appAreas(cs, "Area"))
  a <- cs$Area == "A"
  expect_identical(ax[a][order(cs$age[a])], c(0.1, 2, rep(2.5, 17), NA))
  # Without a band 0-1, age 0 takes half its width too.
  five <- data.frame(area = "X", age = c(0, 5, 10), deaths = 1, pop = 100)
  five <- appCounts(five, "area", "age", "deaths", "pop")
  expect_identical(appCalculatorAx(five, appAreas(five, "area")), c(2.5, 2.5, NA))
})

test_that("results are lifeTable()'s, level by level, with the areas suppressed", {
  x <- areaCounts()
  cs <- appCounts(x, "Area", "Age band", "DEATHS", "Population")
  r <- appResults(cs, "Area", levels = c(0.998, 0.95), at = 65)
  res <- r$results
  expect_identical(res$Area, c("A", "B", "C"))
  expect_identical(res$suppressed, c("", "", "total population under 5000"))
  expect_identical(r$levels, c(0.95, 0.998))

  # The same tables from lifeTable() directly.
  ab <- x[x$Area != "C", ]
  ages <- agesFromLabels(ab[["Age band"]])
  counts <- data.frame(area = ab$Area, age = ages, deaths = as.numeric(ab$DEATHS),
                       exposure = as.numeric(gsub(",", "", ab$Population)),
                       ax = ifelse(ages == 0, 0.1, ifelse(ages == 1, 2, ifelse(ages == 90, NA, 2.5))))
  for (level in c(0.95, 0.998)) {
    e <- lifeExpectancy(lifeTable(counts, by = "area", level = level), at = c(0, 65))
    pct <- if (level == 0.95) "95" else "99.8"
    for (a in c(0, 65)) {
      at <- e$age == a
      expect_identical(res[[paste0("e", a)]][1:2], e$ex[at])
      expect_identical(res[[paste0("e", a, "_se")]][1:2], e$ex_se[at])
      expect_identical(res[[paste0("e", a, "_lower_", pct)]][1:2], e$ex_lower[at])
      expect_identical(res[[paste0("e", a, "_upper_", pct)]][1:2], e$ex_upper[at])
    }
  }
  # The one area's table: the first level's bounds, as a call at that level
  # alone names them.
  named <- counts
  names(named)[1L] <- "Area"
  expect_identical(r$table, lifeTable(named, by = "Area", level = 0.95))
  expect_true(all(is.na(unlist(res[3L, grep("^e", names(res))]))))
  expect_identical(res$population[3L], sum(round(400 * c(0.011, 0.045, 0.058, 0.06, 0.062,
    0.066, 0.068, 0.067, 0.064, 0.066, 0.069, 0.068, 0.062, 0.056, 0.054, 0.043, 0.031,
    0.022, 0.013, 0.008))))

  # A rule's ax, and simulated intervals with their seed.
  cd <- appResults(cs, "Area", ax = "cd", sex = "female", ci = "poisson", draws = 50,
                   seed = 3)$results
  sim <- lifeTable(counts[, -5L], by = "area", ax = "cd", sex = "female",
                   ci = "poisson", draws = 50, seed = 3)
  expect_identical(cd$e0_lower_95[1:2], lifeExpectancy(sim)$ex_lower)
  # Several levels from the same draws are the bounds of each level's own
  # call with that seed; the width rule's 95% comes from those draws too.
  sims <- appResults(cs, "Area", ci = "poisson", draws = 50, seed = 3, at = 65,
                     levels = c(0.9, 0.998))
  for (level in c(0.9, 0.998)) {
    e <- lifeExpectancy(lifeTable(counts, by = "area", level = level, ci = "poisson",
                                  draws = 50, seed = 3), at = c(0, 65))
    for (side in c("lower", "upper"))
      expect_identical(sims$results[[paste0("e65_", side, "_", appPercent(level))]][1:2],
                       e[[paste0("ex_", side)]][e$age == 65])
  }
  expect_identical(sims$table, lifeTable(named, by = "Area", level = 0.9, ci = "poisson",
                                         draws = 50, seed = 3))
  expect_error(appResults(cs, "Area", ax = "hmd"), "needs the sex",
               class = "velkoraAppMessage")

  # Every rule of the menu is lifeTable()'s own, with the sex where it
  # needs one.
  rules <- list(list(ax = "midpoint"), list(ax = "constant"),
                list(ax = "hmd", sex = "male"), list(ax = "cd", sex = "female"),
                list(ax = "un", sex = "male"), list(ax = "un", sex = "female"))
  for (rule in rules) {
    got <- do.call(appResults, c(list(cs, "Area", at = 65), rule))
    want <- lifeExpectancy(do.call(lifeTable, c(list(counts[, -5L], by = "area"), rule)),
                           at = c(0, 65))
    info <- paste(unlist(rule), collapse = " ")
    expect_identical(got$results$e0[1:2], want$ex[want$age == 0], info = info)
    expect_identical(got$results$e65_upper_95[1:2], want$ex_upper[want$age == 65], info = info)
  }
  expect_error(appResults(cs, "Area", ax = "un"), "\"un\" needs the sex",
               class = "velkoraAppMessage")
})

test_that("without area columns the data are one area", {
  x <- areaCounts()
  a <- x[x$Area == "A", -1L]
  cs <- appCounts(a, character(0), "Age band", "DEATHS", "Population")
  r <- appResults(cs, character(0))
  one <- appResults(appCounts(x[x$Area == "A", ], "Area", "Age band", "DEATHS", "Population"),
                    "Area")
  expect_identical(r$results$e0_lower_95, one$results$e0_lower_95)
  expect_identical(r$shownAreas, "all")
  expect_identical(nrow(r$table), 20L)
})

test_that("each suppression rule shows the area with its reason and no number", {
  x <- areaCounts()
  x$DEATHS[x$Area == "B" & x[["Age band"]] == "90+"] <- "0"
  cs <- appCounts(x, "Area", "Age band", "DEATHS", "Population")
  r <- appResults(cs, "Area")$results
  expect_identical(r$suppressed, c("", "no deaths in the open band (90+)",
                                   "total population under 5000"))
  expect_identical(is.na(r$e0), c(FALSE, TRUE, TRUE))
  # Without the population rule the small area's 95% interval is too wide;
  # the rule reads the 95% interval when only 99.8% is shown.
  for (levels in list(0.95, 0.998)) {
    r <- appResults(cs, "Area", levels = levels, rules = c("openDeaths", "width"))$results
    expect_identical(r$suppressed[3L], "95% interval wider than 20 years")
    expect_true(is.na(r$e0[3L]))
  }
  c95 <- appResults(cs, "Area", rules = "openDeaths")$results
  expect_gt(c95$e0_upper_95[3L] - c95$e0_lower_95[3L], 20)
  # With no rule, an open band without deaths is lifeTable()'s own error.
  expect_error(appResults(cs, "Area", rules = character(0)),
               "must be above 0 in the open interval", class = "velkoraAppMessage")
})

test_that("a lower open age adds the counts above it into the open band", {
  cs <- appCounts(areaCounts(), "Area", "Age band", "DEATHS", "Population")
  closed <- appOpenAge(cs, "Area", 80)
  b <- closed[closed$Area == "B" & closed$age == 80, ]
  inB <- cs$Area == "B"
  expect_identical(b$deaths, cs$deaths[inB & cs$age == 80] + cs$deaths[inB & cs$age == 85] +
                     cs$deaths[inB & cs$age == 90])
  expect_identical(b$exposure, cs$exposure[inB & cs$age == 80] + cs$exposure[inB & cs$age == 85] +
                     cs$exposure[inB & cs$age == 90])
  expect_identical(nrow(closed), 3L * 18L)
  r <- appResults(cs, "Area", openAge = 80, rules = "population")$results
  direct <- closed[closed$Area != "C", ]
  direct$ax <- ifelse(direct$age == 0, 0.1, ifelse(direct$age == 1, 2,
                                                   ifelse(direct$age == 80, NA, 2.5)))
  direct$row <- NULL
  expect_identical(r$e0_upper_95[1:2],
                   lifeExpectancy(lifeTable(direct, by = "Area"))$ex_upper)
  expect_error(appOpenAge(cs[!(cs$Area == "C" & cs$age == 80), ], "Area", 80),
               "area C has none", class = "velkoraAppMessage")
})

test_that("the CSV reads back as the same numbers", {
  res <- data.frame(area = c("A \"north\", east", "B"), e0 = c(81.234567890123456, NA),
                    tiny = c(1 / 3, 2e-300), suppressed = c("", "total population under 5000"))
  file <- tempfile(fileext = ".csv")
  writeLines(appCsv(res), file)
  # 17 significant digits name each double.
  text <- readLines(file)
  expect_true(all(vapply(sprintf("%.17g", c(res$e0[1], res$tiny)), function(v)
    any(grepl(v, text, fixed = TRUE)), TRUE)))
  back <- utils::read.csv(file, stringsAsFactors = FALSE)
  expect_identical(back$area, res$area)
  expect_identical(back$suppressed, res$suppressed)
  # R's reader gets them back exactly where it parses in extended precision
  # (not where long double is double, nor under valgrind): then the bits.
  if (identical(as.numeric("0.33333333333333331"), 1 / 3)) {
    expect_identical(back$e0, res$e0)
    expect_identical(back$tiny, res$tiny)
  } else {
    expect_equal(back$e0, res$e0, tolerance = 4 * .Machine$double.eps)
    expect_equal(back$tiny, res$tiny, tolerance = 4 * .Machine$double.eps)
  }
})

test_that("areas sort by a column with the suppressed ones last", {
  res <- data.frame(area = c("b", "a", "c"), e0 = c(80, NA, 82))
  expect_identical(appSort(res, "e0", TRUE, "area")$area, c("c", "b", "a"))
  expect_identical(appSort(res, "e0", FALSE, "area")$area, c("b", "c", "a"))
  expect_identical(appSort(res, "area", FALSE, "area")$area, c("a", "b", "c"))
})

test_that("the results table escapes its text and marks the column sorted", {
  cs <- appCounts(areaCounts(), "Area", "Age band", "DEATHS", "Population")
  cs$Area[cs$Area == "A"] <- "Brighton & Hove <east>"
  r <- appResults(cs, "Area", at = 65)
  r$results <- appSort(r$results, "e0", TRUE, "Area")
  html <- appResultsHtml(r, "e0", TRUE)
  rows <- regmatches(html, gregexpr("<tr data-area=[^\n]*?</tr>", html))[[1L]]
  expect_length(rows, 3L)
  expect_match(rows[1L], "<tr data-area=\"Brighton &amp; Hove &lt;east&gt;\"><td class=\"key\">Brighton &amp; Hove &lt;east&gt;</td>",
               fixed = TRUE)
  expect_match(rows[2L], "^<tr data-area=\"B\"><td class=\"key\">B</td>")
  e0 <- sub(".*<td class=\"num\" data-col=\"e0\">([^<]*)</td>.*", "\\1", rows)
  expect_identical(e0, c(appFormat(r$results$e0[1:2]), ""))
  expect_match(rows[3L], "<td class=\"note\">total population under 5000</td></tr>$")
  expect_match(html, "<th class=\"num sorted-down\" data-col=\"e0\">e0</th>", fixed = TRUE)
  expect_match(html, "data-col=\"e65_upper_95\">e65 95%<br>upper</th>", fixed = TRUE)
})

test_that("the chart of thousands of areas fits a page", {
  n <- 5000L
  res <- data.frame(area = sprintf("area %04d", seq_len(n)), e0 = 70 + (seq_len(n) %% 97) / 10)
  res$e0_lower_95 <- res$e0 - 1
  res$e0_upper_95 <- res$e0 + 1
  res$suppressed <- ""
  res$e0[1:3] <- NA
  res$suppressed[1:3] <- "total population under 5000"
  height <- appChartHeight(n)
  expect_lte(height, appChartHeight(appChartNamed))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 1000, height = height * 1.25, res = 120)
  expect_silent(appChart(res, 0.95, "area"))
  grDevices::dev.off()
  expect_gt(file.size(file), 5000)
})

test_that("lifeTableApp() checks its arguments and says how to get shiny", {
  expect_error(lifeTableApp(data = 1:3), "Argument 'data' must be NULL or a data frame")
  expect_error(lifeTableApp(port = 1e6), "Argument 'port' must be NULL or one whole number")
  expect_error(lifeTableApp(launch.browser = NA), "Argument 'launch.browser' must be")
  expect_error(needShiny(FALSE), "install.packages\\(\"shiny\"\\)")
  expect_null(needShiny(TRUE))
  expect_true(file.exists(system.file("app", "app.R", package = "velkora")))
})

test_that("the app reads an upload, shows its messages and its menus of ages", {
  skip_if_not_installed("shiny")
  env <- new.env(parent = globalenv())
  env$startData <- NULL
  app <- eval(parse(system.file("app", "app.R", package = "velkora"), keep.source = FALSE), env)
  expect_s3_class(app, "shiny.appobj")
  x <- areaCounts()
  # Ages to 100+: three-digit ages in the menus.
  old <- x[x[["Age band"]] == "90+", ]
  x[["Age band"]][x[["Age band"]] == "90+"] <- "90-99"
  old[["Age band"]] <- "100+"
  old$DEATHS <- "2"
  old$Population <- "5"
  x <- rbind(x, old)
  upload <- function(lines) data.frame(name = "counts.csv", size = 1, type = "text/csv",
                                       datapath = writeCsv(lines))
  html <- function(out) if (is.null(out)) "" else as.character(out$html)
  shiny::testServer(app, {
    session$setInputs(file = upload(csvLines(x, ";")))
    session$setInputs(area = "Area", age = "Age band", deaths = "DEATHS",
                      population = "Population", ax = "calculator", levels = "0.95",
                      ci = "chiang", rules = names(appRules), sex = "", openAge = "",
                      sortBy = "e0", decreasing = TRUE, draws = 1000, seed = 1)
    expect_match(html(output$atMenu), "<option value=\"65\" selected>65</option>", fixed = TRUE)
    expect_match(html(output$openAgeMenu), "<option value=\"5\">5+</option>", fixed = TRUE)
    session$setInputs(at = "65")
    expect_identical(html(output$message), "")
    expect_match(html(output$resultsTable), "data-area=\"B\"", fixed = TRUE)

    broken <- csvLines(x)
    broken[8] <- sub("\"[0-9]+\",\"([0-9,]+)\"$", "\"abc\",\"\\1\"", broken[8])
    session$setInputs(file = upload(broken))
    expect_match(html(output$message), "Row 7 (line 8 of the file), column 'DEATHS'", fixed = TRUE)
    session$setInputs(file = upload(c(";;;", "")))
    expect_match(html(output$message), "The file counts.csv is empty.", fixed = TRUE)
  })
})
