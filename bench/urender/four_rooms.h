// The scene benchmarks' level: four rooms of 20 units along x joined by three doorways, and 10,000
// unit boxes spread over them (object i in room i % 4), each drawn with the caller's shader.
#pragma once

#include "core/files/memory_reader.h"
#include "core/math/matrix.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/models/visual.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/sectors.h"
#include "urender/shaders/shader_instance.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace four_rooms {

using bytes = std::vector<uint8_t>;

// Copies the four bytes as they lie in memory, so the data has the byte order of the machine that
// also reads it back.
inline void put(bytes& b, uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
inline void put_f(bytes& b, float v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
// Writes the id, the payload's size without this 8-byte header, and the payload. Chunks nest by
// building the inner one first and passing it as the payload of the outer.
inline void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

constexpr uint32_t object_count = 10000;
// The rooms reach from x = -40 to 40; room 2, for example, spans 0 to 20.
constexpr float room_x0 = -40.0f, room_w = 20.0f;

// Holds all that one object needs, with r pointing at part and part at the visual. Those inner
// pointers are why a proxy must not move once it is set up.
struct proxy : spatial_proxy {
    renderable r;
    renderable_part part;
    ref_ptr<visual> v;
};

// The cast has no check, so a database used with this source may contain nothing but proxy
// objects.
struct source : render_object_source {
    renderable* renderable_of(spatial_proxy& e) override { return &static_cast<proxy&>(e).r; }
};

// The rooms' models and their doorways' portals, loaded into s (its collision, if any, set first).
inline void load_sectors(sectors& s, u_vector<ref_ptr<visual>>& models) {
    bytes level, list, portals;
    for (uint32_t i = 0; i < 4; ++i) {
        ref_ptr<visual> room = create_visual(visual_static_part);
        room->set_box(vec4f{room_x0 + room_w * float(i), 0, -10, 0},
                      vec4f{room_x0 + room_w * float(i + 1), 4, 10, 0});
        models.push_back(room);
        // Sector i is a chunk with id i, holding a chunk 2 with one word: the index of its room in
        // models, which was pushed in the same order.
        bytes rec, sub;
        put(rec, i);
        chunk(sub, 2, rec);
        chunk(list, i, sub);
    }
    chunk(level, 8, list);
    bytes version;
    put(version, 2);
    chunk(portals, 0xFFFF, version);
    for (uint32_t i = 0; i < 3; ++i) {
        // The shared wall of rooms i and i + 1: x = -20, 0 and 20. Each portal is an upright
        // rectangle in that plane, 4 units wide and 3 high.
        const float x = room_x0 + room_w * float(i + 1);
        bytes p;
        // The point count comes first, then twelve floats, one byte and one more word: 4 + 48 + 1
        // + 4 = 57 bytes for a portal.
        put(p, 4);
        const float pts[4][3] = {{x, 0, -2}, {x, 3, -2}, {x, 3, 2}, {x, 0, 2}};
        for (const auto& q : pts)
            for (float c : q)
                put_f(p, c);
        p.push_back(0);
        put(p, 0);
        chunk(portals, i, p);
    }
    // The readers refer to the local byte buffers, which live until the function returns and so
    // outlast the load.
    memory_reader lr(level.data(), int32_t(level.size()));
    memory_reader pr(portals.data(), int32_t(portals.size()));
    s.load(&lr, &pr, models, nullptr);
}

// The boxes, kept in out; file(room, proxy) hands each to the caller's spatial database.
template <class File>
void make_objects(std::vector<std::unique_ptr<proxy>>& out, const ref_ptr<shader_instance>& sh, File file) {
    for (uint32_t i = 0; i < object_count; ++i) {
        auto p = std::make_unique<proxy>();
        const uint32_t room = i % 4;
        // The offsets run from 1 to 18 along x and from -9 to 8 along z, which keeps each unit box
        // clear of the walls. Object 5 is in room 1 at x = -40 + 20 + 1 + 17 = -2 and z = -9 + 11
        // = 2.
        const float x = room_x0 + room_w * float(room) + 1.0f + float((i * 7) % 18);
        const float z = -9.0f + float((i * 13) % 18);
        p->centre = {x, 1.0f, z};
        p->radius = 0.5f;
        p->flags = 1;
        p->sector = uint16_t(room);
        p->v = create_visual(visual_static_part);
        p->v->set_box(vec4f{-0.5f, -0.5f, -0.5f, 0}, vec4f{0.5f, 0.5f, 0.5f, 0});
        p->v->shader = sh;
        p->part.transform = matrix_43T::identity();
        // In matrix_43T the translation is the fourth column of the three rows.
        p->part.transform.m[0][3] = x;
        p->part.transform.m[1][3] = 1.0f;
        p->part.transform.m[2][3] = z;
        p->part.v = p->v.get();
        p->r.parts = &p->part;
        p->r.part_count = 1;
        // The plain pointer handed over stays valid after the push below: moving the unique_ptr
        // does not move the proxy. out has to outlive the database that received it.
        file(room, p.get());
        out.push_back(std::move(p));
    }
}

} // namespace four_rooms
