// Writes the seed inputs of the explosive-record fuzz target: the demo's dynamite record compiled
// by the content compiler, keyed and plain, whole and cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "fuzz/item_record_seeds.h"

namespace explosive_desc_seeds {

bool write_seeds(const std::vector<std::string>& folders) {
    const uint32_t dynamite_id = crc32("WEAPON_DYNAMITE", 15);
    return item_record_seeds::write("explosive_desc", folders,
                                    [dynamite_id](uint32_t class_id) { return class_id == dynamite_id; });
}

} // namespace explosive_desc_seeds

static const seed_file::registration registered_seeds({"explosive_desc",
                                                       {"corpus folder", "demo records folder"},
                                                       &explosive_desc_seeds::write_seeds});
