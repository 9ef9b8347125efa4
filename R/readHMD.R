# Reading the Human Mortality Database's period text files into long data
# frames that lifeTable() takes as they are.

#' Read the Human Mortality Database's period files
#'
#' Reads period files of the Human Mortality Database (HMD) as the database
#' publishes them (a title line, a blank line, a header line, then columns
#' separated by spaces) and returns them in long form, one row per year,
#' sex and age, ready for [lifeTable()]. Several files are merged into one
#' data frame, so that deaths and exposures read together give the rates'
#' counts:
#' `lifeTable(readHMD(c("Deaths_1x1.txt", "Exposures_1x1.txt")), by = c("Year", "sex"), closeout = "hmd")`
#' takes them as they are, and with `ax = "hmd"` on the women's and men's
#' rows rebuilds the database's own tables (see section "Old ages" of
#' [lifeTable()]). The closeout takes the ages at the top where no one was
#' exposed, which most years have; without a closeout such ages are an
#' error.
#'
#' What a file holds is told by its title line, such as
#' `"United Kingdom, Deaths (period 1x1), Last modified: ..."`, not by its
#' name:
#'
#' | title | files | columns returned |
#' |---|---|---|
#' | `Deaths` | `Deaths_1x1.txt`, `Deaths_5x1.txt`, ... | `deaths` |
#' | `Exposure to risk` | `Exposures_1x1.txt`, ... | `exposure` |
#' | `Death rates` | `Mx_1x1.txt`, ... | `mx` |
#' | `Population size` | `Population.txt`, `Population5.txt` | `population` |
#' | `Life tables` | `fltper_1x1.txt`, `mltper_5x1.txt`, `bltper_1x10.txt`, ... | `mx`, `qx`, `ax`, `lx`, `dx`, `Lx`, `Tx`, `ex` |
#'
#' The counts and rates files have one column per sex (`Female`, `Male`,
#' `Total`), which become the values `"female"`, `"male"` and `"total"` of
#' the column `sex`; a life table file holds one sex, told by its title
#' (`Females`, `Males`, `Total` or `Both sexes`), else by the first letter
#' of its name (`f`, `m`, `b`). Every width of ages and years is read
#' (1x1, 5x1, 1x5, 5x5, 1x10, 5x10). The `ax` rules whose \eqn{a_0} is by
#' sex (`"hmd"`, `"cd"`, `"un"`) have none for the `"total"` tables: leave
#' them out, as in `subset(x, sex != "total")`.
#'
#' Ages such as `"0"`, `"1-4"` and `"110+"` give the numeric `age` at which
#' the interval starts and, for life tables, its width `n`: 1, 4 and `Inf`
#' (the open interval). The last age of each year is the open interval,
#' written with or without the `"+"` (older releases print it without).
#' A `"."` (no value, as at ages where none were exposed) is `NA`.
#'
#' Years are kept as written. `Year` is an integer column when every year
#' is a plain number, and a character column when any is not: periods such
#' as `"1960-1964"` (the 1x5 and 5x5 files), or the `"1959-"` and `"1959+"`
#' of a year in which the territory changed (the population on the old
#' and on the new territory, in the population files), which stay apart.
#'
#' Files given together are merged on `Year`, `sex` and `age`: they must
#' be of the population their titles name alike (such as
#' `"United Kingdom"`) and hold the same years and ages, row for row; life
#' tables of different
#' sexes (such as `fltper_1x1.txt` and `mltper_1x1.txt`) are stacked. The
#' result holds the sexes that every file gives (the female and male rows
#' when counts are read with women's and men's tables), female first, then
#' male, then total, each sex's years and ages in the files' order. Two
#' files may not give the same column for the same sex (such as `mx` from
#' `Mx_1x1.txt` and from `fltper_1x1.txt`).
#'
#' A file that is not such an HMD file (a cohort file, Lexis triangles, a
#' title, header or line out of this layout), or files that do not match,
#' are errors naming the file and the line. Files are read in one
#' [scan()] pass each; compressed files (gzip, bzip2, xz) are read as well.
#'
#' @param files Paths of HMD period files (a character vector), read and
#'   merged in this order.
#' @return A data frame with the columns `Year`, `sex` (character), `age`
#'   (double), `n` (double, `Inf` for the open interval; only when a life
#'   table is read), then the files' values as doubles, in the order of the
#'   files: `deaths`, `exposure`, `mx`, `population`, or the life table's
#'   `mx`, `qx`, `ax`, `lx`, `dx`, `Lx`, `Tx` and `ex`. Values are as
#'   printed in the files.
#' @seealso [lifeTable()], whose data frame method takes the result as it
#'   is: a life table file's `ax` is then used as given, and its published
#'   columns are replaced by the computed ones.
#' @source The Human Mortality Database, \url{https://www.mortality.org},
#'   whose data are under the CC BY 4.0 licence.
#' @examples
#' # Two years of a made-up country, written as the database writes them.
#' deaths <- tempfile("Deaths_5x1", fileext = ".txt")
#' writeLines(c(
#'   "Utopia, Deaths (period 5x1),  Last modified: 01 Jan 2025",
#'   "",
#'   "  Year      Age      Female      Male      Total",
#'   "  2000        0       50.00     60.00     110.00",
#'   "  2000      1-4       10.00     12.00      22.00",
#'   "  2000       5+     9000.00  10500.00   19500.00",
#'   "  2001        0       45.00     58.00     103.00",
#'   "  2001      1-4        9.00     13.00      22.00",
#'   "  2001       5+     9100.00  10600.00   19700.00"), deaths)
#' exposure <- sub("Deaths", "Exposures", deaths)
#' writeLines(c(
#'   "Utopia, Exposure to risk (period 5x1),  Last modified: 01 Jan 2025",
#'   "",
#'   "  Year      Age      Female      Male      Total",
#'   "  2000        0     5000.00   5200.00   10200.00",
#'   "  2000      1-4    20000.00  21000.00   41000.00",
#'   "  2000       5+   700000.00 690000.00 1390000.00",
#'   "  2001        0     4900.00   5100.00   10000.00",
#'   "  2001      1-4    19800.00  20700.00   40500.00",
#'   "  2001       5+   710000.00 700000.00 1410000.00"), exposure)
#' counts <- readHMD(c(deaths, exposure))
#' head(counts, 4)
#' lt <- lifeTable(counts, by = c("Year", "sex"))
#' lt[lt$age == 0, c("Year", "sex", "ex")]
#' unlink(c(deaths, exposure))
#' @export
readHMD <- function(files) {
  checkFiles(files)
  parts <- lapply(files, readHMDFile)
  mergeHMD(parts)
}

checkFiles <- function(files) {
  if (!is.character(files) || is.object(files) || !length(files) || anyNA(files))
    stop("Argument 'files' must name one or more Human Mortality Database ",
         "files (a character vector without NA), such as ",
         "c(\"Deaths_1x1.txt\", \"Exposures_1x1.txt\"); got ",
         if (is.character(files)) paste("a character vector of",
                                        values(length(files)),
                                        if (anyNA(files)) "with NA")
         else kindOf(files), ".", call. = FALSE)
  gone <- files[!file.exists(files) | dir.exists(files)]
  if (length(gone))
    stop("Argument 'files' must name files that exist; there is no file '",
         gone[1L], "'", if (length(gone) > 1L)
           paste0(" (nor ", length(gone) - 1L, " more)"), ".", call. = FALSE)
}

# What each title says a file holds, and the columns of its values.
hmdKinds <- c("Deaths" = "deaths", "Exposure to risk" = "exposure",
              "Death rates" = "mx", "Population size" = "population",
              "Life tables" = "lifeTable")
hmdSexes <- c("female", "male", "total")
lifeTableValues <- c("mx", "qx", "ax", "lx", "dx", "Lx", "Tx", "ex")

hmdError <- function(path, line, ...) {
  stop("File '", path, "' ", if (!is.null(line)) paste0("line ", line, ": "),
       ..., call. = FALSE)
}

# One file: its kind, sexes, years and ages as written, and its values, one
# double vector per sex.
readHMDFile <- function(path) {
  head <- readLines(path, n = 3L, warn = FALSE)
  if (length(head) < 3L || !nzchar(trimws(head[1L])))
    hmdError(path, NULL, "is not a Human Mortality Database file: it should ",
             "start with a title line such as \"United Kingdom, Deaths ",
             "(period 1x1), Last modified: ...\", a blank line and a ",
             "header line; ", if (length(head) < 3L)
               paste("it has", length(head), "line(s).")
             else "its first line is blank.")
  title <- head[1L]
  found <- vapply(names(hmdKinds), function(k) grepl(paste0(", ", k, " \\("), title), NA)
  if (!any(found))
    hmdError(path, 1L, "this is not the title of a Human Mortality Database ",
             "period file, which names its contents as in \"United Kingdom, ",
             "Deaths (period 1x1), ...\" (Deaths, Exposure to risk, Death ",
             "rates, Population size or Life tables); got \"",
             trimws(title), "\".")
  kind <- hmdKinds[[which(found)[1L]]]
  # The population, as the title names it before what the file holds.
  population <- trimws(sub(paste0(", ", names(hmdKinds)[which(found)[1L]], " \\(.*"),
                           "", title))
  if (grepl("\\(cohort", title))
    hmdError(path, 1L, "this is a cohort file (\"", trimws(title), "\"); ",
             "readHMD() reads the period files.")
  if (nzchar(trimws(head[2L])))
    hmdError(path, 2L, "a Human Mortality Database file has a blank line ",
             "after its title; got \"", trimws(head[2L]), "\".")
  table <- kind == "lifeTable"
  columns <- c("Year", "Age", if (table) lifeTableValues else c("Female", "Male", "Total"))
  header <- strsplit(trimws(head[3L]), "[[:space:]]+")[[1L]]
  if (!identical(header, columns))
    hmdError(path, 3L, "the header of ", if (table) "a life table" else
               paste0("a file of ", c(deaths = "deaths", exposure = "exposures",
                                      mx = "death rates",
                                      population = "population sizes")[[kind]]),
             " must be \"", paste(columns, collapse = " "), "\"; got \"",
             trimws(head[3L]), "\".")
  sex <- if (table) tableSex(path, title) else hmdSexes
  what <- setNames(c(list("", ""), rep(list(0), length(columns) - 2L)),
                   if (table) columns else c("Year", "Age", hmdSexes))
  data <- tryCatch(
    scan(path, what = what, skip = 3L, na.strings = ".", quiet = TRUE,
         multi.line = FALSE, quote = "", comment.char = "", fill = FALSE),
    error = function(e) NULL, warning = function(w) NULL)
  if (is.null(data)) badLine(path, columns)
  if (!length(data$Year))
    hmdError(path, NULL, "has no lines of data after its header.")
  ages <- readHMDAges(path, data$Year, data$Age)
  values <- if (table) setNames(list(data[-(1:2)]), sex) else
    lapply(data[-(1:2)], function(v) setNames(list(v), kind))
  list(path = path, kind = kind, population = population, sex = sex,
       table = table, year = data$Year,
       age = ages$age, n = ages$n, values = values)
}

tableSex <- function(path, title) {
  words <- c(Females = "female", Males = "male", Total = "total",
             "Both sexes" = "total")
  hit <- vapply(names(words), function(w)
    grepl(paste0("\\),[[:space:]]*", w, "\\b"), title), NA)
  if (any(hit)) return(words[[which(hit)[1L]]])
  first <- substr(basename(path), 1L, 1L)
  bySex <- c(f = "female", m = "male", b = "total")
  if (first %in% names(bySex)) return(bySex[[first]])
  hmdError(path, 1L, "the title of a life table names its sex after the ",
           "period, as in \"Life tables (period 1x1), Females\" (Females, ",
           "Males, Total or Both sexes), and the file's name does not start ",
           "with f, m or b; got \"", trimws(title), "\".")
}

# The line number in the file of data row k (rows start after the header;
# scan() skips blank lines).
dataLine <- function(path, k) {
  lines <- readLines(path, warn = FALSE)
  rows <- which(nzchar(trimws(lines[-(1:3)])))
  rows[k] + 3L
}

# scan() failed: find the first line out of the layout and say what is
# wrong with it.
badLine <- function(path, columns) {
  lines <- readLines(path, warn = FALSE)[-(1:3)]
  fields <- strsplit(trimws(lines), "[[:space:]]+")
  count <- lengths(fields)
  count[!nzchar(trimws(lines))] <- length(columns)
  wrong <- which(count != length(columns))
  isNumber <- function(x) x == "." | !is.na(suppressWarnings(as.double(x)))
  notNumber <- vapply(fields, function(f) {
    if (length(f) != length(columns)) return(NA_integer_)
    bad <- which(!isNumber(f[-(1:2)]))
    if (length(bad)) bad[1L] + 2L else NA_integer_
  }, 1L)
  k <- min(wrong, which(!is.na(notNumber)), length(lines) + 1L)
  if (k > length(lines))
    hmdError(path, NULL, "could not be read as a Human Mortality Database ",
             "file.")
  if (count[k] != length(columns))
    hmdError(path, k + 3L, "a line must have ", length(columns), " columns (",
             paste(columns, collapse = ", "), "); got ", count[k], ": \"",
             trimws(lines[k]), "\".")
  hmdError(path, k + 3L, "column ", columns[notNumber[k]], " must hold a ",
           "number or \".\" (no value); got \"", fields[[k]][notNumber[k]], "\".")
}

# Ages and widths from labels such as "0", "1-4", "110+", read once per
# distinct label; the last age of each year is the open interval. Years
# must be a year or a period as written by the database.
readHMDAges <- function(path, year, label) {
  nRow <- length(year)
  at <- function(k) dataLine(path, k)
  years <- unique(year)
  badYear <- !grepl("^[0-9]+([-+]|-[0-9]+)?$", years)
  if (any(badYear)) {
    k <- match(years[badYear][1L], year)
    hmdError(path, at(k), "a year must be written as in \"1960\", \"1960-1964\", ",
             "\"1959-\" or \"1959+\"; got \"", year[k], "\".")
  }
  labels <- unique(label)
  parts <- regmatches(labels, regexec("^([0-9]+)(-([0-9]+)|\\+)?$", labels))
  ok <- lengths(parts) > 0L
  if (!all(ok)) {
    k <- match(labels[!ok][1L], label)
    hmdError(path, at(k), "an age must be written as in \"0\", \"1-4\" or ",
             "\"110+\"; got \"", label[k], "\".")
  }
  start <- as.double(vapply(parts, `[`, "", 2L))
  end <- as.double(vapply(parts, `[`, "", 4L))
  width <- ifelse(vapply(parts, `[`, "", 3L) == "+", Inf,
                  ifelse(is.na(end), 1, end - start + 1))
  if (any(width <= 0)) {
    k <- match(labels[width <= 0][1L], label)
    hmdError(path, at(k), "the age group \"", label[k], "\" ends before it starts.")
  }
  pos <- match(label, labels)
  age <- start[pos]
  n <- width[pos]
  # Each year's ages run together; a year comes back only as a new year.
  last <- c(year[-1L] != year[-nRow], TRUE)
  first <- c(TRUE, last[-nRow])
  again <- which(first)[duplicated(year[first])]
  if (length(again))
    hmdError(path, at(again[1L]), "the year \"", year[again[1L]], "\" comes ",
             "again after other years; each year's ages must follow each ",
             "other.")
  plus <- which(n == Inf & !last)
  if (length(plus))
    hmdError(path, at(plus[1L]), "the open age \"", label[plus[1L]], "\" must ",
             "be the last age of year ", year[plus[1L]], ".")
  n[last] <- Inf
  gap <- which(!last & age + n != c(age[-1L], 0))
  if (length(gap)) {
    k <- gap[1L] + 1L
    hmdError(path, at(k), "the ages of year ", year[k], " must follow each ",
             "other: age \"", label[k], "\" comes after \"", label[k - 1L], "\".")
  }
  list(age = age, n = n)
}

# Files of the same years and ages merged on Year, sex and age.
mergeHMD <- function(parts) {
  ref <- parts[[1L]]
  for (p in parts[-1L]) {
    if (!identical(p$population, ref$population))
      hmdError(p$path, 1L, "files read together must be of one population: ",
               "this file's title names \"", p$population, "\" where '",
               ref$path, "' names \"", ref$population, "\".")
    if (identical(p$year, ref$year) && identical(p$age, ref$age) &&
        identical(p$n, ref$n)) next
    rows <- min(length(p$year), length(ref$year))
    k <- which(p$year[seq_len(rows)] != ref$year[seq_len(rows)] |
               p$age[seq_len(rows)] != ref$age[seq_len(rows)] |
               p$n[seq_len(rows)] != ref$n[seq_len(rows)])[1L]
    row <- function(q, k) paste0("year ", q$year[k], ", age ", format(q$age[k]),
                                 if (q$n[k] == Inf) "+" else if (q$n[k] > 1)
                                   paste0("-", format(q$age[k] + q$n[k] - 1)))
    if (is.na(k)) {
      short <- if (length(p$year) < length(ref$year)) p else ref
      long <- if (identical(short, p)) ref else p
      hmdError(long$path, dataLine(long$path, rows + 1L), "files read together ",
               "must hold the same years and ages, but '", short$path,
               "' ends before this line (", row(long, rows + 1L), ").")
    }
    hmdError(p$path, dataLine(p$path, k), "files read together must hold the ",
             "same years and ages: this line has ", row(p, k), " where '",
             ref$path, "' line ", dataLine(ref$path, k), " has ", row(ref, k), ".")
  }
  # Which file gives each column for each sex: source[[col]][sex]. Counts
  # come with every sex and life tables all with the same columns, so some
  # sex has every column.
  source <- list()
  for (i in seq_along(parts)) {
    p <- parts[[i]]
    for (s in p$sex) for (col in names(p$values[[s]])) {
      given <- source[[col]]
      if (is.null(given)) given <- setNames(rep(NA_integer_, 3L), hmdSexes)
      if (!is.na(given[[s]]))
        hmdError(p$path, NULL, "gives ", col, " for ", s, ", as '",
                 parts[[given[[s]]]]$path, "' does: read one of them.")
      given[[s]] <- i
      source[[col]] <- given
    }
  }
  sexes <- hmdSexes[vapply(hmdSexes, function(s)
    all(vapply(source, function(given) !is.na(given[[s]]), NA)), NA)]
  nRow <- length(ref$year)
  k <- length(sexes)
  year <- ref$year
  years <- unique(year)
  if (all(grepl("^[0-9]+$", years))) year <- as.integer(years)[match(year, years)]
  out <- list(Year = rep.int(year, k), sex = rep(sexes, each = nRow),
              age = rep.int(ref$age, k))
  if (any(vapply(parts, `[[`, NA, "table"))) out$n <- rep.int(ref$n, k)
  for (col in names(source)) {
    out[[col]] <- unlist(lapply(sexes, function(s)
      parts[[source[[col]][[s]]]]$values[[s]][[col]]), use.names = FALSE)
  }
  structure(out, class = "data.frame", row.names = c(NA_integer_, -nRow * k))
}
