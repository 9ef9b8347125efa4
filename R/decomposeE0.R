#' Which ages and causes make a difference in life expectancy
#'
#' Splits the difference in life expectancy at birth between two mortality
#' schedules, \eqn{e_0(m_2) - e_0(m_1)}, into the contributions of the age
#' intervals (and of causes of death), for one pair of tables or many pairs
#' at once; or the difference in life expectancy at another age or in a
#' measure of lifespan variation. Life expectancies are computed as in
#' [lifeTable()], on a radix of 1.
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
#' them, not only their sign. Each table is computed with its own `ax`.
#'
#' By cause (Preston, Heuveline and Guillot 2001, section 4.6), the
#' contribution \eqn{\Delta_x} of an age is split in proportion to each
#' cause's change in rate:
#' \deqn{\Delta_{x,c} = \Delta_x \frac{m^2_{x,c} - m^1_{x,c}}{D_x}}{Delta_(x,c) = Delta_x (m2_(x,c) - m1_(x,c)) / D_x}
#' with \eqn{D_x} the causes' changes added in the order of the causes.
#' Where \eqn{D_x = 0}, the all-cause rate does not change, and the
#' contribution (which then comes from the other ages' survival, or from a
#' difference in `ax`) is split in proportion to each cause's share of the
#' two tables' rates, \eqn{(m^1_{x,c} + m^2_{x,c}) / \sum_c (m^1_{x,c} +
#' m^2_{x,c})}{(m1_(x,c) + m2_(x,c)) / sum over c of (m1_(x,c) +
#' m2_(x,c))}; where no cause has a death on either side, equally. The
#' contributions of an age's causes, added in plain double precision in
#' the order of the causes, give its all-cause contribution to within a
#' few units in the last place (the weights of an age add up to 1 up to
#' rounding).
#'
#' @section Horiuchi's method:
#' The rates move along the straight line from `mx1` to `mx2` in `N` equal
#' steps. At the midpoint of each step every age in turn is moved alone by
#' half its step up and half its step down, and the change in the measure
#' between the two is that age's share of the step; an age's contribution
#' is the sum of its shares over the steps. The contributions add up to the
#' difference in the measure up to an error that shrinks as \eqn{1/N^2};
#' `N = 20` usually gives 5 or more correct digits. Swapping `mx1` and
#' `mx2` (with their `ax` and `sex`) changes the sign of every contribution
#' exactly, to the last bit: the steps are built and added up
#' symmetrically.
#'
#' By cause, the parameters that move are the rates of each cause at each
#' age (Horiuchi, Wilmoth and Pletcher 2008): each cause at each age is
#' moved alone, which moves the all-cause rate at that age, the sum of the
#' causes' rates in the order of the causes. The contributions of an age's
#' causes then add up to its all-cause contribution within the same
#' \eqn{1/N^2} error.
#'
#' All \eqn{2 \times ages \times causes \times N}{2 x ages x causes x N}
#' schedules of a pair go through the native kernel together, with those
#' of other pairs as far as a batch allows, never one call per schedule.
#'
#' @section The `ax` values of the two sides:
#' `ax` and `sex` serve both tables; `ax1` and `ax2` (numbers or a rule
#' each) and `sex1` and `sex2` give each table its own, as for the gap
#' between the sexes, where each sex's \eqn{a_0} follows its own rule.
#' Numbers are held fixed and a rule is applied to each table's own rates,
#' as [lifeTable()] would apply it.
#'
#' For Horiuchi's method, when one rule and one sex serve both tables of a
#' pair, the rule is applied afresh to every schedule between them. When
#' the two tables' values come from different sources (numbers that
#' differ, different rules or sexes), each table's values are taken as
#' numbers (a rule applied to that table's rates) and each age's
#' \eqn{a} moves on the straight line together with its rate: at a step's
#' midpoint \eqn{a} is at the same point of its line, and when the rate of
#' age \eqn{x} is moved by half its step, \eqn{a_x} is moved by half its
#' own step too (by cause, by the cause's share of it, the weight of
#' Arriaga's split above). So the difference in \eqn{a} is attributed to
#' its own age and the contributions still add up to the difference in
#' the measure. Ages whose values are the same on both sides keep them.
#'
#' @section The measures:
#' \describe{
#'   \item{`"e0"`}{Life expectancy at the first age, the person-years of
#'     the table added in age order.}
#'   \item{`"ex"`}{Life expectancy at age `at`: the same of the table that
#'     starts at `at` (those alive there, \eqn{l_{at} = 1}), so every age
#'     below `at` contributes exactly 0. With Arriaga's method the tables
#'     that start at `at`, and their \eqn{T / l}, as in [lifeTable()].}
#'   \item{`"edagger"`, `"H"`, `"sd"`}{Life disparity, Keyfitz's entropy
#'     and the standard deviation of the age at death of those alive at
#'     age `at` (the first age by default), as [lifespanVariation()] with
#'     `from = at` computes them on each schedule; by Horiuchi's method
#'     only.}
#' }
#'
#' @section Identical results everywhere:
#' Every schedule's measure is computed from its person-years by the
#' kernel's own operations, every sum in plain double precision in a fixed
#' order (no `sum()` or long double accumulators), and the only function
#' used beyond the four operations is the square root of `"sd"`, which is
#' correctly rounded. So every contribution that is not `NA` or `NaN`, for
#' every method, measure and input form, is identical to the last bit on
#' every platform, and a pair gives the same bits alone or among many, and
#' from a data frame or a matrix. A result is `NA` or `NaN` on every
#' machine alike, but which of the two may differ.
#'
#' @section Data frames:
#' `mx1` and `mx2` may be long data frames in the form [lifeTable()] takes:
#' columns `age` and `mx` (or `deaths` and `exposure`, whose ratio is the
#' rate), optionally `n`, `ax` and `sex`, and the columns named in `by`
#' that tell the tables apart. Each table of `mx1` is paired with the table
#' of `mx2` that has the same `by` values; a table on one side only is an
#' error, and so is a pair whose ages or widths differ. Rows may come in
#' any order. Each side's `ax` is its own column `ax` unless `ax`, or
#' `ax1` and `ax2`, give a rule or one number, else `"midpoint"`; a rule
#' takes each table's sex from the side's column `sex` unless `sex` (or
#' `sex1`, `sex2`) gives one value. With a column `cause` in both, the
#' rows give the rates by cause (every cause of a table with the same
#' ages, the causes in the order they first appear in `mx1`); `ax` is
#' then read from the rows of the first cause.
#'
#' @param mx1,mx2 Central death rates of the two tables: numeric vectors
#'   (one pair) or matrices of the same shape (column `j` of `mx1` against
#'   column `j` of `mx2`), ages in rows, youngest first, the last row being
#'   the open interval. Each rate that is not finite (`NA`, `NaN`, `Inf`)
#'   must be so in both tables. By cause, two named lists of such vectors
#'   or matrices, one per cause, with the same causes (matched by name; the
#'   all-cause rate is their sum). Or two long data frames (see the section
#'   on data frames).
#' @param ax Years lived in each interval by those who die in it, for both
#'   tables, as in [lifeTable()]: a matrix like `mx1` (column `j` serving
#'   pair `j`), a vector of one value per age, one value for every closed
#'   interval, or the name of a rule, `"midpoint"` (the default), `"hmd"`
#'   or `"cd"`. With data frames, a rule or one number.
#' @param nx Widths of the age intervals, as in [lifeTable()]; when absent,
#'   the differences of `age`. With data frames, the column `n`.
#' @param age Ages at the start of the intervals. When absent, read from the
#'   row names of `mx1` (or its names) if they start with numbers, else
#'   built from `nx` starting at 0. With data frames, the column `age`.
#' @param sex For the rules `"hmd"` and `"cd"`: `"male"` or `"female"`, one
#'   value for all pairs or one per pair, for both tables.
#' @param method `"arriaga"` or `"horiuchi"`. The default is Arriaga's
#'   method for `"e0"` and `"ex"`, Horiuchi's for the other measures.
#' @param N For Horiuchi's method, the number of steps from `mx1` to `mx2`:
#'   a whole number, at least 1.
#' @param ax1,ax2 In place of `ax`, each table's own values, as `ax` takes
#'   them; always given together.
#' @param sex1,sex2 In place of `sex`, each table's own sex for its rule;
#'   always given together.
#' @param measure What to decompose: `"e0"` (the default), `"ex"` (with
#'   `at`), `"edagger"`, `"H"` or `"sd"`; see the section on measures.
#' @param at The age of `"ex"`, or from which the lifespan measures are
#'   computed (the first age when `NULL`): one of the ages of the tables.
#' @param by For data frames, the names of the columns that tell the
#'   tables apart, such as `c("country", "year")`; none when each data
#'   frame holds a single table.
#' @param ... Passed on to the methods; no other arguments are taken.
#' @return The contribution of each age to the difference in the measure,
#'   `measure(mx2) - measure(mx1)` (in years for life expectancy): for
#'   vectors a vector named by the ages (the names of `mx1` if it has
#'   them), for matrices a matrix of the same shape with ages in rows and
#'   pairs in columns, named after `mx1` (or `mx2`). By cause, a matrix of
#'   ages x causes for one pair, an array of ages x causes x pairs for
#'   many. For data frames, a data frame with the `by` columns, `cause`
#'   (by cause), `age` and `contribution`, one row per pair, cause and
#'   age, the pairs in the order in which their tables first appear in
#'   `mx1`, each cause's ages in order.
#' @references Arriaga, E. E. (1984). Measuring and explaining the change
#'   in life expectancies. *Demography* 21(1), 83--96.
#'
#'   Horiuchi, S., Wilmoth, J. R. and Pletcher, S. D. (2008). A
#'   decomposition method based on a model of continuous change.
#'   *Demography* 45(4), 785--801.
#'
#'   Preston, S. H., Heuveline, P. and Guillot, M. (2001). *Demography:
#'   Measuring and Modeling Population Processes*. Blackwell. Sections 3.8
#'   and 4.6.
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
#'
#' # A gap between the sexes, each side with its own a0 rule, and by cause:
#' # made-up rates of two causes for the Austrian men and for women with
#' # lower rates.
#' men <- list(heart = aut$mx * 0.4, other = aut$mx * 0.6)
#' women <- list(heart = men$heart * 0.6, other = men$other * 0.9)
#' gap <- decomposeE0(men, women, ax = "cd", sex1 = "male", sex2 = "female",
#'                    age = aut$age)
#' round(gap[1:5, ], 4)
#' Reduce(`+`, gap) # women's advantage in life expectancy at birth
#'
#' # The gap in life expectancy at 65 and in life disparity.
#' e65 <- decomposeE0(men, women, ax = "cd", sex1 = "male", sex2 = "female",
#'                    age = aut$age, measure = "ex", at = 65)
#' round(e65[aut$age >= 65, ], 4)
#' ed <- decomposeE0(aut$mx, aut$mx * 0.9, ax = aut$ax, age = aut$age,
#'                   measure = "edagger", N = 10)
#' round(ed, 4)
#'
#' # Two long data frames, the tables matched by their keys.
#' one <- data.frame(pop = rep(c("A", "B"), each = 19), age = aut$age,
#'                   mx = c(aut$mx, aut$mx * 1.2), ax = aut$ax)
#' two <- transform(one, mx = mx * 0.9)
#' long <- decomposeE0(one, two[nrow(two):1, ], by = "pop")
#' head(long)
#' @export
decomposeE0 <- function(mx1, ...) UseMethod("decomposeE0")

#' @rdname decomposeE0
#' @export
decomposeE0.default <- function(mx1, mx2, ax = "midpoint", nx, age, sex,
                                method = c("arriaga", "horiuchi"), N = 20,
                                ax1, ax2, sex1, sex2, measure = "e0",
                                at = NULL, ...) {
  noExtra(...)
  if (is.list(mx2))
    stop("Argument 'mx2' must be a vector or matrix of rates like 'mx1', got ",
         kindOf(mx2), "; pass two data frames, two lists of causes, or two ",
         "vectors or matrices.", call. = FALSE)
  decomposeRates(list(mx1), list(mx2), NULL, environment())
}

#' @rdname decomposeE0
#' @export
decomposeE0.list <- function(mx1, mx2, ax = "midpoint", nx, age, sex,
                             method = c("arriaga", "horiuchi"), N = 20,
                             ax1, ax2, sex1, sex2, measure = "e0",
                             at = NULL, ...) {
  noExtra(...)
  causes <- readCauses(mx1, mx2)
  decomposeRates(mx1, mx2[causes], causes, environment())
}

noExtra <- function(...) {
  if (...length())
    stop("Unknown argument", if (...length() > 1L) "s", ": ",
         paste(names(list(...)), collapse = ", "),
         ". See ?decomposeE0 for the arguments.", call. = FALSE)
}

# The arguments of a method, NULL for those not given.
passed <- function(env, name) {
  if (eval(call("missing", as.name(name)), env)) NULL else get(name, envir = env)
}

# Rates by cause (or of all causes, when `causes` is NULL): lists of
# vectors or matrices of one shape, read and checked with the method's
# other arguments (in `env`), then decomposed and labelled.
decomposeRates <- function(c1, c2, causes, env) {
  lead1 <- c1[[1L]]
  lead2 <- c2[[1L]]
  for (side in 1:2) for (c in seq_along(c1)) {
    x <- list(c1, c2)[[side]][[c]]
    checkNumbers(x, causeArg(side, causes, c))
    if (!identical(dim(x), dim(lead1)) || length(x) != length(lead1))
      stop("Arguments 'mx1' and 'mx2' must have the same shape (the same ",
           "ages and as many tables)", if (!is.null(causes)) " for every cause",
           ", got ", shapeOf(lead1), " and ", shapeOf(x),
           if (!is.null(causes)) paste0(" for cause '", causes[c], "'"), ".",
           call. = FALSE)
  }
  shape <- rateShape(lead1, "mx1")
  dims <- dim(lead1)
  isMatrix <- length(dims) == 2L
  nAge <- shape[1L]
  nCol <- shape[2L]
  names1 <- if (isMatrix) dimnames(lead1) else list(names(lead1), NULL)
  names2 <- if (isMatrix) dimnames(lead2) else list(names(lead2), NULL)
  ageNames <- if (!is.null(names1[[1L]])) names1[[1L]] else names2[[1L]]
  tableNames <- if (!is.null(names1[[2L]])) names1[[2L]] else names2[[2L]]
  grid <- ageGrid(passed(env, "age"), passed(env, "nx"), ageNames, nAge)
  age <- grid$age
  tableIds <- if (isMatrix) {
    if (is.null(tableNames)) seq_len(nCol) else tableNames
  }
  how <- readMeasure(env$measure, env$at, env$method, is.null(passed(env, "method")),
                     env$N, age)
  sides <- readSides(env$ax, passed(env, "ax1"), passed(env, "ax2"),
                     is.null(passed(env, "ax")), passed(env, "sex"),
                     passed(env, "sex1"), passed(env, "sex2"), lead1, nAge, nCol,
                     isMatrix, tableNames, tableIds, age,
                     grid$nx[seq_len(nAge - 1L)])
  asDouble <- function(x) if (is.double(x)) as.vector(x) else as.double(x)
  c1 <- lapply(c1, asDouble)
  c2 <- lapply(c2, asDouble)
  for (c in seq_along(c1)) {
    where <- function(k) paste0(if (!is.null(causes)) paste0("cause '", causes[c], "', "),
                                tableAge(k, nAge, tableIds, age))
    checkPairRates(c1[[c]], c2[[c]], where)
  }
  out <- decomposeCore(c1, c2, sides, grid, nAge, nCol, how)
  labels <- if (!is.null(ageNames)) ageNames else as.character(age)
  if (!is.null(causes)) {
    if (!isMatrix) dim(out) <- dim(out)[1:2]
    dimnames(out) <- c(list(labels, causes), if (isMatrix) list(tableNames))
  } else if (isMatrix) {
    dim(out) <- c(nAge, nCol)
    dimnames(out) <- list(labels, tableNames)
  } else {
    out <- as.vector(out)
    names(out) <- labels
  }
  out
}

# "mx1" or "mx1$cause", for messages.
causeArg <- function(side, causes, c) {
  paste0("mx", side, if (!is.null(causes)) paste0("$", causes[c]))
}

# Rates of two tables: finite in both or in neither, never negative.
checkPairRates <- function(m1, m2, where) {
  lone <- which(is.finite(m1) != is.finite(m2))
  if (length(lone)) {
    k <- lone[1L]
    stop("Rates must be finite in both tables or in neither: ", where(k),
         " has mx1 = ", format(m1[k]), " but mx2 = ", format(m2[k]), ".",
         call. = FALSE)
  }
  checkRates(m1, where)
  checkRates(m2, where)
}

# The causes of two named lists of rates: the names of mx1, which mx2 must
# hold too (in any order).
readCauses <- function(mx1, mx2) {
  for (name in c("mx1", "mx2")) {
    x <- get(name)
    if (!is.list(x) || is.data.frame(x))
      stop("Argument '", name, "' must be a named list of rates by cause ",
           "like 'mx1', got ", kindOf(x), ".", call. = FALSE)
    causes <- names(x)
    if (!length(x) || is.null(causes) || anyNA(causes) || any(causes == ""))
      stop("Argument '", name, "' must be a named list of rates, one vector ",
           "or matrix per cause, such as list(cancer = ..., other = ...); got ",
           if (!length(x)) "an empty list" else "a list without a name for each element",
           ".", call. = FALSE)
    k <- anyDuplicated(causes)
    if (k)
      stop("Argument '", name, "' must name each cause once; '", causes[k],
           "' comes twice.", call. = FALSE)
  }
  causes <- names(mx1)
  for (lone in list(setdiff(causes, names(mx2)), setdiff(names(mx2), causes)))
    if (length(lone))
      stop("Arguments 'mx1' and 'mx2' must hold the same causes: '", lone[1L],
           "' is in '", if (lone[1L] %in% causes) "mx1" else "mx2", "' only.",
           call. = FALSE)
  causes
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

checkSteps <- function(N) {
  if (!is.numeric(N) || is.object(N) || length(N) != 1L || is.na(N) ||
      !is.finite(N) || N < 1 || N != round(N))
    stop("Argument 'N' must be a whole number of steps, at least 1, such as ",
         "20; got ", if (length(N) == 1L && (is.numeric(N) || is.na(N))) format(N)
         else kindOf(N), ".", call. = FALSE)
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

# Doubles in one batch of schedules: a pair's 2 x ages x N schedules of
# 111 ages and N = 20 fill a quarter of it.
batchValues <- 2^21

horiuchi <- function(m1, m2, axOf, axRule, nxClosed, nAge, nCol, N) {
  dim(m1) <- dim(m2) <- c(nAge, nCol)
  out <- matrix(0, nAge, nCol)
  perStep <- 2 * nAge * nAge
  perPair <- perStep * N
  if (perPair <= batchValues) {
    batch <- max(1, floor(batchValues / perPair))
    for (first in seq_len(ceiling(nCol / batch)) * batch - batch + 1) {
      cols <- first:min(nCol, first + batch - 1)
      shares <- stepShares(m1, m2, cols, seq_len(N), N, axOf, axRule, nxClosed,
                           nAge)
      out[, cols] <- addSteps(shares, N)
    }
  } else {
    # A pair too large for one batch goes through in runs of steps.
    steps <- max(1, floor(batchValues / perStep))
    for (j in seq_len(nCol)) {
      shares <- array(0, c(nAge, N, 1L))
      for (first in seq(1, N, by = steps)) {
        k <- first:min(N, first + steps - 1)
        shares[, k, ] <- stepShares(m1, m2, j, k, N, axOf, axRule, nxClosed, nAge)
      }
      out[, j] <- addSteps(shares, N)
    }
  }
  as.vector(out)
}

# The change in e0 that each age brings in each of the given steps, for the
# pairs 'cols': an array of ages x steps x pairs.
#
# Each schedule is a step's midpoint with the rate of one age x moved. The
# schedules are laid out column-major as the kernel reads them, the moved
# age running slowest: for each x, first the moved-up schedule of every
# midpoint (step fastest, then pair), then the moved-down ones.
stepShares <- function(m1, m2, cols, steps, N, axOf, axRule, nxClosed,
                       nAge) {
  nPair <- length(cols)
  nStep <- length(steps)
  nMid <- nStep * nPair
  # Both weights come from exact numerators, so the weights of step k are
  # those of step N + 1 - k swapped, and swapping the tables gives the
  # same schedules in reverse order.
  w1 <- rep((N - steps + 0.5) / N, each = nAge)
  w2 <- rep((steps - 0.5) / N, each = nAge)
  byStep <- rep(cols, each = nStep)
  mid <- m1[, byStep, drop = FALSE] * w1 + m2[, byStep, drop = FALSE] * w2
  half <- (m2[, byStep, drop = FALSE] - m1[, byStep, drop = FALSE]) / (2 * N)
  group <- 2L * nMid
  nSched <- group * nAge
  # Every run of nMid columns starts as the midpoints.
  sched <- rep.int(as.vector(mid), 2L * nAge)
  # The moved rates: row x of the columns of group x.
  moved <- rep((seq_len(nAge) - 1) * group, each = nMid) + seq_len(nMid)
  up <- (moved - 1) * nAge + rep(seq_len(nAge), each = nMid)
  midT <- t(mid)
  halfT <- t(half)
  sched[up] <- midT + halfT
  sched[up + nMid * nAge] <- midT - halfT
  pair <- byStep[rep.int(seq_len(nMid), 2L * nAge)]
  ax <- axOf(sched, pair)
  # Fixed a values are the same in every schedule of a pair. A rule's are
  # made from each schedule's rates: above the moved age they must be the
  # midpoint's for the shared sums below to hold, else every row is added.
  shared <- !axRule || {
    axMid <- axOf(mid, byStep)[rep.int(seq_len(nMid * nAge), 2L * nAge)]
    differ <- which(!(ax == axMid) | is.na(ax) != is.na(axMid))
    all((differ - 1) %% nAge >= (differ - 1) %/% (nAge * group))
  }
  L <- .Call(makeLxInner_R, sched, ax, nxClosed, nAge, as.integer(nSched))
  dim(L) <- c(nAge, nSched)
  e0 <- if (shared) sumsSharingRows(L, group, nMid) else byRows(L)
  dim(e0) <- c(nMid, 2L, nAge)
  shares <- t(e0[, 1L, ] - e0[, 2L, ])
  dim(shares) <- c(nAge, nStep, nPair)
  shares
}

# Column sums of L in age order, in plain double, when every column of
# group x (the x-th run of 'group' columns) has the person-years of the
# midpoint it was made from in every row above x: the rows above x
# depend only on the rates and a values above x. Those rows are added once
# per midpoint, from the columns of the last group, and each group picks
# up the running sums when its own rows begin, so every column gets the
# bits of adding all its rows in order.
sumsSharingRows <- function(L, group, nMid) {
  nAge <- nrow(L)
  # Row r of the first k columns, or of the reference columns, by vector
  # index: quicker than L[r, cols].
  lead <- function(r, k) L[seq.int(r, by = nAge, length.out = k)]
  refStart <- (nAge - 1L) * group * nAge
  ref <- function(r) L[seq.int(refStart + r, by = nAge, length.out = nMid)]
  acc <- lead(1L, group)
  above <- ref(1L)
  if (nAge > 1L) for (r in 2:nAge) {
    started <- (r - 1L) * group
    acc <- c(acc + lead(r, started),
             c(above, above) + lead(r + started * nAge, group))
    if (r < nAge) above <- above + ref(r)
  }
  acc
}

# Adds the steps' shares of each age: step k with step N + 1 - k first, then
# those sums in order, the middle step of an odd N last. The order is the
# same when the tables are swapped, so the sum then changes sign exactly.
addSteps <- function(shares, N) {
  half <- N %/% 2
  pair <- function(k) shares[, k, ] + shares[, N + 1 - k, ]
  s <- if (half >= 1) pair(1) else 0
  if (half >= 2) for (k in 2:half) s <- s + pair(k)
  if (N %% 2 == 1) {
    middle <- shares[, (N + 1) / 2, ]
    s <- if (half >= 1) s + middle else middle
  }
  s
}
