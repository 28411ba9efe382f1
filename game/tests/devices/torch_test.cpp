// The torch's charge: the energy base and the three bands, the slide toward the band below near
// a border, the energy following its base, the record's borders and the saved band.
#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/devices/device_classes.h"
#include "game/object/class_ids.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "core/math/color.h"
#include "physics/world/hit_desc.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

using namespace game_test;

namespace {

using entity_ptr = std::unique_ptr<uobject, entity_deleter>;

// Every range, colour channel and brightness falls from max to normal to min, so a slide to the
// band below always has a direction. The fourth colour value is the one the tests read back as
// brightness: 1.5, 1.0 and 0.5.
torch_section bands(float high, float low) {
    torch_section s;
    s.present = true;
    s.power_consumption_ex = 0.01f;
    s.high_border = high;
    s.low_border = low;
    s.max = {20.0f, {1.0f, 0.9f, 0.8f, 1.5f}};
    s.normal = {15.0f, {0.8f, 0.7f, 0.6f, 1.0f}};
    s.min = {8.0f, {0.5f, 0.4f, 0.3f, 0.5f}};
    return s;
}

// A torch with a spot light and the fixture's own section as its parameters. A fatal assertion in
// SetUp keeps gtest from running the test body, so the tests use t and its light without checking
// them again.
struct torch_fixture : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        o.reset(create_entity(class_id::torch));
        t = uobject_cast<torch>(o.get());
        ASSERT_NE(t, nullptr);
        // The configuration takes the type before the light is made from it; the switch test
        // further down keeps the same order for the torch it loads into.
        t->light_config.type = light_spot_normal;
        t->create_light();
        ASSERT_NE(t->light, nullptr);
        section = bands(0.5f, 0.2f);
        // The torch is given a pointer to the fixture's section and no copy of it, so the borders
        // 0.5 and 0.2 set here are the ones every charge in these tests is measured against.
        t->own_params = &section;
    }
    entity_ptr o;
    torch* t = nullptr;
    torch_section section;
};

// The energy base is 1 up to a charge of 0.01, then rises by 0.75 over the remaining 0.99;
// 1.010101 is 1 / 0.99. A charge of 0.6 gives 1 + 0.59 x 0.75 / 0.99 = 1.44697, a full one 1.75.
// NaN must end up like an empty charge, in the min band with a base of 1.
TEST_F(torch_fixture, theChargePicksTheEnergyBaseAndTheBand) {
    const struct {
        float charge;
        float base;
        torch::band band;
        float range;
        float brightness;
    } cases[] = {
        {1.0f, 1.75f, torch::band::max, 20.0f, 1.5f},
        {0.6f, 1.0f + 0.59f * 0.75f * 1.010101f, torch::band::max, 20.0f, 1.5f}, // t 0.2: the band itself
        {0.3f, 1.0f + 0.29f * 0.75f * 1.010101f, torch::band::normal, 15.0f, 1.0f},
        {0.1f, 1.0f + 0.09f * 0.75f * 1.010101f, torch::band::min, 8.0f, 0.5f},
        {0.01f, 1.0f, torch::band::min, 8.0f, 0.5f},
        {0.0f, 1.0f, torch::band::min, 8.0f, 0.5f},
        {NAN, 1.0f, torch::band::min, 8.0f, 0.5f},
    };
    // The torch is not reset between cases, so each charge starts from the values the previous one
    // left. Going from 0.6 to 0.3 must therefore bring the range from 20 down to 15 in a single
    // call.
    for (const auto& c : cases) {
        t->set_charge(c.charge);
        EXPECT_NEAR(t->energy_base, c.base, 1e-5f) << c.charge;
        EXPECT_EQ(t->current_band, c.band) << c.charge;
        EXPECT_FLOAT_EQ(t->t_range, c.range) << c.charge;
        EXPECT_FLOAT_EQ(t->brightness, c.brightness) << c.charge;
        EXPECT_FLOAT_EQ(t->band_alpha, 1.0f) << c.charge;
        EXPECT_NEAR(t->light->params.range, c.range, 1e-4f) << "the light reaches as far: " << c.charge;
    }
}

TEST_F(torch_fixture, nearABorderTheBandSlidesTowardTheOneBelow) {
    // From the max band's values, a charge of 0.52 (t 0.04, s 0.4) brings each falling value to
    // 0.4 of its distance above the band below.
    t->set_charge(1.0f);
    // With the high border at 0.5 the max band spans 0.5 to 1, so 0.52 lies (0.52 - 0.5) / 0.5 =
    // 0.04 into it, and the share is ten times that.
    t->set_charge(0.52f);
    // The band named stays the one the charge lies in; only the values move. The range goes from
    // 20 to 17, the brightness from 1.5 to 1.2 and the red from 1.0 to 0.88.
    EXPECT_EQ(t->current_band, torch::band::max);
    EXPECT_NEAR(t->t_range, 15.0f + 5.0f * 0.4f, 1e-4f);
    EXPECT_NEAR(t->brightness, 1.0f + 0.5f * 0.4f, 1e-5f);
    EXPECT_NEAR(t->band_rgb.x, 0.8f + 0.2f * 0.4f, 1e-5f);
    // Held there, the values keep sliding and never pass the band below.
    for (int i = 0; i < 40; ++i)
        t->set_charge(0.52f);
    // Each call leaves 0.4 of the remaining distance: 2, then 0.8, then 0.32. After about ten
    // calls less than a thousandth is left and approach lands on the target, which is why the
    // comparison can be exact.
    EXPECT_FLOAT_EQ(t->t_range, 15.0f);
    EXPECT_FLOAT_EQ(t->brightness, 1.0f);
    EXPECT_FLOAT_EQ(t->band_rgb.z, 0.6f);
    // The min band is taken directly, wherever the values were.
    t->set_charge(1.0f);
    // Just below the low border of 0.2. One call must do, because there is no band below min to
    // slide towards.
    t->set_charge(0.19f);
    EXPECT_FLOAT_EQ(t->t_range, 8.0f);
}

// A rising value moves the share s of the way; a falling one lands s of its distance above the
// target, so a small share brings it nearly there and a whole one leaves it where it was.
TEST(torch_approach, risesByItsShareAndFallsToItsShareAboveTheTarget) {
    // The first two cases both give 14, but one climbs 4 from 10 and the other stops 4 above 10.
    // Shares over one count as one: with 3.0 the rising value lands on 20 without passing it, and
    // the falling one stays at 20.
    const struct {
        float v, w, s, out;
    } cases[] = {
        {10.0f, 20.0f, 0.4f, 14.0f}, {20.0f, 10.0f, 0.4f, 14.0f},    {10.0f, 20.0f, 3.0f, 20.0f},
        {20.0f, 10.0f, 3.0f, 20.0f}, {1.0f, 1.0005f, 0.1f, 1.0005f}, // under a thousandth: there
        {5.0f, 5.0f, 0.5f, 5.0f},    {2.0f, 1.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(torch::approach(c.v, c.w, c.s), c.out) << c.v << " -> " << c.w << " by " << c.s;
}

// The energy level jumps up to a higher base but sinks to a lower one at a limited rate. While it
// is more than 0.2 above the base, a step writes the warning to the log.
TEST_F(torch_fixture, aDroppedChargeIsFollowedDownAndToldWhileFarAbove) {
    t->set_charge(1.0f);
    t->step_energy(16);
    EXPECT_FLOAT_EQ(t->energy_level, 1.75f) << "a rising base is taken at once";
    t->set_charge(0.6f);
    EXPECT_NEAR(t->energy_base, 1.44697f, 1e-4f);
    // Emptied so that the counts below cover only the steps after the drop.
    log.clear();
    // 0.3 a second: 100 ms takes 0.03 off; 300 ms later it is within 0.2 of the base again.
    t->step_energy(100);
    // 1.75 - 0.3 x 0.1 = 1.72, still 0.273 above the base of 1.447, so this step warns.
    EXPECT_NEAR(t->energy_level, 1.72f, 1e-5f);
    EXPECT_EQ(logged("![G] torchlight consumes too much energy"), 1);
    t->step_energy(300);
    // Another 0.09 off gives 1.63, which is 0.183 above the base. The count staying at 1 means
    // that this step added no line.
    EXPECT_NEAR(t->energy_level, 1.63f, 1e-5f);
    EXPECT_EQ(logged("![G] torchlight consumes too much energy"), 1) << "within 0.2 of the base: quiet";
    // Five seconds at that rate would take off 1.5 and end near 0.13, so the level has to be
    // stopped at the base.
    t->step_energy(5000);
    EXPECT_FLOAT_EQ(t->energy_level, t->energy_base) << "never below the base";
    // The light's colour is the band's, scaled by brightness and energy.
    t->update_post(0);
    // Here the brightness is still the max band's 1.5 and the level 1.447, so k is about 2.17. It
    // multiplies the alpha as well as the colour as long as the specular flag is not set.
    const float k = t->brightness * t->energy_level;
    EXPECT_NEAR(t->light->params.colour.x, 1.0f * k, 1e-5f);
    EXPECT_NEAR(t->light->params.colour.y, 0.9f * k, 1e-5f);
    EXPECT_NEAR(t->light->params.colour.w, k, 1e-5f);
    // With this flag the alpha must stay at the band's 1.0 instead of growing to k, while the
    // light is otherwise updated in the same way.
    t->light->params.flags |= light_flag_specular_alpha;
    t->update_post(0);
    EXPECT_FLOAT_EQ(t->light->params.colour.w, 1.0f) << "the specular alpha keeps the band's own";
}

// Runs one write function on a fresh keyed archive and returns the storage behind it. The callback
// is a plain function pointer, so a lambda passed here cannot capture and gets its subject through
// the untyped pointer. The writer is finished before the storage is handed out to be read.
storage_ref written(void (*write)(archive_stream&, const void*), const void* what) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    write(*w, what);
    w->finish();
    return st;
}

TEST(torch_record, theBordersAreKeptInOrder) {
    // The high border is held within 0 to 1 and the low one within 0 to the high one as already
    // corrected. So 0.5 with 0.7 reads as 0.5 and 0.5, and -1 pulls a low border of 0.3 down to 0.
    // NaN reads as 0.
    const struct {
        float high, low, read_high, read_low;
    } cases[] = {{0.6f, 0.2f, 0.6f, 0.2f},
                 {1.5f, 0.2f, 1.0f, 0.2f},
                 {0.5f, 0.7f, 0.5f, 0.5f},
                 {-1.0f, 0.3f, 0.0f, 0.0f},
                 {NAN, NAN, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        const float values[2] = {c.high, c.low};
        storage_ref st = written(
            [](archive_stream& w, const void* p) {
                // The lambda has no captures, so both borders arrive as the array of two floats:
                // high first, then low.
                const float* v = static_cast<const float*>(p);
                float drain = 0.002f, high = v[0], low = v[1], range = 12.0f;
                vec4f colour{1.0f, 0.5f, 0.25f, 2.0f};
                io(w, "power_consumption_ex", drain);
                io(w, "high_border", high);
                io(w, "low_border", low);
                for (const char* band : {"max", "normal", "min"}) {
                    const std::string r = std::string(band) + "_range", k = std::string(band) + "_color";
                    io(w, r.c_str(), range);
                    io(w, k.c_str(), io_color(colour));
                }
            },
            values);
        torch_section s;
        param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
        torch_section::load(s, r, 1);
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(s.present);
        EXPECT_FLOAT_EQ(s.high_border, c.read_high) << c.high;
        EXPECT_FLOAT_EQ(s.low_border, c.read_low) << c.low;
        EXPECT_FLOAT_EQ(s.normal.range, 12.0f);
        // A fourth colour value above one passes through the record without being cut to 1.
        EXPECT_FLOAT_EQ(s.min.color.w, 2.0f);
    }
    // A record that stops before the torch's values leaves the torch as its entity configures it.
    storage_ref empty(memory_writer::create());
    torch_section s;
    param_reader r(archive_reader_create({}, empty->bytes(), empty->content_length()), "fixture");
    torch_section::load(s, r, 1);
    // The section is still filled with something usable or not as present says: a missing record
    // must leave it false, unlike the full records above.
    EXPECT_FALSE(s.present);
}

TEST_F(torch_fixture, theSavedBandComesBackAndAnEndedAnimationEndsNextFrame) {
    // An animation time of zero or less comes back as 1, the smallest time that still runs, so the
    // loaded torch goes through the normal end of an animation. A time still running, such as 250,
    // is kept.
    const struct { int32_t saved_ca, loaded_ca; } cases[] = {{0, 1}, {-5, 1}, {250, 250}};
    for (const auto& c : cases) {
        // 13.5 is the range of none of the fixture's bands, so finding it after the load shows
        // that it came from the record.
        t->t_range = 13.5f;
        t->ca_time = c.saved_ca;
        storage_ref st =
            written([](archive_stream& w,
                       const void* p) { static_cast<torch*>(const_cast<void*>(p))->save_state(w); },
                    t);
        entity_ptr other(create_entity(class_id::torch));
        torch* u = uobject_cast<torch>(other.get());
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(u->load_state(*r, 1));
        // Nothing may be left unread: a value that save_state writes and load_state does not take
        // would show up here.
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_FLOAT_EQ(u->t_range, 13.5f);
        EXPECT_EQ(u->ca_time, c.loaded_ca) << c.saved_ca;
    }
}

// The switch rides in the state: a torch lit at the save is lit after the load and a dark one dark,
// whatever the loading torch showed; a dead one stays dark.
TEST_F(torch_fixture, theSavedSwitchComesBackAndADeadTorchStaysDark) {
    // In the first two cases the loading torch shows the opposite of the saved switch, so the
    // result can only come from the record. In the third the saved torch was lit but the loading
    // one has no health, and health wins.
    const struct {
        bool saved_on, loading_on;
        float loading_health;
        bool loaded_on;
    } cases[] = {{true, false, 1.0f, true}, {false, true, 1.0f, false}, {true, false, 0.0f, false}};
    for (const auto& c : cases) {
        t->light->set_enabled(c.saved_on);
        storage_ref st =
            written([](archive_stream& w,
                       const void* p) { static_cast<torch*>(const_cast<void*>(p))->save_state(w); },
                    t);
        entity_ptr other(create_entity(class_id::torch));
        torch* u = uobject_cast<torch>(other.get());
        u->light_config.type = light_spot_normal;
        // The light is made before the load, so that there is something for the saved switch to
        // act on.
        u->create_light();
        ASSERT_NE(u->light, nullptr);
        u->light->set_enabled(c.loading_on);
        u->health = c.loading_health;
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(u->load_state(*r, 1));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(u->light->params.enabled(), c.loaded_on) << c.saved_on << " " << c.loading_health;
    }
}

} // namespace

// A lamp's script switches: "over" flips the light each time, on and off set it, a dead lamp is
// never lit; shadows move the light between the plain and shadowed twin types and keep it lit.
struct lamp_switches : factory_fixture {};

// The steps run on one lamp and each starts from the state the last one left. Repeating 1 or 0
// must change nothing, while 2 depends on the state before it.
TEST_F(lamp_switches, theLightTurnsOverOnAndOffAndTakesItsShadowedTwin) {
    {
        entity_ptr o(create_entity(class_id::o_hlamp));
        lamp* l = uobject_cast<lamp>(o.get());
        ASSERT_NE(l, nullptr);
        l->light_config.type = 4;
        l->create_light();
        ASSERT_NE(l->light, nullptr);
        ASSERT_TRUE(l->light->params.enabled());
        const struct {
            uint8_t onoff;
            // The lamp starts lit, so the first 2 darkens it and the second lights it again. The
            // final 7 comes while the lamp is lit and shows only that such a value does not put it
            // out.
            bool lit;
        } steps[] = {{2, false}, {2, true}, {1, true}, {0, false}, {0, false}, {1, true}, {7, true}};
        for (const auto& s : steps) {
            l->vs_turn_light(s.onoff);
            EXPECT_EQ(l->light->params.enabled(), s.lit) << int(s.onoff);
        }
        EXPECT_TRUE(l->vs_set_shadowed(true));
        EXPECT_EQ(l->light_config.type, 5);
        // Read through l->light again on purpose: changing the type replaces the light, so a
        // pointer kept from before the call must not be used after it.
        EXPECT_EQ(l->light->params.type(), 5u) << "the light is made again with the type";
        EXPECT_TRUE(l->light->params.enabled()) << "and stays lit";
        EXPECT_TRUE(l->vs_set_shadowed(false));
        EXPECT_EQ(l->light->params.type(), 4u);
        l->health = 0.0f;
        // Switched off first, so that the flip on the next line would light a lamp that still had
        // health.
        l->vs_turn_light(0);
        l->vs_turn_light(2);
        EXPECT_FALSE(l->light->params.enabled()) << "a dead lamp stays dark";
    }
    // The twins are 1 and 2, 4 and 5, 7 and 8, 12 and 13. A type already in the wanted form is
    // returned as it is, and types without a twin, such as 3 and 14, stay the same both ways.
    const struct {
        uint8_t type, shadowed, plain;
    } types[] = {{1, 2, 1}, {2, 2, 1},    {4, 5, 4},    {5, 5, 4}, {7, 8, 7},
                 {8, 8, 7}, {12, 13, 12}, {13, 13, 12}, {3, 3, 3}, {14, 14, 14}};
    for (const auto& t : types) {
        EXPECT_EQ(lamp::shadowed_type(t.type, true), t.shadowed) << int(t.type);
        EXPECT_EQ(lamp::shadowed_type(t.type, false), t.plain) << int(t.type);
    }
}

namespace {

struct inner_case {
    float nearplane, range;
    uint8_t type;
    float inner;
};

// A near plane of 5 in a range of 4 becomes 4 - 0.1 = 3.9, and 20 in a range of 30 is cut to 10.
// The least value is 0.01 for type 1 but 0.05 for types 2 and 5, and NaN falls back to that least
// value.
TEST(lamp_inner_size, theNearPlaneStaysATenthBelowTheRangeWithinTheTypesLeastAndTen) {
    for (const inner_case c : {inner_case{5.0f, 4.0f, 1, 3.9f}, inner_case{20.0f, 30.0f, 1, 10.0f},
                               inner_case{0.001f, 8.0f, 1, 0.01f}, inner_case{0.001f, 8.0f, 5, 0.05f},
                               inner_case{2.0f, 8.0f, 5, 2.0f}, inner_case{NAN, 8.0f, 2, 0.05f}})
        EXPECT_NEAR(lamp::inner_size(c.nearplane, c.range, c.type), c.inner, 1e-5f)
            << c.nearplane << " in " << c.range << ", type " << int(c.type);
}

// Lamps made by the factory with a light each, linked as a test names them.
struct lamp_relations : factory_fixture {
    // The entity belongs to keep; the returned pointer is only borrowed and ends with it. It is
    // null when the cast fails, so callers assert it first. The name matters because the log lines
    // that the tests count contain it.
    lamp* make(const char* name, entity_ptr& keep) {
        keep.reset(create_entity(class_id::o_hlamp));
        lamp* l = uobject_cast<lamp>(keep.get());
        if (!l) return nullptr;
        l->name = str_shared(name);
        l->health = 100.0f;
        l->create_light();
        return l;
    }
    // A lamp without a light counts as dark.
    static bool lit(const lamp* l) { return l->light && l->light->params.enabled(); }
    // Lamps keep only the address of an animation. As a fixture member this one outlives the
    // lamps, which are locals of the test bodies.
    color_anim flicker;
};

// A script's animation drives the lamp and its slaves until that script stops it; a stop from a
// script whose animation no longer plays leaves the lamp as it is.
TEST_F(lamp_relations, aScriptsAnimationPlaysUntilItsOwnStopGivesBackTheConfiguredOne) {
    entity_ptr a, b;
    lamp* master = make("master", a);
    lamp* slave = make("slave", b);
    ASSERT_TRUE(master && slave);
    slave->master.set(master);
    // Setting the master is not enough to join it: the pending flag makes the next update_post
    // copy the master's state and enter the slave in its list.
    slave->master_pending = true;
    slave->update_post(0);
    // Only the addresses of these two are used, as the identities of two scripts.
    int first = 0, second = 0;
    color_anim pulse;
    master->vs_play_coloranim(&first, &flicker);
    EXPECT_EQ(master->light->params.animation, &flicker);
    EXPECT_EQ(slave->light->params.animation, &flicker);
    master->vs_play_coloranim(&second, &pulse);
    // The second script's play has taken the lamp over, so a late stop from the first must not cut
    // off pulse. A stop with no script at all is ignored as well.
    master->vs_stop_coloranim(&first);
    EXPECT_EQ(master->light->params.animation, &pulse) << "the first script no longer plays";
    master->vs_stop_coloranim(nullptr);
    EXPECT_EQ(master->light->params.animation, &pulse);
    master->vs_stop_coloranim(&second);
    EXPECT_EQ(master->light->params.animation, nullptr) << "back to the configuration's none";
    EXPECT_EQ(slave->light->params.animation, nullptr);
    slave->destroy();
}

TEST_F(lamp_relations, aSlaveCopiesItsMastersSwitchAndAnimationAndFollowsEveryChange) {
    entity_ptr a, b, c;
    lamp* master = make("master", a);
    lamp* slave = make("slave", b);
    lamp* other = make("other", c);
    ASSERT_TRUE(master && slave && other);
    // The master is darkened and animated before the slave joins, so the slave can have these
    // states only by copying them at the join.
    master->set_on(false);
    master->set_coloranim(&flicker, 1234);
    slave->master.set(master);
    slave->master_pending = true;
    EXPECT_EQ(slave->update_mask(0) & 0x20u, 0x20u) << "it asks for the update that joins it";
    slave->update_post(0);
    EXPECT_FALSE(slave->master_pending);
    EXPECT_FALSE(lit(slave)) << "the master is dark";
    EXPECT_EQ(slave->light->params.animation, &flicker);
    EXPECT_EQ(slave->light->params.animation_start, 1234u);
    ASSERT_EQ(master->slaves.size(), 1u);
    for (bool on : {true, false, true}) {
        master->set_on(on);
        EXPECT_EQ(lit(slave), on);
        EXPECT_TRUE(lit(other)) << "a lamp of no relation keeps its own switch";
    }
    master->set_coloranim(nullptr, 0);
    EXPECT_EQ(slave->light->params.animation, nullptr);
    // A second pending copy does not list the slave twice; a destroyed slave leaves the list.
    slave->master_pending = true;
    // The slave joins a second time while it is already listed, and the list must keep its single
    // entry.
    slave->update_post(0);
    EXPECT_EQ(master->slaves.size(), 1u);
    slave->destroy();
    EXPECT_EQ(master->slaves.size(), 0u);
    b.reset();
    // The slave has been deleted by now. Switching the master walks its list, which would reach
    // freed memory if destroy had left the entry there.
    master->set_on(false);
}

TEST_F(lamp_relations, anAnimationClimbsTheBacklightChainAndARepeatedLampEndsItWithALine) {
    entity_ptr ka, kb, kc, kd;
    lamp* a = make("a", ka);
    lamp* b = make("b", kb);
    lamp* c = make("c", kc);
    lamp* self = make("self", kd);
    ASSERT_TRUE(a && b && c && self);
    // a serves b, b serves c, c serves a: the walk from a passes each once.
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
        from->backlight = true;
        from->backlight_ref.set(to);
    }
    self->backlight = true;
    self->backlight_ref.set(self);
    // The walk sets a, b and c, then finds that c leads back to a. It ends there with one line
    // naming the lamp that closes the ring and the one it started from; without that check it
    // would go round for ever.
    a->set_coloranim(&flicker, 50);
    for (const lamp* l : {a, b, c})
        EXPECT_EQ(l->light->params.animation, &flicker) << l->name.c_str();
    EXPECT_EQ(logged("!G Backlight [c] cannot be backlight of light [a]"), 1);
    // A lamp that is its own backlight is the shortest ring. The start times 60 and 61 tell the
    // two calls apart, so the second is seen to take effect despite the complaint.
    for (int i = 0; i < 2; ++i)
        self->set_coloranim(&flicker, 60 + i);
    EXPECT_EQ(logged("!G Backlight [self] cannot be backlight of light [self]"), 2) << "told at every change";
    EXPECT_EQ(self->light->params.animation_start, 61u) << "and it keeps working";
    // A lamp that is no backlight stops the walk at itself.
    b->backlight = false;
    // The walk goes from a to b, clears b and stops, because b no longer serves another lamp. So c
    // keeps the animation from the earlier call, although b still refers to it.
    a->set_coloranim(nullptr, 0);
    EXPECT_EQ(b->light->params.animation, nullptr);
    EXPECT_EQ(c->light->params.animation, &flicker);
}

// Types 0 and 5 at the main, dark or parent bone kill the lamp at once, whatever the power. Other
// types at the same bone, or type 0 at any other bone, take off a tenth of the power: 100 - 50 /
// 10 = 95.
TEST_F(lamp_relations, aShotAtALightBonePutsItOutAndOtherHitsKeepATenth) {
    const struct {
        uint16_t bone;
        uint8_t type;
        bool lit;
        float health;
    } cases[] = {{3, 0, false, -1.0f}, {4, 5, false, -1.0f}, {9, 0, false, -1.0f},    {3, 1, true, 95.0f},
                 {3, 2, true, 95.0f},  {7, 0, true, 95.0f},  {0xFFFF, 0, true, 95.0f}};
    for (const auto& c : cases) {
        entity_ptr k;
        lamp* l = make("shot", k);
        ASSERT_NE(l, nullptr);
        l->main_bone = 3;
        l->dark_bone = 4;
        l->main_parent_bone = 9;
        hit_desc h;
        h.bone = c.bone;
        h.type = c.type;
        h.power = 50.0f;
        l->hit(h);
        // The death the entity manager queues, run here.
        if (l->dying_mask & 1u) l->die_of(h);
        EXPECT_EQ(lit(l), c.lit) << c.bone << " type " << int(c.type);
        EXPECT_NEAR(l->health, c.health, 0.5f) << c.bone << " type " << int(c.type);
        // set_on is called for every lamp, but its result counts only for the dead ones, where it
        // must be false. The check after it shows that the call changed nothing.
        EXPECT_FALSE(l->set_on(true) && !c.lit) << "a dead lamp cannot be switched on";
        EXPECT_EQ(lit(l), c.lit);
    }
}

// The saved switch comes back on a live lamp; a dead one (its configuration brings its health back
// first) stays dark whatever switch it saved, and says so.
TEST_F(lamp_relations, theSavedSwitchComesBackAndABrokenLampLoadsDark) {
    const struct {
        float saved_health;
        bool saved_on, loaded_on;
    } cases[] = {{100.0f, true, true}, {100.0f, false, false}, {0.0f, true, false}, {0.0f, false, false}};
    for (const auto& c : cases) {
        entity_ptr a, b;
        lamp* saved = make("saved", a);
        ASSERT_NE(saved, nullptr);
        saved->health = c.saved_health;
        // The light is set directly, because set_on refuses a lamp without health and the case of
        // a dead lamp saved as lit could not be made through it.
        saved->light->set_enabled(c.saved_on);
        storage_ref st = written(
            [](archive_stream& w, const void* p) { static_cast<lamp*>(const_cast<void*>(p))->save_state(w); },
            saved);
        lamp* loaded = make("loaded", b);
        ASSERT_NE(loaded, nullptr);
        loaded->health = c.saved_health;
        loaded->create_light();
        // The log is kept across the cases, so the line is counted before the load and may grow by
        // one for a broken lamp only.
        const int broken = logged("* [lamp] loaded: loaded broken, dark");
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(loaded->load_state(*r, 1));
        EXPECT_EQ(lit(loaded), c.loaded_on) << c.saved_health << " " << c.saved_on;
        EXPECT_FALSE(loaded->set_on(true) && c.saved_health <= 0.0f) << "still dead after the load";
        EXPECT_EQ(logged("* [lamp] loaded: loaded broken, dark"), broken + (c.saved_health <= 0.0f ? 1 : 0));
    }
}

TEST_F(lamp_relations, theAuxiliaryColourFollowsTheLightUnderItsAnimationOrCopiesTheMasters) {
    entity_ptr a, b;
    lamp* master = make("master", a);
    lamp* slave = make("slave", b);
    ASSERT_TRUE(master && slave);
    // Both keys hold the same half, so the animation gives 0.5 at whatever time it is sampled and
    // the result does not depend on the clock.
    const color_key half[] = {{0, {0.5f, 0.5f, 0.5f, 1.0f}}, {999, {0.5f, 0.5f, 0.5f, 1.0f}}};
    ASSERT_TRUE(flicker.set_keys(half, 2));
    for (lamp* l : {master, slave}) {
        l->light_config.sync_color_to_aux = true;
        // The bit is set beforehand so that the test can see it survive when the colour fields are
        // written around it.
        l->aux_render_value = spatial_object::aux_base_bit;
    }
    const struct {
        vec4f colour;
        const color_anim* anim;
        // The auxiliary colour is the light's colour times the animation's, so 0.25 under the half
        // becomes 0.125. Each channel is held within -1024 to 1024, which cuts 2000 and -3000 to
        // those ends.
        vec3f aux;
    } cases[] = {{{1.0f, 0.5f, 0.25f, 1.0f}, nullptr, {1.0f, 0.5f, 0.25f}},
                 {{1.0f, 0.5f, 0.25f, 1.0f}, &flicker, {0.5f, 0.25f, 0.125f}},
                 {{2000.0f, -3000.0f, 0.0f, 1.0f}, nullptr, {1024.0f, -1024.0f, 0.0f}}};
    for (const auto& c : cases) {
        master->light->params.colour = c.colour;
        master->set_coloranim(c.anim, 0);
        master->update_post(0);
        const vec3f got = spatial_object::aux_colour(master->aux_render_value);
        EXPECT_NEAR(got.x, c.aux.x, 1e-3f);
        EXPECT_NEAR(got.y, c.aux.y, 1e-3f);
        EXPECT_NEAR(got.z, c.aux.z, 1e-3f);
        EXPECT_EQ(master->aux_render_value & spatial_object::aux_base_bit, spatial_object::aux_base_bit)
            << "the render side's bit stays";
    }
    // A slave takes its master's channel fields as they are, whatever its own light shows.
    slave->master.set(master);
    slave->update_post(0);
    // A colour unlike the master's: if the slave used its own light, its value would now differ
    // from the one compared below.
    slave->light->params.colour = {0.1f, 0.1f, 0.1f, 1.0f};
    slave->update_post(0);
    EXPECT_EQ(slave->aux_render_value, master->aux_render_value);
    EXPECT_EQ(slave->update_mask(0) & 0x40u, 0x40u) << "a lit lamp that syncs asks for every frame";
}

// The first half saves every relation and reads it back; the second loads a record that ends
// before the relations, which must still succeed and leave them at values that name nothing.
TEST(lamp_record, theRelationsGoThroughTheConfigurationAndAnOlderRecordNamesNone) {
    lamp_params p;
    p.main_bone = str_shared("bulb");
    p.dark_bone = str_shared("bulb_dark");
    p.color_animator = str_shared("flicker");
    p.nearplane = 0.5f;
    p.backlight = true;
    p.backlight_ref = 17;
    p.master = 21;
    p.sync_color_to_aux = true;
    p.die_sound_type = 3;
    p.die_sound = str_shared("props\\glass_break");
    p.die_particle = str_shared("lamp_glass");
    storage_ref st =
        written([](archive_stream& w, const void* q) { static_cast<const lamp_params*>(q)->save(w); }, &p);
    lamp_params back;
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    ASSERT_TRUE(back.load(*r, "fixture"));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_STREQ(back.main_bone.c_str(), "bulb");
    EXPECT_STREQ(back.dark_bone.c_str(), "bulb_dark");
    EXPECT_STREQ(back.color_animator.c_str(), "flicker");
    EXPECT_FLOAT_EQ(back.nearplane, 0.5f);
    EXPECT_TRUE(back.backlight);
    EXPECT_EQ(back.backlight_ref, 17u);
    EXPECT_EQ(back.master, 21u);
    EXPECT_TRUE(back.sync_color_to_aux);
    EXPECT_EQ(back.die_sound_type, 3u);
    EXPECT_STREQ(back.die_sound.c_str(), "props\\glass_break");
    EXPECT_STREQ(back.die_particle.c_str(), "lamp_glass");
    // The keys up to the switch alone: no relations.
    storage_ref older(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(older.get(), archive_stream::flag_keyed);
        lamp_params q;
        // The same keys as a full record up to the switch, written from default parameters. The
        // loader has to accept the end of the record here as the absence of the later keys.
        io(*w, "light_type", q.type);
        io(*w, "light_range", q.range);
        io(*w, "light_cone", q.cone);
        io(*w, "light_color", io_color(q.color));
        io(*w, "light_texture", q.texture);
        io(*w, "light_faces", q.faces);
        io(*w, "light_sliced", q.sliced);
        io(*w, "initial_state", q.initial_state);
        w->finish();
    }
    lamp_params plain;
    ref_ptr<archive_stream> o = archive_reader_create({}, older->bytes(), older->content_length());
    ASSERT_TRUE(plain.load(*o, "fixture"));
    // 0xFFFF stands for no lamp named, so a record without the key cannot be mistaken for a link
    // to entity 0.
    EXPECT_EQ(plain.master, 0xFFFFu);
    EXPECT_EQ(plain.backlight_ref, 0xFFFFu);
    // A near plane below zero marks one that was not configured, which keeps it apart from a real
    // distance such as the 0.5 above.
    EXPECT_LT(plain.nearplane, 0.0f);
}

} // namespace
