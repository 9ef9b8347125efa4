# The class of lifeTable() results: whole tables to look at. print(),
# summary(), plot(), as.matrix() and lifeExpectancy() read a result's
# tables from its rows, never copying the frame.

# The columns every whole life table has, in the order lifeTable() makes.
tableColumns <- c("age", "n", "mx", "ax", "qx", "px", "lx", "dx", "Lx", "Tx", "ex")

# The columns before `age` tell the tables apart.
keyColumns <- function(x) {
  nm <- names(x)
  nm[seq_len(match("age", nm, nomatch = 1L) - 1L)]
}

# The key columns' values, taken by position: a name that is empty or
# repeated would find no column, or another one.
keyValues <- function(x) unclass(x)[seq_along(keyColumns(x))]

# The first and last row of every table, from the widths alone.
tableSpans <- function(x) openSpans(.subset2(x, "n"))

# TRUE when the rows are whole tables as lifeTable() made them: every
# column there, each table from l = radix at its first age through
# consecutive ages to its open interval, with one key per table.
isWholeTables <- function(x, radix = attr(x, "radix")) {
  if (!all(tableColumns %in% names(x))) return(FALSE)
  # Numbers only: a factor or text column would reach arithmetic as codes.
  for (col in tableColumns) if (!is.numeric(.subset2(x, col))) return(FALSE)
  nRow <- length(.subset2(x, "age"))
  if (nRow == 0L) return(TRUE)
  n <- .subset2(x, "n")
  if (!is.numeric(n) || anyNA(n) || n[nRow] != Inf || anyNA(.subset2(x, "age"))) return(FALSE)
  rows <- tableSpans(x)
  lx <- .subset2(x, "lx")
  if (!is.null(radix) && !isTRUE(all(lx[rows$start] == radix))) return(FALSE)
  if (nRow == length(rows$end)) return(TRUE)
  # Within a table each age is the last one plus its width; the rows after
  # an open interval start a new table.
  age <- .subset2(x, "age")
  nAge <- if (length(rows$end) > 1L)
    gridOfTables(keyValues(x), age, n, nRow)
  if (!is.null(nAge)) {
    # Tables of one grid one after another, each with its own key, as most
    # are: the first table's steps hold for all.
    first <- lapply(unclass(x)[tableColumns], function(v) v[seq_len(nAge)])
    # The grid found is kept for callers that group the tables next.
    return(structure(isWholeTables(first, radix), nAge = nAge))
  }
  head <- age[-1L]
  tail <- age[-nRow]
  after <- n[-nRow] == Inf
  step <- head - tail - n[-nRow]
  step[after] <- 0
  if (!isTRUE(all(abs(step) <= 1e-8 * pmax(1, abs(head))))) return(FALSE)
  keysConstant(x, rows, n, nRow)
}

# One key per table: the key columns change only after an open interval.
keysConstant <- function(x, rows, n, nRow) {
  after <- n[-nRow] == Inf
  for (v in keyValues(x)) {
    same <- v[-1L] == v[-nRow]
    if (anyNA(same)) {
      miss <- is.na(same)
      same[miss] <- (is.na(v[-1L]) & is.na(v[-nRow]))[miss]
    }
    if (!all(same | after)) return(FALSE)
  }
  TRUE
}

# The life table class on a data frame of whole tables, or a plain data
# frame when its rows or columns are no longer whole tables.
asLifeTable <- function(out, from, tables = NULL) {
  # The radix as the tables have it: lx rescaled by hand (to 1, say) keeps
  # whole tables whole, while a table cut at the start is still told apart.
  radix <- attr(from, "radix")
  first <- .subset2(from, "lx")[1L]
  if (is.numeric(first) && length(first) && !is.na(first)) radix <- first
  if (!isWholeTables(out, radix)) {
    attr(out, "axRule") <- attr(out, "radix") <- attr(out, "closeout") <- NULL
    class(out) <- "data.frame"
    return(out)
  }
  class(out) <- c("lifeTable", "data.frame")
  attr(out, "axRule") <- attr(from, "axRule")
  attr(out, "radix") <- attr(from, "radix")
  closeout <- attr(from, "closeout")
  attr(out, "closeout") <- if (!is.null(closeout) && !is.null(tables))
    closeout[tables, , drop = FALSE]
  out
}

#' @export
`[.lifeTable` <- function(x, i, j, ..., drop) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  tables <- NULL
  if (!is.null(attr(x, "closeout")) && nargs() > 2L && !missing(i)) {
    # The closeout rows of the tables kept, found from the rows kept.
    nRow <- length(.subset2(x, "age"))
    kept <- if (is.character(i)) match(i, attr(x, "row.names")) else seq_len(nRow)[i]
    kept <- kept[!is.na(kept)]
    starts <- tableSpans(x)$start
    tables <- findInterval(kept[tableSpans(out)$start], starts)
  } else if (!is.null(attr(x, "closeout"))) {
    tables <- TRUE
  }
  asLifeTable(out, x, tables)
}

# "0", "1-4", "85+" for whole-year ages and widths; "[0.5,1)" otherwise.
ageLabels <- function(age, n) {
  whole <- age == round(age) & (n == round(n) | n == Inf)
  out <- ifelse(whole, paste0(age, "-", age + n - 1),
                paste0("[", age, ",", age + n, ")"))
  out[whole & n == 1] <- format(age[whole & n == 1], trim = TRUE)
  out[n == Inf] <- paste0(age[n == Inf], "+")
  out
}

# Each table's key values, one row per table, as a list of columns.
tableKeys <- function(x, rows) {
  lapply(keyValues(x), function(v) v[rows$start])
}

# "AUT, male" or "1": one label per table.
tableLabels <- function(keys, nTab) {
  if (!length(keys)) return(as.character(seq_len(nTab)))
  do.call(paste, c(lapply(keys, as.character), sep = ", "))
}

#' Print, summarise and plot life tables
#'
#' A [lifeTable()] result is a data frame of class `c("lifeTable",
#' "data.frame")`, one row per table and age; it works wherever a data
#' frame does. These methods show it a table at a time.
#'
#' `print()` writes a short header (the number of tables and of ages, the
#' `ax` rule, the radix, the columns of intervals when the table has them,
#' and for a table closed out by a Kannisto fit, by either method (the
#' header says when it is the HMD's), the ages it replaces and is fitted
#' from and the fitted `a` and `b` of the tables shown; when a table's open
#' interval starts below the first fitted age, as after [abridge()] or
#' `openAge`, that the fitted ages lie within it), then the
#' first and last ages of the first few tables, with ages written as
#' intervals ("0", "1-4", ..., "85+"), and how many tables are left out:
#' about 30 lines, whatever the size, and only the rows shown are
#' formatted. Columns `n` (in the age labels), `px` (`1 - qx`) and `Tx` are
#' left out of the print; every other column is shown.
#'
#' `summary()` gives one row per table: the columns that tell the tables
#' apart, `e0`, life expectancy at the table's first age (with a column
#' `firstAge` when some table does not start at 0), `e65` when some table
#' has age 65 (`NA` for those without), the start of the open interval
#' `openAge`, and, when the table has intervals, their standard errors
#' (`e0_se`) and bounds for `e0` and `e65` (`e0_lower`, `e0_upper`, ...,
#' or `e0_lower_95`, `e0_upper_95`, ... for the intervals of several
#' levels).
#' These methods, [lifeExpectancy()], [abridge()] and [survivalRatios()]
#' read whole tables whatever their `lx`, so a table whose `lx` was
#' rescaled by hand (to a radix of 1, say) is summarised, printed, plotted
#' and abridged as before.
#'
#' `plot()` uses base graphics. It draws four panels by age: survivors
#' `lx`, deaths per year of age `dx / n`, the death rate `mx` on a log
#' scale, and life expectancy `ex`, with its interval (`ex_lower` to
#' `ex_upper`) shaded when the table has one; with the intervals of several
#' levels (`ex_lower_95` to `ex_upper_95`, ...) each is shaded over the
#' others, so the narrower intervals show darker inside the wider. Rates and deaths per year of
#' age are drawn rather than `qx` and `dx`, which grow with the width of
#' the interval, so that tables on different age grids (single years and
#' 5-year groups) compare; the open interval, of infinite width, has no
#' deaths per year and is left out of that panel. Values drawn at an age
#' are those of the interval starting there. Up to `lines` tables are drawn
#' as one line each, labelled by their `table` or `by` values; more tables
#' are drawn as the median across tables at each age and a band from the
#' `band[1]` to the `band[2]` quantile (type 7, as [stats::quantile()]),
#' for which the tables must share their ages (the band of `ex` is then
#' across tables, and the tables' own intervals are not drawn). `NA`
#' values are left out of the quantiles; zeros are kept, and on a log scale
#' a zero (a rate where no one died) is drawn on a floor below the smallest
#' value, marked 0.
#'
#' Subsetting with `[` keeps the class when the rows kept are still whole
#' tables (every age from the first, `lx` at the radix, or at the first
#' `lx` of a table rescaled by hand, to the open interval) with every
#' column; anything else, such as `lt[lt$age == 0, ]`
#' or `head(lt)`, is a plain data frame. A table whose class was kept by
#' other means (`rbind()`, or verbs of other packages that copy the
#' attributes) but whose rows are not whole tables prints as a plain data
#' frame.
#'
#' None of these methods changes a value: the numbers shown and returned are
#' the table's own, to the last bit.
#'
#' @param x,object A life table made by [lifeTable()].
#' @param tables How many tables `print()` shows: a whole number, `Inf`
#'   for all.
#' @param digits Significant digits in the print, from 1 to 22.
#' @param lines The most tables `plot()` draws as one line each (a whole
#'   number; 0 draws the band for any number of tables, `Inf` always lines).
#' @param band The quantiles across tables between which `plot()` shades
#'   the band, when there are more than `lines` tables.
#' @param ... Named graphical arguments of `plot()`; not used by `print()`
#'   and `summary()`. `main`: one title over the four panels, or four
#'   titles, one per panel (in the order `lx`, deaths, `mx`, `ex`). `xlab`,
#'   `ylab` and `log` (`""`, `"x"`, `"y"` or `"xy"`): one for every panel
#'   or four. `col`, `lty`, `lwd`, `pch`, `cex` and `type` set each table's
#'   line (the median's with a band), recycled over the tables, so that
#'   `col = c("red", "blue")` colours two tables. Anything else, such as
#'   `xlim`, `ylim`, `las` or `cex.main`, is passed on to [graphics::plot()]
#'   for each panel.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` a data
#'   frame with one row per table.
#' @seealso [lifeTable()], which makes the tables; [lifeExpectancy()] for
#'   `ex` at any age, [as.matrix()][as.matrix.lifeTable] for a column as a
#'   matrix of ages by tables.
#' @examples
#' lt <- lifeTable(austriaMales1992)
#' lt
#' summary(lt)
#' plot(lt)
#'
#' # 200 tables: the median and a 90% band across them.
#' set.seed(1)
#' mx <- gbrFemales2018$mx * exp(matrix(rnorm(111 * 200, sd = 0.1), 111))
#' many <- lifeTable(mx, ax = gbrFemales2018$ax, age = gbrFemales2018$age)
#' many
#' head(summary(many))
#' plot(many)
#'
#' # A few tables with titles and colours of one's own.
#' mx3 <- outer(austriaMales1992$mx, c(low = 0.9, mid = 1, high = 1.1))
#' three <- lifeTable(mx3, ax = austriaMales1992$ax, age = austriaMales1992$age)
#' plot(three, main = "Austrian males, 1992, rates scaled",
#'      col = c("darkgreen", "black", "firebrick"), xlab = "age (years)")
#' @name lifeTable-methods
NULL

#' @rdname lifeTable-methods
#' @export
print.lifeTable <- function(x, tables = 3L, digits = 4L, ...) {
  tables <- checkCount(tables, "tables",
                       "the number of tables to show, such as 3 (Inf for all)")
  digits <- checkCount(digits, "digits",
                       "the significant digits to show, from 1 to 22, such as 4", 1, 22)
  if (!isWholeTables(x, radix = NULL)) {
    print(structure(x, class = "data.frame", axRule = NULL, radix = NULL,
                    closeout = NULL), digits = digits, ...)
    return(invisible(x))
  }
  rows <- tableSpans(x)
  nTab <- length(rows$end)
  shown <- seq_len(min(nTab, tables))
  cat(tableHeader(x, rows, shown, digits), sep = "\n")
  if (length(shown)) {
    cat(tablePreview(x, rows, shown, digits), sep = "\n")
  }
  if (nTab > length(shown))
    cat("... and ", format(nTab - length(shown), big.mark = ","), " more ",
        if (nTab - length(shown) == 1L) "table" else "tables", "\n", sep = "")
  invisible(x)
}

# One whole number from `lowest` to `highest` (Inf allowed when highest is);
# `what` says what it counts.
checkCount <- function(x, name, what, lowest = 0, highest = Inf) {
  if (!isNumbers(x) || length(x) != 1L || is.na(x) || x != round(x) ||
      x < lowest || x > highest)
    stop("Argument '", name, "' must be one whole number, ", what, "; got ",
         if (isNumbers(x) && length(x) == 1L) format(x) else
           if (isNumbers(x)) shapeOf(x) else kindOf(x), ".", call. = FALSE)
  as.double(x)
}

tableHeader <- function(x, rows, shown = integer(), digits = 4L) {
  nTab <- length(rows$end)
  sizes <- rows$end - rows$start + 1L
  ages <- if (!nTab) "no ages" else if (all(sizes == sizes[1L]))
    paste(sizes[1L], if (sizes[1L] == 1L) "age" else "ages") else
      paste(min(sizes), "to", max(sizes), "ages")
  radix <- shownRadix(x, rows)
  keys <- keyColumns(x)
  names <- names(x)
  extra <- c(
    if (length(keys) && !identical(keys, "table"))
      paste("tables by", paste(keys, collapse = ", ")),
    if (length(bounds <- boundSuffixes(names)))
      paste("intervals for ex:", paste0("ex_lower", bounds, " to ex_upper", bounds,
                                        collapse = ", ")),
    closeoutLine(attr(x, "closeout"), nTab, shown, digits,
                 .subset2(x, "age")[rows$end]))
  c(paste0("Life tables: ", format(nTab, big.mark = ","), " ",
           if (nTab == 1L) "table" else "tables", " of ", ages, "; ax rule ",
           if (is.null(attr(x, "axRule"))) "unknown" else attr(x, "axRule"),
           "; radix ", if (is.null(radix)) "unknown" else format(radix, scientific = FALSE)),
    if (length(extra)) paste(extra, collapse = "; "))
}

# The radix as the tables have it: lx at every table's first age, when that
# is one value (lx rescaled by hand shows its new radix).
shownRadix <- function(x, rows) {
  radix <- attr(x, "radix")
  first <- .subset2(x, "lx")[rows$start]
  if (length(first) && !anyNA(first) && all(first == first[1L])) first[1L] else
    if (!length(first)) radix
}

# "Kannisto closeout from 80, fitted from 80: a = 0.0377, b = 0.1437" for
# the tables shown (closeout "hmd" named after "closeout") (the first one when none is), or NULL without a closeout.
# A table whose open interval starts below its switch age (abridged, or
# closed lower by openAge) holds the fitted ages in that interval alone, as
# the line says; `open` holds each table's open age.
closeoutLine <- function(closeout, nTab, shown, digits, open = NULL) {
  if (is.null(closeout)) return(NULL)
  if (!is.data.frame(closeout) || !all(c("a", "b") %in% names(closeout)) ||
      nrow(closeout) != nTab || !nTab)
    return("closeout: fitted")
  tabs <- if (length(shown)) shown else 1L
  ages <- function(col) {
    if (!col %in% names(closeout)) return(NULL)
    v <- unique(closeout[[col]][tabs])
    paste(format(v, trim = TRUE), collapse = ", ")
  }
  from <- ages("switchAge")
  fit <- ages("fitFrom")
  numbers <- function(col) paste(sigDigits(closeout[[col]][tabs], digits),
                                 collapse = ", ")
  # The HMD's conventions at the fitted ages are named; velkora's own are
  # the plain "Kannisto closeout".
  hmd <- "method" %in% names(closeout) && identical(unique(closeout$method[tabs]), "hmd")
  inside <- if (!is.null(from) && length(open) == nTab)
    which(open[tabs] < closeout$switchAge[tabs])
  within <- if (length(inside) == length(tabs)) {
    paste0(", within the open interval ",
           paste0(format(unique(open[tabs]), trim = TRUE), "+", collapse = ", "))
  } else if (length(inside)) {
    paste0(" (within the open interval of table ", paste(tabs[inside], collapse = ", "), ")")
  }
  paste0("Kannisto closeout", if (hmd) " \"hmd\"", if (!is.null(from)) paste(" from", from),
         within, if (!is.null(fit)) paste(", fitted from", fit), ": a = ", numbers("a"),
         ", b = ", numbers("b"),
         if (nTab > 1L) if (!length(shown)) " (table 1)" else
           if (length(shown) == 1L) " (the table shown)" else " (the tables shown)")
}

# The first three and last two ages of the chosen tables, formatted, with a
# row of dots where ages are left out.
tablePreview <- function(x, rows, shown, digits) {
  pick <- lapply(shown, function(t) {
    r <- rows$start[t]:rows$end[t]
    if (length(r) > 6L) c(r[1:3], NA, r[length(r) - 1:0]) else r
  })
  size <- lengths(pick)
  pick <- unlist(pick)
  keep <- !is.na(pick)
  # Columns by position: one whose name is empty or repeated is shown too.
  nm <- names(x)
  cols <- setdiff(seq_along(nm), c(seq_along(keyColumns(x)),
                                   which(nm %in% c("n", "px", "Tx"))))
  cells <- vapply(cols, function(j) {
    col <- nm[j]
    v <- .subset2(x, j)[pick[keep]]
    text <- if (col == "age") ageLabels(v, .subset2(x, "n")[pick[keep]]) else
      if (is.double(v)) sigDigits(v, digits) else as.character(v)
    all <- rep.int(if (col == "age") "..." else "", length(pick))
    all[keep] <- text
    c(col, all)
  }, character(length(pick) + 1L))
  dim(cells) <- c(length(pick) + 1L, length(cols))
  # Right-aligned columns, one line per row, a table's label above its rows.
  width <- apply(nchar(cells), 2L, max)
  lines <- do.call(paste, lapply(seq_along(cols), function(j)
    formatC(cells[, j], width = width[j])))
  keys <- tableKeys(x, rows)
  if (!length(keys) && length(rows$end) == 1L) return(lines)
  labels <- tableTitles(keys, shown)
  block <- rep.int(seq_along(shown), size)
  body <- split(lines[-1L], block)
  c(lines[1L], unlist(lapply(seq_along(shown), function(t)
    c(paste0(labels[t], ":"), body[[t]])), use.names = FALSE))
}

# Every number to at most `digits` significant digits, never in scientific
# notation; no trailing zeros, so that the columns stay narrow.
sigDigits <- function(v, digits) formatC(v, digits = digits, format = "fg")

# Values of one column at each table's row of age `at` (NA where a table
# lacks it), or at its first row when `at` is NULL.
rowsAt <- function(x, rows, at) {
  if (is.null(at)) return(rows$start)
  hit <- which(.subset2(x, "age") == at)
  out <- rep.int(NA_integer_, length(rows$end))
  out[findInterval(hit, rows$start)] <- hit
  out
}

#' @rdname lifeTable-methods
#' @export
summary.lifeTable <- function(object, ...) {
  # Whole tables whatever their lx: ex, the ages and the keys are all a
  # summary reads, and lx rescaled by hand leaves them as they are.
  if (!isWholeTables(object, radix = NULL))
    stop("Argument 'object' must hold whole life tables; it has lost rows ",
         "or columns. Summarise the lifeTable() result itself.", call. = FALSE)
  rows <- tableSpans(object)
  age <- .subset2(object, "age")
  out <- tableKeys(object, rows)
  first <- age[rows$start]
  if (any(first != 0)) out$firstAge <- first
  at <- list(e0 = rows$start)
  if (any(age == 65)) at$e65 <- rowsAt(object, rows, 65)
  ex <- .subset2(object, "ex")
  for (e in names(at)) out[[e]] <- ex[at[[e]]]
  out$openAge <- age[rows$end]
  for (e in names(at)) for (col in intervalColumns(names(object)))
    out[[sub("^ex", e, col)]] <- .subset2(object, col)[at[[e]]]
  resultFrame(out, length(rows$end), object, length(rows$end))
}

# A data frame of equal-length columns, carrying the closeout along.
# A closeout that no longer has one row per table (its table lost rows by
# means other than `[`) is left behind.
resultFrame <- function(cols, nRow, from, nTab) {
  out <- structure(cols, row.names = .set_row_names(nRow), class = "data.frame")
  closeout <- attr(from, "closeout")
  if (is.data.frame(closeout) && nrow(closeout) == nTab) attr(out, "closeout") <- closeout
  out
}

#' Life expectancy at an age, one row per table
#'
#' @param lt A life table made by [lifeTable()].
#' @param at The age, or ages, at which to read `ex`: ages of every table.
#' @return A data frame with one row per table (and age, in table order,
#'   when `at` holds several): the columns that tell the tables apart, `age`
#'   when `at` holds several ages, `ex`, and `ex_se`, `ex_lower` and
#'   `ex_upper` (or the bounds of each level, such as `ex_lower_95`) when
#'   `lt` has them. The values are those of `lt`, to the
#'   last bit. A closeout attribute of `lt` is kept.
#' @seealso [summary()][lifeTable-methods] for e0, e65 and the open age
#'   together, [as.matrix()][as.matrix.lifeTable] for `ex` at every age as a
#'   matrix of ages by tables, and [drawSummary()] for `ex` at an age
#'   summarised over draws of the rates.
#' @examples
#' mx <- outer(gbrFemales2018$mx, c(low = 0.9, published = 1, high = 1.1))
#' lt <- lifeTable(mx, ax = gbrFemales2018$ax, age = gbrFemales2018$age)
#' lifeExpectancy(lt)
#' lifeExpectancy(lt, at = c(65, 80))
#' @export
lifeExpectancy <- function(lt, at = 0) {
  if (!inherits(lt, "lifeTable") || !isWholeTables(lt, radix = NULL))
    stop("Argument 'lt' must be a life table made by lifeTable(), with its ",
         "tables whole; got ", if (is.data.frame(lt)) paste("a data frame",
         "that is not (pass the result of lifeTable() or a subset of whole tables)")
         else kindOf(lt), ".", call. = FALSE)
  if (!isNumbers(at) || !length(at) || anyNA(at) || anyDuplicated(at))
    stop("Argument 'at' must be one age or several different ages, such as 0 ",
         "or c(0, 65); got ", if (isNumbers(at)) shapeOf(at) else kindOf(at),
         ".", call. = FALSE)
  rows <- tableSpans(lt)
  nTab <- length(rows$end)
  pick <- matrix(vapply(at, function(a) rowsAt(lt, rows, a), integer(nTab)), nTab)
  lacking <- which(is.na(pick), arr.ind = TRUE)
  if (length(lacking)) {
    t <- lacking[1L, 1L]
    stop("Argument 'at' must hold ages of every table; ",
         tableName(tableKeys(lt, rows), t), " has no age ", at[lacking[1L, 2L]],
         " (its ages are ", ageList(.subset2(lt, "age")[rows$start[t]:rows$end[t]]),
         ").", call. = FALSE)
  }
  pick <- as.vector(t(pick))
  tab <- rep(seq_len(nTab), each = length(at))
  out <- lapply(tableKeys(lt, rows), function(v) v[tab])
  if (length(at) > 1L) out$age <- .subset2(lt, "age")[pick]
  for (col in c("ex", intervalColumns(names(lt))))
    out[[col]] <- .subset2(lt, col)[pick]
  resultFrame(out, length(pick), lt, nTab)
}

# "table 1", "table 'low'" or "AUT, male": titles of tables in print and plot.
tableTitles <- function(keys, tabs) {
  if (!length(keys)) return(paste("table", tabs))
  if (identical(names(keys), "table"))
    return(vapply(tabs, function(t) tableName(keys, t), ""))
  tableLabels(lapply(keys, `[`, tabs), length(tabs))
}

tableName <- function(keys, t) {
  if (identical(names(keys), "table")) {
    v <- keys$table[t]
    if (is.numeric(v)) paste("table", v) else paste0("table '", v, "'")
  } else byLabel(keys, t)
}

#' One column of a life table as a matrix of ages by tables
#'
#' @param x A life table made by [lifeTable()] whose tables share their ages.
#' @param column The column to return, such as `"ex"`, `"lx"` or `"qx"`.
#'   Without it, the data frame's own matrix, as [base::as.matrix()].
#' @param ... Passed on to [base::as.matrix()] when `column` is absent.
#' @return A matrix with one row per age (row names the ages, as "0", "1-4",
#'   "85+") and one column per table (column names the `table` or `by`
#'   values, joined by ", "), holding the column's values to the last bit.
#' @seealso [lifeExpectancy()] for `ex` at some ages, one row per table;
#'   [lifeTable-methods] for printing, summarising and plotting.
#' @examples
#' mx <- outer(gbrFemales2018$mx, c(low = 0.9, published = 1, high = 1.1))
#' lt <- lifeTable(mx, ax = gbrFemales2018$ax, age = gbrFemales2018$age)
#' ex <- as.matrix(lt, "ex")
#' ex[c("0", "65", "110+"), ]
#' @export
as.matrix.lifeTable <- function(x, column, ...) {
  if (missing(column)) return(NextMethod())
  if (!is.character(column) || length(column) != 1L || !column %in% names(x) ||
      !is.numeric(.subset2(x, column)))
    stop("Argument 'column' must name one numeric column of the table, such ",
         "as \"ex\"; got ", if (is.character(column) && length(column) == 1L)
           paste0("\"", column, "\"") else kindOf(column), ".", call. = FALSE)
  grid <- commonGrid(x, "as.matrix()")
  out <- matrix(.subset2(x, column), grid$nAge,
                dimnames = list(grid$labels, tableLabels(grid$keys, grid$nTab)))
  out
}

# The ages shared by every table, or an error naming the first that differs.
commonGrid <- function(x, what, other = NULL) {
  if (!isWholeTables(x, radix = NULL))
    stop("Argument 'x' must hold whole life tables for ", what, "; it has ",
         "lost rows or columns.", call. = FALSE)
  rows <- tableSpans(x)
  nTab <- length(rows$end)
  nAge <- if (nTab) rows$end[1L] else 0L
  age <- .subset2(x, "age")
  n <- .subset2(x, "n")
  if (nTab && (length(age) != nAge * nTab ||
               !isTRUE(all(age == age[seq_len(nAge)])))) {
    sizes <- rows$end - rows$start + 1L
    bad <- if (any(sizes != nAge)) which(sizes != nAge)[1L] else
      findInterval(which(age != age[seq_len(nAge)])[1L], rows$start)
    stop(what, " needs tables of the same ages; ",
         tableName(tableKeys(x, rows), bad), " has ages ",
         ageList(age[rows$start[bad]:rows$end[bad]]), ", the first table ",
         ageList(age[seq_len(nAge)]), ". Take a subset of tables that share ",
         "their ages", other, ".", call. = FALSE)
  }
  list(nAge = nAge, nTab = nTab, age = age[seq_len(nAge)],
       labels = ageLabels(age[seq_len(nAge)], n[seq_len(nAge)]),
       keys = tableKeys(x, rows), rows = rows)
}

#' @rdname lifeTable-methods
#' @export
plot.lifeTable <- function(x, lines = 6L, band = c(0.05, 0.95), ...) {
  lines <- checkCount(lines, "lines",
                      "the most tables to draw as lines, such as 6 (0 for a band always)")
  if (!isNumbers(band) || length(band) != 2L || anyNA(band) ||
      band[1L] < 0 || band[2L] > 1 || band[1L] >= band[2L])
    stop("Argument 'band' must be two probabilities, lower first, such as ",
         "c(0.05, 0.95); got ", if (isNumbers(band)) paste(format(band),
         collapse = ", ") else kindOf(band), ".", call. = FALSE)
  style <- plotStyle(list(...))
  if (!isWholeTables(x, radix = NULL))
    stop("Argument 'x' must hold whole life tables to plot; it has lost rows ",
         "or columns. Plot its columns with graphics::plot().", call. = FALSE)
  rows <- tableSpans(x)
  nTab <- length(rows$end)
  if (!nTab) stop("Argument 'x' must hold at least one table to plot.", call. = FALSE)
  grid <- if (nTab > lines)
    commonGrid(x, "plot() of a band across tables", paste0(
      ", give them the same ages with abridge(), or draw one line per ",
      "table with lines = ", nTab))
  panels <- plotPanels(x, rows, grid, band)
  old <- graphics::par(mfrow = c(2L, 2L), mar = c(4, 5, 2.4, 1), las = 1,
                       mgp = c(2.5, 0.7, 0),
                       oma = if (length(style$title)) c(0, 0, 2, 0) else c(0, 0, 0, 0))
  on.exit(graphics::par(old))
  legend <- if (is.null(grid))
    tableTitles(tableKeys(x, rows), seq_len(nTab)) else
      c(paste("median of", format(nTab, big.mark = ","), "tables"),
        sprintf("%g%% to %g%%", 100 * band[1L], 100 * band[2L]))
  for (p in seq_along(panels)) drawPanel(panels[[p]], p, style, legend)
  if (length(style$title))
    graphics::title(style$title, outer = TRUE, cex.main = 1.3)
  invisible(x)
}

# What plot() draws, panel by panel: the ages, the values of each series
# (a table, or the median across tables) with the rows of each, and the
# bounds of a shaded band (the band across tables, or a table's interval
# for ex) or NULL. Rates and deaths per year of age compare across age
# grids, where qx and dx grow with the width; the open interval, whose
# width is infinite, has no deaths per year.
plotPanels <- function(x, rows, grid, band) {
  n <- .subset2(x, "n")
  perYear <- .subset2(x, "dx") / n
  perYear[n == Inf] <- NA
  values <- list(lx = .subset2(x, "lx"), dx = perYear, mx = .subset2(x, "mx"),
                 ex = .subset2(x, "ex"))
  titles <- c(lx = "survivors lx", dx = "deaths per year of age, dx / n",
              mx = "death rate mx", ex = "life expectancy ex")
  log <- c(lx = "", dx = "", mx = "y", ex = "")
  # Each level's interval a band of its own, the narrower inside the wider.
  levels <- boundSuffixes(names(x))
  for (sfx in levels) for (col in paste0(c("ex_lower", "ex_upper"), sfx))
    checkNumbers(.subset2(x, col), col, column = TRUE, of = "x")
  lapply(names(values), function(col) {
    v <- values[[col]]
    out <- list(column = col, title = titles[[col]], log = log[[col]],
                across = !is.null(grid))
    if (is.null(grid)) {
      out$age <- .subset2(x, "age")
      out$y <- v
      out$rows <- rows
      if (col == "ex" && length(levels)) {
        out$lower <- .subset2(x, paste0("ex_lower", levels[1L]))
        out$upper <- .subset2(x, paste0("ex_upper", levels[1L]))
        out$more <- lapply(levels[-1L], function(s) {
          list(lower = .subset2(x, paste0("ex_lower", s)),
               upper = .subset2(x, paste0("ex_upper", s)))
        })
        out$levels <- levels
      }
    } else {
      # Zeros stay in: a rate of 0 in most tables makes a median of 0.
      q <- ageQuantiles(v, grid$nAge, grid$nTab, c(band[1L], 0.5, band[2L]))
      out$age <- grid$age
      out$y <- q[, 2L]
      out$rows <- list(start = 1L, end = grid$nAge)
      out$lower <- q[, 1L]
      out$upper <- q[, 3L]
    }
    out
  })
}

# The user's graphical arguments, sorted by what they style: `main` one
# title over the panels or one per panel; `xlab`, `ylab` and `log` one for
# all panels or one per panel; col, lty, lwd, pch, cex and type each
# series' line, recycled over the tables; the rest goes to graphics::plot()
# of every panel.
plotStyle <- function(dots) {
  named <- names(dots)
  if (length(dots) && (is.null(named) || any(named == "")))
    stop("Arguments in '...' of plot() must be named, such as main = \"AUT\"; got ",
         values(sum(if (is.null(named)) rep(TRUE, length(dots)) else named == "")),
         " without a name.", call. = FALSE)
  if ("y" %in% named)
    stop("Argument 'y' must be left out: plot() of a life table draws its ",
         "own columns.", call. = FALSE)
  perPanel <- function(name, default, one = "one for all panels") {
    v <- dots[[name]]
    if (is.null(v)) return(rep(default, 4L))
    if (!is.character(v) && !is.expression(v) || !length(v) %in% c(1L, 4L))
      stop("Argument '", name, "' must be ", one, " or four, one per panel ",
           "(lx, deaths, mx, ex); got ", if (is.character(v) || is.expression(v))
             values(length(v)) else kindOf(v), ".", call. = FALSE)
    if (length(v) == 1L) rep(v, 4L) else v
  }
  main <- dots$main
  title <- if (length(main) == 1L) main
  panelTitles <- if (length(main) == 1L) NULL else
    perPanel("main", NA_character_, "one title over the panels")
  line <- c("col", "lty", "lwd", "pch", "cex", "type")
  list(title = title, main = panelTitles,
       xlab = perPanel("xlab", "age"), ylab = perPanel("ylab", ""),
       log = if (!is.null(dots$log)) perPanel("log", ""),
       line = dots[intersect(line, named)],
       plot = dots[setdiff(named, c(line, "main", "xlab", "ylab", "log"))])
}

# The look of each series: the user's values recycled over them, or the
# package's own.
seriesLook <- function(line, nSeries) {
  colours <- if (nSeries == 1L) "#1b6ca8" else grDevices::hcl.colors(nSeries, "Dark 3")
  look <- list(col = colours, lty = 1, lwd = 2, pch = 1, cex = 1, type = "l")
  look[names(line)] <- line
  lapply(look, function(v) rep_len(v, nSeries))
}

# Values on a log axis at or below 0 (rates of 0) are drawn at its floor.
atFloor <- function(v, floor) {
  v[!is.na(v) & v <= 0] <- floor
  v
}

# One panel: its axes, the shaded bands under the lines, and the legend
# above the deaths, whose top left corner young ages leave empty.
drawPanel <- function(panel, p, style, legend) {
  starts <- panel$rows$start
  nSeries <- length(starts)
  band <- !is.null(panel$lower)
  log <- if (is.null(style$log)) panel$log else style$log[p]
  logY <- grepl("y", log, fixed = TRUE)
  logX <- grepl("x", log, fixed = TRUE)
  v <- c(panel$y, panel$lower, panel$upper, unlist(panel$more, use.names = FALSE))
  shown <- v[is.finite(v) & (!logY | v > 0)]
  ylim <- if (length(shown)) range(shown) else if (logY) c(0.1, 1) else c(0, 1)
  # Zeros go on a floor of their own below the smallest value drawn, marked 0.
  zeros <- logY && length(shown) && any(v <= 0, na.rm = TRUE) &&
    is.null(style$plot$ylim)
  lowest <- ylim[1L]
  if (zeros) ylim[1L] <- ylim[1L] / (ylim[2L] / ylim[1L])^0.12
  # Up to 8 entries a column, so that many tables (lines = Inf) leave the
  # panel to the curves.
  legendColumns <- (length(legend) - 1L) %/% 8L + 1L
  legendLines <- if (panel$column == "dx" && (panel$across || nSeries > 1L))
    (length(legend) - 1L) %/% legendColumns + 1L else 0L
  if (legendLines) ylim[2L] <- if (logY)
    ylim[2L] * (ylim[2L] / ylim[1L])^(0.05 + 0.08 * legendLines) else
      ylim[2L] + (0.05 + 0.08 * legendLines) * diff(ylim)
  ages <- panel$age[!logX | panel$age > 0]
  main <- if (is.null(style$main) || is.na(style$main[p])) panel$title else style$main[p]
  args <- list(xlim = range(ages), ylim = ylim, log = log, xlab = style$xlab[p],
               ylab = style$ylab[p], main = main, yaxt = "n")
  args[names(style$plot)] <- style$plot
  do.call(graphics::plot, c(list(args$xlim, args$ylim, type = "n"), args))
  floor <- if (zeros) ylim[1L] else if (logY) 10^graphics::par("usr")[3L]
  if (is.null(style$plot$yaxt) && !identical(style$plot$axes, FALSE))
    numberAxis(if (zeros) c(floor, lowest))
  fix <- function(v) if (logY) atFloor(v, floor) else v
  look <- seriesLook(style$line, nSeries)
  shade <- grDevices::adjustcolor(look$col, if (panel$across) 0.25 else 0.2)
  bands <- c(list(list(lower = panel$lower, upper = panel$upper)), panel$more)
  for (s in seq_len(nSeries)) if (band) for (b in bands) {
    r <- starts[s]:panel$rows$end[s]
    lower <- fix(b$lower[r])
    upper <- fix(b$upper[r])
    ok <- is.finite(lower) & is.finite(upper)
    graphics::polygon(c(panel$age[r][ok], rev(panel$age[r][ok])),
                      c(lower[ok], rev(upper[ok])), col = shade[s], border = NA)
  }
  for (s in seq_len(nSeries)) {
    r <- starts[s]:panel$rows$end[s]
    graphics::lines(panel$age[r], fix(panel$y[r]), col = look$col[s],
                    lty = look$lty[s], lwd = look$lwd[s], pch = look$pch[s],
                    cex = look$cex[s], type = look$type[s])
  }
  if (legendLines) {
    across <- panel$across
    graphics::legend("topleft", legend = legend, bty = "n", cex = 0.8,
                     ncol = legendColumns,
                     col = if (across) c(look$col, shade) else look$col,
                     lwd = if (across) c(look$lwd, NA) else look$lwd,
                     lty = if (across) c(look$lty, NA) else look$lty,
                     pch = if (across) c(NA, 15) else
                       ifelse(look$type %in% c("p", "b", "o"), look$pch, NA),
                     pt.cex = if (across) 1.8 else 1, y.intersp = 1.3)
  }
  if (band && !panel$across) {
    # The shades overlap: a level's own shade is that of the bands of
    # every level at least as high, drawn over one another. One table's
    # bands are in its own colour; several tables' keyed in grey.
    levels <- panel$levels
    pct <- suppressWarnings(as.numeric(substring(levels, 2L)))
    over <- pmax(1, vapply(pct, function(p) sum(pct >= p, na.rm = TRUE), 1))
    graphics::legend("topright", legend = paste0("ex_lower", levels, " to ex_upper", levels),
                     bty = "n", cex = 0.8, pch = 15, pt.cex = 1.8,
                     col = vapply(1 - 0.8^over, grDevices::adjustcolor, "",
                                  col = if (nSeries == 1L) look$col[1L] else "grey40"))
  }
}

# Numbers as written, never 1e+05; ticks where plot() would put them. On a
# log axis with zeros, `zero` is c(floor, lowest): a tick 0 at the floor and
# the others from the lowest value drawn up.
numberAxis <- function(zero = NULL) {
  at <- graphics::axTicks(2L)
  if (length(zero)) at <- at[at >= zero[2L] * (1 - 1e-9)]
  labels <- format(at, scientific = FALSE, trim = TRUE, drop0trailing = TRUE,
                   big.mark = ",")
  graphics::axis(2L, at = c(zero[1L], at), labels = c(if (length(zero)) "0", labels))
}

# Quantiles (type 7) across tables at each age of table-major values: one
# radix sort by age, then value, puts each age's values in order; NA last.
ageQuantiles <- function(v, nAge, nTab, probs) {
  ageOf <- rep.int(seq_len(nAge), nTab)
  sorted <- v[order(ageOf, v, method = "radix")]
  count <- tabulate(ageOf[!is.na(v)], nAge)
  base <- (seq_len(nAge) - 1L) * nTab
  out <- vapply(probs, function(p) {
    h <- (count - 1) * p + 1
    lo <- pmax(floor(h), 1)
    hi <- pmin(lo + 1, count)
    a <- sorted[base + lo]
    b <- sorted[base + hi]
    res <- a + (h - lo) * (b - a)
    res[h == lo] <- a[h == lo]
    res[count == 0L] <- NA
    res
  }, numeric(nAge))
  matrix(out, nAge)
}
