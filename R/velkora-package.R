#' velkora: person-years for many life tables at once
#'
#' The package turns age-specific central death rates into the person-years
#' lived in every age interval, for any number of life tables in one call,
#' with results that are identical to the last bit on every platform.
#'
#' @keywords internal
#' @useDynLib velkora, .registration = TRUE
"_PACKAGE"
