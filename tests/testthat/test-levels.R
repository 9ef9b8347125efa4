# Intervals at several confidence levels in one call: each level's bounds
# are those of a call at that level alone, the simulation draws once, and
# everything that reads a life table carries the new columns.

# Three small areas, the second on a shorter grid (ages 0, 1, 5, ..., 85+):
# two grids, few deaths, so the simulated bounds of each level differ.
levelData <- local({
  age <- c(0, 1, seq(5, 90, 5))
  E <- c(706, 3506, 4697, 4849, 4322, 3856, 4601, 5721, 6144, 5560,
         5021, 5642, 4641, 3982, 3798, 3704, 3329, 2331, 1194, 1194)
  D <- c(3, 1, 1, 1, 2, 2, 3, 4, 5, 8, 10, 16, 26, 30, 54, 87, 139, 161, 194, 194)
  short <- data.frame(age = age[1:19], deaths = c(D[1:18], D[19] + D[20]),
                      exposure = c(E[1:18], E[19] + E[20]))
  rbind(data.frame(area = "a", age = age, deaths = D, exposure = E),
        data.frame(area = "b", short),
        data.frame(area = "c", age = age, deaths = 2 * D, exposure = 3 * E))
})

bothLevels <- c(0.95, 0.998)
boundCols <- c("ex_lower_95", "ex_upper_95", "ex_lower_99.8", "ex_upper_99.8")

test_that("each level's bounds are those of a call at that level alone, by either method", {
  calls <- list(
    chiang = function(level) lifeTable(levelData, by = "area", ax = "cd",
                                       sex = "female", level = level),
    poisson = function(level) lifeTable(levelData, by = "area", ax = "cd",
                                        sex = "female", level = level,
                                        ci = "poisson", draws = 200, seed = 5),
    matrix = function(level) {
      a <- levelData[levelData$area != "b", ]
      lifeTable(matrix(a$deaths / a$exposure, 20), age = a$age[1:20],
                deaths = matrix(a$deaths, 20), exposure = matrix(a$exposure, 20),
                ci = "poisson", draws = 50, seed = 2, level = level)
    })
  levels <- c(0.998, 0.5, 0.95)
  for (method in names(calls)) {
    many <- calls[[method]](levels)
    at <- match("ex", names(many))
    expect_identical(names(many)[at + 0:7],
                     c("ex", "ex_se", "ex_lower_99.8", "ex_upper_99.8", "ex_lower_50",
                       "ex_upper_50", "ex_lower_95", "ex_upper_95"), label = method)
    expect_identical(attr(many, "redrawn"), attr(calls[[method]](0.95), "redrawn"),
                     label = method)
    for (level in levels) {
      one <- calls[[method]](level)
      # One level: the columns as they always were.
      expect_identical(names(one)[at + 0:3], c("ex", "ex_se", "ex_lower", "ex_upper"),
                       label = method)
      expect_identical(many[setdiff(names(one), c("ex_lower", "ex_upper"))],
                       one[setdiff(names(one), c("ex_lower", "ex_upper"))],
                       label = method)
      label <- format(100 * level)
      expect_identical(many[[paste0("ex_lower_", label)]], one$ex_lower, label = method)
      expect_identical(many[[paste0("ex_upper_", label)]], one$ex_upper, label = method)
    }
    # The levels differ: nested intervals around ex.
    ok <- !is.na(many$ex_se)
    expect_true(all(many$ex_lower_99.8[ok] <= many$ex_lower_95[ok] &
                      many$ex_lower_95[ok] <= many$ex_lower_50[ok] &
                      many$ex_upper_50[ok] <= many$ex_upper_95[ok] &
                      many$ex_upper_95[ok] <= many$ex_upper_99.8[ok]), label = method)
    expect_true(any(many$ex_lower_99.8[ok] < many$ex_lower_95[ok]), label = method)
  }
})

test_that("the simulation draws once for all levels", {
  # Batches of draws made, counted as the simulation makes them.
  made <- new.env()
  suppressMessages(trace("drawTables", where = asNamespace("velkora"), print = FALSE,
                         tracer = bquote(assign("count", get("count", .(made)) + 1, envir = .(made)))))
  on.exit(suppressMessages(untrace("drawTables", where = asNamespace("velkora"))))
  drawsOf <- function(level) {
    made$count <- 0
    lifeTable(levelData, by = "area", ci = "poisson", draws = 100, seed = 1,
              level = level)
    made$count
  }
  one <- drawsOf(0.95)
  expect_gt(one, 0)
  expect_identical(drawsOf(c(0.95, 0.998, 0.8)), one)
})

test_that("columns are named by the level in per cent, to 15 digits", {
  cases <- list(
    list(level = c(0.9, 0.99), names = c("90", "99")),
    list(level = c(0.999999999, 0.001), names = c("99.9999999", "0.1")),
    list(level = c(1 / 3, 0.8), names = c("33.3333333333333", "80")))
  for (case in cases) {
    lt <- lifeTable(levelData[1:20, -1], level = case$level)
    want <- paste0(c("ex_lower_", "ex_upper_"), rep(case$names, each = 2L))
    expect_identical(names(lt)[15:18], want)
  }
})

test_that("levels are checked, each and together, before anything is computed", {
  one <- levelData[1:20, -1]
  lt <- lifeTable(one)
  several <- "'level' must be one number between 0 and 1, such as 0.95, or several different ones, such as c\\(0.95, 0.998\\); got "
  cases <- list(
    list(c(0.95, NA), paste0(several, "NA at position 2\\.")),
    list(c(0.95, 0.998, 0.95), paste0(several, "0.95 twice \\(positions 1 and 3\\)\\.")),
    list(c(0.5, 1), paste0(several, "1 at position 2\\.")),
    list(c(0, 0.5), paste0(several, "0 at position 1\\.")),
    list(numeric(0), paste0(several, "none\\.")),
    list(c("0.95", "0.99"), paste0(several, "a character vector\\.")),
    list(c(0.95, 0.95 + 2^-52),
         "'level' must hold levels that differ in their first 15 significant digits.*positions 1 and 2 both read 95 per cent"),
    list(1.5, "'level' must be one number between 0 and 1, such as 0.95; got 1.5\\."))
  for (case in cases) {
    expect_error(lifeTable(one, level = case[[1L]]), case[[2L]])
    expect_error(lifeTable(one$deaths / one$exposure, age = one$age, deaths = one$deaths,
                           level = case[[1L]]), case[[2L]])
    expect_error(lifespanVariation(lt, ci = "poisson", level = case[[1L]]), case[[2L]])
  }
})

test_that("lifespanVariation() gives each level's bounds from the same draws", {
  lt <- lifeTable(levelData, by = "area", ax = "cd", sex = "male", level = bothLevels)
  many <- lifespanVariation(lt, ci = "poisson", draws = 200, seed = 3, level = bothLevels,
                            from = c(0, 65))
  expect_identical(names(many)[1:8], c("area", "age", "e", "e_se", "e_lower_95",
                                       "e_upper_95", "e_lower_99.8", "e_upper_99.8"))
  for (level in bothLevels) {
    one <- lifespanVariation(lt, ci = "poisson", draws = 200, seed = 3, level = level,
                             from = c(0, 65))
    label <- format(100 * level)
    for (m in c("e", "edagger", "H", "sd")) {
      expect_identical(many[[paste0(m, "_se")]], one[[paste0(m, "_se")]])
      expect_identical(many[[paste0(m, "_lower_", label)]], one[[paste0(m, "_lower")]])
      expect_identical(many[[paste0(m, "_upper_", label)]], one[[paste0(m, "_upper")]])
    }
    expect_identical(attr(many, "redrawn"), attr(one, "redrawn"))
  }
  # The simulated e bounds are lifeTable()'s at the same seed.
  sim <- lifeTable(levelData, by = "area", ax = "cd", sex = "male", level = bothLevels,
                   ci = "poisson", draws = 200, seed = 3)
  at0 <- lifespanVariation(sim, ci = "poisson", draws = 200, seed = 3, level = bothLevels)
  expect_identical(at0$e_upper_99.8, sim$ex_upper_99.8[sim$age == 0])
})

test_that("what reads a life table carries the bounds of every level", {
  one <- lifeTable(levelData, by = "area")
  lt <- lifeTable(levelData, by = "area", level = bothLevels)
  a <- lt$area == "a"
  readers <- list(
    print = function() {
      out <- capture.output(print(lt, tables = 1))
      expect_match(out[2L], "intervals for ex: ex_lower_95 to ex_upper_95, ex_lower_99.8 to ex_upper_99.8",
                   fixed = TRUE)
      expect_match(out[3L], "ex_se +ex_lower_95 +ex_upper_95 +ex_lower_99.8 +ex_upper_99.8$")
    },
    summary = function() {
      s <- summary(lt)
      head <- lt$age == 0
      expect_identical(s$e0_lower_99.8, lt$ex_lower_99.8[head])
      expect_identical(s$e65_upper_95, lt$ex_upper_95[lt$age == 65])
      expect_identical(names(s)[-(1:4)],
                       c(paste0("e0", substring(c("ex_se", boundCols), 3L)),
                         paste0("e65", substring(c("ex_se", boundCols), 3L))))
      expect_identical(s[c("e0_se", "e65_se")], summary(one)[c("e0_se", "e65_se")])
    },
    subset = function() {
      part <- lt[a, ]
      expect_s3_class(part, "lifeTable")
      expect_identical(part$ex_upper_99.8, lt$ex_upper_99.8[a])
      expect_s3_class(lt[a, c("area", "age", "ex_lower_95")], "data.frame", exact = TRUE)
    },
    abridge = function() {
      ab <- abridge(lt, c(0, 1, seq(5, 85, 10)))
      kept <- lt$age %in% c(0, 1, seq(5, 85, 10))
      expect_identical(names(ab), names(lt))
      for (col in c("ex", "ex_se", boundCols))
        expect_identical(ab[[col]], lt[[col]][kept], label = col)
    },
    lifeExpectancy = function() {
      e <- lifeExpectancy(lt, at = c(0, 65))
      expect_identical(names(e), c("area", "age", "ex", "ex_se", boundCols))
      expect_identical(e$ex_lower_99.8, lt$ex_lower_99.8[lt$age %in% c(0, 65)])
    },
    decomposeE0 = function() {
      expect_identical(decomposeE0(lt[a, ], lt[lt$area == "c", ]),
                       decomposeE0(one[a, ], one[one$area == "c", ]))
    },
    lifespanVariation = function() {
      expect_identical(lifespanVariation(lt, ci = "poisson", draws = 50, seed = 1),
                       lifespanVariation(one, ci = "poisson", draws = 50, seed = 1))
    },
    plot = function() {
      grDevices::pdf(NULL)
      on.exit(grDevices::dev.off())
      expect_identical(plot(lt), lt)
      ex <- velkora:::plotPanels(lt, velkora:::tableSpans(lt), NULL, c(0.05, 0.95))[[4L]]
      expect_identical(ex$lower, lt$ex_lower_95)
      expect_identical(ex$more, list(list(lower = lt$ex_lower_99.8, upper = lt$ex_upper_99.8)))
    },
    by = function() {
      renamed <- transform(levelData, ex_lower_95 = area)
      expect_error(lifeTable(renamed, by = "ex_lower_95"),
                   "'by' must not name a column that the life table reads or writes.*got 'ex_lower_95'")
    })
  # A failure names its reader by the line it comes from.
  for (name in names(readers)) readers[[name]]()
})
