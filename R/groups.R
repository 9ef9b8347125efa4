# Long data to tables and grids of tables that share ages and widths;
# blocks of tables that stay in cache.

# The number of ages of each table when the rows hold tables of the same
# ages (and widths) one after another, each sorted by age and with its own
# key values: the common layout, checked in a few passes. NULL otherwise.
regularTables <- function(keys, ages, widths, nRow) {
  if (nRow < 2L) return(nRow)
  # The first table ends where the ages first fall.
  m <- min(nRow, 1024L)
  repeat {
    head <- ages[seq_len(m)]
    drop <- match(TRUE, head[-1L] <= head[-m])
    if (!is.na(drop) || m == nRow) break
    m <- min(nRow, 4L * m)
  }
  nAge <- if (is.na(drop)) nRow else drop
  nTab <- nRow %/% nAge
  if (nRow %% nAge != 0L || (nTab > 1L && !length(keys)) ||
      !isTRUE(all(ages == ages[seq_len(nAge)])))
    return(NULL)
  if (!is.null(widths)) {
    same <- widths == widths[seq_len(nAge)]
    same[seq.int(nAge, by = nAge, length.out = nTab)] <- TRUE
    if (!isTRUE(all(same))) return(NULL)
  }
  heads <- seq.int(1L, by = nAge, length.out = nTab)
  for (x in keys)
    if (!isTRUE(all(x == rep(x[heads], each = nAge)))) return(NULL)
  headKeys <- lapply(keys, function(x) x[heads])
  if (length(keys) && anyDuplicated(if (length(keys) == 1L) headKeys[[1L]] else
    do.call(paste, c(lapply(headKeys, as.character), sep = "\r"))))
    return(NULL)
  nAge
}

# Table numbers of rows that come grouped: each table's rows in one run.
# NULL when the key columns hold NA or a table comes in several runs.
tableRuns <- function(keys, nRow) {
  if (!length(keys) || nRow < 2L) return(rep.int(1L, nRow))
  change <- logical(nRow - 1L)
  for (x in keys) {
    if (anyNA(x)) return(NULL)
    change <- change | x[-1L] != x[-nRow]
  }
  starts <- c(1L, which(change) + 1L)
  heads <- lapply(keys, function(x) x[starts])
  if (anyDuplicated(if (length(heads) == 1L) heads[[1L]] else
    do.call(paste, c(lapply(heads, as.character), sep = "\r"))))
    return(NULL)
  rep.int(seq_along(starts), diff(c(starts, nRow + 1L)))
}

# One integer per row: the table it belongs to, numbered in order of first
# appearance.
groupIds <- function(keys, nRow) {
  if (!length(keys)) return(rep.int(1L, nRow))
  id <- NULL
  for (x in keys) {
    code <- match(x, unique(x))
    id <- if (is.null(id)) code else {
      both <- (id - 1) * max(code) + code
      match(both, unique(both))
    }
  }
  id
}

# TRUE when the ages increase within each run of equal table numbers.
increasingWithin <- function(group, ages) {
  n <- length(ages)
  n < 2L || !any(ages[-1L] <= ages[-n] & group[-1L] == group[-n])
}

# Tables that share ages (and widths, when given), as a list of
# list(nAge, tables).
gridIds <- function(ages, widths, sizes, starts) {
  out <- list()
  for (nAge in sort(unique(sizes))) {
    tabs <- which(sizes == nAge)
    rows <- rep.int(starts[tabs] - 1L, rep.int(nAge, length(tabs))) +
      rep.int(seq_len(nAge), length(tabs))
    key <- matrix(ages[rows], nAge)
    if (!is.null(widths))
      key <- rbind(key, matrix(widths[rows], nAge)[-nAge, , drop = FALSE])
    if (isTRUE(all(key == key[, 1L]))) {
      out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs)
    } else {
      text <- do.call(paste, c(lapply(seq_len(nrow(key)), function(i) key[i, ]),
                               sep = "\r"))
      kind <- match(text, unique(text))
      for (k in seq_len(max(kind)))
        out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs[kind == k])
    }
  }
  out
}


# Tables per block: about 256 KiB of doubles per block matrix.
blockValues <- 32768L

# The number of tables before each block of `per` tables out of n.
blockStarts <- function(n, per) {
  if (n > 0L) seq.int(0L, n - 1L, by = per) else integer(0)
}

