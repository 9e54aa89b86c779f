#!/usr/bin/env bash
# Builds and runs every test: g++ with warnings as errors (native tests, the Windows
# program under Wine, valgrind, clang-format and clang-tidy), clang++ with warnings as
# errors, and clang++ with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in gcc clang sanitize; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
done
echo "== all tests passed"
