#!/usr/bin/env bash
# The content compiler as a user runs it: usage and errors with their file and line, records
# written under the content folder by their ids, keyed output, and a record the packer gathers.
# usage: contentc_cli.sh <contentc>
set -uo pipefail
cc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$cc" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q '^usage: contentc class_params' <<<"$out" || fail "no arguments: $rc $out"
out=$("$cc" --help) || fail "--help"
grep -q 'record <creator>' <<<"$out" || fail "usage without the record syntax"
out=$("$cc" bogus 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown command 'bogus'" <<<"$out" || fail "unknown command: $rc $out"
out=$("$cc" class_params --frob x 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown option '--frob'" <<<"$out" || fail "unknown option: $rc $out"
out=$("$cc" class_params 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "needs at least one source" <<<"$out" || fail "no source: $rc $out"
out=$("$cc" class_params "$work/missing.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] || fail "missing source: $rc $out"
"$cc" tags | grep -qx 'pose, matrix' || fail "tags"

cat >"$work/bad.txt" <<'TXT'
record STATICPROP {
    version : u16 = 1
    editable : bool = maybe
}
TXT
out=$("$cc" class_params --out "$work/c" "$work/bad.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "bad.txt:3: 'maybe' is not true, false, 1 or 0" <<<"$out" || fail "bad value: $rc $out"
[[ -e "$work/c" ]] && fail "a failed compilation wrote files"

cat >"$work/a.txt" <<'TXT'
# two records
record STATICPROP {
    version : u16 = 1
    __edit : section {
        caption : stringz = "prop"
    }
}
record PLAYER key hard { version : u16 = 2 }
TXT
cat >"$work/b.txt" <<'TXT'
record STATICPROP { version : u16 = 3 }
TXT
out=$("$cc" class_params --out "$work/c" "$work/a.txt" "$work/b.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "b.txt:1: this record repeats the one of .*a.txt:2" <<<"$out" || fail "repeat across files: $rc $out"

out=$("$cc" class_params --list --out "$work/c" "$work/a.txt") || fail "compile: $out"
prop="$work/c/scripts/static_data/2301c4ef_2301c4ef_ffffffff.bin"
grep -qx "$prop" <<<"$out" || fail "STATICPROP record path: $out"
[[ $(ls "$work/c/scripts/static_data" | wc -l) -eq 2 ]] || fail "record count"
# flags 0x10, version 1, "prop\0": 8 bytes.
[[ $(od -An -tx1 "$prop" | tr -d ' \n') == "100100"*"70726f7000" ]] || fail "plain bytes: $(od -An -tx1 "$prop")"
"$cc" class_params --keyed --out "$work/k" "$work/a.txt" >/dev/null || fail "keyed"
[[ $(od -An -tx1 -N1 "$work/k/scripts/static_data/2301c4ef_2301c4ef_ffffffff.bin" | tr -d ' ') == 11 ]] || fail "keyed flags"
grep -qa 'version' "$work/k/scripts/static_data/2301c4ef_2301c4ef_ffffffff.bin" || fail "keyed names"
# Typed data files: written under their path, a repeat across sources refused.
cat >"$work/d.txt" <<'TXT'
data "scripts\\joystick_delay.bin" {
    joystick_delay : u32 = 200
}
TXT
cat >"$work/e.txt" <<'TXT'
data "scripts\\JOYSTICK_delay.bin" { }
TXT
out=$("$cc" typed_data 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "typed_data needs at least one source" <<<"$out" || fail "typed_data no source: $rc $out"
out=$("$cc" typed_data --list --out "$work/t" "$work/d.txt") || fail "typed_data: $out"
grep -qx "$work/t/scripts/joystick_delay.bin" <<<"$out" || fail "typed_data path: $out"
# flags 0x10, then 200 as a little-endian u32.
[[ $(od -An -tx1 "$work/t/scripts/joystick_delay.bin" | tr -d ' \n') == "10c8000000" ]] ||
  fail "typed_data bytes: $(od -An -tx1 "$work/t/scripts/joystick_delay.bin")"
out=$("$cc" typed_data --out "$work/t2" "$work/d.txt" "$work/e.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] || fail "typed_data repeat across files: $rc $out"
# Scripts: written under scripts\ by name, the options of the stored form, errors with their line.
out=$("$cc" script --version 21 "$work/s.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q -- "--version takes 0 to 20" <<<"$out" || fail "script version: $rc $out"
out=$("$cc" typed_data --sections "$work/d.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown option '--sections'" <<<"$out" || fail "script option elsewhere: $rc $out"
cat >"$work/s.txt" <<'TXT'
script "l01\\intro" {
    block "logic/counter" {
        value : s32 = 3
    }
    block 0x75936886 {
        active : bool = true
        reaction_count : s32 = 1
        zone_link : entity_link, uobject_link = none
    }
    link 0 0 1 0
}
TXT
out=$("$cc" script --list --out "$work/s" "$work/s.txt") || fail "script: $out"
grep -qx "$work/s/scripts/l01/intro.bin" <<<"$out" || fail "script path: $out"
# flags, no groups, version 20, the array form, two blocks, the first class id (CRC-32 of its name).
[[ $(od -An -tx1 -N19 "$work/s/scripts/l01/intro.bin" | tr -d ' \n') == "1000000000""1400""ffffffff""02000000"* ]] ||
  fail "script bytes: $(od -An -tx1 "$work/s/scripts/l01/intro.bin")"
"$cc" script --keyed --version 13 --sections --out "$work/k" "$work/s.txt" >/dev/null || fail "keyed script"
grep -qa 'block_1' "$work/k/scripts/l01/intro.bin" || fail "numbered sections"
out=$("$cc" script --version 4 --out "$work/v4" "$work/s.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "s.txt:5: version 4 stores class names" <<<"$out" || fail "version 4 by id: $rc $out"
cat >"$work/bad_s.txt" <<'TXT'
script "x" {
    link 0 0 1
}
TXT
out=$("$cc" script --out "$work/s" "$work/bad_s.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "bad_s.txt:2: expected an input pin" <<<"$out" || fail "bad link: $rc $out"
# Camera tracks: one anims.bin for all sources, sorted by the names' CRC-32, a repeat refused.
cat >"$work/t1.txt" <<'TXT'
track "cam_intro" { FPS : fp32 = 30 }
TXT
cat >"$work/t2.txt" <<'TXT'
track "cam_death" { FPS : fp32 = 24 }
track "cam_intro" { FPS : fp32 = 30 }
TXT
out=$("$cc" tracks --out "$work/a" "$work/t1.txt" "$work/t2.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "t2.txt:2: this track repeats the one of .*t1.txt:1" <<<"$out" || fail "tracks repeat: $rc $out"
head -n1 "$work/t2.txt" >"$work/t3.txt"
out=$("$cc" tracks --list --out "$work/a" "$work/t1.txt" "$work/t3.txt") || fail "tracks: $out"
grep -qx "$work/a/anims/anims.bin" <<<"$out" || fail "tracks path: $out"
# Version 1, two tracks; cam_intro (0x5438acd0) before cam_death (0xa97abcde), each section
# id, size (name, zero, flags byte 0x10, the rate).
bytes=$(od -An -tx1 "$work/a/anims/anims.bin" | tr -d ' \n')
[[ $bytes == "0100000002000000""00000000""0f000000"$(printf cam_intro | od -An -tx1 | tr -d ' \n')"0010"* ]] ||
  fail "tracks bytes: $bytes"
[[ $bytes == *"01000000""0f000000"$(printf cam_death | od -An -tx1 | tr -d ' \n')"0010"* ]] || fail "tracks second: $bytes"
# Level descriptions: the "level" file of each folder, chunk 11 holding the id; folders keep their
# case, and the same folder in another case, a bad folder or a missing id are refused.
cat >"$work/l1.txt" <<'TXT'
# the menu level
level "Ulmar/000" {
    id : s32 = 0
}
level "demo\\yard" { id : s32 = -2 }
TXT
out=$("$cc" level --list --out "$work/l" "$work/l1.txt") || fail "level: $out"
grep -qx "$work/l/maps/Ulmar/000/level" <<<"$out" || fail "level path: $out"
[[ $(od -An -tx1 "$work/l/maps/Ulmar/000/level" | tr -d ' \n') == "0b0000000400000000000000" ]] || fail "level bytes"
[[ $(od -An -tx1 "$work/l/maps/demo/yard/level" | tr -d ' \n') == "0b00000004000000feffffff" ]] || fail "negative id"
for bad in 'level "ulmar/000" { id : s32 = 1 }|repeats the one of' 'level "a/../b" { id : s32 = 1 }|not empty' \
           'level "a" { }|needs its id' 'level "a" { id : s32 = 1 id : s32 = 2 }|twice' \
           'level "a" { id : s32 = 4294967296 }|signed 32-bit' 'level "a" { name : s32 = 1 }|only'; do
  printf '%s\n' "${bad%%|*}" >"$work/l2.txt"
  out=$("$cc" level --out "$work/l" "$work/l1.txt" "$work/l2.txt" 2>&1); rc=$?
  [[ $rc -eq 1 ]] && grep -q "l2.txt:1: .*${bad#*|}" <<<"$out" || fail "bad level '${bad%%|*}': $rc $out"
done
# Entity lists: "level.bin" in the level folder (its empty "startup" section writes nothing in plain
# bytes), an added list "level.add.bin"; plain bytes are the version 30, the count, then the
# header (class, key, locator, id, parent, offset) and the body; options are checked.
cat >"$work/e1.txt" <<'TXT'
entities "demo/yard" {
    entity 0x01020304 key 0x0a0b0c0d id 3 parent none {
        v : u8 = 7
    }
}
TXT
out=$("$cc" entities --list --out "$work/e" "$work/e1.txt") || fail "entities: $out"
grep -qx "$work/e/maps/demo/yard/level.bin" <<<"$out" || fail "entities path: $out"
grep -q "1 entity lists (1 entities)" <<<"$out" || fail "entities summary: $out"
ident="0000803f000000000000000000000000""000000000000803f0000000000000000""00000000000000000000803f00000000"
[[ $(od -An -tx1 "$work/e/maps/demo/yard/level.bin" | tr -d ' \n') == \
   "10""1e00""01000000""04030201""0d0c0b0a""00""0300""ffff""$ident""07" ]] ||
  fail "entities bytes: $(od -An -tx1 "$work/e/maps/demo/yard/level.bin")"
sed 's/^entities "demo\/yard" {/entities "demo\/yard" add {/' "$work/e1.txt" >"$work/e2.txt"
out=$("$cc" entities --list --out "$work/e" "$work/e1.txt" "$work/e2.txt") || fail "entities add: $out"
grep -qx "$work/e/maps/demo/yard/level.add.bin" <<<"$out" || fail "entities add path: $out"
cmp -s "$work/e/maps/demo/yard/level.bin" "$work/e/maps/demo/yard/level.add.bin" || fail "entities add bytes"
out=$("$cc" entities --version 31 "$work/e1.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q -- "--version takes 1 to 30" <<<"$out" || fail "entities version: $rc $out"
out=$("$cc" entities --version 24 --out "$work/e" "$work/e1.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "e1.txt:2: .*has no name" <<<"$out" || fail "entities names: $rc $out"
"$cc" entities --version 24 --class-ids --out "$work/e" "$work/e1.txt" >/dev/null || fail "entities class ids"
out=$("$cc" script --class-ids "$work/e1.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown option '--class-ids'" <<<"$out" || fail "class ids elsewhere: $rc $out"
printf 'vertices 3\n0 0 0\n1 0 0\n0 0 1\ntriangles 1\n0 2 1\n' >"$work/tri.txt"
out=$("$cc" mesh --list --out "$work/m" "$work/tri.txt") || fail "mesh: $out"
[[ $(stat -c %s "$work/m/tri.cmesh") -eq 58 ]] || fail "mesh bytes: $(ls -l "$work/m")"
printf 'vertices 1\n0 0 0\ntriangles 1\n0 0 3\n' >"$work/badtri.txt"
out=$("$cc" mesh --out "$work/m" "$work/badtri.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "badtri.txt:4: index 3 past the vertices" <<<"$out" || fail "bad mesh: $rc $out"
printf 'physics_model "props\\\\rig" {\n actor "pelvis" mass 2 { sphere 0.2 }\n}\n' >"$work/rig.txt"
out=$("$cc" physics_model --list --out "$work/p" "$work/rig.txt") || fail "physics_model: $out"
[[ $(od -An -tx1 -N5 "$work/p/meshes/props/rig.pbi33x" | tr -d ' ') == 01df1b0000 ]] || fail "physics_model header"
"$cc" physics_model --swapped --out "$work/q" "$work/rig.txt" >/dev/null || fail "physics_model --swapped"
[[ $(od -An -tx1 -N5 "$work/q/meshes/props/rig.pbi33x" | tr -d ' ') == 0000001bdf ]] || fail "swapped header"
"$cc" physics_dump "$work/q/meshes/props/rig.pbi33x" "$work/rig_dump.txt" || fail "physics_dump"
grep -q "^Model_0:" "$work/rig_dump.txt" && grep -qP "^\tactorCount: 1$" "$work/rig_dump.txt" || fail "dump: $(head -5 "$work/rig_dump.txt")"
printf 'cloth "flag" {\n p 0 0 0 0\n p 1 0 0 1\n p 0 1 0 1\n t 0 1 2\n}\n' >"$work/flag.txt"
"$cc" cloth --out "$work/c" "$work/flag.txt" >/dev/null || fail "cloth"
"$cc" physics_dump "$work/c/meshes/flag.sftmdl331" "$work/flag_dump.txt" || fail "cloth dump"
grep -qP "^numVertices: 3$" "$work/flag_dump.txt" || fail "cloth dump: $(head -5 "$work/flag_dump.txt")"
head -c 20 "$work/q/meshes/props/rig.pbi33x" >"$work/cut.pbi33x"
out=$("$cc" physics_dump "$work/cut.pbi33x" "$work/cut.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "does not read whole" <<<"$out" || fail "dump of a cut file: $rc $out"
out=$("$cc" mesh --swapped "$work/rig.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown option '--swapped'" <<<"$out" || fail "swapped elsewhere: $rc $out"
cat >"$work/sk.txt" <<'TXT'
skeleton "npc" {
    bone "root" parent none q 0 0 0 1 t 0 0 0
    bone "a" parent "root" q 0 0 0 1 t 0 1 0
    motions "npc"
}
TXT
out=$("$cc" skeleton --keyed --version 6 --out "$work/s" "$work/sk.txt" 2>&1) || fail "skeleton: $out"
[[ -s "$work/s/meshes/npc.skeleton.bin" ]] || fail "skeleton file: $(ls -R "$work/s")"
out=$("$cc" skeleton --version 9 "$work/sk.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q -- "--version takes 5 to 8" <<<"$out" || fail "skeleton version: $rc $out"
printf 'skeleton "x" {\n    dynamic "nobody" inertia 1\n}\n' >"$work/badsk.txt"
out=$("$cc" skeleton --out "$work/s" "$work/badsk.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "badsk.txt:2: no bone is named 'nobody'" <<<"$out" || fail "bad skeleton: $rc $out"
# String tables: one file per language under localization\, chunks 0, 1 (the 128 ASCII characters
# and the missing-character sign) and 2; a repeated key and a text that is not UTF-8 of the basic
# plane are refused with their line, and a text beyond ASCII joins the character table.
printf 'strings "us" {\n    "$loading" : stringz = "Go"\n}\n' >"$work/st.txt"
out=$("$cc" strings --list --out "$work/st" "$work/st.txt") || fail "strings: $out"
grep -qx "$work/st/localization/stable_us.lng" <<<"$out" || fail "strings path: $out"
grep -qx "us: 1 entries, 129 characters" <<<"$out" || fail "strings counts: $out"
[[ $(od -An -tx1 -j 275 "$work/st/localization/stable_us.lng" | tr -d ' \n') == "020000000c000000246c6f6164696e6700476f00" ]] ||
  fail "strings bytes: $(od -An -tx1 -j 275 "$work/st/localization/stable_us.lng")"
printf 'strings "us" {\n    a : stringz = "x"\n    a : stringz = "y"\n}\n' >"$work/st2.txt"
out=$("$cc" strings --out "$work/st" "$work/st2.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "st2.txt:3: 'a' repeats the key of line 2" <<<"$out" || fail "strings repeat: $rc $out"
printf 'strings "us" {\n    a : stringz = "\xc3"\n}\n' >"$work/st3.txt"
out=$("$cc" strings --out "$work/st" "$work/st3.txt" 2>&1); rc=$?
[[ $rc -eq 1 ]] && grep -q "st3.txt:2: the text of 'a' is not UTF-8 of the basic plane" <<<"$out" || fail "strings UTF-8: $rc $out"
printf 'strings "us" {\n    a : stringz = "\xc3\xa9"\n}\n' >"$work/st4.txt"
out=$("$cc" strings --list --out "$work/st" "$work/st4.txt" 2>&1) || fail "strings beyond ASCII: $out"
grep -qx "us: 1 entries, 130 characters" <<<"$out" || fail "strings beyond ASCII counts: $out"
# Animation graphs: the version option takes 1 or 2, and a skeleton's graph lands in scripts/.
cat >"$work/g.txt" <<'TXT'
graph "rigs\\npc" {
    node stand "state/state" { }
    node back "state/redir" { }
    entry stand
    link back "process" stand
}
TXT
out=$("$cc" graph --version 3 "$work/g.txt" 2>&1); rc=$?
[[ $rc -eq 2 ]] && grep -q -- "--version takes 1 or 2" <<<"$out" || fail "graph version: $rc $out"
out=$("$cc" graph --version 1 --list --out "$work/g" "$work/g.txt" 2>&1) || fail "graph: $out"
[[ -s "$work/g/scripts/rigs/npc.bin" ]] || fail "no graph written: $out"
grep -q "1 graphs written" <<<"$out" || fail "graph count: $out"
echo "contentc cli: all checks passed"
