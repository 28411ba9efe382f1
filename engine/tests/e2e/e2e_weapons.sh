#!/usr/bin/env bash
# End-to-end runs of the yard's carried weapons. The player holds the rifle from the start: its
# state machine draws it (state 12 and "anim_draw" with mark 12, then idle 0), and its first-person
# model shows in the lower right of the view, which "r_hud_weapon off" takes away again. The lighter
# key takes the rifle aside into its left-hand rest for the lighter, lit, and back to rest; the time
# key held takes it aside for the look at the wrist timer. The fire
# and aim actions, bound to keys by the run's configuration, reach the rifle's states: aim pressed
# and released while fire is held leaves the fire input (the "(e_fire);" line), aim alone goes back
# to idle (the two "(e_idle);" lines), both heard, and the aim's camera track plays while aimed;
# with "g_toggle_aim" on, one press aims and the rifle stays aimed with the key up until the next
# press. Then the run fires: fire held, "wpn_reload" pressed and fire held again (the shots and the
# reload heard, smoking and throwing out their cases, the first-person magazine's cartridges hidden
# as they are spent and shown again by the reload), one stick of dynamite thrown, a sticky charge
# stuck where it struck and gone off there, a claymore set down at the player's feet (it arms there)
# and a throwing knife stuck in the board; the knife friend winds up and throws a knife of its own,
# and the player's machete lunges at a wall a metre off; the yard's claymore lies armed, and "vs_signal
# yard_blast" sets off its placed explosion. After the save the rifle is let go and the floor's rifle
# taken: its grenade tube ("wpn_4") launches a stick of the player's dynamite, and "switch_ammo"
# with a reload changes it to the sticky charges, launched in turn; saved there ("gamesave tube"),
# the game loads with the rifle back at its tube's rest. "gamesave held" keeps the rifle in the hands with its
# magazine and the player's box lower than its 100 (90 and the delivery heap's 10), and the next run loads it back idle and drawn
# with the same counts, the knife stuck in the board, the charges' and claymores' stacks and both
# armed claymores with their triggers; there the rifle is let go and the rack's knives, taken in
# its slot, stab their combo and from the wound-up pose. The rifle
# carries its scope (a copy of the level's listed one) and its laser sight from the start and
# loads back with the same ones; the laser's spot reddens the middle of the view (its beam handed to
# the level) until "g_laser 0" puts it out (the beam taken back), and "g_laser 1" lights it again for the rest of the run; the pair others see on an
# NPC's rifle never shows on the player's.
# With "hits" the run fires at the range ahead of the player's start with "g_log_hits" on: a burst
# that empties the magazine (the player's first shot lights it up, "g_log_player" tells it),
# "wpn_reload" and a second burst, then "golden_ammo" (key U): the reload loads the golden rounds,
# whose short burst sounds golden and hits the board harder. "hit_events.txt" then holds the
# rifle's hits on the board ("range_board", more than one magazine and its chamber) and, through
# it, on the wall behind it, with the surfaces' particles started where the rounds strike, and the
# pushes of the loose crate between them; the revolver fires its six chambers and reloads; the
# use key takes the burst-fire rifle from the rack in the revolver's place, which fires one round
# a pull and its burst of three on aim and reloads; the drum-fed shotgun from the rack in its place
# fires its two shells and reloads the empty drum shell by shell; the rack's pneumatic rifle, the
# crossbow (its arrow sticks in the board with the shot's hit), the gatling (spun up under its
# tank's pressure), the flamethrower (its flames hit as type 0), the electric weapon (a quick
# second shot is weaker), the player script hearing each air weapon drawn and put away, the
# overheating rifle (held fire overheats it, it breaks down and comes back cold), the aimed-reload shotgun (reloaded and fired while it stays aimed), the bolt-lock
# rifle (the lock after each shot) and the open-bolt rifle (its bolt stays open after the last
# round) each in its turn; and
# the double-barrel shotgun fires each barrel, is broken open and loaded, and fires both; a
# throwing knife sticks in the board, another in the ground before the player, which the use key
# takes back into the stack; then the
# mouse turns
# the view to the range's target character beside the board, whose hits the HUD marks (the log's
# hit mark and its sound playing, and the cross mark's colour up and left of the centre in a
# picture, "g_show_hitmarks" on) and whose blood the rounds throw onto the wall behind it (the death marks). Last the
# player steps right until the opening of the dividing wall frees the line to the guard in the east
# room, turns to it and shoots it dead: its hits in the log, then its death and its body's fall; the
# rounds that fly on past it to the room's far end leave trails. "vs_signal yard_world", typed with
# the monster's signal, starts the world script west of the start: the weather blends to the clear
# sky, a crate pushed up until its velocity trigger reports it, another broken by a scripted hit,
# a marker moved away, restored and lifted over the crate. The save typed inside the drum
# shotgun's reload, after the golden rounds ("gamesave gold"), loads back in place at the end with
# the rifle golden and the drum in the step of its reload it was saved in.
# Where each step and turn left the player comes from its rest lines ("g_log_player").
# usage: e2e_weapons.sh <orvel-nivra> <wm_close> <x_keys> <x_grab> <demo content folder> [hits]
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
x_grab=$4
demo=$5
mode=${6:-held}
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"
# The held weapons key opens the selection screen, a mouse motion takes the quick switcher's item
# of the kind given, and letting the key go closes the screen with it chosen.
quick_item() {  # log motion kind what
  local opened closed
  opened=$(count_matching "$1" '^\* \[hud\] weapon selection opened$')
  closed=$(count_matching "$1" '^\* \[hud\] weapon selection closed')
  "$x_keys" -d "Orvel Nivra" Tab || fail "no weapons key held"
  wait_more "$1" '^\* \[hud\] weapon selection opened$' "$opened" 20 || { "$x_keys" -u "Orvel Nivra" Tab
    fail "the held weapons key opened no selection screen"; }
  sleep 0.5
  "$x_keys" -r "$2" "Orvel Nivra" || fail "the mouse did not move"
  wait_for "$1" "^\\* \\[hud\\] quick switcher: kind $3 chosen\$" 10 || { "$x_keys" -u "Orvel Nivra" Tab
    fail "the mouse did not take $4 as the quick item: $(grep -a '\[hud\] quick' "$1" | tail -2)"; }
  sleep 0.6
  "$x_keys" -u "Orvel Nivra" Tab || fail "the weapons key was not let go"
  wait_more "$1" '^\* \[hud\] weapon selection closed' "$closed" 10 || fail "the selection screen did not close"
}
# shellcheck source=e2e_rests.sh
source "$(dirname "$0")/e2e_rests.sh"

# A small screen: the rifle's first-person model still covers the lower right points the held run
# reads, and the game time its waits count (a save's safe zone, a fuse) keeps near the clock's on
# two processors. The range run reads logs only (the game's relative mouse mode turns the view
# past the pointer's screen edge).
start_private_display 601 620 320x256

# Without the platform services the user folder has no id in its name: the configuration the run
# names goes there.
home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
start_game() {  # log, extra arguments...
  local log=$1
  shift
  # The game writes its configuration back at the end: each run names its own again.
  printf 'hud_anim_debug 1\r\ndbg_cameratrack 1\r\nbind wpn_fire kJ\r\nbind wpn_aim kK\r\nbind wpn_reload kR\r\nbind lighter kL\r\nbind time kT\r\nbind golden_ammo kU\r\nbind switch_ammo kI\r\nbind pumping kO\r\nbind wpn_claymore kB\r\nbind wpn_c4 kH\r\ng_log_hits 1\r\ng_log_player 1\r\ng_show_hitmarks 1\r\nhud_log_particles 1\r\n' >"$user_dir/weapons.cfg"
  # The range run tells the use target the view finds and what the use key took; its many turns
  # come to rest a few frames after the mouse stops with half the default smoothing. It reads the
  # hit log and one mark's colour only: the lowest quality's smaller sun shadow pages take about a
  # third off each of its frames, and a cap of 30 frames a second leaves the rest of two
  # processors to the run beside it.
  [[ $mode == hits ]] && printf 'r_quality_level 0\r\ntarget_fps 30\r\ng_log_aim 1\r\nmouse_inertion 0.5\r\n' >>"$user_dir/weapons.cfg"
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
     HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
     "$game" -cfg weapons.cfg -map 'demo\yard' "$@") >"$log" 2>&1 &
  pids+=("$!")
  game_pid=${pids[-1]}
}
rifle='^\* \[weapon\] yard_player_ak_74: '
# Until a count goes above the one given: the command after the seconds prints the count (a grep -c
# of a log), so a step the run already logged once waits for its next one.
wait_above() {  # count seconds command...
  local i
  for ((i = 0; i < $2 * 10; i++)); do (($("${@:3}") > $1)) && return 0; sleep 0.1; done
  return 1
}
# The window's lower right, where the held rifle is, as "X,Y" points counted from the right and
# bottom edges.
points=()
for x in -30 -70 -110 -150; do for y in -30 -70 -110; do points+=("$x,$y"); done; done
grab() { "$x_grab" "Orvel Nivra" "${points[@]}" | grep -v '^size '; }
changed() {  # two grabs -> how many points differ
  paste -d' ' <(echo "$1") <(echo "$2") | awk '$2 != $4 { n++ } END { print n + 0 }'
}
# Grabs until the picture differs from the reference in four points or more, for up to ten seconds,
# and prints the last grab: on a busy machine the frame after a change can take seconds to show.
grab_until_changed() {  # reference grab
  local g i
  for ((i = 0; i < 40; i++)); do
    g=$(grab) || return 1
    (($(changed "$1" "$g") >= 4)) && break
    sleep 0.25
  done
  echo "$g"
}
quit() {  # log label
  local rc=""
  for _ in $(seq 30); do
    "$x_keys" -w 2000 "Orvel Nivra" Alt_L F4 2>/dev/null
    wait_exit "$game_pid" 1 && { rc=0; break; }
  done
  [[ -n "$rc" ]] || fail "Alt+F4 did not end $1"
}

turn_log="$work/hits.log"
# Turns the view by the mouse until it looks within the tolerance of the heading and pitch given
# (degrees), each turn's counts from the degrees a count the last turn gave; leaves pose there. The
# rest lines come from the log in $turn_log.
gain_x=0.1 gain_y=0.05
turn_to() {  # heading pitch tolerance
  local try d cx cy n next
  for try in 1 2 3 4 5 6; do
    d=$(awk -v p="$pose" -v h="$1" -v v="$2" -v t="$3" -v gx="$gain_x" -v gy="$gain_y" 'BEGIN {
      split(p, q); dh = h - q[4]; while (dh > 180) dh -= 360; while (dh < -180) dh += 360; dv = v - q[5]
      cx = (dh <= t && -dh <= t) ? 0 : dh / gx; cy = (dv <= t && -dv <= t) ? 0 : dv / gy
      printf "%d %d", cx < 0 ? cx - 0.5 : cx + 0.5, cy < 0 ? cy - 0.5 : cy + 0.5 }')
    read -r cx cy <<<"$d"
    ((cx == 0 && cy == 0)) && return 0
    n=$(rest_count "$turn_log")
    "$x_keys" -r "$cx,$cy" "Orvel Nivra" || return 1
    # A rest during the sweep (the sender held up for a frame) may be followed by the sweep's own.
    if (($(rest_count "$turn_log") == n)); then
      next=$(rest_next "$turn_log" "$n" 10) || return 1
    else
      next=$(rest_after "$turn_log" "$n" 10) || return 1
    fi
    d=$(awk -v a="$pose" -v b="$next" -v cx="$cx" -v cy="$cy" -v gx="$gain_x" -v gy="$gain_y" 'BEGIN {
      split(a, p); split(b, q); dh = q[4] - p[4]; while (dh > 180) dh -= 360; while (dh < -180) dh += 360
      if (cx >= 10 || cx <= -10) { g = dh / cx; if (g > 0.01 || g < -0.01) gx = g }
      if (cy >= 10 || cy <= -10) { g = (q[5] - p[5]) / cy; if (g > 0.01 || g < -0.01) gy = g }
      print gx, gy }')
    read -r gain_x gain_y <<<"$d"
    pose=$next
  done
  return 1
}
if [[ $mode == hits ]]; then
  events="$user_dir/hit_events.txt"
  rifle_hit='^hit: target \[range_board\], initiator \[yard_player\], power [0-9.]+, impulse [0-9.]+, type 5, flags 0x[0-9a-f]{4}, bone [0-9]+, radius 0, source 0x71871a27$'
  board_hits() {
    local n
    n=$(grep -caE "$rifle_hit" "$events" 2>/dev/null)
    echo "${n:-0}"
  }
  start_game "$work/hits.log"
  wait_for "$work/hits.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
  wait_for "$work/hits.log" "] track stop \\[cam_intro\\]" 60 || fail "the yard's start track did not end"
  wait_for "$work/hits.log" "${rifle}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 20 || fail "the rifle was not drawn"
  # The delivery heap around the start hands the player its ten rifle rounds by itself.
  wait_for "$work/hits.log" '^\* \[hud\] ammunition taken: 10$' 10 || fail "the delivery heap gave the player nothing"
  # Where the player stands and looks: "x y z heading pitch" (degrees, the heading turned right
  # from +z, the pitch down from level).
  rests() { rest_count "$work/hits.log"; }
  pose=$(rest_after "$work/hits.log" 0 20) || fail "the player logged no rest at the start"
  # Fire held until the magazine and its chamber are spent: the board's count reaches 31, or the
  # empty rifle goes into its reload (a shot that missed the board). Held longer, the reloads a
  # fast machine's frames fit into the hold would spend the player's box.
  settle_hits() {  # hits reach the log a frame after their flight: until the count holds a moment
    local i n
    for ((i = 0; i < 16; i++)); do
      n=$(board_hits)
      sleep 0.5
      (($(board_hits) == n)) && break
    done
  }
  spent() { (($(board_hits) >= 31)) || grep -qaE "${rifle}(state [0-9]+ \\([a-z_]*\\) -> 49 \\(e_reload_empty\\)|reloaded [0-9]+, )" "$work/hits.log"; }
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed"
  for ((i = 0; i < 300; i++)); do spent && break; sleep 0.1; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released"
  settle_hits
  first=$(board_hits)
  ((first >= 1)) || fail "no shot hit the board: $(head -3 "$events" 2>/dev/null)"
  # The player's shots light it up by its class's fire light.
  grep -qaxF '* [player] lit by its shot: 0.700 for 300 ms' "$work/hits.log" ||
    fail "the player's shots did not light it up: $(grep -a -m2 -F '[player] lit' "$work/hits.log" | tr '\n' ' ')"
  # The yard player script's low-ammunition trigger heard the magazine fired down to its last round.
  wait_for "$work/hits.log" '^yard player: magazine spent$' 20 || fail "the low-ammunition trigger did not hear the empty magazine"
  # Its rifle shot trigger heard the first of the magazine's shots and let the others go; the
  # shotgun's trigger heard none of them.
  (($(grep -caxF 'yard player: rifle fired' "$work/hits.log") == 1)) ||
    fail "the rifle's shot trigger did not tell its first shot once: $(grep -caxF 'yard player: rifle fired' "$work/hits.log")"
  ! grep -qaE '^yard player: (underbarrel shotgun fired|dynamite thrown)$' "$work/hits.log" ||
    fail "the shotgun's or the dynamite's shot trigger heard the rifle"
  # More than a magazine and its chamber only when the empty rifle reloaded itself while fire was
  # still held (a slow machine's long frames let the automatic reload end inside one hold).
  ((first <= 31)) || grep -qaE "${rifle}reloaded [0-9]+, " "$work/hits.log" ||
    fail "one magazine and its chamber hit the board $first times"
  # A key pressed while the rifle still settles may go unheard: pressed again until it reloads. A
  # rifle that reloaded itself inside a hold has a full magazine, and the key nothing to do.
  reloaded=""
  grep -qaE "${rifle}reloaded [0-9]+, [0-9]+ \\+ [0-9]+ loaded\$" "$work/hits.log" && reloaded=1
  for try in 1 2 3 4; do
    [[ -n "$reloaded" ]] && break
    "$x_keys" "Orvel Nivra" r || fail "no reload key"
    if wait_for "$work/hits.log" "${rifle}reloaded [0-9]+, [0-9]+ \\+ [0-9]+ loaded\$" 10; then reloaded=1; break; fi
  done
  [[ -n "$reloaded" ]] || fail "the rifle did not reload: $(grep -a "${rifle}" "$work/hits.log" | tail -5)"
  moved=$(grep -a -m1 -oE "${rifle#^}reloaded [0-9]+" "$work/hits.log" | grep -oE '[0-9]+$')
  ((moved >= 1)) || fail "the reload took no rounds from the player's box"
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed again"
  for ((i = 0; i < 300 && $(board_hits) <= 31; i++)); do sleep 0.1; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released again"
  settle_hits
  total=$(board_hits)
  ((total > 31)) || fail "the board was hit $total times over two magazines ($first with the first)"
  # The golden rounds the player carries beside the normal ones: "golden_ammo" asks for them, the
  # reload that follows hands the loaded rounds back to their box and loads golden ones, and their
  # shots sound golden and hit the board harder than the normal ones did.
  # The rifle on the floor was placed with golden rounds: it holds them from the level's load.
  grep -qaxF '* [weapon] yard_floor_ak_74: rounds 0 -> 3 (placed with golden rounds)' "$work/hits.log" ||
    fail "the floor's rifle was not loaded with its golden rounds: $(grep -a -m2 'yard_floor_ak_74: ' "$work/hits.log" | tr '\n' ' ')"
  # A rifle still reloading by itself takes no such key: pressed again until it asks.
  reload_ends() { grep -caE "${rifle}state 49 \\(e_reload_empty\\) -> 0 \\(e_idle\\)\$" "$work/hits.log"; }
  asked=""
  for try in 1 2 3 4; do
    ends_before=$(reload_ends)
    # Held a moment: a slow frame that takes the press and the release together may drop it.
    "$x_keys" -d "Orvel Nivra" u || fail "no golden rounds key"
    sleep 0.3
    "$x_keys" -u "Orvel Nivra" u || fail "the golden rounds key was not let go"
    if wait_for "$work/hits.log" "${rifle}rounds 0 -> 1 \\(golden rounds asked for\\)\$" 8; then asked=1; break; fi
  done
  [[ -n "$asked" ]] || fail "the golden rounds key asked for nothing: $(grep -a "${rifle}" "$work/hits.log" | tail -3)"
  wait_for "$work/hits.log" "${rifle}rounds 1 -> 3 \\(the reload changed them\\)\$" 20 ||
    fail "the reload did not change to the golden rounds: $(grep -a "${rifle}" "$work/hits.log" | tail -3)"
  # The player script's golden-rounds trigger hears them ready once they are loaded, not before.
  wait_for "$work/hits.log" '^yard player: golden rounds ready$' 10 || fail "the golden-rounds trigger did not hear them loaded"
  (($(grep -caxF 'yard player: golden rounds ready' "$work/hits.log") == 1)) || fail "the golden-rounds trigger told them ready twice"
  grep -qaE "${rifle}[0-9]+ rounds back into yard_player_ammo_545\$" "$work/hits.log" ||
    fail "the normal rounds did not go back into their box"
  # The first-person cartridges showed the normal pair from the draw, and the golden one now.
  grep -qaE "${rifle}cartridge textures normal \\(both\\)\$" "$work/hits.log" ||
    fail "the rifle's cartridges did not show the normal textures: $(grep -a "${rifle}cartridge" "$work/hits.log" | head -2)"
  wait_for "$work/hits.log" "${rifle}cartridge textures golden \\(both\\)\$" 10 ||
    fail "the rifle's cartridges did not change to the golden textures"
  # The trigger waits for the reload's motion to end.
  for ((i = 0; i < 100 && $(reload_ends) <= ends_before; i++)); do sleep 0.1; done
  # The strongest normal hit so far on each of the range's board and wall, then fire held until a
  # hit on either half as strong again as that comes in (or ten seconds): the golden block's power
  # (a round may lose some on its way in before the board).
  switched_at=$(grep -c '' "$events")
  range_hits='^hit: target \[range_(board|wall)\], initiator \[yard_player\], power [0-9.]+, .*source 0x71871a27$'
  golden_hits() {
    grep -anE "$range_hits" "$events" | awk -F'[][]' -v at="$switched_at" '{
        split($1, l, ":"); match($0, /power [0-9.]+/); p = substr($0, RSTART + 6, RLENGTH - 6) + 0
        if (l[1] + 0 <= at) { if (p > top[$2]) top[$2] = p } else if (top[$2] > 0 && p > top[$2] * 1.5) n++ }
      END { print n + 0 }'
  }
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed for the golden rounds"
  for ((i = 0; i < 100 && $(golden_hits) < 1; i++)); do sleep 0.1; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released after the golden rounds"
  (($(golden_hits) >= 1)) || fail "no golden round hit the range harder than the normal ones: $(
    tail -n +$((switched_at + 1)) "$events" | grep -aoE 'range_[a-z]+\], initiator \[yard_player\], power [0-9.]+' |
      sort | uniq -c | tr '\n' ' ')"
  grep -qaE "${rifle}sound 2 \"weapons.ak74.shoot_golden\" \\(magazined::shoot\\), AI type 7\$" "$work/hits.log" ||
    fail "the golden shots were not heard"
  settle_hits
  # The board's hit list tells the yard's crossings script of its hits (it switches itself off at
  # the first, a frame later).
  grep -qaxF 'Signal: shot - board' "$work/hits.log" || fail "the yard's hit trigger on the board did not fire"
  grep -qaxF 'Signal: rifle - board' "$work/hits.log" || fail "the board's hit trigger for the rifle did not fire"
  grep -qaxF 'Signal: miss - board' "$work/hits.log" &&
    fail "a hit trigger on the board for the double barrel or for fly-bys fired on the rifle's hits"
  # Through the board: the wall behind it.
  grep -qaE '^hit: target \[range_wall\], initiator \[yard_player\], .*flags 0x0[4-7][0-9a-f]{2}, .*source 0x71871a27$' "$events" ||
    fail "no shot went through the board into the wall: $(grep -a -v range_board "$events" | head -3)"
  grep -qaE '^hit: target \[range_board\], .*flags 0x0[4-7][0-9a-f]{2}, ' "$events" || fail "the board's hits are not bullets'"
  # Where the rounds strike, the surface's burst of the particle library starts.
  grep -qaE '^\* \[bullets\] impact particles \[impacts\\[a-z_]+\] started at ' "$work/hits.log" ||
    fail "no impact of the rounds started its particles: $(grep -a -m3 -F '[bullets] impact particles' "$work/hits.log" | tr '\n' ' ')"
  # The loose crate on its stand between the board and the wall: shot through the board, each hit
  # carrying an impulse of 20 or more, what makes a shell take the push.
  crate=$(grep -aE '^hit: target \[range_crate\], initiator \[yard_player\], power [0-9.]+, impulse [0-9.]+, type 5, flags 0x0[4-7][0-9a-f]{2}, .*source 0x71871a27$' "$events" |
    grep -oE 'impulse [0-9.]+' | awk '$2 >= 20 { n++ } END { print n + 0 }')
  ((crate >= 1)) || fail "no shot pushed the range's crate: $(grep -a range_crate "$events" | head -3)"
  # "wpn_4" (key 4) takes the rifle to its underbarrel shotgun: a pull fires the shotgun's pellets,
  # which the board takes as the shotgun's, not the rifle's; "wpn_4" again puts it back.
  shotgun_hits() { grep -caE '^hit: target \[range_(board|wall)\], initiator \[yard_player\], .*source 0x7baf7703$' "$events"; }
  into=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" 4 || fail "no key for the underbarrel"
    if wait_for "$work/hits.log" "${rifle}state 30 \\(e_noobe_in\\) -> 31 \\(e_noobe_idle\\)\$" 10; then into=1; break; fi
  done
  [[ -n $into ]] || fail "\"wpn_4\" did not take the rifle to its underbarrel: $(grep -a "$rifle" "$work/hits.log" | tail -3)"
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed for the underbarrel"
  for ((i = 0; i < 50 && $(shotgun_hits) < 1; i++)); do sleep 0.1; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released after the underbarrel"
  (($(shotgun_hits) >= 1)) || fail "the underbarrel's pellets did not reach the range: $(grep -a "${rifle}" "$work/hits.log" | tail -4)"
  grep -qaE "${rifle}underbarrel shot of 8 pellets, 1 shells left\$" "$work/hits.log" || fail "the underbarrel's shot did not take a shell"
  wait_for "$work/hits.log" '^yard player: underbarrel shotgun fired$' 10 || fail "the shotgun's shot trigger did not hear the underbarrel"
  # The reload key in the mode loads the shotgun's two shells from the player's box of shells,
  # through the mode's own reload state and back to its rest.
  reloaded=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the underbarrel"
    if wait_for "$work/hits.log" "${rifle}underbarrel reloaded 1, 2 shells loaded, [0-9]+ in reserve\$" 10; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || fail "the reload key did not load the underbarrel: $(grep -a "$rifle" "$work/hits.log" | tail -3)"
  grep -qaE "${rifle}state 31 \(e_noobe_idle\) -> 34 \(e_noobe_reload\)\$" "$work/hits.log" || fail "the underbarrel did not reload in its own state"
  wait_for "$work/hits.log" "${rifle}state 34 \(e_noobe_reload\) -> 31 \(e_noobe_idle\)\$" 10 || fail "the underbarrel's reload did not end at its rest"
  # The aim key held in the mode raises the shotgun (aim in, then aim); a pull there fires it aimed
  # and comes back to the aim; the reload key aimed lowers it, loads at the rest and raises it
  # again; the key's release lowers it to the mode's rest.
  aim_up="${rifle}state 50 \\(e_noobe_aim_in\\) -> 51 \\(e_noobe_aim\\)\$"
  aim_down="${rifle}state 52 \\(e_noobe_aim_out\\) -> 31 \\(e_noobe_idle\\)\$"
  "$x_keys" -d "Orvel Nivra" k || fail "aim not pressed in the underbarrel mode"
  wait_for "$work/hits.log" "$aim_up" 10 || fail "aim did not raise the underbarrel: $(grep -a "$rifle" "$work/hits.log" | tail -3)"
  aimed=$(shotgun_hits)
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed aimed"
  for ((i = 0; i < 50 && $(shotgun_hits) <= aimed; i++)); do sleep 0.1; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released aimed"
  (($(shotgun_hits) > aimed)) || fail "the aimed underbarrel's pellets did not reach the range"
  grep -qaE "${rifle}state 51 \(e_noobe_aim\) -> 53 \(e_noobe_fire\)\$" "$work/hits.log" || fail "the pull aimed did not fire from the aim"
  # Raised from the rest: by the first press, then by the reload's end (an aimed shot's end comes
  # back through aim in from the shot, not from the rest).
  raise="${rifle}state 31 \\(e_noobe_idle\\) -> 50 \\(e_noobe_aim_in\\)\$"
  loads="${rifle}underbarrel reloaded 1, 2 shells loaded, [0-9]+ in reserve\$"
  raises=$(count_matching "$work/hits.log" "$raise")
  loaded=$(count_matching "$work/hits.log" "$loads")
  "$x_keys" "Orvel Nivra" r || fail "no reload key aimed"
  wait_for "$work/hits.log" "${rifle}state 31 \\(e_noobe_idle\\) -> 54 \\(\\)\$" 10 || fail "the aimed reload did not load at the rest: $(grep -a "$rifle" "$work/hits.log" | tail -4)"
  wait_more "$work/hits.log" "$raise" "$raises" 10 || fail "the aimed reload did not raise the underbarrel again"
  (($(count_matching "$work/hits.log" "$loads") > loaded)) || fail "the aimed reload loaded no shell"
  downs=$(count_matching "$work/hits.log" "$aim_down")
  "$x_keys" -u "Orvel Nivra" k || fail "aim not released in the underbarrel mode"
  wait_more "$work/hits.log" "$aim_down" "$downs" 10 || fail "the aim's release did not lower the underbarrel"
  out=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" 4 || fail "no key to leave the underbarrel"
    if wait_for "$work/hits.log" "${rifle}state 32 \\(e_noobe_out\\) -> 0 \\(e_idle\\)\$" 10; then out=1; break; fi
  done
  [[ -n $out ]] || fail "\"wpn_4\" did not bring the rifle back from its underbarrel"
  # The revolver ("wpn_2", key 1) comes up in the rifle's place. Each pull lets its hammer fall and
  # the hammer motion's event fires the chamber under it: six pulls, six shots of the revolver's
  # class on the board, and the cylinder shows six spent cases. The seventh pull finds it empty
  # and reloads from the player's box of revolver rounds (253) instead of clicking. Then "wpn_3"
  # (key 2) brings the rifle back for the rest of the run.
  revolver='^\* \[weapon\] yard_player_revolver: '
  revolver_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0x83c583e4$' "$events"; }
  fired() { grep -caE "${revolver}chamber [0-5] fired, [0-9]+ left\$" "$work/hits.log"; }
  # The yard's level script, switched on by the start, hears the player's weapons through the
  # player's weapon-state list: the revolver's showing (state 12) begins and ends. The rifle's at
  # the start may come before or after the script links the player, so only the lines the draw
  # adds count.
  showing_lines() { grep -caE "^Signal: showing - $1\$" "$work/hits.log"; }
  begun_before=$(showing_lines begun)
  ended_before=$(showing_lines ended)
  drawn=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" 1 || fail "no key for the revolver"
    if wait_for "$work/hits.log" "${revolver}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 15; then drawn=1; break; fi
  done
  [[ -n $drawn ]] || fail "\"wpn_2\" did not draw the revolver: $(grep -a "$revolver" "$work/hits.log" | tail -3)"
  # The revolver in the hands has no golden rounds: the golden-rounds trigger hears them gone.
  wait_for "$work/hits.log" '^yard player: golden rounds gone$' 10 || fail "the golden-rounds trigger did not hear the revolver drawn"
  for ((i = 0; i < 50; i++)); do
    (($(showing_lines begun) > begun_before && $(showing_lines ended) > ended_before)) && break
    sleep 0.2
  done
  (($(showing_lines begun) > begun_before)) || fail "the yard's weapon-state trigger did not show the revolver's showing begun"
  (($(showing_lines ended) > ended_before)) || fail "the yard's weapon-state trigger did not show the revolver's showing ended"
  for ((pull = 0; pull < 30 && $(fired) < 6; pull++)); do
    n=$(fired)
    "$x_keys" "Orvel Nivra" j || fail "no pull of the revolver's trigger"
    # A pull inside the hammer's interval is not taken: the next one is.
    for ((i = 0; i < 10 && $(fired) == n; i++)); do sleep 0.1; done
  done
  (($(fired) == 6)) || fail "six pulls fired $(fired) chambers: $(grep -a "$revolver" "$work/hits.log" | tail -4)"
  grep -qaE "${revolver}motion \"anim_hammer\" mark 67\$" "$work/hits.log" || fail "no pull let the revolver's hammer fall"
  for c in 0 1 2 3 4 5; do
    grep -qaE "${revolver}chamber $c fired, $((5 - c)) left\$" "$work/hits.log" || fail "chamber $c did not fire in its turn"
  done
  grep -qaE "${revolver}chambers 0 live, 6 spent\$" "$work/hits.log" || fail "the cylinder does not show six spent cases: $(grep -a "${revolver}chambers" "$work/hits.log" | tail -2)"
  grep -qaE "${revolver}sound 1 \"weapons.revolver.shoot\" \(revolver::shoot\), AI type 7\$" "$work/hits.log" || fail "the revolver's shots were not heard"
  for ((i = 0; i < 30 && $(revolver_hits) < 6; i++)); do sleep 0.2; done
  sleep 0.5
  (($(revolver_hits) == 6)) || fail "the revolver's six shots hit the board $(revolver_hits) times"
  reloaded=""
  for try in 1 2 3 4; do
    "$x_keys" "Orvel Nivra" j || fail "no seventh pull"
    if wait_for "$work/hits.log" "${revolver}reloaded 6, 6 \\+ 0 loaded\$" 10; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || fail "the seventh pull did not reload the revolver: $(grep -a "$revolver" "$work/hits.log" | tail -4)"
  (($(fired) == 6)) || fail "the empty revolver fired"
  grep -qaE "${revolver}state 0 \\(e_idle\\) -> 49 \\(e_reload_empty\\)\$" "$work/hits.log" || fail "the empty pull did not start the reload from empty"
  grep -qaE "${revolver}chambers 6 live, 0 spent\$" "$work/hits.log" || fail "the reload did not fill the cylinder's chambers"
  wait_for "$work/hits.log" "${revolver}state 49 \\(e_reload_empty\\) -> 0 " 15 || fail "the revolver's reload did not end"
  # The burst-fire rifle on the rack right of the start: turned to it, the view finds it and the
  # use key takes it in the place of the revolver in the hands, which is put down there, and the
  # hands draw it. A held trigger fires one round; aim fires its burst of three at the board with
  # the burst's own report (19), and the return motion ends it at rest.
  abzac='^\* \[weapon\] yard_rack_abzac: '
  abzac_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0xbd40ada9$' "$events"; }
  latest_pose() { pose=$(rest_after "$work/hits.log" "$(($(rests) - 1))" 10) || fail "no rest line to aim from"; }
  # A rack weapon taken by the use key: the entity, the view's heading, pitch and tolerance, its
  # words; take_rack then turns the view back to the board.
  take_from_rack() {  # name heading pitch tolerance what
    local try got=""
    latest_pose
    turn_to "$2" "$3" "$4" || fail "the mouse did not turn the view to the rack's $5: $pose"
    wait_for "$work/hits.log" "^\\* \\[player\\] use target '$1'\$" 10 ||
      fail "the rack's $5 did not become the use target: $(grep -a '\[player\] use target' "$work/hits.log" | tail -2) at $pose"
    for try in 1 2 3; do
      "$x_keys" "Orvel Nivra" e || fail "no use key for the $5"
      if wait_for "$work/hits.log" "^\\* \\[weapon\\] $1: state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 15; then got=1; break; fi
    done
    [[ -n $got ]] || fail "the use key did not take and draw the $5: $(grep -aE "$1|\[player\] (use|took)" "$work/hits.log" | tail -4)"
  }
  take_rack() {  # name heading pitch tolerance what
    take_from_rack "$@"
    latest_pose
    turn_to 0 0 0.5 || fail "the mouse did not turn the view back to the board: $pose"
  }
  slots_full=$(grep -caxF 'yard player: weapon slots full' "$work/hits.log")
  different=$(grep -caxF 'yard player: three different weapons' "$work/hits.log")
  take_from_rack yard_rack_abzac 90 36 5 rifle
  # The take is told once the draw it started has ended, a frame or more after the draw's line.
  wait_for "$work/hits.log" "^\\* \\[player\\] took 'yard_rack_abzac'\$" 10 || fail "the player did not take the rack's rifle"
  # The yard player script's weapon-taking trigger hears the rifle taken with the duplet and the
  # AK still carried: all three weapon slots held, by three different weapons.
  wait_above "$different" 5 grep -caxF 'yard player: three different weapons' "$work/hits.log" &&
    (($(grep -caxF 'yard player: weapon slots full' "$work/hits.log") > slots_full)) ||
    fail "the weapon-taking trigger did not hear the rifle taken: $(grep -a '^yard player: \(weapon\|three\)' "$work/hits.log" | tr '\n' ';')"
  # The revolver was put down where the rifle lay: the view, still on the rack, finds it there.
  wait_for "$work/hits.log" "^\\* \\[player\\] use target 'yard_player_revolver'\$" 10 ||
    fail "the revolver was not put down on the rack: $(grep -a '\[player\] use target' "$work/hits.log" | tail -2)"
  latest_pose
  turn_to 0 0 0.5 || fail "the mouse did not turn the view back to the board: $pose"
  "$x_keys" -t 1000 "Orvel Nivra" j || fail "fire not held with the rack's rifle"
  for ((i = 0; i < 25 && $(abzac_hits) < 1; i++)); do sleep 0.2; done
  sleep 0.5
  (($(abzac_hits) == 1)) || fail "a held trigger of the single-shot rifle hit the board $(abzac_hits) times"
  burst=""
  for try in 1 2 3 4; do
    "$x_keys" "Orvel Nivra" k || fail "no aim for the burst"
    if wait_for "$work/hits.log" "${abzac}burst of 3 ended, 16 left\$" 6; then burst=1; break; fi
  done
  [[ -n $burst ]] || fail "aim did not fire the rifle's burst: $(grep -a "$abzac" "$work/hits.log" | tail -4)"
  grep -qaE "${abzac}sound 19 \"weapons.abzac.burst\" \\(abzac::ugly_fire\\), AI type 7\$" "$work/hits.log" ||
    fail "the burst's own report was not heard"
  wait_for "$work/hits.log" "${abzac}state 67 \\(e_return_to_normal\\) -> 0 \\(e_idle\\)\$" 10 ||
    fail "the burst's return motion did not end at rest: $(grep -a "$abzac" "$work/hits.log" | tail -3)"
  for ((i = 0; i < 25 && $(abzac_hits) < 4; i++)); do sleep 0.2; done
  sleep 0.5
  (($(abzac_hits) >= 3 && $(abzac_hits) <= 4)) || fail "the single shot and the burst hit the board $(abzac_hits) times"
  # The reload key fills its magazine from the player's rifle rounds at the motion's shells event.
  reloaded=""
  for try in 1 2 3 4; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the burst rifle"
    if wait_for "$work/hits.log" "${abzac}reloaded 4, 20 \\+ 0 loaded\$" 10; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || fail "the burst rifle did not reload: $(grep -a "$abzac" "$work/hits.log" | tail -4)"
  # The drum-fed shotgun on the rack behind: taken in the burst rifle's place (put down there in
  # its turn), its two shells fire their pellets at the board, and the reload key loads the empty
  # drum shell by shell from the player's shells: the fast start (37), the drum's turn (39), the
  # right hand's three shells (18, 17, 17, 19), the hand-over (4), the left hand's two (1, 1) and
  # its way out (32), back to rest with six in.
  drum='^\* \[weapon\] yard_rack_drum: '
  drum_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0x1029375d$' "$events"; }
  drum_shots() { grep -caE "${drum}sound 1 \"weapons.drum.shoot\" \\(magazined::shoot\\), AI type 7\$" "$work/hits.log"; }
  take_from_rack yard_rack_drum 135 32 5 shotgun
  wait_for "$work/hits.log" "^\\* \\[player\\] use target 'yard_rack_abzac'\$" 10 ||
    fail "the burst rifle was not put down where the shotgun lay"
  latest_pose
  turn_to 0 0 0.5 || fail "the mouse did not turn the view back to the board: $pose"
  for ((pull = 0; pull < 12 && $(drum_shots) < 2; pull++)); do
    n=$(drum_shots)
    # Held a moment: a tap can end inside one frame, before the shot leaves.
    "$x_keys" -t 300 "Orvel Nivra" j || fail "no pull of the shotgun's trigger"
    for ((i = 0; i < 10 && $(drum_shots) == n; i++)); do sleep 0.1; done
  done
  (($(drum_shots) == 2)) || fail "the shotgun's two shells fired $(drum_shots) times: $(grep -a "$drum" "$work/hits.log" | grep -v "state\|motion" | tail -8)"
  for ((i = 0; i < 25 && $(drum_hits) < 12; i++)); do sleep 0.2; done
  ((($(drum_hits)) >= 7)) || fail "the shotgun's two shells hit the board $(drum_hits) times"
  reloaded=""
  for try in 1 2 3 4; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the shotgun"
    if wait_for "$work/hits.log" "${drum}drum reload step 37, shell " 8; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || fail "the reload key did not start the drum's reload: $(grep -a "$drum" "$work/hits.log" | tail -4)"
  # Saved inside the chain: the save keeps the golden rounds of the rifle now on the rack and the
  # drum mid-reload; the run loads it back in place at its end (one load for both, the run's
  # time being tight).
  type_line "$work/hits.log" "gamesave gold"
  wait_for "$work/hits.log" "^\\*SL: content_open: Ulmar_gold \\[write\\]$" 120 || fail "the golden save was not written"
  wait_for "$work/hits.log" "${drum}drum reload ended, 6 loaded\$" 30 ||
    fail "the reload key did not fill the drum: $(grep -a "$drum" "$work/hits.log" | tail -4)"
  rack_step=$(grep -aoE "${drum#^}saved in drum reload step [0-9]+, shell [0-9]+, [0-9]+ loaded" "$work/hits.log" | tail -1 | sed 's/.*saved in //')
  [[ -n $rack_step ]] || fail "the save did not catch the drum inside its reload: $(grep -a "$drum" "$work/hits.log" | grep -v motion | tail -4)"
  # A shell motion whose event a long frame skipped plays again for the same chamber: repeats of
  # a step are one step.
  steps=$(grep -aoE "${drum#^}drum reload step [0-9]+, shell [0-9]+" "$work/hits.log" | sed 's/.*step //; s/, shell /:/' | uniq | tr '\n' ' ')
  [[ $steps == "37:1 39:1 18:1 17:1 17:2 19:3 4:3 1:4 1:5 32:5 " ]] ||
    fail "the drum's reload ran the steps $steps"
  (($(grep -caE "${drum}shell into chamber [0-5], [1-6] loaded\$" "$work/hits.log") == 6)) ||
    fail "the reload did not put the six shells in one by one"
  # The pneumatic rifle on the rack behind the launcher, taken in the drum shotgun's place, its
  # tank at 1.6: the first shot spends 1.5 and flies weakened (0.756), the next pull finds no air
  # and clicks. The pump key brings the pump out (67, 68), fire makes strokes that raise the
  # pressure, the pump key lowers it (70) and the pause ends at rest, each step with its camera
  # track; the next shot flies whole,
  # harder on the board.
  tihar='^\* \[weapon\] yard_rack_tihar: '
  board_power() {  # the power of the first hit on the board after line $1 of the events
    tail -n "+$(($1 + 1))" "$events" | grep -aE '^hit: target \[range_board\], initiator \[yard_player\], ' |
      head -1 | sed -E 's/.*, power ([0-9.]+),.*/\1/'
  }
  take_from_rack yard_rack_tihar -135 32 5 "pneumatic rifle"
  # The player script's air-weapon trigger hears it drawn.
  wait_for "$work/hits.log" '^yard player: air weapon drawn$' 5 ||
    fail "the player script's air-weapon trigger did not hear the pneumatic rifle drawn"
  latest_pose
  turn_to 0 0 0.5 || fail "the mouse did not turn the view back to the board: $pose"
  tihar_pull() {  # line the pull must bring
    local try
    for try in 1 2 3 4; do
      "$x_keys" -t 200 "Orvel Nivra" j || return 1
      wait_for "$work/hits.log" "${tihar}$1" 6 && return 0
    done
    return 1
  }
  weak_from=$(wc -l <"$events")
  tihar_pull "shot at pressure 1\\.60, factor 0\\.756, pressure now 0\\.10\$" ||
    fail "the first shot did not spend the tank's air: $(grep -a "$tihar" "$work/hits.log" | grep -v motion | tail -3)"
  # Its first-person model carries the gauge's needle, and the shot's air kicks it.
  grep -qaE "${tihar}gauge \"arrow\" on the model\$" "$work/hits.log" ||
    fail "the pneumatic rifle's gauge was not on its model: $(grep -a "${tihar}gauge" "$work/hits.log" | tail -1)"
  grep -qaE "${tihar}gauge kicked by the shot\$" "$work/hits.log" || fail "the shot did not kick the rifle's gauge"
  tihar_pull "no pressure to shoot: 0\\.10, a shot takes 1\\.50\$" ||
    fail "the empty tank did not click: $(grep -a "$tihar" "$work/hits.log" | grep -v motion | tail -3)"
  for ((i = 0; i < 25 && $(board_power "$weak_from" | wc -c) < 2; i++)); do sleep 0.2; done
  weak=$(board_power "$weak_from")
  [[ -n $weak ]] || fail "the weak shot did not reach the board"
  pumped=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" o || fail "no pump key"
    if wait_for "$work/hits.log" "${tihar}state 67 \\(e_pump_in\\) -> 68 \\(e_pump_idle\\)\$" 8; then pumped=1; break; fi
  done
  [[ -n $pumped ]] || fail "the pump key did not bring the pump out: $(grep -a "$tihar" "$work/hits.log" | tail -3)"
  for ((stroke = 0; stroke < 4; stroke++)); do
    grep -qaE "${tihar}pump stroke, pressure ([3-9]|[1-9][0-9])\\." "$work/hits.log" && break
    n=$(count_matching "$work/hits.log" "${tihar}pump stroke, pressure ")
    "$x_keys" "Orvel Nivra" j || fail "no pump stroke"
    wait_more "$work/hits.log" "${tihar}pump stroke, pressure " "$n" 10
  done
  grep -qaE "${tihar}pump stroke, pressure ([3-9]|[1-9][0-9])\\." "$work/hits.log" ||
    fail "the strokes did not raise the pressure: $(grep -a "$tihar" "$work/hits.log" | grep -v motion | tail -4)"
  grep -qaE "${tihar}state 70 \\(e_pump_out\\) -> 71 " "$work/hits.log" || "$x_keys" "Orvel Nivra" o || fail "no pump key"
  wait_for "$work/hits.log" "${tihar}state 71 \\(e_pump_delay\\) -> 0 \\(e_idle\\)\$" 10 ||
    fail "the pump was not lowered back to rest: $(grep -a "$tihar" "$work/hits.log" | tail -3)"
  # Each of the pump's steps moved the camera by its own track: out, held, a stroke, lowered.
  for step in pump_in pump_idle pumping pump_out; do
    grep -qaE "\\] start track \\[weapons.tihar_${step}\\]" "$work/hits.log" ||
      fail "the pump's step $step played no camera track: $(grep -a 'start track \[weapons.tihar' "$work/hits.log" | tr '\n' ';')"
  done
  strong_from=$(wc -l <"$events")
  tihar_pull "shot at pressure [3-6]\\.[0-9]+, factor 1\\.(000|250), pressure now " ||
    fail "the pumped shot did not fly whole: $(grep -a "$tihar" "$work/hits.log" | grep -v motion | tail -3)"
  for ((i = 0; i < 25 && $(board_power "$strong_from" | wc -c) < 2; i++)); do sleep 0.2; done
  strong=$(board_power "$strong_from")
  awk -v a="$weak" -v b="$strong" 'BEGIN { exit !(b != "" && b > a * 1.25) }' ||
    fail "the pumped shot hit the board with power $strong, the weak one with $weak"
  # The air weapons on the racks about the pneumatic rifle, each taken in the last one's place
  # and fired at the board.
  source_hits() { grep -caE "^hit: target \[range_board\], initiator \[yard_player\], .*type $1, .*source $2\$" "$events"; }
  # The crossbow: a pull spends air and an arrow of its clip, and its shot motion's event lets a
  # copy of the player's arrows fly; the arrow sticks in the board and delivers the shot there.
  helsing='^\* \[weapon\] yard_rack_helsing: '
  take_rack yard_rack_helsing -165 32 5 crossbow
  # Right of the board's middle: the loose crate the rounds pushed about may stand in the level
  # line before it.
  turn_to 4 0 0.5 || fail "the mouse did not turn the view right of the board's middle: $pose"
  shot=""
  for try in 1 2 3 4; do
    "$x_keys" -t 200 "Orvel Nivra" j || fail "no fire key for the crossbow"
    if wait_for "$work/hits.log" "${helsing}arrow [0-9]+ leaves, 7 loaded\$" 6; then shot=1; break; fi
  done
  [[ -n $shot ]] || fail "the crossbow shot no arrow: $(grep -a "$helsing" "$work/hits.log" | grep -v motion | tail -3)"
  grep -qaE "${helsing}motion \"anim_helsing_shoot\" mark 91\$" "$work/hits.log" || fail "the crossbow's shot motion did not play"
  grep -qaE "${helsing}gauge \"helsing_arrow\" on the model\$" "$work/hits.log" ||
    fail "the crossbow's gauge was not on its model: $(grep -a "${helsing}gauge" "$work/hits.log" | tail -1)"
  grep -qaE "${helsing}shot at pressure 4\\.00, factor 1\\.000, pressure now 3\\.00\$" "$work/hits.log" ||
    fail "the crossbow's shot did not spend its air: $(grep -a "${helsing}shot at" "$work/hits.log" | tail -1)"
  wait_for "$work/hits.log" "^\\* \\[arrow\\] [0-9]+ stuck in 'range_board' at " 15 ||
    fail "the crossbow's arrow did not stick in the board: $(grep -a '\[arrow\]' "$work/hits.log" | tail -2)"
  for ((i = 0; i < 25 && $(source_hits 5 0x8083cc79) < 1; i++)); do sleep 0.2; done
  (($(source_hits 5 0x8083cc79) >= 1)) || fail "the crossbow's arrow delivered no hit to the board"
  # Its clip steps with the arrows: settling one place past the arrow gone after the shot, then
  # resting at the one missing.
  grep -qaE "${helsing}clip after the shot \"anim_helsing_clip_idle_2\" for 7 loaded\$" "$work/hits.log" ||
    fail "the crossbow's clip did not settle after the shot: $(grep -a "${helsing}clip" "$work/hits.log" | tail -2)"
  wait_for "$work/hits.log" "${helsing}clip at rest \"anim_helsing_clip_1\" for 7 loaded\$" 5 ||
    fail "the crossbow's clip did not rest one arrow short: $(grep -a "${helsing}clip" "$work/hits.log" | tail -2)"
  full_rest="${helsing}clip at rest \"anim_helsing_clip_0\" for 8 loaded\$"
  rests=$(count_matching "$work/hits.log" "$full_rest")
  # The reload key fills the clip again from the player's arrows.
  reloaded=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the crossbow"
    if wait_for "$work/hits.log" "${helsing}1 arrows into the clip, 11 carried\$" 10; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || fail "the crossbow did not reload from the player's arrows: $(grep -a "$helsing" "$work/hits.log" | grep -v motion | tail -3)"
  wait_more "$work/hits.log" "$full_rest" "$rests" 10 ||
    fail "the refilled crossbow's clip did not rest full: $(grep -a "${helsing}clip" "$work/hits.log" | tail -2)"
  # The gatling: fire held spins its barrels up (73) under the tank's pressure until they turn (72),
  # and each loop of their band motion fires at the board, the view shaking while they turn; let
  # go, they slow down and stop, and the shake with them.
  gatling='^\* \[weapon\] yard_rack_gatling: '
  take_rack yard_rack_gatling 112 32 5 gatling
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed for the gatling"
  wait_for "$work/hits.log" "${gatling}state 73 \\(e_spin_up\\) -> 72 \\(e_turning\\)\$" 15 ||
    { "$x_keys" -u "Orvel Nivra" j; fail "the gatling's barrels did not spin up: $(grep -a "$gatling" "$work/hits.log" | grep -v motion | tail -3)"; }
  for ((i = 0; i < 60 && $(source_hits 5 0xb5b0650c) < 3; i++)); do sleep 0.2; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released for the gatling"
  (($(source_hits 5 0xb5b0650c) >= 3)) || fail "the turning gatling hit the board $(source_hits 5 0xb5b0650c) times"
  grep -qaE "${gatling}belt pulled on by the shot, [0-9]+ loaded\$" "$work/hits.log" ||
    fail "the gatling's shots did not pull its belt on: $(grep -a "${gatling}belt" "$work/hits.log" | tail -1)"
  grep -qaE "${gatling}spun up to [6-9][0-9]{2} rpm at pressure 5\\.[0-9]+\$" "$work/hits.log" ||
    fail "the gatling's barrels did not spin up by the tank: $(grep -a "${gatling}spun up" "$work/hits.log" | tail -1)"
  wait_for "$work/hits.log" "${gatling}barrels stopped\$" 30 || fail "the gatling's barrels did not stop"
  # The turning barrels shook the view by their looped track, which stopped with them.
  grep -qaE "\\] start track \\[weapons.gatling_spin_0\\]" "$work/hits.log" ||
    fail "the gatling's turning barrels did not shake the view"
  wait_for "$work/hits.log" "\\] track stop \\[weapons.gatling_spin_0\\]" 5 ||
    fail "the gatling's shake did not stop with its barrels"
  # The flamethrower: fire held spins it up with its burner lit and, turning, it burns the board
  # with hits of type 0 for as long as the trigger holds, its jet the flame of its speed and its
  # fuel dial running on, the burner's and the flame's lights lit at its muzzle; let go, the flame
  # goes out, then the burner, each light with it.
  flame='^\* \[weapon\] yard_rack_flamethrower: '
  take_rack yard_rack_flamethrower -60 32 5 flamethrower
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed for the flamethrower"
  wait_for "$work/hits.log" "${flame}state 73 \\(e_spin_up\\) -> 72 \\(e_turning\\)\$" 15 ||
    { "$x_keys" -u "Orvel Nivra" j; fail "the flamethrower did not spin up: $(grep -a "$flame" "$work/hits.log" | grep -v motion | tail -3)"; }
  for ((i = 0; i < 60 && $(source_hits 0 0x5060e530) < 3; i++)); do sleep 0.2; done
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released for the flamethrower"
  (($(source_hits 0 0x5060e530) >= 3)) || fail "the flamethrower burned the board $(source_hits 0 0x5060e530) times"
  grep -qaE "${flame}burner lit\$" "$work/hits.log" || fail "the flamethrower's burner was not lit"
  # The burner's light and the flame's stood at the muzzle of the model, under a metre from the eyes.
  for lamp in burner flame; do
    grep -qaE "${flame}${lamp} light on, 0\\.[0-9]+ m from the eyes\$" "$work/hits.log" ||
      fail "the flamethrower's $lamp light was not lit at its model: $(grep -a "${flame}${lamp} light" "$work/hits.log" | tail -1)"
  done
  grep -qaE "${flame}muzzle flame \"weapons.flame_jet\" started on the first-person model at " "$work/hits.log" ||
    fail "the flamethrower's shots did not burn with its jet: $(grep -a "${flame}muzzle flame" "$work/hits.log" | tail -1)"
  # Its fuel dial ran on as the fuel burned: after the burst it stood further along its motion.
  dial=$(grep -aE "${flame}spring at [0-9.]+ of [0-9.]+ s\$" "$work/hits.log" | sed -E 's/.*spring at ([0-9.]+) of.*/\1/')
  awk -v a="$(head -1 <<<"$dial")" -v b="$(tail -1 <<<"$dial")" 'BEGIN { exit !(a != "" && b > a) }' ||
    fail "the flamethrower's fuel dial did not run on: $(head -1 <<<"$dial") to $(tail -1 <<<"$dial")"
  wait_for "$work/hits.log" "${flame}flame out\$" 10 || fail "the flamethrower's flame did not go out"
  wait_for "$work/hits.log" "${flame}burner out\$" 30 || fail "the flamethrower's burner did not go out"
  grep -qaE "${flame}burner light off\$" "$work/hits.log" || fail "the flamethrower's burner light stayed on"
  # Its engine keeps the tank full: the barrels spun up at the tank's top and the pump stays in.
  grep -qaE "${flame}item \\[yard_flame_engine\\] [0-9]+ attached, " "$work/hits.log" ||
    fail "the flamethrower's engine was not mounted: $(grep -a "${flame}item " "$work/hits.log" | head -2)"
  grep -qaE "${flame}spun up to [0-9]+ rpm at pressure 6\\.00\$" "$work/hits.log" ||
    fail "the engine did not keep the flamethrower's tank full: $(grep -a "${flame}spun up" "$work/hits.log" | tail -1)"
  "$x_keys" "Orvel Nivra" o || fail "no pump key for the flamethrower"
  wait_for "$work/hits.log" "${flame}no pumping, the engine keeps the tank at 6\\.00\$" 10 ||
    fail "the flamethrower's engine did not refuse the pump: $(grep -a "$flame" "$work/hits.log" | grep -v motion | tail -2)"
  # The electric weapon: a full charge fires whole; a second shot before the charge recovers to its
  # lowered ceiling is weaker, on the board too.
  hell='^\* \[weapon\] yard_rack_hellbreath: '
  take_rack yard_rack_hellbreath -30 32 5 "electric weapon"
  turn_to 4 0 0.5 || fail "the mouse did not turn the view right of the board's middle: $pose"
  hell_from=$(wc -l <"$events")
  hell_shots_from=$(wc -l <"$work/hits.log")
  tihar_pull_of() {  # prefix, line the pull must bring
    local try
    for try in 1 2 3 4; do
      "$x_keys" -t 200 "Orvel Nivra" j || return 1
      wait_for "$work/hits.log" "$1$2" 6 && return 0
    done
    return 1
  }
  tihar_pull_of "$hell" "shot at charge 6\\.00 of 6\\.00, power 1\\.000\$" ||
    fail "the charged shot did not fly whole: $(grep -a "$hell" "$work/hits.log" | grep -v motion | tail -3)"
  # The next pull at once: the charge recovers a tenth a second, so on a quick machine a pull after
  # the board's hit came in would find it back at its ceiling. Any shot under the lowered ceiling
  # is a quick one, and the last.
  # A pull within the shot's delay fires nothing: pulled again each second, well before the charge
  # (a tenth a second) is back.
  quick=""
  for try in 1 2 3 4 5 6 7 8; do
    "$x_keys" -t 200 "Orvel Nivra" j || fail "no pull of the electric weapon"
    if wait_for "$work/hits.log" "${hell}shot at charge [0-9]+\\.[0-9]+ of [0-5]\\.[0-9]+, power 0\\.[0-9]+\$" 1; then
      quick=1
      break
    fi
  done
  [[ -n $quick ]] || fail "the quick second shot was not weaker: $(grep -a "$hell" "$work/hits.log" | grep -v motion | tail -3)"
  hell_board() {  # the powers of the board's hits since the first pull, in order
    tail -n "+$((hell_from + 1))" "$events" | grep -aE '^hit: target \[range_board\], initiator \[yard_player\], ' |
      sed -E 's/.*, power ([0-9.]+),.*/\1/'
  }
  shots=$(tail -n "+$((hell_shots_from + 1))" "$work/hits.log" | grep -caE "${hell}shot at charge ")
  for ((i = 0; i < 50 && $(hell_board | wc -l) < shots; i++)); do sleep 0.2; done
  whole=$(hell_board | head -1)
  weak=$(hell_board | tail -1)
  [[ -n $whole ]] || fail "the electric weapon's whole shot did not reach the board"
  (($(hell_board | wc -l) >= 2)) || fail "the electric weapon's quick second shot did not reach the board"
  awk -v a="$whole" -v b="$weak" 'BEGIN { exit !(b != "" && b < a) }' ||
    fail "the quick second shot hit the board with power $weak, the whole one with $whole"
  # The dynamite launcher on the rack left of the start, taken in the pneumatic rifle's place: aim
  # twice sets its fuse from 6 s to 4 and 2, and a pull's fire motion lets one lit stick of the
  # player's dynamite fly from its muzzle on its event; the blast reaches the range's crate. The
  # reload key loads the launcher again stick by stick while the stick flies.
  medved='^\* \[weapon\] yard_rack_medved: '
  take_from_rack yard_rack_medved -90 38 5 launcher
  # The player script's air-weapon trigger heard each of the five air weapons drawn and put away
  # in its turn, and none of the firearms taken before them.
  for what in drawn "put away"; do
    n=$(count_matching "$work/hits.log" "^yard player: air weapon ${what}\$")
    ((n == 5)) || fail "the player script's air-weapon trigger heard $n air weapons $what, not 5"
  done
  # Aimed past the board's left edge and a little down, the stick lands and stops a metre or more
  # beside the crate's stand, between the board and the wall, where neither shields the crate: the
  # crate sits flush on its solid stand, so from the ground close beside the stand most of the
  # blast's rays to it run through the stand (at 0.8 m about one in eight blasts missed it). Aim four
  # times turns the fuse from 6 s down to 4 and 2 and back up to 4 and 6: the long fuse outlasts
  # the flight even when long frames hold the physics back (to a sixth of the game's time at the
  # frame cap) and the shell waits for its model to be read.
  latest_pose
  turn_to -13 5 0.7 || fail "the mouse did not turn the view past the board: $pose"
  for fuse in 4 2 4 6; do
    set_fuse=""
    n=$(count_matching "$work/hits.log" "${medved}fuse $fuse s\$")
    for try in 1 2 3; do
      "$x_keys" "Orvel Nivra" k || fail "no aim key for the launcher"
      if wait_more "$work/hits.log" "${medved}fuse $fuse s\$" "$n" 5; then set_fuse=1; break; fi
    done
    [[ -n $set_fuse ]] || fail "aim did not set the launcher's fuse to $fuse s: $(grep -a "$medved" "$work/hits.log" | tail -3)"
  done
  # The model's fuse pointer ("medved_line") followed each setting, from the drawn launcher's 6 s.
  pointer_seen() { grep -aoE "${medved#^}fuse pointer at [0-9]+ s" "$work/hits.log" | grep -oE '[0-9]+ s$' | uniq | tr -d 's\n'; }
  for ((i = 0; i < 30; i++)); do [[ $(pointer_seen) == "6 4 2 4 6 " ]] && break; sleep 0.1; done
  [[ $(pointer_seen) == "6 4 2 4 6 " ]] || fail "the launcher's fuse pointer went $(pointer_seen)"
  # The drawn model stands its pointer by that parameter on a channel of its own ("line").
  grep -qaE "${medved}fuse pointer on the model\$" "$work/hits.log" ||
    fail "the launcher's model shows no fuse pointer: $(grep -a "${medved#^}fuse pointer" "$work/hits.log" | head -2)"
  grep -qaE "${medved}fuse pointer at 2 s on [1-9][0-9]* models\$" "$work/hits.log" ||
    fail "the fuse pointer's parameter reached no model: $(grep -a "${medved#^}fuse pointer at" "$work/hits.log" | tail -2)"
  thrown=""
  for try in 1 2 3 4; do
    # Held a while: the yard runs at a few frames a second here (its game clock a third of the
    # real one), and a pull whose release comes in the same frame as its press is taken back
    # before the launcher's update sees it; a machine of two processors may take the pull's
    # motion seconds to start.
    "$x_keys" -t 1500 "Orvel Nivra" j || fail "no fire key for the launcher"
    if wait_for "$work/hits.log" "${medved}stick thrown, fuse 6000 ms, 2 loaded\$" 10; then thrown=1; break; fi
  done
  [[ -n $thrown ]] || fail "the launcher threw no stick: $(grep -a "$medved" "$work/hits.log" | tail -4)"
  grep -qaE "${medved}motion \"anim_medved_shoot\" mark 69\$" "$work/hits.log" || fail "the launcher's fire motion did not play"
  # Seen in first person the stick leaves the model's muzzle, not the view the rounds leave from.
  grep -qaE "${medved}stick leaves the model's muzzle at " "$work/hits.log" || fail "the launcher's stick did not leave its muzzle"
  # The stick clip under the tube stood at its full pose on the drawn model (and, below, stepped
  # down by the clip's motion as the stick left).
  grep -qaE "${medved}clip pose \"anim_medved_clip_idle_0\" for 3 loaded on the model's clip\$" "$work/hits.log" ||
    fail "the drawn launcher's clip stood at no full pose: $(grep -a "${medved#^}clip" "$work/hits.log" | tail -2)"
  wait_for "$work/hits.log" '^\* \[dynamite\] [0-9]+ thrown by yard_player at .*, speed 20\.0, 5[0-9]{3} ms to explosion$' 5 ||
    fail "the launcher's stick burns no 6 s fuse: $(grep -a '\[dynamite\]' "$work/hits.log" | tail -1)"
  wait_for "$work/hits.log" "${medved}clip motion \"anim_medved_clip_0\" for 2 loaded\$" 5 ||
    fail "the launcher's clip did not step down after the throw: $(grep -a "${medved#^}clip" "$work/hits.log" | tail -2)"
  stick=$(grep -a '\[dynamite\] [0-9]* thrown by yard_player at .*, speed 20\.0' "$work/hits.log" | tail -1 | grep -oE '[0-9]+' | head -1)
  # While it flies, the reload key opens the launcher (9), loads the one stick that fits from the
  # player's three (67, on its motion's event) and closes it (68) back to rest.
  closed=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the launcher"
    if wait_for "$work/hits.log" "${medved}launcher closed, 3 loaded\$" 6; then closed=1; break; fi
  done
  [[ -n $closed ]] || fail "the launcher did not reload: $(grep -a "$medved" "$work/hits.log" | tail -4)"
  chain=$(grep -aoE "${medved#^}(state [0-9]+ \\([a-z_]*\\) -> (9|49|67|68|0) |stick loaded, [0-9]+ loaded, [0-9]+ carried)" "$work/hits.log" |
    sed -E 's/.*-> ([0-9]+) /\1/; s/.*stick loaded, ([0-9]+) loaded, ([0-9]+) carried/+\1:\2/' | sed -n '/^9$/,$p' | tr '\n' ' ')
  [[ $chain == "9 67 +3:2 68 0 " ]] || fail "the launcher's reload ran $chain"
  # Closed again with three sticks, the clip is back at its full pose: the pose after the draw and
  # the one the close gave.
  (($(count_matching "$work/hits.log" "${medved}clip pose \"anim_medved_clip_idle_0\" for 3 loaded on the model's clip\$") >= 2)) ||
    fail "the closed launcher's clip is not back at its full pose: $(grep -a "${medved#^}clip" "$work/hits.log" | tail -3)"
  wait_for "$work/hits.log" "^\\* \\[explosive\\] $stick exploded at " 30 || fail "the launcher's stick did not explode"
  # It flew the nine metres to the crate (within 2.8 m of its middle), not short of it.
  at=$(grep -a "\\[explosive\\] $stick exploded at " "$work/hits.log" | head -1 | sed -E 's/.* at ([-0-9. ]+),.*/\1/')
  awk -v p="$at" 'BEGIN { split(p, q); dx = q[1] + 7; dy = q[2] - 1.5; dz = q[3] - 2.6; exit !(dx * dx + dy * dy + dz * dz < 7.84) }' ||
    fail "the launcher's stick exploded at $at, away from the crate"
  launched_hit='^hit: target \[range_crate\], initiator \[yard_player\], .*source 0x36131f51$'
  # A blast casts a few rays from random points about it to random points of each object in its
  # reach: from the ground beside the stand about two in three of them clear the stand's top, so
  # now and then all of them run into it. Another stick thrown the same way (the launcher holds
  # three) settles such a miss.
  for throw in 1 2 3; do
    # A first blast's particles, sound and light can hold a sanitizer build's frames for seconds.
    for ((i = 0; i < 100; i++)); do
      grep -qaE "$launched_hit" "$events" && break
      sleep 0.2
    done
    grep -qaE "$launched_hit" "$events" && break
    ((throw == 3)) && break
    echo "NOTE: the launcher's blast at $at did not reach the crate; another stick"
    n=$(count_matching "$work/hits.log" "${medved}stick thrown, fuse 6000 ms, [0-9]+ loaded\$")
    "$x_keys" -t 1500 "Orvel Nivra" j || fail "no fire key for the launcher's second stick"
    wait_more "$work/hits.log" "${medved}stick thrown, fuse 6000 ms, [0-9]+ loaded\$" "$n" 10 ||
      fail "the launcher threw no stick after a miss: $(grep -a "$medved" "$work/hits.log" | tail -3)"
    stick=$(grep -a '\[dynamite\] [0-9]* thrown by yard_player at .*, speed 20\.0' "$work/hits.log" | tail -1 | grep -oE '[0-9]+' | head -1)
    wait_for "$work/hits.log" "^\\* \\[explosive\\] $stick exploded at " 30 || fail "the launcher's stick after a miss did not explode"
    at=$(grep -a "\\[explosive\\] $stick exploded at " "$work/hits.log" | head -1 | sed -E 's/.* at ([-0-9. ]+),.*/\1/')
  done
  grep -qaE "$launched_hit" "$events" ||
    fail "the launcher's blast at $at did not reach the range's crate as the launcher's: $(grep -a range_crate "$events" | tail -2)"
  latest_pose
  turn_to 0 0 0.5 || fail "the mouse did not turn the view back to the board: $pose"
  # The overheating rifle on the rack behind the start, taken in the pneumatic rifle's place: fire
  # held heats it to the top of its range in half a second (the steam's hiss and its ten puffs), and
  # from there a pull cracks without a shot; let go, it breaks down (67) and comes back cold from
  # the breakdown's motion with the rounds it had, and fires again.
  ubludok='^\* \[weapon\] yard_rack_ubludok: '
  ubludok_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0xa691b02a$' "$events"; }
  take_rack yard_rack_ubludok 180 37 5 "overheating rifle"
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed with the overheating rifle"
  wait_for "$work/hits.log" "${ubludok}overheated at 100\\.0\$" 20 ||
    { "$x_keys" -u "Orvel Nivra" j; fail "held fire did not overheat the rifle: $(grep -a "$ubludok" "$work/hits.log" | grep -v motion | tail -3)"; }
  wait_for "$work/hits.log" "${ubludok}overheated, no shot, [0-9]+ rounds loaded\$" 10 ||
    { "$x_keys" -u "Orvel Nivra" j; fail "the overheated rifle's pull did not crack: $(grep -a "$ubludok" "$work/hits.log" | grep -v motion | tail -3)"; }
  "$x_keys" -u "Orvel Nivra" j || fail "fire not released with the overheating rifle"
  wait_for "$work/hits.log" "${ubludok}state [03] \\([a-z_]+\\) -> 67 \\(e_oblom\\)\$" 10 ||
    fail "the overheated rifle did not break down at rest: $(grep -a "$ubludok" "$work/hits.log" | grep -v motion | tail -3)"
  wait_for "$work/hits.log" "${ubludok}state 67 \\(e_oblom\\) -> 0 \\(e_idle\\)\$" 15 ||
    fail "the breakdown did not end at rest: $(grep -a "$ubludok" "$work/hits.log" | grep -v motion | tail -3)"
  cracked=$(grep -aoE "${ubludok}overheated, no shot, [0-9]+ " "$work/hits.log" | head -1 | grep -oE '[0-9]+ $')
  broke=$(grep -aoE "${ubludok}breakdown at [0-9.]+, [0-9]+ " "$work/hits.log" | head -1 | grep -oE '[0-9]+ $')
  [[ -n $cracked && $cracked == "$broke" ]] || fail "the overheated rifle fired after its crack: $cracked rounds then $broke"
  grep -qaE "${ubludok}breakdown over, cold\$" "$work/hits.log" || fail "the breakdown did not cool the rifle"
  grep -qaE "${ubludok}steam puffs [0-9] -> 10\$" "$work/hits.log" || fail "the hot rifle did not show its ten steam puffs"
  for snd in '19 "weapons.ubludok.oblom" \(weapon_ubludok::switch2_oblom\)' '20 "weapons.ubludok.crack" \(weapon_ubludok::oblom_crack\)' \
    '21 "weapons.ubludok.steam" \(weapon_ubludok::oblom_steam\)'; do
    grep -qaE "${ubludok}sound $snd" "$work/hits.log" || fail "the overheating rifle's sound $snd was not heard"
  done
  (($(ubludok_hits) >= 1)) || fail "the overheating rifle's shots did not reach the board"
  hot_hits=$(ubludok_hits)
  for try in 1 2 3 4; do
    "$x_keys" -t 200 "Orvel Nivra" j || fail "no pull of the cooled rifle"
    for ((i = 0; i < 15 && $(ubludok_hits) <= hot_hits; i++)); do sleep 0.2; done
    (($(ubludok_hits) > hot_hits)) && break
  done
  (($(ubludok_hits) > hot_hits)) || fail "the cooled rifle did not fire again"
  # The aimed-reload shotgun on the rack left of the start, taken in the overheating rifle's place,
  # five of its six shells loaded: aimed, the reload key reloads it in its aimed reload (11) and
  # it ends aimed again (3) with the sixth shell in; still aimed, it fires.
  ashot='^\* \[weapon\] yard_rack_ashot: '
  take_rack yard_rack_ashot -45 37 5 "aimed-reload shotgun"
  "$x_keys" -d "Orvel Nivra" k || fail "aim not pressed with the aimed-reload shotgun"
  wait_for "$work/hits.log" "${ashot}state 2 \\(e_aiming\\) -> 3 \\(e_aim\\)\$" 10 ||
    { "$x_keys" -u "Orvel Nivra" k; fail "the aimed-reload shotgun did not aim: $(grep -a "$ashot" "$work/hits.log" | tail -3)"; }
  reloaded=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" r || { "$x_keys" -u "Orvel Nivra" k; fail "no reload key for the aimed-reload shotgun"; }
    if wait_for "$work/hits.log" "${ashot}state 3 \\(e_aim\\) -> 11 \\(e_aimed_reload\\)\$" 6; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || { "$x_keys" -u "Orvel Nivra" k; fail "the reload key did not reload the aimed shotgun aimed: $(grep -a "$ashot" "$work/hits.log" | tail -3)"; }
  wait_for "$work/hits.log" "${ashot}state 11 \\(e_aimed_reload\\) -> 3 \\(e_aim\\)\$" 15 ||
    { "$x_keys" -u "Orvel Nivra" k; fail "the aimed reload did not end aimed: $(grep -a "$ashot" "$work/hits.log" | tail -3)"; }
  # Aimed still, a pull fires its pellets at the board, and the striker moves after the shot.
  struck=""
  for try in 1 2 3; do
    "$x_keys" -t 200 "Orvel Nivra" j || { "$x_keys" -u "Orvel Nivra" k; fail "no pull of the aimed-reload shotgun"; }
    if wait_for "$work/hits.log" "${ashot}striker \\(shot\\), motion " 6; then struck=1; break; fi
  done
  "$x_keys" -u "Orvel Nivra" k || fail "aim not released with the aimed-reload shotgun"
  [[ -n $struck ]] || fail "the aimed-reload shotgun's shot did not move its striker: $(grep -a "$ashot" "$work/hits.log" | grep -v motion | tail -3)"
  ashot_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0x57174204$' "$events"; }
  for ((i = 0; i < 25 && $(ashot_hits) < 1; i++)); do sleep 0.2; done
  (($(ashot_hits) >= 1)) || fail "the aimed-reload shotgun's pellets did not reach the board"
  grep -qaE "${ashot}motion \"anim_aim_reload\" mark 11\$" "$work/hits.log" || fail "the aimed reload did not play its own motion"
  grep -qaE "${ashot}reloaded 1, 6 \\+ 0 loaded\$" "$work/hits.log" || fail "the aimed reload did not bring the sixth shell: $(grep -a "${ashot}reloaded" "$work/hits.log")"
  # The bolt-lock rifle on the rack ahead and right of the start, taken in the shotgun's place: a
  # pull fires one round, and with rounds left the rifle locks its bolt (67) before it rests again;
  # the next pull fires again.
  ventil='^\* \[weapon\] yard_rack_ventil: '
  ventil_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0x91551e3d$' "$events"; }
  take_rack yard_rack_ventil 45 37 5 "bolt-lock rifle"
  for round in 9 8; do
    locked=$(count_matching "$work/hits.log" "${ventil}bolt locked\$")
    shot=""
    for try in 1 2 3; do
      "$x_keys" -t 300 "Orvel Nivra" j || fail "no pull of the bolt-lock rifle"
      if wait_for "$work/hits.log" "${ventil}the bolt wants its lock, $round rounds loaded\$" 6; then shot=1; break; fi
    done
    [[ -n $shot ]] || fail "the bolt-lock rifle's pull did not fire one round to $round: $(grep -a "$ventil" "$work/hits.log" | grep -v motion | tail -3)"
    wait_more "$work/hits.log" "${ventil}bolt locked\$" "$locked" 10 ||
      fail "the bolt-lock rifle did not lock after its shot: $(grep -a "$ventil" "$work/hits.log" | grep -v motion | tail -3)"
  done
  grep -qaE "${ventil}state 0 \\(e_idle\\) -> 67 \\(e_lock\\)\$" "$work/hits.log" || fail "the lock did not come at rest"
  grep -qaE "${ventil}motion \"anim_ventil_lock\" mark 67\$" "$work/hits.log" || fail "the lock did not play its motion"
  (($(count_matching "$work/hits.log" "${ventil}the bolt wants its lock, ") == 2)) || fail "a pull of the bolt-lock rifle fired more than one round"
  for ((i = 0; i < 25 && $(ventil_hits) < 2; i++)); do sleep 0.2; done
  (($(ventil_hits) == 2)) || fail "the bolt-lock rifle's two rounds hit the board $(ventil_hits) times"
  # The open-bolt rifle behind and right of the start, one round in its chamber: a long pull fires it
  # once, its shot motion leaves the bolt open, and the reload key reloads it from empty.
  padonag='^\* \[weapon\] yard_rack_padonag: '
  padonag_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0xe74bf56a$' "$events"; }
  take_rack yard_rack_padonag 158 32.9 2 "open-bolt rifle"
  opened=""
  for try in 1 2 3; do
    "$x_keys" -t 1000 "Orvel Nivra" j || fail "no pull of the open-bolt rifle"
    if wait_for "$work/hits.log" "${padonag}bolt stays open\$" 6; then opened=1; break; fi
  done
  [[ -n $opened ]] || fail "the open-bolt rifle's last round did not leave its bolt open: $(grep -a "$padonag" "$work/hits.log" | grep -v motion | tail -3)"
  grep -qaE "${padonag}motion \"anim_padonag_shoot\" mark 90\$" "$work/hits.log" || fail "the open-bolt rifle's shot motion did not play"
  for ((i = 0; i < 25 && $(padonag_hits) < 1; i++)); do sleep 0.2; done
  (($(padonag_hits) == 1)) || fail "the open-bolt rifle's one round hit the board $(padonag_hits) times"
  reloaded=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the open-bolt rifle"
    if wait_for "$work/hits.log" "${padonag}state 0 \\(e_idle\\) -> 49 \\(e_reload_empty\\)\$" 6; then reloaded=1; break; fi
  done
  [[ -n $reloaded ]] || fail "the open bolt did not reload from empty: $(grep -a "$padonag" "$work/hits.log" | grep -v motion | tail -3)"
  wait_for "$work/hits.log" "${padonag}reloaded [56], [0-9]+ \\+ [01] loaded\$" 15 ||
    fail "the open-bolt rifle's reload brought no rounds: $(grep -a "$padonag" "$work/hits.log" | grep -v motion | tail -3)"
  # The machete on the rack, kept in a firearm's slot, taken in the open-bolt rifle's place: in the
  # hands the aim key swings its other blow (3, striking once with the melee block) and it rests
  # again; three quick pulls then swing the whole combo (67, 69, 71), each blow striking once, and
  # a pull alone the first blow and its end (67, 68).
  machete='^\* \[weapon\] yard_rack_machete: '
  take_rack yard_rack_machete 67 35 4 machete
  swung=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" k || fail "no aim key for the machete"
    if wait_for "$work/hits.log" "${machete}state 0 \\(e_idle\\) -> 3 " 6; then swung=1; break; fi
  done
  [[ -n $swung ]] || fail "aim did not swing the machete's other blow: $(grep -a "$machete" "$work/hits.log" | grep -v motion | tail -3)"
  wait_for "$work/hits.log" "${machete}strike 1 in state 3\$" 10 ||
    fail "the machete's other blow did not strike: $(grep -a "$machete" "$work/hits.log" | grep -v motion | tail -3)"
  wait_for "$work/hits.log" "${machete}state 3 \\([a-z_]*\\) -> 0 " 10 || fail "the machete's other blow did not end at rest"
  combo_from=$(grep -caE "${machete}state 71 " "$work/hits.log")
  for try in 1 2 3; do
    for blow in 1 2 3; do
      "$x_keys" "Orvel Nivra" j || fail "no fire key for the machete"
      sleep 0.1
    done
    wait_more "$work/hits.log" "${machete}state 71 \\([a-z_0-9]*\\) -> 0 " "$combo_from" 10 && break
  done
  chain=$(grep -aoE "${machete#^}state [0-9]+ \\([a-z_0-9]*\\) -> [0-9]+" "$work/hits.log" | awk '{ print $NF }' | tr '\n' ' ')
  [[ $chain == *"67 69 71 0 " ]] || fail "the machete's combo in the player's hands went $chain"
  (($(grep -caE "${machete}strike 0 in state (67|69|71)\$" "$work/hits.log") >= 3)) ||
    fail "the machete's combo did not strike in each blow: $(grep -a "${machete}strike" "$work/hits.log" | tail -4)"
  # One pull alone: the first blow, then its own end (68), and rest.
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" j || fail "no fire key for the machete"
    wait_for "$work/hits.log" "${machete}state 67 \\([a-z_0-9]*\\) -> 68 " 6 && break
  done
  wait_for "$work/hits.log" "${machete}state 68 \\([a-z_0-9]*\\) -> 0 " 10 ||
    fail "one pull did not end the machete's first blow by its own end: $(grep -a "$machete" "$work/hits.log" | grep -v motion | tail -3)"
  # The double-barrel shotgun ("special", key 3) comes up in the drum shotgun's place. Fire lets the
  # left hammer fall, fire again the right: each barrel's six pellets fly at the board and its spent
  # shell stays in. The third press breaks the empty gun open; both barrels take a shell from the
  # player's shells (284) at once (76) and it closes (79). Aim then fires both barrels together
  # (69) with the double tap's own sound (19). Then "wpn_3" brings the rifle back.
  duplet='^\* \[weapon\] yard_player_duplet: '
  duplet_hits() { grep -caE '^hit: target \[range_board\], initiator \[yard_player\], .*type 5, .*source 0xa2812f11$' "$events"; }
  duplet_line() { grep -caE "${duplet}$1" "$work/hits.log"; }
  drawn=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" 3 || fail "no key for the shotgun"
    if wait_for "$work/hits.log" "${duplet}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 15; then drawn=1; break; fi
  done
  [[ -n $drawn ]] || fail "\"special\" did not draw the shotgun: $(grep -a "$duplet" "$work/hits.log" | tail -3)"
  duplet_press() {  # key, line it must bring
    local try
    for try in 1 2 3 4; do
      "$x_keys" "Orvel Nivra" "$1" || return 1
      wait_for "$work/hits.log" "${duplet}$2" 6 && return 0
    done
    return 1
  }
  duplet_press j "left barrel fired, 1 shells of 6 pellets, 1 left\$" ||
    fail "fire did not shoot the shotgun's left barrel: $(grep -a "$duplet" "$work/hits.log" | tail -3)"
  grep -qaE "${duplet}motion \"anim_duplet_boy_left\" mark 67\$" "$work/hits.log" || fail "the left hammer's motion did not play"
  duplet_press j "right barrel fired, 1 shells of 6 pellets, 0 left\$" ||
    fail "fire again did not shoot the right barrel: $(grep -a "$duplet" "$work/hits.log" | tail -3)"
  grep -qaE "${duplet}state 0 \\(e_idle\\) -> 68 " "$work/hits.log" || fail "the right barrel did not fire from its own state"
  grep -qaE "${duplet}shells 0 0 live, 1 1 spent\$" "$work/hits.log" || fail "the barrels do not show their spent shells"
  # Six pellets a shell: more than six on the board are both barrels' (all twelve, barring a stray).
  for ((i = 0; i < 25 && $(duplet_hits) < 12; i++)); do sleep 0.2; done
  first_hits=$(duplet_hits)
  ((first_hits >= 7 && first_hits <= 12)) || fail "the shotgun's two barrels hit the board $first_hits times"
  duplet_press j "state 49 \\(e_reload_empty\\) -> 76 \\(e_reload_double\\)\$" ||
    fail "the third press did not break the shotgun open to load both barrels: $(grep -a "$duplet" "$work/hits.log" | tail -4)"
  wait_for "$work/hits.log" "${duplet}state 79 \\(e_reload_end\\) -> 0 \\(e_idle\\)\$" 10 ||
    fail "the shotgun's reload did not close it: $(grep -a "$duplet" "$work/hits.log" | tail -4)"
  (($(duplet_line "(right|left) barrel loaded with 1, [12] loaded\$") == 2)) || fail "the reload did not put a shell into each barrel"
  grep -qaE "${duplet}state 76 \\(e_reload_double\\) -> 79 \\(e_reload_end\\)\$" "$work/hits.log" || fail "the double load did not close the gun"
  duplet_press k "both barrels fired, 2 shells of 6 pellets, 0 left\$" ||
    fail "aim did not fire both barrels: $(grep -a "$duplet" "$work/hits.log" | tail -4)"
  grep -qaE "${duplet}sound 19 \"weapons.duplet.doubletap\" \\(duplet::doubletap\\), AI type 7\$" "$work/hits.log" ||
    fail "the double tap was not heard"
  for ((i = 0; i < 25 && $(duplet_hits) < first_hits + 12; i++)); do sleep 0.2; done
  tap_hits=$(($(duplet_hits) - first_hits))
  ((tap_hits >= 7 && tap_hits <= 12)) || fail "the double tap's twelve pellets hit the board $tap_hits times"
  rifle_drawn() { grep -caE "${rifle}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" "$work/hits.log"; }
  back=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" 2 || fail "no key for the rifle"
    for ((i = 0; i < 100; i++)); do (($(rifle_drawn) >= 2)) && { back=1; break; }; sleep 0.15; done
    [[ -n $back ]] && break
  done
  [[ -n $back ]] || fail "\"wpn_3\" did not bring the rifle back"
  # The throwing knives: the selection screen's quick switcher takes them (the mouse down) as the
  # quick item, and the quick throw ("wpn_dynamite", C) sends one of the five along the view: it
  # flies at the board and sticks in it, four left in the stack.
  knives='^\* \[dagger\] yard_player_knives: '
  quick_item "$work/hits.log" 0,80 0 "the knives"
  latest_pose
  # Low on the board: the range's crate on its stand behind it reaches the board's upper half.
  turn_to 0 1 1 || fail "the mouse did not turn the view to the board: $pose"
  thrown=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" c || fail "no quick-throw key"
    if wait_for "$work/hits.log" '^\* \[dagger\] [0-9]+ thrown by yard_player at ' 6; then thrown=1; break; fi
  done
  [[ -n $thrown ]] || fail "the quick throw threw no knife: $(grep -aE '\[dagger\]|\[hud\] quick' "$work/hits.log" | tail -3)"
  wait_for "$work/hits.log" "^\\* \\[dagger\\] [0-9]+ stuck in 'range_board' at " 10 ||
    fail "the knife did not stick in the board: $(grep -a '\[dagger\]' "$work/hits.log" | tail -2)"
  grep -qaE "${knives}4 in the stack\$" "$work/hits.log" || fail "the throw did not leave four knives"
  # The quick throw is seen in first person: the hand comes up with a knife of the five on the
  # model's knife bone, the fast throw's motion lets it go at its cue and the bone is empty after.
  grep -qaE "${knives}5 knives in the hand, knife bone shown\$" "$work/hits.log" ||
    fail "the quick throw showed no knife in the first-person hand: $(grep -aE "${knives}|\[weapon\] yard_player_knives" "$work/hits.log" | head -4)"
  grep -qaE '^\* \[weapon\] yard_player_knives: motion "anim_knife_fast_throw" mark 29$' "$work/hits.log" ||
    fail "the quick throw's first-person motion did not play"
  grep -qaE "${knives}knife bone hidden by the throw\$" "$work/hits.log" ||
    fail "the thrown knife stayed on the first-person hand: $(grep -a "${knives}" "$work/hits.log" | head -4)"
  # It flew with the class's trail, which stopped where it stuck.
  knife_id=$(grep -a -m1 -oE "^\* \[dagger\] [0-9]+ stuck in 'range_board'" "$work/hits.log" | grep -oE '[0-9]+')
  grep -qaxF "* [dagger] $knife_id flies with \"weapons\\knife_trail\"" "$work/hits.log" ||
    fail "the thrown knife flew without its trail: $(grep -a "\[dagger\] $knife_id " "$work/hits.log" | head -3)"
  grep -qaxF "* [dagger] $knife_id trail stopped" "$work/hits.log" || fail "the stuck knife's trail did not stop"
  # The quick throw is the stack's fast throw, which ends hidden.
  grep -qaE '^\* \[weapon\] yard_player_knives: state 29 \(e_fast_throw\) -> 14 \(' "$work/hits.log" ||
    fail "the quick throw did not run the knives' fast throw: $(grep -a 'yard_player_knives: state' "$work/hits.log" | tail -2)"
  # Its strike reaches the board as a hit of the knives' own flight power.
  for ((i = 0; i < 25 && $(source_hits 3 0x1f193ba1) < 1; i++)); do sleep 0.2; done
  grep -qaE '^hit: target \[range_board\], initiator \[yard_player\], power 0\.600, .*type 3, .*source 0x1f193ba1$' "$events" ||
    fail "the stuck knife delivered no hit of its power to the board: $(grep -a 'source 0x1f193ba1' "$events" | tail -2)"
  # Thrown at the ground before the player's feet, a knife sticks in the level while the rifle
  # comes back up: the draw ends all the same, and the use key takes the knife back into the stack.
  drawn_before=$(rifle_drawn)
  latest_pose
  turn_to 0 60 2 || fail "the mouse did not turn the view down: $pose"
  thrown=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" c || fail "no quick-throw key"
    if wait_for "$work/hits.log" "${knives}3 in the stack\$" 6; then thrown=1; break; fi
  done
  [[ -n $thrown ]] || fail "the second quick throw threw no knife: $(grep -a '\[dagger\]' "$work/hits.log" | tail -3)"
  wait_for "$work/hits.log" "^\\* \\[dagger\\] [0-9]+ stuck in 'level' at " 10 ||
    fail "the knife did not stick in the ground: $(grep -a '\[dagger\]' "$work/hits.log" | tail -2)"
  for ((i = 0; i < 100 && $(rifle_drawn) == drawn_before; i++)); do sleep 0.15; done
  (($(rifle_drawn) > drawn_before)) || fail "the rifle's draw did not end after the knife stuck: $(grep -aE "${rifle}state|\[dagger\]" "$work/hits.log" | tail -4)"
  wait_for "$work/hits.log" "^\\* \\[player\\] use target 'yard_player_knives'\$" 10 ||
    { fail "the stuck knife did not become the use target: $(grep -a '\[player\] use target' "$work/hits.log" | tail -2) at $pose"; }
  picked=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" e || fail "no use key"
    for ((i = 0; i < 40; i++)); do (($(grep -caE "${knives}4 in the stack\$" "$work/hits.log") >= 2)) && { picked=1; break; }; sleep 0.15; done
    [[ -n $picked ]] && break
  done
  [[ -n $picked ]] || { fail "the use key did not take the knife back: $(grep -aE '\[dagger\]|\[player\] (use|took)' "$work/hits.log" | tail -4)"; }
  # Turned by the mouse: the range's target character 2 m left of the board (14 degrees to the
  # left of the start's heading) takes a burst at its chest (3 degrees down), which the HUD marks.
  # The player's rest lines ("g_log_player") tell where each turn left the view, so each turn is
  # measured rather than counted: the mouse's gain follows the field of view and the screen's aspect.
  pose=$(rest_after "$work/hits.log" "$(($(rests) - 1))" 10) || fail "no rest line after the shots at the board"
  target_hits() { grep -caE "^hit: target \[$1\], initiator \[yard_player\], .*source 0x71871a27\$" "$events"; }
  # On a slow machine a sweep's motion may come to rest in two parts, the second after the turn
  # took the first for its end: each try aims again from the latest rest, with small sweeps about
  # the heading for the dispersion.
  for nudge in 0 0.7 -0.7 1.4; do
    latest_pose
    turn_to "$(awk -v n="$nudge" 'BEGIN { printf "%.2f", -14 + n }')" 3 0.3 ||
      fail "the mouse did not turn the view to the range's target: $pose"
    "$x_keys" -t 1000 "Orvel Nivra" j || fail "fire not held at the range's target"
    for ((i = 0; i < 20 && $(target_hits hud_range_target) == 0; i++)); do sleep 0.25; done
    (($(target_hits hud_range_target) > 0)) && break
  done
  (($(target_hits hud_range_target) > 0)) || fail "the mouse's turn did not bring the range's target into the line of fire"
  wait_for "$work/hits.log" '^\* \[hud\] hit mark: flags 1, ' 10 || fail "no hit mark for the hits on the range's target"
  # The mark's "hit" sound, one of its two alternatives, is taken by the sound manager.
  wait_for "$work/hits.log" '^\* \[hud\] sound \[hit\] playing$' 10 || fail "the hit mark's sound did not play"
  # The cross mark shows up and left of the centre (12 units square at 24 up and left) in its
  # colour, magenta at power 0 to a darker pink at full power, for over a second after each hit:
  # pictures taken while fire is held on the target until one holds it.
  cross_mark() {  # picture: fails without the mark's colour there
    E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_ppm
(w, h), px = read_ppm(sys.argv[1])
s = h / 768.0
cx, cy = w // 2, h // 2
def mark(x, y):
    r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
    return r >= 150 and g <= 80 and r - g >= 100 and b - g >= 50
def count(x0, y0, x1, y1):
    return sum(mark(x, y) for y in range(max(y0, 0), min(y1, h)) for x in range(max(x0, 0), min(x1, w)))
reach, near = max(int(40 * s), 6), max(int(6 * s), 1)
up_left = count(cx - reach, cy - reach, cx - near, cy - near)
down_right = count(cx + near, cy + near, cx + reach, cy + reach)
print("window %dx%d: %d pixels of the cross mark up and left of the centre, %d down and right" % (w, h, up_left, down_right))
assert up_left >= 3 and down_right * 4 <= up_left
PY
  }
  marked=""
  for try in 1 2 3 4; do
    "$x_keys" -t 1500 "Orvel Nivra" j &
    keys=$!
    for ((i = 0; i < 16; i++)); do
      if "$x_grab" -o "$work/cross_mark.ppm" "Orvel Nivra" >/dev/null 2>&1; then
        out=$(cross_mark "$work/cross_mark.ppm" 2>&1) && { marked=$out; break; }
      fi
      sleep 0.2
    done
    wait "$keys" || fail "fire not held at the range's target for its hit mark"
    [[ -n $marked ]] && break
  done
  [[ -n $marked ]] || fail "no picture showed the cross mark beside the centre: $out"
  echo "$marked"
  # The rounds that strike the character throw its blood onto the range's wall just behind it: the
  # death marks. A burst whose scattered rays all missed the wall is followed by another.
  blood='^\* \[bullets\] blood behind \[hud_range_target\]: [1-3] marks$'
  for try in 1 2 3; do
    wait_for "$work/hits.log" "$blood" 5 && break
    "$x_keys" -t 600 "Orvel Nivra" j || fail "fire not held at the range's target again"
  done
  wait_for "$work/hits.log" "$blood" 5 ||
    fail "the hits on the range's target left no blood on the wall behind it: $(grep -a -m2 'blood behind' "$work/hits.log" | tr '\n' ' ')"
  # The guard in the east room, seen only through the opening of the dividing wall: the player
  # steps right until the line through the opening is free (x from -5.35 to -3.77), turns to it and
  # shoots it dead; its death follows its last hit.
  turn_to 0 3 0.3 || fail "the mouse did not turn the view back: $pose"
  # Milliseconds of a held key per metre walked: the game's pace against the wall clock differs
  # with the machine's load, so each step measures it from the last one.
  ms_per_m=400
  last_x=""
  held=0
  at=""
  for step in 1 2 3 4 5 6 7 8 9 10; do
    x=$(cut -d' ' -f1 <<<"$pose")
    if awk -v x="$x" 'BEGIN { exit !(x > -5.2 && x < -3.9) }'; then at=$(cut -d' ' -f1,3 <<<"$pose"); break; fi
    if [[ -n $last_x ]]; then
      ms_per_m=$(awk -v a="$last_x" -v b="$x" -v t="$held" -v m="$ms_per_m" \
        'BEGIN { d = b - a; if (d < 0) d = -d; if (d > 0.1) m = t / d; print int(m < 150 ? 150 : m > 3000 ? 3000 : m) }')
    fi
    awk -v x="$x" 'BEGIN { exit !(x >= -3.9) }' && key=a || key=d
    # Aimed a little short of the line's middle: the walk's acceleration and its coasting after
    # the key's release make a long hold overshoot the 1.3 m the line allows.
    held=$(awk -v x="$x" -v m="$ms_per_m" 'BEGIN { d = -4.55 - x; if (d < 0) d = -d; t = d * m * 0.8; print int(t < 120 ? 120 : t > 2500 ? 2500 : t) }')
    n=$(rests)
    "$x_keys" -t "$held" "Orvel Nivra" "$key" || fail "no step key"
    pose=$(rest_after "$work/hits.log" "$n" 30) || fail "the player logged no rest after step $step"
    last_x=$x
  done
  [[ -n "$at" ]] || fail "the player did not reach the line through the opening: $pose"
  # The guard stands at 6 0 8; the view looks down +z at heading 0, turned right by a rising one.
  heading=$(awk -v p="$at" 'BEGIN { split(p, q); printf "%.2f", atan2(6 - q[1], 8 - q[2]) * 57.29578 }')
  guard_hits() { target_hits yard_npc_guard; }
  # Small sweeps about the computed heading make up for the dispersion.
  for nudge in 0 0.7 -0.7 1.4 -1.4 2.1 -2.1; do
    latest_pose
    turn_to "$(awk -v h="$heading" -v n="$nudge" 'BEGIN { printf "%.2f", h + n }')" 3 0.3 || fail "the mouse did not turn to the guard: $pose"
    "$x_keys" -t 1200 "Orvel Nivra" j || fail "fire not held at the guard"
    for ((i = 0; i < 12 && $(guard_hits) == 0; i++)); do sleep 0.25; done
    grep -qaF 'NPC [yard_npc_guard] dies' "$work/hits.log" && break
    (($(guard_hits) > 0)) && for more in 1 2 3 4; do
      grep -qaF 'NPC [yard_npc_guard] dies' "$work/hits.log" && break
      "$x_keys" -t 1200 "Orvel Nivra" j || fail "fire not held at the guard again"
      sleep 1
    done
    grep -qaF 'NPC [yard_npc_guard] dies' "$work/hits.log" && break
  done
  (($(guard_hits) > 0)) || fail "no shot from $at reached the guard"
  wait_for "$work/hits.log" '^NPC \[yard_npc_guard\] dies' 10 || fail "$(guard_hits) hits did not kill the guard"
  # Shot from the firing zone east of the start, the guard's death reaches the yard's kill zone
  # as the player's kill from inside it of a victim outside.
  wait_for "$work/hits.log" '^Signal: kill - from_zone$' 10 ||
    fail "the kill zone did not tell the guard's death from inside it: $(grep -a 'Signal: kill' "$work/hits.log" | tail -2)"
  # Its health falling through the script's threshold on the way walked the yard's health trigger.
  wait_for "$work/hits.log" '^Signal: guard - wounded$' 10 ||
    fail "the health threshold on the guard did not fire: $(grep -a 'Signal: guard' "$work/hits.log" | tail -2)"
  grep -qaE '^NPC \[yard_npc_guard\] death motion \[[a-z_]+\] requested: ' "$work/hits.log" || fail "the guard's death asked for no death motion"
  if grep -qaE '^NPC \[yard_npc_guard\] dies( by a head shot)?: its body waits for the death motion$' "$work/hits.log"; then
    wait_for "$work/hits.log" '^NPC \[yard_npc_guard\] death motion complete$' 10 || fail "the guard's death motion did not end"
  else
    grep -qaE '^NPC \[yard_npc_guard\] dies( by a head shot)?: its body is a ragdoll$' "$work/hits.log" || fail "the guard's body neither fell nor played its death"
  fi
  grep -qaE '^hit: target \[yard_npc_guard\], initiator \[yard_player\], power [0-9.]+, impulse [0-9.]+, type 5, flags 0x0[4-7][0-9a-f]{2}, bone [0-9]+, radius 0, source 0x71871a27$' "$events" ||
    fail "the guard's hits are not the rifle's bullets: $(grep -a yard_npc_guard "$events" | head -2)"
  # Past where the guard stood the rounds fly on to the east room's far end, more than 20 m: the
  # first hit of such a long flight leaves the level a trail of the rifle's tracer rounds.
  trail='^\* \[bullets\] trail of \[yard_player_ak_74\] over ([2-9][0-9]|[1-9][0-9]{2})\.[0-9] m to '
  for try in 1 2 3; do
    grep -qaE "$trail" "$work/hits.log" && break
    "$x_keys" -t 1000 "Orvel Nivra" j || fail "fire not held past the guard"
    wait_for "$work/hits.log" "$trail" 10 && break
  done
  grep -qaE "$trail" "$work/hits.log" || fail "no long flight left a trail: $(grep -a -m2 'trail of' "$work/hits.log" | tr '\n' ' ')"
  # The player's own tracer rounds show while they pass within 100 m of the eye: fired up over the
  # walls into the open, each frame's flight leaves them in view for a few frames.
  tracer='^\* \[bullets\] tracer \[[^]]+\] of \[yard_player\] drawn at '
  if ! grep -qaE "$tracer" "$work/hits.log"; then
    latest_pose
    turn_to "$(cut -d' ' -f4 <<<"$pose")" -30 2 || fail "the mouse did not turn the view up: $pose"
    for try in 1 2 3; do
      "$x_keys" -t 800 "Orvel Nivra" j || fail "fire not held up into the open"
      wait_for "$work/hits.log" "$tracer" 10 && break
    done
  fi
  grep -qaE "$tracer" "$work/hits.log" ||
    fail "the player's rounds drew no tracer: $(grep -a -m2 'tracer \[' "$work/hits.log" | tr '\n' ' ')"
  # The quick knife ("wpn_fast_knife", V): the player's machete lunges (72) while the rifle stays
  # in the hands. Into the open it strikes the air, strikes once more after the miss, and the
  # lunge ends with its miss motion (74), the machete hidden again (14).
  machete='^\* \[weapon\] yard_player_machete: '
  lunged=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" v || fail "no quick-knife key"
    if wait_for "$work/hits.log" "${machete}state [0-9]+ \\([a-z_]*\\) -> 72 " 10; then lunged=1; break; fi
  done
  [[ -n $lunged ]] || fail "the quick knife did not start the machete's lunge: $(grep -a "$machete" "$work/hits.log" | tail -3)"
  wait_for "$work/hits.log" "${machete}state 74 \\([a-z_]*\\) -> 14 " 10 ||
    fail "the missed lunge did not end hidden: $(grep -a "$machete" "$work/hits.log" | tail -5)"
  strikes=$(grep -caE "${machete}strike 2 in state 72\$" "$work/hits.log")
  ((strikes == 2)) || fail "the missed lunge struck $strikes times, not twice"
  grep -qaE "${machete}motion \"anim_knife_fast\" mark 72\$" "$work/hits.log" || fail "the lunge's motion did not play"
  grep -qaE "${machete}motion \"anim_knife_out\" mark 74\$" "$work/hits.log" || fail "the lunge's miss motion did not play"
  # The rifle, put away for the lunge, comes back up only once the machete is hidden again.
  line_of() { grep -anE "$1" "$work/hits.log" | tail -1 | cut -d: -f1; }
  lunge_at=$(line_of "${machete}state [0-9]+ \\([a-z_]*\\) -> 72 ")
  hidden_at=$(line_of "${machete}state 74 \\([a-z_]*\\) -> 14 ")
  for ((i = 0; i < 75; i++)); do
    up_at=$(line_of "${rifle}state 14 \\([a-z_]*\\) -> 12 ")
    ((${up_at:-0} > lunge_at)) && break
    sleep 0.2
  done
  ((${up_at:-0} > hidden_at)) ||
    fail "the rifle did not come back after the lunge, or came back before it ended (lines $lunge_at, $hidden_at, ${up_at:-none})"
  # The blade friend's machete in its own hands: an AI script presses the trigger three times a
  # tenth of a second apart, each press during a blow queuing the next, so the combo's three
  # blows (67, 69, 71) play, each striking once with the knife's block, and the machete rests.
  blade='^\* \[weapon\] yard_blade_machete: '
  type_line "$work/hits.log" "ai_script yard_blade yard_blade_combo"
  wait_for "$work/hits.log" "${blade}state 71 \\([a-z_0-9]*\\) -> 0 " 15 ||
    fail "the blade friend's combo did not reach its third blow: $(grep -aE "$blade|yard_blade" "$work/hits.log" | tail -4)"
  chain=$(grep -aoE "${blade#^}state [0-9]+ \\([a-z_0-9]*\\) -> [0-9]+" "$work/hits.log" | awk '{ print $NF }' | tr '\n' ' ')
  [[ $chain == *"67 69 71 0 " ]] || fail "the blade friend's combo went $chain"
  strikes=$(grep -caE "${blade}strike 0 in state (67|69|71)\$" "$work/hits.log")
  ((strikes == 3)) || fail "the blade friend's combo struck $strikes times, not three"
  # The combo's first blow may record a reaction time in the blade friend's brain (seven draws in ten):
  # one swing heard, whichever the draw.
  swings=$(grep -caE "${blade}melee swing, yard_blade (records a reaction time of 300 ms|records no reaction time)\$" "$work/hits.log")
  ((swings == 1)) || fail "the blade friend's combo told $swings melee swings, not one"
  # The yard's monster, of no side so far, has had no enemy: alone in its squad it idles (role 1,
  # its class record's "dbg_show_role"). Its signal sets it against the player and names him its
  # locked enemy: it takes the aggressor's role at once and its combat task sends it after him
  # ("ai_log_scripts") over the yard's AI map, from its place 10 m behind him to within 2 m
  # ("ai_log_move": where its walk ended).
  grep -qaxF '* [ai] yard_dark: attack role 1' "$work/hits.log" || fail "the yard's monster took no idle role"
  grep -qaxF '* [ai] yard_dark: attack role 3' "$work/hits.log" && fail "the yard's monster attacked before its signal"
  grep -qaE '^\* \[ai\] nav map content\\maps\\demo\\yard\\: [1-9][0-9]* cells, 3 shapes, ' "$work/hits.log" ||
    fail "the yard's AI map was not made from its files"
  grep -qaxF 'yard world: started' "$work/hits.log" && fail "the yard's world script ran before its signal"
  for line in "ai_log_scripts 1" "ai_log_enemy 1" "ai_log_move 1" "g_log_lightning 1" "vs_signal yard_dark" "vs_signal yard_world"; do
    type_line "$work/hits.log" "$line"
  done
  wait_for "$work/hits.log" '^\* \[ai\] yard_dark: attack role 3$' 30 ||
    fail "the yard's monster did not turn on the player: $(grep -a -m3 -F 'yard_dark:' "$work/hits.log" | tr '\n' ' ')"
  wait_for "$work/hits.log" '^\* \[ai\] script: yard_dark part_get_chase_path_to_enemy starts$' 30 ||
    fail "the yard's monster did not go after the player: $(grep -a -F 'script: yard_dark' "$work/hits.log" | head -3 | tr '\n' ' ')"
  wait_for "$work/hits.log" '^\* \[ai\] enemy: yard_dark locks yard_player at ' 30 ||
    fail "the signal did not make the player the monster's enemy: $(grep -a -F 'enemy: yard_dark' "$work/hits.log" | head -3 | tr '\n' ' ')"
  latest_pose
  near_player() {  # the last walk of the monster that ended within 2 m of the player's rest
    grep -aE '^\* \[ai\] move: yard_dark ends goal type [0-9]+ at ' "$work/hits.log" |
      awk -v p="$pose" 'BEGIN { split(p, q) } { x = $10 - q[1]; z = $12 - q[3]; if (x * x + z * z < 4) { print; found = 1 } }
                        END { exit !found }'
  }
  for ((i = 0; i < 150; i++)); do near_player >/dev/null && break; sleep 0.1; done
  near_player >/dev/null ||
    fail "the monster did not close in on the player at $pose: $(grep -a -F 'move: yard_dark' "$work/hits.log" | tail -3 | tr '\n' ' ')"
  grep -qaF 'set enemy] failed' "$work/hits.log" && fail "the monster's script could not name its enemy"
  # Close to him, an AI script has the monster lob the stick of dynamite it carries on its body: the
  # throw's "grenade" event lets it go from the class's throw locator in its hand, a monster's
  # throw (launched, so it goes off where it lands), fused for the class's 3 s.
  type_line "$work/hits.log" "ai_script yard_dark yard_dark_throw"
  wait_for "$work/hits.log" '^\* \[dynamite\] 465 thrown by yard_dark at ' 30 ||
    fail "the monster threw nothing: $(grep -aE 'yard_dark (runs|part_set_action)|animation event \[(grenade|throw_grenade_begin)\]|can not be thrown|find locator' "$work/hits.log" | grep -a yard_dark | tail -3 | tr '\n' ' ')"
  thrown=$(grep -a -m1 -E '^\* \[dynamite\] 465 thrown by yard_dark at ' "$work/hits.log")
  # From the hand, above the ground, with the class's speed and fuse.
  [[ "$thrown" =~ at\ (-?[0-9.]+)\ ([0-9.]+)\ (-?[0-9.]+),\ speed\ 6\.0,\ (2[0-9]{3}|3000)\ ms\ to\ explosion$ ]] &&
    awk -v y="${BASH_REMATCH[2]}" 'BEGIN { exit !(y > 0.5 && y < 2.0) }' || fail "the monster's throw went otherwise: $thrown"
  # The world script, started while the monster closes in (west of the start, away from its way):
  # its weather blends from the rain's sky to the clear one and ends 2 s on; the crate's velocity
  # trigger reports it at rest first, then moving under the continuous force, once each; the other
  # crate outlives its first hit under the death protection and dies of the second once it is off
  # (its health threshold fires for the first hit alone, which takes it past 60 from above);
  # the marker goes, comes back and is lifted a metre over the crate. The third crate, kinematic,
  # stays where it stood under the pull and follows it once it is dynamic again; the updraft takes
  # the description of its own kind only. The spot lamp takes its shadowed type, goes out and comes
  # on again, then takes its plain type back. The HUD marks an attached friend's hit (kind 7). Seen
  # from the marker the pushed crate stands behind, seen from the crate the marker ahead. The
  # script's effect entity raises dust, once at itself and once 3 m up.
  for line in 'yard world: started' 'yard world: crate resting' 'yard world: crate pushed' 'yard world: crate broken' \
    'yard world: marker moved' 'yard world: marker restored' 'yard world: marker lifted' 'yard world: sky cleared' \
    'yard world: frozen crate held' 'yard world: crate pulled' 'yard world: updraft retuned' \
    'yard world: spot lamp shadowed' 'yard world: spot lamp back' 'yard world: crate unprotected' 'yard world: crate under 60' \
    'yard world: hit marked' 'yard world: crate behind the marker' 'yard world: marker ahead of the crate' \
    'yard world: dust raised' 'yard world: dust lifted' 'yard world: spot lamp pulsed' \
    'yard world: ladder off' 'yard world: ladder on' 'yard world: marker darkened'; do
    wait_for "$work/hits.log" "^$line\$" 10 || fail "the yard's world script did not reach \"$line\""
    (($(grep -caxF "$line" "$work/hits.log") == 1)) || fail "\"$line\" came more than once"
  done
  # The world script's bolt flashes high in the sky over the yard's ground (its axis reaches down to
  # it) for its 0.2 to 0.3 s; its discharge joins the pushed crate to the one that breaks.
  grep -qaE '^\* \[env\] lightning bolt for 0\.(2[0-9]|30) s, [1-9][0-9]{2} m up, [1-9][0-9]* flashes$' "$work/hits.log" ||
    fail "the world script's lightning lit nothing: $(grep -a -F '[env]' "$work/hits.log" | head -3 | tr '\n' ' ')"
  grep -qaE '^\* \[env\] discharge from yard_push_crate to yard_break_crate for 0\.(2[0-9]|30) s, (0\.[5-9][0-9]|1\.00) wide$' "$work/hits.log" ||
    fail "the world script's discharge joined nothing: $(grep -a -F '[env]' "$work/hits.log" | head -3 | tr '\n' ' ')"
  for line in 'yard world: frozen crate slipped' 'yard world: crate not pulled' 'yard world: updraft took another kind'; do
    grep -qaxF "$line" "$work/hits.log" && fail "the world script's physics went otherwise: \"$line\""
  done
  # A bone the crate's skeleton lacks and a bone of an entity without a model are named, each once.
  for line in '!G cannot find bone [lid] in model [props\yard_phys_crate][yard_push_crate]' \
    '!G cannot show/hide bone [root] on empty model [yard_world_script]'; do
    (($(grep -caxF "$line" "$work/hits.log") == 1)) ||
      fail "the world script's bone switch did not log '$line' once: $(grep -a -F 'bone [' "$work/hits.log" | head -4 | tr '\n' ' ')"
  done
  # The dust plays on the script's own effect entity, which has particles of its own to start.
  grep -qaF 'vs_play_particles not implemented' "$work/hits.log" &&
    fail "the world script's dust went to an entity without particles"
  grep -qaxF '* [force field] yard_updraft: takes a script'"'"'s description, first parameter 5.50' "$work/hits.log" ||
    fail "the updraft did not take the script's description: $(grep -a -F '[force field]' "$work/hits.log" | tail -2 | tr '\n' ' ')"
  grep -qaE '^\* \[hud\] hit mark: flags 7, power 0\.50, ' "$work/hits.log" ||
    fail "the world script's hit mark did not show: $(grep -a -F '[hud] hit mark' "$work/hits.log" | tail -1)"
  wait_for "$work/hits.log" '^\* \[lamp\] yard_lamp_spot: light type 5 -> 4$' 10 || fail "the spot lamp kept its shadows"
  lamp_steps=$(grep -a -F '* [lamp] yard_lamp_spot: ' "$work/hits.log" | cut -d' ' -f4- | tr '\n' ';')
  [[ $lamp_steps == 'light type 4 -> 5;turned off;turned on;light type 5 -> 4;' ]] ||
    fail "the spot lamp's switches went otherwise: $lamp_steps"
  grep -qaxF "* skybox changed from 'sky\overcast' to 'sky\clear_day'" "$work/hits.log" ||
    fail "the world script's weather did not reach the sky: $(grep -a -F 'skybox changed' "$work/hits.log" | tr '\n' ' ')"
  awk '$0 == "yard world: crate resting" { a = NR } $0 == "yard world: crate pushed" { b = NR }
       $0 == "yard world: marker moved" { c = NR } $0 == "yard world: marker restored" { d = NR }
       $0 == "yard world: crate unprotected" { e = NR } $0 == "yard world: crate broken" { f = NR }
       END { exit !(a && b > a && c && d > c && e && f > e) }' "$work/hits.log" ||
    fail "the world script's reports came out of order"
  # The golden save loaded in place: the player's rifle comes back with its golden rounds, and the
  # drum shotgun in the player's hands at the reload step it was saved in, filling its drum from
  # there.
  loads=$(count_matching "$work/hits.log" "~~~> POP PAUSE - REASON \\[gameload\\]")
  golden_loads=$(count_matching "$work/hits.log" "${rifle}loaded with rounds 3\$")
  filled=$(count_matching "$work/hits.log" "${drum}drum reload ended, 6 loaded\$")
  type_line "$work/hits.log" "gameload gold"
  wait_more "$work/hits.log" "~~~> POP PAUSE - REASON \\[gameload\\]" "$loads" 60 || fail "the golden save did not load"
  (($(count_matching "$work/hits.log" "${rifle}loaded with rounds 3\$") > golden_loads)) ||
    fail "the rifle did not load back golden: $(grep -a "${rifle}loaded with rounds" "$work/hits.log" | tail -2)"
  grep -qaF "* [weapon] yard_rack_drum: loaded in $rack_step" "$work/hits.log" ||
    fail "the drum did not load back in $rack_step: $(grep -a "${drum}loaded in" "$work/hits.log" | tail -1)"
  wait_more "$work/hits.log" "${drum}drum reload ended, 6 loaded\$" "$filled" 30 ||
    fail "the loaded drum did not go on with its reload: $(grep -a "$drum" "$work/hits.log" | grep -v motion | tail -4)"
  quit "the range run"
  clean_log "$work/hits.log" "the yard's range under fire"
  echo "PASS: $total board hits ($first before the reload of $moved), $first_hits + $tap_hits shotgun pellets on it, $crate crate pushes, $(target_hits hud_range_target) on the range's target ($(grep -caE "$blood" "$work/hits.log") with blood behind), $(guard_hits) on the guard from $at, $(grep -caE "$trail" "$work/hits.log") trails, $(grep -caE "$tracer" "$work/hits.log") tracers"
  exit 0
fi

# Entity lines that say the player's items did not load: its inventory's or a class record's.
no_item_faults() {  # log label
  local bad
  bad=$(grep -aE '^(! inventory:|!G)' "$1" | head -3)
  [[ -z "$bad" ]] || fail "$2: $bad"
}

# 1. The level starts with the rifle drawn: 14 (put away) to 12 with the draw motion, whose end
#    mark 12 leaves it idle. The player carries its devices beside the revolver and the rifle; they
#    load without a word against them.
start_game "$work/yard.log"
wait_for "$work/yard.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
wait_for "$work/yard.log" "${rifle}state 14 \\(\\) -> 12 \\(e_showing\\)\$" 20 || fail "the rifle was not drawn"
wait_for "$work/yard.log" "${rifle}motion \"anim_draw\" mark 12\$" 5 || fail "the draw motion did not start"
wait_for "$work/yard.log" "${rifle}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 10 || fail "the draw did not end idle"
wait_for "$work/yard.log" "${rifle}motion \"anim_idle\" mark 0\$" 5 || fail "the idle motion did not start"
# The rifle's scope flag goes to every first-person model the HUD lists, its own among them.
grep -qaE "${rifle}\"optika\" 0\.0, read back 0\.0, on [1-9][0-9]* first-person models\$" "$work/yard.log" ||
  fail "the rifle's scope flag reached no first-person model: $(grep -a "${rifle}\"optika\"" "$work/yard.log" | head -1)"
# The order: drawn, then its mark, then idle.
awk -v r="yard_player_ak_74: " 'index($0, r "state 14 () -> 12") { a = NR } index($0, r "motion \"anim_draw\" mark 12") { b = NR }
     index($0, r "state 12 (e_showing) -> 0 (e_idle)") { c = NR } END { exit !(a && b > a && c > b) }' "$work/yard.log" ||
  fail "the draw steps came out of order"

# 2. The first-person model covers the lower right; hidden by "r_hud_weapon off", the same points
#    show the yard behind it, and "r_hud_weapon on" brings it back. The yard's start track holds
#    the input until it stops.
wait_for "$work/yard.log" "] track stop \\[cam_intro\\]" 40 || fail "the yard's start track did not end"
sleep 1
shown=$(grab) || fail "no window to read (rifle shown)"
type_line "$work/yard.log" "r_hud_weapon off"
hidden=$(grab_until_changed "$shown") || fail "no window to read (rifle hidden)"
n=$(changed "$shown" "$hidden")
((n >= 4)) || fail "hiding the rifle changed $n of ${#points[@]} points of the lower right (shown: $(echo $shown); hidden: $(echo $hidden))"
type_line "$work/yard.log" "r_hud_weapon on"
again=$(grab_until_changed "$hidden") || fail "no window to read (rifle shown again)"
n=$(changed "$again" "$hidden")
((n >= 4)) || fail "showing the rifle again changed $n of ${#points[@]} points of the lower right"

# 2a. The rifle's laser sight (the level's, hung on it) lights with the first-person
#     model: its lights sit at the model's "loc_laser", moved by the record of the rifle's key, and
#     their far spot reddens what the rifle points at in the middle of the view. "g_laser 0" puts
#     it out (the middle less red), "g_laser 1" lights it again and it stays lit.
laser='^\* \[laser\] yard_player_ak_laser: '
wait_for "$work/yard.log" "${rifle}item \\[yard_player_ak_laser\\] 298 attached, 1 on the weapon\$" 5 ||
  fail "the rifle's laser did not attach: $(grep -a "${rifle}item" "$work/yard.log" | tr '\n' ';')"
lit_re="${laser}lit on yard_player_ak_74, key 0xffffffff, offset 0\\.000 0\\.000 0\\.020, at "
wait_for "$work/yard.log" "$lit_re" 5 || fail "the laser did not light on the rifle: $(grep -a '\[laser\]' "$work/yard.log" | tail -2)"
# Its beam runs from the near light along the rifle to what it meets (short of the record's 40 m),
# handed to the level as the player's one beam.
wait_for "$work/yard.log" "${laser}beam [0-9.]+ m from .*, 1 level rays\$" 5 ||
  fail "the laser threw no beam: $(grep -a '\[laser\]' "$work/yard.log" | tail -2 | tr '\n' ';')"
printf '%s\n%s\n' "$(grep -m1 -aE "$lit_re" "$work/yard.log")" "$(grep -m1 -aE "${laser}beam " "$work/yard.log")" |
  awk 'function off(a, b) { return a > b ? a - b : b - a }
       NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "at") { ax = $(i + 1); ay = $(i + 2); az = $(i + 3) }
                 else if ($i == "towards") { dx = $(i + 1); dy = $(i + 2); dz = $(i + 3) } }
       NR == 2 { for (i = 1; i <= NF; ++i) if ($i == "beam") len = $(i + 1); else if ($i == "from") { fx = $(i + 1); fy = $(i + 2); fz = $(i + 3) }
                 else if ($i == "to") { tx = $(i + 1); ty = $(i + 2); tz = $(i + 3) } }
       END { exit !(len > 0.5 && len < 39.9 && off(fx, ax) < 0.02 && off(fy, ay) < 0.02 && off(fz, az) < 0.02 &&
                    off(tx, fx + dx * len) < 0.05 && off(ty, fy + dy * len) < 0.05 && off(tz, fz + dz * len) < 0.05) }' ||
  fail "the laser's beam does not run from its light along it: $(grep -aE "${laser}(lit on|beam )" "$work/yard.log" | head -2 | tr '\n' ';')"
# The view's middle: how many of its pixels are redder in the first picture than in the second.
redder() {  # lit dark
  python3 - "$1" "$2" <<'PY'
import sys
def ppm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return w, h, parts[3]
w, h, a = ppm(sys.argv[1])
_, _, b = ppm(sys.argv[2])
def red(px, i):
    return int(px[i]) - max(int(px[i + 1]), int(px[i + 2]))
more = total = 0
for y in range(h // 3, 2 * h // 3):
    for x in range(w // 3, 2 * w // 3):
        i = (y * w + x) * 3
        total += 1
        more += red(a, i) - red(b, i) > 12
print("laser: %d of the view's middle %d pixels redder lit" % (more, total))
sys.exit(0 if more >= 6 else 1)
PY
}
spot=""
for try in 1 2 3; do
  sleep $try
  "$x_grab" -o "$work/laser_lit.ppm" "Orvel Nivra" >/dev/null || fail "no window to read (laser lit)"
  n=$(count_matching "$work/yard.log" "${laser}dark\$")
  type_line "$work/yard.log" "g_laser 0"
  wait_more "$work/yard.log" "${laser}dark\$" "$n" 5 || fail "\"g_laser 0\" did not put the laser out"
  sleep $try
  "$x_grab" -o "$work/laser_dark.ppm" "Orvel Nivra" >/dev/null || fail "no window to read (laser dark)"
  n=$(count_matching "$work/yard.log" "$lit_re")
  type_line "$work/yard.log" "g_laser 1"
  wait_more "$work/yard.log" "$lit_re" "$n" 5 || fail "\"g_laser 1\" did not light the laser again"
  redder "$work/laser_lit.ppm" "$work/laser_dark.ppm" && { spot=1; break; }
done
[[ -n $spot ]] || fail "the laser's spot did not redden the middle of the view"
# Put out, it took its beam back from the level.
grep -qaE "${laser}beam taken back, 1 of the player's rays gone, 0 level rays\$" "$work/yard.log" ||
  fail "the dark laser left its beam with the level: $(grep -aE "${laser}beam" "$work/yard.log" | tail -2 | tr '\n' ';')"

# 2b. The lighter key: the rifle goes aside into its left-hand rest (37) for the lighter, which comes
#     out lit; the motion's two cues reach the lighter through the inventory, its end puts the
#     lighter away and the rifle is back at rest. A key lost while a busy machine's frame is long
#     is pressed again.
lh=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" l || fail "no lighter key"
  if wait_for "$work/yard.log" "${rifle}state 0 \\(e_idle\\) -> 37 \\(\\)\$" 10; then lh=1; break; fi
done
[[ -n "$lh" ]] || fail "the lighter key did not take the rifle into its left-hand rest: $(grep -a "${rifle}" "$work/yard.log" | tail -3)"
wait_for "$work/yard.log" "${rifle}left hand takes \\[yard_player_lighter\\]\$" 5 || fail "the left hand did not take the lighter out lit"
wait_for "$work/yard.log" "${rifle}motion \"anim_aside\" mark 37\$" 5 || fail "the left-hand motion did not start"
wait_for "$work/yard.log" "${rifle}left hand cue \"special_on\" told \\[yard_player_lighter\\]\$" 5 ||
  fail "the left-hand motion's \"special_on\" did not reach the lighter through the inventory: $(grep -a "${rifle}" "$work/yard.log" | tail -8)"
# The motion's own clock trails the game's on long frames: its late cue may find the lighter put
# away already by the motion's end.
wait_for "$work/yard.log" "${rifle}left hand cue \"special_off\" (told \\[yard_player_lighter\\]|finds no item for \\[\\])\$" 5 ||
  fail "the left-hand motion's \"special_off\" did not reach the lighter through the inventory: $(grep -a "${rifle}" "$work/yard.log" | tail -8)"
wait_for "$work/yard.log" "${rifle}left hand puts \\[yard_player_lighter\\] away\$" 10 || fail "the left-hand motion's end did not put the lighter away"
wait_for "$work/yard.log" "${rifle}state 37 \\(\\) -> 0 \\(e_idle\\)\$" 5 || fail "the rifle did not come back to rest from its left hand"
# The cue lit the lighter's flame where the hand holds it in the view, low on the right at arm's
# length (the screen point taken back through the frame's projection), and the lighter went out
# again by the time it was put away; the resting player's flame stood up, at least 15 degrees above
# the view whichever way it looks.
lighter='^\* \[device\] yard_player_lighter: '
lit=$(grep -aE "${lighter}wick lit, [0-9.]+ m from the eyes\$" "$work/yard.log" | head -1 | sed -E 's/.*lit, ([0-9.]+) m.*/\1/')
[[ -n $lit ]] || fail "the cue did not light the lighter's flame: $(grep -a "${lighter#^}" "$work/yard.log" | head -3 | tr '\n' ';')"
awk -v d="$lit" 'BEGIN { exit !(d > 0.39 && d < 0.8) }' || fail "the flame was not lit at the hand: $lit m from the eyes"
wait_for "$work/yard.log" "${lighter}wick out, flame [0-9]+ degrees above the view\$" 5 ||
  fail "the lighter's flame did not go out: $(grep -a "${lighter#^}" "$work/yard.log" | head -3 | tr '\n' ';')"
up=$(grep -aE "${lighter}wick out, flame" "$work/yard.log" | head -1 | sed -E 's/.*flame ([0-9]+) degrees.*/\1/')
((up >= 15 && up <= 90)) || fail "the resting flame leant: $up degrees above the view"
awk -v r="yard_player_ak_74: " 'index($0, r "state 0 (e_idle) -> 37 ()") { a = NR } index($0, r "left hand takes [") { b = NR }
     index($0, r "left hand cue \"special_on\" told [") { on = NR } index($0, r "left hand cue \"special_off\" ") { off = NR }
     index($0, r "left hand puts [") { c = NR } index($0, r "state 37 () -> 0 (e_idle)") { d = NR }
     END { exit !(a && b >= a && on > b && off > on && c > on && d > c) }' "$work/yard.log" ||
  fail "the lighter's steps came out of order"

# 2b'. The lighter key again while the lighter is out: the rifle leaves its left hand at once
#      through the quick put-away (39), whose mark puts the lighter away and rests the rifle. A
#      second press that comes after the motion's end only starts the lighter again: then the try
#      waits for the rifle at rest and goes again.
into_lh="yard_player_ak_74: state 0 (e_idle) -> 37 ()"
at_rest="yard_player_ak_74: state 37 () -> 0 (e_idle)"
out=""
for try in 1 2 3; do
  n=$(grep -acF -- "$into_lh" "$work/yard.log")
  r=$(grep -acF -- "$at_rest" "$work/yard.log")
  "$x_keys" "Orvel Nivra" l || fail "no lighter key"
  wait_above "$n" 10 grep -acF -- "$into_lh" "$work/yard.log" || continue
  "$x_keys" "Orvel Nivra" l || fail "no lighter key"
  if wait_for "$work/yard.log" "${rifle}state 37 \\(\\) -> 39 \\(\\)\$" 5; then out=1; break; fi
  wait_above "$r" 10 grep -acF -- "$at_rest" "$work/yard.log" || fail "the rifle did not come back from its left hand"
done
[[ -n "$out" ]] || fail "a second lighter press did not take the rifle out of its left hand: $(grep -a "${rifle}" "$work/yard.log" | tail -4)"
wait_for "$work/yard.log" "${rifle}motion \"anim_idle\" mark 39\$" 5 || fail "the quick put-away's motion did not start"
# Resting beside the lighter, the HUD's first-person items lay the rest's turning overlay again.
awk -v r="yard_player_ak_74: " 'index($0, r "state 37 () -> 39 ()") { a = NR }
     a && NR > a && index($0, r "overlay [] on ") && $0 !~ / on 0 first-person items,/ { o = NR }
     END { exit !o }' "$work/yard.log" ||
  fail "the quick put-away refreshed no overlay: $(grep -a "${rifle}overlay" "$work/yard.log" | tail -2)"
wait_for "$work/yard.log" "${rifle}state 39 \\(\\) -> 0 \\(e_idle\\)\$" 10 || fail "the quick put-away did not end at rest"
awk -v r="yard_player_ak_74: " 'index($0, r "state 37 () -> 39 ()") { a = NR } index($0, r "left hand puts [") { b = NR }
     index($0, r "state 39 () -> 0 (e_idle)") { c = NR } END { exit !(a && b > a && c > b) }' "$work/yard.log" ||
  fail "the quick put-away did not put the lighter away before the rifle rested"

# 2c. The time key held: the rifle goes aside for the look at the wrist timer (16, then the timer
#     motion 17) and comes back once the key is let go (18, then 0). The key goes up once the look
#     has begun: a press and its release in one long frame would not start it.
"$x_keys" -d "Orvel Nivra" t || fail "time not pressed"
wait_for "$work/yard.log" "${rifle}state 0 \\(e_idle\\) -> 16 \\(e_time_in\\)\$" 10 || fail "the time key did not start the look at the wrist timer"
wait_for "$work/yard.log" "${rifle}state 16 \\(e_time_in\\) -> 17 \\(e_time\\)\$" 10 || fail "the timer motion did not follow"
# The first-person arms follow the hands' items: the rifle's timer motion plays on them too.
grep -aqF "* [player] first-person arms shown: dynamics\\player_arms_hud, following the hands' items" "$work/yard.log" ||
  fail "the first-person arms were not shown beside the rifle"
grep -aqF "* [hud] [time_a] of weapons\\ak74_hud played along by 1 following first-person items" "$work/yard.log" ||
  fail "the rifle's timer motion did not play on the arms: $(grep -a "played along" "$work/yard.log" | tail -2)"
"$x_keys" -u "Orvel Nivra" t || fail "time not released"
wait_for "$work/yard.log" "${rifle}state 17 \\(e_time\\) -> 18 \\(e_time_out\\)\$" 10 || fail "letting the time key go did not end the look"
wait_for "$work/yard.log" "${rifle}state 18 \\(e_time_out\\) -> 0 \\(e_idle\\)\$" 10 || fail "the rifle did not come back to rest from the look"

# 3. Fire held while aim is pressed and released: the aim's stop keeps the fire input. Then aim
#    alone: its stop goes back to idle, with the second line of that stop. Each key goes down or up
#    once the log shows the step before it: a busy machine's long frames would otherwise fold a
#    press and its release into one frame, which never raises the rifle.
aims() { grep -caE "${rifle}state [0-9]+ \\([a-z_]*\\) -> 2 \\(e_aiming\\)\$" "$work/yard.log"; }
"$x_keys" -d "Orvel Nivra" j || fail "fire not pressed"
wait_for "$work/yard.log" "${rifle}state 0 \\(e_idle\\) -> 5 \\(e_fire\\)\$" 10 || fail "holding fire did not fire"
"$x_keys" -d "Orvel Nivra" k || fail "aim not pressed"
wait_above 0 10 aims || fail "aiming while firing did not raise the rifle: $(grep -a "${rifle}state" "$work/yard.log" | tail -3)"
"$x_keys" -u "Orvel Nivra" k || fail "aim not released"
wait_for "$work/yard.log" "$(printf '^action_aim_stop : input_state\t\t\t\t\\(e_fire\\);$')" 10 ||
  fail "releasing aim while firing did not keep the fire input"
"$x_keys" -u "Orvel Nivra" j || fail "fire not released"
sleep 1
raised=$(aims)
"$x_keys" -d "Orvel Nivra" k || fail "aim not pressed alone"
wait_above "$raised" 10 aims || fail "aim alone did not raise the rifle"
"$x_keys" -u "Orvel Nivra" k || fail "aim not released alone"
wait_for "$work/yard.log" "$(printf '^action_aim_stop : input_state\t\t\t\\(e_idle\\); FAIL BECAUSE RELODING$')" 10 ||
  fail "releasing aim alone did not go back to idle"
grep -qaE "$(printf '^action_aim_stop : input_state\t\t\t\\(e_idle\\);$')" "$work/yard.log" || fail "no idle line of the aim's stop"
wait_for "$work/yard.log" "${rifle}state 4 \\(e_aiming_out\\) -> 0 \\(e_idle\\)\$" 5 || fail "the rifle did not come down from aiming"
# Raised to the eye the rifle's aim track sways the view: it starts as the rifle comes up, plays
# through the aim (state 3) and stops as it comes down.
aim_seq=$(grep -aE "${rifle}state [0-9]+ \\([a-z_]*\\) -> [234] |\\] (start track|track stop) \\[weapons.ak74_aim\\]" "$work/yard.log" |
  sed -E 's/.*-> 2 .*/aiming/; s/.*-> 3 .*/aim/; s/.*-> 4 .*/out/; s/.*start track.*/in/; s/.*track stop.*/stop/' | tr '\n' ',')
[[ $aim_seq =~ aiming,in,(aim,)+stop,out, ]] || fail "the aim track did not play through the aim: $aim_seq"
grep -qaE "${rifle}sound 16 \"weapons.ak74.aim_in\" \\(weapon::aim_start\\), AI type 6\$" "$work/yard.log" || fail "no aim sound"
grep -qaE "${rifle}sound 17 \"weapons.ak74.aim_out\" \\(weapon::aim_end\\), AI type 6\$" "$work/yard.log" || fail "no aim-out sound"

# 3b. With "g_toggle_aim" one press of aim raises the rifle and it stays aimed after the key goes
#     up; the next press lets it down through the idle stop.
idle_stops() { grep -caE "$(printf '^action_aim_stop : input_state\t\t\t\\(e_idle\\); FAIL BECAUSE RELODING$')" "$work/yard.log"; }
aimed() { grep -caE "${rifle}state 2 \\(e_aiming\\) -> 3 \\(e_aim\\)\$" "$work/yard.log"; }
lowered() { grep -caE "${rifle}state 4 \\(e_aiming_out\\) -> 0 \\(e_idle\\)\$" "$work/yard.log"; }
type_line "$work/yard.log" "g_toggle_aim on"
sleep 1
raised=$(aims) held=$(aimed) stops=$(idle_stops) downs=$(lowered)
"$x_keys" -d "Orvel Nivra" k || fail "toggled aim not pressed"
wait_above "$raised" 10 aims || fail "the toggled aim did not raise the rifle"
"$x_keys" -u "Orvel Nivra" k || fail "toggled aim not released"
wait_above "$held" 10 aimed || fail "the toggled aim did not reach the aim"
# The aimed rifle leads the first-person items: their inertia follows the view at the aimed speed.
for _ in $(seq 50); do grep -qaF '* [hud] items follow the view at the aimed speed' "$work/yard.log" && break; sleep 0.1; done
grep -qaF '* [hud] items follow the view at the aimed speed' "$work/yard.log" ||
  fail "the aimed rifle did not speed the items' inertia up"
sleep 1.5
(($(idle_stops) == stops)) || fail "letting the toggled aim's key go stopped the aim"
grep -aE "${rifle}state [0-9]+ \(e_[a-z_]+\) -> [0-9]+ " "$work/yard.log" | tail -n 1 | grep -qE -- '-> 3 \(e_aim\)$' ||
  fail "the toggled aim did not stay: $(grep -a "${rifle}state" "$work/yard.log" | tail -2)"
"$x_keys" -d "Orvel Nivra" k || fail "toggled aim not pressed again"
wait_above "$stops" 10 idle_stops
"$x_keys" -u "Orvel Nivra" k || fail "toggled aim not released again"
(($(idle_stops) > stops)) || fail "the second press of the toggled aim did not stop it"
wait_above "$downs" 10 lowered || fail "the rifle did not come down from the toggled aim"
type_line "$work/yard.log" "g_toggle_aim off"


# 3c. The fire, the reload and the quick throw.
# The weapons' records read to their ends (the firearms' motions, weapon items and first-person
# values included): no record stopped short.
if grep -qa '^#!G class parameters ' "$work/yard.log"; then
  fail "a class record stopped short: $(grep -a -m3 '^#!G class parameters ' "$work/yard.log")"
fi
# The rifle's record names the scope as its default item: a copy of the level's listed scope
# hangs on it shortly after the start, and the level's list had it to give (beside the laser and
# the underbarrel shotgun the level hangs on it).
scope_re="${rifle}item \\[yard_ak_scope\\] ([0-9]+) attached, 3 on the weapon\$"
wait_for "$work/yard.log" "$scope_re" 10 || fail "the rifle's scope did not attach"
[[ $(grep -aE "$scope_re" "$work/yard.log" | head -1) =~ \]\ ([0-9]+)\ attached ]] || fail "unreadable scope line"
scope_id=${BASH_REMATCH[1]}
# The scope's own record halves the spread of the rifle it hangs on (as told once it hangs there:
# the laser before it changes none).
disp_re="${rifle}base dispersion ([0-9.]+) \\(its own ([0-9.]+)\\)\$"
wait_for "$work/yard.log" "$disp_re" 5 || fail "the rifle told no dispersion with its scope"
[[ $(grep -aE -A1 "$scope_re" "$work/yard.log" | grep -aE "$disp_re" | head -1) =~ dispersion\ ([0-9.]+)\ \(its\ own\ ([0-9.]+)\) ]] ||
  fail "unreadable dispersion line"
awk -v d="${BASH_REMATCH[1]}" -v o="${BASH_REMATCH[2]}" 'BEGIN { exit !(o > 0 && d > 0.49 * o && d < 0.51 * o) }' ||
  fail "the scope did not halve the rifle's dispersion: ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}"
# Fire held until the rifle has fired (its magazine no longer full lets the reload start), then the
# reload: its motion's end takes the rounds from the box. A busy machine may draw a frame only every
# few hundred milliseconds, so each try holds fire and asks again.
reloaded=""
fire_ends() { grep -caE "${rifle}state 5 \\(e_fire\\) -> 0 \\(e_idle\\)\$" "$work/yard.log"; }
for try in 1 2 3 4 5; do
  ended=$(fire_ends)
  "$x_keys" -t 1200 "Orvel Nivra" j || fail "fire not held"
  for ((i = 0; i < 100 && $(fire_ends) <= ended; i++)); do sleep 0.1; done
  (($(fire_ends) > ended)) || continue
  "$x_keys" "Orvel Nivra" r || fail "no reload key"
  if wait_for "$work/yard.log" "${rifle}reloaded [0-9]+, 30 \\+ 1 loaded\$" 15; then reloaded=1; break; fi
done
[[ -n "$reloaded" ]] || fail "the rifle did not reload: $(grep -a "${rifle}" "$work/yard.log" | tail -5)"
moved=$(grep -a -m1 -oE "${rifle#^}reloaded [0-9]+" "$work/yard.log" | grep -oE '[0-9]+$')
((moved >= 1)) || fail "the reload took no rounds"
grep -qaE "${rifle}state [0-9]+ \\([a-z_]*\\) -> (9 \\(e_reload\\)|49 \\(e_reload_empty\\))\$" "$work/yard.log" ||
  fail "the reload state was not entered"
# The reload motion's events drive it: the cartridges to come show at "shells_reload", the rounds
# move at "finish_reload" before the motion ends and the rifle is idle again.
wait_for "$work/yard.log" "${rifle}state (9 \\(e_reload\\)|49 \\(e_reload_empty\\)) -> 0 " 15 || fail "the reload did not end"
events=$(grep -aE "${rifle}(motion event \"[a-z_]+\" at |reloaded [0-9]+, |state 9 \\(e_reload\\) -> 0 |state 49 \\(e_reload_empty\\) -> 0 )" "$work/yard.log" |
  sed -E 's/.*(motion event "[a-z_]+"|reloaded|-> 0 ).*/\1/' | tr '\n' ',')
[[ $events == *'motion event "clip_out",motion event "shells_reload",motion event "clip_in",motion event "finish_reload",reloaded,-> 0 '* ]] ||
  fail "the reload motion's events did not drive the reload: $events"
# The first-person model's magazine shows what is left: fewer cartridges after the shots, all
# thirty again after the reload.
grep -qaE "${rifle}cartridges (1?[0-9]|2[0-8]) of 30 shown\$" "$work/yard.log" ||
  fail "the shots hid no cartridge: $(grep -a "${rifle}cartridges" "$work/yard.log" | tail -3)"
grep -qaE "${rifle}cartridges 30 of 30 shown\$" "$work/yard.log" || fail "the reload showed no full magazine"
# The magazine spring follows: it sinks with the shots and stands at its start when full again.
grep -qaE "${rifle}spring at 0\\.[0-9]*[1-9][0-9]* of 0\\.967 s\$" "$work/yard.log" ||
  fail "the spring did not sink with the shots: $(grep -a "${rifle}spring" "$work/yard.log" | tail -2)"
grep -qaE "${rifle}spring at 0\\.000 of 0\\.967 s\$" "$work/yard.log" || fail "the reload did not raise the spring"
# Each shot kicks the first-person camera by the rifle's attack track.
grep -qaE "${rifle}shot track \\[weapons.ak74_shot_0\\] started\$" "$work/yard.log" ||
  fail "no shot shook the camera: $(grep -a "${rifle}shot track" "$work/yard.log" | tail -2)"
# The shots and the reload are heard: their action sounds go to the sound manager.
# What the AI hears of them: a shot ("st_shot", 7) and a reload ("st_weapon_reload", 5).
grep -qaE "${rifle}sound 1 \"weapons.ak74.shoot\" \\(magazined::shoot\\), AI type 7\$" "$work/yard.log" || fail "no shot sound"
grep -qaE "${rifle}sound 8 \"weapons.ak74.reload\" \\(magazined::reload(_empty)?\\), AI type 5\$" "$work/yard.log" ||
  fail "no reload sound"
# Each shot flames at the first-person model's muzzle: ahead of the eye, right of and below it.
grep -qaE "${rifle}muzzle flame \"weapons.muzzle_flame_hud\" started on the first-person model at 0\\.[0-9]+ -0\\.[0-9]+ 0\\.[0-9]+\$" "$work/yard.log" ||
  fail "no muzzle flame on the first-person model: $(grep -a "${rifle}muzzle" "$work/yard.log" | tail -2)"
# Each shot smokes at the first-person muzzle and throws its spent case out of the breech.
grep -qaE "${rifle}effect \"weapons.muzzle_smoke_hud\" at " "$work/yard.log" ||
  fail "no smoke at the muzzle: $(grep -a "${rifle}effect" "$work/yard.log" | tail -2)"
grep -qaE "${rifle}effect \"weapons.shell\" at " "$work/yard.log" ||
  fail "no spent case thrown: $(grep -a "${rifle}effect" "$work/yard.log" | tail -2)"
# Fire again after the reload.
fired=$(grep -caE "${rifle}state 0 \\(e_idle\\) -> 5 \\(e_fire\\)\$" "$work/yard.log")
again=""
for try in 1 2 3; do
  "$x_keys" -t 800 "Orvel Nivra" j || fail "fire not held again"
  for ((i = 0; i < 50; i++)); do
    (($(grep -caE "${rifle}state 0 \\(e_idle\\) -> 5 \\(e_fire\\)\$" "$work/yard.log") > fired)) && { again=1; break; }
    sleep 0.1
  done
  [[ -n "$again" ]] && break
done
[[ -n "$again" ]] || fail "the rifle did not fire again after the reload"
# The quick throw ("wpn_dynamite", C): one stick of the player's three leaves the hand lit, flies
# on its shell towards the range ahead and goes off on its fuse; its blast reaches the board and
# the crate as area hits of the dynamite's class, with its sound and its flash. The stick goes
# at the explosion's end. The characters about the yard hear the blast.
type_line "$work/yard.log" "ai_log_groups 1"
thrown=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" c || fail "no quick-throw key"
  if wait_for "$work/yard.log" '^\* \[dynamite\] [0-9]+ thrown by yard_player at ' 10; then thrown=1; break; fi
done
[[ -n "$thrown" ]] || fail "the quick throw threw nothing: $(grep -a "yard_player_dynamite" "$work/yard.log" | tail -3)"
# The player script's dynamite trigger hears the throw (the hits run checks it deaf to the rifle).
wait_for "$work/yard.log" '^yard player: dynamite thrown$' 10 || fail "the shot trigger did not hear the stick thrown"
stick=$(grep -a -m1 -oE '^\* \[dynamite\] [0-9]+ thrown' "$work/yard.log" | grep -oE '[0-9]+')
grep -qaE '^\* \[dynamite\] [0-9]+ thrown by yard_player at .*, (2[0-9]{3}|1[0-9]{3}) ms to explosion$' "$work/yard.log" ||
  fail "the thrown stick burns no fuse: $(grep -a '\[dynamite\]' "$work/yard.log" | tail -1)"
# The hand came up with the stick on its first-person model: the lighter caught at the motion's
# event and its flame followed the hand as it drew the stick back (both before the throw).
grep -qaE '^\* \[hud\] dynamite lighter started at [-0-9.]+ [-0-9.]+ [-0-9.]+$' "$work/yard.log" ||
  fail "the quick throw lit no lighter in the hand: $(grep -a 'yard_player_dynamite' "$work/yard.log" | head -3)"
grep -qaE '^\* \[hud\] dynamite lighter moved with the hand to ' "$work/yard.log" ||
  fail "the lighter's flame stayed where it started: $(grep -a '\[hud\] dynamite' "$work/yard.log" | head -2)"
wait_for "$work/yard.log" "^\\* \\[explosive\\] $stick exploded at " 15 || fail "the thrown stick did not explode"
at=$(grep -a -m1 -oE "^\\* \\[explosive\\] $stick exploded at [-0-9. ]+" "$work/yard.log" | awk '{ print $6, $7, $8 }')
# In flight it left the hand: the explosion is metres ahead of the player's start (-7 0 -6).
awk -v p="$at" 'BEGIN { split(p, q); exit !(q[3] > -3) }' || fail "the stick exploded at $at, not ahead of the player: $(grep -a "\\[dynamite\\]" "$work/yard.log" | tail -1)"
events="$user_dir/hit_events.txt"
blast='initiator \[yard_player\], power [0-9.]+, impulse [0-9.]+, type 1, flags 0x0042, bone [0-9]+, radius 600, source 0xb616569a$'
# The blast goes to the area hits with the dynamite's reach. What it reaches depends on where the
# fuse finds the stick: on a loaded machine the physics runs slower than the game clock, and the
# stick may still be in the air before the board, which shields the crate. Whatever it reaches
# takes area hits of the dynamite's class (flags 0x0042, the reach in hundredths of a metre).
wait_for "$work/yard.log" "^\\* \\[explosive\\] $stick blast of 6\\.0 m\$" 30 || fail "the explosion queued no blast"
grep -qaE "^\\* \\[explosive\\] $stick sound \"weapons.dynamite.explode\"\$" "$work/yard.log" || fail "the blast was not heard"
grep -qaE "^\\* \\[explosive\\] $stick particles \"weapons.dynamite_explosion\"\$" "$work/yard.log" ||
  fail "the blast showed no particles"
# Ahead of the player: the first of the dynamite's eight direction sets shows over the view.
grep -qaE "^\\* \\[dynamite\\] $stick direction particles \"weapons.dynamite_dust\" \\(set (0|1|7), [0-9]+ ms away\\)\$" "$work/yard.log" ||
  fail "the player saw no direction particles: $(grep -a "direction particles" "$work/yard.log" | head -1)"
# The view draws them: the HUD's dust over the view goes in with the first-person items.
wait_for "$work/yard.log" '^\* \[hud\] particles drawn: [1-9][0-9]* \(.*weapons\\dynamite_dust on the view' 10 ||
  fail "the view drew no direction particles: $(grep -a '\[hud\] particles drawn' "$work/yard.log" | tail -2)"
wait_for "$work/yard.log" "^\\* \\[explosive\\] $stick ended, the object goes\$" 10 || fail "the exploded stick did not go"
# What the yard's characters hear of it: an explosion ("st_explosion") where it went off.
wait_for "$work/yard.log" '^\* \[ai\] memory: [a-z_0-9]+ hears "st_explosion" at ' 10 ||
  fail "no one heard the blast: $(grep -a '\[ai\] memory: ' "$work/yard.log" | tail -2)"
heard=$(grep -a -m1 -E '^\* \[ai\] memory: [a-z_0-9]+ hears "st_explosion" at ' "$work/yard.log")
awk -v p="$at" -v h="$heard" 'BEGIN { split(p, q); n = split(h, w); for (i = 1; i <= n; ++i) if (w[i] == "at") k = i
  dx = w[k + 1] - q[1]; dz = w[k + 3] - q[3]; exit !(dx * dx + dz * dz < 0.25) }' ||
  fail "the blast at $at was heard elsewhere: $heard"
# By the explosion's end its blast has been worked off.
if grep -qaE "^hit: target \[[^]]+\], initiator \[[^]]*\], .*source 0xb616569a\$" "$events"; then
  grep -qaE "^hit: target \[[^]]+\], $blast" "$events" ||
    fail "the blast's hits are not the dynamite's area hits: $(grep -a 0xb616569a "$events" | head -3)"
fi
# The yard's claymore, placed armed by the level, watches its trigger box from the start.
grep -qaE '^\* \[claymore\] yard_claymore armed, its trigger$' "$work/yard.log" ||
  fail "the yard's claymore was not armed at its placement: $(grep -a '\[claymore\]' "$work/yard.log" | head -2)"
# The slave lamp in the yard's corner, dark by its own record, lights with its master.
grep -qaxF '* [lamp] yard_lamp_slave: turned on' "$work/yard.log" ||
  fail "the slave lamp did not follow its master: $(grep -a '\[lamp\] yard_lamp_' "$work/yard.log" | head -2)"
# The placed explosion beyond the crates (321, "yard_blast") goes off once on its script's hit,
# the signal's: its own blast from its placement, its class's sound, and it goes at its end.
type_line "$work/yard.log" "vs_signal yard_blast"
wait_for "$work/yard.log" '^\* \[explosive\] 321 exploded at 14\.00 0\.00 14\.00, 1 blasts$' 10 ||
  fail "the placed explosion did not go off on its signal: $(grep -a '\[explosive\] 321 ' "$work/yard.log" | head -2)"
wait_for "$work/yard.log" '^\* \[explosive\] 321 blast of 8\.0 m$' 10 || fail "the placed explosion queued no blast"
grep -qaE '^\* \[explosive\] 321 sound "weapons.dynamite.explode"$' "$work/yard.log" || fail "the placed explosion was not heard"
wait_for "$work/yard.log" '^\* \[explosive\] 321 ended, the object goes$' 10 || fail "the placed explosion did not go"
# One of its twelve fragments strikes the glass of the lamp hung beside it and puts it out.
wait_for "$work/yard.log" '^\* \[lamp\] yard_lamp_glass: turned off$' 10 ||
  fail "the blast's fragment did not put the glass lamp out: $(grep -a 'yard_lamp_glass' "$work/yard.log" | tail -2)"
grep -qaE '^hit: target \[yard_lamp_glass\], .*, type 5, flags 0x[0-9a-f]+, bone 1, ' "$events" ||
  fail "the glass lamp took no fragment on its light bone: $(grep -a 'yard_lamp_glass' "$events" | tail -2)"

# The claymore key ("wpn_claymore", B here) sets one of the player's two mines down at its feet,
# facing its heading; lying there it arms, watching its box ahead, and the save keeps it armed.
armed=$(count_matching "$work/yard.log" '^\* \[claymore\] [a-z_]* ?armed, its trigger$')
"$x_keys" "Orvel Nivra" b || fail "no claymore key"
wait_for "$work/yard.log" '^\* \[claymore\] [0-9]+ set down by yard_player at -?[0-9.]+ 0\.[0-9]+ -?[0-9.]+, 1 carried$' 15 ||
  fail "the claymore key set no mine down: $(grep -a '\[claymore\]' "$work/yard.log" | tail -2)"
# The player who lays it activates it as well as throwing it down.
laid=$(grep -a -oE '^\* \[claymore\] [0-9]+ set down by yard_player' "$work/yard.log" | tail -1 | awk '{ print $3 }')
grep -qaE "^\\* \\[claymore\\] $laid activated by yard_player\$" "$work/yard.log" ||
  fail "the mine $laid set down was not activated by its player: $(grep -a 'activated by' "$work/yard.log" | tail -2)"
wait_more "$work/yard.log" '^\* \[claymore\] [a-z_]* ?armed, its trigger$' "$armed" 10 ||
  fail "the mine set down did not arm: $(grep -a '\[claymore\]' "$work/yard.log" | tail -2)"

# The C4 key ("wpn_c4", H here) with the rifle up: its left hand throws the remote charge along the
# view, where it sticks and waits without a fuse; the key again sets the placed charge off there.
# The hands may still be bringing the rifle back from the mine: a press then is refused.
thrown=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" h || fail "no C4 key"
  if wait_for "$work/yard.log" '^\* \[dynamite\] [0-9]+ thrown by yard_player at [-0-9. ]+, speed [0-9.]+, -1 ms to explosion$' 8; then
    thrown=1
    break
  fi
done
[[ -n $thrown ]] || fail "the C4 key threw no charge: $(grep -a '\[dynamite\]' "$work/yard.log" | tail -2)"
c4=$(grep -a -oE '^\* \[dynamite\] [0-9]+ thrown by yard_player at [-0-9. ]+, speed [0-9.]+, -1 ms' "$work/yard.log" | tail -1 | awk '{ print $3 }')
wait_for "$work/yard.log" "^\\* \\[dynamite\\] $c4 stuck in '[^']*' at " 15 || fail "the C4 charge stuck nowhere"
c4_at=$(grep -a -m1 -oE "^\\* \\[dynamite\\] $c4 stuck in '[^']*' at [-0-9. ]+" "$work/yard.log" | awk '{ print $(NF-2), $(NF-1), $NF }')
grep -qaE "^\\* \\[explosive\\] $c4 exploded at " "$work/yard.log" && fail "the placed C4 went off by itself"
"$x_keys" "Orvel Nivra" h || fail "no C4 key"
wait_for "$work/yard.log" "^\\* \\[dynamite\\] $c4 set off by the detonator of yard_player\$" 10 ||
  fail "the C4 key did not set the placed charge off: $(grep -a "\\[dynamite\\] $c4 " "$work/yard.log" | tail -2)"
wait_for "$work/yard.log" "^\\* \\[explosive\\] $c4 exploded at " 10 || fail "the placed C4 did not go off"
at=$(grep -a -m1 -oE "^\\* \\[explosive\\] $c4 exploded at [-0-9. ]+" "$work/yard.log" | awk '{ print $6, $7, $8 }')
awk -v a="$c4_at" -v b="$at" 'BEGIN { split(a, p); split(b, q); d = 0; for (i = 1; i <= 3; i++) d += (p[i] - q[i]) ^ 2
  exit !(d < 0.25) }' || fail "the C4 placed at $c4_at went off at $at"

# The throwing knives through the save: the selection screen's quick switcher takes them (the
# mouse down) as the quick item in the dynamite's place, and the quick throw sends one along the
# view into the board ahead, where it sticks; the loaded game has it stuck there again.
quick_item "$work/yard.log" 0,80 0 "the knives"
thrown=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" c || fail "no quick-throw key"
  if wait_for "$work/yard.log" '^\* \[dagger\] [0-9]+ thrown by yard_player at ' 6; then thrown=1; break; fi
done
[[ -n $thrown ]] || fail "the quick throw threw no knife: $(grep -aE '\[dagger\]|\[hud\] quick' "$work/yard.log" | tail -3)"
wait_for "$work/yard.log" "^\\* \\[dagger\\] [0-9]+ stuck in 'range_board' at " 10 ||
  fail "the knife did not stick in the board: $(grep -a '\[dagger\]' "$work/yard.log" | tail -2)"
knife=$(grep -a -m1 -oE "^\* \[dagger\] [0-9]+ stuck in" "$work/yard.log" | grep -oE '[0-9]+')
# The player, who threw it, hears that an item of the knives' kind (0) was used and that he threw.
grep -qaxF '* [player] an item of kind 0 used (4, 1)' "$work/yard.log" ||
  fail "the thrown knife did not tell the player it was used: $(grep -a '\[player\] an item' "$work/yard.log" | head -2)"
grep -qaxF '* [player] items thrown: 1' "$work/yard.log" ||
  fail "the thrown knife did not tell the player he threw: $(grep -a '\[player\] items thrown' "$work/yard.log" | head -2)"

# The knife friend's knives in its own hands: an AI script holds the trigger, so the knife winds up
# (2) and holds (3), then lets it go, which throws it (4) at the wall before the friend and rests.
knifer='^\* \[weapon\] yard_knifer_knives: '
type_line "$work/yard.log" "ai_script yard_knifer yard_knives_throw"
wait_for "$work/yard.log" "${knifer}state 4 \\([a-z_0-9]*\\) -> 0 " 15 ||
  fail "the knife friend's throw did not end: $(grep -aE "$knifer|yard_knifer" "$work/yard.log" | tail -4)"
chain=$(grep -aoE "${knifer#^}state [0-9]+ \\([a-z_0-9]*\\) -> [0-9]+" "$work/yard.log" | awk '{ print $NF }' | tr '\n' ' ')
[[ $chain == *"2 3 4 0 "* ]] || fail "the knife friend's knife went $chain"
wait_for "$work/yard.log" '^\* \[dagger\] [0-9]+ thrown by yard_knifer at [-0-9. ]+, 2 left$' 10 ||
  fail "the knife friend's wind-up threw no knife: $(grep -a '\[dagger\].*yard_knifer' "$work/yard.log" | tail -2)"

# The quick knife's lunge that meets something: a metre before the north wall, the player's machete
# lunges (72) with the rifle in the hands, its one strike hits the wall, and the lunge ends with its
# hit motion (73), hidden again (14). Then the player goes back to its place.
machete='^\* \[weapon\] yard_player_machete: '
type_line "$work/yard.log" "player_place -7 0.025 19"
wait_for "$work/yard.log" '^\* \[player\] placed at -7\.000 0\.025 19\.000$' 10 || fail "player_place did not take the player to the wall"
lunged=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" v || fail "no quick-knife key"
  if wait_for "$work/yard.log" "${machete}state [0-9]+ \\([a-z_]*\\) -> 72 " 10; then lunged=1; break; fi
done
[[ -n $lunged ]] || fail "the quick knife did not start the machete's lunge: $(grep -a "$machete" "$work/yard.log" | tail -3)"
wait_for "$work/yard.log" "${machete}state 73 \\([a-z_]*\\) -> 14 " 10 ||
  fail "the lunge at the wall did not end with its hit: $(grep -a "$machete" "$work/yard.log" | tail -5)"
strikes=$(grep -caE "${machete}strike 2 in state 72\$" "$work/yard.log")
((strikes == 1)) || fail "the lunge that hit struck $strikes times, not once"
grep -qaE "${machete}motion \"anim_knife_out\" mark 73\$" "$work/yard.log" || fail "the lunge's hit motion did not play"
type_line "$work/yard.log" "player_place -7 0.025 -6"
wait_for "$work/yard.log" '^\* \[player\] placed at -7\.000 0\.025 -6\.000$' 10 || fail "player_place did not take the player back"
# The sticky charge: the selection screen's quick switcher takes it (the mouse left) as the quick
# item, and the quick throw sends one of the two lit along the view. In flight it sticks to the
# first thing it meets, and its fuse sets it off there: after the save, which keeps it stuck there
# with its fuse's time left, so that the loaded game has it go off at that place too.
quick_item "$work/yard.log" -80,0 9 "the sticky charge"
throws=$(count_matching "$work/yard.log" '^\* \[dynamite\] [0-9]+ thrown by yard_player at ')
thrown=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" c || fail "no quick-throw key"
  if wait_more "$work/yard.log" '^\* \[dynamite\] [0-9]+ thrown by yard_player at ' "$throws" 10; then thrown=1; break; fi
done
[[ -n "$thrown" ]] || fail "the quick throw threw no sticky charge: $(grep -a "yard_player_sticky" "$work/yard.log" | tail -3)"
sticky=$(grep -a -oE '^\* \[dynamite\] [0-9]+ thrown by yard_player at ' "$work/yard.log" | tail -1 | grep -oE '[0-9]+')
wait_for "$work/yard.log" "^\\* \\[dynamite\\] $sticky stuck in '[^']*' at " 15 ||
  fail "the sticky charge stuck nowhere: $(grep -a "\\[dynamite\\] $sticky " "$work/yard.log" | tail -2)"
stuck=$(grep -a -m1 -oE "^\\* \\[dynamite\\] $sticky stuck in '[^']*' at [-0-9. ]+" "$work/yard.log" | awk '{ print $(NF-2), $(NF-1), $NF }')

# 4. The typed save keeps the rifle idle in the hands; the next run loads it so, drawn in view. The
#    save waits for the rifle's last change of state to have been to idle (an earlier aim's coming
#    down matched above; on a slow machine the last one may still be under way).
rifle_idle=0
for _ in $(seq 100); do
  grep -aE "${rifle}state [0-9]+ \(e_[a-z_]+\) -> [0-9]+ " "$work/yard.log" | tail -n 1 | grep -qE -- '-> 0 \(e_idle\)$' &&
    { rifle_idle=1; break; }
  sleep 0.1
done
((rifle_idle)) || fail "the rifle did not end idle before the save"
# The laser stayed lit with the rifle in view: its last word is a lit one.
grep -aE "$laser" "$work/yard.log" | grep -vaE "${laser}beam " | tail -n 1 | grep -qaE "$lit_re" ||
  fail "the rifle's laser did not stay lit: $(grep -aE "$laser" "$work/yard.log" | tail -n 2 | tr '\n' ';')"
# Its record also has the pair others see on an NPC's rifle: held by the player it never shows.
grep -qaE "${laser}third-person" "$work/yard.log" && fail "the player's laser showed its third-person light"
type_line "$work/yard.log" "gamesave held"
wait_for "$work/yard.log" "^\\*SL: content_open: Ulmar_held \\[write\\]$" 120 || fail "the typed save was not written"
saved=$(grep -a "${rifle}saved with " "$work/yard.log" | tail -1)
[[ -n "$saved" ]] || fail "the save did not name the rifle's rounds"
[[ $saved =~ saved\ with\ ([0-9]+)\ \+\ ([0-9]+),\ ([0-9]+)\ in\ reserve$ ]] || fail "unreadable save line: $saved"
mag=${BASH_REMATCH[1]} chamber=${BASH_REMATCH[2]} reserve=${BASH_REMATCH[3]}
# The box's 90 and the delivery heap's 10 at the start, less what the reloads took.
((reserve == 100 - moved)) || fail "the box holds $reserve after $moved went into the rifle (100 before)"
((reserve < 100)) || fail "the player's box is not lower: $reserve"
# The box the reload took the rounds from is the one the save names as the rifle's feed.
feed=$(grep -a "${rifle}fed by " "$work/yard.log" | tail -1 | grep -oE 'fed by [^ ]+$')
[[ -n "$feed" ]] || fail "the save named no box feeding the rifle"
# The player's box of the rifle's rounds (252) it carries from the start.
[[ $feed == "fed by yard_player_ammo_545" ]] || fail "the rifle was fed by another box: $feed"
grep -qaE "^\\* \\[dynamite\\] $sticky saved stuck in '[^']*', [0-9]+ ms to explosion\$" "$work/yard.log" ||
  fail "the stuck charge was not saved stuck with its fuse burning: $(grep -a "\\[dynamite\\] $sticky " "$work/yard.log" | tail -2)"
wait_for "$work/yard.log" "^\\* \\[explosive\\] $sticky exploded at " 20 || fail "the stuck charge did not go off on its fuse"
at=$(grep -a -m1 -oE "^\\* \\[explosive\\] $sticky exploded at [-0-9. ]+" "$work/yard.log" | awk '{ print $6, $7, $8 }')
awk -v a="$stuck" -v b="$at" 'BEGIN { split(a, p); split(b, q); d = 0; for (i = 1; i <= 3; i++) d += (p[i] - q[i]) ^ 2
  exit !(d < 0.25) }' || fail "the charge stuck at $stuck went off at $at"
# The floor's rifle beside the start carries a grenade tube with a stick in it. After the save, with
# the player's own rifle let go, the use key takes it, "wpn_4" takes it to its tube, and a pull at the range launches a
# stick made from the player's dynamite. "switch_ammo" (key I) there asks the tube for the other
# type the player carries, the sticky charges; the reload changes to it and loads one, and the next
# pull launches that. The blasts are the range's, far from the player, who is kept unhurt anyway.
floor='^\* \[weapon\] yard_floor_ak_74: '
tube_log="$work/yard.log"
turn_log=$tube_log
type_line "$tube_log" "g_god on"
type_line "$tube_log" "g_log_aim 1"
type_line "$tube_log" "g_log_hands 1"
type_line "$tube_log" "player_drop yard_player_ak_74"
wait_for "$tube_log" '^\* \[hands\] yard_player: yard_player_ak_74 leaves the hands, let go where it is$' 20 ||
  fail "the dropped rifle did not leave the hands: $(grep -a '\[hands\]' "$tube_log" | tail -2 | tr '\n' ';')"
# Placed a step behind the rifle, the player crouches: an item on the ground is within its use
# distance of a crouching player's eyes only.
rests=$(rest_count "$tube_log")
type_line "$tube_log" "player_place -8 0.025 -7.3"
wait_for "$tube_log" '^\* \[player\] placed at -8\.000 0\.025 -7\.300$' 20 || fail "player_place did not place the player by the floor's rifle"
pose=$(rest_after "$tube_log" "$rests" 10) || fail "no rest line to look for the floor's rifle from"
turn_to 0 76 4 || fail "the mouse did not turn the view down to the floor's rifle: $pose"
"$x_keys" "Orvel Nivra" z || fail "no key for the crouch"
wait_for "$tube_log" "^\\* \\[player\\] use target 'yard_floor_ak_74'\$" 20 ||
  fail "the floor's rifle did not become the use target from $pose: $(grep -a '\[player\] use target' "$tube_log" | tail -2)"
drawn=""
for try in 1 2 3 4; do
  if grep -qaxF "* [player] took 'yard_floor_ak_74'" "$tube_log"; then
    "$x_keys" "Orvel Nivra" 2 || fail "no rifle key for the floor's rifle"
  else
    "$x_keys" "Orvel Nivra" e || fail "no use key for the floor's rifle"
  fi
  if wait_for "$tube_log" "${floor}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 8; then drawn=1; break; fi
done
[[ -n $drawn ]] || fail "the floor's rifle was not taken and drawn: $(grep -aE "$floor|\[player\] (use|took)" "$tube_log" | grep -v motion | tail -4)"
# Up again and level, toward the range board ahead.
"$x_keys" "Orvel Nivra" z || fail "no key to stand up"
turn_to 0 -2 4 || fail "the mouse did not turn the view to the range: $pose"
into=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" 4 || fail "no key for the grenade tube"
  if wait_for "$tube_log" "${floor}state 30 \\(e_noobe_in\\) -> 31 \\(e_noobe_idle\\)\$" 10; then into=1; break; fi
done
[[ -n $into ]] || fail "\"wpn_4\" did not take the floor's rifle to its tube: $(grep -a "$floor" "$tube_log" | grep -v motion | tail -3)"
# An empty tube loads a stick from the player's dynamite first.
if grep -qaE "${floor}into the underbarrel with 0 loaded\$" "$tube_log"; then
  loaded=""
  for try in 1 2 3; do
    "$x_keys" "Orvel Nivra" r || fail "no reload key for the empty tube"
    if wait_for "$tube_log" "${floor}underbarrel reloaded [0-9]+, 1 [a-z]+ loaded, [0-9]+ in reserve\$" 8; then loaded=1; break; fi
  done
  [[ -n $loaded ]] || fail "the empty tube loaded no stick: $(grep -a "$floor" "$tube_log" | grep -v motion | tail -3)"
  wait_for "$tube_log" "${floor}state 34 \\(e_noobe_reload\\) -> 31 \\(e_noobe_idle\\)\$" 10 || fail "the tube's first reload did not end at its rest"
fi
launched="${floor}the tube launched a stick, fuse [0-9]+ ms, [0-9]+ sticks in reserve\$"
launch() {  # what
  local before i
  before=$(count_matching "$tube_log" "$launched")
  for i in 1 2 3; do
    "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed for $1"
    sleep 0.2
    "$x_keys" -u "Orvel Nivra" j || fail "fire not let go after $1"
    wait_more "$tube_log" "$launched" "$before" 6 && return 0
  done
  fail "the pull launched no $1: $(grep -a "$floor" "$tube_log" | grep -v motion | tail -3)"
}
blasts=$(count_matching "$tube_log" '^\* \[explosive\] [a-z_0-9]* ?exploded at ')
launch "stick"
grep -qaE "${floor}no stick for the tube to launch\$" "$tube_log" && fail "the tube found no stick of the player's"
# The stick is one of the player's dynamite, lit by the tube: it blows at the range.
wait_more "$tube_log" '^\* \[explosive\] [a-z_0-9]* ?exploded at ' "$blasts" 15 || fail "the launched stick did not go off"
asked=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" i || fail "no key for the tube's other type"
  if wait_for "$tube_log" "${floor}the tube's next reload changes to type 1\$" 6; then asked=1; break; fi
done
[[ -n $asked ]] || fail "\"switch_ammo\" did not ask the tube for the sticky charges: $(grep -a "$floor" "$tube_log" | grep -v motion | tail -3)"
changed_type=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" r || fail "no reload key for the tube"
  if wait_for "$tube_log" "${floor}the tube changed to type 1\$" 8; then changed_type=1; break; fi
done
[[ -n $changed_type ]] || fail "the tube's reload did not change to the sticky charges: $(grep -a "$floor" "$tube_log" | grep -v motion | tail -3)"
wait_for "$tube_log" "${floor}state 34 \\(e_noobe_reload\\) -> 31 \\(e_noobe_idle\\)\$" 10 || fail "the tube's reload did not end at its rest"
rests=$(count_matching "$tube_log" "${floor}state [0-9]+ \\([a-z_]*\\) -> 31 \\(e_noobe_idle\\)\$")
launch "sticky charge"
# The tube's launches are no shots of the golden rounds the rifle holds: no golden sound, no case.
from=$(grep -anE "${floor}state 30 \\(e_noobe_in\\) -> 31 " "$tube_log" | tail -1 | cut -d: -f1)
tail -n "+$from" "$tube_log" | grep -aE "${floor}(sound 2 |effect \"weapons.shell\")" &&
  fail "the tube's launch sounded golden or threw out a case"
# Saved back at the tube's rest, the game loads with the rifle still at it.
wait_more "$tube_log" "${floor}state [0-9]+ \\([a-z_]*\\) -> 31 \\(e_noobe_idle\\)\$" "$rests" 10 ||
  fail "the tube's launch did not come back to its rest: $(grep -a "$floor" "$tube_log" | grep -v motion | tail -3)"
type_line "$tube_log" "gamesave tube"
wait_for "$tube_log" "^\\*SL: content_open: Ulmar_tube \\[write\\]\$" 120 || fail "the save at the tube was not written"
loads=$(count_matching "$tube_log" "~~~> POP PAUSE - REASON \\[gameload\\]")
type_line "$tube_log" "gameload tube"
wait_more "$tube_log" "~~~> POP PAUSE - REASON \\[gameload\\]" "$loads" 60 || fail "the save at the tube did not load"
grep -qaE "${floor}loaded in state 31 \\(e_noobe_idle\\), " "$tube_log" ||
  fail "the floor's rifle did not load at its tube's rest: $(grep -a "${floor}loaded in state" "$tube_log" | tail -1)"
sleep 1
quit "the yard"
grep -qF "! Failed to load save" "$work/yard.log" && fail "a save did not load"
grep -qaF '# please save your level!' "$work/yard.log" && fail "a firearm's default item was missing from the level's list"
no_item_faults "$work/yard.log" "the yard with the player's devices"
clean_log "$work/yard.log" "the yard with the rifle"

start_game "$work/load.log" -save held
wait_for "$work/load.log" "~~~> POP PAUSE - REASON \\[gameload\\]" 60 || fail "the typed save did not load"
grep -qF "! Failed to load save" "$work/load.log" && fail "the typed save did not load"
grep -qaE "${rifle}loaded in state 0 \\(e_idle\\), motion \"anim_idle\"\$" "$work/load.log" ||
  fail "the rifle did not load idle: $(grep -a -m1 "${rifle}loaded" "$work/load.log")"
grep -qaE "${rifle}state [0-9]+ \\([a-z_]*\\) -> 12" "$work/load.log" && fail "the loaded rifle was drawn again instead of held"
# Its kind of rounds comes back with it: the normal ones it was saved with.
grep -qaE "${rifle}loaded with rounds 0\$" "$work/load.log" ||
  fail "the rifle's kind of rounds did not load back: $(grep -a "${rifle}loaded with rounds" "$work/load.log")"
grep -qaE "${rifle}loaded with ${mag} \\+ ${chamber}, ${reserve} in reserve\$" "$work/load.log" ||
  fail "the rifle's rounds did not load back ($mag + $chamber, $reserve): $(grep -a "${rifle}loaded with" "$work/load.log")"
wait_for "$work/load.log" "${rifle}${feed}\$" 10 ||
  fail "the rifle's feeding box did not load back ($feed): $(grep -a "${rifle}fed by" "$work/load.log")"
# The crossbow on its rack, placed over-pumped at 5, bled back to 4 before the save: the loaded
# tank is the saved one, not the placed one.
grep -qaE "^\\* \\[weapon\\] yard_rack_helsing: pressure 4\\.00 loaded\$" "$work/load.log" ||
  fail "the crossbow's tank did not load back as saved: $(grep -a "yard_rack_helsing: pressure" "$work/load.log")"
# The other racks' tanks load back from the save as well: the pneumatic rifle's at its placed 1.6,
# the gatling's and the flamethrower's full, the electric weapon's charge where it stood.
for tank in "tihar 1\\.60" "gatling 6\\.00" "flamethrower 6\\.00" "hellbreath [0-6]\\.[0-9]{2}"; do
  grep -qaE "^\\* \\[weapon\\] yard_rack_${tank%% *}: pressure ${tank#* } loaded\$" "$work/load.log" ||
    fail "the ${tank%% *} tank did not load back from the save: $(grep -a "yard_rack_${tank%% *}: pressure" "$work/load.log")"
done
# Two of the three sticks are left after the throw.
grep -qaE "^\\* \\[dynamite\\] yard_player_dynamite: loaded with 2 in the stack\$" "$work/load.log" ||
  fail "the dynamite's stack did not load back as two: $(grep -a "yard_player_dynamite: loaded" "$work/load.log")"
# The lamp the fragment broke stays dark in the loaded game.
wait_for "$work/load.log" '^\* \[lamp\] yard_lamp_glass: loaded broken, dark$' 10 ||
  fail "the broken glass lamp did not load dark: $(grep -a 'yard_lamp_glass' "$work/load.log" | tail -2)"
grep -qaxF "* [dagger] $knife loaded stuck in 'range_board'" "$work/load.log" ||
  fail "the knife stuck in the board did not load back stuck: $(grep -a '\[dagger\]' "$work/load.log" | head -3)"
# The sticky charge stuck at the save is back where it stuck, burning, and goes off there (waited
# for at the end of the run).
grep -qaE "^\\* \\[dynamite\\] $sticky loaded stuck in '[^']*' at [-0-9. ]+, [0-9]+ ms to explosion\$" "$work/load.log" ||
  fail "the stuck charge did not load stuck and burning: $(grep -a "\\[dynamite\\] $sticky " "$work/load.log" | head -2)"
back=$(grep -a -m1 -oE "^\\* \\[dynamite\\] $sticky loaded stuck in '[^']*' at [-0-9. ]+" "$work/load.log" |
  awk '{ print $(NF-2), $(NF-1), $NF }')
# The sticky charges carried beside it keep their stack; the remote charge, thrown and set off, is
# gone.
grep -qaE "^\\* \\[dynamite\\] yard_player_sticky: loaded with 1 in the stack\$" "$work/load.log" ||
  fail "yard_player_sticky did not load back with 1: $(grep -a "yard_player_sticky: loaded" "$work/load.log")"
grep -qaE "^\\* \\[dynamite\\] yard_player_c4: loaded" "$work/load.log" && fail "the C4 set off came back with the load"
# So does the claymore it still carries; the yard's armed mine and the one the player set down come
# back armed, watching their boxes.
grep -qaE '^\* \[claymore\] yard_player_claymore: loaded with 1$' "$work/load.log" ||
  fail "the carried claymore did not load back as one: $(grep -a "yard_player_claymore: loaded" "$work/load.log")"
grep -qaE '^\* \[claymore\] yard_claymore loaded armed, its trigger$' "$work/load.log" ||
  fail "the yard's claymore did not load armed with its trigger: $(grep -a '\[claymore\] yard_claymore' "$work/load.log")"
# The one the player set down comes back as the player's, whose enemies trip it.
grep -qaE '^\* \[claymore\] [a-z_]* ?loaded armed, its trigger, set by yard_player$' "$work/load.log" ||
  fail "the mine the player set down did not load armed as the player's: $(grep -a 'loaded armed' "$work/load.log" | tr '\n' ';')"
sleep 2
loaded=$(grab) || fail "no window to read (loaded)"
type_line "$work/load.log" "r_hud_weapon off"
loaded_hidden=$(grab_until_changed "$loaded") || fail "no window to read (loaded, hidden)"
n=$(changed "$loaded" "$loaded_hidden")
((n >= 4)) || fail "the loaded rifle is not in view: hiding it changed $n points"
# The stuck charge goes off where it stuck (its fuse burns on under these checks).
wait_for "$work/load.log" "^\\* \\[explosive\\] $sticky exploded at " 20 || fail "the loaded stuck charge did not go off"
went=$(grep -a -m1 -oE "^\\* \\[explosive\\] $sticky exploded at [-0-9. ]+" "$work/load.log" | awk '{ print $6, $7, $8 }')
for pair in "$back" "$went"; do
  awk -v a="$stuck" -v b="$pair" 'BEGIN { split(a, p); split(b, q); d = 0; for (i = 1; i <= 3; i++) d += (p[i] - q[i]) ^ 2
    exit !(d < 0.25) }' || fail "the charge stuck at $stuck was at $pair after the load"
done
# The rack's three knives, kept in the rifle's slot: with the revolver drawn and the rifle let go
# the player carries nothing else of that slot, so the rifle's key draws the knives the use key
# takes. Aim pressed three times stabs the whole combo (67, 69, 71), each blow striking once; fire
# held winds a knife up (2, 3) and aim then stabs from the wound-up pose (72) instead of throwing,
# back at rest.
knives='^\* \[weapon\] yard_rack_knives: '
type_line "$work/load.log" "g_log_aim 1"
type_line "$work/load.log" "g_log_hands 1"
revolver='^\* \[weapon\] yard_player_revolver: '
drawn=""
for try in 1 2 3; do
  "$x_keys" "Orvel Nivra" 1 || fail "no revolver key"
  if wait_for "$work/load.log" "${revolver}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 10; then drawn=1; break; fi
done
[[ -n $drawn ]] || fail "\"1\" did not draw the revolver: $(grep -a "$revolver" "$work/load.log" | grep -v motion | tail -2)"
type_line "$work/load.log" "player_drop yard_player_ak_74"
wait_for "$work/load.log" '^\* \[hands\] yard_player: yard_player_ak_74 leaves the hands, let go where it is$' 20 ||
  fail "the dropped rifle did not leave the hands: $(grep -a '\[hands\]' "$work/load.log" | tail -2 | tr '\n' ';')"
# From the player's place the rack's knives lie behind on the left, below the eyes.
turn_log="$work/load.log"
pose=$(rest_after "$turn_log" "$(($(rest_count "$turn_log") - 1))" 10) || fail "no rest line to look from"
turn_to -114 37 4 || fail "the mouse did not turn the view down to the rack's knives: $pose"
wait_for "$work/load.log" "^\\* \\[player\\] use target 'yard_rack_knives'\$" 10 ||
  fail "the rack's knives did not become the use target: $(grep -a '\[player\] use target' "$work/load.log" | tail -2)"
drawn=""
for try in 1 2 3 4; do
  # Once taken, the rifle's key draws what holds its slot.
  if grep -qaxF "* [player] took 'yard_rack_knives'" "$work/load.log"; then
    "$x_keys" "Orvel Nivra" 2 || fail "no rifle key for the knives"
  else
    "$x_keys" "Orvel Nivra" e || fail "no use key for the rack's knives"
  fi
  if wait_for "$work/load.log" "${knives}state 12 \\(e_showing\\) -> 0 \\(e_idle\\)\$" 6; then drawn=1; break; fi
done
[[ -n $drawn ]] || fail "the rack's knives were not taken and drawn: $(grep -aE "$knives|\[player\] (use|took)" "$work/load.log" | tail -4)"
combo_from=$(count_matching "$work/load.log" "${knives}state 71 ")
for try in 1 2 3; do
  for blow in 1 2 3; do
    "$x_keys" "Orvel Nivra" k || fail "no aim key for the knives"
    sleep 0.1
  done
  wait_more "$work/load.log" "${knives}state 71 \\([a-z_0-9]*\\) -> 0 " "$combo_from" 10 && break
done
chain=$(grep -aoE "${knives#^}state [0-9]+ \\([a-z_0-9]*\\) -> [0-9]+" "$work/load.log" | awk '{ print $NF }' | tr '\n' ' ')
[[ $chain == *"67 69 71 0 " ]] || fail "the knives' combo went $chain"
(($(count_matching "$work/load.log" '^\* \[dagger\] yard_rack_knives: stab in state (67|69|71)$') >= 3)) ||
  fail "the knives' combo did not stab in each blow: $(grep -a '\[dagger\] yard_rack_knives: stab' "$work/load.log" | tail -4)"
stabbed=""
for try in 1 2 3; do
  "$x_keys" -d "Orvel Nivra" j || fail "fire not pressed for the knives"
  if wait_for "$work/load.log" "${knives}state 2 \\([a-z_]*\\) -> 3 " 6; then
    "$x_keys" "Orvel Nivra" k || fail "no aim key for the wound-up knife"
    wait_for "$work/load.log" "${knives}state 3 \\([a-z_]*\\) -> 72 " 6 && stabbed=1
  fi
  "$x_keys" -u "Orvel Nivra" j || fail "fire not let go for the knives"
  [[ -n $stabbed ]] && break
done
[[ -n $stabbed ]] || fail "aim did not stab from the wound-up knife: $(grep -a "$knives" "$work/load.log" | grep -v motion | tail -3)"
wait_for "$work/load.log" "${knives}state 72 \\(e_stab\\) -> 0 " 10 || fail "the stab from the wound-up pose did not end at rest"
grep -qaxF '* [dagger] yard_rack_knives: stab in state 72' "$work/load.log" || fail "the stab from the wound-up pose did not strike"
grep -qaE '^\* \[dagger\] [0-9]+ thrown by yard_player at ' "$work/load.log" && fail "a wound-up knife that stabbed was thrown"
quit "the load"
grep -qF "! archive_stream:" "$work/load.log" && fail "the saved rifle did not read back whole"
# The saved scope itself hung on the loaded rifle again (the same entity, no second copy made
# by the items check that follows the load).
scopes=$(grep -acE "${rifle}item \\[yard_ak_scope\\] [0-9]+ attached, " "$work/load.log")
grep -qaE "${rifle}item \\[yard_ak_scope\\] ${scope_id} attached, [123] on the weapon\$" "$work/load.log" && ((scopes == 1)) ||
  fail "the rifle's scope $scope_id did not load back on it alone: $(grep -a "${rifle}item \\[" "$work/load.log")"
# So did its laser (the level's own, hung on it by the level and again by the save: no copy), which
# lit again with the loaded rifle in view.
lasers=$(grep -aE "${rifle}item \\[yard_player_ak_laser\\] [0-9]+ attached, " "$work/load.log")
[[ -n $lasers ]] && ! grep -qvE ' 298 attached, ' <<<"$lasers" ||
  fail "the rifle's laser did not load back on it alone: $(grep -a "${rifle}item \\[" "$work/load.log" | tr '\n' ';')"
grep -qaE "$lit_re" "$work/load.log" || fail "the loaded rifle's laser did not light"
grep -qaF '# please save your level!' "$work/load.log" && fail "the loaded level's list missed a firearm's default item"
# The saved hands state (its civil blocks with it) and the devices read back whole.
no_item_faults "$work/load.log" "the load of the player's devices"
clean_log "$work/load.log" "the load of the held rifle"
echo "PASS"
