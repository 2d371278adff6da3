# make run    installs what is missing, builds and runs molpe
# make test   the same set-up, then the whole test suite
# make bench  the benchmarks
BUILD     ?= build
ASAN      ?= build-asan
PREFIX    ?= /usr/local
SUDO      := $(if $(filter 0,$(shell id -u)),,sudo)
PACKAGES  := $(shell sed -e 's/\#.*//' debian-packages.txt)
CONFIGURE := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test test-sanitize bench install clean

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

bench: build
	./$(BUILD)/molpe_bench

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN)
