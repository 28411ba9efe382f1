// A thinking brain's breathing: the event health picks against the class thresholds, started only
// in danger, never over another sound, and stopped once out of danger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"

namespace brain_breath_test {

// Adds nothing to ref_object; it gives the NPC's reference to itself an object to point at.
struct body : ref_object {};

// A scheme player that plays what it is asked at once and remembers the calls.
struct breather final : ai_npc {
    body self;
    std::string playing; // empty: silent
    std::vector<std::string> calls;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        // The interface asks a const NPC, while a weak reference is set from a pointer to a
        // non-const object, hence the cast.
        r.set_object(const_cast<body*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return {0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 1000; }
    // A null event asks whether anything plays at all; a named one asks for exactly that event.
    // The brain needs both answers to tell silence, its own breath and another sound apart.
    bool ai_scheme_playing(const char* event) const override {
        return event ? playing == event : !playing.empty();
    }
    // The new event replaces the old one at once, without a stop in the log. A volume other than 1
    // adds "quiet" to the logged call, which no row expects, so a breath at another volume would
    // fail the comparison.
    bool ai_scheme_play(const str_shared& scheme, const char* event, float volume) override {
        calls.push_back(std::string("play ") + scheme.c_str() + " " + event +
                        (volume == 1.0f ? "" : " quiet"));
        playing = event;
        return true;
    }
    void ai_scheme_stop_all() override {
        calls.push_back("stop");
        playing.clear();
    }
};

TEST(brain_breath, healthPicksTheBreathAgainstDescendingThresholds) {
    // The number of the breath is the count of thresholds the level does not exceed. Equality
    // counts against the health: 80.01 gives breath_0 but 80.0 gives breath_1, and 20.0 reaches
    // all four for breath_4. A level below zero stays at breath_4.
    const float t[4] = {80.0f, 60.0f, 40.0f, 20.0f};
    struct row {
        float level;
        const char* event;
    } rows[] = {{100.0f, "breath_0"}, {80.01f, "breath_0"}, {80.0f, "breath_1"}, {60.0f, "breath_2"},
                {40.5f, "breath_2"},  {20.0f, "breath_4"},  {21.0f, "breath_3"}, {-5.0f, "breath_4"}};
    for (const row& r : rows)
        EXPECT_STREQ(ai_brain_unit::breath_event_for(r.level, t), r.event) << r.level;
}

TEST(brain_breath, breathesOnlyInDangerOverSilenceOrBreathAndStopsAfter) {
    // With these thresholds a level of 70 asks for breath_1 and one of 10 for breath_4, which
    // explains the events in the rows.
    const float t[4] = {80.0f, 60.0f, 40.0f, 20.0f};
    struct row {
        const char* name;
        const char* scheme; // the brain's set ("" none)
        uint8_t mode;       // 0 free, 1 alert, 2 danger
        const char* before; // what plays first ("" silent)
        float level;
        const char* call; // what the brain asks ("" nothing)
        const char* after;
    } rows[] = {
        {"danger in silence starts its breath", "npc", 2, "", 70.0f, "play npc breath_1", "breath_1"},
        {"the breath comes from the brain's own set", "npc_heavy", 2, "", 70.0f, "play npc_heavy breath_1",
         "breath_1"},
        {"without a set nothing is breathed", "", 2, "", 70.0f, "", ""},
        {"the same breath is not restarted", "npc", 2, "breath_1", 70.0f, "", "breath_1"},
        {"a lower health changes the breath", "npc", 2, "breath_1", 10.0f, "play npc breath_4", "breath_4"},
        {"another sound is not talked over", "npc", 2, "hello", 70.0f, "", "hello"},
        {"out of danger the breath stops", "npc", 1, "breath_2", 70.0f, "stop", ""},
        {"out of danger other sounds stay", "npc", 0, "hello", 70.0f, "", "hello"},
        {"calm and silent stays silent", "npc", 0, "", 10.0f, "", ""},
    };
    for (const row& r : rows) {
        // A new NPC and brain for each row, so neither a sound nor a logged call from the row
        // before can leak in.
        breather npc;
        ai_brain_unit brain;
        brain.attach(&npc);
        // The danger test reads anim_state, so the mode is set there; mental_state stays
        // untouched.
        brain.anim_state = r.mode;
        brain.sound_scheme = str_shared(r.scheme);
        npc.playing = r.before;
        brain.update_breath(r.level, t);
        const std::string want = r.call;
        // back() on an empty vector is undefined, so no call is compared as the empty string.
        EXPECT_EQ(npc.calls.empty() ? std::string() : npc.calls.back(), want) << r.name;
        // Together with the comparison above this allows no extra call: going from breath_1 to
        // breath_4 must be one play, with no stop before it.
        EXPECT_LE(npc.calls.size(), 1u) << r.name;
        EXPECT_EQ(npc.playing, r.after) << r.name;
    }
}

} // namespace brain_breath_test
