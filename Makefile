# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test.
# make package: install what is missing, build, make the Debian package in $(BUILD)/.
# make windows: install what is missing, cross-build ktr.exe and talvor-ktr.exe for Windows.
# make windows-package: the same, then the portable ZIP and the installer in $(WINDOWS_BUILD)/.
# make windows-test: the same, then run the Windows programs, tests and packages under wine.
# Under CI=true no test may be left out: a missing wine, a suite without tests or a skipped test
# fails the run.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean windows windows-package windows-test package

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
	bash scripts/run-tests.sh $(BUILD) -j $(JOBS)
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

windows-package: windows
	cmake --build $(WINDOWS_BUILD) --target windows-package

# The Windows programs under wine, compared with the Linux build. Where wine cannot be installed
# the Windows part is skipped and says so, except under CI; on Debian it is installed and runs.
windows-test: build
	@if bash scripts/install-windows-deps.sh --test && command -v wine >/dev/null; then \
	  $(MAKE) --no-print-directory windows-package && \
	  bash scripts/run-tests.sh $(WINDOWS_BUILD) -j $(JOBS); \
	elif [ "$$CI" = true ]; then \
	  echo "make test: wine could not be installed, and under CI the Windows build must be tested" >&2; \
	  exit 1; \
	else \
	  echo "make test: wine could not be installed, so the Windows build is not tested"; \
	fi

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
