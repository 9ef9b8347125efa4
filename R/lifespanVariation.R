#' Lifespan variation: life disparity, entropy and spread of the age at death
#'
#' Measures how unequal the lengths of life are in one or many life tables:
#' life expectancy, life disparity \eqn{e^\dagger}{e-dagger}, Keyfitz's
#' entropy \eqn{H} and the standard deviation of the age at death, all among
#' those alive at age `from`.
#'
#' A death in the closed interval starting at age \eqn{x}, of width
#' \eqn{n}, happens on average \eqn{a_x} years into it, so it takes away
#' \deqn{\bar e_x = (1 - a_x / n_x) e_x + (a_x / n_x) e_{x+n}}{ebar_x = (1 - a_x/n_x) e_x + (a_x/n_x) e_(x+n)}
#' years of remaining life; in the open interval \eqn{\bar e = e}{ebar = e}.
#' With \eqn{d_x} the deaths and \eqn{l} the survivors at `from`,
#' \deqn{e^\dagger = \sum_{x \ge from} d_x \bar e_x / l_{from}}{edagger = sum over x >= from of d_x ebar_x / l_from}
#' \deqn{H = e^\dagger / e_{from}}{H = edagger / e_from}
#' and the age at death in interval \eqn{x} is taken as \eqn{x + a_x} (in
#' the open interval its start plus its \eqn{a}, which `lifeTable()` sets to
#' \eqn{1/m}), so
#' \deqn{sd^2 = \sum_{x \ge from} d_x (x + a_x - from - e_{from})^2 / l_{from}.}{sd^2 = sum over x >= from of d_x (x + a_x - from - e_from)^2 / l_from.}
#'
#' The sums run over the ages in increasing order, in plain double
#' precision, so every result that is not `NA` or `NaN` is identical to the
#' last bit on every platform; a result is `NA` or `NaN` on every machine
#' alike, but which of the two may differ.
#' Missing values in a table give `NA` in the measures that depend on them.
#'
#' @param lt A life table made by [lifeTable()]: a data frame with columns
#'   `age`, `n`, `ax`, `lx`, `dx` and `ex`, one row per age, the last row of
#'   each table being its open interval. The columns before `age` (`table`,
#'   or the `by` columns of a data-frame input) tell the tables apart; each
#'   table's rows must be together, ages increasing. The bundled tables
#'   [austriaMales1992] and [gbrFemales2018] have these columns too.
#' @param from The age from which the measures are computed, conditional on
#'   survival to it: one of the ages of every table. `NULL`, the default, is
#'   the first age of each table (birth, for complete tables).
#' @return A data frame with one row per table: the columns before `age` in
#'   `lt` that tell the tables apart, then
#'   \item{e}{life expectancy at `from`,}
#'   \item{edagger}{life disparity, the years of life lost to death at
#'     `from`,}
#'   \item{H}{Keyfitz's entropy, `edagger / e`,}
#'   \item{sd}{standard deviation of the age at death.}
#' @references Vaupel, J. W. and Canudas Romo, V. (2003). Decomposing change
#'   in life expectancy: a bouquet of formulas in honor of Nathan Keyfitz's
#'   90th birthday. *Demography* 40(2), 201--216.
#'
#'   Shkolnikov, V. M., Andreev, E. M. and Begun, A. Z. (2003). Gini
#'   coefficient as a life table function. *Demographic Research* 8(11),
#'   305--358.
#'
#'   Shkolnikov, V. M., Andreev, E. M., Zhang, Z., Oeppen, J. and Vaupel,
#'   J. W. (2011). Losses of expected lifetime in the United States and
#'   other developed countries: methods and empirical analyses.
#'   *Demography* 48(1), 211--239.
#' @seealso [lifeTable()] for the table, [decomposeE0()] for the ages behind
#'   a difference in life expectancy.
#' @examples
#' lifespanVariation(austriaMales1992)
#' lifespanVariation(gbrFemales2018, from = 65)
#'
#' # Several tables at once, from a life table of a rate matrix.
#' tab <- gbrFemales2018
#' mx <- cbind(published = tab$mx, lower = tab$mx * 0.9)
#' lt <- lifeTable(mx, ax = tab$ax, nx = tab$n)
#' lifespanVariation(lt)
#' @export
lifespanVariation <- function(lt, from = NULL) {
  need <- c("age", "n", "ax", "lx", "dx", "ex")
  if (!is.data.frame(lt))
    stop("Argument 'lt' must be a life table made by lifeTable() (a data ",
         "frame), got ", kindOf(lt), ".", call. = FALSE)
  missingCols <- setdiff(need, names(lt))
  if (length(missingCols))
    stop("Argument 'lt' must have the columns of a lifeTable() result; ",
         "missing: ", paste0("'", missingCols, "'", collapse = ", "), ".",
         call. = FALSE)
  for (col in need) checkNumbers(lt[[col]], col, column = TRUE, of = "lt")
  if (!is.null(from) && !(isNumbers(from) && length(from) == 1L &&
                          is.finite(from)))
    stop("Argument 'from' must be one age, a finite number, got ",
         if (isNumbers(from)) shapeOf(from) else kindOf(from),
         if (isNumbers(from) && length(from) == 1L) paste0(" (", from, ")"),
         ".", call. = FALSE)

  nRow <- nrow(lt)
  keyCols <- names(lt)[seq_len(match("age", names(lt)) - 1L)]
  age <- as.double(lt$age)

  # Tables of the same ages one after another, as lifeTable() makes them
  # from a matrix, go through in blocks of tables, every term of the sums
  # in cache.
  nAge <- if (nRow) regularTables(lt[keyCols], age, NULL, nRow)
  if (!is.null(nAge) && (is.null(from) || from %in% age[seq_len(nAge)]))
    return(variationInBlocks(lt, keyCols, age, nAge, nRow %/% nAge,
                             if (is.null(from)) 1L else match(from, age)))

  # A table starts where any identifying column changes.
  newTable <- logical(max(nRow - 1L, 0L))
  for (col in keyCols) {
    x <- lt[[col]]
    code <- if (is.factor(x)) as.integer(x) else match(x, unique(x))
    newTable <- newTable | code[-1L] != code[-nRow]
  }
  if (nRow == 0L) {
    start <- integer(0)
  } else {
    start <- c(1L, which(newTable) + 1L)
    bad <- which(!newTable & age[-1L] <= age[-nRow])
    if (length(bad))
      stop("Argument 'lt' must hold each table's rows together, ages ",
           "increasing; row ", bad[1L] + 1L, " (age ", age[bad[1L] + 1L],
           ") follows age ", age[bad[1L]], " of the same table.",
           call. = FALSE)
  }
  nTab <- length(start)
  end <- c(start[-1L] - 1L, nRow)
  tab <- rep.int(seq_len(nTab), end - start + 1L)

  # The row of each table at which the measures start.
  if (is.null(from)) {
    fromRow <- start
  } else {
    hit <- which(age == from)
    fromRow <- integer(nTab)
    fromRow[tab[hit]] <- hit
    if (any(fromRow == 0L)) {
      lacking <- which(fromRow == 0L)[1L]
      ages <- age[start[lacking]:end[lacking]]
      ids <- lapply(lt[keyCols], function(x) x[start[lacking]])
      which <- if (identical(keyCols, "table")) {
        v <- ids[[1L]]
        if (is.numeric(v)) paste("table", v) else paste0("table '", v, "'")
      } else {
        byLabel(ids, 1L)
      }
      stop("Argument 'from' must be one of the ages of every table; ",
           "got ", from, ", which is not an age of ", which, " (ages ",
           ageList(ages), ").", call. = FALSE)
    }
  }
  fromAge <- age[fromRow]
  lFrom <- as.double(lt$lx[fromRow])
  eFrom <- as.double(lt$ex[fromRow])

  # Per-row terms, every table at once.
  ex <- as.double(lt$ex)
  ax <- as.double(lt$ax)
  dx <- as.double(lt$dx)
  w <- ax / as.double(lt$n)
  eNext <- c(ex[-1L], NA_real_)
  ebar <- (1 - w) * ex + w * eNext
  ebar[end] <- ex[end]
  lost <- dx * ebar
  dev <- ((age + ax) - fromAge[tab]) - eFrom[tab]
  spread <- dx * (dev * dev)

  # Ages from 'from' on go into a matrix, one column per table, padded with
  # zeros that leave a sum's bits unchanged; the rows are then added in age
  # order.
  keep <- which(seq_len(nRow) >= fromRow[tab])
  pos <- keep - fromRow[tab[keep]] + 1L
  depth <- if (nTab) max(end - fromRow + 1L) else 0L
  slot <- pos + (tab[keep] - 1L) * depth
  sumByTable <- function(x) {
    m <- numeric(depth * nTab)
    m[slot] <- x[keep]
    dim(m) <- c(depth, nTab)
    byRows(m)
  }
  edagger <- sumByTable(lost) / lFrom
  variance <- sumByTable(spread) / lFrom

  out <- lt[start, keyCols, drop = FALSE]
  rownames(out) <- NULL
  out$e <- eFrom
  out$edagger <- edagger
  out$H <- edagger / eFrom
  out$sd <- sqrt(variance)
  out
}

# lifespanVariation() for nTab tables of the same nAge ages, row by row,
# from the row `first` of each: the same operations as the general path.
variationInBlocks <- function(lt, keyCols, age, nAge, nTab, first) {
  per <- max(1L, blockValues %/% nAge)
  starts <- blockStarts(nTab, per)
  cols <- lapply(lt[c("ex", "ax", "dx", "n", "lx")], as.double)
  fromAge <- age[first]
  parts <- vector("list", length(starts))
  for (b in seq_along(starts)) {
    k <- min(per, nTab - starts[b])
    range <- starts[b] * nAge + seq_len(k * nAge)
    block <- lapply(cols, function(x) x[range])
    ex <- block$ex
    ax <- block$ax
    w <- ax / block$n
    eNext <- c(ex[-1L], NA_real_)
    ebar <- (1 - w) * ex + w * eNext
    open <- seq.int(nAge, by = nAge, length.out = k)
    ebar[open] <- ex[open]
    atFrom <- seq.int(first, by = nAge, length.out = k)
    eFrom <- ex[atFrom]
    lFrom <- block$lx[atFrom]
    lost <- block$dx * ebar
    dev <- ((age[seq_len(nAge)] + ax) - fromAge) - rep.int(eFrom, rep.int(nAge, k))
    spread <- block$dx * (dev * dev)
    dim(lost) <- dim(spread) <- c(nAge, k)
    rows <- first:nAge
    edagger <- sumRows(lost[rows, , drop = FALSE], length(rows)) / lFrom
    variance <- sumRows(spread[rows, , drop = FALSE], length(rows)) / lFrom
    parts[[b]] <- list(e = eFrom, edagger = edagger, H = edagger / eFrom,
                       sd = sqrt(variance))
  }
  heads <- seq.int(1L, by = nAge, length.out = nTab)
  out <- lapply(lt[keyCols], function(x) x[heads])
  for (col in c("e", "edagger", "H", "sd"))
    out[[col]] <- unlist(lapply(parts, `[[`, col))
  if (!nTab) out[c("e", "edagger", "H", "sd")] <- list(numeric(0))
  attr(out, "row.names") <- .set_row_names(nTab)
  class(out) <- "data.frame"
  out
}

ageList <- function(ages) {
  n <- length(ages)
  if (n > 6L) ages <- c(format(ages[1:3]), "...", format(ages[c(n - 1L, n)]))
  paste(trimws(format(ages)), collapse = ", ")
}
