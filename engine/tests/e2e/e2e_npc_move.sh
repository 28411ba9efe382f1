#!/usr/bin/env bash
# End-to-end run of the arena's walkers with "ai_log_move 1". The east character is sent to a point
# of the west room: its path runs through the doorway and round the pillar, and it arrives within
# its tolerance + 0.1 m. The first west character patrols the four points round the pillar from the
# first, through its brain's patrol task ("ai_log_scripts 1": the task's script sets the patrol
# goal): it passes the points, waits at each and goes on round, back to the first. Then the arena is
# saved mid-walk and loaded: the walker's goal comes back with its path, and it walks on to its goal;
# the patrol, saved with it, goes on round the pillar; the second west character's walk to the east
# room's crate, an entity's name given to "ai_move", ends beside the crate before or after the load.
# With "ai_log_motor 1" the east character's walk is the ground motor's: planned every frame, slower
# at its corners, never above its run speed, ending with the body along the last leg; its body walks
# the graph's walk on the way, legs swinging, and stands again at the end.
# No walker logs that its motor cannot move, that its step-planned motor found no animation
# sequence to walk by, that a goal had no route or that it turned for five seconds.
# "ai_step_move" walks the arena's walker by its steps on the step-planned motor: every step it
# begins has a landing planned on the path, and it ends on it, its body on the graph's walk, the legs
# swinging ("g_log_npc_pose 1"); the steps are the model's step motions, each telling the motor its
# movement event as it begins, the first "step_based_start" and the halt "step_based_stop". The walk's run
# writes its sound through SDL's disk driver: once the walker has arrived,
# the arena's looped 294 Hz background music is heard, the loading screen's long faded, and the
# east room's fighters are heard saying their danger line, then their firing line.
# In the patrol's run the second west character answers what the AI map says of a point beside it
# ("npc_order map"), then is sent up the stairs to the gallery ("ai_log_path
# 1"): its path climbs the ten 25 cm steps with a point at each rise of 10 cm or more, no two
# points 20 cm or more apart in height (the line trace's samples land a point 10 to 17 cm up). The patrol's run also asks the east character's way from the platform's foot
# cover to its top cover ("ai_cover_path"): a link point through their region link with both covers
# held; then it walks round the low wall's covers ("ai_cover_walk"), holding both on the way, and
# vaults the wall from the west cover to the east one ("ai_cover_jump"), both covers locked, its default pose left at the east cover. The walk also rides "ai_log_enemy 1": the west characters, of another friend type, see the
# east one come through the doorway and lock it as their enemy (which the senses' script's enemy
# triggers on them hear, and it come within 12 m), and believe it where they last knew it once it is out of sight (the second fighter's magazine running down is heard by the same script's ammunition trigger); and "ai_log_mental 1" and "ai_log_look 1": their alarm rises from free
# to danger and their heads turn from ahead to it; the first one, alarmed from calm, startles. With "ai_log_scripts 1" the west room's south
# character runs the arena's cover script part by part: it finds and locks the nearest cover, walks
# there, is stood on the cover itself (an in-cover trigger hears it in cover), and its last part tells the level's cover listeners, whose
# take-cover script walks "arena_cover - taken". With "ai_log_combat 1" the east room's two fighters, behind the east
# character, decide how to fight it: the first on cover combat, locking a cover for it and finding
# its way there; the second, whose covers are off, in the open, and plays a hit reaction of its class record's presets
# under the console's heavy hit ("ai_hit"); walking round its enemy while it aims, it leans toward
# where it looks, its body following, and with its enemy far it changes to its ranged weapon (a
# combat action the body plays); the laser sight on its rifle lights once its alarm rises (the
# beam measured to the first wall, the back light there) and goes out as the revolver comes out;
# the others, alarmed by the second one's shots, stay alert, and one that may search walks up to
# where it heard them once 15 s have passed;
# the saved walk's run keeps the first one's cover
# through the save and the load, and after the load a script forces the second one into the
# gallery's cover ("ai_script ... arena_enter_cover"), which turns it to cover combat; then the
# body's wounded events ("npc_order ... event") lay the first one down until it dies of its wounds
# and leave the second one dying. An act the console binds the west pair in puts the second in the
# first one's memory, and a hit the east character deals the second fighter shows its impact there.
# "ai_watch" has the first west character watch the east one's head: its look request fires once
# the east one stayed in its view a fifth of a second. "ai_light_at" reads sight's light under the west
# room's spot and over and under the gallery, which shades the omni light above it.
# In the patrol's run the walker sprints along the south wall on its ground motor.
# The east room's simple character idles; sent on its beat in the patrol's run, its brain's patrol
# task takes the order and holds it over its idling, and it walks to one post, then the other.
# The rat idles; the kid, sent across the east room's south-west corner, walks by its steps; sent
# again just before the save, it walks on by its steps after the load.
# The west room's dark child, its back to its toy, takes the toy's interest from its script, turns
# and faces it, and keeps the interest through the load.
# The east room's four watchmen idle until the signal "arena_watchmen" sets them on the player: in the
# patrol's run all four take their pack's circle, one attacks while the others keep to the ring, a
# call for reinforcements reaches the arena's script once, and a death turns the pack aggressive,
# each live member with its own spread, roaring, the dead one taking no role; the saved walk's
# run saves them circling and the load brings back their types, mode and orbit.
# usage: e2e_npc_move.sh <orvel-nivra> <wm_close> <x_keys> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
demo=$4
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 841 860 320x256

home="$work/home"
save_dir="$home/.local/share/Tollamy Games/Orvel Nivra/c0ffee12345678"
mkdir -p "$home/.local/share/orvel-online/remote" "$save_dir" "$work/run"
chmod 700 "$work/run"
# A profile of a known id, so the saves have their user folder (as e2e_shell seeds it).
printf 'ONPL\x01\x00\x00\x00\x78\x56\x34\x12\xee\xff\xc0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
  >"$home/.local/share/orvel-online/profile.bin"
audio_env=()
type_line() {  # words typed into the console, opened and closed by its key
  "$x_keys" "Orvel Nivra" grave || fail "no console key"
  for k in "$@"; do "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"; done
  "$x_keys" "Orvel Nivra" Return || fail "no return key"
  "$x_keys" "Orvel Nivra" grave || fail "no console key to close it"
}
in_circle() {  # log: the letters of the watchmen that joined their pack's circle, each once, in order
  grep -E "^\\* \\[ai\\] arena_watchman_[a-d]: joins the pack's circle, mode 1, orbit 15\\.00 m\$" "$1" |
    sed -E 's/.*arena_watchman_([a-d]):.*/\1/' | sort -u | tr -d '\n'
}
type_text() {  # a console line typed key by key
  local line=$1 keys=() c i
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    case $c in
      ' ') keys+=(space) ;;
      _) keys+=(underscore) ;;
      -) keys+=(minus) ;;
      .) keys+=(period) ;;
      *) keys+=("$c") ;;
    esac
  done
  type_line "${keys[@]}"
}
run_arena() {  # log, then the game's arguments
  local log=$1 a prev="" cfg=""
  shift
  # The arena hosts its network game: on a port of its own, not the default another run may hold.
  # Its checks read the log alone: the lowest quality's cheaper frames keep its brains' pace beside
  # another run on two processors.
  for a in "$@"; do
    [[ $prev == -cfg ]] && cfg=$a
    prev=$a
  done
  if [[ -n $cfg ]]; then
    { printf 'net_port %s\r\nr_quality_level 0\r\n' "$(free_port)"; cat "$save_dir/$cfg"; } >"$save_dir/$cfg.new" &&
      mv "$save_dir/$cfg.new" "$save_dir/$cfg" || fail "no port for the arena's run"
  fi
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "${audio_env[@]}" "$game" "$@") >"$log" 2>&1 &
  pids+=("$!")
  game_pid=${pids[-1]}
}
no_bad_moves() {  # log, what
  local bad
  bad=$(grep -m1 -E '^!P \[|^!is_scripted!!!\[|move goal with no route|5 seconds turning|move requested with no goal|^~G invalid parameter name, trying default' "$1")
  [[ -z "$bad" ]] || fail "$2: $bad"
}

printf 'g_god on\r\nph_log_impacts 1\r\nhud_anim_debug 1\r\ng_log_npc_pose 1\r\nai_log_move 1\r\nai_log_motor 1\r\nai_log_enemy 1\r\nai_log_combat 1\r\nai_log_covers 1\r\nai_log_mental 1\r\nai_log_look 1\r\nai_log_scripts 1\r\nai_log_vision 1\r\nai_light_at -11 1 -8\r\nai_light_at -11 1 0\r\nai_light_at -14.5 2.7 -8\r\nai_light_at -14.5 1.5 -8\r\nai_move arena_npc_east -10 0 2 0.5\r\nai_step_move arena_walker -2 0 -8.5 0.5\r\nai_move arena_kid 4.5 0 -8.5 0.5\r\nai_script arena_npc_west_b arena_take_cover\r\nai_watch arena_npc_west_a arena_npc_east 200 head\r\nai_hit arena_fighter_b 40\r\nnpc_order arena_npc_east relation arena_npc_west_a\r\nnpc_order arena_npc_west_a relation arena_npc_west_b\r\nnpc_order arena_npc_east listen proximity\r\nnpc_order arena_npc_west_a interact arena_npc_west_b\r\ng_log_hits 1\r\nai_hit arena_fighter_b 5 from arena_npc_east\r\nai_cover_jump arena_nosalis arena_nf_wall_a arena_nf_wall_b\r\n' > "$save_dir/move.cfg"
audio_env=(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/arena.raw")
run_arena "$work/move.log" -cfg move.cfg -map 'demo\arena'
audio_env=()
wait_for "$work/move.log" '^\* \[loader\] map loaded in ' 60 || fail "the arena did not load"
# The west room's pack of three, of no side, finds no enemy: each member of its group takes the
# idle role, which its class's "dbg_show_role" logs.
for d in a b c; do
  wait_for "$work/move.log" "^\\* \\[ai\\] arena_dark_$d: attack role 1\$" 30 ||
    fail "the pack's $d took no role: $(grep -m3 -E 'arena_dark|DARK' "$work/move.log")"
done
# The nosalis pack beside them, a pack of its own kind, idles the same way.
for d in a b c; do
  wait_for "$work/move.log" "^\\* \\[ai\\] arena_nosalis_$d: attack role 1\$" 30 ||
    fail "the nosalis $d took no role: $(grep -m3 -E 'arena_nosalis_|NOSALIS' "$work/move.log")"
done
# The player's shot opens the hit nosalis's crit, which closes at its think once the class's 0.8 s
# have passed.
type_text "ai_hit arena_nosalis_a 1"
wait_for "$work/move.log" '^\* \[ai\] arena_nosalis_a: crit opens$' 30 ||
  fail "the shot opened no crit: $(grep -m3 -F 'arena_nosalis_a' "$work/move.log" | tr '\n' ' ')"
wait_for "$work/move.log" '^\* \[ai\] arena_nosalis_a: crit ends$' 30 ||
  fail "the nosalis's crit did not end: $(grep -F 'arena_nosalis_a' "$work/move.log" | tail -2 | tr '\n' ' ')"
# The simple character and the rat, sent nowhere, idle.
for npc in arena_simple arena_rat; do
  wait_for "$work/move.log" "^\\* \\[ai\\] $npc: task do_nothing\$" 30 ||
    fail "$npc does not idle: $(grep -m3 -F "$npc" "$work/move.log")"
done
# The dark child, its back to its toy, takes its script's interest in it, turns round and faces
# it ("ai_log_scripts 1").
wait_for "$work/move.log" '^\* \[ai\] arena_darkchild: task fb_interest_task$' 30 ||
  fail "the dark child took no interest: $(grep -m3 -F 'arena_darkchild' "$work/move.log")"
wait_for "$work/move.log" '^\* \[ai\] script: arena_darkchild part_face_look_target completes$' 30 ||
  fail "the dark child did not face its toy: $(grep -F 'arena_darkchild part_' "$work/move.log" | tail -2)"
# The wall crawler's special move along her wall, between two covers facing the same way, is her
# wall-to-wall motion toward the move's side.
wait_for "$work/move.log" '^\* \[ai\] arena_nosalis: moves from cover 13 to 14 by "c2c_45", state [023]$' 30 ||
  fail "the wall crawler made no special move: $(grep -F 'arena_nosalis' "$work/move.log" | grep -v 'animation event' | tail -2)"
if grep -q '^cannot create host \[SERVER\]' "$work/move.log"; then
  echo "SKIP: the network port is taken on this machine"
  exit 77
fi
# Sight's light: the shadowed spot lights the west floor under it well above the room's ambient
# level, and the gallery's slab shades the floor beneath it from the omni light above it.
wait_for "$work/move.log" '^\* \[ai\] light at -14\.50 1\.50 -8\.00: ' 60 || fail "no light levels in the arena"
light_of() { grep -m1 -F "* [ai] light at $1: " "$work/move.log" | sed 's/.*: //'; }
lit=$(light_of "-11.00 1.00 -8.00") dark=$(light_of "-11.00 1.00 0.00")
near=$(light_of "-14.50 2.70 -8.00") shade=$(light_of "-14.50 1.50 -8.00")
awk -v a="$lit" -v b="$dark" 'BEGIN { exit !(a > b + 0.5) }' ||
  fail "the arena's spot does not light the floor under it: $lit against $dark"
awk -v a="$near" -v b="$shade" -v d="$dark" 'BEGIN { exit !(a > b + 0.5 && b < d + 0.05) }' ||
  fail "the gallery does not shade the omni light: $near over it, $shade under it, $dark unlit"
# The cover script's parts in their order, each started and completed, then the level's script.
wait_for "$work/move.log" '^Signal: arena_cover - taken$' 90 ||
  fail "the cover script reached no script: $(grep -F 'script: arena_npc_west_b' "$work/move.log" | tail -2)"
parts=$(grep -oE '^\* \[ai\] script: arena_npc_west_b part_[a-z_]+ (starts|completes)$' "$work/move.log" |
  sed -E 's/.* (part_[a-z_]+) (starts|completes)$/\1 \2/' | tr '\n' ',')
want="part_find_lock_cover starts,part_find_lock_cover completes,part_get_path_to_cover starts,"
want+="part_get_path_to_cover completes,part_move_path starts,part_move_path completes,"
want+="part_wait_for_movement starts,part_wait_for_movement completes,part_teleport_to_cover starts,"
want+="part_teleport_to_cover completes,part_call_callback starts,part_call_callback completes,"
[[ "$parts" == "$want" ]] || fail "the cover script ran otherwise: $parts"
# Its last walk ends short of the cover; the script then stands the body on the cover itself.
grep -qxF '* [ai] script: arena_npc_west_b placed at its cover, -6.00 0.00 -4.70' "$work/move.log" ||
  fail "the cover script did not stand its character on the cover: $(grep -F 'arena_npc_west_b placed' "$work/move.log")"
# Stood there, its brain holds the cover it stands at: the senses' script's in-cover trigger hears
# it step into cover.
wait_for "$work/move.log" '^arena senses: west b is in cover$' 30 ||
  fail "the in-cover trigger did not hear the second west character in cover"
# The nearest cover is the pillar's south one; the walk ends within the brain's default tolerance.
grep -qE '^\* \[ai\] move: arena_npc_west_b goes to -6\.00 0\.00 -4\.70, goal type 4, [1-9][0-9]* waypoints$' "$work/move.log" ||
  fail "the cover walk did not go to the pillar: $(grep -m1 -F 'move: arena_npc_west_b' "$work/move.log")"
end=$(grep -m1 -E '^\* \[ai\] move: arena_npc_west_b ends goal type 4 at ' "$work/move.log")
[[ "$end" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 1.5) }' ||
  fail "the cover walk stopped short: $end"
# The goal is taken with a path of several corners: the straight line from (8, -3) to (-10, 2)
# crosses the dividing wall, so the path bends through the doorway (x = 0, z -1..1).
wait_for "$work/move.log" '^\* \[ai\] move: arena_npc_east goes to -10\.00 0\.00 2\.00, goal type 4, [2-9][0-9]* waypoints$' 60 ||
  fail "the east character took no goal: $(grep -m1 -F 'arena_npc_east' "$work/move.log")"
# 18.7 m at walking speed: well within a minute on a busy machine.
wait_for "$work/move.log" '^\* \[ai\] move: arena_npc_east ends goal type 4 at ' 120 ||
  fail "the east character did not arrive: $(grep -F 'move: arena_npc_east' "$work/move.log" | tail -1)"
end=$(grep -m1 -E '^\* \[ai\] move: arena_npc_east ends goal type 4 at ' "$work/move.log")
[[ "$end" =~ at\ (-?[0-9.]+)\ [-0-9.]+\ (-?[0-9.]+),\ ([0-9.]+)\ m\ from\ the\ goal$ ]] || fail "no arrival: $end"
awk -v d="${BASH_REMATCH[3]}" 'BEGIN { exit !(d <= 0.6) }' || fail "the east character stopped short: $end"
awk -v x="${BASH_REMATCH[1]}" 'BEGIN { exit !(x < -5) }' || fail "the east character is not in the west room: $end"
no_bad_moves "$work/move.log" "the east character's walk"
# "ai_log_motor 1": the walk was planned frame by frame on the ground motor's speed profiles, slower
# at its corners than on its straight legs, never above the run speed, and the body ends facing
# along the last leg.
motor=$(grep -m1 -E '^\* \[ai\] motor: arena_npc_east walked ' "$work/move.log")
[[ "$motor" =~ walked\ ([0-9.]+)\ m\ in\ ([0-9.]+)\ s\ by\ ([0-9]+)\ plans,\ top\ ([0-9.]+)\ m/s\ of\ run\ ([0-9.]+),\ ([0-9]+)\ corners\ slowest\ (-?[0-9.]+)\ m/s,\ faces\ (-?[0-9.]+)\ along\ (-?[0-9.]+)$ ]] ||
  fail "the east character's motor logged no walk: $motor"
awk -v d="${BASH_REMATCH[1]}" -v p="${BASH_REMATCH[3]}" -v top="${BASH_REMATCH[4]}" -v run="${BASH_REMATCH[5]}" \
  -v n="${BASH_REMATCH[6]}" -v slow="${BASH_REMATCH[7]}" -v f="${BASH_REMATCH[8]}" -v a="${BASH_REMATCH[9]}" 'BEGIN {
    e = f - a; if (e > 3.14159265) e -= 6.2831853; if (e < -3.14159265) e += 6.2831853; if (e < 0) e = -e
    exit !(d > 15 && p > 10 && top > 0.5 && top <= run + 0.001 && n >= 1 && slow >= 0 && slow < top - 0.2 && e <= 0.2)
  }' || fail "the east character's motor walked otherwise: $motor"
# Its body walks the graph's walk while the motor carries it, the legs swinging ("g_log_npc_pose
# 1"), and fades back into standing, the legs still, once it has arrived.
legs_of() {  # name: the largest spread of that NPC's legs in its pose lines on stdin
  sed -n "s/^NPC \\[$1\\] pose [0-9a-f]*, legs \\([0-9.]*\\) deg, [a-z]*\$/\\1/p" | sort -g | tail -1
}
east_from=$(grep -n -m1 -E '^\* \[ai\] move: arena_npc_east goes to ' "$work/move.log" | cut -d: -f1)
east_to=$(grep -n -m1 -E '^\* \[ai\] move: arena_npc_east ends goal type 4 at ' "$work/move.log" | cut -d: -f1)
seq=$(sed -n "${east_from},${east_to}p" "$work/move.log" | sed -n 's/^NPC \[arena_npc_east\] animation event \[\([a-z_]*\)\]$/\1/p' |
  grep -vE '^(wave_|stand_start)' | tr '\n' ' ')
[[ $seq == "move_start walk_begin stand_stop walk_faded_in "* ]] || fail "the east character's body did not walk with its motor ($seq)"
# Its movement named the motion it walks on ("move_motion") before the graph faded into it.
first=$(sed -n "${east_from},${east_to}p" "$work/move.log" |
  grep -m1 -E '^(\* \[ai\] motor: arena_npc_east moves on \[|NPC \[arena_npc_east\] animation event \[walk_begin\])')
[[ $first =~ moves\ on\ \[(walk|run)\]$ ]] || fail "the east character's movement named no motion to walk on ($first)"
swing=$(sed -n "${east_from},${east_to}p" "$work/move.log" | legs_of arena_npc_east)
wait_for "$work/move.log" '^NPC \[arena_npc_east\] animation event \[stop_faded_in\]$' 30 ||
  fail "the east character's body did not stand after its walk"
stood_from=$(grep -n -m1 -xF 'NPC [arena_npc_east] animation event [stop_faded_in]' "$work/move.log" | cut -d: -f1)
for ((i = 0; i < 100; i++)); do
  stood=$(tail -n +"$stood_from" "$work/move.log" | legs_of arena_npc_east)
  [[ -n $stood ]] && break
  sleep 0.1
done
awk -v a="${stood:-99}" -v b="${swing:-0}" 'BEGIN { exit !(a < 3 && b >= 8) }' ||
  fail "the east character's legs do not swing with its walk (walking ${swing:-no pose}, standing after ${stood:-no pose} degrees)"
# "ai_step_move": the walker by the west room's south wall walks to its point by its steps, on the
# step-planned motor: each step begun is one the motor planned a landing for, the bent steps end on
# their landings and the landings lie on the goal's path; it arrives within its tolerance.
wait_for "$work/move.log" '^\* \[ai\] motor: arena_walker walks by its steps$' 60 ||
  fail "the walker did not walk by its steps: $(grep -m2 -E 'arena_walker|ai_step_move' "$work/move.log")"
wait_for "$work/move.log" '^\* \[ai\] motor: arena_walker stepped ' 90 ||
  fail "the walker's steps did not end: $(grep -F 'arena_walker' "$work/move.log" | tail -2)"
stepped=$(grep -m1 -E '^\* \[ai\] motor: arena_walker stepped ' "$work/move.log")
[[ "$stepped" =~ stepped\ ([0-9]+)\ steps,\ ([0-9]+)\ planned,\ ([0-9]+)\ landed,\ farthest\ ([0-9.]+)\ m\ off\ its\ landing,\ landings\ up\ to\ ([0-9.]+)\ m\ off\ the\ path$ ]] ||
  fail "the walker's steps logged otherwise: $stepped"
awk -v n="${BASH_REMATCH[1]}" -v p="${BASH_REMATCH[2]}" -v l="${BASH_REMATCH[3]}" -v off="${BASH_REMATCH[4]}" \
  -v path="${BASH_REMATCH[5]}" 'BEGIN { exit !(n >= 6 && p >= n - 1 && p <= n && l >= n - 2 && off <= 0.05 && path <= 0.1) }' ||
  fail "the walker's steps did not land on its path: $stepped"
walk_end=$(grep -m1 -E '^\* \[ai\] move: arena_walker ends goal type 4 at ' "$work/move.log")
[[ "$walk_end" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 0.7) }' ||
  fail "the walker's steps stopped short: $walk_end"
# Its halt, played after the goal's end, hands it back to its ground motor.
wait_for "$work/move.log" '^\* \[ai\] motor: arena_walker walks by its motor again$' 30 ||
  fail "the walker's motor did not come back after its steps"
# Its steps are its model's own step motions, each telling its motor which step it is as it begins:
# it sets off on the left foot, whose motion first tells "step_based_start" (the brain takes its
# step-planned motor), walks on by both and halts on either (no half cycle of the walk), the halt
# telling "step_based_stop" near its end, after which the walker is on its ground motor again.
told=$(grep -E "^\* \[ai\] motor: arena_walker's step \[" "$work/move.log")
[[ $(head -2 <<<"$told" | tr '\n' ';') == "* [ai] motor: arena_walker's step [idle2walk_l] tells [step_based_start];* [ai] motor: arena_walker's step [idle2walk_l] tells [idle2walk_l];" ]] ||
  fail "the walker did not set off on its own first step: $(head -2 <<<"$told" | tr '\n' ';')"
[[ $(tail -1 <<<"$told") =~ step\ \[walk2idle_[lr]\]\ tells\ \[step_based_stop\]$ ]] ||
  fail "the walker's steps did not end on its halt's stop event: $(tail -1 <<<"$told")"
stop_at=$(grep -n -m1 -E "^\* \[ai\] motor: arena_walker's step \[walk2idle_[lr]\] tells \[step_based_stop\]$" "$work/move.log" | cut -d: -f1)
again_at=$(grep -n -m1 -xF '* [ai] motor: arena_walker walks by its motor again' "$work/move.log" | cut -d: -f1)
(( stop_at < again_at )) || fail "the walker left its steps before its halt told it to"
(( $(grep -c -F 'step [walk2walk_l] tells [walk2walk_l]' <<<"$told") >= 2 &&
   $(grep -c -F 'step [walk2walk_r] tells [walk2walk_r]' <<<"$told") >= 2 )) ||
  fail "the walker did not walk on by its own steps: $(tr '\n' ';' <<<"$told")"
odd=$(grep -v -E "step \[(idle2walk_[lr]|walk2walk_[lr])\] tells \[\1\]$|step \[walk2idle_[lr]\] tells \[(walk2idle|step_based_stop)\]$|step \[idle2walk_[lr]\] tells \[step_based_start\]$" <<<"$told")
[[ -z "$odd" ]] || fail "a step of the walker told another step's event: $odd"
# Its body plays the graph's walk cycle while the steps carry it, and stands again after them.
steps_from=$(grep -n -m1 -xF '* [ai] motor: arena_walker walks by its steps' "$work/move.log" | cut -d: -f1)
moving_from=$(grep -n -m1 -xF 'NPC [arena_walker] animation event [move_start]' "$work/move.log" | cut -d: -f1)
[[ -n "$moving_from" ]] && (( moving_from > steps_from )) || fail "the walker's body did not walk with its steps"
wait_for "$work/move.log" '^NPC \[arena_walker\] animation event \[move_stop\]$' 30 ||
  fail "the walker's body did not stand after its steps"
# Its legs swing apart with the steps ("g_log_npc_pose 1") and come back alike once it stands.
steps_to=$(grep -n -m1 -E '^\* \[ai\] motor: arena_walker stepped ' "$work/move.log" | cut -d: -f1)
swing=$(sed -n "${steps_from},${steps_to}p" "$work/move.log" | legs_of arena_walker)
wait_for "$work/move.log" '^NPC \[arena_walker\] animation event \[stop_faded_in\]$' 30 ||
  fail "the walker's body did not fade back into standing"
stood_from=$(grep -n -m1 -xF 'NPC [arena_walker] animation event [stop_faded_in]' "$work/move.log" | cut -d: -f1)
for ((i = 0; i < 100; i++)); do
  stood=$(tail -n +"$stood_from" "$work/move.log" | legs_of arena_walker)
  [[ -n $stood ]] && break
  sleep 0.1
done
awk -v a="${stood:-99}" -v b="${swing:-0}" 'BEGIN { exit !(a < 3 && b >= 8) }' ||
  fail "the walker's legs do not swing with its steps (walking ${swing:-no pose}, standing after ${stood:-no pose} degrees)"
# The kid's one motor is the step-planned one: sent by "ai_move", it walks there by its steps,
# each one planned and landed where planned, then stands on its motor again.
wait_for "$work/move.log" '^\* \[ai\] motor: arena_kid walks by its steps$' 60 ||
  fail "the kid did not walk by its steps: $(grep -m3 -E 'arena_kid|ai_move arena_kid' "$work/move.log")"
wait_for "$work/move.log" '^\* \[ai\] motor: arena_kid stepped ' 60 ||
  fail "the kid's steps did not end: $(grep -F 'arena_kid' "$work/move.log" | tail -2)"
stepped=$(grep -m1 -E '^\* \[ai\] motor: arena_kid stepped ' "$work/move.log")
[[ "$stepped" =~ stepped\ ([0-9]+)\ steps,\ ([0-9]+)\ planned,\ ([0-9]+)\ landed,\ farthest\ ([0-9.]+)\ m\ off ]] &&
  awk -v n="${BASH_REMATCH[1]}" -v p="${BASH_REMATCH[2]}" -v l="${BASH_REMATCH[3]}" -v off="${BASH_REMATCH[4]}" \
    'BEGIN { exit !(n >= 2 && p >= n - 1 && p <= n && l >= n - 2 && off <= 0.05) }' ||
  fail "the kid's steps did not land where planned: $stepped"
kid_end=$(grep -m1 -E '^\* \[ai\] move: arena_kid ends goal type [0-9]+ at ' "$work/move.log")
[[ "$kid_end" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 0.7) }' ||
  fail "the kid's steps stopped short: $kid_end"
wait_for "$work/move.log" '^\* \[ai\] motor: arena_kid walks by its motor again$' 30 ||
  fail "the kid did not stand on its motor after its steps"
wait_for "$work/move.log" '^\* \[ai\] enemy: arena_npc_west_[ab] locks arena_npc_east at ' 60 ||
  fail "no west character locked the east one: $(grep -m3 -F '[ai] enemy' "$work/move.log")"
grep -qE '^\* \[ai\] enemy: arena_npc_west_[ab] sees arena_npc_east at ' "$work/move.log" ||
  fail "the west characters' enemy was never seen: $(grep -m3 -F '[ai] enemy' "$work/move.log")"
# The senses' script's enemy triggers on the west pair hear it from their brains, and the east
# character come within 12 m of them.
for line in 'arena senses: the west pair found their enemy' "arena senses: the west pair's enemy is close"; do
  wait_for "$work/move.log" "^${line}\$" 30 || fail "the enemy triggers did not hear: no '$line'"
done
# Their danger rose from none, and past uber alert once they locked their enemy: the threat trigger
# hears both from their brains.
for line in 'arena senses: the west pair feel a threat' 'arena senses: the west pair feel an uber threat'; do
  wait_for "$work/move.log" "^${line}\$" 30 ||
    fail "the threat trigger did not hear: no '$line' ($(grep -E '^\* \[ai\] mental: arena_npc_west_[ab] ' "$work/move.log" | tail -2 | tr '\n' ' '))"
done
# Each side locks on its own heavy update: on a busy machine the east one's may come a while later.
wait_for "$work/move.log" '^\* \[ai\] enemy: arena_npc_east locks arena_npc_west_[ab] at ' 60 ||
  fail "the east character locked neither west one: $(grep -m3 -F '[ai] enemy: arena_npc_east' "$work/move.log")"
# The east character's proximity listener hears of the enemy its memory holds; the two sides are
# hostile to each other, the west pair are not.
wait_for "$work/move.log" '^\* \[npc\] arena_npc_east: proximity event \[arena_npc_west_[ab]\] at [0-9]+\.[0-9]{2} m$' 30 ||
  fail "the east character's proximity listener heard nothing: $(grep -m2 -F '* [npc] arena_npc_east' "$work/move.log")"
grep -qE '^\* \[npc\] arena_npc_east: \[arena_npc_west_a\] hostile, out of reach, (not )?engaged$' "$work/move.log" ||
  fail "the east character is not hostile to the west: $(grep -m1 -F '* [npc] arena_npc_east: [' "$work/move.log")"
grep -qE '^\* \[npc\] arena_npc_west_a: \[arena_npc_west_b\] not hostile, out of reach, (not )?engaged$' "$work/move.log" ||
  fail "the west pair are hostile to each other: $(grep -m1 -F '* [npc] arena_npc_west_a: [' "$work/move.log")"
# In the network game the arena hosts, a forced hit the east character deals the second fighter
# shows its impact at the struck bone (the hit log's "g_log_hits 1" names the particles).
wait_for "$work/move.log" '^\* \[ai\] hit: arena_fighter_b takes a hit of 5\.0 from \[arena_npc_east\] from the console$' 30 ||
  fail "the east character's hit on the second fighter was not dealt: $(grep -F 'hit: arena_fighter_b' "$work/move.log")"
impact=$(grep -A3 -F '* [ai] hit: arena_fighter_b takes a hit of 5.0 from [arena_npc_east]' "$work/move.log" |
  grep -m1 -E '^\* \[bullets\] impact particles \[[^]]+\] started at ')
[[ "$impact" =~ at\ \((-?[0-9.]+)\ ([0-9.]+)\ (-?[0-9.]+)\)$ ]] ||
  fail "the hit on the second fighter showed no impact: $(grep -A3 -F 'hit: arena_fighter_b takes a hit of 5.0' "$work/move.log" | tr '\n' ';')"
# At the fighter's head bone, well above its feet.
awk -v y="${BASH_REMATCH[2]}" 'BEGIN { exit !(y > 1.0 && y < 2.2) }' || fail "the impact is not at the struck bone: $impact"
# An act binding the west pair puts the second in the first one's memory, both holding the act.
grep -qxF '* [npc] arena_npc_west_a: interaction with [arena_npc_west_b] bound, knows it, 1 bound' "$work/move.log" ||
  fail "the west pair's interaction did not bind: $(grep -F 'arena_npc_west_a: interaction' "$work/move.log")"
grep -qxF '* [ai] enemy: arena_npc_east'"'"'s senses run as jobs of the task pool' "$work/move.log" ||
  fail "the east character's senses did not run as the pool's jobs"
if grep -qE '^!G cannot lock enemy' "$work/move.log"; then fail "an enemy could not be locked"; fi
# "ai_log_vision 1": the first west character, at -8 5 and facing the dividing wall with the east
# character inside its view cone from the start (on a line by the doorway's edge, z = 1), sees it
# only through the doorway (x = 0, z -1..1) or once it is in the west room: the line to the side of
# its body nearest the doorway (a shoulder 0.35 m from where it stands: its sight takes points all
# over the body) passes inside the doorway. Its sight rides the vision jobs of the pool
# (up to a minute: the arena's many characters share the ray jobs, slowly under the sanitizers).
wait_for "$work/move.log" '^\* \[ai\] vision: arena_npc_west_a sees arena_npc_east$' 60 ||
  fail "the first west character's sight never took the east one: $(grep -m3 -F 'vision: arena_npc_west_a' "$work/move.log")"
# Its own sight, not its squad's: the second west character, running for its cover, may see the
# east one first from another angle and tell the squad, whose lock names the point it saw.
own_first_sight() {
  awk '/^\* \[ai\] enemy: arena_npc_west_b (sees|locks) arena_npc_east at / {
         p = $0; sub(/.* arena_npc_east at /, "", p); sub(/,.*/, "", p); told[p] = 1 }
       /^\* \[ai\] enemy: arena_npc_west_a sees arena_npc_east at / {
         p = $0; sub(/.* arena_npc_east at /, "", p); sub(/,.*/, "", p)
         if (!(p in told)) { print; exit } }' "$work/move.log"
}
first=""
for ((i = 0; i < 300 && ${#first} == 0; i++)); do
  first=$(own_first_sight)
  [[ -n $first ]] || sleep 0.1
done
[[ "$first" =~ standing\ at\ (-?[0-9.]+)\ -?[0-9.]+\ (-?[0-9.]+)$ ]] || fail "the first west character never saw its enemy: $first"
awk -v x="${BASH_REMATCH[1]}" -v z="${BASH_REMATCH[2]}" 'BEGIN {
    if (x <= 0) exit 0
    zc = 5 + (z - 5) * 8 / (x + 8); if (zc < 0) zc = -zc
    exit !(zc - 0.35 * 8 / (x + 8) < 1)
  }' || fail "the first west character saw the east one through the dividing wall: $first"
# Sight grows a little every pass, faster in light: of the objects one character sees at about the
# same distance (the dark posts, the lamp, the omni light's shade), a lit one grows full sooner in
# game time than a dark one.
lit_pairs() {  # "faster slower" over the pairs of one watcher's growths a metre apart, one lit, one dark
  grep -E "^\* \[ai\] vision: [a-z_]+'s sight of [a-z_]+ grew full in [0-9]+ ms over [0-9]+ passes at " "$work/move.log" |
    awk '{ w[NR] = $4; ms[NR] = $(NF - 9); m[NR] = $(NF - 3); l[NR] = $NF }
         END { for (i = 1; i <= NR; i++) for (j = 1; j <= NR; j++)
                 if (w[i] == w[j] && l[i] > l[j] + 0.5 && (m[i] - m[j]) ^ 2 < 2.25) { if (ms[i] < ms[j]) f++; else s++ }
               print f + 0, s + 0 }'
}
for ((i = 0; i < 300; i++)); do read -r faster slower <<<"$(lit_pairs)"; (( faster + slower > 0 )) && break; sleep 0.1; done
(( faster > slower )) ||
  fail "sight in light did not grow faster than in the dark ($faster faster, $slower slower): $(grep -F "'s sight of" "$work/move.log" | head -8 | tr '\n' ';')"
# "ai_watch": the first west character's look request of the east one's head fires once the east
# one has stayed in its line of sight for a fifth of a second (a line of sight, not yet a full
# sighting), once. The east one runs through the first one's fixed view cone in about two seconds,
# and its line of sight comes with the first ray pass after the doorway, which may be most of a
# second late: half a second held was missed on a fast machine.
grep -qxF '* [ai] vision: arena_npc_west_a watches arena_npc_east at its bone head' "$work/move.log" ||
  fail "the console's watch was not taken: $(grep -m2 -F 'ai_watch' "$work/move.log")"
wait_for "$work/move.log" '^\* \[ai\] vision: arena_npc_west_a has watched arena_npc_east for 200 ms$' 30 ||
  fail "the look request never fired: $(grep -F 'vision: arena_npc_west_a' "$work/move.log" | grep -v ' ray jobs$' | tail -3 | tr '\n' ';')"
taken_at=$(grep -n -m1 -xF '* [ai] vision: arena_npc_west_a watches arena_npc_east at its bone head' "$work/move.log" | cut -d: -f1)
fired_at=$(grep -n -m1 -F '* [ai] vision: arena_npc_west_a has watched arena_npc_east' "$work/move.log" | cut -d: -f1)
(( fired_at > taken_at )) || fail "the look request fired before it was taken"
(( $(grep -cF '* [ai] vision: arena_npc_west_a has watched arena_npc_east' "$work/move.log") == 1 )) ||
  fail "a look request without repeat fired more than once"
# A sight keeps what stays in its view: no character loses and sees again one object pass after
# pass (an expired record written again in the same pass is no loss).
flicker=$(grep -oE '^\* \[ai\] vision: [a-z_]+ loses [a-z_]+$' "$work/move.log" | sort | uniq -c | awk '$1 > 3 { print; exit }')
[[ -z "$flicker" ]] || fail "a sight keeps losing what it sees: $flicker"
# The brains' line-of-sight probes, on the pool, find the way to the enemy clear while it is in
# view and blocked once a wall or the pillar stands between; out of sight an enemy is believed
# where it was last known, away from where it has gone since.
wait_for "$work/move.log" "^\* \[ai\] enemy: arena_[a-z_]+'s line to arena_npc_east is clear, standing at " 30 ||
  fail "no probe found a clear line to the east character: $(grep -m3 -F 's line to' "$work/move.log")"
wait_for "$work/move.log" "^\* \[ai\] enemy: arena_[a-z_]+'s line to arena_npc_[a-z_]+ is blocked, standing at " 60 ||
  fail "no probe found a line blocked: $(grep -m3 -F 's line to' "$work/move.log")"
kept_belief() {
  grep -E '^\* \[ai\] enemy: arena_(npc_west|fighter)_[ab] believes arena_npc_east at ' "$work/move.log" |
    awk '{ n = split($0, w, " "); got = 0
           for (i = 1; i <= n; i++) { if (w[i] == "at" && !got) { bx = w[i+1]; bz = w[i+3]; got = 1 }
             if (w[i] == "standing") { sx = w[i+2]; sz = w[i+4] } }
           if ((bx - sx) ^ 2 + (bz - sz) ^ 2 > 1) found = 1 }
         END { exit !found }'
}
for ((i = 0; i < 100; i++)); do kept_belief && break; sleep 0.1; done
# Whether the walk west already took the east character out of a watcher's sight depends on the
# frame rate; sent back east through the doorway it leaves the first west character's sight and
# walks on past where it was last seen.
send_back_east() {
  type_line a i underscore m o v e space a r e n a underscore n p c underscore e a s t space 8 space 0 space minus 3 space 0 period 5
  sent_back=1
}
sent_back=0
if ! kept_belief; then
  send_back_east
  for ((i = 0; i < 600; i++)); do kept_belief && break; sleep 0.1; done
fi
kept_belief ||
  fail "no character kept its enemy's last known place once out of sight: $(grep -m3 -F ' believes arena_npc_east' "$work/move.log")"
# "ai_memory": what the first west character's memory holds of the east one it saw: its own sight
# (a capital marker), the name and a believed place. Its sight's record lasts while the east one
# stays in its view volume and two seconds after: parked in the west room behind the standing
# watcher, it is forgotten once the ask comes late (a slow machine types slowly), and is walked
# back east through the watcher's view and asked about again after its next sighting.
answers='^\* \[ai\] memory: arena_npc_west_a (knows|forgot): '
knows='^\* \[ai\] memory: arena_npc_west_a knows: V[^[]*\[arena_npc_east\][^{]*\{-?[0-9.]+;-?[0-9.]+;-?[0-9.]+\}'
for ((try = 0; try < 3; try++)); do
  asked=$(count_matching "$work/move.log" "$answers")
  sighted=$(count_matching "$work/move.log" '^\* \[ai\] vision: arena_npc_west_a sees arena_npc_east$')
  type_text "ai_memory arena_npc_west_a arena_npc_east"
  wait_more "$work/move.log" "$answers" "$asked" 30 ||
    fail "the console's memory ask was not answered: $(grep -m2 -F 'ai_memory' "$work/move.log")"
  grep -qE "$knows" "$work/move.log" && break
  ((sent_back)) || send_back_east
  wait_more "$work/move.log" '^\* \[ai\] vision: arena_npc_west_a sees arena_npc_east$' "$sighted" 60 || break
done
grep -qE "$knows" "$work/move.log" ||
  fail "the first west character's memory does not hold its own sight of the east one: $(grep -F '[ai] memory: arena_npc_west_a' "$work/move.log" | tr '\n' ';')"
# Out of its view again behind the dividing wall, the first west character loses the east one.
wait_for "$work/move.log" '^\* \[ai\] vision: arena_npc_west_a loses arena_npc_east$' 60 ||
  fail "the first west character never lost the east one: $(grep -F 'vision: arena_npc_west_a' "$work/move.log" | grep -v ' ray jobs$' | tail -3 | tr '\n' ';')"
# "ai_log_combat 1": the east room's fighters see the east character; the first decides on cover
# combat and locks a cover for it, the second, whose covers are off, fights in the open.
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_a locks cover arena_[a-z_]+$' 60 ||
  fail "the cover fighter locked no cover: $(grep -F 'combat: arena_fighter_a' "$work/move.log" | tail -3)"
# Its choice waited for its turn in the level's cover search queue.
grep -qxF "* [ai] combat: arena_fighter_a's cover search takes its turn in the level's queue" "$work/move.log" ||
  fail "the cover fighter's search did not go through the level's queue"
# In danger, not uber alert, it hides from its enemy, and the cover it found is the one it locked.
found=$(grep -m1 -E "^\* \[ai\] combat: arena_fighter_a's cover search by \"combat\" finds arena_[a-z_]+$" "$work/move.log")
locked=$(grep -m1 -E '^\* \[ai\] combat: arena_fighter_a locks cover ' "$work/move.log")
[[ -n "$found" && "${found##* }" == "${locked##* }" ]] ||
  fail "the cover fighter's search found no cover it locked: $(grep -F "arena_fighter_a's cover search by" "$work/move.log" | head -2)"
grep -qE '^\* \[ai\] combat: arena_fighter_a decides "cover: (too far|alert)"$' "$work/move.log" ||
  fail "the cover fighter chose no cover combat: $(grep -F 'combat: arena_fighter_a' "$work/move.log" | tail -3)"
grep -qxF '* [ai] combat: arena_fighter_b decides "common: cover disabled"' "$work/move.log" ||
  fail "the open fighter chose otherwise: $(grep -F 'combat: arena_fighter_b' "$work/move.log" | tail -3)"
# The squad's other open fighter stands on the rifleman's side of its line to the east character:
# the squad tells the rifleman its line of fire is blocked by that mate.
wait_for "$work/move.log" "^\\* \\[ai\\] combat: arena_fighter_b's line of fire is blocked by arena_fighter_c\$" 30 ||
  fail "the squad found no mate in the open fighter's line of fire: $(grep -F 'line of fire' "$work/move.log" | head -3)"
# The east room's gunner fights only from its post, enemy or not: its first decision gives the
# fight to its static combat, which holds the anchor its placement names.
wait_for "$work/move.log" '^\* \[ai\] combat: arena_gunner holds its anchor at 7\.00 0\.00 3\.50$' 30 ||
  fail "the gunner took no anchor: $(grep -F 'combat: arena_gunner' "$work/move.log" | tail -3)"
# The cover fighter's cover combat runs its way to the cover it locked: a ground path to a cover of
# its own region (never the platform's top, which no ground path reaches).
wait_for "$work/move.log" '^\* \[ai\] script: arena_fighter_a part_get_path_to_cover completes$' 30 ||
  fail "the cover fighter found no way to its cover: $(grep -F 'arena_fighter_a part_get_path_to_cover' "$work/move.log" | tail -2)"
! grep -qxF '* [ai] combat: arena_fighter_a locks cover arena_platform_top' "$work/move.log" ||
  fail "the cover fighter locked a cover no ground path reaches"
# There its cover task takes over and plays its cover actions in a pose the cover's firing
# positions give.
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_a at cover arena_[a-z_]+ plays (idle|reload|lookout|attack|throw|idle_force)_(sit|stand|up)_(left|right) in pose [0-5]$' 30 ||
  fail "the cover fighter fought from no cover: $(grep -F 'arena_fighter_a part_cover_action' "$work/move.log" | tail -2)"
# "ai_log_covers 1": each character's cover lock as the frame's cover step sees it. The cover script's
# west character and the cover fighter each lock one, and no cover is ever held by two at once.
wait_for "$work/move.log" '^\* \[ai\] cover: arena_fighter_a holds arena_[a-z_]+$' 30 ||
  fail "the cover fighter's lock was never seen: $(grep -F '[ai] cover:' "$work/move.log" | head -4 | tr '\n' ';')"
grep -qE '^\* \[ai\] cover: arena_npc_west_b holds arena_pillar_[a-z_]+$' "$work/move.log" ||
  fail "the cover script's lock was never seen: $(grep -F '[ai] cover: arena_npc_west_b' "$work/move.log" | head -2)"
! grep -qE '^!G cover .* held by both ' "$work/move.log" ||
  fail "two characters held one cover: $(grep -m1 -E '^!G cover .* held by both ' "$work/move.log")"
clash=$(grep -E '^\* \[ai\] cover: [a-z_]+ (holds|lets go) [a-z_?]+$' "$work/move.log" |
  awk '{ who = $4; c = $NF }
       $5 == "holds" { if ((c in by) && by[c] != who) { print c " by " by[c] " and " who; exit } by[c] = who }
       $5 == "lets" { if (by[c] == who) delete by[c] }')
[[ -z "$clash" ]] || fail "a cover was taken while another held it: $clash"
# "ai_hit": the console's heavy hit on the open fighter reaches its brain, whose flinch task plays
# a hit reaction over what its body does: a human answers with its kind's hit-reaction presets (the
# class record's combat block), one of those that match the hit's angle for its preset id.
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b is hit in zone [0-9]+, heavy damage$' 30 ||
  fail "the open fighter's brain took no heavy hit: $(grep -m3 -F 'arena_fighter_b' "$work/move.log")"
# The east character's light hit comes within the heavy one's interval: when that heavy reaction
# played it makes no second one, though its damage alone passes the class record's threshold; when
# the fighter's body could not play it, the interval holds nothing off and the hit reacts as heavy.
second=$(awk '/^\* \[ai\] combat: arena_fighter_b is hit in zone [0-9]+, heavy damage$/ { heavy = 1 }
              heavy && /^\* \[ai\] combat: arena_fighter_b could not react to its hit: the next one reacts at once$/ { unplayed = 1 }
              /^\* \[ai\] hit: arena_fighter_b takes a hit of 5\.0 from \[arena_npc_east\]/ { after = 1; next }
              after && /^\* \[ai\] combat: arena_fighter_b is hit in zone / { print (unplayed ? "unplayed " : "played ") $0; exit }' "$work/move.log")
case "$second" in
  played*', light damage' | played*', too soon to react' | unplayed*', heavy damage') ;;
  *) fail "the second hit on the open fighter did not follow the first one's reaction: ${second:-no reaction line}" ;;
esac
flinch='^\* \[ai\] combat: arena_fighter_b plays hit delta "delta_(small|big)_flinch" of preset [04]$'
# The run's first hits may land before the fighter's body can play a reaction; one that could not
# play holds off no later one, so one more heavy hit then flinches at once.
if ! wait_for "$work/move.log" "$flinch" 10; then
  type_text "ai_hit arena_fighter_b 40"
  wait_for "$work/move.log" "$flinch" 20 ||
    fail "the open fighter did not flinch: $(grep -F 'combat: arena_fighter_b' "$work/move.log" | tail -3)"
fi
# Its hits make it cry through its sound scheme set: an enemy's shot its pain (a heavy one at times
# its critical cry), a shot of one that is not its enemy its friendly pain.
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b cries (pain|critical|friendly_pain)$' 10 ||
  fail "the open fighter did not cry at its hits: $(grep -F 'combat: arena_fighter_b' "$work/move.log" | tail -3)"
# Their alarm follows what they sense ("ai_log_mental 1"): a west character rises from free when the
# east one comes into sight or hearing, or the noise of the open fighter's shots at it in the east
# room (the place it came from, or the rifle that made it) reaches them first, and stands in danger once it holds it as its enemy. The open fighter's
# grenade may fly among them before: they rise at it, with nothing to look at.
blast_alarm() {
  awk '/^\* \[dynamite\] 470 thrown by / { b = 1 }
       b && /^\* \[ai\] mental: arena_npc_west_[ab] free -> (disturbed|light alert|alert)$/ { ok = 1 }
       END { exit !ok }' "$work/move.log"
}
grep -qE '^\* \[ai\] mental: arena_npc_west_[ab] free -> (disturbed|light alert|alert|uber alert|danger), target (arena_npc_east at |\(a place\) at [1-9]|arena_fighter_b_ak_74 at [1-9])' "$work/move.log" ||
  blast_alarm ||
  fail "no west character was alarmed by the east one: $(grep -m3 -F '[ai] mental' "$work/move.log")"
# ... and turns its head to it ("ai_log_look 1"), having looked ahead before.
grep -qE '^\* \[ai\] look: arena_npc_west_[ab] looks at arena_npc_east at ' "$work/move.log" ||
  fail "no west character looked at the east one: $(grep -m3 -F '[ai] look: arena_npc_west' "$work/move.log")"
grep -qE '^\* \[ai\] look: arena_npc_west_[ab] looks ahead$' "$work/move.log" ||
  fail "no west character looked ahead at first: $(grep -m3 -F '[ai] look' "$work/move.log")"
# While nothing alarms them, the characters' idle glances take the arena's interest objects (the lamp,
# the crate and the barrel in the east room), which a worker gathers round them; a glance comes when
# an idle look picks one, which on a busy machine may be late in the run.
wait_for "$work/move.log" '^\* \[ai\] look: arena_[a-z_]+ looks at arena_(lamp|search_crate|barrel) at ' 30 ||
  fail "nobody glanced at the arena's interest objects: $(grep -F '[ai] look' "$work/move.log" | head -5)"
grep -qE '^\* \[ai\] mental: arena_npc_west_[ab] [a-z ]+ -> danger' "$work/move.log" ||
  fail "no west character came to danger: $(grep -F '[ai] mental: arena_npc_west' "$work/move.log" | tail -2)"
# In danger it breathes by its health through its own sound scheme player, from the set its
# record names: the first west character's "npc", the second's "npc_heavy".
grep -qE '^\* \[ai\] scheme: (arena_npc_west_a plays breath_[0-4] from "npc"|arena_npc_west_b plays breath_[0-4] from "npc_heavy")$' "$work/move.log" ||
  fail "no west character breathed in danger: $(grep -F '[ai] scheme' "$work/move.log" | head -3)"
grep -qE '^\* \[ai\] scheme: (arena_npc_west_a plays .* from "npc_heavy"|arena_npc_west_b plays .* from "npc")$' "$work/move.log" &&
  fail "a west character breathed from the other's set: $(grep -m1 -F '[ai] scheme' "$work/move.log")"
# A character startled out of calm says so from its own set ("fear"; the other moods' words are
# "alert", "found_enemy" and "lost_enemy"), before the new mood is logged.
awk '/^\* \[ai\] scheme: [a-z_]+ plays fear from "npc(_heavy)?"$/ { said[$4] = 1 }
     /^\* \[ai\] mental: [a-z_]+ free -> disturbed/ { if (said[$4]) ok = 1 }
     END { exit !ok }' "$work/move.log" ||
  fail "nobody startled out of calm said its fear: $(grep -m3 -E 'plays fear|free -> disturbed' "$work/move.log")"
# Coming to danger, each says so (speech activity 12). The first west character, which startles
# ("human_flags" bit 2), is alarmed from calm by the east one: its scare task takes control, plays
# its reaction (the graph's startle, asked for by the reaction's name) and ends it again.
grep -qE '^\* \[ai\] combat: arena_npc_west_[ab] says activity 12$' "$work/move.log" ||
  fail "no west character said anything coming to danger: $(grep -m2 -F 'says activity' "$work/move.log")"
wait_for "$work/move.log" '^\* \[ai\] combat: arena_npc_west_a is startled( close by| from afar)? \(intensity [123], reason [1-4]\)$' 30 ||
  fail "the first west character was not startled: $(grep -E 'arena_npc_west_a (is startled|keeps calm)|mental: arena_npc_west_a' "$work/move.log" | head -3)"
wait_for "$work/move.log" '^\* \[ai\] combat: arena_npc_west_a plays its scare "scary(_simple|_alert)"$' 30 ||
  fail "the startled character played no scare: $(grep -F 'arena_npc_west_a plays its scare' "$work/move.log")"
grep -qxF 'NPC [arena_npc_west_a] animation event [startle_done]' "$work/move.log" ||
  wait_for "$work/move.log" '^NPC \[arena_npc_west_a\] animation event \[startle_done\]$' 30 ||
  fail "the startled character's body did not play its startle: $(grep -F 'NPC [arena_npc_west_a] animation event' "$work/move.log" | tail -3)"
wait_for "$work/move.log" '^\* \[ai\] combat: arena_npc_west_a ends its scare ' 30 ||
  fail "the scare did not end: $(grep -F 'arena_npc_west_a' "$work/move.log" | grep -F scare | tail -2)"
# The open fighter fights its enemy in the open on its own: its open-combat task takes control,
# aims at the enemy (its look raises the weapon) and fires through its waits and walks, opening
# the brain's queue of the class's sizes and pauses (close or far by its enemy's distance); the
# weapon in its hands (its rifle, or the revolver it changes to) fires a burst of them, and every
# round counts on the NPC's three-bit shot counter. The short magazine runs low (or dry), and the
# brain reloads on its own, stopping the queue; 3.3 s later the weapon is full again.
# The east character walks through the fighters' room in a few seconds: when it has gone before
# the open fighter drew on it, it is sent back into their room, into the fighter's sight again.
if ! wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b opens a (close|far) fire queue of ' 30; then
  type_line a i underscore m o v e space a r e n a underscore n p c underscore e a s t space 8 space 0 space minus 3 space 0 period 5
fi
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b opens a (close|far) fire queue of ' 60 ||
  fail "the open fighter opened no fire queue: $(grep -E 'arena_fighter_b (opens|stops|look mode)' "$work/move.log" | tail -3)"
grep -qxF '* [ai] combat: arena_fighter_b look mode 1 (human_brain_unit::aim_begin)' "$work/move.log" ||
  fail "the open fighter did not aim: $(grep -F 'arena_fighter_b look mode' "$work/move.log" | tail -2)"
queue=$(grep -m1 -E '^\* \[ai\] combat: arena_fighter_b opens a ' "$work/move.log")
[[ "$queue" == *" close fire queue of 2-5 rounds every 300-800 ms" || "$queue" == *" far fire queue of 3-6 rounds every 500-1500 ms" ]] ||
  fail "the fire queue is not the class's: $queue"
# On a slow machine the east character may walk out of the fighter's sight before the magazine is
# spent: sent back into the room, it draws the fighter's fire again until the reload.
if ! wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b reloads with [0-9]+ of [0-9]+ rounds, "sc_reload"$' 40; then
  type_line a i underscore m o v e space a r e n a underscore n p c underscore e a s t space 8 space 0 space minus 3 space 0 period 5
fi
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b reloads with [0-9]+ of [0-9]+ rounds, "sc_reload"$' 60 ||
  fail "the open fighter did not reload its rifle: $(grep -F 'combat: arena_fighter_b' "$work/move.log" | tail -3)"
# Its magazine ran down before the reload: the senses' script's ammunition trigger heard it reach
# 5 rounds, and under 3 when the first reload began with fewer than 3.
wait_for "$work/move.log" "^arena senses: fighter b's magazine is down to 5\$" 10 ||
  fail "the ammunition trigger did not hear the magazine run down to 5"
reload=$(grep -m1 -E '^\* \[ai\] combat: arena_fighter_b reloads with [0-9]+ of [0-9]+ rounds' "$work/move.log")
if [[ "$reload" =~ reloads\ with\ [0-2]\ of ]]; then
  wait_for "$work/move.log" "^arena senses: fighter b's magazine is under 3\$" 10 ||
    fail "the ammunition trigger did not hear the magazine go under 3: $reload"
fi
counts=$(grep -oE '^\* \[ai\] combat: arena_fighter_b fires, shot counter [0-7]$' "$work/move.log" | awk '{ print $NF }' | tr -d '\n')
# However many rounds a loaded machine lets it fire before the log is read, they count on by one.
cycle=$(printf '12345670%.0s' $(seq 32))
((${#counts} >= 2)) && [[ "$cycle" == "$counts"* ]] ||
  fail "the shot counter did not count the burst's rounds one by one from 0: $counts"
# A queue open when the reload begins is stopped by it; the stop is logged just after the reload's
# line and may not be written yet when that line is. The queue may have stopped already (its
# enemy out of sight): then there is nothing to stop.
reload_stop() {  # prints "open" while an open queue waits for its stop, else "ok"
  grep -E '^\* \[ai\] combat: arena_fighter_b (opens a |stops its fire queue|reloads with )' "$work/move.log" | awk '
    !seen && / opens a / { open = 1 }
    !seen && / stops its / { open = 0 }
    !seen && / reloads with / { seen = 1; if (!open) { print "ok"; exit } next }
    seen && / stops its / { print "ok"; exit }
    END { if (seen) print "open" }' | head -1
}
for ((i = 0; i < 100; i++)); do [[ $(reload_stop) == ok ]] && break; sleep 0.1; done
[[ $(reload_stop) == ok ]] || fail "the reload did not stop the fire queue"
wait_for "$work/move.log" '^\* \[ai\] combat: arena_fighter_b has reloaded, ' 30 ||
  fail "the open fighter's reload did not end: $(grep -F 'combat: arena_fighter_b' "$work/move.log" | tail -3)"
reloaded=$(grep -m1 -F 'arena_fighter_b has reloaded, ' "$work/move.log")
[[ "$reloaded" =~ reloaded,\ ([0-9]+)\ of\ ([0-9]+)\ rounds$ ]] && ((BASH_REMATCH[1] >= BASH_REMATCH[2])) ||
  fail "the reload did not fill the magazine: $reloaded"
# Its rifle is the close-range weapon: with its enemy beyond 7 m in its open fight it changes to
# its stowed revolver as a combat action. The brain asks the body for action 6, the body's graph
# (whose combat actions are a fighter's of a combat type: the body took its "combat_type" 1) plays
# the reach and tells the action's start, and the action ends as the hands take the ranged weapon.
grep -qxF "* [ai] combat: arena_fighter_b's body takes combat_type 1" "$work/move.log" ||
  fail "the open fighter's body took no combat type: $(grep -m1 -F "arena_fighter_b's body" "$work/move.log")"
wait_for "$work/move.log" '^NPC \[arena_fighter_b\] takes its ranged weapon$' 30 ||
  fail "the open fighter changed no weapon: $(grep -E 'arena_fighter_b (begins combat|.s combat action)' "$work/move.log" | tail -2)"
change=$(grep -E "^(\* \[ai\] combat: arena_fighter_b( begins combat action|'s combat action) |NPC \[arena_fighter_b\] (takes its|animation event \[combat_action_))" "$work/move.log" |
  sed -E "s/.*(begins combat action 6|combat action 6 runs|combat action 6 ends|takes its [a-z-]+ weapon|combat_action_[a-z]+).*/\1/" |
  awk '/begins/ { s = "" } { s = s $0 "," } /takes its ranged/ { print s; exit }')
[[ "$change" == "begins combat action 6,combat_action_started,combat action 6 runs,combat action 6 ends,takes its ranged weapon," ]] ||
  fail "the weapon change ran otherwise: $change"
# The rifle carries a laser sight ("hud_anim_debug 1" tells its changes): dark while the fighter
# is calm, lit once its alarm rises with the rifle in its hands, its beam measured from the rifle
# along where it faces to the first wall, the back light there, under the spot's 12 m reach, its
# glint at the spot and its beam handed to the level; dark again (the beam taken back) once the
# revolver is in its hands.
sight='^\* \[laser\] arena_fighter_b_ak_laser: third-person '
wait_for "$work/move.log" "${sight}dark\$" 10 || fail "the fighter's laser did not go out with the rifle put away: $(grep -aE "$sight" "$work/move.log" | tail -2)"
awk -v p='* [laser] arena_fighter_b_ak_laser: third-person ' '/^\* \[ai\] mental: arena_fighter_b free -> / { alarmed = 1 }
  $0 == p "lit on arena_fighter_b_ak_74 held by arena_fighter_b" { if (alarmed) lit = 1; else early = 1 }
  $0 == p "dark" { dark = lit; exit }
  END { exit !(dark && !early) }' "$work/move.log" ||
  fail "the fighter's laser did not light after its alarm and go out after: $(grep -aE "${sight}|mental: arena_fighter_b" "$work/move.log" | head -4 | tr '\n' ';')"
beam=$(grep -m1 -aE "${sight}beam [0-9]" "$work/move.log")
awk '{ for (i = 1; i <= NF; ++i) if ($i == "beam") len = $(i + 1); else if ($i == "from") { fx = $(i + 1); fy = $(i + 2); fz = $(i + 3) }
       else if ($i == "towards") { dx = $(i + 1); dy = $(i + 2); dz = $(i + 3) } else if ($i == "at") { bx = $(i + 1); by = $(i + 2); bz = $(i + 3) } }
     function off(a, b) { return a > b ? a - b : b - a }
     END { exit !(len > 0.5 && len < 12 && off(bx, fx + dx * len) < 0.05 && off(by, fy + dy * len) < 0.05 && off(bz, fz + dz * len) < 0.05) }' <<<"$beam" ||
  fail "the fighter's laser beam is not measured to its back light: $beam"
# Others see the sight's glint (its record's flare) at the near light, facing along the beam.
glint=$(grep -m1 -aE "${sight}glint \"laser_glint\" at " "$work/move.log")
printf '%s\n%s\n' "$beam" "$glint" | awk 'function off(a, b) { return a > b ? a - b : b - a }
  NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "from") { fx = $(i + 1); fy = $(i + 2); fz = $(i + 3) }
            else if ($i == "towards") { dx = $(i + 1); dy = $(i + 2); dz = $(i + 3) } }
  NR == 2 { for (i = 1; i <= NF; ++i) if ($i == "at") { gx = $(i + 1); gy = $(i + 2); gz = $(i + 3) }
            else if ($i == "facing") { hx = $(i + 1); hy = $(i + 2); hz = $(i + 3) } }
  END { exit !(NR == 2 && gx != "" && off(gx, fx) < 0.02 && off(gy, fy) < 0.02 && off(gz, fz) < 0.02 &&
               off(hx, dx) < 0.02 && off(hy, dy) < 0.02 && off(hz, dz) < 0.02) }' ||
  fail "the fighter's laser showed no glint at its spot: ${glint:-none}"
# The beam went to the level while lit and came back from it once the sight was dark.
grep -qaE "${sight}beam handed to the level, [1-9][0-9]* level rays\$" "$work/move.log" ||
  fail "the fighter's laser gave the level no beam: $(grep -aE "${sight}beam" "$work/move.log" | head -2 | tr '\n' ';')"
grep -qaE "${sight}beam taken back, 1 of its rays gone, [0-9]+ level rays\$" "$work/move.log" ||
  fail "the fighter's dark laser left its beam with the level: $(grep -aE "${sight}beam" "$work/move.log" | tail -2 | tr '\n' ';')"
# Standing in the grenade place by its start with its enemy beyond the class's 8 m, the open fighter
# throws its one stick of dynamite: the brain finds the place, aims at the place its throw leads to
# that holds the enemy and none of its squad, announces the throw (the player's grenade timer
# starts), the body plays the lob and its "grenade" event sends the stick flying there, where it
# explodes. A busy fight may take the body's throw back a time or two before it lobs (under the
# sanitizers that is a couple of minutes).
wait_for "$work/move.log" '^NPC \[arena_fighter_b\] throws its grenade at \[arena_[a-z_]+\], [0-9.]+ m away$' 150 ||
  fail "the open fighter threw no grenade: $(grep -E 'arena_fighter_b (may throw|announces)|scr_cc_throw_grenade|Invalid grenage' "$work/move.log" | tail -3); its last lines: $(grep -aE 'arena_fighter_b' "$work/move.log" | grep -vE ' pose [0-9a-f]+, legs | limbs: ' | tail -12 | tr '\n' ';')"
throw=$(grep -E "^(\* \[ai\] combat: arena_fighter_b (may throw a grenade from|aims its grenade at|announces its grenade)|NPC \[arena_fighter_b\] (animation event \[throw_grenade_begin\]|throws its grenade)|\* \[dynamite\] 470 thrown by arena_fighter_b)" "$work/move.log" |
  sed -E 's/.*(may throw a grenade from [a-z_]+|aims its grenade at [a-z_]+|announces its grenade|throw_grenade_begin|throws its grenade at \[[a-z_]+\]|470 thrown by arena_fighter_b).*/\1/' | awk '!seen[$0]++' | tr '\n' ',')
place=$(grep -m1 -oE 'arena_fighter_b aims its grenade at arena_grenade_(drop|far)$' "$work/move.log" | awk '{ print $NF }')
[[ -n "$place" && "$throw" == "may throw a grenade from arena_grenade_east,aims its grenade at $place,announces its grenade,throw_grenade_begin,throws its grenade at [$place],470 thrown by arena_fighter_b," ]] ||
  fail "the grenade went otherwise: $throw"
dist=$(grep -m1 -oE 'arena_fighter_b\] throws its grenade at \[arena_[a-z_]+\], [0-9.]+' "$work/move.log" | awk '{ print $NF }')
# The class's 8 m to the enemy holds when the brain decides, and the place holds the enemy within
# its 3.5 m; the fighter may walk on a little while the body lobs (about a second of game time).
awk -v d="$dist" 'BEGIN { exit !(d >= 4) }' || fail "the grenade was thrown from within 4 m: $dist m"
wait_for "$work/move.log" '^\* \[explosive\] 470 exploded at ' 20 ||
  fail "the open fighter's grenade did not explode: $(grep -E '\[(dynamite|explosive)\] 470 ' "$work/move.log" | tail -2)"
# The fight speaks through the body's speech slots: the throw's alert (activity 22), and while it
# fires from its waits and walks, its firing line (7).
grep -qxF 'NPC [arena_fighter_b] takes speech activity 22 "alert"' "$work/move.log" ||
  fail "the open fighter's throw said no alert: $(grep -F 'arena_fighter_b] takes speech' "$work/move.log" | tail -3 | tr '\n' ';')"
grep -qxF 'NPC [arena_fighter_b] takes speech activity 7 "fire"' "$work/move.log" ||
  fail "the open fighter's fire said nothing: $(grep -F 'arena_fighter_b] takes speech' "$work/move.log" | tail -3 | tr '\n' ';')"
# Walking round its enemy while it aims, the open fighter leans toward where it looks (the turn
# from its walk to its look, in the class's full lean angles), and its body's "cc_lean" follows:
# when a lean ends, the body had taken it up on the lean's side.
took_lean() {
  grep -E '^\* \[ai\] combat: arena_fighter_b (leans -?[0-9.]+ toward|stops leaning)' "$work/move.log" | awk '
    / leans / { for (i = 1; i <= NF; i++) if ($i == "leans") t = $(i + 1) + 0 }
    / stops leaning / { b = $NF; sub(/\)$/, "", b); b += 0; if (t * b > 0 && (b > 0.001 || b < -0.001)) ok = 1; t = 0 }
    END { exit !ok }'
}
for ((i = 0; i < 600; i++)); do took_lean && break; sleep 0.1; done
took_lean ||
  fail "the open fighter's body did not lean toward its look: $(grep -E 'arena_fighter_b (leans|stops leaning)' "$work/move.log" | head -4 | tr '\n' ';')"
# The open fighter's shots alarm the others from afar: one that stays alert for 15 s and may search
# walks up to where it heard them (its approach task), running while far.
wait_for "$work/move.log" '^\* \[ai\] combat: arena_[a-z_]+ approaches its threat (running|walking slowly), ' 45 ||
  fail "nobody approached the shots: $(grep -E 'mental: arena_(walker|npc_east)' "$work/move.log" | tail -3)"
# The east room's search place is the east character's squad's alone (every other human squad is
# forbidden its cover group as the level starts): that squad sends it there to search, while no
# other squad leads a search.
wait_for "$work/move.log" '^\* \[ai\] search: arena_npc_east leads the search of arena_east to cover 34$' 30 ||
  fail "the east character was not sent to search: $(grep -F '[ai] search:' "$work/move.log" | head -3 | tr '\n' ';')"
! grep -E '^\* \[ai\] search: ' "$work/move.log" | grep -vE 'search: arena_searcher_(lead|left|right) ' | grep -qvF 'arena_npc_east' ||
  fail "another squad searched the east room's place: $(grep -E '^\* \[ai\] search: ' "$work/move.log" | grep -vE 'arena_npc_east|arena_searcher_' | head -2 | tr '\n' ';')"
# It runs while more than 10 m of path (or a bent one) lie ahead, and walks slowly nearer.
approach=$(grep -m1 -E '^\* \[ai\] combat: arena_[a-z_]+ approaches its threat ' "$work/move.log")
[[ "$approach" =~ threat\ (running|walking\ slowly),\ ([0-9.]+)\ m\ of\ path$ ]] &&
  { [[ ${BASH_REMATCH[1]} == running ]] || awk -v d="${BASH_REMATCH[2]}" 'BEGIN { exit !(d > 3 && d <= 10) }'; } ||
  fail "the approach took the wrong pace: $approach"
# The cover pair, alarmed by the fighters' shots they only hear, each lock a combat cover of their
# own against where the shots came from, and one fights from its cover: its attack script waits
# out its lookout there.
pair_lock() {  # name: the cover it locked
  grep -m1 -oE "^\* \[ai\] combat: $1 locks cover arena_[a-z_]+\$" "$work/move.log" | awk '{ print $NF }'
}
for who in arena_cover_a arena_cover_b; do
  wait_for "$work/move.log" "^\* \[ai\] combat: $who locks cover arena_[a-z_]+\$" 30 ||
    fail "$who locked no cover: $(grep -aE "$who('s cover search| part_find_lock_combat_cover)" "$work/move.log" | tail -3 | tr '\n' ';')"
done
[[ "$(pair_lock arena_cover_a)" != "$(pair_lock arena_cover_b)" ]] ||
  fail "the cover pair locked one cover: $(pair_lock arena_cover_a)"
wait_for "$work/move.log" '^\* \[ai\] script: arena_cover_[ab] part_attack_wait starts$' 60 ||
  fail "neither of the cover pair fought from its cover: $(grep -aE 'arena_cover_[ab] part_(get_path_to_cover|cover_action)' "$work/move.log" | tail -3 | tr '\n' ';')"
# The west room's three searchers, a squad of no side with search places of its own, hear the
# fighters' shots: the one nearest its threat leads the squad's search to one of its places (never
# the east room's), its walk between them begins, and the others near it follow as supporters (role
# 4 alone, the leader then 2; or 6 and 7; or 6 beside a 4 already there), each walking to its
# formation slot beside the leader (goal type 8).
searchers='arena_searcher_(lead|left|right)'
wait_for "$work/move.log" "^\* \[ai\] search: $searchers leads the search of arena_search to cover 3[56]\$" 60 ||
  fail "no searcher led its squad's search: $(grep -E "mental: $searchers" "$work/move.log" | tail -3 | tr '\n' ';')"
grep -E "^\* \[ai\] search: $searchers leads the search of " "$work/move.log" | grep -qvE 'of arena_search to cover 3[56]$' &&
  fail "a searcher searched another squad's place: $(grep -E "search: $searchers leads the search of " "$work/move.log" | grep -vE 'cover 3[56]$' | head -1)"
grep -E '^\* \[ai\] search: arena_npc_east leads the search of ' "$work/move.log" | grep -qvE 'to cover 34$' &&
  fail "the east character searched the searchers' places: $(grep -E 'search: arena_npc_east leads the search of ' "$work/move.log" | grep -v 'cover 34$' | head -1)"
wait_for "$work/move.log" "^\* \[ai\] search: $searchers leads a search \(role [12]\)\$" 60 ||
  fail "the searchers' search walk did not begin: $(grep -E "search: $searchers" "$work/move.log" | tail -3 | tr '\n' ';')"
wait_for "$work/move.log" "^\* \[ai\] search: $searchers takes search role [467]\$" 60 ||
  fail "no searcher followed the leader: $(grep -E "search: $searchers|mental: $searchers" "$work/move.log" | tail -4 | tr '\n' ';')"
roles=$(grep -oE "^\* \[ai\] search: $searchers takes search role [0-9]+\$" "$work/move.log" | awk '{ print $NF }' | tr -d '\n')
# A lone supporter's role 4 makes the leader's 2; a second supporter's 7 comes with a 6.
[[ $roles != *4* || $roles == *2* ]] && [[ $roles != *7* || $roles == *6* ]] ||
  fail "the searchers' roles were not handed out as a squad does: $roles"
wait_for "$work/move.log" "^\* \[ai\] move: $searchers goes to [-0-9. ]+, goal type 8, " 60 ||
  fail "no supporter walked to its slot beside the leader: $(grep -E "(move|search): $searchers " "$work/move.log" | tail -3 | tr '\n' ';')"
# 16-bit stereo at 44100 Hz: the last half second written holds the theme well above the
# neighbouring frequencies and the loading screen's 330 Hz.
E2E_TESTS="$(dirname "$0")" python3 - "$work/arena.raw" <<'PY' || fail "the arena's output holds no background music"
import array, math, os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
size = os.path.getsize(sys.argv[1]) & ~3
if size < rate * 4 * 2:
    sys.exit("only %d frames written" % (size // 4))
data = array.array('h')
with open(sys.argv[1], 'rb') as f:
    f.seek(size - rate * 2)
    data.frombytes(f.read(rate * 2))
part = data[0::2]
def level(hz):
    return tone_level(part, hz, rate)
theme = level(294)
floor = max(level(hz) for hz in (200, 330, 400, 600))
print("294 Hz: %.0f, neighbours: %.0f" % (theme, floor))
if not (theme > 300 and theme > 5 * floor):
    sys.exit("no theme above the neighbours")
PY
"$wm_close" "Orvel Nivra" || fail "no window to close (the walk)"
wait_exit "$game_pid" 60 || fail "the game did not quit (the walk)"
# Every voice the arena's brains name is a set of the sound library.
! grep -qF "Can't find sound scheme" "$work/move.log" ||
  fail "a brain's voice is not in the library: $(grep -m2 -F "Can't find sound scheme" "$work/move.log" | tr '\n' ' ')"
# The fighters speak their lines through the level's talk: first the danger line as they come to
# danger (1250 Hz), later the firing line as the open fighter fires (2750 Hz). A 0.6 s stretch of
# the output holds each tone far above its neighbours (the run's other sounds stay within 3 of
# them); the danger line's first stretch comes before the firing line's.
E2E_TESTS="$(dirname "$0")" python3 - "$work/arena.raw" <<'PY' || fail "the fighters' lines are not in the arena's output"
import array, os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
size = os.path.getsize(sys.argv[1]) & ~3
data = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data.frombytes(f.read(size))
# The left channel at a quarter of its rate: 11025 Hz keeps both tones.
rate = 44100 // 4
left = data[0::8]
win, step = int(rate * 0.6), rate // 5
def first_heard(hz):
    for i in range(0, len(left) - win, step):
        part = left[i:i + win]
        level = tone_level(part, hz, rate)
        if level < 50:
            continue
        floor = max(tone_level(part, n, rate) for n in (hz - 150, hz + 150, hz - 350, hz + 350))
        if level > 10 * floor:
            return i / rate
    return None
danger, firing = first_heard(1250), first_heard(2750)
print("danger line at %s s, firing line at %s s of %.1f s" % (danger, firing, len(left) / rate))
if danger is None or firing is None:
    sys.exit("a line was not heard")
if not danger < firing:
    sys.exit("the firing line came before the danger line")
PY
# The revolver it changed to has no first-person model: each pull of its fire queue fires at once
# from the revolver's own fire state and back to rest, chamber after chamber, never through the
# magazine's burst state (which has no hammer and would rest again without a shot).
revolver='^\* \[weapon\] arena_fighter_b_revolver: '
wait_for "$work/move.log" "${revolver}chamber 1 fired, [0-9] left\$" 30 ||
  fail "the fighter's revolver fired no second chamber: $(grep -aE "${revolver}(chamber|state)" "$work/move.log" | tail -4 | tr '\n' ';')"
grep -qaE "${revolver}chamber 0 fired, [0-9] left\$" "$work/move.log" || fail "the fighter's revolver did not fire its first chamber first"
grep -qaxF '* [weapon] arena_fighter_b_revolver: state 0 (e_idle) -> 67 ()' "$work/move.log" ||
  fail "the fighter's revolver fired from no fire state of its own"
grep -qaE "${revolver}state [0-9]+ \([a-z_]*\) -> 5 \(e_fire\)\$" "$work/move.log" &&
  fail "the fighter's revolver went into the magazine's burst state: $(grep -aE "${revolver}state [0-9]+ .* -> 5 " "$work/move.log" | head -2 | tr '\n' ';')"
# The open fighter suppresses: its enemy lost from strict sight a moment ago, beyond 5 m, it aims at
# where it last saw it (and fires there from its waits, as often as the fight gives it).
grep -qxF '* [ai] combat: arena_fighter_b aims at where it last saw its enemy' "$work/move.log" ||
  fail "the open fighter never aimed at its enemy's last seen place: $(grep -cF 'combat: arena_fighter_b' "$work/move.log") lines of its fight"
clean_log "$work/move.log" "the arena's walk"

printf 'g_god on\r\nai_log_move 1\r\nai_log_path 1\r\nai_log_scripts 1\r\nnpc_order arena_npc_west_b map -3 0 -6 3\r\nai_patrol arena_npc_west_a arena_patrol_a\r\nai_patrol arena_simple arena_simple_post_a\r\nai_cover_path arena_npc_east arena_platform_foot arena_platform_top\r\nai_move arena_npc_west_b -14.5 2.5 7 0.5\r\nai_log_motor 1\r\nai_sprint_move arena_walker -2 0 -8.5 0.5\r\nnpc_order arena_watcher follow arena_npc_west_a\r\n' > "$save_dir/patrol.cfg"
run_arena "$work/patrol.log" -cfg patrol.cfg -map 'demo\arena'
wait_for "$work/patrol.log" '^\* \[loader\] map loaded in ' 60 || fail "the arena did not load (the patrol)"
# "ai_sprint_move": the walker, its movement type set to sprint, runs its 7 m along the south wall
# on its ground motor's planned sprint, faster than its run and no faster than its sprint, its body
# moving on the graph's sprint.
wait_for "$work/patrol.log" '^\* \[ai\] motor: arena_walker sprinted ' 90 ||
  fail "the walker did not sprint: $(grep -F 'arena_walker' "$work/patrol.log" | tail -3)"
sprint=$(grep -m1 -E '^\* \[ai\] motor: arena_walker sprinted ' "$work/patrol.log")
run_top=$(grep -m1 -E '^\* \[ai\] motor: arena_walker walked ' "$work/patrol.log" | sed -n 's/.* of run \([0-9.]*\),.*/\1/p')
[[ "$sprint" =~ sprinted\ [0-9]+\ times\ for\ ([0-9.]+)\ s,\ top\ ([0-9.]+)\ m/s\ of\ sprint\ ([0-9.]+)$ ]] ||
  fail "the walker's sprint logged otherwise: $sprint"
awk -v t="${BASH_REMATCH[1]}" -v top="${BASH_REMATCH[2]}" -v most="${BASH_REMATCH[3]}" -v run="${run_top:-99}" \
  'BEGIN { exit !(t > 0.3 && top > run + 0.5 && top <= most + 0.001) }' ||
  fail "the walker's sprint was no sprint (run ${run_top:-none}): $sprint"
grep -qxF '* [ai] motor: arena_walker moves on [sprint]' "$work/patrol.log" ||
  fail "the walker's body did not move on its sprint"
echo "$sprint"
# The second west character's questions about a point a metre east of it, on the open floor: it lies
# on the AI map, free, in a straight line (and on from where that line ends, and without its own
# rings as filter) and the brain's probes reach it and come back; a route gets there, and so does
# one to the cover south of the pillar.
wait_for "$work/patrol.log" '^\* \[npc\] arena_npc_west_b: map at ' 30 || fail "the map questions were not answered"
map_line=$(grep -m1 -E '^\* \[npc\] arena_npc_west_b: map at ' "$work/patrol.log")
[[ "$map_line" =~ ^'* [npc] arena_npc_west_b: map at -3.00 0.00 -6.00: on map yes (-3.00 '-?[0-9.]+' -6.00), free yes, line yes, line on yes, plain line yes, probe yes, probe back yes, route yes, cover 3 reached'$ ]] ||
  fail "the AI map answered otherwise: $map_line"
# The east character's way from the platform's foot cover to its top cover: one link point through
# their region link, both covers held for it.
wait_for "$work/patrol.log" '^\* \[ai\] path: arena_npc_east to 12\.50 [0-9.]+ 5\.50: 2 waypoints, 1 link points, 2 covers held, ' 60 ||
  fail "no cover path over the platform's link: $(grep -m2 -E 'path: arena_npc_east|ai_cover_path' "$work/patrol.log")"
grep -m1 -E '^\* \[ai\] path: arena_npc_east to ' "$work/patrol.log"
# Then it walks round the low wall's covers from the west one ("ai_cover_walk", at most two covers
# within 15 m): to the east cover and back to the west one, both held on the way.
type_line a i underscore c o v e r underscore w a l k space a r e n a underscore n p c underscore e a s t space \
  a r e n a underscore l o w underscore w a l l underscore w e s t space 1 5 0 2
wait_for "$work/patrol.log" '^\* \[ai\] path: arena_npc_east to 4\.[0-9]+ [-0-9.]+ -[23]\.[0-9]+: [0-9]+ waypoints, 0 link points, 2 covers held, ' 60 ||
  fail "no walk round the low wall's covers: $(grep -m3 -E 'path: arena_npc_east|ai_cover_walk|arena_npc_east cannot' "$work/patrol.log" | tail -2)"
wait_for "$work/patrol.log" '^\* \[ai\] path: arena_npc_west_b to -14\.50 2\.50 7\.00: ' 60 ||
  fail "no path up the stairs: $(grep -m2 -F 'arena_npc_west_b' "$work/patrol.log")"
climb=$(grep -m1 -E '^\* \[ai\] path: arena_npc_west_b to -14\.50 2\.50 7\.00: ' "$work/patrol.log")
[[ "$climb" =~ :\ ([0-9]+)\ waypoints,\ [0-9]+\ link\ points,\ [0-9]+\ covers\ held,\ steps\ up\ to\ ([0-9.]+)\ m,\ climbs\ ([0-9.]+)\ m$ ]] ||
  fail "no path up the stairs: $climb $(grep -m2 -F 'arena_npc_west_b' "$work/patrol.log")"
awk -v n="${BASH_REMATCH[1]}" -v s="${BASH_REMATCH[2]}" -v c="${BASH_REMATCH[3]}" 'BEGIN { exit !(n >= 20 && s < 0.2 && c >= 2.2) }' ||
  fail "the path up the stairs is not stacked step by step: $climb"
echo "$climb"
# The order reaches the walker as a script's path: its brain's patrol path task takes it.
wait_for "$work/patrol.log" '^\* \[ai\] move: arena_npc_west_a plays the path from arena_patrol_a$' 60 ||
  fail "the walker's patrol path task did not take the path"
# The task runs its patrol script ("ai_log_scripts 1"): it joins the route at its first point, sets
# the patrol goal there and walks it through the brain's move part, waiting on the walk.
wait_for "$work/patrol.log" '^\* \[ai\] script: arena_npc_west_a part_get_patrol_path sets a patrol goal on arena_patrol_a$' 30 ||
  fail "the patrol task set no goal: $(grep -m3 -F 'script: arena_npc_west_a' "$work/patrol.log")"
grep -qxF '* [ai] script: arena_npc_west_a part_move_path starts' "$work/patrol.log" ||
  fail "the patrol task did not walk its path: $(grep -m3 -F 'script: arena_npc_west_a' "$work/patrol.log")"
# Round the pillar: each point in turn with its wait, then the first again.
waits() { grep -cE '^\* \[ai\] move: arena_npc_west_a waits [0-9]+ ms at patrol point arena_patrol_[a-d]$' "$work/patrol.log"; }
# A loaded machine walks slowly: each point reached gives the walker another 90 s for the next.
seen=0
for ((i = 0; i < 900 && seen < 5; i++)); do
  now=$(waits)
  ((now > seen)) && i=0
  seen=$now
  sleep 0.1
done
order=$(grep -oE '^\* \[ai\] move: arena_npc_west_a waits [0-9]+ ms at patrol point arena_patrol_[a-d]$' "$work/patrol.log" |
  sed -E 's/.*_([a-d])$/\1/' | tr -d '\n')
[[ "$order" == abcda* ]] ||
  fail "the patrol did not go round the pillar in order: $order ($(grep -F 'move: arena_npc_west_a' "$work/patrol.log" | tail -1))"
# Each wait ends at the point, within its tolerance.
while read -r line; do
  [[ "$line" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] || fail "no end: $line"
  awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 0.45) }' || fail "a patrol leg stopped short: $line"
done < <(grep -E '^\* \[ai\] move: arena_npc_west_a ends goal type 3 at ' "$work/patrol.log")
# The simple character's brain takes the same order into its own patrol task, which holds it over
# its idling.
wait_for "$work/patrol.log" '^\* \[ai\] move: arena_simple plays the path from arena_simple_post_a$' 60 ||
  fail "the simple character's patrol task did not take the path: $(grep -m3 -F 'arena_simple' "$work/patrol.log")"
wait_for "$work/patrol.log" '^\* \[ai\] arena_simple: task patrol$' 30 ||
  fail "the simple character's patrol task did not take over: $(grep -F '[ai] arena_simple: task' "$work/patrol.log")"
# Its squad puts it on the AI map, so it walks its beat: each post in turn, ending at the post.
wait_for "$work/patrol.log" '^\* \[ai\] move: arena_simple waits [0-9]+ ms at patrol point arena_simple_post_b$' 60 ||
  fail "the simple character did not walk its beat: $(grep -F 'move: arena_simple' "$work/patrol.log" | tail -2)"
beat=$(grep -oE '^\* \[ai\] move: arena_simple waits [0-9]+ ms at patrol point arena_simple_post_[ab]$' "$work/patrol.log" |
  head -2 | sed -E 's/.*_post_//' | tr -d '\n')
[[ $beat == ab ]] || fail "the simple character's beat was not post a, then post b: $beat"
while read -r line; do
  [[ "$line" =~ at\ (1[03]\.[0-9]+)\ [-0-9.]+\ -(9\.[0-9]+|8\.9[0-9]),\ ([0-9.]+)\ m\ from\ the\ goal$ ]] &&
    awk -v d="${BASH_REMATCH[3]}" 'BEGIN { exit !(d <= 0.45) }' || fail "a leg of the simple character's beat stopped short: $line"
done < <(grep -E '^\* \[ai\] move: arena_simple ends goal type 3 at ' "$work/patrol.log" | head -2)
# The watcher, told to follow the patrolling west character from the east room, finds its leader
# beyond its far distance, walks after it and, once it has caught up, finds it OK.
wait_for "$work/patrol.log" '^\* \[npc\] arena_watcher: follow \[arena_npc_west_a\] started, task "follow" script [0-9]+$' 30 ||
  fail "the watcher did not start following: $(grep -m2 -F 'arena_watcher' "$work/patrol.log" | tr '\n' ' ')"
wait_for "$work/patrol.log" '^\* \[ai\] escort: arena_watcher fires "leader far"$' 30 ||
  fail "the follower never found its leader far: $(grep -m3 -F 'escort: arena_watcher' "$work/patrol.log" | tr '\n' ' ')"
wait_for "$work/patrol.log" '^\* \[ai\] escort: arena_watcher fires "leader OK"$' 90 ||
  fail "the follower never caught up with its leader: $(grep -F 'escort: arena_watcher' "$work/patrol.log" | tail -2 | tr '\n' ' ')"
# Close to its leader it faces it: a leader more than 45 degrees off its facing is turned toward,
# the turn running until the body faces the point; one within them needs no turn.
wait_for "$work/patrol.log" '^\* \[ai\] script: arena_watcher part_follow_face_leader (turns toward|already faces) ' 30 ||
  fail "the follower did not face its leader: $(grep -F 'script: arena_watcher' "$work/patrol.log" | tail -3 | tr '\n' ' ')"
facing=$(grep -m1 -E '^\* \[ai\] script: arena_watcher part_follow_face_leader (turns toward|already faces) ' "$work/patrol.log")
echo "$facing"
if [[ "$facing" == *"turns toward"* ]]; then
  # The turn's own update ends it: the completion after the turn's line.
  turned_at=$(grep -n -m1 -F "$facing" "$work/patrol.log" | cut -d: -f1)
  done_before=$(head -n "$turned_at" "$work/patrol.log" | grep -cxF '* [ai] script: arena_watcher part_face_reasonable completes' || true)
  wait_more "$work/patrol.log" '^\* \[ai\] script: arena_watcher part_face_reasonable completes$' "$done_before" 30 ||
    fail "the follower's turn toward its leader did not end facing it"
fi
# The arena's escort script ("vs_signal arena_escort") sets the listener to lead the player and the
# watcher to follow it instead; they go on while the east character walks and vaults.
escort_from=$(($(wc -l <"$work/patrol.log") + 1))
type_text "vs_signal arena_escort"
wait_for "$work/patrol.log" '^\* \[ai\] move: arena_npc_east ends goal type 9 at ' 60 ||
  fail "the walk round the covers did not end: $(grep -F 'move: arena_npc_east' "$work/patrol.log" | tail -1)"
walked=$(grep -m1 -E '^\* \[ai\] move: arena_npc_east ends goal type 9 at ' "$work/patrol.log")
[[ "$walked" =~ at\ (4\.[0-9]+)\ [-0-9.]+\ (-[23]\.[0-9]+),\ ([0-9.]+)\ m\ from\ the\ goal$ ]] &&
  awk -v d="${BASH_REMATCH[3]}" 'BEGIN { exit !(d <= 0.6) }' || fail "the walk round the covers stopped short: $walked"
# From the west cover it vaults the low wall to the east one ("ai_cover_jump"), both covers held; a
# link starts only once its body takes the link's motion ("idle": the demo has no vault).
type_line a i underscore c o v e r underscore j u m p space a r e n a underscore n p c underscore e a s t space \
  a r e n a underscore l o w underscore w a l l underscore w e s t space \
  a r e n a underscore l o w underscore w a l l underscore e a s t
wait_for "$work/patrol.log" '^\* \[ai\] move: arena_npc_east jumps arena_low_wall_west -> arena_low_wall_east by "idle", 2 covers held$' 60 ||
  fail "no vault over the low wall: $(grep -E 'move: arena_npc_east|ai_cover_jump' "$work/patrol.log" | tail -2)"
# The hop leaves its default pose in the body's graph: turned as the east cover stands (the place
# from its enemy, when it has one), kept within the cover's radius.
pose=$(grep -m1 -E "^\* \[ai\] move: arena_npc_east's default pose: " "$work/patrol.log")
[[ "$pose" =~ ^'* [ai] move: arena_npc_east'"'"'s default pose: place '[a-z_]+', turn arena_low_wall_east, options 0x'[0-9A-F]{4}$ ]] ||
  fail "the vault left no default pose at the east cover: $pose"
wait_for "$work/patrol.log" '^\* \[ai\] move: arena_npc_east ends goal type 6 at ' 60 ||
  fail "the vault did not end: $(grep -F 'move: arena_npc_east' "$work/patrol.log" | tail -1)"
vaulted=$(grep -m1 -E '^\* \[ai\] move: arena_npc_east ends goal type 6 at ' "$work/patrol.log")
[[ "$vaulted" =~ at\ (5\.[0-9]+)\ [-0-9.]+\ (-[23]\.[0-9]+),\ ([0-9.]+)\ m\ from\ the\ goal$ ]] &&
  awk -v d="${BASH_REMATCH[3]}" 'BEGIN { exit !(d <= 0.6) }' || fail "the vault did not land at the east cover: $vaulted"
# The escort: the listener walks round the platform to the lead goal south of it and, with the
# player within its success distance there, calls the lead done, the script hearing it; the
# watcher, its leader now the player, finds it far, walks to it and finds it OK.
escorted() { tail -n +"$escort_from" "$work/patrol.log" >"$work/escort.log"; }
for ((i = 0; i < 600; i++)); do
  escorted
  grep -qxF 'arena escort: the leader succeeds' "$work/escort.log" && grep -qxF 'arena escort: the leader is OK' "$work/escort.log" && break
  sleep 0.1
done
grep -qxF 'arena escort: the leader succeeds' "$work/escort.log" ||
  fail "the lead never succeeded: $(grep -E 'arena_listener (part|goes|ends)|escort: arena_listener' "$work/escort.log" | tail -3 | tr '\n' ' ')"
(($(grep -cxF '* [ai] escort: arena_listener fires "succeed"' "$work/escort.log") == 1)) ||
  fail "the lead did not succeed once"
led=$(grep -m1 -E '^\* \[ai\] move: arena_listener ends goal type 4 at ' "$work/escort.log")
[[ "$led" =~ at\ (1[1-4]\.[0-9]+)\ [-0-9.]+\ ([0-3]\.[0-9]+),\ ([0-9.]+)\ m\ from\ the\ goal$ ]] &&
  awk -v d="${BASH_REMATCH[3]}" 'BEGIN { exit !(d <= 2.0) }' || fail "the leader did not walk to the lead goal: ${led:-no walk}"
succeeded_at=$(grep -n -m1 -F '* [ai] escort: arena_listener fires "succeed"' "$work/escort.log" | cut -d: -f1)
head -n "$succeeded_at" "$work/escort.log" | grep -qE '^\* \[ai\] move: arena_listener ends goal type 4 at ' ||
  fail "the lead succeeded before the leader reached its goal"
grep -qxF 'arena escort: the leader is OK' "$work/escort.log" ||
  fail "the watcher never caught up with the player: $(grep -E 'arena_watcher (goes|ends)|escort: arena_watcher' "$work/escort.log" | tail -3 | tr '\n' ' ')"
far_at=$(grep -n -m1 -xF 'arena escort: the leader is far' "$work/escort.log" | cut -d: -f1)
ok_at=$(grep -n -m1 -xF 'arena escort: the leader is OK' "$work/escort.log" | cut -d: -f1)
[[ -n $far_at ]] && ((far_at < ok_at)) || fail "the watcher found the player OK without finding it far first"
caught=$(tail -n +"$far_at" "$work/escort.log" | grep -m1 -E '^\* \[ai\] move: arena_watcher ends goal type 4 at ')
[[ "$caught" =~ at\ ([0-9.]+)\ [-0-9.]+\ ([0-9.]+),\ ([0-9.]+)\ m\ from\ the\ goal$ ]] &&
  awk -v x="${BASH_REMATCH[1]}" -v z="${BASH_REMATCH[2]}" 'BEGIN { d = sqrt((x - 15) ^ 2 + (z - 9) ^ 2); exit !(d <= 3.0) }' ||
  fail "the watcher did not end its walk beside the player: ${caught:-no walk}"
# The east room's watch group, idle so far, is set on the player ("vs_signal arena_watchmen"): each
# watchman takes the pack's circle at the group's radius, one attacks and the others wait on the
# ring, going round it or keeping their distance. The console's heavy hit kills the fourth: the
# pack turns aggressive, its three live members closing to the aggressive radius, each with its
# own quarter's spread, and they roar.
type_text "vs_signal arena_watchmen"
# Each joins at its brain's next think, which a loaded machine of two processors may put off for
# tens of seconds: all four must have joined within 90 s.
joined=""
for ((i = 0; i < 900; i++)); do
  joined=$(in_circle "$work/patrol.log")
  ((${#joined} == 4)) && break
  sleep 0.1
done
((${#joined} == 4)) ||
  fail "only watchmen '$joined' joined their pack's circle: $(grep -m3 -E 'arena_watchman_[a-d]|arena_watchmen' "$work/patrol.log" | tr '\n' ' ')"
# The west room's pack is set on the player as well ("vs_signal arena_darks"): its roles so far were
# all idle ones, so its hunt's roles are counted from here.
darks_from=$(($(wc -l <"$work/patrol.log") + 1))
type_text "vs_signal arena_darks"
for r in 3 2; do
  wait_for "$work/patrol.log" "^\\* \\[ai\\] arena_watchman_[a-d]: attack role $r\$" 30 ||
    fail "no watchman took role $r: $(grep -m4 -E 'arena_watchman_[a-d]: attack role' "$work/patrol.log" | tr '\n' ' ')"
done
wait_for "$work/patrol.log" '^\* \[ai\] arena_watchman_[a-d]: script scr_watchman_chase_enemy$' 30 ||
  fail "no watchman went for the player: $(grep -m4 -F ': script scr_' "$work/patrol.log" | tr '\n' ' ')"
wait_for "$work/patrol.log" '^\* \[ai\] arena_watchman_[a-d]: script (scr_monster_group_revolve|scr_watchman_hold_aloof)$' 30 ||
  fail "no watchman kept to the ring: $(grep -m4 -F 'arena_watchman' "$work/patrol.log" | grep -F script | tr '\n' ' ')"
# A watchman's call for reinforcements ("summon_wath", an event no demo motion carries, told by the
# console) reaches the arena's script through the pack's listeners once.
type_text "ai_anim_event arena_watchman_b summon_wath"
wait_for "$work/patrol.log" '^arena watchmen: get reinforcements$' 30 ||
  fail "the pack's call for reinforcements did not reach the script: $(grep -m3 -E 'summon_wath|reinforcements' "$work/patrol.log" | tr '\n' ' ')"
type_text "ai_hit arena_watchman_d 1000"
spreads=""
live=$(tr -d 'd' <<<"$joined")
for w in $(grep -o . <<<"$live"); do
  wait_for "$work/patrol.log" "^\\* \\[ai\\] arena_watchman_$w: pack mode 2, radius 4\\.00 m, spread " 60 ||
    fail "the pack did not turn aggressive for $w: $(grep -m3 -E 'arena_watchman_d|pack mode' "$work/patrol.log" | tr '\n' ' ')"
  spreads+="$(grep -m1 -E "^\\* \\[ai\\] arena_watchman_$w: pack mode 2" "$work/patrol.log" | sed -E 's/.* spread //') "
done
[[ $(tr ' ' '\n' <<<"$spreads" | grep -E '^(12|37|62|87)\.5$' | sort -u | wc -l) == ${#live} ]] ||
  fail "the live watchmen's spreads are not three quarters of four: $spreads"
grep -qE '^\* \[ai\] arena_watchman_d: pack mode' "$work/patrol.log" && fail "the dead watchman still took the pack's mode"
wait_for "$work/patrol.log" '^\* \[ai\] arena_watchman_[abc]: script scr_watchman_roar$' 30 ||
  fail "no watchman roared after the loss: $(grep -F 'arena_watchman' "$work/patrol.log" | grep -F script | tail -3 | tr '\n' ' ')"
# A dodge ("jump_new_avoid", an event no demo motion carries, told by the console) starts the
# watchman's avoid: to the side of the player by the side it stands on, else straight.
for try in 1 2 3; do
  type_text "ai_anim_event arena_watchman_b jump_new_avoid"
  wait_for "$work/patrol.log" '^\* \[ai\] arena_watchman_b: avoids, state (111|133|166)$' 5 && break
done
((try <= 3)) && grep -qE '^\* \[ai\] arena_watchman_b: avoids, state (111|133|166)$' "$work/patrol.log" ||
  fail "the watchman did not dodge: $(grep -F 'arena_watchman_b' "$work/patrol.log" | tail -2 | tr '\n' ' ')"
# The dead one's brain thinks on while its body falls, but it takes no part in the attack.
died_at=$(grep -an -m1 -F 'NPC [arena_watchman_d] dies' "$work/patrol.log" | cut -d: -f1)
[[ -n $died_at ]] || fail "watchman d did not die of the console's hit"
late_role=$(tail -n +"$died_at" "$work/patrol.log" | grep -m1 -E '^\* \[ai\] arena_watchman_d: attack role [1-9]$')
[[ -z $late_role ]] || fail "the dead watchman still took a role: $late_role"
(($(grep -cx 'arena watchmen: get reinforcements' "$work/patrol.log") == 1)) ||
  fail "one call for reinforcements told the script more than once"
# The pack hunts as one: one member attacks while the other two wait on its ring; later another
# member attacks, once the aggressor's period (the class's 3-6 s) is over as its combat task
# chooses again, or sooner when it comes nearer the player than the aggressor still far off.
dark_roles() { tail -n +"$darks_from" "$work/patrol.log" | grep -E '^\* \[ai\] arena_dark_[abc]: attack role [0-9]+$'; }
for ((i = 0; i < 600; i++)); do
  (($(dark_roles | wc -l) >= 3)) && break
  sleep 0.1
done
# Each member draws its role at its first think with the enemy: one attacks, and the two after it
# find themselves as far off as the aggressor and wait.
opening=$(dark_roles | head -3 | sed -E 's/.* //' | sort | tr -d '\n')
[[ $opening == 223 ]] || fail "the pack did not draw one aggressor and two on the ring: $(dark_roles | head -4 | tr '\n' ' ')"
first=$(dark_roles | grep -m1 -E 'attack role 3$' | sed -E 's/.*arena_dark_([abc]):.*/\1/')
next=""
for ((i = 0; i < 900; i++)); do
  next=$(dark_roles | grep -E 'attack role 3$' | grep -vF "arena_dark_$first:" | head -1)
  [[ -n $next ]] && break
  sleep 0.1
done
[[ -n $next ]] || fail "no other member attacked after $first: $(dark_roles | tr '\n' ' ')"
no_bad_moves "$work/patrol.log" "the patrol"
"$wm_close" "Orvel Nivra" || fail "no window to close (the patrol)"
wait_exit "$game_pid" 60 || fail "the game did not quit (the patrol)"
clean_log "$work/patrol.log" "the arena's patrol"

# Saved mid-walk: the east character on its way west; the load walks on to the goal.
printf 'g_god on\r\nai_log_move 1\r\nai_log_combat 1\r\nai_move arena_npc_east -10 0 2 0.5\r\nai_patrol arena_npc_west_a arena_patrol_a\r\nai_move arena_npc_west_b arena_search_crate 0.5\r\nnpc_order arena_npc_east scheme npc_heavy\r\n' > "$save_dir/save.cfg"
run_arena "$work/save.log" -cfg save.cfg -map 'demo\arena'
wait_for "$work/save.log" '^\* \[ai\] move: arena_npc_east goes to ' 60 || fail "no walk to save"
# The second west character walks to the crate in the east room ("ai_move" to an entity): its
# brain places the goal on the map beside the crate, and the path bends through the doorway.
wait_for "$work/save.log" '^\* \[ai\] move: arena_npc_west_b goes to 6\.00 0\.50 2\.00, goal type 1, [2-9][0-9]* waypoints$' 60 ||
  fail "no walk to the crate: $(grep -m2 -E 'move: arena_npc_west_b|ai_move' "$work/save.log")"
# The cover fighter holds its cover when the game is saved, and holds it again once loaded.
wait_for "$work/save.log" '^\* \[ai\] combat: arena_fighter_a locks cover ' 30 || fail "no cover held to save"
# The east character's sound scheme, changed in play from its record's "npc", goes into the save.
wait_for "$work/save.log" '^\* \[npc\] arena_npc_east: sound scheme "npc_heavy"$' 30 ||
  fail "the east character's scheme was not changed: $(grep -m1 -F 'arena_npc_east: sound scheme' "$work/save.log")"
# The watch group, set on the player, circles it when the game is saved.
type_text "vs_signal arena_watchmen"
# Each joins at its brain's next think; the save is not held back for the last of them (the east
# character's walk must still be under way): the load checks those that joined before it.
wait_for "$work/save.log" "^\\* \\[ai\\] arena_watchman_[a-d]: joins the pack's circle, mode 1, orbit 15\\.00 m\$" 15 ||
  fail "no watchman circled for the save: $(grep -m3 -F 'arena_watchman' "$work/save.log" | tr '\n' ' ')"
# The west room's pack is set on the player too and is saved hunting him: its member attacking
# and the two on the ring go into the save.
type_text "vs_signal arena_darks"
for r in 3 2; do
  wait_for "$work/save.log" "^\\* \\[ai\\] arena_dark_[abc]: attack role $r\$" 30 ||
    fail "the pack did not hunt for the save: $(grep -m4 -E 'arena_dark_[abc]: attack role' "$work/save.log" | tr '\n' ' ')"
done
# The kid sets off by its steps across the east room just before the save, so the save takes it
# on its way.
type_text "ai_move arena_kid 8 0 -8.5 0.5"
wait_for "$work/save.log" '^\* \[ai\] move: arena_kid goes to 8\.00 0\.00 -8\.50, goal type [0-9]+, ' 30 ||
  fail "the kid did not set off before the save: $(grep -E 'arena_kid|ai_move arena_kid' "$work/save.log" | tail -2)"
circled=$(in_circle "$work/save.log")
((${#circled} == 4)) || echo "NOTE: watchmen $circled circled before the save"
type_line a d d underscore s a v e underscore c b
wait_for "$work/save.log" '^\*SL: content_open: Ulmar_auto_save \[write\]' 60 || fail "the walk was not saved"
grep -qE '^\* \[ai\] move: arena_kid saves goal type [0-9]+ at 8\.00 0\.00 -8\.50, ' "$work/save.log" ||
  fail "the save holds no walk of the kid: $(grep -F 'move: arena_kid' "$work/save.log" | tail -2)"
saved=$(grep -m1 -E '^\* \[ai\] move: arena_npc_east saves goal type 4 at -10\.00 0\.00 2\.00, [1-9][0-9]* waypoints$' "$work/save.log")
[[ -n "$saved" ]] || fail "the save holds no walk: $(grep -F 'move: arena_npc_east' "$work/save.log" | tail -2)"
# The save took the walk while it went on: an end logged before the goal was saved fails. A slow
# machine may finish the walk while the file is still being written, after the goal was taken.
saved_at=$(grep -n -m1 -E '^\* \[ai\] move: arena_npc_east saves goal type 4 at ' "$work/save.log" | cut -d: -f1)
ended_at=$(grep -n -m1 -E '^\* \[ai\] move: arena_npc_east ends goal type 4 at ' "$work/save.log" | cut -d: -f1)
[[ -n "$ended_at" && "$ended_at" -lt "$saved_at" ]] && fail "the walk ended before its save"
"$wm_close" "Orvel Nivra" || fail "no window to close (the save)"
wait_exit "$game_pid" 60 || fail "the game did not quit (the save)"
grep -qF "could not be written" "$work/save.log" && fail "the walk's save failed"
printf 'ai_log_move 1\r\nai_log_motor 1\r\nai_log_combat 1\r\nnpc_order arena_npc_east tasks\r\nnpc_order arena_npc_east scheme\r\nai_log_scripts 1\r\nai_script arena_fighter_b arena_enter_cover\r\n' > "$save_dir/load.cfg"
run_arena "$work/load.log" -cfg load.cfg -map 'demo\arena' -save auto_save
# The loaded character's brain keeps one combat task, behind its last resort: the load read the
# combat task's state back into the task its attach made.
wait_for "$work/load.log" '^\* \[npc\] arena_npc_east: tasks script, flinch, .*, do_nothing, combat idle$' 60 ||
  fail "the loaded brain's tasks: $(grep -m1 -F 'arena_npc_east: tasks' "$work/load.log")"
# The loaded brain breathes from the set it was saved with, not its record's.
wait_for "$work/load.log" '^\* \[npc\] arena_npc_east: sound scheme "npc_heavy"$' 30 ||
  fail "the loaded scheme: $(grep -m1 -F 'arena_npc_east: sound scheme' "$work/load.log")"
# The pack loads back with the game, its locked enemy with it, and hunts on: one member attacks
# and the other two wait on the ring.
for d in a b c; do
  wait_for "$work/load.log" "^\\* \\[ai\\] arena_dark_$d: attack role [23]\$" 30 ||
    fail "the loaded pack's $d did not hunt on: $(grep -m3 -E 'arena_dark|DARK|Failed to load' "$work/load.log")"
done
wait_for "$work/load.log" '^\* \[ai\] arena_dark_[abc]: attack role 3$' 30 ||
  fail "no loaded member of the pack attacked: $(grep -E 'arena_dark_[abc]: attack role' "$work/load.log" | tr '\n' ' ')"
# The watchmen load back with their types and the pack's mode and orbit they were saved in, and
# go on hunting the player.
for w in $(grep -o . <<<"$circled"); do
  t=1
  [[ $w == a ]] && t=2
  grep -qxF "* [ai] arena_watchman_$w: loads type $t, mode 1, orbit 15.00 m" "$work/load.log" ||
    fail "watchman $w did not load its pack's state: $(grep -m2 -E "arena_watchman_$w|Failed to load" "$work/load.log")"
done
wait_for "$work/load.log" '^\* \[ai\] arena_watchman_[a-d]: attack role 3$' 30 ||
  fail "no loaded watchman went for the player: $(grep -m3 -F 'arena_watchman' "$work/load.log" | tr '\n' ' ')"
# The loaded dark child keeps its interest in the toy.
wait_for "$work/load.log" '^\* \[ai\] arena_darkchild: task fb_interest_task$' 30 ||
  fail "the loaded dark child lost its interest: $(grep -m3 -E 'arena_darkchild|Failed to load' "$work/load.log")"
wait_for "$work/load.log" '^\* \[ai\] move: arena_npc_east loads goal type 4 at -10\.00 0\.00 2\.00, [1-9][0-9]* waypoints$' 60 ||
  fail "the walk did not load: $(grep -m1 -E 'move: arena_npc_east|Failed to load' "$work/load.log")"
wait_for "$work/load.log" '^\* \[ai\] move: arena_npc_east ends goal type 4 at ' 120 ||
  fail "the loaded walk did not arrive: $(grep -F 'move: arena_npc_east' "$work/load.log" | tail -1)"
end=$(grep -m1 -E '^\* \[ai\] move: arena_npc_east ends goal type 4 at ' "$work/load.log")
[[ "$end" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 0.6) }' ||
  fail "the loaded walk stopped short: $end"
# The kid, saved on its way, walks on by its steps after the load and lands where it was going.
wait_for "$work/load.log" '^\* \[ai\] move: arena_kid loads goal type [0-9]+ at 8\.00 0\.00 -8\.50, ' 60 ||
  fail "the kid's walk did not load: $(grep -m2 -E 'arena_kid|Failed to load' "$work/load.log")"
wait_for "$work/load.log" '^\* \[ai\] motor: arena_kid walks by its steps$' 30 ||
  fail "the loaded kid did not walk on by its steps: $(grep -F 'arena_kid' "$work/load.log" | head -3)"
wait_for "$work/load.log" '^\* \[ai\] motor: arena_kid stepped ' 60 ||
  fail "the loaded kid's steps did not end: $(grep -F 'arena_kid' "$work/load.log" | tail -2)"
kid_end=$(grep -m1 -E '^\* \[ai\] move: arena_kid ends goal type [0-9]+ at ' "$work/load.log")
[[ "$kid_end" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 0.7) }' ||
  fail "the loaded kid's steps stopped short: $kid_end"
stepped=$(grep -m1 -E '^\* \[ai\] motor: arena_kid stepped ' "$work/load.log")
[[ "$stepped" =~ stepped\ ([1-9][0-9]*)\ steps ]] || fail "the loaded kid took no step: $stepped"
# The walk to the crate ends beside it: before the save, or, saved on its way, after the load.
crate=$(grep -m1 -E '^\* \[ai\] move: arena_npc_west_b ends goal type 1 at ' "$work/save.log")
if [[ -z "$crate" ]]; then
  wait_for "$work/load.log" '^\* \[ai\] move: arena_npc_west_b ends goal type 1 at ' 60 ||
    fail "the walk to the crate did not end: $(grep -E 'move: arena_npc_west_b' "$work/load.log" | tail -2)"
  crate=$(grep -m1 -E '^\* \[ai\] move: arena_npc_west_b ends goal type 1 at ' "$work/load.log")
fi
[[ "$crate" =~ ,\ ([0-9.]+)\ m\ from\ the\ goal$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 0.6) }' ||
  fail "the walk to the crate stopped short: $crate"
no_bad_moves "$work/load.log" "the loaded walk"
# A walker sent onto the spot where the east character now stands runs into it and pushes it
# aside to a free point next to its way; the pushed one eases there and its push ends.
type_line a i underscore m o v e space a r e n a underscore n p c underscore w e s t underscore b space \
  minus 1 0 space 0 space 2 space 0 period 3
wait_for "$work/load.log" '^\* \[ai\] move: arena_npc_west_b pushes arena_npc_east aside to -?[0-9.]+ [-0-9.]+ -?[0-9.]+$' 90 ||
  fail "the walker did not push the one in its way: $(grep -F 'move: arena_npc_west_b' "$work/load.log" | tail -2)"
wait_for "$work/load.log" '^\* \[ai\] move: arena_npc_east ends its push [0-9.]+ m from its point$' 30 ||
  fail "the pushed character's push did not end"
# The patrol saved with it goes on round the pillar: its task and its wait at a point come back,
# and the walker waits at two points more.
lwaits() { grep -cE '^\* \[ai\] move: arena_npc_west_a waits [0-9]+ ms at patrol point arena_patrol_[a-d]$' "$work/load.log"; }
for ((i = 0; i < 1200 && $(lwaits) < 2; i++)); do sleep 0.1; done
[[ $(lwaits) -ge 2 ]] ||
  fail "the loaded patrol did not go on: $(grep -F 'move: arena_npc_west_a' "$work/load.log" | tail -2)"
grep -qE '^\* \[ai\] combat: arena_fighter_a loads holding cover [0-9]+, search state [02]$' "$work/load.log" ||
  fail "the cover fighter's brain came back without its cover: $(grep -m2 -F 'combat: arena_fighter' "$work/load.log")"
grep -qE '^\* \[ai\] combat: arena_fighter_b loads holding no cover, search state 0$' "$work/load.log" ||
  fail "the open fighter's brain did not come back: $(grep -m2 -F 'combat: arena_fighter' "$work/load.log")"
# A script forces the open fighter into the gallery's cover: it enters it, holds and locks it, and
# its next decision is cover combat although its own covers are off.
wait_for "$work/load.log" '^\* \[ai\] script: arena_fighter_b part_enter_cover completes$' 30 ||
  fail "the open fighter did not enter its forced cover: $(grep -F 'arena_fighter_b part_enter_cover' "$work/load.log" | tail -2)"
grep -qxF '* [ai] combat: arena_fighter_b holds forced cover arena_gallery' "$work/load.log" ||
  fail "the open fighter holds no forced cover: $(grep -F 'arena_fighter_b' "$work/load.log" | grep -F cover | tail -2)"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_b decides "cover: alert"$' 30 ||
  fail "the forced cover did not turn the open fighter to cover combat: $(grep -F 'combat: arena_fighter_b decides' "$work/load.log" | tail -2)"
# A script sends the watcher to fight from its post 3 m east along the wall, enemy or not: it
# keeps its place beside the post, its next decision raises static combat, and the task walks it
# back to the post.
type_text "vs_signal arena_static_combat"
wait_for "$work/load.log" '^arena static: the watcher holds its post$' 30 ||
  fail "the static-combat script did not run: $(grep -F 'arena_watcher' "$work/load.log" | tail -2)"
grep -qxF '* [ai] combat: arena_watcher keeps its place beside entity 1950 within 2.00 m, held by enemies within 12.00 m' "$work/load.log" ||
  fail "the watcher took no anchor: $(grep -F 'combat: arena_watcher' "$work/load.log" | tail -2)"
grep -qxF '* [ai] combat: arena_watcher may fight from its place, without an enemy too' "$work/load.log" ||
  fail "the watcher may not fight from its place: $(grep -F 'combat: arena_watcher' "$work/load.log" | tail -2)"
wait_for "$work/load.log" '^\* \[ai\] script: arena_watcher part_static_find_return_path completes$' 30 ||
  fail "the watcher did not go back to its post: $(grep -F 'arena_watcher' "$work/load.log" | tail -3)"
# A bullet of the gatling on the west room's floor overpowers the cover fighter wherever it stands:
# it reels, saying it falls as the motion begins and that it rises once it has played (a hit as its
# walk ends too: the walk's stop does not take the reel's place).
type_text "ai_hit arena_fighter_a 5 from arena_gatling"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a is hit in zone [0-9]+, overpowered$' 30 ||
  fail "the gatling's bullet did not overpower the cover fighter: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a says activity 54$' 30 ||
  fail "the overpowered fighter did not fall: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -3)"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a says activity 55$' 30 ||
  fail "the overpowered fighter did not rise: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -3)"
# The body's wounded events move the brain's wounded state: the cover fighter laid down lies (and
# fires lying), and
# once its time to lie has passed it dies of its wounds by the lying timeout; the open fighter told
# it is dying is so at once and lives on, and a hit then lets its death animation go.
type_text "npc_order arena_fighter_a event wounded_lie_start"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a'"'"'s wounded state 0 -> 4 on "wounded_lie_start"$' 30 ||
  fail "the cover fighter did not lie down: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
# Lying down, it opens its class's lying fire queue.
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a opens a lying fire queue of [0-9]+-[0-9]+ rounds every ' 10 ||
  fail "the fighter laid down opened no lying queue: $(grep -F 'arena_fighter_a opens' "$work/load.log" | tail -2)"
type_text "npc_order arena_fighter_a event wounded_lie"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a'"'"'s wounded state 4 -> 5 on "wounded_lie"$' 30 ||
  fail "the cover fighter did not lie: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
type_text "npc_order arena_fighter_b event wounded_die"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_b'"'"'s wounded state 0 -> 6 on "wounded_die"$' 30 ||
  fail "the open fighter is not dying: $(grep -F 'arena_fighter_b' "$work/load.log" | tail -2)"
# A hit while it is dying lets its death animation go.
type_text "ai_hit arena_fighter_b 5"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_b is hit while dying: its death animation lets go$' 30 ||
  fail "the dying fighter's hit kept its death animation: $(grep -F 'arena_fighter_b' "$work/load.log" | tail -2)"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a dies of its wounds, dying motion die_wounded_lie_(timeout|near_enemy)$' 60 ||
  fail "the lying fighter did not die of its wounds: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
grep -qF 'arena_fighter_b dies of its wounds' "$work/load.log" && fail "the dying fighter died of its wounds"
# Its death is cried through its set (a quiet one, having never been hurt in a fight), and its
# senses end once their last job has run.
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a cries (silent_death|death) at its death$' 10 ||
  fail "the fighter's death was not cried: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
wait_for "$work/load.log" '^\* \[ai\] combat: arena_fighter_a'"'"'s senses end with its death$' 10 ||
  fail "the dead fighter's senses ran on: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
# The senses' script's revival trigger stands the fallen fighter up again two seconds on.
wait_for "$work/load.log" '^NPC \[arena_fighter_a\] is brought back to life, health 1\.0$' 10 ||
  fail "the revival trigger did not bring the fighter back: $(grep -F 'arena_fighter_a' "$work/load.log" | tail -2)"
# Whole again, it does not die of the wound it died of (its old time to die came within a second).
sleep 2
back_at=$(grep -an -m1 -F 'NPC [arena_fighter_a] is brought back to life' "$work/load.log" | cut -d: -f1)
tail -n +"$back_at" "$work/load.log" | grep -qF 'arena_fighter_a dies of its wounds' &&
  fail "the revived fighter died of its old wounds"
# A gatling bullet in the chest kills the revived fighter, whose graph stands it again, and flings
# it back from there (the graph's upper-body death of an overpowering kill); one in the watcher's
# shin knocks its legs from under it.
type_text "ai_hit arena_fighter_a 1000 spine from arena_gatling"
type_text "ai_hit arena_watcher 1000 shin_l from arena_gatling"
wait_for "$work/load.log" '^NPC \[arena_fighter_a\] death motion \[die_hard_upper_body\] requested: playing$' 30 ||
  fail "the overpowering kill did not throw the chest: $(grep -F 'NPC [arena_fighter_a] death motion' "$work/load.log" | tail -1)"
wait_for "$work/load.log" '^NPC \[arena_watcher\] death motion \[die_hard_lower_body\] requested: playing$' 30 ||
  fail "the overpowering kill did not knock the legs away: $(grep -F 'NPC [arena_watcher] death motion' "$work/load.log" | tail -1)"
"$wm_close" "Orvel Nivra" || fail "no window to close (the load)"
wait_exit "$game_pid" 60 || fail "the game did not quit (the load)"
grep -qxF 'igame::internal_load - Ulmar_auto_save' "$work/load.log" ||
  fail "the auto save was not the one loaded: $(grep -m1 -F 'internal_load' "$work/load.log")"
# The arena's characters read their class records whole, the combat block among them.
for log in move save load; do
  grep -qF '#!G class parameters' "$work/$log.log" &&
    fail "a class record stopped short ($log): $(grep -m1 -F '#!G class parameters' "$work/$log.log")"
done
grep -qE '! Failed to load save|^!G \[arena_(npc|fighter)_|is cut short|^! archive_stream:|cannot be loaded' "$work/load.log" &&
  fail "the arena did not read back whole: $(grep -m1 -E '! Failed to load save|^!G \[arena_(npc|fighter)_|is cut short|^! archive_stream:|cannot be loaded' "$work/load.log")"
clean_log "$work/load.log" "the loaded walk"
echo "PASS"
