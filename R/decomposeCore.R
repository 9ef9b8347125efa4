# What every form of decomposeE0()'s input shares once it is read: each
# side's a values, the measure and its age, and the choice of path for
# each pair.

decomposeMeasures <- c("e0", "ex", "edagger", "H", "sd", "var", "cv", "gini",
                       "theil", "mld")

# The method, measure and the row of `at` (1 when not needed), checked.
# Arriaga's method serves e0 and ex; the default for the lifespan
# measures is Horiuchi's.
readMeasure <- function(measure, at, method, methodMissing, N, age) {
  if (is.character(measure) && length(measure) == 1L && !is.na(measure)) {
    named <- matchNames(measure, decomposeMeasures)
    if (!is.na(named)) measure <- named
  }
  if (!is.character(measure) || length(measure) != 1L || is.na(measure) ||
      !measure %in% decomposeMeasures)
    stop("Argument 'measure' must be one of ",
         paste0("\"", decomposeMeasures, "\"", collapse = ", "), "; got ",
         if (is.character(measure) && length(measure) == 1L)
           paste0("\"", measure, "\"") else kindOf(measure), ".", call. = FALSE)
  lifespan <- !measure %in% c("e0", "ex")
  method <- if (methodMissing && lifespan) "horiuchi" else matchMethod(method)
  if (lifespan && method == "arriaga")
    stop("Argument 'method' must be \"horiuchi\" for the measure \"", measure,
         "\": Arriaga's method decomposes life expectancy only; got ",
         "\"arriaga\".", call. = FALSE)
  if (method == "horiuchi") N <- checkSteps(N, length(age))
  if (is.null(at)) {
    if (measure == "ex")
      stop("Argument 'at' must give the age of the life expectancy with ",
           "measure = \"ex\", such as at = 65.", call. = FALSE)
    return(list(method = method, measure = measure, N = N, first = 1L))
  }
  if (measure == "e0")
    stop("Argument 'at' is not used with measure = \"e0\"; pass measure = ",
         "\"ex\" for the life expectancy at another age.", call. = FALSE)
  first <- if (isNumbers(at) && length(at) == 1L) match(as.double(at), age)
  if (is.null(first) || is.na(first))
    stop("Argument 'at' must be one of the ages of the tables (",
         ageList(age), "); got ", if (isNumbers(at) && length(at) == 1L)
           format(at) else kindOf(at), ".", call. = FALSE)
  list(method = method, measure = measure, N = N, first = first)
}

# Each side's a values: `ax` and `sex` serve both sides unless `ax1` and
# `ax2` (or `sex1` and `sex2`) are given, `ax1` and `ax2` always together.
# A side whose rule needs no sex may go without one, so `sex1` or `sex2`
# may come alone; the other side's rule then must not need one. NULL
# stands for an argument not given.
readSides <- function(ax, ax1, ax2, axMissing, sex, sex1, sex2, mx, nAge,
                      nCol, isMatrix, tableNames, tableIds, age, nxClosed) {
  axes <- eachSide(ax, ax1, ax2, axMissing, "ax")
  sexes <- eachSide(sex, sex1, sex2, is.null(sex), "sex", alone = TRUE)
  where <- function(k) tableAge(k, nAge, tableIds, age)
  lapply(1:2, function(s) {
    readSide(axes[[s]], sexes[[s]], if (is.null(ax1)) "ax" else paste0("ax", s),
             if (is.null(sex1) && is.null(sex2)) "sex" else paste0("sex", s),
             mx, nAge, nCol,
             isMatrix, tableNames, where, nxClosed)
  })
}

# `alone`: one side's argument may come without the other's, which is
# then NULL (not given).
eachSide <- function(x, one, two, xMissing, name, alone = FALSE) {
  if (is.null(one) && is.null(two)) return(list(x, x))
  if (!xMissing)
    stop("Arguments '", name, "' and '", name, if (is.null(one)) "2" else "1",
         "' must not both be given: pass '", name, "' for both sides, or '",
         name, "1' and '", name, "2' for each its own.", call. = FALSE)
  if (!alone && (is.null(one) || is.null(two)))
    stop("Argument '", name, if (is.null(one)) "1" else "2", "' is missing: ",
         "pass '", name, "1' and '", name, "2' together (or '", name,
         "' for both sides).", call. = FALSE)
  list(one, two)
}

# One side: list(rule, sex), the rule name and each pair's sex, or
# list(given), the checked numbers. A sex given with numbers is checked
# too. `subject` names a data column in messages.
readSide <- function(ax, sex, axName, sexName, mx, nAge, nCol, isMatrix,
                     tableNames, where, nxClosed,
                     subject = paste0("Argument '", axName, "'")) {
  rule <- axSource(ax, mx, nAge, nCol, isMatrix, tableNames, "mx1",
                   name = axName)
  if (is.character(rule))
    return(list(rule = rule, sex = matchSex(sex, nCol, rule, sexName)))
  matchSex(sex, nCol, NULL, sexName)
  given <- if (is.double(rule)) as.vector(rule) else as.double(rule)
  if (length(given) == 1L && nAge > 1L) given <- rep.int(given, nAge)
  # The open interval's value is never read; it may be anything.
  check <- given
  check[seq.int(nAge, length(check), by = nAge)] <- 0
  checkAx(check, rep.int(c(nxClosed, NA_real_), length(check) %/% nAge),
          where, subject)
  list(given = given)
}

# A side's a values for its own all-cause rates m: nAge x nCol.
axValues <- function(side, m, nx, age, nAge, nCol) {
  a <- if (!is.null(side$rule)) {
    axFromRule(side$rule, m, nx, age, side$sex, nAge, nCol)
  } else if (length(side$given) == nAge * nCol) {
    side$given
  } else {
    rep.int(side$given, nCol)
  }
  `dim<-`(a, c(nAge, nCol))
}

# Contributions of every age (and cause) of nCol pairs: an array of ages x
# causes x pairs. c1, c2: lists of cause rates, nAge x nCol values each
# (one element for all causes); the ages below `at` contribute 0, and the
# tables then start at `at`. where(s) names the table and age of value k
# of side s, for messages.
decomposeCore <- function(c1, c2, sides, grid, nAge, nCol, how, where) {
  nCause <- length(c1)
  shape <- function(x) `dim<-`(x, c(nAge, nCol))
  c1 <- lapply(c1, shape)
  c2 <- lapply(c2, shape)
  m1 <- Reduce(`+`, c1)
  m2 <- Reduce(`+`, c2)
  a1 <- axValues(sides[[1L]], m1, grid$nx, grid$age, nAge, nCol)
  a2 <- axValues(sides[[2L]], m2, grid$nx, grid$age, nAge, nCol)
  width <- c(grid$nx[seq_len(nAge - 1L)], Inf)
  checkAxRates(a1, m1, width, where(1L))
  checkAxRates(a2, m2, width, where(2L))
  rows <- how$first:nAge
  sub <- function(x) x[rows, , drop = FALSE]
  if (how$first > 1L) {
    c1 <- lapply(c1, sub)
    c2 <- lapply(c2, sub)
    m1 <- sub(m1)
    m2 <- sub(m2)
    a1 <- sub(a1)
    a2 <- sub(a2)
  }
  k <- length(rows)
  age <- grid$age[rows]
  nxClosed <- grid$nx[rows[-k]]
  out <- array(0, c(nAge, nCause, nCol))
  if (how$method == "arriaga") {
    byAge <- arriaga(m1, m2, a1, a2, nxClosed, k, nCol)
    weights <- if (nCause > 1L) causeWeights(c1, c2) else list(1)
    for (c in seq_len(nCause)) out[rows, c, ] <- byAge * weights[[c]]
  } else {
    out[rows, , ] <- horiuchiPairs(c1, c2, a1, a2, sides, age, nxClosed, k,
                                   nCol, how)
  }
  out
}

# Horiuchi's contributions. Pairs whose sides share one rule and one sex
# have the rule applied to every schedule; the others take each side's
# values as numbers, which move with the rates where they differ. Life
# expectancy goes by the midpoint tables (horiuchi()), the lifespan
# measures through a table of every moved schedule (horiuchiEngine()).
horiuchiPairs <- function(c1, c2, a1, a2, sides, age, nxClosed, nAge, nCol,
                          how) {
  nCause <- length(c1)
  s1 <- sides[[1L]]
  s2 <- sides[[2L]]
  ruled <- if (!is.null(s1$rule) && identical(s1$rule, s2$rule)) {
    if (is.null(s1$sex)) rep.int(TRUE, nCol) else
      rep_len(s1$sex, nCol) == rep_len(s2$sex, nCol)
  } else rep.int(FALSE, nCol)
  # "un" reads the rates on either side of an age: cut at `at`, a table
  # would give its first interval another a than the whole table has, so
  # there each side's values are taken as numbers.
  if (identical(s1$rule, "un") && how$first > 1L) ruled[] <- FALSE
  out <- array(0, c(nAge, nCause, nCol))
  pick <- function(x, cols) lapply(x, function(m) m[, cols, drop = FALSE])
  run <- function(cols, aSpec) {
    if (!length(cols)) return()
    p1 <- pick(c1, cols)
    p2 <- pick(c2, cols)
    # The midpoint tables serve life expectancy unless a rule ties a to
    # the rates at every age ("un", "constant"): then every moved schedule
    # gets its own table, with the rule applied to it.
    out[, , cols] <<- if (how$measure %in% c("e0", "ex") &&
                          (is.null(aSpec$rule) || aSpec$rule %in% names(ruleReach))) {
      horiuchi(p1, p2, aSpec, nxClosed, age, nAge, length(cols), how$N)
    } else {
      horiuchiEngine(p1, p2, aSpec, nxClosed, age, nAge, how$N,
                     measureFunction(how$measure, age, nxClosed, nAge))
    }
  }
  cols <- which(ruled)
  run(cols, list(rule = s1$rule, a = a1[, cols, drop = FALSE],
                 sex = if (!is.null(s1$sex)) rep_len(s1$sex, nCol)[cols]))
  cols <- which(!ruled)
  run(cols, list(a1 = a1[, cols, drop = FALSE], a2 = a2[, cols, drop = FALSE],
                 weights = if (nCause > 1L) causeWeights(pick(c1, cols), pick(c2, cols))))
  out
}
