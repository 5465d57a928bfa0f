#!/usr/bin/env bash
# The .deb as a clean Debian gets it: its control fields, what it holds, and its programs run
# from a throw-away root it was unpacked into, away from the build tree.
#
#   package_test.sh DEB VERSION
set -uo pipefail

deb=$(realpath "$1")
version=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quilan ] || fail "Package is '$(field Package)', not quilan"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
# The dependencies come from the libraries the programs link, not from the build machine.
[[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
    fail "Depends lacks the C and C++ libraries: '$depends'"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(
    ./usr/bin/quilan-cli
    ./usr/bin/quilan-sim
    ./usr/share/man/man1/quilan-cli.1.gz
    ./usr/share/man/man1/quilan-sim.1.gz
    ./usr/share/bash-completion/completions/quilan-cli
    ./usr/share/doc/quilan/copyright
    ./usr/lib/systemd/system/quilan-listen@.service
    ./usr/lib/systemd/user/quilan-listen@.service
)
if grep -qx './usr/bin/quilan' <<<"$contents"; then
    expected+=(
        ./usr/share/man/man1/quilan.1.gz
        ./usr/share/applications/quilan.desktop
        ./usr/share/metainfo/org.quilan.Quilan.metainfo.xml
        ./usr/share/icons/hicolor/16x16/apps/quilan.png
        ./usr/share/icons/hicolor/32x32/apps/quilan.png
    )
    [[ $depends == *libqt6widgets6* ]] || fail "the dialog is packaged but Depends lacks Qt: '$depends'"
fi
for path in "${expected[@]}"; do
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

dpkg -x "$deb" "$root" || fail "dpkg -x could not unpack the package"
for program in "$root"/usr/bin/*; do
    if readelf -d "$program" | grep -Eq 'RPATH|RUNPATH'; then
        fail "$(basename "$program") keeps a library search path of the build"
    fi
done

# Run the unpacked program with a settings folder of its own, never the operator's.
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
cli=$root/usr/bin/quilan-cli
out=$("$cli" --version 2>&1)
code=$?
if [ $code -eq 0 ]; then
    grep -qF "$version" <<<"$out" || fail "quilan-cli --version printed '$out', not $version"
else
    # A quilan-cli without --version yet: it must still start and answer with its usage.
    echo "note: quilan-cli --version exits $code; checking that it runs and shows its usage" >&2
    out=$("$cli" 2>&1)
    code=$?
    [ $code -eq 2 ] || fail "quilan-cli with no arguments exits $code, not 2"
    grep -q "usage:" <<<"$out" || fail "quilan-cli with no arguments printed no usage: '$out'"
fi
"$root"/usr/bin/quilan-sim >/dev/null 2>&1
code=$?
[ $code -eq 2 ] || fail "quilan-sim with no arguments exits $code, not 2"

[ $status -eq 0 ] && echo "$(basename "$deb"): fields, contents and the unpacked programs are right"
exit $status
