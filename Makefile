# make          build the plain configuration
# make test     build and run every test, plain and with ASan+UBSan
# make demo     build only the program and the filter module, then import every picture
#               in examples/ into build/demo/ (build output in build/demo-build.log)
# make interop  install the independent programs, then run the conformance tests
# make fuzz     build the fuzz targets with clang and run them side by side, each for
#               FUZZ_SECONDS, FUZZ_JOBS at once (default: one a core)
# make fuzz-long  the same in libFuzzer's fork mode, which goes on after findings
# make long     the long tests: full-size 32767 x 32767 imports (seconds, gigabytes)
# make install  build without tests into build-install/ and install under PREFIX
#               (/usr/local; PREFIX=$HOME/.local needs no root); under a prefix of
#               one's own it ends with the lines for a shell to find the installation
# make deb      a Debian package of the installation, in build-deb/ (-O2 as measured,
#               stripped)
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD ?= build-deb
INSTALL_BUILD ?= build-install
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 30
FUZZ_JOBS ?= $(JOBS)

.PHONY: all bootstrap configure build test test-plain test-asan demo interop bench fuzz fuzz-build fuzz-long long deb clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/CMakeCache.txt: | bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/CMakeCache.txt: | bootstrap
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPCX_SANITIZE=ON -DPCX_BUILD_BENCH=OFF

build: bootstrap $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: bootstrap $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-plain test-asan

demo: bootstrap
	@JOBS=$(JOBS) scripts/demo $(BUILD)

interop:
	@scripts/interop-deps
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L conformance

bench: build
	@if [ -x bench/compare.sh ]; then bench/compare.sh $(BUILD); fi
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@PYTHONPATH=python PCXHOST_LIBRARY=$(BUILD)/lib/libpcxhost.so /usr/bin/python3 bench/bench_python.py

long: build
	PCX_LONG_TESTS=1 $(BUILD)/bin/robust_huge_test

# The plain build's fuzz_fixtures writes the tests' fixtures as seeds.
fuzz-build: build
	@scripts/bootstrap fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DPCX_FUZZ=ON -DPCX_BUILD_TESTS=OFF -DPCX_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) --fixtures $(BUILD)/bin/fuzz_fixtures

fuzz-long: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) --fixtures $(BUILD)/bin/fuzz_fixtures --long

install: bootstrap
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DPCX_BUILD_TESTS=OFF -DPCX_BUILD_BENCH=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD)

deb:
	@scripts/bootstrap deb
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DPCX_BUILD_TESTS=OFF -DPCX_BUILD_BENCH=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) $(INSTALL_BUILD)
