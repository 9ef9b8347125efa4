# Reading and checking the inputs shared by every function: numbers,
# shapes, ages and widths, ax, and the names of tables and ages in messages.

# Ages and tables of a vector or matrix of rates, c(nAge, nCol), checked.
# The kernel indexes with int: 2147483647 is .Machine$integer.max.
rateShape <- function(mx, name) {
  dims <- dim(mx)
  if (length(dims) > 2L)
    stop("Argument '", name, "' must be a matrix or a vector, got ",
         shapeOf(mx), ".", call. = FALSE)
  shape <- if (length(dims) == 2L) dims else c(length(mx), 1L)
  if (shape[1L] < 1L)
    stop("Argument '", name, "' must have at least one age (row), got ",
         shapeOf(mx), ".", call. = FALSE)
  if (length(mx) > 2147483647)
    stop("Argument '", name, "' must have at most 2147483647 values, got ",
         format(length(mx), scientific = FALSE), ".", call. = FALSE)
  shape
}

noDots <- function(...) {
  if (...length())
    stop("Unknown argument", if (...length() > 1L) "s", ": ",
         paste(names(list(...)), collapse = ", "),
         ". See ?lifeTable for the arguments.", call. = FALSE)
}

checkRadix <- function(radix) {
  if (!is.numeric(radix) || is.object(radix) || length(radix) != 1L ||
      is.na(radix) || !is.finite(radix) || radix <= 0)
    stop("Argument 'radix' must be one positive, finite number, such as ",
         "100000; got ", if (is.numeric(radix) && length(radix) == 1L)
           format(radix) else kindOf(radix), ".", call. = FALSE)
  as.double(radix)
}

# Ages and widths of one grid: each given, or one made from the other.
# `table` names the table in the messages of the data.frame method, whose
# widths and ages are its columns 'n' and 'age'.
ageGrid <- function(age, nx, ageNames, nAge, table = NULL) {
  if (!is.null(nx)) {
    checkNumbers(nx, "nx")
    if (is.logical(nx)) nx <- as.double(nx)
    if (length(nx) == 1L && nAge > 2L) nx <- rep.int(nx, nAge - 1L)
    if (length(nx) != nAge && length(nx) != nAge - 1L)
      stop("Argument 'nx' must have ", nAge, " or ", values(nAge - 1L),
           " (one width per age; the open interval's may be left ",
           "out) or one for every closed interval, got ", length(nx), ".",
           call. = FALSE)
    nx <- as.double(nx)
  }
  if (is.null(age) && !is.null(ageNames)) age <- agesFromLabels(ageNames)
  if (is.null(age)) {
    if (is.null(nx))
      stop("Ages are unknown: pass 'age' (the start of each interval) or ",
           "'nx' (the widths), or give 'mx' row names such as \"0\", ",
           "\"1-4\", \"85+\".", call. = FALSE)
    checkWidths(nx, nAge, NULL)
    # Plain double sums, in age order.
    age <- Reduce(`+`, nx[seq_len(nAge - 1L)], 0, accumulate = TRUE)
  } else {
    checkNumbers(age, "age")
    if (length(age) != nAge)
      stop("Argument 'age' must have ", values(nAge), ", one per age of ",
           "'mx', got ", length(age), ".", call. = FALSE)
    age <- as.double(age)
    bad <- which(!is.finite(age))
    if (length(bad))
      stop("Argument 'age' must hold finite numbers; age ", bad[1L],
           " is ", format(age[bad[1L]]), ".", call. = FALSE)
    up <- age[-1L] > age[-nAge]
    if (!all(up)) {
      k <- which(!up)[1L] + 1L
      stop("Ages must increase strictly: age ", format(age[k]),
           " comes after age ", format(age[k - 1L]), ".", call. = FALSE)
    }
    fromAge <- age[-1L] - age[-nAge]
    if (is.null(nx)) {
      nx <- fromAge
    } else {
      checkWidths(nx, nAge, age, table)
      off <- abs(nx[seq_len(nAge - 1L)] - fromAge) > 1e-8 * pmax(1, abs(age[-1L]))
      if (any(off)) {
        k <- which(off)[1L]
        stop(if (is.null(table)) "Arguments 'nx' and 'age' disagree: " else
               paste0("Columns 'n' and 'age' disagree in ", table, ": "),
             "the interval from age ", format(age[k]), " has width ",
             format(nx[k]), " but the next age is ", format(age[k + 1L]), ".",
             if (is.null(table)) " Pass one of them.", call. = FALSE)
      }
    }
  }
  if (is.null(nx)) nx <- numeric(0)
  list(age = age, nx = nx)
}

# "0", "1-4", "85+", "[5,10)" and the like: the leading number is the age.
agesFromLabels <- function(labels) {
  hit <- regmatches(labels, regexpr("^[[:space:][]*[0-9]+(\\.[0-9]+)?", labels))
  if (length(hit) != length(labels)) return(NULL)
  as.double(gsub("[[:space:][]", "", hit))
}

checkWidths <- function(nx, nAge, age, table = NULL) {
  closed <- nx[seq_len(nAge - 1L)]
  bad <- which(!(closed > 0 & closed < Inf))
  if (length(bad)) {
    k <- bad[1L]
    stop(if (is.null(table)) "Argument 'nx'" else "Column 'n'",
         " must hold positive, finite widths for every closed interval; ",
         if (!is.null(table)) paste0(table, ", "), "the interval ",
         if (is.null(age)) paste("number", k) else paste("from age", format(age[k])),
         " has ", format(closed[k]), ".",
         if (is.null(table)) " (Ages passed as widths? Pass them as 'age'.)",
         call. = FALSE)
  }
}

# Checks shared with the decompositions. min() skips the logical vector a
# comparison would allocate.
checkRates <- function(mx, where) {
  if (length(mx) && isTRUE(suppressWarnings(min(mx, na.rm = TRUE)) < 0)) {
    k <- which(mx < 0)[1L]
    stop("Rates must not be negative: ", where(k), " has mx = ",
         format(mx[k]), ".", call. = FALSE)
  }
}

# Given a values must lie in [0, n] in every closed interval. n recycles
# down the tables; the open interval's a must not be tested (0, Inf or NA
# there do for n).
checkAx <- function(ax, n, where, subject = "Argument 'ax'") {
  if ((length(ax) && isTRUE(suppressWarnings(min(ax, na.rm = TRUE)) < 0)) ||
      any(ax > n, na.rm = TRUE)) {
    k <- which(ax < 0 | ax > n)[1L]
    stop(subject, " must lie between 0 and the interval's width n in ",
         "every closed interval: ", where(k), " has ax = ", format(ax[k]),
         " with n = ", format(n[(k - 1L) %% length(n) + 1L]), ".",
         call. = FALSE)
  }
}

# The rule name, or the checked numbers, of an ax argument.
axSource <- function(ax, mx, nAge, nCol, isMatrix, tableNames, like = "mx",
                     name = "ax") {
  if (is.character(ax)) return(matchAxRule(ax, name))
  checkNumbers(ax, name)
  axDims <- dim(ax)
  fits <- if (length(axDims) == 2L) {
    isMatrix && identical(axDims, c(nAge, nCol))
  } else {
    length(ax) == nAge || (length(ax) == 1L && nAge > 1L)
  }
  if (!fits)
    stop("Argument '", name, "' must be ",
         if (isMatrix) paste0("a ", nAge, " x ", nCol, " matrix like '", like, "', "),
         "a vector of ", values(nAge), " (one per age), one value for every ",
         "closed interval, or a rule name; got ", shapeOf(ax), ".",
         call. = FALSE)
  axNames <- if (length(axDims) == 2L) colnames(ax)
  if (!is.null(axNames) && !is.null(tableNames) && !identical(axNames, tableNames))
    stop("Arguments '", name, "' and '", like, "' must have the same column names: column ",
         which(axNames != tableNames)[1L], " is '",
         axNames[which(axNames != tableNames)[1L]], "' in '", name, "' but '",
         tableNames[which(axNames != tableNames)[1L]], "' in '", like, "'.",
         call. = FALSE)
  ax
}

# "table 'males', age 5" for element k of an nAge x nCol matrix.
tableAge <- function(k, nAge, ids, age, label = NULL) {
  t <- (k - 1L) %/% nAge + 1L
  r <- (k - 1L) %% nAge + 1L
  who <- if (!is.null(label)) label(t) else if (is.null(ids)) "the table" else
    if (is.character(ids)) paste0("table '", ids[t], "'") else paste("table", t)
  paste0(who, ", age ", format(age[r]))
}

byLabel <- function(byValues, t) {
  if (!length(byValues)) return("the table")
  paste0("table ", paste0(names(byValues), " = ",
                          vapply(byValues, function(v) format(v[t]), ""),
                          collapse = ", "))
}


# Numbers are double or integer vectors without a class (AsIs aside); a
# logical vector of NAs is missing numbers. Anything else is refused here:
# is.numeric() is FALSE for factors and dates, and TRUE for classed numbers
# such as integer64 or difftime, whose doubles mean something else.
checkNumbers <- function(x, name, column = FALSE, of = "mx") {
  if (isNumbers(x)) return(invisible())
  stop(if (column) paste0("Column '", name, "' of argument '", of, "'")
       else paste0("Argument '", name, "'"),
       " must be numeric (double or integer), got ", kindOf(x),
       if (inherits(x, "integer64")) "; convert it with as.numeric() first",
       if (is.data.frame(x)) paste0("; pass one of its columns, such as data$",
                                    name, ", or pass the data frame to lifeTable()"),
       ".", call. = FALSE)
}

isNumbers <- function(x) {
  (!is.object(x) || all(oldClass(x) == "AsIs")) &&
    (is.numeric(x) || (is.logical(x) && all(is.na(x))))
}

kindOf <- function(x) {
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return("a factor")
  if (inherits(x, "integer64")) return("an integer64 vector")
  if (is.object(x)) return(paste0("an object of class '", class(x)[1L], "'"))
  if (is.null(x)) return("NULL")
  if (is.list(x)) return("a list")
  paste("a", typeof(x), "vector")
}

values <- function(n) paste(n, if (n == 1) "value" else "values")

shapeOf <- function(x) {
  dims <- dim(x)
  if (length(dims) < 2L) return(paste("a vector of", values(length(x))))
  kind <- if (length(dims) == 2L) "matrix" else "array"
  paste("a", paste(dims, collapse = " x "), kind)
}

# With a x m > 1 in a closed interval, q would pass 1 and every later
# survivor turn negative. ax and mx are column-major values of whole tables,
# width the widths of one table's ages (Inf for the open interval, where a is
# 1/m by definition); width recycles down the tables.
checkAxRates <- function(ax, mx, width, where) {
  over <- ax * mx > 1 & width < Inf
  if (!any(over, na.rm = TRUE)) return(invisible())
  k <- which(over)[1L]
  stop("The years lived in the interval by those who die, ax, must stay ",
       "below 1/mx in every closed interval: ", where(k), " has ax = ",
       format(ax[k]), " with mx = ", format(mx[k]), ", so ax must be below ",
       format(1 / mx[k]), ". Close the table at a lower open age or give ",
       "ax for these ages.", call. = FALSE)
}
