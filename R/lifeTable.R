#' Whole life tables for one or many populations
#'
#' Computes every column of a period life table (`qx`, `px`, `lx`, `dx`,
#' `Lx`, `Tx`, `ex`) from age-specific central death rates, for any number
#' of tables in one call: the columns of a matrix, or the populations of a
#' long data frame.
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
#' not `NA` or `NaN` (`ax`, `qx`, `px`, `lx`, `dx`, `Lx`, `Tx`, `ex`) is the
#' same to the last bit on every platform the package builds on, whatever
#' the compiler and its flags. A value that is `NaN` or `NA` is so on every
#' machine alike, but which of the two it is may differ, as in R's own
#' arithmetic.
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
#'   \item{`"cd"`}{Coale-Demeny, as in Preston, Heuveline and Guillot
#'     (2001), Table 3.3: age 0 (width 1) and ages 1-4 (an interval from 1
#'     of width 4), by sex. Males: \eqn{a_0 = 0.045 + 2.684 m_0} and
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
#' `NA` rates (or `NA` in given `ax`) are not errors: as in [makeLx()], that
#' table's columns are `NA` from that age on, and other tables are not
#' touched. A rate of 0 in the open interval gives infinite `Lx`, `Tx` and
#' `ex`.
#'
#' @param mx Central death rates. For the default method a numeric vector
#'   (one table) or a matrix with ages in rows, youngest first, the last row
#'   being the open interval, and one table per column. For the `data.frame`
#'   method, a data frame in long form with columns `age` and `mx`, and
#'   optionally `ax` and `n`.
#' @param ax Years lived in each interval by those who die in it: a matrix
#'   like `mx`, a vector of one value per age (for every table), one value
#'   for every closed interval, or the name of a rule, `"midpoint"`,
#'   `"hmd"` or `"cd"` (see the section on rules). The open interval's
#'   value is always \eqn{1/m} and may be given as anything, `NA` included.
#'   In the `data.frame` method a rule given here replaces the data's `ax`
#'   column; when `ax` is not given, the column is used if there is one,
#'   else `"midpoint"`.
#' @param nx Widths of the age intervals: one per age (the open interval's
#'   is not used), one per closed interval, or one value for every closed
#'   interval. When absent, the differences of `age`.
#' @param age Ages at the start of the intervals. When absent, read from
#'   the row names of `mx` (or its names) if they start with numbers, such
#'   as `"0"`, `"1-4"` or `"85+"`; else built from `nx` starting at 0.
#' @param sex For the rules `"hmd"` and `"cd"`: `"male"` or `"female"`
#'   (`"m"`, `"f"`, `"males"` and `"females"` are understood too), one value
#'   for all tables or one per table. The `data.frame` method also takes
#'   the values of a column `sex` when the argument is not given.
#' @param radix The number alive at the youngest age: `lx`, `dx`, `Lx` and
#'   `Tx` are on this scale.
#' @param by For the `data.frame` method, the names of the columns that
#'   tell the tables apart, such as `c("country", "year", "sex")`; none
#'   when the data hold a single table.
#' @param ... Passed on to the methods.
#' @return A data frame with one row per table and age, all ages of the
#'   first table, then those of the next, so that `matrix(lt$ex, nrow =
#'   nAge)` is the matrix of life expectancies. Its columns: for matrix
#'   input `table` (the column names of `mx`, or the column numbers), for
#'   data frame input the `by` columns; then `age`, `n` (`Inf` for the open
#'   interval), `mx`, `ax`, `qx`, `px`, `lx`, `dx`, `Lx`, `Tx`, `ex`. The
#'   `data.frame` method keeps the tables in the order in which they first
#'   appear in `mx` and sorts each by age.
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
#' @export
lifeTable <- function(mx, ...) UseMethod("lifeTable")

#' @rdname lifeTable
#' @export
lifeTable.default <- function(mx, ax = "midpoint", nx, age, sex,
                              radix = 100000, ...) {
  noDots(...)
  checkNumbers(mx, "mx")
  dims <- dim(mx)
  if (length(dims) > 2L)
    stop("Argument 'mx' must be a matrix or a vector, got ", shapeOf(mx),
         ".", call. = FALSE)
  isMatrix <- length(dims) == 2L
  nAge <- if (isMatrix) dims[1L] else length(mx)
  nCol <- if (isMatrix) dims[2L] else 1L
  if (nAge < 1L)
    stop("Argument 'mx' must have at least one age (row), got ",
         shapeOf(mx), ".", call. = FALSE)
  if (length(mx) > 2147483647)
    stop("Argument 'mx' must have at most 2147483647 values, got ",
         format(length(mx), scientific = FALSE), ".", call. = FALSE)
  ageNames <- if (isMatrix) rownames(mx) else names(mx)
  tableNames <- if (isMatrix) colnames(mx)
  tableIds <- if (!isMatrix) NULL else if (is.null(tableNames)) seq_len(nCol) else tableNames
  where <- function(k) tableAge(k, nAge, tableIds, age)

  grid <- ageGrid(if (missing(age)) NULL else age,
                  if (missing(nx)) NULL else nx, ageNames, nAge)
  age <- grid$age
  nx <- grid$nx
  rule <- axSource(ax, mx, nAge, nCol, isMatrix, tableNames)
  sexes <- if (is.character(rule)) matchSex(if (missing(sex)) NULL else sex, nCol, rule)
  radix <- checkRadix(radix)

  rates <- if (is.double(mx)) as.vector(mx) else as.double(mx)
  checkRates(rates, where)
  axFull <- if (is.character(rule)) {
    axFromRule(rule, rates, nx, age, sexes, nAge, nCol)
  } else {
    given <- if (is.double(ax)) as.vector(ax) else as.double(ax)
    if (length(given) == 1L && nAge > 1L) given <- rep.int(given, nAge)
    if (length(given) != nAge * nCol) given <- rep.int(given, nCol)
    given
  }
  cols <- lifeTableColumns(rates, axFull, nx, nAge, nCol, radix,
                           if (!is.character(rule)) where)
  ids <- if (isMatrix) list(table = rep(tableIds, each = nAge))
  assembleTable(ids, age, nx, rates, cols, nAge, nCol,
                if (is.character(rule)) rule else "given")
}

#' @rdname lifeTable
#' @export
lifeTable.data.frame <- function(mx, ax, nx, age, sex, radix = 100000,
                                 by = NULL, ...) {
  noDots(...)
  data <- mx
  if (!missing(nx) || !missing(age))
    stop("Arguments 'nx' and 'age' are taken from the data's columns 'n' ",
         "and 'age'; do not pass them with a data frame.", call. = FALSE)
  if (!is.null(by) && (!is.character(by) || anyNA(by)))
    stop("Argument 'by' must name columns of the data, got ", kindOf(by),
         ".", call. = FALSE)
  unknown <- setdiff(by, names(data))
  if (length(unknown))
    stop("Argument 'by' names columns that the data do not have: ",
         paste0("'", unknown, "'", collapse = ", "), ".", call. = FALSE)
  for (col in c("age", "mx")) {
    if (!col %in% names(data))
      stop("Argument 'mx' must have a column '", col, "'; its columns are ",
           paste0("'", names(data), "'", collapse = ", "), ".", call. = FALSE)
  }
  ages <- data[["age"]]
  checkNumbers(ages, "age", column = TRUE)
  rates <- data[["mx"]]
  checkNumbers(rates, "mx", column = TRUE)
  hasN <- "n" %in% names(data)
  if (hasN) checkNumbers(data[["n"]], "n", column = TRUE)
  useColumn <- missing(ax) && "ax" %in% names(data)
  if (useColumn) checkNumbers(data[["ax"]], "ax", column = TRUE)
  rule <- if (useColumn) NULL else if (missing(ax)) "midpoint" else matchAxRule(ax)
  radix <- checkRadix(radix)
  if (anyNA(ages))
    stop("Column 'age' must not hold NA, found at row ",
         which(is.na(ages))[1L], ".", call. = FALSE)

  # Group once: tables in order of first appearance, then each by age.
  nRow <- length(ages)
  group <- groupIds(data[by], nRow)
  nTab <- attr(group, "n")
  ord <- if (is.unsorted(group) || !increasingWithin(group, ages)) {
    order(group, ages, method = "radix")
  }
  pick <- function(x) if (is.null(ord)) x else x[ord]
  group <- pick(group)
  ages <- as.double(pick(ages))
  rates <- pick(rates)
  sizes <- tabulate(group, nTab)
  # Integer counts: cumsum() is exact for them.
  starts <- c(0L, cumsum(sizes))[seq_len(nTab)] + 1L
  idRows <- starts  # the first row of each table, for its by values
  byValues <- lapply(data[by], function(x) pick(x)[idRows])
  tableLabel <- function(t) byLabel(byValues, t)

  # Within a table, ages must increase strictly.
  same <- ages[-1L] <= ages[-nRow] & group[-1L] == group[-nRow]
  if (any(same)) {
    k <- which(same)[1L] + 1L
    stop("Ages must increase strictly within each table: ", tableLabel(group[k]),
         " has age ", format(ages[k]), " after age ", format(ages[k - 1L]),
         if (!length(by)) "; if the data hold several tables, name the columns that tell them apart in 'by'",
         ".", call. = FALSE)
  }
  widths <- if (hasN) as.double(pick(data[["n"]]))
  axGiven <- if (useColumn) as.double(pick(data[["ax"]]))
  sexes <- NULL
  if (!is.null(rule) && rule != "midpoint") {
    if (missing(sex) && "sex" %in% names(data)) {
      sexCol <- pick(data[["sex"]])
      sexes <- matchSex(as.character(sexCol[idRows]), nTab, rule)
      mixed <- matchSex(as.character(sexCol), nRow, rule) != rep.int(sexes, sizes)
      if (any(mixed))
        stop("Column 'sex' must hold one value per table: ",
             tableLabel(group[which(mixed)[1L]]), " has more than one.",
             call. = FALSE)
    } else {
      sexes <- matchSex(if (missing(sex)) NULL else sex, 1L, rule)
    }
  }

  # Tables with the same ages (and widths) share a grid and go through the
  # kernel together, in one call per grid.
  grids <- gridIds(group, ages, widths, sizes, starts)
  cols <- c("qx", "px", "lx", "dx", "Lx", "Tx", "ex")
  out <- c(list(n = numeric(nRow), ax = numeric(nRow)),
           setNames(rep(list(numeric(nRow)), length(cols)), cols))
  if (length(grids) == 1L) out <- NULL
  for (g in grids) {
    nAge <- g$nAge
    tabs <- g$tables
    rows <- if (length(grids) == 1L) NULL else
      rep.int(starts[tabs] - 1L, rep.int(nAge, length(tabs))) + rep.int(seq_len(nAge), length(tabs))
    sub <- function(x) if (is.null(rows)) x else x[rows]
    first <- starts[tabs[1L]] - 1L + seq_len(nAge)
    gAge <- ages[first]
    gn <- if (hasN) widths[first] else NULL
    gGrid <- ageGrid(gAge, gn, NULL, nAge)
    where <- function(k) tableAge(k, nAge, NULL, gAge, function(t) tableLabel(tabs[t]))
    gRates <- sub(rates)
    checkRates(gRates, where)
    nCol <- length(tabs)
    gAx <- if (is.null(rule)) sub(axGiven) else {
      axFromRule(rule, gRates, gGrid$nx, gAge,
                 if (length(sexes) > 1L) sexes[tabs] else sexes, nAge, nCol)
    }
    res <- lifeTableColumns(gRates, gAx, gGrid$nx, nAge, nCol, radix,
                            if (is.null(rule)) where)
    res$n <- rep.int(c(gGrid$nx[seq_len(nAge - 1L)], Inf), nCol)
    if (is.null(rows)) {
      out <- res[c("n", "ax", cols)]
    } else {
      for (col in names(out)) out[[col]][rows] <- res[[col]]
    }
  }
  ids <- lapply(data[by], pick)
  result <- c(ids, list(age = ages, n = out$n, mx = as.double(rates), ax = out$ax),
              out[cols])
  result <- newDataFrame(result, nRow)
  attr(result, "axRule") <- if (is.null(rule)) "given" else rule
  result
}

# ---- the columns -----------------------------------------------------------

# Every column of many life tables on one age grid. mx and ax are plain
# double vectors of nAge x nCol values, column-major; nx holds at least
# nAge - 1 closed widths. The chain of survivors repeats the kernel's
# operations, one age at a time across all tables, so lx is the kernel's
# own chain and Lx the kernel's result.
lifeTableColumns <- function(mx, ax, nx, nAge, nCol, radix, where = NULL) {
  nAge <- as.integer(nAge)
  nCol <- as.integer(nCol)
  closed <- seq_len(nAge - 1L)
  open <- seq.int(nAge, by = nAge, length.out = nCol)
  n <- rep.int(c(nx[closed], NA_real_), nCol)
  # The open interval's a is 1/m whatever was given; the kernel never reads
  # it, so the checked copy goes to the kernel too.
  ax[open] <- 0
  if (!is.null(where)) checkAx(ax, n, where)
  ax[open] <- 1 / mx[open]
  Lx <- .Call(makeLxInner_R, mx, ax, nx, nAge, nCol)
  qx <- (n * mx) / (((n - ax) * mx) + 1)
  qx[open] <- 1
  px <- 1 - qx
  dim(px) <- c(nAge, nCol)
  lx <- matrix(1, nAge, nCol)
  dx <- matrix(0, nAge, nCol)
  l <- lx[1L, ]
  for (r in closed) {
    lNext <- px[r, ] * l
    lx[r + 1L, ] <- lNext
    dx[r, ] <- l - lNext
    l <- lNext
  }
  dx[nAge, ] <- l
  dim(Lx) <- c(nAge, nCol)
  Tx <- Lx
  t <- Lx[nAge, ]
  for (r in rev(closed)) {
    t <- Lx[r, ] + t
    Tx[r, ] <- t
  }
  ex <- Tx / lx
  if (radix != 1) {
    lx <- lx * radix
    dx <- dx * radix
    Lx <- Lx * radix
    Tx <- Tx * radix
  }
  strip <- function(x) `attributes<-`(x, NULL)
  list(ax = ax, qx = qx, px = strip(px), lx = strip(lx), dx = strip(dx),
       Lx = strip(Lx), Tx = strip(Tx), ex = strip(ex))
}

assembleTable <- function(ids, age, nx, mx, cols, nAge, nCol, rule) {
  nRow <- nAge * nCol
  n <- c(nx[seq_len(nAge - 1L)], Inf)
  result <- c(ids, list(age = rep.int(age, nCol), n = rep.int(n, nCol),
                        mx = mx), cols)
  result <- newDataFrame(result, nRow)
  attr(result, "axRule") <- rule
  result
}

# A data frame from equal-length columns, without as.data.frame()'s copies
# and checks.
newDataFrame <- function(x, nRow) {
  attr(x, "row.names") <- .set_row_names(nRow)
  class(x) <- "data.frame"
  x
}

# ---- ax rules --------------------------------------------------------------

axRules <- c("midpoint", "hmd", "cd")

matchAxRule <- function(ax) {
  if (!is.character(ax) || length(ax) != 1L || is.na(ax) || !ax %in% axRules)
    stop("Argument 'ax' must be numbers or one of the rules ",
         paste0("\"", axRules, "\"", collapse = ", "), "; got ",
         if (is.character(ax) && length(ax) == 1L) paste0("\"", ax, "\"") else kindOf(ax),
         ".", call. = FALSE)
  ax
}

# "male" or "female" for each table, from what a user may write.
matchSex <- function(sex, nCol, rule) {
  if (is.null(sex)) {
    if (rule == "midpoint") return(NULL)
    stop("Argument 'sex' is needed by the ax rule \"", rule,
         "\": pass \"male\" or \"female\", one value or one per table.",
         call. = FALSE)
  }
  if (is.factor(sex)) sex <- as.character(sex)
  if (!is.character(sex) || !(length(sex) == 1L || length(sex) == nCol))
    stop("Argument 'sex' must be \"male\" or \"female\", one value or ",
         nCol, " (one per table); got ", kindOf(sex),
         if (is.character(sex)) paste(" of", values(length(sex))), ".",
         call. = FALSE)
  key <- match(tolower(sex), c("m", "male", "males", "f", "female", "females"))
  if (anyNA(key))
    stop("Argument 'sex' must be \"male\" or \"female\"; got \"",
         sex[is.na(key)][1L], "\".", call. = FALSE)
  c("male", "female")[(key > 3L) + 1L]
}

# The a values of a rule, nAge x nCol, column-major. mx is the rates as a
# plain double vector; sex holds "male"/"female", one value or one per
# table (NULL for "midpoint").
axFromRule <- function(rule, mx, nx, age, sex, nAge, nCol) {
  closed <- seq_len(nAge - 1L)
  perAge <- c(nx[closed] / 2, NA_real_)
  ax <- rep.int(perAge, nCol)
  first <- seq.int(1L, by = nAge, length.out = nCol)
  if (nAge > 1L && rule != "midpoint" && age[1L] == 0 && nx[1L] == 1) {
    m0 <- mx[first]
    male <- sex == "male"
    if (rule == "hmd") {
      ax[first] <- ifelse(male,
        ifelse(m0 < 0.02300, 0.14929 - 1.99545 * m0,
               ifelse(m0 < 0.08307, 0.02832 + 3.26021 * m0, 0.29915)),
        ifelse(m0 < 0.01724, 0.14903 - 2.05527 * m0,
               ifelse(m0 < 0.06891, 0.04667 + 3.88089 * m0, 0.31411)))
    } else {
      high <- m0 >= 0.107
      ax[first] <- ifelse(male, ifelse(high, 0.330, 0.045 + 2.684 * m0),
                          ifelse(high, 0.350, 0.053 + 2.800 * m0))
      if (nAge > 2L && age[2L] == 1 && nx[2L] == 4)
        ax[first + 1L] <- ifelse(male, ifelse(high, 1.352, 1.651 - 2.816 * m0),
                                 ifelse(high, 1.361, 1.522 - 1.518 * m0))
    }
  }
  open <- first + (nAge - 1L)
  ax[open] <- 1 / mx[open]
  ax
}

# ---- argument checks -------------------------------------------------------

noDots <- function(...) {
  if (...length())
    stop("Unknown argument", if (...length() > 1L) "s", ": ",
         paste(names(list(...)), collapse = ", "),
         ". See ?lifeTable for the arguments.", call. = FALSE)
}

checkRadix <- function(radix) {
  if (!is.numeric(radix) || is.object(radix) || length(radix) != 1L ||
      is.na(radix) || !is.finite(radix) || radix <= 0)
    stop("Argument 'radix' must be one positive, finite number, such as ",
         "100000; got ", if (is.numeric(radix) && length(radix) == 1L)
           format(radix) else kindOf(radix), ".", call. = FALSE)
  as.double(radix)
}

# Ages and widths of one grid: each given, or one made from the other.
ageGrid <- function(age, nx, ageNames, nAge) {
  if (!is.null(nx)) {
    checkNumbers(nx, "nx")
    if (is.logical(nx)) nx <- as.double(nx)
    if (length(nx) == 1L && nAge > 2L) nx <- rep.int(nx, nAge - 1L)
    if (length(nx) != nAge && length(nx) != nAge - 1L)
      stop("Argument 'nx' must have ", nAge, " or ", values(nAge - 1L),
           " (one width per age; the open interval's may be left ",
           "out) or one for every closed interval, got ", length(nx), ".",
           call. = FALSE)
    nx <- as.double(nx)
  }
  if (is.null(age) && !is.null(ageNames)) age <- agesFromLabels(ageNames)
  if (is.null(age)) {
    if (is.null(nx))
      stop("Ages are unknown: pass 'age' (the start of each interval) or ",
           "'nx' (the widths), or give 'mx' row names such as \"0\", ",
           "\"1-4\", \"85+\".", call. = FALSE)
    checkWidths(nx, nAge, NULL)
    # Plain double sums, in age order.
    age <- Reduce(`+`, nx[seq_len(nAge - 1L)], 0, accumulate = TRUE)
  } else {
    checkNumbers(age, "age")
    if (length(age) != nAge)
      stop("Argument 'age' must have ", values(nAge), ", one per age of ",
           "'mx', got ", length(age), ".", call. = FALSE)
    age <- as.double(age)
    bad <- which(!is.finite(age))
    if (length(bad))
      stop("Argument 'age' must hold finite numbers; age ", bad[1L],
           " is ", format(age[bad[1L]]), ".", call. = FALSE)
    up <- age[-1L] > age[-nAge]
    if (!all(up)) {
      k <- which(!up)[1L] + 1L
      stop("Ages must increase strictly: age ", format(age[k]),
           " comes after age ", format(age[k - 1L]), ".", call. = FALSE)
    }
    fromAge <- age[-1L] - age[-nAge]
    if (is.null(nx)) {
      nx <- fromAge
    } else {
      checkWidths(nx, nAge, age)
      off <- abs(nx[seq_len(nAge - 1L)] - fromAge) > 1e-8 * pmax(1, abs(age[-1L]))
      if (any(off)) {
        k <- which(off)[1L]
        stop("Arguments 'nx' and 'age' disagree: the interval from age ",
             format(age[k]), " has width ", format(nx[k]), " but the next ",
             "age is ", format(age[k + 1L]), ". Pass one of them.",
             call. = FALSE)
      }
    }
  }
  if (is.null(nx)) nx <- numeric(0)
  list(age = age, nx = nx)
}

# "0", "1-4", "85+", "[5,10)" and the like: the leading number is the age.
agesFromLabels <- function(labels) {
  hit <- regmatches(labels, regexpr("^[[:space:][]*[0-9]+(\\.[0-9]+)?", labels))
  if (length(hit) != length(labels)) return(NULL)
  as.double(gsub("[[:space:][]", "", hit))
}

checkWidths <- function(nx, nAge, age) {
  closed <- nx[seq_len(nAge - 1L)]
  bad <- which(!(closed > 0 & closed < Inf))
  if (length(bad)) {
    k <- bad[1L]
    stop("Argument 'nx' must hold positive, finite widths for every closed ",
         "interval; the interval ", if (is.null(age)) paste("number", k)
         else paste("from age", format(age[k])), " has ", format(closed[k]),
         ". (Ages passed as widths? Pass them as 'age'.)", call. = FALSE)
  }
}

# min() and max() skip the logical vectors that a comparison would allocate.
checkRates <- function(mx, where) {
  if (length(mx) && isTRUE(suppressWarnings(min(mx, na.rm = TRUE)) < 0)) {
    k <- which(mx < 0)[1L]
    stop("Rates must not be negative: ", where(k), " has mx = ",
         format(mx[k]), ".", call. = FALSE)
  }
}

# Given a values must lie in [0, n] in every closed interval; n is NA in the
# open one. a - n is positive exactly when a > n.
checkAx <- function(ax, n, where) {
  low <- length(ax) && isTRUE(suppressWarnings(min(ax, na.rm = TRUE)) < 0)
  if (low || isTRUE(suppressWarnings(max(ax - n, na.rm = TRUE)) > 0)) {
    k <- which(ax < 0 | ax > n)[1L]
    stop("Argument 'ax' must lie between 0 and the interval's width n in ",
         "every closed interval: ", where(k), " has ax = ", format(ax[k]),
         " with n = ", format(n[k]), ".", call. = FALSE)
  }
}

# The rule name, or the checked numbers, of an ax argument.
axSource <- function(ax, mx, nAge, nCol, isMatrix, tableNames) {
  if (is.character(ax)) return(matchAxRule(ax))
  checkNumbers(ax, "ax")
  axDims <- dim(ax)
  fits <- if (length(axDims) == 2L) {
    isMatrix && identical(axDims, c(nAge, nCol))
  } else {
    length(ax) == nAge || (length(ax) == 1L && nAge > 1L)
  }
  if (!fits)
    stop("Argument 'ax' must be ",
         if (isMatrix) paste0("a ", nAge, " x ", nCol, " matrix like 'mx', "),
         "a vector of ", values(nAge), " (one per age), one value for every ",
         "closed interval, or a rule name; got ", shapeOf(ax), ".",
         call. = FALSE)
  axNames <- if (length(axDims) == 2L) colnames(ax)
  if (!is.null(axNames) && !is.null(tableNames) && !identical(axNames, tableNames))
    stop("Arguments 'ax' and 'mx' must have the same column names: column ",
         which(axNames != tableNames)[1L], " is '",
         axNames[which(axNames != tableNames)[1L]], "' in 'ax' but '",
         tableNames[which(axNames != tableNames)[1L]], "' in 'mx'.",
         call. = FALSE)
  ax
}

# "table 'males', age 5" for element k of an nAge x nCol matrix.
tableAge <- function(k, nAge, ids, age, label = NULL) {
  t <- (k - 1L) %/% nAge + 1L
  r <- (k - 1L) %% nAge + 1L
  who <- if (!is.null(label)) label(t) else if (is.null(ids)) "the table" else
    if (is.character(ids)) paste0("table '", ids[t], "'") else paste("table", t)
  paste0(who, ", age ", format(age[r]))
}

# ---- grouping --------------------------------------------------------------

# One integer per row: the table it belongs to, numbered in order of first
# appearance; attribute "n" is the number of tables.
groupIds <- function(keys, nRow) {
  if (!length(keys)) return(structure(rep.int(1L, nRow), n = as.integer(nRow > 0L)))
  id <- NULL
  for (x in keys) {
    code <- match(x, unique(x))
    id <- if (is.null(id)) code else {
      both <- (id - 1) * max(code) + code
      match(both, unique(both))
    }
  }
  structure(id, n = max(0L, id))
}

# TRUE when the ages of each group of consecutive equal ids increase.
increasingWithin <- function(group, ages) {
  n <- length(ages)
  if (n < 2L) return(TRUE)
  !any(ages[-1L] <= ages[-n] & group[-1L] == group[-n], na.rm = TRUE)
}

# Tables that share ages (and widths where given), as a list of
# list(nAge, tables).
gridIds <- function(group, ages, widths, sizes, starts) {
  nTab <- length(sizes)
  out <- list()
  for (nAge in sort(unique(sizes))) {
    tabs <- which(sizes == nAge)
    rows <- rep.int(starts[tabs] - 1L, rep.int(nAge, length(tabs))) +
      rep.int(seq_len(nAge), length(tabs))
    a <- matrix(ages[rows], nAge)
    w <- if (!is.null(widths)) matrix(widths[rows], nAge)[-nAge, , drop = FALSE]
    key <- if (is.null(w)) a else rbind(a, w)
    if (isTRUE(all(key == key[, 1L]))) {
      out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs)
    } else {
      keyText <- do.call(paste, c(lapply(seq_len(nrow(key)), function(i) key[i, ]),
                                  sep = "\r"))
      kind <- match(keyText, unique(keyText))
      for (k in seq_len(max(kind)))
        out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs[kind == k])
    }
  }
  out
}

byLabel <- function(byValues, t) {
  if (!length(byValues)) return("the table")
  paste0("table ", paste0(names(byValues), " = ",
                          vapply(byValues, function(v) format(v[t]), ""),
                          collapse = ", "))
}
