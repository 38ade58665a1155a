#!/bin/sh
# Desktop shell figures under Xvfb: start-up to first paint (the real shell
# and, as the anchor, a bare WebKitGTK window with the same page), invoke
# round trips and events per second through the real bridge.
# usage: bench/shell/run_shell_bench.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now_ms() { date +%s%3N; }
paint_ms() { sed -n 's/.*BENCH first-paint-epoch-ms \([0-9.]*\).*/\1/p' "$1" | head -1; }

xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
  build=$1; here=$2; runs=$3
  i=0
  while [ $i -lt $runs ]; do
    t0=$(date +%s%3N); "$build/pellorin_bare_webview" > bare.txt 2>&1
    p=$(sed -n "s/.*BENCH first-paint-epoch-ms \([0-9.]*\).*/\1/p" bare.txt | head -1)
    echo "bare $(echo "$p - $t0" | bc)"
    t0=$(date +%s%3N)
    "$build/pellorin_smoke" "$here/bench_page.js" shot.png > shell.txt 2>&1 & pid=$!
    n=0
    while ! grep -q "BENCH done" shell.txt 2>/dev/null && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
    p=$(sed -n "s/.*BENCH first-paint-epoch-ms \([0-9.]*\).*/\1/p" shell.txt | head -1)
    echo "shell $(echo "$p - $t0" | bc)"
    grep -o "BENCH invoke.*\|BENCH events.*" shell.txt
    kill $pid; wait $pid 2>/dev/null || true
    i=$((i+1))
  done
' sh "$build" "$here" "$runs"
