// Cloth files come from the content (and from mods): any bytes must be refused or read into a
// model whose indices all name its particles, without reading outside them; the cooked bytes after
// the model must be refused or give constraints within the particles. The first byte picks the
// reader: even, the whole file; odd, the rest as cooked bytes alone.
#include <cstdint>
#include <vector>

#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/cloth_model.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

void check_cooked(const uint8_t* data, size_t size) {
    px::cooked_cloth_view v;
    if (!px::parse_cooked_cloth(data, size, &v, nullptr)) return;
    for (uint32_t i = 0; i < v.constraint_count; ++i) {
        const uint8_t* c = v.constraints + size_t(i) * 8;
        if (uint32_t(c[0] | c[1] << 8) >= v.particle_count || uint32_t(c[2] | c[3] << 8) >= v.particle_count)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) {
        check_cooked(bytes.data(), bytes.size());
        return 0;
    }
    desc_memory_block block{bytes.data(), uint32_t(bytes.size())};
    binary_desc_stream s;
    if (!s.open("fuzz", false, &block)) return 0;
    cloth_model m;
    if (!cloth_model_read(s, m)) {
        if (m.vertices.size() || m.indices.size()) __builtin_trap();
        return 0;
    }
    for (uint32_t i = 0; i < m.indices.size(); ++i)
        if (m.indices[i] >= m.vertices.size()) __builtin_trap();
    cloth_model_measure(m);
    if (m.indices.size() >= 3 && m.shortest_edge < 0) __builtin_trap();
    uint32_t spare = 0;
    s.read_u32(spare, "spare");
    std::vector<uint8_t> cooked(s.remaining());
    desc_input_adapter in(s);
    if (in.read(cooked.data(), uint32_t(cooked.size())) != cooked.size()) __builtin_trap();
    check_cooked(cooked.data(), cooked.size());
    return 0;
}
