# The ax rules and their published coefficients.

axRules <- c("midpoint", "hmd", "cd")

# A rule's name in any case, as sex values are; the usual lower case first,
# at no cost.
matchAxRule <- function(ax, name = "ax") {
  if (is.character(ax) && length(ax) == 1L) {
    if (ax %in% axRules) return(ax)
    rule <- tolower(ax)
    if (rule %in% axRules) return(rule)
  }
  stop("Argument '", name, "' must be numbers or one of the rules ",
       paste0("\"", axRules, "\"", collapse = ", "), "; got ",
       if (is.character(ax) && length(ax) == 1L) paste0("\"", ax, "\"") else kindOf(ax),
       ".", call. = FALSE)
}

# "male" or "female" for each table, from what a user may write. A sex
# given is checked whatever `ax` is (NULL when it holds numbers), so a typo
# never passes unseen; NULL is returned when no rule needs it. `name` is
# the argument in messages.
matchSex <- function(sex, nCol, rule, name = "sex") {
  if (is.null(sex)) {
    if (is.null(rule) || rule == "midpoint") return(NULL)
    stop("Argument '", name, "' is needed by the ax rule \"", rule,
         "\": pass \"male\" or \"female\", one value or one per table.",
         call. = FALSE)
  }
  if (is.factor(sex)) sex <- as.character(sex)
  if (!is.character(sex) || !(length(sex) == 1L || length(sex) == nCol))
    stop("Argument '", name, "' must be \"male\" or \"female\", one value",
         if (nCol > 1L) paste0(" or ", nCol, " (one per table)"), "; got ", kindOf(sex),
         if (is.character(sex)) paste(" of", values(length(sex))), ".",
         call. = FALSE)
  key <- match(tolower(sex), c("m", "male", "males", "f", "female", "females"))
  if (anyNA(key))
    stop("Argument '", name, "' must be \"male\" or \"female\"; got \"",
         sex[is.na(key)][1L], "\"",
         if (length(sex) > 1L) paste0(" for table ", which(is.na(key))[1L]),
         ".", call. = FALSE)
  if (is.null(rule) || rule == "midpoint") return(NULL)
  c("male", "female")[(key > 3L) + 1L]
}

# The a values of a rule, nAge x nCol, column-major. mx is the rates as a
# plain double vector; sex holds "male"/"female", one value or one per
# table (NULL for "midpoint").
axFromRule <- function(rule, mx, nx, age, sex, nAge, nCol) {
  closed <- seq_len(nAge - 1L)
  perAge <- c(nx[closed] / 2, NA_real_)
  ax <- rep.int(perAge, nCol)
  first <- seq.int(1L, by = nAge, length.out = nCol)
  if (nAge > 1L && rule != "midpoint" && age[1L] == 0 && nx[1L] == 1) {
    m0 <- mx[first]
    male <- rep_len(sex == "male", nCol)
    if (rule == "hmd") {
      ax[first] <- ifelse(male,
        ifelse(m0 < 0.02300, 0.14929 - 1.99545 * m0,
               ifelse(m0 < 0.08307, 0.02832 + 3.26021 * m0, 0.29915)),
        ifelse(m0 < 0.01724, 0.14903 - 2.05527 * m0,
               ifelse(m0 < 0.06891, 0.04667 + 3.88089 * m0, 0.31411)))
    } else {
      high <- m0 >= 0.107
      ax[first] <- ifelse(male, ifelse(high, 0.330, 0.045 + 2.684 * m0),
                          ifelse(high, 0.350, 0.053 + 2.800 * m0))
      if (nAge > 2L && age[2L] == 1 && nx[2L] == 4)
        ax[first + 1L] <- ifelse(male, ifelse(high, 1.352, 1.651 - 2.816 * m0),
                                 ifelse(high, 1.361, 1.522 - 1.518 * m0))
    }
  }
  open <- first + (nAge - 1L)
  ax[open] <- 1 / mx[open]
  ax
}

