# Single years from grouped counts: the penalized composite link model.

#' Single years of age from grouped deaths and exposures
#'
#' Splits deaths and person-years of exposure given by age groups (such as
#' 0, 1-4, 5-9, ..., 85+) into single years of age up to `closeAge`, for one
#' table or many, by the penalized composite link model (Eilers 2007; Rizzi,
#' Gampe and Eilers 2015). The result is long data that [lifeTable()] takes
#' as it is.
#'
#' @section The model:
#' On the grid of single years \eqn{j} from the start of the first group to
#' `closeAge`, the grouped counts are Poisson, \eqn{y_i \sim
#' \mathrm{Poisson}(\mu_i)}{y_i ~ Poisson(mu_i)}, with
#' \deqn{\mu = C\,(e \exp(\beta))}{mu = C (e exp(beta))}
#' where \eqn{C} is the 0/1 matrix saying which year is in which group,
#' \eqn{e} an offset per year and \eqn{\beta} one coefficient per year (no
#' spline basis). The penalized log-likelihood
#' \eqn{\ell(\beta) - (\lambda/2)|D\beta|^2}{l(beta) - (lambda/2) |D beta|^2},
#' with \eqn{D} the second-order difference matrix, is maximised by Fisher
#' scoring (the iteratively reweighted least squares of Eilers 2007),
#' \eqn{(U U' + \lambda D'D)\,\delta = }{(U U' + lambda D'D) delta = score},
#' \eqn{U_{ji} = \gamma_j/\sqrt{\mu_i}}{U_ji = gamma_j / sqrt(mu_i)} for year
#' \eqn{j} of group \eqn{i}, \eqn{\gamma = e\exp(\beta)}{gamma = e exp(beta)},
#' with the step halved while it does not improve the penalized deviance.
#' In a group of zero counts, whose block of the information vanishes with
#' the fit and lets the iterations crawl, the step takes Newton's Hessian
#' instead, the diagonal of the group's fitted years; the optimum is the
#' same.
#' The open group stands for `closeAge - start + 1` single years, the last
#' of which, `closeAge`, is the open interval `closeAge`+ of the result.
#' Exposures are ungrouped first, with \eqn{e = 1}; deaths then with the
#' ungrouped exposures as the offset, so that `deaths / exposure` are the
#' model's single-year rates.
#'
#' The system is banded: \eqn{D'D} has five diagonals and \eqn{UU'} a block
#' per group, so each step factors it as \eqn{LDL'} within an envelope of
#' two years below the diagonal or to the end of the group, whichever
#' reaches further, in a loop over ages that works on all tables of a grid
#' at once. The open group's block, of rank one but as wide as the group,
#' is left out of the factor and added back by the Sherman-Morrison
#' formula.
#'
#' @section The choice of lambda:
#' By default \eqn{\lambda} is chosen for each table and each series
#' (exposure, deaths) as the one that minimises
#' \eqn{\mathrm{BIC} = \mathrm{deviance} + \log(I)\,\mathrm{ED}}{BIC =
#' deviance + log(I) ED}, with \eqn{I} the number of groups, or
#' \eqn{\mathrm{AIC} = \mathrm{deviance} + 2\,\mathrm{ED}}{AIC = deviance + 2
#' ED} (`criterion = "aic"`). ED, the effective dimension, is the trace of
#' the hat matrix \eqn{(UU' + \lambda D'D)^{-1} UU'}, computed exactly from
#' the band of the inverse (Takahashi's recursion on the factor). The
#' search runs on \eqn{\log_{10}\lambda}{log10(lambda)} over `[-2, 8]`: a
#' grid of whole powers of ten, from the smoothest down, then a
#' golden-section search over the two intervals around the best grid
#' point, to about 0.005 on the log scale.
#' A choice within 0.01 of either end gives a warning that names the
#' tables: the criterion would have gone further. `lambda` fixes it
#' instead: one number for both series, or `c(deaths = , exposure = )`.
#'
#' Limits: the model assumes a smooth curve of log counts (log rates for
#' deaths) across the years, so a sharp change inside a group, such as the
#' fall of mortality over the first year of life within a group 0-4, is
#' smoothed away; give age 0 as a group of its own. Even so, the fall from
#' the infant rate bends the curve at ages 1 to 4 (see below). The open group is
#' extrapolated by the penalty (a straight line in log rates beyond the
#' last closed group, bent by the open group's total), so its single years
#' are a guess shaped by the years below: where the true rates rise ever
#' more slowly at the oldest ages, the fitted ones come out too low from 85
#' to the late 90s, and when most deaths fall in the open group, life
#' expectancy from the single years can be some tenths of a year too high
#' (0.4 years in the vignette's example). A close age far above the oldest
#' deaths spreads the open group over years where nobody is, and with few
#' deaths in the oldest groups the straight line can climb steeply: rates
#' above 2 in the last years, where [lifeTable()]'s `ax` of one half fails
#' (close at a lower age, or take `lifeTable(closeout = "hmd")`). An open
#' group with exposure but no deaths pulls the log rates down through its
#' years: they fall towards zero there, as the data say, and life
#' expectancy from them is not meaningful. With two
#' groups the fit does not depend on lambda (the log rates are a straight
#' line through both), and the lambda reported is `NA`; with one group, or
#' when only one group of a series has a positive count, each group's count
#' is spread over its years in proportion to the offset (exposures evenly),
#' lambda again `NA`. A series whose counts are all zero gives zeros.
#'
#' @section What is kept:
#' The score equations keep each table's total of deaths and of exposure:
#' the fitted single years add up to the grouped totals, to the convergence
#' of the iterations (a relative difference of `1e-10` or less in the
#' tests). Each group's own total is kept only as closely as the penalty
#' allows, since a group's fitted count is \eqn{\mu_i}, not \eqn{y_i}: on
#' the Austrian table of [austriaMales1992] with lambda chosen by BIC, the
#' groups' exposures come back within 0.02 %, the deaths of the groups of
#' over 1000 within 0.01 %, and those of the groups of 36 to 70 deaths
#' within 2.5 % (the smaller the counts, the more of their Poisson noise is
#' smoothed away).
#'
#' Measured on the United Kingdom's tables of 1960-1962 from the Human
#' Mortality Database (women and men, closed at 100), grouped into 0, 1-4,
#' 5-9, ..., 85+ and ungrouped with BIC: the single-year rates lie within a
#' median of 2.3 % of the true ones at ages 5 to 84 (1.8 % at 20 to 84, 5 %
#' in the open group's years 85 to 99), the exposures within a median of
#' 1.3 % at 1 to 84, and life expectancy at birth and at 65 within 0.05 years of the
#' single-year tables'. Ages 1 to 4 are the exception: the smooth curve
#' coming down from the infant rate overshoots at age 1 (the rates at 1-4
#' are off by a median of 64 %, though the group's total is kept).
#'
#' @section Identical results everywhere:
#' Every sum runs in plain double precision in a fixed order and each
#' table's fit is computed on its own values alone, so a table's result does
#' not depend on the other tables, the blocks it is computed in, or the
#' workers of `cl`. The fit takes `exp()` and `log()` at every step, which
#' may differ in the last bit between platforms: then the `deaths` and
#' `exposure` columns, and the lambdas chosen, may differ in their last
#' bits too (a search may, rarely, settle on another lambda when two are
#' within rounding of each other). Series spread by the offset alone (one
#' group, or one group with a positive count) take no `exp()` or `log()`
#' and are identical everywhere. The keys and ages are identical
#' everywhere, and so is everything on one machine.
#'
#' @param data A data frame with, for each table, one row per age group: the
#'   start of the group in `age` (whole years; numbers or labels such as
#'   `"1-4"`, `"85+"`), the last group open, and the counts in `deaths` and
#'   `exposure`. A table's groups come in order of age.
#' @param by The names of the columns that tell the tables apart, or `NULL`
#'   for one table.
#' @param closeAge The open age of the result: one whole number up to 1000,
#'   not below the start of any table's open group. The open group is spread over the
#'   single years from its start to `closeAge`, the last standing for
#'   `closeAge`+.
#' @param lambda `NULL` to choose the smoothing parameter by `criterion`, one
#'   positive number for both series, or `c(deaths = , exposure = )`.
#' @param criterion `"bic"` or `"aic"` (in any case), how lambda is chosen.
#' @param cl `NULL`, or a cluster from [parallel::makeCluster()] whose
#'   workers can load velkora: the tables are shared among them, with the
#'   same results to the last bit.
#' @return A data frame with the key columns, `age` (single years from the
#'   first group's start to `closeAge`), `deaths` and `exposure`, tables in
#'   the order they first appear in `data`. Its attribute `"lambda"` is a
#'   data frame with one row per table: the key columns, then `exposure`
#'   and `deaths`, the lambda of each series (`NA` where it does not
#'   matter, see "The choice of lambda").
#' @references Eilers, P. H. C. (2007). Ill-posed problems with counts, the
#'   composite link model and penalized likelihood. *Statistical
#'   Modelling* 7, 239-254.
#'
#'   Rizzi, S., Gampe, J. and Eilers, P. H. C. (2015). Efficient estimation
#'   of smooth distributions from coarsely grouped data. *American Journal
#'   of Epidemiology* 182, 138-147.
#' @seealso [lifeTable()], which takes the result; [abridge()] for the
#'   other way, abridged tables from single years; [readHMD()] for the
#'   Human Mortality Database's counts, grouped (`5x1`) or not.
#' @examples
#' aut <- data.frame(age = austriaMales1992$age, deaths = austriaMales1992$D,
#'                   exposure = austriaMales1992$N)
#' single <- ungroupCounts(aut, closeAge = 100)
#' attr(single, "lambda")
#' lifeExpectancy(lifeTable(single))
#' lifeExpectancy(lifeTable(aut))
#' @export
ungroupCounts <- function(data, by = NULL, closeAge = 110, lambda = NULL,
                          criterion = "bic", cl = NULL) {
  if (!is.data.frame(data))
    stop("Argument 'data' must be a data frame with columns 'age', 'deaths' ",
         "and 'exposure'; got ", kindOf(data), ".", call. = FALSE)
  closeAge <- checkCloseAge(closeAge)
  lambda <- checkLambda(lambda)
  rule <- if (is.character(criterion) && length(criterion) == 1L)
    tolower(criterion)
  if (is.null(rule) || is.na(rule) || !rule %in% c("bic", "aic"))
    stop("Argument 'criterion' must be \"bic\" or \"aic\"; got ",
         if (is.character(criterion) && length(criterion) == 1L)
           paste0("\"", criterion, "\"") else kindOf(criterion), ".",
         call. = FALSE)
  criterion <- rule
  checkCluster(cl)
  input <- readGrouped(data, by)
  tabs <- longGrids(.subset(data, input$by), input$age, NULL,
                    input[c("deaths", "exposure")])
  setups <- lapply(tabs$grids, groupedSetup, closeAge = closeAge,
                   lambda = lambda, criterion = criterion)
  tasks <- ungroupTasks(tabs$grids, if (is.null(cl)) 1L else length(cl))
  # One run of blocks per worker, of about the same number of tables.
  res <- runTasks(tasks, vapply(tasks, function(task) length(task$tables), 1L),
                  ungroupBlock, setups = setups, cl = cl)
  ungroupResult(tabs, setups, tasks, res, input$by)
}

# ---- arguments and data -----------------------------------------------------

checkCloseAge <- function(closeAge) {
  if (!isNumbers(closeAge) || length(closeAge) != 1L || is.na(closeAge) ||
      !is.finite(closeAge) || closeAge != round(closeAge) || closeAge < 0 ||
      closeAge > 1000)  # one row per year: a bound well past any lifespan
    stop("Argument 'closeAge' must be one whole number of years from 0 to ",
         "1000, such as 110; got ", if (isNumbers(closeAge) && length(closeAge) == 1L)
           format(closeAge) else if (isNumbers(closeAge)) shapeOf(closeAge)
         else kindOf(closeAge), ".", call. = FALSE)
  as.double(closeAge)
}

# NULL, or c(exposure = , deaths = ) as doubles.
checkLambda <- function(lambda) {
  if (is.null(lambda)) return(NULL)
  ok <- isNumbers(lambda) && length(lambda) %in% 1:2 && is.null(dim(lambda)) &&
    !anyNA(lambda) && all(is.finite(lambda)) && all(lambda > 0)
  named <- length(lambda) == 1L ||
    setequal(names(lambda), c("deaths", "exposure")) && !anyDuplicated(names(lambda))
  if (!ok || !isTRUE(named))
    stop("Argument 'lambda' must be NULL (chosen by the criterion), one ",
         "positive, finite number, or c(deaths = , exposure = ) with two; ",
         "got ", if (isNumbers(lambda)) {
           if (length(lambda) %in% 1:2) paste0("c(", paste0(
             if (!is.null(names(lambda))) paste0(names(lambda), " = "),
             format(lambda), collapse = ", "), ")") else shapeOf(lambda)
         } else kindOf(lambda), ".", call. = FALSE)
  lambda <- as.double(lambda[if (length(lambda) == 1L) c(1L, 1L)
                             else c("exposure", "deaths")])
  c(exposure = lambda[1L], deaths = lambda[2L])
}

# The columns read and checked: key names, ages, deaths and exposure, each
# fault named by its table and group.
readGrouped <- function(data, by) {
  ageCol <- ageColumn(data)
  by <- checkBy(by, data, c("age", "deaths", "exposure", ageCol))
  ages <- readAges(.subset2(data, ageCol), ageCol, column = TRUE)
  keys <- .subset(data, by)
  where <- function(k) sub(", age ", ", group from age ",
                           rowWhere(keys, ages, k), fixed = TRUE)
  if (anyNA(ages)) {
    # The group is named by the one before it in its table, as given.
    k <- which(is.na(ages))[1L]
    id <- groupIds(keys, length(ages))
    before <- which(id[seq_len(k - 1L)] == id[k])
    stop("Column '", ageCol, "' must not hold NA: ",
         byLabel(lapply(keys, function(x) x[k]), 1L), ", ",
         if (length(before)) paste("the group after the one from age",
                                   format(ages[before[length(before)]]))
         else "its first group", " (row ", k, "), has no age.", call. = FALSE)
  }
  whole <- is.finite(ages) & ages == round(ages) & ages >= 0
  if (!all(whole)) {
    k <- which(!whole)[1L]
    stop("Column '", ageCol, "' must hold the start of each group in whole ",
         "years, not negative: ", where(k), " starts at ", format(ages[k]),
         ".", call. = FALSE)
  }
  counts <- list()
  for (col in c("deaths", "exposure")) {
    x <- numberColumn(data, col)
    if (is.null(x))
      stop("Argument 'data' must have columns 'deaths' and 'exposure'; its ",
           "columns are ", paste0("'", names(data), "'", collapse = ", "),
           ".", call. = FALSE)
    bad <- which(is.na(x) | x < 0 | x == Inf)
    if (length(bad)) {
      k <- bad[1L]
      stop("Column '", col, "' must hold counts that are finite and not ",
           "negative: ", where(k), " has ", format(x[k]), ".", call. = FALSE)
    }
    counts[[col]] <- x
  }
  bad <- which(counts$exposure == 0 & counts$deaths > 0)
  if (length(bad)) {
    k <- bad[1L]
    stop("Column 'exposure' must be positive where there are deaths: ",
         where(k), " has ", format(counts$deaths[k]), " deaths and no ",
         "exposure.", call. = FALSE)
  }
  # Each table's groups in the order of their ages, as the data give them.
  id <- groupIds(keys, length(ages))
  if (length(ages) > 1L) {
    o <- order(id, method = "radix")
    back <- ages[o][-1L] <= ages[o][-length(o)] & id[o][-1L] == id[o][-length(o)]
    if (any(back)) {
      k <- o[which(back)[1L] + 1L]
      prev <- o[which(back)[1L]]
      stop("Groups must come in order of age within each table: ", where(k),
           if (ages[k] == ages[prev]) " comes twice" else
             paste0(" comes after the group from age ", format(ages[prev])),
           if (!length(by)) paste(" (if the data hold several tables, name",
                                  "the columns that tell them apart in 'by')"),
           ".", call. = FALSE)
    }
  }
  c(list(by = by, age = ages), counts)
}

# ---- the layout of one grid of groups --------------------------------------

# Everything about the model that depends only on the groups: the years,
# the group of each, the envelope of the factor and the index vectors of
# every step. `first` are the groups' first years, 1 for the first.
pclmLayout <- function(first, nYear) {
  nGroup <- length(first)
  last <- c(first[-1L] - 1L, nYear)
  width <- last - first + 1L
  group <- rep.int(seq_len(nGroup), width)
  years <- seq_len(nYear)
  # With two closed groups or more, the open group's block, one wide
  # rank-one block, is left out of the factor and added back by the
  # Sherman-Morrison formula. The rest is positive definite: a straight
  # line, which the penalty leaves free, cannot have a weighted sum of zero
  # over each of two separate groups unless it is zero.
  split <- nGroup >= 3L
  inBand <- if (split) seq_len(nGroup - 1L) else seq_len(nGroup)
  ends <- last[group]
  if (split) ends[group == nGroup] <- years[group == nGroup]
  # Column k of the factor reaches row reach[k]: two below the diagonal
  # (the penalty) or the end of k's group (the group's block), whichever is
  # further. reach never falls, so the envelope is closed under elimination.
  reach <- pmin(nYear, pmax(years + 2L, ends))
  h <- reach - years
  # Integer counts: cumsum() is exact for them.
  off <- c(0L, cumsum(h + 1L))
  pos <- function(m, k) off[k] + (m - k) + 1L
  diagAt <- pos(years, years)
  steps <- lapply(years, function(k) {
    if (h[k] == 0L) return(NULL)
    below <- pos(k + seq_len(h[k]), k)
    pairs <- which(lower.tri(diag(h[k]), diag = TRUE), arr.ind = TRUE)
    # Row k + pairs[, 1], column k + pairs[, 2] of the trailing block.
    list(below = below, d = diagAt[k], a = pairs[, 2L], b = pairs[, 1L],
         target = pos(k + pairs[, 1L], k + pairs[, 2L]))
  })
  # The factor's update and the forward sweep's in one operation, on the
  # envelope followed by one right-hand side (the step, or the open
  # group's column) or two side by side (columns k and nYear + k).
  size <- off[nYear + 1L]
  for (k in years) {
    if (h[k] == 0L) next
    st <- steps[[k]]
    rows <- k + seq_len(h[k])
    steps[[k]]$sweep <- lapply(1:2, function(r) {
      shift <- rep(c(0L, nYear)[seq_len(r)], each = h[k])
      list(target = c(st$target, size + rows + shift),
           a = c(st$a, rep.int(seq_len(h[k]), r)),
           b = c(st$below[st$b], size + k + shift))
    })
  }
  # Back substitution: the columns m < k whose envelope holds row k.
  back <- lapply(years, function(k) {
    m <- which(years < k & reach >= k)
    at <- pos(rep.int(k, length(m)), m)
    if (!length(m)) return(NULL)
    list(list(rows = m, at = at, k = rep.int(k, length(m))),
         list(rows = c(m, m + nYear), at = c(at, at),
              k = rep(c(k, k + nYear), each = length(m))))
  })
  # Takahashi's recursion: the inverse's entries among the rows below j.
  inverse <- lapply(years, function(j) {
    if (h[j] == 0L) return(NULL)
    s <- j + seq_len(h[j])
    list(below = pos(s, j),
         sigma = outer(s, s, function(a, b) pos(pmax(a, b), pmin(a, b))))
  })
  # The blocks of U U': pairs of years of one group, lower half.
  pairs <- do.call(rbind, lapply(inBand, function(i) {
    ys <- first[i]:last[i]
    p <- which(lower.tri(diag(width[i]), diag = TRUE), arr.ind = TRUE)
    cbind(m = ys[p[, 1L]], k = ys[p[, 2L]], i = i)
  }))
  # The penalty D'D on its diagonal and two below, exact small integers.
  pen <- if (nYear >= 3L) {
    d <- matrix(0, nYear - 2L, nYear)
    for (r in seq_len(nYear - 2L)) d[r, r + 0:2] <- c(1, -2, 1)
    p <- crossprod(d)
    at <- which(row(p) >= col(p) & row(p) - col(p) <= 2L, arr.ind = TRUE)
    list(at = pos(at[, 1L], at[, 2L]), value = p[at])
  }
  # groupSums(): year `o` past the first of each group wider than o, up
  # to the widest group but the last; the rest of the last group's years
  # (the open group is often the widest by far) summed in pairs.
  upTo <- if (nGroup > 1L) max(width[-nGroup]) else 1L
  within <- lapply(seq_len(upTo - 1L), function(o) {
    i <- which(width > o)
    list(i = i, year = first[i] + o)
  })
  rest <- if (width[nGroup] > upTo) (first[nGroup] + upTo):nYear
  list(nYear = nYear, nGroup = nGroup, first = first, last = last,
       within = within, rest = rest,
       open = if (split) first[nGroup]:nYear,
       width = width, group = group, h = h, size = off[nYear + 1L],
       diag = diagAt, steps = steps, back = back, inverse = inverse,
       pairs = list(m = pairs[, "m"], k = pairs[, "k"], i = pairs[, "i"],
                    at = pos(pairs[, "m"], pairs[, "k"]),
                    twice = pairs[, "m"] != pairs[, "k"]),
       pen = pen)
}

# Per-table sums of the columns of a matrix, in pairs: the first half of
# the columns plus the second, until one is left (an odd one out waits
# at the end). A fixed order, whatever the number of tables, in a few
# operations rather than one per column.
acrossColumns <- function(x) {
  m <- ncol(x)
  while (m > 1L) {
    h <- m %/% 2L
    s <- x[, seq_len(h), drop = FALSE] + x[, h + seq_len(h), drop = FALSE]
    x <- if (m > 2L * h) cbind(s, x[, m]) else s
    m <- h + m %% 2L
  }
  x[, 1L]
}

# The groups' sums of the years' values (tables in rows), in a fixed order.
groupSums <- function(lay, gam) {
  mu <- gam[, lay$first, drop = FALSE]
  for (o in lay$within) {
    mu[, o$i] <- mu[, o$i, drop = FALSE] + gam[, o$year, drop = FALSE]
  }
  if (!is.null(lay$rest))
    mu[, lay$nGroup] <- mu[, lay$nGroup] + acrossColumns(gam[, lay$rest, drop = FALSE])
  mu
}

# D beta, the second differences, tables in rows.
secondDiff <- function(beta, nYear) {
  if (nYear < 3L) return(matrix(0, nrow(beta), 0L))
  r <- seq_len(nYear - 2L)
  (beta[, r, drop = FALSE] - 2 * beta[, r + 1L, drop = FALSE]) +
    beta[, r + 2L, drop = FALSE]
}

# D'z for z = D beta.
diffBack <- function(z, nYear) {
  if (nYear < 3L) return(matrix(0, nrow(z), nYear))
  zero <- matrix(0, nrow(z), 2L)
  zp <- cbind(zero, z, zero)
  j <- seq_len(nYear)
  (zp[, j, drop = FALSE] - 2 * zp[, j + 1L, drop = FALSE]) +
    zp[, j + 2L, drop = FALSE]
}

# The penalized deviance and its parts, for counts y (tables in rows).
pclmObjective <- function(lay, y, e, beta, lambda) {
  gam <- e * exp(beta)
  mu <- groupSums(lay, gam)
  yl <- y * log(y / mu)
  yl[y == 0] <- 0
  dev <- acrossColumns(2 * (yl - (y - mu)))
  z <- secondDiff(beta, lay$nYear)
  pen <- if (ncol(z)) acrossColumns(z * z) else numeric(nrow(beta))
  list(gam = gam, mu = mu, dev = dev, pen = pen, q = dev + lambda * pen)
}

# The system on the envelope, tables in rows: for each group i the block
# cw_i g g' of its fitted years g (cw = 1/mu for the Fisher information
# U U'), plus `dg` on the diagonal when given, plus lambda D'D.
pclmSystem <- function(lay, gam, cw, lambda, dg = NULL) {
  p <- lay$pairs
  a <- matrix(0, nrow(gam), lay$size)
  a[, p$at] <- (gam[, p$m, drop = FALSE] * gam[, p$k, drop = FALSE]) *
    cw[, p$i, drop = FALSE]
  if (!is.null(dg)) a[, lay$diag] <- a[, lay$diag, drop = FALSE] + dg
  if (!is.null(lay$pen)) {
    at <- lay$pen$at
    a[, at] <- a[, at, drop = FALSE] + outer(lambda, lay$pen$value)
  }
  a
}

# The factor of the system, with what the open group's block needs when
# it is left out of it: for A the factored part, c the open group's weight
# and g its fitted years, w = A^{-1} g, s = g'w and den = 1 + c s, so
# that the whole system's inverse is A^{-1} - (c / den) w w'. With `rhs`,
# also the solution x of the whole system for it. The forward sweep runs
# inside the factor's loop, and one back sweep serves w and x: with few
# tables, R's cost per operation sets the time.
pclmFactor <- function(lay, gam, cw, lambda, dg = NULL, rhs = NULL) {
  a <- pclmSystem(lay, gam, cw, lambda, dg)
  g <- NULL
  if (!is.null(lay$open)) {
    g <- matrix(0, nrow(gam), lay$nYear)
    g[, lay$open] <- gam[, lay$open, drop = FALSE]
  }
  both <- cbind(g, rhs)
  nRhs <- if (is.null(both)) 0L else ncol(both) %/% lay$nYear
  sol <- ldlFactorSolve(lay, a, both, nRhs)
  f <- sol$f
  x <- sol$x
  if (is.null(g)) return(list(f = f, x = x))
  w <- x[, seq_len(lay$nYear), drop = FALSE]
  s <- acrossColumns(gam[, lay$open, drop = FALSE] * w[, lay$open, drop = FALSE])
  co <- cw[, lay$nGroup]
  out <- list(f = f, w = w, s = s, co = co, den = 1 + co * s)
  if (nRhs == 2L) {
    x <- x[, lay$nYear + seq_len(lay$nYear), drop = FALSE]
    gx <- acrossColumns(gam[, lay$open, drop = FALSE] * x[, lay$open, drop = FALSE])
    out$x <- x - w * ((co * gx) / out$den)
  }
  out
}

# LDL' in place (the diagonal holds D, the envelope below it L), with the
# solves of the nRhs right-hand sides side by side in the columns of x.
# A table alone goes through plain vectors: matrix indexing costs more per
# operation, and the arithmetic is the same.
ldlFactorSolve <- function(lay, a, x, nRhs) {
  if (nrow(a) == 1L) return(ldlFactorSolveOne(lay, a, x, nRhs))
  if (!nRhs) {
    for (k in seq_len(lay$nYear)) {
      s <- lay$steps[[k]]
      if (is.null(s)) next
      l <- a[, s$below, drop = FALSE]
      lk <- l / a[, s$d]
      a[, s$below] <- lk
      a[, s$target] <- a[, s$target, drop = FALSE] -
        lk[, s$a, drop = FALSE] * l[, s$b, drop = FALSE]
    }
    return(list(f = a, x = x))
  }
  # The factor's update and the forward sweep's in one operation, on the
  # envelope followed by the right-hand sides.
  ax <- cbind(a, x)
  for (k in seq_len(lay$nYear)) {
    s <- lay$steps[[k]]
    if (is.null(s)) next
    v <- s$sweep[[nRhs]]
    l <- ax[, s$below, drop = FALSE]
    lk <- l / ax[, s$d]
    ax[, v$target] <- ax[, v$target, drop = FALSE] -
      lk[, v$a, drop = FALSE] * ax[, v$b, drop = FALSE]
    ax[, s$below] <- lk
  }
  a <- ax[, seq_len(lay$size), drop = FALSE]
  x <- ax[, lay$size + seq_len(ncol(x)), drop = FALSE]
  x <- x / a[, rep.int(lay$diag, nRhs), drop = FALSE]
  for (k in rev(seq_len(lay$nYear))) {
    b <- lay$back[[k]]
    if (is.null(b)) next
    b <- b[[nRhs]]
    x[, b$rows] <- x[, b$rows, drop = FALSE] -
      a[, b$at, drop = FALSE] * x[, b$k, drop = FALSE]
  }
  list(f = a, x = x)
}

ldlFactorSolveOne <- function(lay, a, x, nRhs) {
  dim(a) <- NULL
  dim(x) <- NULL
  if (nRhs) {
    ax <- c(a, x)
    for (k in seq_len(lay$nYear)) {
      s <- lay$steps[[k]]
      if (is.null(s)) next
      v <- s$sweep[[nRhs]]
      l <- ax[s$below]
      lk <- l / ax[s$d]
      ax[v$target] <- ax[v$target] - lk[v$a] * ax[v$b]
      ax[s$below] <- lk
    }
    a <- ax[seq_len(lay$size)]
    x <- ax[lay$size + seq_along(x)]
  } else for (k in seq_len(lay$nYear)) {
    s <- lay$steps[[k]]
    if (is.null(s)) next
    l <- a[s$below]
    lk <- l / a[s$d]
    a[s$below] <- lk
    a[s$target] <- a[s$target] - lk[s$a] * l[s$b]
  }
  if (nRhs) {
    x <- x / a[rep.int(lay$diag, nRhs)]
    for (k in rev(seq_len(lay$nYear))) {
      b <- lay$back[[k]]
      if (is.null(b)) next
      b <- b[[nRhs]]
      x[b$rows] <- x[b$rows] - a[b$at] * x[b$k]
    }
    dim(x) <- c(1L, length(x))
  }
  dim(a) <- c(1L, length(a))
  list(f = a, x = x)
}

# The trace of (U U' + lambda D'D)^{-1} U U' from the factor: the inverse
# on the envelope by Takahashi's recursion, then its products with U U'.
# With the open group's block left out of the factor, its rank-one
# correction is added in closed form: (c / den) cw_i (g_i'w)^2 off the term
# of each closed group i, and the open group's own term c s / den.
pclmED <- function(lay, fac, gam, cw) {
  f <- fac$f
  sig <- if (nrow(f) == 1L) inverseBandOne(lay, f)
         else inverseBand(lay, f)
  p <- lay$pairs
  fu <- (gam[, p$m, drop = FALSE] * gam[, p$k, drop = FALSE]) *
    cw[, p$i, drop = FALSE]
  w <- sig[, p$at, drop = FALSE] * fu
  w[, p$twice] <- 2 * w[, p$twice, drop = FALSE]
  ed <- acrossColumns(w)
  if (is.null(lay$open)) return(ed)
  closed <- seq_len(lay$nGroup - 1L)
  gw <- groupSums(lay, gam * fac$w)
  corr <- (gw[, closed, drop = FALSE] * gw[, closed, drop = FALSE]) *
    cw[, closed, drop = FALSE]
  (ed - (fac$co / fac$den) * acrossColumns(corr)) + (fac$co * fac$s) / fac$den
}

# Takahashi's recursion: the inverse of the system on the envelope, from
# its LDL' factor f.
inverseBand <- function(lay, f) {
  sig <- matrix(0, nrow(f), lay$size)
  for (j in rev(seq_len(lay$nYear))) {
    v <- lay$inverse[[j]]
    dj <- 1 / f[, lay$diag[j]]
    if (is.null(v)) {
      sig[, lay$diag[j]] <- dj
      next
    }
    lj <- f[, v$below, drop = FALSE]
    acc <- sig[, v$sigma[, 1L], drop = FALSE] * lj[, 1L]
    for (b in seq_len(ncol(lj))[-1L])
      acc <- acc + sig[, v$sigma[, b], drop = FALSE] * lj[, b]
    sig[, v$below] <- -acc
    s <- dj
    for (a in seq_len(ncol(lj))) s <- s + lj[, a] * acc[, a]
    sig[, lay$diag[j]] <- s
  }
  sig
}

# The same for a table alone, in plain vectors.
inverseBandOne <- function(lay, f) {
  dim(f) <- NULL
  sig <- numeric(lay$size)
  for (j in rev(seq_len(lay$nYear))) {
    v <- lay$inverse[[j]]
    dj <- 1 / f[lay$diag[j]]
    if (is.null(v)) {
      sig[lay$diag[j]] <- dj
      next
    }
    lj <- f[v$below]
    acc <- sig[v$sigma[, 1L]] * lj[1L]
    for (b in seq_along(lj)[-1L])
      acc <- acc + sig[v$sigma[, b]] * lj[b]
    sig[v$below] <- -acc
    s <- dj
    for (a in seq_along(lj)) s <- s + lj[a] * acc[a]
    sig[lay$diag[j]] <- s
  }
  dim(sig) <- c(1L, lay$size)
  sig
}

# Fisher scoring with step halving, for the tables in rows of y (counts by
# group) and e (offsets by year), from beta, each with its own lambda.
# Each table's iterations depend on its values alone.
pclmFit <- function(lay, y, e, lambda, beta, tol = 1e-8, maxit = 200L) {
  cur <- pclmObjective(lay, y, e, beta, lambda)
  done <- conv <- logical(nrow(y))
  total <- acrossColumns(y)
  iter <- integer(nrow(y))
  for (it in seq_len(maxit)) {
    act <- which(!done)
    if (!length(act)) break
    ya <- y[act, , drop = FALSE]
    ea <- e[act, , drop = FALSE]
    ba <- beta[act, , drop = FALSE]
    la <- lambda[act]
    gam <- cur$gam[act, , drop = FALSE]
    mu <- cur$mu[act, , drop = FALSE]
    score <- gam * ((ya / mu)[, lay$group, drop = FALSE] - 1) -
      la * diffBack(secondDiff(ba, lay$nYear), lay$nYear)
    # Fisher's information, but Newton's Hessian in the groups of zero
    # counts: there it is diagonal, the fitted years themselves, while the
    # information's block of rank one lets the iterations crawl.
    zero <- ya == 0
    cw <- 1 / mu
    cw[zero] <- 0
    dg <- if (any(zero)) (gam * (zero * 1)[, lay$group, drop = FALSE])
    step <- pclmFactor(lay, gam, cw, la, dg, score)$x
    # Halve the steps that do not lower the penalized deviance (to its
    # rounding: near the optimum a step changes it by less); a step that
    # still does not after 40 halvings is at the optimum to rounding.
    q0 <- cur$q[act]
    noise <- 1e-12 * abs(q0) + 1e-13 * total[act]
    size <- abs(step)[cbind(seq_along(act), max.col(abs(step), "first"))]
    scale <- pmax(1, abs(ba)[cbind(seq_along(act), max.col(abs(ba), "first"))])
    todo <- seq_along(act)
    for (half in 0:40) {
      nb <- ba[todo, , drop = FALSE] + step[todo, , drop = FALSE]
      trial <- pclmObjective(lay, ya[todo, , drop = FALSE],
                             ea[todo, , drop = FALSE], nb, la[todo])
      ok <- !is.na(trial$q) & trial$q <= q0[todo] + noise[todo]
      if (any(ok)) {
        t <- todo[ok]
        rows <- act[t]
        beta[rows, ] <- nb[ok, , drop = FALSE]
        cur$gam[rows, ] <- trial$gam[ok, , drop = FALSE]
        cur$mu[rows, ] <- trial$mu[ok, , drop = FALSE]
        cur$dev[rows] <- trial$dev[ok]
        cur$pen[rows] <- trial$pen[ok]
        cur$q[rows] <- trial$q[ok]
        done[rows] <- size[t] < tol * scale[t]
        conv[rows] <- done[rows]
      }
      todo <- todo[!ok]
      if (!length(todo)) break
      if (half == 40L) {
        done[act[todo]] <- TRUE
        conv[act[todo]] <- size[todo] < 1e-5 * scale[todo]
        break
      }
      step[todo, ] <- step[todo, , drop = FALSE] / 2
    }
    iter[act] <- it
  }
  cur$beta <- beta
  cur$converged <- conv
  cur$iter <- iter
  cur
}

# The fit with its criterion: deviance plus `weight` times ED.
pclmEvaluate <- function(lay, y, e, lambda, beta, weight) {
  fit <- pclmFit(lay, y, e, lambda, beta)
  cw <- 1 / fit$mu
  fit$ed <- pclmED(lay, pclmFactor(lay, fit$gam, cw, lambda), fit$gam, cw)
  fit$crit <- fit$dev + weight * fit$ed
  fit
}

# The search range of log10(lambda).
lambdaRange <- c(-2, 8)

# Lambda for each table (rows) by the criterion: the grid of whole powers
# of ten from the top down, each fit starting from the one before, then
# golden sections around the best, each fit starting from the best so far.
pclmSearch <- function(lay, y, e, weight, beta) {
  nTab <- nrow(y)
  grid <- seq(lambdaRange[2L], lambdaRange[1L], by = -1)
  best <- NULL
  bestAt <- rep(NA_real_, nTab)
  for (g in grid) {
    fit <- pclmEvaluate(lay, y, e, rep(10^g, nTab), beta, weight)
    beta <- fit$beta
    better <- if (is.null(best)) rep(TRUE, nTab) else lower(fit$crit, best$crit)
    best <- takeFit(best, fit, better)
    bestAt[better] <- g
  }
  lo <- pmax(lambdaRange[1L], bestAt - 1)
  hi <- pmin(lambdaRange[2L], bestAt + 1)
  ratio <- (sqrt(5) - 1) / 2
  x1 <- hi - ratio * (hi - lo)
  x2 <- lo + ratio * (hi - lo)
  f1 <- pclmEvaluate(lay, y, e, 10^x1, best$beta, weight)
  f2 <- pclmEvaluate(lay, y, e, 10^x2, f1$beta, weight)
  at <- bestAt
  for (fit in list(list(f1, x1), list(f2, x2))) {
    better <- lower(fit[[1L]]$crit, best$crit)
    best <- takeFit(best, fit[[1L]], better)
    at[better] <- fit[[2L]][better]
  }
  for (it in seq_len(12L)) {
    left <- !lower(f2$crit, f1$crit)
    hi[left] <- x2[left]
    lo[!left] <- x1[!left]
    nx1 <- ifelse(left, hi - ratio * (hi - lo), x2)
    nx2 <- ifelse(left, x1, lo + ratio * (hi - lo))
    xNew <- ifelse(left, nx1, nx2)
    fNew <- pclmEvaluate(lay, y, e, 10^xNew, best$beta, weight)
    nf1 <- takeFit(f2, fNew, left)
    f2 <- takeFit(fNew, f1, left)
    f1 <- nf1
    x1 <- nx1
    x2 <- nx2
    better <- lower(fNew$crit, best$crit)
    best <- takeFit(best, fNew, better)
    at[better] <- xNew[better]
  }
  best$lambda <- 10^at
  best$edge <- at - lambdaRange[1L] < 0.01 | lambdaRange[2L] - at < 0.01
  best
}

lower <- function(a, b) !is.na(a) & (is.na(b) | a < b)

# The rows of `fit` where `take`, the rest from `old`.
takeFit <- function(old, fit, take) {
  if (is.null(old)) return(fit)
  if (!any(take)) return(old)
  for (name in c("beta", "gam", "mu")) old[[name]][take, ] <- fit[[name]][take, , drop = FALSE]
  for (name in c("dev", "pen", "q", "ed", "crit", "converged", "iter"))
    old[[name]][take] <- fit[[name]][take]
  old
}

# One series of a block: counts y by group (tables in rows), offsets e by
# year; lambda fixed (one number) or NULL to choose. Returns the fitted
# years, the lambdas and the tables whose choice is on an edge or whose fit
# did not converge.
ungroupSeries <- function(lay, y, e, lambda, weight) {
  nTab <- nrow(y)
  out <- matrix(0, nTab, lay$nYear)
  used <- rep(NA_real_, nTab)
  edge <- logical(nTab)
  failed <- logical(nTab)
  positive <- y > 0
  nPos <- acrossColumns(positive * 1)
  # One positive group or none: each group spread by the offset.
  spread <- which(nPos < 2)
  if (length(spread)) {
    es <- e[spread, , drop = FALSE]
    tot <- groupSums(lay, es)
    share <- y[spread, , drop = FALSE] / tot
    share[y[spread, , drop = FALSE] == 0] <- 0
    out[spread, ] <- es * share[, lay$group, drop = FALSE]
  }
  fitted <- which(nPos >= 2)
  if (length(fitted)) {
    yf <- y[fitted, , drop = FALSE]
    ef <- e[fitted, , drop = FALSE]
    # The overall rate, the same in every year, to start from.
    rate <- acrossColumns(yf) / acrossColumns(ef)
    beta <- matrix(log(rate), length(fitted), lay$nYear)
    if (lay$nGroup < 3L) {
      fit <- pclmFit(lay, yf, ef, rep(1, length(fitted)), beta)
    } else if (is.null(lambda)) {
      fit <- pclmSearch(lay, yf, ef, weight, beta)
      used[fitted] <- fit$lambda
      edge[fitted] <- fit$edge
    } else {
      fit <- pclmFit(lay, yf, ef, rep(lambda, length(fitted)), beta)
      used[fitted] <- lambda
    }
    out[fitted, ] <- fit$gam
    failed[fitted] <- !fit$converged
  }
  list(years = out, lambda = used, edge = edge, failed = failed)
}

# ---- tables, blocks and workers ---------------------------------------------

# What a grid of tables needs for its fits: the layout of its groups on
# the single years to closeAge.
groupedSetup <- function(g, closeAge, lambda, criterion) {
  if (closeAge < g$age[g$nAge])
    stop("Argument 'closeAge' must not be below the start of any table's ",
         "open group: ", g$label(1L), " has its open group from age ",
         format(g$age[g$nAge]), ", and closeAge is ", format(closeAge), ".",
         call. = FALSE)
  first <- as.integer(g$age - g$age[1L]) + 1L
  nYear <- as.integer(closeAge - g$age[1L]) + 1L
  list(layout = pclmLayout(first, nYear), ages = g$age[1L] + seq_len(nYear) - 1,
       lambda = lambda, weight = if (criterion == "bic") log(g$nAge) else 2)
}

# Blocks of at most 256 tables of one grid; smaller so that each of
# `workers` gets some of a grid's tables.
ungroupTasks <- function(grids, workers) {
  tasks <- list()
  for (gi in seq_along(grids)) {
    g <- grids[[gi]]
    n <- length(g$tables)
    per <- max(1L, min(256L, ceiling(n / workers)))
    for (s in blockStarts(n, per)) {
      t <- s + seq_len(min(per, n - s))
      cols <- rep.int((t - 1L) * g$nAge, g$nAge) +
        rep(seq_len(g$nAge), each = length(t))
      # Tables in rows: deaths and exposure as length(t) x nAge.
      tasks[[length(tasks) + 1L]] <- list(
        grid = gi, tables = t,
        deaths = matrix(g$deaths[cols], length(t)),
        exposure = matrix(g$exposure[cols], length(t)))
    }
  }
  tasks
}

# Exposures with offset 1, then deaths with the fitted exposures.
ungroupBlock <- function(task, setups) {
  s <- setups[[task$grid]]
  lay <- s$layout
  n <- length(task$tables)
  one <- matrix(1, n, lay$nYear)
  ex <- ungroupSeries(lay, task$exposure, one, s$lambda[["exposure"]], s$weight)
  de <- ungroupSeries(lay, task$deaths, ex$years, s$lambda[["deaths"]], s$weight)
  list(exposure = ex, deaths = de)
}

# The long result in table order, with the lambdas; warnings for choices
# on the edge of the search and fits that did not converge.
ungroupResult <- function(tabs, setups, tasks, res, by) {
  nTab <- tabs$nTab
  lam <- matrix(NA_real_, nTab, 2L, dimnames = list(NULL, c("exposure", "deaths")))
  edge <- failed <- list(exposure = integer(0), deaths = integer(0))
  # Each block's years table by table (its matrices transposed), the
  # blocks one after another; then the tables put in order.
  ids <- nYears <- vector("list", length(tasks))
  values <- list(age = ids, deaths = ids, exposure = ids)
  for (b in seq_along(tasks)) {
    gi <- tasks[[b]]$grid
    tabIds <- tabs$grids[[gi]]$tables[tasks[[b]]$tables]
    r <- res[[b]]
    for (s in c("exposure", "deaths")) {
      lam[tabIds, s] <- r[[s]]$lambda
      edge[[s]] <- c(edge[[s]], tabIds[r[[s]]$edge])
      failed[[s]] <- c(failed[[s]], tabIds[r[[s]]$failed])
      values[[s]][[b]] <- as.vector(t(r[[s]]$years))
    }
    ages <- setups[[gi]]$ages
    values$age[[b]] <- rep.int(ages, length(tabIds))
    ids[[b]] <- tabIds
    nYears[[b]] <- rep.int(length(ages), length(tabIds))
  }
  ids <- as.integer(unlist(ids))
  nYears <- as.integer(unlist(nYears))
  # Integer counts: cumsum() is exact for them.
  starts <- c(0L, cumsum(nYears))[seq_along(nYears)]
  o <- order(ids)
  rows <- rep.int(starts[o], nYears[o]) + sequence(nYears[o])
  which <- function(t) if (length(t) == 1L) tabs$label(t) else
    paste0(length(t), " tables, first ", tabs$label(min(t)))
  for (s in c("exposure", "deaths")) {
    if (length(edge[[s]]))
      warning("The lambda chosen for ", s, " is at the edge of the search ",
              "range (10^", lambdaRange[1L], " to 10^", lambdaRange[2L], ") in ",
              which(edge[[s]]), ": the criterion would have gone further. ",
              "Pass 'lambda' to fix it.", call. = FALSE)
    if (length(failed[[s]]))
      warning("The fit of ", s, " did not converge in ", which(failed[[s]]),
              ".", call. = FALSE)
  }
  out <- list()
  rowTab <- rep.int(seq_len(nTab), nYears[o])
  for (col in by) out[[col]] <- tabs$keys[[col]][rowTab]
  for (col in c("age", "deaths", "exposure"))
    out[[col]] <- as.double(unlist(values[[col]]))[rows]
  out <- as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
  lambdas <- as.data.frame(c(tabs$keys, list(exposure = unname(lam[, 1L]),
                                             deaths = unname(lam[, 2L]))),
                           stringsAsFactors = FALSE, optional = TRUE)
  row.names(lambdas) <- NULL
  attr(out, "lambda") <- lambdas
  out
}
