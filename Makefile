# The README's commands. Each tree lives in build/<name>; all of them share one ccache.
#   make run    install what is missing, build the optimised tree, start the app
#   make test   install what is missing, build the -O0 ASan/UBSan tree (libraries), run every test;
#               then the app's tests and the screen check in a second -O0 tree without sanitizers
#               (build/app-test)
#   make screenshots  (test-only) PNGs of every screen, light and dark, into build/screenshots
#   make screen-check (test-only) the screen check over real-shaped mail alone (make test runs it too)
#   make bench  optimised tree with the benchmarks, run them
#   make tsan   ThreadSanitizer tree, run the unit tests (by hand, outside CI)
#   make fuzz   clang + libFuzzer tree with the fuzz targets (by hand, outside CI)

SHELL := /bin/bash
ROOT := $(CURDIR)
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
# A test that has run this many seconds has hung (the longest take about two minutes on two busy
# cores): it fails with its name instead of holding the run until the machine's own limit.
CTEST_TIMEOUT ?= 1200
CTEST := ctest --output-on-failure --timeout $(CTEST_TIMEOUT)

# ccache: hits across clones at other paths need all three of these.
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE ?= 10G

# A small machine (4 jobs or fewer; a two-core one is what make test's bound on time is for) builds
# less and in larger units.
SMALL := $(shell if [ $(JOBS) -le 4 ]; then echo yes; fi)
# Sources per unity batch. A batch's compile is mostly the headers its files share, so fewer,
# larger batches cost far less in all; many cores finish smaller ones sooner, and an edit
# recompiles less. A small machine compiles batches of 32, the test programs' as well: the
# libraries' sources then take 406 s of processor time instead of 470 s at 16 (the sanitised tree),
# the libraries and the app's 601 s instead of 727 s; a test program's batch of 32 takes up to
# 2.5 GB of memory.
UNITY_BATCH ?= $(if $(SMALL),32,12)
TEST_UNITY_BATCH ?= $(UNITY_BATCH)
# Whether make test builds the benchmarks (see app-test): on a small machine they are left out.
APP_TEST_BENCH ?= $(if $(SMALL),OFF,ON)
# On a small machine the sanitised tree leaves out the undefined-behaviour checks on every memory
# access (a third of its compile; AddressSanitizer still stops a bad dereference); a machine with
# more jobs keeps them.
UBSAN_ACCESS_CHECKS ?= $(if $(SMALL),OFF,ON)
# Test processes at once. Many tests spend much of their time waiting on a server, a child process
# or a socket, so a small machine runs twice as many as it has jobs to keep its cores busy.
TEST_JOBS ?= $(if $(SMALL),$(shell echo $$(( $(JOBS) * 2 ))),$(JOBS))
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBRISVANE_UNITY_BATCH_SIZE=$(UNITY_BATCH) \
  -DBRISVANE_TEST_UNITY_BATCH_SIZE=$(TEST_UNITY_BATCH)

.PHONY: deps run test app-test screen-check screenshots bench tsan fuzz clean configure-test

deps:
	@scripts/install-deps

# The sanitised tree leaves the Qt app out: Qt is noisy under LeakSanitizer and its web engine
# aborts under AddressSanitizer. The app's tests run in build/app-test, which builds only the app,
# the libraries it links and its tests.
build/test/build.ninja:
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
	  -DBRISVANE_SANITIZE=ON -DBRISVANE_UBSAN_ACCESS_CHECKS=$(UBSAN_ACCESS_CHECKS) \
	  -DBRISVANE_WERROR=ON -DBRISVANE_TESTS=ON -DBRISVANE_APP=OFF

# The library tests leave part of the processor idle (they wait on servers and child processes):
# the app's tree is compiled meanwhile, at the lowest priority so that the tests keep theirs, with
# fewer jobs on a large machine (their memory comes on top of the tests'). Whatever is left when
# the tests end, the app-test step compiles with every job, showing any compiler error.
ALONGSIDE_JOBS ?= $(if $(SMALL),$(JOBS),$(shell echo $$(( ($(JOBS) + 2) / 3 ))))
test: deps build/test/build.ninja build/app-test/build.ninja
	cmake --build build/test -j $(JOBS)
	nice -n 19 ninja -C build/app-test -j $(ALONGSIDE_JOBS) > build/app-test-alongside.log 2>&1 & \
	compile=$$!; \
	(cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(CTEST) -j $(TEST_JOBS) $(CTEST_ARGS)); tests=$$?; \
	kill -TERM $$compile 2>/dev/null; wait $$compile; \
	exit $$tests
	$(MAKE) app-test

# The app's tree builds every target it has: the app, its tests, the screenshots program, the reader
# probe and the benchmarks (built, not run), so that none of them can stop building unseen. The
# benchmarks are about an eighth of that tree's compile: with 4 jobs or fewer (APP_TEST_BENCH=OFF)
# they are left out, while a machine with more jobs (CI here) keeps building them;
# APP_TEST_BENCH=ON builds them anyway. The libraries' own tests are left to the sanitised tree.
build/app-test/build.ninja:
	cmake -S . -B build/app-test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
	  -DBRISVANE_SANITIZE=OFF -DBRISVANE_WERROR=ON -DBRISVANE_TESTS=ON -DBRISVANE_LIBRARY_TESTS=OFF \
	  -DBRISVANE_APP=ON -DBRISVANE_BENCH=$(APP_TEST_BENCH)

app-test: deps build/app-test/build.ninja
	cmake --build build/app-test -j $(JOBS)
	cd build/app-test && QT_QPA_PLATFORM=offscreen $(CTEST) -j $(TEST_JOBS) -L app $(CTEST_ARGS)
	cd build/app-test && $(CTEST) -j $(JOBS) -L screens $(CTEST_ARGS)
	cd build/app-test && $(CTEST) -R '^include_direction'

# The screen check over mail shaped as people's (Dovecot and the real engine), every screen size,
# alone: app-test runs it after the app's tests.
screen-check: deps build/app-test/build.ninja
	cmake --build build/app-test -j $(JOBS) --target brisvane_screen_check
	cd build/app-test && $(CTEST) -j $(JOBS) -L screens $(CTEST_ARGS)

screenshots: deps build/app-test/build.ninja
	cmake --build build/app-test -j $(JOBS) --target screenshots

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISVANE_TESTS=OFF

# On a machine without a display, set QT_QPA_PLATFORM=offscreen.
run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target Brisvane brisvane-mcp brisvane-mcp-extract
	build/release/bin/Brisvane $(ARGS)

build/bench/build.ninja:
	@scripts/install-deps --bench
	cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=OFF \
	  -DBRISVANE_BENCH=ON

bench: build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do [ -x "$$b" ] && "$$b" || true; done

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DBRISVANE_TSAN=ON -DBRISVANE_TESTS=ON

tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) -j $(JOBS) -LE peer $(CTEST_ARGS)

build/fuzz/build.ninja:
	@scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
	  -DBRISVANE_TESTS=OFF -DBRISVANE_FUZZ=ON

fuzz: build/fuzz/build.ninja
	cmake --build build/fuzz --target fuzz_targets -j $(JOBS)
	@echo "Fuzz targets are in build/fuzz/fuzz/<area>/; each folder's CMakeLists.txt says how to run them."

clean:
	rm -rf build
