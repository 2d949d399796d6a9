# Front door: make deps, make test, make demo, make win32, make bench-xml, make bench-driver.
.PHONY: all deps build test asan-test fuzz bench-xml bench-driver win32 demo clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
APT_PACKAGES = build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev \
  libbenchmark-dev clang-14 libclang-rt-14-dev binutils libsqlite3-dev sqlite3 \
  libpugixml-dev libxml2-dev libexpat1-dev libtinyxml2-dev librapidxml-dev \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 python3 locales-all tzdata
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

all: build

# Installs what the build and the tests need; does nothing when everything is there.
deps:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  case "$$missing" in *:i386*) $(SUDO) dpkg --add-architecture i386;; esac; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	else echo "all build and test packages are installed"; fi

build:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# The cross build comes first, so that the native configure finds it and adds the Wine tests.
test: deps
	@if command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then $(MAKE) --no-print-directory win32; \
	else echo "i686-w64-mingw32-g++ not found: the Windows DLL is neither built nor tested"; fi
	$(MAKE) --no-print-directory build
	ctest --preset release -j $(JOBS)

asan-test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build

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

# The 32-bit Windows DLL and its Windows test host (build/win32).
win32:
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)
	@ls -l build/win32/src/pbxlink.dll

demo: deps build
	bash tools/demo.sh
