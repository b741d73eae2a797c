# A newcomer's commands: `make demo` (an offline run), `make app` (the windowed app) and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build app test demo screenshots bench release fuzz asan clean

deps:
	@bash scripts/install-deps.sh

# Tests and the demo build unoptimised with assertions on: it compiles in far less time, which
# matters most on CI's fresh machine, and the tests measure no speed (bench/ does, in Release).
configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 >/dev/null

# The two programs and nothing else: the command line and the windowed app it hands over to.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velta-agent velta-agent-app

# Builds the two programs and opens the windowed app.
app: build
	@"$(BUILD_DIR)/velta-agent-app"

# Every target, tests included, then every test but the effect oracle's larger share (label
# "oracle", a step of its own in CI: `ctest --test-dir build -L oracle`).
test: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE oracle

# A whole offline run against the scripted model, started from a fresh empty folder.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velta-agent
	@agent="$(abspath $(BUILD_DIR))/velta-agent"; folder=$$(mktemp -d) && cd "$$folder" && "$$agent" --run-mock

# The design gallery and a sample export, drawn offscreen into $(BUILD_DIR)/screenshots/; it fails
# on any warning printed while drawing.
screenshots: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velta-screenshots
	@bash tests/smoke/gallery_check.sh "$(BUILD_DIR)/velta-screenshots" "$(abspath $(BUILD_DIR))/screenshots"

bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTA_BUILD_TESTS=OFF -DVELTA_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)

# The libFuzzer targets in fuzz/, built with clang and the sanitizers in a folder of their own,
# each run over its seeds for FUZZ_SECONDS (FUZZ_TARGETS names a few; all by default), FUZZ_JOBS
# of them at once.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_JOBS ?= 1
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVELTA_BUILD_TESTS=OFF -DVELTA_BUILD_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target fuzzers
	@FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run.sh $(BUILD_DIR)-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The app's widget tests built with AddressSanitizer in a folder of their own and run once: a bad
# memory access in the program's own code (a widget used after it was freed, a read past a
# buffer) fails the run. Qt's own libraries are not instrumented, so what they read is not
# checked; and Qt keeps some allocations until the process ends, so leaks are not checked here.
asan: deps
	@cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DVELTA_ASAN=ON >/dev/null
	@cmake --build $(BUILD_DIR)-asan -j $(JOBS) --target test_app
	@ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 QT_QPA_PLATFORM=offscreen \
	  "$(BUILD_DIR)-asan/tests/test_app" --gtest_brief=1

# Every target, tests and benchmarks included, built optimised as a packager builds it: the
# compiler warns differently at -O3, and every warning is an error.
release: deps
	@cmake -S . -B $(BUILD_DIR)-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTA_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-release -j $(JOBS)

clean:
	@rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-release $(BUILD_DIR)-fuzz $(BUILD_DIR)-asan
