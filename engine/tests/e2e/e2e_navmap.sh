#!/usr/bin/env bash
# End-to-end run of the arena with "ai_log_nav 1": its first character's parameters make the level's
# AI map from the navigation files contentc built, which is logged once with its cells, shapes,
# obstacle polygon and connections; each character then stands on the map, and the path from the
# first west character to the east one goes round through the doorway, longer than the straight
# line between them, and their regions are linked through the doorway's obstacle polygon while it
# is open; the frames' apply step gives each its kit agent and personal obstacles. The path-finding
# kit reports no error, and the map goes with the level when the game quits. Before it the yard
# runs with "ai_log_covers 1": it loads its four covers and the cover types, and each of its three
# people's first cover search answers the cover nearest it; the arena loads its seventeen covers and
# its people find theirs; its wall crawler settles on her wall cover, chooses another of hers by her
# script and is loaded back on her wall. The arena's first configured character builds the 250 built-in AI
# scripts, once. By the player's start a watcher facing it sees it fully within 3 s of game time,
# and a listener with its back to it hears it jump 5.5 m behind, is alarmed and turns its head to it;
# both brains come back with the saved arena. A script wakes the walker and strolls it to a random
# place nearby. In the save run the console's "vs_signal arena_ai_blocks" starts the arena's AI
# blocks: the cover escape refuses the bare prop, the prop stands on the AI map as an obstacle once
# (a second activation says it is there already), and the mental-state trigger asked for the
# walker's state finds it calm (unless the fighters alarmed it first); the walker's brain takes the
# script's state, has no running melee attack to lock, slows its walk and is out of cover; the
# second fighter changes to its ranged weapon, and the walker, without two, never does; the walker
# keeps a named property, the prop none. The
# senses' script hears from the brains the west pair find their enemy, the watcher see the player
# and the listener hear it. Last in the save run the player, put back before the watcher and made
# its enemy by the senses' script, is locked, puts the watcher in danger and draws its look; the
# player's own jump is heard by the listener behind it; a save loaded in place brings both back
# as they were. Then, stood close in front of the loaded watcher, the player draws its melee blow:
# its reach query meets him, its brain chooses a blow, starts it and ends it with its script's
# part. The player's own brain thinks with its few tasks, in danger, with the player's sight.
# The exploding monster south of the player wakes, runs at it and blows up, heard through SDL's
# disk driver.
# usage: e2e_navmap.sh <orvel-nivra> <wm_close> <demo content folder> <x_keys>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
x_keys=$4
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 421 460 320x256

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
# Every game of the run draws at the lowest quality: its checks read the logs alone, and the
# cheaper frames keep the brains' pace beside another run on two processors.
printf 'r_quality_level 0\r\nai_log_covers 1\r\n' > "$user_dir/covers.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -cfg covers.cfg -map 'demo\yard') >"$work/yard.log" 2>&1 &
pids+=("$!")
yard_pid=${pids[-1]}
wait_for "$work/yard.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
grep -qxF '* [ai] covers: 4 covers, 15 types, 0 combat covers' "$work/yard.log" ||
  fail "the yard's covers and the cover types were not loaded: $(grep -m1 -F '* [ai] covers:' "$work/yard.log")"
# Each person's search over the running level's covers, nearest first within 20 m.
for want in 'yard_npc_guard takes cover 1 "door_east" of type "wall" at 1.00 0.00 2.00' \
            'yard_npc_worker takes cover 0 "door_west" of type "wall" at -1.00 0.00 -2.00' \
            'yard_npc_sentry takes cover 2 "ledge" of type "low" at -18.00 0.00 8.00'; do
  wait_for "$work/yard.log" "^\* \[ai\] covers: ${want}\$" 30 ||
    fail "no cover search answered: $want ($(grep -F "${want%% *}" "$work/yard.log" | grep -m1 -F 'covers:'))"
done
"$wm_close" "Orvel Nivra" || fail "no window to close the yard"
wait_exit "$yard_pid" 60 || fail "the yard did not quit"
clean_log "$work/yard.log" "the yard's covers"

# The arena hosts its network game on a port of its own, not the default another run may hold.
printf 'net_port %s\r\nr_quality_level 0\r\nai_log_nav 1\r\nai_log_covers 1\r\nai_log_groups 1\r\nai_group_obstacle arena_west door_a 1\r\nai_log_mental 1\r\nai_log_look 1\r\nai_log_vision 1\r\nai_noise -6 0 4 7\r\nai_noise 0 0 0 7 arena_toy\r\nai_noise -5 0 3 7 arena_gone_emitter\r\nai_noise 15 0 9 2 arena_player\r\nai_hit arena_harpy 1000\r\ng_log_ice 1\r\nai_log_scripts 1\r\nai_script arena_nosalis arena_nosalis_choose\r\nai_script arena_walker arena_stroll\r\n' "$(free_port)" > "$user_dir/navmap.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/arena.raw" \
   "$game" -cfg navmap.cfg -map 'demo\arena') >"$work/arena.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
wait_for "$work/arena.log" '^\* \[loader\] map loaded in ' 60 || fail "the arena did not load"
# The first configured character builds the built-in AI scripts, once for the whole run.
[[ $(grep -cxF '* [ai] scripts: 250 built-in scripts, 1289 parts' "$work/arena.log") == 1 ]] ||
  fail "the built-in scripts were not built once: $(grep -m1 -F '[ai] scripts:' "$work/arena.log")"
if grep -q '^cannot create host \[SERVER\]' "$work/arena.log"; then
  echo "SKIP: the network port is taken on this machine"
  exit 77
fi
grep -qxF '^ai_log_nav 1' "$work/arena.log" || fail "the configuration did not switch the map log on"
map_line='^\* \[ai\] nav map content\\maps\\demo\\arena\\: [1-9][0-9]* cells, 3 shapes, 1 obstacle polygons, [1-9][0-9]* connections$'
grep -qE "$map_line" "$work/arena.log" || fail "the arena's AI map was not made from its files"
[[ $(grep -cE '^\* \[ai\] nav map content' "$work/arena.log") == 1 ]] || fail "the AI map was made more than once"
for npc in arena_npc_west_a arena_npc_west_b arena_npc_east; do
  grep -qE "^\* \[ai\] nav map: $npc stands in cell [0-9]+, region [0-9]+$" "$work/arena.log" ||
    fail "$npc does not stand on the AI map"
done
region() { grep -m1 -E "^\* \[ai\] nav map: $1 stands" "$work/arena.log" | sed -E 's/.*region ([0-9]+)$/\1/'; }
[[ $(region arena_npc_west_a) == "$(region arena_npc_west_b)" ]] || fail "the west room is not one region"
[[ $(region arena_npc_west_a) != "$(region arena_npc_east)" ]] || fail "the doorway's polygon does not part the rooms"
path=$(grep -m1 -E '^\* \[ai\] nav map path arena_npc_west_a -> arena_npc_east: ' "$work/arena.log")
[[ -n "$path" ]] || fail "no path was asked from the west room to the east"
[[ "$path" =~ :\ ([0-9]+)\ points,\ ([0-9]+)\.[0-9]\ m$ ]] || fail "no path from the west room to the east: $path"
# Straight from (-8, 5) to (8, -3) is 17.9 m; through the doorway at x = 0, z -1..1 it bends.
(( BASH_REMATCH[1] >= 3 && BASH_REMATCH[2] >= 17 && BASH_REMATCH[2] < 30 )) || fail "the path does not go through the doorway: $path"
# The rooms' regions are joined through the doorway's obstacle polygon while the polygon is open.
r_west=$(region arena_npc_west_a) r_east=$(region arena_npc_east)
grep -qxF "* [ai] nav map regions $r_west -> $r_east: linked with the obstacle polygons open, unlinked with them closed" \
  "$work/arena.log" || fail "the rooms' regions are not linked through the doorway alone"
# The platform has no stairs: with every obstacle polygon closed its region and the floor's are
# joined through its covers' region links alone, each way.
for link in 'arena_platform_foot -> arena_platform_top' 'arena_platform_top -> arena_platform_foot'; do
  grep -qE "^\* \[ai\] nav map cover link $link: regions [0-9]+ -> [0-9]+, linked through it, unlinked without it\$" \
    "$work/arena.log" || fail "the platform is not joined through its cover link $link: $(grep -m1 -F "cover link $link" "$work/arena.log")"
done
# The frame's apply step puts each character's kit agent in the characters' set, with its eight
# personal obstacles around it; the simple character's squad gives it its own.
for npc in arena_npc_west_a arena_npc_west_b arena_npc_east arena_simple; do
  wait_for "$work/arena.log" "^\* \[ai\] nav map: $npc has its kit agent and 8 personal obstacles$" 30 ||
    fail "$npc has no kit agent with its personal obstacles after the apply step"
done
# The squads: the west pair joins "arena_west", the east one "arena_east". The west group closes the
# doorway's item for itself alone: its members' map queries no longer reach the east room while the
# east group's still reach the west. The registry runs once a frame: between two of its lines 20
# updates apart, both after the loading screen closed, the level has updated 20 times too. While
# the loading screen waits the registry runs every frame but the level does not count, for as
# many frames as the screen stays up.
for j in 'arena_npc_west_a joins "arena_west" as member 0 of 1' 'arena_npc_west_b joins "arena_west" as member 1 of 2' \
         'arena_npc_east joins "arena_east" as member 0 of 1'; do
  grep -qxF "* [ai] group: $j" "$work/arena.log" || fail "no squad: $j"
done
# The simple character and the kid walk each in a squad of its own; the west room's pack of three
# hunts as one group of its own, and so do the east room's watchmen.
for j in 'arena_simple joins "arena_simples"' 'arena_kid joins "arena_kids"'; do
  grep -qxF "* [ai] group: $j as member 0 of 1" "$work/arena.log" ||
    fail "no squad of its own: $j: $(grep -m1 -F "${j%% *}" "$work/arena.log")"
done
for d in a b c; do
  grep -qE "^\* \[ai\] group: arena_dark_$d joins \"arena_darks\" as member [0-2] of [1-3]\$" "$work/arena.log" ||
    fail "the pack's $d is in no squad: $(grep -m1 -F "arena_dark_$d" "$work/arena.log")"
done
# The east room's four watchmen make one watch group; the exploding monster is in a squad of its own.
grep -qxF '* [ai] group: arena_ameba joins "arena_amebas" as member 0 of 1' "$work/arena.log" ||
  fail "the exploding monster is in no squad: $(grep -m1 -F 'arena_ameba' "$work/arena.log")"
for w in a b c d; do
  grep -qE "^\* \[ai\] group: arena_watchman_$w joins \"arena_watchmen\" as member [0-3] of [1-4]\$" "$work/arena.log" ||
    fail "watchman $w is in no watch group: $(grep -m1 -F "arena_watchman_$w" "$work/arena.log")"
done
# Their brains, updated every frame, think once the level has run five updates.
for npc in arena_npc_west_a arena_npc_west_b arena_npc_east; do
  wait_for "$work/arena.log" "^\* \[ai\] brain: $npc thinks at level update ([5-9]|[1-9][0-9]+), [0-9]+ ms after the last" 30 ||
    fail "$npc's brain did not think: $(grep -m1 -F "brain: $npc" "$work/arena.log")"
done
wait_for "$work/arena.log" '^\* \[ai\] group "arena_west" switches "door_a" on: done$' 30 ||
  fail "the west group did not close the doorway: $(grep -m1 -F 'switches "door_a"' "$work/arena.log")"
for w in arena_npc_west_a arena_npc_west_b; do
  grep -qxF "* [ai] group \"arena_west\": $w -> arena_npc_east unlinked" "$work/arena.log" ||
    fail "$w still reaches the east room through its group's closed doorway"
  grep -qxF "* [ai] group \"arena_east\": arena_npc_east -> $w linked" "$work/arena.log" ||
    fail "the east group lost its way to $w through a door only the west group closed"
done
# Nineteen squads (the nosalises hunt as a pack of their own) until the exploding monster's goes
# with it.
first_running='^\* \[ai\] groups: registry update [1-9][0-9]*0 at level update [1-9][0-9]*, 1[89] groups$'
wait_for "$work/arena.log" "$first_running" 120 || fail "the groups' registry did not run while the level ran"
from=$(grep -m1 -E "$first_running" "$work/arena.log" | sed -E 's/.* registry update ([0-9]+) at .*/\1/')
wait_for "$work/arena.log" "^\\* \\[ai\\] groups: registry update $((from + 20)) at level update [0-9]+, 1[89] groups\$" 120 ||
  fail "the groups' registry did not run 20 frames after update $from"
level_at() { grep -m1 -E "^\* \[ai\] groups: registry update $1 at " "$work/arena.log" | sed -E 's/.* level update ([0-9]+),.*/\1/'; }
(( $(level_at $((from + 20))) - $(level_at "$from") == 20 )) ||
  fail "the registry update is not once a frame: $(level_at "$from") to $(level_at $((from + 20)))"
# The arena's covers (three grenade covers, four the wall crawler's, seven the lurker's lairs with
# their lookouts and ways in and out, two respawn points, the east squad's search place and the
# searchers' two), five of them combat covers, and the types load clean, and its people find covers
# in their rooms.
grep -qxF '* [ai] covers: 37 covers, 15 types, 5 combat covers' "$work/arena.log" ||
  fail "the arena's covers were not loaded: $(grep -m1 -F '* [ai] covers:' "$work/arena.log")"
# As the level starts every human squad but the east character's is forbidden the east room's
# search place, and every human squad but the searchers' their places in the west room.
for squad in arena_west arena_walkers arena_watch arena_gunners arena_fighters arena_covers arena_search; do
  wait_for "$work/arena.log" "^\* \[ai\] group: $squad's cover group \"arena_east_search\" allowed no, forbidden yes\$" 10 ||
    fail "$squad was not forbidden the east room's search place"
done
for squad in arena_west arena_walkers arena_watch arena_gunners arena_fighters arena_covers arena_east; do
  wait_for "$work/arena.log" "^\* \[ai\] group: $squad's cover group \"arena_west_search\" allowed no, forbidden yes\$" 10 ||
    fail "$squad was not forbidden the searchers' places"
done
grep -qE '^!AI covers file|^#!invalid|^!AI cover types damaged' "$work/arena.log" && fail "the arena's covers were refused"
for npc in arena_npc_west_a arena_npc_west_b arena_npc_east; do
  wait_for "$work/arena.log" "^\* \[ai\] covers: $npc takes cover [0-9]+ \"arena_" 30 ||
    fail "$npc found no cover of the arena"
done
# The wall crawler settles on the wall cover she stands by, on one of its sides, and her script's
# choice walks her cover links to another of her places and locks it.
wait_for "$work/arena.log" '^\* \[ai\] arena_nosalis: clings to her wall cover, state [23], cover 13 "arena_nf_wall_a"$' 30 ||
  fail "the wall crawler did not settle on her wall: $(grep -m1 -F 'arena_nosalis' "$work/arena.log")"
grep -qxF '* [ai] arena_nosalis: range attack 5.0-15.0 m, escape 0.20' "$work/arena.log" ||
  fail "the wall crawler's class block was not read: $(grep -F 'arena_nosalis:' "$work/arena.log" | head -3)"
wait_for "$work/arena.log" '^\* \[ai\] arena_nosalis: chooses cover 1[456] "arena_nf_[a-z_]+" from cover 13, state [23]$' 30 ||
  fail "the wall crawler chose no cover: $(grep -F 'arena_nosalis' "$work/arena.log" | tail -1)"
# A hit on her wall: she escapes (her six actions cool down) or, as a rule, goes into her crit there.
"$x_keys" "Orvel Nivra" grave || fail "no console key"
for k in a i underscore h i t space a r e n a underscore n o s a l i s space 0 period 5 Return grave; do
  "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"
done
wait_for "$work/arena.log" '^\^ai_hit arena_nosalis 0\.5$' 30 || fail "the console did not take the hit on the wall crawler"
wait_for "$work/arena.log" '^\* \[ai\] arena_nosalis: (crit on her wall, state [23]|escapes, her actions wait 5000 ms)$' 30 ||
  fail "the wall crawler did not react to the hit: $(grep -F 'arena_nosalis' "$work/arena.log" | tail -2 | tr '\n' ' ')"
# A shot near the west pair: both hear it (the west room, within the shot's 22.5 m) and choose its
# place as their danger, the east character hears it through the doorway farther off or not at all.
wait_for "$work/arena.log" '^\* \[ai\] noise "st_shot" at -6\.0 0\.0 4\.0$' 60 || fail "the noise was not made"
for npc in arena_npc_west_a arena_npc_west_b; do
  wait_for "$work/arena.log" "^\* \[ai\] memory: $npc hears \"st_shot\" at -6\.0 0\.0 4\.0, power 0\.[0-9]+$" 30 ||
    fail "$npc did not hear the shot: $(grep -m1 -F "memory: $npc" "$work/arena.log")"
  # The squad shares what its members hear: the first to hear it may hand the place to the other
  # before that one's own hearing, and then the other's danger stands there without a sense of its own.
  wait_for "$work/arena.log" "^\* \[ai\] memory: $npc's danger is at -6\.0 0\.0 4\.0 \((heard)?\), squad mask [1-9][0-9]*$" 30 ||
    fail "$npc does not remember the shot's place: $(grep -F "memory: $npc" "$work/arena.log" | tail -1)"
done
# A shot that follows the dark child's toy is heard where the toy is, not where it was typed; one
# whose emitter is gone is heard by nobody (a sourceless sound would pass for the player's).
wait_for "$work/arena.log" '^\* \[ai\] noise "st_shot" at 0\.0 0\.0 0\.0, following arena_toy$' 60 ||
  fail "the followed noise was not made: $(grep -F '[ai] noise' "$work/arena.log" | tail -2)"
wait_for "$work/arena.log" '^\* \[ai\] noise "st_shot" at -5\.0 0\.0 3\.0, following arena_gone_emitter \(gone\)$' 60 ||
  fail "the gone emitter's noise was not made: $(grep -F '[ai] noise' "$work/arena.log" | tail -2)"
for npc in arena_npc_west_a arena_npc_west_b; do
  wait_for "$work/arena.log" "^\* \[ai\] memory: $npc hears \"st_shot\" at -3\.0 [0-9.]+ 5\.0, power 0\.[0-9]+$" 30 ||
    fail "$npc did not hear the toy's shot at the toy: $(grep -F "memory: $npc hears" "$work/arena.log" | tail -2)"
  wait_for "$work/arena.log" "^\* \[ai\] memory: $npc does not hear \"st_shot\": its source is gone$" 30 ||
    fail "$npc heard a shot whose emitter is gone: $(grep -F "memory: $npc" "$work/arena.log" | tail -2)"
done
grep -qE '^\* \[ai\] memory: arena_npc_[a-z_]+ hears "st_shot" at -5\.0 0\.0 3\.0' "$work/arena.log" &&
  fail "a shot whose emitter is gone was heard: $(grep -m1 -F 'at -5.0 0.0 3.0' "$work/arena.log")"
# The watcher by the player's start, facing it 10 m off, sees it fully within 3 s of game time.
wait_for "$work/arena.log" '^\* \[ai\] vision: arena_watcher.s sight of arena_player grew full in ' 30
full=$(grep -m1 -E '^\* \[ai\] vision: arena_watcher.s sight of arena_player grew full in [0-9]+ ms ' "$work/arena.log")
[[ "$full" =~ in\ ([0-9]+)\ ms\ over\ [0-9]+\ passes\ at\ (9\.[5-9]|10\.[0-5])\ m ]] && (( BASH_REMATCH[1] < 3000 )) ||
  fail "the watcher did not see the player fully within 3 s: ${full:-$(grep -m2 -F 'vision: arena_watcher' "$work/arena.log" | grep -v 'ray jobs')}"
# The player jumps 5.5 m behind the listener's back. Unless the fighters' shots keep it alert or
# worse (a threat of a higher level outweighs a jump), the listener takes the player's place as its
# danger, its head turns to the player and, calm by then, its alarm rises from free.
wait_for "$work/arena.log" '^\* \[ai\] noise "st_jump" at 15\.0 0\.0 9\.0, following arena_player$' 60 ||
  fail "the player's jump was not made: $(grep -F '[ai] noise' "$work/arena.log" | tail -1)"
jumped=$(grep -n -m1 -F '* [ai] noise "st_jump" at 15.0 0.0 9.0, following arena_player' "$work/arena.log" | cut -d: -f1)
after_jump() {  # regex: a line since the jump, waited for up to 30 s
  local i
  for ((i = 0; i < 300; i++)); do tail -n +"$jumped" "$work/arena.log" | grep -qE "$1" && return 0; sleep 0.1; done
  return 1
}
before=$(head -n "$jumped" "$work/arena.log" | grep -E '^\* \[ai\] mental: arena_listener ' | tail -1)
if [[ "$before" =~ -\>\ (alert|uber\ alert|danger)(,|$) ]]; then
  echo "NOTE: the listener was ${BASH_REMATCH[1]} when the player jumped: ${before}"
else
  after_jump '^\* \[ai\] memory: arena_listener.s danger is at 1[45]\.[0-9] [0-9.]+ (8\.[5-9]|9\.[0-5]) \((seen )?heard\)' ||
    fail "the listener did not take the player's jump for its danger: $(tail -n +"$jumped" "$work/arena.log" | grep -m2 -F 'arena_listener')"
  after_jump '^\* \[ai\] look: arena_listener looks at arena_player at 15\.0 ' ||
    fail "the listener did not turn to the player's jump: $(tail -n +"$jumped" "$work/arena.log" | grep -m2 -F 'look: arena_listener')"
  if [[ -z "$before" || "$before" == *"-> free" ]]; then
    after_jump '^\* \[ai\] mental: arena_listener free -> (disturbed|light alert|alert|uber alert|danger)' ||
      fail "the listener was not alarmed by the player's jump: $(tail -n +"$jumped" "$work/arena.log" | grep -m2 -F 'mental: arena_listener')"
  fi
fi
# The senses' script hears the same from the people's brains: the watcher's sight of the player
# past half and the listener's hearing of it, each told once.
for line in 'arena senses: the watcher sees the player' 'arena senses: the listener hears the player'; do
  wait_for "$work/arena.log" "^${line}\$" 30 || fail "the senses' script did not hear: no '$line'"
  [[ $(grep -cxF "$line" "$work/arena.log") == 1 ]] || fail "a sense trigger told more than once: '$line'"
done
# The walker's stroll: a script wakes it with its call from calm, holds its look still and frees it,
# turns it to face the lamp (done only once its body faces it) and walks it to a random reachable
# place 1.5 to 3 m off.
for part in part_sound_wake part_face_none part_set_target part_face_target part_get_path_to_random_node \
  part_wait_for_movement; do
  wait_for "$work/arena.log" "^\\* \\[ai\\] script: arena_walker $part completes\$" 30 ||
    fail "the walker's stroll did not get through $part: $(grep -F 'script: arena_walker' "$work/arena.log" | tail -3)"
done
[[ $(grep -cxF '* [ai] script: arena_walker part_face_none completes' "$work/arena.log") == 2 ]] ||
  fail "the walker's look was not held and freed: $(grep -cxF '* [ai] script: arena_walker part_face_none completes' "$work/arena.log") parts"
# It walks there: its body starts a walk between the place's choice and the wait's end.
stroll=$(sed -n '/^\* \[ai\] script: arena_walker heads for a random place [0-9.]* m off$/,/^\* \[ai\] script: arena_walker part_wait_for_movement completes$/p' "$work/arena.log")
[[ "$stroll" =~ random\ place\ ([0-9.]+)\ m\ off ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d >= 1.45 && d <= 3.05) }' ||
  fail "the walker's random place is not 1.5 to 3 m off: $(grep -m1 -F 'arena_walker heads for' "$work/arena.log")"
grep -qE '^NPC \[arena_walker\] animation event \[(move_start|walk_begin)\]$' <<<"$stroll" ||
  fail "the walker did not walk to its random place: $(grep -F 'arena_walker' <<<"$stroll" | head -4)"
grep -qxF '* [ai] scheme: arena_walker plays free_to_alert from "npc_murmur"' "$work/arena.log" ||
  fail "the walker was woken without its call: $(grep -m2 -F 'scheme: arena_walker' "$work/arena.log")"
# Its brain offers its idle call at each pass; its set holds it back a few seconds at a time.
grep -qxF '* [ai] scheme: arena_walker plays idle from "npc_murmur"' "$work/arena.log" ||
  fail "the walker never murmured: $(grep -m2 -F 'scheme: arena_walker' "$work/arena.log")"
# The librarians south of the player, which faces the north wall, turn aggressive at once: nobody
# watches them. The view turned round to the south watches the one straight ahead, whose
# aggression then runs out; the other, off the view's cone, stays aggressive.
for lib in arena_librarian arena_librarian_watched; do
  wait_for "$work/arena.log" "^\\* \\[ai\\] librarian $lib: state 255 -> 4\$" 60 ||
    fail "$lib did not turn aggressive unwatched: $(grep -F "librarian $lib:" "$work/arena.log" | head -3 | tr '\n' ' ')"
  grep -qxF "* [ai] librarian $lib: not watched by arena_player" "$work/arena.log" ||
    fail "$lib was watched by a player facing away: $(grep -m1 -F "librarian $lib: " "$work/arena.log")"
done
# Its state trigger, told the change, echoes the attack once.
wait_for "$work/arena.log" '^arena librarian: attacks$' 10 || fail "the librarian's state trigger did not fire"
[[ $(grep -cxF 'arena librarian: attacks' "$work/arena.log") == 1 ]] || fail "the librarian's state trigger fired more than once"
for ((try = 0; try < 3; try++)); do
  "$x_keys" -r 2000,0 "Orvel Nivra" || fail "the mouse did not move"
  wait_for "$work/arena.log" '^\* \[ai\] librarian arena_librarian_watched: watched by arena_player$' 10 && break
done
(( try < 3 )) || fail "the view turned round did not watch the librarian ahead"
wait_for "$work/arena.log" '^\* \[ai\] librarian arena_librarian_watched: calms, its aggression ran out$' 30 ||
  fail "the watched librarian did not calm: $(grep -F 'librarian arena_librarian_watched:' "$work/arena.log" | tail -2 | tr '\n' ' ')"
grep -qE '^\* \[ai\] librarian arena_librarian: (calms|watched by)' "$work/arena.log" &&
  fail "the librarian off the view calmed: $(grep -F 'librarian arena_librarian:' "$work/arena.log" | tail -2 | tr '\n' ' ')"
# The exploding monster 10 m south of the player wakes with the player for its enemy, runs at it and
# blows itself up within its 2.5 m: its 3500 Hz tone is in the sound output of the last 40 s
# (the output up to the blast's end: a slow start, as under the sanitizers, puts the blast later
# than 25 s into it), the monster goes when its explosion ends, and its blast leaves the player
# alive.
# The log gives the distance to the centimetre, so a blast just inside 2.5 m reads 2.50.
wait_for "$work/arena.log" '^\* \[explosive\] 477 ended, the object goes$' 120 ||
  fail "the exploding monster did not blow up: $(grep -E 'ameba arena_ameba|\[explosive\] 477' "$work/arena.log" | tr '\n' ' ')"
grep -qE '^\* \[ai\] ameba arena_ameba wakes: arena_player at (9\.[5-9]|10\.[0-4]) m$' "$work/arena.log" ||
  fail "the exploding monster did not wake for the player: $(grep -m1 -F 'ameba arena_ameba' "$work/arena.log")"
blew=$(grep -m1 -E '^\* \[ai\] ameba arena_ameba blows up: ' "$work/arena.log")
[[ "$blew" =~ blows\ up:\ arena_player\ at\ ([0-9.]+)\ m$ ]] && awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d <= 2.5) }' ||
  fail "the exploding monster did not blow up within its reach of the player: ${blew:-none}"
grep -qxF '* [explosive] 477 sound "monsters\ameba_explode"' "$work/arena.log" || fail "the explosion played no sound"
# As its run blends in it spits its volley of one weak bullet.
grep -qxF '* [ai] ameba arena_ameba fires a volley of 1' "$work/arena.log" ||
  fail "the exploding monster fired no volley: $(grep -F 'NPC [arena_ameba] animation event' "$work/arena.log" | head -4 | tr '\n' ' ')"
grep -qE '^\* \[player\] arena_player dies' "$work/arena.log" && fail "the exploding monster's blast killed the player"
E2E_TESTS="$(dirname "$0")" python3 - "$work/arena.raw" <<'PY' || fail "the explosion's tone was not heard"
import array, os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100  # 16-bit stereo
data = array.array('h')
size = os.path.getsize(sys.argv[1]) & ~3
with open(sys.argv[1], 'rb') as f:
    f.seek(max(0, size - 40 * rate * 4))
    data.frombytes(f.read(min(size, 40 * rate * 4)))
left = data[0::2]
half = rate // 2
for start in range(0, len(left) - half + 1, rate // 4):
    part = left[start:start + half]
    tone = tone_level(part, 3500, rate)
    floor = max(tone_level(part, hz, rate) for hz in (2500, 3000, 4000, 4500))
    if tone > 300 and tone > 5 * floor:
        print("3500 Hz %.2f s into the last %.1f s: %.0f, neighbours %.0f" % (start / rate, len(left) / rate, tone, floor))
        sys.exit(0)
sys.exit("no 3500 Hz in the last %.1f s of output" % (len(left) / rate))
PY
rm -f "$work/arena.raw"
# The arahind under her spot in the west room: her script lights her as the level starts, her
# light state rises a step at a time, she lies down, turns weak and dies of the light, and her
# state trigger echoes the light, the lying and the weakness once each, in that order.
for step in 'state 0 -> 1' 'state 1 -> 2' 'state 2 -> 3' 'lies down' 'state 3 -> 4' 'weak'; do
  wait_for "$work/arena.log" "^\\* \\[ai\\] arahind arena_arahind: $step\$" 20 ||
    fail "the arahind's light states stopped short of '$step': $(grep -F 'arahind arena_arahind' "$work/arena.log" | tail -2 | tr '\n' ' ')"
done
wait_for "$work/arena.log" '^\* \[ai\] arahind arena_arahind dies of the light$' 20 || fail "the arahind did not die of the light"
[[ $(grep -cxF '* [ai] arahind arena_arahind dies of the light' "$work/arena.log") == 1 ]] ||
  fail "the arahind's light killed her more than once"
echoes=$(grep -xE 'arena arahind: (in light|lies down|weak)' "$work/arena.log" | tr '\n' ';')
[[ "$echoes" == 'arena arahind: in light;arena arahind: lies down;arena arahind: weak;' ]] ||
  fail "the arahind's state trigger did not echo her light, lying and weakness once each: $echoes"
# The harpy the configuration's hit kills as the level starts: her body's probe finds the AI map's
# ground right under her, in her squad of her own.
grep -qxF '* [ai] group: arena_harpy joins "arena_harpies" as member 0 of 1' "$work/arena.log" ||
  fail "the harpy is in no squad: $(grep -m1 -F 'arena_harpy' "$work/arena.log")"
grep -qE '^\* \[ai\] harpy arena_harpy dies -?0\.0[0-9] m above the map$' "$work/arena.log" ||
  fail "the dead harpy's probe did not find the ground under her: $(grep -m1 -F 'harpy arena_harpy' "$work/arena.log")"
# Dead on the ice under her first perch, she cracks it, once.
wait_for "$work/arena.log" '^\* \[game\] ice arena_ice cracks under the dead harpy arena_harpy$' 10 ||
  fail "the dead harpy did not crack the ice under her: $(grep -m1 -F 'ice arena_ice' "$work/arena.log")"
[[ $(grep -c -F 'ice arena_ice cracks under' "$work/arena.log") == 1 ]] || fail "the ice under the harpy cracked more than once"
# The listener's idle glances take the lamp before its eyes; a glance leaves the object alone for
# 8.5 s, whoever looked at it last (the gunner glances at it too, so the listener may wait a turn
# or two).
wait_for "$work/arena.log" '^\* \[ai\] look: arena_listener turns to arena_lamp, ' 60 ||
  fail "the listener never glanced at the lamp: $(grep -F 'look: arena_listener' "$work/arena.log" | tail -3 | tr '\n' ' ')"
again=$(grep -E '^\* \[ai\] look: arena_listener turns to arena_lamp, [0-9]+ ms after' "$work/arena.log" |
  sed -E 's/^.*, ([0-9]+) ms after.*$/\1/' | awk '$1 < 8500' | head -1)
[[ -z "$again" ]] || fail "the listener glanced at the lamp again $again ms after it was last looked at"
grep -qF '![PE]' "$work/arena.log" && fail "the path-finding kit reported: $(grep -m1 -F '![PE]' "$work/arena.log")"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
# The map goes with its level, once, when the game quits.
[[ $(grep -cxF '* [ai] nav map released with its level' "$work/arena.log") == 1 ]] ||
  fail "the arena's AI map did not go with its level once: $(grep -cF 'nav map released' "$work/arena.log") lines"
clean_log "$work/arena.log" "the arena's AI map"

# The arena saves its people's brains with their memories and squads, and a second run loads the
# save: each brain thinks in its first frames, before the level's fifth update, which only a
# loaded brain does. The save run's port is held by another program: the arena goes on without
# hosting. Its people form nineteen squads.
# A profile of a known id, so the saves have their user folder (as e2e_shell seeds it).
save_home="$work/save-home"
save_dir="$save_home/.local/share/Tollamy Games/Orvel Nivra/c0ffee12345678"
mkdir -p "$save_home/.local/share/orvel-online/remote" "$save_dir"
printf 'ONPL\x01\x00\x00\x00\x78\x56\x34\x12\xee\xff\xc0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
  >"$save_home/.local/share/orvel-online/profile.bin"
printf 'r_quality_level 0\r\nai_log_groups 1\r\nai_log_covers 1\r\ng_log_plants 1\r\n' > "$save_dir/load.cfg"
run_arena() {  # log, then the game's arguments
  local log=$1
  shift
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$save_home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" "$@") >"$log" 2>&1 &
  pids+=("$!")
  game_pid=${pids[-1]}
}
# Another program holds the save run's port: the arena, which starts as its network's host, is
# played without hosting, saying so, rather than never loading.
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1], "w").write("%d\n" % s.getsockname()[1])
time.sleep(600)' "$work/held_port" &
pids+=("$!")
holder_pid=${pids[-1]}
wait_for "$work/held_port" '^[0-9]+$' 10 || fail "no port could be held for the save run"
printf 'net_port %s\r\nr_quality_level 0\r\nai_log_groups 1\r\nai_log_mental 1\r\nai_log_enemy 1\r\nai_log_look 1\r\nai_log_covers 1\r\ng_log_plants 1\r\nph_log_impacts 1\r\nai_log_melee 1\r\nadd_save_cb\r\nai_log_perches 1\r\nai_script arena_harpy arena_harpy_flit\r\n' "$(cat "$work/held_port")" > "$save_dir/save.cfg"
run_arena "$work/save.log" -cfg save.cfg -map 'demo\arena'
wait_for "$work/save.log" '^\* \[ai\] groups saved: 19, state ' 60 ||
  fail "the arena's squads were not saved$(grep -m1 -E '^cannot create host|^!P only server' "$work/save.log" | sed 's/^/: /')"
grep -q '^cannot create host \[SERVER\]' "$work/save.log" || fail "the save run's held port was bound"
grep -qxF "! [net] level 'demo\arena' is played without hosting: the network session did not open" "$work/save.log" ||
  fail "the arena did not say it is played without hosting"
wait_for "$work/save.log" '^\*SL: content_open: Ulmar_auto_save \[write\]' 60 || fail "the arena's save was not written"
# The AI blocks' script waits for its signal: nothing of it ran before.
grep -qF 'arena ai:' "$work/save.log" && fail "the AI blocks' script ran before its signal"
type_line "$work/save.log" "vs_signal arena_ai_blocks"
# The walker meets no one, but on a slow machine the fighters' fight may have reached it by now:
# the trigger fires for a calm walker only.
signalled=$(grep -n -m1 -xF '^vs_signal arena_ai_blocks' "$work/save.log" | cut -d: -f1)
walker=$(head -n "$signalled" "$work/save.log" | grep -E '^\* \[ai\] mental: arena_walker ' | tail -1)
if [[ -z "$walker" || "$walker" =~ -\>\ free(,|$) ]]; then
  wait_for "$work/save.log" '^arena ai: the walker is calm$' 10 ||
    fail "the mental-state trigger did not find the walker calm: $(grep -F 'mental: arena_walker' "$work/save.log" | tail -1)"
else
  echo "NOTE: the walker was not calm at the signal: $walker"
fi
wait_for "$work/save.log" '^arena ai: the prop is an obstacle$' 10 || fail "the prop did not become an obstacle of the AI map"
grep -qxF '[GP] action_cover_escape can be applied to live base_npc only (trying to [arena_ai_prop])' "$work/save.log" ||
  fail "the cover escape did not refuse the bare prop"
[[ $(grep -cxF '! action_static_obstacle : [arena_ai_prop] static_obstacle already present' "$work/save.log") == 1 ]] ||
  fail "the second obstacle activation did not find the obstacle there once"
wait_for "$work/save.log" '^! action_static_obstacle : \[arena_ai_prop\] static_obstacle absent$' 10 ||
  fail "the second removal of the prop's obstacle did not find it gone"
[[ $(grep -cxF '! action_static_obstacle : [arena_ai_prop] static_obstacle absent' "$work/save.log") == 1 ]] ||
  fail "the first removal of the prop's obstacle did not find it there"
# The same signal calms the librarian by force; unwatched, it turns aggressive again.
wait_for "$work/save.log" '^arena librarian: calmed$' 10 || fail "the librarian's aggression block did not end"
wait_for "$work/save.log" '^\* \[ai\] librarian arena_librarian: state 0 -> 4$' 20 ||
  fail "the calmed librarian did not turn aggressive again: $(grep -F 'librarian arena_librarian:' "$work/save.log" | tail -3 | tr '\n' ' ')"
grep -qE '^\* \[ai\] librarian arena_librarian: state [0-9]+ -> 0$' "$work/save.log" ||
  fail "the librarian was not calmed: $(grep -F 'librarian arena_librarian:' "$work/save.log" | tail -3 | tr '\n' ' ')"
# The walker's brain takes the script's state and has no running melee attack to lock.
# Its walk slows down, and its brain, holding no cover, says it is out of cover when asked.
for line in 'arena ai: the walker stands' 'arena ai: the walker has no attack to lock' 'arena ai: the walker slows down' \
  'arena ai: the walker is out of cover'; do
  wait_for "$work/save.log" "^${line}\$" 10 || fail "the walker's brain did not answer: no '$line'"
done
grep -qxF 'arena ai: the walker is in cover' "$work/save.log" && fail "the walker, holding no cover, was found in cover"
# The walker keeps the property the script sets on it; the prop, no human, keeps none.
for line in "arena ai: the walker's mark is 3" 'arena ai: the prop keeps no marks'; do
  wait_for "$work/save.log" "^${line}\$" 10 || fail "a human property did not answer: no '$line'"
done
# Asked for precondition 0, which no brain raises, the walker is not matched; the prop, no
# character, is given no answer.
wait_for "$work/save.log" "^arena ai: the walker's precondition 0 is not raised\$" 10 ||
  fail "the precondition checker gave the walker no answer"
[[ $(grep -cxF "arena ai: the walker's precondition 0 is not raised" "$work/save.log") == 1 ]] ||
  fail "the precondition checker answered the prop too"
grep -qxF "arena ai: the walker's precondition 0 is raised" "$work/save.log" &&
  fail "the precondition checker found precondition 0 raised"
# The walker's group is allowed the spawn's cover group, and deactivated, no longer; its
# forbidden set is left.
for line in 'allowed yes, forbidden no' 'allowed no, forbidden no'; do
  wait_for "$work/save.log" "^\* \[ai\] group: arena_walkers's cover group \"arena_spawn\" ${line}\$" 10 ||
    fail "the cover-group block did not reach the walker's group: no '$line'"
done
# The walkers' group closes the doorway and opens it again; a doorway the map lacks answers
# nothing. The walker may step a metre ahead, not 500 m; asked its posture, it stands upright,
# outside cover, and, never hit, would die a silent death.
for line in '\* \[ai\] group: arena_walkers.s obstacle "door_a" on: done' \
  '\* \[ai\] group: arena_walkers.s obstacle "door_a" off: done' "arena ai: the walkers' doorway closed" \
  'arena ai: the walker may step ahead' 'arena ai: the walker cannot walk 500 m ahead' \
  'arena ai: the walker would die silently' 'arena ai: the walker stands upright' 'arena ai: the walker stands outside cover'; do
  wait_for "$work/save.log" "^${line}\$" 10 || fail "the walker's orders did not log '$line'"
done
for line in "arena ai: the walkers' doorway stayed open" 'arena ai: an unknown doorway answered' \
  'arena ai: the walker cannot step ahead' 'arena ai: the walker may walk 500 m ahead' \
  "arena ai: the walker's posture is not what it is"; do
  grep -qxF "$line" "$work/save.log" && fail "the walker's orders logged '$line'"
done
# The second fighter, holding a rifle and a revolver, has its ranged one in hand when asked for it.
wait_for "$work/save.log" '^arena ai: fighter b holds its ranged weapon$' 30 ||
  fail "the second fighter's weapon change did not end: $(grep -F 'arena_fighter_b' "$work/save.log" | tail -2 | tr '\n' ' ')"
for line in 'arena ai: the prop is an obstacle' 'arena ai: the walker stands' \
  'arena ai: the walker slows down' 'arena ai: the walker is out of cover' 'arena ai: fighter b holds its ranged weapon'; do
  [[ $(grep -cxF "$line" "$work/save.log") == 1 ]] || fail "an AI block ended more than once: '$line'"
done
# Without a running melee attack both the lock and the unlock that follows it fail.
[[ $(grep -cxF 'arena ai: the walker has no attack to lock' "$work/save.log") == 2 ]] ||
  fail "the melee lock and unlock did not fail once each: $(grep -cxF 'arena ai: the walker has no attack to lock' "$work/save.log")"
# Then, remembering its live enemy (the fighters' fight goes on), it is given the pillar's south
# side to hide in; a second hiding place is refused and the first kept.
for line in 'arena ai: fighter b hides behind the pillar' 'arena ai: fighter b keeps one hiding place'; do
  wait_for "$work/save.log" "^${line}\$" 20 ||
    fail "the second fighter's hiding places: no '$line': $(grep -E 'covers: arena_fighter_b (hides|holds|finds)' "$work/save.log" | tr '\n' ' ')"
done
for line in 'arena ai: fighter b hides behind the pillar' 'arena ai: fighter b keeps one hiding place'; do
  (($(grep -cxF "$line" "$work/save.log") <= 1)) || fail "the second fighter's hiding places: '$line' more than once"
done
# The walker's cover escape: its brain's scripted task runs the routine, which finds and locks the
# nearest cover and runs the walker there; then it reaches the cover or reports the failure.
wait_for "$work/save.log" '^arena ai: the walker got to its escape cover$' 40 ||
  fail "the walker's cover escape never ran for its cover: $(grep -E 'arena_walker|walker.s escape' "$work/save.log" | tail -3 | tr '\n' ' ')"
wait_for "$work/save.log" "^arena ai: the walker( reached its cover|'s escape failed)\$" 30 ||
  fail "the walker's cover escape did not reach its cover nor fail"
# The script's cover edits reach the level's covers: a type and flags changed and put back, a move's
# cost (-5 stored as 10000) and back, a lock the walker takes and gives back; the type edit whose
# target reaches two entities changes nothing.
for line in 'arena_grenade_far type 4 -> 3' 'arena_grenade_far type 3 -> 4' 'arena_grenade_far flags 0 -> 1' \
  'arena_grenade_far flags 1 -> 0' 'arena_pillar_west to arena_pillar_south costs 10000 \(was 500\)' \
  'arena_pillar_west to arena_pillar_south costs 500 \(was 10000\)' 'arena_grenade_far locked by a script' \
  'arena_grenade_far released by a script'; do
  wait_for "$work/save.log" "^\* \[ai\] covers: ${line}\$" 20 || fail "a cover edit did not reach the covers: no '$line'"
done
wait_for "$work/save.log" '^arena ai: the walker holds the far grenade place$' 10 || fail "the walker's cover lock did not end"
grep -qE '^\* \[ai\] covers: arena_grenade_far type [0-9]+ -> 9$' "$work/save.log" &&
  fail "the type edit with two entities on its target changed the cover"
calm=$(grep -cxF 'arena ai: the walker is calm' "$work/save.log")
[[ -n "$walker" && ! "$walker" =~ -\>\ free(,|$) ]] && (( calm != 0 )) && fail "the trigger fired for a walker that was not calm: $walker"
(( calm <= 1 )) || fail "the mental-state trigger fired more than once"
# The harpy, handed her perch script, flies from her first perch to the one her perch graph leads
# to, lands on it and flies on from there to another.
wait_for "$work/save.log" '^\* \[ai\] harpy arena_harpy: lands on perch "arena_harpy_perch_[a-e]"$' 30 ||
  fail "the harpy did not land on a perch: $(grep -F 'harpy arena_harpy' "$work/save.log" | tail -2 | tr '\n' ' ')"
for ((i = 0; i < 150; i++)); do
  landings=$(grep -oE '^\* \[ai\] harpy arena_harpy: lands on perch "arena_harpy_perch_[a-e]"$' "$work/save.log")
  [[ $(sort -u <<<"$landings" | wc -l) -ge 2 ]] && break
  sleep 0.1
done
[[ $(sort -u <<<"$landings" | wc -l) -ge 2 ]] ||
  fail "the harpy did not fly on to another perch: $(tr '\n' ' ' <<<"$landings")"
# The hanging plant under the west gallery sat idle while no one stood under it. The player put
# under it is lashed at once the plant's smoothed sense of the distance comes within its reach;
# the lash's head strikes the player, dealing the plant's collision attack in its class bounds
# (power 0.01 to 0.03, impulse 20 to 25, as the plant's strikes' hit type 3); each lash ends in a
# drawn rest. A console hit above its hide damage hides it for its drawn
# time, counted while the hide plays, and it comes out again to lash on.
grep -qE '^\* \[monster\] lian arena_lian: state' "$work/save.log" &&
  fail "the plant moved before anyone stood under it: $(grep -m1 -F 'lian arena_lian' "$work/save.log")"
type_line "$work/save.log" "player_place -15 0.025 4.25"
wait_for "$work/save.log" '^\* \[monster\] lian arena_lian aims its bone \[head\]$' 30 ||
  fail "the plant did not turn its head to the player: $(grep -F 'lian arena_lian' "$work/save.log" | tail -2 | tr '\n' ' ')"
wait_for "$work/save.log" '^\* \[monster\] lian arena_lian: state 0 -> 1$' 30 ||
  fail "the plant did not lash at the player under it: $(grep -F 'lian arena_lian' "$work/save.log" | tail -2 | tr '\n' ' ')"
wait_for "$work/save.log" '^\* \[monster\] lian arena_lian strikes, cooldown (0\.[5-9][0-9]{2}|1\.000) s$' 30 ||
  fail "the plant's lash did not end in a rest: $(grep -F 'lian arena_lian' "$work/save.log" | tail -2 | tr '\n' ' ')"
grep -qE '^\* \[physics\] impact hit: \[arena_player\] \(.*\) struck by \(.*\), power 0\.0([12][0-9]|30), impulse 2([0-4]\.[0-9]|5\.0), type 3$' "$work/save.log" ||
  fail "the plant's lash did not strike the player with its collision attack: $(grep -F 'impact hit: [arena_player]' "$work/save.log" | head -2 | tr '\n' ' ')"
type_line "$work/save.log" "ai_hit arena_lian 30"
wait_for "$work/save.log" '^\* \[monster\] lian arena_lian hides for [23]\.[0-9]{3} s$' 30 ||
  fail "the plant did not hide from the hit: $(grep -F 'arena_lian' "$work/save.log" | tail -2 | tr '\n' ' ')"
wait_for "$work/save.log" '^\* \[monster\] lian arena_lian: state [01] -> 2$' 30 || fail "the plant's hide did not play"
wait_for "$work/save.log" '^\* \[monster\] lian arena_lian: state 2 -> [01]$' 30 ||
  fail "the plant did not come out of its hide: $(grep -F 'lian arena_lian' "$work/save.log" | tail -2 | tr '\n' ' ')"
# The broadened plant beside it, hit as hard, draws up, waits out its drawn hide hidden, lets
# itself down and is idle again.
type_line "$work/save.log" "ai_hit arena_broad_lian 30"
for step in '0 -> 1' '1 -> 3' '3 -> 2' '2 -> 0'; do
  wait_for "$work/save.log" "^\\* \\[monster\\] broadened lian arena_broad_lian: state $step\$" 30 ||
    fail "the broadened plant's hide stopped short of $step: $(grep -F 'arena_broad_lian' "$work/save.log" | tail -2 | tr '\n' ' ')"
done
# The biomass between the plants, signalled, swings at the nearer of the two (both lie west of it),
# its swing's hit reaches its script, it rests when the swing ends and its script hears the end
# once; its rest signal stops it.
type_line "$work/save.log" "vs_signal arena_biomass_strike"
for step in '0 -> 2' '2 -> 0'; do
  wait_for "$work/save.log" "^\\* \\[monster\\] biomass arena_biomass: state $step\$" 10 ||
    fail "the biomass's strike stopped short of $step: $(grep -F 'arena_biomass' "$work/save.log" | tail -2 | tr '\n' ' ')"
done
wait_for "$work/save.log" '^arena biomass: strike ends$' 10 || fail "the biomass's script did not hear its strike end"
grep -qxF '* [monster] biomass arena_biomass hits hit_left' "$work/save.log" ||
  fail "the biomass's swing told no hit: $(grep -F 'arena_biomass' "$work/save.log" | tail -3 | tr '\n' ' ')"
grep -qxF 'arena biomass: hits left' "$work/save.log" || fail "the biomass's script did not hear its hit"
type_line "$work/save.log" "vs_signal arena_biomass_rest"
wait_for "$work/save.log" '^\* \[monster\] biomass arena_biomass: state 0 -> 1$' 10 || fail "the biomass did not stop at its rest signal"
[[ $(grep -cxF 'arena biomass: strike ends' "$work/save.log") == 1 ]] || fail "the biomass's strike ended more than once"
# The player, under the west gallery within 10 m of the harpy's perches, becomes her enemy by her
# script's signal: she is in danger, and her own task flies her to a perch near him and lands.
landed_before=$(count_matching "$work/save.log" '^\* \[ai\] harpy arena_harpy: lands on perch ')
type_line "$work/save.log" "vs_signal arena_harpy_hunt"
wait_for "$work/save.log" '^arena harpy: hunts the player$' 10 || fail "the harpy's script did not run"
wait_for "$work/save.log" '^\* \[ai\] mental: arena_harpy [a-z ]+ -> danger, target arena_player at ' 30 ||
  fail "the harpy is not in danger from the player: $(grep -F 'arena_harpy' "$work/save.log" | tail -3 | tr '\n' ' ')"
wait_more "$work/save.log" '^\* \[ai\] harpy arena_harpy: lands on perch "arena_harpy_perch_[a-e]"$' "$landed_before" 30 ||
  fail "the hunting harpy did not fly to a perch: $(grep -F 'harpy arena_harpy' "$work/save.log" | tail -3 | tr '\n' ' ')"
# The lurker by the east room's south wall takes the nearer of its lairs and hides in it. Its
# script's state block sets it looking out: it peeks from its lookout and, back in, changes lairs;
# set roaming with no enemy, it climbs out of its lair and runs to the other lair by its way in.
wait_for "$work/save.log" '^\* \[ai\] lurker arena_lurker: lair arena_lair_a$' 30 ||
  fail "the lurker took no lair: $(grep -F 'lurker arena_lurker' "$work/save.log" | head -3 | tr '\n' ' ')"
wait_for "$work/save.log" '^\* \[ai\] lurker arena_lurker: scr_lurker_hiding$' 30 ||
  fail "the lurker did not hide in its lair: $(grep -F 'lurker arena_lurker' "$work/save.log" | tail -3 | tr '\n' ' ')"
# Each step waits for a line the lurker logs after the signal, not the same line from its start.
lurker_steps() {  # signal, what it is, seconds, then the lines in order
  local signal=$1 what=$2 secs=$3 line re
  shift 3
  local -a before=()
  for line in "$@"; do before+=("$(count_matching "$work/save.log" "^\\* \\[ai\\] lurker arena_lurker: $line\$")"); done
  type_line "$work/save.log" "vs_signal $signal"
  local i=0
  for line in "$@"; do
    re="^\\* \\[ai\\] lurker arena_lurker: $line\$"
    wait_more "$work/save.log" "$re" "${before[$i]}" "$secs" ||
      fail "the lurker's $what stopped short of '$line': $(grep -F 'lurker arena_lurker' "$work/save.log" | tail -3 | tr '\n' ' ')"
    i=$((i + 1))
  done
}
lurker_steps arena_lurker_look lookout 30 'state 0 -> 1' 'scr_lurker_lookout' \
  'looks out from arena_lair_[ab] at arena_lair_lookout_[ab]' 'scr_lurker_change_lair' 'lair arena_lair_[ab]'
wait_for "$work/save.log" '^arena lurker: state set$' 10 || fail "the lurkers' state block did not finish"
left=$(grep -E '^\* \[ai\] lurker arena_lurker: lair arena_lair_[ab]$' "$work/save.log" | tail -1 | sed 's/.* lair //')
lurker_steps arena_lurker_roam roam 60 'state [01] -> 2' 'scr_lurker_lair_to_lair' 'climbs out by arena_lair_exit' \
  'takes arena_lair_[ab]' 'scr_lurker_init' 'lair arena_lair_[ab]'
# The lair it heads for is the other one: the lairs a link away from its own lose the choice. (A
# lookout the signal cut short changes lairs first.)
moved=$(sed -n '/^\^vs_signal arena_lurker_roam$/,/lurker arena_lurker: climbs out by/p' "$work/save.log" |
  grep -E '^\* \[ai\] lurker arena_lurker: lair arena_lair_[ab]$' | tail -1 | sed 's/.* lair //')
left=${moved:-$left}
headed=$(sed -n '/lurker arena_lurker: climbs out by/,$p' "$work/save.log" | grep -m1 -E '^\* \[ai\] lurker arena_lurker: takes ' | sed 's/.* takes //')
[[ -n "$left" && "$headed" != "$left" ]] || fail "the lurker's roam headed for the lair it left: $left -> $headed"
grep -qE '^\* \[ai\] lurker arena_lurker: .* fails: ' "$work/save.log" &&
  fail "a lurker part failed: $(grep -m1 -E '^\* \[ai\] lurker arena_lurker: .* fails: ' "$work/save.log")"
# Given a side and named the east character's enemy, the lurker climbs out, runs its way to the
# character standing 4 m north of its way out, and escapes back into a lair.
lurker_steps arena_lurker_hunt hunt 60 'scr_lurker_chase_enemy' 'climbs out by arena_lair_exit' \
  'scr_lurker_escape' 'takes arena_lair_[ab]' 'back in its lair'
hunt=$(sed -n '/^\^vs_signal arena_lurker_hunt$/,$p' "$work/save.log")
grep -qE '^\* \[ai\] mental: arena_lurker [a-z]+ -> danger, target arena_npc_east at ' <<<"$hunt" ||
  fail "the lurker did not take the east character for its enemy: $(grep -m2 -F 'arena_lurker' <<<"$hunt" | tr '\n' ' ')"
grep -qxF '~create path to enemy failed!!' <<<"$hunt" && fail "the lurker's chase found no way to its enemy"
grep -qF 'set enemy] failed' <<<"$hunt" && fail "the lurker's enemy was refused: $(grep -m1 -F 'set enemy] failed' <<<"$hunt")"
sleep 0.5
# The walker has no two weapons to change between: its change never ends.
grep -qxF 'arena ai: the walker changed its weapon' "$work/save.log" && fail "the walker's weapon change ended without its weapons"
grep -qF 'cannot set [arena_ai_prop] as static obstacle' "$work/save.log" &&
  fail "the AI map refused the prop's obstacle: $(grep -m1 -F 'cannot set [arena_ai_prop]' "$work/save.log")"
# Put back in front of the watcher and taking a side against it, the player is seen, locked as
# the watcher's enemy, puts it in danger and has its look; its jump behind the listener's back
# alarms that one and turns its look. Saved and loaded in place, both come back so at once.
type_line "$work/save.log" "player_place 15 0 9"
type_line "$work/save.log" "vs_signal arena_watch_foe"
wait_for "$work/save.log" '^arena senses: the watcher and the player take sides$' 10 || fail "the sides' script did not run"
for want in 'enemy: arena_watcher locks arena_player at ' 'look: arena_watcher looks at arena_player at ' \
            "memory: arena_watcher's danger is at 1[45]\\.[0-9] [0-9.]+ (8\\.[5-9]|9\\.[0-5]) \\(seen"; do
  wait_for "$work/save.log" "^\\* \\[ai\\] $want" 60 ||
    fail "the watcher did not take the player for its enemy: no '$want': $(grep -F 'arena_watcher' "$work/save.log" | tail -3 | tr '\n' ' ')"
done
# In danger from before (the fighters), it stays there.
watcher_state=$(grep -E '^\* \[ai\] mental: arena_watcher ' "$work/save.log" | tail -1)
[[ "$watcher_state" =~ -\>\ danger(,|$) ]] ||
  wait_for "$work/save.log" '^\* \[ai\] mental: arena_watcher [a-z ]+ -> danger, target arena_player at ' 30 ||
  fail "the watcher is not in danger from the player: $watcher_state"
# The jump's own steps are heard 5.5 m off as the player's: nothing else of the player's reached
# the listener in this run, so the senses' hearing trigger tells it now. Calm before, the listener
# is alarmed and turns to the player; already alarmed (the fighters' shots), a jump does not
# outweigh what it fears.
alarmed_before=$(count_matching "$work/save.log" '^\* \[ai\] mental: arena_listener [a-z ]+ -> ')
looked_before=$(count_matching "$work/save.log" '^\* \[ai\] look: arena_listener looks at arena_player at ')
listener_was=$(grep -E '^\* \[ai\] mental: arena_listener ' "$work/save.log" | tail -1)
grep -qxF 'arena senses: the listener hears the player' "$work/save.log" &&
  fail "the listener heard the player before its jump: $(grep -m1 -B3 -xF 'arena senses: the listener hears the player' "$work/save.log" | tr '\n' ' ')"
"$x_keys" "Orvel Nivra" space || fail "no jump key"
wait_for "$work/save.log" '^arena senses: the listener hears the player$' 30 ||
  fail "the listener did not hear the player's jump: $(grep -F 'arena_listener' "$work/save.log" | tail -3 | tr '\n' ' ')"
if [[ -z "$listener_was" || "$listener_was" =~ -\>\ free(,|$) ]]; then
  wait_more "$work/save.log" '^\* \[ai\] mental: arena_listener [a-z ]+ -> (disturbed|light alert|alert|uber alert|danger)' "$alarmed_before" 30 ||
    fail "the listener was not alarmed by the player's jump: $(grep -F 'arena_listener' "$work/save.log" | tail -3 | tr '\n' ' ')"
  wait_more "$work/save.log" '^\* \[ai\] look: arena_listener looks at arena_player at ' "$looked_before" 30 ||
    fail "the listener did not turn to the player's jump: $(grep -F 'look: arena_listener' "$work/save.log" | tail -2 | tr '\n' ' ')"
else
  echo "NOTE: the listener was alarmed before the player's own jump: $listener_was"
fi
# Her enemy, put 21 m east of her perches, has no perch near him: her chase finds none, and her
# chase straight at him has no perch she can reach near him either, so her brain flies her on over
# her perch links from the one she is at.
wait_for "$work/save.log" '^\* \[ai\] harpy arena_harpy: flies on from perch "arena_harpy_perch_[a-e]" to "arena_harpy_perch_[a-e]"$' 30 ||
  fail "the harpy chasing a far enemy was not flown on by her brain: $(grep -F 'harpy arena_harpy' "$work/save.log" | tail -2 | tr '\n' ' ')"
type_line "$work/save.log" "gamesave watch"
wait_for "$work/save.log" 'content_open: [A-Za-z_]*watch \[write\]' 60 || fail "the watcher's save was not written"
loaded='^\* \[ai\] groups loaded: 1[89], whole'
loaded_before=$(count_matching "$work/save.log" "$loaded")
type_line "$work/save.log" "gameload watch"
wait_more "$work/save.log" "$loaded" "$loaded_before" 60 || fail "the watcher's save did not load"
reloaded=$(grep -n -E "$loaded" "$work/save.log" | tail -1 | cut -d: -f1)
# Each loaded brain tells its state before its first heavy update: the state was loaded, not
# found again.
loaded_state() {  # npc, regex of its mental line's end
  local i think told
  for ((i = 0; i < 300; i++)); do
    think=$(tail -n +"$reloaded" "$work/save.log" | grep -n -m1 -E "^\\* \\[ai\\] brain: $1 thinks at level update" | cut -d: -f1)
    [[ -n "$think" ]] && break
    sleep 0.1
  done
  told=$(tail -n +"$reloaded" "$work/save.log" | grep -n -m1 -E "^\\* \\[ai\\] mental: $1 free -> $2" | cut -d: -f1)
  [[ -n "$think" && -n "$told" ]] && (( told < think ))
}
# Its danger's target is what it fears most when loaded: the player it locked, or a fighter whose
# shots put it in danger before the player came (its mental line did not change when it locked him).
loaded_state arena_watcher 'danger, target arena_(player|fighter_[a-c]) at ' ||
  fail "the loaded watcher is not in danger: $(tail -n +"$reloaded" "$work/save.log" | grep -m3 -F 'arena_watcher' | tr '\n' ' ')"
loaded_state arena_listener '(disturbed|light alert|alert|uber alert|danger)' ||
  fail "the loaded listener is not alarmed: $(tail -n +"$reloaded" "$work/save.log" | grep -m3 -F 'arena_listener' | tr '\n' ' ')"
# The player's own brain thinks with the script, flinch and idle tasks and the combat task only,
# in danger, its sight the player's own, its senses run on the pool, its states the player's
# graph's.
grep -qE '^\* \[ai\] brain: arena_player is the player.s: tasks script, flinch, do_nothing, combat idle, animation mode 2, sight its own, senses. jobs [1-9][0-9]*, "crouch_idle_gun" plays "crouch_move"$' "$work/save.log" ||
  fail "the player's brain is not the player's: $(grep -m1 -F 'brain: arena_player is' "$work/save.log")"
# The player, the watcher's enemy, stands close in front of it ("ai_log_melee 1"): the watcher's
# reach query meets the player, its brain chooses one of its class's blows against him, its melee
# task's script starts the blow in its "part_melee_attack" and the part ends it once its action has
# played. The player is placed again until the blow starts: the line waited for, not a time. A
# blow whose part began before the scripts' log was on shows no part start: the next one is waited
# for.
type_line "$work/save.log" "ai_log_scripts 1"
melee_from=$(($(wc -l <"$work/save.log") + 1))
# A grep that stops at its first match ends the tail early: that is no failure.
melee_log() { tail -n +"$melee_from" "$work/save.log" || true; }
for ((place = 0; place < 8; place++)); do
  type_line "$work/save.log" "player_place 6.1 0 9.3"
  for ((i = 0; i < 50; i++)); do
    melee_log | grep -qE '^\* \[ai\] melee: arena_watcher starts "melee_(push|strike)"' &&
      melee_log | grep -qxF '* [ai] script: arena_watcher part_melee_attack starts' && break 2
    sleep 0.1
  done
done
# The reach is told when what it meets changes: the player may have come into it before the scripts'
# log went on, so its line is looked for over the whole run.
grep -qE '^\* \[ai\] melee: arena_watcher reach of "melee_(push|strike)" meets arena_player at [01]\.[0-9]+ m, for [12] of 2 attacks$' "$work/save.log" ||
  fail "the watcher's reach never met the player: $(grep -E 'melee: arena_watcher reach' "$work/save.log" | tail -2 | tr '\n' ' ')"
for want in 'chooses "melee_(push|strike)" against arena_player at [01]\.[0-9]+ m$' \
            'starts "melee_(push|strike)", action melee_attack[01], against arena_player$' \
            'stops "melee_(push|strike)"$'; do
  for ((i = 0; i < 100; i++)); do
    melee_log | grep -qE "^\* \[ai\] melee: arena_watcher $want" && break
    sleep 0.1
  done
  melee_log | grep -qE "^\* \[ai\] melee: arena_watcher $want" ||
    fail "the watcher's blow at the player: no '$want': $(melee_log | grep -E 'melee: arena_watcher|arena_watcher part_melee' | tail -4 | tr '\n' ' ')"
done
# The blow lasts its motion: the graph's state for the blow's action claws and tells its end before
# the blow stops.
stops_at=$(melee_log | grep -n -m1 -E '^\* \[ai\] melee: arena_watcher stops "melee_(push|strike)"$' | cut -d: -f1)
melee_log | head -n "${stops_at:-0}" | grep -E '^NPC \[arena_watcher\] animation event \[melee_attack[01]_done\]$' >/dev/null ||
  fail "the watcher's blow did not last its motion: $(melee_log | grep -E 'arena_watcher (stops|animation event \[melee)' | head -3 | tr '\n' ' ')"
# The part's lines may come with a later blow.
for want in starts completes; do
  for ((i = 0; i < 100; i++)); do
    melee_log | grep -qxF "* [ai] script: arena_watcher part_melee_attack $want" && break
    sleep 0.1
  done
  melee_log | grep -qxF "* [ai] script: arena_watcher part_melee_attack $want" ||
    fail "the watcher's melee part did not $want: $(melee_log | grep -F 'script: arena_watcher' | tail -3 | tr '\n' ' ')"
done
# Its scripts' fall back from the player: without a farthest distance the part fails, with 2 to 4 m
# it sets the walk away from him.
type_line "$work/save.log" "ai_script arena_watcher arena_fall_back_none"
wait_for "$work/save.log" '^\* \[ai\] script: arena_watcher part_fallback fails: max dist is 0$' 30 ||
  fail "the watcher's fall back without a distance did not fail: $(melee_log | grep -F 'arena_watcher part_fallback' | tail -2 | tr '\n' ' ')"
# Where the blow left the two, the sector away from the player may hold no walkable point ("cannot
# set hold aloof goal"): the player is placed before the watcher again and the script handed again,
# each try waiting for its part's end line.
fell_back=0
for ((try = 0; try < 4 && !fell_back; try++)); do
  end=
  (( try )) && type_line "$work/save.log" "player_place 6.1 0 9.3"
  back_from=$(($(wc -l <"$work/save.log") + 1))
  type_line "$work/save.log" "ai_script arena_watcher arena_fall_back"
  for ((i = 0; i < 300; i++)); do
    end=$(tail -n +"$back_from" "$work/save.log" | grep -m1 -E '^\* \[ai\] script: arena_watcher part_fallback (completes|fails)')
    [[ -n $end ]] && break
    sleep 0.1
  done
  [[ $end == *completes ]] && fell_back=1
done
(( fell_back )) ||
  fail "the watcher did not fall back from the player: $(melee_log | grep -F 'arena_watcher part_fallback' | tail -2 | tr '\n' ' ')"
"$wm_close" "Orvel Nivra" || fail "no window to close (the arena's save)"
wait_exit "$game_pid" 60 || fail "the game did not quit (the arena's save)"
grep -qF "could not be written" "$work/save.log" && fail "the arena's save failed"
kill_own -9 "$holder_pid"
run_arena "$work/load.log" -cfg load.cfg -map 'demo\arena' -save auto_save
wait_for "$work/load.log" '^\* \[ai\] groups loaded: 19, whole, state ' 60 ||
  fail "the arena's squads were not loaded: $(grep -m1 -E 'groups loaded|saved game' "$work/load.log")"
for npc in arena_npc_west_a arena_npc_west_b arena_npc_east arena_watcher arena_listener; do
  wait_for "$work/load.log" "^\* \[ai\] brain: $npc thinks at level update [0-9]+, [0-9]+ ms after the last, in frame [12] of its game time" 30 ||
    fail "$npc's loaded brain did not think at once: $(grep -m1 -F "brain: $npc" "$work/load.log")"
done
# The saved exploding monster comes back and hunts the player again.
wait_for "$work/load.log" '^\* \[ai\] ameba arena_ameba wakes: arena_player at ' 30 ||
  fail "the loaded exploding monster did not wake: $(grep -m1 -F 'arena_ameba' "$work/load.log")"
# The saved librarian, off the view, comes back aggressive.
wait_for "$work/load.log" '^\* \[ai\] librarian arena_librarian: aggressive for [0-9]+ ms$' 30 ||
  fail "the loaded librarian did not turn aggressive: $(grep -m2 -F 'librarian arena_librarian:' "$work/load.log" | tr '\n' ' ')"
# The arahind saved in her light states goes on from the state she was saved in and dies of the
# light, unless she had died already when the save was written.
# The state a save holds is taken at its "save-begin"; the file is written later.
written_at=$(grep -n -m1 -F 'Ulmar_auto_save [write]' "$work/save.log" | cut -d: -f1)
saved_at=$(head -n "${written_at:-0}" "$work/save.log" | grep -n -F '* save-begin' | tail -1 | cut -d: -f1)
saved_at=${saved_at:-$written_at}
died_at=$(grep -n -m1 -xF '* [ai] arahind arena_arahind dies of the light' "$work/save.log" | cut -d: -f1)
if [[ -z "$died_at" || "$died_at" -gt "$saved_at" ]]; then
  wait_for "$work/load.log" '^\* \[ai\] arahind arena_arahind dies of the light$' 30 ||
    fail "the loaded arahind's light states did not go on: $(grep -F 'arahind arena_arahind' "$work/load.log" | tail -2 | tr '\n' ' ')"
  # Saved past her first state, she does not go through it again (saved in it, she may).
  rose_at=$(grep -n -m1 -xF '* [ai] arahind arena_arahind: state 0 -> 1' "$work/save.log" | cut -d: -f1)
  if [[ -n "$rose_at" && "$rose_at" -lt "$saved_at" ]]; then
    grep -qxF '* [ai] arahind arena_arahind: state 0 -> 1' "$work/load.log" &&
      fail "the loaded arahind started her light states over"
  fi
fi
# The lurker saved with a lair comes back with it: it hides at once, with no search for a lair
# first (saved before it took one, it searches).
wait_for "$work/load.log" '^\* \[ai\] lurker arena_lurker: scr_lurker_' 30 ||
  fail "the loaded lurker chose no script: $(grep -m2 -F 'arena_lurker' "$work/load.log" | tr '\n' ' ')"
lair_at=$(grep -n -m1 -E '^\* \[ai\] lurker arena_lurker: lair arena_lair_' "$work/save.log" | cut -d: -f1)
if [[ -n "$lair_at" && "$lair_at" -lt "$saved_at" ]]; then
  [[ $(grep -m1 -E '^\* \[ai\] lurker arena_lurker: scr_lurker_' "$work/load.log") == '* [ai] lurker arena_lurker: scr_lurker_hiding' ]] ||
    fail "the loaded lurker lost its lair: $(grep -m1 -E '^\* \[ai\] lurker arena_lurker: scr_' "$work/load.log")"
fi
# The plants come back with the saved arena, idle at their saved health: the save was taken
# before they were hit. The lian's striking shell is made again from its model's second physics
# model, a body on its stem and one on its head.
for plant in 'lian arena_lian hangs idle, reach 1\.50 m, health 100\.0, striking shell of 2 bodies' \
  'broadened lian arena_broad_lian hangs idle, health 100\.0' 'biomass arena_biomass hangs idle, health 100\.0'; do
  grep -qE "^\\* \\[monster\\] $plant\$" "$work/load.log" ||
    fail "the saved arena's plant did not come back: $plant: $(grep -F 'hangs idle' "$work/load.log" | tr '\n' ' ')"
done
# The loaded biomass's script still names it and its targets: signalled, it swings and rests again.
type_line "$work/load.log" "vs_signal arena_biomass_strike"
wait_for "$work/load.log" '^\* \[monster\] biomass arena_biomass: state [01] -> 2$' 10 ||
  fail "the loaded biomass did not strike: $(grep -F 'arena_biomass' "$work/load.log" | tail -2 | tr '\n' ' ')"
wait_for "$work/load.log" '^arena biomass: strike ends$' 10 || fail "the loaded biomass's script did not hear its strike end"
# The console's yes/no dialog takes the keys while it is open: the Pause key pauses the game as the
# player's own pause and, pressed again, ends it.
type_line "$work/load.log" "dialog_mode 1"
for step in PUSH POP; do
  before=$(count_matching "$work/load.log" "^~~~> $step PAUSE - REASON \\[level_user_pause\\]\$")
  "$x_keys" "Orvel Nivra" Pause || fail "no Pause key"
  wait_more "$work/load.log" "^~~~> $step PAUSE - REASON \\[level_user_pause\\]\$" "$before" 10 ||
    fail "the dialog's Pause key did not $step the user pause: $(grep -F 'PAUSE - REASON' "$work/load.log" | tail -2 | tr '\n' ' ')"
done
"$wm_close" "Orvel Nivra" || fail "no window to close (the arena's load)"
wait_exit "$game_pid" 60 || fail "the game did not quit (the arena's load)"
grep -qF "! Failed to load save" "$work/load.log" && fail "the arena's save did not load"
grep -qE '^\* \[ai\] arena_nosalis: loads her place, state [23], cover 13$' "$work/load.log" ||
  fail "the wall crawler's place was not loaded: $(grep -m1 -F 'arena_nosalis' "$work/load.log")"
grep -qE '^\* \[ai\] arena_nosalis: keeps her loaded place, state [23], cover 13 "arena_nf_wall_a"$' "$work/load.log" ||
  fail "the wall crawler's loaded cover did not bind: $(grep -F 'arena_nosalis:' "$work/load.log" | tail -1)"
# The saved arena loads its covers, combat covers and types as the fresh one does.
grep -qxF '* [ai] covers: 37 covers, 15 types, 5 combat covers' "$work/load.log" ||
  fail "the saved arena's covers were not loaded: $(grep -m1 -F '* [ai] covers:' "$work/load.log")"
grep -qE '^!AI covers file|^#!invalid|^!AI cover types damaged' "$work/load.log" &&
  fail "the saved arena's covers were refused: $(grep -m1 -E '^!AI covers file|^#!invalid|^!AI cover types' "$work/load.log")"
grep -qE '^!G \[arena_(npc_|watcher|listener|ameba|librarian|arahind|harpy)|is cut short|^! archive_stream:|cannot be loaded' "$work/load.log" &&
  fail "the arena did not read back whole: $(grep -m1 -E '^!G \[arena_(npc_|watcher|listener|ameba|librarian|arahind|harpy)|is cut short|^! archive_stream:|cannot be loaded' "$work/load.log")"
echo "PASS"
