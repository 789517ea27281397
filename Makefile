# Morvex Bot — build, run and test. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps ui build run test check test-unit test-ui test-browser test-desktop fuzz bench install clean format

all: build

deps:
	@scripts/install-deps.sh

ui: deps
	npm run build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run.sh $(BUILD)

# The fuzzers run at low priority beside the browser and desktop suites.
test: build
	$(MAKE) --no-print-directory check test-unit test-ui
	MAKE="$(MAKE)" BUILD=$(BUILD) scripts/run-end-to-end.sh

# Types and lint of the app and the suites; a missing Chinese text fails the type check.
check:
	npm run typecheck
	npm run lint

# Every service suite runs twice, on SQLite and on a throwaway PostgreSQL cluster
# (tests named postgres/…), side by side in one ctest run.
test-unit:
	scripts/with-postgres.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui:
	npm test

test-browser:
	MORVEX_BUILD=$(BUILD) npm run test:browser

test-desktop:
	MORVEX_BUILD=$(BUILD) MORVEX_FORCE_XVFB=1 scripts/with-display.sh npm run test:desktop

fuzz:
	scripts/run-fuzzers.sh $(BUILD)-fuzz

bench: build
	scripts/run-benches.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	find src service tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz ui/dist
