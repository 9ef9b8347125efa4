#' Abridged life table: Austria, males, 1992
#'
#' A published abridged period life table, kept with every published column
#' so that [makeLx()] can be checked against it. Ages 0, 1, 5, 10, ..., 80
#' and the open interval 85+ (19 rows).
#'
#' Recomputing `Lx` from `mx`, `ax` and `n` with [makeLx()] (times 100000)
#' agrees with the published integers to within half a person.
#'
#' @format A data frame with 19 rows, one per age interval, and 13 columns:
#' \describe{
#'   \item{age}{Age at the start of the interval, in years.}
#'   \item{n}{Width of the interval in years; `Inf` for the open interval.}
#'   \item{mx}{Central death rate, `D / N`, at full precision.}
#'   \item{ax}{Mean years lived in the interval by those who die in it, as
#'     printed (3 decimals); the values at ages 0 and 1 are Coale-Demeny
#'     estimates.}
#'   \item{qx}{Probability of dying in the interval, as printed.}
#'   \item{lx}{Survivors at the start of the interval, radix 100000, as
#'     printed (2 decimals).}
#'   \item{dx}{Deaths in the interval, as printed.}
#'   \item{Lx}{Person-years lived in the interval, as printed.}
#'   \item{Tx}{Person-years lived above the start of the interval, as
#'     printed.}
#'   \item{ex}{Life expectancy at the start of the interval, as printed.}
#'   \item{N}{Mid-year population.}
#'   \item{D}{Deaths.}
#'   \item{mx_pub}{Central death rate as printed (6 decimals).}
#' }
#' @source Preston, Heuveline and Guillot (2001), Box 3.1 (p. 49), with
#'   input counts from the United Nations Demographic Yearbook 1994 as cited
#'   there; numbers as republished by German Rodriguez in his course notes
#'   *Period Life Table Construction*,
#'   \url{https://data.princeton.edu/eco572/periodlt}. `mx` is recomputed
#'   from the published deaths and population.
#'
#'   Licence: none is stated with the published table; it is bundled as
#'   published statistics so that results can be compared with them.
#' @references Preston, S. H., Heuveline, P. and Guillot, M. (2001).
#'   *Demography: Measuring and Modeling Population Processes*.
#'   Blackwell.
#' @examples
#' L <- makeLx(austriaMales1992$mx, austriaMales1992$ax, austriaMales1992$n)
#' max(abs(100000 * L - austriaMales1992$Lx)) # under half a person
"austriaMales1992"

#' Single-year life table: United Kingdom, females, 2018 (HMD)
#'
#' The Human Mortality Database period life table for females in the United
#' Kingdom in 2018, by single years of age 0 to 109 and the open interval
#' 110+ (111 rows), with every published column.
#'
#' The published values are rounded (`mx` to 5 decimals, `ax` to 2), so
#' `Lx` recomputed from them with [makeLx()] agrees with the published `Lx`
#' to within a few persons per 100000, not to the last digit.
#'
#' @format A data frame with 111 rows, one per age interval, and 10 columns:
#' \describe{
#'   \item{age}{Age at the start of the interval, in years.}
#'   \item{n}{Width of the interval in years; `Inf` for the open interval.}
#'   \item{mx}{Central death rate (5 decimals).}
#'   \item{ax}{Mean years lived in the interval by those who die in it
#'     (2 decimals).}
#'   \item{qx}{Probability of dying in the interval (5 decimals).}
#'   \item{lx}{Survivors at the start of the interval, radix 100000.}
#'   \item{dx}{Deaths in the interval.}
#'   \item{Lx}{Person-years lived in the interval; for 110+ it is
#'     `lx / mx`.}
#'   \item{Tx}{Person-years lived above the start of the interval.}
#'   \item{ex}{Life expectancy at the start of the interval (2 decimals).}
#' }
#' @source Human Mortality Database, United Kingdom, period life table
#'   1x1, females (file `fltper_1x1.txt`, last modified 11 July 2020,
#'   Methods Protocol version 6, 2017), year 2018.
#'
#'   Licence: Creative Commons Attribution 4.0 International (CC BY 4.0).
#' @references HMD. Human Mortality Database. Max Planck Institute for
#'   Demographic Research (Germany), University of California, Berkeley
#'   (USA), and French Institute for Demographic Studies (France).
#'   \url{https://www.mortality.org}
#' @examples
#' L <- makeLx(gbrFemales2018$mx, gbrFemales2018$ax, gbrFemales2018$n)
#' # Life expectancy at birth (published: 82.95), summed in plain double.
#' Reduce(`+`, L)
"gbrFemales2018"
