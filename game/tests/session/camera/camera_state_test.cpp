// The camera manager's saved state: the camera and view distances, the playing tracks by name and
// progress, and each player's own state (owner, end callback, weight and force), with a track the
// library lost read past and the rest restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/refs/object_links.h"
#include "engine/shell/cengine.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/camera_view.h"
#include "game/session/camera/dynamic_dof_effect.h"
#include "testing/archive_bytes.h"

namespace {

// Players are made through this callback both when a track starts and when a saved one is loaded.
void* make_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// The fixture holds these as members, so dispose does nothing: dropping the last reference must
// not free memory that was never allocated on its own.
struct thing : ref_counted {
    void dispose(int) override {}
};

// Maps entities to ids and back. A link is saved as an id and looked up again at load, so both
// directions must agree on the same entries.
struct id_table : entity_link_services {
    std::vector<std::pair<uint16_t, thing*>> entries;
    // An id that is not listed gives an empty reference, not a failure.
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        for (auto& [i, e] : entries)
            if (i == id) r.set_object(e);
        return r;
    }
    // An entity that is not listed, null included, is answered with link_no_id.
    uint16_t entity_id(const ref_counted* entity) override {
        for (auto& [i, e] : entries)
            if (e == entity) return i;
        return link_no_id;
    }
};

// One manager saves and a second one, with its own library, loads, so what the tests find after a
// load has come through the archive. The parameter is the archive's extra flag bits.
class camera_state : public ::testing::TestWithParam<uint8_t> {
  protected:
    void SetUp() override {
        saved_create_ = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_player;
        saved_links_ = object_links_entity_services();
        // The owner has id 7 and the target id 9; different ids let the tests see the two links
        // mixed up.
        ids_.entries = {{7, &owner_}, {9, &target_}};
        object_links_set_entity_services(&ids_);
        saved_view_ = g_camera_view;
        fill(lib_, {"keep", "gone", "loop"});
        // The loading side knows no track named gone, which makes that one saved player impossible
        // to restore.
        fill(lost_, {"keep", "loop"});
        manager_.set_library(&lib_);
        manager_.set_view_record(&view_);
        back_.set_library(&lost_);
        back_.set_view_record(&view_);
    }
    void TearDown() override {
        // Both managers are emptied before the link services, the create callback and the view
        // record go back to what they were.
        manager_.stop_all();
        back_.stop_all();
        object_links_set_entity_services(saved_links_);
        g_engine.object_create_cb = saved_create_;
        g_camera_view = saved_view_;
    }
    static void fill(camera_track_library& lib, std::vector<const char*> names) {
        // The library is appended to in ascending order of the name's crc, so the names are sorted
        // by it first. They are taken by value because of this sort.
        std::sort(names.begin(), names.end(),
                  [](const char* a, const char* b) { return str_shared(a).crc() < str_shared(b).crc(); });
        for (const char* n : names) {
            camera_track_entry e;
            e.track.name = str_shared(n);
            e.key = e.track.name.crc();
            e.track.time_end = 4.0f;
            e.track.flags = uint16_t(0x8 | (std::string(n) == "loop" ? camera_track_looped : 0));
            ASSERT_NE(lib.append_by_swap(e), nullptr);
        }
    }
    std::vector<uint8_t> save() {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | GetParam()),
                                           [&](archive_stream& w) { manager_.save_state(w); });
    }

    // The libraries come before the managers and so are destroyed after the players bound to their
    // tracks.
    camera_track_library lib_, lost_;
    camera_manager manager_, back_;
    view_state view_;
    id_table ids_;
    thing owner_, target_;
    view_distance_record saved_view_;
    entity_link_services* saved_links_ = nullptr;
    void* (*saved_create_)(uint32_t, uint32_t) = nullptr;
};

TEST_P(camera_state, theCameraDistancesAndPlayersRoundTripAndALostTrackIsReadPast) {
    g_camera_view.distance = 250.0f;
    g_camera_view.target = 300.0f;
    g_camera_view.speed = 12.0f;
    weak_ref owner;
    owner.set_object(&owner_);
    // Its saved state lies among those of the other players, so the loader must read past all of
    // it for keep and loop to line up.
    ASSERT_NE(manager_.start_track(str_shared("gone"), false, 0.25f, weak_ref(), 0, 0.0f), nullptr);
    camera_track_player* keep = manager_.start_track(str_shared("keep"), false, 0.5f, owner, 0, 0.0f);
    camera_track_player* loop = manager_.start_track(str_shared("loop"), false, 0.0f, weak_ref(), 0, 2.0f);
    ASSERT_TRUE(keep && loop);
    // The speed is stored without its sign, so 0.5 is expected after the load.
    keep->set_force_fade(0.75f, -0.5f);
    keep->force.target_entity.set_object(&target_);
    keep->force.options = force_controller::by_angle | force_controller::squared;
    keep->force.max_distance = 20.0f;
    keep->force_speed = 3.0f;
    // One second on, keep has gone from 2 s to 3 s of 4, progress 0.75, and loop is halfway
    // through its 2 s fade in: weight 0.5, speed 0.5.
    manager_.update(1.0f); // loop at weight 0.5, keep at 0.75
    // The camera as the blend would leave it.
    manager_.position = {1.0f, 2.0f, 3.0f};
    manager_.direction = {0.0f, 0.0f, -1.0f};
    manager_.yfov = 70.0f;
    manager_.aspect = 1.5f;
    manager_.slowmo = 0.25f;
    // No update runs between setting the camera and saving it, so the archive holds exactly the
    // values given above.
    const std::vector<uint8_t> bytes = save();
    ASSERT_FALSE(bytes.empty());

    // Loading stops what plays first.
    ASSERT_NE(back_.start_track(str_shared("loop"), false, 0.0f, weak_ref(), 0, 0.0f), nullptr);
    // The view distances are global, so they are cleared first; otherwise the checks below would
    // pass on the values set before the save.
    g_camera_view = view_distance_record{};
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(back_.load_state(*r));
    EXPECT_FLOAT_EQ(back_.position.y, 2.0f);
    EXPECT_FLOAT_EQ(back_.direction.z, -1.0f);
    EXPECT_FLOAT_EQ(back_.yfov, 70.0f);
    EXPECT_FLOAT_EQ(back_.aspect, 1.5f);
    EXPECT_FLOAT_EQ(back_.slowmo, 0.25f);
    // Loading also passes the camera on to the engine's view, without waiting for an update.
    EXPECT_FLOAT_EQ(g_engine.view.position.z, 3.0f);
    EXPECT_FLOAT_EQ(g_camera_view.distance, 250.0f);
    EXPECT_FLOAT_EQ(g_camera_view.target, 300.0f);
    EXPECT_FLOAT_EQ(g_camera_view.speed, 12.0f);

    // The loop started on this manager before the load would make it three if loading added to
    // what was playing.
    ASSERT_EQ(back_.playing_count(), 2u) << "the track the library lost is left out";
    camera_track_player* k = back_.find_track(str_shared("keep"));
    camera_track_player* l = back_.find_track(str_shared("loop"));
    ASSERT_TRUE(k && l);
    // keep still plays in the first manager and has not been updated since the save, so it serves
    // as the expected value.
    EXPECT_FLOAT_EQ(k->progress(), keep->progress());
    // The link went out as id 7 and came back through the table to the same object.
    EXPECT_EQ(k->owner().get<ref_counted>(), &owner_);
    EXPECT_FLOAT_EQ(k->force.value, keep->force.value);
    EXPECT_FLOAT_EQ(k->force.target, 0.75f);
    EXPECT_FLOAT_EQ(k->force.speed, 0.5f);
    EXPECT_FLOAT_EQ(k->force.max_distance, 20.0f);
    EXPECT_EQ(k->force.target_entity.get<ref_counted>(), &target_);
    EXPECT_EQ(k->force.options, force_controller::by_angle | force_controller::squared);
    EXPECT_FLOAT_EQ(k->force_speed, 3.0f);
    EXPECT_FLOAT_EQ(l->weight(), 0.5f) << "the saved weight, not the load's full one";
    EXPECT_FLOAT_EQ(l->weight_speed, 0.5f);
    // loop was started without an owner, and an empty link comes back empty.
    EXPECT_EQ(l->owner().get<ref_counted>(), nullptr);
}

// The scripts' depth of field is no library track: the load makes it again with its focus entity
// and its offsets, the one playing effect once more.
TEST_P(camera_state, theScriptsDepthOfFieldComesBackWithItsFocusAndOffsets) {
    weak_ref owner, focus;
    owner.set_object(&owner_);
    focus.set_object(&target_);
    // The focus is the target and the owner is a different object, so the two links can be told
    // apart after the load.
    dynamic_dof_effect* dof = game_new<dynamic_dof_effect>(16, focus, 1.25f, 3.5f);
    ASSERT_NE(manager_.add_track(dof, -1.0f, 0.0f, owner), nullptr);
    const std::vector<uint8_t> bytes = save();
    // There is one current effect for both managers. The old one must be gone before the load, or
    // current() could answer it instead of the loaded one.
    manager_.stop_all();
    ASSERT_EQ(dynamic_dof_effect::current(), nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(back_.load_state(*r));
    dynamic_dof_effect* loaded = dynamic_dof_effect::current();
    ASSERT_NE(loaded, nullptr);
    // Neither library holds this name, yet the loaded effect is found by it like an ordinary
    // track.
    EXPECT_EQ(back_.find_track(str_shared("cdofcam")), loaded);
    EXPECT_EQ(loaded->focus.get<ref_counted>(), &target_);
    EXPECT_FLOAT_EQ(loaded->near_off, 1.25f);
    EXPECT_FLOAT_EQ(loaded->far_off, 3.5f);
    EXPECT_EQ(loaded->owner().get<ref_counted>(), &owner_);
}

TEST_P(camera_state, aCutSaveFailsWithoutPlayingHalfAPlayer) {
    ASSERT_NE(manager_.start_track(str_shared("keep"), false, 0.5f, weak_ref(), 0, 0.0f), nullptr);
    std::vector<uint8_t> bytes = save();
    ASSERT_GT(bytes.size(), 16u);
    // Only the tail is cut, so the archive still opens and the failure comes from load_state
    // running out of bytes. The size check above ensures there is enough left to open.
    bytes.resize(bytes.size() - 6);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_FALSE(back_.load_state(*r));
}

// Each test runs on both forms of the archive, since running out of bytes or reading past a lost
// track works on different data in each.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, camera_state,
                         ::testing::Values(uint8_t(0), uint8_t(archive_stream::flag_keyed)));

} // namespace
