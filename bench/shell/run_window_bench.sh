#!/bin/sh
# The real window's idle CPU, live CPU and dialog click-to-painted times
# (bench/shell/window_bench.mjs) under Xvfb; the Chromium anchor needs the
# test host. --live measures the largest session instead: CPU, timers and
# typing (bench/shell/window_live.mjs); --busy (or BUSY=1) beside a build.
# usage: bench/shell/run_window_bench.sh [BUILD_DIR] [--live [--busy]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=
flags=
for arg in "$@"; do
  case $arg in
    --*) flags="$flags $arg" ;;
    *) build=$arg ;;
  esac
done
build=$(cd "${build:-$here/../../build}" && pwd)
# shellcheck disable=SC2086 # the flags are words of their own
PELLORIN_TESTHOST="$build/pellorin-testhost" exec xvfb-run -a -s "-screen 0 1600x1200x24" \
  node "$here/window_bench.mjs" "$build" $flags
