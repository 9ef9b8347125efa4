#' Which ages make a difference in life expectancy at birth
#'
#' Splits the difference in life expectancy at birth between two mortality
#' schedules, \eqn{e_0(m_2) - e_0(m_1)}, into the contributions of the age
#' intervals, for one pair of tables or many pairs at once. Life
#' expectancies are computed as in [lifeTable()], on a radix of 1.
#'
#' @section Arriaga's method:
#' Discrete and exact: with \eqn{l}, \eqn{L} and \eqn{T} of the two tables
#' (1 and 2), the closed interval starting at \eqn{x}, of width \eqn{n},
#' contributes
#' \deqn{l^1_x \left(\frac{L^2_x}{l^2_x} - \frac{L^1_x}{l^1_x}\right) +
#'   T^2_{x+n} \left(\frac{l^1_x}{l^2_x} -
#'   \frac{l^1_{x+n}}{l^2_{x+n}}\right)}{l1_x (L2_x/l2_x - L1_x/l1_x) +
#'   T2_(x+n) (l1_x/l2_x - l1_(x+n)/l2_(x+n))}
#' and the open interval
#' \eqn{l^1_x (T^2_x / l^2_x - T^1_x / l^1_x)}{l1_x (T2_x/l2_x - T1_x/l1_x)}.
#' The contributions add up to the difference in \eqn{e_0}, up to rounding.
#' Arriaga's contributions are not symmetric: swapping the tables changes
#' them, not only their sign.
#'
#' @section Horiuchi's method:
#' The rates move along the straight line from `mx1` to `mx2` in `N` equal
#' steps. At the midpoint of each step every age in turn is moved alone by
#' half its step up and half its step down, and the change in \eqn{e_0}
#' between the two is that age's share of the step; an age's contribution
#' is the sum of its shares over the steps. The contributions add up to the
#' difference in \eqn{e_0} up to an error that shrinks as \eqn{1/N^2}; `N
#' = 20` usually gives 5 or more correct digits.
#'
#' No moved schedule gets a life table of its own: each comes from the
#' table of its step's midpoint (\eqn{l}, \eqn{L}, \eqn{T} summed from the
#' oldest age down, \eqn{e = T / l}). Moving the rate of the interval
#' starting at \eqn{x}, of width \eqn{n}, to \eqn{m'} changes that
#' interval's \eqn{q}, \eqn{a} and \eqn{L} and scales every later
#' \eqn{l} alike, so
#' \deqn{e_0' = S_x + L'_x + l'_{x+n} e_{x+n}}{e0' = S_x + L'_x + l'_(x+n) e_(x+n)}
#' where \eqn{S_x} is the sum of \eqn{L} below \eqn{x}, and \eqn{q'},
#' \eqn{l'_{x+n} = (1 - q') l_x}{l'_(x+n) = (1 - q') l_x} and
#' \eqn{L'_x}{L'_x} follow the kernel's operations from \eqn{m'}. \eqn{S_x}
#' is the same for the moves up and down and drops out of their
#' difference, so an age's share of a step is
#' \eqn{(L'_x + l'_{x+n} e_{x+n})}{(L'_x + l'_(x+n) e_(x+n))} of the move up
#' minus that of the move down; in the open interval it is \eqn{l_x / m'}
#' of the move up minus that of the move down. Under a rule that ties
#' \eqn{a} to the rate at age 0 (`"hmd"` at age 0, `"cd"` at ages 0 and
#' 1-4), moving that rate moves those \eqn{a} values too, in the same
#' update. So every share takes a fixed number of operations, whatever the
#' number of ages, and only the midpoints go through the native kernel: those
#' of many pairs at once, in blocks of 131072 values (ages times schedules;
#' 256 schedules for tables of more than 512 ages). The temporaries of a
#' block are about a dozen such matrices, one megabyte each for tables of
#' up to 512 ages; beyond a few copies of `mx1` and the result, the memory
#' needed grows linearly with the ages, and not with `N` or the number of
#' pairs.
#'
#' Step \eqn{k}'s midpoint is \eqn{m_1 (N - k + 1/2)/N + m_2 (k - 1/2)/N}
#' and its half step \eqn{(m_2 - m_1) / (2N)}. With the tables swapped,
#' step \eqn{k} has the midpoint of step \eqn{N + 1 - k} to the last bit and
#' the negated half step, so the moves up and down trade places and every
#' share changes sign exactly. The shares of an age are added step
#' \eqn{k} with step \eqn{N + 1 - k} first, then these sums in order of
#' \eqn{k}, the middle step of an odd `N` last; so swapping `mx1` and
#' `mx2` changes the sign of every contribution exactly, to the last bit
#' (an age whose two rates are equal gives 0 either way).
#'
#' Every operation is an addition, subtraction, multiplication or division
#' in plain double precision, in a fixed order. So every contribution that
#' is not `NA` or `NaN`, of either method, is identical to the last bit on
#' every platform, and a pair gives the same bits alone or among many; a
#' result is `NA` or `NaN` on every machine alike, but which of the two may
#' differ. Under Horiuchi's method a pair with a missing rate is `NA` at
#' every age.
#'
#' @section The `ax` values:
#' Numbers in `ax` are held fixed: the same values serve both tables and,
#' for Horiuchi's method, every schedule between them. A rule name instead
#' is applied afresh to every schedule, as [lifeTable()] would apply it to
#' that schedule's rates. In every closed interval of either table `ax`
#' must stay below \eqn{1/m_x}{1/mx}, else \eqn{q_x}{qx} would pass 1: the
#' error names the table and the age.
#'
#' @param mx1,mx2 Central death rates of the two tables: numeric vectors
#'   (one pair) or matrices of the same shape (column `j` of `mx1` against
#'   column `j` of `mx2`), ages in rows, youngest first, the last row being
#'   the open interval. Each rate that is not finite (`NA`, `NaN`, `Inf`)
#'   must be so in both tables.
#' @param ax Years lived in each interval by those who die in it, as in
#'   [lifeTable()]: a matrix like `mx1` (column `j` serving pair `j`), a
#'   vector of one value per age, one value for every closed interval, or
#'   the name of a rule, `"midpoint"` (the default), `"hmd"` or `"cd"`.
#' @param nx Widths of the age intervals, as in [lifeTable()]; when absent,
#'   the differences of `age`.
#' @param age Ages at the start of the intervals. When absent, read from the
#'   row names of `mx1` (or its names) if they start with numbers, else
#'   built from `nx` starting at 0.
#' @param sex For the rules `"hmd"` and `"cd"`: `"male"` or `"female"`, one
#'   value for all pairs or one per pair.
#' @param method `"arriaga"` (the default) or `"horiuchi"`.
#' @param N For Horiuchi's method, the number of steps from `mx1` to `mx2`:
#'   a whole number from 1 to 2147483647. The time grows with `N` times the
#'   ages times the pairs.
#' @return The contribution of each age to \eqn{e_0(m_2) - e_0(m_1)}, in
#'   years: for vectors a vector named by the ages (the names of `mx1` if
#'   it has them), for matrices a matrix of the same shape with ages in
#'   rows and pairs in columns, named after `mx1` (or `mx2`).
#' @references Arriaga, E. E. (1984). Measuring and explaining the change
#'   in life expectancies. *Demography* 21(1), 83--96.
#'
#'   Horiuchi, S., Wilmoth, J. R. and Pletcher, S. D. (2008). A
#'   decomposition method based on a model of continuous change.
#'   *Demography* 45(4), 785--801.
#'
#'   Preston, S. H., Heuveline, P. and Guillot, M. (2001). *Demography:
#'   Measuring and Modeling Population Processes*. Blackwell. Section 3.8.
#' @seealso [lifeTable()], [lifespanVariation()].
#' @examples
#' # British females, 2018, against their rates 10% lower at every age.
#' tab <- gbrFemales2018
#' rownames(tab) <- tab$age
#' byAge <- decomposeE0(tab$mx, tab$mx * 0.9, ax = tab$ax, nx = tab$n)
#' round(tail(byAge, 15), 4)
#' Reduce(`+`, byAge) # the gain in life expectancy at birth
#'
#' hwp <- decomposeE0(tab$mx, tab$mx * 0.9, ax = tab$ax, nx = tab$n,
#'                    method = "horiuchi")
#' max(abs(hwp - byAge))
#'
#' # Many pairs: Austrian males against three other schedules, with the
#' # Coale-Demeny ax applied to each.
#' aut <- austriaMales1992
#' mx1 <- matrix(aut$mx, nrow(aut), 3, dimnames = list(aut$age, NULL))
#' mx2 <- mx1 * rep(c(0.8, 0.9, 1.1), each = nrow(aut))
#' colnames(mx2) <- c("-20%", "-10%", "+10%")
#' gain <- decomposeE0(mx1, mx2, ax = "cd", sex = "male", method = "horiuchi")
#' round(gain[1:4, ], 4)
#' @export
decomposeE0 <- function(mx1, mx2, ax = "midpoint", nx, age, sex,
                        method = c("arriaga", "horiuchi"), N = 20) {
  method <- matchMethod(method)
  for (name in c("mx1", "mx2")) {
    x <- get(name)
    if (is.data.frame(x))
      stop("Argument '", name, "' must be a vector or matrix of rates, got a ",
           "data frame; pass its column of rates, such as data$mx, or a ",
           "matrix with one table per column.", call. = FALSE)
    checkNumbers(x, name)
  }
  dims <- dim(mx1)
  if (!identical(dim(mx2), dims) || length(mx2) != length(mx1))
    stop("Arguments 'mx1' and 'mx2' must have the same shape (the same ",
         "ages and as many tables), got ", shapeOf(mx1), " and ",
         shapeOf(mx2), ".", call. = FALSE)
  shape <- rateShape(mx1, "mx1")
  isMatrix <- length(dims) == 2L
  nAge <- shape[1L]
  nCol <- shape[2L]
  if (method == "horiuchi") N <- checkSteps(N, nAge)

  names1 <- if (isMatrix) dimnames(mx1) else list(names(mx1), NULL)
  names2 <- if (isMatrix) dimnames(mx2) else list(names(mx2), NULL)
  ageNames <- if (!is.null(names1[[1L]])) names1[[1L]] else names2[[1L]]
  tableNames <- if (!is.null(names1[[2L]])) names1[[2L]] else names2[[2L]]
  grid <- ageGrid(if (missing(age)) NULL else age,
                  if (missing(nx)) NULL else nx, ageNames, nAge)
  age <- grid$age
  nxClosed <- grid$nx[seq_len(nAge - 1L)]
  tableIds <- if (isMatrix) {
    if (is.null(tableNames)) seq_len(nCol) else tableNames
  }
  where <- function(k) tableAge(k, nAge, tableIds, age)
  rule <- axSource(ax, mx1, nAge, nCol, isMatrix, tableNames, "mx1")
  sexes <- if (is.character(rule)) matchSex(if (missing(sex)) NULL else sex, nCol, rule)

  m1 <- if (is.double(mx1)) as.vector(mx1) else as.double(mx1)
  m2 <- if (is.double(mx2)) as.vector(mx2) else as.double(mx2)
  lone <- which(is.finite(m1) != is.finite(m2))
  if (length(lone)) {
    k <- lone[1L]
    stop("Rates must be finite in both tables or in neither: ", where(k),
         " has mx1 = ", format(m1[k]), " but mx2 = ", format(m2[k]), ".",
         call. = FALSE)
  }
  checkRates(m1, where)
  checkRates(m2, where)

  # The a values of each table: a rule's from its own rates, given numbers
  # one per age (serving every pair) or one per age and pair.
  if (is.character(rule)) {
    ax1 <- axFromRule(rule, m1, grid$nx, age, sexes, nAge, nCol)
    ax2 <- axFromRule(rule, m2, grid$nx, age, sexes, nAge, nCol)
  } else {
    ax1 <- ax2 <- givenAx(ax, nAge, nCol, nxClosed, where)
  }
  width <- c(nxClosed, Inf)
  full <- function(a) if (length(a) < length(m1)) rep_len(a, length(m1)) else a
  checkAxRates(full(ax1), m1, width, inTable("mx1", nAge, tableIds, age))
  checkAxRates(full(ax2), m2, width, inTable("mx2", nAge, tableIds, age))

  out <- if (method == "arriaga") {
    arriaga(m1, m2, ax1, ax2, nxClosed, nAge, nCol)
  } else {
    horiuchi(m1, m2, ax1, if (is.character(rule)) rule, sexes, nxClosed, age,
             nAge, nCol, N)
  }

  labels <- if (!is.null(ageNames)) ageNames else as.character(age)
  if (isMatrix) {
    dim(out) <- c(nAge, nCol)
    dimnames(out) <- list(labels, tableNames)
  } else {
    names(out) <- labels
  }
  out
}

# Given a values as doubles, checked: one per age (for every pair) or one
# per age and pair. The open interval's value is never read; it may be
# anything.
givenAx <- function(ax, nAge, nCol, nxClosed, where) {
  given <- if (is.double(ax)) as.vector(ax) else as.double(ax)
  if (length(given) == 1L && nAge > 1L) given <- rep.int(given, nAge)
  check <- given
  check[seq.int(nAge, length(check), by = nAge)] <- 0
  checkAx(check, rep.int(c(nxClosed, NA_real_), length(check) %/% nAge), where)
  given
}

# "'mx2', table 'f', age 95" for element k of a table of mx1 or mx2.
inTable <- function(name, nAge, ids, age) {
  label <- function(t) {
    paste0("'", name, "'", if (!is.null(ids)) paste0(", table ", if (is.character(ids))
      paste0("'", ids[t], "'") else t))
  }
  function(k) tableAge(k, nAge, ids, age, label)
}

matchMethod <- function(method) {
  choices <- c("arriaga", "horiuchi")
  if (identical(method, choices)) return("arriaga")
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
      !method %in% choices)
    stop("Argument 'method' must be \"arriaga\" or \"horiuchi\", got ",
         if (is.character(method) && length(method) == 1L)
           paste0("\"", method, "\"") else kindOf(method), ".", call. = FALSE)
  method
}

# Steps are counted in integers; with N >= 2 a step and its mirror go
# through the kernel together, so their 2 x nAge values must fit its int
# indices.
checkSteps <- function(N, nAge) {
  if (!is.numeric(N) || is.object(N) || length(N) != 1L || is.na(N) ||
      !is.finite(N) || N < 1 || N != round(N) || N > 2147483647)
    stop("Argument 'N' must be a whole number of steps from 1 to 2147483647, ",
         "such as 20; got ", if (length(N) == 1L && (is.numeric(N) || is.na(N)))
           format(N, digits = 15) else kindOf(N), ".", call. = FALSE)
  if (N >= 2 && 2 * nAge > 2147483647)
    stop("Argument 'N' must be 1 for tables of more than 1073741823 ages, ",
         "got ", format(N, digits = 15), ": the schedules of two steps of ",
         format(nAge, scientific = FALSE), " ages pass 2147483647 values.",
         call. = FALSE)
  as.double(N)
}

# ---- Arriaga ---------------------------------------------------------------

# The life tables of both sets of rates, radix 1, as lifeTable() makes them:
# survivors by the kernel's own operations, person-years above each age
# summed from the oldest age down.
arriaga <- function(m1, m2, ax1, ax2, nxClosed, nAge, nCol) {
  one <- lifeTableColumns(m1, ax1, nxClosed, NULL, nAge, nCol, 1, NULL)
  two <- lifeTableColumns(m2, ax2, nxClosed, NULL, nAge, nCol, 1, NULL)
  shape <- function(x) `dim<-`(x, c(nAge, nCol))
  l1 <- shape(one$lx)
  L1 <- shape(one$Lx)
  T1 <- shape(one$Tx)
  l2 <- shape(two$lx)
  L2 <- shape(two$Lx)
  T2 <- shape(two$Tx)
  out <- matrix(0, nAge, nCol)
  if (nAge > 1L) {
    x <- seq_len(nAge - 1L)
    up <- x + 1L
    out[x, ] <- l1[x, ] * (L2[x, ] / l2[x, ] - L1[x, ] / l1[x, ]) +
      T2[up, ] * (l1[x, ] / l2[x, ] - l1[up, ] / l2[up, ])
  }
  out[nAge, ] <- l1[nAge, ] * (T2[nAge, ] / l2[nAge, ] - T1[nAge, ] / l1[nAge, ])
  as.vector(out)
}

# ---- Horiuchi --------------------------------------------------------------

# Values (ages x midpoint schedules) in one block: a block's temporaries
# take about a dozen megabytes for tables of up to 512 ages, and grow with
# the ages beyond.
horiuchiBlock <- 131072L
horiuchiMinSchedules <- 256L

# How many leading closed intervals have a values that a rule ties to the
# rate at age 0: "hmd" moves a at age 0 with m0, "cd" at ages 0 and 1-4.
# Elsewhere a rule's a does not depend on the rates (the open interval's
# 1/m is never used: its L is l/m).
ruleReach <- c(midpoint = 0L, hmd = 1L, cd = 2L)

# The rates move along the line from m1 to m2 in N steps. The shares of the
# steps of an age are added step k with step N + 1 - k first, then those
# sums in order of k, the middle step of an odd N last. Couples of steps go
# in runs (all of them unless one pair's schedules pass a block), each run
# over blocks of pairs; the sums carry from run to run in the same order.
horiuchi <- function(m1, m2, ax, rule, sexes, nxClosed, age, nAge, nCol, N) {
  # Tables in rows, ages in columns: an age of all schedules is contiguous.
  byAge <- function(x) t(`dim<-`(x, c(nAge, nCol)))
  tab <- list(m1 = byAge(m1), m2 = byAge(m2), ax = NULL, ax1 = ax,
              rule = rule, sexes = sexes, nx = nxClosed, age = age, N = N,
              reach = if (is.null(rule)) 0L else min(ruleReach[[rule]], nAge - 1L))
  tab$half <- (tab$m2 - tab$m1) / (2 * N)
  if (length(ax) > nAge && !is.null(rule)) {
    # Past its reach a rule's a values do not depend on the rates: one per
    # age serves every schedule unless they differ between pairs.
    dim(ax) <- c(nAge, nCol)
    rows <- seq.int(tab$reach + 1L, length.out = nAge - 1L - tab$reach)
    if (isTRUE(all(ax[rows, ] == ax[rows, 1L]))) ax <- ax[, 1L]
    tab$ax1 <- ax
  }
  if (length(ax) > nAge) tab$ax <- byAge(ax)
  couples <- N %/% 2
  odd <- N %% 2 == 1
  # Long tables get blocks of at least horiuchiMinSchedules schedules, so
  # that R's per-operation cost stays small beside each age's arithmetic.
  block <- max(horiuchiBlock, horiuchiMinSchedules * nAge)
  perRun <- if (N * nAge <= block) couples else max(1, block %/% (2 * nAge))
  runs <- if (couples >= 1) seq(1, couples, by = perRun) else 1
  sums <- matrix(0, nCol, nAge)
  for (first in runs) {
    k <- if (couples >= 1) first:min(couples, first + perRun - 1) else numeric(0)
    middle <- odd && first == runs[length(runs)]
    steps <- c(k, N + 1 - k, if (middle) (N + 1) / 2)
    per <- max(1L, block %/% (length(steps) * nAge))
    for (start in blockStarts(nCol, per)) {
      cols <- start + seq_len(min(per, nCol - start))
      shares <- blockShares(tab, cols, steps, nAge)
      sums[cols, ] <- foldSteps(shares, length(cols), length(k), middle,
                                if (first > 1) sums[cols, , drop = FALSE])
    }
  }
  as.vector(t(sums))
}

# Adds the shares of the steps (rows: pairs fastest, then steps k, then
# N + 1 - k, then the middle one) to the running sums s of the pairs.
# Swapping the tables swaps step k with step N + 1 - k and negates every
# share, so the sums negate exactly.
foldSteps <- function(shares, nPair, nCouple, middle, s) {
  rows <- function(j) shares[(j - 1L) * nPair + seq_len(nPair), , drop = FALSE]
  for (j in seq_len(nCouple)) {
    both <- rows(j) + rows(nCouple + j)
    s <- if (is.null(s)) both else s + both
  }
  if (middle) {
    one <- rows(2L * nCouple + 1L)
    s <- if (is.null(s)) one else s + one
  }
  s
}

# The share of each age in each given step, for the pairs 'cols': a matrix
# of schedules (pairs fastest, then steps) x ages.
#
# Moving the rate of age x alone changes that interval's q, a and L and
# scales every later l by l'(x+1) / l(x+1), so with S the sum of L below x,
#   e0' = S + L'(x) + l'(x+1) e(x+1),   e(x+1) = T(x+1) / l(x+1)
# of the step's midpoint table. S is the same for the moves up and down and
# drops out of their difference, the share. Each move is a function of the
# midpoint and the moved rate alone, and swapping the tables gives the same
# midpoints with the moves up and down swapped, so the share negates
# exactly.
blockShares <- function(tab, cols, steps, nAge) {
  N <- tab$N
  nPair <- length(cols)
  nMid <- nPair * length(steps)
  pair <- rep.int(cols, length(steps))
  # Both weights come from exact numerators, so those of step k are those
  # of step N + 1 - k swapped.
  w1 <- rep((N - steps + 0.5) / N, each = nPair)
  w2 <- rep((steps - 0.5) / N, each = nPair)
  mid <- tab$m1[pair, , drop = FALSE] * w1 + tab$m2[pair, , drop = FALSE] * w2
  half <- tab$half[pair, , drop = FALSE]
  a <- if (!is.null(tab$ax)) tab$ax[pair, , drop = FALSE]
  near <- if (tab$reach) axNear(tab, mid, mid[, 1L], pair)
  aAt <- function(r) {
    if (r <= tab$reach) near[, r] else if (is.null(a)) tab$ax1[r] else a[, r]
  }
  if (is.null(a)) {
    aK <- rep.int(tab$ax1, nMid)
    for (r in seq_len(tab$reach)) aK[seq.int(r, by = nAge, length.out = nMid)] <- near[, r]
  } else {
    if (tab$reach) a[, seq_len(tab$reach)] <- near
    aK <- as.vector(t(a))
  }
  L <- .Call(makeLxInner_R, as.vector(t(mid)), aK, tab$nx, nAge, nMid)
  dim(L) <- c(nAge, nMid)
  L <- t(L)
  midpointShares(tab, mid, half, aAt, L, pair, nAge)
}

# The kernel's chain of survivors l of the midpoints, then from the oldest
# age down their T and each age's share.
midpointShares <- function(tab, mid, half, aAt, L, pair, nAge) {
  n <- tab$nx
  closed <- seq_len(nAge - 1L)
  l <- vector("list", nAge)
  l[[1L]] <- 1
  for (r in closed) {
    m <- mid[, r]
    a <- aAt(r)
    q <- (n[r] * m) / (((n[r] - a) * m) + 1)
    l[[r + 1L]] <- (1 - q) * l[[r]]
  }
  shares <- matrix(0, nrow(mid), nAge)
  m <- mid[, nAge]
  h <- half[, nAge]
  shares[, nAge] <- l[[nAge]] / (m + h) - l[[nAge]] / (m - h)
  T <- L[, nAge]
  for (x in rev(closed)) {
    e <- T / l[[x + 1L]]
    # No survivors past x: nothing later to scale (T is 0 or 0/0).
    none <- which(l[[x + 1L]] == 0)
    if (length(none)) e[none] <- 0
    if (x == tab$reach) eReach <- e
    m <- mid[, x]
    h <- half[, x]
    shares[, x] <- if (x == 1L && tab$reach) {
      nearShare(tab, mid, m + h, m - h, pair, eReach)
    } else {
      a <- list(aAt(x))
      perturbedTail(l[[x]], list(m + h), a, n[x], e) -
        perturbedTail(l[[x]], list(m - h), a, n[x], e)
    }
    T <- L[, x] + T
  }
  shares
}

# Person-years from age x on of a schedule whose intervals x, x + 1, ...
# (one per element of n) have rates m and a values a, from l survivors at
# x, and whose later survivors live e(x + length(n)) years each as in the
# midpoint table: the kernel's operations, interval by interval.
perturbedTail <- function(l, m, a, n, e) {
  for (j in seq_along(n)) {
    q <- (n[j] * m[[j]]) / (((n[j] - a[[j]]) * m[[j]]) + 1)
    l1 <- (1 - q) * l
    L <- ((l - l1) * a[[j]]) + (n[j] * l1)
    tail <- if (j == 1L) L else tail + L
    l <- l1
  }
  tail + l * e
}

# The share of age 0 under a rule: the moved m0 moves the a values of the
# first tab$reach intervals too, which are walked anew.
nearShare <- function(tab, mid, up, down, pair, e) {
  near <- seq_len(tab$reach)
  rates <- function(m0) c(list(m0), lapply(near[-1L], function(r) mid[, r]))
  tail <- function(m0) {
    a <- axNear(tab, mid, m0, pair)
    perturbedTail(1, rates(m0), lapply(near, function(r) a[, r]), tab$nx[near], e)
  }
  tail(up) - tail(down)
}

# The rule's a values of the first tab$reach intervals of schedules that
# are the midpoints with m0 as their rate at age 0: the rule applied to
# the first ages alone, which is all they depend on.
axNear <- function(tab, mid, m0, pair) {
  nAge <- min(ncol(mid), 3L)
  rates <- cbind(m0, mid[, seq_len(nAge)[-1L], drop = FALSE])
  sex <- if (length(tab$sexes) > 1L) tab$sexes[pair] else tab$sexes
  a <- axFromRule(tab$rule, as.vector(t(rates)), tab$nx, tab$age, sex, nAge,
                  length(m0))
  dim(a) <- c(nAge, length(m0))
  t(a[seq_len(tab$reach), , drop = FALSE])
}
