#!/bin/sh
# Resident memory of both programs under a live session whose traffic log is
# read once a second (bench/memory/log_reading.mjs); the desktop program runs
# under Xvfb.
# usage: bench/memory/run_memory_bench.sh [BUILD_DIR] [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
exec xvfb-run -a -s "-screen 0 1600x1200x24" node "$here/log_reading.mjs" "$build" "${2:-90}" both
