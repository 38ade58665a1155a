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
if [ "$status" -ne 0 ]; then cat ctest.log; else tail -n 8 ctest.log; fi
exit "$status"
