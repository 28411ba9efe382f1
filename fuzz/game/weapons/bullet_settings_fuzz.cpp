// "bullet_manager" comes with the content a modder builds: whatever its bytes, the settings read
// whole or are refused with the defaults kept, and a manager that read them flies a bullet.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/weapons/bullets/bullet_manager.h"

namespace {

struct no_rays final : bullet_ray_source {
    void query(const vec3f&, const vec3f&, float, bool, const weak_ref&, u_vector<flight_hit>&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    bullet_manager m;
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        m.load_settings(*ar);
    }
    bullet b;
    b.values[bullet::v_speed] = 100.0f;
    b.values[bullet::v_fire_distance] = 50.0f;
    b.values[bullet::v_power] = 1.0f;
    bullet_frame f;
    f.dt = 0.1f;
    no_rays rays;
    u_vector<bullet_hit> hits;
    bool missed = false;
    m.fly(b, f, rays, hits, missed);
    return 0;
}
