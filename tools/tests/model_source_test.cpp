// contentc model: what a source becomes, read back by the engine's model loader, and the sources it
// refuses with the place of the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "animation/data/sequence_set.h"
#include "animation/data/skinned_vertex.h"
#include "animation/model/model_resource.h"
#include "core/archive/archive_stream.h"
#include "animation/resources/anim_resource_manager.h"
#include "core/files/memory_reader.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/log_recorder.h"
#include "platform/face/face_kit.h"
#include "tools/contentc/animation/facefx_source.h"
#include "tools/contentc/render/model_source.h"
#include "tools/contentc/animation/skeleton_source.h"
#include "tools/contentc/typed_data.h"
#include "urender/models/model_file.h"
#include "testing/test_paths.h"

namespace {

// Reads a demo source whole. A file that can't be opened gives an empty string and no error here,
// so a wrong path shows up only in the caller's checks.
std::string demo_source(const char* relative) {
    std::ifstream in(std::string(ORVEL_DEMO_SOURCES) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Wraps compile_models so a test gets the files as the return value and success through ok.
// Callers assert ok before they index the result, as a failed compile needn't have filled it.
std::vector<content::model_file> compile(const std::string& text, content::error& err, bool& ok) {
    std::vector<content::model_file> out;
    ok = content::compile_models(text, "test.txt", out, err);
    return out;
}

TEST(model_source, theDemoCharactersSourceReadsBackThroughTheEngine) {
    content::error err;
    bool ok = false;
    std::vector<content::model_file> files = compile(demo_source("models/demo_npc.txt"), err, ok);
    ASSERT_TRUE(ok) << err.text();
    // The model comes first and its mesh files follow in the order of the mesh list, here body and
    // then head. The tests index the result by that order.
    ASSERT_EQ(files.size(), 3u) << "the model and its two mesh files";
    EXPECT_EQ(content::model_host_path(files[0]), "meshes/characters/demo_npc.model");
    EXPECT_EQ(content::model_host_path(files[1]), "meshes/body.mesh");
    EXPECT_EQ(content::model_host_path(files[2]), "meshes/head.mesh");
    // With the demo skeleton embedded, the engine's loader reads the whole model back.
    std::vector<content::skeleton_source> skeletons;
    ASSERT_TRUE(content::compile_skeletons(demo_source("skeletons/demo_npc.txt"), "s.txt", skeletons, err))
        << err.text();
    std::vector<uint8_t> skeleton_bytes;
    std::string why;
    // The compiled model only refers to its skeleton. Writing one out here and adding it as a
    // chunk lets the loader find it in the same bytes, without a file to look up.
    ASSERT_TRUE(content::write_skeleton_file(skeletons[0], 8, false, skeleton_bytes, why)) << why;
    std::vector<uint8_t> b = files[0].bytes;
    // A chunk begins with its id and the size of what follows, four bytes each, so the header is 8
    // bytes. The size covers the skeleton's bytes only, not the header.
    const uint32_t head[2] = {model_chunk_skeleton, uint32_t(skeleton_bytes.size())};
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + 8);
    b.insert(b.end(), skeleton_bytes.begin(), skeleton_bytes.end());
    // The reader is made after the last insert, because an insert can move the vector's storage
    // and would leave an earlier pointer dangling.
    ref_ptr<memory_reader> r(memory_reader::create_view(b.data(), int32_t(b.size())));
    // Nothing is mounted in this file system, so whatever the load yields has to come from the
    // bytes above.
    vfs nothing;
    config_records records(&nothing);
    anim_resource_manager manager({&nothing, &records, nullptr});
    ref_ptr<model_resource> m(new model_resource);
    m->name = str_shared("characters\\demo_npc");
    test_support::log_recorder log;
    ASSERT_TRUE(m->load(*r, anim_flag_shared, manager));
    // A skeleton with other bones is looked for in the log, since a true result from load isn't
    // taken as proof that the bones matched. The recorder must be in place before the load for
    // this to mean anything.
    EXPECT_FALSE(log.contains("doesn't match Model"))
        << "the model states its skeleton's bones " << std::hex << skeletons[0].bones_crc();
    EXPECT_STREQ(m->skeleton_ref->name().c_str(), "demo_npc");
    EXPECT_EQ(m->skeleton_ref->bone_count(), 14);
    EXPECT_STREQ(m->hit_preset_name.c_str(), "demo");
    // The list stays one string with a comma in it, and the second entry is for a further level of
    // detail.
    EXPECT_STREQ(m->mesh_names[0].c_str(), "body,head");
    EXPECT_TRUE(m->mesh_names[1].empty()) << "one level of detail";
    // The count equals the 14 bones checked above. With keys in order, index 1 holds key 1.
    ASSERT_EQ(m->materials.base.size(), 14u) << "one a bone";
    EXPECT_EQ(m->materials.base[1].key, 1) << "sorted by key";
    ASSERT_EQ(m->materials.variants.size(), 1u);
    EXPECT_STREQ(m->materials.variants[0].name.c_str(), "armoured");
    EXPECT_EQ(m->steps.base.size(), 2u);
    ASSERT_EQ(m->motion_aliases.size(), 1u);
    EXPECT_STREQ(m->motion_aliases[0].motion.c_str(), "idle");
}

// The demo crate's visual names its physics model; a static model may name two, after its parts.
TEST(model_source, physicsModelNamesReachTheRenderSide) {
    content::error err;
    bool ok = false;
    std::vector<content::model_file> crate = compile(demo_source("models/yard_phys_crate.txt"), err, ok);
    ASSERT_TRUE(ok) << err.text();
    ASSERT_EQ(crate.size(), 1u);
    // The names are escaped twice. Four backslashes here are two in the source text, which the
    // compiler of models reads as one, so the names come back with a single backslash as in the
    // rows below.
    const char* text = "model \"props\\\\box\" {\n type 1\n part \"s\" \"t\" \"m\" \"\" box 1 1 1\n"
                       " physics_models \"props\\\\box\" \"props\\\\box_rag\"\n}\n";
    std::vector<content::model_file> box = compile(text, err, ok);
    ASSERT_TRUE(ok) << err.text();
    // The rows point into crate and box, so both vectors must stay as they are while the loop
    // runs.
    struct row {
        std::vector<uint8_t>* bytes;
        const char* first;
        const char* second;
    } rows[] = {{&crate[0].bytes, "props\\yard_phys_crate", nullptr},
                {&box[0].bytes, "props\\box", "props\\box_rag"}};
    for (const row& r : rows) {
        ref_ptr<memory_reader> m(memory_reader::create_view(r.bytes->data(), int32_t(r.bytes->size())));
        // Made anew for each row, so a second name read from one model can't pass for the next
        // one's.
        str_shared names[2];
        read_physics_model_names(*m, "test", names);
        EXPECT_STREQ(names[0].c_str(), r.first);
        // gtest takes two C strings as equal when both are null, but not when one is null and the
        // other is empty. The crate's row thus demands that a name never read gives null from
        // c_str().
        EXPECT_STREQ(names[1].c_str(), r.second);
    }
}

// A skinned model's mesh files: each holds its parts for the model's skeleton (by its bones CRC),
// every part on its bone and its shape where "at" puts it in the bone's space.
TEST(model_source, meshFilesCarryPartsOnTheirBonesInTheBonesSpace) {
    // The mesh list names one file with its extension and one without. Both must match the mesh
    // blocks, which leave it out, and the path must end in a single .mesh.
    const char* text =
        "model \"npc\" {\n skeleton \"s\"\n bones_crc 0x1234\n meshes \"legs.mesh,arms\"\n"
        " mesh \"legs\" {\n  part \"sh\" \"tx\" \"flesh\" \"k\" bone 8 cylinder 0.1 0.5 at 0 -0.5 0\n"
        "  part \"sh\" \"tx\" \"flesh\" \"k\" bone 9 box 0.2 0.4 0.2\n }\n"
        " mesh \"arms\" {\n  part \"sh\" \"tx\" \"flesh\" \"k\" bone 4 box 0.1 0.1 0.1 at 1 2 3\n }\n}\n";
    content::error err;
    bool ok = false;
    std::vector<content::model_file> files = compile(text, err, ok);
    ASSERT_TRUE(ok) << err.text();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(content::model_host_path(files[1]), "meshes/legs.mesh");
    // A shape stands on its "at" point, with y running from there up to its height. In legs the
    // cylinder covers -0.5 to 0 and the box 0 to 0.4, together -0.5 to 0.4. In arms the box of 0.1
    // at y = 2 covers 2 to 2.1.
    const struct {
        size_t file;
        std::vector<uint8_t> bones;
        float lo_y, hi_y;
    } rows[] = {{1, {8, 9}, -0.5f, 0.4f}, {2, {4}, 2.0f, 2.1f}};
    for (const auto& row : rows) {
        const std::vector<uint8_t>& b = files[row.file].bytes;
        ref_ptr<memory_reader> r(memory_reader::create_view(b.data(), int32_t(b.size())));
        ref_ptr<memory_reader> crc = r->open_chunk(mchunk_bones_crc);
        uint32_t value = 0;
        // The pointer is tested first, so a missing chunk fails the assertion and isn't
        // dereferenced. The checks on the other chunks below follow the same order.
        ASSERT_TRUE(crc && crc->read_u32(&value));
        EXPECT_EQ(value, 0x1234u) << "made for the model's skeleton";
        const model_header h = read_model_header(*r);
        EXPECT_EQ(h.type, 1) << "a hierarchy of parts";
        EXPECT_NEAR(h.box_min.y, row.lo_y, 1e-4f);
        EXPECT_NEAR(h.box_max.y, row.hi_y, 1e-4f);
        ref_ptr<memory_reader> kids = r->open_chunk(mchunk_children);
        ASSERT_TRUE(kids);
        // The parts are child chunks numbered from 0 in source order, so the list of bones in the
        // row doubles as the list of expected parts.
        for (size_t i = 0; i < row.bones.size(); ++i) {
            ref_ptr<memory_reader> part = kids->open_chunk(uint32_t(i));
            ASSERT_TRUE(part) << i;
            ref_ptr<memory_reader> bones = part->open_chunk(mchunk_bones);
            // Two bytes are read next: how many bones the part has and then the index of the first
            // one in the skeleton.
            ASSERT_TRUE(bones && bones->size >= 2);
            EXPECT_EQ(bones->data[0], 1) << "one bone";
            EXPECT_EQ(bones->data[1], row.bones[i]);
        }
        // The id after the last expected part must be missing, or the file would hold more parts
        // than the source.
        EXPECT_FALSE(kids->open_chunk(uint32_t(row.bones.size())));
    }
}

// A mesh part's vertices are skinned ones (format 1): 16-bit positions of 1/2048 m that span the
// shape where "at" put it in the bone's space, the whole weight on the part's one bone slot, unit
// directions, and indices inside the part's vertices.
TEST(model_source, meshPartsStoreTheSkinnedVertexFormat) {
    // Each size and offset differs between the axes, and the second part has negative offsets, so
    // swapped axes or a lost sign would show in the bounds.
    const char* text =
        "model \"npc\" {\n skeleton \"s\"\n bones_crc 7\n meshes \"m\"\n"
        " mesh \"m\" {\n  part \"sh\" \"tx\" \"flesh\" \"k\" bone 4 box 0.1 0.2 0.3 at 1 2 3\n"
        "  part \"sh\" \"tx\" \"flesh\" \"k\" bone 5 cylinder 0.25 0.5 at -1.5 0 -3.25\n }\n}\n";
    content::error err;
    bool ok = false;
    std::vector<content::model_file> files = compile(text, err, ok);
    ASSERT_TRUE(ok) << err.text();
    ASSERT_EQ(files.size(), 2u);
    // Width and depth are centred on the "at" point while the height rises from it. The box 0.1
    // 0.2 0.3 at 1 2 3 spans 0.95 to 1.05, 2 to 2.2 and 2.85 to 3.15. The cylinder's first number
    // is its radius, so 0.25 around x = -1.5 gives -1.75 to -1.25.
    const struct {
        float lo[3], hi[3];
    } shapes[] = {{{0.95f, 2.0f, 2.85f}, {1.05f, 2.2f, 3.15f}},
                  {{-1.75f, 0.0f, -3.5f}, {-1.25f, 0.5f, -3.0f}}};
    const std::vector<uint8_t>& b = files[1].bytes;
    ref_ptr<memory_reader> r(memory_reader::create_view(b.data(), int32_t(b.size())));
    ref_ptr<memory_reader> kids = r->open_chunk(mchunk_children);
    ASSERT_TRUE(kids);
    for (uint32_t k = 0; k < 2; ++k) {
        ref_ptr<memory_reader> part = kids->open_chunk(k);
        ASSERT_TRUE(part) << k;
        ref_ptr<memory_reader> bones = part->open_chunk(mchunk_bones);
        // The part's one bone takes 2 bytes, 60 more are passed over by this test, and a 4-byte
        // vertex count follows, so the vertices start at byte 66. The size is checked before the
        // count is read.
        ASSERT_TRUE(bones && bones->size >= 2 + 60 + 4);
        uint32_t count = 0;
        // The count sits at byte 62, which is no multiple of four, so it is copied out and not
        // read through a cast pointer.
        std::memcpy(&count, bones->data + 2 + 60, 4);
        ASSERT_GT(count, 0u);
        // The chunk must end exactly with the last vertex. The product is taken in 64 bits so that
        // a wrong, huge count can't wrap round to a size that fits.
        ASSERT_EQ(uint64_t(bones->size), 2 + 60 + 4 + uint64_t(count) * skinned_vertex::bytes) << k;
        // The lows start far above and the highs far below any position, so the first vertex sets
        // both.
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* v = bones->data + 2 + 60 + 4 + i * skinned_vertex::bytes;
            float p[3];
            skinned_vertex::position(v, p);
            for (int a = 0; a < 3; ++a)
                lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
            // Starts at 1 so that the expected 0 can only come from the file.
            int16_t w = 1;
            std::memcpy(&w, v + 6, 2);
            EXPECT_EQ(w, 0) << "the fourth position word";
            // A slot is an index into the part's own list of bones, not into the skeleton. It is 0
            // for both parts, although one follows bone 4 and the other bone 5.
            EXPECT_EQ(skinned_vertex::bone_slot(v, 0), 0) << k << " vertex " << i;
            EXPECT_EQ(skinned_vertex::weight(v, 0), 255) << k << " vertex " << i;
            EXPECT_EQ(skinned_vertex::weight(v, 1) + skinned_vertex::weight(v, 2) +
                          skinned_vertex::weight(v, 3),
                      0);
            float n2 = 0;
            for (int a = 0; a < 3; ++a) {
                // Maps a byte of 0 to -1 and 255 to 1. A component of zero falls between 127 and
                // 128 and comes back as about 0.004 either way, so the squared length is only near
                // 1 and gets a tolerance.
                const float c = v[8 + a] / 255.0f * 2.0f - 1.0f;
                n2 += c * c;
            }
            EXPECT_NEAR(n2, 1.0f, 0.03f) << "the normal at byte 8, vertex " << i;
        }
        for (int a = 0; a < 3; ++a) {
            // Positions are rounded to steps of 1/2048, and a bound such as 0.95 lies between two
            // of them (0.95 * 2048 = 1945.6), so it may be off by up to one step.
            EXPECT_NEAR(lo[a], shapes[k].lo[a], 1.0f / 2048) << k << " axis " << a;
            EXPECT_NEAR(hi[a], shapes[k].hi[a], 1.0f / 2048) << k << " axis " << a;
        }
        ref_ptr<memory_reader> ix = part->open_chunk(mchunk_indices);
        ASSERT_TRUE(ix && ix->size >= 4);
        uint16_t tris = 0;
        // The chunk starts with a 16-bit triangle count. The indices, also 16 bits each, are read
        // from byte 4 on, three to a triangle.
        std::memcpy(&tris, ix->data, 2);
        ASSERT_GT(tris, 0);
        for (uint32_t i = 0; i < uint32_t(tris) * 3; ++i) {
            uint16_t n = 0;
            std::memcpy(&n, ix->data + 4 + i * 2, 2);
            // An index counts within this part's vertices, so it must be below the count read from
            // the part's bones chunk above.
            EXPECT_LT(n, count);
        }
    }
}

TEST(model_source, faultySourcesAreRefusedAtTheirLine) {
    // Lines count from 1, and the first is the one that opens the model. A fault in a single
    // statement is reported at that statement. One that needs the whole block, such as a missing
    // skeleton or a version too low for what is used, is reported at the line where the block
    // opens, hence the many 1s and the 4 or 5 for mesh blocks.
    const struct {
        const char* text;
        int line;
        // A fragment that must occur somewhere in the error's text, so the rest of the message can
        // be reworded freely.
        const char* says;
    } cases[] = {
        {"model \"a\" {\n skeleton \"s\"\n wings 2\n}\n", 3, "unknown statement"},
        {"model \"a\" {\n version 8\n skeleton \"s\"\n variant material \"v\" 1 \"m\"\n}\n", 1, "version 9"},
        {"model \"a\" {\n version 7\n skeleton \"s\"\n hit_preset \"p\"\n}\n", 1, "version 8"},
        {"model \"a\" {\n meshes \"m\"\n}\n", 1, "skeleton"},
        {"model \"a\" {\n skeleton \"s\"\n type 5\n}\n", 3, "2, 3 or 13"},
        {"model \"a\" {\n skeleton \"s\"\n version 6\n}\n", 3, ""},
        {"model \"a\" {\n skeleton \"s\"\n variant wheel \"v\" 1 \"m\"\n}\n", 3, "material, melee or step"},
        {"model \"a\" {\n skeleton \"s\"\n physics_models \"p\" \"q\" \"r\"\n}\n", 3, "at most two"},
        // A skinned model's own parts: each follows a bone, the skeleton is named by its bones CRC, and
        // they stand instead of a mesh list.
        {"model \"a\" {\n skeleton \"s\"\n part \"s\" \"t\" \"m\" \"k\" bone 1 box 1 1 1\n}\n", 1,
         "bones_crc"},
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n part \"s\" \"t\" \"m\" \"k\" box 1 1 1\n}\n", 1,
         "names its bone"},
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n meshes \"m\"\n part \"s\" \"t\" \"m\" \"k\" bone 1 "
         "box 1 1 "
         "1\n}\n",
         1, "mesh list"},
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n part \"s\" \"t\" \"m\" \"k\" bone 300 box 1 1 "
         "1\n}\n",
         4, "bone"},
        // Mesh files: named by the mesh list, of a skinned model with its bones CRC, parts on bones.
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n meshes \"m\"\n mesh \"n\" {\n part \"s\" \"t\" "
         "\"m\" "
         "\"k\" bone 1 box 1 1 1\n }\n}\n",
         5, "not in the mesh list"},
        {"model \"a\" {\n skeleton \"s\"\n meshes \"m\"\n mesh \"m\" {\n part \"s\" \"t\" \"m\" \"k\" bone 1 "
         "box 1 1 1\n }\n}\n",
         4, "bones_crc"},
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n meshes \"m\"\n mesh \"m\" {\n part \"s\" \"t\" "
         "\"m\" "
         "\"k\" box 1 1 1\n }\n}\n",
         6, "names its bone"},
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n meshes \"m\"\n mesh \"m\" {\n }\n}\n", 5,
         "needs a part"},
        {"model \"a\" {\n skeleton \"s\"\n bones_crc 5\n meshes \"m\"\n mesh \"m\" {\n wing 1\n }\n}\n", 6,
         "holds parts"},
        {"model \"a\" {\n type 1\n part \"s\" \"t\" \"m\" \"k\" box 1 1 1\n mesh \"m\" {\n part \"s\" \"t\" "
         "\"m\" \"k\" bone 1 box 1 1 1\n }\n}\n",
         1, "skinned models"},
    };
    // The source text is added to the failure message because the cases have no names, and it is
    // the only way to tell which one failed.
    for (const auto& c : cases) {
        content::error err;
        bool ok = true;
        compile(c.text, err, ok);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text << err.text();
        EXPECT_NE(err.text().find(c.says), std::string::npos) << err.text();
    }
}

} // namespace

// contentc facefx: the actor the kit reads back, and the sources it refuses with their place.
namespace {

TEST(facefx_source, shouldCompileIntoAnActorTheKitReads) {
    // Both actors have the same name, which is allowed because they differ in language. The first
    // states none and lands in the us folder, and the second lands in de.
    const char* text = "facefx \"npc_face\" {\n"
                       "  bone \"Jaw Upper\" rotation 0.5 0.5 0.5 0.5 position 0 0.1 0\n"
                       "  bone \"lip\"\n"
                       "  group \"Default\" {\n"
                       "    animation \"hello\" start -0.2 duration 1.5 {\n"
                       "      track \"Jaw Upper\" {\n"
                       "        key 0 position 0 1 0 weight 0.5\n"
                       "        key 0.5 rotation 0 0 1 0\n"
                       "      }\n"
                       "    }\n"
                       "  }\n"
                       "}\n"
                       "facefx \"npc_face\" {\n language \"de\"\n bone \"a\"\n}\n";
    std::vector<content::facefx_file> out;
    content::error err;
    ASSERT_TRUE(content::compile_facefx(text, "test.txt", out, err)) << err.text();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(content::facefx_host_path(out[0]), "facefx.us/npc_face.facefx_ingame");
    EXPECT_EQ(content::facefx_host_path(out[1]), "facefx.de/npc_face.facefx_ingame");
    plat::face::kit kit;
    // Both callbacks use the same C heap, so a block taken through one can be given back through
    // the other. They ignore the context, which is null, and free has no need of the size.
    ASSERT_TRUE(kit.startup(plat::face::alloc_policy{2, [](void*, size_t n) { return std::malloc(n); },
                                                     nullptr, [](void*, void* p, size_t) { std::free(p); }}));
    plat::face::actor* a = kit.load_actor(out[0].bytes.data(), out[0].bytes.size());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(kit.bone_count(a), 2u);
    EXPECT_STREQ(kit.bone_name(a, 0), "Jaw Upper");
    float q[4], p[3];
    kit.bone_reference(a, 0, q, p);
    // An exact comparison is right here: 0.1 is rounded to a float once and is then only stored
    // and read back.
    EXPECT_EQ(p[1], 0.1f);
    float start = 0;
    // The group is looked up first and the animation within it. The result is the animation's
    // index, 0 for the only one there, and its start time comes back through the pointer.
    EXPECT_EQ(kit.find_animation(a, kit.find_group(a, "Default"), "hello", &start), 0);
    EXPECT_FLOAT_EQ(start, -0.2f);
    plat::face::instance* i = kit.create_instance(a);
    kit.play(i, "hello", nullptr);
    // One state for each of the actor's two bones. The array's length goes along with it to tick.
    plat::face::bone_state s[2];
    kit.tick(i, 0.7f, s, 2); // the animation's own time 0.5: the second key
    // The second key states only a rotation. The position's 1 and the weight's 0.5 come from the
    // key at 0, so each value a key leaves out has to be carried forward on its own.
    EXPECT_FLOAT_EQ(s[0].position[1], 1.0f) << "a key keeps what the key before it gave";
    EXPECT_FLOAT_EQ(s[0].weight, 0.5f);
    EXPECT_FLOAT_EQ(s[0].rotation[2], 1.0f);
    // The instance was made from the actor, so it is destroyed first.
    kit.destroy_instance(i);
    kit.destroy_actor(a);
}

TEST(facefx_source, shouldRefuseBadSourcesAtTheirLine) {
    // In order: a track for a bone the actor doesn't declare, a key at time 0 after one at time 1,
    // a bone declared twice, an unknown statement, and a second actor whose name differs only in
    // case. The last shows that names are compared without regard to case when the language is the
    // same.
    const struct {
        const char* text;
        int line;
    } rows[] = {
        {"facefx \"a\" {\n group \"g\" {\n  animation \"x\" {\n   track \"nobody\" {\n   }\n  }\n }\n}\n", 4},
        {"facefx \"a\" {\n bone \"b\"\n group \"g\" {\n  animation \"x\" {\n   track \"b\" {\n    key 1\n    "
         "key 0\n   }\n  }\n "
         "}\n}\n",
         7},
        {"facefx \"a\" {\n bone \"b\"\n bone \"b\"\n}\n", 3},
        {"facefx \"a\" {\n wings 2\n}\n", 2},
        {"facefx \"a\" {\n}\nfacefx \"A\" {\n}\n", 3},
    };
    for (const auto& r : rows) {
        std::vector<content::facefx_file> out;
        // A new error for each row, so a line number can't be left over from the row before.
        content::error err;
        EXPECT_FALSE(content::compile_facefx(r.text, "test.txt", out, err)) << r.text;
        EXPECT_EQ(err.line, r.line) << r.text << err.text();
    }
}

} // namespace

// contentc typed_data writes sequence sets the engine's reader takes, plain and keyed.
namespace {

TEST(sequence_set_source, shouldCompileIntoASetTheEngineReads) {
    // The two sequences take the two ways of naming motions. "walk" has one parameter with two key
    // values and a list that ties a motion to a key, while "stand" has no parameter and names its
    // motion directly. The link is written from the second sequence to the first, so that its two
    // indices differ from a plain 0 and 1.
    const char* text = R"(data "scripts\\npc_skeleton_sequence_value.bin" {
    anim_seqs : array "rec_%04d" {
        { name : name = "walk"
          action : stringz = "move"
          action_weight : fp32 = 1
          accrue : fp32 = 2
          falloff : fp32 = 0
          speed : fp32 = 1.5
          looped : bool = true
          autoplay : bool = true
          bonepart : stringz = "legs"
          param_cnt : u32 = 1
          param0 : stringz = "speed"
          param_keys0 : array "v_%04d" {
              { value : fp32 = 0 }
              { value : fp32 = 1 }
          }
          motions : array "rec_%04d" {
              { key0 : u32 = 1
                motion : stringz = "run" }
          } }
        { name : name = "stand"
          action : stringz = ""
          action_weight : fp32 = 0.5
          accrue : fp32 = 1
          falloff : fp32 = 1
          speed : fp32 = 1
          looped : bool = false
          autoplay : bool = false
          bonepart : stringz = "default"
          param_cnt : u32 = 0
          motion : stringz = "idle" }
    }
    anim_graph : array "rec_%04d" {
        { src : stringz = "stand"
          dst : stringz = "walk"
          overlap : fp32 = 0.25 }
    }
}
)";
    // The same text is written in both layouts and must read back as the same set, so each
    // expectation below holds for either one. The flag is added to some of the messages to tell
    // the passes apart.
    for (bool keyed : {false, true}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data(text, "test.txt", keyed, files, err)) << err.text();
        ASSERT_EQ(files.size(), 1u);
        ref_ptr<archive_stream> ar =
            archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
        ASSERT_TRUE(ar);
        sequence_set s;
        s.load(ar.get(), nullptr);
        // Read errors are kept by the stream, so it is asked after the load and before the
        // contents are looked at.
        EXPECT_FALSE(ar->failed()) << keyed;
        ASSERT_EQ(s.sequences.size(), 2u) << keyed;
        const sequence_record& walk = s.sequences[0];
        EXPECT_STREQ(walk.name.c_str(), "walk");
        EXPECT_EQ(walk.speed, 1.5f);
        // A falloff of 0 in the source doesn't stay 0. The reader turns it into the constant for
        // an instant change.
        EXPECT_EQ(walk.falloff, sequence_set::instant_rate);
        EXPECT_TRUE(walk.looped && walk.delta);
        // There is one motion slot for each of the parameter's two key values. The source fills
        // only key 1 with "run", so slot 0 exists but is empty.
        ASSERT_EQ(walk.motions.size(), 2u);
        EXPECT_TRUE(walk.motions[0].empty());
        EXPECT_STREQ(walk.motions[1].c_str(), "run");
        // Without parameters there is a single slot, and the sequence's own motion field fills it.
        EXPECT_STREQ(s.sequences[1].motions[0].c_str(), "idle");
        ASSERT_EQ(s.links.size(), 1u);
        // The link names its sequences in the source, and the reader turns the names into indices:
        // "stand" is the second sequence, 1, and "walk" the first, 0. Reordering the sequences in
        // the text changes these numbers.
        EXPECT_EQ(s.links[0].src, 1u);
        EXPECT_EQ(s.links[0].dst, 0u);
        // 0.25 can be held exactly as a float, as can the speed of 1.5 above, so no tolerance is
        // needed.
        EXPECT_EQ(s.links[0].overlap, 0.25f);
    }
}

} // namespace
