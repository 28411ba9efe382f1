#!/usr/bin/env bash
# End-to-end run of the menus: the menu level shows the main menu drawn over its background with a
# tip, the move group's bar behind the focused button only, moved by the keys, the pointer and a
# test pad, whose Load last checkpoint loads at once; the chapters menu plays the intro video; the
# options (Game, Video, Sound, Controls in their tab order): the controls menu shows what the pad's
# buttons do, turns the mouse over
# by its check box and binds jump to K, kept in the configuration; its sound menu steps the volume
# and stores the player's name typed into its name box; its brightness menu shows the grey squares
# and the paged help; its video menu's switches are put back by Revert and its game menu's aim mode kept,
# its language menu playing the intro as it closes;
# the new-game menus start the story at the difficulty chosen; a menu the script asks for that does
# not exist is logged. Over the yard Escape opens the pause menu, the pad's B
# closes it, its diary lists the yard once the player's file is written, its Load last checkpoint
# asks and loads the checkpoint written in the yard, and its Main menu button
# goes back to the menu level, whose main menu plays the scene's camera track until the debug level
# menu goes back to the yard.
# With both campaigns installed the start-up waits on the campaign chooser, drawn and driven by
# its own frames (the front end's menu layer, with no level), until Return picks one.
# usage: e2e_menus.sh <orvel-nivra> <wm_close> <x_keys> <x_grab> <demo content folder> <vfxpack>
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
x_grab=$4
demo=$5
vfxpack=$6
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

# 800 x 600: the menus' smallest text (the brightness menu's page number) still reads there, and a
# frame on two processors costs a third of the full screen's.
start_private_display 761 780 800x600

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run" "$work/grabs"
chmod 700 "$work/run"
pad="$work/pad.txt"
: >"$pad"
start() { start_game_in "${tree:-$demo}" "$@"; }  # log, arguments...
type_line() {  # words typed into the console, opened and closed by its key
  keys grave
  local k
  for k in "$@"; do keys "$k"; done
  keys Return
  keys grave
}
keys() {  # keysyms pressed on the window
  "$x_keys" "Orvel Nivra" "$@" || fail "keys $* not pressed"
}
# Escape pressed again until the log shows the pattern: a key may meet a receiver that only
# takes itself away (a video's skip, the menus' swallowed updates).
escape_until() {  # pattern seconds tries
  local i
  for ((i = 0; i < $3; i++)); do
    keys Escape
    wait_for "$log" "$1" "$2" && return 0
  done
  return 1
}
# Counts the lines matching a fixed text, so a check can wait for the next one.
count() {  # log text
  grep -caF -- "$2" "$1" 2>/dev/null || true
}
wait_count() {  # log text count seconds: until the text shows that many times
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    (($(count "$1" "$2") >= $3)) && return 0
    sleep 0.1
  done
  return 1
}
# The focused button, read from the window's pixels: the bar's colour (200, 160, 40) shows left of
# the caption of exactly one of the buttons (256 x 40 at x 384, y 300, 360, 420, 480 ... of the
# 1024 x 768 space, one per label); the background (24, 28, 48) shows beside them.
focused_button() {  # picture [labels]
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 12 for a, b in zip(c, want))
if len(sys.argv) <= 2:
    assert near(at(100, 700), (24, 28, 48)), "no menu background at the bottom left: %s" % (at(100, 700),)
labels = sys.argv[2].split(",") if len(sys.argv) > 2 else ("New game", "Chapters", "Options", "Quit")
lit = [i for i in range(len(labels)) if near(at(388, 300 + 60 * i + 4), (200, 160, 40))]
assert len(lit) == 1, "bars behind buttons %s" % lit
print(labels[lit[0]])
PY
}
# The controls menu's invert check box: its light (32 x 32 at x 704, y 304) lit green or dark.
check_box() {  # picture
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 12 for a, b in zip(c, want))
spots = [at(x, y) for x in range(708, 734, 4) for y in range(308, 334, 4)]
# The focused box is tinted by its colour scheme's selected colour (255, 230, 150).
on = sum(near(c, (64, 255, 64)) or near(c, (64, 230, 38)) for c in spots)
off = sum(near(c, (64, 64, 64)) or near(c, (64, 58, 38)) for c in spots)
assert on + off >= len(spots) * 3 // 4, "no check box light: %s" % (spots[:4],)
print("on" if on > off else "off")
PY
}
wait_check_box() {  # state name
  local i got=""
  for ((i = 0; i < 60; i++)); do
    grab "$2"
    got=$(check_box "$work/grabs/$2.ppm" 2>/dev/null) && [[ $got == "$1" ]] && return 0
    sleep 0.25
  done
  check_box "$work/grabs/$2.ppm"
  fail "$2: the invert check box is not $1 (\"$got\")"
}
# The main menu's list: its rows' light letters over its own background right of the buttons.
list_rows() {  # picture
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 12 for a, b in zip(c, want))
assert near(at(906, 392), (40, 56, 80)), "no list background: %s" % (at(906, 392),)
rows = [sum(min(at(x, y)) >= 180 for x in range(712, 900) for y in range(y0, y0 + 32)) for y0 in (300, 332, 364)]
print("light pixels per row", rows)
assert all(n >= 20 for n in rows), "a row of the list shows no text"
PY
}
# The main menu's tip below the buttons: the random text's light letters (512 x 60 at x 384, y 660).
tip_row() {  # picture
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
lit = [x for x in range(384, 896, 2) for y in range(660, 720, 2) if min(at(x, y)) >= 150]
print("light pixels of the tip:", len(lit), "up to x", max(lit, default=0))
assert len(lit) >= 20, "no tip"
PY
}
grab() {  # name
  local i
  for ((i = 0; i < 50; i++)); do
    "$x_grab" -o "$work/grabs/$1.ppm" "Orvel Nivra" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "no picture of the window ($1)"
}
# Waits until the bar stands behind the button named (the picture follows the input a few frames on).
wait_focus() {  # button label [labels]
  local i got=""
  for ((i = 0; i < 60; i++)); do
    grab "$2"
    got=$(focused_button "$work/grabs/$2.ppm" "${@:3}" 2>/dev/null) && [[ $got == "$1" ]] && return 0
    sleep 0.25
  done
  focused_button "$work/grabs/$2.ppm" "${@:3}"
  fail "$2: the bar is not behind \"$1\" (\"$got\")"
}

# 1. The menu level: the main menu, moved through by keys, pointer and pad.
log="$work/menu.log"
start "$log" -map 000
wait_for "$log" '^Activate menu \[main_menu\]' 90 || fail "the main menu did not open"
wait_for "$log" '^Move group control \[[0-9]+\] is finished' 30 || fail "the buttons' slide did not end"
wait_focus "New game" first
# Every menu and control of the demo's menu files read whole; the tips find their texts and one
# shows under the buttons.
grep -aE '^! \[ui\]|^None of the [0-9]+' "$log" && fail "the menu files were not read whole"
tip_row "$work/grabs/first.ppm" || fail "the main menu shows no tip"
keys Down
wait_focus "Chapters" down
# The pointer over the third button focuses it.
size=$("$x_grab" "Orvel Nivra" | head -n 1)
read -r width height <<<"$(echo "$size" | sed -E 's/[^0-9]+/ /g')"
"$x_keys" -m "$((512 * width / 1024)),$((440 * height / 768))" "Orvel Nivra" || fail "the pointer did not move"
wait_focus "Options" pointer
printf 'press dpdown\nrelease dpdown\n' >>"$pad"
wait_focus "Quit" pad
grep -qaF '! [input] test pad: line refused' "$log" && fail "the test pad refused a line"
list_rows "$work/grabs/pad.ppm" || fail "the main menu's list shows no rows"
# Load last checkpoint, last of the buttons: the menu level has no progress to lose, so it loads
# without asking.
keys Down
keys Down
wait_focus "Load last checkpoint" checkpoint "New game,Chapters,Options,Quit,Debug levels,Load last checkpoint"
keys Return
wait_for "$log" '^\^gameload auto_save' 20 || fail "Load last checkpoint did not load the checkpoint"
grep -qaF 'Activate menu [message_menu]' "$log" && fail "Load last checkpoint asked on the menu level"
# 2. Chapters: a fresh profile lists only the intro's video, which Return plays.
for k in Up Up Up Up; do keys "$k"; done
wait_focus "Chapters" up
keys Return
wait_for "$log" '^Activate menu \[chapters_menu_ulmar\]' 20 || fail "the chapters menu did not open"
# The script's signal asks for a menu that does not exist: the console opens over the menu.
type_line v s underscore s i g n a l space m e n u underscore m i s s i n g
wait_for "$log" "^!G menu 'no_such_menu' is missing" 20 || fail "the missing menu was not logged"
# The script that asks the game about the game pad hears the test pad connected; asking reads none
# of the pad's lines.
type_line v s underscore s i g n a l space z o o 5
wait_for "$log" '^Signal: zoo5e - zoo5f' 20 || fail "the signal zoo5 did not find the test pad connected"
grep -qaF 'Signal: zoo5g - zoo5h' "$log" && fail "the test pad was found connected and not connected"
keys Return
wait_for "$log" '^\^r_video ulmar\\intro' 20 || fail "the intro's video was not asked for"
wait_for "$log" '^~~~> POP PAUSE - REASON \[play_video\]' 30 || fail "the intro's video did not end"
# The video's skip takes the keys while it plays and lets them go after it: Escape closes the
# chapters (a key that meets the skip's receiver as the video ends only takes it away).
escape_until '^Deactivate menu \[chapters_menu_ulmar\]' 3 10 || fail "Escape did not close the chapters"
(($(count "$log" '^r_video ulmar\intro') == 1)) || fail "the intro's video was asked for more than once"
# 3. Options, Controls: Return turns the invert check box on and applies it at once, the jump line
#    takes K; closing the options saves the configuration.
keys Down
wait_focus "Options" options
keys Return
wait_for "$log" '^Activate menu \[options_menu\]' 20 || fail "the options menu did not open"
# Game, Video, Sound and Controls in their tab order: the focus starts on Game.
wait_focus "Game" options_menu "Game,Video,Sound,Controls"
for k in Down Down Down; do keys "$k"; done
wait_focus "Controls" options_controls_button "Game,Video,Sound,Controls"
keys Return
wait_for "$log" '^Activate menu \[options_controls\]' 20 || fail "the controls menu did not open"
wait_check_box off invert_off
# The pad's rows below the keys name what the face buttons and the triggers do.
pad_rows() {  # picture: the light letters between each row's arrows (x 214 to 350, rows of 34 from y 560)
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
rows = [sum(min(at(x, y)) >= 150 for x in range(214, 350, 2) for y in range(y0 + 4, y0 + 28, 2))
        for y0 in range(560, 560 + 6 * 34, 34)]
print("light pixels of the pad's rows:", rows)
assert all(n >= 10 for n in rows), "a pad row shows no action"
PY
}
pad_rows "$work/grabs/invert_off.ppm" || fail "the controls menu's pad rows show no actions"
# The check box applies its change alone; the save waits for the options to close.
saves=$(count "$log" '^config_save')
keys Return
wait_for "$log" '^\^invert_y_axis on' 20 || fail "the check box did not turn the mouse over"
wait_check_box on invert_on
(($(count "$log" '^config_save') == saves)) || fail "the configuration was saved before the options closed"
# The jump line below it captures the next key: K.
keys Down
keys Return
keys k
keys Escape
wait_for "$log" '^Deactivate menu \[options_controls\]' 20 || fail "Escape did not close the controls menu"
# Video: the quality and the tessellation step right at once; leaving asks to keep them (the device
# rebuilt meanwhile, the input swallowed for three updates) and its Revert puts every video
# setting back in order.
keys Up
keys Up
wait_focus "Video" options_video_button "Game,Video,Sound,Controls"
keys Return
wait_for "$log" '^Activate menu \[options_video\]' 20 || fail "the video menu did not open"
keys Right
wait_for "$log" '^\^r_quality_level ' 20 || fail "Right did not step the quality"
# The tessellation switch below it turns over at once too.
switched=$(count "$log" '^r_dx11_tess ')
keys Down
keys Right
wait_count "$log" '^r_dx11_tess ' "$((switched + 1))" 20 || fail "Right did not switch the tessellation"
tess=$(grep -aE '^\^r_dx11_tess [01]' "$log" | tail -n 1 | tr -d '\r')
keys Escape
wait_for "$log" '^Activate menu \[video_confirmation_menu\]' 20 || fail "leaving the video menu did not ask"
wait_for "$log" '^\^r_mega_update$' 20 || fail "the new video settings were not applied"
# Revert: Down until its caption takes the focus's tint (the keys are swallowed for three updates;
# Down stops at the last button), then Return. The window keeps the video menu's last picture while
# the device is rebuilt, and that menu's focused second row stands where Revert does: only a picture
# of the confirmation counts, whose row below Revert (the video menu's Back) is empty.
revert_focused() {  # picture: the tinted letters of Keep's and Revert's rows (256 x 40 at x 384, y 300, 360)
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 24 for a, b in zip(c, want))
tinted = [sum(near(at(x, y), (255, 230, 150)) for x in range(384, 640, 2) for y in range(y0, y0 + 40, 2)) for y0 in (300, 360)]
keep = sum(min(at(x, y)) >= 180 for x in range(384, 640, 2) for y in range(300, 340, 2))
# The video menu's Back (y 440; the pointer rests right of its letters, at x 512).
other = sum(min(at(x, y)) >= 150 for x in range(384, 500, 2) for y in range(440, 480, 2))
print("tinted pixels of Keep, Revert:", tinted, "Keep's letters:", keep, "other menu:", other)
assert tinted[1] >= 10 and tinted[0] == 0 and keep >= 10 and other == 0
PY
}
for ((i = 0; i < 60; i++)); do
  keys Down
  grab revert
  revert_focused "$work/grabs/revert.ppm" >/dev/null 2>&1 && break
  sleep 0.25
done
revert_focused "$work/grabs/revert.ppm" || fail "Revert did not take the focus"
keys Return
wait_for "$log" '^Deactivate menu \[video_confirmation_menu\]' 20 || fail "Return on Revert did not close the confirmation"
wait_count "$log" '^r_mega_update' 2 20 || fail "the old video settings were not applied again"
python3 - "$log" <<'PY' || fail "the video settings were not put back in order"
import sys
lines = open(sys.argv[1], encoding="latin-1").read().splitlines()
at = max(i for i, l in enumerate(lines) if l == "Deactivate menu [video_confirmation_menu]")
want = ["r_enable_rapi_change 1", "r_enable_res_change 1", "r_res_vert ", "r_res_hor ", "r_quality_level ",
        "r_supersample ", "r_api ", "r_af_level ", "r_blur_level ", "r_dx11_tess ", "r_vsync ", "r_mega_update"]
got = [l[1:] for l in lines[at:] if l.startswith("^")]
i = 0
for l in got:
    if i < len(want) and l.startswith(want[i]) and (l.startswith("r_enable_r") or want[i].endswith(" ") or l == want[i]):
        i += 1
assert i == len(want), "put back up to %r of %s" % (want[i] if i < len(want) else None, got[:16])
PY
# The switch is put back as it was before its step.
put_back=$(awk -v at="$(grep -naxF 'Deactivate menu [video_confirmation_menu]' "$log" | tail -n 1 | cut -d: -f1)" \
  'NR > at && /^\^r_dx11_tess [01]/ { print; exit }' "$log" | tr -d '\r')
[[ -n $put_back && $put_back != "$tess" ]] || fail "the tessellation was not put back (\"$tess\", then \"$put_back\")"
keys Escape
wait_for "$log" '^Deactivate menu \[options_video\]' 20 || fail "the unchanged video menu did not close at once"
# Sound and name: the volume's segments step left at once; the music's bar, the vertical slider's
# thumb and the jump key's holder show; the name box (left of where the pointer rests) shows the
# player's name, edits it after Return and stores it with the next Return.
keys Down
wait_focus "Sound" options_sound_button "Game,Video,Sound,Controls,Brightness"
keys Return
wait_for "$log" '^Activate menu \[options_sound\]' 20 || fail "the sound menu did not open"
sound_menu() {  # picture: the volume's lit segments, the name box's light pixels
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 12 for a, b in zip(c, want))
assert near(at(600, 376), (166, 166, 166)), "no music bar: %s" % (at(600, 376),)
assert near(at(910, 355), (64, 255, 64)), "no slider thumb at its middle: %s" % (at(910, 355),)
assert not near(at(910, 330), (64, 255, 64)) and not near(at(910, 380), (64, 255, 64)), "the thumb is too long"
assert sum(min(at(x, y)) >= 180 for x in range(460, 540, 2) for y in range(456, 484, 2)) >= 10, "no jump key"
# Lit segments take the colour scheme's colour of the row (selected while it has the focus).
lit = sum(min(at(477 + 14 * i + 7, 313)) >= 140 for i in range(20))
name = sum(min(at(x, y)) >= 180 for x in range(206, 470, 2) for y in range(428, 452, 2))
print(lit, name)
PY
}
for ((i = 0; i < 40; i++)); do
  grab sound
  sound_menu "$work/grabs/sound.ppm" >/dev/null 2>&1 && break
  sleep 0.25
done
read -r lit name <<<"$(sound_menu "$work/grabs/sound.ppm")" || fail "the sound menu does not show its controls"
((lit > 0 && name >= 20)) || fail "the volume shows $lit segments, the name box (the player's name) $name light pixels"
keys Left
want=$(python3 -c "print('%.2f' % ((${lit} - 1) * 0.05))")
wait_for "$log" "^\^s_master_volume ${want}" 20 || fail "Left did not step the volume to $want"
# Two rows down the name box has the focus; Return edits the player's name, Return stores it.
keys Down
keys Down
keys Return
for k in BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace o r v e l; do keys "$k"; done
keys Return
wait_for "$log" '^\^name orvel' 20 || fail "the name typed was not stored as the player's name"
for ((i = 0; i < 40; i++)); do
  grab sound_typed
  read -r lit2 name <<<"$(sound_menu "$work/grabs/sound_typed.ppm")" && ((lit2 == lit - 1 && name >= 20)) && break
  sleep 0.25
done
((lit2 == lit - 1)) || fail "the volume shows $lit2 segments after Left, not $((lit - 1))"
((name >= 20)) || fail "the name box does not show the name typed"
keys Escape
wait_for "$log" '^Deactivate menu \[options_sound\]' 20 || fail "Escape did not close the sound menu"
# Brightness: six grey squares from 16 up by 40, the help text paged with its page number, the
# scroll text's frame; Right steps the gamma at once.
keys Down
keys Down
wait_focus "Brightness" options_gamma_button "Game,Video,Sound,Controls,Brightness"
keys Return
wait_for "$log" '^Activate menu \[gamma_menu\]' 20 || fail "the brightness menu did not open"
gamma_menu() {  # picture
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 12 for a, b in zip(c, want))
greys = [at(350 + 56 * i, 320) for i in range(6)]
assert all(near(c, (16 + 40 * i,) * 3) for i, c in enumerate(greys)), "grey squares %s" % greys
# Its strokes are a pixel wide on a small screen: every unit of the space is looked at.
assert sum(min(at(x, y)) >= 180 for x in range(820, 900) for y in range(424, 446)) >= 10, "no page number"
assert sum(min(at(x, y)) >= 150 for x in range(204, 790, 2) for y in range(424, 472, 2)) >= 40, "no help text"
# The two text frames' black above their first lines (where the text flows depends on the screen).
frames = [sum(near(at(x, y), (0, 0, 0)) for x in range(210, 790, 4) for y in range(y0, y0 + 6)) for y0 in (426, 498)]
assert all(n >= 145 * 6 * 9 // 10 for n in frames), "no text frames: %s" % frames
PY
}
for ((i = 0; i < 40; i++)); do
  grab gamma
  gamma_menu "$work/grabs/gamma.ppm" 2>/dev/null && break
  sleep 0.25
done
gamma_menu "$work/grabs/gamma.ppm" || fail "the brightness menu does not show its controls"
keys Right
wait_for "$log" '^\^r_gamma ' 20 || fail "Right did not step the gamma"
keys Escape
wait_for "$log" '^Deactivate menu \[gamma_menu\]' 20 || fail "Escape did not close the brightness menu"
# Game: the aim mode steps at once and is kept in the configuration when the options close.
for k in Up Up Up Up; do keys "$k"; done
wait_focus "Game" options_game_button "Game,Video,Sound,Controls,Brightness,Back"
keys Return
wait_for "$log" '^Activate menu \[options_game\]' 20 || fail "the game options did not open"
aims=$(count "$log" '^g_toggle_aim ')
keys Right
wait_count "$log" '^g_toggle_aim ' "$((aims + 1))" 20 || fail "Right did not step the aim mode"
aim=$(grep -a '^\^g_toggle_aim ' "$log" | tail -n 1 | tr -d '\r')
aim=${aim#^}
# The language menu below the text language: closing it applies the language and plays the intro.
keys Down
keys Down
keys Return
wait_for "$log" '^Activate menu \[select_lang_menu\]' 20 || fail "the language menu did not open"
videos=$(count "$log" '~~~> POP PAUSE - REASON [play_video]')
keys Escape
wait_for "$log" '^Deactivate menu \[select_lang_menu\]' 20 || fail "Escape did not close the language menu"
wait_count "$log" '^r_video ulmar\intro' 2 20 || fail "closing the language menu did not play the intro"
wait_count "$log" '~~~> POP PAUSE - REASON [play_video]' "$((videos + 1))" 40 || fail "the intro did not end"
escape_until '^Deactivate menu \[options_game\]' 3 10 || fail "Escape did not close the game options"
keys Escape
wait_for "$log" '^Deactivate menu \[options_menu\]' 20 || fail "Escape did not close the options menu"
wait_count "$log" '^config_save' "$((saves + 1))" 20 || fail "closing the options after a change did not save the configuration"
# 4. A new story at difficulty 1: New game, story, Normal.
keys Up
keys Up
wait_focus "New game" back
keys Return
wait_for "$log" '^Activate menu \[new_game_menu\]' 20 || fail "the new-game menu did not open"
keys Return
wait_for "$log" '^Activate menu \[new_game_step2\]' 20 || fail "the difficulty menu did not open"
keys Down
keys Return
wait_for "$log" '^\^change_map ulmar\\l01_hunter' 30 || fail "the story did not start"
for line in '^new_game ulmar\l01_hunter' '^g_game_difficulty 1' '^change_map ulmar\l01_hunter'; do
  grep -qaxF -- "$line" "$log" || fail "no line \"$line\""
done
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
# The story's first level has no geometry in the demo: its picture is the only thing missing.
clean_log_allowed+=("level geometry 'content.maps.ulmar.l01_hunter.level.geom_pc' missing")
clean_log "$log" "the menu level"
for line in 'invert_y_axis on' 'bind jump kK' 'name orvel' "$aim"; do
  grep -qaE "^$line"$'\r''?$' "$user_dir/user.cfg" || fail "user.cfg does not keep \"$line\""
done
echo "PASS menu level"

# The yard's runs check only the menus' large rows and the bar: they get a screen of their own at
# 640 x 512, where a frame of the lit level costs the rasteriser a fraction of the full screen's (on
# two processors the checkpoint's five seconds of game time took over 30 s at 1280 x 1024).
kill_own -TERM "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=""
start_private_display 761 780 640x512

# 5. The yard's pause menu: Escape opens it over the level (the bar behind Resume), the pad's B
#    closes it; its Main menu goes back to the menu level.
# Jump stays on K in this run's own configuration until the keys are put back.
printf 'dbg_cameratrack 1\r\nbind jump kK\r\n' >"$user_dir/menus.cfg"
log="$work/yard.log"
start "$log" -map 'demo\yard' -cfg menus.cfg
wait_for "$log" '\] track stop \[cam_intro\]' 90 || fail "the yard's intro did not end"
# The player's file of the yard makes it a level the player reached (the diary lists it).
type_line s a v e underscore p l a y e r
wait_for "$log" '^\^save_player' 20 || fail "the player's file was not asked for"
# A checkpoint of the yard: the pause menu's Load last checkpoint is usable.
type_line a d d underscore s a v e underscore c b
wait_for "$log" '^\*SL: content_open: Ulmar_auto_save \[write\]' 60 || fail "the checkpoint was not written"
escape_until '^Activate menu \[default\]' 5 40 || fail "Escape did not open the pause menu"
grep -qaF '~~~> PUSH PAUSE - REASON [ui_menu [default]]' "$log" || fail "the pause menu did not pause"
wait_focus "Resume" pause "Resume,Quit,-,-"
printf 'press b\nrelease b\n' >>"$pad"
wait_for "$log" '^Deactivate menu \[default\]' 20 || fail "the pad's B did not close the pause menu"
wait_for "$log" '^~~~> POP PAUSE - REASON \[ui_menu \[default\]\]' 20 || fail "the pause was not popped"
wait_until_escape_opens() {
  local i n
  n=$(count "$log" 'Activate menu [default]')
  for ((i = 0; i < 40; i++)); do
    keys Escape
    wait_count "$log" 'Activate menu [default]' "$((n + 1))" 5 && return 0
  done
  return 1
}
wait_until_escape_opens || fail "Escape did not open the pause menu again"
# The diary, last of the pause menu's buttons, lists the yard the game reached.
for k in Down Down Down Down Down; do keys "$k"; done
keys Return
wait_for "$log" '^Activate menu \[diary_menu\]' 20 || fail "the diary did not open"
diary_rows() {  # picture: light letters on the list's rows
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
light = sum(min(at(x, y)) >= 180 for x in range(396, 700, 2) for y in range(300, 332, 2))
print("light pixels of the diary's first row:", light)
assert light >= 20
PY
}
for ((i = 0; i < 40; i++)); do
  grab diary
  diary_rows "$work/grabs/diary.ppm" >/dev/null 2>&1 && break
  sleep 0.25
done
diary_rows "$work/grabs/diary.ppm" || fail "the diary lists no level"
keys Escape
wait_for "$log" '^Deactivate menu \[diary_menu\]' 20 || fail "Escape did not close the diary"
for k in Up Up Up Up Up; do keys "$k"; done
wait_focus "Resume" back_from_diary "Resume,Quit,-,-"
keys Down
wait_focus "Quit" quit "Resume,Quit,-,-"
# 6. Options, Controls: Default keys asks first, and its OK puts the keys back (jump on the space
#    bar again, kept when the game quits).
keys Down
wait_focus "Options" pause_options "Resume,Quit,Options,Load last checkpoint,Main menu"
keys Return
wait_for "$log" '^Activate menu \[options_menu\]' 20 || fail "the pause menu's Options did not open"
wait_focus "Game" pause_options_menu "Game,Video,Sound,Controls,Brightness,Back"
for k in Down Down Down; do keys "$k"; done
wait_focus "Controls" pause_controls_button "Game,Video,Sound,Controls,Brightness,Back"
keys Return
wait_for "$log" '^Activate menu \[options_controls\]' 20 || fail "the controls menu did not open over the yard"
keys Down
keys Down
keys Return
wait_for "$log" '^Activate menu \[message_menu\]' 20 || fail "Default keys did not ask first"
keys Return
wait_for "$log" '^\^keyboard_defaults' 20 || fail "OK did not put the keys back"
keys Escape
wait_for "$log" '^Deactivate menu \[options_controls\]' 20 || fail "Escape did not close the controls menu"
keys Escape
wait_for "$log" '^Deactivate menu \[options_menu\]' 20 || fail "Escape did not close the options menu"
# Load last checkpoint, below Options, asks first (the yard has progress to lose); its OK loads the
# yard's checkpoint.
keys Down
wait_focus "Load last checkpoint" checkpoint_button "Resume,Quit,Options,Load last checkpoint,Main menu"
keys Return
wait_count "$log" 'Activate menu [message_menu]' 2 20 || fail "Load last checkpoint did not ask first"
grep -qaF '^gameload auto_save' "$log" && fail "Load last checkpoint loaded before OK"
keys Return
wait_for "$log" '^\^gameload auto_save' 20 || fail "OK did not load the checkpoint"
wait_for "$log" '^~~~> PUSH PAUSE - REASON \[gameload\]' 60 || fail "the checkpoint was not loaded"
wait_for "$log" '^~~~> POP PAUSE - REASON \[gameload\]' 60 || fail "the checkpoint's load did not end"
# Play is let go only once the loading screen, which holds the keys while it shows, has closed.
sed -n '/^\^gameload auto_save/,$p' "$log" | grep -aE '^~~~> POP PAUSE - REASON \[(gameload|cengine::loader\*)\]' |
  head -n 1 | grep -qaF 'cengine::loader*' || fail "the checkpoint's load ended under its loading screen"
# Main menu, below the checkpoint, asks first; its OK goes back to the menu level, whose Quit ends
# the game.
escape_or_open() {  # the pause menu, open still (over the loaded checkpoint) or opened by Escape
  (($(count "$log" 'Activate menu [default]') > $(count "$log" 'Deactivate menu [default]'))) && return 0
  wait_until_escape_opens
}
escape_or_open || fail "the pause menu did not open after the checkpoint's load"
# The menu that stayed open keeps its focus on the checkpoint's button: up to Resume first, then
# down a row at a time, each row seen before the next (a key the loaded level's first frames
# miss is pressed again).
pause_rows="Resume,Quit,Options,Load last checkpoint,Main menu"
for k in Up Up Up Up Up; do keys "$k"; done
wait_focus "Resume" after_checkpoint "$pause_rows"
for row in Quit Options "Load last checkpoint" "Main menu"; do
  for ((try = 0; try < 3; try++)); do
    keys Down
    seen=""
    for ((i = 0; i < 40; i++)); do
      grab main_menu
      [[ $(focused_button "$work/grabs/main_menu.ppm" "$pause_rows" 2>/dev/null) == "$row" ]] && { seen=1; break; }
      sleep 0.25
    done
    [[ -n $seen ]] && break
  done
done
wait_focus "Main menu" main_menu "$pause_rows"
keys Return
wait_count "$log" 'Activate menu [message_menu]' 3 20 || fail "Main menu did not ask first"
keys Return
wait_for "$log" '^\^change_map ulmar\\000' 30 || fail "OK did not go back to the menu level"
wait_for "$log" '^Activate menu \[main_menu\]' 90 || fail "the menu level's main menu did not open"
wait_for "$log" '\] start track \[menu\\main_loop\]\[-1' 20 || fail "the menu scene's camera track did not start"
wait_focus "New game" back_home
# 7. Debug levels: the missing level's button is hidden, the yard's goes back to the yard, whose
#    pause menu quits.
keys Down
keys Down
keys Down
keys Down
wait_focus "Debug levels" debug_button "New game,Chapters,Options,Quit,Debug levels"
keys Return
wait_for "$log" '^Activate menu \[dbg_select_level\]' 20 || fail "the debug level menu did not open"
wait_focus "Yard" debug_levels "Yard,Shed,Missing,Back"
E2E_TESTS="$(dirname "$0")" python3 - "$work/grabs/debug_levels.ppm" <<'PY' || fail "the missing level's button shows"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
rows = [sum(min(at(x, y)) >= 180 for x in range(400, 640, 2) for y in range(y0 + 4, y0 + 36, 2)) for y0 in (360, 420, 480)]
print("light pixels of Shed, Missing, Back:", rows)
assert rows[0] >= 20 and rows[2] >= 20 and rows[1] == 0
PY
keys Return
# The yard's checkpoint written above: a new level asks before its start overwrites it.
wait_count "$log" 'Activate menu [message_menu]' 4 20 || fail "the yard's button did not ask about the checkpoint"
keys Return
wait_for "$log" '^\^change_map demo\\yard' 20 || fail "the yard's button did not change the map"
wait_for "$log" '\] track stop \[menu\\main_loop\]\[-1' 30 || fail "the menu scene's camera track did not stop"
wait_count "$log" '] track stop [cam_intro]' 2 90 || fail "the yard's intro did not end again"
wait_until_escape_opens || fail "Escape did not open the pause menu in the yard again"
keys Down
wait_focus "Quit" quit "Resume,Quit,-,-"
keys Return
wait_for "$log" '^\^quit' 20 || fail "Quit did not quit"
wait_exit "$game_pid" 60 || fail "the game did not end"
wait "$game_pid"
rc=$?
[[ $rc == 0 ]] || fail "the game ended with $rc"
clean_log "$log" "the yard"
grep -qaE $'^bind jump kSPACE\r?$' "$user_dir/menus.cfg" || fail "menus.cfg does not keep the default jump key"
grep -qaE $'^bind jump kK\r?$' "$user_dir/menus.cfg" && fail "menus.cfg still binds jump to K"
echo "PASS yard"

# 8. Both campaigns: a patch over a copy of the demo's tree adds the second campaign's menu level.
#    The start-up shows the campaign chooser and turns its own frames (drawn, the keys taken) until
#    Return picks the campaign; only then does the start-up finish.
tree="$work/both"
mkdir -p "$tree" "$work/second/maps/Tessik/000"
for f in "$demo"/*; do
  case ${f##*/} in
    content.vfx) cp "$f" "$tree/" ;;
    patch.vfx*) fail "the demo's tree carries a patch already" ;;
    *) ln -s "$f" "$tree/" ;;
  esac
done
echo "second campaign" >"$work/second/maps/Tessik/000/level"
"$vfxpack" patch "$work/second" "$tree" --prefix content >/dev/null || fail "no patch for the second campaign"
log="$work/both.log"
start "$log" -cfg menus.cfg
wait_for "$log" '^Activate menu \[choose_game_menu_new\]' 90 || fail "the campaign chooser did not open"
grep -qaF '~~~> PUSH PAUSE - REASON [ui_menu [choose_game_menu_new]]' "$log" || fail "the chooser did not pause"
grep -qaF '* initialization finished' "$log" && fail "the start-up went on past the chooser"
chooser() {  # picture: the background and the title's light letters
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want):
    return all(abs(a - b) <= 12 for a, b in zip(c, want))
assert near(at(100, 700), (24, 28, 48)), "no chooser background: %s" % (at(100, 700),)
title = sum(min(at(x, y)) >= 180 for x in range(384, 896, 2) for y in range(200, 248, 2))
print("light pixels of the title:", title)
assert title >= 20, "no title"
PY
}
for ((i = 0; i < 40; i++)); do
  grab chooser
  chooser "$work/grabs/chooser.ppm" >/dev/null 2>&1 && break
  sleep 0.25
done
chooser "$work/grabs/chooser.ppm" || fail "the campaign chooser is not drawn"
# No level is loaded yet: the chooser's frames are the front end's menu layer's.
grep -qaE "^\* \[render\] menu layer draws 'choose_game_menu_new'" "$log" ||
  fail "the campaign chooser was not drawn by the menu layer"
keys Return
wait_for "$log" '^Deactivate menu \[choose_game_menu_new\]' 20 || fail "Return did not choose a campaign"
wait_for "$log" '^~~~> POP PAUSE - REASON \[ui_menu \[choose_game_menu_new\]\]' 5 || fail "the chooser's pause was not popped"
wait_for "$log" '^\* initialization finished' 60 || fail "the start-up did not finish after the chooser"
# The legal notice waited for the choice too: the chosen campaign's plays once it is made.
wait_for "$log" "^playing video: 'Ulmar\\\\legal'" 30 || fail "the chosen campaign's legal notice did not play"
python3 - "$log" <<'PY' || fail "the start-up or the legal notice did not wait for the chooser"
import sys
lines = open(sys.argv[1], encoding="latin-1").read().splitlines()
closed = lines.index("Deactivate menu [choose_game_menu_new]")
done = next(i for i, l in enumerate(lines) if l.startswith("* initialization finished"))
legal = [i for i, l in enumerate(lines) if l.startswith("playing video: ")]
assert closed < done, (closed, done)
assert legal and closed < legal[0], (closed, legal)
PY
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit after the chooser"
wait "$game_pid"
rc=$?
[[ $rc == 0 ]] || fail "the game ended with $rc after the chooser"
clean_log "$log" "the campaign chooser"
echo "PASS"
