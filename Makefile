# The two commands of the README:
#   make run   builds and starts Lunvor (under a virtual display when none is set)
#   make test  installs what is missing, builds and runs every test
#   make package  builds the Debian package and the portable archive into
#                 build/packages; with MINISIGN_KEY=path also the archive's
#                 signature and latest.json (RELEASE_BASE_URL=url sets the
#                 manifest's base address)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench package clean

all: build

deps:
	bash scripts/install-deps

# A build directory configured before keeps its generator; a new one uses Ninja.
# The release base address is set on every run, so that one given for a
# rehearsal does not stay in the cache for the next `make package`.
configure: deps
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-G Ninja) \
	  -DLUNVOR_RELEASE_BASE_URL=$(RELEASE_BASE_URL)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the app, then starts it: on the desktop when there is one,
# else under a virtual display with a private session bus whose own messages
# go to $(BUILD)/run-session.log. The private session needs no accessibility
# bus, so none is started for it.
run: configure
	cmake --build $(BUILD) --target lunvor-desktop -j $(JOBS)
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  exec ./$(BUILD)/lunvor-desktop; \
	fi; \
	echo "Lunvor runs under a virtual display (no desktop session here), so no window is visible; stop it with Ctrl+C. Started from a desktop session it shows its window."; \
	export NO_AT_BRIDGE=1 GTK_A11Y=none LUNVOR_SESSION_LOG="$(CURDIR)/$(BUILD)/run-session.log"; \
	if [ -n "$$DBUS_SESSION_BUS_ADDRESS" ]; then \
	  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./$(BUILD)/lunvor-desktop; \
	else \
	  exec xvfb-run -a -s "-screen 0 1920x1080x24" \
	    dbus-run-session --dbus-daemon="$(CURDIR)/scripts/session-dbus-daemon" -- ./$(BUILD)/lunvor-desktop; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cd $(BUILD) && ctest -C bench -L bench --output-on-failure

package: build
	cmake --build $(BUILD) --target packages

clean:
	rm -rf $(BUILD)
