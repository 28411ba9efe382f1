#!/usr/bin/env bash
# The content packer as a user runs it: usage and errors, a build with levels, copies, packed files
# and config.bin records, a patch over it, and the listing of the mounted tree.
# usage: vfxpack_cli.sh <vfxpack>
set -uo pipefail
pack=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$pack" 2>&1); rc=$?
[[ $rc -eq 2 ]] || fail "no arguments: exit $rc"
grep -q '^usage: vfxpack build' <<<"$out" || fail "no usage message"
out=$("$pack" build "$work/src" "$work/out" --bogus 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown option '--bogus'" <<<"$out" || fail "unknown option: $rc $out"
out=$("$pack" build "$work/missing" "$work/out" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "is not a folder" <<<"$out" || fail "missing source: $rc $out"
out=$("$pack" list "" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "list takes one folder" <<<"$out" || fail "list of an empty folder name: $rc $out"
out=$("$pack" build "$work/src" "$work/out" --package-size 0 2>&1); rc=$?
[[ $rc -eq 2 ]] || fail "--package-size 0 accepted"

mkdir -p "$work/src/maps/ulmar/l01" "$work/src/scripts/static_data" "$work/src/textures"
echo "level one" >"$work/src/maps/ulmar/l01/level.bin"
printf 'records' >"$work/src/scripts/GameData.bin"
for i in $(seq 2000); do echo "wall texture line $i"; done >"$work/src/textures/wall.dds"
out=$("$pack" build "$work/src" "$work/out" --prefix content --lz4 --level 'ulmar\l01' \
      --copy 'content\textures\wall.dds=content\maps\ulmar\l01\level.bin' 2>&1) || fail "build: $out"
for f in content.vfx content0 content1; do [[ -s "$work/out/$f" ]] || fail "no $f"; done
list=$("$pack" list "$work/out") || fail "list"
grep -qE '^ +[0-9]+ +[0-9]+ +content0 .*content\\textures\\wall.dds$' <<<"$list" || fail "wall.dds not listed: $list"
grep -q 'content\\config.bin$' <<<"$list" || fail "no config.bin: $list"
grep -q 'GameData' <<<"$list" && fail "typed data stored as a file: $list"
size=$(awk '/wall.dds$/ {print $1}' <<<"$list"); stored=$(awk '/wall.dds$/ {print $2}' <<<"$list")
[[ $stored -lt $size ]] || fail "wall.dds not packed ($size, $stored)"

out=$("$pack" build "$work/src" "$work/out" --copy 'content\nothing' 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "no file 'content\\\\nothing'" <<<"$out" || fail "copy of a missing file: $rc $out"

mkdir -p "$work/patch/textures/new"
echo "new wall" >"$work/patch/textures/wall.dds"
echo "floor" >"$work/patch/textures/new/floor.dds"
out=$("$pack" patch "$work/patch" "$work/out" --prefix content 2>&1) || fail "patch: $out"
grep -q 'patch.vfx0' <<<"$out" || fail "patch number: $out"
list=$("$pack" list "$work/out") || fail "list after the patch"
grep -qE '^ +9 +9 +content2 .*content\\textures\\wall.dds$' <<<"$list" || fail "patched wall.dds: $list"
grep -q 'content\\textures\\new\\floor.dds$' <<<"$list" || fail "new folder: $list"
[[ $(grep -c 'wall.dds$' <<<"$list") -eq 1 ]] || fail "the old wall.dds still listed: $list"

mkdir -p "$work/top"; echo x >"$work/top/loose.txt"
out=$("$pack" patch "$work/top" "$work/out" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "cannot add files at the top" <<<"$out" || fail "top-level patch file: $rc $out"
out=$("$pack" patch "$work/patch" "$work/empty" --prefix content 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "no content.vfx to patch" <<<"$out" || fail "patch without a tree: $rc $out"
echo "vfxpack: ok"
