#!/usr/bin/env bash
# End-to-end run of a network game: two copies of the real executable on this machine, each its own
# user. The host starts the network level demo\arena and logs the joining copy's connection; the
# joining copy starts at the menu level, connects, loads the host's level and its quick-save, and
# when it quits the host logs the disconnect. The host spawns the joining copy's player once it is
# ready, at the arena's start for joining players; the joining copy takes a gas mask there by holding
# use on it (both copies run the take) and walks its player, which the host sees move by its
# replicated state; the host drops the player when the joining copy quits. A press of use on a whole
# mask swaps it for the cracked one carried. The host's network script, on its console's signal,
# clones a barrel (its copies tagged), scores for red, has red capture its flag and headquarters,
# puts the joining player into green and names it green's best (the HUD shows its nick); at the end
# it respawns the host's player at one of the arena's respawn points, then again by a second state.
# usage: e2e_net.sh <orvel-nivra> <demo content folder> <x_keys>
set -uo pipefail
game=$1
demo=$2
x_keys=$3
work=$(mktemp -d)
xvfb_pid=""
host_xvfb_pid=""
pids=()
cleanup() {
  kill_own -9 "${pids[@]}"
  [[ -n "$xvfb_pid" ]] && kill_own -TERM "$xvfb_pid"
  [[ -n "$host_xvfb_pid" ]] && kill_own -TERM "$host_xvfb_pid"
  # ORVEL_E2E_KEEP names a folder that keeps a copy of the run's logs for a look after.
  [[ -n ${ORVEL_E2E_KEEP:-} ]] && cp -r "$work" "$ORVEL_E2E_KEEP/$(basename "$0" .sh)-$$" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=e2e_fail.sh
source "$(dirname "$0")/e2e_fail.sh"
# shellcheck source=e2e_clean_log.sh
source "$(dirname "$0")/e2e_clean_log.sh"
wait_for() {  # file text seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
wait_exit() {  # pid seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# Each copy has an X server of its own: the keys the joining copy is given go to its window alone,
# and the host's keeps its keyboard focus.
start_private_display 220 260 320x256
host_display=$DISPLAY host_xvfb_pid=$xvfb_pid
start_private_display 261 300 320x256
client_display=$DISPLAY
export DISPLAY=$host_display

# Two users: a copy of the game refuses to run twice for one user.
start() {  # name args...
  local name=$1; shift
  mkdir -p "$work/$name/home" "$work/$name/run"
  chmod 700 "$work/$name/run"
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$work/$name/home" XDG_RUNTIME_DIR="$work/$name/run" TMPDIR="$work/$name/run" \
     ORVEL_MESSAGE_BOX=default "$game" "$@") >"$work/$name.log" 2>&1 &
  pids+=("$!")
}

start server -map 'demo\arena'
server_pid=${pids[-1]}
wait_for "$work/server.log" '* [loader] map loaded in' 30 || fail "the host did not load demo\\arena"
if grep -q '^cannot create host \[SERVER\]' "$work/server.log"; then
  echo "SKIP: the network port is taken on this machine"
  exit 77
fi
grep -qF 'loading entities of content\maps\demo\arena\level.bin' "$work/server.log" || fail "the host's level is not demo\\arena"

# A console line typed into the host's window until its log shows the line ran; a lost console key
# leaves the console the wrong way round, so each try after the first presses it once more first.
host_line() {  # line of letters, digits, spaces and underscores
  local k i try before
  before=$(grep -cxF -- "^$1" "$work/server.log")
  for try in 1 2 3 4 5 6; do
    ((try > 1)) && { "$x_keys" "Orvel Nivra" grave || fail "no console key"; sleep 0.3; }
    "$x_keys" "Orvel Nivra" grave || fail "no console key"
    sleep 0.5
    for ((i = 0; i < ${#1}; i++)); do
      k=${1:i:1}
      [[ $k == " " ]] && k=space
      if [[ $k == "_" ]]; then
        "$x_keys" "Orvel Nivra" Shift_L minus || fail "key _ not typed"
        continue
      fi
      "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"
    done
    # One press: both keys reach the console before the frame runs the line (see e2e_run.sh).
    "$x_keys" "Orvel Nivra" Return grave || fail "no Return and console key to close it"
    for ((i = 0; i < 80; i++)); do
      (($(grep -cxF -- "^$1" "$work/server.log") > before)) && return 0
      sleep 0.1
    done
  done
  fail "the host's console did not run '$1'"
}

# The host's network script waits for its signal: it clones its barrel twice at its point (each
# copy made, then settled), adds 7 to red's score, whose trigger meets 5 and finds red ahead.
grep -qF 'arena net:' "$work/server.log" && fail "the arena's network script ran before its signal"
host_line "vs_signal arena_net"
for line in 'arena net: barrel cloned' 'arena net: clone settled'; do
  for ((n = 0; n < 50 && $(grep -cxF "$line" "$work/server.log") < 2; n++)); do sleep 0.2; done
  [[ $(grep -cxF "$line" "$work/server.log") == 2 ]] ||
    fail "the host did not log '$line' twice: $(grep -cxF "$line" "$work/server.log")"
done
wait_for "$work/server.log" 'arena net: red reached 5' 10 || fail "red's score trigger did not meet 5"
wait_for "$work/server.log" 'arena net: red leads' 10 || fail "the sides by score did not find red ahead"
# Each copy carries the clone's tag as a label.
n=$(grep -cxF "* [vs] clone tagged 'arena_net_clone'" "$work/server.log")
((n == 2)) || fail "the host tagged $n of the two copies"
# The same signal builds the host player's class model of its primary item beside the player and
# passes the statistics hooks.
wait_for "$work/server.log" '* [net] class 0 model for item 0 of subtype 0: 1 entities, arena_class_model first' 10 ||
  fail "the host built no class model: $(grep -aF 'model for item' "$work/server.log" | tail -1)"
for line in 'arena net: class model built' 'arena net: class model shown' '* [vs] game stats: start' \
  '* [vs] game stats: win of team 1' '* [vs] game stats: spawn, an entity'; do
  wait_for "$work/server.log" "$line" 10 || fail "the host did not log '$line'"
done

# The same signal puts the host's player into red and opens the capture point round it: the flag
# zone finds red inside and runs its flag up, and red's capture takes the headquarters area too.
wait_for "$work/server.log" '* [net] slot 0 joins team 1' 10 || fail "the host's player was not put into red"
for line in 'arena net: red capturing the flag' 'arena net: red capturing the headquarters' \
  '* [hq] arena_net_flag captured' 'arena net: red took the flag' 'arena net: red holds the headquarters'; do
  wait_for "$work/server.log" "$line" 20 || fail "the capture point did not log '$line'"
done
# Red's capture of the headquarters picks the next one among the arena's two respawn points, scored
# by their distance from red's player, and the chosen point's signal fires.
wait_for "$work/server.log" '* [net] headquarters point ' 20 ||
  fail "the headquarters took no next point: $(grep -F 'headquarters point' "$work/server.log")"
grep -qE '^arena net: the next headquarters at (a|b)$' "$work/server.log" ||
  fail "the next headquarters point's signal did not fire"
grep -qxF 'arena net: no headquarters point scored' "$work/server.log" && fail "no respawn point was scored"
# The flag is taken once it is up, not before.
up=$(grep -nxF '* [hq] arena_net_flag captured' "$work/server.log" | head -1 | cut -d: -f1)
took=$(grep -nxF 'arena net: red took the flag' "$work/server.log" | head -1 | cut -d: -f1)
began=$(grep -nxF 'arena net: red capturing the flag' "$work/server.log" | head -1 | cut -d: -f1)
((began < up && up < took)) || fail "the flag's capture ran out of order: $began $up $took"
# The joining copy logs the first actor sample each character takes from the host: its user has a
# profile of a known id, so the configuration it names lies in that profile's folder.
client_id=00c0ffee87654321
mkdir -p "$work/client/home/.local/share/orvel-online/remote"
le=""
for ((i = 14; i >= 0; i -= 2)); do le+="\\x${client_id:$i:2}"; done
printf "ONPL\\x01\\x00\\x00\\x00${le}\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00" \
  >"$work/client/home/.local/share/orvel-online/profile.bin"
client_cfg="$work/client/home/.local/share/Tollamy Games/Orvel Nivra/${client_id#00}"
mkdir -p "$client_cfg"
printf 'name joiner\r\nnet_log_actors 1\r\ng_log_player 1\r\ng_log_aim 1\r\ng_log_hands 1\r\nbind hui kU\r\nbind use kI\r\n' >"$client_cfg/actors.cfg"

DISPLAY=$client_display start client -map 000 -server 127.0.0.1 -cfg actors.cfg
client_pid=${pids[-1]}
wait_for "$work/server.log" '[net] incoming connection to 7F000001:' 30 || fail "the host logged no incoming connection"
# The connection puts the joining player into green on the host, which reads its team back.
wait_for "$work/server.log" '* [net] slot 1 joins team 2' 20 || fail "the connecting player was not put into green"
wait_for "$work/server.log" 'arena net: joiner is green' 20 || fail "the joining player's team did not read green"
wait_for "$work/client.log" '~~~> POP PAUSE - REASON [gameload]' 30 || fail "the joining copy loaded no quick-save"
grep -qF 'loading entities of content\maps\demo\arena\level.bin' "$work/client.log" || fail "the joining copy did not load demo\\arena"
grep -qF '~~~> PUSH PAUSE - REASON [gameload]' "$work/client.log" || fail "the quick-save load pushed no pause"
grep -qF 'invalid qsave, disconnecting!' "$work/client.log" && fail "the quick-save was refused"
# The host's characters reach the joining copy as actor samples, each within a few centimetres of
# where the host placed it (on the ground, x and z as placed): characters that stay where they
# stand here (the east character has the fighters for enemies and may step aside before the copy
# joins; the kid in the east room walks only where the console sends it).
for npc in "arena_npc_west_a -8 5" "arena_npc_west_b -4 -6" "arena_kid 2 -9"; do
  read -r name x z <<<"$npc"
  wait_for "$work/client.log" "* [net] actor sample: $name at (" 20 ||
    fail "the joining copy took no actor sample of $name: $(grep -m1 -F '* [net] actor sample' "$work/client.log")"
  grep -F "* [net] actor sample: $name at (" "$work/client.log" | head -1 |
    awk -F'[(), ]+' -v x="$x" -v z="$z" '{ d = ($7 - x) ^ 2 + ($9 - z) ^ 2; exit !(d < 0.01) }' ||
    fail "the actor sample of $name is not where the host placed it: $(grep -m1 -F "* [net] actor sample: $name" "$work/client.log")"
done
# The joining copy's characters play what the host's brains record: each tells the first record it
# replays (its task, part and mental code).
wait_for "$work/client.log" "* [net] actor arena_npc_west_a replays the host's brain: task " 20 ||
  fail "the client's brain played no record of the host's: $(grep -m1 -F 'replays the host' "$work/client.log")"

# The host spawned a player for the joining copy alone, once, and the joining copy plays it.
wait_for "$work/client.log" '[net] own player spawned: eid==' 20 || fail "the joining copy was given no player"
spawned=$(grep -c -F '[net] spawned the player of slot ' "$work/server.log")
((spawned == 1)) || fail "the host spawned $spawned players for one joining copy"
eid=$(grep -m1 -F '[net] spawned the player of slot 1: eid==' "$work/server.log" | sed 's/.*eid==//')
[[ -n "$eid" ]] && grep -qF "[net] own player spawned: eid==$eid" "$work/client.log" ||
  fail "the joining copy's player is not the one the host spawned for its slot"
# The host's script ranks green's live players once one plays: the joiner is first, by its name.
wait_for "$work/server.log" '* [net] best player: slot 1, joiner' 20 ||
  fail "the host did not rank the joiner first in green: $(grep -F '* [net] best player' "$work/server.log")"
# A player playing has the host save the player's statistics into the remote storage.
wait_for "$work/server.log" '* [vs] player stats stored' 20 ||
  fail "the host did not store the player's statistics: $(grep -aF '[vs] player stats' "$work/server.log" | tail -1)"
# The ranking's text goes on the host's HUD with the joiner's nick beside it.
wait_for "$work/server.log" "* [hud] text shown: '' nick 'joiner'" 20 ||
  fail "the host's HUD did not show the ranking's nick: $(grep -F '* [hud] text shown' "$work/server.log" | tail -1)"
# The host sees the copy of its placed player by the state the joining copy sends, where the copy
# starts: at the level's start for joining players (8, 0, 5), on the ground.
wait_for "$work/server.log" '* [net] remote player arena_player: first sample at (' 20 ||
  fail "the host had no state of the joining copy's player"
grep -m1 -F '* [net] remote player arena_player: first sample at (' "$work/server.log" |
  awk -F'[(), ]+' '{ d = ($9 - 8) ^ 2 + ($11 - 5) ^ 2; exit !(d < 0.01 && $10 > -0.2 && $10 < 0.5) }' ||
  fail "the joining copy's player is not at its start: $(grep -m1 -F '* [net] remote player' "$work/server.log")"
# A gas mask hangs ahead of the joining copy's start: it becomes the use target, and holding use on
# it ("hui") through the mask's replace interval sends its take, which both copies run.
wait_for "$work/client.log" "* [player] use target 'arena_floor_gasmask'" 20 ||
  fail "the mask did not become the joining copy's use target: $(grep -F '[player] use target' "$work/client.log" | tail -2)"
DISPLAY=$client_display "$x_keys" -t 800 "Orvel Nivra" u || fail "use was not held on the joining copy"
for log in client server; do
  wait_for "$work/$log.log" '[net] arena_player takes arena_floor_gasmask (action 2)' 20 ||
    fail "the $log did not run the mask's take: $(grep -F '[net] event' "$work/$log.log" | tail -2)"
done
wait_for "$work/client.log" "* [player] took 'arena_floor_gasmask'" 20 || fail "the mask did not reach the joining copy's player"
# A whole mask lies behind the cracked one now carried: a press of use on it sends the swap and
# then the take; both copies run the swap, and the joining copy puts its cracked mask down in the
# whole one's place and carries the whole one.
wait_for "$work/client.log" "* [player] use target 'arena_floor_gasmask_whole'" 20 ||
  fail "the whole mask did not become the use target: $(grep -F '[player] use target' "$work/client.log" | tail -2)"
DISPLAY=$client_display "$x_keys" -t 150 "Orvel Nivra" i || fail "use was not pressed on the joining copy"
for log in client server; do
  wait_for "$work/$log.log" '[net] arena_player swaps arena_floor_gasmask for arena_floor_gasmask_whole' 20 ||
    fail "the $log did not run the mask swap: $(grep -F '[net] event' "$work/$log.log" | tail -2)"
done
wait_for "$work/client.log" '* [hands] arena_player: arena_floor_gasmask leaves the hands, placed into the world' 20 ||
  fail "the joining copy did not put its cracked mask down: $(grep -F '* [hands]' "$work/client.log" | tail -2)"
wait_for "$work/client.log" "* [player] took 'arena_floor_gasmask_whole'" 20 ||
  fail "the whole mask did not reach the joining copy's player"
# The joining copy walks its player ahead (north, +z): the host sees it a metre and more from its
# start.
DISPLAY=$client_display "$x_keys" -t 1500 "Orvel Nivra" w || fail "W was not held on the joining copy"
wait_for "$work/server.log" '* [net] remote player arena_player: moved to (' 20 ||
  fail "the host did not see the joining copy's player move"
grep -m1 -F '* [net] remote player arena_player: moved to (' "$work/server.log" |
  awk -F'[(), ]+' '{ exit !($10 > 5.9 && ($8 - 8) ^ 2 < 0.25) }' ||
  fail "the joining copy's player did not walk ahead: $(grep -m1 -F 'remote player arena_player: moved' "$work/server.log")"

# The script then runs the flag back: at its start the point passes to green, which takes it. Once
# the joining player plays, the headquarters area falls to green on both machines.
for line in '* [hq] arena_net_flag lost' 'arena net: the flag runs back to green' 'arena net: green took the flag'; do
  wait_for "$work/server.log" "$line" 20 || fail "the capture point did not log '$line'"
done
took=$(grep -nxF 'arena net: red took the flag' "$work/server.log" | head -1 | cut -d: -f1)
lost=$(grep -nxF '* [hq] arena_net_flag lost' "$work/server.log" | head -1 | cut -d: -f1)
green=$(grep -nxF 'arena net: green took the flag' "$work/server.log" | head -1 | cut -d: -f1)
((took < lost && lost < green)) || fail "the flag's way back ran out of order: $took $lost $green"
for log in server client; do
  wait_for "$work/$log.log" 'arena net: green holds the headquarters' 20 ||
    fail "the $log did not hear green take the headquarters"
done
# The host's script respawns the host's player for red at one of the respawn points the
# evaluator scores: the session spawns the copy there on both machines and the host plays it.
host_line "vs_signal arena_respawn"
wait_for "$work/server.log" '* [net] a copy of arena_player spawns at cover ' 20 ||
  fail "the host's player was not respawned at a respawn point"
grep -m1 -F '* [net] a copy of arena_player spawns at cover ' "$work/server.log" | grep -qE 'cover (26|27)$' ||
  fail "the respawn point is none of the arena's two: $(grep -m1 -F 'spawns at cover' "$work/server.log")"
for line in 'arena net: red respawned at a respawn point' 'arena net: the respawn settled'; do
  wait_for "$work/server.log" "$line" 20 || fail "the respawn did not log '$line'"
done
wait_for "$work/server.log" '[net] own player spawned: eid==' 20 || fail "the host does not play its respawned player"
reid=$(grep -m1 -F '[net] own player spawned: eid==' "$work/server.log" | sed 's/.*eid==//')
wait_for "$work/client.log" "[net] pid==0, eid==$reid" 20 || fail "the joining copy did not spawn the host's respawned player"
# The second respawn steps to its second state, whose evaluator chooses among the points again
# (its first state has none: a respawn left there fails), and the copy spawns at one of them.
host_line "vs_signal arena_respawn_multi"
for line in 'arena net: red respawned by the second state' 'arena net: the second respawn settled'; do
  wait_for "$work/server.log" "$line" 20 || fail "the second respawn did not log '$line'"
done
grep -qxF 'arena net: the second respawn failed' "$work/server.log" && fail "the second respawn stayed in its first state"
second_cover=$(grep -F '* [net] a copy of arena_player spawns at cover ' "$work/server.log" | sed -n 2p | sed 's/.*cover //')
[[ $second_cover =~ ^(26|27)$ ]] || fail "the second respawn took cover '$second_cover'"
# The headquarters' points and captures are the host's: the joining copy hears the captures alone.
grep -qE '^arena net: (the next headquarters at|red capturing the headquarters)' "$work/client.log" &&
  fail "the joining copy ran the host's capture steps: $(grep -E '^arena net: (the next|red capturing)' "$work/client.log")"
# The joining copy quits; the host sees it go.
kill -TERM "$client_pid"
wait_exit "$client_pid" 60 || fail "the joining copy did not quit"
wait_for "$work/server.log" '[net] disconnect 7F000001:' 20 || fail "the host logged no disconnect"
wait_for "$work/server.log" "[net] the player of slot 1 left: eid==$eid" 20 || fail "the leaving copy's player stayed on the host"
kill -TERM "$server_pid"
wait_exit "$server_pid" 60 || fail "the host did not quit"
grep -qF 'invalid CRC' "$work/server.log" && fail "the copies disagree on the connection check"
# The capture point's bare flag asks for no skeleton it has no model for.
grep -qaF 'skeleton_adv for non-animated model' "$work/server.log" "$work/client.log" &&
  fail "an entity without a model asked for a skeleton"
# The arena's content is whole on both sides (the joining copy also loads the menu level first).
clean_log "$work/server.log" "the arena's host"
clean_log "$work/client.log" "the arena's joining copy"
echo "PASS"
