#!/usr/bin/env bash
# End-to-end run of the yard's benchmark: its last picture shows both demo characters, their
# pixels found inside the boxes their places project to from the benchmark's last camera (at
# (10, 1.7, 2) looking down -x), in the tone the level picture gives skinned parts, and nowhere
# else in the picture; and pictures of the window taken while the camera holds at the flight's end
# differ inside those boxes (the characters breathe) while the view around them stays; their
# skeleton's animation graph loads with the level without a refusal, the yard's three NPCs run it
# through their graph animators (each tells of entering the graph's entry state), the poses their
# graphs give them change as they breathe (digests of their bone matrices the NPCs log), their
# driven left hands take the twister frame their right arms select, and no line of the animation reports
# a fault.
# usage: e2e_characters.sh <orvel-nivra> <wm_close> <demo content folder> <x_grab>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
x_grab=$4
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 301 340

home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
# The NPCs tell a digest of their bone matrices each frame it changes (the services are off, so the
# user folder is the game's own).
user="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user"
printf 'g_log_npc_pose 1\r\nanim_log_driven 1\r\n' >"$user/npc_pose.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -openautomate -benchmark 'demo\yard' -bench_runs 1 -cfg npc_pose.cfg) >"$work/bench.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
# The window's pictures through the run, the last 24 kept (the still end is the last two seconds),
# taken often enough that a sanitizer build's short held end still gives two.
mkdir -p "$work/grabs"
(
  n=0
  while kill -0 "$game_pid" 2>/dev/null && ! grep -qa '^BENCH total time \[' "$work/bench.log"; do
    "$x_grab" -o "$work/grabs/$n.ppm" "Orvel Nivra" >/dev/null 2>&1 && { rm -f "$work/grabs/$((n - 24)).ppm"; n=$((n + 1)); }
    sleep 0.05
  done
) &
pids+=("$!")
grabber=${pids[-1]}
wait_for "$work/bench.log" '^BENCH total time \[' 90 || fail "the benchmark did not finish"
wait_exit "$grabber" 10 || fail "the window's pictures did not stop"
grep -qF '!G Missing model: characters\demo_npc' "$work/bench.log" && fail "the yard's characters have no model"
# The characters' skeleton graph loads whole with the level (a refused one says so in one line).
grep -aF '!A animation graph' "$work/bench.log" && fail "the characters' animation graph was refused"
for npc in yard_npc_guard yard_npc_worker yard_npc_sentry; do
  grep -qaF "NPC [$npc] animation event [stand_start]" "$work/bench.log" ||
    fail "the NPC $npc does not run its animation graph"
done
grep -a '^!A ' "$work/bench.log" && fail "the animation reports a fault"
# Every IK rule of the motions the characters play names a locator their skeleton has.
grep -aF '!invalid locator [' "$work/bench.log" && fail "a motion's IK rule names a locator the skeleton lacks"
# Standing, each NPC's graph fades at the end of a breath into the breath with a wave over it and,
# once the wave has played, back (the two transitions' start and stop names, and the wave's own
# begin as the fade in starts it and end as the fade out stops it, in their order; a short run may
# end before the way back).
cycle="wave_begin wave_start wave_faded_in wave_back wave_end wave_faded_out "
for npc in yard_npc_guard yard_npc_worker yard_npc_sentry; do
  seq=$(sed -n "s/^NPC \[$npc\] animation event \[\(wave_[a-z_]*\)\]$/\1/p" "$work/bench.log" | tr '\n' ' ')
  [[ $seq == "wave_begin wave_start wave_faded_in"* ]] || fail "the NPC $npc does not fade into its wave ($seq)"
  expected=$cycle
  while [[ ${#expected} -lt ${#seq} ]]; do expected+=$cycle; done
  [[ $expected == "$seq"* ]] || fail "the NPC $npc waves out of order ($seq)"
done
grep -aF '~not enough memory for additional blends' "$work/bench.log" && fail "the animation ran out of blends"
# Their graphs pose them: the digests of each NPC's bones change while it stands and breathes. They
# are logged each frame they change: a slow machine's few frames still log several.
for npc in yard_npc_guard yard_npc_worker yard_npc_sentry; do
  poses=$(grep -aF "NPC [$npc] pose " "$work/bench.log" | sort -u | wc -l)
  [[ $poses -ge 2 ]] || fail "the NPC $npc stands still in one pose ($poses digests)"
done
# What the benchmark's camera draws is seen: the floor following of the NPCs in its view runs. The
# range's target stands dead ahead of the still last camera, so it is seen whatever the flight
# showed on a slow machine's few frames; which others are depends on the frames drawn.
grep -qaE '^NPC \[hud_range_target\] pose [0-9a-f]{8}, legs [0-9.]+ deg, seen$' "$work/bench.log" ||
  fail "the range's target ahead of the last camera was not seen: $(grep -aF '] pose ' "$work/bench.log" | tail -3)"
# The view holds only part of the yard: those it does not draw are left out of the floor following.
grep -qaE '^NPC \[[a-z_]+\] pose [0-9a-f]{8}, legs [0-9.]+ deg, unseen$' "$work/bench.log" ||
  fail "every NPC of the yard counted as seen: the view's list is not what it drew"
# The skeleton's driven left hand follows the right arm after both kinds of pose: the characters'
# motions and the NPCs' graphs (each tells the twister frame its driver's turn selects).
for after in "its pose" "a graph pose"; do
  grep -qaE "^\* \[anim\] driven hand_l of characters.demo_npc after $after: arm_r turned -?[0-9.]+, twist_hand frame [0-9.]+$" "$work/bench.log" ||
    fail "the characters' driven hand does not follow its driver after $after"
done
shot=$(grep -a -m1 -F "* [render] screenshot: " "$work/bench.log" | sed 's/^\* \[render\] screenshot: //')
[[ -s $shot ]] || fail "no picture of the benchmark run"
E2E_TESTS="$(dirname "$0")" python3 - "$shot" "$work/grabs" <<'PY' || fail "the benchmark's picture does not show both characters in their boxes, or they stand still"
import math, os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png, read_ppm
w, h, rows = read_png(sys.argv[1])
print("benchmark picture: %d x %d" % (w, h))
# The benchmark's last camera and the level picture's vertical field of view at the picture's size.
eye, fov = (10.0, 1.7, 2.0), 50.625
# The horizontal field of view is the fixed one: a window of another shape sees less or more above
# and below.
xs = 1 / math.tan(math.radians(fov / 2)) / (w / h)
def project(p, w, h):  # looking down -x: +z to the right, +y up
    ys = xs * (w / h)
    d = [p[i] - eye[i] for i in range(3)]
    return ((d[2] / -d[0] * xs + 1) / 2 * w, (1 - d[1] / -d[0] * ys) / 2 * h)
def box(cx, cz, w=w, h=h):  # a character standing at (cx, 0, cz): 0.8 m wide, 1.9 m tall
    pts = [project((cx + dx, y, cz + dz), w, h) for dx in (-0.4, 0.4) for dz in (-0.4, 0.4) for y in (0.0, 1.9)]
    return (max(int(min(q[0] for q in pts)), 0), max(int(min(q[1] for q in pts)), 0),
            min(int(max(q[0] for q in pts)) + 1, w), min(int(max(q[1] for q in pts)) + 1, h))
# The characters' own texture, olive: green over red over blue (the floor and walls are neutral,
# the sky blue, the crates red), and dark: the yard's particles, lit white under the warm lamps,
# are far brighter.
def olive(x, y):
    r, g, bl = rows[y][x * 4], rows[y][x * 4 + 1], rows[y][x * 4 + 2]
    return g < 170 and g - r >= 4 and r - bl >= 2
boxes = {"demo_npc": box(2, 3), "demo_npc_walker": box(5, 0.5)}
inside = set()
for name, (x0, y0, x1, y1) in boxes.items():
    n = sum(olive(x, y) for y in range(y0, y1) for x in range(x0, x1))
    area = max((x1 - x0) * (y1 - y0), 1)
    print("%s: box %s, %d of %d pixels its own" % (name, (x0, y0, x1, y1), n, area))
    assert n * 10 >= area, name + " is not drawn inside its box"
    inside |= {(x, y) for y in range(y0, y1) for x in range(x0, x1)}
stray = sum(olive(x, y) for y in range(h) for x in range(w) if (x, y) not in inside)
print("outside the boxes: %d" % stray)
assert stray * 1000 < w * h, "the characters' tone outside their boxes"
# The window's pictures in the order taken. While the camera holds at the flight's end, following
# pictures agree outside the boxes; between the first and the last of that still run (up to two
# seconds apart) the characters' own pixels must change. The benchmark's end flies into the yard's
# rain, whose light blends in over five seconds under the held view: a pixel counts as changed
# when a channel moves by more than that blend moves it between two frames of a slow machine.
def changed(p, q, gw, rows, limit=None, step=24):
    # Rows alike in both pictures are passed over whole; past limit the count stops.
    n, stride = 0, gw * 3
    for y, xs in rows:
        a = y * stride
        if p[a:a + stride] == q[a:a + stride]:
            continue
        for x in xs:
            i = a + x * 3
            if abs(p[i] - q[i]) > step or abs(p[i + 1] - q[i + 1]) > step or abs(p[i + 2] - q[i + 2]) > step:
                n += 1
        if limit is not None and n > limit:
            break
    return n
def by_rows(cells):
    rows = {}
    for x, y in cells:
        rows.setdefault(y, []).append(x)
    return sorted(rows.items()), len(cells)
def cells(size):  # the boxes at the window's size, and every fourth pixel outside them
    gw, gh = size
    inner = set()
    for cx, cz in ((2, 3), (5, 0.5)):
        x0, y0, x1, y1 = box(cx, cz, gw, gh)
        inner |= {(x, y) for y in range(y0, y1) for x in range(x0, x1)}
    return by_rows(inner), by_rows([(x, y) for y in range(0, gh, 2) for x in range(0, gw, 2) if (x, y) not in inner])
def shows(px, gw, rows, area):  # the characters' tone over a tenth of their boxes, as above
    n = 0
    for y, xs in rows:
        for x in xs:
            i = (y * gw + x) * 3
            r, g, bl = px[i], px[i + 1], px[i + 2]
            n += g < 170 and g - r >= 4 and r - bl >= 2
    return n * 10 >= area
grabs = sorted((int(f[:-4]), f) for f in os.listdir(sys.argv[2]) if f.endswith(".ppm"))
runs, run, last, geometry = [], [], None, {}
for _, f in grabs:
    size, px = read_ppm(os.path.join(sys.argv[2], f))
    if size not in geometry:
        geometry[size] = cells(size)
    # Only pictures of the flight's end count: a slow machine's loading screen or start stays
    # still as long.
    if not shows(px, size[0], *geometry[size][0]):
        if len(run) > 1:
            runs.append(run)
        run, last = [], None
        continue
    held = last is not None and last[0] == size
    if held:
        out, n_cells = geometry[size][1]
        held = changed(last[1], px, size[0], out, n_cells // 500) * 500 < n_cells
    if not held:
        if len(run) > 1:
            runs.append(run)
        run = []
    run.append((f, size, px))
    last = (size, px)
if len(run) > 1:
    runs.append(run)
assert runs, "no two pictures of the held view with the characters in it"
still = max(runs, key=len)
(f0, size, p0), (f1, _, p1) = still[0], still[-1]
(inner, n_inner), (out, n_outer) = geometry[size]
# The breath is a cycle: the run's last picture may meet its first in phase, so the most any
# picture of the run differs from the first counts.
n_in = max(changed(p0, p, size[0], inner) for _, _, p in still[1:])
n_out = max(changed(p0, p, size[0], out) for _, _, p in still[1:])
frames = len({bytes(p) for _, _, p in still})
print("held view %s to %s (%d pictures, %d frames): up to %d of %d pixels changed inside the boxes, up to %d of %d outside"
      % (f0, f1, len(still), frames, n_in, n_inner, n_out, n_outer))
# A machine that drew one frame while the view held shows no breath in pictures; the digests above
# told it.
assert frames < 2 or n_in >= 100, "the characters do not move while the view holds"
PY
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 30 || fail "the game did not quit"
clean_log "$work/bench.log" "the yard's characters"
echo "PASS"
