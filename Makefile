# make deps | make (build) | make test | make demo | make demo-relay | make ossivar | make bench | make fuzz
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZE=ON

.PHONY: all build deps deps-demo test configure clean bench demo demo-relay ossivar fuzz

all: build

deps:
	scripts/install-deps

# Only what building the programs needs: the demos play on the simulated desktop, without OCR
# data, an office suite or an X server.
deps-demo:
	scripts/install-deps demo

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Release build without sanitizers in build-bench/, then the benchmarks with their ratios.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRIX_SANITIZE=OFF -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS) --target img_lib_search_bench csv_dataset_bench step_loop_bench scenario_load_bench command_line_runner_bench agent_channel_bench http_client_bench find_word_bench desktop_input_bench relay_bench x11_desktop_bench find_image_bench
	build-bench/bench/img_lib_search_bench
	build-bench/bench/csv_dataset_bench
	build-bench/bench/step_loop_bench
	build-bench/bench/scenario_load_bench
	build-bench/bench/command_line_runner_bench
	build-bench/bench/agent_channel_bench
	build-bench/bench/http_client_bench
	OMP_THREAD_LIMIT=1 build-bench/bench/find_word_bench
	build-bench/bench/desktop_input_bench
	build-bench/bench/relay_bench
	build-bench/bench/x11_desktop_bench
	build-bench/bench/find_image_bench

# Plays examples/demo with kestrix-play (plain build in build-demo/, on the simulated desktop) in
# a scratch folder: its run folder and log land there, its transactions and status line here.
demo: deps-demo
	cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKESTRIX_SANITIZE=OFF -DBUILD_TESTING=OFF
	cmake --build build-demo -j $(JOBS) --target kestrix-play
	rm -rf build-demo/run && mkdir -p build-demo/run
	cd build-demo/run && ../src/kestrix-play --desktop sim --log-level warning \
	  --vars demo-vars.txt $(CURDIR)/examples/demo/scenarios/demo.xml
	@echo "--- variables after the run (build-demo/run/demo-vars.txt):"
	@cat build-demo/run/demo-vars.txt

# Plays examples/relay: a player starts the agent in a simulated remote session and relays to it.
demo-relay: deps-demo
	cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKESTRIX_SANITIZE=OFF -DBUILD_TESTING=OFF
	cmake --build build-demo -j $(JOBS) --target kestrix-play kestrix
	examples/relay/run.sh build-demo

# Builds the library Ossivar the same way: build-demo/src/ossivar/libossivar.so.1.
ossivar: deps-demo
	cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKESTRIX_SANITIZE=OFF -DBUILD_TESTING=OFF
	cmake --build build-demo -j $(JOBS) --target ossivar

# Fuzzing build with clang and libFuzzer in build-fuzz/, then each target for FUZZ_SECONDS
# (FUZZ_TARGETS: a subset; FUZZ_RUNS: also stop each after that many executions), with its
# executions and findings. make test replays the corpora.
FUZZ_SECONDS ?= 180
FUZZ_TARGETS ?=
fuzz:
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang++ and libclang-rt-dev (apt-get install clang libclang-rt-dev)"; exit 1; }
	cmake -S . -B build-fuzz -DKESTRIX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz-all
	fuzz/run-fuzzers build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)
