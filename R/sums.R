# Sums and running sums in plain double, in a fixed order, used everywhere.

# Column sums in plain double, rows in order. colSums() and friends add in
# long double, whose width differs between platforms. Columns go in blocks
# that stay in cache, as in lifeTable().
byRows <- function(m) {
  nr <- nrow(m)
  nc <- ncol(m)
  if (nr == 0L) return(numeric(nc))
  per <- max(1L, blockValues %/% nr)
  if (nc <= per) return(sumRows(m, nr))
  starts <- blockStarts(nc, per)
  sums <- vector("list", length(starts))
  for (b in seq_along(starts)) {
    k <- min(per, nc - starts[b])
    block <- m[starts[b] * nr + seq_len(k * nr)]
    dim(block) <- c(nr, k)
    sums[[b]] <- sumRows(block, nr)
  }
  unlist(sums)
}

sumRows <- function(m, nr) {
  s <- m[1L, ]
  if (nr > 1L) for (r in 2:nr) s <- s + m[r, ]
  s
}
