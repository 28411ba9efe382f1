// An actor's physics skeleton reads its saved states and its class's physics block from files:
// whatever their bytes, the loaders read inside them. The first byte chooses the loader (0 the
// dynamic state, 1 the parameter block, 2 the dying flag); the rest is the archive.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/npc/body/npc_ph_skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    ph_skeleton_params params;
    switch (data[0] % 3) {
    case 0: {
        npc_ph_skeleton s(0, nullptr, nullptr, nullptr, &params);
        (void)s.io_dynamic(*r);
        cnxph_character* c = s.character();
        if (c) {
            c->request_activation();
            if (c->cur_box() > 2) __builtin_trap();
        }
        break;
    }
    case 1:
        (void)params.io(*r);
        break;
    default: {
        npc_ph_skeleton s(0, nullptr, nullptr, nullptr, &params);
        (void)s.load(*r);
        break;
    }
    }
    return 0;
}
