# Confidence intervals for life expectancy and for lifespan variation:
# Chiang's variance and Poisson simulation, per grid of tables on
# column-major vectors of nAge x nTab values (ages fastest).

#' @importFrom stats qnorm rpois
#' @importFrom parallel nextRNGStream
NULL

# Tables per random-number stream: a constant, so that results do not
# depend on how many workers share the blocks.
simTables <- 16L

# Values drawn at a time within a block (ages x tables x draws): bounds
# the memory of one batch of draws.
simValues <- 262144L

# ---- checks ----------------------------------------------------------------

# Deaths of tables of nAge ages, before any interval; `where(k)` names the
# table and age of value k.
checkDeaths <- function(deaths, nAge, where, name = "Argument 'deaths'") {
  # One pass each, nothing allocated unless there is an error.
  if (anyNA(deaths) || (length(deaths) && (min(deaths) < 0 || max(deaths) == Inf))) {
    k <- which(is.na(deaths) | deaths < 0 | deaths == Inf)[1L]
    stop(name, " must hold finite counts, not negative and not ",
         "NA, when intervals are asked for: ", where(k), " has deaths = ",
         format(deaths[k]), ". Pass ci = \"none\" for no intervals.",
         call. = FALSE)
  }
  open <- seq.int(nAge, by = nAge, length.out = length(deaths) %/% nAge)
  none <- open[deaths[open] == 0]
  if (length(none))
    stop(name, " must be above 0 in the open interval when ",
         "intervals are asked for: ", where(none[1L]), " has no deaths, ",
         "so its life expectancy has no finite variance. Close the table ",
         "at a lower age or pass ci = \"none\".", call. = FALSE)
}

checkExposure <- function(exposure, where, name = "Argument 'exposure'") {
  if (anyNA(exposure) ||
      (length(exposure) && (min(exposure) <= 0 || max(exposure) == Inf))) {
    k <- which(!(exposure > 0 & exposure < Inf) | is.na(exposure))[1L]
    stop(name, " must be positive and finite: ", where(k),
         " has exposure = ", format(exposure[k]), ".", call. = FALSE)
  }
}

# "table 3, age 85" for value k, tables numbered within the grid; without
# ages, "table 3, row 19".
numberedWhere <- function(nAge, nTab, age) {
  force(nTab)
  ids <- if (nTab > 1L) seq_len(nTab)
  if (!is.null(age)) return(function(k) tableAge(k, nAge, ids, age))
  function(k) sub(", age ", ", row ", tableAge(k, nAge, ids, seq_len(nAge)))
}

# One or more confidence levels, each once, each strictly between 0 and 1.
checkLevel <- function(level) {
  ok <- isNumbers(level)
  if (ok && length(level) == 1L) {
    if (!isTRUE(level > 0 & level < 1))
      stop("Argument 'level' must be one number between 0 and 1, such as ",
           "0.95; got ", format(level), ".", call. = FALSE)
    return(as.double(level))
  }
  bad <- if (ok) which(!(level > 0 & level < 1) | is.na(level))
  twice <- if (ok && !length(bad)) anyDuplicated(level) else 0L
  if (!ok || !length(level) || length(bad) || twice)
    stop("Argument 'level' must be one number between 0 and 1, such as ",
         "0.95, or several different ones, such as c(0.95, 0.998); got ",
         if (!ok) kindOf(level) else if (!length(level)) "none"
         else if (length(bad)) paste(format(level[bad[1L]]), "at position", bad[1L])
         else paste0(format(level[twice], digits = 15L), " twice (positions ",
                     match(level[twice], level), " and ", twice, ")"),
         ".", call. = FALSE)
  level <- as.double(level)
  labels <- levelLabels(level)
  same <- anyDuplicated(labels)
  if (same)
    stop("Argument 'level' must hold levels that differ in their first 15 ",
         "significant digits, which name their columns; positions ",
         match(labels[same], labels), " and ", same, " both read ",
         labels[same], " per cent.", call. = FALSE)
  level
}

# Each level in percent, as its columns are named: 15 significant digits,
# no trailing zeros, so that 0.95 is "95" and 0.998 "99.8".
levelLabels <- function(level) {
  vapply(100 * level, function(p) trimws(format(p, digits = 15L)), "")
}

# The names of the bounds of each level, in order: "lower", "upper" for
# one level, else "lower_95", "upper_95", "lower_99.8", ...
boundNames <- function(level) {
  if (length(level) == 1L) return(c("lower", "upper"))
  paste0(c("lower", "upper"), "_", rep(levelLabels(level), each = 2L))
}

checkDraws <- function(draws) {
  if (!isNumbers(draws) || length(draws) != 1L || !isTRUE(draws >= 2) ||
      draws > .Machine$integer.max || draws != round(draws))
    stop("Argument 'draws' must be one whole number of at least 2, such as ",
         "1000; got ", if (isNumbers(draws) && length(draws) == 1L)
           format(draws) else kindOf(draws), ".", call. = FALSE)
  as.integer(draws)
}

checkSeed <- function(seed) {
  if (is.null(seed)) return(NULL)
  if (!isNumbers(seed) || length(seed) != 1L || !is.finite(seed) ||
      seed != round(seed) || abs(seed) > .Machine$integer.max)
    stop("Argument 'seed' must be NULL or one whole number, such as 2024; ",
         "got ", if (isNumbers(seed) && length(seed) == 1L) format(seed)
         else kindOf(seed), ".", call. = FALSE)
  as.integer(seed)
}

# ---- Chiang ----------------------------------------------------------------

# Chiang's standard errors of ex and the normal intervals around ex, for
# nTab tables of nAge ages: qx, ex, ax, deaths, mx column-major (ax with the
# open interval's 1/m, as lifeTableColumns() gives it), n the widths. px,
# when given, is lifeTableColumns()'s 1 - qx; ll the squares of its
# survivors on a radix of 1 (its attribute "unitLl"), or lx those
# survivors; else the chain of survivors is rebuilt from 1 - qx as the
# kernel makes it, so ex_se does not depend on the radix.
chiangIntervals <- function(qx, ex, ax, n, deaths, mx, nAge, nTab,
                            level = 0.95, z = upperZ(checkLevel(level)),
                            where = NULL, age = NULL, check = TRUE,
                            px = NULL, lx = NULL, ll = NULL) {
  nAge <- as.integer(nAge)
  if (is.null(where)) where <- numberedWhere(nAge, nTab, age)
  if (check) checkDeaths(deaths, nAge, where)
  if (is.null(px)) px <- 1 - qx
  if (is.null(ll)) {
    if (is.null(lx)) lx <- survivors(`dim<-`(px, c(nAge, nTab)), nAge, nTab)
    ll <- lx * lx
  }
  width <- c(n[seq_len(nAge - 1L)], Inf)
  se <- chiangSe(qx, px, ex, ax, width, deaths, mx, ll, nAge, nTab)
  out <- list(ex_se = se)
  bounds <- paste0("ex_", boundNames(level))
  for (i in seq_along(z)) {
    # z * se once per level; the upper bound is made in its memory.
    zse <- z[i] * se
    out[[bounds[2L * i - 1L]]] <- ex - zse
    out[[bounds[2L * i]]] <- ex + released("zse", environment())
  }
  out
}

# The normal quantile of a two-sided interval at `level`, from the upper
# tail: 1 - level is exact, where (1 + level) / 2 rounds to 1 for a level
# within 2^-53 of 1.
upperZ <- function(level) qnorm((1 - level) / 2, lower.tail = FALSE)

# The square root of Var(e_x) at every age of every table, ll the squares
# of the survivors on a radix of 1. The terms are whole-grid vector
# operations, written so that R makes them in the memory of its own
# temporaries (x^2 is x * x in R), and the sum from the oldest age down
# accumulates, in plain double, an age at a time across the tables, in the
# terms' own memory: in a fresh process every full-size vector more costs
# a share of a garbage collection.
chiangSe <- function(q, p, e, a, width, D, m, ll, nAge, nTab) {
  vq <- ((q^2) * p) / D
  # Each closed interval's e of the next age (the index past the end gives
  # NA at the last open interval); the open interval's term is its own.
  term <- (ll * ((width - a) + e[2L:(length(e) + 1L)])^2) * vq
  open <- seq.int(nAge, by = nAge, length.out = nTab)
  term[open] <- ll[open] / (D[open] * (m[open]^2))
  dim(term) <- c(nAge, nTab)
  cols <- seq_len(nTab) + 0L
  # A closed interval's term is 0 where Var(q) is, whatever the next age's
  # e (NaN once no one is left): no deaths (0 / 0 or q / 0 above) or all
  # die (q = 1); and where no one is left (l = 0). Looked for a row at a
  # time, as the sum takes them: one pass, nothing allocated for a row
  # without them.
  finite <- function(x, r) {
    top <- if (nTab) max(x) else 0
    if (!is.na(top) && top < Inf) return(x)
    j <- which(!is.finite(x))
    k <- (j - 1) * nAge + r
    zero <- D[k] == 0 | ll[k] == 0 | vq[k] == 0
    x[j[zero & !is.na(zero)]] <- 0
    x
  }
  # The row is added first, in the memory of its extraction; a sum that is
  # not finite is made again from the row with those terms set.
  s <- term[nAge, cols]
  for (r in rev(seq_len(nAge - 1L))) {
    last <- s
    s <- term[r, cols] + s
    top <- if (nTab) max(s) else 0
    if (is.na(top) || top == Inf) s <- finite(term[r, cols], r) + last
    term[r, cols] <- s
  }
  dim(term) <- NULL
  se <- sqrt(released("term", environment()) / ll)
  # Rates may be NA in the default method: those tables stay NA.
  if (length(ll) && isTRUE(suppressWarnings(min(ll, na.rm = TRUE)) < .Machine$double.xmin))
    se <- fewSurvivorsSe(se, p, e, a, width, D, m, vq, ll, nAge)
  se
}

# Survivors below about 1e-154 of the radix have squares that lose their
# digits or are 0, so the sum above, over l^2, would be imprecise or NaN
# where e is finite. There, and there only, Var(e_x) goes by ratios of
# survivors, V_x = t_x + p_x^2 V_(x+n) from the open interval's
# 1 / (D m^2) down, which needs no l^2; tables without such survivors keep
# their bits.
fewSurvivorsSe <- function(se, p, e, a, width, D, m, vq, ll, nAge) {
  k <- which(ll < .Machine$double.xmin & is.finite(e))
  if (!length(k)) return(se)
  first <- unique((k - 1L) %/% nAge) * nAge
  v <- 1 / (D[first + nAge] * (m[first + nAge]^2))
  V <- matrix(0, nAge, length(first))
  V[nAge, ] <- v
  for (r in rev(seq_len(nAge - 1L))) {
    i <- first + r
    # The terms the sum takes as 0: no deaths, all die, no one left next.
    t <- (((width[r] - a[i]) + e[i + 1L])^2) * vq[i]
    t[!is.finite(t) & (D[i] == 0 | vq[i] == 0 | is.na(e[i + 1L]))] <- 0
    carry <- (p[i]^2) * v
    carry[p[i] == 0] <- 0
    V[r, ] <- v <- t + carry
  }
  se[k] <- sqrt(V[(match((k - 1L) %/% nAge * nAge, first) - 1L) * nAge +
                    (k - 1L) %% nAge + 1L])
  se
}

# ---- simulation ------------------------------------------------------------

# Simulated standard errors and quantile intervals of ex at every age, for
# nTab tables of nAge ages: deaths and exposure column-major, ax given
# (nAge x nTab values, or one per age) or NULL with `rule` and `sex`.
# Returns list(ex_se, ex_lower, ex_upper), with attribute "redrawn": the
# number of draws of each table that were drawn again.
poissonIntervals <- function(deaths, exposure, ax, rule, sex, nx, age, nAge,
                             nTab, draws = 1000L, seed = NULL, level = 0.95,
                             cl = NULL, where = NULL) {
  out <- simulateGrid(deaths, exposure, ax, rule, sex, nx, age, nAge, nTab,
                      draws, seed, level, cl, exStatistic, where)
  parts <- c("se", boundNames(level))
  structure(setNames(out[parts], paste0("ex_", parts)), redrawn = out$redrawn)
}

# The same for the lifespan variation measures at the age row `first` of
# each table: list(e_se, e_lower, e_upper, edagger_se, ..., sd_upper), one
# value per table each, with attribute "redrawn".
poissonVariation <- function(deaths, exposure, ax, rule, sex, nx, age, nAge,
                             nTab, draws = 1000L, seed = NULL, level = 0.95,
                             cl = NULL, first = 1L, where = NULL) {
  out <- simulateGrid(deaths, exposure, ax, rule, sex, nx, age, nAge, nTab,
                      draws, seed, level, cl, variationStatistic(age, first),
                      where)
  measures <- c("e", "edagger", "H", "sd")
  parts <- c("se", boundNames(level))
  res <- list()
  for (part in parts) {
    v <- out[[part]]
    dim(v) <- c(length(measures), nTab)
    for (i in seq_along(measures))
      res[[paste0(measures[i], "_", part)]] <- v[i, ]
  }
  structure(res[paste0(rep(measures, each = length(parts)), "_", parts)],
            redrawn = out$redrawn)
}

# Per-draw statistics of a batch of simulated tables: the columns of
# nTab x dn tables (tables fastest, then draws) in, a matrix out with one
# row per statistic (the statistics of each table together) and one
# column per draw.
exStatistic <- function(columns, dn) {
  x <- columns$ex
  dim(x) <- c(length(x) %/% dn, dn)
  x
}

# Statistics per table: the ages for ex, else the attribute "perTable".
variationStatistic <- function(age, first) {
  force(age)
  force(first)
  statistic <- function(columns, dn) {
    nAge <- length(age)
    v <- measuresOfDraws(age, columns, nAge, length(columns$ex) %/% nAge, first)
    x <- rbind(v$e, v$edagger, v$H, v$sd)
    dim(x) <- c(length(x) %/% dn, dn)
    x
  }
  structure(statistic, perTable = 4L)
}

statisticsPerTable <- function(g) {
  per <- attr(g$statistic, "perTable")
  if (is.null(per)) g$nAge else per
}

# e, edagger, H and sd of tables given as lifeTableColumns() columns.
measuresOfDraws <- function(age, columns, nAge, nTab, first) {
  variationMeasures(age, columns$n[seq_len(nAge)], columns$ax, columns$lx,
                    columns$dx, columns$ex, nAge, nTab, first)
}

# The simulation of one grid, block by block, in this process or on the
# workers of `cl`; the caller's random number generator is restored.
simulateGrid <- function(deaths, exposure, ax, rule, sex, nx, age, nAge, nTab,
                         draws, seed, level, cl, statistic, where) {
  grid <- list(deaths = deaths, exposure = exposure, ax = ax, rule = rule,
               sex = sex, n = nx, age = age, nAge = as.integer(nAge),
               nTab = as.integer(nTab), statistic = statistic,
               where = if (is.null(where)) numberedWhere(nAge, nTab, age) else where)
  checkCluster(cl)
  opts <- list(draws = checkDraws(draws), level = checkLevel(level),
               seed = checkSeed(seed), cl = cl)
  simulateGrids(list(grid), opts)[[1L]]
}

# The simulation of the grids of one call: each grid a list of deaths,
# exposure, ax (or NULL with rule and sex), n, age, nAge, nTab, where and
# statistic; opts the checked draws, level, seed and cl. Blocks are
# numbered across the grids in order, each with its own stream, and all go
# to the workers together. One list(se, lower, upper, redrawn) per grid.
simulateGrids <- function(grids, opts) {
  opts$ci <- "poisson"
  checkIntervalCounts(grids, opts)
  seed <- opts$seed
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  state <- rngState()
  on.exit(restoreRng(state))
  need <- blockMemory(grids, opts$draws)
  if (is.null(opts$cl)) checkMemory(need, list(list(host = NULL, memory = memoryOfHost(),
                                                    workers = 1L)))
  nBlock <- vapply(grids, function(g) length(blockStarts(g$nTab, simTables)), 1L)
  # Integer counts: cumsum() is exact for them.
  before <- c(0L, cumsum(nBlock))
  streams <- blockStreams(seed, before[length(before)])
  tasks <- unlist(lapply(seq_along(grids), function(i) {
    g <- grids[[i]]
    ax <- g$ax
    if (!is.null(ax) && length(ax) == g$nAge && g$nTab > 1L) ax <- rep.int(ax, g$nTab)
    blockTasks(g$deaths, g$exposure, ax, g$sex, g$nAge, g$nTab,
               streams[before[i] + seq_len(nBlock[i])], i)
  }), recursive = FALSE)
  probs <- drawProbs(opts$level)
  bounds <- boundNames(opts$level)
  setups <- lapply(grids, function(g) {
    list(nx = g$n, age = g$age, nAge = g$nAge, rule = g$rule,
         draws = opts$draws, probs = probs, bounds = bounds,
         batch = max(1L, simValues %/% (g$nAge * simTables)),
         statistic = g$statistic, perTable = statisticsPerTable(g))
  })
  res <- simulateBlocks(tasks, setups, opts$cl, need)
  gridOf <- vapply(tasks, `[[`, 1L, "grid")
  for (j in seq_along(res)) {
    if (isTRUE(res[[j]]$noMemory)) checkMemory(need, list(list(host = NULL,
                                                               memory = 0, workers = 1L)))
    if (!is.null(res[[j]]$failed)) {
      g <- grids[[gridOf[j]]]
      tooRare(g$where, res[[j]]$failed * g$nAge, opts$what)
    }
  }
  lapply(seq_along(grids), function(i) {
    mine <- res[gridOf == i]
    pick <- function(part, empty) {
      if (length(mine)) unlist(lapply(mine, `[[`, part)) else empty
    }
    out <- lapply(setNames(nm = c("se", bounds)), pick, empty = numeric(0))
    c(out, list(redrawn = pick("redrawn", integer(0))))
  })
}

# ---- memory -----------------------------------------------------------------

# What one block holds at its peak, for the grid of the call that needs the
# most: 8 bytes for each statistic of each draw, kept for the exact
# quantiles; the summaries of a chunk of them; a batch of drawn tables.
blockMemory <- function(grids, draws) {
  if (!length(grids)) return(list(bytes = 0, draws = draws, nStat = 0, nTab = 0))  # no tables
  nStat <- vapply(grids, function(g) {
    as.double(min(simTables, g$nTab)) * statisticsPerTable(g)
  }, 1)
  g <- which.max(nStat)
  list(bytes = 8 * nStat[g] * draws + 56 * max(simValues, draws) + 256 * simValues,
       draws = draws, nStat = nStat[g], nTab = min(simTables, grids[[g]]$nTab))
}

# The memory this process may use in bytes, where the system says (Linux):
# the machine's, or the limit of its control group where that is lower, as
# in a container, whose processes are killed rather than refused memory
# past it. NA elsewhere. Base R only, so that the workers run it as it is;
# `root` is where the system's files are found.
memoryOfHost <- function(root = "") {
  lines <- function(...) {
    file <- file.path(root, ...)
    if (file.exists(file)) readLines(file, n = 100L, warn = FALSE) else character()
  }
  number <- function(line) {
    v <- suppressWarnings(as.numeric(gsub("[^0-9]", "", line[1L])))
    if (length(v) == 1L) v else NA_real_
  }
  total <- number(grep("^MemTotal:", lines("proc", "meminfo"), value = TRUE)) * 1024
  groups <- lines("proc", "self", "cgroup")
  v1 <- "^[0-9]+:([^:]*,)?memory(,[^:]*)?:"
  own <- list(v2 = sub("^0::", "", grep("^0::", groups, value = TRUE)[1L]),
              v1 = sub(v1, "", grep(v1, groups, value = TRUE)[1L]))
  # "max" (no limit) reads as NA; the group's own file, then its root's.
  limits <- c(number(lines("sys/fs/cgroup", own$v2, "memory.max")),
              number(lines("sys/fs/cgroup", "memory.max")),
              number(lines("sys/fs/cgroup/memory", own$v1, "memory.limit_in_bytes")),
              number(lines("sys/fs/cgroup/memory", "memory.limit_in_bytes")))
  known <- c(total, limits)
  known <- known[!is.na(known)]
  if (length(known)) min(known) else NA_real_
}
environment(memoryOfHost) <- baseenv()

# A simulation whose blocks cannot fit in the memory of a host (NULL: this
# one), each of whose `workers` holds a block at a time, is refused before
# any draw; memory 0 is a block that could not be allocated.
checkMemory <- function(need, hosts) {
  for (h in hosts) {
    if (is.na(h$memory) || need$bytes * h$workers <= h$memory) next
    stop("Argument 'draws' = ", format(need$draws, scientific = FALSE), " needs ",
         sizeText(need$bytes), " of memory for each block of ", need$nTab,
         if (need$nTab == 1L) " table" else " tables",
         " simulated at a time (8 bytes for each of its ", format(need$nStat),
         " values of each draw, kept for exact quantiles), ",
         if (h$memory == 0) "which could not be allocated" else
           paste0("more than the ", sizeText(h$memory), " of ",
                  if (is.null(h$host)) "this machine" else
                    paste0("host '", h$host, "'"),
                  if (h$workers > 1L) paste0(", where ", h$workers,
                                             " workers would hold a block each")),
         ". Pass fewer draws, such as 1000.", call. = FALSE)
  }
}

sizeText <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(bytes, 1024)) + 1L))
  paste(format(signif(bytes / 1024^(i - 1L), 3L)), units[i])
}

# ---- draws -------------------------------------------------------------------

# The quantiles' probabilities, rounded to 15 digits so that a level such
# as 0.95 gives 0.025 and 0.975 exactly as written: lower and upper of each
# level in turn.
drawProbs <- function(level) {
  signif(as.vector(rbind((1 - level) / 2, (1 + level) / 2)), 15L)
}

# One task per block of simTables tables of grid `grid`: its counts, ax,
# sex and stream.
blockTasks <- function(deaths, exposure, ax, sex, nAge, nTab, streams, grid) {
  starts <- blockStarts(nTab, simTables)
  lapply(seq_along(starts), function(b) {
    tabs <- starts[b] + seq_len(min(simTables, nTab - starts[b]))
    range <- starts[b] * nAge + seq_len(length(tabs) * nAge)
    list(deaths = deaths[range], exposure = exposure[range],
         ax = if (!is.null(ax)) ax[range],
         sex = if (length(sex) > 1L) sex[tabs] else sex,
         tables = tabs, seed = streams[[b]], grid = grid)
  })
}

# Block b's stream: the b-th nextRNGStream() after set.seed(seed) under
# L'Ecuyer-CMRG. Normal deviates (rpois uses them for large means) by
# inversion.
blockStreams <- function(seed, nBlock) {
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(seed)
  s <- get(".Random.seed", envir = globalenv())
  out <- vector("list", nBlock)
  for (b in seq_len(nBlock)) out[[b]] <- s <- nextRNGStream(s)
  out
}

rngState <- function() {
  list(kind = RNGkind(),
       seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE))
}

# The kind is set in every case: .Random.seed assigned alone leaves R's own
# record of the kind at L'Ecuyer-CMRG until the generator is next used, and
# a .Random.seed removed then would leave that kind in place.
restoreRng <- function(state) {
  suppressWarnings(RNGkind(state$kind[1L], state$kind[2L], state$kind[3L]))
  if (is.null(state$seed)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv())
  } else {
    assign(".Random.seed", state$seed, envir = globalenv())
  }
}

# The blocks here or on the workers of `cl`, each worker's generator left
# as it was; the first workers take a run each and hold a block at a time,
# so each host must have the memory for its share.
simulateBlocks <- function(tasks, setups, cl, need) {
  hosts <- function(busy) {
    host <- vapply(busy, `[[`, "", "host")
    checkMemory(need, lapply(unique(host), function(h) {
      list(host = h, memory = busy[[match(h, host)]]$memory, workers = sum(host == h))
    }))
  }
  runTasks(tasks, vapply(tasks, function(task) length(task$deaths), 1L), runBlock,
           setups = setups, cl = cl, rng = TRUE, check = hosts)
}

# The draws of one block from its own stream, in batches of at most
# setup$batch draws, then their standard errors and quantiles; or
# list(failed = t) when table t keeps drawing tables that cannot be made.
#
# The statistics of all draws go into one vector allocated before the
# first draw (8 bytes a value, what exact quantiles need), and are
# summarised a chunk of rows at a time; list(noMemory = TRUE) when that
# vector cannot be allocated.
runBlock <- function(task, setups) {
  setup <- setups[[task$grid]]
  k <- length(task$tables)
  nStat <- k * setup$perTable
  # Bound inside the tryCatch() so that x is referenced once: its first
  # assignment below then fills it in place rather than copying it.
  made <- tryCatch({
    x <- numeric(as.double(nStat) * setup$draws)
    TRUE
  }, error = function(e) FALSE)
  if (!made) return(list(noMemory = TRUE))
  assign(".Random.seed", task$seed, envir = globalenv())
  done <- 0
  redrawn <- integer(k)
  while (done < setup$draws) {
    dn <- min(setup$draws - done, setup$batch)
    sim <- drawTables(task, setup, k, dn)
    if (!is.null(sim$failed)) return(sim)
    x[done * nStat + seq_len(nStat * dn)] <- setup$statistic(sim$columns, dn)
    redrawn <- redrawn + sim$redrawn
    done <- done + dn
  }
  dim(x) <- c(nStat, setup$draws)
  c(summariseRows(x, setup$probs, setup$bounds), list(redrawn = redrawn))
}

# summariseDraws() of the rows of x, a chunk of rows at a time: each row's
# summaries depend on that row alone.
summariseRows <- function(x, probs, names = c("lower", "upper")) {
  nStat <- nrow(x)
  per <- max(1L, simValues %/% ncol(x))
  if (nStat <= per) return(summariseDraws(x, probs, names))
  starts <- blockStarts(nStat, per)
  parts <- lapply(starts, function(s) {
    summariseDraws(x[s + seq_len(min(per, nStat - s)), , drop = FALSE], probs, names)
  })
  lapply(setNames(nm = c("se", names)), function(part) {
    unlist(lapply(parts, `[[`, part))
  })
}

# dn draws of the k tables of a task (tables fastest, then draws), each
# drawn again while it has no deaths in the open interval or a x m >= 1 in
# a closed one (q = 1 there would leave no survivors); their life table
# columns on a radix of 1.
drawTables <- function(task, setup, k, dn) {
  nAge <- setup$nAge
  nCol <- k * dn
  rule <- setup$rule
  width <- c(setup$nx[seq_len(nAge - 1L)], Inf)
  lambda <- task$deaths
  sex <- if (length(task$sex) > 1L) rep.int(task$sex, dn) else task$sex
  axOf <- function(m, cols) {
    axFromRule(rule, m, setup$nx, setup$age,
               if (length(sex) > 1L) sex[cols] else sex, nAge, length(cols))
  }
  d <- rpois(length(lambda) * dn, lambda)
  E <- rep.int(task$exposure, dn)
  m <- d / E
  a <- if (is.null(rule)) rep.int(task$ax, dn) else axOf(m, seq_len(nCol))
  redrawn <- integer(k)
  bad <- badDraws(d, m, a, width, nAge)
  rounds <- 0L
  while (length(bad)) {
    rounds <- rounds + 1L
    if (rounds > 1000L) return(list(failed = task$tables[(bad[1L] - 1L) %% k + 1L]))
    redrawn <- redrawn + tabulate((bad - 1L) %% k + 1L, k)
    rows <- rep.int((bad - 1L) * nAge, rep.int(nAge, length(bad))) +
      rep.int(seq_len(nAge), length(bad))
    d[rows] <- rpois(length(rows), lambda[(rows - 1L) %% length(lambda) + 1L])
    m[rows] <- d[rows] / E[rows]
    if (!is.null(rule)) a[rows] <- axOf(m[rows], bad)
    bad <- bad[badDraws(d[rows], m[rows], a[rows], width, nAge)]
  }
  list(columns = lifeTableColumns(m, a, setup$nx, setup$age, nAge, nCol, 1, NULL),
       redrawn = redrawn)
}

# The tables (columns) of drawn deaths d, rates m and a values that cannot
# make a life table: no deaths in the open interval, or a x m of 1 or more
# in a closed interval.
badDraws <- function(d, m, a, width, nAge) {
  over <- a * m >= 1 & width < Inf
  open <- seq.int(nAge, by = nAge, length.out = length(d) %/% nAge)
  over[open] <- d[open] == 0
  unique((which(over) - 1L) %/% nAge + 1L)
}

# Raised here rather than on a worker, so that it names the table as the
# caller's `where` does.
tooRare <- function(where, k, what = NULL) {
  name <- if (is.null(what)) "Argument 'deaths'" else what("deaths")
  stop(name, " is too small to simulate ", sub(", age .*", "", where(k)),
       ": 1000 draws in a row had no deaths in the open interval (", where(k),
       ") or put ax x mx at 1 or above in a closed interval. Close the table ",
       "at a lower age, pool small areas, or pass ci = \"chiang\".",
       call. = FALSE)
}

# Standard deviations and quantiles of the rows of x (one column per draw):
# list(se, lower, upper) for probs of one level, else the bounds of each
# level named as `parts` (drawProbs() order), all from the same draws.
summariseDraws <- function(x, probs, parts = c("lower", "upper")) {
  n <- ncol(x)
  centre <- sumAcross(x) / n
  dev <- x - centre
  se <- sqrt(sumAcross(dev * dev) / (n - 1))
  bounds <- drawQuantiles(x, probs, centre, se)
  bounds <- lapply(bounds, function(q) {
    q[is.na(se)] <- NA
    q
  })
  out <- list(se = se)
  for (i in seq_len(length(probs) %/% 2L)) {
    lower <- bounds[[2L * i - 1L]]
    upper <- bounds[[2L * i]]
    # Interpolating between two draws an ulp apart can round the lower
    # quantile above the upper one: the two are swapped there.
    swap <- which(lower > upper)
    if (length(swap)) {
      low <- upper[swap]
      upper[swap] <- lower[swap]
      lower[swap] <- low
    }
    out[[parts[2L * i - 1L]]] <- lower
    out[[parts[2L * i]]] <- upper
  }
  out
}

# Row sums of x in plain double, pairwise in a fixed order: the second half
# of the columns added to the first, until one column is left; an odd last
# column waits for the next round. Each step adds contiguous columns.
sumAcross <- function(x) {
  n <- ncol(x)
  while (n > 1L) {
    h <- n %/% 2L
    top <- x[, seq_len(h), drop = FALSE] + x[, h + seq_len(h), drop = FALSE]
    x <- if (n %% 2L) cbind(top, x[, n]) else top
    n <- ncol(x)
  }
  x[, 1L]
}

# R's quantile type 7 of each row of x at probs, every row at once, with
# the same arithmetic as stats::quantile(). The order statistics it needs
# lie in one tail of each row, so only that tail is sorted: the values
# beyond a cut near the quantile (from the normal approximation, centre and
# se by row) are kept when they are enough, and all of the row otherwise.
# The cut only decides which values are sorted; the result is exact.
drawQuantiles <- function(x, probs, centre, se) {
  nStat <- nrow(x)
  n <- ncol(x)
  row <- rep.int(seq_len(nStat), n)
  lapply(probs, function(p) {
    index <- 1 + (n - 1) * p
    lo <- floor(index)
    hi <- ceiling(index)
    lower <- p <= 0.5
    cut <- centre + (qnorm(p) + if (lower) 0.5 else -0.5) * se
    keep <- if (lower) x <= cut else x >= cut
    keep[is.na(keep)] <- FALSE
    count <- tabulate(row[keep], nStat)
    short <- count < if (lower) hi else n - lo + 1L
    if (any(short)) {
      keep <- keep | short[row]
      count[short] <- n
    }
    at <- which(keep)
    sorted <- x[at[order(row[at], x[at], method = "radix")]]
    # Integer counts: cumsum() is exact for them.
    start <- cumsum(count) - count
    rank <- function(r) if (lower) start + r else start + count - (n - r)
    qs <- sorted[rank(lo)]
    xHi <- sorted[rank(hi)]
    h <- index - lo
    i <- which(index > lo & xHi != qs)
    qs[i] <- (1 - h) * qs[i] + h * xHi[i]
    qs
  })
}

# ---- lifeTable() and lifespanVariation() -----------------------------------

# The interval options of a call, checked before anything is computed. `ci`
# NULL is Chiang's method when deaths are known, else none; `counts` says
# where the deaths and exposure come from, and `what(name)` words them
# ("Column 'deaths'"), for the messages.
intervalOptions <- function(ci, level, draws, seed, cl, hasDeaths, hasExposure,
                            methods = c("chiang", "poisson", "none"),
                            counts = paste("give deaths and exposure (columns",
                                           "'deaths' and 'exposure' of a data",
                                           "frame, or the arguments of those names)"),
                            what = function(name) paste0("Argument '", name, "'")) {
  if (is.null(ci)) ci <- if (hasDeaths) "chiang" else "none"
  if (is.character(ci) && length(ci) == 1L && tolower(ci) %in% methods)
    ci <- tolower(ci)
  # No intervals and the defaults: nothing to check.
  if (identical(ci, "none") && is.null(cl) && is.null(seed) &&
      identical(level, 0.95) && identical(draws, 1000))
    return(list(ci = ci, level = level, draws = 1000L, seed = NULL, cl = NULL,
                what = what))
  if (!is.character(ci) || length(ci) != 1L || is.na(ci) || !ci %in% methods)
    stop("Argument 'ci' must be ", paste0("\"", methods, "\"", collapse = ", "),
         "; got ", if (is.character(ci) && length(ci) == 1L) paste0("\"", ci, "\"")
         else kindOf(ci), if (identical(ci, "chiang"))
           " (Chiang's method gives intervals for ex: see lifeTable())", ".",
         call. = FALSE)
  if (ci != "none" && !(hasDeaths && (hasExposure || ci == "chiang")))
    stop("Argument 'ci' = \"", ci, "\" needs the deaths",
         if (ci == "poisson") " and the exposure", " behind the rates: ", counts,
         ", or pass ci = \"none\".", call. = FALSE)
  checkCluster(cl)
  list(ci = ci, level = checkLevel(level), draws = checkDraws(draws),
       seed = checkSeed(seed), cl = cl, what = what)
}

# What intervalOptions() gives on its defaults without counts.
noIntervals <- list(ci = "none", level = 0.95, draws = 1000L, seed = NULL,
                    cl = NULL, what = NULL)

# The counts of every grid checked for the intervals asked for, before any
# column is computed.
checkIntervalCounts <- function(grids, opts) {
  if (opts$ci == "none") return(invisible())
  what <- if (is.null(opts$what)) function(name) paste0("Argument '", name, "'")
          else opts$what
  for (g in grids) {
    checkDeaths(g$deaths, g$nAge, g$where, what("deaths"))
    if (opts$ci == "poisson") {
      checkExposure(g$exposure, g$where, what("exposure"))
      checkSurvivors(g, what)
    }
  }
}

# Draws with a x m of 1 or more in a closed interval are drawn again, so a
# table whose own rates D / E put a x m at 1 there (all die in it) would
# keep only its draws with fewer deaths: an interval conditional on them,
# which may not hold the table's own ex. Refused.
checkSurvivors <- function(g, what) {
  nAge <- g$nAge
  nTab <- length(g$deaths) %/% nAge
  m <- g$deaths / g$exposure
  a <- if (is.null(g$rule)) g$ax else
    axFromRule(g$rule, m, g$n, g$age, g$sex, nAge, nTab)
  closed <- c(rep.int(TRUE, nAge - 1L), FALSE)
  k <- which(a * m >= 1 & closed)[1L]
  if (is.na(k)) return(invisible())
  a <- rep_len(a, length(m))
  stop(what("deaths"), " must leave survivors in every closed interval for ",
       "ci = \"poisson\": ", g$where(k), " has ax = ", format(a[k]), " and ",
       "deaths / exposure = ", format(m[k]), ", so all die in the interval ",
       "(ax x mx = ", format(a[k] * m[k]), "), and only draws of fewer deaths ",
       "could be kept: the interval would be conditional on them. Close the ",
       "table at that age (its deaths and exposure above it summed into the ",
       "open interval), or pass ci = \"chiang\".", call. = FALSE)
}

# The columns of each grid (lifeTableColumns() results, one per grid of
# `grids`) with ex_se and the bounds of each level (ex_lower and ex_upper,
# or ex_lower_95, ex_upper_95, ... for several) after ex, and for simulation
# the attribute "redrawn": the count of each of the nTab tables. On a
# radix of 1, lx is the chain Chiang's method would rebuild.
lifeTableIntervals <- function(grids, cols, opts, nTab, radix) {
  if (opts$ci == "none") return(cols)
  if (opts$ci == "chiang") {
    z <- upperZ(opts$level)
    iv <- lapply(seq_along(grids), function(i) {
      g <- grids[[i]]
      chiangIntervals(cols[[i]]$qx, cols[[i]]$ex, cols[[i]]$ax, g$n, g$deaths,
                      g$mx, g$nAge, length(g$tables), level = opts$level,
                      z = z, where = g$where,
                      check = FALSE, px = cols[[i]]$px,
                      ll = attr(cols[[i]], "unitLl"))
    })
  } else {
    sims <- simulateGrids(lapply(grids, function(g) {
      c(g[c("deaths", "exposure", "ax", "rule", "sex", "n", "age", "nAge",
            "where")], list(nTab = length(g$tables), statistic = exStatistic))
    }), opts)
    redrawn <- integer(nTab)
    parts <- c("se", boundNames(opts$level))
    iv <- vector("list", length(grids))
    for (i in seq_along(grids)) {
      redrawn[grids[[i]]$tables] <- sims[[i]]$redrawn
      iv[[i]] <- setNames(sims[[i]][parts], paste0("ex_", parts))
    }
  }
  out <- lapply(seq_along(cols), function(i) afterColumn(cols[[i]], "ex", iv[[i]]))
  if (opts$ci == "poisson") attr(out, "redrawn") <- redrawn
  out
}

afterColumn <- function(cols, name, add) {
  at <- seq_len(match(name, names(cols)))
  c(cols[at], add, cols[-at])
}

# The attribute "redrawn": the tables' keys (one value per table each) and
# the number of draws of each that were drawn again.
redrawnTable <- function(keys, redrawn) {
  variationTable(keys, seq_along(redrawn), list(redrawn = redrawn))
}

# A result with its attribute "redrawn", when the columns carry one.
withRedrawn <- function(out, keys, cols) {
  redrawn <- attr(cols, "redrawn")
  if (!is.null(redrawn)) attr(out, "redrawn") <- redrawnTable(keys, redrawn)
  out
}

# The measures of lifespanVariation() (`out`, one row per table of `lt`)
# with simulated intervals after each, from the deaths and exposure that
# `lt` carries, its tables found by resultTables() (`bounds`). The tables
# are grouped into grids as lifeTable() groups them, so the same seed gives
# the same draws; ax numbers stay as they are, a rule (the attribute
# "axRule") is applied afresh to each draw.
variationIntervals <- function(out, lt, keyCols, cols, bounds, from, opts,
                               measures = c("e", "edagger", "H", "sd")) {
  tabs <- variationGrids(lt, keyCols, cols, bounds, from, opts, measures)
  sims <- simulateGrids(tabs$grids, opts)
  parts <- c("se", boundNames(opts$level))
  nTab <- tabs$nTab
  nRow <- length(out[[1L]])
  # The rows of each table in `out`: one per age asked for.
  nS <- if (identical(from, "all")) bounds$end - bounds$start + 1L else
    rep.int(max(1L, length(from)), nTab)
  # Integer counts: cumsum() is exact for them.
  offset <- c(0L, cumsum(nS))[seq_len(nTab)]
  add <- list()
  for (m in measures) for (part in parts) add[[paste0(m, "_", part)]] <- numeric(nRow)
  redrawn <- integer(nTab)
  for (i in seq_along(sims)) {
    tables <- tabs$tables[[i]]
    k <- tabs$starts[[i]]
    rows <- rep(offset[tables], each = k) + seq_len(k)
    redrawn[tables] <- sims[[i]]$redrawn
    for (part in parts) {
      # The measures of each age together, age after age, table after table.
      v <- sims[[i]][[part]]
      dim(v) <- c(length(measures), k * length(tables))
      for (j in seq_along(measures))
        add[[paste0(measures[j], "_", part)]][rows] <- v[j, ]
    }
  }
  before <- c(keyCols, if (!is.null(out$age)) "age")
  res <- list()
  for (m in measures) res <- c(res, out[m], add[paste0(m, "_", parts)])
  result <- variationTable(out[before], seq_len(nRow), res)
  tableKeys <- lapply(.subset(lt, keyCols), `[`, bounds$start)
  attr(result, "redrawn") <- redrawnTable(tableKeys, redrawn)
  result
}

# The grids of `lt` to simulate, as lifeTable() groups its tables, with
# their counts (checked), ax numbers or rule and sex, and the statistic of
# the measures from age `from`; `tables` the tables of each grid.
variationGrids <- function(lt, keyCols, cols, bounds, from, opts,
                           measures = c("e", "edagger", "H", "sd")) {
  counts <- lapply(c(deaths = "deaths", exposure = "exposure", mx = "mx"),
                   function(col) {
    if (is.null(lt[[col]])) return(NULL)
    checkNumbers(lt[[col]], col, column = TRUE, of = "lt")
    as.double(lt[[col]])
  })
  if (is.null(counts$mx)) counts$mx <- counts$deaths / counts$exposure
  rule <- attr(lt, "axRule")
  if (!(is.character(rule) && length(rule) == 1L && rule %in% axRules)) rule <- NULL
  tabs <- resultGrids(lt[keyCols], cols$age, cols$n, bounds,
                     c(counts, list(ax = cols$ax)))
  grids <- lapply(tabs$grids, function(g) {
    # Counts first: a missing one would otherwise read as an ax off its rule.
    checkIntervalCounts(list(g), opts)
    starts <- startRows(g$age, from)
    c(g[c("deaths", "exposure", "n", "age", "nAge", "where")],
      list(nTab = length(g$tables), rule = rule,
           ax = if (is.null(rule)) g$ax, sex = if (!is.null(rule)) ruleSex(g, rule),
           statistic = variationStatisticAt(g$age, starts, measures,
                                            identical(from, "all"))))
  })
  list(grids = grids, nTab = tabs$nTab,
       tables = lapply(tabs$grids, `[[`, "tables"),
       starts = lapply(tabs$grids, function(g) length(startRows(g$age, from))))
}

# The sex of each table of grid g whose ax came from `rule`: the one whose
# coefficients give its ax, found as lifeTable() does not keep the sex.
ruleSex <- function(g, rule) {
  if (rule %in% sexlessRules) return(NULL)
  nTab <- length(g$tables)
  closed <- rep.int(c(rep.int(TRUE, g$nAge - 1L), FALSE), nTab)
  fits <- function(sex) {
    a <- axFromRule(rule, g$mx, g$n, g$age, sex, g$nAge, nTab)
    off <- which(closed & !(a == g$ax) %in% TRUE)
    tabulate((off - 1L) %/% g$nAge + 1L, nTab) == 0L
  }
  male <- fits("male")
  female <- fits("female")
  if (!all(male | female)) {
    t <- which(!(male | female))[1L]
    stop("Argument 'lt' must have the ax of its rule \"", rule, "\" (its ",
         "attribute 'axRule'), applied afresh to each draw; ", g$label(t),
         " has other values. Compute it again with lifeTable(), or drop ",
         "the attribute to keep the ax as they are.", call. = FALSE)
  }
  ifelse(male, "male", "female")
}
