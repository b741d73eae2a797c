# A newcomer's commands: `make demo` (an offline run), `make app` (the windowed app) and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build app test demo screenshots bench release fuzz oracle clean

deps:
	@bash scripts/install-deps.sh

# Tests and the demo share one build, instrumented with AddressSanitizer at -O1: a bad memory
# access fails the test that made it, and one build pays for both the tests and the sanitizer.
# Line tables only: enough for the sanitizer's reports, and the build links far faster.
configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	  -DVELTA_ASAN=ON >/dev/null

# The two programs and nothing else: the command line and the windowed app it hands over to.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velta-agent velta-agent-app

# Builds the two programs and opens the windowed app.
app: build
	@"$(BUILD_DIR)/velta-agent-app"

# Every target, tests included, then every test but the effect oracle's larger shares (labels
# "oracle" and "oracle-user", `make oracle`). Each fuzz target's seeds are replayed as a test.
test: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE oracle

# The effect oracle's larger shares of its corpus, and the comparison of each line with no limit
# and under its limit over all the ordinary work, its lines run as root, then as an ordinary user
# inside the oracle's sandbox (`make test` runs a sample of each).
oracle: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target test_tools
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -L '^oracle$$'
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -L '^oracle-user$$'

# A whole offline run against the scripted model, started from a fresh empty folder.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velta-agent
	@agent="$(abspath $(BUILD_DIR))/velta-agent"; folder=$$(mktemp -d) && cd "$$folder" && "$$agent" --run-mock

# The design gallery and a sample export, drawn offscreen into $(BUILD_DIR)/screenshots/; it fails
# on any warning printed while drawing.
screenshots: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velta-screenshots
	@bash tests/smoke/gallery_check.sh "$(BUILD_DIR)/velta-screenshots" "$(abspath $(BUILD_DIR))/screenshots"

# The benchmarks are built with the optimised programs.
bench: release

# The libFuzzer targets in fuzz/, built with clang and the sanitizers in a folder of their own,
# each run over its seeds and then searching beyond them for FUZZ_SECONDS (FUZZ_TARGETS names a
# few; all by default), FUZZ_JOBS of them at once. `make test` replays the seeds alone.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_JOBS ?= 1
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVELTA_BUILD_TESTS=OFF -DVELTA_BUILD_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target fuzzers
	@FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run.sh $(BUILD_DIR)-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Every target built optimised as a packager builds it, tests and benchmarks included: the
# compiler warns differently at -O3 (g++'s flow warnings are on here), and every warning is an
# error. Its tests are only compiled; `make test` runs them in the sanitizer build.
release: deps
	@cmake -S . -B $(BUILD_DIR)-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTA_BUILD_TESTS=ON \
	  -DVELTA_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-release -j $(JOBS)

clean:
	@rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-release $(BUILD_DIR)-fuzz
