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
wait_exit() {  # pid seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
