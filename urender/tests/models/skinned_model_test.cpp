// Models of visual names: a skinned ".model" gets its skeleton instance from the animation manager
// (named without its modificators); static ones, missing files and models the manager cannot make
// stay plain.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/model/model_resource.h"
#include "animation/tests/model/model_fixture.h"
#include "testing/log_recorder.h"
#include "urender/models/skinned_model.h"

namespace {

using namespace model_fixture;

vfx::bytes model(uint8_t type, const char* skeleton) {
    model_anim_desc d;
    d.type = type;
    d.skeleton_name = str_shared(skeleton);
    return model_bytes(d);
}

TEST(skinned_model, skinnedModelFilesGetTheirInstanceAndOthersStayPlain) {
    model_fixture::content tree({{"content\\meshes\\rig.skeleton.bin", skeleton_bytes()},
                                 {"content\\meshes\\npc.model", model(3, "rig")},
                                 {"content\\meshes\\beast.model", model(13, "rig")},
                                 {"content\\meshes\\crate.model", model(2, "rig")},
                                 {"content\\meshes\\broken.model", model(3, "nothing")}});
    const struct {
        const char* reference;
        bool instance;
        const char* line; // logged, or null for nothing
    } cases[] = {
        {"npc", true, nullptr},      {"npc@camo,worn", true, nullptr},
        {"beast", true, nullptr},    {"crate", false, nullptr},
        {"no_file", false, nullptr}, {"broken", false, "Can't create model: broken"},
    };
    for (const auto& c : cases) {
        test_support::log_recorder log;
        ref_ptr<render_model> m(skinned_model::create(c.reference, tree.fs.get(), tree.manager.get()));
        ASSERT_TRUE(m) << c.reference;
        EXPECT_STREQ(m->name.c_str(), c.reference);
        skeleton_instance* inst = m->get_skeleton();
        EXPECT_EQ(inst != nullptr, c.instance) << c.reference;
        if (inst) {
            EXPECT_EQ(inst->get_skeleton()->bone_count(), 3);
            // What hangs on a bone the instance hides is hidden with it.
            EXPECT_TRUE(m->bone_shown(2));
            ASSERT_TRUE(inst->set_bone_visible(2, false));
            EXPECT_FALSE(m->bone_shown(2));
            EXPECT_TRUE(m->bone_shown(1));
        }
        if (c.line) {
            EXPECT_TRUE(log.has_line(c.line)) << c.reference;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.reference;
        }
    }
    // Both names of the same file share one model resource; it goes when the last instance does.
    EXPECT_EQ(tree.manager->model_count(), 2u);
    ref_ptr<render_model> a(skinned_model::create("npc", tree.fs.get(), tree.manager.get()));
    EXPECT_EQ(a->get_skeleton()->model()->ref_count(), 2);
    a = ref_ptr<render_model>();
    tree.manager->purge(false);
    EXPECT_EQ(tree.manager->model_count(), 0u);
    EXPECT_FALSE(skinned_model::create("npc", tree.fs.get(), nullptr)->get_skeleton()) << "no manager";
}

// The render side hands the manager its size factor from the model's header: 1 - the bias.
class recording_manager final : public anim_resource_manager {
  public:
    using anim_resource_manager::anim_resource_manager;
    skeleton_instance* create_instance(const str_shared& name, memory_reader* reader,
                                       const model_creation_desc& desc) override {
        factors.push_back(desc.size_factor);
        return anim_resource_manager::create_instance(name, reader, desc);
    }
    std::vector<float> factors;
};

// The render header holds up to 64 bytes with the level-of-detail bias at byte 48: one that ends
// before the bias has none, so the size factor stays 1.
TEST(skinned_model, theDescriptorCarriesTheHeadersSizeFactor) {
    const struct {
        uint32_t header_size;
        float factor;
    } cases[] = {{64, 0.75f}, {52, 0.75f}, {48, 1.0f}, {40, 1.0f}};
    for (const auto& c : cases) {
        vfx::bytes file = model(3, "rig");
        ASSERT_GE(file.size(), 40u);
        const uint32_t first = *reinterpret_cast<const uint32_t*>(&file[4]);
        vfx::bytes header(c.header_size > 52 ? c.header_size : 52, 0);
        header[0] = 9;
        header[1] = 3;
        const float bias = 0.25f;
        std::memcpy(&header[48], &bias, 4);
        header.resize(c.header_size);
        vfx::bytes patched;
        append_chunk(patched, 1, header);
        patched.insert(patched.end(), file.begin() + 8 + first, file.end());
        model_fixture::content tree({{"content\\meshes\\rig.skeleton.bin", skeleton_bytes()},
                                     {"content\\meshes\\npc.model", patched}});
        recording_manager m(anim_resource_context{tree.fs.get(), tree.records.get(), nullptr});
        ref_ptr<render_model> a(skinned_model::create("npc", tree.fs.get(), &m));
        ASSERT_TRUE(a && a->get_skeleton()) << c.header_size;
        ref_ptr<visual> b = static_cast<skinned_model*>(a.get())->clone();
        ASSERT_TRUE(b);
        EXPECT_EQ(m.factors, (std::vector<float>{c.factor, c.factor}))
            << "made, then copied: " << c.header_size;
    }
}

} // namespace
