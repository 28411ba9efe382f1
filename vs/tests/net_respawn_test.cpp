/*
 * Drives net_respawn_ex through a subclass that replaces two steps, choosing a point and
 * performing the respawn, with counters. A respawn is started either by calling respawn directly
 * or by invoking a source's input. What came of it is read from those counters, from a sink linked
 * to the fail pin and from the recorded log lines. Where a session is in scope it stands in as the
 * global logic services, so the frame and the own slot are known numbers.
 */
#include "testing/log_recorder.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/net_respawn.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct entity : ref_object {};

struct session final : vs_logic_services {
    uint32_t slot = 0;
    // Read before the constructor body installs this object, so sessions can nest as long as they
    // end in reverse order.
    vs_logic_services* previous = vs_get_logic_services();
    session() { vs_set_logic_services(this); }
    ~session() { vs_set_logic_services(previous); }
    uint32_t game_time() override { return 0; }
    // Appears in the expected fail line as FRAME [4321]; the two must change together.
    uint32_t frame() override { return 4321; }
    uint32_t own_slot() override { return slot; }
};

// A respawn block whose chooser finds a point when told to, and counts what it is asked.
struct respawn_block : net_respawn_ex {
    bool has_point = false;
    int asked = 0, respawned = 0;
    bool choose_point(const net_player_class_record*, uint32_t, bool, bool, const weak_ref&,
                      respawn_point& point) override {
        ++asked;
        if (has_point) point.cover = 7;
        return has_point;
    }
    void perform_respawn(const weak_ref&, const respawn_point&) override { ++respawned; }
};

struct fail_sink : vs_block {
    int hits = 0;
    delegate in{this, member_function<&fail_sink::hit>()};
    void hit() { ++hits; }
};

std::vector<std::string> fail_lines(const test_support::log_recorder& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
        if (l.find("NET RESPAWN") != std::string::npos) out.push_back(l);
    return out;
}

TEST(net_respawn_ex, aGoneEntityOrNoPointFailsWithOneLineAndAPointRespawns) {
    session s;
    struct attempt_case {
        const char* what;
        bool alive, has_point;
        int asked, respawned, fails;
    };
    const attempt_case cases[] = {
        {"gone entity", false, true, 0, 0, 1},
        {"no point", true, false, 1, 0, 1},
        {"a point", true, true, 1, 1, 0},
    };
    for (const attempt_case& c : cases) {
        test_support::log_recorder log;
        respawn_block b;
        b.has_point = c.has_point;
        fail_sink sink;
        b.fail.push(&sink.in);
        ref_ptr<entity> e(new entity);
        weak_ref r;
        r.set_object(e.get());
        // The weak reference is set first and the only strong one dropped after, so r names an
        // entity already gone. That row expects asked to be 0: the entity is checked before a
        // point is looked for.
        if (!c.alive) e.reset();
        b.respawn(r, 0);
        EXPECT_EQ(b.asked, c.asked) << c.what;
        EXPECT_EQ(b.respawned, c.respawned) << c.what;
        EXPECT_EQ(sink.hits, c.fails) << c.what;
        const std::vector<std::string> expected =
            c.fails ? std::vector<std::string>{"!ACTION NET RESPAWN EX FAIL, FRAME [4321]"}
                    : std::vector<std::string>{};
        EXPECT_EQ(fail_lines(log), expected) << c.what;
    }
    // Without covers to search no point is found.
    test_support::log_recorder log;
    // Uses the class's own choose_point; the session above is still in scope.
    net_respawn_ex plain;
    ref_ptr<entity> e(new entity);
    weak_ref r;
    r.set_object(e.get());
    plain.respawn(r, 0);
    EXPECT_EQ(fail_lines(log).size(), 1u);
}

TEST(net_respawn_ex, onlyTheServerRespawnsWhatItsSourceLeadsTo) {
    ref_ptr<entity> e(new entity);
    vs_test::entity_ref_block ref;
    ref.entity.set_object(e.get());
    for (uint32_t slot : {0u, 1u, vs_logic_services::no_slot}) {
        session s;
        s.slot = slot;
        test_support::log_recorder log;
        respawn_block b;
        // With a point on offer, a respawn that does not happen can only be due to the slot.
        b.has_point = true;
        b.sources[0]->src.push(&ref.in);
        b.sources[0]->input.input.invoke();
        EXPECT_EQ(b.respawned, slot == 0 ? 1 : 0) << slot;
        EXPECT_TRUE(fail_lines(log).empty()) << slot;
    }
    // Without the session's services there is no session either.
    respawn_block b;
    b.sources[0]->src.push(&ref.in);
    // The loop's sessions have ended, so this is what was installed before the test, put back
    // after the one invoke.
    vs_logic_services* saved = vs_get_logic_services();
    vs_set_logic_services(nullptr);
    b.sources[0]->input.input.invoke();
    vs_set_logic_services(saved);
    EXPECT_EQ(b.asked, 0);
}

} // namespace
