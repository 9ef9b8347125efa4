# The bundled tables are published; recomputing their person-years from the
# published rates, ax and widths must give the published Lx (radix 100000).
publishedGap <- function(tab) {
  abs(100000 * makeLx(tab$mx, tab$ax, tab$n) - tab$Lx)
}

test_that("the Austrian table's Lx is reproduced to within half a person", {
  expect_identical(nrow(austriaMales1992), 19L)
  expect_lt(max(publishedGap(austriaMales1992)), 0.5)
})

test_that("the HMD table's Lx is reproduced to within its rounding", {
  # mx is published to 5 decimals and ax to 2, which moves Lx by a few
  # persons; a wrong relation moves it by hundreds.
  expect_identical(nrow(gbrFemales2018), 111L)
  expect_lt(max(publishedGap(gbrFemales2018)), 5)
})
