# SPDX-License-Identifier: MIT
# Front door: make deps, make test, make demo, make package, make win32, make bench-xml, make bench-driver,
# make format-check.
.PHONY: all deps demo-deps build test asan-test fuzz bench-xml bench-driver bench-trace bench-host bench-idle win32 demo package package-check package-win32 clean format format-check

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
APT_PACKAGES = build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev \
  libbenchmark-dev clang-14 libclang-rt-14-dev binutils libsqlite3-dev sqlite3 \
  libpugixml-dev libxml2-dev libexpat1-dev libtinyxml2-dev librapidxml-dev \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 python3 locales-all tzdata \
  libcli11-dev scdoc file adduser systemd ca-certificates chromium \
  debhelper lintian mmdebstrap systemd-container lld-14 llvm-14 nsis
# The demo builds the driver and the two tools only: a compiler, CMake, SQLite, expat and CLI11. Without
# locales-all the operator's call summaries write a decimal point instead of hr_HR's comma.
DEMO_PACKAGES = g++ make cmake libsqlite3-dev libexpat1-dev libcli11-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The cross build's directory, which the native configure is told so that it adds the Wine tests.
WIN32_BUILD ?= build/win32

all: build

# Installs the packages named in $(1) that are missing; does nothing when everything is there.
define install_packages
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  case "$$missing" in *:i386*) $(SUDO) dpkg --add-architecture i386;; esac; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	else echo "$(2) are installed"; fi
endef

# Installs what the build and the tests need.
deps:
	$(call install_packages,$(APT_PACKAGES),all build and test packages)

demo-deps:
	$(call install_packages,$(DEMO_PACKAGES),the demo's packages)

build:
	cmake --preset release -DPBXLINK_WIN32_BUILD=$(abspath $(WIN32_BUILD))
	cmake --build --preset release -j $(JOBS)

# The cross build comes first, so that the native configure finds it and adds the Wine tests.
test: deps
	@if command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then $(MAKE) --no-print-directory win32; \
	else echo "i686-w64-mingw32-g++ not found: the Windows DLL is neither built nor tested"; fi
	$(MAKE) --no-print-directory build
	ctest --preset release -j $(JOBS) -LE container
	$(MAKE) --no-print-directory package-check

asan-test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -LE container

clean:
	rm -rf build

# The layout of .clang-format over the C and C++ sources; the tests' data (transcripts, the layer,
# text and licence checks' sample trees, whose line numbers their tests expect) and the fuzzers'
# corpora are left alone.
CLANG_FORMAT ?= clang-format
FORMAT_FILES = $(shell find src include tools tests bench fuzz \
  \( -name corpus -o -path tests/data -o -path tests/layers/upward -o -path tests/layers/cycle -o -path tests/texts/copies -o -path tests/licence/missing \) -prune -o \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
# Fails, naming each line to change, when a file is not laid out as .clang-format says.
format-check:
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES)
	@echo "format-check: $(words $(FORMAT_FILES)) files laid out as .clang-format says"

format:
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

FUZZ_SECONDS ?= 60
# Every fuzz target runs FUZZ_SECONDS from its seed corpus; any crash, leak or UB fails.
FUZZ_TARGETS = $(patsubst fuzz/%/CMakeLists.txt,fuzz_%,$(wildcard fuzz/*/CMakeLists.txt))
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; for dir in fuzz/*/; do name=$$(basename $$dir); [ -f $$dir/CMakeLists.txt ] || continue; \
	  mkdir -p build/fuzz/corpus-$$name; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS) s"; \
	  build/fuzz/fuzz/$$name/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build/fuzz/corpus-$$name $$dir/corpus; \
	done

bench-xml: build
	build/release/bench/xml/pbxlink_bench_xml

bench-driver: build
	build/release/bench/driver/pbxlink_bench_driver

# pbxlink-trace on a generated year (written once into build/release/bench-trace); pin it with
# BENCH_CPUS=4-7 for steady figures.
bench-trace: build
	$(if $(BENCH_CPUS),taskset -c $(BENCH_CPUS) )build/release/bench/trace/pbxlink_bench_trace

# pbxlink-host run draining a burst of 10,000 charges from the simulator, against SQLite's own
# synced insert+commit rate in the same directory (build/release/bench-host); BENCH_CPUS pins it.
bench-host: build
	$(if $(BENCH_CPUS),taskset -c $(BENCH_CPUS) )build/release/bench/host/pbxlink_bench_host

# pbxlink-host run at rest on a live link to the simulator: wakeups and CPU over 10 s, a queued
# check-in's way to the exchange and SIGTERM's to the exit, against their goals.
# BENCH_IDLE_BEFORE="HOST LIBRARY" measures another build first, beside it.
bench-idle: build
	build/release/bench/idle/pbxlink_bench_idle$(if $(BENCH_IDLE_BEFORE), --before $(BENCH_IDLE_BEFORE))

# The 32-bit Windows DLL and its Windows test host (in WIN32_BUILD).
win32:
	cmake --preset win32 -B $(WIN32_BUILD)
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	@ls -l $(WIN32_BUILD)/src/pbxlink.dll

# The Debian packages libpbxlink0, libpbxlink-dev and pbxlink, built by dpkg-buildpackage from a
# copy of the tree (debian/), versioned as packaging/build-deb.sh says, in $(PACKAGE_DIR).
# DEBFULLNAME and DEBEMAIL name the maintainer.
PACKAGE_DIR = build/deb
package:
	JOBS=$(JOBS) bash packaging/build-deb.sh $(PACKAGE_DIR)

# The packages installed, upgraded from an older build, removed and purged in a scratch Debian root
# (mmdebstrap, cached in build/), after lintian has found nothing to say about them.
# Then the service under a real systemd: a booted container (systemd-nspawn) with the packages.
package-check: package
	JOBS=$(JOBS) bash packaging/check-deb.sh $(PACKAGE_DIR)
	@status=0; bash tests/install/service_in_container.sh build/nspawn $(PACKAGE_DIR) || status=$$?; \
	  [ $$status = 0 ] || [ $$status = 77 ]

# A newcomer's first contact: only what the demo needs, one line per stage, logs named on failure.
DEMO_BUILD = build/demo
demo:
	@mkdir -p $(DEMO_BUILD)
	@echo "demo: installing the compiler, CMake, SQLite, expat and CLI11 where missing (log $(DEMO_BUILD)/install.log)"
	@$(MAKE) --no-print-directory demo-deps > $(DEMO_BUILD)/install.log 2>&1 || \
	  { tail -20 $(DEMO_BUILD)/install.log; echo "demo: installing failed; the whole output is in $(DEMO_BUILD)/install.log"; exit 1; }
	@echo "demo: building the driver and the two tools in $(DEMO_BUILD) (log $(DEMO_BUILD)/build.log)"
	@{ cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DPBXLINK_TESTS=OFF -DPBXLINK_BENCH=OFF \
	     -DPBXLINK_MAN=OFF && \
	   cmake --build $(DEMO_BUILD) -j $(JOBS) --target pbxlink pbxlink-host pbxlink-exchange; } \
	  > $(DEMO_BUILD)/build.log 2>&1 || \
	  { tail -20 $(DEMO_BUILD)/build.log; echo "demo: the build failed; the whole output is in $(DEMO_BUILD)/build.log"; exit 1; }
	@echo "demo: playing the day"
	@bash tools/demo.sh $(DEMO_BUILD)

# The Windows site's .zip: pbxlink.dll with its headers, import libraries and .def, pbxlink-host.exe,
# pbxlink-trace.exe, a README, the licences, the changelog and the documents (in WIN32_BUILD);
# and its setup program pbxlink-<version>-setup.exe, made by makensis (the nsis package).
package-win32: win32
	rm -f $(WIN32_BUILD)/pbxlink-*-win32.zip $(WIN32_BUILD)/pbxlink-*-setup.exe
	cd $(WIN32_BUILD) && cpack --config CPackWin32Config.cmake
	cmake -P $(WIN32_BUILD)/Win32Installer.cmake
	@ls -l $(WIN32_BUILD)/pbxlink-*-win32.zip $(WIN32_BUILD)/pbxlink-*-setup.exe
