#' Summaries of life expectancy over many draws of the rates
#'
#' Builds a life table for every draw of the death rates of every table,
#' as from the posterior of a Bayesian small-area model, and keeps only
#' the mean, standard deviation and quantiles over the draws of life
#' expectancy (and, if asked, of lifespan variation) at the ages `at`.
#' The tables are worked a block at a time, all draws of a block's tables
#' together, so memory is bounded by a block rather than by the draws; a
#' cluster shares the blocks among its workers, and the rates may be read
#' where each worker runs.
#'
#' @section What is computed:
#' Each draw of each table is one life table, as [lifeTable()] makes it
#' from those rates with the same `age`, `nx`, `ax` and `sex`, and its
#' values at the ages `at` are those of `lifeTable()` (`ex`) and of
#' [lifespanVariation()] with `from = at` (every other measure; `e` there
#' is `ex`), on `lifeTable()`'s default radix, to the last bit. Only
#' what the measures asked for need is made: for `ex` alone, the
#' person-years from the kernel ([makeLx()]), their sums from the oldest
#' age down to the youngest age of `at`, and the survivors up to its
#' oldest; the other measures take every column of the tables.
#'
#' Then, per table and age, over the table's draws:
#' \describe{
#'   \item{`mean`}{the sum of the draws, pairwise in a fixed order in
#'     plain double precision, divided by their number;}
#'   \item{`sd`}{the square root of the sum, in the same order, of the
#'     squared differences from `mean`, divided by the number of draws less
#'     one (`NA` for a single draw), as [stats::sd()] defines it;}
#'   \item{quantiles}{one column per `probs`, named as
#'     [stats::quantile()] names them (`"2.5%"`), by its default type 7:
#'     the order statistics of the draws, mixed with its arithmetic.}
#' }
#' The quantiles are `identical()` to `quantile()` of the draws' values
#' (type 7 sums nothing). `mean()` and `sd()` add in long double, and
#' `mean()` corrects its sum by a second pass, so `mean` and `sd` agree
#' with them to a few units in the last place (far within 1e-12 relative
#' for values of one sign, as life expectancies are), but not always to
#' the last bit. A table whose value at an age is `NA` or `NaN`
#' in any draw (from an `NA` rate, say) has `NA` summaries there.
#'
#' @section The same bits everywhere:
#' Each table's results depend on its own draws alone, in draw order: not
#' on the other tables, the size of the blocks, the cluster or the number
#' of its workers (none, one or many; PSOCK, FORK or MPI through snow),
#' nor, like the life tables and lifespan variation, on the platform,
#' compiler or processor. `sd` is a square root, which IEEE arithmetic
#' rounds correctly. Two things take logarithms or exponentials from the
#' platform's maths library, whose last bit may differ between machines:
#' the measures `theil` and `mld`, and the `ax` rules `"un"` and
#' `"constant"` (and through their `ax`, every measure). Their results are
#' still the same bits whatever the blocks or the number of workers, as
#' long as the workers run on machines whose maths libraries agree (one
#' host, or hosts of one build). The memory and the
#' tables per block are set by the option `velkora.drawValues`, the number
#' of rates a block takes at once (by default 262144, 2 MiB, and at most
#' 1/48 of an array `mx`; for measures other than `ex`, 65536 and 1/384); a
#' larger block uses more memory, never other bits. A table's draws beyond
#' one block are taken a part at a time.
#'
#' @section Memory:
#' Beyond its input, a call holds the work of one part of a block: with
#' `ex` alone about seven vectors of the part's rates, with the other
#' measures (whole tables, then lifespanVariation()'s sums) some fifty,
#' hence their smaller parts. To that R's allocator adds a fixed few
#' megabytes of small objects and of vectors not yet collected. Measured
#' by `benchmarks/draws.R` (R 4.2 on Linux x86-64; 1000 draws of 111
#' ages), R's heap rose at its peak by 3.4 MB for 16 tables (14 MB of
#' rates, 25%) and 12 MB for 1000 (847 MB, 1.5%) with `ex` alone; with
#' every measure by 7.5 MB for 16 tables (55%), 6.7 MB for 32 (28 MB, 24%)
#' and 29 MB for 1000 (3.4%). So the rise stays within 30% of an array's
#' size from about 14 MB of rates for `ex` and 28 MB for every measure;
#' below that, the fixed part is the larger share. With a cluster, the
#' pieces sent in a round to the workers add up to at most 1/12 of the
#' array, and are held twice while they are serialised.
#'
#' @section Rates read where the work runs:
#' When `mx` is a function, `drawSummary()` calls it with a vector of
#' table numbers (increasing, from `1` to `tables`), a block at a time, in
#' the process that works on that block: each worker of `cl` makes or
#' reads its own tables' draws (from files, a database, a model's output)
#' and only the summaries come back. It must return a numeric array of
#' ages x those tables x draws, the same ages for every call (those of
#' `age`); the number of draws may differ between tables. Whatever it
#' uses must be found on the workers: its enclosing environment is sent
#' with it, but the global environment is not (use
#' [parallel::clusterExport()] or pass the values through a closure), and
#' the packages it needs must be loaded there. A result of the wrong shape,
#' or an error in the function, stops the call with a message that names
#' the table numbers it was called with. The same call runs on a cluster
#' of machines, as the vignette shows: a PSOCK cluster over `ssh` to other
#' hosts (`parallel::makePSOCKcluster(c("node1", "node2"))`) or an MPI
#' cluster from `snow::makeMPIcluster()`, with the draws read on each node.
#'
#' With an array, the tables go to the workers in pieces of a few blocks,
#' a round of one piece per worker at a time, so that the memory held for
#' sending stays a small part of the array. Sending rates from memory to
#' other processes costs about as much as the tables do, so with an array
#' a cluster on one machine is slower than none (`cl = NULL`): it pays
#' when the rates are read or made on the workers.
#'
#' @section Checks:
#' Before any work: the shape of an array `mx` (ages x tables x draws, at
#' least one of each), the ages, widths, `ax` and `sex` as `lifeTable()`
#' checks them, `at` (ages of the tables), `measures`, `probs` and `cl`,
#' whose workers must be able to load velkora and must not hold replies to
#' an earlier call stopped before it read them (by an interrupt or a time
#' limit): those would be read in place of this call's, so they are an
#' error that asks for a fresh cluster. The rates themselves are
#' checked as `lifeTable()` checks them while each block is worked on:
#' a negative rate, or one that puts \eqn{a m} above 1 in a closed
#' interval, is an error that names the table, the draw and the age (the
#' first table, then draw, then age, whatever the blocks).
#'
#' @param mx The rates: a numeric array of ages x tables x draws (ages
#'   youngest first, the last being the open interval; row names such as
#'   `"0"`, `"1-4"`, `"85+"` may give the ages, column names the tables'
#'   keys); or a function of a vector of table numbers that returns such an
#'   array for those tables (see the section on rates read where the work
#'   runs).
#' @param ... The arguments of [lifeTable()] for the ages and `ax`: `age`
#'   (needed when `mx` is a function), `nx`, `ax` (a rule, one value per
#'   age, one value, or an ages x tables matrix; default `"midpoint"`) and
#'   `sex` (one value, or one per table).
#' @param tables When `mx` is a function, the number of tables: it is
#'   called with numbers from 1 to `tables`. With an array, `NULL` or its
#'   number of tables.
#' @param at The ages at which the measures are summarised: ages of the
#'   tables, each once.
#' @param measures What to summarise, each at most once, in the order of
#'   the result's columns: `"ex"`, and any of [lifespanVariation()]'s
#'   other measures, `"edagger"`, `"H"`, `"sd"`, `"var"`, `"cv"`,
#'   `"gini"`, `"theil"` and `"mld"`, of those alive at the ages `at`;
#'   a name in another case is read as the one measure it matches.
#' @param probs The probabilities of the quantiles, between 0 and 1; none
#'   for `numeric(0)`.
#' @param cl `NULL`, or a cluster from [parallel::makeCluster()] whose
#'   workers share the blocks; the result does not depend on it. It pays
#'   when `mx` is a function that reads or makes the rates on the workers:
#'   an array's rates must be sent to them, which on one machine is slower
#'   than working them in one process (0.5 to 0.8 times its speed with 4
#'   workers in the benchmark).
#' @return A data frame with one row per table and age of `at` (the ages
#'   of the first table, then of the next): `table` (the column names of an
#'   array, else the table numbers), `age`, then `mean`, `sd` and one
#'   column per `probs`; with more than one measure, these columns come for
#'   each in turn, named after it (`ex_mean`, `ex_sd`, `ex_2.5%`, ...,
#'   `edagger_mean`, ...).
#' @seealso [lifeTable()] for whole tables, [lifespanVariation()] for the
#'   other measures, and [lifeTable()]'s `ci = "poisson"` for draws of the
#'   deaths simulated from counts.
#' @examples
#' # 200 draws of the rates of 3 areas around the published UK rates.
#' set.seed(1)
#' base <- gbrFemales2018$mx
#' nDraw <- 200
#' mx <- array(base * exp(rnorm(length(base) * 3 * nDraw, sd = 0.1)),
#'             c(length(base), 3, nDraw),
#'             list(gbrFemales2018$age, c("A", "B", "C"), NULL))
#' drawSummary(mx, at = c(0, 65))
#' drawSummary(mx, measures = c("ex", "edagger"), probs = c(0.05, 0.95))
#'
#' # The same draws from a function of the table numbers, as each worker
#' # of a cluster would read them.
#' draws <- function(tables) mx[, tables, , drop = FALSE]
#' drawSummary(draws, tables = 3, age = gbrFemales2018$age, at = 65)
#' @importFrom stats quantile
#' @importFrom parallel clusterApply clusterCall
#' @export
drawSummary <- function(mx, ..., tables = NULL, at = 0, measures = "ex",
                        probs = c(0.025, 0.5, 0.975), cl = NULL) {
  args <- drawArguments(...)
  isFunction <- is.function(mx)
  if (isFunction) {
    nTab <- checkTableCount(tables)
    if (is.null(args$age))
      stop("Argument 'age' is needed when 'mx' is a function: pass the ages ",
           "(the start of each interval) of the rates it returns.",
           call. = FALSE)
    nAge <- length(args$age)
    nDraw <- NULL
    ids <- seq_len(nTab)
    tableNames <- ageNames <- NULL
  } else {
    shape <- drawShape(mx, tables)
    nAge <- shape[1L]
    nTab <- shape[2L]
    nDraw <- shape[3L]
    ageNames <- dimnames(mx)[[1L]]
    tableNames <- dimnames(mx)[[2L]]
    checkTableNames(tableNames)
    ids <- if (is.null(tableNames)) seq_len(nTab) else tableNames
  }
  grid <- ageGrid(args$age, args$nx, ageNames, nAge)
  age <- grid$age
  width <- c(grid$nx[seq_len(nAge - 1L)], Inf)
  ax <- if (is.null(args$ax)) "midpoint" else args$ax
  rule <- axSource(ax, NULL, nAge, nTab, TRUE, tableNames)
  isRule <- is.character(rule)
  sexes <- matchSex(args$sex, nTab, if (isRule) rule)
  given <- if (!isRule) drawAx(rule, nAge, nTab, width, age, ids)
  atRows <- checkAt(at, age)
  measures <- checkDrawMeasures(measures)
  probs <- checkProbs(probs)
  checkCluster(cl)
  budget <- drawBudget(if (!isFunction) as.double(nAge) * nTab * nDraw,
                       !identical(measures, "ex"))
  token <- if (!is.null(cl)) probeCluster(cl)$token

  setup <- list(nAge = nAge, age = age, nx = grid$nx, width = width,
                rule = if (isRule) rule, sex = sexes, ax = given,
                atRows = atRows, measures = measures, probs = probs,
                variation = !identical(measures, "ex"), budget = budget,
                ids = ids, mx = if (isFunction) mx)
  parts <- if (is.null(cl)) {
    list(drawRun(list(tables = seq_len(nTab), rates = if (!isFunction) mx), setup))
  } else if (isFunction) {
    drawFunctionOnCluster(cl, token, setup, nTab)
  } else {
    drawArrayOnCluster(cl, token, setup, mx, nTab, nDraw)
  }
  for (p in parts) if (!is.null(p$failed)) stop(p$failed, call. = FALSE)
  values <- do.call(rbind, lapply(parts, `[[`, "values"))
  drawTable(values, ids, age[atRows], measures, probs)
}

# ---- checks ----------------------------------------------------------------

# The arguments of lifeTable() that drawSummary() takes through `...`.
drawArguments <- function(...) {
  args <- list(...)
  known <- c("age", "nx", "ax", "sex")
  named <- names(args)
  if (length(args) && (is.null(named) || any(!nzchar(named)) ||
                       any(!named %in% known)))
    stop("Argument '...' takes ", paste0("'", known, "'", collapse = ", "),
         " (as lifeTable() does); got ",
         if (is.null(named) || any(!nzchar(named))) "an unnamed argument" else
           paste0("'", named[!named %in% known][1L], "'"), ".", call. = FALSE)
  if (anyDuplicated(named))
    stop("Argument '", named[anyDuplicated(named)], "' is given twice.",
         call. = FALSE)
  args
}

# Ages, tables and draws of an array of rates.
drawShape <- function(mx, tables) {
  if (!isNumbers(mx))
    stop("Argument 'mx' must be a numeric array of ages x tables x draws, or ",
         "a function of table numbers that returns one; got ", kindOf(mx), ".",
         call. = FALSE)
  shape <- dim(mx)
  if (length(shape) != 3L)
    stop("Argument 'mx' must be an array of ages x tables x draws, or a ",
         "function of table numbers that returns one; got ", shapeOf(mx),
         if (length(shape) == 2L) paste0(" (for one draw of each table, ",
                                         "give it the dimensions c(dim(mx), 1))"),
         ".", call. = FALSE)
  if (any(shape == 0L))
    stop("Argument 'mx' must have at least one age, one table and one draw; ",
         "got ", shapeOf(mx), ".", call. = FALSE)
  if (!is.null(tables) && !identical(tables, shape[2L]) &&
      !identical(tables, as.double(shape[2L])))
    stop("Argument 'tables' is the number of tables of a function 'mx'; with ",
         "an array, leave it out (the array has ", shape[2L], " tables); got ",
         if (isNumbers(tables) && length(tables) == 1L) format(tables) else
           kindOf(tables), ".", call. = FALSE)
  shape
}

checkTableCount <- function(tables) {
  if (!isNumbers(tables) || length(tables) != 1L || !isTRUE(tables >= 1) ||
      tables > .Machine$integer.max || tables != round(tables))
    stop("Argument 'tables' must be the number of tables when 'mx' is a ",
         "function (it is called with numbers from 1 to 'tables'), one ",
         "whole number of at least 1; got ",
         if (isNumbers(tables) && length(tables) == 1L) format(tables) else
           kindOf(tables), ".", call. = FALSE)
  as.integer(tables)
}

# Given ax, checked as lifeTable() checks it: one value per age (for every
# table) or nAge x nTab values, with 0 in the open interval, whose a is
# 1/m in every draw.
drawAx <- function(ax, nAge, nTab, width, age, ids) {
  perTable <- length(dim(ax)) == 2L
  ax <- as.double(ax)
  if (length(ax) == 1L) ax <- rep.int(ax, nAge)
  if (perTable) {
    ax[seq.int(nAge, by = nAge, length.out = nTab)] <- 0
    checkAx(ax, width, function(k) tableAge(k, nAge, ids, age))
  } else {
    ax[nAge] <- 0
    checkAx(ax, width, function(k) paste0("age ", format(age[k])))
  }
  ax
}

checkAt <- function(at, age) {
  if (!isNumbers(at) || !length(at) || anyNA(at) || !is.null(dim(at)))
    stop("Argument 'at' must be ages of the tables, such as at = c(0, 65); ",
         "got ", if (isNumbers(at)) shapeOf(at) else kindOf(at),
         if (isNumbers(at) && anyNA(at)) " with NA", ".", call. = FALSE)
  rows <- match(at, age)
  if (anyNA(rows)) {
    bad <- at[is.na(rows)][1L]
    stop("Argument 'at' must hold ages of the tables (", ageList(age), "); ",
         "got ", format(bad), ", which is not one of them.", call. = FALSE)
  }
  if (anyDuplicated(rows))
    stop("Argument 'at' must name each age once; ", format(at[anyDuplicated(rows)]),
         " comes more than once.", call. = FALSE)
  rows
}

# lifespanVariation()'s measures, with life expectancy named as in the
# tables.
drawMeasures <- c("ex", "edagger", "H", "sd", "var", "cv", "gini", "theil",
                  "mld")

checkDrawMeasures <- function(measures) {
  given <- measures
  if (is.character(measures) && !is.object(measures)) {
    named <- matchNames(measures, drawMeasures)
    measures[!is.na(named)] <- named[!is.na(named)]
  }
  if (!is.character(measures) || is.object(measures) || !length(measures) ||
      anyNA(measures) || !all(measures %in% drawMeasures) ||
      anyDuplicated(measures))
    stop("Argument 'measures' must name each of ",
         paste0("\"", drawMeasures, "\"", collapse = ", "), " at most once ",
         "(at least one); got ",
         if (is.character(measures) && length(measures))
           paste0("\"", given, "\"", collapse = ", ") else kindOf(measures),
         if (is.character(measures) && "e" %in% measures)
           " (life expectancy is \"ex\" here, as in the tables)",
         ".", call. = FALSE)
  measures
}

checkProbs <- function(probs) {
  if (!isNumbers(probs) || !is.null(dim(probs)) || anyNA(probs) ||
      any(probs < 0 | probs > 1))
    stop("Argument 'probs' must hold probabilities between 0 and 1, such as ",
         "c(0.025, 0.5, 0.975), or be numeric(0); got ",
         if (isNumbers(probs)) paste0(shapeOf(probs), if (length(probs))
           paste0(" (", paste(format(probs), collapse = ", "), ")")) else
             kindOf(probs), ".", call. = FALSE)
  as.double(probs)
}

# Rates a block takes at once: the option velkora.drawValues, or 262144
# and at most 1/48 of an array of `size` rates (NULL for a function): a
# part of a block makes about seven vectors of its size for ex alone. The
# whole tables and lifespanVariation()'s sums behind the other measures
# hold some fifty at their peak, so they take 65536 and at most 1/384 (no
# slower for large arrays: their vectors stay in cache).
drawValues <- 262144L

drawBudget <- function(size, variation = FALSE) {
  v <- getOption("velkora.drawValues")
  if (!is.null(v)) {
    if (!isNumbers(v) || length(v) != 1L || !isTRUE(v >= 1) ||
        v > .Machine$integer.max || v != round(v))
      stop("Option 'velkora.drawValues' must be one whole number of at ",
           "least 1 (the rates a block takes at once), such as 262144; got ",
           if (isNumbers(v) && length(v) == 1L) format(v) else kindOf(v), ".",
           call. = FALSE)
    return(as.integer(v))
  }
  most <- if (variation) drawValues %/% 4L else drawValues
  if (is.null(size)) most else
    as.integer(min(most, max(1, size %/% if (variation) 384 else 48)))
}

# ---- the work ---------------------------------------------------------------

# The tables of one run (increasing numbers, one after another), a block at
# a time: list(values) with a row per age of `at` and table (ages fastest)
# and a column per measure and summary (summaries fastest), or
# list(failed = message). The rates come from run$rates (an array of the
# run's tables, or all of them) or from the function setup$mx.
drawRun <- function(run, setup) {
  tabs <- run$tables
  nAge <- setup$nAge
  first <- tabs[1L] - 1L
  rates <- run$rates
  # The tables per block: from the draws, which a function shows at its
  # first call (of one table).
  per <- if (!is.null(rates)) max(1L, setup$budget %/% (nAge * dim(rates)[3L]))
  out <- list()
  pile <- new.env(parent = emptyenv())
  pile$values <- 0
  pile$every <- if (setup$variation) 8192 else 32768
  i <- 0L
  while (i < length(tabs)) {
    k <- if (is.null(per)) 1L else min(per, length(tabs) - i)
    these <- tabs[i + seq_len(k)]
    if (is.null(rates)) {
      block <- callRates(setup$mx, these, nAge)
      if (!is.null(block$failed)) return(block)
      block <- block$rates
      nDraw <- dim(block)[3L]
      get <- function(dr) if (length(dr) == nDraw) block else block[, , dr, drop = FALSE]
      if (is.null(per)) per <- max(1L, setup$budget %/% (nAge * nDraw))
    } else {
      nDraw <- dim(rates)[3L]
      local <- these - first
      get <- function(dr) rates[, local, dr, drop = FALSE]
    }
    res <- drawBlock(get, these, nDraw, setup, pile)
    # The block's rates unbound first: a vector that outlives a minor
    # collection is kept until a full one.
    block <- get <- NULL
    collect(pile, nAge * k * min(nDraw, max(1L, setup$budget %/% (nAge * k))))
    if (!is.null(res$failed)) return(res)
    out[[length(out) + 1L]] <- res$values
    i <- i + k
  }
  list(values = do.call(rbind, out))
}

# The rates of some tables from the function f, checked: an array of nAge
# ages x those tables x draws.
callRates <- function(f, tables, nAge) {
  which <- tableRange(tables)
  x <- tryCatch(f(tables), error = function(e) e)
  if (inherits(x, "error"))
    return(list(failed = paste0("Argument 'mx' (a function) failed when ",
                                "called with ", which, ": ",
                                conditionMessage(x))))
  shape <- dim(x)
  if (!isNumbers(x) || length(shape) != 3L || shape[1L] != nAge ||
      shape[2L] != length(tables) || shape[3L] < 1L)
    return(list(failed = paste0(
      "Argument 'mx' must be a function that returns a numeric array of ",
      nAge, " ages x ", length(tables), " tables x draws when called with ",
      which, "; got ", if (isNumbers(x)) shapeOf(x) else kindOf(x), ".")))
  list(rates = x)
}

tableRange <- function(tables) {
  n <- length(tables)
  if (n == 1L) paste("table", tables) else
    paste0("tables ", tables[1L], if (n == 2L) " and " else " to ", tables[n])
}

# The summaries of the tables `tabs` over their nDraw draws; get(dr) gives
# the rates of draws dr, an array of ages x tables x draws. The caller
# collects after the last part, once it has let go of the block. When a block
# holds more than one table, its draws fit in one part, so a table's checks
# read its draws in order whatever the blocks.
drawBlock <- function(get, tabs, nDraw, setup, pile) {
  k <- length(tabs)
  nStat <- length(setup$atRows) * length(setup$measures)
  per <- max(1L, setup$budget %/% (setup$nAge * k))
  starts <- blockStarts(nDraw, per)
  if (length(starts) == 1L) {
    values <- drawMeasuresOf(plainRates(get, seq_len(nDraw)), nDraw, tabs, 0L, setup)
    if (!is.null(values$failed)) return(values)
    values <- values$values
  } else {
    values <- matrix(0, nStat * k, nDraw)
    for (s in starts) {
      dr <- s + seq_len(min(per, nDraw - s))
      v <- drawMeasuresOf(plainRates(get, dr), length(dr), tabs, s, setup)
      if (s != starts[length(starts)]) collect(pile, setup$nAge * k * length(dr))
      if (!is.null(v$failed)) return(v)
      values[, dr] <- v$values
    }
  }
  s <- summariseValues(values, setup$probs)
  # Rows (table, age, measure) to rows (age, table) and columns (summary,
  # measure).
  nSum <- ncol(s)
  dim(s) <- c(k, length(setup$atRows), length(setup$measures), nSum)
  s <- aperm(s, c(2L, 1L, 4L, 3L))
  dim(s) <- c(length(setup$atRows) * k, nSum * length(setup$measures))
  list(values = s)
}

# A minor collection once the parts worked since the last one have held
# pile$every rates or more (`pile` counts them): 32768 for ex alone, 8192
# for the other measures, which leave about five times as many values
# behind per rate (some 35, 280 bytes). The vectors they leave behind
# are all young, so this frees them in a fraction of a millisecond, where R
# would let them pile up to its trigger, about half as much again as the
# heap (and the array of rates in it) holds.
collect <- function(pile = NULL, values = Inf) {
  if (!is.null(pile)) {
    pile$values <- pile$values + values
    if (pile$values < pile$every) return(invisible())
    pile$values <- 0
  }
  invisible(gc(verbose = FALSE, full = FALSE))
}

# Rates as a plain double vector, in their own memory when they are one
# (get() makes them afresh, or returns a function's result).
plainRates <- function(get, dr) {
  x <- get(dr)
  if (!is.double(x)) return(as.double(x))
  attributes(x) <- NULL
  x
}

# The measures of the nd draws in m (the rates of ages x tables x draws,
# the draws from number after + 1): list(values) with one row per table,
# age of `at` and measure (tables fastest) and one column per draw; or
# list(failed).
drawMeasuresOf <- function(m, nd, tabs, after, setup) {
  nAge <- setup$nAge
  k <- length(tabs)
  nCol <- k * nd
  open <- seq.int(nAge, by = nAge, length.out = nCol)
  if (min(m, Inf, na.rm = TRUE) < 0)
    return(drawFault(which(m < 0), nAge, k, tabs, after, setup,
                     function(p, where) checkRates(m[p], where)))
  a <- if (!is.null(setup$rule)) {
    sex <- setup$sex
    if (length(sex) > 1L) sex <- rep.int(sex[tabs], nd)
    axFromRule(setup$rule, m, setup$nx, setup$age, sex, nAge, nCol)
  } else {
    given <- if (length(setup$ax) == nAge) setup$ax else
      setup$ax[(tabs[1L] - 1L) * nAge + seq_len(k * nAge)]
    a <- rep.int(given, nCol %/% (length(given) %/% nAge))
    a[open] <- 1 / m[open]
    a
  }
  width <- setup$width
  qx <- (width * m) / (((width - a) * m) + 1)
  qx[open] <- 1
  top <- max(qx, -Inf)
  if (is.na(top) || top > 1) {
    bad <- which(qx > 1 | (is.na(qx) & !is.na(m) & !is.na(a)))
    if (length(bad))
      return(drawFault(bad, nAge, k, tabs, after, setup, function(p, where)
        checkQx(qx[p], a[p], m[p], width[(p - 1L) %% nAge + 1L], where)))
  }
  atRows <- setup$atRows
  if (setup$variation) {
    rm(qx)
    # Only the columns the sums read are kept while they run.
    cols <- lifeTableColumns(m, a, setup$nx, setup$age, nAge, nCol, 100000,
                             NULL)[c("ax", "lx", "dx", "ex")]
    rm(m, a)
    values <- variationOfDraws(setup$age, width, cols, nAge, nCol, atRows,
                               setup$measures)
  } else {
    ex <- exAt(m, a, qx, setup$nx, nAge, nCol, atRows)
    values <- list(ex)
  }
  values <- unlist(values, recursive = FALSE)
  # Each value a table x draw matrix, stacked: tables fastest.
  values <- do.call(rbind, lapply(values, function(v) `dim<-`(v, c(k, nd))))
  list(values = values)
}

# The measures (ex named "ex", the others lifespanVariation()'s) at the
# rows atRows of nCol tables from their columns, as lifespanVariation()
# computes them with from = the ages of atRows: the first releases'
# measures from one age by their own sums, the others and several ages
# grid-wise from the starts in increasing order. One vector of nCol values
# per measure and row, measures slowest.
variationOfDraws <- function(age, width, cols, nAge, nCol, atRows, measures) {
  wanted <- measures
  wanted[wanted == "ex"] <- "e"
  starts <- sort(atRows)
  nS <- length(starts)
  v <- if (nS == 1L && all(wanted %in% classicMeasures)) {
    variationMeasures(age, width, cols$ax, cols$lx, cols$dx, cols$ex, nAge,
                      nCol, starts)
  } else {
    variationAt(age, width, cols$ax, cols$lx, cols$dx, cols$ex, nAge, nCol,
                starts, wanted, FALSE)
  }
  # variationAt() gives each table's starts together.
  pos <- lapply(match(atRows, starts), function(j)
    seq.int(j, by = nS, length.out = nCol))
  lapply(wanted, function(name) lapply(pos, function(p) v[[name]][p]))
}

# ex at the rows atRows of nCol tables of nAge ages, as lifeTableColumns()
# makes it: Lx from the kernel, Tx summed from the oldest age down in plain
# double, lx = p l from 1, each an age at a time across the tables, only
# as far as the rows asked for. One vector of nCol values per row.
exAt <- function(m, a, qx, nx, nAge, nCol, atRows) {
  Lx <- .Call(makeLxInner_R, m, a, nx, nAge, nCol)
  dim(Lx) <- c(nAge, nCol)
  cols <- seq_len(nCol) + 0L
  Tx <- vector("list", length(atRows))
  t <- Lx[nAge, cols]
  low <- min(atRows)
  if (nAge %in% atRows) Tx[[match(nAge, atRows)]] <- t
  for (r in rev(seq_len(nAge - 1L))) {
    if (r < low) break
    t <- Lx[r, cols] + t
    if (r %in% atRows) Tx[[match(r, atRows)]] <- t
  }
  rm(Lx)
  lx <- vector("list", length(atRows))
  l <- rep.int(1, nCol)
  if (1L %in% atRows) lx[[match(1L, atRows)]] <- l
  high <- max(atRows)
  if (high > 1L) {
    px <- 1 - qx
    dim(px) <- c(nAge, nCol)
    for (r in seq_len(high - 1L)) {
      l <- px[r, cols] * l
      if ((r + 1L) %in% atRows) lx[[match(r + 1L, atRows)]] <- l
    }
  }
  lapply(seq_along(atRows), function(i) Tx[[i]] / lx[[i]])
}

# The error of the first faulty value among positions `bad` of a part of
# a block (ages fastest, then tables, then draws), the first by table,
# then draw, then age, whatever the blocks; check(p, where) raises it.
drawFault <- function(bad, nAge, k, tabs, after, setup, check) {
  col <- (bad - 1L) %/% nAge
  tab <- col %% k
  draw <- col %/% k
  p <- bad[order(tab, draw, bad)[1L]]
  label <- paste0(tableLabel(setup$ids, tabs[tab[match(p, bad)] + 1L]),
                  ", draw ", after + draw[match(p, bad)] + 1L, ", age ",
                  format(setup$age[(p - 1L) %% nAge + 1L]))
  msg <- tryCatch({
    check(p, function(i) label)
    NULL
  }, error = conditionMessage)
  list(failed = msg)
}

# Means, standard deviations and quantiles of the rows of x, one column
# per draw; NA summaries for a row with a missing value.
summariseValues <- function(x, probs) {
  n <- ncol(x)
  centre <- sumAcross(x) / n
  dev <- x - centre
  sdv <- if (n > 1L) sqrt(sumAcross(dev * dev) / (n - 1)) else
    rep.int(NA_real_, nrow(x))
  rm(dev)
  gap <- is.na(x)
  missing <- if (any(gap)) tabulate(row(x)[gap], nrow(x)) > 0L
  qs <- if (length(probs)) drawQuantiles(x, probs, centre, sdv) else list()
  out <- do.call(cbind, c(list(centre, sdv), qs))
  if (!is.null(missing)) out[missing, ] <- NA_real_
  out
}

# ---- clusters ---------------------------------------------------------------

# A function's tables on a cluster: one run of tables per worker, its rates
# made there.
drawFunctionOnCluster <- function(cl, token, setup, nTab) {
  runs <- splitRuns(seq_len(nTab), rep.int(1L, nTab), length(cl))
  sendRuns(cl, token, lapply(runs, function(t) list(tables = t)), drawRun,
           setup = setup)
}

# An array's tables on a cluster: rounds of one piece per worker, each
# piece of whole tables made only when its round is sent, so that the
# pieces held (and their serialised copies) stay a small part of the
# array: at most 1/12 of it per round, and 2097152 rates a piece.
drawArrayOnCluster <- function(cl, token, setup, mx, nTab, nDraw) {
  nWork <- length(cl)
  each <- as.double(setup$nAge) * nDraw
  per <- max(1, min(2097152 %/% each, floor(nTab / (12 * nWork))))
  starts <- blockStarts(nTab, as.integer(per))
  out <- list()
  for (g in blockStarts(length(starts), nWork)) {
    idx <- g + seq_len(min(nWork, length(starts) - g))
    pieces <- lapply(idx, function(b) {
      tabs <- starts[b] + seq_len(min(per, nTab - starts[b]))
      list(tables = tabs, rates = mx[, tabs, , drop = FALSE])
    })
    res <- sendRuns(cl, token, pieces, drawRun, setup = setup)
    rm(pieces)
    collect()
    out <- c(out, res)
    if (any(vapply(res, function(r) !is.null(r$failed), TRUE))) break
  }
  out
}

# ---- the result --------------------------------------------------------------

drawTable <- function(values, ids, ages, measures, probs) {
  nAt <- length(ages)
  nTab <- length(ids)
  sums <- c("mean", "sd", if (length(probs)) names(quantile(0, probs)))
  names <- if (length(measures) == 1L) sums else
    paste0(rep(measures, each = length(sums)), "_", sums)
  out <- c(list(table = repeatedEach(ids, nAt), age = repeated(ages, nTab)),
           lapply(seq_along(names), function(j) values[, j]))
  names(out) <- c("table", "age", names)
  attr(out, "row.names") <- .set_row_names(nAt * nTab)
  class(out) <- "data.frame"
  out
}
