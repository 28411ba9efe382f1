# Sourced by the end-to-end scripts of one game run (impacts, characters, stress): a work folder
# that goes at exit with every process the script started (pids) and its private X server, fail
# and the clean-log check, and two waits: for a line matching an extended regex in a log, and for
# a process to end.
work=$(mktemp -d)
xvfb_pid=""
pids=()
cleanup() {
  kill_own -9 "${pids[@]}"
  [[ -n "$xvfb_pid" ]] && kill_own -TERM "$xvfb_pid"
  # ORVEL_E2E_KEEP names a folder that keeps a copy of each run's logs and files for a look after.
  [[ -n ${ORVEL_E2E_KEEP:-} ]] && cp -r "$work" "$ORVEL_E2E_KEEP/$(basename "$0" .sh)-$$" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=e2e_fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_fail.sh"
# shellcheck source=e2e_clean_log.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_clean_log.sh"
wait_for() {  # file extended-regex seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qaE -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# Until the log holds more lines matching than it did: a check of a line the run already logged
# once waits for its next one instead of passing on the old.
count_matching() {  # file extended-regex
  grep -caE -- "$2" "$1" 2>/dev/null || true
}
wait_more() {  # file extended-regex count-before seconds
  local i
  for ((i = 0; i < $4 * 10; i++)); do (($(count_matching "$1" "$2") > $3)) && return 0; sleep 0.1; done
  return 1
}
wait_exit() {  # pid seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
# A UDP port free on this machine now, for a run that hosts a network game: runs side by side (two
# checkouts' tests, or a test beside a game) would otherwise share the default port, and all but
# the first would play without hosting.
free_port() {
  python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("", 0))
print(s.getsockname()[1])'
}
# shellcheck source=e2e_console.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_console.sh"
# A console line typed into the game: log, line of letters, digits, points, spaces and underscores; the
# console opens and closes around it, and the log shows it ran. Scripts with a simpler typist of
# their own define type_line again after this file.
console_type() {  # log line
  local k i try before told ran
  before=$(count_matching "$1" "^\\^$2\$")
  for try in 1 2 3; do
    # The keys go to the console from the moment it says it is shown.
    console_to "$1" shown 10 || fail "the console did not open: $(console_state "$1")"
    for ((i = 0; i < ${#2}; i++)); do
      k=${2:i:1}
      [[ $k == " " ]] && k=space
      [[ $k == "." ]] && k=period
      [[ $k == "-" ]] && k=minus
      if [[ $k == "_" ]]; then
        "$x_keys" "Orvel Nivra" Shift_L minus || fail "key _ not typed"
        continue
      fi
      "$x_keys" "Orvel Nivra" "$k" || fail "key $k not typed"
    done
    # Closed at once, before a line that loads a game brings up its loading screen, which would
    # take the key. Return and the console key go as one press, so that both reach the console in
    # the same input update, before the frame runs the line: a menu the line opens would otherwise
    # take the closing key on top of the console, which stays open over the picture.
    told=$(console_lines "$1")
    "$x_keys" "Orvel Nivra" Return grave || fail "no Return and console key to close it"
    # A slow frame is waited out before a try is thought lost: a line never runs twice.
    wait_more "$1" "^\\^$2\$" "$before" 20 && ran=1 || ran=""
    # The closing key's line, or, where a load's screen took the key, another press after it. A
    # window the line opened over the console keeps the key (the console stays open under it, and
    # the next line types into it as it stands).
    console_told_or_loaded "$1" "$told" 20 "^$2"
    console_to "$1" hidden 10
    [[ -n $ran ]] && return 0
  done
  fail "the console did not run '$2'"
}
type_line() { console_type "$@"; }
# The game in the background from a content folder, its output in a log, under the run's own home
# ($home) and runtime folder ($work/run), offline, without the caller's desktop or locale settings,
# reading the virtual pad file $pad. Sets game_pid.
start_game_in() {  # folder log arguments...
  local dir=$1 log=$2
  shift 2
  (cd "$dir" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
     HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
     ORVEL_TEST_PAD="$pad" "$game" "$@") >"$log" 2>&1 &
  pids+=("$!")
  game_pid=${pids[-1]}
}
