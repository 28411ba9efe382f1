#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script.h"
#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"
#include "animation/skeleton/skeleton.h"
#include "core/delegate/delegate.h"
#include "core/values/vs_value.h"
#include "game/npc/npc_classes.h"
#include "game/session/cgame.h"
#include "testing/debug_msg_hook.h"
#include "testing/log_recorder.h"
#include "urender/models/render_model.h"

namespace {

motion* made_motion(uint32_t frames, bool looped, uint16_t m1, uint16_t m2) {
    motion_desc d;
    d.bone_count = 1;
    d.frame_count = frames;
    d.flags = looped ? uint16_t(motion_flag_looped) : uint16_t(0);
    d.phase_start_frame = m1;
    d.phase_end_frame = m2;
    motion_bone_desc root;
    root.bone = 0;
    root.translation.kind = track_constant;
    for (float v : {0.0f, 0.0f, 0.0f})
        root.translation.values.push_back(v);
    d.bones.push_back(static_cast<motion_bone_desc&&>(root));
    u_vector32<uint8_t> file;
    if (!motion_write(d, file)) return nullptr;
    return motion::load(file.data(), file.size(), "fixture");
}

// A model whose graph lists the "default" and "head" layers and which has a looped "bow" of 30
// frames with markers 6 and 24 and a "sit" that is not looped.
struct motions_model final : render_model {
    motions_model() {
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        sk->add_param(str_shared("default"), 0.0f, 1.0f, 0.0f);
        sk->add_param(str_shared("head"), 0.0f, 1.0f, 0.0f);
        const uint8_t whole[1] = {255};
        sk->add_bone_part(str_shared("default"), whole);
        bow = sk->add_motion(str_shared("bow"), made_motion(30, true, 6, 24));
        sit = sk->add_motion(str_shared("sit"), made_motion(30, false, 0, 0));
        s = new skeleton_instance(sk.get());
    }
    ~motions_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
    uint16_t bow = 0, sit = 0;
};

struct actor final : base_npc {
    actor() {
        health = 100.0f;
        name = str_shared("actor");
        model = ref_ptr<render_model>(new motions_model);
        make_brain<ai_brain_unit>(true);
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool brain_jumping_or_climbing() const override { return jumping; }
    uint32_t motion_root_path(uint16_t, vec3f* out) override {
        for (uint32_t i = 0; i < root_path.size(); ++i)
            out[i] = root_path[i];
        return uint32_t(root_path.size());
    }
    bool ai_path_test(const vec3f* p, uint32_t n, uint32_t) override {
        tested.assign(p, p + n);
        return path_ok;
    }
    bool jumping = false, path_ok = true;
    std::vector<vec3f> root_path, tested;
};

void on_done(void*) {}
int path_failures = 0;
void on_path_failed(void*) {
    ++path_failures;
}

TEST(npc_motion_play, thePackedPhaseIsTheMarkersWindowInThousandths) {
    struct row {
        uint32_t frames;
        bool looped;
        uint16_t m1, m2;
        uint32_t packed;
    } rows[] = {
        {30, true, 6, 24, 200800},
        {30, false, 6, 24, 206827},
        {30, true, 0, 0, 1000},
        {1, false, 4, 0, 1000000 + 1000}, // markers past the end clamp to the whole motion
    };
    for (const row& r : rows)
        EXPECT_EQ(base_npc::packed_phase(r.frames, r.looped, r.m1, r.m2), r.packed) << r.frames << r.looped;
}

// The script: stop, steering, the action with the motion and its loop flag, the callback, the
// clearing parts, each with its flags; a target steers point to point when asked.
TEST(npc_motion_play, theScriptStopsSteersPlaysCallsBackAndClears) {
    struct part {
        uint8_t id;
        bool enter, exit;
    };
    struct row {
        const char* what;
        const char* motion;
        uint8_t loop_mode, inner;
        bool target, p2p;
        int32_t looped;
        std::vector<part> parts;
    } rows[] = {
        {"plain",
         "bow",
         0,
         0,
         false,
         false,
         2,
         {{97, 1, 0}, {143, 1, 0}, {89, 1, 0}, {90, 0, 0}, {112, 0, 1}}},
        {"looped by the mode",
         "sit",
         1,
         1,
         false,
         false,
         1,
         {{97, 1, 0}, {111, 1, 0}, {143, 1, 0}, {89, 1, 0}, {90, 0, 0}, {112, 0, 1}}},
        {"not looped by the mode",
         "bow",
         2,
         0,
         true,
         false,
         0,
         {{97, 1, 0}, {141, 1, 0}, {89, 1, 0}, {144, 0, 0}, {90, 0, 0}, {143, 0, 1}, {112, 0, 1}}},
        {"point to point",
         "bow",
         0,
         0,
         true,
         true,
         2,
         {{97, 1, 0}, {142, 1, 0}, {89, 1, 0}, {145, 0, 0}, {90, 0, 0}, {143, 0, 1}, {112, 0, 1}}},
    };
    for (const row& r : rows) {
        actor a;
        npc_motion_params m;
        m.motion = str_shared(r.motion);
        m.layer = str_shared("head");
        m.weight = 5.0f;
        m.loop_mode = r.loop_mode;
        m.set_inner_state = r.inner;
        npc_move_params mv;
        mv.on_done = delegate(nullptr, function_address(&on_done));
        if (r.target) mv.target.set_fp32(1.0f);
        mv.point_to_point = r.p2p;
        mv.distance = 2.5f;
        EXPECT_EQ(a.play_motion(m, mv), 0u);
        ASSERT_EQ(a.task_script, &a.script_slots[base_npc::motion_script_slot]) << r.what;
        const ai_script& s = *a.task_script;
        EXPECT_EQ(std::string(s.name.c_str()), r.motion) << r.what;
        ASSERT_EQ(s.parts.size(), r.parts.size()) << r.what;
        for (uint32_t i = 0; i < s.parts.size(); ++i) {
            EXPECT_EQ(s.parts[i].part, r.parts[i].id) << r.what << " part " << i;
            EXPECT_EQ(s.parts[i].on_enter, r.parts[i].enter) << r.what << " part " << i;
            EXPECT_EQ(s.parts[i].on_exit, r.parts[i].exit) << r.what << " part " << i;
        }
        for (const ai_part& p : s.parts) {
            if (p.part == 89) {
                const motions_model& mm = static_cast<const motions_model&>(*a.model);
                EXPECT_EQ(p.data[0].small(), std::string(r.motion) == "bow" ? mm.bow : mm.sit) << r.what;
                EXPECT_EQ(p.data[1].as_u32(), uint32_t(r.looped)) << r.what;
                EXPECT_EQ(p.data[2].as_u32(), 3u) << r.what;
                EXPECT_EQ(p.data[3].as_fp32(), 5.0f) << r.what;
            }
            if (p.part == 142) {
                EXPECT_EQ(p.data[2].as_u32(), 200800u) << r.what;
                EXPECT_EQ(p.data[3].as_fp32(), 2.5f) << r.what;
            }
            if (p.part == 90) {
                EXPECT_TRUE(p.data[0].as_delegate() == mv.on_done) << r.what;
            }
        }
        a.remove_callback_target(mv.on_done);
        for (const ai_part& p : s.parts)
            if (p.part == 90) {
                EXPECT_TRUE(p.data[0].as_delegate().empty()) << r.what;
            }
    }
}

// Refusals: a dead NPC, an empty name (silently), a jumping NPC, an unknown layer (which falls
// back on "default"), an unknown motion.
TEST(npc_motion_play, refusedMotionsLeaveTheRunningScriptAndSayWhy) {
    struct row {
        const char* what;
        float health;
        const char* motion;
        const char* layer;
        bool jumping;
        const char* line;
        bool plays;
    } rows[] = {
        {"dead", -1.0f, "bow", "head", false, "!G dead NPC can't play motion [actor]", false},
        {"no name", 100.0f, "", "head", false, nullptr, false},
        {"jumping", 100.0f, "bow", "head", true,
         "#!G can't play animation on jumping or climbing NPC [bow][actor]", false},
        {"unknown layer", 100.0f, "bow", "tail", false,
         "~G invalid parameter name, trying default [tail][actor]", true},
        {"unknown motion", 100.0f, "dance", "head", false, "~G invalid animation name [dance][actor]", false},
    };
    for (const row& r : rows) {
        test_support::log_recorder log;
        actor a;
        a.health = r.health;
        a.jumping = r.jumping;
        ai_script running;
        a.task_script = &running;
        npc_motion_params m;
        m.motion = str_shared(r.motion);
        m.layer = str_shared(r.layer);
        a.play_motion(m, npc_move_params());
        EXPECT_EQ(a.task_script != &running, r.plays) << r.what;
        if (r.line)
            EXPECT_TRUE(log.has_line(r.line)) << r.what;
        else
            EXPECT_TRUE(log.lines().empty()) << r.what;
    }
}

// The root path is cut at the remaining length; a failed test calls back instead of playing.
TEST(npc_motion_play, theRootPathIsCutToTheDistanceAndAFailedTestCallsBack) {
    vec3f p[4] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 6}};
    EXPECT_EQ(base_npc::trim_root_path_points(p, 4, 2.0f), 3u);
    EXPECT_NEAR(p[2].z, 2.0f, 1e-6f) << "moved back to the length";
    vec3f q[4] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 6}};
    EXPECT_EQ(base_npc::trim_root_path_points(q, 4, 3.0f), 3u) << "ends on a point";
    EXPECT_EQ(q[2].z, 3.0f);
    vec3f r[4] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 6}};
    EXPECT_EQ(base_npc::trim_root_path_points(r, 4, 10.0f), 4u) << "longer than the path";

    actor a;
    a.root_path = {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 6}};
    npc_motion_params m;
    m.motion = str_shared("bow");
    m.layer = str_shared("head");
    npc_move_params mv;
    mv.on_path_failed = delegate(nullptr, function_address(&on_path_failed));
    mv.point_to_point = 1;
    mv.distance = 2.0f;
    a.play_motion(m, mv);
    ASSERT_EQ(a.tested.size(), 3u) << "only the first two metres are tested";
    ASSERT_NE(a.task_script, nullptr);
    EXPECT_EQ(a.task_script->parts[1].part, 142) << "a passed test steers along the motion's path";
    path_failures = 0;
    a.path_ok = false;
    a.task_script = nullptr;
    a.play_motion(m, mv);
    EXPECT_EQ(path_failures, 1);
    EXPECT_EQ(a.task_script, nullptr);
}

} // namespace

// The request the controller runs takes its stages from the entity's callbacks; its end, and a
// wake for a played motion, bring the brain's heavy update forward (a second, or to now).
TEST(npc_motion_play, theRequestsStagesMarkItAndItsEndHurriesTheBrain) {
    actor a;
    ASSERT_NE(a.brain, nullptr);
    a.requests.name = str_shared("die");
    a.on_request_begin0();
    EXPECT_EQ(a.requests.begin0_reached, 1);
    EXPECT_EQ(a.requests.begin1_reached, 0);
    a.on_request_begin1();
    EXPECT_EQ(a.requests.begin1_reached, 1);
    EXPECT_FALSE(a.requests.finished());
    a.brain->heavy_update_time = 5000;
    a.on_request_end();
    EXPECT_TRUE(a.requests.finished());
    EXPECT_EQ(a.brain->heavy_update_time, 4000u);
    // Without a request of its own the end still hurries the brain.
    a.requests.name = str_shared();
    a.on_request_end();
    EXPECT_EQ(a.brain->heavy_update_time, 3000u);
    a.wake_brain("test");
    EXPECT_EQ(a.brain->heavy_update_time, 0u);
}

// A script's hand-car pumping goes through the brain's animation onto the request controller: the
// two pumping states by their number, anything else refused with the running request left alone.
TEST(npc_motion_play, theHandCarsPumpingIsAskedOfTheBrainsAnimation) {
    struct row {
        uint32_t state;
        bool played;
        const char* request; // the request's name afterwards
    };
    const row rows[] = {
        {1, true, "drezina_pump"},  {2, true, "drezina_pump_ne_gonka"}, {0, false, "idle_request"},
        {3, false, "idle_request"}, {255, false, "idle_request"},
    };
    for (const row& r : rows) {
        actor a;
        a.brain->attach(&a);
        a.requests.name = str_shared("idle_request");
        EXPECT_EQ(a.vs_pump_state(r.state, delegate(), delegate(), delegate()), r.played) << r.state;
        EXPECT_EQ(a.requests.name, str_shared(r.request)) << r.state;
        a.brain->on_destroy();
    }
}

// Straight through the brain: the motion request lands on the named layer (a layer the graph
// lacks falls back to "default" only where the caller asks for it); a gesture leaves the brain's
// animation state alone, a brain motion makes it "do_not_disturb"; nothing plays for the dead.
TEST(npc_motion_play, brainMotionsAndGesturesWriteTheirRequestOnTheirLayer) {
    struct row {
        const char* what;
        bool gesture;
        const char* motion;
        const char* layer;
        bool alive;
        bool played;
        uint16_t layer_index; // where the request lands
        const char* state;    // the brain's animation state after it
    } rows[] = {
        {"motion on the head", false, "bow", "head", true, true, 1, "do_not_disturb"},
        {"unknown layer, default tried", false, "sit", "legs", true, true, 0, "do_not_disturb"},
        {"unknown motion", false, "dance", "head", true, false, 0xFFFF, "idle"},
        {"gesture", true, "bow", "head", true, true, 1, "idle"},
        {"gesture on a missing layer", true, "bow", "legs", true, false, 0xFFFF, "idle"},
        {"dead", false, "bow", "head", false, false, 0xFFFF, "idle"},
        {"motion on the head again", false, "bow", "head", true, true, 1, "do_not_disturb"},
    };
    for (const row& r : rows) {
        actor a;
        a.health = r.alive ? 100.0f : 0.0f;
        ASSERT_TRUE(a.anim_params.resize(2));
        a.brain->attach(&a);
        a.brain->cur_action = str_shared("idle");
        auto* model = static_cast<motions_model*>(a.model.get());
        const bool played =
            r.gesture ? a.play_gesture(str_shared(r.motion), str_shared(r.layer), str_shared("gesture"), 2)
                      : a.brain_play_motion(str_shared(r.motion), str_shared(r.layer), false, 0, 1, true);
        EXPECT_EQ(played, r.played) << r.what;
        EXPECT_EQ(a.brain->cur_action, str_shared(r.state)) << r.what;
        for (uint16_t i = 0; i < 2; ++i) {
            const vs_value& v = a.anim_params[i];
            if (i != r.layer_index) {
                EXPECT_NE(v.type, vs_value::type_packed) << r.what << ": layer " << i;
                continue;
            }
            ASSERT_EQ(v.type, vs_value::type_packed) << r.what;
            EXPECT_EQ(v.packed_v16(), std::string(r.motion) == "bow" ? model->bow : model->sit) << r.what;
        }
        EXPECT_EQ(a.gestures_played, r.gesture && r.played ? 1u : 0u) << r.what;
        a.brain->on_destroy();
    }
}

// The body's death motion plays on the model's player unless a request runs (that request is let
// go instead); a name the model lacks is reported and clears the player's channel. The face takes
// one of the four facial deaths by the shared random state; four empty names play nothing.
TEST(npc_motion_play, deathAnimationsPlayTheBodyAndOneOfTheFaces) {
    struct row {
        const char* what;
        const char* body;
        const char* faces[4];
        bool request_runs;
        uint32_t bodies, faces_played;
    } rows[] = {
        {"body and face", "bow", {"sit", "sit", "sit", "sit"}, false, 1, 1},
        {"no faces", "bow", {"", "", "", ""}, false, 1, 0},
        {"unknown body", "fall", {"", "", "", ""}, false, 0, 0},
        {"a request runs", "bow", {"sit", "sit", "sit", "sit"}, true, 0, 1},
    };
    static std::vector<std::string> said;
    debug_msg_set_hook([](const char* text) { said.push_back(text); });
    for (const row& r : rows) {
        said.clear();
        actor a;
        npc_section section;
        section.tuning.death_init_anim = str_shared(r.body);
        for (uint32_t i = 0; i < 4; ++i)
            section.tuning.death_face_anim[i] = str_shared(r.faces[i]);
        a.npc_params = &section;
        ASSERT_NE(a.get_kinematics()->create_simple_skeleton(), nullptr);
        if (r.request_runs) a.requests.name = str_shared("die");
        a.play_death_animation();
        EXPECT_EQ(a.death_animations_played, r.bodies) << r.what;
        EXPECT_EQ(a.face_animations_played, r.faces_played) << r.what;
        const bool reported =
            !said.empty() && said[0] == "~G death animation for NPC not found [actor] [fall]";
        EXPECT_EQ(reported, std::string(r.body) == "fall") << r.what;
        if (r.request_runs) {
            EXPECT_TRUE(a.requests.name.is_null() || a.requests.name.empty()) << r.what;
        }
        a.npc_params = nullptr;
    }
    debug_msg_set_hook(nullptr);
}

TEST(npc_motion_play, theFacialChoiceStepsTheSharedStateThroughAllFourFaces) {
    bool seen[4] = {};
    for (int i = 0; i < 64; ++i)
        seen[base_npc::next_face_index()] = true;
    for (bool s : seen)
        EXPECT_TRUE(s);
}

namespace {

// Stand-ins for script blocks: only their addresses are compared.
struct block_stub {
    char byte = 0;
    vs_container* as_block() { return reinterpret_cast<vs_container*>(this); }
};

npc_motion_request bow_request(const vs_container* owner) {
    npc_motion_request r;
    r.owner = owner;
    r.motion = str_shared("bow");
    r.state = str_shared("head");
    r.weight = 127;
    r.loop_mode = 2;
    r.on_done = delegate(nullptr, function_address(&on_done));
    return r;
}

} // namespace

// A script block's request takes the road its flags choose, or none: another block than the
// locking one, a dead body and one dying alone are refused without a word.
TEST(npc_motion_play, motionRequestsPlayThroughTheScriptOrTheBrainOrNotAtAll) {
    block_stub lock, other;
    struct row {
        const char* what;
        const vs_container* owner;
        bool locked;
        float health;
        uint32_t dying_mask;
        bool dependant;
        uint32_t flags;
        bool scripted;
    } rows[] = {
        {"plain", nullptr, false, 100.0f, 0, false, 0, true},
        {"another block while locked", other.as_block(), true, 100.0f, 0, false, 0, false},
        {"the locking block", lock.as_block(), true, 100.0f, 0, false, 0, true},
        {"fully dead", nullptr, false, -1.0f, 0, false, 0, false},
        {"dying alone", nullptr, false, -1.0f, 2, false, 0, false},
        {"dying with a dependant", nullptr, false, -1.0f, base_npc::dying_dependants_bit, true, 0, true},
        {"brain playback", nullptr, false, 100.0f, 0, false, npc_motion_request::brain_playback, false},
    };
    struct held : base_npc::dependant {
        uint8_t dependant_kind() const override { return 0; }
        void on_owner_hit(const hit_desc&) override {}
    } carried;
    for (const row& r : rows) {
        test_support::log_recorder log;
        actor a;
        a.health = r.health;
        a.dying_mask = r.dying_mask;
        if (r.dependant) a.dependants.push_back(&carried);
        if (r.locked) a.set_lock_vs(lock.as_block());
        npc_motion_request q = bow_request(r.owner);
        q.flags = r.flags;
        a.on_motion_request_begin(q, 0);
        const ai_script* slot = &a.script_slots[base_npc::motion_script_slot];
        EXPECT_EQ(a.task_script == slot, r.scripted) << r.what;
        EXPECT_EQ(a.request_pending, r.scripted) << r.what;
        if (!r.scripted) {
            EXPECT_FALSE(log.has_line("!G dead NPC can't play motion [actor]")) << r.what;
        }
        if (r.scripted) {
            for (const ai_part& p : slot->parts)
                if (p.part == 89) {
                    EXPECT_EQ(p.data[1].as_u32(), 0u) << r.what << ": loop mode 2 plays once";
                    EXPECT_FLOAT_EQ(p.data[3].as_fp32(), 10.0f) << r.what << ": the full weight is 10";
                }
        }
        a.dependants.clear();
        a.clear_lock_vs();
    }
}

// A play block's motion on an NPC: its request carries the block's script, motion, part, blend
// field, looping, end and walk; an overlay plays through the brain, and a dead NPC refuses. The
// block's withdrawal empties the end in the script's parts.
TEST(npc_motion_play, aPlayBlocksMotionBecomesTheNpcsRequestWithItsWalkAndEnd) {
    struct motion_block final : vs_motion_block {
        vs_block_motion m;
        const vs_container* script = nullptr;
        weak_ref object;
        bool fail = false;
        void block_motion(vs_block_motion& out) const override { out = m; }
        const vs_container* motion_script() const override { return script; }
        void get_motion_target(motion_target& out) override {
            out = motion_target();
            if (object.is_alive()) out.object.set_entity(object);
        }
        bool get_move_fail_signal(delegate& out, bool& flag) override {
            if (!fail) return false;
            out = delegate(nullptr, function_address(&on_path_failed));
            flag = false;
            return true;
        }
        bool sticks_to_ai_map() const override { return false; }
    };
    struct row {
        const char* what;
        bool overlay, dead, walk;
        bool started, scripted;
    } rows[] = {
        {"where it stands", false, false, false, true, true},
        {"walking first", false, false, true, true, true},
        // Straight to the brain's animation, which has no graph here to play it on.
        {"overlay", true, false, false, false, false},
        {"dead", false, true, false, false, false},
    };
    for (const row& r : rows) {
        actor a, post;
        if (r.dead) a.health = -1.0f;
        motion_block b;
        block_stub script;
        b.script = script.as_block();
        b.m.motion = str_shared("bow");
        b.m.bone_part = str_shared("head");
        b.m.blend_bits = 64;
        b.m.force_looped = 2;
        b.m.overlay = r.overlay;
        if (r.walk) b.object = post.get_self_ref();
        const delegate end(nullptr, function_address(&on_done));
        EXPECT_EQ(a.vs_play_motion(b, end), r.started) << r.what;
        const ai_script* slot = &a.script_slots[base_npc::motion_script_slot];
        EXPECT_EQ(a.task_script == slot, r.scripted) << r.what;
        if (!r.scripted) continue;
        EXPECT_EQ(a.pending_request.owner, b.script) << r.what;
        EXPECT_EQ(a.pending_request.weight, 64) << r.what;
        EXPECT_EQ(a.pending_request.loop_mode, 2) << r.what;
        EXPECT_TRUE(a.pending_request.on_done == end) << r.what;
        bool steers = false, calls_back = false;
        for (const ai_part& p : slot->parts) {
            steers |= p.part == ai_part_ids::part_set_move_ideal;
            calls_back |= p.part == ai_part_ids::part_call_callback && !p.data[0].as_delegate().empty();
        }
        EXPECT_EQ(steers, r.walk) << r.what;
        EXPECT_TRUE(calls_back) << r.what;
        a.remove_block_callbacks(end);
        for (const ai_part& p : slot->parts)
            if (p.part == ai_part_ids::part_call_callback) {
                EXPECT_TRUE(p.data[0].as_delegate().empty()) << r.what << ": withdrawn";
            }
        b.m.motion = str_shared("bow");
        a.vs_stop_motion(b);
        EXPECT_EQ(a.task_script, nullptr) << r.what << ": the block's stop ends its script";
    }
}

TEST(npc_motion_play, aRequestsWeightAndModeBecomePlayParameters) {
    npc_motion_request r = bow_request(nullptr);
    r.weight = 0xFF; // only seven bits count
    r.loop_mode = 7; // only two
    r.set_inner_state = true;
    r.flags = 0x30000u;
    r.target.set_fp32(2.0f);
    npc_motion_params m;
    npc_move_params mv;
    r.to_params(m, mv);
    EXPECT_FLOAT_EQ(m.weight, 10.0f);
    EXPECT_EQ(m.loop_mode, 3u);
    EXPECT_EQ(m.set_inner_state, 1u);
    EXPECT_EQ(r.mode(), 3u);
    EXPECT_EQ(m.layer, str_shared("head"));
    EXPECT_TRUE(mv.on_done == r.on_done);
    EXPECT_EQ(mv.target.type, r.target.type);
    r.weight = 64;
    r.to_params(m, mv);
    EXPECT_NEAR(m.weight, 64.0f * 10.0f / 127.0f, 1e-5f);
}

// The end stops the play-motion script only when the task runs the one of that motion; a brain
// playback's end leaves the script alone.
TEST(npc_motion_play, aRequestsEndStopsOnlyItsOwnScript) {
    actor a;
    a.on_motion_request_begin(bow_request(nullptr), 0);
    const ai_script* slot = &a.script_slots[base_npc::motion_script_slot];
    ASSERT_EQ(a.task_script, slot);
    npc_motion_request sit = bow_request(nullptr);
    sit.motion = str_shared("sit");
    a.on_motion_request_end(sit);
    EXPECT_EQ(a.task_script, slot) << "another motion's end";
    npc_motion_request brain = bow_request(nullptr);
    brain.flags = npc_motion_request::brain_playback;
    a.on_motion_request_end(brain);
    EXPECT_EQ(a.task_script, slot) << "a brain playback's end";
    block_stub lock;
    a.set_lock_vs(lock.as_block());
    a.on_motion_request_end(bow_request(nullptr));
    EXPECT_EQ(a.task_script, slot) << "an end from a block the lock keeps out";
    a.clear_lock_vs();
    a.on_motion_request_end(bow_request(nullptr));
    EXPECT_EQ(a.task_script, nullptr);
    EXPECT_FALSE(a.request_pending);
}

// The game's start plays a pending request again when the brain's task lost it; an ended request,
// a dead body or a model without skeleton plays nothing.
TEST(npc_motion_play, theGameStartPlaysThePendingRequestAgain) {
    struct row {
        const char* what;
        bool ended, dead, no_skeleton;
        bool replayed;
    } rows[] = {
        {"pending", false, false, false, true},
        {"ended", true, false, false, false},
        {"dead", false, true, false, false},
        {"no skeleton", false, false, true, false},
    };
    for (const row& r : rows) {
        actor a;
        a.on_motion_request_begin(bow_request(nullptr), 0);
        if (r.ended) a.on_motion_request_end(bow_request(nullptr));
        a.brain_stop_script();
        if (r.dead) a.health = -1.0f;
        if (r.no_skeleton) a.model = ref_ptr<render_model>();
        a.on_gamestart();
        EXPECT_EQ(a.task_script == &a.script_slots[base_npc::motion_script_slot], r.replayed) << r.what;
    }
}

// The start call goes on the game's start list, or its end-of-load list while a saved game loads;
// once only, and a destroyed NPC leaves both.
TEST(npc_motion_play, theStartCallIsQueuedOnceOnTheListTheLoadChooses) {
    cgame game;
    cgame* saved = g_game;
    g_game = &game;
    for (uint32_t loading : {0u, 1u}) {
        game.save_request = loading ? uint32_t(save_flow_load_requested) : uint32_t(save_flow_idle);
        actor a;
        a.post_construct();
        const delegate d = make_member_delegate<&base_npc::on_gamestart>(&a);
        EXPECT_TRUE(game.callbacks(loading ? 4 : 3).contains(d)) << loading;
        EXPECT_FALSE(game.callbacks(loading ? 3 : 4).contains(d)) << loading;
        EXPECT_TRUE(a.subscribe_gamestart());
        EXPECT_EQ(game.callbacks(loading ? 4 : 3).size(), 1u) << loading;
        a.destroy();
        EXPECT_EQ(game.callbacks(3).size() + game.callbacks(4).size(), 0u) << loading;
    }
    game.save_request = save_flow_idle;
    {
        actor gone;
        gone.post_construct();
    }
    EXPECT_EQ(game.callbacks(3).size(), 0u) << "a deleted NPC takes its call with it";
    g_game = saved;
}

// The brain's motion on the "default" layer waits there, fresh, until the graph has played it: its
// "act_done" (or, without a graph to play it, the next post-update) marks it taken, which is what
// the brain's script action waits for; other events, and a request on another layer, leave it.
TEST(npc_motion_play, theBodyLayersRequestIsTakenWhenTheGraphHasPlayedIt) {
    struct row {
        const char* what;
        const char* layer;
        const char* event; // null: the post-update's take without a graph
        uint8_t mode;      // 1 looped, 2 once
        bool taken;
    } rows[] = {
        {"the graph played it", "default", "act_done", 2, true},
        {"the graph only began it", "default", "act_begin", 2, false},
        {"a looped motion's cycle ended", "default", "act_done", 1, false},
        {"no graph to play it", "default", nullptr, 2, true},
        {"a request on the head", "head", "act_done", 2, false},
    };
    for (const row& r : rows) {
        actor a;
        ASSERT_TRUE(a.anim_params.resize(2));
        a.brain->attach(&a);
        a.request_pending = true;
        a.pending_request.motion = str_shared("sit");
        ASSERT_TRUE(a.brain_play_motion(str_shared("sit"), str_shared(r.layer), false, 0, r.mode, true))
            << r.what;
        const bool on_body = std::string(r.layer) == "default";
        EXPECT_EQ(a.brain->movement.is_idle_request(), !on_body) << r.what;
        if (r.event)
            a.on_body_request_event(str_shared(r.event));
        else
            a.take_body_request();
        const vs_value& v = a.anim_params[on_body ? 0 : 1];
        ASSERT_EQ(v.type, vs_value::type_packed) << r.what;
        EXPECT_EQ(v.packed_v16(), static_cast<motions_model*>(a.model.get())->sit)
            << r.what << ": the motion stays named";
        EXPECT_EQ(v.packed_v8_ext() == 0, r.taken) << r.what << ": only the body layer is taken";
        EXPECT_EQ(a.brain->movement.is_idle_request(), r.taken || !on_body) << r.what;
        EXPECT_EQ(a.request_pending, !r.taken) << r.what << ": a played request is not played again on load";
        a.brain->on_destroy();
    }
}

// A request called off before the graph played it is let go, and stays pending no longer.
TEST(npc_motion_play, anEndedRequestLetsTheBodyLayerGo) {
    actor a;
    ASSERT_TRUE(a.anim_params.resize(2));
    a.brain->attach(&a);
    a.on_motion_request_begin(bow_request(nullptr), 0);
    ASSERT_TRUE(a.brain_play_motion(str_shared("bow"), str_shared("default"), false, 0, 1, true));
    ASSERT_FALSE(a.brain->movement.is_idle_request());
    a.on_motion_request_end(bow_request(nullptr));
    EXPECT_EQ(a.task_script, nullptr);
    EXPECT_TRUE(a.brain->movement.is_idle_request());
    EXPECT_FALSE(a.request_pending);
    a.brain->on_destroy();
}
