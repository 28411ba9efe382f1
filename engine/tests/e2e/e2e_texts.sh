#!/usr/bin/env bash
# End-to-end run of the yard in Russian: the configuration asks for an unknown language (refused),
# the current one (nothing to do) and "ru", whose table is read on the I/O threads and installed.
# The game runs its configuration a second time once its window and renderer are up: "us" and
# then "ru" again, two switches in quick succession in the running game, the first one's table
# dropped and the second's installed between frames. The loading screen then draws its labels from
# the Russian table in the Russian fonts, and the configuration the game saves at its end keeps the
# language.
# usage: e2e_texts.sh <orvel-nivra> <wm_close> <demo content folder>
set -uo pipefail
game=$1
wm_close=$2
demo=$3
# shellcheck source=e2e_run.sh
source "$(dirname "$0")/e2e_run.sh"

start_private_display 381 420

home="$work/home"
user_dir="$home/.local/share/Tollamy Games/Orvel Nivra"
mkdir -p "$user_dir" "$work/run"
chmod 700 "$work/run"
printf 'lang_text xx\r\nlang_text us\r\nlang_text ru\r\n' > "$user_dir/lang.cfg"
(cd "$demo" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR -u LC_ALL -u LC_MESSAGES LANG=C \
   HOME="$home" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" ORVEL_ONLINE=0 ORVEL_MESSAGE_BOX=default \
   "$game" -cfg lang.cfg -map 'demo\yard') >"$work/yard.log" 2>&1 &
pids+=("$!")
game_pid=${pids[-1]}

wait_for "$work/yard.log" '^\* \[loader\] map loaded in ' 60 || fail "the yard did not load"
grep -qxF 'Unsupported language: xx' "$work/yard.log" || fail "the unknown language was not refused"
grep -qxF 'end stable::load(ru)' "$work/yard.log" || fail "the Russian table was not read"
# The second pass's switches: back to "us" and on to "ru", whose table arrives after them.
second_ru=$(grep -naxF '^lang_text ru' "$work/yard.log" | sed -n 2p | cut -d: -f1)
[[ -n "$second_ru" ]] || fail "the configuration did not run twice"
grep -naxF 'end stable::load(ru)' "$work/yard.log" | cut -d: -f1 | while read -r n; do ((n > second_ru)) && echo ok; done |
  grep -q ok || fail "the running game did not read the Russian table again after switching back"
# The switch came before the loading screen: its table was read before the level's entities.
first_ru=$(grep -naxF 'end stable::load(ru)' "$work/yard.log" | head -1 | cut -d: -f1)
entities=$(grep -naF 'loading entities of content\maps\demo\yard\level.bin' "$work/yard.log" | head -1 | cut -d: -f1)
[[ -n "$entities" && "$first_ru" -lt "$entities" ]] || fail "the Russian table arrived after the yard's load"
# The loading screen drew its key prompt from the Russian table: the log says what the label read
# the first time it was drawn (on a slow machine the screen may be up for a frame or two only, too
# short for a grab to be sure of). The table's text is in the game's own single-byte encoding.
wait_for "$work/yard.log" '^\* \[loader\] loading screen label: ' 60 || fail "the loading screen drew no label"
label=$(grep -a -m1 '^\* \[loader\] loading screen label: ' "$work/yard.log" | cut -d: -f2- | cut -c2-)
case "$label" in
  'Press any key to continue' | '$press_any_key_to_continue' | 'Loading' | '$loading')
    fail "the loading screen's label is not the Russian table's: $label" ;;
esac
LC_ALL=C grep -aq '[^ -~]' <<<"$label" || fail "the loading screen's label is not in Cyrillic: $label"
"$wm_close" "Orvel Nivra" || fail "no window to close"
wait_exit "$game_pid" 60 || fail "the game did not quit"
# The configuration the game saved at its end (the one -cfg named) keeps the language it switched
# to, and only that one.
saved="$user_dir/lang.cfg"
grep -qaE '^bind ' "$saved" || fail "the game did not save its configuration: $(head -c 200 "$saved")"
tr -d '\r' <"$saved" | grep -qxF 'lang_text ru' || fail "the saved configuration does not hold 'lang_text ru'"
grep -qaE '^lang_text xx' "$saved" && fail "the saved configuration holds the refused language"
clean_log "$work/yard.log" "the yard in Russian"
echo "PASS"
