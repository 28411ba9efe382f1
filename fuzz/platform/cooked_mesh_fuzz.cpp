// Cooked triangle meshes come from the content: any bytes must be refused with an error report or
// make a mesh whose indices all name its vertices, without reading outside the bytes.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/physics_sdk/px_sdk.h"

namespace {

struct plain_alloc final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override { std::free(p); }
};
struct counted_errors final : px::error_callback {
    void report_error(uint32_t, const char*, const char*, int) override { ++count; }
    int count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plain_alloc alloc;
    static counted_errors errors;
    static px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    static px::physics* sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    int before = errors.count;
    // The stream reader first: its header's counts never size anything past the bytes there are.
    struct stream final : px::input_stream {
        explicit stream(const std::vector<uint8_t>& b) : b_(b) {}
        uint32_t read(void* out, uint32_t count) override {
            const size_t n = std::min<size_t>(count, b_.size() - at_);
            if (n) std::memcpy(out, b_.data() + at_, n);
            at_ += n;
            return uint32_t(n);
        }
        uint64_t bytes_left() const override { return b_.size() - at_; }
        const std::vector<uint8_t>& b_;
        size_t at_ = 0;
    } in(bytes);
    if (px::triangle_mesh* streamed = px::create_triangle_mesh(*sdk, in))
        streamed->release();
    else if (errors.count == before)
        __builtin_trap(); // refused without a report
    before = errors.count;
    px::triangle_mesh* m = sdk->create_triangle_mesh(bytes.data(), bytes.size());
    if (!m) {
        if (errors.count == before) __builtin_trap(); // refused without a report
        return 0;
    }
    const uint16_t* t = m->triangles();
    for (uint32_t i = 0; i < m->triangle_count() * 3; ++i)
        if (t[i] >= m->vertex_count()) __builtin_trap();
    // A ray through the mesh reads every triangle.
    px::raycast_hit hit;
    px::raycast({0.1f, 10, 0.1f}, {0, -1, 0}, px::geometry::make_triangle_mesh(m), {}, 100.0f,
                px::hit_mesh_both_sides, &hit);
    m->release();
    return 0;
}
