// Writes the seed inputs of the explosive-record fuzz target: the demo's dynamite, sticky, remote
// charge and claymore records compiled by the content compiler, keyed and plain, whole and cut
// short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/item_record_seeds.h"

namespace explosive_desc_seeds {

bool write_seeds(const std::vector<std::string>& folders) {
    return item_record_seeds::write("explosive_desc", folders, [](uint32_t class_id) {
        for (const char* name :
             {"WEAPON_DYNAMITE", "WEAPON_STICKY_DYNAMITE", "WEAPON_C4_DYNAMITE", "WEAPON_CLAYMORE"})
            if (class_id == crc32_text(name)) return true;
        return false;
    });
}

} // namespace explosive_desc_seeds

static const seed_file::registration registered_seeds({"explosive_desc",
                                                       {"corpus folder", "demo records folder"},
                                                       &explosive_desc_seeds::write_seeds});
