# The two set-up commands of the README: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: setup build run test bench clean

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)
	@ln -sf $(PRESET)/src/app/lumvo build/lumvo

run: build
	@scripts/run.sh $(BUILD_DIR)/src/app/lumvo

test: build
	@scripts/test-env.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j 4

bench: build
	@scripts/test-env.sh bench/run.sh $(BUILD_DIR)

clean:
	rm -rf build
