# The two commands of the README:
#   make run   builds and starts Lunvor (under a virtual display when none is set)
#   make test  installs what is missing, builds and runs every test
#   make package  builds the Debian package, the portable archive and
#                 latest.json into build/packages (MINISIGN_KEY=path signs)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench package clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  exec ./$(BUILD)/lunvor-desktop; \
	elif [ -n "$$DBUS_SESSION_BUS_ADDRESS" ]; then \
	  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./$(BUILD)/lunvor-desktop; \
	else \
	  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- ./$(BUILD)/lunvor-desktop; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cd $(BUILD) && ctest -C bench -L bench --output-on-failure

package: build
	cmake --build $(BUILD) --target packages

clean:
	rm -rf $(BUILD)
