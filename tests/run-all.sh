#!/usr/bin/env bash
# Builds and runs every test, one CMake workflow for each build: g++ with warnings as
# errors (with valgrind, clang-format and clang-tidy), clang++ with warnings as errors,
# clang++ with AddressSanitizer and UndefinedBehaviorSanitizer, and the 32-bit and
# 64-bit Windows programs under Wine, each of which leaves its release ZIP. Every
# workflow runs, whatever an earlier one did. At the end come the skipped tests and
# workflows with their reasons, then the failed workflows.
#
# With CI=true, where everything is installed, a skip is a failure too; the one
# exception is the 32-bit Windows runs on a kernel that cannot run 32-bit code.
set -uo pipefail
cd "$(dirname "$0")/.."

# preset: the cross compiler it needs, and what to install for it
declare -A cross=(
    [windows-x86]="i686-w64-mingw32-g++|g++-mingw-w64-i686, wine and wine32:i386, after dpkg --add-architecture i386"
    [windows-x64]="x86_64-w64-mingw32-g++|g++-mingw-w64-x86-64, wine and wine64"
)

failed=()
skipped=()
junit=()
for preset in gcc clang sanitize windows-x86 windows-x64; do
    echo "== $preset"
    if [[ -v "cross[$preset]" ]]; then
        compiler=${cross[$preset]%%|*}
        if ! command -v "$compiler" >/dev/null; then
            skipped+=("$preset: no $compiler (install ${cross[$preset]#*|})")
            continue
        fi
    fi
    rm -f "build/$preset/junit.xml"
    if ! cmake --workflow --preset "$preset"; then
        failed+=("$preset")
    fi
    [[ -f "build/$preset/junit.xml" ]] && junit+=("build/$preset/junit.xml")
done

echo "== skipped"
for workflow in "${skipped[@]}"; do
    echo "workflow $workflow"
done
# Lists the skipped tests; under CI it fails on any but the one accepted.
if ! python3 tests/show-skipped.py "${junit[@]}"; then
    failed+=("skipped tests")
fi
if ((${#skipped[@]})) && [[ ${CI:-} == true ]]; then
    failed+=("skipped workflows")
fi
if ((${#failed[@]})); then
    echo "== failed: ${failed[*]}"
    exit 1
fi
echo "== all tests passed"
