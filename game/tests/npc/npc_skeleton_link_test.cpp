// An NPC's physics skeleton made by the NPC base: on first use, from the class's physics block, of
// the body kind its flags choose, in the world's scene.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "game/game_libinit.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "urender/models/render_model.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/physics_world.h"
#include "testing/debug_msg_hook.h"

namespace {

// Makes the physics skeleton of an NPC inside a real physics world and checks what the NPC and the
// skeleton then hold. The fixture builds a world with one scene before a test and destroys it
// after, and a test steers the outcome by setting fields on small NPC classes that answer the
// base's questions from them. Such fields have to be set before create_ph_skeleton, since a second
// call hands back the skeleton already made. Later tests cover platforms, carried shells, bones
// driven by a shell, a callback found by name and a reported missing motion.
struct walker final : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // Hands out the address of the walker's own block, so a test can check by pointer which block
    // the character uses.
    const ph_skeleton_params* skeleton_params() const override { return with_block ? &block : nullptr; }
    uint32_t body_kind() const override { return own_kind; }
    ph_skeleton_params block;
    bool with_block = true;
    uint32_t own_kind = 0;
};

// The hook is a plain function with no object to write to, so its lines gather here; SetUp empties
// the list so that a test counts just its own.
std::vector<std::string> messages;
void keep(const char* text) {
    messages.push_back(text);
}

struct npc_skeleton : ::testing::Test {
    void SetUp() override {
        // A failed assertion leaves SetUp at once, so g_physics_world is not used unless a world
        // was made.
        ASSERT_NE(cnx_world_create(), nullptr);
        ASSERT_TRUE(g_physics_world->create_scene(false));
        messages.clear();
        debug_msg_set_hook(keep);
    }
    void TearDown() override {
        // The hook goes first, so nothing reported while the world is taken down reaches the list.
        debug_msg_set_hook(nullptr);
        cnx_world_destroy();
    }
};

TEST_F(npc_skeleton, theBodyKindFollowsTheEntityFlagOrTheClass) {
    // Entity flag 0x10 gives kind 4 even when the class answers 2, as in {0x10, 2, 4}. Flag 0x20
    // has no say, so there the class's 2 stands.
    struct row {
        uint32_t entity_flags, own_kind, kind;
    } rows[] = {{0, 0, 0}, {0x10, 0, 4}, {0x10, 2, 4}, {0x20, 2, 2}};
    for (const row& r : rows) {
        walker w;
        w.entity_flags = r.entity_flags;
        w.own_kind = r.own_kind;
        npc_ph_skeleton* s = w.create_ph_skeleton();
        ASSERT_NE(s, nullptr) << r.entity_flags;
        ASSERT_NE(s->character(), nullptr);
        EXPECT_EQ(s->character()->character_kind(), r.kind) << r.entity_flags << " " << r.own_kind;
        // Addresses are compared, not contents: the character points into the walker's block, so
        // that block has to live as long as the skeleton.
        EXPECT_EQ(s->character()->params, &w.block.character) << "the class's block";
        EXPECT_EQ(w.ph_body, s->character());
        EXPECT_EQ(w.create_ph_skeleton(), s) << "made once";
        w.release_ph_skeleton();
        EXPECT_EQ(w.ph_body, nullptr);
        EXPECT_EQ(w.ph_skeleton, nullptr);
    }
}

TEST_F(npc_skeleton, noneIsMadeWithoutABlockOrAScene) {
    walker w;
    w.with_block = false;
    EXPECT_EQ(w.create_ph_skeleton(), nullptr);
    EXPECT_EQ(w.ph_body, nullptr);
    // The fixture's world already has a scene, so it is swapped for a fresh one on which
    // create_scene is not called. TearDown then destroys this second world.
    cnx_world_destroy();
    ASSERT_NE(cnx_world_create(), nullptr);
    walker v;
    EXPECT_EQ(v.create_ph_skeleton(), nullptr) << "a world without a scene";
}

TEST_F(npc_skeleton, aCarriedShellSwapsBetweenTheFreeAndTheCarriedGroup) {
    walker w;
    npc_ph_skeleton* s = w.create_ph_skeleton();
    ASSERT_NE(s, nullptr);
    // Attaching turns group 1 into 7 and letting go turns 7 back into 1. Any other start stays as
    // it was: 3 attached is still 3, and 7 attached again is still 7.
    struct row {
        uint8_t group;
        bool attach;
        uint8_t after;
    } rows[] = {{1, true, 7}, {7, false, 1}, {3, true, 3}, {7, true, 7}, {1, false, 1}};
    for (const row& r : rows) {
        cphysics_shell shell;
        shell.set_filter_group(r.group);
        // The answer is 1 even where the group does not change, as for group 3; it tells that
        // there was a shell, not that a swap took place.
        EXPECT_EQ(r.attach ? s->on_object_attached(&shell) : s->on_object_detached(&shell), 1u);
        EXPECT_EQ(shell.filter_group(), r.after) << int(r.group) << (r.attach ? " attached" : " let go");
    }
    EXPECT_EQ(s->on_object_attached(nullptr), 0u) << "an object without a shell";
    EXPECT_EQ(s->on_object_detached(nullptr), 0u);
}

// Returns a new model that the caller must put in a ref_ptr. Without a skeleton its get_skeleton
// answers null.
render_model* posed_model(bool with_skeleton) {
    struct model : render_model {
        skeleton_instance* s = nullptr;
        ref_ptr<skeleton> sk;
        // The destructor's body runs before the members are destroyed, so the instance goes while
        // sk still holds the skeleton it was built from.
        ~model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
    };
    model* m = new model;
    if (with_skeleton) {
        m->sk = ref_ptr<skeleton>(new skeleton);
        m->sk->add_bone("root", bone_none, matrix::identity());
        m->s = new skeleton_instance(m->sk.get());
    }
    return m;
}

struct rider final : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool rides_platform() const override { return rides; }
    const uobject_type& type_record() const override { return uobject_type_of<base_npc>(); }
    bool rides = true;
};

// A platform is ridden only when its model has a skeleton to hang the rider on; the ride carries
// the platform and the children that ride with it.
TEST_F(npc_skeleton, aPlatformIsRiddenOnlyWithASkeletonAndCarriesItsRiders) {
    // The riders are told apart as entities by their classes' type records.
    const bool registered = !object_factory_find(make_clsid("G_LEVEL "));
    // The factory is filled only if the level class is not there yet, and cleared at the end only
    // in that case, so classes registered before this test are left alone.
    if (registered) register_class_families();
    walker w;
    npc_ph_skeleton* s = w.create_ph_skeleton();
    ASSERT_NE(s, nullptr);
    walker lift;
    physics_owner* platform = lift.physics_self();
    for (const int model : {0, 1}) {
        if (model) lift.model = ref_ptr<render_model>(posed_model(false));
        s->connect_to_platform(platform);
        EXPECT_EQ(s->platform(), nullptr) << (model ? "a model without a skeleton" : "no model");
    }
    lift.model = ref_ptr<render_model>(posed_model(true));
    rider on, off;
    off.rides = false;
    lift.children.push_back(on.get_self_ref());
    lift.children.push_back(off.get_self_ref());
    physics_owner* parts[4] = {};
    ASSERT_EQ(w.skeleton_link.platform_parts(platform, parts, 4), 2u);
    EXPECT_EQ(parts[0], platform);
    EXPECT_EQ(parts[1], on.shell_owner_link.physics_self()) << "only the child that rides";
    EXPECT_EQ(w.skeleton_link.platform_parts(platform, parts, 1), 1u) << "as many as there is room for";
    s->connect_to_platform(platform);
    EXPECT_EQ(s->platform(), platform);
    s->disconnect_from_platform();
    EXPECT_EQ(s->platform(), nullptr);
    // The riders are declared after lift and so destroyed before it; the list is emptied first so
    // that lift keeps no references to them.
    lift.children.clear();
    if (registered) object_factory_clear();
}

// The dead body's shell drives the bones once the skeleton names it their driver.
TEST_F(npc_skeleton, theShellDrivesTheBonesOnceTheSkeletonSaysSo) {
    walker w;
    w.model = ref_ptr<render_model>(posed_model(true));
    cphysics_shell shell;
    EXPECT_FALSE(w.skeleton_link.shell_drives_bones()) << "no shell";
    w.shell = &shell;
    EXPECT_FALSE(w.skeleton_link.shell_drives_bones()) << "the animation still drives them";
    // Bone 0 is the single root that posed_model adds.
    ASSERT_TRUE(w.get_kinematics()->set_physics_bone(&shell, 0));
    EXPECT_TRUE(w.skeleton_link.shell_drives_bones());
    // The shell is declared after w and is destroyed first, so both the bones and the NPC let go
    // of it here.
    w.get_kinematics()->set_physics_bone(nullptr, bone_none);
    w.shell = nullptr;
}

TEST(npc_callbacks, thePlatformReattachIsRegisteredByNameForEntities) {
    const char* name = "base_npc:on_platform_reattach";
    // The key is the CRC of the name's characters without the closing zero, so renaming the
    // callback changes the key it is found by.
    const member_callback_registry::entry* e =
        member_callback_registry::instance().lookup(crc32(name, std::strlen(name)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->function, member_function<&base_npc::on_platform_reattach>());
    EXPECT_EQ(e->kind, uint32_t(callback_kind::entity));
}

TEST_F(npc_skeleton, aMissingDeathMotionIsReportedWithTheNpcAndItsModel) {
    walker w;
    w.name = str_shared("npc_7");
    w.start_death_animation(1);
    ASSERT_EQ(messages.size(), 1u);
    // The walker was given a name but no model, which leaves the second pair of brackets empty.
    EXPECT_EQ(messages[0], "~G death animation for NPC not found [npc_7] []");
}

} // namespace
