#!/usr/bin/env bash
# Builds and runs every test, one CMake workflow for each build (or for the presets
# named as arguments): every workflow preset there is (CONTRIBUTING.md's table says
# what each runs), the Windows ones each leaving its release ZIP where the README
# says. Every workflow runs, whatever an earlier one did. At the end come each
# workflow's counts, the skipped tests with their reasons and the total, then the
# failures, if any.
#
# With CI=true, where everything is installed, a skip is a failure too; the one
# exception is the 32-bit Windows runs on a kernel that cannot run 32-bit code.
set -uo pipefail
cd "$(dirname "$0")/.."

source tests/packages.bash
# workflow: the cross compiler it needs, and its package
declare -A cross=()
while read -r kind name package workflow; do
    if [[ $kind == cross ]]; then
        cross[$workflow]="$name|$package"
    fi
done < <(package_rows)

# Fails where a Windows workflow did not leave its archive and checksum file at
# the path that the README gives beside its command, or where they disagree.
check_release() {
    local archive
    archive=$(sed -n "s|^cmake --workflow --preset $1 *# *||p" README.md)
    if [[ -z $archive ]]; then
        echo "README.md gives no archive for the $1 workflow"
        return 1
    fi
    if [[ ! -f $archive || ! -f $archive.sha256 ]]; then
        echo "the $1 workflow left no $archive and $archive.sha256"
        return 1
    fi
    (cd "$(dirname "$archive")" && sha256sum --check --strict "$(basename "$archive").sha256")
}

# Fails where a `ctest` line of CONTRIBUTING.md selects no test in the builds of
# the workflows that ran (named as arguments), or names a build that no workflow
# makes, so that a renamed test or preset cannot leave a line there that runs nothing.
check_ctest_lines() {
    local line build listing status=0 lines=0
    # A test preset would write its junit.xml anew, empty, for a listing.
    listing=$(mktemp)
    while read -r line; do
        line=$(sed "s/ *#.*//" <<<"$line")
        build=$(sed -E 's/.*(--preset |--test-dir build\/)([a-z0-9-]+).*/\2/' <<<"$line")
        lines=$((lines + 1))
        if [[ " ${workflows[*]} " != *" $build "* ]]; then
            echo "CONTRIBUTING.md: \`$line\` names $build, which no workflow builds"
            status=1
        fi
        [[ " $* " == *" $build "* ]] || continue
        # -N lists what the line selects (--no-tests=error does not act on a listing).
        if [[ $(eval "$line -N --output-junit $listing" | sed -n 's/^Total Tests: //p') -eq 0 ]]; then
            echo "CONTRIBUTING.md: \`$line\` selects no test"
            status=1
        fi
    done < <(grep -E '^ctest ' CONTRIBUTING.md)
    rm -f "$listing"
    if ((lines == 0)); then
        echo "CONTRIBUTING.md has no ctest line to check"
        status=1
    fi
    return $status
}

failed=()
not_run=()
ran=()
results=()
# Every workflow the presets define, so that none can drop out of the run unseen.
mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^  "\([^"]*\)".*/\1/p')
if ((${#workflows[@]} == 0)); then
    echo "cmake lists no workflow presets"
    exit 1
fi
presets=("$@")
if ((${#presets[@]} == 0)); then
    presets=("${workflows[@]}")
fi
for preset in "${presets[@]}"; do
    echo "== $preset"
    if [[ -v "cross[$preset]" ]]; then
        compiler=${cross[$preset]%%|*}
        if ! command -v "$compiler" >/dev/null; then
            not_run+=(--not-run "$preset: no $compiler (install ${cross[$preset]#*|})")
            continue
        fi
        # A release left by an earlier run must not pass for this one's.
        rm -f build/"$preset"/*.zip build/"$preset"/*.zip.sha256
    fi
    rm -f "build/$preset/junit.xml"
    ran+=("$preset")
    results+=("build/$preset/junit.xml")
    if ! cmake --workflow --preset "$preset"; then
        failed+=("$preset")
    elif [[ -v "cross[$preset]" ]] && ! check_release "$preset"; then
        failed+=("$preset (its release)")
    fi
done

if ! check_ctest_lines "${ran[@]}"; then
    failed+=("CONTRIBUTING.md's ctest lines")
fi
# Counts and skips; fails where a workflow's results cannot be read (also where the
# workflow failed: missing results fail the run too), and under CI on any skip but
# the one accepted.
echo "== results"
if ! python3 tests/summarize.py "${not_run[@]}" "${results[@]}"; then
    failed+=("results (above)")
fi
if ((${#failed[@]})); then
    echo "== failed: ${failed[*]}"
    exit 1
fi
