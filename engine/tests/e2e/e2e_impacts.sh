#!/usr/bin/env bash
# End-to-end run of the yard with "ph_log_impacts 1": the crates dropped at the level's start land
# on the yard's concrete, and each landing is an impact the game hears of. The struck crate takes
# the hit (its wood named) and the game asks for the pair's sound at the contact. The yard's
# characters load whole, their meshes and the materials they name found. The particle library is
# read from its file at start-up, effects, systems and modifiers all there.
# usage: e2e_impacts.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 262 300 320x256

# Without the platform services the user folder has no id in its name: the configuration the run
# names goes there.
home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
printf 'ph_log_impacts 1\r\n' > "$user_dir/impacts.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -cfg impacts.cfg -map 'demo\yard') >"$work/yard.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
wait_for "$work/yard.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
grep -qxF '^ph_log_impacts 1' "$work/yard.log" || fail "the configuration did not switch the impact log on"
grep -qE '^\* particles- [1-9][0-9]* effects, [1-9][0-9]* systems, [1-9][0-9]* modifiers$' "$work/yard.log" ||
  fail "the particle library was not read: $(grep -m1 -E 'particles' "$work/yard.log")"
grep -qE '^\* particles-metadata in [0-9.]+ sec$' "$work/yard.log" || fail "the particle library's load was not timed"
# A crate's landing: the hit it takes names its own material and the ground's, and the material
# pair's sound is asked for where they met.
wait_for "$work/yard.log" '^\* \[physics\] impact hit: \[crate_[ab]\] \(wood\) struck by \(concrete\), power [0-9.]+, impulse [0-9.]+, type [0-9]+$' 30 ||
  fail "no crate took the hit of its landing"
wait_for "$work/yard.log" '^\* \[physics\] impact: wood against concrete, speed [0-9.]+ at \(-?[0-9.]+ -?[0-9.]+ -?[0-9.]+\), sound \[impacts\\wood\] requested$' 10 ||
  fail "no sound was asked for a crate's landing"
wait_for "$work/yard.log" '^\* \[physics\] impact: particles \[impacts\\splinters\] started at \(-?[0-9.]+ -?[0-9.]+ -?[0-9.]+\)$' 10 ||
  fail "no particles were asked for a crate's landing: $(grep -a -m1 -F 'impact: particles' "$work/yard.log")"
# The impact lines are info lines, never errors.
grep -E '^!.*\[physics\] impact' "$work/yard.log" && fail "an impact was logged as an error"
# The materials and the characters' meshes are all there.
grep -F '! cannot find engine material' "$work/yard.log" | grep -E 'material: \[(wood|flesh)\]' &&
  fail "a material of the demo is missing: $(grep -m1 -F '! cannot find engine material' "$work/yard.log")"
grep -qF "Can't find mesh file" "$work/yard.log" && fail "a mesh is missing: $(grep -m1 -F "Can't find mesh file" "$work/yard.log")"
grep -qF '!G Missing model: characters\demo_npc' "$work/yard.log" && fail "the yard's characters have no model"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
clean_log "$work/yard.log" "the yard's impacts"
echo "PASS"
