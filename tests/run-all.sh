#!/usr/bin/env bash
# Builds and runs every test: each workflow preset of CMakePresets.json (or those named
# as arguments), each even after an earlier one failed, each configured afresh so that
# no build folder of an earlier run is in the way. A workflow whose tools are missing
# does not start and is reported skipped. At the end come each workflow's counts, the
# skips with their reasons, one command that installs all that is missing, and the total.
#
# The exit status is 0 only when every test passed. Skips pass too, but not with CI=true,
# where everything is installed: there the one accepted skip is the 32-bit Windows runs
# on a kernel that cannot run 32-bit code.
set -uo pipefail
cd "$(dirname "$0")/.."

found() { if [[ $1 == /* ]]; then [[ -x $1 ]]; else command -v "$1" >/dev/null; fi; }

# What is missing here of what the tests use (tests/packages.txt), named by package.
missing=() not_started=() failed=() results=()
declare -A package_of=() needed_by=()
while read -r kind name package workflows; do
    package_of[$name]=$package
    needed_by[$name]=" ${workflows//,/ } "
    case $kind in
        program) found "$name" || missing+=("$name") ;;
        module) /usr/bin/python3 -c "import $name" 2>/dev/null || missing+=("$name") ;;
    esac
done < <(grep -Ev '^\s*(#|$)' tests/packages.txt)

# A wineserver left running after its build's tests: its working folder is named after
# the prefix's device and inode.
wineserver_left() {
    local prefix=build/$1/wineprefix process
    [[ -d $prefix ]] || return 1
    local folder; folder=server-$(stat -c %D "$prefix")-$(printf %x "$(stat -c %i "$prefix")")
    for process in /proc/[0-9]*; do
        [[ $(cat "$process/comm" 2>/dev/null) == wineserver* && $(readlink "$process/cwd") == */$folder ]] && return 0
    done
    return 1
}

# Where the README says a Windows workflow leaves its release (beside its command), the
# archive and its checksum file, which must agree.
check_release() {
    local archive
    archive=$(sed -n "s|^cmake --workflow --preset $1 *# *||p" README.md)
    if [[ -z $archive ]]; then
        # Only a workflow that made no archive may have none named.
        if compgen -G "build/$1/*.zip" >/dev/null; then
            echo "README.md names no archive of the $1 workflow"
            return 1
        fi
        return 0
    fi
    if [[ ! -f $archive || ! -f $archive.sha256 ]]; then
        echo "the $1 workflow left no $archive and $archive.sha256, where the README says"
        return 1
    fi
    (cd "$(dirname "$archive")" && sha256sum --check --strict "$(basename "$archive").sha256")
}

mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^  "\([^"]*\)".*/\1/p')
(($#)) && workflows=("$@")
for preset in "${workflows[@]}"; do
    echo "== $preset"
    lacking=()
    for name in "${missing[@]}"; do
        [[ ${needed_by[$name]} == *" $preset "* ]] && lacking+=("$name (install ${package_of[$name]})")
    done
    if ((${#lacking[@]})); then
        not_started+=("$preset: needs $(printf '%s, ' "${lacking[@]}" | sed 's/, $//')")
        continue
    fi
    rm -f "build/$preset/junit.xml" build/"$preset"/*.zip build/"$preset"/*.zip.sha256
    results+=("build/$preset/junit.xml")
    if ! cmake --workflow --preset "$preset" --fresh; then
        failed+=("$preset")
    elif ! check_release "$preset"; then
        failed+=("$preset (its release)")
    fi
    if wineserver_left "$preset"; then
        echo "a wineserver of build/$preset/wineprefix is still running after the tests"
        failed+=("$preset (its wineserver)")
    fi
done

echo "== results"
for line in "${not_started[@]}"; do
    results+=(--not-started "$line")
done
python3 tests/summarize.py "${results[@]}" || failed+=("results")
if ((${#missing[@]})); then
    packages=$(for name in "${missing[@]}"; do echo "${package_of[$name]}"; done | sort -u | tr '\n' ' ')
    install="apt-get update && apt-get install -y ${packages% }"
    [[ $packages == *:i386* ]] && install="dpkg --add-architecture i386 && $install"
    echo "missing tools: to install them all, run as root:"
    echo "    $install"
    echo "or run every test in a container, which installs them (CONTRIBUTING.md, \"In a container\")"
fi
if ((${#failed[@]})); then
    echo "== failed: ${failed[*]}"
    exit 1
fi
