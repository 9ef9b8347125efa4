# The ax rules and their published coefficients.

axRules <- c("midpoint", "hmd", "cd", "un", "constant")

# The rules whose a values do not depend on the sex.
sexlessRules <- c("midpoint", "constant")

# A rule's name in any case, as sex values are; the usual lower case first,
# at no cost.
matchAxRule <- function(ax, name = "ax") {
  if (is.character(ax) && length(ax) == 1L) {
    if (ax %in% axRules) return(ax)
    rule <- tolower(ax)
    if (rule %in% axRules) return(rule)
  }
  stop("Argument '", name, "' must be numbers or one of the rules ",
       paste0("\"", axRules, "\"", collapse = ", "), "; got ",
       if (is.character(ax) && length(ax) == 1L) paste0("\"", ax, "\"") else kindOf(ax),
       ".", call. = FALSE)
}

# "male" or "female" for each table, from what a user may write. A sex
# given is checked whatever `ax` is (NULL when it holds numbers), so a typo
# never passes unseen; NULL is returned when no rule needs it. `name` is
# the argument in messages.
matchSex <- function(sex, nCol, rule, name = "sex") {
  if (is.null(sex)) {
    if (is.null(rule) || rule %in% sexlessRules) return(NULL)
    stop("Argument '", name, "' is needed by the ax rule \"", rule,
         "\": pass \"male\" or \"female\", one value or one per table.",
         call. = FALSE)
  }
  if (is.factor(sex)) sex <- as.character(sex)
  if (!is.character(sex) || !(length(sex) == 1L || length(sex) == nCol))
    stop("Argument '", name, "' must be \"male\" or \"female\", one value",
         if (nCol > 1L) paste0(" or ", nCol, " (one per table)"), "; got ", kindOf(sex),
         if (is.character(sex) && length(sex)) paste(" of", values(length(sex))), ".",
         call. = FALSE)
  key <- match(tolower(sex), c("m", "male", "males", "f", "female", "females"))
  if (anyNA(key))
    stop("Argument '", name, "' must be \"male\" or \"female\"; got \"",
         sex[is.na(key)][1L], "\"",
         if (length(sex) > 1L) paste0(" for table ", which(is.na(key))[1L]),
         ".", call. = FALSE)
  if (is.null(rule) || rule %in% sexlessRules) return(NULL)
  c("male", "female")[(key > 3L) + 1L]
}

# The a values of a rule, nAge x nCol, column-major. mx is the rates as a
# plain double vector; sex holds "male"/"female", one value or one per
# table (NULL for the rules in sexlessRules).
axFromRule <- function(rule, mx, nx, age, sex, nAge, nCol) {
  closed <- seq_len(nAge - 1L)
  perAge <- c(nx[closed] / 2, NA_real_)
  ax <- if (rule == "constant") constantForceAx(mx, repeated(c(nx[closed], NA_real_), nCol))
        else rep.int(perAge, nCol)
  first <- seq.int(1L, by = nAge, length.out = nCol)
  if (nAge > 1L && rule %in% c("hmd", "cd", "un") && age[1L] == 0 && nx[1L] == 1) {
    m0 <- mx[first]
    male <- rep_len(sex == "male", nCol)
    if (rule == "hmd") {
      ax[first] <- ifelse(male,
        ifelse(m0 < 0.02300, 0.14929 - 1.99545 * m0,
               ifelse(m0 < 0.08307, 0.02832 + 3.26021 * m0, 0.29915)),
        ifelse(m0 < 0.01724, 0.14903 - 2.05527 * m0,
               ifelse(m0 < 0.06891, 0.04667 + 3.88089 * m0, 0.31411)))
    } else {
      high <- m0 >= 0.107
      ax[first] <- ifelse(male, ifelse(high, 0.330, 0.045 + 2.684 * m0),
                          ifelse(high, 0.350, 0.053 + 2.800 * m0))
      if (nAge > 2L && age[2L] == 1 && nx[2L] == 4)
        ax[first + 1L] <- ifelse(male, ifelse(high, 1.352, 1.651 - 2.816 * m0),
                                 ifelse(high, 1.361, 1.522 - 1.518 * m0))
    }
  }
  if (rule == "un") ax <- grevilleAx(ax, mx, nx, age, nAge, nCol)
  open <- first + (nAge - 1L)
  ax[open] <- 1 / mx[open]
  ax
}

# The a of a constant force of mortality m over an interval of width n,
# n (1/x - 1/(e^x - 1)) with x = n m, which is n + 1/m - n / (1 - e^(-x)):
# n/2 at m = 0, and q = 1 - e^(-x). Below x = 0.5 the two terms cancel, so
# the series n (1/2 - x/12 + x^3/720 - ...) (Bernoulli numbers) takes over;
# its first term left out is below 3e-17 of the value there (a fifth of
# half a unit in the last place).
constantForceAx <- function(m, n) {
  x <- n * m
  a <- n * (1 / x - 1 / expm1(x))
  small <- which(x < 0.5)
  if (length(small)) {
    s <- x[small]
    s2 <- s * s
    series <- 1 / 1209600 - s2 * (1 / 47900160 - s2 * (691 / 1307674368000 -
                                                        s2 / 74724249600))
    series <- 1 / 12 - s2 * (1 / 720 - s2 * (1 / 30240 - s2 * series))
    a[small] <- n[small] * (0.5 - s * series)
  }
  a
}

# The UN's rule from age 15 on: Greville's a = n/2 - (n^2/12)(m - k), with
# k the slope of log m between the intervals on either side, measured
# between their midpoints (ln(5m(x+5) / 5m(x-5)) / 10 in 5-year groups).
# The last closed interval reuses the k of the one before it (the open
# interval's rate is not a rate of its width), the first that of the one
# after it. Where k is not a finite number, or the a would leave [0, n] or
# put a m at 1 or above (q at 1 or above), the interval takes the
# constant-force a instead.
grevilleAx <- function(ax, mx, nx, age, nAge, nCol) {
  nClosed <- nAge - 1L
  rows <- which(age[seq_len(nClosed)] >= 15)
  if (!length(rows)) return(ax)
  n <- nx[rows]
  cells <- rep.int(rows, nCol) + rep(seq.int(0L, by = nAge, length.out = nCol),
                                     each = length(rows))
  m <- mx[cells]
  if (nClosed >= 3L) {
    from <- pmin(pmax(rows, 2L), nClosed - 1L)
    d <- (nx[from - 1L] / 2 + nx[from]) + nx[from + 1L] / 2
    k <- log(mx[cells + (from - rows) + 1L] / mx[cells + (from - rows) - 1L]) / d
  } else {
    k <- NA_real_
  }
  a <- n / 2 - ((n * n) / 12) * (m - k)
  bad <- which(!(is.finite(k) & a >= 0 & a <= n & a * m < 1))
  if (length(bad)) a[bad] <- constantForceAx(m[bad], rep_len(n, length(a))[bad])
  ax[cells] <- a
  ax
}

