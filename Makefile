# make run    installs what is missing, builds and runs molpe
# make test   the same set-up, then the whole test suite
# make bench  the benchmarks
# make bench-pace  the real binary's pace on a pty: tones, output, CPU, the key, the start
#             (about three minutes; not part of make test)
# make test-tsan  the sound tests (the tick thread on the real clock) under ThreadSanitizer
# make fuzz   builds the libFuzzer targets with clang and runs each (the key decoder,
#             write_text) for FUZZ_SECONDS
# make deb    builds the Debian package in $(DEB) and checks it with lintian
# make install / make uninstall   PREFIX and DESTDIR as usual
BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
FUZZ      ?= build-fuzz
DEB       ?= build-deb
FUZZ_SECONDS ?= 600
PREFIX    ?= /usr/local
SUDO      := $(if $(filter 0,$(shell id -u)),,sudo)
PACKAGES  := $(shell sed -e 's/\#.*//' debian-packages.txt)
CONFIGURE := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test check-man test-sanitize test-tsan bench bench-pace fuzz install uninstall deb clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	$(CONFIGURE) -S . -B $(BUILD)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	./$(BUILD)/molpe

test: build check-man
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

# The manual page formats without a single warning.
check-man: deps
	@out=$$(groff -ww -man -z doc/molpe.1 2>&1); \
	if [ -n "$$out" ]; then echo "$$out"; echo "doc/molpe.1: groff warns"; exit 1; fi

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	$(CONFIGURE) -S . -B $(ASAN) -DMOLPE_SANITIZE=address,undefined
	cmake --build $(ASAN)
	ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN) --output-on-failure -j$$(nproc)

# Only the sound has threads of its own, so only its tests run here.
SOUND_TESTS := play_tone*:queue_note*:note_*:sound*:tone_*
test-tsan: deps
	$(CONFIGURE) -S . -B $(TSAN) -DMOLPE_SANITIZE=thread -DMOLPE_BENCH=OFF
	cmake --build $(TSAN) --target molpe_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ./$(TSAN)/molpe_tests --gtest_filter='$(SOUND_TESTS)' --gtest_repeat=20

bench: build
	./$(BUILD)/molpe_bench

bench-pace: build
	python3 bench/pace.py --binary $(BUILD)/molpe

# Not part of the normal build or of make test: libFuzzer needs clang.
fuzz:
	$(MAKE) deps PACKAGES="clang-14 libclang-rt-14-dev"
	cmake -G Ninja -S fuzz -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ)
	mkdir -p $(FUZZ)/corpus $(FUZZ)/write_text_corpus
	./$(FUZZ)/key_decoder_fuzz -dict=fuzz/key_decoder.dict -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ)/ $(FUZZ)/corpus
	./$(FUZZ)/write_text_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ)/ $(FUZZ)/write_text_corpus

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes the files that the last make install wrote, as CMake listed them
# in its manifest: paths under PREFIX, to which DESTDIR is prefixed. An
# uninstall with another PREFIX than that install's is refused.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "make uninstall: no make install recorded in $(BUILD)"; exit 1; }
	@if grep -v '^$(PREFIX)/' $(BUILD)/install_manifest.txt; then \
	  echo "make uninstall: these were not installed under PREFIX=$(PREFIX)"; exit 1; \
	fi
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  if [ -e "$(DESTDIR)$$f" ] || [ -L "$(DESTDIR)$$f" ]; then echo "removing $(DESTDIR)$$f"; rm -f -- "$(DESTDIR)$$f"; fi; \
	done < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# dpkg-buildpackage writes its results beside the source folder, so the
# package is built from a copy of the work tree (tracked files and new ones
# that git does not ignore) inside $(DEB): the .deb lands there, and the
# repository's parent is never written to.
deb: deps
	rm -rf $(DEB)
	mkdir -p $(DEB)/molpe
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C $(DEB)/molpe
	cd $(DEB)/molpe && dpkg-buildpackage -us -uc -b
	lintian --fail-on error $(DEB)/*.deb
	@ls $(DEB)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ) $(DEB)
