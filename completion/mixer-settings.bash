# Bash completion for mixer-settings and mixer-controller-sim: their options, the values of
# --parity, --stop-bits and --rts, serial ports and the TCP prefixes for the options that name a
# line, files for the options that name a file. Installed once under each program's name, as bash-completion looks it up.

# Serial ports of this system, by the stable names first, then the kernel's.
_mixer_serial_ports() {
    local port
    for port in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/ttyS*; do
        [[ -e $port ]] && printf '%s\n' "$port"
    done
}

# Files (or with -d folders) for the word being completed, through bash-completion's own
# helper when it is loaded.
_mixer_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    if [[ ${1-} == -d ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

# Sets `cur` and `prev`, with "--option=value" read as the option and the value.
_mixer_words() {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
}

# Completes the value of `prev` when it is an option in `$1` (those that take a value); returns
# 1 when `prev` takes no value, so the caller offers options.
_mixer_value() {
    local option taken=
    for option in $1; do
        [[ $prev == "$option" ]] && taken=yes
    done
    [[ $taken ]] || return 1
    case $prev in
        --parity) COMPREPLY=($(compgen -W 'even odd none' -- "$cur")) ;;
        --stop-bits) COMPREPLY=($(compgen -W '1 2' -- "$cur")) ;;
        --rts) COMPREPLY=($(compgen -W 'up down' -- "$cur")) ;;
        --baud | --line-rate)
            COMPREPLY=($(compgen -W '9600 19200 38400 57600 115200' -- "$cur")) ;;
        --device | --serial)
            if [[ $cur == /* || $cur == .* ]]; then
                _mixer_files
            else
                local IFS=$'\n'
                COMPREPLY=($(compgen -W "$(_mixer_serial_ports; echo tcp:; echo rtu+tcp:)" -- "$cur"))
                [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *tcp: ]] && compopt -o nospace 2>/dev/null
            fi
            ;;
        --save | --diff | --load | --write | --edit | --dump) _mixer_files ;;
        --backup-dir) _mixer_files -d ;;
        *) COMPREPLY=() ;;  # a number or a list: nothing to offer
    esac
    return 0
}

_mixer_settings() {
    local cur prev
    _mixer_words
    _mixer_value '--device --baud --parity --stop-bits --rts --rts-delay --unit --timeout --jobs
        --save --diff --load --write --edit --backup-dir' && return
    COMPREPLY=($(compgen -W '--device --baud --parity --stop-bits --rs485 --rts --rts-delay
        --unit --timeout --scan --jobs --save --diff --load --write --edit --backup-dir
        --no-backup --list-ports --help --version' -- "$cur"))
} && complete -F _mixer_settings mixer-settings

_mixer_controller_sim() {
    local cur prev
    _mixer_words
    _mixer_value '--tcp --rtu-tcp --serial --unit --units --set --dump --delay --exception
        --fail-first --map-id --map-version --line-rate --baud --parity --stop-bits' && return
    COMPREPLY=($(compgen -W '--tcp --rtu-tcp --pty --serial --unit --units --set --dump
        --silent --delay --exception --bad-crc --echo --ignore-writes --fail-first
        --lose-write-answer --map-id --map-version --line-rate --baud --parity --stop-bits
        --help --version' -- "$cur"))
} && complete -F _mixer_controller_sim mixer-controller-sim
