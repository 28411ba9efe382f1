#!/usr/bin/env bash
# The block table's generator writes the families' registration from a good table and stops the
# build on a table with a repeated row or class id, a class on two rows no alias pairs, or a row
# whose family has no line.
# usage: block_table_gen.sh <python3> <gen_block_table.py>
set -uo pipefail
py=$1
gen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

table() {  # name, lines...
  local name=$1; shift
  printf '%s\n' "$@" >"$work/$name.tsv"
}
t=$'\t'
head_lines=("#family${t}zone" "#family${t}logic" "#alias${t}2${t}3")
table good "${head_lines[@]}" "1${t}triggers/generic${t}triggers/zone/generic${t}zone${t}trigger_zone" \
  "2${t}actions/play animation${t}-${t}logic${t}play_anim" "3${t}actions/play motion${t}a/b${t}logic${t}play_anim" \
  "4${t}logic/waiting${t}-${t}logic${t}-"
"$py" "$gen" "$work/good.tsv" "$work/good.cpp" || fail "a good table was refused"
grep -qF 'void register_zone_blocks(block_registry& r) {' "$work/good.cpp" || fail "no zone family"
grep -qF 'r.register_row("actions/play motion", "a/b", block_registrar<play_anim>);' "$work/good.cpp" ||
  fail "the second name is not registered through its class"
grep -qF 'register_row("logic/waiting"' "$work/good.cpp" && fail "a row without a class was registered"
grep -qF '{4, "logic/waiting", nullptr, "logic", false, 0},' "$work/good.cpp" || fail "the waiting row is not listed"
grep -qF '{3, "actions/play motion", "a/b", "logic", true, 2},' "$work/good.cpp" || fail "the second name's row"
[[ $(grep -n 'register_zone_blocks(r);\|register_logic_blocks(r);' "$work/good.cpp" | cut -d: -f2 | tr -d ' \n') == \
   'register_zone_blocks(r);register_logic_blocks(r);' ]] || fail "the families are not called in their order"

refused() {  # name, expected message, lines...
  local name=$1 want=$2; shift 2
  table "$name" "$@"
  local out
  out=$("$py" "$gen" "$work/$name.tsv" "$work/$name.cpp" 2>&1) && fail "$name: accepted"
  grep -qF -- "$want" <<<"$out" || fail "$name: $out"
  [[ -e "$work/$name.cpp" ]] && fail "$name: wrote its output"
  return 0
}
head_lines=("#family${t}zone" "#family${t}logic")
refused missing_alias "an alias names a missing row" "${head_lines[@]}" "#alias${t}1${t}9" "1${t}a/x${t}-${t}zone${t}-"
refused repeated_row "row 1 repeats" "${head_lines[@]}" "1${t}a/x${t}-${t}zone${t}-" "1${t}a/y${t}-${t}zone${t}-"
refused repeated_id "has the class id of line" "${head_lines[@]}" "1${t}a/x${t}-${t}zone${t}-" "2${t}a/x${t}-${t}zone${t}-"
refused unpaired "which no alias pairs" "${head_lines[@]}" "1${t}a/x${t}-${t}zone${t}one" "2${t}a/y${t}-${t}zone${t}one"
refused no_family "has no #family line" "${head_lines[@]}" "1${t}a/x${t}-${t}ai${t}-"
refused short_row "five cells" "${head_lines[@]}" "1${t}a/x${t}-${t}zone"
echo "block table generator: ok"
