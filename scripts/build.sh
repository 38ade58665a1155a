#!/bin/sh
# Configure and build everything into ./build (Ninja, RelWithDebInfo).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build
