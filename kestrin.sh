#!/usr/bin/env bash
# One entry point from a fresh Debian 12 machine:
#   ./kestrin.sh run     install what is missing, build, start Kestrin
#   ./kestrin.sh test    install, build, run every test (also under sanitizers)
#   ./kestrin.sh bench   install, build, run the benchmarks
#   ./kestrin.sh screenshot   refresh assets/screenshot.png under Xvfb
#   ./kestrin.sh package      build the Debian package and check it with lintian
# The build folders and their options are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

build() {  # preset [cmake options...]
  local preset=$1; shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

run_tests() {  # preset
  ctest --preset "$1" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
  run)
    scripts/install-deps
    build default -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF -DKESTRIN_WERROR=OFF
    exec build/kestrin
    ;;
  test)
    scripts/install-deps
    # Options are given every time: `run` shares the build folder with tests
    # off. A warning fails the build.
    build default -DKESTRIN_TESTS=ON -DKESTRIN_BENCH=ON -DKESTRIN_WERROR=ON
    status=0
    # Layout drift fails the run too, but after every test has had its say.
    scripts/check-format || status=1
    run_tests default || status=1
    # Everything once more under AddressSanitizer and UBSan, widgets included:
    # a memory error, a leak or undefined behaviour fails the run.
    build asan -DKESTRIN_WERROR=ON
    run_tests asan || status=1
    # The engine under ThreadSanitizer: workers share the connection lease,
    # the log queue and the guarded folders. Debian's Qt is not built with
    # TSan, so the widget tests stay out of this run.
    build tsan -DKESTRIN_WERROR=ON
    run_tests tsan || status=1
    exit $status
    ;;
  bench)
    scripts/install-deps
    build default -DKESTRIN_TESTS=ON -DKESTRIN_BENCH=ON -DKESTRIN_WERROR=OFF
    for b in bench/*/run-*; do
      [ -x "$b" ] && "$b" "$root/build"
    done
    ;;
  screenshot)
    scripts/install-deps
    build default -DKESTRIN_TESTS=ON -DKESTRIN_BENCH=OFF -DKESTRIN_WERROR=OFF
    scripts/screenshot build
    ;;
  package)
    scripts/install-deps
    # A folder of its own: the package is built from the program alone.
    cmake -S "$root" -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF >/dev/null
    cmake --build build-package -j "$jobs"
    scripts/make-package build-package build-package/package
    ;;
  *)
    echo "usage: $0 run|test|bench|screenshot|package" >&2
    exit 2
    ;;
esac
