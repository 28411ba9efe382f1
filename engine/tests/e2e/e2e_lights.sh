#!/usr/bin/env bash
# End-to-end run of the yard's lamps: the yard's benchmark flown twice with its sun off, once with
# the game's lights on and once with "r_game_light_scale 0". Its last picture (the camera at
# (10, 1.7, 2) looking down -x, on a 640 x 512 screen) shows the floor the shadowed spot beside the crate
# reaches lit, with the crate's shadow from that spot across it; the floor just past the
# doorway, which no lamp reaches (beyond the wall and the omni lamp's range), alike in both; and
# the whole picture at least 1.15 times brighter with the lamps; and the dividing wall's east face
# right of the doorway in the colours of the lamp of three colours before it.
# The doorway's upper part is left alone: the yard's physics crates float in its updraft there,
# each run elsewhere.
# A third flight, dark as the second, draws with a portal fade range so wide that the doorway's
# portal ends the walk and is covered by the faded portal's flat polygon of the ambient colour:
# the doorway's lower half shows one flat colour, darker than what lies beyond it in the second
# run, and the wall beside it alike in both.
# The lamp-lit flight runs over a copy of the demo content whose yard grade "cc_yard_rain" holds
# back red and green (tint 0.8 0.92 1): the unlit floor, alike in both runs but for the grade,
# shows the tint channel by channel, and the lamps' checks read the picture with the tint undone.
# The dark flight switches the player's torch on from the console: the renderer's constants for the
# viewer's lamp take it, black under the zero scale.
# usage: e2e_lights.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 781 800 640x512

home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
user="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user"
printf 'r_sun off\r\nr_log_post_lighting 1\r\nr_log_lights 1\r\nr_log_velocities 1\r\n' >"$user/lamps.cfg"
printf 'r_sun off\r\nr_game_light_scale 0\r\nplayer_torch on\r\n' >"$user/dark.cfg"
printf 'r_sun off\r\nr_game_light_scale 0\r\nr_lod_pfade_start 512\r\nr_lod_pfade_end 128\r\n' >"$user/faded.cfg"

tools="$(dirname "$game")/../tools"
graded="$work/graded-demo"
cp -r "$demo" "$graded"
mkdir -p "$work/grade-src" "$work/grade-out"
printf 'grade "cc_yard_rain" { tint 0.8 0.92 1 }\n' >"$work/grade-src/grade.txt"
"$tools/contentc" texture --out "$work/grade-out" "$work/grade-src/grade.txt" >/dev/null || fail "the yard's tinted grade did not compile"
"$tools/vfxpack" patch "$work/grade-out" "$graded" --prefix content >/dev/null || fail "the yard's tinted grade's patch was not built"

bench() {  # cfg log picture content
  (cd "$4" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
     HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
     "$game" -openautomate -benchmark 'demo\yard' -bench_runs 1 -cfg "$1") >"$2" 2>&1 &
  pids+=("$!")
  local pid=${pids[-1]}
  wait_for "$2" '^BENCH total time \[' 120 || fail "the benchmark ($1) did not finish"
  "$wm_close" "Orvel Nivra" >/dev/null 2>&1
  wait_exit "$pid" 30 || fail "the game did not quit ($1)"
  clean_log "$2" "the benchmark with $1"
  local shot
  shot=$(grep -a -m1 -F "* [render] screenshot: " "$2" | sed 's/^\* \[render\] screenshot: //')
  [[ -s $shot ]] || fail "no picture of the benchmark run ($1)"
  cp "$shot" "$3"
}
bench lamps.cfg "$work/lamps.log" "$work/lamps.png" "$graded"
bench dark.cfg "$work/dark.log" "$work/dark.png" "$demo"
bench faded.cfg "$work/faded.log" "$work/faded.png" "$demo"
# The player's torch is the viewer's lamp: the forward shaders get its place and its record's
# reach, off while it is off, and switched on in the dark run, where the game lights' scale of 0
# leaves its colour black (so the dark picture stays the lamps' baseline).
grep -aqE '^\* \[render\] viewer lamp off at [-0-9. ]+: range 20\.0, colour 0\.00 0\.00 0\.00$' "$work/lamps.log" ||
  fail "the lamp run's constants did not take the player's unlit torch"
# The lamps light the picture at the top quality (the default), where the motion-blur velocities
# are written after the post-lighting stage every lit frame.
grep -aqE '^\* \[render\] velocities: frame 1, blur [0-9.]+$' "$work/lamps.log" ||
  fail "the lamp run did not draw at the top quality with the velocities"
# The stage over the lit image: full shading again after the lamps' shadow pages, the game's and
# the level's passes run (the HUD's own 3D items none), and the frame's projection back (after the
# base field of view) with m_screen the screen's pixels for the UI.
grep -aqE '^\* \[render\] post-lighting: mode 0, flags 0x4; game hooks on, first-person items 0 at depth 0 to 0\.04, HUD items none, UI parts none; late 0, at the base field of view 0; projection put back; m_screen 640x512$' "$work/lamps.log" ||
  fail "the post-lighting stage did not run its steps: $(grep -a -m3 'post-lighting:' "$work/lamps.log" | tr '\n' ' ')"
# The local lights' totals as the level goes: every volume behind its stencil mask (a second, by
# the back faces, where the camera stands inside the omni lamp's reach), shadow pages with their
# caster queries, the quad light's slices in the air, the small depth copy read back once a frame,
# and shadowed lights the copy hid from the light server.
totals=$(grep -a -m1 -F '* [render] local lights over ' "$work/lamps.log")
echo "$totals"
python3 - "$totals" <<'PY' || fail "the local lights' totals do not show masks, pages, slices and depth tests: $totals"
import re, sys
m = re.match(r"\* \[render\] local lights over (\d+) frames: (\d+) drawn \((\d+) tri-colour\) behind (\d+) masks \((\d+) by the back "
             r"faces\), (\d+) shadow pages, (\d+) caster queries \(casters left out (\d+) times\), (\d+) sliced "
             r"draws of (\d+) slices, (\d+) depth copies, (\d+) shadowed lights hidden$", sys.argv[1])
assert m, "no totals line"
frames, drawn, tri, masks, near, pages, queries, _, sliced, slices, copies, hidden = map(int, m.groups())
assert frames > 0 and drawn >= frames, "the lamps were not drawn every frame"
assert 0 < tri <= frames, "the lamp of three colours was not drawn, or more than once a frame"
assert masks == drawn + near and near > 0, "a volume was drawn without its masks"
assert pages > 0 and queries > 0, "no shadow page or caster query"
assert sliced > 0 and slices >= 2 * sliced, "the quad light's volume slices were not drawn"
assert frames - 2 <= copies <= frames, "the depth copy is not read back once a frame"
assert hidden > 0, "the light server tested no shadowed light hidden"
PY
grep -aqxF '* [player] torch on' "$work/dark.log" || fail "the console did not switch the player's torch on"
grep -aqE '^\* \[render\] viewer lamp on at [-0-9. ]+: range 20\.0, colour 0\.00 0\.00 0\.00$' "$work/dark.log" ||
  fail "the dark run's constants did not take the player's torch switched on"
E2E_TESTS="$(dirname "$0")" python3 - "$work/dark.png" "$work/faded.png" <<'PY' || fail "the doorway's faded portal does not cover what lies beyond it"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
def lumas(path, x0, x1, y0, y1):
    w, h, rows = read_png(path)
    out = []
    for y in range(int(y0 * h), int(y1 * h)):
        for x in range(int(x0 * w), int(x1 * w)):
            r, g, b = rows[y][x * 4:x * 4 + 3]
            # The particles' green and magenta sprites may drift across.
            if (g > 100 and g > 2 * r and g > 2 * b) or (r > 100 and b > 100 and r > 2 * g and b > 2 * g):
                continue
            out.append(0.299 * r + 0.587 * g + 0.114 * b)
    assert out, "particle sprites cover the whole patch"
    out.sort()
    return out
door, wall = (0.30, 0.40, 0.40, 0.65), (0.45, 0.55, 0.40, 0.60)
seen, faded = lumas(sys.argv[1], *door), lumas(sys.argv[2], *door)
mid = faded[len(faded) // 2]
flat = sum(1 for v in faded if abs(v - mid) <= 3) / len(faded)
beyond = seen[len(seen) // 2]
w_seen, w_faded = lumas(sys.argv[1], *wall), lumas(sys.argv[2], *wall)
w0, w1 = w_seen[len(w_seen) // 2], w_faded[len(w_faded) // 2]
print("doorway: beyond %.1f, faded %.1f (%.0f%% flat); wall %.1f and %.1f" % (beyond, mid, 100 * flat, w0, w1))
assert flat >= 0.95, "the faded doorway is not one flat colour"
assert mid <= 0.6 * beyond, "the faded doorway still shows what lies beyond it"
assert abs(w1 - w0) <= 0.03 * w0 + 1, "the wall beside the doorway changed with the fade range"
PY
E2E_TESTS="$(dirname "$0")" python3 - "$work/lamps.png" "$work/dark.png" <<'PY' || fail "the yard's lamps do not light what they reach, or leave no shadow, or its grade does not tint it"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
tint = (0.8, 0.92, 1.0)
def means(path, x0, x1, y0, y1):
    w, h, rows = read_png(path)
    total, n = [0.0, 0.0, 0.0], 0
    for y in range(int(y0 * h), int(y1 * h)):
        for x in range(int(x0 * w), int(x1 * w)):
            for k in range(3):
                total[k] += rows[y][x * 4 + k]
            n += 1
    return [v / n for v in total]
# Each channel's median: something passing through a patch in one run only (a lamp-lit mote, a
# walker) moves its mean, not its middle value. The sparks' green and the fountain's magenta
# sprites are left out: on a slow machine the benchmark ends after fewer particle steps, with the
# sparks still low over the doorway's floor.
def medians(path, x0, x1, y0, y1):
    w, h, rows = read_png(path)
    chans = [[], [], []]
    for y in range(int(y0 * h), int(y1 * h)):
        for x in range(int(x0 * w), int(x1 * w)):
            r, g, b = rows[y][x * 4:x * 4 + 3]
            if (g > 100 and g > 2 * r and g > 2 * b) or (r > 100 and b > 100 and r > 2 * g and b > 2 * g):
                continue
            for k in range(3):
                chans[k].append(rows[y][x * 4 + k])
    assert chans[0], "particle sprites cover the whole unlit floor patch"
    return [float(sorted(c)[len(c) // 2]) for c in chans]
def patch(path, x0, x1, y0, y1, undo=(1.0, 1.0, 1.0)):
    m = means(path, x0, x1, y0, y1)
    return 0.299 * m[0] / undo[0] + 0.587 * m[1] / undo[1] + 0.114 * m[2] / undo[2]
lamps, dark = sys.argv[1], sys.argv[2]
patches = {
    "lit": (0.62, 0.85, 0.87, 0.89),      # the floor before the crate's shadow
    "shadow": (0.62, 0.85, 0.78, 0.82),   # the crate's shadow from the spot
    "unlit": (0.30, 0.36, 0.66, 0.675),   # the west floor just past the doorway
}
on = {k: patch(lamps, *v, undo=tint) for k, v in patches.items()}
off = {k: patch(dark, *v) for k, v in patches.items()}
# The unlit floor through the grade: each channel its tint of the ungraded one.
a, b = medians(lamps, *patches["unlit"]), medians(dark, *patches["unlit"])
ratio = [a[k] / max(b[k], 1.0) for k in range(3)]
print("unlit floor graded %s, ungraded %s: ratios %s" % ([round(v, 1) for v in a], [round(v, 1) for v in b],
                                                        [round(v, 3) for v in ratio]))
assert all(abs(ratio[k] - tint[k]) <= 0.04 for k in range(3)), "the yard's grade does not tint the picture"

print("lamps on: " + ", ".join("%s %.1f" % (k, on[k]) for k in patches))
print("lamps off: " + ", ".join("%s %.1f" % (k, off[k]) for k in patches))
assert on["lit"] >= 1.5 * off["lit"], "the spot does not light the floor it reaches"
assert on["shadow"] <= 0.75 * on["lit"], "the crate throws no shadow from the spot"
assert abs(off["shadow"] - off["lit"]) <= 0.1 * off["lit"], "the floor differs under the shadow without the lamps"
assert abs(on["unlit"] - off["unlit"]) <= 0.03 * off["unlit"] + 1, "a lamp lights the floor none reaches"
# The lamps together brighten the whole picture, the grade's tint undone.
whole_on, whole_off = patch(lamps, 0.0, 1.0, 0.0, 1.0, undo=tint), patch(dark, 0.0, 1.0, 0.0, 1.0)
print("whole picture: lamps on %.1f, off %.1f (%.2f times)" % (whole_on, whole_off, whole_on / max(whole_off, 1.0)))
assert whole_on >= 1.15 * whole_off, "the lamps do not brighten the picture"
# The lamp of three colours before the dividing wall, right of the doorway: red on the wall just
# before it, blue where the wall runs edge-on to it a metre and more aside; grey there without it.
tri = {"facing": (0.78, 0.82, 0.46, 0.52), "edge-on": (0.88, 0.94, 0.39, 0.45)}
for name, box in tri.items():
    m = medians(lamps, *box)
    m = [m[k] / tint[k] for k in range(3)]
    d = medians(dark, *box)
    print("tri-colour lamp, %s wall: %s, without it %s" % (name, [round(v, 1) for v in m], d))
    assert max(d) - min(d) <= 4, "the wall is not grey without the lamps"
    want = 0 if name == "facing" else 2
    others = [m[k] for k in range(3) if k != want]
    assert m[want] >= 1.4 * max(others), "the %s wall does not take its colour of the lamp" % name
PY
