#include "vs/blocks/triggers/entity_event_triggers.h"
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct buffer {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w{archive_writer_create(storage.get(), archive_stream::flag_keyed)};
    ref_ptr<archive_stream> reader() {
        w->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
};

std::vector<std::string> outputs_of(vs_block& b) {
    std::vector<std::string> out;
    b.enumerate_outputs(
        [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); }, &out);
    return out;
}
std::vector<std::string> inputs_of(vs_block& b) {
    std::vector<std::string> out;
    b.enumerate_inputs(
        [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); }, &out);
    return out;
}

// A stored hit record: the entity event keys, then the hit's own, the ranges as written.
void write_hit(archive_stream& w, float range_min, float range_max, const char* weapon_text,
               uint32_t weapon_id, bool old) {
    uint16_t zero = 0;
    io(w, "posx", zero);
    io(w, "posy", zero);
    bool t = true;
    io(w, "active", t);
    io(w, "player", t);
    uint8_t type = 2;
    io(w, "hit_type", type);
    str_shared bone("head");
    io(w, "bone", io_tagged(archive_string_kind::locator_str, bone));
    if (old) {
        str_shared text(weapon_text);
        io(w, "weapon_type", text);
    } else {
        io(w, "weapon_type", weapon_id);
    }
    io(w, "range_min", range_min);
    io(w, "range_max", range_max);
    bool fly = true;
    io(w, "fly_by", fly);
}

struct range_case {
    float stored;
    uint16_t held_as_max;
};

class hit_ranges : public ::testing::TestWithParam<range_case> {};

TEST_P(hit_ranges, fractionsOfAHundredAreHeldOnSixteenBits) {
    buffer b;
    write_hit(*b.w, 0.0f, GetParam().stored, nullptr, 7, false);
    trigger_hit hit;
    auto r = b.reader();
    hit.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(hit.range_max, GetParam().held_as_max);
    EXPECT_EQ(hit.range_min, 0);
    EXPECT_EQ(hit.hit_type, 2);
    EXPECT_EQ(hit.weapon_type, 7);
    EXPECT_TRUE(hit.fly_by);
    EXPECT_STREQ(hit.bone.c_str(), "head");
}

INSTANTIATE_TEST_SUITE_P(values, hit_ranges,
                         ::testing::Values(range_case{150.0f, 0xFFFF}, range_case{50.0f, 32768},
                                           range_case{100.0f, 0xFFFF}, range_case{0.0f, 0},
                                           range_case{-3.0f, 0}, range_case{25.0f, 16384},
                                           // Values that are no number keep the default.
                                           range_case{std::numeric_limits<float>::quiet_NaN(), 0xFFFF},
                                           range_case{std::numeric_limits<float>::infinity(), 0xFFFF}));

TEST(entity_event_triggers, oldFilesNameTheWeaponAsText) {
    struct weapon_case {
        const char* text;
        int32_t id;
    } const cases[] = {
        {"ak74", int32_t(make_clsid("WEAPON_ak74"))},
        {"", -1},
        {"a name longer than the buffer a weapon class name is built in, far longer", -1},
    };
    for (const weapon_case& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::log_recorder log;
        buffer b;
        write_hit(*b.w, 0.0f, 100.0f, c.text, 0, true);
        trigger_hit hit;
        auto r = b.reader();
        hit.load_props(*r, 7);
        EXPECT_FALSE(r->failed());
        EXPECT_EQ(hit.weapon_type, c.id);
        EXPECT_EQ(log.contains("does not fit a weapon name"), std::strlen(c.text) > 50);
    }
}

TEST(entity_event_triggers, listTheirPinsInTheStoredOrder) {
    using list = std::vector<std::string>;
    trigger_die die;
    trigger_use use;
    trigger_ameba_die ameba;
    trigger_velocity velocity;
    trigger_interest interest;
    trigger_attach_detach attach;
    EXPECT_EQ(outputs_of(die), (list{"Event", "target", "Initiator"}));
    EXPECT_EQ(outputs_of(use), (list{"Begin", "End", "target", "Initiator", "Can Use", "Cant Use"}));
    EXPECT_EQ(inputs_of(use), (list{"activate", "deactivate", "Blink On", "Blink Off"}));
    EXPECT_EQ(outputs_of(ameba), (list{"Death", "Suicide", "target"}));
    EXPECT_EQ(outputs_of(velocity), (list{"greater", "less", "entity"}));
    EXPECT_EQ(outputs_of(interest), (list{"Event", "who", "look at what"}));
    EXPECT_EQ(outputs_of(attach), (list{"target", "Attach", "Detach"}));
}

TEST(entity_event_triggers, theBombUseNamesItsPinsByArmingAndIsReadyOnceLoaded) {
    using list = std::vector<std::string>;
    trigger_use_bomb bomb;
    EXPECT_EQ(inputs_of(bomb), (list{"turn red", "turn green", "turn off"}));
    EXPECT_EQ(outputs_of(bomb), (list{"target", "initiator", "can use arm", "cant use arm", "can use disarm",
                                      "cant use disarm", "arming", "arming stop", "armed", "disarming",
                                      "disarming stop", "disarmed", "destroyed"}));
    // Input 0 is "turn red", and it reaches the bomb's own operation.
    std::vector<delegate*> in;
    bomb.enumerate_inputs(
        [](void* u, void* p, const char*) {
            static_cast<std::vector<delegate*>*>(u)->push_back(static_cast<delegate*>(p));
        },
        &in);
    in[0]->invoke();
    EXPECT_EQ(bomb.side, trigger_use_bomb::side_red);
    in[2]->invoke();
    EXPECT_EQ(bomb.side, trigger_use_bomb::side_off);

    EXPECT_FALSE(bomb.as_bomb()->bomb_ready());
    bomb.use_action = str_shared("arm");
    buffer b;
    bomb.save_props(*b.w);
    trigger_use_bomb back;
    auto r = b.reader();
    back.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_TRUE(back.as_bomb()->bomb_ready());
    EXPECT_EQ(back.as_bomb()->bomb_use_action(), str_shared("arm"));
    EXPECT_EQ(back.event_kind(), entity_event_kind::bomb);
}

TEST(entity_event_triggers, aSavedAllowEndChoosesTheOutputList) {
    trigger_on_use on_use;
    on_use.allow_end = false;
    buffer b;
    on_use.save_state(*b.w);
    trigger_on_use back;
    ASSERT_TRUE(back.allow_end);
    auto r = b.reader();
    back.load_state(*r);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(outputs_of(back), (std::vector<std::string>{"Event", "target", "Initiator"}));
}

TEST(entity_event_triggers, theUseStateKeepsItsThreeBits) {
    trigger_use use;
    use.need_end = 1;
    use.blink = 0;
    buffer b;
    use.save_state(*b.w);
    trigger_use back;
    auto r = b.reader();
    back.load_state(*r);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(back.need_end, 1);
    EXPECT_EQ(back.need_cant_use, 0);
    EXPECT_EQ(back.blink, 0);
}

TEST(entity_event_triggers, anInterestCloneSharesItsBone) {
    trigger_interest interest;
    interest.bone = str_shared("eye_bone_for_clone_test");
    interest.distance = 4.0f;
    const int32_t refs = interest.bone.entry()->count.load();
    block_factory_of<trigger_interest> f;
    std::unique_ptr<vs_block> copy(f.clone(&interest));
    auto& clone = *static_cast<trigger_interest*>(copy.get());
    EXPECT_EQ(clone.bone.entry(), interest.bone.entry());
    EXPECT_EQ(interest.bone.entry()->count.load(), refs + 1);
    EXPECT_EQ(clone.distance, 4.0f);
    copy.reset();
    EXPECT_EQ(interest.bone.entry()->count.load(), refs);
}

// An initiator counts while "player" allows the player, and only the named ones when
// "Initiator" names any.
TEST(entity_event_triggers, initiatorsCountByThePlayerSwitchAndTheNamedEntities) {
    struct thing : ref_object {};
    struct level final : vs_entities {
        weak_ref player;
        vs_entities* previous = vs_get_entities();
        level() { vs_set_entities(this); }
        ~level() { vs_set_entities(previous); }
        vs_owner* owner(uint16_t) override { return nullptr; }
        bool refused(uint16_t) override { return false; }
        weak_ref level_player() override { return player; }
    } lv;
    ref_ptr<thing> player{new thing}, npc{new thing};
    lv.player.set_object(player.get());
    weak_ref npc_ref;
    npc_ref.set_object(npc.get());
    // The hit trigger: with "player" the player alone, without it anyone.
    trigger_hit hit;
    EXPECT_TRUE(hit.accept_initiator(lv.player));
    EXPECT_FALSE(hit.accept_initiator(npc_ref)) << "an NPC's hit is no player's";
    EXPECT_FALSE(hit.accept_initiator(weak_ref())) << "nobody is no player";
    hit.player = false;
    EXPECT_TRUE(hit.accept_initiator(lv.player));
    EXPECT_TRUE(hit.accept_initiator(npc_ref));
    vs_test::entity_ref_block names_npc;
    names_npc.entity = npc_ref;
    hit.initiator.push(&names_npc.in);
    EXPECT_FALSE(hit.accept_initiator(lv.player));
    EXPECT_TRUE(hit.accept_initiator(npc_ref));
    // The other entity triggers keep their own rule: "player" off refuses the player.
    trigger_die die;
    EXPECT_TRUE(die.accept_initiator(npc_ref));
    die.player = false;
    EXPECT_FALSE(die.accept_initiator(lv.player));
    vs_test::entity_ref_block names_player;
    names_player.entity = lv.player;
    die.player = true;
    die.initiator.push(&names_player.in);
    EXPECT_TRUE(die.accept_initiator(lv.player));
    EXPECT_FALSE(die.accept_initiator(npc_ref));
}

// A hit passes the trigger's filters in turn; each case changes one thing of a hit that passes.
TEST(entity_event_triggers, aHitFiresOnlyThroughEveryFilter) {
    struct thing : ref_object {};
    struct level final : vs_entities {
        weak_ref player;
        vs_entities* previous = vs_get_entities();
        level() { vs_set_entities(this); }
        ~level() { vs_set_entities(previous); }
        vs_owner* owner(uint16_t) override { return nullptr; }
        bool refused(uint16_t) override { return false; }
        weak_ref level_player() override { return player; }
        uint16_t bone_id(const weak_ref&, const str_shared& name) override {
            return name == str_shared("head") ? 7 : 0xFFFF;
        }
    } lv;
    ref_ptr<thing> player{new thing}, npc{new thing}, board{new thing};
    lv.player.set_object(player.get());
    weak_ref npc_ref, board_ref;
    npc_ref.set_object(npc.get());
    board_ref.set_object(board.get());
    const uint32_t duplet = make_clsid("WEAPON_DUPLET");
    struct hit_case {
        const char* what;
        float range_max;
        float power;
        int32_t weapon_type;
        const char* weapon;
        bool trigger_fly_by, fly_by_event;
        const char* bone;
        uint16_t hit_bone;
        bool by_npc;
        uint8_t hit_type;
        bool fires;
    };
    const int32_t any = -1;
    const hit_case cases[] = {
        {"a plain hit", 100, 60, any, "WEAPON_AK", false, false, "", 3, false, 2, true},
        {"no upper bound above 100", 150, 90000, any, "WEAPON_AK", false, false, "", 3, false, 2, true},
        {"above the upper bound", 50, 60, any, "WEAPON_AK", false, false, "", 3, false, 2, false},
        {"at the upper bound", 50, 49.99f, any, "WEAPON_AK", false, false, "", 3, false, 2, true},
        {"the exact weapon", 100, 60, int32_t(duplet), "WEAPON_DUPLET", false, false, "", 3, false, 2, true},
        {"two barrels", 100, 60, int32_t(duplet), "WEAPON_DUPLET_2B", false, false, "", 3, false, 2, true},
        {"three barrels", 100, 60, int32_t(duplet), "WEAPON_DUPLET_3B", false, false, "", 3, false, 2, true},
        {"four barrels", 100, 60, int32_t(duplet), "WEAPON_DUPLET_4B", false, false, "", 3, false, 2, true},
        {"another weapon", 100, 60, int32_t(duplet), "WEAPON_AK", false, false, "", 3, false, 2, false},
        {"a barrel form asked exactly", 100, 60, int32_t(make_clsid("WEAPON_DUPLET_2B")), "WEAPON_DUPLET_3B",
         false, false, "", 3, false, 2, false},
        {"a fly-by for a hit trigger", 100, 60, any, "WEAPON_AK", false, true, "", 3, false, 2, false},
        {"a hit for a fly-by trigger", 100, 60, any, "WEAPON_AK", true, false, "", 3, false, 2, false},
        {"a fly-by for a fly-by trigger", 100, 60, any, "WEAPON_AK", true, true, "", 3, false, 2, true},
        {"the named bone", 100, 60, any, "WEAPON_AK", false, false, "head", 7, false, 2, true},
        {"another bone", 100, 60, any, "WEAPON_AK", false, false, "head", 3, false, 2, false},
        {"a bone the model lacks", 100, 60, any, "WEAPON_AK", false, false, "tail", 3, false, 2, true},
        {"a hit on no bone", 100, 60, any, "WEAPON_AK", false, false, "head", 0xFFFF, false, 2, true},
        {"an NPC's hit", 100, 60, any, "WEAPON_AK", false, false, "", 3, true, 2, false},
        {"another hit type", 100, 60, any, "WEAPON_AK", false, false, "", 3, false, 4, false},
    };
    for (const hit_case& c : cases) {
        trigger_hit t;
        buffer b;
        write_hit(*b.w, 0, c.range_max, nullptr, uint32_t(c.weapon_type), false);
        t.load_props(*b.reader(), 20);
        t.fly_by = c.trigger_fly_by;
        t.bone = str_shared(c.bone);
        vs_test::fan_block sink;
        t.event.push(&sink.in[0]);
        hit_desc h;
        h.initiator = c.by_npc ? npc_ref : lv.player;
        h.power = c.power;
        h.type = c.hit_type;
        h.bone = c.hit_bone;
        h.source_class = make_clsid(c.weapon);
        t.entity_hit(board_ref, h, c.fly_by_event);
        EXPECT_EQ(sink.hits[0], c.fires ? 1 : 0) << c.what;
    }
    trigger_hit any_type;
    any_type.hit_type = 255;
    hit_desc h;
    h.initiator = lv.player;
    h.type = 9;
    EXPECT_TRUE(any_type.accepts_hit(board_ref, h, false)) << "255 takes every hit type";
    any_type.deactivate();
    any_type.defer_unlink();
    EXPECT_FALSE(any_type.accepts_hit(board_ref, h, false)) << "a trigger that is not on hears none";
}

TEST(entity_event_triggers, aDeathFiresOnTheNextFrameUnlessTheBlockGoesFirst) {
    vs_test::call_lists lists;
    vs_test::fan_block sink;
    {
        trigger_die die;
        die.event.push(&sink.in[0]);
        die.signal_begin({});
        EXPECT_EQ(sink.hits[0], 0);
        // A death heard while on fires even when the trigger went off meanwhile.
        die.deactivate();
        lists.run(vs_call_lists::frame_list);
        EXPECT_EQ(sink.hits[0], 1);
        die.signal_begin({});
    }
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(sink.hits[0], 1);
}

} // namespace
