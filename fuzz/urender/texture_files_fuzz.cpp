// Texture files come from the content: a ".dds" header, a crunched level file, a metadata file or
// an animation's text of any bytes must be refused or read without touching a byte outside the
// input. The first byte picks the reader.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/files/memory_reader.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24)) return 0;
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    const uint32_t n = uint32_t(bytes.size());
    switch (data[0] % 4) {
    case 0: {
        dds_info d;
        if (dds_read_header(bytes.data(), n, &d) && d.mips == 0) __builtin_trap();
        break;
    }
    case 1: {
        u_vector32<uint8_t> out;
        if (crunched_decode(bytes.data(), n, &out) && out.size() == 0) __builtin_trap();
        break;
    }
    case 2: {
        ani_file a;
        if (ani_read(bytes.data(), n, &a))
            for (const str_shared& f : a.frames)
                if (!f.c_str() || !f.c_str()[0]) __builtin_trap(); // blank lines are never frames
        break;
    }
    default: {
        if (!n) break;
        ref_ptr<memory_reader> r(memory_reader::create_view(bytes.data(), int32_t(n)));
        ref_ptr<archive_stream> ar = archive_open(r);
        if (!ar) break;
        ar->mute_failures();
        texture_metadata m;
        m.read(*ar);
        break;
    }
    }
    return 0;
}
