# Work spread over the workers of a parallel cluster, one way for every
# function that takes `cl` (the Poisson simulation, drawSummary(),
# ungroupCounts()): the cluster checked, each call's workers probed with a
# token of its own, and runs of work sent with that token.

#' @importFrom parallel clusterApply clusterCall
NULL

checkCluster <- function(cl) {
  if (!is.null(cl) && !inherits(cl, "cluster"))
    stop("Argument 'cl' must be NULL or a cluster from ",
         "parallel::makeCluster(); got ", kindOf(cl), ".", call. = FALSE)
  if (!is.null(cl) && !length(cl))
    stop("Argument 'cl' must be NULL or a cluster with at least one worker; ",
         "got a cluster of none. Make one with parallel::makeCluster(), such ",
         "as makeCluster(2).", call. = FALSE)
}

# Each worker of `cl` answers this call's own token, whether it can load
# velkora, its host and its memory. A worker whose answer is anything else
# (or cannot be read) still holds the reply to an earlier call that was
# interrupted: its replies would be taken for this call's, so it must be
# restarted. list(token, workers = the answers, one per worker).
probeCluster <- function(cl) {
  probes$count <- probes$count + 1
  token <- paste(Sys.getpid(), format(Sys.time(), "%OS6"), probes$count)
  replies <- tryCatch(clusterCall(cl, probeWorker, token, memoryOfHost),
                      error = function(e) conditionMessage(e))
  fine <- is.list(replies) && length(replies) == length(cl) &&
    all(vapply(replies, function(r) is.list(r) && identical(r$token, token), NA))
  if (!fine) staleReplies(if (is.character(replies)) replies[1L])
  loaded <- vapply(replies, function(r) isTRUE(r$loaded), NA)
  if (!all(loaded))
    stop("Argument 'cl' must be a cluster whose workers can load velkora; ",
         sum(!loaded), " of ", length(loaded), " cannot. Install it where ",
         "the workers' R looks for packages.", call. = FALSE)
  list(token = token, workers = replies)
}

# The calls made on clusters by this process, for the probes' tokens.
probes <- new.env(parent = emptyenv())
probes$count <- 0

# Sent to the workers as it is, with memoryOfHost(): base R only, nothing
# of this namespace.
probeWorker <- function(token, memoryOfHost) {
  list(token = token, loaded = requireNamespace("velkora", quietly = TRUE),
       host = Sys.info()[["nodename"]], memory = memoryOfHost())
}
environment(probeWorker) <- baseenv()

# `failed`: why reading the replies failed, or NULL when a reply was the
# wrong one.
staleReplies <- function(failed = NULL) {
  stop("Argument 'cl' must be a cluster whose workers answer each call in ",
       "turn; ", if (!is.null(failed)) paste0("reading their replies failed (",
       trimws(failed), ")") else "a worker answered with the reply to an earlier call",
       ". A call on it was interrupted (a time limit or Ctrl-C), or a worker ",
       "has stopped: stop it with parallel::stopCluster() and make a new ",
       "one.", call. = FALSE)
}

# Consecutive items in at most `workers` runs of about the same total
# size: a message to a worker and back can cost tens of milliseconds (TCP
# holds back the last part of a message until the other side acknowledges
# the rest), more than a piece of work takes, so each worker gets one run.
# Integer sizes: cumsum() is exact for them.
splitRuns <- function(items, sizes, workers) {
  runs <- min(length(items), workers)
  upTo <- cumsum(sizes)
  split(items, ceiling(as.double(upTo) * runs / upTo[length(upTo)]))
}

# work(run, ...) of each run on a worker of `cl`, at most one run per
# worker (the first workers), after probeCluster() gave `token`; with
# `rng`, each worker's random number generator is left as it was. Every
# reply carries the token back, and one without it answers an earlier
# call. The values, in the order of `runs`.
sendRuns <- function(cl, token, runs, work, ..., rng = FALSE) {
  replies <- clusterApply(cl, runs, workerRun, work = work, token = token,
                          rng = rng, ...)
  if (!all(vapply(replies, function(r) is.list(r) && identical(r$token, token), NA)))
    staleReplies()
  lapply(replies, `[[`, "value")
}

# On a worker.
workerRun <- function(run, work, token, rng, ...) {
  if (rng) {
    state <- rngState()
    on.exit(restoreRng(state))
  }
  list(token = token, value = work(run, ...))
}

# work(task, ...) of each task, in this process or on the workers of `cl`
# in one run each of about the same total `sizes`; before anything is
# sent, `check` (if given) sees the probe's answers of the first workers,
# one per task while there are workers. The results in the order of
# `tasks`.
runTasks <- function(tasks, sizes, work, ..., cl = NULL, rng = FALSE, check = NULL) {
  if (is.null(cl) || !length(tasks)) return(lapply(tasks, work, ...))
  probe <- probeCluster(cl)
  runs <- splitRuns(tasks, sizes, length(cl))
  if (!is.null(check)) check(probe$workers[seq_len(min(length(tasks), length(cl)))])
  unlist(sendRuns(cl, probe$token, runs, eachTask, task = work, ..., rng = rng),
         recursive = FALSE)
}

eachTask <- function(run, task, ...) lapply(run, task, ...)
