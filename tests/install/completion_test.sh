#!/bin/bash
# The bash completion as installed: sourced in a bash of its own for each program, the words
# offered for a few command lines, and every option of each program's --help among them.
# Usage: completion_test.sh STAGE (the DESTDIR the install rules ran into)
set -u
stage=${1:?usage: completion_test.sh STAGE}
completions=$stage/usr/share/bash-completion/completions
status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/plant.settings" "$scratch/port"
mkdir "$scratch/backups"

# The words offered for the last of WORDS after PROGRAM, sorted, on one line; `with_library`
# names bash-completion's library to load first, or is empty.
with_library=
offered() {
    local program=$1
    shift
    (
        if [ -n "$with_library" ]; then
            set +u  # the library is not written for it
            source "$with_library" || exit 1
        fi
        source "$completions/$program" || exit 1
        COMP_WORDS=("$program" "$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        function=$(complete -p "$program" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
        "$function"
        ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    )
}

# expect WANTED PROGRAM WORDS...
expect() {
    local wanted=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$wanted" ]; then
        echo "$*: offered '$got', expected '$wanted'"
        status=1
    fi
}

# Alone, and after bash-completion's own library when it is installed (then its helpers are used).
library=/usr/share/bash-completion/bash_completion
for with_library in "" $([ -r $library ] && echo $library); do
    expect '--parity ' mixer-settings --pa
    expect 'even none odd ' mixer-settings --parity ''
    expect 'none ' mixer-settings --parity = n
    expect '1 2 ' mixer-settings --device /dev/ttyUSB0 --stop-bits ''
    expect '--save --scan --stop-bits ' mixer-settings --device tcp:h --s
    expect "$scratch/plant.settings " mixer-settings --save "$scratch/pl"
    expect "$scratch/plant.settings " mixer-settings --diff = "$scratch/pl"
    expect "$scratch/backups " mixer-settings --backup-dir "$scratch/b"
    expect "$scratch/port " mixer-settings --device "$scratch/po"
    expect 'tcp: ' mixer-settings --device tc
    expect 'rtu+tcp: ' mixer-settings --device rt
    expect 'down up ' mixer-settings --device /dev/ttyUSB0 --rts ''
    expect '--rts --rts-delay ' mixer-settings --device /dev/ttyUSB0 --rt
    expect '' mixer-settings --device /dev/ttyUSB0 --rts up --rts-delay ''
    expect '' mixer-settings --unit ''
    expect '--stop-bits ' mixer-controller-sim --st
    expect 'even none odd ' mixer-controller-sim --serial /dev/ttyS0 --parity ''
    expect "$scratch/port " mixer-controller-sim --serial "$scratch/po"
done

# Every option a program's help names is completed.
for program in mixer-settings mixer-controller-sim; do
    all=" $(offered "$program" --)"
    for option in $("$stage/usr/bin/$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
        case $all in
            *" $option "*) ;;
            *) echo "$program: $option is in --help but not completed"; status=1 ;;
        esac
    done
done
exit $status
