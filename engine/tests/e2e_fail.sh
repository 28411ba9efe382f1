# Sourced by the end-to-end scripts: fail ends a run with the reason and every log of "$work".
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
