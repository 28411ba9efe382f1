#!/usr/bin/env bash
# End-to-end run of the yard with the sound console options: the built-in defaults set the four
# volumes the sound manager registers (none is an unknown command), a user.cfg's "volume 0.5" moves
# the master volume, its out-of-range "s_music_volume 1.002" is refused with the two syntax lines,
# and the configuration written at the quit keeps the named volumes, never the second name. The
# sound library loads from sounds.bin with its caches and the prefetched short sounds, the yard finds
# its environment scheme in it, and the user's "lang_sound ru" makes the library speak Russian.
# SDL's disk driver writes what the mixer output: the yard's looped 440 Hz background theme, decoded
# from its Ogg file on the reading threads, must be in it, and the 660 Hz hum east of the player's
# start is heard on the right with the octave its voice effect adds, the outdoor zone's wind and its
# reverb beside them; the output is loud and its channels differ (the stereo files hold equal
# channels: the world's sounds set them apart). The hum pans with the view: turned half round by the
# mouse the player hears it on the left, turned back on the right. The tone a walker plays at
# itself follows it round its loop, louder as it comes nearer, while the hum holds its level.
# Then the console's "vs_signal yard_door" closes the doorway between the two
# sectors for sound, and the hum, heard only through it, falls silent; "vs_signal yard_music" plays
# the yard's music scheme, its calm theme, then on a bar its tense one, centred; jumps in quick succession
# tire the player, who is heard so (the tired sound plays at the listener); the console's
# "s_effects_volume 0" silences the world's sounds on their presets' bus and leaves the music; a
# game saved then loads with the doorway closed and the tense theme playing, and there "g" puts the
# gas mask on, whose wrist timer's 1 kHz tick is heard as it counts. A second run at
# "s_master_volume 0" writes only zero samples.
# usage: e2e_sound.sh <orvel-nivra> <wm_close> <x_keys> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
demo=$4
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 461 500 320x256

# Without the platform services the user folder has no id in its name: user.cfg is read from there
# at start and written there at the quit.
home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
printf 'volume 0.5\r\ns_music_volume 1.002\r\nlang_sound ru\r\ndbg_cameratrack 1\r\nhud_anim_debug 1\r\n' > "$user_dir/user.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
   "$game" -map 'demo\yard') >"$work/yard.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
wait_for "$work/yard.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
for v in s_master_volume s_music_volume s_effects_volume s_dialogs_volume volume lang_sound; do
  grep -qxF "~ Unknown command: $v" "$work/yard.log" && fail "the console does not know $v"
done
grep -qxF '^volume 0.5' "$work/yard.log" || fail "the user configuration's volume line did not run"
grep -qxF "~ invalid syntax in call to 's_music_volume'" "$work/yard.log" ||
  fail "the music volume past its range was not refused"
grep -qxF '~ valid arguments: float value in range [0.000,1.000]' "$work/yard.log" ||
  fail "the refusal did not name the valid range"
grep -qxF '* [sound] cache: 65550 kb, 3171 entries, 21168 bytes per entry' "$work/yard.log" ||
  fail "the page cache of 64 MB was not made"
grep -qE '^\* \[sound\] metadata file: [0-9.]+ sec$' "$work/yard.log" || fail "sounds.bin was not opened"
grep -qE '^\* \[sound\] metadata load: [0-9.]+ sec$' "$work/yard.log" || fail "sounds.bin was not loaded"
grep -qE '^\* \[sound\] prefetch: [1-9][0-9]* sounds cached' "$work/yard.log" ||
  fail "sounds.pf cached nothing: $(grep -a 'prefetch' "$work/yard.log")"
grep -qxF '* [sound] speech language: ru (1 localized sounds)' "$work/yard.log" ||
  fail "the library does not speak Russian: $(grep -a 'speech language' "$work/yard.log")"
grep -q 'Unsupported language' "$work/yard.log" && fail "a supported language was refused"
grep -qF "Can't find sound scheme" "$work/yard.log" && fail "the yard's environment scheme is not in the library"
# The disk driver writes in real time. The hum starts with the level's entities: the run goes on a
# second past the intro's end, where the view is the player's.
wait_for "$work/yard.log" '\] track stop \[cam_intro\]' 60 || fail "the yard's intro did not end"
intro_end=$(stat -c %s "$work/audio.raw")
for ((i = 0; i < 100; i++)); do
  (( $(stat -c %s "$work/audio.raw") >= intro_end + 44100 * 4 )) && break
  sleep 0.1
done
# The outdoor zone's wind fades in once its noise is decoded, later on a slow machine: the run goes
# on until the last second written holds it, for at most 40 seconds.
for ((i = 0; i < 40; i++)); do
  python3 - "$work/audio.raw" <<'PY' && break
import array, math, os, sys
with open(sys.argv[1], 'rb') as f:
    f.seek(max(os.path.getsize(sys.argv[1]) - 44100 * 4, 0) & ~3)
    data = array.array('h')
    data.frombytes(f.read())
left = data[0::2]
steps = math.sqrt(sum((left[i] - left[i - 1]) ** 2 for i in range(1, len(left))) / max(len(left) - 1, 1))
sys.exit(0 if steps > 150 else 1)
PY
  sleep 1
done
grep -qE '^!A .*sound occlusion' "$work/yard.log" &&
  fail "the yard's sound occlusion did not load: $(grep -aE '^!A .*sound occlusion' "$work/yard.log")"
# The two guards behind the start trade the lines of "guards_chat" by themselves: guard A's 1750 Hz
# line, then guard B's 2250 Hz one, each well above its neighbouring frequencies in some half second
# (both channels summed, as they pan), B's after A's. The dialog asks for speakers friendly to the
# yard, which both guards are. The output from the level's load is polled
# for up to 60 seconds of it.
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" >"$work/guards.txt" 2>&1 <<'PY' &
import array, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path = sys.argv[1]
def line(mono, hz):
    heard = tone_level(mono, hz, rate)
    return heard, max(tone_level(mono, hz * k, rate) for k in (0.9, 1.1))
at, a_at, best = 0, None, {1750: (0.0, 0.0), 2250: (0.0, 0.0)}
while True:
    size = os.path.getsize(path) & ~3
    if at + rate * 2 > size:
        if size > rate * 4 * 60:
            sys.exit("the guards' lines were not heard in order within 60 s of output (at best %s)" % best)
        time.sleep(0.2)
        continue
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(at)
        data.frombytes(f.read(rate * 2))
    mono = [l + r for l, r in zip(data[0::2], data[1::2])]
    want = 1750 if a_at is None else 2250
    heard, floor = line(mono, want)
    best[want] = max(best[want], (round(heard), round(floor)))
    if heard > 200 and heard > 5 * floor:
        if a_at is None:
            a_at = at
        else:
            print("guard A at %.1f s, guard B at %.1f s: 2250 Hz %.0f, neighbours %.0f" %
                  (a_at / (rate * 4.0), at / (rate * 4.0), heard, floor))
            sys.exit(0)
    at += rate * 4 // 4
PY
guards_pid=$!
pids+=("$guards_pid")
# The hum pans with the view: the player turns half round by the mouse (0.09 degrees a count), and
# the hum east of the start, on the right while the view looks ahead, comes from the left; turned
# back, from the right again. A sweep a busy frame missed (the hum stays where it was) is made
# again; each side is polled for up to 15 seconds of output.
hum_side() {  # left|right: returns once the last half second holds the hum on that side
  E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$1" <<'PY'
import array, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path, side = sys.argv[1], sys.argv[2]
start = os.path.getsize(path) & ~3
while True:
    size = os.path.getsize(path) & ~3
    if size - start < rate * 4 // 2:
        time.sleep(0.1)
        continue
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(size - rate * 2)
        data.frombytes(f.read(rate * 2))
    left, right = tone_level(data[0::2], 660, rate), tone_level(data[1::2], 660, rate)
    near, far = (left, right) if side == "left" else (right, left)
    if near > 100 and near > 2 * far:
        print("660 Hz hum on the %s: left %.0f, right %.0f" % (side, left, right))
        sys.exit(0)
    if size - start > rate * 4 * 15:
        sys.exit("the hum is not on the %s: left %.0f, right %.0f" % (side, left, right))
    time.sleep(0.1)
PY
}
hum_side right >/dev/null || fail "the hum east of the start is not on the right"
for ((try = 0; try < 3; try++)); do
  "$x_keys" -r -2000,0 "Orvel Nivra" || fail "the mouse did not move"
  hum_side left && break
done
(( try < 3 )) || fail "the hum did not pan to the left as the view turned round"
for ((try = 0; try < 3; try++)); do
  "$x_keys" -r 2000,0 "Orvel Nivra" || fail "the mouse did not move"
  hum_side right && break
done
(( try < 3 )) || fail "the hum did not pan back to the right as the view turned back"
# What was written with the doorway open; then the doorway closes over half a second, and the run
# goes on for two seconds of output past the console's line.
open_end=$(stat -c %s "$work/audio.raw")
type_line() {  # words typed into the console, opened and closed by its key
  "$x_keys" "Orvel Nivra" grave || fail "no console key"
  sleep 0.3
  local k
  for k in "$@"; do "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"; done
  "$x_keys" "Orvel Nivra" Return || fail "no return key"
  "$x_keys" "Orvel Nivra" grave || fail "no console key to close it"
}
# A walker south-west of the start goes round its loop with a 770 Hz tone it plays at itself:
# the tone follows it, so its level rises and falls as the walker comes nearer and goes away (its
# preset's level falls by the cube of the distance), while the hum, standing still, holds its
# level. The run reads the half seconds written while the walker goes round once and a half (12 s
# of its eight-second loop; a slow machine's game time lags the output, so up to 60 s of it).
walk_start=$(stat -c %s "$work/audio.raw")
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$walk_start" <<'PY' || fail "the walker's tone did not follow the walker"
import array, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path, start = sys.argv[1], int(sys.argv[2]) & ~3
half = rate * 4 // 2
tones = []
at = start
while True:
    size = os.path.getsize(path) & ~3
    if at + half > size:
        if size - start > rate * 4 * 60:
            break
        time.sleep(0.2)
        continue
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(at)
        data.frombytes(f.read(half))
    left, right = data[0::2], data[1::2]
    tone = tone_level(left, 770, rate) + tone_level(right, 770, rate)
    floor = max(tone_level(left, hz, rate) + tone_level(right, hz, rate) for hz in (700, 740, 800, 840))
    hum = tone_level(left, 660, rate) + tone_level(right, 660, rate)
    tones.append((tone, floor, tone_level(left, 770, rate) / max(tone_level(right, 770, rate), 1e-9), hum))
    at += half
    near, far = max(t[0] for t in tones), min(t[0] for t in tones)
    if len(tones) >= 24 and near > 1.8 * far:
        break
near = max(tones)
far = min(tones)
print("walker's tone over %d half seconds: nearest %.0f (neighbours %.0f, left/right %.2f, the hum %.0f), "
      "farthest %.0f (left/right %.2f, the hum %.0f)" % (len(tones), near[0], near[1], near[2], near[3], far[0],
                                                        far[2], far[3]))
if not (far[0] > 20 and far[0] > 2 * far[1]):
    sys.exit("the walker's tone is not heard all round its loop")
if not (near[0] > 1.8 * far[0]):
    sys.exit("the walker's tone kept its level as the walker went round")
# The hum in the same two half seconds: the mix around the tone did not change with it.
if not (max(near[3], far[3]) < 1.4 * min(near[3], far[3])):
    sys.exit("the standing hum's level moved too: the tone's change is not the walker's")
PY
for ((try = 0; try < 3; try++)); do
  type_line v s underscore s i g n a l space y a r d underscore d o o r
  wait_for "$work/yard.log" '^\^vs_signal yard_door$' 10 && break
done
grep -qxF '^vs_signal yard_door' "$work/yard.log" || fail "the console did not run the typed signal"
# The hum east of the doorway, on the right in the last half second before the signal, leaves the
# last half second written once the doorway has closed: no sound reaches the west sector but
# through the doorway. The closing takes half a second of game time, which a busy machine's capped
# frames stretch: the run polls the output for up to 30 seconds of it.
python3 - "$work/audio.raw" "$open_end" <<'PY' || fail "the closed doorway did not silence the hum"
import array, math, os, sys, time
rate = 44100
def hum(data):
    part = data[1::2][-rate // 2:]
    c = 2 * math.cos(2 * math.pi * 660 / rate)
    s1 = s2 = 0.0
    for v in part:
        s1, s2 = v + c * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) * 2 / len(part)
def read(end):
    data = array.array('h')
    with open(sys.argv[1], 'rb') as f:
        data.frombytes(f.read(end & ~3))
    return data
open_end = int(sys.argv[2])
opened = hum(read(open_end))
if opened <= 100:
    sys.exit("no hum on the right with the doorway open: %.0f" % opened)
seen = 0
while True:
    size = os.path.getsize(sys.argv[1]) & ~3
    if size - seen < rate * 4 // 4:
        time.sleep(0.1)
        continue
    seen = size
    closed = hum(read(size))
    if closed < opened / 5:
        print("660 Hz hum on the right: doorway open %.0f, closed %.0f after %.1f s of output" %
              (opened, closed, (size - open_end) / (rate * 4)))
        sys.exit(0)
    if size - open_end > rate * 4 * 30:
        sys.exit("the hum did not fall: open %.0f, %.0f after 30 s of output" % (opened, closed))
PY
# The music: "vs_signal yard_music" sets the scheme "yard" and plays "calm" (220 Hz), three seconds
# later "tense" (330 Hz) takes over on a bar. The run polls the last half second written until the
# tense theme sounds, for at most 90 seconds of output (a slow machine's game time lags the output), and
# the calm theme must have come first.
door_end=$(stat -c %s "$work/audio.raw")
for ((try = 0; try < 3; try++)); do
  type_line v s underscore s i g n a l space y a r d underscore m u s i c
  wait_for "$work/yard.log" '^\^vs_signal yard_music$' 10 && break
done
grep -qxF '^vs_signal yard_music' "$work/yard.log" || fail "the console did not run the music signal"
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$door_end" <<'PY' || fail "the yard's music did not go from calm to tense"
import array, math, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path, start = sys.argv[1], int(sys.argv[2]) & ~3
def level(part, hz):
    return tone_level(part, hz, rate)
calm_at = None
seen = 0
while True:
    size = os.path.getsize(path) & ~3
    if size - start > rate * 4 * 90:
        sys.exit("no tense theme within 90 seconds of output (calm heard: %s)" % (calm_at is not None))
    if size - seen < rate * 4 // 2:
        time.sleep(0.2)
        continue
    seen = size
    with open(path, 'rb') as f:
        f.seek(size - rate * 2)
        data = array.array('h')
        data.frombytes(f.read(rate * 2))
    left = data[0::2]
    calm, tense, off = level(left, 220), level(left, 330), level(left, 275)
    # The themes are stereo files of equal channels: the music plays centred.
    right_tense = level(data[1::2], 330)
    at = (size - start) / (rate * 4.0)
    if calm_at is None and calm > 300 and calm > 3 * tense and calm > 3 * off:
        calm_at = at
        print("calm at %.1f s of output: 220 Hz %.0f, 330 Hz %.0f" % (at, calm, tense))
    if calm_at is not None and tense > 300 and tense > 3 * calm and tense > 3 * off:
        print("tense at %.1f s of output: 220 Hz %.0f, 330 Hz %.0f, on the right %.0f" % (at, calm, tense, right_tense))
        sys.exit(0 if abs(right_tense - tense) < 0.03 * tense else "the music is not centred: left %.0f, right %.0f" %
                 (tense, right_tense))
PY
# The music blocks set the scheme and played both themes: the player refused none of it.
grep -aE "^#!MUSIC: can't" "$work/yard.log" &&
  fail "the music player refused the yard's music: $(grep -aE "^#!MUSIC: can't" "$work/yard.log" | head -2)"
# Jumps in quick succession tire the player: each takes a fifth of the jump's power, which comes
# back at a twentieth a second, and at 0.6 or under the tired sound (880 Hz) plays. The key goes down
# every 0.3 s, so each landing jumps again at once, until the output holds the tone in some half
# second well above its neighbours (for at most 60 seconds of it); the half second before held none.
wait "$guards_pid" || fail "the guards did not talk: $(cat "$work/guards.txt")"
cat "$work/guards.txt"
# The guards' speech groups are the yard's own: no group of the network games' players among them.
grep -qF '#!!G MP speech group' "$work/yard.log" &&
  fail "a character names a network game's speech group: $(grep -aF 'MP speech group' "$work/yard.log")"
jump_start=$(stat -c %s "$work/audio.raw")
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$jump_start" >"$work/tired.txt" 2>&1 <<'PY' &
import array, math, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path, start = sys.argv[1], int(sys.argv[2]) & ~3
def level(part, hz):
    return tone_level(part, hz, rate)
def tone(left):
    return level(left, 880), max(level(left, hz) for hz in (800, 840, 920, 960))
data = array.array('h')
with open(path, 'rb') as f:
    f.seek(max(start - rate * 2, 0))
    data.frombytes(f.read(rate * 2))
before, before_floor = tone(data[0::2])
if before > 100:
    sys.exit("880 Hz before the jumps: %.0f" % before)
at = start
best = (0.0, 0.0)
while True:
    size = os.path.getsize(path) & ~3
    if at + rate * 2 > size:
        if size - start > rate * 4 * 60:
            sys.exit("no tired sound within 60 seconds of output after the jumps (at best 880 Hz %.0f, "
                     "neighbours %.0f)" % best)
        time.sleep(0.2)
        continue
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(at)
        data.frombytes(f.read(rate * 2))
    heard, floor = tone(data[0::2])
    best = max(best, (heard, floor))
    if heard > 300 and heard > 5 * floor:
        print("tired at %.1f s after the first jump: 880 Hz %.0f, neighbours %.0f (before: %.0f)" %
              ((at - start) / (rate * 4.0), heard, floor, before))
        sys.exit(0)
    at += rate * 4 // 10
PY
listen_pid=$!
pids+=("$listen_pid")
for ((i = 0; i < 300; i++)); do
  kill -0 "$listen_pid" 2>/dev/null || break
  "$x_keys" -t 150 "Orvel Nivra" space || fail "no jump key"
  sleep 0.15
done
wait "$listen_pid" || fail "the tired jumps did not sound: $(cat "$work/tired.txt")"
cat "$work/tired.txt"
# Sounds play on their preset's bus: "s_effects_volume 0" silences the world's sounds (the wind's
# and the breath's hiss, the hums) while the music bus plays on. The hiss is what the second
# difference of the left channel keeps: the low tones of the music leave almost nothing in it. The
# run polls the last second written for up to 30 seconds of output.
effects_start=$(stat -c %s "$work/audio.raw")
for ((try = 0; try < 3; try++)); do
  type_line s underscore e f f e c t s underscore v o l u m e space 0
  wait_for "$work/yard.log" '^\^s_effects_volume 0$' 10 && break
done
grep -qxF '^s_effects_volume 0' "$work/yard.log" || fail "the console did not run the effects volume"
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$effects_start" <<'PY' || fail "the effects volume did not silence the world's sounds alone"
import array, math, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path, start = sys.argv[1], int(sys.argv[2]) & ~3
def last_second(end):
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(max(end - rate * 4, 0))
        data.frombytes(f.read(rate * 4))
    return data[0::2]
def hiss(left):
    return math.sqrt(sum((left[i] - 2 * left[i - 1] + left[i - 2]) ** 2 for i in range(2, len(left))) / len(left))
def music(left):
    return max(tone_level(left, hz, rate) for hz in (220, 330, 440))
before = last_second(start)
world, tune = hiss(before), music(before)
print("before: hiss %.0f, music %.0f" % (world, tune))
if world < 100:
    sys.exit("no hiss of the world's sounds before: %.0f" % world)
seen = start
while True:
    size = os.path.getsize(path) & ~3
    if size - start > rate * 4 * 30:
        sys.exit("the hiss stayed for 30 s of output: %.0f" % hiss(last_second(size)))
    if size - seen < rate * 4 // 4:
        time.sleep(0.1)
        continue
    seen = size
    left = last_second(size)
    if size - start >= rate * 4 and hiss(left) < world / 10:
        print("effects at 0 after %.1f s of output: hiss %.0f, music %.0f" %
              ((size - start) / (rate * 4.0), hiss(left), music(left)))
        sys.exit(0 if music(left) > 300 else "the music fell silent with the effects")
PY
# A game saved now, with the doorway closed and the tense theme playing, loads with both: with the
# effects heard again, the hum east of the doorway stays silent and the tense theme plays on (the
# level's own start would open the doorway and play only its 440 Hz background theme). The run
# polls the last half second written for up to 60 seconds of output past the load. No volume is
# typed after the load: the configuration at the quit keeps the effects volume typed last.
type_line s underscore e f f e c t s underscore v o l u m e space 1
wait_for "$work/yard.log" '^\^s_effects_volume 1$' 10 || fail "the console did not run the effects volume 1"
type_line g a m e s a v e space s n d
wait_for "$work/yard.log" 'content_open: Ulmar_snd \[write\]' 40 || fail "the save snd was not written"
sleep 1
load_from=$(grep -ac . "$work/yard.log")
# The load hides the console itself: a closing key after it could open the console again over
# the game.
"$x_keys" "Orvel Nivra" grave || fail "no console key"
sleep 0.3
for k in g a m e l o a d space s n d Return; do "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"; done
wait_for "$work/yard.log" '~~~> POP PAUSE - REASON \[gameload\]' 60 || fail "the load of snd did not end"
tail -n +"$load_from" "$work/yard.log" | grep -qaF '! Failed to load save' && fail "the save snd did not load"
tail -n +"$load_from" "$work/yard.log" | grep -aE '! load: active record|!\[SND\] saved sound state' &&
  fail "the sound manager's saved state was refused"
loaded_at=$(stat -c %s "$work/audio.raw")
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$loaded_at" "$open_end" <<'PY' || fail "the loaded game did not bring back the closed doorway and the tense theme"
import array, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate = 44100
path, start, open_end = sys.argv[1], int(sys.argv[2]) & ~3, int(sys.argv[3]) & ~3
def last_half(end):
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(max(end - rate * 2, 0))
        data.frombytes(f.read(rate * 2))
    return data
opened = tone_level(last_half(open_end)[1::2], 660, rate)
tense = calm = hum = 0.0
seen = start
while True:
    size = os.path.getsize(path) & ~3
    if size - start > rate * 4 * 60:
        sys.exit("no tense theme without the hum within 60 s of output past the load: 330 Hz %.0f, 220 Hz %.0f, "
                 "hum %.0f (open %.0f)" % (tense, calm, hum, opened))
    if size - seen < rate * 4 // 4:
        time.sleep(0.1)
        continue
    seen = size
    data = last_half(size)
    tense, calm = tone_level(data[0::2], 330, rate), tone_level(data[0::2], 220, rate)
    hum = tone_level(data[1::2], 660, rate)
    # Both must hold in a half second well past the load (two seconds in), none of it the old level's.
    if size - start >= rate * 4 * 2 and tense > 300 and tense > 3 * calm and hum < opened / 5:
        print("loaded: tense theme %.0f (calm %.0f), hum on the right %.0f (open %.0f) after %.1f s of output" %
              (tense, calm, hum, opened, (size - start) / (rate * 4.0)))
        sys.exit(0)
PY
# "g" puts the gas mask on, and the wrist timer counts up to the filter's seconds with its tick
# ("player\timer_adj", a 1 kHz beep of 0.12 s): it is in the output, well above its neighbouring
# frequencies in some 50 ms of it, from the key's press until five seconds of output past the
# count's end, and the second before the press held none. The short beep is heard however long
# the frames: the voice's time stands while its channel starts. ("hud_anim_debug 1" of the user
# configuration tells the mask's and the timer's steps.) The typed load left the console open.
console_to "$work/yard.log" hidden 10 || fail "the console did not close after the load"
mask_from=$(stat -c %s "$work/audio.raw")
reads='^\* \[timer\] first-person: reads '
reads_before=$(count_matching "$work/yard.log" "$reads")
for ((try = 0; try < 3; try++)); do
  "$x_keys" "Orvel Nivra" g || fail "no mask key"
  wait_for "$work/yard.log" '^\* \[device\] yard_player_gasmask: state [0-9]+ \([a-z_]*\) -> 1 \(dressing\)$' 10 && break
done
((try < 3)) || fail "\"g\" did not put the mask on: $(grep -a 'yard_player_gasmask' "$work/yard.log" | tail -2 | tr '\n' ';')"
wait_more "$work/yard.log" "$reads" "$reads_before" 30 ||
  fail "the first-person timer did not count the filter: $(grep -a '\[timer\] first-person' "$work/yard.log" | tail -3 | tr '\n' ';')"
counted_at=$(stat -c %s "$work/audio.raw")
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$mask_from" "$counted_at" <<'PY' || fail "the timer's 1 kHz tick is not in the output"
import array, os, sys, time
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
rate, step = 44100, 2205
path, start, counted = sys.argv[1], int(sys.argv[2]) & ~3, int(sys.argv[3]) & ~3
def read(at, frames):
    data = array.array('h')
    with open(path, 'rb') as f:
        f.seek(at)
        data.frombytes(f.read(frames * 4))
    return data[0::2]
before = tone_level(read(max(start - rate * 4, 0), rate), 1000, rate)
if before > 300:
    sys.exit("1 kHz in the second before the mask's key: %.0f" % before)
at, best = start, 0.0
while True:
    size = os.path.getsize(path) & ~3
    if at + step * 4 > size:
        if size > counted + rate * 4 * 5:
            sys.exit("no tick within five seconds of output past the count (1 kHz at most %.0f)" % best)
        time.sleep(0.2)
        continue
    part = read(at, step)
    tick = tone_level(part, 1000, rate)
    best = max(best, tick)
    if tick > 400:
        floor = max(tone_level(part, hz, rate) for hz in (700, 850, 1150, 1300))
        if tick > 4 * floor:
            print("1 kHz tick %.1f s after the mask's key: %.0f, neighbours %.0f (before %.0f)" %
                  ((at - start) / (rate * 4.0), tick, floor, before))
            sys.exit(0)
    at += step * 2
PY
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
cfg="$user_dir/user.cfg"
grep -qxF $'s_master_volume 0.50\r' "$cfg" || fail "the master volume set through 'volume' was not saved: $(grep -a volume "$cfg")"
grep -qxF $'s_music_volume 1.00\r' "$cfg" || fail "the refused music volume did not keep its default"
grep -qxF $'s_effects_volume 1.00\r' "$cfg" || fail "the effects volume typed last in the console was not saved"
grep -qxF $'s_dialogs_volume 1.00\r' "$cfg" || fail "the dialogs volume was not saved"
grep -qaE '^volume ' "$cfg" && fail "the second name of the master volume was saved"
# 16-bit stereo at 44100 Hz: the last half second holds the theme's 440 Hz well above the
# neighbouring frequencies (the loading screen's 392 Hz music may still be fading out beside it),
# and the hum, which starts with the level's entities, louder on the right than on the left.
E2E_TESTS="$(dirname "$0")" python3 - "$work/audio.raw" "$open_end" <<'PY' || fail "the disk driver's output holds no 440 Hz theme"
import array, math, os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_sounds import tone_level
data = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data.frombytes(f.read(int(sys.argv[2]) & ~3))
left = data[0::2]
rate = 44100
if len(left) < rate * 2:
    sys.exit("only %d frames written" % len(left))
part = left[-rate // 2:]
def level(hz):
    return tone_level(part, hz, rate)
theme = level(440)
floor = max(level(hz) for hz in (500, 600, 1000, 1500))
left_hum = level(660)
part = data[1::2][-rate // 2:]
right_hum = level(660)
# The hum's voice effect (a drive that squares the upper half-waves) puts its octave, 1320 Hz, in
# the output: the encoded tone alone holds none.
# A second of it, right minus left: the wind, alike on both channels, leaves, and its noise no
# longer hides the octave.
part = [r - l for l, r in zip(data[0::2][-rate:], data[1::2][-rate:])]
buzz = level(1320)
buzz_floor = max(level(hz) for hz in (1180, 1250, 1390, 1460))
print("440 Hz: %.0f, neighbours: %.0f; 660 Hz hum left %.0f, right %.0f; its octave %.0f, neighbours %.0f" %
      (theme, floor, left_hum, right_hum, buzz, buzz_floor))
if not (theme > 300 and theme > 5 * floor):
    sys.exit("no theme above the neighbours")
if not (right_hum > 100 and right_hum > 2 * left_hum):
    sys.exit("the hum east of the player is not on the right")
if not (buzz > 20 and buzz > 4 * buzz_floor):
    sys.exit("the hum's voice effect left no octave in the output")
# The last second as a whole: loud enough, the two channels apart (the positional hums), and the
# outdoor zone's wind, a noise, in it: tones this low change little from sample to sample, the
# noise changes a lot.
frames = data[-rate * 2:]
peak = max(abs(v) for v in frames)
rms = math.sqrt(sum(v * v for v in frames) / len(frames))
apart = sum(1 for a, b in zip(frames[0::2], frames[1::2]) if a != b)
last = left[-rate:]
steps = math.sqrt(sum((last[i] - last[i - 1]) ** 2 for i in range(1, len(last))) / (len(last) - 1))
print("peak %d, rms %.0f, frames whose channels differ %d, sample-to-sample rms %.0f" % (peak, rms, apart, steps))
if not (peak > 1000 and rms > 100):
    sys.exit("the output is nearly silent")
if apart < rate // 2:
    sys.exit("the two channels are alike")
if steps <= 150:
    sys.exit("no wind in the outdoor zone")
# The outdoor zone's reverb: panning alone puts the hum on both channels in the same phase; the
# room's tail, made apart for each channel, turns the left channel's 660 Hz away from the right's.
import cmath
# Through a Hann window: the walker's loud 770 Hz tone leaks into a plain sum's 660 Hz enough to
# turn the quiet left channel's phase by itself.
def phasor(part, hz):
    w = 2 * math.pi * hz / rate
    n = len(part)
    return sum(v * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) * cmath.exp(-1j * w * i)
               for i, v in enumerate(part)) * 4 / n
lp = phasor(data[0::2][-rate // 2:], 660)
rp = phasor(data[1::2][-rate // 2:], 660)
turn = abs(cmath.phase(lp / rp)) if abs(rp) > 0 and abs(lp) > 0 else 0.0
print("660 Hz between the channels: %.3f rad apart" % turn)
sys.exit(0 if turn > 0.1 else "no reverb in the outdoor zone")
PY
clean_log "$work/yard.log" "the yard's sound options"

# A master volume of 0 silences the whole mix: the file holds only zero samples, up to a second past
# the intro's end, when the theme, the hum and the wind all play.
printf 's_master_volume 0\r\ndbg_cameratrack 1\r\n' > "$user_dir/user.cfg"
rm -f "$work/audio.raw"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
   "$game" -map 'demo\yard') >"$work/muted.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
wait_for "$work/muted.log" '\] track stop \[cam_intro\]' 90 || fail "the yard's intro did not end (master volume 0)"
intro_end=$(stat -c %s "$work/audio.raw")
for ((i = 0; i < 100; i++)); do
  (( $(stat -c %s "$work/audio.raw") >= intro_end + 44100 * 4 )) && break
  sleep 0.1
done
"$wm_close" "Orvel Nivra" || fail "no window to close (master volume 0)"
wait_exit "$game_pid" 60 || fail "the game did not quit (master volume 0)"
python3 - "$work/audio.raw" <<'PY' || fail "the master volume 0 let sound through"
import array, sys
data = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data.frombytes(f.read())
loud = sum(1 for v in data if v)
print("master volume 0: %d samples, %d not zero" % (len(data), loud))
sys.exit(0 if len(data) > 44100 * 2 and loud == 0 else 1)
PY
clean_log "$work/muted.log" "the yard at master volume 0"
echo "PASS"
