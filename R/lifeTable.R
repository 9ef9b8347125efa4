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
  shape <- rateShape(mx, "mx")
  isMatrix <- !is.null(dim(mx))
  nAge <- shape[1L]
  nCol <- shape[2L]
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
  if (!is.character(rule) && length(ax) == 1L) ax <- rep.int(ax, nAge)
  cols <- lifeTableColumns(
    rates, if (is.character(rule)) NULL else if (is.double(ax)) ax else as.double(ax),
    nx, age, nAge, nCol, radix, where,
    if (is.character(rule)) rule, sexes)
  ids <- if (isMatrix) list(table = rep.int(tableIds, rep.int(nAge, nCol)))
  newTable(c(ids, list(age = rep.int(age, nCol)), cols[1L], list(mx = rates),
             cols[-1L]), nAge * nCol, if (is.character(rule)) rule else "given")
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

  # Group once: tables in order of first appearance, each sorted by age.
  # Data that come as tables of the same ages one after another, as most
  # do, are taken as they are, in one grid, after a few passes of checks.
  nRow <- length(ages)
  ord <- NULL
  nAge <- regularTables(data[by], ages, if (hasN) data[["n"]], nRow)
  if (!is.null(nAge)) {
    nTab <- if (nRow) nRow %/% nAge else 0L
    sizes <- rep.int(nAge, nTab)
    starts <- seq.int(1L, by = nAge, length.out = nTab)
    grids <- if (nTab) list(list(nAge = nAge, tables = seq_len(nTab))) else list()
  } else {
    group <- tableRuns(data[by], nRow)
    if (is.null(group) || !increasingWithin(group, ages)) {
      if (is.null(group)) group <- groupIds(data[by], nRow)
      ord <- order(group, ages, method = "radix")
      group <- group[ord]
      ages <- ages[ord]
    }
    nTab <- if (nRow) group[nRow] else 0L
    sizes <- tabulate(group, nTab)
    # Integer counts: cumsum() is exact for them.
    starts <- c(0L, cumsum(sizes))[seq_len(nTab)] + 1L
  }
  pick <- function(x) if (is.null(ord)) x else x[ord]
  ages <- as.double(ages)
  byValues <- lapply(data[by], function(x) pick(x)[starts])
  tableLabel <- function(t) byLabel(byValues, t)
  if (!is.null(ord)) {
    same <- ages[-1L] <= ages[-nRow] & group[-1L] == group[-nRow]
    if (any(same)) {
      k <- which(same)[1L] + 1L
      stop("Ages must increase strictly within each table: ",
           tableLabel(group[k]), " has age ", format(ages[k]), " after age ",
           format(ages[k - 1L]),
           if (!length(by)) paste("; if the data hold several tables, name",
                                  "the columns that tell them apart in 'by'"),
           ".", call. = FALSE)
    }
  }
  rates <- pick(rates)
  if (!is.double(rates) || !is.null(attributes(rates))) rates <- as.double(rates)
  widths <- if (hasN) as.double(pick(data[["n"]]))
  axGiven <- if (is.null(rule)) as.double(pick(data[["ax"]]))
  sexes <- NULL
  if (!is.null(rule) && rule != "midpoint") {
    if (missing(sex) && "sex" %in% names(data)) {
      sexCol <- as.character(pick(data[["sex"]]))
      sexes <- matchSex(sexCol[starts], nTab, rule)
      mixed <- sexCol != rep.int(sexCol[starts], sizes)
      if (any(mixed, na.rm = TRUE))
        stop("Column 'sex' must hold one value per table: ",
             tableLabel(findInterval(which(mixed)[1L], starts)), " has more than one.",
             call. = FALSE)
    } else {
      sexes <- matchSex(if (missing(sex)) NULL else sex, 1L, rule)
    }
  }

  # Tables with the same ages (and widths) share a grid and go through the
  # kernel together, in one call per grid.
  if (is.null(nAge)) grids <- gridIds(ages, widths, sizes, starts)
  single <- length(grids) == 1L
  out <- NULL
  for (g in grids) {
    nAge <- g$nAge
    tabs <- g$tables
    nCol <- length(tabs)
    rows <- if (!single)
      rep.int(starts[tabs] - 1L, rep.int(nAge, nCol)) + rep.int(seq_len(nAge), nCol)
    sub <- function(x) if (single) x else x[rows]
    first <- starts[tabs[1L]] - 1L + seq_len(nAge)
    gAge <- ages[first]
    gGrid <- ageGrid(gAge, if (hasN) widths[first], NULL, nAge,
                     tableLabel(tabs[1L]))
    where <- function(k) tableAge(k, nAge, NULL, gAge, function(t) tableLabel(tabs[t]))
    gRates <- sub(rates)
    res <- lifeTableColumns(
      gRates, if (is.null(rule)) sub(axGiven),
      gGrid$nx, gAge, nAge, nCol, radix, where, rule,
      if (length(sexes) > 1L) sexes[tabs] else sexes)
    if (single) {
      out <- res
    } else {
      if (is.null(out)) out <- lapply(res, function(x) numeric(nRow))
      for (col in names(out)) out[[col]][rows] <- res[[col]]
    }
  }
  if (is.null(out))
    out <- lapply(c(n = 0, ax = 0, qx = 0, px = 0, lx = 0, dx = 0, Lx = 0,
                    Tx = 0, ex = 0), function(x) numeric(0))
  newTable(c(lapply(data[by], pick), list(age = ages), out[1L],
             list(mx = rates), out[-1L]),
           nRow, if (is.null(rule)) "given" else rule)
}

# ---- the columns -----------------------------------------------------------

# Every column but age and mx of many life tables on one age grid. mx is
# a double vector (or matrix) of nAge x nCol rates, column-major; ax holds
# nAge x nCol values or one per age, or is NULL when `rule` names the ax
# rule (sex for it: one value or one per table); nx holds at least nAge - 1
# closed widths. `where(k)` names the table and age of value k for errors.
#
# The tables go through in blocks of whole tables of about 256 KiB: each
# block's temporaries stay in cache and come from the heap, and every
# column of the result is allocated once, when the blocks are bound. The
# chain of survivors repeats the kernel's operations and Tx sums Lx in
# plain double from the oldest age down, an age at a time across a block.
lifeTableColumns <- function(mx, ax, nx, age, nAge, nCol, radix, where,
                             rule = NULL, sex = NULL) {
  nAge <- as.integer(nAge)
  nCol <- as.integer(nCol)
  closed <- seq_len(nAge - 1L)
  width <- c(nx[closed], Inf)
  perAge <- !is.null(ax) && length(ax) == nAge && nCol != 1L
  per <- max(1L, blockValues %/% nAge)
  starts <- blockStarts(nCol, per)
  parts <- c("ax", "qx", "px", "lx", "dx", "Lx", "Tx", "ex")
  out <- rep(list(vector("list", length(starts))), length(parts))
  names(out) <- parts
  if (perAge && !is.null(where)) {
    # One value per age serves every table: check it once.
    ax[nAge] <- 0
    checkAx(ax, width, where)
  }
  for (b in seq_along(starts)) {
    k <- min(per, nCol - starts[b])
    first <- starts[b] * nAge
    whole <- k == nCol
    if (!whole) range <- first + seq_len(k * nAge)
    mb <- if (whole) mx else mx[range]
    open <- seq.int(nAge, by = nAge, length.out = k)
    at <- function(i) where(first + i)
    checkRates(mb, at)
    if (is.null(rule)) {
      if (perAge) {
        ab <- rep.int(ax, k)
      } else {
        ab <- if (whole) ax else ax[range]
        # The open interval's given a is never used; the widths recycle
        # down the tables.
        ab[open] <- 0
        if (!is.null(where)) checkAx(ab, width, at)
      }
      ab[open] <- 1 / mb[open]
    } else {
      ab <- axFromRule(rule, mb, nx, age,
                       if (length(sex) > 1L) sex[starts[b] + seq_len(k)] else sex,
                       nAge, k)
    }
    Lb <- .Call(makeLxInner_R, mb, ab, nx, nAge, k)
    qb <- (width * mb) / (((width - ab) * mb) + 1)
    qb[open] <- 1
    pb <- 1 - qb
    dim(pb) <- dim(Lb) <- c(nAge, k)
    l <- rep.int(1, k)
    chain <- vector("list", nAge)
    chain[[1L]] <- l
    for (r in closed) chain[[r + 1L]] <- l <- pb[r, ] * l
    t <- Lb[nAge, ]
    sums <- vector("list", nAge)
    sums[[nAge]] <- t
    for (r in rev(closed)) sums[[r]] <- t <- Lb[r, ] + t
    # Row vectors bound once, rather than written into a matrix one by one.
    lb <- do.call(rbind, chain)
    Tb <- do.call(rbind, sums)
    # d = l - l', and the open interval's d = l - 0 = l.
    chain[[1L]] <- NULL
    db <- lb - do.call(rbind, c(chain, list(numeric(k))))
    eb <- Tb / lb
    if (radix != 1) {
      lb <- lb * radix
      db <- db * radix
      Lb <- Lb * radix
      Tb <- Tb * radix
    }
    dim(ab) <- dim(qb) <- dim(eb) <- dim(pb) <- dim(lb) <- dim(db) <- dim(Lb) <-
      dim(Tb) <- NULL
    out$ex[[b]] <- eb
    out$ax[[b]] <- ab
    out$qx[[b]] <- qb
    out$px[[b]] <- pb
    out$lx[[b]] <- lb
    out$dx[[b]] <- db
    out$Lx[[b]] <- Lb
    out$Tx[[b]] <- Tb
  }
  bind <- function(x) {
    if (length(x) == 1L) x[[1L]] else if (length(x)) unlist(x) else numeric(0)
  }
  c(list(n = rep.int(width, nCol)), lapply(out, bind))
}

# Tables per block: about 256 KiB of doubles per block matrix.
blockValues <- 32768L

# The number of tables before each block of `per` tables out of n.
blockStarts <- function(n, per) {
  if (n > 0L) seq.int(0L, n - 1L, by = per) else integer(0)
}

# A data frame from equal-length columns, without as.data.frame()'s copies
# and checks, with the ax rule used.
newTable <- function(x, nRow, rule) {
  attr(x, "row.names") <- .set_row_names(nRow)
  class(x) <- "data.frame"
  attr(x, "axRule") <- rule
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
    male <- rep_len(sex == "male", nCol)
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

# Ages and tables of a vector or matrix of rates, c(nAge, nCol), checked.
# The kernel indexes with int: 2147483647 is .Machine$integer.max.
rateShape <- function(mx, name) {
  dims <- dim(mx)
  if (length(dims) > 2L)
    stop("Argument '", name, "' must be a matrix or a vector, got ",
         shapeOf(mx), ".", call. = FALSE)
  shape <- if (length(dims) == 2L) dims else c(length(mx), 1L)
  if (shape[1L] < 1L)
    stop("Argument '", name, "' must have at least one age (row), got ",
         shapeOf(mx), ".", call. = FALSE)
  if (length(mx) > 2147483647)
    stop("Argument '", name, "' must have at most 2147483647 values, got ",
         format(length(mx), scientific = FALSE), ".", call. = FALSE)
  shape
}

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
# `table` names the table in the messages of the data.frame method, whose
# widths and ages are its columns 'n' and 'age'.
ageGrid <- function(age, nx, ageNames, nAge, table = NULL) {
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
      checkWidths(nx, nAge, age, table)
      off <- abs(nx[seq_len(nAge - 1L)] - fromAge) > 1e-8 * pmax(1, abs(age[-1L]))
      if (any(off)) {
        k <- which(off)[1L]
        stop(if (is.null(table)) "Arguments 'nx' and 'age' disagree: " else
               paste0("Columns 'n' and 'age' disagree in ", table, ": "),
             "the interval from age ", format(age[k]), " has width ",
             format(nx[k]), " but the next age is ", format(age[k + 1L]), ".",
             if (is.null(table)) " Pass one of them.", call. = FALSE)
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

checkWidths <- function(nx, nAge, age, table = NULL) {
  closed <- nx[seq_len(nAge - 1L)]
  bad <- which(!(closed > 0 & closed < Inf))
  if (length(bad)) {
    k <- bad[1L]
    stop(if (is.null(table)) "Argument 'nx'" else "Column 'n'",
         " must hold positive, finite widths for every closed interval; ",
         if (!is.null(table)) paste0(table, ", "), "the interval ",
         if (is.null(age)) paste("number", k) else paste("from age", format(age[k])),
         " has ", format(closed[k]), ".",
         if (is.null(table)) " (Ages passed as widths? Pass them as 'age'.)",
         call. = FALSE)
  }
}

# Checks shared with the decompositions. min() skips the logical vector a
# comparison would allocate.
checkRates <- function(mx, where) {
  if (length(mx) && isTRUE(suppressWarnings(min(mx, na.rm = TRUE)) < 0)) {
    k <- which(mx < 0)[1L]
    stop("Rates must not be negative: ", where(k), " has mx = ",
         format(mx[k]), ".", call. = FALSE)
  }
}

# Given a values must lie in [0, n] in every closed interval. n recycles
# down the tables; the open interval's a must not be tested (0, Inf or NA
# there do for n).
checkAx <- function(ax, n, where) {
  if ((length(ax) && isTRUE(suppressWarnings(min(ax, na.rm = TRUE)) < 0)) ||
      any(ax > n, na.rm = TRUE)) {
    k <- which(ax < 0 | ax > n)[1L]
    stop("Argument 'ax' must lie between 0 and the interval's width n in ",
         "every closed interval: ", where(k), " has ax = ", format(ax[k]),
         " with n = ", format(n[(k - 1L) %% length(n) + 1L]), ".",
         call. = FALSE)
  }
}

# The rule name, or the checked numbers, of an ax argument.
axSource <- function(ax, mx, nAge, nCol, isMatrix, tableNames, like = "mx") {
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
         if (isMatrix) paste0("a ", nAge, " x ", nCol, " matrix like '", like, "', "),
         "a vector of ", values(nAge), " (one per age), one value for every ",
         "closed interval, or a rule name; got ", shapeOf(ax), ".",
         call. = FALSE)
  axNames <- if (length(axDims) == 2L) colnames(ax)
  if (!is.null(axNames) && !is.null(tableNames) && !identical(axNames, tableNames))
    stop("Arguments 'ax' and '", like, "' must have the same column names: column ",
         which(axNames != tableNames)[1L], " is '",
         axNames[which(axNames != tableNames)[1L]], "' in 'ax' but '",
         tableNames[which(axNames != tableNames)[1L]], "' in '", like, "'.",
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

# The number of ages of each table when the rows hold tables of the same
# ages (and widths) one after another, each sorted by age and with its own
# key values: the common layout, checked in a few passes. NULL otherwise.
regularTables <- function(keys, ages, widths, nRow) {
  if (nRow < 2L) return(nRow)
  # The first table ends where the ages first fall.
  m <- min(nRow, 1024L)
  repeat {
    head <- ages[seq_len(m)]
    drop <- match(TRUE, head[-1L] <= head[-m])
    if (!is.na(drop) || m == nRow) break
    m <- min(nRow, 4L * m)
  }
  nAge <- if (is.na(drop)) nRow else drop
  nTab <- nRow %/% nAge
  if (nRow %% nAge != 0L || (nTab > 1L && !length(keys)) ||
      !isTRUE(all(ages == ages[seq_len(nAge)])))
    return(NULL)
  if (!is.null(widths)) {
    same <- widths == widths[seq_len(nAge)]
    same[seq.int(nAge, by = nAge, length.out = nTab)] <- TRUE
    if (!isTRUE(all(same))) return(NULL)
  }
  heads <- seq.int(1L, by = nAge, length.out = nTab)
  for (x in keys)
    if (!isTRUE(all(x == rep(x[heads], each = nAge)))) return(NULL)
  headKeys <- lapply(keys, function(x) x[heads])
  if (length(keys) && anyDuplicated(if (length(keys) == 1L) headKeys[[1L]] else
    do.call(paste, c(lapply(headKeys, as.character), sep = "\r"))))
    return(NULL)
  nAge
}

# Table numbers of rows that come grouped: each table's rows in one run.
# NULL when the key columns hold NA or a table comes in several runs.
tableRuns <- function(keys, nRow) {
  if (!length(keys) || nRow < 2L) return(rep.int(1L, nRow))
  change <- logical(nRow - 1L)
  for (x in keys) {
    if (anyNA(x)) return(NULL)
    change <- change | x[-1L] != x[-nRow]
  }
  starts <- c(1L, which(change) + 1L)
  heads <- lapply(keys, function(x) x[starts])
  if (anyDuplicated(if (length(heads) == 1L) heads[[1L]] else
    do.call(paste, c(lapply(heads, as.character), sep = "\r"))))
    return(NULL)
  rep.int(seq_along(starts), diff(c(starts, nRow + 1L)))
}

# One integer per row: the table it belongs to, numbered in order of first
# appearance.
groupIds <- function(keys, nRow) {
  if (!length(keys)) return(rep.int(1L, nRow))
  id <- NULL
  for (x in keys) {
    code <- match(x, unique(x))
    id <- if (is.null(id)) code else {
      both <- (id - 1) * max(code) + code
      match(both, unique(both))
    }
  }
  id
}

# TRUE when the ages increase within each run of equal table numbers.
increasingWithin <- function(group, ages) {
  n <- length(ages)
  n < 2L || !any(ages[-1L] <= ages[-n] & group[-1L] == group[-n])
}

# Tables that share ages (and widths, when given), as a list of
# list(nAge, tables).
gridIds <- function(ages, widths, sizes, starts) {
  out <- list()
  for (nAge in sort(unique(sizes))) {
    tabs <- which(sizes == nAge)
    rows <- rep.int(starts[tabs] - 1L, rep.int(nAge, length(tabs))) +
      rep.int(seq_len(nAge), length(tabs))
    key <- matrix(ages[rows], nAge)
    if (!is.null(widths))
      key <- rbind(key, matrix(widths[rows], nAge)[-nAge, , drop = FALSE])
    if (isTRUE(all(key == key[, 1L]))) {
      out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs)
    } else {
      text <- do.call(paste, c(lapply(seq_len(nrow(key)), function(i) key[i, ]),
                               sep = "\r"))
      kind <- match(text, unique(text))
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
