// A shell's saved active state comes from a saved game: whatever its bytes, the reader stays inside
// them, each element's shape bones start with its root bone and come once each, ascending after it.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "physics/shells/shell_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the version, so every old form is reached.
    const uint16_t version = uint16_t(data[0] | (data[1] << 8)) % 40;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 2, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    shell_active_state s;
    shell_state_context c;
    c.owner_asleep = (data[0] & 0x80) != 0;
    (void)io_shell_active_state(*r, s, version, c);
    if (s.elements.size() > 0xFFFF) __builtin_trap();
    for (const element_active_state& e : s.elements) {
        if (e.shape_bones.size() == 0) continue;
        if (e.shape_bones[0] != e.root_bone) __builtin_trap();
        for (uint32_t i = 2; i < e.shape_bones.size(); ++i)
            if (e.shape_bones[i] <= e.shape_bones[i - 1]) __builtin_trap();
    }
    return 0;
}
