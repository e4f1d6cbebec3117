# make run   builds and starts Quorins (on a virtual display with a screenshot when there is none)
# make test  builds and runs every test suite
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps configure build web run test bench clean

all: build

deps:
	@tools/deps.sh

# The native build bundles and embeds the front end itself; this only bundles it.
web: deps
	@node tools/build-web.mjs build/web-dist

configure: deps
	@test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@ninja -C build

run: build
	@tools/run.sh

test: build
	@tools/test.sh

bench: build
	@bench/run.sh

clean:
	rm -rf build build-asan
