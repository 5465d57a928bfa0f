#!/usr/bin/env bash
# The bash completion of quilan-cli, run the way bash runs it: for each command line below, the
# candidates offered for its last word. The lines run in a fixture folder with two files and a
# folder, so that file and folder candidates are known.
#
#   completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch O1000.nc O2000.nc
mkdir machine
touch machine/PARM

# compopt only works inside a completion bash started itself; outside, its options do not matter.
# shellcheck disable=SC2317
compopt() { :; }
# shellcheck source=/dev/null
source "$completion"

# The candidates for the last word of LINE, sorted, one a line. A LINE ending in a space
# completes an empty word. Words break at ':' as bash breaks them (COMP_WORDBREAKS): each run of
# colons is a word of its own.
candidates() {
    local line=$1 word
    local -a typed
    read -r -a typed <<<"$line"
    COMP_WORDS=()
    for word in "${typed[@]}"; do
        while [[ $word =~ ^([^:]*)(:+)(.*)$ ]]; do
            [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
            COMP_WORDS+=("${BASH_REMATCH[2]}")
            word=${BASH_REMATCH[3]}
        done
        [[ -n $word ]] && COMP_WORDS+=("$word")
    done
    if [[ $line == *" " ]]; then
        COMP_WORDS+=("")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _quilan_cli quilan-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

ports=$(printf 'COM%s ' $(seq 1 24))
commands="map post ports receive receive-package receive-system send send-package send-system unmap"
rates="7200 9600 14400 19200 38400 57600 115200"

# line | the candidates, separated by spaces ("" for none)
cases=(
    "quilan-cli |$commands"
    "quilan-cli send-|send-package send-system"
    "quilan-cli re|receive receive-package receive-system"
    "quilan-cli --port |$ports"
    "quilan-cli --port COM2|COM2 COM20 COM21 COM22 COM23 COM24"
    "quilan-cli --port $work/O1|$work/O1000.nc"
    "quilan-cli --baud |$rates"
    "quilan-cli --baud 1|14400 19200 115200"
    "quilan-cli --port COM2 --baud 9600 |$commands"
    "quilan-cli --port COM2 --baud 9600 send |O1000.nc O2000.nc machine"
    "quilan-cli receive O2|O2000.nc"
    "quilan-cli send O1000.nc |"
    "quilan-cli send-package |machine"
    "quilan-cli --baud 19200 receive-system m|machine"
    "quilan-cli map |$ports"
    "quilan-cli unmap COM1|COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16 COM17 COM18 COM19"
    "quilan-cli map COM3 O|O1000.nc O2000.nc"
    "quilan-cli unmap COM3 |"
    "quilan-cli post |1019 1020 1021 1022"
    "quilan-cli ports |"
    "quilan-cli ports --|--help --json"
    "quilan-cli --|--baud --help --port --version"
    "quilan-cli -|--baud --help --port --version -h"
    "quilan-cli send --|--help"
    # Ports on the network are left as they are typed, and count as one word.
    "quilan-cli --port rfc2217://127.0.0.1:4001|"
    "quilan-cli --port tcp://moxa-3.shop:9|"
    "quilan-cli --port rfc2217:|"
    "quilan-cli --port rfc2217://127.0.0.1:4001 |$commands"
    "quilan-cli --port tcp://[fe80::1]:950 --baud |$rates"
    "quilan-cli --port tcp://[fe80::1]:950 send |O1000.nc O2000.nc machine"
    "quilan-cli map COM3 rfc2217://127.0.0.1:40|"
    "quilan-cli map COM3 tcp://moxa-3.shop:950 |"
)

status=0
for entry in "${cases[@]}"; do
    line=${entry%%|*}
    read -r -a words <<<"${entry#*|}"
    expected=$(printf '%s\n' "${words[@]}" | sed '/^$/d' | sort)
    actual=$(candidates "$line")
    if [[ $actual != "$expected" ]]; then
        echo "FAIL: '$line'" >&2
        echo "  expected: ${expected//$'\n'/ }" >&2
        echo "  offered:  ${actual//$'\n'/ }" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "${#cases[@]} command lines complete as expected"
exit $status
