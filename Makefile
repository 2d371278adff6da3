# make run    installs what is missing, builds and runs molpe
# make test   the same set-up, then the whole test suite
# make bench  the benchmarks
# make test-tsan  the sound tests (the tick thread on the real clock) under ThreadSanitizer
# make fuzz   builds the libFuzzer targets with clang and runs each (the key decoder,
#             write_text) for FUZZ_SECONDS
BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
FUZZ      ?= build-fuzz
FUZZ_SECONDS ?= 600
PREFIX    ?= /usr/local
SUDO      := $(if $(filter 0,$(shell id -u)),,sudo)
PACKAGES  := $(shell sed -e 's/\#.*//' debian-packages.txt)
CONFIGURE := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test test-sanitize test-tsan bench fuzz install clean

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

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	$(CONFIGURE) -S . -B $(ASAN) -DMOLPE_SANITIZE=address,undefined
	cmake --build $(ASAN)
	ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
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

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ)
