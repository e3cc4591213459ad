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

RELEASE := build/release
TEST := build/test

.PHONY: deps build run test test-build bench demo clean format

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing >/dev/null; \
	fi
	@node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' 2>/dev/null && \
	  command -v npm >/dev/null || \
	  { echo "Node.js 20 or newer with npm is needed (install it from nodejs.org; not Debian's npm)."; exit 1; }
	@for d in $(NPM_FOLDERS); do \
	  if [ -f $$d/package-lock.json ] && [ ! $$d/node_modules/.ci-stamp -nt $$d/package-lock.json ]; then \
	    echo "npm ci in $$d"; (cd $$d && npm ci --no-audit --no-fund --loglevel=error) && \
	    touch $$d/node_modules/.ci-stamp || exit 1; \
	  fi; \
	done

# $(call interface,OUT,SETTINGS)
define interface
	cd interface && QUENFOLD_INTERFACE_OUT=$(abspath $(1)) QUENFOLD_SETTINGS=$(abspath $(2)) \
	  npx vite build --logLevel warn
endef

build: deps
	@rm -rf $(RELEASE)/interface
	$(call interface,$(RELEASE)/interface,context/settings.json)
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUENFOLD_SETTINGS=$(abspath context/settings.json) \
	  -DQUENFOLD_INTERFACE_DIR=$(abspath $(RELEASE)/interface) >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make run needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set."; exit 1; fi
	$(RELEASE)/quenfold-studio

test-build: deps
	testing/make-test-keys $(TEST)/test-keys
	@rm -rf $(TEST)/interface
	$(call interface,$(TEST)/interface,testing/settings.json)
	cmake -S . -B $(TEST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENFOLD_TESTS=ON \
	  -DQUENFOLD_SETTINGS=$(abspath testing/settings.json) \
	  -DQUENFOLD_TEST_KEYS_DIR=$(abspath $(TEST)/test-keys) \
	  -DQUENFOLD_INTERFACE_DIR=$(abspath $(TEST)/interface) >/dev/null
	cmake --build $(TEST) -j $(JOBS)

test: test-build
	cd testing && npm test
	cd interface && QUENFOLD_SETTINGS=$(abspath testing/settings.json) npx vitest run
	cd $(TEST) && xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  ctest --output-on-failure -j 4 --timeout 600

# The whole product offline: the test build against the local fakes, seeded
# with a demo account (a Webflow site in two languages and an Astro site).
demo: test-build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make demo needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set."; exit 1; fi
	@testing/fakes/start --keys $(TEST)/test-keys --demo & fakes=$$!; \
	  trap 'kill $$fakes 2>/dev/null' EXIT; \
	  for i in $$(seq 100); do \
	    curl -s --cacert $(TEST)/test-keys/test-ca.pem https://127.0.0.1:47411/updater.json >/dev/null && break; \
	    kill -0 $$fakes 2>/dev/null || exit 1; sleep 0.1; \
	  done; \
	  $(TEST)/quenfold-studio

bench: test-build
	cmake -S . -B $(TEST) -DQUENFOLD_BENCH=ON >/dev/null
	cmake --build $(TEST) -j $(JOBS) --target bridge_bench http_bench review_bench
	xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- $(TEST)/bench/bridge_bench
	$(TEST)/bench/http_bench
	$(TEST)/bench/review_bench
	flock /tmp/quenfold-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	  python3 bench/terminal_bench.py $(TEST)/quenfold-studio

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
