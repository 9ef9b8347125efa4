# Random and hostile calls of the exported R functions. Each call's
# arguments are drawn from valid inputs (the bundled tables, short tables cut
# from them, counts, HMD files) and then mutated: NA, NaN, Inf, negative,
# zero, huge and tiny values, other types, factors, empty or one-off lengths,
# duplicated or unsorted ages, single-age tables, attributes, other names and
# case. A call must either return a well-formed result (the documented class,
# no NaN, probabilities in [0, 1]) or raise one of the package's own errors
# (no call attached, as `stop(call. = FALSE)` leaves it, and none of base R's
# internal messages); a warning must be the package's own too.
#
# Calls run in batches, each in a child R process, so a crash is counted and
# the run goes on after the crashing call.
#
#   Rscript harden/fuzz-r.R [CALLS [SEED]]      run and print the tally
#   Rscript harden/fuzz-r.R --show I [SEED]     print the arguments of call I
# The package must be on the library path.

suppressPackageStartupMessages(library(velkora))

pick <- function(x, prob = NULL) x[[sample.int(length(x), 1, prob = prob)]]
chance <- function(p) runif(1) < p

aut <- austriaMales1992
gbr <- gbrFemales2018

# A valid single table: the Austrian abridged one, the British single-age
# one, or the first ages of the British one closed at its last row.
drawBase <- function() {
  kind <- pick(c("aut", "gbr", "short", "single"), c(0.35, 0.2, 0.4, 0.05))
  t <- switch(kind, aut = aut, gbr = gbr,
    short = gbr[seq_len(sample(2:30, 1)), ],
    single = gbr[1, ])
  n <- nrow(t)
  t$n[n] <- Inf
  deaths <- if (kind == "aut") as.double(aut$D) else round(t$mx * 1e5)
  data.frame(age = t$age, n = t$n, mx = t$mx, ax = t$ax, qx = t$qx,
             ex = t$ex, deaths = deaths, exposure = deaths / t$mx)
}

specials <- list(NA, NaN, Inf, -Inf, -1, 0, 1e300, 1e-300, -0.5, 2)

addAttributes <- function(x) {
  n <- length(x)
  switch(pick(c("names", "dim", "class", "attr")),
    names = { names(x) <- rep_len(c("a", "", NA), n); x },
    dim = if (n > 0) { dim(x) <- c(n, 1L); x } else x,
    class = structure(x, class = "odd"),
    attr = structure(x, units = "years"))
}

# A vector argument mutated in one way.
mutateVector <- function(x) {
  n <- length(x)
  if (is.list(x) && n && chance(0.7)) {  # one table of a list of causes
    k <- sample.int(n, 1)
    x[k] <- list(mutateVector(x[[k]]))
    return(x)
  }
  switch(pick(c("special", "type", "length", "attr", "empty", "dup", "rev",
                "single", "scale", "null")),
    special = { if (n) x[sample.int(n, pick(c(1, min(2, n), n)))] <- pick(specials); x },
    type = if (is.list(x)) unlist(x)
           else if (!is.numeric(x)) pick(list(as.character(x), factor(x), as.list(x)))
           else pick(list(as.character(x), factor(x), as.integer(round(x)),
                          x > median(x, na.rm = TRUE), as.list(x), as.complex(x))),
    length = if (chance(0.5)) x[-n] else c(x, x[n]),
    attr = addAttributes(x),
    empty = x[0],
    dup = { if (n > 1) { k <- sample.int(n - 1, 1); x[k + 1] <- x[k] }; x },
    rev = rev(x),
    single = x[1],
    scale = if (is.numeric(x)) x * pick(c(1e10, 1e-10, 1e300, 1e-300, -1)) else x,
    null = NULL)
}

# A scalar argument mutated in one way.
mutateScalar <- function(x) {
  pick(list(NA, NaN, Inf, -Inf, -1, 0, 1e300, "x", character(0), NULL,
            c(x, x), factor(x), TRUE, list(x), as.character(x),
            if (is.character(x)) toupper(x) else x,
            if (is.numeric(x)) x + 0.5 else x, 1e-300))
}

# A data frame argument mutated in one way.
mutateFrame <- function(d) {
  n <- nrow(d)
  switch(pick(c("column", "column", "rename", "case", "duprow", "shuffle",
                "single", "empty", "drop", "factor", "extra", "attr")),
    column = { j <- sample(names(d), 1); v <- mutateVector(d[[j]])
      if (length(v) == n && !is.list(v)) d[[j]] <- v
      else if (is.null(v)) d[[j]] <- NULL
      else d[[j]] <- rep_len(as.vector(unlist(v)), n); d },
    rename = { j <- sample.int(ncol(d), 1); names(d)[j] <- pick(c("x", "", "Age", "MX", names(d)[1])); d },
    case = { j <- sample.int(ncol(d), 1); names(d)[j] <- toupper(names(d)[j]); d },
    duprow = d[sort(c(seq_len(n), sample.int(n, 1))), , drop = FALSE],
    shuffle = d[sample.int(n), , drop = FALSE],
    single = d[1, , drop = FALSE],
    empty = d[0, , drop = FALSE],
    drop = if (n > 1) d[-sample.int(n, 1), , drop = FALSE] else d,
    factor = { j <- sample(names(d), 1); d[[j]] <- factor(d[[j]]); d },
    extra = { d$extra <- seq_len(n); d },
    attr = structure(d, note = "x"))
}

# Mutate a few of the named arguments in A (only those in WHICH).
mutateArgs <- function(a, which, p = 0.5) {
  if (!chance(p)) return(a)
  mutated <<- TRUE
  for (k in sample(which, min(length(which), pick(1:2)))) {
    v <- a[[k]]
    a[k] <- list(if (is.data.frame(v)) mutateFrame(v)
                 else if (length(v) > 1 || is.numeric(v) && chance(0.3)) mutateVector(v)
                 else mutateScalar(v))
  }
  a
}

# Several tables: the base rates times a few factors, as a matrix.
rateMatrix <- function(b, k) {
  m <- outer(b$mx, c(0.9, 1, 1.1)[seq_len(k)])
  if (chance(0.7)) rownames(m) <- b$age
  m
}

longFrame <- function(b, cols, k = 1) {
  d <- do.call(rbind, lapply(seq_len(k), function(i) {
    x <- b[, cols, drop = FALSE]
    if ("mx" %in% cols) x$mx <- x$mx * (0.9 + 0.1 * i)
    cbind(pop = LETTERS[i], x)
  }))
  if (k == 1 && chance(0.5)) d$pop <- NULL
  rownames(d) <- NULL
  d
}

drawLifeTableArgs <- function() {
  b <- drawBase()
  form <- pick(c("vector", "matrix", "rates", "counts", "qx"))
  closeout <- pick(c("none", "none", "kannisto", "hmd", "Kannisto"))
  a <- if (form %in% c("vector", "matrix")) {
    k <- if (form == "matrix") pick(1:3) else 1
    m <- if (form == "matrix") rateMatrix(b, k) else b$mx
    a <- list(mx = m)
    if (chance(0.6)) a$ax <- pick(list(b$ax, "midpoint", "cd", "hmd", "un", "constant", "CD"))
    if (chance(0.4)) a$age <- pick(list(b$age, as.character(b$age)))
    if (chance(0.3)) a$nx <- b$n
    if (chance(0.4)) a$sex <- pick(c("male", "female", "m", "F", "total"))
    if (chance(0.4)) { a$deaths <- if (k > 1) outer(b$deaths, rep(1, k)) else b$deaths
                       a$exposure <- if (k > 1) outer(b$exposure, rep(1, k)) else b$exposure
                       a$mx <- a$deaths / a$exposure }
    a
  } else {
    cols <- switch(form, rates = c("age", "mx", "ax", "n")[c(TRUE, TRUE, chance(0.5), chance(0.3))],
                   counts = c("age", "deaths", "exposure"), qx = c("age", "qx", "ax", "ex"))
    k <- pick(1:3)
    d <- longFrame(b, cols, k)
    a <- list(mx = d)
    if ("pop" %in% names(d)) a$by <- "pop"
    if (chance(0.3)) a$ax <- pick(list("cd", "midpoint", "hmd"))
    if (chance(0.3)) a$sex <- pick(c("male", "female"))
    a
  }
  if (closeout != "none" && chance(0.5)) {
    a$closeout <- closeout
    if (chance(0.5)) a$fitFrom <- pick(list(60, 80, max(b$age) - 10))
    if (chance(0.3)) a$closeAge <- pick(list(100, 110, 120))
    if (chance(0.2)) a$switchAge <- pick(list(85, 90))
  }
  if (chance(0.2)) a$openAge <- pick(list(b$age[max(1, nrow(b) - 2)], 80, 0))
  if (chance(0.3)) {
    a$ci <- pick(c("chiang", "poisson", "none", "Poisson"))
    if (a$ci %in% c("poisson", "Poisson")) { a$draws <- pick(list(5, 20)); a$seed <- 1 }
    if (chance(0.3)) a$level <- pick(list(0.9, 0.99))
  }
  if (chance(0.1)) a$radix <- pick(list(1, 1e5))
  mutateArgs(a, names(a), 0.6)
}

# A life table (or a mutated one) for the functions that take one.
drawTable <- function() {
  b <- drawBase()
  lt <- if (chance(0.7)) try(lifeTable(b[, c("age", "mx", "ax")]), silent = TRUE)
        else try(lifeTable(b[, c("age", "deaths", "exposure")]), silent = TRUE)
  if (inherits(lt, "try-error")) lt <- lifeTable(aut[, c("age", "mx", "ax")])
  if (chance(0.3)) {
    m <- rateMatrix(b, 2)
    lt2 <- try(lifeTable(m, ax = "midpoint", age = b$age), silent = TRUE)
    if (!inherits(lt2, "try-error")) lt <- lt2
  }
  lt
}

# Call I of seed SEED: streams of neighbouring seeds share no calls.
drawCase <- function(i, seed) {
  set.seed(seed)
  set.seed(sample.int(1e8, 1) + i)
  mutated <<- FALSE
  case <- suppressWarnings(drawCaseArgs())
  case$mutated <- mutated
  case
}

drawCaseArgs <- function() {
  fun <- pick(c("lifeTable", "lifeExpectancy", "print", "summary", "plot", "[",
                "abridge", "survivalRatios", "lifespanVariation", "decomposeE0",
                "readHMD", "ungroupCounts", "drawSummary", "makeLx"),
              c(6, 1.5, 1, 1, 0.5, 1, 1.5, 1, 2, 3, 1.5, 1, 1, 1))
  a <- switch(fun,
    lifeTable = drawLifeTableArgs(),
    lifeExpectancy = mutateArgs(list(lt = drawTable(), at = pick(list(0, c(0, 65), 1, 5, 200))),
                                c("lt", "at"), 0.7),
    print = , summary = , plot = mutateArgs(list(x = drawTable()), "x", 0.4),
    "[" = mutateArgs(list(x = drawTable(), i = pick(list(1:3, -1, TRUE, 0, NULL)),
                          j = pick(list(c("age", "ex"), 1:3, "ex", NULL))), c("i", "j"), 0.5),
    abridge = mutateArgs(list(lt = drawTable(), ages = pick(list(NULL, c(0, 1, 5, 10, 50), c(0, 10, 20)))),
                         c("lt", "ages"), 0.6),
    survivalRatios = mutateArgs(list(lt = drawTable()), "lt", 0.6),
    lifespanVariation = {
      a <- list(lt = if (chance(0.2)) pick(list(aut, gbr)) else drawTable())
      if (chance(0.5)) a$from <- pick(list(0, 65, "all", c(0, 10), 1, "ALL"))
      if (chance(0.5)) a$measures <- pick(list(c("e", "sd"), "gini", c("theil", "mld", "cv", "var"),
                                               c("e", "edagger", "H", "sd")))
      if (chance(0.1)) { a$ci <- "poisson"; a$draws <- 5; a$seed <- 1 }
      mutateArgs(a, names(a), 0.6)
    },
    decomposeE0 = drawDecomposeArgs(),
    readHMD = drawHMDArgs(),
    ungroupCounts = drawUngroupArgs(),
    drawSummary = drawDrawsArgs(),
    makeLx = {
      b <- drawBase()
      mutateArgs(list(mx = b$mx, ax = b$ax, nx = b$n[-nrow(b)]), c("mx", "ax", "nx"), 0.7)
    })
  list(fun = fun, args = a)
}

drawDecomposeArgs <- function() {
  b <- drawBase()
  form <- pick(c("vector", "matrix", "list", "frame"))
  a <- switch(form,
    vector = list(mx1 = b$mx, mx2 = b$mx * pick(c(0.9, 1.2, 1))),
    matrix = { m <- rateMatrix(b, 2); list(mx1 = m, mx2 = m * 0.9) },
    list = list(mx1 = list(heart = b$mx * 0.4, other = b$mx * 0.6),
                mx2 = list(heart = b$mx * 0.3, other = b$mx * 0.6)),
    frame = { d <- longFrame(b, c("age", "mx", "ax"), pick(1:2))
              e <- d; e$mx <- e$mx * 0.9
              a <- list(mx1 = d, mx2 = e[rev(seq_len(nrow(e))), ])
              if ("pop" %in% names(d)) a$by <- "pop"
              a })
  if (form != "frame") {
    if (chance(0.5)) a$age <- b$age
    if (chance(0.4)) a$ax <- pick(list(b$ax, "cd", "midpoint", "hmd"))
    if (chance(0.3)) a$sex <- pick(c("male", "female"))
    if (chance(0.2)) a$nx <- b$n
  }
  if (chance(0.4)) a$method <- pick(c("arriaga", "horiuchi", "Horiuchi"))
  if (!is.null(a$method) && tolower(a$method) == "horiuchi") a$N <- pick(list(2, 5, 10))
  if (chance(0.4)) {
    a$measure <- pick(c("e0", "ex", "edagger", "H", "sd", "var", "cv", "gini", "theil", "mld"))
    if (a$measure == "ex" || chance(0.3)) a$at <- pick(list(0, b$age[max(1, nrow(b) %/% 2)], 65))
  }
  mutateArgs(a, names(a), 0.6)
}

hmdDir <- file.path("tests", "testthat", "hmd-gbr-1960-1962")
hmdFiles <- c("Deaths_1x1.txt", "Exposures_1x1.txt", "fltper_1x1.txt", "mltper_1x1.txt")

drawHMDArgs <- function() {
  files <- sample(hmdFiles, pick(1:3))
  text <- lapply(files, function(f) readLines(file.path(hmdDir, f)))
  names(text) <- files
  kind <- "none"
  if (chance(0.7)) {
    mutated <<- TRUE
    f <- sample(names(text), 1)
    x <- text[[f]]
    n <- length(x)
    k <- sample(4:n, 1)
    kind <- pick(c("value", "value", "drop", "dup", "header", "title", "blank",
                   "field", "shuffle", "empty", "short", "open", "crlf", "tab", "spaces"))
    x <- switch(kind,
      value = { parts <- strsplit(x[k], " +")[[1]]
                j <- sample(3:length(parts), 1)
                parts[j] <- pick(c(".", "-1", "NA", "1e400", "abc", "", "0", "-", "1,000"))
                x[k] <- paste(parts, collapse = " "); x },
      drop = x[-k], dup = append(x, x[k], k), header = { x[3] <- toupper(x[3]); x },
      title = x[-1], blank = x[-2],
      field = { x[k] <- paste(x[k], "7"); x },
      shuffle = c(x[1:3], sample(x[-(1:3)])), empty = character(0),
      short = x[1:pick(c(1, 3, 4))], open = gsub("110\\+", pick(c("110", "111+", "+")), x),
      crlf = paste0(x, "\r"), tab = c(x[1:2], gsub(" +", "\t", x[-(1:2)])),
      spaces = c(x[1:3], paste0("   ", x[-(1:3)], "  ")))
    text[[f]] <- x
  }
  a <- list(text = text, extraName = if (chance(0.1)) pick(c("notes.txt", "Deaths_5x1.txt")) else NULL,
            missingFile = chance(0.05), kind = kind)
  if (!is.null(a$extraName) || a$missingFile) mutated <<- TRUE
  a
}

drawUngroupArgs <- function() {
  ages <- pick(list(c(0, 1, 5, 10, 20, 40, 60, 80), c(0, 5, 10, 15, 20, 30, 50, 70, 85), c(0, 10, 20, 30)))
  n <- length(ages)
  exposure <- round(seq(5000, 800, length.out = n))
  deaths <- round(exposure * exp(-8 + 0.08 * ages))
  d <- data.frame(age = ages, deaths = deaths, exposure = exposure)
  if (chance(0.3)) d$age <- c(paste0(ages[-n], "-", ages[-1] - 1), paste0(ages[n], "+"))
  a <- list(data = d, closeAge = pick(list(max(ages) + 10, 100, 90)), lambda = pick(list(10, 100, 1)))
  if (chance(0.05)) a$lambda <- NULL
  if (chance(0.2)) a$criterion <- pick(c("aic", "bic"))
  mutateArgs(a, names(a), 0.6)
}

drawDrawsArgs <- function() {
  b <- gbr[seq_len(sample(3:15, 1)), ]
  k <- pick(1:2)
  nDraw <- pick(c(3, 8))
  mx <- array(b$mx * exp(rnorm(nrow(b) * k * nDraw, sd = 0.1)), c(nrow(b), k, nDraw),
              list(if (chance(0.7)) b$age else NULL, NULL, NULL))
  a <- list(mx = mx)
  if (is.null(dimnames(mx)[[1]]) || chance(0.2)) a$age <- b$age
  if (chance(0.4)) a$at <- pick(list(0, c(0, 2), 1))
  if (chance(0.4)) a$measures <- pick(list("ex", c("ex", "edagger"), c("sd", "gini")))
  if (chance(0.3)) a$probs <- pick(list(0.5, c(0.1, 0.9)))
  mutateArgs(a, names(a), 0.6)
}

# Run a drawn case; returns the value (or the error) and any warnings.
caseFunction <- function(case) {
  switch(case$fun,
    readHMD = function(text, extraName, missingFile, kind) {
      dir <- tempfile("hmd")
      dir.create(dir)
      on.exit(unlink(dir, recursive = TRUE))
      paths <- file.path(dir, names(text))
      for (k in seq_along(text)) writeLines(text[[k]], paths[k])
      if (!is.null(extraName)) paths <- c(paths, file.path(dir, extraName))
      if (missingFile) paths <- c(paths, file.path(dir, "Deaths_1x1 (2).txt"))
      readHMD(paths)
    },
    print = function(x) { capture.output(print(x)); x },
    summary = function(x) { capture.output(s <- summary(x)); s },
    plot = function(x) { pdf(NULL); on.exit(dev.off()); plot(x); x },
    "[" = function(x, i, j) {
      if (is.null(i)) x[, j, drop = FALSE] else if (is.null(j)) x[i, ] else x[i, j]
    },
    getExportedValue("velkora", case$fun))
}

runCase <- function(case) {
  a <- case$args
  f <- caseFunction(case)
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch(do.call(f, a), error = function(e) e),
    warning = function(w) {
      warnings <<- c(warnings, paste0(if (!is.null(conditionCall(w))) "[base] ",
                                      conditionMessage(w)))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings)
}

# Base R's own messages, never the package's.
baseMessages <- paste(c("subscript out of bounds", "missing value where TRUE/FALSE needed",
  "non-numeric argument", "arguments imply differing number of rows", "object of type",
  "replacement has", "NAs introduced by coercion", "longer object length", "argument is of length zero",
  "invalid 'type'", "undefined columns", "must be the same length", "not meaningful for factors",
  "argument is not interpretable as logical", "incorrect number of", "should be one of",
  "cannot open", "no applicable method", "is not TRUE", "non-conformable", "invalid argument",
  "unused argument", "is missing, with no default", "NaNs produced", "the condition has length"),
  collapse = "|")

ownMessage <- function(msg, call) is.null(call) && !grepl(baseMessages, msg)

# A well-formed value of each function: the documented class and no NaN.
numericColumns <- function(x) Filter(is.numeric, if (is.data.frame(x)) as.list(x) else list(x))
anyNaN <- function(x) any(vapply(numericColumns(x), function(v) any(is.nan(v)), NA))

# Whether any number in A is NA or NaN: those may leave NaN in a result.
hasMissing <- function(a) {
  if (is.list(a)) return(any(vapply(a, hasMissing, NA)))
  (is.numeric(a) || is.logical(a)) && anyNA(a)
}

# Whether A holds values from which the help gives NaN: infinite, huge or
# tiny magnitudes (all die in an interval, and ex is NaN where no one is
# left), or a zero in an open interval (infinite ex, and Inf - Inf).
hasDegenerate <- function(a) {
  if (is.list(a)) return(any(vapply(a, hasDegenerate, NA)))
  if (!is.numeric(a) || !length(a)) return(FALSE)
  x <- abs(a[!is.na(a)])
  any(x == Inf | x > 1e10 | (x > 0 & x < 1e-100)) ||
    any(!is.na(a[length(a)]) & a[length(a)] == 0) ||
    (!is.null(dim(a)) && any(a[slice.index(a, 1L) == dim(a)[1L]] == 0, na.rm = TRUE)) ||
    (length(x) && all(x == 0))
}

# makeLx() is the kernel's own loop, unchecked values and all: only its
# shape is looked at.
checkValue <- function(fun, v, a) {
  if (fun %in% c("plot", "print", "[") || fun == "summary" && !is.data.frame(v)) return(NULL)
  if (fun == "makeLx")
    return(if (!is.double(v) || length(v) != length(a$mx)) "not a double vector like 'mx'")
  if (fun == "drawSummary" && !is.data.frame(v)) return("not a data frame")
  if (fun == "decomposeE0" && !(is.numeric(v) || is.data.frame(v))) return("not numbers or a data frame")
  if (fun %in% c("lifeTable", "abridge", "ungroupCounts", "readHMD", "lifeExpectancy",
                 "survivalRatios", "lifespanVariation", "summary") && !is.data.frame(v))
    return("not a data frame")
  if (fun %in% c("lifeTable", "abridge")) {  # abridge() carries ex as given
    if (!inherits(v, "lifeTable")) return("not a lifeTable")
    if (nrow(v) == 0 && !any(vapply(a, function(x) is.data.frame(x) && nrow(x) == 0, NA)))
      return("no rows")
    for (col in c("qx", "px")) {
      q <- v[[col]]
      if (!is.null(q) && any(!is.na(q) & (q < 0 | q > 1))) return(paste("column", col, "outside [0, 1]"))
    }
    if (fun == "lifeTable" && any(!is.na(v$ex) & v$ex < 0)) return("negative ex")
  }
  # Where all have died (lx = 0, as rates of 1 and more can give), ex is NaN.
  noneLeft <- is.data.frame(v) && any(v$lx == 0, na.rm = TRUE) ||
    fun == "decomposeE0" && any(unlist(a[c("mx1", "mx2")]) >= 1, na.rm = TRUE)
  if (anyNaN(v) && !hasMissing(a) && !hasDegenerate(a) && !noneLeft) return("NaN in the result")
  NULL
}

# Numbers a value must agree with, from the same call another way: the rows
# of a data frame in another order, an attribute on the rates, the columns
# of the table a function reads. NULL when they agree (or do not apply).
sameNumbers <- function(x, y) identical(is.na(x), is.na(y)) && all(x == y, na.rm = TRUE)
near <- function(x, y) isTRUE(all(abs(x - y) <= 1e-9 * pmax(1, abs(x)), na.rm = TRUE)) &&
  identical(is.na(x), is.na(y))
singleTable <- function(lt) is.data.frame(lt) && names(lt)[1] == "age" &&
  sum(.subset2(lt, "n") == Inf, na.rm = TRUE) == 1 && is.numeric(lt$ex)

checkNumbers <- function(fun, v, a) {
  f <- function(...) tryCatch(suppressWarnings(do.call(getExportedValue("velkora", fun), list(...))),
                              error = function(e) NULL)
  if (fun == "lifeTable" && is.data.frame(a$mx) && nrow(a$mx) > 1) {
    b <- a
    b$mx <- a$mx[rev(seq_len(nrow(a$mx))), , drop = FALSE]
    w <- do.call(f, b)
    if (is.null(w)) return("rows in another order refused")
    key <- function(t) do.call(order, unclass(t)[seq_len(match("age", names(t)))])
    if (!sameNumbers(v$ex[key(v)], w$ex[key(w)])) return("rows in another order give other ex")
  }
  if (fun == "lifeTable" && is.double(a$mx) && is.null(attributes(a$mx)) && length(a$mx) > 1) {
    b <- a
    b$mx <- structure(a$mx, units = "per year")
    w <- do.call(f, b)
    if (is.null(w) || !sameNumbers(v$ex, w$ex)) return("an attribute on 'mx' changes ex")
  }
  # Line ends, tabs and spaces around the fields change nothing in a file.
  if (fun == "readHMD" && a$kind %in% c("crlf", "tab", "spaces") && is.null(a$extraName) && !a$missingFile) {
    b <- a
    b$text <- lapply(names(a$text), function(f) readLines(file.path(hmdDir, f)))
    names(b$text) <- names(a$text)
    w <- tryCatch(do.call(caseFunction(list(fun = "readHMD")), b), error = function(e) NULL)
    if (is.null(w) || !identical(v, w)) return("other white space reads other numbers")
  }
  # Ages as labels ("0", "1-4", ..., "80+") are the ages as numbers.
  if (fun == "ungroupCounts" && is.data.frame(a$data) && is.character(a$data$age)) {
    b <- a
    b$data$age <- as.numeric(sub("[-+].*", "", a$data$age))
    w <- do.call(f, b)
    if (is.null(w) || !sameNumbers(v$deaths, w$deaths)) return("ages as labels give other counts")
  }
  # The second data frame's rows in any order.
  if (fun == "decomposeE0" && is.data.frame(a$mx2) && nrow(a$mx2) > 1) {
    b <- a
    b$mx2 <- a$mx2[rev(seq_len(nrow(a$mx2))), , drop = FALSE]
    w <- do.call(f, b)
    if (is.null(w) || !identical(unname(as.list(v)), unname(as.list(w))))
      return("rows of 'mx2' in another order give other contributions")
  }
  # One table as a vector or as a data frame: the same numbers.
  if (fun == "lifeTable" && is.double(a$mx) && is.null(dim(a$mx)) && is.numeric(a$age) &&
      all(names(a) %in% c("mx", "age", "ax", "sex", "radix", "openAge", "ci", "level")) &&
      length(a$age) == length(a$mx)) {
    d <- data.frame(age = a$age, mx = a$mx)
    b <- a[intersect(names(a), c("sex", "radix", "openAge", "ci", "level"))]
    if (is.character(a$ax)) b$ax <- a$ax
    else if (is.double(a$ax) && length(a$ax) == length(a$mx)) d$ax <- a$ax
    else if (!is.null(a$ax)) return(NULL)
    b$mx <- d
    w <- do.call(f, b)
    if (is.null(w) || !sameNumbers(v$ex, w$ex)) return("the data frame of the same table gives other ex")
  }
  if (fun == "lifeExpectancy" && singleTable(a$lt) && is.numeric(a$at))
    if (!sameNumbers(v$ex, a$lt$ex[match(a$at, a$lt$age)])) return("ex other than the table's")
  if (fun == "abridge" && singleTable(a$lt)) {
    k <- match(v$age, a$lt$age)
    if (anyNA(k) || !sameNumbers(v$lx, a$lt$lx[k]) || !near(v$ex, a$lt$ex[k]))
      return("lx or ex other than the fine table's")
  }
  if (fun == "lifespanVariation" && singleTable(a$lt) && is.null(a$from) &&
      !is.null(v$e) && !near(v$e, a$lt$ex[1])) return("e other than the table's ex")
  if (fun == "decomposeE0" && is.double(a$mx1) && is.null(dim(a$mx1)) &&
      is.null(a$measure) && (is.null(a$method) || identical(a$method, "arriaga"))) {
    b <- a[intersect(names(a), c("ax", "nx", "age", "sex"))]
    e <- vapply(list(a$mx1, a$mx2), function(m) {
      lt <- do.call(f, c(list(mx = m), b))
      if (is.null(lt) || !is.numeric(lt$ex)) NA_real_ else lt$ex[1]
    }, 1)
    if (!anyNA(e) && all(is.finite(e)) && !near(Reduce(`+`, v), e[2] - e[1]))
      return("contributions that do not add up to the gap in e0")
  }
  NULL
}

# `[` of a life table fails where that of the plain data frame would.
dataFrameFails <- function(a) {
  a$x <- as.data.frame(unclass(a$x))
  inherits(try(suppressWarnings(do.call(function(x, i, j)
    if (is.null(i)) x[, j, drop = FALSE] else if (is.null(j)) x[i, ] else x[i, j], a)),
    silent = TRUE), "try-error")
}

tryCase <- function(case) {
  before <- serialize(case, NULL, version = 2)
  r <- runCase(case)
  got <- r$value
  outcome <- if (inherits(got, "error")) {
    msg <- conditionMessage(got)
    if (ownMessage(msg, conditionCall(got)) || case$fun == "[" && dataFrameFails(case$args) ||
        case$fun %in% c("print", "summary", "plot") && !inherits(case$args$x, "lifeTable"))
      paste("error:", substr(gsub("[0-9]+([.][0-9]+)?(e[+-]?[0-9]+)?", "N", msg), 1, 60))
    else paste0("base error: ", if (!is.null(conditionCall(got))) paste0("[", deparse(conditionCall(got))[1], "] "), msg)
  } else {
    bad <- checkValue(case$fun, got, case$args)
    if (is.null(bad)) bad <- checkNumbers(case$fun, got, case$args)
    if (is.null(bad)) "value" else paste("bad value:", bad)
  }
  base <- grep("^\\[base\\] |NAs introduced|longer object", r$warnings, value = TRUE)
  # A table that lost its class is plotted, printed or summarised by base R.
  if (case$fun %in% c("print", "summary", "plot") && !inherits(case$args$x, "lifeTable"))
    base <- character(0)
  if (length(base)) outcome <- paste("base warning:", base[1])
  if (!identical(serialize(case, NULL, version = 2), before)) outcome <- "inputs changed"
  if (!case$mutated && startsWith(outcome, "error: ")) outcome <- paste("error (unmutated):", substring(outcome, 8))
  paste(case$fun, gsub("\n", " ", outcome))
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  seed <- as.integer(args[2])
  progress <- file(args[5], "a")
  for (i in as.integer(args[3]):as.integer(args[4])) {
    writeLines(paste(i, tryCase(drawCase(i, seed))), progress)
    flush(progress)
  }
  close(progress)
  quit(status = 0)
}
if (length(args) && args[1] == "--run") {  # one call, its outcome and traceback
  case <- drawCase(as.integer(args[2]), if (length(args) > 2) as.integer(args[3]) else 20270103L)
  cat(tryCase(case), "\n")
  options(warn = 2)
  r <- try(withCallingHandlers(do.call(caseFunction(case), case$args),
                               error = function(e) {
    calls <- vapply(sys.calls(), function(x) deparse(x, nlines = 1L)[1L], "")
    cat(substr(calls, 1, 120), sep = "\n")
  }), silent = TRUE)
  quit(status = 0)
}
if (length(args) && args[1] == "--show") {
  i <- as.integer(args[2])
  case <- drawCase(i, if (length(args) > 2) as.integer(args[3]) else 20270103L)
  cat("velkora", if (case$fun %in% c("print", "summary", "plot", "[")) "method" else "function",
      case$fun, "with\n")
  dput(case$args)
  quit(status = 0)
}

calls <- if (length(args) >= 1) as.integer(args[1]) else 3000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20270103L
batch <- 500L
dir <- Sys.getenv("FUZZ_DIR", tempdir())
progressFile <- file.path(dir, "fuzz-r-progress.txt")
source(file.path("harden", "batches.R"))
crashes <- runBatches("harden/fuzz-r.R", calls, seed, batch, progressFile,
                      file.path(dir, "fuzz-r-child.log"), logLines = 20)

lines <- readLines(progressFile)
index <- as.integer(sub(" .*", "", lines))
outcomes <- sub("^[0-9]+ ", "", lines)
rest <- sub("^\\S+ ", "", outcomes)
unmutated <- startsWith(rest, "error (unmutated): ")
rest[unmutated] <- paste("error:", substring(rest[unmutated], 20))
errors <- startsWith(rest, "error: ")
values <- rest == "value"
cat("outcomes by function:\n")
print(table(sub(" .*", "", outcomes), ifelse(values, "value", ifelse(errors, "error", "fault"))))
cat("errors raised, by message (most common):\n")
print(head(sort(table(sub("^error: ", "", rest[errors])), decreasing = TRUE), 40))
# Calls drawn from valid inputs alone may still be refused (an age a short
# table lacks, a sex a rule needs): their messages, to read through.
cat("errors of calls not mutated, by message:\n")
print(sort(table(paste(sub(" .*", "", outcomes[unmutated]), sub("^error: ", "", rest[unmutated]))),
           decreasing = TRUE))
bad <- !(values | errors)
for (i in which(bad)) cat(sprintf("call %d: %s\n", index[i], outcomes[i]))
problems <- length(crashes) + sum(bad)
if (problems) cat(sprintf("reproduce with: Rscript harden/fuzz-r.R --show I %d\n", seed))
cat(sprintf("%d calls (seed %d): %d values, %d errors, %d crashes, %d other failures\n",
            length(outcomes) + length(crashes), seed, sum(values),
            sum(errors), length(crashes), sum(bad)))
quit(status = if (problems) 1 else 0)
