# Developer commands. Everything is installed into the project-local
# library .lib, so nothing outside the checkout is touched.

R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
BUILD := $(CURDIR)/build
RUN_R := R_LIBS=$(LIB) $(RSCRIPT)
NATIVE_BUILD := $(BUILD)/native
FLAG_SETS := $(basename $(notdir $(wildcard tools/makevars/*-native*.mk)))

.PHONY: demo test deps install test-r test-native test-flags harden clean

demo: install
	@$(RUN_R) -e 'library(velkora); \
	  mx <- c(0.0138, 0.0008, 0.0004, 0.0006, 0.0015, 0.0040, 0.0110, 0.0300, 0.1500); \
	  ax <- c(0.1, 1.6, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, NA); \
	  nx <- c(1, 4, 5, 10, 20, 20, 10, 10); \
	  L <- .Call(velkora:::makeLxInner_R, mx, ax, nx, length(mx), 1L); \
	  print(data.frame(age = c(0, cumsum(nx)), n = c(nx, Inf), mx = mx, Lx = round(L, 5)), row.names = FALSE); \
	  cat("life expectancy at birth:", format(sum(L), digits = 4), "years\n")'

test: deps install test-r test-native test-flags

deps:
	@sh tools/install-deps.sh $(LIB) testthat

install:
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .

test-r: install
	cd tests && $(RUN_R) testthat.R

test-native: install
	cmake -S native-tests -B $(NATIVE_BUILD) -DVELKORA_SO=$(LIB)/velkora/libs/velkora.so
	cmake --build $(NATIVE_BUILD) -j 2
	cd $(NATIVE_BUILD) && ctest --output-on-failure

# The kernel must give the same bits whatever a user's ~/.R/Makevars says,
# and must refuse to build under -ffast-math.
test-flags:
	@for set in $(FLAG_SETS); do \
	  echo "== kernel tests built with tools/makevars/$$set.mk"; \
	  mkdir -p $(BUILD)/flags/$$set; \
	  R_MAKEVARS_USER=$(CURDIR)/tools/makevars/$$set.mk \
	    $(R) CMD INSTALL --preclean --no-multiarch --library=$(BUILD)/flags/$$set . \
	    > $(BUILD)/flags/$$set.log 2>&1 || { cat $(BUILD)/flags/$$set.log; exit 1; }; \
	  R_LIBS=$(BUILD)/flags/$$set:$(LIB) $(RSCRIPT) -e \
	    'testthat::test_file("tests/testthat/test-kernel.R", package = "velkora", load_package = "installed", stop_on_failure = TRUE, reporter = "check")' \
	    || exit 1; \
	done
	@echo "== -ffast-math is refused"
	@mkdir -p $(BUILD)/flags/fast-math
	@if R_MAKEVARS_USER=$(CURDIR)/tools/makevars/fast-math.mk \
	    $(R) CMD INSTALL --preclean --library=$(BUILD)/flags/fast-math . \
	    > $(BUILD)/flags/fast-math.log 2>&1; then \
	  echo "FAIL: the package built under -ffast-math"; exit 1; \
	elif grep -q "must not be compiled with -ffast-math" $(BUILD)/flags/fast-math.log; then \
	  echo "ok: the build stopped with the kernel's own message"; \
	else \
	  cat $(BUILD)/flags/fast-math.log; echo "FAIL: build failed for another reason"; exit 1; \
	fi

# The checks CRAN's own machines run on native code, and a few more: see
# "Hardening" in README.md.
harden:
	@bash harden/run.sh

clean:
	rm -rf $(BUILD) $(LIB) velkora_*.tar.gz velkora.Rcheck
	sh ./cleanup
