#' Lifespan variation: life disparity, entropy and spread of the age at death
#'
#' Measures how unequal the lengths of life are in one or many life tables:
#' life expectancy, life disparity \eqn{e^\dagger}{e-dagger}, Keyfitz's
#' entropy \eqn{H} and the standard deviation of the age at death, all among
#' those alive at age `from`.
#'
#' A death in the closed interval starting at age \eqn{x}, of width
#' \eqn{n}, happens on average \eqn{a_x} years into it, so it takes away
#' \deqn{\bar e_x = (1 - a_x / n_x) e_x + (a_x / n_x) e_{x+n}}{ebar_x = (1 - a_x/n_x) e_x + (a_x/n_x) e_(x+n)}
#' years of remaining life; in the open interval \eqn{\bar e = e}{ebar = e}.
#' With \eqn{d_x} the deaths and \eqn{l} the survivors at `from`,
#' \deqn{e^\dagger = \sum_{x \ge from} d_x \bar e_x / l_{from}}{edagger = sum over x >= from of d_x ebar_x / l_from}
#' \deqn{H = e^\dagger / e_{from}}{H = edagger / e_from}
#' and the age at death in interval \eqn{x} is taken as \eqn{x + a_x} (in
#' the open interval its start plus its \eqn{a}, which `lifeTable()` sets to
#' \eqn{1/m}), so
#' \deqn{sd^2 = \sum_{x \ge from} d_x (x + a_x - from - e_{from})^2 / l_{from}.}{sd^2 = sum over x >= from of d_x (x + a_x - from - e_from)^2 / l_from.}
#'
#' The sums run over the ages in increasing order, in plain double
#' precision, and `sd` is a square root, which IEEE arithmetic rounds
#' correctly, so all four columns, `e`, `edagger`, `H` and `sd`, are
#' identical to the last bit on every platform wherever they are not `NA`
#' or `NaN`; a result is `NA` or `NaN` on every machine alike, but which of
#' the two may differ. Each table's results are the same bits whatever other
#' tables are in `lt`.
#' Missing values in a table give `NA` in the measures that depend on them.
#'
#' Time and memory grow linearly with the rows of `lt`, however different
#' the tables' lengths: each age is one pass over the tables that have it.
#'
#' @section Confidence intervals:
#' With `ci = "poisson"`, every measure comes with the standard deviation
#' and the quantiles at `(1 - level) / 2` and `(1 + level) / 2` of its
#' values over `draws` simulated tables: each draws its deaths at every age
#' as Poisson with mean the `deaths` of `lt`, takes the rates
#' \eqn{D^* / E} with the `exposure` of `lt`, and is rebuilt, as
#' [lifeTable()] describes in its section on confidence intervals. `lt`
#' must carry the columns `deaths` and `exposure`, as `lifeTable()` gives
#' them from counts. Its `ax` are kept as numbers, unless its attribute
#' `"axRule"` names a rule: then the rule is applied afresh to each draw's
#' rates, with the sex whose coefficients give the table's `ax` (an error
#' if neither does). The tables, blocks and random number streams are
#' those of `lifeTable()`, so with the same `seed`, `draws` and `level`,
#' `e_lower` and `e_upper` are `lifeTable()`'s `ex_lower` and `ex_upper`
#' at age `from`, and `cl` spreads the work without changing a bit. Like
#' the measures, the simulated columns are the same on every platform,
#' given the seed, but for `rpois()`'s rare use of the maths library.
#' Simulation fits small areas, and these measures, which have no
#' closed-form variance; Chiang's method (for `ex`) is in `lifeTable()`.
#'
#' @param lt A life table made by [lifeTable()]: a data frame with columns
#'   `age`, `n`, `ax`, `lx`, `dx` and `ex`, one row per age. The tables are
#'   read as `lifeTable()` makes them: each table's rows together, ages
#'   increasing, its open interval (`n = Inf`) last and nowhere else, and
#'   values of its own in the columns before `age` (`table`, or the `by`
#'   columns of a data-frame input), which tell the tables apart; a missing
#'   value there names a table like any other. Rows in another order, a
#'   table without its open interval (such as `lt[lt$age <= 60, ]`) or a
#'   table that comes twice are errors that say which rows; to measure from
#'   a later age, pass whole tables and `from`. The bundled tables
#'   [austriaMales1992] and [gbrFemales2018] have these columns too.
#' @param from The age from which the measures are computed, conditional on
#'   survival to it: one number, one of the ages of every table. `NULL`, the
#'   default, is the first age of each table (birth, for complete tables).
#' @param ci Confidence intervals: `"none"` (the default) or `"poisson"`,
#'   simulated from the deaths and exposure that `lt` carries.
#' @param level The confidence level of the intervals, between 0 and 1.
#' @param draws The number of simulated tables per table, a whole number
#'   of at least 2.
#' @param seed One whole number that fixes the draws, or `NULL` to take one
#'   from the session's random number generator.
#' @param cl `NULL`, or a cluster from [parallel::makeCluster()] whose
#'   workers share the simulation; the result does not depend on it.
#' @return A data frame with one row per table: the columns before `age` in
#'   `lt` that tell the tables apart, then
#'   \item{e}{life expectancy at `from`,}
#'   \item{edagger}{life disparity, the years of life lost to death at
#'     `from`,}
#'   \item{H}{Keyfitz's entropy, `edagger / e`,}
#'   \item{sd}{standard deviation of the age at death,}
#'   and with `ci = "poisson"` after each of them its `_se`, `_lower` and
#'   `_upper` (`e_se`, `e_lower`, `e_upper`, `edagger_se`, ...), with the
#'   attribute `"redrawn"`: the tables' keys and the number of draws of
#'   each that were drawn again.
#' @references Vaupel, J. W. and Canudas Romo, V. (2003). Decomposing change
#'   in life expectancy: a bouquet of formulas in honor of Nathan Keyfitz's
#'   90th birthday. *Demography* 40(2), 201--216.
#'
#'   Shkolnikov, V. M., Andreev, E. M., Zhang, Z., Oeppen, J. and Vaupel,
#'   J. W. (2011). Losses of expected lifetime in the United States and
#'   other developed countries: methods and empirical analyses.
#'   *Demography* 48(1), 211--239.
#' @seealso [lifeTable()] for the table, [decomposeE0()] for the ages behind
#'   a difference in life expectancy.
#' @examples
#' lifespanVariation(austriaMales1992)
#' lifespanVariation(gbrFemales2018, from = 65)
#'
#' # Several tables at once, from a life table of a rate matrix.
#' tab <- gbrFemales2018
#' mx <- cbind(published = tab$mx, lower = tab$mx * 0.9)
#' lt <- lifeTable(mx, ax = tab$ax, nx = tab$n)
#' lifespanVariation(lt)
#'
#' # Simulated intervals from deaths and mid-year populations.
#' aut <- lifeTable(data.frame(age = austriaMales1992$age,
#'                             deaths = austriaMales1992$D,
#'                             exposure = austriaMales1992$N),
#'                  ax = "cd", sex = "male")
#' lifespanVariation(aut, ci = "poisson", draws = 200, seed = 1)
#' @export
lifespanVariation <- function(lt, from = NULL, ci = "none", level = 0.95,
                              draws = 1000, seed = NULL, cl = NULL) {
  need <- c("age", "n", "ax", "lx", "dx", "ex")
  if (!is.data.frame(lt))
    stop("Argument 'lt' must be a life table made by lifeTable() (a data ",
         "frame), got ", kindOf(lt), ".", call. = FALSE)
  missingCols <- setdiff(need, names(lt))
  if (length(missingCols))
    stop("Argument 'lt' must have the columns of a lifeTable() result; ",
         "missing: ", paste0("'", missingCols, "'", collapse = ", "), ".",
         call. = FALSE)
  # .subset() and .subset2(): no data frame method is needed to read columns.
  cols <- .subset(lt, need)
  for (col in need) checkNumbers(cols[[col]], col, column = TRUE, of = "lt")
  checkFrom(from)
  # intervalOptions() reads NULL as lifeTable()'s default, Chiang's method.
  if (is.null(ci))
    stop("Argument 'ci' must be \"none\" or \"poisson\", got NULL; Chiang's ",
         "method gives intervals for ex only: see lifeTable().", call. = FALSE)
  opts <- intervalOptions(ci, level, draws, seed, cl, !is.null(.subset2(lt, "deaths")),
                          !is.null(.subset2(lt, "exposure")), c("poisson", "none"),
                          paste("'lt' must carry the columns 'deaths' and",
                                "'exposure', as lifeTable() gives them from counts"),
                          function(name) paste0("Column '", name, "' of argument 'lt'"))

  keyCols <- names(lt)[seq_len(match("age", names(lt)) - 1L)]
  keys <- .subset(lt, keyCols)
  cols <- lapply(cols, as.double)

  bounds <- resultTables(keys, cols$age, cols$n)
  nAge <- bounds$nAge
  first <- if (is.null(nAge)) NA else if (is.null(from)) 1L else
    match(from, cols$age[seq_len(nAge)])
  if (!is.na(first)) {
    # Tables of one grid: each step reads one age of every table.
    grid <- seq_len(nAge)
    res <- variationMeasures(cols$age[grid], cols$n[grid], cols$ax, cols$lx,
                             cols$dx, cols$ex, nAge, length(bounds$start), first)
  } else {
    fromRow <- fromRows(keys, cols$age, bounds, from)
    res <- raggedMeasures(cols, fromRow, bounds$end)
  }
  out <- variationTable(keys, bounds$start, res)
  if (opts$ci == "none") out
  else variationIntervals(out, lt, keyCols, cols, bounds, from, opts)
}

checkFrom <- function(from) {
  if (is.null(from) || (isNumbers(from) && length(from) == 1L &&
                        is.null(dim(from)) && is.finite(from)))
    return(invisible())
  stop("Argument 'from' must be one age, a finite number, got ",
       if (isNumbers(from)) shapeOf(from) else kindOf(from),
       if (isNumbers(from) && length(from) == 1L) paste0(" (", from, ")"),
       if (length(dim(from))) paste0("; pass it as a number, such as ",
                                     "from = 65"),
       ".", call. = FALSE)
}

# The four measures of nTab tables on one grid of nAge ages: `age` and `n`
# the grid's, `ax`, `lx`, `dx` and `ex` column-major, nAge values per table;
# `first` the row, within each table, of the age from which they are
# measured. The tables go in blocks whose rows stay in cache while every age
# is read.
variationMeasures <- function(age, n, ax, lx, dx, ex, nAge, nTab, first) {
  if (nTab == 1L) return(oneTableMeasures(age, n, ax, lx, dx, ex, nAge, first))
  per <- max(1L, variationBlock %/% nAge)
  from <- seq.int(first, by = nAge, length.out = nTab)
  steps <- first:nAge
  len <- rep.int(length(steps), min(per, nTab))
  lost <- spread <- numeric(nTab)
  for (b in blockStarts(nTab, per)) {
    tabs <- b + seq_len(min(per, nTab - b))
    s <- variationSums(age[steps], n[steps], ax, dx, ex, from[tabs],
                       len[seq_along(tabs)], grid = TRUE)
    lost[tabs] <- s$lost
    spread[tabs] <- s$spread
  }
  finishMeasures(ex[from], lx[from], lost, spread)
}

# One table: its terms in whole-vector operations, then added in age
# order by a scalar loop, the same operations as variationSums().
oneTableMeasures <- function(age, n, ax, lx, dx, ex, nAge, first) {
  r <- first:nAge
  e <- ex[r]
  d <- dx[r]
  a <- ax[r]
  k <- length(r)
  ebar <- e
  if (k > 1L) {
    closed <- seq_len(k - 1L)
    w <- a[closed] / n[r[closed]]
    ebar[closed] <- (1 - w) * e[closed] + w * e[-1L]
  }
  lost <- inOrder(d * ebar)
  spread <- inOrder(d * ((((age[r] + a) - age[first]) - e[1L])^2))
  finishMeasures(e[1L], lx[first], lost, spread)
}

# A plain double sum of x in order, from -0 (which adds nothing to any
# number, signed zeros included).
inOrder <- function(x) {
  s <- -0
  for (v in x) s <- s + v
  s
}

# About 2 MiB of each column read per block of variationMeasures().
variationBlock <- 262144L

# The measures of tables of any ages: each from its row fromRow to its row
# end of the column vectors in `cols`. Longest first, so that every age is
# one pass over the tables that still have it, and the cost stays linear in
# the rows however different the tables' lengths are.
raggedMeasures <- function(cols, fromRow, end) {
  len <- end - fromRow + 1L
  ord <- order(len, decreasing = TRUE, method = "radix")
  s <- variationSums(cols$age, cols$n, cols$ax, cols$dx, cols$ex, fromRow[ord],
                     len[ord], grid = FALSE)
  lost <- spread <- numeric(length(len))
  lost[ord] <- s$lost
  spread[ord] <- s$spread
  finishMeasures(cols$ex[fromRow], cols$lx[fromRow], lost, spread)
}

finishMeasures <- function(e, l, lost, spread) {
  edagger <- lost / l
  list(e = e, edagger = edagger, H = edagger / e, sd = sqrt(spread / l))
}

# Sums in plain double, in age order, of each table's deaths times the years
# they take away (lost) and times the square of their age at death less the
# mean (spread), over the len[t] rows from row start[t] of the column
# vectors. Tables come longest first, so those still adding at step p are
# the first alive[p]; each step works on one vector of all of them. With
# grid = TRUE, `age` and `n` hold one value per step; else one per row.
# Each step is written so that R reuses its temporaries; the sums start at
# -0, which adds nothing to any number, signed zeros included.
variationSums <- function(age, n, ax, dx, ex, start, len, grid) {
  k <- length(start)
  depth <- if (k) len[1L] else 0L
  # Integer counts: cumsum() is exact for them.
  alive <- rev(cumsum(rev(tabulate(len, depth))))
  outLost <- outSpread <- numeric(k)
  lost <- spread <- rep.int(-0, k)
  i <- start
  e <- eFrom <- ex[i]
  fromAge <- if (grid) age[1L] else age[i]
  for (p in seq_len(depth)) {
    m <- alive[p]
    closed <- if (p < depth) alive[p + 1L] else 0L
    d <- dx[i]
    if (closed) {
      w <- ax[i] / (if (grid) n[p] else n[i])
      iNext <- i + 1L
      eNext <- ex[iNext]
    }
    lost <- lost + d * (if (closed) ebarOf(e, w, eNext, closed, m) else e)
    spread <- spread +
      d * ((((if (grid) age[p] else age[i]) + ax[i]) - fromAge) - eFrom)^2
    if (closed < m) {
      done <- (closed + 1L):m
      outLost[done] <- lost[done]
      outSpread[done] <- spread[done]
      if (!closed) break
      keep <- seq_len(closed)
      lost <- lost[keep]
      spread <- spread[keep]
      eFrom <- eFrom[keep]
      if (!grid) fromAge <- fromAge[keep]
      iNext <- iNext[keep]
      eNext <- eNext[keep]
    }
    i <- iNext
    e <- eNext
  }
  list(lost = outLost, spread = outSpread)
}

# The mean years that a death in the interval takes away, of tables whose
# row is closed; the last m - closed rows are open intervals, where it is e.
ebarOf <- function(e, w, eNext, closed, m) {
  ebar <- (1 - w) * e + w * eNext
  if (closed < m) ebar[(closed + 1L):m] <- e[(closed + 1L):m]
  ebar
}

# The result: the key values of each table's first row, then the measures.
variationTable <- function(keys, heads, res) {
  out <- c(lapply(keys, function(x) x[heads]), res)
  attr(out, "row.names") <- .set_row_names(length(heads))
  class(out) <- "data.frame"
  out
}

# The row of each table at which the measures start.
fromRows <- function(keys, age, bounds, from) {
  if (is.null(from)) return(bounds$start)
  hit <- which(age == from)
  fromRow <- integer(length(bounds$start))
  fromRow[findInterval(hit, bounds$start)] <- hit
  lacking <- match(0L, fromRow)
  if (!is.na(lacking)) {
    ages <- age[bounds$start[lacking]:bounds$end[lacking]]
    stop("Argument 'from' must be one of the ages of every table; ",
         "got ", from, ", which is not an age of ",
         tableOf(keys, bounds$start[lacking]), " (ages ", ageList(ages), ").",
         call. = FALSE)
  }
  fromRow
}

ageList <- function(ages) {
  n <- length(ages)
  if (n > 6L) ages <- c(format(ages[1:3]), "...", format(ages[c(n - 1L, n)]))
  paste(trimws(format(ages)), collapse = ", ")
}
