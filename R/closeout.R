# Old ages: the Kannisto model fitted to every table of a grid at once, the
# closeout of a grid to a higher open age, and a lower open age.
#
# Everything works per grid on column-major values, nAge x nTab, one table
# per column. `label(t)` names table t in messages ("table 3" by default).

# The model, the fitting rules and what they give are documented in ?lifeTable
# (section "Old ages", in R/lifeTable.R).

# The model's reference age: a is the odds of dying at 80.
kannistoAge <- 80

# The smallest slope b of a fit that is not degenerate: rates rising by
# 0.0001 % a year are flat for any purpose.
minSlope <- 1e-6

defaultLabel <- function(label) {
  if (is.null(label)) function(t) paste("table", t) else label
}

checkAge <- function(x, name, example) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || !is.finite(x))
    stop("Argument '", name, "' must be one finite age, such as ", example,
         "; got ", if (is.numeric(x) && length(x) == 1L) format(x) else kindOf(x),
         ".", call. = FALSE)
  as.double(x)
}

# ---- the fit -----------------------------------------------------------------

# a, b, fitFrom and counts (TRUE when fitted to deaths and exposures), one row
# per table. mx is used only when deaths or exposure is NULL.
fitKannisto <- function(age, n, mx, deaths, exposure, nAge, nTab, fitFrom = 80,
                        label = NULL) {
  label <- defaultLabel(label)
  fitFrom <- checkAge(fitFrom, "fitFrom", 80)
  rows <- fitRows(age, fitFrom, label)
  # Midpoints; the open interval counts as one more of the last closed width.
  width <- c(n[seq_len(nAge - 1L)], n[nAge - 1L])
  z <- age[rows] + width[rows] / 2 - kannistoAge
  pick <- function(x) matrix(x, nAge, nTab)[rows, , drop = FALSE]
  counts <- !is.null(deaths) && !is.null(exposure)
  if (counts) {
    D <- pick(deaths)
    E <- pick(exposure)
    checkCounts(D, E, age[rows], label)
    rough <- pmin((D + 0.5) / (E + 1), 0.95)
    start <- logitLine(log(rough / (1 - rough)), z)
    # Counts of each table scaled by a power of two that brings its largest
    # exposure near 1: exact, so the fit is that of the counts as given, but
    # the likelihood and its information keep clear of overflow and
    # underflow however large or small the counts (the same rates in
    # persons or in units of 1e150 persons fit alike).
    top <- E[1L, ]
    for (r in seq_len(nrow(E))[-1L]) top <- pmax(top, E[r, ])
    scale <- 2^-floor(log2(top))
    scale[!(scale > 0 & scale < Inf)] <- 1
    # t() puts the tables fastest: one scale per table recycles down each age.
    par <- poissonFit(t(D) * scale, t(E) * scale, z, start, label)
  } else {
    M <- pick(mx)
    bad <- which(!(M > 0 & M < 1) | is.na(M))
    if (length(bad)) {
      # A higher fitFrom helps only where two ages are left above every
      # such rate (not at the top, as the HMD's 0, "." and rates above 1).
      highest <- max(age[rows][(bad - 1L) %% length(rows) + 1L])
      above <- age[rows][age[rows] > highest]
      stop("Rates must lie strictly between 0 and 1 at the ages the Kannisto ",
           "model is fitted to from rates: ", tableAge(bad[1L], length(rows), NULL, age[rows], label),
           " has mx = ", format(M[bad[1L]]), ". Pass deaths and exposures, which ",
           "the Poisson fit takes whatever the rates (no deaths, or no one ",
           "exposed)", if (length(above) >= 2L)
             paste0(", or a 'fitFrom' of at least ", format(above[1L])), ".",
           call. = FALSE)
    }
    par <- logitLine(log(M / (1 - M)), z)
  }
  a <- exp(par$alpha)
  # Rates that are flat to rounding give a b of either sign within a few
  # units in the last place of 0: a fixed floor makes such data always
  # degenerate, whatever the rounding.
  bad <- which(!(is.finite(a) & a > 0 & is.finite(par$b) & par$b >= minSlope))
  if (length(bad))
    stop("The Kannisto fit of ", label(bad[1L]), " is degenerate: a = ",
         format(a[bad[1L]]), ", b = ", format(par$b[bad[1L]]), " (a must be ",
         "positive and b at least ", format(minSlope), "): its rates do not rise ",
         "with age from ", format(fitFrom), ". Pass a lower 'fitFrom' or leave ",
         "this table's old ages as they are.", call. = FALSE)
  data.frame(a = a, b = par$b, fitFrom = rep.int(fitFrom, nTab),
             counts = rep.int(counts, nTab))
}

# The rows the model is fitted to: at least two, from fitFrom on.
fitRows <- function(age, fitFrom, label) {
  rows <- which(age >= fitFrom)
  if (length(rows) < 2L)
    stop("Argument 'fitFrom' must leave at least two ages to fit the ",
         "Kannisto model to; ", label(1L), " has ",
         if (length(rows)) paste("only age", format(age[rows])) else "no age",
         " from ", format(fitFrom), " on. Pass a lower 'fitFrom'.", call. = FALSE)
  rows
}

checkCounts <- function(D, E, ages, label) {
  nRow <- nrow(D)
  where <- function(k) tableAge(k, nRow, NULL, ages, label)
  bad <- which(is.na(D) | is.na(E))
  if (length(bad))
    stop("Deaths and exposures must be known at the ages the Kannisto model ",
         "is fitted to: ", where(bad[1L]), " has deaths ", format(D[bad[1L]]),
         " and exposure ", format(E[bad[1L]]), ".", call. = FALSE)
  bad <- which(!(D >= 0 & E >= 0 & is.finite(D) & is.finite(E)) | (D > 0 & E == 0))
  if (length(bad))
    stop("Deaths must not be negative and exposures must be positive and ",
         "finite where there are deaths: ", where(bad[1L]), " has deaths ",
         format(D[bad[1L]]), " and exposure ", format(E[bad[1L]]), ".", call. = FALSE)
  # With deaths at one age only, the likelihood rises without end as the
  # hazard falls to 0 at every other age.
  bad <- which(byRows((D > 0) + 0) < 2)
  if (length(bad))
    stop("The Kannisto model cannot be fitted to ", label(bad[1L]), ": it has ",
         "deaths at fewer than two ages from age ", format(ages[1L]), " on. ",
         "Pass a lower 'fitFrom'.", call. = FALSE)
}

# Least squares of y (nRow x nTab) on z, per table: alpha and b of the line.
logitLine <- function(y, z) {
  nRow <- length(z)
  zBar <- Reduce(`+`, z) / nRow
  dz <- z - zBar
  szz <- Reduce(`+`, dz * dz)
  yBar <- byRows(y) / nRow
  b <- byRows(y * dz) / szz
  list(alpha = yBar - b * zBar, b = b)
}

# The log-likelihood, score and observed information of every table at
# (alpha, b); with `fisher`, the expected information instead. D and E are
# nTab x nAge (tables fastest), so each age is one contiguous vector of all
# tables, and the sums over ages run in age order in plain double.
poissonTerms <- function(D, E, z, alpha, b, fisher = FALSE) {
  zero <- numeric(length(alpha))
  ll <- s0 <- s1 <- i00 <- i01 <- i11 <- zero
  for (r in seq_along(z)) {
    Dr <- D[, r]
    Er <- E[, r]
    ex <- exp(-(alpha + b * z[r]))
    mu <- 1 / (1 + ex)
    Em <- Er * mu
    # No deaths add nothing, even where log(mu) is -Inf.
    dl <- Dr * -log1p(ex)
    if (anyNA(dl)) dl[Dr == 0] <- 0
    ll <- ll + (dl - Em)
    nu <- 1 - mu
    g <- nu * (Dr - Em)
    s0 <- s0 + g
    s1 <- s1 + g * z[r]
    h <- if (fisher) Em * (nu * nu) else (mu * nu) * ((Dr + Er) - 2 * Em)
    i00 <- i00 + h
    i01 <- i01 + h * z[r]
    i11 <- i11 + h * (z[r] * z[r])
  }
  list(ll = ll, s0 = s0, s1 = s1, i = list(i00, i01, i11))
}

# The Newton step of each table from its terms; Fisher scoring for tables
# whose likelihood is not concave there.
newtonStep <- function(tm, D, E, z, alpha, b) {
  i <- tm$i
  det <- i[[1L]] * i[[3L]] - i[[2L]] * i[[2L]]
  flat <- which(!(i[[1L]] > 0 & det > 0 & is.finite(det)))
  if (length(flat)) {
    f <- poissonTerms(D[flat, , drop = FALSE], E[flat, , drop = FALSE], z,
                      alpha[flat], b[flat], fisher = TRUE)$i
    for (j in 1:3) i[[j]][flat] <- f[[j]]
    det[flat] <- f[[1L]] * f[[3L]] - f[[2L]] * f[[2L]]
  }
  list(da = (i[[3L]] * tm$s0 - i[[2L]] * tm$s1) / det,
       db = (i[[1L]] * tm$s1 - i[[2L]] * tm$s0) / det)
}

# The step of each table, shortened to a trust region and halved until the
# likelihood does not fall (`worse` marks tables where no step would do).
stepFrom <- function(D, E, z, alpha, b, tm, step) {
  f <- pmin(1, 1 / abs(step$da), 0.05 / abs(step$db))
  f[!is.finite(f)] <- 1
  newA <- alpha + f * step$da
  newB <- b + f * step$db
  new <- poissonTerms(D, E, z, newA, newB)
  repeat {
    worse <- !is.finite(new$ll) |
      (is.finite(tm$ll) & new$ll < tm$ll - 1e-12 * abs(tm$ll))
    if (!any(worse) || min(f) < 2^-40) break
    k <- which(worse)
    f[k] <- f[k] / 2
    newA[k] <- alpha[k] + f[k] * step$da[k]
    newB[k] <- b[k] + f[k] * step$db[k]
    again <- poissonTerms(D[k, , drop = FALSE], E[k, , drop = FALSE], z, newA[k], newB[k])
    for (part in c("ll", "s0", "s1")) new[[part]][k] <- again[[part]]
    for (j in 1:3) new$i[[j]][k] <- again$i[[j]]
  }
  list(alpha = newA, b = newB, terms = new, f = f, worse = worse)
}

subTerms <- function(tm, k) {
  list(ll = tm$ll[k], s0 = tm$s0[k], s1 = tm$s1[k], i = lapply(tm$i, `[`, k))
}

# Newton steps on every unfinished table at once, at most 1 in log(a) and
# 0.05 in b (a step that overshoots into hazards near 1 lands where the
# likelihood is flat), halved whenever it lowers the likelihood. A table is
# left alone once its step is negligible, so its result does not depend on
# the other tables. D and E are nTab x nAge.
poissonFit <- function(D, E, z, start, label, maxIter = 100L) {
  alpha <- start$alpha
  b <- start$b
  # Rough starts of rates that fall with age: a mild slope instead.
  off <- !(is.finite(alpha) & is.finite(b) & b > 0.01)
  alpha[off] <- log(0.05)
  b[off] <- 0.1
  active <- seq_along(alpha)
  tm <- poissonTerms(D, E, z, alpha, b)
  for (iter in seq_len(maxIter)) {
    step <- newtonStep(tm, D, E, z, alpha[active], b[active])
    to <- stepFrom(D, E, z, alpha[active], b[active], tm, step)
    worse <- to$worse
    if (any(worse)) {
      t <- active[which(worse)[1L]]
      stop("The Kannisto fit of ", label(t), " does not converge: no ",
           "step from a = ", format(exp(alpha[t])), ", b = ", format(b[t]),
           " raises the likelihood.", call. = FALSE)
    }
    alpha[active] <- to$alpha
    b[active] <- to$b
    more <- !(abs(to$f * step$da) <= 1e-11 & abs(to$f * step$db) <= 1e-13)
    if (!any(more)) return(list(alpha = alpha, b = b))
    active <- active[more]
    if (!all(more)) {
      D <- D[more, , drop = FALSE]
      E <- E[more, , drop = FALSE]
      to$terms <- subTerms(to$terms, more)
    }
    tm <- to$terms
  }
  stop("The Kannisto fit of ", label(active[1L]), " does not converge in ",
       maxIter, " steps (a = ", format(exp(alpha[active[1L]])), ", b = ",
       format(b[active[1L]]), ").", call. = FALSE)
}

# ---- the closeout --------------------------------------------------------------

# The fitted hazard at ages x (nRow) for each table: nRow x nTab.
kannistoHazard <- function(a, b, x) {
  u <- rep(a, each = length(x)) * exp(rep(b, each = length(x)) * (x - kannistoAge))
  logistic(u)
}

# u / (1 + u) for odds u >= 0, as 1 / (1 + 1/u) where u passes 1: the hazard
# tends to 1 where the odds overflow to Inf (Inf / Inf would be NaN), and
# small odds keep their full precision.
logistic <- function(u) {
  mu <- u / (1 + u)
  big <- which(u > 1)
  if (length(big)) mu[big] <- 1 / (1 + 1 / u[big])
  mu
}

# The a of an interval of width n whose hazard is constant at m: the
# rule "constant"'s, free of cancellation at small n m.
constantHazardAx <- function(m, n) constantForceAx(m, n)

# Life expectancy at age x of the fitted curve, one per table: the exact
# integral of the survival curve, with s = 1 - h the odds of surviving at
# x (h the hazard there) and c = 1/b,
#   e = sum over k >= 0 of s^k / (1 + k b)                                 (1)
#     = c sum over n >= 0 of (c)_n / n! h^n (psi(n + 1) - psi(c + n) - log h), (2)
# (2) being the hypergeometric function 2F1(1, c; c + 1; s) expanded about
# s = 1 (Abramowitz and Stegun 15.3.10). (1) needs about 37 / h terms, (2)
# about as many as h^n takes to fall below 2^-54, but its terms change sign
# where n passes c h, and cancel badly where c h is large. So (2) where
# h <= b (c h <= 1) and h <= 1/4, (1) elsewhere: then h > b and h > 1/4, or
# both small, and (1) takes at most 37/b terms. Each is summed in order until
# no term changes the sum (a term below e * 2^-54 is below half a unit in
# the last place, and every later one is smaller still).
kannistoOpenE <- function(a, b, x, maxTerms = 1000000L) {
  u <- a * exp(b * (x - kannistoAge))
  h <- logistic(u)
  s <- 1 / (1 + u)
  e <- rep.int(1, length(s))
  near <- which(h <= b & h <= 0.25)
  far <- which(!(h <= b & h <= 0.25))
  if (length(near)) e[near] <- openNear(h[near], 1 / b[near])
  if (length(far)) e[far] <- openFar(s[far], b[far], x, maxTerms)
  e
}

# Series (1): s^k / (1 + k b).
openFar <- function(s, b, x, maxTerms) {
  e <- rep.int(1, length(s))
  p <- e
  for (k in seq_len(maxTerms)) {
    p <- p * s
    term <- p / (1 + k * b)
    e <- e + term
    if (!any(term >= e * 2^-54)) return(e)
  }
  stop("The life expectancy beyond age ", format(x), " of the fitted ",
       "Kannisto curve does not converge in ", maxTerms, " terms (its slope b ",
       "is ", format(min(b)), "); pass a higher 'closeAge'.", call. = FALSE)
}

# Series (2), with psi(n + 1) and psi(c + n) by their recurrences.
openNear <- function(h, c) {
  lh <- log(h)
  psi1 <- rep.int(digamma(1), length(h))
  psiC <- digamma(c)
  t <- rep.int(1, length(h))
  sum <- psi1 - psiC - lh
  for (n in 1:2000) {
    t <- t * ((c + (n - 1)) / n) * h
    psi1 <- psi1 + 1 / n
    psiC <- psiC + 1 / (c + (n - 1))
    term <- t * (psi1 - psiC - lh)
    sum <- sum + term
    if (!any(abs(term) >= abs(sum) * 2^-54 | t >= abs(sum) * 2^-54)) break
  }
  c * sum
}

# The ages and widths of the closed-out grid: the data's closed intervals
# below closeAge, then steps of the last closed width from the data's open
# age to closeAge, which opens the last interval. `same` is, for each new
# row, the data's row of the same interval (NA where the data do not hold it).
# `table` names the grid's first table in messages.
closeoutAges <- function(age, n, nAge, closeAge, table = "the table") {
  if (nAge < 2L)
    stop("A Kannisto closeout needs tables of at least two ages; ", table,
         " has one.", call. = FALSE)
  top <- age[nAge]
  step <- n[nAge - 1L]
  if (closeAge <= top) {
    last <- match(closeAge, age)
    if (is.na(last))
      stop("Argument 'closeAge' must be one of the tables' ages or lie beyond ",
           "their open age; ", table, " opens at ", format(top), " and has no age ",
           format(closeAge), ".", call. = FALSE)
    newAge <- age[seq_len(last)]
  } else {
    k <- (closeAge - top) / step
    if (k != round(k))
      stop("Argument 'closeAge' must be the open age ", format(top), " plus a ",
           "whole number of steps of ", format(step), " years (the width of the ",
           "last closed interval) for ", table, "; got ", format(closeAge), ".",
           call. = FALSE)
    if (k > 1e6)  # a width edited to nearly 0: too many rows to count
      stop("Argument 'closeAge' must lie within a million steps of ", format(step),
           " years (the width of the last closed interval) of the open age ",
           format(top), " for ", table, "; got ", format(closeAge), ".",
           call. = FALSE)
    newAge <- c(age[-nAge], top + step * seq.int(0, k))
  }
  m <- length(newAge)
  newN <- c(newAge[-1L] - newAge[-m], Inf)
  j <- match(newAge, age)
  same <- ifelse(!is.na(j) & c(n[seq_len(nAge - 1L)], Inf)[j] == newN, j, NA_integer_)
  list(age = newAge, n = newN, nAge = m, same = same)
}

# The switch age of each table: the given one (one or one per table), else
# the lowest age from 80 (or fitFrom, if higher) to 95 with at most 100
# deaths (95 if none, 80 without counts), never above the data's open age.
# Fitted rates below fitFrom would extrapolate the fit downwards: a given
# switch age below it is an error.
switchAges <- function(switchAge, age, deaths, nAge, nTab, closeAge, label,
                       fitFrom = 80) {
  top <- min(age[nAge], closeAge)
  if (!is.null(switchAge)) {
    if (!isNumbers(switchAge) || !(length(switchAge) %in% c(1L, nTab)))
      stop("Argument 'switchAge' must be one age or ", nTab, " (one per table); ",
           "got ", kindOf(switchAge),
           if (length(switchAge)) paste(" of", values(length(switchAge))), ".", call. = FALSE)
    switchAge <- rep_len(as.double(switchAge), nTab)
    low <- which(switchAge < fitFrom)
    if (length(low))
      stop("Argument 'switchAge' must not lie below 'fitFrom' = ", format(fitFrom),
           ", the youngest age the model is fitted to; ", label(low[1L]), " has ",
           format(switchAge[low[1L]]), ". Pass a higher 'switchAge' or a lower ",
           "'fitFrom'.", call. = FALSE)
    bad <- which(!(switchAge %in% age & switchAge <= top))
    if (length(bad))
      stop("Argument 'switchAge' must be one of the tables' ages up to ",
           format(top), " (the open age, or 'closeAge' if lower); ",
           label(bad[1L]), " has ", format(switchAge[bad[1L]]), ".", call. = FALSE)
    return(switchAge)
  }
  firstFrom <- function(x) {
    at <- age[age >= x & age <= top]
    if (length(at)) at[1L] else top
  }
  lowest <- max(80, fitFrom)
  fallback <- firstFrom(if (is.null(deaths)) lowest else max(95, lowest))
  out <- rep.int(fallback, nTab)
  if (is.null(deaths)) return(out)
  heads <- seq.int(0, by = nAge, length.out = nTab)
  found <- logical(nTab)
  for (r in which(age >= lowest & age <= 95 & age <= top)) {
    Dr <- deaths[heads + r]
    hit <- !found & Dr <= 100 & !is.na(Dr)
    out[hit] <- age[r]
    found <- found | hit
  }
  out
}

# A new grid from fitted rates: list(age, n, nAge, mx, ax, deaths, exposure,
# switchAge). `ax` holds given numbers (nAge x nTab, or one per age), or is
# NULL when `rule` names an ax rule (with `sex`). The rates, ax and counts
# at ages below each table's switch age are the data's, bit for bit.
# `method` "kannisto" gives the fitted closed intervals the a of a constant
# hazard and the open interval the exact e of the fitted curve; "hmd" gives
# them the a of the table's rule at the fitted rates (half their width for
# given numbers) and the open interval the fitted hazard at its start plus
# half the last closed width.
kannistoCloseout <- function(age, n, mx, ax, deaths, exposure, nAge, nTab, fit,
                             switchAge = NULL, closeAge = 110, rule = NULL,
                             sex = NULL, label = NULL, method = "kannisto") {
  label <- defaultLabel(label)
  closeAge <- checkAge(closeAge, "closeAge", 110)
  grid <- closeoutAges(age, n, nAge, closeAge, label(1L))
  sw <- switchAges(switchAge, age, deaths, nAge, nTab, closeAge, label,
                   fit$fitFrom[1L])
  byRule <- is.null(ax)
  if (byRule) ax <- axFromRule(rule, mx, n, age, sex, nAge, nTab)
  if (length(ax) == nAge && nTab != 1L) ax <- rep.int(ax, nTab)
  m <- grid$nAge
  from <- which(grid$age >= min(sw))[1L]
  fitRows <- from:m
  closed <- fitRows[fitRows < m]
  fm <- matrix(0, length(fitRows), nTab)
  fa <- fm
  if (length(closed)) {
    w <- grid$n[closed]
    hz <- kannistoHazard(fit$a, fit$b, grid$age[closed] + w / 2)
    fm[seq_along(closed), ] <- hz
    fa[seq_along(closed), ] <- if (method == "hmd") w / 2 else
      constantHazardAx(hz, rep.int(w, nTab))
  }
  if (method == "hmd") {
    m0 <- kannistoHazard(fit$a, fit$b, closeAge + grid$n[m - 1L] / 2)
    fm[length(fitRows), ] <- m0
    fa[length(fitRows), ] <- 1 / m0
  } else {
    e <- kannistoOpenE(fit$a, fit$b, closeAge)
    fm[length(fitRows), ] <- 1 / e
    fa[length(fitRows), ] <- e
  }
  # Every row starts as the data's row of its age (the data's open row
  # where the grid runs past it: always fitted) and takes the fitted values
  # from its table's switch age on.
  offsets <- rep(seq.int(0, by = nAge, length.out = nTab), each = m)
  fromData <- rep.int(pmin(seq_len(m), nAge), nTab) + offsets
  at <- which(rep.int(grid$age, nTab) >= rep(sw, each = m))
  fromFit <- (at - 1L) %% m - (from - 1L) + ((at - 1L) %/% m) * length(fitRows) + 1L
  mix <- function(dat, fit) {
    out <- dat[fromData]
    out[at] <- fit[fromFit]
    out
  }
  # Counts of the data's own intervals below the switch age; fitted rates
  # are no longer deaths / exposure.
  counts <- function(x) {
    if (is.null(x)) return(NULL)
    out <- x[rep.int(grid$same, nTab) + offsets]
    out[at] <- NA
    out
  }
  newMx <- mix(mx, fm)
  if (method == "hmd" && length(closed)) {
    # The rule on the closed-out rates, as it would be on data of these
    # rates (half the width at old ages, but for "un" and "constant"); its
    # a below the switch age stays the data's.
    if (byRule)
      fa[seq_along(closed), ] <- matrix(axFromRule(rule, newMx, grid$n, grid$age, sex,
                                                   m, nTab), m)[closed, ]
    hmdWideAx(fm[seq_along(closed), , drop = FALSE],
              fa[seq_along(closed), , drop = FALSE], grid$n[closed],
              grid$age[closed], sw, label)
  }
  list(age = grid$age, n = grid$n, nAge = m, mx = newMx,
       ax = mix(ax, fa), deaths = counts(deaths), exposure = counts(exposure),
       switchAge = sw)
}

# Half the width of a wide interval passes 1/m where the fitted hazard is
# high (5-year intervals from about 0.4): an error that points to the
# constant-hazard a, which stays below 1/m at any width. `hz` and `fa` are
# the fitted closed intervals' rates and a, one row per interval of width w
# from ages; a table keeps its data's below its switch age `sw`.
hmdWideAx <- function(hz, fa, w, ages, sw, label) {
  bad <- which(!(hz * fa < 1) & outer(ages, sw, ">="))
  if (!length(bad)) return(invisible())
  k <- bad[1L]
  r <- (k - 1L) %% length(w) + 1L
  stop("With closeout = \"hmd\" the fitted ages take half their width as ax, ",
       "which passes 1/mx at age ", format(ages[r]), " of ", label((k - 1L) %/% length(w) + 1L),
       " (n = ", format(w[r]), ", fitted mx = ", format(hz[k]), "). Pass ",
       "closeout = \"kannisto\" or ax = \"constant\", whose ax stays below 1/mx ",
       "at any width, or a 'closeAge' of at most ", format(ages[r]), ".",
       call. = FALSE)
}

# The parameters of every table for attr(lt, "closeout"): `keys` is a data
# frame of the tables' identifiers, one row each (or NULL for `table` 1..n).
closeoutInfo <- function(keys, fit, switchAge, method = "kannisto") {
  ids <- if (is.null(keys)) data.frame(table = seq_len(nrow(fit))) else keys
  row.names(ids) <- NULL
  cbind(ids, method = rep.int(method, nrow(fit)), fit[c("a", "b", "fitFrom")],
        switchAge = switchAge, counts = fit$counts)
}

# What ax the closed-out tables' ages got, for the result's "axRule": the
# rule (or "given") below the switch age, then the fitted ages' own. Under
# "hmd" the rule gives the fitted ages their a too, as it would without a
# closeout; given numbers end at the switch age, and half the width follows.
closeoutAxRule <- function(rule, method) {
  if (method == "kannisto") paste0(rule, "+kannisto") else
    if (rule == "given") "given+midpoint" else rule
}

# ---- a lower open age ----------------------------------------------------------

# The row of openAge among a grid's ages; `table` names its first table.
openRow <- function(openAge, age, table) {
  last <- match(openAge, age)
  if (is.na(last))
    stop("Argument 'openAge' must be one of the ages of every table; ", table,
         " has ages ", format(age[1L]), " to ", format(age[length(age)]),
         " but not ", format(openAge), ".", call. = FALSE)
  last
}

# The columns of lifeTableColumns() (and the rates) of a grid, closed at
# openAge: list(age, n, mx, ax, qx, px, lx, dx, Lx, Tx, ex), nAge' x nTab.
openAgeColumns <- function(cols, mx, age, nAge, nTab, openAge) {
  openAge <- checkAge(openAge, "openAge", 85)
  last <- openRow(openAge, age, "the table")
  rows <- rep.int(seq_len(last), nTab) + rep(seq.int(0L, by = nAge, length.out = nTab), each = last)
  out <- lapply(c(list(mx = mx), cols), function(x) x[rows])
  open <- seq.int(last, by = last, length.out = nTab)
  lx <- out$lx[open]
  Tx <- out$Tx[open]
  out$n[open] <- Inf
  out$mx[open] <- lx / Tx
  out$ax[open] <- out$ex[open]
  out$qx[open] <- 1
  out$px[open] <- 0
  out$dx[open] <- lx
  out$Lx[open] <- Tx
  c(list(age = rep.int(age[seq_len(last)], nTab), nAge = last), out)
}

# ---- in lifeTable() ------------------------------------------------------------

# The old-age arguments of lifeTable(), checked before the data are read:
# NULL when neither a closeout nor an open age is asked for, else
# list(kannisto, method, fitFrom, switchAge, closeAge, openAge): `kannisto`
# is TRUE for either closeout, `method` "kannisto", "hmd" or "none".
oldAgeOptions <- function(closeout, fitFrom, switchAge, closeAge, openAge) {
  # The defaults, without the checks they pass.
  if (identical(closeout, "none") && is.null(openAge) && is.null(switchAge) &&
      identical(fitFrom, 80) && identical(closeAge, 110)) return(NULL)
  method <- closeoutMethod(closeout)
  kannisto <- method != "none"
  if (!kannisto) {
    unused <- c(fitFrom = !isOneNumber(fitFrom, 80), switchAge = !is.null(switchAge),
                closeAge = !isOneNumber(closeAge, 110))
    if (any(unused)) {
      name <- names(unused)[unused][1L]
      stop("Argument '", name, "' is used only with closeout = \"kannisto\" ",
           "or \"hmd\"; pass one of them as well, or leave '", name, "' out.",
           call. = FALSE)
    }
    if (is.null(openAge)) return(NULL)
  }
  fitFrom <- checkAge(fitFrom, "fitFrom", 80)
  closeAge <- checkAge(closeAge, "closeAge", 110)
  if (kannisto && !(closeAge > fitFrom))
    stop("Argument 'closeAge' must lie above the ages the Kannisto model is ",
         "fitted to, from 'fitFrom' = ", format(fitFrom), " on; got ",
         format(closeAge), ".", call. = FALSE)
  # Every step up to closeAge gets a row: a bound far past any lifespan
  # keeps the new rows countable.
  if (kannisto && closeAge > 1e6)
    stop("Argument 'closeAge' must be an age up to 1e6, such as 110; got ",
         format(closeAge), ".", call. = FALSE)
  if (!is.null(switchAge) && (!isNumbers(switchAge) || !is.null(dim(switchAge))))
    stop("Argument 'switchAge' must be one age, or one per table, such as 85; ",
         "got ", kindOf(switchAge), ".", call. = FALSE)
  low <- which(switchAge < fitFrom)
  if (length(low))
    stop("Argument 'switchAge' must not lie below 'fitFrom' = ", format(fitFrom),
         ", the youngest age the model is fitted to; got ",
         format(switchAge[low[1L]]), ". Pass a higher 'switchAge' or a lower ",
         "'fitFrom'.", call. = FALSE)
  list(kannisto = kannisto, method = method, fitFrom = fitFrom,
       switchAge = if (!is.null(switchAge)) as.double(switchAge), closeAge = closeAge,
       openAge = if (!is.null(openAge)) checkAge(openAge, "openAge", 85))
}

closeoutMethod <- function(closeout) {
  if (is.null(closeout)) return("none")
  if (!is.character(closeout) || length(closeout) != 1L || is.na(closeout) ||
      !(tolower(closeout) %in% c("none", "kannisto", "hmd")))
    stop("Argument 'closeout' must be \"kannisto\" or \"hmd\" (to fit the old ",
         "ages) or \"none\"; got ", if (is.character(closeout) && length(closeout) == 1L)
           paste0("\"", closeout, "\"") else kindOf(closeout), ".", call. = FALSE)
  tolower(closeout)
}

# closeout = "hmd" fits deaths and exposures only: refused before anything
# is computed when the data hold rates alone, or lack one of the counts.
checkCloseoutCounts <- function(opts, deaths, exposure, table = NULL) {
  if (is.null(opts) || !identical(opts$method, "hmd") || (deaths && exposure))
    return(invisible())
  stop("Argument 'closeout' = \"hmd\" fits the Kannisto model to deaths and ",
       "exposures, as the Human Mortality Database does; ",
       if (is.null(table)) "the data hold" else paste(table, "holds"),
       if (deaths) " no exposures" else if (exposure) " no deaths" else " rates only",
       ". Pass deaths and exposures, or closeout = \"kannisto\", which fits ",
       "rates by least squares.", call. = FALSE)
}

isOneNumber <- function(x, value) {
  isNumbers(x) && length(x) == 1L && isTRUE(x == value)
}

# Each grid checked against the options before any is computed: the ages
# closed out to, the switch ages given, the fitting ages and the open age.
checkOldAges <- function(grids, opts, nTab) {
  sw <- opts$switchAge
  if (!is.null(sw) && !(length(sw) %in% c(1L, nTab)))
    stop("Argument 'switchAge' must be one age or ", nTab, " (one per table); ",
         "got ", values(length(sw)), ".", call. = FALSE)
  for (g in grids) {
    age <- g$age
    if (opts$kannisto) {
      age <- closeoutAges(g$age, g$n, g$nAge, opts$closeAge, g$label(1L))$age
      fitRows(g$age, opts$fitFrom, g$label)
      if (!is.null(sw))
        switchAges(gridValues(sw, g$tables), g$age, NULL, g$nAge, length(g$tables),
                   opts$closeAge, g$label, opts$fitFrom)
    }
    if (!is.null(opts$openAge)) openRow(opts$openAge, age, g$label(1L))
  }
}

# Zero exposure (with zero deaths: anything else is refused on reading) is
# accepted with a closeout, and adds nothing to the fit; but below a table's
# switch age the data's rate 0/0 would be kept.
keptZeroExposure <- function(g, switchAge) {
  if (is.null(g$exposure)) return(invisible())
  zero <- which(g$exposure == 0)
  if (!length(zero)) return(invisible())
  row <- (zero - 1L) %% g$nAge + 1L
  kept <- zero[g$age[row] < switchAge[(zero - 1L) %/% g$nAge + 1L]]
  if (!length(kept)) return(invisible())
  k <- kept[1L]
  stop("Exposure may be 0 only at the ages whose rates the closeout replaces, ",
       "from the switch age on: ", g$where(k), " has exposure 0, below the ",
       "switch age ", format(switchAge[(k - 1L) %/% g$nAge + 1L]), ". Merge the ",
       "ages into a wider interval (its width in the column 'n', or in 'nx'), ",
       "pass a 'switchAge' at or below this age, or close the table lower.", call. = FALSE)
}

# One value, or the values of a grid's tables.
gridValues <- function(x, tables) if (length(x) > 1L) x[tables] else x

# The columns of one grid with the old-age options: closed out, made by
# lifeTableColumns(), then closed at the open age. `g` is a grid as
# lifeTableGrids() makes them. Returns list(cols, nAge, fit), cols with age,
# n, mx, deaths and exposure (when known) and the computed columns.
oldAgeGrid <- function(g, opts, radix) {
  nTab <- length(g$tables)
  fit <- NULL
  if (opts$kannisto) {
    checkCloseoutCounts(opts, !is.null(g$deaths), !is.null(g$exposure), g$label(1L))
    fit <- fitKannisto(g$age, g$n, g$mx, g$deaths, g$exposure, g$nAge, nTab,
                       opts$fitFrom, g$label)
    co <- kannistoCloseout(g$age, g$n, g$mx, g$ax, g$deaths, g$exposure, g$nAge,
                           nTab, fit, gridValues(opts$switchAge, g$tables),
                           opts$closeAge, g$rule, g$sex, g$label, opts$method)
    keptZeroExposure(g, co$switchAge)
    fit$switchAge <- co$switchAge
    parts <- c("age", "n", "nAge", "mx", "ax", "deaths", "exposure")
    g[parts] <- co[parts]
    # The rule's a is in ax now.
    g$rule <- g$sex <- NULL
  }
  where <- function(k) tableAge(k, g$nAge, NULL, g$age, g$label)
  cols <- lifeTableColumns(g$mx, g$ax, g$n, g$age, g$nAge, nTab, radix, where,
                           g$rule, g$sex)
  counts <- Filter(Negate(is.null), list(deaths = g$deaths, exposure = g$exposure))
  cols <- c(list(age = rep.int(g$age, nTab), mx = g$mx), counts, cols)
  nAge <- g$nAge
  if (!is.null(opts$openAge)) {
    cut <- openAgeColumns(cols[-(1:2)], g$mx, g$age, nAge, nTab, opts$openAge)
    nAge <- cut$nAge
    cols[names(cols)] <- cut[names(cols)]
    # The new open interval's rate is lx / Tx, not deaths / exposure.
    open <- seq.int(nAge, by = nAge, length.out = nTab)
    for (name in names(counts)) cols[[name]][open] <- NA
  }
  order <- c("age", "n", "mx", names(counts), "ax", "qx", "px", "lx", "dx", "Lx",
             "Tx", "ex")
  list(cols = cols[order], nAge = nAge, fit = fit)
}

# A lifeTable() result from grids with the old-age options: tables in order
# (t = 1..nTab, each grid's `tables` among them), whatever ages each grid
# ends up with. `keys` holds each table's key columns (one value per table;
# an empty list for none), `rule` the result's "axRule".
oldAgeTable <- function(grids, opts, radix, nTab, keys, rule) {
  checkOldAges(grids, opts, nTab)
  parts <- lapply(grids, oldAgeGrid, opts = opts, radix = radix)
  sizes <- integer(nTab)
  for (i in seq_along(grids)) sizes[grids[[i]]$tables] <- parts[[i]]$nAge
  # Integer counts: cumsum() is exact for them.
  starts <- c(0L, cumsum(sizes))
  nRow <- starts[nTab + 1L]
  if (length(parts) == 1L) {
    out <- parts[[1L]]$cols
  } else {
    out <- lapply(parts[[1L]]$cols, function(x) numeric(nRow))
    for (i in seq_along(parts)) {
      pos <- tableRows(starts + 1L, grids[[i]]$tables, parts[[i]]$nAge)
      for (col in names(out)) out[[col]][pos] <- parts[[i]]$cols[[col]]
    }
  }
  lt <- newTable(c(lapply(keys, rep, times = sizes), out), nRow, rule)
  if (opts$kannisto) {
    fit <- do.call(rbind, lapply(parts, `[[`, "fit"))
    fit <- fit[order(unlist(lapply(grids, `[[`, "tables"))), , drop = FALSE]
    row.names(fit) <- NULL
    attr(lt, "closeout") <- closeoutInfo(
      if (length(keys)) data.frame(keys, check.names = FALSE, stringsAsFactors = FALSE),
      fit, fit$switchAge, opts$method)
    attr(lt, "axRule") <- closeoutAxRule(rule, opts$method)
  }
  lt
}

# A closed-out table has no intervals: its fitted ages have no deaths of
# their own, and the open interval of `openAge` none either. A closeout
# turns the default of `ci` off; asking for intervals with one is an error.
closeoutCi <- function(ci, old) {
  if (is.null(old)) return(ci)
  if (!is.null(ci) && !(is.character(ci) && identical(tolower(ci), "none")))
    stop("Argument 'ci' must be \"none\" with 'closeout' or 'openAge': the ",
         "fitted ages and a new open interval have no deaths of their own. ",
         "Compute the intervals on the table as the data give it.",
         call. = FALSE)
  "none"
}
