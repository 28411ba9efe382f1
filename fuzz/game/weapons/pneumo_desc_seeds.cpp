// Writes the seed inputs of the air weapon record target: the demo's air weapon records compiled
// by the content compiler, keyed and plain, whole and cut short, each behind its class's selector
// byte.
#include <string>
#include <vector>

#include "fuzz/item_record_seeds.h"
#include "fuzz/seed_file.h"

namespace {

// The target's classes in its selector order; the demo has records of all of them.
const std::vector<const char*> air_classes = {"WEAPON_TIHAR", "WEAPON_HELSING", "WEAPON_GATLING",
                                              "WEAPON_FLAMETHROWER", "WEAPON_HELLBREATH"};

bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    return item_record_seeds::write_selected("pneumo_desc", folders[0], folders[1], air_classes, n);
}

} // namespace

static const seed_file::registration
    registered_seeds({"pneumo_desc", {"corpus folder", "demo records folder"}, &write_seeds});
