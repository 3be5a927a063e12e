# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test.
# make package: install what is missing, build, make the Debian package in $(BUILD)/.
# make windows: install what is missing, cross-build ktr.exe and talvor-ktr.exe for Windows.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean windows package

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/talvor-ktr

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

package: build
	cmake --build $(BUILD) --target package

bench: build
	$(BUILD)/bench/holder_bench
	bash bench/ktr_vs_cp.sh $(BUILD)/src/cli/ktr

windows:
	bash scripts/install-windows-deps.sh
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKTR_BUILD_GUI=OFF -DKTR_BUILD_BENCH=OFF \
	  -DKTR_BUILD_TESTS=OFF
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
