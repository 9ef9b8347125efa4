#' Abridged life tables from tables of single years
#'
#' Gathers the ages of every table of a [lifeTable()] result into wider
#' intervals, by default the abridged ages 0, 1-4, 5-9, ..., up to each
#' table's open interval, for all tables at once.
#'
#' @section Exact by construction:
#' The abridged table is the fine table read at fewer ages, not a new table
#' built from rates: at each kept age \eqn{x} (starting an interval of
#' width \eqn{n} that ends at the next kept age) `lx`, `Tx` and `ex` are
#' the fine table's own values, to the last bit, and
#' \deqn{L = \sum L^{fine},\quad d = l_x - l_{x+n},\quad q = d / l_x,\quad
#'   p = 1 - q,\quad m = d / L,\quad a = (L - n\, l_{x+n}) / d,}{L = sum of
#'   the fine L, d = l(x) - l(x+n), q = d / l(x), p = 1 - q, m = d / L,
#'   a = (L - n l(x+n)) / d,}
#' with the fine `Lx` of the interval added in plain double precision,
#' youngest age first (never in a long double accumulator). So \eqn{a}
#' and \eqn{m} are those that give back the fine table's survivors and
#' person-years, and every computed column is the same to the last bit on
#' every platform whenever the fine table's are. Where no one dies in an
#' interval (\eqn{d = 0}), \eqn{a} is \eqn{n/2}.
#'
#' The open interval keeps the fine table's `Lx`, `Tx` and `ex`, with
#' `ax = ex`, `qx = 1` and `dx = lx`; its `mx` is the fine one. When the
#' last of `ages` is below a table's open age, it opens the table's last
#' interval, as `openAge` does in [lifeTable()]: its `Lx` and `Tx` are the
#' fine `Tx` there, and `mx = lx / Tx`.
#'
#' Deaths and exposure, when the table has them, are summed over each
#' interval in the same order; `mx` is then \eqn{d / L}, the rate the
#' table itself implies, not the ratio of the summed counts (they differ a
#' little, as the fine rates are not weighted by exposure in \eqn{L}).
#' So simulated intervals of the abridged table
#' (`lifespanVariation(ci = "poisson")`), which redraw the summed deaths,
#' follow the rates of the summed counts rather than `mx`: for intervals
#' around the fine table's own values, simulate on the fine table.
#' `ex_se`, `ex_lower` and `ex_upper` (or the bounds of each level, such
#' as `ex_lower_95` and `ex_upper_99.8`) are kept at the kept ages, as they
#' are the fine table's life expectancies there. The attributes
#' `"closeout"` and `"redrawn"`, one row per table, are kept: they tell how
#' the fine table was made (its `switchAge` may lie within the abridged
#' open interval, as the print says); `"axRule"`
#' is `"abridged"` (the `ax` come from the fine table, not from a rule, and
#' [lifespanVariation()] takes them as numbers), and `"radix"` is the fine
#' table's.
#'
#' Since `mx` and `ax` of the abridged table reproduce the fine `lx` and
#' `Lx`, [lifeTable()] of them gives the same `lx`, `Lx`, `Tx` and `ex`
#' again, up to rounding. Pass it the rates and `ax` alone: beside summed
#' deaths and exposure, whose ratio is not `mx`, it refuses the rates
#' (and from the counts alone it makes another table, of their rates).
#'
#' @param lt A life table made by [lifeTable()], with its tables whole:
#'   any number of tables, on one grid of ages or several.
#' @param ages The ages that start the intervals of the result, increasing:
#'   the first must be each table's first age, and every one an age of
#'   every table. `NULL`, the default, takes per grid of ages the first age,
#'   then 1 and the multiples of 5 among the table's ages, and the open age
#'   (0, 1, 5, 10, ..., 110 for the tables of the Human Mortality Database).
#'   The last age opens the result's last interval.
#' @return A life table (class `"lifeTable"`, which prints, plots and
#'   summarises as any) with the columns of `lt`, one row per table and
#'   kept age, the tables in the order of `lt`.
#' @seealso [survivalRatios()] for the ratios of a projection;
#'   [lifeTable()] and its argument `openAge` for a lower open age alone;
#'   [ungroupCounts()] for the other way, single years from grouped
#'   counts.
#' @examples
#' # The UK females of 2018 in single years, abridged.
#' lt <- lifeTable(gbrFemales2018)
#' ab <- abridge(lt)
#' ab
#' identical(ab$ex, lt$ex[match(ab$age, lt$age)])
#'
#' # Ten-year intervals from 0, closed at 90+, for many tables at once.
#' mx <- outer(gbrFemales2018$mx, c(low = 0.9, published = 1, high = 1.1))
#' many <- lifeTable(mx, ax = gbrFemales2018$ax, age = gbrFemales2018$age)
#' summary(abridge(many, ages = seq(0, 90, 10)))
#' @export
abridge <- function(lt, ages = NULL) {
  nAge <- wholeTables(lt)
  # The counts are summed over the new intervals.
  for (col in c("deaths", "exposure"))
    if (!is.null(.subset2(lt, col)))
      checkNumbers(.subset2(lt, col), col, column = TRUE, of = "lt")
  if (!is.null(ages)) checkAbridgeAges(ages)
  tabs <- tablesOfGrids(lt, nAge)
  plan <- lapply(tabs$grids, function(g) {
    list(keep = keptAges(g, ages, tabs$label), nAge = g$nAge, age = g$age,
         tables = g$tables)
  })
  layout <- outputRows(plan, tabs$start, lengths(lapply(plan, `[[`, "keep")))
  src <- layout$src
  len <- layout$len
  width <- layout$width
  last <- layout$last
  nRow <- length(src)

  cols <- unclass(lt)
  lx <- cols$lx[src]
  Tx <- cols$Tx[src]
  ex <- cols$ex[src]
  # The next kept age's survivors; none after the open interval.
  lxNext <- c(lx[-1L], 0)
  lxNext[last] <- 0
  dx <- lx - lxNext
  one <- len
  one[last] <- 1L
  Lx <- intervalSums(cols$Lx, src, one)
  Lx[last] <- Tx[last]
  qx <- dx / lx
  qx[last] <- 1
  px <- 1 - qx
  mx <- dx / Lx
  collapsed <- last[len[last] > 1L]
  kept <- last[len[last] == 1L]
  mx[kept] <- cols$mx[src[kept]]
  mx[collapsed] <- lx[collapsed] / Tx[collapsed]
  ax <- (Lx - width * lxNext) / dx
  none <- which(dx == 0)
  ax[none] <- width[none] / 2
  ax[last] <- ex[last]

  made <- list(age = layout$age, n = width, mx = mx, ax = ax, qx = qx, px = px,
               lx = lx, dx = dx, Lx = Lx, Tx = Tx, ex = ex)
  for (col in c("deaths", "exposure"))
    if (!is.null(cols[[col]])) made[[col]] <- intervalSums(cols[[col]], src, len)
  for (col in intervalColumns(names(lt))) made[[col]] <- cols[[col]][src]
  keys <- lapply(tabs$keys, function(v) v[src])
  out <- c(keys, made[intersect(names(lt), names(made))])
  out <- newTable(out, nRow, "abridged", attr(lt, "radix"))
  attr(out, "closeout") <- attr(lt, "closeout")
  attr(out, "redrawn") <- attr(lt, "redrawn")
  out
}

#' Survivorship ratios for a cohort-component projection
#'
#' The ratios by which a projection survives each age group of a
#' population over one step, and the births of the step into the first
#' group, from every table of a [lifeTable()] result.
#'
#' The step is the table's: 5 years for an abridged table (ages 0, 1, 5,
#' 10, ..., or 0, 5, 10, ...: 5-year groups from 5 on, the intervals below
#' 5 making the group 0-4), 1 year for a table of single years. With
#' \eqn{L} and \eqn{T} of the table and \eqn{w} its open age, in 5-year
#' steps
#' \deqn{S_0 = \frac{{}_1L_0 + {}_4L_1}{5\, l_0},\quad
#'   S_5 = \frac{{}_5L_5}{{}_1L_0 + {}_4L_1},\quad
#'   S_{x+5} = \frac{{}_5L_{x+5}}{{}_5L_x},\quad
#'   S_w = \frac{T_w}{T_{w-5}},}{S_0 = (1L0 + 4L1) / (5 l0), S_5 = 5L5 /
#'   (1L0 + 4L1), S_(x+5) = 5L(x+5) / 5Lx, S_w = T_w / T_(w-5),}
#' and in 1-year steps \eqn{S_0 = L_0 / l_0}, \eqn{S_{x+1} = L_{x+1} /
#' L_x}{S_(x+1) = L(x+1) / L(x)} and \eqn{S_w = T_w / T_{w-1}}{S_w = T_w /
#' T_(w-1)}. \eqn{S_0} turns the births of a step into the survivors aged
#' 0-4 (or 0) at its end; \eqn{S_{x+5}}{S_(x+5)} takes the group aged
#' \eqn{x} to \eqn{x+4} into the group \eqn{x+5} to \eqn{x+9}; \eqn{S_w}
#' takes the group \eqn{w-5} to \eqn{w-1} together with the open group
#' into the open group. The sum \eqn{{}_1L_0 + {}_4L_1}{1L0 + 4L1} is added
#' in plain double precision, youngest age first, so every ratio is the
#' same to the last bit on every platform whenever the table's `lx`, `Lx`
#' and `Tx` are.
#'
#' *Labels.* Each ratio is labelled by the age group it survives people
#' into, the group of the projected population it fills: `age` is 0 for
#' births, then 5 (the ratio applied to those aged 0-4), 10, ..., and
#' \eqn{w} for the open group. Other texts and tools label the same ratios
#' by the group survived from, \eqn{x} for \eqn{{}_5L_{x+5} / {}_5L_x}{5L(x+5)
#' / 5Lx}, with the births' ratio apart (sometimes at age \eqn{-5} or
#' "b"); their label is this `age` minus the step. The values are the same.
#'
#' @param lt A life table made by [lifeTable()], with its tables whole,
#'   each starting at age 0, abridged or of single years; [abridge()] makes
#'   an abridged table of any finer one.
#' @return A data frame with the columns that tell the tables apart (as in
#'   `lt`), `age` (the age group survived into, 0 for births) and `Sx`, one
#'   row per ratio, births first and the open group last, the tables in the
#'   order of `lt`.
#' @references Preston, S. H., Heuveline, P. and Guillot, M. (2001).
#'   *Demography: Measuring and Modeling Population Processes*. Blackwell.
#'   Chapter 6.
#' @seealso [lifeTable()] for the tables, [abridge()] for 5-year groups from
#'   a table of single years.
#' @examples
#' aut <- lifeTable(austriaMales1992)
#' S <- survivalRatios(aut)
#' head(S)
#'
#' # One 5-year step of the Austrian male population (0 and 1-4 together),
#' # with 240,000 boys born in the five years (about 48,000 a year).
#' N <- austriaMales1992$N
#' pop <- c(N[1] + N[2], N[-(1:2)])
#' k <- length(pop)
#' next5 <- c(240000 * S$Sx[1], pop[1:(k - 2)] * S$Sx[2:(k - 1)],
#'            (pop[k - 1] + pop[k]) * S$Sx[k])
#' round(cbind(age = S$age, now = pop, in5years = next5))
#' @export
survivalRatios <- function(lt) {
  tabs <- tablesOfGrids(lt, wholeTables(lt))
  cols <- unclass(lt)
  parts <- lapply(tabs$grids, function(g) gridRatios(g, cols, tabs))
  sizes <- integer(length(tabs$start))
  for (p in parts) sizes[p$tables] <- p$nRatio
  # Integer counts: cumsum() is exact for them.
  ends <- cumsum(sizes)
  nRow <- if (length(sizes)) ends[length(sizes)] else 0L
  starts <- c(0L, ends)[seq_along(sizes)]
  src <- integer(nRow)
  age <- Sx <- numeric(nRow)
  for (p in parts) {
    at <- repeatedEach(starts[p$tables], p$nRatio) +
      rep.int(seq_len(p$nRatio), length(p$tables))
    src[at] <- repeatedEach(tabs$start[p$tables], p$nRatio)
    age[at] <- rep.int(p$age, length(p$tables))
    Sx[at] <- p$Sx
  }
  out <- c(lapply(tabs$keys, function(v) v[src]), list(age = age, Sx = Sx))
  structure(out, row.names = .set_row_names(nRow), class = "data.frame")
}

# The ratios of the tables of grid g: list(tables, nRatio, age, Sx), the
# ratios table by table.
gridRatios <- function(g, cols, tabs) {
  nAge <- g$nAge
  age <- g$age
  n <- g$n
  step <- projectionStep(g, tabs$label(g$tables[1L]))
  # The first group: the intervals below the first age of a step.
  j <- match(step, age)
  nTab <- length(g$tables)
  base <- tabs$start[g$tables] - 1L
  rowOf <- function(col, r) cols[[col]][base + r]
  first <- rowOf("Lx", 1L)
  for (r in seq_len(j - 1L)[-1L]) first <- first + rowOf("Lx", r)
  rows <- list(first / (step * rowOf("lx", 1L)))
  prev <- first
  for (r in seq.int(j, length.out = nAge - j)) {
    L <- rowOf("Lx", r)
    rows[[length(rows) + 1L]] <- L / prev
    prev <- L
  }
  rows[[length(rows) + 1L]] <- rowOf("Tx", nAge) /
    rowOf("Tx", match(age[nAge] - step, age))
  list(tables = g$tables, nRatio = length(rows), age = c(0, age[j:nAge]),
       Sx = bound(rows))
}

# 5 for abridged ages, 1 for single years; anything else is an error.
projectionStep <- function(g, label) {
  age <- g$age
  nAge <- g$nAge
  closed <- seq_len(nAge - 1L)
  if (age[1L] == 0 && nAge > 1L) {
    if (all(g$n[closed] == 1)) return(1)
    five <- match(5, age)
    if (!is.na(five) && all(g$n[closed][closed >= five] == 5)) return(5)
  }
  # abridge() helps only a table that starts at 0 and has ages beyond it.
  advice <- if (age[1L] != 0)
    ": the births of a step need a table from age 0"
  else if (nAge == 1L)
    ": it has no closed interval to survive"
  else ". Use abridge() on it, with ages in 5-year groups from 5"
  stop("Argument 'lt' must hold tables from age 0 of single years or ",
       "abridged (0, 1, 5, 10, ..., or 0, 5, 10, ...), for projection steps ",
       "of 1 or 5 years; ", label, " has ages ", ageList(age), advice, ".",
       call. = FALSE)
}

# ---- shared by abridge() and survivalRatios() ---------------------------------

# Whole tables whatever their lx, as summary() reads them: lx rescaled by
# hand (and dx, Lx, Tx with it) abridges and gives ratios as before.
wholeTables <- function(lt) {
  # (`&&` would drop the grid that isWholeTables() keeps as an attribute.)
  whole <- if (inherits(lt, "lifeTable")) isWholeTables(lt, radix = NULL) else FALSE
  if (!whole)
    stop("Argument 'lt' must be a life table made by lifeTable(), with its ",
         "tables whole; got ", if (is.data.frame(lt)) paste("a data frame",
         "that is not (pass the result of lifeTable() or a subset of whole tables)")
         else kindOf(lt), ".", call. = FALSE)
  # Survivors only fall within a table: a column edited by hand that rises
  # would give negative deaths and probabilities. One comparison of
  # neighbours; the rise after an open interval is the next table's start.
  lx <- .subset2(lt, "lx")
  nRow <- length(lx)
  bad <- if (min(lx, Inf, na.rm = TRUE) < 0) which(lx < 0)[1L] else if (nRow > 1L) {
    rise <- which(lx[-1L] > lx[-nRow])
    rise[.subset2(lt, "n")[rise] != Inf][1L] + 1L
  }
  bad <- bad[!is.na(bad)]
  if (length(bad))
    stop("Column 'lx' of 'lt' must not be negative nor increase within a table; ",
         "row ", bad[1L], " has lx = ", format(lx[bad[1L]]),
         if (bad[1L] > 1L) paste(" after", format(lx[bad[1L] - 1L])), ".",
         call. = FALSE)
  invisible(attr(whole, "nAge"))
}

# The tables of a lifeTable() result in grids of shared ages and widths:
# keys (the key columns), start (each table's first row), label(t), and
# grids, each list(age, n, nAge, tables).
tablesOfGrids <- function(lt, nAge = NULL) {
  keys <- keyValues(lt)
  age <- .subset2(lt, "age")
  n <- .subset2(lt, "n")
  # nAge: the one grid wholeTables() found, tables one after another.
  bounds <- if (is.null(nAge)) resultTables(keys, age, n) else {
    end <- seq.int(nAge, by = nAge, length.out = length(age) %/% nAge)
    list(start = end - (nAge - 1L), end = end, nAge = nAge)
  }
  sizes <- bounds$end - bounds$start + 1L
  ids <- if (!is.null(bounds$nAge)) {
    list(list(nAge = bounds$nAge, tables = seq_along(bounds$start)))
  } else {
    gridIds(age, n, sizes, bounds$start)
  }
  grids <- lapply(ids, function(g) {
    rows <- bounds$start[g$tables[1L]] - 1L + seq_len(g$nAge)
    list(age = age[rows], n = n[rows], nAge = g$nAge, tables = g$tables)
  })
  list(keys = keys, start = bounds$start, grids = grids,
       label = function(t) tableOf(keys, bounds$start[t]))
}

checkAbridgeAges <- function(ages) {
  got <- if (!isNumbers(ages)) kindOf(ages)
    else if (!is.null(dim(ages)) || length(ages) == 0L) shapeOf(ages)
    else if (anyNA(ages) || !all(is.finite(ages)))
      paste(shapeOf(ages), "with missing or infinite values")
    else if (any(diff(ages) <= 0)) paste("ages", ageList(ages), "(not increasing)")
  if (!is.null(got))
    stop("Argument 'ages' must be increasing ages, such as c(0, 1, seq(5, ",
         "85, 5)), or NULL for 0, 1, 5, 10, ... up to each open age; got ",
         got, ".", call. = FALSE)
}

# The rows, within each table of grid g, that start the result's
# intervals: `ages` found among the grid's ages, or by default the first
# age, 1 and the multiples of 5, and the open age.
keptAges <- function(g, ages, label) {
  a <- g$age
  if (is.null(ages))
    return(which(seq_along(a) == 1L | seq_along(a) == g$nAge |
                 (a == 1 | a %% 5 == 0) & a > a[1L]))
  keep <- match(ages, a)
  if (ages[1L] != a[1L])
    stop("Argument 'ages' must start at each table's first age, where lx is ",
         "the radix; ", label(g$tables[1L]), " starts at ", format(a[1L]),
         ", 'ages' at ", format(ages[1L]), ".", call. = FALSE)
  if (anyNA(keep))
    stop("Argument 'ages' must hold ages of every table; ",
         label(g$tables[1L]), " has no age ", format(ages[is.na(keep)][1L]),
         " (its ages are ", ageList(a), ").", call. = FALSE)
  keep
}

# Where each row of the result comes from: src, the row of lt at its age;
# len, the rows of lt its interval gathers; width, age and the rows of the
# open intervals (last). Tables keep their order, each its plan's ages.
outputRows <- function(plan, start, nKeep) {
  nTab <- length(start)
  sizes <- integer(nTab)
  for (i in seq_along(plan)) sizes[plan[[i]]$tables] <- nKeep[i]
  # Integer counts: cumsum() is exact for them.
  ends <- cumsum(sizes)
  nRow <- if (nTab) ends[nTab] else 0L
  first <- c(0L, ends)[seq_len(nTab)]
  src <- len <- integer(nRow)
  width <- age <- numeric(nRow)
  for (p in plan) {
    k <- length(p$keep)
    tabs <- p$tables
    at <- if (length(plan) == 1L) seq_len(nRow) else
      repeatedEach(first[tabs], k) + rep.int(seq_len(k), length(tabs))
    kept <- p$age[p$keep]
    src[at] <- repeatedEach(start[tabs] - 1L, k) + rep.int(p$keep, length(tabs))
    len[at] <- rep.int(c(diff(p$keep), p$nAge + 1L - p$keep[k]), length(tabs))
    width[at] <- repeated(c(diff(kept), Inf), length(tabs))
    age[at] <- repeated(kept, length(tabs))
  }
  list(src = src, len = len, width = width, age = age, last = ends)
}

# x summed over len[i] rows from row src[i], for every i, in plain double,
# youngest row first.
intervalSums <- function(x, src, len) {
  s <- x[src]
  for (o in seq_len(max(1L, len) - 1L)) {
    more <- which(len > o)
    s[more] <- s[more] + x[src[more] + o]
  }
  s
}
