#' A life-expectancy calculator in the browser
#'
#' Opens a shiny app for life expectancy by area, as public-health analysts
#' compute it for local areas: upload a CSV file of deaths and populations by
#' area and age band (or pass `data`), and get e0 with its confidence
#' intervals for every area, a chart of them, each area's whole life table
#' and its plots, and the results as a CSV file (numbers at full precision)
#' and the charts as PNG. Every number comes from [lifeTable()] and
#' [lifeExpectancy()]; the app adds only the suppression rules and the
#' formatting.
#'
#' @section The data:
#' One row per area and age band, with columns for the area (one or
#' several, such as a code and a name, or an area and a sex), the start of
#' the age band (numbers such as 0, 1, 5, ..., 90, or labels such as
#' `"<1"`, `"1-4"` and `"90+"`), the deaths and the population (mid-year
#' population or person-years of exposure). The columns are found by their
#' names, in any case and with any spaces or punctuation: `age` (or `age
#' band`, `age group`), `deaths`, `population` (or `pop`, `exposure`), and
#' for the area every column whose name starts with `area` (and `sex`,
#' `year` or `period`); else they are chosen from menus in the page. The
#' last band of each area is its open band. A file may separate its values
#' by commas, by tabs, or by semicolons (then with decimal commas and points
#' grouping the thousands, as spreadsheets save them in many languages), in
#' UTF-8 (with or without a byte-order mark) or Latin-1; thousands
#' separators must group by three. A file that cannot be used gets a
#' message in the page that names the row and the column; an error of
#' [lifeTable()] (which names the area and the age) is shown as it is, and
#' so are its warnings. An area with a band of no population and no deaths,
#' or without a band that other areas have (or that the label of the band
#' before says comes next, such as 5 after `"1-4"`), is shown with the
#' reason and no number, whatever the suppression rules.
#'
#' @section The options:
#' \describe{
#'   \item{`ax`}{The public-health calculators' convention, the default:
#'     0.1 years in the first year of life (the band 0-1) and half the
#'     width in every other closed band, given to [lifeTable()] as numbers;
#'     or one of its rules `"midpoint"`, `"constant"`, or `"hmd"`, `"cd"`,
#'     `"un"` (these three by sex).}
#'   \item{Open age}{The data's own last band, or a lower age: the deaths
#'     and populations at and above it are added (in age order) into one
#'     open band, so that its interval comes from its own deaths.
#'     [lifeTable()]'s `openAge` keeps the full table's `ex` at that age,
#'     which has no interval of its own.}
#'   \item{Levels}{One or more confidence levels, 95% and 99.8% as the
#'     public-health convention. One call of [lifeTable()] gives them all
#'     (with 95% added for the width rule), each level's bounds the same as
#'     a call at that level alone; simulated intervals take every level
#'     from the same draws. The life table of one area shows the first
#'     level's bounds.}
#'   \item{Intervals}{Chiang's method (with Silcocks' term for the open
#'     band), or simulated Poisson deaths (`ci = "poisson"`, with a number
#'     of draws and a seed).}
#'   \item{Suppression}{An area is shown with the reason and no number when
#'     its total population is under 5000, when its open band has no
#'     deaths, or when the 95% interval of its e0 is wider than 20 years
#'     (the 95% interval is computed for this rule whichever levels are
#'     shown). Each rule can be turned off.}
#' }
#'
#' @section Starting it:
#' `lifeTableApp()` needs the package shiny (`install.packages("shiny")`).
#' It runs until the page is closed or R is interrupted; the app itself is
#' in `system.file("app", package = "velkora")`. It loads nothing from
#' other hosts, so it works offline. It takes files up to 500 MB (shiny's
#' own limit is 5 MB); with more than 80 areas the chart draws them
#' without their names, in the table's order.
#'
#' @param data `NULL`, or a data frame of deaths and populations by area
#'   and age band to start with (see the section on the data); a CSV file
#'   can be uploaded in the page either way.
#' @param port `NULL` for the port of the option `shiny.port` (else a
#'   random one), or the port number to listen on, from 1 to 65535.
#' @param launch.browser `TRUE` to open the app in the browser, `FALSE` to
#'   only print its address (for a browser started by hand), or a function
#'   that is called with the address, as [shiny::runApp()] takes it.
#' @return Nothing useful: it returns when the app stops.
#' @seealso [lifeTable()] for the intervals and the `ax` rules,
#'   [lifeExpectancy()].
#' @examples
#' if (interactive() && requireNamespace("shiny", quietly = TRUE)) {
#'   counts <- data.frame(area = "Austria", age = austriaMales1992$age,
#'                        deaths = austriaMales1992$D,
#'                        population = austriaMales1992$N)
#'   lifeTableApp(counts)
#' }
#' @export
lifeTableApp <- function(data = NULL, port = NULL, launch.browser = interactive()) {
  if (!is.null(data) && !is.data.frame(data))
    stop("Argument 'data' must be NULL or a data frame of deaths and ",
         "populations by area and age; got ", kindOf(data), ".", call. = FALSE)
  if (!is.null(port) && (!isNumbers(port) || length(port) != 1L || is.na(port) ||
                         port != round(port) || port < 1 || port > 65535))
    stop("Argument 'port' must be NULL or one whole number from 1 to 65535, ",
         "such as 8080; got ", if (isNumbers(port) && length(port) == 1L)
           format(port) else kindOf(port), ".", call. = FALSE)
  if (!is.function(launch.browser) &&
      (!is.logical(launch.browser) || length(launch.browser) != 1L ||
       is.na(launch.browser)))
    stop("Argument 'launch.browser' must be TRUE, FALSE or a function of the ",
         "app's address; got ", kindOf(launch.browser), ".", call. = FALSE)
  needShiny(requireNamespace("shiny", quietly = TRUE))
  file <- system.file("app", "app.R", package = "velkora")
  env <- new.env(parent = globalenv())
  env$startData <- data
  app <- eval(parse(file, keep.source = FALSE), env)
  # Files of every small area of a country pass shiny's 5 MB.
  old <- options(shiny.maxRequestSize = max(getOption("shiny.maxRequestSize", 0),
                                            500 * 1024^2))
  on.exit(options(old))
  shiny::runApp(app, port = if (is.null(port)) getOption("shiny.port") else
                  as.integer(port),
                launch.browser = launch.browser)
}

needShiny <- function(available) {
  if (!available)
    stop("lifeTableApp() needs the package shiny, which is not installed. ",
         "Install it with install.packages(\"shiny\").", call. = FALSE)
}

# The app's own logic, kept here so that tests reach it: column matching,
# reading and checking the counts, suppression, the results table, its CSV
# and the chart. Messages for the page are conditions of class
# "velkoraAppMessage", which the app shows as they are.

appMessage <- function(...) {
  stop(structure(class = c("velkoraAppMessage", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

# Names as a user writes them: any case, spaces and punctuation ignored.
appPlainName <- function(x) gsub("[^a-z0-9]", "", tolower(x))

appNames <- list(
  age = c("age", "ageband", "agegroup", "agestart", "agefrom", "ages"),
  deaths = c("deaths", "death", "numberofdeaths", "deathcount"),
  population = c("population", "pop", "exposure", "personyears",
                 "midyearpopulation", "populations")
)

# The columns of each role found among `names`: list(area, age, deaths,
# population), each a name or NULL (area: a character vector, possibly
# empty).
appGuessColumns <- function(names) {
  plain <- appPlainName(names)
  found <- lapply(appNames, function(words) {
    k <- match(words, plain)
    k <- k[!is.na(k)]
    if (length(k)) names[k[1L]]
  })
  used <- unlist(found, use.names = FALSE)
  keys <- names[!names %in% used &
                  (startsWith(plain, "area") | plain %in% c("sex", "year", "period"))]
  if (!length(keys)) keys <- character(0)
  c(list(area = keys), found)
}

# A CSV file as spreadsheets save it: values separated by commas, or by
# semicolons (then with decimal commas, as spreadsheets write them in many
# languages) or tabs; UTF-8 with or without a byte-order mark, else
# Latin-1; any line endings. Lines with no value (as spreadsheets leave
# below a table) are dropped, and so are columns with neither a name nor a
# value. Every column is text; attribute "lines" gives each row's line in
# the file and "dec" the decimal mark.
appReadCsv <- function(path, name = basename(path)) {
  size <- file.info(path)$size
  raw <- if (is.na(size)) raw(0) else readBin(path, "raw", size)
  if (length(raw) >= 3L && identical(raw[1:3], as.raw(c(0xef, 0xbb, 0xbf))))
    raw <- raw[-(1:3)]
  if (any(raw == as.raw(0L)))
    appMessage("The file ", name, " is not a text file (it may be a spreadsheet, ",
               "or text saved as UTF-16): save it as CSV, UTF-8 or plain.")
  text <- rawToChar(raw)
  Encoding(text) <- "UTF-8"
  if (!validUTF8(text)) text <- iconv(text, "latin1", "UTF-8")
  lines <- strsplit(text, "\r\n|\r|\n")[[1L]]
  used <- which(grepl("[^[:space:],;\t\"]", lines, useBytes = TRUE))
  if (!length(used)) appMessage("The file ", name, " is empty.")
  head <- lines[used[1L]]
  marks <- c(",", ";", "\t")
  count <- vapply(marks, function(m) lengths(regmatches(head, gregexpr(m, head, fixed = TRUE))), 0L)
  sep <- marks[which.max(count)]
  kept <- lines[used]
  # Values per line: the separators outside double quotes, plus one.
  outside <- gsub("\"([^\"]|\"\")*\"", "", kept)
  fields <- lengths(regmatches(outside, gregexpr(sep, outside, fixed = TRUE))) + 1L
  wrong <- which(fields != fields[1L])
  if (length(wrong))
    appMessage("Line ", used[wrong[1L]], " of the file has ", fields[wrong[1L]],
               " values and its first line ", fields[1L], " names: give every ",
               "line one value per column (a value with a ",
               c("," = "comma", ";" = "semicolon", "\t" = "tab")[[sep]], " in it goes ",
               "in double quotes).")
  read <- function(text, what) scan(text = text, what = what, sep = sep, quote = "\"",
                                    strip.white = TRUE, quiet = TRUE, na.strings = character(0),
                                    comment.char = "", multi.line = FALSE,
                                    blank.lines.skip = FALSE, encoding = "UTF-8")
  names <- read(kept[1L], "")
  cols <- if (length(kept) > 1L) read(kept[-1L], rep(list(""), length(names))) else
    rep(list(character(0)), length(names))
  data <- structure(cols, names = names, row.names = .set_row_names(length(kept) - 1L),
                    class = "data.frame")
  empty <- !nzchar(trimws(names(data))) &
    vapply(data, function(v) all(!nzchar(v)), TRUE)
  data <- data[!empty]
  attr(data, "lines") <- if (nrow(data) == length(used) - 1L) used[-1L] else
    seq_len(nrow(data)) + 1L
  attr(data, "dec") <- if (sep == ";") "," else "."
  data
}

# One column of numbers from a file or a data frame: numbers stay as they
# are; text is read with thousands separators (commas, or points where the
# decimal mark `dec` is a comma, in groups of three) and spaces dropped.
# `where` gives each row's place in messages.
appNumbers <- function(x, column, where, what, dec = ".") {
  if (is.numeric(x) && !is.object(x)) {
    out <- as.double(x)
    text <- format(x)
  } else {
    text <- trimws(as.character(x))
    plain <- gsub("[[:space:]\u00a0\u202f]", "", text)
    group <- if (dec == ",") "." else ","
    grouped <- grepl(group, plain, fixed = TRUE)
    wellGrouped <- grepl(paste0("^[+-]?[0-9]{1,3}(\\", group, "[0-9]{3})+(\\", dec,
                                "[0-9]*)?$"), plain)
    plain <- gsub(group, "", plain, fixed = TRUE)
    if (dec == ",") plain <- sub(",", ".", plain, fixed = TRUE)
    out <- suppressWarnings(as.double(plain))
    out[grouped & !wellGrouped] <- NA
  }
  empty <- is.na(text) | text %in% c("", "NA")
  bad <- which(empty | is.na(out))
  if (length(bad)) {
    k <- bad[1L]
    appMessage(where(k), ", column '", column, "': ",
               if (empty[k]) "the value is missing" else
                 paste0("\"", text[k], "\" is not a number"),
               "; give ", what, ".")
  }
  out
}

# The counts of the columns chosen, checked: a data frame with the area
# columns (as text), `age`, `deaths`, `exposure`, and `row`, each row's
# number in the data. `file` says whether rows are lines of a CSV file (the
# header being line 1) for the messages.
appCounts <- function(data, area, age, deaths, population, file = FALSE) {
  if (length(data) < 3L)
    appMessage("The data have ", length(data), " column", if (length(data) != 1L) "s",
               " (", paste0("'", names(data), "'", collapse = ", "), "); they need ",
               "at least age, deaths and population: in a file, separate the ",
               "values by commas, semicolons or tabs.")
  roles <- list(age = age, deaths = deaths, population = population)
  for (role in names(roles)) {
    col <- roles[[role]]
    if (!is.character(col) || length(col) != 1L || !nzchar(col))
      appMessage("Choose the column that holds the ", role,
                 if (role == "age") " (the start of each age band)", ".")
    if (!col %in% names(data))
      appMessage("There is no column '", col, "' in the data; its columns are ",
                 paste0("'", names(data), "'", collapse = ", "), ".")
  }
  chosen <- unlist(roles, use.names = FALSE)
  twice <- chosen[duplicated(chosen)]
  if (length(twice))
    appMessage("Column '", twice[1L], "' is chosen for two roles; choose a ",
               "different column for each of age, deaths and population.")
  if (length(area)) {
    missingKey <- setdiff(area, names(data))
    if (length(missingKey))
      appMessage("There is no column '", missingKey[1L], "' in the data.")
    if (any(area %in% chosen))
      appMessage("Column '", area[area %in% chosen][1L], "' cannot tell the ",
                 "areas apart and hold counts or ages at once.")
  }
  nRow <- nrow(data)
  if (!nRow) appMessage("The data have no rows.")
  # Lines of a file as appReadCsv() found them: blank lines are skipped.
  lines <- attr(data, "lines")
  if (length(lines) != nRow) lines <- seq_len(nRow) + 1L
  where <- function(k) if (file) sprintf("Row %d (line %d of the file)", k, lines[k]) else
    sprintf("Row %d", k)
  dec <- if (identical(attr(data, "dec"), ",")) "," else "."

  keys <- lapply(area, function(col) {
    v <- as.character(data[[col]])
    v <- trimws(v)
    empty <- which(is.na(v) | !nzchar(v))
    if (length(empty))
      appMessage(where(empty[1L]), ", column '", col, "': the area is ",
                 "missing; every row needs its area.")
    v
  })
  names(keys) <- area

  ageIn <- data[[age]]
  ageText <- trimws(as.character(ageIn))
  ages <- if (is.numeric(ageIn) && !is.object(ageIn)) as.double(ageIn) else
    appAgeStarts(ageText)
  bad <- which(is.na(ages) | !is.finite(ages) | ages < 0)
  if (length(bad)) {
    k <- bad[1L]
    appMessage(where(k), ", column '", age, "': ",
               if (is.na(ageText[k]) || !nzchar(ageText[k])) "the age is missing" else
                 paste0("\"", ageText[k], "\" is not an age band"),
               "; give the age at the start of the band, such as 0, 1, 5 ",
               "or 90 (or a label such as \"1-4\" or \"90+\").")
  }
  dead <- appNumbers(data[[deaths]], deaths, where,
                     "the number of deaths, 0 or more", dec)
  neg <- which(dead < 0 | !is.finite(dead))
  if (length(neg))
    appMessage(where(neg[1L]), ", column '", deaths, "': ", format(dead[neg[1L]]),
               " deaths; give the number of deaths, 0 or more.")
  pop <- appNumbers(data[[population]], population, where,
                    "the population, a number above 0", dec)
  # A band without people and without deaths is kept: its area is shown
  # suppressed, with the reason.
  nonPos <- which(pop < 0 | !is.finite(pop) | (pop == 0 & dead > 0))
  if (length(nonPos))
    appMessage(where(nonPos[1L]), ", column '", population, "': a population ",
               "of ", format(pop[nonPos[1L]]),
               if (pop[nonPos[1L]] == 0) paste0(" with ", format(dead[nonPos[1L]]), " deaths"),
               "; every age band with deaths needs a population above 0.")

  id <- appAreaIds(keys, nRow)
  twice <- which(duplicated(data.frame(id = id, age = ages)))
  if (length(twice)) {
    k <- twice[1L]
    first <- which(id == id[k] & ages == ages[k])[1L]
    appMessage(where(k), " repeats ", appAreaName(keys, k), ", age ",
               format(ages[k]), ", of ", tolower(substr(where(first), 1L, 1L)),
               substr(where(first), 2L, 1000L), ": give each area one row per age band",
               if (!length(keys)) ", and choose the columns that tell the areas apart",
               ".")
  }
  ends <- if (is.numeric(ageIn) && !is.object(ageIn)) rep.int(NA_real_, nRow) else
    appAgeEnds(ageText)
  out <- c(keys, list(age = ages, ageEnd = ends, deaths = dead, exposure = pop,
                      row = seq_len(nRow)))
  structure(out, row.names = .set_row_names(nRow), class = "data.frame")
}

# The start of each age band from labels as analysts write them: "0",
# "1-4", "90+", "90 and over", "Age 5-9", and "<1" or "under 1" for the
# first year.
appAgeStarts <- function(labels) {
  plain <- sub("^aged?[[:space:]]*", "", tolower(trimws(labels)))
  plain[grepl("^(<|under|less than|below)[[:space:]]*[0-9]", plain)] <- "0"
  agesFromLabels(plain)
}

# The last year of each band where its label says it ("1-4", "5 to 9",
# "<1"), else NA.
appAgeEnds <- function(labels) {
  plain <- sub("^aged?[[:space:]]*", "", tolower(trimws(labels)))
  range <- "^[0-9]+[[:space:]]*(-|to|\u2013)[[:space:]]*([0-9]+)([^0-9.].*)?$"
  out <- rep.int(NA_real_, length(plain))
  isRange <- grepl(range, plain)
  out[isRange] <- as.double(sub(range, "\\2", plain[isRange]))
  under <- "^(<|under|less than|below)[[:space:]]*([0-9]+).*$"
  isUnder <- grepl(under, plain)
  out[isUnder] <- as.double(sub(under, "\\2", plain[isUnder])) - 1
  out
}

# Each row's area as one number, areas numbered in order of first
# appearance (all rows one area when there are no area columns).
appAreaIds <- function(keys, nRow) {
  if (!length(keys)) return(rep.int(1L, nRow))
  joined <- do.call(paste, c(unname(keys), sep = "\r"))
  match(joined, unique(joined))
}

appAreaName <- function(keys, k) {
  if (!length(keys)) return("the area")
  paste0(if (length(keys) == 1L) "area " else "",
         paste(vapply(keys, function(v) v[k], ""), collapse = ", "))
}

# The areas' labels, as in the page: the key values joined by ", ".
appAreaLabels <- function(keys) {
  if (!length(keys)) return("all")
  do.call(paste, c(unname(keys), sep = ", "))
}

# Per area, in order of first appearance: its rows sorted by age (a list of
# row numbers), the totals the suppression rules read (population, deaths
# in the open band), in plain double, ages in order.
appAreas <- function(counts, area) {
  keys <- lapply(area, function(col) counts[[col]])
  names(keys) <- area
  id <- appAreaIds(keys, nrow(counts))
  ord <- order(id, counts$age)
  nArea <- max(id)
  sizes <- tabulate(id, nArea)
  ends <- cumsum(sizes) # integers: exact
  starts <- ends - sizes + 1L
  # Position of each sorted row within its area: one pass per age band.
  total <- numeric(nArea)
  for (k in seq_len(max(sizes))) {
    has <- sizes >= k
    total[has] <- total[has] + counts$exposure[ord[starts[has] + k - 1L]]
  }
  first <- ord[starts]
  list(n = nArea, id = id, order = ord, start = starts, end = ends,
       keys = lapply(keys, function(v) v[first]),
       population = total, openDeaths = counts$deaths[ord[ends]],
       openAge = counts$age[ord[ends]], ages = counts$age[ord])
}

# The counts with every band at and above `openAge` added into one open
# band, in age order. Each area must have the age.
appOpenAge <- function(counts, area, openAge) {
  if (is.null(openAge)) return(counts)
  areas <- appAreas(counts, area)
  has <- tabulate(areas$id[counts$age == openAge], areas$n) > 0L
  if (!all(has)) {
    a <- which(!has)[1L]
    appMessage("The open age ", format(openAge), " must be an age band of ",
               "every area; ", appAreaName(areas$keys, a), " has none.")
  }
  above <- counts$age > openAge
  atOpen <- which(counts$age == openAge)
  into <- atOpen[match(areas$id, areas$id[atOpen])]
  # One step per age above the open age, youngest first: an area has one
  # row at each age, so the rows of one step add into different bands.
  for (a in sort(unique(counts$age[above]))) {
    r <- which(counts$age == a)
    k <- into[r]
    counts$deaths[k] <- counts$deaths[k] + counts$deaths[r]
    counts$exposure[k] <- counts$exposure[k] + counts$exposure[r]
  }
  counts$ageEnd[atOpen] <- NA
  counts[!above, , drop = FALSE]
}

# The reasons an area cannot have a life table whatever the rules: a band
# without people, or a missing band (one that other areas have, or that the
# previous band's label says comes next). "" for the others.
appDataReasons <- function(counts, areas) {
  ord <- areas$order
  age <- counts$age[ord]
  last <- seq_along(ord) %in% areas$end
  nextAge <- c(age[-1L], NA)
  nextAge[last] <- NA
  all <- sort(unique(counts$age))
  expected <- all[findInterval(age, all) + 1L]
  labelled <- counts$ageEnd[ord] + 1
  expected <- ifelse(is.na(labelled) | labelled > expected, expected, labelled)
  band <- function(from, to) ifelse(to == Inf, paste0(from, "+"),
    ifelse(from == round(from) & to == round(to), paste0(from, "-", to - 1),
           paste0(from, " to ", to)))
  reason <- rep.int("", length(ord))
  gap <- which(!is.na(nextAge) & nextAge > expected)
  reason[gap] <- paste0("no row for the age band ", band(expected[gap], nextAge[gap]))
  empty <- which(counts$exposure[ord] == 0 & reason == "")
  reason[empty] <- paste0("no population in the age band ",
                          band(age[empty], ifelse(last[empty], Inf, nextAge[empty])))
  area <- areas$id[ord]
  out <- rep.int("", areas$n)
  first <- which(reason != "")[!duplicated(area[reason != ""])]
  out[area[first]] <- reason[first]
  out
}

appRules <- c(population = "population", openDeaths = "openDeaths",
              width = "width")

# The calculators' ax: 0.1 in the band 0-1, half the width in every other
# closed band; NA in the open band, where lifeTable() takes 1/m.
appCalculatorAx <- function(counts, areas) {
  ord <- areas$order
  age <- counts$age[ord]
  next_ <- c(age[-1L], NA)
  last <- seq_along(ord) %in% areas$end
  n <- next_ - age
  ax <- n / 2
  ax[age == 0 & n == 1] <- 0.1
  ax[last] <- NA
  out <- numeric(length(ord))
  out[ord] <- ax
  out
}

# The results for every area, from one call of lifeTable() for all the
# levels and lifeExpectancy(). Returns list(results, table, levels, at, area):
# `results` one row per area in order of first appearance: the area
# columns, `population`, `e0`, `e0_se`, `e0_lower_<level>` and
# `e0_upper_<level>` for each level (level in percent), the same for e at
# `at` when given, and `suppressed` (the reason, or "" when shown; the
# numbers of a suppressed area are NA). `table` is the life table of the
# areas shown with the bounds of the first level alone.
appResults <- function(counts, area, ax = "calculator", sex = NULL,
                       openAge = NULL, levels = 0.95, ci = "chiang",
                       at = NULL, draws = 1000, seed = 1,
                       rules = appRules) {
  if (!length(levels)) appMessage("Choose at least one confidence level.")
  levels <- sort(unique(levels))
  counts <- appOpenAge(counts, area, openAge)
  areas <- appAreas(counts, area)
  reason <- appDataReasons(counts, areas)
  if ("openDeaths" %in% rules) {
    none <- reason == "" & areas$openDeaths == 0
    reason[none] <- paste0("no deaths in the open band (", format(areas$openAge[none], trim = TRUE),
                           "+)")
  }
  if ("population" %in% rules)
    reason[reason == "" & areas$population < 5000] <- "total population under 5000"
  shown <- reason == ""
  keep <- shown[areas$id]
  data <- counts[keep, , drop = FALSE]
  data$row <- NULL
  data$ageEnd <- NULL
  if (identical(ax, "calculator")) {
    data$ax <- appCalculatorAx(counts, areas)[keep]
    axArg <- list()
  } else {
    bySex <- !ax %in% sexlessRules
    axArg <- list(ax = ax, sex = if (bySex) sex)
    if (bySex && is.null(sex)) {
      # Else each area's sex from an area column such as 'Sex'.
      col <- area[appPlainName(area) %in% c("sex", "gender")]
      if (!length(col))
        appMessage("The ax rule \"", ax, "\" needs the sex: choose male or ",
                   "female, or give the areas a column 'sex'.")
      axArg$sex <- areas$keys[[col[1L]]][shown]
    }
  }
  # One call for every level: the levels shown, and 95% for the width rule.
  # Each level's bounds are those of a call with that level alone.
  withWidth <- "width" %in% rules
  asked <- c(levels, if (withWidth && !0.95 %in% levels) 0.95)
  lt <- NULL
  warned <- character(0)
  if (any(shown)) {
    args <- c(list(data, by = if (length(area)) area, ci = ci, level = asked),
              axArg[!vapply(axArg, is.null, TRUE)],
              if (ci == "poisson") list(draws = draws, seed = seed))
    lt <- tryCatch(withCallingHandlers(do.call(lifeTable, args), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) appMessage(conditionMessage(e)))
  }
  # lifeTable()'s bounds of each level: ex_lower_95, ... or ex_lower alone.
  bound <- function(side, level)
    paste0("ex_", side, if (length(asked) > 1L) paste0("_", levelLabels(level)))
  ages <- c(0, at)
  if (!is.null(at) && any(shown)) {
    lacking <- !vapply(split(areas$ages, rep(seq_len(areas$n), areas$end - areas$start + 1L)),
                       function(a) at %in% a, TRUE)
    if (any(lacking & shown))
      appMessage("The age ", format(at), " is not an age band of ",
                 appAreaName(areas$keys, which(lacking & shown)[1L]), ".")
  }
  out <- areas$keys
  out$population <- areas$population
  for (a in ages) {
    name <- paste0("e", format(a))
    for (col in c(name, paste0(name, "_se"),
                  paste0(name, c("_lower_", "_upper_"), rep(appPercent(levels), each = 2L))))
      out[[col]] <- rep.int(NA_real_, areas$n)
  }
  if (!is.null(lt)) {
    e <- lifeExpectancy(lt, at = ages)
    for (i in seq_along(ages)) {
      rows <- seq(i, nrow(e), by = length(ages))
      name <- paste0("e", format(ages[i]))
      out[[name]][shown] <- e$ex[rows]
      out[[paste0(name, "_se")]][shown] <- e$ex_se[rows]
      for (level in levels) {
        out[[paste0(name, "_lower_", appPercent(level))]][shown] <- e[[bound("lower", level)]][rows]
        out[[paste0(name, "_upper_", appPercent(level))]][shown] <- e[[bound("upper", level)]][rows]
      }
    }
    if (withWidth) {
      rows <- seq(1L, nrow(e), by = length(ages))
      wide <- which(shown)[e[[bound("upper", 0.95)]][rows] - e[[bound("lower", 0.95)]][rows] > 20]
      reason[wide] <- "95% interval wider than 20 years"
    }
  }
  hidden <- reason != ""
  for (col in setdiff(names(out), c(area, "population"))) out[[col]][hidden] <- NA
  out$suppressed <- reason
  results <- structure(out, row.names = .set_row_names(areas$n), class = "data.frame")
  table <- if (!is.null(lt)) appOneLevel(lt, bound("lower", levels[1L]),
                                         bound("upper", levels[1L]))
  list(results = results, table = table, levels = levels, at = at, area = area,
       shownAreas = appAreaLabels(areas$keys)[!hidden], warnings = unique(warned))
}

# A life table with the bounds of one level only, as ex_lower and ex_upper
# (their names at one level), `lower` and `upper` being that level's names.
appOneLevel <- function(lt, lower, upper) {
  nm <- names(lt)
  drop <- grepl(boundPattern, nm) & !nm %in% c(lower, upper)
  for (col in nm[drop]) lt[[col]] <- NULL
  names(lt)[match(c(lower, upper), names(lt))] <- c("ex_lower", "ex_upper")
  lt
}

# 0.95 -> "95", 0.998 -> "99.8".
appPercent <- function(level) vapply(level, function(l) format(round(100 * l, 10)), "")

# The rows of the results in the order asked: by a column of numbers
# (suppressed areas last) or by area.
appSort <- function(results, by = "area", decreasing = FALSE, area = character(0)) {
  if (!nrow(results)) return(results)
  if (by == "area" || !by %in% names(results)) {
    keys <- lapply(area, function(col) results[[col]])
    ord <- if (length(keys)) do.call(order, c(unname(keys), list(decreasing = decreasing))) else
      seq_len(nrow(results))
  } else {
    ord <- order(results[[by]], decreasing = decreasing, na.last = TRUE)
  }
  results[ord, , drop = FALSE]
}

# The results as CSV lines: text quoted, numbers at 17 significant digits
# (they read back as the same doubles), NA as an empty field.
appCsv <- function(results) {
  quote <- function(v) paste0("\"", gsub("\"", "\"\"", v), "\"")
  cols <- lapply(results, function(v) {
    if (is.numeric(v)) {
      s <- sprintf("%.17g", v)
      s[is.na(v)] <- ""
      s
    } else {
      s <- quote(as.character(v))
      s[is.na(v)] <- ""
      s
    }
  })
  body <- if (nrow(results)) do.call(paste, c(unname(cols), sep = ",")) else character(0)
  c(paste(quote(names(results)), collapse = ","), body)
}

# Text for HTML.
appEscape <- function(x) {
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  gsub("\"", "&quot;", x, fixed = TRUE)
}

# The results table of the page as HTML, built a column at a time (tags
# cell by cell take seconds for a few thousand areas). `r` is what
# appResults() gives, its rows in the order shown; a column head carries
# its name in data-col for the clicks that sort, each row its area's label
# in data-area.
appResultsHtml <- function(r, sortBy = "", decreasing = FALSE) {
  res <- r$results
  n <- nrow(res)
  cols <- c("population", unlist(lapply(c(0, r$at), function(a) {
    name <- paste0("e", format(a))
    c(name, paste0(name, c("_lower_", "_upper_"), rep(appPercent(r$levels), each = 2L)))
  })))
  heads <- sub("^(e[0-9.]+)_(lower|upper)_(.*)$", "\\1 \\3%<br>\\2", cols)
  sorted <- function(col) if (identical(sortBy, col))
    if (decreasing) " sorted-down" else " sorted-up" else ""
  keyNames <- if (length(r$area)) r$area else "area"
  head <- paste0(
    paste0("<th data-col=\"area\" class=\"", sorted("area"), "\">", appEscape(keyNames),
           "</th>", collapse = ""),
    paste0("<th class=\"num", vapply(cols, sorted, ""), "\" data-col=\"", cols, "\">",
           heads, "</th>", collapse = ""),
    "<th>suppressed</th>")
  cell <- function(class, text, col = NULL)
    paste0("<td class=\"", class, "\"", if (!is.null(col)) paste0(" data-col=\"", col, "\""),
           ">", text, "</td>")
  keys <- if (length(r$area)) lapply(r$area, function(col) cell("key", appEscape(res[[col]]))) else
    list(rep.int(cell("key", "all"), n))
  numbers <- lapply(cols, function(col) {
    v <- res[[col]]
    text <- if (col == "population") format(v, big.mark = ",", scientific = FALSE, trim = TRUE) else
      appFormat(v)
    text[is.na(v)] <- ""
    cell("num", text, col)
  })
  note <- cell("note", appEscape(res$suppressed))
  label <- appAreaLabels(lapply(r$area, function(col) res[[col]]))
  rows <- if (n) paste0("<tr data-area=\"", appEscape(rep_len(label, n)), "\">",
                        do.call(paste0, c(keys, numbers, list(note))), "</tr>")
  paste0("<table id=\"results\" class=\"table table-condensed table-striped\">",
         "<thead><tr>", head, "</tr></thead><tbody>", paste(rows, collapse = "\n"),
         "</tbody></table>")
}

# Numbers for the page: `digits` decimals, and "" where there is none.
appFormat <- function(x, digits = 2L) {
  out <- formatC(x, digits = digits, format = "f")
  out[is.na(x)] <- ""
  out
}

# Up to this many areas the chart names each one; more are drawn as one
# column of intervals in the table's order, within a page's height.
appChartNamed <- 80L

# The chart's height in pixels.
appChartHeight <- function(n) 140 + 26 * min(n, appChartNamed)

# The chart of e0 and its intervals, one row per area in the order of
# `results` (top first); suppressed areas carry their reason instead.
appChart <- function(results, levels, area, at = 0) {
  name <- paste0("e", format(at))
  n <- nrow(results)
  named <- n <= appChartNamed
  labels <- if (length(area)) appAreaLabels(lapply(area, function(col) results[[col]])) else
    rep("all", n)
  y <- rev(seq_len(n))
  e <- results[[name]]
  lows <- lapply(levels, function(l) results[[paste0(name, "_lower_", appPercent(l))]])
  highs <- lapply(levels, function(l) results[[paste0(name, "_upper_", appPercent(l))]])
  range <- c(e, unlist(lows), unlist(highs))
  range <- if (all(is.na(range))) c(0, 100) else base::range(range, na.rm = TRUE)
  hidden <- is.na(e)
  old <- graphics::par(mar = c(4.5, if (named) min(20, 1 + 0.55 * max(nchar(labels), 4)) else 2,
                               2.5, 1), las = 1)
  on.exit(graphics::par(old))
  # A band above the areas for the legend, one named area high.
  step <- max(1, n / appChartNamed)
  graphics::plot(range, c(0.5, n + 0.5 + step), type = "n", yaxt = "n", xlab =
                   paste0("life expectancy at ", if (at == 0) "birth" else
                     paste("age", format(at)), " (years)"),
                 ylab = "", yaxs = "i",
                 main = paste0(name, " with ", paste0(appPercent(levels), "%",
                                                      collapse = " and "),
                               " intervals"))
  if (named) {
    graphics::axis(2, at = y, labels = labels, tick = FALSE, cex.axis = 0.85)
    graphics::abline(h = y, col = "grey90")
  } else {
    graphics::title(ylab = paste0(n, " areas in the table's order, the first at the top",
                                  if (any(hidden)) paste0(" (", sum(hidden), " suppressed)")),
                    line = 0.8)
  }
  widths <- rev(seq(1.5, 4, length.out = length(levels))) / if (named) 1 else 2
  cols <- c("#2c7fb8", "#7fcdbb", "#41b6c4", "#a1dab4")
  for (i in rev(seq_along(levels)))
    graphics::segments(lows[[i]], y, highs[[i]], y, lwd = widths[i],
                       col = cols[(i - 1L) %% length(cols) + 1L], lend = 1)
  graphics::points(e, y, pch = 19, cex = if (named) 0.9 else 0.3)
  if (named && any(hidden))
    graphics::text(range[1L], y[hidden], paste("suppressed:", results$suppressed[hidden]),
                   adj = 0, cex = 0.8, col = "grey40")
  graphics::legend((range[1L] + range[2L]) / 2, n + 0.5 + step / 2,
                   legend = c(name, paste0(appPercent(levels), "% interval")),
                   pch = c(19, rep(NA, length(levels))), xjust = 0.5, yjust = 0.5,
                   lwd = c(NA, widths), col = c("black", cols[seq_along(levels)]),
                   horiz = TRUE, bty = "n", cex = 0.8)
  invisible(results)
}

# One area's life table for the page: ages as labels, rates and
# probabilities to 6 significant digits, counts of the table to 1 decimal,
# years to 2.
appLifeTableShown <- function(lt) {
  n <- .subset2(lt, "n")
  out <- list(age = ageLabels(.subset2(lt, "age"), n))
  sig <- function(v) formatC(v, digits = 6L, format = "g")
  for (col in intersect(c("deaths", "exposure", "mx", "ax", "qx", "lx", "dx",
                          "Lx", "Tx", "ex", "ex_se", "ex_lower", "ex_upper"),
                        names(lt))) {
    v <- .subset2(lt, col)
    out[[col]] <- if (col %in% c("mx", "qx")) sig(v) else
      if (col %in% c("deaths", "exposure")) format(v, big.mark = ",", scientific = FALSE,
                                                  trim = TRUE) else
      if (col %in% c("lx", "dx", "Lx", "Tx")) appFormat(v, 1L) else appFormat(v, 2L)
    out[[col]][is.na(v)] <- ""
  }
  structure(out, row.names = .set_row_names(length(n)), class = "data.frame")
}
