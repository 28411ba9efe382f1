// Writes the seed inputs of the firearm-record fuzz target: the demo's firearm records compiled by
// the content compiler, keyed and plain, whole and cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/item_record_seeds.h"

namespace {

bool firearm_class(uint32_t class_id) {
    for (const char* name : {"WEAPON_AK74", "WEAPON_AK_74", "WEAPON_REVOLVER", "WEAPON_DUPLET",
                             "WEAPON_ABZAC", "WEAPON_UBOYNICHEG"})
        if (class_id == crc32(name, std::char_traits<char>::length(name))) return true;
    return false;
}

bool write_seeds(const std::vector<std::string>& folders) {
    return item_record_seeds::write("magazined_desc", folders, &firearm_class);
}

} // namespace

static const seed_file::registration
    registered_seeds({"magazined_desc", {"corpus folder", "demo records folder"}, &write_seeds});
