# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test.
# make package: install what is missing, build, make the Debian package in $(BUILD)/.
# make windows: install what is missing, cross-build ktr.exe and talvor-ktr.exe for Windows.
# make windows-test: the same, then run the Windows programs and tests under wine.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean windows windows-test package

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
	$(MAKE) --no-print-directory windows-test

package: build
	cmake --build $(BUILD) --target package

bench: build
	$(BUILD)/bench/holder_bench
	bash bench/ktr_vs_cp.sh $(BUILD)/src/cli/ktr
	bash bench/ktr_pack_vs_cp.sh $(BUILD)/src/cli/ktr
	bash bench/startup_bench.sh $(BUILD)/src/talvor-ktr

windows:
	bash scripts/install-windows-deps.sh
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKTR_BUILD_BENCH=OFF \
	  -DKTR_LINUX_KTR=$(CURDIR)/$(BUILD)/src/cli/ktr
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows programs under wine, compared with the Linux build. Where wine cannot be installed
# the Windows part is skipped and says so; on Debian it is installed and runs.
windows-test: build
	@if bash scripts/install-windows-deps.sh --test && command -v wine >/dev/null; then \
	  $(MAKE) --no-print-directory windows && \
	  ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS); \
	else \
	  echo "make test: wine could not be installed, so the Windows build is not tested"; \
	fi

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
