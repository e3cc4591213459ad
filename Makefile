# The two commands a newcomer needs: `make run` and `make test`. Each installs
# what is missing first.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

DEBIAN_PACKAGES := g++ cmake ninja-build pkg-config clang-format libgtk-3-dev \
  libwebkit2gtk-4.1-dev libglib2.0-dev libboost1.81-dev nlohmann-json3-dev libfmt-dev \
  libcurl4-openssl-dev libbrotli-dev libsodium-dev libsecret-1-dev libnotify-dev libidn2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth dbus dbus-x11 chromium git gh python3 openssl minisign webkit2gtk-driver xdg-utils
NPM_FOLDERS := interface testing
# Only `make fuzz` and `make sanitize` need these: clang 19 is the one whose
# C++23 reads GCC 12's library (std::expected), with its libFuzzer.
CLANG := clang++-19
SANITIZE_PACKAGES := clang-19 libclang-rt-19-dev

RELEASE := build/release
TEST := build/test
SANITIZE := build/sanitize

.PHONY: deps sanitize-deps build run check test test-build sanitize fuzz bench demo clean format

# $(call install,PACKAGES): installs those of the Debian packages that are missing.
define install
	@missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing >/dev/null; \
	fi
endef

deps:
	$(call install,$(DEBIAN_PACKAGES))
	@node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' 2>/dev/null && \
	  command -v npm >/dev/null || \
	  { echo "Node.js 20 or newer with npm is needed (install it from nodejs.org; not Debian's npm)."; exit 1; }
	@for d in $(NPM_FOLDERS); do \
	  if [ -f $$d/package-lock.json ] && [ ! $$d/node_modules/.ci-stamp -nt $$d/package-lock.json ]; then \
	    echo "npm ci in $$d"; (cd $$d && npm ci --no-audit --no-fund --loglevel=error) && \
	    touch $$d/node_modules/.ci-stamp || exit 1; \
	  fi; \
	done

# What the interface is built from: an unchanged set is not built again, so
# the asset store and the link that follow have nothing to redo either.
INTERFACE_INPUTS := $(shell find interface/src -type f ! -name '*.test.ts') interface/package-lock.json \
  interface/svelte.config.js interface/vite.config.ts interface/tsconfig.json
# A display first: a build that ends in "no display" wasted its minutes.
DISPLAY_CHECK = @if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make $@ needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set."; exit 1; fi

# $(call interface,OUT,SETTINGS): builds into OUT and stamps OUT.stamp.
define interface
	@rm -rf $(1) $(1).stamp
	cd interface && npx svelte-kit sync >/dev/null && \
	  QUENFOLD_INTERFACE_OUT=$(abspath $(1)) QUENFOLD_SETTINGS=$(abspath $(2)) \
	  npx vite build --logLevel warn
	@touch $(1).stamp
endef

# $(call configure,DIR,SETTINGS,EXTRA[,INTERFACE]): once; later builds re-run
# CMake on their own when its inputs change. The interface is DIR/interface
# unless INTERFACE names another build of it.
define configure
	@[ -f $(1)/build.ninja ] || cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(3) \
	  -DQUENFOLD_SETTINGS=$(abspath $(2)) -DQUENFOLD_INTERFACE_DIR=$(abspath $(or $(4),$(1)/interface)) >/dev/null
endef

$(RELEASE)/interface.stamp: $(INTERFACE_INPUTS) context/settings.json | deps
	$(call interface,$(RELEASE)/interface,context/settings.json)

$(TEST)/interface.stamp: $(INTERFACE_INPUTS) testing/settings.json | deps
	$(call interface,$(TEST)/interface,testing/settings.json)

build: deps $(RELEASE)/interface.stamp
	$(call configure,$(RELEASE),context/settings.json)
	cmake --build $(RELEASE) -j $(JOBS)

run:
	$(DISPLAY_CHECK)
	@$(MAKE) --no-print-directory build
	$(RELEASE)/quenfold-studio

test-build: deps
	testing/make-test-keys $(TEST)/test-keys
	@$(MAKE) --no-print-directory $(TEST)/interface.stamp
	$(call configure,$(TEST),testing/settings.json,-DQUENFOLD_TESTS=ON -DQUENFOLD_TEST_KEYS_DIR=$(abspath $(TEST)/test-keys))
	cmake --build $(TEST) -j $(JOBS)

sanitize-deps:
	$(call install,$(SANITIZE_PACKAGES))

# One sanitized build, with the test build's interface, for both
# commands below: clang's AddressSanitizer and UndefinedBehaviorSanitizer, and
# the fuzz targets linked with libFuzzer. Line tables are all a sanitizer's
# report needs, and build in a fraction of the time.
SANITIZED_FLAGS := -O1 -gline-tables-only -DNDEBUG
define sanitized_build
	testing/make-test-keys $(SANITIZE)/test-keys
	@$(MAKE) --no-print-directory $(TEST)/interface.stamp
	$(call configure,$(SANITIZE),testing/settings.json,-DCMAKE_CXX_COMPILER=$(CLANG) \
	  '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SANITIZED_FLAGS)' -DQUENFOLD_TESTS=ON -DQUENFOLD_FUZZ=ON,$(TEST)/interface)
endef
# A leak, a memory error or undefined behaviour fails the program that caused it.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(abspath tests/sanitize/leaks.supp):print_suppressions=0

# The C++ tests (the fuzz corpora's replays too), sanitized; the end-to-end
# scripts are left to `make test`.
sanitize: deps sanitize-deps
	$(sanitized_build)
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && $(SANITIZER_ENV) flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  ctest --output-on-failure -j $(JOBS) --timeout $(CTEST_LIMIT) -E '^(e2e|make)\.'

# Each fuzz target for FUZZ_SECONDS, FUZZ_JOBS at once, from its seed corpus;
# what it finds stays in the build folder.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(JOBS)
FUZZ_TARGETS := $(sort $(basename $(notdir $(filter-out %/replay_main.cpp,$(wildcard tests/fuzz/*.cpp)))))
fuzz: deps sanitize-deps
	$(sanitized_build)
	cmake --build $(SANITIZE) -j $(JOBS) --target $(FUZZ_TARGETS:%=fuzz_%)
	$(SANITIZER_ENV) tests/fuzz/run $(SANITIZE) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# What the project already passes, checked first so it stays passed: the
# interface's types, its ESLint rules (interface/eslint.config.js) and its
# Prettier format, then the C++ format. `make format` rewrites both formats.
check: deps
	cd interface && npm run --silent check
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

# ctest's limit per test catches a hang: each test waits for what it checks
# with limits of its own. QUENFOLD_TEST_SLOWDOWN scales every limit.
CTEST_LIMIT = $$(awk -v s="$${QUENFOLD_TEST_SLOWDOWN:-1}" 'BEGIN { print int(600 * s) }')
# Every checkout on the machine starts its end-to-end fakes on the same ports.
PORTS_LOCK := /tmp/quenfold-fixed-ports.lock

# The page tests serve the test build of the interface and inspect the release one.
test: check test-build $(RELEASE)/interface.stamp
	cd testing && npm test
	cd interface && QUENFOLD_SETTINGS=$(abspath testing/settings.json) npx vitest run
	cd $(TEST) && flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  ctest --output-on-failure -j $(JOBS) --timeout $(CTEST_LIMIT)

# The whole product offline: the test build against the local fakes, seeded
# with a demo account (a Webflow site in two languages and an Astro site). The
# update on offer is this build itself, signed with the test key. The app runs
# in a home of its own, emptied at each start, on the fake tools (the agent,
# the GitHub CLI, npm laying the fake wrangler) and their state there.
demo:
	$(DISPLAY_CHECK)
	@$(MAKE) --no-print-directory test-build
	@testing/fakes/start --keys $(TEST)/test-keys --demo --package $(TEST)/quenfold-studio & fakes=$$!; \
	  trap 'kill $$fakes 2>/dev/null' EXIT; \
	  for i in $$(seq 100); do \
	    curl -s --cacert $(TEST)/test-keys/test-ca.pem https://127.0.0.1:47411/updater.json >/dev/null && break; \
	    kill -0 $$fakes 2>/dev/null || exit 1; sleep 0.1; \
	  done; \
	  testing/demo/start-app $(TEST)/demo-home $(TEST)/test-keys $(TEST)/quenfold-studio

bench: test-build
	cmake -S . -B $(TEST) -DQUENFOLD_BENCH=ON >/dev/null
	cmake --build $(TEST) -j $(JOBS) --target bridge_bench http_bench review_bench terminal_bench startup_bench fs_swap_probe \
	  minimal_window
	xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- $(TEST)/bench/bridge_bench
	xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- $(TEST)/bench/terminal_bench
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  $(TEST)/bench/startup_bench $(TEST)/quenfold-studio $(TEST)/bench/minimal_window
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/signed_in_idle_bench.py $(TEST)/quenfold-studio $(TEST)/bench/startup_bench $(TEST)/bench/minimal_window
	$(TEST)/bench/http_bench
	$(TEST)/bench/review_bench
	$(TEST)/bench/fs_swap_probe
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/terminal_view_bench.py $(TEST)/quenfold-studio
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/review_page_bench.py $(TEST)/quenfold-studio
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/refused_sync_bench.py $(TEST)/quenfold-studio
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/live_log_bench.py $(TEST)/quenfold-studio
	flock $(PORTS_LOCK) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/large_sync_bench.py $(TEST)/quenfold-studio
	cd interface && BENCH_SIZES=$${BENCH_SIZES:-10000x3} QUENFOLD_SETTINGS=$(abspath testing/settings.json) \
	  npx vitest run --config ../bench/sync/vitest.config.ts

format: deps
	clang-format -i $$(git ls-files '*.cpp' '*.h')
	cd interface && npx prettier --write --log-level warn .

clean:
	rm -rf build
