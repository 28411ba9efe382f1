// Writes the seed inputs of the weapon item record target: the demo's weapon item records (the
// plain items, the grenade tube and the underbarrel shotgun) compiled by the content compiler,
// keyed and plain, whole and cut short, each behind its class's selector byte.
#include <string>
#include <vector>

#include "fuzz/item_record_seeds.h"
#include "fuzz/seed_file.h"

namespace {

// The target's classes in its selector order.
const std::vector<const char*> item_classes = {"WEAPON_ITEM", "WEAPON_ITEM_NOOBETUBE",
                                               "WEAPON_ITEM_NOOBEGUN"};

bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    return item_record_seeds::write_selected("weapon_item_params", folders[0], folders[1], item_classes, n);
}

} // namespace

static const seed_file::registration
    registered_seeds({"weapon_item_params", {"corpus folder", "demo records folder"}, &write_seeds});
