// Collision-mesh records come from the content: any bytes must be refused with a log line or give a
// part whose material is one the table gave, without reading outside the bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/world/px_object_utils.h"
#include "testing/px_callbacks.h"

namespace {

struct plain_alloc final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override { std::free(p); }
};
struct table final : engine_material_source {
    uint16_t remap(uint16_t stored) const override { return uint16_t(stored + 1000); }
    uint16_t find_or_add(const char*, const char*, const char*, uint16_t) override { return 7; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plain_alloc alloc;
    static test_support::px_quiet_errors errors;
    static px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    static px::physics* sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    mesh_record_stream s(bytes.data(), bytes.size());
    table materials;
    constexpr uint16_t material_count = 16;
    while (s.remaining()) {
        collision_mesh_part* part =
            read_mesh_record(*sdk, s, materials, material_count, mode & 1, mode & 2, mode & 4);
        if (!part) break;
        const uint16_t m = part->material();
        if (m != 7 && (m < 1000 || m >= 1000 + material_count)) __builtin_trap();
        release_mesh_record(*sdk, part);
    }
    return 0;
}
