// The level object's registration: "G_LEVEL " (the blank is part of its id).
#include "core/crc/crc32.h"
#include "game/level/igame_level.h"
#include "game/object/class_families.h"
#include "game/object/class_registration.h"

void register_level_classes() {
    register_direct(make_clsid("G_LEVEL "), [] { return make_plain_object<igame_level>(16); });
}
