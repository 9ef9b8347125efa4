#' Whole life tables for one or many populations
#'
#' Computes every column of a period life table (`qx`, `px`, `lx`, `dx`,
#' `Lx`, `Tx`, `ex`) from age-specific central death rates, or from deaths
#' and person-years of exposure, for any number of tables in one call: the
#' columns of a matrix, or the populations of a long data frame.
#'
#' @section The columns:
#' Each table starts from \eqn{l_0 = 1} at its youngest age. For a closed
#' interval of width \eqn{n} with rate \eqn{m} and \eqn{a} years lived in it
#' by those who die in it,
#' \deqn{q = \frac{n m}{(n - a) m + 1},\quad p = 1 - q,\quad l' = p\,l,\quad
#'   d = l - l',\quad L = (l - l') a + n l'}{q = n m / ((n - a) m + 1),
#'   p = 1 - q, l' = p l, d = l - l', L = (l - l') a + n l'}
#' and the open interval has \eqn{q = 1}, \eqn{p = 0}, \eqn{d = l},
#' \eqn{a = 1/m} and \eqn{L = l/m}. Then \eqn{T} sums \eqn{L} from the
#' oldest age down (\eqn{T_{last} = L_{last}}, \eqn{T_x = L_x + T_{x+n}}) and
#' \eqn{e_x = T_x / l_x}. Everything is computed on a radix of 1; `lx`, `dx`,
#' `Lx` and `Tx` are multiplied by `radix` last, so `qx`, `px` and `ex` do
#' not depend on it. `Lx` is exactly `radix * makeLx(mx, ax, nx)`.
#'
#' @section Identical results everywhere:
#' Every operation is rounded on its own in the order written above, and the
#' sums that make `Tx` run in plain double precision from the oldest age
#' down, never in R's long double accumulators (`sum()`, `cumsum()`), whose
#' width differs between processors. So, without a closeout, every column
#' of the result that is not `NA` or `NaN` (`ax`, `qx`, `px`, `lx`, `dx`,
#' `Lx`, `Tx`, `ex`, and `mx` when it is computed as `deaths / exposure`, a
#' correctly rounded division) is the same to the last bit on every
#' platform the package builds on, whatever the compiler and its flags;
#' `openAge` keeps this, since its open interval takes only divisions. With
#' a closeout (`"kannisto"` or `"hmd"`) the fitted rates come from R's
#' `exp()`, `log()` and `digamma()`, which may differ in the last bit
#' between platforms: then `mx`,
#' `ax`, `qx`, `px`, `lx`, `dx` and `Lx` stay identical everywhere at the
#' ages below each table's switch age, while `Tx` and `ex` at every age
#' (they add the fitted person-years) and every column from the switch age
#' on may differ in their last bits. A value that is `NaN` or `NA` is so on
#' every machine alike, but which of the two it is may differ, as in R's
#' own arithmetic.
#'
#' Two rules also call R's maths library. `ax = "un"` takes `log()` from
#' age 15 on: `ax`, `qx`, `px`, `dx` and `Lx` from age 15 on, `lx` from
#' the next age on, and `Tx` and `ex` at every age may then differ in their
#' last bits between platforms, while every column at the ages below 15
#' (but `Tx` and `ex`) stays identical. `ax = "constant"` takes `expm1()`
#' where \eqn{n m \ge 0.5}{n m >= 0.5} (wide intervals or old ages) and
#' plain arithmetic below: the columns stay identical up to the first such
#' interval of a table (`Tx` and `ex` up to none, if there is one).
#'
#' @section The `ax` rules:
#' `ax` may be numbers or the name of a rule. Every rule gives the open
#' interval \eqn{a = 1/m} and \eqn{n/2} in every closed interval it does not
#' name:
#' \describe{
#'   \item{`"midpoint"`}{\eqn{n/2} in every closed interval.}
#'   \item{`"hmd"`}{As the Human Mortality Database Methods Protocol (v6):
#'     age 0 (an interval of width 1) from the Andreev-Kingkade rule on
#'     \eqn{m_0}, by sex. Males: \eqn{0.14929 - 1.99545 m_0} for
#'     \eqn{m_0 < 0.02300}, \eqn{0.02832 + 3.26021 m_0} for
#'     \eqn{m_0 < 0.08307}, else \eqn{0.29915}. Females:
#'     \eqn{0.14903 - 2.05527 m_0} for \eqn{m_0 < 0.01724},
#'     \eqn{0.04667 + 3.88089 m_0} for \eqn{m_0 < 0.06891}, else
#'     \eqn{0.31411}.}
#'   \item{`"cd"`}{Coale-Demeny, West model, as in Preston, Heuveline and
#'     Guillot (2001), Table 3.3: age 0 (width 1) and ages 1-4 (an interval
#'     from 1 of width 4), by sex. Males: \eqn{a_0 = 0.045 + 2.684 m_0} and
#'     \eqn{{}_4a_1 = 1.651 - 2.816 m_0} for \eqn{m_0 < 0.107}, else 0.330
#'     and 1.352. Females: \eqn{a_0 = 0.053 + 2.800 m_0} and
#'     \eqn{{}_4a_1 = 1.522 - 1.518 m_0} for \eqn{m_0 < 0.107}, else 0.350
#'     and 1.361.}
#'   \item{`"un"`}{The United Nations' rule (United Nations 1982, p. 31, as
#'     in Mortpak), by sex: the Coale-Demeny West values of `"cd"` at ages 0
#'     and 1-4, \eqn{n/2} in the other intervals that start below 15 (2.5
#'     at 5-9 and 10-14), and from 15 on Greville's
#'     \deqn{a = \frac{n}{2} - \frac{n^2}{12} (m - k),}{a = n/2 - (n^2/12)
#'     (m - k),}
#'     with \eqn{k} the slope of \eqn{\log m}{log m}: in 5-year groups
#'     \eqn{{}_5a_x = 2.5 - \frac{25}{12} ({}_5m_x - k)}{5ax = 2.5 - (25/12)
#'     (5mx - k)} with \eqn{k = \ln({}_5m_{x+5} / {}_5m_{x-5}) / 10}{k =
#'     ln(5m(x+5) / 5m(x-5)) / 10}. The last closed interval reuses the
#'     \eqn{k} of the one before it, since the open interval's rate is not
#'     a rate of its width (80-84 of an 85+ table takes the \eqn{k} of
#'     75-79). So the rule reproduces the UN's model tables: the Latin
#'     American male table to every published `ax` (3 decimals) and `ex`
#'     within 0.004 from its 5-digit rates. *Other grids* take the same general form: \eqn{k} is
#'     \eqn{\ln(m_{next} / m_{prev})}{ln(m_next / m_prev)} over the distance
#'     between the midpoints of the intervals on either side,
#'     \eqn{n_{prev}/2 + n + n_{next}/2}{n_prev/2 + n + n_next/2} (for single
#'     years \eqn{a = 1/2 - (m - k)/12} with \eqn{k = \ln(m_{x+1} /
#'     m_{x-1}) / 2}{k = ln(m(x+1) / m(x-1)) / 2}); a first interval at 15
#'     or above reuses the \eqn{k} of the next, and fewer than three closed
#'     intervals give no \eqn{k}. The Coale-Demeny values need an interval
#'     0-1 (and 1-5 for the second), as for `"cd"`. *Where Greville's a
#'     cannot be*: where \eqn{k} is not a finite number
#'     (a rate of 0, or a missing one, beside the interval), or Greville's
#'     \eqn{a} would fall below 0, pass \eqn{n}, or put \eqn{a m} at 1 or
#'     above (so that \eqn{q} would reach or pass 1, as a steep rise in
#'     noisy old-age rates can), the interval takes the constant-force
#'     \eqn{a} of `"constant"` instead, which always lies in \eqn{(0, n/2]}
#'     and gives \eqn{q = 1 - e^{-n m} < 1}{q = 1 - exp(-n m) < 1}.}
#'   \item{`"constant"`}{A constant force of mortality within each closed
#'     interval:
#'     \deqn{a = n + \frac{1}{m} - \frac{n}{1 - e^{-n m}},}{a = n + 1/m -
#'     n / (1 - exp(-n m)),}
#'     \eqn{n/2} at \eqn{m = 0}, so that \eqn{q = 1 - e^{-n m}}{q = 1 -
#'     exp(-n m)} (\eqn{m = 0.1} and \eqn{n = 5} give \eqn{a = 2.29253}
#'     and \eqn{q = 0.393469}). It is computed as \eqn{n (1/x - 1/(e^x -
#'     1))}{n (1/x - 1/(exp(x) - 1))} with \eqn{x = n m}, by `expm1()`, and
#'     below \eqn{x = 0.5}, where those two terms cancel, by the series
#'     \eqn{n (1/2 - x/12 + x^3/720 - x^5/30240 + \ldots)}{n (1/2 - x/12 +
#'     x^3/720 - x^5/30240 + ...)} to the \eqn{x^{13}}{x^13} term, accurate
#'     to the last bits at every rate. Needs no `sex`.}
#' }
#' The rule used is kept in the result's attribute `"axRule"` (`"given"`
#' when `ax` held numbers). A rule's coefficients are fixed: they will not
#' change between versions of the package.
#'
#' @section Missing values and checks:
#' Ages must be strictly increasing within each table, closed widths
#' positive and finite, rates not negative and given `ax` within
#' \eqn{[0, n]}; anything else is an error that names the table and the age.
#' A missing closed width (`NA` in `nx` or in the column `n`) is an error
#' too. The last age of each table is its open interval: its width is
#' never used, and must be `Inf`, `NA` or left out (`nx` one shorter than
#' the ages). A finite width there is an error, since a table whose older
#' rows were left out would silently take its last closed interval for the
#' open one, and give a life expectancy at birth many years too high: give
#' the older ages and cut the table with `openAge`, or make the last age the open interval and extend it
#' with `closeout = "kannisto"`.
#'
#' Widths taken from the ages (no `nx` nor column `n`) warn where they
#' widen and narrow again, as when an age is missing: a run of equal
#' widths wider than the width before it and the width after it, such as
#' 1, 2, 1 (age 50 left out of single years) or 5, 10, 5 (age 15 left out
#' of five-year groups). The warning names the table (the first of those
#' that share its ages) and the ages, and the table is computed with the
#' wider interval. Widths that only widen, as in abridged tables (0, 1, 5,
#' 10, ...), or only narrow (a first group 0-14 before five-year groups)
#' stay silent, and so does the last closed interval, which has none after
#' it. Ten-year groups between five-year ones warn too: give the widths
#' (`nx`, or a column `n`) to say that the wider intervals are meant.
#'
#' In every closed interval \eqn{a m} must not pass 1, whether `ax` is
#' given or comes from a rule: above it \eqn{q} would pass 1, \eqn{p} turn
#' negative and every later `lx`, `dx`, `Lx` and `Tx` with it. This is an
#' error that names the table and the age and gives \eqn{1/m}, the most
#' `ax` may be there; it is met at old ages in wide intervals, such as 95-99
#' with the midpoint rule's 2.5 and a rate above 0.4: close the table at a
#' lower open age, or give `ax`. It is also what rates per 1000 or per
#' 100000 meet: when the table's rate at its youngest age is above 1, or
#' most of its rates are, the message says that the rates look scaled and
#' must be divided first (or, from counts, that deaths and exposure must be
#' in the same unit: a population in thousands gives rates 1000 times too
#' high). At \eqn{a m = 1} exactly, \eqn{q = 1}: all
#' die in the interval, `lx` is 0 from the next age on, and `ex` there is
#' `NaN` (no one is left to live it). Within a few units in the last place
#' of \eqn{1/m}, \eqn{q} may round to just above 1; that is the same error.
#' A closed interval's rate must also be finite, and small enough that
#' \eqn{n m} is a finite number (`1e308` in a 5-year interval is not). In
#' the open interval an infinite rate means that all die on reaching it:
#' `ax`, `Lx`, `Tx` and `ex` are 0 there. A rate of 0 in the open interval
#' gives infinite `Lx`, `Tx` and `ex`.
#'
#' `NA` and `NaN` rates (or `NA` in given `ax`) are not errors and touch no
#' other table. As in [makeLx()], the chain of survivors breaks there: that
#' table's `qx` and `px` are `NA` at that age, `dx` and `Lx` from that age
#' on, `lx` from the next age on; its `Tx` and `ex`, which add up the
#' person-years of every later age, are `NA` at every age.
#'
#' @section Deaths and exposure:
#' Counts may stand in for the rates or come beside them. A data frame with
#' columns `deaths` and `exposure` (person-years, or mid-year populations)
#' needs no `mx`: the rates are `deaths / exposure`. If it has a column
#' `mx` as well, as a result of `lifeTable()` does, that column must hold
#' exactly those values wherever both counts are known, else it is an
#' error; where a count is `NA`, as at the ages a closeout fitted or in an
#' open interval set lower, the rate given stands. So a closed-out result
#' goes back in with `ci = "none"` (its fitted rates have no deaths for
#' intervals or for another fit). The default method takes
#' `deaths` (and optionally `exposure`) shaped like `mx`, beside the rates,
#' checked in the same way when both are given. Deaths must not be negative
#' nor infinite and exposure must be positive and finite, else an error
#' names the table and the age (where no one was exposed, merge the ages
#' into a wider interval, its width in `n` or `nx`, or close the table
#' lower). With intervals (the default when deaths are known) an `NA` in
#' either is an error too; with `ci = "none"` it leaves that rate `NA`.
#' With a closeout, zero exposure with zero deaths is accepted at the ages
#' whose rates the closeout replaces (see the section on old ages).
#' The result then has the columns `deaths` and `exposure` (those given)
#' right after `mx`.
#'
#' @section Tables from qx:
#' Most published tables give the probabilities of dying rather than the
#' rates. A data frame with a column `qx` and no `mx` (or an `mx` that is
#' `NA` at some ages, such as one given only in the open interval), and no
#' `deaths` and `exposure`, gives each closed interval the rate that yields
#' its \eqn{q} with its \eqn{a} and width,
#' \deqn{m = \frac{q}{n - (n - a) q},}{m = q / (n - (n - a) q),}
#' the inverse of the formula for \eqn{q} above, with `ax` given as usual
#' (a column, one number or a rule) and widths from the column `n` or the
#' ages. The open interval's \eqn{q} is 1 whatever its rate, so its rate
#' is the data's `mx` in that row if there is one, else \eqn{1 / e} from
#' the row's `ex`; without either it is an error that says what to add.
#' The rates then make the table as any rates do (they are the result's
#' `mx`), so its `qx` may differ from the given one in the last bits; a
#' table rebuilt from a result's own `qx`, `ax` and `ex` has every column
#' within \eqn{10^{-10}}{1e-10} (relatively) of the original. `qx` must lie
#' in \eqn{[0, 1)} in every closed interval (`qx = 1`, all dying, belongs
#' to the open interval: close the table there), else it is an error that
#' names the table and the age (and, above 1, says that probabilities per
#' 1000 must be divided first); an `NA` leaves its table `NA`. The rules
#' `"hmd"`, `"cd"` and `"un"` take \eqn{a_0} (and Coale-Demeny's \eqn{{}_4a_1})
#' from \eqn{m_0}: \eqn{m_0} is solved for first, by bisection on
#' \eqn{q_0 = m_0 / ((1 - a_0(m_0)) m_0 + 1)}, to the double whose
#' \eqn{q_0} is nearest the given one; where a rule jumps between its pieces (at \eqn{m_0 =
#' 0.107} for `"cd"`) two rates may give the same \eqn{q_0}, and either may
#' be taken. With `"midpoint"`, `"hmd"` and `"cd"` every step is a
#' division, product, sum or comparison, so these tables too are the same
#' bits on every platform. `"constant"` takes each closed interval's
#' \eqn{a} from its constant force \eqn{-\log(1 - q) / n}{-log(1 - q) / n}
#' (`log1p()`), and `"un"`, whose \eqn{a} from age 15 on depends on the
#' rates of the interval and of its neighbours, starts from those and
#' takes the rates and the rule's \eqn{a} in turn until \eqn{a} no longer
#' changes (to a few units in the last place); their columns may then
#' differ in the last bits between platforms, as those rules' do from
#' rates.
#'
#' @section Old ages:
#' A closeout smooths and extends every table above age 80 with the
#' Kannisto model of old-age mortality (Thatcher, Kannisto and Vaupel
#' 1998): the hazard at age \eqn{x} is
#' \deqn{\mu(x) = \frac{a e^{b (x - 80)}}{1 + a e^{b (x - 80)}},}{mu(x) =
#'   a exp(b (x - 80)) / (1 + a exp(b (x - 80))),}
#' with \eqn{a > 0} (the odds of dying at age 80) and \eqn{b > 0}, one pair
#' per table. `closeout = "hmd"` follows the Human Mortality Database's
#' Methods Protocol (version 6) for old ages; `closeout = "kannisto"`
#' shares its fit and switch age and differs only in the fitted ages'
#' \eqn{a} and the open interval's rate (see *Fitted intervals* below).
#'
#' *Fitting.* The model is fitted to the intervals from `fitFrom` (default
#' 80) up to and including the open interval, with the hazard evaluated at
#' each interval's midpoint (the open interval's: its start plus half the
#' width of the last closed interval, as for the HMD's 110+). Where the
#' data end early (85+ in an abridged table) this point weighs as much as
#' any other, so the closed-out table smooths the data's open-age rate
#' rather than keeping it: check the fit against the data's own \eqn{e} at
#' that age. When the data hold deaths and exposures, \eqn{a} and \eqn{b}
#' maximise the Poisson likelihood
#' \eqn{\sum_x D_x \log \mu_x - E_x \mu_x}{sum(D log(mu) - E mu)}, whatever
#' the unit of the counts (the same rates in persons or in millions give
#' the same fit); ages where no one was exposed (and no one died) add
#' nothing to it. From rates alone (only with `"kannisto"`; `"hmd"` needs
#' counts), they are the least-squares line through
#' \eqn{\log(m_x / (1 - m_x))}{log(m / (1 - m))} against age, as the United
#' Nations' projections do (each rate must then lie strictly between 0 and
#' 1). All tables are fitted together by Newton steps (Fisher scoring where
#' the likelihood is not concave), started from the least-squares line
#' through the rough rates \eqn{(D + 1/2) / (E + 1)}, with step halving. A
#' table whose fit is degenerate or does not converge is an error that
#' names it: there is no silent fallback to another model. Degenerate
#' means fewer than two ages, deaths at fewer than two of them, a missing,
#' negative or otherwise impossible count or rate, or a slope \eqn{b}
#' below \eqn{10^{-6}}{1e-6}: rates that do not rise with age, flat ones
#' included (their \eqn{b} is 0 up to rounding, of either sign).
#'
#' *Switching.* Fitted rates replace the data from `switchAge` on: by
#' default, per table, the lowest age from 80 (or `fitFrom`, if higher) to
#' 95 at which the table has at most 100 deaths (95 if there is none; 80,
#' or `fitFrom`, when the data hold rates only); the switch age is never
#' above the data's open age, and a given one never below `fitFrom` (that
#' is an error). Zero exposure with zero deaths, as the HMD's files have at
#' the highest ages, is accepted from the switch age on; below it, where
#' the data's rates are kept, it is an error. Tables with different switch
#' ages, or whose data end at different ages, still share all their ages
#' after the closeout. Above the data's open age the table runs in
#' intervals of the width of the data's last closed interval (single
#' years, or 5 years for abridged data) up to `closeAge` (default 110),
#' which opens the last interval; a `closeAge` among the data's ages cuts
#' the table there.
#'
#' *Fitted intervals.* A closed interval of width \eqn{n} from age \eqn{x}
#' at or above the switch age has \eqn{m = \mu(x + n/2)}. Given `ax`
#' (numbers or a rule) is kept below the switch age only; the two methods
#' differ from it on:
#' \describe{
#'   \item{`"hmd"`}{The fitted closed intervals take the `ax` rule's
#'     \eqn{a} at their fitted rates: \eqn{a = n/2} under `"midpoint"`,
#'     `"hmd"` and `"cd"` (0.5 for single years, as the HMD has it),
#'     Greville's under `"un"` and a constant force's under `"constant"`;
#'     given `ax` numbers give them \eqn{a = n/2}. The open interval at
#'     `closeAge` has the fitted hazard at its start plus half the last
#'     closed width (110.5 for single years), \eqn{m =
#'     \mu(c + n/2)}{m = mu(c + n/2)}, and \eqn{a = 1/m}. In wide
#'     intervals \eqn{n/2} passes \eqn{1/m} where the hazard is high (5-year
#'     intervals from about 0.4): that is an error that points to
#'     `"kannisto"` and `ax = "constant"`.}
#'   \item{`"kannisto"`}{The \eqn{a} of an interval whose hazard is constant
#'     at that rate,
#'     \eqn{a = 1/m - n / (e^{n m} - 1)}{a = 1/m - n / (exp(n m) - 1)}, so
#'     that \eqn{q = 1 - e^{-n m}}{q = 1 - exp(-n m)} (for single years
#'     \eqn{a} is a little below 0.5, and it stays below \eqn{1/m} at any
#'     width; it is the \eqn{a} of the rule `"constant"`, computed as
#'     that rule says, from its series where \eqn{n m < 0.5}, free of
#'     cancellation). The open
#'     interval at `closeAge` has the life expectancy of the fitted
#'     survival curve beyond it, integrated exactly: with
#'     \eqn{s = 1/(1 + a e^{b (c - 80)})}{s = 1 / (1 + a exp(b (c - 80)))}
#'     and \eqn{h = 1 - s} the hazard at \eqn{c},
#'     \deqn{e_c = \sum_{k \ge 0} \frac{s^k}{1 + k b},}{e_c = sum over
#'       k >= 0 of s^k / (1 + k b),}
#'     summed until the terms no longer change the result, or, where
#'     \eqn{h \le b}{h <= b} and \eqn{h \le 1/4}{h <= 1/4} (where that
#'     series converges slowly), the same value as the series of the
#'     hypergeometric function \eqn{{}_2F_1(1, 1/b; 1 + 1/b; s)}{2F1(1,
#'     1/b; 1 + 1/b; s)} about \eqn{s = 1} (Abramowitz and Stegun 15.3.10),
#'     in powers of \eqn{h}; then \eqn{m = 1/e_c} and \eqn{a = e_c}.}
#' }
#' On the HMD's UK tables of 1960 to 1962 (deaths and exposures by single
#' year, `ax = "hmd"`), `"hmd"` gives every published cell within its
#' print rounding, save for the rounding of the published deaths (`mx` and
#' `qx` off by up to 0.51 units of the last digit below 95, `Tx` by 0.51)
#' and, from 95 on, `mx` and `qx` within 0.9 units, where the database's
#' fit stops short of the exact Poisson optimum. `"kannisto"` gives \eqn{e_0}, \eqn{e_{65}} and
#' \eqn{e_{80}} within 0.0003 of it, but from 95 on its \eqn{q} are lower
#' by up to 0.020 (a constant hazard puts deaths earlier in the year), its
#' `lx` higher by up to 10 per 100,000, \eqn{e_{95}} lower by 0.004 and
#' \eqn{e_{110}} lower by 0.016 to 0.026.
#'
#' Where the odds \eqn{a e^{b (x - 80)}} overflow (a `closeAge` far above
#' any life span) the hazard is 1. `deaths` and `exposure` hold the data's
#' counts below each table's switch age and `NA` from it on, where the
#' rates are fitted rather than `deaths / exposure`. The result has the
#' usual columns, rows in table order, each table sorted by age.
#'
#' *The parameters* of every table are in the attribute `"closeout"`: a
#' data frame with the table's identifiers (the `by` columns, or `table`:
#' the column names or numbers of a matrix, 1 for a single table),
#' `method` (`"kannisto"` or `"hmd"`), `a`, `b`, `fitFrom`, `switchAge`
#' and `counts` (`TRUE` when fitted to deaths and exposures, `FALSE` when
#' to rates), one row per table in table order. The attribute `"axRule"`
#' says what `ax` the ages got: under `"hmd"` the rule (at the fitted
#' ages too), or `"given+midpoint"` for given numbers; under
#' `"kannisto"` the rule or `"given"`, then `"+kannisto"` for the
#' constant-hazard \eqn{a} of the fitted ages, as in `"hmd+kannisto"`.
#'
#' *A lower open age.* `openAge = 85` closes each table at 85 (after the
#' closeout, when there is one): the new open interval holds everything
#' from that age, so its `Lx` and `Tx` are the full table's `Tx` at 85,
#' `ex` is the full table's, `mx = lx / Tx`, `ax = ex`, `qx = 1` and
#' `dx = lx`; its `deaths` and `exposure` are `NA`, since its rate is not
#' theirs. The ages below are unchanged, bit for bit. `openAge` must be
#' one of the ages of every table.
#'
#' @section Confidence intervals:
#' When the deaths \eqn{D} behind the rates are known, `ex` comes with a
#' standard error and an interval at every age: the columns `ex_se`,
#' `ex_lower` and `ex_upper` right after `ex`. `ci` chooses how:
#' `"chiang"` (the default whenever deaths are known), `"poisson"`, or
#' `"none"`, in any case. Asking for intervals without deaths is an error,
#' and so is asking for them with a closeout or `openAge`, whose fitted
#' ages and new open interval have no deaths of their own: there the
#' default is `"none"`; compute the intervals on the table as the data
#' give it.
#'
#' *Several levels.* `level` may hold several different levels, such as
#' `c(0.95, 0.998)`, the 95% and 99.8% intervals that public-health
#' reports show side by side. `ex_se` then comes once, followed by the
#' bounds of each level in the order given, named by the level in per cent
#' (`format(100 * level, digits = 15)`, trimmed): `ex_lower_95`,
#' `ex_upper_95`, `ex_lower_99.8`, `ex_upper_99.8`. Each level's bounds are
#' identical to those of a call with that level alone (the same \eqn{z} for
#' Chiang's method; for simulation the quantiles of the same draws, which
#' are drawn once for all levels). One level keeps the names `ex_lower`
#' and `ex_upper`.
#' Deaths and exposure must then be numbers, not `NA` (pass `ci = "none"`
#' to let an `NA` count leave its table `NA` instead), and the open
#' interval must hold at least
#' one death, else its life expectancy \eqn{1/m} has no finite variance;
#' each is an error that names the table and the age.
#'
#' **Chiang's method** (Chiang 1984), with the open interval as Silcocks,
#' Jenner and Reza (2001) treat it, as the Office for National Statistics
#' and the English public-health life expectancy tools do. It needs the
#' deaths and the rates \eqn{m} (the default method takes `deaths` beside
#' `mx`; exposure is not needed). With \eqn{q}, \eqn{l} (on a radix of 1)
#' and \eqn{e} of the table, \eqn{a} in years, \eqn{n} the widths and
#' \eqn{w} the open interval,
#' \deqn{Var(q_i) = q_i^2 (1 - q_i) / D_i}{Var(q_i) = q_i^2 (1 - q_i) / D_i}
#' in each closed interval (0 when \eqn{D_i = 0}), and
#' \deqn{Var(e_x) = \frac{1}{l_x^2} \left[\sum_{i \ge x,\ i < w} l_i^2
#'   \left((n_i - a_i) + e_{i+n}\right)^2 Var(q_i) + \frac{l_w^2}{D_w
#'   m_w^2}\right],}{Var(e_x) = (1 / l_x^2) [ sum over closed i >= x of
#'   l_i^2 ((n_i - a_i) + e_(i+n))^2 Var(q_i) + l_w^2 / (D_w m_w^2) ],}
#' the last term being the variance of \eqn{e_w = 1/m_w}. The sum runs
#' from the oldest age down, as for `Tx`; a term is 0 where
#' \eqn{Var(q_i)} is (no deaths, or all die: \eqn{q_i = 1}) or where no one
#' is left (\eqn{l_i = 0}), so `ex_se` is finite wherever `ex` is (where
#' \eqn{l_x} falls below about \eqn{10^{-154}} of the radix, and
#' \eqn{l_x^2} would lose its digits, the sum goes by the ratios
#' \eqn{p_i^2} of the survivors instead). `ex_se`
#' is the square root of \eqn{Var(e_x)}, and `ex_lower`, `ex_upper` are
#' \eqn{e_x \mp z\, ex_{se}}{e_x -/+ z ex_se} with \eqn{z} = `qnorm((1 -
#' level) / 2, lower.tail = FALSE)`, from the upper tail: `(1 + level) / 2`
#' would round to 1 for a level within \eqn{2^{-53}} of 1.
#' It fits countries and regions, where the deaths at each age are many.
#'
#' **Simulation** (`ci = "poisson"`) needs deaths and exposure \eqn{E}:
#' each of `draws` copies of a table draws its deaths at every age as
#' Poisson with mean \eqn{D}, takes the rates \eqn{D^* / E}, and is rebuilt
#' with the same `ax` numbers, or with the `ax` rule applied afresh to its
#' own rates. A draw with no deaths in the open interval, or whose rates
#' would put \eqn{a m} at 1 or above in a closed interval (so that \eqn{q}
#' would reach 1 and leave no survivors, or pass it), is drawn again; a
#' table whose own rates \eqn{D / E} put \eqn{a m} at 1 in a closed
#' interval (all die in it) is an error, since only its draws with fewer
#' deaths there could be kept and the interval would be conditional on
#' them (it need not hold the table's own \eqn{e_x}). The
#' result's attribute `"redrawn"` counts them: a data frame with one row
#' per table, its `table` (matrix input) or `by` columns (data frame input)
#' and `redrawn`, the number of draws of that table that were drawn again.
#' `ex_se` is the standard deviation of the draws' \eqn{e_x}, and
#' `ex_lower`, `ex_upper` their quantiles at `(1 - level) / 2` and
#' `(1 + level) / 2` (rounded to 15 significant digits, so that `level =
#' 0.95` gives 0.025 and 0.975), by R's quantile type 7, the default of
#' [stats::quantile()]; where its interpolation between draws an ulp apart
#' would round the lower bound above the upper, the two are swapped.
#' Simulation fits small areas: few deaths, skewed distributions of
#' \eqn{e_x}; [lifespanVariation()] takes the same draws for measures that
#' have no closed-form variance.
#'
#' The tables are taken in blocks of a fixed number of tables (16), within
#' each grid of ages, and block \eqn{b} of the call (counted through the
#' grids in turn) draws from its own L'Ecuyer-CMRG stream, the \eqn{b}-th
#' [parallel::nextRNGStream()] after `set.seed(seed)`, so the result is
#' `identical()` whether it is computed in one process or spread over the
#' workers of a cluster `cl` (from [parallel::makeCluster()]), whatever
#' their number: each worker takes one run of consecutive blocks, the
#' runs of about the same number of values. The workers must be able to load velkora. PSOCK workers
#' on this host see the libraries named in `R_LIBS`; else name the library
#' on them, as in `parallel::clusterEvalQ(cl, .libPaths("~/R/library"))`.
#' After the call the random number generators of the caller and of each
#' worker, their kind and `.Random.seed` (or its absence), are as they were
#' before; with no `seed`, one is drawn from the caller's generator first
#' (its one use of it), so that `set.seed()` before the call makes the
#' result reproducible too. A call on a cluster that was interrupted (a
#' time limit, Ctrl-C) can leave replies on its connections that later
#' calls would take for their own: each call first checks that every
#' worker answers it, and if not, stops with an error that asks for a new
#' cluster.
#'
#' **The same bits everywhere.** Chiang's `ex_se` is the same to the last
#' bit on every platform (its sums run in plain double and `sqrt()` is
#' correctly rounded), and does not depend on `radix`; `ex_lower` and
#' `ex_upper` are too, given \eqn{z}, but `qnorm()` may differ in the last
#' bit between platforms. Simulated columns follow R's random number
#' generators, which are the same on every platform: given the seed they
#' are identical everywhere (their sums of draws run pairwise in plain
#' double, in a fixed order, and the quantiles are order statistics mixed
#' by fixed arithmetic). One caveat: for means of 10 deaths or more
#' `rpois()` itself computes with `exp()` and `log()` of the platform's
#' maths library, so a draw may, very rarely, differ between platforms.
#'
#' @param mx Central death rates. For the default method a numeric vector
#'   (one table) or a matrix with ages in rows, youngest first, the last row
#'   being the open interval, and one table per column (column names, when
#'   given, must differ). For the `data.frame` method, a data frame in long
#'   form with a column `age` (numbers, or labels such as `"0"`, `"1-4"`,
#'   `"110+"`; a column `Age` does as well, as in the Human Mortality
#'   Database's files) and either `mx`, `deaths` and `exposure`, or `qx`
#'   (see the section on tables from qx), and
#'   optionally `ax`, `n` (`Inf` or `NA` for each table's open interval)
#'   and `sex` (or `Sex`). Its other columns are not read (`qx` and `ex`
#'   only when the rates come from `qx`): the computed columns replace any
#'   of the same names, such as the `qx`, `lx` or `ex` of a published table.
#' @param ax Years lived in each interval by those who die in it: a matrix
#'   like `mx`, a vector of one value per age (for every table), one value
#'   for every closed interval, or the name of a rule, `"midpoint"`,
#'   `"hmd"`, `"cd"`, `"un"` or `"constant"`, in any case (see the section on rules). The open interval's
#'   value is always \eqn{1/m} and may be given as anything, `NA` included.
#'   In the `data.frame` method, `ax` is a rule or one number for every
#'   closed interval, and replaces the data's `ax` column; when `ax` is not
#'   given, the column is used if there is one, else `"midpoint"`.
#' @param nx Widths of the age intervals: one per age (the open interval's
#'   is not used and must be `Inf` or `NA`), one per closed interval, or
#'   one value for every closed interval. When absent, the differences of
#'   `age` (see the section on checks for the warning they may give).
#' @param age Ages at the start of the intervals: numbers, or labels
#'   (character or factor) that start with the age, such as `"0"`, `"1-4"`
#'   or `"85+"`. When absent, read from the row names of `mx` (or its
#'   names) if they are such labels; else built from `nx` starting at 0.
#' @param sex For the rules `"hmd"`, `"cd"` and `"un"`: `"male"` or `"female"`
#'   (`"m"`, `"f"`, `"males"` and `"females"` are understood too), one value
#'   for all tables or one per table (for the `data.frame` method, in the
#'   order in which the tables first appear). The `data.frame` method also
#'   takes the values of a column `sex` (or `Sex`, as in the Human Mortality
#'   Database's files), one per table, when the argument is not given;
#'   a value that is no sex there, such as the database's `"total"`, is an
#'   error that names its table (leave out its rows, or pass a rule that
#'   needs no sex). A `sex` given is checked whatever `ax` is.
#' @param radix The number alive at the youngest age: `lx`, `dx`, `Lx` and
#'   `Tx` are on this scale.
#' @param by For the `data.frame` method, the names of the columns that
#'   tell the tables apart, such as `c("country", "year", "sex")`; none
#'   when the data hold a single table. Tables are told apart, and share
#'   their ages, by exact values, so each table's columns are those it
#'   would have alone. The columns named must be plain vectors (numbers,
#'   text, factors, dates), each named once, and none of the life table's
#'   own: `age`, `n`, `mx`, `deaths`, `exposure`, `ax`, `qx`, `px`, `lx`,
#'   `dx`, `Lx`, `Tx`, `ex`. `table` may be named: this method writes no
#'   such column, so a result of the matrix method goes back in with
#'   `by = "table"`.
#' @param deaths,exposure For the default method, deaths and person-years
#'   of exposure, each a vector or matrix shaped like `mx`, or `NULL` (see
#'   the section on deaths and exposure). The `data.frame` method reads
#'   them from the columns of these names.
#' @param closeout `"kannisto"` or `"hmd"` to fit the Kannisto model to
#'   each table's old ages and close the table at `closeAge` (`"hmd"` as
#'   the Human Mortality Database does, from deaths and exposures only);
#'   `"none"` (or `NULL`), the default, to take the data's open interval as
#'   it is; in any case. See the section on old ages.
#' @param fitFrom With a closeout, the youngest age of the
#'   intervals the model is fitted to: every interval from it on, the open
#'   one included.
#' @param switchAge With a closeout, the age from which the
#'   fitted rates replace the data: one age, or one per table (in table
#'   order), each one of the table's ages from `fitFrom` up to its open age
#'   (and up to `closeAge`). `NULL`, the default, takes per table the
#'   lowest age from 80 (or `fitFrom`) to 95 with at most 100 deaths (95 if
#'   none; 80 or `fitFrom` without counts).
#' @param closeAge With a closeout, the start of the new open
#'   interval: the data's open age plus whole steps of the last closed
#'   width, or one of the data's ages; above `fitFrom`, and up to `1e6`.
#' @param openAge `NULL`, or an age at which to close every table: one of
#'   the ages of every table (after the closeout, when there is one).
#' @param ci Confidence intervals for `ex`: `"chiang"`, `"poisson"` or
#'   `"none"`, in any case; `NULL`, the default, is `"chiang"` when deaths
#'   are known and `"none"` otherwise or with a closeout or `openAge` (see
#'   the section on confidence intervals).
#' @param level The confidence level of the intervals, between 0 and 1,
#'   or several different levels, such as `c(0.95, 0.998)`, for the
#'   intervals of each (see the section on confidence intervals).
#' @param draws For `ci = "poisson"`: the number of simulated tables per
#'   table, a whole number of at least 2. Each block of 16 tables keeps 8
#'   bytes for each age of each draw (what exact quantiles need); a
#'   simulation whose blocks would not fit in the memory of the machine, or
#'   of each worker's host (where the system tells it, as Linux does, with
#'   a container's limit where lower), is refused before any draw, with the
#'   size it needs.
#' @param seed For `ci = "poisson"`: one whole number that fixes the draws,
#'   or `NULL` to take one from the session's random number generator.
#' @param cl For `ci = "poisson"`: `NULL`, or a cluster from
#'   [parallel::makeCluster()] whose workers share the simulation. The
#'   result does not depend on it.
#' @param ... Passed on to the methods.
#' @return A data frame with one row per table and age, all ages of the
#'   first table, then those of the next, so that `matrix(lt$ex, nrow =
#'   nAge)` is the matrix of life expectancies. Its columns: for matrix
#'   input `table` (the column names of `mx`, or the column numbers), for
#'   data frame input the `by` columns; then `age`, `n` (`Inf` for the open
#'   interval), `mx`, `deaths` and `exposure` (when known), `ax`, `qx`,
#'   `px`, `lx`, `dx`, `Lx`, `Tx`, `ex`, and with intervals `ex_se`,
#'   `ex_lower`, `ex_upper` (with several levels `ex_se`, then
#'   `ex_lower_95`, `ex_upper_95`, ... for each level). The `data.frame` method keeps the tables in
#'   the order in which they first appear in `mx` and sorts each by age.
#'   Attributes: `"axRule"` and `"radix"`; with a closeout `"closeout"`,
#'   each table's fitted parameters (see the section on old ages); for
#'   `ci = "poisson"` `"redrawn"`.
#' @references Abramowitz, M. and Stegun, I. A. (1964). *Handbook of
#'   Mathematical Functions*. National Bureau of Standards. Chapter 15.
#'
#'   Preston, S. H., Heuveline, P. and Guillot, M. (2001).
#'   *Demography: Measuring and Modeling Population Processes*. Blackwell.
#'   Chapter 3.
#'
#'   Andreev, E. M. and Kingkade, W. W. (2015). Average age at death in
#'   infancy and infant mortality level: Reconsidering the Coale-Demeny
#'   formulas at current levels of low mortality. *Demographic Research*
#'   33(13), 363-390.
#'
#'   Thatcher, A. R., Kannisto, V. and Vaupel, J. W. (1998). *The Force
#'   of Mortality at Ages 80 to 120*. Odense University Press.
#'
#'   Wilmoth, J. R. et al. (2021). *Methods Protocol for the Human
#'   Mortality Database*, version 6.
#'
#'   Chiang, C. L. (1984). *The Life Table and its Applications*.
#'   Krieger, Malabar (Florida).
#'
#'   United Nations (1982). *Model Life Tables for Developing Countries*.
#'   Population Studies 77. United Nations, New York.
#'
#'   Greville, T. N. E. (1943). Short methods of constructing abridged life
#'   tables. *The Record of the American Institute of Actuaries* 32(1),
#'   29-43.
#'
#'   Silcocks, P. B. S., Jenner, D. A. and Reza, R. (2001). Life expectancy
#'   as a summary of mortality in a population: statistical considerations
#'   and suitability for use by health authorities. *Journal of
#'   Epidemiology and Community Health* 55(1), 38--43.
#' @seealso [lifeTable-methods] to print, summarise and plot the result,
#'   [lifeExpectancy()] and [as.matrix()][as.matrix.lifeTable] to read it;
#'   [readHMD()] and [ungroupCounts()] for its input; [abridge()] for
#'   abridged tables from finer ones and [survivalRatios()] for
#'   projections; [lifespanVariation()], [decomposeE0()] and
#'   [drawSummary()] for what is made of tables; [makeLx()] for the
#'   person-years alone; [austriaMales1992] and [gbrFemales2018] for
#'   published tables.
#' @examples
#' # Recompute a published abridged table from its rates and ax.
#' aut <- lifeTable(austriaMales1992$mx, ax = austriaMales1992$ax,
#'                  age = austriaMales1992$age)
#' head(aut)
#' aut$ex[1] # life expectancy at birth
#'
#' # The Coale-Demeny rule gives the published ax at ages 0 and 1-4.
#' cd <- lifeTable(austriaMales1992$mx, ax = "cd", sex = "male",
#'                 age = austriaMales1992$age)
#' round(cd$ax[1:2], 3)
#'
#' # Many tables at once: one per column.
#' mx <- outer(gbrFemales2018$mx, c(low = 0.9, published = 1, high = 1.1))
#' rownames(mx) <- gbrFemales2018$age
#' lt <- lifeTable(mx, ax = "hmd", sex = "female")
#' lt[lt$age == 0, c("table", "ax", "ex")]
#'
#' # A long data frame: several populations, rows in any order.
#' long <- rbind(
#'   data.frame(pop = "AUT", austriaMales1992[, c("age", "mx", "ax")]),
#'   data.frame(pop = "GBR", gbrFemales2018[, c("age", "mx", "ax")]))
#' long <- long[sample(nrow(long)), ]
#' e0 <- lifeTable(long, by = "pop")
#' e0[e0$age == 0, c("pop", "ex")]
#'
#' # From deaths and mid-year populations, ages as labels.
#' counts <- data.frame(age = c("0", "1-4", paste0(seq(5, 80, 5), "-",
#'                                                 seq(9, 84, 5)), "85+"),
#'                      deaths = austriaMales1992$D,
#'                      exposure = austriaMales1992$N)
#' head(lifeTable(counts, ax = "cd", sex = "male"), 3)
#'
#' # From published probabilities: qx, ax and the open interval's ex.
#' pub <- lifeTable(austriaMales1992[, c("age", "qx", "ax", "ex")])
#' pub$ex[1]
#'
#' # Old ages: the Austrian 85+ closed out to 110+ in 5-year steps by a
#' # Kannisto fit to the counts from 60 on, and a table closed at 80+.
#' old <- lifeTable(counts, ax = "cd", sex = "male", closeout = "kannisto",
#'                  fitFrom = 60)
#' old[old$age >= 80, c("age", "mx", "deaths", "ex")]
#' attr(old, "closeout")
#' lifeTable(counts, openAge = 80)[18, c("age", "n", "mx", "ex")]
#' withCi <- lifeTable(counts, ax = "cd", sex = "male")
#' withCi[1:3, c("age", "ex", "ex_se", "ex_lower", "ex_upper")]
#'
#' # The 95% and 99.8% intervals side by side.
#' both <- lifeTable(counts, ax = "cd", sex = "male", level = c(0.95, 0.998))
#' summary(both)
#'
#' # Simulated intervals: 200 Poisson draws of each table's deaths.
#' sim <- lifeTable(counts, ax = "cd", sex = "male", ci = "poisson",
#'                  draws = 200, seed = 1)
#' sim[1, c("ex", "ex_se", "ex_lower", "ex_upper")]
#' attr(sim, "redrawn")
#' @export
lifeTable <- function(mx, ...) UseMethod("lifeTable")

#' @rdname lifeTable
#' @export
lifeTable.default <- function(mx, ax = "midpoint", nx, age, sex,
                              radix = 100000, deaths = NULL, exposure = NULL,
                              closeout = "none", fitFrom = 80, switchAge = NULL,
                              closeAge = 110, openAge = NULL, ci = NULL,
                              level = 0.95, draws = 1000, seed = NULL, cl = NULL,
                              ...) {
  noDots(...)
  # Options left at their defaults need no reading: no closeout, and
  # without counts no intervals.
  old <- if (missing(closeout) && missing(fitFrom) && missing(switchAge) &&
             missing(closeAge) && missing(openAge)) NULL else
    oldAgeOptions(closeout, fitFrom, switchAge, closeAge, openAge)
  noCounts <- is.null(deaths) && is.null(exposure)
  checkCloseoutCounts(old, !is.null(deaths), !is.null(exposure))
  opts <- if (noCounts && missing(ci) && missing(level) && missing(draws) &&
              missing(seed) && missing(cl)) noIntervals else
    intervalOptions(closeoutCi(ci, old), level, draws, seed, cl,
                    !is.null(deaths), !is.null(exposure))
  # Without counts there are no intervals (intervalOptions() saw to that).
  if (noCounts && is.null(old) && is.double(mx) && is.null(attributes(mx)))
    return(singleTable(mx, ax, if (missing(nx)) NULL else nx,
                       if (missing(age)) NULL else age,
                       if (missing(sex)) NULL else sex, radix))
  checkNumbers(mx, "mx")
  shape <- rateShape(mx, "mx")
  isMatrix <- !is.null(dim(mx))
  nAge <- shape[1L]
  nCol <- shape[2L]
  ageNames <- if (isMatrix) rownames(mx) else names(mx)
  tableNames <- if (isMatrix) colnames(mx)
  checkTableNames(tableNames)
  tableIds <- if (!isMatrix) NULL else if (is.null(tableNames)) seq_len(nCol) else tableNames
  where <- function(k) tableAge(k, nAge, tableIds, age)

  grid <- ageGrid(if (missing(age)) NULL else age,
                  if (missing(nx)) NULL else nx, ageNames, nAge)
  age <- grid$age
  nx <- grid$nx
  rule <- axSource(ax, mx, nAge, nCol, isMatrix, tableNames)
  sexes <- matchSex(if (missing(sex)) NULL else sex, nCol,
                    if (is.character(rule)) rule)
  radix <- checkRadix(radix)
  counts <- list(deaths = countsLike(deaths, "deaths", mx),
                 exposure = countsLike(exposure, "exposure", mx))
  rates <- if (is.double(mx)) as.vector(mx) else as.double(mx)
  # The rates are given here: the counts are checked against them.
  ratesFromCounts(rates, counts$deaths, counts$exposure,
                  function(name) paste0("Argument '", name, "'"), where,
                  isTRUE(old$kannisto))

  grid <- list(mx = rates, ax = givenAx(ax, rule, nAge),
               n = c(nx[seq_len(nAge - 1L)], Inf), age = age, nAge = nAge,
               tables = seq_len(nCol), where = where,
               label = function(t) tableLabel(tableIds, t),
               rule = if (is.character(rule)) rule, sex = sexes,
               deaths = counts$deaths, exposure = counts$exposure)
  if (!is.null(old) && nCol)
    return(oldAgeTable(list(grid), old, radix, nCol,
                       if (isMatrix) list(table = tableIds) else list(),
                       if (is.character(rule)) rule else "given"))
  checkIntervalCounts(list(grid), opts)
  checkExposureKnown(list(grid), opts)
  cols <- lifeTableColumns(rates, grid$ax, nx, age, nAge, nCol, radix, where,
                           grid$rule, sexes, opts$ci == "chiang")
  cols <- lifeTableIntervals(list(grid), list(cols), opts, nCol, radix)
  ids <- if (isMatrix) list(table = repeatedEach(tableIds, nAge))
  out <- newTable(c(ids, list(age = repeated(age, nCol)), cols[[1L]][1L],
                    list(mx = rates), counts[lengths(counts) > 0L],
                    cols[[1L]][-1L]),
                  nAge * nCol, if (is.character(rule)) rule else "given")
  withRedrawn(out, if (isMatrix) list(table = tableIds) else list(), cols)
}

# The common call: one plain double vector of rates, no counts, no closeout.
# The same checks in the same order as the general path, with the steps
# that cannot apply to it (matrix and table names, counts, intervals) left
# out: a single table's call is mostly R's cost per function call.
singleTable <- function(mx, ax, nx, age, sex, radix) {
  nAge <- rateShape(mx, "mx")[1L]
  grid <- ageGrid(age, nx, NULL, nAge)
  age <- grid$age
  rule <- axSource(ax, mx, nAge, 1L, FALSE, NULL)
  isRule <- is.character(rule)
  sexes <- matchSex(sex, 1L, if (isRule) rule)
  radix <- checkRadix(radix)
  cols <- lifeTableColumns(mx, givenAx(ax, rule, nAge), grid$nx, age, nAge, 1L,
                           radix, function(k) tableAge(k, nAge, NULL, age),
                           if (isRule) rule, sexes)
  newTable(c(list(age = age, n = cols[[1L]], mx = mx), cols[-1L]), nAge,
           if (isRule) rule else "given", radix)
}

# Given ax as double values, one per age (NULL when `rule` names a rule).
givenAx <- function(ax, rule, nAge) {
  if (is.character(rule)) return(NULL)
  if (length(ax) == 1L) ax <- rep.int(ax, nAge)
  if (is.double(ax)) ax else as.double(ax)
}

# Table names must tell the tables apart: later steps find tables by them.
checkTableNames <- function(tableNames) {
  if (is.null(tableNames)) return(invisible())
  k <- anyDuplicated(tableNames)
  if (k)
    stop("Argument 'mx' must have a different column name for each table; ",
         "'", tableNames[k], "' names columns ", match(tableNames[k], tableNames),
         " and ", k, ".", call. = FALSE)
}

# Deaths or exposure given beside a vector or matrix of rates: numbers of
# the same shape, as a plain double vector (NULL when not given).
countsLike <- function(x, name, mx) {
  if (is.null(x)) return(NULL)
  checkNumbers(x, name)
  if (!identical(dim(x), dim(mx)) || length(x) != length(mx))
    stop("Argument '", name, "' must have the shape of 'mx', ", shapeOf(mx),
         "; got ", shapeOf(x), ".", call. = FALSE)
  if (is.double(x) && is.null(attributes(x))) x else as.double(x)
}

#' @rdname lifeTable
#' @export
lifeTable.data.frame <- function(mx, ax, nx, age, sex, radix = 100000,
                                 by = NULL, closeout = "none", fitFrom = 80,
                                 switchAge = NULL, closeAge = 110, openAge = NULL,
                                 ci = NULL, level = 0.95, draws = 1000,
                                 seed = NULL, cl = NULL, ...) {
  noDots(...)
  if (!missing(nx) || !missing(age))
    stop("Arguments 'nx' and 'age' are taken from the data's columns 'n' ",
         "and 'age'; do not pass them with a data frame.", call. = FALSE)
  old <- oldAgeOptions(closeout, fitFrom, switchAge, closeAge, openAge)
  checkCloseoutCounts(old, !is.null(mx[["deaths"]]), !is.null(mx[["exposure"]]))
  opts <- intervalOptions(closeoutCi(ci, old), level, draws, seed, cl,
                          !is.null(mx[["deaths"]]), !is.null(mx[["exposure"]]),
                          what = function(name) paste0("Column '", name, "'"))
  radix <- checkRadix(radix)
  tabs <- lifeTableGrids(mx, by, if (!missing(ax)) ax, if (!missing(sex)) sex,
                         zeroOk = isTRUE(old$kannisto))
  checkRatesWithoutCounts(mx, tabs$input, opts, old)
  # No rows: no tables to close.
  if (!is.null(old) && tabs$nTab)
    return(oldAgeTable(tabs$grids, old, radix, tabs$nTab, tabs$keys,
                       if (is.null(tabs$input$rule)) "given" else tabs$input$rule))
  checkIntervalCounts(tabs$grids, opts)
  checkExposureKnown(tabs$grids, opts)
  cols <- lapply(tabs$grids, function(g)
    lifeTableColumns(g$mx, g$ax, g$n, g$age, g$nAge, length(g$tables),
                     radix, g$where, g$rule, g$sex, opts$ci == "chiang"))
  cols <- lifeTableIntervals(tabs$grids, cols, opts, tabs$nTab, radix)
  withRedrawn(assembleLong(mx, tabs, cols), tabs$keys, cols)
}

# Rates given where a count is NA, as at the ages a closeout fitted (or in
# an open interval set lower) in a result of lifeTable(), rebuild the table
# from its rates; but such rates have no deaths for intervals nor for
# fitting the Kannisto model again, and the message says what to pass.
checkRatesWithoutCounts <- function(data, input, opts, old) {
  refit <- isTRUE(old$kannisto)
  if (is.null(input$deaths) || is.null(input$exposure) ||
      (opts$ci == "none" && !refit))
    return(invisible())
  # Counts without NAs leave no rate without them: two passes, nothing
  # allocated.
  if (!anyNA(input$deaths) && !anyNA(input$exposure)) return(invisible())
  known <- !is.na(input$mx)
  if (!anyNA(input$deaths[known]) && !anyNA(input$exposure[known]))
    return(invisible())
  lone <- known & (is.na(input$deaths) | is.na(input$exposure))
  if (refit) lone <- lone & input$age >= old$fitFrom
  k <- which(lone)[1L]
  if (is.na(k)) return(invisible())
  stop("Column 'mx' holds a rate where the counts are NA, as at the ages a ",
       "closeout fitted (or in an open interval set lower) in a result of ",
       "lifeTable(): ",
       rowWhere(.subset(data, input$by), input$age, k), " has deaths ",
       format(input$deaths[k]), " and exposure ", format(input$exposure[k]),
       ". Such rates have no deaths to ",
       if (refit) paste0("fit the Kannisto model to: pass ci = \"none\" ",
                         "without 'closeout' to rebuild the table from its ",
                         "rates, or the counts as the data give them with ",
                         "'closeout'.")
       else paste0("draw intervals from: pass ci = \"none\" to rebuild ",
                   "the table from its rates, or compute the intervals from ",
                   "the counts, before any 'closeout' or 'openAge'."),
       call. = FALSE)
}

# The result of the data frame method: key columns, ages, widths, rates,
# counts and the computed columns of every grid, each column allocated
# once, tables in order of first appearance.
assembleLong <- function(data, tabs, cols) {
  input <- tabs$input
  nRow <- length(input$age)
  pick <- function(x) if (is.null(tabs$order)) x else x[tabs$order]
  if (length(cols) == 1L) {
    out <- cols[[1L]]
  } else {
    # No tables: the columns of a table without rows.
    like <- if (length(cols)) cols[[1L]] else
      lifeTableColumns(numeric(0), NULL, numeric(0), 0, 1L, 0L, 1, NULL, "midpoint")
    out <- lapply(like, function(x) numeric(nRow))
    for (i in seq_along(cols))
      for (col in names(out)) out[[col]][tabs$grids[[i]]$pos] <- cols[[i]][[col]]
  }
  counts <- lapply(input[c("deaths", "exposure")], function(x) if (!is.null(x)) pick(x))
  rates <- if (length(cols) == 1L) tabs$grids[[1L]]$mx else pick(input$mx)
  newTable(c(lapply(.subset(data, input$by), pick), list(age = pick(input$age)),
             out[1L], list(mx = rates), counts[lengths(counts) > 0L],
             out[-1L]),
           nRow, if (is.null(input$rule)) "given" else input$rule)
}

tableClass <- c("lifeTable", "data.frame")

# A data frame from equal-length columns, without as.data.frame()'s copies
# and checks, with the ax rule used and the radix (each table's first lx).
newTable <- function(x, nRow, rule, radix = if (nRow) x[["lx"]][[1L]] else 100000) {
  # In one step, in the order the attributes always had.
  attributes(x) <- list(names = names(x), row.names = .set_row_names(nRow),
                        class = tableClass, axRule = rule,
                        radix = radix)
  x
}

