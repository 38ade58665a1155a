#!/bin/sh
# Workspace save and open through the workspace menu of the desktop program
# under Xvfb, against the same commands invoked directly (see
# workspace_bench_page.js). usage: bench/ui/run_workspace_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
  "$1/pellorin_smoke" "$2/workspace_bench_page.js" shot.png > out.txt 2>&1 & pid=$!
  n=0
  while ! grep -q "BENCH done\|BENCH failed" out.txt 2>/dev/null && [ $n -lt 3000 ]; do sleep 0.1; n=$((n+1)); done
  kill $pid; wait $pid 2>/dev/null || true
  grep -o "BENCH.*" out.txt
' sh "$build" "$here"
