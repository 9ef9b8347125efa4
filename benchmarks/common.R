# Shared by the R benchmarks, each of which sources it from its own folder.

# Medians of rounds that run every call once, in a new random order each
# round, so that a change in the machine's load moves all of them alike;
# in milliseconds.
interleaved <- function(calls, rounds) {
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(rounds)) {
    for (j in sample(length(calls))) {
      start <- bench::hires_time()
      calls[[j]]()
      times[i, j] <- bench::hires_time() - start
    }
  }
  apply(times, 2, stats::median) * 1000
}
