#!/usr/bin/env bash
# The manual pages as the build writes them: each one renders without a single warning from
# groff, names the project's version in its title line, and its compressed form is whole.
#
#   man_pages_test.sh VERSION MAN_FOLDER
set -euo pipefail

version=$1
folder=$2
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

pages=("$folder"/*.1)
[ -e "${pages[0]}" ] || { echo "FAIL: no manual pages in $folder" >&2; exit 1; }
for page in "${pages[@]}"; do
    name=$(basename "$page" .1)
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null) ||
        fail "$name: man ended with an error"
    [ -z "$warnings" ] || fail "$name: $warnings"
    head -n 1 "$page" | grep -q "\"Quilan $version\"" || fail "$name: the title line does not name Quilan $version"
    grep -q '^\.SH NAME' "$page" || fail "$name: no NAME section"
    grep -q "^$name \\\\- " "$page" || fail "$name: the NAME section does not start with $name"
    gzip -dc "$page.gz" | cmp -s - "$page" || fail "$name: $page.gz is not the page"
done
for expected in quilan-cli quilan-sim; do
    [ -e "$folder/$expected.1" ] || fail "no page for $expected"
done
exit $status
