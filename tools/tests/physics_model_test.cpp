// Physics model sources: they compile into descriptions the engine's own reader takes back in both
// byte orders, with bone-named actors, shapes, materials, cooked meshes and D6 joints; bad sources
// give their file and line.
#include "tools/contentc/physics_model.h"
#include "tools/contentc/animation/cloth_source.h"
#include "physics/descriptions/cloth_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/memory_desc_stream.h"
#include "platform/physics_sdk/px_sdk.h"
#include "testing/test_paths.h"

namespace {

// Order matters in this source, since the test finds things by index: "steel" is material 0 and
// "rubber" 1, and the actors are 0, 1 and 2 as written. The raw string keeps both backslashes of
// the name, so the compiler sees an escaped backslash.
const char* const source = R"(physics_model "props\\test_rig" {
    material "steel" static_friction 0.6 restitution 0.1
    material "rubber" dynamic_friction 0.9
    mesh "plate" {
        v 0 0 0
        v 1 0 0
        v 0 0 1
        t 0 2 1
    }
    actor "pelvis" mass 8 at 0 1 0 {
        box 0.1 0.2 0.3 at 0 0.1 0 material "rubber"
        capsule 0.05 0.2
    }
    actor "spine" mass 4 {
        sphere 0.15 material "steel"
    }
    actor "ground" static {
        triangles "plate"
    }
    d6 "pelvis" "spine" anchor0 0 0.2 0 anchor1 0 -0.1 0 swing1 0.5 twist -0.25 0.25
}
)";

// The fixed file name is what the expected messages of the bad sources begin with.
bool compile(const std::string& text, bool swapped, std::vector<content::physics_model_file>& out,
             content::error& err) {
    return content::compile_physics_models(text, "rig.txt", swapped, out, err);
}

TEST(physics_model_source, shouldCompileIntoADescriptionTheEngineReads) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        std::vector<content::physics_model_file> files;
        content::error err;
        ASSERT_TRUE(compile(source, swapped, files, err)) << err.text();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(content::physics_model_host_path(files[0]), "meshes/props/test_rig.pbi33x");
        const std::vector<uint8_t>& b = files[0].bytes;
        // The first byte tells the two orders apart, 1 or 0, and the next four hold the same
        // number, 0x00001BDF, with its low byte first in one file and last in the other.
        const std::vector<uint8_t> head(b.begin(), b.begin() + 5);
        EXPECT_EQ(head, swapped ? (std::vector<uint8_t>{0, 0, 0, 0x1B, 0xDF})
                                : (std::vector<uint8_t>{1, 0xDF, 0x1B, 0, 0}));

        desc_memory_block block{b.data(), uint32_t(b.size())};
        // The same kind is passed for both byte orders, so this call does not tell the reader
        // which of the two the file has.
        desc_reader* r = open_desc_file_stream(desc_kind_binary_swapped, "rig", &block);
        ASSERT_NE(r, nullptr);
        NX_SDK_HOLDER holder;
        ASSERT_EQ(holder.read(*r), 0u);
        // The caller owns the reader. The checks below run after it is gone, so the description
        // must not need it; block and files live on to the end of the loop body.
        delete r;
        const NX_SDK_DESC& d = *holder.desc();
        ASSERT_EQ(d.triangle_meshes.size(), 1u);
        const NX_TRIANGLE_MESH_DESC& mesh = *d.triangle_meshes[0];
        px::cooked_mesh_view view;
        const char* why = nullptr;
        ASSERT_TRUE(px::parse_cooked_mesh(mesh.cooked_data, mesh.cooked_size, &view, &why)) << why;
        EXPECT_EQ(view.triangle_count, 1u);
        // Three corners in 6 bytes: the indices are stored with 2 bytes apiece.
        EXPECT_EQ(mesh.triangle_stride, 6u);

        ASSERT_EQ(d.models.size(), 1u);
        const NX_COLLECTION_DESC& m = *d.models[0];
        ASSERT_EQ(m.materials.size(), 2u);
        EXPECT_EQ(m.materials[1]->index, 1u);
        // Floats are compared exactly here. They are stored and read back without arithmetic, so
        // both byte orders must return the very value the literal has.
        EXPECT_EQ(m.materials[1]->dynamic_friction, 0.9f);
        EXPECT_EQ(m.materials[0]->static_friction, 0.6f);
        ASSERT_EQ(m.actors.size(), 3u);
        // The bone, then nine characters.
        EXPECT_STREQ(m.actors[0]->name.c_str(), "pelvis_00000000");
        // The suffix is an underscore and eight digits that carry the actor's index, so the third
        // actor ends in 00000002.
        EXPECT_STREQ(m.actors[2]->name.c_str(), "ground_00000002");
        const NX_ACTOR_DESC& pelvis = *m.actors[0];
        EXPECT_EQ(pelvis.has_body, 1u);
        EXPECT_EQ(pelvis.mass, 8.0f);
        // The translation sits in the fourth row of the matrix, so the y of "at 0 1 0" is m[3][1].
        EXPECT_EQ(pelvis.global_pose.m[3][1], 1.0f);
        ASSERT_EQ(pelvis.shapes.size(), 2u);
        // The box's numbers are half extents: 0.3 in the source makes a box 0.6 long on z.
        EXPECT_EQ(pelvis.shapes[0]->geometry.half_extents.z, 0.3f);
        EXPECT_EQ(pelvis.shapes[0]->local_pose.p.y, 0.1f);
        EXPECT_EQ(pelvis.shapes[0]->material_index, 1u);
        EXPECT_EQ(pelvis.shapes[1]->geometry.half_height, 0.2f);
        EXPECT_EQ(m.actors[1]->shapes[0]->geometry.radius, 0.15f);
        EXPECT_EQ(m.actors[2]->has_body, 0u);
        // Pointers are compared, not contents: the shape has to refer to the mesh in the
        // description's own list, not to a second copy. The joint's actors are checked in the same
        // way below.
        EXPECT_EQ(m.actors[2]->shapes[0]->triangle_mesh, &mesh);

        ASSERT_EQ(m.joints.size(), 1u);
        // The cast below is unchecked, so a joint of another kind has to end the test here.
        ASSERT_EQ(m.joints[0]->kind(), uint32_t(joint_d6));
        const auto& j = *static_cast<const NX_D6_JOINT_DESC*>(m.joints[0]);
        EXPECT_EQ(j.ref_actor, m.actors[0]);
        EXPECT_EQ(j.attached_actor, m.actors[1]);
        EXPECT_EQ(j.local_anchor[1].y, -0.1f);
        EXPECT_EQ(j.motion[0], 0u);
        // The SDK orders D6 motions as x, y, z, swing1, swing2 and twist, with 0 for locked, 1 for
        // limited and 2 for free. The source limits swing1, so slot 3 is 1; it never mentions
        // swing2, so slot 4 is left free.
        EXPECT_EQ(j.motion[3], 1u);
        EXPECT_EQ(j.motion[4], 2u);
        EXPECT_EQ(j.swing1_limit.value, 0.5f);
        EXPECT_EQ(j.twist_limit.low.value, -0.25f);
    }
}

TEST(physics_model_source, theDemoChainCompiles) {
    std::ifstream f(std::string(ORVEL_DEMO_SOURCES) + "/physics/yard_chain.txt");
    std::stringstream text;
    text << f.rdbuf();
    std::vector<content::physics_model_file> files;
    content::error err;
    ASSERT_TRUE(compile(text.str(), false, files, err)) << err.text();
    ASSERT_EQ(files.size(), 1u);
    NX_SDK_DESC d;
    desc_memory_block block{files[0].bytes.data(), uint32_t(files[0].bytes.size())};
    binary_desc_stream s;
    ASSERT_EQ(s.open("chain", false, &block), 1);
    // One collection and nothing else: a file of one object.
    EXPECT_EQ(d.read(s, nullptr), uint32_t(desc_collection));
    // The single collection still lands in the models list, so it is reached as in a file of many
    // objects.
    ASSERT_EQ(d.models.size(), 1u);
    EXPECT_EQ(d.models[0]->actors.size(), 3u);
    EXPECT_EQ(d.models[0]->joints.size(), 2u);
}

TEST(physics_model_source, shouldNameTheLineOfBadSources) {
    struct bad_case {
        const char* text;
        const char* message; // "rig.txt:<line>: ..."
    };
    // The line is that of the faulty statement, or of the opening line when the model as a whole
    // lacks something, as in the first row. Index ranges follow what was read so far: with one
    // vertex, t accepts 0 to 0. The last row shows that names differing in case alone count as
    // repeats, and the second one is blamed.
    const bad_case cases[] = {
        {"physics_model \"a\" {\n}\n", "rig.txt:1: a physics model needs actors"},
        {"physics_model \"a\" {\n actor \"x\" mass 0 { sphere 1 }\n}\n", "rig.txt:2: a mass is above 0"},
        {"physics_model \"a\" {\n actor \"x\" mass 1 {\n  sphere 1 material \"none\"\n }\n}\n",
         "rig.txt:3: no earlier material is named 'none'"},
        {"physics_model \"a\" {\n mesh \"m\" {\n  v 0 0 0\n  t 0 0 1\n }\n}\n",
         "rig.txt:4: t takes an integer from 0 to 0"},
        {"physics_model \"a\" {\n mesh \"m\" { \n v 0 0 0\n v 1 0 0\n v 0 0 1\n t 0 1 2\n }\n actor \"x\" "
         "mass 1 {\n  "
         "triangles \"m\"\n }\n}\n",
         "rig.txt:9: a mesh shape belongs to a static actor"},
        {"physics_model \"a\" {\n actor \"x\" { sphere 1 }\n d6 \"x\" \"y\"\n}\n",
         "rig.txt:3: no earlier actor is of the bone 'y'"},
        {"physics_model \"a\" {\n actor \"x\" { cone 1 }\n}\n", "rig.txt:2: expected a shape"},
        {"physics_model \"a\" {\n actor \"x\" { sphere 1 }\n}\nphysics_model \"A\" {\n actor \"x\" { sphere "
         "1 }\n}\n",
         "rig.txt:4: this physics model repeats the one on line 1"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<content::physics_model_file> files;
        content::error err;
        EXPECT_FALSE(compile(c.text, false, files, err));
        // rfind with position 0 can match at the start alone, so this tests for a prefix and the
        // message may go on after it.
        EXPECT_EQ(err.text().rfind(c.message, 0), 0u) << err.text();
        // Output is all or nothing: in the last row the first model is good, yet no file may be
        // left behind.
        EXPECT_TRUE(files.empty());
    }
}

TEST(physics_dump, shouldPrintTheSdkHeaderAndItsCountsOfAManyObjectFile) {
    for (const bool swapped : {false, true}) {
        NX_SDK_DESC d;
        d.params.add(new desc_param{1, 0.5f});
        // Two collections make this a file of many objects, the form that carries the SDK header
        // and its counts.
        d.models.add(new NX_COLLECTION_DESC);
        d.models.add(new NX_COLLECTION_DESC);
        binary_desc_stream s;
        // This reference keeps the target alive beside the one handed to the stream, so its bytes
        // can be copied out after the write.
        ref_ptr<desc_memory_target> target(desc_memory_target::create());
        s.begin_write(ref_ptr<file_writer>(target.get()), swapped);
        d.write(s, nullptr);
        const std::vector<uint8_t> file(target->bytes(), target->bytes() + target->length());
        std::string text, why;
        ASSERT_TRUE(content::dump_physics_description(file, "two.pbi33x", text, why)) << why;
        EXPECT_EQ(text.rfind("PhysX_SDK:\n\tnumParams: 1\n", 0), 0u) << text.substr(0, 80);
        EXPECT_NE(text.find("\n\tnumModels: 2\n"), std::string::npos);
        EXPECT_NE(text.find("\n\tUNKNOWN: 0.500000\n"), std::string::npos);
        EXPECT_NE(text.find("\nModel_1:\n"), std::string::npos);

        // Losing just the last two bytes must fail the dump, so a truncated tail is not passed
        // over in silence.
        std::vector<uint8_t> cut(file.begin(), file.end() - 2);
        EXPECT_FALSE(content::dump_physics_description(cut, "two.pbi33x", text, why));
        EXPECT_FALSE(content::dump_physics_description({1, 2}, "tiny.pbi33x", text, why));
        // The text is compared whole, so words left in why by the cut file would fail here.
        EXPECT_EQ(why, "tiny.pbi33x: not a description stream");
    }
}

TEST(cloth_source, shouldCompileIntoAClothTheEngineReadsWithItsCookedConstraints) {
    const char* text = "cloth \"props\\\\flag\" {\n capacity_scale 1.5\n creation 0.8 0.5 0.2\n option 0.3\n"
                       " p 0 2 0 1\n p 1 2 0 1\n p 0 1 0 1\n p 1 1 0 0\n t 0 1 2\n t 2 1 3\n}\n";
    std::vector<content::cloth_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_cloths(text, "flag.txt", files, err)) << err.text();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(content::cloth_host_path(files[0]), "meshes/props/flag.sftmdl331");
    desc_memory_block block{files[0].bytes.data(), uint32_t(files[0].bytes.size())};
    binary_desc_stream s;
    ASSERT_EQ(s.open("flag", false, &block), 1);
    cloth_model m;
    ASSERT_TRUE(cloth_model_read(s, m));
    EXPECT_EQ(m.version, cloth_model_version);
    EXPECT_EQ(m.capacity_scale_on, 1u);
    EXPECT_EQ(m.creation_value_3, 0.2f);
    EXPECT_EQ(m.option_value, 0.3f);
    ASSERT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.vertices[3].w, 0.0f);
    EXPECT_EQ(m.indices.size(), 6u);
    // One 32-bit word lies between the model and the cooked data. It has to be read first, or
    // remaining() would count it and the cooked block would start four bytes early.
    uint32_t spare = 1;
    s.read_u32(spare, "spare");
    std::vector<uint8_t> cooked(s.remaining());
    s.read_bytes(cooked.data(), uint32_t(cooked.size()), "cooked");
    px::cooked_cloth_view v;
    ASSERT_TRUE(px::parse_cooked_cloth(cooked.data(), cooked.size(), &v, nullptr));
    EXPECT_EQ(v.particle_count, 4u);
    // The two triangles share the edge 1-2, which counts once: 3 + 3 - 1 = 5 constraints.
    EXPECT_EQ(v.constraint_count, 5u);

    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"cloth \"a\" {\n p 0 0 0 1\n}\n", "flag.txt:1: a cloth needs triangles"},
        {"cloth \"a\" {\n p 0 0 0 1\n t 0 0 1\n}\n", "flag.txt:3: index 1 past the particles"},
        {"cloth \"a\" {\n p 0 0 0 1\n p 1 0 0 1\n t 0 1 1\n}\n",
         "flag.txt:1: the cloth's triangles do not cook (a triangle with a repeated corner?)"},
        {"cloth \"a\" {\n p 0 0 0\n}\n", "flag.txt:2: a particle takes 4 numbers"},
    };
    for (const auto& b : bad) {
        std::vector<content::cloth_file> none;
        EXPECT_FALSE(content::compile_cloths(b.text, "flag.txt", none, err)) << b.text;
        // err is shared by the rows and compared whole, so each failure has to replace the earlier
        // message, not add to it.
        EXPECT_EQ(err.text(), b.message);
    }
}

} // namespace
