#' Person-years lived in every age interval
#'
#' Turns age-specific central death rates into the person-years lived in
#' each age interval of one or many life tables, on a radix of 1 (one person
#' alive at the youngest age).
#'
#' Each life table is one column of `mx`: ages in rows, youngest first, and
#' the last row is the open interval (for example 85+). Starting from
#' \eqn{l = 1}, each closed interval of width \eqn{n} with rate \eqn{m} and
#' mean person-years \eqn{a} lived there by those who die in it gives
#' \deqn{q = \frac{n m}{(n - a) m + 1}}{q = n m / ((n - a) m + 1)}
#' \deqn{l' = (1 - q) l}{l' = (1 - q) l}
#' \deqn{L = (l - l') a + n l'}{L = (l - l') a + n l'}
#' where \eqn{q} is the probability of dying in the interval and \eqn{l'}
#' the survivors at its end, which become \eqn{l} for the next interval. The
#' open interval has no end, so its person-years are \eqn{L = l / m}.
#'
#' Every operation is rounded on its own, in exactly the order written above,
#' so every result that is not `NA` or `NaN` is identical to the last bit on
#' every platform, whatever the compiler, its flags or the processor. A
#' result is `NA` or `NaN` on every machine alike, but which of the two it is
#' may differ between machines and between one table and many, as in R's
#' own arithmetic: the hardware and the compiler do not fix which NaN an
#' operation on `NA` and `NaN` returns.
#'
#' Because the radix is 1, \eqn{L} is in years per person born, the sum of a
#' column is the life expectancy at birth, and multiplying by 100000 gives
#' the person-years of a published table on that radix.
#'
#' Nothing is checked about the values themselves. `NA` and `NaN` rates,
#' `ax` values or widths are not errors: they flow through the arithmetic,
#' giving `NA` or `NaN` in the results that depend on them. A missing rate
#' or `ax` in a closed interval affects its own column from that age on; a
#' missing width affects every column from that age on. Likewise a rate of 0 in the open interval
#' gives `Inf`, and negative or out-of-range values give whatever the
#' relations above give.
#'
#' @param mx Central death rates: a numeric matrix with ages in rows
#'   (youngest first, the last row being the open interval) and one life
#'   table per column, or a numeric vector for a single table. Integer
#'   values are taken as doubles; logical, character, complex, list, factor
#'   and data frame input is refused.
#' @param ax Person-years lived in each interval by those who die in it:
#'   either of the same shape as `mx`, or a vector with one value per age
#'   that serves every column. Its last row (the open interval) is not used
#'   and may hold anything, `NA` included.
#' @param nx Interval widths in years, one per age, shared by all columns.
#'   The width of the open interval may be given (`Inf`, say) or left out,
#'   so `nx` has as many values as there are ages, or one fewer; that last
#'   width is never used.
#' @return The person-years lived in every age interval, on a radix of 1, of
#'   the same shape as `mx`: a double matrix with `mx`'s dimensions and
#'   dimension names, or a double vector with `mx`'s names.
#' @references Preston, S. H., Heuveline, P. and Guillot, M. (2001).
#'   *Demography: Measuring and Modeling Population Processes*.
#'   Blackwell. Chapter 3; Box 3.1 is the source of [austriaMales1992].
#'
#'   HMD. Human Mortality Database. Max Planck Institute for Demographic
#'   Research (Germany), University of California, Berkeley (USA), and
#'   French Institute for Demographic Studies (France).
#'   \url{https://www.mortality.org}. Source of [gbrFemales2018] (CC BY 4.0).
#' @seealso [lifeTable()] for every column of the table, from the same
#'   kernel.
#' @examples
#' # Austria, males, 1992: recompute the published person-years.
#' tab <- austriaMales1992
#' L <- makeLx(tab$mx, tab$ax, tab$n)
#' head(cbind(age = tab$age, Lx = round(100000 * L), published = tab$Lx))
#' # Life expectancy at birth, in years, summed in plain double (sum() adds
#' # in long double, whose width differs between processors).
#' Reduce(`+`, L)
#'
#' # Many tables at once: one column each, with one ax per age for all.
#' mx <- cbind(low = tab$mx * 0.8, published = tab$mx, high = tab$mx * 1.2)
#' lt <- lifeTable(mx, tab$ax, age = tab$age)
#' lt[lt$age == 0, c("table", "ex")]
#' @export
makeLx <- function(mx, ax, nx) {
  # Every check comes before any conversion or allocation, so a refused call
  # costs nothing and a huge input is never copied. Messages are built only
  # when a check fails: this function is called for single small tables in
  # loops, so its own cost must stay near that of the .Call.
  # The usual single table, three plain double vectors of fitting lengths,
  # goes straight to the routine: no attributes means no class, no shape
  # and no names to keep.
  if (is.double(mx) && is.double(ax) && is.double(nx) &&
      is.null(attributes(mx)) && is.null(attributes(ax)) &&
      is.null(attributes(nx))) {
    nAge <- length(mx)
    nNx <- length(nx)
    if (length(ax) == nAge && (nNx == nAge || nNx == nAge - 1L) &&
        nAge >= 1L && nAge <= 2147483647)
      return(.Call(makeLxInner_R, mx, ax, nx, nAge, 1L))
  }
  typed <- is.double(mx) && is.double(ax) && is.double(nx) &&
    !(is.object(mx) || is.object(ax) || is.object(nx))
  if (!typed) {
    checkNumbers(mx, "mx")
    checkNumbers(ax, "ax")
    checkNumbers(nx, "nx")
  }
  # A plain vector, the usual single table, has no attributes at all.
  plain <- is.null(attributes(mx))
  dims <- if (!plain) dim(mx)
  if (is.null(dims)) {
    nAge <- length(mx)
    nCol <- 1L
  } else {
    if (length(dims) != 2L)
      stop("Argument 'mx' must be a matrix or a vector, got ", shapeOf(mx),
           ".", call. = FALSE)
    nAge <- dims[1L]
    nCol <- dims[2L]
  }
  # The kernel indexes with int; 2147483647 is .Machine$integer.max.
  if (nAge < 1L || length(mx) > 2147483647) rateShape(mx, "mx")

  # ax: one value per age (for every column), mx's shape, or one value for
  # every closed interval.
  nAx <- length(ax)
  if (nAx == nAge && is.null(dim(ax))) {
    if (nCol != 1L) ax <- rep.int(ax, nCol)
  } else if (nAx == 1L && is.null(dim(ax))) {
    ax <- rep.int(ax, nAge * nCol)
  } else if (is.null(dims) || !identical(dim(ax), dims)) {
    stop("Argument 'ax' must be ",
         if (!is.null(dims)) paste0("a ", nAge, " x ", nCol, " matrix like 'mx', "),
         "a vector of ", values(nAge), " (one per age) or one value for every ",
         "closed interval; got ", shapeOf(ax), ".", call. = FALSE)
  }
  nNx <- length(nx)
  if (nNx != nAge && nNx != nAge - 1L) {
    if (nNx != 1L)
      stop("Argument 'nx' must have ", nAge, " or ", values(nAge - 1L),
           " (one width per age; the open interval's may be left out)",
           " or one value for every closed interval, got ", nNx, ".",
           call. = FALSE)
    nx <- rep.int(nx, nAge - 1L)
  }

  # The routine reads doubles and ignores attributes, so a double input is
  # passed as it is rather than copied.
  out <- if (typed) .Call(makeLxInner_R, mx, ax, nx, nAge, nCol) else
    .Call(makeLxInner_R, as.double(mx), as.double(ax), as.double(nx), nAge, nCol)
  if (plain) return(out)
  if (is.null(dims)) {
    names(out) <- names(mx)
  } else {
    dim(out) <- dims
    dimnames(out) <- dimnames(mx)
  }
  out
}
