// A force field's description comes from an entity's configuration: whatever its bytes, the reader
// stays inside them, every volume it keeps can be made a shape, and every parameter lies in its
// kind's range. The first byte chooses the reader (even: the whole description, odd: the parameter
// block alone); the rest is the archive.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "physics/forces/force_field_description.h"

namespace {

void check_params(const force_field_params& p) {
    force_field_range r[9];
    force_field_params::ranges(p.kind(), r);
    for (int i = 0; i < 9; ++i)
        if (!(p.params[i] >= r[i].min && p.params[i] <= r[i].max)) __builtin_trap();
    if ((p.flags & (1u << 15)) && !(p.flags & (1u << 11))) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    if (data[0] & 1) {
        force_field_params p;
        (void)p.load(*r);
        check_params(p);
        return 0;
    }
    force_field_description d;
    (void)d.io(*r);
    check_params(d.params);
    for (const force_field_volume& v : d.volumes)
        if (!v.valid()) __builtin_trap();
    vec3f lo, hi;
    force_field_local_bounds(d, lo, hi);
    return 0;
}
