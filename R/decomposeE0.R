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
#' `N = 20` usually gives 5 or more correct digits.
#'
#' By cause, the parameters that move are the rates of each cause at each
#' age (Horiuchi, Wilmoth and Pletcher 2008): each cause at each age is
#' moved alone, which moves the all-cause rate at that age, the sum of the
#' causes' rates in the order of the causes. The contributions of an age's
#' causes then add up to its all-cause contribution within the same
#' \eqn{1/N^2} error.
#'
#' For life expectancy (`"e0"`, and `"ex"`, which is that of the tables
#' starting at `at`) no moved schedule gets a life table of its own: each
#' comes from the table of its step's midpoint (\eqn{l}, \eqn{L}, \eqn{T}
#' summed from the oldest age down, \eqn{e = T / l}). Moving the rate of
#' the interval starting at \eqn{x}, of width \eqn{n}, to \eqn{m'} (by
#' cause: the all-cause rate with one cause moved) changes that interval's
#' \eqn{q}, \eqn{a} and \eqn{L} and scales every later \eqn{l} alike, so
#' \deqn{e_0' = S_x + L'_x + l'_{x+n} e_{x+n}}{e0' = S_x + L'_x + l'_(x+n) e_(x+n)}
#' where \eqn{S_x} is the sum of \eqn{L} below \eqn{x}, and \eqn{q'},
#' \eqn{l'_{x+n} = (1 - q') l_x}{l'_(x+n) = (1 - q') l_x} and
#' \eqn{L'_x}{L'_x} follow the kernel's operations from \eqn{m'} (and the
#' moved \eqn{a'} where \eqn{a} moves with the rate, see below). \eqn{S_x}
#' is the same for the moves up and down and drops out of their
#' difference, so an age's share of a step is
#' \eqn{(L'_x + l'_{x+n} e_{x+n})}{(L'_x + l'_(x+n) e_(x+n))} of the move up
#' minus that of the move down; in the open interval it is \eqn{l_x / m'}
#' of the move up minus that of the move down. Under a rule that ties
#' \eqn{a} to the rate at age 0 (`"hmd"` at age 0, `"cd"` at ages 0 and
#' 1-4), moving that rate moves those \eqn{a} values too, in the same
#' update. So every share takes a fixed number of operations, whatever the
#' number of ages, and only the midpoints go through the native kernel: those
#' of many pairs at once, in blocks of 131072 values (ages times causes
#' times schedules; 256 schedules for larger tables). The temporaries of a
#' block are about a dozen such matrices, one megabyte each for tables of
#' up to 512 ages and causes; beyond a few copies of `mx1` and the result,
#' the memory needed grows linearly with the ages and causes, and not with
#' `N` or the number of pairs.
#'
#' The lifespan measures need the whole table of each moved schedule: all
#' \eqn{2 \times ages \times causes \times N}{2 x ages x causes x N}
#' schedules of a pair go through the native kernel, those of many pairs
#' together in blocks, never one call per schedule, and each schedule's
#' measure is computed as [lifespanVariation()] computes it. Their time
#' grows with the square of the ages, and so does their memory: a block
#' holds at least the moved schedules of two steps of one pair, \eqn{4
#' \times ages^2 \times causes}{4 x ages^2 x causes} values (some 32
#' megabytes for 1000 ages of one cause, per copy).
#'
#' Step \eqn{k}'s midpoint is \eqn{m_1 (N - k + 1/2)/N + m_2 (k - 1/2)/N}
#' and its half step \eqn{(m_2 - m_1) / (2N)}. With the tables swapped,
#' step \eqn{k} has the midpoint of step \eqn{N + 1 - k} to the last bit and
#' the negated half step, so the moves up and down trade places and every
#' share changes sign exactly. The shares of an age are added step
#' \eqn{k} with step \eqn{N + 1 - k} first, then these sums in order of
#' \eqn{k}, the middle step of an odd `N` last; so swapping `mx1` and
#' `mx2` (with their `ax` and `sex`) changes the sign of every contribution
#' exactly, to the last bit (an age whose two rates are equal gives 0
#' either way). Under Horiuchi's method a pair with a missing rate is `NA`
#' at every age.
#'
#' @section The `ax` values of the two sides:
#' `ax` and `sex` serve both tables; `ax1` and `ax2` (numbers or a rule
#' each) and `sex1` and `sex2` give each table its own, as for the gap
#' between the sexes, where each sex's \eqn{a_0} follows its own rule.
#' Numbers are held fixed and a rule is applied to each table's own rates,
#' as [lifeTable()] would apply it.
#'
#' For Horiuchi's method, when one rule and one sex serve both tables of a
#' pair, the rule is applied afresh to every schedule between them. The
#' rules `"un"` and `"constant"` tie \eqn{a} to the rates at every age
#' (and `"un"` to those of the neighbouring ages), so under them life
#' expectancy, too, goes through a table of every moved schedule, as the
#' lifespan measures do (see the section on Horiuchi's method for its cost,
#' which grows with the square of the ages). From an age `at` above the
#' first, `"un"` is taken as numbers, each table's values as the whole
#' table has them, since a table cut at `at` would give its first
#' interval another \eqn{a}. When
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
#' In every closed interval of either table `ax` must stay below
#' \eqn{1/m_x}{1/mx}, else \eqn{q_x}{qx} would pass 1: the error names the
#' table and the age.
#'
#' @section The measures:
#' \describe{
#'   \item{`"e0"`}{Life expectancy at the first age, the person-years of
#'     the table added in age order.}
#'   \item{`"ex"`}{Life expectancy at age `at`: the same of the table that
#'     starts at `at` (those alive there, \eqn{l_{at} = 1}), so every age
#'     below `at` contributes exactly 0. With Arriaga's method the tables
#'     that start at `at`, and their \eqn{T / l}, as in [lifeTable()].}
#'   \item{`"edagger"`, `"H"`, `"sd"`, `"var"`, `"cv"`, `"gini"`,
#'     `"theil"`, `"mld"`}{Life disparity, Keyfitz's entropy, the standard
#'     deviation, variance and coefficient of variation of the length of
#'     life, its Gini coefficient, Theil index and mean log deviation,
#'     among those alive at age `at` (the first age by default), as
#'     [lifespanVariation()] with `from = at` computes them on each
#'     schedule; by Horiuchi's method only.}
#' }
#'
#' @section Identical results everywhere:
#' Every schedule's measure is computed from its person-years by the
#' kernel's own operations, every sum in plain double precision in a fixed
#' order (no `sum()` or long double accumulators), and the only function
#' used beyond the four operations is the square root of `"sd"` and `"cv"`,
#' which is correctly rounded. So every contribution that is not `NA` or
#' `NaN`, for every method, measure and input form, is identical to the
#' last bit on every platform, and a pair gives the same bits alone or
#' among many, and from a data frame or a matrix; but for `"theil"` and
#' `"mld"`, which take logarithms from the maths library, whose last bit
#' may differ between platforms. A result is `NA` or `NaN` on every
#' machine alike, but which of the two may differ. Horiuchi's contributions
#' to life expectancy, taken from the midpoint tables, differ in the last
#' bits from those of a life table of every moved schedule. The rules
#' `"un"` and `"constant"` call `log()` and `expm1()` (see the section on
#' identical results of [lifeTable()]): under them contributions may differ
#' in their last bits between platforms.
#'
#' @section Data frames:
#' `mx1` and `mx2` may be long data frames in the form [lifeTable()] takes:
#' columns `age` and `mx` (or `deaths` and `exposure`, whose ratio is the
#' rate; with all three, read as [lifeTable()] reads them, so a closed-out
#' result gives its fitted rates), optionally `n`, `ax` and `sex`, and the columns named in `by`
#' that tell the tables apart. Each table of `mx1` is paired with the table
#' of `mx2` that has the same `by` values; a table on one side only is an
#' error, and so is a pair whose ages or widths differ. Rows may come in
#' any order. Each side's `ax` is its own column `ax` unless `ax`, or
#' `ax1` and `ax2`, give a rule or one number, else `"midpoint"`; a rule
#' takes each table's sex from the side's column `sex` unless `sex` (or
#' `sex1`, `sex2`) gives one value, or one per pair in the order of the
#' pairs in the result. Keys and ages are read as [lifeTable()] reads them
#' (exact values; ages may be labels such as `"1-4"` or `"85+"`); a
#' message of that reader starts with the side it concerns. With a column
#' `cause` in both, the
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
#'   interval, or the name of a rule, `"midpoint"` (the default), `"hmd"`,
#'   `"cd"`, `"un"` or `"constant"` (see [lifeTable()]). With data frames, a
#'   rule or one number.
#' @param nx Widths of the age intervals, as in [lifeTable()]; when absent,
#'   the differences of `age`. With data frames, the column `n`.
#' @param age Ages at the start of the intervals. When absent, read from the
#'   row names of `mx1` (or its names) if they start with numbers, else
#'   built from `nx` starting at 0. With data frames, the column `age`.
#' @param sex For the rules `"hmd"`, `"cd"` and `"un"`: `"male"` or `"female"`, one
#'   value for all pairs or one per pair, for both tables. Checked even
#'   when `ax` holds numbers.
#' @param method `"arriaga"` or `"horiuchi"`, in any case. The default is Arriaga's
#'   method for `"e0"` and `"ex"`, Horiuchi's for the other measures.
#' @param N For Horiuchi's method, the number of steps from `mx1` to `mx2`:
#'   a whole number from 1 to 2147483647. The time grows with `N` times the
#'   ages times the causes times the pairs (times the ages again for the
#'   lifespan measures).
#' @param ax1,ax2 In place of `ax`, each table's own values, as `ax` takes
#'   them; always given together.
#' @param sex1,sex2 In place of `sex`, each table's own sex for its rule.
#'   Only a side whose rule needs a sex (`"hmd"`, `"cd"`, `"un"`) needs
#'   one, so one of them may come alone, as `sex1` for `ax1 = "un"`
#'   against `ax2 = "constant"`.
#' @param measure What to decompose: `"e0"` (the default), `"ex"` (with
#'   `at`), `"edagger"`, `"H"`, `"sd"`, `"var"`, `"cv"`, `"gini"`,
#'   `"theil"` or `"mld"`; see the section on measures. A name in another
#'   case, such as `"h"`, is read as the one measure it matches.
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
#' @seealso [lifeTable()] for the tables and the `ax` rules,
#'   [lifespanVariation()] for the measures decomposed.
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
    checkPairRates(c1[[c]], c2[[c]], function(k)
      paste0(if (!is.null(causes)) paste0("cause '", causes[c], "', "),
             tableAge(k, nAge, tableIds, age)))
  }
  out <- decomposeCore(c1, c2, sides, grid, nAge, nCol, how, function(s)
    inTable(paste0("mx", s), nAge, tableIds, age))
  labelResult(out, if (!is.null(ageNames)) ageNames else as.character(age),
              causes, isMatrix, tableNames, nAge, nCol)
}

# The contributions shaped and named: a vector by age, a matrix of ages x
# pairs, ages x causes, or an array of ages x causes x pairs.
labelResult <- function(out, labels, causes, isMatrix, tableNames, nAge, nCol) {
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
  # In any case, as the rule names.
  if (is.character(method) && length(method) == 1L && !is.na(method) &&
      !method %in% choices && tolower(method) %in% choices)
    return(tolower(method))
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
