# Thin front end over CMake: `make run` builds and starts the program, `make check` runs every test.
BUILD      ?= build
JOBS       ?= $(shell nproc)
FUZZ_TIME  ?= 20

PREFIX     ?= /usr/local

.PHONY: run check deps build-debug test fuzz-smoke fuzz release install package bench format clean

run: release
	$(BUILD)/release/mixer-settings

release:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DMIXER_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD)/release -j $(JOBS) --target mixer-settings mixer-controller-sim

# DESTDIR, when set, is honoured by cmake --install.
install: release
	cmake --install $(BUILD)/release --prefix $(PREFIX)

package: release
	cd $(BUILD)/release && cpack -G DEB

bench:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DMIXER_BENCH=ON -DMIXER_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS)
	scripts/bench.sh $(BUILD)/bench

check: deps build-debug test fuzz-smoke

deps:
	scripts/install-deps.sh

# Each step names the one before it, so `make -j check` keeps the order.
build-debug: deps
	cmake -S . -B $(BUILD)/debug -DCMAKE_BUILD_TYPE=Debug -DMIXER_WERROR=ON -DMIXER_SANITIZE=ON
	cmake --build $(BUILD)/debug -j $(JOBS)

test: build-debug
	ctest --test-dir $(BUILD)/debug --output-on-failure -j $(JOBS)

# Fuzz targets live in a clang build tree of their own; each runs for a share of FUZZ_TIME seconds.
fuzz-smoke: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=Debug -DMIXER_WERROR=ON -DMIXER_FUZZ=ON
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	scripts/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_TIME)

fuzz:
	$(MAKE) fuzz-smoke FUZZ_TIME=$${FUZZ_TIME:-600}

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD)
