#!/usr/bin/env bash
# The auto-receive units pass systemd's own check, with the command line they start standing
# where the package puts it.
#   systemd_units_test.sh UNITS_FOLDER QUILAN_CLI
set -euo pipefail
units=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One instance each, as `systemctl enable quilan-listen@COM3` makes it.
sed "s#/usr/bin/quilan-cli#$cli#" "$units/quilan-listen@.service" >"$work/quilan-listen@COM3.service"
systemd-analyze verify --man=no "$work/quilan-listen@COM3.service"

mkdir -m 700 "$work/run"
sed "s#/usr/bin/quilan-cli#$cli#" "$units/user/quilan-listen@.service" \
    >"$work/quilan-listen-user@COM3.service"
XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify --man=no \
    "$work/quilan-listen-user@COM3.service"

# Both start the listener on the instance's port, into a folder of its own.
grep -q '^ExecStart=/usr/bin/quilan-cli --port %i listen %S/quilan/%i$' "$units/quilan-listen@.service"
grep -q '^ExecStart=/usr/bin/quilan-cli --port %i listen %S/quilan/%i$' \
    "$units/user/quilan-listen@.service"
echo "systemd_units_test: both units verify"
