#!/bin/sh
# Install every dependency, build, and run every test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
cd build
ctest --output-on-failure -j2 2>&1 | tail -n 40
