#!/usr/bin/env bash
# End-to-end run of the real executable under an X server: start-up phases, the second-copy guard,
# the crash marker, safe mode after a killed run, and a window-manager close.
# usage: e2e_shell.sh <orvel-nivra> <wm_close>
set -uo pipefail
game=$1
wm_close=$2
work=$(mktemp -d)
xvfb_pid=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -n 40 "$f"; done; exit 1; }

if [[ -z "${DISPLAY:-}" ]]; then
  for n in $(seq 140 180); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!; export DISPLAY=":$n"; break
  done
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break; sleep 0.1; done
fi

home="$work/home"
mkdir -p "$home" "$work/run" "$work/content"
# One lock folder for every user of the test, shared like the temp folder, so that the copies of two
# users meet in it (and never in the machine's own temp folder, where other runs of this test are).
chmod 711 "$work"
chmod 1777 "$work/run"
run_env=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR HOME="$home" XDG_RUNTIME_DIR="$work/run" ORVEL_MESSAGE_BOX=default)
registry="$home/.config/orvel-nivra/registry"

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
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
start() {  # log [extra env...]
  local log=$1; shift
  (cd "$work/content" && exec "${run_env[@]}" "$@" "$game") >"$log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
}

# 1. A clean run: phases in order, crash marker set while running, closed by the window manager.
start "$work/first.log"
wait_for "$work/first.log" "* initialization finished in" 30 || fail "start-up did not finish"
expected=(zadered-run core-init stable-init streamer-init engine-create exec-user-script window-init input-init sound_init tracks)
got=$(grep -oE '^\* \[loader\] progress [0-9.]+ sec total, [0-9.]+ sec IO, last phase: [0-9.]+ / [0-9.]+ - .*' "$work/first.log" | sed 's/.* - //' | tr '\n' ' ')
[[ "$got" == "${expected[*]} " ]] || fail "phase order: got '$got'"
grep -q '^zErar :: Tollamy platform build ' "$work/first.log" || fail "no banner"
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
  kill -9 "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null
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
grep -q '^r_res_hor 2560' "$home/.local/share/Tollamy Games/Orvel Nivra/user.cfg" || fail "configuration not saved"

# 5. A killed run leaves the marker; the next start asks for safe mode. No keeps the settings (and a
#    second kill keeps the marker), Yes starts at 1280 x 720 and the lowest quality and keeps them.
start "$work/killed.log"
wait_for "$work/killed.log" "* initialization finished in" 30 || fail "start-up did not finish (killed run)"
kill -9 "$game_pid"; wait "$game_pid" 2>/dev/null
grep -q 'BadQuit=dword:00000001' "$registry" || fail "BadQuit lost by a killed run"
start "$work/refused.log" ORVEL_MESSAGE_BOX=no
wait_for "$work/refused.log" "* initialization finished in" 30 || fail "start-up did not finish (safe mode refused)"
grep -q 'Would you like to start in safe mode?' "$work/refused.log" || fail "no safe-mode question after a kill"
grep -qF '* [render] front end ready (2560x1600, quality 3)' "$work/refused.log" || fail "No still applied safe mode"
kill -9 "$game_pid"; wait "$game_pid" 2>/dev/null
start "$work/safe.log" ORVEL_MESSAGE_BOX=yes
wait_for "$work/safe.log" "* initialization finished in" 30 || fail "start-up did not finish (safe mode)"
grep -q 'Would you like to start in safe mode?' "$work/safe.log" || fail "no safe-mode question"
grep -qF '* [render] front end ready (1280x720, quality 0)' "$work/safe.log" || fail "safe mode not applied at start"
"$wm_close" "Orvel Nivra" || fail "no window to close (safe mode)"
wait_exit "$game_pid" 30 || fail "did not quit (safe mode)"
[[ $rc -eq 0 ]] || fail "exit code $rc after close (safe mode)"
grep -q 'BadQuit' "$registry" && fail "BadQuit still set after a clean quit (safe mode)"
cfg="$home/.local/share/Tollamy Games/Orvel Nivra/user.cfg"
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
echo "e2e shell: all checks passed"
