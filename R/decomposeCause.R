# Decompositions by cause and of other measures: the causes' weights, and
# one Horiuchi engine for any parameters and any measure of the schedules.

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
  lapply(seq_len(nCause), function(c) {
    w <- change[[c]] / total
    w[still] <- both[[c]][still] / level[still]
    w[idle] <- 1 / nCause
    w
  })
}

# ---- measures of many schedules ---------------------------------------------

# A measure maps a block of schedules (rates and a values, nAge x nSched,
# column-major, and their person-years L from the kernel) to one value per
# schedule. Each table starts at the first age with l = 1, so "e0" is the
# life expectancy there: L added in age order in plain double.
measureFunction <- function(measure, age, nxClosed, nAge) {
  if (measure %in% c("e0", "ex"))
    return(function(L, m, a, nSched) {
      # Row r of every schedule, by vector index: quicker than L[r, ].
      row <- function(r) L[seq.int(r, by = nAge, length.out = nSched)]
      e <- row(1L)
      for (r in seq_len(nAge - 1L) + 1L) e <- e + row(r)
      e
    })
  width <- c(nxClosed, Inf)
  function(L, m, a, nSched) {
    cols <- scheduleColumns(L, m, a, width, nAge, nSched)
    variationInBlocks(cols, character(0), age, nAge, nSched, 1L)[[measure]]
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
  list(ex = as.vector(do.call(rbind, sums)) / lx, ax = a, dx = dx,
       n = rep.int(width, nSched), lx = lx)
}

# ---- Horiuchi's method, general ---------------------------------------------

# Doubles in one batch of schedules: small enough that the block's vectors
# are reused from the heap rather than mapped afresh.
engineValues <- 2^17

# Contributions of parameters that move on the straight line from one side
# to the other: the rate of each cause at each age. c1 and c2 are lists of
# cause rates, nAge x nPair matrices; the all-cause rate of a schedule is
# its causes' rates added in list order. axSpec gives the a values: a rule
# (list(rule, sex), the rule applied to every schedule's all-cause rates)
# or the two sides' numbers (list(a1, a2), nAge x nPair), which move with
# the rates: a step of cause c at age x moves a_x by the cause's weight in
# `aWeights` (see causeWeights()) times a's step, so that the a difference
# is attributed to its age and the weights of an age add up to one. Where
# a1 and a2 are equal, a stays as it is. measure: see measureFunction().
# The result: an array of (ages x causes) x pairs.
horiuchiEngine <- function(c1, c2, axSpec, aWeights, nxClosed, age, nAge, N,
                           measure, batch = engineValues) {
  nPair <- ncol(c1[[1L]])
  nParam <- nAge * length(c1)
  out <- matrix(0, nParam, nPair)
  perStep <- 2 * nParam * nAge
  shares <- function(pairs, steps)
    engineShares(c1, c2, axSpec, aWeights, pairs, steps, N, nxClosed, age,
                 nAge, measure)
  if (perStep * N <= batch) {
    per <- max(1, floor(batch / (perStep * N)))
    for (first in blockStarts(nPair, per)) {
      pairs <- first + seq_len(min(per, nPair - first))
      out[, pairs] <- addSteps(shares(pairs, seq_len(N)), N)
    }
  } else {
    # A pair too large for one batch goes through in runs of steps.
    per <- max(1, floor(batch / perStep))
    for (j in seq_len(nPair)) {
      s <- array(0, c(nParam, N, 1L))
      for (first in seq(1, N, by = per)) {
        k <- first:min(N, first + per - 1)
        s[, k, ] <- shares(j, k)
      }
      out[, j] <- addSteps(s, N)
    }
  }
  out
}

# The change in the measure that each parameter brings in each of the
# given steps, for the given pairs: an array of parameters x steps x pairs.
# A step's midpoint has every cause's rate at r1 (N - k + 1/2) / N +
# r2 (k - 1/2) / N; parameter (c, x) moves cause c at age x alone by half
# its step, (r2 - r1) / (2 N), up and down. Schedules are laid out with the
# parameter running slowest, then up before down, then the midpoints (step
# fastest, then pair), all in one call of the kernel.
engineShares <- function(c1, c2, axSpec, aWeights, pairs, steps, N, nxClosed,
                         age, nAge, measure) {
  nCause <- length(c1)
  nParam <- nAge * nCause
  nStep <- length(steps)
  nMid <- nStep * length(pairs)
  byStep <- rep(pairs, each = nStep)
  pick <- function(x) x[, byStep, drop = FALSE]
  # Exact numerators: step k's weights are step N + 1 - k's swapped.
  w1 <- rep((N - steps + 0.5) / N, each = nAge)
  w2 <- rep((steps - 0.5) / N, each = nAge)
  midC <- lapply(seq_len(nCause), function(c) pick(c1[[c]]) * w1 + pick(c2[[c]]) * w2)
  halfC <- lapply(seq_len(nCause), function(c) (pick(c2[[c]]) - pick(c1[[c]])) / (2 * N))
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
  ax <- if (!is.null(axSpec$rule)) {
    sex <- if (!is.null(axSpec$sex)) rep_len(axSpec$sex, ncol(c1[[1L]]))[pair]
    axFromRule(axSpec$rule, sched, nxClosed, age, sex, nAge, nSched)
  } else {
    movingAx(axSpec, aWeights, pick, w1, w2, N, up, down, causeBlock, nCause,
             nParam)
  }
  L <- .Call(makeLxInner_R, sched, ax, nxClosed, nAge, as.integer(nSched))
  value <- measure(L, sched, ax, nSched)
  dim(value) <- c(nMid, 2L, nParam)
  shares <- t(value[, 1L, ] - value[, 2L, ])
  dim(shares) <- c(nParam, nStep, length(pairs))
  shares
}

# The a values of every schedule when the two sides' numbers differ: the
# midpoint's a on the straight line (a1 itself where a1 = a2), and at the
# moved age a moved with the rate.
movingAx <- function(axSpec, aWeights, pick, w1, w2, N, up, down, causeBlock,
                     nCause, nParam) {
  a1 <- pick(axSpec$a1)
  a2 <- pick(axSpec$a2)
  if (identical(a1, a2)) return(rep.int(as.vector(a1), 2L * nParam))
  aMid <- a1 * w1 + a2 * w2
  same <- which(a1 == a2)
  aMid[same] <- a1[same]
  aHalf <- (a2 - a1) / (2 * N)
  aHalf[same] <- 0
  ax <- rep.int(as.vector(aMid), 2L * nParam)
  for (c in seq_len(nCause)) {
    h <- if (nCause == 1L) aHalf else aHalf * pick(aWeights[[c]])
    at <- up + (c - 1) * causeBlock
    ax[at] <- t(aMid + h)
    ax[at + down] <- t(aMid - h)
  }
  ax
}
