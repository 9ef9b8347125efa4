# Decompositions by cause and of the lifespan measures: the causes' weights,
# and Horiuchi's method with every moved schedule through the kernel, for
# the measures that need a whole table of each.

# ---- causes ----------------------------------------------------------------

# The share of each cause in the change of the all-cause rate at each age,
# as Arriaga's split uses it: (r2_c - r1_c) / D with D the causes' changes
# added in list order. Where D is 0 (the all-cause rate does not change),
# each cause's share of the two tables' rates, (r1_c + r2_c) / sum over
# causes; where the rates are 0 on both sides too, equal shares. c1 and c2
# are lists of cause rates of the same length; the result is a list like
# them.
causeWeights <- function(c1, c2) {
  nCause <- length(c1)
  change <- Map(`-`, c2, c1)
  total <- Reduce(`+`, change)
  both <- Map(`+`, c1, c2)
  level <- Reduce(`+`, both)
  still <- which(total == 0)
  idle <- which(total == 0 & level == 0)
  # An infinite rate on both sides (an open interval where all die at
  # once) does not change: the causes at Inf share its contribution, 0.
  endless <- which(is.infinite(level) & is.nan(total))
  lapply(seq_len(nCause), function(c) {
    w <- change[[c]] / total
    w[still] <- both[[c]][still] / level[still]
    w[idle] <- 1 / nCause
    if (length(endless)) {
      inf <- is.infinite(both[[c]][endless])
      w[endless] <- inf / Reduce(`+`, lapply(both, function(b) is.infinite(b[endless])))
    }
    w
  })
}

# ---- the lifespan measures of many schedules ---------------------------------

# A measure maps a block of schedules (rates and a values, nAge x nSched,
# column-major, and their person-years L from the kernel) to one value per
# schedule, by the sums lifespanVariation() makes, from the first age.
measureFunction <- function(measure, age, nxClosed, nAge) {
  width <- c(nxClosed, Inf)
  if (measure %in% c("e0", "ex"))
    # Life expectancy at the first age (l = 1): L added from the oldest age
    # down, as T is.
    return(function(L, m, a, nSched) {
      dim(L) <- c(nAge, nSched)
      t <- L[nAge, ]
      for (r in rev(seq_len(nAge - 1L))) t <- L[r, ] + t
      t
    })
  function(L, m, a, nSched) {
    cols <- scheduleColumns(L, m, a, width, nAge, nSched)
    if (measure %in% classicMeasures) {
      variationMeasures(age, width, cols$ax, cols$lx, cols$dx, cols$ex, nAge,
                        nSched, 1L)[[measure]]
    } else {
      variationAt(age, width, cols$ax, cols$lx, cols$dx, cols$ex, nAge, nSched,
                  1L, measure)[[measure]]
    }
  }
}

# The columns lifespanVariation() reads, on a radix of 1, by lifeTable()'s
# operations: l along the chain of survivors, d = l - l', T added from the
# oldest age down, e = T / l, and a = 1 / m in the open interval.
scheduleColumns <- function(L, m, a, width, nAge, nSched) {
  open <- seq.int(nAge, by = nAge, length.out = nSched)
  p <- 1 - (width * m) / (((width - a) * m) + 1)
  dim(p) <- dim(L) <- c(nAge, nSched)
  chain <- vector("list", nAge + 1L)
  chain[[1L]] <- l <- rep.int(1, nSched)
  for (r in seq_len(nAge - 1L)) chain[[r + 1L]] <- l <- p[r, ] * l
  chain[[nAge + 1L]] <- numeric(nSched)
  sums <- vector("list", nAge)
  sums[[nAge]] <- t <- L[nAge, ]
  for (r in rev(seq_len(nAge - 1L))) sums[[r]] <- t <- L[r, ] + t
  lx <- as.vector(do.call(rbind, chain[seq_len(nAge)]))
  dx <- lx - as.vector(do.call(rbind, chain[-1L]))
  a[open] <- 1 / m[open]
  list(ex = as.vector(do.call(rbind, sums)) / lx, ax = a, dx = dx, lx = lx)
}

# Doubles of moved schedules in one block: small enough that the block's
# vectors are reused from the heap rather than mapped afresh.
engineValues <- 2^15

# Contributions of parameters that move on the straight line from one side
# to the other: the rate of each cause at each age. c1 and c2 are lists of
# cause rates, nAge x nPair matrices; the all-cause rate of a schedule is
# its causes' rates added in list order. aSpec as horiuchi() takes it: a
# rule applied to every schedule's all-cause rates, or each side's numbers,
# which move with the rates where they differ. The result: (ages x causes)
# x pairs.
horiuchiEngine <- function(c1, c2, aSpec, nxClosed, age, nAge, N, measure) {
  nPair <- ncol(c1[[1L]])
  nParam <- nAge * length(c1)
  width <- 2 * nParam * nAge
  sums <- horiuchiSteps(nPair, nParam, N, width, engineValues, function(pairs, steps)
    engineShares(c1, c2, aSpec, pairs, steps, N, nxClosed, age, nAge, measure))
  t(sums)
}

# The change in the measure that each parameter brings in each of the
# given steps, for the given pairs: a matrix of midpoints (pairs fastest,
# then steps) x parameters. A step's midpoint has every cause's rate at
# r1 (N - k + 1/2) / N + r2 (k - 1/2) / N; parameter (c, x) moves cause c
# at age x alone by half its step, (r2 - r1) / (2 N), up and down.
# Schedules are laid out with the parameter running slowest, then up before
# down, then the midpoints, all in one call of the kernel.
engineShares <- function(c1, c2, aSpec, pairs, steps, N, nxClosed, age, nAge,
                         measure) {
  nCause <- length(c1)
  nParam <- nAge * nCause
  nMid <- length(steps) * length(pairs)
  byStep <- rep.int(pairs, length(steps))
  pick <- function(x) x[, byStep, drop = FALSE]
  # Exact numerators: step k's weights are step N + 1 - k's swapped.
  w1 <- rep((N - steps + 0.5) / N, each = nAge * length(pairs))
  w2 <- rep((steps - 0.5) / N, each = nAge * length(pairs))
  midC <- lapply(seq_len(nCause), function(c) pick(c1[[c]]) * w1 + pick(c2[[c]]) * w2)
  halfC <- lapply(seq_len(nCause), function(c) halfStep(pick(c1[[c]]), pick(c2[[c]]), N))
  mid <- Reduce(`+`, midC)
  group <- 2L * nMid
  nSched <- group * nParam
  # Positions of the moved rates: row x of the up columns of parameter x,
  # midpoint fastest; the cause's block and the down columns are offsets.
  up <- (rep((seq_len(nAge) - 1) * group, each = nMid) + seq_len(nMid) - 1) *
    nAge + rep(seq_len(nAge), each = nMid)
  down <- nMid * nAge
  causeBlock <- nAge * group * nAge
  sched <- rep.int(as.vector(mid), 2L * nParam)
  for (c in seq_len(nCause)) {
    # The all-cause rates with cause c moved, its causes added in order.
    moved <- function(x) Reduce(`+`, replace(midC, c, list(x)))
    at <- up + (c - 1) * causeBlock
    sched[at] <- t(moved(midC[[c]] + halfC[[c]]))
    sched[at + down] <- t(moved(midC[[c]] - halfC[[c]]))
  }
  pair <- byStep[rep.int(seq_len(nMid), 2L * nParam)]
  ax <- if (!is.null(aSpec$rule)) {
    sex <- if (length(aSpec$sex) > 1L) aSpec$sex[pair] else aSpec$sex
    axFromRule(aSpec$rule, sched, nxClosed, age, sex, nAge, nSched)
  } else {
    movingAx(aSpec, pick, w1, w2, N, up, down, causeBlock, nCause, nParam)
  }
  L <- .Call(makeLxInner_R, sched, ax, nxClosed, nAge, as.integer(nSched))
  value <- measure(L, sched, ax, nSched)
  # Moves up less moves down, kept a matrix for one midpoint or parameter.
  dim(value) <- c(nMid, 2L * nParam)
  up <- seq.int(1L, by = 2L, length.out = nParam)
  value[, up, drop = FALSE] - value[, up + 1L, drop = FALSE]
}

# The a values of every schedule when the two sides' numbers differ: the
# midpoint's a on the straight line (a1 itself where a1 = a2), and at the
# moved age a moved with the rate.
movingAx <- function(aSpec, pick, w1, w2, N, up, down, causeBlock, nCause,
                     nParam) {
  a1 <- pick(aSpec$a1)
  a2 <- pick(aSpec$a2)
  if (identical(a1, a2)) return(rep.int(as.vector(a1), 2L * nParam))
  aMid <- a1 * w1 + a2 * w2
  same <- which(a1 == a2)
  aMid[same] <- a1[same]
  aHalf <- (a2 - a1) / (2 * N)
  aHalf[same] <- 0
  ax <- rep.int(as.vector(aMid), 2L * nParam)
  for (c in seq_len(nCause)) {
    h <- if (nCause == 1L) aHalf else aHalf * pick(aSpec$weights[[c]])
    at <- up + (c - 1) * causeBlock
    ax[at] <- t(aMid + h)
    ax[at + down] <- t(aMid - h)
  }
  ax
}
