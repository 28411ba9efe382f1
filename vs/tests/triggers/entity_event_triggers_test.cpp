/*
 * Checks the entity event triggers: how their records load, which pins they list, and when hits,
 * deaths, uses, bomb events and speeds make them fire. Records are written into a buffer by hand
 * or by save_props and read back under a chosen version number. For behaviour, small fakes replace
 * the global entities or trigger sources in their constructors and restore them in their
 * destructors, and a fan_block counts how often each wired output fired. A fake has to be alive
 * before a trigger starts and until it is gone, because triggers join and leave the fake's
 * listener lists.
 */
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <string>
#include <vector>

namespace {

// One record written and then read back from the same memory. The storage is declared before the
// writer because the writer is built on it and members are initialised in declaration order.
struct buffer {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w{archive_writer_create(storage.get(), archive_stream::flag_keyed)};
    // Finishes the writer before the bytes are taken, so all writing has to be done by then. The
    // reader works from the storage's bytes, and the tests keep the buffer alive while they read.
    ref_ptr<archive_stream> reader() {
        w->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
};

// Lists the output names in the order the block enumerates them. The lambda captures nothing so
// that it can serve as a plain function pointer; the result vector travels through the user
// argument instead.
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
    // Both switches are stored as on, so a loaded trigger listens and wants the player as the
    // initiator unless a test changes that afterwards.
    bool t = true;
    io(w, "active", t);
    io(w, "player", t);
    uint8_t type = 2;
    io(w, "hit_type", type);
    str_shared bone("head");
    io(w, "bone", io_tagged(archive_string_kind::locator_str, bone));
    // The same key holds text in the old form and a 32-bit number in the new one. The caller must
    // load with a version that matches: 7 goes with the text here, 20 with the number. weapon_text
    // is read in the old form only and may otherwise be null.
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

// A bound as stored, on a scale to 100, and the 16-bit value expected in memory.
struct range_case {
    float stored;
    uint16_t held_as_max;
};

class hit_ranges : public ::testing::TestWithParam<range_case> {};

// Besides the range, the neighbouring fields are checked, since a bound read with the wrong width
// or key would disturb what follows it.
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

// The value is stored / 100 * 65535, rounded and clamped. 25 gives 16383.75 and is held as 16384;
// 50 gives 32767.5 and is held as 32768, where cutting off the fraction would give 32767. 150 is
// clamped to 65535 and -3 to 0.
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
        // Created anew for each case and before the load, so a warning from one case cannot
        // satisfy the check of another.
        test_support::log_recorder log;
        buffer b;
        write_hit(*b.w, 0.0f, 100.0f, c.text, 0, true);
        trigger_hit hit;
        auto r = b.reader();
        hit.load_props(*r, 7);
        EXPECT_FALSE(r->failed());
        EXPECT_EQ(hit.weapon_type, c.id);
        // The limit of 50 just tells the cases apart: the texts are 4, 0 and 73 characters long,
        // so the warning is expected for the last one alone. An empty text gives -1 silently.
        EXPECT_EQ(log.contains("does not fit a weapon name"), std::strlen(c.text) > 50);
    }
}

// The comparison covers names and positions together, so renaming, adding or moving a pin in one
// of these blocks fails here.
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
    // The enumeration hands out the address of each pin as void. For inputs that is a delegate, so
    // the cast allows the test to invoke a pin by its position and not by a member name.
    bomb.enumerate_inputs(
        [](void* u, void* p, const char*) {
            static_cast<std::vector<delegate*>*>(u)->push_back(static_cast<delegate*>(p));
        },
        &in);
    in[0]->invoke();
    EXPECT_EQ(bomb.user_team, trigger_use_bomb::side_red);
    // Position 2 is "turn off". The invocation before it left the side red, so the change to off
    // can be seen.
    in[2]->invoke();
    EXPECT_EQ(bomb.user_team, trigger_use_bomb::side_off);

    // A bomb trigger that has not loaded its properties is not ready, even though its pins already
    // work. load_props below is what makes the second trigger ready.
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
    // Establishes that a fresh trigger has the switch on, so the false seen later can only have
    // come from the saved state.
    ASSERT_TRUE(back.allow_end);
    auto r = b.reader();
    back.load_state(*r);
    EXPECT_FALSE(r->failed());
    // With the switch off the list has a single "Event" and no "End". Since the pin list depends
    // on this field, the state has to be loaded before the outputs are enumerated.
    EXPECT_EQ(outputs_of(back), (std::vector<std::string>{"Event", "target", "Initiator"}));
}

TEST(entity_event_triggers, theUseStateKeepsItsThreeBits) {
    trigger_use use;
    // One bit is on and the other two are expected off, so a bit read back into the wrong place
    // would show.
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
    // An unusual text, so that other holders of the same shared string do not disturb the count
    // compared below.
    interest.bone = str_shared("eye_bone_for_clone_test");
    interest.distance = 4.0f;
    // Read before cloning. The clone must add exactly one reference to the same entry, and
    // destroying it must take that one back; a copied pointer without its reference would end one
    // too low.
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
    // Supplies the level's player and nothing else. It installs itself in the constructor, so lv
    // has to be declared before the triggers that ask for the player.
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
    // Once an initiator is named, the name decides: the player, accepted two checks earlier, is
    // now refused and the NPC passes.
    hit.initiator.push(&names_npc.in);
    EXPECT_FALSE(hit.accept_initiator(lv.player));
    EXPECT_TRUE(hit.accept_initiator(npc_ref));
    // The other entity triggers keep their own rule: "player" off refuses the player.
    trigger_die die;
    // With the same default switch the hit trigger refused this NPC. For the death trigger the
    // switch concerns the player alone, so others pass while it is on.
    EXPECT_TRUE(die.accept_initiator(npc_ref));
    die.player = false;
    EXPECT_FALSE(die.accept_initiator(lv.player));
    vs_test::entity_ref_block names_player;
    names_player.entity = lv.player;
    // Switched back on before the player is named, so the two checks that follow test the name and
    // not the switch.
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
        // The model has a single bone, "head", with id 7. Any other name gives 0xFFFF, which means
        // there is no such bone.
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
    // Columns in order: the trigger's upper bound, the hit's power, the weapon asked for, the
    // weapon used, fly-by on the trigger and on the event, the bone asked for, the bone hit, who
    // hit, the hit type and whether the trigger fires.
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
    // An upper bound of 100 or more is held as 0xFFFF and then sets no limit, so a power of 90000
    // passes with 150. Asking for the plain duplet also takes its _2B, _3B and _4B forms, but
    // asking for the _2B form does not take _3B. The bone filter lets a hit through when the model
    // lacks the named bone or when the hit has none.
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
        // Written and loaded instead of assigned, so that the bound goes through the same 16-bit
        // conversion as a stored one. A weapon of -1 survives the trip as an unsigned value and
        // comes back as -1.
        write_hit(*b.w, 0, c.range_max, nullptr, uint32_t(c.weapon_type), false);
        t.load_props(*b.reader(), 20);
        // The record stores fly-by as on and the bone as "head", so both have to be replaced after
        // the load with what the case asks for.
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
    // A type that none of the cases above uses, so 255 is shown to work as a wildcard and not as
    // one more matching value.
    h.type = 9;
    EXPECT_TRUE(any_type.accepts_hit(board_ref, h, false)) << "255 takes every hit type";
    any_type.deactivate();
    any_type.defer_unlink();
    EXPECT_FALSE(any_type.accepts_hit(board_ref, h, false)) << "a trigger that is not on hears none";
}

TEST(entity_event_triggers, aDeathFiresOnTheNextFrameUnlessTheBlockGoesFirst) {
    // Deferred calls gather in these lists and run when the test says so, which stands for the
    // next frame. The lists and the sink are declared outside the block's scope because they are
    // used after it is destroyed.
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
        // Queues a second death and then lets the trigger die at the end of the scope. The run
        // that follows must not reach the destroyed block, and the count stays at 1.
        die.signal_begin({});
    }
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(sink.hits[0], 1);
}

// The game's side of the use triggers: entities' use listener lists, player slots with their
// teams and multiplayer classes, the siege bombs.
struct use_sources final : vs_trigger_sources {
    // Keyed by the ref_counted address of the entity, while tests look entries up by the object
    // pointer, so the two have to be the same address. Looking up an unknown entity creates an
    // empty list.
    std::map<const void*, std::vector<vs_use_listener*>> lists;
    std::map<const void*, uint8_t> teams; // an entry is a player slot
    std::map<const void*, int32_t> classes;
    std::vector<const void*> bombs;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    use_sources() { vs_set_trigger_sources(this); }
    ~use_sources() { vs_set_trigger_sources(previous); }

    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    void add_use_listener(const weak_ref& e, vs_use_listener* l) override {
        auto& v = lists[e.get<ref_counted>()];
        // A listener already in the list is not added again, so one removal is enough to take it
        // out.
        if (std::find(v.begin(), v.end(), l) == v.end()) v.push_back(l);
    }
    void remove_use_listener(const weak_ref& e, vs_use_listener* l) override {
        std::erase(lists[e.get<ref_counted>()], l);
    }
    bool counts_for_teams(const weak_ref& e) override { return teams.count(e.get<ref_counted>()) != 0; }
    uint8_t team_of(const weak_ref& e) override {
        auto it = teams.find(e.get<ref_counted>());
        return it == teams.end() ? 0 : it->second;
    }
    // Without an entry the class is -1, a value that no 8-bit class in a trigger's list can equal.
    int32_t mp_class_of(const weak_ref& e) override {
        auto it = classes.find(e.get<ref_counted>());
        return it == classes.end() ? -1 : it->second;
    }
    bool is_siege_bomb(const weak_ref& e) override {
        return std::find(bombs.begin(), bombs.end(), e.get<ref_counted>()) != bombs.end();
    }
};

// The setup shared by the use tests. src comes first, so the fake is installed before the other
// members are built and removed after they are gone. A trigger declared after the world is
// destroyed before it and can still leave its lists.
struct use_world {
    struct thing : ref_object {};
    use_sources src;
    ref_ptr<thing> board{new thing}, player{new thing}, npc{new thing};
    weak_ref board_ref, player_ref, npc_ref;
    vs_test::entity_ref_block names_board, names_npc;
    use_world() {
        board_ref.set_object(board.get());
        player_ref.set_object(player.get());
        npc_ref.set_object(npc.get());
        names_board.entity = board_ref;
        names_npc.entity = npc_ref;
    }
};

// Who may use the target: the target standing in for its own user only while no class is asked
// for; a live user by the initiator test and its class; nobody only while "Initiator" names none.
TEST(use_triggers, theUserTestWeighsTheTargetItselfTheClassesAndTheInitiators) {
    use_world w;
    w.src.classes[w.player.get()] = 3;
    // The roles are resolved inside the loop: self becomes the target itself and nobody an empty
    // reference.
    enum who { self, player, nobody, npc };
    struct user_case {
        const char* what;
        who user;
        std::vector<uint8_t> classes;
        bool initiator_names_npc;
        bool on;
        bool accepted;
    } const cases[] = {
        {"the target as its own user", self, {}, false, true, true},
        {"the target as its own user with classes", self, {3}, false, true, false},
        {"the player without classes", player, {}, false, true, true},
        {"the player of an asked class", player, {1, 3}, false, true, true},
        {"the player of another class", player, {1, 2}, false, true, false},
        {"the player while another is named", player, {}, true, true, false},
        {"the named initiator", npc, {}, true, true, true},
        {"an NPC holds no class", npc, {3}, false, true, false},
        {"nobody, nobody named", nobody, {}, false, true, true},
        {"nobody, an initiator named", nobody, {}, true, true, false},
        {"nobody, classes asked", nobody, {3}, false, true, false},
        {"off", player, {}, false, false, false},
    };
    for (const user_case& c : cases) {
        SCOPED_TRACE(c.what);
        trigger_use use;
        use.target.push(&w.names_board.in);
        if (c.initiator_names_npc) use.initiator.push(&w.names_npc.in);
        for (uint8_t k : c.classes)
            use.mp_classes.push_back(k);
        if (!c.on) use.deactivate();
        const weak_ref user = c.user == self     ? w.board_ref
                              : c.user == player ? w.player_ref
                              : c.user == npc    ? w.npc_ref
                                                 : weak_ref();
        EXPECT_EQ(use.accept_user(user), c.accepted);
    }
}

// "user_team" 0 lets anyone near; a team lets only users whose slot plays it.
TEST(use_triggers, aTeamOnlyAdmitsUsersWhoseSlotPlaysIt) {
    use_world w;
    struct team_case {
        uint8_t user_team;
        // -1 leaves the user out of the team map, which differs from an entry of 0: the first is
        // no player slot, the second a slot on no side. A trigger asking for a team refuses both.
        int slot_team; // -1: no slot
        bool allowed;
    } const cases[] = {{0, -1, true}, {0, 2, true},   {1, 1, true},
                       {1, 2, false}, {1, -1, false}, {2, 0, false}};
    for (const team_case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.user_team) << " against " << c.slot_team);
        w.src.teams.clear();
        if (c.slot_team >= 0) w.src.teams[w.player.get()] = uint8_t(c.slot_team);
        trigger_use use;
        use.user_team = c.user_team;
        EXPECT_EQ(use.use_allowed_for(w.player_ref), c.allowed);
    }
}

// The reports pair up: "Can Use" once until a "Cant Use", "End" only after a "Begin" unless
// check_need_end is clear; deactivating fires what is owed, the target standing in as the user.
TEST(use_triggers, theReportsPairUpAndDeactivatingSettlesWhatIsOwed) {
    use_world w;
    // The counts build up over the test: two "Can Use" calls give 1, two "Cant Use" calls give 1,
    // and a third "Can Use" gives 2, which leaves one "Cant Use" owed when the trigger is
    // deactivated.
    vs_test::fan_block sink; // in-0 counts "Can Use" and "Begin", in-1 "Cant Use" and "End"
    trigger_use use;
    use.target.push(&w.names_board.in);
    use.can_use.push(&sink.in[0]);
    use.cant_use.push(&sink.in[1]);
    use.use_possible(w.player_ref);
    use.use_possible(w.player_ref);
    EXPECT_EQ(sink.hits[0], 1) << "a second Can Use before a Cant Use";
    use.use_impossible(w.player_ref);
    use.use_impossible(w.player_ref);
    EXPECT_EQ(sink.hits[1], 1);
    use.use_possible(w.player_ref);
    EXPECT_EQ(sink.hits[0], 2);

    vs_test::fan_block uses;
    use.event.push(&uses.in[0]);
    use.end.push(&uses.in[1]);
    // Comes before any begin, so need_end is not set and the call is dropped without firing.
    use.use_end(w.player_ref);
    EXPECT_EQ(uses.hits[1], 0) << "an End without its Begin";
    use.use_begin(w.player_ref);
    EXPECT_EQ(uses.hits[0], 1);
    EXPECT_EQ(use.need_end, 1);
    // Both are owed now: deactivating fires them.
    use.deactivate();
    EXPECT_EQ(uses.hits[1], 1);
    EXPECT_EQ(sink.hits[1], 2);
    EXPECT_EQ(use.need_end, 0);
    EXPECT_EQ(use.need_cant_use, 0);

    // A separate trigger with the check turned off. The same call that was dropped above now fires
    // straight away.
    trigger_use loose;
    loose.check_need_end = 0;
    vs_test::fan_block ends;
    loose.end.push(&ends.in[1]);
    loose.use_end(w.player_ref);
    EXPECT_EQ(ends.hits[1], 1) << "check_need_end clear: an End without a Begin";
}

// Linking puts the trigger into each target's use list once; unlinking and dying take it out.
TEST(use_triggers, linkingJoinsEachTargetsUseListOnce) {
    use_world w;
    // The reference remains valid although other entities are looked up later, because inserting
    // into a std::map does not move its existing entries.
    auto& list = w.src.lists[w.board.get()];
    {
        trigger_use use;
        // The same target is linked twice and the trigger started twice, yet one entry is
        // expected. The fake's add_use_listener also passes over a listener that it already holds.
        use.target.push(&w.names_board.in);
        use.target.push(&w.names_board.in);
        use.start();
        use.start();
        ASSERT_EQ(list.size(), 1u);
        // The cast matters: a base class may lie at another address than the trigger itself, and
        // the list holds the listener's address.
        EXPECT_EQ(list[0], static_cast<vs_use_listener*>(&use));
        EXPECT_TRUE(w.src.lists[w.npc.get()].empty());
        use.stop();
        EXPECT_TRUE(list.empty());
        // Started again without a stop, so that the destructor at the end of the scope has an
        // entry to remove.
        use.start();
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the entity's list";
}

// The speed lists of the entities the velocity trigger watches.
struct speed_sources final : vs_trigger_sources {
    std::map<const void*, std::vector<vs_speed_listener*>> lists;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    speed_sources() { vs_set_trigger_sources(this); }
    ~speed_sources() { vs_set_trigger_sources(previous); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    bool add_speed_listener(const weak_ref& e, vs_speed_listener* l) override {
        auto& v = lists[e.get<ref_counted>()];
        if (std::find(v.begin(), v.end(), l) == v.end()) v.push_back(l);
        return true;
    }
    void remove_speed_listener(const weak_ref& e, vs_speed_listener* l) override {
        std::erase(lists[e.get<ref_counted>()], l);
    }
    void report(const void* e, float speed) {
        // Goes over a copy, so a listener that joins or leaves during on_speed cannot invalidate
        // the loop.
        const std::vector<vs_speed_listener*> copy = lists[e];
        for (vs_speed_listener* l : copy)
            l->on_speed(speed);
    }
};

// The first report fires whichever side it is on, even standing still; later ones only when the
// side changes; a threshold speed counts as "less". Stopping leaves the list, and a new start
// forgets the last side.
TEST(velocity_trigger, firesTheFirstReportThenOnlyChangesOfSide) {
    struct thing : ref_object {};
    speed_sources src;
    ref_ptr<thing> crate{new thing}, other{new thing};
    weak_ref crate_ref, other_ref;
    crate_ref.set_object(crate.get());
    other_ref.set_object(other.get());
    vs_test::entity_ref_block names_crate;
    names_crate.entity = crate_ref;
    vs_test::fan_block sink; // 0 "greater", 1 "less"
    {
        trigger_velocity v;
        v.velocity = 0.5f;
        v.greater.push(&sink.in[0]);
        v.less.push(&sink.in[1]);
        v.entity_pin.push(&names_crate.in);
        // Watched in addition to the entity named through the pin, which is why both lists hold
        // one listener after the start.
        v.entity.link = other_ref; // the property's entity joins too
        v.start();
        ASSERT_EQ(src.lists[crate.get()].size(), 1u);
        ASSERT_EQ(src.lists[other.get()].size(), 1u);
        struct step {
            float speed;
            int greater, less; // the counts after the report
        };
        // With the threshold at 0.5, the first report of 0.0 fires "less", and 0.2 and 0.5 stay on
        // that side. 0.6 changes to "greater" and 0.4 back again. NAN fires nothing and leaves the
        // side as it was, so 0.9 then counts as a change from "less".
        const step steps[] = {{0.0f, 0, 1}, {0.2f, 0, 1}, {0.5f, 0, 1}, {0.6f, 1, 1},
                              {3.0f, 1, 1}, {0.4f, 1, 2}, {NAN, 1, 2},  {0.9f, 2, 2}};
        for (const step& s : steps) {
            src.report(crate.get(), s.speed);
            EXPECT_EQ(sink.hits[0], s.greater) << s.speed;
            EXPECT_EQ(sink.hits[1], s.less) << s.speed;
        }
        v.stop();
        EXPECT_TRUE(src.lists[crate.get()].empty());
        EXPECT_TRUE(src.lists[other.get()].empty());
        // The last side before the stop was "greater", so another 0.9 would be silent. It fires
        // here because starting again clears the remembered side.
        v.start();
        src.report(crate.get(), 0.9f);
        EXPECT_EQ(sink.hits[0], 3) << "a new start has no side yet";
    }
    EXPECT_TRUE(src.lists[crate.get()].empty()) << "a dead trigger left in the entity's list";
}

// The team and reloading keys are read, and version 19 and earlier keep the classes as 32-bit
// values; the bomb's use reads neither key and starts on no side, usable while reloading.
TEST(use_triggers, thePropertiesKeepTheTeamAndOldClassesLoadAsBytes) {
    trigger_use use;
    use.user_team = 2;
    use.in_reloading = 1;
    {
        buffer b;
        use.save_props(*b.w);
        trigger_use back;
        auto r = b.reader();
        back.load_props(*r, 20);
        EXPECT_FALSE(r->failed());
        EXPECT_EQ(back.user_team, 2);
        EXPECT_EQ(back.in_reloading, 1);
    }
    {
        buffer b;
        // Writes the part of the record that a use trigger shares with the plain entity event. The
        // use trigger's own keys follow by hand, since save_props of the current block would not
        // produce the 32-bit class list.
        trigger_entity_event plain(true, entity_event_kind::use);
        plain.save_props(*b.w);
        const float dist = 3.0f, blink = 5.0f;
        io(*b.w, "usage_distance", dist);
        str_shared action("act");
        io(*b.w, "use_action", io_tagged(archive_string_kind::choose, action));
        vec2f off{0, 0};
        io(*b.w, "use_offset", off);
        io(*b.w, "blink_distance", blink);
        // All flags off. check_need_end is read from this byte, which is why it is expected to be
        // 0 after the load.
        uint8_t bits = 0;
        io(*b.w, "flags8", io_bits8(bits));
        uint8_t team = 1;
        io(*b.w, "user_team", team);
        bool reload = false;
        io(*b.w, "in_reloading", reload);
        u_vector<uint32_t> wide;
        // 0x104 is 260 and does not fit into a byte. The load keeps the low eight bits, which
        // gives 4, while 7 passes unchanged.
        wide.push_back(0x104);
        wide.push_back(7);
        io(*b.w, "mp_classes", wide);
        trigger_use back;
        auto r = b.reader();
        // The version has to be 19 or lower here, to match the 32-bit class list written above.
        back.load_props(*r, 19);
        EXPECT_FALSE(r->failed());
        ASSERT_EQ(back.mp_classes.size(), 2u);
        EXPECT_EQ(back.mp_classes[0], 4);
        EXPECT_EQ(back.mp_classes[1], 7);
        EXPECT_EQ(back.user_team, 1);
        EXPECT_EQ(back.check_need_end, 0);
    }
    trigger_use_bomb bomb;
    bomb.turn_green();
    buffer b;
    bomb.save_props(*b.w);
    trigger_use_bomb back;
    // Set to a side beforehand, so the 0 expected after the load shows that loading the properties
    // resets it and does not merely leave a fresh value alone.
    back.user_team = 2;
    auto r = b.reader();
    back.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(back.user_team, 0);
    EXPECT_EQ(back.in_reloading, 1);
    // The side it was turned to travels in the saved state.
    buffer s;
    // The properties lose the side that turn_green() chose, but the state carries it, so after
    // both loads the trigger is on side 2 again.
    bomb.save_state(*s.w);
    auto rs = s.reader();
    back.load_state(*rs);
    EXPECT_FALSE(rs->failed());
    EXPECT_EQ(back.user_team, 2);
}

// A bomb's use trigger on no side ignores every bomb event; turned red, arming is for red users and
// disarming for the others with a slot; it takes only a siege bomb.
TEST(use_triggers, theBombsUseHearsNothingOnNoSideAndArmsForItsOwnTeam) {
    use_world w;
    // The player is on red and the NPC on green. The board gets no entry, which later makes it the
    // user without a slot.
    w.src.teams[w.player.get()] = 1;
    w.src.teams[w.npc.get()] = 2;
    trigger_use_bomb bomb;
    vs_test::fan_block arm, disarm;
    // Four different outputs share this input, so a single count of 0 shows that begin, can use,
    // armed and destroyed all stayed silent.
    bomb.event.push(&arm.in[0]);
    bomb.end.push(&arm.in[1]);
    bomb.can_use.push(&arm.in[0]);
    bomb.armed.push(&arm.in[0]);
    bomb.destroyed.push(&arm.in[0]);
    bomb.disarming.push(&disarm.in[0]);
    bomb.can_use_disarm.push(&disarm.in[1]);
    bomb.bomb_begin(w.player_ref, trigger_use_bomb::mode_arm);
    bomb.bomb_can_use(w.player_ref, trigger_use_bomb::mode_arm);
    bomb.bomb_done(w.player_ref, true);
    bomb.bomb_destroyed(w.player_ref, true);
    EXPECT_EQ(arm.hits[0], 0) << "team 0 heard a bomb event";
    EXPECT_FALSE(bomb.bomb_may_use(w.player_ref, trigger_use_bomb::mode_arm, false));
    bomb.turn_red();
    bomb.bomb_begin(w.player_ref, trigger_use_bomb::mode_arm);
    EXPECT_EQ(arm.hits[0], 1);
    bomb.bomb_end(w.player_ref, trigger_use_bomb::mode_arm);
    EXPECT_EQ(arm.hits[1], 1);
    bomb.bomb_begin(w.npc_ref, trigger_use_bomb::mode_disarm);
    bomb.bomb_can_use(w.npc_ref, trigger_use_bomb::mode_disarm);
    // Repeated on purpose: "can use disarm" is reported once until it is withdrawn, so its count
    // stays at 1.
    bomb.bomb_can_use(w.npc_ref, trigger_use_bomb::mode_disarm);
    EXPECT_EQ(disarm.hits[0], 1);
    EXPECT_EQ(disarm.hits[1], 1);
    struct may_case {
        const weak_ref* user;
        uint8_t mode;
        bool need_initiator, may;
    } const cases[] = {{&w.player_ref, trigger_use_bomb::mode_arm, false, true},
                       {&w.player_ref, trigger_use_bomb::mode_disarm, false, false},
                       {&w.npc_ref, trigger_use_bomb::mode_arm, false, false},
                       {&w.npc_ref, trigger_use_bomb::mode_disarm, false, true},
                       {&w.board_ref, trigger_use_bomb::mode_disarm, false, false},
                       {&w.player_ref, trigger_use_bomb::mode_arm, true, false}};
    for (const may_case& c : cases)
        EXPECT_EQ(bomb.bomb_may_use(*c.user, c.mode, c.need_initiator), c.may)
            << int(c.mode) << " " << c.need_initiator;

    test_support::log_recorder log;
    trigger_use_bomb on_board;
    on_board.target.push(&w.names_board.in);
    // The board is not in the bombs list, so the link is refused and logged, and the trigger must
    // not appear in the board's use list.
    on_board.start();
    EXPECT_TRUE(log.contains("only 'siege_bomb' can be linked to"));
    EXPECT_TRUE(w.src.lists[w.board.get()].empty());
}

} // namespace
