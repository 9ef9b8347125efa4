# Developer commands. Everything is installed into the project-local
# library .lib, so nothing outside the checkout is touched.

R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
BUILD := $(CURDIR)/build
RUN_R := R_LIBS=$(LIB) $(RSCRIPT)
NATIVE_BUILD := $(BUILD)/native
FLAG_SETS := $(basename $(notdir $(wildcard tools/makevars/*-native*.mk)))

# Runs a command with its output kept in build/LOG, so that success reads as
# a short summary; on failure the log is shown and the make fails.
# Usage: @$(call logged,LOG,COMMAND)
logged = mkdir -p $(BUILD) && { $(2); } >$(BUILD)/$(1) 2>&1 || \
  { cat $(BUILD)/$(1); echo "FAIL: see build/$(1)"; exit 1; }

.PHONY: demo test deps install test-r test-native test-flags docs data bench harden site site-build site-test app-test clean

# The README shows copies of the plots: cp build/demo.png build/hmd.png man/figures/
demo: install
	@mkdir -p $(BUILD)
	@$(RUN_R) tools/demo.R $(BUILD)/demo.png
	@$(RUN_R) tools/hmd.R $(BUILD)/hmd.png

test: deps install test-r test-native test-flags

deps:
	@sh tools/install-deps.sh --debian $(LIB) testthat knitr rmarkdown

# Regenerates man/ and NAMESPACE from the roxygen comments in R/, reading
# the objects from the installed package so src/ is not built in place.
docs: install
	@sh tools/install-deps.sh $(LIB) roxygen2
	@$(RUN_R) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

# Rebuilds data/*.rda from the published tables kept in data-raw/.
data:
	@$(RSCRIPT) data-raw/build-data.R

install:
	@mkdir -p $(LIB)
	@echo "== install into .lib (log: build/install.log)"
	@$(call logged,install.log,$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .)

test-r: install
	@echo "== R tests"
	@cd tests && NOT_CRAN=true $(RUN_R) testthat.R

# Two logs, so that a failing test is shown without the build before it.
test-native: install
	@echo "== native tests (logs: build/native-build.log, build/native-test.log)"
	@$(call logged,native-build.log,cmake -S native-tests -B $(NATIVE_BUILD) \
	  -DVELKORA_SO=$(LIB)/velkora/libs/velkora.so && \
	  cmake --build $(NATIVE_BUILD) -j 2)
	@$(call logged,native-test.log,cd $(NATIVE_BUILD) && ctest --output-on-failure)
	@grep '% tests passed' $(BUILD)/native-test.log

# The kernel must give the same bits whatever a user's ~/.R/Makevars says,
# and must refuse to build under -ffast-math.
test-flags:
	@for set in $(FLAG_SETS); do \
	  echo "== kernel tests built with tools/makevars/$$set.mk"; \
	  mkdir -p $(BUILD)/flags/$$set; \
	  R_MAKEVARS_USER=$(CURDIR)/tools/makevars/$$set.mk \
	    $(R) CMD INSTALL --preclean --no-multiarch --library=$(BUILD)/flags/$$set . \
	    > $(BUILD)/flags/$$set.log 2>&1 || { cat $(BUILD)/flags/$$set.log; exit 1; }; \
	  compiler=$$(sed -n 's/^CXX *= *//p' tools/makevars/$$set.mk); \
	  if test -n "$$compiler" && ! grep -q "^$$compiler .*makeLx\.cpp" $(BUILD)/flags/$$set.log; then \
	    echo "FAIL: the kernel was not compiled by $$compiler"; exit 1; fi; \
	  R_LIBS=$(BUILD)/flags/$$set:$(LIB) $(RSCRIPT) -e \
	    'testthat::test_file("tests/testthat/test-kernel.R", package = "velkora", load_package = "installed", stop_on_failure = TRUE, reporter = "check")' \
	    || exit 1; \
	  fused=$$(objdump -d $(BUILD)/flags/$$set/velkora/libs/velkora.so | grep -c vfm); \
	  if test "$$fused" -ne 0; then echo "FAIL: $$fused FMA instructions in the kernel"; exit 1; fi; \
	  echo "ok: no FMA instruction in the kernel"; \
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

# Native figures (Google Benchmark) and R-level ones (bench) in one table.
# Pinned to one core where taskset exists: other builds share the machine.
BENCH_BUILD := $(BUILD)/bench
PIN := $(shell command -v taskset >/dev/null 2>&1 && echo taskset -c $$(($$(nproc) - 1)))

bench: install
	@sh tools/install-deps.sh $(LIB) bench
	cmake -S benchmarks -B $(BENCH_BUILD)
	cmake --build $(BENCH_BUILD) -j 2
	$(PIN) $(BENCH_BUILD)/kernel_bench --benchmark_repetitions=9 \
	  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
	  --benchmark_out=$(BENCH_BUILD)/native.csv --benchmark_out_format=csv \
	  > $(BENCH_BUILD)/native.log 2>&1
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/bench.R $(BENCH_BUILD)/native.csv
	@# Runs itself twice: with freed memory reused and with the allocator's
	@# defaults (MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_).
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/lifeTable.R
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/decompose.R
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/closeout.R
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/abridge.R
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/variation.R
	@R_LIBS=$(LIB) $(PIN) $(RSCRIPT) benchmarks/readHMD.R
	@R_LIBS=$(LIB) $(RSCRIPT) benchmarks/intervals.R
	@R_LIBS=$(LIB) $(RSCRIPT) benchmarks/ungroup.R
	@R_LIBS=$(LIB) $(RSCRIPT) benchmarks/draws.R

# The checks CRAN's own machines run on native code, and a few more: see
# "Hardening" in DEVELOPERS.md.
harden:
	@bash harden/run.sh

# The website, built by pkgdown into build/site from README.md, man/, the
# vignette and NEWS.md, then opened page by page in headless Chromium.
SITE := $(BUILD)/site

site: site-build site-test app-test

site-build: install
	@sh tools/install-deps.sh --debian $(LIB) pkgdown
	@cd tools/site && npm ci --no-audit --no-fund --loglevel=error
	@$(RUN_R) -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(install = FALSE, new_process = FALSE, preview = FALSE)'
	@sh tools/site/vendor.sh $(SITE)

# Fails on a broken internal link, an image that does not load or a console
# error; screenshots go to build/site/screenshots/.
site-test:
	@command -v chromium >/dev/null 2>&1 || sh tools/apt-install.sh chromium
	@node tools/site/check-site.js $(SITE)

# The app of lifeTableApp() started on a free local port and used in
# headless Chromium: the fixture uploaded, the numbers shown and downloaded
# compared with lifeTable()'s. Its screenshots join the site's (so it runs
# after site-test, which clears them); the README's is a copy:
# cp build/site/screenshots/app.png man/figures/
app-test: install
	@sh tools/install-deps.sh --debian $(LIB) shiny
	@command -v chromium >/dev/null 2>&1 || sh tools/apt-install.sh chromium
	@test -d tools/site/node_modules/playwright-core || \
	  { cd tools/site && npm ci --no-audit --no-fund --loglevel=error; }
	@RSCRIPT=$(RSCRIPT) node tools/app/check-app.js $(LIB) tools/app/fixture.csv $(SITE)/screenshots

clean:
	rm -rf $(BUILD) $(LIB) velkora_*.tar.gz velkora.Rcheck tools/site/node_modules
	sh ./cleanup
