#!/usr/bin/env bash
# End-to-end run of the real executable under an X server: start-up phases, the second-copy guard,
# the crash marker, safe mode after a killed run, a window-manager close, the render backend's mode
# and the render settings of the user configuration, the window sized by them, Alt+F4 from the
# keyboard, the end of the session (SIGTERM), a run whose window cannot be made, and what a new user
# meets: missing content, a configuration that loads itself, options inside other words, a key store
# that cannot be written, the first run's key bindings, and a crash report; the platform services:
# saves and configuration kept per user id, the language of a first run, and the same run with the
# services off. With the packed demo content: the menu level's load behind its loading screen and a
# benchmark of two runs, and the sound output on SDL's disk driver.
# usage: e2e_shell.sh <orvel-nivra> <wm_close> <x_keys> <x_grab> [<demo content folder>]
set -uo pipefail
game=$1
wm_close=$2
x_keys=$3
x_grab=$4
demo=${5:-}
# The demo's camera-track source, for a damaged copy of one track.
src_tracks="$(cd "$(dirname "$0")/../../.." && pwd)/content/demo/tracks/demo_tracks.txt"
work=$(mktemp -d)
xvfb_pid=""
pids=()
cleanup() {
  kill_own -9 "${pids[@]}"
  [[ -n "${big_xvfb_pid:-}" ]] && kill_own -TERM "$big_xvfb_pid"
  [[ -n "$xvfb_pid" ]] && kill_own -TERM "$xvfb_pid"
  # As the other runs: ORVEL_E2E_KEEP names a folder that keeps a copy of the run's files.
  [[ -n ${ORVEL_E2E_KEEP:-} ]] && cp -r "$work" "$ORVEL_E2E_KEEP/e2e_shell-$$" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=e2e_fail.sh
source "$(dirname "$0")/e2e_fail.sh"
# shellcheck source=e2e_console.sh
source "$(dirname "$0")/e2e_console.sh"
# shellcheck source=e2e_clean_log.sh
source "$(dirname "$0")/e2e_clean_log.sh"
# shellcheck source=e2e_rests.sh
source "$(dirname "$0")/e2e_rests.sh"

start_private_display 140 180

home="$work/home"
mkdir -p "$home" "$work/run" "$work/content"
# One lock folder for every user of the test, shared like the temp folder, so that the copies of two
# users meet in it (and never in the machine's own temp folder, where other runs of this test are).
chmod 711 "$work"
chmod 1777 "$work/run"
run_env=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES -u ORVEL_ONLINE LANG=C
         HOME="$home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default)
registry="$home/.config/orvel-nivra/registry"

# The folder the game keeps one user's files in: the services' user id in lower-case hexadecimal.
user_root() { echo "$1/.local/share/Tollamy Games/Orvel Nivra"; }
profile_id() {  # home -> the id in the services' profile, as the folder names it
  local raw
  raw=$(od -An -tx8 -j8 -N8 "$1/.local/share/orvel-online/profile.bin" 2>/dev/null | tr -d ' ')
  [[ -n "$raw" ]] && printf '%x\n' "0x$raw"
}
# A profile of a known id, written as the services write it, so that a home can be prepared before
# its first run: magic, version 1, the id, then no achievements, stats or boards.
seed_profile() {  # home id(16 hex digits)
  local dir="$1/.local/share/orvel-online" le="" i
  mkdir -p "$dir/remote"
  for ((i = 14; i >= 0; i -= 2)); do le+="\\x${2:$i:2}"; done
  printf "ONPL\\x01\\x00\\x00\\x00${le}\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00" >"$dir/profile.bin"
}
seeded_id=00c0ffee12345678
seeded_dir=c0ffee12345678

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# Until the log holds more lines with the text than it did: a line the run logged once before
# does not pass for its next one.
count_matching() {  # file text
  grep -caF -- "$2" "$1" 2>/dev/null || true
}
wait_more() {  # file text count-before seconds
  local i
  for ((i = 0; i < $4 * 10; i++)); do (($(count_matching "$1" "$2") > $3)) && return 0; sleep 0.1; done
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
game_args=()
start() {  # log [extra env...]; the game's arguments come from game_args
  local log=$1; shift
  (cd "$work/content" && exec "${run_env[@]}" "$@" "$game" "${game_args[@]}") >"$log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
}

# 1. A clean run: phases in order, crash marker set while running, closed by the window manager. It is
#    the user's first: the language comes from the locale (Czech, which the demo content lacks).
start "$work/first.log" LANG=cs_CZ.UTF-8
wait_for "$work/first.log" "* initialization finished in" 30 || fail "start-up did not finish"
# The game object's start-up follows once the secondary thread runs.
expected=(zadered-run core-init stable-init streamer-init engine-create exec-user-script window-init input-init sound_init
          init_configuration backend-init color-anim particles-load stable-load fonts-load backend-start tracks
          "GameMTL init" hud+menu env+flares "GameBase init" "PhysX: initialization")
# Only the start-up's phases: the first frame's "map 000" may already have logged its own after them.
got=$(sed '/^\^map /q' "$work/first.log" |
  grep -oE '^\* \[loader\] progress [0-9.]+ sec total, [0-9.]+ sec IO, last phase: [0-9.]+ / [0-9.]+ - .*' |
  sed 's/.* - //' | tr '\n' ' ')
[[ "$got" == "${expected[*]} " ]] || fail "phase order: got '$got'"
# Every setting of the built-in configuration reaches a command of the module that reads it.
unknown=$(sed '/^\^map /q' "$work/first.log" | grep '^~ Unknown command: ' | sort -u | head -5 || true)
[[ -z "$unknown" ]] || fail "the start-up configuration names unknown commands: $unknown"
# The first run has no configuration of its own: start-up reads it twice and reports it missing once.
misses=$(sed '/^\^map /q' "$work/first.log" | grep -cxF '~ Cannot open config file.' || true)
[[ $misses -eq 1 ]] || fail "the first run's missing configuration was reported $misses times"
grep -q '^zErar :: Tollamy platform build ' "$work/first.log" || fail "no banner"
# The game's start-up makes the physics SDK.
for line in '* [PhysX] initialization started' '* [PhysX] nVidia PhysX hardware not detected!'; do
  grep -qxF -- "$line" "$work/first.log" || fail "start-up log lacks '$line'"
done
grep -qE '^\* \[PhysX\] [0-9.]+ sec: create physx SDK$' "$work/first.log" || fail "no physx SDK line"
grep -qF 'uGame :: Tollamy SVN version PC_2013_05_14' "$work/first.log" || fail "no game library banner"
# The game library registers its classes in the module phase, before the engine creates its objects.
[[ $(grep -c '^\*\*\* ugame_libinit$' "$work/first.log") -eq 1 ]] || fail "no single '*** ugame_libinit'"
libinit=$(grep -n '^\*\*\* ugame_libinit$' "$work/first.log" | cut -d: -f1)
[[ $libinit -gt $(grep -n ' - streamer-init$' "$work/first.log" | cut -d: -f1) &&
   $libinit -lt $(grep -n ' - engine-create$' "$work/first.log" | cut -d: -f1) ]] || fail "ugame_libinit outside the module phase"
grep -q 'cannot create an object of unknown class' "$work/first.log" && fail "an engine object has no creator"
[[ $(grep -n 'zErar :: Tollamy platform' "$work/first.log" | head -1 | cut -d: -f1) -lt $(grep -n 'core-init' "$work/first.log" | head -1 | cut -d: -f1) ]] || fail "banner after core-init"
wait_for "$work/first.log" "^map 000" 10 || fail "the -map line was not queued to the console"
[[ $(grep -n '^\^map 000$' "$work/first.log" | head -1 | cut -d: -f1) -gt $(grep -n 'initialization finished' "$work/first.log" | head -1 | cut -d: -f1) ]] ||
  fail "the -map line ran before start-up finished"
grep -q 'BadQuit=dword:00000001' "$registry" || fail "BadQuit not set while running"
# The test's working folder holds no packed content: said once, with the folder.
grep -qxF "! VFS: content.vfx not found in the folder '$work/content'; no content is mounted" "$work/first.log" ||
  fail "no message for the missing content.vfx"
grep -qE '^\* thread pool spawning [0-9]+ workers$' "$work/first.log" || fail "worker count not logged as a count"
# The render backend runs on its own thread with four processors or more (the OS keeps 15 bytes of
# the thread's name), serially below that.
if [[ $(nproc) -ge 4 ]]; then
  grep -qxF '* [render] backend: multi-threaded' "$work/first.log" || fail "backend not multi-threaded"
  grep -qxF 'zAdered : R-Bac' /proc/"$game_pid"/task/*/comm || fail "no render backend thread"
else
  grep -qxF '* [render] backend: serial' "$work/first.log" || fail "backend not serial below 4 processors"
fi
grep -qF '* [window] initial config: [1280 x 720]' "$work/first.log" || fail "window not created at 1280 x 720"
# The render device starts on the window's GL context, at feature level 11_0 (GL has no PCI ids).
for line in 'DX11 backend API initialization..' 'DX11: selected D3D_FEATURE_LEVEL_11_0' 'DX11 is ok!'; do
  grep -qxF "$line" "$work/first.log" || fail "no '$line' in the device start"
done
grep -qE '^\* \[render\] GPU \[vendor:0\]-\[device:0\]: .+' "$work/first.log" || fail "no GPU line in the device start"
# Without content there is no shader package, so the legal notice finds no "video" effect: that is
# the player's line, not the device start's.
grep '^!DX11' "$work/first.log" | grep -qvxF '!DX11: cannot create video context!' &&
  fail "the device start failed: $(grep '^!DX11' "$work/first.log")"

# 2. A second copy for the same user refuses to start and exits 0.
start "$work/second.log"
wait_exit "$game_pid" 20 || fail "second copy did not exit"
[[ $rc -eq 0 ]] || fail "second copy exit code $rc"
grep -q 'Another copy of this application is already running.' "$work/second.log" || fail "second copy message"
grep -q 'initialization finished' "$work/second.log" && fail "second copy started up"

# 3. Another user is not blocked by this user's copy.
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  other="$work/other"; mkdir -p "$other/home" "$other/content"; chmod -R 777 "$other"
  (cd "$other/content" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR HOME="$other/home" \
     XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default setpriv --reuid=nobody --regid=nogroup --clear-groups "$game") \
     >"$work/other.log" 2>&1 &
  other_pid=$!; pids+=("$other_pid")
  wait_for "$work/other.log" "* initialization finished in" 30 || fail "another user's copy was blocked"
  [[ $(find "$work/run" -name '*nobody*.lock' | wc -l) -eq 1 ]] || fail "the other user's lock is not in the shared folder"
  kill_own -9 "$other_pid"; wait "$other_pid" 2>/dev/null
fi

# 4. The window manager closes the window: clean exit 0, crash marker gone, configuration saved.
first_pid=${pids[0]}
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$first_pid" 30 || fail "did not quit after the close request"
[[ $rc -eq 0 ]] || fail "exit code $rc after close"
grep -q 'BadQuit' "$registry" && fail "BadQuit still set after a clean quit"
grep -q 'outlive the game library' "$work/first.log" && fail "game objects left at shutdown"
frames=$(sed -nE 's/^\* \[shell\] main loop ended after ([0-9]+) frames$/\1/p' "$work/first.log")
[[ -n "$frames" && "$frames" -gt 0 ]] || fail "no frames ran"
# Full screen on the display's own mode: the device commits the mode it chose, and that is saved.
committed=$(sed -nE 's/^\* \[render\] DX11: input resolution: \[2560\]x\[1600\], commited resolution: \[([0-9]+)\]x\[[0-9]+\]$/\1/p' "$work/first.log")
committed_h=$(sed -nE 's/^\* \[render\] DX11: input resolution: .*, commited resolution: \[[0-9]+\]x\[([0-9]+)\]$/\1/p' "$work/first.log")
[[ -n "$committed" ]] || fail "no mode choice logged"
grep -qxF 'Unsupported language: cs' "$work/first.log" || fail "the first run did not take the locale's language"
id=$(profile_id "$home")
[[ -n "$id" ]] || fail "no user id in the services' profile"
folders=$(cd "$(user_root "$home")" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||')
[[ "$folders" == "$id" ]] || fail "the save root is not the user id folder: '$folders', id '$id'"
[[ -d "$home/Documents/Tollamy Games/Orvel Nivra/$id" ]] || fail "no user id folder under the documents root"
grep -qxF '*SL: content_open: user.cfg [write]' "$work/first.log" || fail "quitting did not log the configuration write"
user_dir="$(user_root "$home")/$id"
grep -qE "^r_res_hor ${committed}[[:space:]]*\$" "$user_dir/user.cfg" || fail "configuration not saved"
# A first run keeps the built-in key bindings: "unbindall", then one "bind" line a key, in
# ascending key code (Escape 1, W 17, mouse0 240, kinect_go_back 250).
first_cfg="$user_dir/user.cfg"
line_of() { grep -nxF -- "$1"$'\r' "$first_cfg" | head -1 | cut -d: -f1; }
for want in unbindall "bind changemenumap kESCAPE" "bind forward kW" "bind wpn_fire mouse0" "bind menu_back kinect_go_back"; do
  [[ -n "$(line_of "$want")" ]] || fail "first run's configuration lacks '$want'"
done
[[ $(line_of unbindall) -lt $(line_of "bind changemenumap kESCAPE") &&
   $(line_of "bind changemenumap kESCAPE") -lt $(line_of "bind forward kW") &&
   $(line_of "bind forward kW") -lt $(line_of "bind wpn_fire mouse0") &&
   $(line_of "bind wpn_fire mouse0") -lt $(line_of "bind menu_back kinect_go_back") ]] || fail "bindings not in key order"
[[ $(grep -c '^bind ' "$first_cfg") -ge 40 ]] || fail "fewer bindings saved than the defaults hold"

# 5. A killed run leaves the marker; the next start asks for safe mode. No keeps the settings (and a
#    second kill keeps the marker), Yes starts at 1280 x 720 and the lowest quality and keeps them.
start "$work/killed.log" LANG=cs_CZ.UTF-8
wait_for "$work/killed.log" "* initialization finished in" 30 || fail "start-up did not finish (killed run)"
grep -qF 'Unsupported language: cs' "$work/killed.log" && fail "the locale's language taken although user.cfg exists"
[[ "$(profile_id "$home")" == "$id" ]] || fail "the user id changed between runs"
kill_own -9 "$game_pid"; wait "$game_pid" 2>/dev/null
grep -q 'BadQuit=dword:00000001' "$registry" || fail "BadQuit lost by a killed run"
start "$work/refused.log" ORVEL_MESSAGE_BOX=no
wait_for "$work/refused.log" "* initialization finished in" 30 || fail "start-up did not finish (safe mode refused)"
grep -q 'Would you like to start in safe mode?' "$work/refused.log" || fail "no safe-mode question after a kill"
grep -qF "* [render] front end ready (${committed}x${committed_h}, quality 3)" "$work/refused.log" || fail "No still applied safe mode"
kill_own -9 "$game_pid"; wait "$game_pid" 2>/dev/null
start "$work/safe.log" ORVEL_MESSAGE_BOX=yes
wait_for "$work/safe.log" "* initialization finished in" 30 || fail "start-up did not finish (safe mode)"
grep -q 'Would you like to start in safe mode?' "$work/safe.log" || fail "no safe-mode question"
grep -qF '* [render] front end ready (1280x720, quality 0)' "$work/safe.log" || fail "safe mode not applied at start"
"$wm_close" "Orvel Nivra" || fail "no window to close (safe mode)"
wait_exit "$game_pid" 30 || fail "did not quit (safe mode)"
[[ $rc -eq 0 ]] || fail "exit code $rc after close (safe mode)"
grep -q 'BadQuit' "$registry" && fail "BadQuit still set after a clean quit (safe mode)"
cfg="$user_dir/user.cfg"
for want in "r_res_hor 1280" "r_res_vert 720" "r_quality_level 0" "r_af_level 0"; do
  grep -q "^$want" "$cfg" || fail "safe mode did not keep '$want'"
done

# 6. A clean start after that asks nothing.
start "$work/after.log"
wait_for "$work/after.log" "* initialization finished in" 30 || fail "start-up did not finish (after safe mode)"
grep -q 'safe mode' "$work/after.log" && fail "safe-mode question after a clean quit"
"$wm_close" "Orvel Nivra" || fail "no window to close (after safe mode)"
wait_exit "$game_pid" 30 || fail "did not quit (after safe mode)"
[[ $rc -eq 0 ]] || fail "exit code $rc (after safe mode)"
# The runs below each start in a home of their own and are killed once started.
start_as() {  # home log program [args...]
  local h=$1 log=$2; shift 2
  mkdir -p "$h"
  (cd "$work/content" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$h" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default "$@") >"$log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
}
stop() { kill_own -9 "$game_pid"; wait "$game_pid" 2>/dev/null; }

# 7. A user configuration that loads itself stops at the nesting limit with a message; the rest of
#    each file runs, start-up goes on and the crash marker is written.
loop_home="$work/loop-home"
seed_profile "$loop_home" "$seeded_id"
mkdir -p "$(user_root "$loop_home")/$seeded_dir"
printf 'config_load user.cfg\r\nr_af_level 2\r\n' >"$(user_root "$loop_home")/$seeded_dir/user.cfg"
start_as "$loop_home" "$work/loop.log" "$game"
wait_for "$work/loop.log" "* initialization finished in" 30 || fail "start-up did not finish (self-loading configuration)"
grep -qF '! config_load user.cfg: configuration files nested deeper than 16; the file is not loaded' "$work/loop.log" ||
  fail "no message for the self-loading configuration"
grep -q 'BadQuit=dword:00000001' "$loop_home/.config/orvel-nivra/registry" || fail "BadQuit not set (self-loading configuration)"
stop

# 8. Options are whole words: "-sleep", "-nvperf" and "-cfg" inside a folder of the program's path
#    or inside another word are not options.
bin="$work/my -sleep -nvperf x-sleep"
seed_profile "$work/words-home" "$seeded_id"
mkdir -p "$bin" "$(user_root "$work/words-home")/$seeded_dir"
ln -s "$game" "$bin/orvel-nivra"
echo 'r_af_level 2' >"$(user_root "$work/words-home")/$seeded_dir/mine.cfg"
start_as "$work/words-home" "$work/words.log" "$bin/orvel-nivra" -map x-sleepy x-nvperf x-cfg mine.cfg
wait_for "$work/words.log" "* initialization finished in" 30 || fail "an option inside another word stopped start-up"
grep -q -- '-nvperf:' "$work/words.log" && fail "-nvperf found inside another word"
grep -qxF '^config_load user.cfg' "$work/words.log" || fail "-cfg found inside another word"
stop

# 9. A crash marker that cannot be stored (the configuration folder is a file) is logged.
blocked_home="$work/blocked-home"
mkdir -p "$blocked_home/.config"
echo x >"$blocked_home/.config/orvel-nivra"
start_as "$blocked_home" "$work/blocked.log" "$game"
wait_for "$work/blocked.log" "* initialization finished in" 30 || fail "start-up did not finish (blocked key store)"
grep -qxF "! crash marker BadQuit cannot be stored in the key store '$blocked_home/.config/orvel-nivra/registry'" \
  "$work/blocked.log" || fail "no message for the crash marker that cannot be stored"
stop

# 10. Options count beside "-map": "-backend_serial" runs the backend without a thread. A user.cfg line
#     out of range is refused with both console lines, and a clean quit writes the saved render
#     variables back (r_api at the level the GPU layer offers: 2 on Mesa).
printf 'r_gamma 2\r\nr_dao_smooth 20\r\n' >>"$cfg"
game_args=(-map 000 -backend_serial)
start "$work/serial.log"
wait_for "$work/serial.log" "* initialization finished in" 30 || fail "start-up did not finish (serial backend)"
grep -qxF '* [render] backend: serial' "$work/serial.log" || fail "-backend_serial did not make the backend serial"
grep -qxF 'zAdered : R-Bac' /proc/"$game_pid"/task/*/comm && fail "a backend thread runs in serial mode"
grep -qxF "~ invalid syntax in call to 'r_gamma'" "$work/serial.log" || fail "r_gamma 2 not refused"
grep -qxF '~ valid arguments: float value in range [0.500,1.500]' "$work/serial.log" || fail "r_gamma range not shown"
grep -qxF "~ invalid syntax in call to 'r_dao_smooth'" "$work/serial.log" || fail "r_dao_smooth 20 not refused"
grep -qxF '~ valid arguments: float value in range [0.010,10.000]' "$work/serial.log" || fail "r_dao_smooth range not shown"
"$wm_close" "Orvel Nivra" || fail "no window to close (serial backend)"
wait_exit "$game_pid" 30 || fail "did not quit (serial backend)"
[[ $rc -eq 0 ]] || fail "exit code $rc (serial backend)"
for want in "r_gamma 1." "r_vsync off" "r_fullscreen on" "r_enum_ssaa 10" "r_ssaa_auto 0." "r_api 2" \
            "r_supersample 1." "r_blur_level 1" "r_dx11_tess 1"; do
  grep -q "^$want" "$cfg" || fail "saved render variable missing: '$want'"
done
game_args=()

# 11. The user's render settings (a resolution change armed first) size the window when the device
#     is made; Alt+F4 on the keyboard ends the run as "quit" does. The keys go through XTest to the focused window; the first press
#     may come before the game's devices are acquired, so they are pressed again until it quits.
printf 'r_fullscreen off\r\nr_enable_res_change 1\r\nr_res_hor 1024\r\nr_res_vert 600\r\n' >>"$cfg"
start "$work/altf4.log"
wait_for "$work/altf4.log" "* initialization finished in" 30 || fail "start-up did not finish (Alt+F4)"
grep -qF '* [window] resize: [1024 x 600]' "$work/altf4.log" || fail "window not resized to the user's 1024 x 600"
# The window shows the device's frames: the turning triangle over the centre, the clear colour
# (green 0x1f, blue 0x33 in every frame) in the corners; read from the X server as a screenshot is.
picture_ok() {
  echo "$grab" | grep -qx 'size 1024x600' || return 1
  local corner
  for corner in 3,3 -4,-4; do echo "$grab" | grep -qE "^$corner [0-9a-f]{2}1[ef]3[23]\$" || return 1; done
  local centre
  centre=$(echo "$grab" | sed -n 's/^512,300 //p')
  [[ -n "$centre" ]] && (( 16#${centre:2:2} > 0x60 ))
}
# The first frames may still be on their way after start-up: looked at until they show.
for _ in $(seq 50); do
  grab=$("$x_grab" "Orvel Nivra" 512,300 3,3 -4,-4) && picture_ok && break
  sleep 0.1
done
picture_ok || fail "the window does not show the clear colour in its corners and the triangle over its centre: $grab"
quit_pid=$game_pid
rc=""
for _ in $(seq 30); do
  "$x_keys" -w 2000 "Orvel Nivra" Alt_L F4 2>/dev/null
  wait_exit "$quit_pid" 1 && break
done
[[ -n "$rc" ]] || fail "Alt+F4 did not end the run"
[[ $rc -eq 0 ]] || fail "exit code $rc after Alt+F4"
grep -q '^\^quit$' "$work/altf4.log" || fail "Alt+F4 did not run quit"
grep -q 'BadQuit' "$registry" && fail "BadQuit still set after Alt+F4"

# 12. The session ends (SIGTERM): the run quits cleanly.
start "$work/term.log"
wait_for "$work/term.log" "* initialization finished in" 30 || fail "start-up did not finish (SIGTERM)"
kill -TERM "$game_pid"
wait_exit "$game_pid" 30 || fail "did not quit at the end of the session"
[[ $rc -eq 0 ]] || fail "exit code $rc after SIGTERM"
grep -q '^\^quit$' "$work/term.log" || fail "the end of the session did not run quit"
grep -q 'BadQuit' "$registry" && fail "BadQuit still set after SIGTERM"

# 13. When the window cannot be made (here: no video driver of that name), the start-up says why and
#     fails instead of handing the renderer nothing.
start "$work/nowindow.log" SDL_VIDEODRIVER=none
wait_exit "$game_pid" 30 || fail "a run without a window did not end"
[[ $rc -eq 1 ]] || fail "exit code $rc without a window"
grep -q '^! \[window\] cannot create the main window: ' "$work/nowindow.log" || fail "no reason given without a window"
grep -q 'initialization finished' "$work/nowindow.log" && fail "started up without a window"
# 14. The game's start-up variables from a user configuration: a value out of range is refused and
#     the default kept (the net-property trace level too), the difficulty is clamped, the name keeps
#     its capitals, and a clean quit writes the saved ones back.
vars_home="$work/vars-home"
seed_profile "$vars_home" "$seeded_id"
vars_cfg="$(user_root "$vars_home")/$seeded_dir/user.cfg"
mkdir -p "${vars_cfg%/*}"
printf 'target_fps 0\r\ntarget_fps\r\nnet_props_dbg 3\r\nnet_props_dbg\r\ng_game_difficulty 9\r\nname PlayerOne\r\ng_survival_mode 1\r\n' >"$vars_cfg"
# The animation module's start-up names, with the physics, network and render ones beside it: each
# answers when asked, a sub-step limit of 0 is refused, and only the advanced physics is saved.
module_vars="inertia add_Q_inertia damping constr_x constr_y constr_z net_props_dbg ph_advanced_physX ph_step_fps
  ph_step_variable ph_step_maxsubdiv ph_max_step_per_frame ph_defaul_sleep_lvel ph_defaul_sleep_avel ph_dump_stats
  ph_buoyancy_params physx_connect_to_debugger ph_ragdoll_interp_start ph_ragdoll_interp_fin ph_log_triggers
  ph_cct_mp_zone_near ph_cct_mp_zone_adder ui_center ui_lod"
printf 'ph_step_maxsubdiv 0\r\n' >>"$vars_cfg"
for v in $module_vars; do printf '%s\r\n' "$v" >>"$vars_cfg"; done
start_as "$vars_home" "$work/vars.log" "$game"
wait_for "$work/vars.log" "* initialization finished in" 30 || fail "start-up did not finish (game variables)"
grep -qxF "~ invalid syntax in call to 'target_fps'" "$work/vars.log" || fail "target_fps 0 not refused"
grep -qxF '~ valid arguments: integer value in range [1,1000]' "$work/vars.log" || fail "target_fps range not shown"
grep -qxF -- '- target_fps 1000' "$work/vars.log" || fail "target_fps did not keep 1000"
grep -qxF "~ invalid syntax in call to 'net_props_dbg'" "$work/vars.log" || fail "net_props_dbg 3 not refused"
grep -qxF -- '- net_props_dbg 0' "$work/vars.log" || fail "net_props_dbg did not keep 0"
grep -qxF "~ invalid syntax in call to 'ph_step_maxsubdiv'" "$work/vars.log" || fail "ph_step_maxsubdiv 0 not refused"
grep -qxF -- '- ph_step_maxsubdiv 1' "$work/vars.log" || fail "ph_step_maxsubdiv did not keep 1"
grep -qxF '! Need entity name as argument!' "$work/vars.log" || fail "ph_buoyancy_params did not answer"
for v in $module_vars; do
  [[ $v == ph_buoyancy_params ]] && continue
  grep -qxF "~ Unknown command: $v" "$work/vars.log" && fail "start-up name unknown to the console: $v"
  grep -qE "^- $v( |$)" "$work/vars.log" || fail "start-up name did not answer with its value: $v"
done
"$wm_close" "Orvel Nivra" || fail "no window to close (game variables)"
wait_exit "$game_pid" 30 || fail "did not quit (game variables)"
[[ $rc -eq 0 ]] || fail "exit code $rc (game variables)"
for want in "g_game_difficulty 5" "name PlayerOne" "g_survival_mode 1" "ph_advanced_physX 0"; do
  grep -qF "$want"$'\r' "$vars_cfg" || fail "saved game variable missing: '$want'"
done
for v in $module_vars; do
  [[ $v == ph_advanced_physX ]] && continue
  grep -q "^$v " "$vars_cfg" && fail "start-up variable written to the user configuration: $v"
done

# 15. The script module's variables: a user configuration value out of range is refused and the
#     default kept; none of them is written back at quit.
sv_home="$work/script-vars-home"
seed_profile "$sv_home" "$seeded_id"
sv_cfg="$(user_root "$sv_home")/$seeded_dir/user.cfg"
mkdir -p "${sv_cfg%/*}"
printf 'sit_down_speed 11\r\nsit_down_speed\r\n' >"$sv_cfg"
start_as "$sv_home" "$work/script-vars.log" "$game"
wait_for "$work/script-vars.log" "* initialization finished in" 30 || fail "start-up did not finish (script variables)"
grep -qxF "~ invalid syntax in call to 'sit_down_speed'" "$work/script-vars.log" || fail "sit_down_speed 11 not refused"
grep -qE -- '^- sit_down_speed 5\.?0*$' "$work/script-vars.log" || fail "sit_down_speed did not keep 5"
"$wm_close" "Orvel Nivra" || fail "no window to close (script variables)"
wait_exit "$game_pid" 30 || fail "did not quit (script variables)"
[[ $rc -eq 0 ]] || fail "exit code $rc (script variables)"
for v in cam_anim_box_factor cam_anim_xz_factor cam_anim_y_factor cam_show sick_camera sit_down_speed \
  g_disable_hud_fov_coll g_enable_auto_lins g_enable_lins player_cross_angle cabort dabort sabort d_scroll_blink \
  ai_path_adjust_speed_on_immediate_turns ai_path_insert_pause_at_est_end ai_path_insert_pause_at_obstruction \
  monster_ambush_dist ph_ce_sound_distance ph_ce_sound_maxvelocity ph_ce_sound_minvelocity; do
  grep -q "^$v " "$sv_cfg" && fail "script variable written to the user configuration: $v"
done

# 16. The services switched off: no id folder and no file of the services; the configuration is
#     kept directly in the save root, and the run is otherwise the same.
off_home="$work/off-home"
start_as "$off_home" "$work/off.log" env ORVEL_ONLINE=0 LANG=cs_CZ.UTF-8 "$game"
wait_for "$work/off.log" "* initialization finished in" 30 || fail "start-up did not finish (services off)"
"$wm_close" "Orvel Nivra" || fail "no window to close (services off)"
wait_exit "$game_pid" 30 || fail "did not quit (services off)"
[[ $rc -eq 0 ]] || fail "exit code $rc (services off)"
[[ -f "$(user_root "$off_home")/user.cfg" ]] || fail "configuration not saved in the save root (services off)"
[[ -z "$(find "$(user_root "$off_home")" -mindepth 1 -type d)" ]] || fail "a user id folder with the services off"
[[ -e "$off_home/.local/share/orvel-online" ]] && fail "the services wrote files while off"
grep -qF 'Unsupported language: cs' "$work/off.log" && fail "the locale's language taken with the services off"

# 17. A crash leaves one report in the user data folder (signal, build id, backtrace) and the crash
#     marker, and the process dies of the signal.
crash_home="$work/crash-home"
crash_dir="$crash_home/.local/share/Tollamy Games/Orvel Nivra"
start_as "$crash_home" "$work/crash.log" "$game"
wait_for "$work/crash.log" "* initialization finished in" 30 || fail "start-up did not finish (crash)"
kill -SEGV "$game_pid"
wait_exit "$game_pid" 30 || fail "did not end after SIGSEGV"
[[ $rc -eq 139 ]] || fail "exit status $rc after SIGSEGV"
reports=("$crash_dir"/crash_*.txt)
[[ ${#reports[@]} -eq 1 && -f "${reports[0]}" ]] || fail "not one crash report: ${reports[*]}"
for want in "signal: 11 SIGSEGV" "build id: 0x27D83C18" "backtrace:"; do
  grep -qxF "$want" "${reports[0]}" || fail "crash report lacks '$want'"
done
grep -qF "! crash report written to ${reports[0]}" "$work/crash.log" || fail "crash report not announced"
grep -q 'BadQuit=dword:00000001' "$crash_home/.config/orvel-nivra/registry" || fail "crash marker lost by a crash"

# 17a. A damaged profile whose header is intact keeps its user id: the game comes back to the same
#      user folder (no second one beside it), says what it recovered and keeps the damaged copy.
damaged_home="$work/damaged-home"
seed_profile "$damaged_home" "$seeded_id"
printf 'trailing' >>"$damaged_home/.local/share/orvel-online/profile.bin"
start_as "$damaged_home" "$work/damaged.log" "$game"
wait_for "$work/damaged.log" "* initialization finished in" 30 || fail "start-up did not finish (damaged profile)"
grep -qxF "profile: recovered user id $seeded_dir from its header" "$work/damaged.log" || fail "the damaged profile's id was not recovered"
"$wm_close" "Orvel Nivra" || fail "no window to close (damaged profile)"
wait_exit "$game_pid" 30 || fail "did not quit (damaged profile)"
[[ $rc -eq 0 ]] || fail "exit code $rc (damaged profile)"
folders=$(find "$(user_root "$damaged_home")" -mindepth 1 -maxdepth 1 -type d)
[[ "$folders" == "$(user_root "$damaged_home")/$seeded_dir" ]] || fail "user folders after a damaged profile: $folders"
[[ -f "$(user_root "$damaged_home")/$seeded_dir/user.cfg" ]] || fail "configuration not saved in the kept user folder"
[[ -f "$damaged_home/.local/share/orvel-online/profile.bin.damaged" ]] || fail "the damaged profile was not kept aside"

# 17b. A user.cfg that is a FIFO or a link to /dev/zero is refused with a line, never waited on or read
#      into memory; the game starts and quits cleanly.
for kind in fifo zero; do
  odd_home="$work/odd-$kind-home"
  seed_profile "$odd_home" "$seeded_id"
  mkdir -p "$(user_root "$odd_home")/$seeded_dir"
  if [[ $kind == fifo ]]; then
    mkfifo "$(user_root "$odd_home")/$seeded_dir/user.cfg"
  else
    ln -s /dev/zero "$(user_root "$odd_home")/$seeded_dir/user.cfg"
  fi
  start_as "$odd_home" "$work/odd-$kind.log" "$game"
  wait_for "$work/odd-$kind.log" "* initialization finished in" 30 || fail "start-up did not finish (user.cfg a $kind)"
  grep -qF '! config_load user.cfg: the file is not a regular file; it is not loaded' "$work/odd-$kind.log" ||
    fail "no refusal of a user.cfg that is a $kind"
  "$wm_close" "Orvel Nivra" || fail "no window to close (user.cfg a $kind)"
  wait_exit "$game_pid" 30 || fail "did not quit (user.cfg a $kind)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (user.cfg a $kind)"
done

# 18. On the demo content the default "map 000" loads the menu level: the loader's pause, the
#     resources phase and the load's time, then the loading screen (state 2) that closes a second
#     later into play (state 8).
if [[ -n "$demo" ]]; then
  start_demo() {  # log, arguments...
    local log=$1; shift
    (cd "$demo" && exec "${run_env[@]}" "$game" "$@") >"$log" 2>&1 &
    game_pid=$!
    pids+=("$game_pid")
  }
  start_demo "$work/menu.log"
  wait_for "$work/menu.log" "~~~> POP PAUSE - REASON [cengine::loader*]" 40 || fail "the menu level did not load and start"
  grep -q 'Unknown command: map' "$work/menu.log" && fail "map is an unknown command"
  # Its entities spawn whole: a record short of its class's keys stops the level's list there.
  grep -qE '^!G (entity list|level file)' "$work/menu.log" && fail "the menu level's entities: $(grep -E '^!G (entity list|level file)' "$work/menu.log" | head -1)"
  # Every effect comes from the shader package built with the content.
  grep -qE '^\* \[render\] selected shaders package: \[content\\shaders\\shaders\.dx11_(low|nrm|high|vhigh)_(tess|notess)\]$' \
    "$work/menu.log" || fail "no shaders package selected"
  grep -qE '^\* \[render\] ushader_cache::binfile [1-9][0-9]* bytes$' "$work/menu.log" || fail "the shaders package is empty"
  grep -qF '!Cannot Find Precompiled Shader!' "$work/menu.log" && fail "an effect is missing from the package: $(grep -F '!Cannot Find' "$work/menu.log" | head -1)"
  order=$(grep -nE '^\^map 000$|^~~~> PUSH PAUSE - REASON \[loader\]$| - maploader_resources$|^\* \[loader\] map loaded in [0-9.]+ sec \([0-9.]+ sec spent in IO\)$|^loading content\\maps\\Ulmar\\000\\level$|PAUSE - REASON \[cengine::loader\*\]$' \
          "$work/menu.log" | cut -d: -f2- | sed 's/[0-9.]* sec/N sec/g' | tr '\n' '|')
  want='^map 000|~~~> PUSH PAUSE - REASON [loader]|'
  # The legal notice plays over the start folder's load, which then prefetches its resources after
  # the level is in; without a video they come first.
  loaded='loading content\maps\Ulmar\000\level|* [loader] map loaded in N sec (N sec spent in IO)|~~~> PUSH PAUSE - REASON [cengine::loader*]|'
  [[ "$order" == "$want"* && ( "$order" == *"maploader_resources|$loaded~~~> POP PAUSE - REASON [cengine::loader*]|" ||
     "$order" == *"$loaded"*"maploader_resources|"*"~~~> POP PAUSE - REASON [cengine::loader*]|" ) ]] ||
    fail "menu level load order: $order"
  # The legal notice is decoded and played before the menu level runs.
  for line in 'theora_decoder::load - Ulmar\legal' "playing video: 'Ulmar\legal'"; do
    at=$(grep -nxF -- "$line" "$work/menu.log" | head -1 | cut -d: -f1)
    [[ -n "$at" ]] || fail "no '$line' at start-up"
    [[ $at -lt $(grep -nF 'POP PAUSE - REASON [cengine::loader*]' "$work/menu.log" | head -1 | cut -d: -f1) ]] ||
      fail "'$line' after the menu level started"
  done
  # Its scripts hear how the game starts (once the save folder is listed, again at the level's
  # start): the path walker walks the ring, and the logic chain's delay, counter, switch and
  # locker pass the start on to its own path of one edge.
  wait_for "$work/menu.log" "Path: 1" 30 || fail "the menu level's logic chain walked no path"
  grep -qxF 'Path: 0' "$work/menu.log" || fail "the menu level's path walker walked no path"
  # The walker goes from "b" to "d" by either side of the ring.
  ring=$(awk '/^Path: 0$/ { getline a; getline b; print a "|" b; exit }' "$work/menu.log")
  [[ $ring == 'Signal: a - b|Signal: a - d' || $ring == 'Signal: b - c|Signal: c - d' ]] ||
    fail "the path walker's path did not take the ring's edges: $ring"
  [[ $(awk '/^Path: 1$/ { getline; print; exit }' "$work/menu.log") == 'Signal: a - b' ]] ||
    fail "the logic chain's path did not take its edge"
  # A script an entity names in its script list is read from the content's scripts and runs too.
  [[ $(awk '/^Path: 2$/ { getline; print; exit }' "$work/menu.log") == 'Signal: x - y' ]] ||
    fail "the named script (content\\scripts\\menu\\named_path) did not run"
  # The block zoo's trigger and reference blocks load through the block table, every class once,
  # and its path walker takes its one edge when the game starts anew.
  [[ $(awk '/^Path: 3$/ { getline; print; exit }' "$work/menu.log") == 'Signal: zoo1a - zoo1b' ]] ||
    fail "the zoo script (content\\scripts\\zoo\\triggers_refs) did not run"
  grep -qxF 'Signal: zoo2a - zoo2b' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\game_player_triggers) did not run"
  grep -qxF 'Signal: zoo3a - zoo3b' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\npc_dialog_triggers) did not run"
  # The engine-facing actions load, and the console echo among them writes its line a frame after
  # the start.
  grep -qxF 'Signal: zoo5k - zoo5l' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\engine_actions) did not run"
  wait_for "$work/menu.log" "zoo engine actions: echo" 20 || fail "the zoo's console echo wrote no line"
  grep -qxF 'Signal: zoo6a - zoo6b' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\npc_actions) did not run"
  grep -qxF 'Signal: zoo7a - zoo7b' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\player_actions) did not run"
  grep -qxF 'Signal: zoo8a - zoo8b' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\entity_actions) did not run"
  grep -qxF 'Signal: zoo9a - zoo9b' "$work/menu.log" ||
    fail "the zoo script (content\\scripts\\zoo\\net_trade) did not run"
  grep -qF "! script 'zoo" "$work/menu.log" && fail "the zoo script's blocks: $(grep -F "! script 'zoo" "$work/menu.log" | head -1)"
  "$wm_close" "Orvel Nivra" || fail "no window to close (menu level)"
  wait_exit "$game_pid" 30 || fail "did not quit (menu level)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (menu level)"
  # Its content is whole, up to the disconnect at the quit.
  clean_log "$work/menu.log" "the menu level"

  # 18a. The shed loads from its content without a missing or refused file.
  start_demo "$work/shed.log" -map 'demo\shed'
  wait_for "$work/shed.log" "~~~> POP PAUSE - REASON [loader]" 40 || fail "the shed did not load"
  grep -qxF 'loading entities of content\maps\demo\shed\level.bin' "$work/shed.log" || fail "the shed's entities were not loaded"
  "$wm_close" "Orvel Nivra" || fail "no window to close (shed)"
  wait_exit "$game_pid" 30 || fail "did not quit (shed)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (shed)"
  clean_log "$work/shed.log" "the shed"

  # 19. A benchmark of two runs through demo\yard: the parameters, two figure lines, then idle; a
  #     quit afterwards saves no configuration. "-benchmark" alone becomes "-map 000", said so.
  # The camera tracks' debug lines are on for this run (the benchmark saves no configuration).
  cp "$cfg" "$work/user.cfg.before_bench"
  # The trigger log is on too: the yard's crates fall into its zone. The game's lights stay out of
  # the picture the sunless run below is measured against.
  printf 'dbg_cameratrack 1\r\nph_log_triggers 1\r\nr_game_light_scale 0\r\n' >> "$cfg"
  start_demo "$work/bench.log" -openautomate -benchmark 'demo\yard' -bench_runs 2 -force_physx 2
  for _ in $(seq 1200); do
    [[ $(grep -c '^BENCH total time \[' "$work/bench.log") -ge 2 ]] && break
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ $(grep -cE '^BENCH total time \[[0-9.]+\], total frames \[[0-9]+\], average fps \[[0-9.]+\], min fps \[[0-9.]+\], max fps \[[0-9.]+\]$' "$work/bench.log") -eq 2 ]] ||
    fail "not two benchmark figure lines"
  # Each load of the yard ends its loading screen with the load's pause still held: said so, then
  # the two load reasons go.
  got=$(awk '/^!P not empty pause stack when loading new level!$/ { want = 2; ok++; next }
    want && /PAUSE - REASON/ { if ($0 != (want == 2 ? "~~~> POP PAUSE - REASON [qloader]" : "~~~> POP PAUSE - REASON [loader]")) bad++; want-- }
    END { print ok + 0, bad + 0 }' "$work/bench.log")
  [[ ${got% *} -ge 2 && ${got#* } -eq 0 ]] || fail "the yard's loading screen did not end with the load's pause popped: $got"
  grep -qF "the loading screen's resources are not in" "$work/bench.log" && fail "a load waited for its loading screen"
  for line in 'BENCH enabled!' 'Initialize BENCH...' ' Detected core params:' '[0]: -openautomate' '[2]: demo\yard'; do
    grep -qxF -- "$line" "$work/bench.log" || fail "benchmark log lacks '$line'"
  done
  # The yard loads by its phases, in order (other lines may sit between them), and spawns both of
  # its entity files.
  for f in level.bin level.add.bin; do
    grep -qxF "loading entities of content\maps\demo\yard\\$f" "$work/bench.log" || fail "the yard's $f was not loaded"
  done
  grep -qE '^\* \[PhysX\] data loading: [0-9.]+ sec$' "$work/bench.log" || fail "no physics data loading time"
  # The device start reads the texture tables and the static textures, each of them found.
  grep -qE '^\* textures-metadata: [0-9.]+ sec$' "$work/bench.log" || fail "no texture metadata time"
  grep -qE '^\*\* static textures \(25\) = [0-9]+Kb$' "$work/bench.log" || fail "the twenty-five static textures (the HUD's twelve, the menus' one, the shop window's top, the map's page and the console's among them) were not loaded"
  grep -q '^not-found: ' "$work/bench.log" && fail "a static texture was not found: $(grep '^not-found: ' "$work/bench.log" | head -1)"
  # The yard's animated object made its sequences with its model's set, and no update ran away.
  grep -qF "Can't create sequence: " "$work/bench.log" && fail "a model's sequences could not be made: $(grep -F "Can't create sequence: " "$work/bench.log" | head -1)"
  grep -qF '!too many updates [' "$work/bench.log" && fail "a sequence update ran out of passes: $(grep -F '!too many updates [' "$work/bench.log" | head -1)"
  # The yard's player is made from its whole class record (68e1bde3, the CRC-32 of "PLAYER").
  ! grep -qE 'class parameters .*68e1bde3.*the rest keeps its defaults' "$work/bench.log" ||
    fail "the player's record was not read whole"
  ! grep -qF '68e1bde3_68e1bde3_ffffffff.bin not found: defaults used' "$work/bench.log" ||
    fail "the player's record is missing"
  phases='connect|preload|level-desc|render-misc|decals|l-env|v-env|l-occ|hud|PhysX: data loading|bullets|speeches|suit_types|mp_class_types|load dynamic bin|load dynamic bin|motions|skeleton+fx|callbacks & patchbase|map loaded'
  got=$(awk -v want="$phases" 'BEGIN { n = split(want, w, "|"); i = 1 }
    i <= n && ((w[i] == "map loaded" && index($0, "* [loader] map loaded in ") == 1) ||
               (w[i] != "map loaded" && index($0, "* [loader] progress ") == 1 &&
                substr($0, length($0) - length(w[i]) - 2) == " - " w[i])) { i++ }
    END { print i - 1 " of " n }' "$work/bench.log")
  [[ $got == "20 of 20" ]] || fail "the yard's load phases are out of order: $got"
  # The level's own tables ("suit_types", "mp_class_types") are read whole from their files.
  for t in suit_type mp_class_type_sgl; do
    grep -qE "^! $t: (no table|damaged)" "$work/bench.log" && fail "the yard's $t table: $(grep -E "^! $t: " "$work/bench.log" | head -1)"
  done
  # Its sound zones ("l-env") and painted ground ("v-env") are read whole: a wrong version, a
  # damaged section or a repaired band would say so on a "!G Invalid" line.
  grep -q '^!G Invalid' "$work/bench.log" && fail "the yard's environment files: $(grep '^!G Invalid' "$work/bench.log" | head -1)"
  # The pond lies in the west room: its surface reaches the renderer inside a sector.
  grep -q '^! water \[' "$work/bench.log" && fail "the yard's pond: $(grep '^! water \[' "$work/bench.log" | head -1)"
  # The renderer reads the yard's render data in its own phases before the loader's "render-misc"
  # (the first load's; the second run loads the yard again).
  got=$(awk -v want='render-wmarks|render-lmap|render-meshes|render-sectors|render-tex_prefetch' 'BEGIN { n = split(want, w, "|"); i = 1 }
    index($0, "* [loader] progress ") == 1 && substr($0, length($0) - 13) == " - render-misc" { exit }
    i <= n && index($0, "* [loader] progress ") == 1 && substr($0, length($0) - length(w[i]) - 2) == " - " w[i] { i++ }
    END { print i - 1 " of " n }' "$work/bench.log")
  [[ $got == "5 of 5" ]] || fail "the yard's render data phases are out of order: $got"
  grep -qE '^\* [0-9]+ models will be preloaded$' "$work/bench.log" || fail "the yard's model list was not read"
  grep -qE 'entity list is damaged|^!G entity list' "$work/bench.log" && fail "the yard's entity list did not spawn whole"
  # The yard's character gets its model, skeleton and hit preset.
  for line in "Can't create model: " '!A Invalid format version.' "!G Can't load hit factors preset" "doesn't match Model"; do
    grep -qF -- "$line" "$work/bench.log" && fail "the yard's models: $(grep -F -- "$line" "$work/bench.log" | head -1)"
  done
  # Its props ("props\yard_crate", "props\yard_barrel") and the player suits' characters find their
  # model files.
  no_model="!G Can't find model file '"
  grep -qF -- "$no_model" "$work/bench.log" && fail "the yard's models: $(grep -F -- "$no_model" "$work/bench.log" | head -1)"
  # The standing character holds its effect at its hand's locator, and the playing motions blend
  # within their room.
  for line in "Can't find bone [loc_hand]" '!G cannot attach to object without model' '~not enough memory for additional blends'; do
    grep -qF -- "$line" "$work/bench.log" && fail "the yard's held effect or blends: $(grep -F -- "$line" "$work/bench.log" | head -1)"
  done
  # Its facial actor is preloaded after the motions, in the speech language's folder.
  grep -qF 'FX: Actor successfully created: demo_npc / content\facefx.us\demo_npc.facefx_ingame' "$work/bench.log" ||
    fail "the yard's character got no facial actor"
  # Every face made at the characters' set-up finds the mouth its speech comes from.
  grep -qF '!G FaceFX speech locator' "$work/bench.log" &&
    fail "a face without its mouth: $(grep -F '!G FaceFX speech locator' "$work/bench.log" | head -1)"
  grep -qxF '* [PhysX] creating main scene: ok!' "$work/bench.log" || fail "the yard made no main scene"
  # The game data is read whole before its phases, and the yard starts in its own weather.
  grep -qE '^! (materials|flares|environment_lightning)\.bin|^! environment ' "$work/bench.log" &&
    fail "the game data did not load whole: $(grep -E '^! (materials|flares|environment_lightning)\.bin|^! environment ' "$work/bench.log" | head -1)"
  grep -q '^!G environment' "$work/bench.log" && fail "an environment was not found: $(grep '^!G environment' "$work/bench.log" | head -1)"
  [[ $(grep -n ' - GameMTL init$' "$work/bench.log" | head -1 | cut -d: -f1) -lt $(grep -n ' - env+flares$' "$work/bench.log" | head -1 | cut -d: -f1) ]] ||
    fail "the materials and the environments were not read in their phases"
  # The renderer starts in its phases, in order, with the demo's console font; each run leaves its
  # last frame as a picture at the render size, logged before its figures.
  rphases='init_configuration|backend-init|color-anim|particles-load|stable-load|fonts-load|backend-start'
  got=$(awk -v want="$rphases" 'BEGIN { n = split(want, w, "|"); i = 1 }
    i <= n && index($0, "* [loader] progress ") == 1 && substr($0, length($0) - length(w[i]) - 2) == " - " w[i] { i++ }
    END { print i - 1 " of " n }' "$work/bench.log")
  [[ $got == "7 of 7" ]] || fail "the renderer's start-up phases are out of order: $got"
  grep -qxF '* [render] create & configure...' "$work/bench.log" || fail "the renderer did not say it starts"
  grep -qxF '* font: console' "$work/bench.log" || fail "no console font"
  for run in 1 2; do
    shot=$(grep -m1 -F "* [render] screenshot: " "$work/bench.log" | sed 's/^\* \[render\] screenshot: //; s/bench_1\.png$//')bench_$run.png
    [[ -s $shot ]] || fail "no picture of benchmark run $run"
    size=$(od -An -tu1 -j16 -N8 "$shot" | awk '{ print ($1 * 16777216 + $2 * 65536 + $3 * 256 + $4) "x" ($5 * 16777216 + $6 * 65536 + $7 * 256 + $8) }')
    # Full screen commits a display mode; a window renders at the asked size.
    commit=$(grep -m1 -oE 'commited resolution: \[[0-9]+\]x\[[0-9]+\]' "$work/bench.log" | tr -d '[]' | awk '{ print $3 }')
    [[ -n $commit ]] || commit=$(grep -m1 -oE '^\* \[render\] front end ready \([0-9]+x[0-9]+' "$work/bench.log" | sed 's/.*(//')
    [[ $size == "$commit" ]] || fail "benchmark picture $run is $size, not the render size $commit"
  done
  # The first run's picture shows the yard as drawn, not the start picture: every pixel drawn (none
  # of alpha 0, so none of the black nothing wrote), at least 16 colours, none of the start picture's
  # clear (its green 0x1f and blue 0x33 in every frame), the sky box over what the level leaves
  # clear (the top band is not the clear colour, which covers under 1% of the picture), and the
  # floor (the bottom band, lit by the sun from above and the sky's light) in the colour of its
  # texture: the concrete's average, as its metadata gives it (its last field, a r g b), in its hue
  # and near its brightness; the wall
  # ahead, which the sun strikes at a slant, in the concrete's hue and darker than the floor.
  shot1=$(grep -m1 -F "* [render] screenshot: " "$work/bench.log" | sed 's/^\* \[render\] screenshot: //')
  concrete="$demo/../demo_records/textures/yard/concrete.bin"
  [[ -s $concrete ]] || fail "no metadata of the yard's concrete beside the demo content"
  E2E_TESTS="$(dirname "$0")" python3 - "$shot1" "$concrete" <<'PY' || fail "the benchmark's picture does not show the yard drawn in its textures under its sky"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import read_png
w, h, rows = read_png(sys.argv[1])
total = w * h
colours, undrawn, start_clear, clear = set(), 0, 0, 0
for row in rows:
    for x in range(0, w * 4, 4):
        r, g, bl, al = row[x], row[x + 1], row[x + 2], row[x + 3]
        colours.add((r, g, bl))
        undrawn += al == 0
        start_clear += g >> 3 == 0x1f >> 3 and bl >> 3 == 0x33 >> 3
        clear += abs(r - 0x8c) <= 2 and abs(g - 0xa6) <= 2 and abs(bl - 0xcc) <= 2
def mean(x0, x1, y0, y1):
    s, n = [0, 0, 0], 0
    for y in range(int(y0 * h), int(y1 * h)):
        for x in range(int(x0 * w), int(x1 * w)):
            for k in range(3):
                s[k] += rows[y][x * 4 + k]
            n += 1
    return [v / n for v in s]
avg = open(sys.argv[2], "rb").read()[-4:]
texture = [avg[2], avg[1], avg[0]]
sky, floor, wall = mean(0.0, 1.0, 0.0, 0.25), mean(0.3, 0.6, 0.88, 0.98), mean(0.6, 0.9, 0.42, 0.58)
print("picture %dx%d: colours %d, undrawn %d, start clear %d, clear %d, sky %s, floor %s, wall %s, concrete %s" %
      (w, h, len(colours), undrawn, start_clear, clear, [round(v) for v in sky], [round(v) for v in floor],
       [round(v) for v in wall], texture))
assert undrawn == 0, "pixels of alpha 0"
assert len(colours) >= 16, "fewer than 16 colours"
assert start_clear * 100 < total, "the start picture's clear"
assert clear * 100 < total and max(abs(sky[k] - (0x8c, 0xa6, 0xcc)[k]) for k in range(3)) > 12, "the sky is the clear colour"
# The floor in the concrete's hue, about as bright as the texture: the drifting clouds' shadow and
# the sky's light move it by a tenth or so, more than a fixed margin of the texture's values holds.
lit = [floor[k] / texture[k] for k in range(3)]
assert max(lit) - min(lit) <= 0.06 and 0.8 <= sum(floor) / sum(texture) <= 1.15, "the floor is not in the concrete's colour"
hue = [wall[k] / texture[k] for k in range(3)]
assert max(hue) - min(hue) <= 0.06, "the wall is not in the concrete's colour"
assert sum(wall) < sum(floor) * 0.97, "the wall is not darker than the floor the sun lights from above"
PY
  awk '/\* \[render\] screenshot: .*bench_1\.png$/ { shot = NR } /^BENCH total time \[/ && !first { first = NR }
       END { exit !(shot && first && shot < first) }' "$work/bench.log" || fail "the first run's picture came after its figures"
  # The crates falling into the yard's zone are logged beside the configuration.
  grep -qE '^trigger evt: who \[crate_[ab]\], trigger \[yard_zone\], event \[enter\]$' "$user_dir/trigger_events.txt" ||
    fail "no crate entered the yard's zone in the trigger log"
  # The yard's crossings script hears the first crate enter through the zone trigger on the zone, and
  # the game's start through the level's start-game list.
  grep -qxF 'Signal: crate - zone' "$work/bench.log" || fail "the yard's zone trigger did not hear a crate enter"
  grep -qxF 'Signal: game - start' "$work/bench.log" || fail "the yard's start-game trigger did not fire"
  # The player stands near the friend by the stairs throughout: its close-object trigger, measured
  # every frame, said "in" once a run (as the game started) and never "out".
  starts=$(grep -cxF 'Signal: game - start' "$work/bench.log")
  nears=$(grep -cxF 'Signal: friend - near' "$work/bench.log")
  ((nears == starts)) || fail "the friend's close-object trigger said near $nears times in $starts runs"
  grep -qxF 'Signal: friend - far' "$work/bench.log" && fail "the friend's close-object trigger said far of a still player"
  # They come to rest inside it, the upper held on its link: neither leaves.
  grep -qE '^trigger evt: who \[crate_[ab]\], trigger \[yard_zone\], event \[leave\]$' "$user_dir/trigger_events.txt" &&
    fail "a crate left the yard's zone: $(grep -m1 leave "$user_dir/trigger_events.txt")"
  # The yard's level mesh and the forms it names load without a word.
  grep -qE 'Cform-file|cform-file|g_level not exists' "$work/bench.log" && fail "the yard's collision forms did not load"
  # An advanced-physics value out of range is refused as the console refuses it, and 0 stays.
  grep -qxF -- "~ invalid syntax in call to 'ph_advanced_physX'" "$work/bench.log" &&
    grep -qF -- '~ valid arguments: ' "$work/bench.log" || fail "-force_physx 2 was not refused"
  sleep 1
  [[ $(grep -c '^BENCH total time \[' "$work/bench.log") -eq 2 ]] || fail "a third benchmark run started"
  "$wm_close" "Orvel Nivra" || fail "no window to close (benchmark)"
  wait_exit "$game_pid" 30 || fail "did not quit (benchmark)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (benchmark)"
  grep -qF '[write]' "$work/bench.log" && fail "a benchmark's quit saved the configuration"
  clean_log "$work/bench.log" "the yard's benchmark"
  cp "$work/user.cfg.before_bench" "$cfg"
  # 19b. The yard is drawn lit through its screen targets, made at the render size, a quarter and a
  #      sixteenth of it, with the sun's shadow atlas a square; the same flight with the sun off
  #      (and the game's lights out of it) shows a darker yard: its mean luminance at most 0.85 of
  #      the sunlit picture's; the crates cast the sun's shadows.
  rw=${commit%x*} rh=${commit#*x}
  for want in "[9, ${rw}x${rh}x1]" "[7, $((rw / 4))x$((rh / 4))x1]" "[10, $((rw / 16))x$((rh / 16))x1]"; do
    grep -qxF "* [render] RT create: $want" "$work/bench.log" || fail "no screen target $want"
  done
  grep -qE '^\* \[render\] RT create: \[6, (1536x1536|2048x2048|2560x2560|3072x3072)x1\]$' "$work/bench.log" ||
    fail "no sun shadow atlas"
  # Its sky and clouds follow the yard's weather from nothing shown before.
  grep -qxF "* skybox changed from '' to 'sky\overcast'" "$work/bench.log" || fail "the yard's sky was not followed"
  grep -qxF "* clouds changed from '' to 'sky\clouds_heavy'" "$work/bench.log" || fail "the yard's clouds were not followed"
  # One more flight of the benchmark under the lines just added to the configuration, which then
  # goes back to what it was.
  light_bench() {  # log label
    start_demo "$1" -openautomate -benchmark 'demo\yard'
    wait_for "$1" "BENCH total time [" 120 || fail "the $2 benchmark did not finish"
    "$wm_close" "Orvel Nivra" || fail "no window to close ($2 benchmark)"
    wait_exit "$game_pid" 30 || fail "did not quit ($2 benchmark)"
    cp "$work/user.cfg.before_bench" "$cfg"
    clean_log "$1" "the $2 benchmark"
  }
  cp "$shot1" "$work/sunlit.png"
  printf 'r_sun off\r\nr_game_light_scale 0\r\n' >> "$cfg"
  light_bench "$work/sunless.log" "sunless"
  E2E_TESTS="$(dirname "$0")" python3 - "$work/sunlit.png" "$shot1" <<'PY' || fail "the yard without its sun is not darker, or its crates cast no sun shadow"
import os, sys
sys.path.insert(0, os.environ["E2E_TESTS"])
from e2e_pictures import mean_luminance as luminance, read_png
lit, unlit = luminance(sys.argv[1]), luminance(sys.argv[2])
print("mean luminance: sunlit %.1f, without the sun %.1f" % (lit, unlit))
assert unlit <= 0.85 * lit, "%.1f is more than 0.85 of %.1f" % (unlit, lit)
# The crate at the right of the held view throws the sun's shadow onto the floor before it: there
# the sunlit floor is at least 30 % darker than the floor beside it, while without the sun both
# patches are alike (the difference is the sun's shadow, not the floor's).
def patch(path, x0, x1, y0, y1):
    w, h, rows = read_png(path)
    total, n = 0.0, 0
    for y in range(int(y0 * h), int(y1 * h)):
        for x in range(int(x0 * w), int(x1 * w)):
            p = rows[y][x * 4:x * 4 + 3]
            total += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]
            n += 1
    return total / n
shade, beside = (0.795, 0.82, 0.76, 0.78), (0.69, 0.75, 0.76, 0.78)
lit_shade, lit_beside = patch(sys.argv[1], *shade), patch(sys.argv[1], *beside)
dark_shade, dark_beside = patch(sys.argv[2], *shade), patch(sys.argv[2], *beside)
print("crate's shadow: sunlit %.1f beside %.1f, without the sun %.1f beside %.1f" %
      (lit_shade, lit_beside, dark_shade, dark_beside))
assert lit_shade <= 0.7 * lit_beside, "the crate casts no shadow"
assert abs(dark_shade - dark_beside) <= 0.1 * dark_beside, "the floor under the shadow differs without the sun"
PY
  # The first run's track starts, hides the HUD and stops before its figures are written.
  awk '/\] start track \[levels_tracks\\yard_benchmark\]/ && !s { s = NR }
       /^Hud disable called from .CAMERA_TRACK_GAME$/ && s && !h { h = NR }
       /\] track stop \[levels_tracks\\yard_benchmark\]/ && h && !t { t = NR }
       /^BENCH total time \[/ && !b { b = NR }
       END { exit !(s && h && t && b && t < b) }' "$work/bench.log" ||
    fail "the benchmark track's start, HUD and stop lines are not logged before its figures"
  start_demo "$work/bench-alone.log" -benchmark 'demo\yard'
  wait_for "$work/bench-alone.log" "* initialization finished in" 30 || fail "start-up did not finish (-benchmark alone)"
  grep -qxF -- "~ -benchmark without -map or -openautomate: the command line becomes ' -map 000'" "$work/bench-alone.log" ||
    fail "-benchmark alone was not reported"
  "$wm_close" "Orvel Nivra" || fail "no window to close (-benchmark alone)"
  wait_exit "$game_pid" 30 || fail "did not quit (-benchmark alone)"

  # 19a. A benchmark track whose end is not a number is refused at start-up with its name, and the
  #      benchmark reports it has nothing to measure instead of flying for ever. The track comes in
  #      a patch over a copy of the demo content, its end a marker replaced by a NaN.
  tools="$(dirname "$game")/../tools"
  nan_demo="$work/nan-demo"
  cp -r "$demo" "$nan_demo"
  mkdir -p "$work/nan-src" "$work/nan-out"
  awk '/^track "levels_tracks\\\\yard_benchmark"/,/^}/' "$src_tracks" | sed 's/time_end : fp32 = 150/time_end : fp32 = 54321/' \
    >"$work/nan-src/tracks.txt"
  "$tools/contentc" tracks --keyed --out "$work/nan-out" "$work/nan-src/tracks.txt" >/dev/null || fail "the NaN track did not compile"
  python3 - "$work/nan-out/anims/anims.bin" <<'PY' || fail "the NaN track's marker was not found"
import struct, sys
p = sys.argv[1]
b = open(p, "rb").read()
m = struct.pack("<f", 54321.0)
assert b.count(m) == 1
open(p, "wb").write(b.replace(m, struct.pack("<I", 0x7FC00000)))
PY
  "$tools/vfxpack" patch "$work/nan-out" "$nan_demo" --prefix content >/dev/null || fail "the NaN track's patch was not built"
  (cd "$nan_demo" && exec "${run_env[@]}" "$game" -openautomate -benchmark 'demo\yard' -bench_runs 1) >"$work/nan.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
  wait_for "$work/nan.log" "! BENCH: no camera track 'levels_tracks\yard_benchmark'; nothing to measure" 40 ||
    fail "the benchmark of a track with a NaN end was not refused"
  grep -qxF "anims: track 'levels_tracks\yard_benchmark' skipped: its archive or its rate is bad" "$work/nan.log" ||
    fail "the NaN track was not named when it was skipped"
  grep -q '^BENCH total time \[' "$work/nan.log" && fail "a NaN track was measured"
  "$wm_close" "Orvel Nivra" || fail "no window to close (NaN track)"
  wait_exit "$game_pid" 30 || fail "did not quit (NaN track)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (NaN track)"

  # The runs from here on check no picture: a small screen of their own, which the game fills,
  # spares the rasteriser most of a frame (their waits are game time, slow on two processors).
  big_xvfb_pid=$xvfb_pid
  start_private_display 140 180 320x256

  type_into() {  # log, console line of letters, digits, spaces and underscores; the console opens and closes around it
    local k i try before told ran
    before=$(count_matching "$1" "^$2")
    for try in 1 2 3; do
      # The console takes the keys once it says it is shown: a letter typed into the frame of its
      # key would reach the player ("v" is the quick knife, "s" a step back).
      console_to "$1" shown 10 || fail "the console did not open: $(console_state "$1")"
      for ((i = 0; i < ${#2}; i++)); do
        k=${2:i:1}
        [[ $k == " " ]] && k=space
        [[ $k == "_" ]] && k=underscore
        "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"
      done
      told=$(console_lines "$1")
      # One press: both keys reach the console before the frame runs the line (see e2e_run.sh).
      "$x_keys" "Orvel Nivra" Return grave || fail "no Return and console key to close it"
      # A slow frame is waited out before a try is thought lost: a line never runs twice. A
      # closing key a load's screen took is pressed again; a window the line opened keeps it (the
      # console stays open under it, and the next line types into it as it stands).
      wait_more "$1" "^$2" "$before" 20 && ran=1 || ran=""
      console_told_or_loaded "$1" "$told" 20 "^$2"
      console_to "$1" hidden 10
      [[ -n $ran ]] && return 0
    done
    fail "the console did not run '$2'"
  }

  # 20. The game writes its own saves: "add_save_cb" waits until demo\yard has run ten updates,
  #     then the automatic save goes through the storage layer into the save folder as a save
  #     container. "npc_hit" shoots the yard's worker dead first: its death asks the graph for its
  #     fall, which holds the body until its end hands it to the ragdoll; once the start track has
  #     freed the keys the console asks for the save, which keeps the corpse. The same run goes on
  #     with the walk below.
  save_home="$work/save-home"
  seed_profile "$save_home" "$seeded_id"
  mkdir -p "$(user_root "$save_home")/$seeded_dir"
  #     The guard's look takes a script's interest in the player (its brain keeps to no restricted
  #     area, so no script turns it). The guard takes a script's orders then: fire at the player,
  #     a scripted dispersion and a bit of its "alarm" property; each human reports its hands,
  #     dispersion and scripts, and the guard plays a gesture through its brain, then a script's
  #     motion request through its brain's scripted task. Guard B leads the player to the worker
  #     and follows the guard: the save keeps both.
  #     The run checks no picture: its window is the smallest the settings take, so that the saves'
  #     five seconds of game time pass sooner on a slow machine.
  printf 'r_fullscreen off\r\nr_enable_res_change 1\r\nr_res_hor 720\r\nr_res_vert 480\r\ndbg_cameratrack 1\r\nnpc_hit yard_npc_worker 1000\r\nikt_slope_comp 25\r\nikt_clamp_height\r\ng_log_player 1\r\ng_log_hands 1\r\nai_log_combat 1\r\ng_log_npc_light 1\r\ng_log_npc_speech 1\r\ng_log_npc_switches 1\r\ng_log_npc_delta 1\r\ng_log_npc_dialog 1\r\nai_log_covers 1\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' \
    'npc_order yard_npc_guard interest yard_player' \
    'npc_order yard_guard_b lead yard_player yard_npc_worker' 'npc_order yard_guard_b follow yard_npc_guard' \
    'npc_order yard_npc_guard fire yard_player' 'npc_order yard_npc_guard dispersion 0.2 0.8 1000 500' \
    'npc_order yard_npc_guard property alarm 3 1' 'npc_order yard_npc_guard report' 'npc_order yard_npc_guard gesture wave' \
    'npc_order yard_npc_worker report' 'npc_order yard_npc_guard motion wave' \
    >"$(user_root "$save_home")/$seeded_dir/saves.cfg"
  #     In the loaded yard the sentry hangs a flag on its right hand under request 1, hangs another
  #     under the same request (the first goes), lets it go, and is teleported 2 m along. With the
  #     guard as its brain's action target a motion the console asks for is refused (only the
  #     target's scripts may ask); without it the motion begins.
  #     The guard, a friend of the player with no enemy, is told to fall back, which fails at
  #     once; loaded with its rifle in hand, it is told to change to its revolver. The stairs'
  #     character plays a script's interruptible motion through its brain's task. Guard A takes
  #     up the alert activity, then its reload gesture with the reload's activity, and is given
  #     scripted covers: the same one twice, another, a clear naming the first, a plain clear and
  #     a cover the level does not hold, then sent to a cover, sent on from cover to cover by the
  #     extended walk both ways, and asked what the AI map says of a point (the yard has none:
  #     every answer is no); guard B tells whom it leads and follows, is
  #     given the knee attack and a grenade for the player, then told to follow the player.
  printf 'npc_order yard_npc_guard report\r\ng_log_hands 1\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' \
    'npc_order yard_guard_a activity 22' 'npc_order yard_guard_a reload_gesture' \
    'npc_order yard_guard_a cover 0' 'npc_order yard_guard_a cover 0' 'npc_order yard_guard_a cover 1' \
    'npc_order yard_guard_a cover_clear 0' 'npc_order yard_guard_a cover_clear none' 'npc_order yard_guard_a cover 999' \
    'npc_order yard_guard_a goto 1 0.5' 'npc_order yard_guard_a cover_path 1 0 ex' \
    'npc_order yard_guard_a cover_path 0 1 ex' 'npc_order yard_guard_a map 0 0 0 0' \
    'npc_order yard_guard_b escort' 'npc_order yard_guard_b action 1 90' 'npc_order yard_guard_b grenade yard_player' \
    'npc_order yard_guard_b follow yard_player' \
    'npc_order yard_npc_guard fallback 5 15' 'npc_order yard_npc_guard weapon close' 'npc_order yard_npc_stairs action_motion' \
    'npc_order yard_npc_sentry attach 1 STATICPROP hand_r props\yard_flag' \
    'npc_order yard_npc_sentry attach 1 STATICPROP hand_r props\yard_flag' \
    'npc_order yard_npc_sentry detach 1' 'npc_order yard_npc_sentry teleport -12 0 10' \
    'npc_order yard_npc_sentry action_target yard_npc_guard' 'npc_order yard_npc_sentry motion wave' \
    'npc_order yard_npc_sentry action_target none' 'ai_log_scripts 1' 'npc_order yard_npc_sentry motion wave' \
    'npc_order yard_npc_sentry motion wave default yard_way_point' \
    >"$(user_root "$save_home")/$seeded_dir/loaded.cfg"
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$save_home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" -map 'demo\yard' -cfg saves.cfg) >"$work/save.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
  wait_for "$work/save.log" "NPC [yard_npc_worker] death motion complete" 90 ||
    fail "the worker's fall did not end: $(grep -F 'NPC [yard_npc_worker]' "$work/save.log" | tail -1)"
  wait_for "$work/save.log" "] track stop [cam_intro]" 60 || fail "the yard's start track did not end (automatic save)"
  sleep 1
  #     A civil block that lets the drawn rifle stay (every kind up to 16) takes effect at once and
  #     goes into the save with the player's hands.
  type_into "$work/save.log" "player_civil 0x1FFFF"
  wait_for "$work/save.log" "* [hands] yard_player: civil block 0x0001FFFF in force" 20 || fail "the civil block did not take effect"
  type_into "$work/save.log" "add_save_cb"
  wait_for "$work/save.log" "*SL: content_open: Ulmar_auto_save [write]" 120 || fail "the automatic save was not written"
  #     The yard's level script ("yard_spine_script"): the game's start walked its path, switched on
  #     the player's trigger on the zone round the start, which found the player already inside,
  #     and marked the script's labelled child, which carries no loot and says so by its name; the
  #     start asked the game mode (single play here) and two seconds of game time passed once.
  for line in 'Signal: game - started' 'Signal: start_zone - entered' 'Signal: mode - single' 'Signal: clock - passed' \
    "! G action_set_useful: target(yard_spine_marker) is not inventory-item and doesn't have any attached loot inventory items"; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's level script did not show: $line"
  done
  (($(grep -cxF 'Signal: clock - passed' "$work/save.log") == 1)) || fail "the yard's once-only game clock fired more than once"
  #     The yard's signal chain ("yard_signal_script", "yard_door_script"): the start's session
  #     signal rang the bell one event delay later here too, the repeating delay's first latch
  #     completed the gate behind the bell, and the script's own start counted two seconds down;
  #     the intro's camera track passed its mark, which the script's camera-track trigger heard.
  for line in 'Signal: bell - rang' 'Signal: door - open' 'Signal: gate - open' 'Signal: countdown - done' \
    'Signal: latch - second' 'Signal: latch - third' 'Signal: intro - mark'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's signal chain did not show: $line"
  done
  (($(grep -cxF 'Signal: gate - open' "$work/save.log") == 1)) || fail "the yard's gate opened more than once"
  #     The crates' proxy is their group: at the yard's latches its signal to its relatives
  #     reached crate_a and no script outside the group.
  wait_for "$work/save.log" 'Signal: kin - crate_a' 20 || fail "the crates' group signal did not reach crate_a"
  grep -qxF 'Signal: kin - outsider' "$work/save.log" && fail "a script outside the crates' group heard their signal"
  grep -qF 'no block class has the id' "$work/save.log" &&
    fail "a yard script names a block class that is not built: $(grep -F 'no block class has the id' "$work/save.log" | head -1)"
  #     The guard's motion request became its play-motion script (stop, no steering, the wave, the
  #     call back, the inner state cleared), whose action its brain's scripted task started: the
  #     wave's id waits on the body's "default" layer.
  grep -qE '^\* \[npc\] yard_npc_guard: motion request \[wave\] begun, play-motion script 5 parts, layer motion [0-9]+$' "$work/save.log" ||
    fail "the guard's motion request did not begin: $(grep -F 'yard_npc_guard: motion' "$work/save.log")"
  # 20b. The keyboard moves the yard's player, in the run that made the automatic save. The yard's
  #      start track locked the input while it played: with the camera tracks' lines on, its stop
  #      said when the keys reach the player. W held for six seconds walks it (on a busy machine a
  #      second of W walked a third of a metre) at least a metre from where it stood, as its rest
  #      lines ("g_log_player") tell; "gamesave moved", typed into the console (opened and closed by
  #      its key), keeps where it went (read from the save with the game's own readers). A jump, a
  #      crouch and a sprint move it on, "gameload moved" brings it back, which "gamesave back"
  #      shows; Alt+F4 quits, and a later run loads the typed save whole.
  #      The run's key file tries the feet's floor tuning: a value past its range is refused, a
  #      name alone answers its value.
  grep -qxF "~ invalid syntax in call to 'ikt_slope_comp'" "$work/save.log" ||
    fail "ikt_slope_comp took a value past its range"
  grep -qxF -- "- ikt_clamp_height 0.005" "$work/save.log" || fail "ikt_clamp_height did not answer its value"
  type_line() { type_into "$work/save.log" "$1"; }
  #     The game's start played the pending request again when it reset the guard's AI: the graph
  #     took the wave from the "default" layer ("act"), played it and came back, so the script's
  #     action completed and its call back reached the request's end callback.
  wait_for "$work/save.log" "NPC [yard_npc_guard] animation event [act_done]" 60 ||
    fail "the guard's graph did not play the requested wave: $(grep -F 'yard_npc_guard] animation event [act' "$work/save.log")"
  wait_for "$work/save.log" "* [npc] yard_npc_guard: motion request [wave] completed, play-motion script calling back" 30 ||
    fail "the guard's motion request did not complete: $(grep -F 'yard_npc_guard: motion' "$work/save.log")"
  #     A looped motion plays until the request's end, which stops the script the brain's task runs
  #     and the motion with it.
  acted=$(grep -cF "NPC [yard_npc_guard] animation event [act_faded_in]" "$work/save.log")
  type_line "npc_order yard_npc_guard motion idle"
  for ((i = 0; i < 600; i++)); do
    (($(grep -cF "NPC [yard_npc_guard] animation event [act_faded_in]" "$work/save.log") > acted)) && break
    sleep 0.1
  done
  ((i < 600)) || fail "the guard's graph did not take the looped request"
  type_line "npc_order yard_npc_guard motion_end idle"
  wait_for "$work/save.log" "* [npc] yard_npc_guard: motion request [idle] ended, play-motion script stopped" 20 ||
    fail "the guard's motion request did not end: $(grep -F 'yard_npc_guard: motion' "$work/save.log")"
  #     The graph leaves the motion then (or, between two of its cycles, does not take it again).
  ended=$(grep -nF "* [npc] yard_npc_guard: motion request [idle] ended" "$work/save.log" | head -1 | cut -d: -f1)
  for ((i = 0; i < 300; i++)); do
    tail -n +"$ended" "$work/save.log" | grep -qE 'NPC \[yard_npc_guard\] animation event \[act_(cut_)?faded_out\]' && break
    sleep 0.1
  done
  ((i < 300)) || fail "the guard's graph kept playing the ended request"
  save_probe="$(dirname "$game")/../tools/save_probe"

  saved_position() {  # save name -> "x y z" of the saved player
    local file line i
    # The file is written on the I/O queue after its line: it is looked at until it reads whole.
    for ((i = 0; i < 50; i++)); do
      file=$(find "$save_home/Documents" -name "Ulmar_$1" -type f | head -1)
      if [[ -n "$file" ]] && line=$("$save_probe" "$file" 2>"$work/probe-$1.txt") && [[ $(wc -l <<<"$line") -eq 1 ]]; then
        cut -d' ' -f2-4 <<<"$line"
        return 0
      fi
      sleep 0.1
    done
    echo "the probe of '$1' gave: ${line:-nothing} $(cat "$work/probe-$1.txt" 2>/dev/null)" >&2
    return 1
  }
  distance() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, p); split(b, q); printf "%.3f", sqrt((p[1]-q[1])^2 + (p[2]-q[2])^2 + (p[3]-q[3])^2) }'; }
  # The yard's zoo logic waits for its signal: nothing of it runs when the level starts; the
  # console's "vs_signal zoo4" passes through its hub, gate, locker (a frame later) and switch to
  # its path's one edge.
  grep -qF 'Signal: zoo4a - zoo4b' "$work/save.log" && fail "the yard's zoo logic walked its path before its signal"
  type_line "vs_signal zoo4"
  wait_for "$work/save.log" "Signal: zoo4a - zoo4b" 20 ||
    fail "the signal zoo4 did not walk the zoo logic's path (content\\scripts\\zoo\\logic)"
  # The character triggers' zoo walks its path again on its signal, and when the player changes the
  # difficulty (one of the two values below differs from the one in force): the level's
  # difficulty-change list reaches its trigger.
  zoo3_walks() { grep -cxF 'Signal: zoo3a - zoo3b' "$work/save.log" || true; }
  zoo3_more() {
    local before=$1 i
    for ((i = 0; i < 200; ++i)); do
      (($(zoo3_walks) > before)) && return 0
      sleep 0.1
    done
    return 1
  }
  walks=$(zoo3_walks)
  type_line "vs_signal zoo3"
  zoo3_more "$walks" || fail "the signal zoo3 did not walk the zoo's path (content\\scripts\\zoo\\npc_dialog_triggers)"
  walks=$(zoo3_walks)
  type_line "g_game_difficulty 0"
  type_line "g_game_difficulty 2"
  zoo3_more "$walks" || fail "a change of difficulty did not reach the zoo's difficulty-change trigger"
  # The game answers the blocks that ask about the player (content\scripts\zoo\answers): the
  # rifle in its hands is found, the player is active, no game pad is connected in this run, and
  # the configuration's start difficulty ("g_diff_start -2") says none was chosen yet.
  type_line "vs_signal zoo5"
  wait_for "$work/save.log" "Signal: zoo5g - zoo5h" 20 || fail "the signal zoo5 did not hear that no pad is connected"
  for answer in "zoo5a - zoo5b" "zoo5c - zoo5d" "zoo5m - zoo5n"; do
    wait_for "$work/save.log" "Signal: $answer" 5 ||
      fail "the signal zoo5 did not walk \"$answer\": $(grep -F 'Signal: zoo5' "$work/save.log" | tr '\n' ' ')"
  done
  # A script's anger reaches the yard's worker (content\scripts\zoo\npc_anger), who is no dark
  # monster: the action finishes for it all the same.
  type_line "vs_signal zoo6"
  wait_for "$work/save.log" "Signal: zoo6c - zoo6d" 20 || fail "the signal zoo6 did not finish the worker's anger"
  # The yard's engine script (content\scripts\yard_engine) waits for its signal: it echoes, rings its
  # bell on its own effect and hears it start and end, dims the light through the console, attaches
  # a script to its neighbour (which starts it) and is refused the same name again, adds more to the
  # player's score than its property allows and then sets the score's bit 33, which is bit 1 (the
  # clamped 100 becomes 102, clamped again), hears that the platform is a PC, and a second later
  # quick-saves as "yard_qs", a save that holds the player. It counts the player's first achievement
  # up to its border of two, which completes it once, and is refused a sound bus past the twelfth.
  grep -qxF 'yard engine: started' "$work/save.log" && fail "the yard's engine script ran before its signal"
  type_line "vs_signal yard_engine"
  for line in 'yard engine: started' 'yard sound: started' 'yard engine: attached started' \
    '^r_game_light_scale 0.50' '!NET PROP value range check failed [np_score] [0] <= [150] <= [100]' \
    '!NET PROP value range check failed [np_score] [0] <= [102] <= [100]' \
    'yard engine: on pc' 'yard engine: achievement completed' '! script volume: no sound bus 12' \
    '!VS [extra][demo\yard_attached] is already attached to [yard_engine_attach]' 'yard sound: ended' \
    '^gamesave yard_qs'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's engine script did not log '$line'"
  done
  grep -qE '^\[[0-9]+\] quick_save to \[yard_qs\]$' "$work/save.log" || fail "the quick save logged no frame and name"
  (($(grep -cxF 'yard engine: attached started' "$work/save.log") == 1)) ||
    fail "the attached script started more than once"
  (($(grep -cxF 'yard engine: achievement completed' "$work/save.log") == 1)) ||
    fail "the achievement completed other than once"
  # Its property blocks: every player's kills over their range, the respawn costs' reset, the
  # player's kills from 0 over it again; a red team's change skips the teamless player and never
  # ends; the team change ends; the difficulty's saved number and one past the table are refused.
  for line in 'yard engine: zone prop ended' 'yard engine: team prop ended' \
    '!NET PROP [300] is not in the property table, not changed (' \
    '!NET PROP [7] is not in the property table, not changed (' \
    '* [script] texture yard\metal streams in' '* [script] texture yard\wood streams in' \
    'yard engine: textures prestreamed'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's engine script did not log '$line'"
  done
  kills=$(grep -E '^!NET PROP value range check failed \[Np_kills\] \[0\] <= \[[0-9]+\] <= \[1000\]$' "$work/save.log")
  (($(wc -l <<<"$kills") == 2)) && [[ $(tail -1 <<<"$kills") == *'[0] <= [1500] <= [1000]' ]] ||
    fail "the kills were not clamped, reset and clamped from 0 again: $(tr '\n' ' ' <<<"$kills")"
  grep -qxF 'yard engine: red zone prop ended' "$work/save.log" && fail "a red team's change ended for a teamless player"
  # It measures the frame rate for half a second; this run has its configuration, so the rate
  # changes no setting.
  for ((i = 0; i < 100; ++i)); do
    grep -qE '^\* auto-quality: fps: [0-9]+\.[0-9]$' "$work/save.log" && break
    sleep 0.1
  done
  grep -qE '^\* auto-quality: fps: [0-9]+\.[0-9]$' "$work/save.log" || fail "the yard's frame rate was not measured"
  grep -qF '* auto-quality: suggested' "$work/save.log" && fail "a configured run was offered a lower quality"
  # Its prioritised bell, cut off and resumed, plays again from the start: two starts, one end.
  wait_for "$work/save.log" 'yard sound ex: ended' 20 || fail "the yard's resumed bell did not end"
  (($(grep -cxF 'yard sound ex: started' "$work/save.log") == 2)) ||
    fail "the resumed bell started $(grep -cxF 'yard sound ex: started' "$work/save.log") times, not twice"
  (($(grep -cxF 'yard sound ex: ended' "$work/save.log") == 1)) ||
    fail "the resumed bell ended $(grep -cxF 'yard sound ex: ended' "$work/save.log") times, not once"
  # The yard's stations (content\scripts\yard_stations) wait for their signal: the driver-mode
  # block bound hand-car 325 when its script linked; the start plays the car's 8 m track motion
  # at the car's speed, an acceleration block speeds it up, and the end of the track, reached once, walks the path "car_run" - "car_end".
  grep -qxF 'Signal: car_run - car_end' "$work/save.log" && fail "the yard's hand-car reached its track's end before its signal"
  # Its root motion carries it from (14, 0, -10) down the rail, more than 7 m by the end.
  type_line "g_log_root_motion 1"
  type_line "vs_signal yard_stations"
  wait_for "$work/save.log" 'Signal: car_run - car_end' 30 || fail "the yard's hand-car did not reach the end of its track"
  (($(grep -cxF 'Signal: car_run - car_end' "$work/save.log") == 1)) || fail "the hand-car's track ended more than once"
  # Its acceleration block took it from 1 to 2 and told so once, before the end of the track.
  (($(grep -cxF 'Signal: car_fast - car_top' "$work/save.log") == 1)) ||
    fail "the hand-car's acceleration finished $(grep -cxF 'Signal: car_fast - car_top' "$work/save.log") times, not once"
  (($(grep -nxF 'Signal: car_fast - car_top' "$work/save.log" | cut -d: -f1) < $(grep -nxF 'Signal: car_run - car_end' "$work/save.log" | cut -d: -f1))) ||
    fail "the hand-car reached its track's end before its top speed"
  # The same signal seats the crew on mounted gun 328 and locks it on the crate ahead (its heat and
  # cooling are checked after the ride below, a minute on); the stations log none of their faults.
  # The car left at the end of its track does not find the end again.
  (($(grep -cxF 'Signal: car_run - car_end' "$work/save.log") == 1)) ||
    fail "the hand-car's track ended $(grep -cxF 'Signal: car_run - car_end' "$work/save.log") times, not once"
  grep -qE 'no block class has the id|temperature gauge|Invalid or missing forward locator|npc has been detached|must be attached to station' "$work/save.log" &&
    fail "the yard's stations logged: $(grep -E 'no block class has the id|temperature gauge|forward locator|npc has been detached|must be attached to station' "$work/save.log" | head -2)"
  # The same signal asks the pumped car's pumper for his pump stroke, which his graph takes.
  wait_for "$work/save.log" 'Signal: pump_grip - pump_stroke' 5 || fail "the hand-car's pumper did not take his pump stroke"
  grep -qF '!G cannot set drezina_state' "$work/save.log" && fail "the hand-car's pumper refused his pump stroke"
  grep -qE '^\* \[anim\] yard_drezina: root motion at 14\.000 0\.000 -?[0-9.]+, [7-9]\.[0-9]+ m travelled$' "$work/save.log" ||
    fail "the hand-car did not roll along its rail: $(grep -F 'yard_drezina: root motion' "$work/save.log" | tail -1)"
  # The yard's orders (content\scripts\yard_orders) wait for their signal: the barrel takes no
  # NPC's orders (its animation and movement bounds, a crouch and its enemy are refused, the refusal's "failed" echoed),
  # the guard (the worker lies dead in this run) no sound scheme the library lacks, and the guard's
  # walk to the first waypoint, within the range it does not set out for, succeeds at once, and
  # so do its walks to the cover the names list calls "door_east" and to the cover its own search
  # takes against the player. The guard's cover task takes its look-out time (700 to 700 widened to
  # 701 ms), the guard ignores its enemies and fights them again, may fight from covers and
  # measures the light where it stands; the barrel takes none of them. The guard's script cover
  # from the door's east side is replaced by the ledge's, which the first block's clear leaves; at
  # its best cover the guard's walk along the cover path from the door's west side fails (the yard
  # has no AI map to run it on). The guard speaks in the two groups the script lists, and takes for
  # a moment the cover the nearest-cover chooser finds for it within its 30 m by distance alone (the
  # door's east cover, 7.8 m off: the rule's defaults would weigh the ledge's facing); a second
  # chooser, looking 5 m out, finds none. The guard's rifle fires one shot the AI does
  # not hear. The guard's brain is wounded; its wounded trigger hears it and heals it again, and
  # hears that too. The guard and the sentry are cast in the orders' own talk, the guard first; the
  # guard's fall is refused by the yard's graph, which has none, and its sequence and voice blocks do
  # nothing; asked whether a scripted motion may play, the guard says yes, the dead worker no.
  grep -qxF 'yard orders: guard arrived' "$work/save.log" && fail "the yard's orders ran before their signal"
  type_line "vs_signal yard_orders"
  for line in '!G cannot set min/max anim state on object without brains [yard_barrel]' \
    '!G cannot set min/max movement type on object without brains [yard_barrel]' \
    '!G cannot set body state on object without brains [yard_barrel]' \
    '!G [set enemy] failed: no or dead npc' 'yard orders: set enemy failed' \
    '#![GP] Can'"'"'t find sound schemA: no_such_scheme' 'yard orders: guard arrived' \
    "yard orders: guard at the door's cover" 'yard orders: guard at its best cover' \
    '* [ai] combat: yard_npc_guard looks out of cover for 700-701 ms every 250-2000 ms, aims 1000 ms, remembers an unseen enemy 5000 ms' \
    "yard orders: guard's lookouts timed" '* [ai] combat: yard_npc_guard ignores its enemies' \
    '* [ai] combat: yard_npc_guard fights its enemies' 'yard orders: guard fights again' \
    '* [ai] combat: yard_npc_guard may fight from covers' 'yard orders: guard may fight from cover' \
    '* [npc] yard_npc_guard: luminosity ' "yard orders: guard's light measured" \
    '!G set VS cover[2]: NPC [yard_npc_guard] has already had one [1]' \
    '!G cannot clear VS cover[1]: NPC [yard_npc_guard] has different one [2]' \
    'yard orders: guard found no cover path' \
    '* [npc] yard_npc_guard: speaks in 2 groups: "yard_guards", "yard_talk"' "yard orders: guard's speech groups set" \
    "* [ai] combat: yard_npc_guard's yard_guard_ak_74 fires one scripted shot, unheard" \
    "yard orders: the guard's rifle fired once" '* [ai] combat: yard_npc_guard is wounded by a script' \
    'yard orders: the guard is wounded' '* [ai] combat: yard_npc_guard is no longer wounded by a script' \
    "yard orders: the guard's wound healed" \
    '* [npc] yard_npc_guard: delta [wave] on [gesture], looping 0, played' \
    "yard orders: the guard's feet follow the ground" \
    '* [npc] dialog yard_orders_talk starts: role 0 yard_npc_guard, role 1 yard_npc_sentry' \
    'yard orders: the guard and the sentry talk' '* [npc] yard_npc_guard: fall [wave]/[wave], refused' \
    'yard orders: the guard fell'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's orders did not log '$line'"
  done
  # The talk's role pins were built as the script loaded; the sequence and the voice never end.
  grep -qxF "script 'yard\\orders': Dialog were changed, please remake links!" "$work/save.log" ||
    fail "the orders' talk did not build its role pins: $(grep -F 'Dialog were changed' "$work/save.log")"
  for line in "yard orders: the guard's sequence ended" "yard orders: the guard's voice ended"; do
    grep -qxF "$line" "$work/save.log" && fail "a block that does nothing ended: '$line'"
  done
  # Asked whether a scripted motion may play, the guard says yes and the dead worker no, once each.
  for line in 'yard orders: may play a motion' 'yard orders: may not play a motion'; do
    (($(grep -cxF "$line" "$work/save.log") == 1)) ||
      fail "the motion check did not say '$line' once: $(grep -c 'play a motion' "$work/save.log")"
  done
  # With no fixed cover at its point, the guard's take-cover blocks ask their nearest-cover
  # choosers, each within its own block's maximum distance.
  for line in "* [ai] covers: yard_npc_guard's \"nearest\" chooser within 30 m takes door_east" \
    "* [ai] covers: yard_npc_guard's \"nearest\" chooser within 5 m takes no cover"; do
    grep -qxF "$line" "$work/save.log" ||
      fail "the guard's choosers did not log '$line': $(grep -F '"nearest" chooser' "$work/save.log")"
  done
  grep -qF 'yard_barrel: speaks in' "$work/save.log" && fail "the barrel, no human, took speech groups"
  (($(grep -cxF "yard orders: the guard's feet follow the ground" "$work/save.log") == 1)) ||
    fail "the feet's order ended other than once for the guard alone"
  # The immortality block, only checking, finds the guard alive and the worker this run killed dead.
  for line in 'yard orders: guard is alive' 'yard orders: the worker is dead'; do
    wait_for "$work/save.log" "$line" 10 || fail "the immortality check did not say '$line'"
    (($(grep -cxF "$line" "$work/save.log") == 1)) || fail "the immortality check said '$line' more than once"
  done
  (($(grep -cxF 'yard orders: guard arrived' "$work/save.log") == 1)) || fail "the guard's walk succeeded more than once"
  # The orders' switches on the guard, each said as the guard takes it: a lock the orders let go
  # of again, immunities for a moment, the dark creature's calm sight and hearing (the light alert
  # threshold kept; the barrel has no brain to see by), the guard's group free to go, the melee-kill ban and the
  # gas-mask voice for a moment, its pending flinch dropped, and the level's mood joined and left.
  for line in "* [npc] yard_npc_guard: locked by script 'yard\\orders'" \
    '* [npc] yard_npc_guard: takes 0.25 of burns, 0.50 of wounds, 0.75 of bullets, 1.00 of explosions' \
    "yard orders: the guard's immunities set" \
    '* [npc] yard_npc_guard: takes 1.00 of burns, 1.00 of wounds, 1.00 of bullets, 1.00 of explosions' \
    "* [npc] yard_npc_guard: let go by script 'yard\\orders'" \
    '* [npc] yard_dark: sees 30.0 m in mental set 0' "yard orders: the dark's sight set" \
    '!G cannot set vision params on object without brains [yard_barrel]' \
    '* [npc] yard_dark: hears in mental set 0 from 0.12, light alert 0.40, alert 0.60, danger 0.80' \
    "yard orders: the dark's hearing set" '* [npc] yard_npc_guard: group yard_people free to go' \
    "yard orders: the guard's group may go" '* [npc] yard_npc_guard: group yard_people no longer free to go' \
    '* [npc] yard_npc_guard: melee kills forbidden' 'yard orders: no melee kill for the guard' \
    '* [npc] yard_npc_guard: melee kills allowed' '* [npc] yard_npc_guard: pending flinch dropped' \
    '* [npc] yard_npc_guard: speaks through a gas mask' 'yard orders: the guard speaks through a gas mask' \
    '* [npc] yard_npc_guard: speaks without a gas mask' \
    "* [npc] yard_npc_guard: back in the level's mental pool" "yard orders: the guard counts in the level's mood" \
    "* [npc] yard_npc_guard: out of the level's mental pool" "yard orders: the guard left the level's mood"; do
    { wait_for "$work/save.log" "$line" 10 && grep -qxF "$line" "$work/save.log"; } ||
      fail "the orders' switches did not log '$line'"
  done
  for line in "yard orders: the guard's immunities set" "yard orders: the guard's group may go" \
    'yard orders: no melee kill for the guard' 'yard orders: the guard speaks through a gas mask' \
    "yard orders: the guard counts in the level's mood" "yard orders: the guard left the level's mood"; do
    (($(grep -cxF "$line" "$work/save.log") == 1)) || fail "the switch's end '$line' was told other than once"
  done
  grep -qE 'yard_barrel: (speaks|melee|back in|out of)' "$work/save.log" && fail "the barrel, no NPC, took an NPC's switch"
  grep -qF 'yard_barrel: luminosity' "$work/save.log" && fail "the barrel, no character, measured its light"
  grep -qxF 'yard orders: guard walked the cover path' "$work/save.log" &&
    fail "the guard walked a cover path the yard has no AI map for"
  (($(grep -cxF "yard orders: guard's lookouts timed" "$work/save.log") == 1)) ||
    fail "the cover task's timing ended more than once for its one brain"
  # The stations' "yard_motions" (content\scripts\yard_stations): the guard waves where he stands,
  # then again on his way to the way point, each end told once; the stroke the attached
  # "demo\yard_stroke" plays on the pumped car loses its end callback when the script is detached
  # before the stroke ends, so its end is never echoed ("g_log_script_motions 1"); the dead worker
  # refuses the wave asked of him.
  type_line "g_log_script_motions 1"
  type_line "vs_signal yard_motions"
  for line in '* [vs] yard_npc_guard: script motion [wave] requested, where it stands' 'yard motions: the guard waved' \
    '* [vs] yard_npc_guard: script motion [wave] requested, walking to an object first' \
    'yard motions: the guard waved at the way point' \
    '* [vs] yard_pump_car: script motion [pump_stroke] on [default] played, its end told' \
    "* [vs] yard_pump_car: the end callback of part 0's motion withdrawn"; do
    wait_for "$work/save.log" "$line" 30 || fail "the yard's script motions did not log '$line'"
  done
  for line in 'yard motions: the guard waved' 'yard motions: the guard waved at the way point'; do
    (($(grep -cxF "$line" "$work/save.log") == 1)) || fail "'$line' was told other than once"
  done
  grep -qxF "yard motions: the pumped car's stroke ended" "$work/save.log" &&
    fail "the pumped car's stroke told its end to a detached script"
  # Then the guard walks to the stairs' cover the block names and waves there, and waves again
  # where the nearest-cover chooser leaves him: its window is held to 1 m, which holds the cover he
  # stands at. A walk asked with "mov_fail" offered has its root path tested on the AI map first:
  # the path is clear, the walk is played and no failure told. Once the detached stroke is cut,
  # the pumped car strokes at speed 2, first as a multiple of its own speed, then in its place; the
  # second stroke's end is echoed.
  for line in '* [vs] yard_npc_guard: script motion [wave] requested, walking to a cover first' \
    "yard motions: the guard waved at the stairs' cover" \
    '* [ai] covers: yard_npc_guard'"'"'s "nearest" chooser within 1 m takes stairs' \
    'yard motions: the guard waved where the chooser left him' \
    "* [vs] yard_npc_guard: script motion [walk]'s root path of 3 points passes the AI map" \
    'yard motions: the guard walked' \
    '* [vs] yard_pump_car: script motion [pump_stroke] runs at speed 2.00, a multiple of its own' \
    '* [vs] yard_pump_car: script motion [pump_stroke] runs at speed 2.00, in place of its own' \
    "yard motions: the pumped car's strokes at speed 2 ended"; do
    wait_for "$work/save.log" "$line" 30 || fail "the yard's approaches and speeds did not log '$line'"
  done
  grep -qxF "yard motions: the guard's walk failed" "$work/save.log" && fail "the guard's clear walk told a failure"
  # The dead worker refuses his wave, and nothing ends for him.
  grep -qxF '* [vs] yard_npc_worker: script motion [wave] refused, where it stands' "$work/save.log" ||
    fail "the dead worker did not refuse his wave: $(grep -F '[vs] yard_npc_worker' "$work/save.log")"
  grep -qxF 'yard motions: the dead worker waved' "$work/save.log" && fail "the dead worker's wave ended"
  # The orders locked the sentry and keep it: the stations' lock, asked by the same signal, is
  # refused, and the sentry stays with the orders.
  for line in "* [npc] yard_npc_sentry: locked by script 'yard\\orders'" \
    "* [npc] yard_npc_sentry: held by script 'yard\\orders', not locked by 'yard\\stations'"; do
    { wait_for "$work/save.log" "$line" 10 && grep -qxF "$line" "$work/save.log"; } ||
      fail "the sentry's locks did not log '$line': $(grep -F 'yard_npc_sentry: ' "$work/save.log" | grep -F lock | head -3)"
  done
  grep -qF "yard_npc_sentry: locked by script 'yard\\stations'" "$work/save.log" &&
    fail "the stations took the sentry the orders hold"
  # The yard's UI script (content\scripts\yard_ui) waits for its signal: a text splash of 2.1 s
  # whose end it echoes, the menu mode on the player for a second, a private-data tag, five points
  # that reach their check, a diary entry, a hint shown for a second, then faded out, and the
  # death menu, which the yard lacks: one line, nothing opened; the worker becomes the HUD's boss.
  # The worker's door bit is set and cleared, and a property-bit trigger on the worker hears both;
  # the player's map gains a task text (which the load below finds in the map's saved state), whose
  # announcement shows the HUD's milestone; the worker is marked for team 1.
  grep -qxF 'yard ui: data added' "$work/save.log" && fail "the yard's UI script ran before its signal"
  type_line "vs_signal yard_ui"
  for line in '*** TEXT SPLASH *** [yard_welcome]' '!ACTION MENU MODE EXECUTE, FRAME [' '^menu_mode 1' \
    'yard ui: data added' 'yard ui: points reached' '* [diary] entry 0 is the newest' '* [hint] yard_hint shown' \
    "! death menu: no 'die_in_game' with its 'random_hints_00', nothing opened" '* [hud] boss: yard_npc_worker' \
    "* [hud] team marker 'yard_worker' of team 1 on yard_npc_worker" "* [hud] milestone shown: yard_player's map changed" \
    '!ACTION MENU MODE EXECUTE DETACH, FRAME [' '^menu_mode 0' '* [hint] yard_hint faded out' 'yard ui: splash done' \
    'yard ui: property kept' 'yard ui: hints offered' "yard ui: worker's door bit set" \
    "yard ui: worker's door bit cleared" 'yard ui: map text added'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's UI script did not log '$line'"
  done
  grep -qxF 'yard ui: points short' "$work/save.log" && fail "five points fell short of their check of five"
  grep -qxF 'yard ui: property lost' "$work/save.log" && fail "the player's property did not hold the value set"
  # The shop's rifle weighed against the player's own of its slot, each at its class's price in
  # the game's item table: the player's carries more worth.
  grep -qxF 'yard ui: weapon better' "$work/save.log" ||
    fail "the weapon test did not weigh the shop's rifle against the player's: $(grep -aF 'yard ui: weapon' "$work/save.log")"
  # The splash ends after the menu mode's second, not as it starts.
  detached=$(grep -naF '!ACTION MENU MODE EXECUTE DETACH, FRAME [' "$work/save.log" | head -1 | cut -d: -f1)
  splashed=$(grep -naxF 'yard ui: splash done' "$work/save.log" | head -1 | cut -d: -f1)
  ((splashed > detached)) || fail "the text splash ended before the menu mode's second had passed"
  grep -qxF 'yard ui: data kept' "$work/save.log" && fail "the loaded-game check of the tag ran without a load"
  # Three seconds after its signal it asks yes or no (the HUD's prompts labelled with its texts); a
  # click, the fire binding, answers yes, and the script closes the dialog, which the block hears.
  wait_for "$work/save.log" '* [dialog] default_icons asks' 20 || fail "the yard's UI script asked nothing"
  # The HUD's prompts label its answers with the dialog's own texts.
  grep -qaF "* [hud] dialog prompts 'default_icons': confirm 'Yes', cancel 'No'" "$work/save.log" ||
    fail "the dialog's prompts do not show its texts: $(grep -aF '[hud] dialog prompts' "$work/save.log" | tail -1)"
  "$x_keys" -m 640,400 "Orvel Nivra" Pointer_Button1 || fail "no click on the dialog"
  for line in 'yard ui: answered yes' 'yard ui: dialog closed'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's dialog did not log '$line'"
  done
  (($(grep -cxF 'yard ui: answered yes' "$work/save.log") == 1)) || fail "one click answered more than once"
  grep -qxF 'yard ui: answered no' "$work/save.log" && fail "the fire binding answered no"
  # A cut scene waits for its skip: the use key skips it.
  type_line "vs_signal yard_ui_cut"
  wait_for "$work/save.log" 'yard ui: cut scene waits' 20 || fail "the yard's cut scene did not start"
  "$x_keys" "Orvel Nivra" e || fail "no use key"
  wait_for "$work/save.log" 'yard ui: cut scene skipped' 20 || fail "the use key did not skip the yard's cut scene"
  # Shift+F is the yard script's debug chord: nothing while the level's debug keys are off; with
  # "vok_debug on" pressing it echoes the chord down, letting it go echoes it up, once each.
  "$x_keys" -t 300 "Orvel Nivra" Shift_L f || fail "no Shift+F keys"
  sleep 0.5
  grep -qxF 'yard ui: debug keys down' "$work/save.log" && fail "the debug chord acted with the debug keys off"
  type_line "vok_debug on"
  "$x_keys" -t 300 "Orvel Nivra" Shift_L f || fail "no Shift+F keys"
  for line in 'yard ui: debug keys down' 'yard ui: debug keys up'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's debug chord did not log '$line'"
  done
  type_line "vok_debug off"
  for line in 'yard ui: debug keys down' 'yard ui: debug keys up'; do
    (($(grep -cxF "$line" "$work/save.log") == 1)) || fail "one debug chord logged '$line' more than once"
  done
  # The script's console line, from the content, runs.
  type_line "vs_signal yard_console"
  wait_for "$work/save.log" 'yard engine: console line ran' 20 || fail "the yard's console command did not run its line"
  wait_for "$work/save.log" "*SL: content_open: Ulmar_yard_qs [write]" 120 || fail "the script's quick save was not written"
  saved_position yard_qs >/dev/null || fail "the quick save 'yard_qs' holds not one readable player"
  # Where the player stands: its last rest line, the one the console's lines left in place.
  rests=$(rest_count "$work/save.log")
  start_at=$(rest_after "$work/save.log" "$((rests - 1))" 5 | cut -d' ' -f1-3)
  [[ -n $start_at ]] || fail "the player logged no rest before the walk"
  # Six seconds: a busy two-processor machine draws frames longer than the game's 200 ms step cap,
  # and the game time they lose is walking the player does not do.
  "$x_keys" -w 2000 -t 6000 "Orvel Nivra" w || fail "W was not held"
  walked_to=$(rest_after "$work/save.log" "$rests" 20 | cut -d' ' -f1-3)
  [[ -n $walked_to ]] || fail "the player logged no rest after the walk"
  walked=$(distance "$start_at" "$walked_to")
  awk -v d="$walked" 'BEGIN { exit !(d >= 1) }' ||
    fail "six seconds of W moved the player $walked m (from $start_at to $walked_to), not a metre"
  type_line "gamesave moved"
  wait_for "$work/save.log" "*SL: content_open: Ulmar_moved [write]" 120 || fail "the typed save was not written"
  # The save keeps the hand-car where its track ended, some 8 m down the rail from -10.
  grep -qE '^\* \[anim\] yard_drezina: root motion saved at 14\.000 0\.000 -[0-2]\.[0-9]+$' "$work/save.log" ||
    fail "the save 'moved' did not keep the hand-car at its track's end: $(grep -F 'yard_drezina: root motion saved' "$work/save.log" | tail -1)"
  # The pumped car beside it has no rider: the crew the same signal seated pumped it more than a
  # metre down its rail from -10 by now.
  grep -qE '^\* \[anim\] yard_pump_car: root motion saved at 17\.000 0\.000 -[0-8]\.[0-9]+$' "$work/save.log" ||
    fail "the pumped hand-car's crew did not carry it along: $(grep -F 'yard_pump_car: root motion saved' "$work/save.log" | tail -1)"
  type_line "g_log_root_motion 0"
  moved_to=$(saved_position moved) || fail "the save 'moved' holds not one readable player"
  kept=$(distance "$walked_to" "$moved_to")
  awk -v d="$kept" 'BEGIN { exit !(d < 0.05) }' ||
    fail "the save 'moved' holds the player at $moved_to, $kept m from where it rested ($walked_to)"
  "$x_keys" -t 300 "Orvel Nivra" space || fail "no jump key"
  "$x_keys" -t 400 "Orvel Nivra" Control_L || fail "no crouch key"
  "$x_keys" -t 700 "Orvel Nivra" Shift_L w || fail "no sprint keys"
  type_line "gameload moved"
  wait_for "$work/save.log" "~~~> POP PAUSE - REASON [gameload]" 40 || fail "'gameload moved' did not load the save"
  # As after the intro: the loaded level hands the keys on from its next updates.
  sleep 1
  # Where the load put the player: its first rest line after the load, before anything is typed
  # (a console key lost on a busy machine lets the next line's letters walk the player).
  loaded_at=""
  for ((i = 0; i < 200 && ${#loaded_at} == 0; i++)); do
    loaded_at=$(sed -n '/^\^gameload moved$/,$p' "$work/save.log" | sed -n '/POP PAUSE - REASON \[gameload\]/,$p' |
      grep -m1 -aE '^\* \[player\] rests at ' | sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+),.*$/\1 \2 \3/')
    [[ -n $loaded_at ]] || sleep 0.1
  done
  [[ -n $loaded_at ]] || fail "the player logged no rest after 'gameload moved'"
  # From the save on (the load may log before its typed line's echo); grep reads the whole range, so
  # the pipe never breaks under pipefail.
  sed -n '/content_open: Ulmar_moved \[write\]/,$p' "$work/save.log" |
    grep -aE '^\* \[map\] yard_player_map: 1 texts loaded \[note_yard_crates\], changed [01]$' >/dev/null ||
    fail "the loaded map lost the script's task text: $(grep -aF 'texts loaded' "$work/save.log" | tail -1)"
  # The loaded engine script's light scale was saved active: the game's light is dimmed again after
  # the level it replaced gave its scale back.
  last_scale=$(sed -n '/^\^gameload moved$/,$p' "$work/save.log" | grep -E '^\^r_game_light_scale ' | tail -1)
  [[ $last_scale == '^r_game_light_scale 0.50' ]] ||
    fail "after 'gameload moved' the game's light scale is '$last_scale', not the saved script's 0.50"
  # The level's scripts come from the content again (the save holds their state only), so their
  # console lines are no outside data and still run.
  # The typed line is in the log from before the save: the typist waits for its next echo.
  type_line "vs_signal yard_console"
  for ((i = 0; i < 200; ++i)); do
    (($(grep -cxF 'yard engine: console line ran' "$work/save.log") == 2)) && break
    sleep 0.1
  done
  (($(grep -cxF 'yard engine: console line ran' "$work/save.log") == 2)) ||
    fail "after the load the level script's console line did not run once more"
  grep -qF '! script console line refused: ' "$work/save.log" &&
    fail "a console line of the content's scripts was refused: $(grep -m1 -F '! script console line refused: ' "$work/save.log")"
  type_line "gamesave back"
  wait_for "$work/save.log" "*SL: content_open: Ulmar_back [write]" 120 || fail "the save after the load was not written"
  # The loaded game kept the UI script's tag: its loaded-game check echoes it.
  wait_for "$work/save.log" 'yard ui: data kept' 20 || fail "the loaded game lost the player's private-data tag"
  # All the player's gold goes (after the saves, whose ammunition the run compares).
  type_line "vs_signal yard_ui_gold"
  wait_for "$work/save.log" 'yard ui: gold taken' 20 || fail "the yard's UI script did not take the player's gold"
  grep -qxF 'yard ui: gold short' "$work/save.log" && fail "taking all the gold fell short"
  # The script's sale of the shop's rifle opens the weapons window; its close finds both rifle
  # places full, and Escape closes the window.
  type_line "vs_signal yard_ui_deal"
  wait_for "$work/save.log" '* [ui] trade window opened' 20 || fail "the yard's sale opened no trade window"
  wait_for "$work/save.log" 'yard ui: deal without room' 20 ||
    fail "the yard's sale did not find the rifle places full: $(grep -aF 'yard ui: deal' "$work/save.log")"
  grep -qaF 'yard ui: deal bought' "$work/save.log" && fail "the sale handed over a rifle the player has no room for"
  "$x_keys" "Orvel Nivra" Escape || fail "no close key"
  wait_for "$work/save.log" '* [ui] trade window closed' 20 || fail "Escape did not close the sale's trade window"
  # The script gives the player the yard's claymore (the crate beside it, no item, is refused with
  # a line) and hands the player's revolver to the crate; its purge of no slot does nothing.
  type_line "vs_signal yard_ui_take"
  for line in '!G [yard_crate] is not an inventory_item' 'yard ui: claymore taken' 'yard ui: revolver handed over'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's take and purge did not log '$line'"
  done
  for line in 'yard ui: take without room' 'yard ui: revolver kept' 'yard ui: no slot purged'; do
    grep -qxF "$line" "$work/save.log" && fail "the yard's take and purge logged '$line'"
  done
  # Three of the yard's objects as a menu: the signal selects the first; Right moves to the
  # second, Return uses it, Escape goes back and ends the menu, so a later Right is the game's. A
  # key sooner than the menu's step gap is left to the game: such a key is pressed again.
  type_line "vs_signal yard_ui_navi"
  wait_for "$work/save.log" 'yard ui: navi on 1' 20 || fail "the yard's menu of objects selected nothing"
  navi_key() {  # key line
    local n
    for n in 1 2 3 4 5; do
      sleep 0.5
      "$x_keys" "Orvel Nivra" "$1" || fail "no $1 key"
      wait_for "$work/save.log" "$2" 2 && return 0
    done
    fail "$1 did not log '$2' in the yard's menu of objects"
  }
  navi_key Right 'yard ui: navi on 2'
  navi_key Return 'yard ui: navi used 2'
  # The use reaches the level's other selectors: a use trigger watching the marker hears it.
  wait_for "$work/save.log" 'yard ui: navi use heard 2' 2 || fail "the menu's use of the marker reached no use trigger"
  navi_key Escape 'yard ui: navi back'
  # Leaving it opens the same three as a menu with the second disabled: a step passes over it.
  wait_for "$work/save.log" 'yard ui: menu on 1' 20 || fail "leaving the objects' menu opened no second one"
  navi_key Right 'yard ui: menu on 3'
  grep -qxF 'yard ui: menu on 2' "$work/save.log" && fail "the menu stepped onto its disabled object"
  navi_key Escape 'yard ui: menu back'
  "$x_keys" "Orvel Nivra" Right || fail "no Right key"
  sleep 0.5
  for line in 'yard ui: navi on 3' 'yard ui: menu on 2'; do
    grep -qxF "$line" "$work/save.log" && fail "a menu of objects logged '$line' after Escape ended it"
  done
  # The player's menu mode puts the HUD in its UI mode, where the level's own receiver takes the
  # keys: the directional pad's trigger hears Right then (and not the Rights above, outside it),
  # once, and its press ends the menu mode.
  grep -qxF 'yard ui: menu key heard' "$work/save.log" && fail "the pad's trigger heard a key outside the menu mode"
  left=$(count_matching "$work/save.log" '^menu_mode 0')
  type_line "vs_signal yard_ui_menu"
  wait_for "$work/save.log" 'yard ui: menu keys on' 20 || fail "the yard's menu mode did not start"
  navi_key Right 'yard ui: menu key heard'
  wait_more "$work/save.log" '^menu_mode 0' "$left" 20 || fail "the pad's key did not end the menu mode"
  (($(grep -cxF 'yard ui: menu key heard' "$work/save.log") == 1)) || fail "one menu key was heard more than once"
  # The script's own effect goes to the camera, where the player stands near it, and the script
  # opens the diary, which Escape closes.
  type_line "vs_signal yard_ui_view"
  wait_for "$work/save.log" 'yard ui: script at the camera' 20 || fail "the yard's script did not go to the camera"
  # The view goes to the pose marker; a note added to the player's private data and removed is gone.
  for line in '* [view] the view follows yard_pose_marker' 'yard ui: note removed'; do
    wait_for "$work/save.log" "$line" 20 || fail "the yard's script did not log '$line'"
  done
  grep -qxF 'yard ui: removed note still there' "$work/save.log" && fail "the removed note is still among the player's data"
  wait_for "$work/save.log" 'Activate menu [diary_menu]' 20 || fail "the yard's script did not open the diary"
  "$x_keys" "Orvel Nivra" Escape || fail "no Escape key"
  wait_for "$work/save.log" 'Deactivate menu [diary_menu]' 20 || fail "Escape did not close the script's diary"
  # The diary held the game's clock: half a second of play after it the view is the player's again,
  # and the level's start track, which each change of view plays again, runs to its end before the
  # player's keys go on.
  wait_for "$work/save.log" '* [view] the view follows yard_player' 20 || fail "the view did not come back to the player"
  for ((i = 0; i < 300; i++)); do
    sed -n '/^\* \[view\] the view follows yard_player$/,$p' "$work/save.log" | grep -qaF 'track stop [cam_intro]' && break
    sleep 0.1
  done
  ((i < 300)) || fail "the start track played for the view did not end"
  back_at=$(saved_position back) || fail "the save 'back' holds not one readable player"
  off=$(distance "$moved_to" "$loaded_at")
  awk -v d="$off" 'BEGIN { exit !(d < 0.25) }' ||
    fail "'gameload moved' left the player $off m from the saved $moved_to (at $loaded_at)"
  # The save after the load holds where the player rested when it was asked for.
  rested=$(sed -n '/^\^gamesave back$/q;p' "$work/save.log" | grep -aE '^\* \[player\] rests at ' | tail -1 |
    sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+),.*$/\1 \2 \3/')
  kept_back=$(distance "$rested" "$back_at")
  awk -v d="$kept_back" 'BEGIN { exit !(d < 0.25) }' ||
    fail "the save 'back' holds the player at $back_at, $kept_back m from where it rested ($rested)"
  echo "walk: $walked m from $start_at to $walked_to; after the load $off m off"
  # The yard's ride (content\scripts\yard_stations): "vs_signal yard_seat" hangs the player on the
  # turning stand and the stand's mode block takes it over (the weapon put away, the hands shown:
  # "ride_on" - "ride_hands"); the use key, which the stand hears through its rider, lets the
  # player off again ("ride_hands" - "ride_off"). Here, after the walks, where the player's place
  # no longer counts.
  # The heavy suit's hands (they have a model: the plain suit's have none) ride in their own idle,
  # the chest turned by the stand's "kulemet_yaw": each frame the stand mirrors its turn onto them
  # and their animator plays it, the chest turned half as far as the stand; the strafe key held
  # turns the stand and, with it, the hands.
  type_line "vs_signal yard_suit"
  wait_for "$work/save.log" 'yard_player wears suit 1 ' 20 || fail "the script's suit was not put on"
  type_line "vs_signal yard_seat"
  wait_for "$work/save.log" 'Signal: ride_on - ride_hands' 20 || fail "the yard's stand did not take the player over"
  hands_pose='^\* \[hands\] yard_stand poses the rider.s hands: kulemet_yaw [-0-9.]+, [a-z_]+ turned [-0-9.]+ deg from its rest$'
  for ((i = 0; i < 200; i++)); do grep -qaE "$hands_pose" "$work/save.log" && break; sleep 0.1; done
  ((i < 200)) || fail "the rider's hands took no pose from the stand: $(grep -a '\[hands\] yard_stand' "$work/save.log" | tail -2 | tr '\n' ';')"
  "$x_keys" -t 700 "Orvel Nivra" d || fail "no strafe key"
  for ((i = 0; i < 200; i++)); do
    turned=$(grep -aE "$hands_pose" "$work/save.log" |
      awk '{ y = $9 + 0; t = $12 + 0; if ((y > 10 || y < -10) && (t - y / 2 < 3 && t - y / 2 > -3)) { print; exit } }')
    [[ -n $turned ]] && break
    sleep 0.1
  done
  [[ -n $turned ]] || fail "the rider's hands did not follow the stand's turn: $(grep -aE "$hands_pose" "$work/save.log" | tail -3 | tr '\n' ';')"
  echo "ride: $turned"
  # During the ride the strafe key turns the stand at its own speed; the next-weapon key doubles
  # it, the previous-weapon key halves it (twice: a quarter of the doubled speed).
  for step in "none 90.0" "bracketleft 180.0" "bracketright 90.0" "bracketright 45.0"; do
    read -r key speed <<<"$step"
    if [[ $key != none ]]; then
      "$x_keys" "Orvel Nivra" "$key" || fail "no $key key"
      sleep 0.3
    fi
    turns=$(count_matching "$work/save.log" "* [stand] yard_stand turns left at $speed degrees a second")
    "$x_keys" -t 300 "Orvel Nivra" a || fail "no strafe key"
    wait_more "$work/save.log" "* [stand] yard_stand turns left at $speed degrees a second" "$turns" 20 ||
      fail "after $key the stand did not turn at $speed degrees a second: $(grep -aF '* [stand]' "$work/save.log" | tail -1)"
  done
  "$x_keys" "Orvel Nivra" e || fail "no use key"
  wait_for "$work/save.log" 'Signal: ride_hands - ride_off' 20 || fail "the use key did not let the player off the stand"
  grep -qF 'player is not attached' "$work/save.log" && fail "the stand took over a player not hung on it"
  # Long after "yard_stations" seated its crew, the mounted gun has fired at the post until its
  # barrel overheated ("overheat": "gun_fire" - "gun_hot") and then cooled below its level
  # ("cooled_down": "gun_hot" - "gun_cool"), hot first.
  wait_for "$work/save.log" 'Signal: gun_hot - gun_cool' 60 || fail "the yard's mounted gun did not overheat and cool: $(grep -a 'Signal: gun_' "$work/save.log" | head -2 | tr '\n' ';')"
  (($(grep -naxF 'Signal: gun_fire - gun_hot' "$work/save.log" | head -1 | cut -d: -f1) < $(grep -naxF 'Signal: gun_hot - gun_cool' "$work/save.log" | head -1 | cut -d: -f1))) ||
    fail "the yard's mounted gun cooled before it overheated"
  # The loaded engine script's video block asks the console for the intro's video and finishes as
  # it asks; the one without a name says so. The video's skip holds the keys until the video has
  # ended: this comes last, where no walk can lose its key to it.
  videos=$(count_matching "$work/save.log" '~~~> POP PAUSE - REASON [play_video]')
  skips=$(count_matching "$work/save.log" '* [video] the skip lets the keys go')
  asked=$(count_matching "$work/save.log" '^r_video ulmar\intro')
  type_line "vs_signal yard_video"
  wait_more "$work/save.log" '^r_video ulmar\intro' "$asked" 30 || fail "the yard's video block did not ask for the video"
  for line in 'yard engine: video asked' '![G]Action play video is empty'; do
    wait_for "$work/save.log" "$line" 30 || fail "the yard's video signal did not log '$line'"
  done
  wait_more "$work/save.log" '~~~> POP PAUSE - REASON [play_video]' "$videos" 30 ||
    fail "the yard's video did not end"
  wait_more "$work/save.log" '* [video] the skip lets the keys go' "$skips" 30 ||
    fail "the yard's video skip kept the keys after the video"
  quit_pid=$game_pid
  rc=""
  for _ in $(seq 30); do
    "$x_keys" -w 2000 "Orvel Nivra" Alt_L F4 2>/dev/null
    wait_exit "$quit_pid" 1 && break
  done
  [[ -n "$rc" ]] || fail "Alt+F4 did not end the walk"
  [[ $rc -eq 0 ]] || fail "exit code $rc after the walk"
  grep -qF "! the save 'Ulmar_auto_save' could not be written" "$work/save.log" && fail "the automatic save failed"
  clean_log "$work/save.log" "the yard and its walk"
  # Every call the yard's entities hold when saved comes back with the load (the guard's ordered
  # motion among them).
  dropped=$(grep -m1 -E '^! saved [a-z]+ callback dropped' "$work/save.log")
  [[ -z "$dropped" ]] || fail "a load dropped a saved call: $dropped"
  saved=$(find "$save_home/Documents" -name Ulmar_auto_save -type f | head -1)
  [[ -n "$saved" ]] || fail "no automatic save in the save folder"
  [[ $(head -c 4 "$saved") == DEZP ]] || fail "the automatic save is no save container"
  # The yard's player, the six entities it links and its two weapons spawn and save without a word.
  grep -qF "! inventory:" "$work/save.log" && fail "the player's hands did not save whole"
  grep -qE '^!G entity list|^! archive_stream:' "$work/save.log" && \
    fail "the yard's player did not spawn or save whole: $(grep -E '^!G entity list|^! archive_stream:' "$work/save.log" | head -1)"
  for line in "* patcher-begin (state 2)" "* patcher-initialize: " "* save-begin (state 2)" "*spawns* --dyn-- " \
              "*spawns* --act-- " "*header* a-all : " "total : gamesave ["; do
    grep -qF -- "$line" "$work/save.log" || fail "no '$line' while the automatic save was made"
  done
  # Its ammunition boxes spawn whole and save with their counts: the two on the floor (the one
  # without a count of its own at its minimum) and the two the player carries.
  grep -qE 'is cut short|cannot be spawned' "$work/save.log" && \
    fail "an entity of the yard was cut short: $(grep -E 'is cut short|cannot be spawned' "$work/save.log" | head -1)"
  "$save_probe" --ammo "$saved" >"$work/boxes-saved.txt" 2>"$work/boxes-saved.err" ||
    fail "the automatic save's ammunition boxes do not read back: $(head -1 "$work/boxes-saved.err")"
  for box in "250 12 yard_ammo_revolver" "251 12 yard_ammo_unset" "253 36 yard_player_ammo_revolver"; do
    grep -qxF "$box" "$work/boxes-saved.txt" || fail "the automatic save holds no box '$box': $(tr '\n' ';' <"$work/boxes-saved.txt")"
  done
  # The rifle's 90 rounds, and the delivery heap's 10 at the player's start either still in the heap
  # or handed over already (its first delivery comes 0.3 s into the level).
  { grep -qxF "252 90 yard_player_ammo_545" "$work/boxes-saved.txt" && grep -qxF "254 10 yard_heap_delivery_ammo_545" "$work/boxes-saved.txt"; } ||
    { grep -qxF "252 100 yard_player_ammo_545" "$work/boxes-saved.txt" && grep -qxF "254 0 yard_heap_delivery_ammo_545" "$work/boxes-saved.txt"; } ||
    fail "the automatic save holds neither the rifle's 90 rounds beside the heap's 10 nor 100 with the heap emptied: $(tr '\n' ';' <"$work/boxes-saved.txt")"

  # The yard's people spawn from their class records and their template, and the save holds each
  # where it was placed, the stairs' character on its step.
  for line in "d02b34a6_d02b34a6_ffffffff.bin not found" "is cut short" "cannot be spawned"; do
    grep -F -- "$line" "$work/save.log" | grep -qE 'NPC|HUMAN|yard_npc|class parameters|d02b34a6' &&
      fail "a yard NPC did not spawn whole: $(grep -F -- "$line" "$work/save.log" | head -1)"
  done
  # Their class records (d02b34a6 and 52361745, the CRC-32s of "NPC" and "HUMAN") are read whole:
  # the body, the combat values and the collision bounds ahead of the key table.
  grep -qE 'class parameters .*(d02b34a6|52361745).*the rest keeps its defaults' "$work/save.log" &&
    fail "a yard NPC's class record was not read whole: $(grep -E 'class parameters .*(d02b34a6|52361745)' "$work/save.log" | head -1)"
  npcs=$({ "$save_probe" --class NPC "$saved"; "$save_probe" --class HUMAN "$saved"; } 2>"$work/npc-probe.txt") ||
    fail "the yard's NPCs are not in the automatic save: $(head -1 "$work/npc-probe.txt")"
  for npc in "300 6.000 0.000 8.000 yard_npc_guard" "302 -14.000 0.000 10.000 yard_npc_sentry" \
             "115 -5.000 0.200 -9.700 yard_npc_stairs"; do
    grep -qxF "$npc" <<<"$npcs" || fail "the automatic save does not hold '$npc' (it holds: $(tr '\n' ';' <<<"$npcs"))"
  done
  for line in "npc_hit: [yard_npc_worker] takes a hit of power 1000" \
              "NPC [yard_npc_worker] death motion [die] requested: playing" \
              "NPC [yard_npc_worker] dies: its body waits for the death motion" \
              "NPC [yard_npc_worker] animation event [die_begin]" \
              "NPC [yard_npc_worker] death motion complete"; do
    grep -qxF -- "$line" "$work/save.log" || fail "no '$line' when the worker was shot"
  done
  # The guard spawned with its rifle in hand and its revolver stowed, the worker with its lone
  # revolver in hand; the guard's orders built its fire script, tightened its dispersion and set
  # bit 3 of its alarm (5 -> 13); the fallen worker gave up its inventory once.
  guard_line='* [npc] yard_npc_guard: hands [yard_guard_ak_74] mode 16, stowed [yard_guard_revolver (pose 2)], dispersion 0.800, alarm 13, fire script [yard_player] 4 parts, action script 0 parts'
  for line in '* [npc] yard_npc_guard: fire at [yard_player] taken' "$guard_line" \
              '* [npc] yard_npc_worker: hands [yard_worker_revolver] mode 2, stowed [], dispersion 1.000, alarm 0, fire script [] 0 parts, action script 0 parts'; do
    grep -qxF -- "$line" "$work/save.log" || fail "no '$line' (the yard's humans: $(grep -F '* [npc]' "$work/save.log" | tr '\n' ';'))"
  done
  # A gesture goes through the guard's brain onto its graph's "gesture" layer as a motion request
  # (the wave's motion id), leaving the brain's own state alone.
  grep -qE '^\* \[npc\] yard_npc_guard: gesture \[wave\] played, layer motion [0-9]+$' "$work/save.log" ||
    fail "the guard's gesture did not reach its gesture layer: $(grep -F 'yard_npc_guard: gesture' "$work/save.log")"
  grep -qxF '* [npc] yard_npc_guard: interest in [yard_player], 1 scripted look items, interest script not running' "$work/save.log" ||
    fail "the guard's look did not take the interest: $(grep -F 'yard_npc_guard: interest' "$work/save.log")"
  [[ $(grep -cxF "NPC [yard_npc_worker] gives up its inventory" "$work/save.log") == 1 ]] ||
    fail "the dead worker did not give up its inventory once"
  # The worker lies where it fell, near its place, and the save knows it is dead.
  grep -qE '^301 1[0-4]\.[0-9]+ -?[0-9]\.[0-9]+ -1[0-4]\.[0-9]+ yard_npc_worker fully_dead$' <<<"$npcs" ||
    fail "the automatic save does not hold the worker's corpse (it holds: $(tr '\n' ';' <<<"$npcs"))"
  # The ammunition boxes, saved again after the load in place, hold the counts the automatic
  # save gave them.
  "$save_probe" --ammo "$(find "$save_home/Documents" -name Ulmar_back -type f | head -1)" \
    >"$work/boxes-back.txt" 2>"$work/boxes-back.err" || fail "the boxes of 'back' do not read: $(head -1 "$work/boxes-back.err")"
  cmp -s "$work/boxes-saved.txt" "$work/boxes-back.txt" ||
    fail "the ammunition counts changed across the load: $(tr '\n' ';' <"$work/boxes-back.txt")"
  grep -qF "! Failed to load save" "$work/save.log" && fail "the typed save did not load"

  # 21. A second run brings the automatic save in inside its map load and ends the load's pause.
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$save_home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" -map 'demo\yard' -save auto_save -cfg loaded.cfg) >"$work/load.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
  wait_for "$work/load.log" "~~~> POP PAUSE - REASON [gameload]" 40 || fail "the automatic save's load did not end"
  # The level's loaded-game list tells the yard's crossings script, five frames into the load.
  wait_for "$work/load.log" "Signal: game - loaded" 40 || fail "the yard's loaded-game trigger did not fire"
  wait_for "$work/load.log" "* [npc] yard_npc_guard: " 20 || fail "the loaded guard did not report"
  wait_for "$work/load.log" "* [npc] yard_npc_sentry: teleport to " 20 ||
    fail "the sentry took no teleport: $(grep -F '* [npc] yard_npc_sentry' "$work/load.log" | tail -1)"
  # (The loaded game runs its configuration file once more after the load: the first three.)
  attached=$(grep -E '^\* \[npc\] yard_npc_sentry: (attach|detach) ' "$work/load.log" | head -3 | tr '\n' ';')
  [[ "$attached" =~ ^\*\ \[npc\]\ yard_npc_sentry:\ attach\ 1\ \[STATICPROP\]\ at\ \[hand_r\]\ made,\ 1\ owned,\ at\ (-?[0-9.]+)\ ([0-9.]+)\ (-?[0-9.]+)\;\*\ \[npc\]\ yard_npc_sentry:\ attach\ 1\ \[STATICPROP\]\ at\ \[hand_r\]\ made,\ 1\ owned,\ at\ [-0-9.\ ]+\;\*\ \[npc\]\ yard_npc_sentry:\ detach\ 1:\ 1\ queued,\ 0\ owned\;$ ]] ||
    fail "the sentry's attached flag went otherwise: $attached"
  # The flag hangs at the hand: off the sentry's feet at (-14, 0, 10), within an arm of them.
  awk -v x="${BASH_REMATCH[1]}" -v y="${BASH_REMATCH[2]}" -v z="${BASH_REMATCH[3]}" 'BEGIN {
      dx = x + 14; dz = z - 10; exit !(y > 0.2 && y < 2 && dx * dx + dz * dz < 1)
    }' || fail "the sentry's flag does not hang at its hand: $attached"
  grep -m1 -F '* [npc] yard_npc_sentry: teleport to ' "$work/load.log" |
    grep -qE '^\* \[npc\] yard_npc_sentry: teleport to -12\.00 0\.00 10\.00, stands at -12\.00 [-0-9.]+ 10\.00$' ||
    fail "the sentry's teleport went otherwise: $(grep -F 'yard_npc_sentry: teleport' "$work/load.log")"
  wait_for "$work/load.log" "* [npc] yard_npc_sentry: action target []" 20 || fail "the sentry's action target was not dropped"
  motions=$(grep -E '^\* \[npc\] yard_npc_sentry: (action target|motion request \[wave\] (begun|refused))' "$work/load.log" |
    head -4 | sed -E 's/, play-motion script.*//' | tr '\n' ';')
  [[ "$motions" == '* [npc] yard_npc_sentry: action target [yard_npc_guard];* [npc] yard_npc_sentry: motion request [wave] refused;* [npc] yard_npc_sentry: action target [];* [npc] yard_npc_sentry: motion request [wave] begun;' ]] ||
    fail "the sentry's action target did not hold its motions: $motions"
  # A motion asked without a target or a root path clears the pose the body was to move to first
  # ("ai_log_scripts 1").
  wait_for "$work/load.log" "* [ai] script: yard_npc_sentry part_clear_move_ideal completes" 20 ||
    fail "the sentry's motion did not clear its move: $(grep -m4 -F 'script: yard_npc_sentry' "$work/load.log")"
  # The same motion toward the way point sets the pose the body is to take there and, once the
  # motion has played, places the sentry on it.
  for part in part_set_move_ideal part_finish_move_ideal; do
    wait_for "$work/load.log" "* [ai] script: yard_npc_sentry $part completes" 40 ||
      fail "the sentry's targeted motion did not get through $part: $(grep -F 'script: yard_npc_sentry' "$work/load.log" | tail -3 | tr '\n' ' ')"
  done
  grep -qxF "!G no enemy or cannot find fallback path [yard_npc_guard]" "$work/load.log" &&
    grep -qxF "* [npc] yard_npc_guard: fall back 5-15 m, script 0 parts" "$work/load.log" ||
    fail "the guard's fall back without enemy: $(grep -F 'fall' "$work/load.log" | grep -F yard_npc_guard | tr '\n' ';')"
  wait_for "$work/load.log" "* [npc] yard_npc_stairs: action motion over" 40 ||
    fail "the stairs' action motion: $(grep -F 'yard_npc_stairs: action motion' "$work/load.log" | tr '\n' ';')"
  grep -qxF "* [npc] yard_npc_stairs: action motion enabled" "$work/load.log" &&
    grep -qxF "* [npc] yard_npc_stairs: action motion over, brain state [idle], look free" "$work/load.log" ||
    fail "the stairs' action motion did not end standing: $(grep -F 'yard_npc_stairs: action motion' "$work/load.log" | tr '\n' ';')"
  # The guard's change of weapon: its script asks its graph for the reach to the revolver, whose
  # motion tells the hands to take it; the rifle goes onto its back. Told back, it takes the rifle.
  wait_for "$work/load.log" "NPC [yard_npc_guard] takes its close-ranged weapon" 40 ||
    fail "the guard did not change to its revolver: $(grep -F 'yard_npc_guard' "$work/load.log" | tail -3 | tr '\n' ';')"
  type_into "$work/load.log" "npc_order yard_npc_guard report"
  wait_for "$work/load.log" "* [npc] yard_npc_guard: hands [yard_guard_revolver] mode 2, stowed [yard_guard_ak_74 (pose 3)]" 20 ||
    fail "the guard's hands after the change: $(grep -F '* [npc] yard_npc_guard: hands' "$work/load.log" | tail -1)"
  # Once the graph takes its way back from the reach, the brain stands again and the change's
  # script runs its last step ("idle") to the end.
  wait_for "$work/load.log" "NPC [yard_npc_guard] animation event [weapon_change_2_1_done]" 40 ||
    fail "the guard's graph did not leave the reach for its revolver"
  type_into "$work/load.log" "npc_order yard_npc_guard state"
  wait_for "$work/load.log" "* [npc] yard_npc_guard: brain state [" 20 || fail "the guard told no brain state"
  grep -qE '^\* \[npc\] yard_npc_guard: brain state \[idle\], script (done|none)$' "$work/load.log" ||
    fail "the guard's change script did not finish: $(grep -F '* [npc] yard_npc_guard: brain state' "$work/load.log" | tail -1)"
  type_into "$work/load.log" "npc_order yard_npc_guard weapon ranged"
  wait_for "$work/load.log" "NPC [yard_npc_guard] takes its ranged weapon" 40 ||
    fail "the guard did not change back to its rifle: $(grep -F 'yard_npc_guard' "$work/load.log" | tail -3 | tr '\n' ';')"
  # The guards' speech activities hold their slots (the alert's 2, the reload's 1) for their
  # periods; the alert, asked without force, waits for a talk to take it. The reload gesture
  # plays through guard A's brain. Guard B leads and follows as saved; its knee attack and
  # grenade build their scripts.
  act=$(grep -m2 -E '^\* \[npc\] yard_guard_a: activity ' "$work/load.log" | tr '\n' ';')
  [[ "$act" =~ ^'* [npc] yard_guard_a: activity 22 started, slots [-, -, alert +'(5[0-9]{3}|6000)'], queue 0, request pending;* [npc] yard_guard_a: activity 15 started, slots [-, reload +'(2[0-9]{3}|3000)', alert +'[0-9]+'], queue 0, request '(pending|none)';'$ ]] ||
    fail "guard A's activities went otherwise: $act"
  grep -qxF '* [npc] yard_guard_a: reload gesture [reload] played' "$work/load.log" ||
    fail "guard A's reload gesture: $(grep -F 'yard_guard_a: reload gesture' "$work/load.log")"
  # The same cover twice is taken silently; another replaces it with a line; a clear naming
  # another cover keeps the held one, a plain clear drops it; a cover the table lacks is refused.
  covers=$(grep -E '^(\* \[npc\] yard_guard_a: (scripted )?cover|!G (set|cannot clear) VS cover)' "$work/load.log" | head -8 | tr '\n' ';')
  [[ "$covers" == '* [npc] yard_guard_a: scripted cover [0];* [npc] yard_guard_a: scripted cover [0];!G set VS cover[1]: NPC [yard_guard_a] has already had one [0];* [npc] yard_guard_a: scripted cover [1];!G cannot clear VS cover[0]: NPC [yard_guard_a] has different one [1];* [npc] yard_guard_a: scripted cover [1];* [npc] yard_guard_a: scripted cover [empty];* [npc] yard_guard_a: cover [999] refused: the level has no such cover;' ]] ||
    fail "guard A's scripted covers went otherwise: $covers"
  # Sent to the yard's second cover, guard A walks there by a script of its own. The yard's AI map
  # holds the doorway's middle, free; asked at once after the load, the guard has no place of its
  # own on the map yet, so the questions from where it stands are answered no.
  grep -qE '^\* \[npc\] yard_guard_a: goto cover \[1\] tolerance 0\.50, script [0-9]+ parts$' "$work/load.log" ||
    fail "guard A's go-to: $(grep -F 'yard_guard_a: goto' "$work/load.log")"
  # The extended walk between the doorway's covers: none stands on a ground graph, so from the
  # east one, which no link leaves for the west, there is no ground cover to start from and nothing
  # runs; from the west one the link leads along the cover paths at once.
  ex=$(grep -E '^(\* \[npc\] yard_guard_a: cover path ex|!cover_path_ex)' "$work/load.log" | head -3 | tr '\n' ';')
  [[ "$ex" == '!cover_path_ex[on ground] : cannot find ground cover;* [npc] yard_guard_a: cover path ex [1] -> [0], no script;* [npc] yard_guard_a: cover path ex [0] -> [1], script [set_scr_failed_callback stop_moving set_cover_route_mode get_cover_path_ex run_path wait_for_movement set_cover_route_mode! call_callback set_path_completed_callback!];' ]] ||
    fail "guard A's extended cover walks went otherwise: $ex"
  grep -qxF '* [npc] yard_guard_a: map at 0.00 0.00 0.00: on map yes (0.00 0.05 0.00), free yes, line no, line on no, plain line no, probe no, probe back no, route no, cover 0 unreached' "$work/load.log" ||
    fail "guard A's map questions: $(grep -F 'yard_guard_a: map' "$work/load.log")"
  for line in '* [npc] yard_guard_b: action 1, action script 4 parts, angle -1.0' \
              '* [npc] yard_guard_b: grenade at [yard_player], grenade script 8 parts, installed'; do
    grep -qxF -- "$line" "$work/load.log" || fail "no '$line' ($(grep -F '* [npc] yard_guard_b' "$work/load.log" | tr '\n' ';'))"
  done
  # Whom the tasks serve survives the save; their scripts are whatever the yard, which has no AI
  # map to walk, let them choose.
  for line in '^\* \[npc\] yard_guard_b: leads \[yard_player\] script [0-9]+, follows \[yard_npc_guard\] script [0-9]+$' \
              '^\* \[npc\] yard_guard_b: follow \[yard_player\] started, task "follow" script [0-9]+$'; do
    grep -qE -- "$line" "$work/load.log" || fail "no '$line' ($(grep -F '* [npc] yard_guard_b' "$work/load.log" | tr '\n' ';'))"
  done
  # Last, as nothing after it may depend on where the bullet goes: under scripted fire the graph's
  # "shoot" event fires the guard's rifle once, and the shot plays the rifle's shooting gesture.
  type_into "$work/load.log" "npc_order yard_npc_guard shoot"
  wait_for "$work/load.log" "* [npc] yard_npc_guard: fire trace gesture [shoot_rifle] played" 20 ||
    fail "the guard's shot: $(grep -F -e 'yard_npc_guard: shoot' -e 'yard_npc_guard: fire trace' "$work/load.log" | tr '\n' ';')"
  grep -qE '^\* \[npc\] yard_npc_guard: shoot event fired, shot count [0-7] -> [0-7]$' "$work/load.log" ||
    fail "the guard's shoot event: $(grep -F 'yard_npc_guard: shoot' "$work/load.log")"
  "$wm_close" "Orvel Nivra" || fail "no window to close (load of the automatic save)"
  wait_exit "$game_pid" 30 || fail "did not quit (load of the automatic save)"
  grep -qF "igame::internal_load - Ulmar_auto_save" "$work/load.log" || fail "the automatic save was not loaded"
  grep -qF "~~~> PUSH PAUSE - REASON [gameload]" "$work/load.log" || fail "no pause for the load"
  grep -qF "! Failed to load save" "$work/load.log" && fail "the automatic save did not load"
  # The yard's zoo script saved its blocks' state with the game and reads it back whole.
  grep -qF "! script 'zoo" "$work/save.log" "$work/load.log" && fail "the yard's zoo script: $(grep -hF "! script 'zoo" "$work/save.log" "$work/load.log" | head -1)"
  grep -qF "! archive_stream:" "$work/load.log" && fail "the automatic save's player did not read back whole"
  grep -qF "! inventory:" "$work/load.log" && fail "the automatic save's hands did not read back whole"
  grep -qxF "* [hands] yard_player: loaded weapon 1 action 1, mask 255, goggles 255, charger 255, quick 0x00, civil 0x0001FFFF, civil blocks [0x0001FFFF]" "$work/load.log" ||
    fail "the automatic save's civil block did not come back: $(grep -F '* [hands] yard_player: loaded' "$work/load.log" | head -1)"
  grep -qE 'is cut short|cannot be spawned' "$work/load.log" && fail "an entity of the automatic save was cut short"
  # The level script's triggers came back from the save as they were (the run is long past its
  # first frames by now): the start is not run again, and the spent zone trigger, on since the
  # start, does not count the player as entering anew.
  for line in 'Signal: game - started' 'Signal: start_zone - entered' 'Signal: bell - rang' \
    'Signal: countdown - done'; do
    grep -qxF "$line" "$work/load.log" && fail "the loaded game ran the yard's start again: $line"
  done
  grep -qxF 'Signal: mode - single' "$work/load.log" && fail "the loaded game asked the yard's game mode again"
  #     The once-only clock went into the save on, with its count past its two seconds: loaded, it
  #     joins the clock again and passes at once.
  grep -qxF 'Signal: clock - passed' "$work/load.log" || fail "the yard's saved game clock lost its count"
  # The automatic save was written before the UI script's signal: it holds no tag.
  grep -qxF 'yard ui: data kept' "$work/load.log" && fail "the automatic save holds a tag given after it"
  #     The signal chain's repeating delay was pending in the save: the loaded yard latches again.
  grep -qxF 'Signal: door - open' "$work/load.log" || fail "the saved repeating delay did not fire after the load"
  grep -qF "!G [yard_npc_" "$work/load.log" && fail "a yard NPC's saved state did not read back whole"
  grep -qxF "NPC [yard_npc_worker] lies dead in its ragdoll" "$work/load.log" ||
    fail "the worker's corpse did not come back in its ragdoll"
  # The guard's weapons, dispersion, property and fire script came back with the save.
  grep -qxF -- "$guard_line" "$work/load.log" ||
    fail "the loaded guard is not as saved: $(grep -F '* [npc] yard_npc_guard' "$work/load.log" | head -1)"

  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$save_home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" -map 'demo\yard' -save moved) >"$work/walk-load.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
  wait_for "$work/walk-load.log" "~~~> POP PAUSE - REASON [gameload]" 40 || fail "the typed save's load did not end"
  "$wm_close" "Orvel Nivra" || fail "no window to close (load of the typed save)"
  wait_exit "$game_pid" 30 || fail "did not quit (load of the typed save)"
  grep -qF "igame::internal_load - Ulmar_moved" "$work/walk-load.log" || fail "the typed save was not loaded"
  grep -qF "! Failed to load save" "$work/walk-load.log" && fail "the typed save did not load"

  # 22. Sound over SDL's disk driver: the menu level lists and creates the output device and at least
  #     a second of 16-bit stereo (176400 bytes) reaches the file. A file that cannot be written
  #     (/dev/full) loses the device, and the watchdog creates it again.
  sound_home="$work/sound-home"
  mkdir -p "$sound_home"
  start_sound() {  # log, output file
    (cd "$demo" && exec "${run_env[@]}" HOME="$sound_home" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$2" "$game" -map 000) \
      >"$1" 2>&1 &
    game_pid=$!
    pids+=("$game_pid")
  }
  start_sound "$work/sound.log" "$sound_home/audio.raw"
  wait_for "$work/sound.log" "* initialization finished in" 30 || fail "start-up did not finish (sound)"
  grep -qxF '* [sound] XAudio: Available devices:' "$work/sound.log" || fail "no device list of the sound output"
  grep -qE "^\* \[sound\]  XAudio: Created device: '.*' \[Ch:2, SR:44100\]$" "$work/sound.log" ||
    fail "the sound device was not created as 2 channels at 44100 Hz"
  start_size=$(stat -c %s "$sound_home/audio.raw" 2>/dev/null || echo 0)
  for _ in $(seq 200); do
    (( $(stat -c %s "$sound_home/audio.raw" 2>/dev/null || echo 0) >= start_size + 176400 )) && break
    sleep 0.1
  done
  (( $(stat -c %s "$sound_home/audio.raw" 2>/dev/null || echo 0) >= start_size + 176400 )) ||
    fail "less than a second of sound reached the output file"
  "$wm_close" "Orvel Nivra" || fail "no window to close (sound)"
  wait_exit "$game_pid" 30 || fail "did not quit (sound)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (sound)"

  start_sound "$work/sound-full.log" /dev/full
  # The start-up first (a busy machine takes its time there), then the device's loss and its return.
  wait_for "$work/sound-full.log" "* initialization finished in" 60 || fail "start-up did not finish (sound to a full disk)"
  for _ in $(seq 600); do
    (( $(grep -c "^\* \[sound\]  XAudio: Created device: '" "$work/sound-full.log") >= 2 )) && break
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  (( $(grep -c "^\* \[sound\]  XAudio: Created device: '" "$work/sound-full.log") >= 2 )) ||
    fail "the lost sound device was not created again"
  "$wm_close" "Orvel Nivra" || fail "no window to close (sound on a full file)"
  wait_exit "$game_pid" 30 || fail "did not quit (sound on a full file)"
  [[ $rc -eq 0 ]] || fail "exit code $rc (sound on a full file)"

  # 23. "ph_buoyancy_params" from a configuration file, with and without an entity name, asks for the
  #     entity's name each time while demo\yard loads.
  buoy_home="$work/buoy-home"
  seed_profile "$buoy_home" "$seeded_id"
  mkdir -p "$(user_root "$buoy_home")/$seeded_dir"
  printf 'ph_buoyancy_params\r\nph_buoyancy_params yard_crate\r\n' >"$(user_root "$buoy_home")/$seeded_dir/buoy.cfg"
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$buoy_home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" -map 'demo\yard' -cfg buoy.cfg) >"$work/buoy.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
  wait_for "$work/buoy.log" "~~~> POP PAUSE - REASON [loader]" 40 || fail "the yard did not load (buoyancy command)"
  "$wm_close" "Orvel Nivra" || fail "no window to close (buoyancy command)"
  wait_exit "$game_pid" 30 || fail "did not quit (buoyancy command)"
  # Every run of the command (the file may be read more than once) asks once.
  runs=$(grep -cE '^\^ph_buoyancy_params( yard_crate)?$' "$work/buoy.log")
  (( runs >= 2 )) || fail "ph_buoyancy_params did not run from the configuration file"
  [[ $(grep -cxF '! Need entity name as argument!' "$work/buoy.log") -eq $runs ]] ||
    fail "ph_buoyancy_params did not ask for the entity name at each run"

  # 24. A game whose X server goes away under it (here ended while the shed plays) says the display
  #     is lost and ends with status 1: no crash, no signal, no Xlib exit racing the game's threads.
  #     It runs on an X server of its own; the run's own comes back after.
  run_display=$DISPLAY
  run_xvfb_pid=$xvfb_pid
  start_private_display 140 180 320x256
  lost_display=$DISPLAY
  mkdir -p "$work/lost-home"
  (cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES \
     -u ORVEL_ONLINE LANG=C HOME="$work/lost-home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default \
     "$game" -map 'demo\shed') >"$work/lost.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
  wait_for "$work/lost.log" "~~~> POP PAUSE - REASON [loader]" 40 || fail "the shed did not load (lost display)"
  kill_own -TERM "$xvfb_pid"
  wait_exit "$game_pid" 30 || fail "the game did not end when its display went"
  xvfb_pid=$run_xvfb_pid
  export DISPLAY=$run_display
  [[ $rc -eq 1 ]] || fail "exit status $rc when the display went: $(tail -3 "$work/lost.log" | tr '\n' ' ')"
  [[ $(grep -cxF "!! the connection to the display $lost_display is lost: the game ends" "$work/lost.log") == 1 ]] ||
    fail "the lost display was not said once: $(grep -F 'display' "$work/lost.log" | tail -3 | tr '\n' ' ')"
  grep -qF 'crash report written' "$work/lost.log" && fail "a lost display ended in a crash"
fi

echo "e2e shell: all checks passed"
