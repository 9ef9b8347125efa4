# Confidence intervals for ex: Chiang's method against a published worked
# example and a plain-R reference, and the Poisson simulation against draws
# made here from the documented streams.

# A published worked example: ages 0, 1, 5, ..., 90+.
example <- local({
  E <- c(7060, 35059, 46974, 48489, 43219, 38561, 46009, 57208, 61435, 55601,
         50209, 56416, 46411, 39820, 37978, 37039, 33288, 23306, 11936, 11936)
  D <- c(17, 9, 4, 8, 20, 15, 24, 33, 50, 71, 100, 163, 263, 304, 536, 872,
         1390, 1605, 1936, 1937)
  age <- c(0, 1, seq(5, 90, 5))
  list(E = E, D = D, age = age, nx = diff(age),
       ax = c(0.1, 2, rep(2.5, 17), NA), nAge = 20L)
})

columnsOf <- function(mx, ax, nx, age, nTab) {
  velkora:::lifeTableColumns(mx, ax, nx, age, length(age), nTab, 1, NULL)
}

# The published ex and its interval at 1.96 standard errors, ages 0 and 90+.
expectWorkedExample <- function(got) {
  expect_equal(got$ex[c(1, 20)], c(80.16960813, 6.16210635), tolerance = 1e-10)
  expect_equal(got$ex_se[1], 0.1463891, tolerance = 1e-6)
  expect_equal(c(got$ex_lower[1], got$ex_upper[1]), c(79.88268548, 80.45653078),
               tolerance = 1e-10)
  expect_equal(c(got$ex_lower[20], got$ex_upper[20]), c(5.887683386, 6.436529314),
               tolerance = 1e-10)
}

chiangOf <- function(D, E, ax, nx, age, nTab, ...) {
  cols <- columnsOf(D / E, ax, nx, age, nTab)
  c(list(ex = cols$ex),
    velkora:::chiangIntervals(cols$qx, cols$ex, cols$ax, cols$n, D, D / E,
                              length(age), nTab, ...))
}

test_that("Chiang's intervals give the published worked example", {
  x <- example
  ci <- chiangOf(x$D, x$E, x$ax, x$nx, x$age, 1L, z = 1.96)
  expectWorkedExample(ci)
  # The default level is 95 per cent with z = qnorm(0.975), not 1.96; z
  # comes from the upper tail, so that a level within 2^-53 of 1 (whose
  # (1 + level) / 2 rounds to 1) still gives finite bounds.
  byLevel <- chiangOf(x$D, x$E, x$ax, x$nx, x$age, 1L)
  expectSameBits(byLevel$ex_upper, ci$ex + qnorm(0.975) * ci$ex_se)
  for (level in c(0.9, 1 - 2^-53, 2^-53)) {
    z <- qnorm((1 - level) / 2, lower.tail = FALSE)
    got <- chiangOf(x$D, x$E, x$ax, x$nx, x$age, 1L, level = level)
    expectSameBits(got$ex_lower, ci$ex - z * ci$ex_se)
    expectSameBits(got$ex_upper, ci$ex + z * ci$ex_se)
    expect_true(all(is.finite(got$ex_upper)))
  }
})

# Chiang's variance one table and one age at a time, in scalars.
referenceChiang <- function(q, e, a, n, D, m, nAge, nTab) {
  se <- numeric(nAge * nTab)
  for (t in seq_len(nTab)) {
    k0 <- (t - 1) * nAge
    l <- numeric(nAge)
    l[1] <- 1
    for (r in seq_len(nAge - 1)) l[r + 1] <- (1 - q[k0 + r]) * l[r]
    w <- k0 + nAge
    s <- (l[nAge] * l[nAge]) / (D[w] * (m[w] * m[w]))
    se[w] <- sqrt(s / (l[nAge] * l[nAge]))
    for (r in rev(seq_len(nAge - 1))) {
      k <- k0 + r
      vq <- if (D[k] == 0) 0 else ((q[k] * q[k]) * (1 - q[k])) / D[k]
      # No term where Var(q) is 0 or no one is left, whatever e is next.
      if (vq != 0 && l[r] != 0) {
        stay <- (n[r] - a[k]) + e[k + 1]
        s <- ((l[r] * l[r]) * (stay * stay)) * vq + s
      }
      se[k] <- sqrt(s / (l[r] * l[r]))
    }
  }
  se
}

test_that("Chiang's ex_se is the plain-double sum from the oldest age down, across blocks", {
  # More tables than one block holds, with deaths of 0 at some closed ages
  # and ax that differ by table.
  set.seed(11)
  x <- example
  nTab <- 1700L
  scale <- rep(runif(nTab, 0.01, 3), each = x$nAge)
  D <- round(rep(x$D, nTab) * scale)
  D[seq(x$nAge, by = x$nAge, length.out = nTab)] <-
    pmax(1, D[seq(x$nAge, by = x$nAge, length.out = nTab)])
  E <- rep(x$E, nTab) * scale
  ax <- rep(c(x$nx, 5), nTab) * runif(x$nAge * nTab, 0.05, 0.95)
  expect_true(any(D == 0))
  cols <- columnsOf(D / E, ax, x$nx, x$age, nTab)
  ci <- velkora:::chiangIntervals(cols$qx, cols$ex, cols$ax, cols$n, D, D / E,
                                  x$nAge, nTab, z = 1.96)
  se <- referenceChiang(cols$qx, cols$ex, cols$ax, x$nx, D, D / E, x$nAge, nTab)
  expectSameBits(ci$ex_se, se)
  expectSameBits(ci$ex_lower, cols$ex - 1.96 * se)
  # The survivors of lifeTable()'s own chain, on a radix of 1, serve too.
  given <- velkora:::chiangIntervals(cols$qx, cols$ex, cols$ax, cols$n, D, D / E,
                                     x$nAge, nTab, px = cols$px, lx = cols$lx)
  expectSameBits(given$ex_se, se)
})

test_that("bad counts are errors that name the table and the age", {
  x <- example
  D <- rep(x$D, 3)
  E <- rep(x$E, 3)
  cases <- list(
    list(D = replace(D, 25, -1), E = E, what = "'deaths'.*table 2, age 15 has deaths = -1"),
    list(D = replace(D, 3, NA), E = E, what = "'deaths'.*table 1, age 5 has deaths = NA"),
    list(D = replace(D, 60, 0), E = E, what = "open interval.*table 3, age 90 has no deaths"),
    list(D = D, E = replace(E, 41, 0), what = "'exposure'.*table 3, age 0 has exposure = 0"),
    list(D = D, E = replace(E, 2, Inf), what = "'exposure'.*table 1, age 1 has exposure = Inf"),
    list(D = D, E = replace(E, 22, NA), what = "'exposure'.*table 2, age 1 has exposure = NA"))
  for (case in cases) {
    expect_error(velkora:::poissonIntervals(case$D, case$E, x$ax, NULL, NULL, x$nx,
                                            x$age, x$nAge, 3L, draws = 10, seed = 1),
                 case$what)
  }
  # Chiang's method reads the deaths only; without ages it names the row.
  cols <- columnsOf(D / E, x$ax, x$nx, x$age, 3L)
  expect_error(velkora:::chiangIntervals(cols$qx, cols$ex, cols$ax, cols$n,
                                         replace(D, 40, 0), D / E, x$nAge, 3L),
               "table 2, row 20 has no deaths")
  args <- list(
    list(draws = 1, what = "'draws' must be one whole number of at least 2, such as 1000; got 1"),
    list(draws = 10.5, what = "'draws'"),
    list(level = 95, what = "'level' must be one number between 0 and 1.*got 95"),
    list(seed = "a", what = "'seed' must be NULL or one whole number"),
    list(cl = 2, what = "'cl' must be NULL or a cluster"))
  for (a in args) {
    call <- modifyList(list(D, E, x$ax, NULL, NULL, x$nx, x$age, x$nAge, 3L,
                            draws = 10, seed = 1), a[names(a) != "what"])
    expect_error(do.call(velkora:::poissonIntervals, call), a$what)
  }
})

# The deaths of block b as the simulation documents them: the b-th
# nextRNGStream() after set.seed(seed) under L'Ecuyer-CMRG, all draws of the
# block's tables (tables fastest, then draws) in one rpois() call.
referenceDeaths <- function(D, seed, b, draws) {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(seed)
  s <- .Random.seed
  for (i in seq_len(b)) s <- parallel::nextRNGStream(s)
  assign(".Random.seed", s, envir = globalenv())
  rpois(length(D) * draws, D)
}

# A large population of tables 1:16 in block 1 and 17:18 in block 2.
large <- local({
  x <- example
  nTab <- 18L
  scale <- rep(seq(20, 40, length.out = nTab), each = x$nAge)
  x$D <- rep(x$D, nTab) * scale
  x$E <- rep(x$E, nTab) * scale
  c(x, list(nTab = nTab, axAll = rep(x$ax, nTab)))
})

test_that("simulated intervals are the draws' sd and type 7 quantiles, from one stream per block", {
  x <- large
  draws <- 1000L
  sim <- velkora:::poissonIntervals(x$D, x$E, x$axAll, NULL, NULL, x$nx, x$age,
                                    x$nAge, x$nTab, draws = draws, seed = 42,
                                    level = 0.9)
  expect_identical(attr(sim, "redrawn"), integer(x$nTab))
  rows <- function(t) (t - 1) * x$nAge + seq_len(x$nAge)
  for (case in list(list(b = 1L, tabs = 1:16, t = 3L), list(b = 2L, tabs = 17:18, t = 18L))) {
    index <- unlist(lapply(case$tabs, rows))
    d <- referenceDeaths(x$D[index], 42, case$b, draws)
    k <- length(case$tabs)
    lt <- lifeTable(matrix(d / rep(x$E[index], draws), x$nAge),
                    ax = matrix(x$ax, x$nAge, k * draws), age = x$age, radix = 1)
    ex <- matrix(lt$ex, x$nAge * k)[(match(case$t, case$tabs) - 1) * x$nAge + seq_len(x$nAge), ]
    quant <- apply(ex, 1, quantile, probs = c(0.05, 0.95), names = FALSE)
    expectSameBits(sim$ex_lower[rows(case$t)], quant[1, ])
    expectSameBits(sim$ex_upper[rows(case$t)], quant[2, ])
    expect_equal(sim$ex_se[rows(case$t)], apply(ex, 1, sd), tolerance = 1e-12)
  }
  # Lifespan variation over the same draws: e at the first age is ex there,
  # and the other measures are those of lifespanVariation() on each draw.
  lv <- velkora:::poissonVariation(x$D, x$E, x$axAll, NULL, NULL, x$nx, x$age,
                                   x$nAge, x$nTab, draws = draws, seed = 42,
                                   level = 0.9)
  first <- seq(1, by = x$nAge, length.out = x$nTab)
  expect_identical(lv[c("e_se", "e_lower", "e_upper")],
                   list(e_se = sim$ex_se[first], e_lower = sim$ex_lower[first],
                        e_upper = sim$ex_upper[first]))
  perDraw <- lifespanVariation(lt)[seq(2, by = 2, length.out = draws), ]
  for (m in c("edagger", "H", "sd")) {
    expectSameBits(c(lv[[paste0(m, "_lower")]][18], lv[[paste0(m, "_upper")]][18]),
                   quantile(perDraw[[m]], c(0.05, 0.95), names = FALSE))
    expect_equal(lv[[paste0(m, "_se")]][18], sd(perDraw[[m]]), tolerance = 1e-12)
  }
  expect_identical(attr(lv, "redrawn"), attr(sim, "redrawn"))
  # From age 65 (row 15) on.
  at65 <- velkora:::poissonVariation(x$D, x$E, x$axAll, NULL, NULL, x$nx, x$age,
                                     x$nAge, x$nTab, draws = draws, seed = 42,
                                     level = 0.9, first = 15L)
  expect_identical(at65$e_upper, sim$ex_upper[first + 14L])
})

test_that("quantiles of draws are R's type 7 for any shape of distribution", {
  # Rows: normal; skewed, its lower tail short of the normal cut; ties at
  # the cut; all equal; few values, each many times. Draws in columns.
  set.seed(8)
  n <- 999L
  x <- rbind(rnorm(n, 70, 2), c(rep(0, 990), rep(1000, 9)), rexp(n),
             round(rnorm(n), 1), rep(3.25, n), sample(c(1, 2, 5), n, TRUE,
                                                     c(0.01, 0.01, 0.98)))
  for (level in c(0.95, 0.5, 0.999)) {
    probs <- velkora:::drawProbs(level)
    got <- velkora:::summariseDraws(x, probs)
    want <- apply(x, 1, quantile, probs = probs, names = FALSE)
    expectSameBits(got$lower, want[1, ])
    expectSameBits(got$upper, want[2, ])
    expect_equal(got$se, apply(x, 1, sd), tolerance = 1e-12)
  }
  expect_identical(velkora:::drawProbs(0.95), c(0.025, 0.975))
  # Two values an ulp apart: type 7's interpolation rounds the 2.5 per cent
  # quantile up to the larger and the 97.5 per cent one down to the
  # smaller; the bounds keep lower <= upper, the same two values.
  a <- 2.5228678819257766
  two <- rbind(c(a, a * (1 + 2^-52)), c(88.13439838658087, 88.13439838658087 * (1 + 2^-52)))
  for (level in c(0.95, 0.99)) {
    probs <- velkora:::drawProbs(level)
    got <- velkora:::summariseDraws(two, probs)
    want <- apply(two, 1, quantile, probs = probs, names = FALSE)
    expect_true(all(got$lower <= got$upper))
    expectSameBits(got$lower, pmin(want[1, ], want[2, ]))
    expectSameBits(got$upper, pmax(want[1, ], want[2, ]))
  }
  expect_true(any(want[1, ] > want[2, ]))
})

test_that("simulated ex_se is close to Chiang's on a large population", {
  x <- large
  sim <- velkora:::poissonIntervals(x$D, x$E, x$axAll, NULL, NULL, x$nx, x$age,
                                    x$nAge, x$nTab, draws = 1000, seed = 7)
  ci <- chiangOf(x$D, x$E, x$axAll, x$nx, x$age, x$nTab)
  ratio <- matrix(sim$ex_se / ci$ex_se, x$nAge)
  # Each table's se comes within sampling error (about 2 per cent), their
  # average much closer, at birth and at 65.
  expect_true(all(abs(ratio[c(1, 15), ] - 1) < 0.08))
  expect_true(all(abs(rowMeans(ratio[c(1, 15), ]) - 1) < 0.03))
})

test_that("draws without deaths in the open interval or with a x m above 1 are drawn again", {
  # Table 1: half a death expected in the open interval. Table 2: at age 5
  # a x m = 0.75, and 1 or more (q = 1: no survivors) in a draw of 4 deaths
  # or more.
  age <- c(0, 5, 10)
  D <- c(50, 20, 0.5, 50, 3, 40)
  E <- c(1000, 500, 10, 1000, 10, 100)
  ax <- c(2.5, 2.5, NA, 2.5, 2.5, NA)
  sim <- velkora:::poissonIntervals(D, E, ax, NULL, NULL, c(5, 5), age, 3L, 2L,
                                    draws = 400, seed = 3)
  redrawn <- attr(sim, "redrawn")
  # Expected: 400 x p / (1 - p) with p = exp(-0.5), and p = P(Pois(3) >= 4).
  p <- c(exp(-0.5), ppois(3, 3, lower.tail = FALSE))
  expect_true(all(abs(redrawn / (400 * p / (1 - p)) - 1) < 0.2))
  expect_true(all(is.finite(unlist(sim))))
  # A rule's a values (here n / 2, as given) are checked on each draw too.
  ruled <- velkora:::poissonIntervals(D, E, NULL, "midpoint", NULL, c(5, 5), age,
                                      3L, 2L, draws = 400, seed = 3)
  expect_identical(ruled, sim)
  # A table that almost never draws a death in its open interval stops.
  D[6] <- 1e-6
  expect_error(velkora:::poissonIntervals(D, E, ax, NULL, NULL, c(5, 5), age, 3L,
                                          2L, draws = 10, seed = 3),
               "'deaths' is too small to simulate table 2: 1000 draws in a row.*\\(table 2, age 10\\)")
})

test_that("a simulation too large for the memory is refused before any draw, with its size", {
  # 16 tables of 20 ages: 8 x 320 x 2147483647 bytes, 5 TB, per block, and
  # what summarising them takes.
  x <- large
  run <- function(draws, cl = NULL) {
    velkora:::poissonIntervals(x$D[1:320], x$E[1:320], x$axAll[1:320], NULL, NULL,
                               x$nx, x$age, x$nAge, 16L, draws = draws, seed = 1, cl = cl)
  }
  need <- velkora:::blockMemory(list(list(nTab = 16L, nAge = 20L, statistic = velkora:::exStatistic)),
                                2147483647)
  kept <- 8 * 320 * 2147483647
  expect_true(need$bytes >= kept && need$bytes < 1.05 * kept)
  # Where the machine's memory is not known, the block that cannot be
  # allocated says the same.
  expect_error(velkora:::checkMemory(need, list(list(host = NULL, memory = 0, workers = 1L))),
               paste("^Argument 'draws' = 2147483647 needs 5.11 TB of memory for each block",
                     "of 16 tables simulated at a time \\(8 bytes for each of its 320 values",
                     "of each draw, kept for exact quantiles\\), which could not be allocated"))
  expect_error(velkora:::checkMemory(need, list(list(host = "a", memory = 2^40, workers = 2L))),
               "5.11 TB.*more than the 1 TB of host 'a', where 2 workers would hold a block each")
  expect_silent(velkora:::checkMemory(need, list(list(host = NULL, memory = NA, workers = 1L))))
  # The memory a process may use: the machine's, or its control group's
  # limit (a container's) where lower, under either version of the groups.
  root <- tempfile()
  on.exit(unlink(root, recursive = TRUE))
  write <- function(path, lines) {
    dir.create(dirname(file.path(root, path)), recursive = TRUE, showWarnings = FALSE)
    writeLines(lines, file.path(root, path))
  }
  memory <- function(files) {
    unlink(root, recursive = TRUE)
    for (path in names(files)) write(path, files[[path]])
    velkora:::memoryOfHost(root)
  }
  meminfo <- c("MemTotal:       16000000 kB", "MemFree:         8000000 kB")
  v2 <- "0::/user.slice/session-3.scope"
  v1 <- c("5:cpu,cpuacct:/docker/abc", "4:memory:/docker/abc", "0::/")
  cases <- list(
    list(list("proc/meminfo" = meminfo), 16000000 * 1024),
    list(list("proc/meminfo" = meminfo, "proc/self/cgroup" = v2,
              "sys/fs/cgroup/user.slice/session-3.scope/memory.max" = "max"), 16000000 * 1024),
    list(list("proc/meminfo" = meminfo, "proc/self/cgroup" = v2,
              "sys/fs/cgroup/user.slice/session-3.scope/memory.max" = "2147483648"), 2^31),
    list(list("proc/meminfo" = meminfo, "proc/self/cgroup" = "0::/",
              "sys/fs/cgroup/memory.max" = "1073741824"), 2^30),
    list(list("proc/meminfo" = meminfo, "proc/self/cgroup" = v1,
              "sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes" = "9223372036854771712"),
         16000000 * 1024),
    list(list("proc/meminfo" = meminfo, "proc/self/cgroup" = v1,
              "sys/fs/cgroup/memory/memory.limit_in_bytes" = "4294967296"), 2^32),
    list(list(), NA_real_))
  for (case in cases) expect_identical(memory(case[[1]]), case[[2]])
  skip_if_not(file.exists("/proc/meminfo"))
  expect_error(run(2147483647), "= 2147483647 needs 5.11 TB .*, more than the .* of this machine")
  lifespan <- velkora:::blockMemory(list(list(nTab = 3L, nAge = 20L,
                                              statistic = velkora:::variationStatistic(1:20, 1L))),
                                    1000)
  expect_identical(lifespan$nStat, 12)
})

setLibrary <- function(paths) invisible(.libPaths(paths))
environment(setLibrary) <- baseenv()

test_that("the simulation gives the same bits on a cluster of any size, and leaves the caller's RNG alone", {
  skip_on_cran()
  # 100 tables: 7 blocks, more than one in some of the runs sent to a worker.
  x <- example
  x$nTab <- 100L
  scale <- rep(seq(0.5, 5, length.out = x$nTab), each = x$nAge)
  x$D <- round(rep(x$D, x$nTab) * scale)
  x$E <- rep(x$E, x$nTab) * scale
  x$axAll <- rep(x$ax, x$nTab)
  sexes <- rep(c("male", "female"), length.out = x$nTab)
  run <- function(cl, f = velkora:::poissonIntervals, seed = 99) {
    f(x$D, x$E, NULL, "hmd", sexes, x$nx, x$age, x$nAge, x$nTab,
      draws = 50, seed = seed, cl = cl)
  }
  RNGkind("Mersenne-Twister")
  set.seed(1)
  before <- .Random.seed
  alone <- run(NULL)
  variation <- run(NULL, velkora:::poissonVariation)
  expect_identical(.Random.seed, before)
  for (workers in 1:2) {
    cl <- parallel::makePSOCKcluster(workers)
    # Workers look for velkora where this process found it.
    parallel::clusterCall(cl, setLibrary, .libPaths())
    onCluster <- tryCatch(list(run(cl), run(cl, velkora:::poissonVariation)),
                          finally = parallel::stopCluster(cl))
    expect_identical(onCluster, list(alone, variation))
  }
  expect_identical(.Random.seed, before)
  # A caller whose generator has no state yet gets none, and keeps its kind.
  rm(".Random.seed", envir = globalenv())
  kind <- RNGkind()
  velkora:::poissonIntervals(x$D, x$E, x$axAll, NULL, NULL, x$nx, x$age,
                             x$nAge, x$nTab, draws = 5, seed = 1)
  expect_false(exists(".Random.seed", envir = globalenv()))
  expect_identical(RNGkind(), kind)
  # Without a seed, set.seed() before the call makes it reproducible.
  set.seed(5)
  a <- run(NULL, seed = NULL)
  set.seed(5)
  expect_identical(run(NULL, seed = NULL), a)
})

test_that("a simulation leaves the generators of the caller and of each worker as they were", {
  skip_on_cran()
  x <- example
  nTab <- 40L
  run <- function(cl, draws = 20) {
    velkora:::poissonIntervals(rep(x$D, nTab), rep(x$E, nTab), rep(x$ax, nTab), NULL,
                               NULL, x$nx, x$age, x$nAge, nTab, draws = draws, seed = 1,
                               cl = cl)
  }
  # A caller whose .Random.seed is removed after the call finds its own
  # kind, also after a call that stops on a table it cannot draw.
  rare <- function() {
    velkora:::poissonIntervals(replace(x$D, x$nAge, 1e-6), x$E, x$ax, NULL, NULL, x$nx,
                               x$age, x$nAge, 1L, draws = 20, seed = 1)
  }
  on.exit(RNGkind("default", "default", "default"))
  for (kind in c("Mersenne-Twister", "Wichmann-Hill")) for (f in c("run", "rare")) {
    RNGkind(kind)
    set.seed(2)
    before <- .Random.seed
    if (f == "run") run(NULL) else expect_error(rare(), "too small to simulate")
    expect_identical(.Random.seed, before)
    rm(".Random.seed", envir = globalenv())
    expect_identical(RNGkind()[1], kind)
  }
  RNGkind("default", "default", "default")
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, setLibrary, .libPaths())
  # Worker 1 with a seeded Wichmann-Hill generator, worker 2 with no state.
  seeded <- function() {
    RNGkind("Wichmann-Hill")
    set.seed(3)
  }
  environment(seeded) <- baseenv()
  parallel::clusterCall(cl[1], seeded)
  state <- function() {
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    list(seed = seed, kind = RNGkind())
  }
  environment(state) <- baseenv()
  before <- parallel::clusterCall(cl, state)
  expect_null(before[[2]]$seed)
  expect_identical(run(cl), run(NULL))
  expect_identical(parallel::clusterCall(cl, state), before)
  # Each worker's host is asked for its memory before any draw.
  if (file.exists("/proc/meminfo"))
    expect_error(run(cl, draws = 2147483647),
                 "needs 5.11 TB .*, more than the .* of host '.*', where 2 workers would hold a block each")
})

test_that("a cluster that holds replies of an interrupted call is an error that says to restart it", {
  skip_on_cran()
  x <- with(example, data.frame(age = age, deaths = D, exposure = E, ax = ax))
  run <- function(cl) lifeTable(x, ci = "poisson", draws = 20, seed = 1, cl = cl)
  alone <- run(NULL)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, setLibrary, .libPaths())
  expect_identical(run(cl), alone)
  # What an interrupted call leaves: a worker's reply that is never read
  # (worker 2), or one read in part (worker 1 of another cluster).
  sendCall <- get("sendCall", envir = asNamespace("parallel"))
  sendCall(cl[[2]], function() 1, list())
  for (i in 1:2)
    expect_error(run(cl), paste("'cl' must be a cluster whose workers answer each call",
                                "in turn; a worker answered with the reply to an earlier",
                                "call. A call on it was interrupted.*stopCluster"))
  one <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(one), add = TRUE)
  parallel::clusterCall(one, setLibrary, .libPaths())
  sendCall(one[[1]], function() seq(0, 1, length.out = 1e5), list())
  readBin(one[[1]]$con, "raw", 100)
  expect_error(run(one), "'cl' must be .*; reading their replies failed \\(.*\\)\\. A call on it was interrupted")
})

# ---- through lifeTable() and lifespanVariation() ----------------------------

exampleData <- with(example, data.frame(age = age, deaths = D, exposure = E, ax = ax))

test_that("Chiang's ex_se is finite wherever ex is, when all die in a closed interval or no deaths are given", {
  # Austria 1992 with all dying at 80-84 (a m = 2.5 x 0.4 = 1: q = 1); the
  # published example with all dying at 70-74, ages above it left with no
  # one (l = 0, ex NaN); and rates given beside deaths of 0 in a closed
  # interval (q > 0 over no deaths).
  austria <- data.frame(age = austriaMales1992$age, deaths = austriaMales1992$D,
                        exposure = austriaMales1992$N)
  austria[18, c("deaths", "exposure")] <- c(2, 5)
  x <- exampleData
  x[16, c("deaths", "exposure")] <- c(2, 5)
  cases <- list(austria = list(data = austria, closedNaN = FALSE),
                example = list(data = x, closedNaN = TRUE))
  for (name in names(cases)) {
    lt <- lifeTable(cases[[name]]$data)
    nAge <- nrow(lt)
    expect_true(any(lt$qx[-nAge] == 1), label = name)
    expect_identical(is.na(lt$ex_se), is.na(lt$ex), label = name)
    expect_identical(anyNA(lt$ex[-nAge]), cases[[name]]$closedNaN, label = name)
    expect_true(all(is.finite(lt$ex_lower[!is.na(lt$ex)])), label = name)
    se <- referenceChiang(lt$qx, lt$ex, lt$ax, lt$n, lt$deaths, lt$mx, nAge, 1L)
    expectSameBits(lt$ex_se, se)
  }
  given <- lifeTable(exampleData$deaths / exampleData$exposure, exampleData$ax,
                     age = exampleData$age, deaths = replace(exampleData$deaths, 3, 0))
  expect_true(all(is.finite(given$ex_se)))
  expectSameBits(given$ex_se, referenceChiang(given$qx, given$ex, given$ax, given$n,
                                              given$deaths, given$mx, 20L, 1L))
})

test_that("Chiang's ex_se stays finite and precise where survivors fall below 1e-154 of the radix", {
  # A constant rate of 1.9 a year for 300 years: on a radix of 1, l falls
  # below 1e-154 by age 97, where l^2 loses its digits, then underflows. Each
  # closed age has the same e and the same term t of Var(e), so Var(e_x) =
  # t (1 + p^2 + p^4 + ...), that is t / (1 - p^2), at every age far from
  # the open interval.
  nAge <- 301L
  steady <- data.frame(age = seq_len(nAge) - 1, deaths = c(rep(190, nAge - 1L), 5),
                       exposure = c(rep(100, nAge - 1L), 1))
  q <- 1.9 / (1 + 0.5 * 1.9)
  p <- 1 - q
  t <- ((1 - 0.5) + 1 / 1.9)^2 * (q^2 * p / 190)
  want <- sqrt(t / (1 - p^2))
  mild <- transform(steady, deaths = c(rep(1, nAge - 1L), 5))
  cases <- list(
    frame = function() lifeTable(steady),
    byMatrix = function() {
      lifeTable(steady$deaths / steady$exposure, age = steady$age, deaths = steady$deaths)
    },
    twoTables = function() {
      both <- rbind(cbind(pop = "steady", steady), cbind(pop = "mild", mild))
      lt <- lifeTable(both, by = "pop")
      # The other table of the grid keeps its bits, as alone.
      expectSameBits(lt$ex_se[lt$pop == "mild"], lifeTable(mild)$ex_se)
      lt[lt$pop == "steady", ]
    },
    # A table whose rates hold an NA beside it: its ex_se NA where its ex is.
    withNA = function() {
      m <- cbind(steady$deaths / steady$exposure, c(0.01, NA, rep(0.01, nAge - 2L)))
      lt <- lifeTable(m, age = steady$age, deaths = cbind(steady$deaths, 1))
      other <- lt[lt$table == 2, ]
      expect_true(anyNA(other$ex))
      expect_identical(is.na(other$ex_se), is.na(other$ex))
      lt[lt$table == 1, ]
    })
  for (name in names(cases)) {
    lt <- cases[[name]]()
    expect_identical(is.finite(lt$ex_se), is.finite(lt$ex), label = name)
    far <- lt$lx / lt$lx[1] > 1e-300
    expect_true(sum(far) > 150, label = name)
    expect_equal(lt$ex_se[far], rep(want, sum(far)), tolerance = 1e-13, label = name)
  }
})

test_that("lifeTable() gives the published worked example, after ex, by either method", {
  x <- example
  lt <- lifeTable(exampleData, level = 2 * pnorm(1.96) - 1)
  expect_identical(names(lt)[13:16], c("ex", "ex_se", "ex_lower", "ex_upper"))
  expectWorkedExample(lt)
  # The bits of the reference, whatever the radix; the matrix method with
  # deaths beside the rates (no exposure needed) gives the same.
  cols <- columnsOf(x$D / x$E, x$ax, x$nx, x$age, 1L)
  se <- referenceChiang(cols$qx, cols$ex, cols$ax, x$nx, x$D, x$D / x$E, x$nAge, 1L)
  expectSameBits(lt$ex_se, se)
  expectSameBits(lifeTable(exampleData, radix = 1)$ex_se, se)
  byMatrix <- lifeTable(x$D / x$E, x$ax, age = x$age, deaths = x$D)
  expectSameBits(byMatrix$ex_upper, byMatrix$ex + qnorm(0.975) * se)
  near1 <- lifeTable(exampleData, level = 1 - 2^-53)
  expectSameBits(near1$ex_upper, near1$ex + qnorm(2^-54, lower.tail = FALSE) * se)
  expect_false("ex_se" %in% names(lifeTable(exampleData, ci = "none")))
  expect_false("ex_se" %in% names(lifeTable(x$D / x$E, x$ax, age = x$age)))
})

test_that("each grid of a data frame gets the intervals it has alone", {
  # Two tables on ages 0, 1, 5, ..., 90+ and one that ends at 85+.
  x <- example
  short <- exampleData[1:19, ]
  short$deaths[19] <- 1936 + 1937
  long <- rbind(cbind(area = "a", exampleData), cbind(area = "b", short),
                cbind(area = "c", transform(exampleData, deaths = deaths * 2,
                                            exposure = exposure * 2)))
  set.seed(4)
  lt <- lifeTable(long[sample(nrow(long)), ], by = "area")
  for (a in c("a", "b", "c")) {
    alone <- lifeTable(long[long$area == a, -1])
    expect_identical(lt[lt$area == a, c("ex_se", "ex_lower", "ex_upper")],
                     `row.names<-`(alone[c("ex_se", "ex_lower", "ex_upper")],
                                   which(lt$area == a)))
  }
})

test_that("simulated ex_se through lifeTable() is close to Chiang's, and lifespanVariation() takes the same draws", {
  x <- large
  mx <- matrix(x$D / x$E, x$nAge)
  D <- matrix(x$D, x$nAge)
  E <- matrix(x$E, x$nAge)
  chiang <- lifeTable(mx, x$ax, age = x$age, deaths = D, exposure = E)
  sim <- lifeTable(mx, x$ax, age = x$age, deaths = D, exposure = E,
                   ci = "poisson", seed = 7)
  ratio <- matrix(sim$ex_se / chiang$ex_se, x$nAge)
  expect_true(all(abs(ratio[c(1, 15), ] - 1) < 0.08))
  expect_true(all(abs(rowMeans(ratio[c(1, 15), ]) - 1) < 0.03))
  # The internal simulation of the same grid, and the same bits.
  inner <- velkora:::poissonIntervals(x$D, x$E, x$axAll, NULL, NULL, x$nx, x$age,
                                      x$nAge, x$nTab, draws = 1000, seed = 7)
  expect_identical(sim[c("ex_se", "ex_lower", "ex_upper")],
                   as.data.frame(unclass(inner)[c("ex_se", "ex_lower", "ex_upper")]))
  expect_identical(attr(sim, "redrawn"),
                   data.frame(table = seq_len(x$nTab), redrawn = integer(x$nTab)))
  lv <- lifespanVariation(sim, ci = "poisson", seed = 7, from = 65)
  at65 <- sim$age == 65
  expect_identical(names(lv)[1:9], c("table", "e", "e_se", "e_lower", "e_upper",
                                     "edagger", "edagger_se", "edagger_lower",
                                     "edagger_upper"))
  want <- sim[at65, c("ex_se", "ex_lower", "ex_upper")]
  expect_identical(unname(as.list(lv[c("e_se", "e_lower", "e_upper")])),
                   unname(as.list(want)))
  expectSameBits(lv$e, lifespanVariation(sim, from = 65)$e)
})

test_that("lifespanVariation() draws a table as lifeTable() did: grids in turn, a rule applied afresh with each table's sex", {
  short <- exampleData[1:19, ]
  short$deaths[19] <- 1936 + 1937
  long <- rbind(cbind(area = "a", exampleData[-4]), cbind(area = "b", short[-4]),
                cbind(area = "c", exampleData[-4]))
  sexes <- c("f", "m", "m")
  lt <- lifeTable(long, by = "area", ax = "hmd", sex = sexes, ci = "poisson",
                  draws = 200, seed = 11, level = 0.9)
  lv <- lifespanVariation(lt, ci = "poisson", draws = 200, seed = 11, level = 0.9)
  heads <- which(lt$age == 0)
  expect_identical(lv$e_lower, lt$ex_lower[heads])
  expect_identical(lv$e_upper, lt$ex_upper[heads])
  expect_identical(attr(lv, "redrawn"), attr(lt, "redrawn"))
  # Tables a and c have the same counts and sex only by the rule: the sex
  # found from ax matters, and so does each block's stream.
  expect_false(identical(lv$edagger_lower[1], lv$edagger_lower[3]))
  asNumbers <- `attr<-`(lt, "axRule", NULL)
  expect_false(identical(lifespanVariation(asNumbers, ci = "poisson", draws = 200,
                                           seed = 11, level = 0.9)$e_lower,
                         lv$e_lower))
  altered <- lt
  altered$ax[1] <- 0.2
  expect_error(lifespanVariation(altered, ci = "poisson", draws = 10, seed = 1),
               "'lt' must have the ax of its rule \"hmd\".*table area = a has other values")
})

test_that("redrawn draws are counted per table with the table's keys", {
  age <- c(0, 5, 10)
  long <- data.frame(pop = rep(c("x", "y"), each = 3), age = age,
                     deaths = c(50, 20, 0.5, 50, 3, 40),
                     exposure = c(1000, 500, 10, 1000, 10, 100), ax = c(2.5, 2.5, NA))
  lt <- lifeTable(long, by = "pop", ci = "poisson", draws = 400, seed = 3)
  inner <- velkora:::poissonIntervals(long$deaths, long$exposure, long$ax, NULL, NULL,
                                      c(5, 5), age, 3L, 2L, draws = 400, seed = 3)
  expect_identical(attr(lt, "redrawn"),
                   data.frame(pop = c("x", "y"), redrawn = attr(inner, "redrawn")))
  expect_true(all(attr(lt, "redrawn")$redrawn > 0))
})

test_that("interval arguments and counts are checked before anything is computed", {
  x <- example
  m <- x$D / x$E
  allDie <- data.frame(age = 0:3, deaths = c(10, 80, 5, 3), exposure = c(100, 40, 10, 10),
                       ax = c(0.5, 0.5, 0.5, NA))
  cases <- list(
    list(quote(lifeTable(m, x$ax, age = x$age, ci = "chiang")),
         "'ci' = \"chiang\" needs the deaths behind the rates: give deaths and exposure"),
    list(quote(lifeTable(m, x$ax, age = x$age, deaths = x$D, ci = "poisson")),
         "'ci' = \"poisson\" needs the deaths and the exposure"),
    list(quote(lifeTable(exampleData[-2], ci = "poisson")), "needs the deaths and the exposure"),
    list(quote(lifeTable(exampleData, ci = "normal")),
         "'ci' must be \"chiang\", \"poisson\", \"none\"; got \"normal\""),
    list(quote(lifeTable(exampleData, ci = TRUE)), "'ci' must be .*; got a logical vector"),
    list(quote(lifeTable(exampleData, level = 1)), "'level' must be one number between 0 and 1"),
    list(quote(lifeTable(exampleData, level = NA)),
         "'level' must be one number between 0 and 1, such as 0.95; got NA\\."),
    list(quote(lifeTable(exampleData, level = NA_real_, ci = "poisson")), "'level' .*; got NA\\."),
    list(quote(lifeTable(exampleData, ci = "poisson",
                         cl = structure(list(), class = c("SOCKcluster", "cluster")))),
         "'cl' must be NULL or a cluster with at least one worker; got a cluster of none"),
    list(quote(lifeTable(data.frame(age = c(0, 5, 10), deaths = c(50, 3, 1e-6),
                                    exposure = c(1000, 10, 100)),
                         ci = "poisson", draws = 10, seed = 3)),
         "^Column 'deaths' is too small to simulate the table: 1000 draws in a row"),
    # All die at age 1 (a m = 0.5 x 80 / 40 = 1): the draws kept would be
    # only those with fewer deaths there.
    list(quote(lifeTable(allDie, ci = "poisson", seed = 1)),
         paste("^Column 'deaths' must leave survivors in every closed interval for",
               "ci = \"poisson\": the table, age 1 has ax = 0.5 and deaths / exposure = 2,",
               "so all die in the interval \\(ax x mx = 1\\)")),
    list(quote(lifeTable(allDie[1:3], ax = "hmd", sex = "female", ci = "poisson")),
         "must leave survivors.*age 1 has ax = 0.5"),
    list(quote(lifespanVariation(lifeTable(allDie, ci = "none"), ci = "poisson")),
         "^Column 'deaths' of argument 'lt' must leave survivors.*the table, age 1"),
    list(quote(lifeTable(exampleData, ci = "none", draws = 1)), "'draws' must be one whole number"),
    list(quote(lifeTable(exampleData, ci = "poisson", seed = 1.5)), "'seed' must be NULL or one whole number"),
    list(quote(lifeTable(exampleData, ci = "poisson", cl = 2)), "'cl' must be NULL or a cluster"),
    list(quote(lifeTable(transform(exampleData, deaths = replace(deaths, 20, 0)))),
         "Column 'deaths' must be above 0 in the open interval.*the table, age 90 has no deaths"),
    list(quote(lifeTable(m, x$ax, age = x$age, deaths = replace(x$D, 3, NA))),
         "Argument 'deaths' must hold finite counts.*the table, age 5 has deaths = NA"),
    list(quote(lifeTable(transform(exampleData, exposure = replace(exposure, 2, NA)),
                         ci = "poisson")),
         "Column 'exposure' must be positive and finite: the table, age 1 has exposure = NA"),
    list(quote(lifespanVariation(lifeTable(m, x$ax, age = x$age), ci = "poisson")),
         "'ci' = \"poisson\" needs the deaths and the exposure behind the rates: 'lt' must carry the columns 'deaths' and 'exposure'"),
    list(quote(lifespanVariation(lifeTable(exampleData), ci = "chiang")),
         "'ci' must be \"none\" or \"poisson\", in any case; got \"chiang\"; Chiang's method gives intervals for ex only: see lifeTable\\(\\)"),
    list(quote(lifespanVariation(lifeTable(exampleData), ci = "poisson", draws = 0)),
         "'draws' must be one whole number"),
    list(quote(lifespanVariation(lifeTable(transform(exampleData, deaths = replace(deaths, 1, NA)),
                                           ax = "hmd", sex = "male", ci = "none"),
                                 ci = "poisson")),
         "Column 'deaths' of argument 'lt' must hold finite counts.*the table, age 0 has deaths = NA"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("lifeTable() and lifespanVariation() give the same bits on a cluster", {
  skip_on_cran()
  x <- example
  nTab <- 40L
  scale <- seq(0.5, 5, length.out = nTab)
  long <- data.frame(area = rep(seq_len(nTab), each = x$nAge), age = x$age,
                     deaths = round(rep(x$D, nTab) * rep(scale, each = x$nAge)),
                     exposure = rep(x$E, nTab) * rep(scale, each = x$nAge),
                     sex = rep(c("male", "female"), each = x$nAge))
  run <- function(cl) {
    lt <- lifeTable(long, by = "area", ax = "cd", ci = "poisson", draws = 50,
                    seed = 5, cl = cl)
    list(lt, lifespanVariation(lt, ci = "poisson", draws = 50, seed = 5, cl = cl))
  }
  alone <- run(NULL)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, setLibrary, .libPaths())
  expect_identical(run(cl), alone)
})
