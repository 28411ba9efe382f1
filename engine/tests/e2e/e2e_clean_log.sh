# Sourced by the end-to-end scripts (after e2e_fail.sh). clean_log LOG LABEL fails the run on any
# line of LOG that reports a missing or refused file, material, model, mesh, shader, texture,
# environment map or class record: a line beginning with "!", "!!", "#!!" or "~" that names one of
# those with a word of failure. The runs it checks play the demo's own content, so such a line is a
# gap in it. The allow-list holds the lines the game gives with the demo as it stands, each with its
# reason; an entry marked "until" goes once that work is in.
# A quoted name with an extension is a file too.
clean_log_nouns="file|material|model|mesh|shader|texture|envmap|class param|record|'[^' ]+\\.[A-Za-z_]+'"
clean_log_failures='missing|not found|cannot|can.t|refused|forbidden|not exist|no such|unable|failed|invalid'
clean_log_allowed=(
  # A new user's first run has no configuration of its own yet: the user script is looked for and
  # not found (the user's data, not the demo's).
  '^~ Cannot open config file\.$'
  # The yard player's hands carry no model of their own, so the wrist timer the player script shows
  # on them finds nothing to hang on (until the demo's hands get a model).
  '^!G cannot attach to object without model$'
  # The yard's world script asks, on purpose, for a bone its crate lacks and for a bone of its own
  # entity, which has no model.
  '^!G cannot find bone \[lid\] in model \[props\\yard_phys_crate\]\[yard_push_crate\]$'
  '^!G cannot show/hide bone \[root\] on empty model \[yard_world_script\]$'
)
clean_log() {  # log label
  local bad
  bad=$(grep -E '^(!|#!!|~)' "$1" | grep -iE "$clean_log_nouns" | grep -iE "$clean_log_failures" |
    grep -vE -f <(printf '%s\n' "${clean_log_allowed[@]}") | sort | uniq -c | head -5)
  [[ -z "$bad" ]] || fail "$2: the demo's content is not whole: $bad"
}
