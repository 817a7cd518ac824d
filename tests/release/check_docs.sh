#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the README and the pages under docs/ still say what the programs do:
#  - every relative link leads to a file of the tree;
#  - every long option the tool and simulator pages name is one that qlhidctl or
#    qlhid-sim shows in a --help (the program's own, or one of its commands');
#  - every shell block marked "<!-- run -->" runs, in a folder of its own, with
#    the build's qlhidctl and qlhid-sim first on the PATH, and exits 0.
# The README's first programs are built and run from an install by check_install.sh.
#
#   check_docs.sh SOURCE WORK QLHIDCTL [QLHID_SIM]
set -euo pipefail
source=$1 work=$2 qlhidctl=$(realpath "$3") sim=${4:+$(realpath "$4")}
failures=0
fail() {
  echo "check_docs: $*" >&2
  failures=$((failures + 1))
}
rm -rf "$work"
mkdir -p "$work"
pages=("$source/README.md" "$source"/docs/*.md)

# Links: "](target)" with no scheme; an anchor after '#' is not checked.
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  while read -r target; do
    target=${target%%#*}
    [ -z "$target" ] && continue
    [ -e "$dir/$target" ] || fail "${page#"$source"/}: the link $target leads nowhere"
  done < <(grep -oE '\]\([^)]+\)' "$page" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:')
done

# Every --help of a program: its own and, recursively, its commands'.
helps() {
  local program=$1 help name
  shift
  help=$("$program" "$@" --help) || return 0
  printf '%s\n' "$help"
  while read -r name; do
    helps "$program" "$@" "$name"
  done < <(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | grep -E '^  [a-z]' | awk '{print $1}')
}
known=$(
  helps "$qlhidctl"
  [ -n "$sim" ] && helps "$sim"
)
known_options=$(grep -oE -- '--[a-z][a-z0-9-]+' <<<"$known" | sort -u)
for name in tool.md simulator.md captures.md; do
  page=$source/docs/$name
  [ -f "$page" ] || continue
  # Lines that run another program (tshark, udevadm, ...) name its options, not ours;
  # the tool's own error lines may name an option it refuses.
  while read -r option; do
    grep -qx -- "$option" <<<"$known_options" || fail "docs/$name names $option, which no --help shows"
  done < <(grep -vE '^(tshark|sudo|udevadm|lsusb|echo|port=|qlhidctl: |qlhid-sim: )' "$page" | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u)
done

# Runnable blocks.
bin=$work/bin
mkdir -p "$bin"
ln -s "$qlhidctl" "$bin/qlhidctl"
[ -n "$sim" ] && ln -s "$sim" "$bin/qlhid-sim"
ran=0
skipped=0
for page in "${pages[@]}"; do
  # The blocks of one page run one after the other in one folder (a later
  # block may read what an earlier one wrote), with tools/ of the tree at hand.
  block=0
  folder=$work/$(basename "$page" .md)
  mkdir -p "$folder"
  ln -s "$source/tools" "$folder/tools"
  while IFS= read -r -d '' script; do
    block=$((block + 1))
    missing=""
    for program in $(grep -oE '^[a-z][a-z0-9_.-]*' <<<"$script" | sort -u); do
      case $program in qlhidctl | qlhid-sim) continue ;; esac
      command -v "$program" >/dev/null || missing="$missing $program"
    done
    if [ -n "$missing" ]; then
      echo "check_docs: ${page#"$source"/}: block $block left out, no$missing here"
      skipped=$((skipped + 1))
      continue
    fi
    ran=$((ran + 1))
    printf '%s\n' "$script" >"$folder/block$block.sh"
    if ! (cd "$folder" && PATH=$bin:$PATH bash -euo pipefail "block$block.sh" >"block$block.log" 2>&1); then
      fail "${page#"$source"/}: block $block failed:"
      sed 's/^/    /' "$folder/block$block.sh" "$folder/block$block.log" >&2
    fi
  done < <(awk '
    /^<!-- run -->$/ { armed = 1; next }
    armed && /^```/ && !inside { inside = 1; next }
    inside && /^```$/ { printf "%s%c", text, 0; text = ""; inside = 0; armed = 0; next }
    inside { text = text $0 "\n"; next }
    { armed = 0 }' "$page")
done

if [ "$failures" -ne 0 ]; then
  echo "check_docs: $failures failure(s)" >&2
  exit 1
fi
echo "check_docs: ${#pages[@]} pages: links, options and $ran runnable blocks hold ($skipped left out)"
