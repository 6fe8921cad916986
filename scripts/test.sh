#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds everything and runs all
# tests with CTest.
#   scripts/test.sh            build in ./build
#   BUILD_DIR=... scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

scripts/install-deps.sh

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j2
cd "$BUILD_DIR"
ctest -j2 --output-on-failure --timeout 300
