# drawSummary(): summaries over draws against lifeTable(), lifespanVariation(),
# quantile(), mean() and sd() of the same tables; the same bits whatever the
# blocks or the cluster; the checks made before any work.

aut <- austriaMales1992
nAge <- nrow(aut)

# nTab tables x nDraw draws of the Austrian rates, each table on its own
# level, each draw with its own noise.
drawsOf <- function(nTab, nDraw, seed = 1) {
  set.seed(seed)
  level <- rep(seq(0.7, 1.4, length.out = nTab), each = nAge)
  x <- aut$mx * level * exp(rnorm(nAge * nTab * nDraw, sd = 0.15))
  array(x, c(nAge, nTab, nDraw))
}

# The tables of every draw as lifeTable() makes them, tables fastest.
flatTables <- function(mx, ...) {
  d <- dim(mx)
  dim(mx) <- c(d[1L], d[2L] * d[3L])
  lifeTable(mx, age = aut$age, ...)
}

test_that("the summaries are quantile(), mean() and sd() of lifeTable()'s and lifespanVariation()'s values", {
  mx <- drawsOf(4, 31)
  at <- c(0, 65, 85)
  sexes <- c("male", "female", "female", "male")
  axMatrix <- matrix(aut$ax, nAge, 4) * rep(c(1, 0.9, 1.1, 1), each = nAge)
  cases <- list(
    list(args = list(ax = "cd", sex = sexes), lt = list(ax = "cd", sex = rep(sexes, 31))),
    list(args = list(ax = aut$ax), lt = list(ax = aut$ax)),
    list(args = list(ax = axMatrix), lt = list(ax = matrix(axMatrix, nAge, 4 * 31))))
  probs <- c(0, 0.025, 0.5, 0.9, 1)
  for (case in cases) {
    s <- do.call(drawSummary, c(list(mx, age = aut$age, at = at, measures =
                                       c("ex", "edagger", "H", "sd"), probs = probs),
                                case$args))
    lt <- do.call(flatTables, c(list(mx), case$lt))
    expect_identical(s$table, rep(1:4, each = 3))
    expect_identical(s$age, rep(at, 4))
    for (a in at) {
      rows <- s$age == a
      lv <- lifespanVariation(lt, from = a)
      values <- list(ex = lt$ex[lt$age == a], edagger = lv$edagger, H = lv$H,
                     sd = lv$sd)
      expect_identical(values$ex, lv$e)
      for (m in names(values)) {
        v <- matrix(values[[m]], 4)
        expect_identical(unname(as.matrix(s[rows, paste0(m, "_", c("0%", "2.5%", "50%", "90%", "100%"))])),
                         unname(t(apply(v, 1, quantile, probs))), label = paste(m, a))
        expect_equal(s[rows, paste0(m, "_mean")], apply(v, 1, mean), tolerance = 1e-12)
        expect_equal(s[rows, paste0(m, "_sd")], apply(v, 1, sd), tolerance = 1e-12)
      }
    }
  }
  # One measure: plain names, the array's dimnames as keys and ages.
  named <- mx
  dimnames(named) <- list(rownames(aut), c("a", "b", "c", "d"), NULL)
  rownames(named) <- c("0", "1-4", paste0(seq(5, 80, 5), "-", seq(9, 84, 5)), "85+")
  one <- drawSummary(named, ax = "cd", sex = sexes, at = 65)
  expect_named(one, c("table", "age", "mean", "sd", "2.5%", "50%", "97.5%"))
  expect_identical(one$table, c("a", "b", "c", "d"))
  plain <- drawSummary(mx, age = aut$age, at = 65, probs = numeric(0))
  expect_named(plain, c("table", "age", "mean", "sd"))
})

test_that("every measure of lifespanVariation() is its values with from = at, to the last bit", {
  mx <- drawsOf(3, 21, seed = 3)
  lt <- flatTables(mx, ax = "hmd", sex = "female")
  every <- c("edagger", "H", "sd", "var", "cv", "gini", "theil", "mld")
  probs <- c(0, 0.5, 0.9, 1)
  # One age and several (in any order), the first releases' measures and
  # the others, alone and together.
  cases <- list(
    list(at = 0, measures = c("ex", "gini")),
    list(at = 65, measures = c("ex", every)),
    list(at = c(85, 0, 65), measures = c("ex", every)),
    list(at = c(65, 1), measures = c("ex", "edagger", "H", "sd")),
    list(at = 1, measures = c("theil", "mld")))
  for (case in cases) {
    s <- drawSummary(mx, age = aut$age, ax = "hmd", sex = "female",
                     at = case$at, measures = case$measures, probs = probs)
    expect_identical(s$age, rep(case$at, 3))
    # One draw of one table at a time takes lifespanVariation()'s path
    # for a single table.
    old <- options(velkora.drawValues = 1)
    expect_identical(drawSummary(mx, age = aut$age, ax = "hmd", sex = "female",
                                 at = case$at, measures = case$measures,
                                 probs = probs), s)
    options(old)
    lv <- lifespanVariation(lt, from = case$at,
                            measures = sub("^ex$", "e", case$measures))
    for (a in case$at) {
      v <- if (length(case$at) > 1L) lv[lv$age == a, ] else lv
      for (m in case$measures) {
        x <- matrix(v[[sub("^ex$", "e", m)]], 3)
        got <- if (length(case$measures) > 1L) paste0(m, "_", c("mean", "0%", "50%", "90%", "100%")) else
          c("mean", "0%", "50%", "90%", "100%")
        label <- paste(m, "at", a, "of", paste(case$at, collapse = ", "))
        expect_identical(unname(as.matrix(s[s$age == a, got[-1]])),
                         unname(t(apply(x, 1, quantile, probs))), label = label)
        expect_equal(s[s$age == a, got[1]], apply(x, 1, mean), tolerance = 1e-12,
                     label = label)
      }
    }
  }
})

test_that("every ax rule, with a sex per table in any spelling, is lifeTable()'s whatever the blocks", {
  mx <- drawsOf(3, 9, seed = 4)
  sexes <- c("M", "female", "F")
  probs <- c(0, 0.5, 1)
  for (rule in c("midpoint", "hmd", "cd", "un", "constant", "UN")) {
    lt <- flatTables(mx, ax = rule, sex = rep(sexes, 9))
    want <- lapply(c(0, 1, 65), function(a)
      t(apply(matrix(lt$ex[lt$age == a], 3), 1, quantile, probs)))
    for (values in c(1, 1e6)) {
      old <- options(velkora.drawValues = values)
      s <- drawSummary(mx, age = aut$age, ax = rule, sex = sexes, at = c(0, 1, 65),
                       probs = probs)
      options(old)
      for (i in 1:3)
        expect_identical(unname(as.matrix(s[s$age == c(0, 1, 65)[i], c("0%", "50%", "100%")])),
                         unname(want[[i]]), label = paste(rule, values, "values, age", c(0, 1, 65)[i]))
    }
  }
})

test_that("a missing value leaves its table NA, and one draw has no sd", {
  mx <- drawsOf(3, 10)
  mx[15, 2, 4] <- NA
  s <- drawSummary(mx, age = aut$age, at = c(0, 65))
  expect_true(all(is.na(unlist(s[s$table == 2, -(1:2)]))))
  expect_false(anyNA(s[s$table != 2, ]))
  one <- drawSummary(mx[, , 1, drop = FALSE], age = aut$age)
  e0 <- lifeTable(mx[, c(1, 3), 1], age = aut$age)$ex[c(1, nAge + 1)]
  expect_identical(one$mean[c(1, 3)], e0)
  expect_identical(one$`50%`[c(1, 3)], e0)
  expect_true(all(is.na(one$sd)))
})

test_that("the result is the same bits whatever the blocks and the cluster", {
  mx <- drawsOf(7, 23, seed = 2)
  run <- function(...) {
    drawSummary(..., ax = "hmd", sex = "female", at = c(0, 1, 85),
                measures = c("ex", "H", "gini", "mld"))
  }
  # A function of table numbers, with its rates in its closure so that
  # workers have them.
  made <- local({
    rates <- mx
    function(tables) rates[, tables, , drop = FALSE]
  })
  alone <- run(mx, age = aut$age)
  # One rate a block (one draw of one table at a time), a few tables, all.
  for (values in c(1, nAge * 3 * 23 + 5, 1e6)) {
    old <- options(velkora.drawValues = values)
    expect_identical(run(mx, age = aut$age), alone, label = paste(values, "values"))
    expect_identical(run(made, tables = 7, age = aut$age), alone)
    options(old)
  }
  skip_on_cran()
  setLibrary <- function(paths) invisible(.libPaths(paths))
  environment(setLibrary) <- baseenv()
  kinds <- list(list(1, "PSOCK"), list(2, "PSOCK"))
  if (.Platform$OS.type == "unix") kinds <- c(kinds, list(list(2, "FORK")))
  for (kind in kinds) {
    cl <- parallel::makeCluster(kind[[1]], type = kind[[2]])
    parallel::clusterCall(cl, setLibrary, .libPaths())
    onCluster <- tryCatch({
      old <- options(velkora.drawValues = nAge * 23 + 1)
      on.exit(options(old), add = TRUE)
      list(run(mx, age = aut$age, cl = cl), run(made, tables = 7, age = aut$age, cl = cl))
    }, finally = parallel::stopCluster(cl))
    expect_identical(onCluster, list(alone, alone),
                     label = paste(kind[[1]], kind[[2]], "workers"))
  }
})

test_that("a cluster left with the replies of a stopped call is an error, not replies read one call late", {
  skip_on_cran()
  mx <- drawsOf(4, 5)
  made <- local({
    rates <- mx
    function(tables) rates[, tables, , drop = FALSE]
  })
  cl <- parallel::makeCluster(2, type = "PSOCK")
  on.exit(parallel::stopCluster(cl))
  setLibrary <- function(paths) invisible(.libPaths(paths))
  environment(setLibrary) <- baseenv()
  parallel::clusterCall(cl, setLibrary, .libPaths())
  alone <- drawSummary(mx, age = aut$age)
  expect_identical(drawSummary(mx, age = aut$age, cl = cl), alone)
  # What a call stopped while its workers ran leaves on their connections:
  # a result of the work, or of the check that they load velkora.
  stale <- list(function() list(values = matrix(72, 4, 5)), function() TRUE)
  for (reply in stale) {
    environment(reply) <- baseenv()
    for (node in cl) parallel:::sendCall(node, reply, list())
    for (call in list(quote(drawSummary(mx, age = aut$age, cl = cl)),
                      quote(drawSummary(made, tables = 4, age = aut$age, cl = cl))))
      expect_error(eval(call), "'cl' must be a cluster whose workers answer each call in turn",
                   label = deparse(call))
    parallel::stopCluster(cl)
    cl <- parallel::makeCluster(2, type = "PSOCK")
    parallel::clusterCall(cl, setLibrary, .libPaths())
    expect_identical(drawSummary(made, tables = 4, age = aut$age, cl = cl), alone)
  }
})

test_that("wrong shapes, ages and options are errors before any work", {
  mx <- drawsOf(2, 5)
  # Called only if a check lets the call through.
  never <- function(tables) stop("the rates were read")
  cases <- list(
    list(quote(drawSummary(mx[, , 1], age = aut$age)),
         "'mx' must be an array of ages x tables x draws.*got a 19 x 2 matrix \\(for one draw"),
    list(quote(drawSummary(as.character(mx), age = aut$age)), "'mx' must be a numeric array.*character"),
    list(quote(drawSummary(mx[, , 0, drop = FALSE], age = aut$age)),
         "at least one age, one table and one draw; got a 19 x 2 x 0 array"),
    list(quote(drawSummary(mx, age = aut$age, tables = 3)), "'tables' is the number of tables of a function"),
    list(quote(drawSummary(mx, age = aut$age[-1])), "'age' must have 19 values"),
    list(quote(drawSummary(mx, age = aut$age, at = 3)),
         "'at' must hold ages of the tables \\(0, 1, 5, \\.\\.\\., 80, 85\\); got 3"),
    list(quote(drawSummary(mx, age = aut$age, at = c(0, 0))), "'at' must name each age once"),
    list(quote(drawSummary(mx, age = aut$age, measures = "e0")), "'measures' must name each of"),
    list(quote(drawSummary(mx, age = aut$age, measures = c("e", "gini"))),
         "'measures' must name each of .*\"mld\".*got \"e\", \"gini\" \\(life expectancy is \"ex\""),
    list(quote(drawSummary(mx, age = aut$age, measures = c("gini", "gini"))), "at most once"),
    list(quote(drawSummary(mx, age = aut$age, probs = 1.5)), "'probs' must hold probabilities"),
    list(quote(drawSummary(mx, age = aut$age, cl = 2)), "'cl' must be NULL or a cluster"),
    list(quote(drawSummary(mx, age = aut$age, ax = "cd")), "'sex' is needed by the ax rule"),
    list(quote(drawSummary(mx, age = aut$age, ax = rep(3, 19))), "'ax' must lie between 0 and .*age 0 has ax = 3"),
    list(quote(drawSummary(mx, age = aut$age, radix = 1)), "'...' takes 'age', 'nx', 'ax', 'sex'.*got 'radix'"),
    list(quote(drawSummary(never, age = aut$age)), "'tables' must be the number of tables"),
    list(quote(drawSummary(never, tables = 2)), "'age' is needed when 'mx' is a function"),
    list(quote(drawSummary(never, tables = 2, age = aut$age, at = 3)), "'at' must hold ages"),
    list(quote(drawSummary(never, tables = 2, age = aut$age, measures = "ex0")), "'measures'"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  old <- options(velkora.drawValues = 0)
  on.exit(options(old))
  expect_error(drawSummary(mx, age = aut$age), "Option 'velkora.drawValues' must be")
})

test_that("a function's wrong result and faulty rates name their tables, draws and ages", {
  mx <- drawsOf(5, 6)
  wrong <- function(tables) {
    if (4 %in% tables) stop("no file for area 4")
    mx[, tables, -1, drop = 3 %in% tables]
  }
  expect_error(drawSummary(function(t) wrong(t)[, 1, ], tables = 5, age = aut$age),
               "'mx' must be a function that returns a numeric array of 19 ages x 1 tables x draws when called with table 1; got a 19 x 5 matrix")
  expect_error(drawSummary(function(t) as.list(t), tables = 5, age = aut$age),
               "got a list")
  old <- options(velkora.drawValues = 1)
  on.exit(options(old))
  expect_error(drawSummary(wrong, tables = 5, age = aut$age),
               "called with table 3; got a 19 x 5 matrix")
  expect_error(drawSummary(function(t) wrong(t + 3L), tables = 2, age = aut$age),
               "'mx' \\(a function\\) failed when called with table 1: no file for area 4")
  # The first fault by table, then draw, then age, whatever the blocks.
  bad <- mx
  bad[12, 3, 5] <- -1
  bad[3, 3, 6] <- -1
  bad[2, 4, 1] <- -1
  over <- mx
  over[18, 2, 4] <- 0.9
  over[18, 5, 1] <- 0.9
  for (values in c(1, 19 * 5 + 1, 1e6)) {
    options(velkora.drawValues = values)
    expect_error(drawSummary(bad, age = aut$age),
                 "Rates must not be negative: table 3, draw 5, age 50 has mx = -1")
    expect_error(drawSummary(over, age = aut$age),
                 "'ax' must stay below 1/mx.*table 2, draw 4, age 80 has ax = 2.5")
  }
})
