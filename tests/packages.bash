# Sourced by .ci/run and tests/run-all.sh: the one reader of tests/packages.txt in bash.
# package_rows prints its rows, "kind name package [workflow]", without comments or blanks.
package_rows() {
    grep -Ev '^[[:space:]]*(#|$)' "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
}
