#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of qlhidctl and qlhid-sim, run as bash runs it (the
# words of a line, the word under the cursor) in a folder with two files.
#
#   check_completion.sh SOURCE QLHIDCTL QLHID_SIM WORK
set -uo pipefail
source_dir=$1 qlhidctl=$2 sim=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
touch firmware.img notes.txt
# shellcheck source=/dev/null
source "$source_dir/tools/completion/qlhidctl.bash"
# shellcheck source=/dev/null
source "$source_dir/tools/completion/qlhid-sim.bash"
failures=0
# complete LINE PROGRAM: the words bash would offer at the end of LINE.
complete_line() {
  local line=$1 program=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_WORDS[0]=$program
  COMPREPLY=()
  case $(basename "$program") in
    qlhidctl) _qlhidctl ;;
    *) _qlhid_sim ;;
  esac
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
# LINE | PROGRAM | what is offered, exactly ("=") or at least ("~")
cases=(
  "qlhidctl |$qlhidctl|~list info config register snapshot poll send upgrade demo"
  "qlhidctl con|$qlhidctl|=config"
  "qlhidctl config |$qlhidctl|=get set"
  "qlhidctl register |$qlhidctl|=face palm"
  "qlhidctl -d 0 --json in|$qlhidctl|=info"
  "qlhidctl --device 001/002 up|$qlhidctl|=upgrade"
  "qlhidctl --js|$qlhidctl|=--json"
  "qlhidctl --|$qlhidctl|~--device --json --serial --usb-debug --version --help"
  "qlhidctl poll --|$qlhidctl|~--watch --interval --count --device --json"
  "qlhidctl snapshot --ty|$qlhidctl|=--type"
  "qlhidctl poll --interval |$qlhidctl|="
  "qlhidctl -d |$qlhidctl|="
  "qlhidctl send |$qlhidctl|=firmware.img notes.txt"
  "qlhidctl upgrade fi|$qlhidctl|=firmware.img"
  "qlhidctl snapshot --output no|$qlhidctl|=notes.txt"
  "qlhidctl info |$qlhidctl|="
  "qlhid-sim --mod|$sim|=--modules"
  "qlhid-sim --|$sim|~--script --modules --state-dir --pcap --replay --write-script --help --"
  "qlhid-sim --script no|$sim|=notes.txt"
  "qlhid-sim --modules |$sim|="
  "qlhid-sim --modules 2 -- qlhidc|$sim|~qlhidctl"
)
PATH=$(dirname "$qlhidctl"):$PATH
for entry in "${cases[@]}"; do
  IFS='|' read -r line program want <<<"$entry"
  got=$(complete_line "$line" "$program")
  kind=${want:0:1} words=${want:1}
  if [ "$kind" = "=" ]; then
    [ "$got" = "$words" ] || { echo "'$line' offers '$got', not '$words'" >&2; failures=$((failures + 1)); }
  else
    for word in $words; do
      grep -qw -- "$word" <<<" $got " || { echo "'$line' offers '$got', without $word" >&2; failures=$((failures + 1)); }
    done
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "check_completion: ${#cases[@]} lines complete as they should"
