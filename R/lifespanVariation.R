#' Lifespan variation: life disparity, entropy and inequality of the length of life
#'
#' Measures how unequal the lengths of life are in one or many life tables,
#' among those alive at age `from` (one age, several, or every age of each
#' table): life expectancy, life disparity \eqn{e^\dagger}{e-dagger},
#' Keyfitz's entropy \eqn{H}, the standard deviation, variance and
#' coefficient of variation of the length of life, its Gini coefficient,
#' Theil index and mean log deviation.
#'
#' A death in the closed interval starting at age \eqn{x}, of width
#' \eqn{n}, happens on average \eqn{a_x} years into it, so it takes away
#' \deqn{\bar e_x = (1 - a_x / n_x) e_x + (a_x / n_x) e_{x+n}}{ebar_x = (1 - a_x/n_x) e_x + (a_x/n_x) e_(x+n)}
#' years of remaining life; in the open interval \eqn{\bar e = e}{ebar = e}.
#' With \eqn{d_x} the deaths and \eqn{l} the survivors at `from`,
#' \deqn{e^\dagger = \sum_{x \ge from} d_x \bar e_x / l_{from}}{edagger = sum over x >= from of d_x ebar_x / l_from}
#' \deqn{H = e^\dagger / e_{from}}{H = edagger / e_from}
#'
#' @section The distribution behind the other measures:
#' All deaths of interval \eqn{x} are taken at the age \eqn{x + a_x} (in
#' the open interval its start plus its \eqn{a}, which `lifeTable()` sets to
#' \eqn{1/m}), so those alive at age \eqn{s} = `from` live on
#' \eqn{t_x = x + a_x - s} years with probability \eqn{d_x / l_s}, whose
#' mean is \eqn{e = e_s}: the distribution of the remaining length of life,
#' a point at each interval. Over \eqn{x \ge s},
#' \deqn{var = \sum d_x (t_x - e)^2 / l_s, \quad sd = \sqrt{var}, \quad cv = sd / e}{var = sum d_x (t_x - e)^2 / l_s, sd = sqrt(var), cv = sd / e}
#' \deqn{gini = \sum_x \sum_y d_x d_y |t_x - t_y| / (2 l_s^2 e)}{gini = sum over x and y of d_x d_y |t_x - t_y| / (2 l_s^2 e)}
#' \deqn{theil = \sum d_x (t_x / e) \log(t_x / e) / l_s, \quad mld = \sum d_x \log(e / t_x) / l_s.}{theil = sum d_x (t_x/e) log(t_x/e) / l_s, mld = sum d_x log(e/t_x) / l_s.}
#' A death at \eqn{t = 0} (where \eqn{a_s = 0}) adds 0 to Theil's index and
#' makes the mean log deviation infinite.
#'
#' These are the measures of the remaining length of life. The same
#' measures of the age at death, \eqn{x + a_x}, used by others, have the
#' mean \eqn{s + e} in place of \eqn{e}: `var` and `sd` are the same (a
#' shift does not change them), while the age-at-death coefficient of
#' variation is \eqn{sd / (s + e)}, its Gini \eqn{gini \cdot e / (s +
#' e)}{gini e / (s + e)}, and its Theil index and mean log deviation those
#' of \eqn{x + a_x}; from birth (\eqn{s = 0}) the two variants agree. Each
#' interval's deaths being at one age, none of the spread within an
#' interval counts: in the open interval alone every measure of spread is
#' 0, and they tend to be a little lower than those of a continuous schedule,
#' less so the narrower the intervals.
#'
#' @section Sums and identical results:
#' From one age (or each of several), every sum runs from that age up, in
#' increasing age, in plain double precision; the Gini's double sum is
#' \eqn{\sum_x d_x R_x}{sum d_x R_x}, with \eqn{R_x} the deaths below
#' \eqn{x} times their distance to it, carried up from \eqn{R_{x-1}}{R_(x-1)}
#' (all terms positive, as \eqn{t_x} increases with \eqn{x}). With `from =
#' "all"`, the sums of each age come from those of the next age up, from
#' the oldest age down, so every age costs a few operations per table; the
#' variance is carried as the sum of squared deviations from each age's
#' mean, which no large terms cancel. Those values agree with the ones from
#' that age alone to rounding (a few units in the last place), and are the
#' same bits at each table's first age. Theil's index and the mean log
#' deviation hold \eqn{\log t}{log t}, which shifts with the start age:
#' each start takes a pass over the ages above it (many tables at once), by
#' the same sums whether it is asked for alone or among others, with
#' \eqn{\log(t_x / e)}{log(t_x / e)} taken as \eqn{\log t_x - \log e}{log
#' t_x - log e}: one logarithm per death age and start, and one for all
#' tables at an age where they have the same \eqn{a_x} (as when `ax` is
#' given as numbers), the terms of each table being the same bits either
#' way. The sums are those of the definitions, which hold for tables whose
#' deaths do not add up exactly to their survivors, as in published tables
#' with rounded columns.
#'
#' The measures other than `theil` and `mld` use the four operations and
#' correctly rounded square roots alone, so `e`, `edagger`, `H`, `sd`,
#' `var`, `cv` and `gini` are identical to the last bit on every platform
#' wherever they are not `NA` or `NaN`; `theil` and `mld` take logarithms
#' from the platform's maths library, whose last bit may differ. A result
#' is `NA` or `NaN` on every machine alike, but which of the two may
#' differ. Each table's results are the same bits whatever other tables
#' are in `lt`. Missing values in a table give `NA` in the measures that
#' depend on them.
#'
#' The first four measures from one age cost time and memory that grow
#' linearly with the rows of `lt`, however different the tables' lengths:
#' each age is one pass over the tables that have it. The others, and
#' several ages, go grid of ages by grid, as [lifeTable()] groups its
#' tables: linear in the rows and the ages asked for, but quadratic in the
#' ages for `theil` and `mld` at every age.
#'
#' @section Confidence intervals:
#' With `ci = "poisson"`, every measure comes with the standard deviation
#' and the quantiles at `(1 - level) / 2` and `(1 + level) / 2` of its
#' values over `draws` simulated tables: each draws its deaths at every age
#' as Poisson with mean the `deaths` of `lt`, takes the rates
#' \eqn{D^* / E} with the `exposure` of `lt`, and is rebuilt, as
#' [lifeTable()] describes in its section on confidence intervals. `lt`
#' must carry the columns `deaths` and `exposure`, as `lifeTable()` gives
#' them from counts, and have no closeout, whose fitted ages have no deaths
#' of their own, nor an open interval cut by `openAge`, which keeps the full
#' table's rate without its deaths. Its `ax` are kept as numbers, unless its attribute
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
#'   survival to it: one number, one of the ages of every table; several
#'   such ages, each once; or `"all"`, every age of each table. `NULL`, the
#'   default, is the first age of each table (birth, for complete tables).
#' @param measures The measures to compute, in the order of the result's
#'   columns: any of `"e"`, `"edagger"`, `"H"`, `"sd"` (the default four),
#'   `"var"`, `"cv"`, `"gini"`, `"theil"` and `"mld"`. A name in
#'   another case, such as `"h"` or `"EDAGGER"`, is read as the one measure
#'   it matches.
#' @param ci Confidence intervals: `"none"` (the default) or `"poisson"`, in
#'   any case,
#'   simulated from the deaths and exposure that `lt` carries.
#' @param level The confidence level of the intervals, between 0 and 1,
#'   or several different levels, such as `c(0.95, 0.998)`: the bounds of
#'   each, from the same draws, named as [lifeTable()] names them
#'   (`e_lower_95`, `e_upper_95`, ..., after `e_se`).
#' @param draws The number of simulated tables per table, a whole number
#'   of at least 2.
#' @param seed One whole number that fixes the draws, or `NULL` to take one
#'   from the session's random number generator.
#' @param cl `NULL`, or a cluster from [parallel::makeCluster()] whose
#'   workers share the simulation; the result does not depend on it.
#' @return A data frame with one row per table, or with several ages one
#'   row per table and age (each table's ages together, increasing): the
#'   columns before `age` in `lt` that tell the tables apart, then with
#'   several ages `age`, and the measures asked for, of those
#'   alive at the age:
#'   \item{e}{life expectancy,}
#'   \item{edagger}{life disparity, the years of life lost to death,}
#'   \item{H}{Keyfitz's entropy, `edagger / e`,}
#'   \item{sd, var}{standard deviation and variance of the length of life
#'     (and of the age at death),}
#'   \item{cv}{coefficient of variation, `sd / e`,}
#'   \item{gini}{Gini coefficient,}
#'   \item{theil, mld}{Theil index and mean log deviation,}
#'   and with `ci = "poisson"` after each of them its `_se`, `_lower` and
#'   `_upper` (`e_se`, `e_lower`, `e_upper`, `edagger_se`, ...; with
#'   several levels `e_se`, `e_lower_95`, `e_upper_95`, `e_lower_99.8`,
#'   ...), with the
#'   attribute `"redrawn"`: the tables' keys and the number of draws of
#'   each that were drawn again.
#' @references Shkolnikov, V. M., Andreev, E. E. and Begun, A. Z. (2003).
#'   Gini coefficient as a life table function: computation from discrete
#'   data, decomposition of differences and empirical examples.
#'   *Demographic Research* 8(11), 305--358.
#'
#'   Vaupel, J. W. and Canudas Romo, V. (2003). Decomposing change
#'   in life expectancy: a bouquet of formulas in honor of Nathan Keyfitz's
#'   90th birthday. *Demography* 40(2), 201--216.
#'
#'   Shkolnikov, V. M., Andreev, E. M., Zhang, Z., Oeppen, J. and Vaupel,
#'   J. W. (2011). Losses of expected lifetime in the United States and
#'   other developed countries: methods and empirical analyses.
#'   *Demography* 48(1), 211--239.
#' @seealso [lifeTable()] for the table, [decomposeE0()] for the ages behind
#'   a difference in life expectancy, [drawSummary()] for these measures
#'   over draws of the rates.
#' @examples
#' lifespanVariation(austriaMales1992)
#' lifespanVariation(gbrFemales2018, from = 65)
#'
#' # Inequality of the remaining length of life at every age.
#' every <- lifespanVariation(austriaMales1992, from = "all",
#'                            measures = c("e", "sd", "cv", "gini", "theil"))
#' head(every)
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
lifespanVariation <- function(lt, from = NULL, measures = c("e", "edagger", "H", "sd"),
                              ci = "none", level = 0.95, draws = 1000, seed = NULL,
                              cl = NULL) {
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
  # Survivors, deaths and years lived are never negative: edited so, they
  # would give a negative variance, and its root NaN.
  for (col in c("ax", "lx", "dx")) {
    v <- cols[[col]]
    if (min(v, Inf, na.rm = TRUE) < 0) {
      k <- which(v < 0)[1L]
      stop("Column '", col, "' of argument 'lt' must not be negative; row ", k,
           " has ", col, " = ", format(v[k]), ".", call. = FALSE)
    }
  }
  checkFrom(from)
  measures <- checkMeasures(measures)
  # intervalOptions() reads NULL as lifeTable()'s default, Chiang's method.
  # Checked here, so that the message names the two choices of this function.
  if (!(is.character(ci) && length(ci) == 1L && !is.na(ci) &&
        tolower(ci) %in% c("none", "poisson")))
    stop("Argument 'ci' must be \"none\" or \"poisson\", in any case; got ",
         if (is.character(ci) && length(ci) == 1L) paste0("\"", ci, "\"") else
           kindOf(ci),
         if (is.null(ci) || isTRUE(tolower(ci) == "chiang"))
           "; Chiang's method gives intervals for ex only: see lifeTable()",
         ".", call. = FALSE)
  opts <- intervalOptions(ci, level, draws, seed, cl, !is.null(.subset2(lt, "deaths")),
                          !is.null(.subset2(lt, "exposure")), c("poisson", "none"),
                          paste("'lt' must carry the columns 'deaths' and",
                                "'exposure', as lifeTable() gives them from counts"),
                          function(name) paste0("Column '", name, "' of argument 'lt'"))
  if (opts$ci != "none" && !is.null(attr(lt, "closeout")))
    stop("Argument 'ci' must be \"none\" for a table with a closeout (the ",
         "attribute 'closeout' of 'lt'): its fitted ages and new open interval ",
         "have no deaths of their own. Compute the intervals on the table as ",
         "the data give it.", call. = FALSE)

  keyCols <- names(lt)[seq_len(match("age", names(lt)) - 1L)]
  keys <- .subset(lt, seq_along(keyCols))  # by position: a name may be empty
  if (opts$ci != "none") {
    # An open interval with a rate but no deaths: a table cut by openAge,
    # whose last rate is the full table's.
    cut <- which(.subset2(lt, "n") == Inf & is.na(.subset2(lt, "deaths")) &
                   !is.na(.subset2(lt, "mx")))
    if (length(cut))
      stop("Argument 'ci' must be \"none\" for a table cut with 'openAge': ",
           "the open interval of ", rowWhere(keys, .subset2(lt, "age"), cut[1L]),
           " keeps the full table's rate and has no deaths of its own. Compute ",
           "the intervals on the table as the data give it.", call. = FALSE)
  }
  cols <- lapply(cols, as.double)

  bounds <- resultTables(keys, cols$age, cols$n)
  if (length(from) > 1L || identical(from, "all")) {
    res <- manyAges(keys, cols, bounds, from, measures)
    out <- variationTable(keys, res$heads, c(list(age = res$age), res$values))
  } else {
    nAge <- bounds$nAge
    first <- if (is.null(nAge)) NA else if (is.null(from)) 1L else
      match(from, cols$age[seq_len(nAge)])
    if (!all(measures %in% classicMeasures)) {
      res <- manyAges(keys, cols, bounds, from, measures)$values
    } else if (!is.na(first)) {
      # Tables of one grid: each step reads one age of every table.
      grid <- seq_len(nAge)
      res <- variationMeasures(cols$age[grid], cols$n[grid], cols$ax, cols$lx,
                               cols$dx, cols$ex, nAge, length(bounds$start), first)
    } else {
      fromRow <- fromRows(keys, cols$age, bounds, from)
      res <- raggedMeasures(cols, fromRow, bounds$end)
    }
    out <- variationTable(keys, bounds$start, res[measures])
  }
  if (opts$ci == "none") out
  else variationIntervals(out, lt, keyCols, cols, bounds, from, opts, measures)
}

# The measures of the first releases, from one age: their sums keep their
# order and bits.
classicMeasures <- c("e", "edagger", "H", "sd")
variationNames <- c(classicMeasures, "var", "cv", "gini", "theil", "mld")

checkFrom <- function(from) {
  if (is.null(from) || identical(from, "all") ||
      (isNumbers(from) && length(from) >= 1L && is.null(dim(from)) &&
       all(is.finite(from)) && !anyDuplicated(from)))
    return(invisible())
  ok <- isNumbers(from) && is.null(dim(from))
  stop("Argument 'from' must be one age or several (finite numbers, each ",
       "once), or \"all\"; got ",
       if (isNumbers(from)) shapeOf(from) else kindOf(from),
       if (isNumbers(from) && length(from) == 1L) paste0(" (", from, ")"),
       if (ok && length(from) > 1L && !all(is.finite(from))) " not all finite",
       if (ok && length(from) > 1L && all(is.finite(from)) && anyDuplicated(from))
         paste0(" with ", from[anyDuplicated(from)], " twice"),
       if (length(dim(from))) paste0("; pass it as a number, such as ",
                                     "from = 65"),
       ".", call. = FALSE)
}

checkMeasures <- function(measures) {
  named <- if (is.character(measures)) matchNames(measures, variationNames)
  if (is.character(measures) && length(measures) && !anyNA(named))
    return(unique(named))
  odd <- if (is.character(measures)) measures[is.na(named)]
  stop("Argument 'measures' must name some of ",
       paste0("\"", variationNames, "\"", collapse = ", "), "; got ",
       if (length(odd)) paste0("\"", odd[1L], "\"")
       else if (is.character(measures) && !length(measures)) "none"
       else kindOf(measures), ".", call. = FALSE)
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

# ---- the measures at several ages, or at every age ---------------------------

# The measures of every table at the ages of `from` (several ages, or
# "all"; one age or NULL give one row per table), grid by grid: `values`
# (one vector per measure), `age` and `heads`, the first row of the table
# of each result row.
manyAges <- function(keys, cols, bounds, from, measures) {
  nTab <- length(bounds$start)
  every <- identical(from, "all")
  if (!every && !is.null(from)) {
    from <- sort(as.double(from))
    for (f in from) fromRows(keys, cols$age, bounds, f)
  }
  nS <- if (every) bounds$end - bounds$start + 1L else
    rep.int(max(1L, length(from)), nTab)
  # Integer counts: cumsum() is exact for them.
  offset <- c(0L, cumsum(nS))[seq_len(nTab)]
  total <- if (nTab) offset[nTab] + nS[nTab] else 0L
  heads <- rep.int(bounds$start, nS)
  if (!is.null(bounds$nAge)) {
    # Tables of one grid, in order: their results are the whole columns.
    grid <- seq_len(bounds$nAge)
    age <- cols$age[grid]
    starts <- startRows(age, from)
    v <- variationAt(age, cols$n[grid], cols$ax, cols$lx, cols$dx, cols$ex,
                     bounds$nAge, nTab, starts, measures, every)
    return(list(values = v, age = rep.int(age[starts], nTab), heads = heads))
  }
  values <- lapply(measures, function(m) numeric(total))
  names(values) <- measures
  age <- numeric(total)
  grids <- resultGrids(keys, cols$age, cols$n, bounds,
                       list(ax = cols$ax, lx = cols$lx, dx = cols$dx, ex = cols$ex))$grids
  for (g in grids) {
    starts <- startRows(g$age, from)
    v <- variationAt(g$age, g$n, g$ax, g$lx, g$dx, g$ex, g$nAge,
                     length(g$tables), starts, measures, every)
    pos <- rep(offset[g$tables], each = length(starts)) + seq_along(starts)
    for (m in measures) values[[m]][pos] <- v[[m]]
    age[pos] <- g$age[starts]
  }
  list(values = values, age = age, heads = heads)
}

# The rows of a grid of ages at which the measures are asked for: all, the
# first (NULL), or those of the ages `from`, in increasing order.
startRows <- function(age, from) {
  if (identical(from, "all")) seq_along(age)
  else if (is.null(from)) 1L
  else match(sort(as.double(from)), age)
}

# The measures of nTab tables on one grid of nAge ages (`age` and `n` the
# grid's; `ax`, `lx`, `dx` and `ex` column-major) at the rows `starts` of
# each table, increasing: a list with one vector per measure, the starts of
# each table together, table after table. With running = TRUE the starts
# are every row: the sums of every age then come from those of the next
# one up. Tables go in blocks of variationTables.
variationAt <- function(age, n, ax, lx, dx, ex, nAge, nTab, starts, measures,
                        running = FALSE) {
  if (nTab <= variationTables)
    return(blockAt(age, n, ax, lx, dx, ex, nAge, nTab, starts, measures, running))
  blocks <- lapply(blockStarts(nTab, variationTables), function(b) {
    rows <- b * nAge + seq_len(min(variationTables, nTab - b) * nAge)
    blockAt(age, n, ax[rows], lx[rows], dx[rows], ex[rows], nAge,
            length(rows) %/% nAge, starts, measures, running)
  })
  out <- lapply(measures, function(m) unlist(lapply(blocks, `[[`, m)))
  names(out) <- measures
  out
}

# Tables per block of variationAt(): its rows of every age of them all take
# a few times the block's columns.
variationTables <- 16384L

# The measures of one block of nt tables. Each age of all of them is read
# once into a vector (`rows`: d, e, u = x + a(x), and the years a death
# takes away, ebar), which every sum then takes as it is; the sums of each
# start come as one vector over the tables, laid out as the result by
# rbind(), starts fastest.
blockAt <- function(age, n, ax, lx, dx, ex, nAge, nt, starts, measures, running) {
  wants <- function(...) any(c(...) %in% measures)
  need <- list(lost = wants("edagger", "H"), spread = wants("var", "sd", "cv"),
               gini = wants("gini"), logs = wants("theil", "mld"))
  rows <- ageRows(age, n, ax, dx, ex, nAge, nt, starts[1L], need$lost)
  if (running) {
    e <- ex
    l <- lx
  } else {
    at <- rep(starts, nt) +
      rep(seq.int(0L, by = nAge, length.out = nt), each = length(starts))
    e <- ex[at]
    l <- lx[at]
  }
  res <- list(e = e)
  if (need$lost || need$spread || need$gini) {
    sums <- if (running) {
      s <- runningSums(rows, age, nAge, nt, need)
      # The first age by the sums from one age, for its bits.
      first <- forwardSums(rows, age, nAge, nt, 1L, need)
      for (k in names(s)) s[[k]][[1L]] <- first[[k]][[1L]]
      s
    } else {
      forwardSums(rows, age, nAge, nt, starts, need)
    }
    # Each sum laid out is a temporary, which the division takes over.
    if (need$lost) {
      res$edagger <- startsFirst(sums$lost) / l
      res$H <- res$edagger / e
    }
    if (need$spread) {
      res$var <- startsFirst(sums$spread) / l
      res$sd <- sqrt(res$var)
      res$cv <- res$sd / e
    }
    if (need$gini) res$gini <- startsFirst(sums$gini) / ((l * l) * e)
  }
  if (need$logs) {
    logs <- logSums(rows, age, nAge, nt, starts)
    res$theil <- startsFirst(logs$theil) / (e * l)
    res$mld <- -startsFirst(logs$mld) / l
  }
  res[measures]
}

# Vectors over the tables, one per start, as one vector, starts fastest.
startsFirst <- function(v) {
  v <- do.call(rbind, v)
  dim(v) <- NULL
  v
}

# Each age x from row `from` up of all nt tables as one vector: d, e,
# the age at death u = x + a(x) and, with lost = TRUE, the mean years ebar
# that a death in the interval takes away (e in the open interval).
ageRows <- function(age, n, ax, dx, ex, nAge, nt, from, lost) {
  base <- seq.int(0L, by = nAge, length.out = nt)
  d <- e <- u <- ebar <- vector("list", nAge)
  for (x in rev(seq.int(from, nAge))) {
    i <- base + x
    d[[x]] <- dx[i]
    e[[x]] <- ex[i]
    a <- ax[i]
    u[[x]] <- a + age[x]
    if (lost) {
      w <- a / n[x]
      ebar[[x]] <- if (x < nAge) (1 - w) * e[[x]] + w * e[[x + 1L]] else e[[x]]
    }
  }
  list(d = d, e = e, u = u, ebar = ebar)
}

# The sums at the rows `starts` of every table, each from its start up in
# age order, as the measures from one age have always been added: each
# death's years lost (lost), the square of its years lived from the start
# less e there (spread), and the half of the Gini's double sum (gini),
#   sum over x of d(x) R(x),  R(x) = sum over s <= y < x of d(y) (t(x) - t(y)),
# with R(x) = R(x - 1) + (d(s) + ... + d(x - 1)) (t(x) - t(x - 1)): every
# term is positive, since t increases with x (a never passes n). One
# vector over the tables per start and sum.
forwardSums <- function(rows, age, nAge, nt, starts, need) {
  nS <- length(starts)
  d <- rows$d
  u <- rows$u
  lostAt <- spreadAt <- giniAt <- vector("list", nS)
  for (k in seq_len(nS)) {
    s <- starts[k]
    eFrom <- rows$e[[s]]
    if (need$lost) lost <- d[[s]] * rows$ebar[[s]]
    if (need$spread) spread <- d[[s]] * ((((u[[s]] - age[s]) - eFrom))^2)
    if (need$gini) {
      below <- d[[s]]
      R <- Q <- numeric(nt)
    }
    for (x in seq_len(nAge - s) + s) {
      if (need$lost) lost <- lost + d[[x]] * rows$ebar[[x]]
      if (need$spread) spread <- spread + d[[x]] * (((u[[x]] - age[s]) - eFrom)^2)
      if (need$gini) {
        R <- R + below * (u[[x]] - u[[x - 1L]])
        Q <- Q + d[[x]] * R
        below <- below + d[[x]]
      }
    }
    if (need$lost) lostAt[[k]] <- lost
    if (need$spread) spreadAt[[k]] <- spread
    if (need$gini) giniAt[[k]] <- Q
  }
  res <- list()
  if (need$lost) res$lost <- lostAt
  if (need$spread) res$spread <- spreadAt
  if (need$gini) res$gini <- giniAt
  res
}

# The same sums at every row, from the oldest age down, each from those of
# the next row up, in a few operations per age. With u = x + a(x) the age
# at death and c(x) = x + e(x) its mean among those alive at x, the
# deviations from c(x) are carried as their sum R and the sum S of their
# squares: moving the centre by delta = c(x + n) - c(x) turns S into S + 2
# delta R + delta^2 D (D the deaths above x), where R is a sum of
# deviations from the mean, near 0, so no large terms cancel. The Gini's
# G(x) = sum over y > x of d(y) (u(y) - u(x)) grows by D (u(x + n) - u(x)),
# and its double sum by d(x) G(x): all terms positive.
runningSums <- function(rows, age, nAge, nt, need) {
  d <- rows$d
  u <- rows$u
  lostAt <- spreadAt <- giniAt <- vector("list", nAge)
  above <- d[[nAge]]
  if (need$lost) lostAt[[nAge]] <- lost <- d[[nAge]] * rows$e[[nAge]]
  if (need$spread) {
    # A missing e moves no centre (u itself at the top), so that it leaves
    # NA only where the variance is from that age.
    cx <- age[nAge] + rows$e[[nAge]]
    bad <- which(is.na(cx))
    if (length(bad)) cx[bad] <- u[[nAge]][bad]
    dev <- u[[nAge]] - cx
    R <- d[[nAge]] * dev
    S <- d[[nAge]] * (dev * dev)
    spreadAt[[nAge]] <- if (length(bad)) `[<-`(S, bad, NA) else S
  }
  if (need$gini) giniAt[[nAge]] <- G <- Q <- numeric(nt)
  for (x in rev(seq_len(nAge - 1L))) {
    if (need$lost) lostAt[[x]] <- lost <- lost + d[[x]] * rows$ebar[[x]]
    if (need$spread) {
      cNext <- cx
      cx <- age[x] + rows$e[[x]]
      bad <- if (anyNA(cx)) which(is.na(cx))
      if (length(bad)) cx[bad] <- cNext[bad]
      delta <- cNext - cx
      dev <- u[[x]] - cx
      S <- ((S + (2 * delta) * R) + (delta * delta) * above) + d[[x]] * (dev * dev)
      R <- (R + delta * above) + d[[x]] * dev
      spreadAt[[x]] <- if (length(bad)) `[<-`(S, bad, NA) else S
    }
    if (need$gini) {
      G <- G + above * (u[[x + 1L]] - u[[x]])
      giniAt[[x]] <- Q <- Q + d[[x]] * G
    }
    above <- above + d[[x]]
  }
  res <- list()
  if (need$lost) res$lost <- lostAt
  if (need$spread) res$spread <- spreadAt
  if (need$gini) res$gini <- giniAt
  res
}

# The sums behind Theil's index and the mean log deviation at the start
# rows s: over x >= s, of d(x) t(x) log(t(x) / e) (theil) and d(x) log(t(x) /
# e) (mld, less), t(x) = (x + a(x)) - s and e = e(s), with log(t / e) taken
# as log t - log e:
#   theil = A / (e l),  mld = -C / l.
# log t shifts with s, so each start takes a pass over the ages above it,
# all tables of the block at once, adding in age order: a start's sums are
# the same bits whichever other starts are asked for. At an age where every
# table has the same a(x), t is the same for all and takes one logarithm;
# each term is the same bits either way, so a table's do not depend on the
# others. A death at t = 0 (a(s) = 0) adds 0 to Theil's sum and -Inf to the
# other. One vector over the tables per start and sum.
logSums <- function(rows, age, nAge, nt, starts) {
  nS <- length(starts)
  d <- rows$d
  u <- rows$u
  same <- logical(nAge)
  for (x in seq.int(starts[1L], nAge)) {
    u1 <- u[[x]][1L]
    same[x] <- isTRUE(all(u[[x]] == u1))
    if (same[x]) u[[x]] <- u1
  }
  theil <- mld <- vector("list", nS)
  for (k in seq_len(nS)) {
    s <- starts[k]
    from <- age[s]
    le <- log(rows$e[[s]])
    A <- C <- rep.int(-0, nt)
    endless <- integer(0)
    for (x in seq.int(s, nAge)) {
      t <- u[[x]] - from
      lt <- log(t) - le
      if (x == s) {
        # t = 0: the term is 0 in Theil's sum, -Inf in the other if d > 0.
        zero <- if (same[x]) which(rep.int(t == 0, nt)) else which(t == 0)
        if (length(zero)) {
          lt[zero] <- 0
          endless <- zero[which(d[[x]][zero] > 0)]
        }
      }
      # Written so that R's arithmetic reuses its temporaries.
      w <- d[[x]] * lt
      C <- C + w
      A <- A + w * t
    }
    if (length(endless)) C[endless] <- ifelse(is.na(C[endless]), C[endless], -Inf)
    theil[[k]] <- A
    mld[[k]] <- C
  }
  list(theil = theil, mld = mld)
}

# Per-draw statistics of the measures at the rows `starts` of a grid, for
# the simulation: one row per table, start and measure (measures fastest,
# then starts, then tables), one column per draw. One start of the first
# releases' measures goes by their own sums, so its draws keep their bits.
variationStatisticAt <- function(age, starts, measures, running) {
  force(age)
  force(starts)
  force(measures)
  force(running)
  statistic <- function(columns, dn) {
    nAge <- length(age)
    nTab <- length(columns$ex) %/% nAge
    n <- columns$n[seq_len(nAge)]
    v <- if (length(starts) == 1L && all(measures %in% classicMeasures)) {
      variationMeasures(age, n, columns$ax, columns$lx, columns$dx, columns$ex,
                        nAge, nTab, starts)
    } else {
      variationAt(age, n, columns$ax, columns$lx, columns$dx, columns$ex, nAge,
                  nTab, starts, measures, running)
    }
    x <- do.call(rbind, v[measures])
    dim(x) <- c(length(x) %/% dn, dn)
    x
  }
  # The simulation sizes its store by the statistics of each table.
  structure(statistic, perTable = length(measures) * length(starts))
}
