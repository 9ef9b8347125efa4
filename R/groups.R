# Long data to tables and grids of tables that share ages and widths; the
# tables of a lifeTable() result; blocks of tables that stay in cache.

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
                           names = list(mx = "mx", ax = "ax", sex = "sex"),
                           zeroOk = FALSE) {
  input <- readLong(data, by, ax, sex, names, zeroOk)
  tabs <- longGrids(.subset(data, input$by), input$age, input$n,
                    input[c("mx", "ax", "deaths", "exposure", "sexColumn",
                            "qx", "ex")])
  # The argument, else the column 'sex', gives each table's sex.
  sexes <- if (is.null(input$sexColumn))
    matchSex(sex, tabs$nTab, input$rule, names$sex)
  tabs$grids <- lapply(tabs$grids, withRule, input, sexes)
  input$sexColumn <- NULL
  if (!is.null(input$qx)) {
    # The rates from qx, grid by grid, and back in the data's row order.
    tabs$grids <- lapply(tabs$grids, gridRatesFromQx)
    rates <- numeric(length(input$age))
    for (g in tabs$grids)
      if (is.null(g$rows)) rates <- g$mx else rates[g$rows] <- g$mx
    input$mx <- rates
    input$qx <- input$ex <- NULL
  }
  tabs$input <- input
  tabs
}

# The tables and grids of long data: the one path from rows to what the
# compute steps take. `keys` holds the key columns (a list of atomic
# vectors, see checkBy()), `ages` the ages as doubles without NA, `widths`
# the widths or NULL, `values` a named list of columns (one value per row,
# or NULL) carried into each grid. Tables are numbered in order of first
# appearance, each sorted by age; keys and ages are compared by their exact
# values, so a table's grid never depends on the other tables. The result:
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
longGrids <- function(keys, ages, widths = NULL, values = list()) {
  layoutGrids(keys, ages, widths, values,
              tableLayout(keys, ages, widths, length(ages)))
}

# The grids of the tables of `layout` (as tableLayout() gives it).
layoutGrids <- function(keys, ages, widths, values, layout) {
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
                  label(tabs[1L]), length(tabs) - 1L)
  gridLabel <- function(t) label(tabs[t])
  # The other tables' last widths: the grid shares only the closed ones.
  if (!is.null(widths) && length(tabs) > 1L) {
    open <- seq.int(nAge, by = nAge, length.out = length(tabs))
    checkOpenWidth(widths[if (is.null(rows)) open else rows[open]], age,
                   "", gridLabel)
  }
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
tableLayout <- function(keys, ages, widths, nRow) {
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
  each <- rep.int(nAge, nTab)
  for (x in keys) {
    # The values alone: rep.int() is far faster than rep(each = ) but
    # drops classes such as Date.
    if (!is.null(attributes(x))) attributes(x) <- NULL
    if (!identical(x, rep.int(x[heads], each))) return(NULL)
  }
  if (length(keys) && !distinctRows(lapply(keys, function(x) x[heads]), nTab))
    return(NULL)
  nAge
}

# TRUE when no two rows of the columns `keys` (a list) are equal; one
# column in one pass (anyDuplicated() and match() compare alike).
distinctRows <- function(keys, n) {
  if (n < 2L) return(TRUE)
  if (length(keys) == 1L) return(!anyDuplicated(keys[[1L]]))
  max(groupIds(keys, n)) == n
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
  if (!is.null(g$rule) && !g$rule %in% sexlessRules) {
    g$sex <- if (!is.null(sexes)) {
      if (length(sexes) > 1L) sexes[g$tables] else sexes
    } else {
      gridSex(g, input$sexName)
    }
  }
  g$sexColumn <- NULL
  g
}

# Each table's sex from the column 'sex' (called `name` in the data): one
# value per table.
gridSex <- function(g, name = "sex") {
  nTab <- length(g$tables)
  column <- g$sexColumn
  heads <- column[seq.int(1L, by = g$nAge, length.out = nTab)]
  mixed <- column != rep(heads, each = g$nAge)
  if (any(mixed, na.rm = TRUE)) {
    k <- which(mixed)[1L]
    t <- (k - 1L) %/% g$nAge + 1L
    stop("Column '", name, "' must hold one value per table: ", g$label(t),
         " has more than one (\"", heads[t], "\", then \"", column[k],
         "\" at age ", format(g$age[(k - 1L) %% g$nAge + 1L]), ").",
         call. = FALSE)
  }
  # A value that is no sex, such as the "total" of both sexes in the Human
  # Mortality Database's files, is named with its table here: matchSex()
  # would call it an argument and count the table within the grid.
  known <- tolower(heads) %in% c("m", "male", "males", "f", "female", "females")
  if (!all(known)) {
    t <- which(!known)[1L]
    stop("Column '", name, "' must hold \"male\" or \"female\" for the ax ",
         "rule \"", g$rule, "\", whose coefficients are by sex: ", g$label(t),
         " has \"", heads[t], "\". Leave out the rows of that table, pass ",
         "'sex' for every table, or pass a rule that needs no sex (\"",
         paste(sexlessRules, collapse = "\" or \""), "\").", call. = FALSE)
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

# ---- the tables of a lifeTable() result -------------------------------------

# The first and last row of each table of a lifeTable() result, with `nAge`
# the number of ages of each when they are tables of one grid one after
# another (NULL otherwise). `keys` are the columns before 'age', which tell
# the tables apart. Rows that are not whole tables as lifeTable() makes them
# are an error that says what is wrong and where (see findTables()).
resultTables <- function(keys, age, n) {
  nRow <- length(age)
  nAge <- gridOfTables(keys, age, n, nRow)
  if (is.null(nAge)) return(c(findTables(keys, age, n), list(nAge = NULL)))
  end <- seq.int(nAge, by = nAge, length.out = nRow %/% nAge)
  list(start = end - (nAge - 1L), end = end, nAge = nAge)
}

# Each table ends at its open interval (n = Inf): the first and last row of
# every table, from the widths alone, unchecked.
openSpans <- function(n) {
  end <- which(n == Inf)
  list(start = c(1L, end[-length(end)] + 1L)[seq_along(end)], end = end)
}

# The tables of resultTables() (`bounds`) in grids, as longGrids() gives
# them for the same tables in long data, so the tables of a result fall in
# the grids of the data it was made from.
resultGrids <- function(keys, age, n, bounds, values = list()) {
  sizes <- bounds$end - bounds$start + 1L
  layout <- list(order = NULL, sizes = sizes, starts = bounds$start,
                 grids = gridIds(age, n, sizes, bounds$start))
  layoutGrids(keys, age, n, values, layout)
}

# The number of ages of each table when the rows hold tables of one grid
# (the same ages and widths) one after another, each ending with its open
# interval (n = Inf) and with key values of its own (NA being one). NULL
# otherwise: the general path then finds the tables, or says what is wrong.
gridOfTables <- function(keys, age, n, nRow) {
  if (!nRow) return(NULL)
  nAge <- firstOpen(n, nRow)
  if (is.na(nAge) || nRow %% nAge != 0L) return(NULL)
  nTab <- nRow %/% nAge
  grid <- seq_len(nAge)
  gAge <- age[grid]
  gN <- n[grid]
  # A grid with one Inf, at its end, recycled down the rows: every table
  # ends with its open interval and has no other.
  if (nAge > 1L && !isTRUE(all(gAge[-1L] > gAge[-nAge]) && all(gN[-nAge] < Inf)))
    return(NULL)
  if (!isTRUE(all(age == gAge)) || !isTRUE(all(n == gN))) return(NULL)
  if (nTab == 1L) return(nAge)
  if (!length(keys)) return(NULL)
  heads <- seq.int(1L, by = nAge, length.out = nTab)
  for (x in keys)
    if (!identical(x, rep(x[heads], each = nAge))) return(NULL)
  if (groupIds(lapply(keys, function(x) x[heads]), nTab)[nTab] != nTab)
    return(NULL)
  nAge
}

# The row of the first open interval, looked for in a growing head.
firstOpen <- function(n, nRow) {
  m <- min(nRow, 1024L)
  repeat {
    hit <- match(Inf, n[seq_len(m)])
    if (!is.na(hit) || m == nRow) return(hit)
    m <- min(nRow, 4L * m)
  }
}

# The first and last row of each table, found as lifeTable() makes them:
# each table's rows together, ages increasing, its open interval (n = Inf)
# last, and values of its own in the key columns (NA being one of them).
# Anything else is an error that says what is wrong and where.
findTables <- function(keys, age, n) {
  nRow <- length(age)
  if (!nRow) return(list(start = integer(0), end = integer(0)))
  isEnd <- n %in% Inf
  id <- groupIds(keys, nRow)
  # A new table starts where the keys change, and only after an open
  # interval; the last row closes the last table.
  change <- c(id[-1L] != id[-nRow], TRUE)
  k <- match(TRUE, change != isEnd)
  if (!is.na(k)) tableBreak(keys, age, n, id, k)
  spans <- openSpans(n)
  start <- spans$start
  end <- spans$end
  twice <- anyDuplicated(id[start])
  if (twice) tableTwice(keys, id, start, end, twice)
  bad <- match(TRUE, age[-1L] <= age[-nRow] & !isEnd[-nRow])
  if (!is.na(bad))
    stop("Argument 'lt' must hold each table's rows together, ages ",
         "increasing; row ", bad + 1L, " (age ", format(age[bad + 1L]),
         ") follows age ", format(age[bad]), " of the same table",
         tableOf(keys, bad, " ("), ".", call. = FALSE)
  list(start = start, end = end)
}

# Row k ends a table but is no open interval, or is one but the next row
# goes on with the same table.
tableBreak <- function(keys, age, n, id, k) {
  nRow <- length(age)
  if (n[k] %in% Inf && isTRUE(age[k + 1L] > age[k]))
    stop("Argument 'lt' must end each table with its open interval (n = Inf) ",
         "and have no other; ", tableOf(keys, k), " has one at age ",
         format(age[k]), " (row ", k, ") and more ages after it (row ",
         k + 1L, ", age ", format(age[k + 1L]), ").", call. = FALSE)
  if (n[k] %in% Inf)
    stop("Argument 'lt' must hold each table's rows together, ages ",
         "increasing; row ", k + 1L, " (age ", format(age[k + 1L]),
         ") follows age ", format(age[k]), " of the same table",
         tableOf(keys, k, " ("), ", its open interval (n = Inf). ",
         if (length(keys)) paste0("Each table has values of its own in the ",
                                  "columns before 'age' (", keyNames(keys), ")")
         else paste("The columns before 'age' tell tables apart, and 'lt' has",
                    "none: pass one table, or a lifeTable() result of many"),
         ".", call. = FALSE)
  if (k < nRow && id[k] %in% id[(k + 1L):nRow])
    stop("Argument 'lt' must hold each table's rows together, ages ",
         "increasing, as lifeTable() makes them; row ", k + 1L, " (",
         tableOf(keys, k + 1L), ", age ", format(age[k + 1L]),
         ") comes between rows of ", tableOf(keys, k),
         ". Order the rows by table, then by age.", call. = FALSE)
  stop("Argument 'lt' must end each table with its open interval (n = Inf), ",
       "as lifeTable() makes it; ", tableOf(keys, k), " ends at age ",
       format(age[k]), " (row ", k, ") with n = ", format(n[k]), ". Pass ",
       "whole tables; for the measures from a later age on, use 'from'.",
       call. = FALSE)
}

tableTwice <- function(keys, id, start, end, t) {
  s <- match(id[start[t]], id[start])
  stop("Argument 'lt' must hold each table's rows together; ",
       tableOf(keys, start[t]), " comes twice, in rows ", start[s], " to ",
       end[s], " and ", start[t], " to ", end[t], ". Give each table values ",
       "of its own in the columns before 'age' (", keyNames(keys), ").",
       call. = FALSE)
}

keyNames <- function(keys) paste0("'", names(keys), "'", collapse = ", ")

# "table 'a'", "table 3", "table pop = A, year = 1992" or "the table" for
# the table of row `row`; `open` wraps it in parentheses, where wanted.
tableOf <- function(keys, row, open = NULL) {
  if (!is.null(open) && !length(keys)) return("")
  ids <- lapply(keys, function(x) x[row])
  label <- if (identical(names(keys), "table")) {
    v <- ids[[1L]]
    if (is.numeric(v)) paste("table", v) else paste0("table '", v, "'")
  } else {
    byLabel(ids, 1L)
  }
  if (is.null(open)) label else paste0(open, label, ")")
}
