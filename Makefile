# make run    install what is missing, build (Release) and start Camera
# make test   install what is missing, build with AddressSanitizer and UBSan, run every test
# make fuzz   build the fuzz targets (clang) and run each for FUZZ_SECONDS (default 180)
# make bench  build (Release) and run the benchmarks beside their reference tools
# make install PREFIX=/usr/local  build (Release) and install the program and its desktop files
# make deb    build (Release) a Debian package into build/release and check it with lintian
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan
THREADED_TESTS := camera_hdr_test camera_runtime_sync_test camera_runtime_bus_test camera_runtime_exec_test camera_runtime_interrupt_test camera_runtime_ui_desktop_test camera_worker_test camera_capture_test camera_app_test camera_runtime_devices_test camera_faults_test
THREADED_PATTERN := ^(Channel|Exec|Mailbox|SpawnNamed|ThreadName|BoundedThread|CameraWorkerTest|CameraPipeline|OpenCamera|StartPipeline|FrameHandOver|DiskPhotoTest|RecordingTest|CameraManagerTest|PipeWireCameraWatch|PipeWireDaemonTest|CodeScanCounter|PickerTest|PendingPick|BackgroundOpen|CodeReaderTest|DocumentControllerTest|TestScanner|ActionPendingTest|ScannersAtStartTest|BusServiceTest|CameraBusTest|Saves/FailingStorageTest|CleanupOnSignals|Merge)\.
SHOW_DIR ?= $(CURDIR)/build/headless
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 180
FUZZ_SMOKE_SECONDS ?= 20

.PHONY: all deps release run test bench install deb clean fuzz fuzz-smoke

all: release

deps:
	@./scripts/install-deps.sh

release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCAMERA_BENCH=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j$(JOBS)

run: release
	@./scripts/run.sh $(RELEASE_DIR)/apps/camera/camera $(SHOW_DIR)

# The sanitizer builds are compiled at -O1 with line tables only (-g1): half the compile time
# of -O2 -g, and still every stack a sanitizer prints names its functions, files and lines.
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
	-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCAMERA_BENCH=OFF

test: deps
	@cmake -S . -B $(TEST_DIR) $(SANITIZER_FLAGS) -DCAMERA_SANITIZE=address,undefined >/dev/null
	@cmake --build $(TEST_DIR) -j$(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j$(JOBS)
	@# The threaded parts once more under ThreadSanitizer.
	@cmake -S . -B $(TSAN_DIR) $(SANITIZER_FLAGS) -DCAMERA_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j$(JOBS) --target $(THREADED_TESTS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:halt_on_error=1 ctest --output-on-failure -j$(JOBS) -R '$(THREADED_PATTERN)'
	@# The optimised build that make run uses must compile too: -O3 warns where -O2 does not.
	@$(MAKE) --no-print-directory release
	@# The package a user installs: built from that build, checked with lintian and run unpacked.
	@$(MAKE) --no-print-directory deb
	@# Every parser of untrusted bytes, fuzzed briefly from its seeds, its past failures replayed.
	@$(MAKE) --no-print-directory fuzz-smoke

fuzz: deps
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

fuzz-smoke: deps
	@./scripts/fuzz.sh --smoke $(FUZZ_SMOKE_SECONDS)

bench: release
	@./scripts/bench.sh $(RELEASE_DIR)

install: release
	@cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

deb: release
	@rm -f $(RELEASE_DIR)/zuvo-camera_*.deb
	@cd $(RELEASE_DIR) && cpack -G DEB >/dev/null
	@./data/check-deb.sh $(RELEASE_DIR)/zuvo-camera_*.deb

clean:
	rm -rf build
