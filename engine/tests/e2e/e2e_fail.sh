# Sourced by the end-to-end scripts: fail ends a run with the reason and every log of "$work";
# start_private_display gives a run an X server of its own.
# A sanitizer's report starts with its stack, which the log's tail cuts off: it is shown whole.
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do
    echo "--- $f"
    if grep -qE '^==[0-9]+==ERROR: |runtime error: ' "$f"; then
      grep -m 1 -A 80 -E '^==[0-9]+==ERROR: |runtime error: ' "$f"
    else
      # The window's focus changes explain a menu that opened by itself.
      grep -a '^\* \[window\] .* the keyboard focus$' "$f" | tail -n 4
      tail -n 40 "$f"
    fi
  done
  # A game that crashed left its report in its user folder: shown whole, each frame of a program
  # or library at hand with its function and, where the build has it, its line.
  local report frame bin off
  while IFS= read -r report; do
    echo "--- $report"
    cat "$report"
    grep -oE '^[^ (]+\(\+0x[0-9a-f]+\)' "$report" | while IFS= read -r frame; do
      bin=${frame%%(*}
      off=${frame#*(+}
      off=${off%)}
      [[ -f $bin ]] && echo "    $(addr2line -f -C -p -e "$bin" "$off" 2>/dev/null)"
    done
  done < <(find "$work" -name 'crash_*.txt' 2>/dev/null)
  exit 1
}

# Signals only processes this script started that still run: the number of one that ended may
# belong to another run's process by now (numbers wrap at 32768, and the waits here start a process
# every tenth of a second), and a clean-up that killed it would fail that run.
kill_own() {  # signal pid...
  local sig=$1 p; shift
  for p in "$@"; do
    [[ -n $p && $(ps -o ppid= -p "$p" 2>/dev/null | tr -d ' ') == "$$" ]] && kill "$sig" "$p" 2>/dev/null
  done
  return 0
}

# An X server of the run's own, whatever display the caller has: the game's window takes the
# keyboard focus there and nothing else does, so end-to-end runs go side by side with each other
# and with the window tests on the shared display. The first free display number of FIRST..LAST
# (each script its own range); a number another server took first is skipped. Sets xvfb_pid for the
# caller's clean-up.
# A run without picture checks asks for a small screen (third argument, as "320x256"): the game
# fills the screen it is given, and on two processors the rasteriser's pixels are most of a frame.
start_private_display() {  # first last [width x height]
  local n i size=${3:-1280x1024}
  for n in $(seq "$1" "$2"); do
    # A server's temporary lock (".tX") that outlived it, killed while it took the number, makes the
    # next server on that number wait seconds before it gives up: such a number is passed over too.
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock || -e /tmp/.tX$n-lock ]] && continue
    Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    # Two runs that start at once may both find the number free: only the server that wrote the
    # lock file holds the display (the other one exits, but may still run when the socket shows),
    # and a run that took another's display would have its window's focus taken by that run's keys.
    for ((i = 0; i < 50; i++)); do
      [[ -e /tmp/.X11-unix/X$n && $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$xvfb_pid" ]] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && [[ -e /tmp/.X11-unix/X$n ]] &&
      [[ $(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) == "$xvfb_pid" ]]; then
      export DISPLAY=":$n"
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  fail "no free display number in $1..$2 for an X server of the run's own"
}
