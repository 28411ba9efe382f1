#!/usr/bin/env bash
# End-to-end run of a yard NPC's locomotion: the guard stands, the characters idling on picks of
# their breath and their look about; given a speed and asked "walk" from
# the console (the test aids that write its animation parameters and send its requests as its
# movement will), its graph fades from standing into moving (the transition's and the state's
# names in order) and its pose changes as the blend of standing and walking plays, its legs, still
# while it stood, swinging; a higher speed
# moves the blend on, and "stop" brings it back into standing. Asked to "stroll" and then to "halt",
# it comes to rest on the cheaper of its two stops (the join it takes logged) and stands again.
# Asked for a gesture, it layers the wave over its breath and hears the wave's begin and end. Asked to "perform", it plays
# what its "motion" parameter names and cross-fades when the name changes. No line of the animation reports a
# fault, and the standing characters in view keep their solved legs' roll. Meanwhile the yard's walker walks its circle by its root motion: past its first loop, every
# place it logs lies on the circle; handed an AI point as its move target, its move record holds the
# point's place and a progress that follows its walk's phase; its pose passes, run every frame, take
# its walk as their heaviest blend. The yard's animated object plays its walk grid and a wave by
# name from the console, the grid's corners blended by its speed in step, the wave's end told once;
# turned about, its dynamic head lags behind the turn and catches up within two seconds.
# usage: e2e_locomotion.sh <orvel-nivra> <wm_close> <x_keys> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
demo=$4
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 801 820 320x256

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
log="$work/yard.log"
printf 'dbg_cameratrack 1\r\ng_log_npc_pose 1\r\ng_log_root_motion 1\r\nanim_log_param_motions 1\r\nanim_log_gestures 1\r\nanim_log_sequences 1\r\nanim_log_picks 1\r\nanim_log_joins 1\r\nanim_log_dynamic 1\r\ng_log_npc_motion_names 1\r\n' >"$user_dir/loco.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -map 'demo\yard' -cfg loco.cfg) >"$log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
type_line() {  # a console line, typed between the console key's opening and closing it
  "$x_keys" "Orvel Nivra" grave || fail "no console key"
  sleep 0.3
  local text=$1 i c k
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      " ") k=space ;;
      _) k=underscore ;;
      .) k=period ;;
      *) k=$c ;;
    esac
    "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"
  done
  "$x_keys" "Orvel Nivra" Return || fail "no return key"
  "$x_keys" "Orvel Nivra" grave || fail "no console key to close it"
}
# The lines after a mark (a line count) of the log.
since() {  # first-line
  tail -n +"$1" "$log"
}
lines() {
  wc -l <"$log"
}
npc=yard_npc_guard
wait_for "$log" "NPC \[$npc\] animation event \[stand_start\]" 60 || fail "the guard does not run its graph"
wait_for "$log" '\] track stop \[cam_intro\]' 90 || fail "the yard's intro did not end"
type_line "npc_anim_param $npc move_speed 0.7"
wait_for "$log" "^\* \[anim\] $npc: parameter \[move_speed\] set to 0.7" 60 || fail "the guard's speed was not set"
# The fade into moving goes at the accrue of the motion "move_motion" names.
type_line "npc_anim_param $npc move_motion walk"
wait_for "$log" "^\* \[anim\] $npc: parameter \[move_motion\] set to walk" 60 || fail "the guard's move motion was not named"
mark=$(lines)
type_line "npc_anim_request $npc walk"
wait_for "$log" "^\* \[anim\] $npc: request \[walk\] taken" 60 || fail "the guard's graph refused \"walk\""
wait_for "$log" "NPC \[$npc\] animation event \[walk_faded_in\]" 60 || fail "the guard did not fade into moving"
seq=$(since "$mark" | sed -n "s/^NPC \[$npc\] animation event \[\([a-z_]*\)\]$/\1/p" | grep -vE '^wave_' | tr '\n' ' ')
[[ $seq == "move_start walk_begin stand_stop walk_faded_in "* ]] || fail "the guard's way into moving is out of order ($seq)"
# Standing, its breath keeps both legs in the stand's one bend, alike; moving, the blend of standing
# and walking poses it anew each frame and swings its legs apart (about half the walk's 41 degrees
# at half its speed).
legs() {  # the largest spread of the guard's legs in its pose lines on stdin
  sed -n "s/^NPC \[$npc\] pose [0-9a-f]*, legs \([0-9.]*\) deg, [a-z]*$/\1/p" | sort -g | tail -1
}
stood=$(head -n "$mark" "$log" | legs)
[[ -n $stood ]] && awk -v d="$stood" 'BEGIN { exit !(d < 3) }' || fail "the guard's legs turn apart while it stands (${stood:-no pose} degrees)"
moving=$(lines)
wait_for "$log" "^NPC \[$npc\] pose " 30 || fail "no pose of the guard"
for ((i = 0; i < 600; i++)); do
  poses=$(since "$moving" | grep -aF "NPC [$npc] pose " | sort -u | wc -l)
  swing=$(since "$moving" | legs)
  [[ $poses -ge 3 && -n $swing ]] && awk -v d="$swing" 'BEGIN { exit !(d >= 8) }' && break
  sleep 0.1
done
[[ $poses -ge 3 ]] || fail "the guard holds one pose while it walks ($poses digests)"
awk -v d="${swing:-0}" 'BEGIN { exit !(d >= 8) }' || fail "the guard's legs do not swing while it walks (${swing:-no pose} degrees)"
# Moving, both legs are held where the walks put them under the body's turn and each foot is asked
# for while it is down; standing, the wave split the body and the right hand followed its arm.
wait_for "$log" "^NPC \[$npc\] limbs: 2 chains held, [12] feet asked, 0 bones constrained, one body$" 60 ||
  fail "the guard's moving legs are not held, or its walk asks for no foot"
grep -aqE "^NPC \[$npc\] limbs: 0 chains held, 0 feet asked, 1 bones constrained, the body split$" "$log" ||
  fail "the guard's wave did not play on its upper body alone"
type_line "npc_anim_param $npc move_speed 3"
wait_for "$log" "^\* \[anim\] $npc: parameter \[move_speed\] set to 3" 60 || fail "the guard's speed was not raised"
mark=$(lines)
type_line "npc_anim_request $npc stop"
wait_for "$log" "^\* \[anim\] $npc: request \[stop\] taken" 60 || fail "the guard's graph refused \"stop\""
wait_for "$log" "NPC \[$npc\] animation event \[stop_faded_in\]" 60 || fail "the guard did not fade back into standing"
seq=$(since "$mark" | sed -n "s/^NPC \[$npc\] animation event \[\([a-z_]*\)\]$/\1/p" | grep -vE '^wave_' | tr '\n' ' ')
[[ $seq == "stand_start stop_begin move_stop stop_faded_in "* ]] || fail "the guard's way back to standing is out of order ($seq)"
# Strolling on its walk alone, asked to "halt" it comes to rest on the stop whose join costs least
# (the right foot's: its entry time and extra cost come lowest), entered when the walk reaches that
# foot's frame, and stands again when the stop has played. The lines after the last one seen.
mark=$(($(lines) + 1))
type_line "npc_anim_request $npc stroll"
wait_for "$log" "^\* \[anim\] $npc: request \[stroll\] taken" 60 || fail "the guard's graph refused \"stroll\""
wait_for "$log" "NPC \[$npc\] animation event \[stroll_faded_in\]" 60 || fail "the guard did not fade into its stroll"
type_line "npc_anim_request $npc halt"
wait_for "$log" "^\* \[anim\] $npc: request \[halt\] taken" 60 || fail "the guard's graph refused \"halt\""
wait_for "$log" "NPC \[$npc\] animation event \[stopped_right\]" 60 || fail "the guard did not halt on its cheapest stop"
seq=$(since "$mark" | sed -n "s/^NPC \[$npc\] animation event \[\([a-z_]*\)\]$/\1/p" | grep -vE '^wave_' | tr '\n' ' ')
[[ $seq == "stroll_begin stand_stop stroll_faded_in halt_begin halt_faded_in stand_start stopped_right "* ]] ||
  fail "the guard's stroll and halt are out of order ($seq)"
# The join it took: the right stop entered at its frame 3 from the walk's frame 23, the least of the
# four joins' costs (3/30 s at 2 a second and 0.1).
since "$mark" | grep -aE '^\* \[anim\] dg transition of characters.demo_npc joins \[stop_r\] at its frame 3 from \[walk\] at its frame 23, cost 0\.300$' >/dev/null ||
  fail "the guard's halt did not take the cheapest join ($(since "$mark" | grep -a 'dg transition of' | head -1))"
# Standing, its "gesture" parameter naming the wave and asked "gesture", it layers the wave over
# its breath in a gesture slot, which is free again once the wave has played.
type_line "npc_anim_param $npc gesture wave"
wait_for "$log" "^\* \[anim\] $npc: parameter \[gesture\] set to wave" 60 || fail "the guard's gesture was not named"
type_line "npc_anim_request $npc gesture"
wait_for "$log" "^\* \[anim\] $npc: request \[gesture\] taken" 60 || fail "the guard's graph refused \"gesture\""
wait_for "$log" '^\* \[anim\] gesture \[wave\] of .* starts in slot 0$' 60 || fail "the guard's wave did not start as a gesture"
gesture_mark=$(grep -anE '^\* \[anim\] gesture \[wave\] of .* starts in slot 0$' "$log" | tail -1 | cut -d: -f1)
wait_for "$log" '^\* \[anim\] gesture \[wave\] of .* ends in slot 0$' 60 || fail "the guard's gesture slot was not freed"
# From the gesture's start the guard hears its wave's begin and then its end (its breath's own wave,
# a motion of the same name, may tell its own in between; the end may be told in the frame the slot
# is freed, after it).
for ((i = 0; i < 300; i++)); do
  seq=$(since "$gesture_mark" | sed -n "s/^NPC \[$npc\] motion event \[\(wave_[a-z]*\)\]$/\1/p" | tr '\n' ' ')
  [[ $seq == *"wave_begin "*"wave_end "* ]] && break
  sleep 0.1
done
[[ $seq == *"wave_begin "*"wave_end "* ]] || fail "the guard's gesture did not tell its wave's begin and end ($seq)"
# Asked to "perform" with its "motion" parameter naming the wave, it fades into the wave its
# parameter source plays; naming the breath instead cross-fades into it, and "rest" ends it.
type_line "npc_anim_param $npc motion wave"
wait_for "$log" "^\* \[anim\] $npc: parameter \[motion\] set to wave" 60 || fail "the guard's motion was not named"
mark=$(($(lines) + 1))
type_line "npc_anim_request $npc perform"
wait_for "$log" "^\* \[anim\] $npc: request \[perform\] taken" 60 || fail "the guard's graph refused \"perform\""
wait_for "$log" "NPC \[$npc\] animation event \[perform_faded_in\]" 60 || fail "the guard did not fade into performing"
since "$mark" | grep -aE '^\* \[anim\] parameter source of .* plays \[wave\]$' >/dev/null ||
  fail "the guard's parameter source does not play the named wave"
mark=$(($(lines) + 1))
type_line "npc_anim_param $npc motion idle"
wait_for "$log" "^\* \[anim\] parameter source of .* has faded into \[idle\]$" 60 ||
  fail "the guard's parameter source does not cross-fade into the newly named motion"
seq=$(since "$mark" | sed -n 's/^\* \[anim\] parameter source of .* \(plays\|has faded into\) \[\([a-z_]*\)\]$/\1 \2/p' | tr '\n' ',')
[[ $seq == "plays idle,has faded into idle,"* ]] || fail "the guard's change-over is out of order ($seq)"
type_line "npc_anim_request $npc rest"
wait_for "$log" "NPC \[$npc\] animation event \[rest_faded_in\]" 60 || fail "the guard did not rest from performing"
# The yard's animated object plays its model's sequences by name: at move_speed 0.75 its walk grid
# blends idle and walk half and half with their cycles in step, and a wave on a channel of its own
# ends once.
anim=yard_anim_npc
type_line "anim_seq_play $anim walk_grid move_speed 0.75"
wait_for "$log" "^\* \[anim\] $anim: sequence \[walk_grid\] plays$" 60 || fail "the animated object does not play its walk grid"
wait_for "$log" "^\* \[anim\] $anim: sequence \[walk_grid\] on channel 0 whole: " 60 ||
  fail "the animated object's walk grid does not reach its whole weight"
grep -a "^\* \[anim\] $anim: sequence \[walk_grid\] on channel 0 whole: " "$log" | head -1 |
  sed -n 's/.* whole: \([a-z]*\) \([0-9.]*\) at \([0-9.]*\), \([a-z]*\) \([0-9.]*\) at \([0-9.]*\)$/\1 \2 \3 \4 \5 \6/p' |
  awk '{ d = $3 - $6; if (d < 0) d = -d; if (d > 0.5) d = 1 - d
         ok = ($1 " " $4 == "idle walk" || $1 " " $4 == "walk idle") && $2 > 0.49 && $2 < 0.51 && $5 > 0.49 && $5 < 0.51 && d < 0.01
         n++ } END { exit !(n == 1 && ok) }' ||
  fail "the walk grid's corners are not half idle, half walk in step ($(grep -a "sequence \[walk_grid\] on channel 0 whole" "$log" | head -1))"
type_line "anim_seq_play $anim wave1"
wait_for "$log" "^\* \[anim\] $anim: sequence \[wave1\] plays$" 60 || fail "the animated object does not play its wave"
wait_for "$log" "^\* \[anim\] $anim: sequence \[wave1\] ended$" 60 || fail "the animated object's wave does not end"
sleep 1
ends=$(grep -ac "^\* \[anim\] $anim: sequence \[wave1\] ended$" "$log")
[[ $ends -eq 1 ]] || fail "the wave's end was told $ends times"
# Turned about a quarter at the hips in a fifteenth of a second, the animated object's dynamic head
# is left far behind its pose and catches up as the body stands: within two seconds while the
# updates come 30 a second or more. A slower machine's spring steps 100 ms an update at most, and
# its pull, a series in the step's length, overshoots on long steps (seen swinging 179 degrees
# behind at 84 ms an update): there the head need only fall behind and meet its pose again.
mark=$(($(lines) + 1))
type_line "anim_seq_play $anim turn"
wait_for "$log" "^\* \[anim\] $anim: sequence \[turn\] plays$" 60 || fail "the animated object does not turn about"
lag='^\* \[anim\] dynamic head of characters.demo_npc after its pose: [0-9.]+ deg behind at most, within 2 deg again after [0-9]+ ms over [0-9]+ updates$'
# The line comes once the head has met its pose again: up to the turn back and some seconds on in
# game time, which a loaded machine's frames stretch.
for ((i = 0; i < 400; i++)); do
  since "$mark" | grep -aqE "$lag" && break
  sleep 0.1
done
since "$mark" | grep -aE "$lag" | head -1 |
  sed -n 's/.* \([0-9.]*\) deg behind at most, within 2 deg again after \([0-9]*\) ms over \([0-9]*\) updates$/\1 \2 \3/p' |
  awk '{ slow = $3 > 0 && $2 / $3 > 34; ok = $1 > 45 && ($1 < 100 || slow) && $3 > 0 && ($2 < 2000 || slow); n++ }
       END { exit !(n == 1 && ok) }' ||
  fail "the turned body's head does not lag and catch up ($(since "$mark" | grep -aF '] dynamic head ' | head -2))"
# Standing, the characters idle on a pick of their breath or their look about: both are picked, and
# nothing else.
for m in idle idle_look; do
  grep -aqE "^\* \[anim\] chooser of characters.demo_npc picks \[$m\]$" "$log" || fail "no character picked its $m"
done
grep -aE '^\* \[anim\] chooser of .* picks \[' "$log" | grep -avE 'picks \[(idle|idle_look)\]$' && fail "a chooser picked what is no idle"
grep -aF '!too many updates [' "$log" && fail "a sequence update ran out of passes"
grep -a '^!A ' "$log" && fail "the animation reports a fault"
# In view, the standing sentry's and range target's legs, solved onto the floor, stay alike: neither
# thigh rolls or swings off the other by more than a few degrees.
seen_legs=$(sed -n 's/^NPC \[\(yard_npc_sentry\|hud_range_target\)\] pose [0-9a-f]*, legs \([0-9.]*\) deg, seen$/\2/p' "$log" | sort -g | tail -1)
[[ -n $seen_legs ]] && awk -v d="$seen_legs" 'BEGIN { exit !(d < 10) }' ||
  fail "a standing character's solved legs turn apart (${seen_legs:-no pose} degrees)"
# The walker's places, one a metre of its way: past the 11.2 m of a loop (a slow machine's game
# time runs behind), each on its circle of 1.78 m about (13.72, -16) within a step's width.
wait_for "$log" '^\* \[anim\] yard_walker_effect: root motion at .*, (1[2-9]|[2-9][0-9]|[0-9]{3,})\.[0-9]+ m travelled$' 60 ||
  fail "the yard's walker does not walk past its first loop by its root motion"
sed -n 's/^\* \[anim\] yard_walker_effect: root motion at \([-0-9.]*\) [-0-9.]* \([-0-9.]*\), \([0-9.]*\) m travelled$/\1 \2 \3/p' "$log" |
  awk 'BEGIN { n = 0; bad = 0 }
       { d = sqrt(($1 - 13.72) ^ 2 + ($2 + 16) ^ 2); if (d < 1.5 || d > 2.05) { bad++; print "off the circle: " $0 }
         if (!(($1 " " $2) in seen)) n++; seen[$1 " " $2] = 1 }
       END { printf "walker: %d places\n", n; exit (bad == 0 && n >= 12) ? 0 : 1 }' ||
  fail "the yard's walker leaves its circle"
# Without a graph the walker is posed by its blends each frame: its walk the heaviest, composed
# straight onto the parents (no bone of it is placed by physics), the passes counting on.
sed -n 's/^\* \[anim\] yard_walker_effect: posed \([0-9]*\) times, last by \([0-9]*\) blends, heaviest \[\([a-z_]*\)\], composed directly$/\1 \2 \3/p' "$log" |
  awk 'BEGIN { n = 0; bad = 0; last = -1 }
       { if ($2 < 1 || $3 != "walk_circle" || $1 <= last) { bad++; print "pose pass: " $0 } last = $1; n++ }
       END { printf "walker poses: %d\n", n; exit (bad == 0 && n >= 3) ? 0 : 1 }' ||
  fail "the yard's walker is not posed by its walk every frame"
type_line "anim_move_target yard_walker_effect yard_point_a"
wait_for "$log" '^\* \[anim\] yard_walker_effect: move target \[yard_point_a\] set$' 60 ||
  fail "the walker's move target was not set"
progress='^\* \[anim\] yard_walker_effect: root motion at .*, target 6\.000 0\.000 -6\.000, progress 0\.[0-9]+$'
for ((i = 0; i < 600; i++)); do
  seen=$(grep -aE "$progress" "$log" | sed 's/.*progress //' | sort -u | wc -l)
  [[ $seen -ge 3 ]] && break
  sleep 0.1
done
[[ $seen -ge 3 ]] || fail "the walker's move record does not hold the AI point's place with a moving progress ($seen)"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
clean_log "$log" "the yard's walking guard"
echo "PASS"
