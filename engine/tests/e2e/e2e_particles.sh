#!/usr/bin/env bash
# End-to-end run of the yard's benchmark with its particle effects: the library is read at start-up,
# the particle step runs every frame and ticks the playing instances (the lamp's glow, the green
# sparks, the fountain, the updraft's dust) and the benchmark takes its picture, in which the sparks
# show green and the fountain, bounced off the floor, magenta from its target colour. The load's
# frames draw the loading screen through the front end's loading-screen layer.
# usage: e2e_particles.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

# A small screen: the particles tick once a frame, so the picture at the flight's end shows as much
# of the effects as frames were drawn, and on two busy processors a large screen leaves few.
start_private_display 661 680 640x512

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$home" "$user_dir" "$work/run"
chmod 700 "$work/run"
# The top quality (the default) writes the motion-blur velocities every lit frame. The bloom chain
# runs its default 16 draws there; at quality 2 the depth-of-field blur three times, no bloom blur
# and a wide pyramid of 100, which runs once: 1 + 12 + 0 + 9 draws.
printf 'r_quality_level 3\r\nr_log_velocities 1\r\nr_log_bloom 1\r\n' >"$user_dir/top.cfg"
printf 'r_quality_level 2\r\nr_log_velocities 1\r\nr_log_bloom 1\r\nr_log_lights 1\r\nr_filter_dof_passes 3\r\nr_filter_bloom_passes 0\r\nr_filter_bloom_wide 100\r\n' >"$user_dir/high.cfg"
bench_start() {  # log configuration
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
     HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
     "$game" -openautomate -benchmark 'demo\yard' -bench_runs 1 -cfg "$2") >"$1" 2>&1 &
  pids+=("$!")
}
log="$work/bench.log"
bench_start "$log" top.cfg
game_pid=${pids[-1]}
wait_for "$log" '^\* \[loader\] map loaded in ' 120 || fail "the yard did not load"
grep -qE '^\* particles- [1-9][0-9]* effects, [1-9][0-9]* systems, [1-9][0-9]* modifiers$' "$log" ||
  fail "the particle library was not read: $(grep -m1 -E 'particles' "$log")"
grep -qE '^\* particles-metadata in [0-9.]+ sec$' "$log" || fail "the particle library's load was not timed"
# The step's line comes at steps 1, 10 and every hundredth: a later one shows the instances ticked.
wait_for "$log" '^\* particles: step [0-9]+, [1-9][0-9]* instances, [1-9][0-9]* ticked last step$' 120 ||
  fail "no step ticked the yard's instances: $(grep -a -m3 -F '* particles: step' "$log" | tr '\n' ' ')"
wait_for "$log" '^BENCH total time \[' 120 || fail "the benchmark did not finish"
wait_for "$log" '^\* \[render\] screenshot: ' 30 || fail "the benchmark took no picture"
shot=$(grep -a -m1 -F "* [render] screenshot: " "$log" | sed 's/^\* \[render\] screenshot: //')
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the benchmark did not quit"
[[ -s $shot && $shot == */bench_1.png ]] || fail "no picture bench_1.png of the benchmark: '$shot'"
grep -a -F '! particles' "$log" && fail "the particle library refused something"
# The load's frames have no level to draw: their loading-screen layer runs the game's loading
# screen, which names its label once drawn.
grep -qaE '^\* \[loader\] loading screen label: .+$' "$log" || fail "the loading frames drew no loading screen"
grep -a -F '![PFX]' "$log" && fail "a particle action met what it cannot run"
# No peripheral lighting library exists here: its worker ends without a word.
grep -a -F '* LightFX initialized' "$log" && fail "a lighting peripherals' library was found"
# The sparks' solid green sprites ahead of the last view (pixels far greener than red and blue) and
# the fountain's magenta ones (far redder and bluer than green; white without its target colour).
E2E_TESTS="$(dirname "$0")" python3 - "$shot" <<'PY' || fail "the yard's green sparks or magenta fountain are not in the picture"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
green = magenta = 0
for row in rows:
    for x in range(0, w * 4, 4):
        r, g, b = row[x], row[x + 1], row[x + 2]
        green += g > 100 and g > 2 * r and g > 2 * b
        magenta += r > 100 and b > 100 and r > 2 * g and b > 2 * g
print(f"green sparks: {100.0 * green / (w * h):.3f} %, magenta fountain: {100.0 * magenta / (w * h):.3f} % of the picture")
sys.exit(0 if green >= 0.002 * w * h and magenta >= 0.001 * w * h else 1)
PY
clean_log "$log" "the yard's particles"
grep -qaE '^\* \[render\] velocities: frame 1, blur 0$' "$log" || fail "the top quality wrote no velocities"
[[ $(grep -a -F '* [render] bloom chain: ' "$log" | sort -u) == '* [render] bloom chain: 16 draws' ]] ||
  fail "the bloom chain did not run its default draws: $(grep -a -F '* [render] bloom chain' "$log" | sort -u | tr '\n' ' ')"
# One quality lower: no velocities, the volume slices after the bloom; the picture still comes.
log2="$work/bench-high.log"
bench_start "$log2" high.cfg
game_pid=${pids[-1]}
wait_for "$log2" '^BENCH total time \[' 120 || fail "the benchmark at quality 2 did not finish"
wait_for "$log2" '^\* \[render\] screenshot: ' 30 || fail "the benchmark at quality 2 took no picture"
shot2=$(grep -a -m1 -F "* [render] screenshot: " "$log2" | sed 's/^\* \[render\] screenshot: //')
"$wm_close" "Orvel Nivra" || fail "no window to close at quality 2"
wait_exit "$game_pid" 60 || fail "the benchmark at quality 2 did not quit"
grep -qaE '^\^r_quality_level ' "$log2" || fail "the configuration did not set the quality"
[[ -s $shot2 && $shot2 == */bench_1.png ]] || fail "no picture bench_1.png at quality 2: '$shot2'"
grep -qaF '* [render] velocities' "$log2" && fail "quality 2 wrote velocities"
[[ $(grep -a -F '* [render] bloom chain: ' "$log2" | sort -u) == '* [render] bloom chain: 22 draws' ]] ||
  fail "the bloom chain did not follow its variables: $(grep -a -F '* [render] bloom chain' "$log2" | sort -u | tr '\n' ' ')"
# At quality 2 the quad light's volume slices still draw (after the bloom).
grep -qaE '^\* \[render\] local lights over [0-9]+ frames: .*, [1-9][0-9]* sliced draws of [1-9][0-9]* slices, ' "$log2" ||
  fail "quality 2 drew no volume slices: $(grep -a -m1 -F '* [render] local lights over' "$log2")"
clean_log "$log2" "the yard's particles at quality 2"
echo "PASS"
