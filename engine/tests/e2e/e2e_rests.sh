# Sourced by the end-to-end scripts that read where the player stands and looks from its rest
# lines ("g_log_player 1"): "* [player] rests at x y z, heading H, pitch P", one each time it comes
# to rest after moving or turning, and one at the start.
rest_count() {  # log
  grep -caE '^\* \[player\] rests at ' "$1"
}
# The pose "x y z heading pitch" once a rest line newer than the count given has come and no later
# one follows for half a second: a walk coasts, and the mouse's smoothing turns on, after the key or
# the motion ends. Prints nothing and fails when no such line comes within the seconds given.
rest_after() {  # log count seconds
  local i n
  for ((i = 0; i < $3 * 10; i++)); do (($(rest_count "$1") > $2)) && break; sleep 0.1; done
  (($(rest_count "$1") > $2)) || return 1
  for ((i = 0; i < 20; i++)); do
    n=$(rest_count "$1")
    sleep 0.5
    (($(rest_count "$1") == n)) && break
  done
  last_rest "$1"
}
# The same without the half second's wait for a later line: for a mouse sweep that logged no rest
# while it ran (its steps a few milliseconds apart leave no still frame then), whose first rest
# line after it is its last.
rest_next() {  # log count seconds
  local i
  for ((i = 0; i < $3 * 20; i++)); do (($(rest_count "$1") > $2)) && break; sleep 0.05; done
  (($(rest_count "$1") > $2)) || return 1
  last_rest "$1"
}
last_rest() {  # log
  grep -aE '^\* \[player\] rests at ' "$1" | tail -1 |
    sed -E 's/^.* rests at ([-0-9.]+) ([-0-9.]+) ([-0-9.]+), heading ([-0-9.]+), pitch ([-0-9.]+)$/\1 \2 \3 \4 \5/'
}
