// Collision-form files come from the content and from mods: any bytes must give a mesh of whole
// parts (or none) without reading outside them. The first byte picks the model or the level form's
// version thresholds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/world/forms/collision_mesh.h"
#include "testing/px_callbacks.h"

namespace {

struct plain_alloc final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override { std::free(p); }
};
struct table final : engine_material_source {
    uint16_t remap(uint16_t stored) const override { return stored; }
    uint16_t find_or_add(const char*, const char*, const char*, uint16_t) override { return 3; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plain_alloc alloc;
    static test_support::px_quiet_errors errors;
    static px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    static px::physics* sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    if (size < 1) return 0;
    const uint32_t first = (data[0] & 1) ? level_form_first_switch : model_form_first_switch;
    // A copy of exactly the bytes, so that a read past them is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    table materials;
    collision_mesh* mesh = new collision_mesh(sdk, str_shared("fuzz"));
    read_collision_form(*mesh, *sdk, bytes.data(), bytes.size(), first, materials, 8, "fuzz");
    uint32_t triangles = 0;
    for (uint32_t i = 0; i < mesh->part_count(); ++i) {
        const collision_mesh_part* p = mesh->part(i);
        if (!p->mesh) __builtin_trap();
        if (p->material() != 3 && p->material() >= 8) __builtin_trap();
        triangles += p->mesh->triangle_count();
    }
    if (triangles != mesh->triangle_count) __builtin_trap();
    delete mesh;
    return 0;
}
