// Collision-form sources: they compile into files the engine's own form reader takes back whole,
// part by part with their materials, sectors, groups and switches; bad sources give their line.
#include "tools/contentc/collision_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "physics/world/forms/collision_mesh.h"
#include "platform/physics_sdk/px_sdk.h"
#include "testing/px_callbacks.h"

namespace {

// Takes the place of the engine's material table and records what the form reader asks for.
// Repeats are not merged: each call appends, and the returned index is the call's position, so
// names and sectors line up with the order of the requests.
struct recorded_materials final : engine_material_source {
    uint16_t remap(uint16_t) const override { return 0xFFFF; }
    uint16_t find_or_add(const char*, const char*, const char* m, uint16_t sector) override {
        names.push_back(m);
        sectors.push_back(sector);
        return uint16_t(names.size() - 1);
    }
    std::vector<std::string> names;
    std::vector<uint16_t> sectors;
};

TEST(collision_form_source, compiles_into_files_the_engine_reads_back_part_by_part) {
    const char* src = R"(form level "demo/test" version 11 {
    part "floor" material "concrete" sector 2 group 3 {
        box -1 -1 -1 1 0 1
    }
    part "slope" material "wood" ray_testable false {
        ramp 0 0 0 1 0 1 2
        quad 0 0 0  0 0 1  1 0 1  1 0 0
        tri 0 0 0  0 1 0  1 0 0
    }
    portal 0 1 { quad 0 0 0  0 0 1  0 1 1  0 1 0 }
}
form model "props/box" version 5 {
    part "box" material "metal" sector 4 group 5 { box 0 0 0 1 1 1 }
}
)";
    // One source text gives one file for each form block, in source order: the level first, then
    // the model.
    std::vector<content::collision_form_file> out;
    content::error err;
    ASSERT_TRUE(content::compile_collision_forms(src, "t.txt", out, err)) << err.text();
    ASSERT_EQ(out.size(), 2u);
    // A level's name becomes a folder under maps with a fixed file name in it, while a model's
    // name becomes the file name itself under meshes.
    EXPECT_EQ(content::collision_form_host_path(out[0]), "maps/demo/test/level.nxcform33x");
    EXPECT_EQ(content::collision_form_host_path(out[1]), "meshes/props/box.nxcform33x");
    EXPECT_EQ(out[0].portals, 1u);

    // The allocator and error sink are passed to the foundation, so they are declared first and
    // outlive it.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    px::physics* sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    {
        // The enclosing block ends the meshes' lives before the SDK they were made with is
        // released.
        recorded_materials m;
        collision_mesh level(sdk, str_shared("level"));
        ASSERT_TRUE(read_collision_form(level, *sdk, out[0].bytes.data(), out[0].bytes.size(),
                                        level_form_first_switch, m, 0, "level"));
        ASSERT_EQ(level.part_count(), 2u);
        // A box has six faces of two triangles each.
        EXPECT_EQ(level.part(0)->mesh->triangle_count(), 12u);
        // The ramp starts at floor height, so it is a wedge: bottom, slope and back take two
        // triangles each and the two flanks one each, 8 in all. The quad adds 2 and the single
        // triangle 1.
        EXPECT_EQ(level.part(1)->mesh->triangle_count(), 8u + 2u + 1u);
        EXPECT_EQ(level.part(0)->group(), 3u);
        // The floor part does not mention ray_testable, so this checks the default.
        EXPECT_TRUE(level.part(0)->ray_testable());
        EXPECT_FALSE(level.part(1)->ray_testable());
        EXPECT_EQ(m.names, (std::vector<std::string>{"concrete", "wood"}));
        // The slope names no sector and is read back with 0xFFFF.
        EXPECT_EQ(m.sectors, (std::vector<uint16_t>{2, 0xFFFF}));
        // A model form of version 5 carries none of the optional fields.
        recorded_materials mm;
        collision_mesh model(sdk, str_shared("box"));
        ASSERT_TRUE(read_collision_form(model, *sdk, out[1].bytes.data(), out[1].bytes.size(),
                                        model_form_first_switch, mm, 0, "box"));
        ASSERT_EQ(model.part_count(), 1u);
        // The source gives the box sector 4 and group 5, yet the file yields 0xFFFF and 0, the
        // same values as for a part that names neither.
        EXPECT_EQ(mm.sectors, (std::vector<uint16_t>{0xFFFF}));
        EXPECT_EQ(model.part(0)->group(), 0u);
    }
    // The physics object is released before the foundation it was created on.
    sdk->release();
    f->release();
}

TEST(collision_form_source, bad_sources_name_their_line) {
    struct row {
        const char* text;
        // Lines count from 1. An error found only once a part is complete, such as missing
        // triangles, is expected at the line where the part opens, not at its closing brace.
        int line;
        // Only a piece of the message, so its wording can change around it. The "repeats" row also
        // shows that "a" and "A" count as the same form.
        const char* says;
    } rows[] = {
        {"form level \"a\" version 11 {\n part \"p\" { box 0 0 0 1 1 1 }\n}\n", 2, "needs a material"},
        {"form level \"a\" version 11 {\n part \"p\" material \"m\" {\n  box 1 0 0 0 1 1\n }\n}\n", 3,
         "least"},
        {"form level \"a\" version 11 {\n part \"p\" material \"m\" {\n  cone 1\n }\n}\n", 3,
         "unknown shape"},
        {"form level \"a\" version 11 {\n part \"p\" material \"m\" {\n }\n}\n", 2, "needs triangles"},
        {"form level \"a\" version 11 {\n part \"p\" material \"m\" group 32 { box 0 0 0 1 1 1 }\n}\n", 2,
         "group"},
        {"form thing \"a\" version 1 {\n}\n", 1, "'level' or 'model'"},
        {"form model \"a\" version 1 {\n}\nform model \"A\" version 2 {\n}\n", 3, "repeats"},
        {"form level \"a\" version 11 {\n part \"p\" material \"m\" {\n  ramp 0 0 0 1 2 1 1\n }\n}\n", 3,
         "low end first"},
    };
    for (const row& r : rows) {
        // Fresh for every row, so that no error or file carries over from the row before.
        std::vector<content::collision_form_file> out;
        content::error err;
        EXPECT_FALSE(content::compile_collision_forms(r.text, "t.txt", out, err)) << r.text;
        EXPECT_EQ(err.line, r.line) << r.text << " " << err.text();
        EXPECT_NE(err.message.find(r.says), std::string::npos) << err.text();
    }
}

// A ramp's top runs from its low end's height at its first z to its high end's at its last; a low
// end above the floor adds a front face and four-sided flanks.
TEST(collision_form_source, a_ramps_top_runs_from_its_low_end_to_its_high_end) {
    struct row {
        // The numbers are x, floor y and first z, then the far x, the low height, the high height
        // and the last z. "0 -1 0 1 0.25 3 2" has its floor at -1 and rises from 0.25 to 3 between
        // z 0 and z 2.
        const char* ramp;
        // A low end at the floor gives 8. Raised above it, the front face adds 2 and each flank
        // grows from one triangle to two, so 8 + 2 + 2 = 12.
        uint32_t triangles;
        float top_at_first_z, top_at_last_z;
    } rows[] = {
        {"ramp 0 0 0 1 0 1 2", 8, 0, 1},
        {"ramp 0 0 0 1 0.5 1 2", 12, 0.5f, 1},
        {"ramp 0 -1 0 1 0.25 3 2", 12, 0.25f, 3},
    };
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    px::physics* sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    for (const row& r : rows) {
        const std::string src =
            std::string("form level \"r\" version 11 {\n part \"p\" material \"m\" {\n  ") + r.ramp +
            "\n }\n}\n";
        std::vector<content::collision_form_file> out;
        content::error err;
        ASSERT_TRUE(content::compile_collision_forms(src, "t.txt", out, err)) << err.text();
        recorded_materials m;
        // Lives for one round of the loop, so the last mesh is gone before the SDK is released
        // below.
        collision_mesh level(sdk, str_shared("r"));
        ASSERT_TRUE(read_collision_form(level, *sdk, out[0].bytes.data(), out[0].bytes.size(),
                                        level_form_first_switch, m, 0, "r"));
        const px::triangle_mesh* mesh = level.part(0)->mesh;
        EXPECT_EQ(mesh->triangle_count(), r.triangles) << r.ramp;
        // Starts below every height in the rows, so the first vertex at each end replaces it; an
        // end without vertices would fail the comparison.
        float first = -1e9f, last = -1e9f;
        for (uint32_t i = 0; i < mesh->vertex_count(); ++i) {
            // Each row's ramp begins at z 0, so that value picks the low end and any other z the
            // high end. Floor vertices are looked at too but lose to the top in the maximum: in
            // the last row -1 gives way to 0.25.
            const px::vec3& v = mesh->vertices()[i];
            (v.z == 0 ? first : last) = std::max(v.z == 0 ? first : last, v.y);
        }
        EXPECT_FLOAT_EQ(first, r.top_at_first_z) << r.ramp;
        EXPECT_FLOAT_EQ(last, r.top_at_last_z) << r.ramp;
    }
    sdk->release();
    f->release();
}

} // namespace
