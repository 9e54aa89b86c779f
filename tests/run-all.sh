#!/usr/bin/env bash
# Builds and runs every test: g++ with warnings as errors (native tests, both Windows
# programs under Wine, valgrind, clang-format and clang-tidy), clang++ with warnings as
# errors, and clang++ with AddressSanitizer and UndefinedBehaviorSanitizer. Every
# workflow runs, whatever an earlier one did; skipped tests are listed with their
# reasons, and the failed workflows are named at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
for preset in gcc clang sanitize; do
    echo "== $preset"
    rm -f "build/$preset/junit.xml"
    if ! cmake --workflow --preset "$preset"; then
        failed+=("$preset")
    fi
    if [[ -f "build/$preset/junit.xml" ]]; then
        python3 tests/show-skipped.py "build/$preset/junit.xml"
    fi
done
if ((${#failed[@]})); then
    echo "== failed: ${failed[*]}"
    exit 1
fi
echo "== all tests passed"
