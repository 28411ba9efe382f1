#!/usr/bin/env bash
# End-to-end benchmark of the stress level: "-openautomate -benchmark demo\stress" loads the
# generated level (its 2,000 props, falling bodies and characters walking their patrols), flies its
# camera track and logs the run's figures, then the processor time per frame of the main, secondary
# and render threads.
# usage: e2e_stress.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 341 380 320x256

home="$work/home"
# Offline, the user's files are in the game's own folder.
save_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$work/run" "$save_dir"
chmod 700 "$work/run"
# Every character walks its patrol from the loop's first point, each move logged.
{
  printf 'ai_log_move 1\r\n'
  for i in $(seq 0 31); do printf 'ai_patrol stress_npc_%04d stress_patrol_%04d_a\r\n' "$i" "$i"; done
} >"$save_dir/stress.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -cfg stress.cfg -openautomate -benchmark 'demo\stress') >"$work/stress.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
wait_for "$work/stress.log" '^\* \[loader\] map loaded in ' 60 || fail "the stress level did not load"
num='[0-9]+\.[0-9]+'
wait_for "$work/stress.log" "^BENCH total time \[$num\], total frames \[[1-9][0-9]*\]" 120 ||
  fail "the stress benchmark logged no figures of a measured run"
cpu=$(grep -m1 -E "^BENCH cpu main $num ms, secondary $num ms, render $num ms per frame$" "$work/stress.log") ||
  fail "the stress benchmark logged no processor times per frame"
# The line follows the figures of its run, and the main thread did work in the frames it timed.
grep -A1 -E '^BENCH total time \[' "$work/stress.log" | tail -n 1 | grep -qxF -- "$cpu" ||
  fail "the processor times are not the line after the figures"
main_ms=$(sed -E 's/^BENCH cpu main ([0-9.]+) ms.*/\1/' <<<"$cpu")
awk -v m="$main_ms" 'BEGIN { exit !(m > 0) }' || fail "the main thread took no processor time: $cpu"
# The props are copies of one model: the model's techniques draw them from the instance stream, so
# the frame's draws carry several copies each.
draws=$(grep -m1 -E "^BENCH draws $num per frame, $num of them instanced with $num copies each$" "$work/stress.log") ||
  fail "the stress benchmark logged no draw figures"
copies=$(sed -E 's/.* with ([0-9.]+) copies each$/\1/' <<<"$draws")
awk -v c="$copies" 'BEGIN { exit !(c >= 4) }' || fail "the props were not drawn as instanced copies: $draws"
# The characters are humans with their brains on the level's AI map: most of them have walked to
# a point of their patrol by the end of the camera's walk.
walked=$(grep -E '^\* \[ai\] move: stress_npc_[0-9]{4} (passes|waits [0-9]+ ms at) patrol point stress_patrol_' \
  "$work/stress.log" | sed -E 's/^\* \[ai\] move: (stress_npc_[0-9]{4}) .*/\1/' | sort -u | wc -l)
((walked >= 16)) || fail "only $walked of the 32 characters walked their patrols: $(grep -m3 -E 'stress_npc|ai_patrol' "$work/stress.log")"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
clean_log "$work/stress.log" "the stress benchmark"
echo "$cpu"
echo "$draws"
echo "$walked characters walked their patrols"
echo "PASS"
