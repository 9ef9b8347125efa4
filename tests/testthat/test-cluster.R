# Every function that takes a cluster `cl`: the same bits with it as
# without, and the same checks of its workers, with the same messages.

aut <- austriaMales1992
nAge <- nrow(aut)

# 20 areas of the Austrian counts (two blocks of the simulation), their
# grouped counts, and draws of their rates as an array and as a function.
sizes <- seq(0.5, 3, length.out = 20)
counts <- data.frame(area = rep(seq_along(sizes), each = nAge), age = aut$age,
                     deaths = round(aut$D * rep(sizes, each = nAge)),
                     exposure = aut$N * rep(sizes, each = nAge))
grouped <- counts[counts$area <= 3, ]
rates <- local({
  set.seed(4)
  x <- aut$mx * rep(sizes[1:6], each = nAge) * exp(rnorm(nAge * 6 * 10, sd = 0.1))
  array(x, c(nAge, 6, 10))
})
made <- local({
  r <- rates
  function(tables) r[, tables, , drop = FALSE]
})

# One call of each function (and each way drawSummary() sends its work).
clusterCalls <- list(
  lifeTable = function(cl) lifeTable(counts, by = "area", ci = "poisson", draws = 20,
                                     seed = 1, cl = cl),
  lifespanVariation = function(cl) {
    lifespanVariation(lifeTable(counts, by = "area", ci = "none"), ci = "poisson",
                      draws = 20, seed = 1, cl = cl)
  },
  drawSummaryArray = function(cl) drawSummary(rates, age = aut$age, at = c(0, 65), cl = cl),
  drawSummaryFunction = function(cl) {
    drawSummary(made, tables = 6, age = aut$age, at = c(0, 65), cl = cl)
  },
  ungroupCounts = function(cl) ungroupCounts(grouped, by = "area", closeAge = 100, cl = cl))

setLibrary <- function(paths) invisible(.libPaths(paths))
environment(setLibrary) <- baseenv()

test_that("every function gives the same bits on a cluster, and stops on a reply to an earlier call with one message that asks for a new cluster", {
  skip_on_cran()
  alone <- lapply(clusterCalls, function(f) f(NULL))
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, setLibrary, .libPaths())
  for (name in names(clusterCalls))
    expect_identical(clusterCalls[[name]](cl), alone[[name]], label = name)
  # What a call stopped while it waited leaves on worker 2: the reply of
  # its work, with that call's token. Each call after it reads on that
  # worker the reply to the call before, and must stop.
  earlier <- function() list(token = "an earlier call", value = list())
  environment(earlier) <- baseenv()
  get("sendCall", envir = asNamespace("parallel"))(cl[[2]], earlier, list())
  said <- vapply(names(clusterCalls), function(name) {
    e <- tryCatch(clusterCalls[[name]](cl), error = identity)
    expect_s3_class(e, "error")
    if (inherits(e, "error")) conditionMessage(e) else ""
  }, "")
  expect_match(said, paste("^Argument 'cl' must be a cluster whose workers answer each",
                           "call in turn; a worker answered with the reply to an earlier",
                           "call\\..*stop it with parallel::stopCluster\\(\\) and make a",
                           "new one\\.$"))
  expect_identical(unname(said), rep(said[[1]], length(said)))
})

test_that("every function refuses a cluster whose workers cannot load velkora, with one message", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  # Worker 1 looks only in an empty library (and R's own); worker 2 where
  # this process found velkora.
  parallel::clusterCall(cl[1], setLibrary, tempfile("nothing"))
  parallel::clusterCall(cl[2], setLibrary, .libPaths())
  said <- vapply(clusterCalls, function(f) {
    tryCatch({
      f(cl)
      ""
    }, error = conditionMessage)
  }, "")
  expect_match(said, paste("^Argument 'cl' must be a cluster whose workers can load",
                           "velkora; 1 of 2 cannot\\. Install it where"))
})
