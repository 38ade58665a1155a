#!/bin/sh
# Install every dependency, build, and run every test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
cd build
status=0
ctest --output-on-failure -j2 > ctest.log 2>&1 || status=$?
# The whole log when something failed; otherwise the runner's summary.
if [ "$status" -ne 0 ]; then cat ctest.log; else sed -n '/tests passed/,$p' ctest.log; fi
# Every skipped test with the reason it gave, so a run that lost coverage
# (no IPv6 loopback, no privileges for ICMP) says so.
awk '/: Skipped$/ { reason = ""; collecting = 1; next }
     collecting && /^\[  SKIPPED \] / {
         name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
         print "skipped: " name ": " reason; collecting = 0; next }
     collecting { reason = reason (reason == "" ? "" : " ") $0 }' Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
