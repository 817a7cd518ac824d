# SPDX-License-Identifier: MIT
# Bash completion for qlhid-sim: its options (read from its own --help at
# completion time), the files they take, and after "--" the command to run,
# completed as that command completes.
_qlhid_sim() {
    local sim=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local help i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            if declare -F _command_offset >/dev/null; then
                _command_offset $((i + 1))   # bash-completion: the command's own completion
            else
                mapfile -t COMPREPLY < <(compgen -c -- "$cur")
            fi
            return 0
        fi
    done
    help=$("$sim" --help 2>/dev/null) || return 0
    COMPREPLY=()
    # "  --script FILE ..." : an option and what its value is.
    local metavar
    metavar=$(awk -v option="$prev" '$1 == option && $2 ~ /^[A-Z0-9x]+$/ {print $2; exit}' <<<"$help")
    case $metavar in
        FILE | OUT | DIR) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return 0 ;;
        ?*) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '/^  --/ {print $1}' <<<"$help") --" -- "$cur")
    fi
    return 0
}
complete -F _qlhid_sim -o filenames qlhid-sim
