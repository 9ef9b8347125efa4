# Reading the Human Mortality Database's period files: the UK files as
# published, small files for the other layouts, and files out of the layout.

uk <- function(name) test_path("hmd-gbr-1960-1962", name)

# A file in the database's layout: title, blank line, header, data lines.
hmdFile <- function(name, title, header, rows) {
  dir <- tempfile("hmd")
  dir.create(dir)
  path <- file.path(dir, name)
  writeLines(c(title, "", header, rows), path)
  path
}
countsHeader <- "  Year    Age     Female      Male     Total"
tableHeader <- "  Year  Age   mx   qx   ax   lx   dx   Lx   Tx   ex"
# Rows "Year Age f m t" of counts from a matrix of ages' labels and values.
countRows <- function(year, age, f, m, t) {
  sprintf("  %s  %8s  %10s  %10s  %10s", year, age, f, m, t)
}

test_that("the UK files come back long, each value where the file has it", {
  paths <- uk(c("Deaths_1x1.txt", "Exposures_1x1.txt"))
  x <- readHMD(paths)
  expect_named(x, c("Year", "sex", "age", "deaths", "exposure"))
  ref <- lapply(paths, read.table, skip = 2, header = TRUE)
  for (s in c("Female", "Male", "Total")) {
    rows <- x$sex == tolower(s)
    expect_identical(x$deaths[rows], ref[[1]][[s]])
    expect_identical(x$exposure[rows], ref[[2]][[s]])
    expect_identical(x$Year[rows], ref[[1]]$Year)
  }
  expect_identical(x$sex, rep(c("female", "male", "total"), each = 333))
  expect_identical(x$age, rep(as.double(0:110), 9))
  # One file alone gives its own column; compressed, the same.
  expect_identical(readHMD(paths[2]), x[c("Year", "sex", "age", "exposure")])
  packed <- tempfile(fileext = ".txt.gz")
  writeLines(readLines(paths[1]), gz <- gzfile(packed))
  close(gz)
  expect_identical(readHMD(c(packed, paths[2])), x)
  # lifeTable() takes them as they are, no one exposed at the top included.
  expect_true(any(x$exposure == 0))
  lt <- lifeTable(x, by = c("Year", "sex"), closeout = "hmd")
  expect_identical(nrow(attr(lt, "closeout")), 9L)
  expect_false(anyNA(lt$ex))

  tabs <- readHMD(uk(c("mltper_1x1.txt", "fltper_1x1.txt")))
  expect_named(tabs, c("Year", "sex", "age", "n", "mx", "qx", "ax", "lx",
                       "dx", "Lx", "Tx", "ex"))
  expect_identical(tabs$sex, rep(c("female", "male"), each = 333))
  expect_identical(tabs$n, rep(c(rep(1, 110), Inf), 6))
  pub <- read.table(uk("mltper_1x1.txt"), skip = 2, header = TRUE)
  for (col in c("mx", "qx", "ax", "lx", "ex"))
    expect_identical(tabs[[col]][tabs$sex == "male"], as.double(pub[[col]]))
  # lifeTable() takes the published tables as they are, with their ax:
  # e0 back within the rounding of the published rates and ex.
  lt <- lifeTable(tabs, by = c("Year", "sex"))
  at0 <- tabs$age == 0
  expect_identical(lt[at0, c("Year", "sex")], tabs[at0, c("Year", "sex")])
  expect_true(all(abs(lt$ex[at0] - tabs$ex[at0]) < 0.01))

  # Counts and tables together: the sexes both give.
  both <- readHMD(uk(c("Deaths_1x1.txt", "fltper_1x1.txt", "mltper_1x1.txt")))
  expect_named(both, c("Year", "sex", "age", "n", "deaths", names(tabs)[-(1:4)]))
  expect_identical(both$deaths, x$deaths[x$sex != "total"])
  expect_identical(both$ex, tabs$ex)
})

test_that("counts read together make the life tables of their rates", {
  ages <- c("0", "1-4", "5-9", "10+")
  d <- hmdFile("Deaths_5x1.txt",
               "Utopia, Deaths (period 5x1), \tLast modified: 01 Jan 2025;  Methods Protocol: v6 (2017)",
               countsHeader,
               countRows(rep(c(2000, 2001), each = 4), ages,
                         c(50, 10, 4, 9000, 45, 9, 3, 9100),
                         c(60, 12, 5, 8500, 58, 13, 6, 8600),
                         c(110, 22, 9, 17500, 103, 22, 9, 17700)))
  e <- hmdFile("Exposures_5x1.txt",
               "Utopia, Exposure to risk (period 5x1), \tLast modified: 01 Jan 2025",
               countsHeader,
               countRows(rep(c(2000, 2001), each = 4), ages,
                         c(5000, 20000, 24000, 7e5, 4900, 19800, 23900, 7.1e5),
                         c(5200, 21000, 25000, 6.9e5, 5100, 20700, 24800, 7e5),
                         c(10200, 41000, 49000, 1.39e6, 10000, 40500, 48700, 1.41e6)))
  x <- readHMD(c(d, e))
  expect_identical(x$age, rep(c(0, 1, 5, 10), 6))
  lt <- lifeTable(x, by = c("Year", "sex"))
  rates <- matrix(x$deaths / x$exposure, 4)
  expect_identical(lt$ex, lifeTable(rates, age = c(0, 1, 5, 10))$ex)
  expect_identical(unique(lt[c("Year", "sex")]),
                   data.frame(Year = rep(2000:2001, 3),
                              sex = rep(c("female", "male", "total"), each = 2),
                              row.names = seq(1L, 21L, by = 4L)))
})

test_that("abridged tables, older releases, periods, missing values and population years", {
  title <- "Utopia, Life tables (period 5x1), Males\tLast modified: 28 May 2018;  Methods Protocol: v6 (2017)"
  tableRows <- function(ages, open = ages[length(ages)], years = 2000) {
    rows <- outer(years, ages, function(y, a) {
      sprintf("  %s  %7s  0.01000  0.01000  0.50  100000  1000  99500  7000000  70.00", y, a)
    })
    rows[, ncol(rows)] <- sub(ages[length(ages)], open, rows[, ncol(rows)], fixed = TRUE)
    as.vector(t(rows))
  }
  ages <- c("0", "1-4", sprintf("%d-%d", seq(5, 105, 5), seq(9, 109, 5)), "110+")
  m5 <- readHMD(hmdFile("mltper_5x1.txt", title, tableHeader, tableRows(ages, years = 2000:2001)))
  expect_identical(m5$age, rep(c(0, 1, seq(5, 110, 5)), 2))
  expect_identical(m5$n, rep(c(1, 4, rep(5, 21), Inf), 2))
  expect_identical(unique(m5$sex), "male")
  # An older release writes the open age without "+": the same table.
  old <- readHMD(hmdFile("mltper_5x1.txt", title, tableHeader,
                         tableRows(ages, open = "110", years = 2000:2001)))
  expect_identical(old, m5)
  # The sex from the title, else from the name.
  for (case in list(list("Both sexes", "bltper_1x1.txt", "total"),
                    list("Total", "bltper_1x1.txt", "total"),
                    list("Females", "x.txt", "female"),
                    list("", "fltper_1x1.txt", "female"))) {
    f <- hmdFile(case[[2]], sub("Males", case[[1]], title), tableHeader,
                 tableRows(c("0", "1+")))
    expect_identical(readHMD(f)$sex, rep(case[[3]], 2), info = case[[1]])
  }
  # Periods of years (1x5) stay as written; so does everything once one does.
  p <- readHMD(hmdFile("fltper_1x5.txt", sub("5x1", "1x5", title), tableHeader,
                       tableRows(c("0", "1", "2+"), years = c("1955-1959", "1960-1964"))))
  expect_identical(p$Year, rep(c("1955-1959", "1960-1964"), each = 3))
  expect_identical(p$n, rep(c(1, 1, Inf), 2))

  # Territorial change: 1959- and 1959+ stay two years; "." is NA.
  pop <- readHMD(hmdFile("Population.txt",
                         "Utopia, Population size (1-year), \tLast modified: 01 Jan 2025",
                         countsHeader,
                         countRows(rep(c("1958", "1959-", "1959+", "1960"), each = 2),
                                   c("0", "1+"), c(1:7, "."), 11:18, 21:28)))
  expect_named(pop, c("Year", "sex", "age", "population"))
  expect_identical(pop$Year, rep(rep(c("1958", "1959-", "1959+", "1960"), each = 2), 3))
  expect_identical(pop$population, c(1:7, NA, 11:18, 21:28) + 0)
  mx <- readHMD(hmdFile("Mx_1x1.txt", "Utopia, Death rates (period 1x1), \tLast modified",
                        countsHeader, countRows(2000, c("0", "1", "2+"),
                                                c("0.01", ".", "0.5"), 1, 2)))
  expect_identical(mx$mx, c(0.01, NA, 0.5, 1, 1, 1, 2, 2, 2))
  expect_identical(mx$Year, rep(2000L, 9))
})

test_that("files out of the layout are errors naming the file and the line", {
  deaths <- "Utopia, Deaths (period 1x1), \tLast modified: 01 Jan 2025"
  ageRows <- function(ages) countRows(2000, ages, 7, 8, 9)
  good <- ageRows(c("0", "1", "2+"))
  file <- function(title = deaths, header = countsHeader, rows = good,
                   name = "Deaths_1x1.txt") hmdFile(name, title, header, rows)
  cases <- list(
    list(file(title = "Year,Age,Female,Male,Total"),
         "line 1: this is not the title of a Human Mortality Database period file"),
    list(file(title = "Utopia, Life tables (cohort 1x1), Females"),
         "line 1: this is a cohort file"),
    list(file(title = "Utopia, Life tables (period 1x1)", header = tableHeader,
              name = "ltper.txt"), "line 1: the title of a life table names its sex"),
    list(file(header = "  Year  Age  Cohort  Female  Male  Total"),
         "line 3: the header of a file of deaths must be \"Year Age Female Male Total\""),
    list(file(header = tableHeader), "line 3: the header of a file of deaths"),
    list(file(rows = good[-(1:3)]), "has no lines of data after its header"),
    list(file(rows = c(good[1:2], "  2000  2+  1.0  2.0")),
         "line 6: a line must have 5 columns \\(Year, Age, Female, Male, Total\\); got 4"),
    list(file(rows = sub("8( +9)$", "eight\\1", good)),
         "line 4: column Male must hold a number or \"\\.\" \\(no value\\); got \"eight\""),
    list(file(rows = ageRows(c("0", "1-x", "2+"))), "line 5: an age must be written as in"),
    list(file(rows = ageRows(c("0", "1+", "2+"))),
         "line 5: the open age \"1\\+\" must be the last age of year 2000"),
    list(file(rows = ageRows(c("0", "3", "4+"))),
         "line 5: the ages of year 2000 must follow each other: age \"3\" comes after \"0\""),
    list(file(rows = ageRows(c("0", "3-1", "4+"))), "line 5: the age group \"3-1\" ends before it starts"),
    list(file(rows = sub("2000", "2k", good)), "line 4: a year must be written as in"),
    list(file(rows = c(good, countRows(2001, c("0", "1+"), 1, 2, 3), good)),
         "line 9: the year \"2000\" comes again after other years"))
  for (case in cases)
    expect_error(readHMD(case[[1]]), paste0("File '", case[[1]], "' ", case[[2]]))
  # "Last line" errors count the lines as they are in the file.
  holes <- file(rows = c(good[1:2], "", sub("2\\+", "2 extra", good[3])))
  expect_error(readHMD(holes), "line 7: a line must have 5 columns")

  # Files that do not match, and columns given twice.
  d <- file()
  other <- file(rows = countRows(2000, c("0", "1", "2", "3+"), 1, 2, 3),
                title = sub("Deaths", "Exposure to risk", deaths))
  expect_error(readHMD(c(d, other)),
               paste0("File '", other, "' line 6: files read together must hold the ",
                      "same years and ages: this line has year 2000, age 2 where '",
                      d, "' line 6 has year 2000, age 2\\+"), fixed = FALSE)
  shorter <- file(rows = countRows(2000, c("0", "1+"), 1, 2, 3),
                  title = sub("Deaths", "Exposure to risk", deaths))
  expect_error(readHMD(c(shorter, d)),
               paste0("File '", d, "' line 5: .* this line has year 2000, age 1 where '",
                      shorter, "' line 5 has year 2000, age 1\\+"))
  later <- file(rows = countRows(2001, c("0", "1", "2+"), 1, 2, 3),
                title = sub("Deaths", "Exposure to risk", deaths))
  expect_error(readHMD(c(d, later)), "line 4: .*this line has year 2001, age 0 where")
  expect_error(readHMD(c(d, d)), paste0("File '", d, "' gives deaths for female, as '", d, "' does"))
  elsewhere <- file(title = sub("Utopia, Deaths", "Atlantis, Exposure to risk", deaths))
  expect_error(readHMD(c(d, elsewhere)),
               paste0("File '", elsewhere, "' line 1: files read together must be of one ",
                      "population: this file's title names \"Atlantis\" where '", d,
                      "' names \"Utopia\"\\."))
  longer <- file(rows = c(good, countRows(2001, c("0", "1", "2+"), 1, 2, 3)))
  expect_error(readHMD(c(longer, file(title = sub("Deaths", "Death rates", deaths)))),
               paste0("File '", longer, "' line 7: .*ends before this line \\(year 2001, age 0\\)"))

  for (case in list(list(1, "got a double vector"), list(character(0), "got a character vector of 0 values"),
                    list(NA_character_, "with NA"), list(factor("a"), "got a factor")))
    expect_error(readHMD(case[[1]]), paste0("Argument 'files' must name one or more .*", case[[2]]))
  expect_error(readHMD(c(d, "no-such-file.txt")),
               "Argument 'files' must name files that exist; there is no file 'no-such-file.txt'")
})
