// The order blocks: what each asks of the characters it acts on, when its outputs fire as the
// character answers, the lines for targets without a brain, and the calls a block withdraws when
// it is deactivated or goes.
#include "vs/blocks/actions/anim_effect_actions.h"
#include "vs/blocks/actions/npc/npc_actions.h"
#include "vs/blocks/actions/npc/npc_combat_actions.h"
#include "vs/blocks/actions/npc/npc_movement_actions.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/blocks/triggers/game_triggers.h"
#include "vs/blocks/triggers/npc_triggers.h"
#include "testing/log_recorder.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "core/values/vs_value_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::string>;

std::unique_ptr<vs_block> make_block(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}
std::unique_ptr<action> make(const char* name) {
    return std::unique_ptr<action>(static_cast<action*>(make_block(name).release()));
}

// A character (with a brain while `brained`) or a bare prop: records each order and keeps the calls
// it was handed until they are withdrawn; refuses a reload while `full`, a weapon change while it
// has `one_weapon`.
struct npc_fake final : ref_object, vs_script_target, vs_npc_target {
    std::string name;
    bool brained = true, full = false, dead = false, one_weapon = false;
    // A character at all (else a bare prop), and a human (the human-only settings).
    bool character = true, human = true;
    const vs_container* locked_by = nullptr;
    names calls;
    std::vector<delegate> held;
    // What a patrol point asks of its walkers (null: not a patrol point).
    const npc_state_request* patrol_state = nullptr;
    const npc_state_request* vs_patrol_state() const override { return patrol_state; }

    void hold(const delegate& d) {
        if (!d.empty()) held.push_back(d);
    }
    // Calls the held call at i (an order's success or failure) and lets go of it, as a character
    // calls each at most once.
    void answer(size_t i) {
        ASSERT_LT(i, held.size());
        const delegate d = held[i];
        held[i].clear();
        d.invoke();
    }

    vs_npc_target* as_npc() override { return brained && !dead ? this : nullptr; }
    vs_npc_target* as_character() override { return character ? this : nullptr; }
    bool vs_is_dead_character() const override { return dead; }
    bool human_setting(const std::string& what) {
        if (human) calls.push_back(what);
        return human;
    }
    static std::string on_off(bool on) { return on ? " on" : " off"; }
    bool vs_set_scripted_fire(bool on) override { return human_setting("scripted fire" + on_off(on)); }
    bool vs_set_shot_gesture(bool on) override { return human_setting("shot gesture" + on_off(on)); }
    bool vs_set_wounded(bool on) override { return human_setting("wounded" + on_off(on)); }
    bool vs_set_gasmask_voice(bool on) override { return human_setting("gasmask voice" + on_off(on)); }
    // In a group (free to go as a script says), counted in the level's mental pool.
    bool grouped = true, counted = true;
    bool vs_set_free_to_go(bool on) override {
        if (!grouped) return false;
        calls.push_back("free to go" + on_off(on));
        return true;
    }
    bool vs_forbid_melee_kill(bool on) override {
        calls.push_back("melee kill ban" + on_off(on));
        return true;
    }
    bool vs_clear_flinch() override {
        if (!brained) return false;
        calls.push_back("flinch cleared");
        return true;
    }
    bool vs_count_in_level_mental(bool on) override {
        if (on && !brained) return false;
        if (counted != on) calls.push_back(on ? "pool joined" : "pool left");
        counted = on;
        return true;
    }
    // Where it hangs (a weapon in a holder's hands), and whether it fires at all.
    weak_ref parent;
    bool firearm = false;
    bool vs_one_shot(bool ai_sound, bool disable_effects) override {
        calls.push_back(std::string("one shot") + (ai_sound ? " heard" : " unheard") +
                        (disable_effects ? " bare" : " with effects"));
        return firearm;
    }
    bool set_freegun_mode(bool on) override { return human_setting("freegun" + on_off(on)); }
    bool set_animated_gunmode(bool on) override { return human_setting("animated gun" + on_off(on)); }
    bool set_vs_dispersion(float min, float max, uint32_t inc, uint32_t dec) override {
        return human_setting("dispersion rule " + std::to_string(int(min * 100.0f)) + "-" +
                             std::to_string(int(max * 100.0f)) + " " + std::to_string(inc) + "/" +
                             std::to_string(dec));
    }
    bool vs_clear_dispersion() override { return human_setting("dispersion rule off"); }
    bool vs_set_scripted(bool on) override {
        calls.push_back("scripted" + on_off(on));
        return true;
    }
    bool vs_set_dispersion_factor(float f) override {
        calls.push_back("dispersion factor " + std::to_string(int(f * 100.0f)));
        return true;
    }
    bool vs_play_path(const vs_path_request& o, const delegate& done, const delegate& fail) override {
        const npc_fake* from = o.start.get<npc_fake>();
        std::string f;
        for (bool b : o.flags)
            f += b ? '1' : '0';
        calls.push_back("path from " + (from ? from->name : std::string("-")) + " " +
                        (o.movement.c_str() ? o.movement.c_str() : "") + " " + f);
        hold(done);
        hold(fail);
        return true;
    }
    bool vs_stop_path(const void*) override {
        calls.push_back("stop path");
        return true;
    }
    // The brain's raised preconditions (a character without a brain has none).
    std::vector<uint32_t> preconds;
    bool vs_has_precondition(uint32_t id) const override {
        return brained && std::find(preconds.begin(), preconds.end(), id) != preconds.end();
    }
    uint16_t best_cover = 9;
    uint16_t vs_best_cover(const weak_ref& enemy) override {
        const npc_fake* e = enemy.get<npc_fake>();
        calls.push_back("best cover against " + (e ? e->name : std::string("-")));
        return best_cover;
    }
    bool vs_allow_alert_search(bool on) override { return human_setting("alert search" + on_off(on)); }
    bool vs_set_cover_task_params(uint32_t seen, uint32_t lo, uint32_t hi, uint32_t aim, uint32_t cd_lo,
                                  uint32_t cd_hi) override {
        return human_setting("cover task " + std::to_string(seen) + " " + std::to_string(lo) + "-" +
                             std::to_string(hi) + " aim " + std::to_string(aim) + " cooldown " +
                             std::to_string(cd_lo) + "-" + std::to_string(cd_hi));
    }
    bool refuse_cover_path = false;
    bool cover_path(const char* what, const vs_cover_path_request& o, const delegate& fail,
                    const delegate& done, uint16_t from, uint16_t to) {
        calls.push_back(std::string(what) + " " + std::to_string(from) + "->" + std::to_string(to) +
                        (o.stop_mode2 ? " fast" : "") + (o.completion_callback ? " early" : "") +
                        (o.enter_end ? " enter" : ""));
        if (refuse_cover_path) return false;
        hold(fail);
        hold(done);
        return true;
    }
    bool vs_play_cover_path(const vs_cover_path_request& o, const delegate& fail, const delegate& done,
                            uint16_t from, uint16_t to) override {
        return cover_path("cover path", o, fail, done, from, to);
    }
    bool vs_play_cover_path_ex(const vs_cover_path_request& o, const delegate& fail, const delegate& done,
                               uint16_t from, uint16_t to) override {
        return cover_path("cover path ex", o, fail, done, from, to);
    }
    void vs_play_cover_path_detach(const vs_cover_path_request&, const delegate& done) override {
        calls.push_back("cut off");
        hold(done);
    }
    void vs_play_cover_path_ex_detach(const vs_cover_path_request&, const delegate& done) override {
        calls.push_back("cut off ex");
        hold(done);
    }
    bool vs_set_cover(uint16_t cover, bool set, const delegate& in_cover) override {
        if (!human) return false;
        calls.push_back((set ? "take cover " : "clear cover ") + std::to_string(cover));
        if (set) hold(in_cover);
        return true;
    }
    void vs_set_cover_group(const str_shared& group, uint8_t allow, uint8_t forbid) override {
        calls.push_back(std::string("cover group ") + group.c_str() + " " + std::to_string(allow) + "/" +
                        std::to_string(forbid));
    }
    group_obstacle_answer obstacle_answer = group_obstacle_answer::done;
    group_obstacle_answer vs_group_obstacle(const str_shared& item, bool add, bool check) override {
        calls.push_back(std::string("obstacle ") + item.c_str() + (add ? " on" : " off") +
                        (check ? " checked" : ""));
        return obstacle_answer;
    }
    // The character stands at `pose` and may walk to points no farther than `reach`.
    matrix pose{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    bool has_pose = true;
    float reach = 10.0f;
    bool vs_world_pose(matrix& out) const override {
        out = pose;
        return has_pose;
    }
    bool can_move_to(const vec3f& p, bool check_npc) override {
        const float dx = p.x - pose.m[3][0], dz = p.z - pose.m[3][2];
        calls.push_back("can move " + std::to_string(int(std::lround(p.x * 10.0f))) + " " +
                        std::to_string(int(std::lround(p.z * 10.0f))) + (check_npc ? " past npcs" : ""));
        return dx * dx + dz * dz <= reach * reach;
    }
    uint16_t chosen_cover = 7;
    uint16_t vs_choose_cover(const cover_evaluator& chooser, const weak_ref& target, float min, float max,
                             uint32_t mode) override {
        // The keys the chooser block carries come along with its rule.
        char keys[64];
        std::snprintf(keys, sizeof(keys), " (dist %g, within %g)", double(chooser.nearest.dist_coef),
                      double(chooser.nearest.max_distance));
        calls.push_back(std::string("choose ") + chooser.name() + keys +
                        (target.is_alive() ? " against" : "") + " " + std::to_string(int(min)) + "-" +
                        std::to_string(int(max)) + " mode " + std::to_string(mode));
        return chosen_cover;
    }
    bool vs_set_ik_update(bool on) override {
        calls.push_back("ik" + on_off(on));
        return true;
    }
    bool vs_play_delta(const str_shared& motion, const str_shared& part, const str_shared& request,
                       uint8_t looped) override {
        calls.push_back(std::string("delta ") + (motion.c_str() ? motion.c_str() : "-") + " on " +
                        part.c_str() + " for " + request.c_str() + " looping " + std::to_string(looped));
        return true;
    }
    bool vs_can_play_motion(const vs_container* script) const override {
        return !dead && (!locked_by || locked_by == script);
    }
    bool vs_fall(const str_shared& left, const str_shared& right, bool as_delta) override {
        if (dead) return false; // neither alive nor dying
        calls.push_back(std::string("fall ") + left.c_str() + "/" + right.c_str() +
                        (as_delta ? " delta" : ""));
        return true;
    }
    hide_cover_answer hide_answer = hide_cover_answer::taken;
    hide_cover_answer vs_set_hide_cover(uint16_t cover, const cover_evaluator* chooser,
                                        const delegate& on_reached) override {
        calls.push_back("hide in " + std::to_string(cover) +
                        (chooser ? std::string(" or ") + chooser->name() : ""));
        if (hide_answer == hide_cover_answer::taken) hold(on_reached);
        return hide_answer;
    }
    bool vs_set_speech_groups(const str_shared& list) override {
        return human_setting(std::string("speech ") + list.c_str());
    }
    bool vs_set_cover_combat(bool on) override { return human_setting("cover combat" + on_off(on)); }
    bool vs_set_no_combat(bool on) override {
        calls.push_back("no combat" + on_off(on));
        return true;
    }
    float light = 0.5f;
    bool vs_measure_luminosity(float scale, float lower, float upper) override {
        const float v = light * scale;
        calls.push_back("luminosity " + std::to_string(int((v < lower   ? lower
                                                            : v > upper ? upper
                                                                        : v) *
                                                           100.0f)));
        return true;
    }
    void vs_set_movement_range(uint8_t min, uint8_t max, float accel) override {
        calls.push_back("movement " + std::to_string(min) + "-" + std::to_string(max) + " " +
                        std::to_string(int(accel * 100.0f)));
    }
    void vs_set_body_state(uint8_t state) override { calls.push_back("body " + std::to_string(state)); }
    bool vs_unlock_cover(uint32_t reuse) override {
        if (!brained) return false;
        calls.push_back("unlock cover " + std::to_string(reuse));
        return true;
    }
    bool vs_set_hit_power(float p) override {
        calls.push_back("hit power " + std::to_string(int(p * 100.0f)));
        return true;
    }
    void vs_set_protection(uint8_t kind, bool on) override {
        calls.push_back("protect " + std::to_string(kind) + (on ? " on" : " off"));
    }
    void vs_set_immunities(const float (&c)[17]) override {
        calls.push_back("immunities " + std::to_string(c[0]) + " " + std::to_string(c[16]));
    }
    bool vs_lock_script(vs_container* s, bool lock) override {
        if (lock && (!locked_by || locked_by == s))
            locked_by = s;
        else if (!lock && locked_by == s)
            locked_by = nullptr;
        else
            return false;
        return true;
    }
    void vs_goto_target(const vs_goto_request& o, const delegate& done, const delegate& fail) override {
        const npc_fake* to = o.target.get<npc_fake>();
        calls.push_back("goto " + std::to_string(o.distance) + " " + std::to_string(o.tolerance) + " " +
                        std::to_string(o.movement_type) + " " + std::to_string(o.turn_to_target) +
                        (to ? " to " + to->name : "") +
                        (o.cover != link_no_id ? " cover " + std::to_string(o.cover) : ""));
        hold(done);
        hold(fail);
    }
    bool vs_goto_target_stop(const vs_goto_request&) override {
        calls.push_back("stop goto");
        return true;
    }
    bool vs_fire(const vs_fire_params& p, bool on, bool params_only) override {
        const npc_fake* t = p.target.get<npc_fake>();
        calls.push_back(std::string(on ? "fire " : "cease ") + (t ? t->name : "-") + " " +
                        std::to_string(p.queue_min) + "-" + std::to_string(p.queue_max) + " " +
                        std::to_string(p.flags) + (params_only ? " params" : ""));
        return true;
    }
    void vs_check_threat(const delegate& done) override {
        calls.push_back("check threat");
        hold(done);
    }
    bool vs_check_threat_stop() override {
        calls.push_back("stop check");
        return true;
    }
    void vs_fallback(uint32_t min, uint32_t max, const delegate& done, const delegate& fail) override {
        calls.push_back("fallback " + std::to_string(min) + "-" + std::to_string(max));
        hold(done);
        hold(fail);
    }
    bool vs_fallback_stop() override {
        calls.push_back("stop fallback");
        return true;
    }
    bool vs_weapon_change(bool to_ranged, const delegate& cb) override {
        calls.push_back(std::string("weapon ") + (to_ranged ? "ranged" : "close"));
        if (one_weapon) return false;
        hold(cb);
        return true;
    }
    void allow_weapon_change(bool on) override { calls.push_back(on ? "allow change" : "forbid change"); }
    bool reload_with_callback(bool if_need, const delegate& cb) override {
        calls.push_back(std::string("reload") + (if_need ? " if need" : ""));
        if (if_need && full) return false;
        hold(cb);
        return true;
    }
    void vs_withdraw_calls(const void* object, size_t size) override {
        const uintptr_t b = reinterpret_cast<uintptr_t>(object);
        size_t n = 0;
        for (size_t i = held.size(); i-- > 0;) {
            const uintptr_t t = reinterpret_cast<uintptr_t>(held[i].target());
            if (held[i].empty()) {
                held.erase(held.begin() + long(i));
            } else if (t >= b && t < b + size) {
                held.erase(held.begin() + long(i));
                ++n;
            }
        }
        calls.push_back("withdraw " + std::to_string(n));
    }
    void vs_set_vision_range(uint8_t set, float range) override {
        calls.push_back("vision " + std::to_string(set) + " " + std::to_string(int(range)));
    }
    void vs_set_senses(bool vision, bool hearing) override {
        calls.push_back(std::string("senses ") + (vision ? "sight" : "blind") +
                        (hearing ? " hearing" : " deaf"));
    }
    void vs_set_sound_thresholds(uint8_t set, float d, float la, float a, float dg) override {
        calls.push_back("hearing " + std::to_string(set) + " " + std::to_string(int(d)) + " " +
                        std::to_string(int(la)) + " " + std::to_string(int(a)) + " " +
                        std::to_string(int(dg)));
    }
    void vs_set_anim_state_range(uint8_t min, uint8_t max) override {
        calls.push_back("anim range " + std::to_string(min) + "-" + std::to_string(max));
    }
    bool vs_set_sound_scheme(const str_shared& s) override {
        calls.push_back(std::string("scheme ") + s.c_str());
        return false;
    }
    void vs_set_turn_options(bool body, float heading, float pitch) override {
        calls.push_back("turn " + std::to_string(body) + " " + std::to_string(int(heading * 1000.0f)) + " " +
                        std::to_string(int(pitch * 1000.0f)));
    }

    bool vs_lead(const lead_params&, vs_escort_block*) override { return false; }
    void vs_stop_lead(const void*) override {}
    bool vs_follow(const follow_params&, vs_escort_block*) override { return false; }
    void vs_stop_follow(const void*) override {}
    bool vs_lock_melee(bool) override { return false; }
    void vs_stop_melee() override {}
    void vs_slowdown(float, uint32_t, uint32_t) override {}
    void vs_face_enemy(bool, bool, bool, float) override {}
    void vs_set_state(const vs_npc_state&) override {}
    bool vs_has_scripted_task() const override { return true; }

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
    // A play block's motion: where the block sends the character first.
    bool vs_play_motion(vs_motion_block& b, const delegate&) override {
        motion_target t;
        b.get_motion_target(t);
        calls.push_back(t.object.type == vs_value::type_entity ? "motion after a walk to an entity"
                        : t.cover != link_no_id ? "motion after a walk to cover " + std::to_string(t.cover)
                                                : "motion where it stands");
        return true;
    }
    void vs_play_particles(const particles_request&, const matrix*) override {}
    void vs_stop_particles(const particles_request&) override {}
    void vs_play_particles_modifier(const particles_modifier_request&) override {}
    void vs_stop_particles_modifier(const particles_modifier_request&) override {}
    void vs_particles_color(const vec4f&) override {}
    void vs_hit(const script_hit_block&) override {}
    void vs_restart_scripts() override {}
    bool vs_pass_on(action&, vs_command, vs_direct_command*) override { return false; }
};

struct npc_fakes final : vs_entities {
    vs_entities* previous = vs_get_entities();
    npc_fakes() { vs_set_entities(this); }
    ~npc_fakes() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    vs_script_target* script_target(const weak_ref& e) override { return e.get<npc_fake>(); }
    str_shared name_of(const weak_ref& e) override { return str_shared(e.get<npc_fake>()->name.c_str()); }
    weak_ref parent_of(const weak_ref& e) override {
        const npc_fake* f = e.get<npc_fake>();
        return f ? f->parent : weak_ref();
    }
};

// Fakes linked to a block's pins through reference blocks; counters on named outputs.
struct rig {
    vs_test::call_lists lists;
    npc_fakes ents;
    std::vector<ref_ptr<npc_fake>> owned;
    std::vector<std::unique_ptr<vs_test::entity_ref_block>> refs;
    struct counter {
        int n = 0;
        void hit() { ++n; }
    };
    std::vector<std::unique_ptr<counter>> counters;
    std::vector<std::unique_ptr<delegate>> inputs;

    npc_fake* add_to(pin_output& pin, const char* name) {
        owned.emplace_back(new npc_fake);
        owned.back()->name = name;
        refs.emplace_back(new vs_test::entity_ref_block);
        weak_ref r;
        r.set_object(owned.back().get());
        refs.back()->entity = r;
        pin.push(&refs.back()->in);
        return owned.back().get();
    }
    struct found {
        pin_output* pin = nullptr;
        const char* want;
    };
    int* watch(vs_block& b, const char* output) {
        found f{nullptr, output};
        b.enumerate_outputs(
            [](void* u, void* p, const char* n) {
                auto* f = static_cast<found*>(u);
                if (!f->pin && std::string(n) == f->want) f->pin = static_cast<pin_output*>(p);
            },
            &f);
        counters.emplace_back(new counter);
        if (!f.pin) {
            ADD_FAILURE() << "no output " << output;
            return &counters.back()->n;
        }
        inputs.emplace_back(new delegate(counters.back().get(), member_function<&counter::hit>()));
        f.pin->push(inputs.back().get());
        return &counters.back()->n;
    }
    void frame() { lists.run(vs_call_lists::frame_list); }
};

} // namespace

// Each order block activated (its calls answered, success first) and deactivated on a character,
// then on a bare prop: what the character was asked, which outputs fired, and the calls it still
// holds afterwards (none: each block withdraws what it handed over).
TEST(npc_orders, orderBlocksCommandTheCharacterAndHearItsAnswers) {
    struct row {
        const char* block;
        const char* ok_output;   // fired by the first held call
        const char* fail_output; // fired by the second held call (none: "")
        names calls;             // activation, the answer, deactivation
    } rows[] = {
        {"actions/goto_target",
         "success",
         "failed",
         {"goto 1.500000 100.000000 3 1", "stop goto", "withdraw 0"}},
        {"actions/fallback", "success", "failed", {"fallback 5-9", "stop fallback", "withdraw 0"}},
        {"actions/check_threat", "finish", "", {"check threat", "stop check", "withdraw 0"}},
        // A one-shot: nothing to deactivate; the block that goes withdraws what is left.
        {"actions/npc/reload", "finish", "", {"reload", "withdraw 0"}},
        {"actions/human/weapon change", "finish", "", {"weapon close", "withdraw 0"}},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        const std::string name = c.block;
        if (name == "actions/goto_target") {
            auto* g = static_cast<action_goto_target*>(b.get());
            g->target_range = 1.5f;
            g->not_going_range = 100.0f;
            g->movement_type = 3;
            g->need_turn = 1;
        }
        if (name == "actions/fallback") {
            auto* f = static_cast<action_fallback*>(b.get());
            f->min_radius = 5;
            f->max_radius = 9;
        }
        npc_fake* npc = r.add_to(b->target, "npc");
        int* ok = r.watch(*b, c.ok_output);
        int* fail = *c.fail_output ? r.watch(*b, c.fail_output) : nullptr;
        b->activate_input.invoke();
        r.frame();
        ASSERT_EQ(npc->held.size(), *c.fail_output ? 2u : 1u) << c.block;
        const delegate success = npc->held[0];
        npc->answer(0);
        if (fail) npc->answer(1);
        EXPECT_EQ(*ok, 1) << c.block;
        if (fail) {
            EXPECT_EQ(*fail, 1) << c.block;
        }
        // The success ends the activation once: a second call is no second "finish".
        success.invoke();
        EXPECT_EQ(*ok, 1) << c.block;
        if (b->continuous()) {
            b->deactivate_input.invoke();
            r.frame();
        }
        b.reset();
        EXPECT_EQ(npc->calls, c.calls) << c.block;
        for (const delegate& d : npc->held)
            EXPECT_TRUE(d.empty()) << c.block << ": the character still holds a call of a gone block";
    }
}

TEST(npc_orders, aBlockThatGoesWithdrawsItsCallsFromEveryCharacterItServed) {
    for (const char* name : {"actions/goto_target", "actions/fallback", "actions/check_threat",
                             "actions/npc/reload", "actions/human/weapon change"}) {
        rig r;
        auto b = make(name);
        ASSERT_TRUE(b) << name;
        npc_fake* first = r.add_to(b->target, "first");
        npc_fake* second = r.add_to(b->target, "second");
        b->activate_input.invoke();
        r.frame();
        ASSERT_FALSE(first->held.empty()) << name;
        ASSERT_FALSE(second->held.empty()) << name;
        // One of them dies meanwhile: its brain still holds the calls.
        second->dead = true;
        b.reset();
        EXPECT_TRUE(first->held.empty()) << name;
        EXPECT_TRUE(second->held.empty()) << name;
    }
}

// Open fire hands over its burst sizes and flags, also with nobody at "object" (the brain picks
// its enemy), and ends once taken; deactivating ceases the fire.
TEST(npc_orders, openFireStartsTheTaskWithOrWithoutATarget) {
    for (const bool with_target : {false, true}) {
        rig r;
        auto b = make("actions/open fire");
        ASSERT_TRUE(b);
        auto* f = static_cast<action_open_fire*>(b.get());
        f->min_queue = 5;
        f->max_queue = 5;
        f->ignore_ammo_flag = 1;
        npc_fake* npc = r.add_to(b->target, "npc");
        if (with_target) r.add_to(f->object, "foe");
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        b->deactivate_input.invoke();
        r.frame();
        const std::string who = with_target ? "foe" : "-";
        EXPECT_EQ(npc->calls, (names{"fire " + who + " 5-5 2", "cease " + who + " 5-5 2"}));
        EXPECT_EQ(*ends, 1);
    }
}

// A reload refused ("if_need" with a full magazine) and a weapon change asked of a character with
// one weapon never end and leave nothing to withdraw.
TEST(npc_orders, aRefusedReloadOrWeaponChangeNeverEnds) {
    for (const bool reload : {true, false}) {
        rig r;
        auto b = make(reload ? "actions/npc/reload" : "actions/human/weapon change");
        ASSERT_TRUE(b);
        if (reload)
            static_cast<action_npc_reload*>(b.get())->if_need = true;
        else
            static_cast<action_weapon_change*>(b.get())->ranged = true;
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->full = npc->one_weapon = true;
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        b.reset();
        EXPECT_EQ(*ends, 0);
        EXPECT_EQ(npc->calls, (names{reload ? "reload if need" : "weapon ranged"}));
    }
}

// The setters on a character and on a target without a brain: the character's calls, the line
// logged for the other, and whether the block ended.
TEST(npc_orders, settersReachTheBrainOrSayThereIsNone) {
    struct row {
        const char* block;
        names calls;
        const char* line; // for the brainless target
        int ends_npc, ends_prop;
    } rows[] = {
        {"actions/min mental state",
         {"anim range 2-2"},
         "!G cannot set min/max anim state on object without brains [barrel]",
         1,
         0},
        {"actions/set_turn_options",
         {"turn 1 500 250"},
         "!G cannot set turn options [entity has no brains] [barrel]",
         1,
         1},
        {"actions/scound_schema", {"scheme no_such"}, nullptr, 1, 1},
        // The state's code goes over as it is, 255 too.
        {"actions/vision params",
         {"vision 255 50"},
         "!G cannot set vision params on object without brains [barrel]",
         1,
         0},
        {"actions/sound params",
         {"hearing 1 -1 -1 7 -1"},
         "!G cannot set sound params on object without brains [barrel]",
         1,
         0},
        {"actions/movement type",
         {"movement 2-4 40"},
         "!G cannot set min/max movement type on object without brains [barrel]",
         1,
         0},
        {"actions/body state",
         {"body 1"},
         "!G cannot set body state on object without brains [barrel]",
         1,
         0},
        // "flags" 2: bit 0 the sight, bit 1 the hearing.
        {"actions/npc/action feelings", {"senses blind hearing"}, nullptr, 1, 1},
        {"actions/human/allow weapon change", {"allow change"}, nullptr, 1, 1},
    };
    for (const row& c : rows)
        for (const bool brained : {true, false}) {
            rig r;
            test_support::log_recorder logs;
            auto b = make(c.block);
            ASSERT_TRUE(b) << c.block;
            const std::string name = c.block;
            if (name == "actions/min mental state") {
                auto* m = static_cast<action_min_mental_state*>(b.get());
                m->mental_state = 2;
                m->max_mental_state = 2;
            }
            if (name == "actions/set_turn_options") {
                auto* t = static_cast<action_set_turn_options*>(b.get());
                t->can_turn_body = 1;
                t->max_heading = 0.5f;
                t->max_pitch = 0.25f;
            }
            if (name == "actions/scound_schema")
                static_cast<action_sound_scheme*>(b.get())->sound_scheme = str_shared("no_such");
            if (name == "actions/movement type") {
                auto* m = static_cast<action_movement_type*>(b.get());
                m->min_movement_type = 2;
                m->max_movement_type = 4;
            }
            if (name == "actions/body state") static_cast<action_body_state*>(b.get())->body_state = 1;
            if (name == "actions/human/allow weapon change")
                static_cast<action_allow_weapon_change*>(b.get())->allow = true;
            if (name == "actions/npc/action feelings") {
                auto* f = static_cast<action_npc_feelings*>(b.get());
                f->feelings[0] = false;
                f->feelings[1] = true;
            }
            if (name == "actions/sound params") {
                auto* s = static_cast<action_sound_params*>(b.get());
                s->target_mental_state = 1;
                s->alert_threshold = 7.0f;
            }
            npc_fake* t = r.add_to(b->target, brained ? "npc" : "barrel");
            t->brained = brained;
            int* ends = r.watch(*b, "finish");
            b->activate_input.invoke();
            r.frame();
            EXPECT_EQ(t->calls, brained ? c.calls : names{}) << c.block;
            EXPECT_EQ(*ends, brained ? c.ends_npc : c.ends_prop) << c.block << " brained " << brained;
            if (!brained && c.line) {
                EXPECT_TRUE(logs.contains(c.line)) << c.block;
            }
        }
}

// The settings a block writes into a character while it is active or once: on a human, on a
// character that is no human (the human-only settings refused), and on a bare prop: what each was
// asked over activation and deactivation, and how often "finish" fired.
TEST(npc_orders, settingsReachTheCharactersThatHaveThem) {
    enum kind { human, creature, prop };
    struct row {
        const char* block;
        kind on;
        names calls;
        int ends;
    } rows[] = {
        {"actions/scripted fire", human, {"scripted fire on", "scripted fire off"}, 1},
        {"actions/scripted fire", creature, {}, 0},
        {"actions/freegun", human, {"freegun on", "freegun off"}, 1},
        {"actions/animated_gunmode", human, {"animated gun on", "animated gun off"}, 1},
        {"actions/animated_gunmode", creature, {}, 0},
        // Deactivated, the search is forbidden again without a second end.
        {"actions/alert search enable", human, {"alert search on", "alert search off"}, 1},
        {"actions/alert search enable", creature, {}, 0},
        // Nothing to set: it only ends, and its deactivation does nothing.
        {"actions/common_combat", creature, {}, 1},
        {"actions/common_combat", prop, {}, 0},
        {"actions/make scripted", creature, {"scripted on"}, 1},
        {"actions/make scripted", prop, {}, 0},
        {"actions/npc/hit_power", creature, {"hit power 250"}, 1},
        {"actions/unlock_cover", creature, {"unlock cover 1000"}, 1},
        {"actions/unlock_cover", prop, {}, 0},
        // While active only, and never ending.
        {"actions/npc/dispersion", creature, {"dispersion factor 150", "dispersion factor 0"}, 0},
        {"actions/npc/dispersion_props", human, {"dispersion rule 20-80 300/700", "dispersion rule off"}, 0},
        {"actions/npc/dispersion_props", creature, {}, 0},
        // Handed over as the block holds them: the brain's cover task orders the ranges.
        {"actions/cover_task_params", human, {"cover task 5000 700-700 aim 1000 cooldown 250-2000"}, 1},
        {"actions/cover_task_params", creature, {}, 0},
        {"actions/cover_task_params", prop, {}, 0},
        {"actions/cover_combat", human, {"cover combat on", "cover combat off"}, 1},
        {"actions/ai/cover combat", human, {"cover combat on", "cover combat off"}, 1},
        {"actions/cover_combat", creature, {}, 0},
        {"actions/no_combat", creature, {"no combat on"}, 1},
        {"actions/no_combat", prop, {}, 0},
        // The measured light is held within the fixed bounds; deactivating changes nothing.
        {"actions/luminocity", creature, {"luminosity 100"}, 1},
        {"actions/luminocity", prop, {}, 0},
        // Allowed on, forbid ignored, then deactivated: the allowed set loses it again, the
        // forbidden one is left. Never ending.
        {"actions/npc/cover group", creature, {"cover group west 1/2", "cover group west 0/2"}, 0},
        {"actions/npc/cover group", prop, {}, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        const std::string name = c.block;
        if (name == "actions/make scripted")
            static_cast<action_make_scripted*>(b.get())->make_scripted = true;
        if (name == "actions/npc/hit_power") static_cast<action_hit_power*>(b.get())->power = 2.5f;
        if (name == "actions/cover_task_params")
            static_cast<action_cover_task_params*>(b.get())->lookout_min =
                static_cast<action_cover_task_params*>(b.get())->lookout_max = 700;
        if (name == "actions/cover_combat" || name == "actions/ai/cover combat")
            static_cast<action_cover_combat*>(b.get())->make_cover_combat = 1;
        if (name == "actions/no_combat") static_cast<action_no_combat*>(b.get())->make_no_combat = true;
        if (name == "actions/npc/cover group") {
            auto* g = static_cast<action_npc_cover_group*>(b.get());
            g->cover_group = str_shared("west");
            g->allow = action_npc_cover_group::on;
        }
        if (name == "actions/npc/dispersion") static_cast<action_npc_dispersion*>(b.get())->amount = 1.5f;
        if (name == "actions/npc/dispersion_props") {
            auto* d = static_cast<action_npc_dispersion_props*>(b.get());
            d->min_shoot_dispersion_coef = 0.2f;
            d->max_shoot_dispersion_coef = 0.8f;
            d->dispersion_increase_time = 300;
            d->dispersion_decrease_time = 700;
        }
        npc_fake* t = r.add_to(b->target, "npc");
        t->human = c.on == human;
        t->character = c.on != prop;
        t->brained = c.on != prop;
        t->light = 1.7f;
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        if (b->continuous()) {
            b->deactivate_input.invoke();
            r.frame();
        }
        EXPECT_EQ(t->calls, c.calls) << c.block << " on kind " << c.on;
        EXPECT_EQ(*ends, c.ends) << c.block << " on kind " << c.on;
    }
}

// A dead character is told apart from one without a brain where the block has a line for it; the
// block does not end for either.
TEST(npc_orders, aBrainSettingOnADeadCharacterSaysSo) {
    struct row {
        const char* block;
        const char* line;
    } rows[] = {
        {"actions/min mental state", "!G cannot set min/max anim state on DEAD object [corpse]"},
        {"actions/body state", "!G cannot set body state state on DEAD object [corpse]"},
        {"actions/vision params", "!G cannot set vision params on DEAD object [corpse]"},
        {"actions/sound params", "!G cannot set sound params on DEAD object [corpse]"},
        // No line of its own: the one for a character without a brain.
        {"actions/movement type", "!G cannot set min/max movement type on object without brains [corpse]"},
    };
    for (const row& c : rows) {
        rig r;
        test_support::log_recorder logs;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        npc_fake* t = r.add_to(b->target, "corpse");
        t->dead = true;
        int* ends = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_TRUE(logs.contains(c.line)) << c.block << ": " << ::testing::PrintToString(logs.lines());
        EXPECT_TRUE(t->calls.empty()) << c.block;
        EXPECT_EQ(*ends, 0) << c.block;
    }
}

TEST(npc_orders, aMovementMaximumBelowItsMinimumReadsAsTheMinimum) {
    struct row {
        int min, max, read_max;
    } rows[] = {{4, 2, 4}, {2, 4, 4}, {255, 1, 1}, {3, 255, 255}};
    for (const row& c : rows) {
        vs_test::loaded_script s = vs_test::load_script(
            "move_range", "block \"actions/movement type\" {\n min_movement_type : u8 = " +
                              std::to_string(c.min) + "\n max_movement_type : u8 = " + std::to_string(c.max) +
                              "\n step_acceleration : fp32 = 0.4\n}");
        ASSERT_TRUE(s.container);
        const auto& b = s.block<action_movement_type>(0);
        EXPECT_EQ(b.min_movement_type, c.min);
        EXPECT_EQ(b.max_movement_type, c.read_max) << c.min << " " << c.max;
    }
}

// The bounds as a script file holds them: a maximum below the minimum reads as the minimum; an
// unset end stays unset.
TEST(npc_orders, anAnimStateMaximumBelowItsMinimumReadsAsTheMinimum) {
    struct row {
        int min, max, read_max;
    } rows[] = {{2, 0, 2}, {0, 2, 2}, {1, 1, 1}, {255, 0, 0}, {2, 255, 255}};
    for (const row& c : rows) {
        vs_test::loaded_script s = vs_test::load_script(
            "anim_range",
            "block \"actions/min mental state\" {\n mental_state : u8 = " + std::to_string(c.min) +
                "\n max_mental_state : u8 = " + std::to_string(c.max) + "\n}");
        ASSERT_TRUE(s.container);
        const auto& b = s.block<action_min_mental_state>(0);
        EXPECT_EQ(b.mental_state, c.min);
        EXPECT_EQ(b.max_mental_state, c.read_max) << c.min << " " << c.max;
    }
}

// Immortal and invulnerable on a live character while active (a check only changes nothing); a
// dead one fires "is dead" and nothing else.
TEST(npc_orders, protectionsHoldWhileActiveAndADeadCharacterIsTold) {
    struct row {
        const char* block;
        bool check_only, dead;
        names calls;
        int ends, dead_signals;
    } rows[] = {
        {"actions/make immortal", false, false, {"protect 0 on", "protect 0 off"}, 1, 0},
        {"actions/make invul", false, false, {"protect 1 on", "protect 1 off"}, 1, 0},
        {"actions/make immortal", true, false, {}, 1, 0},
        {"actions/make immortal", true, true, {}, 0, 1},
        {"actions/make invul", false, true, {}, 0, 1},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        if (std::string(c.block) == "actions/make immortal")
            static_cast<action_make_immortal_plain*>(b.get())->check_only = c.check_only;
        else
            static_cast<action_make_invul*>(b.get())->check_only = c.check_only;
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->dead = c.dead;
        int* ends = r.watch(*b, "finish");
        int* dead = r.watch(*b, "is dead");
        b->activate_input.invoke();
        r.frame();
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.block << " check " << c.check_only << " dead " << c.dead;
        EXPECT_EQ(*ends, c.ends) << c.block;
        EXPECT_EQ(*dead, c.dead_signals) << c.block;
    }
}

// The switches of groups, melee kills, gas-mask voices, flinches and the level's mental pool: what
// each hands over on activation then deactivation, and how often "finish" (and, for the pool,
// "finish detach") fires. A character without a group, a non-human and an NPC already out of the
// pool are the refusals and the no-change case.
TEST(npc_orders, switchesHandOverAndEndAsTheirTargetsAnswer) {
    struct row {
        const char* block;
        bool grouped, human, counted;
        names calls;
        int ends, detach_ends;
    } rows[] = {
        {"actions/npc/free2go", true, true, true, {"free to go on", "free to go off"}, 1, 0},
        {"actions/npc/free2go", false, true, true, {}, 0, 0},
        {"actions/npc/forbid_melee_kill",
         true,
         false,
         true,
         {"melee kill ban on", "melee kill ban off"},
         1,
         0},
        {"actions/npc/gasmask_voice", true, true, true, {"gasmask voice on", "gasmask voice off"}, 1, 0},
        {"actions/npc/gasmask_voice", true, false, true, {}, 0, 0},
        // No deactivation: the clear does not end.
        {"actions/npc/flinch_clear", true, true, true, {"flinch cleared"}, 0, 0},
        {"actions/npc/remove_from_lvl_mental", true, true, true, {"pool left", "pool joined"}, 1, 1},
        {"actions/npc/remove_from_lvl_mental", true, true, false, {"pool joined"}, 1, 1},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->grouped = c.grouped;
        npc->human = c.human;
        npc->counted = c.counted;
        int* ends = r.watch(*b, "finish");
        int* detach_ends = std::string(c.block) == "actions/npc/remove_from_lvl_mental"
                               ? r.watch(*b, "finish detach")
                               : nullptr;
        b->activate_input.invoke();
        r.frame();
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.block << " grouped " << c.grouped << " human " << c.human;
        EXPECT_EQ(*ends, c.ends) << c.block;
        if (detach_ends) {
            EXPECT_EQ(*detach_ends, c.detach_ends) << c.block;
        }
    }
}

// A bare prop takes none of the switches; a dead NPC, still a creature, takes the melee-kill ban
// and the flinch clear alone.
TEST(npc_orders, switchesPassOverPropsAndTheDead) {
    for (const char* block :
         {"actions/npc/free2go", "actions/npc/forbid_melee_kill", "actions/npc/gasmask_voice",
          "actions/npc/flinch_clear", "actions/npc/remove_from_lvl_mental"}) {
        for (const bool prop : {true, false}) {
            rig r;
            auto b = make(block);
            ASSERT_TRUE(b) << block;
            npc_fake* npc = r.add_to(b->target, "npc");
            if (prop)
                npc->character = false, npc->brained = false;
            else
                npc->dead = true;
            b->activate_input.invoke();
            r.frame();
            const std::string name = block;
            names want;
            if (!prop && name == "actions/npc/forbid_melee_kill") want = {"melee kill ban on"};
            if (!prop && name == "actions/npc/flinch_clear") want = {"flinch cleared"};
            EXPECT_EQ(npc->calls, want) << block << " prop " << prop;
        }
    }
}

// The coefficients while active, then 1 for every type; the defaults change no damage.
TEST(npc_orders, immunitiesHoldWhileActive) {
    rig r;
    auto b = make("actions/npc/immunities");
    ASSERT_TRUE(b);
    auto* im = static_cast<action_immunities*>(b.get());
    *im->coefficient(0) = 0.5f;
    *im->coefficient(102) = 2.0f;
    npc_fake* npc = r.add_to(b->target, "npc");
    b->activate_input.invoke();
    r.frame();
    b->deactivate_input.invoke();
    r.frame();
    EXPECT_EQ(npc->calls, (names{"immunities 0.500000 2.000000", "immunities 1.000000 1.000000"}));
}

// Two scripts lock one character: the first keeps it; once its block goes, no lock names it.
TEST(npc_orders, aLockStaysWithTheFirstScriptAndGoesWithItsBlock) {
    rig r;
    vs_container first_script(nullptr), second_script(nullptr);
    auto first = make("actions/npc/lock_vs");
    auto second = make("actions/npc/lock_vs");
    ASSERT_TRUE(first && second);
    first->set_owner(&first_script);
    second->set_owner(&second_script);
    npc_fake* npc = r.add_to(first->target, "npc");
    second->target.push(&r.refs.back()->in);
    first->activate_input.invoke();
    second->activate_input.invoke();
    r.frame();
    EXPECT_EQ(npc->locked_by, &first_script);
    // The second script's deactivation leaves the first one's lock.
    second->deactivate_input.invoke();
    r.frame();
    EXPECT_EQ(npc->locked_by, &first_script);
    first.reset();
    EXPECT_EQ(npc->locked_by, nullptr) << "a destroyed block left its script's lock";
}

// The walk's point: the first entity at "point", else the first cover a cover reference there
// names (one that names none is passed over), else neither.
TEST(npc_orders, aWalkGoesToThePointsEntityElseToTheCoverItsReferenceNames) {
    struct row {
        bool entity, unresolved_ref, cover_ref;
        const char* call;
    } rows[] = {
        {true, false, true, "goto -1.000000 -1.000000 255 0 to point"},
        {false, true, true, "goto -1.000000 -1.000000 255 0 cover 7"},
        {false, true, false, "goto -1.000000 -1.000000 255 0"},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/goto_target");
        ASSERT_TRUE(b);
        auto* g = static_cast<action_goto_target*>(b.get());
        npc_fake* npc = r.add_to(b->target, "npc");
        std::vector<std::unique_ptr<vs_block>> covers;
        ref_ptr<npc_fake> cover_thing(new npc_fake);
        for (int k = 0; k < 2; ++k) {
            if ((k == 0 && !c.unresolved_ref) || (k == 1 && !c.cover_ref)) continue;
            covers.push_back(make_block("covers/ref"));
            auto& ref = *static_cast<cover_ref_block*>(covers.back().get());
            if (k == 1) {
                ref.target.link.set_object(cover_thing.get());
                ref.target.id = 7;
                ref.target.valid = 1;
            }
            g->point.push(&ref.connection);
        }
        if (c.entity) r.add_to(g->point, "point");
        b->activate_input.invoke();
        r.frame();
        ASSERT_FALSE(npc->calls.empty());
        EXPECT_EQ(npc->calls.front(), c.call);
        b.reset();
    }
}

// A cover name at the walk's point goes to the game's names list: the first cover of the name; an
// unknown name gives no cover.
TEST(npc_orders, aCoverNameAtTheWalksPointNamesItsCover) {
    struct names_list final : vs_value_link_resolver {
        weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
        uint16_t entity_id(const weak_ref&) override { return link_no_id; }
        weak_ref cover_by_index(uint16_t) override { return weak_ref(); }
        uint16_t cover_index(const weak_ref&) override { return link_no_id; }
        uint16_t cover_by_name(const str_shared& n) override {
            return n == str_shared("east") ? 12 : link_no_id;
        }
    } list;
    vs_value_link_resolver* previous = vs_value_links.load();
    vs_value_links.store(&list);
    for (const char* name : {"east", "nowhere"}) {
        rig r;
        auto b = make("actions/goto_target");
        ASSERT_TRUE(b);
        npc_fake* npc = r.add_to(b->target, "npc");
        auto cover = make_block("covers/covers name");
        ASSERT_TRUE(cover);
        static_cast<covers_name_block*>(cover.get())->name = str_shared(name);
        static_cast<action_goto_target*>(b.get())->point.push(
            &static_cast<covers_name_block*>(cover.get())->connection);
        b->activate_input.invoke();
        r.frame();
        ASSERT_FALSE(npc->calls.empty());
        EXPECT_EQ(npc->calls.front(), std::string("goto -1.000000 -1.000000 255 0") +
                                          (std::string(name) == "east" ? " cover 12" : ""));
        b.reset();
    }
    vs_value_links.store(previous);
}

// The best-cover block asks the first character through its "target" for the cover its search
// would take against the first entity through "enemy" (none: the threat it knows); with nobody
// there, or only a character without a brain, nobody is asked and the walk has no cover.
TEST(npc_orders, aWalkToTheBestCoverTakesTheCoverTheChoosersSearchFinds) {
    enum chooser { none, brained, brainless };
    struct row {
        chooser who;
        bool enemy;
        uint16_t found;
        names asked;
        const char* walk;
    } rows[] = {
        {brained, true, 9, {"best cover against foe"}, "goto -1.000000 -1.000000 255 0 cover 9"},
        {brained, false, 9, {"best cover against -"}, "goto -1.000000 -1.000000 255 0 cover 9"},
        {brained, true, link_no_id, {"best cover against foe"}, "goto -1.000000 -1.000000 255 0"},
        {none, true, 9, {}, "goto -1.000000 -1.000000 255 0"},
        {brainless, true, 9, {}, "goto -1.000000 -1.000000 255 0"},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/goto_target");
        ASSERT_TRUE(b);
        npc_fake* walker = r.add_to(b->target, "walker");
        auto best = make_block("covers/best_cover_ref");
        ASSERT_TRUE(best);
        auto& ref = *static_cast<best_cover_ref_block*>(best.get());
        npc_fake* guard = c.who == none ? nullptr : r.add_to(ref.target, "guard");
        if (guard) {
            guard->brained = c.who == brained;
            guard->best_cover = c.found;
        }
        if (c.enemy) r.add_to(ref.enemy, "foe");
        static_cast<action_goto_target*>(b.get())->point.push(&ref.connection);
        b->activate_input.invoke();
        r.frame();
        if (guard) {
            EXPECT_EQ(guard->calls, c.asked) << c.who << " " << c.enemy;
        }
        ASSERT_FALSE(walker->calls.empty());
        EXPECT_EQ(walker->calls.front(), c.walk) << c.who << " " << c.enemy;
        b.reset();
    }
}

// A path block walks each character from the first entity at "start point" (else its own link;
// none: nothing): "finish" once walked, "failed" when it cannot be; the patrol form hands over its
// state's movement and its three options, or the start point's state when told to take it (a start
// that is no patrol point leaves the block's own). Deactivated, the character stops the walk if it is the
// block's; gone, the block takes back the calls of every character it served.
TEST(npc_orders, aPathBlockWalksFromItsStartAndHearsTheEnd) {
    struct row {
        const char* block;
        bool start;
        names calls;
        int finished, failed;
        bool from_first = false, point_asks = false;
    } rows[] = {
        {"actions/play path", true, {"path from point  0100", "stop path", "withdraw 0"}, 1, 1},
        {"actions/play patrol path", true, {"path from point run 1111", "stop path", "withdraw 0"}, 1, 1},
        {"actions/play patrol path",
         true,
         {"path from point walk 1101", "stop path", "withdraw 0"},
         1,
         1,
         true,
         true},
        {"actions/play patrol path",
         true,
         {"path from point run 1111", "stop path", "withdraw 0"},
         1,
         1,
         true,
         false},
        // The stop goes to the character, which refuses it: no walk of the block plays.
        {"actions/play path", false, {"stop path"}, 0, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        auto* p = static_cast<action_play_path*>(b.get());
        p->start_nearest = 1;
        if (std::string(c.block) == "actions/play patrol path") {
            auto* pp = static_cast<action_play_patrol_path*>(b.get());
            pp->request.movement_type = str_shared("run");
            pp->request.flags = 2;
            pp->exact_goal = 1;
            pp->fire_moving = 1;
            pp->from_first = c.from_first ? 1 : 0;
        }
        npc_fake* npc = r.add_to(b->target, "npc");
        npc_state_request asked;
        asked.movement_type = str_shared("walk");
        if (c.start) r.add_to(p->start_point_pin, "point")->patrol_state = c.point_asks ? &asked : nullptr;
        int* finished = r.watch(*b, "finish");
        int* failed = r.watch(*b, "failed");
        b->activate_input.invoke();
        r.frame();
        if (c.start) {
            ASSERT_EQ(npc->held.size(), 2u) << c.block;
            npc->answer(0);
            npc->answer(1);
        }
        EXPECT_EQ(*finished, c.finished) << c.block;
        EXPECT_EQ(*failed, c.failed) << c.block;
        b->deactivate_input.invoke();
        r.frame();
        b.reset();
        EXPECT_EQ(npc->calls, c.calls) << c.block;
    }
}

// The precondition checker answers for every character through "target", in the order of the
// links: "matched" for the ones whose brain raised the id, "not_matched" for the rest (one without
// a brain too); a bare prop gets no answer.
TEST(npc_orders, thePreconditionCheckerAnswersEachCharacterByTheOneId) {
    struct row {
        uint32_t precond;
        const char* answers; // per character in link order: m(atched) or n(ot)
    } rows[] = {
        {0, "mnn"},   // id 0 is itself a precondition, not "none raised"
        {1, "nmn"},   // b's 1, not a's 0
        {33, "nmn"},  // an id of the set's second word
        {32, "nnn"},  // the neighbour of a raised one
        {136, "nnn"}, // the last id, raised by nobody
    };
    for (const row& c : rows) {
        rig r;
        precond_checker p;
        p.precond = c.precond;
        r.add_to(p.target, "a")->preconds = {0};
        r.add_to(p.target, "b")->preconds = {1, 33};
        npc_fake* brainless = r.add_to(p.target, "c");
        brainless->brained = false;
        brainless->preconds = {0, 1, 32, 33, 136};
        r.add_to(p.target, "prop")->character = false;
        std::string got;
        struct tap {
            std::string* out;
            char mark;
            void hit() { *out += mark; }
        } m{&got, 'm'}, n{&got, 'n'};
        delegate on_m(&m, member_function<&tap::hit>()), on_n(&n, member_function<&tap::hit>());
        p.matched.push(&on_m);
        p.not_matched.push(&on_n);
        p.process_input.invoke();
        EXPECT_EQ(got, c.answers) << c.precond;
    }
}

namespace {
// A cover reference naming the id (0xFFFF: one that names none), linked to the pin.
void link_cover(std::vector<std::unique_ptr<vs_block>>& keep, ref_ptr<npc_fake>& thing, pin_output& pin,
                uint16_t id) {
    keep.push_back(make_block("covers/ref"));
    auto& ref = *static_cast<cover_ref_block*>(keep.back().get());
    if (id != link_no_id) {
        ref.target.link.set_object(thing.get());
        ref.target.id = id;
        ref.target.valid = 1;
    }
    pin.push(&ref.connection);
}
} // namespace

// A motion that walks first goes to the entity linked to "object", else to the fixed cover there,
// else to the cover a chooser there finds for the first target against the level's player within
// 1..10 m (a fresh chooser's window counts as 1 m); with nothing found it plays where it stands.
TEST(npc_orders, aMotionExWalksToItsObjectItsFixedCoverOrItsChoosersCover) {
    enum link_kind { entity, fixed, chooser, chooser_none };
    struct row {
        link_kind link;
        float window; // the chooser's last window
        names calls;
    } rows[] = {
        {entity, 0.0f, {"motion after a walk to an entity"}},
        {fixed, 0.0f, {"motion after a walk to cover 5"}},
        {chooser,
         0.0f,
         {"choose nearest (dist 2.5, within 12) 0-1 mode 0", "motion after a walk to cover 7"}},
        {chooser,
         5.0f,
         {"choose nearest (dist 2.5, within 12) 0-5 mode 0", "motion after a walk to cover 7"}},
        {chooser,
         12.0f,
         {"choose nearest (dist 2.5, within 12) 0-1 mode 0", "motion after a walk to cover 7"}},
        {chooser_none, 0.0f, {"choose nearest (dist 2.5, within 12) 0-1 mode 0", "motion where it stands"}},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/play motion ex");
        ASSERT_TRUE(b);
        auto* ex = static_cast<action_play_motion_ex*>(b.get());
        ex->request.animation = str_shared("wave");
        std::vector<std::unique_ptr<vs_block>> covers;
        ref_ptr<npc_fake> thing(new npc_fake);
        npc_fake* npc = r.add_to(ex->target, "npc");
        if (c.link == entity) r.add_to(ex->move.object, "post");
        if (c.link == fixed) link_cover(covers, thing, ex->move.object, 5);
        if (c.link == chooser || c.link == chooser_none) {
            covers.push_back(make_block("logic/ai/cover/nearest"));
            auto* ch = static_cast<cover_choice_block*>(covers.back().get());
            ch->evaluator().nearest.dist_coef = 2.5f;
            ch->evaluator().nearest.max_distance = 12.0f;
            ch->evaluator().search.high = c.window;
            ex->move.object.push(&ch->in_input);
        }
        npc->chosen_cover = c.link == chooser_none ? link_no_id : 7;
        b->activate_input.invoke();
        EXPECT_EQ(npc->calls, c.calls) << int(c.link) << " " << c.window;
    }
}

// The cover paths: the covers their references name go to the walk (the plain form needs both and
// they must differ; the ex form needs "to"), the walk's end fires "success", a refused ex walk
// "failed" at once, and deactivating cuts the walk off, whose stop fires "canceled". A gone block
// leaves the character no call.
TEST(npc_orders, coverPathsWalkBetweenTheirCoversAndHearTheEndAndTheCut) {
    struct row {
        const char* block;
        uint16_t from, to;
        bool refuse;
        names calls;
        int success, failed, canceled;
    } rows[] = {
        {"actions/play cover path",
         3,
         7,
         false,
         {"cover path 3->7 fast enter", "withdraw 1", "cut off"},
         1,
         0,
         1},
        {"actions/play cover path", link_no_id, 7, false, {}, 0, 0, 0},
        {"actions/play cover path", 7, 7, false, {}, 0, 0, 0},
        {"actions/play cover path ex",
         link_no_id,
         7,
         false,
         {"cover path ex 65535->7 fast enter", "withdraw 1", "cut off ex"},
         1,
         0,
         1},
        {"actions/play cover path ex", 3, link_no_id, false, {}, 0, 0, 0},
        {"actions/play cover path ex", 3, 7, true, {"cover path ex 3->7 fast enter"}, 0, 1, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make_block(c.block);
        ASSERT_TRUE(b) << c.block;
        std::vector<std::unique_ptr<vs_block>> covers;
        ref_ptr<npc_fake> thing(new npc_fake);
        pin_output* target = nullptr;
        auto wire = [&](auto* w) {
            w->fast_switch = true;
            w->take_last_cover = true;
            link_cover(covers, thing, w->from, c.from);
            link_cover(covers, thing, w->to, c.to);
            target = &w->target;
        };
        if (std::string(c.block) == "actions/play cover path")
            wire(static_cast<action_play_cover_path_plain*>(b.get()));
        else
            wire(static_cast<action_play_cover_path_ex*>(b.get()));
        auto* walk = static_cast<base_action*>(b.get());
        npc_fake* npc = r.add_to(*target, "npc");
        npc->refuse_cover_path = c.refuse;
        int* success = r.watch(*b, "success");
        int* failed = r.watch(*b, "failed");
        int* canceled = r.watch(*b, "canceled");
        walk->activate_input.invoke();
        r.frame();
        // The walk's end: its second call.
        if (npc->held.size() == 2) npc->answer(1);
        walk->deactivate_input.invoke();
        r.frame();
        const size_t stop = npc->held.size();
        if (stop) npc->answer(stop - 1);
        const std::string what =
            std::string(c.block) + " " + std::to_string(c.from) + "->" + std::to_string(c.to);
        EXPECT_EQ(npc->calls, c.calls) << what;
        EXPECT_EQ(*success, c.success) << what;
        EXPECT_EQ(*failed, c.failed) << what;
        EXPECT_EQ(*canceled, c.canceled) << what;
        // Activated again, the block goes while the walk runs.
        npc->held.clear();
        walk->activate_input.invoke();
        r.frame();
        b.reset();
        for (const delegate& d : npc->held)
            EXPECT_TRUE(d.empty()) << what << ": the character still holds a call of a gone block";
    }
}

// Take cover hands a human the cover its point names and hears it is in it; deactivated, the
// human lets go of that cover. No cover, or no human: nothing.
TEST(npc_orders, takeCoverGivesAHumanItsPointsCoverUntilDeactivated) {
    struct row {
        uint16_t cover;
        bool human;
        names calls;
        int success;
    } rows[] = {
        {5, true, {"take cover 5", "clear cover 5", "withdraw 0"}, 1},
        {link_no_id, true, {}, 0},
        {5, false, {}, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/take_cover");
        ASSERT_TRUE(b);
        auto* take = static_cast<action_take_cover*>(b.get());
        std::vector<std::unique_ptr<vs_block>> covers;
        ref_ptr<npc_fake> thing(new npc_fake);
        link_cover(covers, thing, take->point, c.cover);
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->human = c.human;
        int* success = r.watch(*b, "success");
        int* failed = r.watch(*b, "failed");
        b->activate_input.invoke();
        r.frame();
        if (!npc->held.empty()) npc->answer(0);
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.cover << " human " << c.human;
        EXPECT_EQ(*success, c.success);
        EXPECT_EQ(*failed, 0) << "take cover never fails";
        b->activate_input.invoke();
        r.frame();
        b.reset();
        for (const delegate& d : npc->held)
            EXPECT_TRUE(d.empty()) << "the character still holds a call of a gone block";
    }
}

// Without a fixed cover at "point" the chooser linked there picks one for the character, near it
// and against no one, by the chooser block's own keys; a fixed cover goes first, and a chooser
// that finds none gives nothing to take. Deactivating clears whichever script cover a chooser's
// character holds.
TEST(npc_orders, takeCoverAsksTheChooserOnlyWithoutAFixedCover) {
    struct row {
        uint16_t fixed;
        bool chooser;
        uint16_t found;
        names calls;
        int success;
    } rows[] = {
        {link_no_id,
         true,
         7,
         {"choose nearest (dist 2.5, within 12) 0-30 mode 0", "take cover 7", "clear cover 65535",
          "withdraw 0"},
         1},
        {5, true, 7, {"take cover 5", "clear cover 5", "withdraw 0"}, 1},
        {link_no_id, true, link_no_id, {"choose nearest (dist 2.5, within 12) 0-30 mode 0"}, 0},
        {link_no_id, false, 7, {}, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/take_cover");
        ASSERT_TRUE(b);
        auto* take = static_cast<action_take_cover*>(b.get());
        std::vector<std::unique_ptr<vs_block>> covers;
        ref_ptr<npc_fake> thing(new npc_fake);
        if (c.fixed != link_no_id) link_cover(covers, thing, take->point, c.fixed);
        if (c.chooser) {
            covers.push_back(make_block("logic/ai/cover/nearest"));
            auto* chooser = static_cast<cover_choice_block*>(covers.back().get());
            chooser->evaluator().nearest.dist_coef = 2.5f;
            chooser->evaluator().nearest.max_distance = 12.0f;
            take->point.push(&chooser->in_input);
        }
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->chosen_cover = c.found;
        int* success = r.watch(*b, "success");
        b->activate_input.invoke();
        r.frame();
        if (!npc->held.empty()) npc->answer(0);
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.fixed << " chooser " << c.chooser << " found " << c.found;
        EXPECT_EQ(*success, c.success);
    }
}

// Add gesture plays its motion on its bone part with its looping and stops that part's delta when
// deactivated; without a part it plays on "gesture" with the motion's own looping. An empty motion
// and a target that is no character ask nothing, and the block ends neither way.
TEST(npc_orders, addGesturePlaysOnItsPartOrOnTheGestureLayer) {
    struct row {
        const char* motion;
        const char* part;
        uint8_t looped;
        bool character;
        names calls;
    } rows[] = {
        {"wave",
         "",
         1,
         true,
         {"delta wave on gesture for gesture looping 0", "delta - on gesture for gesture looping 0"}},
        {"wave",
         "head",
         1,
         true,
         {"delta wave on head for head looping 1", "delta - on head for gesture looping 0"}},
        {"nod",
         "head",
         2,
         true,
         {"delta nod on head for head looping 2", "delta - on head for gesture looping 0"}},
        {"", "head", 1, true, {}},
        {"wave", "head", 1, false, {}},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/entity/add gesture");
        ASSERT_TRUE(b);
        auto* g = static_cast<action_add_gesture*>(b.get());
        g->seq_name = str_shared(c.motion);
        g->bone_part = str_shared(c.part);
        g->force_looped = c.looped;
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->character = c.character;
        int* finish = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.motion << " on " << c.part;
        EXPECT_EQ(*finish, 0) << "a gesture never ends the block";
    }
}

// Fall hands both sides' motions to a live or dying character, which ends the block; the dead and
// what is no character are skipped. Play seq and voice ask nothing and never end.
TEST(npc_orders, fallEndsForCharactersItServesAndSeqAndVoiceNeverEnd) {
    const struct {
        const char* block;
        bool character, dead, delta;
        names calls;
        int finished;
    } rows[] = {
        {"actions/fall", true, false, false, {"fall fall_l/fall_r"}, 1},
        {"actions/fall", true, false, true, {"fall fall_l/fall_r delta"}, 1},
        {"actions/fall", true, true, false, {}, 0},
        {"actions/fall", false, false, false, {}, 0},
        {"actions/npc/play seq", true, false, false, {}, 0},
        {"actions/voice", true, false, false, {}, 0},
    };
    for (const auto& c : rows) {
        rig r;
        auto b = make(c.block);
        ASSERT_TRUE(b) << c.block;
        if (std::string(c.block) == "actions/fall") {
            auto* f = static_cast<action_fall*>(b.get());
            f->animation_l = str_shared("fall_l");
            f->animation_r = str_shared("fall_r");
            f->is_delta = c.delta;
        }
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->character = c.character;
        npc->dead = c.dead;
        int* finish = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.block << " dead " << c.dead;
        EXPECT_EQ(*finish, c.finished) << c.block << " dead " << c.dead << " character " << c.character;
    }
}

// Can play motion asks each character on "check": "out" for yes, "out fail" for no; what is no
// character answers nothing.
TEST(npc_orders, canPlayMotionAnswersEachCharacterOnItsOwnOutput) {
    static const vs_container* other_script = reinterpret_cast<const vs_container*>(&other_script);
    const struct {
        bool character, dead, locked;
        int out, out_fail;
    } rows[] = {
        {true, false, false, 1, 0},
        {true, true, false, 0, 1},
        {true, false, true, 0, 1}, // another script holds it
        {false, false, false, 0, 0},
    };
    for (const auto& c : rows) {
        rig r;
        auto b = make_block("actions/npc can play motion");
        ASSERT_TRUE(b);
        auto* check = static_cast<action_npc_can_play_motion*>(b.get());
        npc_fake* npc = r.add_to(check->target, "npc");
        npc->character = c.character;
        npc->dead = c.dead;
        if (c.locked) npc->locked_by = other_script;
        int* out = r.watch(*b, "out");
        int* fail = r.watch(*b, "out fail");
        check->check_input.invoke();
        EXPECT_EQ(*out, c.out) << c.character << c.dead << c.locked;
        EXPECT_EQ(*fail, c.out_fail) << c.character << c.dead << c.locked;
    }
}

// Update ik switches a character's ground-following feet on and off, the activation ending the
// block; a target that is no character is asked nothing and ends nothing.
TEST(npc_orders, updateIkSwitchesACharactersFeetAndEndsOnlyForCharacters) {
    for (bool character : {true, false}) {
        rig r;
        auto b = make("actions/update ik");
        ASSERT_TRUE(b);
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->character = character;
        int* finish = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        b->deactivate_input.invoke();
        r.frame();
        const names want = character ? names{"ik on", "ik off"} : names{};
        EXPECT_EQ(npc->calls, want) << character;
        EXPECT_EQ(*finish, character ? 1 : 0) << "ended once per activation: " << character;
    }
}

// Set hide cover hands the character the fixed cover at "cover" and the chooser linked there; the
// character's answer decides: given ends the block at once and "reached" waits for the character's
// call, a refusal fires "failed", a character that takes no hide cover (no enemy) fires nothing. A
// block that goes first leaves the character no call of its own.
TEST(npc_orders, setHideCoverEndsOrFailsByTheCharactersAnswer) {
    using answer = vs_npc_target::hide_cover_answer;
    struct row {
        uint16_t fixed;
        bool chooser;
        answer a;
        const char* call;
        int finished, failed;
    } rows[] = {
        {5, false, answer::taken, "hide in 5", 1, 0},
        {link_no_id, true, answer::taken, "hide in 65535 or nearest", 1, 0},
        {5, true, answer::failed, "hide in 5 or nearest", 0, 1},
        {link_no_id, false, answer::skipped, "hide in 65535", 0, 0},
    };
    for (const row& c : rows) {
        for (bool go_first : {false, true}) {
            rig r;
            auto b = make("actions/npc/set_hide_cover");
            ASSERT_TRUE(b);
            auto* hide = static_cast<action_npc_set_hide_cover*>(b.get());
            std::vector<std::unique_ptr<vs_block>> covers;
            ref_ptr<npc_fake> thing(new npc_fake);
            if (c.fixed != link_no_id) link_cover(covers, thing, hide->cover, c.fixed);
            if (c.chooser) {
                covers.push_back(make_block("logic/ai/cover/nearest"));
                hide->cover.push(&static_cast<cover_choice_block*>(covers.back().get())->in_input);
            }
            npc_fake* npc = r.add_to(b->target, "npc");
            npc->hide_answer = c.a;
            int* finished = r.watch(*b, "finished");
            int* failed = r.watch(*b, "failed");
            int* reached = r.watch(*b, "reached");
            b->activate_input.invoke();
            r.frame();
            EXPECT_EQ(npc->calls, names{c.call}) << c.call;
            EXPECT_EQ(*finished, c.finished) << c.call;
            EXPECT_EQ(*failed, c.failed) << c.call;
            EXPECT_EQ(*reached, 0) << "reached before the character is in its cover";
            ASSERT_EQ(npc->held.size(), size_t(c.a == answer::taken)) << c.call;
            if (go_first) {
                b.reset();
                for (const delegate& d : npc->held)
                    EXPECT_TRUE(d.empty()) << "the character still holds a call of a gone block";
                continue;
            }
            if (!npc->held.empty()) npc->answer(0);
            r.frame();
            EXPECT_EQ(*reached, c.finished) << c.call;
        }
    }
}

// One shot fires the weapon it targets once, heard by the AI and with its effects unless its flags
// say otherwise; a human holding the weapon plays its shooting gesture for it unless "skip_delta"
// (any other holder is told nothing). The block ends whatever the target answers.
TEST(npc_orders, oneShotFiresTheWeaponAndSetsItsHoldersGesture) {
    enum holder_kind { none, human, beast };
    struct row {
        const char* what;
        holder_kind holder;
        uint8_t ai_sound, skip_delta, disable_effects;
        bool firearm;
        names holder_calls, weapon_calls;
    } rows[] = {
        {"in a human's hands", human, 1, 0, 0, true, {"shot gesture on"}, {"one shot heard with effects"}},
        {"skipping the gesture, unheard, bare",
         human,
         0,
         1,
         1,
         true,
         {"shot gesture off"},
         {"one shot unheard bare"}},
        {"held by no human", beast, 1, 1, 0, true, {}, {"one shot heard with effects"}},
        {"lying loose", none, 1, 0, 1, true, {}, {"one shot heard bare"}},
        {"no firearm", human, 1, 0, 0, false, {"shot gesture on"}, {"one shot heard with effects"}},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/one shot");
        ASSERT_TRUE(b);
        auto* shot = static_cast<action_one_shot*>(b.get());
        shot->ai_sound = c.ai_sound, shot->skip_delta = c.skip_delta,
        shot->disable_effects = c.disable_effects;
        npc_fake* weapon = r.add_to(b->target, "rifle");
        weapon->firearm = c.firearm;
        ref_ptr<npc_fake> holder(new npc_fake);
        holder->human = c.holder == human;
        if (c.holder != none) weapon->parent.set_object(holder.get());
        int* finish = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(weapon->calls, c.weapon_calls) << c.what;
        EXPECT_EQ(holder->calls, c.holder_calls) << c.what;
        EXPECT_EQ(*finish, 1) << c.what;
    }
}

// The wounded block wounds each human's brain as it activates and heals it as it deactivates,
// ending each time; a character without a human brain, or none, is asked nothing that ends it.
TEST(npc_orders, theWoundedBlockWoundsHumansWhileActive) {
    struct row {
        const char* what;
        bool brained, human;
        names calls;
        int finish;
    } rows[] = {
        {"a human", true, true, {"wounded on", "wounded off"}, 1},
        {"no human", true, false, {}, 0},
        {"no brain", false, true, {}, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/npc/wounded");
        ASSERT_TRUE(b);
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->brained = c.brained, npc->human = c.human;
        int* finish = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(*finish, c.finish) << c.what << ": activation";
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.what;
        EXPECT_GE(*finish, c.finish) << c.what;
    }
}

// The obstacle block closes the item for the character's group (and opens it on deactivation);
// it ends once when switched, fires "fail" when the group had no one to switch it for, and stays
// silent for an item the map lacks. A prop is asked nothing.
TEST(npc_orders, theObstacleBlockEndsOrFailsAsTheGroupAnswers) {
    using answer = vs_npc_target::group_obstacle_answer;
    struct row {
        answer a;
        bool add;
        names calls;
        int finish, fail;
    } rows[] = {
        {answer::done, true, {"obstacle door on", "obstacle door off"}, 1, 0},
        {answer::done, false, {"obstacle door off", "obstacle door on"}, 1, 0},
        {answer::failed, true, {"obstacle door on", "obstacle door off"}, 0, 2},
        {answer::skipped, true, {"obstacle door on", "obstacle door off"}, 0, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/npc/obstacle");
        ASSERT_TRUE(b);
        auto* o = static_cast<action_npc_obstacle*>(b.get());
        o->obstacle = str_shared("door");
        o->add_obstacle = c.add;
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->obstacle_answer = c.a;
        npc_fake* prop = r.add_to(b->target, "prop");
        prop->brained = false;
        int* finish = r.watch(*b, "finish");
        int* fail = r.watch(*b, "fail");
        b->activate_input.invoke();
        r.frame();
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << int(c.a) << " add " << c.add;
        EXPECT_TRUE(prop->calls.empty());
        EXPECT_EQ(*finish, c.finish) << int(c.a);
        EXPECT_EQ(*fail, c.fail) << int(c.a);
    }
}

// The tested point lies "dist" along the character's facing on the ground, turned by "angle";
// the block ends when the character can walk there and fires "failed" when not. A character
// without a pose, or a prop, is not asked.
TEST(npc_orders, checkMovementTestsThePointAheadOfTheCharacter) {
    constexpr float quarter = 1.5707964f;
    struct row {
        float facing[3];
        float dist, angle;
        bool check_npc, has_pose;
        names calls;
        int finish, failed;
    } rows[] = {
        {{0, 0, 1}, 2, 0, false, true, {"can move 30 42"}, 1, 0},
        {{0, 0, 1}, 2, quarter, true, true, {"can move 50 22 past npcs"}, 1, 0},
        // A facing tilted up or down still tests along the ground, at full length.
        {{0, 2, 1}, 2, 0, false, true, {"can move 30 42"}, 1, 0},
        {{1, 0, 0}, 20, 0, false, true, {"can move 230 22"}, 0, 1},
        {{0, 0, 1}, 2, 0, false, false, {}, 0, 0},
    };
    for (const row& c : rows) {
        rig r;
        auto b = make("actions/npc/check_movement");
        ASSERT_TRUE(b);
        auto* m = static_cast<action_npc_check_movement*>(b.get());
        m->dist = c.dist;
        m->angle = c.angle;
        m->check_npc = c.check_npc;
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->has_pose = c.has_pose;
        for (int i = 0; i < 3; ++i)
            npc->pose.m[2][i] = c.facing[i];
        npc->pose.m[3][0] = 3.0f;
        npc->pose.m[3][2] = 2.2f;
        npc_fake* prop = r.add_to(b->target, "prop");
        prop->brained = false;
        int* finish = r.watch(*b, "finish");
        int* failed = r.watch(*b, "failed");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, c.calls) << c.dist << " " << c.angle;
        EXPECT_TRUE(prop->calls.empty());
        EXPECT_EQ(*finish, c.finish) << c.dist << " " << c.angle;
        EXPECT_EQ(*failed, c.failed) << c.dist << " " << c.angle;
    }
}

// A human takes the list as given and the block ends; another character takes nothing and the
// block does not end.
TEST(npc_orders, speechGroupsReachHumansOnly) {
    for (const bool human : {true, false}) {
        rig r;
        auto b = make("actions/set_speech_groups");
        ASSERT_TRUE(b);
        static_cast<action_set_speech_groups*>(b.get())->allowed_speech_groups.assign("guards,talk");
        npc_fake* npc = r.add_to(b->target, "npc");
        npc->human = human;
        int* finish = r.watch(*b, "finish");
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->calls, human ? names{"speech guards,talk"} : names{});
        EXPECT_EQ(*finish, human ? 1 : 0);
    }
}

namespace {

// The posture each character answers (none: no AI state).
struct posture_sources final : vs_trigger_sources {
    vs_trigger_sources* previous = vs_get_trigger_sources();
    posture_sources() { vs_set_trigger_sources(this); }
    ~posture_sources() { vs_set_trigger_sources(previous); }
    std::vector<std::pair<const npc_fake*, vs_npc_posture>> answers;
    names asked;
    bool npc_posture(const weak_ref& npc, vs_npc_posture& out) override {
        const npc_fake* f = npc.get<npc_fake>();
        asked.push_back(f ? f->name : "-");
        for (const auto& a : answers)
            if (a.first == f) {
                out = a.second;
                return true;
            }
        return false;
    }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

struct fired_names {
    names seen;
    struct tap {
        fired_names* owner;
        std::string name;
        void hit() { owner->seen.push_back(name); }
    };
    std::vector<std::unique_ptr<tap>> taps;
    std::vector<std::unique_ptr<delegate>> calls;
    void watch_all(vs_block& b) {
        b.enumerate_outputs(
            [](void* u, void* p, const char* n) {
                auto* self = static_cast<fired_names*>(u);
                if (std::string(n) == "target") return;
                self->taps.emplace_back(new tap{self, n});
                self->calls.emplace_back(new delegate(self->taps.back().get(), member_function<&tap::hit>()));
                static_cast<pin_output*>(p)->push(self->calls.back().get());
            },
            this);
    }
};

} // namespace

// "check" asks the first target alone and fires one output per answer in the fixed order: death
// kind, mental mode (a ready weapon makes a calm human's "freegun"), stance, cover side, then the
// cover posture when one is named; a target without an AI state fires nothing.
TEST(npc_orders, bodyPostureFiresTheFirstTargetsAnswersInOrder) {
    auto posture = [](bool silent, uint8_t mental, bool ready, bool crouch, bool in_cover, uint8_t cover) {
        vs_npc_posture p;
        p.silent_death = silent;
        p.mental = mental;
        p.weapon_ready = ready;
        p.crouch = crouch;
        p.in_cover = in_cover;
        p.cover_posture = cover;
        return p;
    };
    struct row {
        bool answers;
        vs_npc_posture p;
        names fired;
    } rows[] = {
        {true, posture(false, 0, false, false, false, 255), {"loud_death", "free", "stand", "outside_cover"}},
        {true,
         posture(true, 0, true, true, true, 1),
         {"silent_death", "freegun", "crouch", "inside_cover", "inside_sit_right"}},
        {true,
         posture(false, 1, true, false, false, 9),
         {"loud_death", "alert", "stand", "outside_cover", "outside_up_right"}},
        // A mental mode past danger and a posture past the list fire nothing of theirs.
        {true, posture(false, 7, false, false, true, 10), {"loud_death", "stand", "inside_cover"}},
        {true,
         posture(false, 2, false, true, false, 255),
         {"loud_death", "danger", "crouch", "outside_cover"}},
        {false, posture(false, 0, false, false, false, 255), {}},
    };
    for (const row& c : rows) {
        rig r;
        posture_sources src;
        auto b = make_block("triggers/body_posture");
        ASSERT_TRUE(b);
        auto* t = static_cast<trigger_body_posture*>(b.get());
        npc_fake* first = r.add_to(t->target, "first");
        npc_fake* second = r.add_to(t->target, "second");
        if (c.answers) src.answers.push_back({first, c.p});
        src.answers.push_back({second, posture(true, 2, false, true, true, 0)});
        fired_names f;
        f.watch_all(*b);
        t->check_input.invoke();
        r.frame();
        EXPECT_EQ(f.seen, c.fired);
        EXPECT_EQ(src.asked, names{"first"}) << "only the first target is asked";
    }
}
