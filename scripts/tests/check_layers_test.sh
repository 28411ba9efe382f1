#!/usr/bin/env bash
# The layer check on two small trees: one that keeps every rule and must pass, one that breaks each
# rule once and must fail with exactly those lines.
set -euo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check_layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

put() { # put TREE PATH LINE...
  local file="$work/$1/$2"
  shift 2
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

# Passing: downward includes, an interface the game declares and the UI implements, platform
# headers inside platform/, standard headers anywhere, and tests that include what they exercise.
put good platform/os/files.cpp '#include <unistd.h>' '#include <filesystem>' '#include <sys/stat.h>'
put good platform/window/window.cpp '#include <SDL.h>' '#include "platform/os/files.h"'
put good core/vfs/vfs.cpp '#include <cstdio>' '#include <mutex>' '#include "core/strings/str_helpers.h"'
put good core/strings/str_helpers.h '#include <cstdint>'
put good game/session/ihud_manager.h '#include "core/strings/str_helpers.h"'
put good ui/hud/hud_manager.h '#include "game/session/ihud_manager.h"'
put good vs/blocks/block.h '#include "engine/shell/cengine.h"'
put good ai/brain.h '#include "vs/blocks/block.h"'
put good game/level/level.cpp '#include "ai/brain.h"' '#include "urender/scene/scene.h"'
put good engine/shell/cengine.h '#include "urender/scene/scene.h"'
put good urender/scene/scene.h '#include "sound/sound.h"' '#include "animation/skeleton.h"'
put good sound/sound.h '#include "physics/world.h"'
put good physics/world.h '#include "animation/skeleton.h"'
put good animation/skeleton.h '#include <cmath>'
put good game/tests/level_test.cpp '#include "ui/hud/hud_manager.h"' '#include <unistd.h>'
put good engine/main.cpp '#include "ui/ui_module.h"'
if ! out=$("$check" "$work/good" 2>&1); then
  echo "check_layers_test: the passing tree failed:" >&2
  echo "$out" >&2
  exit 1
fi

# Failing: game includes ui, <filesystem> and a POSIX header outside platform/, and the engine
# modules and the top rows out of order.
put bad game/level/level.cpp '#include "ui/hud/hud_manager.h"'
put bad ui/hud/hud_manager.h '#include <cstdint>'
put bad core/vfs/vfs.cpp '#include <filesystem>'
put bad game/session/cgame.cpp '#include <strings.h>'
put bad animation/skeleton.h '#include "physics/world.h"'
put bad physics/world.h '#include <cmath>'
put bad ai/brain.h '#include "game/level/level.h"'
put bad game/level/level.h '#include <cstdint>'
put bad vs/blocks/block.h '#include "ai/brain.h"'
status=0
out=$("$check" "$work/bad" 2>/dev/null) || status=$?
expected='ai/brain.h:1: includes game/level/level.h, a higher layer
animation/skeleton.h:1: includes physics/world.h, a higher layer
core/vfs/vfs.cpp:1: includes <filesystem>, a platform header outside platform/
game/level/level.cpp:1: includes ui/hud/hud_manager.h, a higher layer
game/session/cgame.cpp:1: includes <strings.h>, a platform header outside platform/
vs/blocks/block.h:1: includes ai/brain.h, a higher layer'
if [[ $status -ne 1 ]]; then
  echo "check_layers_test: the failing tree gave status $status, not 1" >&2
  exit 1
fi
if [[ "$(sort <<<"$out")" != "$expected" ]]; then
  echo "check_layers_test: the failing tree's report differs:" >&2
  diff <(echo "$expected") <(sort <<<"$out") >&2 || true
  exit 1
fi
echo "check_layers_test: both trees as expected"
