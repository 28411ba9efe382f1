// The station blocks: a mode block binds only a lone station, activation and deactivation take
// the rider on and off, the start block reaches the car at once, the stand's inputs turn it and
// keep the speed coefficient in its range, and the driver's keys read back as written.
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"
#include "vs/blocks/block_classes.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An entity that answers the script commands with nothing; a station records what it is asked.
struct thing : ref_object, vs_script_target {
    void vs_play_sound(vs_sound_request&, const delegate&, const delegate&) override {}
    void vs_stop_sound(vs_sound_request&) override {}
    void vs_release_sound_request(vs_sound_request&) override {}
    void vs_set_active(uint32_t) override {}
    void vs_set_active_value(bool) override {}
    void vs_set_flag_a(bool) override {}
    void vs_set_flag_b(bool) override {}
    void vs_place(const matrix&, const vec3f&, uint8_t) override {}
    void vs_remove(uint32_t) override {}
    void vs_set_net_prop(const vs_container*, uint32_t, int32_t, int32_t, const str_shared&,
                         int32_t) override {}
    void vs_skeleton_flag(uint8_t) override {}
    void vs_animation_event(const anim_event_request&) override {}
    void vs_stop_motion(const str_shared&, const str_shared&) override {}
    playing_motion* vs_play_motion(const vs_motion_request&, motion_listener*) override { return nullptr; }
    void vs_play_particles(const particles_request&, const matrix*) override {}
    void vs_stop_particles(const particles_request&) override {}
    void vs_play_particles_modifier(const particles_modifier_request&) override {}
    void vs_stop_particles_modifier(const particles_modifier_request&) override {}
    void vs_particles_color(const vec4f&) override {}
    void vs_hit(const script_hit_block&) override {}
    void vs_restart_scripts() override {}
    bool vs_pass_on(action&, vs_command, vs_direct_command*) override { return false; }
};

// One object stands in for the station, the car and the stand at once, so each as_ lookup returns
// this. What is asked of it goes into one log in call order, which lets a test check order,
// repeats and missing calls with a single string comparison.
struct station_thing final : thing, vs_station, vs_drezina, vs_station_stand {
    std::vector<std::string> calls;
    station_mode* bound = nullptr;
    bool attached = false;
    vs_station* as_station() override { return this; }
    void attach_player(station_mode&, bool on) override {
        calls.push_back(on ? "attach" : "detach");
        // The rider flag that player_attached reports changes here alone, so a block sees a rider
        // only after its own attach call has arrived.
        attached = on;
    }
    void do_next(station_mode&) override { calls.push_back("do_next"); }
    // The entry shows whether the link handed over still leads to a live entity: "npc link" if it
    // does, plain "npc" if it is empty or dead.
    void npc(const weak_ref& link) override { calls.push_back(link.is_alive() ? "npc link" : "npc"); }
    void remove_npc() override { calls.push_back("- npc"); }
    void bind_control(station_mode& b) override {
        calls.push_back("bind");
        // The first mode to bind keeps the place; a later bind is logged but does not replace it.
        if (!bound) bound = &b;
    }
    void unbind_control(station_mode& b) override {
        calls.push_back("unbind");
        // Only the mode that holds the station clears it, so an unbind from another block is
        // logged and leaves the binding alone.
        if (bound == &b) bound = nullptr;
    }
    bool player_attached() const override { return attached; }
    vs_drezina* as_drezina() override { return this; }
    vs_station_stand* as_station_stand() override { return this; }
    void start(drezina_start& b) override { calls.push_back("start " + std::string(b.animation.c_str())); }
    void stop(drezina_start&) override { calls.push_back("stop"); }
    void start_rotation(uint8_t d, float v, uint32_t t) override {
        // The speed is cut to a whole number to keep the text exact, so 1000.0 logs as 1000 and
        // any fraction is dropped. The direction is promoted to int and prints as a digit, not as
        // a character.
        calls.push_back("turn " + std::to_string(d) + " " + std::to_string(int(v)) + " " + std::to_string(t));
    }
    void release(bool a, bool b) override {
        // Each flag prints as 0 or 1, so release(true, false) logs "release 10" and release(false,
        // true) logs "release 01".
        calls.push_back("release " + std::to_string(a) + std::to_string(b));
    }
};

// Installs itself as the global entity lookup for its lifetime. The previous lookup is read by the
// member initializer, before the constructor body replaces it, and goes back in the destructor, so
// instances have to end in the reverse order of their creation.
struct entities final : vs_entities {
    vs_entities* previous = vs_get_entities();
    entities() { vs_set_entities(this); }
    ~entities() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // Asking for thing fits every entity the rig adds, because ref_of takes a thing pointer and so
    // add accepts just types derived from it.
    vs_script_target* script_target(const weak_ref& e) override { return e.get<thing>(); }
};

weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// Holds what a block under test points into. Tests declare the rig before their blocks, so the
// blocks are destroyed first, while the reference blocks, entities and call lists they may reach
// still exist.
struct rig {
    vs_test::call_lists lists;
    entities ents;
    std::vector<ref_ptr<thing>> owned;
    // Pins keep the address of a block's in member. Holding the blocks through pointers keeps
    // those addresses fixed when the vector grows.
    std::vector<std::unique_ptr<vs_test::entity_ref_block>> refs;
    // Creates an entity, wraps it in a reference block and links that block to the pin; calling it
    // twice on one pin gives the pin two targets. The rig owns the entity and the returned pointer
    // is borrowed.
    template <class T> T* add(pin_output& pin) {
        T* t = new T;
        owned.emplace_back(t);
        refs.emplace_back(new vs_test::entity_ref_block);
        refs.back()->entity = ref_of(t);
        pin.push(&refs.back()->in);
        return t;
    }
    void frame() { lists.run(vs_call_lists::frame_list); }
};

// Creates a block through the registry by its script name. An unknown name gives a null pointer,
// which is why tests assert the result before using it. The cast is unchecked, so T must be the
// class registered under that name.
template <class T> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}

// An empty list gives an empty string, and the separator goes in only once there is text: "bind"
// and "attach" become "bind, attach".
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

TEST(station_blocks, modeBlockBindsALoneStationAndTakesTheRiderOnAndOff) {
    rig r;
    auto mode = make<drezina_driver_mode_moto>("trolley/driver mode moto");
    ASSERT_TRUE(mode);
    station_thing* s = r.add<station_thing>(mode->target);
    mode->start();
    EXPECT_EQ(s->bound, mode.get());
    // No rider is attached yet, so this input must leave no entry in the log.
    mode->do_next_input.call();
    EXPECT_EQ(joined(s->calls), "bind") << "do_next waits for a rider";
    mode->activate_input.call();
    // The frame list has to run before the result is checked; the attach it brings sets the flag
    // that lets the next do_next through.
    r.frame();
    EXPECT_TRUE(mode->finished());
    mode->do_next_input.call();
    mode->add_npc_input.call();
    mode->remove_npc_input.call();
    mode->deactivate_input.call();
    r.frame();
    mode->stop();
    EXPECT_EQ(joined(s->calls), "bind, attach, do_next, npc, - npc, detach, unbind");
    EXPECT_EQ(s->bound, nullptr);
}

TEST(station_blocks, modeBlockWithTwoTargetsOrNoStationBindsNothing) {
    rig r;
    auto two = make<drezina_driver_mode_hand>("trolley/driver mode hand");
    auto plain = make<drezina_driver_mode_hand>("trolley/driver mode hand");
    ASSERT_TRUE(two && plain);
    station_thing* a = r.add<station_thing>(two->target);
    station_thing* b = r.add<station_thing>(two->target);
    r.add<thing>(plain->target);
    two->start();
    plain->start();
    EXPECT_TRUE(a->calls.empty());
    EXPECT_TRUE(b->calls.empty());
    // A plain thing is a valid target but offers no station, so the lookup ends in null and start
    // has nothing to bind.
    EXPECT_EQ(plain->station(), nullptr);
    two->activate_input.call();
    r.frame();
    // The log holds "attach" without a "bind" before it, which also shows that start left both
    // stations unbound.
    EXPECT_EQ(joined(a->calls), "attach") << "activation still reaches every target";
    two->stop();
}

TEST(station_blocks, startReachesTheCarAtOnce) {
    rig r;
    auto start = make<drezina_start>("trolley/start drezina");
    ASSERT_TRUE(start);
    start->animation = str_shared("drezina/yard_track");
    station_thing* car = r.add<station_thing>(start->target);
    start->activate_input.call();
    // No frame is run anywhere in this test, so the entry can come only from the input call
    // itself.
    EXPECT_EQ(joined(car->calls), "start drezina/yard_track") << "before the next frame";
    EXPECT_TRUE(start->finished());
    start->deactivate_input.call();
    EXPECT_EQ(joined(car->calls), "start drezina/yard_track, stop");
}

TEST(station_blocks, standInputsTurnAndKeepTheCoefficientInRange) {
    rig r;
    auto stand = make<station_stand_mode>("trolley/station stand mode");
    ASSERT_TRUE(stand);
    station_thing* s = r.add<station_thing>(stand->target);
    stand->inc_coef = 2.0f;
    stand->dec_coef = 2.0f;
    for (int i = 0; i < 20; ++i)
        stand->inc_input.call();
    // Exact equality works because the value is held at the limit itself; further inputs do not
    // move it.
    EXPECT_EQ(stand->spd_coef, 10.0f);
    stand->left_input.call();
    for (int i = 0; i < 40; ++i)
        stand->dec_input.call();
    EXPECT_EQ(stand->spd_coef, 0.01f);
    stand->right_input.call();
    stand->left_idle_input.call();
    stand->right_idle_input.call();
    // The logged speed follows the coefficient at the moment of the input: 1000 at 10.0 and 1 at
    // 0.01, a hundred times the coefficient in both cases. Left turns as direction 1 and right as
    // 2, and each idle input sets its own release flag.
    EXPECT_EQ(joined(s->calls), "turn 1 1000 2000, turn 2 1 2000, release 10, release 01");
}

TEST(station_blocks, driverKeysReadBackAsWritten) {
    auto a = make<drezina_driver_mode_moto>("trolley/driver mode moto");
    // A second, fresh block does the reading, so the changed values can reach it only through the
    // archive.
    auto b = make<drezina_driver_mode_moto>("trolley/driver mode moto");
    ASSERT_TRUE(a && b);
    a->limit_yaw = {-0.5f, 0.7f};
    a->deactivate_on_use = true;
    a->params.speed_max = 4.0f;
    a->params.pump_npc_accel = 0.75f;
    a->tuk_tuk_len = 2.5f;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a->save_props(w); });
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    b->load_props(*rd, 14);
    EXPECT_FALSE(rd->failed());
    EXPECT_EQ(b->limit_yaw.y, 0.7f);
    EXPECT_TRUE(b->deactivate_on_use);
    EXPECT_EQ(b->params.speed_max, 4.0f);
    EXPECT_EQ(b->params.pump_npc_accel, 0.75f);
    EXPECT_EQ(b->tuk_tuk_len, 2.5f);
    // This field was not set on the writing block, so the check shows its initial value surviving
    // the round trip.
    EXPECT_EQ(b->tuk_tuk_my_len, 0.1f);
}

} // namespace
