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
ageGrid <- function(age, nx, ageNames, nAge, table = NULL, others = 0L) {
  if (!is.null(nx)) {
    checkNumbers(nx, "nx")
    if (is.logical(nx)) nx <- as.double(nx)
    if (length(nx) == 1L && nAge > 2L) nx <- rep.int(nx, nAge - 1L)
    if (length(nx) != nAge && length(nx) != nAge - 1L)
      stop("Argument 'nx' must have ", nAge, " or ", values(nAge - 1L),
           " (one width per age; the open interval's may be left out) ",
           "or one for every closed interval; got ", length(nx), ".",
           call. = FALSE)
    nx <- as.double(nx)
  }
  named <- FALSE
  if (is.null(age) && !is.null(ageNames)) {
    fromNames <- agesFromLabels(ageNames)
    named <- !anyNA(fromNames)
    if (named) age <- fromNames
  }
  if (is.null(age)) {
    if (is.null(nx))
      stop("Ages are unknown: pass 'age' (the start of each interval) or ",
           "'nx' (the widths), or give 'mx' row names such as \"0\", ",
           "\"1-4\", \"85+\".", call. = FALSE)
    checkWidths(nx, nAge, NULL)
    age <- agesOfWidths(nx, nAge)
  } else {
    age <- readAges(age, "age")
    if (length(age) != nAge)
      stop("Argument 'age' must have ", values(nAge), ", one per age of ",
           "'mx'; got ", length(age), ".", call. = FALSE)
    if (!all(is.finite(age))) {
      bad <- which(!is.finite(age))[1L]
      stop("Argument 'age' must hold finite numbers; age ", bad,
           " is ", format(age[bad]), ".", call. = FALSE)
    }
    # Between finite doubles, b - a > 0 exactly when b > a.
    fromAge <- age[-1L] - age[-nAge]
    if (!all(fromAge > 0)) checkIncreasing(age)
    if (is.null(nx)) {
      nx <- fromAge
      # Only widths that narrow somewhere can fall back: one pass, nothing
      # allocated, for the usual tables.
      if (is.unsorted(fromAge))
        warnFallBack(fromAge, age, if (named) "the names of the rates" else
          table, others, is.null(table))
    } else {
      checkWidths(nx, nAge, age, table)
      checkWidthsFit(nx, age, fromAge, table)
    }
  }
  if (is.null(nx)) nx <- numeric(0)
  # A finite width for the last age would make a closed interval the open
  # one: the table would lose every age after it without a word.
  if (length(nx) == nAge && nAge > 1L && is.finite(nx[nAge]))
    checkOpenWidth(nx[nAge], age, table)
  list(age = age, nx = nx)
}

# The widths given for the last age of tables of ages `age` must be Inf or
# NA: the last row of a table is its open interval. `table` labels the
# table of the first width (NULL for the argument 'nx'), `label(t)` that
# of width t when there are more.
checkOpenWidth <- function(open, age, table = NULL, label = NULL) {
  # One pass; finite widths compared one by one only to name the first.
  if (!length(open) || !any(is.finite(open))) return(invisible())
  k <- which(is.finite(open))[1L]
  last <- format(age[length(age)])
  stop("The last row of each table must be its open interval (n = Inf, NA ",
       "or no width given): ",
       if (is.null(table)) "'nx' gives the last age, " else
         paste0(if (is.null(label)) table else label(k), ", age "),
       last, ", width ", format(open[k]),
       if (!is.null(table)) " in column 'n'", ". If the data stop short ",
       "of the oldest ages, give them up to the open interval (lifeTable() ",
       "can then cut the table there with openAge = ", last, "), or make ",
       "age ", last, " the open interval (n = Inf; lifeTable() can extend ",
       "the table with closeout = \"kannisto\").", call. = FALSE)
}

# Widths taken from the ages that widen and narrow again, as when an age is
# missing (1, 2, 1 in single years; 5, 10, 5 in five-year groups): a run of
# equal widths that is wider than the width before it and than the width
# after it. Widths that only widen, as in abridged tables (1, 4, 5, 5, ...),
# or only narrow (a first group 0-14 before five-year groups) pass; so does
# the last closed width, which has none after it. Ten-year groups between
# five-year ones are told apart from a missing age only by widths given.
# Equal means within the rounding that checkWidthsFit() allows. The result:
# the first and last interval of each wide run (NULL when there is none).
fallBacks <- function(width, age) {
  k <- length(width)
  if (k < 3L) return(NULL)
  step <- width[-1L] - width[-k]
  tol <- 1e-8 * pmax(1, abs(age[2:k]))
  sign <- (step > tol) - (step < -tol)
  turns <- which(sign != 0L)
  s <- sign[turns]
  peak <- which(s == -1L & c(FALSE, s[-length(s)] == 1L))
  if (!length(peak)) return(NULL)
  # The first and last interval of each wide run.
  list(start = turns[peak - 1L] + 1L, end = turns[peak])
}

# The warning for widths taken from the ages that fall back: the ages of
# the first wide run with the intervals on either side, and where the next
# ones start. `table` labels the grid's first table (NULL for 'age'),
# `others` counts the other tables of its ages; `asArgument` says that the
# widths would be given as 'nx' rather than in a column 'n'.
warnFallBack <- function(width, age, table = NULL, others = 0L,
                         asArgument = is.null(table)) {
  falls <- fallBacks(width, age)
  if (is.null(falls)) return(invisible())
  shown <- (falls$start[1L] - 1L):(falls$end[1L] + 1L)
  each <- function(x) vapply(x, format, "")
  warning("Widths taken from the ages widen and narrow again at age ",
          format(age[falls$start[1L]]),
          if (is.null(table)) " in 'age'" else paste0(" in ", table),
          if (others > 0L) paste0(" (and ", others, " more table",
                                  if (others > 1L) "s", " with its ages)"),
          ": ages ", paste(each(age[shown]), collapse = ", "),
          " start intervals of ", paste(each(width[shown]), collapse = ", "),
          " years",
          if (length(falls$start) > 1L)
            paste0("; again at age", if (length(falls$start) > 2L) "s", " ",
                   paste(each(age[falls$start[-1L]]), collapse = ", ")),
          ". If an age is missing, add it; if the wider interval is meant, ",
          "give the widths ", if (asArgument) "as 'nx'" else
            "in a column 'n' (Inf or NA for the open interval)", ".",
          call. = FALSE)
}

# The start of each of nAge intervals of widths nx, from 0: plain double
# sums in age order, in a scalar loop (Reduce() calls `+` through R for
# each age).
agesOfWidths <- function(nx, nAge) {
  age <- numeric(nAge)
  a <- 0
  for (r in seq_len(nAge - 1L)) age[r + 1L] <- a <- a + nx[r]
  age
}

checkIncreasing <- function(age) {
  nAge <- length(age)
  up <- age[-1L] > age[-nAge]
  if (!all(up)) {
    k <- which(!up)[1L] + 1L
    stop("Ages must increase strictly: age ", format(age[k]),
         " comes after age ", format(age[k - 1L]), ".", call. = FALSE)
  }
}

# Widths given with ages must match the ages' differences (to rounding).
checkWidthsFit <- function(nx, age, fromAge, table) {
  nAge <- length(age)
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

# "0", "1-4", "85+", "[5,10)" and the like: the leading number is the age;
# NA for a label that does not start with one. Each distinct label is read
# once, so a long column of repeated labels costs little.
agesFromLabels <- function(labels) {
  if (is.factor(labels)) {
    return(agesFromLabels(levels(labels))[as.integer(labels)])
  }
  labels <- as.character(labels)
  distinct <- unique(labels)
  at <- regexpr("^[[:space:][]*[0-9]+(\\.[0-9]+)?", distinct)
  found <- !is.na(at) & at > 0L
  ages <- rep.int(NA_real_, length(distinct))
  ages[found] <- as.double(gsub("[[:space:][]", "", regmatches(distinct, at)))
  if (length(distinct) == length(labels)) ages else ages[match(labels, distinct)]
}

# Ages as numbers, or as labels (character or factor) such as "0", "1-4",
# "85+" read by their leading number. NA stays NA for the caller to judge.
readAges <- function(age, name = "age", column = FALSE) {
  if (is.double(age) && is.null(attributes(age))) return(age)
  if (is.factor(age) || (is.character(age) && !is.object(age))) {
    ages <- agesFromLabels(age)
    bad <- which(is.na(ages) & !is.na(age))
    if (length(bad))
      stop(if (column) paste0("Column '", name, "' of argument 'mx'") else
             paste0("Argument '", name, "'"),
           " must hold numbers or age labels that start with one, such as ",
           "\"0\", \"1-4\", \"85+\"; ", if (column) "row " else "value ",
           bad[1L], " is \"", as.character(age[bad[1L]]), "\".", call. = FALSE)
    return(ages)
  }
  checkNumbers(age, name, column)
  as.double(age)
}

# Closed widths must be positive and finite, NA included: a missing width
# would leave every later age unknown.
checkWidths <- function(nx, nAge, age, table = NULL) {
  closed <- nx[seq_len(nAge - 1L)]
  ok <- closed > 0 & closed < Inf
  bad <- which(is.na(ok) | !ok)
  if (length(bad)) {
    k <- bad[1L]
    # Without ages, the interval starts where the widths before it end.
    from <- if (is.null(age)) Reduce(`+`, closed[seq_len(k - 1L)], 0) else age[k]
    stop(if (is.null(table)) "Argument 'nx'" else "Column 'n'",
         " must hold positive, finite widths for every closed interval; ",
         if (!is.null(table)) paste0(table, ", "), "the interval from age ",
         format(from), if (is.null(age)) paste0(" (number ", k, ")"),
         " has ", format(closed[k]), ".",
         if (is.null(table) && is.null(age))
           " (Ages passed as widths? Pass them as 'age'.)",
         call. = FALSE)
  }
}

# Checks shared with the decompositions. min() and max() skip the logical
# vector a comparison would allocate; the extra Inf and -Inf stand for no
# values without a warning.
checkRates <- function(mx, where) {
  if (min(mx, Inf, na.rm = TRUE) < 0) {
    k <- which(mx < 0)[1L]
    stop("Rates must not be negative: ", where(k), " has mx = ",
         format(mx[k]), ".", call. = FALSE)
  }
}

# Given a values must lie in [0, n] in every closed interval. n recycles
# down the tables; the open interval's a must not be tested (0, Inf or NA
# there do for n).
checkAx <- function(ax, n, where, subject = "Argument 'ax'") {
  # All within the narrowest width: no need to compare one by one (nor to
  # allocate the comparison).
  low <- min(ax, Inf, na.rm = TRUE) < 0
  if (!low && max(ax, -Inf, na.rm = TRUE) <= min(n, Inf, na.rm = TRUE)) return()
  if (low || any(ax > n, na.rm = TRUE)) {
    k <- which(ax < 0 | ax > n)[1L]
    width <- n[(k - 1L) %% length(n) + 1L]
    # Digits enough to tell an ax a few units in the last place above n.
    close <- format(ax[k]) == format(width)
    stop(subject, " must lie between 0 and the interval's width n in ",
         "every closed interval: ", where(k), " has ax = ",
         if (close) apart(ax[k], width) else format(ax[k]), " with n = ",
         if (close) apart(width, ax[k]) else format(width), ".", call. = FALSE)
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
  paste0(if (!is.null(label)) label(t) else tableLabel(ids, t), ", age ",
         format(age[r]))
}

# "table 'males'", "table 3", or "the table" for a single one (ids NULL).
tableLabel <- function(ids, t) {
  if (is.null(ids)) "the table" else
    if (is.character(ids)) paste0("table '", ids[t], "'") else paste("table", t)
}

byLabel <- function(byValues, t) {
  if (!length(byValues)) return("the table")
  # The tables of a matrix lifeTable() result are numbered or named in one
  # column 'table': name them as lifeTable() itself does.
  if (identical(names(byValues), "table")) {
    v <- byValues$table[t]
    return(if (is.numeric(v)) paste("table", format(v))
           else paste0("table '", as.character(v), "'"))
  }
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
  # An empty vector where one value is wanted: its type would mislead.
  if (!length(x)) return(if (isNumbers(x)) "none"
                         else paste("an empty", typeof(x), "vector"))
  paste(withArticle(typeof(x)), "vector")
}

# Names of measures as given, matched to `choices`: exactly, or else in any
# case when only one choice reads so ("h" is "H", "EDAGGER" "edagger"); NA
# where neither holds. `x` is a character vector.
matchNames <- function(x, choices) {
  hit <- match(x, choices)
  folded <- tolower(choices)
  loose <- match(tolower(x), folded)
  unique <- !folded %in% folded[duplicated(folded)]
  take <- is.na(hit) & !is.na(loose)
  take[take] <- unique[loose[take]]
  hit[take] <- loose[take]
  choices[hit]
}

withArticle <- function(word) {
  paste(if (grepl("^[aeiou]", word)) "an" else "a", word)
}

values <- function(n) paste(n, if (n == 1) "value" else "values")

shapeOf <- function(x) {
  dims <- dim(x)
  if (length(dims) < 2L) return(paste("a vector of", values(length(x))))
  kind <- if (length(dims) == 2L) "matrix" else "array"
  paste("a", paste(dims, collapse = " x "), kind)
}

# With a x m > 1 in a closed interval, q = n m / ((n - a) m + 1) passes 1,
# p turns negative and so do all later survivors; at a x m = 1 exactly q is
# 1 (all die in the interval), which stays legitimate. A rate that is
# infinite, or so large that n m overflows, makes q NaN or infinite. ax and
# mx are column-major values of whole tables, width the widths of one
# table's ages (Inf or NA for the open interval, where a is 1/m by
# definition and any rate, Inf included, is fine) or of all of them; width
# recycles down the tables. NA rates and NA given a are not errors.
checkAxRates <- function(ax, mx, width, where) {
  qx <- (width * mx) / (((width - ax) * mx) + 1)
  qx[rep_len(is.na(width) | width == Inf, length(qx))] <- 1
  checkQx(qx, ax, mx, width, where)
}

# ---- long data and counts ---------------------------------------------------

# The columns of a life table, as input or result: 'by' may not name them.
resultColumns <- c("table", "age", "n", "mx", "deaths", "exposure", "ax",
                  "qx", "px", "lx", "dx", "Lx", "Tx", "ex", "ex_se",
                  "ex_lower", "ex_upper")

# The bounds of ex at each of several levels, such as ex_lower_95 and
# ex_upper_99.8 (the level in percent), or ex_lower and ex_upper of one.
boundPattern <- "^ex_(lower|upper)(_[0-9.e+-]+)?$"

# The interval columns among `nm`, in the order lifeTable() writes them:
# ex_se, then the lower and upper bound of each level in the order of its
# first bound in `nm`.
intervalColumns <- function(nm) {
  suffix <- unique(sub("^ex_(lower|upper)", "", nm[grepl(boundPattern, nm)]))
  want <- c("ex_se", paste0(c("ex_lower", "ex_upper"), rep(suffix, each = 2L)))
  want[want %in% nm]
}

# The levels whose two bounds are both among `nm`: "" for ex_lower and
# ex_upper, "_95" for ex_lower_95 and ex_upper_95, in order.
boundSuffixes <- function(nm) {
  suffix <- unique(sub("^ex_(lower|upper)", "", nm[grepl(boundPattern, nm)]))
  suffix[paste0("ex_lower", suffix) %in% nm & paste0("ex_upper", suffix) %in% nm]
}

# The key columns named by 'by', checked: columns of the data, each named
# once, none of the life table's own (`taken`), each a plain vector whose
# values can be matched.
checkBy <- function(by, data, taken = resultColumns) {
  if (is.null(by)) return(character(0))
  if (!is.character(by) || is.object(by) || anyNA(by))
    stop("Argument 'by' must name columns of the data (a character vector), ",
         "got ", kindOf(by), ".", call. = FALSE)
  twice <- by[duplicated(by)]
  if (length(twice))
    stop("Argument 'by' must name each column once; '", twice[1L],
         "' comes more than once.", call. = FALSE)
  # by holds no name twice: no need for setdiff() and intersect().
  unknown <- by[!by %in% names(data)]
  if (length(unknown))
    stop("Argument 'by' names columns that the data do not have: ",
         paste0("'", unknown, "'", collapse = ", "), ".", call. = FALSE)
  clash <- by[by %in% taken | grepl(boundPattern, by)]
  if (length(clash))
    stop("Argument 'by' must not name a column that the life table reads or ",
         "writes (", paste0("'", unique(taken), "'", collapse = ", "),
         "); got '", clash[1L], "'. Copy it to a column of another name ",
         "and pass that name.", call. = FALSE)
  for (col in by) {
    x <- .subset2(data, col)
    if (!is.atomic(x) || !is.null(dim(x)))
      stop("Column '", col, "' named in 'by' must be a vector of keys ",
           "(numbers, text, a factor, dates or logical values), got ",
           if (is.atomic(x)) shapeOf(x) else kindOf(x), ".", call. = FALSE)
  }
  by
}

# The column of the ages: 'age', else the one column called so in other
# case, such as "Age" in the Human Mortality Database's files.
ageColumn <- function(data) {
  hit <- columnAnyCase(data, "age")
  if (!is.null(hit)) return(hit)
  stop("Argument 'mx' must have a column 'age'; its columns are ",
       paste0("'", names(data), "'", collapse = ", "), ".", call. = FALSE)
}

# The column `name`, else the one column of that name in other case ("Age",
# "Sex"); NULL when there is none (or more than one in other cases).
columnAnyCase <- function(data, name) {
  if (name %in% names(data)) return(name)
  hit <- names(data)[tolower(names(data)) == name]
  if (length(hit) == 1L) hit
}

# A numeric column as a plain double vector; NULL when the data lack it.
numberColumn <- function(data, name) {
  x <- .subset2(data, name)
  if (is.null(x)) return(NULL)
  checkNumbers(x, name, column = TRUE)
  if (is.double(x) && is.null(attributes(x))) x else as.double(x)
}

# "table pop = A, age 5" for row k of long data with key columns `keys`.
rowWhere <- function(keys, ages, k) {
  paste0(byLabel(lapply(keys, function(x) x[k]), 1L), ", age ",
         format(ages[k]))
}

# Counts checked, and the rates they give. Deaths must not be negative nor
# infinite, exposure positive and finite; NA in either leaves that rate NA.
# Rates given as well must be exactly deaths / exposure, as in a result of
# lifeTable(), where both counts are known; where one is NA the rate given
# stands, as at the ages a closeout fitted or an open age set lower.
# `what(name)` words an input in messages ("Column 'deaths'"),
# `where(k)` names the table and age of value k.
ratesFromCounts <- function(mx, deaths, exposure, what, where, zeroOk = FALSE) {
  # Each check one pass without NAs (min() and max() allocate nothing);
  # the values are compared one by one only to find a fault.
  if (!is.null(deaths) && (anyNA(deaths) || (length(deaths) &&
                           (min(deaths) < 0 || max(deaths) == Inf)))) {
    bad <- which(deaths < 0 | deaths == Inf)
    if (length(bad))
      stop(what("deaths"), " must hold counts that are not negative and ",
           "finite: ", where(bad[1L]), " has ", format(deaths[bad[1L]]),
           " deaths.", call. = FALSE)
  }
  if (!is.null(exposure) && (anyNA(exposure) || (length(exposure) &&
                             (min(exposure) <= 0 || max(exposure) == Inf)))) {
    bad <- which(!(exposure > 0 & exposure < Inf))
    # With a closeout (`zeroOk`), no one exposed and no deaths may be ages
    # the closeout replaces; it checks that they are.
    if (zeroOk && length(bad) && !is.null(deaths))
      bad <- bad[!(exposure[bad] == 0 & deaths[bad] %in% 0)]
    if (length(bad)) {
      k <- bad[1L]
      # No one exposed and no one dead, as at the top of the HMD's files:
      # ages a closeout would replace.
      empty <- !zeroOk && exposure[k] %in% 0 && !is.null(deaths) && deaths[k] %in% 0
      stop(what("exposure"), " must hold person-years that are positive and ",
           "finite: ", where(k), " has exposure ",
           format(exposure[k]), ". Merge such ages into a wider ",
           "interval (its width in the column 'n', or in 'nx'), ",
           if (empty) paste0("pass closeout = \"hmd\" or \"kannisto\", which ",
                             "replaces the rates of the oldest ages by fitted ones, "),
           "or close the table at a lower age.",
           call. = FALSE)
    }
  }
  if (is.null(deaths) || is.null(exposure)) return(mx)
  rates <- deaths / exposure
  if (is.null(mx)) return(rates)
  if (!anyNA(mx) && !anyNA(rates) && all(mx == rates)) return(mx)
  bad <- which(mx != rates | (is.na(mx) & !is.na(rates)))
  if (length(bad)) {
    k <- bad[1L]
    stop(what("mx"), " must hold exactly deaths / exposure when all three ",
         "are given: ", where(k), " has mx = ", apart(mx[k], rates[k]),
         " but ", format(deaths[k]), " / ", format(exposure[k]), " = ",
         apart(rates[k], mx[k]), ". ",
         if (startsWith(what("mx"), "Argument"))
           "Pass mx = deaths / exposure, or leave out 'exposure'." else
           "Leave out the rates to have them computed from the counts.",
         call. = FALSE)
  }
  mx
}

# With intervals, an NA exposure is refused as an NA count of deaths is
# (the rate behind it is unknown, so would be the table's intervals); with
# ci = "none" it leaves its table NA, as an NA rate does. One pass per grid.
checkExposureKnown <- function(grids, opts) {
  if (opts$ci == "none") return(invisible())
  for (g in grids) {
    if (!anyNA(g$exposure)) next
    k <- which(is.na(g$exposure))[1L]
    stop(opts$what("exposure"), " must not hold NA when intervals are ",
         "asked for: ", g$where(k), " has exposure = NA. Pass ci = \"none\" ",
         "for no intervals.", call. = FALSE)
  }
}

# The inputs of a life table from long data, read and checked before
# anything is grouped: key columns, ages, widths, rates (or counts), ax (the
# column, one number or a rule; NULL when not given) and the column 'sex'
# where a rule needs it and no `sex` is given. `names` are the arguments
# that messages name: the data, ax and sex as the caller calls them.
readLong <- function(data, by, ax, sex,
                     names = list(mx = "mx", ax = "ax", sex = "sex"), zeroOk = FALSE) {
  noAx <- is.null(ax)
  ageCol <- ageColumn(data)
  sexCol <- columnAnyCase(data, "sex")
  # The data frame method writes no column 'table': it may be a key.
  by <- checkBy(by, data, c(resultColumns[-1L], ageCol))
  ages <- readAges(.subset2(data, ageCol), ageCol, column = TRUE)
  if (anyNA(ages))
    stop("Column '", ageCol, "' must not hold NA, found at row ",
         which(is.na(ages))[1L], ".", call. = FALSE)
  counts <- lapply(c(deaths = "deaths", exposure = "exposure"),
                   function(col) numberColumn(data, col))
  mx <- numberColumn(data, "mx")
  hasCounts <- !is.null(counts$deaths) && !is.null(counts$exposure)
  # Probabilities stand in for rates that are not there (or not at every
  # age, as in tables that give mx only in the open interval).
  qx <- if (!hasCounts && "qx" %in% names(data) && (is.null(mx) || anyNA(mx)))
    numberColumn(data, "qx")
  if (is.null(mx) && !hasCounts && is.null(qx))
    stop("Argument '", names$mx, "' must have a column 'mx' of rates, or columns ",
         "'deaths' and 'exposure', or a column 'qx' of probabilities of dying; ",
         "its columns are ", paste0("'", names(data), "'", collapse = ", "),
         ".", call. = FALSE)
  mx <- ratesFromCounts(mx, counts$deaths, counts$exposure,
                        function(name) paste0("Column '", name, "'"),
                        function(k) rowWhere(data[by], ages, k), zeroOk)
  useColumn <- noAx && "ax" %in% names(data)
  rule <- if (useColumn) NULL else if (noAx) "midpoint" else
    if (is.character(ax)) matchAxRule(ax, names$ax)
  axNumber <- if (!noAx && is.null(rule)) oneAx(ax, names)
  # The values of a sex given now, their number once the tables are known.
  if (!is.null(sex)) matchSex(sex, length(sex), NULL, names$sex)
  needSex <- is.null(sex) && !is.null(rule) && !rule %in% sexlessRules &&
    !is.null(sexCol)
  c(list(by = by, age = ages, n = numberColumn(data, "n"), mx = mx,
         ax = if (useColumn) numberColumn(data, "ax"), axNumber = axNumber,
         rule = rule,
         sexColumn = if (needSex) as.character(.subset2(data, sexCol)),
         sexName = sexCol, qx = qx,
         ex = if (!is.null(qx)) numberColumn(data, "ex")),
    counts)
}

# ---- rates from qx -------------------------------------------------------------

# The rates of a grid whose data give qx (and `mx` NULL, or the data's
# column with NA at some ages): in each closed interval the m that gives q
# with the interval's a, m = q / (n - (n - a) q); in the open interval the
# data's mx, else 1 / ex. A rule's a comes from the rates: the midpoint
# rule's does not depend on them, the hmd and cd rules' a0 (and 4a1) on
# m0 alone, which is solved for first. The grid's `qx` and `ex` are
# dropped; its `mx` holds the rates.
gridRatesFromQx <- function(g) {
  nAge <- g$nAge
  nTab <- length(g$tables)
  open <- seq.int(nAge, by = nAge, length.out = nTab)
  q <- g$qx
  width <- g$n
  closed <- q
  closed[open] <- 0
  # One pass each without a fault; NA leaves its table NA, as an NA rate.
  if (min(closed, Inf, na.rm = TRUE) < 0 || max(closed, -Inf, na.rm = TRUE) >= 1) {
    k <- which(closed < 0 | closed >= 1)[1L]
    stop("Column 'qx' must lie between 0 and 1, and below 1 in every closed ",
         "interval (all die only in the open interval): ", g$where(k),
         " has qx = ", format(q[k]), ".",
         if (isTRUE(q[k] == 1)) paste0(" Close the table at age ",
                                       format(g$age[(k - 1L) %% nAge + 1L]),
                                       ", or give a smaller qx there."),
         # Published tables often give 1000 qx.
         if (isTRUE(q[k] > 1)) paste0(" Probabilities per 1000 or per ",
                                      "100000 must be divided by that number ",
                                      "first."),
         call. = FALSE)
  }
  if (is.null(g$rule)) {
    a <- g$ax
    if (length(a) != length(q)) a <- rep.int(a, nTab)
    a[open] <- 0
    checkAx(a, width, g$where)
  } else {
    a <- ruleAxFromQx(g, q, open, nTab)
  }
  m <- q / (width - (width - a) * q)
  m[open] <- openRates(g, open)
  g$mx <- m
  g$qx <- g$ex <- NULL
  g
}

# The a values of a rule for a grid given by qx: nAge x nTab values (those
# of the open intervals unused). The rules whose a depends on the rate at
# every age need the rates first: "constant" has them exactly, the force
# -log(1 - q) / n, whose a gives q back; "un" (Greville's a from the rates
# of each interval and its neighbours) starts from them and takes
# m = q / (n - (n - a) q) and the rule's a in turn until a no longer
# changes (each step shrinks the change by about (n m)^2 / 12).
ruleAxFromQx <- function(g, q, open, nTab) {
  nAge <- g$nAge
  rates <- numeric(nAge * nTab)
  everyAge <- g$rule %in% c("constant", "un")
  width <- if (everyAge) rep.int(g$n, nTab)
  if (everyAge) rates <- -log1p(-q) / width
  if (g$rule != "midpoint" && g$rule != "constant" && nAge > 1L &&
      g$age[1L] == 0 && g$n[1L] == 1)
    rates[open - (nAge - 1L)] <- m0FromQ0(g$rule, q[open - (nAge - 1L)], g$sex, nTab)
  rates[open] <- 1
  a <- axFromRule(g$rule, rates, g$n, g$age, g$sex, nAge, nTab)
  if (g$rule != "un") return(a)
  for (i in seq_len(100L)) {
    m <- q / (width - (width - a) * q)
    m[open] <- 1
    before <- a
    a <- axFromRule(g$rule, m, g$n, g$age, g$sex, nAge, nTab)
    # Converged to the last bits (or to NA, where a rate is missing).
    change <- max(abs(a - before) / width, 0, na.rm = TRUE)
    if (change <= 4 * .Machine$double.eps) break
  }
  a
}

# The infant rates m0 whose a0 by `rule` gives the probabilities q0, one
# per table: q = m / ((1 - a(m)) m + 1) rises with m on each piece of the
# rule, so bisection from [0, 10] (where q passes 1 for every rule) ends
# on the two neighbouring doubles around the root, some 60 to 110 halvings
# of every table at once, and the one whose q is closer is kept. Where the
# rule jumps between pieces two rates may give the same q: either may be
# found.
m0FromQ0 <- function(rule, q0, sex, nTab) {
  known <- !is.na(q0)
  target <- ifelse(known, q0, 0)
  qOf <- function(m) {
    a <- axFromRule(rule, as.vector(rbind(m, 1)), c(1, Inf), c(0, 1), sex, 2L,
                    nTab)[seq.int(1L, by = 2L, length.out = nTab)]
    m / (((1 - a) * m) + 1)
  }
  lo <- numeric(nTab)
  hi <- rep.int(10, nTab)
  # Below 1e-17, (1 - a) m + 1 rounds to 1: q is m itself, and those need
  # no search (which would halve down towards the smallest doubles).
  tiny <- target < 1e-17
  lo[tiny] <- hi[tiny] <- target[tiny]
  for (i in seq_len(1100L)) {
    mid <- (lo + hi) / 2
    # Neighbouring doubles (or equal ones): nothing is left to halve.
    if (!any(mid > lo & mid < hi)) break
    below <- qOf(mid) < target
    lo <- ifelse(below, mid, lo)
    hi <- ifelse(below, hi, mid)
  }
  m0 <- ifelse(abs(qOf(lo) - target) <= abs(qOf(hi) - target), lo, hi)
  m0[!known] <- NA_real_
  m0
}

# The open intervals' rates: the data's mx there, else 1 / ex; an error
# that says what to add where neither is known.
openRates <- function(g, open) {
  m <- if (!is.null(g$mx)) g$mx[open] else rep.int(NA_real_, length(open))
  need <- is.na(m)
  if (!any(need)) return(m)
  e <- if (!is.null(g$ex)) g$ex[open[need]]
  if (is.null(e) || anyNA(e)) {
    k <- open[need][if (is.null(e)) 1L else which(is.na(e))[1L]]
    stop("The open interval's rate is unknown: ", g$where(k), " gives qx, ",
         "which is 1 there whatever the rate. Add that row's mx (a column ",
         "'mx') or its life expectancy ex (a column 'ex'; the rate is then ",
         "1 / ex).", call. = FALSE)
  }
  if (min(e) < 0) {
    k <- open[need][which(e < 0)[1L]]
    stop("Column 'ex' must not be negative in the open interval, whose rate ",
         "is 1 / ex: ", g$where(k), " has ex = ", format(e[e < 0][1L]), ".",
         call. = FALSE)
  }
  m[need] <- 1 / e
  m
}

# One number for every closed interval of every table: tables of long data
# may differ in their ages, so other given values belong in a column 'ax'.
oneAx <- function(ax, names) {
  if (!isNumbers(ax) || length(ax) != 1L || !is.null(dim(ax)))
    stop("Argument '", names$ax, "' must be a rule name or one number for ",
         "every closed interval when '", names$mx, "' is a data frame (put ",
         "other values in a column ",
         "'ax'); got ", if (isNumbers(ax)) shapeOf(ax) else kindOf(ax), ".",
         call. = FALSE)
  as.double(ax)
}

# x with the digits that tell it from y.
apart <- function(x, y) {
  short <- format(x, digits = 15)
  if (short == format(y, digits = 15)) format(x, digits = 17) else short
}
# The same check on q as computed, with 1 in the open intervals: q can also
# round to just above 1 when a is within a few units in the last place of
# 1/m, and that too would make p negative.
checkQx <- function(qx, ax, mx, width, where) {
  # One pass: the largest value, NA if there is any NA.
  top <- max(qx, -Inf)
  if (!is.na(top) && top <= 1) return()
  bad <- which(qx > 1 | (is.na(qx) & !is.na(mx) & !is.na(ax)))
  if (!length(bad)) return(invisible())
  k <- bad[1L]
  n <- width[(k - 1L) %% length(width) + 1L]
  if (!is.finite(n * mx[k]))
    stop("Rates must be finite in every closed interval, and small enough ",
         "that n * mx is a finite number: ", where(k), " has mx = ",
         format(mx[k]), " with n = ", format(n), ". An infinite rate is ",
         "allowed in the open interval (all die at once there): close the ",
         "table at this age or lower, or give a finite rate.", call. = FALSE)
  # Digits enough to tell ax from 1/mx, which may lie a few units in the
  # last place apart.
  inverse <- 1 / mx[k]
  shown <- if (format(ax[k]) == format(inverse))
    c(apart(ax[k], inverse), apart(inverse, ax[k])) else
    c(format(ax[k]), format(inverse))
  scaled <- looksScaled(mx, width, k)
  stop("Argument 'ax' must stay below 1/mx in every closed interval (at ",
       "1/mx exactly, all die in the interval), or qx passes 1 and the ",
       "survivors turn negative: ", where(k), " has ax = ", shown[1L],
       " with mx = ", format(mx[k]), ", and 1/mx = ", shown[2L],
       if (ax[k] * mx[k] <= 1) " (this close to 1/mx, qx rounds above 1)",
       ". ", if (!is.null(scaled)) paste0(
         "The rates look scaled (", scaled, "): rates per 1000 or per ",
         "100000 must be divided by that number first, and counts give ",
         "deaths and exposure in the same unit (persons and person-years, ",
         "not thousands of them).") else
       "Close the table at a lower open age, or give ax below 1/mx for these ages.",
       call. = FALSE)
}

# Rates that look like rates per 1000 or per 100000: in the table of value
# k, a rate above 1 at its youngest age (where no population dies at such a
# rate, and per 1000 the infants' rate is above 1) or at most of its ages.
# What the rule says, or NULL. `width` as checkQx() takes it; the table's
# rows are one grid's when it recycles, else found by its open intervals.
looksScaled <- function(mx, width, k) {
  nAge <- length(width)
  if (nAge < length(mx)) {
    rows <- (k - 1L) %/% nAge * nAge + seq_len(nAge)
  } else {
    open <- which(is.na(width) | width == Inf)
    end <- open[open >= k][1L]
    if (is.na(end)) end <- length(mx)
    start <- c(0L, open)[match(end, c(open, length(mx)))] + 1L
    rows <- start:end
  }
  rates <- mx[rows]
  above <- length(which(rates > 1))
  if (isTRUE(rates[1L] > 1))
    return(paste0("mx = ", format(rates[1L]), " at the youngest age"))
  if (above > length(rates) / 2)
    return(paste(above, "of", length(rates), "rates above 1"))
  NULL
}

