#!/usr/bin/env bash
# One entry point from a fresh Debian 12 machine:
#   ./kestrin.sh run     install what is missing, build, start Kestrin
#   ./kestrin.sh test    install, build, run every test (also under sanitizers)
#   ./kestrin.sh bench   install, build, run the benchmarks
#   ./kestrin.sh screenshot   refresh assets/screenshot.png under Xvfb
#   ./kestrin.sh package      build the Debian package and check it with lintian
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

build() {  # dir [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
  run)
    scripts/install-deps
    build build -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF
    exec build/kestrin
    ;;
  test)
    scripts/install-deps
    # Options are given every time: `run` shares the build folder with tests off.
    build build -DKESTRIN_TESTS=ON -DKESTRIN_BENCH=ON
    status=0
    (cd build && ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
    # The engine once more under AddressSanitizer and UBSan: memory errors in
    # protocol and file code must fail the run.
    build build-asan -DKESTRIN_ENGINE_ONLY=ON -DKESTRIN_SANITIZE=ON -DKESTRIN_BENCH=OFF
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
    exit $status
    ;;
  bench)
    scripts/install-deps
    build build -DKESTRIN_TESTS=ON -DKESTRIN_BENCH=ON
    for b in bench/*/run-*; do
      [ -x "$b" ] && "$b" "$root/build"
    done
    ;;
  screenshot)
    scripts/install-deps
    build build -DKESTRIN_TESTS=ON -DKESTRIN_BENCH=OFF
    scripts/screenshot build
    ;;
  package)
    scripts/install-deps
    build build-package -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF
    scripts/make-package build-package build-package/package
    ;;
  *)
    echo "usage: $0 run|test|bench|screenshot|package" >&2
    exit 2
    ;;
esac
