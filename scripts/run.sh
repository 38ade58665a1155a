#!/bin/sh
# Install every dependency, build, and start the desktop program.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec build/pellorin
