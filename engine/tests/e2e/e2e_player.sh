#!/usr/bin/env bash
# End-to-end run of the player's look and hands keys in the yard. First the view turns:
# "r_screenshot look0", Right held 600 ms, "r_screenshot look1" (the two pictures differ in more
# than a fifth of their pixels), a mouse sweep turns it again ("look2" differs from "look1" as
# much), and W with Shift held start the sprint's camera track; the player's rest lines
# ("g_log_player") tell each turn's heading and pitch. Then one tap of the jump key, let go at
# once, makes the player jump (a tap within one frame still counts). The player holds the rifle from
# the start; "1" puts it away and draws the revolver, "2" brings the rifle back, "g" puts the gas
# mask on (the rifle goes down for it and comes up again, the wrist timer counts up to the filter's
# seconds, the mask's glass darkens the picture; the light meter's levels in the sunlit yard light
# the timer's bone and the goggles' indicator) and "t" changes its filter, "f" held takes the
# charger out (fire pumps it full a stroke at a time, each stroke with its camera track, held still
# it plays its long idle, "y" held brings its meter up, "f" let go puts it away), "q" asks for the
# kit (the unhurt
# player keeps the rifle), "m" held takes the map into the hands (the rifle goes down) and draws
# it into its first pose (its page is drawn into the right page's target, "r_screenshot mappage
# _mapright" shows the texts' ink on the record's squared paper; a switch of the text language lays the page out
# again; its compass needle turns by its motion to the compass's bearing), the fire key ("j")
# turns it into its second pose (the lighter over it lit at its wick), the aim key ("k") brings it
# up close through its motion and back, "map_text flame" takes it into the flame pose and the fire
# key out again, and the kit's hands put it away from there (the flame out) and give it back after. The torch ("f") and the night vision ("n", with its
# picture's idle track) light the view; by the pond the torch lights the water's surface; held against a wall the rifle stays whole in front of it. The held items' state
# machines tell each change with "hud_anim_debug", the hands their steps with "g_log_hands". Between
# "2" and "g" a civil block typed into the console ("player_civil 2") lets the revolver alone: the
# rifle goes down, "1" draws the revolver, "player_drop" lets it go through the hands' queue once it
# is put away, and with the block lifted "2" draws the rifle again. Two typed wounds ("npc_hit ... plain") take the
# difficulty's share of the health, which regenerates after its pause; the second slows the game
# ("g_log_player" tells each). With the torch lit, the goggles on and the map in the hands,
# "g_game_difficulty 4" and "gamesave keys" are typed; the next run loads "keys" whole (the
# wounded player alive, the torch lit again), saves again at once ("keys_again": each of the
# player's devices writes the same configuration and state bytes, read by tools/save_probe) and
# writes the saved difficulty back at its quit;
# there the hurt band's track and its blood at the view's four edges start as the health comes up
# ("g_log_hits" tells the HUD's particles), an automatic save is made, a lethal wound kills the
# player and "continue" brings it back. The yard's player script (content\scripts\yard_player,
# "vs_signal yard_player") then reads the player's slots, takes the mask off and puts it on again
# silently, asks god mode, heals the player, asks for its crouch and slows the game for a second;
# its milestone trigger answers once after each load. Last, stood on a still crate, "vs_signal
# yard_ride" makes it a platform the player's body rides for half a second.
# With "carry" as the last argument the user configuration types "nextlevel" before any level is
# loaded (there is no player to carry yet); in the yard W, Control and Shift with W are held, and
# the yard's engine script quick-saves "yard_qs" while the player sprints; "nextlevel" then brings
# the player into demo\shed wearing its hands, knife, timer and torch, with its revolver, its rifle
# and the rifle's scope from the yard's add-ons ("g_log_player" names what came along), without a
# "!G nextlevel:" line. "gamesave carried" is typed there; the next runs load that save and
# "yard_qs" clean, the sprint's flags and stamina back as saved.
# usage: e2e_player.sh <orvel-nivra> <x_keys> <demo content folder> [carry|use]
set -uo pipefail
game=$1
x_keys=$2
demo=$3
mode=${4:-keys}
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"
# shellcheck source=e2e_rests.sh
source "$(dirname "$0")/e2e_rests.sh"

# The look's pictures need no more than a small screen: a turned view changes most of them.
if [[ $mode == use ]]; then
  start_private_display 1401 1420 320x256
elif [[ $mode == carry ]]; then
  start_private_display 1541 1560 320x256
else
  start_private_display 921 940 320x256
fi

# Without the platform services the user folder has no id in its name: the configuration the run
# names goes there.
home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
start_game() {  # log, configuration lines, extra arguments...
  local log=$1
  printf '%s' "$2" >"$user_dir/keys.cfg"
  shift 2
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
     HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
     ORVEL_TEST_PAD="${test_pad:-}" ${audio_env[@]+"${audio_env[@]}"} "$game" -cfg keys.cfg -map 'demo\yard' "$@") >"$log" 2>&1 &
  pids+=("$!")
  game_pid=${pids[-1]}
}
rifle='^\* \[weapon\] yard_player_ak_74: '
revolver='^\* \[weapon\] yard_player_revolver: '
count() { grep -caE "$2" "$1"; }
# Presses a key (held for ms when given) until the log has more lines matching the pattern than
# before: on a busy machine a frame may take long enough for a short press to go unheard.
press_until() {  # log key hold-ms pattern seconds what
  local before i try
  before=$(count "$1" "$4")
  for try in 1 2 3; do
    if [[ $3 == 0 ]]; then
      "$x_keys" "Orvel Nivra" "$2" || fail "key $2 not pressed"
    else
      "$x_keys" -t "$3" "Orvel Nivra" "$2" || fail "key $2 not held"
    fi
    for ((i = 0; i < $5 * 10; i++)); do
      (($(count "$1" "$4") > before)) && return 0
      sleep 0.1
    done
  done
  fail "$6: $(grep -aE "${rifle}|${revolver}" "$1" | tail -4)"
}
quit() {  # log label
  local rc=""
  for _ in $(seq 30); do
    "$x_keys" -w 2000 "Orvel Nivra" Alt_L F4 2>/dev/null
    if wait_exit "$game_pid" 1; then
      wait "$game_pid"
      rc=$?
      break
    fi
  done
  [[ -n "$rc" ]] || fail "Alt+F4 did not end $1"
  [[ $rc == 0 ]] || fail "$1 ended with $rc"
}
# The last state the item's machine logged is the one given.
settled() {  # log item-pattern state seconds
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    grep -aE "$2state [0-9]+ \(e?_?[a-z_A-Z]*\) -> [0-9]+ " "$1" | tail -n 1 | grep -qE -- "-> $3 " && return 0
    sleep 0.1
  done
  return 1
}

if [[ $mode == carry ]]; then
  log="$work/carry.log"
  start_game "$log" $'dbg_cameratrack 1\r\ng_log_player 1\r\nnextlevel\r\n'
  wait_for "$log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
  grep -qaF '!G nextlevel: cannot find player' "$log" || fail "nextlevel before the level did not say there is no player"
  wait_for "$log" "] track stop \\[cam_intro\\]" 60 || fail "the yard's start track did not end"
  # The movement state in flux: walking, crouched, then sprinting while the save is taken. A typed
  # line would open the console, which lets go of every held key first: the yard's engine script
  # quick-saves as "yard_qs" a second after its signal, with Shift and W still held.
  "$x_keys" -t 600 "Orvel Nivra" w || fail "W not held"
  "$x_keys" -t 600 "Orvel Nivra" Control_L || fail "Control not held"
  type_line "$log" "vs_signal yard_engine"
  "$x_keys" -d "Orvel Nivra" Shift_L w || fail "W and Shift not pressed"
  wait_for "$log" "^\\*SL: content_open: Ulmar_yard_qs \\[write\\]$" 120 || {
    "$x_keys" -u "Orvel Nivra" Shift_L w; fail "the quick save was not written"; }
  "$x_keys" -u "Orvel Nivra" Shift_L w || fail "W and Shift not released"
  type_line "$log" "nextlevel"
  carried='^\* \[player\] yard_player carried into demo\\shed: '
  wait_for "$log" "$carried" 120 || fail "the player was not carried into the shed: $(grep -a 'player' "$log" | tail -3)"
  for item in yard_player_revolver yard_player_ak_74 yard_player_money yard_ak_scope \
              yard_player_hands yard_player_knife yard_player_timer yard_player_torch; do
    grep -aE "$carried" "$log" | grep -qE " $item( |\$)" || fail "$item did not come along: $(grep -aE "$carried" "$log")"
  done
  # The shed's load is the second map loaded.
  for ((i = 0; i < 600; i++)); do
    (($(count "$log" '^\* \[loader\] map loaded in ') >= 2)) && break
    sleep 0.1
  done
  (($(count "$log" '^\* \[loader\] map loaded in ') >= 2)) || fail "the shed did not load"
  type_line "$log" "gamesave carried"
  wait_for "$log" "^\\*SL: content_open: Ulmar_carried \\[write\\]$" 120 || fail "the shed's save was not written"
  quit "the carry run"
  grep -aF '!G nextlevel:' "$log" | grep -vqF 'cannot find player' && fail "the level change found the player unready: $(grep -aF '!G nextlevel:' "$log")"
  grep -qF "! Failed to load save" "$log" && fail "a save did not load"
  clean_log "$log" "the carry into the shed"
  # The next runs load the shed's save, then the yard's typed while moving.
  load="$work/carried.log"
  start_game "$load" $'g_log_player 1\r\n' -save carried
  wait_for "$load" "~~~> POP PAUSE - REASON \\[gameload\\]" 60 || fail "the shed's save did not load"
  wait_for "$load" '^\* \[player\] yard_player loaded alive' 20 || fail "the carried player did not load alive"
  quit "the load of the shed's save"
  grep -qF "! Failed to load save" "$load" && fail "the shed's save did not load"
  grep -qaF "! inventory:" "$load" && fail "the carried inventory did not load: $(grep -aF '! inventory:' "$load")"
  clean_log "$load" "the load of the shed's save"
  load="$work/state_load.log"
  start_game "$load" $'g_log_player 1\r\n' -save yard_qs
  wait_for "$load" "~~~> POP PAUSE - REASON \\[gameload\\]" 60 || fail "the saved state did not load"
  wait_for "$load" '^\* \[player\] yard_player loaded alive' 20 || fail "the player did not load alive"
  # Saved mid-sprint: forward (0x1) and sprinting (0x800) come back in the real flags, with the
  # stamina the sprint had spent (0.3 a second; a fresh player has all of it) and not yet tired.
  moving=$(grep -m1 -aE '^\* \[player\] yard_player loaded moving ' "$load")
  [[ "$moving" =~ moving\ 0x([0-9a-f]{4}),\ stamina\ ([0-9.]+),\ tired\ 0$ ]] ||
    fail "the saved sprint did not load: $moving"
  (((16#${BASH_REMATCH[1]} & 0x801) == 0x801)) || fail "the save did not hold the sprint: $moving"
  awk -v s="${BASH_REMATCH[2]}" 'BEGIN { exit !(s > 0 && s < 0.99) }' || fail "the sprint's stamina did not come back: $moving"
  echo "$moving"
  quit "the load of the saved state"
  grep -qaF "! Failed to load save" "$load" && fail "the save did not load"
  grep -qaF "! archive_stream:" "$load" && fail "the saved state did not read: $(grep -aF '! archive_stream:' "$load" | head -2)"
  grep -qaF "! player:" "$load" && fail "the player's state did not read: $(grep -aF '! player:' "$load" | head -2)"
  clean_log "$load" "the load of the saved state"
  echo "PASS: $(grep -aE "$carried" "$log" | head -1)"
  exit 0
fi

# The look, at the start of the keys' run: "r_screenshot look0" (the rifle in the hands shows its
# steel), Right held, "look1", a mouse sweep, "look2", then W with Shift held for the sprint's
# camera track.
look_around() {
  shots="$user_dir/screenshots"
  shot() {  # name
    rm -f "$shots/$1.png"
    type_line "$log" "r_screenshot $1"
    for ((i = 0; i < 200; i++)); do [[ -s $shots/$1.png ]] && return 0; sleep 0.1; done
    fail "no picture $1"
  }
  differ() {  # picture picture: more than a fifth of the pixels changed
    E2E_TESTS="$(dirname "$0")" python3 - "$1" "$2" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w0, h0, a = read_png(sys.argv[1])
w1, h1, b = read_png(sys.argv[2])
assert (w0, h0) == (w1, h1)
n = sum(1 for y in range(0, h0, 2) for x in range(0, w0, 2)
        if max(abs(a[y][x * 4 + c] - b[y][x * 4 + c]) for c in range(3)) > 24)
total = len(range(0, h0, 2)) * len(range(0, w0, 2))
print("%s -> %s: %d of %d pixels changed" % (os.path.basename(sys.argv[1]), os.path.basename(sys.argv[2]), n, total))
sys.exit(0 if n * 5 > total else 1)
PY
  }
  # The view's "heading pitch" where the player last came to rest.
  rests() { rest_count "$log"; }
  view_after() {  # count seconds
    rest_after "$log" "$1" "$2" | cut -d' ' -f4,5
  }
  view0=$(view_after 0 20)
  [[ -n $view0 ]] || fail "the player logged no rest at the start"
  # On a busy machine one frame may outlast a short hold, which then goes unheard: each try holds
  # the key again.
  shot look0
  # The rifle in the hands at the view's lower right shows its texture's bluish steel (blue over
  # green over red), which neither the yard's floor nor a plain tone has.
  E2E_TESTS="$(dirname "$0")" python3 - "$shots/look0.png" <<'PY' || fail "the rifle in the hands does not show its steel"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
n = total = 0
for y in range(int(0.72 * h), int(0.97 * h)):
    for x in range(int(0.72 * w), int(0.97 * w)):
        r, g, b = rows[y][x * 4:x * 4 + 3]
        total += 1
        n += b - r >= 12 and b >= g >= r
print("rifle: %d of %d pixels steel" % (n, total))
sys.exit(0 if n * 5 >= total * 2 else 1)
PY
  turned=""
  # A slow frame shortens the turn a hold gives (the turn follows the frames' time): the holds add
  # up until the picture has turned.
  for try in 1 2 3 4 5; do
    n=$(rests)
    "$x_keys" -t 600 "Orvel Nivra" Right || fail "Right not held"
    view1=$(view_after "$n" 10)
    shot look1
    differ "$shots/look0.png" "$shots/look1.png" && { turned=1; break; }
  done
  [[ -n $turned ]] || fail "the view did not turn with Right held: $(grep -a 'rests at' "$log" | tail -6 | tr '\n' ';')"
  # Right turns the heading to the right (it grows), the pitch stays.
  awk -v a="$view0" -v b="$view1" 'BEGIN { split(a, p); split(b, q); exit !(q[1] - p[1] > 2 && q[2] - p[2] < 0.5 && p[2] - q[2] < 0.5) }' ||
    fail "Right held did not turn the heading right: from '$view0' to '$view1'"
  # The mouse turns the view as well: a sweep to the left and a little up, 0.09 degrees a count
  # across and 0.05 up and down at the defaults.
  # A sweep the game did not hear (no rest came after it, or the heading stayed) is made again, as
  # a held key is above; the check below compares the heard sweep with the view just before it.
  for try in 1 2 3; do
    n=$(rests)
    "$x_keys" -r -800,-100 "Orvel Nivra" || fail "the mouse did not move"
    view2=$(view_after "$n" 10)
    [[ -n $view2 ]] && awk -v a="$view1" -v b="$view2" 'BEGIN { split(a, p); split(b, q); d = p[1] - q[1]
      exit !(d > 2 || d < -2) }' && break
    [[ -n $view2 ]] && view1=$view2
  done
  shot look2
  differ "$shots/look1.png" "$shots/look2.png" ||
    fail "the view did not turn with the mouse: $(grep -a 'rests at' "$log" | tail -6 | tr '\n' ';')"
  awk -v a="$view1" -v b="$view2" 'BEGIN { split(a, p); split(b, q); d = p[1] - q[1]; if (d < 0) d += 360
    exit !(d > 50 && d < 95 && p[2] - q[2] > 3 && p[2] - q[2] < 7) }' ||
    fail "the mouse's sweep did not turn the view left and up: from '$view1' to '$view2'"
  # Forward and sprint held: the sprint's camera track starts, and no track was refused.
  "$x_keys" -d "Orvel Nivra" Shift_L w || fail "W and Shift not pressed"
  wait_for "$log" '^\[[0-9]+\] start track \[player_sprint_sway\]' 20 || {
    "$x_keys" -u "Orvel Nivra" Shift_L w; fail "the sprint's track did not start: $(grep -a 'track' "$log" | tail -3)"; }
  "$x_keys" -u "Orvel Nivra" Shift_L w || fail "W and Shift not released"
  grep -aE '^!G.*track' "$log" && fail "a camera track was refused"
  echo "look: heading and pitch $view0, after Right $view1, after the mouse $view2"
}

placed_at() {  # x z what: the player rests there after player_place
  for ((i = 0; i < 300; i++)); do
    pose=$(grep -aE '^\* \[player\] rests at ' "$log" | tail -1 |
      sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+), heading ([-0-9.]+), pitch ([-0-9.]+)$/\1 \2 \3 \4 \5/')
    [[ $pose == "$1 "*" $2 "* ]] && return 0
    sleep 0.1
  done
  fail "the player rests at $pose, not $3"
}
# Turns the view by the mouse (0.09 degrees a count across, 0.05 up and down, the pitch growing
# downwards) until the player rests within two degrees of the heading and pitch given: a motion
# a busy frame missed is made again from where the view rests.
turn_to() {  # heading pitch what
  local try dx dz n
  for try in 1 2 3; do
    read -r dx dz <<<"$(awk -v p="$pose" -v h="$1" -v v="$2" 'BEGIN { split(p, q); d = h - q[4]
      while (d > 180) d -= 360; while (d < -180) d += 360; printf "%.0f %.0f", d / 0.09, (v - q[5]) / 0.05 }')"
    n=$(rest_count "$log")
    "$x_keys" -r "$dx,$dz" "Orvel Nivra" || fail "the mouse did not move"
    pose=$(rest_after "$log" "$n" 10) || pose=$(grep -aE '^\* \[player\] rests at ' "$log" | tail -1 |
      sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+), heading ([-0-9.]+), pitch ([-0-9.]+)$/\1 \2 \3 \4 \5/')
    awk -v p="$pose" -v h="$1" -v v="$2" 'BEGIN { split(p, q); d = h - q[4]; while (d > 180) d -= 360
      while (d < -180) d += 360; exit !(d < 2 && d > -2 && q[5] - v < 2 && v - q[5] < 2) }' && return 0
  done
  fail "the view did not turn to $3: $pose"
}

if [[ $mode == use ]]; then
  log="$work/use.log"
  aim='^\* \[player\] '
  # A virtual pad whose left trigger aims, for the aim assist: its axis runs from -32768, let go,
  # to 32767, pulled, and starts let go.
  test_pad="$work/pad"
  printf 'axis lefttrigger -32768\n' >"$test_pad"
  start_game "$log" $'g_survival_mode 1\r\nai_log_move 1\r\ng_log_aim 1\r\ng_log_player 1\r\ndbg_cameratrack 1\r\nhud_anim_debug 1\r\ng_log_npc_feet 1\r\ng_log_npc_hands 1\r\nanim_log_faces 1\r\nbind wpn_aim x_left_trigger\r\ng_toggle_aim off\r\n'
  wait_for "$log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
  # Survival mode, set before any level, puts the analogue timer on the wrist: its first-person dial
  # hangs on the arms with its four hands each on a channel of its own, and counts the filter.
  dial='^\* \[timer\] first-person dial shown on the arms'"'"' "locator_timer"$'
  wait_for "$log" "$dial" 30 || fail "no first-person dial in survival mode: $(grep -a 'first-person' "$log" | head -3 | tr '\n' ';')"
  grep -qaE '^\* \[timer\] first-person dial: hands on channels [0-9]+ [0-9]+ [0-9]+ [0-9]+$' "$log" ||
    fail "the dial's hands did not start: $(grep -a 'first-person dial' "$log" | head -3 | tr '\n' ';')"
  grep -qaF '* [timer] first-person timer shown' "$log" && fail "the digital timer showed in survival mode"
  grep -qaF '!G Switch survival mode' "$log" && fail "survival mode was refused before the level"
  wait_for "$log" "] track stop \\[cam_intro\\]" 60 || fail "the yard's start track did not end"
  pose=$(rest_after "$log" 0 20)
  [[ -n $pose ]] || fail "the player logged no rest at the start"
  # The yard's one hostile stands at (-9, 0, 2): the crosshair turns to the enemy's over it. The
  # yard's sign board stands in the start's line to it, so the player looks from left of the start,
  # within the friend's close-object reach (below).
  type_line "$log" "player_place -8.5 0.025 -7"
  wait_for "$log" '^\* \[player\] placed at -8\.500 0\.025 -7\.000$' 20 || fail "player_place did not place the player"
  placed_at -8.500 -7.000 "left of the sign"
  turn_to -3.2 3 "the hostile"
  wait_for "$log" "${aim}crosshair 1 'hud_range_target' at [0-9.]+ m\$" 20 ||
    fail "the crosshair did not turn to the enemy's: $(grep -a "$aim" "$log" | tail -3)"
  # The yard player script's target trigger hears the aim rest on the enemy ...
  wait_for "$log" '^yard player: enemy in sight$' 20 || fail "the target trigger did not hear the enemy under the aim"
  # Aim assist: turned 7 degrees off the enemy the crosshair loses it; aimed with the pad's trigger
  # (the pad now the input) the enemy within the assist's cone is picked and the view turns back
  # onto it; let go, the rifle comes out of the aim.
  crosshairs=$(count "$log" "${aim}crosshair 1 'hud_range_target' at [0-9.]+ m\$")
  turn_to -10.2 3 "off the hostile"
  wait_for "$log" "${aim}crosshair [02] '[a-z_]*' at [0-9.]+ m\$" 20 ||
    fail "the crosshair stayed on the enemy turned off it: $(grep -a "${aim}crosshair" "$log" | tail -2)"
  printf 'axis lefttrigger 32767\n' >>"$test_pad"
  wait_for "$log" "${aim}aim assist picks 'hud_range_target' at [0-9.]+ m\$" 20 ||
    fail "aiming with the pad picked no enemy: $(grep -a "${aim}aim assist\|${rifle}state" "$log" | tail -3)"
  wait_more "$log" "${aim}crosshair 1 'hud_range_target' at [0-9.]+ m\$" "$crosshairs" 20 ||
    fail "the view did not turn onto the picked enemy: $(grep -a "${aim}crosshair\|rests at" "$log" | tail -3)"
  printf 'axis lefttrigger -32768\n' >>"$test_pad"
  settled "$log" "$rifle" 0 20 || fail "the rifle did not come out of the aim"
  type_line "$log" "player_place -7 0.025 -6"
  wait_for "$log" '^\* \[player\] placed at -7\.000 0\.025 -6\.000$' 20 || fail "player_place did not place the player back"
  placed_at -7.000 -6.000 "back at the start"
  # The friend beside the stairs at (-7.5, 0, -9.5), behind: the crosshair turns to the
  # friend's and the rifle goes down before it (state 20, lowering); turned away it comes up.
  turn_to -171.9 8 "the friend"
  wait_for "$log" "${aim}crosshair 2 'yard_friend_dummy' at [0-9.]+ m\$" 20 ||
    fail "the crosshair did not turn to the friend's: $(grep -a "$aim" "$log" | tail -3)"
  # ... and lets it go once the aim has been off it for a fifth of a second.
  wait_for "$log" '^yard player: enemy lost$' 20 || fail "the target trigger did not let the enemy go"
  wait_for "$log" "${aim}weapon lowered\$" 20 || fail "the weapon did not go down before the friend"
  # In view, the stairs' character beside it, across the edge of the first two steps, finds the
  # first step under its left foot and the second under its right (0.2 and 0.4 m up, flat), both
  # planted where they came down, its legs bent so that each sole rests on its step.
  wait_for "$log" '^NPC \[yard_npc_stairs\] feet on 0\.20 and 0\.40, floor normal 0\.00 1\.00 0\.00, 2 planted, soles at 0\.(19|20|21) and 0\.(39|40|41)$' 20 ||
    fail "the stairs' character's feet found no step: $(grep -aF 'feet on' "$log" | tail -3)"
  # The ramp's character, further along, stands halfway up its slope (1 m over 6 m along +z).
  wait_for "$log" '^NPC \[yard_npc_ramp\] feet on 0\.(49|50|51) and 0\.(49|50|51), floor normal 0\.00 0\.99 -0\.16, 2 planted, soles at 0\.(49|50|51) and 0\.(49|50|51)$' 20 ||
    fail "the ramp's character's feet found no slope: $(grep -aF 'feet on' "$log" | tail -3)"
  wait_for "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 20 " 20 ||
    fail "the rifle did not lower: $(grep -a "$rifle" "$log" | tail -3)"
  # Asked to move, the stairs' character lets go of its planted feet, each of which stayed within
  # 5 mm of where it came down over the frames it stood; then it stands again.
  let_go='^NPC \[yard_npc_stairs\] foot \[leg_[lr]\] planted for [0-9]+ ms over ([2-9]|[1-9][0-9]+) frames, its sole within 0\.00[0-5] m along the floor and 0\.0[0-9][0-9] m in height, let go$'
  before=$(count_matching "$log" "$let_go")
  type_line "$log" "npc_anim_param yard_npc_stairs move_speed 1.4"
  wait_more "$log" "$let_go" "$before" 30 ||
    fail "the stairs' character's planted feet were not let go: $(grep -aF 'planted for' "$log" | tail -3)"
  type_line "$log" "npc_anim_param yard_npc_stairs move_speed 0"
  # Asked to say the speech scheme's "hello", the stairs' character speaks "Default\hello" from its
  # mouth ("loc_speech", some 1.6 m above its feet) while its face plays the actor's "hello", which
  # nods its head by up to 11.5 degrees, its mouth (a facial locator) posed with the body before the
  # face, and each bone the face moves ends every update with the record on its animated pose
  # (the head's spring, run after the face, moves the drawn head, not its pose); it hears its
  # speech end once the line has played.
  type_line "$log" "npc_say yard_npc_stairs hello"
  wait_for "$log" '^\* \[anim\] yard_npc_stairs speaks \[Default\\hello\] from -?[0-9.]+ (1\.[6-9]|2\.[0-1])[0-9] -?[0-9.]+, its face playing \[hello\]$' 20 ||
    fail "the stairs' character did not speak with its face: $(grep -aF 'yard_npc_stairs speaks' "$log" | tail -2)"
  wait_for "$log" '^\* \[anim\] yard_npc_stairs: speech \[Default\\hello\] over, its face turned \[head\] by ([5-9]|1[01])\.[0-9] deg at most, its facial locators posed before it [1-9][0-9]* times, its bones'"'"' poses within 0\.000[0-9] of its records, its end told$' 30 ||
    fail "the stairs' character's face did not nod: $(grep -aF 'yard_npc_stairs: speech' "$log" | tail -2)"
  wait_for "$log" '^NPC \[yard_npc_stairs\] hears its speech end$' 30 || fail "the stairs' character did not hear its speech end"
  # Walked into ("ai_log_move 1"), the friend 3.5 m ahead hears who walked into it: the player's
  # body meets its at the entity manager's notifications.
  press_until "$log" w 1500 '^\* \[ai\] move: yard_friend_dummy is walked into by yard_player$' 4 \
    "the friend did not hear the player walk into it"
  # The guard beyond the dividing wall, seen through its opening, breathes with its rifle slung at
  # its hip and its right wrist on the rifle's pistol grip, within a centimetre.
  type_line "$log" "player_place -2 0.025 -2"
  wait_for "$log" '^\* \[player\] placed at -2\.000 0\.025 -2\.000$' 20 || fail "player_place did not place the player"
  placed_at -2.000 -2.000 "before the guard"
  turn_to 38.7 -3 "the guard"
  # The hand holds the grip its slung rifle answers, within the attach distance (0.35 m); how close
  # it gets is the in-process test's over the same scene (level_load_feet): on a loaded machine of
  # two processors the guard's pose now and then leaves the grip out of the chain's reach.
  wait_for "$log" '^NPC \[yard_npc_guard\] hand \[grip_r\] holds \[weapon_right\], 0\.([0-2][0-9]|3[0-4])[0-9] m from its grip$' 60 ||
    fail "the guard's right hand does not hold its rifle: $(grep -aF 'NPC [yard_npc_guard] hand' "$log" | tail -3)"
  # The floor's revolver rounds lie at (-5, 0, -4): the player is placed a step nearer
  # ("player_place", so that the run does not hang on how far a held key walks on a slow machine),
  # and the view turns to them and down at them.
  type_line "$log" "player_place -6.545 0.025 -5.55"
  wait_for "$log" '^\* \[player\] placed at -6\.545 0\.025 -5\.550$' 20 || fail "player_place did not place the player"
  placed_at -6.545 -5.550 "before the rounds"
  # Placed there the player is 4.1 m from the friend, past the 3.8 of its close-object trigger
  # (content\scripts\yard\crossings): "near" from the start, then "far" once, the frame after.
  wait_for "$log" '^Signal: friend - far$' 10 || fail "the friend's close-object trigger did not see the player leave"
  (($(count "$log" '^Signal: friend - near$') == 1 && $(count "$log" '^Signal: friend - far$') == 1)) ||
    fail "the friend's close-object trigger did not cross once each way: $(grep -a '^Signal: friend' "$log" | tr '\n' ';')"
  awk '/^Signal: friend - near$/ { n = NR } /^Signal: friend - far$/ { f = NR } END { exit !(n && f && n < f) }' "$log" ||
    fail "the friend was far before near"
  turn_to 45 32 "the rounds"
  wait_for "$log" "${aim}weapon raised\$" 20 || fail "the weapon did not come up again turned away"
  wait_for "$log" "${rifle}state 1 \\(e_friend_idle\\) -> 19 " 20 ||
    fail "the rifle did not come up: $(grep -a "$rifle" "$log" | tail -3)"
  # The target follows the view after a short delay.
  found=""
  for ((i = 0; i < 300; i++)); do
    grep -aE "${aim}use target '" "$log" | tail -1 | grep -qF "'yard_ammo_revolver'" && { found=1; break; }
    sleep 0.1
  done
  [[ -n $found ]] || fail "the rounds did not become the use target: $(grep -a "$aim" "$log" | tail -4)"
  press_until "$log" e 0 "${aim}use 'yard_ammo_revolver'\$" 10 "E did not use the rounds"
  wait_for "$log" "${aim}took 'yard_ammo_revolver'\$" 20 || fail "the used rounds were not taken: $(grep -a "$aim" "$log" | tail -3)"
  # The yard player script's input trigger heard the use key go down and up, and let the game have it.
  wait_for "$log" '^yard player: use released$' 20 || fail "the input trigger did not hear the use key let go"
  grep -qaE '^yard player: use pressed$' "$log" || fail "the input trigger did not hear the use key pressed"
  # A use trigger on the rounds ("yard\\use", on EFFECT 561): the view coming onto them told it
  # once that they can be used, E began the use and its end, and the rounds gone from the view
  # told it they cannot be used any more, each once.
  wait_for "$log" '^yard use: cant use$' 10 || fail "the rounds' use trigger did not report the use: $(grep -a '^yard use' "$log" | tr '\n' ';')"
  uses=$(grep -aE '^yard use: ' "$log" | tr '\n' ';')
  [[ $uses == 'yard use: can use;yard use: begin;yard use: end;yard use: cant use;' ]] ||
    fail "the rounds' use trigger did not report can use, begin, end and cant use once each: $uses"
  # The yard's loot heap at (-9, 0, -6), its two sticks of dynamite and ten minutes of filter: E takes
  # from it, not the heap itself (the save below keeps what is left).
  type_line "$log" "player_place -9 0.025 -6.3"
  wait_for "$log" '^\* \[player\] placed at -9\.000 0\.025 -6\.300$' 20 || fail "player_place did not place the player"
  placed_at -9.000 -6.300 "before the loot heap"
  turn_to 0 76 "the loot heap"
  # A heap on the floor is within its use distance of a crouching player's eyes only.
  "$x_keys" "Orvel Nivra" z || fail "no key for the crouch"
  found=""
  for ((i = 0; i < 300; i++)); do
    grep -aE "${aim}use target '" "$log" | tail -1 | grep -qF "'yard_loot_heap'" && { found=1; break; }
    sleep 0.1
  done
  [[ -n $found ]] || fail "the loot heap did not become the use target: $(grep -a "$aim" "$log" | tail -4)"
  # The taker says its line for loot (the delivery heap at the start made it say it once before).
  said='^NPC \[yard_player\] takes speech activity 44 "loot_taken"$'
  says=$(count "$log" "$said")
  # Its later ticks find it emptied, and a tick that hands nothing says nothing.
  ((says == 1)) || fail "the delivery heap's line was said $says times: $(grep -a 'speech activity 44' "$log" | tail -2 | tr '\n' ';')"
  press_until "$log" e 0 "${aim}use 'yard_loot_heap'\$" 10 "E did not use the loot heap"
  wait_more "$log" "$said" "$says" 10 || fail "the player taking the loot said nothing: $(grep -a 'speech activity' "$log" | tail -2)"
  "$x_keys" "Orvel Nivra" z || fail "no key for the crouch"
  # The yard's civil scene ("yard\\civil", on EFFECT 219): the old milestone action says it is
  # deprecated; the civil block that allows the knife alone and no torch puts the rifle away and the
  # lit torch out, the camera shakes; two seconds on the block is lifted, the rifle drawn again and
  # the torch put out for it lit again.
  type_line "$log" "player_torch on"
  wait_for "$log" "${aim}torch on\$" 20 || fail "the torch did not come on"
  hides=$(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 13 \\(e_hiding\\)\$")
  draws=$(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$")
  type_line "$log" "vs_signal yard_civil"
  wait_for "$log" "^!G Deprecated action 'milestone' - remove it\$" 20 || fail "the milestone action did not say it is deprecated"
  wait_for "$log" '^civil activate$' 20 || fail "the civil scene did not set its block"
  wait_for "$log" "${aim}yard_player: civil request pushed, mode 0x00200001, 1 held\$" 10 ||
    fail "the player did not take the civil request: $(grep -a "civil request" "$log" | tail -2)"
  wait_for "$log" "${aim}yard_player: torch darkened\$" 10 || fail "the civil block did not put the torch out"
  wait_for "$log" "^\\[[0-9]+\\] start track \\[cam_shake_small\\]" 20 || fail "the civil scene's shake did not start"
  wait_for "$log" '^yard civil: block lifted$' 30 || fail "the civil scene did not lift its block"
  (($(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 13 \\(e_hiding\\)\$") > hides)) || fail "the civil block did not put the rifle away"
  wait_for "$log" '^civil deactivate$' 10 || fail "the civil block was not lifted"
  wait_for "$log" "${aim}yard_player: civil request popped, mode 0x00200001, 0 held\$" 10 || fail "the player kept the civil request"
  wait_for "$log" "${aim}yard_player: torch lit again\$" 10 || fail "the torch put out for the civil block did not come back"
  # The scene sets the player's "VICTORY_POINTS" statistic; a property of another name is refused:
  # the player's properties are its platform statistics.
  grep -qaxF 'yard civil: statistic VICTORY_POINTS set' "$log" || fail "the player's statistic was not set"
  grep -qaxF 'yard civil: yard_rank is no statistic' "$log" || fail "the player took a property that is no statistic"
  for ((i = 0; i < 200; i++)); do
    (($(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$") > draws)) && break
    sleep 0.1
  done
  (($(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$") > draws)) || fail "the rifle was not drawn again after the civil block"
  awk "/start track \\[cam_shake_small\\]/ { s = NR } /^civil activate\$/ { a = NR } /^yard civil: block lifted\$/ { l = NR }
       END { exit !(a && s && l && a < l && s < l) }" "$log" || fail "the civil scene's steps came out of order"
  type_line "$log" "g_enable_lins 1"
  # Leaning on: the corner probe shares the frames with the aim rays and tells the rifle what it
  # found around the player.
  wait_for "$log" "${aim}lean (impossible|stopped|in range|out of range)\$" 10 ||
    fail "the lean probe did not run: $(grep -a "$aim" "$log" | tail -3)"
  # At the dividing wall's doorway, 0.27 m from the wall with the doorway's edge a little left of the
  # view, the probe finds the corner within its reach and offers the lean to the left, which the
  # player script's lean trigger hears.
  offers=$(count_matching "$log" "${aim}lean offered 1 after 0\$")
  heard=$(count_matching "$log" '^yard player: a corner to lean round$')
  type_line "$log" "player_place -0.52 0.025 -1.08"
  wait_for "$log" '^\* \[player\] placed at -0\.520 0\.025 -1\.080$' 20 || fail "player_place did not place the player"
  placed_at -0.520 -1.080 "at the doorway's edge"
  turn_to 85 0 "the doorway's edge"
  wait_more "$log" "${aim}lean offered 1 after 0\$" "$offers" 30 ||
    fail "the probe offered no lean at the doorway's edge: $(grep -a "${aim}lean" "$log" | tail -3 | tr '\n' ';')"
  wait_more "$log" '^yard player: a corner to lean round$' "$heard" 10 || fail "the lean trigger did not hear the corner"
  # Leaning by itself ("g_enable_auto_lins"), the player leans round the corner offered and the
  # rifle takes its low pose to that side (24); placed away from the corner, the lean ends and the
  # rifle comes back to rest.
  leans=$(count_matching "$log" "${rifle}state 0 \\(e_idle\\) -> 24 \\(\\)\$")
  type_line "$log" "g_enable_auto_lins 1"
  wait_more "$log" "${rifle}state 0 \\(e_idle\\) -> 24 \\(\\)\$" "$leans" 20 ||
    fail "the lean round the corner did not take the rifle to its low pose: $(grep -a "$rifle" "$log" | grep -v motion | tail -3)"
  type_line "$log" "g_enable_auto_lins 0"
  backs=$(count_matching "$log" "${rifle}state 24 \\(\\) -> 0 \\(e_idle\\)\$")
  # The sentry walks by its steps from (-14, 0, 10) toward the player, placed 18 m ahead of it:
  # each foot a step sets down stays where it came down, within 5 mm along the floor, while the
  # body passes over it, and is let go as the step's window closes.
  type_line "$log" "player_place -12 0.025 -8"
  wait_for "$log" '^\* \[player\] placed at -12\.000 0\.025 -8\.000$' 20 || fail "player_place did not place the player"
  placed_at -12.000 -8.000 "before the sentry"
  wait_more "$log" "${rifle}state 24 \\(\\) -> 0 \\(e_idle\\)\$" "$backs" 20 ||
    fail "the rifle did not come back to rest once the corner was out of reach: $(grep -a "$rifle" "$log" | grep -v motion | tail -3)"
  turn_to -6 0 "the sentry"
  # (A step's foot is down for less than a second: the standing feet the walk lets go are not its.)
  walk_steps='^NPC \[yard_npc_sentry\] foot \[leg_[lr]\] planted for [0-9]{1,3} ms over [1-9][0-9]* frames, its sole within '
  before=$(count_matching "$log" "$walk_steps")
  mark_steps=$(wc -l <"$log")
  type_line "$log" "ai_step_move yard_npc_sentry -14 0 0"
  wait_more "$log" "$walk_steps" $((before + 5)) 60 ||
    fail "the sentry did not walk by its steps: $(grep -aF 'yard_npc_sentry' "$log" | tail -3)"
  walked=$(grep -aE "$walk_steps" "$log" | tail -n +$((before + 1)))
  # The feet it stood on are let go where they stood as its first step sets off.
  stood_on=$(tail -n +"$mark_steps" "$log" | grep -aE '^NPC \[yard_npc_sentry\] foot \[leg_[lr]\] planted for ' | head -2)
  [[ -n $stood_on ]] && ! grep -qvE '0\.00[0-5] m along the floor' <<<"$stood_on" ||
    fail "the sentry's standing feet slid as it set off: $stood_on"

  held=$(grep -cE '0\.00[0-5] m along the floor' <<<"$walked")
  # A foot not seen for a frame may be set down anew: most hold, and none slides off.
  [[ $held -ge 3 ]] && ! grep -qE 'within (0\.0[2-9]|0\.[1-9]|[1-9])[0-9.]* m along' <<<"$walked" ||
    fail "the walking sentry's planted feet slid: $walked"
  # Come to rest, the sentry walks on toward the player by its ground motor, on the blend of its
  # walk and run, whose feet come down in step: once the walk has faded in, each foot it plants
  # stays within 5 mm along the floor while the body passes over it, until the step's window lets
  # it go. (Straight on: a body turning over a planted foot twists the leg off it.)
  event_after() {  # line, NPC event: the number of the first line past the given one telling it
    awk -v m="$1" -v e="NPC [yard_npc_sentry] animation event [$2]" 'NR > m && $0 == e { print NR; exit }' "$log"
  }
  wait_event_after() {  # line, NPC event, seconds
    local i at=""
    for ((i = 0; i < $3 * 10; i++)); do
      at=$(event_after "$1" "$2")
      [[ -n $at ]] && break
      sleep 0.1
    done
    echo "$at"
  }
  stood=$(wait_event_after "$mark_steps" stop_faded_in 60)
  [[ -n $stood ]] || fail "the sentry did not come to rest after its steps: $(grep -aF 'yard_npc_sentry] animation' "$log" | tail -3)"
  ground_steps='^NPC \[yard_npc_sentry\] foot \[leg_[lr]\] planted for [0-9]+ ms over [1-9][0-9]* frames, its sole within '
  mark=$(wc -l <"$log")
  type_line "$log" "ai_move yard_npc_sentry -14 0 -5"
  faded=$(wait_event_after "$mark" walk_faded_in 30)
  [[ -n $faded ]] ||
    fail "the sentry did not walk back on the ground: $(tail -n +"$mark" "$log" | grep -aF 'yard_npc_sentry' | tail -3)"
  for ((i = 0; i < 600; i++)); do
    walked=$(tail -n +"$((faded + 1))" "$log" | awk '/^NPC \[yard_npc_sentry\] animation event \[stop_begin\]$/ { exit } 1' |
      grep -aE "$ground_steps")
    (($(grep -c . <<<"$walked") >= 4)) && break
    sleep 0.1
  done
  (($(grep -c . <<<"$walked") >= 4)) || fail "the sentry's ground walk planted too few feet: $walked"
  # (Setting off, the motor's pace and the graph's blend of standing and walking still grow: a
  # foot then may give a few millimetres more, never a centimetre.)
  (($(grep -cE '0\.00[0-5] m along the floor' <<<"$walked") >= 3)) &&
    ! grep -qE 'within (0\.0[1-9]|0\.[1-9]|[1-9])[0-9.]* m along' <<<"$walked" ||
    fail "the sentry's ground walk slid its planted feet: $walked"
  # The ladder up to the west wall's ledge (content\scripts\yard\ladder echoes its reports):
  # placed in its zone and turned to the wall, W takes the player on; held, the player climbs past
  # the top line and is moved off onto the ledge, 1.2 m up.
  type_line "$log" "player_place -17.6 0.025 8"
  wait_for "$log" '^\* \[player\] placed at -17\.600 0\.025 8\.000$' 20 || fail "player_place did not place the player at the ladder"
  placed_at -17.600 8.000 "at the ladder"
  turn_to -90 0 "the ladder"
  press_until "$log" w 300 '^yard ladder: on$' 10 "W did not take the player onto the ladder"
  grep -qaE '^\* \[ladder\] yard_ladder: yard_player on from the bottom$' "$log" ||
    fail "the ladder did not take the player from the bottom: $(grep -a '\[ladder\]' "$log" | tail -2)"
  wait_for "$log" '^yard ladder: arrived$' 20 || fail "the move onto the ladder did not end"
  for ((try = 0; try < 6; try++)); do
    grep -qaE '^yard ladder: top exit$' "$log" && break
    "$x_keys" -t 2000 "Orvel Nivra" w || fail "W not held on the ladder"
  done
  wait_for "$log" '^yard ladder: top exit$' 10 ||
    fail "climbing did not reach the ladder's top: $(grep -aE 'rests at|\[ladder\]' "$log" | tail -2)"
  wait_for "$log" '^yard ladder: off$' 20 || fail "the player was not let go at the ladder's top"
  off=$(grep -aE '^\* \[ladder\] yard_ladder: yard_player off, reason 2, at ' "$log" | tail -1)
  [[ -n $off ]] || fail "the ladder let the player go otherwise: $(grep -a '\[ladder\]' "$log" | tail -2)"
  # Let go past the ledge's edge, the player comes to rest on it.
  on_ledge=""
  for ((i = 0; i < 200; i++)); do
    grep -aE '^\* \[player\] rests at ' "$log" | tail -1 |
      awk '{ split($0, a, " rests at "); split(a[2], q, "[ ,]+"); exit !(q[1] < -18.5 && q[1] > -20 && q[2] > 1.1 && q[2] < 1.4) }' &&
      { on_ledge=1; break; }
    sleep 0.1
  done
  [[ -n $on_ledge ]] || fail "the player did not come to rest on the ledge: $off; $(grep -aE 'rests at' "$log" | tail -1)"
  # The script's depth of field on the friend beside the stairs plays on through the save and its
  # load: the loaded effect finds its focus again and tells its planes once more.
  dof='^\* \[camera\] cdofcam on yard_friend_dummy: near '
  type_line "$log" "vs_signal yard_dof"
  wait_for "$log" "$dof" 20 || fail "the script's depth of field did not play"
  # The stairs' character tells its long line ("story", 12 s) over the save: loaded, it speaks on
  # from where the save found it, with its face, and hears the line end.
  story='^\* \[anim\] yard_npc_stairs speaks \[Default\\story\] from -?[0-9.]+ [0-9.]+ -?[0-9.]+, its face playing \[story\]$'
  type_line "$log" "npc_say yard_npc_stairs story"
  wait_for "$log" "$story" 20 || fail "the stairs' character did not tell its long line: $(grep -aF 'story' "$log" | tail -2)"
  type_line "$log" "gamesave used"
  wait_for "$log" "^\\*SL: content_open: Ulmar_used \\[write\\]$" 120 || fail "the save was not written"
  # The save keeps the used loot heap with its sticks gone and the filter left in whole minutes,
  # and the delivery heap at the start emptied into the player's box (read back by the heaps' and
  # the boxes' own readers); the load below brings them back with the rest.
  heaps_save="$home/Documents/Tollamy Games/Orvel Nivra/Ulmar_used"
  heap_probe="$(dirname "$game")/../tools/save_probe"
  for ((i = 0; i < 300; i++)); do "$heap_probe" --heaps "$heaps_save" >"$work/heaps.txt" 2>"$work/heaps.err" && break; sleep 0.1; done
  "$heap_probe" --ammo "$heaps_save" >"$work/heap-boxes.txt" 2>"$work/heaps.err" ||
    fail "the save holds no boxes: $(tail -1 "$work/heaps.err")"
  loot=$(grep -aE ' yard_loot_heap$' "$work/heaps.txt")
  awk '{ exit !($2 == 0 && $5 == 0 && $6 <= 600 && (600 - $6) % 60 == 0) }' <<<"$loot" ||
    fail "the used loot heap was not saved with its sticks taken and whole minutes of filter: $(tr '\n' ';' <"$work/heaps.txt")"
  grep -qxF "260 2 1 0 0 0 0 0 yard_heap_delivery" "$work/heaps.txt" ||
    fail "the delivery heap was not saved as it is: $(tr '\n' ';' <"$work/heaps.txt")"
  { grep -qxF "252 100 yard_player_ammo_545" "$work/heap-boxes.txt" && grep -qxF "254 0 yard_heap_delivery_ammo_545" "$work/heap-boxes.txt"; } ||
    fail "the save does not hold the delivered rounds in the player's box: $(tr '\n' ';' <"$work/heap-boxes.txt")"
  dofs=$(count "$log" "$dof")
  stories=$(count_matching "$log" "$story")
  type_line "$log" "gameload used"
  wait_for "$log" "~~~> POP PAUSE - REASON \\[gameload\\]" 60 || fail "the save did not load"
  # The save keeps survival mode and the dial's count: the loaded wrist shows the dial again.
  wait_more "$log" "$dial" 1 20 || fail "the loaded game lost the first-person dial: $(grep -a 'first-person' "$log" | tail -3 | tr '\n' ';')"
  # The load puts the saved suit on again, its survival steps with it; the arms are the same, so the
  # items' first-person models keep what the save gave them.
  suit_line='^\* \[player\] yard_player wears suit 0 \(survival\): luminosity 1\.00, steps [0-9 ]+; arms dynamics\\player_arms_hud, 0 first-person items made again; body state '
  wait_for "$log" "$suit_line" 20 || fail "the load did not put the suit on again: $(grep -a 'wears suit' "$log" | tail -2 | tr '\n' ';')"
  heard=$(count_matching "$log" '^NPC \[yard_npc_stairs\] hears its speech end$')
  wait_more "$log" "$dof" "$dofs" 20 || fail "the loaded game lost the script's depth of field"
  wait_more "$log" "$story" "$stories" 20 || fail "the loaded stairs' character did not speak on with its face"
  # The rest of a 12 s line in game time, which a loaded machine's frames give slower than the
  # clock. A sanitizer's game draws a few frames a second: there it would take minutes, and the
  # release runs hold this check.
  if [[ -z ${ASAN_OPTIONS:-} ]]; then
    wait_more "$log" '^NPC \[yard_npc_stairs\] hears its speech end$' "$heard" 120 ||
      fail "the loaded stairs' character did not hear its line end"
    # Told from the ledge, 23 m off, the line's face only kept its time: no bone was turned.
    grep -qaxF '* [anim] yard_npc_stairs: speech [Default\story] over, its face turned [] by 0.0 deg at most, its end told' "$log" ||
      fail "the far character's face moved its bones: $(grep -aF 'speech [Default\story] over' "$log" | tail -1)"
  fi
  # The script's "yard_suit" dresses the player in the heavy suit: its arms replace the record's, and
  # the held items' first-person models go, to be made again on them.
  arms_shown=$(count "$log" '^\* \[player\] first-person arms shown: characters\\heavy_hud, ')
  type_line "$log" "vs_signal yard_suit"
  wait_for "$log" '^\* \[player\] yard_player wears suit 1 \(survival\): luminosity 0\.50, steps [0-9 ]+; arms characters\\heavy_hud, [1-9][0-9]* first-person items made again; body state ' 20 ||
    fail "the script's suit was not put on: $(grep -a 'wears suit' "$log" | tail -2 | tr '\n' ';')"
  wait_more "$log" '^\* \[player\] first-person arms shown: characters\\heavy_hud, ' "$arms_shown" 20 ||
    fail "the arms were not made again from the suit's model: $(grep -a 'first-person arms' "$log" | tail -2 | tr '\n' ';')"
  # The rifle's laser projects its record's map through its light's texture slot, which holds the
  # texture beside the renderer's own reference.
  projected=$(grep -aE '^\* \[laser\] yard_player_ak_laser: lit on yard_player_ak_74.*, projecting fx\\fx_white \([0-9]+ holders\)$' "$log" |
    sed -E 's/^.*\(([0-9]+) holders\)$/\1/' | head -1)
  [[ -n $projected ]] && ((projected >= 2)) ||
    fail "the rifle's laser projected no map it holds: $(grep -a 'lit on yard_player_ak_74' "$log" | tail -1)"
  quit "the use run"
  grep -qF "! Failed to load save" "$log" && fail "the save did not load"
  clean_log "$log" "the yard's use"
  echo "PASS: $(grep -aE "${aim}(use|crosshair)" "$log" | tr '\n' ';')"
  exit 0
fi

log="$work/keys.log"
audio_env=()
start_game "$log" $'hud_anim_debug 1\r\ndbg_cameratrack 1\r\ng_log_player 1\r\ng_log_hands 1\r\nbind wpn_fire kJ\r\nbind wpn_aim kK\r\n'
wait_for "$log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
wait_for "$log" "] track stop \\[cam_intro\\]" 60 || fail "the yard's start track did not end"
settled "$log" "$rifle" 0 20 || fail "the rifle was not drawn"
look_around

# 0. A tap of the jump key far shorter than a frame (pressed and let go at once, both heard by one
#    frame) still counts for that frame: the player jumps and comes to rest again. One tap, never
#    repeated.
pose0=$(rest_after "$log" 0 20) || fail "the player logged no rest at the start"
n=$(rest_count "$log")
"$x_keys" "Orvel Nivra" space || fail "the jump key not tapped"
pose1=$(rest_after "$log" "$n" 15) ||
  fail "a tap of the jump key did not move the player: $(grep -a 'rests at' "$log" | tail -2 | tr '\n' ';')"
# The yard's any-input trigger heard a key and walked its path once (content\scripts\yard\crossings).
wait_for "$log" '^Signal: key - pressed$' 10 || fail "the yard's any-input trigger did not fire"

# The middle of the view, where a lamp at the eyes falls, is brighter in the second picture: far
# more of its pixels brightened than darkened (a walker of the yard's crossings may pass meanwhile).
brighter() {  # what picture picture
  E2E_TESTS="$(dirname "$0")" python3 - "$1" "$2" "$3" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, a = read_png(sys.argv[2])
_, _, b = read_png(sys.argv[3])
def luma(rows, x, y):
    return 0.299 * rows[y][x * 4] + 0.587 * rows[y][x * 4 + 1] + 0.114 * rows[y][x * 4 + 2]
up = down = total = 0
for y in range(h // 4, 3 * h // 4):
    for x in range(w // 4, 3 * w // 4):
        d = luma(b, x, y) - luma(a, x, y)
        total += 1
        up += d > 8
        down += d < -8
print("%s: %d of the view's middle %d pixels brighter, %d darker" % (sys.argv[1], up, total, down))
sys.exit(0 if up * 3 > total and up > 3 * down else 1)
PY
}
# A lamp at the eyes lights the view: a picture, the key until the lamp tells it is on, a second
# picture brighter than the first, the key until it tells it is off. A picture the console was
# still drawn over on a slow frame makes the pair again.
lit_pair() {  # name key on-pattern off-pattern what
  local try lit
  for try in 1 2 3; do
    # A lamp put out a moment ago (this pair's last try, or the pair before) may still light the
    # next frame on a slow machine: the unlit picture waits for it to go.
    sleep 1
    shot "${1}0"
    press_until "$log" "$2" 0 "$3" 10 "\"$2\" did not light the $5"
    # A loaded machine draws a frame in more than half a second: each try waits longer for the
    # lit one.
    sleep $((try * try))
    shot "${1}1"
    lit=""
    brighter "$5" "$shots/${1}0.png" "$shots/${1}1.png" && lit=1
    press_until "$log" "$2" 0 "$4" 10 "\"$2\" again did not put the $5 out"
    [[ -n $lit ]] && return 0
  done
  fail "the $5 did not light the yard in front of the player"
}
# 0b. "f" lights the torch from the charger (its 0.5 puts the light in the torch's normal band,
#     20 m at an energy of 1.37), and the yard in front of the resting player is brighter for it
#     than just before; "f" again puts it out.
# The view turned first to where the start's look leaves it on a quiet machine (the key's turn
# depends on the frames a loaded machine gives it): the yard ahead, not the sky the lamp cannot light.
pose=$pose1
turn_to 17.6 -5.1 "the yard ahead"
lit_pair torch f '^\* \[player\] torch on, ' '^\* \[player\] torch off, ' torch
grep -qaE '^\* \[device\] yard_player_torch: charge 0\.[45][0-9]+, band normal, range 20\.0, energy base 1\.3[0-9]+$' "$log" ||
  fail "the lit torch took no band from the charger: $(grep -a 'yard_player_torch' "$log" | tail -2 | tr '\n' ';')"

# 0b. By the pond the torch lights the water it points at: placed at the pond's north edge (the
#     pond lies at -14 to -10, -18 to -14) and looking down onto it, the surface above the view's
#     middle takes the lamp's own colour through the water's in each of three pictures with the
#     torch on, unlike the picture with it off. The forward pass lays the water's colour on the
#     surface and the lamp's light through it (lamp x (water + 0.25)), which the post-lighting stage
#     hands it (the deferred lights never reach the surface: the mirrored scene lies behind it);
#     the lit spot is opaque. So the lit patch less the water's colour, over the water's colour plus
#     0.25, stands channel to channel as the lamp's colour the renderer took does, whatever the
#     torch's charge. Unlit, the pond's look (0.45 of its dark colour near the eye) darkens what lies
#     under it. Then back to where the player rested.
rested=$(grep -aE '^\* \[player\] rests at ' "$log" | tail -1 |
  sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+), heading ([-0-9.]+), pitch ([-0-9.]+)$/\1 \2 \3 \4 \5/')
type_line "$log" "player_place -12 0.025 -13.2"
wait_for "$log" '^\* \[player\] placed at -12\.000 0\.025 -13\.200$' 20 || fail "player_place did not place the player by the pond"
placed_at -12.000 -13.200 "by the pond"
turn_to 180 35 "the pond"
# The patch of surface above the crosshair, columns 0.4 to 0.6 and rows 0.25 to 0.38: 0 when the
# light the lit picture's patch takes from the lamp has the lamp's colour (red and green to blue
# within 0.05 of the lamp's), the unlit one's red to blue lies at least 0.08 from the lamp's and
# its blue is below 100 (clear water over the pond's floor gave 108 to 118). Ratios, not levels,
# for the lamp: the unlit surface's brightness drifts from run to run, the lit one's not.
pond_water="0.06 0.16 0.18" # the yard pond's colour (its "color" key)
pond_lit() {  # unlit lit "r g b"
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
def patch(path):
    w, h, rows = read_png(path)
    chans = [[], [], []]
    for y in range(int(0.25 * h), int(0.38 * h)):
        for x in range(int(0.4 * w), int(0.6 * w)):
            for k in range(3):
                chans[k].append(rows[y][x * 4 + k])
    return [sum(c) / len(c) for c in chans]
dark, lit = patch(sys.argv[1]), patch(sys.argv[2])
lamp = [float(v) for v in sys.argv[3].split()]
water = [float(v) for v in sys.argv[4].split()]
want = [lamp[0] / lamp[2], lamp[1] / lamp[2]]
light = [max(lit[k] / 255.0 - water[k], 0.0) / (water[k] + 0.25) for k in range(3)]
got = [light[0] / max(light[2], 1e-3), light[1] / max(light[2], 1e-3)]
unlit_red = dark[0] / max(dark[2], 1.0)
print("the pond's surface: unlit %s, lit %s; the lamp's light red and green to blue %.3f %.3f (unlit red %.3f), the lamp's %.3f %.3f" %
      ([round(v, 1) for v in dark], [round(v, 1) for v in lit], got[0], got[1], unlit_red, want[0], want[1]))
ok = (lit[2] >= 16 and dark[2] < 100 and abs(unlit_red - want[0]) >= 0.08 and
      all(abs(got[k] - want[k]) <= 0.05 for k in range(2)))
sys.exit(0 if ok else 1)
PY
}
shot pond_dark
grep -aq '^! water \[' "$log" && fail "the yard's pond: $(grep -a '^! water \[' "$log" | head -1)"
n=$(count_matching "$log" '^\* \[render\] viewer lamp on at ')
type_line "$log" "player_torch on"
wait_for "$log" '^\* \[player\] torch on' 20 || fail "the console did not light the torch by the pond"
wait_more "$log" '^\* \[render\] viewer lamp on at ' "$n" 20 || fail "the renderer did not take the torch by the pond"
lamp=$(grep -aE '^\* \[render\] viewer lamp on at ' "$log" | tail -1 | sed -E 's/^.*, colour ([0-9.]+ [0-9.]+ [0-9.]+)$/\1/')
# The lamp's colour reaches the pictures a frame or two after the constants: pictures until the
# first lit one, then the three.
for ((i = 0; i < 10; i++)); do
  shot pond_lit0
  pond_lit "$shots/pond_dark.png" "$shots/pond_lit0.png" "$lamp" "$pond_water" >/dev/null && break
  sleep 0.5
done
for k in 0 1 2; do
  shot "pond_lit$k"
  pond_lit "$shots/pond_dark.png" "$shots/pond_lit$k.png" "$lamp" "$pond_water" ||
    fail "the torch's colour did not light the pond's surface in picture $k"
  sleep 0.3
done
type_line "$log" "player_torch off"
wait_for "$log" '^\* \[player\] torch off' 20 || fail "the console did not put the torch out by the pond"
# 0b. The held rifle pushed into a wall stays whole: 0.15 m from the dividing wall's west face
#     (x = -0.25), looking straight at it, the rifle reaches past the wall's surface, yet its
#     first-person depths lie in the near sliver of the range and the wall stays behind it. The
#     view's lower right then shows the rifle (more than three in five pixels away from the wall's
#     tone, which fills the upper left); drawn at the scene's depths it was the wall's alone there.
#     The held items draw over the merged image (the post-lighting stage says how many), shaded,
#     not black, and brighter with the torch on.
type_line "$log" "player_place -0.4 0.025 8"
wait_for "$log" '^\* \[player\] placed at -0\.400 0\.025 8\.000$' 20 || fail "player_place did not place the player at the wall"
placed_at -0.400 8.000 "at the wall"
turn_to 90 0 "the wall"
# The held rifle and arms draw over the merged image, after the lit scene, in the near sliver.
type_line "$log" "r_log_post_lighting 1"
wait_for "$log" '^\* \[render\] post-lighting: .*first-person items [1-9][0-9]* at depth 0 to 0\.04, ' 20 ||
  fail "the first-person items were not drawn over the lit image: $(grep -a 'post-lighting:' "$log" | tail -1)"
type_line "$log" "r_log_post_lighting 0"
shot wall
# The rifle's pixels of the view's lower right (away from the wall's tone in the first picture):
# their count and mean tone in each picture given.
rifle_tone() {
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
pictures = [read_png(a) for a in sys.argv[1:]]
w, h, rows = pictures[0]
def tone(rows, x, y):
    return sum(rows[y][x * 4:x * 4 + 3]) / 3
wall = sorted(tone(rows, x, y) for y in range(int(0.1 * h), int(0.4 * h)) for x in range(int(0.1 * w), int(0.4 * w)))
lo, mid, hi = wall[len(wall) // 10], wall[len(wall) // 2], wall[len(wall) * 9 // 10]
assert hi - lo < 12, "the view's upper left is not the wall alone: tones %.0f to %.0f" % (lo, hi)
total = 0
rifle = []
for y in range(int(0.75 * h), int(0.97 * h)):
    for x in range(int(0.75 * w), int(0.97 * w)):
        total += 1
        if abs(tone(rows, x, y) - mid) > 24:
            rifle.append((x, y))
n = len(rifle)
means = [sum(tone(p[2], x, y) for x, y in rifle) / max(n, 1) for p in pictures]
dark = sum(tone(rows, x, y) < 8 for x, y in rifle)
print("at the wall (tone %.0f): %d of %d pixels of the view's lower right are the rifle's, tone %s, %d black" %
      (mid, n, total, " then ".join("%.1f" % m for m in means), dark), file=sys.stderr)
print(" ".join("%.2f" % m for m in means))
# Shaded over the lit image, not left black: most of it well above black.
sys.exit(0 if n * 5 > total * 3 and dark * 5 < n and means[0] > 16 else 1)
PY
}
rifle_tone "$shots/wall.png" >/dev/null || fail "the wall cuts the rifle held against it, or it is black"
# The torch lights the held rifle as well: brighter in its light.
n=$(count_matching "$log" '^\* \[render\] viewer lamp on at ')
type_line "$log" "player_torch on"
wait_more "$log" '^\* \[render\] viewer lamp on at ' "$n" 20 || fail "the renderer did not take the torch at the wall"
sleep 0.5
shot wall_lamp
read -r unlit lamped <<<"$(rifle_tone "$shots/wall.png" "$shots/wall_lamp.png")"
n=$(count_matching "$log" '^\* \[player\] torch off')
type_line "$log" "player_torch off"
wait_more "$log" '^\* \[player\] torch off' "$n" 20 || fail "the console did not put the torch out at the wall"
echo "the held rifle's tone: $unlit without the torch, $lamped in its light"
awk -v a="$unlit" -v b="$lamped" 'BEGIN { exit !(b > a * 1.1 + 2) }' ||
  fail "the torch did not light the held rifle: tone $unlit without it, $lamped in its light"
read -r rx ry rz rh rp <<<"$rested"
type_line "$log" "player_place $rx $ry $rz"
placed_at "$rx" "$rz" "back at $rested"
turn_to "$rh" "$rp" "the view before the pond"
# 0c. The yard's signal "yard_updraft" switches the updraft beside the crate over through its
#     script's toggle: off, then on again, the built field following each time.
type_line "$log" "vs_signal yard_updraft"
wait_for "$log" '^\* \[force field\] yard_updraft: switched off by mode 2, field inactive$' 20 ||
  fail "the updraft did not switch off: $(grep -a '\[force field\]' "$log" | tail -1)"
type_line "$log" "vs_signal yard_updraft"
wait_for "$log" '^\* \[force field\] yard_updraft: switched on by mode 2, field active$' 20 ||
  fail "the updraft did not switch on again: $(grep -a '\[force field\]' "$log" | tail -1)"

# 0c. "n" puts the night vision on and switches it on: its spot at the eyes lights the yard in front
#     of the player as well; "n" again switches it off (the goggles stay worn) and the light goes
#     dark.
nv='^\* \[device\] yard_player_nightvision: '
lit_pair vision n "${nv}on, lit\$" "${nv}off, dark\$" "night vision"
wait_for "$log" '^yard player: goggles on$' 10 || fail "the player script's goggles trigger did not hear them on"
# The goggles' light indicator (its icon centred at 976, 88 of the HUD's 1024 x 768) shows what the
# light meter says: the sunlit yard lights it green, where a dark spot would leave it grey.
E2E_TESTS="$(dirname "$0")" python3 - "$shots/vision1.png" <<'PY' || fail "the night vision's light indicator was not lit by the light meter"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
cx, cy = int(976 * w / 1024), int(88 * h / 768)
# The HUD keeps its height's scale and its right edge: the icon lies a little left of the share.
box = [(x, y) for y in range(cy - 3, cy + 4) for x in range(cx - 4, cx + 2)]
green = sum(1 for x, y in box if rows[y][x * 4 + 1] > 200 and rows[y][x * 4] < 120 and rows[y][x * 4 + 2] < 120)
print("light indicator: %d of %d pixels green" % (green, len(box)))
sys.exit(0 if green * 10 >= len(box) * 9 else 1)
PY
# While on, the goggles hold their still picture loop over the view; off, it stops.
wait_for "$log" '^\[[0-9]+\] start track \[devices\\nightvision_idle\]' 5 ||
  fail "the night vision's idle track did not start: $(grep -a 'nightvision' "$log" | tail -3 | tr '\n' ';')"
wait_for "$log" '^\[[0-9]+\] track stop \[devices\\nightvision_idle\]' 5 ||
  fail "the night vision's idle track did not stop: $(grep -a 'nightvision' "$log" | tail -3 | tr '\n' ';')"

# 0d. The map's task texts, as the level's scripts would give them: kept in their order, a removed
#     one gone from between the others (the save below keeps them).
for line in "map_text add b 2 20" "map_text add h 1 1" "map_text add x 2 15" "map_text add a 2 10" \
            "map_text remove x" "map_text way yard_way_point"; do
  type_line "$log" "$line"
done
wait_for "$log" '^\* \[map\] yard_player_map: way point yard_way_point$' 20 || fail "the map's way point was not set"
wait_for "$log" '^\* \[map\] yard_player_map: texts \[h a b\]$' 20 ||
  fail "the map's texts were not kept in order: $(grep -a '\[map\]' "$log" | tail -3 | tr '\n' ';')"

# 1. "1"": the rifle goes down and the revolver comes up; "2" the other way round.
press_until "$log" 1 0 "${revolver}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$" 10 "\"1\" did not draw the revolver"
grep -qaE "${rifle}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$" "$log" || fail "the rifle was not put away for the revolver"
settled "$log" "$revolver" 0 15 || fail "the revolver did not end idle"
press_until "$log" 2 0 "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$" 10 "\"2\" did not draw the rifle"
grep -qaE "${revolver}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$" "$log" || fail "the revolver was not put away for the rifle"
settled "$log" "$rifle" 0 15 || fail "the rifle did not end idle"
# The any-input trigger turned itself off as it fired: the keys since reached it no more.
(($(count "$log" '^Signal: key - pressed$') == 1)) || fail "the yard's any-input trigger fired while off"
# The hands' own lines ("g_log_hands") tell the steps of "1": the rifle goes down, then the
# revolver comes up (the first step after the holster reports, the last one is drawn).
hands='^\* \[hands\] yard_player: '
# The goggles stay on the head, switched off, since "n".
state() { printf 'weapon %s action %s, mask 255, goggles 4, charger 255, quick 0x00, civil %s' "$@"; }
for step in "$(state 1 1 none) -> $(state 1 5 none), retry 0\$" "$(state 1 5 none) -> $(state 0 0 none), retry 0, report\$" \
            "$(state 0 0 none) -> $(state 0 1 none), retry 0, drawn\$"; do
  grep -qaE "${hands}${step}" "$log" || fail "no hands step '$step': $(grep -a '\[hands\]' "$log" | head -4 | tr '\n' ';')"
done

# 1b. Civil mode: a block that allows the revolver alone (bit 1) puts the forbidden rifle away and
#     takes effect once it is down; "1" draws the allowed revolver under it.
hides=$(count "$log" "${rifle}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$")
type_line "$log" "player_civil 2"
wait_for "$log" '^civil activate$' 10 || fail "the civil block was not set"
wait_for "$log" "${hands}civil block 0x00000002 in force\$" 20 || fail "the civil block did not take effect"
(($(count "$log" "${rifle}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$") > hides)) || fail "civil mode did not put the rifle away"
down=$(grep -naE "${hands}$(state 1 5 0x00000002) -> $(state -1 255 0x00000002), retry 0, report\$" "$log" | head -1 | cut -d: -f1)
in_force=$(grep -naE "${hands}civil block 0x00000002 in force\$" "$log" | head -1 | cut -d: -f1)
[[ -n $down ]] && ((in_force > down)) ||
  fail "the civil block took effect before the rifle was down: $(grep -a '\[hands\]' "$log" | tail -3 | tr '\n' ';')"
press_until "$log" 1 0 "${revolver}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$" 10 "\"1\" did not draw the revolver under civil mode"
settled "$log" "$revolver" 0 15 || fail "the revolver did not end idle under civil mode"
grep -qaE "${hands}.* -> $(state 0 1 0x00000002), retry 0, drawn\$" "$log" || fail "the revolver was not drawn under the civil block"
# The drawn revolver dropped: the hands put it away first, and it leaves them once it is down;
# the forbidden rifle stays away, the hands empty. With the block lifted "2" draws the rifle.
hides=$(count "$log" "${revolver}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$")
type_line "$log" "player_drop yard_player_revolver"
wait_for "$log" "${hands}yard_player_revolver leaves the hands, let go where it is\$" 20 || fail "the dropped revolver did not leave"
(($(count "$log" "${revolver}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$") > hides)) || fail "the revolver left without being put away"
down=$(grep -naE "${hands}$(state 0 1 0x00000002) -> $(state 0 5 0x00000002), retry 0\$" "$log" | tail -1 | cut -d: -f1)
left=$(grep -naE "${hands}yard_player_revolver leaves the hands" "$log" | head -1 | cut -d: -f1)
[[ -n $down ]] && ((left > down)) || fail "the revolver left before the hands put it away"
wait_for "$log" "${hands}$(state 0 5 0x00000002) -> $(state -1 255 0x00000002), retry 0, report\$" 10 ||
  fail "the hands did not empty when the revolver left: $(grep -a '\[hands\]' "$log" | tail -2 | tr '\n' ';')"
type_line "$log" "player_civil off"
wait_for "$log" '^civil deactivate$' 10 || fail "the civil block was not lifted"
press_until "$log" 2 0 "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$" 10 "\"2\" did not draw the rifle after civil mode"
settled "$log" "$rifle" 0 15 || fail "the rifle did not end idle after civil mode"

# 2. "g": the rifle goes down for the mask and comes up again by itself. A picture of the view
#    without the mask first, for the one with it below.
shot mask0
hides=$(count "$log" "${rifle}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$")
draws=$(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$")
press_until "$log" g 0 "${rifle}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$" 10 "\"g\" did not lower the rifle for the mask"
for ((i = 0; i < 150; i++)); do
  (($(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$") > draws)) && break
  sleep 0.1
done
(($(count "$log" "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12 \\(e_showing\\)\$") > draws)) ||
  fail "the rifle did not come up again after the mask"
settled "$log" "$rifle" 0 15 || fail "the rifle did not end idle with the mask on"
((hides >= 1)) || fail "no earlier hide to compare with"
# The mask goes on through its own states: dressing over its dress motion, then worn (the HUD's mask
# display comes on) with its idle motion looping; the hands hear of it only once the dress motion
# has ended.
mask='^\* \[device\] yard_player_gasmask: '
dressing=$(grep -naE "${mask}state [0-9]+ \([a-z]+\) -> 1 \(dressing\)\$" "$log" | head -1 | cut -d: -f1)
[[ -n $dressing ]] || fail "the mask did not dress: $(grep -a '\[device\]' "$log" | head -4 | tr '\n' ';')"
for step in "motion \"gasmask_dress\"" "state 1 \(dressing\) -> 3 \(worn\)" "HUD mask display on" "motion \"gasmask_idle\""; do
  wait_for "$log" "${mask}${step}\$" 10 || fail "no mask step '$step': $(grep -a '\[device\]' "$log" | head -4 | tr '\n' ';')"
done
# Its own filter of 120 s of 300 is kept; the spare stock of 600 s is cut to what fits beside it;
# the final merge lays the mask over the picture at its "vs_effect" of 1.
grep -qaE "${mask}worn, filter 120\.0 of 300\.0 s, spare 480\.0 s, picture 1\.00\$" "$log" ||
  fail "the mask did not mount its filter: $(grep -a "${mask#^}worn" "$log" | head -1)"
# Its glass is what the merge lays over the view: the whole mask's outdoor glass, and the picture
# with the mask on differs from the one without (the glass streams in as it is first drawn: a
# picture taken before it came is taken again).
grep -qaF "* [device] yard_player_gasmask: \$hud_gasmask shows \"fx\\gasmask_glass\"" "$log" ||
  fail "the mask's glass was not given to the merge: $(grep -a 'hud_gasmask' "$log" | head -2 | tr '\n' ';')"
for try in 1 2 3; do
  shot mask1
  differ "$shots/mask0.png" "$shots/mask1.png" && break
  ((try < 3)) || fail "the worn mask did not lie over the picture"
  sleep 1
done
worn=$(grep -naE "${mask}state 1 \(dressing\) -> 3 \(worn\)\$" "$log" | head -1 | cut -d: -f1)
reported=$(grep -naE "${hands}.*mask 0,.* -> .*mask 1," "$log" | head -1 | cut -d: -f1)
[[ -n $reported ]] && ((reported > worn)) ||
  fail "the hands heard of the mask before it was worn: $(grep -a '\[hands\].*mask [01],' "$log" | head -3 | tr '\n' ';')"
# The wrist timer turns from the clock to the filter's seconds and, having shown nothing of them yet,
# runs up from zero to the fitted filter in a second, settling on what is left of it.
timer='^\* \[timer\] yard_player_timer: '
for step in "mode 1 \(filter\)" "counting up from 0 to 120 s" "reads 0[12]:[0-5][0-9]"; do
  wait_for "$log" "${timer}${step}\$" 10 || fail "no timer step '$step': $(grep -a '\[timer\]' "$log" | head -4 | tr '\n' ';')"
done
# The same count shows on the first-person timer hung on the arms' wrist locator.
grep -qaF "* [timer] first-person timer shown on the arms' \"locator_timer\"" "$log" ||
  fail "no first-person timer on the arms: $(grep -a 'first-person' "$log" | head -3 | tr '\n' ';')"
for step in "mode 1 \(filter\)" "counting up from 0 to 120 s" "reads 0[12]:[0-5][0-9]"; do
  wait_for "$log" "^\\* \\[timer\\] first-person: ${step}\$" 10 ||
    fail "no first-person timer step '$step': $(grep -a '\[timer\] first-person' "$log" | head -4 | tr '\n' ';')"
done
# Its digits are drawn at the face's four locators (the colon at its own while it is lit), on the
# screen where the wrist is.
digits='^\* \[timer\] first-person digits 0[12]:[0-5][0-9] at the face'"'"'s locators, [45] texts on screen, the first at -?[0-9]+ -?[0-9]+, [0-9.]+ px high$'
wait_for "$log" "$digits" 10 || fail "the first-person timer's digits were not placed: $(grep -a 'first-person digits' "$log" | head -3 | tr '\n' ';')"
grep -aE "$digits" "$log" | head -1 | awk '{ x = $(NF - 4) + 0; y = $(NF - 3) + 0; h = $(NF - 2) + 0
  exit !(x >= 0 && x < 320 && y >= 0 && y < 256 && h > 0.5 && h < 40) }' ||
  fail "the timer's digits lie off the screen: $(grep -aE "$digits" "$log" | head -1)"
# The player script's filter trigger hears the fitted filter's seconds fall onto its border.
wait_for "$log" '^yard player: mounted filter down to 119 s$' 20 || fail "the filter trigger did not hear the worn mask"
# The player script's mask hit strikes the worn mask itself, not the player behind it.
type_line "$log" "vs_signal yard_gasmask_hit"
wait_for "$log" "${mask}hit of [0-9.]+, health [0-9.]+\$" 20 || fail "the script's hit did not reach the worn mask"
! grep -qaE '^\* \[player\] hit: power 0\.060 ' "$log" || fail "the script's mask hit struck the player"
# The light meter follows the light at the player as its sample settles in the sunlit yard: what is
# left after its fifth is taken off picks the level by the borders 0.1, 0.3 and 0.6, and each level
# goes on to the worn timer, whose light bone (named by its class's block) shows from the yellow
# level on.
meter=$(grep -aE '^\* \[player\] light meter |^\* \[timer\] yard_player_timer: light level ' "$log")
awk '/light meter/ { v = $5 + 0; l = $7 + 0; want = v >= 0.6 ? 3 : v >= 0.3 ? 2 : v >= 0.1 ? 1 : 0
                     if (l != want || pending >= 0) exit 1; pending = l; n++; next }
     { if (pending < 0 || $6 + 0 != pending || $8 != "\"light_bone\"" || $9 != (pending >= 2 ? "lit" : "dark")) exit 1
       if (pending >= 2) lit++; pending = -1 }
     BEGIN { pending = -1 } END { exit !(n > 0 && pending < 0 && lit > 0) }' <<<"$meter" ||
  fail "the timer's light did not follow the light meter: $(head -6 <<<"$meter" | tr '\n' ';')"
# The first-person timer's glow follows the same levels: up from the yellow level on, down below it.
grep -qaE '^\* \[timer\] first-person: glow (up at light level [23]|down at light level [01])$' "$log" ||
  fail "the first-person timer's glow did not follow the light meter: $(grep -a 'first-person: glow' "$log" | head -3 | tr '\n' ';')"
! grep -qaF 'skeleton_adv for non-animated model' "$log" ||
  fail "a model without motions was animated: $(grep -aF 'skeleton_adv for non-animated' "$log" | head -2)"
# 2b. The filter key "t" changes the worn mask's filter: the filter's dress, at whose end the mask
#     takes the spare's time up to its 300 s; the rifle goes down for it and comes back.
press_until "$log" t 0 "${mask}filter changed: 300\\.0 s, spare [0-9.]+ s\$" 10 "\"t\" did not change the filter"
spare=$(grep -aE "${mask}filter changed: " "$log" | tail -1 | sed -E 's/.*spare ([0-9.]+) s$/\1/')
awk -v s="$spare" 'BEGIN { exit !(s > 180 && s < 300) }' || fail "the change did not take the spare's time: spare $spare"
settled "$log" "$rifle" 0 15 || fail "the rifle did not end idle after the filter change"

# 2c. "f" held past the tap takes the charger into the hands (the rifle goes down for it); a press
#     of fire ("j" here) while it is out is one stroke of its pump, a tenth of a charge more (the
#     player script's charger trigger hears it pass 0.8); "f" let go puts it away and the rifle
#     comes back.
charger='^\* \[device\] yard_player_charger: '
"$x_keys" -d "Orvel Nivra" f || fail "f not pressed"
wait_for "$log" "${charger}state [0-9]+ \\([a-z]+\\) -> 3 \\(worn\\)\$" 20 || {
  "$x_keys" -u "Orvel Nivra" f; fail "f held did not take the charger out: $(grep -a 'yard_player_charger' "$log" | tail -3 | tr '\n' ';')"; }
strokes=$(count "$log" "${charger}voltage 0\\.[0-9]+ -> ")
"$x_keys" -d "Orvel Nivra" j && sleep 0.3 && "$x_keys" -u "Orvel Nivra" j || { "$x_keys" -u "Orvel Nivra" f; fail "fire not pressed"; }
wait_more "$log" "${charger}voltage 0\\.[0-9]+ -> 0\\.[0-9]+\$" "$strokes" 10 || {
  "$x_keys" -u "Orvel Nivra" f; fail "fire did not pump the charger: $(grep -a 'yard_player_charger' "$log" | tail -3 | tr '\n' ';')"; }
# Strokes until no room for another is left (0.9); held full and still, it plays its long idle.
for ((i = 0; i < 6; i++)); do
  grep -aE "${charger}voltage 0\\.[0-9]+ -> " "$log" | tail -1 | awk '{ exit !($NF >= 0.9) }' && break
  strokes=$(count "$log" "${charger}voltage 0\\.[0-9]+ -> ")
  "$x_keys" -d "Orvel Nivra" j && sleep 0.2 && "$x_keys" -u "Orvel Nivra" j
  wait_more "$log" "${charger}voltage 0\\.[0-9]+ -> " "$strokes" 10 || break
done
# The yard's player script hears the charge reach its mark on the way up.
wait_for "$log" '^yard player: charger past 0\.8$' 10 || {
  "$x_keys" -u "Orvel Nivra" f; fail "the charger trigger did not hear the charge pass 0.8"; }
wait_for "$log" "${charger}long idle \"charger_idle_long[0-7]?\"\$" 15 || {
  "$x_keys" -u "Orvel Nivra" f; fail "the full charger played no long idle: $(grep -a 'yard_player_charger' "$log" | tail -3 | tr '\n' ';')"; }
# Its first-person model shows the meter's needle from the draw on, and each change of the charge
# played the stroke's camera track as the charger's own. The wrist-look key ("y") held brings the
# meter up before the eyes through its motions and its track, and letting it go takes it down.
grep -qaE "${charger}meter needle shown\$" "$log" || {
  "$x_keys" -u "Orvel Nivra" f; fail "the charger's model showed no meter needle"; }
grep -qaE "${charger}charger_track \"devices.charger_pump_fast\"\$" "$log" || {
  "$x_keys" -u "Orvel Nivra" f; fail "the strokes played no charger track: $(grep -a 'charger_track' "$log" | tail -2 | tr '\n' ';')"; }
"$x_keys" -d "Orvel Nivra" y || { "$x_keys" -u "Orvel Nivra" f; fail "y not pressed"; }
wait_for "$log" "${charger}state 6 \\(own\\) -> 5 \\(own\\)\$" 10 || {
  "$x_keys" -u "Orvel Nivra" y; "$x_keys" -u "Orvel Nivra" f; fail "the wrist-look key brought no meter up: $(grep -a 'yard_player_charger' "$log" | tail -3 | tr '\n' ';')"; }
grep -qaE "${charger}charger_track \"devices.charger_time_in\"\$" "$log" || {
  "$x_keys" -u "Orvel Nivra" y; "$x_keys" -u "Orvel Nivra" f; fail "the meter came up without its track"; }
"$x_keys" -u "Orvel Nivra" y || fail "y not released"
wait_for "$log" "${charger}state 7 \\(own\\) -> 3 \\(worn\\)\$" 10 || {
  "$x_keys" -u "Orvel Nivra" f; fail "letting the key go did not take the meter down: $(grep -a 'yard_player_charger' "$log" | tail -3 | tr '\n' ';')"; }
grep -qaE "${charger}charger_track \"devices.charger_time_out\"\$" "$log" || {
  "$x_keys" -u "Orvel Nivra" f; fail "the meter went down without its track"; }
"$x_keys" -u "Orvel Nivra" f || fail "f not released"
wait_for "$log" "${charger}state [0-9]+ \\([a-z]+\\) -> 0 \\(off\\)\$" 20 ||
  fail "letting f go did not put the charger away: $(grep -a 'yard_player_charger' "$log" | tail -3 | tr '\n' ';')"
settled "$log" "$rifle" 0 15 || fail "the rifle did not come back after the charger"

# 3. "q": the kit is refused to the unhurt player, who keeps the rifle; "m" held takes the map.
"$x_keys" "Orvel Nivra" q || fail "no kit key"
sleep 1
settled "$log" "$rifle" 0 5 || fail "the kit key moved the rifle of an unhurt player"
press_until "$log" m 600 "${rifle}state 0 \\(e_idle\\) -> 13 \\(e_hiding\\)\$" 10 "\"m\" held did not lower the rifle for the map"
# The map in the hands is drawn into its first pose and rests there in its idle loop.
map='^\* \[map\] yard_player_map: '
for step in 'state 0 -> 7, motion "map_0_draw"' 'state 7 -> 1, motion "map_0_idle"'; do
  wait_for "$log" "${map}${step}\$" 10 || fail "the map did not open: no '$step': $(grep -a "${map#^}state" "$log" | tr '\n' ';')"
done
# 3b. The map's page lays its three texts out at full size, one line each, and the compass comes
#     to rest towards the way point as the view faces: the way's bearing less the view's.
wait_for "$log" "${map}page laid out, 3 texts in 3 lines at scale 1\\.00\$" 10 ||
  fail "the map's page was not laid out: $(grep -a "${map#^}" "$log" | tail -3 | tr '\n' ';')"
rest_re="${map}compass at rest, ([0-9]+) degrees towards yard_way_point \\(way ([0-9]+), view ([0-9]+)\\)\$"
wait_for "$log" "$rest_re" 10 || fail "the map's compass did not come to rest: $(grep -a 'compass' "$log" | tail -2 | tr '\n' ';')"
[[ "$(grep -aE "$rest_re" "$log" | head -1)" =~ ([0-9]+)\ degrees.*way\ ([0-9]+),\ view\ ([0-9]+) ]] || fail "no compass values"
# The page is drawn into its target once laid out, and the map's right page shows it below and right
# of the view's middle: paper, with the texts' ink on it.
wait_for "$log" '^\* \[map\] page drawn into _mapright: 3 lines at scale 1\.00$' 10 ||
  fail "the map's page was not drawn: $(grep -a 'page drawn' "$log" | tail -2 | tr '\n' ';')"
wait_for "$log" "${map}right page on \"items\\\\map_page\"\$" 10 ||
  fail "the map's right page did not take its picture: $(grep -a "${map#^}" "$log" | tail -3 | tr '\n' ';')"
rm -f "$shots/mappage.png"
type_line "$log" "r_screenshot mappage _mapright"
for ((i = 0; i < 200; i++)); do [[ -s $shots/mappage.png ]] && break; sleep 0.1; done
[[ -s $shots/mappage.png ]] || fail "no picture of the map's page"
E2E_TESTS="$(dirname "$0")" python3 - "$shots/mappage.png" <<'PY' || fail "the map's page does not show its texts on paper"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
assert (w, h) == (1024, 1024), (w, h)
paper, square = (0xE8, 0xD8, 0xA8), (0xC8, 0xB8, 0x88)
on_paper = on_square = total = top_ink = low_ink = 0
for y in range(0, h, 2):
    r = rows[y]
    for x in range(0, w, 2):
        c = r[x * 4:x * 4 + 3]
        total += 1
        on_paper += all(abs(c[i] - paper[i]) <= 12 for i in range(3))
        on_square += all(abs(c[i] - square[i]) <= 12 for i in range(3))
        if 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] < 96:
            if y < 256:
                top_ink += 1
            elif y >= 320:
                low_ink += 1
print("map page: %d of %d pixels paper, %d darker squares, %d ink at the top, %d further down" %
      (on_paper, total, on_square, top_ink, low_ink))
# The page's squared paper (its record's picture) in both tones, and three one-line texts from the
# column's top: ink there and nowhere below them.
sys.exit(0 if (on_paper + on_square) * 10 >= total * 9 and min(on_paper, on_square) * 10 >= total * 3 and
         top_ink >= 100 and low_ink == 0 else 1)
PY
# The map in the hands shows its pages' textures on the view: the left page white, the right one
# the page's yellow paper, so the two differ in their tone under the same light.
rm -f "$shots/mapview.png"
type_line "$log" "r_screenshot mapview"
for ((i = 0; i < 200; i++)); do [[ -s $shots/mapview.png ]] && break; sleep 0.1; done
[[ -s $shots/mapview.png ]] || fail "no picture of the view with the map"
E2E_TESTS="$(dirname "$0")" python3 - "$shots/mapview.png" <<'PY' || fail "the map's pages do not show their textures"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
def mean(x0, x1):  # the mean colour of a band across the lower part of the view
    s, n = [0, 0, 0], 0
    for y in range(int(0.6 * h), int(0.9 * h)):
        for x in range(int(x0 * w), int(x1 * w)):
            for i in range(3):
                s[i] += rows[y][x * 4 + i]
            n += 1
    return [v / n for v in s]
left, right = mean(0.12, 0.45), mean(0.55, 0.88)
print("map pages: left %s, right %s" % ([round(v) for v in left], [round(v) for v in right]))
# Both pages lie in the same light: white paper stays as blue as red, the page's paper is yellower.
sys.exit(0 if (left[2] - left[0]) - (right[2] - right[0]) >= 8 and min(left + right) > 20 else 1)
PY
off=$(((BASH_REMATCH[2] - BASH_REMATCH[3] - BASH_REMATCH[1] + 720 + 180) % 360 - 180))
((off >= -3 && off <= 3)) || fail "the compass points ${BASH_REMATCH[1]} degrees with the way at ${BASH_REMATCH[2]} and the view at ${BASH_REMATCH[3]}"
# The needle's bone, turned by the compass's parameter through its sequence, points where the compass
# came to rest (clockwise from the page's top).
compass=${BASH_REMATCH[1]}
wait_for "$log" "${map}needle at [0-9]+ degrees on the page\$" 10 || fail "the map's needle told no bearing"
needle=$(grep -aE "${map}needle at [0-9]+ degrees" "$log" | head -1 | sed -E 's/.*needle at ([0-9]+) degrees.*/\1/')
off=$(((needle - compass + 720 + 180) % 360 - 180))
((off >= -3 && off <= 3)) || fail "the map's needle stands at $needle degrees with the compass at $compass"
# 3c. A language switch while the map is out: once each table is in, the page looks its texts up
#     again and lays them out anew ("lang_text ru", then back with "lang_text us").
for lang in ru us; do
  pages=$(count "$log" "${map}page laid out, ")
  type_line "$log" "lang_text $lang"
  wait_for "$log" "^end stable::load\\($lang\\)\$" 20 || fail "the $lang table was not read"
  for ((i = 0; i < 300; i++)); do (($(count "$log" "${map}page laid out, ") > pages)) && break; sleep 0.1; done
  (($(count "$log" "${map}page laid out, ") > pages)) ||
    fail "the map's page did not look its texts up again in $lang: $(grep -a "${map#^}" "$log" | tail -2 | tr '\n' ';')"
done
# The fire key held over the map turns its first toggle: the map moves into its second pose.
press_until "$log" j 0 "${map}state 12 -> 2, motion \"map_1_idle\"\$" 10 "the fire key did not turn the map"
grep -qaE "${map}state 1 -> 12, motion \"map_0_to_1\"\$" "$log" || fail "the map did not move through its transition"
# On its way up the lighter over the map comes alight at the model's wick, a hand's breadth below
# the right page.
wait_for "$log" "${map}flame lit, [0-9.]+ m from the eyes\$" 10 ||
  fail "the lighter over the map did not light: $(grep -a "${map#^}" "$log" | tail -3 | tr '\n' ';')"
wick=$(grep -aE "${map}flame lit, " "$log" | head -1 | sed -E 's/.*lit, ([0-9.]+) m.*/\1/')
awk -v d="$wick" 'BEGIN { exit !(d > 0.2 && d < 0.6) }' || fail "the map's flame was not lit below its page: $wick m from the eyes"
# The aim key ("k") turns its second toggle: the map moves through its motion up close to the eyes,
# so the left page's top edge climbs above where it stood in the first pose; "k" again takes it back.
page_top() {  # picture: the first row from the view's upper third down where the left page begins
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
# The page's own colour low on it; its top is where three of five columns across it take that
# colour for eight rows running (the needle may cross two, the yard behind match one by chance).
xs = [int(f * w) for f in (0.12, 0.18, 0.24, 0.3, 0.36)]
page = [rows[int(0.88 * h)][x * 4:x * 4 + 3] for x in xs]
def on_page(y):
    return sum(all(abs(rows[y][x * 4 + i] - c[i]) <= 8 for i in range(3)) for x, c in zip(xs, page)) >= 3
for y in range(int(0.3 * h), h - 8):
    if all(on_page(y + k) for k in range(8)):
        print(y)
        break
else:
    print(h)
PY
}
press_until "$log" k 0 "${map}state 16 -> 4, motion \"map_3_idle\"\$" 10 "the aim key did not bring the map close"
grep -qaE "${map}state 2 -> 16, motion \"map_1_to_3\"\$" "$log" || fail "the map did not move up close through its transition"
shot maplook
near=$(page_top "$shots/maplook.png")
held=$(page_top "$shots/mapview.png")
echo "the left page's top: row $held held, row $near up close"
((near + 256 / 25 <= held)) || fail "the map up close did not rise before the eyes: its page's top at row $near, held at row $held"
press_until "$log" k 0 "${map}state 17 -> 2, motion \"map_1_idle\"\$" 10 "the aim key did not take the map back"
# The scripts' flame pose ("map_text flame" in their place) from the lighter's pose: the map goes
# into it through its motion and rests there; the fire key (the lighter's toggle) brings it out.
type_line "$log" "map_text flame"
wait_for "$log" "${map}flame pose asked in state 2, now 20\$" 20 ||
  fail "the flame pose was not taken: $(grep -a "${map#^}" "$log" | tail -2 | tr '\n' ';')"
wait_for "$log" "${map}state 20 -> 5, motion \"map_flame_idle\"\$" 10 || fail "the map did not rest in the flame pose"
grep -qaE "${map}state 2 -> 20, motion \"map_flame_in\"\$" "$log" || fail "the map did not move into the flame pose"
press_until "$log" j 0 "${map}state 22 -> 2, motion \"map_1_idle\"\$" 10 "the fire key did not take the map out of the flame pose"

# 4. Wounds at difficulty 0: a plain one of 0.5 takes 0.5 x the set's "hit_power" (0.6, kept as
#    76/128); after "health_restore_pending" (5 s) the health regenerates at the band's rate times
#    "health_regeneration" (0.005 x 1.5); a second wound, the guard's, takes it under
#    "slowmo_health" and the game slows down, and the player's brain weighs it heavy: no sprint
#    for the class's "sprint_crit_cooldown".
player='^\* \[player\] '
type_line "$log" "npc_hit yard_player 0.5 plain"
wait_for "$log" "${player}hit: power 0\\.500 -> 0\\.297 \\(protection 1\\.000, difficulty 0 x 0\\.594, ramp 1\\.000\\), health 1\\.000 -> 0\\.703\$" 20 ||
  fail "the wound did not follow the difficulty: $(grep -a "\[player\]" "$log" | tail -2)"
wait_for "$log" "${player}health regenerates from 0\\.70[0-9] at 0\\.0075 a second, state 0\$" 40 ||
  fail "the health did not regenerate: $(grep -a "\[player\]" "$log" | tail -2)"
type_line "$log" "npc_hit yard_player 0.9 plain from yard_npc_guard"
wait_for "$log" "${player}hit: power 0\\.900 -> 0\\.534 .*ramp 1\\.000\\), health 0\\.7[0-9]+ -> 0\\.1[0-9]+\$" 20 ||
  fail "the second wound did not land: $(grep -a "\[player\]" "$log" | tail -2)"
wait_for "$log" "${player}heavy hit: no sprint until [0-9]+ ms\$" 10 ||
  fail "the player's brain did not take the guard's wound for a heavy hit: $(grep -a "yard_player" "$log" | tail -2)"
wait_for "$log" "${player}slow motion starts at health 0\\.1[0-9]+\$" 20 || fail "the game did not slow down near death"
# The hurt player takes the kit: one ampoule of three is injected and spent, its heal lifts the
# health to the critical border (0.25) and out of the slow motion (the player script's kit trigger
# hears it), and the hands end the kit's use.
kit='^\* \[device\] yard_player_medkit: '
"$x_keys" "Orvel Nivra" q || fail "no kit key"
wait_for "$log" "${kit}ampoule spent, 2 left\$" 20 || fail "the kit was not used: $(grep -a 'medkit' "$log" | tail -3 | tr '\n' ';')"
wait_for "$log" "${player}slow motion ends at health 0\\.250\$" 20 || fail "the kit did not heal: $(grep -a "\[player\]" "$log" | tail -2)"
wait_for "$log" '^yard player: kit used$' 20 || fail "the player script's kit trigger did not hear the kit"
# The kit took the hands from the map, which went away through its holster from the second pose,
# put away once.
for step in 'state 2 -> 9, motion "map_1_holster"' 'state 9 -> 0'; do
  wait_for "$log" "${map}${step}\$" 10 || fail "the map was not put away: no '$step': $(grep -a "${map#^}state" "$log" | tr '\n' ';')"
done
# Its flame went out as it went, standing up from the still player's hand.
wait_for "$log" "${map}flame out, [0-9]+ degrees above the view\$" 5 || fail "the map's flame did not go out as it was put away"
up=$(grep -aE "${map}flame out, " "$log" | head -1 | sed -E 's/.*out, ([0-9]+) degrees.*/\1/')
((up >= 15 && up <= 90)) || fail "the map's resting flame leant: $up degrees above the view"
wait_for "$log" "${hands}.*quick 0x10, civil [a-z0-9x]+ -> .*quick 0x00, .*, report\$" 15 ||
  fail "the hands did not end the kit's use: $(grep -a '\[hands\]' "$log" | tail -2 | tr '\n' ';')"

# The hands give the map back after the kit: it is drawn again into its first pose, through the
# motion's whole length, before they take another key.
wait_more "$log" "${map}state 7 -> 1, motion \"map_0_idle\"\$" 1 15 ||
  fail "the map was not drawn again after the kit: $(grep -a "${map#^}state" "$log" | tail -3 | tr '\n' ';')"
# 5. The difficulty and the save, with the goggles switched on again for it: a single press, since
#    another would switch them off.
ons=$(count "$log" "${nv}on, lit\$")
settled="${hands}.* -> weapon [0-9]+ action 1, mask [0-9]+, goggles 1, .*, retry 0\$"
draws=$(count "$log" "$settled")
"$x_keys" "Orvel Nivra" n || fail "no night vision key"
for ((i = 0; i < 300; i++)); do (($(count "$log" "${nv}on, lit\$") > ons)) && break; sleep 0.1; done
(($(count "$log" "${nv}on, lit\$") > ons)) || fail "\"n\" did not switch the night vision on for the save"
# The goggles light while the hands still hold them; the save waits until the hands have put them
# up and drawn what they held again. Saved in between, the loaded hands go on with the goggles'
# switch, and the player script finds the goggles in the hands where its motions want a weapon.
wait_more "$log" "$settled" "$draws" 30 ||
  fail "the hands did not draw again after the goggles: $(grep -a '\[hands\]' "$log" | tail -2 | tr '\n' ';')"
# The torch is lit for the save as well.
lights=$(count "$log" '^\* \[player\] torch on')
type_line "$log" "player_torch on"
wait_more "$log" '^\* \[player\] torch on' "$lights" 20 || fail "the console did not light the torch for the save"
type_line "$log" "g_game_difficulty 4"
type_line "$log" "gamesave keys"
wait_for "$log" "^\\*SL: content_open: Ulmar_keys \\[write\\]$" 120 || fail "the typed save was not written"
# Once saved, a fire's hit reaches the player: the player script's flames trigger hears it, where
# none of the wounds before it were a fire.
! grep -qaxF 'yard player: in flames' "$log" || fail "the flames trigger heard a wound that was no fire"
type_line "$log" "npc_hit yard_player 0.06 burn"
wait_for "$log" '^yard player: in flames$' 20 || fail "the flames trigger did not hear the fire reach the player"
sleep 1
quit "the yard"
grep -qF "! Failed to load save" "$log" && fail "a save did not load"
clean_log "$log" "the yard's keys"

# 6. The next run starts at difficulty 0 and loads "keys": the save's difficulty comes back and is
#    written into the configuration at the quit. The wounded player loads alive; an automatic save
#    is made, a wound past its health kills it, and "continue" brings it back from that save.
load="$work/load.log"
audio_env=()
start_game "$load" $'hud_anim_debug 1\r\ng_game_difficulty 0\r\ng_log_player 1\r\ndbg_cameratrack 1\r\ng_log_hits 1\r\n' -save keys
wait_for "$load" "~~~> POP PAUSE - REASON \\[gameload\\]" 60 || fail "the typed save did not load"
wait_for "$load" "${player}yard_player loaded alive, health 0\\.[1-3][0-9]+\$" 20 ||
  fail "the wounded player did not load: $(grep -a "\[player\]" "$load" | tail -2)"
# The mask was worn at the save: it is put on again with the filter time it had breathed down to
# since its change and the spare stock the change left.
mask_line() { grep -aE "${mask}worn, filter [0-9.]+ of 300\.0 s, spare ${spare//./\\.} s, picture 1\.00\$" "$load" | head -1; }
wait_for "$load" "${mask}worn, filter [0-9.]+ of 300\.0 s, spare ${spare//./\\.} s, picture 1\.00\$" 20 ||
  fail "the saved mask was not worn again: $(grep -a '\[device\]' "$load" | head -3 | tr '\n' ';')"
left=$(mask_line | sed -E 's/.*filter ([0-9.]+) of.*/\1/')
# The map comes back with its three texts in their order, none new since its page showed them.
wait_for "$load" '^\* \[map\] yard_player_map: 3 texts loaded \[h a b\], changed 0$' 20 ||
  fail "the saved map's texts did not come back: $(grep -a '\[map\]' "$load" | tr '\n' ';')"
# The goggles were switched on at the save: they come back on and light again.
wait_for "$load" "${nv}loaded on, state [0-9]+" 20 ||
  fail "the saved night vision did not come back on: $(grep -a 'yard_player_nightvision' "$load" | head -3 | tr '\n' ';')"
wait_for "$load" "${nv}on, lit\$" 20 ||
  fail "the loaded night vision did not light: $(grep -a 'yard_player_nightvision' "$load" | head -3 | tr '\n' ';')"
# The torch lit at the save is lit again, at the range its charge's band last gave it.
range=$(grep -aE '^\* \[device\] yard_player_torch: charge .*, range [0-9.]+, ' "$log" | tail -1 | sed -E 's/.*, range ([0-9.]+), .*/\1/')
[[ -n $range ]] || fail "the torch took no band before the save"
wait_for "$load" "^\\* \\[device\\] yard_player_torch: loaded lit, range ${range//./\\.}\$" 20 ||
  fail "the saved torch did not come back lit: $(grep -a 'yard_player_torch' "$load" | head -3 | tr '\n' ';')"
# The gear's round trip: saved again at once after the load, with the torch lit, the goggles on
# and the map in the hands, each of the player's devices (the torch, the goggles, the map, the
# lighter and the rifle's laser) writes the very state it was loaded from (the charger feeding them
# has drawn down since; its loaded voltage is checked below).
type_line "$load" "gamesave keys_again"
wait_for "$load" "^\\*SL: content_open: Ulmar_keys_again \\[write\\]$" 120 || fail "the second save was not written"
saves="$home/Documents/Tollamy Games/Orvel Nivra"
probe="$(dirname "$game")/../tools/save_probe"
for ((i = 0; i < 300; i++)); do "$probe" --records TORCH "$saves/Ulmar_keys_again" >/dev/null 2>&1 && break; sleep 0.1; done
for cls in TORCH NIGHTVISION PLAYER_MAP LIGHTER WEAPON_ITEM_LASER; do
  first=$("$probe" --records $cls "$saves/Ulmar_keys" 2>&1)
  again=$("$probe" --records $cls "$saves/Ulmar_keys_again" 2>&1)
  [[ $(wc -l <<<"$first") -eq 1 && $first =~ ^[0-9]+\ [0-9]+\ [0-9a-f]{8}\ [1-9][0-9]*\ [0-9a-f]{8}$ ]] ||
    fail "no one $cls record with its state in the save: $first"
  # The configuration carries the entity's place in the world, which the settling player may move
  # by a hair after the load: the state is what must come back the same.
  [[ ${first#* * * } == "${again#* * * }" ]] || fail "the $cls state changed through a load and a save: $first, then $again"
done
# The kit comes back with the two ampoules it had left.
wait_for "$load" "${kit}2 ampoules\$" 20 || fail "the saved kit did not keep its ampoules: $(grep -a "${kit#^}" "$load" | tr '\n' ';')"
# The wrist timer keeps no reading in the save: with the mask on again it counts up from zero to the
# filter left. The analogue timer's model comes from the model cache this time and still animates.
wait_for "$load" "${timer}counting up from 0 to [0-9]+ s\$" 20 ||
  fail "the loaded timer did not count the filter: $(grep -a '\[timer\]' "$load" | head -3 | tr '\n' ';')"
! grep -qaF 'skeleton_adv for non-animated model' "$load" ||
  fail "a cached model lost its animation: $(grep -aF 'skeleton_adv for non-animated' "$load" | head -2)"
# The charger comes back with the charge it was saved with: pumped full (its class's 0.5, less
# what the lit torch drew, and five strokes), less what the night vision drew after.
saved=$(grep -aE "${charger}voltage 0\\.[0-9]+ saved\$" "$log" | tail -1 | sed -E 's/.*voltage ([0-9.]+) saved/\1/')
awk -v v="$saved" 'BEGIN { exit !(v > 0.9 && v < 1) }' || fail "the saved charger was not pumped: '$saved'"
wait_for "$load" "${charger}voltage ${saved//./\\.} loaded\$" 20 ||
  fail "the saved charger did not keep its voltage $saved: $(grep -a 'yard_player_charger' "$load" | tr '\n' ';')"
awk -v t="$left" 'BEGIN { exit !(t > 120 && t < 300) }' || fail "the saved filter time did not come back: $(mask_line)"
type_line "$load" "add_save_cb"
wait_for "$load" "^\\*SL: content_open: Ulmar_auto_save \\[write\\]\$" 120 || fail "the automatic save was not written"
# Regenerating past 0.3 the health leaves the lowest band, whose camera track ends with it, for the
# hurt band's own track.
wait_for "$load" "^\\[[0-9]+\\] start track \\[cam_shake_small\\]" 20 || fail "the lowest band's track did not start"
wait_for "$load" "^\\[[0-9]+\\] track stop \\[cam_shake_small\\]" 60 || fail "the lowest band's track did not end"
wait_for "$load" "^\\[[0-9]+\\] start track \\[player_hurt_shake\\]" 20 || fail "the hurt band's track did not start"
# The band entered puts its blood at the four edges of the view on the HUD (the lowest band's track
# came back playing with the save, so its blood was not started again).
edge='^\* \[hud\] overlay particles \[hud\\(blood_top|blood_right|blood_bottom|blood_left)\] started, kind 0$'
for ((i = 0; i < 300; i++)); do (($(count "$load" "$edge") >= 4)) && break; sleep 0.1; done
(($(count "$load" "$edge") >= 4)) || fail "the hurt band's edge blood did not start: $(grep -a 'overlay particles' "$load" | tail -4 | tr '\n' ';')"
# The lethal wound is the stairs' character's (a human): the yard player script's death triggers
# hear who dealt it, the one for any attacker and the one for a human, not the one for a human's
# bullet.
type_line "$load" "npc_hit yard_player 5 plain from yard_npc_stairs"
wait_for "$load" "${player}yard_player dies, killed by \\[yard_npc_stairs\\]\$" 30 ||
  fail "the lethal wound did not kill: $(grep -a "\[player\]" "$load" | tail -2)"
grep -qaF "* [game] player [yard_player] died, killed by [yard_npc_stairs]" "$load" || fail "the game did not hear of the death"
wait_for "$load" '^yard player: killed by a human$' 10 || fail "the human's death trigger did not hear the kill"
grep -qaxF 'yard player: killed' "$load" || fail "the death trigger for any attacker did not hear the kill"
! grep -qaxF 'yard player: shot dead by a human' "$load" || fail "the bullet's death trigger heard a wound"
# The yard's respawn countdown (content\scripts\yard_signals) counts for the dead local player.
type_line "$load" "vs_signal yard_respawn"
wait_for "$load" "^Signal: respawn - counted\$" 20 || fail "the respawn countdown did not count for the dead player"
type_line "$load" "continue"
for ((i = 0; i < 600; i++)); do
  (($(count "$load" "${player}yard_player loaded alive, health 0\\.[1-3][0-9]+\$") >= 2)) && break
  sleep 0.1
done
(($(count "$load" "${player}yard_player loaded alive, health 0\\.[1-3][0-9]+\$") >= 2)) ||
  fail "continue did not bring the player back: $(grep -a "\[player\]" "$load" | tail -2)"
# 7. The yard's player script's milestone trigger was on in both saves: each load asks it once for
#    the loaded situation (the first run, loading nothing, never did). Its signal "yard_player"
#    finds the revolver dropped before the save gone from its slot and the rifle carried, takes the
#    worn mask off silently and, once its trigger hears it off, puts it on again silently (the HUD's
#    mask display follows both), hears the player mortal, heals it whole at once, asks for its
#    crouch (its state trigger hears it begin), shows the hands, timer and knife on their own and
#    gives them back, has the weapon in the hands play its draw once more, spends 5 of the money,
#    takes a box of the rifle's rounds, asks the torch, active-item and glass triggers, shakes the
#    pad and slows the game down for a second, keeping the player in friend mode, its screen effects
#    off, its weapon in the flame pose, the view's depth of field on the friend, the scripted
#    crosshair on, the yard's zone blocking walkers and the camera shaking a little for that second;
#    it asks whether the hands are busy and the weapon in them has rounds; it saves the player's position
#    and puts it back there and asks the weapon in its hands for the long idle.
milestones() { count "$1" '^yard player: milestone checked$'; }
(($(milestones "$log") == 0)) || fail "the first run asked the milestone trigger"
wait_more "$load" '^yard player: milestone checked$' 1 20 ||
  fail "the loads did not ask the milestone trigger: $(milestones "$load")"
# The loaded mask is dressed again: its script's silent take-off wants it worn, not half on.
for ((i = 0; i < 200; i++)); do
  (($(count "$load" "${mask}state 1 \\(dressing\\) -> 3 \\(worn\\)\$") >= $(count "$load" "${mask}state [0-9]+ \\([a-z]+\\) -> 1 \\(dressing\\)\$"))) && break
  sleep 0.1
done
(($(count "$load" "${mask}state 1 \\(dressing\\) -> 3 \\(worn\\)\$") >= $(count "$load" "${mask}state [0-9]+ \\([a-z]+\\) -> 1 \\(dressing\\)\$"))) ||
  fail "the loaded mask was not dressed again: $(grep -a "${mask#^}state" "$load" | tail -2 | tr '\n' ';')"
type_line "$load" "vs_signal yard_player"
# The mask's take-off and dressing play their motions frame by frame: on two loaded processors
# a step has taken over 20 s, so each waits up to a minute (a quiet run takes a few seconds).
for step in "revolver gone" "rifle carried" "mask off" "mask on" "mortal"; do
  wait_for "$load" "^yard player: ${step}\$" 60 || fail "the player script did not tell '$step': $(grep -a '^yard player' "$load" | tr '\n' ';')"
done
! grep -qaE '^yard player: (revolver carried|immortal)$' "$load" || fail "the player script read the player wrong"
wait_for "$load" "${player}yard_player: doctor over 0 ms, health 0\\.[0-9]+ -> 1\\.000\$" 20 ||
  fail "the script's doctor did not heal: $(grep -a "\[player\]" "$load" | tail -2)"
wait_for "$load" "${player}yard_player: script crouch asked\$" 20 || fail "the script did not ask for the crouch"
wait_for "$load" '^yard player: crouching$' 30 || fail "the state trigger did not hear the crouch begin"
# The healed player's hands, timer and knife shown on their own, then given back to the player.
for step in "shows yard_player_hands" "hangs yard_player_timer on yard_player_hands at locator_timer" \
            "shows yard_player_knife" "hides yard_player_hands" "hides yard_player_timer" "hides yard_player_knife"; do
  wait_for "$load" "${player}yard_player: script ${step}\$" 20 || fail "the subject blocks did not: $step"
done
wait_for "$load" '^yard player: hands back$' 20 || fail "the subject blocks did not end"
wait_more "$load" "${player}yard_player: script hides yard_player_hands\$" 1 20 ||
  fail "the hands block did not give the hands back"
wait_for "$load" '^yard player: torch on$' 20 ||
  fail "the torch trigger's check did not find the saved torch lit: $(grep -a '^yard player: torch' "$load" | tr '\n' ';')"
# The weapon in the hands plays its draw for the script once more, which ends the block.
wait_for "$load" "${player}yard_player: script motion \"anim_draw\" on yard_player_[a-z_0-9]+\$" 20 ||
  fail "the script's motion did not reach the weapon: $(grep -a 'script motion' "$load" | tr '\n' ';')"
wait_for "$load" '^yard player: hands motion over$' 20 || fail "the script's motion did not end its block"
# The money trigger's check finds money carried; 5 taken from it reach its spend mark.
for step in "money carried" "money spent"; do
  wait_for "$load" "^yard player: ${step}\$" 20 || fail "the money trigger did not tell '$step': $(grep -a '^yard player: money' "$load" | tr '\n' ';')"
done
wait_for "$load" "${player}yard_player: script purges 1 box\\(es\\) of _G\\.config\\.entity\\.ammo_545\$" 20 ||
  fail "the purge took no box of the rifle's rounds: $(grep -a 'script purges' "$load" | tr '\n' ';')"
for step in "active item of no type" "glass not clear"; do
  wait_for "$load" "^yard player: ${step}\$" 20 || fail "the player script's check did not tell '$step'"
done
wait_for "$load" '^\* \[pad\] script vibration 0\.50 0\.25$' 20 || fail "the script's vibration did not start"
# Friend mode rests the use step for the slow second; the saved position puts the player back.
wait_for "$load" "${player}yard_player: friend mode on\$" 20 || fail "the script's friend mode did not reach the player"
wait_for "$load" "${player}yard_player: screen effects off\$" 20 || fail "the script's effect switcher did not reach the player"
wait_for "$load" "${player}yard_player: yard_player_[a-z_0-9]+ into the flame pose\$" 20 ||
  fail "the script's flames did not reach the weapon in the hands"
# The depth of field keeps the friend in focus for that second, its planes that far before and
# behind; the second block is refused while it plays. The scripted crosshair is on as long.
wait_for "$load" "${player}yard_player: script depth of field on yard_friend_dummy, 1\\.50 before and 2\\.50 behind\$" 20 ||
  fail "the script's depth of field did not reach the player: $(grep -a 'depth of field' "$load" | tr '\n' ';')"
wait_for "$load" '^yard player: second depth of field refused$' 20 || fail "the second depth of field was not refused"
dof_line='^\* \[camera\] cdofcam on yard_friend_dummy: near -?[0-9.]+, focus [0-9.]+, far [0-9.]+$'
wait_for "$load" "$dof_line" 20 || fail "the view took no depth of field: $(grep -a 'cdofcam' "$load" | tr '\n' ';')"
dof=$(grep -m1 -aE "$dof_line" "$load")
awk -v l="$dof" 'BEGIN { n = split(l, w, /[ ,]+/); near = w[n - 4]; focus = w[n - 2]; far = w[n];
                 exit !(focus > 0.5 && focus - near > 1.49 && focus - near < 1.51 && far - focus > 2.49 && far - focus < 2.51) }' ||
  fail "the view's depth of field did not follow the friend: ${dof:-none}"
(($(count "$load" "${player}yard_player: script depth of field on ") == 1)) || fail "a second depth of field played"
wait_for "$load" "${player}yard_player: script crosshair on at 0\\.0200\$" 20 || fail "the script's crosshair did not reach the player"
# The yard's zone blocks walkers for that second; the player, visited next, has no restrictor. The
# busy trigger's check tells the hands, then the interface; the ammunition check counts the rounds
# of the weapon in the hands.
wait_for "$load" '^\* \[zone\] yard_zone: obstacle on$' 20 || fail "the script's restrictor obstacle did not reach the zone"
for step in "hands (busy|free)" "interface enabled" "ammo present"; do
  wait_for "$load" "^yard player: ${step}\$" 20 || fail "the player script's check did not tell '$step'"
done
# The camera's small shake plays at 0.75 and eases down a step; it fades out with the second.
for step in "starts at 0\\.75" "towards 0\\.50"; do
  wait_for "$load" "${player}yard_player: script camera effect yard_script_shake ${step}\$" 20 ||
    fail "the script's camera effect did not: $step: $(grep -a 'camera effect' "$load" | tr '\n' ';')"
done
for step in "position saved" "position restored"; do
  wait_for "$load" "^yard player: ${step}\$" 20 || fail "the script's saved position did not tell '$step'"
done
wait_for "$load" "${player}yard_player: long idle of yard_player_[a-z_0-9]+ (started|has no motions)\$" 20 ||
  fail "the script's long idle did not reach the weapon in the hands"
# Half speed for a second of game time, then back to whole speed, where the script leaves the timer.
wait_for "$load" '^\* \[slowmo\] game time eases towards 0\.50$' 20 || fail "the script's slow motion did not start"
wait_for "$load" '^\* \[slowmo\] game time back at 1$' 60 || fail "the script's slow motion did not end"
wait_for "$load" '^\* \[pad\] script vibration 0\.00 0\.00$' 20 || fail "the script's vibration did not stop"
wait_for "$load" "${player}yard_player: friend mode off\$" 20 || fail "the script's friend mode did not end"
# For that second the weapons had unlimited rounds and the walk's factor of 0.04 was none, the
# sprint's negative one kept; both were given back with the second.
grep -qaE "${player}yard_player: unlimited ammunition on\$" "$load" || fail "the script's unlimited ammunition did not reach the player"
wait_for "$load" "${player}yard_player: unlimited ammunition off\$" 20 || fail "the script's unlimited ammunition did not end"
grep -qaE "${player}yard_player: script movement, walk 0\.00 run 0\.75 sprint -0\.50 over 0 ms\$" "$load" ||
  fail "the script's movement factors did not reach the player: $(grep -a 'script movement' "$load" | tr '\n' ';')"
wait_for "$load" "${player}yard_player: script movement restored\$" 20 || fail "the script's movement factors were not given back"
wait_for "$load" '^\* \[zone\] yard_zone: obstacle off$' 20 || fail "the script's restrictor obstacle did not end"
# The HUD was asked to show and the player's movement marked animated for that second.
wait_for "$load" "^\\* \\[hud\\] the scripts' request to show let go\$" 20 || fail "the script's visible HUD did not end"
grep -qaE "^\* \[hud\] shown on the scripts' request" "$load" || fail "the script's visible HUD did not reach the HUD"
wait_for "$load" "${player}yard_player: animated movement off\$" 20 || fail "the script's animated movement did not end"
grep -qaE "${player}yard_player: animated movement on\$" "$load" || fail "the script's animated movement did not reach the player"
wait_for "$load" "${player}yard_player: script lean let go\$" 20 || fail "the script's lean did not reach the player"
wait_for "$load" '^yard player: lean let go$' 20 || fail "the lean block did not end"
! grep -qaE "${player}yard_player: script lean held" "$load" || fail "the script held a lean where none was offered"
wait_for "$load" '^yard player: three seconds of filter breathed$' 30 || fail "the filter-time trigger did not hear the mask"
wait_for "$load" "${player}yard_player: script depth of field off\$" 20 || fail "the script's depth of field did not end"
wait_for "$load" "${player}yard_player: script crosshair off at 0\\.0000\$" 20 || fail "the script's crosshair did not end"
wait_for "$load" "${player}yard_player: script camera effect yard_script_shake stops over 0\\.30 s\$" 20 ||
  fail "the script's camera effect did not stop"
wait_for "$load" "${player}yard_player: screen effects on\$" 20 || fail "the script's effect switcher did not end"
# The loaded mask's own display may come on late: the last two changes are the script's.
[[ "$(grep -aE "${mask}HUD mask display (on|off)\$" "$load" | tail -n 2 | tr '\n' ';')" == \
   "* [device] yard_player_gasmask: HUD mask display off;* [device] yard_player_gasmask: HUD mask display on;" ]] ||
  fail "the mask did not come off and go on again: $(grep -aE "${mask}HUD mask display" "$load" | tail -3 | tr '\n' ';')"
(($(milestones "$load") == 2)) || fail "the two loads did not ask the milestone trigger once each: $(milestones "$load")"
# The player script's map trigger heard the loaded player stand on the AI map; placed 1.6 m up,
# over a metre above the map, the player is off it.
grep -qaxF 'yard player: on the AI map' "$load" || fail "the map trigger did not hear the player on the AI map"
grep -qaxF 'yard player: off the AI map' "$load" && fail "the map trigger heard the player off the AI map before the crate"
# Last, as it moves the player: stood on the still crate, the player's body rides it for half a
# second and stays on its top, as it does once let go.
type_line "$load" "player_place -17.2 1.6 -5"
wait_for "$load" "${player}placed at -17\\.200 1\\.600 -5\\.000\$" 20 || fail "player_place did not place the player"
wait_for "$load" '^yard player: off the AI map$' 10 ||
  fail "the map trigger did not hear the player leave the AI map: $(grep -a 'AI map' "$load" | tail -3 | tr '\n' ';')"
on_top() {  # what: the player's last rest is on the crate's top, a metre up
  local y
  for ((i = 0; i < 100; i++)); do
    y=$(grep -aE "${player}rests at -17\\.200 " "$load" | tail -1 | awk '{ print $6 }')
    [[ -n $y ]] && awk -v y="$y" 'BEGIN { exit !(y > 0.95 && y < 1.1) }' && return 0
    sleep 0.1
  done
  fail "the player is not on the crate $1: $(grep -aE "${player}rests at " "$load" | tail -1)"
}
on_top "before its ride"
type_line "$load" "vs_signal yard_ride"
wait_for "$load" "${player}yard_player: rides yard_pull_crate\$" 20 ||
  fail "the platform block did not put the player on the crate: $(grep -a 'ride' "$load" | tr '\n' ';')"
wait_for "$load" '^yard player: ride over$' 20 || fail "the ride's delay did not run out"
wait_for "$load" "${player}yard_player: leaves yard_pull_crate\$" 20 || fail "the player stayed on its platform"
sleep 1
on_top "after its ride"
# The player script's settings: the filter limits keep the time's low 16 bits (70000 is 4464), the
# fast drop moves, every use is disabled, the slow stop runs over its time, the controls scramble
# once though asked twice, the sprint track goes off, the crate becomes the way point and the
# player counts half as lit, the mask's gas effect is set, the timer block ends and the friend mode
# goes on through its target; the second signal takes each back that has a way back.
friends_on=$(count "$load" "${player}yard_player: friend mode on\$")
friends_off=$(count "$load" "${player}yard_player: friend mode off\$")
# The same signals switch the goggles over silently each, show the hands on their own and give
# them back, lock the view on the crate within its soft limits and lift the lock; the second puts
# the double-barrelled gun into the hands through its slot.
goggles=$(count "$load" "${nv}(on, lit|off, dark)\$")
shown=$(count "$load" "${player}yard_player: script shows yard_player_hands\$")
hidden=$(count "$load" "${player}yard_player: script hides yard_player_hands\$")
type_line "$load" "vs_signal yard_player_settings"
wait_for "$load" "${player}yard_player: view locked on yard_pull_crate, yaw -0\.80 to 0\.80, pitch -0\.50 to 0\.50, soft limits on\$" 20 ||
  fail "the lock-camera block did not lock the view: $(grep -a 'view locked' "$load" | tr '\n' ';')"
wait_more "$load" "${player}yard_player: script shows yard_player_hands\$" "$shown" 20 || fail "the show-hands block did not show them"
wait_more "$load" "${nv}(on, lit|off, dark)\$" "$goggles" 20 || fail "the wear-nightvision block did not switch the goggles"
wait_for "$load" '^yard player: timer started$' 20 || fail "the timer block did not end"
wait_more "$load" "${player}yard_player: friend mode on\$" "$friends_on" 20 || fail "the friend-mode target block did not act"
for step in "filter limits 4464, 3 filters" "filters spent on, indoors" "filter spend speed 2.00 over 500 ms" \
            "fast drop place 2, slot 9" "all use disabled" "slow stop over 1200 ms, factor 1.00" \
            "sprint track off" "way point yard_pull_crate" "luminosity correction 0.50" "mask gas effect 0.50"; do
  wait_for "$load" "${player}yard_player: ${step}\$" 20 || fail "the settings signal did not tell '$step'"
done
(($(count "$load" "${player}yard_player: controls scrambled to ([0-9]+ ){5}[0-9]+\$") == 1)) ||
  fail "the scramble did not shuffle once: $(grep -a 'controls scrambled' "$load" | tr '\n' ';')"
scrambled=$(grep -a -m1 -oE 'controls scrambled to .*$' "$load" | cut -d' ' -f4- | tr ' ' '\n' | sort -n | tr '\n' ' ')
[[ $scrambled == "1 2 3 4 11 12 " ]] || fail "the scrambled controls are no permutation of the six: $scrambled"
type_line "$load" "vs_signal yard_player_settings_off"
for step in "filters spent off, indoors" "filter spend speed 1.00 over 500 ms" "all use enabled" "slow stop off" \
            "controls in order" "sprint track on" "way point cleared" "luminosity correction 1.00"; do
  wait_for "$load" "${player}yard_player: ${step}\$" 20 || fail "the settings' second signal did not tell '$step'"
done
wait_more "$load" "${player}yard_player: friend mode off\$" "$friends_off" 20 || fail "the friend-mode target block was not taken back"
wait_for "$load" "${player}yard_player: view unlocked\$" 20 || fail "the lock-camera block's deactivation did not lift the lock"
wait_more "$load" "${player}yard_player: script hides yard_player_hands\$" "$hidden" 20 || fail "the hide-hands block did not give them back"
wait_more "$load" "${nv}(on, lit|off, dark)\$" "$((goggles + 1))" 20 || fail "the second wear-nightvision block did not switch the goggles back"
# The slot's gun is forced into the hands: the rifle leaves them and the gun is at once idle there.
wait_for "$load" '^\* \[weapon\] yard_player_duplet: state [0-9]+ \([a-z_]*\) -> 0 \(e_idle\)$' 20 ||
  fail "the action-slot block did not draw the double-barrelled gun: $(grep -a 'yard_player_duplet: state' "$load" | tail -2 | tr '\n' ';')"
sleep 2
quit "the load"
grep -qF "! Failed to load save" "$load" && fail "a save did not load"
grep -qaE '^! inventory:' "$load" && fail "the saved hands did not load: $(grep -a -m1 '^! inventory:' "$load")"
grep -qaF '!P double deactivation of player map' "$log" "$load" && fail "the map was put away twice"
clean_log "$load" "the load of the keys' save"
grep -qaF $'g_game_difficulty 4\r' "$user_dir/keys.cfg" || grep -qaxF 'g_game_difficulty 4' "$user_dir/keys.cfg" ||
  fail "the loaded difficulty was not written back: $(grep -a g_game_difficulty "$user_dir/keys.cfg")"
echo "PASS"
