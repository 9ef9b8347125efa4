# decomposeE0() on two long data frames: each side read and grouped as
# lifeTable() reads long data, tables matched by their exact keys, grids of
# pairs with the same ages, and a long result.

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
  env <- environment()
  axes <- eachSide(passed(env, "ax"), passed(env, "ax1"), passed(env, "ax2"),
                   missing(ax), "ax")
  sexes <- eachSide(passed(env, "sex"), passed(env, "sex1"), passed(env, "sex2"),
                    missing(sex), "sex", alone = TRUE)
  names <- list(ax = if (missing(ax1)) c("ax", "ax") else c("ax1", "ax2"),
                sex = if (missing(sex1) && missing(sex2)) c("sex", "sex")
                      else c("sex1", "sex2"))
  by <- as.character(by)
  keys <- c(by, if (hasCause) "cause")
  sides <- lapply(1:2, function(s)
    longSide(list(mx1, mx2)[[s]], paste0("mx", s), keys, axes[[s]], sexes[[s]],
             names$sex[s], names$ax[s]))
  pairs <- matchPairs(sides[[1L]], sides[[2L]], by, hasCause)
  how <- list(measure = measure, at = at, method = method,
              methodMissing = missing(method), N = N)
  decomposeLong(sides, pairs, by, hasCause, how, names)
}

# One side read and grouped by lifeTable()'s reader, with the keys `keys`
# (the `by` columns and 'cause'); its messages say which side. A sex for
# each pair is kept apart (`sexes`) and given to the pairs once they are
# known; the reader sees its first value.
longSide <- function(data, name, keys, ax, sex, sexName, axName = "ax") {
  if ("cause" %in% keys && anyNA(data[["cause"]]))
    stop("Column 'cause' of '", name, "' must not hold NA, found at row ",
         which(is.na(data[["cause"]]))[1L], ".", call. = FALSE)
  perPair <- length(sex) > 1L
  if (perPair) matchSex(sex, length(sex), NULL, sexName)
  # Errors and warnings say which side they are about: both sides often
  # share their ages, and so a warning about them.
  tabs <- withCallingHandlers(
    tryCatch(lifeTableGrids(data, keys, ax, if (perPair) sex[1L] else sex,
                            list(mx = name, ax = axName, sex = sexName)),
             error = function(e)
               stop("In '", name, "': ", conditionMessage(e), call. = FALSE)),
    warning = function(w) {
      warning("In '", name, "': ", conditionMessage(w), call. = FALSE)
      invokeRestart("muffleWarning")
    })
  tabs$name <- name
  tabs$sexes <- if (perPair) sex
  tabs$sexName <- sexName
  tabs$axColumn <- is.null(tabs$input$axNumber) && is.null(tabs$input$rule)
  # Each table's grid and its column there.
  tabs$grid <- tabs$col <- integer(tabs$nTab)
  for (i in seq_along(tabs$grids)) {
    tabs$grid[tabs$grids[[i]]$tables] <- i
    tabs$col[tabs$grids[[i]]$tables] <- seq_along(tabs$grids[[i]]$tables)
  }
  tabs
}

# The pairs of tables: the tables of each side by pair (in order of first
# appearance in mx1) and cause (in the order of mx1), as nCause x nPair
# matrices of table numbers. Keys are matched by their exact values (a
# factor by its labels); a key or a cause on one side only is an error.
matchPairs <- function(one, two, by, hasCause) {
  n1 <- one$nTab
  n2 <- two$nTab
  ids <- groupIds(lapply(by, function(col) bothKeys(one$keys[[col]], two$keys[[col]])),
                  n1 + n2)
  p1 <- ids[seq_len(n1)]
  p2 <- ids[n1 + seq_len(n2)]
  byKeys <- function(side) side$keys[by]
  for (lone in list(list(one, which(!p1 %in% p2)), list(two, which(!p2 %in% p1))))
    if (length(lone[[2L]]))
      stop("Every table must be in both data frames: ",
           byLabel(byKeys(lone[[1L]]), lone[[2L]][1L]), " is in '",
           lone[[1L]]$name, "' only.", call. = FALSE)
  causes <- if (hasCause) unique(as.character(one$keys$cause)) else NA_character_
  c1 <- if (hasCause) match(as.character(one$keys$cause), causes) else rep.int(1L, n1)
  c2 <- if (hasCause) match(as.character(two$keys$cause), causes) else rep.int(1L, n2)
  lone <- c(as.character(two$keys$cause)[is.na(c2)],
            setdiff(causes, as.character(two$keys$cause)))
  if (hasCause && length(lone))
    stop("Both data frames must hold the same causes: '", lone[1L], "' is in '",
         if (lone[1L] %in% causes) "mx1" else "mx2", "' only.", call. = FALSE)
  nPair <- if (n1) max(p1) else 0L
  heads <- match(seq_len(nPair), p1)
  slots <- function(side, p, c) {
    at <- matrix(NA_integer_, length(causes), nPair)
    at[cbind(c, p)] <- seq_len(side$nTab)
    gap <- which(is.na(at))
    if (length(gap))
      stop("Every table must have rows of every cause: in '", side$name, "', ",
           byLabel(lapply(byKeys(one), function(x) x[heads]), (gap[1L] - 1L) %/%
                     length(causes) + 1L), " has none of cause '",
           causes[(gap[1L] - 1L) %% length(causes) + 1L], "'.", call. = FALSE)
    at
  }
  list(causes = causes, nPair = nPair,
       keys = lapply(byKeys(one), function(x) x[heads]),
       t1 = slots(one, p1, c1), t2 = slots(two, p2, c2))
}

# The key values of both sides in one vector, compared by value: a factor
# on one side only is read as its labels (c() would take its codes).
bothKeys <- function(x, y) {
  if (is.factor(x) != is.factor(y)) {
    x <- as.character(x)
    y <- as.character(y)
  }
  c(x, y)
}

# The grid of each pair on one side: every cause's table in the same one.
pairGrids <- function(side, slots, label, causes) {
  g <- matrix(side$grid[slots], nrow(slots))
  odd <- which(g != rep(g[1L, ], each = nrow(g)))
  if (length(odd)) {
    k <- odd[1L]
    p <- (k - 1L) %/% nrow(g) + 1L
    ages <- function(i) side$grids[[i]]$age
    a <- ages(g[k])
    b <- ages(g[1L, p])
    stop("Every cause of a table must have the same ages: in '", side$name,
         "', ", label(p), ", cause '", causes[(k - 1L) %% nrow(g) + 1L],
         "' has ", if (length(a) != length(b)) paste(length(a), "ages") else
           paste("ages", ageList(a)), " but cause '", causes[1L], "' has ",
         if (length(a) != length(b)) length(b) else ageList(b), ".",
         call. = FALSE)
  }
  g[1L, ]
}

# The contributions of every pair, grid by grid, into the long result.
decomposeLong <- function(sides, pairs, by, hasCause, how, names) {
  one <- sides[[1L]]
  two <- sides[[2L]]
  label <- function(p) byLabel(pairs$keys, p)
  g1 <- pairGrids(one, pairs$t1, label, pairs$causes)
  g2 <- pairGrids(two, pairs$t2, label, pairs$causes)
  nCause <- length(pairs$causes)
  sizes <- vapply(one$grids, function(g) g$nAge, 1L)[g1] * nCause
  # Integer counts: cumsum() is exact for them.
  offset <- c(0L, cumsum(sizes))[seq_len(pairs$nPair)]
  total <- if (pairs$nPair) offset[pairs$nPair] + sizes[pairs$nPair] else 0L
  contribution <- ages <- numeric(total)
  for (i in unique(g1)) {
    tabs <- which(g1 == i)
    res <- decomposeGrid(one$grids[[i]], two$grids[[g2[tabs[1L]]]], tabs, one,
                         two, pairs, label, how, names)
    pos <- rep(offset[tabs], each = length(res$out) %/% length(tabs)) +
      seq_len(length(res$out) %/% length(tabs))
    contribution[pos] <- res$out
    ages[pos] <- res$age
  }
  pair <- rep.int(seq_len(pairs$nPair), sizes)
  cols <- lapply(pairs$keys, function(x) x[pair])
  if (hasCause)
    cols$cause <- rep.int(rep.int(pairs$causes, pairs$nPair),
                          rep(sizes %/% nCause, each = nCause))
  cols$age <- ages
  cols$contribution <- contribution
  attr(cols, "row.names") <- .set_row_names(total)
  class(cols) <- "data.frame"
  cols
}

# The pairs `tabs` whose tables lie in grids one (of mx1) and two (of mx2):
# their contributions (ages, then causes, then pairs) and ages.
decomposeGrid <- function(one, two, tabs, s1, s2, pairs, label, how, names) {
  nAge <- one$nAge
  if (two$nAge != nAge || !isTRUE(all(two$age == one$age)) ||
      !isTRUE(all(two$n == one$n)))
    stop("The tables of a pair must have the same ages and widths: ",
         label(tabs[1L]), " has ages ", ageList(one$age), " in 'mx1' but ",
         ageList(two$age), " in 'mx2'.", call. = FALSE)
  grid <- list(age = one$age, nx = one$n)
  how <- readMeasure(how$measure, how$at, how$method, how$methodMissing,
                     how$N, grid$age)
  nP <- length(tabs)
  nCause <- length(pairs$causes)
  gridLabel <- function(t) label(tabs[t])
  where <- function(k) tableAge(k, nAge, NULL, grid$age, gridLabel)
  rates <- function(g, side, slots) lapply(seq_len(nCause), function(c)
    matrix(g$mx, nAge)[, side$col[slots[c, tabs]], drop = FALSE])
  c1 <- rates(one, s1, pairs$t1)
  c2 <- rates(two, s2, pairs$t2)
  for (c in seq_len(nCause))
    checkPairRates(c1[[c]], c2[[c]], function(k)
      paste0(if (!is.na(pairs$causes[c])) paste0("cause '", pairs$causes[c], "', "),
             where(k)))
  sides <- list(gridSide(one, s1, s1$col[pairs$t1[1L, tabs]], 1L, names,
                         c1[[1L]], where, tabs, pairs$nPair),
                gridSide(two, s2, s2$col[pairs$t2[1L, tabs]], 2L, names,
                         c1[[1L]], where, tabs, pairs$nPair))
  sideWhere <- function(s) function(k) paste0("'mx", s, "', ", where(k))
  list(out = decomposeCore(c1, c2, sides, grid, nAge, nP, how, sideWhere),
       age = grid$age)
}

# One side's a values of the pairs whose tables are columns `cols` of grid
# g of `side` (those of the first cause), the pairs `tabs` of nPair: its
# rule and each table's sex, or its numbers, checked.
gridSide <- function(g, side, cols, s, names, lead, where, tabs, nPair) {
  if (!is.null(g$rule)) {
    sex <- if (!is.null(side$sexes)) {
      matchSex(side$sexes, nPair, g$rule, side$sexName)[tabs]
    } else if (length(g$sex) > 1L) g$sex[cols] else g$sex
    return(list(rule = g$rule, sex = sex))
  }
  column <- side$axColumn
  given <- if (column) matrix(g$ax, g$nAge)[, cols, drop = FALSE] else g$ax
  readSide(if (column) given else given[1L], NULL, names$ax[s], names$sex[s],
           lead, g$nAge, length(cols), TRUE, NULL, where, g$n[-g$nAge],
           if (column) paste0("Column 'ax' of 'mx", s, "'")
           else paste0("Argument '", names$ax[s], "'"))
}
