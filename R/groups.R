# Long data to tables and grids of tables that share ages and widths;
# blocks of tables that stay in cache.

# The tables and grids of a life table from long data: the data frame
# method's reading and grouping, for every step that starts from rates or
# counts by age. `ax` and `sex` are the arguments, NULL when not given.
# The result is that of longGrids(), with `input` (the columns read, one
# value per row of the data: age, mx, deaths, exposure; and `by`, `rule`)
# and in each grid `mx`, `ax` (nAge x nTab values, nAge for one number
# that serves every table, or NULL for a rule), `rule`, `sex` (one value
# or one per table, NULL when no rule needs it) and `deaths`, `exposure`
# (NULL when not known). `names` as readLong() takes them.
lifeTableGrids <- function(data, by, ax = NULL, sex = NULL,
                           names = list(mx = "mx", ax = "ax", sex = "sex")) {
  input <- readLong(data, by, ax, sex, names)
  tabs <- longGrids(data[input$by], input$age, input$n,
                    input[c("mx", "ax", "deaths", "exposure", "sexColumn")])
  # The argument, else the column 'sex', gives each table's sex.
  sexes <- if (is.null(input$sexColumn))
    matchSex(sex, tabs$nTab, input$rule, names$sex)
  tabs$grids <- lapply(tabs$grids, withRule, input, sexes)
  input$sexColumn <- NULL
  tabs$input <- input
  tabs
}

# The tables and grids of long data: the one path from rows to what the
# compute steps take. `keys` holds the key columns (a list of atomic
# vectors, see checkBy()), `ages` the ages as doubles without NA, `widths`
# the widths or NULL, `values` a named list of columns (one value per row,
# or NULL) carried into each grid. Tables are numbered in order of first
# appearance, each sorted by age; keys and ages are compared by their exact
# values, so a table's grid never depends on the other tables. `arranged`
# names the argument whose rows must already come one table after another,
# ages increasing (an error otherwise), or is NULL to sort them. The result:
#   order   NULL when the rows already come so, else the data's row of
#           each row of the sorted tables;
#   nTab, keys (each key column's value for each table), label(t);
#   grids   a list of list(age, n, nAge, tables, rows, pos, label, where) plus the
#           `values`, each nAge x (number of tables) values, column-major:
#           `rows` the data's rows of those values (NULL: all, as they
#           are), `pos` their places among the sorted rows (NULL: all, in
#           order), `n` the widths with Inf for the open interval,
#           `label(t)` names the grid's table t and `where(k)` the table and
#           age of value k, for messages.
longGrids <- function(keys, ages, widths = NULL, values = list(),
                      arranged = NULL) {
  nRow <- length(ages)
  layout <- tableLayout(keys, ages, widths, nRow, arranged)
  order <- layout$order
  heads <- layout$starts
  if (!is.null(order)) heads <- order[heads]
  tableKeys <- lapply(keys, function(x) x[heads])
  label <- function(t) byLabel(tableKeys, t)
  if (!is.null(order)) checkSortedAges(ages[order], layout, label, keys)
  grids <- lapply(layout$grids, function(g)
    gridOf(g, layout, ages, widths, values, label))
  list(order = order, nTab = length(layout$sizes), keys = tableKeys,
       label = label, grids = grids)
}

# One grid: its ages and widths (checked on its first table), rows and the
# carried values.
gridOf <- function(g, layout, ages, widths, values, label) {
  nAge <- g$nAge
  tabs <- g$tables
  order <- layout$order
  pos <- if (length(layout$grids) > 1L) tableRows(layout$starts, tabs, nAge)
  rows <- if (is.null(order)) pos else if (is.null(pos)) order else order[pos]
  first <- if (is.null(rows)) seq_len(nAge) else rows[seq_len(nAge)]
  age <- ages[first]
  grid <- ageGrid(age, if (!is.null(widths)) widths[first], NULL, nAge,
                  label(tabs[1L]))
  gridLabel <- function(t) label(tabs[t])
  out <- list(age = age, n = c(grid$nx[seq_len(nAge - 1L)], Inf),
              nAge = nAge, tables = tabs, rows = rows, pos = pos,
              label = gridLabel,
              where = function(k) tableAge(k, nAge, NULL, age, gridLabel))
  for (name in names(values)) {
    x <- values[[name]]
    if (!is.null(x)) out[[name]] <- if (is.null(rows)) x else x[rows]
  }
  out
}

# Tables (sizes, starts among the sorted rows), the sort order (NULL when
# none is needed) and the grids' tables as list(nAge, tables).
tableLayout <- function(keys, ages, widths, nRow, arranged) {
  # Data that come as tables of the same ages one after another, as most
  # do, are taken as they are, in one grid, after a few passes of checks.
  nAge <- regularTables(keys, ages, widths, nRow)
  if (!is.null(nAge)) {
    nTab <- if (nRow) nRow %/% nAge else 0L
    grids <- if (nTab) list(list(nAge = nAge, tables = seq_len(nTab))) else list()
    return(list(order = NULL, sizes = rep.int(nAge, nTab),
                starts = seq.int(1L, by = nAge, length.out = nTab),
                grids = grids))
  }
  group <- groupIds(keys, nRow)
  order <- NULL
  # First-appearance numbers that never fall: each table's rows in one run.
  if (is.unsorted(group) || !increasingWithin(group, ages)) {
    if (!is.null(arranged)) unarranged(arranged, group, ages)
    order <- order(group, ages, method = "radix")
    group <- group[order]
  }
  nTab <- if (nRow) group[nRow] else 0L
  sizes <- tabulate(group, nTab)
  # Integer counts: cumsum() is exact for them.
  starts <- c(0L, cumsum(sizes))[seq_len(nTab)] + 1L
  sorted <- if (is.null(order)) ages else ages[order]
  list(order = order, sizes = sizes, starts = starts,
       grids = gridIds(sorted, if (is.null(order) || is.null(widths)) widths
                       else widths[order], sizes, starts))
}

unarranged <- function(arranged, group, ages) {
  n <- length(group)
  k <- which(group[-1L] < group[-n] |
               (group[-1L] == group[-n] & ages[-1L] <= ages[-n]))[1L] + 1L
  stop("Argument '", arranged, "' must hold each table's rows together, ",
       "ages increasing; row ", k, " (age ", format(ages[k]), ") ",
       if (group[k] == group[k - 1L]) paste0("follows age ", format(ages[k - 1L]),
                                             " of the same table")
       else "belongs to a table whose rows came before",
       ".", call. = FALSE)
}

# After sorting, equal ages within a table are the only way left to fail.
checkSortedAges <- function(ages, layout, label, keys) {
  nRow <- length(ages)
  group <- rep.int(seq_along(layout$sizes), layout$sizes)
  same <- ages[-1L] <= ages[-nRow] & group[-1L] == group[-nRow]
  if (any(same)) {
    k <- which(same)[1L] + 1L
    stop("Ages must increase strictly within each table: ",
         label(group[k]), " has age ", format(ages[k]), " after age ",
         format(ages[k - 1L]),
         if (!length(keys)) paste("; if the data hold several tables, name",
                                  "the columns that tell them apart in 'by'"),
         ".", call. = FALSE)
  }
}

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
  if (length(keys) && !distinctRows(lapply(keys, function(x) x[heads]), nTab))
    return(NULL)
  nAge
}

# TRUE when no two rows of the columns `keys` (a list) are equal.
distinctRows <- function(keys, n) {
  n < 2L || max(groupIds(keys, n)) == n
}

# One integer per row: the table it belongs to, numbered in order of first
# appearance. match() compares exact values, NA with NA.
groupIds <- function(keys, nRow) {
  if (!length(keys)) return(rep.int(1L, nRow))
  id <- NULL
  for (x in keys) {
    code <- match(x, unique(x))
    id <- if (is.null(id)) code else {
      # One number per pair of codes while doubles hold it exactly.
      both <- if (max(id) * max(code) < 2^52) (id - 1) * max(code) + code
              else paste(id, code)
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

# Tables that share the exact same ages (and widths, when given), as a list
# of list(nAge, tables).
gridIds <- function(ages, widths, sizes, starts) {
  out <- list()
  for (nAge in sort(unique(sizes))) {
    tabs <- which(sizes == nAge)
    rows <- tableRows(starts, tabs, nAge)
    key <- matrix(ages[rows], nAge)
    if (!is.null(widths))
      key <- rbind(key, matrix(widths[rows], nAge)[-nAge, , drop = FALSE])
    if (isTRUE(all(key == key[, 1L]))) {
      out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs)
    } else {
      kind <- groupIds(lapply(seq_len(nrow(key)), function(i) key[i, ]),
                       length(tabs))
      for (k in seq_len(max(kind)))
        out[[length(out) + 1L]] <- list(nAge = nAge, tables = tabs[kind == k])
    }
  }
  out
}

# A grid with its a values or rule: the data's column, one number for every
# closed interval (one value per age serves all tables), or a rule and the
# sex of each table, from the argument or the column 'sex'.
withRule <- function(g, input, sexes) {
  g$rule <- input$rule
  if (!is.null(input$axNumber)) g$ax <- rep.int(input$axNumber, g$nAge)
  if (!is.null(g$rule) && g$rule != "midpoint") {
    g$sex <- if (!is.null(sexes)) {
      if (length(sexes) > 1L) sexes[g$tables] else sexes
    } else {
      gridSex(g)
    }
  }
  g$sexColumn <- NULL
  g
}

# Each table's sex from the column 'sex': one value per table.
gridSex <- function(g) {
  nTab <- length(g$tables)
  column <- g$sexColumn
  heads <- column[seq.int(1L, by = g$nAge, length.out = nTab)]
  mixed <- column != rep(heads, each = g$nAge)
  if (any(mixed, na.rm = TRUE)) {
    k <- which(mixed)[1L]
    t <- (k - 1L) %/% g$nAge + 1L
    stop("Column 'sex' must hold one value per table: ", g$label(t),
         " has more than one (\"", heads[t], "\", then \"", column[k],
         "\" at age ", format(g$age[(k - 1L) %% g$nAge + 1L]), ").",
         call. = FALSE)
  }
  matchSex(heads, nTab, g$rule)
}

# The rows of the tables `tabs`, nAge each, that start at rows `starts`.
tableRows <- function(starts, tabs, nAge) {
  rep.int(starts[tabs] - 1L, rep.int(nAge, length(tabs))) +
    rep.int(seq_len(nAge), length(tabs))
}

# Tables per block: about 256 KiB of doubles per block matrix.
blockValues <- 32768L

# The number of tables before each block of `per` tables out of n.
blockStarts <- function(n, per) {
  if (n > 0L) seq.int(0L, n - 1L, by = per) else integer(0)
}
