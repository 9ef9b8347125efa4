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

# The first and last row of every table, from the widths alone.
tableSpans <- function(x) openSpans(.subset2(x, "n"))

# TRUE when the rows are whole tables as lifeTable() made them: every
# column there, each table from l = radix at its first age through
# consecutive ages to its open interval, with one key per table.
isWholeTables <- function(x, radix = attr(x, "radix")) {
  if (!all(tableColumns %in% names(x))) return(FALSE)
  nRow <- length(.subset2(x, "age"))
  if (nRow == 0L) return(TRUE)
  n <- .subset2(x, "n")
  if (!is.numeric(n) || anyNA(n) || n[nRow] != Inf) return(FALSE)
  rows <- tableSpans(x)
  lx <- .subset2(x, "lx")
  if (!is.null(radix) && !isTRUE(all(lx[rows$start] == radix))) return(FALSE)
  if (nRow == length(rows$end)) return(TRUE)
  # Within a table each age is the last one plus its width; the rows after
  # an open interval start a new table.
  age <- .subset2(x, "age")
  nAge <- if (length(rows$end) > 1L)
    gridOfTables(unclass(x)[keyColumns(x)], age, n, nRow)
  if (!is.null(nAge)) {
    # Tables of one grid one after another, each with its own key, as most
    # are: the first table's steps hold for all.
    first <- lapply(unclass(x)[tableColumns], function(v) v[seq_len(nAge)])
    return(isWholeTables(first, radix))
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
  for (key in keyColumns(x)) {
    v <- .subset2(x, key)
    same <- v[-1L] == v[-nRow]
    if (anyNA(same)) same[is.na(same)] <- is.na(v[-1L]) & is.na(v[-nRow])
    if (!all(same | after)) return(FALSE)
  }
  TRUE
}

# The life table class on a data frame of whole tables, or a plain data
# frame when its rows or columns are no longer whole tables.
asLifeTable <- function(out, from, tables = NULL) {
  if (!isWholeTables(out, attr(from, "radix"))) {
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
  lapply(unclass(x)[keyColumns(x)], function(v) v[rows$start])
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
#' `ax` rule, the radix, and the columns of intervals or the closeout when
#' the table has them), then the first and last ages of the first few
#' tables, with ages written as intervals ("0", "1-4", ..., "85+"), and how
#' many tables are left out: about 30 lines, whatever the size, and only
#' the rows shown are formatted. Columns `n` (in the age labels), `px`
#' (`1 - qx`) and `Tx` are left out of the print; every other column is
#' shown.
#'
#' `summary()` gives one row per table: the columns that tell the tables
#' apart, `e0`, life expectancy at the table's first age (with a column
#' `firstAge` when some table does not start at 0), `e65` when some table
#' has age 65 (`NA` for those without), the start of the open interval
#' `openAge`, and, when the table has intervals, their bounds for `e0` and
#' `e65` (`e0_lower`, `e0_upper`, ...) and standard errors (`e0_se`).
#'
#' `plot()` uses base graphics. For one table it draws survivors `lx`,
#' deaths `dx`, the probability of dying `qx` on a log scale and life
#' expectancy `ex` by age, in a 2 x 2 panel. Up to `lines` tables are drawn
#' as one line each, labelled by their `table` or `by` values; more tables
#' are drawn as the median across tables at each age and a band from the
#' `band[1]` to the `band[2]` quantile (type 7, as [stats::quantile()]),
#' for which the tables must share their ages. `NA` values are left out of
#' the quantiles.
#'
#' Subsetting with `[` keeps the class when the rows kept are still whole
#' tables (every age from the first, `lx` at the radix, to the open
#' interval) with every column; anything else, such as `lt[lt$age == 0, ]`
#' or `head(lt)`, is a plain data frame. A table whose class was kept by
#' other means (`rbind()`, or verbs of other packages that copy the
#' attributes) but whose rows are not whole tables prints as a plain data
#' frame.
#'
#' None of these methods changes a value: the numbers shown and returned are
#' the table's own, to the last bit.
#'
#' @param x,object A life table made by [lifeTable()].
#' @param tables How many tables `print()` shows.
#' @param digits Significant digits in the print.
#' @param lines The most tables `plot()` draws as one line each.
#' @param band The quantiles across tables between which `plot()` shades
#'   the band, when there are more than `lines` tables.
#' @param ... Passed on to [graphics::plot()] for each panel by `plot()`;
#'   not used by `print()` and `summary()`.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` a data
#'   frame with one row per table.
#' @seealso [lifeExpectancy()] for `ex` at any age, [as.matrix()][as.matrix.lifeTable]
#'   for a column as a matrix of ages by tables.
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
#' @name lifeTable-methods
NULL

#' @rdname lifeTable-methods
#' @export
print.lifeTable <- function(x, tables = 3L, digits = 4L, ...) {
  if (!isWholeTables(x)) {
    print(structure(x, class = "data.frame", axRule = NULL, radix = NULL,
                    closeout = NULL), digits = digits, ...)
    return(invisible(x))
  }
  rows <- tableSpans(x)
  nTab <- length(rows$end)
  cat(tableHeader(x, rows), sep = "\n")
  shown <- seq_len(min(nTab, max(0L, as.integer(tables))))
  if (length(shown)) {
    cat(tablePreview(x, rows, shown, digits), sep = "\n")
  }
  if (nTab > length(shown))
    cat("... and ", format(nTab - length(shown), big.mark = ","), " more ",
        if (nTab - length(shown) == 1L) "table" else "tables", "\n", sep = "")
  invisible(x)
}

tableHeader <- function(x, rows) {
  nTab <- length(rows$end)
  sizes <- rows$end - rows$start + 1L
  ages <- if (!nTab) "no ages" else if (all(sizes == sizes[1L]))
    paste(sizes[1L], if (sizes[1L] == 1L) "age" else "ages") else
      paste(min(sizes), "to", max(sizes), "ages")
  radix <- attr(x, "radix")
  keys <- keyColumns(x)
  names <- names(x)
  extra <- c(
    if (length(keys) && !identical(keys, "table"))
      paste("tables by", paste(keys, collapse = ", ")),
    if ("ex_lower" %in% names) paste("intervals for ex: ex_lower to ex_upper"),
    if (!is.null(attr(x, "closeout")))
      paste("closeout:", paste(names(attr(x, "closeout")), collapse = ", ")))
  c(paste0("Life tables: ", format(nTab, big.mark = ","), " ",
           if (nTab == 1L) "table" else "tables", " of ", ages, "; ax rule ",
           if (is.null(attr(x, "axRule"))) "unknown" else attr(x, "axRule"),
           "; radix ", if (is.null(radix)) "unknown" else format(radix, scientific = FALSE)),
    if (length(extra)) paste(extra, collapse = "; "))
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
  cols <- setdiff(names(x), c(keyColumns(x), "n", "px", "Tx"))
  cells <- vapply(cols, function(col) {
    v <- .subset2(x, col)[pick[keep]]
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
  if (!isWholeTables(object))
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
  for (e in names(at)) for (part in c("se", "lower", "upper")) {
    col <- paste0("ex_", part)
    if (col %in% names(object))
      out[[paste0(e, "_", part)]] <- .subset2(object, col)[at[[e]]]
  }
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
#'   `ex_upper` when `lt` has them. The values are those of `lt`, to the
#'   last bit. A closeout attribute of `lt` is kept.
#' @seealso [summary()][lifeTable-methods] for e0, e65 and the open age together.
#' @examples
#' mx <- outer(gbrFemales2018$mx, c(low = 0.9, published = 1, high = 1.1))
#' lt <- lifeTable(mx, ax = gbrFemales2018$ax, age = gbrFemales2018$age)
#' lifeExpectancy(lt)
#' lifeExpectancy(lt, at = c(65, 80))
#' @export
lifeExpectancy <- function(lt, at = 0) {
  if (!inherits(lt, "lifeTable") || !isWholeTables(lt))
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
  for (col in intersect(c("ex", "ex_se", "ex_lower", "ex_upper"), names(lt)))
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
commonGrid <- function(x, what) {
  if (!isWholeTables(x))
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
         "their ages.", call. = FALSE)
  }
  list(nAge = nAge, nTab = nTab, age = age[seq_len(nAge)],
       labels = ageLabels(age[seq_len(nAge)], n[seq_len(nAge)]),
       keys = tableKeys(x, rows), rows = rows)
}

#' @rdname lifeTable-methods
#' @export
plot.lifeTable <- function(x, lines = 6L, band = c(0.05, 0.95), ...) {
  if (!isNumbers(band) || length(band) != 2L || anyNA(band) ||
      band[1L] < 0 || band[2L] > 1 || band[1L] >= band[2L])
    stop("Argument 'band' must be two probabilities, lower first, such as ",
         "c(0.05, 0.95); got ", if (isNumbers(band)) paste(format(band),
         collapse = ", ") else kindOf(band), ".", call. = FALSE)
  if (!isWholeTables(x))
    stop("Argument 'x' must hold whole life tables to plot; it has lost rows ",
         "or columns. Plot its columns with graphics::plot().", call. = FALSE)
  rows <- tableSpans(x)
  nTab <- length(rows$end)
  if (!nTab) stop("Argument 'x' must hold at least one table to plot.", call. = FALSE)
  old <- graphics::par(mfrow = c(2L, 2L), mar = c(4, 5, 2.4, 1), las = 1,
                       mgp = c(2.5, 0.7, 0))
  on.exit(graphics::par(old))
  panels <- list(lx = "survivors lx", dx = "deaths dx",
                 qx = "probability of dying qx", ex = "life expectancy ex")
  grid <- if (nTab > lines) commonGrid(x, "plot() of a band across tables")
  for (col in names(panels)) {
    v <- .subset2(x, col)
    if (col == "qx") v[!(v > 0)] <- NA
    if (is.null(grid)) {
      tableLines(x, rows, v, col, panels[[col]], ...)
    } else {
      bandPanel(grid, v, band, col, panels[[col]], ...)
    }
  }
  invisible(x)
}

# One line per table, coloured; the legend goes above the deaths, whose
# top left corner young ages leave empty.
tableLines <- function(x, rows, v, col, main, ...) {
  age <- .subset2(x, "age")
  nTab <- length(rows$end)
  colours <- if (nTab == 1L) "#1b6ca8" else grDevices::hcl.colors(nTab, "Dark 3")
  emptyPanel(age, v, col, main, if (col == "dx" && nTab > 1L) nTab else 0L, ...)
  for (t in seq_len(nTab)) {
    r <- rows$start[t]:rows$end[t]
    graphics::lines(age[r], v[r], col = colours[t], lwd = 2)
  }
  if (col == "dx" && nTab > 1L)
    graphics::legend("topleft", legend = tableTitles(tableKeys(x, rows), seq_len(nTab)),
                     col = colours, lwd = 2, bty = "n", cex = 0.8, y.intersp = 1.2)
}

# The axes of a panel, with room at the top for a legend of `legendLines`.
emptyPanel <- function(age, v, col, main, legendLines, ...) {
  finite <- v[is.finite(v)]
  ylim <- if (length(finite)) range(finite) else c(0, 1)
  if (legendLines) ylim[2L] <- ylim[2L] + (0.05 + 0.08 * legendLines) * diff(ylim)
  graphics::plot(range(age), ylim, type = "n", log = if (col == "qx") "y" else "",
                 xlab = "age", ylab = "", main = main, yaxt = "n", ...)
  numberAxis()
}

# Numbers as written, never 1e+05; ticks where plot() would put them.
numberAxis <- function() {
  at <- graphics::axTicks(2L)
  graphics::axis(2L, at = at, labels = format(at, scientific = FALSE, trim = TRUE,
                                              drop0trailing = TRUE, big.mark = ","))
}

# The median and a band across tables, from each age's values sorted once.
bandPanel <- function(grid, v, band, col, main, ...) {
  q <- ageQuantiles(v, grid$nAge, grid$nTab, c(band[1L], 0.5, band[2L]))
  emptyPanel(grid$age, q, col, main, if (col == "dx") 2L else 0L, ...)
  ok <- is.finite(q[, 1L]) & is.finite(q[, 3L])
  graphics::polygon(c(grid$age[ok], rev(grid$age[ok])), c(q[ok, 1L], rev(q[ok, 3L])),
                    col = grDevices::adjustcolor("#1b6ca8", 0.25), border = NA)
  graphics::lines(grid$age, q[, 2L], col = "#1b6ca8", lwd = 2)
  if (col == "dx")
    graphics::legend("topleft", bty = "n", cex = 0.8, lwd = c(2, NA),
                     pch = c(NA, 15), pt.cex = 1.8, y.intersp = 1.4,
                     col = c("#1b6ca8", grDevices::adjustcolor("#1b6ca8", 0.25)),
                     legend = c(paste("median of", format(grid$nTab, big.mark = ","),
                                      "tables"),
                                sprintf("%g%% to %g%%", 100 * band[1L], 100 * band[2L])))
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
