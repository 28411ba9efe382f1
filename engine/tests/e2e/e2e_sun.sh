#!/usr/bin/env bash
# End-to-end pictures of the yard's sun: the benchmark's last frame, once as it is and once with
# "r_sun off". Where the sun's shadow falls on the floor the two pictures agree (only the ambient
# light reaches it), while the floor beside it is sunlit and at least 30 % brighter; without the sun
# the floor runs on across the shadow's edge in one colour, so the edge is the shadow's and not an
# object's outline. The sky box shows above, textured in the overcast sky the yard's weather names,
# and its skybox and clouds are followed as the level starts; the sunlit run makes the volumes of
# the sun's bounced light once, the sunless one none.
# usage: e2e_sun.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 741 760

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run" "$work/shots"
chmod 700 "$work/run"
# The benchmark's picture without the game's interface; its path is the one its log names.
bench() {  # log configuration-lines
  local log=$1 game_pid shot
  printf 'show_game_ui 0\r\n%s' "$2" >"$user_dir/sun.cfg"
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
     HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
     "$game" -openautomate -benchmark 'demo\yard' -bench_runs 1 -cfg sun.cfg) >"$log" 2>&1 &
  pids+=("$!")
  game_pid=${pids[-1]}
  wait_for "$log" '^BENCH total time \[' 120 || fail "the benchmark did not finish ($log)"
  wait_for "$log" '^\* \[render\] screenshot: ' 30 || fail "the benchmark took no picture ($log)"
  "$wm_close" "Orvel Nivra" || fail "no window to close ($log)"
  wait_exit "$game_pid" 60 || fail "the benchmark did not quit ($log)"
  clean_log "$log" "the yard's benchmark ($log)"
  shot=$(grep -a -m1 -F "* [render] screenshot: " "$log" | sed 's/^\* \[render\] screenshot: //')
  [[ -s $shot ]] || fail "no picture of the benchmark ($log): '$shot'"
  cp "$shot" "$work/shots/$(basename "$log" .log).png"
}

bench "$work/sun.log" ""
grep -qxF "* skybox changed from '' to 'sky\overcast'" "$work/sun.log" || fail "the yard's sky was not followed"
grep -qxF "* clouds changed from '' to 'sky\clouds_heavy'" "$work/sun.log" || fail "the yard's clouds were not followed"
# The bounced sunlight's volumes: four slots of three channels and the four merged ones, each made
# once; without the sun none is made.
[[ $(grep -cxF "* [render] RT create: [9, 32x16x32]" "$work/sun.log") -eq 16 ]] ||
  fail "the sun's bounced light did not make its 16 volumes: $(grep -c '32x16x32' "$work/sun.log")"
bench "$work/nosun.log" $'r_sun off\r\n'
grep -qxF '^r_sun off' "$work/nosun.log" || fail "the configuration did not switch the sun off"
grep -qF "x16x32]" "$work/nosun.log" && fail "volumes of bounced light were made without the sun"

E2E_TESTS="$(dirname "$0")" python3 - "$work/shots/sun.png" "$work/shots/nosun.png" <<'PY' ||
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, on = read_png(sys.argv[1])
w2, h2, off = read_png(sys.argv[2])
assert (w, h) == (w2, h2), "the two pictures differ in size"
def px(rows, x, y):
    return rows[y][x * 4:x * 4 + 3]
def lum(rows, x, y):
    r, g, b = px(rows, x, y)
    return 0.299 * r + 0.587 * g + 0.114 * b + 0.5
def sunless(x, y):  # the sun adds next to nothing here
    return lum(on, x, y) / lum(off, x, y) <= 1.15
found = []
for y in range(h // 2, h - 4, 2):
    x = 0
    while x < w:
        if not sunless(x, y):
            x += 1
            continue
        s = x
        while x < w and sunless(x, y):
            x += 1
        if x - s < 24:
            continue
        inside = sorted(lum(on, k, y) for k in range(s + 2, x - 2))
        shade = inside[len(inside) // 2]
        for n, edge in ((s - 4, s), (x + 3, x - 1)):
            if not 0 <= n < w:
                continue
            lit = lum(on, n, y)
            # A shadow's edge is an edge of the sunlit picture alone: without the sun the floor runs
            # on across it in one colour (an object's outline shows in both).
            same = all(abs(a - b) <= 0.05 * a + 2 for a, b in zip(px(off, n, y), px(off, edge, y)))
            if lit / lum(off, n, y) >= 1.5 and same and shade <= 0.7 * lit:
                found.append((y, s, x, round(shade / lit, 2)))
                break
print("%d rows of the floor hold a sun shadow beside sunlight %s" % (len(found), found[:3]))
assert len(found) >= 8, "no shadow of the sun on a sunlit floor"
# The sky: the top rows are the sky box's texture in both pictures, never one colour.
for rows in (on, off):
    top = [px(rows, x, y) for y in range(0, h // 10, 4) for x in range(0, w, 8)]
    spread = max(sum(p) for p in top) - min(sum(p) for p in top)
    mean = [sum(p[c] for p in top) / len(top) for c in range(3)]
    print("sky: mean colour %s, spread %d" % ([round(m) for m in mean], spread))
    assert spread >= 12, "the sky is one colour"
    assert mean[2] >= mean[0] + 4 and mean[0] >= 60, "the sky is not the overcast sky's grey blue"
PY
  fail "the yard's picture does not show the sun's shadow on a sunlit floor under its sky"
echo "PASS"
