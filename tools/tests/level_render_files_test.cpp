// A level's render files made from its geometry form read back through the engine's own readers:
// the sectors and the portal, the static models naming their share of the geometry block, and the
// model list's ranges matching the geometry file's records.
#include "tools/contentc/collision_form.h"
#include "tools/contentc/render/level_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/memory_reader.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_manager.h"
#include "urender/level/level_models.h"
#include "urender/level/level_surfaces.h"
#include "testing/log_recorder.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"
#include "urender/scene/sectors.h"

namespace {

// The expectations below lean on this text's order and numbers. The two floors meet at x = 0,
// where the portal stands, and are equal in size. The first part of sector 1 has no texture while
// its second has one, and the crate's top at y = 1 is the highest point of the yard.
const char* const yard = R"(form level "demo/test" version 11 {
    part "floor_west" material "concrete" texture "yard\\concrete" sector 0 { box -20 -1 -20 0 0 20 }
    part "floor_east" material "concrete" sector 1 { box 0 -1 -20 20 0 20 }
    part "crate" material "wood" texture "yard\\wood" sector 1 { box 4 0 4 5 1 5 }
    portal 0 1 { quad 0 0 -1  0 0 1  0 3 1  0 3 -1 }
    decal "oil" material "concrete" { quad 2 0.01 2  2 0.01 3  3 0.01 3  3 0.01 2 }
}
)";

TEST(level_render_files, readBackThroughTheEnginesReaders) {
    std::vector<content::collision_form_file> forms;
    content::error err;
    ASSERT_TRUE(content::compile_collision_forms(yard, "yard.txt", forms, err)) << err.text();
    content::level_source level;
    level.name = "demo\\test";
    level.id = 7;
    content::level_render_files files;
    ASSERT_TRUE(content::level_render_files_of(level, forms[0], files, err)) << err.text();
    EXPECT_EQ(files.sectors, 2u);

    // Geometry: three corners per triangle, twelve triangles a box.
    const level_geometry_records rec =
        level_models::parse_geometry(files.geometry.data(), uint32_t(files.geometry.size()));
    EXPECT_FALSE(rec.damaged);
    // Three boxes of 12 triangles with 3 corners each give 108 vertices and 36 triangles. The
    // decal's two triangles must not show up here, since they go to a file of their own.
    EXPECT_EQ(rec.vertex_count, 3u * 12 * 3);
    EXPECT_EQ(rec.triangle_count, 12u * 3);
    // The model list is held as bytes. Copying it into a string gives parse_ranges text with an
    // ending null.
    const std::string list(files.model_list.begin(), files.model_list.end());
    level_geometry_ranges r;
    ASSERT_TRUE(level_models::parse_ranges(list.c_str(), r));
    EXPECT_EQ(r.vertex_offset, rec.ranges.vertex_offset);
    EXPECT_EQ(r.vertex_size, rec.ranges.vertex_size);
    EXPECT_EQ(r.index_offset, rec.ranges.index_offset);
    EXPECT_EQ(r.index_size, rec.ranges.index_size);
    EXPECT_TRUE(level_models::ranges_fit(r, files.geometry.size(), 1000, 1000));

    // Static models: one per sector, each naming its share of the block, with the sector's box.
    memory_reader lr(files.level.data(), int32_t(files.level.size()));
    ref_ptr<memory_reader> models = lr.open_chunk(3);
    ASSERT_TRUE(models);
    u_vector<ref_ptr<visual>> table;
    uint32_t vertices = 0;
    // The chunk ids run from 0 without a gap, and the first id that isn't there gives a null
    // reference and ends the loop. A visual's place in the table is therefore its chunk id, which
    // the sectors later use to find their geometry.
    for (uint32_t i = 0; ref_ptr<memory_reader> sub = models->open_chunk(i); ++i) {
        ref_ptr<visual> v = create_visual(visual_static_part);
        model_load_request rq;
        ASSERT_TRUE(v->load("", *sub, rq)) << i;
        const auto* p = static_cast<const static_part*>(v.get());
        EXPECT_TRUE(p->level_geometry);
        // The shares lie end to end in the vertex block. Sector 0 has one box and takes 36
        // vertices from offset 0, sector 1 has two boxes and takes 72 from offset 36, and the sum
        // comes to the block's 108.
        EXPECT_EQ(p->vertex_offset, vertices) << i;
        vertices += p->vertices;
        table.push_back(v);
    }
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(vertices, rec.vertex_count);
    // Each sector's part draws with the surface of its first part.
    EXPECT_STREQ(table[0]->textures.c_str(), "yard\\concrete");
    // floor_east comes first in sector 1 and names no texture, so the crate's texture must not
    // appear here.
    EXPECT_TRUE(table[1]->textures.empty());
    EXPECT_STREQ(table[0]->shader_name.c_str(), "def_shaders\\def_level");
    // The box joins both parts of the sector: x reaches 20 through the floor, and y reaches 1
    // through the crate, as the floor's own top is at 0.
    EXPECT_FLOAT_EQ(table[1]->box_max.x, 20.0f);
    EXPECT_FLOAT_EQ(table[1]->box_max.y, 1.0f) << "the crate stands in the east sector";

    // Sectors and the portal between them.
    memory_reader pr(files.portals.data(), int32_t(files.portals.size()));
    sectors s;
    // The last argument takes a sound_occlusion_loader. This test has no sound side, so it passes
    // null.
    s.load(&lr, &pr, table, nullptr);
    ASSERT_EQ(s.sector_count(), 2u);
    ASSERT_EQ(s.portal_count(), 1u);
    // The pointers are compared, not the contents: the sector must hold the very visual from the
    // table that was passed in.
    EXPECT_EQ(s.sector_by_id(1)->geometry.get(), table[1].get());
    EXPECT_EQ(s.portal_at(0)->vertex_count, 4);
    EXPECT_STREQ(s.portal_at(0)->name.c_str(), "portal_0");
    // Both floors are 20 by 1 by 40. Only the crate tells the sectors apart, raising the east box
    // from 1 to 2 in height, so changing the crate in the source can change this result.
    EXPECT_EQ(s.default_sector(), s.sector_by_id(1)) << "the crate makes the east sector the larger";

    // Surfaces: one per material, texture and sector, in first use, none lit by a light map.
    memory_reader whole(files.level.data(), int32_t(files.level.size()));
    // find_chunk returns the chunk's size and leaves the reader at its first byte, so data + pos
    // below is where the chunk starts.
    const uint32_t n = whole.find_chunk(2);
    ASSERT_GT(n, 0u);
    memory_reader chunk(whole.data + whole.pos, int32_t(n));
    u_vector<level_surface> surfaces;
    ASSERT_TRUE(level_surfaces::parse(chunk, surfaces));
    // The parser must use up the chunk to the last byte. Anything left over would mean that the
    // writer and the reader disagree on the size of a record.
    EXPECT_EQ(chunk.remaining(), 0);
    ASSERT_EQ(surfaces.size(), 3u);
    // Concrete comes twice because its two uses differ in texture and sector. The order is that of
    // the parts in the source, so the rows can be compared index by index.
    const struct {
        const char* material;
        const char* texture;
        uint16_t sector;
    } expected[] = {{"concrete", "yard\\concrete", 0}, {"concrete", "", 1}, {"wood", "yard\\wood", 1}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(surfaces[i].shader, "def_shaders\\def_level") << i;
        EXPECT_STREQ(surfaces[i].textures, expected[i].texture) << i;
        EXPECT_STREQ(surfaces[i].material, expected[i].material) << i;
        EXPECT_EQ(surfaces[i].sector, expected[i].sector) << i;
    }

    // The decal: a model of its own two triangles over the east floor, made and placed.
    struct placed_boxes final : static_visual_placer {
        // level_decals::load calls this for the decal it makes. The name and the box are copied
        // out here so the checks after the load don't depend on the visual.
        void place_static_visual(visual* v) override {
            names.push_back(v->name.c_str());
            boxes.push_back({v->box_min, v->box_max});
        }
        std::vector<std::string> names;
        std::vector<std::pair<vec4f, vec4f>> boxes;
    } placer;
    test_support::log_recorder log;
    mesh_server server;
    memory_reader dr(files.decals.data(), int32_t(files.decals.size()));
    EXPECT_EQ(level_decals::load(dr, server, &placer).created, 1u);
    ASSERT_EQ(placer.boxes.size(), 1u);
    EXPECT_EQ(placer.names[0], "$decal_oil");
    // The quad spans 2 to 3 in x and z at a height of 0.01, just above the floor's top at y = 0.
    EXPECT_FLOAT_EQ(placer.boxes[0].first.x, 2.0f);
    EXPECT_FLOAT_EQ(placer.boxes[0].second.z, 3.0f);
    EXPECT_FLOAT_EQ(placer.boxes[0].first.y, 0.01f);
    server.destroy_pending();
}

TEST(level_render_files, aSectorWithoutPartsIsRefused) {
    const char* src = R"(form level "demo/gap" version 11 {
    part "floor" material "concrete" sector 1 { box 0 -1 0 1 0 1 }
}
)";
    std::vector<content::collision_form_file> forms;
    content::error err;
    // The form itself compiles without error even though it only names sector 1. The gap is found
    // in the next step, where render files need parts for each sector counted from 0.
    ASSERT_TRUE(content::compile_collision_forms(src, "gap.txt", forms, err)) << err.text();
    content::level_source level;
    level.name = "demo\\gap";
    content::level_render_files files;
    EXPECT_FALSE(content::level_render_files_of(level, forms[0], files, err));
    EXPECT_NE(err.text().find("sector 0 has no parts"), std::string::npos) << err.text();
}

} // namespace

// Every corner's texture coordinates lie the texture flat across its face, 512 units a metre: floors
// by x and z, walls by their run and the height (v growing downwards), whichever way they face.
TEST(level_render_files, texturesLieFlatAcrossEachFace) {
    // The box has a different extent on each axis (3.75, 3 and 2) and doesn't start at the origin
    // in x or z, so a swapped axis or a lost offset changes the numbers. All its corners are whole
    // multiples of 1/512, so no coordinate loses anything in rounding.
    const char* src = R"(form level "demo/uv" version 11 {
    part "block" material "concrete" texture "yard\\concrete" sector 0 { box -1.5 0 2 2.25 3 4 }
}
)";
    std::vector<content::collision_form_file> forms;
    content::error err;
    ASSERT_TRUE(content::compile_collision_forms(src, "uv.txt", forms, err)) << err.text();
    content::level_source level;
    level.name = "demo\\uv";
    content::level_render_files files;
    ASSERT_TRUE(content::level_render_files_of(level, forms[0], files, err)) << err.text();
    memory_reader r(files.geometry.data(), int32_t(files.geometry.size()));
    const uint32_t bytes = r.find_chunk(9);
    ASSERT_EQ(bytes % 32, 0u);
    // One box is 12 triangles of 3 corners, hence 36 records of 32 bytes.
    ASSERT_EQ(bytes / 32, 36u);
    uint32_t faces[3] = {};
    for (uint32_t i = 0; i < bytes / 32; ++i) {
        // In each record the position is three floats at byte 0, the normal is three bytes at 12,
        // and four 16-bit texture coordinates start at 24.
        const uint8_t* v = r.data + r.pos + i * 32;
        float p[3];
        std::memcpy(p, v, 12);
        // A byte of 0 becomes -1 and 255 becomes 1, but no byte gives exactly 0: 127 comes out
        // near -0.004. That is why the axis is picked by a threshold and not by an exact
        // comparison.
        const float n[3] = {v[12] / 127.5f - 1.0f, v[13] / 127.5f - 1.0f, v[14] / 127.5f - 1.0f};
        int16_t uv[4];
        std::memcpy(uv, v + 24, 8);
        float u = 0, w = 0;
        uint32_t axis = 0;
        // Taking the absolute value gives opposite faces the same mapping.
        if (std::fabs(n[1]) > 0.9f) {
            u = p[0], w = p[2], axis = 1;
        } else if (std::fabs(n[0]) > 0.9f) {
            // The height is negated to make v grow downwards: the top edge at y = 3 gets -1536 and
            // the bottom edge at y = 0 gets 0.
            u = p[2], w = -p[1], axis = 0;
        } else {
            u = p[0], w = -p[1], axis = 2;
        }
        // This counts corners, not faces, so two opposite faces of two triangles each add up to
        // 12.
        ++faces[axis];
        // For the corner at x = -1.5 this expects -768. A signed 16-bit value at 512 a metre ends
        // just short of 64 metres, which the box stays well within.
        EXPECT_EQ(uv[0], int16_t(std::lround(u * 512.0f))) << i;
        EXPECT_EQ(uv[1], int16_t(std::lround(w * 512.0f))) << i;
        EXPECT_EQ(uv[2], 0) << i;
        EXPECT_EQ(uv[3], 0) << i;
    }
    for (uint32_t a = 0; a < 3; ++a)
        EXPECT_EQ(faces[a], 12u) << "two faces of six corners along axis " << a;
}

// The sound side's occlusion chunk the level's portals carry, read by the sound manager: three
// rooms in a row, the first doorway named, sound from the far room coming through both doorways.
namespace {

// Passes the occlusion chunk found by sectors::load on to a sound manager and keeps the answer for
// the test to look at.
struct forward_occlusion final : sound_occlusion_loader {
    // Not owned, and it must be set before the load, as load_occlusion uses it without a check.
    sound_manager* sound = nullptr;
    // Holds the result of the latest call and isn't reset in between. In the last part of the test
    // it must turn from true to false, which also proves that the second load came through here.
    bool loaded = false;
    bool load_occlusion(const uint8_t* data, uint32_t size) override {
        return loaded = sound->load_level_occlusion(data, size);
    }
};

} // namespace

TEST(level_render_files, theSoundOcclusionChunkRoutesThroughEveryDoorway) {
    // The doorways are out of line on purpose of the distance check: the first spans z -1 to 1 and
    // the second z 3 to 5, so no straight line along z = 0 passes through both.
    const char* const rooms = R"(form level "demo/rooms" version 11 {
    part "a" material "concrete" sector 0 { box -10 -1 -5 0 0 5 }
    part "b" material "concrete" sector 1 { box 0 -1 -5 10 0 5 }
    part "c" material "concrete" sector 2 { box 10 -1 -5 20 0 5 }
    portal 0 1 name "west_door" { quad 0 0 -1  0 0 1  0 3 1  0 3 -1 }
    portal 1 2 { quad 10 0 3  10 0 5  10 3 5  10 3 3 }
}
)";
    std::vector<content::collision_form_file> forms;
    content::error err;
    ASSERT_TRUE(content::compile_collision_forms(rooms, "rooms.txt", forms, err)) << err.text();
    content::level_source level;
    level.name = "demo\\rooms";
    level.id = 31;
    content::level_render_files files;
    ASSERT_TRUE(content::level_render_files_of(level, forms[0], files, err)) << err.text();
    sound_manager sound;
    // The stamp has to equal level.id and be set before the load, because the manager compares it
    // with the one in the chunk.
    sound.set_level_stamp(31);
    forward_occlusion to_sound;
    to_sound.sound = &sound;
    memory_reader lr(files.level.data(), int32_t(files.level.size()));
    memory_reader pr(files.portals.data(), int32_t(files.portals.size()));
    sectors s;
    // No visuals are handed over, since only the portals and the sound chunk matter here.
    s.load(&lr, &pr, {}, &to_sound);
    ASSERT_TRUE(to_sound.loaded);
    EXPECT_EQ(sound.occlusion_sectors(), 3u);
    ASSERT_EQ(sound.opening_count(), 2u);
    EXPECT_EQ(sound.opening(0)->name, str_shared("west_door"));
    // A portal without a name is called after its index among all portals, named ones included, so
    // the second is portal_1 and not portal_0.
    EXPECT_EQ(sound.opening(1)->name, str_shared("portal_1"));
    EXPECT_STREQ(s.portal_at(0)->name.c_str(), "west_door") << "the renderer's portal has the same name";
    EXPECT_EQ(sound.route_count(), 6u) << "every ordered pair of the three rooms";
    // From the far room: through the second doorway's corner (z 3 to 5), then the first (z -1 to 1).
    const vec3f here{-5, 1, 0}, there{15, 1, 0};
    // The two points are 20 apart. The shortest way bends at (0, 1) and (10, 3) in x and z: about
    // 5.10 + 10.20 + 5.83 = 21.13, which lies between the two bounds below.
    const float straight = 20.001f;
    const float through = sound.occlusion_distance(0, 2, here, there, 1000.0f, 0.0f, false);
    EXPECT_GT(through, straight + 0.5f);
    EXPECT_LT(through, 30.0f);
    const str_shared west("west_door");
    ASSERT_TRUE(sound.set_portal_throughput(&west, 0.5f, 0.0f, true));
    sound.step_portals(1.0f);
    // With a throughput of 0.5 on one doorway, the whole route counts as twice as long, as if
    // divided by 0.5. The tolerance is a thousandth of the distance.
    EXPECT_NEAR(sound.occlusion_distance(0, 2, here, there, 1000.0f, 0.0f, false), 2.0f * through,
                1e-3f * through);
    // The level's stamp ties the chunk to it.
    sound.set_level_stamp(32);
    memory_reader pr2(files.portals.data(), int32_t(files.portals.size()));
    memory_reader lr2(files.level.data(), int32_t(files.level.size()));
    // The recorder has to exist before the load so that it catches the line written on refusal.
    test_support::log_recorder log;
    s.load(&lr2, &pr2, {}, &to_sound);
    EXPECT_FALSE(to_sound.loaded);
    EXPECT_TRUE(log.has_line("!A Sound occlusion version is not belongs to this level"));
}
