#!/usr/bin/env bash
# Builds and runs every test: each workflow preset of CMakePresets.json (or those named
# as arguments), each even after an earlier one failed, each configured afresh so that
# no build folder of an earlier run is in the way. A workflow whose tools are missing
# does not start and is reported skipped. At the end come each workflow's counts, the
# skips with their reasons, the total, and one command that installs all that is missing.
#
# The exit status is 0 only when every test passed. Skips pass too, but not with CI=true,
# where everything is installed: there tests/summarize.py, the one place that knows
# CI=true, fails them, and any missing tool, but for the one declared exception.
#
# What became of each workflow is written to a file, build/run-all/<workflow>, never
# kept in this shell alone: tests/summarize.py requires a word of each workflow that it
# finds in CMakePresets.json itself, so one that was lost on the way fails.
set -uo pipefail
cd "$(dirname "$0")/.."

ci() { [[ ${CI:-} == true ]]; }
found() { if [[ $1 == /* ]]; then [[ -x $1 ]]; else command -v "$1" >/dev/null; fi; }

# What is missing here of what the tests use (tests/packages.txt), named by package.
rows=$(grep -Ev '^\s*(#|$)' tests/packages.txt) || { echo "tests/packages.txt cannot be read"; exit 1; }
missing=() base_missing=() also_installed=()
declare -A package_of=() needed_by=()
while read -r kind name package workflows; do
    package_of[$name]=$package
    needed_by[$name]=" ${workflows//,/ } "
    case $kind in
        build | base) found "$name" || base_missing+=("$name") ;;
        program) found "$name" || missing+=("$name") ;;
        module) /usr/bin/python3 -c "import $name" 2>/dev/null || missing+=("$name") ;;
        package) also_installed+=("$package") ;;
        *) echo "tests/packages.txt: no such kind: $kind"; exit 1 ;;
    esac
done <<<"$rows"

# One line that installs all that is missing, with what no tool shows missing.
install_line() {
    local packages name
    packages=$(for name in "${base_missing[@]}" "${missing[@]}"; do echo "${package_of[$name]}"; done
               printf '%s\n' "${also_installed[@]}")
    packages=$(sort -u <<<"$packages" | tr '\n' ' ')
    local line="apt-get update && apt-get install -y ${packages% }"
    [[ $packages == *:i386* ]] && line="dpkg --add-architecture i386 && $line"
    # One line that works pasted as it stands: sudo in front of it would run its first
    # command alone as root.
    if ((EUID != 0)); then
        if command -v sudo >/dev/null; then line="sudo sh -c '$line'"; else line="su -c '$line'"; fi
    fi
    echo "missing tools: to install them all, run:"
    echo "    $line"
    echo "or run every test in a container, which installs them (CONTRIBUTING.md, \"In a container\")"
}

with_packages() {
    local name
    for name; do printf '%s (install %s), ' "$name" "${package_of[$name]}"; done | sed 's/, $//'
}

if ((${#base_missing[@]})); then
    echo "no workflow can start without $(with_packages "${base_missing[@]}")"
    install_line
    ci && { echo "== failed: CI=true, where everything is installed"; exit 1; }
    exit 0
fi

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

listed=$(python3 tests/summarize.py --list "$@") || { echo "$listed"; echo "== failed: the workflows"; exit 1; }
state=build/run-all
rm -rf "$state" && mkdir -p "$state" || exit 1
for preset in $listed; do
    echo "== $preset"
    rm -rf "build/$preset/junit.xml" "build/$preset/pytest" build/"$preset"/*.zip build/"$preset"/*.zip.sha256
    lacking=()
    for name in "${missing[@]}"; do
        [[ ${needed_by[$name]} == *" $preset "* ]] && lacking+=("$name")
    done
    if ((${#lacking[@]})); then
        echo "not started: needs $(with_packages "${lacking[@]}")" >"$state/$preset"
        continue
    fi
    outcome=passed
    if ! cmake --workflow --preset "$preset" --fresh; then
        outcome="failed: its workflow"
    elif ! check_release "$preset"; then
        outcome="failed: its release"
    fi
    if wineserver_left "$preset"; then
        echo "a wineserver of build/$preset/wineprefix is still running after the tests"
        outcome="failed: its wineserver"
    fi
    echo "$outcome" >"$state/$preset"
done

echo "== results"
missing_args=()
for name in "${missing[@]}"; do missing_args+=(--missing "$name is missing (install ${package_of[$name]})"); done
python3 tests/summarize.py --summary "$state" "${missing_args[@]}" "$@"
status=$?
((${#missing[@]})) && install_line
exit $status
