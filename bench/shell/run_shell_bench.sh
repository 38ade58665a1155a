#!/bin/sh
# Desktop shell figures under Xvfb: start-up to first paint and to the painted
# welcome screen (the real program and, as the anchor, a bare WebKitGTK window
# with the same page and a stub bridge), invoke round trips and events per
# second through the real bridge. Runs alternate, so both see the same machine.
# usage: bench/shell/run_shell_bench.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
  build=$1; here=$2; runs=$3
  # "NAME" from a BENCH line of FILE, minus the start time T0.
  since() { v=$(sed -n "s/.*BENCH $2 \([0-9.]*\).*/\1/p" "$1" | head -1); echo "$v - $3" | bc; }
  i=0
  while [ $i -lt $runs ]; do
    t0=$(date +%s%3N); "$build/pellorin_bare_webview" > bare.txt 2>&1
    echo "bare  first-paint-ms $(since bare.txt first-paint-epoch-ms $t0) welcome-ms $(since bare.txt welcome-epoch-ms $t0)"
    since bare.txt welcome-epoch-ms $t0 >> bare.welcome
    # A fresh log: the wait below must not find the last line of the run before.
    rm -f shell.txt
    t0=$(date +%s%3N)
    "$build/pellorin_smoke" "$here/bench_page.js" shot.png > shell.txt 2>&1 & pid=$!
    n=0
    while ! grep -q "BENCH done" shell.txt 2>/dev/null && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
    if grep -q "BENCH welcome-epoch-ms" shell.txt; then
      echo "shell first-paint-ms $(since shell.txt first-paint-epoch-ms $t0) welcome-ms $(since shell.txt welcome-epoch-ms $t0)"
      since shell.txt welcome-epoch-ms $t0 >> shell.welcome
    else
      echo "shell run failed:"; tail -n 20 shell.txt
    fi
    grep -o "BENCH invoke.*\|BENCH events.*" shell.txt
    kill $pid; wait $pid 2>/dev/null || true
    i=$((i+1))
  done
  median() { sort -n "$1" | awk "{ v[NR] = \$1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }"; }
  b=$(median bare.welcome); s=$(median shell.welcome)
  echo "median welcome-ms bare $b shell $s ratio $(echo "scale=2; $s / $b" | bc)"
' sh "$build" "$here" "$runs"
