// Writes the seed inputs of the golden-round rifle record target: the demo's rifle records compiled
// by the content compiler, keyed and plain, whole and cut short, each behind its class's selector
// byte.
#include <string>
#include <vector>

#include "fuzz/item_record_seeds.h"
#include "fuzz/seed_file.h"

namespace {

// The target's classes in its selector order; the demo has records of the first two.
const std::vector<const char*> rifle_classes = {"WEAPON_AK_74", "WEAPON_AK74",   "WEAPON_VSV",
                                                "WEAPON_SAIGA", "WEAPON_VENTIL", "WEAPON_PADONAG",
                                                "WEAPON_2012"};

bool write_seeds(const std::vector<std::string>& folders) {
    int n = 0;
    return item_record_seeds::write_selected("rifle_desc", folders[0], folders[1], rifle_classes, n);
}

} // namespace

static const seed_file::registration
    registered_seeds({"rifle_desc", {"corpus folder", "demo records folder"}, &write_seeds});
