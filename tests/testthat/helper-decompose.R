# Pieces of the plain-R references of Horiuchi's method, shared by the
# tests of decomposeE0() for all causes and by cause.

# The steps' shares (ages [x causes] x N steps) added step k with step
# N + 1 - k first, then the middle step of an odd N.
foldShares <- function(shares, N) {
  step <- function(k) if (length(dim(shares)) == 3L) shares[, , k] else shares[, k]
  s <- 0
  for (k in seq_len(N %/% 2)) {
    pair <- step(k) + step(N + 1 - k)
    s <- if (k == 1) pair else s + pair
  }
  if (N %% 2 == 1) {
    middle <- step((N + 1) / 2)
    s <- if (N == 1) middle else s + middle
  }
  s
}

# The weight of cause c at age x: its share of the change in the all-cause
# rate, else of the level of the two, else an equal share.
causeWeight <- function(r1, r2) {
  nCause <- length(r1)
  change <- Map(`-`, r2, r1)
  total <- Reduce(`+`, change)
  level <- Reduce(`+`, Map(`+`, r1, r2))
  function(c, x) {
    if (total[x] != 0) return(change[[c]][x] / total[x])
    if (level[x] != 0) return((r1[[c]][x] + r2[[c]][x]) / level[x])
    1 / nCause
  }
}

# The person-years of a midpoint table (rates mid, a values a) from age x
# on, with the rate m and a values aMoved moved at age x: the interval's
# ((l_x - l') a' + n l') + l' e_{x+n}, l' = (1 - q') l_x, or l / m' in the
# open interval. Moving m0 walks the first 'reach' intervals, the survivors
# past them living e as in the midpoint table.
midpointTail <- function(mid, a, nx, reach = 0) {
  nAge <- length(mid)
  L <- referenceLx(mid, a, nx, nAge, 1)
  l <- 1
  for (r in seq_len(nAge - 1))
    l[r + 1] <- (1 - (nx[r] * mid[r]) / (((nx[r] - a[r]) * mid[r]) + 1)) * l[r]
  T <- e <- numeric(nAge)
  T[nAge] <- L[nAge]
  for (r in rev(seq_len(nAge - 1))) T[r] <- L[r] + T[r + 1]
  for (r in seq_len(nAge)) e[r] <- if (l[r] == 0) 0 else T[r] / l[r]
  function(x, m, aMoved) {
    if (x == nAge) return(l[x] / m[x])
    span <- if (x == 1 && reach > 0) seq_len(reach) else x
    lx <- l[x]
    for (j in span) {
      lNext <- (1 - (nx[j] * m[j]) / (((nx[j] - aMoved[j]) * m[j]) + 1)) * lx
      Lj <- ((lx - lNext) * aMoved[j]) + (nx[j] * lNext)
      sum <- if (j == span[1]) Lj else sum + Lj
      lx <- lNext
    }
    sum + lx * e[span[length(span)] + 1]
  }
}

# Step k of N by cause: each cause's midpoint rates, the a values (on the
# straight line where the sides differ) and a's half step.
causeStep <- function(r1, r2, a1, a2, k, N) {
  w1 <- (N - k + 0.5) / N
  w2 <- (k - 0.5) / N
  same <- a1 == a2
  list(midC = Map(function(a, b) a * w1 + b * w2, r1, r2),
       aMid = ifelse(same, a1, a1 * w1 + a2 * w2),
       aHalf = ifelse(same, 0, (a2 - a1) / (2 * N)))
}
