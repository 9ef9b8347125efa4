#' velkora: whole life tables for many populations, the same bits everywhere
#'
#' velkora turns age-specific central death rates, deaths and exposures, or
#' probabilities of dying into every column of a period life table, for
#' one population or for many thousands in one call, with results that are
#' identical to the last bit on every compiler and processor.
#'
#' @section Life tables:
#' [lifeTable()] computes `qx`, `px`, `lx`, `dx`, `Lx`, `Tx` and `ex` from
#' the rates `mx` (or from deaths and exposure, or from `qx`): for a vector
#' (one table), a matrix with one table per column, or a long data frame of
#' several populations told apart by the columns named in `by`. `ax`, the
#' years lived in an interval by those who die in it, may be given as
#' numbers or as a rule: `"midpoint"`, `"hmd"` (the Human Mortality
#' Database's), `"cd"` (Coale-Demeny's), `"un"` (the United Nations',
#' Greville's from age 15) or `"constant"` (a constant force of mortality in
#' each interval). From counts it gives confidence intervals for `ex`
#' (Chiang's, or simulated Poisson deaths, on a cluster if one is given);
#' `closeout = "hmd"` or `"kannisto"` fits the Kannisto model to the oldest
#' ages and closes the tables at 110+, and `openAge` closes them lower.
#'
#' @section Looking at tables:
#' [print()][lifeTable-methods], [summary()][lifeTable-methods] and
#' [plot()][lifeTable-methods] show a few tables or thousands;
#' [lifeExpectancy()] reads `ex` at some ages and
#' [as.matrix()][as.matrix.lifeTable] a column as ages by tables.
#'
#' @section Other age groups:
#' [abridge()] makes abridged tables (0, 1-4, 5-9, ...) of finer ones,
#' exact at the ages it keeps, [survivalRatios()] the ratios of a
#' cohort-component projection step, and [ungroupCounts()] single years of
#' age from grouped deaths and exposures.
#'
#' @section Lifespan variation and decomposition:
#' [lifespanVariation()] gives, for every table of a [lifeTable()] result,
#' the life expectancy `e`, the life disparity `edagger`, the entropy `H`,
#' the standard deviation `sd` and other measures of the length of life
#' (variance, coefficient of variation, Gini, Theil, mean log deviation),
#' from birth, from a given age or at every age. [decomposeE0()] splits the
#' difference in life expectancy (at birth or another age) or in lifespan
#' variation between two sets of rates into the contributions of the ages,
#' and of causes, by Arriaga's or Horiuchi's method, for one pair of tables
#' or many.
#'
#' @section Draws of the rates:
#' [drawSummary()] summarises `ex` and lifespan variation over many draws
#' of each table's rates, such as a posterior, a block of tables at a time,
#' without holding their tables.
#'
#' @section Reading data and a calculator:
#' [readHMD()] reads the Human Mortality Database's period files into the
#' long form [lifeTable()] takes. [lifeTableApp()] opens a browser page
#' that computes life expectancy with its intervals for local areas from
#' deaths and populations, with the public-health suppression rules.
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
#' data frame of several populations, confidence intervals, thousands of
#' simulated tables, the `ax` rules, the oldest ages, grouped counts,
#' abridged tables, draws of a posterior and running on several cores.
#'
#' @examples
#' lt <- lifeTable(austriaMales1992)
#' lt$ex[1] # life expectancy at birth; published: 72.889
#' @importFrom stats setNames
#' @useDynLib velkora, .registration = TRUE
"_PACKAGE"
