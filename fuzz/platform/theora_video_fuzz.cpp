// Videos come from the content (and from mods): any bytes must be refused by the header read or
// decode frame after frame, never reading outside the bytes or the decoded planes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/video/theora_stream.h"

namespace {

struct bytes_source final : plat::video::byte_source {
    const uint8_t* data;
    size_t size, pos = 0;
    bytes_source(const uint8_t* d, size_t n) : data(d), size(n) {}
    size_t read(void* dst, size_t n) override {
        const size_t take = size - pos < n ? size - pos : n;
        if (take) std::memcpy(dst, data + pos, take);
        pos += take;
        return take;
    }
    bool at_end() const override { return pos >= size; }
    void rewind() override { pos = 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    bytes_source src(bytes.data(), bytes.size());
    plat::video::theora_stream s;
    if (!s.load(src)) return 0;
    // Frame sizes of mods may be large: a few frames show the decode path.
    for (uint32_t n = 1; n <= 8 && s.decode(src, n & 1u); ++n) {
        const plat::video::frame_planes& f = s.planes(n & 1u);
        volatile uint32_t sum = 0;
        for (const plat::video::plane* p : {&f.y, &f.u, &f.v})
            if (p->data && p->height)
                sum = sum + p->data[size_t(p->height - 1) * size_t(p->stride) + p->width - 1];
    }
    return 0;
}
