# The columns of the life tables of one grid.

# Every column but age and mx of many life tables on one age grid. mx is
# a double vector (or matrix) of nAge x nCol rates, column-major; ax holds
# nAge x nCol values or one per age, or is NULL when `rule` names the ax
# rule (sex for it: one value or one per table); nx holds at least nAge - 1
# closed widths. `where(k)` names the table and age of value k for errors;
# with `where = NULL` the caller has checked the values. With `keepUnit`,
# the attribute "unitLl" holds the squares of lx on a radix of 1 (what
# Chiang's variance reads), made before lx is scaled in its own memory.
#
# Each column is made once, in whole-grid vector operations written so that
# R reuses their temporaries in place (one term of qx and the rows the two
# chains read are the only other full-size vectors; lx, Lx and Tx are
# scaled by the radix in their own memory). The two chains
# (survivors down the ages, Tx up them) walk the rows of the grid, all
# tables of an age at a time, and bind the rows once. The chain repeats the
# kernel's operations, and Tx sums Lx in plain double from the oldest age
# down. A single table takes plain scalar loops.
lifeTableColumns <- function(mx, ax, nx, age, nAge, nCol, radix, where,
                             rule = NULL, sex = NULL, keepUnit = FALSE) {
  nAge <- as.integer(nAge)
  nCol <- as.integer(nCol)
  width <- c(nx[seq_len(nAge - 1L)], Inf)
  open <- if (nCol == 1L) nAge else seq.int(nAge, by = nAge, length.out = nCol)
  if (!is.null(where)) checkRates(mx, where)
  ax <- if (is.null(rule)) columnAx(mx, ax, width, open, nAge, nCol, where) else
    axFromRule(rule, mx, nx, age, sex, nAge, nCol)
  qx <- (width * mx) / (((width - ax) * mx) + 1)
  qx[open] <- 1
  if (!is.null(where)) checkQx(qx, ax, mx, width, where)
  px <- 1 - qx
  Lx <- .Call(makeLxInner_R, mx, ax, nx, nAge, nCol)
  if (nCol == 1L) {
    # Both chains in one scalar loop.
    lx <- Tx <- numeric(nAge)
    lx[1L] <- l <- 1
    Tx[nAge] <- t <- Lx[nAge]
    for (r in seq_len(nAge - 1L)) {
      lx[r + 1L] <- l <- px[r] * l
      Tx[nAge - r] <- t <- Lx[nAge - r] + t
    }
  } else {
    # Rows of the grid for the chains; the dims are set in place.
    dim(px) <- dim(Lx) <- c(nAge, nCol)
    lx <- survivors(px, nAge, nCol)
    Tx <- aboveEachAge(Lx, nAge, nCol)
    dim(px) <- dim(Lx) <- NULL
  }
  # l' = p l is the next age's l, bit for bit, and 0 after the open
  # interval: d = l - p l is l - l' without a shifted copy of l.
  dx <- (lx - px * lx) * radix
  ex <- Tx / lx
  unitLl <- if (keepUnit) lx * lx
  if (radix != 1 && nCol == 1L) {
    lx <- lx * radix
    Lx <- Lx * radix
    Tx <- Tx * radix
  } else if (radix != 1) {
    # Unbound first, so that R scales them in place.
    here <- environment()
    lx <- released("lx", here) * radix
    Lx <- released("Lx", here) * radix
    Tx <- released("Tx", here) * radix
  }
  out <- list(n = if (nCol == 1L) width else repeated(width, nCol), ax = ax,
              qx = qx, px = px, lx = lx, dx = dx, Lx = Lx, Tx = Tx, ex = ex)
  if (keepUnit) attr(out, "unitLl") <- unitLl
  out
}

# Given a values of every interval, the open interval's 1/m included, checked.
columnAx <- function(mx, ax, width, open, nAge, nCol, where) {
  perAge <- length(ax) == nAge && nCol != 1L
  # The open interval's given a is never used.
  if (perAge) {
    ax[nAge] <- 0
    if (!is.null(where)) checkAx(ax, width, where)
    ax <- rep.int(ax, nCol)
  } else {
    ax[open] <- 0
    if (!is.null(where)) checkAx(ax, width, where)
  }
  if (!is.null(dim(ax))) dim(ax) <- NULL
  ax[open] <- 1 / mx[open]
  ax
}

# lx on a radix of 1 from px (nAge x nCol): l' = p l, an age at a time
# across the tables. Each age's row of survivors is kept as it is made and
# the rows are bound once; a fixed vector of columns indexes the rows, which
# R uses as it is rather than making an index for each row.
survivors <- function(px, nAge, nCol) {
  cols <- seq_len(nCol) + 0L
  rows <- vector("list", nAge)
  rows[[1L]] <- l <- rep.int(1, nCol)
  for (r in seq_len(nAge - 1L)) rows[[r + 1L]] <- l <- px[r, cols] * l
  bound(rows)
}

# Tx from Lx (nAge x nCol): the person-years above each age, summed in
# plain double from the oldest age down, an age at a time across the tables.
aboveEachAge <- function(Lx, nAge, nCol) {
  cols <- seq_len(nCol) + 0L
  rows <- vector("list", nAge)
  rows[[nAge]] <- t <- Lx[nAge, cols]
  for (r in rev(seq_len(nAge - 1L))) rows[[r]] <- t <- Lx[r, cols] + t
  bound(rows)
}

# Rows of one age each, bound into one column-major vector.
bound <- function(rows) {
  x <- do.call(rbind, rows)
  dim(x) <- NULL
  x
}

# The value of `name` in `env`, unbound there: the caller then holds its
# only reference, and R's arithmetic on it reuses its memory rather than
# allocating another vector of its size.
released <- function(name, env) {
  x <- env[[name]]
  env[[name]] <- NULL
  x
}

# Each value of x `times` times in a row, as rep.int(x, rep.int(times,
# length(x))) gives it: table numbers come faster as the transpose of a
# matrix that recycles them (a copy and a C loop, where rep.int() goes
# value by value).
repeatedEach <- function(x, times) {
  if (!is.integer(x) || length(x) < 2L) return(rep.int(x, rep.int(times, length(x))))
  x <- t(matrix(x, length(x), times))
  dim(x) <- NULL
  x
}

# x once for every table, as one vector: matrix() copies x whole, where
# rep.int() goes value by value.
repeated <- function(x, nCol) {
  if (nCol == 1L) return(x)
  if (nCol == 0L) return(x[0L])
  x <- matrix(x, length(x), nCol)
  dim(x) <- NULL
  x
}
