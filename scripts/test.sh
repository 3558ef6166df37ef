#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test; then builds
# again under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test once more;
# then builds the libraries below Qt under ThreadSanitizer and runs their tests. The fuzz
# corpora replay as tests in the first two builds. Each phase prints one line; a failing one
# prints what failed (the compiler's messages, or each failing test's output), and its whole
# log stays in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/install-deps.sh
jobs=$(nproc)
# Most tests wait on real time (prompts, timers, child processes, an X server): on two cores at
# -j2 the suite used 90 s of CPU in 292 s. Twice as many at once keeps the cores busier and is
# the load every test is written to pass under.
test_jobs=$((2 * jobs))

# A phase's function runs as a condition, where set -e does not hold: its steps are chained.
build_main() {
  vesk_configure build "${VESK_BUILD_OPTIONS[@]}" && cmake --build build -j"$jobs"
}
vesk_phase "build (warnings as errors)" build/logs/build.log build_main
# Every test carries its own timeout (tests/CMakeLists.txt, fuzz/CMakeLists.txt), longer in
# the sanitizer build.
vesk_phase "tests" build/logs/tests.log ctest --test-dir build --output-on-failure -j"$test_jobs"

# The smoke run only checks that each benchmark runs to its end. Debian's benchmark library is
# built without NDEBUG and warns so on every run; that and the timings stay in the log.
smoke_benchmarks() {
  for b in build/bench/*_bench; do
    [ -x "$b" ] || continue
    echo "-- $b"
    # The tests' runtime folder, so that Qt makes no /tmp/runtime-$USER for the monitor's bench.
    XDG_RUNTIME_DIR="$PWD/build/test-runtime" "$b" --benchmark_min_time=0.01 || return 1
  done
}
vesk_phase "benchmarks (smoke run)" build/logs/bench.log smoke_benchmarks

build_sanitized() {
  vesk_configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_WERROR=ON -DVESK_SANITIZE=ON \
    -DVESK_BUILD_BENCH=OFF && cmake --build build-asan -j"$jobs"
}
vesk_phase "build (AddressSanitizer + UndefinedBehaviorSanitizer)" build-asan/logs/build.log \
  build_sanitized
# No strict_string_checks: libxkbcommon-x11 hands strndup a counted, unterminated X11 name,
# which that check reports although strndup never reads past the count.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The suppressions summary would land on the stderr that the child-process tests read.
export LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp:print_suppressions=0
vesk_phase "tests under sanitizers" build-asan/logs/tests.log \
  ctest --test-dir build-asan --output-on-failure -j"$test_jobs"

# The libraries without Qt (platform, sim, core, imu, emit, format) run most of the process's
# threads: the queues, the accelerometer, the post queue, the control socket, child processes.
# Qt is not built for ThreadSanitizer, so this build leaves the Qt floors out; what little of
# Qt's and the system's own code still reports is named in .ci/tsan.supp, each with its reason.
build_tsan() {
  vesk_configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESK_WERROR=ON -DVESK_BUILD_APP=OFF -DVESK_TSAN=ON \
    -DVESK_BUILD_BENCH=OFF && cmake --build build-tsan -j"$jobs"
}
vesk_phase "build (ThreadSanitizer, libraries without Qt)" build-tsan/logs/build.log build_tsan
# A report fails its test at once; the suppressions summary stays off the stderr that the
# child-process tests read.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:print_suppressions=0:suppressions=$PWD/.ci/tsan.supp
vesk_phase "tests under ThreadSanitizer" build-tsan/logs/tests.log \
  ctest --test-dir build-tsan --output-on-failure -j"$test_jobs"
