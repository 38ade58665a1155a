#!/bin/sh
# Value logging in the real window under Xvfb (bench/shell/logging_bench.mjs):
# sessions of 10, 50 and 125 registers every 100 ms logged to a JSON file.
# --close ends each run with a close of the window answered "Close Without
# Saving" and tells what it lost; --busy (or BUSY=1; implies --close) runs
# three compilers per core beside it, each compiling one of the project's
# source files again and again with the build's command, until the bench ends.
# usage: bench/shell/run_logging_bench.sh [BUILD_DIR] [SECONDS] [--close] [--busy]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=
seconds=60
flags=
for arg in "$@"; do
  case $arg in
    --*) flags="$flags $arg" ;;
    *) if [ -z "$build" ]; then build=$arg; else seconds=$arg; fi ;;
  esac
done
build=$(cd "${build:-$here/../../build}" && pwd)
# shellcheck disable=SC2086 # the flags are words of their own
exec xvfb-run -a -s "-screen 0 1600x1200x24" node "$here/logging_bench.mjs" "$build" "$seconds" $flags
