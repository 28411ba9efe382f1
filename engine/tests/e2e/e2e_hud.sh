#!/usr/bin/env bash
# End-to-end run of the HUD over the demo yard: after the intro track the window shows the
# crosshair only while the player holds a weapon (bars in its colour left, right, above and below
# the centre, nothing at the centre; the yard's player starts with empty hands until the rifle is
# taken at the start), and none once "g_show_crosshair 0" hides it; with "_show_subtitles 1" the
# guards' speech shows its subtitle in the subtitle rectangle; the HUD's and the subtitles' state go through
# "gamesave hud"
# and "gameload hud"; walked up to and looked down at, the floor's rounds show the use hint's icon and text (the icon
# alone with "g_quick_hints 0"); the yard's benchmark picture holds its four statistics lines in white at the
# top left, and none with "show_game_ui 0". The settings file is read whole and the HUD's shader is
# in the packages. The use key takes the rounds with the HUD's pickup sound and their notice; the reload key
# shows the ammunition box with its magazine and counts in white, the kit key the info table's kit
# entry with its count; the held weapons key the selection screen with the quick switcher's cross,
# whose mouse flick makes the kits the quick item (their box shows once the screen closes) and whose
# choice goes into the hands as the key is let go (the reload key on it asks for the rifle's golden rounds;
# its slots and the weapon box picture the weapons), and the ammunition ribbon's slot of the rifle's
# rounds with their count beside the money's gold slot and the reload hint; a wound from behind
# draws the damage marker below the centre, puts blood on the view and shakes the camera. The yard's
# weapon shop sells, buys and trades a weapon in; a save after the trade keeps the rifles; the
# ammunition trader sells and buys rounds, repeating a held buy.
# usage: e2e_hud.sh <orvel-nivra> <wm_close> <x_keys> <x_grab> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
x_grab=$4
demo=$5
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

# 800 x 600 keeps the crosshair's gap at its centre wider than the check's five pixels (not so at
# 640 x 512) at a third of the full screen's cost a frame.
start_private_display 621 640 800x600

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run" "$work/grabs"
chmod 700 "$work/run"
# The virtual pad the yard's run presses the devices popup's buttons on.
pad="$work/pad"
: >"$pad"
start() { start_game_in "$demo" "$@"; }  # log, arguments...
type_line() {  # key names typed into the console, opened and closed by its key, until it echoes the line
  local k line=""
  for k in "$@"; do
    case $k in
      underscore) line+=_ ;; space) line+=" " ;; period) line+=. ;; minus) line+=- ;; *) line+=$k ;;
    esac
  done
  console_type "$work/yard.log" "$line"
}
settings_read() {  # log label
  grep -qxF '* [hud] settings: 30 of 30 blocks found' "$1" || fail "$2: the HUD's settings were not read whole"
  grep -aF '! [hud]' "$1" && fail "$2: the HUD refused something"
  grep -qaF 'Cannot Find Precompiled Shader! Shader: [ui_base]' "$1" && fail "$2: the HUD's shader is not packed"
  clean_log "$1" "$2"
}
# The crosshair's bars in the window's picture: "bars" or "none" expected.
check_bars() {  # picture expected
  E2E_TESTS="$(dirname "$0")" python3 - "$1" "$2" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_ppm
(w, h), px = read_ppm(sys.argv[1])
def nobody(x, y):  # the crosshair's colour for nobody aimed at: pure green
    r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
    return g >= 200 and r <= 80 and b <= 80
cx, cy = w // 2, h // 2
def count(x0, y0, x1, y1):
    return sum(nobody(x, y) for y in range(max(y0, 0), min(y1, h)) for x in range(max(x0, 0), min(x1, w)))
reach = max(w, h) // 12
sides = {"left": count(cx - reach, cy - 8, cx - 2, cy + 8), "right": count(cx + 2, cy - 8, cx + reach, cy + 8),
         "above": count(cx - 8, cy - reach, cx + 8, cy - 2), "below": count(cx - 8, cy + 2, cx + 8, cy + reach)}
centre = count(cx - 2, cy - 2, cx + 3, cy + 3)
print("window %dx%d: %s, centre %d" % (w, h, sides, centre))
if sys.argv[2] == "bars":
    for side, n in sides.items():
        assert n >= 12, "no bar %s of the centre" % side
    assert centre == 0, "the crosshair covers its centre"
else:
    assert sum(sides.values()) + centre == 0, "the crosshair is drawn"
PY
}
grab_after() {  # name: a picture of the window, taken once the HUD has faded in
  local i
  for ((i = 0; i < 50; i++)); do
    "$x_grab" -o "$work/grabs/$1.ppm" "Orvel Nivra" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "no picture of the window ($1)"
}

# Pictures of the window until the crosshair is as expected ("bars" or "none") or the time is up: a
# slow machine draws the frame that shows a change seconds after it.
grab_until() {  # name expected seconds
  local end=$((SECONDS + $3)) out
  while :; do
    grab_after "$1"
    out=$(check_bars "$work/grabs/$1.ppm" "$2" 2>&1) && { echo "$out"; return 0; }
    ((SECONDS < end)) || { echo "$out"; return 1; }
    sleep 0.5
  done
}

# 1. The yard after its intro: the crosshair, then hidden by its option; the HUD's state saved and
#    loaded back.
# The HUD draws over the scene alike at every quality: the lowest halves the cost of its frames at
# 800 x 600, which the run's waits are bound by.
printf 'dbg_cameratrack 1\r\ng_log_player 1\r\ng_log_aim 1\r\ng_log_hits 1\r\nhud_anim_debug 1\r\n_show_subtitles 1\r\nr_quality_level 0\r\n' >"$user_dir/hud.cfg"
# A silent audio device lets speech play (and so show its subtitles) on a machine without sound.
SDL_AUDIODRIVER=dummy start "$work/yard.log" -map 'demo\yard' -cfg hud.cfg
wait_for "$work/yard.log" '\] start track \[cam_intro\]' 60 || fail "the yard's intro did not start"
wait_for "$work/yard.log" '\] track stop \[cam_intro\]' 60 || fail "the yard's intro did not end"
# The player holds the rifle from the start: its crosshair's bars show once the HUD has faded in.
grab_until crosshair bars 60 || fail "no crosshair over the rifle held at the start"
type_line g underscore s h o w underscore c r o s s h a i r space 0
grab_until hidden none 60 || fail "the crosshair shows with g_show_crosshair 0"
# The yard's news ticker, started by its signal: its hints scroll in the ticker's yellow
# (255, 255, 0) across the news board high to the left of the range, in the top left quarter of the
# start's view, and have moved in a picture taken a second later.
type_line v s underscore s i g n a l space h u d underscore n e w s
news_seen=0
for ((i = 0; i < 20; i++)); do
  sleep 0.5
  grab_after news_a
  sleep 1
  grab_after news_b
  if E2E_TESTS="$(dirname "$0")" python3 - "$work/grabs/news_a.ppm" "$work/grabs/news_b.ppm" >"$work/news.txt" 2>&1 <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_ppm
def yellow(path):
    (w, h), px = read_ppm(path)
    out = set()
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 3
            if px[i] >= 200 and px[i + 1] >= 200 and px[i + 2] <= 90:
                out.add((x, y))
    inside = {p for p in out if p[0] < w // 2 and p[1] < h // 2}
    return inside, len(out) - len(inside)
a, a_out = yellow(sys.argv[1])
b, b_out = yellow(sys.argv[2])
moved = len(a ^ b)
print("ticker pixels: %d and %d in the top left quarter (%d and %d elsewhere), %d changed" % (len(a), len(b), a_out, b_out, moved))
sys.exit(0 if len(a) >= 30 and len(b) >= 30 and a_out * 10 <= len(a) and moved * 5 >= min(len(a), len(b)) else 1)
PY
  then news_seen=1; break; fi
done
cat "$work/news.txt"
((news_seen)) || fail "no scrolling news on the yard's board"
# The guards behind the start trade their subtitled lines every few seconds: a line's text shows
# in the subtitle colour (250, 130, 235) inside the subtitle rectangle (112, 640, 800, 100 of the
# 1024 x 768 space), with its black shadow. Subtitles go off again for the pictures that follow.
subtitle_in_box() {  # picture: true when the subtitle colour shows in the rectangle and little elsewhere
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_ppm
(w, h), px = read_ppm(sys.argv[1])
def pink(i):
    return abs(px[i] - 250) <= 12 and abs(px[i + 1] - 130) <= 12 and abs(px[i + 2] - 235) <= 12
x0, x1, y0, y1 = w * 112 // 1024, w * 912 // 1024, h * 640 // 768, h * 740 // 768
inside = sum(pink((y * w + x) * 3) for y in range(y0, y1) for x in range(x0, x1))
outside = sum(pink(i) for i in range(0, w * h * 3, 3)) - inside
print("subtitle pixels: %d inside, %d outside" % (inside, outside))
sys.exit(0 if inside >= 30 and outside * 10 <= inside else 1)
PY
}
subtitle_seen=0
for ((i = 0; i < 80; i++)); do
  grab_after subtitle
  if subtitle_in_box "$work/grabs/subtitle.ppm" >"$work/subtitle.txt" 2>&1; then subtitle_seen=1; break; fi
  sleep 0.3
done
cat "$work/subtitle.txt"
((subtitle_seen)) || fail "no guard's subtitle in the subtitle rectangle"
# The yard's UI script hears that talk phrase by phrase: each guard's line, then the talk's end.
for line in "yard ui: guard a's line heard" "yard ui: guard b's line heard" "yard ui: the guards' talk ended"; do
  wait_for "$work/yard.log" "^$line\$" 30 || fail "the yard's dialog trigger did not log '$line'"
done
type_line underscore s h o w underscore s u b t i t l e s space 0
type_line g a m e s a v e space h u d
# The write waits five seconds of game time past the packing: a slow machine's frames take long.
wait_for "$work/yard.log" 'content_open: Ulmar_hud \[write\]' 90 || fail "the save hud was not written"
sleep 1
type_line g a m e l o a d space h u d
wait_for "$work/yard.log" '~~~> POP PAUSE - REASON \[gameload\]' 40 || fail "the load of hud did not end"
grep -qaF '! Failed to load save' "$work/yard.log" && fail "the save hud did not load"
grep -qaF '! load: active record [hud_manager]' "$work/yard.log" && fail "the HUD's saved state was refused"
grep -qaF '! load: active record [subtitle_manager]' "$work/yard.log" && fail "the subtitles' saved state was refused"
grep -qaF '* [ui] subtitles restored: hint ""' "$work/yard.log" || fail "the save hud did not carry the subtitles' state"
grep -qaF '! [ui] subtitles' "$work/yard.log" && fail "the subtitles refused something: $(grep -aF '! [ui] subtitles' "$work/yard.log")"
# The yard's texts: the hint "$hint_walk" in its box (312, 560, 400 x 40 of the 1024 x 768 space)
# shows its dark blue frame, its text in the hint's colour (255, 220, 120) and the "forward" key's name in the key
# names' white, but only with the game's interface on; the sign's label hangs on its "text_bone"
# and is drawn with the scene; the flat text shows and, its three seconds over, goes. A save keeps
# the hint and the label: the load shows the hint again and hangs the label on its point.
hint_box() {  # picture: the hint colour's and the white pixels in the hint's box, and the hint colour's outside
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want, d=40):
    return all(abs(a - b) <= d for a, b in zip(c, want))
inside = [at(x, y) for x in range(312, 712) for y in range(552, 628)]
text = sum(near(c, (255, 220, 120)) for c in inside)
key = sum(min(c) >= 225 for c in inside)
frame = sum(max(c[0], c[1]) <= 50 and c[2] - max(c[0], c[1]) >= 40 for c in inside)
outside = sum(near(at(x, y), (255, 220, 120)) for x in range(0, 1024, 2) for y in range(440, 540, 2))
print(text, key, frame, outside)
PY
}
wait_hint_box() {  # name
  local i text key frame outside
  for ((i = 0; i < 60; i++)); do
    grab_after "$1"
    read -r text key frame outside <<<"$(hint_box "$work/grabs/$1.ppm")"
    ((text >= 40 && key >= 10 && frame >= 400 && outside == 0)) && return 0
    sleep 0.25
  done
  fail "$1: the hint's box shows $text text, $key key and $frame frame pixels ($outside of its colour above it)"
}
# Without the game's interface the script shows no hint (its label is listed all the same).
type_line s h o w underscore g a m e underscore u i space 0
type_line v s underscore s i g n a l space y a r d underscore t e x t s
wait_for "$work/yard.log" '^\* \[ui\] world text "\$yard_sign_text" on ' 20 || fail "the yard's texts did not run"
grep -qaF '* [hint] $hint_walk shown' "$work/yard.log" && fail "a hint was shown with show_game_ui 0"
# (Once the console has slid away from the box.)
for ((i = 0; i < 40; i++)); do
  grab_after texts_bare
  read -r text key frame outside <<<"$(hint_box "$work/grabs/texts_bare.ppm")"
  ((text == 0 && frame < 100)) && break
  sleep 0.25
done
((text == 0 && frame < 100)) || fail "the hint's box holds $text text and $frame frame pixels with show_game_ui 0"
# With subtitles on again for it, the sign's speech line shows its subtitle in the rectangle; off
# once more, the rectangle empties before the pictures that follow.
type_line s h o w underscore g a m e underscore u i space 1
type_line underscore s h o w underscore s u b t i t l e s space 1
type_line v s underscore s i g n a l space y a r d underscore t e x t s
wait_for "$work/yard.log" '^\* \[hint\] \$hint_walk shown$' 20 || fail "the yard's texts showed no hint"
wait_for "$work/yard.log" '^\* \[ui\] subtitle "yard\\texts_line" for [0-9]+ ms$' 20 || fail "the sign's speech line showed no subtitle"
subtitle_seen=0
for ((i = 0; i < 40; i++)); do
  grab_after texts_line
  if subtitle_in_box "$work/grabs/texts_line.ppm" >"$work/subtitle.txt" 2>&1; then subtitle_seen=1; break; fi
  sleep 0.2
done
((subtitle_seen)) || fail "the sign's speech line: $(cat "$work/subtitle.txt")"
wait_hint_box texts_hint
type_line underscore s h o w underscore s u b t i t l e s space 0
for ((i = 0; i < 40; i++)); do
  grab_after texts_quiet
  subtitle_in_box "$work/grabs/texts_quiet.ppm" >"$work/subtitle.txt" 2>&1 || break
  sleep 0.25
done
wait_for "$work/yard.log" '^\* \[ui\] world text "\$yard_sign_text" on "text_bone" \(point [0-9]+\)$' 20 ||
  fail "the sign's label did not find its point: $(grep -a '\[ui\] world text ' "$work/yard.log" | tail -1)"
wait_for "$work/yard.log" '^\* \[ui\] world texts: [1-9][0-9]* drawn in pass 0$' 20 || fail "the sign's label was not drawn"
# The label "Yard" in white over the sign, left of the centre of the start's view.
label_pixels() {  # picture: the white pixels left of the centre at the sign's height
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
print(sum(min(at(x, y)) >= 225 for x in range(150, 470) for y in range(380, 520)))
PY
}
before=$(label_pixels "$work/grabs/subtitle.ppm")
((before < 10)) || fail "white where the sign's label goes before it was shown: $before"
for ((i = 0; i < 40; i++)); do
  grab_after texts_label
  white=$(label_pixels "$work/grabs/texts_label.ppm")
  ((white >= 30)) && break
  sleep 0.25
done
((white >= 30)) || fail "no label over the sign: $white white pixels"
wait_for "$work/yard.log" "^\\* \\[hud\\] text shown: 'Mind the crates' nick ''\$" 20 || fail "the flat text was not shown"
wait_for "$work/yard.log" '^yard texts: the flat text is gone$' 30 || fail "the flat text did not go after its time"
# The lasting text, the list's first value, the board's score (none counted without a statistics
# service) and the view's dust came with it.
for line in "* [hud] text shown: 'Stay on the path' nick ''" "* [hud] text shown: 'Crates ahead' nick ''" \
  '* [ui] world text "0 points" on "" (point -1)' '* [hud] overlay particles [hud\wipe] started, kind 2, no owner' \
  'yard texts: the view'"'"'s dust started'; do
  grep -qaxF "$line" "$work/yard.log" || fail "the yard's texts lack: $line"
done
# The stop of the controlled kinds spares the dust (its kind is no controlled one); the shop's
# rifle shows its price, a number.
grep -qaE '^\* \[hud\] overlay particles of kind 254 stopped: 0 of [1-9][0-9]*$' "$work/yard.log" ||
  fail "the stop of the controlled kinds did not spare the dust: $(grep -aF 'kind 254 stopped' "$work/yard.log")"
grep -qaE '^\* \[ui\] world text "[1-9][0-9]*" on "" \(point -1\)$' "$work/yard.log" ||
  fail "the shop's rifle shows no price: $(grep -aF '* [ui] world text ' "$work/yard.log" | sort -u)"
grep -qaxF 'yard texts: the lasting text is off' "$work/yard.log" && fail "the lasting text ended before its signal"
type_line g a m e s a v e space t e x t s
wait_for "$work/yard.log" 'content_open: Ulmar_texts \[write\]' 90 || fail "the save texts was not written"
sleep 1
loads=$(count_matching "$work/yard.log" '~~~> POP PAUSE - REASON \[gameload\]')
label_line='^\* \[ui\] world text "\$yard_sign_text" on "text_bone" \(point [0-9]+\)$'
labels=$(count_matching "$work/yard.log" "$label_line")
type_line g a m e l o a d space t e x t s
wait_more "$work/yard.log" '~~~> POP PAUSE - REASON \[gameload\]' "$loads" 40 || fail "the load of texts did not end"
grep -qaF '! Failed to load save' "$work/yard.log" && fail "the save texts did not load"
grep -qaF '* [ui] subtitles restored: hint "$hint_walk"' "$work/yard.log" || fail "the save texts lost the hint"
grep -qaF '! [ui] subtitles' "$work/yard.log" && fail "the subtitles refused something: $(grep -aF '! [ui] subtitles' "$work/yard.log")"
wait_hint_box texts_hint_loaded
wait_more "$work/yard.log" "$label_line" "$labels" 20 || fail "the loaded sign's label did not find its point again"
# Taken down, the hint fades out and its colour leaves the box.
type_line v s underscore s i g n a l space y a r d underscore t e x t s underscore o f f
wait_for "$work/yard.log" '^\* \[hint\] \$hint_walk faded out$' 20 || fail "the hint did not fade out"
wait_for "$work/yard.log" '^yard texts: the lasting text is off$' 10 || fail "the lasting text did not end on its signal"
wait_for "$work/yard.log" '^\* \[hud\] overlay particles wiped: [0-9]+$' 10 || fail "the texts' signal wiped no effects"
# The sign's menu: its signal places "yard_sign_menu" on the board's corners (0.8 x 0.6 m), where
# its magenta draws with the scene; a click through it picks the board under the pointer and
# presses the menu's button there, and the other signal closes it.
sign_magenta() {  # picture: the menu magenta's pixels and their middle, in the picture's own pixels
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_ppm
(w, h), px = read_ppm(sys.argv[1])
n = sx = sy = 0
# Above the subtitle rectangle (from 640 of 768 down): a speech line still fading there is pink too.
for y in range(h * 640 // 768):
    for x in range(w):
        r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
        # Its hue whatever its alpha: an open console halves the menus' alpha.
        if r - g >= 60 and b - g >= 60 and abs(r - b) <= 50:
            n, sx, sy = n + 1, sx + x, sy + y
print(n, sx // n if n else 0, sy // n if n else 0)
PY
}
read -r magenta _ _ <<<"$(sign_magenta "$work/grabs/texts_label.ppm")"
((magenta < 50)) || fail "the menu's magenta shows before the sign's menu was placed: $magenta"
type_line v s underscore s i g n a l space y a r d underscore s i g n
wait_for "$work/yard.log" '^\* \[ui\] menu \[yard_sign_menu\] placed on its object: 0\.80 x 0\.60$' 20 ||
  fail "the sign's menu was not placed on the board: $(grep -a 'yard_sign_menu' "$work/yard.log" | tail -2)"
for ((i = 0; i < 40; i++)); do
  grab_after sign_menu
  read -r magenta gx gy <<<"$(sign_magenta "$work/grabs/sign_menu.ppm")"
  ((magenta >= 500)) && break
  sleep 0.25
done
((magenta >= 500)) || fail "the sign's menu drew $magenta magenta pixels over the board: $(grep -anE 'yard_sign|[Mm]enu \[|PAUSE|\^' "$work/yard.log" | tail -8)"
"$x_keys" -m "$gx,$gy" "Orvel Nivra" Pointer_Button1 || fail "no click on the sign's menu"
wait_for "$work/yard.log" '^\* \[ui\] menu \[yard_sign_menu\] points at yard_sign ' 20 ||
  fail "the click through the sign's menu picked no board: $(grep -a 'points at' "$work/yard.log" | tail -1)"
# The level hears what the player points at, and the cursor took the depth of the board's plane.
wait_for "$work/yard.log" '^\* \[level\] yard_player points at yard_sign \(flag 0\)$' 20 ||
  fail "the level was not told of the board: $(grep -a 'points at' "$work/yard.log" | tail -2)"
grep -aqE '^\* \[hud\] cursor at the menu plane.s depth [0-9]+\.[0-9]+$' "$work/yard.log" ||
  fail "the cursor took no depth from the sign's menu: $(grep -a 'cursor at' "$work/yard.log" | tail -1)"
# The click lands on the menu's button too, found through the board's plane: it runs its command.
wait_for "$work/yard.log" "^yard texts: the sign's button pressed$" 20 || fail "the sign's button did not take the click"
type_line v s underscore s i g n a l space y a r d underscore s i g n underscore o f f
wait_for "$work/yard.log" '^Deactivate menu \[yard_sign_menu\]$' 20 || fail "the sign's menu did not close"
wait_for "$work/yard.log" '^\* \[level\] event 16 with yard_player$' 20 ||
  fail "the menu on the board closed without the level's event 16"
# The revolver rounds on the floor at (-5, 0, -4), ahead and right of the player's start
# (-7, 0, -6): looked down at from a step nearer ("player_place", so that the run's length does not
# hang on how far a key press walks on a slow machine), they become the use target, and the use hint
# shows the "take" icon right of the centre with its text beside it in the hint's colour;
# "g_quick_hints 0" leaves the icon alone.
# shellcheck source=e2e_rests.sh
source "$(dirname "$0")/e2e_rests.sh"
log="$work/yard.log"
rest_after "$log" 0 20 >/dev/null || fail "the player logged no rest"
type_line p l a y e r underscore p l a c e space minus 6 period 5 4 5 space 0 period 0 2 5 space minus 5 period 5 5
wait_for "$log" '^\* \[player\] placed at -6\.545 0\.025 -5\.550$' 20 || fail "player_place did not place the player"
grep -qaE '^\* \[hud\] view moved [0-9]+\.[0-9]+ m by a teleport$' "$log" || fail "the HUD did not hear of the teleport"
# A rest the load logged may come after the command; the one at the new place follows.
last_rest() { grep -aE '^\* \[player\] rests at ' "$log" | tail -1 |
  sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+), heading ([-0-9.]+), pitch ([-0-9.]+)$/\1 \2 \3 \4 \5/'; }
for ((i = 0; i < 300; i++)); do
  pose=$(last_rest)
  [[ $pose == "-6.545 "*" -5.550 "* ]] && break
  sleep 0.1
done
[[ $pose == "-6.545 "*" -5.550 "* ]] || fail "the player rests at $pose, not where placed"
# The mouse turns the view (0.09 degrees a count across, 0.05 up and down, the pitch growing
# downwards) until it rests within two degrees of the heading and pitch; a motion a busy frame
# missed is made again from where the view rests.
turn_to() {  # heading pitch what
  local try dx dz n
  for try in 1 2 3; do
    read -r dx dz <<<"$(awk -v p="$pose" -v h="$1" -v v="$2" 'BEGIN { split(p, q); d = h - q[4]
      while (d > 180) d -= 360; while (d < -180) d += 360; printf "%.0f %.0f", d / 0.09, (v - q[5]) / 0.05 }')"
    n=$(rest_count "$log")
    "$x_keys" -r "$dx,$dz" "Orvel Nivra" || fail "the mouse did not move"
    pose=$(rest_after "$log" "$n" 30) || pose=$(last_rest)
    awk -v p="$pose" -v h="$1" -v v="$2" 'BEGIN { split(p, q); d = h - q[4]; while (d > 180) d -= 360
      while (d < -180) d += 360; exit !(d < 2 && d > -2 && q[5] - v < 2 && v - q[5] < 2) }' && return 0
  done
  fail "the view did not turn to $3: $pose"
}
turn_to 45 32 "the rounds"
# The first-person items lag the turn by their inertia and come back in front of the view.
wait_for "$log" '^\* \[hud\] items followed a turn, [0-9]+\.[0-9] degrees behind at most$' 20 ||
  fail "the held rifle did not lag the turn and come back"
lag=$(grep -aE '^\* \[hud\] items followed a turn, ' "$log" | tail -1 | sed -E 's/.*turn, ([0-9.]+) degrees.*/\1/')
awk -v d="$lag" 'BEGIN { exit !(d > 2 && d < 90) }' || fail "the held rifle lagged the turn by $lag degrees"
# The target follows the view after a short delay.
last_target() { grep -a '^\* \[player\] use target ' "$log" | tail -1; }
found=""
for ((i = 0; i < 100; i++)); do
  [[ $(last_target) == "* [player] use target 'yard_ammo_revolver'" ]] && { found=1; break; }
  sleep 0.1
done
[[ -n $found ]] || fail "the rounds did not become the use target: $(grep -a '\[player\] use target' "$log" | tail -2)"
# The icon's blue (48, 160, 255) right of the centre (32 x 32 at x 536, y 368 of 1024 x 768), the
# hint's text (255, 220, 120) right of it.
use_hint() {  # picture: the icon's and the text's pixels
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def near(c, want, d=40):
    return all(abs(a - b) <= d for a, b in zip(c, want))
icon = sum(near(at(x, y), (48, 160, 255)) for x in range(530, 576) for y in range(362, 406))
text = sum(near(at(x, y), (255, 220, 120)) for x in range(572, 1000, 2) for y in range(340, 430, 2))
print(icon, text)
PY
}
wait_hint() {  # name: until the icon shows, with text ("text") or without ("alone")
  local i icon text
  for ((i = 0; i < 60; i++)); do
    grab_after "$1"
    read -r icon text <<<"$(use_hint "$work/grabs/$1.ppm")"
    if ((icon >= 200)); then
      [[ $2 == text ]] && ((text >= 20)) && return 0
      [[ $2 == alone ]] && ((text == 0)) && return 0
    fi
    sleep 0.25
  done
  fail "$1: the use hint shows $icon icon and $text text pixels ($2 expected)"
}
wait_hint use_hint text
type_line g underscore q u i c k underscore h i n t s space 0
wait_for "$log" '^\^g_quick_hints 0' 20 || fail "g_quick_hints 0 was not run"
wait_hint use_hint_alone alone
# The use key takes the rounds: the HUD's pickup sound plays.
for ((i = 0; i < 3; i++)); do
  "$x_keys" "Orvel Nivra" e || fail "no use key"
  wait_for "$log" '^\* \[hud\] ammunition taken: [1-9][0-9]*$' 10 && break
done
grep -qaE '^\* \[hud\] ammunition taken: [1-9][0-9]*$' "$log" || fail "the use key took no rounds: $(last_target)"
wait_for "$log" '^\* \[hud\] sound \[take_ammo_default\] playing$' 10 || fail "the pickup's sound did not play"
# The rounds' notice at the right edge above the weapon box's place (150 x 40 at x 854, y 554 of
# 1024 x 768): "+" at 0.45 of its width and the count right-aligned at 0.9, in the notices' orange
# (255, 160, 0); nothing orange there before the pickup. It shows a tenth of a second after the
# pickup for 2 s of game time.
notice() {  # picture: the orange pixels of the plus and of the count
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def orange(c):
    return c[0] >= 200 and 100 <= c[1] <= 200 and c[2] <= 70
plus = sum(orange(at(x, y)) for x in range(906, 938) for y in range(556, 594))
count = sum(orange(at(x, y)) for x in range(940, 992) for y in range(556, 594))
print(plus, count)
PY
}
read -r plus count <<<"$(notice "$work/grabs/use_hint_alone.ppm")"
((plus == 0 && count == 0)) || fail "orange where the pickup notice goes before any pickup: $plus, $count"
wait_for "$log" '^\* \[hud\] pickup notices: 1 shown, newest \+[1-9][0-9]*$' 20 || fail "no pickup notice was drawn"
found=""
for ((i = 0; i < 12; i++)); do
  grab_after notice
  read -r plus count <<<"$(notice "$work/grabs/notice.ppm")"
  ((plus >= 4 && count >= 8)) && { found=1; break; }
done
[[ -n $found ]] || fail "no pickup notice at the right edge: $plus plus and $count count pixels"
# The reload key shows the ammunition box at the right edge below the weapon box's place (200 x 40
# at x 804, y 670 of 1024 x 768): the magazine icon at 0.075 of its width, the loaded count centred
# at 0.25 and the carried one at 0.625, all in white; nothing white there before the key.
ammo_box() {  # picture: the white pixels of the magazine, the loaded count and the carried count
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def white(c):
    return min(c) >= 225
def count(x0, x1):
    return sum(white(at(x, y)) for x in range(x0, x1) for y in range(674, 707))
print(count(820, 832), count(840, 868), count(913, 945))
PY
}
quick_box() {  # picture: the white pixels of the quick item box
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
print(sum(min(at(x, y)) >= 225 for x in range(724, 797) for y in range(674, 707)))
PY
}
read -r mag loaded carried <<<"$(ammo_box "$work/grabs/notice.ppm")"
((mag + loaded + carried == 0)) || fail "white where the ammunition box goes before the reload key: $mag, $loaded, $carried"
"$x_keys" "Orvel Nivra" r || fail "no reload key"
wait_for "$log" '^\* \[hud\] ammunition box: [0-9]+ loaded, [0-9]+ carried, [0-9]+ pieces$' 20 ||
  fail "the reload key showed no ammunition box"
found=""
for ((i = 0; i < 12; i++)); do
  grab_after ammo_box
  read -r mag loaded carried <<<"$(ammo_box "$work/grabs/ammo_box.ppm")"
  ((mag >= 40 && loaded >= 20 && carried >= 10)) && { found=1; break; }
done
[[ -n $found ]] || fail "no ammunition box at the right edge: $mag magazine, $loaded loaded and $carried carried pixels"
# The medical kit's key shows the info table's kit entry alone at the bottom left (its frame at
# x 40, y 500, 300 x 40 of 1024 x 768): the kit count right of its icon in the table's yellow, red
# when no kit is carried.
kit_entry() {  # picture: the yellow and the red pixels of the kit's count
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
box = [at(x, y) for x in range(108, 170) for y in range(504, 538)]
print(sum(c[0] >= 200 and c[1] >= 200 and c[2] <= 80 for c in box),
      sum(c[0] >= 170 and c[1] <= 60 and c[2] <= 60 for c in box))
PY
}
read -r yellow red <<<"$(kit_entry "$work/grabs/ammo_box.ppm")"
((yellow + red == 0)) || fail "the kit's colours where its entry goes before the kit key: $yellow, $red"
"$x_keys" "Orvel Nivra" q || fail "no kit key"
wait_for "$log" '^\* \[hud\] info table: flags 1, [0-9]+ kits, filter [0-9][0-9]:[0-9][0-9]$' 20 ||
  fail "the kit key reached no info table"
kits=$(grep -aE '^\* \[hud\] info table: flags 1, ' "$log" | tail -1 | sed -E 's/.*flags 1, ([0-9]+) kits.*/\1/')
found=""
for ((i = 0; i < 12; i++)); do
  grab_after kit_entry
  read -r yellow red <<<"$(kit_entry "$work/grabs/kit_entry.ppm")"
  if ((kits > 0)); then ((yellow >= 15)) && { found=1; break; }; else ((red >= 15)) && { found=1; break; }; fi
done
[[ -n $found ]] || fail "no kit entry ($kits kits) at the bottom left: $yellow yellow and $red red pixels"
# Held for two seconds, the weapons key opens the selection screen although the player carries a
# charger with room to pump: the blue bands slid in at the top and the bottom (rows 0 to 160 and
# 608 to 768 of 1024 x 768), the ribbon's slot frames on the top band, the rifle's at the right under
# the yellow selector, and the info table's kit count in its yellow; its open and close sounds
# play. The first weapon key then chooses the revolver's slot, and letting the weapons key go takes
# it: the weapon box shows its slot.
selection() {  # picture: the blue of the two bands, the light of the slots, the kit count's yellow
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def blue(c):
    return c[0] <= 40 and c[1] <= 40 and c[2] >= 120
top = sum(blue(at(x, y)) for x in range(0, 1024, 8) for y in range(4, 36, 4))
bottom = sum(blue(at(x, y)) for x in range(0, 1024, 8) for y in range(620, 764, 8))
def yellow(c):
    return c[0] >= 200 and c[1] >= 200 and c[2] <= 80
slots = sum(c[0] >= 80 and c[1] >= 80 for c in (at(x, y) for x in range(0, 1024, 4) for y in range(44, 136, 4)))
# The slot of the rifle in hand, the ribbon's first at the right, under the yellow selector.
held = sum(yellow(at(x, y)) for x in range(640, 1000, 4) for y in range(44, 136, 4))
kit = sum(yellow(at(x, y)) for x in range(108, 170) for y in range(504, 538))
# The quick switcher's mouse icon in its light blue (160, 160, 255) at the cross's centre.
cross = sum(abs(c[0] - 160) <= 30 and abs(c[1] - 160) <= 30 and c[2] >= 220
            for c in (at(x, y) for x in range(834, 867) for y in range(364, 397)))
# The ammunition ribbon's slot of the rounds the rifle fires, below the table's row left of the
# gold slot: its frame's (64, 64, 160), lit as the loaded type.
ribbon = sum(c == (64, 64, 160) for c in (at(x, y) for x in range(400, 520, 2) for y in range(530, 590, 2)))
print(top, bottom, slots, held, kit, cross, ribbon)
PY
}
read -r _ _ _ _ _ _ ribbon <<<"$(selection "$work/grabs/kit_entry.ppm")"
((ribbon == 0)) || fail "the ammunition ribbon's colour before the selection screen opened: $ribbon"
"$x_keys" -d "Orvel Nivra" Tab || fail "no weapons key held"
wait_for "$log" '^\* \[hud\] weapon selection opened$' 20 || { "$x_keys" -u "Orvel Nivra" Tab
  fail "the held weapons key opened no selection screen: $(grep -a '\[hud\]' "$log" | tail -3)"; }
wait_for "$log" '^\* \[hud\] weapon selection: [1-9][0-9]* pieces drawn$' 20 || { "$x_keys" -u "Orvel Nivra" Tab
  fail "the selection screen drew nothing"; }
grep -qaF '* [hud] sound [ui\weapons_open] playing' "$log" || { "$x_keys" -u "Orvel Nivra" Tab
  fail "the selection screen opened without its sound"; }
# The pad's reload button ("x_b") changes the ammunition while the screen is open.
grep -qaE '^\* \[hud\] reload key 268 bound to 31, was [0-9]+$' "$log" || { "$x_keys" -u "Orvel Nivra" Tab
  fail "the open screen did not take the reload button"; }
sleep 2
found=""
for ((i = 0; i < 12; i++)); do
  grab_after selection
  read -r top bottom slots held kit cross ribbon <<<"$(selection "$work/grabs/selection.ppm")"
  ((top >= 800 && bottom >= 1200 && slots >= 300 && held >= 100 && (kits == 0 || kit >= 15) && cross >= 200 &&
    ribbon >= 300)) &&
    { found=1; break; }
done
[[ -n $found ]] || { "$x_keys" -u "Orvel Nivra" Tab
  fail "no selection screen: $top top and $bottom bottom band, $slots slot ($held held), $kit kit ($kits kits), $cross switcher and $ribbon ammunition ribbon pixels"; }
# The ribbon's slots hold their weapons' previews: the rifle's grey model over the yellow of the
# slot in hand, where neither the band nor the selector is grey.
previews() {  # picture: the grey pixels in the held slot
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def grey(c):
    return max(c) - min(c) <= 20 and 50 <= c[0] <= 235
print(sum(grey(at(x, y)) for x in range(672, 912, 2) for y in range(40, 136, 2)))
PY
}
grey=$(previews "$work/grabs/selection.ppm")
grep -qaE '^\* \[hud\] weapon selection: [1-9] weapon previews$' "$log" && ((grey >= 150)) ||
  { "$x_keys" -u "Orvel Nivra" Tab; fail "the held slot shows no weapon preview: $grey grey pixels"; }
grep -qaE '^\* \[hud\] ammunition ribbon: [1-9][0-9]* pieces drawn$' "$log" ||
  { "$x_keys" -u "Orvel Nivra" Tab; fail "the open screen drew no ammunition ribbon"; }
# Beside the golden rounds' slot the reload hint: the reload key's glyph and its text.
grep -qaE '^\* \[hud\] reload hint: [1-9][0-9]* runs ".*change rounds"$' "$log" ||
  { "$x_keys" -u "Orvel Nivra" Tab; fail "the open screen drew no reload hint: $(grep -a 'reload hint' "$log" | tail -2)"; }
grep -qaE '^\* \[hud\] quick switcher: 4 entries, kind [0-9]+ active, [1-9][0-9]* pieces drawn$' "$log" ||
  { "$x_keys" -u "Orvel Nivra" Tab; fail "the open screen drew no quick switcher: $(grep -a 'quick switcher' "$log" | tail -2)"; }
# A flick of the mouse to the right on the open screen takes the switcher's right entry, the kits,
# as the quick item (an empty one only blinks).
"$x_keys" -r "80,0" "Orvel Nivra" || fail "the mouse did not move"
if ((kits > 0)); then
  wait_for "$log" '^\* \[hud\] quick switcher: kind 7 chosen$' 20 || { "$x_keys" -u "Orvel Nivra" Tab
    fail "the mouse took no quick item on the open screen: $(grep -a '\[hud\] quick' "$log" | tail -2)"; }
  # The switch holds the screen's keys back for the switcher's 400 ms.
  sleep 0.6
fi
"$x_keys" "Orvel Nivra" 1 || fail "no first weapon key"
wait_for "$log" '^\* \[hud\] weapon selection: slot 2, kind 1 chosen$' 20 || { "$x_keys" -u "Orvel Nivra" Tab
  fail "the first weapon key chose no slot on the open screen: $(grep -a '\[hud\]' "$log" | tail -3)"; }
# The reload key on the open screen is the ammunition ribbon's: the rifle in hand asks for the
# golden rounds the player carries (the keys wait while the chosen slot grows: pressed again).
changed=""
for ((try = 0; try < 5; try++)); do
  "$x_keys" "Orvel Nivra" r || fail "no reload key"
  wait_for "$log" '^\* \[hud\] reload key: the held weapon changes its ammunition$' 4 && { changed=1; break; }
done
[[ -n $changed ]] || { "$x_keys" -u "Orvel Nivra" Tab; fail "the reload key on the open screen changed no ammunition"; }
wait_for "$log" '^\* \[weapon\] [a-z_0-9]+: rounds 0 -> 1 \(golden rounds asked for\)$' 20 || { "$x_keys" -u "Orvel Nivra" Tab
  fail "the rifle did not ask for its golden rounds: $(grep -a 'rounds [0-9] ->' "$log" | tail -2)"; }
"$x_keys" -u "Orvel Nivra" Tab || fail "the weapons key was not let go"
wait_for "$log" '^\* \[hud\] weapon selection closed, kind 1 taken$' 20 ||
  fail "letting the weapons key go took no weapon: $(grep -a '\[hud\] weapon selection' "$log" | tail -2)"
wait_for "$log" '^\* \[hud\] weapon selection: 0 pieces drawn$' 20 || fail "the selection screen stayed"
grep -qaF '* [hud] sound [ui\weapons_close] playing' "$log" || fail "the selection screen closed without its sound"
was=$(grep -aE '^\* \[hud\] reload key 268 bound to 31, was ' "$log" | tail -1 | sed -E 's/.*was //')
grep -qaF "* [hud] reload key 268 given back $was" "$log" || fail "the reload button did not get its binding $was back"
if ((kits > 0)); then
  wait_for "$log" '^\* \[hud\] quick item box: kind 7, [1-9][0-9]* carried, [1-9][0-9]* pieces$' 20 ||
    fail "the kits taken as the quick item showed no quick item box"
  # The box left of the ammunition box (80 x 40 at x 718, y 670 of 1024 x 768): the kits' icon and
  # their count in white, where nothing white was before.
  found=""
  for ((i = 0; i < 12; i++)); do
    grab_after quick_box
    read -r quick before <<<"$(quick_box "$work/grabs/quick_box.ppm") $(quick_box "$work/grabs/notice.ppm")"
    ((quick >= 100 && before == 0)) && { found=1; break; }
  done
  [[ -n $found ]] || fail "no quick item box left of the ammunition box: $quick white pixels, $before before"
fi
wait_for "$log" '^\* \[weapon\] yard_player_revolver: state 12 \(e_showing\) -> 0 \(e_idle\)$' 20 ||
  fail "the chosen revolver did not come into the hands"
# The revolver taken over the rifle shows the weapon box with the revolver's slot in its frame.
wait_for "$log" '^\* \[hud\] weapon box: kind 1, 2 pieces$' 20 || fail "the revolver taken showed no weapon box"
wait_for "$log" '^\* \[hud\] weapon box: preview of kind 1$' 20 || fail "the weapon box showed no preview of the revolver"
# A wound from behind the player ("npc_hit" deals it along the player's own heading): the damage
# marker's red below the centre, at 0.3 of the height (nothing of it above), the blood on the
# view's overlay queue and one of the hit shakes on the camera.
marker() {  # picture: the marker's red pixels below and above the centre
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
def red(c):
    return c[0] >= 170 and c[1] <= 90 and c[2] <= 90
below = sum(red(at(x, y)) for x in range(452, 572) for y in range(570, 660))
above = sum(red(at(x, y)) for x in range(452, 572) for y in range(108, 198))
print(below, above)
PY
}
grab_after no_marker
read -r below above <<<"$(marker "$work/grabs/no_marker.ppm")"
((below == 0 && above == 0)) || fail "red where the damage marker goes before any hit: $below below, $above above"
found=""
for ((try = 0; try < 4; try++)); do
  [[ -n $found ]] && break
  n=$(grep -caF '* [hud] damage marker: type 3, ' "$log")
  type_line n p c underscore h i t space y a r d underscore p l a y e r space 0 period 1 space p l a i n
  for ((i = 0; i < 100 && $(grep -caF '* [hud] damage marker: type 3, ' "$log") == n; i++)); do sleep 0.1; done
  (($(grep -caF '* [hud] damage marker: type 3, ' "$log") > n)) || continue
  # Without a living source the marker lasts half its 2.5 s.
  for ((i = 0; i < 8; i++)); do
    grab_after marker
    read -r below above <<<"$(marker "$work/grabs/marker.ppm")"
    ((below >= 40 && above == 0)) && { found=1; break; }
  done
done
[[ -n $found ]] || fail "no damage marker below the centre for the hit from behind: $below below, $above above"
grep -qaF '* [hud] overlay particles [hud\blood] started, kind 0' "$log" || fail "the hit put no blood on the view"
grep -qaE '^\[[0-9]+\] start track \[hit_shake_[01]\]' "$log" || fail "the hit did not shake the camera"
grep -qaF 'cannot create particles [hud\' "$log" && fail "the HUD's particles are missing"
# The pad's devices popup: held on the left shoulder it opens with the preset's eight items and,
# after its delay, draws its two clusters; the d-pad's up is the gas mask's while it is open; let
# go, it fades out.
clusters() {  # picture before, picture now: pixels changed around the left and the right cluster
  E2E_TESTS="$(dirname "$0")" python3 - "$1" "$2" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
a, b = menu_pixels(sys.argv[1]), menu_pixels(sys.argv[2])
def changed(cx, cy):
    return sum(max(abs(p - q) for p, q in zip(a(x, y), b(x, y))) > 40
               for x in range(cx - 70, cx + 70, 2) for y in range(cy - 70, cy + 70, 2))
print(changed(300, 540), changed(724, 540))
PY
}
sleep 2
grab_after popup_before
printf 'press leftshoulder\n' >>"$pad"
wait_for "$log" '^\* \[hud\] devices popup: open, 8 items$' 20 || fail "the left shoulder opened no devices popup"
wait_for "$log" '^\* \[hud\] devices popup: shown$' 20 || fail "the devices popup was not shown after its delay"
wait_for "$log" '^\* \[hud\] devices popup: [1-9][0-9]* pieces drawn' 20 || fail "the devices popup drew nothing"
found=""
for ((i = 0; i < 8; i++)); do
  grab_after popup_open
  read -r left right <<<"$(clusters "$work/grabs/popup_before.ppm" "$work/grabs/popup_open.ppm")"
  ((left >= 150 && right >= 150)) && { found=1; break; }
done
[[ -n $found ]] || fail "no popup clusters around the d-pad and the buttons: $left and $right pixels changed"
printf 'press dpup\nrelease dpup\n' >>"$pad"
wait_for "$log" '^\* \[hud\] devices popup: press of action [0-9]+ is action 42$' 20 ||
  fail "the d-pad's up was not the gas mask's in the popup: $(grep -a 'devices popup' "$log" | tail -3)"
wait_for "$log" '^\* \[hud\] devices popup: release of action [0-9]+ is action 42$' 20 ||
  fail "the d-pad's up was let go untranslated"
printf 'release leftshoulder\n' >>"$pad"
wait_for "$log" '^\* \[hud\] devices popup: closed$' 20 || fail "letting the shoulder go did not close the popup"
wait_for "$log" '^\* \[hud\] devices popup: 0 pieces drawn' 20 || fail "the closed popup did not fade out"
# The scripts' "attach to HUD": the signal hangs the yard's stick of dynamite on the held weapon's
# muzzle, in front of the view, until the other signal lets it go.
type_line v s underscore s i g n a l space h u d underscore t a g
wait_for "$log" '^\* \[hud\] object \[yard_hud_tag\] carried at \[wpn_fire\]$' 20 ||
  fail "the script did not hang the tag on the HUD"
wait_for "$log" '^\* \[hud\] object \[yard_hud_tag\] placed [0-9]+\.[0-9]+ m from the view$' 20 ||
  fail "the tag was not placed at the weapon's muzzle"
away=$(grep -aE '^\* \[hud\] object \[yard_hud_tag\] placed ' "$log" | tail -1 | sed -E 's/.* placed ([0-9.]+) m.*/\1/')
awk -v d="$away" 'BEGIN { exit !(d > 0.2 && d < 1.5) }' || fail "the tag hangs $away m from the view, not at the muzzle"
type_line v s underscore s i g n a l space h u d underscore t a g underscore o f f
wait_for "$log" '^\* \[hud\] object \[yard_hud_tag\] let go$' 20 || fail "the other signal did not let the tag go"
# The yard's weapon shop: its zone switches the trade trigger on, which opens the HUD's trade
# window (its dark brown top background across the top half, the money panel at the top right),
# the HUD's weapon background its listener; the close key fires the window's level event, closes
# it and ends the trade.
# The second number counts the band's rows that are the background across more than half their
# width: the window's flat background fills whole rows, where the scene's own dark brown (the
# shadowed floor at the lowest quality) only patches a few.
shop_band() {  # picture: how many pixels of the top band, left of the money panel, are the background's; its wide rows
  E2E_TESTS="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
xs = range(20, 800, 8)
hits = [(x, y) for x in xs for y in range(200, 480, 8)
        if max(abs(c - e) for c, e in zip(at(x, y), (40, 30, 20))) <= 12]
rows = {}
for x, y in hits:
    rows[y] = rows.get(y, 0) + 1
print(len(hits), sum(1 for n in rows.values() if 2 * n > len(xs)))
# Where they lie, for a failure's message: the box around them.
if len(sys.argv) > 2 and hits:
    print("in x %d-%d, y %d-%d" % (min(h[0] for h in hits), max(h[0] for h in hits),
                                    min(h[1] for h in hits), max(h[1] for h in hits)))
PY
}
# The traders' signals open their doors; the player walks into a trader's zone from the start:
# placed there looking along +z, D walks east into the shop's zone and A west into the
# ammunition trader's. A slow machine's frames may walk less than the zone's edge in one hold:
# the key is held again until the script tells the entry.
walk_into() {  # key what (the trader's word in the script's lines), then the signal's key names
  local try n key=$1 what=$2
  shift 2
  type_line p l a y e r underscore p l a c e space minus 7 space 0 period 0 2 5 space minus 6
  for ((try = 0; try < 100; try++)); do
    pose=$(last_rest)
    [[ $pose == "-7.000 "*" -6.000 "* ]] && break
    sleep 0.1
  done
  turn_to 0 0 "along +z"
  n=$(count_matching "$log" "^Signal: $what - entered\$")
  type_line "$@"
  (($(count_matching "$log" "^Signal: $what - entered\$") == n)) || fail "the $what zone was entered before the walk"
  for try in 1 2 3 4; do
    "$x_keys" -t 1500 "Orvel Nivra" "$key" || fail "no key held to walk to the $what zone"
    wait_more "$log" "^Signal: $what - entered\$" "$n" 10 && return 0
  done
  fail "the player did not walk into the $what zone: $(last_rest)"
}
walk_into d shop v s underscore s i g n a l space y a r d underscore s h o p
wait_for "$log" '^\* \[ui\] trade window opened$' 20 || fail "the shop's zone opened no trade window"
# The HUD's weapon background hears the window show and, at the close, go.
wait_for "$log" '^\* \[hud\] weapon background: 2 tiles with the trade window$' 20 ||
  fail "the trade window did not tell the weapon background it shows"
wait_for "$log" '^Signal: shop - open$' 20 || fail "the trade trigger did not start its trade"
wait_for "$log" '^\* \[ui\] trade window: money [0-9]+$' 20 || fail "the open window's money panel shows no money"
found=""
for ((i = 0; i < 8; i++)); do
  grab_after shop_open
  read -r band wide < <(shop_band "$work/grabs/shop_open.ppm")
  ((band >= 2500)) && { found=1; break; }
done
[[ -n $found ]] || fail "the open trade window drew no background over the top: $band pixels"
# Over the window's backgrounds, the HUD's weapon background: its white bar along the bottom edge
# (y 736 to 768) from the left, repeated to the right by its own width in pixels (at 800 pixels
# across the steps are shorter than the bar, so it ends short of the right edge).
wait_for "$log" '^\* \[hud\] weapon background: [0-9]+ sprites drawn behind the trade window$' 20 ||
  fail "the trade window drew no weapon background"
backdrop=$(E2E_TESTS="$(dirname "$0")" python3 - "$work/grabs/shop_open.ppm" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import menu_pixels
at = menu_pixels(sys.argv[1])
cols = [x for x in range(0, 1024, 8) if sum(min(at(x, y)) >= 230 for y in range(740, 766, 4)) >= 4]
print(len(cols), min(cols) if cols else -1, max(cols) if cols else -1)
PY
)
read -r white_cols first_col last_col <<<"$backdrop"
((white_cols >= 70 && first_col <= 16 && last_col >= 640)) ||
  fail "no weapon background along the bottom: $white_cols white columns in x $first_col-$last_col"
# The deals: the player's revolver (place 1) sold through its menu's "sell" and the box's Return;
# the emptied place's "buy" opens the trader's row, whose gold rifle is refused for the money and
# whose rifle is bought with E and the box's pad A: the money moves by the prices the log names
# and the bought copy fills place 1.
money_now() { grep -aE '^\* \[ui\] trade window: money [0-9]+$' "$log" | tail -1 | sed -E 's/.* ([0-9]+)$/\1/'; }
wait_for "$log" '^\* \[ui\] trade bar: place 1 grown$' 20 || fail "the revolver's slot did not grow"
wait_for "$log" '^\* \[ui\] trade menu: place 1, "sell" highlighted$' 20 || fail "the revolver's menu offers no sale"
money0=$(money_now)
"$x_keys" "Orvel Nivra" Return || fail "no key for the menu"
wait_for "$log" '^\* \[ui\] confirm box: Sell the .+ for [0-9]+\?$' 20 || fail "the sale asked no confirmation"
"$x_keys" "Orvel Nivra" Return || fail "no key for the box"
wait_for "$log" '^\* \[ui\] trade bar: place 1 sold for [0-9]+$' 20 || fail "the confirmed sale did not sell"
value=$(grep -aE '^\* \[ui\] trade bar: place 1 sold for ' "$log" | tail -1 | sed -E 's/.* ([0-9]+)$/\1/')
((value > 0)) || fail "the revolver sold for nothing"
wait_for "$log" '^\* \[ui\] trade window: level event 48$' 20 || fail "the sale fired no level event"
# The shop's script hears the windows' numbered events through its menu-event triggers.
wait_for "$log" '^Signal: shop - sold$' 20 || fail "the shop's script did not hear the sale's event"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money0 + value))\$" 20 ||
  fail "the sale did not pay $value onto $money0: $(money_now)"
wait_for "$log" '^\* \[ui\] trade menu: place 1, "buy" highlighted$' 20 || fail "the emptied place offers no buy"
"$x_keys" "Orvel Nivra" Return || fail "no key for the menu"
wait_for "$log" '^\* \[ui\] trader bar: 2 goods for place 1, money [0-9]+$' 20 || fail "the buy opened no trader's row"
wait_for "$log" '^\* \[ui\] trader bar: "shop_rifle_gold" selected, price [0-9]+ \(too dear\)$' 20 ||
  fail "the trader's row did not open on the dear gold rifle"
left=$(count_matching "$log" '^Signal: shop - left$')
"$x_keys" "Orvel Nivra" Return || fail "no key for the trader's row"
wait_for "$log" '^Signal: shop - nomoney$' 20 || fail "the gold rifle was not refused for the money"
"$x_keys" "Orvel Nivra" Right || fail "no key for the trader's row"
wait_for "$log" '^\* \[ui\] trader bar: "shop_rifle" selected, price [0-9]+$' 20 || fail "no step to the rifle"
price=$(grep -aE '^\* \[ui\] trader bar: "shop_rifle" selected' "$log" | tail -1 | sed -E 's/.*price ([0-9]+)$/\1/')
money1=$(money_now)
"$x_keys" "Orvel Nivra" e || fail "no key for the trader's row"
wait_for "$log" '^\* \[ui\] confirm box: Buy the shop_rifle for [0-9]+\?$' 20 || fail "the buy asked no confirmation"
# The box answered on the pad: its A confirms as Return does.
printf 'press a\nrelease a\n' >>"$pad"
wait_for "$log" "^\\* \\[ui\\] shop: \"shop_rifle\" bought into place 1 for $price\$" 20 || fail "the rifle was not bought"
wait_for "$log" '^Signal: shop - success$' 20 || fail "the buy reported no success"
# The yard's player script hears the price as money spent on a weapon.
wait_for "$log" '^yard player: gold spent on a weapon$' 20 || fail "the player script's gold-spend trigger did not hear the buy"
wait_for "$log" '^\* \[ui\] trade window: level event 47$' 20 || fail "the buy fired no level event"
wait_for "$log" '^Signal: shop - bought$' 20 || fail "the shop's script did not hear the buy's event"
wait_more "$log" '^Signal: shop - left$' "$left" 20 || fail "the trader's row did not end its trade"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money1 - price))\$" 20 ||
  fail "the buy did not take $price off $money1: $(money_now)"
wait_for "$log" '^\* \[ui\] trade bar: place 1 holds "shop_rifle"$' 20 || fail "the bought rifle is not in place 1"
grep -qaE '^\* \[ui\] trade bar: place 1 holds "shop_rifle_gold"$' "$log" && fail "the refused gold rifle was given"
# The exchange: place 2's rifle traded in through its menu's "trade" for the trader's rifle; the
# confirmed box takes the old rifle out (level event 60) and hands the new one over into place 2,
# the money moved by the trade-in less the price.
"$x_keys" "Orvel Nivra" Right || fail "no key for the own row"
wait_for "$log" '^\* \[ui\] trade bar: place 2 grown$' 20 || fail "place 2's slot did not grow"
"$x_keys" "Orvel Nivra" Up || fail "no key for the menu"
wait_for "$log" '^\* \[ui\] trade menu: place 2, "trade" highlighted$' 20 || fail "place 2's menu offers no trade"
money2=$(money_now)
"$x_keys" "Orvel Nivra" Return || fail "no key for the menu"
wait_for "$log" '^\* \[ui\] change bar: 2 goods for ".+" of place 2, trade-in [0-9]+, money [0-9]+$' 20 ||
  fail "the trade opened no exchange row"
trade_in=$(grep -aE '^\* \[ui\] change bar: 2 goods for ' "$log" | tail -1 | sed -E 's/.*trade-in ([0-9]+),.*/\1/')
left=$(count_matching "$log" '^Signal: shop - left$')
"$x_keys" "Orvel Nivra" Right || fail "no key for the exchange row"
wait_for "$log" '^\* \[ui\] change bar: "shop_rifle" selected, price [0-9]+$' 20 || fail "no step to the rifle"
"$x_keys" "Orvel Nivra" Return || fail "no key for the exchange row"
wait_for "$log" '^\* \[ui\] confirm box: Trade the .+ in for the shop_rifle\? You (pay [0-9]+ more|get [0-9]+ back)\.$' 20 ||
  fail "the exchange asked no confirmation"
"$x_keys" "Orvel Nivra" Return || fail "no key for the box"
wait_for "$log" '^\* \[ui\] trade window: level event 60$' 20 || fail "the old rifle's take-out fired no level event"
wait_for "$log" '^Signal: shop - exchanged$' 20 || fail "the shop's script did not hear the take-out's event"
wait_for "$log" "^\\* \\[ui\\] shop: \"shop_rifle\" handed over into place 2, money [-+][0-9]+\$" 20 ||
  fail "the trader's rifle was not handed over"
wait_more "$log" '^Signal: shop - left$' "$left" 20 || fail "the exchange did not end its trade"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money2 + trade_in - price))\$" 20 ||
  fail "the exchange did not book $trade_in less $price onto $money2: $(money_now)"
wait_for "$log" '^\* \[ui\] trade bar: place 2 holds "shop_rifle"$' 20 || fail "the exchanged rifle is not in place 2"
# The exchanged rifle's "custom" hangs it on the customize point and lists its attachment kinds;
# the silencer's row hangs its price tag on the board beside the point (drawn in the scene, under
# the window's background); bought, it costs its price, is taken off and fitted again, swapped for
# the long one and back, and stays on the rifle, which two Escapes put back into place 2.
for ((i = 0; i < 3; i++)); do
  "$x_keys" "Orvel Nivra" Up || fail "no key for the menu"
  wait_for "$log" '^\* \[ui\] trade menu: place 2, "custom" highlighted$' 10 && break
done
grep -qaE '^\* \[ui\] trade menu: place 2, "custom" highlighted$' "$log" || fail "place 2's rifle offers no customisation"
"$x_keys" "Orvel Nivra" Return || fail "no key for the menu"
wait_for "$log" '^\* \[ui\] customization bar: 1 kinds for "shop_rifle" of place 2, [0-9]+ rounds kept$' 20 ||
  fail "the rifle's customisation row did not open on its one kind"
wait_for "$log" '^Signal: shop - custom$' 20 || fail "the customisation did not start"
wait_for "$log" '^\* \[ui\] shop: "shop_rifle" of place 2 onto the customize point, [0-9]+ rounds back, track "shop_customize_view" playing$' 20 ||
  fail "the rifle did not go onto the customize point with its camera track: $(grep -a 'onto the customize point' "$log" | tail -1)"
"$x_keys" "Orvel Nivra" Return || fail "no key for the customisation row"
wait_for "$log" '^\* \[ui\] customize bar: kind 2 of "shop_rifle", 2 attachments, installed -1$' 20 ||
  fail "the silencers' kind opened no row of the two (the unsold sight must stay out)"
wait_for "$log" '^\* \[ui\] trade window: [1-9][0-9]* price tags drawn$' 20 || fail "no price tag was drawn"
# The customisation's camera track looks at the price board beside the point: the tag's yellow
# text (255, 220, 120, darker in the scene's light) shows on it through the opening the window's top background leaves at the
# right (x 720 to 1016 of 1024), and nowhere else over that background (the picture's top two
# thirds).
tag_pixels() {  # picture: the tag's pixels in the opening's columns and elsewhere, over the top
  E2E_TESTS="$(dirname "$0")" python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_ppm
(w, h), px = read_ppm(sys.argv[1])
inside = outside = 0
for y in range(h * 2 // 3):
    for x in range(w):
        r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
        # Its hue, whatever the scene's exposure makes of its brightness.
        if r >= 90 and r - b >= 40 and g - b >= 25 and 5 * g >= 4 * r:
            if 720 <= x * 1024 / w < 1016:
                inside += 1
            else:
                outside += 1
print(inside, outside)
PY
}
found=""
for ((i = 0; i < 8; i++)); do
  grab_after shop_tag
  read -r tag_in tag_out <<<"$(tag_pixels "$work/grabs/shop_tag.ppm")"
  ((tag_in >= 20 && tag_out == 0)) && { found=1; break; }
  sleep 0.5
done
[[ -n $found ]] || fail "the price tag does not show on the board: $tag_in pixels in the opening, $tag_out elsewhere"
money4=$(money_now)
"$x_keys" "Orvel Nivra" Return || fail "no key for the silencer's row"
wait_for "$log" '^\* \[ui\] confirm box: .*yard_abzac_silencer' 20 || fail "the silencer asked no confirmation"
"$x_keys" "Orvel Nivra" Return || fail "no key for the box"
wait_for "$log" '^\* \[ui\] customize bar: "yard_abzac_silencer" installed, money -25$' 20 || fail "the silencer was not bought"
wait_for "$log" '^\* \[ui\] trade window: level event 55$' 20 || fail "the purchase fired no level event"
wait_for "$log" '^Signal: shop - bought addon$' 20 || fail "the shop's script did not hear the attachment's purchase"
wait_for "$log" '^Signal: shop - installed$' 20 || fail "the shop's script did not hear the attachment fitted"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money4 - 25))\$" 20 || fail "the silencer cost not 25: $(money_now)"
# The fitted silencer chosen again is taken off for its refund (event 56) after its box, then
# fitted once more for its price.
"$x_keys" "Orvel Nivra" Return || fail "no key for the silencer's row"
wait_for "$log" '^\* \[ui\] confirm box: Take the yard_abzac_silencer off the shop_rifle for [0-9]+\?' 20 ||
  fail "taking the silencer off asked no confirmation"
"$x_keys" "Orvel Nivra" Return || fail "no key for the box"
wait_for "$log" '^\* \[ui\] customize bar: "yard_abzac_silencer" removed, money \+[0-9]+$' 20 ||
  fail "the silencer was not taken off"
wait_for "$log" '^\* \[ui\] trade window: level event 56$' 20 || fail "the removal fired no level event"
wait_for "$log" '^Signal: shop - removed addon$' 20 || fail "the shop's script did not hear the removal"
refund=$(grep -aE '^\* \[ui\] customize bar: "yard_abzac_silencer" removed, money ' "$log" | tail -1 | sed -E 's/.*\+([0-9]+)$/\1/')
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money4 - 25 + refund))\$" 20 ||
  fail "the removal did not refund $refund: $(money_now)"
fitted=$(count_matching "$log" '^\* \[ui\] customize bar: "yard_abzac_silencer" installed, money -25$')
boxes=$(count_matching "$log" '^\* \[ui\] confirm box: Fit the yard_abzac_silencer to the shop_rifle for 25\?')
"$x_keys" "Orvel Nivra" Return || fail "no key for the silencer's row"
wait_more "$log" '^\* \[ui\] confirm box: Fit the yard_abzac_silencer to the shop_rifle for 25\?' "$boxes" 20 ||
  fail "the silencer's second fitting asked no confirmation"
"$x_keys" "Orvel Nivra" Return || fail "no key for the box"
wait_more "$log" '^\* \[ui\] customize bar: "yard_abzac_silencer" installed, money -25$' "$fitted" 20 ||
  fail "the silencer was not fitted again"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money4 - 50 + refund))\$" 20 ||
  fail "the second fitting did not cost 25: $(money_now)"
# The long silencer fitted over the short one (event 57) books the short one's refund less its
# price; the short one fitted back over it does the same the other way.
swap() {  # from to key
  local n
  "$x_keys" "Orvel Nivra" "$3" || fail "no key for the silencers' row"
  wait_for "$log" "^\\* \\[ui\\] customize bar: \"$2\" selected, price [0-9]+" 20 || fail "no step to $2"
  n=$(count_matching "$log" "^\\* \\[ui\\] customize bar: \"$2\" installed over the old one, money [-+][0-9]+\$")
  "$x_keys" "Orvel Nivra" Return || fail "no key for the silencers' row"
  wait_for "$log" "^\\* \\[ui\\] confirm box: Replace the $1 with the $2 " 20 || fail "replacing $1 asked no confirmation"
  "$x_keys" "Orvel Nivra" Return || fail "no key for the box"
  wait_more "$log" "^\\* \\[ui\\] customize bar: \"$2\" installed over the old one, money [-+][0-9]+\$" "$n" 20 ||
    fail "$2 did not replace $1"
}
events=$(count_matching "$log" '^\* \[ui\] trade window: level event 57$')
swap yard_abzac_silencer yard_abzac_silencer_long Right
swap yard_abzac_silencer_long yard_abzac_silencer Left
wait_more "$log" '^\* \[ui\] trade window: level event 57$' $((events + 1)) 20 || fail "the replacements fired no level events"
wait_more "$log" '^Signal: shop - replaced addon$' 1 20 || fail "the shop's script did not hear both replacements"
changes=$(grep -aE '^\* \[ui\] customize bar: "yard_abzac_silencer(_long)?" installed over the old one, money ' "$log" |
  tail -2 | sed -E 's/.*money ([-+][0-9]+)$/\1/' | awk '{ n += $1 } END { print n + 0 }')
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money4 - 50 + refund + changes))\$" 20 ||
  fail "the replacements did not book $changes: $(money_now)"
"$x_keys" "Orvel Nivra" Escape || fail "no key for the silencer's row"
wait_for "$log" '^\* \[ui\] customize bar: closed, flags [0-9a-f]*[2367abef]$' 20 || fail "the row closed without the silencer"
"$x_keys" "Orvel Nivra" Escape || fail "no key for the customisation row"
wait_for "$log" '^\* \[ui\] shop: "shop_rifle" back in place 2, [0-9]+ rounds loaded, attachments [0-9a-f]*[2367abef]$' 20 ||
  fail "the rifle did not come back with its silencer"
wait_for "$log" '^Signal: shop - custom done$' 20 || fail "the customisation did not end"
wait_for "$log" '\] track stop \[shop_customize_view\]' 20 || fail "the customisation's camera track did not stop"
left=$(count_matching "$log" '^Signal: shop - left$')
"$x_keys" "Orvel Nivra" Escape || fail "no close key"
wait_for "$log" '^\* \[ui\] trade window: level event 68$' 20 || fail "the close key fired no level event"
wait_for "$log" '^Signal: trade - closed$' 20 || fail "the shop's script did not hear the window left"
wait_for "$log" '^\* \[ui\] trade window closed$' 20 || fail "the close key did not close the trade window"
wait_for "$log" '^\* \[hud\] weapon background: the trade window closed$' 20 ||
  fail "the closed trade window did not tell the weapon background"
wait_more "$log" '^Signal: shop - left$' "$left" 20 || fail "the closed window did not end the trade"
# The window took the console's closing key if it opened before the key came: the console it left
# open under it is on top again now.
console_to "$log" hidden 10 || fail "the console stayed open over the closed window"
# A loaded machine may draw the closed window's last frame a little longer.
gone=""
for ((i = 0; i < 8; i++)); do
  grab_after shop_closed
  read -r band wide < <(shop_band "$work/grabs/shop_closed.ppm")
  ((wide == 0)) && { gone=1; break; }
  sleep 0.5
done
[[ -n $gone ]] ||
  fail "the background stays after the window closed: $band pixels, $wide rows across $(shop_band "$work/grabs/shop_closed.ppm" where | tail -n 1)"
# A save after the trade keeps it: loaded back, the ammunition trader's row of weapons (below)
# finds the bought rifle in place 1 and the exchanged one in place 2.
type_line g a m e s a v e space s h o p
wait_for "$log" 'content_open: Ulmar_shop \[write\]' 90 || fail "the save shop was not written"
sleep 1
loads=$(count_matching "$log" '~~~> POP PAUSE - REASON \[gameload\]')
type_line g a m e l o a d space s h o p
wait_more "$log" '~~~> POP PAUSE - REASON \[gameload\]' "$loads" 40 || fail "the load of shop did not end"
grep -qaF '! Failed to load save' "$log" && fail "the save shop did not load"
# The yard's ammunition trader: its zone opens the ammunition window on its row of goods groups;
# the rounds' group opens the row of 5.45 rounds over the player's weapons. F sells a batch (a box
# at most: the player's 5.45 rounds); E held buys one at once and tries again every 200 ms until
# it is let go (the box the player carries holds one batch: the tries after it find no room).
# Escape closes the rounds' row (level event 44), the second Escape the window (68).
walk_into a ammo v s underscore s i g n a l space y a r d underscore a m m o
wait_for "$log" '^\* \[ui\] ammo window opened$' 20 || fail "the trader's zone opened no ammunition window"
wait_for "$log" '^Signal: ammo - open$' 20 || fail "the ammunition trade did not start"
wait_for "$log" '^\* \[ui\] group bar: 3 groups$' 20 || fail "the group row does not offer rounds, fast and survival goods"
"$x_keys" "Orvel Nivra" Return || fail "no key for the group row"
wait_for "$log" '^\* \[ui\] ammo bar: 1 kinds of rounds, [0-9]+ weapons$' 20 || fail "the rounds' group opened no row"
wait_for "$log" '^\* \[ui\] trade window: level event 43$' 20 || fail "the rounds' row fired no opening event"
wait_for "$log" '^Signal: ammo - rounds$' 20 || fail "the trader's script did not hear the rounds' row open"
# Place 2's rifle keeps the silencer it was fitted with (its flag 0x2).
for place in 1 2; do
  fitted='[0-9a-f]{8}'
  ((place == 2)) && fitted='[0-9a-f]{7}[2367abef]'
  wait_for "$log" "^\\* \\[ui\\] ammo bar: place $place holds \"shop_rifle\", [0-9]+ loaded, [0-9]+ carried, attachments $fitted\$" 20 ||
    fail "the loaded save lost place $place's rifle: $(grep -a "ammo bar: place $place holds" "$log" | tail -1)"
done
wait_for "$log" '^\* \[ui\] ammo bar: "yard_trader_545" selected, price [0-9]+, [0-9]+ carried$' 20 ||
  fail "the row did not open on the trader's rounds"
price=$(grep -aE '^\* \[ui\] ammo bar: "yard_trader_545" selected' "$log" | tail -1 | sed -E 's/.*price ([0-9]+),.*/\1/')
((price > 0)) || fail "the trader's rounds cost nothing"
money3=$(money_now)
"$x_keys" "Orvel Nivra" f || fail "no key for the rounds' row"
wait_for "$log" '^\* \[ui\] ammo bar: [0-9]+ rounds of "yard_trader_545" sold for [0-9]+$' 20 || fail "F sold no rounds"
wait_for "$log" '^\* \[ui\] trade window: level event 52$' 20 || fail "the sale fired no event"
wait_for "$log" '^Signal: ammo - sold$' 20 || fail "the trader's script did not hear the rounds sold"
sold=$(grep -aE '^\* \[ui\] ammo bar: [0-9]+ rounds of "yard_trader_545" sold for ' "$log" | tail -1 | sed -E 's/.* sold for ([0-9]+)$/\1/')
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money3 + sold))\$" 20 ||
  fail "the rounds' sale did not pay $sold onto $money3: $(money_now)"
tries=$(count_matching "$log" '^\* \[ui\] ammo bar: "yard_trader_545" refused, no room$')
stops=$(count_matching "$log" '^\* \[ui\] ammo bar: repeat stopped$')
"$x_keys" -t 3000 "Orvel Nivra" e || fail "no key held for the rounds' row"
wait_more "$log" '^\* \[ui\] ammo bar: repeat stopped$' "$stops" 20 || fail "letting E go did not stop the buying"
wait_for "$log" '^\* \[ui\] ammo bar: [0-9]+ rounds of "yard_trader_545" bought for [0-9]+$' 20 || fail "E bought no rounds"
wait_for "$log" '^\* \[ui\] trade window: level event 51$' 20 || fail "the buy fired no event"
wait_for "$log" '^Signal: ammo - bought$' 20 || fail "the trader's script did not hear the rounds bought"
wait_for "$log" '^Signal: ammo - toomany$' 20 || fail "the held key's tries past the full box were not refused"
again=$(($(count_matching "$log" '^\* \[ui\] ammo bar: "yard_trader_545" refused, no room$') - tries))
# 3 s at one try each 200 ms at most; a try waits for its frame, and a loaded machine of two
# processors may draw one in 700 ms or more.
((again >= 2 && again <= 16)) || fail "the held key tried $again more times, not every 200 ms"
after=$(count_matching "$log" '^\* \[ui\] ammo bar: "yard_trader_545" refused, no room$')
closed=$(count_matching "$log" '^\* \[ui\] trade window: level event 44$')
"$x_keys" "Orvel Nivra" Escape || fail "no close key"
wait_more "$log" '^\* \[ui\] trade window: level event 44$' "$closed" 20 || fail "Escape did not close the rounds' row"
wait_for "$log" '^Signal: ammo - closed$' 20 || fail "the trader's script did not hear the rounds' row close"
wait_for "$log" '^\* \[ui\] group bar: back to the groups$' 20 || fail "the group row did not come back"
(($(count_matching "$log" '^\* \[ui\] ammo bar: "yard_trader_545" refused, no room$') == after)) ||
  fail "the buying went on after E was let go"
# The fast goods' group: one of the player's full set of knives sold back with F (event 50) at
# the trader's sell value makes room for the trader's knife, bought with E (49); Escape closes the
# row (46). The survival goods' group: the trader's filter of 300 s for 40 fits only into the
# time the carried one lacks of its 600, and costs that part of its price (53); tried again it
# finds no room (toomany), and one of the carried filter's units is sold (54); Escape closes the
# row (59).
"$x_keys" "Orvel Nivra" Right Return || fail "no key for the group row"
wait_for "$log" '^\* \[ui\] fast goods bar: 1 goods$' 20 || fail "the fast group opened no row of its goods"
wait_for "$log" '^\* \[ui\] trade window: level event 45$' 20 || fail "the fast row fired no opening event"
wait_for "$log" '^\* \[ui\] fast goods bar: "yard_trader_knife" selected, price [0-9]+, [0-9]+ carried$' 20 ||
  fail "the fast row did not open on the knife"
line=$(grep -aE '^\* \[ui\] fast goods bar: "yard_trader_knife" selected' "$log" | tail -1)
price=$(sed -E 's/.*price ([0-9]+),.*/\1/' <<<"$line")
carried=$(sed -E 's/.*, ([0-9]+) carried$/\1/' <<<"$line")
((price > 0)) || fail "the knife costs nothing"
money4=$(money_now)
"$x_keys" "Orvel Nivra" f || fail "no key for the fast row"
wait_for "$log" '^\* \[ui\] fast goods bar: one of "yard_trader_knife" sold for [0-9]+$' 20 || fail "F sold no knife"
wait_for "$log" '^\* \[ui\] trade window: level event 50$' 20 || fail "the knife's sale fired no event"
value=$(grep -aE '^\* \[ui\] fast goods bar: one of "yard_trader_knife" sold for ' "$log" | tail -1 | sed -E 's/.* ([0-9]+)$/\1/')
wait_for "$log" "^\\* \\[ui\\] shop: one of \"[^\"]*\" sold for $value, $((carried - 1)) left\$" 20 ||
  fail "the sale did not leave one knife less than the $carried carried"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money4 + value))\$" 20 ||
  fail "the knife's sale did not pay $value onto $money4: $(money_now)"
"$x_keys" "Orvel Nivra" e || fail "no key for the fast row"
wait_for "$log" "^\\* \\[ui\\] shop: \"yard_trader_knife\" bought for $price\$" 20 || fail "E bought no knife"
wait_for "$log" '^\* \[ui\] trade window: level event 49$' 20 || fail "the knife's purchase fired no event"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money4 + value - price))\$" 20 ||
  fail "the knife did not cost $price: $(money_now)"
"$x_keys" "Orvel Nivra" Escape || fail "no close key"
wait_for "$log" '^\* \[ui\] trade window: level event 46$' 20 || fail "Escape did not close the fast row"
"$x_keys" "Orvel Nivra" Right Return || fail "no key for the group row"
wait_for "$log" '^\* \[ui\] survival goods bar: 1 goods$' 20 || fail "the survival group opened no row of its goods"
wait_for "$log" '^\* \[ui\] trade window: level event 58$' 20 || fail "the survival row fired no opening event"
wait_for "$log" '^\* \[ui\] survival goods bar: "yard_trader_filter" selected, price [0-9]+, [0-9]+ carried$' 20 ||
  fail "the survival row did not open on the filter"
line=$(grep -aE '^\* \[ui\] survival goods bar: "yard_trader_filter" selected' "$log" | tail -1)
price=$(sed -E 's/.*price ([0-9]+),.*/\1/' <<<"$line")
carried=$(sed -E 's/.*, ([0-9]+) carried$/\1/' <<<"$line")
((carried < 600 && price == ((600 - carried) * 40 + 299) / 300)) ||
  fail "the filter's price is not its part of 40 for the room beside the $carried s carried: $price"
money5=$(money_now)
"$x_keys" "Orvel Nivra" e || fail "no key for the survival row"
wait_for "$log" "^\\* \\[ui\\] shop: \"yard_trader_filter\" bought for $price\$" 20 || fail "E bought no filter"
wait_for "$log" '^\* \[ui\] trade window: level event 53$' 20 || fail "the filter's purchase fired no event"
wait_for "$log" '^Signal: ammo - survival bought$' 20 || fail "the trader's script did not hear the filter bought"
wait_for "$log" "^\\* \\[ui\\] trade window: money $((money5 - price))\$" 20 ||
  fail "the filter did not cost $price: $(money_now)"
toomany=$(count_matching "$log" '^Signal: ammo - toomany$')
"$x_keys" "Orvel Nivra" e || fail "no key for the survival row"
wait_for "$log" '^\* \[ui\] survival goods bar: "yard_trader_filter" refused, no room$' 20 ||
  fail "the filter was not refused beside the full one carried"
wait_more "$log" '^Signal: ammo - toomany$' "$toomany" 20 || fail "the filter's refusal reported no toomany"
"$x_keys" "Orvel Nivra" f || fail "no key for the survival row"
wait_for "$log" '^\* \[ui\] trade window: level event 54$' 20 || fail "the filter's sale fired no event"
"$x_keys" "Orvel Nivra" Escape || fail "no close key"
wait_for "$log" '^\* \[ui\] trade window: level event 59$' 20 || fail "Escape did not close the survival row"
left=$(count_matching "$log" '^Signal: ammo - left$')
shut=$(count_matching "$log" '^Signal: trade - closed$')
"$x_keys" "Orvel Nivra" Escape || fail "no close key"
wait_for "$log" '^\* \[ui\] ammo window closed$' 20 || fail "the second Escape did not close the ammunition window"
wait_more "$log" '^Signal: trade - closed$' "$shut" 20 || fail "the shop's script did not hear the ammunition window left"
wait_more "$log" '^Signal: ammo - left$' "$left" 20 || fail "the closed ammunition window did not end its trade"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
settings_read "$work/yard.log" "the yard"

# 2. The benchmark's picture: its statistics in white at the top left, none without the game's
#    interface.
bench() {  # log, extra arguments...
  local log=$1
  shift
  start "$log" -openautomate -benchmark 'demo\yard' -bench_runs 1 "$@"
  wait_for "$log" '^BENCH total time \[' 120 || fail "the benchmark did not finish ($log)"
  wait_for "$log" '^\* \[render\] screenshot: ' 30 || fail "the benchmark took no picture ($log)"
  "$wm_close" "Orvel Nivra" || fail "no window to close ($log)"
  wait_exit "$game_pid" 60 || fail "the benchmark did not quit ($log)"
  settings_read "$log" "the benchmark ($log)"
  grep -a -m1 -F "* [render] screenshot: " "$log" | sed 's/^\* \[render\] screenshot: //'
}
white_lines() {  # picture expected
  E2E_TESTS="$(dirname "$0")" python3 - "$1" "$2" <<'PY'
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
# The four lines at x -0.95 and y -0.95 to -0.8 in device units: the top left corner's band.
def white(x, y):
    r, g, b = rows[y][x * 4:x * 4 + 3]
    return min(r, g, b) >= 230
band = [sum(white(x, y) for x in range(0, w // 4)) for y in range(0, h * 12 // 100)]
lit_rows = sum(n > 0 for n in band)
print("picture %dx%d: %d rows of the band hold white" % (w, h, lit_rows))
if sys.argv[2] == "lines":
    assert lit_rows >= 16 and sum(band) >= 150, "no statistics lines at the top left"
else:
    assert sum(band) == 0, "white at the top left without the game's interface"
PY
}
shot=$(bench "$work/bench.log")
[[ -s $shot && $shot == */bench_1.png ]] || fail "no picture bench_1.png of the benchmark: '$shot'"
white_lines "$shot" lines || fail "the benchmark's picture does not show its statistics"
printf 'show_game_ui 0\r\n' >"$user_dir/bare.cfg"
shot=$(bench "$work/bare.log" -cfg bare.cfg)
[[ -s $shot ]] || fail "no picture of the benchmark without the game's interface"
white_lines "$shot" none || fail "the statistics show with show_game_ui 0"
echo "PASS"
