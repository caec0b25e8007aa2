# Entry points for people and CI. Everything installs what it needs first.
BUILD     ?= build
SAN_BUILD ?= build-san
ARM_BUILD ?= build-arm64
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

APP = $(BUILD)/app/Gnarlbox_artefacts/RelWithDebInfo/Standalone/Gnarlbox

.PHONY: all setup configure build run test format-check test-unit test-sanitized test-arm64 setup-arm64 check-math fuzz install demo examples format clean wakeups count-arm

# On x86-64 the suite also cross-builds for 64-bit ARM and runs the engine there under qemu-user.
ifeq ($(shell uname -m),x86_64)
CROSS_TESTS = test-arm64
ARM64_SYSROOT = $(abspath $(ARM_BUILD))/sysroot
endif

all: build

setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

$(ARM_BUILD)/build.ninja:
	cmake -S . -B $(ARM_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DGNARLBOX_ARM64_SYSROOT=$(ARM64_SYSROOT) \
	    -DGNARLBOX_NATIVE_RENDER=$(abspath $(BUILD))/tools/gnarlbox-render -DGNARLBOX_BENCH=OFF $(CMAKE_FLAGS)

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	    -DGNARLBOX_SANITIZE="address;undefined;fuzzer-no-link" \
	    -DGNARLBOX_BENCH=OFF -DGNARLBOX_FUZZ=ON $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what the app needs: the tests, benchmarks and plug-ins are built by `make build` and `make test`.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target Gnarlbox_Standalone
	$(APP)

# The whole suite: the sources' format first (seconds, before any build), the normal build's
# tests, then the same tests, the two fuzzers' seed corpora (state restore, block processing)
# and the renderer's header mutation run under AddressSanitizer and UndefinedBehaviorSanitizer;
# on x86-64, last, the aarch64 build under qemu-user: the engine's tests with its golden renders,
# the renderer's, and its renders against this machine's on the same files, bit for bit.
test: format-check build test-unit test-sanitized $(CROSS_TESTS)

# The project's own C and C++ sources as .clang-format has them; `make format` fixes them.
SOURCES = $$(git ls-files '*.cpp' '*.h' '*.c')
format-check: setup
	clang-format --dry-run --Werror $(SOURCES)

test-unit:
	ctest --test-dir $(BUILD) --output-on-failure

test-sanitized: setup $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS) --target GnarlboxTests gnarlbox-render GnarlboxStateFuzzer GnarlboxMidiFuzzer
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(SAN_BUILD) --output-on-failure -R 'unit|state-fuzz|midi-fuzz|render-mutation'

# The cross toolchain, qemu-user and the arm64 sysroot (Debian's arm64 libraries, unpacked into the
# build folder: the machine's own packages stay as they are).
setup-arm64:
	@ARM64_SYSROOT=$(ARM64_SYSROOT) ./scripts/setup.sh

test-arm64: setup-arm64 build $(ARM_BUILD)/build.ninja
	cmake --build $(ARM_BUILD) -j $(JOBS) --target GnarlboxTests gnarlbox-render
	ctest --test-dir $(ARM_BUILD) --output-on-failure -j $(JOBS)

# The engine's lane tanh and sin against the C library on all 2^32 float inputs, with and without
# denormal flushing, on every core: once with the C library's own choice of code for this CPU, once
# with FMA and AVX2 turned off for it (its other sinf). Also the oscillator's lane sine in double
# against the library's sin and its bound, on 2^32 of its angles.
check-math: configure $(if $(CROSS_TESTS),setup-arm64 $(ARM_BUILD)/build.ninja)
	cmake --build $(BUILD) -j $(JOBS) --target gnarlbox-math-check
	$(if $(CROSS_TESTS),cmake --build $(ARM_BUILD) -j $(JOBS) --target gnarlbox-math-check)
	status=0; \
	$(BUILD)/tools/gnarlbox-math-check || status=1; \
	GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA $(BUILD)/tools/gnarlbox-math-check || status=1; \
	$(if $(CROSS_TESTS),qemu-aarch64 -L $(ARM64_SYSROOT) $(ARM_BUILD)/tools/gnarlbox-math-check || status=1;) \
	exit $$status

# Wake-ups per second of every thread of a process hosting 1 and 16 LV2 instances: idle, with a
# control moved every block, and after their windows were opened and closed.
WAKEUP_SECONDS ?= 10
wakeups: build
	./scripts/measure-wakeups.sh $(BUILD) $(WAKEUP_SECONDS)

# Instructions per engaged sample of the aarch64 lane path against its reference path, stereo and
# mono, counted under qemu-aarch64 (no ARM hardware needed): see scripts/arm-engine.sh.
count-arm:
	./scripts/arm-engine.sh count

# Ten minutes of fuzzing in all, half for the state restore, half for block processing with
# hostile MIDI; both run even if the first one finds something. New inputs and findings go to
# the build folder, not the repo.
FUZZ_SECONDS ?= 600
FUZZ_FLAGS = -max_total_time=$$(( $(FUZZ_SECONDS) / 2 )) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
fuzz: setup $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS) --target GnarlboxStateFuzzer GnarlboxMidiFuzzer
	mkdir -p $(SAN_BUILD)/fuzz-corpus $(SAN_BUILD)/fuzz-midi-corpus
	status=0; \
	$(SAN_BUILD)/tests/fuzz/GnarlboxStateFuzzer $(FUZZ_FLAGS) -artifact_prefix=$(SAN_BUILD)/fuzz-state- \
	    $(SAN_BUILD)/fuzz-corpus tests/fuzz/corpus || status=1; \
	$(SAN_BUILD)/tests/fuzz/GnarlboxMidiFuzzer $(FUZZ_FLAGS) -artifact_prefix=$(SAN_BUILD)/fuzz-midi- \
	    $(SAN_BUILD)/fuzz-midi-corpus tests/fuzz/midi-corpus || status=1; \
	exit $$status

# As root: /usr/local, the plug-ins in /usr/local/lib/lv2 and /usr/local/lib/vst3, the VST3
# presets in /usr/local/share/vst3/presets. Otherwise a user install: ~/.local (add ~/.local/bin
# to PATH), the plug-ins in ~/.lv2 and ~/.vst3, the VST3 presets in ~/.vst3/presets.
# PREFIX=..., LV2_DIR=..., VST3_DIR=... and VST3_PRESET_DIR=... override.
ifeq ($(shell id -u),0)
PREFIX          ?= /usr/local
LV2_DIR         ?= $(PREFIX)/lib/lv2
VST3_DIR        ?= $(PREFIX)/lib/vst3
VST3_PRESET_DIR ?= $(PREFIX)/share/vst3/presets/Gritkiln/Gnarlbox
else
PREFIX          ?= $(HOME)/.local
LV2_DIR         ?= $(HOME)/.lv2
VST3_DIR        ?= $(HOME)/.vst3
VST3_PRESET_DIR ?= $(HOME)/.vst3/presets/Gritkiln/Gnarlbox
endif

install: build
	GNARLBOX_LV2_DIR="$(LV2_DIR)" GNARLBOX_VST3_DIR="$(VST3_DIR)" GNARLBOX_VST3_PRESET_DIR="$(VST3_PRESET_DIR)" \
	    cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The demo phrase through every preset, with spectrograms and waveforms, in build/demo; played
# where a sound device answers.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target gnarlbox-render
	./scripts/demo.sh $(BUILD)/tools/gnarlbox-render $(BUILD)/demo

# What the README's re-amping examples use: a DI phrase and a state file, in build/examples.
examples: configure
	cmake --build $(BUILD) -j $(JOBS) --target gnarlbox-render
	./scripts/make-examples.sh $(BUILD)/examples

format:
	clang-format -i $(SOURCES)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
