#' velkora: whole life tables for many populations, the same bits everywhere
#'
#' velkora turns age-specific central death rates into every column of a
#' period life table, for one population or for many thousands in one call,
#' with results that are identical to the last bit on every compiler and
#' processor.
#'
#' @section Life tables:
#' [lifeTable()] computes `qx`, `px`, `lx`, `dx`, `Lx`, `Tx` and `ex` from
#' the rates `mx`: for a vector (one table), a matrix with one table per
#' column, or a long data frame of several populations told apart by the
#' columns named in `by`. `ax`, the years lived in an interval by those who
#' die in it, may be given as numbers or as a rule: `"midpoint"`, `"hmd"`
#' (the Human Mortality Database's), `"cd"` (Coale-Demeny's), `"un"` (the
#' United Nations', Greville's from age 15) or `"constant"` (a constant
#' force of mortality in each interval). [abridge()] makes abridged tables
#' (0, 1-4, 5-9, ...) of finer ones, exact at the ages it keeps, and
#' [survivalRatios()] the ratios of a cohort-component projection step.
#'
#' @section Lifespan variation and decomposition:
#' [lifespanVariation()] gives, for every table of a [lifeTable()] result,
#' the life expectancy `e`, the life disparity `edagger`, the entropy `H`
#' and the standard deviation `sd` of the age at death, from birth or from
#' a given age. [decomposeE0()] splits the difference in life expectancy at
#' birth between two sets of rates into the contributions of the ages, by
#' Arriaga's or Horiuchi's method, for one pair of tables or many.
#'
#' @section Person-years kernel:
#' [makeLx()] returns the person-years column alone, on a radix of 1, in the
#' shape of its input. It is the native kernel behind [lifeTable()]: one
#' fixed order of rounded operations, vectorised across tables where the
#' processor allows, the same bits on every path.
#'
#' @section Data:
#' Two published life tables come with all their columns, to compare with:
#' [austriaMales1992] (abridged, 0, 1-4, 5-9, ..., 85+) and
#' [gbrFemales2018] (the Human Mortality Database's, single years to 110+).
#'
#' @section Getting started:
#' `vignette("many-populations", package = "velkora")` walks through a
#' data frame of several populations, thousands of simulated rate draws, the
#' `ax` rules and running on several cores.
#'
#' @examples
#' lt <- lifeTable(austriaMales1992)
#' lt$ex[1] # life expectancy at birth; published: 72.889
#' @importFrom stats setNames
#' @useDynLib velkora, .registration = TRUE
"_PACKAGE"
