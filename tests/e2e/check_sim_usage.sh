#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# qlhid-sim's command line and the script language its --help describes:
#  - each mistake on the command line exits 64 with one line on standard error
#    that names it and points to --help, and nothing on standard output;
#  - every directive the script parser knows (read from its source) is in the
#    help's "Module scripts" part and in the man page, and each one the help
#    lists, and each fault kind, is one the parser knows;
#  - the help's example is a script qlhid-sim runs.
#
#   check_sim_usage.sh QLHID_SIM SCRIPT_SOURCE MAN_PAGE WORK
set -euo pipefail
sim=$1 script_source=$2 page=$3 work=$4
failures=0
fail() {
  echo "check_sim_usage: $*" >&2
  failures=$((failures + 1))
}
rm -rf "$work"
mkdir -p "$work"

mistakes=(
  "--bogus -- true"
  "--modules x -- true"
  "--modules 0 -- true"
  "--in-size"
  "--replay-fast -- true"
  ""
  "--modules 2"
)
for line in "${mistakes[@]}"; do
  status=0
  # shellcheck disable=SC2086
  "$sim" $line >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 64 ] || fail "'qlhid-sim $line' exits $status, not 64"
  [ ! -s "$work/out" ] || fail "'qlhid-sim $line' prints on standard output"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'qlhid-sim $line' prints $(wc -l <"$work/err") lines: $(cat "$work/err")"
  grep -qE '^qlhid-sim: .+ \(see qlhid-sim --help\)$' "$work/err" || fail "'qlhid-sim $line' says: $(cat "$work/err")"
done

help=$("$sim" --help)
scripts_part=$(sed -n '/^Module scripts/,/^Example:/p' <<<"$help")
[ -n "$scripts_part" ] || fail "--help has no Module scripts part"
page_text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
known=$(grep -oE 'keyword == "[a-z-]+"' "$script_source" | sed -E 's/.*"(.*)"/\1/' | sort -u)
[ -n "$known" ] || fail "no directive found in $script_source"
for directive in $known; do
  grep -qE "^  ($directive|[a-z]+ \.\.\. $directive)( |$)" <<<"$scripts_part" ||
    fail "the directive $directive is not in --help"
  grep -qE -- "(^|[^a-z-])$directive([^a-z-]|$)" <<<"$page_text" || fail "the directive $directive is not in the man page"
done
for directive in $(grep -oE '^  [a-z][a-z-]*' <<<"$scripts_part" | sort -u); do
  printf '%s\n' "$directive" >"$work/one.script"
  "$sim" --script "$work/one.script" -- true 2>"$work/err" >/dev/null || true
  ! grep -q "unknown directive" "$work/err" || fail "--help lists $directive, which the parser does not know"
done
kinds=$(sed -n '/^  fault KIND/,/^  [a-z]/p' <<<"$scripts_part" | sed -n '/KIND:/,$p' | sed -e 's/.*KIND://' -e '/^  [a-z]/d' |
  tr ',' '\n' | tr -d ' ' | grep -E '^[a-z-]+$')
[ "$(wc -w <<<"$kinds")" -ge 10 ] || fail "--help lists only these fault kinds: $kinds"
for kind in $kinds; do
  grep -qE -- "(^|[^a-z-])$kind([^a-z-]|$)" <<<"$page_text" || fail "the fault kind $kind is not in the man page"
  # A message of three frames, so that every kind can be carried.
  printf 'fault %s 10 "%s"\n' "$kind" "$(head -c 6000 /dev/zero | tr '\0' x)" >"$work/one.script"
  "$sim" --script "$work/one.script" -- true 2>"$work/err" >/dev/null || fail "fault $kind: $(cat "$work/err")"
done
sed -n '/^Example:/,$p' <<<"$help" | tail -n +2 | sed 's/^  //' >"$work/example.script"
"$sim" --script "$work/example.script" -- true 2>"$work/err" || fail "the help's example fails: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
  echo "check_sim_usage: $failures failure(s)" >&2
  exit 1
fi
echo "check_sim_usage: ${#mistakes[@]} mistakes exit 64; $(wc -w <<<"$known") directives documented"
