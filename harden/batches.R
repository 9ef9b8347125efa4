# Runs calls first..calls of a harness in child R processes, `batch` calls
# to a child, so that a call that takes R down is counted and the run goes
# on after it. Each child writes "I OUTCOME" lines to `progressFile`; the
# result is the numbers of the calls that crashed. Shared by harden/fuzz.R
# and harden/fuzz-r.R.
runBatches <- function(script, calls, seed, batch, progressFile, childLog,
                       logLines = Inf) {
  unlink(progressFile)
  rscript <- file.path(R.home("bin"), "Rscript")
  crashes <- integer(0)
  next1 <- 1L
  while (next1 <= calls) {
    last <- min(next1 + batch - 1L, calls)
    status <- system2(rscript, c("--vanilla", script, "--child", seed, next1, last, progressFile),
                      stdout = childLog, stderr = childLog)
    finished <- if (file.exists(progressFile)) as.integer(sub(" .*", "", readLines(progressFile))) else integer(0)
    reached <- max(c(next1 - 1L, finished))
    if (reached < last) {  # the call after the last one recorded took the child down
      crashes <- c(crashes, reached + 1L)
      cat(sprintf("call %d crashed R (exit status %d); resuming after it\n", reached + 1L, status))
      cat(tail(readLines(childLog), logLines), sep = "\n")
      next1 <- reached + 2L
    } else {
      next1 <- last + 1L
    }
  }
  crashes
}
