#!/usr/bin/env bash
# End-to-end run of the yard with "ai_log_vision 1": the characters' sight runs its gather and ray
# jobs on the task pool. The south watcher, whose view holds the player's start across the open
# west room, comes to see the player; the east watcher, whose view cone holds the player too, never
# does while the south one goes on seeing the range's pieces: the dividing wall stands between.
# The south watcher's sight of each object grows over passes, in game time faster near than far
# and in light than in shade. With "ai_log_look 1" a watcher standing idle glances down at the places on its own body its
# model marks ("loc_look_at_me_0" to "_4").
# usage: e2e_vision.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 821 840 320x256

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
# The light at the player's start, as sight weighs it: the yard's sun and ambient light at least.
printf 'ai_log_vision 1\r\nai_log_look 1\r\nai_light_at -7 1 -6\r\n' > "$user_dir/vision.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -cfg vision.cfg -map 'demo\yard') >"$work/yard.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}
wait_for "$work/yard.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
grep -qxF '^ai_log_vision 1' "$work/yard.log" || fail "the configuration did not switch the sight's log on"
wait_for "$work/yard.log" '^\* \[ai\] light at -7\.00 1\.00 -6\.00: ' 120 || fail "no light level at the player's start"
light=$(grep -m1 -F '* [ai] light at -7.00 1.00 -6.00: ' "$work/yard.log" | sed 's/.*: //')
awk -v l="$light" 'BEGIN { exit !(l > 0.05) }' || fail "the player's start is dark: $light"
wait_for "$work/yard.log" '^\* \[ai\] vision: yard_watch_south sees yard_player$' 240 ||
  fail "the south watcher did not see the player: $(grep -F '[ai] vision' "$work/yard.log" | head -3)"
# Twenty more of the east watcher's ray jobs once the south one saw the player: each tests a point
# on one of the two dozen objects in its view, the player's among them. A busy machine gives the
# game few frames; both sights go on meanwhile.
ray_jobs() {
  local n
  n=$(grep -oE "^\* \[ai\] vision: $1 ran [0-9]+ ray jobs$" "$work/yard.log" | tail -1 | awk '{ print $(NF - 2) }')
  echo "${n:-0}"
}
want=$(( $(ray_jobs yard_watch_east) + 20 ))
for ((i = 0; i < 1200; i++)); do (( $(ray_jobs yard_watch_east) >= want )) && break; sleep 0.1; done
(( $(ray_jobs yard_watch_east) >= want )) || fail "the east watcher's sight stopped: $(ray_jobs yard_watch_east) ray jobs"
(( $(ray_jobs yard_watch_south) >= 20 )) || fail "the south watcher's sight stopped: $(ray_jobs yard_watch_south) ray jobs"
# Its sight of each object grows over passes: in game time, faster near than far and in light than
# in the dark (the range's target stands in shade, at the distance of the steel plate beside it).
# Not the board between them: guard A, 3 m ahead of the watcher, stands in its line and hides all
# but its edges. With some fifty objects in view sharing one ray a pass, each point is tried again
# only every twenty seconds or so of game time, so the board's first point clear of the guard may
# come a minute into the game, later than a loaded machine gets here. The range's target, in
# shade, needs the most passes: two processors shared with another game may take minutes of wall
# time for them (a quiet run takes seconds).
for o in range_steel hud_range_target; do
  wait_for "$work/yard.log" "^\* \[ai\] vision: yard_watch_south's sight of $o grew full in " 180 ||
    fail "the south watcher's sight of $o never grew full"
done
growth_lines() {
  grep -E "^\* \[ai\] vision: yard_watch_south's sight of [a-z_]+ grew full in [0-9]+ ms over [0-9]+ passes at " "$work/yard.log" |
    awk '{ print $7, $(NF - 9), $(NF - 3), $NF }'
}
growths=$(growth_lines)
# Near and far in the light most of them stand in (the sun's and the ambient's).
awk '{ ms[NR] = $2; m[NR] = $3; l[NR] = $4; if (++c[$4] > c[common]) common = $4 }
     END { for (i = 1; i <= NR; i++) if (l[i] == common) {
             if (m[i] < 10) { n += ms[i]; nc++ } else if (m[i] > 15) { f += ms[i]; fc++ } }
           exit !(nc > 1 && fc > 1 && n / nc < f / fc) }' <<<"$growths" ||
  fail "the south watcher's sight did not grow faster near than far: $(tr '\n' ';' <<<"$growths")"
# In light faster than in shade: the pairs of objects within 2 m of each other's distance whose
# lights differ by more than 0.3 (the light of the point each ray tested: a board half in shade
# may be sampled in its shaded part). Most such pairs grow faster in the light; two times within a
# tenth of each other are the same few passes on a busy machine and decide nothing. The lamps stay
# out: the point tested on a lamp reads its own light, and its small body grows slowly in any light.
# So do the yard's walkers: a moving body's sight grows faster for its speed, whatever its light.
light_pairs_hold() {
  awk '{ n[NR] = $1; ms[NR] = $2; m[NR] = $3; l[NR] = $4 }
       END { for (i = 1; i <= NR; i++) for (j = 1; j <= NR; j++)
               if (n[i] !~ /^yard_(lamp_|npc_|guard_|dark|player)/ && n[j] !~ /^yard_(lamp_|npc_|guard_|dark|player)/ &&
                   (m[i] - m[j]) ^ 2 < 4 && l[i] > l[j] + 0.3 && (ms[i] - ms[j]) ^ 2 > (ms[j] / 10) ^ 2) {
                 pairs++; if (ms[i] < ms[j]) good++ }
             exit !(pairs > 0 && good * 4 >= pairs * 3) }' <<<"$1"
}
# A few far pairs decide it only once their lines are in: the board behind guard A comes a minute
# into the game, and with it the pairs of the range's lit board and shaded target. The sight goes
# on growing meanwhile; the pairs are read again as its lines come, for as long as the board's
# wait took.
for ((i = 0; i < 60; i++)); do
  light_pairs_hold "$growths" && break
  sleep 1
  growths=$(growth_lines)
done
light_pairs_hold "$growths" ||
  fail "the south watcher's sight did not grow faster in the light than in the shade: $(tr '\n' ';' <<<"$growths")"
# Standing still with nothing else to look at, a watcher's idle glance drops to its own body.
wait_for "$work/yard.log" '^\* \[ai\] look: yard_watch_(south|east) glances at its own body at ' 60 ||
  fail "no watcher glanced at its own body: $(grep -F '[ai] look: yard_watch' "$work/yard.log" | head -5)"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
grep -qE '^\* \[ai\] vision: yard_watch_east sees yard_player$' "$work/yard.log" &&
  fail "the east watcher saw the player through the dividing wall"
grep -qE '^\* \[ai\] vision: yard_watch_south sees yard_watch_east$' "$work/yard.log" &&
  fail "the south watcher saw the east one through the dividing wall"
clean_log "$work/yard.log" "the yard's sight"
exit 0
