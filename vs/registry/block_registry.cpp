#include "vs/registry/block_registry.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<block_registry_entry>& registry() {
    static std::vector<block_registry_entry>* r = new std::vector<block_registry_entry>;
    return *r;
}
} // namespace

void block_registry_add(uint32_t class_id, block_factory* f) {
    auto& r = registry();
    auto it = std::lower_bound(r.begin(), r.end(), class_id,
                               [](const block_registry_entry& e, uint32_t id) { return e.class_id < id; });
    r.insert(it, block_registry_entry{class_id, f});
}

uint32_t block_registry_size() {
    return uint32_t(registry().size());
}

void block_registry_clear() {
    auto& r = registry();
    r.clear();
    r.shrink_to_fit();
}

void register_script_blocks() {}
