#!/bin/sh
# Value logging in the real window under Xvfb (bench/shell/logging_bench.mjs):
# sessions of 10, 50 and 125 registers every 100 ms logged to a JSON file.
# usage: bench/shell/run_logging_bench.sh [BUILD_DIR] [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
exec xvfb-run -a -s "-screen 0 1600x1200x24" node "$here/logging_bench.mjs" "$build" "${2:-60}"
