# Sourced by the end-to-end scripts that type into the console: its state as its log tells it and
# its key until it is in the state wanted. Needs x_keys and fail.
# The console's state as its log tells it: "shown", "hidden", or nothing before it first opened;
# and the count of its lines that tell it, one for each press of its key that reached it.
console_state() {  # log
  grep -aoE '^\* \[console\] (shown|hidden)$' "$1" 2>/dev/null | tail -n 1 | awk '{ print $3 }'
}
console_lines() {  # log
  grep -caE '^\* \[console\] (shown|hidden)$' "$1" 2>/dev/null || true
}
# Until the console has told of a press after the count given (a slow frame's late line counts).
console_told() {  # log count seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do (($(console_lines "$1") > $2)) && return 0; sleep 0.1; done
  return 1
}
# After a typed line ran: until the console has told of the closing press after the count given,
# or a load the line started has ended without it telling (the load's screen took the key, which
# the caller presses again). Fails after the seconds given.
console_told_or_loaded() {  # log count seconds echoed-line (the log's line that begins with it)
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    (($(console_lines "$1") > $2)) && return 0
    ECHOED=$4 awk 'found { if ($0 ~ /^~~~> PUSH PAUSE - REASON \[(gameload|qloader|loader)\]$/) up++
                           if ($0 ~ /^~~~> POP PAUSE - REASON \[(gameload|qloader|loader)\]$/) down++ }
                   index($0, ENVIRON["ECHOED"]) == 1 { found = 1; up = down = 0 }
                   END { exit !(up > 0 && down >= up) }' "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The console key until the log tells the console is in the wanted state. Each press is waited out
# until the console tells of it, so that a late one is never pressed again (which would turn it
# back); a key that a loading screen took tells nothing and is pressed again after its time.
console_to() {  # log shown|hidden [seconds a press may take to tell]
  local try before
  for try in 1 2 3 4; do
    [[ $(console_state "$1") == "$2" ]] && return 0
    before=$(console_lines "$1")
    "$x_keys" "Orvel Nivra" grave || fail "no console key"
    console_told "$1" "$before" "${3:-5}"
  done
  [[ $(console_state "$1") == "$2" ]]
}
