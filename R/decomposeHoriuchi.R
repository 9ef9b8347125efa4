# Horiuchi's method for life expectancy: each moved schedule's e from its
# step's midpoint table in a fixed number of operations, for every cause at
# every age; and the runs of steps and blocks of pairs that every Horiuchi
# path shares.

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

# The rates move along the line from side 1 to side 2 in N steps. The
# shares of a parameter are added step k with step N + 1 - k first, then
# those sums in order of k, the middle step of an odd N last. Couples of
# steps go in runs (all of them unless one pair's schedules pass a block of
# `block` values, `width` per midpoint), each run over blocks of pairs; the
# sums carry from run to run in the same order. shares(cols, steps) gives
# a matrix of schedules (pairs fastest, then steps) x nParam. The result:
# nCol x nParam.
horiuchiSteps <- function(nCol, nParam, N, width, block, shares) {
  couples <- N %/% 2
  odd <- N %% 2 == 1
  perRun <- if (N * width <= block) couples else max(1, block %/% (2 * width))
  runs <- if (couples >= 1) seq(1, couples, by = perRun) else 1
  sums <- matrix(0, nCol, nParam)
  for (first in runs) {
    k <- if (couples >= 1) first:min(couples, first + perRun - 1) else numeric(0)
    middle <- odd && first == runs[length(runs)]
    steps <- c(k, N + 1 - k, if (middle) (N + 1) / 2)
    per <- max(1L, block %/% (length(steps) * width))
    for (start in blockStarts(nCol, per)) {
      cols <- start + seq_len(min(per, nCol - start))
      sums[cols, ] <- foldSteps(shares(cols, steps), length(cols), length(k),
                                middle, if (first > 1) sums[cols, , drop = FALSE])
    }
  }
  sums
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

# Contributions to e (at the first age) of every cause at every age of nCol
# pairs: nAge x nCause x nCol values. c1, c2: lists of cause rates, nAge x
# nCol each. aSpec: list(rule, sex, a), the rule applied to every schedule
# (a: its values on side 1, nAge x nCol, which past the rule's reach do not
# depend on the rates), or list(a1, a2, weights), each side's numbers,
# which move with the rates where they differ (see movingA()).
horiuchi <- function(c1, c2, aSpec, nxClosed, age, nAge, nCol, N) {
  # Tables in rows, ages in columns: an age of all schedules is contiguous.
  byAge <- function(x) t(`dim<-`(x, c(nAge, nCol)))
  nCause <- length(c1)
  tab <- list(m1 = lapply(c1, byAge), m2 = lapply(c2, byAge), nCause = nCause,
              rule = aSpec$rule, sexes = aSpec$sex, nx = nxClosed, age = age,
              N = N, reach = 0L, ax = NULL, ax1 = NULL)
  tab$half <- Map(halfStep, tab$m1, tab$m2, N)
  closed <- seq_len(nAge - 1L)
  if (!is.null(tab$rule)) {
    tab$reach <- min(ruleReach[[tab$rule]], nAge - 1L)
    a <- aSpec$a
  } else if (isTRUE(all(aSpec$a1[closed, ] == aSpec$a2[closed, ]))) {
    a <- aSpec$a1
  } else {
    a <- NULL
    tab <- c(tab, movingA(aSpec, byAge, N, nCause))
  }
  if (!is.null(a)) {
    # A values the same in every pair serve every schedule as one per age
    # (past a rule's reach, where they do not depend on the rates).
    rows <- seq.int(tab$reach + 1L, length.out = nAge - 1L - tab$reach)
    if (isTRUE(all(a[rows, ] == a[rows, 1L]))) tab$ax1 <- a[, 1L] else tab$ax <- byAge(a)
  }
  width <- nAge * nCause
  block <- max(horiuchiBlock, horiuchiMinSchedules * width)
  sums <- horiuchiSteps(nCol, width, N, width, block, function(cols, steps)
    blockShares(tab, cols, steps, nAge))
  as.vector(t(sums))
}

# Half of a step from rates x to y, (y - x) / (2 N); 0 where both are the
# same infinite rate (an open interval whose survivors all die at once),
# which no step moves: its share is then 0 rather than Inf - Inf.
halfStep <- function(x, y, N) {
  h <- (y - x) / (2 * N)
  still <- which(is.infinite(x) & x == y)
  if (length(still)) h[still] <- 0
  h
}

# Each side's a values moving on the straight line with the rates where
# they differ: at a step's midpoint a is at the same point of its line, and
# a step of cause c at age x moves a_x by the cause's weight (see
# causeWeights()) times a's half step. Ages with the same a on both sides
# keep it.
movingA <- function(aSpec, byAge, N, nCause) {
  a1 <- byAge(aSpec$a1)
  a2 <- byAge(aSpec$a2)
  same <- a1 == a2
  same[is.na(same)] <- FALSE
  aHalf <- (a2 - a1) / (2 * N)
  aHalf[same] <- 0
  list(a1 = a1, a2 = a2, aSame = same, aHalf = aHalf,
       aWeights = if (nCause > 1L) lapply(aSpec$weights, byAge))
}

# The share of each cause at each age in each given step, for the pairs
# 'cols': a matrix of schedules (pairs fastest, then steps) x (ages, then
# causes).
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
  pair <- rep.int(cols, length(steps))
  # Both weights come from exact numerators, so those of step k are those
  # of step N + 1 - k swapped.
  w1 <- rep((N - steps + 0.5) / N, each = nPair)
  w2 <- rep((steps - 0.5) / N, each = nPair)
  rows <- function(x) x[pair, , drop = FALSE]
  midC <- Map(function(x, y) rows(x) * w1 + rows(y) * w2, tab$m1, tab$m2)
  mid <- Reduce(`+`, midC)
  halfC <- lapply(tab$half, rows)
  a <- midpointA(tab, mid, pair, w1, w2, nAge)
  L <- .Call(makeLxInner_R, as.vector(t(mid)), a$values, tab$nx, nAge,
             length(pair))
  dim(L) <- c(nAge, length(pair))
  # The all-cause rate at age x with cause c moved up (s = 1) or down, the
  # causes added in their order.
  moved <- function(c, x, s) {
    m <- if (s > 0) midC[[c]][, x] + halfC[[c]][, x] else midC[[c]][, x] - halfC[[c]][, x]
    if (tab$nCause == 1L) return(m)
    out <- if (c == 1L) m else midC[[1L]][, x]
    for (j in seq_len(tab$nCause)[-1L]) out <- out + if (j == c) m else midC[[j]][, x]
    out
  }
  midpointShares(tab, mid, moved, a, t(L), pair, nAge)
}

# The a values of the midpoints of a block: `values` for the kernel
# (column-major), at(r) those of age r of every schedule, and moved(c, x,
# s) those of age x with cause c moved up (s = 1) or down.
midpointA <- function(tab, mid, pair, w1, w2, nAge) {
  nMid <- length(pair)
  if (!is.null(tab$aHalf)) {
    a1 <- tab$a1[pair, , drop = FALSE]
    a <- a1 * w1 + tab$a2[pair, , drop = FALSE] * w2
    same <- which(tab$aSame[pair, , drop = FALSE])
    a[same] <- a1[same]
    half <- tab$aHalf[pair, , drop = FALSE]
    moved <- function(c, x, s) {
      h <- if (tab$nCause == 1L) half[, x] else half[, x] * tab$aWeights[[c]][pair, x]
      if (s > 0) a[, x] + h else a[, x] - h
    }
    return(list(values = as.vector(t(a)), at = function(r) a[, r], moved = moved))
  }
  a <- if (!is.null(tab$ax)) tab$ax[pair, , drop = FALSE]
  near <- if (tab$reach) axNear(tab, mid, mid[, 1L], pair)
  at <- function(r) {
    if (r <= tab$reach) near[, r] else if (is.null(a)) tab$ax1[r] else a[, r]
  }
  if (is.null(a)) {
    values <- rep.int(tab$ax1, nMid)
    for (r in seq_len(tab$reach))
      values[seq.int(r, by = nAge, length.out = nMid)] <- near[, r]
  } else {
    if (tab$reach) a[, seq_len(tab$reach)] <- near
    values <- as.vector(t(a))
  }
  list(values = values, at = at, moved = function(c, x, s) at(x))
}

# The kernel's chain of survivors l of the midpoints, then from the oldest
# age down their T and each cause's share at each age.
midpointShares <- function(tab, mid, moved, a, L, pair, nAge) {
  n <- tab$nx
  closed <- seq_len(nAge - 1L)
  causes <- seq_len(tab$nCause)
  l <- vector("list", nAge)
  l[[1L]] <- 1
  for (r in closed) {
    m <- mid[, r]
    q <- (n[r] * m) / (((n[r] - a$at(r)) * m) + 1)
    l[[r + 1L]] <- (1 - q) * l[[r]]
  }
  shares <- matrix(0, nrow(mid), nAge * tab$nCause)
  col <- function(c, x) (c - 1L) * nAge + x
  for (c in causes)
    shares[, col(c, nAge)] <- l[[nAge]] / moved(c, nAge, 1) -
      l[[nAge]] / moved(c, nAge, -1)
  T <- L[, nAge]
  for (x in rev(closed)) {
    e <- T / l[[x + 1L]]
    # No survivors past x: nothing later to scale (T is 0 or 0/0).
    none <- which(l[[x + 1L]] == 0)
    if (length(none)) e[none] <- 0
    if (x == tab$reach) eReach <- e
    for (c in causes) {
      up <- moved(c, x, 1)
      down <- moved(c, x, -1)
      shares[, col(c, x)] <- if (x == 1L && tab$reach) {
        nearShare(tab, mid, up, down, pair, eReach)
      } else {
        perturbedTail(l[[x]], list(up), list(a$moved(c, x, 1)), n[x], e) -
          perturbedTail(l[[x]], list(down), list(a$moved(c, x, -1)), n[x], e)
      }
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
