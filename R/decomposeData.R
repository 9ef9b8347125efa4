# decomposeE0() on two long data frames: tables matched by their keys,
# grids of pairs with the same ages, and a long result.

#' @rdname decomposeE0
#' @export
decomposeE0.data.frame <- function(mx1, mx2, ax, nx, age, sex,
                                   method = c("arriaga", "horiuchi"), N = 20,
                                   ax1, ax2, sex1, sex2, measure = "e0",
                                   at = NULL, by = NULL, ...) {
  noExtra(...)
  if (!missing(nx) || !missing(age))
    stop("Arguments 'nx' and 'age' are taken from the data's columns 'n' ",
         "and 'age'; do not pass them with data frames.", call. = FALSE)
  if (!is.data.frame(mx2))
    stop("Argument 'mx2' must be a data frame like 'mx1', got ", kindOf(mx2),
         ".", call. = FALSE)
  if (!is.null(by) && (!is.character(by) || anyNA(by) || "cause" %in% by))
    stop("Argument 'by' must name columns of the data (not 'cause', which ",
         "holds the causes of death), got ", if (is.character(by))
           paste0("'", by, "'", collapse = ", ") else kindOf(by), ".",
         call. = FALSE)
  for (name in c("mx1", "mx2")) {
    unknown <- setdiff(by, names(get(name)))
    if (length(unknown))
      stop("Argument 'by' names columns that '", name, "' does not have: ",
           paste0("'", unknown, "'", collapse = ", "), ".", call. = FALSE)
  }
  hasCause <- "cause" %in% names(mx1)
  if (hasCause != "cause" %in% names(mx2))
    stop("Both data frames must have a column 'cause', or neither; only '",
         if (hasCause) "mx1" else "mx2", "' has one.", call. = FALSE)
  one <- readLongSide(mx1, "mx1", by, hasCause, NULL)
  two <- readLongSide(mx2, "mx2", by, hasCause, one$causes)
  partner <- matchTables(one, two, by)
  opts <- list(
    axes = eachSide(if (!missing(ax)) ax, passed(environment(), "ax1"),
                    passed(environment(), "ax2"), missing(ax), "ax"),
    sexes = eachSide(if (!missing(sex)) sex, passed(environment(), "sex1"),
                     passed(environment(), "sex2"), missing(sex), "sex"),
    axNames = if (missing(ax1)) c("ax", "ax") else c("ax1", "ax2"),
    sexNames = if (missing(sex1)) c("sex", "sex") else c("sex1", "sex2"),
    measure = measure, at = at, method = method,
    methodMissing = missing(method), N = N)
  nCause <- one$nCause
  # Each pair's rows in the result: its causes, each with all its ages.
  size <- one$sizes * nCause
  offset <- c(0L, cumsum(size))[seq_len(one$nTab)]
  total <- Reduce(`+`, size, 0L)
  contribution <- numeric(total)
  ages <- numeric(total)
  for (g in gridIds(one$ages, one$widths, one$sizes, one$starts)) {
    res <- decomposeLongGrid(g$nAge, g$tables, one, two, partner, opts)
    pos <- rep(offset[g$tables], each = g$nAge * nCause) +
      seq_len(g$nAge * nCause)
    contribution[pos] <- res$out
    ages[pos] <- res$age
  }
  pair <- rep.int(seq_len(one$nTab), size)
  cols <- lapply(one$keys, function(x) x[pair])
  if (hasCause)
    cols$cause <- rep.int(rep.int(one$causes, one$nTab),
                          rep(one$sizes, each = nCause))
  cols$age <- ages
  cols$contribution <- contribution
  attr(cols, "row.names") <- .set_row_names(total)
  class(cols) <- "data.frame"
  cols
}

# The contributions of the pairs of one grid (the tables `tabs` of `one`,
# all with nAge ages) and the grid's ages.
decomposeLongGrid <- function(nAge, tabs, one, two, partner, opts) {
  nP <- length(tabs)
  nCause <- one$nCause
  rowsOf <- function(side, t, c) rep(side$starts[t] - 1L + (c - 1L) * nAge,
                                     each = nAge) + seq_len(nAge)
  first <- rowsOf(one, tabs[1L], 1L)
  label <- function(t) one$label(tabs[t])
  grid <- ageGrid(one$ages[first], if (!is.null(one$widths)) one$widths[first],
                  NULL, nAge, label(1L))
  how <- readMeasure(opts$measure, opts$at, opts$method, opts$methodMissing,
                     opts$N, grid$age)
  where <- function(k) tableAge(k, nAge, NULL, grid$age, label)
  rates <- function(side, t)
    lapply(seq_len(nCause), function(c) side$rates[rowsOf(side, t, c)])
  c1 <- rates(one, tabs)
  c2 <- rates(two, partner[tabs])
  for (c in seq_len(nCause))
    checkPairRates(c1[[c]], c2[[c]], function(k)
      paste0(causeLabel(one$causes, c), where(k)))
  lead <- matrix(c1[[1L]], nAge)
  sides <- lapply(1:2, function(s) {
    side <- list(one, two)[[s]]
    t <- if (s == 1L) tabs else partner[tabs]
    fromColumn <- is.null(opts$axes[[s]]) && !is.null(side$ax)
    axValue <- if (fromColumn) matrix(side$ax[rowsOf(side, t, 1L)], nAge) else
      if (is.null(opts$axes[[s]])) "midpoint" else oneValue(opts$axes[[s]])
    sexValue <- if (!is.null(opts$sexes[[s]])) opts$sexes[[s]] else
      if (is.character(axValue) && axValue != "midpoint") tableSex(side, t, label)
    readSide(axValue, sexValue, opts$axNames[s], opts$sexNames[s], lead, nAge,
             nP, TRUE, NULL, where, grid$nx[seq_len(nAge - 1L)],
             if (fromColumn) paste0("Column 'ax' of '", side$name, "'"))
  })
  list(out = decomposeCore(c1, c2, sides, grid, nAge, nP, how), age = grid$age)
}

# One rule name or number for every closed interval of every table: tables
# of long data may differ in their ages, so other values belong in a
# column 'ax'.
oneValue <- function(ax) {
  if (is.character(ax) || (isNumbers(ax) && length(ax) == 1L)) return(ax)
  stop("Argument 'ax' must be a rule name or one number for every closed ",
       "interval with data frames (put other values in a column 'ax'); got ",
       if (isNumbers(ax)) shapeOf(ax) else kindOf(ax), ".", call. = FALSE)
}

causeLabel <- function(causes, c) {
  if (length(causes) > 1L || !is.na(causes[c])) paste0("cause '", causes[c], "', ") else ""
}

# Each table's sex from the data's column 'sex': one value per table.
tableSex <- function(side, t, label) {
  if (is.null(side$sex)) return(NULL)
  heads <- side$sex[side$starts[t]]
  size <- side$sizes[t] * side$nCause
  mixed <- side$sex[rep.int(side$starts[t] - 1L, size) + sequence(size)] !=
    rep.int(heads, size)
  if (any(mixed, na.rm = TRUE)) {
    k <- rep.int(seq_along(t), size)[which(mixed)[1L]]
    stop("Column 'sex' of '", side$name, "' must hold one value per table: ",
         label(k), " has more than one.", call. = FALSE)
  }
  heads
}

# One side's long data, sorted by table (in order of first appearance),
# cause (in the order of mx1) and age, checked: ages increase within each
# table and cause, and every cause of a table has the same ages.
readLongSide <- function(data, name, by, hasCause, causes) {
  if (!"age" %in% names(data))
    stop("Argument '", name, "' must have a column 'age'; its columns are ",
         paste0("'", names(data), "'", collapse = ", "), ".", call. = FALSE)
  column <- function(col) {
    if (!col %in% names(data)) return(NULL)
    checkNumbers(data[[col]], col, column = TRUE, of = name)
    as.double(data[[col]])
  }
  ages <- column("age")
  if (anyNA(ages))
    stop("Column 'age' of '", name, "' must not hold NA, found at row ",
         which(is.na(ages))[1L], ".", call. = FALSE)
  rates <- column("mx")
  if (is.null(rates)) {
    if (!all(c("deaths", "exposure") %in% names(data)))
      stop("Argument '", name, "' must have a column 'mx' of rates, or ",
           "columns 'deaths' and 'exposure'; its columns are ",
           paste0("'", names(data), "'", collapse = ", "), ".", call. = FALSE)
    rates <- column("deaths") / column("exposure")
  }
  nRow <- length(ages)
  keys <- lapply(data[by], function(x) if (is.factor(x)) as.character(x) else x)
  table <- groupIds(keys, nRow)
  cause <- 1L
  if (hasCause) {
    text <- as.character(data[["cause"]])
    if (anyNA(text))
      stop("Column 'cause' of '", name, "' must not hold NA, found at row ",
           which(is.na(text))[1L], ".", call. = FALSE)
    if (is.null(causes)) causes <- unique(text)
    cause <- match(text, causes)
    lone <- c(text[is.na(cause)], setdiff(causes, text))
    if (length(lone))
      stop("Both data frames must hold the same causes: '", lone[1L],
           "' is in '", if (lone[1L] %in% text) name else "mx1", "' only.",
           call. = FALSE)
  } else {
    causes <- NA_character_
  }
  nCause <- length(causes)
  ord <- if (hasCause) order(table, cause, ages, method = "radix") else
    order(table, ages, method = "radix")
  table <- table[ord]
  block <- (table - 1L) * nCause + if (hasCause) cause[ord] else 1L
  ages <- ages[ord]
  nTab <- if (nRow) table[nRow] else 0L
  tableKeys <- lapply(keys, function(x) x[ord][match(seq_len(nTab), table)])
  label <- function(t) byLabel(tableKeys, t)
  blockLabel <- function(b) paste0(label((b - 1L) %/% nCause + 1L),
                                   if (hasCause) paste0(", cause '",
                                     causes[(b - 1L) %% nCause + 1L], "'"))
  repeated <- which(ages[-1L] <= ages[-nRow] & block[-1L] == block[-nRow])
  if (length(repeated)) {
    k <- repeated[1L] + 1L
    stop("Ages must increase strictly within each table of '", name, "': ",
         blockLabel(block[k]), " has age ", format(ages[k]), " after age ",
         format(ages[k - 1L]), if (!length(by))
           "; if the data hold several tables, name the columns that tell them apart in 'by'",
         ".", call. = FALSE)
  }
  counts <- matrix(tabulate(block, nTab * nCause), nCause)
  sizes <- counts[1L, ]
  odd <- which(counts != rep(sizes, each = nCause))
  if (length(odd))
    stop("Every cause of a table must have the same ages: in '", name, "', ",
         blockLabel(odd[1L]), " has ", counts[odd[1L]], " ages but ",
         causeLabel(causes, 1L), "has ", sizes[(odd[1L] - 1L) %/% nCause + 1L],
         ".", call. = FALSE)
  starts <- c(0L, cumsum(sizes * nCause))[seq_len(nTab)] + 1L
  # Each row's age against the same age of the table's first cause.
  within <- sequence(sizes * nCause) - 1L
  ref <- rep.int(starts, sizes * nCause) + within %% rep.int(sizes, sizes * nCause)
  differ <- which(ages != ages[ref])
  if (length(differ))
    stop("Every cause of a table must have the same ages: in '", name, "', ",
         blockLabel(block[differ[1L]]), " has age ", format(ages[differ[1L]]),
         " where the first cause has age ", format(ages[ref[differ[1L]]]), ".",
         call. = FALSE)
  pick <- function(x) if (!is.null(x)) x[ord]
  list(name = name, nTab = nTab, keys = tableKeys, label = label,
       sizes = sizes, starts = starts, ages = ages, rates = rates[ord],
       widths = pick(column("n")), ax = pick(column("ax")),
       sex = if ("sex" %in% names(data)) as.character(data[["sex"]])[ord],
       causes = causes, nCause = nCause)
}

# The table of `two` matching each table of `one` by its key values, and
# the same ages (and widths) in both.
matchTables <- function(one, two, by) {
  both <- lapply(by, function(col) c(one$keys[[col]], two$keys[[col]]))
  ids <- groupIds(both, one$nTab + two$nTab)
  id1 <- ids[seq_len(one$nTab)]
  id2 <- ids[one$nTab + seq_len(two$nTab)]
  partner <- match(id1, id2)
  alone <- which(is.na(partner))
  if (length(alone))
    stop("Every table must be in both data frames: ", one$label(alone[1L]),
         " is in 'mx1' only.", call. = FALSE)
  alone <- which(!id2 %in% id1)
  if (length(alone))
    stop("Every table must be in both data frames: ", two$label(alone[1L]),
         " is in 'mx2' only.", call. = FALSE)
  rows <- function(side, t) rep.int(side$starts[t] - 1L, side$sizes[t]) +
    sequence(side$sizes[t])
  off <- one$sizes != two$sizes[partner]
  if (!any(off)) {
    r1 <- rows(one, seq_len(one$nTab))
    r2 <- rows(two, partner)
    differ <- one$ages[r1] != two$ages[r2]
    if (!is.null(one$widths) && !is.null(two$widths))
      differ <- differ | (one$widths[r1] != two$widths[r2]) %in% TRUE
    off[rep.int(seq_len(one$nTab), one$sizes)[differ]] <- TRUE
  }
  if (any(off)) {
    t <- which(off)[1L]
    stop("The tables of a pair must have the same ages and widths: ",
         one$label(t), " has ages ", ageList(one$ages[rows(one, t)]),
         " in 'mx1' but ", ageList(two$ages[rows(two, partner[t])]),
         " in 'mx2'.", call. = FALSE)
  }
  partner
}
