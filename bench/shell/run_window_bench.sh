#!/bin/sh
# The real window's idle CPU, live CPU and dialog click-to-painted times
# (bench/shell/window_bench.mjs) under Xvfb; the Chromium anchor needs the
# test host.
# usage: bench/shell/run_window_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
PELLORIN_TESTHOST="$build/pellorin-testhost" exec xvfb-run -a -s "-screen 0 1600x1200x24" \
  node "$here/window_bench.mjs" "$build"
