// Writes the seed inputs of the melee record target: the demo's machete, knives, revolver and burst
// rifle records compiled by the content compiler, keyed and plain, whole and cut short, each behind
// its class's selector byte.
#include <string>
#include <vector>

#include "fuzz/item_record_seeds.h"
#include "fuzz/seed_file.h"

namespace {

// The target's classes in its selector order.
const std::vector<const char*> melee_classes = {"WEAPON_MACHETA", "WEAPON_DAGGER", "WEAPON_REVOLVER",
                                                "WEAPON_ABZAC"};

bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    return item_record_seeds::write_selected("melee_desc", folders[0], folders[1], melee_classes, n);
}

} // namespace

static const seed_file::registration
    registered_seeds({"melee_desc", {"corpus folder", "demo records folder"}, &write_seeds});
