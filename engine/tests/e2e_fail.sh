# Sourced by the end-to-end scripts: fail ends a run with the reason and every log of "$work";
# start_private_display gives a run without a display an X server of its own.
# A sanitizer's report starts with its stack, which the log's tail cuts off: it is shown whole.
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do
    echo "--- $f"
    if grep -qE '^==[0-9]+==ERROR: |runtime error: ' "$f"; then
      grep -m 1 -A 80 -E '^==[0-9]+==ERROR: |runtime error: ' "$f"
    else
      tail -n 40 "$f"
    fi
  done
  exit 1
}

# A private X server when the run has no display: the first free display number of FIRST..LAST
# (each script its own range, so scripts run side by side never meet). Sets xvfb_pid for the
# caller's clean-up.
start_private_display() {  # first last
  [[ -n "${DISPLAY:-}" ]] && return 0
  local n
  for n in $(seq "$1" "$2"); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break; sleep 0.1; done
}
