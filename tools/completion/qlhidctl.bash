# SPDX-License-Identifier: MIT
# Bash completion for qlhidctl: its commands, their options and the files they
# take. Everything is read from the tool's own --help at completion time, so a
# new command or option completes without a change here.

# The options of one --help text, "-d,--device TEXT" as "-d --device"; with
# $2 = values, only those that take a value.
_qlhidctl_options() {
    local line names
    while IFS= read -r line; do
        [[ $line =~ ^\ +(-[^ ]+)(\ ([A-Z][A-Z:]*)(\ |$))? ]] || continue
        names=${BASH_REMATCH[1]//,/ }
        if [[ ${2:-} != values || -n ${BASH_REMATCH[3]} ]]; then
            printf '%s\n' $names
        fi
    done <<<"$1"
}

# The commands of one --help text.
_qlhidctl_commands() {
    sed -n '/^Subcommands:/,/^$/p' <<<"$1" | awk '/^  [a-z]/ {print $1}'
}

_qlhidctl() {
    local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
    local -a path=()
    local help root_help valued word i
    root_help=$("$tool" --help 2>/dev/null) || return 0
    help=$root_help
    valued=$(_qlhidctl_options "$root_help" values)
    # The command words so far; the values of options that take one are skipped.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            if [[ $word != *=* ]] && grep -qx -- "$word" <<<"$valued"; then
                ((i++))
                [[ $i -eq $COMP_CWORD ]] && prev=$word
            fi
        elif grep -qx -- "$word" <<<"$(_qlhidctl_commands "$help")"; then
            path+=("$word")
            help=$("$tool" "${path[@]}" --help 2>/dev/null)
            valued=$(printf '%s\n%s\n' "$valued" "$(_qlhidctl_options "$help" values)")
        fi
    done
    COMPREPLY=()
    if [[ -n $prev ]]; then
        # The value of an option: a file for the one that writes it.
        case $prev in
            -o | --output) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        esac
        return 0
    fi
    if [[ $cur == -* ]]; then
        local options
        options=$({
            _qlhidctl_options "$help"
            _qlhidctl_options "$root_help"
        } | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi
    local commands
    commands=$(_qlhidctl_commands "$help")
    if [[ -n $commands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    elif grep -qE '^  (FILE|IMAGE) ' <<<"$help"; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _qlhidctl -o filenames qlhidctl
