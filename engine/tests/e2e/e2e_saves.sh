#!/usr/bin/env bash
# End-to-end saves over the demo yard: a first run waits for the yard's intro track to end, types
# "gamesave s8" into the console and quits; a second run starts the yard with that save and gets
# the camera and sound states and the AI groups it was saved with back (the lines of "g_log_saves"
# and "ai_log_groups" compared), then saves again and loads that save into the running level, which
# resets the level first and reads it; a
# last run over a damaged services profile keeps the user's id, so it finds the same save. The
# yard's walker, handed a move target before the save, comes back where it was saved on its circle,
# its move record holding that target; the yard's animated object, walking its sequence grid by name
# when saved, walks it again after the load; the yard's ice, cracked by its script, comes back
# cracked.
# usage: e2e_saves.sh <orvel-nivra> <wm_close> <x_keys> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
demo=$4
work=$(mktemp -d)
xvfb_pid=""
pids=()
cleanup() {
  kill_own -9 "${pids[@]}"
  [[ -n "$xvfb_pid" ]] && kill_own -TERM "$xvfb_pid"
  [[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=e2e_fail.sh
source "$(dirname "$0")/e2e_fail.sh"

start_private_display 181 220 320x256

home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
# A profile of a known id, so the user's folder is known before the first run.
id=00c0ffee12345678
dir="$home/.local/share/orvel-online"
mkdir -p "$dir/remote"
le=""
for ((i = 14; i >= 0; i -= 2)); do le+="\\x${id:$i:2}"; done
printf "ONPL\\x01\\x00\\x00\\x00${le}\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00" >"$dir/profile.bin"
user="$home/.local/share/Tollamy Games/Orvel Nivra/c0ffee12345678"
mkdir -p "$user"
# The track lines show the intro's end; the save lines the camera state saved and loaded.
printf 'dbg_cameratrack 1\r\ng_log_saves 1\r\nai_log_groups 1\r\ng_log_root_motion 1\r\nanim_log_sequences 1\r\n' >"$user/s8.cfg"

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
wait_for_re() {  # file extended-regex seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qaE -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
wait_exit() {  # pid seconds -> sets rc
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1"; rc=$?; return 0; fi
    sleep 0.1
  done
  return 1
}
start() {  # log, arguments...
  local log=$1; shift
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" "$@") >"$log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
}
type_line() {  # words typed into the console, opened and closed by its key
  "$x_keys" "Orvel Nivra" grave || fail "no console key"
  sleep 0.3
  local k
  for k in "$@"; do "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"; done
  "$x_keys" "Orvel Nivra" Return || fail "no return key"
  "$x_keys" "Orvel Nivra" grave || fail "no console key to close it"
}
quit() {  # what
  "$wm_close" "Orvel Nivra" || fail "no window to close ($1)"
  wait_exit "$game_pid" 60 || fail "did not quit ($1)"
  [[ $rc -eq 0 ]] || fail "exit code $rc ($1)"
}
camera_line() {  # log what -> the camera state a line gives
  grep -m1 -F "* [game] camera $2: " "$1" | sed "s/.*camera $2: //"
}

# 1. The yard plays its intro; once it has ended the typed "gamesave s8" writes the save.
start "$work/save.log" -map 'demo\yard' -cfg s8.cfg
wait_for "$work/save.log" "] start track [cam_intro]" 120 || fail "the yard's intro did not start"
wait_for "$work/save.log" "] track stop [cam_intro]" 120 || fail "the yard's intro did not end"
type_line a n i m underscore m o v e underscore t a r g e t space y a r d underscore w a l k e r underscore e f f e c t space y a r d underscore p o i n t underscore a
wait_for "$work/save.log" "* [anim] yard_walker_effect: move target [yard_point_a] set" 60 ||
  fail "the walker's move target was not set"
wait_for_re "$work/save.log" '^\* \[anim\] yard_walker_effect: root motion at .*, target 6\.000 0\.000 -6\.000, ' 60 ||
  fail "the walker's move record does not hold its target"
# The yard's animated object walks its grid by name when saved.
type_line a n i m underscore s e q underscore p l a y space y a r d underscore a n i m underscore n p c space \
  w a l k underscore g r i d space m o v e underscore s p e e d space 0 period 7 5
wait_for "$work/save.log" "* [anim] yard_anim_npc: sequence [walk_grid] on channel 0 whole: " 60 ||
  fail "the animated object does not play its walk grid"
# The yard's ice is cracked by its script before the save.
type_line v s underscore s i g n a l space y a r d underscore i c e
wait_for "$work/save.log" "yard ice: cracked" 60 || fail "the ice's script did not crack it"
# The yard's web is set alight by its script before the save; it stays a minute once burnt.
type_line v s underscore s i g n a l space y a r d underscore w e b
wait_for "$work/save.log" "yard web: set alight" 60 || fail "the web's script did not run"
# Its burn trigger hears the burn begin and, once the burn has played, end.
wait_for "$work/save.log" "yard web: burning" 60 || fail "the web's burn trigger did not hear it catch fire"
# The yard's stretchy figure is handed the player by its script before the save, while the web burns.
type_line v s underscore s i g n a l space y a r d underscore s t r e t c h y
wait_for "$work/save.log" "yard stretchy: reaching" 60 || fail "the stretchy figure's script did not hand it the player"
wait_for "$work/save.log" "yard web: burnt" 60 || fail "the web's burn trigger did not hear its burn end"
type_line g a m e s a v e space s 8
wait_for "$work/save.log" "*SL: content_open: Ulmar_s8 [write]" 120 || fail "the save s8 was not written"
grep -qxF '^gamesave s8' "$work/save.log" || fail "the console did not run the typed line"
quit "save"
saved=$(camera_line "$work/save.log" saved)
[[ -n "$saved" ]] || fail "the save wrote no camera state"
grep -qE '^\*header\* l-act : [0-9]+ bytes$' "$work/save.log" || fail "no active chunk line"
act=$(grep -m1 -E '^\*header\* l-act : ' "$work/save.log" | grep -oE '[0-9]+')
(( act > 8 )) || fail "the active chunk is empty ($act bytes)"
grep -qF "! save: active record" "$work/save.log" && fail "a record was not written: $(grep -m1 -F '! save: active record' "$work/save.log")"

# 2. The yard starts with the save: it loads whole, with the camera state it was saved with. The
#    first run's exit wrote its configuration over the file, without the two diagnostics.
printf 'dbg_cameratrack 1\r\ng_log_saves 1\r\nai_log_groups 1\r\ng_log_root_motion 1\r\nanim_log_sequences 1\r\n' >"$user/s8.cfg"
start "$work/load.log" -map 'demo\yard' -save s8 -cfg s8.cfg
wait_for "$work/load.log" "~~~> POP PAUSE - REASON [gameload]" 120 || fail "the load of s8 did not end"
grep -qF "igame::internal_load - Ulmar_s8" "$work/load.log" || fail "the save s8 was not loaded"
grep -qF "! Failed to load save" "$work/load.log" && fail "the save s8 did not load"
grep -qF "! load: active record" "$work/load.log" && fail "a record was refused: $(grep -m1 -F '! load: active record' "$work/load.log")"
grep -qxF "* [game] ice yard_ice loaded: cracked" "$work/load.log" ||
  fail "the ice came back otherwise: $(grep -m1 -F '* [game] ice yard_ice' "$work/load.log")"
grep -qxF "* [game] web yard_web loaded: burnt" "$work/load.log" ||
  fail "the web came back otherwise: $(grep -m1 -F '* [game] web yard_web' "$work/load.log")"
grep -qxF "* [game] stretchy yard_stretchy loaded: reaching for yard_player" "$work/load.log" ||
  fail "the stretchy figure came back otherwise: $(grep -m1 -F '* [game] stretchy yard_stretchy' "$work/load.log")"
loaded=$(camera_line "$work/load.log" loaded)
[[ "$loaded" == "$saved" ]] || fail "the camera came back as '$loaded', saved as '$saved'"
# The player's weapons linked his view to its angle offset and enabled it; the view has followed it
# (its old values are the offset's) and the load gives all of it back.
offset_saved=$(grep -m1 -F "* [game] camera angle offset saved: " "$work/save.log" | sed 's/.*offset saved: //')
[[ "$offset_saved" == "enabled 1, delta mode 0, apply deltas 0, vertical -1e-07 (old -1e-07), horizontal 0 (old 0)" ]] ||
  fail "the view did not follow its angle offset: '$offset_saved'"
grep -qxF "* [game] camera angle offset loaded: $offset_saved" "$work/load.log" ||
  fail "the angle offset came back as '$(grep -m1 -F 'camera angle offset loaded' "$work/load.log")'"
# The sound manager's record, last of the chunk: its buses' mix and the music come back as saved.
sound_saved=$(grep -m1 -F "* [game] sound saved: " "$work/save.log" | sed 's/.*sound saved: //')
sound_loaded=$(grep -m1 -F "* [game] sound loaded: " "$work/load.log" | sed 's/.*sound loaded: //')
[[ -n "$sound_saved" ]] || fail "the save wrote no sound state"
[[ "$sound_loaded" == "$sound_saved" ]] || fail "the sound state came back as '$sound_loaded', saved as '$sound_saved'"
# The animated object's walk comes back on its channel from the save (nothing plays it here).
wait_for "$work/load.log" "* [anim] yard_anim_npc: sequence [walk_grid] on channel 0 whole: " 60 ||
  fail "the animated object's walk grid did not come back with the save"
# The stretchy figure goes on reaching: its stretch comes back on its channel from the save.
wait_for "$work/load.log" "* [anim] yard_stretchy: sequence [stretch] on channel 0 whole: " 60 ||
  fail "the stretchy figure did not come back reaching"
# The yard's squad comes back with its sets and memory as they were saved.
groups_saved=$(grep -m1 -F "* [ai] groups saved: " "$work/save.log" | sed 's/.*groups saved: //')
# The yard's people, its two watchers and its monster are three squads.
[[ "$groups_saved" =~ ^3,\ state ]] || fail "the save wrote no AI groups: '$groups_saved'"
grep -qxF "* [ai] groups loaded: 3, whole, ${groups_saved#3, }" "$work/load.log" ||
  fail "the AI groups came back as '$(grep -m1 -F '* [ai] groups loaded: ' "$work/load.log")', saved as '$groups_saved'"
# Each of its people's brains thinks in the first frame that gives it game time after the load (a
# configured brain waits for five). The loading screen's frames count as the level's updates but
# give the entities no time: play goes on three frames after the screen has closed. A brain whose
# saved wait outlasts that first frame's time thinks in the next.
for npc in yard_npc_guard yard_npc_worker yard_npc_sentry; do
  wait_for_re "$work/load.log" "\\* \\[ai\\] brain: $npc thinks at level update [0-9]+, [0-9]+ ms after the last, in frame [12] of its game time" 120 ||
    fail "$npc's brain did not think in the first frame after the load (it logged: $(grep -F "* [ai] brain: $npc " "$work/load.log" | head -n 2))"
done

# The walker goes on from the place its save tells (within the first step of a slow machine), on
# its circle, with its target.
walker='^\* \[anim\] yard_walker_effect: root motion at ([-0-9.]+) [-0-9.]+ ([-0-9.]+), '
wait_for_re "$work/load.log" "$walker" 60 || fail "the walker does not move after the load"
was=$(grep -a -m1 -E '^\* \[anim\] yard_walker_effect: root motion saved at ' "$work/save.log" |
  sed -E 's/.* saved at ([-0-9.]+) [-0-9.]+ ([-0-9.]+)$/\1 \2/')
[[ -n $was ]] || fail "the save did not tell the walker's place"
now=$(sed -n '/REASON \[gameload\]/,$p' "$work/load.log" | grep -aE "$walker" | head -n 1)
[[ $now == *", target 6.000 0.000 -6.000, progress "* ]] || fail "the walker's move target did not come back: $now"
now=$(sed -E "s/${walker}.*/\1 \2/" <<<"$now")
awk -v a="$was" -v b="$now" 'BEGIN { split(a, p, " "); split(b, q, " ");
  d = sqrt((p[1] - q[1]) ^ 2 + (p[2] - q[2]) ^ 2); r = sqrt((q[1] - 13.72) ^ 2 + (q[2] + 16) ^ 2);
  exit (d <= 1.0 && r >= 1.5 && r <= 2.05) ? 0 : 1 }' ||
  fail "the walker came back at $now, saved at $was"

# 3. Saved again in this run (which lists the saves once the write is queued) and loaded into the
#    running yard: the level is reset first and the camera state read once more; the game goes on.
sleep 1
type_line g a m e s a v e space s 8
for _ in $(seq 400); do
  [[ $(grep -cF "*SL: content_open: Ulmar_s8 [write]" "$work/load.log") -ge 1 ]] && break
  sleep 0.1
done
grep -qF "*SL: content_open: Ulmar_s8 [write]" "$work/load.log" || fail "the second save was not written"
type_line g a m e l o a d space s 8
for _ in $(seq 100); do
  [[ $(grep -cF "* [game] camera loaded: " "$work/load.log") -ge 2 ]] && break
  sleep 0.1
done
[[ $(grep -cF "* [game] camera loaded: " "$work/load.log") -ge 2 ]] || fail "the load in place read no camera state"
wait_for "$work/load.log" "~~~> POP PAUSE - REASON [gameload]" 120 || fail "the load in place did not end"
sleep 1
kill -0 "$game_pid" 2>/dev/null || fail "the game ended after the load in place"
grep -qF "! Failed to load save" "$work/load.log" && fail "the load in place failed"
quit "load in place"

# 4. The services' profile damaged (cut after its version) and its id's copy gone: the id comes back
#    from the user's folder, so the next run reads the same configuration and loads the same save.
head -c 8 "$dir/profile.bin" >"$work/profile.cut" && mv "$work/profile.cut" "$dir/profile.bin"
rm -f "$dir/profile.id"
printf 'dbg_cameratrack 1\r\ng_log_saves 1\r\n' >"$user/s8.cfg"
start "$work/profile.log" -map 'demo\yard' -save s8 -cfg s8.cfg
wait_for "$work/profile.log" "~~~> POP PAUSE - REASON [gameload]" 120 || fail "the load after the damaged profile did not end"
grep -qxF "profile: recovered user id ${id#00} from $user" "$work/profile.log" ||
  fail "the user id was not recovered from the user's folder: $(grep -m1 'profile:' "$work/profile.log")"
grep -qF "igame::internal_load - Ulmar_s8" "$work/profile.log" || fail "the save s8 was not found after the damaged profile"
grep -qF "! Failed to load save" "$work/profile.log" && fail "the save s8 did not load after the damaged profile"
[[ "$(camera_line "$work/profile.log" loaded)" == "$saved" ]] || fail "the camera state differs after the damaged profile"
quit "damaged profile"
ls "$dir"/profile.bin.damaged* >/dev/null 2>&1 || fail "the damaged profile was not kept aside"
echo "e2e_saves: ok"
