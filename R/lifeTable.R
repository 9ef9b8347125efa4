#' Whole life tables for one or many populations
#'
#' Computes every column of a period life table (`qx`, `px`, `lx`, `dx`,
#' `Lx`, `Tx`, `ex`) from age-specific central death rates, or from deaths
#' and person-years of exposure, for any number of tables in one call: the
#' columns of a matrix, or the populations of a long data frame.
#'
#' @section The columns:
#' Each table starts from \eqn{l_0 = 1} at its youngest age. For a closed
#' interval of width \eqn{n} with rate \eqn{m} and \eqn{a} years lived in it
#' by those who die in it,
#' \deqn{q = \frac{n m}{(n - a) m + 1},\quad p = 1 - q,\quad l' = p\,l,\quad
#'   d = l - l',\quad L = (l - l') a + n l'}{q = n m / ((n - a) m + 1),
#'   p = 1 - q, l' = p l, d = l - l', L = (l - l') a + n l'}
#' and the open interval has \eqn{q = 1}, \eqn{p = 0}, \eqn{d = l},
#' \eqn{a = 1/m} and \eqn{L = l/m}. Then \eqn{T} sums \eqn{L} from the
#' oldest age down (\eqn{T_{last} = L_{last}}, \eqn{T_x = L_x + T_{x+n}}) and
#' \eqn{e_x = T_x / l_x}. Everything is computed on a radix of 1; `lx`, `dx`,
#' `Lx` and `Tx` are multiplied by `radix` last, so `qx`, `px` and `ex` do
#' not depend on it. `Lx` is exactly `radix * makeLx(mx, ax, nx)`.
#'
#' @section Identical results everywhere:
#' Every operation is rounded on its own in the order written above, and the
#' sums that make `Tx` run in plain double precision from the oldest age
#' down, never in R's long double accumulators (`sum()`, `cumsum()`), whose
#' width differs between processors. So every column of the result that is
#' not `NA` or `NaN` (`ax`, `qx`, `px`, `lx`, `dx`, `Lx`, `Tx`, `ex`, and
#' `mx` when it is computed as `deaths / exposure`, a correctly rounded
#' division) is the same to the last bit on every platform the package
#' builds on, whatever the compiler and its flags. A value that is `NaN` or
#' `NA` is so on every machine alike, but which of the two it is may
#' differ, as in R's own arithmetic.
#'
#' @section The `ax` rules:
#' `ax` may be numbers or the name of a rule. Every rule gives the open
#' interval \eqn{a = 1/m} and \eqn{n/2} in every closed interval it does not
#' name:
#' \describe{
#'   \item{`"midpoint"`}{\eqn{n/2} in every closed interval.}
#'   \item{`"hmd"`}{As the Human Mortality Database Methods Protocol (v6):
#'     age 0 (an interval of width 1) from the Andreev-Kingkade rule on
#'     \eqn{m_0}, by sex. Males: \eqn{0.14929 - 1.99545 m_0} for
#'     \eqn{m_0 < 0.02300}, \eqn{0.02832 + 3.26021 m_0} for
#'     \eqn{m_0 < 0.08307}, else \eqn{0.29915}. Females:
#'     \eqn{0.14903 - 2.05527 m_0} for \eqn{m_0 < 0.01724},
#'     \eqn{0.04667 + 3.88089 m_0} for \eqn{m_0 < 0.06891}, else
#'     \eqn{0.31411}.}
#'   \item{`"cd"`}{Coale-Demeny, West model, as in Preston, Heuveline and
#'     Guillot (2001), Table 3.3: age 0 (width 1) and ages 1-4 (an interval
#'     from 1 of width 4), by sex. Males: \eqn{a_0 = 0.045 + 2.684 m_0} and
#'     \eqn{{}_4a_1 = 1.651 - 2.816 m_0} for \eqn{m_0 < 0.107}, else 0.330
#'     and 1.352. Females: \eqn{a_0 = 0.053 + 2.800 m_0} and
#'     \eqn{{}_4a_1 = 1.522 - 1.518 m_0} for \eqn{m_0 < 0.107}, else 0.350
#'     and 1.361.}
#' }
#' The rule used is kept in the result's attribute `"axRule"` (`"given"`
#' when `ax` held numbers). A rule's coefficients are fixed: they will not
#' change between versions of the package.
#'
#' @section Missing values and checks:
#' Ages must be strictly increasing within each table, closed widths
#' positive and finite, rates not negative and given `ax` within
#' \eqn{[0, n]}; anything else is an error that names the table and the age.
#' A missing closed width (`NA` in `nx` or in the column `n`) is an error
#' too; the open interval's width is never used and may be anything.
#' In every closed interval \eqn{a m} must not pass 1, whether `ax` is
#' given or comes from a rule: above it \eqn{q} would pass 1, \eqn{p} turn
#' negative and every later `lx`, `dx`, `Lx` and `Tx` with it. This is an
#' error that names the table and the age and gives \eqn{1/m}, the most
#' `ax` may be there; it is met at old ages in wide intervals, such as 95-99
#' with the midpoint rule's 2.5 and a rate above 0.4: close the table at a
#' lower open age, or give `ax`. At \eqn{a m = 1} exactly, \eqn{q = 1}: all
#' die in the interval, `lx` is 0 from the next age on, and `ex` there is
#' `NaN` (no one is left to live it). Within a few units in the last place
#' of \eqn{1/m}, \eqn{q} may round to just above 1; that is the same error.
#' A closed interval's rate must also be finite, and small enough that
#' \eqn{n m} is a finite number (`1e308` in a 5-year interval is not). In
#' the open interval an infinite rate means that all die on reaching it:
#' `ax`, `Lx`, `Tx` and `ex` are 0 there. A rate of 0 in the open interval
#' gives infinite `Lx`, `Tx` and `ex`.
#'
#' `NA` and `NaN` rates (or `NA` in given `ax`) are not errors and touch no
#' other table. As in [makeLx()], the chain of survivors breaks there: that
#' table's `qx` and `px` are `NA` at that age, `dx` and `Lx` from that age
#' on, `lx` from the next age on; its `Tx` and `ex`, which add up the
#' person-years of every later age, are `NA` at every age.
#'
#' @section Deaths and exposure:
#' Counts may stand in for the rates or come beside them. A data frame with
#' columns `deaths` and `exposure` (person-years, or mid-year populations)
#' needs no `mx`: the rates are `deaths / exposure`. If it has a column
#' `mx` as well, as a result of `lifeTable()` does, that column must hold
#' exactly those values, else it is an error. The default method takes
#' `deaths` (and optionally `exposure`) shaped like `mx`, beside the rates,
#' checked in the same way when both are given. Deaths must not be negative
#' nor infinite and exposure must be positive and finite, else an error
#' names the table and the age; an `NA` in either leaves that rate `NA`.
#' The result then has the columns `deaths` and `exposure` (those given)
#' right after `mx`.
#'
#' @param mx Central death rates. For the default method a numeric vector
#'   (one table) or a matrix with ages in rows, youngest first, the last row
#'   being the open interval, and one table per column (column names, when
#'   given, must differ). For the `data.frame` method, a data frame in long
#'   form with a column `age` (numbers, or labels such as `"0"`, `"1-4"`,
#'   `"110+"`; a column `Age` does as well, as in the Human Mortality
#'   Database's files) and either `mx` or `deaths` and `exposure`, and
#'   optionally `ax`, `n` and `sex`. Its other columns are not read: the
#'   computed columns replace any of the same names, such as the `qx`, `lx`
#'   or `ex` of a published table.
#' @param ax Years lived in each interval by those who die in it: a matrix
#'   like `mx`, a vector of one value per age (for every table), one value
#'   for every closed interval, or the name of a rule, `"midpoint"`,
#'   `"hmd"` or `"cd"` (see the section on rules). The open interval's
#'   value is always \eqn{1/m} and may be given as anything, `NA` included.
#'   In the `data.frame` method, `ax` is a rule or one number for every
#'   closed interval, and replaces the data's `ax` column; when `ax` is not
#'   given, the column is used if there is one, else `"midpoint"`.
#' @param nx Widths of the age intervals: one per age (the open interval's
#'   is not used), one per closed interval, or one value for every closed
#'   interval. When absent, the differences of `age`.
#' @param age Ages at the start of the intervals: numbers, or labels
#'   (character or factor) that start with the age, such as `"0"`, `"1-4"`
#'   or `"85+"`. When absent, read from the row names of `mx` (or its
#'   names) if they are such labels; else built from `nx` starting at 0.
#' @param sex For the rules `"hmd"` and `"cd"`: `"male"` or `"female"`
#'   (`"m"`, `"f"`, `"males"` and `"females"` are understood too), one value
#'   for all tables or one per table (for the `data.frame` method, in the
#'   order in which the tables first appear). The `data.frame` method also
#'   takes the values of a column `sex`, one per table, when the argument
#'   is not given. A `sex` given is checked whatever `ax` is.
#' @param radix The number alive at the youngest age: `lx`, `dx`, `Lx` and
#'   `Tx` are on this scale.
#' @param by For the `data.frame` method, the names of the columns that
#'   tell the tables apart, such as `c("country", "year", "sex")`; none
#'   when the data hold a single table. Tables are told apart, and share
#'   their ages, by exact values, so each table's columns are those it
#'   would have alone. The columns named must be plain vectors (numbers,
#'   text, factors, dates), each named once, and none of the life table's
#'   own: `table`, `age`, `n`, `mx`, `deaths`, `exposure`, `ax`, `qx`,
#'   `px`, `lx`, `dx`, `Lx`, `Tx`, `ex`.
#' @param deaths,exposure For the default method, deaths and person-years
#'   of exposure, each a vector or matrix shaped like `mx`, or `NULL` (see
#'   the section on deaths and exposure). The `data.frame` method reads
#'   them from the columns of these names.
#' @param ... Passed on to the methods.
#' @return A data frame with one row per table and age, all ages of the
#'   first table, then those of the next, so that `matrix(lt$ex, nrow =
#'   nAge)` is the matrix of life expectancies. Its columns: for matrix
#'   input `table` (the column names of `mx`, or the column numbers), for
#'   data frame input the `by` columns; then `age`, `n` (`Inf` for the open
#'   interval), `mx`, `deaths` and `exposure` (when known), `ax`, `qx`,
#'   `px`, `lx`, `dx`, `Lx`, `Tx`, `ex`. The `data.frame` method keeps the
#'   tables in the order in which they first appear in `mx` and sorts each
#'   by age.
#' @references Preston, S. H., Heuveline, P. and Guillot, M. (2001).
#'   *Demography: Measuring and Modeling Population Processes*. Blackwell.
#'   Chapter 3.
#'
#'   Andreev, E. M. and Kingkade, W. W. (2015). Average age at death in
#'   infancy and infant mortality level: Reconsidering the Coale-Demeny
#'   formulas at current levels of low mortality. *Demographic Research*
#'   33(13), 363-390.
#'
#'   Wilmoth, J. R. et al. (2021). *Methods Protocol for the Human
#'   Mortality Database*, version 6.
#' @seealso [makeLx()] for the person-years alone;
#'   [austriaMales1992] and [gbrFemales2018] for published tables.
#' @examples
#' # Recompute a published abridged table from its rates and ax.
#' aut <- lifeTable(austriaMales1992$mx, ax = austriaMales1992$ax,
#'                  age = austriaMales1992$age)
#' head(aut)
#' aut$ex[1] # life expectancy at birth
#'
#' # The Coale-Demeny rule gives the published ax at ages 0 and 1-4.
#' cd <- lifeTable(austriaMales1992$mx, ax = "cd", sex = "male",
#'                 age = austriaMales1992$age)
#' round(cd$ax[1:2], 3)
#'
#' # Many tables at once: one per column.
#' mx <- outer(gbrFemales2018$mx, c(low = 0.9, published = 1, high = 1.1))
#' rownames(mx) <- gbrFemales2018$age
#' lt <- lifeTable(mx, ax = "hmd", sex = "female")
#' lt[lt$age == 0, c("table", "ax", "ex")]
#'
#' # A long data frame: several populations, rows in any order.
#' long <- rbind(
#'   data.frame(pop = "AUT", austriaMales1992[, c("age", "mx", "ax")]),
#'   data.frame(pop = "GBR", gbrFemales2018[, c("age", "mx", "ax")]))
#' long <- long[sample(nrow(long)), ]
#' e0 <- lifeTable(long, by = "pop")
#' e0[e0$age == 0, c("pop", "ex")]
#'
#' # From deaths and mid-year populations, ages as labels.
#' counts <- data.frame(age = c("0", "1-4", paste0(seq(5, 80, 5), "-",
#'                                                 seq(9, 84, 5)), "85+"),
#'                      deaths = austriaMales1992$D,
#'                      exposure = austriaMales1992$N)
#' head(lifeTable(counts, ax = "cd", sex = "male"), 3)
#' @export
lifeTable <- function(mx, ...) UseMethod("lifeTable")

#' @rdname lifeTable
#' @export
lifeTable.default <- function(mx, ax = "midpoint", nx, age, sex,
                              radix = 100000, deaths = NULL, exposure = NULL,
                              ...) {
  noDots(...)
  checkNumbers(mx, "mx")
  shape <- rateShape(mx, "mx")
  isMatrix <- !is.null(dim(mx))
  nAge <- shape[1L]
  nCol <- shape[2L]
  ageNames <- if (isMatrix) rownames(mx) else names(mx)
  tableNames <- if (isMatrix) colnames(mx)
  checkTableNames(tableNames)
  tableIds <- if (!isMatrix) NULL else if (is.null(tableNames)) seq_len(nCol) else tableNames
  where <- function(k) tableAge(k, nAge, tableIds, age)

  grid <- ageGrid(if (missing(age)) NULL else age,
                  if (missing(nx)) NULL else nx, ageNames, nAge)
  age <- grid$age
  nx <- grid$nx
  rule <- axSource(ax, mx, nAge, nCol, isMatrix, tableNames)
  sexes <- matchSex(if (missing(sex)) NULL else sex, nCol,
                    if (is.character(rule)) rule)
  radix <- checkRadix(radix)
  counts <- list(deaths = countsLike(deaths, "deaths", mx),
                 exposure = countsLike(exposure, "exposure", mx))
  rates <- if (is.double(mx)) as.vector(mx) else as.double(mx)
  # The rates are given here: the counts are checked against them.
  ratesFromCounts(rates, counts$deaths, counts$exposure,
                  function(name) paste0("Argument '", name, "'"), where)

  if (!is.character(rule) && length(ax) == 1L) ax <- rep.int(ax, nAge)
  cols <- lifeTableColumns(
    rates, if (is.character(rule)) NULL else if (is.double(ax)) ax else as.double(ax),
    nx, age, nAge, nCol, radix, where,
    if (is.character(rule)) rule, sexes)
  ids <- if (isMatrix) list(table = repeatedEach(tableIds, nAge))
  newTable(c(ids, list(age = repeated(age, nCol)), cols[1L], list(mx = rates),
             counts[lengths(counts) > 0L], cols[-1L]),
           nAge * nCol, if (is.character(rule)) rule else "given")
}

# Table names must tell the tables apart: later steps find tables by them.
checkTableNames <- function(tableNames) {
  if (is.null(tableNames)) return(invisible())
  k <- anyDuplicated(tableNames)
  if (k)
    stop("Argument 'mx' must have a different column name for each table; ",
         "'", tableNames[k], "' names columns ", match(tableNames[k], tableNames),
         " and ", k, ".", call. = FALSE)
}

# Deaths or exposure given beside a vector or matrix of rates: numbers of
# the same shape, as a plain double vector (NULL when not given).
countsLike <- function(x, name, mx) {
  if (is.null(x)) return(NULL)
  checkNumbers(x, name)
  if (!identical(dim(x), dim(mx)) || length(x) != length(mx))
    stop("Argument '", name, "' must have the shape of 'mx', ", shapeOf(mx),
         "; got ", shapeOf(x), ".", call. = FALSE)
  if (is.double(x) && is.null(attributes(x))) x else as.double(x)
}

#' @rdname lifeTable
#' @export
lifeTable.data.frame <- function(mx, ax, nx, age, sex, radix = 100000,
                                 by = NULL, ...) {
  noDots(...)
  if (!missing(nx) || !missing(age))
    stop("Arguments 'nx' and 'age' are taken from the data's columns 'n' ",
         "and 'age'; do not pass them with a data frame.", call. = FALSE)
  radix <- checkRadix(radix)
  tabs <- lifeTableGrids(mx, by, if (!missing(ax)) ax, if (!missing(sex)) sex)
  cols <- lapply(tabs$grids, function(g)
    lifeTableColumns(g$mx, g$ax, g$n, g$age, g$nAge, length(g$tables),
                     radix, g$where, g$rule, g$sex))
  assembleLong(mx, tabs, cols)
}

# The result of the data frame method: key columns, ages, widths, rates,
# counts and the computed columns of every grid, each column allocated
# once, tables in order of first appearance.
assembleLong <- function(data, tabs, cols) {
  input <- tabs$input
  nRow <- length(input$age)
  pick <- function(x) if (is.null(tabs$order)) x else x[tabs$order]
  if (length(cols) == 1L) {
    out <- cols[[1L]]
  } else {
    out <- lapply(c(n = 0, ax = 0, qx = 0, px = 0, lx = 0, dx = 0, Lx = 0,
                    Tx = 0, ex = 0), function(x) numeric(nRow))
    for (i in seq_along(cols))
      for (col in names(out)) out[[col]][tabs$grids[[i]]$pos] <- cols[[i]][[col]]
  }
  counts <- lapply(input[c("deaths", "exposure")], function(x) if (!is.null(x)) pick(x))
  rates <- if (length(cols) == 1L) tabs$grids[[1L]]$mx else pick(input$mx)
  newTable(c(lapply(.subset(data, input$by), pick), list(age = pick(input$age)),
             out[1L], list(mx = rates), counts[!vapply(counts, is.null, NA)],
             out[-1L]),
           nRow, if (is.null(input$rule)) "given" else input$rule)
}

# A data frame from equal-length columns, without as.data.frame()'s copies
# and checks, with the ax rule used and the radix (each table's first lx).
newTable <- function(x, nRow, rule, radix = if (nRow) x[["lx"]][[1L]] else 100000) {
  force(radix) # read from the list, before it is a data frame
  attr(x, "row.names") <- .set_row_names(nRow)
  class(x) <- c("lifeTable", "data.frame")
  attr(x, "axRule") <- rule
  attr(x, "radix") <- radix
  x
}

