# make run    installs what building and running need, builds molpe and runs it
# make test   installs what the tests need as well, builds everything, runs the
#             whole test suite
# make bench  the benchmarks
# make bench-pace  the real binary on a pty: tones, output, CPU, the key, the start, floods,
#             the audio lag, loudness, CPU beside cmatrix and a paced writer,
#             CPU on a private PulseAudio beside pacat
#             (about twelve minutes; not part of make test)
# make test-tsan  the sound tests (the audio callback and the stream's opener on their
#             threads) under ThreadSanitizer
# make fuzz   builds the libFuzzer targets with clang and runs each (the key decoder,
#             write_text, the answer to the cursor query) for FUZZ_SECONDS
# make deb    builds the Debian package in $(DEB) and checks it with lintian
# make install / make uninstall   PREFIX and DESTDIR as usual
#
# Each target installs the Debian packages it needs and no others: the lists
# are in packages/ (run.txt for building and running, test.txt, bench.txt,
# fuzz.txt, deb.txt on top of it).
BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
FUZZ      ?= build-fuzz
DEB       ?= build-deb
FUZZ_SECONDS ?= 600
PREFIX    ?= /usr/local
CONFIGURE := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# apt-get waits this many seconds for a lock that another apt holds (on a
# fresh machine the first run often meets unattended upgrades holding it).
APT_LOCK_TIMEOUT ?= 600

# The package lists each target installs: deps-run, deps-test and so on.
DEPS_run   := run
DEPS_test  := run test
DEPS_bench := run bench
DEPS_fuzz  := run fuzz
DEPS_deb   := run test deb
DEPS_all   := run test bench fuzz deb
DEPS_TARGETS := $(addprefix deps-,run test bench fuzz deb all)

.PHONY: all deps $(DEPS_TARGETS) build build-molpe run test configure-tests check-man check-format \
  test-sanitize test-tsan bench bench-pace fuzz install uninstall deb clean

all: build

# make deps installs every list.
deps: deps-all

$(DEPS_TARGETS): deps-%:
	@APT_LOCK_TIMEOUT=$(APT_LOCK_TIMEOUT) sh packages/install-missing.sh $(DEPS_$*)

# The first configure needs only packages/run.txt: the tests and benchmarks
# are built when their packages are there (MOLPE_TESTS and MOLPE_BENCH AUTO).
$(BUILD)/build.ninja: | deps-run
	$(CONFIGURE) -S . -B $(BUILD)

# Everything that is configured.
build: deps-run $(BUILD)/build.ninja
	cmake --build $(BUILD)

# The executable alone.
build-molpe: deps-run $(BUILD)/build.ninja
	cmake --build $(BUILD) --target molpe

run: build-molpe
	./$(BUILD)/molpe

# The build tree may have been configured before the test packages were
# there, so it is configured again, now requiring them: a missing one stops
# the configure, and ctest refuses to find no tests.
configure-tests: deps-test
	$(CONFIGURE) -S . -B $(BUILD) -DMOLPE_TESTS=ON

test: configure-tests check-man check-format
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j$$(nproc)

# The manual page formats without a single warning.
check-man: deps-test
	@out=$$(groff -ww -man -z doc/molpe.1 2>&1); \
	if [ -n "$$out" ]; then echo "$$out"; echo "doc/molpe.1: groff warns"; exit 1; fi

# The sources keep to .clang-format, so that a change shows only what it
# changes. The files are git's in a checkout, else every source below here.
check-format: deps-test
	@files=$$(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null) || \
	  files=$$(find src tests bench fuzz tools -name '*.cpp' -o -name '*.h' -o -name '*.c'); \
	clang-format --dry-run -Werror $$files || \
	  { echo "clang-format: these files differ from .clang-format (clang-format -i mends them)"; exit 1; }

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps-test
	$(CONFIGURE) -S . -B $(ASAN) -DMOLPE_SANITIZE=address,undefined -DMOLPE_TESTS=ON
	cmake --build $(ASAN)
	ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN) --output-on-failure --no-tests=error -j$$(nproc)

# Only the sound has threads of its own, so only its tests run here.
SOUND_TESTS := play_tone*:queue_note*:note_*:sound*:tone_*:stream_*
test-tsan: deps-test
	$(CONFIGURE) -S . -B $(TSAN) -DMOLPE_SANITIZE=thread -DMOLPE_TESTS=ON -DMOLPE_BENCH=OFF
	cmake --build $(TSAN) --target molpe_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ./$(TSAN)/molpe_tests --gtest_filter='$(SOUND_TESTS)' --gtest_repeat=20

bench: deps-bench
	$(CONFIGURE) -S . -B $(BUILD) -DMOLPE_BENCH=ON
	cmake --build $(BUILD) --target molpe_bench
	./$(BUILD)/molpe_bench

bench-pace: deps-bench build-molpe
	python3 bench/pace.py --binary $(BUILD)/molpe

# Not part of the normal build or of make test: libFuzzer needs clang.
fuzz: deps-fuzz
	cmake -G Ninja -S fuzz -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ)
	mkdir -p $(FUZZ)/corpus $(FUZZ)/write_text_corpus $(FUZZ)/cursor_report_corpus
	./$(FUZZ)/key_decoder_fuzz -dict=fuzz/key_decoder.dict -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ)/ $(FUZZ)/corpus
	./$(FUZZ)/write_text_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ)/ $(FUZZ)/write_text_corpus
	./$(FUZZ)/cursor_report_fuzz -dict=fuzz/cursor_report.dict -max_total_time=$(FUZZ_SECONDS) \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ)/ $(FUZZ)/cursor_report_corpus

# What make install writes, under PREFIX, with DESTDIR before it. The
# record lists the directories that install created (with DESTDIR, made
# absolute), so that make uninstall, which needs no build tree, takes those
# away again once they are empty, and never one that was there before.
INSTALLED := $(PREFIX)/bin/molpe $(PREFIX)/share/man/man1/molpe.1
RECORD    := $(PREFIX)/share/molpe/created-directories
ROOT      := $(abspath $(DESTDIR))

install: build-molpe
	@set -e; \
	created=$$(for f in $(INSTALLED) $(RECORD); do \
	    d=$$(dirname "$(ROOT)$$f"); \
	    while [ ! -d "$$d" ]; do echo "$$d"; d=$$(dirname "$$d"); done; \
	  done); \
	DESTDIR="$(ROOT)" cmake --install $(BUILD) --prefix $(PREFIX); \
	wrote=$$(sed -e 's|^$(ROOT)||' $(BUILD)/install_manifest.txt | LC_ALL=C sort); \
	want=$$(printf '%s\n' $(INSTALLED) | LC_ALL=C sort); \
	if [ "$$wrote" != "$$want" ]; then \
	  echo "make install: CMake installed"; echo "$$wrote"; echo "but the Makefile knows"; echo "$$want"; exit 1; \
	fi; \
	mkdir -p "$$(dirname "$(ROOT)$(RECORD)")"; \
	{ cat "$(ROOT)$(RECORD)" 2>/dev/null || true; [ -z "$$created" ] || echo "$$created"; } | \
	  LC_ALL=C sort -ru > "$(ROOT)$(RECORD).new"; \
	mv "$(ROOT)$(RECORD).new" "$(ROOT)$(RECORD)"; \
	echo "-- Installing: $(ROOT)$(RECORD)"

uninstall:
	@for f in $(INSTALLED); do \
	  if [ -e "$(ROOT)$$f" ] || [ -L "$(ROOT)$$f" ]; then echo "removing $(ROOT)$$f"; rm -f -- "$(ROOT)$$f"; fi; \
	done
	@if [ -f "$(ROOT)$(RECORD)" ]; then \
	  created=$$(cat "$(ROOT)$(RECORD)"); rm -f -- "$(ROOT)$(RECORD)"; \
	  echo "$$created" | while IFS= read -r d; do \
	    if [ -n "$$d" ] && [ -d "$$d" ] && rmdir -- "$$d" 2>/dev/null; then echo "removing $$d/"; fi; \
	  done; \
	else \
	  echo "make uninstall: no record of the directories install created in $(ROOT)$(RECORD); none removed"; \
	fi

# dpkg-buildpackage writes its results beside the source folder, so the
# package is built from a copy of the work tree (tracked files and new ones
# that git does not ignore) inside $(DEB): the .deb lands there, and the
# repository's parent is never written to.
deb: deps-deb
	rm -rf $(DEB)
	mkdir -p $(DEB)/molpe
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C $(DEB)/molpe
	cd $(DEB)/molpe && dpkg-buildpackage -us -uc -b
	lintian --fail-on error $(DEB)/*.deb
	@ls $(DEB)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ) $(DEB)
